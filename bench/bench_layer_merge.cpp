// Merging two layers into a raster near 256 MiB (8000 x 8000 at four bytes a pixel):
// - Photos: an 8000 x 8000 photo-like layer with alpha under a 6000 x 5000 one with alpha and
//   opacity 200, placed at (1500, 2000);
// - Opaque: the same two layers without alpha, at full opacity, as when flattening an image;
// - Stretched: a 2 x 2 layer shown at 8000 x 8000 over a 3 x 3 one shown at 7000 x 7000, what a
//   small layers block may ask for.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/engines/resample.h"
#include "imaging/view/image_view.h"

namespace {
void AddAlpha(TKVBitmap& image) {
  TKVBitmap& alpha = *image.GetAlphaChannel();
  for (int32_t y = 0; y < alpha.GetHeight(); ++y) {
    uint8_t* row = alpha.GetScanLine(y);
    for (int32_t x = 0; x < alpha.GetWidth(); ++x) row[x] = uint8_t(x + y);
  }
  alpha.Full = false;
}

void Merge(benchmark::State& state, TKVLayer& lower, TKVLayer& upper) {
  for (auto _ : state) {
    TKVBitmap merged;
    KVLayersMerge(&lower, &upper, nullptr, &merged, rfNone, 0, false);
    benchmark::DoNotOptimize(merged.GetScanLine(0));
  }
}

void Photos(benchmark::State& state) {
  TKVLayer lower(nullptr, false, nullptr), upper(nullptr, false, nullptr);
  bench::PaintPhotoLike(*lower.Bitmap, 8000, 8000);
  AddAlpha(*lower.Bitmap);
  bench::PaintPhotoLike(*upper.Bitmap, 6000, 5000);
  AddAlpha(*upper.Bitmap);
  upper.PosX = 1500;
  upper.PosY = 2000;
  upper.Transparency = 200;
  Merge(state, lower, upper);
}

void Opaque(benchmark::State& state) {
  TKVLayer lower(nullptr, false, nullptr), upper(nullptr, false, nullptr);
  bench::PaintPhotoLike(*lower.Bitmap, 8000, 8000);
  bench::PaintPhotoLike(*upper.Bitmap, 6000, 5000);
  upper.PosX = 1500;
  upper.PosY = 2000;
  Merge(state, lower, upper);
}

void Stretched(benchmark::State& state) {
  TKVLayer lower(nullptr, false, nullptr), upper(nullptr, false, nullptr);
  bench::PaintPhotoLike(*lower.Bitmap, 3, 3);
  lower.Width = lower.Height = 7000;
  bench::PaintPhotoLike(*upper.Bitmap, 2, 2);
  AddAlpha(*upper.Bitmap);
  upper.Width = upper.Height = 8000;
  Merge(state, lower, upper);
}
}  // namespace

BENCHMARK(Photos)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Opaque)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Stretched)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
