// Conversion of every pixel-format pair, checked pixel by pixel against rules written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/numeric_helpers.h"
#include "platform/exceptions.h"

namespace {

constexpr TKVPixelFormat kFormats[] = {kv1g, kv8p, kv8g, kv16g, kv24RGB, kv32f, kvCMYK, kv48RGB, kvCIELab};
// Both sides exceed 8, so the 8 x 8 dither matrix wraps across and down. Neither is a multiple of
// 8 either: a kv1g row of 19 pixels ends three bits into its third byte.
constexpr int32_t kW = 19, kH = 11;

const char* Name(TKVPixelFormat f) {
  static const char* names[] = {"kvnull", "kv1g", "kv8p", "kv8g", "kv16g", "kv24RGB", "kv32f", "kvCMYK", "kv48RGB", "kvCIELab"};
  return names[f];
}

// One pixel as its format stores it (kv1g: byte 0 holds the bit).
struct Pixel {
  // Six bytes hold the largest pixel, a TRGB48. Equality compares all six, so bytes a format does
  // not use must be zero on both sides; this initialiser and P see to that.
  uint8_t bytes[6] = {};
  bool operator==(const Pixel&) const = default;
};

template <typename T>
Pixel P(const T& v) {
  Pixel p;
  std::memcpy(p.bytes, &v, sizeof v);
  return p;
}
template <typename T>
T As(const Pixel& p) {
  T v;
  std::memcpy(&v, p.bytes, sizeof v);
  return v;
}

std::string Show(TKVPixelFormat f, const Pixel& p) {
  if (f == kv32f) return std::to_string(As<float>(p));
  std::string s;
  for (int i = 0; i < (f == kv1g ? 1 : kvPixelFormatBits[f] / 8); ++i) s += std::to_string(p.bytes[i]) + " ";
  return s;
}

Pixel Read(TKVBitmap& b, int32_t x, int32_t y) {
  switch (b.GetPixelFormat()) {
    case kv1g: return P(uint8_t(b.GetPixels_kv1g(x, y)));
    case kv8p:
    case kv8g: return P(b.GetPixels_kv8(x, y));
    case kv16g: return P(b.GetPixels_kv16g(x, y));
    case kv24RGB: return P(b.GetPixels_kv24RGB(x, y));
    case kv32f: return P(b.GetPixels_kv32f(x, y));
    case kvCMYK: return P(b.GetPixels_kvCMYK(x, y));
    case kv48RGB: return P(b.GetPixels_kv48RGB(x, y));
    case kvCIELab: return P(b.GetPixels_kvCIELab(x, y));
    default: return Pixel{};
  }
}

void Write(TKVBitmap& b, int32_t x, int32_t y, const Pixel& p) {
  switch (b.GetPixelFormat()) {
    case kv1g: b.SetPixels_kv1g(x, y, p.bytes[0] != 0); break;
    case kv8p:
    case kv8g: b.SetPixels_kv8(x, y, p.bytes[0]); break;
    case kv16g: b.SetPixels_kv16g(x, y, As<uint16_t>(p)); break;
    case kv24RGB: b.SetPixels_kv24RGB(x, y, As<TRGB>(p)); break;
    case kv32f: b.SetPixels_kv32f(x, y, As<float>(p)); break;
    case kvCMYK: b.SetPixels_kvCMYK(x, y, As<TCMYK>(p)); break;
    case kv48RGB: b.SetPixels_kv48RGB(x, y, As<TRGB48>(p)); break;
    case kvCIELab: b.SetPixels_kvCIELab(x, y, As<TCIELab>(p)); break;
    default: break;
  }
}

// ---- the rules, one pixel at a time ----

TRGB Grey3(uint8_t v) { return TRGB{v, v, v}; }
// Clamps first, then truncates without rounding: 0.5 becomes 127, not 128. FloatWord starts again
// from the float and gives 32767 for it, where widening the byte by 257 would give 32639.
uint8_t FloatByte(float v) { return v <= 0 ? 0 : v >= 1 ? 255 : uint8_t(std::trunc(v * 255)); }
uint16_t FloatWord(float v) { return v <= 0 ? 0 : v >= 1 ? 65535 : uint16_t(std::trunc(v * 65535)); }
int Grey(const TRGB& c) { return (c.r * 21 + c.g * 71 + c.b * 8) / 100; }
int Grey(const TRGB48& c) { return ((c.r / 256) * 21 + (c.g / 256) * 71 + (c.b / 256) * 8) / 100; }

// Gives the colour a stored pixel stands for in kv24RGB. It is both the expected result of a
// conversion to that format and the intermediate step for pairs that Direct rejects. The palette
// is read for kv8p alone.
TRGB To24(TKVPixelFormat f, const Pixel& p, const TRGB* pal) {
  switch (f) {
    case kv1g: return Grey3(p.bytes[0] ? 255 : 0);
    case kv8p: return pal[p.bytes[0]];
    case kv8g: return Grey3(p.bytes[0]);
    case kv16g: return Grey3(uint8_t(As<uint16_t>(p) >> 8));
    case kv24RGB: return As<TRGB>(p);
    case kv32f: return Grey3(FloatByte(As<float>(p)));
    case kvCMYK: {
      const TCMYK c = As<TCMYK>(p);
      // The stored components act as brightness, with 255 meaning no ink, and k scales each one: y
      // 200 with k 128 gives 25600 / 255 = 100. Blue comes first in TRGB, hence the order y, m, c.
      return TRGB{uint8_t(c.y * c.k / 255), uint8_t(c.m * c.k / 255), uint8_t(c.c * c.k / 255)};
    }
    case kv48RGB: {
      const TRGB48 c = As<TRGB48>(p);
      return TRGB{uint8_t(c.b >> 8), uint8_t(c.g >> 8), uint8_t(c.r >> 8)};
    }
    case kvCIELab: return KVCIELAB2RGB(As<TCIELab>(p));
    default: return TRGB{};
  }
}

// Tells whether a pair is converted in one step; the others pass through kv24RGB. Returning true
// for a kv24RGB source first is what ends the recursion in Expected after one detour.
bool Direct(TKVPixelFormat from, TKVPixelFormat to) {
  if (from == kv24RGB) return true;
  switch (to) {
    case kv1g: return from != kvCMYK && from != kvCIELab;  // ordered dithering
    case kv8p: return from == kv1g || from == kv8g || from == kv16g || from == kv32f;
    case kvCMYK:
    case kvCIELab: return false;
    default: return from != kvCMYK && from != kvCIELab;
  }
}

// Computes the pixel a conversion must produce. The position matters to the dither matrix alone,
// and pal has to be the palette the source had before converting.
Pixel Expected(TKVPixelFormat from, const Pixel& p, const TRGB* pal, TKVPixelFormat to, int x, int y) {
  if (!Direct(from, to)) return Expected(kv24RGB, P(To24(from, p, pal)), pal, to, x, y);
  const bool bit = p.bytes[0] != 0;
  // Only these two sources reach the RGB formulas below; kvCMYK and kvCIELab have already come
  // back in as kv24RGB. The next lines read the same bytes in each possible layout, and a case may
  // use just the one that matches from.
  const TRGB c = (from == kv8p || from == kv24RGB) ? To24(from, p, pal) : TRGB{};
  const TRGB48 c48 = As<TRGB48>(p);
  const uint8_t v8 = p.bytes[0];
  const uint16_t v16 = As<uint16_t>(p);
  const float vf = As<float>(p);
  switch (to) {
    case kv1g: {
      int q = 0;
      switch (from) {
        case kv8p:
        case kv24RGB: q = Grey(c) >> 2; break;
        case kv8g: q = v8 >> 2; break;
        case kv16g: q = v16 >> 10; break;
        case kv48RGB: q = Grey(c48) >> 2; break;
        case kv32f: q = FloatByte(vf) >> 2; break;
        default: break;
      }
      // q is a grey of 0..63, compared with the entry at column first, row second. Grey 130 gives
      // q 32: pixel 0,0 is set (32 > 0), 0,1 is clear because 32 is not greater than 32, and 1,0
      // is clear against 48.
      static const int m[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
      return P(uint8_t(q > m[x % 8][y % 8]));
    }
    // A bit becomes index 0 or 1, not 0 or 255, as the test expects black and white in those two
    // palette entries; grey samples become their own index into a grey ramp. kv32f is the one
    // covered source left for the default.
    case kv8p:
      switch (from) {
        case kv1g: return P(uint8_t(bit));
        case kv8g: return P(v8);
        case kv16g: return P(uint8_t(v16 >> 8));
        default: return P(FloatByte(vf));
      }
    case kv8g:
      switch (from) {
        case kv1g: return P(uint8_t(bit ? 255 : 0));
        case kv16g: return P(uint8_t(v16 >> 8));
        case kv32f: return P(FloatByte(vf));
        case kv48RGB: return P(uint8_t(Grey(c48)));
        default: return P(uint8_t(Grey(c)));
      }
    case kv16g:
      switch (from) {
        case kv1g: return P(uint16_t(bit ? 65535 : 0));
        case kv8g: return P(uint16_t(v8 * 257));
        case kv32f: return P(FloatWord(vf));
        case kv48RGB: return P(uint16_t((c48.r * 212 + c48.g * 713 + c48.b * 75) / 1000));
        // The weights sum to 257000, which does the widening by 257 and the weighting in one
        // division: white gives 255 * 257000 / 1000 = 65535. The largest sum, 65535000, fits an
        // int.
        default: return P(uint16_t((c.r * 54484 + c.g * 183241 + c.b * 19275) / 1000));
      }
    case kv24RGB: return P(To24(from, p, pal));
    case kv32f:
      switch (from) {
        case kv1g: return P(bit ? 1.0f : 0.0f);
        case kv8g: return P(float(v8 / 255.0));
        case kv16g: return P(float(v16 / 65535.0));
        case kv48RGB:
          return P(float((c48.r * 0.2126 / 256 + c48.g * 0.7152 / 256 + c48.b * 0.0722 / 256) / 255));
        default: return P(float((c.r * 0.2126 + c.g * 0.7152 + c.b * 0.0722) / 255));
      }
    // The expected value comes from the library's own function, so this pair checks routing and
    // storage, not the colour formula itself. The kvCIELab cases work the same way.
    case kvCMYK: return P(KVRGB2CMYK(c));
    case kv48RGB:
      switch (from) {
        case kv1g: {
          const uint16_t w = bit ? 65535 : 0;
          return P(TRGB48{w, w, w});
        }
        case kv8g: return P(TRGB48{uint16_t(v8 * 257), uint16_t(v8 * 257), uint16_t(v8 * 257)});
        case kv16g: return P(TRGB48{v16, v16, v16});
        case kv32f: return P(TRGB48{FloatWord(vf), FloatWord(vf), FloatWord(vf)});
        default: return P(TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)});
      }
    case kvCIELab: return P(KVRGB2CIELAB(c));
    default: return Pixel{};
  }
}

