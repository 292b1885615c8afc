// Skew by the Hough transform and by trial rotations, and text orientation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/rotate.h"
#include "imaging/processing/skew_detection.h"
#include "tests/imaging/processing/kelvora_proc_support.h"
#include "tests/support/address_limit.h"
#include "tests/support/cpu_time.h"

namespace {

double ReadNumber(const std::string& name) {
  std::ifstream in(FixturePath(name));
  double v = 0;
  in >> v;
  return v;
}

std::unique_ptr<TKVBitmap> WhiteBits(int32_t width, int32_t height) {
  auto b = std::make_unique<TKVBitmap>(width, height, kv1g);
  for (int32_t y = 0; y < height; ++y) std::memset(b->GetScanLine(y), 0xFF, size_t(b->GetRowLen()));
  return b;
}

double Hough(TKVBitmap& bitmap, int32_t range, double precision) {
  TProgressRec progress;
  return _kvhough(&bitmap, progress, range, precision);
}

// A kv1g fixture as a 24-bit colour page.
std::unique_ptr<TKVBitmap> ColourPage(const std::string& name) {
  auto page = LoadPnm(name);
  page->SetPixelFormat(kv24RGB);
  return page;
}

}  // namespace

TEST(SkewDetection, HoughFindsTheTurnOfLines) {
  auto page = LoadPnm("analysis/lines.pbm");
  EXPECT_EQ(Hough(*page, 20, 1), 0);
  // -rotate 5 turns clockwise on screen: lines falling to the right give a positive angle.
  for (const auto& [name, turn] : {std::pair{"rot5", 5.0}, std::pair{"rotm5", -5.0}}) {
    auto turned = LoadPnm(std::string("analysis/lines_") + name + ".pbm");
    const double angle = Hough(*turned, 20, 0.1);
    EXPECT_NEAR(angle, turn, 0.1) << name;
    // ImageMagick's deskew angle is the turn as it sees it: the opposite sign.
    EXPECT_NEAR(angle, -ReadNumber(std::string("analysis/lines_") + name + "_deskew.txt"), 0.5) << name;
    EXPECT_NEAR(Hough(*turned, 20, 1), turn, 1) << name;
  }
}

TEST(SkewDetection, HoughLimitsAndEmptyPages) {
  auto page = LoadPnm("analysis/lines_rot5.pbm");
  EXPECT_EQ(Hough(*page, 20, 0.05), 0);
  EXPECT_EQ(Hough(*page, 200, 0.5), 0);
  EXPECT_EQ(Hough(*page, -1, 0.5), 0);
  EXPECT_EQ(Hough(*Gradient(8, 8), 20, 0.5), 0);  // not 1-bit
  EXPECT_EQ(Hough(*WhiteBits(40, 30), 20, 0.5), -90);
  // An accumulator past its budget (1800 angles of 200,003 distances) is refused like a bad range.
  EXPECT_EQ(Hough(*WhiteBits(200000, 1), 180, 0.1), 0);
  EXPECT_EQ(Hough(*WhiteBits(200000, 1), 20, 0.1), -90);
  // Width 10: the six padding bits of each row are clear but are not pixels.
  auto narrow = WhiteBits(10, 4);
  for (int32_t y = 0; y < 4; ++y) narrow->GetScanLine(y)[1] = 0xC0;
  EXPECT_EQ(Hough(*narrow, 20, 0.5), -90);
}

TEST(SkewDetection, HoughStaysInsideItsCountersAtEverySize) {
  for (int32_t h = 2; h <= 64; ++h)
    for (int32_t w = 2; w <= 64; ++w) {
      auto b = WhiteBits(w, h);
      for (const TPoint p : {TPoint{0, 0}, TPoint{w - 1, 0}, TPoint{0, h - 1}, TPoint{w - 1, h - 1}})
        SetBit(*b, p.x, p.y, false);
      const double angle = Hough(*b, 180, 0.1);
      ASSERT_TRUE(angle >= -90 && angle < 90) << w << " x " << h;
    }
  // A diagonal pair on 101 x 57, where a rounded distance once passed the last counter.
  auto odd = WhiteBits(101, 57);
  SetBit(*odd, 100, 56, false);
  SetBit(*odd, 0, 0, false);
  Hough(*odd, 180, 0.1);
}

