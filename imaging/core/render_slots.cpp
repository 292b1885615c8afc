// The per-format drawing slots of TKVBitmap: every one writes TRGB pixels of the destination
// rows through the row cache, a whole row at a time.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/render.h"

namespace {

uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Trunc into a byte; NaN draws black.
uint8_t TruncByte(double v) {
  // This test has to come first: std::clamp would hand a NaN on unchanged, and converting it to an
  // integer is undefined.
  if (std::isnan(v)) return 0;
  return static_cast<uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0));
}

TRGB Gray(uint8_t g) { return TRGB{g, g, g}; }

// d + floor((n - d) * w / 256) per channel.
void Mix(TRGB& d, const TRGB& n, int32_t w) {
  // The shift rounds down for negative differences too, so weight 255 is not symmetric: from 0
  // towards 255 it gives 65025 >> 8 = 254, while from 255 towards 0 it gives -255 and reaches 0.
  // Weight 256 gives n exactly.
  d.b = static_cast<uint8_t>(d.b + (((n.b - d.b) * w) >> 8));
  d.g = static_cast<uint8_t>(d.g + (((n.g - d.g) * w) >> 8));
  d.r = static_cast<uint8_t>(d.r + (((n.r - d.r) * w) >> 8));
}

// RowCache is indexed by the absolute destination row, unlike XLookup and YLookup, which count
// from x1 and y1.
TRGB* DestRow(const TKVRenderSlotArgs& a, int32_t y) { return reinterpret_cast<TRGB*>(a.RowCache[y]) + a.x1; }

// Source rows looked up once per run of destination rows that show the same one.
class TSourceRows {
public:
  explicit TSourceRows(TKVBitmap& bitmap) : bitmap_(bitmap) {}
  const uint8_t* Row(int32_t row) {
    // shown_ starts at -1, which no source row equals, so the first call fetches. The kept pointer
    // is reused until another row is asked for, so it has to stay valid that long.
    if (row != shown_) {
      data_ = bitmap_.GetScanLine(row);
      shown_ = row;
    }
    return data_;
  }

private:
  TKVBitmap& bitmap_;
  const uint8_t* data_ = nullptr;
  int32_t shown_ = -1;
};

// put(sourceRow, column, destinationPixel). reuse: a row showing the same source row as the
// row above is a copy of it, which holds only where put ignores the destination.
template <typename Put>
void DrawPlain(TKVBitmap& source, const TKVRenderSlotArgs& a, bool reuse, Put put) {
  if (!a.XLookup || !a.YLookup) return;
  // x2 and y2 are inclusive: x1 = 10 and x2 = 12 make three pixels.
  const int32_t n = a.x2 - a.x1 + 1;
  TSourceRows rows(source);
  const TRGB* previous = nullptr;
  int32_t previousRow = -1;
  for (int32_t y = a.y1; y <= a.y2; ++y) {
    const int32_t row = a.YLookup[y - a.y1];
    TRGB* d = DestRow(a, y);
    // previous stays on the last row that was really drawn, not on a copy. With YLookup 5, 5, 5, 6
    // the first row is drawn, the next two are copied from it, and the fourth is drawn again.
    if (reuse && a.ReuseRows && row == previousRow) {
      std::memmove(d, previous, size_t(n) * sizeof(TRGB));
      continue;
    }
    const uint8_t* s = rows.Row(row);
    for (int32_t i = 0; i < n; ++i) put(s, a.XLookup[i], d[i]);
    previous = d;
    previousRow = row;
  }
}

