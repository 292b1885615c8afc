#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRegion>

#include "platform/bitmap.h"
#include "platform/dashed_pieces.h"
#include "platform/exceptions.h"
#include "tests/support/address_limit.h"
#include "tests/support/allocation_watch.h"

namespace {

TBitmap MakeBitmap(TPixelFormat format, int32_t w, int32_t h, TColor fill) {
  TBitmap b;
  b.SetPixelFormat(format);
  b.SetSize(w, h);
  b.Canvas().Brush.Color = fill;
  b.Canvas().FillRect(Rect(0, 0, w, h));
  return b;
}

// The picture's bytes, without the unused X byte of pf32bit and top bit of pf15bit.
std::vector<uint8_t> Bytes(const TBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t i = 0; i < b.RowLen(); ++i) {
      uint8_t v = b.ScanLine(y)[i];
      if (b.GetPixelFormat() == pf32bit && i % 4 == 3) continue;
      if (b.GetPixelFormat() == pf15bit && i % 2 == 1) v &= 0x7F;
      out.push_back(v);
    }
  return out;
}

// Points whose colour differs from `background`.
std::vector<TPoint> Painted(TBitmap& b, TColor background) {
  std::vector<TPoint> out;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x)
      if (b.Canvas().GetPixel(x, y) != background) out.push_back(Point(x, y));
  return out;
}

// The smallest rectangle holding the painted points, right and bottom included.
TRect PaintedBounds(TBitmap& b, TColor background) {
  TRect r{99999, 99999, -1, -1};
  for (const TPoint& p : Painted(b, background)) {
    r.Left = std::min(r.Left, p.x), r.Right = std::max(r.Right, p.x);
    r.Top = std::min(r.Top, p.y), r.Bottom = std::max(r.Bottom, p.y);
  }
  return r;
}

std::vector<TPoint> RectOutline(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  std::vector<TPoint> out;
  for (int32_t y = y1; y < y2; ++y)
    for (int32_t x = x1; x < x2; ++x)
      if (x == x1 || x == x2 - 1 || y == y1 || y == y2 - 1) out.push_back(Point(x, y));
  return out;
}

}  // namespace

TEST(CanvasTest, FillRectCoversExactlyItsPixels) {
  for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(int(format));
    TBitmap b = MakeBitmap(format, 20, 15, clBlack);
    b.Canvas().Brush.Color = clWhite;
    b.Canvas().FillRect(Rect(0, 0, 10, 10));
    std::vector<TPoint> painted = Painted(b, clBlack);
    ASSERT_EQ(painted.size(), 100u);
    for (const TPoint& p : painted) EXPECT_TRUE(p.x < 10 && p.y < 10);
    // A reversed rectangle or a clear brush fills nothing.
    b.Canvas().Brush.Color = clBlack;
    b.Canvas().FillRect(Rect(10, 10, 0, 0));
    b.Canvas().Brush.Style = bsClear;
    b.Canvas().FillRect(Rect(0, 0, 10, 10));
    EXPECT_EQ(Painted(b, clBlack).size(), 100u);
  }
}

TEST(CanvasTest, RectangleOutlineLeavesOutRightAndBottomEdges) {
  TBitmap b = MakeBitmap(pf24bit, 20, 20, clWhite);
  TCanvas& c = b.Canvas();
  c.Brush.Style = bsClear;
  c.Pen.Color = clBlack;
  c.Rectangle(2, 3, 9, 8);
  EXPECT_EQ(Painted(b, clWhite), RectOutline(2, 3, 9, 8));

  // With a brush the inside is filled; with a clear pen the fill covers the whole rectangle.
  c.Brush.Style = bsSolid;
  c.Brush.Color = clRed;
  c.Rectangle(2, 3, 9, 8);
  EXPECT_EQ(c.GetPixel(3, 4), clRed);
  EXPECT_EQ(c.GetPixel(2, 4), clBlack);
  c.Pen.Style = psClear;
  c.Brush.Color = clBlue;
  c.Rectangle(12, 12, 15, 14);
  std::vector<TPoint> blue;
  for (const TPoint& p : Painted(b, clWhite))
    if (c.GetPixel(p.x, p.y) == clBlue) blue.push_back(p);
  EXPECT_EQ(blue, (std::vector<TPoint>{{12, 12}, {13, 12}, {14, 12}, {12, 13}, {13, 13}, {14, 13}}));
}

TEST(CanvasTest, EllipseStaysInsideItsBox) {
  TBitmap b = MakeBitmap(pf32bit, 30, 30, clWhite);
  b.Canvas().Brush.Color = clRed;
  b.Canvas().Ellipse(5, 6, 20, 16);
  EXPECT_EQ(PaintedBounds(b, clWhite), (TRect{5, 6, 19, 15}));
  EXPECT_EQ(b.Canvas().GetPixel(12, 11), clRed);
  EXPECT_EQ(b.Canvas().GetPixel(5, 6), clWhite);  // corners stay outside
}

TEST(CanvasTest, RoundRectOutlinesItsBoxWithRoundedCorners) {
  TBitmap b = MakeBitmap(pf24bit, 40, 40, clWhite);
  TCanvas& c = b.Canvas();
  c.Pen.Color = clBlue;
  c.Brush.Style = bsClear;
  c.RoundRect(5, 6, 35, 30, 12, 8);
  EXPECT_EQ(PaintedBounds(b, clWhite), (TRect{5, 6, 34, 29}));
  EXPECT_EQ(c.GetPixel(20, 6), clBlue);   // straight edges are drawn
  EXPECT_EQ(c.GetPixel(34, 18), clBlue);
  EXPECT_EQ(c.GetPixel(5, 6), clWhite);   // the corners are cut off
  EXPECT_EQ(c.GetPixel(34, 29), clWhite);
  EXPECT_EQ(c.GetPixel(20, 18), clWhite);  // a clear brush leaves the inside
  c.Brush.Style = bsSolid;
  c.Brush.Color = clRed;
  c.RoundRect(5, 6, 35, 30, 12, 8);
  EXPECT_EQ(c.GetPixel(20, 18), clRed);
  EXPECT_EQ(c.GetPixel(5, 6), clWhite);  // the fill keeps to the rounded shape
}

