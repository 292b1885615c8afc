// Helpers of the thumbnail-grid tests: a parented grid, a test format with slow, blocking and
// failing reads, and small files.
#pragma once
#include <QCoreApplication>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "imaging/core/bitmap.h"
#include "imaging/io/format_registry.h"
#include "imaging/params/io_params.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/stream.h"
#include "platform/temp_path.h"

// A grid under an offscreen window, so that layout passes run.
struct TParentedGrid {
  explicit TParentedGrid(int32_t width = 400, int32_t height = 300) {
    form = std::make_unique<QWidget>();
    form->resize(width + 50, height + 50);
    grid = std::make_unique<TKelvoraMView>();
    grid->SetParentWindow(form.get());
    grid->SetBounds(0, 0, width, height);
  }
  ~TParentedGrid() {
    grid.reset();
    form.reset();
  }
  std::unique_ptr<QWidget> form;
  std::unique_ptr<TKelvoraMView> grid;
};

// Files "TGRID" + mode: 'L' blocks until released (or aborted), 'N' until released, 'S' sleeps
// 5 ms, 'F' fails.
// Every read makes an 8 x 4 picture of colour (10, 20, 30).
struct TTestFormat {
  static constexpr int32_t kFileType = 7300;
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline bool released = false;
  static inline int blocked = 0;
  static inline std::atomic<int> reads{0};
  static inline std::atomic<bool> lastExifHint{false};
  static inline std::atomic<int> active{0}, maxActive{0};  // reads running at once

  TTestFormat() {
    released = false;
    blocked = 0;
    reads = 0;
    active = 0;
    maxActive = 0;
    TKVFileFormatInfo info;
    info.FileType = kFileType;
    info.FullName = "Grid test";
    info.Extensions = "TGRID";
    info.ReadFunction = Read;
    info.TryFunction = Try;
    KVFileFormatAdd(info);
  }
  ~TTestFormat() {
    Release();
    KVFileFormatRemove(kFileType);
  }
  static void Release() {
    std::lock_guard hold(lock);
    released = true;
    changed.notify_all();
  }
  // Waits until n readers block on the latch; false after 30 s, which only keeps a fault from
  // hanging the run.
  static bool WaitBlocked(int n) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(30), [n] { return blocked >= n; });
  }

  static bool Try(TStream& stream, int32_t) {
    char magic[5] = {};
    return stream.Read(magic, 5) == 5 && std::string(magic, 5) == "TGRID";
  }
  static void Read(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool) {
    char head[6] = {};
    stream.Read(head, 6);
    lastExifHint = params.JPEG_GetExifThumbnail;
    const int running = ++active;
    for (int most = maxActive; running > most && !maxActive.compare_exchange_weak(most, running);) {
    }
    const auto aborted = [&] { return progress.Aborting && progress.Aborting->load(); };
    if (head[5] == 'L' || head[5] == 'N') {
      const bool honoursAbort = head[5] == 'L';
      std::unique_lock hold(lock);
      ++blocked;
      changed.notify_all();
      while (!released && !(honoursAbort && aborted())) changed.wait_for(hold, std::chrono::milliseconds(2));
      --blocked;
    } else if (head[5] == 'S') {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    --active;
    ++reads;
    changed.notify_all();
    if (head[5] == 'F' || aborted()) {
      if (progress.Aborting) *progress.Aborting = true;
      return;
    }
    bitmap.Allocate(8, 4, kv24RGB);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x) bitmap.SetPixels_kv24RGB(x, y, TRGB{30, 20, 10});
    params.Width = 8;
    params.Height = 4;
  }
};

// Inside the test process's own temporary folder, which goes with the process.
inline std::string GridTempDir() {
  static const std::string dir = [] {
    auto path = std::filesystem::path(DefTEMPPATH) / "grid";
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return dir;
}

// A test-format file of that mode.
inline std::string TestFormatFile(const std::string& name, char mode) {
  const std::string path = GridTempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << "TGRID" << mode;
  return path;
}

inline std::string GridFixture(const std::string& name) {
  return std::string(BRELLWICK_TEST_DATA) + "/thumbgrid/" + name;
}

// Processes events until done() or the timeout, which only keeps a fault from hanging the run.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
