#include "imaging/formats/exif.h"

#include <atomic>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/tiff.h"
#include "imaging/params/io_params.h"
#include "imaging/processing/flip_rotate90.h"
#include "imaging/processing/rotate.h"
#include "platform/stream.h"

namespace {

const uint8_t kSignature[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

bool KVReadTiffPage(TStream& stream, int64_t at, TKVBitmap& bitmap, TIOParamsVals& params, int32_t index,
                    bool preview) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TKVMask* mask = nullptr;
  int32_t count = 0;
  params.TIFF_ImageIndex = index;
  stream.SetPosition(at);
  TIFFReadStream(bitmap, stream, count, params, progress, preview, mask, true, false, !preview);
  delete mask;
  return !aborting;
}

std::vector<uint8_t> SaveEXIFToStandardBuffer(TIOParamsVals& params, bool withThumbnail) {
  TMemoryStream tiff;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TKVBitmap none;
  const bool had = params.EXIF_HasEXIF;
  params.EXIF_HasEXIF = true;
  TIFFWriteStream(tiff, false, none, params, progress);
  params.EXIF_HasEXIF = had;
  TKVBitmap* thumb = params.EXIF_Bitmap.get();
  if (withThumbnail && !aborting && thumb && thumb->GetWidth() > 0 && thumb->GetHeight() > 0) {
    TIOParamsVals thumbParams(nullptr);
    thumbParams.TIFF_ImageIndex = 1;
    thumbParams.TIFF_Compression = ioTIFF_OLDJPEG;
    tiff.SetPosition(0);
    TIFFWriteStream(tiff, true, *thumb, thumbParams, progress);
  }
  if (aborting) return {};
  std::vector<uint8_t> out(kSignature, kSignature + 6);
  const auto* bytes = static_cast<const uint8_t*>(tiff.Memory());
  out.insert(out.end(), bytes, bytes + tiff.GetSize());
  return out;
}

void KVCopyEXIFFields(TIOParamsVals& source, TIOParamsVals& target) {
  const bool had = target.EXIF_HasEXIF;
  static_cast<TIOExifFields&>(target) = static_cast<const TIOExifFields&>(source);
  target.EXIF_HasEXIF = had;
  target.EXIF_ImageDescription = source.TIFF_ImageDescription;
  target.SetEXIF_Orientation(source.TIFF_Orientation);
  target.SetEXIF_XResolution(source.EXIF_XResolution);
  target.SetEXIF_YResolution(source.EXIF_YResolution);
  target.EXIF_MakerNote.Assign(source.EXIF_MakerNote);
}

bool LoadEXIFFromStandardBuffer(const uint8_t* buffer, int64_t length, TIOParamsVals& params) {
  if (!buffer || length < 5 || std::memcmp(buffer, kSignature, 5) != 0) return false;
  TMemoryStream tiff;
  if (length > 6) tiff.WriteBuffer(buffer + 6, length - 6);
  TIOParamsVals fields(nullptr);
  if (!params.EXIF_Bitmap) params.EXIF_Bitmap = std::make_unique<TKVBitmap>();
  params.EXIF_Bitmap->FreeImage(true);
  TKVBitmap none;
  KVReadTiffPage(tiff, 0, none, fields, 0, true);
  KVCopyEXIFFields(fields, params);
  params.EXIF_HasEXIF = true;
  if (!KVReadTiffPage(tiff, 0, *params.EXIF_Bitmap, fields, 1, false)) params.EXIF_Bitmap->FreeImage(true);
  KVAdjustEXIFOrientation(*params.EXIF_Bitmap, params.TIFF_Orientation);
  return true;
}

void KVAdjustEXIFOrientation(TKVBitmap& bitmap, int32_t orientation) {
  if (bitmap.GetWidth() <= 0 || bitmap.GetHeight() <= 0) return;
  auto turn = [&](double angle) { _RotateEx(&bitmap, angle, false, TRGB{0, 0, 0}); };
  switch (orientation) {
    case 2: _FlipEx(&bitmap, fdHorizontal); break;
    case 3: _FlipEx(&bitmap, fdVertical), _FlipEx(&bitmap, fdHorizontal); break;
    case 4: _FlipEx(&bitmap, fdVertical); break;
    case 5: turn(-90), _FlipEx(&bitmap, fdHorizontal); break;  // transpose
    case 6: turn(-90); break;
    case 7: turn(90), _FlipEx(&bitmap, fdHorizontal); break;  // transverse
    case 8: turn(90); break;
    default: break;
  }
}
