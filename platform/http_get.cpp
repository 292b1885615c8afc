/*
 * Fetches a body over HTTP through libcurl, which is loaded at run time. HttpGet makes sure the
 * library is ready, configures one transfer and runs it on the calling thread until it ends.
 * Meanwhile libcurl calls WriteBody for arriving data and PollStop for progress; both share a
 * TTransfer with HttpGet, whose flags record why a callback broke the transfer off. Failures are
 * reported in the result's error text.
 */
#include "platform/http_get.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <memory>
#include <mutex>

std::atomic<int32_t> gHttpConnectTimeoutMs{30000};
// PollStop reads this anew at each call, so a change also affects a running transfer; the connect
// timeout is read once, when HttpGet sets its options.
std::atomic<int32_t> gHttpStallTimeoutMs{30000};

namespace {

// The HTTP library is opened on first use: a program that never fetches does not load it, nor
// the thirty libraries it needs, when it starts.
struct TCurl {
  // The types come from curl's own declarations, so calls through the pointers are checked like
  // direct ones.
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
};
// Filled by OpenCurl; its pointers may be called only after HttpLibraryReady has returned true.
TCurl gCurl;

template <typename F>
bool Resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

bool OpenCurl() {
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a transfer. The handle is
  // not closed on success because gCurl points into the library.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  return library && Resolve(library, "curl_global_init", gCurl.global_init) &&
         Resolve(library, "curl_easy_init", gCurl.easy_init) &&
         Resolve(library, "curl_easy_cleanup", gCurl.easy_cleanup) &&
         Resolve(library, "curl_easy_setopt", gCurl.easy_setopt) &&
         Resolve(library, "curl_easy_perform", gCurl.easy_perform) &&
         Resolve(library, "curl_easy_getinfo", gCurl.easy_getinfo) &&
         Resolve(library, "curl_easy_strerror", gCurl.easy_strerror) &&
         Resolve(library, "curl_slist_append", gCurl.slist_append) &&
         Resolve(library, "curl_slist_free_all", gCurl.slist_free_all) &&
         Resolve(library, "curl_url", gCurl.url) &&
         Resolve(library, "curl_url_cleanup", gCurl.url_cleanup) &&
         Resolve(library, "curl_url_set", gCurl.url_set);
}

// State of one HttpGet call, living on its stack while the transfer runs. It owns none of the
// objects it points to.
struct TTransfer {
  const THttpRequest* request;
  THttpResult* result;
  CURL* curl;
  bool stopped = false;
  bool overLimit = false;
  bool stalled = false;
  // No real count is -1, so the first progress call registers as a change and starts the stall
  // clock.
  curl_off_t lastReceived = -1;
  std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
};

// Gives -1 when the length is unknown.
int64_t ContentLength(CURL* curl) {
  curl_off_t length = -1;
  if (gCurl.easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  auto& body = t.result->body;
  // Checked before appending, so the body never exceeds the limit: with 90 bytes held and a limit
  // of 100, a piece of 20 is refused whole.
  if (int64_t(body.size()) + int64_t(bytes) > t.request->bodyLimit) {
    t.overLimit = true;
    // Returning a count other than the one offered makes libcurl abort the transfer with a write
    // error.
    return 0;
  }
  body.insert(body.end(), data, data + bytes);
  // OnChunk sees bytes that are already in the body; returning false stops the transfer.
  if (t.request->OnChunk && !t.request->OnChunk(reinterpret_cast<const uint8_t*>(data), bytes, ContentLength(t.curl))) {
    t.stopped = true;
    return 0;
  }
  if (t.request->ShouldStop && t.request->ShouldStop()) {
    t.stopped = true;
    return 0;
  }
  return bytes;
}

// Also ends a transfer that has received nothing for the stall time.
int PollStop(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& t = *static_cast<TTransfer*>(user);
  if (t.request->ShouldStop && t.request->ShouldStop()) {
    t.stopped = true;
    // A nonzero return makes libcurl abort the transfer.
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  // Any difference restarts the clock, so a slow transfer survives as long as something arrives
  // within the stall time.
  if (received != t.lastReceived) {
    t.lastReceived = received;
    t.lastChange = now;
  } else if (now - t.lastChange > std::chrono::milliseconds(gHttpStallTimeoutMs.load())) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

struct TCurlUrlFree {
  void operator()(CURLU* u) const { gCurl.url_cleanup(u); }
};

// The address's pieces through the URL parser; null when it refuses them.
std::unique_ptr<CURLU, TCurlUrlFree> UrlFromAddress(const THttpAddress& a) {
  std::unique_ptr<CURLU, TCurlUrlFree> url(gCurl.url());
  if (!url || a.port < 1 || a.port > 65535 || a.host.empty()) return nullptr;
  // The parser takes path and query separately: "/a/b?x=1" is split into "/a/b" and "x=1". Without
  // a '?', substr takes the whole path and no query is set.
  const size_t query = a.path.find('?');
  const std::string path = a.path.substr(0, query);
  if (gCurl.url_set(url.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
      gCurl.url_set(url.get(), CURLUPART_HOST, a.host.c_str(), 0) != CURLUE_OK ||
      gCurl.url_set(url.get(), CURLUPART_PORT, std::to_string(a.port).c_str(), 0) != CURLUE_OK ||
      gCurl.url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
    return nullptr;
  if (query != std::string::npos &&
      gCurl.url_set(url.get(), CURLUPART_QUERY, a.path.c_str() + query + 1, 0) != CURLUE_OK)
    return nullptr;
  return url;
}

struct TCurlFree {
  void operator()(CURL* c) const { gCurl.easy_cleanup(c); }
};
struct TSlistFree {
  void operator()(curl_slist* s) const { gCurl.slist_free_all(s); }
};

}  // namespace

// While true, HttpLibraryReady reports failure without touching the library; setting it back to
// false restores the normal answer.
bool gHttpLibraryRefused = false;

bool HttpLibraryReady() {
  if (gHttpLibraryRefused) return false;
  static std::once_flag once;
  static bool ready = false;
  // Concurrent first callers wait here for one attempt, whose outcome is kept: a failed load is
  // not retried. global_init is called only if OpenCurl has resolved every pointer.
  std::call_once(once, [] { ready = OpenCurl() && gCurl.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Blocks until the transfer ends. An HTTP error status such as 404 still counts as transferred, so
// callers must look at status too.
THttpResult HttpGet(const THttpRequest& request) {
  THttpResult result;
  if (!HttpLibraryReady()) {
    result.error = "the HTTP library cannot be started";
    return result;
  }
  std::unique_ptr<CURL, TCurlFree> curl(gCurl.easy_init());
  if (!curl) {
    result.error = "cannot create a transfer";
    return result;
  }
  CURL* c = curl.get();
  // Declared outside the branch because libcurl keeps only the pointer given as CURLOPT_CURLU; the
  // object must outlive easy_perform.
  std::unique_ptr<CURLU, TCurlUrlFree> url;
  if (request.url.empty()) {
    url = UrlFromAddress(request.address);
    if (!url) {
      result.error = "the address is refused";
      return result;
    }
    gCurl.easy_setopt(c, CURLOPT_CURLU, url.get());
  } else {
    // A nonempty url takes precedence over address. libcurl copies string options, so the text
    // need not outlive the call.
    gCurl.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  }
  std::unique_ptr<curl_slist, TSlistFree> headers(gCurl.slist_append(nullptr, "Cache-Control: no-cache"));
  headers.reset(gCurl.slist_append(headers.release(), "Pragma: no-cache"));
  TTransfer transfer{&request, &result, c};

  // Asks libcurl to keep to web addresses, both for the request itself and for any redirect it
  // follows.
  gCurl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  gCurl.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  gCurl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  gCurl.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  gCurl.easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  // The list is not copied, so headers must live until the transfer is over.
  gCurl.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  gCurl.easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
  // Set even when empty: an empty string tells libcurl to use no proxy, overriding the proxy
  // environment variables.
  gCurl.easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
  if (!request.proxy.empty()) {
    gCurl.easy_setopt(c, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
    gCurl.easy_setopt(c, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
  }
  // Keeps libcurl from using signals for timeouts, which would be unsuitable in a program with
  // several threads.
  gCurl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  gCurl.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(gHttpConnectTimeoutMs.load()));
  // Lets libcurl refuse early when the server announces too large a body; WriteBody covers lengths
  // not announced. For libcurl 0 means no limit, but WriteBody then still refuses any byte.
  gCurl.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.bodyLimit));
  gCurl.easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  gCurl.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Progress reporting is off by default, and without this line PollStop would not be called.
  gCurl.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  gCurl.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, PollStop);
  gCurl.easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = gCurl.easy_perform(c);
  gCurl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  const char* contentType = nullptr;
  // The pointer belongs to the handle and is null when the response named no type.
  if (gCurl.easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
    result.contentType = contentType;
  result.transferred = code == CURLE_OK;
  // The flags come before libcurl's code because an abort by a callback yields only a general
  // error there.
  if (transfer.stopped)
    result.error = "stopped";
  else if (transfer.stalled)
    result.error = "the transfer stalled";
  else if (transfer.overLimit)
    result.error = "the body is over the limit";
  else if (code != CURLE_OK)
    result.error = gCurl.easy_strerror(code);
  // Drops a partial body, though OnChunk may already have seen its pieces; the status stays.
  if (!result.transferred) result.body.clear();
  return result;
}
