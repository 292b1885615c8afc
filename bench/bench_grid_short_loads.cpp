// The thumbnail grid's loader on 200 short loads (a registered format whose reader sleeps 5 ms and
// makes an 8 x 4 picture): from LoadVisibleItems until every item has pixels, with the default
// ThreadPoolSize of 5, against the same 200 loads run one after another on one thread through
// one TKelvoraIO, interleaved in the same run after one warm-up pass of each.
// Usage: bench_grid_short_loads [rounds]   (default 7)
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/library_init.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/stream.h"
#include "platform/system_metrics.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kItems = 200, kFileType = 7301;

// Accepts a file only if six bytes can be read and they match the marker written by MakeFiles; a
// shorter file is refused.
bool TryShort(TStream& stream, int32_t) {
  char magic[6] = {};
  return stream.Read(magic, 6) == 6 && std::string(magic, 6) == "SHORT1";
}

// The stream is ignored: the sleep stands for the whole cost of a load. 200 loads in a row
// therefore take at least 200 x 5 ms = 1 s, while five at a time need at least 0.2 s, which puts
// the ideal speed-up near 5.
void ReadShort(TStream&, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec&, bool) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bitmap.Allocate(8, 4, kv24RGB);
  params.Width = 8;
  params.Height = 4;
}

std::vector<std::string> MakeFiles() {
  const auto dir = std::filesystem::temp_directory_path() / "brellwick_bench_short_loads";
  std::filesystem::create_directories(dir);
  std::vector<std::string> files;
  for (int32_t i = 0; i < kItems; ++i) {
    files.push_back((dir / ("item" + std::to_string(i) + ".short")).string());
    // The temporary stream closes at the end of the statement, so each six-byte file is complete
    // before the next is made.
    std::ofstream(files.back(), std::ios::binary) << "SHORT1";
  }
  return files;
}

// Builds a new form and grid for each pass, so that no picture from an earlier pass counts as
// loaded.
double RunGrid(const std::vector<std::string>& files) {
  QWidget form;
  form.resize(1200, 1200);
  TKelvoraMView grid;
  grid.SetParentWindow(&form);
  // Every item has to fit in view, since only visible ones are asked for and the wait below needs
  // all 200. Without gaps, 1100 / 40 gives 27 columns and 27 rows, room for 729.
  grid.SetBounds(0, 0, 1100, 1100);
  grid.SetThumbWidth(40);
  grid.SetThumbHeight(40);
  grid.SetGridWidth(-1);
  for (int32_t i = 0; i < kItems; ++i) {
    grid.InsertImageEx(i);
    grid.SetImageFileName(i, files[size_t(i)]);
  }
  grid.Update();
  // The clock starts after the items are inserted and named, so only loading is timed.
  const auto start = Clock::now();
  grid.LoadVisibleItems();
  for (;;) {
    int32_t loaded = 0;
    // Adds 1 for each item that has its picture; the loop ends only when the sum reaches 200.
    for (int32_t i = 0; i < kItems; ++i) loaded += grid.HasImageEntry(i);
    if (loaded == kItems) break;
    // Runs pending Qt events between counts, as this thread has no event loop of its own running
    // here.
    QCoreApplication::processEvents();
    std::this_thread::yield();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunOneThread(const std::vector<std::string>& files) {
  TKelvoraIO io;
  const auto start = Clock::now();
  for (const std::string& file : files) {
    io.LoadFromFileAuto(file);
    // A failed load is reported but the pass goes on, and its time still counts.
    if (io.Aborting) std::fprintf(stderr, "%s did not load\n", file.c_str());
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin when constructed. The final 0 keeps
  // a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InitializePlatform();
  KVInitializeLibrary();
  TKVFileFormatInfo info;
  info.FileType = kFileType;
  info.FullName = "Short loads";
  info.Extensions = "SHORT";
  info.ReadFunction = ReadShort;
  info.TryFunction = TryShort;
  // Registered before the first pass, so that both the grid and the single-thread loader can
  // recognise the files.
  KVFileFormatAdd(info);
  // Text that is not a number becomes 0 and is raised to 1, so at least one round is always
  // measured.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::vector<std::string> files = MakeFiles();
  RunGrid(files);  // warm-up passes
  RunOneThread(files);
  std::vector<double> grid, serial;
  for (int r = 0; r < rounds; ++r) {
    grid.push_back(RunGrid(files));
    serial.push_back(RunOneThread(files));
  }
  std::printf("%d short loads, %d rounds (seconds)\n", kItems, rounds);
  std::printf("grid, 5 slots:    min %.3f  median %.3f\n", bench::MinOf(grid), bench::MedianOf(grid));
  std::printf("one thread:       min %.3f  median %.3f\n", bench::MinOf(serial), bench::MedianOf(serial));
  // Serial time over grid time, so a value above 1 means the grid was faster: 1.2 s against 0.3 s
  // prints 4.00x.
  std::printf("speed-up: %.2fx (min), %.2fx (median)\n", bench::MinOf(serial) / bench::MinOf(grid), bench::MedianOf(serial) / bench::MedianOf(grid));
  KVFileFormatRemove(kFileType);
  return 0;
}
