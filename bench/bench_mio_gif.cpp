// A 100-frame 640 x 480 animated GIF of full frames loaded into a kvtNormal grid by its
// multi-image component, against `convert -coalesce` writing the frames as PPM files, in the
// same run, from files on tmpfs; the I/O component's load of the last frame alone; and a file of
// 1,000 frames of 1 x 1 through the component and through the tool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"

namespace {

constexpr int32_t kFrames = 100;
constexpr int32_t kTinyFrames = 1000;

// anim.gif: a ball crossing a gradient with a counter strip, every frame whole (640 x 480 with a
// table of its own), written by ImageMagick; tiny.gif: 1,000 frames of 1 x 1.
const std::string& Folder() {
  static const std::string folder = [] {
    const std::string dir = "/dev/shm/bench-mio-gif-full";
    bench::Run("mkdir -p " + dir + "/frames " + dir + "/out " + dir + "/tiny_out");
    if (std::system(("test -s " + dir + "/anim.gif").c_str()) != 0) {
      const std::string convert = bench::Convert();
      bench::Run(convert + " -size 640x480 gradient:navy-teal -posterize 12 " + dir + "/frames/bg.ppm");
      for (int32_t i = 0; i < kFrames; ++i) {
        const int32_t x = 40 + i * 5, y = 240 + (i % 20) * 8 - 80;
        char name[32];
        std::snprintf(name, sizeof name, "/frames/f%03d.gif", i);
        bench::Run(convert + " " + dir + "/frames/bg.ppm -fill orange -draw 'circle " + std::to_string(x) + "," +
                   std::to_string(y) + " " + std::to_string(x + 30) + "," + std::to_string(y) +
                   "' -fill white -draw 'rectangle 0,0 " + std::to_string(6 * i) + ",8' " + dir + name);
      }
      bench::Run(convert + " -delay 4 " + dir + "/frames/f*.gif -loop 0 " + dir + "/anim.gif");
    }
    if (std::system(("test -s " + dir + "/tiny.gif").c_str()) != 0) {
      std::string gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, char(0x81), 0, 0, 0, 0, 0, char(255), char(255), char(255),
                         char(255), 0, 0, 0, 0, char(255)};
      for (int32_t i = 0; i < kTinyFrames; ++i) {
        const char image[] = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, char(i % 2 ? 0x4C : 0x44), 0x01, 0};
        gif.append(image, sizeof image);
      }
      gif += char(0x3b);
      FILE* out = std::fopen((dir + "/tiny.gif").c_str(), "wb");
      std::fwrite(gif.data(), 1, gif.size(), out);
      std::fclose(out);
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
  for (auto _ : state) bench::Run(std::string(bench::Convert()) + " " + dir + "/anim.gif -coalesce " + dir + "/out/f%03d.ppm");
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

void BM_MIOLoadTinyFrames(benchmark::State& state) {
  const std::string file = Folder() + "/tiny.gif";
  for (auto _ : state) {
    TKelvoraMView grid;
    grid.StoreType = kvtNormal;
    TKelvoraMIO& mio = *grid.GetKelvoraMIO();
    mio.LoadFromFileGIF(file);
    if (mio.Aborting || grid.GetImageCount() != kTinyFrames) state.SkipWithError("load failed");
  }
}

void BM_convert_coalesce_tiny(benchmark::State& state) {
  const std::string dir = Folder();
  for (auto _ : state)
    bench::Run(std::string(bench::Convert()) + " " + dir + "/tiny.gif -coalesce " + dir + "/tiny_out/f%04d.ppm");
}

BENCHMARK(BM_MIOLoadGIF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_convert_coalesce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IOLastFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MIOLoadTinyFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_convert_coalesce_tiny)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
