/*
 * Packs EXIF fields and an optional thumbnail into a small TIFF behind a six-byte signature, and
 * reads them back from such a payload or from a TIFF header inside a stream. Both loaders first
 * run a preview pass over page 0 into scratch parameters, copy its fields to the caller's, and
 * then decode the thumbnail pixels. KVSearchEXIFInfo only finds a header and leaves the stream
 * where it was, so the stream has to be moved there before KVLoadEXIFFromTIFF reads from its
 * position.
 */
#include "imaging/formats/exif.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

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

// The abort flag is local, so a page that cannot be read shows up only in the result and not in
// any progress record of the caller. TIFF_ImageIndex of params is overwritten with index.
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
  // The reader may hand back a mask, which nobody here needs.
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
  // Raised only while the writer runs; the caller's own value is put back below.
  params.EXIF_HasEXIF = true;
  TIFFWriteStream(tiff, false, none, params, progress);
  params.EXIF_HasEXIF = had;
  TKVBitmap* thumb = params.EXIF_Bitmap.get();
  if (withThumbnail && !aborting && thumb && thumb->GetWidth() > 0 && thumb->GetHeight() > 0) {
    TIOParamsVals thumbParams(nullptr);
    thumbParams.TIFF_ImageIndex = 1;
    thumbParams.TIFF_Compression = ioTIFF_OLDJPEG;
    // The thumbnail goes into the same stream as page 1, so the page with the fields has to be
    // written first.
    tiff.SetPosition(0);
    TIFFWriteStream(tiff, true, *thumb, thumbParams, progress);
  }
  // Both writes share one flag: when the thumbnail fails, the fields are dropped too and the
  // result is empty.
  if (aborting) return {};
  std::vector<uint8_t> out(kSignature, kSignature + 6);
  const auto* bytes = static_cast<const uint8_t*>(tiff.Memory());
  out.insert(out.end(), bytes, bytes + tiff.GetSize());
  return out;
}

void KVCopyEXIFFields(TIOParamsVals& source, TIOParamsVals& target) {
  const bool had = target.EXIF_HasEXIF;
  static_cast<TIOExifFields&>(target) = static_cast<const TIOExifFields&>(source);
  // The assignment above copies the whole base part, this flag included, so the target's value is
  // restored.
  target.EXIF_HasEXIF = had;
  target.EXIF_ImageDescription = source.TIFF_ImageDescription;
  target.SetEXIF_Orientation(source.TIFF_Orientation);
  target.SetEXIF_XResolution(source.EXIF_XResolution);
  target.SetEXIF_YResolution(source.EXIF_YResolution);
  target.EXIF_MakerNote.Assign(source.EXIF_MakerNote);
}

bool LoadEXIFFromStandardBuffer(const uint8_t* buffer, int64_t length, TIOParamsVals& params) {
  // Only five bytes are compared, so the second zero byte may differ, but the TIFF still starts at
  // offset 6. A payload of 5 or 6 bytes gives an empty TIFF and still returns true.
  if (!buffer || length < 5 || std::memcmp(buffer, kSignature, 5) != 0) return false;
  TMemoryStream tiff;
  if (length > 6) tiff.WriteBuffer(buffer + 6, length - 6);
  TIOParamsVals fields(nullptr);
  if (!params.EXIF_Bitmap) params.EXIF_Bitmap = std::make_unique<TKVBitmap>();
  params.EXIF_Bitmap->FreeImage(true);
  TKVBitmap none;
  KVReadTiffPage(tiff, 0, none, fields, 0, true);
  // Copied before page 1 is read into the same scratch parameters, so the thumbnail's own tags do
  // not reach params.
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
    // Two mirrorings make the half turn: (x, y) goes to (W-1-x, H-1-y).
    case 3: _FlipEx(&bitmap, fdVertical), _FlipEx(&bitmap, fdHorizontal); break;
    case 4: _FlipEx(&bitmap, fdVertical); break;
    // The turn takes (x, y) to (H-1-y, x) and the mirroring takes that to (y, x). The order
    // matters: mirroring first would give the transverse.
    case 5: turn(-90), _FlipEx(&bitmap, fdHorizontal); break;  // transpose
    case 6: turn(-90); break;
    case 7: turn(90), _FlipEx(&bitmap, fdHorizontal); break;  // transverse
    case 8: turn(90); break;
    default: break;
  }
}

// Looks at no more than 131072 bytes and returns an offset counted from the current stream
// position, not from the start of the stream.
int64_t KVSearchEXIFInfo(TStream& stream) {
  const int64_t start = stream.GetPosition(), size = stream.GetSize();
  std::vector<uint8_t> bytes(size_t(std::clamp<int64_t>(size - start, 0, 131072)));
  const int64_t got = bytes.empty() ? 0 : stream.Read(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(start);
  for (int64_t i = 0; i + 8 <= got; ++i) {
    const uint8_t* p = bytes.data() + i;
    if (p[0] != p[1] || (p[0] != 'I' && p[0] != 'M')) continue;
    const bool big = p[0] == 'M';
    const uint32_t magic = big ? uint32_t(p[2] << 8 | p[3]) : uint32_t(p[2] | p[3] << 8);
    const uint32_t first = big ? uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7]
                               : uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    // Example: 49 49 2A 00 08 00 00 00 gives magic 42 and a first directory at 8, accepted when
    // the stream is longer than 8 bytes. The sign test rejects offsets from 2^31 up.
    if (int32_t(first) >= 0 && int64_t(first) < size && (magic == 42 || magic == 0x4F52 || magic == 0x5352)) return i;
  }
  return -1;
}

bool KVLoadEXIFFromTIFF(TStream& stream, TIOParamsVals& params) {
  const int64_t at = stream.GetPosition();
  TIOParamsVals fields(nullptr);
  if (!params.EXIF_Bitmap) params.EXIF_Bitmap = std::make_unique<TKVBitmap>();
  TKVBitmap& thumb = *params.EXIF_Bitmap;
  thumb.FreeImage(true);
  TKVBitmap none;
  KVReadTiffPage(stream, at, none, fields, 0, true);
  KVCopyEXIFFields(fields, params);
  params.EXIF_HasEXIF = true;
  // Page 0 is tried as the thumbnail first, then page 1; a page that fails or is all black does
  // not count, and with neither the bitmap stays empty.
  if (!KVReadTiffPage(stream, at, thumb, fields, 0, false) || thumb.IsAllBlack()) {
    thumb.FreeImage(true);
    if (!KVReadTiffPage(stream, at, thumb, fields, 1, false) || thumb.IsAllBlack()) thumb.FreeImage(true);
  }
  stream.SetPosition(at);
  return true;
}
