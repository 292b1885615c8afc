// Reduction of the 3000 x 2000 plasma image to 256 colours (the neural network) against
// ImageMagick's +dither -colors 256 (one thread, a no-op run subtracted), from the same binary;
// and the quality of the network at 256 colours and of median cut at 64 colours against
// ImageMagick and pnmquant -nofloyd 64, as PSNR against the original.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/engines/color_reduction.h"

namespace {

std::string DataDir() { return bench::DataDir("brellwick-bench-quantizer"); }
std::string Path(const std::string& name) { return DataDir() + "/" + name; }
std::unique_ptr<TKVBitmap> LoadPpm(const std::string& name) { return bench::LoadPpm(Path(name)); }

using bench::Run;
using bench::Seconds;

// The input, made once and kept in DataDir between runs, with the references' results.
void MakeInputs() {
  struct stat st;
  if (stat(Path("pnmquant64.ppm").c_str(), &st) == 0) return;
  Run("mkdir -p " + DataDir());
  std::fprintf(stderr, "making the plasma input in %s ...\n", DataDir().c_str());
  Run("convert -seed 7 -size 6000x4000 plasma: -depth 8 " + Path("in.ppm"));
  Run("convert " + Path("in.ppm") + " -resize 3000x2000 " + Path("half.ppm"));
  Run("convert " + Path("half.ppm") + " " + Path("half.mpc"));
  Run("convert -limit thread 1 " + Path("half.mpc") + " +dither -colors 256 " + Path("magick256.ppm"));
  Run("pnmquant -nofloyd 64 " + Path("half.ppm") + " > " + Path("pnmquant64.ppm") + " 2>/dev/null");
}

TKVBitmap& Original() {
  static std::unique_ptr<TKVBitmap> image = [] {
    MakeInputs();
    return LoadPpm("half.ppm");
  }();
  return *image;
}

std::unique_ptr<TKVBitmap> Reduced(int32_t colours) {
  auto copy = std::make_unique<TKVBitmap>();
  copy->MinFileSize = INT64_MAX;
  copy->Assign(&Original());
  _ConvertToEx(copy.get(), colours, {}, nullptr, nullptr);
  return copy;
}

double Psnr(TKVBitmap& a, TKVBitmap& b) {
  double sum = 0;
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    const uint8_t* p = a.GetScanLine(y);
    const uint8_t* q = b.GetScanLine(y);
    for (int32_t i = 0; i < a.GetWidth() * 3; ++i) sum += double(p[i] - q[i]) * (p[i] - q[i]);
  }
  const double mse = sum / (double(a.GetWidth()) * a.GetHeight() * 3);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

void BM_ConvertToEx(benchmark::State& state) {
  const auto colours = static_cast<int32_t>(state.range(0));
  TKVBitmap copy;
  copy.MinFileSize = INT64_MAX;
  for (auto _ : state) {
    state.PauseTiming();
    copy.Assign(&Original());
    state.ResumeTiming();
    _ConvertToEx(&copy, colours, {}, nullptr, nullptr);
  }
}

void BM_ImageMagick(benchmark::State& state) {
  Original();
  const std::string input = Path("half.mpc");
  const std::string noop = "convert -limit thread 1 " + input + " null:";
  const std::string reduce = "convert -limit thread 1 " + input + " +dither -colors 256 null:";
  for (auto _ : state) state.SetIterationTime(Seconds(reduce) - Seconds(noop));
}

// PSNR against the original, in dB, of ours and of the reference (counters, one run).
void BM_Quality(benchmark::State& state) {
  const bool network = state.range(0) == 256;
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours = Psnr(*Reduced(network ? 256 : 64), Original());
    reference = Psnr(*LoadPpm(network ? "magick256.ppm" : "pnmquant64.ppm"), Original());
  }
  state.counters["ours_dB"] = ours;
  state.counters["reference_dB"] = reference;
  state.counters["difference_dB"] = ours - reference;
}

// --interleaved=N: N rounds of our 256-colour reduction, each followed by ImageMagick's (its
// no-op run subtracted), then the minimum and median of each and their ratios.
bool RunInterleaved(int argc, char** argv) {
  int rounds = 0;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--interleaved=", 14) == 0) rounds = std::atoi(argv[i] + 14);
  if (rounds <= 0) return false;
  Original();
  const std::string input = Path("half.mpc");
  const std::string noop = "convert -limit thread 1 " + input + " null:";
  const std::string reduce = "convert -limit thread 1 " + input + " +dither -colors 256 null:";
  std::vector<double> ours, theirs;
  TKVBitmap copy;
  copy.MinFileSize = INT64_MAX;
  for (int r = 0; r < rounds; ++r) {
    copy.Assign(&Original());
    const auto start = std::chrono::steady_clock::now();
    _ConvertToEx(&copy, 256, {}, nullptr, nullptr);
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    theirs.push_back(Seconds(reduce) - Seconds(noop));
  }
  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::pair{v.front() * 1000, v[v.size() / 2] * 1000};
  };
  const auto [ourMin, ourMedian] = stats(ours);
  const auto [magickMin, magickMedian] = stats(theirs);
  std::printf("_ConvertToEx(256) on 3000x2000, %d interleaved rounds\n", rounds);
  std::printf("ours: min %.1f ms, median %.1f ms\n", ourMin, ourMedian);
  std::printf("ImageMagick: min %.1f ms, median %.1f ms\n", magickMin, magickMedian);
  std::printf("ours / ImageMagick: min %.2f, median %.2f\n", ourMin / magickMin, ourMedian / magickMedian);
  return true;
}

}  // namespace

BENCHMARK(BM_Quality)->Arg(256)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertToEx)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMagick)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (RunInterleaved(argc, argv)) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
