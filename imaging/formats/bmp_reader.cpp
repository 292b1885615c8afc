// BMP reader: headers, colour tables and uncompressed rows of every depth.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/bmp.h"
#include "imaging/core/engines/bmp_rle.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/formats/resolution.h"
#include "imaging/formats/two_colours.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/color_basics.h"
#include "imaging/core/default_resolution.h"

namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// Run-length data is bounded by what its runs can cover, plain rows by the stream itself.
constexpr int64_t kRleExpansion = 256;

struct THeader {
  int64_t width = 0;
  int64_t height = 0;
  bool topDown = false;
  int32_t bits = 0;
  uint32_t compression = 0;
  uint32_t dataSize = 0;
  // Red, green, blue and alpha; from the file only with bit fields (compression 3 or 6).
  uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, 0};
  bool bitFields = false;
  bool alphaMaskGiven = false;
};

struct TReader {
  TReader(TStream& s, TKVBitmap& b, TIOParamsVals& p, TProgressRec& g) : stream(s), bitmap(b), params(p), progress(g) {}
  TStream& stream;
  TKVBitmap& bitmap;
  TIOParamsVals& params;
  TProgressRec& progress;
  THeader h;
  TRGB colours[256] = {};  // black past the file's table
  int64_t start = 0;
  int64_t rowLen = 0;  // stored bytes per row
  double factor = 0;

  bool Aborted() const { return progress.Aborting && *progress.Aborting; }
  void Abort() {
    if (progress.Aborting) *progress.Aborting = true;
  }
  int64_t Left() { return std::max<int64_t>(0, stream.GetSize() - stream.GetPosition()); }
  bool ReadAll(void* buffer, int64_t count) { return stream.Read(buffer, count) == count; }
  // Bitmap row of stored row k.
  int32_t RowOf(int64_t k) const { return static_cast<int32_t>(h.topDown ? k : h.height - 1 - k); }
  // Progress before stored row k; false when asked to stop.
  bool BeforeRow(int64_t k) {
    if (progress.OnProgress) progress.OnProgress(progress.Sender, static_cast<int32_t>(k * factor));
    return !Aborted();
  }
};

void ReadColours(TReader& r, int32_t count, int32_t entrySize) {
  count = static_cast<int32_t>(std::min<int64_t>(count, r.Left() / entrySize));
  r.params.AllocColorMap(count);
  std::vector<uint8_t> table(size_t(count) * entrySize);
  if (count > 0 && !r.ReadAll(table.data(), int64_t(table.size()))) return;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = &table[size_t(i) * entrySize];
    r.params.ColorMap[i] = TRGB{e[0], e[1], e[2]};
    if (i < 256) r.colours[i] = r.params.ColorMap[i];
  }
}

bool ReadCoreHeader(TReader& r) {
  uint8_t b[12];
  if (!r.ReadAll(b, 12)) return false;
  r.params.BMP_Version = ioBMP_BMOS2V1;
  r.h.width = U16(b + 4);
  r.h.height = U16(b + 6);
  r.h.bits = U16(b + 10);
  r.params.SetDpiX(gDefaultDPIX);
  r.params.SetDpiY(gDefaultDPIY);
  if (r.h.bits <= 8) ReadColours(r, 1 << r.h.bits, 3);
  return true;
}

// Headers that carry the colour masks at bytes 40-51, and those with the alpha mask at 52-55.
bool MasksInHeader(uint32_t size) { return size == 52 || size == 56 || size == 108 || size == 124; }
bool AlphaMaskInHeader(uint32_t size) { return size == 56 || size == 108 || size == 124; }

// A header without an alpha mask leaves the alpha in the byte the colour masks do not use.
uint32_t ImpliedAlphaMask(const uint32_t* masks) {
  const uint32_t rest = ~(masks[0] | masks[1] | masks[2]);
  for (int shift = 0; shift < 32; shift += 8)
    if (rest == uint32_t(0xFF) << shift) return rest;
  return 0;
}

