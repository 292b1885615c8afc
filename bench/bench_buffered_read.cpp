// TKVBufferedReadStream over a TFileStream against fread through a FILE*, reading a 64 MiB file in
// reads of 1 and 4 bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/helper_streams.h"
#include "platform/stream.h"

namespace {
// 67,108,864 bytes, a multiple of both read sizes, so the countdown loops end at exactly 0 and the
// final position can be compared with the size.
constexpr int64_t kFileSize = int64_t(64) << 20;
constexpr int32_t kBufferSize = 65536;

// The test file, made once and removed at exit.
const std::string& TestFile() {
  static const std::string name = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brellwick-bench-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    std::vector<uint8_t> bytes(static_cast<size_t>(kFileSize));
    // A fixed seed writes the same bytes in every run.
    std::mt19937 random(1);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fd);
    // The exit handler can capture nothing, so the name is kept in a static. It is constructed
    // before the handler is registered and is therefore destroyed only after the handler has run.
    static std::string removeAtExit;
    removeAtExit = pattern;
    std::atexit([] { std::remove(removeAtExit.c_str()); });
    return pattern;
  }();
  return name;
}

void BM_BufferedReadStream(benchmark::State& state) {
  const int64_t n = state.range(0);
  // Called before the loop so that making the file is not timed.
  const std::string& name = TestFile();
  uint8_t buffer[4];
  for (auto _ : state) {
    // Both streams are opened anew for each pass, so every pass starts at position 0 with nothing
    // buffered.
    TFileStream file(name, fmOpenRead);
    TKVBufferedReadStream buffered(file, kBufferSize);
    TStream& stream = buffered;  // readers call it through the base class
    uint32_t sum = 0;
    for (int64_t left = kFileSize; left > 0; left -= n) {
      stream.Read(buffer, n);
      // Using a byte of every read keeps the data observable to the optimizer.
      sum += buffer[0];
    }
    benchmark::DoNotOptimize(sum);
    // The results of the single reads are not looked at; the end position stands in for them.
    if (buffered.GetPosition() != kFileSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_Fread(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string& name = TestFile();
  uint8_t buffer[4];
  for (auto _ : state) {
    FILE* file = std::fopen(name.c_str(), "rb");
    uint32_t sum = 0;
    for (int64_t left = kFileSize; left > 0; left -= int64_t(n)) {
      // With an element size of 1 the return value counts bytes.
      benchmark::DoNotOptimize(std::fread(buffer, 1, n, file));
      sum += buffer[0];
    }
    benchmark::DoNotOptimize(sum);
    if (std::ftell(file) != kFileSize) state.SkipWithError("short read");
    std::fclose(file);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
}  // namespace

// One pass makes 67,108,864 calls for Arg(1) and 16,777,216 for Arg(4), so the cost of a call
// dominates.
BENCHMARK(BM_BufferedReadStream)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fread)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
