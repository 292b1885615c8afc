/*
 * Drives TControl through real Qt widgets and events, and checks what reaches the control's
 * virtual methods, event handlers and window surface. TRecordingControl stores the calls it
 * receives, and the WindowedControl fixture places one on a shown form. Input goes straight to the
 * control's widget with sendEvent, so handlers have run when the call returns. Posted messages and
 * scheduled paints need ProcessEvents first. The WindowSurface tests build their own forms and
 * compare pixels of the control's bitmap, of a widget grab and of the screen.
 */
#include "platform/control.h"
#include "platform/window_post.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/canvas.h"
#include "platform/control_widget.h"
#include "platform/exceptions.h"
#include "platform/system_metrics.h"

namespace {
// One dispatched message, copied by value, with the thread that dispatched it, so a test can tell
// on which thread a posted message was handled.
struct TRecordedMessage {
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
  std::thread::id thread;
};

// Overrides the virtual methods under test to count or log calls. Paint, Resize, MouseEnter and
// MouseLeave stop here, while Dispatch passes on to TControl so that messages still have their
// normal effect.
class TRecordingControl : public TControl {
public:
  using TControl::TControl;
  // FrameWidth() returns this and the Mouse() helper reads it. Change it through SetFrame: a bare
  // write would not call FrameChanged.
  int32_t frame = 0;
  std::vector<TRecordedMessage> messages;
  std::vector<std::string> hooks;
  int paints = 0;
  int resizes = 0;

  void SetFrame(int32_t width) {
    // The new width must be stored before FrameChanged runs, since the control learns it through
    // FrameWidth().
    frame = width;
    FrameChanged();
  }

protected:
  int32_t FrameWidth() const override { return frame; }
  void Paint() override { ++paints; }
  void Resize() override { ++resizes; }
  void MouseEnter() override { hooks.push_back("enter"); }
  void MouseLeave() override { hooks.push_back("leave"); }
  void Dispatch(TMessage& message) override {
    // Recorded before the base class handles it, so the entry holds the values as they arrived
    // even if a handler alters the message.
    messages.push_back({message.Msg, message.WParam, message.LParam, std::this_thread::get_id()});
    TControl::Dispatch(message);
  }
};

// Delivers the events posted to the calling thread, then handles what else is pending, such as
// expose events. Tests call it on the GUI thread, which makes that the thread where posted
// messages run.
void ProcessEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Gives each test a shown 400 x 300 form with a frameless 200 x 100 control at (10, 20).
class WindowedControl : public ::testing::Test {
protected:
  void SetUp() override {
    form = std::make_unique<QWidget>();
    form->resize(400, 300);
    form->show();
    // Bounds are set while there is no window yet, so the window has to pick them up when
    // SetParentWindow creates it.
    control.SetBounds(10, 20, 200, 100);
    control.SetParentWindow(form.get());
  }
  // Valid only while the control has a window. The cast is unchecked, and the pointer dies with
  // the window, so fetch it again after a change of parent.
  TControlWidget* Widget() { return static_cast<TControlWidget*>(control.AllocatedHandle()); }
  // Sends a mouse event at client point (x, y).
  void Mouse(QEvent::Type type, int32_t x, int32_t y, Qt::MouseButton button, Qt::MouseButtons buttons,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Widget coordinates include the frame and client coordinates do not. With a frame of 2,
    // client point (3, 4) is sent as widget point (7 - 2, 8 - 2) = (5, 6).
    const QPointF local(x + control.frame, y + control.frame);
    QMouseEvent event(type, local, Widget()->mapToGlobal(local), button, buttons, modifiers);
    QCoreApplication::sendEvent(Widget(), &event);
  }

  // Declared before the control, so it is destroyed after it: the control goes away while its
  // parent window still exists.
  std::unique_ptr<QWidget> form;
  TRecordingControl control;
};
}  // namespace

