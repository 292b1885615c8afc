// A scripted HTTP server on 127.0.0.1 at an ephemeral port, recording what it is asked.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http_get.h"

struct THttpTestReply {
  enum class TFraming { contentLength, closeDelimited, chunked };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  TFraming framing = TFraming::contentLength;
  // Content-Length announced; -1: the body's size.
  long long announcedLength = -1;
  // Body bytes sent before the connection is cut (or held, with hold); npos: all of them.
  size_t sendOnly = std::string::npos;
  bool hold = false;         // after sending, keep the connection open until the server stops
  bool neverAnswer = false;  // read the request, then send nothing
  int delayMs = 0;           // before answering
  bool waitForGate = false;  // before answering, until OpenGate
};

class THttpTestServer {
public:
  THttpTestServer();
  ~THttpTestServer();
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  void SetReply(THttpTestReply reply);              // for every following request
  void OpenGate();
  // The request line and headers of each request so far.
  std::vector<std::string> Requests();
  size_t RequestCount();

  // The request line and a header value (empty when absent) of a recorded request.
  static std::string RequestLine(const std::string& request);
  static std::string Header(const std::string& request, const std::string& name);

private:
  void Serve();
  void Answer(int socket);
  bool WaitOr(int ms);  // false when the server stops first

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  THttpTestReply reply_;
  bool gateOpen_ = false;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// The stall and connect limits of every request shortened for one test.
struct THttpShortLimits {
  THttpShortLimits() {
    gHttpStallTimeoutMs = 1000;
    gHttpConnectTimeoutMs = 2000;
  }
  ~THttpShortLimits() {
    gHttpStallTimeoutMs = 30000;
    gHttpConnectTimeoutMs = 30000;
  }
};
