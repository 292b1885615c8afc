// Red-eye removal, fill, marks, merge and the pen marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/core/mask.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/pixel_paint.h"
#include "platform/bitmap.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// A view that records the rectangles it is asked to repaint.
class TRectView : public TKelvoraView {
public:
  // Kept in call order, one entry per call, so that a test can check both the number of repaints
  // and their bounds.
  std::vector<TRect> rects;
  void UpdateRect(const TRect& rect) override {
    rects.push_back(rect);
    TKelvoraView::UpdateRect(rect);
  }
};

std::unique_ptr<TKVBitmap> Converted(TKVBitmap& source, TKVPixelFormat format) {
  auto copy = std::make_unique<TKVBitmap>();
  copy->Assign(&source);
  copy->ConvertToPixelFormat(format);
  return copy;
}

}  // namespace

TEST(RedEyes, RednessAboveSevenTenthsLosesRed) {
  struct TCase {
    TRGB from, to;  // blue, green, red
  };
  // t is red / (green + blue). The expected bytes follow from f: red x f, green x (3 + f) / 4 and
  // blue x (1 + f) / 2, rounded. For t = 0.8 that is 80 x 0.855625 = 68, 50 x 0.964 = 48 and 50 x
  // 0.928 = 46. Black, where green + blue is 0, stays black.
  const TCase cases[] = {
      {Grey(128), Grey(128)},                                    // t = 0.5
      {TRGB{50, 50, 70}, TRGB{50, 50, 70}},                      // t = 0.7 exactly
      {TRGB{40, 40, 200}, TRGB{20, 30, 0}},                      // t = 2.5: f = 0
      {TRGB{50, 50, 80}, TRGB{46, 48, 68}},                      // t = 0.8: f = 0.855625
      {TRGB{0, 1, 100}, TRGB{0, 1, 0}},                          // green 1: q = blue = 0, k = 0.5
      {TRGB{0, 0, 0}, TRGB{0, 0, 0}},
      {TRGB{255, 0, 255}, TRGB{148, 0, 41}},                     // q = 255 limited to k = 1.5
  };
  auto image = std::make_unique<TKVBitmap>(int32_t(std::size(cases)), 2, kv24RGB);
  for (size_t i = 0; i < std::size(cases); ++i) {
    Pixel(*image, int32_t(i), 0) = cases[i].from;
    Pixel(*image, int32_t(i), 1) = cases[i].from;
  }
  _KVRemoveRedEyes(image.get(), 0, 0, int32_t(std::size(cases)), 1, nullptr, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Str(Pixel(*image, int32_t(i), 0)), Str(cases[i].to)) << i;
    EXPECT_EQ(Str(Pixel(*image, int32_t(i), 1)), Str(cases[i].from)) << i;  // below the rectangle
  }
}

TEST(Fill, RectanglesOfColourAndOneBitFillsKeepNeighbourBits) {
  auto image = Gradient(8, 6);
  // x2 = 100 lies past the 8 columns, so the fill ends at the right edge; y2 = 3 is exclusive, so
  // rows 1 and 2 are filled.
  _Fill(image.get(), 2, 1, 100, 3, TRGB{1, 2, 3}, nullptr, nullptr);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && y >= 1 && y < 3;
      EXPECT_EQ(Str(Pixel(*image, x, y)), Str(inside ? TRGB{1, 2, 3} : Pixel(*Gradient(8, 6), x, y)));
    }
  // Both bytes start as 10101010, and bits 3 to 10 are filled, counted from the high bit. Setting
  // them gives 10111111 11101010, clearing them 10100000 00001010; the bits on either side must
  // survive. Red 1 sets the bits, while red 0 clears them even with blue and green at 255.
  for (auto [colour, bytes] : {std::pair{TRGB{0, 0, 1}, std::vector<uint8_t>{0xBF, 0xEA}},
                               std::pair{TRGB{255, 255, 0}, std::vector<uint8_t>{0xA0, 0x0A}}}) {
    TKVBitmap bits(16, 1, kv1g);
    bits.GetScanLine(0)[0] = 0xAA;
    bits.GetScanLine(0)[1] = 0xAA;
    _Fill(&bits, 3, 0, 11, 1, colour, nullptr, nullptr);
    EXPECT_EQ(RowOf(bits, 0), bytes) << int(colour.r);
  }
}

