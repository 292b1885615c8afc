#include "platform/http_get.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

std::atomic<int32_t> gHttpConnectTimeoutMs{30000};
std::atomic<int32_t> gHttpStallTimeoutMs{30000};

namespace {

struct TTransfer {
  const THttpRequest* request;
  THttpResult* result;
  CURL* curl;
  bool stopped = false;
  bool overLimit = false;
  bool stalled = false;
  curl_off_t lastReceived = -1;
  std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
};

int64_t ContentLength(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
  return length;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  auto& body = t.result->body;
  if (int64_t(body.size()) + int64_t(bytes) > t.request->bodyLimit) {
    t.overLimit = true;
    return 0;
  }
  body.insert(body.end(), data, data + bytes);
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
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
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
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The address's pieces through the URL parser; null when it refuses them.
std::unique_ptr<CURLU, TCurlUrlFree> UrlFromAddress(const THttpAddress& a) {
  std::unique_ptr<CURLU, TCurlUrlFree> url(curl_url());
  if (!url || a.port < 1 || a.port > 65535 || a.host.empty()) return nullptr;
  const size_t query = a.path.find('?');
  const std::string path = a.path.substr(0, query);
  if (curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, a.host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, std::to_string(a.port).c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
    return nullptr;
  if (query != std::string::npos &&
      curl_url_set(url.get(), CURLUPART_QUERY, a.path.c_str() + query + 1, 0) != CURLUE_OK)
    return nullptr;
  return url;
}

struct TCurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistFree {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

bool HttpLibraryReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

THttpResult HttpGet(const THttpRequest& request) {
  THttpResult result;
  if (!HttpLibraryReady()) {
    result.error = "the HTTP library cannot be started";
    return result;
  }
  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) {
    result.error = "cannot create a transfer";
    return result;
  }
  CURL* c = curl.get();
  std::unique_ptr<CURLU, TCurlUrlFree> url;
  if (request.url.empty()) {
    url = UrlFromAddress(request.address);
    if (!url) {
      result.error = "the address is refused";
      return result;
    }
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  } else {
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  }
  std::unique_ptr<curl_slist, TSlistFree> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
  TTransfer transfer{&request, &result, c};

  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
  if (!request.proxy.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(gHttpConnectTimeoutMs.load()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.bodyLimit));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, PollStop);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  const char* contentType = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
    result.contentType = contentType;
  result.transferred = code == CURLE_OK;
  if (transfer.stopped)
    result.error = "stopped";
  else if (transfer.stalled)
    result.error = "the transfer stalled";
  else if (transfer.overLimit)
    result.error = "the body is over the limit";
  else if (code != CURLE_OK)
    result.error = curl_easy_strerror(code);
  if (!result.transferred) result.body.clear();
  return result;
}