TEST(CanvasTest, LineToLeavesOutItsEndPoint) {
  TBitmap b = MakeBitmap(pf24bit, 12, 12, clWhite);
  TCanvas& c = b.Canvas();
  c.MoveTo(1, 1);
  c.LineTo(5, 1);
  EXPECT_EQ(Painted(b, clWhite), (std::vector<TPoint>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
  EXPECT_EQ(c.GetPenPos(), Point(5, 1));
  c.LineTo(5, 4);  // continues: (5,1) drawn now, (5,4) not
  EXPECT_EQ(c.GetPixel(5, 1), clBlack);
  EXPECT_EQ(c.GetPixel(5, 3), clBlack);
  EXPECT_EQ(c.GetPixel(5, 4), clWhite);
  c.MoveTo(8, 8);
  c.LineTo(11, 11);
  EXPECT_EQ(c.GetPixel(10, 10), clBlack);
  EXPECT_EQ(c.GetPixel(11, 11), clWhite);
}

TEST(CanvasTest, DashedPenAndGapsFollowTheBrush) {
  TBitmap b = MakeBitmap(pf24bit, 40, 3, clWhite);
  TCanvas& c = b.Canvas();
  c.Pen.Style = psDash;
  c.Brush.Style = bsClear;
  c.MoveTo(0, 1);
  c.LineTo(40, 1);
  for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(c.GetPixel(x, 1), (x < 18 || x >= 24) ? clBlack : clWhite) << x;
  c.Brush.Style = bsSolid;
  c.Brush.Color = clRed;
  c.MoveTo(0, 1);
  c.LineTo(40, 1);
  EXPECT_EQ(c.GetPixel(20, 1), clRed);
}

// A line between the int32 limits across a small picture draws the pixels, and the dash phase, of
// its part inside: the same as a short line on the same course.
TEST(CanvasTest, LinesFromTheInt32LimitsDrawTheirPartInThePicture) {
  struct Case {
    TPenStyle style;
    TPoint a, b;            // the long line
    TPoint shortA, shortB;  // a short line with the same pixels and phase in the picture
  } cases[] = {
      {psSolid, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {0, 0}, {20, 20}},
      {psSolid, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {20, 20}, {-1, -1}},
      {psSolid, {INT32_MIN + 20, 0}, {INT32_MAX, 1}, {0, 0}, {20, 1}},  // steps down at x = 10
      {psSolid, {0, INT32_MIN + 20}, {1, INT32_MAX}, {0, 0}, {1, 20}},
      // 2^31 steps before (0, 0): the dot pattern (period 6) is 2 steps on there; 2^31 - 20 in the next.
      {psDot, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {-2, -2}, {20, 20}},
      {psDot, {INT32_MIN + 20, 0}, {INT32_MAX, 1}, {-6, 0}, {26, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << " " << c.style);
    TBitmap longLine = MakeBitmap(pf24bit, 16, 16, clWhite), shortLine = MakeBitmap(pf24bit, 16, 16, clWhite);
    for (auto [bitmap, a, b] : {std::tuple{&longLine, c.a, c.b}, std::tuple{&shortLine, c.shortA, c.shortB}}) {
      TCanvas& canvas = bitmap->Canvas();
      canvas.Pen.Style = c.style;
      canvas.Brush.Style = bsClear;
      canvas.MoveTo(a.x, a.y);
      canvas.LineTo(b.x, b.y);
    }
    EXPECT_FALSE(Painted(shortLine, clWhite).empty());
    EXPECT_EQ(Painted(longLine, clWhite), Painted(shortLine, clWhite));
  }
}

// Text at the int32 limits lands on no surface: nothing is drawn, and the pen stops at the limit.
TEST(CanvasTest, TextAtTheInt32LimitsDrawsNothingAndKeepsThePenInRange) {
  for (const TPoint at : {TPoint{INT32_MIN + 8, 5}, TPoint{INT32_MAX - 8, 5}, TPoint{5, INT32_MIN + 8}}) {
    SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
    TBitmap bitmap = MakeBitmap(pf24bit, 16, 16, clWhite);
    TCanvas& canvas = bitmap.Canvas();
    canvas.Font.SetSize(12);
    canvas.TextOut(at.x, at.y, "WWWW");
    EXPECT_TRUE(Painted(bitmap, clWhite).empty());
    EXPECT_EQ(canvas.GetPenPos().x, at.x > 1000 ? INT32_MAX : at.x < -1000 ? INT32_MIN + 8 + canvas.TextWidth("WWWW") : 5 + canvas.TextWidth("WWWW"));
  }
  TBitmap near = MakeBitmap(pf24bit, 16, 16, clWhite);  // the same text near the picture is drawn
  near.Canvas().Font.SetSize(12);
  near.Canvas().TextOut(0, 0, "WWWW");
  EXPECT_FALSE(Painted(near, clWhite).empty());
}

// Boxes wider or higher than the int32 range hold: a rectangle shows the pixels of a short one on
// the same sides; an ellipse, a rounded rectangle and an arc show their flat middle across the picture.
TEST(CanvasTest, ShapesWiderThanTheInt32RangeDrawTheirPartInThePicture) {
  const auto draw = [](int32_t penWidth, const std::function<void(TCanvas&)>& shape) {
    TBitmap bitmap = MakeBitmap(pf24bit, 16, 16, clWhite);
    TCanvas& canvas = bitmap.Canvas();
    canvas.Pen.Color = clBlack;
    canvas.Pen.Width = penWidth;
    canvas.Brush.Color = clRed;
    shape(canvas);
    return bitmap;
  };
  for (int32_t penWidth : {1, 3}) {
    SCOPED_TRACE(penWidth);
    TBitmap wide = draw(penWidth, [](TCanvas& c) { c.Rectangle(INT32_MIN + 6, 4, 1655483548, 12); });
    TBitmap high = draw(penWidth, [](TCanvas& c) { c.Rectangle(3, -1591213973, 9, 1953759235); });
    TBitmap shortWide = draw(penWidth, [](TCanvas& c) { c.Rectangle(-100, 4, 100, 12); });
    TBitmap shortHigh = draw(penWidth, [](TCanvas& c) { c.Rectangle(3, -100, 9, 100); });
    EXPECT_EQ(Bytes(wide), Bytes(shortWide));
    EXPECT_EQ(Bytes(high), Bytes(shortHigh));
    EXPECT_EQ(wide.Canvas().GetPixel(8, 8), clRed);
    EXPECT_EQ(high.Canvas().GetPixel(6, 8), clRed);
  }
  const std::function<void(TCanvas&)> rounded[] = {
      [](TCanvas& c) { c.Ellipse(INT32_MIN, -8, INT32_MAX, 24); },
      [](TCanvas& c) { c.RoundRect(INT32_MIN, -8, INT32_MAX, 24, 40, 40); },
      [](TCanvas& c) { c.Brush.Style = bsClear; c.Arc(INT32_MIN, -8, INT32_MAX, 24, 0, -8, 0, 24); },
  };
  for (size_t i = 0; i < std::size(rounded); ++i) {
    SCOPED_TRACE(i);
    TBitmap shape = draw(1, rounded[i]);
    EXPECT_EQ(shape.Canvas().GetPixel(8, 7), i == 2 ? clWhite : clRed);
    EXPECT_EQ(shape.Canvas().GetPixel(8, 15), i == 2 ? clWhite : clRed);
    EXPECT_EQ(shape.Canvas().GetPixel(0, 0), i == 2 ? clWhite : clRed);
  }
  TBitmap off = draw(1, [](TCanvas& c) { c.Ellipse(INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MAX); });
  EXPECT_TRUE(Painted(off, clWhite).empty());
}

// A wide solid pen on one segment, as a line or as a polygon of two points, paints the pixels
// within half its width of the segment, round at both ends, and none further.
TEST(CanvasTest, WideSegmentsPaintTheirRoundCappedBand) {
  struct TCase {
    int32_t x1, y1, x2, y2, width;
  };
  const TCase cases[] = {{10, 12, 50, 40, 9}, {52, 8, 14, 30, 12}, {30, 50, 30, 10, 5},
                         {5, 33, 58, 33, 2}, {40, 20, 20, 55, 17}, {8, 8, 40, 20, 40},
                         {60, 5, 20, 50, 71}, {-30, 70, 90, 64, 100}, {-9000, 90, 9000, 130, 240}};
  for (const TCase& c : cases) {
    for (bool polygon : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " width " << c.width << " polygon " << polygon);
      TBitmap bitmap = MakeBitmap(pf24bit, 64, 64, clWhite);
      TCanvas& canvas = bitmap.Canvas();
      canvas.Pen.Color = clBlack;
      canvas.Pen.Width = c.width;
      canvas.Brush.Style = bsClear;
      if (polygon) {
        canvas.Polygon({TPoint{c.x1, c.y1}, TPoint{c.x2, c.y2}});
      } else {
        canvas.MoveTo(c.x1, c.y1);
        canvas.LineTo(c.x2, c.y2);
      }
      const double dx = double(c.x2) - c.x1, dy = double(c.y2) - c.y1;
      const double radius = c.width / 2.0;
      int32_t inside = 0;
      for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
          const double px = x - c.x1, py = y - c.y1;
          const double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
          const double distance = std::hypot(px - t * dx, py - t * dy);
          const bool black = canvas.GetPixel(x, y) != clWhite;
          if (distance <= radius - 0.75) {
            ++inside;
            EXPECT_TRUE(black) << x << "," << y;
          } else if (distance >= radius + 0.75) {
            EXPECT_FALSE(black) << x << "," << y;
          }
        }
      }
      EXPECT_GT(inside, 30);
    }
  }
}