TEST(SkewDetection, FineSearchByTrialRotations) {
  auto page = LoadPnm("analysis/page.pbm");
  EXPECT_EQ(_KVSkewDetectionFine(page.get(), 1.5, 0.1, 0, false), 1.5);
  EXPECT_EQ(_KVSkewDetectionFine(page.get(), 1.5, 0, 20, false), 1.5);
  EXPECT_EQ(_KVSkewDetectionFine(page.get(), 1.5, std::nan(""), 20, false), 1.5);
  // Steps finer than a thousandth of a degree, or more turned pixels than the budget, search nothing.
  const auto pixels = PixelsOf(*page);
  EXPECT_EQ(_KVSkewDetectionFine(page.get(), 1.5, 1e-9, 10, false), 1.5);
  EXPECT_EQ(_KVSkewDetectionFine(page.get(), 1.5, -1e-9, 10, false), 1.5);
  EXPECT_EQ(_KVSkewDetectionFine(page.get(), 1.5, 0.1, INT32_MAX, false), 1.5);
  EXPECT_EQ(_KVSkewDetectionFine(page.get(), 1.5, 0.0001, 10, true), 1.5);
  EXPECT_EQ(PixelsOf(*page), pixels);
  // A page a pixel wide would be resampled 256 wide and 512 million high: past the budget.
  EXPECT_EQ(_KVSkewDetectionFine(WhiteBits(1, 2000000).get(), 1.5, 0.5, 4, false), 1.5);
  TAttached component(LoadPnm("analysis/page.pbm"));
  EXPECT_EQ(component.proc().SkewDetectionFine(1.5, 1e-9, 10, false), 1.5);
  EXPECT_EQ(component.proc().SkewDetectionFine(1.5, 0.1, INT32_MAX, false), 1.5);
  EXPECT_EQ(PixelsOf(*component.image), pixels);
  EXPECT_EQ(component.proc().UndoCount(), 0);
  // A scan-sized page: dashed lines 3 pixels thick, 24 apart.
  auto turned = WhiteBits(1024, 768);
  for (int32_t y = 40; y < 720; y += 24)
    for (int32_t t = 0; t < 3; ++t)
      for (int32_t x = 60; x < 960; ++x)
        if ((x / 40 + y) % 5 != 0) SetBit(*turned, x, y + t, false);
  _RotateEx(turned.get(), 2, false, TRGB{255, 255, 255});
  EXPECT_NEAR(_KVSkewDetectionFine(turned.get(), 0, 0.1, 6, false), -2, 0.2);
  EXPECT_NEAR(_KVSkewDetectionFine(turned.get(), 0, 0.1, 6, true), -2, 0.2);
}

namespace {

// A one-bit text page: lines of words of letters (two stems and a bar), 50 pixels apart.
std::unique_ptr<TKVBitmap> TextPage(int32_t width, int32_t height) {
  auto page = WhiteBits(width, height);
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int32_t base = 150; base < height - 150; base += 50)
    for (int32_t x = 150; x < width - 150;) {
      const int32_t letters = 2 + int32_t(next(8));
      for (int32_t k = 0; k < letters && x + 14 < width - 150; ++k, x += 18) {
        const int32_t top = base - 20 - int32_t(next(3) == 0 ? 10 : 0);
        for (int32_t y = top; y < base; ++y)
          for (int32_t t = 0; t < 3; ++t) {
            SetBit(*page, x + t, y, false);
            SetBit(*page, x + 10 + t, y, false);
          }
        for (int32_t y = base - 20; y < base - 17; ++y)
          for (int32_t t = 0; t < 13; ++t) SetBit(*page, x + t, y, false);
      }
      x += 20;
    }
  return page;
}