// Pairs whose engines come with the quantiser and the threshold conversion.
bool Covered(TKVPixelFormat from, TKVPixelFormat to) {
  if (from == to) return false;
  // Into kv8p this leaves kv1g, kv8g, kv16g and kv32f. Expected has no rule for kv24RGB there and
  // would read its bytes as a float.
  return !(to == kv8p && (from == kv24RGB || !Direct(from, kv8p)));
}

Pixel RandomPixel(TKVPixelFormat f, std::mt19937& rng) {
  Pixel p;
  for (auto& b : p.bytes) b = uint8_t(rng());
  // Write treats a nonzero byte as a set bit; without the mask nearly every bit would be 1.
  if (f == kv1g) p.bytes[0] &= 1;
  if (f == kv32f) {
    // Mostly 0..1, some samples outside to check the clamping.
    const float v = float(int(rng() % 1300) - 150) / 1000.0f;
    std::memcpy(p.bytes, &v, 4);
  }
  return p;
}

struct Source {
  std::unique_ptr<TKVBitmap> bitmap;
  std::vector<Pixel> pixels;
  // Filled for every format but given to the bitmap for kv8p alone. The test keeps reading it
  // after the conversion may have replaced the bitmap's own palette.
  TRGB palette[256];
};

Source MakeSource(TKVPixelFormat f, int64_t minFileSize, uint32_t seed) {
  Source s;
  std::mt19937 rng(seed);
  s.bitmap = std::make_unique<TKVBitmap>();
  // Has to be set before Allocate, which picks the location by it: 1 << 40 keeps the raster in
  // memory, 0 puts it in a file.
  s.bitmap->MinFileSize = minFileSize;
  s.bitmap->Allocate(kW, kH, f);
  for (auto& e : s.palette) e = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  if (f == kv8p)
    for (int i = 0; i < 256; ++i) s.bitmap->SetPalette(i, s.palette[i]);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      s.pixels.push_back(RandomPixel(f, rng));
      Write(*s.bitmap, x, y, s.pixels.back());
    }
  TKVBitmap* alpha = s.bitmap->GetAlphaChannel();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) alpha->SetPixels_kv8(x, y, uint8_t(x * 7 + y * 13));
  return s;
}

}  // namespace

