/*
 * Checks drawing results against rules worked out pixel by pixel: membership of regions, copies
 * through a clip and stretched copies, then integer scaling and seeded random numbers. Region
 * tests probe single pixels through In, so a wrong edge shows up as one coordinate. Bitmap tests
 * fill 24-bit rows by hand and read raw bytes back from ScanLine, where a pixel is stored blue,
 * green, red, so byte 3 * x is the blue of column x. The stretch mode stays with the destination
 * canvas until it is changed, so the order of those steps matters.
 */
#include "platform/region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/mul_div.h"
#include "platform/random.h"

namespace {
bool In(const TRegion& r, int x, int y) { return r.Pixels.contains(QPoint(x, y)); }

// A pf24bit picture whose pixel (x, y) is (x, y, seed) as red, green, blue.
TBitmap Pattern(int w, int h, int seed) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.ScanLine(y) + 3 * x;
      // The seed lands in byte 0, so a test can tell which of two patterns a pixel came from by
      // reading that byte alone.
      p[0] = uint8_t(seed), p[1] = uint8_t(y), p[2] = uint8_t(x);
    }
  return b;
}
}  // namespace

TEST(Region, RectanglesLeaveOutTheirRightAndBottomEdge) {
  TRegion r = CreateRectRgn(2, 3, 5, 7);
  EXPECT_TRUE(In(r, 2, 3));
  EXPECT_TRUE(In(r, 4, 6));
  EXPECT_FALSE(In(r, 5, 3));
  EXPECT_FALSE(In(r, 2, 7));
  // Left equals right, so no column satisfies 4 <= x < 4 and the region is empty.
  EXPECT_TRUE(CreateRectRgn(4, 4, 4, 9).Pixels.isEmpty());
}

TEST(Region, PolygonsCoverThePixelsWhoseCentresLieInside) {
  // Right triangle (0,0) (10,0) (0,10): the centre (x + .5, y + .5) is inside when x + y + 1 < 10.
  for (int fill : {WINDING, ALTERNATE}) {
    // Pixels with x + y == 9 are left out below because their centres lie exactly on the slanted
    // edge: (4, 5) gives 4.5 + 5.5 = 10. Both fill rules must agree, since the outline winds only
    // once.
    TRegion t = CreatePolygonRgn({{0, 0}, {10, 0}, {0, 10}}, fill);
    for (int y = -1; y <= 10; ++y)
      for (int x = -1; x <= 10; ++x)
        if (x + y != 9) EXPECT_EQ(In(t, x, y), x >= 0 && y >= 0 && x + y < 9) << x << "," << y;
  }
  // A star drawn in one stroke winds twice round its centre: winding fills it, alternate does not.
  std::vector<TPoint> star{{50, 0}, {79, 90}, {2, 35}, {97, 35}, {21, 90}};
  EXPECT_TRUE(In(CreatePolygonRgn(star, WINDING), 50, 50));
  EXPECT_FALSE(In(CreatePolygonRgn(star, ALTERNATE), 50, 50));
  // This pixel is in the top point of the star, which the stroke winds round once, so alternate
  // fills it too.
  EXPECT_TRUE(In(CreatePolygonRgn(star, ALTERNATE), 50, 10));
}

TEST(Region, RoundRectanglesHaveQuarterEllipseCorners) {
  TRegion r = CreateRoundRectRgn(0, 0, 40, 20, 20, 10);
  EXPECT_FALSE(In(r, 0, 0));
  EXPECT_FALSE(In(r, 39, 19));
  EXPECT_TRUE(In(r, 10, 0));  // where the top edge starts
  EXPECT_TRUE(In(r, 0, 5));
  EXPECT_TRUE(In(r, 20, 10));
  // Corner pixels are in where their centre is inside the ellipse of radii 10 x 5 about (10, 5).
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) {
      // Pixels near the curve are skipped: (3, 1) gives 0.4225 + 0.49 = 0.9125, within 0.25 of 1.
      // Pixel (0, 0) gives 0.9025 + 0.81 = 1.7125 and must be outside.
      const double dx = (x + 0.5 - 10) / 10, dy = (y + 0.5 - 5) / 5, d = dx * dx + dy * dy;
      if (std::abs(d - 1) > 0.25) EXPECT_EQ(In(r, x, y), d < 1) << x << "," << y;
    }
}

