// The thumbnail grid filling a folder of 200 JPEG files of 3000 x 2000 (the set bench_jpeg uses for
// its thumbnail throughput), against vipsthumbnail --size 128x128 in 8 processes (xargs -P 8
// -n 25) and in one process, interleaved in the same run after one warm-up pass of each.
// The grid is offscreen, StoreType kvtThumb, 128 x 128 cells, the default ThreadPoolSize, and a
// client that shows every cell; the time runs from FillFromDirectory to OnAllDisplayed. Also one
// repaint of the full grid from the cache store.
// Usage: bench_thumbnail_grid [rounds]   (default 5)
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "bench_support.h"
#include "imaging/core/library_init.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/bitmap.h"
#include "platform/system_metrics.h"
#include "thumbnail_set.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kCell = 128, kColumns = 20, kRows = 10;

struct TTimes {
  double fill = 0;     // seconds, FillFromDirectory to OnAllDisplayed
  double cpu = 0;      // processor seconds of all threads during the fill
  double repaint = 0;  // seconds, one full repaint from the cache store
};

TTimes RunGrid(const std::string& dir) {
  QWidget form;
  const int32_t width = 4 + kColumns * (kCell + 4), height = 4 + kRows * (kCell + 4);
  form.resize(width + 20, height + 20);
  TKelvoraMView grid;
  grid.SetBorderStyle(bsNone);
  grid.SetParentWindow(&form);
  grid.SetBounds(0, 0, width, height);
  grid.StoreType = kvtThumb;
  grid.SetThumbWidth(kCell);
  grid.SetThumbHeight(kCell);
  grid.SetGridWidth(-1);
  form.show();
  QCoreApplication::processEvents();  // the empty grid's first paint
  bool done = false;
  grid.OnAllDisplayed = [&](void*) { done = grid.GetImageCount() > 0; };
  const auto start = Clock::now();
  const double cpuStart = bench::CpuSeconds(RUSAGE_SELF);
  grid.FillFromDirectory(dir);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  TTimes times;
  times.fill = std::chrono::duration<double>(Clock::now() - start).count();
  times.cpu = bench::CpuSeconds(RUSAGE_SELF) - cpuStart;
  int32_t shown = 0;
  for (int32_t i = 0; i < grid.GetImageCount(); ++i) shown += grid.HasImageEntry(i) || grid.HasCacheEntry(i);
  if (shown != bench::kThumbnailFiles) std::fprintf(stderr, "only %d of the items have pixels\n", shown);
  grid.Paint();  // every cell now comes from the cache store
  const auto paintStart = Clock::now();
  grid.Paint();
  times.repaint = std::chrono::duration<double>(Clock::now() - paintStart).count();
  return times;
}

// Wall seconds; cpu receives the processor seconds of the tool's processes.
double RunVips(const std::string& dir, bool parallel, double& cpu) {
  const std::string out = dir + "/out/%s.jpg";
  const std::string command = parallel ? "ls " + dir + "/*.jpg | xargs -P 8 -n 25 vipsthumbnail --size 128x128 -o " + out
                                       : "vipsthumbnail --size 128x128 -o " + out + " " + dir + "/*.jpg";
  const double cpuStart = bench::CpuSeconds(RUSAGE_CHILDREN);
  const double wall = bench::Seconds(command);
  cpu = bench::CpuSeconds(RUSAGE_CHILDREN) - cpuStart;
  return wall;
}

double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InitializePlatform();
  KVInitializeLibrary();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string& dir = bench::ThumbnailSet();
  double cpu = 0;
  RunGrid(dir);  // warm-up passes
  RunVips(dir, true, cpu);
  RunVips(dir, false, cpu);
  std::vector<double> grid, gridCpu, repaint, vips8, vips8Cpu, vips1, vips1Cpu;
  for (int r = 0; r < rounds; ++r) {
    const TTimes t = RunGrid(dir);
    grid.push_back(t.fill);
    gridCpu.push_back(t.cpu);
    repaint.push_back(t.repaint);
    vips8.push_back(RunVips(dir, true, cpu));
    vips8Cpu.push_back(cpu);
    vips1.push_back(RunVips(dir, false, cpu));
    vips1Cpu.push_back(cpu);
  }
  const double files = bench::kThumbnailFiles;
  std::printf("%d interleaved rounds, files per second (min time / median time):\n", rounds);
  std::printf("  grid, 5 loads           %7.1f / %7.1f\n", files / Min(grid), files / Median(grid));
  std::printf("  vipsthumbnail, 8 procs  %7.1f / %7.1f\n", files / Min(vips8), files / Median(vips8));
  std::printf("  vipsthumbnail, 1 proc   %7.1f / %7.1f\n", files / Min(vips1), files / Median(vips1));
  std::printf("  grid / vips 8 procs     %7.2f / %7.2f\n", Min(vips8) / Min(grid), Median(vips8) / Median(grid));
  std::printf("processor ms per file (median): grid %.1f, vipsthumbnail 8 procs %.1f, 1 proc %.1f\n",
              Median(gridCpu) * 1000 / files, Median(vips8Cpu) * 1000 / files, Median(vips1Cpu) * 1000 / files);
  std::printf("full repaint from the cache store: %.2f / %.2f ms\n", Min(repaint) * 1000, Median(repaint) * 1000);
  return 0;
}