// A wide pen on an ellipse far larger than the int32 range paints, in the picture, the band of
// pixels around its curve inside its box and nothing else: a flat side across the picture and a
// tip in it, solid and dotted.
TEST(CanvasTest, HugeEllipseOutlinesPaintTheBandAroundTheirCurve) {
  struct TCase {
    int32_t x1, y1, x2, y2;
  };
  const TCase cases[] = {{INT32_MIN + 2, 20, INT32_MAX, 20 + (1 << 21)},
                         {INT32_MIN + 2, 32 - (1 << 18), 40, 32 + (1 << 18)}};
  constexpr int32_t kWidth = 9;
  for (const TCase& c : cases) {
    for (TPenStyle style : {psSolid, psDot}) {
      SCOPED_TRACE(testing::Message() << c.x2 << " style " << int(style));
      TBitmap bitmap = MakeBitmap(pf24bit, 64, 64, clWhite);
      TCanvas& canvas = bitmap.Canvas();
      canvas.Pen.Color = clBlack;
      canvas.Pen.Width = kWidth;
      canvas.Pen.Style = style;
      canvas.Brush.Style = bsClear;
      canvas.Ellipse(c.x1, c.y1, c.x2, c.y2);
      // the outline's ellipse lies one pixel inside the right and bottom edges
      const double a = (double(c.x2) - c.x1 - 1) / 2, b = (double(c.y2) - c.y1 - 1) / 2;
      const double cx = c.x1 + a, cy = c.y1 + b;
      int32_t inBand = 0, painted = 0;
      for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
          const double dx = (x + 0.5 - cx) / a, dy = (y + 0.5 - cy) / b;
          const double distance = std::abs(dx * dx + dy * dy - 1) / (2 * std::hypot(dx / a, dy / b));
          const bool black = canvas.GetPixel(x, y) != clWhite;
          const bool inBox = x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;  // the box clips the pen
          if (!inBox || distance >= kWidth / 2.0 + 1.5) {
            EXPECT_FALSE(black) << x << "," << y;
          } else if (distance <= kWidth / 2.0 - 1.5) {
            ++inBand;
            painted += black;
            if (style == psSolid) {
              EXPECT_TRUE(black) << x << "," << y;
            }
          }
        }
      }
      EXPECT_GT(inBand, 100);
      if (style == psDot) {
        EXPECT_GT(painted, 0);
        EXPECT_LT(painted, inBand);
      }
    }
  }
}

// A wide dashed line of a thousand dashes (an outline too long to simplify) paints the dashes of
// the same line from two dashes away on the rows its body covers, in copy and in xor mode.
TEST(CanvasTest, LongWideDashedLinesPaintTheirDashes) {
  for (TPenMode mode : {pmCopy, pmXor}) {
    SCOPED_TRACE(int(mode));
    std::vector<TPoint> painted[2];
    for (int32_t periods : {2, 1000}) {
      TBitmap bitmap = MakeBitmap(pf24bit, 64, 16, clWhite);
      TCanvas& canvas = bitmap.Canvas();
      canvas.Pen.Color = clRed;
      canvas.Pen.Width = 4;
      canvas.Pen.Style = psDash;
      canvas.Pen.Mode = mode;
      canvas.Polyline({{-24 * periods, 8}, {80, 8}, {80, 9}});
      for (const TPoint& p : Painted(bitmap, clWhite))
        if (p.y >= 7 && p.y <= 9) painted[periods == 1000].push_back(p);
      EXPECT_NE(canvas.GetPixel(1, 8), clWhite);
      EXPECT_EQ(canvas.GetPixel(20, 8), clWhite);  // a gap between dashes
      EXPECT_EQ(canvas.GetPixel(1, 3), clWhite);
    }
    EXPECT_EQ(painted[0], painted[1]);
  }
}

// The pixels a round-capped dashed pen paints along lines (points at pixel centres, each line
// closed when asked): their stroker outline filled as it is, as a long dashed line's is.
std::vector<bool> DashedStrokePixels(int32_t w, int32_t h, const std::vector<std::vector<TPoint>>& lines, bool closed,
                                     int32_t width, TPenStyle style) {
  const Qt::PenStyle qtStyle = style == psDash      ? Qt::DashLine
                               : style == psDot     ? Qt::DotLine
                               : style == psDashDot ? Qt::DashDotLine
                                                    : Qt::DashDotDotLine;
  QPainterPath path;
  for (const std::vector<TPoint>& line : lines) {
    path.moveTo(line[0].x + 0.5, line[0].y + 0.5);
    for (size_t i = 1; i < line.size(); ++i) path.lineTo(line[i].x + 0.5, line[i].y + 0.5);
    if (closed) path.closeSubpath();
  }
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::red);
    p.drawPath(QPainterPathStroker(QPen(Qt::black, width, qtStyle, Qt::RoundCap, Qt::RoundJoin)).createStroke(path));
  }
  std::vector<bool> painted;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) painted.push_back(image.pixel(x, y) == qRgb(255, 0, 0));
  return painted;
}

std::vector<bool> RedPixels(TBitmap& bitmap) {
  std::vector<bool> painted;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x) painted.push_back(bitmap.Canvas().GetPixel(x, y) == clRed);
  return painted;
}

// A wide dashed line running far past the picture and back paints in it the dashes of two short
// lines that start where its near stretches' dash patterns start, in each dashed style.
TEST(CanvasTest, AWideDashedLineFarPastThePictureKeepsTheDashesOfItsNearStretches) {
  constexpr int32_t kFar = 250000, kW = 64, kH = 32;
  const std::vector<std::pair<TPenStyle, int32_t>> periods{{psDash, 6}, {psDot, 3}, {psDashDot, 9}, {psDashDotDot, 12}};
  for (const int32_t width : {3, 8}) {
    for (const auto& [style, units] : periods) {
      SCOPED_TRACE(std::to_string(width) + " " + std::to_string(int(style)));
      const int32_t period = units * width;
      // the way back starts 2 kFar + 12 along the line (from x = 4)
      const int32_t back = 9 + int32_t((2 * int64_t(kFar) + 12 - 9) % period) + 8 * period;
      TBitmap bitmap = MakeBitmap(pf24bit, kW, kH, clWhite);
      TCanvas& canvas = bitmap.Canvas();
      canvas.Pen.Color = clRed;
      canvas.Pen.Width = width;
      canvas.Pen.Style = style;
      canvas.Polyline({{4, 6}, {kFar, 6}, {kFar, 22}, {9, 22}, {9, 30}});
      const std::vector<bool> drawn = RedPixels(bitmap);
      EXPECT_EQ(drawn, DashedStrokePixels(kW, kH, {{{4, 6}, {4 + 12 * period, 6}}, {{back, 22}, {9, 22}, {9, 30}}},
                                          false, width, style));
      EXPECT_NE(std::count(drawn.begin(), drawn.end(), true), 0);
    }
  }
}

// The widest dashed pen along lines reaching two thousand million pixels off a small picture
// makes dashes only near it (it made hundreds of megabytes of them), and still paints them.
TEST(CanvasTest, AWideDashedLineFarOffThePictureCostsWhatItShows) {
  TBitmap bitmap = MakeBitmap(pf24bit, 64, 64, clWhite);
  TCanvas& canvas = bitmap.Canvas();
  canvas.Pen.Color = clRed;
  canvas.Pen.Width = 32767;
  canvas.Pen.Style = psDashDotDot;
  TAllocationWatch watch;
  canvas.Polyline({{6597, 36175998}, {6597, -868223502}, {6597, INT32_MIN}, {6555, 36175998}, {6597, 36175998},
                   {-1282, INT32_MIN}, {6597, 36175998}, {6597, INT32_MIN}});
  if (watch.Available()) {
    EXPECT_LT(watch.PeakHeld(), int64_t(32) << 20);
  }
  EXPECT_NE(Painted(bitmap, clWhite).size(), 0u);
}

