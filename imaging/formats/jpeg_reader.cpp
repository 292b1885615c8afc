// ReadJPegStream: one JPEG image into a bitmap and its parameters.
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/helper_streams.h"
#include "imaging/core/icc_profile.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/exif.h"
#include "imaging/formats/jpeg_fast_huffman.h"
#include "imaging/formats/jpeg_internal.h"
#include "imaging/params/io_params.h"

namespace {

struct ReadContext {
  // Releases the library state when an exception leaves the read early; both calls do nothing
  // after a normal clean-up.
  ~ReadContext() {
    jpeg_destroy_decompress(&cinfo);
    KVJpegFreeSource(cinfo);
  }
  jpeg_decompress_struct cinfo{};
  KVJpegErrorMgr err{};
  bool tablesFailed = false;
  bool iccPath = false;
  bool iccApplied = false;
  J_COLOR_SPACE jpegSpace = JCS_UNKNOWN;
  std::unique_ptr<uint8_t[]> work;
  std::unique_ptr<KVJpegFastHuffman> fastHuffman;  // null: the library decodes the data
  KVJpegScanWatch scans{};
  bool FastHuffmanFailed() const { return fastHuffman && fastHuffman->failed; }
};

// The EXIF thumbnail in place of the image; true when it was delivered.
bool ReadExifThumbnail(TStream& stream, TStream* tables, TKVBitmap& bitmap, TIOParamsVals& params,
                       TProgressRec& progress, bool rawYCbCr, bool invertCMYK, bool dropICC) {
  int64_t start = stream.GetPosition();
  int32_t wantedWidth = params.Width, wantedHeight = params.Height;
  if (params.EXIF_Bitmap) params.EXIF_Bitmap->FreeImage(true);
  params.JPEG_GetExifThumbnail = false;
  ReadJPegStream(stream, tables, bitmap, params, progress, true, rawYCbCr, true, invertCMYK, dropICC);
  stream.SetPosition(start);
  params.JPEG_GetExifThumbnail = true;
  if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
    bitmap.Assign(params.EXIF_Bitmap.get());
    return true;
  }
  params.Width = wantedWidth;
  params.Height = wantedHeight;
  return false;
}

// Parameters and output colour space from the file's colour space.
void SetColorSpace(ReadContext& c, TIOParamsVals& params, bool rawYCbCr, bool native) {
  jpeg_decompress_struct& ci = c.cinfo;
  c.jpegSpace = ci.jpeg_color_space;
  params.BitsPerSample = 8;
  switch (ci.jpeg_color_space) {
    case JCS_GRAYSCALE:
      params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
      params.SamplesPerPixel = 1;
      ci.out_color_space = native ? JCS_GRAYSCALE : JCS_EXT_BGR;
      break;
    case JCS_RGB:
      params.JPEG_ColorSpace = ioJPEG_RGB;
      params.SamplesPerPixel = 3;
      ci.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_YCbCr:
      params.JPEG_ColorSpace = ioJPEG_YCbCr;
      params.SamplesPerPixel = 3;
      ci.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      params.JPEG_ColorSpace = ci.jpeg_color_space == JCS_CMYK ? ioJPEG_CMYK : ioJPEG_YCbCrK;
      params.SamplesPerPixel = 4;
      ci.out_color_space = JCS_CMYK;
      break;
    default:
      ci.out_color_space = JCS_UNKNOWN;
      break;
  }
  // The library has no RGB to YCbCr path: RGB data then comes as it is stored, blue first.
  if (rawYCbCr) ci.out_color_space = ci.jpeg_color_space == JCS_RGB ? JCS_EXT_BGR : JCS_YCbCr;
  static constexpr J_DCT_METHOD kMethods[] = {JDCT_ISLOW, JDCT_IFAST, JDCT_FLOAT};
  ci.dct_method = kMethods[params.JPEG_DCTMethod <= ioJPEG_FLOAT ? params.JPEG_DCTMethod : ioJPEG_ISLOW];
}

