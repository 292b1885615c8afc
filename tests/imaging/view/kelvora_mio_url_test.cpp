// The multi-image component's http:// loads, against the local test server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/http_get.h"
#include "platform/temp_path.h"
#include "tests/imaging/view/kelvora_mio_test_support.h"
#include "tests/support/file_text.h"
#include "tests/support/http_test_server.h"

namespace {

using namespace std::chrono_literals;
using TFraming = THttpTestReply::TFraming;

// A temporary folder of its own for one test, empty at the start.
struct TOwnTempDir {
  // Initialised before the constructor body overwrites DefTEMPPATH, so it holds the earlier value
  // that the destructor puts back. The folder itself stays on disk until the next run with the
  // same name.
  std::string saved = DefTEMPPATH;
  std::string dir;
  explicit TOwnTempDir(const std::string& name) {
    dir = MioTempDir() + "/" + name + "/tmp";
    // Removes the whole named folder, not just its tmp child, so leftovers beside tmp go too. The
    // PNG test relies on this when it expects exactly one entry in the parent.
    std::filesystem::remove_all(MioTempDir() + "/" + name);
    std::filesystem::create_directories(dir);
    DefTEMPPATH = dir + "/";
  }
  ~TOwnTempDir() { DefTEMPPATH = saved; }
  // Files named for downloads; the grid keeps its stores here too.
  int Files() const {
    int count = 0;
    // rfind with position 0 can match only at the start of the name, so this is a prefix test;
    // each match adds 1.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      count += entry.path().filename().string().rfind("kvtemp", 0) == 0;
    return count;
  }
};

THttpTestReply Serving(const std::string& file, const std::string& contentType = "") {
  THttpTestReply reply;
  reply.body = ReadFileText(file);
  // With an empty type no header is added to the reply, which lets a test serve a body without a
  // type hint.
  if (!contentType.empty()) reply.headers.push_back({"Content-Type", contentType});
  return reply;
}

}  // namespace

TEST(KelvoraMIOUrl, ContentTypeHintsAreCutToSafeExtensions) {
  // The hint is what lies between the first slash and a semicolon, stripped of dots, slashes and
  // plus signs and cut to eight characters: "octetstreamdata" becomes "octetstr". Without a slash,
  // or with nothing before the semicolon, it is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"image/png", "png"},       {"image/png; charset=binary", "png"}, {"image/../../x", "x"},
      {"image/svg+xml", "svgxml"}, {"application/octetstreamdata", "octetstr"}, {"text", ""},
      {"", ""},                    {"image/;png", ""},
  };
  for (const auto& [type, extension] : cases) EXPECT_EQ(KVContentTypeExtension(type), extension) << type;
}

TEST(KelvoraMIOUrl, AGifLoadsFromTheStreamWithProgress) {
  TOwnTempDir temp("url_gif");
  THttpTestServer server;
  server.SetReply(Serving(MioFixture("three.gif"), "image/gif"));
  TMioGrid g;
  g.mio.LoadFromURL(server.Url("/anim/three.gif"));
  EXPECT_FALSE(g.mio.Aborting);
  ASSERT_EQ(g.grid.GetImageCount(), 3);
  EXPECT_EQ(g.mio.GetParams(2)->FileType, 2);
  EXPECT_EQ(temp.Files(), 0);
  // One report comes from the transfer and one from the finish. Both must be checked before
  // ExpectFinishedOnce, which clears the list.
  ASSERT_GE(g.progress.size(), 2u);
  EXPECT_EQ(g.progress.front(), 100);  // the whole body in one piece
  g.ExpectFinishedOnce();
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(THttpTestServer::RequestLine(server.Requests()[0]), "GET /anim/three.gif HTTP/1.1");
  EXPECT_EQ(THttpTestServer::Header(server.Requests()[0], "User-Agent"), "Mozilla/4.*");
}

TEST(KelvoraMIOUrl, OtherImagesGoThroughAHintedTemporaryFileThatIsDeleted) {
  // The second value says whether the load should succeed. The address "/p" has no extension, so a
  // PNG loads here only when the content type yields a usable one.
  const std::string png = MioFixture("../multi/params.png");
  const std::pair<const char*, bool> cases[] = {
      {"image/png; charset=binary", true}, {"image/../../png", true}, {"", false}, {"image/x-unknown", false}};
  for (const auto& [type, loads] : cases) {
    SCOPED_TRACE(type);
    // Made anew for each case, so the counts start from an empty folder. Declared before the grid,
    // it is destroyed after it, and DefTEMPPATH stays valid for the grid's whole life.
    TOwnTempDir temp("url_png");
    THttpTestServer server;
    server.SetReply(Serving(png, type));
    TMioGrid g;
    g.grid.AppendImage();
    g.grid.SetSelectedItem(0);
    std::string seen;
    // Replaces the recorder that TMioGrid installed, so g.progress stays empty in this test. The
    // folder has to be scanned during the event because the file is gone once LoadFromURL returns.
    g.mio.OnProgress = [&](void*, int32_t) {
      for (const auto& entry : std::filesystem::directory_iterator(temp.dir))
        if (entry.path().filename().string().rfind("kvtemp", 0) == 0) seen = entry.path().filename().string();
    };
    g.mio.LoadFromURL(server.Url("/p"));
    EXPECT_EQ(bool(g.mio.Aborting), !loads);
    // The grid starts with one item, so a successful load gives two and a failed one leaves it
    // untouched.
    EXPECT_EQ(g.grid.GetImageCount(), loads ? 2 : 1);
    if (loads) {
      EXPECT_EQ(g.grid.GetImageWidth(0), 77);  // in front of the selected item
    }
    EXPECT_EQ(temp.Files(), 0);
    // Seen at the finish event, while the file still existed.
    if (loads) {
      // The size check comes first because on an empty name size() - 4 would wrap around and
      // substr would throw.
      EXPECT_TRUE(seen.size() > 4 && seen.substr(seen.size() - 4) == ".png") << seen;
    }
    // Nothing was written beside the temporary folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.dir + "/.."), std::filesystem::directory_iterator()), 1);
  }
}

