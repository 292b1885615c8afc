// Fills and strokes that the canvas writes straight into the rows of 24- and 32-bit pictures give
// the pixels the painter gives (a clip region over the whole picture makes the canvas use it).
#include <gtest/gtest.h>

#include <QRegion>
#include <functional>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {
// The size must stay equal to the region in DirectFillsMatchThePainter, which has to cover the
// whole picture.
TBitmap White(TPixelFormat format) {
  TBitmap b;
  b.SetPixelFormat(format);
  b.SetSize(61, 47);
  b.Canvas().Brush.Color = clWhite;
  b.Canvas().FillRect(TRect{0, 0, 61, 47});
  return b;
}

// Row by row, so pixel (x, y) has index y * 61 + x: a mismatch at 62 is pixel (1, 1). Reading
// colours instead of raw bytes keeps unused bytes out of the comparison.
std::vector<TColor> Pixels(TBitmap& b) {
  std::vector<TColor> out;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x) out.push_back(b.Canvas().GetPixel(x, y));
  return out;
}

// The name goes into the failure trace; draw sets the pen, brush or font values its shape is meant
// to test, as it gets a fresh canvas.
struct Shape {
  const char* name;
  std::function<void(TCanvas&)> draw;
};

// Sets all four properties, so a call that leaves out style and mode also resets them to solid and
// copy. The colour's three bytes differ, so swapped channels would show.
void Pen(TCanvas& c, int32_t width, TPenStyle style = psSolid, TPenMode mode = pmCopy) {
  c.Pen.Color = TColor(0x2040C0);
  c.Pen.Width = width;
  c.Pen.Style = style;
  c.Pen.Mode = mode;
}

void Brush(TCanvas& c, TBrushStyle style) {
  c.Brush.Color = TColor(0x30A050);
  c.Brush.Style = style;
}

// Built once, on the first call. An entry added here runs in eight combinations of format, lock
// and clip. Several boxes are edge cases: "box pen 3" has its left and right sides swapped and
// starts above the picture, "thin box" is two columns wide and has no inside, and the pen of
// "narrow wide box" is wider than the box.
const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"fill", [](TCanvas& c) { Brush(c, bsSolid), c.FillRect(TRect{-5, 3, 30, 60}); }},
      {"box pen 1", [](TCanvas& c) { Pen(c, 1), Brush(c, bsSolid), c.Rectangle(3, 4, 40, 30); }},
      {"box pen 3", [](TCanvas& c) { Pen(c, 3), Brush(c, bsSolid), c.Rectangle(50, -4, 10, 30); }},
      {"thin box", [](TCanvas& c) { Pen(c, 1), Brush(c, bsClear), c.Rectangle(5, 5, 7, 40); }},
      {"dashed box", [](TCanvas& c) { Pen(c, 1, psDash), Brush(c, bsSolid), c.Rectangle(2, 2, 58, 44); }},
      {"xor box", [](TCanvas& c) { Pen(c, 2, psSolid, pmXor), Brush(c, bsSolid), c.Rectangle(6, 6, 33, 29); }},
      {"ellipse pen 1", [](TCanvas& c) { Pen(c, 1), Brush(c, bsSolid), c.Ellipse(4, 3, 57, 41); }},
      {"ellipse pen 3", [](TCanvas& c) { Pen(c, 3), Brush(c, bsClear), c.Ellipse(-9, 8, 40, 70); }},
      {"dotted ellipse", [](TCanvas& c) { Pen(c, 1, psDot), Brush(c, bsSolid), c.Ellipse(4, 3, 50, 30); }},
      {"polygon", [](TCanvas& c) {
         Pen(c, 2), Brush(c, bsSolid);
         // The edge from (58, 44) to (20, 20) crosses the closing edge near (26, 24), so both ways
         // of drawing must also agree on filling a shape that overlaps itself.
         c.Polygon({{3, 40}, {30, 2}, {58, 44}, {20, 20}, {45, 10}});
       }},
      {"polyline pen 4", [](TCanvas& c) {
         Pen(c, 4), Brush(c, bsClear);
         // The segments cross one another and the last one leaves the picture on the left, which
         // tests overlaps and cutting at the border in one stroke.
         c.Polyline({{0, 0}, {60, 46}, {0, 46}, {60, 0}, {30, 23}, {-10, 30}});
       }},
      {"filled ellipse pen 2", [](TCanvas& c) { Pen(c, 2), Brush(c, bsSolid), c.Ellipse(3, -6, 52, 40); }},
      {"wide box around a hole", [](TCanvas& c) { Pen(c, 2), Brush(c, bsClear), c.Rectangle(1, 2, 59, 45); }},
      {"narrow wide box", [](TCanvas& c) { Pen(c, 5), Brush(c, bsClear), c.Rectangle(20, 2, 23, 45); }},
      {"hatched polygon pen 3", [](TCanvas& c) {
         Pen(c, 3), Brush(c, bsDiagCross);
         c.Polygon({{3, 40}, {30, 2}, {58, 44}});
       }},
      {"smooth text", [](TCanvas& c) {
         Brush(c, bsClear);
         c.Font.SetHeight(-30), c.Font.Quality = fqAntialiased, c.Font.Color = TColor(0x2040C0);
         // Starting at x = -4 puts the beginning of the text cell outside the picture.
         c.TextOut(-4, 3, "Wag");
       }},
      {"text on its brush", [](TCanvas& c) {
         Brush(c, bsSolid);
         c.Font.SetHeight(-20), c.Font.Quality = fqAntialiased, c.Font.Color = TColor(0x2040C0);
         c.TextOut(30, 30, "Wag");
       }},
      {"dashed line", [](TCanvas& c) {
         Pen(c, 1, psDashDot), Brush(c, bsSolid);
         c.MoveTo(1, 45);
         c.LineTo(59, 3);
       }},
  };
  return shapes;
}
}  // namespace