// Every pair of the nine formats, in memory and in a temporary file, against the rules above.
TEST(PixelConversion, EveryPairFollowsItsRuleInBothLocations) {
  for (TKVPixelFormat from : kFormats)
    for (TKVPixelFormat to : kFormats) {
      if (!Covered(from, to)) continue;
      std::vector<Pixel> results[2];
      for (int loc = 0; loc < 2; ++loc) {
        Source s = MakeSource(from, loc == 0 ? int64_t(1) << 40 : 0, from * 16 + to);
        TKVBitmap& b = *s.bitmap;
        ASSERT_EQ(b.GetLocation(), loc == 0 ? kvMemory : kvFile);
        b.DitherMethod = kvOrdered;
        b.ConvertToPixelFormat(to);
        ASSERT_EQ(b.GetPixelFormat(), to) << Name(from) << " -> " << Name(to);
        ASSERT_EQ(b.GetWidth(), kW);
        EXPECT_FALSE(b.Full);
        int bad = 0;
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) {
            const Pixel& in = s.pixels[y * kW + x];
            const Pixel got = Read(b, x, y), want = Expected(from, in, s.palette, to, x, y);
            results[loc].push_back(got);
            // bad grows only on a mismatch, so a broken pair reports its first three pixels rather
            // than all 209.
            if (!(got == want) && ++bad <= 3)
              ADD_FAILURE() << Name(from) << " -> " << Name(to) << " at " << x << "," << y << ": "
                            << Show(from, in) << "gave " << Show(to, got) << "want " << Show(to, want);
          }
        ASSERT_TRUE(b.GetHasAlphaChannel()) << Name(from) << " -> " << Name(to);
        TKVBitmap* alpha = b.GetAlphaChannel();
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) ASSERT_EQ(alpha->GetPixels_kv8(x, y), uint8_t(x * 7 + y * 13));
        if (to == kv8p && from == kv1g) {
          EXPECT_EQ(b.GetPalette(0), (TRGB{0, 0, 0}));
          EXPECT_EQ(b.GetPalette(1), (TRGB{255, 255, 255}));
        } else if (to == kv8p) {
          for (int i = 0; i < 256; ++i) ASSERT_EQ(b.GetPalette(i), Grey3(uint8_t(i)));
        }
      }
      EXPECT_EQ(results[0], results[1]) << Name(from) << " -> " << Name(to);
    }
}

