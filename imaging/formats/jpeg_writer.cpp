// WriteJPegStream: one bitmap as a baseline or progressive JPEG.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg_internal.h"
#include "imaging/params/io_params.h"
#include "imaging/core/default_resolution.h"

namespace {

struct WriteContext {
  // Releases the library state when an exception leaves the write early; both calls do nothing
  // after a normal clean-up.
  ~WriteContext() {
    jpeg_destroy_compress(&cinfo);
    KVJpegFreeDest(cinfo);
  }
  jpeg_compress_struct cinfo{};
  KVJpegErrorMgr err{};
  std::unique_ptr<uint8_t[]> rowBuffer;
};

// Values without a case of their own are stored as RGB.
J_COLOR_SPACE FileColorSpace(TIOJPEGColorspace space) {
  switch (space) {
    case ioJPEG_GRAYLEV: return JCS_GRAYSCALE;
    case ioJPEG_YCbCr: return JCS_YCbCr;
    case ioJPEG_CMYK: return JCS_CMYK;
    case ioJPEG_YCbCrK: return JCS_YCCK;
    default: return JCS_RGB;
  }
}

// APP1 is shared by several kinds of metadata, so the type alone doesn't prove EXIF; the six
// signature bytes do, and the length is checked before they are read.
bool HasExifMarker(TKVMarkerList& markers) {
  for (int32_t i = 0; i < markers.GetCount(); ++i)
    if (markers.GetMarkerType(i) == JPEG_APP0 + 1 && markers.GetMarkerLength(i) >= 6 &&
        std::memcmp(markers.GetMarkerData(i), "Exif\0\0", 6) == 0)
      return true;
  return false;
}

// Image, colour space, density and coding choices.
void SetParameters(jpeg_compress_struct& ci, TKVBitmap& bitmap, TIOParamsVals& params) {
  J_COLOR_SPACE space = FileColorSpace(params.JPEG_ColorSpace);
  bool cmyk = space == JCS_CMYK || space == JCS_YCCK;
  ci.image_width = static_cast<JDIMENSION>(bitmap.GetWidth());
  ci.image_height = static_cast<JDIMENSION>(bitmap.GetHeight());
  // Describes the rows handed in, not the file: BGR input also serves greyscale and YCbCr files,
  // and CMYK input serves YCCK, with the library converting.
  ci.input_components = cmyk ? 4 : 3;
  ci.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  // jpeg_set_defaults needs the input colour space set and overwrites most other fields, so each
  // choice below has to follow it. It also picks a file colour space of its own, which the next
  // call replaces.
  jpeg_set_defaults(&ci);
  jpeg_set_colorspace(&ci, space);
  // Unit 1 is dots per inch. A resolution of 0 counts as not set and takes the default.
  ci.density_unit = 1;
  ci.X_density = static_cast<UINT16>(params.DpiX != 0 ? params.DpiX : gDefaultDPIX);
  ci.Y_density = static_cast<UINT16>(params.DpiY != 0 ? params.DpiY : gDefaultDPIY);
  if (params.JPEG_AspectX > 0 && params.JPEG_AspectX <= 65535 && params.JPEG_AspectY > 0 &&
      params.JPEG_AspectY <= 65535) {  // the file's aspect ratio, without unit
    // Unit 0 makes the two densities a bare ratio. It needs both values within the 16-bit fields;
    // if either is outside, the resolution above stays.
    ci.density_unit = 0;
    ci.X_density = static_cast<UINT16>(params.JPEG_AspectX);
    ci.Y_density = static_cast<UINT16>(params.JPEG_AspectY);
  }
  static constexpr J_DCT_METHOD kMethods[] = {JDCT_ISLOW, JDCT_IFAST, JDCT_FLOAT};
  // Values past ioJPEG_FLOAT fall back to the slow integer method, so the table isn't indexed
  // beyond its end.
  ci.dct_method = kMethods[params.JPEG_DCTMethod <= ioJPEG_FLOAT ? params.JPEG_DCTMethod : ioJPEG_ISLOW];
  ci.optimize_coding = params.JPEG_OptimalHuffman ? TRUE : FALSE;
  ci.smoothing_factor = std::clamp(params.JPEG_Smooth, 0, 100);
  // TRUE limits the quantisation values to 255, as baseline decoders require.
  jpeg_set_quality(&ci, params.JPEG_Quality, TRUE);
  if (cmyk) ci.write_Adobe_marker = TRUE;
  // The scan script depends on the number of components and the colour space, so it is built after
  // both are final.
  if (params.JPEG_Progressive) jpeg_simple_progression(&ci);
  // A file read without a JFIF header keeps its own APP segments only, when its EXIF block stays.
  if (!params.JPEG_HadJFIF && HasExifMarker(params.JPEG_MarkerList)) ci.write_JFIF_header = FALSE;
}

// Every listed marker but APP14, after the library's own headers.
void WriteMarkers(jpeg_compress_struct& ci, TKVMarkerList& markers) {
  for (int32_t i = 0; i < markers.GetCount(); ++i) {
    uint8_t type = markers.GetMarkerType(i);
    // The library writes its own Adobe marker where the colour space calls for one; a copied APP14
    // could contradict it about the colour transform.
    if (type == JPEG_APP0 + 14) continue;
    // More than 65533 bytes don't fit a marker, and the library raises an error, which ends the
    // write with an exception.
    jpeg_write_marker(&ci, type, markers.GetMarkerData(i), static_cast<unsigned>(markers.GetMarkerLength(i)));
  }
}

// Rows from the top until done or aborted.
void WriteRows(WriteContext& c, TKVBitmap& bitmap, TProgressRec& progress, std::atomic<bool>* abort) {
  jpeg_compress_struct& ci = c.cinfo;
  int32_t width = bitmap.GetWidth();
  int32_t height = bitmap.GetHeight();
  bool cmyk = ci.in_color_space == JCS_CMYK;
  double factor = 100.0 / height;
  for (int32_t r = 0; r < height; ++r) {
    JSAMPROW row = bitmap.GetScanLine(r);
    if (cmyk) {
      // Converted into the row buffer, so the bitmap's own pixels stay unchanged.
      KVConvertColorFunction(row, kvcmsBGR, c.rowBuffer.get(), kvcmsCMYK, width, nullptr, nullptr);
      row = c.rowBuffer.get();
    }
    jpeg_write_scanlines(&ci, &row, 1);
    // Truncated to whole percent: at height 200 the first row reports 0 and the last 100.
    if (progress.OnProgress) progress.OnProgress(progress.Sender, static_cast<int32_t>((r + 1) * factor));
    if (*abort) break;
  }
}

}  // namespace

