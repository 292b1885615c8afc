// Blur, median, morphology, sharpening and Wallis filters of the processing component on a
// 6000 x 4000 plasma picture in memory, against ImageMagick (one thread, minus its no-op run) and
// vips (one thread, minus its copy), in interleaved rounds. The pairs at the end time ours only:
// a small and a large window should cost about the same.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/processing/kelvora_proc.h"

namespace {

std::string Path(const std::string& name) { return bench::DataDir("brellwick-bench-filters") + "/" + name; }

void MakeInputs() {
  bench::MakePlasma(bench::DataDir("brellwick-bench-filters"));
  if (std::system(("test -s " + Path("plasma.v")).c_str()) != 0)
    bench::Run("vips copy " + Path("plasma.ppm") + " " + Path("plasma.v"));
}

std::pair<double, double> MinMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

// The mask amplitude that would keep our tap count: a weight rounds to 0 in 16.16 below half of
// 1 / 65536 of the kernel's sum (about 6e-5 at sigma 3). vips accepts no --min-ampl below 0.001,
// so it gets 0.001, its longest kernel, and both tap counts are printed.
double OurMinAmplitude(double sigma) {
  double sum = 0;
  for (int i = -100; i <= 100; ++i) sum += std::exp(-(i / sigma) * (i / sigma) / 2);
  return 0.5 * sum / 65536;
}
constexpr double kVipsMinAmplitude = 0.001;

// The taps of vips' separable integer mask (the first number of its matrix file).
int VipsTaps(double sigma, double amplitude) {
  const std::string mask = Path("mask.mat");
  bench::Run("vips gaussmat " + mask + " " + std::to_string(sigma) + " " + std::to_string(amplitude) + " --separable");
  std::ifstream file(mask);
  int taps = 0;
  file >> taps;
  return taps;
}

struct TReference {
  const char* name;
  std::string command, noOp;
  bool once = false;  // slow: timed in the first round only
};

struct TCase {
  std::string name;
  std::function<void(TKelvoraProc&)> ours;
  std::vector<TReference> references;
};

double CpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// User and system time of the finished child processes so far.
double ChildCpuMilliseconds() { return bench::CpuSeconds(RUSAGE_CHILDREN) * 1e3; }

// Wall and CPU milliseconds of a command.
std::pair<double, double> CommandWallAndCpu(const std::string& command) {
  const double cpu = ChildCpuMilliseconds();
  const double wall = bench::Seconds(command) * 1000;
  return {wall, ChildCpuMilliseconds() - cpu};
}

}  // namespace

