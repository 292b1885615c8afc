// Controls inside a form: lifetime inside handlers, painting, wheel routing, layout, hints,
// focus, menus and drag and drop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/canvas.h"
#include "platform/control.h"
#include "platform/control_widget.h"
#include "platform/exceptions.h"
#include "platform/system_metrics.h"
#include "platform/timer.h"

namespace {
void ProcessEvents() {
  // Three rounds also deliver events that are posted while earlier ones are handled. Deferred
  // deletes are sent by name because processEvents does not deliver them, and the lifetime tests
  // check that old windows are really gone.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// Shows the form and waits until the window system has it on the screen.
void ShowForm(QWidget& form) {
  form.show();
  // Gives up after 200 rounds of 5 ms, about a second plus the time for events, and goes on even
  // if the window was never exposed.
  for (int i = 0; i < 200 && !(form.windowHandle() && form.windowHandle()->isExposed()); ++i) {
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ProcessEvents();
}

// A control whose hooks report to the test.
class TProbeControl : public TControl {
public:
  using TControl::TControl;
  std::function<void()> onPaint;
  std::function<void(const TMessage&)> onMessage;
  std::function<void(int32_t)> onWheelHook;
  std::function<bool(uint16_t)> wantSpecialKey;
  int paints = 0;
  int resizes = 0;

  // Paint is protected. This lets a test run it directly, outside a paint event.
  void PaintNow() { Paint(); }

protected:
  void Paint() override {
    ++paints;
    if (onPaint) onPaint();
  }
  void Resize() override { ++resizes; }
  void Dispatch(TMessage& message) override {
    // The hook may free this control. The token expires with the control, and the check below then
    // keeps the base Dispatch away from freed memory.
    auto life = LifeToken();
    if (onMessage) onMessage(message);
    if (!life.expired()) TControl::Dispatch(message);
  }
  // Does not call the base method, so a notch has no effect here beyond the report.
  void MouseWheel(TShiftState, int32_t delta, TPoint) override {
    if (onWheelHook) onWheelHook(delta);
  }
  // An empty function counts as false, so without a hook no key is special.
  bool WantSpecialKey(uint16_t key, TShiftState) override { return wantSpecialKey && wantSpecialKey(key); }
};

void SendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons,
               QPoint global = QPoint(-1, -1)) {
  // A global position of (-1, -1) means that none was given, and it is worked out from the local
  // one. Drag tests pass their own.
  if (global == QPoint(-1, -1)) global = widget->mapToGlobal(local);
  QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
  // sendEvent delivers at once: the handlers have run, and may have freed the control, when it
  // returns.
  QCoreApplication::sendEvent(widget, &event);
}

void SendKey(QWidget* widget, Qt::Key key) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}
}  // namespace

// ---- lifetime: handlers that free, unparent or move their own control ----