TEST(KelvoraMIOUrl, ProgressOnlyWithAnAnnouncedLength) {
  // Only the contentLength reply tells the client the total in advance. The other two give nothing
  // to compute a percentage from, which leaves the single 100 of the finish.
  for (TFraming framing : {TFraming::contentLength, TFraming::closeDelimited, TFraming::chunked}) {
    SCOPED_TRACE(int(framing));
    THttpTestServer server;
    THttpTestReply reply = Serving(MioFixture("../multi/params.png"), "image/png");
    reply.framing = framing;
    server.SetReply(reply);
    TMioGrid g;
    g.mio.LoadFromURL(server.Url("/p.png"));
    EXPECT_FALSE(g.mio.Aborting);
    // The transfer's own report, then the finish's.
    const std::vector<int32_t> expected =
        framing == TFraming::contentLength ? std::vector<int32_t>{100, 100} : std::vector<int32_t>{100};
    EXPECT_EQ(g.progress, expected);
  }
}

TEST(KelvoraMIOUrl, HostWithPortThroughTheProxy) {
  THttpTestServer proxy;
  proxy.SetReply(Serving(MioFixture("three.gif")));
  TMioGrid g;
  g.mio.ProxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  g.mio.ProxyUser = "ann";
  g.mio.ProxyPassword = "secret";
  // The .invalid domain is reserved and never resolves, so the load can succeed only through the
  // proxy. The upper-case scheme must be accepted too, and the proxy sees it in lower case with
  // host and port kept.
  g.mio.LoadFromURL("HTTP://images.invalid:8080/a/three.gif");
  EXPECT_FALSE(g.mio.Aborting);
  EXPECT_EQ(g.grid.GetImageCount(), 3);
  ASSERT_EQ(proxy.RequestCount(), 1u);
  const std::string request = proxy.Requests()[0];
  EXPECT_EQ(THttpTestServer::RequestLine(request), "GET http://images.invalid:8080/a/three.gif HTTP/1.1");
  // Basic credentials are user and password joined by a colon in Base64, so this value changes
  // with either of them.
  EXPECT_EQ(THttpTestServer::Header(request, "Proxy-Authorization"), "Basic YW5uOnNlY3JldA==");
}

TEST(KelvoraMIOUrl, RefusedAddressesAbortWithOneFinish) {
  THttpTestServer server;
  server.SetReply(Serving(MioFixture("three.gif")));
  const std::string hostOnly = server.Url("");
  for (const std::string& url : {std::string("https://127.0.0.1/a.gif"), hostOnly, std::string("ftp://x/a.gif")}) {
    SCOPED_TRACE(url);
    TMioGrid g;
    g.mio.LoadFromURL(url);
    EXPECT_TRUE(g.mio.Aborting);
    EXPECT_EQ(g.grid.GetImageCount(), 0);
    g.ExpectFinishedOnce();
  }
  // LoadFromFile hands an http:// name over.
  TMioGrid g;
  g.mio.LoadFromFile(hostOnly);
  EXPECT_TRUE(g.mio.Aborting);
  g.ExpectFinishedOnce();
  // The host-only address names this server and was tried through both LoadFromURL and
  // LoadFromFile, so a count of zero shows it was refused before any request went out.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(KelvoraMIOUrl, FailedTransfersAbortWithOneFinish) {
  THttpShortLimits limits;
  const std::string gif = ReadFileText(MioFixture("three.gif"));
  THttpTestReply notFound;
  notFound.status = 404;
  // A valid GIF as the body means that the status alone has to make the load fail.
  notFound.body = gif;
  THttpTestReply stall;
  stall.body = gif;
  stall.sendOnly = gif.size() / 2;
  stall.hold = true;
  THttpTestReply overLimit;
  overLimit.body = gif;
  // One byte over the limit is announced, while the body is still the small GIF.
  overLimit.announcedLength = kHttpImageBodyLimit + 1;
  overLimit.hold = true;
  const std::pair<const char*, THttpTestReply> cases[] = {{"404", notFound}, {"stall", stall}, {"over the limit", overLimit}};
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    THttpTestServer server;
    server.SetReply(reply);
    TMioGrid g;
    g.mio.LoadFromURL(server.Url("/a.gif"));
    EXPECT_TRUE(g.mio.Aborting);
    EXPECT_EQ(g.grid.GetImageCount(), 0);
    EXPECT_EQ(g.finishes, 1);
  }
}

TEST(KelvoraMIOUrl, AbortFromProgressStopsWithoutLoadingOrFinishing) {
  THttpTestServer server;
  THttpTestReply big;
  // The data begins with a complete GIF, so an empty grid afterwards shows that the abort
  // prevented the load, not bad data. The 4 MiB of zeros make the body far larger than the image.
  big.body = ReadFileText(MioFixture("three.gif")) + std::string(4 << 20, '\0');
  big.hold = true;
  server.SetReply(big);
  TMioGrid g;
  g.mio.OnProgress = [&](void*, int32_t) { g.mio.Aborting = true; };
  g.mio.LoadFromURL(server.Url("/a.gif"));
  EXPECT_TRUE(g.mio.Aborting);
  EXPECT_EQ(g.grid.GetImageCount(), 0);
  // An abort requested by the callback raises no finish event, unlike the refused and failed loads
  // above, which raise one.
  EXPECT_EQ(g.finishes, 0);
}
