// The lens, the wave, bump mapping, the radial stretch and rounded corners.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/core/mask.h"
#include "imaging/processing/distortions.h"
#include "tests/imaging/processing/color_fixtures.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Red holds the column, green the row.
std::unique_ptr<TKVBitmap> Coordinates(int32_t w, int32_t h) {
  auto b = std::make_unique<TKVBitmap>(w, h, kv24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) Pixel(*b, x, y) = TRGB{0, uint8_t(y), uint8_t(x)};
  return b;
}

// A one-row image whose bytes are the column, in every channel.
std::unique_ptr<TKVBitmap> Ramp(int32_t w) {
  auto b = std::make_unique<TKVBitmap>(w, 1, kv24RGB);
  for (int32_t x = 0; x < w; ++x) Pixel(*b, x, 0) = Grey(uint8_t(x));
  return b;
}

TProgressRec NoProgress() { return TProgressRec{}; }

}  // namespace

TEST(Lens, RefractionOneAndBelowAndNaNLeaveTheImage) {
  for (double refraction : {1.0, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
    auto image = Gradient(40, 30);
    TProgressRec progress = NoProgress();
    _lens(image.get(), 20, 15, 40, 30, refraction, progress);
    EXPECT_TRUE(SameImage(*image, *Gradient(40, 30))) << refraction;
  }
}

TEST(Lens, PixelsInsideTheEllipseReadNearerTheCentreAndOthersStay) {
  auto image = Coordinates(60, 50);
  std::vector<int32_t> reports;
  TProgressRec progress;
  progress.OnProgress = [&](void*, int32_t p) { reports.push_back(p); };
  _lens(image.get(), 30, 25, 40, 30, 1.7, progress);  // box 10..50 x 10..40
  const double cx = 30, cy = 25, a = 20, b = 15;
  int moved = 0;
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      const TRGB p = Pixel(*image, x, y);
      const double ex = (x + 0.5 - cx) / a, ey = (y + 0.5 - cy) / b;
      if (ex * ex + ey * ey >= 1) {
        ASSERT_EQ(p.r, x);
        ASSERT_EQ(p.g, y);
        continue;
      }
      const double own = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double read = std::hypot(p.r + 0.5 - cx, p.g + 0.5 - cy);
      ASSERT_LE(read, own + 0.75) << x << "," << y;
      moved += p.r != x || p.g != y;
    }
  EXPECT_GT(moved, 300);
  ASSERT_EQ(reports.size(), 40u);
  EXPECT_EQ(reports[0], 2);
  EXPECT_EQ(reports.back(), 100);
}

TEST(Lens, TheBoxIsClippedAndAnEmptyBoxDoesNothing) {
  auto image = Coordinates(40, 40);
  TProgressRec progress = NoProgress();
  _lens(image.get(), 0, 0, 40, 40, 2, progress);  // box 0..20 x 0..20
  int moved = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const TRGB p = Pixel(*image, x, y);
      if (x >= 20 || y >= 20) {
        ASSERT_TRUE(p.r == x && p.g == y) << x << "," << y;
      }
      moved += p.r != x || p.g != y;
    }
  EXPECT_GT(moved, 0);
  for (TRect box : {TRect{20, 20, 0, 30}, TRect{1000, 1000, 40, 40}, TRect{-500, 20, 40, 40}}) {
    auto plain = Coordinates(40, 40);
    _lens(plain.get(), box.Left, box.Top, box.Right, box.Bottom, 2, progress);
    EXPECT_TRUE(SameImage(*plain, *Coordinates(40, 40))) << box.Left;
  }
}

TEST(Wave, ZeroAmplitudeOrWavelengthDoesNothing) {
  for (auto [amplitude, wavelength] : {std::pair{0, 10}, std::pair{5, 0}}) {
    auto image = Gradient(20, 16);
    TProgressRec progress = NoProgress();
    _wave(image.get(), amplitude, wavelength, 30, false, progress);
    EXPECT_TRUE(SameImage(*image, *Gradient(20, 16)));
  }
}

TEST(Wave, TheCentreReadsTwoRightAndTwoUpAtPhase90) {
  auto image = Coordinates(9, 9);
  std::vector<int32_t> reports;
  TProgressRec progress;
  progress.OnProgress = [&](void*, int32_t p) { reports.push_back(p); };
  _wave(image.get(), 2, 50, 90, false, progress);
  EXPECT_EQ(Pixel(*image, 4, 4).r, 6);
  EXPECT_EQ(Pixel(*image, 4, 4).g, 2);
  EXPECT_EQ(reports, (std::vector<int32_t>{0, 11, 22, 33, 44, 55, 66, 77, 88}));
}

TEST(Wave, OnePixelWideOrHighImagesReadZeroOutside) {
  for (auto [w, h] : {std::pair{1, 7}, std::pair{7, 1}, std::pair{1, 1}}) {
    for (bool reflect : {false, true}) {
      auto image = Uniform(w, h, Grey(200));
      TProgressRec progress = NoProgress();
      _wave(image.get(), 3, 4, 45, reflect, progress);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) EXPECT_LE(Pixel(*image, x, y).r, 200);
    }
  }
}

TEST(BumpMapping, FullSourceLeavesTheImage) {
  auto image = Gradient(20, 16);
  TProgressRec progress = NoProgress();
  _BumpMapping(image.get(), 5, 5, 10, 10, 100, Grey(255), 0, 0, 20, 16, progress);
  EXPECT_TRUE(SameImage(*image, *Gradient(20, 16)));
  _BumpMapping(image.get(), 5, 5, 0, 10, 0, Grey(255), 0, 0, 20, 16, progress);
  EXPECT_TRUE(SameImage(*image, *Gradient(20, 16)));
}

