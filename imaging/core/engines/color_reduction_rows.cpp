// 1-bit to 24-bit expansion and the row repacker.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/color_reduction.h"
#include "imaging/core/engines/quantizer.h"
#include "imaging/core/engines/row_progress.h"
#include "platform/bitmap.h"

namespace {

// Evaluated at compile time. All three bytes of a pixel are equal, so the order of the channels
// does not matter.
constexpr std::array<std::array<uint8_t, 24>, 256> MakeC1To24() {
  std::array<std::array<uint8_t, 24>, 256> table{};
  for (int v = 0; v < 256; ++v)
    for (int j = 0; j < 8; ++j) {
      // For v = 0xA0, pixels 0 and 2 are white and the other six black.
      const uint8_t level = (v >> (7 - j)) & 1 ? 255 : 0;
      for (int c = 0; c < 3; ++c) table[size_t(v)][size_t(j * 3 + c)] = level;
    }
  return table;
}

// Gives 0 or 1, so the result can serve directly as an index or palette position.
int32_t BitOf(const uint8_t* row, int64_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }
// The even pixel sits in the high half: 0xA5 holds 10, then 5.
int32_t NibbleOf(const uint8_t* row, int64_t i) { return (i & 1) ? row[i >> 1] & 0x0F : row[i >> 1] >> 4; }
// Merges into what is there, so the target half must be 0 beforehand.
void OrNibble(uint8_t* row, int64_t i, int32_t v) {
  row[i >> 1] |= static_cast<uint8_t>((i & 1) ? (v & 0x0F) : (v & 0x0F) << 4);
}

// Bytes that the pixels need, without any row alignment: 9 pixels take 2 bytes at 1 bit, 5 pixels
// take 3 bytes at 4 bits.
int64_t DestLength(int32_t destBits, int64_t width) {
  switch (destBits) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    case 24: return width * 3;
    default: return 0;
  }
}

}  // namespace

// constinit guarantees that the table is filled before any dynamic initialisation, so static
// objects elsewhere can use it.
constinit const std::array<std::array<uint8_t, 24>, 256> C1TO24 = MakeC1To24();

void _ConvRow1To24(const uint8_t* source, uint8_t* dest, int32_t width) {
  if (width <= 0) return;
  const int32_t whole = width / 8, rest = width % 8;
  for (int32_t i = 0; i < whole; ++i) std::memcpy(dest + int64_t(i) * 24, C1TO24[source[i]].data(), 24);
  // The last partial byte copies only its used pixels: width 19 writes 2 x 24 + 3 x 3 = 57 bytes,
  // and nothing beyond the row.
  if (rest) std::memcpy(dest + int64_t(whole) * 24, C1TO24[source[whole]].data(), size_t(rest) * 3);
}

void _Conv1to24(TBitmap& sourceBitmap, TBitmap& dest, TProgressRec& progress) {
  if (sourceBitmap.GetPixelFormat() != pf1bit) return;
  TBitmap* source = &sourceBitmap;
  TBitmap copy;
  // dest is resized and reformatted below, which would destroy the source if both are one bitmap,
  // so the pixels are read from a copy.
  if (source == &dest) {
    copy.Assign(sourceBitmap);
    source = &copy;
  }
  const int32_t width = source->GetWidth(), height = source->GetHeight();
  // The format changes while dest is a single pixel, and the full size is set only afterwards.
  dest.SetSize(1, 1);
  dest.SetPixelFormat(pf24bit);
  dest.SetSize(width, height);
  KVBeginRows(progress, height);
  for (int32_t y = 0; y < height && !source->Empty(); ++y) {
    // An abort leaves dest in its new format and size with only the rows so far expanded.
    if (KVAborted(progress)) return;
    _ConvRow1To24(source->ScanLine(y), dest.ScanLine(y), width);
    KVReportRow(progress, y);
  }
}

