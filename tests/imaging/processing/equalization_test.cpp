// Histogram, equalisation, white balance and colour matching.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/core/mask.h"
#include "imaging/processing/equalization.h"
#include "imaging/processing/histogram.h"
#include "imaging/processing/white_balance.h"
#include "tests/imaging/processing/color_fixtures.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Checks histogram counts, equalisation, white balance, gain and colour matching against
// hand-worked pixels and stored reference images. Plasma loads a new copy on each call, so a test
// can change one and compare it with an untouched one. Some tests call the free functions directly
// with a rectangle or mask, others go through a component held by TAttached and read its image
// back. Images of a few pixels allow exact expectations, while most stored references are matched
// to within 1 per channel.
std::unique_ptr<TKVBitmap> Plasma() { return LoadPnm("color/plasma.ppm"); }

// Mean of channel c (0 blue, 1 green, 2 red).
double ChannelMean(TKVBitmap& bitmap, int c) {
  // Reads three bytes per pixel straight from the scan line, so the bitmap must be 24-bit; a
  // 48-bit one would give meaningless means.
  double sum = 0;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x) sum += bitmap.GetScanLine(y)[x * 3 + c];
  return sum / (double(bitmap.GetWidth()) * bitmap.GetHeight());
}

}  // namespace

TEST(Histogram, UniformGreyRedPixelAndMask) {
  auto grey = Uniform(5, 4, Grey(128));
  THistogram h;
  _GetHistogram(grey.get(), &h, 0, 0, 5, 4, nullptr);
  // 20 pixels are counted once in each of the four tables, hence 80 in a single bin.
  EXPECT_EQ(h[128].red + h[128].green + h[128].blue + h[128].grey, 80u);
  uint32_t others = 0;
  for (int v = 0; v < 256; ++v)
    if (v != 128) others += h[v].red + h[v].green + h[v].blue + h[v].grey;
  EXPECT_EQ(others, 0u);

  auto red = Uniform(1, 1, TRGB{0, 0, 255});
  // The same histogram is passed again without clearing, so later expectations also show that a
  // call replaces old counts instead of adding to them.
  _GetHistogram(red.get(), &h, 0, 0, 1, 1, nullptr);
  EXPECT_EQ(h[255].red, 1u);
  EXPECT_EQ(h[0].green, 1u);
  EXPECT_EQ(h[0].blue, 1u);
  // Pure red lands in grey bin 53, not 85, so the grey value is a weighted mix and not a plain
  // average.
  EXPECT_EQ(h[53].grey, 1u);
  EXPECT_EQ(h[0].grey, 0u);

  TKVMask mask;
  mask.AllocateBits(5, 4, 1);
  mask.SetPixel(1, 1, 1);
  mask.SetPixel(2, 1, 1);
  Pixel(*grey, 1, 1) = Grey(7);
  // The rectangle reaches far past the 5 x 4 image and has to be clipped. The mask selects two
  // pixels, one recoloured to 7 and one still 128, so each bin gets 1.
  _GetHistogram(grey.get(), &h, 0, 0, 100, 100, &mask);
  EXPECT_EQ(h[7].grey, 1u);
  EXPECT_EQ(h[128].grey, 1u);

  TKVBitmap g8(2, 2, kv8g);
  // A marker value: an 8-bit bitmap must make the call return before it clears or fills the table.
  h[3].red = 99;
  _GetHistogram(&g8, &h, 0, 0, 2, 2, nullptr);
  EXPECT_EQ(h[3].red, 99u);  // untouched
}

