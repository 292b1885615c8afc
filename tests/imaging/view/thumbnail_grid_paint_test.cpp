// The thumbnail grid's paint pass and cell drawing, compared pixel by pixel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "tests/imaging/view/thumbnail_grid_test_support.h"

namespace {

// Colours keep blue in the high byte and red in the low one: 0x402010 is red 0x10, green 0x20,
// blue 0x40. Each layer has its own colour, so one pixel tells which layer was painted last.
constexpr TColor kGridBack = 0x402010;   // grid background
// Pure green, so the shadow checks can measure darkening from the green byte (0xC000) alone.
constexpr TColor kCellBack = 0x00C000;   // cell background
constexpr TColor kRed = 0x0000FF;

// Takes the colour apart into the b, g, r order of TRGB: kRed (0x0000FF) becomes {0, 0, 255}. The
// caller owns the bitmap.
std::unique_ptr<TKVBitmap> SolidBitmap(int32_t w, int32_t h, TColor color) {
  auto bitmap = std::make_unique<TKVBitmap>(w, h, kv24RGB);
  const TRGB c{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) bitmap->SetPixels_kv24RGB(x, y, c);
  return bitmap;
}

// The grid of the cases: 100 x 100 cells, borders 4, flat, no captions, one 50 x 20 red image.
struct TPaintGrid : TParentedGrid {
  // Item 0 is always the red picture, so images added by a case start at index 1. The border style
  // is set before dest takes its size, because dest must match the final client area for the pixel
  // coordinates to hold.
  TPaintGrid() : TParentedGrid(400, 300) {
    grid->SetBorderStyle(bsNone);
    grid->SetStyle(kvmsFlat);
    grid->SetShowText(false);
    grid->SetBackGround(kGridBack);
    grid->SetThumbnailsBackground(kCellBack);
    grid->SetVisibleSelection(false);
    AddImage(kRed);
    dest.SetPixelFormat(pf24bit);
    dest.SetSize(grid->ClientWidth(), grid->ClientHeight());
  }
  // Returns the index of the new item. The temporary bitmap is destroyed at the end of the
  // SetKVBitmap statement, so the grid must not need that pointer afterwards.
  int32_t AddImage(TColor color, int32_t w = 50, int32_t h = 20) {
    const int32_t idx = grid->AppendImage();
    grid->SetKVBitmap(idx, SolidBitmap(w, h, color).get());
    return idx;
  }
  TColor At(int32_t x, int32_t y) { return dest.Canvas().GetPixel(x, y); }
  // Renders into dest instead of the window, so most cases need no visible form. At() reads the
  // result of the latest call.
  void Paint() { grid->PaintTo(&dest); }
  TBitmap dest;
};

// Every pixel of the bitmap against the expected colour; reports the first few misses.
int CountMismatches(TBitmap& bitmap, const std::function<TColor(int32_t, int32_t)>& expected) {
  int misses = 0;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
      const TColor want = expected(x, y), got = bitmap.Canvas().GetPixel(x, y);
      if (want == got) continue;
      // Only the first five misses are printed, but counting goes on, so the return value is the
      // full total. The coordinates are written before std::hex and stay decimal; both colours
      // come out in hex.
      if (++misses <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " not " << want;
    }
  return misses;
}

// The picture's red through the alpha blend, which may lose one step.
bool NearlyRed(TColor c) { return (c & 0xFF) >= 254 && (c >> 8) == 0; }

// Right and Bottom are exclusive: {4, 4, 104, 104} covers the pixels 4 to 103 on both axes.
bool Inside(int32_t x, int32_t y, const TRect& r) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

}  // namespace