// put as above on a copy of the destination pixel, mixed in by min(Transparency, alpha).
template <typename Put>
void DrawWeighted(TKVBitmap& source, const TKVRenderSlotArgs& a, Put put) {
  if (!a.XLookup || !a.YLookup) return;
  TKVBitmap* alpha = a.useAlpha ? source.GetAlphaChannel() : nullptr;
  // A draw that asks for alpha on an image without an alpha channel leaves the destination
  // untouched instead of drawing it opaque.
  if (a.useAlpha && !alpha) return;
  std::optional<TKVAccessScope> alphaReading;
  // The scope is declared ahead of the row loop and lives until the function returns, so the alpha
  // rows are read while it is open.
  if (alpha) alphaReading.emplace(*alpha, TKVDataAccess{kvdRead});
  const int32_t n = a.x2 - a.x1 + 1, t = a.Transparency;
  TSourceRows rows(source);
  std::optional<TSourceRows> alphaRows;
  if (alpha) alphaRows.emplace(*alpha);
  for (int32_t y = a.y1; y <= a.y2; ++y) {
    const int32_t row = a.YLookup[y - a.y1];
    const uint8_t* s = rows.Row(row);
    // Alpha is addressed with the source's own row and column, one byte per pixel, so it needs at
    // least the source's dimensions.
    const uint8_t* w = alpha ? alphaRows->Row(row) : nullptr;
    TRGB* d = DestRow(a, y);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t column = a.XLookup[i];
      // The smaller of the two limits the pixel; they are not multiplied. Transparency 128 with
      // alpha 200 gives 128, with alpha 50 gives 50.
      const int32_t weight = w ? std::min<int32_t>(t, w[column]) : t;
      if (weight <= 0) continue;
      // put works on a copy because a blending put reads the destination and overwrites it, while
      // Mix still needs the old pixel as its starting point.
      TRGB mixed = d[i];
      put(s, column, mixed);
      Mix(d[i], mixed, weight);
    }
  }
}

// ---- kv24RGB and kv48RGB ----

bool Adjusted(TKVBitmap& bitmap, TKVRenderOperation operation) {
  return bitmap.ChannelOffsetActive || bitmap.Contrast != 0 || operation != kvlNormal;
}

int64_t Offset(TKVBitmap& bitmap, int channel) {
  return bitmap.ChannelOffsetActive ? bitmap.ChannelOffset[channel] : 0;
}

const TRGB& Rgb24At(const uint8_t* row, int32_t column) { return reinterpret_cast<const TRGB*>(row)[column]; }
const TRGB48& Rgb48At(const uint8_t* row, int32_t column) { return reinterpret_cast<const TRGB48*>(row)[column]; }

// Offsets and contrast of kv24RGB channels as three byte tables.
class TRgbAdjust {
public:
  explicit TRgbAdjust(TKVBitmap& bitmap) {
    const double k = KVContrastFactor(bitmap.Contrast);
    // The contrast factor in 16.16 fixed point, limited before the cast so that a huge factor
    // still converts. With factor 1.5 (98304) and no offset, 200 becomes 72 * 1.5 + 128 = 236 and
    // 100 becomes -28 * 1.5 + 128 = 86. The division truncates, which pulls fractions towards the
    // middle value 128.
    const auto k16 = static_cast<int64_t>(std::clamp(std::trunc(k * 65536), -2147483648.0, 2147483648.0));
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) table_[c][v] = ClampByte((v + Offset(bitmap, c) - 128) * k16 / 65536 + 128);
  }
  // TRGB is filled blue first while the tables are stored red first, hence the descending table
  // numbers.
  TRGB operator()(const TRGB& p) const { return TRGB{table_[2][p.b], table_[1][p.g], table_[0][p.r]}; }
  static const TRGB& Read(const uint8_t* s, int32_t c) { return Rgb24At(s, c); }

private:
  std::array<std::array<uint8_t, 256>, 3> table_;  // red, green, blue
};

// Offsets and contrast of kv48RGB words.
class TRgb48Adjust {
public:
  explicit TRgb48Adjust(TKVBitmap& bitmap)
      : k_(KVContrastFactor(bitmap.Contrast)), offset_{Offset(bitmap, 0), Offset(bitmap, 1), Offset(bitmap, 2)} {}
  TRGB operator()(const TRGB48& p) const { return TRGB{Channel(p.b, offset_[2]), Channel(p.g, offset_[1]), Channel(p.r, offset_[0])}; }
  static const TRGB48& Read(const uint8_t* s, int32_t c) { return Rgb48At(s, c); }

private:
  uint8_t Channel(uint16_t w, int64_t offset) const {
    // Contrast pivots on 32768, the middle of the word range, and the offset is added in word
    // units. With factor 1.5 and no offset, 40000 becomes 7232 * 1.5 + 32768 = 43616, which is
    // shown as 43616 >> 8 = 170.
    const double c = double(w + offset - 32768) * k_ + 32768;
    // The double is limited before the cast because an out-of-range conversion to int64 is
    // undefined. Results below 0 or above 65535 survive the shift as values outside a byte, and
    // ClampByte then brings them to 0 or 255.
    return ClampByte(static_cast<int64_t>(std::clamp(std::trunc(c), -1e15, 1e15)) >> 8);
  }
  double k_;
  int64_t offset_[3];
};

