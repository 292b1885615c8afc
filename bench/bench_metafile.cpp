// Metafile import against wmf2gd, interleaved round by round in one run: a placeable WMF of
// 2000 x 1500 pixels holding 20,000 filled polygons and 2,000 texts, turned into an image by
// ImportMetafile (no alpha) and into a PNG by `wmf2gd --maxsize` (process start and PNG write
// included: it has no other way out).
// Usage: bench_metafile [rounds]
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/core/view_globals.h"
#include "tests/support/metafile_builder.h"

namespace {

std::string Path(const std::string& name) { return bench::DataDir("brellwick-bench-metafile") + "/" + name; }

void MakeInput() {
  bench::Run("mkdir -p " + Path(""));
  KVInitViewGlobals();
  const int dpi = gSystemDPIX > 0 ? gSystemDPIX : 96;
  mfb::Wmf wmf(8);
  wmf.Placeable(0, 0, 2000, 1500, uint16_t(dpi)).WindowOrg(0, 0).WindowExt(2000, 1500);
  wmf.Font(-14, "DejaVu Sans").Select(0).Rec(0x0102, {1});
  uint32_t seed = 7;
  const auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return int(seed >> 8) % range;
  };
  for (int i = 0; i < 20000; ++i) {
    const int x = next(1960), y = next(1460);
    wmf.Pen(0, next(3), mfb::Rgb(next(256), next(256), next(256))).Select(1);
    wmf.Brush(0, mfb::Rgb(next(256), next(256), next(256))).Select(2);
    wmf.Polygon({x, y, x + 10 + next(30), y + next(10), x + 5 + next(30), y + 10 + next(30), x, y + next(40)});
    wmf.Delete(1).Delete(2);
    if (i % 10 == 0) wmf.TextOut(next(1900), next(1480), "Metafile text " + std::to_string(i));
  }
  mfb::Save(wmf.Bytes(), Path("shapes.wmf"));
}

double OursSeconds() {
  TKelvoraIO io;
  const auto start = std::chrono::steady_clock::now();
  io.ImportMetafile(Path("shapes.wmf"), -1, -1, false);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (io.Aborting || io.GetKVBitmap()->GetWidth() != 2000) throw std::runtime_error("import failed");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  MakeInput();
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(OursSeconds() * 1000);
    theirs.push_back(bench::Seconds("wmf2gd --maxsize -o " + Path("out.png") + " " + Path("shapes.wmf")) * 1000);
  }
  std::printf("20,000 polygons + 2,000 texts, 2000 x 1500, %d interleaved rounds\n", rounds);
  std::printf("ImportMetafile %8.1f / %8.1f ms   wmf2gd %8.1f / %8.1f ms   ratio %.2f / %.2f (min / median)\n",
              bench::MinOf(ours), bench::MedianOf(ours), bench::MinOf(theirs), bench::MedianOf(theirs),
              bench::MinOf(ours) / bench::MinOf(theirs), bench::MedianOf(ours) / bench::MedianOf(theirs));
  return 0;
}