// Large memory rasters are converted in row bands on several threads; a file-backed copy is
// converted row by row. Both must agree.
TEST(PixelConversion, LargeMemoryRastersMatchRowByRowConversion) {
  constexpr int32_t w = 1100, h = 1000;
  for (auto [from, to] : {std::pair{kv48RGB, kv24RGB}, std::pair{kv24RGB, kv8g}, std::pair{kv16g, kv1g}}) {
    TKVBitmap memory, file;
    memory.MinFileSize = int64_t(1) << 40;
    file.MinFileSize = 0;
    memory.Allocate(w, h, from);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = memory.GetScanLine(y);
      for (int32_t i = 0; i < memory.GetRowLen(); ++i) row[i] = uint8_t(rng());
    }
    file.Assign(&memory);
    ASSERT_EQ(file.GetLocation(), kvFile);
    memory.DitherMethod = file.DitherMethod = kvOrdered;
    memory.SetPixelFormat(to);
    file.SetPixelFormat(to);
    ASSERT_EQ(memory.GetLocation(), kvMemory);
    // Compares the bytes that hold pixels, not the row padding. For kv1g, 1100 pixels take 138
    // bytes, and the four spare bits in the last one must match too.
    const int32_t bytes = (w * kvPixelFormatBits[to] + 7) / 8;
    for (int32_t y = 0; y < h; ++y)
      ASSERT_EQ(std::memcmp(memory.GetScanLine(y), file.GetScanLine(y), bytes), 0) << Name(to) << " row " << y;
  }
}

