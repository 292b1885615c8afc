/*
 * Runs a call on a detached worker and gives up waiting after the limit. Claim lets one worker per
 * key run at a time; worker and waiter share a TCallState, so a late worker still has somewhere to
 * write.
 */
#include "shell/time_limited_call.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace {

struct TCallState {
  std::mutex Lock;
  std::condition_variable Finished;
  bool Done = false;
  int64_t Value = 0;
};

// Keys of calls still running. Never destroyed: a blocked worker may outlive the exit.
struct TPending {
  std::mutex Lock;
  std::unordered_set<std::string> Keys;
};

TPending& Pending() {
  static TPending* pending = new TPending;
  return *pending;
}

bool Claim(const std::string& key) {
  std::lock_guard<std::mutex> lock(Pending().Lock);
  return Pending().Keys.insert(key).second;
}

void Release(const std::string& key) {
  std::lock_guard<std::mutex> lock(Pending().Lock);
  Pending().Keys.erase(key);
}

}  // namespace

bool RunTimeLimited(const std::string& key, std::chrono::milliseconds limit, std::function<int64_t()> call,
                    int64_t& result) {
  if (!Claim(key)) return false;
  auto state = std::make_shared<TCallState>();
  try {
    std::thread([state, key, call = std::move(call)] {
      int64_t value = call();
      // Freed before Done is set, so a caller that got true can use the same key again at once.
      Release(key);
      std::lock_guard<std::mutex> lock(state->Lock);
      state->Value = value;
      state->Done = true;
      state->Finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread was started, so nothing else would free the key.
    Release(key);
    return false;
  }
  std::unique_lock<std::mutex> lock(state->Lock);
  // On false, result keeps its old value.
  if (!state->Finished.wait_for(lock, limit, [&] { return state->Done; })) return false;
  result = state->Value;
  return true;
}
