// Row work split into bands on Qt's thread pool.
#pragma once
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>

// Runs work over the rows [first, end) in bands on Qt's thread pool when there are enough pixels
// to pay for it; bands the pool cannot take at once run on this thread.
template <typename Work>
void ForRowBands(int32_t first, int32_t end, int64_t pixels, const Work& work) {
  constexpr int64_t kPixelsPerBand = 1 << 18;
  if (pixels < 2 * kPixelsPerBand) return work(first, end);
  QThreadPool* pool = QThreadPool::globalInstance();
  const int64_t wanted = std::min<int64_t>(pixels / kPixelsPerBand, pool->maxThreadCount() + 1);
  const int32_t bands = static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, std::max(end - first, 1)));
  if (bands <= 1) return work(first, end);
  std::latch done(bands - 1);
  // The pool hands a task over under its own lock, which a race checker cannot see: this
  // release and the task's acquire state that hand-over (the latch states the way back).
  std::atomic<bool> handedOver{false};
  handedOver.store(true, std::memory_order_release);
  const int32_t rows = end - first;
  for (int32_t band = 1; band < bands; ++band) {
    const int32_t from = first + int32_t(int64_t(rows) * band / bands);
    const int32_t to = first + int32_t(int64_t(rows) * (band + 1) / bands);
    auto task = [&work, &done, &handedOver, from, to] {
      (void)handedOver.load(std::memory_order_acquire);
      work(from, to);
      done.count_down();
    };
    if (!pool->tryStart(task)) task();
  }
  work(first, first + rows / bands);
  done.wait();
}
