/*
 * Checks the line walk against two references. LineDDA must visit the pixels that the canvas
 * paints with LineTo, and LineDDAClipped must report the part of that walk inside a clip, with the
 * step numbers of the whole line. Both leave out the end point, so a line has as many steps as its
 * longer axis is long.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>
#include <utility>

#include "platform/bitmap.h"
#include "platform/canvas.h"

TEST(LineDDA, VisitsThePixelsLineToDrawsWithoutTheLastPoint) {
  // Flat, upright, shallow and steep lines, some in both directions, and one whose ends coincide
  // and which therefore has no pixels.
  struct Line {
    int32_t x1, y1, x2, y2;
  } lines[] = {{2, 2, 30, 2}, {30, 2, 2, 2}, {5, 5, 5, 25}, {1, 1, 20, 13}, {20, 13, 1, 1}, {3, 30, 28, 4}, {7, 7, 7, 7}};
  for (const Line& l : lines) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(40, 40);
    TCanvas& canvas = bitmap.Canvas();
    canvas.Brush.Color = clWhite;
    canvas.FillRect(Rect(0, 0, 40, 40));
    canvas.Pen.Color = clBlack;
    canvas.MoveTo(l.x1, l.y1);
    canvas.LineTo(l.x2, l.y2);
    std::set<std::pair<int32_t, int32_t>> drawn, walked;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x)
        if (canvas.GetPixel(x, y) == clBlack) drawn.insert({x, y});
    int32_t count = 0;
    LineDDA(l.x1, l.y1, l.x2, l.y2, [&](int32_t x, int32_t y) {
      walked.insert({x, y});
      ++count;
    });
    EXPECT_EQ(walked, drawn) << l.x1 << "," << l.y1 << " " << l.x2 << "," << l.y2;
    // The set drops repeats, so a pixel visited twice makes count larger than the set.
    EXPECT_EQ(size_t(count), walked.size());
    EXPECT_EQ(walked.count({l.x2, l.y2}), 0u);
    if (l.x1 != l.x2 || l.y1 != l.y2) EXPECT_EQ(walked.count({l.x1, l.y1}), 1u);
  }
}

// The clipped walk gives exactly the unclipped pixels inside the clip, at the same steps, and
// visits no others.
TEST(LineDDA, ClippedWalkKeepsThePixelsAndTheirSteps) {
  // Half-open: columns 3 to 40 and rows 2 to 28 are inside.
  const TRect clip{3, 2, 41, 29};
  struct Line {
    int32_t x1, y1, x2, y2;
  };
  std::vector<Line> lines = {{-50, 7, 90, 7},     {20, -40, 20, 70},  {-30, -20, 70, 55}, {70, 55, -30, -20},
                             {-5, 60, 60, -7},    {10, 10, 11, 13},   {0, 0, 3, 2},       {40, 28, 41, 29},
                             {-1000, 5, 1000, 6}, {12, -999, 13, 999}, {5, 5, 5, 5},      {-9, -9, -2, -30}};
  uint32_t seed = 7;
  for (int i = 0; i < 300; ++i) {
    // The fixed seed gives the same lines on each run. Values run from -60 to 99, so end points
    // fall inside the clip and beyond all its sides. The unsigned arithmetic wraps without
    // undefined behaviour.
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return int32_t(seed >> 16) % 160 - 60;
    };
    lines.push_back({next(), next(), next(), next()});
  }
  for (const Line& l : lines) {
    std::vector<std::tuple<int32_t, int32_t, int64_t>> expected, clipped;
    int64_t step = 0;
    LineDDA(l.x1, l.y1, l.x2, l.y2, [&](int32_t x, int32_t y) {
      if (x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom) expected.emplace_back(x, y, step);
      // Steps outside the clip count too, since the clipped walk must number its pixels along the
      // whole line.
      ++step;
    });
    const int64_t total = LineDDAClipped(l.x1, l.y1, l.x2, l.y2, clip,
                                         [&](int32_t x, int32_t y, int64_t k) { clipped.emplace_back(x, y, k); });
    EXPECT_EQ(total, step) << l.x1 << "," << l.y1 << " " << l.x2 << "," << l.y2;
    EXPECT_EQ(clipped, expected) << l.x1 << "," << l.y1 << " " << l.x2 << "," << l.y2;
  }
  // A line far longer than the clip costs only its visible pixels.
  int64_t visited = 0;
  EXPECT_EQ(LineDDAClipped(INT32_MIN / 2, -7, INT32_MAX / 2, 31, clip, [&](int32_t, int32_t, int64_t) { ++visited; }),
            int64_t(INT32_MAX / 2) - INT32_MIN / 2);
  // The line is nearly flat, so it has one pixel per column, and the clip is 38 columns wide.
  EXPECT_LE(visited, 40);
  // Corner to corner of the int32 plane: the diagonal through the clip.
  std::vector<std::pair<int32_t, int32_t>> diagonal;
  EXPECT_EQ(LineDDAClipped(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, clip,
                           [&](int32_t x, int32_t y, int64_t step) {
                             // Both axes move one pixel per step, so x = 3 is step 2147483651,
                             // already past the int32 range.
                             EXPECT_EQ(step, int64_t(x) - INT32_MIN);
                             diagonal.emplace_back(x, y);
                           }),
            int64_t(UINT32_MAX));
  std::vector<std::pair<int32_t, int32_t>> expectedDiagonal;
  // The diagonal enters at the clip's left side, x = 3, and leaves at its bottom, y = 29, which
  // gives 26 pixels.
  for (int32_t i = 3; i < 29; ++i) expectedDiagonal.emplace_back(i, i);
  EXPECT_EQ(diagonal, expectedDiagonal);
}
