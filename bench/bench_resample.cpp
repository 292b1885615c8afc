// Resampling a 6000 x 4000 plasma image to 3000 x 2000 and its 1500 x 1000 reduction to
// 6000 x 4000, against ImageMagick (one thread, a no-op run subtracted) and vips (one thread) run
// from the same binary; before the timings, the PSNR of our 2:1 reductions against ImageMagick's.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/engines/resample.h"

namespace {

// Times image resampling against ImageMagick and vips on inputs kept on disk. MakeInputs has to
// run first, because Source and the external commands read the files it leaves in DataDir.
// Resampled does the work under test for the benchmarks, the quality report and the interleaved
// mode alike. main either runs the interleaved rounds and stops, or prints the PSNR figures and
// then runs the registered benchmarks.
std::string DataDir() { return bench::DataDir("brellwick-bench-resample"); }
std::string Path(const std::string& name) { return DataDir() + "/" + name; }
std::unique_ptr<TKVBitmap> LoadPpm(const std::string& name) { return bench::LoadPpm(Path(name)); }
void SavePpm(TKVBitmap& bitmap, const std::string& name) { bench::SavePpm(bitmap, Path(name)); }

using bench::Run;
using bench::Seconds;

// The inputs, made once and kept in DataDir between runs.
void MakeInputs() {
  // small.v is written last, so its presence stands for the whole set. An input added to this list
  // is not made in a directory that already holds small.v.
  struct stat st;
  if (stat(Path("small.v").c_str(), &st) == 0) return;
  Run("mkdir -p " + DataDir());
  std::fprintf(stderr, "making the plasma inputs in %s ...\n", DataDir().c_str());
  Run("convert -seed 7 -size 6000x4000 plasma: -depth 8 " + Path("in.ppm"));
  // The .mpc and .v copies are the native formats of ImageMagick and vips, which keeps decoding
  // out of most of the timed commands.
  Run("convert " + Path("in.ppm") + " " + Path("in.mpc"));
  Run("convert " + Path("in.mpc") + " -resize 3000x2000 " + Path("half.ppm"));
  Run("convert " + Path("in.mpc") + " -resize 1500x1000 " + Path("small.ppm"));
  Run("convert " + Path("small.ppm") + " " + Path("small.mpc"));
  Run("vips copy " + Path("in.ppm") + " " + Path("in.v"));
  Run("vips copy " + Path("small.ppm") + " " + Path("small.v"));
}

// Case 0 is the large image and any other value the small one. Each is loaded on first use and
// then kept, so timing code calls this once before its clock starts.
TKVBitmap& Source(int64_t which) {
  static std::unique_ptr<TKVBitmap> large, small;
  auto& b = which == 0 ? large : small;
  if (!b) b = LoadPpm(which == 0 ? "in.ppm" : "small.ppm");
  return *b;
}

// Case 0: 6000 x 4000 to 3000 x 2000; case 1: 1500 x 1000 to 6000 x 4000.
const char* const kTargets[] = {"3000x2000", "6000x4000"};
// Indexed by the same case number as kTargets; the sizes in Resampled must agree with both.
const char* const kInputs[] = {"in.mpc", "small.mpc"};

// Allocates a new destination on each call, so callers time the allocation too. Location and
// MinFileSize are set before Allocate, which is when the storage is chosen.
std::unique_ptr<TKVBitmap> Resampled(int64_t which, TResampleFilter filter) {
  auto dest = std::make_unique<TKVBitmap>();
  dest->MinFileSize = INT64_MAX;
  dest->SetLocation(kvMemory);
  dest->Allocate(which == 0 ? 3000 : 6000, which == 0 ? 2000 : 4000, kv24RGB);
  _KVResampleKVBitmap(&Source(which), dest.get(), filter);
  return dest;
}

void BM_Resample(benchmark::State& state) {
  const auto filter = static_cast<TResampleFilter>(state.range(0));
  // Loads the source now, so that the first iteration does not include reading the file.
  Source(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(Resampled(state.range(1), filter));
}

// ImageMagick with one thread, the time of reading the input (a no-op run) subtracted.
void BM_ImageMagick(benchmark::State& state) {
  // Any filter but rfLanczos3 is timed as Triangle, so only register filters for which that is a
  // fair match.
  const char* filter = state.range(0) == rfLanczos3 ? "Lanczos" : "Triangle";
  const std::string input = Path(kInputs[state.range(1)]);
  const std::string noop = "convert -limit thread 1 " + input + " null:";
  // The "!" after the size makes ImageMagick use it exactly instead of keeping the aspect ratio.
  const std::string resize = "convert -limit thread 1 " + input + " -filter " + filter + " -resize " +
                             kTargets[state.range(1)] + "! null:";
  // The time set here is what gets reported, which requires UseManualTime at registration.
  for (auto _ : state) state.SetIterationTime(Seconds(resize) - Seconds(noop));
}

// Covers only the halving, and nothing is subtracted: process start, reading in.v and writing
// out.v all count.
void BM_Vips(benchmark::State& state) {
  const std::string resize =
      "VIPS_CONCURRENCY=1 vips resize " + Path("in.v") + " " + Path("out.v") + " 0.5 --kernel lanczos3";
  for (auto _ : state) state.SetIterationTime(Seconds(resize));
}

double Psnr(const std::string& a, const std::string& b) {
  // compare prints the metric on stderr, hence the redirection into the pipe. Its exit status is
  // not used, as it is nonzero for images that merely differ.
  const std::string command = "compare -metric PSNR " + Path(a) + " " + Path(b) + " null: 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run compare");
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, pipe);
  pclose(pipe);
  text[n] = 0;
  // Takes the leading number, so "38.5 (0.385)" would give 38.5; text that does not start with a
  // number gives 0.
  return std::atof(text);
}