// The 1:1 copy: row segments straight from the source.
void CopySegments(TKVBitmap& source, const TKVRenderSlotArgs& a) {
  const size_t bytes = size_t(a.x2 - a.x1 + 1) * sizeof(TRGB);
  // Maps the first clipped destination column back to the source: with xDst 10, xSrc 3 and x1 14
  // the copy starts at source column 7. Rows are mapped the same way, one to one.
  const int32_t column = a.x1 - a.xDst + a.xSrc;
  for (int32_t y = a.y1; y <= a.y2; ++y)
    std::memmove(DestRow(a, y), source.GetScanLine(y - a.yDst + a.ySrc) + size_t(column) * sizeof(TRGB), bytes);
}

// Runs draw with the pixel function of a kv24RGB or kv48RGB source: the plain pixel, the
// adjusted one, or the adjusted one blended onto the destination.
template <typename Pixel, typename Adjust, typename Draw>
void WithRgbPut(TKVBitmap& source, TKVRenderOperation operation, Pixel plain, Draw draw) {
  // draw is called exactly once, with a put whose type differs per branch, so it has to be
  // generic. Its second argument says whether put ignores the destination, which is what DrawPlain
  // needs to know before it copies rows.
  if (!Adjusted(source, operation))
    return draw([plain](const uint8_t* s, int32_t c, TRGB& d) { d = plain(s, c); }, true);
  // The lambdas below hold adjust by reference, so draw must be done with them when it returns.
  // Building it once here keeps the contrast factor out of the pixel loop.
  const Adjust adjust(source);
  if (operation == kvlNormal)
    return draw([&](const uint8_t* s, int32_t c, TRGB& d) { d = adjust(Adjust::Read(s, c)); }, true);
  // Blending depends on what is already in the destination row, so two rows showing the same
  // source row can differ and reuse is false.
  draw([&](const uint8_t* s, int32_t c, TRGB& d) { KVBlend(adjust(Adjust::Read(s, c)), d, operation); }, false);
}

struct TRgb24Pixel {
  TRGB operator()(const uint8_t* s, int32_t c) const { return Rgb24At(s, c); }
};
struct TRgb48Pixel {
  TRGB operator()(const uint8_t* s, int32_t c) const {
    const TRGB48& p = Rgb48At(s, c);
    // The low byte is dropped, not rounded: 0x80FF shows as 0x80.
    return TRGB{uint8_t(p.b >> 8), uint8_t(p.g >> 8), uint8_t(p.r >> 8)};
  }
};

// ---- grey display ranges ----

bool HasRange(TKVBitmap& bitmap) { return bitmap.WhiteValue != bitmap.BlackValue; }

// NaN becomes 0, and the limits keep later differences finite for infinite range ends.
double TruncValue(double v) { return std::isnan(v) ? 0 : std::clamp(std::trunc(v), -1e15, 1e15); }

// Grey of an integer sample shown through the display range.
uint8_t RangeGray(TKVBitmap& bitmap, double v) {
  // The ends are truncated for limiting an integer sample, while the divisor is the exact width.
  // With black 100 and white 300, sample 150 gives 50 / 200 * 255 = 63.75, drawn as 63. Callers
  // test HasRange first, since equal ends would divide by zero.
  const double b = TruncValue(bitmap.BlackValue), w = TruncValue(bitmap.WhiteValue);
  return TruncByte((std::min(std::max(v, b), w) - b) / (bitmap.WhiteValue - bitmap.BlackValue) * 255);
}

std::array<uint8_t, 256> Gray8Table(TKVBitmap& bitmap) {
  std::array<uint8_t, 256> t{};
  // Without a display range the table is the identity, so TPut8g needs no second path.
  for (int v = 0; v < 256; ++v) t[v] = HasRange(bitmap) ? RangeGray(bitmap, v) : uint8_t(v);
  return t;
}