std::unique_ptr<TKVBitmap> TurnedTextPage(int32_t width, int32_t height, double degrees) {
  auto page = TextPage(width, height);
  _RotateEx(page.get(), degrees, false, TRGB{255, 255, 255});
  return page;
}

// The fitness the search had when it turned the page and measured the turned copy.
int64_t TurnedFitness(TKVBitmap& page, double angle) {
  TKVBitmap turned;
  turned.Assign(&page);
  _RotateEx(&turned, angle, false, TRGB{0, 0, 0});
  return _KVCalcVertOrientationFitness(&turned);
}

}  // namespace

TEST(SkewDetection, AOneBitPageIsMeasuredAsItsTurnedCopyWithoutTurningIt) {
  // Odd sizes, padding bits, and every kind of angle: near 0 (rounded sums), quantised to 0 or to
  // a quarter turn, general small and large ones, past a full turn, and huge.
  // A width of whole 64-pixel words, and rows in a temporary file (read a row at a time), too.
  for (const auto& [width, height, inFile] : {std::tuple{403, 357, false}, std::tuple{384, 201, true}}) {
    auto page = TextPage(width, height);
    for (int32_t y = 0; y < height; y += 7) SetBit(*page, width - 1, y, false);  // ink in the last column
    TKVBitmap colour;  // a colour page turns its grey plane
    colour.Assign(page.get());
    colour.SetPixelFormat(kv24RGB);
    for (int32_t x = 0; x < width; x += 3) Pixel(colour, x, 100) = TRGB{uint8_t(x), 40, 200};
    if (inFile) {
      page->MinFileSize = 0;
      page->SetLocation(kvFile);
      ASSERT_EQ(page->GetLocation(), kvFile);
    }
    for (double angle : {0.0, 0.0004, 0.001, -0.005, 0.0099, 0.01, 0.3, -1.23, 1.27, 2.5, -7.1, 30.0, 44.99, 45.0,
                         -45.0, 60.5, 89.995, 90.0, 90.0004, -90.0, 120.3, 135.0, 179.9, 180.0, -180.0004, 270.0,
                         -269.2, 359.95, 361.5, -725.25, 1e9 + 0.3, 1e308}) {
      const int64_t want = TurnedFitness(*page, angle);
      EXPECT_EQ(KVTurnedPageFitness(page.get(), angle), want) << width << " " << angle;
      EXPECT_EQ(KVTurnedPageFitness(&colour, angle), TurnedFitness(colour, angle)) << width << " " << angle;
    }
    // Grey weights that take a grey value past a byte, or below 0, measure the same as the turn.
    const int32_t saved[3] = {gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef};
    for (const auto& w : {std::array<int32_t, 3>{1000, 0, 0}, std::array<int32_t, 3>{-5, 100, 10}}) {
      gRedToGrayCoef = w[0], gGreenToGrayCoef = w[1], gBlueToGrayCoef = w[2];
      for (double angle : {0.0, -1.23, 30.0, 60.5, 90.0, -120.3, 180.0})
        EXPECT_EQ(KVTurnedPageFitness(&colour, angle), TurnedFitness(colour, angle)) << w[0] << " " << angle;
    }
    gRedToGrayCoef = saved[0], gGreenToGrayCoef = saved[1], gBlueToGrayCoef = saved[2];
  }
  // The search chooses as turning the page at every offset did, in the same order.
  auto turned = TurnedTextPage(403, 357, 1.23);
  for (const auto& [start, step] : {std::pair{0.0, 0.1}, std::pair{88.0, 0.5}}) {
    int64_t best = 0;
    double bestOffset = 0;
    const auto consider = [&](double offset) {
      const int64_t fitness = TurnedFitness(*turned, start + offset);
      if (fitness > best) best = fitness, bestOffset = offset;
    };
    for (double offset = 0; std::fabs(offset) < 3; offset -= step) consider(offset);
    for (double offset = step; std::fabs(offset) < 3; offset += step) consider(offset);
    EXPECT_EQ(_KVSkewDetectionFine(turned.get(), start, step, 6, true), start + bestOffset) << start;
  }
}

