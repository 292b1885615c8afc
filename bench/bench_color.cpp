// Tone and colour operations of the processing component on a 6000 x 4000 plasma picture, and the
// retinex on its 3000 x 2000 reduction, each against its reference tool run with one thread
// (ImageMagick minus its no-op run; gmic minus its no-op run), in interleaved rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/processing/kelvora_proc.h"

namespace {

std::string Path(const std::string& name) { return bench::DataDir("brellwick-bench-color") + "/" + name; }

void MakeInputs() {
  bench::MakePlasma(bench::DataDir("brellwick-bench-color"));
  const std::string full = Path("plasma.ppm"), half = Path("half.ppm");
  // half.mpc is the last file made, so its presence means the reduction is complete.
  if (std::system(("test -s " + Path("half.mpc")).c_str()) == 0) return;
  bench::Run("convert " + full + " -resize 3000x2000 " + half);
  bench::Run("convert " + half + " " + Path("half.mpc"));
}

// One operation with its reference. The no-op command reads the same input as the reference, so
// their difference leaves the operation itself.
struct TCase {
  const char* name;
  bool half;                   // works on the 3000 x 2000 reduction
  bool restores;               // restores an undo entry recorded before the timing
  std::function<void(TKelvoraProc&)> ours;
  std::string reference;       // the reference command
  std::string noOp;            // its no-op run
};

// Takes the vector by value, so sorting leaves the caller's order alone. With an even count the
// upper middle value is returned: the third of four. The vector must not be empty.
std::pair<double, double> MinMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const auto [rounds, only] = bench::ParseRoundOptions(argc, argv);
  MakeInputs();
  const std::string magick = "convert -limit thread 1 " + Path("plasma.mpc") + " ";
  // The environment variable holds gmic to one thread, as the limit option does for ImageMagick.
  // Its no-op also writes a picture, so the cost of output cancels too.
  const std::string gmic = "OMP_NUM_THREADS=1 gmic -v -1 " + Path("half.ppm") + " ";
  const TCase cases[] = {
      {"brightness dialog step", false, true,
       [](TKelvoraProc& p) {
         // One step of a dialog's preview: the previous result is undone and the new setting
         // applied to the restored picture. Both parts are timed, and the undo needs the entry
         // saved before the clock starts.
         p.Undo();
         p.AdjustBrightnessContrastSaturation(20, 30, -10);
       },
       magick + "-modulate 100,90 -brightness-contrast 20x30 null:", magick + "null:"},
      {"GammaCorrect(2.2)", false, false, [](TKelvoraProc& p) { p.GammaCorrect(2.2); }, magick + "-gamma 2.2 null:",
       magick + "null:"},
      {"HSLvar(30, 10, 10)", false, false, [](TKelvoraProc& p) { p.HSLvar(30, 10, 10); },
       magick + "-modulate 110,110,117 null:", magick + "null:"},
      {"AutoKelvorahance2(3, 0, 1.2, 240)", true, false,
       [](TKelvoraProc& p) { p.AutoKelvorahance2(3, 0, 1.2, 240, false); },
       gmic + "-retinex 1,rgb,1,1,3,8.2,40.4 -o " + Path("retinex.ppm"), gmic + "-o " + Path("noop.ppm")},
  };
  auto full = bench::LoadPpm(Path("plasma.ppm"));
  auto half = bench::LoadPpm(Path("half.ppm"));
  for (const TCase& c : cases) {
    // An empty filter runs every case; otherwise the name must contain the given text.
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    TKVBitmap image;
    bench::KeepInMemory(image);
    TKelvoraProc proc;
    // Undo data stays in memory, so disk speed does not enter the times.
    proc.UndoLocation = kvMemory;
    proc.SetAttachedKVBitmap(&image);
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
      // The operations change the image in place, so each round starts again from the unchanged
      // picture, outside the timing.
      image.Assign(c.half ? half.get() : full.get());
      // Dropping the entries of the last round keeps memory use level from round to round. It has
      // to come before the save below, which would otherwise be cleared as well.
      proc.ClearUndo();
      // Saved after the assignment, so the entry holds the unchanged picture that the timed Undo
      // brings back.
      if (c.restores) proc.SaveUndoCaptioned("AdjustBrightnessContrastSaturation", kvuImage);
      ours.push_back(bench::Milliseconds([&] { c.ours(proc); }));
      // The no-op is measured again in every round, next to its reference, so that both see the
      // same load on the machine.
      const double noOp = bench::Seconds(c.noOp) * 1000;
      theirs.push_back(bench::Seconds(c.reference) * 1000 - noOp);
    }
    // The minimum and the median are taken separately for each side, so the two values behind a
    // ratio may come from different rounds. A ratio below 1 means the component took less time
    // than the tool.
    const auto [ourMin, ourMedian] = MinMedian(ours);
    const auto [refMin, refMedian] = MinMedian(theirs);
    std::printf("%-36s ours %7.1f / %7.1f ms  reference %7.1f / %7.1f ms  ratio %.2f / %.2f\n", c.name, ourMin,
                ourMedian, refMin, refMedian, ourMin / refMin, ourMedian / refMedian);
    std::fflush(stdout);
  }
  return 0;
}
