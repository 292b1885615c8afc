// Skew by the Hough transform and by trial rotations, and text orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "imaging/processing/rotate.h"
#include "imaging/processing/skew_detection.h"
#include "tests/imaging/processing/kelvora_proc_support.h"
#include "tests/support/address_limit.h"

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

TEST(SkewDetection, TheFineSearchIsBoundedByTheTurnedPixels) {
  // A small picture: 2^26 pixels turned, 1024 angles of a 256 x 256 working page, 4096 of a 128 x 128 one.
  EXPECT_TRUE(KVSkewFineWithinBudget(256 * 256, 1000 * 1000, 0.01, 10));  // 1001 angles
  EXPECT_FALSE(KVSkewFineWithinBudget(256 * 256, 1000 * 1000, 0.01, 11));
  EXPECT_TRUE(KVSkewFineWithinBudget(128 * 128, 128 * 128, -0.01, 40));
  EXPECT_FALSE(KVSkewFineWithinBudget(128 * 128, 128 * 128, 0.01, 41));
  EXPECT_TRUE(KVSkewFineWithinBudget(int64_t(1) << 26, int64_t(1) << 20, 0.5, 0));  // one angle
  EXPECT_FALSE(KVSkewFineWithinBudget((int64_t(1) << 26) + 1, int64_t(1) << 20, 0.5, 0));
  // A larger picture: 32 turns of it, 32 angles of an A4 page scanned at 300 dpi searched at full size.
  const int64_t a4 = 2480 * 3508;
  EXPECT_TRUE(KVSkewFineWithinBudget(a4, a4, 0.1, 2));   // 21 angles
  EXPECT_TRUE(KVSkewFineWithinBudget(a4, a4, 0.5, 10));  // 21 angles
  EXPECT_TRUE(KVSkewFineWithinBudget(a4, a4, 0.1, 3));   // 31 angles
  EXPECT_FALSE(KVSkewFineWithinBudget(a4, a4, 0.1, 4));  // 41 angles
  // A 1000 x 1000 picture is searched on a 256 x 256 page: a step of 0.01 over 36 degrees is past
  // the budget, 0.1 over 10 degrees well within it.
  auto square = Gradient(1000, 1000);
  EXPECT_EQ(_KVSkewDetectionFine(square.get(), 0.25, 0.01, 36, false), 0.25);
  EXPECT_FALSE(KVSkewFineWithinBudget(1000 * 1000, 1000 * 1000, 0.1, 10));
  EXPECT_TRUE(KVSkewFineWithinBudget(256 * 256, 1000 * 1000, 0.1, 10));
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
