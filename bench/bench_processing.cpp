// The processing component on the 6000 x 4000 plasma image, interleaved with its references in
// the same run: quarter turn and mirror against pnmflip and ImageMagick, shear rotation and
// bilinear quick rotate against ImageMagick, undo against copying the PPM through the temporary
// folder. ImageMagick runs with one thread, netpbm as it is; each reference has the matching
// no-op run subtracted (reading and writing the PPM for netpbm and cp, reading for ImageMagick).
// Usage: bench_processing [ROUNDS]     (default 5)
//        bench_processing bounded   (the calls whose cost follows an argument, on 1000 x 1000)
#include <sys/stat.h>
#include <time.h>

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
#include "imaging/processing/ft_image.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/kelvora_proc.h"

namespace {

std::string DataDir() { return bench::DataDir("brellwick-bench-processing"); }
std::string Path(const std::string& name) { return DataDir() + "/" + name; }

// Makes the inputs only when they aren't there yet, so later runs work on the same picture.
void MakeInputs() {
  struct stat st;
  // in.mpc is written last, so finding it implies that in.ppm was made before it.
  if (stat(Path("in.mpc").c_str(), &st) == 0) return;
  bench::Run("mkdir -p " + DataDir());
  std::fprintf(stderr, "making the plasma input in %s ...\n", DataDir().c_str());
  // The fixed seed makes the plasma repeatable if the folder has to be filled again.
  bench::Run("convert -seed 7 -size 6000x4000 plasma: -depth 8 " + Path("in.ppm"));
  // MPC is ImageMagick's own pixel cache format, which it can load with almost no decoding, so
  // reading weighs little in its timings.
  bench::Run("convert " + Path("in.ppm") + " " + Path("in.mpc"));
}

// One row of the result table: a call on the component and the shell command it is measured
// against. The call gets a component already attached to a fresh copy of the source.
struct TCase {
  std::string name;
  std::function<void(TKelvoraProc&)> ours;
  std::string reference;  // a shell command
  std::string noop;       // subtracted from it
};

// Times work inside this process. bench::Seconds is the counterpart for shell commands, and main
// uses both. The steady clock isn't moved by changes to the system time.
double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes seconds and gives milliseconds. The vector comes by value because sorting reorders it, and
// it must not be empty. With an even count the upper middle value is taken: of four values, the
// third.
std::pair<double, double> MinMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front() * 1000, v[v.size() / 2] * 1000};
}


