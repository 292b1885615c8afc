// A memo edited in place at 200 % on a real X server, grabbed from the screen (the PNGs stay in
// the test cache folder): "world" of "Hello world" selected, the caret after it. Skipped on
// other platforms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <filesystem>

#include "imaging/core/bitmap.h"
#include "imaging/vector/text_control.h"
#include "imaging/core/view_globals.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/imaging/view/view_test_support.h"
#include "tests/support/screen_checks.h"

namespace {
bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

QImage Grab(QWidget& form, const std::string& name) {
  SettleOnScreen(form, 20);
  QApplication::processEvents();
  QImage shot = form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const std::string folder = std::string(BRELLWICK_TEST_CACHE) + "/memo_edit";
  std::filesystem::create_directories(folder);
  shot.save(QString::fromStdString(folder + "/" + name + ".png"));
  return shot;
}

QRgb Inverse(QRgb p) { return qRgb(255 - qRed(p), 255 - qGreen(p), 255 - qBlue(p)); }
}  // namespace

TEST(MemoEditOnX11, SelectionAndCaretAtTwoHundredPercent) {
  if (!OnX11()) GTEST_SKIP() << "needs an X server";
  KVInitViewGlobals();
  TKelvoraVect view;
  std::unique_ptr<QWidget> form = ShowWithClient(view, 300, 120, clGray);
  view.GetKVBitmap()->Allocate(140, 50, kv24RGB);
  view.GetKVBitmap()->Fill(0xFFFFFF);
  view.SetZoom(200);
  TKVVObject record;
  record.Kind = kvkMEMO;
  record.x1 = 4, record.y1 = 4, record.x2 = 100, record.y2 = 30;
  record.Text = "Hello world";
  record.PenColor = clBlack;
  record.BrushColor = clWhite;
  record.BrushStyle = bsSolid;
  record.MemoBorderColor = clBlack;
  record.FontLocked = false;
  record.LogFont = TestFont("Arial", -12);
  record.LogFont->lfEscapement = 0, record.LogFont->lfWeight = 400, record.LogFont->lfItalic = 0;
  const int32_t memo = view.AddVObject(record);
  TKVVObject& obj = *view.GetObj(memo);
  ASSERT_TRUE(view.ActivateMemoEdit(obj));
  TKVTextControl& edit = view.GetMemoEditor();
  edit.CaretBlinkTime = 0;
  form->activateWindow();
  edit.SetFocus();
  QWidget* window = edit.AllocatedHandle();
  ASSERT_NE(window, nullptr);

  // Unselected, then with "world" selected; the caret after it in both.
  edit.Caret = 11;
  edit.Repaint();
  const QImage plainShot = Grab(*form, "plain_with_caret");
  const int32_t caretX = edit.CaretX, caretY = edit.CaretY, caretH = edit.CaretHeight;
  edit.SetSelection(6, 11);
  edit.Repaint();
  const QImage selectedShot = Grab(*form, "selected");
  ASSERT_TRUE(edit.Focused()) << "the window manager kept the focus away";

  const QPoint origin = window->mapTo(form.get(), QPoint(0, 0));
  EXPECT_EQ(origin, QPoint(view.XBmp2Scr(4), view.YBmp2Scr(4)));
  // The border on the object's client rectangle.
  for (int x = 0; x < edit.GetWidth() - 1; ++x) EXPECT_EQ(plainShot.pixel(origin + QPoint(x, 0)), qRgb(0, 0, 0)) << x;
  for (int y = 0; y < edit.GetHeight() - 1; ++y) EXPECT_EQ(plainShot.pixel(origin + QPoint(0, y)), qRgb(0, 0, 0)) << y;
  // The selected cells are the inverse of the unselected render (a pixel in from their edges).
  const int32_t left = edit.CharX(6), top = edit.CharTop(6);
  int32_t checked = 0, inverse = 0;
  for (int y = top + 2; y < top + caretH - 2; ++y)
    for (int x = left + 1; x < caretX - 1; ++x) {
      ++checked;
      inverse += selectedShot.pixel(origin + QPoint(x, y)) == Inverse(plainShot.pixel(origin + QPoint(x, y)));
    }
  EXPECT_GT(checked, 200);
  EXPECT_EQ(inverse, checked);
  // A 1-pixel caret: its column inverted over its height in both shots, the next column white.
  int32_t caretPixels = 0;
  for (int y = caretY; y < caretY + caretH; ++y) {
    caretPixels += plainShot.pixel(origin + QPoint(caretX, y)) == qRgb(0, 0, 0);
    EXPECT_EQ(plainShot.pixel(origin + QPoint(caretX + 1, y)), qRgb(255, 255, 255)) << y;
  }
  EXPECT_EQ(caretPixels, caretH);
  view.RemoveMemoEdit(obj, false);
}
