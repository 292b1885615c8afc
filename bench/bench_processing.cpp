// The processing component on the 6000 x 4000 plasma image, interleaved with its references in
// the same run: quarter turn and mirror against pnmflip and ImageMagick, shear rotation and
// bilinear quick rotate against ImageMagick, undo against copying the PPM through the temporary
// folder. ImageMagick runs with one thread, netpbm as it is; each reference has the matching
// no-op run subtracted (reading and writing the PPM for netpbm and cp, reading for ImageMagick).
// Usage: bench_processing [ROUNDS]     (default 5)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/processing/kelvora_proc.h"

namespace {

std::string DataDir() { return bench::DataDir("brellwick-bench-processing"); }
std::string Path(const std::string& name) { return DataDir() + "/" + name; }

void MakeInputs() {
  struct stat st;
  if (stat(Path("in.mpc").c_str(), &st) == 0) return;
  bench::Run("mkdir -p " + DataDir());
  std::fprintf(stderr, "making the plasma input in %s ...\n", DataDir().c_str());
  bench::Run("convert -seed 7 -size 6000x4000 plasma: -depth 8 " + Path("in.ppm"));
  bench::Run("convert " + Path("in.ppm") + " " + Path("in.mpc"));
}

struct TCase {
  std::string name;
  std::function<void(TKelvoraProc&)> ours;
  std::string reference;  // a shell command
  std::string noop;       // subtracted from it
};

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::pair<double, double> MinMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front() * 1000, v[v.size() / 2] * 1000};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 5;
  MakeInputs();
  const std::unique_ptr<TKVBitmap> source = bench::LoadPpm(Path("in.ppm"));
  const std::string in = Path("in.ppm"), mpc = Path("in.mpc"), magick = "convert -limit thread 1 " + mpc;
  const std::string netpbmNoop = "pamtopnm " + in + " > /dev/null";
  const std::string magickNoop = magick + " null:";
  const std::string tmp = Path("copy.ppm");
  const std::vector<TCase> cases = {
      {"Rotate(-90) / pnmflip -cw", [](TKelvoraProc& p) { p.Rotate(-90, true, kvrBilinear, 0); },
       "pnmflip -cw " + in + " > /dev/null", netpbmNoop},
      {"Rotate(-90) / -rotate -90", [](TKelvoraProc& p) { p.Rotate(-90, true, kvrBilinear, 0); },
       magick + " -rotate -90 null:", magickNoop},
      {"Flip / pnmflip -lr", [](TKelvoraProc& p) { p.Flip(fdHorizontal); }, "pnmflip -lr " + in + " > /dev/null",
       netpbmNoop},
      {"Flip / -flop", [](TKelvoraProc& p) { p.Flip(fdHorizontal); }, magick + " -flop null:", magickNoop},
      {"Rotate(30) shears / -rotate 30", [](TKelvoraProc& p) { p.Rotate(30, true, kvrFast, 0); },
       magick + " -rotate 30 null:", magickNoop},
      {"Rotate(30) bilinear / +distort SRT 30", [](TKelvoraProc& p) { p.Rotate(30, true, kvrBilinear, 0); },
       magick + " -filter point -interpolate bilinear +distort SRT 30 null:", magickNoop},
      {"SaveUndo + Undo / cp there and back",
       [](TKelvoraProc& p) {
         p.SaveUndo(kvuImage);
         p.Undo();
       },
       "cp " + in + " " + tmp + " && cp " + tmp + " " + Path("back.ppm"), "true"},
  };
  std::vector<std::vector<double>> ours(cases.size()), theirs(cases.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t c = 0; c < cases.size(); ++c) {
      TKVBitmap image;
      image.MinFileSize = INT64_MAX;
      image.SetLocation(kvMemory);
      image.Assign(source.get());
      TKelvoraProc proc;
      proc.AutoUndo = false;
      proc.SetAttachedKVBitmap(&image);
      ours[c].push_back(Seconds([&] { cases[c].ours(proc); }));
      theirs[c].push_back(bench::Seconds(cases[c].reference) - bench::Seconds(cases[c].noop));
    }
  }
  std::printf("6000 x 4000 plasma, %d interleaved rounds (ms: min / median)\n", rounds);
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto [ourMin, ourMedian] = MinMedian(ours[c]);
    const auto [refMin, refMedian] = MinMedian(theirs[c]);
    std::printf("%-40s ours %7.1f / %7.1f   ref %7.1f / %7.1f   ratio %.2f / %.2f\n", cases[c].name.c_str(), ourMin,
                ourMedian, refMin, refMedian, ourMin / refMin, ourMedian / refMedian);
  }
  return 0;
}