bool ReadInfoHeader(TReader& r, uint32_t size) {
  uint8_t b[64] = {};
  const int64_t taken = std::min<uint32_t>(size, 64);
  if (!r.ReadAll(b, taken)) return false;
  if (size > 64) r.stream.Seek(int64_t(size) - 64, soFromCurrent);
  r.params.BMP_Version = size == 64 ? ioBMP_BMOS2V2 : size == 40 ? ioBMP_BM3 : ioBMP_BM;
  r.h.width = I32(b + 4);
  r.h.height = I32(b + 8);
  r.h.topDown = r.h.height < 0;
  r.h.height = std::abs(r.h.height);
  r.h.bits = U16(b + 14);
  r.h.compression = U32(b + 16);
  r.h.dataSize = U32(b + 20);
  r.params.SetDpiX(KVDpiOfPixelsPerMetre(I32(b + 24), gDefaultDPIX));
  r.params.SetDpiY(KVDpiOfPixelsPerMetre(I32(b + 28), gDefaultDPIY));
  uint32_t used = U32(b + 32);
  if (used > 256) used = 0;
  if (used == 0 && r.h.bits <= 8) used = 1u << r.h.bits;
  if (r.h.compression == 3 || r.h.compression == 6) {
    // Compression 6 adds the alpha mask to the three that follow a short header.
    const int count = r.h.compression == 6 || AlphaMaskInHeader(size) ? 4 : 3;
    uint8_t m[16];
    const uint8_t* masks = b + 40;
    if (!MasksInHeader(size)) {
      if (!r.ReadAll(m, 4 * count)) return false;
      masks = m;
    }
    for (int i = 0; i < count; ++i) r.h.masks[i] = U32(masks + 4 * i);
    r.h.bitFields = true;
    r.h.alphaMaskGiven = count == 4;
  }
  // The colour table follows the masks.
  if (used != 0) ReadColours(r, static_cast<int32_t>(used), 4);
  return true;
}

void SetSamples(TIOParamsVals& params, int32_t bits) {
  switch (bits) {
    case 1: case 4: case 8: params.BitsPerSample = bits, params.SamplesPerPixel = 1; break;
    case 16: params.BitsPerSample = 5, params.SamplesPerPixel = 3; break;
    case 24: params.BitsPerSample = 8, params.SamplesPerPixel = 3; break;
    case 32: params.BitsPerSample = 8, params.SamplesPerPixel = 4; break;
    default: break;
  }
}

bool IsRle(const THeader& h) { return (h.bits == 8 && h.compression == 1) || (h.bits == 4 && h.compression == 2); }

// The depths and codings Decode reads; any other reads no pixels.
bool Decodable(const THeader& h) {
  if (h.bits == 1 || h.bits == 4 || h.bits == 8) return h.compression == 0 || IsRle(h);
  if (h.bits == 16) return h.compression == 0 || h.bitFields;
  return h.bits == 24 || h.bits == 32;
}

// The stored rows (for run-length data, the rows they expand to) against the bytes left, and
// the raster against a cap of its own; compared by division so that nothing overflows. A depth or
// coding that no row reader takes reads nothing: its blank raster has only the allowance.
bool Plausible(TReader& r, TKVPixelFormat format, bool rle) {
  if (r.h.width > INT32_MAX / 32 || r.h.height > INT32_MAX) return false;
  const int64_t ownRow = format == kv1g ? (r.h.width + 7) / 8 : format == kv8p ? r.h.width : r.h.width * 3;
  if (!Decodable(r.h)) return KVRasterFits(ownRow, r.h.height, 0);
  const int64_t checkedRow = rle ? std::max(r.rowLen, ownRow) : r.rowLen;
  return KVRasterFits(checkedRow, r.h.height, r.Left(), rle ? kRleExpansion : kPlainExpansion) &&
         ownRow <= KVRasterCeiling() / r.h.height;
}

// Plain rows: each stored row is read and handed to put(bitmap row, stored row).
template <typename Put>
void ReadRows(TReader& r, Put put) {
  std::vector<uint8_t> row(static_cast<size_t>(r.rowLen));
  for (int64_t k = 0; k < r.h.height; ++k) {
    if (!r.BeforeRow(k)) return;
    if (!r.ReadAll(row.data(), r.rowLen)) return;
    put(r.bitmap.GetScanLine(r.RowOf(k)), row.data(), r.RowOf(k));
  }
}

