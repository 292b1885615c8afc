// TKVIOThread: one queued load or save of an I/O component, run on a thread of its own. The
// workers of one component take turns in the order they were queued.
#pragma once
#include <cstdint>
#include <functional>
#include <thread>

class TKelvoraIO;

// Called before each worker thread starts; a test sets it to fail a start as the system can.
extern std::function<void()> gKVIOThreadBeforeStart;

class TKVIOThread {
public:
  // Starts at once (raises when the thread cannot start); the operation waits for its turn.
  TKVIOThread(TKelvoraIO& owner, uint64_t ticket, std::function<void()> operation);
  // Joins the thread.
  ~TKVIOThread();
  TKVIOThread(const TKVIOThread&) = delete;
  TKVIOThread& operator=(const TKVIOThread&) = delete;

  // The running thread's identifier; compared under the owner's worker lock.
  std::thread::id ThreadId() const { return thread_.get_id(); }
  bool Finished() const { return finished_; }
  void MarkFinished() { finished_ = true; }

private:
  void Execute();

  TKelvoraIO& owner_;
  uint64_t ticket_;
  std::function<void()> operation_;
  bool finished_ = false;  // guarded by the owner's worker lock
  std::thread thread_;
};
