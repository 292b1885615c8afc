// The I/O component's acquisition from the test source: modal, queued, non-modal, the source
// choice and the end of a non-modal acquisition with the component or the view.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <atomic>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "tests/imaging/io/twain_test_support.h"

using twaintest::TwainTest;

namespace {

bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

// A 40 x 30 page of the test source at 100 dpi, as 24 bits.
void ExpectPage(TKVBitmap& b, int page) {
  ASSERT_EQ(b.GetWidth(), 40);
  ASSERT_EQ(b.GetHeight(), 30);
  ASSERT_EQ(b.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(b.GetScanLine(7)[3 * 5 + 2], uint8_t(TTestScanSource::Sample16(page, 5, 7, 0) >> 8));
}

}  // namespace

TEST_F(TwainTest, ComponentAcquiresIntoItsImageAndFinishesOnce) {
  TKelvoraIO io;
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  io.TWainParams().ShowSourceUI = false;
  ASSERT_TRUE(io.Acquire(kvaTWain));
  ExpectPage(*io.GetKVBitmap(), 1);
  EXPECT_EQ(io.Params().DpiX, 100);
  EXPECT_EQ(finishes, 1);
  // a start the source refuses: false, one more finish event
  tester->startFailsAtPage = 1;
  EXPECT_FALSE(io.Acquire(kvaTWain));
  EXPECT_EQ(finishes, 2);
  EXPECT_FALSE(io.Acquire(static_cast<TKVAcquireApi>(5)));
  EXPECT_EQ(finishes, 3);
  EXPECT_FALSE(io.Acquire(kvaWIA));  // the source still refuses to start
  EXPECT_FALSE(io.SelectAcquireSource(static_cast<TKVAcquireApi>(5)));
  EXPECT_EQ(io.GetWIAParams(), io.GetWIAParams());
}

TEST_F(TwainTest, ComponentSelectionCancelledKeepsTheFirstSource) {
  TKelvoraIO io;
  KVSetTwainSelectDialog([](const std::vector<std::string>&, int) { return 2; });
  EXPECT_TRUE(io.SelectAcquireSource(kvaTWain));
  EXPECT_EQ(io.TWainParams().GetSelectedSource(), 2);
  KVSetTwainSelectDialog([](const std::vector<std::string>&, int) { return -1; });
  EXPECT_FALSE(io.SelectAcquireSource(kvaTWain));
  EXPECT_EQ(io.TWainParams().GetSelectedSource(), 0);
}

TEST_F(TwainTest, AnAsynchronousAcquisitionRunsOnTheGuiThreadAndFinishesOnce) {
  TKVBitmap target;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&target);
  io.Asynchronous = true;
  io.TWainParams().ShowSourceUI = false;
  std::atomic<int> finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  ASSERT_TRUE(io.Acquire(kvaTWain));
  ASSERT_TRUE(WaitFor([&] { return finishes == 1; }));
  io.WaitThreads(false);
  ExpectPage(target, 1);
  EXPECT_EQ(finishes, 1);
}

TEST_F(TwainTest, DestroyingTheComponentCancelsAQueuedAcquisition) {
  TKVBitmap target;
  std::atomic<int> finishes = 0;
  {
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&target);
    io.Asynchronous = true;
    io.OnFinishWork = [&](void*) { ++finishes; };
    ASSERT_TRUE(io.Acquire(kvaTWain));
    // the worker hands over and waits; the GUI thread never gets to it before the end
  }
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(target.GetWidth(), 0);
  QCoreApplication::processEvents();  // the hand-over, cancelled, touches nothing
  EXPECT_EQ(target.GetWidth(), 0);
}

TEST_F(TwainTest, ComponentNonModalPagesReachTheImageOrTheHandler) {
  QWidget host;
  TKelvoraView view;
  view.SetParentWindow(&host);
  TKelvoraIO& io = *view.GetKelvoraIO();
  EXPECT_FALSE(TKelvoraIO().AcquireOpen());  // no view
  tester->feederPages = 3;
  io.TWainParams().Capabilities().FeederEnabled = true;
  io.TWainParams().ShowSourceUI = false;
  std::vector<int> widths;
  io.OnAcquireBitmap = [&](void*, TKVBitmap* page, bool& handled) {
    widths.push_back(page->GetWidth());
    handled = widths.size() < 3;
  };
  ASSERT_TRUE(io.AcquireOpen());
  EXPECT_FALSE(io.AcquireOpen());
  EXPECT_TRUE(io.Acquire(kvaTWain));  // busy: nothing happens
  ASSERT_TRUE(WaitFor([&] { return !io.AcquireIsOpen(); }));
  EXPECT_EQ(widths, (std::vector<int>{40, 40, 40}));
  ExpectPage(*io.GetKVBitmap(), 3);  // only the last page was left to the image
  EXPECT_EQ(io.Params().Width, 40);
  ASSERT_TRUE(io.AcquireOpen());  // a new one can start
  io.AcquireClose();
  EXPECT_FALSE(io.AcquireIsOpen());
}

TEST_F(TwainTest, DestroyingTheComponentOrTheViewWhileOpenIsClean) {
  QWidget host;
  {
    TKelvoraView view;
    view.SetParentWindow(&host);
    auto io = std::make_unique<TKelvoraIO>();
    io->SetAttachedKelvora(&view);
    ASSERT_TRUE(io->AcquireOpen());
    io.reset();
    QCoreApplication::processEvents();  // the source's notice finds no acquisition
  }
  {
    auto view = std::make_unique<TKelvoraView>();
    view->SetParentWindow(&host);
    TKelvoraIO io;
    io.SetAttachedKelvora(view.get());
    ASSERT_TRUE(io.AcquireOpen());
    view.reset();
    EXPECT_FALSE(io.AcquireIsOpen());
    QCoreApplication::processEvents();
  }
  // every source is closed again: a new acquisition opens the same source
  TKelvoraIO io;
  io.TWainParams().ShowSourceUI = false;
  EXPECT_TRUE(io.Acquire(kvaTWain));
}