void _Conv1to24Ex(TKVBitmap* source, TKVBitmap* dest, TProgressRec& progress) {
  if (!source || !dest || source->GetPixelFormat() != kv1g) return;
  TKVBitmap copy;
  // Allocate replaces the pixels of dest, so a bitmap converted onto itself is read from a copy.
  if (source == dest) {
    copy.Assign(source);
    source = &copy;
  }
  const int32_t width = source->GetWidth(), height = source->GetHeight();
  dest->Allocate(width, height, kv24RGB);
  KVBeginRows(progress, height);
  std::vector<uint8_t> row(size_t(source->GetRowLen()));
  for (int32_t y = 0; y < height; ++y) {
    if (KVAborted(progress)) return;
    std::memcpy(row.data(), source->GetScanLine(y), row.size());
    _ConvRow1To24(row.data(), dest->GetScanLine(y), width);
    KVReportRow(progress, y);
  }
}

// The pair of depths forms one switch key, source x 100 + dest, so 1 to 24 is 124 and 24 to 4 is
// 2404. A negative width counts as 0. The returned length depends on destBits and width alone, so
// it does not show whether anything was written.
int64_t _ConvertXBitsToYBits(const uint8_t* source, uint8_t* dest, int32_t sourceBits, int32_t destBits,
                             int32_t width, std::span<const TRGB> palette, const TKVQuantizer* quantizer) {
  const int64_t w = std::max(width, 0);
  const int64_t length = DestLength(destBits, w);
  // A full table of 256 entries, black where the palette ends, lets any 8-bit index be looked up
  // without a range check.
  TRGB colours[256] = {};
  std::copy_n(palette.begin(), std::min<size_t>(palette.size(), 256), colours);
  auto* out = reinterpret_cast<TRGB*>(dest);
  const auto* in = reinterpret_cast<const TRGB*>(source);

  switch (sourceBits * 100 + destBits) {
    case 101: case 404: case 808: case 2424:
      // Takes whole bytes, so unused bits at the end of the last byte come along; the two rows
      // must not overlap.
      std::memcpy(dest, source, size_t(length));
      break;
    case 104:
      // The caller has to clear dest first, as OrNibble keeps bits that are already set; the same
      // holds for 24 to 4.
      for (int64_t i = 0; i < w; ++i) OrNibble(dest, i, BitOf(source, i));
      break;
    case 108:
      for (int64_t i = 0; i < w; ++i) dest[i] = uint8_t(BitOf(source, i));
      break;
    case 124:
      for (int64_t i = 0; i < w; ++i) out[i] = colours[BitOf(source, i)];
      break;
    case 408:
      for (int64_t i = 0; i < w; ++i) dest[i] = uint8_t(NibbleOf(source, i));
      break;
    case 424:
      for (int64_t i = 0; i < w; ++i) out[i] = colours[NibbleOf(source, i)];
      break;
    case 801:
      // Cleared here because the loop only sets bits.
      std::memset(dest, 0, size_t(length));
      for (int64_t i = 0; i < w; ++i)
        if (source[i]) dest[i >> 3] |= uint8_t(0x80 >> (i & 7));
      break;
    case 824:
      for (int64_t i = 0; i < w; ++i) out[i] = colours[source[i]];
      break;
    case 2404:
      // Without a quantizer dest stays as it was. An index above 15 would keep only its low four
      // bits.
      if (quantizer)
        for (int64_t i = 0; i < w; ++i) OrNibble(dest, i, quantizer->GetRGBIndex(in[i]));
      break;
    case 2408:
      if (quantizer)
        for (int64_t i = 0; i < w; ++i) dest[i] = uint8_t(quantizer->GetRGBIndex(in[i]));
      break;
    case 3224:
      // Keeps the first three bytes of each pixel and drops the fourth.
      for (int64_t i = 0; i < w; ++i) std::memcpy(dest + i * 3, source + i * 4, 3);
      break;
    default:
      break;
  }
  return length;
}
