// Window messages and keys of a view with a window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// Counts paints, layout passes and double clicks.
class TInputView : public TKelvoraView {
public:
  using TKelvoraView::TKelvoraView;
  int paints = 0;
  int updates = 0;
  std::vector<bool> doubleClicks;
  // Counting before the base call also catches a pass started from inside it, since that one comes
  // back through this override. The resize test depends on seeing both.
  void Update() override {
    ++updates;
    TKelvoraView::Update();
  }

protected:
  // Does not call the base class, so a paint is counted and nothing is drawn.
  void Paint() override { ++paints; }
  // Replaces the view's own double click step and records the shift state it was given, in order.
  void DoDoubleClickEx(bool shift) override { doubleClicks.push_back(shift); }
};

// Builds a shown form with a 200 x 150 view in it. Events are sent straight to the view's window
// with sendEvent, which returns after they are handled, so a test can check the result on the next
// line.
class ViewInput : public ::testing::Test {
protected:
  void SetUp() override {
    KVInitViewGlobals();
    form = std::make_unique<QWidget>();
    form->resize(400, 300);
    form->show();
    owner = std::make_unique<TComponent>();
    view = std::make_unique<TInputView>(owner.get());
    view->SetBounds(0, 0, 200, 150);
    view->SetParentWindow(form.get());
    // Lets the events from showing and parenting run out before a test starts to count.
    ProcessEvents();
  }
  // The view is destroyed before the component that owns it and the form that parents it, so
  // neither is gone while the view still refers to it.
  void TearDown() override {
    view.reset();
    owner.reset();
    form.reset();
  }
  QWidget* Window() { return view->AllocatedHandle(); }
  void Key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(type, key, modifiers);
    QCoreApplication::sendEvent(Window(), &event);
  }

  std::unique_ptr<QWidget> form;
  std::unique_ptr<TComponent> owner;
  std::unique_ptr<TInputView> view;
};

}  // namespace

TEST_F(ViewInput, AResizeLaysTheViewOutButNotFromInsideALayout) {
  view->updates = 0;
  view->SetBounds(0, 0, 250, 180);
  // A lower bound, because one resize may take more than one layout pass.
  EXPECT_GE(view->updates, 1);
  // A large image shows both bars inside the pass: the client shrinks then, and only the
  // pass's own second round runs.
  FillPattern(*view, 1000, 1000, 2);
  view->updates = 0;
  view->Update();
  EXPECT_TRUE(view->GetHScrollBarShown());
  EXPECT_TRUE(view->GetVScrollBarShown());
  // One count is the call above and one is its second round. The resizes caused by the bars
  // appearing must not add a third.
  EXPECT_EQ(view->updates, 2);
}

TEST_F(ViewInput, NavigationKeysAreWantedAndReleasedEarly) {
  std::vector<std::string> log;
  view->OnKeyDown = [&](void*, uint16_t& key, TShiftState) { log.push_back("down " + std::to_string(key)); };
  view->OnKeyUp = [&](void*, uint16_t& key, TShiftState) { log.push_back("up " + std::to_string(key)); };
  std::vector<uint16_t> asked;
  view->OnSpecialKey = [&](void*, uint16_t key, bool&) { asked.push_back(key); };
  Key(QEvent::KeyPress, Qt::Key_Left);
  EXPECT_EQ(asked, std::vector<uint16_t>{VK_LEFT});
  // VK_LEFT is 37. A single press reports the key as up before it reports it as down, and no
  // release event was sent.
  EXPECT_EQ(log, (std::vector<std::string>{"up 37", "down 37"}));
  log.clear();
  // Once the handler claims the key, the early up report is left out and only the down report
  // remains.
  view->OnSpecialKey = [&](void*, uint16_t, bool& handled) { handled = true; };
  Key(QEvent::KeyPress, Qt::Key_Left);
  EXPECT_EQ(log, std::vector<std::string>{"down 37"});
}