TEST(CanvasRows, DirectFillsMatchThePainter) {
  const QRegion whole(0, 0, 61, 47);
  for (TPixelFormat format : {pf24bit, pf32bit})
    for (bool locked : {false, true})
      for (bool clipped : {false, true})
        for (const Shape& shape : Shapes()) {
          SCOPED_TRACE(std::string(shape.name) + " format " + std::to_string(format) + (locked ? " locked" : "") +
                       (clipped ? " clipped" : ""));
          // New bitmaps for each case, so no clip, lock or pixel carries over from the shape
          // before.
          TBitmap direct = White(format), painted = White(format);
          painted.Canvas().SetClipRegion(&whole);
          for (TBitmap* b : {&direct, &painted}) {
            TCanvas& c = b->Canvas();
            // The clip is set before Lock and in the same order on both bitmaps, which leaves the
            // region as their only difference.
            if (clipped) c.SetClipRect(TRect{7, 5, 50, 38});
            if (locked) c.Lock();
            shape.draw(c);
            if (locked) c.Unlock();
          }
          EXPECT_EQ(Pixels(direct), Pixels(painted));
        }
}

TEST(CanvasRows, RepeatedWideStrokesDrawTheSame) {
  TBitmap first = White(pf24bit), again = White(pf24bit);
  for (TBitmap* b : {&first, &again}) {
    Pen(b->Canvas(), 3);
    b->Canvas().Polyline({{2, 2}, {50, 40}, {10, 30}});
  }
  // The bitmap again gets the same stroke a second time. A solid pen in copy mode paints the same
  // pixels over themselves, so the picture must not change.
  Pen(again.Canvas(), 3);
  again.Canvas().Polyline({{2, 2}, {50, 40}, {10, 30}});
  EXPECT_EQ(Pixels(first), Pixels(again));
  TBitmap moved = White(pf24bit);
  Pen(moved.Canvas(), 3);
  // The same points, each one row lower.
  moved.Canvas().Polyline({{2, 3}, {50, 41}, {10, 31}});
  EXPECT_NE(Pixels(first), Pixels(moved));  // a stroke elsewhere is not one kept from before
}

// The second bitmap differs from the first only in colour and the third only in text, so a layer
// reused for the wrong colour or string changes the counts below.
TEST(CanvasRows, KeptTextLayersFollowColourAndText) {
  TBitmap first = White(pf24bit), second = White(pf24bit), third = White(pf24bit);
  for (TBitmap* b : {&first, &second, &third}) {
    TCanvas& c = b->Canvas();
    c.Brush.Style = bsClear;
    c.Font.SetHeight(-30);
    c.Font.Color = b == &second ? clBlue : clRed;
    c.TextOut(2, 2, b == &third ? "Wa" : "Wag");
  }
  const auto count = [](TBitmap& b, TColor colour) {
    int n = 0;
    // Adds one for each exact match; a pixel blended with the background is not counted.
    for (TColor p : Pixels(b)) n += p == colour;
    return n;
  };
  // Without this check the equal counts below could both be zero.
  EXPECT_GT(count(first, clRed), 0);
  EXPECT_EQ(count(second, clRed), 0);
  // The same text in another colour must cover equally many pixels.
  EXPECT_EQ(count(second, clBlue), count(first, clRed));
  EXPECT_LT(count(third, clRed), count(first, clRed));
}