TEST(Control, WithoutParentItIsAPlainObject) {
  TRecordingControl control;
  control.SetBounds(1, 2, 30, 40);
  EXPECT_FALSE(control.HandleAllocated());
  EXPECT_EQ(control.GetClientRect(), Rect(0, 0, 30, 40));
  // With no window there is nowhere to deliver to, and the false result tells the caller so.
  EXPECT_FALSE(control.PostMessage(WM_USER, 1, 2));
  control.Invalidate();
  control.Update();
  // Scroll bar state is kept by the control itself, so it can be set and read back before a window
  // exists.
  control.ShowScrollBar(SB_VERT, true);
  control.SetScrollRange(SB_VERT, 0, 65535);
  control.SetScrollPage(SB_VERT, 1000);
  // A position is limited to the start of the last page: 65535 - 1000 + 1 = 64536, so 70000 is cut
  // to that.
  control.SetScrollPos(SB_VERT, 70000);
  const TScrollBarState bar = control.GetScrollBar(SB_VERT);
  EXPECT_TRUE(bar.Visible);
  EXPECT_EQ(bar.Pos, 65535 - 999);
  EXPECT_EQ(control.ClientWidth(), 30);  // no window, no bar taking room
  ProcessEvents();
  EXPECT_TRUE(control.messages.empty());
  EXPECT_EQ(control.paints, 0);
  // SB_HORZ (0) and SB_VERT (1) are the two window bars; another index throws.
  EXPECT_THROW(control.GetScrollBar(2), Exception);
}

// A cycle in the parent chain must be refused whether it goes through a child or straight back to
// the control.
TEST(Control, ParentOfItselfIsRefused) {
  TRecordingControl parent;
  TRecordingControl child;
  child.SetParent(&parent);
  EXPECT_THROW(parent.SetParent(&child), Exception);
  EXPECT_THROW(parent.SetParent(&parent), Exception);
  // A refused SetParent leaves the earlier parent, here none, in place.
  EXPECT_EQ(parent.GetParent(), nullptr);
}

TEST_F(WindowedControl, ParentWindowGivesAWindowThatGoesWithIt) {
  QWidget* window = control.AllocatedHandle();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->parentWidget(), form.get());
  EXPECT_EQ(window->geometry(), QRect(10, 20, 200, 100));
  // Tells Qt that the control paints its whole area itself, so Qt does not fill the background
  // first.
  EXPECT_TRUE(window->testAttribute(Qt::WA_OpaquePaintEvent));
  // Without tracking, Qt sends move events only while a button is held.
  EXPECT_TRUE(window->hasMouseTracking());
  EXPECT_EQ(window->focusPolicy(), Qt::ClickFocus);
  control.SetTabStop(true);
  // StrongFocus is ClickFocus plus Tab, so the tab stop changes the policy of a window that
  // already exists.
  EXPECT_EQ(window->focusPolicy(), Qt::StrongFocus);

  // Qt deletes child widgets with their parent, so the control's window goes too and the local
  // pointer must not be used from here on. The control has to notice and drop its own handle.
  form.reset();
  EXPECT_FALSE(control.HandleAllocated());
  EXPECT_EQ(control.GetParentWindow(), nullptr);
  // Without a window the client size comes from the bounds again.
  EXPECT_EQ(control.GetClientRect(), Rect(0, 0, 200, 100));
}

TEST_F(WindowedControl, ClearingTheParentLeavesAWindowlessControl) {
  control.SetParentWindow(nullptr);
  EXPECT_FALSE(control.HandleAllocated());
  EXPECT_FALSE(control.PostMessage(WM_USER, 0, 0));
  // Losing the window is not final: giving a parent again creates a new one.
  control.SetParentWindow(form.get());
  EXPECT_TRUE(control.HandleAllocated());
}