TEST(Region, CombineIsExact) {
  const TRegion a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15);
  TRegion d;
  // The overlap is one 5 x 5 square, hence a simple region; the union has a stepped outline that
  // no single rectangle can describe.
  EXPECT_EQ(CombineRgn(d, a, b, RGN_AND), SIMPLEREGION);
  EXPECT_EQ(d.Pixels, QRegion(5, 5, 5, 5));
  EXPECT_EQ(CombineRgn(d, a, b, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(In(d, 0, 0) && In(d, 14, 14) && !In(d, 14, 0));
  CombineRgn(d, a, b, RGN_XOR);
  EXPECT_TRUE(In(d, 0, 0) && !In(d, 7, 7) && In(d, 14, 14));
  EXPECT_EQ(CombineRgn(d, a, CreateRectRgn(20, 20, 30, 30), RGN_AND), NULLREGION);
}

TEST(Region, DrawingThroughAClipCopiesOnlyTheRegion) {
  TBitmap frame = Pattern(12, 9, 1), b = Pattern(12, 9, 2);
  TRegion r;
  CombineRgn(r, CreateRectRgn(1, 1, 4, 3), CreatePolygonRgn({{6, 0}, {12, 0}, {12, 6}}, WINDING), RGN_OR);
  SelectClipRgn(frame.Canvas(), &r);
  frame.Canvas().Draw(0, 0, b);
  SelectClipRgn(frame.Canvas(), nullptr);
  // The expected value is asked of r itself, so pixels on the triangle's slanted edge need no
  // special case.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(frame.ScanLine(y)[3 * x], In(r, x, y) ? 2 : 1) << x << "," << y;
  // With the clip removed, drawing covers everything again.
  frame.Canvas().Draw(0, 0, b);
  EXPECT_EQ(frame.ScanLine(8)[0], 2);
}

TEST(StretchMode, ColorOnColorIsNearestAndHalftoneSmoothsTheSourceRectangleAlone) {
  TBitmap src;
  src.SetPixelFormat(pf24bit);
  src.SetSize(4, 1);
  const uint8_t values[4] = {0, 100, 200, 250};
  for (int x = 0; x < 4; ++x) std::fill_n(src.ScanLine(0) + 3 * x, 3, values[x]);
  TBitmap dst;
  dst.SetPixelFormat(pf24bit);
  dst.SetSize(8, 1);
  TCanvas& c = dst.Canvas();
  EXPECT_EQ(c.GetStretchBltMode(), COLORONCOLOR);
  // Nearest: 2x enlargement of pixels 1..2 repeats each.
  c.CopyRect({0, 0, 4, 1}, src.Canvas(), {1, 0, 3, 1});
  EXPECT_EQ(dst.ScanLine(0)[0], 100);
  EXPECT_EQ(dst.ScanLine(0)[3], 100);
  EXPECT_EQ(dst.ScanLine(0)[6], 200);
  EXPECT_EQ(c.SetStretchBltMode(HALFTONE), COLORONCOLOR);
  // Enlarging pixels 1..2 stays within 100..200: neither 0 nor 250 bleeds in.
  c.CopyRect({0, 0, 8, 1}, src.Canvas(), {1, 0, 3, 1});
  for (int x = 0; x < 8; ++x) {
    EXPECT_GE(dst.ScanLine(0)[3 * x], 100);
    EXPECT_LE(dst.ScanLine(0)[3 * x], 200);
  }
  EXPECT_LT(dst.ScanLine(0)[0], dst.ScanLine(0)[21]);  // smooth, increasing left to right
  // Shrinking averages: 4 pixels onto 1.
  c.CopyRect({0, 0, 1, 1}, src.Canvas(), {0, 0, 4, 1});
  // The integer division gives 137 where the exact mean is 137.5; the margin of 2 accepts either
  // rounding.
  EXPECT_NEAR(dst.ScanLine(0)[0], (0 + 100 + 200 + 250) / 4, 2);
  // An unknown mode returns 0 and leaves the current one in place.
  EXPECT_EQ(c.SetStretchBltMode(12345), 0);
  EXPECT_EQ(c.GetStretchBltMode(), HALFTONE);
}

TEST(StretchMode, HalftoneKeepsAUniformRectangleExactlyItsColour) {
  // A 24-bit picture, stretched up and down at odd sizes: no edge row or column loses a level.
  struct {
    int sw, sh, dw, dh;
  } cases[] = {{40, 11, 40, 49}, {11, 30, 49, 30}, {5, 3, 37, 23}, {37, 23, 9, 5}, {40, 30, 17, 44}};
  for (auto c : cases) {
    TBitmap src;
    src.SetPixelFormat(pf24bit);
    // The spare pixel on each side lets the source rectangle start at (1, 1). It has the same
    // colour, so a difference comes from the resampling arithmetic and not from neighbouring
    // pixels.
    src.SetSize(c.sw + 2, c.sh + 2);
    for (int y = 0; y < c.sh + 2; ++y)
      for (int x = 0; x < c.sw + 2; ++x) {
        uint8_t* p = src.ScanLine(y) + 3 * x;
        p[0] = 210, p[1] = 140, p[2] = 90;
      }
    TBitmap dst;
    dst.SetPixelFormat(pf24bit);
    dst.SetSize(c.dw, c.dh);
    dst.Canvas().SetStretchBltMode(HALFTONE);
    dst.Canvas().CopyRect({0, 0, c.dw, c.dh}, src.Canvas(), {1, 1, c.sw + 1, c.sh + 1});
    int wrong = 0;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        const uint8_t* p = dst.ScanLine(y) + 3 * x;
        // Only the first two wrong pixels of a case are reported, so one bad ratio does not flood
        // the log.
        if ((p[0] != 210 || p[1] != 140 || p[2] != 90) && wrong++ < 2)
          ADD_FAILURE() << c.sw << "x" << c.sh << " onto " << c.dw << "x" << c.dh << " at " << x << "," << y << ": "
                        << int(p[2]) << "," << int(p[1]) << "," << int(p[0]);
      }
  }
}

