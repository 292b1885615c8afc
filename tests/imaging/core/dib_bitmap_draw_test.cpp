/*
 * Draws tiny packed DIBs onto a QImage through a TCanvas and reads the pixels back. A Screen
 * starts out filled with the colour 1, 2, 3, so a pixel that still has it was not drawn on.
 * DrawDib and the one-bit path count source rows from the bottom of the DIB, while a TKVDrawDib
 * session counts them from the top, so the same source row 0 gives different colours.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <vector>

#include "imaging/core/dib_bitmap.h"
#include "platform/canvas.h"
#include "tests/imaging/core/dib_fixtures.h"

namespace {
// The members must stay in this order: target takes the address of image, and canvas that of
// target.
struct Screen {
  QImage image;
  TImageCanvasTarget target;
  TCanvas canvas;
  Screen(int w, int h) : image(w, h, QImage::Format_RGB32), target(&image), canvas(&target) { image.fill(qRgb(1, 2, 3)); }
};
}  // namespace

TEST(DrawDib, StretchesUprightWithDibSourceRows) {
  const std::vector<uint8_t> dib = FourColours();
  Screen screen(6, 6);
  EXPECT_EQ(DrawDib(&screen.canvas, 1, 1, 2, 2, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 2), 2);
  EXPECT_EQ(screen.image.pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(screen.image.pixel(2, 1), qRgb(255, 255, 255));
  EXPECT_EQ(screen.image.pixel(1, 2), qRgb(0, 0, 255));
  EXPECT_EQ(screen.image.pixel(2, 2), qRgb(0, 255, 0));
  EXPECT_EQ(screen.image.pixel(0, 0), qRgb(1, 2, 3));
  // Source rows count from the DIB's bottom row: row 0 of height 1 is the bottom row.
  EXPECT_EQ(DrawDib(&screen.canvas, 0, 4, 2, 1, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 1), 1);
  EXPECT_EQ(screen.image.pixel(0, 4), qRgb(0, 0, 255));
  // Smoothing blends neighbours when enlarging.
  Screen big(8, 8);
  DrawDib(&big.canvas, 0, 0, 8, 8, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 2);
  // Pixel 3 is the last one on the red side of the red and white border. A nearest copy would
  // leave it pure red, without green or blue.
  const QRgb middle = big.image.pixel(3, 0);
  EXPECT_GT(qGreen(middle), 0);
  EXPECT_GT(qBlue(middle), 0);
  EXPECT_EQ(screen.canvas.CopyMode, cmSrcCopy);
}

TEST(DrawDibDrawEmu, NearestStretchThroughASessionOrThePlainCopy) {
  const std::vector<uint8_t> dib = FourColours();
  Screen screen(4, 4);
  // The result here is 1 for success, not a row count: four rows are drawn from two.
  EXPECT_EQ(DrawDibDrawEmu(nullptr, &screen.canvas, 0, 0, 4, 4, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 2, 0), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const QRgb expected = y < 2 ? (x < 2 ? qRgb(255, 0, 0) : qRgb(255, 255, 255))
                                  : (x < 2 ? qRgb(0, 0, 255) : qRgb(0, 255, 0));
      ASSERT_EQ(screen.image.pixel(x, y), expected) << x << "," << y;
    }
  // A session counts source rows from the top.
  TKVDrawDib session;
  EXPECT_EQ(DrawDibDrawEmu(&session, &screen.canvas, 0, 0, 2, 1, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 1, 0), 1);
  EXPECT_EQ(screen.image.pixel(0, 0), qRgb(255, 0, 0));

  // A 1-bit DIB takes the plain copy, with DIB rows and the row count as result.
  const std::vector<uint8_t> mono = PackedDib(2, 2, 1, kBlackWhite, {{0x80}, {0x40}});
  Screen bw(2, 2);
  EXPECT_EQ(DrawDibDrawEmu(nullptr, &bw.canvas, 0, 0, 2, 1, HeaderOf(mono), BitsOf(mono), 0, 0, 2, 1, 0), 1);
  EXPECT_EQ(bw.image.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(bw.image.pixel(1, 0), qRgb(0, 0, 0));
  EXPECT_EQ(bw.image.pixel(0, 1), qRgb(1, 2, 3));

  // Its two colours stay, whichever is lighter.
  const std::vector<uint8_t> colours = PackedDib(2, 1, 1, {{0, 200, 0, 0}, {0, 0, 90, 0}}, {{0x40}});
  // The bits 01 pick entry 0, the light green, and then entry 1, the dark red.
  DrawDibDrawEmu(nullptr, &bw.canvas, 0, 1, 2, 1, HeaderOf(colours), BitsOf(colours), 0, 0, 2, 1, 0);
  EXPECT_EQ(bw.image.pixel(0, 1), qRgb(0, 200, 0));
  EXPECT_EQ(bw.image.pixel(1, 1), qRgb(90, 0, 0));

  TKVBitmapInfoHeader broken = *HeaderOf(mono);
  broken.biSize = 7;
  EXPECT_EQ(DrawDibDrawEmu(nullptr, &bw.canvas, 0, 0, 2, 2, &broken, BitsOf(mono), 0, 0, 2, 2, 0), 0);
  EXPECT_EQ(DrawDib(&bw.canvas, 0, 0, 2, 2, nullptr, nullptr, 0, 0, 2, 2), 0);
}

TEST(DrawDib, SourceAreaPastTheDibDrawsNothingForeign) {
  const std::vector<uint8_t> dib = FourColours();
  Screen screen(6, 6);
  DrawDib(&screen.canvas, 0, 0, 6, 6, HeaderOf(dib), BitsOf(dib), -2, -2, 6, 6);
  DrawDibDrawEmu(nullptr, &screen.canvas, -3, -3, 12, 12, HeaderOf(dib), BitsOf(dib), 1, 1, 5, 5, 0);
  // Pixel 5 maps to source 1 + (5 + 3) * 5 / 12 = 4, outside the 2 x 2 DIB, so it must come out
  // black and not as whatever lies behind the rows.
  EXPECT_EQ(screen.image.pixel(5, 5), qRgb(0, 0, 0));
}