TEST(Equalization, TwoStepStretch) {
  TAttached a(Plasma());
  a.proc().HistEqualize(Grey(0), Grey(255));
  EXPECT_TRUE(SameImage(*a.image, *Plasma()));
  // With the high limit at 0, any non-zero channel value goes straight to 255, while 0 stays 0.
  a.proc().HistEqualize(Grey(0), Grey(0));
  for (int32_t y = 0; y < a.image->GetHeight(); ++y)
    for (int32_t x = 0; x < a.image->GetWidth(); ++x) {
      const TRGB was = Pixel(*Plasma(), x, y), got = Pixel(*a.image, x, y);
      ASSERT_EQ(got.r, was.r ? 255 : 0);
      ASSERT_EQ(got.b, was.b ? 255 : 0);
    }
  // low 100 stretches 100..255 over 0..255; high 128 then doubles.
  auto ramp = Uniform(3, 1, Grey(100));
  Pixel(*ramp, 1, 0) = Grey(150);
  Pixel(*ramp, 2, 0) = Grey(177);
  _HistEqualize(ramp.get(), Grey(100), Grey(128), 0, 0, 3, 1, nullptr, nullptr);
  EXPECT_EQ(Pixel(*ramp, 0, 0), Grey(0));
  // The rounding between the two steps matters: a single combined stretch would give 82.26 x 255 /
  // 128 = 163.87, hence 164.
  EXPECT_EQ(Pixel(*ramp, 1, 0), Grey(163));  // 150 -> Nearest(82.3) = 82 -> Nearest(163.4)
}

TEST(Equalization, AutoEqualizeKeepsUniformAndItsRectangle) {
  TAttached uniform(Uniform(9, 7, TRGB{30, 90, 200}));
  uniform.proc().HistAutoEqualize();
  EXPECT_TRUE(SameImage(*uniform.image, *Uniform(9, 7, TRGB{30, 90, 200})));

  auto plasma = Plasma();
  _HistAutoEqualize(plasma.get(), 10, 5, 30, 20, nullptr, nullptr);
  int changed = 0;
  for (int32_t y = 0; y < plasma->GetHeight(); ++y)
    for (int32_t x = 0; x < plasma->GetWidth(); ++x) {
      // Right and bottom are exclusive, so the rectangle holds 20 x 15 = 300 pixels, of which more
      // than 100 must change.
      const bool inside = x >= 10 && x < 30 && y >= 5 && y < 20;
      if (!inside) {
        ASSERT_EQ(Pixel(*plasma, x, y), Pixel(*Plasma(), x, y)) << x << "," << y;
      }
      changed += inside && !(Pixel(*plasma, x, y) == Pixel(*Plasma(), x, y));
    }
  EXPECT_GT(changed, 100);
}

TEST(WhiteBalance, CoefficientsGreyWorldAutoWhiteAndWhiteAt) {
  TAttached same(Plasma());
  same.proc().WhiteBalance_coef(1, 1, 1);
  EXPECT_TRUE(SameImage(*same.image, *Plasma()));
  TAttached doubled(Plasma());
  doubled.proc().WhiteBalance_coef(2, 1, 1);
  EXPECT_TRUE(SameImage(*doubled.image, *LoadPnm("color/plasma_red_x2.ppm")));

  // Grey world: means 100 (red), 50 (green) and blue without non-zero values.
  auto cast = Uniform(2, 1, TRGB{0, 50, 100});
  TAttached world(std::move(cast));
  world.proc().WhiteBalance_GrayWorld();
  // Green is scaled by 100 / 50 = 2 to meet red; blue is 0 and stays there.
  EXPECT_EQ(Pixel(*world.image, 0, 0), (TRGB{0, 100, 100}));

  // No whitish pixel: unchanged; a whitish cast is pulled to white.
  auto dark = Gradient(40, 30);
  KVWhiteBalance_2(dark.get(), nullptr, nullptr);
  EXPECT_TRUE(SameImage(*dark, *Gradient(40, 30)));
  auto bright = Uniform(2, 2, TRGB{230, 235, 240});
  KVWhiteBalance_2(bright.get(), nullptr, nullptr);
  EXPECT_EQ(Pixel(*bright, 1, 1), (TRGB{255, 254, 255}));  // Trunc(235 x (255 / 235)) is 254

  auto image = Uniform(2, 1, TRGB{100, 200, 50});
  Pixel(*image, 1, 0) = TRGB{200, 200, 200};
  TAttached at(std::move(image));
  at.proc().WhiteBalance_WhiteAt(1, 0);
  // The chosen pixel is already neutral, so its factors are 1 and the other pixel keeps its cast.
  EXPECT_EQ(Pixel(*at.image, 0, 0), (TRGB{100, 200, 50}));
  at.proc().WhiteBalance_WhiteAt(0, 0);
  // The brightest channel of the chosen pixel, 200, sets the target: blue is scaled by 2, green by
  // 1 and red by 4. The second pixel's blue and red would reach 400 and 800 and are clamped to
  // 255.
  EXPECT_EQ(Pixel(*at.image, 0, 0), Grey(200));
  EXPECT_EQ(Pixel(*at.image, 1, 0), (TRGB{255, 200, 255}));
  for (auto [x, y] : {std::pair{-1, 0}, {2, 0}, {0, 1}, {0, -100000}}) {
    at.proc().WhiteBalance_WhiteAt(x, y);
    EXPECT_EQ(Pixel(*at.image, 0, 0), Grey(200));
  }
}