// Empty without a display range (the high byte is shown). The last table of each thread is
// kept, so that the many small paints of one view do not rebuild it.
std::shared_ptr<const std::vector<uint8_t>> Gray16Table(TKVBitmap& bitmap) {
  struct TLast {
    double black = 0, white = 0;
    std::shared_ptr<const std::vector<uint8_t>> table;
  };
  // One cache per thread needs no lock. The two range ends are a sufficient key because RangeGray
  // reads nothing else from the bitmap.
  thread_local TLast last;
  if (!HasRange(bitmap)) return std::make_shared<const std::vector<uint8_t>>();
  if (last.table && last.black == bitmap.BlackValue && last.white == bitmap.WhiteValue) return last.table;
  auto t = std::make_shared<std::vector<uint8_t>>(65536);
  for (int v = 0; v < 65536; ++v) (*t)[size_t(v)] = RangeGray(bitmap, v);
  // Replacing the cached table does not disturb a draw that still uses the former one: TPut16g
  // holds its own shared reference.
  last = TLast{bitmap.BlackValue, bitmap.WhiteValue, t};
  return t;
}

uint8_t FloatGray(TKVBitmap& bitmap, float sample) {
  // Without a range, samples are taken as 0 to 1: 0.5 gives 127.5 and draws 127.
  if (!HasRange(bitmap)) return TruncByte(double(sample) * 255);
  // Not std::clamp: an inverted range (black above white) would make its bounds cross.
  const double v = std::min(std::max<double>(sample, bitmap.BlackValue), bitmap.WhiteValue);
  // A NaN sample passes through std::max and std::min as they are called here, because comparisons
  // with it are false, and TruncByte then draws it black.
  return TruncByte((v - bitmap.BlackValue) / (bitmap.WhiteValue - bitmap.BlackValue) * 255);
}

// ---- the pixel functions of the other formats ----

void Put1g(const uint8_t* s, int32_t c, TRGB& d) { d = Gray((s[c >> 3] >> (7 - (c & 7))) & 1 ? 255 : 0); }

void PutCMYK(const uint8_t* s, int32_t c, TRGB& d) { d = KVCMYK2RGB(reinterpret_cast<const TCMYK*>(s)[c]); }

void PutLab(const uint8_t* s, int32_t c, TRGB& d) { d = KVCIELAB2RGB(reinterpret_cast<const TCIELab*>(s)[c]); }

struct TPut8g {
  std::array<uint8_t, 256> table;
  void operator()(const uint8_t* s, int32_t c, TRGB& d) const { d = Gray(table[s[c]]); }
};

struct TPut16g {
  std::shared_ptr<const std::vector<uint8_t>> table;
  void operator()(const uint8_t* s, int32_t c, TRGB& d) const {
    uint16_t v;
    // Copying the bytes makes no demand on the alignment of the row and breaks no aliasing rule.
    std::memcpy(&v, s + size_t(c) * 2, 2);
    // An empty table is the sign from Gray16Table that no display range is set.
    d = Gray(table->empty() ? uint8_t(v >> 8) : (*table)[v]);
  }
};

// Float samples cannot index a table, so the range is applied to each pixel and read from the
// bitmap as it goes.
struct TPut32f {
  TKVBitmap* bitmap;
  void operator()(const uint8_t* s, int32_t c, TRGB& d) const {
    float v;
    std::memcpy(&v, s + size_t(c) * 4, 4);
    d = Gray(FloatGray(*bitmap, v));
  }
};

struct TPut8p {
  std::array<TRGB, 256> palette;
  void operator()(const uint8_t* s, int32_t c, TRGB& d) const { d = palette[s[c]]; }
};

TPut8p PaletteOf(TKVBitmap& bitmap) {
  TPut8p put{};
  // All 256 entries are fetched whatever the palette length, so an index byte cannot leave the
  // array. The copy also spares a GetPalette call per pixel.
  for (int i = 0; i < 256; ++i) put.palette[size_t(i)] = bitmap.GetPalette(i);
  return put;
}

}  // namespace

