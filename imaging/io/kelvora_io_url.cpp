// Loading an image from an http:// address.
#include <cmath>
#include <cstdlib>

#include "imaging/core/helper_streams.h"
#include "imaging/io/format_detection.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/kelvora_io_url.h"

namespace {

// Leading blanks, a sign and decimal digits in 32 bits; otherwise the fallback.
int32_t DecimalOr(const std::string& text, int32_t fallback) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return fallback;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i == text.size()) return fallback;
  int64_t value = 0;
  // The bound is tested after each digit, so value cannot overflow its 64 bits however long the
  // text is. 2147483648 passes here because with a minus sign it is the smallest 32-bit number;
  // without one the range test below turns it into the fallback.
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
    value = value * 10 + (text[i] - '0');
    if (value > int64_t(INT32_MAX) + 1) return fallback;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return fallback;
  return int32_t(value);
}

}  // namespace

// Both refusals come before the first assignment, so a refused url leaves address as it was. With
// host:8080/a.png after the scheme, host is cut at the colon, port is 8080 and path is /a.png, its
// slash kept.
bool KVSplitHttpAddress(const std::string& url, THttpAddress& address) {
  if (KVLowerCase(url.substr(0, 7)) != "http://") return false;
  const std::string rest = url.substr(7);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string host = rest.substr(0, slash);
  address.path = rest.substr(slash);
  address.port = 80;
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    address.port = DecimalOr(host.substr(colon + 1), 80);
    host.resize(colon);
  }
  address.host = host;
  return true;
}

bool KVImageRequest(const std::string& url, const std::string& proxy, const std::string& proxyUser,
                    const std::string& proxyPassword, std::function<void(int64_t, int64_t)> progress,
                    std::function<bool()> stop, THttpRequest& request) {
  if (!KVSplitHttpAddress(url, request.address)) return false;
  request.userAgent = "Mozilla/4.*";
  request.proxy = proxy;
  request.proxyUser = proxyUser;
  request.proxyPassword = proxyPassword;
  // The running total lives inside the closure, so a new request counts from zero. stop is copied
  // here and moved into ShouldStop only afterwards; the other order would capture a moved-from
  // function. Neither function is tested before its call, so both must be set.
  request.OnChunk = [received = int64_t(0), progress, stop](const uint8_t*, size_t size, int64_t expected) mutable {
    received += int64_t(size);
    if (expected > 0) progress(received, expected);
    return !stop();
  };
  request.ShouldStop = std::move(stop);
  return true;
}

void TKelvoraIO::LoadFromURL(const std::string& url) {
  if (!HttpLibraryReady()) {
    FailWithFinish();
    return;
  }
  // The queued call runs this method again with its own copy of url, since the caller's string may
  // be gone by then.
  if (QueueIfAsync([=, this] { LoadFromURL(url); })) return;
  Aborting = false;
  TProgressRec progress = MakeProgress();
  THttpRequest request;
  // OnChunk calls this only for a positive expected, so it never divides by zero: 512 of 2048
  // bytes gives 25.
  const auto percent = [&](int64_t received, int64_t expected) {
    progress.OnProgress(progress.Sender, int32_t(std::trunc(received * (100.0 / expected))));
  };
  if (!KVImageRequest(url, ProxyAddress, ProxyUser, ProxyPassword, percent,
                      [this] { return Aborting || destroying_; }, request)) {
    FailWithFinish();
    return;
  }
  const THttpResult reply = HttpGet(request);
  if (Aborting || destroying_ || !reply.Succeeded()) {
    FailWithFinish();
    return;
  }
  // An error page or anything else that is not an image fails like a cut transfer.
  TKVMemStream stream(const_cast<uint8_t*>(reply.body.data()), int64_t(reply.body.size()));
  const int32_t fileType = FindStreamFormat(stream);
  stream.SetPosition(0);
  if (!KVFileFormatGetInfo(fileType)) {
    FailWithFinish();
    return;
  }
  // stream and the reply it reads from are locals, so the decoding has to end before this call
  // returns.
  TRunHere here;
  LoadFromStreamFormat(stream, fileType);
}
