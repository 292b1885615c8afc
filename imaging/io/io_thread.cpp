/*
 * Runs one queued operation on its own thread. The worker sleeps until the owner serves its
 * ticket, runs the operation, sees that a finish was signalled, and reports back so that the next
 * ticket can run. Exceptions from the operation end here as a debug line and a set Aborting.
 */
#include "imaging/io/io_thread.h"

#include <iostream>

#include "imaging/io/kelvora_io.h"

std::function<void(const std::string&)> gKVDebugOutput = [](const std::string& line) { std::cerr << line << '\n'; };

std::function<void()> gKVIOThreadBeforeStart;

TKVIOThread::TKVIOThread(TKelvoraIO& owner, uint64_t ticket, std::function<void()> operation)
    : owner_(owner), ticket_(ticket), operation_(std::move(operation)) {
  if (gKVIOThreadBeforeStart) gKVIOThreadBeforeStart();
  thread_ = std::thread([this] { Execute(); });
}

TKVIOThread::~TKVIOThread() {
  if (thread_.joinable()) thread_.join();
}

void TKVIOThread::Execute() {
  {
    std::unique_lock<std::mutex> lock(owner_.workersLock_);
    owner_.workersChanged_.wait(lock, [&] { return owner_.servingTicket_ == ticket_; });
  }
  const int finishes = TKelvoraIO::FinishesOnThisThread();
  try {
    operation_();
  } catch (...) {
    if (gKVDebugOutput) gKVDebugOutput("Exception in TKVIOThread.Execute");
    owner_.Aborting = true;
  }
  // Frees whatever the operation captured before the owner hears of its end.
  operation_ = nullptr;
  // The caller waits for the end of every queued operation, also one that left without it.
  if (TKelvoraIO::FinishesOnThisThread() == finishes) {
    try {
      owner_.DoFinishWork();
    } catch (...) {
      if (gKVDebugOutput) gKVDebugOutput("Exception in TKVIOThread.Execute");
    }
  }
  // Must stay last: it lets the next worker start.
  owner_.WorkerFinished(this);
}
