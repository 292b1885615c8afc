// The processing component's clipboard at 24 MP (6000 x 4000), on the in-memory clipboard:
// - pasting a 24-bit picture into a 256-colour image, against `convert +dither -remap` onto the
//   same palette (one thread, minus its no-op run), in interleaved rounds;
// - the peak memory that CopyToClipboard(true) adds, against the raw and DIB sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/processing/kelvora_proc.h"
#include "platform/clipboard.h"

namespace {

std::string Path(const std::string& name) { return bench::DataDir("brellwick-bench-clipboard") + "/" + name; }

void MakeInputs() {
  bench::Run("mkdir -p " + Path(""));
  // The palette is written last, so finding it non-empty means the earlier files were made too and
  // the slow generation can be skipped.
  if (std::system(("test -s " + Path("palette.ppm")).c_str()) == 0) return;
  bench::Run("convert -seed 7 -size 6000x4000 plasma: -depth 8 " + Path("plasma.ppm"));
  // The MPC form is ImageMagick's own pixel cache, which it maps instead of decoding, so the
  // reference spends little time on reading.
  bench::Run("convert " + Path("plasma.ppm") + " " + Path("plasma.mpc"));
  // 256 colours of the picture, one pixel each.
  bench::Run("convert " + Path("plasma.ppm") + " -colors 256 -unique-colors -depth 8 " + Path("palette.ppm"));
}

void Paste(int rounds, TKVBitmap& picture, TKVBitmap& palette) {
  TMemoryClipboard clipboard;
  SetClipboard(&clipboard);
  {
    // The source component lives only for the copy; the paste below gets its picture from the
    // clipboard.
    TKelvoraProc source;
    source.SetAttachedKVBitmap(&picture);
    source.CopyToClipboard(true);
  }
  TKVBitmap target(picture.GetWidth(), picture.GetHeight(), kv8p);
  // The palette picture is a single row with one pixel for each colour, so its width is the number
  // of entries to set.
  for (int32_t i = 0; i < palette.GetWidth(); ++i)
    target.SetPalette(i, reinterpret_cast<const TRGB*>(palette.GetScanLine(0))[i]);
  TKelvoraProc proc;
  // Keeps undo recording out of the timed paste.
  proc.AutoUndo = false;
  proc.SetAttachedKVBitmap(&target);
  const std::string magick = "convert -limit thread 1 " + Path("plasma.mpc") + " ";
  std::vector<double> ours, theirs;
  // Each round times the paste, the no-op and the reference in turn, so a slow spell of the
  // machine touches them alike. Subtracting the no-op removes start-up and reading: 900 ms less
  // 100 ms counts as 800.
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(bench::Milliseconds([&] { proc.PointPasteFromClip(0, 0, false); }));
    const double noOp = bench::Seconds(magick + "null:") * 1000;
    theirs.push_back(bench::Seconds(magick + "+dither -remap " + Path("palette.ppm") + " null:") * 1000 - noOp);
  }
  std::printf("paste into 256 colours  ours %7.1f / %7.1f ms  convert +dither -remap %7.1f / %7.1f ms  ratio %.2f / %.2f\n",
              bench::MinOf(ours), bench::MedianOf(ours), bench::MinOf(theirs), bench::MedianOf(theirs),
              bench::MinOf(ours) / bench::MinOf(theirs), bench::MedianOf(ours) / bench::MedianOf(theirs));
  // The clipboard is a local object, so it must be unregistered before it goes out of scope.
  SetClipboard(nullptr);
}

void CopyPeak(TKVBitmap& picture) {
  TMemoryClipboard clipboard;
  SetClipboard(&clipboard);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(&picture);
  // The order matters: the resident size is the baseline, and the peak is then reset so that the
  // earlier loading of the pictures does not count as growth.
  const int64_t before = bench::StatusKb("VmRSS:");
  bench::ResetPeak();
  proc.CopyToClipboard(true);
  const int64_t grown = bench::StatusKb("VmHWM:") - before;
  std::string dib, raw;
  // Fetched only after the peak has been read, because this copy of the DIB would raise it. A
  // ratio near 1 means the copy needed little beyond the two stored forms.
  clipboard.GetData(CF_DIB, dib);
  const int64_t sizes = int64_t(dib.size() + picture.CalcRAWSize()) / 1024;
  std::printf("CopyToClipboard(true)   peak grew %lld KB  raw + DIB %lld KB  ratio %.3f\n", (long long)grown,
              (long long)sizes, double(grown) / double(sizes));
  SetClipboard(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  // 14 is the length of "--interleaved=". Text that is no number gives 0, which is raised to 1 so
  // that there is always a round to report.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--interleaved=", 14) == 0) rounds = std::max(1, std::atoi(argv[i] + 14));
  MakeInputs();
  auto picture = bench::LoadPpm(Path("plasma.ppm"));
  auto palette = bench::LoadPpm(Path("palette.ppm"));
  picture->MinFileSize = INT64_MAX;
  // Runs before the paste, whose freed memory could otherwise stay resident, lift the baseline and
  // hide growth.
  CopyPeak(*picture);
  Paste(rounds, *picture, *palette);
  return 0;
}
