/*
 * Drives transitions, the navigator and the grid's frame changes on views that have real windows.
 * A transition test fills a picture, calls PrepareTransition to keep the old one, fills the new
 * one and then calls RunTransition; time comes from the view's GetTickCount, which tests replace
 * to control or record it. Each TimerEvent draws the current position, from 0 to 1024, and then
 * reads the clock to find the next. The navigator tests couple two views and check that bitmap,
 * selection and scroll position stay in step, also when either view goes first. The last test
 * compares the pixels on an X server's screen with a computed frame.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "imaging/core/view_globals.h"
#include "platform/timer.h"
#include "imaging/view/view_rounding.h"
#include "view_test_support.h"

namespace {
// Reads what was drawn, not the image behind it. A TColor has red in its lowest byte and TRGB
// starts with blue, so clRed, 0x0000FF, becomes 0, 0, 255. The const_cast is needed because the
// canvas is reached through a non-const call.
TRGB SurfacePixel(TKelvoraView& view, int x, int y) {
  const TColor c = const_cast<TBitmap&>(view.WindowSurface()).Canvas().GetPixel(x, y);
  return TRGB{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

// Members are destroyed in reverse order, so the view goes before its owner. The other way round
// the owner would free the view and the unique_ptr would free it again.
struct TShownView {
  explicit TShownView(int w = 200, int h = 100) {
    KVInitViewGlobals();
    view = std::make_unique<TKelvoraView>(owner.get());
    form = ShowWithClient(*view, w, h, clGray);
  }
  std::unique_ptr<TComponent> owner = std::make_unique<TComponent>();
  std::unique_ptr<TKelvoraView> view;
  std::unique_ptr<QWidget> form;
};
}  // namespace

TEST(ImageViewTransition, RunWithDurationZeroEndsOnTheNewImage) {
  TShownView t;
  TKelvoraView& view = *t.view;
  FillPattern(view, 200, 100, 1);
  view.Update();
  ProcessEvents();
  view.PrepareTransition();
  FillPattern(view, 200, 100, 40);
  uint32_t now = 500;
  // The clock returns a local variable, so time moves only when the test changes it.
  view.GetTickCount = [&] { return now; };
  int stops = 0;
  view.OnTransitionStop = [&](void* sender) {
    ++stops;
    EXPECT_EQ(sender, &view);
  };
  view.RunTransition(kvttCrossDissolve, 0);
  EXPECT_TRUE(view.GetTransitionRunning());
  // A duration of 0 is raised to 1, which keeps the division of elapsed time by duration valid.
  EXPECT_EQ(view.GetTransitionEngine().Duration, 1u);
  view.GetTransitionEngine().TimerEvent(nullptr);  // the clock has not moved: position 0
  EXPECT_TRUE(view.GetTransitionRunning());
  // One tick has now passed out of a duration of 1, so the position reaches 1024 and the run ends.
  now = 501;
  view.GetTransitionEngine().TimerEvent(nullptr);
  EXPECT_FALSE(view.GetTransitionRunning());
  EXPECT_EQ(stops, 1);
  ProcessEvents();
  // The surface must show the second picture, taken from the view's own bitmap after the run.
  const TRGB expected = PixelOf(*view.GetKVBitmap(), 150, 60);
  const TRGB shown = SurfacePixel(view, 150, 60);
  EXPECT_EQ(shown.r, expected.r);
  EXPECT_EQ(shown.g, expected.g);
  EXPECT_EQ(shown.b, expected.b);
}

TEST(ImageViewTransition, ATimedRunAdvancesAndResizeOrBlankStopIt) {
  TShownView t;
  TKelvoraView& view = *t.view;
  FillPattern(view, 200, 100, 1);
  view.PrepareTransition();
  FillPattern(view, 200, 100, 90);
  // The real clock, read through the view: each reading in a tick comes right after the frame of
  // the engine's current position is drawn.
  struct TReading {
    uint32_t now;
    int drawn;
  };
  std::vector<TReading> readings;
  const auto realClock = view.GetTickCount;
  // The reading is stored together with the position still in force, since the engine computes the
  // next position only after this function returns.
  view.GetTickCount = [&] {
    const uint32_t now = realClock();
    readings.push_back({now, view.GetTransitionEngine().GetPosition()});
    return now;
  };
  view.RunTransition(kvttLeftRight1, 300);
  ASSERT_TRUE(view.GetTransitionRunning());
  QElapsedTimer clock;
  // The limit of 5 seconds keeps a transition that never ends from hanging the test; the check
  // after the loop then fails.
  clock.start();
  while (view.GetTransitionRunning() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(view.GetTransitionRunning());
  // Takes the recorder out, so the later runs in this test add nothing to the readings.
  view.GetTickCount = realClock;
  // readings[0] is the start; tick k draws the position of the reading before it.
  ASSERT_GE(readings.size(), 2u);
  int steps = 0;
  for (size_t k = 1; k < readings.size(); ++k) {
    // The position drawn in a tick follows from the time read in the tick before. If that was 90
    // ms after the start, 90 * 1024 / 300 gives 307. The cap at 1024 covers a reading past the
    // end.
    const uint32_t before = readings[k - 1].now - readings[0].now;
    const int want = k == 1 ? 0 : std::min(int(before * 1024 / 300), 1024);
    EXPECT_EQ(readings[k].drawn, want) << "tick " << k;
    EXPECT_GE(readings[k].drawn, readings[k - 1].drawn) << "tick " << k;
    // Counts the ticks that moved the picture on. The number depends on how often the timer fires,
    // so it is only recorded and not checked.
    steps += readings[k].drawn != readings[k - 1].drawn;
    // Only the last tick finds the duration over.
    EXPECT_EQ(readings[k].now - readings[0].now >= 300, k + 1 == readings.size()) << "tick " << k;
  }
  RecordProperty("steps", steps);

  view.PrepareTransition();
  // 100 seconds is far longer than the test takes, so only the resize, and further down Blank, can
  // be what stops the run.
  view.RunTransition(kvttCrossDissolve, 100000);
  ASSERT_TRUE(view.GetTransitionRunning());
  view.SetBounds(0, 0, 150, 90);
  EXPECT_FALSE(view.GetTransitionRunning());
  view.PrepareTransition();
  view.RunTransition(kvttCrossDissolve, 100000);
  ASSERT_TRUE(view.GetTransitionRunning());
  view.Blank();
  EXPECT_FALSE(view.GetTransitionRunning());
}

TEST(ImageViewTransition, NothingWithoutAClientAndAWindowlessViewEndsAtOnce) {
  TShownView t;
  // With a client width of 0 there is nothing to draw on, so the run must not start.
  t.view->SetBounds(0, 0, 0, 50);
  t.view->PrepareTransition();
  t.view->RunTransition(kvttCrossDissolve, 1000);
  EXPECT_FALSE(t.view->GetTransitionRunning());
  TKelvoraView windowless;
  windowless.SetBounds(0, 0, 40, 30);
  int stops = 0;
  // Without a window the run is over when RunTransition returns, yet the stop event must still
  // come exactly once, so that code waiting for it goes on.
  windowless.OnTransitionStop = [&](void*) { ++stops; };
  windowless.PrepareTransition();
  windowless.RunTransition(kvttCrossDissolve, 1000);
  EXPECT_FALSE(windowless.GetTransitionRunning());
  EXPECT_EQ(stops, 1);
}

TEST(ImageViewTransition, TransitionRectanglesKeepTheClientsProportions) {
  TShownView t(400, 200);
  FillPattern(*t.view, 800, 600, 1);
  t.view->SetTransitionStartRect({0, 0, 100, 100});
  // The client is 400x200, twice as wide as high. A 100x100 rectangle therefore grows to 200x100
  // around its centre at x 50, from -50 to 150. The 800x600 image has other proportions and plays
  // no part.
  EXPECT_EQ(t.view->GetTransitionStartRect(), (TRect{-50, 0, 150, 100}));
  t.view->SetTransitionRectMaintainAspectRatio(false);
  t.view->SetTransitionStartRect({0, 0, 100, 100});
  t.view->SetTransitionEndRect({10, 10, 50, 110});
  EXPECT_EQ(t.view->GetTransitionStartRect(), (TRect{0, 0, 100, 100}));
  // Switching the option back on adjusts both stored rectangles. The end rectangle is 100 high
  // with its centre at x 30, so it spans -70 to 130.
  t.view->SetTransitionRectMaintainAspectRatio(true);
  EXPECT_EQ(t.view->GetTransitionStartRect(), (TRect{-50, 0, 150, 100}));
  EXPECT_EQ(t.view->GetTransitionEndRect(), (TRect{-70, 10, 130, 110}));
}

TEST(ImageViewTransition, TheGridRunsAFrameChangeAtThumbnailSize) {
  KVInitViewGlobals();
  TKelvoraMView grid;
  auto form = std::make_unique<QWidget>();
  form->resize(300, 200);
  form->show();
  grid.SetParentWindow(form.get());
  grid.SetBounds(0, 0, 300, 200);
  for (TColor colour : {clRed, clLime}) {
    TKVBitmap image;
    image.Allocate(50, 40, kv24RGB);
    image.Fill(double(colour));
    // AppendImage returns the index of the new frame, which tells SetKVBitmap where to store the
    // picture.
    grid.SetKVBitmap(grid.AppendImage(), &image);
  }
  grid.SetDisplayMode(mdSingle);
  grid.TransitionEffect = kvttLeftRight1;
  grid.TransitionDuration = 50;
  // Changing the frame is what starts the transition here; the grid needs no call to
  // PrepareTransition or RunTransition from outside.
  grid.SetVisibleFrame(1);
  EXPECT_TRUE(grid.GetTransitionRunning());
  QElapsedTimer clock;
  clock.start();
  while (grid.GetTransitionRunning() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(grid.GetTransitionRunning());
  EXPECT_EQ(grid.GetVisibleFrame(), 1);
  // Type 164 has no source in the grid: it shows the new frame instead of failing.
  grid.TransitionEffect = kvttPanZoom;
  grid.SetVisibleFrame(0);
  clock.restart();
  while (grid.GetTransitionRunning() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(grid.GetVisibleFrame(), 0);
  // The form was declared after the grid and is destroyed first, so the grid leaves it beforehand.
  grid.SetParentWindow(nullptr);
}

// ---- navigator ----

namespace {
// A main view and a navigator, each in a window of its own. The image of 400x300 is larger than
// the main client of 200x100, so there is something to scroll, and it has the proportions of the
// 100x75 navigator.
struct TNavigated {
  TNavigated() {
    KVInitViewGlobals();
    main = std::make_unique<TKelvoraView>(owner.get());
    form = ShowWithClient(*main, 200, 100, clGray);
    nav = std::make_unique<TKelvoraView>(owner.get());
    navForm = ShowWithClient(*nav, 100, 75, clGray);
    FillPattern(*main, 400, 300, 2);
    main->SetCenter(false);
    main->Update();
  }
  // Ends both views while their forms still exist. Left to member order, the forms would go first.
  // Resetting a view that a test has already freed does nothing.
  ~TNavigated() {
    nav.reset();
    main.reset();
  }
  std::unique_ptr<TComponent> owner = std::make_unique<TComponent>();
  std::unique_ptr<TKelvoraView> main, nav;
  std::unique_ptr<QWidget> form, navForm;
};
}  // namespace

TEST(ImageViewNavigator, TheNavigatorShowsTheImageAndMarksTheVisiblePart) {
  TNavigated t;
  t.main->SetNavigator(t.nav.get());
  EXPECT_TRUE(t.nav->AutoFit);
  EXPECT_EQ(t.nav->GetMouseInteract(), TKVMouseInteract{miSelect});
  EXPECT_EQ(t.nav->SelectionBase, kvsbBitmap);
  EXPECT_EQ(t.nav->GetSelectionOptions(), (TKVSelectionOptions{kvsoMoveable, kvsoCanScroll}));
  // The navigator shares the main view's bitmap object and does not hold a copy.
  EXPECT_EQ(t.nav->GetKVBitmap(), t.main->GetKVBitmap());
  t.main->SetZoom(200);
  // View positions count zoomed pixels: at 200 percent, 100 and 60 are the image pixels 50 and 30.
  t.main->SetViewXY(100, 60);
  const int a = t.main->XScr2Bmp(t.main->GetOffsetX()), b = t.main->YScr2Bmp(t.main->GetOffsetY());
  // The far edge is computed from the visible size instead of a fixed number. It is the first
  // pixel outside, which is why the selection ends at c - 1 while its width is c - a.
  const int c = t.main->XScr2Bmp(t.main->GetOffsetX() + t.main->GetVisibleWidth());
  const int d = t.main->YScr2Bmp(t.main->GetOffsetY() + t.main->GetVisibleHeight());
  EXPECT_EQ(a, 50);
  EXPECT_EQ(b, 30);
  EXPECT_EQ(t.nav->GetSelX1(), a);
  EXPECT_EQ(t.nav->GetSelY1(), b);
  EXPECT_EQ(t.nav->GetSelX2(), c - 1);  // the last pixel inside
  EXPECT_EQ(t.nav->GetSelY2(), d - 1);
  EXPECT_EQ(t.nav->GetFixedSelectionWidth(), c - a);
  EXPECT_EQ(t.nav->GetFixedSelectionHeight(), d - b);
  EXPECT_EQ(t.nav->GetSelectionAspectRatio(), 0);
}

TEST(ImageViewNavigator, DraggingTheRectangleScrollsTheMainView) {
  TNavigated t;
  t.main->SetNavigator(t.nav.get());
  t.main->SetZoom(200);
  t.main->SetViewXY(0, 0);
  ProcessEvents();
  QWidget* w = t.nav->AllocatedHandle();
  // Image pixel 10, 10 lies inside the selection, which starts at 0, 0 after SetViewXY, so the
  // press takes hold of the rectangle and does not begin a new one.
  const int sx = t.nav->XBmp2Scr(10), sy = t.nav->YBmp2Scr(10);
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(sx, sy));
  for (int i = 1; i <= 10; ++i) {
    const QPointF at(sx + 2 * i, sy + i);
    // A move has no changed button, hence NoButton, but it must name the left button as held to
    // count as part of the drag.
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
  }
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(sx + 20, sy + 10));
  ProcessEvents();
  // Without this check the two comparisons below would also hold at 0, when the drag had done
  // nothing.
  ASSERT_GT(t.nav->GetSelX1(), 0);
  // The selection is in image pixels and the view position in zoomed ones: at 200 percent a
  // selection starting at 15 means a view position of 30.
  EXPECT_EQ(t.main->GetViewX(), KVRound(t.nav->GetSelX1() * 200.0 / 100));
  EXPECT_EQ(t.main->GetViewY(), KVRound(t.nav->GetSelY1() * 200.0 / 100));
}

TEST(ImageViewNavigator, DetachingGivesTheNavigatorItsOwnEmptyBitmap) {
  TNavigated t;
  // Remembered before attaching, to show that the navigator gets this same object back, now empty.
  TBitmap* own = t.nav->GetFBitmap();
  t.main->SetNavigator(t.nav.get());
  t.main->SetNavigator(nullptr);
  EXPECT_NE(t.nav->GetKVBitmap(), t.main->GetKVBitmap());
  EXPECT_TRUE(t.nav->GetKVBitmap()->IsEmpty());
  EXPECT_EQ(t.nav->GetFBitmap(), own);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->Empty());
  // A view serves one view: a second main view takes the navigator over.
  TKelvoraView other(t.owner.get());
  t.main->SetNavigator(t.nav.get());
  // The navigator moves to the new main view, and the old one must forget it, or two views would
  // steer the same selection.
  other.SetNavigator(t.nav.get());
  EXPECT_EQ(t.main->GetNavigator(), nullptr);
  EXPECT_EQ(other.GetNavigator(), t.nav.get());
  other.SetNavigator(&other);  // ignored
  EXPECT_EQ(other.GetNavigator(), t.nav.get());
}

TEST(ImageViewNavigator, TheNavigatorFollowsTheImageItShows) {
  {
    TNavigated t;
    t.main->SetNavigator(t.nav.get());
    // Adding a layer changes which bitmap is current, so the navigator has to be pointed at the
    // new one; removing that layer must bring it back, or it would paint from a freed bitmap.
    t.main->LayersAdd();
    EXPECT_EQ(t.nav->GetKVBitmap(), t.main->GetKVBitmap());
    t.main->LayersRemove(t.main->GetLayersCurrent());
    EXPECT_EQ(t.nav->GetKVBitmap(), t.main->GetKVBitmap());
    t.nav->Repaint();
    ProcessEvents();
    auto* external = new TKVBitmap();
    external->Allocate(30, 20, kv24RGB);
    t.main->SetExternalBitmap(external);
    EXPECT_EQ(t.nav->GetKVBitmap(), external);
    t.main->SetExternalBitmap(nullptr);
    EXPECT_EQ(t.nav->GetKVBitmap(), t.main->GetKVBitmap());
    t.nav->Repaint();
    ProcessEvents();
    // The test owns the external bitmap and may delete it only now, after both views have gone
    // back to the main view's own bitmap.
    delete external;
    t.nav.reset();  // the navigator goes first
    t.main->Update();
    EXPECT_EQ(t.main->GetNavigator(), nullptr);
  }
  TNavigated t;
  t.main->SetNavigator(t.nav.get());
  // The shared bitmap goes with the main view. The repaint that follows would read freed memory if
  // the navigator had not returned to a bitmap of its own.
  t.main.reset();  // the main view goes first
  t.nav->Repaint();
  ProcessEvents();
  EXPECT_TRUE(t.nav->GetKVBitmap()->IsEmpty());
}

// ---- on a real X server ----

TEST(ImageViewTransitionOnX11, TheWindowShowsTheFrameOfPosition512) {
  // The test reads pixels back from the screen, so it is skipped on platforms other than xcb.
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (xvfb-run)";
  TShownView t(64, 48);
  TKelvoraView& view = *t.view;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(t.form.get()));
  FillPattern(view, 64, 48, 1);
  view.Update();
  ProcessEvents();
  view.PrepareTransition();
  FillPattern(view, 64, 48, 40);
  uint32_t now = 1000;
  view.GetTickCount = [&] { return now; };
  view.RunTransition(kvttCrossDissolve, 1000);
  TKVTransitionEffects& engine = view.GetTransitionEngine();
  ASSERT_TRUE(engine.GetRunning());
  engine.TimerEvent(nullptr);  // draws position 0
  // 500 of 1000 ms have passed, and 500 * 1024 / 1000 is 512. The next event still draws the old
  // position, so a third one is needed to put the frame of 512 on the surface.
  now = 1500;
  engine.TimerEvent(nullptr);  // draws position 0 and moves on to 512
  ASSERT_EQ(engine.GetPosition(), 512);
  engine.TimerEvent(nullptr);  // draws position 512; the clock stands still from here
  ASSERT_TRUE(engine.GetRunning());
  // The golden frame: each channel (A * 512 + B * 512) >> 10 of the two pictures.
  const TBitmap &a = engine.FromBitmap(), &b = engine.ToBitmap();
  ASSERT_EQ(a.GetWidth(), 64);
  // The scan lines hold three bytes per pixel, blue first, while qRgb takes red first. Values of
  // 200 and 101 give 154112 >> 10 = 150, the half being cut off.
  auto golden = [&](int x, int y) {
    const uint8_t* pa = a.ScanLine(y) + 3 * x;
    const uint8_t* pb = b.ScanLine(y) + 3 * x;
    return qRgb((pa[2] * 512 + pb[2] * 512) >> 10, (pa[1] * 512 + pb[1] * 512) >> 10,
                (pa[0] * 512 + pb[0] * 512) >> 10);
  };
  auto shoot = [&] {
    // Grabs the window from the screen and converts it to one known format. The comparisons mask
    // out the top byte, which carries no colour.
    return view.AllocatedHandle()->screen()->grabWindow(view.AllocatedHandle()->winId()).toImage().convertToFormat(
        QImage::Format_RGB32);
  };
  // Until the X server shows the frame drawn.
  QTest::qWaitFor([&] {
    const QImage shot = shoot();
    // A shot that is too small would make the pixel reads go out of range, so it counts as not
    // ready yet.
    if (shot.width() < 64 || shot.height() < 48) return false;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        if ((shot.pixel(x, y) & 0xFFFFFF) != (golden(x, y) & 0xFFFFFF)) return false;
    return true;
  }, 5000);
  // The result of the wait is not used: if it timed out, this last shot fails the comparison
  // below, which names the wrong pixels.
  const QImage shot = shoot();
  ASSERT_GE(shot.width(), 64);
  ASSERT_GE(shot.height(), 48);
  int wrong = 0, differs = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      differs += a.ScanLine(y)[3 * x + 1] != b.ScanLine(y)[3 * x + 1];
      const QRgb want = golden(x, y);
      // The counter goes up only for a wrong pixel, and at most three are reported in detail, so a
      // wholly wrong frame does not flood the log.
      if ((shot.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF) && wrong++ < 3)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << shot.pixel(x, y) << " want " << want;
    }
  // More than 1536 of the 3072 pixels must differ in green. If the pictures were alike, a frame
  // showing just one of them would pass as the mix.
  EXPECT_GT(differs, 64 * 48 / 2);  // the two pictures differ: the mix is not one of them
  // The clock stands still, so the run would never end by itself.
  view.AbortTransition();
}