TEST(Fill, UnderAnEightBitSelectionSixteenBitPixelsBlend) {
  auto image = Uniform(20, 10, Grey(0));
  image->SetPixelFormat(kv48RGB);
  TKelvoraView view;
  view.SetLegacyBitmap(false);  // a memory image, which may hold 16-bit samples
  view.GetKVBitmap()->Assign(image.get());
  view.Update();
  view.SelectionBase = kvsbBitmap;
  view.SetSelectionMaskDepth(8);
  view.Select(2, 2, 12, 8);
  // Replaces the mask's values with 128 throughout its box, X2 and Y2 included, so the fill has to
  // blend and can't simply overwrite.
  TKVMask& mask = *view.GetSelectionMask();
  for (int32_t y = mask.Y1; y <= mask.Y2; ++y)
    for (int32_t x = mask.X1; x <= mask.X2; ++x) mask.SetPixel(x, y, 128);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.Fill(TRGB{255, 255, 255});
  TKVBitmap& result = *view.GetKVBitmap();
  ASSERT_EQ(int(result.GetPixelFormat()), int(kv48RGB)) << int(result.GetLocation());
  // 65535 x 128 / 256, cut to a whole number; dividing by 255 would give 32896.
  EXPECT_EQ(result.GetPixels_kv48RGB(5, 5).g, 32767);
  EXPECT_EQ(result.GetPixels_kv48RGB(0, 0).g, 0);
  EXPECT_EQ(proc.GetUndoCaptions(0), "Fill");
}

TEST(PaintMark, MarksEveryGapPlusOneFromTheCorner) {
  struct TCase {
    int32_t gap, x1, y1;
    TKVPixelFormat format;
    std::function<bool(int32_t, int32_t)> marked;
  };
  // The step is gap + 1, counted from (x1, y1): gap 2 from (1, 2) marks columns 1 and 4 in rows 2
  // and 5. A gap of 0 or below marks every pixel, and the 8-bit picture stays unmarked.
  const TCase cases[] = {
      {2, 0, 0, kv24RGB, [](int32_t x, int32_t y) { return x % 3 == 0 && y % 3 == 0; }},
      {2, 1, 2, kv24RGB, [](int32_t x, int32_t y) { return x >= 1 && y >= 2 && (x - 1) % 3 == 0 && (y - 2) % 3 == 0; }},
      {0, 0, 0, kv24RGB, [](int32_t, int32_t) { return true; }},
      {-3, 0, 0, kv24RGB, [](int32_t, int32_t) { return true; }},
      {0, 0, 0, kv8g, [](int32_t, int32_t) { return false; }},
  };
  for (const TCase& c : cases) {
    auto image = Uniform(7, 7, Grey(0));
    image->SetPixelFormat(c.format);
    _PaintMark(image.get(), c.x1, c.y1, 7, 7, c.gap, Grey(255), nullptr, nullptr);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 7; ++x)
        ASSERT_EQ(image->GetPixels(x, y).g == 255, c.marked(x, y)) << c.gap << " at " << x << "," << y;
  }
}

