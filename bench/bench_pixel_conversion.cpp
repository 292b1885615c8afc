// Pixel-format conversion of a 6000 x 4000 image, next to Qt's conversion of the same pixels.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QImage>
#include <cstring>
#include <random>

#include "imaging/core/bitmap.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;

void FillRandom(uint8_t* row, size_t bytes, std::mt19937& rng) {
  for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(rng());
}

// A memory-backed source of the given format with random pixels.
void MakeSource(TKVBitmap& b, TKVPixelFormat format) {
  b.MinFileSize = int64_t(1) << 40;
  b.Allocate(kWidth, kHeight, format);
  std::mt19937 rng(1);
  for (int32_t y = 0; y < kHeight; ++y) FillRandom(b.GetScanLine(y), static_cast<size_t>(b.GetRowLen()), rng);
}

QImage QtSource(QImage::Format format) {
  QImage image(kWidth, kHeight, format);
  std::mt19937 rng(1);
  for (int y = 0; y < kHeight; ++y) FillRandom(image.scanLine(y), static_cast<size_t>(image.bytesPerLine()), rng);
  return image;
}

void Convert(benchmark::State& state, TKVPixelFormat from, TKVPixelFormat to) {
  TKVBitmap source;
  MakeSource(source, from);
  for (auto _ : state) {
    // A new target each time, as Qt's conversion makes a new image.
    TKVBitmap dest;
    dest.MinFileSize = source.MinFileSize;
    dest.Allocate(kWidth, kHeight, to);
    dest.CopyAndConvertFormat(source);
    benchmark::DoNotOptimize(dest.GetScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// Into a target allocated once: the conversion alone.
void ConvertInto(benchmark::State& state, TKVPixelFormat from, TKVPixelFormat to) {
  TKVBitmap source, dest;
  MakeSource(source, from);
  dest.MinFileSize = source.MinFileSize;
  dest.Allocate(kWidth, kHeight, to);
  for (auto _ : state) {
    dest.CopyAndConvertFormat(source);
    benchmark::DoNotOptimize(dest.GetScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void QtConvert(benchmark::State& state, QImage::Format from, QImage::Format to) {
  const QImage source = QtSource(from);
  for (auto _ : state) {
    QImage converted = source.convertToFormat(to);
    benchmark::DoNotOptimize(converted.constBits());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_KV48RGBTo24RGB(benchmark::State& state) { Convert(state, kv48RGB, kv24RGB); }
void BM_KV48RGBTo24RGBInto(benchmark::State& state) { ConvertInto(state, kv48RGB, kv24RGB); }
void BM_Qt48RGBTo24RGB(benchmark::State& state) { QtConvert(state, QImage::Format_RGBX64, QImage::Format_RGB888); }
void BM_KV24RGBTo8g(benchmark::State& state) { Convert(state, kv24RGB, kv8g); }
void BM_KV24RGBTo8gInto(benchmark::State& state) { ConvertInto(state, kv24RGB, kv8g); }
void BM_Qt24RGBTo8g(benchmark::State& state) { QtConvert(state, QImage::Format_RGB888, QImage::Format_Grayscale8); }

}  // namespace

// Colour to a 256-entry palette: random pixels (nearly every pixel a new colour) and a smooth
// photo-like picture (few colours a row).
void BM_KV24RGBTo8pRandom(benchmark::State& state) { ConvertInto(state, kv24RGB, kv8p); }
void BM_KV24RGBTo8pPhoto(benchmark::State& state) {
  TKVBitmap source, dest;
  source.MinFileSize = dest.MinFileSize = int64_t(1) << 40;
  source.Allocate(kWidth, kHeight, kv24RGB);
  for (int32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = source.GetScanLine(y);
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t grain = (x * 7919 + y * 104729) % 9;
      row[x * 3] = uint8_t((x + y) / 40 + grain);
      row[x * 3 + 1] = uint8_t(y / 16 + grain);
      row[x * 3 + 2] = uint8_t(x / 24 + grain);
    }
  }
  dest.Allocate(kWidth, kHeight, kv8p);
  for (auto _ : state) {
    dest.CopyAndConvertFormat(source);
    benchmark::DoNotOptimize(dest.GetScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

BENCHMARK(BM_KV24RGBTo8pRandom)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_KV24RGBTo8pPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_KV48RGBTo24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KV48RGBTo24RGBInto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Qt48RGBTo24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KV24RGBTo8g)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KV24RGBTo8gInto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Qt24RGBTo8g)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both sides allocate their result through malloc. Large blocks are kept in the heap, so that
// neither pays this machine's first-touch page faults again on every iteration.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
