// Lossless JPEG transforms against the reference tool of the same library, in the same run, on
// a generated 6000 x 4000 4:2:0 baseline JPEG in /dev/shm: rotate 90, horizontal flip and a
// 2000 x 2000 cut, file to file on tmpfs (the tool's process start included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/file_utilities.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
const std::string kDir = "/dev/shm/brellwick_bench_jpeg_transform";

// photo.jpg: gradients with a mild texture, quality 90, 4:2:0; made once per run.
const std::string& Photo() {
  static const std::string path = [] {
    std::system(("mkdir -p " + kDir).c_str());
    TKVBitmap bitmap;
    bench::PaintPhotoLike(bitmap, kWidth, kHeight);
    TIOParamsVals params(nullptr);
    params.JPEG_Quality = 90;
    TProgressRec progress;
    TFileStream out(kDir + "/photo.jpg", fmCreate);
    WriteJPegStream(out, bitmap, params, progress);
    return kDir + "/photo.jpg";
  }();
  return path;
}

void Ours(benchmark::State& state, TKVJpegTransform transform, TRect cut) {
  const std::string& in = Photo();
  for (auto _ : state)
    if (!JpegLosslessTransform(in, kDir + "/ours.jpg", transform, false, jcCopyAll, cut))
      state.SkipWithError("transform failed");
}

void Tool(benchmark::State& state, const std::string& options) {
  std::string command = "jpegtran -copy all " + options + " -outfile " + kDir + "/tool.jpg " + Photo();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("jpegtran failed");
}

const TRect kCut{2000, 1008, 3999, 3007};
}  // namespace

BENCHMARK_CAPTURE(Ours, Rotate90, jtRotate90, TRect{})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Tool, Rotate90, "-rotate 90 -trim")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, HorizFlip, jtHorizFlip, TRect{})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Tool, HorizFlip, "-flip horizontal -trim")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, Cut2000, jtCut, kCut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Tool, Cut2000, "-crop 2000x2000+2000+1008")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