// Checks the whole surface, so a stray pixel anywhere fails. Both cases use the 50 x 20 picture in
// the cell at (4, 4); they differ in whether a picture smaller than the cell is enlarged.
TEST(ThumbnailGridPaint, CellImageAndBackgrounds) {
  struct TCase {
    bool resampleMinor;
    TRect image;
  };
  // Not enlarged, the picture is centred: 4 + (100 - 50) / 2 = 29 and 4 + (100 - 20) / 2 = 44.
  // Enlarged, it doubles to 100 x 40 and starts at 4 + (100 - 40) / 2 = 34.
  for (const TCase& c : {TCase{false, TRect{29, 44, 79, 64}}, TCase{true, TRect{4, 34, 104, 74}}}) {
    TPaintGrid t;
    t.grid->SetEnableResamplingOnMinor(c.resampleMinor);
    t.Paint();
    const TRect cell{4, 4, 104, 104};
    EXPECT_EQ(CountMismatches(t.dest,
                              [&](int32_t x, int32_t y) {
                                // The picture lies within the cell, so it has to be tested before
                                // the cell.
                                if (Inside(x, y, c.image)) return kRed;
                                return Inside(x, y, cell) ? kCellBack : kGridBack;
                              }),
              0)
        << "resampling on minor " << c.resampleMinor;
  }
}

// The frame is drawn outside the cell, whose pixels are 4 to 103: three pixels wide with the
// focus, one pixel wide without it.
TEST(ThumbnailGridPaint, SelectionFrameFollowsTheFocus) {
  TPaintGrid t;
  t.grid->SetVisibleSelection(true);
  t.grid->SetSelectionColor(clYellow);
  t.form->show();
  // A widget gets the keyboard focus only in an active window, so the form is shown and activated
  // before SetFocus.
  QApplication::setActiveWindow(t.form.get());
  t.grid->SetFocus();
  // Focus changes may arrive through the event loop, so the paint has to wait until the grid
  // reports them.
  ASSERT_TRUE(WaitFor([&] { return t.grid->Focused(); }));
  t.Paint();
  // Columns 1 to 3 lie left of the cell and 104 to 106 right of it; 0 and 107 are the first pixels
  // beyond the frame.
  for (int32_t x : {1, 2, 3, 104, 105, 106}) EXPECT_EQ(t.At(x, 50), clYellow) << x;
  EXPECT_EQ(t.At(0, 50), kGridBack);
  EXPECT_EQ(t.At(107, 50), kGridBack);
  EXPECT_EQ(t.At(4, 10), kCellBack);
  t.grid->AllocatedHandle()->clearFocus();
  ASSERT_TRUE(WaitFor([&] { return !t.grid->Focused(); }));
  t.Paint();
  // Without the focus only the frame pixels touching the cell remain, 3 and 104.
  EXPECT_EQ(t.At(3, 50), clYellow);
  EXPECT_EQ(t.At(104, 50), clYellow);
  for (int32_t x : {1, 2, 105, 106}) EXPECT_EQ(t.At(x, 50), kGridBack) << x;
}

// This selection style colours the cell's own area and leaves the surrounding gap alone.
TEST(ThumbnailGridPaint, AcdSelectionFillsTheCellWithoutFrame) {
  TPaintGrid t;
  t.grid->SetVisibleSelection(true);
  t.grid->SetSelectionStyle(kvssACD);
  // Unenlarged, the picture covers 29 to 78 by 44 to 63, so (10, 10) and (100, 100) are bare cell
  // and (40, 50) is picture.
  t.grid->SetEnableResamplingOnMinor(false);
  t.Paint();
  // clHighlight names a system colour, not an RGB value, so it must be resolved before it can
  // equal a pixel.
  EXPECT_EQ(t.At(10, 10), ColorToRGB(clHighlight));
  EXPECT_EQ(t.At(100, 100), ColorToRGB(clHighlight));
  EXPECT_EQ(t.At(40, 50), kRed);
  // These are the columns where the other selection style draws its frame.
  for (int32_t x : {1, 2, 3, 104, 105, 106}) EXPECT_EQ(t.At(x, 50), kGridBack) << x;
}

