// One HTTP GET over libcurl: no caching, bounded redirects, time-outs and a body limit.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Default time-outs of every request; tests shorten them.
extern std::atomic<int32_t> gHttpConnectTimeoutMs;  // 30 s
extern std::atomic<int32_t> gHttpStallTimeoutMs;    // 30 s without a byte ends the transfer

constexpr int64_t kHttpImageBodyLimit = int64_t(1) << 30;
constexpr int64_t kHttpVersionBodyLimit = 64 * 1024;

struct THttpAddress {
  std::string host;
  int32_t port = 80;
  std::string path;  // from the first "/", query included
};

struct THttpRequest {
  // Either url, or address (with "http" as scheme).
  std::string url;
  THttpAddress address;
  std::string userAgent;
  std::string proxy;  // empty: a direct connection, whatever the environment says
  std::string proxyUser, proxyPassword;
  int64_t bodyLimit = kHttpImageBodyLimit;
  // Called with each received piece and the announced length (-1 when unknown); false stops.
  std::function<bool(const uint8_t* data, size_t size, int64_t contentLength)> OnChunk;
  // Polled while waiting; true stops the transfer.
  std::function<bool()> ShouldStop;
};

struct THttpResult {
  bool transferred = false;  // the whole body arrived without a transfer error
  long status = 0;
  std::vector<uint8_t> body;
  std::string contentType;  // of the last response; empty when none was given
  std::string error;
  bool Succeeded() const { return transferred && status >= 200 && status <= 299; }
};

// False when the HTTP library cannot be started; it is started once per process.
bool HttpLibraryReady();
// Tests set it to act as if the HTTP library could not be started.
extern bool gHttpLibraryRefused;
THttpResult HttpGet(const THttpRequest& request);
