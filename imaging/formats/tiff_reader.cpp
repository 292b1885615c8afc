// TIFF reader: one directory of a TIFF (or of the TIFF inside an EXIF block) into a bitmap, an
// optional alpha mask and the parameters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/icc_profile.h"
#include "imaging/core/mask.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/exif.h"
#include "imaging/formats/jpeg_internal.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/tiff_reader_internal.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace tiff {

// The product is taken in 64 bits, and the cap at 100 covers more rows being counted than the
// image is high. With 150 of 600 rows done it reports 25.
void TReader::RowDone() {
  ++rowsDone;
  if (progressRec.OnProgress && height > 0)
    progressRec.OnProgress(progressRec.Sender, int32_t(std::min<int64_t>(100, int64_t(rowsDone) * 100 / height)));
}

void TReader::Fail(const std::string& reason) {
  KVAbort(progressRec, reason);
  Abort();
}

namespace {

// Applies to either side in thumbnail mode: 400 x 400 is still decoded, 401 x 10 is not.
constexpr int32_t kThumbnailLimit = 400;

// Bits per sample: the last value, or 0 when the values differ.
int32_t ReadBitsPerSample(const TTIFFEnv& env) {
  std::vector<int64_t> values;
  // A missing tag means one bit per sample, the TIFF default.
  if (TIFFReadArrayIntegers(env, values, 258) == 0) return 1;
  // Every value is compared with the last: 8, 8, 8 gives 8, while 5, 6, 5 gives 0, which ReadImage
  // turns into a failure.
  for (int64_t v : values)
    if (v != values.back()) return 0;
  return int32_t(std::clamp<int64_t>(values.back(), 0, 64));
}

void ReadColorMap(TReader& r) {
  r.colorMap.clear();
  // Needs r.bits, so it runs after ReadBitsPerSample. The map stays empty on any early return, and
  // Undecodable then refuses a palette page.
  if (r.bits < 1 || r.bits > 8 || TIFFFindTAG(320, r.env) < 0) return;
  const int32_t entries = 1 << r.bits;
  std::vector<int64_t> v;
  if (TIFFReadArrayIntegers(r.env, v, 320) < 3 * entries) return;  // an incomplete map is none
  // Some files store 8-bit levels in the 16-bit map. One value of 256 or more marks the whole map
  // as 16-bit, and then the upper byte of each entry is used.
  const bool wide = std::any_of(v.begin(), v.begin() + 3 * entries, [](int64_t x) { return x >= 256; });
  auto level = [&](int64_t x) { return uint8_t(wide ? x >> 8 : x); };
  r.colorMap.resize(size_t(entries));
  // The tag holds all reds, then all greens, then all blues. With 256 entries, colour 5 has its
  // red at 5, green at 261 and blue at 517; TRGB takes blue first.
  for (int32_t i = 0; i < entries; ++i)
    r.colorMap[size_t(i)] = TRGB{level(v[size_t(2 * entries + i)]), level(v[size_t(entries + i)]), level(v[size_t(i)])};
}

void ReadLayoutTags(TReader& r) {
  const TTIFFEnv& e = r.env;
  // Sizes are unsigned 32-bit numbers in the file; clamping keeps them from turning negative as
  // int32_t. A missing tag gives 0, which ReadImage and Decode handle.
  r.width = int32_t(std::clamp<int64_t>(TIFFReadSingleValDef(e, 256, 0), 0, INT32_MAX));
  r.height = int32_t(std::clamp<int64_t>(TIFFReadSingleValDef(e, 257, 0), 0, INT32_MAX));
  r.samples = int32_t(std::clamp<int64_t>(TIFFReadSingleValDef(e, 277, 1), 0, 65535));
  r.rowsPerStrip = TIFFReadSingleValDef(e, 278, r.height);
  // 0xFFFFFFFF is TIFF's way of saying that one strip holds the whole image. Limiting to the
  // height also means 128 rows per strip on a 100-row image becomes 100.
  if (r.rowsPerStrip <= 0 || r.rowsPerStrip == 0xFFFFFFFF || r.rowsPerStrip > r.height) r.rowsPerStrip = r.height;
  // -1 marks an absent tile tag; Decode treats the page as tiled when either size is above 0.
  r.tileWidth = TIFFReadSingleValDef(e, 322, -1);
  r.tileHeight = TIFFReadSingleValDef(e, 323, -1);
  r.photometric = int32_t(TIFFReadSingleValDef(e, 262, 2));
  r.planar = int32_t(TIFFReadSingleValDef(e, 284, 1));
  r.orientation = int32_t(TIFFReadSingleValDef(e, 274, 1));
  r.compression = int32_t(TIFFReadSingleValDef(e, 259, 1));
  r.predictor = int32_t(TIFFReadSingleValDef(e, 317, 1));
  r.resolutionUnit = int32_t(TIFFReadSingleValDef(e, 296, 2));
  r.t4Options = int32_t(TIFFReadSingleValDef(e, 292, 0));
  r.fillOrder = int32_t(TIFFReadSingleValDef(e, 266, 1));
  r.jpegProcess = int32_t(TIFFReadSingleValDef(e, 512, 0));
  r.jpegInterchange = TIFFReadSingleValDef(e, 513, 0);
  r.extraSamples = int32_t(TIFFReadSingleValDef(e, 338, 0));
  r.sampleFormat = int32_t(TIFFReadIndexValN(e, 339, 0));
  TIFFReadString(e, 305, r.software);
  TIFFReadArrayIntegers(e, r.stripOffsets, 273);
  TIFFReadArrayIntegers(e, r.stripCounts, 279);
  TIFFReadArrayIntegers(e, r.tileOffsets, 324);
  TIFFReadArrayIntegers(e, r.tileCounts, 325);
  int64_t length = 0;
  r.jpegTables = TIFFReadRawData(e, 347, length);
  // Photometric defaults to RGB when the tag is missing, which makes no sense for a single 1-bit
  // sample. Such a page is taken as WhiteIsZero, otherwise ClassifyRows would find no layout for
  // it.
  if (r.samples == 1 && r.bits == 1 && r.compression >= 1 && r.compression <= 4 && r.photometric == phRGB)
    r.photometric = phWhiteIsZero;
}

TIOTIFFCompression CompressionParam(const TReader& r) {
  switch (r.compression) {
    case 1: return ioTIFF_UNCOMPRESSED;
    case 2: return ioTIFF_CCITT1D;
    // Bit 0 of the T4 options tells two-dimensional Group 3 coding from one-dimensional.
    case 3: return (r.t4Options & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4: return ioTIFF_G4FAX;
    case 5: return ioTIFF_LZW;
    case 6: return ioTIFF_OLDJPEG;
    case 7: return ioTIFF_JPEG;
    case 32773: return ioTIFF_PACKBITS;
    default: return ioTIFF_UNKNOWN;
  }
}

void SetLayoutParams(TReader& r, int32_t numImages) {
  TIOParamsVals& p = *r.params;
  p.BitsPerSample = r.bits;
  p.SamplesPerPixel = r.samples;
  p.Width = r.width;
  p.Height = r.height;
  p.SetImageCount(numImages);
  p.SetTIFF_Orientation(r.orientation);
  p.SetEXIF_Orientation(r.orientation);
  p.TIFF_Compression = CompressionParam(r);
  // The cast relies on the enum's first seven values matching the tag values 0 to 6. CIELab lies
  // outside that run and is set by name; any other value leaves the parameter as it was.
  if (r.photometric >= 0 && r.photometric <= 6) p.TIFF_PhotometInterpret = TIOTIFFPhotometInterpret(r.photometric);
  else if (r.photometric == phCIELab) p.TIFF_PhotometInterpret = ioTIFF_CIELAB;
  p.TIFF_PlanarConf = r.planar;
  p.TIFF_FillOrder = r.fillOrder;
  TIFFReadString(r.env, 269, p.TIFF_DocumentName);
  TIFFReadString(r.env, 270, p.TIFF_ImageDescription);
  TIFFReadString(r.env, 285, p.TIFF_PageName);
  p.TIFF_PageNumber = int32_t(TIFFReadIndexValN(r.env, 297, 0));
  p.TIFF_PageCount = int32_t(TIFFReadIndexValN(r.env, 297, 1));
}

void SetColorMapParam(TReader& r) {
  TIOParamsVals& p = *r.params;
  // Freed before the empty test, so a page without a map doesn't keep the map of one read earlier
  // into the same parameters.
  p.FreeColorMap();
  if (r.colorMap.empty()) return;
  p.AllocColorMap(int32_t(r.colorMap.size()));
  std::copy(r.colorMap.begin(), r.colorMap.end(), p.ColorMap.begin());
}

void SetResolution(TReader& r) {
  TIOParamsVals& p = *r.params;
  // Unit 3 is the centimetre: 100 dots per centimetre become 254 per inch.
  const double f = r.resolutionUnit == 3 ? 2.54 : 1.0;
  auto dpi = [](double v, int32_t def) {
    const double t = std::trunc(v);
    // The test is written so that zero, negative, huge and NaN values all fail it and fall back to
    // the default resolution; the cast is then always in range.
    return (t >= 1 && t < 1e9) ? int32_t(t) : def;
  };
  auto position = [](double v) { return int32_t(std::clamp(std::trunc(v), -1e9, 1e9)); };
  p.SetDpiX(dpi(TIFFReadSingleRational(r.env, 282) * f, gDefaultDPIX));
  p.SetDpiY(dpi(TIFFReadSingleRational(r.env, 283) * f, gDefaultDPIY));
  p.TIFF_XPos = position(TIFFReadSingleRational(r.env, 286) * f);
  p.TIFF_YPos = position(TIFFReadSingleRational(r.env, 287) * f);
}

// Four-sample RGB gets a mask whatever the extra-sample tag says. Two-sample pages need 8 or 16
// bits, the depths at which the second sample can be stored as alpha.
bool WantsMask(const TReader& r) {
  return (r.samples == 4 && r.extraSamples == 2) || (r.samples == 2 && (r.bits == 8 || r.bits == 16)) ||
         (r.samples == 4 && r.photometric == phRGB);
}

TKVPixelFormat ChooseFormat(const TReader& r) {
  const bool native = r.params->IsNativePixelFormat;
  // Tested before the native switch, so 1-bit pages other than palette ones stay 1-bit even when
  // the caller wants no native formats. Everything else is then converted to 24-bit.
  if (r.samples == 1 && r.bits == 1 && r.photometric != phPalette) return kv1g;
  if (!native) return kv24RGB;
  const bool grey = r.photometric == phWhiteIsZero || r.photometric == phBlackIsZero;
  if (r.samples == 1 && r.bits == 8 && r.photometric == phPalette) return kv8p;
  if (r.samples == 1 && r.bits == 8 && grey) return kv8g;
  if (r.samples == 1 && r.bits == 16 && grey) return kv16g;
  if (r.photometric == phSeparated && ((r.samples > 3 && r.bits == 8) || (r.samples == 4 && r.bits == 16)))
    return kvCMYK;
  // Only three samples qualify: 16-bit RGB with a fourth sample is reduced to 24-bit, with its
  // alpha in the mask.
  if (r.samples == 3 && r.bits == 16 && r.photometric == phRGB) return kv48RGB;
  return kv24RGB;
}

// Old-style JPEG pages hold one interchange stream for the whole image.
bool IsOldJpeg(const TReader& r) {
  return r.jpegProcess <= 1 && (r.compression == 6 || r.jpegInterchange != 0);
}

void ReadOldJpeg(TReader& r) {
  int64_t start = r.jpegInterchange;
  // Without an interchange offset the stream is expected at the first strip. ImplausibleSize picks
  // the start in the same way, and the two must stay in step.
  if (start == 0) start = r.stripOffsets.empty() ? 0 : r.stripOffsets[0];
  if (TIFFBytesAt(r.env, start) <= 0) return r.Fail("TIFF JPEG stream lies outside the file");
  TStream& s = *r.env.Stream;
  s.SetPosition(r.env.StreamBase + start);
  // The length is measured from the stream's current position, hence the seek just before. It is
  // then checked against the bytes really present, before memory of that size is set aside.
  const int64_t length = KVGetJpegLength(s);
  if (length <= 0 || TIFFBytesAt(r.env, start) < length) return r.Fail("TIFF JPEG stream is cut short");
  TMemoryStream jpeg;
  jpeg.SetSize(length);
  if (!TIFFReadAt(r.env, start, jpeg.Memory(), length)) return r.Fail("TIFF JPEG stream is cut short");
  jpeg.SetPosition(0);
  // Separate parameters take what the JPEG reader reports, so the values already set from the TIFF
  // tags are not overwritten.
  TIOParamsVals temp(nullptr);
  TProgressRec progress = r.progressRec;
  // The JPEG decoder gets this reader's own abort flag, so a stop raised during its work is seen
  // by r.Aborted() afterwards.
  progress.Aborting = &r.aborting;
  try {
    ReadJPegStream(jpeg, nullptr, *r.bitmap, temp, progress, false, false, false, false, true);
  } catch (const EKVJpegException& e) {
    r.Fail(std::string("TIFF JPEG stream is damaged: ") + e.what());
  }
}

// How many bytes of bitmap and mask one byte of TIFF data may become at most.
constexpr int64_t kTiffExpansion = 16384;

// True when the bitmap and mask could come from bytes of image data and stay within the
// process-wide ceiling.
bool FitsData(const TReader& r, TKVPixelFormat format, bool mask, int64_t bytes) {
  // Bitmap lines are padded to 4 bytes and the mask adds one byte per pixel: 10 pixels of 24 bits
  // take 32 bytes, plus 10 with a mask.
  const int64_t row = (int64_t(r.width) * kvPixelFormatBits[format] + 31) / 32 * 4 + (mask ? r.width : 0);
  if (!KVRasterFits(row, r.height, bytes, kTiffExpansion)) return false;
  // The decoding's row buffers come on top of the raster. Tile columns beyond the image's width
  // rounded up to 16 hold no pixels: their buffers are not covered by the raster's ratio.
  const int64_t raster = row * r.height;
  const int64_t width = DecodeWidth(r);
  // The width counted here is limited to the image's width rounded up to 16. For an image 100 wide
  // in 128-wide tiles that is 112 columns; the other 16 fall under beyond, with its own stricter
  // ratio.
  const int64_t buffers = DecodeBufferBytes(r, std::min(width, (int64_t(r.width) + 15) / 16 * 16));
  const int64_t beyond = DecodeBufferBytes(r, width) - buffers;
  if (buffers < 0 || beyond < 0 || !KVRasterFits(raster + buffers, 1, bytes, kTiffExpansion) ||
      !KVRasterFits(beyond, 1, bytes, kPlainExpansion))
    return false;
  // Every image row is decoded across the whole tile grid, however far it reaches past the image:
  // a fax row of white is one bit at any width.
  const bool tiled = r.tileWidth > 0 || r.tileHeight > 0;
  if (!tiled || width <= 0 || r.width <= 0) return true;
  // Rounded up to whole tiles: a width of 1000 in tiles of 256 needs 4.
  const int64_t across = (int64_t(r.width) + width - 1) / width;
  // A JPEG tile is decoded whole, to the grid's last row, and in three samples at least.
  const bool jpeg = r.compression == 7 && r.tileHeight > 0;
  const int64_t decodedRow = RowBytes(r, width, jpeg ? std::max(r.samples, 3) : r.samples);
  // Rounded up to whole tile rows for JPEG: a height of 100 with 64-row tiles counts as 128 rows.
  const int64_t rows = jpeg ? (int64_t(r.height) + r.tileHeight - 1) / r.tileHeight * r.tileHeight : r.height;
  // The division comes first so that across * decodedRow cannot overflow; && keeps the product
  // from being formed when it would.
  return decodedRow <= INT64_MAX / across && KVRasterFits(across * decodedRow, rows, bytes, kTiffExpansion);
}

// Why the bitmap and mask could not come from the page's own image data (not the rest of the
// file, nor padding after a JPEG stream's end), or pass the process-wide ceiling; empty when they can.
std::string ImplausibleSize(TReader& r, TKVPixelFormat format, bool mask) {
  const std::string tooLarge = "TIFF image is larger than its image data can hold";
  const std::string readTooOften = "TIFF strips read their shared data more often than the image can hold";
  const auto fits = [&](int64_t bytes) { return FitsData(r, format, mask, bytes); };
  if (!IsOldJpeg(r)) {
    // A block is read once for every block that names its bytes: that reading is paid by the
    // raster (twice over, for data that compresses to more than it holds) and the stream.
    std::vector<std::pair<int64_t, int64_t>> ranges = DecodedBlockRanges(r);
    const int64_t width = std::max(r.width, 0), height = std::max(r.height, 1);
    const int64_t row = (width * kvPixelFormatBits[format] + 31) / 32 * 4 + (mask ? width : 0);
    const int64_t stream = std::max<int64_t>(r.env.Stream->GetSize() - r.env.StreamBase, 0);
    // The budget is twice the raster plus the stream. A 100 x 100 page at 24 bits in a 50000-byte
    // file may read 2 * 300 * 100 + 50000 = 110000 bytes. The comparison before it keeps the
    // product within 64 bits.
    const int64_t allowed = row <= (INT64_MAX / 4 - stream) / height ? 2 * row * height + stream : INT64_MAX;
    int64_t read = 0;
    for (const auto& [start, end] : ranges)
      if ((read += end - start) > allowed) return readTooOften;
    // fits(0) is asked first because a page small enough to pass without any data needs no
    // measuring. The ranges are moved away here and must not be used afterwards.
    return fits(0) || fits(PageDataBytes(r, std::move(ranges), fits)) ? "" : tooLarge;
  }
  if (fits(0)) return {};
  // An old-style page is one JPEG stream.
  int64_t start = r.jpegInterchange;
  if (start == 0) start = r.stripOffsets.empty() ? 0 : r.stripOffsets[0];
  const int64_t held = TIFFBytesAt(r.env, start);
  if (held <= 0) return tooLarge;
  TStream& s = *r.env.Stream;
  s.SetPosition(r.env.StreamBase + start);
  // Only bytes that the stream really holds count, even if the JPEG's length claims more.
  return fits(std::min(KVGetJpegLength(s), held)) ? "" : tooLarge;
}

// Why the rows of this page cannot be decoded and stored; empty when they can.
std::string Undecodable(const TReader& r) {
  if (!IsDecodedCompression(r.compression))
    return "TIFF compression " + std::to_string(r.compression) + " is not supported";
  if (r.sampleFormat == 2) return "TIFF signed samples are not supported";
  if (r.sampleFormat == 3) return "TIFF floating-point samples are not supported";
  if (r.sampleFormat > 4) return "TIFF sample format " + std::to_string(r.sampleFormat) + " is not supported";
  if (r.IsCCITT() && (r.samples != 1 || r.bits != 1)) return "TIFF fax data must have one 1-bit sample";
  if (UsesPredictor(r.compression) && r.predictor != 1 && r.predictor != 2)
    return "TIFF predictor " + std::to_string(r.predictor) + " is not supported";
  // Horizontal differencing is undone on whole 8-bit or 16-bit samples only; compressions that
  // ignore the predictor tag are not held to this.
  if (r.predictor == 2 && r.bits != 8 && r.bits != 16 && UsesPredictor(r.compression))
    return "TIFF predictor with " + std::to_string(r.bits) + "-bit samples is not supported";
  if (r.photometric == phPalette && r.colorMap.empty()) return "TIFF palette page has no complete colour map";
  // Compression 7 is exempt from the layout test; for the rest, rkNone would make StoreRow drop
  // every row without a word.
  if (r.compression != 7 && ClassifyRows(r) == rkNone)
    return "TIFF layout of " + std::to_string(r.samples) + " samples of " + std::to_string(r.bits) +
           " bits (photometric " + std::to_string(r.photometric) + ") is not supported";
  return {};
}

// The order matters: the size is checked against the data before the mask or bitmap is allocated,
// old-style JPEG branches off before the TIFF layout tests, and the bitmap must exist with its
// palette before strips or tiles store rows.
void Decode(TReader& r, bool thumbnailMode) {
  const TKVPixelFormat format = ChooseFormat(r);
  const bool masked = !r.ignoreAlpha && WantsMask(r);
  if (const std::string why = ImplausibleSize(r, format, masked); !why.empty()) return r.Fail(why);
  if (masked && r.width > 0 && r.height > 0) {
    // A mask supplied by the caller is reused. A new one belongs to ownMask until TIFFReadStream
    // hands it over, so it is freed if an exception passes through.
    if (!r.mask) {
      r.ownMask = std::make_unique<TKVMask>();
      r.mask = r.ownMask.get();
    }
    r.mask->AllocateBits(r.width, r.height, 8);
    // Opaque to begin with, so pixels that no row reaches are not transparent.
    r.mask->Fill(255);
  }
  if (thumbnailMode && (r.width > kThumbnailLimit || r.height > kThumbnailLimit)) return r.Abort();
  TKVBitmap& b = *r.bitmap;
  TKVAccessScope writing(b, TKVDataAccess{kvdWrite});
  if (IsOldJpeg(r)) return ReadOldJpeg(r);
  // Reached with a zero size only in thumbnail mode, since ReadImage fails such a page otherwise.
  // It stops without giving a reason.
  if (r.width == 0 || r.height == 0) return r.Abort();
  if (const std::string why = Undecodable(r); !why.empty()) return r.Fail(why);
  b.Allocate(r.width, r.height, format);
  if (format == kv8p) {
    for (size_t i = 0; i < r.colorMap.size(); ++i) b.SetPalette(int32_t(i), r.colorMap[i]);
    b.PaletteColors = int32_t(std::max<size_t>(r.colorMap.size(), 1));
  }
  if (thumbnailMode) b.Fill(0);
  if (r.tileWidth > 0 || r.tileHeight > 0) {
    // Some tiled pages list their blocks under the strip tags; those lists then serve as tile
    // lists.
    if (r.tileOffsets.empty()) {
      r.tileOffsets = r.stripOffsets;
      r.tileCounts = r.stripCounts;
    }
    ReadTiles(r);
  } else if (!r.stripOffsets.empty()) {
    ReadStrips(r);
  } else {
    r.Fail("TIFF page has no image data");
  }
}

}  // namespace
}  // namespace tiff