namespace {

// One call of the fine search through the component: refused (the start angle given, and the
// component says so), or answered within a bound of CPU seconds.
struct TFineCase {
  std::string name;
  std::function<std::unique_ptr<TKVBitmap>()> picture;
  double start, step;
  int32_t range;
  bool noResample;
  bool refused;
  double answer;  // when answered; NaN: any
};

void RunFineCases(const std::vector<TFineCase>& cases) {
  int failures = 0;
  for (const TFineCase& c : cases) {
    TAttached attached(c.picture());
    const bool accepted = attached.proc().SkewDetectionFineAccepted(c.start, c.step, c.range, c.noResample);
    const double before = CpuSeconds();
    const double angle = attached.proc().SkewDetectionFine(c.start, c.step, c.range, c.noResample);
    const double seconds = CpuSeconds() - before;
    // Refusals within half a second of a sanitizer build, answers within 12 (2 of a release build).
    const bool ok = c.refused ? !accepted && (angle == c.start || (std::isnan(c.start) && std::isnan(angle))) &&
                                    seconds < 0.5
                              : accepted && (std::isnan(c.answer) || std::fabs(angle - c.answer) < 1e-9) &&
                                    seconds < 12;
    std::fprintf(stderr, "%s: %s, %.10g in %.2f s CPU\n", c.name.c_str(), accepted ? "accepted" : "refused", angle,
                 seconds);
    failures += !ok;
  }
  _exit(failures);
}

}  // namespace

