// A box dragged at 200 % on a real X server, grabbed from the screen (the PNGs stay in the test
// cache folder): the rubber band inverts the picture along its outline, the drag length hint
// stays inside the client at its right edge, and the released box shows as a fresh paint does.
// Skipped on other platforms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <filesystem>

#include "imaging/core/view_globals.h"
#include "platform/control.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/imaging/view/view_test_support.h"
#include "tests/support/screen_checks.h"

namespace {
bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

QRgb Inverse(QRgb p) { return qRgb(255 - qRed(p), 255 - qGreen(p), 255 - qBlue(p)); }

class VectorMouseOnX11 : public ::testing::Test, protected TWindowMouse {
protected:
  void SetUp() override {
    if (!OnX11()) GTEST_SKIP() << "needs an X server";
    KVInitViewGlobals();
    form = ShowWithClient(view, 300, 200, clGray);
    FillPicture(*view.GetKVBitmap(), 140, 90, 5, false);
    view.SetCenter(false);
    view.SetZoom(200);
    view.Update();
    form->activateWindow();
    SettleOnScreen(*form);
  }
  void TearDown() override { SetCursorPosSource({}); }
  QWidget* Window() override { return view.AllocatedHandle(); }
  QImage Grab(const std::string& name) {
    SettleOnScreen(*form, 20);
    QImage shot = form->screen()->grabWindow(form->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const std::string folder = std::string(BRELLWICK_TEST_CACHE) + "/vector_mouse";
    std::filesystem::create_directories(folder);
    shot.save(QString::fromStdString(folder + "/" + name + ".png"));
    return shot;
  }
  void MoveTo(int32_t x, int32_t y) {
    cursor = TPoint{x, y};
    Move(x, y);
  }

  TKelvoraVect view;
  std::unique_ptr<QWidget> form;
  TPoint cursor{};
};
}  // namespace

TEST_F(VectorMouseOnX11, BoxBandHintAndReleasedBox) {
  // The scroll towards the mouse reads this position.
  SetCursorPosSource([this] { return view.ClientToScreen(cursor); });
  const QImage before = Grab("before");
  const QPoint origin = Window()->mapTo(form.get(), QPoint(0, 0));

  view.SetMouseInteractVt(TKVMouseInteractVt{miPutBox});
  Press(20, 20);
  MoveTo(80, 50);
  MoveTo(120, 80);
  const QImage band = Grab("band");
  // The outline (20,20)-(120,80), each pixel once, is the inverse of the picture; inside it is not.
  int32_t outline = 0, inverted = 0;
  for (int x = 20; x <= 120; ++x)
    for (int y : {20, 80}) {
      ++outline;
      inverted += band.pixel(origin + QPoint(x, y)) == Inverse(before.pixel(origin + QPoint(x, y)));
    }
  for (int y = 21; y < 80; ++y)
    for (int x : {20, 120}) {
      ++outline;
      inverted += band.pixel(origin + QPoint(x, y)) == Inverse(before.pixel(origin + QPoint(x, y)));
    }
  EXPECT_EQ(inverted, outline);
  for (int y = 22; y < 79; y += 7)
    for (int x = 22; x < 119; x += 9) EXPECT_EQ(band.pixel(origin + QPoint(x, y)), before.pixel(origin + QPoint(x, y)));
  Release(120, 80);
  ASSERT_EQ(view.GetObjectsCount(), 1);
  const int32_t h = view.GetObjFromIndex(0);
  EXPECT_EQ(view.GetObjRect(h), (TRect{10, 10, 60, 40}));

  // After the release the window is what a fresh paint shows: the box and its grips.
  const QImage released = Grab("released");
  view.Invalidate();
  view.Repaint();
  const QImage fresh = Grab("fresh");
  const QRect client(origin, QSize(300, 200));
  EXPECT_EQ(released.copy(client), fresh.copy(client));
  EXPECT_EQ(released.pixel(origin + QPoint(view.XBmp2Scr(60) + 2, view.YBmp2Scr(40) + 2)), qRgb(0, 0, 0)) << "grip";
  EXPECT_NE(released.copy(client), before.copy(client));

  // The drag length hint at the right edge stays inside the client.
  view.SetMouseInteractVt(TKVMouseInteractVt{miDragLen});
  Press(200, 100);
  MoveTo(250, 100);
  MoveTo(299, 100);
  const QImage hint = Grab("drag_length_hint");
  int32_t hintLeft = 10000, hintRight = -1;
  for (int y = 0; y < hint.height(); ++y)
    for (int x = 0; x < hint.width(); ++x)
      if (hint.pixel(x, y) == qRgb(255, 255, 0x60)) {
        hintLeft = std::min(hintLeft, x - origin.x());
        hintRight = std::max(hintRight, x - origin.x());
      }
  ASSERT_GE(hintRight, 0) << "no hint on the screen";
  EXPECT_LT(hintRight, 300);
  EXPECT_GT(hintLeft, 150);
  EXPECT_EQ(view.GetHintText(), "50.00 pixels");
  Release(299, 100);
  EXPECT_EQ(view.GetObjectsCount(), 1);
}