TEST_F(WindowedControl, FrameAndShownScrollBarsNarrowTheClient) {
  for (int32_t frame : {0, 1, 2, 5}) {
    // The frame is taken off both sides, so a width of 5 leaves 200 - 10 = 190 by 100 - 10 = 90.
    control.SetFrame(frame);
    EXPECT_EQ(control.ClientWidth(), 200 - 2 * frame) << frame;
    EXPECT_EQ(control.ClientHeight(), 100 - 2 * frame) << frame;
  }
  control.SetFrame(2);
  const int before = control.resizes;
  control.ShowScrollBar(SB_VERT, true);
  // The frame of 2 leaves 196 x 96, and the vertical bar takes its width from that.
  EXPECT_EQ(control.ClientWidth(), 196 - GetSystemMetrics(SM_CXVSCROLL));
  // Showing a bar changes the client size once, and so must call Resize exactly once.
  EXPECT_EQ(control.resizes, before + 1);
  control.ShowScrollBar(SB_HORZ, true);
  EXPECT_EQ(control.ClientHeight(), 96 - GetSystemMetrics(SM_CYHSCROLL));
  QScrollBar* vertical = Widget()->ScrollBar(SB_VERT);
  EXPECT_TRUE(vertical->isVisibleTo(Widget()));
  // QRect::right() is the last column inside the rectangle. The widget's columns are 0 to 199 and
  // the frame takes 198 and 199, so the bar ends at 197.
  EXPECT_EQ(vertical->geometry().right(), 197);
  control.ShowScrollBar(SB_VERT, false);
  control.ShowScrollBar(SB_HORZ, false);
  // Hiding both bars gives their room back, leaving just the frame's share missing.
  EXPECT_EQ(control.GetClientRect(), Rect(0, 0, 196, 96));
}

TEST_F(WindowedControl, ChildControlsHaveAWindowWhileTheirParentHasOne) {
  control.SetFrame(2);
  auto child = std::make_unique<TRecordingControl>();
  child->SetBounds(5, 6, 20, 10);
  child->SetParent(&control);
  ASSERT_TRUE(child->HandleAllocated());
  EXPECT_EQ(child->AllocatedHandle()->parentWidget(), control.AllocatedHandle());
  // A child's position counts from the parent's client area, so the frame is added: 5 + 2 = 7 and
  // 6 + 2 = 8.
  EXPECT_EQ(child->AllocatedHandle()->geometry(), QRect(7, 8, 20, 10));

  // The child's window goes with the parent's, but the link between the controls stays. That link
  // is what lets the child get a window again when the parent does.
  control.SetParentWindow(nullptr);
  EXPECT_FALSE(child->HandleAllocated());
  EXPECT_EQ(child->GetParent(), &control);
  control.SetParentWindow(form.get());
  EXPECT_TRUE(child->HandleAllocated());
  form.reset();  // the form takes both windows with it
  EXPECT_FALSE(child->HandleAllocated());
  EXPECT_FALSE(control.HandleAllocated());

  auto parent = std::make_unique<TRecordingControl>();
  child->SetParent(parent.get());
  // A freed parent must clear the pointer its children hold, or GetParent would return a dangling
  // one.
  parent.reset();
  EXPECT_EQ(child->GetParent(), nullptr);
}

