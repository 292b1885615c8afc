// Icon writers: one bitmap resampled to several sizes and depths, or the images of several views.
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/ico_layout.h"
#include "imaging/formats/png.h"
#include "imaging/io/alpha_masks.h"
#include "imaging/formats/resolution.h"
#include "imaging/formats/writer_support.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/quantizer.h"
#include "imaging/core/engines/resample.h"
#include "platform/stream.h"

namespace {

// Writes icon files through TIconWriter, which works in two passes: Begin puts out the header and
// a blank directory, each image is appended and recorded in images_, and Finish goes back to fill
// the directory in. Callers must keep that order and announce the image count up front, as it
// fixes the directory's size. The public functions differ in where the images come from: one
// bitmap resampled to a list of sizes, the bitmaps of several views, or a single image encoded in
// memory and handed back as separate entry and data bytes.
void PutU16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void PutU32(uint8_t* p, uint32_t v) { PutU16(p, v), PutU16(p + 2, v >> 16); }

// Bitmap rows are padded to a multiple of four bytes. A width of 33 at 1 bit gives (33 + 31) / 32
// * 4 = 8 bytes, and a width of 5 at 24 bits gives 16. The product is taken in 64 bits so that it
// cannot overflow before the division.
int32_t RowBytes(int32_t width, int32_t bits) { return int32_t((int64_t(width) * bits + 31) / 32 * 4); }

// Pixels less than half opaque are transparent in the mask and the palette's reserved entry.
bool Transparent(uint8_t alpha) { return alpha < 128; }

// Combinations not listed fall back to 8 bits. The callers set one sample of one bit for bitmaps
// that are not kv24RGB, which yields depth 1 here.
int32_t DepthOfParams(const TIOParamsVals& params) {
  const int32_t spp = params.SamplesPerPixel, bps = params.BitsPerSample;
  if (spp == 3 && bps == 8) return 24;
  if (spp == 4 && bps == 8) return 32;
  if (spp == 1 && bps == 1) return 1;
  if (spp == 1 && bps == 4) return 4;
  return 8;
}

// What Finish needs to know about an image already in the stream. The start is an absolute stream
// position, turned into an offset from the icon's header only when the directory is written.
struct TWrittenImage {
  int64_t start = 0;
  int64_t bytes = 0;
  int32_t width = 0, height = 0, depth = 0;
};

// How the palette of a 4- or 8-bit image is built: with index 0 kept black for transparent
// pixels (one colour fewer from the quantiser), or all entries from the quantiser.
enum class TPaletteRule { ReserveTransparent, AllFromQuantiser };

class TIconWriter {
public:
  TIconWriter(TStream& stream, TProgressRec& progress, int32_t count)
      : stream_(stream), progress_(progress), out_(stream, progress), count_(count) {}

  // The header position is remembered because the icon need not start at position 0 of the stream.
  // Sixteen zero bytes per image hold the directory's place until sizes and offsets are known.
  void Begin() {
    headerAt_ = stream_.GetPosition();
    uint8_t header[6] = {0, 0, 1, 0};
    PutU16(header + 4, uint32_t(count_));
    out_.Put(header, 6);
    std::vector<uint8_t> space(size_t(count_) * 16, 0);
    out_.Put(space.data(), int64_t(space.size()));
  }

  // Progress before image i; false when the writing must stop.
  bool Before(int32_t i) {
    // The percentage counts images already done: with three images the calls report 0, 33 and 66.
    if (progress_.OnProgress) progress_.OnProgress(progress_.Sender, int32_t(i * (100.0 / count_)));
    return !out_.Stopped();
  }

  // An image past 256 pixels on a side is stored as PNG data: a bitmap entry's directory cannot
  // tell its size.
  void Image(TKVBitmap& source, int32_t depth, TIOParamsVals& params, TPaletteRule rule) {
    // The PNG path takes precedence over the depth asked for, so depth and rule are ignored for
    // such an image.
    if (source.GetWidth() > 256 || source.GetHeight() > 256) return PngImage(source);
    std::unique_ptr<TKVBitmap> holder;
    TKVBitmap& image = KVWorkImage(source, depth == 1 ? kv1g : kv24RGB, holder);
    // The start is taken before the header goes out, and the byte count is filled in below as the
    // distance the stream has moved. That count therefore covers header, palette, pixels and mask.
    TWrittenImage w{stream_.GetPosition(), 0, image.GetWidth(), image.GetHeight(), depth};
    WriteInfoHeader(w, params);
    if (depth == 1) WriteOneBit(image);
    else if (depth <= 8) WriteIndexed(image, depth, params, rule);
    else WriteTrueColour(image, depth);
    WriteMask(image);
    w.bytes = stream_.GetPosition() - w.start;
    images_.push_back(w);
  }