TEST(PixelConversion, OneBitIntoAPaletteImageSetsOnlyEntriesZeroAndOne) {
  TKVBitmap source(9, 2, kv1g);
  source.SetPixels_kv1g(3, 1, true);
  TKVBitmap target(9, 2, kv8p);
  // Entries 0 and 1 start as 0,1,255 and 7,2,254, neither black nor white, so the checks below
  // show that the conversion wrote them.
  for (int i = 0; i < 256; ++i) target.SetPalette(i, TRGB{uint8_t(i * 7), uint8_t(i + 1), uint8_t(255 - i)});
  target.CopyAndConvertFormat(source);
  EXPECT_EQ(target.GetPalette(0), (TRGB{0, 0, 0}));
  EXPECT_EQ(target.GetPalette(1), (TRGB{255, 255, 255}));
  for (int i = 2; i < 256; ++i)
    EXPECT_EQ(target.GetPalette(i), (TRGB{uint8_t(i * 7), uint8_t(i + 1), uint8_t(255 - i)})) << i;
  EXPECT_EQ(target.GetScanLine(1)[3], 1);
  EXPECT_EQ(target.GetScanLine(1)[4], 0);
}

TEST(PixelConversion, EmptyImagesChangeFormatWithoutPixels) {
  for (TKVPixelFormat from : {kv24RGB, kv8g, kv1g, kv48RGB}) {
    TKVBitmap bitmap(0, 0, from);
    bitmap.ConvertToPixelFormat(kv8p);
    EXPECT_EQ(bitmap.GetPixelFormat(), kv8p) << int(from);
    EXPECT_EQ(bitmap.GetWidth(), 0);
  }
}

namespace {

// Rows of one format cannot be written, as when a conversion's second step fails.
class TFailsAsFormat : public TKVBitmap {
public:
  TFailsAsFormat(int32_t w, int32_t h, TKVPixelFormat format, TKVPixelFormat failing)
      : TKVBitmap(w, h, format), failing_(failing) {}
  // Throws according to the current format, so rows stay readable in the old format and fail once
  // the bitmap has switched.
  uint8_t* GetScanLine(int32_t row) override {
    if (GetPixelFormat() == failing_) throw EWriteError("rows of this format fail");
    return TKVBitmap::GetScanLine(row);
  }

private:
  TKVPixelFormat failing_;
};

}  // namespace