TEST_F(ViewInput, ShiftShowsTheAddCursorUntilReleased) {
  // Qt reports the Shift key's own modifier flipped: set on the press, clear on the release.
  auto press = [&] { Key(QEvent::KeyPress, Qt::Key_Shift); };
  auto release = [&] { Key(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier); };
  ASSERT_EQ(view->GetShownCursor(), kvCursorDefault);
  press();
  EXPECT_EQ(view->GetShownCursor(), kvCursorDefaultAdd);
  release();
  EXPECT_EQ(view->GetShownCursor(), kvCursorDefault);
  view->SetCursor(kvCursorCross);
  press();
  EXPECT_EQ(view->GetShownCursor(), kvCursorCrossAdd);
  release();
  EXPECT_EQ(view->GetShownCursor(), kvCursorCross);
  // Only cursors that have an add variant change with Shift; crDefault has to come through the
  // press as it was.
  view->SetCursor(crDefault);  // other cursors stay
  press();
  EXPECT_EQ(view->GetShownCursor(), crDefault);
  view->SetCursor(kvCursorDefault);
  view->EnableShiftKey = false;
  press();
  EXPECT_EQ(view->GetShownCursor(), kvCursorDefault);
}

TEST_F(ViewInput, FocusChangesRepaint) {
  // Clears paints still pending from the set-up, so the counts below belong to the focus events
  // alone.
  ProcessEvents();
  for (QEvent::Type type : {QEvent::FocusIn, QEvent::FocusOut}) {
    view->paints = 0;
    QFocusEvent event(type);
    QCoreApplication::sendEvent(Window(), &event);
    ProcessEvents();
    EXPECT_EQ(view->paints, 1) << type;
  }
}

TEST_F(ViewInput, MovingTheOriginPaintsOnceAndAtOnce) {
  FillPattern(*view, 1000, 1000, 2);
  view->Update();
  ProcessEvents();
  view->paints = 0;
  view->SetViewXY(10, 20);
  // The paint has already happened when SetViewXY returns. Processing events afterwards must not
  // add a second one.
  EXPECT_EQ(view->paints, 1);
  ProcessEvents();
  EXPECT_EQ(view->paints, 1);
  EXPECT_EQ(view->GetViewX(), 10);
  // The bar position is the origin divided by the scale and cut to a whole number; with a scale of
  // 4, for example, origin 10 would give 2.
  EXPECT_EQ(view->GetScrollBar(SB_HORZ).Pos, int32_t(10 / view->GetHScrollScale()));
}

TEST_F(ViewInput, TheWheelStepRunsOncePerNotchWhateverTheEvents) {
  FillPattern(*view, 1000, 1000, 2);
  view->Update();
  int handledUps = 0;
  view->OnMouseWheelUp = [&](void*, TShiftState, TPoint, bool& handled) {
    ++handledUps;
    // Marking the notch as handled does not suppress the view's own wheel step: the zoom still
    // changes, and by one step only.
    handled = true;
  };
  const QPointF at(20, 20);
  // Qt reports 120 for one wheel notch, and a negative value for the opposite direction.
  QWheelEvent event(at, Window()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(Window(), &event);
  EXPECT_EQ(handledUps, 1);
  EXPECT_DOUBLE_EQ(view->GetZoomX(), 92);
  // Ctrl comes with the notch.
  view->MouseWheelParams.Action = kvmwVScroll;
  QWheelEvent ctrl(at, Window()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                   Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(Window(), &ctrl);
  // With Ctrl held, the vertical scroll action moves the view sideways, so X grows and Y stays at
  // 0.
  EXPECT_GT(view->GetViewX(), 0);
  EXPECT_EQ(view->GetViewY(), 0);
}

TEST_F(ViewInput, ALeftDoubleClickEndsWithTheViewsStep) {
  int dblClicks = 0;
  view->OnDblClick = [&](void*) { ++dblClicks; };
  for (Qt::KeyboardModifiers modifiers :
       {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(10, 10), Window()->mapToGlobal(QPointF(10, 10)),
                      Qt::LeftButton, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(Window(), &event);
    // Each double click gets its release with the same modifiers, so the second round does not
    // begin with the button still down.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(10, 10), Window()->mapToGlobal(QPointF(10, 10)),
                   Qt::LeftButton, Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(Window(), &up);
  }
  EXPECT_EQ(dblClicks, 2);
  EXPECT_EQ(view->doubleClicks, (std::vector<bool>{false, true}));
  QMouseEvent right(QEvent::MouseButtonDblClick, QPointF(10, 10), Window()->mapToGlobal(QPointF(10, 10)),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Window(), &right);
  // The size is still 2: a right double click does not reach the view's step.
  EXPECT_EQ(view->doubleClicks.size(), 2u);
}
