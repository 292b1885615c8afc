/*
 * Exercises the view's drawing and scrolling helpers together with its hint window and palette
 * dialog. Drawing goes into small 24-bit bitmaps or a rendered image, and single pixels are read
 * back to find frames, gaps and fills. Mouse input is built as Qt events and sent straight to the
 * widget, so the dialog need not be shown. Handles and highlights are state that outlives one
 * call: a draw handle works until it is closed, and a click in the dialog takes the swatch
 * highlighted by earlier moves, so the order of those steps matters.
 */
#include "imaging/view/view_utils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <vector>

#include "imaging/view/image_view.h"
#include "imaging/view/view_hint.h"
#include "imaging/view/view_palette_dialog.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/control.h"
#include "platform/messages.h"
#include "tests/imaging/view/view_test_support.h"
#include "imaging/core/numeric_helpers.h"

namespace {


// sendEvent delivers before it returns, so the next line of a test can already check the effect.
void Move(QWidget& w, int x, int y) {
  QMouseEvent e(QEvent::MouseMove, QPointF(x, y), w.mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::NoButton,
                Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}

void Click(QWidget& w, int x, int y) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // Qt's buttons argument is the state after the event: the left button is held during the press
    // and no longer during the release.
    QMouseEvent e(type, QPointF(x, y), w.mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
  }
}

}  // namespace

TEST(ScrollBarWrappers, ReachTheControlsBars) {
  TControl control;
  KVSetScrollRange(&control, SB_VERT, 0, 65535, false, true);
  EXPECT_EQ(KVSetScrollPos(&control, SB_VERT, 1000, true, false), 0);
  // The result is the bar's position, the 1000 set just above, and not a page size.
  EXPECT_EQ(KVSetSBPageSize(&control, SB_VERT, 500, true, false), 1000);
  TScrollBarState bar = control.GetScrollBar(SB_VERT);
  EXPECT_EQ(bar.Min, 0);
  EXPECT_EQ(bar.Max, 65535);
  EXPECT_EQ(bar.Page, 500);
  EXPECT_EQ(bar.Pos, 1000);  // the page call leaves range and position
  KVEnableScrollBar(&control, SB_VERT, ESB_DISABLE_BOTH, false);
  KVShowScrollBar(&control, SB_VERT, true, false);
  bar = control.GetScrollBar(SB_VERT);
  EXPECT_EQ(bar.DisabledArrows, ESB_DISABLE_BOTH);
  EXPECT_TRUE(bar.Visible);
  // Showing the vertical bar must not touch the horizontal one.
  EXPECT_FALSE(control.GetScrollBar(SB_HORZ).Visible);
}

TEST(DrawDibWrappers, HandlesComeFromACounterAndDrawStretched) {
  const uintptr_t a = KVDrawDibOpen(), b = KVDrawDibOpen();
  EXPECT_GT(a, 0u);
  EXPECT_NE(a, b);
  // A 2 x 2 bottom-up DIB: bottom row blue, top row red.
  const uint8_t bits[] = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
  TKVBitmapInfoHeader header;
  // Two 24-bit pixels take 6 bytes and DIB rows are padded to a multiple of 4, hence the two zeros
  // that end each 8-byte row in bits.
  header.biWidth = 2;
  header.biHeight = 2;
  header.biBitCount = 24;
  TBitmap target = Bitmap24(8, 8, clBlack);
  EXPECT_TRUE(KVDrawDibDraw(a, &target.Canvas(), 0, 0, 8, 8, header, bits, 0, 0, 2, 2, 0));
  // Stretching 2 x 2 to 8 x 8 makes each source pixel a 4 x 4 block, so (1, 1) falls in the top
  // row's block and (6, 6) in the bottom row's.
  EXPECT_EQ(target.Canvas().GetPixel(1, 1), clRed);
  EXPECT_EQ(target.Canvas().GetPixel(6, 6), clBlue);
  EXPECT_EQ(KVDrawDibRealize(a, &target.Canvas(), false), 0u);
  EXPECT_TRUE(KVDrawDibClose(a));
  // A closed handle is refused both for a second close and for drawing, while b stays open until
  // the end.
  EXPECT_FALSE(KVDrawDibClose(a));
  EXPECT_FALSE(KVDrawDibDraw(a, &target.Canvas(), 0, 0, 8, 8, header, bits, 0, 0, 2, 2, 0));
  KVDrawDibClose(b);
}

TEST(HintBox, StaysInsideAndSavesTheAreaFirst) {
  TBitmap target = Bitmap24(200, 100, clBlack);
  for (int32_t y = 0; y < 100; ++y) target.Canvas().SetPixel(y, y, clLime);  // something to save
  TFont font;
  font.Color = clBlack;
  TBrush brush;
  brush.Color = clYellow;
  const int32_t w = target.Canvas().TextWidth("Hint") + 12;
  int32_t x = -5, y = 3;
  // Copied before the hint is drawn, as the reference for the saved area and for pixels the box
  // must leave alone.
  TBitmap before = Bitmap24(200, 100, clBlack);
  before.Canvas().Draw(0, 0, target);
  TBitmap saved;
  // x and y are passed as variables because the call moves them to keep the box inside the 200 x
  // 100 area.
  KVDrawHint(&target.Canvas(), x, y, "Hint", font, brush, saved, 200, 100, clWhite, clGray);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 3);
  ASSERT_EQ(saved.GetWidth(), w);
  // The saved bitmap starts at the corrected corner (0, 3), so its row sy is row sy + 3 of the
  // target.
  for (int32_t sy = 0; sy < saved.GetHeight(); ++sy)
    for (int32_t sx = 0; sx < w; ++sx)
      ASSERT_EQ(saved.Canvas().GetPixel(sx, sy), before.Canvas().GetPixel(sx, sy + 3)) << sx << "," << sy;
  EXPECT_EQ(target.Canvas().GetPixel(6, 3 + 6), clWhite);      // frame top-left
  EXPECT_EQ(target.Canvas().GetPixel(w - 1, 3 + 10), clGray);  // frame right
  EXPECT_EQ(target.Canvas().GetPixel(5, 3 + 6), before.Canvas().GetPixel(5, 9));  // the 6-pixel offset
  x = 190;
  KVDrawHint(&target.Canvas(), x, y, "Hint", font, brush, saved, 200, 100, clWhite, clGray);
  // The box ends one column short of the edge: a width of 40 would give x = 159, covering columns
  // 159 to 198 of 200.
  EXPECT_EQ(x, 200 - w - 1);
}