TEST(Merge, BlendsTheStretchedSourceByThePercent) {
  auto source = Gradient(2, 2);
  for (int32_t percent : {100, 0, 50}) {
    auto image = Uniform(4, 4, Grey(101));
    _Merge(image.get(), source.get(), percent, 0, 0, 4, 4, nullptr, nullptr);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        // Each source pixel covers a 2 x 2 block of the target, so halving the coordinates finds
        // it. The percent is the weight of the existing picture: 100 leaves it as it is, 0 shows
        // only the source.
        const TRGB s = Pixel(*source, x / 2, y / 2);
        const auto blend = [&](uint8_t v) { return uint8_t(std::nearbyint(101 * percent / 100.0 + v * (100 - percent) / 100.0)); };
        ASSERT_EQ(Str(Pixel(*image, x, y)), Str(TRGB{blend(s.b), blend(s.g), blend(s.r)})) << percent;
      }
  }
  auto one = Uniform(1, 1, Grey(200));
  auto image = Uniform(3, 2, Grey(101));
  _Merge(image.get(), one.get(), 50, 0, 0, 3, 2, nullptr, nullptr);
  EXPECT_EQ(Str(Pixel(*image, 2, 1)), Str(Grey(150)));  // 150.5 to even
}

TEST(Merge, OtherSourceFormatsGiveTheirConversionAndAnEmptySourceNothing) {
  auto colours = Gradient(6, 5);
  for (TKVPixelFormat format : {kv8g, kv1g, kv48RGB, kv8p}) {
    auto source = Converted(*colours, format);
    // Made from the converted source, not from colours, so what the format loses is missing on
    // both sides and only the merge is compared.
    auto reference = Converted(*source, kv24RGB);
    auto a = Uniform(9, 7, Grey(60));
    auto b = Uniform(9, 7, Grey(60));
    _Merge(a.get(), source.get(), 30, 1, 1, 8, 6, nullptr, nullptr);
    _Merge(b.get(), reference.get(), 30, 1, 1, 8, 6, nullptr, nullptr);
    EXPECT_TRUE(SameImage(*a, *b)) << int(format);
    // Rules out two merges that both did nothing, which would also be equal.
    EXPECT_FALSE(SameImage(*a, *Uniform(9, 7, Grey(60)))) << int(format);
  }
  TKVBitmap empty;
  auto image = Uniform(4, 4, Grey(60));
  _Merge(image.get(), &empty, 0, 0, 0, 4, 4, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*image, *Uniform(4, 4, Grey(60))));
}

TEST(Merge, TheMethodsCaptionFinishesAndMask) {
  auto original = Uniform(12, 8, Grey(10));
  TKelvoraView view;
  ShowIn(view, *original);
  // The box covers columns 3 to 7: (2, 3) and (8, 3) lie just outside and keep 10, while (4, 3)
  // becomes 10 / 2 + 210 / 2 = 110.
  view.Select(3, 2, 8, 6);
  TLoggedProc logged;
  logged.proc.SetAttachedKelvora(&view);
  logged.proc.SetUndoLimit(2);
  auto source = Uniform(2, 2, Grey(210));
  logged.proc.MergeKVBitmap(source.get(), 50);
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "Merge 50");
  EXPECT_EQ(logged.Finishes(), 1);
  TKVBitmap& image = *view.GetKVBitmap();
  EXPECT_EQ(Str(Pixel(image, 4, 3)), Str(Grey(110)));
  EXPECT_EQ(Str(Pixel(image, 2, 3)), Str(Grey(10)));
  EXPECT_EQ(Str(Pixel(image, 8, 3)), Str(Grey(10)));
  TBitmap eight;
  eight.SetPixelFormat(pf8bit);
  eight.SetSize(2, 2);
  logged.proc.Merge(&eight, 0);
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "Merge 0");
  // The TBitmap call adds two finishes to the count, where MergeKVBitmap added one.
  EXPECT_EQ(logged.Finishes(), 3);
  EXPECT_EQ(Str(Pixel(image, 2, 3)), Str(Grey(10)));
}