// A wide dashed line leaving out thousands of periods made an outline too long to simplify, which
// was filled as it was: cut to its near stretches it paints those very pixels (a simplified
// outline moves the edges of some round caps by a pixel).
TEST(CanvasTest, AWideDashedLineCutToItsNearStretchesPaintsTheWholeLinesPixels) {
  struct Case {
    TPenStyle style;
    int32_t width;
    std::vector<TPoint> points;
  };
  const std::vector<Case> cases{
      {psDashDotDot, 2, {{10, 10}, {98500, 10}}},
      {psDot, 3, {{49, 41}, {-10783, -16843}, {-9, 39}, {60, 6}, {-19801, -2342}, {62, -3}}},
      {psDash, 8, {{38, 74}, {-10, 9}, {3, 47}, {108187, 47}, {42, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.style));
    TBitmap bitmap = MakeBitmap(pf24bit, 64, 48, clWhite);
    TCanvas& canvas = bitmap.Canvas();
    canvas.Pen.Color = clRed;
    canvas.Pen.Width = c.width;
    canvas.Pen.Style = c.style;
    canvas.Polyline(c.points);
    const std::vector<bool> drawn = RedPixels(bitmap);
    EXPECT_EQ(drawn, DashedStrokePixels(64, 48, {c.points}, false, c.width, c.style));
    EXPECT_NE(std::count(drawn.begin(), drawn.end(), true), 0);
  }
}

// A line leaving out a few hundred periods is already cut to its stretches near the area (a
// thousand dashes cost a stroke as much as some hundred dashed lines across the picture).
TEST(CanvasTest, ADashedLineLeavingOutHundredsOfPeriodsIsCutToItsNearStretches) {
  constexpr double kPeriod = 24;
  const QRectF area(0, 0, 64, 64);
  for (const int32_t periods : {400, 5000}) {
    SCOPED_TRACE(periods);
    const std::optional<QPainterPath> near =
        DashedPiecesNear({QPoint(10, 10), QPoint(10 + int32_t(periods * kPeriod), 10)}, false, kPeriod, area, 3);
    ASSERT_TRUE(near.has_value());
    EXPECT_LE(near->controlPointRect().right(), 64 + 3 + kPeriod);
  }
  // a short line is stroked whole
  EXPECT_FALSE(DashedPiecesNear({QPoint(10, 10), QPoint(10 + int32_t(100 * kPeriod), 10)}, false, kPeriod, area, 3));
}

// A wide pen's polyline with one point given twice in a row draws as with it given once or
// three times: dashed, so that a segment drawn again would fill the gaps.
TEST(CanvasTest, AWidePolylineWithARepeatedPointDrawsItsSegmentsOnce) {
  const TPoint a{2, 8}, b{60, 8};
  for (const auto& [width, gap] : {std::pair{3, 18}, {4, 22}}) {
    SCOPED_TRACE(width);
    std::vector<std::vector<uint8_t>> drawn;
    for (const std::vector<TPoint>& points : {std::vector<TPoint>{a, b, b, b}, {a, b, b}, {a, a, b}}) {
      TBitmap bitmap = MakeBitmap(pf24bit, 64, 16, clWhite);
      TCanvas& canvas = bitmap.Canvas();
      canvas.Pen.Color = clRed;
      canvas.Pen.Width = width;
      canvas.Pen.Style = psDash;
      canvas.Polyline(points);
      EXPECT_EQ(canvas.GetPixel(3, 8), clRed);
      EXPECT_EQ(canvas.GetPixel(gap, 8), clWhite);  // between dashes
      drawn.push_back(Bytes(bitmap));
    }
    EXPECT_EQ(drawn[1], drawn[0]);
    EXPECT_EQ(drawn[2], drawn[0]);
  }
}

namespace {
// Segments zig-zagging across a side x side picture, each crossing it.
std::vector<TPoint> Scribble(size_t segments, int32_t side) {
  std::vector<TPoint> points;
  for (size_t i = 0; i <= segments; ++i) points.push_back({int32_t(i % 2) * side, int32_t(i / 2 % 2) * side});
  return points;
}

// A random walk, as drawn freehand, and a chart of values across the picture.
std::vector<TPoint> OrdinaryStroke(bool chart, int32_t side) {
  std::mt19937 random(7);
  std::vector<TPoint> points;
  if (chart) {
    for (int32_t i = 0; i <= 1000; ++i) points.push_back({i * (side - 1) / 1000, int32_t(random() % uint32_t(side))});
    return points;
  }
  TPoint at{side / 2, side / 2};
  for (int i = 0; i < 10000; ++i) {
    at.x = std::clamp(at.x + int32_t(random() % 13) - 6, 4, side - 5);
    at.y = std::clamp(at.y + int32_t(random() % 13) - 6, 4, side - 5);
    points.push_back(at);
  }
  return points;
}
}  // namespace

// A few KB of points crossing the picture again and again cost work in proportion to the picture:
// the rest of such a stroke is not drawn, and nothing allocated grows with its length.
TEST(CanvasTest, PolylinesCrossingThePictureOverAndOverStopAtTheirBudget) {
  for (int32_t width : {1, 2, 3}) {
    for (bool closed : {false, true}) {
      SCOPED_TRACE(width * 2 + closed);
      TBitmap bitmap = MakeBitmap(pf24bit, 32, 32, clWhite);
      TCanvas& canvas = bitmap.Canvas();
      canvas.Pen.Color = clRed;
      canvas.Pen.Width = width;
      canvas.Brush.Style = bsClear;
      std::vector<TPoint> points = Scribble(40000, 31);
      points.push_back({6, 16});  // the last segment, far past the budget, away from the others
      points.push_back({6, 19});
      closed ? canvas.Polygon(points) : canvas.Polyline(points);
      EXPECT_EQ(canvas.GetPixel(1, 0), clRed);
      EXPECT_EQ(canvas.GetPixel(6, 17), clWhite);
    }
  }
  // 262,144 segments across a 400 x 400 picture: a stroke of over a hundred million pixels.
  EXPECT_EXIT(
      {
        TBitmap bitmap = MakeBitmap(pf24bit, 400, 400, clWhite);
        if (!LimitAddressSpaceAbove(uint64_t(512) << 20)) std::_Exit(2);
        TCanvas& canvas = bitmap.Canvas();
        canvas.Pen.Color = clRed;
        const std::vector<TPoint> points = Scribble(262144, 400);
        for (int32_t width : {1, 2}) {
          canvas.Pen.Width = width;
          canvas.Brush.Style = bsClear;
          canvas.Polyline(points);
          canvas.Brush.Style = bsSolid;
          canvas.Polygon(points);
        }
        std::_Exit(canvas.GetPixel(200, 200) == clRed ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Ordinary strokes are drawn whole: a freehand stroke of 10,000 points and a chart of 1,000
// segments, also squeezed into a thumbnail, end where their points do, and a thin one paints the
// pixels of its segments drawn one by one.
TEST(CanvasTest, OrdinaryPolylinesAreDrawnWhole) {
  for (int32_t side : {1000, 64}) {
    for (bool chart : {false, true}) {
      for (int32_t width : {1, 3}) {
        SCOPED_TRACE(side * 10 + chart * 4 + width);
        std::vector<TPoint> points = OrdinaryStroke(chart, side);
        points.push_back({0, side - 1});  // last segments along the bottom edge
        points.push_back({3, side - 1});
        TBitmap whole = MakeBitmap(pf24bit, side, side, clWhite);
        whole.Canvas().Pen.Color = clBlue;
        whole.Canvas().Pen.Width = width;
        whole.Canvas().Polyline(points);
        EXPECT_EQ(whole.Canvas().GetPixel(1, side - 1), clBlue);
        if (width > 1) continue;
        TBitmap segments = MakeBitmap(pf24bit, side, side, clWhite);
        segments.Canvas().Pen.Color = clBlue;
        segments.Canvas().MoveTo(points[0].x, points[0].y);
        for (const TPoint& p : points) segments.Canvas().LineTo(p.x, p.y);
        EXPECT_EQ(Bytes(whole), Bytes(segments));
      }
    }
  }
}

// Pixels of `drawn` (in colour) inside the stroke of the same colour on `reference`, all their
// neighbours there too, that are not that colour.
int64_t MissedInterior(TBitmap& reference, TBitmap& drawn, TColor colour) {
  int64_t missed = 0;
  for (int32_t y = 1; y + 1 < reference.GetHeight(); ++y)
    for (int32_t x = 1; x + 1 < reference.GetWidth(); ++x) {
      bool inside = true;
      for (int32_t dy = -1; dy <= 1 && inside; ++dy)
        for (int32_t dx = -1; dx <= 1 && inside; ++dx) inside = reference.Canvas().GetPixel(x + dx, y + dy) == colour;
      missed += inside && drawn.Canvas().GetPixel(x, y) != colour;
    }
  return missed;
}

// Wide strokes on canvases sharing one budget are outlined as far as it pays; what it cannot pay
// for, of that stroke and of later ones on other canvases, is laid a segment at a time, inking the
// stroke's pixels (within the clip, on work copies of other formats too); a self-inverting pen
// lays it a pixel wide, drawn twice giving back the picture. Past the budget for segments each
// stroke still has an allowance of its own: only a stroke past both loses its rest.
TEST(CanvasTest, WideStrokesShareTheBudgetLentToTheirCanvases) {
  TStrokeBudget budget{200000};
  TBitmap first = MakeBitmap(pf24bit, 200, 200, clWhite), whole = MakeBitmap(pf24bit, 200, 200, clWhite);
  for (TBitmap* b : {&first, &whole}) {
    b->Canvas().Pen.Color = clRed;
    b->Canvas().Pen.Width = 3;
  }
  first.Canvas().StrokeBudget = &budget;
  const int64_t before = KVWideStrokeSegments();
  first.Canvas().Polyline(Scribble(4000, 199));
  const int64_t drawn = KVWideStrokeSegments() - before;
  EXPECT_GT(drawn, 500);  // each segment pays for the rows it crosses, at most the picture's
  EXPECT_LT(drawn, 4000);
  whole.Canvas().Polyline(Scribble(4000, 199));
  EXPECT_EQ(MissedInterior(whole, first, clRed), 0);

  // (a clip region: through the painter)
  const QRegion region(QRect(0, 0, 150, 200));
  for (const auto& [format, clipRegion] : {std::pair(pf24bit, false), {pf32bit, false}, {pf16bit, false}, {pf24bit, true}}) {
    SCOPED_TRACE(int(format) * 2 + clipRegion);
    TStrokeBudget spent{0};
    TBitmap second = MakeBitmap(format, 200, 200, clWhite), free = MakeBitmap(format, 200, 200, clWhite);
    for (TBitmap* b : {&second, &free}) {
      TCanvas& c = b->Canvas();
      c.Pen.Color = clRed;
      c.Pen.Width = 7;
      if (clipRegion) c.SetClipRegion(&region);
      else c.SetClipRect(Rect(0, 0, 150, 200));
      c.Polyline({{10, 10}, {190, 10}, {100, 190}});
      c.Brush.Color = clBlue;
      c.Polygon({{20, 30}, {120, 30}, {120, 130}, {20, 130}});
    }
    second.Canvas().StrokeBudget = &spent;  // (set after: the budget holds no stroke of free)
    second.Canvas().Pen.Color = clRed;
    second.Canvas().Polyline({{10, 40}, {190, 40}});
    free.Canvas().Polyline({{10, 40}, {190, 40}});
    EXPECT_EQ(MissedInterior(free, second, clRed), 0);
    EXPECT_EQ(second.Canvas().GetPixel(100, 40), clRed);
    EXPECT_EQ(second.Canvas().GetPixel(160, 40), clWhite);  // past the clip
  }

  // a self-inverting wide pen past the budget: a pixel wide, and gone again when drawn twice
  TStrokeBudget none{0};
  TBitmap inverted = MakeBitmap(pf24bit, 100, 100, clWhite);
  const std::vector<uint8_t> original = Bytes(inverted);
  TCanvas& x = inverted.Canvas();
  x.StrokeBudget = &none;
  x.Pen.Mode = pmXor;
  x.Pen.Color = 0x5A3C96;
  x.Pen.Width = 5;
  x.Polyline({{10, 10}, {90, 10}, {50, 90}, {10, 10}});
  EXPECT_NE(x.GetPixel(50, 10), clWhite);
  EXPECT_EQ(x.GetPixel(50, 12), clWhite);
  x.Polyline({{10, 10}, {90, 10}, {50, 90}, {10, 10}});
  EXPECT_EQ(Bytes(inverted), original);

  // no budget for segments left: a stroke's own allowance lays an ordinary stroke; a scribble of
  // 262,144 segments across 400 x 400 loses what is past its own, the next stroke drawn whole
  TStrokeBudget empty{0, INT64_MAX, TStrokeBudget::kWideSegmentWork, INT64_MAX, INT64_MAX, 0};
  TBitmap last = MakeBitmap(pf24bit, 400, 400, clWhite);
  TCanvas& l = last.Canvas();
  l.StrokeBudget = &empty;
  l.Pen.Color = clRed;
  l.Pen.Width = 3;
  const int64_t leftOut = KVSegmentsLeftOut();
  l.Polyline(Scribble(262144, 399));
  EXPECT_GT(KVSegmentsLeftOut() - leftOut, 200000);
  EXPECT_EQ(l.GetPixel(200, 200), clRed);
  const int64_t scribbleLeftOut = KVSegmentsLeftOut();
  l.Pen.Color = clBlue;
  l.Polyline({{20, 300}, {380, 300}});
  EXPECT_EQ(KVSegmentsLeftOut(), scribbleLeftOut);
  for (int32_t px : {21, 200, 379}) EXPECT_EQ(l.GetPixel(px, 300), clBlue) << px;

  for (bool chart : {false, true}) {
    SCOPED_TRACE(chart);
    TBitmap budgeted = MakeBitmap(pf24bit, 1000, 1000, clWhite), free = MakeBitmap(pf24bit, 1000, 1000, clWhite);
    TStrokeBudget paint{4 * 1000 * 1000 + (int64_t(1) << 20)};
    budgeted.Canvas().StrokeBudget = &paint;
    for (TBitmap* b : {&budgeted, &free}) {
      b->Canvas().Pen.Color = clBlue;
      b->Canvas().Pen.Width = 3;
      b->Canvas().Polyline(OrdinaryStroke(chart, 1000));
    }
    EXPECT_GT(paint.left, 0);
    EXPECT_EQ(Bytes(budgeted), Bytes(free));
  }
}

// Segments laid alone pay for the pixels they cover, not only for their rows: a 401-pixel pen
// crossing a 2000 x 200 picture up and down, in two columns far apart joined outside it, covers
// some 80,000 pixels a crossing for 200 rows. With 2^20 of work for segments (and the stroke's own
// allowance) it lays a few hundred crossings, not all 2,000; what it lays is inked.
TEST(CanvasTest, SegmentsLaidAlonePayForThePixelsTheyCover) {
  std::vector<TPoint> columns;
  for (int32_t i = 0; i < 4000; ++i) {
    const int32_t x = ((i / 2) % 2 ? 1700 : 300) + (i / 4) % 3;
    columns.push_back({x, i % 4 == 0 || i % 4 == 3 ? -2000 : 3000});
  }
  const int64_t fill = int64_t(1) << 20, own = (int64_t(1) << 20) + 4 * int64_t(columns.size());
  TStrokeBudget budget{0, INT64_MAX, TStrokeBudget::kWideSegmentWork, INT64_MAX, INT64_MAX, fill};
  TBitmap page = MakeBitmap(pf24bit, 2000, 200, clWhite);
  TCanvas& c = page.Canvas();
  c.StrokeBudget = &budget;
  c.Pen.Color = clRed;
  c.Pen.Width = 401;
  const int64_t laid = KVSegmentsLaidAlone(), leftOut = KVSegmentsLeftOut();
  c.Polyline(columns);
  const int64_t crossings = (KVSegmentsLaidAlone() - laid) / 2;  // every other segment lies outside
  EXPECT_GT(crossings, 50);
  EXPECT_GT(KVSegmentsLeftOut() - leftOut, 1000);
  EXPECT_LE(crossings * 200 * 401, 32 * (fill + own));
  for (int32_t x : {101, 300, 499, 1500, 1700, 1899}) EXPECT_EQ(c.GetPixel(x, 100), clRed) << x;
  EXPECT_EQ(c.GetPixel(1000, 100), clWhite);
}

// Every pen-mode shape drawn twice in xor or not mode gives back the original bytes.
TEST(CanvasTest, XorAndNotPensDrawnTwiceRestore) {
  std::mt19937 random(7);
  for (TPixelFormat format : {pf15bit, pf16bit, pf24bit, pf32bit}) {
    for (TPenMode mode : {pmXor, pmNot}) {
      SCOPED_TRACE(int(format) * 100 + int(mode));
      TBitmap b;
      b.SetPixelFormat(format);
      b.SetSize(40, 30);
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t i = 0; i < b.RowLen(); ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(random());
      std::vector<uint8_t> original = Bytes(b);
      TCanvas& c = b.Canvas();
      c.Pen.Mode = mode;
      c.Pen.Color = 0x5A3C96;
      c.Brush.Style = bsClear;
      auto draw = [&] {
        c.Rectangle(2, 2, 30, 20);
        c.Ellipse(5, 5, 35, 28);
        c.MoveTo(0, 29);
        c.LineTo(39, 0);
        c.Polyline({{3, 3}, {20, 25}, {38, 4}, {3, 3}});
        c.Pen.Width = 3;
        c.Polygon({{10, 10}, {30, 12}, {20, 26}});
        c.Pen.Width = 1;
      };
      draw();
      EXPECT_NE(Bytes(b), original);
      draw();
      EXPECT_EQ(Bytes(b), original);
    }
  }
}

TEST(CanvasTest, TextStaysInsideItsCell) {
  TBitmap b = MakeBitmap(pf24bit, 120, 40, clWhite);
  TCanvas& c = b.Canvas();
  c.Font.Color = clBlack;
  c.Font.SetSize(12);
  c.Font.Style = TFontStyles{fsItalic, fsBold};
  c.Brush.Style = bsClear;
  const std::string text = "Wafjy";
  int32_t w = c.TextWidth(text), h = c.TextHeight(text);
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  c.TextOut(7, 5, text);
  std::vector<TPoint> painted = Painted(b, clWhite);
  EXPECT_GT(painted.size(), 20u);
  for (const TPoint& p : painted) ASSERT_TRUE(p.x >= 7 && p.x < 7 + w && p.y >= 5 && p.y < 5 + h);
  EXPECT_EQ(c.GetPenPos(), Point(7 + w, 5));

  // A solid brush fills the whole cell.
  TBitmap d = MakeBitmap(pf24bit, 120, 40, clWhite);
  d.Canvas().Font = c.Font;
  d.Canvas().Brush.Color = clYellow;
  d.Canvas().TextOut(7, 5, text);
  EXPECT_EQ(d.Canvas().GetPixel(7, 5), clYellow);
  EXPECT_EQ(d.Canvas().GetPixel(7 + w - 1, 5 + h - 1), clYellow);
  EXPECT_EQ(d.Canvas().GetPixel(7 + w, 5 + h), clWhite);
}

TEST(CanvasTest, IndexedTargetsTakeTheNearestTableEntry) {
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  std::vector<TRGBQuad> table(256, TRGBQuad{0, 0, 0, 0});  // all black but two
  table[40] = TRGBQuad{0, 0, 200, 0};                       // red 200
  table[41] = TRGBQuad{200, 0, 0, 0};                       // blue 200
  b.SetDIBColorTable(0, 256, table.data());
  b.SetSize(10, 10);
  for (int32_t y = 0; y < 10; ++y) std::fill(b.ScanLine(y), b.ScanLine(y) + 10, uint8_t(17));
  b.Canvas().Brush.Color = 0x0010F0;  // red 240, green 16
  b.Canvas().FillRect(Rect(2, 2, 5, 5));
  b.Canvas().Pen.Color = 0xE00000;  // blue 224
  b.Canvas().MoveTo(0, 8);
  b.Canvas().LineTo(10, 8);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      uint8_t want = (x >= 2 && x < 5 && y >= 2 && y < 5) ? 40 : y == 8 ? 41 : 17;
      ASSERT_EQ(b.ScanLine(y)[x], want) << x << "," << y;  // untouched pixels keep index 17
    }
  b.Canvas().SetPixel(0, 0, clRed);
  EXPECT_EQ(b.ScanLine(0)[0], 40);
}

TEST(CanvasTest, MonoAnd4BitTargetsDrawThroughAWorkCopy) {
  TBitmap mono = MakeBitmap(pf1bit, 16, 2, clBlack);
  mono.Canvas().Pen.Color = clWhite;
  mono.Canvas().MoveTo(1, 1);
  mono.Canvas().LineTo(10, 1);
  EXPECT_EQ(mono.ScanLine(1)[0], 0x7F);
  EXPECT_EQ(mono.ScanLine(1)[1], 0xC0);

  TBitmap four = MakeBitmap(pf4bit, 5, 2, clBlack);
  four.Canvas().Brush.Color = clLime;  // entry 10
  four.Canvas().FillRect(Rect(1, 0, 4, 1));
  EXPECT_EQ(four.ScanLine(0)[0], 0x0A);
  EXPECT_EQ(four.ScanLine(0)[1], 0xAA);
  EXPECT_EQ(four.ScanLine(0)[2], 0x00);
}

namespace {
// One picture of every kind of call, partly outside the picture and partly clipped.
void DrawScene(TCanvas& c) {
  TBitmap small = MakeBitmap(pf24bit, 3, 2, clGreen);
  small.Canvas().SetPixel(0, 0, clRed);
  c.Brush.Color = clAqua;
  c.Ellipse(-4, 3, 17, 12);
  c.Polygon({{20, 2}, {30, 10}, {22, 14}});
  c.Pen.Color = clBlue;
  c.MoveTo(-5, 30);
  c.LineTo(45, 0);
  c.Pen.Width = 3;
  c.Rectangle(32, 2, 55, 9);
  c.Polyline({{3, 25}, {12, 18}, {18, 28}});
  c.Brush.Style = bsClear;
  c.TextOut(2, 14, "Tg");
  c.Draw(40, 20, small);
  c.CopyRect(Rect(44, 20, 47, 22), c, Rect(40, 20, 43, 22));
  c.SetClipRect(Rect(10, 10, 30, 25));
  c.Brush.Style = bsSolid;
  c.Brush.Color = clRed;
  c.FillRect(Rect(0, 20, 50, 40));
  c.Pen.Width = 1;
  c.MoveTo(0, 11);
  c.LineTo(50, 11);
  c.ResetClipRect();
}

// An indexed image target that records the areas it is asked to paint.
class RecordingTarget : public TImageCanvasTarget {
public:
  using TImageCanvasTarget::TImageCanvasTarget;
  QImage* BeginPaintArea(const QRect& area, QPoint& origin) override {
    areas.push_back(area);
    return TImageCanvasTarget::BeginPaintArea(area, origin);
  }
  std::vector<QRect> areas;
};
}  // namespace

// Indexed targets paint on a work copy of each call's area only: the result is the 32-bit picture
// with every pixel taken to its nearest table entry.
TEST(CanvasTest, IndexedPicturesAreTheNearestEntriesOfTheFullColourPicture) {
  TBitmap reference = MakeBitmap(pf32bit, 50, 30, clWhite);
  DrawScene(reference.Canvas());
  for (TPixelFormat format : {pf1bit, pf4bit, pf8bit}) {
    SCOPED_TRACE(format);
    TBitmap indexed = MakeBitmap(format, 50, 30, clWhite);
    DrawScene(indexed.Canvas());
    std::vector<TPaletteEntry> entries(indexed.ColorTableSize());
    indexed.GetPaletteEntries(0, indexed.ColorTableSize(), entries.data());
    QList<QRgb> table;
    for (const TPaletteEntry& e : entries) table.push_back(qRgb(e.peRed, e.peGreen, e.peBlue));
    TNearestColor nearest(table);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 50; ++x) {
        const QRgb want = table[nearest(ColorToQRgb(reference.Canvas().GetPixel(x, y)))];
        ASSERT_EQ(indexed.Canvas().GetPixel(x, y), QRgbToColor(want)) << x << "," << y;
      }
  }
  // A bottom-up indexed image gives the mirrored picture.
  QImage topDown(50, 30, QImage::Format_Indexed8), bottomUp(50, 30, QImage::Format_Indexed8);
  for (QImage* image : {&topDown, &bottomUp}) {
    image->setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 255)});
    image->fill(0);
  }
  TImageCanvasTarget t1(&topDown), t2(&bottomUp, true);
  TCanvas c1(&t1), c2(&t2);
  DrawScene(c1);
  DrawScene(c2);
  EXPECT_EQ(bottomUp.mirrored(false, true), topDown);
}

