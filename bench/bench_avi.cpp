// AVI frames through TKelvoraIO::LoadFromAVI against ffmpeg decoding the same file to raw BGR24,
// in the same run on tmpfs: 300 frames of 1280 x 720 motion JPEG, 100 frames of 1920 x 1080 bgr24.
// The files are made once with ffmpeg in /dev/shm/brellwick_bench_avi.
//   build/release/bench/bench_avi --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_support.h"
#include "imaging/io/kelvora_io.h"

namespace {

// The lambda runs once, on the first call, so the files are made before the timed loops start.
// Each file has its own existence test, and a later run reuses what it finds in the folder.
const std::string& Folder() {
  static const std::string folder = [] {
    const std::string dir = "/dev/shm/brellwick_bench_avi";
    std::filesystem::create_directories(dir);
    if (!std::filesystem::exists(dir + "/mjpg.avi"))
      bench::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 300 -c:v mjpeg -q:v 3 " +
                 dir + "/mjpg.avi");
    if (!std::filesystem::exists(dir + "/bgr24.avi"))
      bench::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 100 -c:v rawvideo "
                 "-pix_fmt bgr24 " + dir + "/bgr24.avi");
    return dir;
  }();
  return folder;
}

void LoadAll(benchmark::State& state, const std::string& name, int32_t frames) {
  const std::string path = Folder() + "/" + name;
  // Opening and closing are inside the timed loop, with a new component each time, because the
  // ffmpeg runs also pay for opening the file.
  for (auto _ : state) {
    TKelvoraIO io;
    // The open call must return exactly the expected frame count, so a file of another length is
    // reported and not timed as if it were comparable.
    if (io.OpenAVIFile(path) != frames) state.SkipWithError("the file did not open");
    for (int32_t k = 0; k < frames; ++k) io.LoadFromAVI(k);
    if (io.Aborting) state.SkipWithError("a frame did not load");
    io.CloseAVIFile();
  }
}

void Ffmpeg(benchmark::State& state, const std::string& name) {
  // One decoding thread, with the raw frames sent to /dev/null, so storing the output adds next to
  // nothing.
  const std::string command =
      "ffmpeg -v error -threads 1 -i " + Folder() + "/" + name + " -f rawvideo -pix_fmt bgr24 -y /dev/null";
  for (auto _ : state) state.SetIterationTime(bench::Seconds(command));
}

void BM_LoadFromAviMjpeg720p300(benchmark::State& state) { LoadAll(state, "mjpg.avi", 300); }
void BM_FfmpegMjpeg720p300(benchmark::State& state) { Ffmpeg(state, "mjpg.avi"); }
void BM_LoadFromAviBgr24_1080p100(benchmark::State& state) { LoadAll(state, "bgr24.avi", 100); }
void BM_FfmpegBgr24_1080p100(benchmark::State& state) { Ffmpeg(state, "bgr24.avi"); }

}  // namespace

// Wall-clock time on both sides: ffmpeg works in a child process, whose CPU time this process's
// own counter would miss.
BENCHMARK(BM_LoadFromAviMjpeg720p300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegMjpeg720p300)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_LoadFromAviBgr24_1080p100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegBgr24_1080p100)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_MAIN();