// Resolution from the JFIF header; 1 x 1 without one. A header without unit gives no resolution,
// only the aspect ratio to write back.
void SetResolution(const jpeg_decompress_struct& ci, TIOParamsVals& params) {
  int32_t x = 1, y = 1;
  const bool ratioOnly = ci.saw_JFIF_marker && ci.density_unit == 0 && ci.X_density > 0 && ci.Y_density > 0;
  params.JPEG_AspectX = ratioOnly ? ci.X_density : 0;
  params.JPEG_AspectY = ratioOnly ? ci.Y_density : 0;
  if (ci.saw_JFIF_marker && ci.density_unit == 0) {
    x = gDefaultDPIX;
    y = gDefaultDPIY;
  } else if (ci.saw_JFIF_marker) {
    x = ci.X_density;
    y = ci.Y_density;
    if (ci.density_unit == 2) {
      x = static_cast<int32_t>(x * 2.54);
      y = static_cast<int32_t>(y * 2.54);
    }
  }
  params.SetDpiX(x);
  params.SetDpiY(y);
}

// The scale denominator for the wanted size.
int32_t ScaleDenominator(TIOJPEGScale scale, int64_t imageWidth, int64_t imageHeight, int32_t wantedWidth,
                         int32_t wantedHeight) {
  switch (scale) {
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    case ioJPEG_AUTOCALC:
      if (wantedWidth <= 0 || wantedHeight <= 0) return 1;
      for (int n = 3; n >= 0; --n)
        if ((imageWidth >> n) >= wantedWidth && (imageHeight >> n) >= wantedHeight) return 1 << n;
      return 1;
    default: return 1;
  }
}

TKVPixelFormat BitmapFormat(J_COLOR_SPACE out, bool native) {
  if (!native) return kv24RGB;
  switch (out) {
    case JCS_GRAYSCALE: return kv8g;
    case JCS_CMYK: return kvCMYK;
    case JCS_UNKNOWN: return kvnull;
    default: return kv24RGB;
  }
}

// Whether the input profile turns pixels of this layout into the output profile.
bool ProfileTransforms(TIOParamsVals& params, TKVColorSpace inFormat) {
  TKVICC& in = params.GetInputICC();
  TKVICC& out = params.GetOutputICC();
  if (!in.IsValid() || !out.IsValid()) return false;
  uint8_t source[4] = {128, 128, 128, 128};
  uint8_t dest[3];
  return in.Transform(out, inFormat, kvcmsBGR, 0, 0, source, dest, 1);
}

// One output row into bitmap row r.
void ReadRow(ReadContext& c, TKVBitmap& bitmap, TIOParamsVals& params, int32_t r, bool invertCMYK, std::atomic<bool>* abort) {
  jpeg_decompress_struct& ci = c.cinfo;
  uint8_t* row = bitmap.GetScanLine(r);
  JSAMPROW target = row;
  bool viaWork = (ci.out_color_space == JCS_EXT_BGR && c.iccPath) ||
                 (ci.out_color_space == JCS_CMYK && bitmap.GetPixelFormat() != kvCMYK);
  if (viaWork) target = c.work.get();
  jpeg_read_scanlines(&ci, &target, 1);
  if (!viaWork) return;
  int32_t width = static_cast<int32_t>(ci.output_width);
  if (ci.out_color_space == JCS_EXT_BGR) {
    KVConvertColorFunction(target, kvcmsBGR, row, kvcmsBGR, width, &params.GetInputICC(), &params.GetOutputICC());
    return;
  }
  if (*abort) return;
  if (invertCMYK)
    for (int64_t i = 0; i < int64_t{width} * 4; ++i) target[i] = static_cast<uint8_t>(255 - target[i]);
  TKVICC* inICC = c.iccPath ? &params.GetInputICC() : nullptr;
  TKVICC* outICC = c.iccPath ? &params.GetOutputICC() : nullptr;
  KVConvertColorFunction(target, kvcmsCMYK, row, kvcmsBGR, width, inICC, outICC);
}

// Rows from the top until the library or the bitmap has none left.
int32_t ReadRows(ReadContext& c, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                 bool invertCMYK, std::atomic<bool>* abort) {
  jpeg_decompress_struct& ci = c.cinfo;
  int32_t height = static_cast<int32_t>(ci.output_height);
  int32_t stored = 0;
  if (ci.out_color_space == JCS_UNKNOWN) return 0;
  double factor = 100.0 / height;
  while (ci.output_scanline < ci.output_height && stored < bitmap.GetHeight()) {
    ReadRow(c, bitmap, params, stored, invertCMYK, abort);
    ++stored;
    if (progress.OnProgress) progress.OnProgress(progress.Sender, static_cast<int32_t>(stored * factor));
    if (*abort) break;
  }
  return stored;
}