TEST(MulDiv, SixtyFourBitProductRoundedHalfAwayFromZero) {
  // Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. 100000 * 100000 exceeds 32 bits,
  // but its quotient fits. A zero divisor or a quotient beyond 32 bits gives -1.
  struct {
    int32_t a, b, c, expected;
  } cases[] = {
      {5, 1, 2, 3},       {-5, 1, 2, -3},       {5, -1, 2, -3},       {7, 1, 3, 2},
      {100000, 100000, 100000, 100000},         {1, 1, 0, -1},        {INT32_MAX, 2, 1, -1},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {-4, 3, -2, 6},
  };
  for (auto& t : cases) EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected) << t.a << "*" << t.b << "/" << t.c;
}

TEST(Random, SeededSequencesRepeatAndStayInRange) {
  SetRandSeed(1234);
  std::vector<int32_t> first;
  for (int i = 0; i < 200; ++i) first.push_back(Random(7));
  SetRandSeed(1234);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(Random(7), first[i]);
  int seen[7] = {};
  for (int32_t v : first) {
    // These stop the test before v is used as an index into the seven counters.
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 7);
    ++seen[v];
  }
  // An even spread of 200 draws over 7 values is about 28 each, so this bound leaves room for
  // chance.
  for (int n : seen) EXPECT_GT(n, 10);
  EXPECT_EQ(Random(0), 0);
  // Each thread has its own generator.
  SetRandSeed(99);
  uint32_t other = 0;
  // The join must come before other is read. A new thread starts from seed 0, while the 99 set
  // above stays with this one.
  std::thread([&] { other = GetRandSeed(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetRandSeed(), 99u);
}