TEST(ThumbnailGridPaint, AcdStyleFramesTheImage) {
  TPaintGrid t;
  t.grid->SetStyle(kvmsACD);
  t.grid->SetEnableResamplingOnMinor(false);
  t.Paint();
  // The image lies at (29, 44)-(78, 63): grey on its left and top, white on its right and bottom.
  EXPECT_EQ(t.At(29, 50), clGray);
  // The frame replaces the picture's outermost pixels instead of lying around it, which is why
  // column 28 is still cell background.
  EXPECT_EQ(t.At(50, 44), clGray);
  EXPECT_EQ(t.At(78, 50), clWhite);
  EXPECT_EQ(t.At(50, 63), clWhite);
  EXPECT_EQ(t.At(50, 50), kRed);
  EXPECT_EQ(t.At(28, 50), kCellBack);
}

// With width 2 the lines fill the two pixels next to the cell on each side: 2 and 3, then 104 and
// 105.
TEST(ThumbnailGridPaint, BorderLinesSquareAndRounded) {
  TPaintGrid t;
  t.grid->SetThumbnailsBorderColor(clFuchsia);
  t.grid->SetThumbnailsBorderWidth(2);
  t.Paint();
  for (int32_t x : {2, 3, 104, 105}) EXPECT_EQ(t.At(x, 50), clFuchsia) << x;
  EXPECT_EQ(t.At(2, 2), clFuchsia);
  EXPECT_EQ(t.At(1, 50), kGridBack);
  t.grid->ThumbnailsRoundCorners = 4;  // corners of 100 / 4 = 25
  // ThumbnailsRoundCorners is assigned directly, without a setter, so Update is called before the
  // next paint.
  t.grid->Update();
  t.Paint();
  for (int32_t x : {2, 3, 104, 105}) EXPECT_EQ(t.At(x, 50), clFuchsia) << x;
  // With a corner radius of 25 the arc passes well inside these points, so the grid background
  // shows there.
  for (TPoint p : {TPoint{2, 2}, TPoint{3, 3}, TPoint{105, 105}, TPoint{2, 105}}) EXPECT_EQ(t.At(p.x, p.y), kGridBack);
  // Column 50 is clear of both corner arcs, so the top line is still straight and at its old
  // place.
  EXPECT_EQ(t.At(50, 2), clFuchsia);
}

// The same caption is painted with captions switched off and then on, so the differences come from
// the strip and the gap it reserves.
TEST(ThumbnailGridPaint, BottomCaptionStripAndGaps) {
  TPaintGrid t;
  TKVMText* caption = t.grid->GetImageBottomText(0);
  caption->Background = clYellow;
  caption->SetCaption("a");
  TCanvas measure;
  // Measured with the caption's own font, so the expected strip height follows the font in use on
  // the machine.
  measure.Font = caption->Font;
  const int32_t b = measure.TextHeight("a");
  // Captions off: the user gaps (0) apply and no caption is drawn.
  t.grid->SetEnableResamplingOnMinor(true);
  t.Paint();
  // Enlarged to 100 x 40, the picture fills rows 34 to 73; these are its first and last rows.
  EXPECT_EQ(t.At(50, 34), kRed);
  EXPECT_EQ(t.At(50, 73), kRed);
  EXPECT_EQ(t.At(5, 102), kCellBack);
  t.grid->SetShowText(true);
  t.Paint();
  // The strip is one row taller than the text and ends at the cell's bottom. With a text height of
  // 13 it covers rows 90 to 103, and row 89 is cell background again. Columns 4 and 103 show that
  // it spans the full cell width.
  for (int32_t y = 104 - b - 1; y < 104; ++y) {
    EXPECT_EQ(t.At(4, y), clYellow) << y;
    EXPECT_EQ(t.At(103, y), clYellow) << y;
  }
  EXPECT_EQ(t.At(4, 104 - b - 2), kCellBack);
  EXPECT_EQ(t.At(104, 100), kGridBack);
  // The image area shrinks by the caption's gap: the picture moves up.
  EXPECT_NE(t.At(50, 73), kRed);
}

