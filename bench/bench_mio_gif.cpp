// A 100-frame 640 x 480 animated GIF loaded as full frames into a kvtNormal grid by its
// multi-image component, against `convert -coalesce` writing the frames as PPM files, in the
// same run, everything on tmpfs; and the I/O component's load of the last frame alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"

namespace {

constexpr int32_t kFrames = 100;

const char* Convert() { return std::system("test -x /usr/bin/convert") == 0 ? "/usr/bin/convert" : "convert"; }

// anim.gif: a ball crossing a gradient with a counter strip, optimised by gifsicle into
// sub-rectangles with transparency, so that every frame has to be composed.
const std::string& Folder() {
  static const std::string folder = [] {
    const std::string dir = "/dev/shm/bench-mio-gif";
    bench::Run("mkdir -p " + dir + "/frames " + dir + "/out");
    if (std::system(("test -s " + dir + "/anim.gif").c_str()) != 0) {
      const std::string convert = Convert();
      bench::Run(convert + " -size 640x480 gradient:navy-teal -posterize 12 " + dir + "/frames/bg.ppm");
      for (int32_t i = 0; i < kFrames; ++i) {
        const int32_t x = 40 + i * 5, y = 240 + (i % 20) * 8 - 80;
        char name[32];
        std::snprintf(name, sizeof name, "/frames/f%03d.gif", i);
        bench::Run(convert + " " + dir + "/frames/bg.ppm -fill orange -draw 'circle " + std::to_string(x) + "," +
                   std::to_string(y) + " " + std::to_string(x + 30) + "," + std::to_string(y) +
                   "' -fill white -draw 'rectangle 0,0 " + std::to_string(6 * i) + ",8' " + dir + name);
      }
      bench::Run("gifsicle --no-warnings -O2 --loopcount=forever -d 4 " + dir + "/frames/f*.gif > " + dir + "/anim.gif");
    }
    return dir;
  }();
  return folder;
}

void BM_MIOLoadGIF(benchmark::State& state) {
  const std::string file = Folder() + "/anim.gif";
  for (auto _ : state) {
    TKelvoraMView grid;
    grid.StoreType = kvtNormal;
    TKelvoraMIO& mio = *grid.GetKelvoraMIO();
    mio.LoadFromFileGIF(file);
    if (mio.Aborting || grid.GetImageCount() != kFrames) state.SkipWithError("load failed");
  }
}

void BM_convert_coalesce(benchmark::State& state) {
  const std::string dir = Folder();
  for (auto _ : state) bench::Run(std::string(Convert()) + " " + dir + "/anim.gif -coalesce " + dir + "/out/f%03d.ppm");
}

void BM_IOLastFrame(benchmark::State& state) {
  const std::string file = Folder() + "/anim.gif";
  for (auto _ : state) {
    TKVBitmap image;
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&image);
    io.Params().SetImageIndex(kFrames - 1);
    io.LoadFromFileGIF(file);
    if (io.Aborting || image.GetWidth() != 640) state.SkipWithError("load failed");
  }
}

BENCHMARK(BM_MIOLoadGIF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_convert_coalesce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IOLastFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
