/*
 * Tests the view inside a real Qt window: the client size left by its frame, cursors, enter and
 * leave events, and messages that reach it from other threads. The WindowedView fixture shows a
 * form, parents a recording view to it and pumps events once before each test body. Posted
 * messages wait in the event queue until ProcessEvents runs, so tests post first, check that
 * nothing has happened, then pump and check the handlers. TFakeGraph stands in for a video source.
 * Two tests need no window: one reads the global metrics, the other shows that posting fails
 * without a parent.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/system_helpers.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "imaging/view/view_messages.h"
#include "platform/cursors.h"
#include "platform/system_metrics.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
class WindowedView : public ::testing::Test {
protected:
  void SetUp() override {
    KVInitViewGlobals();
    form = std::make_unique<QWidget>();
    form->resize(400, 300);
    form->show();
    view = std::make_unique<TRecordingView>();
    view->SetParentWindow(form.get());
    ProcessEvents();
  }
  void TearDown() override {
    // The view goes first, while the form it was parented to still exists; a QWidget deletes its
    // child widgets when it is destroyed.
    view.reset();
    form.reset();
  }

  std::unique_ptr<QWidget> form;
  std::unique_ptr<TRecordingView> view;
};

// A video source double.
class TFakeGraph : public TKVVideoGraph {
public:
  bool created = false;
  bool GetGraphCreated() override { return created; }
};
}  // namespace

TEST(ViewGlobals, FilledFromTheScreenAndTheWidgetStyle) {
  KVInitViewGlobals();
  EXPECT_EQ(gEdgeX, GetSystemMetrics(SM_CXEDGE));
  EXPECT_EQ(gEdgeY, GetSystemMetrics(SM_CYEDGE));
  EXPECT_EQ(gBorderX, GetSystemMetrics(SM_CXBORDER));
  EXPECT_EQ(gBorderY, GetSystemMetrics(SM_CYBORDER));
  const int extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  EXPECT_EQ(gVScrollWidth, extent);
  EXPECT_EQ(gHScrollHeight, extent);
  QScreen* screen = QGuiApplication::primaryScreen();
  EXPECT_EQ(gSystemDPIX, screen ? std::lround(screen->logicalDotsPerInchX()) : 96);
  EXPECT_EQ(gSystemDPIY, screen ? std::lround(screen->logicalDotsPerInchY()) : 96);
  EXPECT_GT(gSystemColors, 0);
  EXPECT_EQ(gIsRemoteSession, KVIsRemoteSession());
  EXPECT_EQ(gMMX, KVMMXSupported());
}

TEST_F(WindowedView, TheClientIsTheOuterSizeLessTheFrame) {
  ASSERT_TRUE(view->HasParentWindow());
  // The frame takes one edge on each side, hence twice gEdgeX. The 105 is the view's outer size,
  // as the borderless case below shows by giving it unreduced.
  EXPECT_EQ(view->GetClientWidth(), 105 - 2 * gEdgeX);
  EXPECT_EQ(view->GetClientHeight(), 105 - 2 * gEdgeY);
  view->SetCtl3D(false);
  EXPECT_EQ(view->GetClientWidth(), 105 - 2 * gBorderX);
  view->SetBorderStyle(bsNone);
  EXPECT_EQ(view->GetClientWidth(), 105);
  EXPECT_EQ(view->GetClientHeight(), 105);
  view->SetBorderStyle(bsSingle);
  view->SetCtl3D(true);
  EXPECT_EQ(view->GetClientHeight(), 105 - 2 * gEdgeY);
  // The layout centres in the real client.
  FillPattern(*view, 11, 200, 1);
  view->Update();
  // The tall image shows the vertical bar, which narrows the client.
  EXPECT_TRUE(view->GetVScrollBarShown());
  // Both scroll globals hold the same style extent, so gHScrollHeight also serves for the vertical
  // bar's width. With an edge of 2 and an extent of 16 the client is 105 - 4 - 16 = 85, and the 11
  // pixel image starts at (85 - 11) / 2 = 37.
  EXPECT_EQ(view->GetClientWidth(), 105 - 2 * gEdgeX - gHScrollHeight);
  EXPECT_EQ(view->GetOffsetX(), (105 - 2 * gEdgeX - gHScrollHeight - 11) / 2);
  EXPECT_EQ(view->GetVisibleHeight(), 105 - 2 * gEdgeY);
}

TEST_F(WindowedView, ClearingTheParentLeavesAWindowlessView) {
  view->SetParentWindow(nullptr);
  EXPECT_FALSE(view->HasParentWindow());
  // Without a parent the size no longer comes from the outer 105 less a frame.
  EXPECT_EQ(view->GetClientWidth(), 50);
  EXPECT_EQ(view->GetClientHeight(), 50);
  EXPECT_FALSE(view->PostMessage(KVM_PROGRESS, 1, 0));
}

TEST_F(WindowedView, EnterAndLeaveRaiseTheirEvents) {
  std::vector<std::string> log;
  view->OnMouseEnter = [&](void* sender) { log.push_back(sender == view.get() ? "enter" : "?"); };
  view->OnMouseLeave = [&](void* sender) { log.push_back(sender == view.get() ? "leave" : "?"); };
  QWidget* window = view->AllocatedHandle();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), window->mapToGlobal(QPointF(5, 5)));
  // sendEvent delivers synchronously, so the log is complete without pumping the queue.
  QCoreApplication::sendEvent(window, &enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(window, &leave);
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "leave"}));
}

TEST_F(WindowedView, TheViewCursorsAreLoadedWithTheFirstWindow) {
  EXPECT_TRUE(HasScreenCursor(1785));
  EXPECT_TRUE(HasScreenCursor(1796));
  EXPECT_FALSE(HasScreenCursor(1797));  // no picture of its own
  QWidget* window = view->AllocatedHandle();
  EXPECT_EQ(window->cursor().shape(), Qt::BitmapCursor);
  view->SetCursor(1782);
  EXPECT_EQ(window->cursor().shape(), ScreenCursor(1782).shape());
  EXPECT_EQ(view->GetShownCursor(), 1782);
}

TEST_F(WindowedView, TemporaryCursorsNeedAnOwner) {
  // This view was made without an owner.
  view->SetTempCursor(1791);
  EXPECT_EQ(view->GetShownCursor(), 1785);
  // Equal cache keys mean that both cursors share the same pixmap data, which is stricter than
  // comparing shapes: the registered pictures are all bitmap cursors.
  EXPECT_EQ(view->AllocatedHandle()->cursor().pixmap().cacheKey(), ScreenCursor(1785).pixmap().cacheKey());

  // Declared before the view so that it is destroyed after it, as locals go in reverse order.
  TComponent owner;
  TKelvoraView owned(&owner);
  owned.SetParentWindow(form.get());
  owned.SetTempCursor(1791);
  EXPECT_EQ(owned.GetShownCursor(), 1791);
  // The temporary cursor changes what is shown, not the cursor property, which is what
  // RestoreCursor goes back to.
  EXPECT_EQ(owned.GetCursor(), 1785);
  EXPECT_EQ(owned.AllocatedHandle()->cursor().pixmap().cacheKey(), ScreenCursor(1791).pixmap().cacheKey());
  owned.RestoreCursor();
  EXPECT_EQ(owned.GetShownCursor(), 1785);
}

TEST_F(WindowedView, WorkerMessagesRunOnTheGuiThreadInPostingOrder) {
  std::vector<std::string> log;
  const std::thread::id gui = std::this_thread::get_id();
  view->SetOnProgress([&](void* sender, int32_t percent) {
    EXPECT_EQ(sender, view.get());
    EXPECT_EQ(std::this_thread::get_id(), gui);
    log.push_back("progress " + std::to_string(percent));
  });
  view->SetOnFinishWork([&](void* sender) {
    EXPECT_EQ(sender, view.get());
    EXPECT_EQ(std::this_thread::get_id(), gui);
    log.push_back("finish");
  });
  // Drops the updates recorded during set-up, so that the list compared below holds the posted one
  // alone.
  view->updateThreads.clear();
  std::thread worker([this] {
    EXPECT_TRUE(view->PostMessage(KVM_PROGRESS, 10, 0));
    EXPECT_TRUE(view->PostMessage(KVM_PROGRESS, 20, 0));
    EXPECT_TRUE(view->PostMessage(KVM_UPDATE, 0, 0));
    EXPECT_TRUE(view->PostMessage(KVM_FINISHWORK, 0, 0));
  });
  // Joining first makes the checks free of races and shows that posting by itself ran no handler,
  // neither on the worker nor here.
  worker.join();
  EXPECT_TRUE(log.empty());
  const int layouts = view->layouts;
  // The view writes its "update" entry into the same vector as the two handlers, which is what
  // makes the order between them comparable. The pointer is cleared after pumping because the view
  // outlives this local vector.
  view->log = &log;
  ProcessEvents();
  view->log = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"progress 10", "progress 20", "update", "finish"}));
  EXPECT_EQ(view->updateThreads, std::vector<std::thread::id>{gui});
  EXPECT_EQ(view->layouts, layouts + 1);

  log.clear();
  view->SetOnProgress(nullptr);
  // The message is still accepted with no handler set; it is dropped when it is delivered.
  EXPECT_TRUE(view->PostMessage(KVM_PROGRESS, 30, 0));
  ProcessEvents();
  EXPECT_TRUE(log.empty());
}

TEST_F(WindowedView, VideoMessagesFireOnlyForASourceWithItsGraph) {
  int frames = 0, events = 0;
  view->OnDShowNewFrame = [&](void* sender) { frames += sender == view.get(); };
  view->OnDShowEvent = [&](void* sender) { events += sender == view.get(); };
  TFakeGraph graph;
  // Messages carry the source's id, not its address, so a late message can be looked up without
  // touching a freed object.
  const intptr_t lParam = graph.GraphId();
  // Two ways to stay silent: an id of 0 names no source, and the second pair names a source whose
  // graph is not created yet.
  view->PostMessage(KVM_DSHOWNEWFRAME, 0, 0);
  view->PostMessage(KVM_DSHOWEVENT, 0, 0);
  view->PostMessage(KVM_DSHOWNEWFRAME, 0, lParam);
  view->PostMessage(KVM_DSHOWEVENT, 0, lParam);
  ProcessEvents();
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(events, 0);
  graph.created = true;
  view->PostMessage(KVM_DSHOWNEWFRAME, 0, lParam);
  view->PostMessage(KVM_DSHOWEVENT, 0, lParam);
  ProcessEvents();
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(events, 1);
  // A source freed with its messages pending: they find nothing.
  auto gone = std::make_unique<TFakeGraph>();
  // Created is set so that the missing graph cannot be the reason for the silence; only the
  // destruction is left.
  gone->created = true;
  view->PostMessage(KVM_DSHOWNEWFRAME, 0, gone->GraphId());
  view->PostMessage(KVM_DSHOWEVENT, 0, gone->GraphId());
  gone.reset();
  ProcessEvents();
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(events, 1);
}

TEST(WindowlessView, PostingRunsNothing) {
  TRecordingView view;
  int progress = 0;
  view.SetOnProgress([&](void*, int32_t) { ++progress; });
  view.updateThreads.clear();
  EXPECT_FALSE(view.PostMessage(KVM_PROGRESS, 10, 0));
  EXPECT_FALSE(view.PostMessage(KVM_UPDATE, 0, 0));
  ProcessEvents();
  EXPECT_EQ(progress, 0);
  EXPECT_TRUE(view.updateThreads.empty());
}

TEST_F(WindowedView, ABackgroundLoadRaisesOnImageChangeOnTheGuiThreadAfterItsUpdate) {
  std::vector<std::string> log;
  const std::thread::id gui = std::this_thread::get_id();
  view->OnImageChange = [&](void*) {
    log.push_back(std::this_thread::get_id() == gui ? "change on gui" : "change elsewhere");
  };
  view->log = &log;
  TKelvoraIO* io = view->GetKelvoraIO();
  io->Asynchronous = true;
  io->LoadFromFile(std::string(BRELLWICK_TEST_DATA) + "/png/g16.png");
  io->WaitThreads(false);
  // Pumps until both entries are there, for at most 100 rounds with a 2 ms sleep each. If an entry
  // never comes, the comparison below fails instead of the test hanging.
  for (int i = 0; i < 100 && log.size() < 2; ++i) {
    ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  view->log = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"update", "change on gui"}));
  EXPECT_GT(view->GetKVBitmap()->GetWidth(), 1);
}