// The shadow needs room, so the picture shrinks within the area it had before. The rectangle from
// GetImageRect is relative to that area, and the internal border is expected on its edge.
TEST(ThumbnailGridPaint, ShadowSetsTheImageRectangleAndTheInternalBorderFollowsIt) {
  TPaintGrid t;
  t.grid->SetEnableResamplingOnMinor(false);
  t.grid->SoftShadow.Enabled = true;
  t.grid->SoftShadow.Radius = 2;
  t.grid->SoftShadow.OffsetX = 3;
  t.grid->SoftShadow.OffsetY = 3;
  t.grid->SetThumbnailsInternalBorder(true);
  t.grid->SetThumbnailsInternalBorderColor(clFuchsia);
  t.Paint();
  // The 50 x 20 picture grows to 66 x 36 and is fitted back: the picture takes 6..44 x 4..16 of
  // the cell's 50 x 20 at (29, 44).
  EXPECT_EQ(t.grid->GetImageRect(0), (TRect{6, 4, 45, 17}));
  // In dest the border runs along columns 35 and 73 and rows 48 and 60. Row 54 and column 54 cross
  // it away from the corners.
  EXPECT_EQ(t.At(29 + 6, 54), clFuchsia);
  EXPECT_EQ(t.At(29 + 44, 54), clFuchsia);
  EXPECT_EQ(t.At(54, 44 + 4), clFuchsia);
  EXPECT_EQ(t.At(54, 44 + 16), clFuchsia);
  EXPECT_TRUE(NearlyRed(t.At(54, 54))) << std::hex << t.At(54, 54);
  EXPECT_EQ(t.At(30, 46), kCellBack);  // above and left: no shadow
  // (76, 62) is still inside the picture's former area but past the shrunken picture, which ends
  // at column 73 and row 60. The offsets of 3 push the shadow to this side.
  const TColor shadow = t.At(76, 62);   // below and right
  EXPECT_NE(shadow, kCellBack);
  // Masking leaves the green byte, so the test accepts any darkening and does not depend on the
  // exact blur values.
  EXPECT_LT(shadow & 0xFF00, kCellBack & 0xFF00);
  // Without shadows the rectangle is the picture's.
  t.grid->SoftShadow.Enabled = false;
  // Enabled is a directly assigned field too; Update comes before the paint that must yield the
  // full rectangle again.
  t.grid->Update();
  t.Paint();
  EXPECT_EQ(t.grid->GetImageRect(0), (TRect{0, 0, 50, 20}));
}

// The four extreme pixels of the picture must let the cell through, while its middle and a point
// near the left edge at half height stay red.
TEST(ThumbnailGridPaint, RoundedCornersShowTheCellBackground) {
  TPaintGrid t;
  t.grid->SetEnableResamplingOnMinor(false);
  t.grid->SetEnableAlphaChannel(true);
  t.grid->ThumbnailsRoundCorners = 4;
  t.grid->Update();
  t.Paint();
  for (TPoint corner : {TPoint{29, 44}, TPoint{78, 44}, TPoint{29, 63}, TPoint{78, 63}})
    EXPECT_EQ(t.At(corner.x, corner.y), kCellBack) << corner.x << "," << corner.y;
  EXPECT_TRUE(NearlyRed(t.At(54, 54))) << std::hex << t.At(54, 54);
  EXPECT_TRUE(NearlyRed(t.At(40, 54))) << std::hex << t.At(40, 54);
}

