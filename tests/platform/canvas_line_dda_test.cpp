#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "platform/bitmap.h"
#include "platform/canvas.h"

TEST(LineDDA, VisitsThePixelsLineToDrawsWithoutTheLastPoint) {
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
    EXPECT_EQ(size_t(count), walked.size());
    EXPECT_EQ(walked.count({l.x2, l.y2}), 0u);
    if (l.x1 != l.x2 || l.y1 != l.y2) EXPECT_EQ(walked.count({l.x1, l.y1}), 1u);
  }
}