TEST(WhiteBalance, OtherFormatsAreNotRead) {
  auto grey = std::make_unique<TKVBitmap>(3, 3, kv8g);
  FillNoise(*grey);
  const auto before = PixelsOf(*grey);
  const double twice[3] = {2, 2, 2};
  KVApplyCoefficients(grey.get(), twice, nullptr, nullptr);
  KVWhiteBalance_grayworld(grey.get(), nullptr, nullptr);
  KVWhiteBalance_2(grey.get(), nullptr, nullptr);
  KVWhiteBalance_3(grey.get(), 0, 0, nullptr, nullptr);
  EXPECT_EQ(PixelsOf(*grey), before);
  // Starting from 1 shows that the call writes zeros for an unsupported format instead of leaving
  // the array alone.
  double averages[3] = {1, 1, 1};
  KVGetAverageValues(grey.get(), averages);
  EXPECT_EQ(averages[0] + averages[1] + averages[2], 0);
  // Huge and NaN factors stay defined.
  auto plasma = Plasma();
  // The array runs blue, green, red like the TRGB fields: the huge factor clamps to 255, while NaN
  // and the negative one give 0.
  const double huge[3] = {1e30, std::nan(""), -1e30};
  KVApplyCoefficients(plasma.get(), huge, nullptr, nullptr);
  EXPECT_EQ(Pixel(*plasma, 3, 3), (TRGB{255, 0, 0}));
}

TEST(Equalization, GainAndOffsetMatchAutoLevel) {
  auto red = Uniform(3, 1, TRGB{5, 5, 0});
  Pixel(*red, 1, 0) = TRGB{5, 6, 64};
  Pixel(*red, 2, 0) = TRGB{5, 7, 128};
  TAttached a(std::move(red));
  a.proc().AdjustGainOffset();
  // The range 0 to 128 is stretched to 0 to 255, so 64 becomes 127.5 and loses its fraction.
  EXPECT_EQ(Pixel(*a.image, 1, 0).r, 127);
  EXPECT_EQ(Pixel(*a.image, 2, 0).r, 255);
  EXPECT_EQ(Pixel(*a.image, 2, 0).b, 5);  // one value: stays
  EXPECT_EQ(Pixel(*a.image, 2, 0).g, 255);

  auto eight = Plasma();
  KVAdjustGainOffset(eight.get(), nullptr, nullptr);
  auto reference = LoadPnm("color/plasma_autolevel.ppm");
  EXPECT_LE(MaxChannelDifference(*eight, *reference), 1);
  TAttached sixteen(ReadPpm16("color/plasma16.ppm"));
  sixteen.proc().AdjustGainOffset();
  ASSERT_EQ(sixteen.image->GetPixelFormat(), kv48RGB);
  auto reference16 = ReadPpm16("color/plasma16_autolevel.ppm");
  EXPECT_LE(MaxChannelDifference(*sixteen.image, *reference16), 1);
}

