// Frame optimisation of a 100-frame 640 x 480 animation against `convert -layers optimize` on the
// same file, in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "imaging/io/gif_optimize.h"

namespace {

// anim.gif, made on the first run (about 3 minutes) and kept in the build folder: 100 whole frames
// of 640 x 480, a plasma picture with a 40 x 40 square that moves 6 pixels a frame, so that each
// frame differs from the one before in a small rectangle.
const std::string& Folder() {
  static const std::string folder = [] {
    const std::string dir = BRELLWICK_BINARY_DIR "/bench-data/bench-gif-optimize";
    const std::string convert = bench::Convert();
    bench::Run("mkdir -p " + dir);
    if (std::system(("test -s " + dir + "/anim.gif").c_str()) != 0) {
      bench::Run(convert + " -seed 7 -size 640x480 plasma:fractal -colors 200 " + dir + "/back.png");
      std::string frames;
      for (int i = 0; i < 100; ++i) {
        const int x = 10 + 6 * i, y = 40 + 3 * (i % 40);
        frames += " \\( " + dir + "/back.png -fill red -draw 'rectangle " + std::to_string(x) + "," +
                  std::to_string(y) + " " + std::to_string(x + 39) + "," + std::to_string(y + 39) + "' \\)";
      }
      // Written aside first: a run stopped half-way leaves no short anim.gif behind.
      bench::Run(convert + " -delay 5" + frames + " -loop 0 gif:" + dir + "/anim.gif.part");
      bench::Run("mv " + dir + "/anim.gif.part " + dir + "/anim.gif");
    }
    return dir;
  }();
  return folder;
}

void CountSizes(benchmark::State& state, const std::string& output) {
  state.counters["in_bytes"] = static_cast<double>(std::filesystem::file_size(Folder() + "/anim.gif"));
  state.counters["out_bytes"] = static_cast<double>(std::filesystem::file_size(output));
}

void BM_KVOptimizeGIF(benchmark::State& state) {
  const std::string output = Folder() + "/ours.gif";
  for (auto _ : state) KVOptimizeGIF(Folder() + "/anim.gif", output);
  CountSizes(state, output);
}

void BM_convert_layers_optimize(benchmark::State& state) {
  const std::string output = Folder() + "/tool.gif";
  for (auto _ : state) bench::Run(std::string(bench::Convert()) + " " + Folder() + "/anim.gif -layers optimize " + output);
  CountSizes(state, output);
}

BENCHMARK(BM_KVOptimizeGIF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_convert_layers_optimize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