TEST(CanvasTest, IndexedTargetsConvertOnlyTheAreaACallChanges) {
  QImage image(4000, 3000, QImage::Format_Indexed8);
  image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  image.fill(0);
  RecordingTarget target(&image);
  TCanvas c(&target);
  c.Pen.Color = clBlack;
  c.MoveTo(100, 200);
  c.LineTo(140, 210);
  c.SetClipRect(Rect(0, 0, 120, 3000));
  c.Brush.Color = clBlack;
  c.FillRect(Rect(110, 0, 4000, 20));
  ASSERT_EQ(target.areas.size(), 2u);
  EXPECT_TRUE(QRect(95, 195, 50, 20).contains(target.areas[0])) << target.areas[0].width();
  EXPECT_EQ(target.areas[1], QRect(110, 0, 10, 20));
  EXPECT_EQ(image.pixelIndex(100, 200), 1);
  EXPECT_EQ(image.pixelIndex(139, 210), 1);
  EXPECT_EQ(image.pixelIndex(140, 210), 0);  // the end point is left out
  EXPECT_EQ(image.pixelIndex(119, 19), 1);
  EXPECT_EQ(image.pixelIndex(120, 19), 0);
}

TEST(CanvasTest, ClipRectLimitsDrawingAndPixels) {
  TBitmap b = MakeBitmap(pf24bit, 20, 20, clWhite);
  TCanvas& c = b.Canvas();
  c.SetClipRect(Rect(5, 5, 10, 10));
  EXPECT_EQ(c.GetClipRect(), Rect(5, 5, 10, 10));
  c.Brush.Color = clRed;
  c.FillRect(Rect(0, 0, 20, 20));
  c.SetPixel(0, 0, clBlue);
  EXPECT_EQ(Painted(b, clWhite).size(), 25u);
  c.ResetClipRect();
  EXPECT_EQ(c.GetClipRect(), Rect(0, 0, 20, 20));
  c.SetPixel(0, 0, clBlue);
  EXPECT_EQ(c.GetPixel(0, 0), clBlue);
  EXPECT_EQ(c.GetPixel(20, 0), -1);
}