void TKVBitmap::Render_kv24RGB(const TKVRenderSlotArgs& a) {
  // A missing XLookup selects the unscaled copy. Offsets, contrast and operation are not consulted
  // on that path, so a draw that needs them has to come with lookups.
  if (!a.XLookup) return CopySegments(*this, a);
  WithRgbPut<TRgb24Pixel, TRgbAdjust>(*this, a.operation, TRgb24Pixel{},
                                        [&](auto put, bool reuse) { DrawPlain(*this, a, reuse, put); });
}

// There is no unscaled shortcut here: without both lookups DrawWeighted draws nothing. The reuse
// flag is dropped because the weighted result depends on the destination.
void TKVBitmap::Render_kv24RGB_alpha(const TKVRenderSlotArgs& a) {
  WithRgbPut<TRgb24Pixel, TRgbAdjust>(*this, a.operation, TRgb24Pixel{},
                                        [&](auto put, bool) { DrawWeighted(*this, a, put); });
}

void TKVBitmap::Render_kv48RGB(const TKVRenderSlotArgs& a) {
  // Row reuse stays off whatever WithRgbPut reports, so repeated source rows are converted again.
  WithRgbPut<TRgb48Pixel, TRgb48Adjust>(*this, a.operation, TRgb48Pixel{},
                                            [&](auto put, bool) { DrawPlain(*this, a, false, put); });
}

void TKVBitmap::Render_kv48RGB_alpha(const TKVRenderSlotArgs& a) {
  WithRgbPut<TRgb48Pixel, TRgb48Adjust>(*this, a.operation, TRgb48Pixel{},
                                            [&](auto put, bool) { DrawWeighted(*this, a, put); });
}

// A one-bit pixel depends on the source bit alone, so repeated rows may be copied.
void TKVBitmap::Render_kv1g(const TKVRenderSlotArgs& a) { DrawPlain(*this, a, true, Put1g); }
void TKVBitmap::Render_kv1g_alpha(const TKVRenderSlotArgs& a) { DrawWeighted(*this, a, Put1g); }

// The table is built once per call, so a changed BlackValue or WhiteValue shows from the next draw
// on.
void TKVBitmap::Render_kv8g(const TKVRenderSlotArgs& a) { DrawPlain(*this, a, false, TPut8g{Gray8Table(*this)}); }
void TKVBitmap::Render_kv8g_alpha(const TKVRenderSlotArgs& a) { DrawWeighted(*this, a, TPut8g{Gray8Table(*this)}); }

void TKVBitmap::Render_kv16g(const TKVRenderSlotArgs& a) { DrawPlain(*this, a, false, TPut16g{Gray16Table(*this)}); }
void TKVBitmap::Render_kv16g_alpha(const TKVRenderSlotArgs& a) { DrawWeighted(*this, a, TPut16g{Gray16Table(*this)}); }

void TKVBitmap::Render_kv32f(const TKVRenderSlotArgs& a) { DrawPlain(*this, a, false, TPut32f{this}); }
void TKVBitmap::Render_kv32f_alpha(const TKVRenderSlotArgs& a) { DrawWeighted(*this, a, TPut32f{this}); }

void TKVBitmap::Render_kv8p(const TKVRenderSlotArgs& a) {
  // An image without a palette has no colours to show, and the destination keeps its pixels.
  if (GetPaletteLen() > 0) DrawPlain(*this, a, false, PaletteOf(*this));
}
void TKVBitmap::Render_kv8p_alpha(const TKVRenderSlotArgs& a) {
  if (GetPaletteLen() > 0) DrawWeighted(*this, a, PaletteOf(*this));
}

void TKVBitmap::Render_kvCMYK(const TKVRenderSlotArgs& a) { DrawPlain(*this, a, false, PutCMYK); }
void TKVBitmap::Render_kvCMYK_alpha(const TKVRenderSlotArgs& a) { DrawWeighted(*this, a, PutCMYK); }

void TKVBitmap::Render_kvCIELab(const TKVRenderSlotArgs& a) { DrawPlain(*this, a, false, PutLab); }
void TKVBitmap::Render_kvCIELab_alpha(const TKVRenderSlotArgs& a) { DrawWeighted(*this, a, PutLab); }
