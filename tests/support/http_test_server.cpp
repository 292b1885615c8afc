/*
 * Listens on the loopback interface and answers each connection once, in a thread of its own, as
 * the current reply script says. An acceptor thread polls the listener and starts the connection
 * threads; each reads a request up to its blank line, records it, copies the script and then
 * waits, sends or stays silent. The lock guards the script, the gate and the recorded requests,
 * and one condition variable announces new requests, the gate and the stop. Waits are short or
 * watch the stop flag, so the destructor can join the threads.
 */
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

// send may take only part of the data, so the loop continues from what was accepted. MSG_NOSIGNAL
// makes a client that hung up an error return here; otherwise SIGPIPE could end the test process.
bool SendAll(int socket, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

THttpTestServer::THttpTestServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the test server cannot listen");
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listener at once and a throw above must not leave a
  // running thread behind.
  acceptor_ = std::thread([this] { Serve(); });
}

THttpTestServer::~THttpTestServer() {
  {
    // The flag is set under the lock so that a waiter cannot test it, miss the notification and
    // then sleep on.
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The acceptor is joined first because it is what adds to connections_; after that the list can
  // be walked without the lock, which the connection threads may still need to finish.
  acceptor_.join();
  for (auto& c : connections_) c.join();
  close(listener_);
}

std::string THttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// A request already recorded keeps the reply it copied; the new one applies to requests recorded
// afterwards.
void THttpTestServer::SetReply(THttpTestReply reply) {
  std::lock_guard<std::mutex> hold(lock_);
  reply_ = std::move(reply);
}

void THttpTestServer::OpenGate() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    gateOpen_ = true;
  }
  changed_.notify_all();
}

std::vector<std::string> THttpTestServer::Requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

size_t THttpTestServer::RequestCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_.size();
}

std::string THttpTestServer::RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

std::string THttpTestServer::Header(const std::string& request, const std::string& name) {
  // The leading line break ties the match to the start of a header line, so a name inside a value
  // or the request line is not found. Lowering keeps the length, so positions in the lowered copy
  // hold for the original, whose case is returned.
  const std::string key = "\r\n" + Lower(name) + ":";
  const std::string lower = Lower(request);
  const size_t at = lower.find(key);
  if (at == std::string::npos) return std::string();
  size_t begin = at + key.size();
  while (begin < request.size() && request[begin] == ' ') ++begin;
  return request.substr(begin, request.find("\r\n", begin) - begin);
}

bool THttpTestServer::WaitOr(int ms) {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate looks at the stop flag alone, so wake-ups for a new request or the gate do not
  // shorten the delay.
  changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return bool(stopping_); });
  return !stopping_;
}

void THttpTestServer::Serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms limit brings the loop back to the stop flag when nobody connects.
    if (poll(&p, 1, 20) <= 0) continue;
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard<std::mutex> hold(lock_);
    connections_.emplace_back([this, socket] {
      Answer(socket);
      close(socket);
    });
  }
}

void THttpTestServer::Answer(int socket) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{socket, POLLIN, 0};
    if (stopping_) return;
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, size_t(n));
  }
  // Keeps the line break after the last header, which Header needs to find the end of that value,
  // and drops the blank line and whatever followed it.
  request.resize(request.find("\r\n\r\n") + 2);
  THttpTestReply reply;
  {
    std::unique_lock<std::mutex> hold(lock_);
    requests_.push_back(request);
    reply = reply_;
    changed_.notify_all();
    // The gate stays open once opened, so later requests pass straight through. The request is
    // recorded before this wait, so a test can see it arrive while its answer is held back.
    if (reply.waitForGate) changed_.wait(hold, [&] { return gateOpen_ || stopping_; });
  }
  if (reply.neverAnswer) {
    while (WaitOr(20)) {
    }
    return;
  }
  if (reply.delayMs > 0 && !WaitOr(reply.delayMs)) return;

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  using F = THttpTestReply::TFraming;
  if (reply.framing == F::contentLength)
    head += "Content-Length: " +
            std::to_string(reply.announcedLength >= 0 ? reply.announcedLength : (long long)reply.body.size()) + "\r\n";
  if (reply.framing == F::chunked) head += "Transfer-Encoding: chunked\r\n";
  head += "Connection: close\r\n\r\n";
  // With npos the minimum is the whole body. The announced length above does not follow this cut:
  // a body of 250 bytes with sendOnly 120 still announces 250.
  const std::string body = reply.body.substr(0, std::min(reply.sendOnly, reply.body.size()));
  std::string data = head;
  if (reply.framing == F::chunked) {
    // Pieces of up to 100 bytes, then the closing piece.
    for (size_t at = 0; at < body.size(); at += 100) {
      const std::string piece = body.substr(at, 100);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      data += size + piece + "\r\n";
    }
    // Any sendOnly value leaves out the closing piece, so the client sees an unfinished body. With
    // sendOnly 120 it gets pieces of 100 and 20 bytes and then the end of the connection.
    if (reply.sendOnly == std::string::npos) data += "0\r\n\r\n";
  } else {
    data += body;
  }
  if (!SendAll(socket, data)) return;
  if (reply.hold)
    while (WaitOr(20)) {
    }
}
