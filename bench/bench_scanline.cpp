// Row access of a file-backed TKVBitmap: a full GetScanLine scan of a 6000 x 4000 kv24RGB image
// against a pread loop over the same rows of the same temporary file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"

namespace {
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// The image, made once at kvFile with every row written.
TKVBitmap& Image() {
  static TKVBitmap* image = [] {
    auto* bitmap = new TKVBitmap;
    bitmap->MinFileSize = 0;
    bitmap->Allocate(kWidth, kHeight, kv24RGB);
    if (bitmap->GetLocation() != kvFile) std::abort();
    bitmap->Access = {kvdWrite};
    for (int32_t y = 0; y < kHeight; ++y) std::memset(bitmap->GetScanLine(y), y & 0xFF, bitmap->GetRowLen());
    bitmap->FreeAllMaps();
    bitmap->Access = {kvdRead, kvdWrite};
    std::atexit([] { delete image; });
    return bitmap;
  }();
  return *image;
}

// Access [kvdRead] scans without write-backs (readers); [kvdRead, kvdWrite] is the default.
void BM_GetScanLine(benchmark::State& state) {
  TKVBitmap& image = Image();
  image.Access = state.range(0) ? TKVDataAccess{kvdRead, kvdWrite} : TKVDataAccess{kvdRead};
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < kHeight; ++y) sum += image.GetScanLine(y)[kWidth];
    image.FreeAllMaps();
    benchmark::DoNotOptimize(sum);
  }
  image.Access = {kvdRead, kvdWrite};
  state.SetBytesProcessed(state.iterations() * int64_t(image.GetRowLen()) * kHeight);
}

// The same rows of the same file: pread into one buffer, with pwrite back for the second case.
void BM_Pread(benchmark::State& state) {
  TKVBitmap& image = Image();
  const int32_t rowLen = image.GetRowLen();
  const bool writeBack = state.range(0) != 0;
  const int fd = ::open(image.GetFileBuffer().FileName().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::vector<uint8_t> row(static_cast<size_t>(rowLen));
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      const off_t offset = off_t(y) * rowLen;
      if (::pread(fd, row.data(), row.size(), offset) != rowLen) state.SkipWithError("short read");
      sum += row[kWidth];
      if (writeBack && ::pwrite(fd, row.data(), row.size(), offset) != rowLen) state.SkipWithError("short write");
    }
    benchmark::DoNotOptimize(sum);
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t(rowLen) * kHeight);
}
}  // namespace

BENCHMARK(BM_GetScanLine)->ArgName("write")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pread)->ArgName("write")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