TEST(HintWindow, SizesToTheTextAndLetsTheMouseThrough) {
  TKVHint hint;
  EXPECT_FALSE(hint.isVisible());
  // TColor keeps red in the low byte, so this is red 255, green 255, blue 224, a pale yellow.
  EXPECT_EQ(hint.GetColor(), 0xE0FFFF);
  hint.SetText("abc");
  TCanvas measure;
  measure.Font = hint.GetFont();
  // Measured with the hint's own font, since another font would give other text sizes.
  EXPECT_EQ(hint.width(), measure.TextWidth("abc") + 4);
  EXPECT_EQ(hint.height(), measure.TextHeight("abc") + 4);
  EXPECT_TRUE(hint.windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(hint.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(hint.windowType(), Qt::Tool);
  const QImage image = hint.Render();
  // Row 5 stays clear of the corners: light on the left edge, dark on the right. Pixel (1, 1)
  // already has the background, so the frame is one pixel thick.
  EXPECT_EQ(QRgbToColor(image.pixel(0, 5)), ColorToRGB(cl3DLight));
  EXPECT_EQ(QRgbToColor(image.pixel(hint.width() - 1, 5)), ColorToRGB(cl3DDkShadow));
  EXPECT_EQ(QRgbToColor(image.pixel(1, 1)), 0xE0FFFF);
  TFont big;
  big.SetHeight(-30);
  hint.SetFont(&big);
  // A null font leaves the big one in place, as the height checked below still exceeds 30.
  hint.SetFont(nullptr);
  hint.SetText("abc");
  EXPECT_GT(hint.height(), 30);
}

TEST(PaletteDialog, ShowsSwatchesAndPicksTheLastHighlighted) {
  std::vector<TRGB> palette(300);
  for (size_t i = 0; i < palette.size(); ++i)
    palette[i] = TRGB{uint8_t(i), uint8_t(i / 3), uint8_t(255 - i % 256)};
  TKelvoraPaletteDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Palette");
  EXPECT_EQ(dialog.width(), 520);
  EXPECT_EQ(dialog.height(), 199);
  dialog.SetPalette(palette.data(), 300);
  EXPECT_EQ(TKelvoraPaletteDialog::SwatchRect(0), Rect(1, 1, 16, 16));
  // Swatches sit 32 to a row in 16-pixel cells: 299 = 9 * 32 + 11, so row 9, column 11.
  EXPECT_EQ(TKelvoraPaletteDialog::SwatchRect(299), Rect(11 * 16 + 1, 9 * 16 + 1, 11 * 16 + 16, 9 * 16 + 16));
  // A click before any swatch was highlighted picks nothing.
  Click(dialog, 20, 20);
  EXPECT_EQ(dialog.result(), 0);
  Move(dialog, 2 * 16 + 5, 1 * 16 + 5);  // row 1, column 2
  EXPECT_EQ(dialog.GetHighlighted(), 34);
  Move(dialog, 15 * 16 + 5, 9 * 16 + 5);  // row 9, column 15: index 303 does not exist
  EXPECT_EQ(dialog.GetHighlighted(), 34);
  TBitmap canvas = Bitmap24(520, 199, clBlack);
  dialog.PaintSwatches(canvas);
  const TRect r34 = TKelvoraPaletteDialog::SwatchRect(34), r35 = TKelvoraPaletteDialog::SwatchRect(35);
  EXPECT_EQ(canvas.Canvas().GetPixel(r34.Left, r34.Top), clBlack);  // highlighted outline
  EXPECT_EQ(canvas.Canvas().GetPixel(r35.Left, r35.Top), clWhite);
  EXPECT_EQ(canvas.Canvas().GetPixel(r35.Left + 5, r35.Top + 5), TRGB2TColor(palette[35]));
  // Right is exclusive: swatch 35 covers columns 49 to 63, and column 64 is the gap before the
  // next one.
  EXPECT_EQ(canvas.Canvas().GetPixel(r35.Right, r35.Top + 5), clBlack);  // the 1-pixel gap
  Click(dialog, 500, 190);  // away from the swatch: still the highlighted one
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetColor(), TRGB2TColor(palette[34]));
}

TEST(DrawDibWrappers, TheViewHoldsASessionWhileItLives) {
  // Declared outside the block so the value can still be tried after the view is gone.
  uintptr_t handle = 0;
  {
    TKelvoraView view;
    handle = view.GetDrawDibHandle();
    EXPECT_GT(handle, 0u);
    EXPECT_TRUE(view.PaletteChanged(true));
  }
  EXPECT_FALSE(KVDrawDibClose(handle));  // closed by the destructor
}