  // The image as PNG data, at 32 bits.
  void PngImage(TKVBitmap& image) {
    std::vector<uint8_t> png;
    if (!KVIconPngData(image, progress_, png)) return;
    TWrittenImage w{stream_.GetPosition(), int64_t(png.size()), image.GetWidth(), image.GetHeight(), 32};
    out_.Put(png.data(), int64_t(png.size()));
    images_.push_back(w);
  }

  // Entries go out in the order the images were recorded. The stream is returned to its end
  // afterwards, so a caller can go on writing behind the icon.
  void Finish() {
    if (out_.Failed()) return;
    const int64_t end = stream_.GetPosition();
    stream_.Seek(headerAt_ + 6, soFromBeginning);
    for (const TWrittenImage& w : images_) {
      uint8_t e[16] = {};
      e[0] = KVIconDirectorySize(w.width);
      e[1] = KVIconDirectorySize(w.height);
      const bool indexed = w.depth <= 8;
      e[2] = indexed ? uint8_t(std::min(1 << w.depth, 255)) : 0;
      // Planes and bit count stay 0 for indexed images, whose depth is told by the colour count in
      // byte 2 instead.
      PutU16(e + 4, indexed ? 0 : 1);
      PutU16(e + 6, indexed ? 0 : uint32_t(w.depth));
      PutU32(e + 8, uint32_t(w.bytes));
      PutU32(e + 12, uint32_t(w.start - headerAt_));
      out_.Put(e, 16);
    }
    stream_.Seek(end, soFromBeginning);
  }

private:
  void WriteInfoHeader(const TWrittenImage& w, const TIOParamsVals& params) {
    uint8_t h[40] = {};
    PutU32(h, 40);
    PutU32(h + 4, uint32_t(w.width));
    // An icon's bitmap header gives twice the image height, as the colour rows and the mask rows
    // are counted together. A 32-pixel image stores 64.
    PutU32(h + 8, uint32_t(w.height * 2));
    PutU16(h + 12, 1);
    PutU16(h + 14, uint32_t(w.depth));
    const int64_t maskPart = int64_t(w.width) * w.height / 8;
    int64_t dataSize = 0;
    if (w.depth <= 8) dataSize = int64_t(w.height) * RowBytes(w.width, w.depth) + maskPart;
    PutU32(h + 20, uint32_t(dataSize));
    PutU32(h + 24, KVPixelsPerMetreOfDpi(params.DpiX));
    PutU32(h + 28, KVPixelsPerMetreOfDpi(params.DpiY));
    out_.Put(h, 40);
  }

  // Palette entries are four bytes in blue, green, red order with a zero last byte, as bitmap
  // files expect.
  void WritePalette(std::span<const TRGB> colours) {
    std::vector<uint8_t> table;
    for (const TRGB& c : colours) table.insert(table.end(), {c.b, c.g, c.r, 0});
    out_.Put(table.data(), int64_t(table.size()));
  }

  // Copies the bitmap's packed bits unchanged, bottom row first. Only the bytes that hold pixels
  // are overwritten, so the padding stays zero: a width of 17 copies 3 bytes into a 4-byte row.
  void WriteOneBit(TKVBitmap& image) {
    WritePalette(std::vector<TRGB>{TRGB{0, 0, 0}, TRGB{255, 255, 255}});
    std::vector<uint8_t> row(size_t(RowBytes(image.GetWidth(), 1)), 0);
    const size_t own = (size_t(image.GetWidth()) + 7) / 8;
    for (int32_t y = image.GetHeight() - 1; y >= 0 && !out_.Failed(); --y) {
      std::memcpy(row.data(), image.GetScanLine(y), own);
      out_.Put(row.data(), int64_t(row.size()));
    }
  }