int main(int argc, char** argv) {
  const auto [rounds, only] = bench::ParseRoundOptions(argc, argv);
  MakeInputs();
  const std::string magick = "convert -limit thread 1 " + Path("plasma.mpc") + " ";
  const std::string magickNoOp = magick + "null:";
  const std::string vips = "VIPS_CONCURRENCY=1 vips ", in = Path("plasma.v"), out = Path("out.v");
  const std::string vipsNoOp = vips + "copy " + in + " " + out;
  auto blur = [&](double sigma) {
    const double amplitude = std::max(OurMinAmplitude(sigma), kVipsMinAmplitude);
    const std::string s = std::to_string(int(sigma)), name = "Blur(" + s + ")";
    if (only.empty() || name.find(only) != std::string::npos)
      std::printf("Blur(%s) taps: ours %d, vips %d at --min-ampl %g (ours would need %.2g)\n", s.c_str(),
                  2 * KVGaussKernel(sigma).radius + 1, VipsTaps(sigma, amplitude), amplitude, OurMinAmplitude(sigma));
    const std::string gaussblur = "gaussblur " + in + " " + out + " " + s + " --min-ampl " + std::to_string(amplitude);
    return TCase{name, [sigma](TKelvoraProc& p) { p.Blur(sigma); },
                 {{"convert -blur", magick + "-virtual-pixel edge -blur 0x" + s + " null:", magickNoOp},
                  {"vips gaussblur", vips + gaussblur, vipsNoOp}}};
  };
  const TCase cases[] = {
      blur(3),
      blur(10),
      {"MedianFilter(7, 7)", [](TKelvoraProc& p) { p.MedianFilter(7, 7, 50, 0, 0, 0, mfMedianFilter); },
       {{"convert -median 7", magick + "-median 7 null:", magickNoOp, true},
        {"vips rank 7 7 24", vips + "rank " + in + " " + out + " 7 7 24", vipsNoOp}}},
      // Threshold 50 keeps pixels near the window's median: the quartiles and median are kept up.
      {"MedianFilter(7, 7) threshold 50",
       [](TKelvoraProc& p) { p.MedianFilter(7, 7, 50, 0, 0, 50, mfMedianFilter); },
       {{"vips rank 7 7 24", vips + "rank " + in + " " + out + " 7 7 24", vipsNoOp}}},
      {"MedianFilter(7, 7) edges", [](TKelvoraProc& p) { p.MedianFilter(7, 7, 50, 50, 0, 50, mfEdgeExtract); },
       {{"vips rank 7 7 24", vips + "rank " + in + " " + out + " 7 7 24", vipsNoOp}}},
      {"Maximum(1)", [](TKelvoraProc& p) { p.Maximum(1); }, {}},
      {"Maximum(32)", [](TKelvoraProc& p) { p.Maximum(32); }, {}},
      {"Maximum(2000)", [](TKelvoraProc& p) { p.Maximum(2000); }, {}},
      {"Sharpen(10, 3)", [](TKelvoraProc& p) { p.Sharpen(10, 3); }, {}},
      {"Sharpen(10, 63)", [](TKelvoraProc& p) { p.Sharpen(10, 63); }, {}},
      {"Wallis 5 %", [](TKelvoraProc& p) { p.WallisFilter(5, 5, 50, 50, 1, 50, 50, false); }, {}},
      {"Wallis 50 %", [](TKelvoraProc& p) { p.WallisFilter(50, 50, 50, 50, 1, 50, 50, false); }, {}},
  };
  auto picture = bench::LoadPpm(Path("plasma.ppm"));
  for (const TCase& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    TKVBitmap image;
    bench::KeepInMemory(image);
    TKelvoraProc proc;
    proc.AutoUndo = false;
    proc.SetAttachedKVBitmap(&image);
    std::vector<double> ours, oursCpu;
    std::vector<std::vector<double>> theirs(c.references.size()), theirsCpu(c.references.size());
    for (int r = 0; r < rounds; ++r) {
      image.Assign(picture.get());
      const double cpu = CpuMilliseconds();
      ours.push_back(bench::Milliseconds([&] { c.ours(proc); }));
      oursCpu.push_back(CpuMilliseconds() - cpu);
      for (size_t i = 0; i < c.references.size(); ++i) {
        const TReference& ref = c.references[i];
        if (ref.once && r > 0) continue;
        const auto [noOpWall, noOpCpu] = CommandWallAndCpu(ref.noOp);
        const auto [wall, commandCpu] = CommandWallAndCpu(ref.command);
        theirs[i].push_back(wall - noOpWall);
        theirsCpu[i].push_back(commandCpu - noOpCpu);
      }
    }
    const auto [ourMin, ourMedian] = MinMedian(ours);
    const auto [ourCpuMin, ourCpuMedian] = MinMedian(oursCpu);
    std::printf("%-20s ours %8.1f / %8.1f ms (CPU %8.1f / %8.1f ms)\n", c.name.c_str(), ourMin, ourMedian, ourCpuMin,
                ourCpuMedian);
    for (size_t i = 0; i < c.references.size(); ++i) {
      const auto [refMin, refMedian] = MinMedian(theirs[i]);
      const auto [refCpuMin, refCpuMedian] = MinMedian(theirsCpu[i]);
      std::printf("  %-18s %8.1f / %8.1f ms  ratio %.2f / %.2f (CPU %8.1f / %8.1f ms, ratio %.2f / %.2f)\n",
                  c.references[i].name, refMin, refMedian, ourMin / refMin, ourMedian / refMedian, refCpuMin,
                  refCpuMedian, ourCpuMin / refCpuMin, ourCpuMedian / refCpuMedian);
    }
    std::fflush(stdout);
  }
  return 0;
}