TEST(PenMarker, PaintsCloseColoursOnTheDiscWithoutUndoOrFinish) {
  auto image = Uniform(20, 20, Grey(100));
  Pixel(*image, 10, 7) = Grey(200);  // too far from the colour to replace
  TRectView view;
  ShowIn(view, *image);
  view.GetKVBitmap()->GetAlphaChannel()->Fill(0);
  TLoggedProc logged;
  logged.proc.SetAttachedKelvora(&view);
  // Grey 100 differs from the colour by 5, 5 and 0, exactly the tolerance, so the limit is
  // inclusive. Width 6 gives a radius of 3, so (10, 7) lies on the disc and only its own colour
  // spares it.
  logged.proc.PaintPenMarker(10, 10, 6, clRed, RGB2TColor(105, 95, 100), 5);
  TKVBitmap& result = *view.GetKVBitmap();
  EXPECT_EQ(logged.proc.UndoCount(), 0);
  EXPECT_TRUE(logged.events.empty());
  int painted = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const bool red = Pixel(result, x, y).r == 255;
      painted += red;
      EXPECT_EQ(result.GetAlpha(x, y), red ? 255 : 0);
      // Ring points round each coordinate: at most 3 + sqrt(0.5) from the centre.
      if (std::hypot(x - 10, y - 10) > 3.75) {
        EXPECT_FALSE(red) << x << "," << y;
      }
    }
  EXPECT_GT(painted, 20);
  EXPECT_EQ(Pixel(result, 10, 7).r, 200);
  EXPECT_EQ(Pixel(result, 10, 10).r, 255);
  ASSERT_EQ(view.rects.size(), 1u);
}

TEST(PenMarker, OutsidePointsNarrowPensAndTolerances) {
  struct TCase {
    int32_t x, y, width, tolerance;
    int painted;  // -1: more than one
  };
  // Points past the left, bottom and right edges paint nothing, widths 0 and 1 paint the one pixel
  // at the point, and a negative tolerance matches no colour, while 255 matches whatever is there.
  const TCase cases[] = {
      {-1, 5, 9, 255, 0}, {5, 20, 9, 255, 0}, {20, 5, 9, 255, 0}, {5, 5, 1, 255, 1},
      {5, 5, 0, 255, 1},  {5, 5, 9, -1, 0},   {5, 5, 9, 255, -1},
  };
  for (const TCase& c : cases) {
    TRectView view;
    auto gradient = Gradient(20, 20);
    ShowIn(view, *gradient);
    TKelvoraProc proc;
    proc.SetAttachedKelvora(&view);
    proc.PaintPenMarker(c.x, c.y, c.width, clRed, clBlack, c.tolerance);
    int painted = 0;
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x) painted += Str(Pixel(*view.GetKVBitmap(), x, y)) == Str(TRGB{0, 0, 255});
    if (c.painted < 0)
      EXPECT_GT(painted, 30) << c.x << "," << c.y;
    else
      EXPECT_EQ(painted, c.painted) << c.x << "," << c.y << " width " << c.width;
    // A point outside the picture asks for no repaint; a negative tolerance paints nothing but
    // still asks for one.
    EXPECT_EQ(view.rects.size(), c.painted == 0 && c.tolerance >= 0 ? 0u : 1u) << c.x << "," << c.y;
  }
}

TEST(PenMarker, TheViewRepaintsTheZoomedSquareAroundThePoint) {
  TRectView view;
  auto gradient = Gradient(40, 30);
  ShowIn(view, *gradient);
  view.SetZoom(200);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.PaintPenMarker(12, 9, 7, clRed, clBlack, 0);
  const int32_t cx = view.XBmp2Scr(12), cy = view.YBmp2Scr(9), e = 8;  // (3 + 1) x 2
  ASSERT_EQ(view.rects.size(), 1u);
  // Right and bottom are exclusive, hence the added 1: a 17-pixel square centred on the zoomed
  // point.
  EXPECT_EQ(view.rects[0], (TRect{cx - e, cy - e, cx + e + 1, cy + e + 1}));
}