TEST(SkewDetection, TheFineSearchIsRefusedAtOnceOrAnsweredWithinItsBudget) {
  const auto tiny = [] { return Gradient(1, 1); };
  const auto photo = [] { return Gradient(6000, 4000); };
  const auto square = [] { return Gradient(1000, 1000); };
  const auto a4 = [] { return TurnedTextPage(2480, 3508, 1.23); };
  const auto page = [] { return TurnedTextPage(1000, 1000, 0.49); };
  const double any = std::nan("");
  const std::vector<TFineCase> cases = {
      {"1 x 1, 33 million angles", tiny, 0, 1, 33000000, true, true, 0},
      {"1 x 1, start NaN", tiny, std::nan(""), 0.001, 30000, true, true, 0},
      {"1 x 1, start infinite", tiny, INFINITY, 0.5, 10, true, true, 0},
      {"24 megapixels at full size, 0.01 over 36", photo, 0, 0.01, 36, true, true, 0},
      {"1000 x 1000 at full size, 0.001 over 36", square, 0, 0.001, 36, true, true, 0},
      {"24 megapixels, 0.1 over 10", photo, 0, 0.1, 10, false, false, any},
      {"24 megapixels, 0.01 over 10", photo, 0, 0.01, 10, false, false, any},
      {"1000 x 1000, 0.001 over 1", square, 0, 0.001, 1, false, false, any},
      {"1 x 1, 35,000 angles", tiny, 0, 0.001, 35, true, false, any},
      {"A4 one bit, 0.1 over 3", a4, -1, 0.1, 3, true, false, -1.2},
      {"A4 one bit, 0.01 over 1", a4, -1, 0.01, 1, true, false, -1.23},
      {"1000 x 1000 one bit, 0.01 over 1", page, 0, 0.01, 1, true, false, -0.49},
  };
  EXPECT_EXIT(
      {
        if (!LimitCpuSecondsAbove(120)) _exit(99);
        RunFineCases(cases);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SkewDetection, TheFinePlanCountsAnglesAndWork) {
  auto page = TurnedTextPage(1000, 1000, 0.49);
  const TKVSkewFinePlan plan = KVSkewFinePlan(page.get(), 0, 0.01, 1, true);
  EXPECT_TRUE(plan.accepted);
  EXPECT_EQ(plan.angles, 99);  // offsets -0.49 .. 0.49
  EXPECT_EQ(KVSkewFinePlan(page.get(), 0, 0.5, 2, true).angles, 3);
  EXPECT_EQ(KVSkewFinePlan(page.get(), 0, -0.5, 2, true).angles, 3);
  EXPECT_EQ(KVSkewFinePlan(page.get(), 0, 0.5, 0, true).angles, 0);
  // Each angle costs its runs: a colour page over 36 degrees in thousandths is past the budget, in
  // hundredths on its 256 x 256 working page within it.
  auto colour = Gradient(1000, 1000);
  EXPECT_TRUE(KVSkewFinePlan(colour.get(), 0, 0.01, 36, false).accepted);
  EXPECT_FALSE(KVSkewFinePlan(colour.get(), 0, 0.001, 36, true).accepted);
  EXPECT_GT(KVSkewFinePlan(colour.get(), 0, 0.01, 36, true).cost, 10 * KVSkewFinePlan(colour.get(), 0, 0.01, 2, true).cost);
  // Reading a one-bit page once: its columns are summed only when a quarter turn is tried.
  const double rows = KVSkewFinePlan(page.get(), 0, 1, 1, true).cost;
  EXPECT_EQ(KVSkewFinePlan(page.get(), 180, 1, 1, true).cost, rows);
  EXPECT_GT(KVSkewFinePlan(page.get(), 90, 1, 1, true).cost, rows + 1e6);
  // The angle cap: 36,000 angles at most, whatever the page.
  auto tiny = Gradient(1, 1);
  EXPECT_TRUE(KVSkewFinePlan(tiny.get(), 0, 0.001, 35, true).accepted);
  // As the search counts them: the repeated sums of 0.001 fall just inside each end once more.
  EXPECT_EQ(KVSkewFinePlan(tiny.get(), 0, 0.001, 35, true).angles, 35001);
  EXPECT_FALSE(KVSkewFinePlan(tiny.get(), 0, 0.001, 37, true).accepted);
  // A 46-megapixel colour page is read whole under any grey weights.
  TKVBitmap photo(8000, 5800, kv24RGB);
  const int32_t saved[3] = {gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef};
  const double quarterTurn = KVSkewFinePlan(colour.get(), 90, 1, 1, true).cost;
  for (const auto& w : {std::array<int32_t, 3>{21, 71, 8}, std::array<int32_t, 3>{1000, 0, 0}}) {
    gRedToGrayCoef = w[0], gGreenToGrayCoef = w[1], gBlueToGrayCoef = w[2];
    EXPECT_TRUE(KVSkewFinePlan(&photo, 0, 1, 1, true).accepted) << w[0];
  }
  // Grey values past a byte are turned as four planes.
  EXPECT_GT(KVSkewFinePlan(colour.get(), 90, 1, 1, true).cost, quarterTurn + 3e7);
  gRedToGrayCoef = saved[0], gGreenToGrayCoef = saved[1], gBlueToGrayCoef = saved[2];
}

TEST(SkewDetection, AScanSizedPageIsSearchedAtFullSize) {
  // 1700 x 2200 lines turned by 2 degrees: 21 angles at full size turn 78 million pixels, past
  // 2^26 but within 32 turns of the page.
  auto turned = WhiteBits(1700, 2200);
  for (int32_t y = 100; y < 2100; y += 40)
    for (int32_t t = 0; t < 4; ++t)
      for (int32_t x = 100; x < 1600; ++x)
        if ((x / 50 + y) % 5 != 0) SetBit(*turned, x, y + t, false);
  _RotateEx(turned.get(), 2, false, TRGB{255, 255, 255});
  EXPECT_NEAR(_KVSkewDetectionFine(turned.get(), -1.5, 0.1, 2, true), -2, 0.15);
}

TEST(SkewDetection, TheFineSearchCountsTheCanvasOfTheTurnedPage) {
  // A 32 x 8192 strip is searched on a 256 x 65536 page: turned by 45 degrees its canvas would
  // take 6 GB. Refused before anything is made, under an address-space limit.
  EXPECT_EXIT(
      {
        auto strip = WhiteBits(32, 8192);
        if (!LimitAddressSpaceAbove(uint64_t(256) << 20)) _exit(3);
        try {
          _exit(_KVSkewDetectionFine(strip.get(), 45, 1, 2, false) == 45 ? 0 : 4);
        } catch (...) {
          _exit(5);
        }
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SkewDetection, ALargeBlankOneBitPageIsReadWithinItsBudget) {
  // A blank 30000-square one-bit page (112 MB) searched at full size at one angle: read in place,
  // its counts take 56 MB and its columns are not summed. Refused or answered under an
  // address-space limit of 300 MB above the page.
  EXPECT_EXIT(
      {
        auto page = std::make_unique<TKVBitmap>();
        page->MinFileSize = INT64_MAX;
        page->Allocate(30000, 30000, kv1g);
        for (int32_t y = 0; y < 30000; ++y) std::memset(page->GetScanLine(y), 0xFF, size_t(page->GetRowLen()));
        TAttached blank(std::move(page));
        if (!LimitAddressSpaceAbove(uint64_t(300) << 20) || !LimitCpuSecondsAbove(120)) _exit(3);
        try {
          _exit(blank.proc().SkewDetectionFine(1, 1, 1, true) == 1 ? 0 : 4);
        } catch (...) {
          _exit(5);
        }
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SkewDetection, OrdinaryScansAreSearchedAtFullSize) {
  // Text pages of A4 at 300 and 600 dpi turned by small angles, one bit and colour (a grey page is
  // made colour by the frame): the searches from the transform's answer (within 0.3 degrees of the
  // turn) and over 10 degrees from 0 are within the budget, and end within 0.1 degree of the turn.
  // Searched here: every one-bit page at 300 dpi and the one turned 2.7 degrees at 600, colour
  // pages at 300 dpi turned 1.23 and -4 degrees and at 600 turned -4.
  for (const int32_t dpi : {300, 600})
    for (const double turn : {0.3, 1.23, 2.7, -4.0}) {
      auto bits = TurnedTextPage(2480 * dpi / 300, 3508 * dpi / 300, turn);
      auto colour = std::make_unique<TKVBitmap>();
      colour->Assign(bits.get());
      colour->SetPixelFormat(kv24RGB);
      const double c = -turn + 0.27;
      for (TKVBitmap* page : {bits.get(), colour.get()}) {
        const bool isColour = page == colour.get();
        EXPECT_TRUE(KVSkewFinePlan(page, c, 0.1, 3, true).accepted) << dpi << " " << turn << " " << isColour;
        EXPECT_TRUE(KVSkewFinePlan(page, -turn - 0.04, 0.01, 1, true).accepted) << dpi << " " << turn << " " << isColour;
        EXPECT_TRUE(KVSkewFinePlan(page, 0, 0.1, 10, true).accepted) << dpi << " " << turn << " " << isColour;
      }
      const bool searchBits = dpi == 300 || turn == 2.7, searchColour = turn == -4.0 || (dpi == 300 && turn == 1.23);
      for (auto* page : {&bits, &colour}) {
        if (!(page == &bits ? searchBits : searchColour)) continue;
        TAttached a(std::move(*page));
        const double coarse = a.proc().SkewDetectionFine(c, 0.1, 3, true);
        EXPECT_NEAR(coarse, -turn, 0.1) << dpi << " " << turn;
        if (dpi == 600 && page == &bits) continue;
        EXPECT_NEAR(a.proc().SkewDetectionFine(coarse, 0.01, 1, true), -turn, 0.1) << dpi << " " << turn;
      }
    }
}

TEST(SkewDetection, TheResampledPageIsBoundedByThePicture) {
  // lines_rot5 is 326 x 308: a page of 4 megapixels at most (twice the picture is less).
  auto page = LoadPnm("analysis/lines_rot5.pbm");
  ASSERT_EQ(page->GetWidth(), 326);
  EXPECT_NEAR(_KVSkewDetection(page.get(), 2100, 20, 0.1, false, nullptr, nullptr), 5, 0.2);  // 2100 x 1984
  EXPECT_EQ(_KVSkewDetection(page.get(), 2200, 20, 0.1, false, nullptr, nullptr), 0);         // 2200 x 2078
  // A larger picture may be resampled to twice its pixels.
  auto wide = WhiteBits(3000, 1000);
  for (int32_t x = 100; x < 2900; ++x) SetBit(*wide, x, 500 + x / 60, false);
  EXPECT_NE(_KVSkewDetection(wide.get(), 4200, 20, 0.1, false, nullptr, nullptr), 0);  // 4200 x 1400
  EXPECT_EQ(_KVSkewDetection(wide.get(), 4300, 20, 0.1, false, nullptr, nullptr), 0);  // 4300 x 1433
}

TEST(SkewDetection, TheTransformIsBoundedByItsVotes) {
  // A 16 x 16 black page resampled to 2048 x 2048 would vote 4 million black pixels at 1,799
  // angles, a checkerboard half of them: past 3 x 2^30 votes, refused (0) at once. Counted votes
  // within the budget still run: 20 degrees of the same page.
  EXPECT_EXIT(
      {
        auto black = std::make_unique<TKVBitmap>(16, 16, kv1g);
        for (int32_t y = 0; y < 16; ++y) std::memset(black->GetScanLine(y), 0, size_t(black->GetRowLen()));
        auto checks = WhiteBits(16, 16);
        for (int32_t y = 0; y < 16; ++y)
          for (int32_t x = (y % 2); x < 16; x += 2) SetBit(*checks, x, y, false);
        if (!LimitCpuSecondsAbove(60)) _exit(3);
        int failures = 0;
        for (TKVBitmap* page : {black.get(), checks.get()}) {
          TAttached a(std::make_unique<TKVBitmap>());
          a.image->Assign(page);
          const double before = CpuSeconds();
          failures += a.proc().SkewDetection(2048, 180, 0.1, false) != 0;
          failures += CpuSeconds() - before > 0.5 ? 10 : 0;
        }
        // 4 million black pixels at 2 angles (range 1 at precision 0.5).
        const double before = CpuSeconds();
        failures += _KVSkewDetection(black.get(), 2048, 1, 0.5, false, nullptr, nullptr) == 0 ? 100 : 0;
        failures += CpuSeconds() - before > 5 ? 1000 : 0;
        _exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SkewDetection, AScannedPageWithAPictureIsAnswered) {
  // An A4 300-dpi text page with a dark header and a halftone picture, 27% ink: resampled to
  // 2048 it votes 1.6 million black pixels, at 799 angles 1.3 x 10^9 votes (at 1,799 angles,
  // 2.9 x 10^9: within the budget too, but slow under the sanitizer).
  auto page = TurnedTextPage(2480, 3508, 1.23);
  for (int32_t y = 120; y < 260; ++y)
    for (int32_t x = 150; x < 2330; ++x) SetBit(*page, x, y, false);
  for (int32_t y = 1000; y < 2700; ++y)
    for (int32_t x = 300; x < 2200; ++x)
      if ((x + y) % 2) SetBit(*page, x, y, false);
  EXPECT_NE(_KVSkewDetection(page.get(), 2048, 80, 0.1, false, nullptr, nullptr), 0);
}

TEST(SkewDetection, AColourPageWithoutEdgesIsNotResampled) {
  // The transform needs a 1-bit page: a resampled colour page without edges gives 0 before any
  // page is made, under an address-space limit far below the 16384-wide page.
  EXPECT_EXIT(
      {
        auto colour = ColourPage("analysis/lines_rot5.pbm");
        if (!LimitAddressSpaceAbove(uint64_t(64) << 20)) _exit(3);
        const double angle = _KVSkewDetection(colour.get(), 16384, 180, 0.1, false, nullptr, nullptr);
        _exit(angle == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SkewDetection, OrientationOfTextLines) {
  TAttached lines(LoadPnm("analysis/page.pbm"));
  EXPECT_EQ(lines.proc().CalcOrientation(), 0);
  EXPECT_EQ(lines.logged.Finishes(), 1);
  auto turned = LoadPnm("analysis/page.pbm");
  _RotateEx(turned.get(), 90, false, TRGB{255, 255, 255});
  TAttached down(std::move(turned));
  EXPECT_EQ(down.proc().CalcOrientation(), 90);
  // A grey page answers as its colour copy does.
  for (bool turn : {false, true}) {
    auto grey = LoadPnm("analysis/page.pbm");
    if (turn) _RotateEx(grey.get(), 90, false, TRGB{255, 255, 255});
    grey->SetPixelFormat(kv8g);
    auto colour = std::make_unique<TKVBitmap>();
    colour->AssignImage(grey.get());
    colour->SetPixelFormat(kv24RGB);
    TAttached g(std::move(grey)), c(std::move(colour));
    EXPECT_EQ(g.proc().CalcOrientation(), c.proc().CalcOrientation());
    EXPECT_EQ(g.proc().CalcOrientation(), turn ? 90 : 0);
    EXPECT_EQ(g.image->GetPixelFormat(), kv8g);
  }
}

TEST(SkewDetection, ComponentOperationsMeasureOnly) {
  // A colour page at full size is always edge-detected: the lines' edges keep their turn.
  TAttached turned(ColourPage("analysis/lines_rot5.pbm"));
  EXPECT_NEAR(turned.proc().SkewDetection(0, 20, 1, false), 5, 1);
  auto colour = ColourPage("analysis/lines.pbm");
  const auto before = PixelsOf(*colour);
  TAttached a(std::move(colour));
  EXPECT_EQ(a.proc().SkewDetection(0, 20, 1, false), 0);
  EXPECT_NEAR(a.proc().SkewDetectionFine(0, 0.5, 4, false), 0, 0.5);
  a.proc().CalcOrientation();
  EXPECT_EQ(PixelsOf(*a.image), before);
  EXPECT_EQ(a.proc().UndoCount(), 0);
  EXPECT_EQ(a.logged.Finishes(), 3);
  // The transform's progress goes through the component's handler, then one finish.
  a.logged.events.clear();
  a.proc().SkewDetection(0, 20, 1, false);
  EXPECT_EQ(a.logged.events.front(), "progress 0");
  EXPECT_EQ(a.logged.events.back(), "finish");

  // Without pixels there is nothing to measure.
  TLoggedProc none;
  EXPECT_EQ(none.proc.SkewDetection(0, 20, 1, false), 0);
  EXPECT_EQ(none.proc.SkewDetectionFine(2.5, 0.5, 4, false), 2.5);
  EXPECT_EQ(none.proc.CalcOrientation(), 0);
  // Refusal: a format outside the set without conversion.
  TAttached grey(MakeBitmap(20, 20, kv8g));
  grey.proc().AutoConvertFormat = false;
  EXPECT_EQ(grey.proc().SkewDetection(0, 20, 1, false), 0);
  EXPECT_EQ(grey.proc().SkewDetectionFine(2.5, 0.5, 4, false), 2.5);
  EXPECT_EQ(grey.logged.Finishes(), 0);
}