// Encodes the bitmap in one pass and cleans up on each way out. Library failures become
// EKVJpegException; an empty bitmap or a set abort flag ends in a plain return.
void WriteJPegStream(TStream& Stream, TKVBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abort = Progress.Aborting ? Progress.Aborting : &localAbort;
  if (Bitmap.GetWidth() == 0 || Bitmap.GetHeight() == 0) {
    *abort = true;
    return;
  }
  // Rows shorter than width x 3 must never reach the library.
  std::unique_ptr<TKVBitmap> converted;
  TKVBitmap* source = &Bitmap;
  if (Bitmap.GetPixelFormat() != kv24RGB) {
    // The conversion works on a copy so the caller's bitmap keeps its format; the copy lives until
    // the function returns.
    converted = std::make_unique<TKVBitmap>();
    converted->Assign(&Bitmap);
    converted->SetPixelFormat(kv24RGB);
    source = converted.get();
  }

  auto c = std::make_unique<WriteContext>();
  KVJpegInitErrorMgr(c->err, abort);
  c->cinfo.err = &c->err.pub;
  if (!KVJpegGuarded(c->err, [&] { jpeg_create_compress(&c->cinfo); })) throw EKVJpegException(c->err.message);
  c->cinfo.mem->max_memory_to_use = kJpegMaxMemory;
  KVJpegSetDest(c->cinfo, Stream, abort);
  if (*abort) {
    KVJpegFreeDest(c->cinfo);
    jpeg_destroy_compress(&c->cinfo);
    return;
  }
  // Four bytes per pixel for a CMYK row, multiplied in 64-bit so a wide bitmap can't overflow. It
  // is allocated outside the guard, where a failed new unwinds through WriteContext's destructor.
  c->rowBuffer.reset(new uint8_t[int64_t{source->GetWidth()} * 4]);
  bool ok = KVJpegGuarded(c->err, [&] {
    SetParameters(c->cinfo, *source, IOParams);
    jpeg_start_compress(&c->cinfo, TRUE);
    // The library takes extra markers only after jpeg_start_compress and before the first row.
    WriteMarkers(c->cinfo, IOParams.JPEG_MarkerList);
    WriteRows(*c, *source, Progress, abort);
    // Skipped after an abort because the library treats finishing with rows still owed as an
    // error.
    if (!*abort) jpeg_finish_compress(&c->cinfo);
  });
  // Released before the throw below, which still needs the message held in c->err.
  jpeg_destroy_compress(&c->cinfo);
  KVJpegFreeDest(c->cinfo);
  if (!ok) throw EKVJpegException(c->err.message);
}