// An exception from the user's draw handler must not leave Paint, and must not keep later passes
// from drawing.
TEST(ThumbnailGridPaint, AnyExceptionOfADrawingEventIsLoggedAndPaintingGoesOn) {
  TPaintGrid t;
  // Qt takes the handler as a plain function pointer, so the lambda cannot capture. The list is
  // static to be reachable from it, and is cleared because a static survives repeated runs of the
  // test.
  static std::vector<std::string> logged;
  logged.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { logged.push_back(text.toStdString()); });
  // An int is not a std::exception, so it carries no message and the log can only say "unknown
  // exception".
  t.grid->OnImageDraw = [](void*, int32_t, int32_t, int32_t, TCanvas*) { throw 42; };
  EXPECT_NO_THROW(t.grid->Paint());
  // Restored before the ASSERT, which returns from the test on failure and would otherwise leave
  // the handler installed for later tests.
  qInstallMessageHandler(previous);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Thumbnail grid paint failed: unknown exception");
  int draws = 0;
  t.grid->OnImageDraw = [&](void*, int32_t, int32_t, int32_t, TCanvas*) { ++draws; };
  // One item and a working handler give exactly one draw, so the earlier failure left no lasting
  // state.
  t.grid->Paint();
  EXPECT_EQ(draws, 1);
}

// A client large enough for the window copy to run in row bands on the thread pool.
TEST(ThumbnailGridPaint, ALargeGridReachesTheWindowWhole) {
  TParentedGrid t(1100, 1000);
  t.grid->SetBorderStyle(bsNone);
  t.grid->SetBackGround(kGridBack);
  for (int i = 0; i < 30; ++i) t.grid->AppendImage();
  t.grid->Paint();
  // WindowSurface gives a const bitmap but Canvas() is not const, hence the const_cast below; the
  // pixels are only read.
  const TBitmap& shown = t.grid->WindowSurface();
  const int32_t w = t.grid->ClientWidth(), h = t.grid->ClientHeight();
  ASSERT_EQ(shown.GetWidth(), w);
  ASSERT_EQ(shown.GetHeight(), h);
  // Guards the test's own premise: 2 << 18 is 524288 pixels, and a full 1100 x 1000 client has
  // 1100000.
  ASSERT_GT(int64_t(w) * h, 2 << 18);
  int32_t wrong = 0;
  // The points lie on bare grid background near the top and bottom edges, so a band that was not
  // copied would show there.
  for (const TPoint p : {TPoint{1, 1}, TPoint{w - 1, 2}, TPoint{3, h - 1}, TPoint{w - 1, h - 1}, TPoint{550, h - 2}})
    wrong += const_cast<TBitmap&>(shown).Canvas().GetPixel(p.x, p.y) != kGridBack;
  EXPECT_EQ(wrong, 0);
}

TEST(ThumbnailGridPaint, ZeroWidthClientPaintsNothing) {
  TPaintGrid t;
  int draws = 0;
  t.grid->OnImageDraw = [&](void*, int32_t, int32_t, int32_t, TCanvas*) { ++draws; };
  t.grid->SetBounds(0, 0, 0, 100);
  // Fuchsia is used by no layer here, so any painting into dest would be seen. dest keeps the size
  // it got before the grid became zero wide.
  t.dest.Canvas().Brush.Color = clFuchsia;
  t.dest.Canvas().FillRect(TRect{0, 0, t.dest.GetWidth(), t.dest.GetHeight()});
  t.Paint();
  // Both ways of painting are tried, into a bitmap and to the window.
  t.grid->Paint();
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(t.At(10, 10), clFuchsia);
}

// Items are 0 red, 1 lime and 2 blue. The handler records each drawn index, so the single entry 1
// shows that the neighbours were not drawn underneath.
TEST(ThumbnailGridPaint, SingleModeDrawsOnlyTheVisibleFrame) {
  TPaintGrid t;
  t.AddImage(clLime);
  t.AddImage(clBlue);
  std::vector<int32_t> drawn;
  t.grid->OnImageDraw = [&](void*, int32_t idx, int32_t, int32_t, TCanvas*) { drawn.push_back(idx); };
  t.grid->SetDisplayMode(mdSingle);
  t.grid->SetVisibleFrame(1);
  t.Paint();
  EXPECT_EQ(drawn, std::vector<int32_t>{1});
  EXPECT_EQ(t.At(50, 50), clLime);
}