namespace {
// What a handler does to its own control: delete it, take its parent window away, or give it
// another one.
enum class TFate { Free, Unparent, Move };
enum class TTrigger { Click, DblClick, MouseDown, MouseUp, KeyDown, Message };

void Fire(TTrigger trigger, QWidget* widget, TControl* control) {
  switch (trigger) {
    // A click and a mouse up both need the full press and release, so they share one sequence. The
    // tests differ in the handler they set.
    case TTrigger::Click:
    case TTrigger::MouseUp:
      SendMouse(widget, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
      SendMouse(widget, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
      break;
    case TTrigger::DblClick:
      SendMouse(widget, QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
      break;
    case TTrigger::MouseDown:
      SendMouse(widget, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
      break;
    case TTrigger::KeyDown:
      SendKey(widget, Qt::Key_A);
      break;
    case TTrigger::Message:
      // Posting only queues the message, so the events have to be processed before the handler
      // runs.
      control->PostMessage(WM_USER + 1, 0, 0);
      ProcessEvents();
      break;
  }
}
}  // namespace

TEST(ControlLifetime, HandlersMayFreeUnparentOrMoveTheirOwnControl) {
  // Six triggers times three fates give 18 cases, each with fresh forms and a fresh control.
  for (TTrigger trigger : {TTrigger::Click, TTrigger::DblClick, TTrigger::MouseDown, TTrigger::MouseUp,
                           TTrigger::KeyDown, TTrigger::Message}) {
    for (TFate fate : {TFate::Free, TFate::Unparent, TFate::Move}) {
      // The tens give the trigger and the units the fate: 32 is a MouseUp handler that moves its
      // control.
      SCOPED_TRACE(static_cast<int>(trigger) * 10 + static_cast<int>(fate));
      QWidget form, other;
      form.resize(200, 100);
      other.resize(200, 100);
      ShowForm(form);
      auto* control = new TProbeControl;
      control->SetBounds(0, 0, 50, 40);
      control->SetParentWindow(&form);
      int events = 0;
      auto act = [&] {
        ++events;
        if (events > 1) return;  // only the first event of the trigger acts
        if (fate == TFate::Free) {
          delete control;
          control = nullptr;
        } else {
          control->SetParentWindow(fate == TFate::Move ? &other : nullptr);
        }
      };
      switch (trigger) {
        case TTrigger::Click: control->OnClick = [&](void*) { act(); }; break;
        case TTrigger::DblClick: control->OnDblClick = [&](void*) { act(); }; break;
        case TTrigger::MouseDown: control->OnMouseDown = [&](void*, TMouseButton, TShiftState, int32_t, int32_t) { act(); }; break;
        case TTrigger::MouseUp: control->OnMouseUp = [&](void*, TMouseButton, TShiftState, int32_t, int32_t) { act(); }; break;
        case TTrigger::KeyDown: control->OnKeyDown = [&](void*, uint16_t&, TShiftState) { act(); }; break;
        case TTrigger::Message:
          control->onMessage = [&](const TMessage& m) {
            if (m.Msg == WM_USER + 1) act();
          };
          break;
      }
      // A QPointer becomes null when its widget is destroyed, so the check below can ask about the
      // old window without touching freed memory.
      QPointer<QWidget> oldWindow = control->AllocatedHandle();
      Fire(trigger, oldWindow, control);
      ProcessEvents();
      EXPECT_EQ(events, 1);
      EXPECT_TRUE(oldWindow.isNull());  // the old window went once its event was over
      if (fate == TFate::Move) {
        ASSERT_NE(control->AllocatedHandle(), nullptr);
        EXPECT_EQ(control->AllocatedHandle()->parentWidget(), &other);
        int clicks = 0;
        // Replaces the handler that acted above, then clicks in the new window to show that it is
        // connected to the control.
        control->OnClick = [&](void*) { ++clicks; };
        SendMouse(control->AllocatedHandle(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        SendMouse(control->AllocatedHandle(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(clicks, 1);
      }
      // After TFate::Free the pointer is null and this does nothing. In the other two cases the
      // control is still alive and belongs to the test.
      delete control;
    }
  }
}

TEST(ControlLifetime, TimerHandlersMayFreeTheirTimerOrItsControl) {
  QWidget form;
  form.resize(100, 100);
  ShowForm(form);
  // A timer freeing itself.
  auto* timer = new TTimer;
  timer->SetInterval(1);
  int ticks = 0;
  timer->SetOnTimer([&](void*) {
    ++ticks;
    delete timer;
    // Writes through the captures of the handler that is still running, so the handler must
    // outlive the timer deleted one line above.
    timer = nullptr;
  });
  // Ends once the handler has cleared the pointer. The limit of 100 rounds turns a timer that
  // never fires into a failed check instead of a hang.
  for (int i = 0; i < 100 && timer; ++i) {
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(ticks, 1);
  // A window timer of a control whose handler frees the control and the timer.
  auto* control = new TProbeControl;
  control->SetParentWindow(&form);
  auto* windowTimer = new TTimer(nullptr, true);
  windowTimer->SetHostWindow(control->AllocatedHandle());
  windowTimer->SetInterval(1);
  int windowTicks = 0;
  windowTimer->SetOnTimer([&](void*) {
    ++windowTicks;
    // The control goes first, while the timer hosted on its window is still inside this handler.
    // The timer itself is deleted after it.
    delete control;
    control = nullptr;
    delete windowTimer;
    windowTimer = nullptr;
  });
  for (int i = 0; i < 100 && windowTimer; ++i) {
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Gives a tick that is still queued the chance to arrive. The count must stay at 1.
  ProcessEvents();
  EXPECT_EQ(windowTicks, 1);
}

TEST(ControlThreads, SetParentToAWindowedParentFromAWorkerThrowsAndChangesNothing) {
  QWidget form;
  TProbeControl parent;
  parent.SetParentWindow(&form);
  TProbeControl child;
  bool threw = false;
  std::thread worker([&] {
    try {
      // The parent has a window, so the child would need one too, and Qt allows widgets on the GUI
      // thread only. The exception is caught inside the worker because one that leaves a thread
      // function ends the program.
      child.SetParent(&parent);
    } catch (const Exception&) {
      threw = true;
    }
    // Windowless chains still work on any thread.
    TProbeControl a, b;
    b.SetParent(&a);
    EXPECT_EQ(a.ControlCount(), 1);
  });
  // threw is a plain bool. The join makes the worker's write visible to the checks below.
  worker.join();
  EXPECT_TRUE(threw);
  EXPECT_EQ(child.GetParent(), nullptr);
  EXPECT_EQ(parent.ControlCount(), 0);
  EXPECT_FALSE(child.HandleAllocated());
}

namespace {
// Exits with 0 when a worker reads the values the GUI thread's style and screen give.
void CompareWorkerScreenValues() {
  // Read straight from Qt on the GUI thread, as the values the worker has to match.
  const int32_t extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int32_t dpi = static_cast<int32_t>(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
  int32_t workerExtent = 0;
  int32_t workerDpi = 0;
  std::thread worker([&] {
    workerExtent = GetSystemMetrics(SM_CXVSCROLL);
    workerDpi = ScreenLogPixelsX();
  });
  worker.join();
  // The death test runs this function in a child process, so the result travels back as the exit
  // code.
  std::exit(workerExtent == extent && workerDpi == dpi ? 0 : 1);
}
}  // namespace

TEST(ControlThreads, AWorkerGetsTheScreenValuesReadOnTheGuiThread) {
  // This style starts the test program anew for the child instead of only forking it, so nothing
  // that earlier tests created or read is present there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CompareWorkerScreenValues(), ::testing::ExitedWithCode(0), "");
}

// ---- painting, read from the screen ----

namespace {
// Fills its client with `fill` on every Paint.
class ControlPaint : public ::testing::Test {
protected:
  void SetUp() override {
    form.resize(120, 90);
    form.setWindowFlag(Qt::FramelessWindowHint);
    // Same origin and size as the form, so a pixel of the grabbed image has the same coordinates
    // in the control.
    control.SetBounds(0, 0, 120, 90);
    // Set before the form is shown, so the first paint already fills the client.
    control.onPaint = [this] {
      TCanvas& canvas = control.GetCanvas();
      canvas.Brush.Color = fill;
      canvas.FillRect(control.GetClientRect());
    };
    control.SetParentWindow(&form);
    ShowForm(form);
    // How often the control paints while it is being shown is up to the window system, so the
    // tests count from here.
    paints = control.paints;
  }
  QImage Screen() {
    ProcessEvents();
    // Reads what the screen shows without asking the widget to render, which would run Paint and
    // spoil the count. The fixed format makes the pixels comparable with the qRgb constants.
    return form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  int NewPaints() const { return control.paints - paints; }

  // Declared before the control, so the control is destroyed first, while its parent window still
  // exists.
  QWidget form;
  TProbeControl control;
  // Read again on each paint. Changing it alone leaves the screen as it is, which lets a test tell
  // repainted pixels from old ones.
  TColor fill = clBlue;
  int paints = 0;
};

constexpr QRgb kBlue = qRgb(0, 0, 255);
constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kLime = qRgb(0, 255, 0);
}  // namespace

TEST_F(ControlPaint, ALineDrawnOutsideAPaintAppearsWithoutPainting) {
  ASSERT_EQ(Screen().pixel(60, 45), kBlue);
  TCanvas& canvas = control.GetCanvas();
  canvas.Pen.Color = clRed;
  canvas.MoveTo(10, 20);
  canvas.LineTo(100, 20);
  const QImage shown = Screen();
  EXPECT_EQ(shown.pixel(10, 20), kRed);
  // Column 99 is checked and not 100, so the test does not depend on whether the end point itself
  // is drawn.
  EXPECT_EQ(shown.pixel(99, 20), kRed);
  EXPECT_EQ(shown.pixel(50, 21), kBlue);
  // A paint would have filled the client with blue and wiped out the line, so the line has to
  // reach the screen by itself.
  EXPECT_EQ(NewPaints(), 0);
}

TEST_F(ControlPaint, InvalidateRunsOnePaintAndInvalidateRectOnlyInside) {
  fill = clLime;
  control.Invalidate();
  EXPECT_EQ(Screen().pixel(0, 0), kLime);
  EXPECT_EQ(NewPaints(), 1);
  fill = clRed;
  // The right and bottom edges are excluded: columns 10 to 29 and rows 20 to 39 turn red. Paint
  // still fills the whole client, and clipping keeps column 30 and row 40 lime.
  control.InvalidateRect(Rect(10, 20, 30, 40));
  const QImage shown = Screen();
  EXPECT_EQ(NewPaints(), 2);
  EXPECT_EQ(shown.pixel(10, 20), kRed);
  EXPECT_EQ(shown.pixel(29, 39), kRed);
  EXPECT_EQ(shown.pixel(30, 39), kLime);
  EXPECT_EQ(shown.pixel(29, 40), kLime);
  EXPECT_EQ(shown.pixel(9, 20), kLime);
}

TEST_F(ControlPaint, AnExplicitPaintThenValidateLeavesNothingPending) {
  control.Invalidate();
  fill = clLime;
  control.PaintNow();
  // Drops the paint that Invalidate left pending. PaintNow has already counted 1, and without this
  // call the pending paint would make it 2.
  control.Validate();
  EXPECT_EQ(Screen().pixel(60, 45), kLime);
  EXPECT_EQ(NewPaints(), 1);
}

TEST_F(ControlPaint, ANotLineDrawnTwiceRestoresTheScreen) {
  const QImage before = Screen();
  TCanvas& canvas = control.GetCanvas();
  canvas.Pen.Mode = pmNot;
  canvas.MoveTo(5, 50);
  canvas.LineTo(110, 50);
  const QImage once = Screen();
  // pmNot inverts the pixel that is there: blue (0, 0, 255) becomes yellow (255, 255, 0).
  EXPECT_EQ(once.pixel(50, 50), qRgb(255, 255, 0));
  // The second line must cover exactly the same pixels. One that is inverted only once would stay
  // yellow, and the comparison of the whole image would find it.
  canvas.MoveTo(5, 50);
  canvas.LineTo(110, 50);
  EXPECT_EQ(Screen(), before);
  EXPECT_EQ(NewPaints(), 0);
}

// ---- the wheel ----

namespace {
class TWheelForm : public QWidget {
public:
  int wheels = 0;

protected:
  // Counts the wheel events that the controls let through. Accepting them ends their way up the
  // parent chain here.
  void wheelEvent(QWheelEvent* event) override {
    ++wheels;
    event->accept();
  }
};

// view lies in panel, and other lies beside them on the form. The focus is on view while the wheel
// turns over other, so the log shows which of the two was chosen.
class ControlWheel : public ::testing::Test {
protected:
  void SetUp() override {
    form.resize(300, 200);
    panel.SetBounds(0, 0, 200, 200);
    panel.SetParentWindow(&form);
    view.SetBounds(10, 10, 100, 100);
    view.SetTabStop(true);
    view.SetParent(&panel);
    other.SetBounds(210, 10, 80, 80);
    other.SetParentWindow(&form);
    ShowForm(form);
    // A widget has the focus only in the active window, so the form is activated before the focus
    // is set.
    form.activateWindow();
    view.SetFocus();
    ProcessEvents();
    for (TProbeControl* c : {&view, &panel, &other}) {
      const std::string name = c == &view ? "view" : c == &panel ? "panel" : "other";
      c->OnMouseWheel = [this, name](void*, TShiftState, int32_t delta, TPoint, bool& handled) {
        log.push_back(name + " " + std::to_string(delta));
        // Takes the notch only for the control named in handler. Another control logs it and lets
        // it pass on.
        handled = name == handler;
      };
    }
    view.onWheelHook = [this](int32_t delta) { log.push_back("view hook " + std::to_string(delta)); };
    // No expected log holds this entry, so it would reveal a parent whose hook runs in place of
    // the focused control's.
    panel.onWheelHook = [this](int32_t) { log.push_back("panel hook"); };
  }
  void Wheel(int delta) {
    QWidget* over = other.AllocatedHandle();
    // Sent to the window of other wherever the focus is. The pixel delta stays empty, so the angle
    // delta alone counts, where 120 is one notch.
    QWheelEvent event(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(over, &event);
  }

  TWheelForm form;
  TProbeControl panel, view, other;
  std::vector<std::string> log;
  std::string handler;
};
}  // namespace

TEST_F(ControlWheel, ANotchGoesToTheFocusedControlThenItsParentsThenTheForm) {
  ASSERT_TRUE(view.Focused());
  struct TCase {
    std::string handler;
    std::vector<std::string> log;
    int formWheels;
  };
  // The event goes from view to its parent until one of them handles it. The hook of view runs
  // last in each case, even when panel has handled the event. The form gets the wheel only if
  // neither did.
  const std::vector<TCase> cases = {
      {"view", {"view 120", "view hook 120"}, 0},
      {"panel", {"view 120", "panel 120", "view hook 120"}, 0},
      {"", {"view 120", "panel 120", "view hook 120"}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.handler);
    log.clear();
    form.wheels = 0;
    handler = c.handler;
    Wheel(120);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(form.wheels, c.formWheels);
  }
}

TEST_F(ControlWheel, DeltasAddUpToWholeNotches) {
  handler = "view";
  // Half a notch reports nothing but is kept, so the second 60 completes one notch of 120.
  Wheel(60);
  EXPECT_TRUE(log.empty());
  Wheel(60);
  EXPECT_EQ(log, (std::vector<std::string>{"view 120", "view hook 120"}));
  log.clear();
  // Two notches at once are reported one by one, each with its own event and hook call, and not as
  // a single -240.
  Wheel(-240);
  EXPECT_EQ(log, (std::vector<std::string>{"view -120", "view hook -120", "view -120", "view hook -120"}));
}

TEST_F(ControlWheel, WithoutAFocusedControlTheControlUnderTheMouseGetsIt) {
  // The window stays active but has no focus widget, so the choice falls on other, which the wheel
  // is over.
  view.AllocatedHandle()->clearFocus();
  ProcessEvents();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  handler = "other";
  Wheel(120);
  EXPECT_EQ(log, (std::vector<std::string>{"other 120"}));
}

// ---- layout ----

TEST(ControlLayout, GeometrySetByQtIsAdopted) {
  QWidget form;
  form.resize(300, 200);
  TProbeControl control;
  control.SetBounds(0, 0, 10, 10);
  control.SetParentWindow(&form);
  ShowForm(form);
  // Showing the form may resize the control too, so only the difference is checked.
  const int resizes = control.resizes;
  // Goes past the control and moves its widget directly, as a Qt layout does. Position and size
  // change together and count as one Resize.
  control.AllocatedHandle()->setGeometry(50, 60, 120, 80);
  EXPECT_EQ(control.resizes - resizes, 1);
  EXPECT_EQ(control.GetLeft(), 50);
  EXPECT_EQ(control.GetTop(), 60);
  EXPECT_EQ(control.GetWidth(), 120);
  EXPECT_EQ(control.GetHeight(), 80);
  // Starts from the adopted geometry. With the old bounds the widget would jump back to 0, 0 and a
  // height of 10.
  control.SetWidth(130);
  EXPECT_EQ(control.AllocatedHandle()->geometry(), QRect(50, 60, 130, 80));
}

TEST(ControlLayout, AControlInASplitterFollowsTheHandle) {
  QSplitter splitter;
  splitter.resize(300, 100);
  TProbeControl left, right;
  left.SetParentWindow(&splitter);
  right.SetParentWindow(&splitter);
  ShowForm(splitter);
  splitter.setSizes({100, 200});
  ProcessEvents();
  const int32_t before = left.GetWidth();
  // Compared with the widget and not with 100, because the splitter shares out its width itself
  // and needs some for the handle.
  EXPECT_EQ(before, left.AllocatedHandle()->width());
  EXPECT_EQ(right.GetLeft(), right.AllocatedHandle()->x());
  splitter.setSizes({180, 120});
  ProcessEvents();
  // The left side is asked to grow by 80. The margin of 50 leaves room for the splitter's own
  // distribution.
  EXPECT_GT(left.GetWidth(), before + 50);
  EXPECT_EQ(left.GetWidth(), left.AllocatedHandle()->width());
  EXPECT_EQ(right.GetLeft(), right.AllocatedHandle()->x());
  EXPECT_EQ(right.GetWidth(), right.AllocatedHandle()->width());
}

namespace {
// Uses TRect as a plain group of four numbers: the last two hold width and height here, not the
// right and bottom edges.
TRect Bounds(const TControl& c) { return TRect{c.GetLeft(), c.GetTop(), c.GetWidth(), c.GetHeight()}; }

// Four aligned controls in a parent of 400 x 300, given as (left, top, width, height).
void CheckAlignment(const std::function<void(TControl&)>& adopt, const std::function<void(int, int)>& resize) {
  TProbeControl top, bottom, left, client;
  // Sets just the size that the alignment keeps, the height at top and bottom and the width at the
  // left. The rest comes from the parent.
  top.SetHeight(30);
  bottom.SetHeight(40);
  left.SetWidth(50);
  // The caller decides how a control joins the parent and how the parent is resized, so the same
  // numbers are checked for a control parent and for a plain widget.
  for (TProbeControl* c : {&top, &bottom, &left, &client}) adopt(*c);
  top.SetAlign(alTop);
  bottom.SetAlign(alBottom);
  left.SetAlign(alLeft);
  client.SetAlign(alClient);
  EXPECT_EQ(Bounds(top), (TRect{0, 0, 400, 30}));
  EXPECT_EQ(Bounds(bottom), (TRect{0, 260, 400, 40}));
  // Top and bottom take their strips first, which leaves 300 - 30 - 40 = 230 for the height. The
  // client then gets the remaining width, 400 - 50 = 350.
  EXPECT_EQ(Bounds(left), (TRect{0, 30, 50, 230}));
  EXPECT_EQ(Bounds(client), (TRect{50, 30, 350, 230}));
  resize(500, 400);
  EXPECT_EQ(Bounds(bottom), (TRect{0, 360, 500, 40}));
  EXPECT_EQ(Bounds(client), (TRect{50, 30, 450, 330}));
  // A hidden control gives its strip back: the height of the others grows from 330 by 40 to 370.
  bottom.SetVisible(false);
  EXPECT_EQ(Bounds(left), (TRect{0, 30, 50, 370}));
  EXPECT_EQ(Bounds(client), (TRect{50, 30, 450, 370}));
  for (TProbeControl* c : {&top, &bottom, &left, &client}) c->SetParent(nullptr);
}
}  // namespace

TEST(ControlLayout, AlignedControlsFillAControlParent) {
  TProbeControl parent;
  parent.SetBounds(0, 0, 400, 300);
  // Nothing has a window in this test, so the alignment must work from the bounds alone.
  CheckAlignment([&](TControl& c) { c.SetParent(&parent); }, [&](int w, int h) { parent.SetBounds(0, 0, w, h); });
}

TEST(ControlLayout, AlignedControlsFillAPlainParentWidget) {
  QWidget form;
  form.resize(400, 300);
  ShowForm(form);
  CheckAlignment([&](TControl& c) { c.SetParentWindow(&form); },
                 [&](int w, int h) {
                   form.resize(w, h);
                   // The parent is a plain widget, so the controls depend on Qt's events to learn
                   // of the new size. These are delivered before the bounds are read.
                   ProcessEvents();
                 });
}

TEST(ControlLayout, AnchorsKeepTheDistancesToTheirEdges) {
  TProbeControl parent, stretched, corner;
  parent.SetBounds(0, 0, 400, 300);
  stretched.SetParent(&parent);
  stretched.SetBounds(10, 20, 100, 50);
  // The bounds are set first, because the distances to keep are those that hold at this point.
  stretched.SetAnchors({akLeft, akTop, akRight});
  corner.SetParent(&parent);
  corner.SetBounds(300, 200, 60, 40);
  corner.SetAnchors({akRight, akBottom});
  parent.SetBounds(0, 0, 500, 350);
  // The right edge was 400 - 110 = 290 away from the parent's. Keeping that and the left at 10
  // gives a width of 500 - 10 - 290 = 200.
  EXPECT_EQ(Bounds(stretched), (TRect{10, 20, 200, 50}));
  // Without a left or top anchor the size stays and the control moves with the parent's growth:
  // 300 + 100 = 400 and 200 + 50 = 250.
  EXPECT_EQ(Bounds(corner), (TRect{400, 250, 60, 40}));
}

// ---- hints, focus, menus, screen coordinates ----

TEST(ControlServices, ShowHintGivesTheToolTipAndParentShowHintFollowsTheParent) {
  QWidget form;
  TProbeControl parent, child;
  parent.SetParentWindow(&form);
  child.SetParent(&parent);
  child.SetHint("abc");
  // The hint is stored, but it does not become a tool tip while ShowHint is off.
  EXPECT_EQ(child.AllocatedHandle()->toolTip(), "");
  parent.SetShowHint(true);
  EXPECT_TRUE(child.GetParentShowHint());
  EXPECT_EQ(child.AllocatedHandle()->toolTip(), "abc");
  // A value of its own ends the following: the tool tip goes although the parent still shows
  // hints.
  child.SetShowHint(false);
  EXPECT_FALSE(child.GetParentShowHint());
  EXPECT_EQ(child.AllocatedHandle()->toolTip(), "");
}

TEST(ControlServices, TabOrderOrdersTheFocusChain) {
  QWidget form;
  form.resize(300, 100);
  TProbeControl panel, a, b, c;
  panel.SetBounds(0, 0, 300, 100);
  panel.SetParentWindow(&form);
  for (TProbeControl* x : {&a, &b, &c}) {
    x->SetTabStop(true);
    x->SetBounds(static_cast<int32_t>(x == &a ? 0 : x == &b ? 100 : 200), 0, 50, 50);
    x->SetParent(&panel);
  }
  // The order was a, b, c as they were added. Moving c to the front shifts a to 1 and b to 2, and
  // Qt's focus chain has to follow.
  c.SetTabOrder(0);
  EXPECT_EQ(c.GetTabOrder(), 0);
  EXPECT_EQ(a.GetTabOrder(), 1);
  EXPECT_EQ(b.GetTabOrder(), 2);
  EXPECT_EQ(c.AllocatedHandle()->nextInFocusChain(), a.AllocatedHandle());
  EXPECT_EQ(a.AllocatedHandle()->nextInFocusChain(), b.AllocatedHandle());
}

TEST(ControlServices, ARightClickOpensTheMenuOfTheControlOrItsParentAfterMouseUp) {
  QWidget form;
  form.resize(200, 200);
  TProbeControl parent, child;
  parent.SetBounds(0, 0, 200, 200);
  parent.SetParentWindow(&form);
  child.SetBounds(10, 10, 50, 50);
  child.SetParent(&parent);
  ShowForm(form);
  QMenu parentMenu, childMenu;
  parentMenu.addAction("p");
  childMenu.addAction("c");
  parent.SetPopupMenu(&parentMenu);
  // Starts as true, so the check also fails if OnMouseUp never runs.
  bool openAtMouseUp = true;
  child.OnMouseUp = [&](void*, TMouseButton, TShiftState, int32_t, int32_t) {
    openAtMouseUp = parentMenu.isVisible() || childMenu.isVisible();
  };
  auto rightClick = [&] {
    SendMouse(child.AllocatedHandle(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(parentMenu.isVisible());
    SendMouse(child.AllocatedHandle(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::RightButton, Qt::NoButton);
  };
  rightClick();
  EXPECT_FALSE(openAtMouseUp);
  // The child has no menu yet, so its parent's opens. It is still visible after the release has
  // returned, so opening it does not wait for a choice.
  EXPECT_TRUE(parentMenu.isVisible());
  parentMenu.hide();
  // From here on the child's own menu takes precedence over its parent's.
  child.SetPopupMenu(&childMenu);
  rightClick();
  EXPECT_TRUE(childMenu.isVisible());
  EXPECT_FALSE(parentMenu.isVisible());
  childMenu.hide();
}

TEST(ControlServices, MouseCaptureLastsFromPressToRelease) {
  QWidget form;
  form.resize(200, 200);
  TProbeControl control;
  control.SetBounds(0, 0, 50, 50);
  control.SetParentWindow(&form);
  ShowForm(form);
  std::vector<int32_t> moves;
  control.OnMouseMove = [&](void*, TShiftState, int32_t x, int32_t) { moves.push_back(x); };
  QWidget* w = control.AllocatedHandle();
  EXPECT_FALSE(control.GetMouseCapture());
  SendMouse(w, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(control.GetMouseCapture());
  // Column 150 is far outside the control, which is 50 wide. The handler gets the position as it
  // is, not cut to the control's edge.
  SendMouse(w, QEvent::MouseMove, QPoint(150, 5), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(moves, std::vector<int32_t>{150});
  SendMouse(w, QEvent::MouseButtonRelease, QPoint(150, 5), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(control.GetMouseCapture());
}

namespace {
class TFramedControl : public TProbeControl {
protected:
  // Shifts the client area by 2 in both directions, which the coordinate test below has to find in
  // its sums.
  int32_t FrameWidth() const override { return 2; }
};
}  // namespace

TEST(ControlServices, ScreenAndClientCoordinatesConvertBothWays) {
  QWidget form;
  form.resize(300, 300);
  // Moved away from the corner of the screen, so that form and screen coordinates are not the same
  // by chance.
  form.move(40, 50);
  TProbeControl panel;
  TFramedControl control;
  panel.SetBounds(20, 30, 200, 200);
  panel.SetParentWindow(&form);
  control.SetBounds(7, 9, 100, 100);
  control.SetParent(&panel);
  ShowForm(form);
  const TPoint p{13, 17};
  const TPoint screen = control.ClientToScreen(p);
  // Adds up the offsets of panel, control, frame and point: 42, 58 within the form. Leaving out
  // one of them changes the sum.
  const QPoint expected = form.mapToGlobal(QPoint(20 + 7 + 2 + 13, 30 + 9 + 2 + 17));
  EXPECT_EQ(screen, (TPoint{expected.x(), expected.y()}));
  EXPECT_EQ(control.ScreenToClient(screen), p);
}

TEST(ControlServices, WantSpecialKeyKeepsTabForTheControl) {
  QWidget form;
  form.resize(300, 100);
  TProbeControl a, b;
  for (TProbeControl* c : {&a, &b}) {
    c->SetTabStop(true);
    c->SetBounds(c == &a ? 0 : 100, 0, 50, 50);
    c->SetParentWindow(&form);
  }
  ShowForm(form);
  form.activateWindow();
  a.SetFocus();
  ProcessEvents();
  ASSERT_TRUE(a.Focused());
  std::vector<uint16_t> keys;
  a.OnKeyDown = [&](void*, uint16_t& key, TShiftState) { keys.push_back(key); };
  // Claims Tab as an ordinary key, so it reaches OnKeyDown and the focus stays. Once the hook is
  // cleared, Tab moves the focus to b and a hears no key.
  a.wantSpecialKey = [](uint16_t key) { return key == VK_TAB; };
  SendKey(a.AllocatedHandle(), Qt::Key_Tab);
  EXPECT_TRUE(a.Focused());
  EXPECT_EQ(keys, std::vector<uint16_t>{VK_TAB});
  a.wantSpecialKey = nullptr;
  SendKey(a.AllocatedHandle(), Qt::Key_Tab);
  EXPECT_TRUE(b.Focused());
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_TRUE(a.CanFocus());
  // A control in a hidden window cannot take the focus, even though its own settings are
  // unchanged.
  form.hide();
  EXPECT_FALSE(a.CanFocus());
}

TEST(ControlServices, TheWindowIdChangesOnlyWithANewWindow) {
  QWidget form, other;
  TFramedControl control;
  EXPECT_EQ(control.GetWindowId(), 0u);
  control.SetParentWindow(&form);
  const uint64_t first = control.GetWindowId();
  EXPECT_NE(first, 0u);
  // Changes the look of the same window, so the id must stay.
  control.SetCtl3D(false);
  EXPECT_EQ(control.GetWindowId(), first);
  control.SetParentWindow(&other);
  // Another parent window means a new window, so an id stored earlier no longer belongs to this
  // control.
  EXPECT_NE(control.GetWindowId(), first);
  EXPECT_NE(control.GetWindowId(), 0u);
}

// ---- drag and drop ----

namespace {
// a is the source and b the target. The gap between them, from 100 to 150, is a place where no
// control accepts a drop.
class ControlDrag : public ::testing::Test {
protected:
  void SetUp() override {
    form.resize(300, 100);
    a.SetBounds(0, 0, 100, 100);
    b.SetBounds(150, 0, 100, 100);
    a.SetParentWindow(&form);
    b.SetParentWindow(&form);
    ShowForm(form);
    a.SetDragMode(dmAutomatic);
    a.SetDragCursor(crHandPoint);
    a.OnClick = [this](void*) { log.push_back("click"); };
    a.OnStartDrag = [this](void* sender) { log.push_back(std::string("start ") + Name(sender)); };
    a.OnEndDrag = [this](void* sender, void* target, int32_t, int32_t) {
      log.push_back(std::string("end ") + Name(sender) + " " + Name(target));
    };
    b.OnDragOver = [this](void* sender, void* source, int32_t, int32_t, TDragState state, bool& accept) {
      log.push_back(std::string("over ") + Name(sender) + " from " + Name(source) +
                    (state == dsDragEnter ? " enter" : state == dsDragMove ? " move" : " leave"));
      accept = true;
      // Taken during the drag, because the override cursor is gone when it ends. Without an
      // override the arrow is recorded.
      shownCursor = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
    };
    b.OnDragDrop = [this](void* sender, void* source, int32_t, int32_t) {
      log.push_back(std::string("drop ") + Name(sender) + " from " + Name(source));
    };
    // Sent events do not move the real cursor, so code that asks for its position is given the
    // simulated one.
    SetCursorPosSource([this] { return TPoint{mouse.x(), mouse.y()}; });
  }
  // The source captures this fixture and must not stay behind after the test.
  void TearDown() override { SetCursorPosSource(nullptr); }
  const char* Name(void* c) const { return c == &a ? "A" : c == &b ? "B" : c ? "?" : "nil"; }
  // Mouse events go to A's window, which holds the mouse while its button is down.
  void Press() {
    mouse = a.AllocatedHandle()->mapToGlobal(QPoint(10, 10));
    SendMouse(a.AllocatedHandle(), QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton, mouse);
  }
  void MoveTo(QPoint formPoint, Qt::MouseButtons buttons = Qt::LeftButton) {
    mouse = form.mapToGlobal(formPoint);
    // The local position is relative to a even when the mouse is over b: form point 160, 50 lies
    // outside a, which is 100 wide.
    SendMouse(a.AllocatedHandle(), QEvent::MouseMove, a.AllocatedHandle()->mapFromGlobal(mouse), Qt::NoButton,
              buttons, mouse);
  }
  void Release() {
    SendMouse(a.AllocatedHandle(), QEvent::MouseButtonRelease, a.AllocatedHandle()->mapFromGlobal(mouse),
              Qt::LeftButton, Qt::NoButton, mouse);
  }

  QWidget form;
  TProbeControl a, b;
  QPoint mouse;
  std::vector<std::string> log;
  Qt::CursorShape shownCursor = Qt::ArrowCursor;
};
}  // namespace

TEST_F(ControlDrag, AMoveBelowTheThresholdIsAClick) {
  Press();
  // One pixel from the press at 10, 10 is too little to start a drag, so the release still makes a
  // click.
  MoveTo(QPoint(11, 10));
  Release();
  EXPECT_EQ(log, std::vector<std::string>{"click"});
  EXPECT_FALSE(a.Dragging());
}

TEST_F(ControlDrag, AReleaseOnTheAcceptingControlDrops) {
  Press();
  // A single move starts the drag and enters b, which begins at 150. The next move inside b is
  // then reported as a move.
  MoveTo(QPoint(160, 50));
  EXPECT_TRUE(a.Dragging());
  MoveTo(QPoint(170, 50));
  EXPECT_EQ(shownCursor, Qt::PointingHandCursor);
  Release();
  // There is no click in the log: a press that became a drag does not also count as one.
  EXPECT_EQ(log, (std::vector<std::string>{"start A", "over B from A enter", "over B from A move", "drop B from A",
                                           "end A B"}));
  EXPECT_FALSE(a.Dragging());
  // The drag must take back its override cursor, or the whole application would keep it.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ControlDrag, AReleaseElsewhereOrEscCancels) {
  Press();
  // Column 120 lies in the gap, where nothing accepts. The cursor shows that, and the release ends
  // the drag with a null target.
  MoveTo(QPoint(120, 50));
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
  Release();
  EXPECT_EQ(log, (std::vector<std::string>{"start A", "end A nil"}));
  log.clear();
  Press();
  MoveTo(QPoint(160, 50));
  // Cancels although b would accept: the drag ends with a null target and without a drop.
  SendKey(a.AllocatedHandle(), Qt::Key_Escape);
  EXPECT_EQ(log, (std::vector<std::string>{"start A", "over B from A enter", "end A nil"}));
  EXPECT_FALSE(a.Dragging());
  // Ends the press that Esc left open, so the mouse button is up when the test finishes.
  Release();
}

TEST_F(ControlPaint, PixelsSetOutsideAPaintAppearOneByOne) {
  TCanvas& canvas = control.GetCanvas();
  // Ten separate pixels, columns 20 to 29. Each must reach the screen without a paint, which would
  // cover them with blue.
  for (int32_t x = 20; x < 30; ++x) canvas.SetPixel(x, 40, clRed);
  const QImage shown = Screen();
  EXPECT_EQ(shown.pixel(20, 40), kRed);
  EXPECT_EQ(shown.pixel(29, 40), kRed);
  EXPECT_EQ(shown.pixel(30, 40), kBlue);
  EXPECT_EQ(NewPaints(), 0);
}