size_t OwnBytes(TReader& r, int64_t fileBytes) {
  return static_cast<size_t>(std::min<int64_t>(r.bitmap.GetRowLen(), fileBytes));
}

void Read1Bit(TReader& r) {
  const size_t n = OwnBytes(r, (r.h.width + 7) / 8);
  ReadRows(r, [&](uint8_t* dst, const uint8_t* src, int32_t) { std::memcpy(dst, src, n); });
  if (KVTwoColoursOf(r.params.ColorMap.data(), r.params.ColorMapCount) == TKVTwoColours::inverted)
    _Negative1BitEx(&r.bitmap);
}

void PutIndex(TReader& r, uint8_t* dst, int64_t x, uint8_t index) {
  if (r.bitmap.GetPixelFormat() == kv8p) {
    dst[x] = index;
  } else {
    std::memcpy(dst + x * 3, &r.colours[index], 3);
  }
}

void ReadIndexed(TReader& r) {
  const int32_t w = static_cast<int32_t>(r.h.width);
  if (r.h.bits == 8) {
    ReadRows(r, [&](uint8_t* dst, const uint8_t* src, int32_t) {
      for (int32_t x = 0; x < w; ++x) PutIndex(r, dst, x, src[x]);
    });
  } else if (r.h.bits == 1) {
    ReadRows(r, [&](uint8_t* dst, const uint8_t* src, int32_t) {
      for (int32_t x = 0; x < w; ++x) PutIndex(r, dst, x, (src[x >> 3] >> (7 - (x & 7))) & 1);
    });
  } else {
    ReadRows(r, [&](uint8_t* dst, const uint8_t* src, int32_t) {
      for (int32_t x = 0; x < w; ++x) PutIndex(r, dst, x, (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
    });
  }
}

// The alpha of every pixel, kept until all rows are read: it becomes the mask unless every
// value is 0 or every one is 255.
class TAlphaRows {
public:
  TAlphaRows(int32_t width, int64_t height) : width_(width), height_(height), values_(size_t(width) * size_t(height), 255) {}
  uint8_t* Row(int32_t y) { return &values_[size_t(y) * size_t(width_)]; }
  void Note(uint8_t a) { seen0_ |= a == 0, seen255_ |= a == 255, seenOther_ |= a != 0 && a != 255; }
  void HandOver(TKVMask*& alphaMask) {
    if (!seenOther_ && !(seen0_ && seen255_)) {
      delete alphaMask;
      alphaMask = nullptr;
      return;
    }
    if (!alphaMask) alphaMask = new TKVMask;
    alphaMask->AllocateBits(width_, static_cast<int32_t>(height_), 8);
    for (int32_t y = 0; y < height_; ++y) std::memcpy(alphaMask->GetScanLine(y), Row(y), size_t(width_));
    alphaMask->SyncRect();
    alphaMask->SyncFull();
  }

private:
  int32_t width_;
  int64_t height_;
  std::vector<uint8_t> values_;
  bool seen0_ = false, seen255_ = false, seenOther_ = false;
};

// Alpha of a bit-field pixel: wide fields keep their top 8 bits, narrow ones are scaled so that
// their largest value is opaque.
uint8_t AlphaOf(const TBmpMaskChannel& a, uint32_t pixel) {
  if (a.width >= 8) return a.Of(pixel);
  const uint32_t max = (uint32_t(1) << a.width) - 1;
  return static_cast<uint8_t>((((pixel & a.mask) >> a.low) * 255 + max / 2) / max);
}

// 16-bit pixels carry alpha only through an alpha mask. 32-bit ones without bit fields have it in
// the fourth byte; bit fields without an alpha mask leave it in the byte the colour masks do not use.
uint32_t AlphaMaskOf(const THeader& h) {
  if (h.bits == 16) return h.alphaMaskGiven ? h.masks[3] & 0xFFFFu : 0;
  if (h.bits != 32) return 0;
  if (h.alphaMaskGiven) return h.masks[3];
  return h.bitFields ? ImpliedAlphaMask(h.masks) : 0xFF000000u;
}

bool StandardMasks(const THeader& h) {
  return !h.bitFields || (h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF);
}

// Pixels of 2 or 4 bytes through the masks; 32-bit pixels give their alpha as the mask.
void ReadBitFields(TReader& r, int32_t bytes, TKVMask*& alphaMask, bool ignoreAlpha) {
  const int32_t bits = bytes * 8;
  const TBmpMaskChannel red(r.h.masks[0], bits), green(r.h.masks[1], bits), blue(r.h.masks[2], bits);
  const TBmpMaskChannel alpha(AlphaMaskOf(r.h), bits);
  const bool direct = bytes == 4 && StandardMasks(r.h) && (alpha.mask == 0 || alpha.mask == 0xFF000000u);
  const int32_t w = static_cast<int32_t>(r.h.width);
  const bool keepAlpha = !ignoreAlpha && alpha.mask != 0;
  std::unique_ptr<TAlphaRows> alphaRows;
  if (keepAlpha) alphaRows = std::make_unique<TAlphaRows>(w, r.h.height);
  ReadRows(r, [&](uint8_t* dst, const uint8_t* src, int32_t y) {
    uint8_t* a = keepAlpha ? alphaRows->Row(y) : nullptr;
    if (direct) {
      for (int32_t x = 0; x < w; ++x, dst += 3, src += 4) {
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
        if (a) alphaRows->Note(a[x] = src[3]);
      }
      return;
    }
    for (int32_t x = 0; x < w; ++x, dst += 3, src += bytes) {
      const uint32_t v = bytes == 2 ? U16(src) : U32(src);
      dst[0] = blue.Of(v), dst[1] = green.Of(v), dst[2] = red.Of(v);
      if (a) alphaRows->Note(a[x] = AlphaOf(alpha, v));
    }
  });
  if (keepAlpha) {
    alphaRows->HandOver(alphaMask);
  } else if (bytes == 4 && !ignoreAlpha) {
    delete alphaMask;
    alphaMask = nullptr;
  }
}

void Read24Bit(TReader& r) {
  const size_t n = OwnBytes(r, r.h.width * 3);
  ReadRows(r, [&](uint8_t* dst, const uint8_t* src, int32_t) { std::memcpy(dst, src, n); });
}

void ReadRle(TReader& r, int64_t size) {
  std::vector<uint8_t> data(static_cast<size_t>(std::min(size, r.Left())));
  data.resize(static_cast<size_t>(std::max<int64_t>(0, r.stream.Read(data.data(), int64_t(data.size())))));
  TBmpRleTarget target;
  target.width = r.h.width;
  target.rows = r.h.height;
  const bool native = r.bitmap.GetPixelFormat() == kv8p;
  target.flush = [&r, native](int64_t k, const uint8_t* indices, const uint8_t* touched) {
    uint8_t* row = r.bitmap.GetScanLine(r.RowOf(k));
    const int64_t width = r.h.width;
    const TRGB* colours = r.colours;
    for (int64_t x = 0; x < width; ++x) {
      if (!touched[x]) continue;
      if (native) {
        row[x] = indices[x];
      } else {
        const TRGB c = colours[indices[x]];
        row[x * 3] = c.b, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.r;
      }
    }
  };
  target.nextRow = [&](int64_t k) { return r.BeforeRow(k); };
  DecodeBmpRle(data.data(), int64_t(data.size()), r.h.bits == 4, target);
}

void SetPalette(TReader& r) {
  if (r.bitmap.GetPixelFormat() != kv8p) return;
  for (int32_t i = 0; i < std::min(r.params.ColorMapCount, 256); ++i) r.bitmap.SetPalette(i, r.params.ColorMap[i]);
  r.bitmap.PaletteColors = r.h.bits < 8 ? 1 << r.h.bits : 256;
}


void Decode(TReader& r, int64_t rleSize, TKVMask*& alphaMask, bool ignoreAlpha) {
  const THeader& h = r.h;
  if (h.bits == 1 && h.compression == 0 && r.bitmap.GetPixelFormat() == kv1g) return Read1Bit(r);
  if ((h.bits == 1 || h.bits == 4 || h.bits == 8) && (h.compression == 0 || IsRle(h))) {
    SetPalette(r);
    return IsRle(h) ? ReadRle(r, rleSize) : ReadIndexed(r);
  }
  if (h.bits == 16 && (h.compression == 0 || h.bitFields)) return ReadBitFields(r, 2, alphaMask, ignoreAlpha);
  if (h.bits == 24) return Read24Bit(r);
  if (h.bits == 32) return ReadBitFields(r, 4, alphaMask, ignoreAlpha);
}

TKVPixelFormat FormatOf(int32_t bits, bool native, TKVTwoColours twoColours) {
  if (bits == 1 && twoColours != TKVTwoColours::colours) return kv1g;
  if ((bits == 1 || bits == 4 || bits == 8) && native) return kv8p;
  return kv24RGB;
}

}  // namespace

void BMPReadStream(TStream& Stream, TKVBitmap& Bitmap, int64_t DataSize, TIOParamsVals& IOParams,
                   TProgressRec& Progress, bool Preview, bool NoFileHeader, TKVMask*& AlphaMask,
                   bool IgnoreAlpha) {
  TReader r(Stream, Bitmap, IOParams, Progress);
  r.start = Stream.GetPosition();
  uint8_t fileHeader[14] = {'B', 'M'};
  int64_t fileSize = Stream.GetSize(), offset = 0;
  if (!NoFileHeader) {
    if (!r.ReadAll(fileHeader, 14)) return r.Abort();
    fileSize = U32(fileHeader + 2);
    offset = U32(fileHeader + 10);
  }
  if (fileSize > 0 && DataSize <= 0) DataSize = fileSize;
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') return r.Abort();
  uint8_t sizeBytes[4];
  if (!r.ReadAll(sizeBytes, 4)) return r.Abort();
  Stream.Seek(-4, soFromCurrent);
  IOParams.FreeColorMap();
  const uint32_t headerSize = U32(sizeBytes);
  if (!(headerSize == 12 ? ReadCoreHeader(r) : ReadInfoHeader(r, headerSize))) return r.Abort();
  if (r.h.compression == 0 || r.h.compression == 3) IOParams.BMP_Compression = ioBMP_UNCOMPRESSED;
  if (r.h.compression == 1 || r.h.compression == 2) IOParams.BMP_Compression = ioBMP_RLE;
  if (offset > 0) Stream.SetPosition(r.start + offset);
  int64_t rleSize = DataSize > 0 ? DataSize - (Stream.GetPosition() - r.start) : int64_t(r.h.dataSize);
  rleSize = std::clamp<int64_t>(rleSize, 0, r.Left());
  IOParams.Width = static_cast<int32_t>(std::clamp<int64_t>(r.h.width, INT32_MIN, INT32_MAX));
  IOParams.Height = static_cast<int32_t>(std::min<int64_t>(r.h.height, INT32_MAX));
  SetSamples(IOParams, r.h.bits);
  if (r.h.width <= 0) return r.Abort();
  if (Preview) return;
  if (r.h.height == 0) return r.Abort();  // no pixels: nothing to show
  r.rowLen = (r.h.width * r.h.bits + 31) / 32 * 4;
  const TKVPixelFormat format = FormatOf(r.h.bits, IOParams.IsNativePixelFormat,
                                        KVTwoColoursOf(IOParams.ColorMap.data(), IOParams.ColorMapCount));
  if (!Plausible(r, format, IsRle(r.h))) return r.Abort();
  Bitmap.Allocate(static_cast<int32_t>(r.h.width), static_cast<int32_t>(r.h.height), format);
  r.factor = 100.0 / double(r.h.height);
  Decode(r, rleSize, AlphaMask, IgnoreAlpha);
}