TEST(PenMarker, TheWidestPenEqualsTwiceTheDiagonal) {
  auto a = Gradient(13, 9);
  auto b = Gradient(13, 9);
  // hypot(13, 9) is about 15.8, so diagonal is 16 and the pen 32 wide. Its radius spans the whole
  // picture from any point in it, and a wider pen has nothing left to reach.
  const int32_t diagonal = int32_t(std::ceil(std::hypot(13.0, 9.0)));
  EXPECT_TRUE(_PaintPenMarker(a.get(), 2, 3, INT32_MAX, Grey(7), Grey(0), 60));
  EXPECT_TRUE(_PaintPenMarker(b.get(), 2, 3, 2 * diagonal, Grey(7), Grey(0), 60));
  EXPECT_TRUE(SameImage(*a, *b));
  EXPECT_EQ(Str(Pixel(*a, 12, 8)), Str(Grey(7)));
}

TEST(PenMarker, TheWidestPenOnALargerPictureEqualsRingsUpToTheDiagonal) {
  // Every ring up to the diagonal, points held to the picture, as the unbounded pen would paint.
  auto byRings = [](TKVBitmap& image, int32_t x, int32_t y) {
    const int32_t W = image.GetWidth(), H = image.GetHeight();
    std::vector<uint8_t> touched(size_t(W) * size_t(H));
    // The rings start at radius 1, so the centre has to be marked on its own.
    touched[size_t(y) * size_t(W) + size_t(x)] = 1;
    const int64_t diagonal = int64_t(std::ceil(std::hypot(double(W), double(H))));
    for (int64_t c = 1; c <= diagonal; ++c) {
      // Twice the rounded circumference puts neighbouring points about half a pixel apart: radius
      // 1 gets 12 points.
      const int64_t n = 2 * int64_t(std::nearbyint(2 * std::numbers::pi * double(c)));
      for (int64_t i = 0; i < n; ++i) {
        const double a = double(i) * 2 * std::numbers::pi / double(n);
        // Points outside are moved to the edge rather than dropped, so large rings also mark
        // pixels along the rim.
        const int64_t px = std::clamp<int64_t>(int64_t(std::nearbyint(x + double(c) * std::cos(a))), 0, W - 1);
        const int64_t py = std::clamp<int64_t>(int64_t(std::nearbyint(y + double(c) * std::sin(a))), 0, H - 1);
        touched[size_t(py) * size_t(W) + size_t(px)] = 1;
      }
    }
    // Colouring waits until the rings are done, so each touched pixel is judged by its source
    // colour. Red is 40 or 200 in the stripes, so the test for below 128 equals being within 60 of
    // black.
    for (int32_t py = 0; py < H; ++py)
      for (int32_t px = 0; px < W; ++px)
        if (touched[size_t(py) * size_t(W) + size_t(px)] && Pixel(image, px, py).r < 128)
          Pixel(image, px, py) = Grey(7);
  };
  // Dark and light stripes: only the dark ones are within the tolerance of black.
  auto stripes = [] {
    auto image = std::make_unique<TKVBitmap>(600, 400, kv24RGB);
    // Cells 3 wide and 5 high alternate between 40 and 200, so pixels to paint and pixels to spare
    // lie side by side.
    for (int32_t y = 0; y < 400; ++y)
      for (int32_t x = 0; x < 600; ++x) Pixel(*image, x, y) = Grey((x / 3 + y / 5) % 2 ? 200 : 40);
    return image;
  };
  for (auto [x, y] : {std::pair{0, 0}, std::pair{599, 399}, std::pair{300, 200}, std::pair{17, 350}}) {
    auto painted = stripes(), expected = stripes();
    EXPECT_TRUE(_PaintPenMarker(painted.get(), x, y, INT32_MAX, Grey(7), Grey(0), 60));
    byRings(*expected, x, y);
    EXPECT_EQ(PixelsOf(*painted), PixelsOf(*expected)) << x << "," << y;
  }
}
