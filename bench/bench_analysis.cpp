// Analysis routines against reference tools, interleaved round by round in one run:
// - BuildFT(kvitRGB) + BuildBitmap at 1024 x 1024 against numpy fft2 + ifft2 of the three channels
//   (ortho, float32), timed inside Python;
// - _MakeMagicWandPointsEx at tolerance 0 on a 6000 x 4000 two-colour picture (a region of about
//   half the pixels) against `convert -fuzz 0 ... floodfill` (one thread, minus a no-op run), and
//   the time and peak memory of _MakeMagicWandPoints on it;
// - CalcImageNumColors and GetDominantColor on the 6000 x 4000 plasma against `identify -format %k`
//   (one thread, minus a no-op run).
// Usage: bench_analysis [rounds] [transform]   (transform: the first case alone, wall and CPU time)
#include <time.h>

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
#include "imaging/core/mask.h"
#include "imaging/processing/ft_image.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/magic_wand.h"

namespace {

std::string Path(const std::string& name) { return bench::DataDir("brellwick-bench-analysis") + "/" + name; }

// A black region of about half the picture with a wavy edge, on white.
void PaintTwoColours(TKVBitmap& bitmap) {
  bitmap.Allocate(6000, 4000, kv24RGB);
  for (int32_t y = 0; y < 4000; ++y) {
    auto* row = reinterpret_cast<TRGB*>(bitmap.GetScanLine(y));
    const int32_t edge = 3000 + static_cast<int32_t>(400 * std::sin(y / 150.0));
    for (int32_t x = 0; x < 6000; ++x) row[x] = x < edge ? TRGB{0, 0, 0} : TRGB{255, 255, 255};
  }
}

void MakeInputs() {
  bench::Run("mkdir -p " + Path(""));
  if (std::system(("test -s " + Path("two.mpc")).c_str()) == 0) return;
  bench::Run("convert -seed 7 -size 6000x4000 plasma: -depth 8 " + Path("plasma.ppm"));
  bench::Run("convert " + Path("plasma.ppm") + " " + Path("plasma.mpc"));
  bench::Run("convert " + Path("plasma.ppm") + " -crop 1024x1024+0+0 +repage " + Path("square.ppm"));
  TKVBitmap two;
  PaintTwoColours(two);
  bench::SavePpm(two, Path("two.ppm"));
  bench::Run("convert " + Path("two.ppm") + " " + Path("two.mpc"));
}

void Report(const char* name, const std::vector<double>& ours, const char* reference,
            const std::vector<double>& theirs) {
  std::printf("%-28s ours %8.1f / %8.1f ms  %-22s %8.1f / %8.1f ms  ratio %.2f / %.2f\n", name, bench::MinOf(ours),
              bench::MedianOf(ours), reference, bench::MinOf(theirs), bench::MedianOf(theirs),
              bench::MinOf(ours) / bench::MinOf(theirs), bench::MedianOf(ours) / bench::MedianOf(theirs));
}

// Wall and CPU milliseconds of numpy's fft2 + ifft2 of the three float32 channels, as Python
// prints them (perf_counter and process_time around the same calls).
std::pair<double, double> NumpyWallAndCpu() {
  const std::string script = Path("fft.py");
  std::ofstream(script) << "import time, numpy\n"
                           "d = open('" + Path("square.ppm") + "', 'rb').read()\n"
                           "a = numpy.frombuffer(d[-1024 * 1024 * 3:], numpy.uint8).reshape(1024, 1024, 3)\n"
                           "chans = [a[:, :, c].astype(numpy.float32) / 255 for c in range(3)]\n"
                           "t, u = time.perf_counter(), time.process_time()\n"
                           "for c in chans: numpy.fft.ifft2(numpy.fft.fft2(c, norm='ortho'), norm='ortho')\n"
                           "print((time.perf_counter() - t) * 1000, (time.process_time() - u) * 1000)\n";
  FILE* pipe = popen(("/usr/bin/python3 " + script).c_str(), "r");
  double wall = 0, cpu = 0;
  if (!pipe || std::fscanf(pipe, "%lf %lf", &wall, &cpu) != 2) throw std::runtime_error("python3-numpy is needed");
  pclose(pipe);
  return {wall, cpu};
}

double NumpyMilliseconds() { return NumpyWallAndCpu().first; }

double CpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The transform alone against numpy, both by wall and by CPU time, in alternating rounds.
void TransformOnly(int rounds, TKVBitmap& square) {
  std::vector<double> oursWall, oursCpu, numpyWall, numpyCpu;
  for (int r = 0; r < rounds; ++r) {
    const double cpu = CpuMilliseconds();
    oursWall.push_back(bench::Milliseconds([&] {
      TKVFtImage image;
      image.BuildFT(&square, kvitRGB);
      TKVBitmap back;
      image.BuildBitmap(&back);
    }));
    oursCpu.push_back(CpuMilliseconds() - cpu);
    const auto [wall, numpyCpuMs] = NumpyWallAndCpu();
    numpyWall.push_back(wall);
    numpyCpu.push_back(numpyCpuMs);
  }
  Report("BuildFT + BuildBitmap, wall", oursWall, "numpy, wall", numpyWall);
  Report("BuildFT + BuildBitmap, CPU", oursCpu, "numpy, CPU", numpyCpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  MakeInputs();
  auto square = bench::LoadPpm(Path("square.ppm"));
  if (argc > 2 && std::strcmp(argv[2], "transform") == 0) {
    TransformOnly(rounds, *square);
    return 0;
  }
  auto plasma = bench::LoadPpm(Path("plasma.ppm"));
  auto two = bench::LoadPpm(Path("two.ppm"));
  const std::string magick = "convert -limit thread 1 ";
  std::vector<double> ft, numpy, wand, fill, colours, dominant, identify;
  TKVMask mask;
  mask.AllocateBits(6000, 4000, 8);
  for (int r = 0; r < rounds; ++r) {
    ft.push_back(bench::Milliseconds([&] {
      TKVFtImage image;
      image.BuildFT(square.get(), kvitRGB);
      TKVBitmap back;
      image.BuildBitmap(&back);
    }));
    numpy.push_back(NumpyMilliseconds());

    mask.Empty();
    wand.push_back(bench::Milliseconds([&] { _MakeMagicWandPointsEx(two.get(), 10, 10, false, 0, &mask, 255); }));
    const double noOp = bench::Seconds(magick + Path("two.mpc") + " null:") * 1000;
    fill.push_back(bench::Seconds(magick + Path("two.mpc") +
                                  " -fuzz 0 -fill 'rgb(1,2,3)' -draw 'color 10,10 floodfill' null:") *
                       1000 -
                   noOp);

    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(plasma.get());
    colours.push_back(bench::Milliseconds([&] { proc.CalcImageNumColors(); }));
    TRGB colour;
    dominant.push_back(bench::Milliseconds([&] { proc.GetDominantColor(colour); }));
    const double idle = bench::Seconds("identify -limit thread 1 -format %w " + Path("plasma.mpc") + " >/dev/null") * 1000;
    identify.push_back(
        bench::Seconds("identify -limit thread 1 -format %k " + Path("plasma.mpc") + " >/dev/null") * 1000 - idle);
  }
  Report("BuildFT + BuildBitmap 1024^2", ft, "numpy fft2 + ifft2", numpy);
  Report("_MakeMagicWandPointsEx", wand, "convert floodfill", fill);
  Report("CalcImageNumColors", colours, "identify %k", identify);
  Report("GetDominantColor", dominant, "identify %k", identify);

  std::vector<double> outline;
  size_t vertices = 0;
  const int64_t before = bench::StatusKb("VmRSS");
  bench::ResetPeak();
  for (int r = 0; r < rounds; ++r)
    outline.push_back(bench::Milliseconds([&] { vertices = _MakeMagicWandPoints(two.get(), 10, 10, false, 0).size(); }));
  std::printf("_MakeMagicWandPoints         %8.1f / %8.1f ms, %zu vertices, peak %lld MB above the inputs\n",
              bench::MinOf(outline), bench::MedianOf(outline), vertices,
              static_cast<long long>((bench::StatusKb("VmHWM") - before) / 1024));
  return 0;
}
