// The shell list view in details: from FillList of a folder of 20,000 files to the end of the
// first paint of a 1000 x 700 window, against `LC_ALL=C ls -l` of the same folder in the same run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "shell/shell_list_view.h"

namespace {

constexpr int kFiles = 20000;

const std::string& Folder() {
  static const std::string folder = [] {
    const std::string dir = bench::DataDir("brellwick-bench-list-view");
    struct stat st;
    if (stat((dir + "/f19999.jpg").c_str(), &st) != 0) {
      bench::Run("mkdir -p '" + dir + "'");
      for (int i = 0; i < kFiles; ++i)
        std::ofstream(dir + "/f" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : i % 3 == 1 ? ".png" : ".txt"))
            << std::string(size_t(i % 4096), 'x');
    }
    return dir;
  }();
  return folder;
}

void BM_ListViewFillAndPaint(benchmark::State& state) {
  QWidget form;
  form.resize(1000, 700);
  TStShellListView view;
  view.SetBounds(0, 0, 1000, 700);
  view.SetParentWindow(&form);
  form.show();
  QApplication::processEvents();
  view.SetViewStyle(vsReport);
  TStShellFolder folder(Folder(), nullptr);
  for (auto _ : state) {
    view.FillList(&folder);
    view.Repaint();  // the first paint of the window
    if (view.GetItemCount() != kFiles) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_LsL(benchmark::State& state) {
  const std::string command = "LC_ALL=C ls -l '" + Folder() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
  state.SetItemsProcessed(state.iterations() * kFiles);
}

}  // namespace

BENCHMARK(BM_ListViewFillAndPaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LsL)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Folder();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