TEST(ThumbnailGridPaint, RemovedCorruptedItemLeavesNoHole) {
  // Declared before the grid and therefore destroyed after it, so the format outlives every load
  // the grid may still have.
  TTestFormat format;
  TPaintGrid t;  // item 0 red
  const int32_t bad = t.grid->AppendImage();
  t.grid->SetImageFileName(bad, TestFormatFile("bad.tgrid", 'F'));
  t.AddImage(clLime);
  t.grid->SetSelectedItem(0);
  // No waiting follows: the load, its failure and the removal must all be finished by the single
  // Paint call.
  t.grid->ThreadPoolSize = 0;
  t.grid->SetRemoveCorrupted(true);
  t.Paint();
  ASSERT_EQ(t.grid->GetImageCount(), 2);
  // The lime item moved into the second cell; the third cell is empty.
  EXPECT_EQ(t.At(108 + 50, 50), clLime);
  // Cells repeat every 104 pixels: the second starts at 4 + 104 = 108 and the third at 212.
  EXPECT_EQ(t.At(212 + 50, 50), kGridBack);
}

TEST(ThumbnailGridPaint, AllDisplayedOnceAfterTheLastBackgroundLoad) {
  TTestFormat format;
  TPaintGrid t;
  int all = 0;
  t.grid->OnAllDisplayed = [&](void*) { ++all; };
  for (int i = 0; i < 3; ++i) {
    const int32_t idx = t.grid->AppendImage();
    t.grid->SetImageFileName(idx, TestFormatFile("held" + std::to_string(i) + ".tgrid", 'N'));
  }
  t.grid->SetSelectedItem(0);
  t.Paint();  // the red item shows; the others are held in the background
  // Only the increase from here on is checked, so it does not matter whether the first paint
  // already raised the event.
  const int before = all;
  TTestFormat::Release();
  // Item 0 is the red picture, so the file items are 1 to 3. All must have pixels before the paint
  // that is expected to raise the event.
  ASSERT_TRUE(WaitFor([&] {
    for (int32_t i = 1; i < 4; ++i)
      if (!t.grid->HasImageEntry(i)) return false;
    return true;
  }));
  t.Paint();
  EXPECT_EQ(all, before + 1);
  // A repaint with nothing newly loaded must not raise it again.
  t.Paint();
  EXPECT_EQ(all, before + 1);
}

TEST(ThumbnailGridPaint, ShortenedCaptions) {
  TCanvas canvas;
  const std::string caption = "abcdefghijklmnopqrstuvwxyz0123";
  // Without this the caption might fit and nothing would be cut.
  ASSERT_GT(canvas.TextWidth(caption), 100);
  // kvmtsRight keeps the end of the text and puts the dots in front; kvmtsLeft keeps the start and
  // puts them behind.
  const std::string right = KVShortenCaption(canvas, caption, 100, kvmtsRight);
  const std::string left = KVShortenCaption(canvas, caption, 100, kvmtsLeft);
  ASSERT_EQ(right.substr(0, 3), "...");
  // Three bytes are dots, the rest is kept text: "...z0123" has 8 bytes, so 5 are kept and must
  // equal the caption from position 30 - 5 = 25.
  EXPECT_EQ(caption.substr(caption.size() - (right.size() - 3)), right.substr(3));
  ASSERT_EQ(left.substr(left.size() - 3), "...");
  EXPECT_EQ(caption.substr(0, left.size() - 3), left.substr(0, left.size() - 3));
  for (const std::string& text : {right, left}) EXPECT_LE(canvas.TextWidth(text), 100) << text;
  // The smallest cut: one character more no longer fits.
  EXPECT_GT(canvas.TextWidth("..." + caption.substr(caption.size() - (right.size() - 3) - 1)), 100);
  // Together with the upper limit above, this pins the cut to the longest text that fits.
  EXPECT_GT(canvas.TextWidth(caption.substr(0, left.size() - 3 + 1) + "..."), 100);
  // UTF-8 is cut between characters only.
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xC3\xA9";  // é
  const std::string cut = KVShortenCaption(canvas, wide, 100, kvmtsRight);
  EXPECT_EQ(cut.substr(0, 3), "...");
  // Each character has two bytes, so an odd rest would mean one was split; the lead byte 0xC3
  // right after the dots rules out a shifted cut.
  EXPECT_EQ((cut.size() - 3) % 2, 0u);
  EXPECT_EQ(static_cast<unsigned char>(cut[3]), 0xC3);
  // Text that fits comes back unchanged, without dots.
  EXPECT_EQ(KVShortenCaption(canvas, "short", 100, kvmtsLeft), "short");
}