// Markers, ICC markers, finish, destruction.
void CleanUp(ReadContext& c, TIOParamsVals& params, bool preview, bool dropICC, std::atomic<bool>* abort) {
  jpeg_decompress_struct& ci = c.cinfo;
  params.JPEG_MarkerList.Clear();
  bool firstApp0 = true;
  for (jpeg_saved_marker_ptr m = ci.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    params.JPEG_MarkerList.AddMarker(m->marker, m->data, m->data_length);
  }
  if (dropICC && c.iccApplied) {
    params.GetInputICC().FreeTransform();
    for (int32_t i = params.JPEG_MarkerList.GetCount() - 1; i >= 0; --i)
      if (params.JPEG_MarkerList.GetMarkerType(i) == JPEG_APP0 + 2) params.JPEG_MarkerList.DeleteMarker(i);
  }
  if (!*abort && !preview) {
    c.err.aborting = nullptr;
    KVJpegGuarded(c.err, [&] { jpeg_finish_decompress(&ci); });  // its error is of no interest
  }
  jpeg_destroy_decompress(&ci);
  c.work.reset();
  if (c.err.pub.num_warnings != 0) {
    params.JPEG_WarningTot = static_cast<int32_t>(c.err.pub.num_warnings);
    params.JPEG_WarningCode = c.err.lastWarning;
  }
  KVJpegFreeSource(ci);
}

// IPTC and EXIF from the saved markers.
void ReadMetadataMarkers(TKVBitmap& bitmap, TIOParamsVals& params) {
  TKVMarkerList& markers = params.JPEG_MarkerList;
  int32_t iptc = markers.IndexOf(0xED);
  if (iptc >= 0)
    params.IPTC_Info.LoadFromStandardBuffer(markers.GetMarkerData(iptc), markers.GetMarkerLength(iptc));
  int32_t exif = -1;  // the first APP1 holding EXIF; XMP may come before it
  for (int32_t i = 0; i < markers.GetCount() && exif < 0; ++i)
    if (markers.GetMarkerType(i) == 0xE1 && markers.GetMarkerLength(i) >= 5 &&
        std::memcmp(markers.GetMarkerData(i), "Exif", 5) == 0)
      exif = i;
  if (exif < 0) return;
  int32_t keptX = params.DpiX, keptY = params.DpiY;
  if (!LoadEXIFFromStandardBuffer(markers.GetMarkerData(exif), markers.GetMarkerLength(exif), params)) return;
  if (keptX == 1 && keptY == 1) {
    double unit = params.EXIF_ResolutionUnit == 3 ? 2.54 : 1;
    int32_t x = static_cast<int32_t>(params.EXIF_XResolution * unit);
    int32_t y = static_cast<int32_t>(params.EXIF_YResolution * unit);
    params.SetDpiX(x);
    params.SetDpiY(y);
  } else {
    params.SetDpiX(keptX);
    params.SetDpiY(keptY);
  }
  if (params.JPEG_EnableAdjustOrientation) KVAdjustEXIFOrientation(bitmap, params.EXIF_Orientation);
}

// The tables-only header of the tables stream, then the image's header with its markers.
bool ReadHeaders(ReadContext& c, TStream& stream, TStream* tables, std::atomic<bool>* abort) {
  jpeg_decompress_struct& ci = c.cinfo;
  if (tables && tables != &stream) {
    KVJpegSetSource(ci, *tables, abort);
    if (!KVJpegGuarded(c.err, [&] { jpeg_read_header(&ci, FALSE); })) {
      c.tablesFailed = true;
      return false;
    }
  }
  KVJpegSetSource(ci, stream, abort);
  bool header = KVJpegGuarded(c.err, [&] {
    jpeg_save_markers(&ci, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&ci, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&ci, TRUE);
  });
  return header && !*abort;
}