TEST(PixelConversion, FailedSecondStepKeepsTheOldFormatAndPixels) {
  for (TKVPixelFormat from : {kvCMYK, kvCIELab}) {
    // Both sources reach kv8g by way of kv24RGB, so the first step can succeed and the failure
    // falls into the second.
    TFailsAsFormat bitmap(5, 3, from, kv8g);
    const int32_t bytes = 5 * kvPixelFormatBits[from] / 8;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t i = 0; i < bytes; ++i) bitmap.GetScanLine(y)[i] = uint8_t(y * 40 + i * 3 + 1);
    bitmap.GetAlphaChannel()->GetScanLine(2)[4] = 77;
    EXPECT_THROW(bitmap.ConvertToPixelFormat(kv8g), EWriteError);
    ASSERT_EQ(bitmap.GetPixelFormat(), from);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t i = 0; i < bytes; ++i) ASSERT_EQ(bitmap.GetScanLine(y)[i], uint8_t(y * 40 + i * 3 + 1));
    ASSERT_TRUE(bitmap.GetHasAlphaChannel());
    EXPECT_EQ(bitmap.GetAlphaChannel()->GetScanLine(2)[4], 77);
  }
}

TEST(PixelConversion, GreyOfRgbFollowsTheWeightsOverEveryValue) {
  const int32_t saved[3] = {gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef};
  // The last four sets do not sum to 100, and one has a negative weight, so grey values may leave
  // 0..255; the check expects them cut to their low byte.
  const int32_t weights[][3] = {{21, 71, 8}, {0, 0, 128}, {60, 60, 60}, {-5, 100, 10}, {1000, 0, 0}};
  TKVBitmap source(256 * 3, 1, kv24RGB);
  TRGB* row = reinterpret_cast<TRGB*>(source.GetScanLine(0));
  for (int v = 0; v < 256; ++v) {
    row[v] = TRGB{uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)};
    row[256 + v] = TRGB{uint8_t(v), uint8_t(v), uint8_t(v)};
    row[512 + v] = TRGB{uint8_t(255 - v), uint8_t(v / 3), uint8_t(v)};
  }
  for (const auto& w : weights) {
    gRedToGrayCoef = w[0], gGreenToGrayCoef = w[1], gBlueToGrayCoef = w[2];
    TKVBitmap grey(256 * 3, 1, kv8g);
    grey.CopyAndConvertFormat(source);
    for (int x = 0; x < 256 * 3; ++x)
      ASSERT_EQ(grey.GetScanLine(0)[x], uint8_t(_RGBToGray(row[x]))) << w[0] << "," << w[1] << "," << w[2] << " x " << x;
  }
  gRedToGrayCoef = saved[0], gGreenToGrayCoef = saved[1], gBlueToGrayCoef = saved[2];
}

TEST(PixelConversion, FailureInARowBandOfALargeImageIsRaisedOnce) {
  // Large enough in memory for the row bands to run on threads.
  TFailsAsFormat bitmap(1024, 1100, kvCMYK, kv8g);
  bitmap.MinFileSize = int64_t(1) << 40;
  bitmap.SetLocation(kvMemory);
  // This is the last byte of the last row, 1024 * 4 - 1, so its survival shows that the far end of
  // the raster was kept.
  bitmap.GetScanLine(1099)[4095] = 9;
  EXPECT_THROW(bitmap.ConvertToPixelFormat(kv8g), EWriteError);
  EXPECT_EQ(bitmap.GetPixelFormat(), kvCMYK);
  EXPECT_EQ(bitmap.GetScanLine(1099)[4095], 9);
}