// Clips reaching the int32 limits hold what the picture shows of them: text and fills land there.
TEST(CanvasTest, ClipRectsAtTheInt32LimitsHoldTheirPictureArea) {
  struct TCase {
    TRect clip, shown;
  } cases[] = {{TRect{INT32_MIN, 0, 80, 10}, TRect{0, 0, 80, 10}},
               {TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, TRect{0, 0, 100, 20}},
               {TRect{-5, 3, INT32_MAX, 12}, TRect{0, 3, 100, 12}},
               {TRect{INT32_MAX, 20, INT32_MIN, 0}, TRect{0, 0, 100, 20}}};  // taken in order
  const auto inside = [](const TRect& r, int32_t x, int32_t y) {
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.clip.Left);
    TBitmap b = MakeBitmap(pf24bit, 100, 20, clWhite);
    TCanvas& c = b.Canvas();
    c.SetClipRect(k.clip);
    EXPECT_EQ(c.GetClipRect(), k.shown);
    c.Font.Color = clBlack;
    c.Font.SetHeight(-14);
    c.Brush.Style = bsClear;
    c.TextOut(2, 0, "AAAAAAAAAAAAAAAAAAAA");
    const std::vector<TPoint> text = Painted(b, clWhite);
    EXPECT_EQ(text.empty(), k.shown.Right == 0);
    for (const TPoint& p : text) ASSERT_TRUE(inside(k.shown, p.x, p.y)) << p.x << "," << p.y;
    c.Brush.Style = bsSolid;
    c.Brush.Color = clRed;
    c.FillRect(TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(c.GetPixel(x, y) == clRed, inside(k.shown, x, y)) << x << "," << y;
  }
}