// Parameters from the header and the decompression choices, up to the scale.
void ApplyHeader(ReadContext& c, TIOParamsVals& params, bool rawYCbCr, int32_t wantedWidth, int32_t wantedHeight) {
  jpeg_decompress_struct& ci = c.cinfo;
  SetColorSpace(c, params, rawYCbCr, params.IsNativePixelFormat);
  SetResolution(ci, params);
  params.JPEG_HadJFIF = ci.saw_JFIF_marker != FALSE;
  params.FreeColorMap();
  params.ColorMapCount = 0;
  params.JPEG_Progressive = ci.progressive_mode != FALSE;
  params.JPEG_OriginalWidth = static_cast<int32_t>(ci.image_width);
  params.JPEG_OriginalHeight = static_cast<int32_t>(ci.image_height);
  int32_t denominator =
      ScaleDenominator(params.JPEG_Scale, ci.image_width, ci.image_height, wantedWidth, wantedHeight);
  ci.scale_num = 1;
  ci.scale_denom = static_cast<unsigned>(denominator);
  params.JPEG_Scale_Used = denominator;
}

// Rows from first on to black; a kept memory raster still holds the previous image there.
void ClearRows(TKVBitmap& bitmap, int32_t first) {
  if (bitmap.GetLocation() != kvMemory) return;
  for (int32_t row = first; row < bitmap.GetHeight(); ++row) std::memset(bitmap.GetScanLine(row), 0, bitmap.GetRowLen());
}

// The bitmap at the output size and its rows; sets the abort flag when rows are missing.
void DecodeRows(ReadContext& c, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool invertCMYK,
                std::atomic<bool>* abort) {
  jpeg_decompress_struct& ci = c.cinfo;
  c.work.reset(new uint8_t[int64_t{ci.output_width} * 4]);
  TKVPixelFormat format = BitmapFormat(ci.out_color_space, params.IsNativePixelFormat);
  if (format == kvnull) {  // an unknown colour space delivers no rows
    *abort = true;
    return;
  }
  try {
    bitmap.AllocateForOverwrite(params.Width, params.Height, format);
  } catch (const std::exception&) {  // no memory or temporary file for the raster
    *abort = true;
    return;
  }
  if (c.iccPath && ci.out_color_space == JCS_EXT_BGR) c.iccApplied = ProfileTransforms(params, kvcmsBGR);
  if (c.iccPath && ci.out_color_space == JCS_CMYK && format != kvCMYK)
    c.iccApplied = ProfileTransforms(params, kvcmsCMYK);
  int32_t stored = 0;
  KVJpegGuarded(c.err, [&] { stored = ReadRows(c, bitmap, params, progress, invertCMYK, abort); });
  if (c.FastHuffmanFailed()) return;  // decoded again by the library
  if (stored < params.Height) {
    *abort = true;
    ClearRows(bitmap, stored);
  }
}

// Whether the source holds the rest of a memory stream in one piece.
bool WholeDataInMemory(const jpeg_decompress_struct& ci) {
  const auto* src = reinterpret_cast<const KVJpegSourceMgr*>(ci.src);
  return src && src->memory && src->memoryEnd && src->pub.next_input_byte + src->pub.bytes_in_buffer == src->memoryEnd;
}

// Everything between creating and cleaning up the decompressor.
void Decode(ReadContext& c, TStream& stream, TStream* tables, TKVBitmap& bitmap, TIOParamsVals& params,
            TProgressRec& progress, bool preview, bool rawYCbCr, bool invertCMYK, int64_t soi,
            int32_t wantedWidth, int32_t wantedHeight, std::atomic<bool>* abort) {
  if (!ReadHeaders(c, stream, tables, abort)) return;
  ApplyHeader(c, params, rawYCbCr, wantedWidth, wantedHeight);
  c.scans.refused = KVJpegCheckScans(c.cinfo, stream, soi, false, &c.scans);
  if (c.scans.refused != KVJpegVerdict::fits) {
    *abort = true;
    return;
  }
  if (!KVJpegGuarded(c.err, [&] { jpeg_start_decompress(&c.cinfo); })) return;
  params.Width = static_cast<int32_t>(c.cinfo.output_width);
  params.Height = static_cast<int32_t>(c.cinfo.output_height);
  if (preview) return;
  if (c.fastHuffman && (!WholeDataInMemory(c.cinfo) || !KVJpegInstallFastHuffman(c.cinfo, *c.fastHuffman, c.err.jump)))
    c.fastHuffman.reset();
  DecodeRows(c, bitmap, params, progress, invertCMYK, abort);
}