// Saves our result as a file so that compare reads both images the same way. Only case 0, the
// halving, is judged.
void ReportQuality() {
  for (auto [filter, name] : {std::pair{rfLanczos3, "Lanczos"}, std::pair{rfTriangle, "Triangle"}}) {
    auto ours = Resampled(0, filter);
    SavePpm(*ours, "ours.ppm");
    Run("convert " + Path("in.mpc") + " -filter " + name + " -resize 3000x2000! " + Path("theirs.ppm"));
    std::printf("PSNR of the 2:1 reduction, %s against -filter %s: %.2f dB\n",
                filter == rfLanczos3 ? "rfLanczos3" : "rfTriangle", name, Psnr("ours.ppm", "theirs.ppm"));
  }
  // Pushes the figures out before the long timings, as stdout is fully buffered when it is not a
  // terminal.
  std::fflush(stdout);
}

// Registers 2 x 4 = 8 runs, with the filter as argument 0 and the case as argument 1, the order
// BM_Resample reads them in.
void Filters(benchmark::internal::Benchmark* b) {
  for (int64_t which : {0, 1})
    for (TResampleFilter f : {rfLanczos3, rfTriangle, rfBilinear, rfFastLinear}) b->Args({f, which});
}

BENCHMARK(BM_Resample)->Apply(Filters)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImageMagick)
    ->Args({rfLanczos3, 0})->Args({rfTriangle, 0})->Args({rfLanczos3, 1})->Args({rfTriangle, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Vips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// --interleaved=N: N rounds of our Lanczos3 halving, each followed by the vips command, then the
// minimum and median of each and their ratios.
bool RunInterleaved(int argc, char** argv) {
  int rounds = 0;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--interleaved=", 14) == 0) rounds = std::atoi(argv[i] + 14);
  // Without the option, or with a value atoi reads as 0, this returns false and main goes on to
  // the normal benchmarks.
  if (rounds <= 0) return false;
  Source(0);
  const std::string vips =
      "VIPS_CONCURRENCY=1 vips resize " + Path("in.v") + " " + Path("out.v") + " 0.5 --kernel lanczos3";
  std::vector<double> ours, theirs;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    // The temporary result is destroyed within this statement, so freeing it is timed as well.
    benchmark::DoNotOptimize(Resampled(0, rfLanczos3));
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    theirs.push_back(Seconds(vips));
  }
  // Takes a copy, so sorting leaves the caller's order alone, and turns seconds into milliseconds.
  // With 4 rounds the median is element 2, the upper of the middle two.
  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::pair{v.front() * 1000, v[v.size() / 2] * 1000};
  };
  const auto [ourMin, ourMedian] = stats(ours);
  const auto [vipsMin, vipsMedian] = stats(theirs);
  std::printf("Lanczos3 6000x4000 to 3000x2000, %d interleaved rounds\n", rounds);
  std::printf("ours: min %.1f ms, median %.1f ms\n", ourMin, ourMedian);
  std::printf("vips: min %.1f ms, median %.1f ms\n", vipsMin, vipsMedian);
  // A ratio below 1 means our code took less time.
  std::printf("ours / vips: min %.2f, median %.2f\n", ourMin / vipsMin, ourMedian / vipsMedian);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  MakeInputs();
  // Reads its option straight from argv, before the benchmark library parses the command line.
  if (RunInterleaved(argc, argv)) return 0;
  benchmark::Initialize(&argc, argv);
  ReportQuality();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
