// Runs the component's finish step when a load or save sequence ends, however it ends.
#pragma once
#include <exception>

#include "imaging/io/kelvora_io.h"

class TFinishGuard {
public:
  explicit TFinishGuard(TKelvoraIO& io) : io_(io), exceptions_(std::uncaught_exceptions()) {}
  // While an exception is on its way out, one raised by a finish handler is dropped.
  ~TFinishGuard() noexcept(false) {
    if (std::uncaught_exceptions() == exceptions_) {
      io_.DoFinishWork();
      return;
    }
    try {
      io_.DoFinishWork();
    } catch (...) {
    }
  }
  TFinishGuard(const TFinishGuard&) = delete;
  TFinishGuard& operator=(const TFinishGuard&) = delete;

private:
  TKelvoraIO& io_;
  int exceptions_;
};