// The datastream from the SOI on. A stream that is not in memory is read into memory in one
// piece when it is not too big, so that the profile scan and the library share one read and the
// library's decoding never waits at a block boundary.
class TJpegInput {
public:
  explicit TJpegInput(TStream& stream) : stream_(stream), start_(stream.GetPosition()) {
    const int64_t size = stream.GetSize() - start_;
    if (dynamic_cast<TCustomMemoryStream*>(&stream) || size <= 0 || size > kWholeReadLimit) return;
    bytes_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!bytes_) return;
    const int64_t got = stream.Read(bytes_.get(), size);
    if (got != size) {  // a short read: the stream is read as it comes
      bytes_.reset();
      stream.SetPosition(start_);
      return;
    }
    memory_.emplace(bytes_.get(), size);
  }
  TStream& Data() { return memory_ ? static_cast<TStream&>(*memory_) : stream_; }
  // The stream stands after the bytes the library took.
  void SettlePosition() {
    if (memory_) stream_.SetPosition(start_ + memory_->GetPosition());
  }

private:
  static constexpr int64_t kWholeReadLimit = int64_t(64) << 20;
  TStream& stream_;
  int64_t start_;
  std::unique_ptr<uint8_t[]> bytes_;
  std::optional<TKVMemStream> memory_;
};

}  // namespace

void ReadJPegStream(TStream& Stream, TStream* TablesStream, TKVBitmap& Bitmap, TIOParamsVals& IOParams,
                    TProgressRec& Progress, bool Preview, bool RawYCbCr, bool ReadMetadata, bool InvertCMYK,
                    bool DropICCMarkers) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* abort = Progress.Aborting ? Progress.Aborting : &localAbort;
  int32_t wantedWidth = IOParams.Width, wantedHeight = IOParams.Height;
  if (IOParams.JPEG_GetExifThumbnail &&
      ReadExifThumbnail(Stream, TablesStream, Bitmap, IOParams, Progress, RawYCbCr, InvertCMYK, DropICCMarkers))
    return;

  IOParams.JPEG_WarningTot = 0;
  IOParams.JPEG_WarningCode = 0;
  int64_t soi = JpegTryStream(Stream);
  if (soi < 0) {
    *abort = true;
    return;
  }
  Stream.SetPosition(soi);
  TJpegInput input(Stream);
  TStream& data = input.Data();
  KVGetJpegICC(data, IOParams);

  // The faster Huffman decoder first; data it leaves to the library is decoded again.
  const int64_t dataStart = data.GetPosition();
  std::unique_ptr<ReadContext> c;
  for (const bool fast : {TablesStream == nullptr, false}) {
    c = std::make_unique<ReadContext>();
    if (fast) c->fastHuffman.reset(new (std::nothrow) KVJpegFastHuffman);  // tables filled when used
    c->iccPath = kvgEnableCMS && IOParams.InputICC != nullptr;
    KVJpegInitErrorMgr(c->err, abort);
    c->cinfo.err = &c->err.pub;
    if (!KVJpegGuarded(c->err, [&] { jpeg_create_decompress(&c->cinfo); })) return;
    c->cinfo.mem->max_memory_to_use = kJpegMaxMemory;
    KVJpegWatchScans(c->cinfo, c->scans);
    if (!*abort)
      Decode(*c, data, TablesStream == &Stream ? &data : TablesStream, Bitmap, IOParams, Progress, Preview, RawYCbCr,
             InvertCMYK, dataStart, wantedWidth, wantedHeight, abort);
    if (!c->FastHuffmanFailed()) break;
    c.reset();
    data.SetPosition(dataStart);
  }
  CleanUp(*c, IOParams, Preview, DropICCMarkers && c->iccPath, abort);
  input.SettlePosition();
  if (c->scans.refused == KVJpegVerdict::tooManyScans) KVAbort(Progress, kJpegTooManyScans);
  if (c->scans.refused == KVJpegVerdict::tooShort) KVAbort(Progress, kJpegTooShort);
  if (c->tablesFailed) throw EKVJpegException(c->err.message);
  if (ReadMetadata) ReadMetadataMarkers(Bitmap, IOParams);
}