TEST(CanvasTest, CopyModesDrawAndStretch) {
  TBitmap src = MakeBitmap(pf24bit, 4, 2, clRed);
  src.Canvas().SetPixel(0, 0, clBlue);
  TBitmap dst = MakeBitmap(pf32bit, 10, 10, clWhite);
  TCanvas& c = dst.Canvas();
  c.Draw(3, 3, src);
  EXPECT_EQ(c.GetPixel(3, 3), clBlue);
  EXPECT_EQ(c.GetPixel(6, 4), clRed);
  EXPECT_EQ(c.GetPixel(7, 4), clWhite);

  c.StretchDraw(Rect(0, 6, 8, 10), src);  // twice the size
  EXPECT_EQ(c.GetPixel(1, 7), clBlue);
  EXPECT_EQ(c.GetPixel(2, 7), clRed);

  std::vector<uint8_t> before = Bytes(dst);
  c.CopyMode = cmSrcInvert;
  c.Draw(1, 1, src);
  EXPECT_NE(Bytes(dst), before);
  c.Draw(1, 1, src);
  EXPECT_EQ(Bytes(dst), before);

  c.CopyMode = cmNotSrcCopy;
  c.Draw(0, 0, src);
  EXPECT_EQ(c.GetPixel(0, 0), 0x00FFFF);  // not blue

  c.CopyMode = 0x00F00021;  // pattern copy
  EXPECT_THROW(c.Draw(0, 0, src), Exception);
}

TEST(CanvasTest, CopyRectMirrorsReversedRectangles) {
  TBitmap src = MakeBitmap(pf24bit, 3, 1, clRed);
  src.Canvas().SetPixel(0, 0, clBlue);
  TBitmap dst = MakeBitmap(pf24bit, 6, 1, clWhite);
  dst.Canvas().CopyRect(Rect(0, 0, 3, 1), src.Canvas(), Rect(0, 0, 3, 1));
  EXPECT_EQ(dst.Canvas().GetPixel(0, 0), clBlue);
  // A negative width w at x covers x + w + 1 .. x, mirrored.
  dst.Canvas().CopyRect(Rect(5, 0, 2, 1), src.Canvas(), Rect(0, 0, 3, 1));
  EXPECT_EQ(dst.Canvas().GetPixel(5, 0), clBlue);
  EXPECT_EQ(dst.Canvas().GetPixel(3, 0), clRed);
  // Within one canvas.
  dst.Canvas().CopyRect(Rect(1, 0, 2, 1), dst.Canvas(), Rect(5, 0, 6, 1));
  EXPECT_EQ(dst.Canvas().GetPixel(1, 0), clBlue);
}

TEST(CanvasTest, BottomUpImageIsDrawnFlipped) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::white);
  TImageCanvasTarget target(&image, true);
  TCanvas c(&target);
  c.Brush.Color = clBlack;
  c.FillRect(Rect(0, 0, 2, 1));  // the picture's top row is the image's last
  EXPECT_EQ(image.pixel(0, 2), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
  c.SetPixel(3, 0, clRed);
  EXPECT_EQ(image.pixel(3, 2), qRgb(255, 0, 0));
  EXPECT_EQ(c.GetPixel(3, 0), clRed);
  c.MoveTo(0, 1);
  c.LineTo(4, 1);
  EXPECT_EQ(image.pixel(3, 1), qRgb(0, 0, 0));
}