// Run under Xvfb (ctest's xvfb entry): the page as the screen shows it, kept as a PNG in the test
// cache for a look.
TEST(ThumbnailGridOnX11, ShadowsAndRoundedCornersReachTheScreen) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  TPaintGrid t;
  // The second cell only enriches the saved PNG; the checks read the first one.
  t.AddImage(clBlue, 60, 45);
  t.grid->SetEnableResamplingOnMinor(false);
  t.grid->SetEnableAlphaChannel(true);
  t.grid->ThumbnailsRoundCorners = 4;
  t.grid->SoftShadow.Enabled = true;
  t.grid->SoftShadow.Radius = 2;
  t.grid->SoftShadow.OffsetX = 3;
  t.grid->SoftShadow.OffsetY = 3;
  // Without a title bar or window frame, the grabbed image starts at the form's own top left, as
  // the coordinates below assume.
  t.form->setWindowFlag(Qt::FramelessWindowHint);
  t.form->show();
  ASSERT_TRUE(WaitFor([&] { return t.form->windowHandle() && t.form->windowHandle()->isExposed(); }, 5000));
  // The condition never holds, so this simply waits out the time and lets pending painting reach
  // the screen. The result is ignored on purpose.
  WaitFor([] { return false; }, 200);
  const QImage screen = t.form->screen()->grabWindow(t.form->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  std::filesystem::create_directories(BRELLWICK_TEST_CACHE);
  EXPECT_TRUE(screen.save(QString::fromStdString(std::string(BRELLWICK_TEST_CACHE) + "/thumbnail_grid_x11.png")));
  // QRgb has red in the high byte and TColor in the low one, so the channels are swapped to allow
  // comparison with the constants.
  const auto at = [&](int32_t x, int32_t y) {
    const QRgb p = screen.pixel(x, y);
    return TColor(qRed(p) | qGreen(p) << 8 | qBlue(p) << 16);
  };
  // The red picture of the first cell: picture rectangle (6, 4, 45, 17) at (29, 44).
  const TRect picture = t.grid->GetImageRect(0);
  EXPECT_TRUE(NearlyRed(at(29 + (picture.Left + picture.Right) / 2, 44 + (picture.Top + picture.Bottom) / 2)));
  EXPECT_FALSE(NearlyRed(at(29 + picture.Left, 44 + picture.Top)));  // a rounded corner
  // Below the middle of the picture: the corners are rounded away.
  const TColor shadow = at(29 + (picture.Left + picture.Right) / 2 + 2, 44 + picture.Bottom + 1);
  // With the rectangle above, the point is x = 29 + 25 + 2 = 56 and y = 44 + 17 + 1 = 62, just
  // under the picture.
  EXPECT_LT(shadow & 0xFF00, kCellBack & 0xFF00);
  // At (32, 50), left of the picture, the shadow's offset to the right and down leaves the cell
  // clean.
  EXPECT_EQ(at(29 + picture.Left - 3, 44 + picture.Top + 2), kCellBack);
}