// Posting is allowed from another thread, but handling has to wait for the GUI thread's event
// loop.
TEST_F(WindowedControl, PostedMessagesRunOnTheGuiThreadInOrder) {
  std::thread worker([this] {
    EXPECT_TRUE(control.PostMessage(8027, 10, 0));
    EXPECT_TRUE(control.PostMessage(8027, 20, 0));
    EXPECT_TRUE(control.PostMessage(8024, 0, -5));
    // From a worker thread this must not touch the window directly. It travels as a CM_INVALIDATE
    // message, queued behind the three posted above.
    control.Invalidate();
  });
  // After the join all posts have been made, so an empty list shows that none was handled on the
  // worker.
  worker.join();
  EXPECT_TRUE(control.messages.empty());
  const int paintsBefore = control.paints;
  ProcessEvents();
  ASSERT_EQ(control.messages.size(), 4u);
  const uint32_t expected[] = {8027, 8027, 8024, CM_INVALIDATE};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(control.messages[i].msg, expected[i]);
    EXPECT_EQ(control.messages[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(control.messages[1].wParam, 20u);
  EXPECT_EQ(control.messages[2].lParam, -5);
  // The invalidation was handled in the first round, and the paint it asks for may come in a later
  // one. The check is for more paints, not for an exact number.
  ProcessEvents();
  EXPECT_GT(control.paints, paintsBefore);
}

TEST_F(WindowedControl, MessagesPostedBeforeTheWindowGoesAreDropped) {
  EXPECT_TRUE(control.PostMessage(WM_USER, 0, 0));
  // The message is still queued when its window goes. It must be discarded, not delivered to the
  // control that outlives the window.
  control.SetParentWindow(nullptr);
  ProcessEvents();
  EXPECT_TRUE(control.messages.empty());
}

// By id: any thread reaches the current window; an old id, a freed control or 0 reach nothing.
TEST_F(WindowedControl, PostingByIdReachesOnlyTheLiveWindowOfThatId) {
  const uint64_t first = control.GetWindowId();
  ASSERT_NE(first, 0u);
  // The thread captures the id by value and never touches the control, which is the use ids are
  // meant to allow.
  std::thread worker([first] { EXPECT_TRUE(KVPostMessageById(first, WM_USER, 7, 8)); });
  worker.join();
  EXPECT_FALSE(KVPostMessageById(0, WM_USER, 0, 0));
  ProcessEvents();
  ASSERT_EQ(control.messages.size(), 1u);
  EXPECT_EQ(control.messages[0].lParam, 8);
  control.SetParentWindow(nullptr);
  EXPECT_FALSE(KVPostMessageById(first, WM_USER, 0, 0));
  control.SetParentWindow(form.get());
  // A new window gets a new id even for the same control, so a poster holding the old id cannot
  // reach the new window by mistake.
  const uint64_t second = control.GetWindowId();
  EXPECT_NE(second, first);
  EXPECT_FALSE(KVPostMessageById(first, WM_USER, 0, 0));
  EXPECT_TRUE(KVPostMessageById(second, WM_USER + 1, 0, 0));
  ProcessEvents();
  ASSERT_EQ(control.messages.size(), 2u);
  EXPECT_EQ(control.messages[1].msg, uint32_t(WM_USER + 1));
  auto other = std::make_unique<TRecordingControl>();
  other->SetParentWindow(form.get());
  // The id is kept past the control's life. Posting to it must fail by lookup, without following a
  // pointer to freed memory.
  const uint64_t gone = other->GetWindowId();
  other.reset();
  EXPECT_FALSE(KVPostMessageById(gone, WM_USER, 0, 0));
}

TEST_F(WindowedControl, MouseButtonsClicksAndDoubleClicks) {
  control.SetFrame(2);
  std::vector<std::string> log;
  // Turns a shift state into letters in the fixed order S, C, L, R, D, so log entries compare as
  // plain text.
  auto shiftText = [](TShiftState s) {
    std::string t;
    for (auto [item, name] : {std::pair{ssShift, "S"}, {ssCtrl, "C"}, {ssLeft, "L"}, {ssRight, "R"}, {ssDouble, "D"}})
      if (s.Contains(item)) t += name;
    return t;
  };
  control.OnMouseDown = [&](void* sender, TMouseButton b, TShiftState s, int32_t x, int32_t y) {
    EXPECT_EQ(sender, &control);
    // An entry reads as button number, shift letters and client point: "down 0SL 3,4" is the left
    // button (0) with Shift at (3, 4).
    log.push_back("down " + std::to_string(b) + shiftText(s) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  control.OnMouseUp = [&](void*, TMouseButton b, TShiftState s, int32_t x, int32_t y) {
    log.push_back("up " + std::to_string(b) + shiftText(s) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  control.OnMouseMove = [&](void*, TShiftState s, int32_t x, int32_t y) {
    log.push_back("move " + shiftText(s) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  control.OnClick = [&](void*) { log.push_back("click"); };
  control.OnDblClick = [&](void*) { log.push_back("dblclick"); };

  Mouse(QEvent::MouseButtonPress, 3, 4, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  Mouse(QEvent::MouseMove, 5, 6, Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, 5, 6, Qt::LeftButton, Qt::NoButton);
  Mouse(QEvent::MouseButtonDblClick, 5, 6, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, 5, 6, Qt::LeftButton, Qt::NoButton);
  Mouse(QEvent::MouseButtonPress, 1, 1, Qt::RightButton, Qt::RightButton, Qt::ControlModifier);
  // Order matters here: click comes before the up of the same release, and dblclick before its own
  // down, which carries D. The release after a double click gives no second click. An up has no L
  // because the button is no longer held.
  EXPECT_EQ(log, (std::vector<std::string>{"down 0SL 3,4", "move L 5,6", "click", "up 0 5,6", "dblclick",
                                           "down 0LD 5,6", "up 0 5,6", "down 1CR 1,1"}));
}

TEST_F(WindowedControl, EnterAndLeaveReachTheHooks) {
  // Enter and leave events are sent by hand, so the result does not depend on where the real
  // pointer is.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(Widget(), &enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(Widget(), &leave);
  EXPECT_EQ(control.hooks, (std::vector<std::string>{"enter", "leave"}));
}

TEST_F(WindowedControl, WheelRaisesTheWheelEventsUntilOneHandlesIt) {
  std::vector<std::string> log;
  bool handleInWheel = false;
  // The wheel handler receives a screen position, unlike the button handlers, which get client
  // points.
  const QPoint screen = Widget()->mapToGlobal(QPoint(7, 8));
  control.OnMouseWheel = [&](void*, TShiftState, int32_t delta, TPoint pos, bool& handled) {
    log.push_back("wheel " + std::to_string(delta) + (pos == TPoint{screen.x(), screen.y()} ? " at" : " elsewhere"));
    // Leaving this false lets the event go on to OnMouseWheelDown or OnMouseWheelUp.
    handled = handleInWheel;
  };
  control.OnMouseWheelDown = [&](void*, TShiftState, TPoint, bool&) { log.push_back("down"); };
  control.OnMouseWheelUp = [&](void*, TShiftState, TPoint, bool&) { log.push_back("up"); };
  auto wheel = [&](int delta) {
    // The fourth argument is the angle delta, where 120 is one notch. The pixel delta is left
    // empty.
    QWheelEvent event(QPointF(7, 8), QPointF(screen), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Widget(), &event);
  };
  wheel(-120);
  wheel(240);
  handleInWheel = true;
  wheel(120);
  // The 240 turn is split into two notches, each with its own "wheel 120" and "up". The last turn
  // is marked handled, so no "up" follows it.
  EXPECT_EQ(log, (std::vector<std::string>{"wheel -120 at", "down", "wheel 120 at", "up", "wheel 120 at", "up",
                                           "wheel 120 at"}));
}

// A device may report parts of a notch, which are kept until they reach 120. Each control needs
// its own remainder.
TEST_F(WindowedControl, HalfNotchesAddUpPerControl) {
  TRecordingControl other;
  other.SetBounds(10, 150, 100, 50);
  other.SetParentWindow(form.get());
  int notches = 0, otherNotches = 0;
  control.OnMouseWheel = [&](void*, TShiftState, int32_t, TPoint, bool& handled) { ++notches, handled = true; };
  other.OnMouseWheel = [&](void*, TShiftState, int32_t, TPoint, bool& handled) { ++otherNotches, handled = true; };
  auto wheel = [](TControl& target, int delta) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target.AllocatedHandle(), &event);
  };
  wheel(control, 60);
  wheel(other, 60);  // half a notch on each: neither completes
  // With one shared remainder, the second 60 would complete a notch on the wrong control and this
  // sum would be 1.
  EXPECT_EQ(notches + otherNotches, 0);
  wheel(control, 60);
  EXPECT_EQ(notches, 1);
  EXPECT_EQ(otherNotches, 0);
  wheel(other, 60);
  EXPECT_EQ(otherNotches, 1);
}

TEST_F(WindowedControl, KeysArriveAsVirtualKeysAndCharacters) {
  std::vector<std::string> log;
  control.OnKeyDown = [&](void*, uint16_t& key, TShiftState s) {
    log.push_back("down " + std::to_string(key) + (s.Contains(ssShift) ? "S" : ""));
  };
  control.OnKeyUp = [&](void*, uint16_t& key, TShiftState) { log.push_back("up " + std::to_string(key)); };
  control.OnKeyPress = [&](void*, char32_t& key) { log.push_back("press " + std::to_string(key)); };
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier);
  QCoreApplication::sendEvent(Widget(), &left);
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(Widget(), &a);
  QKeyEvent aUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(Widget(), &aUp);
  // Left is virtual key 37 and has no text, so it gives no press. The A key is 65 both down and
  // up, while its character 'a' is 97.
  EXPECT_EQ(log, (std::vector<std::string>{"down 37S", "down 65", "press 97", "up 65"}));
}

TEST_F(WindowedControl, UserScrollingArrivesAsScrollMessages) {
  control.SetScrollRange(SB_VERT, 0, 65535);
  control.SetScrollPage(SB_VERT, 1000);
  control.SetScrollPos(SB_VERT, 500);
  control.ShowScrollBar(SB_VERT, true);
  QScrollBar* bar = Widget()->ScrollBar(SB_VERT);
  // Qt's maximum is the highest position, not the end of the range: 65535 - 1000 + 1 = 64536,
  // where the last page starts.
  EXPECT_EQ(bar->maximum(), 65535 - 999);
  EXPECT_EQ(bar->value(), 500);

  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  // One message per action: steps and jumps like these add no SB_ENDSCROLL, unlike the drag below.
  ASSERT_EQ(control.messages.size(), 3u);
  EXPECT_EQ(control.messages[0].msg, WM_VSCROLL);
  EXPECT_EQ(ScrollCode(control.messages[0].wParam), SB_LINEDOWN);
  EXPECT_EQ(ScrollCode(control.messages[1].wParam), SB_PAGEUP);
  EXPECT_EQ(ScrollCode(control.messages[2].wParam), SB_BOTTOM);
  // User actions only send messages; moving the thumb is the control's job through SetScrollPos,
  // and this one never does it.
  EXPECT_EQ(bar->value(), 500);  // the thumb stays where the control put it

  control.messages.clear();
  // These three calls imitate a drag: press the thumb, move it, let it go.
  bar->setSliderDown(true);
  bar->setSliderPosition(40000);
  bar->setSliderDown(false);
  ASSERT_EQ(control.messages.size(), 3u);
  EXPECT_EQ(ScrollCode(control.messages[0].wParam), SB_THUMBTRACK);
  // 40000 is above 32767, so a position read as a signed 16-bit number would come out negative.
  EXPECT_EQ(ScrollThumbPosition(control.messages[0].wParam), 40000);
  EXPECT_EQ(ScrollCode(control.messages[1].wParam), SB_THUMBPOSITION);
  EXPECT_EQ(ScrollThumbPosition(control.messages[1].wParam), 40000);
  EXPECT_EQ(ScrollCode(control.messages[2].wParam), SB_ENDSCROLL);

  // Disabling reaches the live scroll bar widget at once, with the bar still shown.
  control.EnableScrollBar(SB_VERT, ESB_DISABLE_BOTH);
  EXPECT_FALSE(bar->isEnabled());
  control.EnableScrollBar(SB_VERT, ESB_ENABLE_BOTH);
  EXPECT_TRUE(bar->isEnabled());
}

namespace {
// Paints its client area blue with a red square at (2, 3)-(6, 8).
class TPaintingControl : public TRecordingControl {
protected:
  void Paint() override {
    // Keeps the paint counter going, since this override replaces the one that counts.
    TRecordingControl::Paint();
    TCanvas& canvas = GetCanvas();
    canvas.Brush.Color = clBlue;
    canvas.FillRect(GetClientRect());
    canvas.Brush.Color = clRed;
    // Right and bottom are exclusive: red covers x 2 to 5 and y 3 to 7, so (5, 7) is red and (6,
    // 8) is blue.
    canvas.FillRect(Rect(2, 3, 6, 8));
  }
};

// Reads a client pixel from a grab of the whole widget, hence the frame added to both coordinates.
QRgb ShownPixel(QWidget* window, int32_t frame, int32_t x, int32_t y) {
  return window->grab().toImage().pixel(x + frame, y + frame);
}
}  // namespace

TEST(WindowSurface, PaintDrawsTheSurfaceTheWindowShows) {
  QWidget form;
  form.resize(300, 200);
  form.show();
  TPaintingControl control;
  control.SetBounds(0, 0, 50, 40);
  control.SetFrame(2);
  EXPECT_EQ(control.WindowSurface().GetWidth(), 0);  // no window, no picture
  control.SetParentWindow(&form);
  ProcessEvents();  // the form is exposed
  control.Repaint();
  const TBitmap& surface = control.WindowSurface();
  // The surface covers the client area without the frame: 50 - 4 = 46 by 40 - 4 = 36.
  ASSERT_EQ(surface.GetWidth(), 46);
  ASSERT_EQ(surface.GetHeight(), 36);
  EXPECT_EQ(surface.GetPixelFormat(), pf32bit);
  control.GetCanvas().SetPixel(10, 11, clLime);  // the canvas draws on that surface
  EXPECT_EQ(const_cast<TBitmap&>(surface).Canvas().GetPixel(10, 11), clLime);
  EXPECT_EQ(const_cast<TBitmap&>(surface).Canvas().GetPixel(3, 4), clRed);
  EXPECT_EQ(const_cast<TBitmap&>(surface).Canvas().GetPixel(6, 8), clBlue);
  QWidget* window = control.AllocatedHandle();
  EXPECT_EQ(ShownPixel(window, 2, 3, 4), qRgb(255, 0, 0));
  // (45, 35) is the last client pixel, which shows that the surface is placed inside the frame
  // without being cut off.
  EXPECT_EQ(ShownPixel(window, 2, 45, 35), qRgb(0, 0, 255));
  EXPECT_EQ(ShownPixel(window, 2, 6, 8), qRgb(0, 0, 255));
}

TEST(WindowSurface, DrawingOutsideAPaintIsShownWithoutPainting) {
  QWidget form;
  form.resize(300, 200);
  form.show();
  TRecordingControl control;
  control.SetBounds(0, 0, 40, 30);
  control.SetParentWindow(&form);
  ProcessEvents();
  // Counted after the form has been exposed, so the first paints do not disturb the comparison
  // below.
  const int paints = control.paints;
  TCanvas& canvas = control.GetCanvas();
  canvas.Brush.Color = clLime;
  canvas.FillRect(Rect(0, 0, 40, 30));
  // Drawing on the control's canvas schedules a window update by itself. That update copies the
  // surface and does not call Paint.
  ProcessEvents();
  EXPECT_EQ(control.paints, paints);
  EXPECT_EQ(ShownPixel(control.AllocatedHandle(), 0, 39, 29), qRgb(0, 255, 0));
}

TEST(WindowSurface, PaintIsClippedToTheMarkedRectangle) {
  QWidget form;
  form.resize(300, 200);
  form.show();
  TPaintingControl control;
  control.SetBounds(0, 0, 40, 30);
  control.SetParentWindow(&form);
  ProcessEvents();  // the form is exposed
  control.Repaint();
  // Whitened behind the window's back (this canvas schedules nothing).
  TBitmap& surface = const_cast<TBitmap&>(control.WindowSurface());
  surface.Canvas().Brush.Color = clWhite;
  surface.Canvas().FillRect(Rect(0, 0, 40, 30));
  control.InvalidateRect(Rect(0, 0, 4, 4));
  // Paints at once, with no event loop round in between.
  control.UpdateWindow();
  EXPECT_EQ(surface.Canvas().GetPixel(3, 3), clRed);
  EXPECT_EQ(surface.Canvas().GetPixel(1, 1), clBlue);
  // Paint fills the whole client, but the clip lets through just x and y 0 to 3. (3, 3) is inside
  // both the clip and the red square; (4, 4) is in the red square but outside the clip, so it
  // keeps the white.
  EXPECT_EQ(surface.Canvas().GetPixel(4, 4), clWhite);
}

TEST_F(WindowedControl, ChildrenFollowTheirParentsCtl3DUntilTheyChooseTheirOwn) {
  TRecordingControl child;
  EXPECT_TRUE(child.GetParentCtl3D());
  // Setting an own value ends following the parent, which is why GetParentCtl3D turns false.
  control.SetCtl3D(false);
  EXPECT_FALSE(control.GetParentCtl3D());
  child.SetParent(&control);
  EXPECT_FALSE(child.GetCtl3D());
  control.SetCtl3D(true);
  EXPECT_TRUE(child.GetCtl3D());
  child.SetCtl3D(false);
  EXPECT_FALSE(child.GetParentCtl3D());
  // Both values are passed through so that the parent ends on true while the child keeps its own
  // false.
  control.SetCtl3D(false);
  control.SetCtl3D(true);
  EXPECT_FALSE(child.GetCtl3D());
  // Following again takes over the parent's current value at once, without waiting for its next
  // change.
  child.SetParentCtl3D(true);
  EXPECT_TRUE(child.GetCtl3D());
}

namespace {
// A 32-bit picture of w x h with the sunken edge drawn round it by the canvas.
TBitmap SunkenEdge(int32_t w, int32_t h) {
  TBitmap edge;
  edge.SetPixelFormat(pf32bit);
  edge.SetSize(w, h);
  // A sunken edge is two rings of one pixel each, which matches the 2-pixel frame it is compared
  // with.
  edge.Canvas().DrawEdge(Rect(0, 0, w, h), EDGE_SUNKEN, BF_RECT);
  return edge;
}

// A 50 x 40 control at (x, y) of the shown form, with a 2-pixel sunken frame.
void ShowFramed(TPaintingControl& control, QWidget& form, int32_t x, int32_t y) {
  control.SetBounds(x, y, 50, 40);
  // Set before the window exists, so the first paint already has the frame.
  control.SetFrame(2);
  control.SetParentWindow(&form);
  ProcessEvents();
}
}  // namespace

TEST(WindowSurface, TheSunkenFrameIsTheCanvasEdge) {
  QWidget form;
  form.resize(300, 200);
  form.show();
  TPaintingControl control;
  ShowFramed(control, form, 0, 0);
  control.Repaint();
  const QImage shown = control.AllocatedHandle()->grab().toImage();
  TBitmap expected = SunkenEdge(50, 40);
  // The points cover the outer ring (row and column 0, column 49, row 39) and the inner one (1, 48
  // and 38), with corners where light and dark sides meet.
  for (TPoint p : {Point(0, 0), Point(20, 0), Point(49, 0), Point(0, 39), Point(49, 20), Point(1, 1), Point(48, 20),
                   Point(20, 38)})
    EXPECT_EQ(QRgbToColor(shown.pixel(p.x, p.y)), expected.Canvas().GetPixel(p.x, p.y)) << p.x << "," << p.y;
}

// A paint of the client alone leaves the frame drawn before on the screen.
TEST(WindowSurface, TheFrameStaysOnScreenThroughClientRepaints) {
  QWidget form;
  form.setWindowFlag(Qt::FramelessWindowHint);
  form.resize(120, 90);
  form.show();
  TPaintingControl control;
  ShowFramed(control, form, 10, 20);
  TBitmap expected = SunkenEdge(50, 40);
  // Pass 0 checks the first showing, pass 1 the state after a repaint of the client.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 1) control.Repaint();
    ProcessEvents();
    // Reads what is really on the screen. QWidget::grab() would render the widget afresh and hide
    // a frame that had been lost.
    const QImage screen = form.screen()->grabWindow(form.winId()).toImage();
    int wrong = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 50; ++x) {
        if (x >= 2 && x < 48 && y >= 2 && y < 38) continue;  // the client
        // Mismatches are counted so that a broken frame gives one failure, not up to 2000 - 46 *
        // 36 = 344 of them.
        wrong += QRgbToColor(screen.pixel(10 + x, 20 + y)) != expected.Canvas().GetPixel(x, y);
      }
    EXPECT_EQ(wrong, 0);
    // Client point (3, 4) lies in the red square, at form pixel (15, 26), so the client was
    // painted as well.
    EXPECT_EQ(QRgbToColor(screen.pixel(10 + 2 + 3, 20 + 2 + 4)), clRed);
  }
}
