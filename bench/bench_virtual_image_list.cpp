// Thumbnail store against plain positional file I/O of the same blocks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/row_helpers.h"
#include "imaging/core/temp_files.h"
#include "imaging/core/virtual_image_list.h"

namespace {

constexpr int kThumbnails = 2000;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Writes 7x + y modulo 256 into the first kWidth * 3 bytes of each row: byte 40 of row 3 becomes
// 283 - 256 = 27. The bitmap must have rows at least that long.
void FillPattern(TKVBitmap& bitmap) {
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    for (int x = 0; x < kWidth * 3; ++x) row[x] = uint8_t(x * 7 + y);
  }
}

void BM_StoreThumbnails(benchmark::State& state) {
  TKVBitmap thumbnail;
  thumbnail.SetLocation(kvMemory);
  thumbnail.Allocate(kWidth, kHeight, kv24RGB);
  FillPattern(thumbnail);
  TKVBitmap readBack;
  readBack.SetLocation(kvMemory);
  for (auto _ : state) {
    // A new store in each iteration, so that creating and destroying it is timed too; reading back
    // begins once all the images are in.
    TKVVirtualImageList store("BENCH");
    store.SetMaxMapped(10);
    std::vector<TKVVirtualImageInfo*> images;
    images.reserve(kThumbnails);
    for (int i = 0; i < kThumbnails; ++i) images.push_back(store.AddKVBitmap(thumbnail));
    for (TKVVirtualImageInfo* image : images) {
      store.CopyToKVBitmap(image, readBack);
      benchmark::DoNotOptimize(readBack.GetScanLine(0));
    }
  }
  // The 2 counts each thumbnail once stored and once read back. With 160 * 3 = 480 bytes a row,
  // already a multiple of 4, a thumbnail is 57600 bytes.
  state.SetBytesProcessed(state.iterations() * kThumbnails * 2 * int64_t(kHeight) *
                          KVBitmapRowLen(kWidth, 24, 32));
}
BENCHMARK(BM_StoreThumbnails)->Unit(benchmark::kMillisecond);

void BM_PwritePread(benchmark::State& state) {
  // The same bytes per block as a thumbnail above, so that the two throughputs compare.
  const int64_t blockSize = int64_t(kHeight) * KVBitmapRowLen(kWidth, 24, 32);
  std::vector<uint8_t> block(blockSize, 0x5A);
  const std::string name = KVTempDirectory() + "bench-pwrite.tmp";
  for (auto _ : state) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    // Block i lies at i * blockSize, computed in 64 bits. The offsets are explicit, so no seek is
    // needed between writing and reading.
    for (int i = 0; i < kThumbnails; ++i)
      benchmark::DoNotOptimize(::pwrite(fd, block.data(), block.size(), i * blockSize));
    for (int i = 0; i < kThumbnails; ++i)
      benchmark::DoNotOptimize(::pread(fd, block.data(), block.size(), i * blockSize));
    ::close(fd);
    ::unlink(name.c_str());
  }
  state.SetBytesProcessed(state.iterations() * kThumbnails * 2 * blockSize);
}
BENCHMARK(BM_PwritePread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
