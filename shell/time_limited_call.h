// Calls that may block for ever (a file system call on a dead network mount), run on a worker
// thread and waited for a limited time.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Runs `call` and waits at most `limit` for it; true with its value in `result` when it
// finished in time. While an earlier call of the same key is still blocked, no new call is
// started and the answer is false at once.
bool RunTimeLimited(const std::string& key, std::chrono::milliseconds limit, std::function<int64_t()> call,
                    int64_t& result);