  // Reduces the image to a palette and writes one index per pixel. When index 0 is reserved, the
  // quantiser gets one colour fewer and its results move up by one: at 4 bits its 15 colours
  // occupy entries 1 to 15 and entry 0 stays black. The same shift must be applied to the palette
  // copy and to the pixel indexes, or the colours would be off by one.
  void WriteIndexed(TKVBitmap& image, int32_t depth, TIOParamsVals& params, TPaletteRule rule) {
    const int32_t entries = 1 << depth;
    const int32_t offset = rule == TPaletteRule::ReserveTransparent ? 1 : 0;
    params.AllocColorMap(entries);
    TKVQuantizer quantizer(&image, std::span<TRGB>(params.ColorMap), entries - offset);
    std::vector<TRGB> palette(size_t(entries), TRGB{0, 0, 0});
    std::copy(params.ColorMap.begin(), params.ColorMap.begin() + (entries - offset), palette.begin() + offset);
    WritePalette(palette);
    TKVBitmap* alpha = image.GetHasAlphaChannel() ? image.GetAlphaChannel() : nullptr;
    const int32_t width = image.GetWidth();
    std::vector<uint8_t> row(size_t(RowBytes(width, depth)), 0);
    for (int32_t y = image.GetHeight() - 1; y >= 0 && !out_.Failed(); --y) {
      const TRGB* px = reinterpret_cast<const TRGB*>(image.GetScanLine(y));
      // Without a reserved entry the alpha is ignored here, and transparency is carried by the
      // mask alone.
      const uint8_t* a = alpha && offset ? alpha->GetScanLine(y) : nullptr;
      // The 4-bit case merges nibbles into the row with OR, so the previous row's bits must be
      // cleared first.
      std::fill(row.begin(), row.end(), 0);
      for (int32_t x = 0; x < width; ++x) {
        const int32_t index = a && Transparent(a[x]) ? 0 : quantizer.GetRGBIndex(px[x]) + offset;
        if (depth == 8) row[size_t(x)] = uint8_t(index);
        else row[size_t(x) >> 1] |= uint8_t((index & 15) << ((x & 1) ? 0 : 4));
      }
      out_.Put(row.data(), int64_t(row.size()));
    }
  }

  // At 24 bits the pixels are copied as they are and the row's tail stays zero. At 32 bits each
  // pixel gets its alpha as fourth byte, or 255 when the image has no alpha channel.
  void WriteTrueColour(TKVBitmap& image, int32_t depth) {
    const int32_t width = image.GetWidth();
    TKVBitmap* alpha = image.GetHasAlphaChannel() ? image.GetAlphaChannel() : nullptr;
    std::vector<uint8_t> row(size_t(RowBytes(width, depth)), 0);
    for (int32_t y = image.GetHeight() - 1; y >= 0 && !out_.Failed(); --y) {
      const uint8_t* src = image.GetScanLine(y);
      if (depth == 24) {
        std::memcpy(row.data(), src, size_t(width) * 3);
      } else {
        const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
        for (int32_t x = 0; x < width; ++x) {
          std::memcpy(&row[size_t(x) * 4], src + size_t(x) * 3, 3);
          row[size_t(x) * 4 + 3] = a ? a[x] : 255;
        }
      }
      out_.Put(row.data(), int64_t(row.size()));
    }
  }

  // Follows the pixels at every bitmap depth, 32 bits included. A set bit marks a transparent
  // pixel, leftmost pixel in the top bit: column 10 sets 0x20 in byte 1. Without an alpha channel
  // the row remains zero, so the whole image is opaque.
  void WriteMask(TKVBitmap& image) {
    const int32_t width = image.GetWidth();
    TKVBitmap* alpha = image.GetHasAlphaChannel() ? image.GetAlphaChannel() : nullptr;
    std::vector<uint8_t> row(size_t(RowBytes(width, 1)), 0);
    for (int32_t y = image.GetHeight() - 1; y >= 0 && !out_.Failed(); --y) {
      if (alpha) {
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* a = alpha->GetScanLine(y);
        for (int32_t x = 0; x < width; ++x)
          if (Transparent(a[x])) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
      }
      out_.Put(row.data(), int64_t(row.size()));
    }
  }

  TStream& stream_;
  TProgressRec& progress_;
  TKVCheckedWriter out_;
  int32_t count_;
  int64_t headerAt_ = 0;
  std::vector<TWrittenImage> images_;
};

// Zero means the depth comes from the parameters. Other unlisted values, such as 16, become 24.
int32_t DepthOf(int32_t bitCount, const TIOParamsVals& params) {
  switch (bitCount) {
    case 0: return DepthOfParams(params);
    case 1: case 4: case 8: case 32: return bitCount;
    default: return 24;
  }
}

}  // namespace

bool KVIconPngData(TKVBitmap& bitmap, TProgressRec& progress, std::vector<uint8_t>& bytes) {
  TMemoryStream png;
  // Fresh parameters keep the caller's settings out of the PNG data.
  TIOParamsVals params(nullptr);
  std::unique_ptr<TKVBitmap> rgb;
  TKVBitmap* image = &bitmap;
  // The conversion is done on a copy, so the caller's bitmap keeps its pixel format. The mask
  // below is still taken from the original.
  if (bitmap.GetPixelFormat() != kv24RGB) {
    rgb = std::make_unique<TKVBitmap>();
    rgb->Assign(&bitmap);
    rgb->ConvertToPixelFormat(kv24RGB);
    image = rgb.get();
  }
  const std::unique_ptr<TKVMask> mask = KVMaskFromAlpha(bitmap);
  WritePNGStream(png, *image, params, progress, mask.get());
  if ((progress.Aborting && *progress.Aborting) || png.GetSize() == 0) return false;
  const auto* p = static_cast<const uint8_t*>(png.Memory());
  bytes.assign(p, p + png.GetSize());
  return true;
}

void ICOWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    const std::vector<TSize>& sizes, const std::vector<int32_t>& bitCounts) {
  // Sizes and depths are paired by position, and the surplus of the longer list is ignored.
  const int32_t count = int32_t(std::min(sizes.size(), bitCounts.size()));
  if (count == 0) return KVAbort(progress, "an icon needs at least one image size");
  TIconWriter writer(stream, progress, count);
  writer.Begin();
  params.FreeColorMap();
  // This must precede the loop, since a bit count of 0 reads these values through DepthOf.
  if (bitmap.GetPixelFormat() != kv24RGB) params.BitsPerSample = 1, params.SamplesPerPixel = 1;
  TKVBitmap resampled;
  for (int32_t i = 0; i < count; ++i) {
    // Stopping early still leads to Finish, which then fills in entries only for the images
    // recorded.
    if (!writer.Before(i)) break;
    const int32_t width = std::max(1, sizes[size_t(i)].cx), height = std::max(1, sizes[size_t(i)].cy);
    TKVBitmap* image = &bitmap;  // a size the picture has already needs no resampling
    if (width != bitmap.GetWidth() || height != bitmap.GetHeight()) {
      resampled.Allocate(width, height, bitmap.GetPixelFormat());
      // Each size is resampled from the original bitmap, not from the previous result, so losses
      // do not add up. One-bit bitmaps use no filter.
      _KVResampleKVBitmap(&bitmap, &resampled, bitmap.GetPixelFormat() == kv1g ? rfNone : rfFastLinear);
      image = &resampled;
    }
    // The list of PNG flags may be shorter than the sizes; images beyond its end are stored as
    // bitmaps.
    if (size_t(i) < params.ICO_PNG.size() && params.ICO_PNG[size_t(i)])
      writer.PngImage(*image);
    else
      writer.Image(*image, DepthOf(bitCounts[size_t(i)], params), params, TPaletteRule::ReserveTransparent);
  }
  writer.Finish();
}

void ICOWriteStream2(TStream& stream, const std::vector<TKelvoraView*>& images, TProgressRec& progress) {
  const int32_t count = int32_t(images.size());
  if (count == 0) return KVAbort(progress, "an icon needs at least one image");
  TIconWriter writer(stream, progress, count);
  writer.Begin();
  for (int32_t i = 0; i < count; ++i) {
    TKelvoraIO& io = *KVKelvoraIOOf(images[size_t(i)]);
    TKVBitmap& bitmap = *io.GetKVBitmap();
    TIOParamsVals& params = io.Params();
    // Changes the view's own parameters, and has to come before DepthOfParams reads them below.
    if (bitmap.GetPixelFormat() != kv24RGB) params.BitsPerSample = 1, params.SamplesPerPixel = 1;
    params.FreeColorMap();
    if (!writer.Before(i)) break;
    writer.Image(bitmap, DepthOfParams(params), params, TPaletteRule::AllFromQuantiser);
  }
  writer.Finish();
}

// Builds a complete one-image icon in memory and cuts it apart: the 6-byte header is dropped,
// bytes 6 to 21 are the directory entry, and the image starts at 22. The offset in the returned
// entry is thus relative to this temporary icon, and the caller has to set its own.
bool ICOEncodeImage(TKVBitmap& bitmap, int32_t depth, TIOParamsVals& params, TProgressRec& progress,
                    std::vector<uint8_t>& entry, std::vector<uint8_t>& data) {
  TMemoryStream icon;
  TIconWriter writer(icon, progress, 1);
  writer.Begin();
  if (writer.Before(0)) writer.Image(bitmap, depth, params, TPaletteRule::ReserveTransparent);
  writer.Finish();
  // A stream of 22 bytes or fewer holds no image data after header and directory, which counts as
  // failure just like an abort.
  if ((progress.Aborting && *progress.Aborting) || icon.GetSize() <= 22) return false;
  const auto* bytes = static_cast<const uint8_t*>(icon.Memory());
  entry.assign(bytes + 6, bytes + 22);
  data.assign(bytes + 22, bytes + icon.GetSize());
  return true;
}
