// GIF codec against the netpbm tools on the same files, in the same run: decode of a 4000 x 3000
// 256-colour GIF (giftopnm) and encode of the same kv8p image (pamtogif from the same pixels).
#include <atomic>
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/gif.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

// photo.gif: a plasma picture (posterised to 32 levels, which keeps pnmquant fast) through
// pnmquant 256 | pamtogif; photo256.ppm: its pixels.
const std::string& Folder() {
  static const std::string folder = [] {
    const std::string dir = bench::DataDir("bench-gif");
    bench::Run("mkdir -p " + dir);
    if (std::system(("test -s " + dir + "/photo.gif -a -s " + dir + "/photo256.ppm").c_str()) != 0) {
      bench::Run("convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x1 " + dir + "/photo.ppm");
      bench::Run("convert " + dir + "/photo.ppm -posterize 32 " + dir + "/posterized.ppm");
      bench::Run("pnmquant 256 " + dir + "/posterized.ppm 2>/dev/null > " + dir + "/photo256.ppm");
      bench::Run("pamtogif " + dir + "/photo256.ppm 2>/dev/null > " + dir + "/photo.gif");
    }
    return dir;
  }();
  return folder;
}

bool Read(TKVBitmap& bitmap, bool native) {
  TFileStream in(Folder() + "/photo.gif", fmOpenRead);
  TIOParamsVals params{nullptr};
  params.IsNativePixelFormat = native;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TKVMask* mask = nullptr;
  int32_t count = 0;
  ReadGIFStream(in, bitmap, count, params, progress, false, mask, false);
  delete mask;
  return !aborting && bitmap.GetHeight() == 3000;
}

// range(0): 0 decodes to kv24RGB as giftopnm does, 1 to kv8p.
void BM_ReadGIF(benchmark::State& state) {
  Folder();
  for (auto _ : state) {
    TKVBitmap bitmap;
    bitmap.MinFileSize = INT64_MAX;
    if (!Read(bitmap, state.range(0) != 0)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bitmap.GetScanLine(0));
  }
}

void BM_giftopnm(benchmark::State& state) {
  Folder();
  for (auto _ : state) bench::Run("giftopnm " + Folder() + "/photo.gif > /dev/null");
}

void BM_WriteGIF(benchmark::State& state) {
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  if (!Read(bitmap, true)) return state.SkipWithError("read failed");
  for (auto _ : state) {
    TFileStream out(Folder() + "/ours.gif", fmCreate);
    TIOParamsVals params{nullptr};
    TProgressRec progress;
    WriteGIFStream(out, bitmap, params, progress);
  }
}

void BM_pamtogif(benchmark::State& state) {
  Folder();
  for (auto _ : state) bench::Run("pamtogif " + Folder() + "/photo256.ppm 2>/dev/null > " + Folder() + "/tool.gif");
}

BENCHMARK(BM_ReadGIF)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_giftopnm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteGIF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pamtogif)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
