// Lens, wave, bump mapping and the radial stretch of the processing component on a 6000 x 4000
// plasma picture, each against comparable ImageMagick work run with one thread (minus its no-op
// run), in interleaved rounds; and the thumbnail drop shadow against the blur of its enlarged
// alpha alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/shadows.h"

namespace {

// Runs a table of cases, each pairing a call on TKelvoraProc with a convert command. Every round
// restores the picture, times our call in process, then times the command and subtracts a run that
// only loads the picture, so process start and loading drop out of the reference. MakeInputs must
// come first, since both the commands and LoadPpm read from the data directory. ShadowCase stands
// apart: both of its sides are loops in this process and no tool is started.
std::string Path(const std::string& name) { return bench::DataDir("brellwick-bench-effects") + "/" + name; }

void MakeInputs() { bench::MakePlasma(bench::DataDir("brellwick-bench-effects")); }

struct TCase {
  const char* name;
  std::function<void(TKelvoraProc&)> ours;
  std::string reference;
};

// The reference times arrive with the no-op run already subtracted.
void Report(const char* name, const std::vector<double>& ours, const std::vector<double>& theirs) {
  const double ourMin = bench::MinOf(ours), ourMedian = bench::MedianOf(ours);
  const double refMin = bench::MinOf(theirs), refMedian = bench::MedianOf(theirs);
  std::printf("%-34s ours %8.1f / %8.1f ms  reference %8.1f / %8.1f ms  ratio %.2f / %.2f\n", name, ourMin,
              ourMedian, refMin, refMedian, ourMin / refMin, ourMedian / refMedian);
  // Output to a pipe or file is held back in a buffer; flushing shows each result as soon as its
  // case is done.
  std::fflush(stdout);
}

// _KVAddSoftShadow(2, 3, 3, true) on a 160 x 120 thumbnail against _KVGBlur(2) of the enlarged
// 176 x 136 alpha alone, 200 calls a round.
void ShadowCase(int rounds) {
  TKVBitmap thumbnail;
  bench::PaintPhotoLike(thumbnail, 160, 120);
  std::vector<double> ours, blur;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(bench::Milliseconds([&] {
      for (int i = 0; i < 200; ++i) {
        TKVBitmap work;
        // The shadow changes its bitmap, so every call gets a fresh copy, and the copying counts
        // in our time.
        work.Assign(&thumbnail);
        _KVAddSoftShadow(&work, 2, 3, 3, true, TRGB{0, 0, 0}, nullptr, nullptr);
      }
    }));
    blur.push_back(bench::Milliseconds([&] {
      for (int i = 0; i < 200; ++i) {
        // A margin of 8 on each side: 160 + 16 = 176 and 120 + 16 = 136.
        TKVBitmap alpha(176, 136, kv8g);
        alpha.Fill(0);
        // Counting both ends, 8 to 167 is 160 columns and 8 to 127 is 120 rows, the size of the
        // thumbnail.
        alpha.FillRect(8, 8, 167, 127, 255);
        _KVGBlur(&alpha, 2, nullptr, nullptr);
      }
    }));
  }
  Report("AddSoftShadow 160x120 (x200)", ours, blur);
}

}  // namespace

int main(int argc, char** argv) {
  const auto [rounds, only] = bench::ParseRoundOptions(argc, argv);
  MakeInputs();
  // An mpc file is ImageMagick's own pixel cache, which it maps instead of decoding, so loading
  // stays cheap; null: discards the result, so no encoder is timed.
  const std::string magick = "convert -limit thread 1 " + Path("plasma.mpc") + " ";
  const std::string noOp = magick + "null:";
  // RadialStretch takes the coefficients 0.02, -0.05, 0 and 1.03 three times over; the Barrel
  // arguments give them once, followed by the centre.
  const TCase cases[] = {
      {"Wave(20, 100, 0, false)", [](TKelvoraProc& p) { p.Wave(20, 100, 0, false); }, magick + "-wave 20x200 null:"},
      {"Lens(whole, 1.7)", [](TKelvoraProc& p) { p.Lens(3000, 2000, 6000, 4000, 1.7); },
       magick + "-implode 0.5 null:"},
      {"BumpMapping(centred, 50)",
       [](TKelvoraProc& p) { p.BumpMapping(3000, 2000, 3000, 2000, 50, TRGB{255, 255, 255}); },
       magick + "-shade 120x45 null:"},
      {"RadialStretch(barrel)",
       [](TKelvoraProc& p) { p.RadialStretch(0.02, -0.05, 0, 1.03, 0.02, -0.05, 0, 1.03, 0.02, -0.05, 0, 1.03); },
       magick + "-virtual-pixel black -interpolate nearest-neighbor -filter point -distort Barrel "
                "\"0.02 -0.05 0 1.03 3000.5 2000.5\" null:"},
  };
  auto plasma = bench::LoadPpm(Path("plasma.ppm"));
  for (const TCase& c : cases) {
    // The filter matches any part of a name, so "Le" selects the Lens case; an empty filter runs
    // all.
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    TKVBitmap image;
    bench::KeepInMemory(image);
    // Declared after image, so it goes before the bitmap it is attached to.
    TKelvoraProc proc;
    proc.AutoUndo = false;
    proc.SetAttachedKVBitmap(&image);
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
      // The effects work on the attached bitmap itself, so each round starts again from the
      // plasma, outside the timed part.
      image.Assign(plasma.get());
      ours.push_back(bench::Milliseconds([&] { c.ours(proc); }));
      // Measured anew in each round, right before the command it is subtracted from, so both see
      // the same machine load.
      const double idle = bench::Seconds(noOp) * 1000;
      theirs.push_back(bench::Seconds(c.reference) * 1000 - idle);
    }
    Report(c.name, ours, theirs);
  }
  if (only.empty() || std::string("AddSoftShadow").find(only) != std::string::npos) ShadowCase(rounds);
  return 0;
}