TEST(Equalization, LuminosityDifferenceIn64Bits) {
  int32_t r = 1, g = 1, b = 1;
  auto small = Uniform(2, 2, Grey(9));
  auto other = Uniform(3, 2, Grey(0));
  // The sizes differ, so the outputs must be set to 0; they start at 1 to make that visible.
  KVGetLuminosityDiff(small.get(), other.get(), r, g, b);
  EXPECT_EQ(r + g + b, 0);
  // 9 million pixels x 255 is 2,295,000,000, more than a signed 32-bit sum can hold.
  auto white = Uniform(9000, 1000, Grey(255));
  auto black = Uniform(9000, 1000, Grey(0));
  KVGetLuminosityDiff(white.get(), black.get(), r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
  TKVBitmap w48(200, 200, kv48RGB), b48(200, 200, kv48RGB);
  for (int32_t y = 0; y < 200; ++y) {
    auto* row = reinterpret_cast<TRGB48*>(w48.GetScanLine(y));
    auto* dark = reinterpret_cast<TRGB48*>(b48.GetScanLine(y));
    // TRGB48 lists red first, whereas TRGB lists blue first, so the 1000 here is blue. A channel
    // sum of 40,000 x 65535 also exceeds signed 32 bits.
    for (int32_t x = 0; x < 200; ++x) row[x] = TRGB48{65535, 65535, 1000}, dark[x] = TRGB48{0, 0, 0};
  }
  KVGetLuminosityDiff(&w48, &b48, r, g, b);
  EXPECT_EQ(r, 65535);
  EXPECT_EQ(b, 1000);
  KVGetLuminosityDiff(&b48, &w48, r, g, b);
  // Swapping the arguments flips the sign: the result is first minus second.
  EXPECT_EQ(g, -65535);
}

TEST(Equalization, AdjustColorsMatchesTheReference) {
  auto reference = Plasma();
  auto target = LoadPnm("color/plasma_level.ppm");
  // Without a starting gap wider than the tolerance of 2 used below, the red check would pass even
  // if nothing were adjusted.
  ASSERT_GT(std::fabs(ChannelMean(*target, 2) - ChannelMean(*reference, 2)), 2);
  KVAdjustColors(reference.get(), target.get());
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(ChannelMean(*target, c), ChannelMean(*reference, c), 2) << c;
  // kv48RGB targets through their high bytes, results times 257.
  TKVBitmap wide;
  wide.Assign(LoadPnm("color/plasma_level.ppm").get());
  wide.SetPixelFormat(kv48RGB);
  KVAdjustColors(reference.get(), &wide);
  // Multiplying by 257 spreads 0..255 exactly over 0..65535, so a result built that way leaves no
  // remainder.
  EXPECT_EQ(reinterpret_cast<TRGB48*>(wide.GetScanLine(3))[4].r % 257, 0);
  wide.SetPixelFormat(kv24RGB);
  EXPECT_LE(MaxChannelDifference(wide, *target), 1);
}

TEST(Equalization, SaturationBrightnessHistogramsStayFinite) {
  auto plasma = Plasma();
  KVAutoSBHist(plasma.get(), -1, -1, nullptr, nullptr);
  EXPECT_FALSE(SameImage(*plasma, *Plasma()));
  auto unchanged = Plasma();
  // An absurdly large amount has to leave the pixels alone, whereas the -1 above must change them.
  KVAutoSBHist(unchanged.get(), 1e30f, 1, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*unchanged, *Plasma()));
  // Amount 1 on the brightness spreads a dark two-level image up to 255.
  auto two = Uniform(2, 1, TRGB{0, 0, 40});
  Pixel(*two, 1, 0) = TRGB{0, 0, 80};
  TAttached a(std::move(two));
  a.proc().AdjustLumSatHistogram(0, 1);
  EXPECT_EQ(Pixel(*a.image, 1, 0), (TRGB{0, 0, 255}));
  // The darker pixel ends halfway up, at 127.5 cut to 127. Blue and green stay 0, so the pure red
  // hue survives.
  EXPECT_EQ(Pixel(*a.image, 0, 0), (TRGB{0, 0, 127}));
}
