// Loading images from http:// addresses, against the local test server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "../../support/file_text.h"
#include "../../support/http_test_server.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/kelvora_io_url.h"
#include "imaging/view/view_base.h"
#include "imaging/view/view_messages.h"
#include "io_test_support.h"

namespace {

using namespace std::chrono_literals;
using TFraming = THttpTestReply::TFraming;

// Exercises http loading through TKelvoraIO by scripting what a local server answers, starting a
// load and then checking the image, the finish count, the Aborting flag and the requests received.
// TUrlLoad serves the synchronous loads: its image starts with known bytes, so a failed load can
// be shown to have left them alone. TPostedView serves the asynchronous ones, where messages are
// posted to an object on the GUI thread and counted only once that thread processes events.
// Replies are set before the load begins, and view and server are declared before the component
// that uses them.
const std::string kPngPath = std::string(BRELLWICK_TEST_DATA) + "/png/rgb8.png";

// The rows of an image as bytes.
std::string Pixels(TKVBitmap& image) {
  // Width and height are not part of the result, so callers compare them separately where the
  // shape matters.
  std::string rows;
  for (int32_t y = 0; y < image.GetHeight(); ++y)
    rows.append(reinterpret_cast<const char*>(image.GetScanLine(y)), size_t(image.GetRowLen()));
  return rows;
}

// A component over its own marked 3 x 2 image, counting its events.
struct TUrlLoad {
  TKVBitmap image;
  TKelvoraIO io;
  int finishes = 0;
  std::vector<int32_t> progress;
  std::vector<int32_t> transferProgress;  // reported before the finish event
  std::string before;
  TUrlLoad() {
    image.Allocate(3, 2, kv24RGB);
    // Three 24-bit pixels take 9 bytes; row 0 is filled with 0x5a and row 1 with 0x5b, so swapped
    // rows would also show.
    for (int32_t y = 0; y < 2; ++y) std::memset(image.GetScanLine(y), 0x5a + y, 9);
    before = Pixels(image);
    io.SetAttachedKVBitmap(&image);
    // Both handlers capture this, so the struct must stay where it was constructed. Only the first
    // finish takes the copy: progress {100, 100} gives transferProgress {100}, and {100} alone
    // gives an empty list.
    io.OnFinishWork = [this](void*) {
      // The finish event itself reports 100 first.
      if (!finishes++ && !progress.empty()) transferProgress.assign(progress.begin(), progress.end() - 1);
    };
    io.OnProgress = [this](void*, int32_t percent) { progress.push_back(percent); };
  }
  // The size is tested first, so the bytes are compared only for an image of the original shape.
  bool Unchanged() { return image.GetWidth() == 3 && image.GetHeight() == 2 && Pixels(image) == before; }
};

TEST(KelvoraIOUrl, SplitsTheAddress) {
  // An empty or non-numeric port falls back to 80, while 70000 is passed on, since the splitter
  // does not check the range. The scheme matches in any case, the host keeps its case, and the
  // path keeps its query, spaces and escapes as written.
  struct TCase {
    const char* url;
    const char* host;
    int32_t port;
    const char* path;
  } cases[] = {
      {"HTTP://LocalHost:8080/Img/A.png?x=1", "LocalHost", 8080, "/Img/A.png?x=1"},
      {"http://h:/x", "h", 80, "/x"},
      {"http://h:ab/x", "h", 80, "/x"},
      {"http://h/", "h", 80, "/"},
      {"http://h:70000/x", "h", 70000, "/x"},
      {"http://h:+81/a b%20c", "h", 81, "/a b%20c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    THttpAddress a;
    ASSERT_TRUE(KVSplitHttpAddress(c.url, a));
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.path, c.path);
  }
  THttpAddress a;
  for (const char* bad : {"http://h", "https://h/x", "ftp://h/x", "", "http:/"}) EXPECT_FALSE(KVSplitHttpAddress(bad, a)) << bad;
}

TEST(KelvoraIOUrl, BadAddressesFailWithOneFinishAndNoConnection) {
  THttpTestServer server;
  const std::string at = "127.0.0.1:" + std::to_string(server.Port());
  // Covers a missing path, other schemes, an empty string, ports outside 1 to 65535 and an empty
  // host. Those that carry the server's own port would reach it if they were wrongly accepted.
  for (const std::string& url : std::vector<std::string>{"http://" + at, "https://" + at + "/a.png", "ftp://" + at + "/a.png", std::string(),
                          "http://127.0.0.1:0/a.png", "http://127.0.0.1:99999/a.png", "http://:" + std::to_string(server.Port()) + "/a.png"}) {
    SCOPED_TRACE(url);
    TUrlLoad load;
    load.io.LoadFromURL(url);
    EXPECT_TRUE(load.io.Aborting);
    EXPECT_EQ(load.finishes, 1);
    EXPECT_TRUE(load.Unchanged());
  }
  // One server outlives all the cases, so zero here covers every address in the list.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(KelvoraIOUrl, AServedPngEqualsTheFileAndTheRequestIsPlain) {
  THttpTestServer server;
  THttpTestReply reply;
  reply.body = ReadFileText(kPngPath);
  server.SetReply(reply);
  // The same picture decoded from disk is the reference, so the comparison does not depend on
  // known pixel values.
  TKelvoraIO fromFile;
  fromFile.LoadFromFile(kPngPath);
  ASSERT_FALSE(fromFile.Aborting);

  // A proxy named by the environment is never used.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  TUrlLoad load;
  load.io.LoadFromURL(server.Url("/Img/A.png"));
  // Removed before the first check that can leave the test, so a failure does not pass the
  // variable on to later tests.
  unsetenv("http_proxy");
  EXPECT_FALSE(load.io.Aborting);
  EXPECT_EQ(load.finishes, 1);
  EXPECT_EQ(load.image.GetWidth(), fromFile.GetKVBitmap()->GetWidth());
  EXPECT_EQ(Pixels(load.image), Pixels(*fromFile.GetKVBitmap()));

  // Has to be an ASSERT, because the next line indexes the first request.
  ASSERT_EQ(server.RequestCount(), 1u);
  const std::string request = server.Requests()[0];
  EXPECT_EQ(THttpTestServer::RequestLine(request), "GET /Img/A.png HTTP/1.1");
  EXPECT_EQ(THttpTestServer::Header(request, "User-Agent"), "Mozilla/4.*");
  EXPECT_EQ(THttpTestServer::Header(request, "Cache-Control"), "no-cache");
  EXPECT_EQ(THttpTestServer::Header(request, "Pragma"), "no-cache");
  EXPECT_EQ(THttpTestServer::Header(request, "Authorization"), "");
}

TEST(KelvoraIOUrl, ProgressOnlyForAnAnnouncedLength) {
  // Not an image, so only the transfer reports progress.
  const std::string text(1000, 'x');
  for (TFraming framing : {TFraming::contentLength, TFraming::closeDelimited, TFraming::chunked}) {
    SCOPED_TRACE(int(framing));
    THttpTestServer server;
    THttpTestReply reply;
    reply.body = text;
    reply.framing = framing;
    server.SetReply(reply);
    TUrlLoad load;
    load.io.LoadFromURL(server.Url("/a"));
    // A percentage needs a total, which only the content-length framing gives. There progress is
    // {100, 100}, one from the transfer and one from the finish, and dropping the last leaves
    // {100}.
    EXPECT_EQ(load.transferProgress, framing == TFraming::contentLength ? std::vector<int32_t>{100} : std::vector<int32_t>{});
  }
}

TEST(KelvoraIOUrl, BodiesWithoutALengthStillDecode) {
  for (TFraming framing : {TFraming::closeDelimited, TFraming::chunked}) {
    SCOPED_TRACE(int(framing));
    THttpTestServer server;
    THttpTestReply reply;
    reply.body = ReadFileText(kPngPath);
    reply.framing = framing;
    server.SetReply(reply);
    TUrlLoad load;
    // Goes in through LoadFromFile to show that it accepts an http address as well.
    load.io.LoadFromFile(server.Url("/a.png"));
    EXPECT_FALSE(load.io.Aborting);
    EXPECT_EQ(load.finishes, 1);
    EXPECT_FALSE(load.Unchanged());
  }
}

TEST(KelvoraIOUrl, ProxyCredentialsGoToTheProxyOnly) {
  THttpTestServer proxy;
  THttpTestReply reply;
  reply.body = ReadFileText(kPngPath);
  proxy.SetReply(reply);
  TUrlLoad load;
  load.io.ProxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  load.io.ProxyUser = "ann";
  load.io.ProxyPassword = "secret";
  // Names under .invalid never resolve, so the load can succeed only if the proxy is the one
  // contacted.
  load.io.LoadFromURL("HTTP://images.invalid:8080/Img/A.png?x=1");
  EXPECT_FALSE(load.io.Aborting);
  ASSERT_EQ(proxy.RequestCount(), 1u);
  const std::string request = proxy.Requests()[0];
  // A proxy is sent the whole address instead of the path alone; the scheme comes out in lower
  // case.
  EXPECT_EQ(THttpTestServer::RequestLine(request), "GET http://images.invalid:8080/Img/A.png?x=1 HTTP/1.1");
  EXPECT_EQ(THttpTestServer::Header(request, "Proxy-Authorization"), "Basic YW5uOnNlY3JldA==");  // ann:secret
  EXPECT_EQ(THttpTestServer::Header(request, "Authorization"), "");
}

TEST(KelvoraIOUrl, FailuresLeaveTheImageWithOneFinish) {
  THttpShortLimits limits;
  const std::string png = ReadFileText(kPngPath);
  struct TCase {
    const char* name;
    THttpTestReply reply;
    bool abortInProgress;
  };
  THttpTestReply big;
  // The picture is complete before the 4 MiB of zeros, so the abort must win over data that could
  // be decoded.
  big.body = png + std::string(4 << 20, '\0');
  big.hold = true;
  THttpTestReply notFound;
  notFound.status = 404;
  // The body is a valid image, which leaves the status as the only reason to fail.
  notFound.body = png;
  THttpTestReply html;
  html.body = "<!DOCTYPE html><html><body>moved</body></html>";
  THttpTestReply cut;
  cut.body = png;
  cut.sendOnly = png.size() / 2;
  THttpTestReply stall = cut;
  stall.hold = true;
  THttpTestReply overLimit;
  overLimit.body = png;
  // This is 1,073,741,825, one byte over 1 GiB, announced for a small and complete PNG, so only
  // the length is at fault.
  overLimit.announcedLength = (1LL << 30) + 1;
  overLimit.hold = true;
  const TCase cases[] = {{"abort in progress", big, true}, {"404 with an image", notFound, false},
                         {"200 with html", html, false},   {"cut short", cut, false},
                         {"stall", stall, false},          {"over the limit", overLimit, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THttpTestServer server;
    server.SetReply(c.reply);
    TUrlLoad load;
    // Replaces the recording handler, so progress stays empty in this case.
    if (c.abortInProgress) load.io.OnProgress = [&](void*, int32_t) { load.io.Aborting = true; };
    load.io.LoadFromURL(server.Url("/a.png"));
    EXPECT_TRUE(load.io.Aborting);
    EXPECT_EQ(load.finishes, 1);
    EXPECT_TRUE(load.Unchanged());
  }
}

// A view that records the messages posted to it, on the GUI thread.
class TPostedView : public TKVView {
public:
  // Posted events are delivered in the receiver's thread, so it is moved to the application's
  // thread wherever the view is built.
  TPostedView() { receiver_.moveToThread(QCoreApplication::instance()->thread()); }
  // Drops messages still queued when a test ends before they are processed.
  ~TPostedView() override { QCoreApplication::removePostedEvents(&receiver_); }
  TKVBitmap* GetKVBitmap() override { return &image; }
  TKVBitmap* GetAlphaChannel() override { return nullptr; }
  bool GetHasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}
  void LockPaint() override {}
  void UnLockPaint() override {}
  void NPUnLockPaint() override {}
  bool HasParentWindow() const override { return true; }
  bool PostMessage(uint32_t msg, uintptr_t, intptr_t) override {
    // postEvent may be called from a worker thread and takes ownership of the event. The message
    // number travels as an offset from QEvent::User, and event() subtracts it again.
    QCoreApplication::postEvent(&receiver_, new QEvent(QEvent::Type(QEvent::User + int(msg))));
    return true;
  }
  // Reads the list without a lock, so it belongs on the GUI thread, where event() fills it.
  int Count(uint32_t msg) const { return int(std::count(receiver_.got.begin(), receiver_.got.end(), msg)); }
  TKVBitmap image;

private:
  struct TReceiver : QObject {
    std::vector<uint32_t> got;
    bool event(QEvent* e) override {
      // Types below User are Qt's own and keep their normal handling.
      if (e->type() < QEvent::User) return QObject::event(e);
      got.push_back(uint32_t(e->type() - QEvent::User));
      return true;
    }
  } receiver_;
};

TEST(KelvoraIOUrl, AnAsynchronousLoadReturnsBeforeTheServerAnswers) {
  THttpTestServer server;
  THttpTestReply reply;
  reply.body = ReadFileText(kPngPath);
  reply.waitForGate = true;
  server.SetReply(reply);
  TPostedView view;
  TKelvoraIO io;
  io.SetAttachedKelvora(&view);
  io.Asynchronous = true;
  io.OnFinishWork = [](void*) {};
  io.LoadFromFile(server.Url("/a.png"));
  // The gate is still closed, so the worker cannot have finished; a blocking load would never get
  // as far as OpenGate.
  EXPECT_EQ(io.GetThreadsCount(), 1);
  EXPECT_EQ(view.image.GetWidth(), 0);
  server.OpenGate();
  io.WaitThreads(false);
  // The finish message is delivered only while events are processed, so the loop pumps them, for
  // at most five seconds if none comes.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (view.Count(KVM_FINISHWORK) == 0 && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
  // One more pass lets a duplicate message arrive, which the count of exactly 1 would then catch.
  QCoreApplication::processEvents();
  EXPECT_FALSE(io.Aborting);
  EXPECT_GT(view.image.GetWidth(), 0);
  EXPECT_EQ(view.Count(KVM_FINISHWORK), 1);
}

TEST(KelvoraIOUrl, DestroyingTheComponentEndsAStalledTransfer) {
  THttpTestServer server;
  THttpTestReply reply;
  reply.neverAnswer = true;
  server.SetReply(reply);
  // The reply stays held for good: a destructor that waited for the transfer would not return.
  const int stall = gHttpStallTimeoutMs;
  // A whole day, 86,400,000 ms, so the stall timeout cannot be what ends the transfer.
  gHttpStallTimeoutMs = 24 * 3600 * 1000;
  TPostedView view;
  auto io = std::make_unique<TKelvoraIO>();
  io->SetAttachedKelvora(&view);
  io->Asynchronous = true;
  io->LoadFromURL(server.Url("/a.png"));
  while (server.RequestCount() == 0) std::this_thread::sleep_for(5ms);
  // Runs only after the server has seen the request, so the transfer is under way, and while the
  // view still exists.
  io.reset();
  // The timeout is a global shared with other tests, so the saved value goes back.
  gHttpStallTimeoutMs = stall;
  EXPECT_EQ(server.RequestCount(), 1);
}

}  // namespace