TEST(BumpMapping, TheLightFallsOffWithDistanceInItsColour) {
  struct TCase {
    TRGB light;
    TRGB at, fiveRight, tenRight;
  };
  const TCase cases[] = {
      {Grey(255), Grey(255), Grey(128), Grey(0)},
      {TRGB{0, 0, 255}, TRGB{0, 0, 255}, TRGB{0, 0, 128}, Grey(0)},
  };
  for (const TCase& c : cases) {
    auto image = Uniform(31, 5, Grey(90));
    std::vector<int32_t> reports;
    TProgressRec progress;
    progress.OnProgress = [&](void*, int32_t p) { reports.push_back(p); };
    _BumpMapping(image.get(), 10, 2, 10, 10, 0, c.light, 0, 0, 31, 5, progress);
    EXPECT_EQ(Str(Pixel(*image, 10, 2)), Str(c.at));
    EXPECT_EQ(Str(Pixel(*image, 15, 2)), Str(c.fiveRight));
    EXPECT_EQ(Str(Pixel(*image, 20, 2)), Str(c.tenRight));
    EXPECT_EQ(Str(Pixel(*image, 5, 2)), Str(c.fiveRight));
    EXPECT_EQ(reports, (std::vector<int32_t>{22, 44, 66, 88, 111}));
  }
}

TEST(RadialStretch, IdentityHalvingAndChannelOrder) {
  auto image = Gradient(21, 13);
  _KVRadialStretch(image.get(), 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*image, *Gradient(21, 13)));

  // d = 0.5 reads half the offset from the centre 15, halves to even.
  auto ramp = Ramp(31);
  _KVRadialStretch(ramp.get(), 0, 0, 0, 0.5, 0, 0, 0, 1, 0, 0, 0, 1, nullptr, nullptr);
  for (auto [offset, read] : {std::pair{10, 5}, std::pair{1, 0}, std::pair{3, 2}, std::pair{5, 2}}) {
    EXPECT_EQ(Pixel(*ramp, 15 + offset, 0).r, 15 + read) << offset;
    EXPECT_EQ(Pixel(*ramp, 15 + offset, 0).g, 15 + offset);
    EXPECT_EQ(Pixel(*ramp, 15 + offset, 0).b, 15 + offset);
  }
}

TEST(RadialStretch, MatchesImageMagicksBarrelAndKeepsAlpha) {
  auto image = LoadPnm("filters/rand64.ppm");
  auto expected = LoadPnm("proc/rand64_barrel.ppm");
  TKVBitmap* alpha = image->GetAlphaChannel();
  for (int32_t y = 0; y < alpha->GetHeight(); ++y) alpha->GetScanLine(y)[y] = uint8_t(y);
  alpha->Full = false;
  std::vector<int32_t> reports;
  _KVRadialStretch(image.get(), 0.02, -0.05, 0, 1.03, 0.02, -0.05, 0, 1.03, 0.02, -0.05, 0, 1.03,
                   [&](void*, int32_t p) { reports.push_back(p); }, nullptr);
  int differing = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) differing += Str(Pixel(*image, x, y)) != Str(Pixel(*expected, x, y));
  EXPECT_LE(differing, 64 * 48 * 5 / 10000);
  EXPECT_EQ(image->GetAlpha(7, 7), 7);
  EXPECT_EQ(image->GetAlpha(8, 7), 255);
  ASSERT_EQ(reports.size(), 3u * 48);
  EXPECT_EQ(reports[48], 33);
  EXPECT_EQ(reports.back(), 99);
}

TEST(RoundImage, CornersBecomeTransparentSymmetricallyAndColoursStay) {
  auto image = Gradient(10, 10);
  _KVRoundImage(image.get(), 3, 3, nullptr, nullptr);
  ASSERT_TRUE(image->GetHasAlphaChannel());
  EXPECT_FALSE(image->GetAlphaChannel()->Full);
  EXPECT_TRUE(SameImage(*image, *Gradient(10, 10)));
  EXPECT_EQ(image->GetAlpha(0, 0), 0);
  EXPECT_EQ(image->GetAlpha(5, 5), 255);
  EXPECT_EQ(image->GetAlpha(9, 9), 0);
  EXPECT_EQ(image->GetAlpha(0, 5), 255);
  int transparent = 0;
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      ASSERT_EQ(image->GetAlpha(x, y), image->GetAlpha(9 - x, y)) << x << "," << y;
      transparent += image->GetAlpha(x, y) == 0;
    }
  EXPECT_GT(transparent, 4);
  EXPECT_LT(transparent, 40);
  for (int32_t radius : {0, -1}) {
    auto plain = Gradient(10, 10);
    _KVRoundImage(plain.get(), radius, 3, nullptr, nullptr);
    _KVRoundImage(plain.get(), 3, radius, nullptr, nullptr);
    EXPECT_FALSE(plain->GetHasAlphaChannel());
  }
}

TEST(RoundImage, UnderASelectionTransparentPixelsStayTransparent) {
  auto original = Gradient(12, 10);
  TKelvoraView view;
  ShowIn(view, *original);
  TKVBitmap& image = *view.GetKVBitmap();
  image.SetAlpha(6, 5, 0);
  image.GetAlphaChannel()->Full = false;
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  view.Select(2, 2, 10, 9);
  proc.RoundImage(2, 2);
  EXPECT_EQ(proc.GetUndoCaptions(0), "RoundImage");
  EXPECT_EQ(image.GetAlpha(6, 5), 0);
  EXPECT_EQ(image.GetAlpha(2, 2), 0);   // the box's corner
  EXPECT_EQ(image.GetAlpha(5, 5), 255);
  EXPECT_EQ(image.GetAlpha(0, 0), 255);  // outside the selection
}
