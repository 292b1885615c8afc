// JPEG 2000 decode of a 6000 x 4000 RGB JP2 (lossless and -r 20) through TKelvoraIO against
// opj_decompress -threads 1 -o out.ppm on the same file, both on one thread and interleaved in
// each iteration. Files live in /dev/shm when it is there.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench_support.h"
#include "imaging/io/kelvora_io.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm/bench-jpeg2000" : bench::DataDir("bench-jpeg2000");
    bench::Run("mkdir -p " + base);
    return base;
  }();
  return folder;
}

// The JP2 file of the case, made once from a photo-like raster.
std::string Input(const std::string& name, const std::string& options) {
  const std::string ppm = Folder() + "/source.ppm", jp2 = Folder() + "/" + name + ".jp2";
  if (access(ppm.c_str(), R_OK) != 0) {
    TKVBitmap b(6000, 4000, kv24RGB);
    uint32_t seed = 1;
    for (int32_t y = 0; y < 4000; ++y) {
      uint8_t* row = b.GetScanLine(y);
      for (int32_t x = 0; x < 6000; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 29);
        row[x * 3] = uint8_t((x * 255 / 6000 + noise) & 0xFF);
        row[x * 3 + 1] = uint8_t((y * 255 / 4000 + noise) & 0xFF);
        row[x * 3 + 2] = uint8_t(((x + y) / 40 * 17 + noise) & 0xFF);
      }
    }
    bench::SavePpm(b, ppm);
  }
  if (access(jp2.c_str(), R_OK) != 0)
    bench::Run("opj_compress -threads 1 -i " + ppm + " -o " + jp2 + " " + options + " >/dev/null");
  return jp2;
}

void Decode(benchmark::State& state, const std::string& name, const std::string& options) {
  unsetenv("OPJ_NUM_THREADS");
  const std::string jp2 = Input(name, options), out = Folder() + "/out.ppm";
  double ours = 0, tool = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TKelvoraIO io;
    io.LoadFromFile(jp2);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (io.Aborting) state.SkipWithError("decode failed");
    state.SetIterationTime(t);
    ours += t;
    tool += bench::Seconds("opj_decompress -threads 1 -i " + jp2 + " -o " + out + " >/dev/null");
  }
  state.counters["opj_decompress_ms"] = tool * 1000 / double(state.iterations());
  state.counters["ours/opj"] = ours / tool;
}

void BM_DecodeLossless(benchmark::State& state) { Decode(state, "lossless", ""); }
void BM_DecodeRate20(benchmark::State& state) { Decode(state, "rate20", "-r 20"); }

}  // namespace

BENCHMARK(BM_DecodeLossless)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_DecodeRate20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