// CPU time of the whole process, summed over its threads, so a call that runs in parallel can show
// more CPU than wall time.
double CpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The calls whose cost follows an argument, once each on a 1000 x 1000 grainy gradient: CPU time and what
// the call gave (a refusal gives the start angle, 0, nil or the picture unchanged).
void BoundedCalls() {
  auto picture = std::make_unique<TKVBitmap>(1000, 1000, kv24RGB);
  for (int32_t y = 0; y < 1000; ++y)
    for (int32_t x = 0; x < 1000; ++x)
      reinterpret_cast<TRGB*>(picture->GetScanLine(y))[x] = TRGB{uint8_t(x ^ y), uint8_t(y), uint8_t(x)};
  // Grain over the gradient, so that edges come everywhere.
  uint32_t seed = 7;
  for (int32_t y = 0; y < 1000; ++y)
    for (int32_t x = 0; x < 1000; ++x) {
      seed = seed * 1103515245u + 12345u;
      TRGB& p = reinterpret_cast<TRGB*>(picture->GetScanLine(y))[x];
      // Half the old value is at most 127 and the top seven bits of the seed are at most 127, so
      // the sum stays within 254 and can't wrap: 200 with grain 100 gives 200.
      p.g = uint8_t(p.g / 2 + (seed >> 25));
    }
  // Each entry pairs a printed label with the call itself. The labels are typed by hand, so a
  // change to an argument has to be made in both places.
  const std::vector<std::pair<std::string, std::function<std::string(TKelvoraProc&)>>> calls = {
      {"AddSoftShadow(9000, 0, 0, true)", [](TKelvoraProc& p) {
         p.AddSoftShadow(9000, 0, 0, true, clBlack);
         // The width shows whether the call changed the picture's size: 1000 means that it stayed
         // as it was.
         return std::to_string(p.GetKVBitmap()->GetWidth()) + " wide";
       }},
      {"AddSoftShadow(4000, 0, 0, true)", [](TKelvoraProc& p) {
         p.AddSoftShadow(4000, 0, 0, true, clBlack);
         return std::to_string(p.GetKVBitmap()->GetWidth()) + " wide";
       }},
      {"AddSoftShadow(30, 5, 5, true)", [](TKelvoraProc& p) {
         p.AddSoftShadow(30, 5, 5, true, clBlack);
         return std::to_string(p.GetKVBitmap()->GetWidth()) + " wide";
       }},
      {"SkewDetectionFine(0, 0.001, 36, false)",
       [](TKelvoraProc& p) { return std::to_string(p.SkewDetectionFine(0, 0.001, 36, false)); }},
      {"SkewDetectionFine(0, 0.01, 36, false)",
       [](TKelvoraProc& p) { return std::to_string(p.SkewDetectionFine(0, 0.01, 36, false)); }},
      {"SkewDetectionFine(0, 0.1, 36, false)",
       [](TKelvoraProc& p) { return std::to_string(p.SkewDetectionFine(0, 0.1, 36, false)); }},
      {"SkewDetection(8000, 180, 0.1, true)",
       [](TKelvoraProc& p) { return std::to_string(p.SkewDetection(8000, 180, 0.1, true)); }},
      {"SkewDetection(4000, 180, 0.1, true)",
       [](TKelvoraProc& p) { return std::to_string(p.SkewDetection(4000, 180, 0.1, true)); }},
      {"SkewDetection(16384, 180, 0.1, false)",
       [](TKelvoraProc& p) { return std::to_string(p.SkewDetection(16384, 180, 0.1, false)); }},
      {"SkewDetection(1400, 180, 0.1, true)",
       [](TKelvoraProc& p) { return std::to_string(p.SkewDetection(1400, 180, 0.1, true)); }},
      {"FTCreateImage(kvitRGB, 16384, 16384)",
       [](TKelvoraProc& p) { return p.FTCreateImage(kvitRGB, 16384, 16384) ? "built" : "nil"; }},
      {"FTCreateImage(kvitRGB, 16384, 1)",
       [](TKelvoraProc& p) { return p.FTCreateImage(kvitRGB, 16384, 1) ? "built" : "nil"; }},
      {"FTCreateImage(kvitRGB, -1, -1)",
       [](TKelvoraProc& p) { return p.FTCreateImage(kvitRGB, -1, -1) ? "built" : "nil"; }},
      {"EdgeDetect_ShenCastan(0.99, 0.9, 99, 0, true)", [](TKelvoraProc& p) {
         // The four calls of this group differ only in the third argument, so their times show how
         // the cost follows it. The text printed says only that the call returned.
         p.EdgeDetect_ShenCastan(0.99, 0.9, 99, 0, true);
         return "done";
       }},
      {"EdgeDetect_ShenCastan(0.99, 0.9, 999, 0, true)", [](TKelvoraProc& p) {
         p.EdgeDetect_ShenCastan(0.99, 0.9, 999, 0, true);
         return "done";
       }},
      {"EdgeDetect_ShenCastan(0.99, 0.9, INT32_MAX, 0, true)", [](TKelvoraProc& p) {
         p.EdgeDetect_ShenCastan(0.99, 0.9, INT32_MAX, 0, true);
         return "done";
       }},
      {"EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true)", [](TKelvoraProc& p) {
         p.EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true);
         return "done";
       }},
      {"MedianFilter(101, 101, ...)", [](TKelvoraProc& p) {
         p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter);
         // The filter call's own outcome isn't looked at here; the number of undo entries
         // afterwards is printed as the result.
         return std::to_string(p.UndoCount()) + " undo";
       }},
      {"MedianFilter(501, 501, ...)", [](TKelvoraProc& p) {
         p.MedianFilter(501, 501, 50, 50, 50, 50, mfMedianFilter);
         return std::to_string(p.UndoCount()) + " undo";
       }},
  };
  for (const auto& [name, call] : calls) {
    // Each call gets its own copy and component, so no change or undo entry carries over to the
    // next. The image is declared first and so outlives the component attached to it.
    TKVBitmap image;
    image.Assign(picture.get());
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(&image);
    // Both clocks start after the copy and the attaching, so only the call is measured.
    const double cpu = CpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    const std::string result = call(proc);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-52s CPU %9.1f ms  wall %9.1f ms  %s\n", name.c_str(), CpuMilliseconds() - cpu, wall,
                result.c_str());
    // Shows each line at once, even through a pipe, as the next call may take long.
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before MakeInputs, since this mode draws its own picture and needs neither the input
  // files nor the tools.
  if (argc > 1 && std::string(argv[1]) == "bounded") {
    BoundedCalls();
    return 0;
  }
  // atoi gives 0 for text that isn't a number, which is raised to 1, so there is always a value
  // for MinMedian. Without an argument it is 5.
  const int rounds = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 5;
  MakeInputs();
  const std::unique_ptr<TKVBitmap> source = bench::LoadPpm(Path("in.ppm"));
  const std::string in = Path("in.ppm"), mpc = Path("in.mpc"), magick = "convert -limit thread 1 " + mpc;
  // Reads and writes the PPM without turning it, which is the part of pnmflip's time to take off.
  const std::string netpbmNoop = "pamtopnm " + in + " > /dev/null";
  // The null: output drops the result, so this run is start-up and reading only, and the
  // references that end in null: don't write a picture either.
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
         // Saving and restoring are timed together, matching the two copies made by the reference,
         // whose no-op is the shell's true.
         p.SaveUndo(kvuImage);
         p.Undo();
       },
       "cp " + in + " " + tmp + " && cp " + tmp + " " + Path("back.ppm"), "true"},
  };
  std::vector<std::vector<double>> ours(cases.size()), theirs(cases.size());
  // Rounds are the outer loop, so a slow spell of the machine spreads over all cases and over both
  // sides instead of falling on one of them.
  for (int r = 0; r < rounds; ++r) {
    for (size_t c = 0; c < cases.size(); ++c) {
      TKVBitmap image;
      // Set before Assign, so that the copy's pixels are held in memory and no file access enters
      // the timing.
      image.MinFileSize = INT64_MAX;
      image.SetLocation(kvMemory);
      image.Assign(source.get());
      TKelvoraProc proc;
      // With automatic undo on, the transforms would be charged for saving the picture as well.
      // The undo case calls SaveUndo itself.
      proc.AutoUndo = false;
      proc.SetAttachedKVBitmap(&image);
      ours[c].push_back(Seconds([&] { cases[c].ours(proc); }));
      // Each round takes off a no-op run of its own: 0.9 s for the reference and 0.2 s for the
      // no-op count as 0.7 s.
      theirs[c].push_back(bench::Seconds(cases[c].reference) - bench::Seconds(cases[c].noop));
    }
  }
  std::printf("6000 x 4000 plasma, %d interleaved rounds (ms: min / median)\n", rounds);
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto [ourMin, ourMedian] = MinMedian(ours[c]);
    const auto [refMin, refMedian] = MinMedian(theirs[c]);
    // A ratio below 1 means that the component was faster: 50 ms against 200 ms prints 0.25.
    // Minimum is set against minimum and median against median, so the two values may come from
    // different rounds.
    std::printf("%-40s ours %7.1f / %7.1f   ref %7.1f / %7.1f   ratio %.2f / %.2f\n", cases[c].name.c_str(), ourMin,
                ourMedian, refMin, refMedian, ourMin / refMin, ourMedian / refMedian);
  }
  return 0;
}