// The same drawing on a bottom-up image gives the same picture, text included.
TEST(CanvasTest, BottomUpPictureMatchesTopDown) {
  QImage topDown(50, 30, QImage::Format_RGB32), bottomUp(50, 30, QImage::Format_RGB32);
  topDown.fill(Qt::white);
  bottomUp.fill(Qt::white);
  TImageCanvasTarget t1(&topDown), t2(&bottomUp, true);
  TCanvas c1(&t1), c2(&t2);
  TBitmap small = MakeBitmap(pf24bit, 3, 2, clGreen);
  small.Canvas().SetPixel(0, 0, clRed);
  for (TCanvas* c : {&c1, &c2}) {
    c->Brush.Color = clAqua;
    c->Ellipse(2, 3, 17, 12);
    c->Polygon({{20, 2}, {30, 10}, {22, 14}});
    c->Pen.Width = 3;
    c->Rectangle(32, 2, 45, 9);
    c->Brush.Style = bsClear;
    c->TextOut(2, 14, "Tg");
    c->Draw(40, 20, small);
    c->CopyRect(Rect(44, 20, 47, 22), *c, Rect(40, 20, 43, 22));
  }
  EXPECT_EQ(bottomUp.mirrored(false, true), topDown);
}

TEST(CanvasTest, LockKeepsOnePainterAndPixelsSeeTheDrawing) {
  TBitmap b = MakeBitmap(pf8bit, 6, 6, clBlack);
  TCanvas& c = b.Canvas();
  c.Lock();
  c.Brush.Color = clRed;
  c.FillRect(Rect(0, 0, 3, 3));
  EXPECT_EQ(c.GetPixel(1, 1), clRed);
  c.SetPixel(5, 5, clRed);
  c.Pen.Color = clRed;
  c.MoveTo(0, 4);
  c.LineTo(6, 4);
  c.Unlock();
  EXPECT_EQ(b.ScanLine(1)[1], 9);
  EXPECT_EQ(b.ScanLine(5)[5], 9);
  EXPECT_EQ(b.ScanLine(4)[5], 9);
  EXPECT_EQ(b.ScanLine(4)[0], 9);
}

TEST(CanvasTest, WorksOnAnotherThread) {
  std::vector<TPoint> painted;
  int32_t width = 0;
  std::thread worker([&] {
    TBitmap b = MakeBitmap(pf24bit, 60, 30, clWhite);
    b.Canvas().Brush.Style = bsClear;
    b.Canvas().Font.Color = clBlack;
    b.Canvas().TextOut(0, 0, "Hi");
    width = b.Canvas().TextWidth("Hi");
    b.Canvas().Rectangle(30, 0, 40, 10);
    painted = Painted(b, clWhite);
  });
  worker.join();
  EXPECT_GT(width, 0);
  EXPECT_GT(painted.size(), RectOutline(30, 0, 40, 10).size());
}

// A circle in the box (0, 0, 21, 21), centre (10, 10): start and end radials pick the quadrants.
TEST(CanvasTest, ArcRunsCounterClockwiseFromStartToEndRadial) {
  TBitmap quarter = MakeBitmap(pf24bit, 30, 30, clWhite);
  quarter.Canvas().Pen.Color = clBlack;
  quarter.Canvas().Arc(0, 0, 21, 21, 20, 10, 10, 0);  // from the right up to the top
  std::vector<TPoint> painted = Painted(quarter, clWhite);
  ASSERT_GT(painted.size(), 8u);
  for (const TPoint& p : painted) EXPECT_TRUE(p.x >= 10 && p.y <= 10) << p.x << "," << p.y;
  EXPECT_EQ(PaintedBounds(quarter, clWhite).Right, 20);  // the right edge is the box's last column

  TBitmap rest = MakeBitmap(pf24bit, 30, 30, clWhite);
  rest.Canvas().Pen.Color = clBlack;
  rest.Canvas().Arc(0, 0, 21, 21, 10, 0, 20, 10);  // from the top round the left to the right
  int32_t upperRight = 0, others = 0;
  for (const TPoint& p : Painted(rest, clWhite)) (p.x > 12 && p.y < 8 ? upperRight : others)++;
  EXPECT_EQ(upperRight, 0);
  EXPECT_GT(others, 3 * 8);
  EXPECT_EQ(PaintedBounds(rest, clWhite), (TRect{0, 0, 20, 20}));

  TBitmap whole = MakeBitmap(pf24bit, 30, 30, clWhite);
  whole.Canvas().Pen.Color = clBlack;
  whole.Canvas().Arc(0, 0, 21, 21, 20, 10, 20, 10);
  EXPECT_EQ(PaintedBounds(whole, clWhite), (TRect{0, 0, 20, 20}));
}

TEST(CanvasTest, TextTurnsCounterClockwiseAboutItsCornerAndMaySmooth) {
  TBitmap upright = MakeBitmap(pf24bit, 80, 80, clWhite);
  TCanvas& u = upright.Canvas();
  u.Font.Color = clBlack;
  u.Font.SetHeight(-16);
  u.Brush.Style = bsClear;
  const int32_t w = u.TextWidth("HHHH"), h = u.TextHeight("HHHH");
  TBitmap turned = MakeBitmap(pf24bit, 80, 80, clWhite);
  TCanvas& t = turned.Canvas();
  t.Font = u.Font;
  t.Font.Orientation = 900;
  t.Brush.Style = bsClear;
  t.TextOut(10, 70, "HHHH");
  // Turned a quarter counter-clockwise: the text runs upwards from (10, 70), its cell to the right.
  const TRect r = PaintedBounds(turned, clWhite);
  EXPECT_GE(r.Left, 9);
  EXPECT_LE(r.Right, 10 + h);
  EXPECT_GE(r.Top, 70 - w - 1);
  EXPECT_LE(r.Bottom, 70);
  EXPECT_GT(r.Bottom - r.Top, w / 2);
  EXPECT_EQ(t.GetPenPos(), Point(10, 70 - w));

  // Aliased text has only the two colours; antialiased text has greys between.
  const auto greys = [](TBitmap& b) {
    int32_t n = 0;
    for (int32_t y = 0; y < b.GetHeight(); ++y)
      for (int32_t x = 0; x < b.GetWidth(); ++x) {
        const TColor c = b.Canvas().GetPixel(x, y);
        n += c != clWhite && c != clBlack;
      }
    return n;
  };
  u.Font.SetHeight(-20);
  u.TextOut(2, 2, "OSO");
  EXPECT_EQ(greys(upright), 0);
  TBitmap smooth = MakeBitmap(pf24bit, 80, 80, clWhite);
  smooth.Canvas().Font = u.Font;
  smooth.Canvas().Font.Quality = fqAntialiased;
  smooth.Canvas().Brush.Style = bsClear;
  smooth.Canvas().TextOut(2, 2, "OSO");
  EXPECT_GT(greys(smooth), 10);
}

TEST(CanvasTest, TextAlignmentPicksTheReferencePoint) {
  const auto bounds = [](uint32_t align) {
    TBitmap b = MakeBitmap(pf24bit, 80, 60, clWhite);
    TCanvas& c = b.Canvas();
    c.Font.Color = clBlack;
    c.Font.SetHeight(-20);
    c.Brush.Style = bsClear;
    EXPECT_EQ(c.SetTextAlign(align), 0u);
    c.TextOut(40, 30, "HH");
    return PaintedBounds(b, clWhite);
  };
  const TRect topLeft = bounds(TA_TOP | TA_LEFT), baseline = bounds(TA_BASELINE),
              centre = bounds(TA_BASELINE | TA_CENTER);
  EXPECT_GE(topLeft.Left, 40);
  EXPECT_GE(topLeft.Top, 30);
  EXPECT_EQ(baseline.Bottom, 29);  // capitals stand on the baseline
  EXPECT_EQ(baseline.Left, topLeft.Left);
  EXPECT_EQ(centre.Bottom, 29);
  EXPECT_NEAR((centre.Left + centre.Right) / 2.0, 40, 2);

  TBitmap g = MakeBitmap(pf24bit, 10, 10, clWhite);
  g.Canvas().Font.SetHeight(-20);
  const TSize h = g.Canvas().GlyphBlackBox("H"), space = g.Canvas().GlyphBlackBox(" ");
  EXPECT_GT(h.cx, 5);
  EXPECT_GE(h.cy, 12);
  EXPECT_LE(h.cy, 16);
  EXPECT_EQ(space.cx * space.cy, 0);
}
