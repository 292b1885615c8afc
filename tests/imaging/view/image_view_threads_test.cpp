/*
 * Runs windowless views on four worker threads while a fifth thread keeps changing the resolution
 * of a view they share. Workers count failures in an atomic, and a Qt message handler collects any
 * warning raised meanwhile. A separate death test checks that the view globals can be filled first
 * on a worker.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QtGlobal>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
// Guards gQtMessages, since Qt calls the handler on whichever thread raised the message.
std::mutex gQtMessagesLock;
std::vector<std::string> gQtMessages;

void RecordQtMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard lock(gQtMessagesLock);
  gQtMessages.push_back(text.toStdString());
}

// One worker's share: windowless views made, filled, laid out, blanked, assigned and freed.
void WorkWithViews(int seed, const TKelvoraView& shared, std::atomic<int>& failures) {
  for (int i = 0; i < 100; ++i) {
    TKelvoraView source;
    // Widths run from 8 to 12, so Assign always has to resize the single pixel left by Blank.
    FillPattern(source, 8 + i % 5, 6, seed + i);
    source.SetDPI(shared.GetDPIX(), shared.GetDPIY());
    auto* view = new TKelvoraView();
    FillPattern(*view, 3, 3, seed);
    view->Update();
    view->Blank();
    view->Assign(&source);
    view->GetKelvoraIO();
    // PostMessage must report false, as there is no window to receive it, and none of the calls
    // above may have created a handle.
    if (!SamePixels(*view->GetKVBitmap(), *source.GetKVBitmap()) || view->HandleAllocated() ||
        view->GetDPIX() <= 0 || view->PostMessage(8027, 1, 0))
      ++failures;
    // Deleting right after Invalidate checks that a pending repaint does not outlive the view.
    view->Invalidate();
    delete view;
  }
}
}  // namespace

TEST(WindowlessViewThreads, ViewsLiveAndDieOnWorkerThreadsWithoutWindows) {
  const int widgetsBefore = static_cast<int>(QApplication::allWidgets().size());
  TKelvoraView shared;
  {
    std::lock_guard lock(gQtMessagesLock);
    gQtMessages.clear();
  }
  QtMessageHandler previous = qInstallMessageHandler(RecordQtMessage);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread setter([&] {
    // The values stay within 72 to 371 and 72 to 271, so a worker must never read a resolution of
    // zero or less.
    for (int i = 0; !stop.load(); ++i) {
      shared.SetDPIX(72 + i % 300);
      shared.SetDPIY(72 + i % 200);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) workers.emplace_back(WorkWithViews, t * 17, std::cref(shared), std::ref(failures));
  for (std::thread& worker : workers) worker.join();
  stop = true;
  setter.join();
  qInstallMessageHandler(previous);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(static_cast<int>(QApplication::allWidgets().size()), widgetsBefore);
  std::lock_guard lock(gQtMessagesLock);
  EXPECT_TRUE(gQtMessages.empty()) << gQtMessages.front();  // e.g. a timer on a thread without a loop
}

namespace {
// Exits with 0 when a worker's first fill of the view globals took the GUI thread's values.
void FillViewGlobalsOnAWorker() {
  const int32_t extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int32_t dpi = static_cast<int32_t>(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
  std::thread worker([] { KVInitViewGlobals(); });
  worker.join();
  std::exit(gVScrollWidth == extent && gHScrollHeight == extent && gSystemDPIX == dpi ? 0 : 1);
}
}  // namespace

TEST(ViewGlobalsThreads, AFirstFillOnAWorkerGetsTheGuiThreadsValues) {
  // This style starts the test program afresh for the child, so the globals are still unfilled
  // when the worker gets to them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FillViewGlobalsOnAWorker(), ::testing::ExitedWithCode(0), "");
}