using namespace tiff;

namespace {

// Each step feeds the next: the bit depth is needed by the layout tags and the colour map, and
// both by the parameters. With preview set, the parameters are filled and no pixel is decoded.
void ReadImage(TReader& r, TStream& stream, int32_t& numImages, bool preview, bool thumbnailMode) {
  TIOParamsVals& params = *r.params;
  numImages = 0;
  int64_t first = 0;
  if (!TIFFReadHeader(stream, r.env, first)) return r.Fail("Not a TIFF file");
  if (!TIFFReadIFD(params.TIFF_ImageIndex, first, r.env, numImages))
    return r.Fail("TIFF page " + std::to_string(params.TIFF_ImageIndex) + " cannot be read");
  TTIFFEnv exif;
  // The EXIF directory is a second one in the same stream, so it shares the byte order and the
  // base that its offsets count from.
  const int64_t exifOffset = TIFFReadSingleValDef(r.env, 34665, 0);
  if (exifOffset > 0) {
    exif.LittleEndian = r.env.LittleEndian;
    exif.Stream = &stream;
    exif.StreamBase = r.env.StreamBase;
    int32_t exifCount = 0;
    TIFFReadIFD(0, exifOffset, exif, exifCount);
    params.EXIF_HasEXIF = true;
  }
  r.bits = ReadBitsPerSample(r.env);
  if (r.bits == 0) return r.Fail("TIFF samples of different sizes are not supported");
  ReadLayoutTags(r);
  ReadColorMap(r);
  SetLayoutParams(r, numImages);
  ReadMetadata(r, exifOffset > 0 ? &exif : nullptr);
  SetColorMapParam(r);
  SetResolution(r);
  if ((r.width == 0 || r.height == 0) && !thumbnailMode) return r.Fail("TIFF image has no width or height");
  // Either a decoder in the parameters or the global default will do. The test stands before the
  // preview return, so a preview also reports the missing decoder.
  if (r.compression == 5 && !params.TIFF_LZWDecompress && !DefTIFF_LZWDECOMPFUNC)
    return r.Fail("No TIFF LZW decoder is installed");
  if (preview) return;
  Decode(r, thumbnailMode);
  // Left out after an abort, when the bitmap may be incomplete or not allocated at all.
  if (params.TIFF_EnableAdjustOrientation && !r.Aborted()) KVAdjustEXIFOrientation(*r.bitmap, r.orientation);
  if (params.InputICC) params.InputICC->FreeTransform();
}

}  // namespace

// Reads the page chosen by params.TIFF_ImageIndex. Problems with the file are reported through
// progress rather than by a return value. alphaMask may come in null; it can leave pointing to a
// new mask that the caller must delete, even when reading failed halfway.
void TIFFReadStream(TKVBitmap& bitmap, TStream& stream, int32_t& numImages, TIOParamsVals& params,
                    TProgressRec& progress, bool preview, TKVMask*& alphaMask, bool positionRelative,
                    bool ignoreAlpha, bool thumbnailMode) {
  TReader r(progress);
  // All offsets in the file count from this base, which lets a TIFF embedded in a larger stream be
  // read from the current position.
  r.env.StreamBase = positionRelative ? stream.GetPosition() : 0;
  r.bitmap = &bitmap;
  r.params = &params;
  r.mask = alphaMask;
  r.ignoreAlpha = ignoreAlpha;
  try {
    ReadImage(r, stream, numImages, preview, thumbnailMode);
  } catch (const std::bad_alloc&) {
    r.Fail("Not enough memory to read the TIFF image");
  }
  // Ownership passes to the caller here: release gives up the pointer without deleting, and r.mask
  // still holds the same address for the next line.
  r.ownMask.release();
  alphaMask = r.mask;
}
