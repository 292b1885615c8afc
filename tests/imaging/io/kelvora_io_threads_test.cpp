/*
 * Exercises loads and inserts that run on worker threads: their order, where their events arrive,
 * and how they end when a handler throws, the view goes away or a thread cannot start. With
 * Asynchronous set and an image or view attached, the call returns while a worker reads the
 * stream, so the stream and target must outlive that worker. Gated streams hold a worker back
 * while the test looks at the thread count; WaitThreads or the component's destructor then waits
 * for it, and after that the results are read. A windowed view gets posted messages, which need
 * the Qt event loop to be pumped, whereas a plain bitmap has the handlers called directly.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "imaging/io/io_thread.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/view_base.h"
#include "imaging/view/view_messages.h"
#include "io_test_support.h"
#include "platform/image.h"

namespace {

using namespace std::chrono_literals;

// Delivers a view's posts on the GUI thread and records them there.
class TPostedMessage : public QEvent {
public:
  // All posts share the type QEvent::User, by which the receiver recognises them; the view's own
  // message number travels in msg.
  explicit TPostedMessage(uint32_t message) : QEvent(QEvent::User), msg(message) {}
  uint32_t msg;
};

// A view without alpha channel whose paint calls do nothing.
class TQuietView : public TKVView {
public:
  TKVBitmap* GetAlphaChannel() override { return nullptr; }
  bool GetHasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}
  void LockPaint() override {}
  void UnLockPaint() override {}
  void NPUnLockPaint() override {}
};

// Claims a parent window, so the component posts its events here instead of calling the handlers.
// A worker may call PostMessage, since it merely queues an event; the list of handled messages is
// filled later, when the receiver gets that event on the GUI thread.
class TRecordingView : public TQuietView {
public:
  TRecordingView() {
    receiver_ = std::make_unique<TReceiver>(*this);
    // Qt delivers posted events on the thread an object belongs to, whichever thread posted them.
    receiver_->moveToThread(QCoreApplication::instance()->thread());
  }
  // Some tests never pump all their posts. The receiver refers back to this view, so what is still
  // queued must go before the members do.
  ~TRecordingView() override { QCoreApplication::removePostedEvents(receiver_.get()); }

  TKVBitmap* GetKVBitmap() override { return &image; }
  bool HasParentWindow() const override { return true; }
  bool PostMessage(uint32_t msg, uintptr_t, intptr_t) override {
    // The event queue takes ownership of the event, hence the plain new without a delete.
    QCoreApplication::postEvent(receiver_.get(), new TPostedMessage(msg));
    return true;
  }
  int Count(uint32_t msg) const { return static_cast<int>(std::count(handled.begin(), handled.end(), msg)); }

  TKVBitmap image;
  std::vector<uint32_t> handled;  // GUI thread only
  bool allOnGuiThread = true;

private:
  class TReceiver : public QObject {
  public:
    explicit TReceiver(TRecordingView& view) : view_(view) {}
    bool event(QEvent* e) override {
      if (e->type() != QEvent::User) return QObject::event(e);
      // Accumulates with &=, so one delivery on a wrong thread keeps the flag false for good.
      view_.allOnGuiThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
      view_.handled.push_back(static_cast<TPostedMessage*>(e)->msg);
      return true;
    }

  private:
    TRecordingView& view_;
  };
  std::unique_ptr<TReceiver> receiver_;
};

// Reads block until the test opens the gate.
class TGateStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
  // The wait gives up the mutex, which lets Open take it. The gate does not close again, so after
  // Open all further reads pass straight through.
  int64_t Read(void* buffer, int64_t count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
    return TBytesStream::Read(buffer, count);
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Opens the gate after a while, from another thread. Not a wait for an event: the gate most
  // likely opens while the caller waits for the load; opened sooner, the test passes all the same.
  std::thread OpenLater() {
    // The thread uses this stream, so the caller has to join it before the stream is destroyed; a
    // std::thread destroyed while joinable would also end the program.
    return std::thread([this] {
      std::this_thread::sleep_for(50ms);
      Open();
    });
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Runs the event loop until done holds or 5 seconds have passed. A timeout is not reported here;
// it shows in the expectations that follow the call.
void PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
  // One more round after the condition holds, so that a surplus message still queued is delivered
  // and spoils the exact counts of the callers.
  QCoreApplication::processEvents();
}

const std::vector<uint8_t> kImage = TestImageBytes("KVT1", 2, 1, 5, 0, {1, 2, 3, 4, 5, 6});

TEST(KelvoraIOThreads, AnAsynchronousLoadPostsItsEventsToTheView) {
  LoadTestPlugins();
  // The number is a bit mask: 1 sets the progress handler, 2 the finish handler, 3 both. A handler
  // decides whether its message is posted but is not called itself, so with 2 the view gets one
  // KVM_FINISHWORK, no KVM_PROGRESS, and direct stays 0.
  for (int handlers = 0; handlers < 4; ++handlers) {
    SCOPED_TRACE(handlers);
    TRecordingView view;
    TKelvoraIO io;
    io.SetAttachedKelvora(&view);
    io.Asynchronous = true;
    int direct = 0;
    if (handlers & 1) io.OnProgress = [&](void*, int32_t) { ++direct; };
    if (handlers & 2) io.OnFinishWork = [&](void*) { ++direct; };
    TGateStream stream(kImage);
    io.LoadFromStreamFormat(stream, 4096);
    EXPECT_EQ(io.GetThreadsCount(), 1);
    std::this_thread::sleep_for(10ms);  // not a wait for an event: the gated load must not end meanwhile
    EXPECT_EQ(io.GetThreadsCount(), 1);
    stream.Open();
    io.WaitThreads(false);
    EXPECT_EQ(io.GetThreadsCount(), 0);
    // KVM_UPDATE is expected with or without handlers, so each round can wait for it.
    PumpUntil([&] { return view.Count(KVM_UPDATE) == 1; });
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(view.image.GetWidth(), 2);
    EXPECT_EQ(direct, 0);
    EXPECT_EQ(view.Count(KVM_PROGRESS) > 0, (handlers & 1) != 0);
    EXPECT_EQ(view.Count(KVM_FINISHWORK), (handlers & 2) ? 1 : 0);
    EXPECT_EQ(view.Count(KVM_UPDATE), 1);
    EXPECT_TRUE(view.allOnGuiThread);
  }
}

TEST(KelvoraIOThreads, NumberedLoadersReturnMinusOneWhenQueued) {
  TRecordingView view;
  TKelvoraIO io;
  io.SetAttachedKelvora(&view);
  io.Asynchronous = true;
  TGateStream stream(kImage);
  // A queued call returns before its result exists, hence -1. The streams do not hold GIF or TIFF
  // data and the file is missing; what counts is the return value and that all three workers end.
  EXPECT_EQ(io.LoadFromStreamGIF(stream), -1);
  EXPECT_EQ(io.LoadFromStreamTIFF(stream), -1);
  EXPECT_EQ(io.LoadFromFileGIF(TempFile("missing.gif")), -1);
  stream.Open();
  io.WaitThreads(false);
  EXPECT_EQ(io.GetThreadsCount(), 0);
}

TEST(KelvoraIOThreads, SynchronousCasesCallTheHandlersDirectly) {
  LoadTestPlugins();
  // Two ways to a synchronous load: an own image with Asynchronous set, and an attached view with
  // it off. The second view could take posts, yet the handlers must be called on the loading
  // thread and nothing may be posted.
  for (bool ownImage : {true, false}) {
    TRecordingView view;
    TKelvoraIO io;
    if (!ownImage) io.SetAttachedKelvora(&view);
    io.Asynchronous = ownImage;  // own image: asynchronous is ignored
    std::vector<std::thread::id> calls;
    io.OnProgress = [&](void*, int32_t) { calls.push_back(std::this_thread::get_id()); };
    io.OnFinishWork = [&](void*) { calls.push_back(std::this_thread::get_id()); };
    TBytesStream stream(kImage);
    io.LoadFromStreamFormat(stream, 4096);
    EXPECT_EQ(io.GetThreadsCount(), 0);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_GE(calls.size(), 2u);
    for (auto id : calls) EXPECT_EQ(id, std::this_thread::get_id());
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.handled.empty());
  }
}

TEST(KelvoraIOThreads, QueuedLoadsRunOneAtATimeInOrder) {
  LoadTestPlugins();
  TKVBitmap target;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&target);
  io.Asynchronous = true;
  std::mutex logLock;
  std::vector<int32_t> widths;
  // Runs on the workers, as a plain bitmap has no window to post to. It reads the width from the
  // shared target: if the next load began before this handler returned, a width could be missing
  // or appear twice instead of 1, 2, 3, 4.
  io.OnFinishWork = [&](void*) {
    std::lock_guard<std::mutex> lock(logLock);
    widths.push_back(target.GetWidth());
  };
  ResetTestPluginMaxInside("kvt_three");
  // Workers already read the earlier streams while the vector grows; the pointers keep each stream
  // at its address when the elements move.
  std::vector<std::unique_ptr<TBytesStream>> streams;
  for (int32_t width = 1; width <= 4; ++width) {
    streams.push_back(std::make_unique<TBytesStream>(
        TestImageBytes("KVS1", width, 1, 3, 2, std::vector<uint8_t>(static_cast<size_t>(width), 7))));
    io.LoadFromStreamFormat(*streams.back(), 4097);
  }
  EXPECT_GE(io.GetThreadsCount(), 1);
  io.WaitThreads(false);
  EXPECT_EQ(widths, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(TestPluginMaxInside("kvt_three"), 1);
}

TEST(KelvoraIOThreads, AnExceptionOnAWorkerBecomesAborting) {
  LoadTestPlugins();
  std::vector<std::string> sink;
  auto saved = gKVDebugOutput;
  // Captures a local, so the saved function must be back in place before the test returns. The
  // worker writes to sink, and it is read after WaitThreads has ended that worker.
  gKVDebugOutput = [&](const std::string& line) { sink.push_back(line); };
  TKVBitmap target;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&target);
  io.Asynchronous = true;
  io.OnProgress = [](void*, int32_t percent) {
    if (percent == 50) throw std::runtime_error("handler failed");
  };
  TBytesStream stream(kImage);
  io.LoadFromStreamFormat(stream, 4096);
  io.WaitThreads(false);
  gKVDebugOutput = saved;
  EXPECT_TRUE(io.Aborting);
  // Exactly one line: the exception stops at the thread's Execute, and WaitThreads above returns
  // normally instead of passing it on.
  EXPECT_EQ(sink, std::vector<std::string>{"Exception in TKVIOThread.Execute"});
}

TEST(KelvoraIOThreads, WaitThreadsWithAbortWaitsForEveryWorker) {
  LoadTestPlugins();
  TKVBitmap target;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&target);
  io.Asynchronous = true;
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  TGateStream first(kImage), second(kImage);
  io.LoadFromStreamFormat(first, 4096);
  io.LoadFromStreamFormat(second, 4096);
  // Neither load can end while its gate is shut, so the count is exact, and a load that waits for
  // its turn counts as well.
  EXPECT_EQ(io.GetThreadsCount(), 2);
  std::thread a = first.OpenLater(), b = second.OpenLater();
  // Aborting does not free a worker blocked in a read, so the call has to last until both gates
  // open. Aborted loads still report their end, which gives two finishes.
  io.WaitThreads(true);
  EXPECT_EQ(finishes, 2);
  EXPECT_EQ(io.GetThreadsCount(), 0);
  EXPECT_TRUE(io.Aborting);
  a.join();
  b.join();
}

TEST(KelvoraIOThreads, TheDestructorWaitsForABlockedWorker) {
  LoadTestPlugins();
  TKVBitmap target;
  TGateStream stream(kImage);
  bool finished = false;
  // The opener, the stream, the target and the flag live outside the block, because the worker may
  // use them until the component's destructor returns at its end. There is no WaitThreads here:
  // finished can be true below because the destructor waited.
  std::thread opener;
  {
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&target);
    io.Asynchronous = true;
    io.OnFinishWork = [&](void*) { finished = true; };
    io.LoadFromStreamFormat(stream, 4096);
    opener = stream.OpenLater();
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(target.GetWidth(), 2);
  opener.join();
}

TEST(KelvoraIOAttachment, ALoadAfterTheViewWentFillsAnOwnImage) {
  LoadTestPlugins();
  TKelvoraIO io;
  {
    // The view goes first, with the component still attached to it. The component must drop its
    // pointer and take an image of its own, which the load then fills.
    TRecordingView view;
    io.SetAttachedKelvora(&view);
    EXPECT_EQ(io.GetKVBitmap(), &view.image);
    EXPECT_FALSE(io.OwnsImage());
  }
  EXPECT_EQ(io.GetAttachedKelvora(), nullptr);
  EXPECT_TRUE(io.OwnsImage());
  TBytesStream stream(kImage);
  io.LoadFromStreamFormat(stream, 4096);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 2);
}

TEST(KelvoraIOAttachment, EdgeCases) {
  TRecordingView view;
  view.SetBackGround(0x123456);
  view.image.Allocate(3, 3, kv24RGB);
  TKelvoraIO io;
  io.SetAttachedKelvora(&view);
  io.SetReBackground(0x654321);
  // While a view is attached its background wins over the value just set; after detaching, at the
  // end of the test, the component's own value counts.
  EXPECT_EQ(io.GetReBackground(), 0x123456);
  // Only the change listener goes: a change of the view no longer reaches the component.
  io.SetAttachedKVBitmap(nullptr);
  EXPECT_EQ(io.GetAttachedKelvora(), &view);
  EXPECT_EQ(io.GetKVBitmap(), &view.image);
  view.SetDPIX(123);
  view.CallBitmapChangeEvents();
  EXPECT_NE(io.Params().DpiX, 123);
  // Attaching the view it already holds must register the listener again; only then does the DPI
  // value reach Params.
  io.SetAttachedKelvora(&view);
  view.CallBitmapChangeEvents();
  EXPECT_EQ(io.Params().DpiX, 123);
  io.SetAttachedKelvora(nullptr);
  EXPECT_TRUE(io.OwnsImage());
  // The new own image starts empty and does not take over the 3 by 3 image of the view.
  EXPECT_TRUE(io.GetKVBitmap()->IsEmpty());
  io.SetReBackground(0x654321);
  EXPECT_EQ(io.GetReBackground(), 0x654321);
}

}  // namespace

namespace {

TEST(KelvoraIOAttachment, ALoadIntoAnAttachedTImageFillsItsPicture) {
  LoadTestPlugins();
  TImage image;
  TKelvoraIO io;
  io.SetTImage(&image);
  EXPECT_EQ(io.GetAttachedTImage(), &image);
  TBytesStream stream(kImage);
  io.LoadFromStreamFormat(stream, 4096);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(image.GetPictureBitmap()->GetWidth(), 2);
  // The same pointer, so the component works on the picture's bitmap and not on a copy.
  EXPECT_EQ(io.GetBitmap(), image.GetPictureBitmap());
  io.SetTImage(nullptr);
  EXPECT_EQ(io.GetAttachedTImage(), nullptr);
}

}  // namespace

namespace {

// Makes its input with the component's own BMP writer. Each row is filled with its index, and
// width * 3 covers the three bytes per pixel of a 24-bit row.
std::vector<uint8_t> BmpBytes(int32_t width, int32_t height) {
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y) std::memset(io.GetKVBitmap()->GetScanLine(y), y, size_t(width) * 3);
  TBytesStream stream;
  io.SaveToStreamBMP(stream);
  return stream.Bytes();
}

TEST(KelvoraIOThreads, LoadFromBufferWaitsForAQueuedLoad) {
  TKVBitmap target;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&target);
  io.Asynchronous = true;
  TGateStream big(BmpBytes(64, 64));
  io.LoadFromStreamBMP(big);
  EXPECT_EQ(io.GetThreadsCount(), 1);
  std::thread opener = big.OpenLater();
  const std::vector<uint8_t> small = BmpBytes(4, 4);
  // Loads on the calling thread although Asynchronous is set, but after the queued load. If it
  // went ahead, the 64 by 64 image would arrive last and the width would be 64 instead of 4. The
  // flag must still be set afterwards.
  io.LoadFromBuffer(small.data(), int64_t(small.size()), 5);
  EXPECT_EQ(io.GetThreadsCount(), 0);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(target.GetWidth(), 4);
  EXPECT_EQ(target.GetHeight(), 4);
  EXPECT_TRUE(io.Asynchronous);
  opener.join();
}

TEST(KelvoraIOThreads, ASyncLoadWaitsForAQueuedLoad) {
  TKVBitmap target;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&target);
  io.Asynchronous = true;
  TGateStream big(BmpBytes(64, 64));
  io.LoadFromStreamBMP(big);
  std::thread opener = big.OpenLater();
  TBytesStream small(BmpBytes(4, 3));
  // The same order for the Sync variant: 4 by 3 must replace the 64 by 64 image, not the other way
  // round.
  io.SyncLoadFromStreamBMP(small);
  EXPECT_EQ(io.GetThreadsCount(), 0);
  EXPECT_EQ(target.GetWidth(), 4);
  EXPECT_EQ(target.GetHeight(), 3);
  opener.join();
}

// Tells its listener that it goes before it takes itself apart, as a view must.
class TAnnouncingView : public TQuietView {
public:
  ~TAnnouncingView() override {
    // Called in this destructor because image still exists here. The listener has to wait for its
    // worker before it returns, or the worker would go on writing into a destroyed bitmap.
    if (listener) listener->OnBitmapChange(this, true);
  }
  TKVBitmap* GetKVBitmap() override { return &image; }
  TKVBitmap image;
  TKelvoraIO* listener = nullptr;
};

TEST(KelvoraIOThreads, AViewDestroyedWhileAWorkerLoadsIntoItsImage) {
  TKelvoraIO io;
  TGateStream stream(BmpBytes(64, 64));
  std::thread opener;
  {
    TAnnouncingView view;
    view.listener = &io;
    io.SetAttachedKelvora(&view);
    io.Asynchronous = true;
    io.LoadFromStreamBMP(stream);
    opener = stream.OpenLater();
  }
  // Nothing here waits explicitly: the view's notice alone ended the worker. The component is left
  // with an empty image of its own, as the load was aimed at the view's.
  EXPECT_EQ(io.GetThreadsCount(), 0);
  EXPECT_TRUE(io.Aborting);
  EXPECT_TRUE(io.OwnsImage());
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 0);
  opener.join();
}

TEST(KelvoraIOThreads, AFailedThreadStartLeavesNoStuckTurn) {
  TKVBitmap target;
  std::thread opener;
  TGateStream third(BmpBytes(2, 2));
  {
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&target);
    io.Asynchronous = true;
    // Clears itself before it throws, so the first start fails and the later ones run normally.
    gKVIOThreadBeforeStart = [] {
      gKVIOThreadBeforeStart = nullptr;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    TBytesStream first(BmpBytes(8, 8));
    EXPECT_THROW(io.LoadFromStreamBMP(first), std::system_error);
    TBytesStream second(BmpBytes(3, 5));
    // Loads take turns, so if the failed one had kept its place, this one would wait for it
    // without end.
    io.LoadFromStreamBMP(second);
    io.WaitThreads(false);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(target.GetWidth(), 3);
    // Left to the destructor at the end of the block, which must not hang on the failed start
    // either; the stream is declared outside so that it outlives the worker.
    io.LoadFromStreamBMP(third);
    opener = third.OpenLater();
  }
  EXPECT_EQ(target.GetWidth(), 2);
  opener.join();
}

}  // namespace

namespace {

TEST(KelvoraIOThreads, AnAsynchronousInsertIntoAWindowedViewPostsOneFinish) {
  const std::string path = TempFile("posted_insert.gif");
  // The insert changes the file, so it works on a copy and the test data stays as it is.
  WriteFile(path, ReadFile(std::string(BRELLWICK_TEST_DATA) + "/multi/five.gif"));
  TRecordingView view;
  view.image.Allocate(8, 6, kv24RGB);
  TKelvoraIO io;
  io.SetAttachedKelvora(&view);
  io.Asynchronous = true;
  int direct = 0;
  io.OnFinishWork = [&](void*) { ++direct; };
  EXPECT_EQ(io.InsertToFileGIF(path), -1);
  io.WaitThreads(false);
  // The extra round at the end of PumpUntil gives a second finish message the chance to arrive, so
  // the count of 1 below also rules out duplicates.
  PumpUntil([&] { return view.Count(KVM_FINISHWORK) == 1; });
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(direct, 0);
  EXPECT_EQ(view.Count(KVM_FINISHWORK), 1);
  // The copied file's five images plus the inserted one.
  EXPECT_EQ(EnumGIFIm(path), 6);
}

}  // namespace

// The grid frees a loader slot on the finish event: a queued load of a file that cannot be opened
// must report its end, whether its reader opens the file first or inside the sequence.
TEST(KelvoraIOThreads, AQueuedLoadOfAMissingFileEndsWithOneFinishEvent) {
  std::vector<std::string> sink;
  auto saved = gKVDebugOutput;
  // Collects the debug lines of the failing loads; their text is not checked.
  gKVDebugOutput = [&](const std::string& line) { sink.push_back(line); };
  // The extension picks the reader. Each round has a new component and counter, so one finish
  // means exactly one for that format, neither none nor one from each stage that fails.
  for (const char* ext : {".tif", ".gif", ".bmp", ".jpg", ".png"}) {
    TKVBitmap target;
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&target);
    io.Asynchronous = true;
    int finishes = 0;
    io.OnFinishWork = [&](void*) { ++finishes; };
    io.LoadFromFile(TempFile(std::string("gone") + ext));
    io.WaitThreads(false);
    EXPECT_EQ(finishes, 1) << ext;
    EXPECT_TRUE(io.Aborting) << ext;
  }
  gKVDebugOutput = saved;
}
