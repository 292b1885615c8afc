// Helpers shared by the benchmarks: a kept data folder, running and timing commands, and 8-bit
// PPM files read into and written from kv24RGB bitmaps.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"

namespace bench {

// A photo-like kv24RGB picture: smooth gradients with a mild texture.
inline void PaintPhotoLike(TKVBitmap& bitmap, int32_t width, int32_t height) {
  bitmap.Allocate(width, height, kv24RGB);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      int noise = static_cast<int>(seed >> 28) - 8;
      row[x * 3] = static_cast<uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
      row[x * 3 + 1] = static_cast<uint8_t>(std::clamp((x + y) * 255 / (width + height) + noise, 0, 255));
      row[x * 3 + 2] = static_cast<uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
    }
  }
}

// $TMPDIR (or /tmp) + "/" + name: inputs made there are kept between runs.
inline std::string DataDir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

// ImageMagick's own convert, past any wrapper earlier on PATH, so that its time is the tool's alone.
inline const char* Convert() { return std::system("test -x /usr/bin/convert") == 0 ? "/usr/bin/convert" : "convert"; }

inline void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline double MinOf(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
inline double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double Seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  Run(command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An 8-bit P6 file as a kv24RGB bitmap in memory.
inline std::unique_ptr<TKVBitmap> LoadPpm(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int32_t w = 0, h = 0, maxval = 0;
  file >> magic >> w >> h >> maxval;
  file.get();
  if (magic != "P6" || maxval != 255) throw std::runtime_error("not an 8-bit PPM: " + path);
  auto bitmap = std::make_unique<TKVBitmap>();
  bitmap->MinFileSize = INT64_MAX;
  bitmap->SetLocation(kvMemory);
  bitmap->Allocate(w, h, kv24RGB);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    file.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
    uint8_t* out = bitmap->GetScanLine(y);
    for (size_t i = 0; i < row.size(); i += 3) {
      out[i] = row[i + 2];
      out[i + 1] = row[i + 1];
      out[i + 2] = row[i];
    }
  }
  return bitmap;
}

inline void SavePpm(TKVBitmap& bitmap, const std::string& path) {
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << bitmap.GetWidth() << " " << bitmap.GetHeight() << "\n255\n";
  std::vector<uint8_t> row(size_t(bitmap.GetWidth()) * 3);
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const uint8_t* in = bitmap.GetScanLine(y);
    for (size_t i = 0; i < row.size(); i += 3) {
      row[i] = in[i + 2];
      row[i + 1] = in[i + 1];
      row[i + 2] = in[i];
    }
    file.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
}

// Wall-clock milliseconds of one call.
inline double Milliseconds(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Kilobytes of a /proc/self/status line ("VmHWM", "VmRSS").
inline int64_t StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key) + 1);
  return -1;
}

// Resets the peak resident size to the current one.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }


// The options of the interleaved benchmarks: --interleaved=N rounds (5) and --filter=TEXT.
struct TRoundOptions {
  int rounds = 5;
  std::string only;
};

inline TRoundOptions ParseRoundOptions(int argc, char** argv) {
  TRoundOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--interleaved=", 14) == 0) options.rounds = std::max(1, std::atoi(argv[i] + 14));
    if (std::strncmp(argv[i], "--filter=", 9) == 0) options.only = argv[i] + 9;
  }
  return options;
}

// The 6000 x 4000 plasma picture of the processing benchmarks, as PPM and as ImageMagick's own
// cache (plasma.mpc) in folder; made once.
inline void MakePlasma(const std::string& folder) {
  const std::string ppm = folder + "/plasma.ppm", mpc = folder + "/plasma.mpc";
  Run("mkdir -p " + folder);
  if (std::system(("test -s " + mpc).c_str()) == 0) return;
  Run("convert -seed 7 -size 6000x4000 plasma: -depth 8 " + ppm);
  Run("convert " + ppm + " " + mpc);
}

// Keeps an image's pixels in memory, never in a swap file, so that timings measure the work.
inline void KeepInMemory(TKVBitmap& image) {
  image.MinFileSize = INT64_MAX;
  image.SetLocation(kvMemory);
}

// User and system seconds used so far by this process (who = RUSAGE_SELF) or its waited-for
// children (RUSAGE_CHILDREN).
inline double CpuSeconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's peak resident size in KiB.
inline int64_t PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs work in a child process and prints its name, the input's bytes, its time, the child's
// peak memory above what it held at the fork, and what work returned.
inline void MeasureInChild(const std::string& name, size_t bytes, const std::function<std::string()>& work) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const int64_t before = PeakKiB();
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const std::string result = work();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-52s %9zu bytes %8.3f s (CPU %7.3f s) %7lld MB above the start  %s\n", name.c_str(), bytes, s,
                CpuSeconds() - cpuStart, static_cast<long long>((PeakKiB() - before) / 1024), result.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace bench
