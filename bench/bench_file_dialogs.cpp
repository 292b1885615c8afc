// The open dialog, interleaved with command-line tools in the same run:
//   selecting a 6000 x 4000 JPEG until its preview is painted, against `djpeg -scale 1/8`;
//   listing a folder of 20,000 files, against `ls -lU`.
#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>

#include "bench/bench_support.h"
#include "imaging/core/library_init.h"
#include "imaging/dialogs/open_dialog.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"

namespace fs = std::filesystem;

namespace {

// Measures the dialog from inside, because Execute blocks until the dialog closes. A timer queued
// beforehand calls measure, which tries again every 10 ms until the dialog is the active modal
// window, then runs all rounds in one go and rejects it, so that Execute returns and main can
// print. The test folders are made on the first call of the program and reused later.
constexpr int kRuns = 9;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string MakeJpeg() {
  const std::string folder = bench::DataDir("brellwick-bench-dialogs/jpeg");
  const std::string file = folder + "/large.jpg";
  // An existing picture is reused; the caller gets the folder, not the file, as the dialog opens
  // folders.
  if (fs::exists(file)) return folder;
  fs::create_directories(folder);
  TKelvoraIO io;
  bench::PaintPhotoLike(*io.GetKVBitmap(), 6000, 4000);
  io.SaveToFile(file);
  return folder;
}

std::string MakeFolder() {
  const std::string folder = bench::DataDir("brellwick-bench-dialogs/many");
  // The file with the highest number is made last, so it marks a complete folder.
  if (fs::exists(folder + "/f19999.jpg")) return folder;
  fs::create_directories(folder);
  // Each temporary stream creates an empty file and closes it at once, so only the listing has
  // work to do.
  for (int i = 0; i < 20000; ++i) std::ofstream(folder + "/f" + std::to_string(i) + ".jpg");
  return folder;
}

void Report(const char* what, const std::vector<double>& ours, const char* tool, const std::vector<double>& theirs) {
  std::printf("%s\n  dialog  min %7.4f s  median %7.4f s\n  %-6s  min %7.4f s  median %7.4f s\n  ratio   min %5.2f  median %5.2f\n",
              what, bench::MinOf(ours), bench::MedianOf(ours), tool, bench::MinOf(theirs), bench::MedianOf(theirs),
              bench::MinOf(ours) / bench::MinOf(theirs), bench::MedianOf(ours) / bench::MedianOf(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a platform already set by the user. It must come before QApplication, which
  // picks the platform when constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  KVInitializeLibrary();
  const std::string jpegFolder = MakeJpeg(), manyFolder = MakeFolder();

  std::vector<double> select, djpeg, list, ls;
  TOpenKelvoraDialog dialog;
  dialog.SetInitialDir(jpegFolder);
  std::function<void()> measure = [&] {
    // Gives null while no modal window is up, and also if the active one is of another type.
    auto* window = dynamic_cast<TKVFileDialogWindow*>(QApplication::activeModalWidget());
    if (!window) {
      QTimer::singleShot(10, measure);
      return;
    }
    for (int run = 0; run < kRuns; ++run) {
      // large.jpg is the only file made in this folder, so it is the first item. The item is
      // fetched anew each round because the list has been refilled since.
      QListWidgetItem* item = window->FileList()->item(0);
      // Selecting the item that is already current would signal no change and load nothing, so the
      // selection is cleared before the clock starts.
      window->FileList()->setCurrentItem(nullptr);
      const double start = Now();
      window->FileList()->setCurrentItem(item);
      // repaint draws before it returns, whereas update would only queue the drawing and leave it
      // out of the time.
      dialog.KelvoraView->AllocatedHandle()->repaint();
      select.push_back(Now() - start);
      djpeg.push_back(bench::Seconds("djpeg -scale 1/8 " + jpegFolder + "/large.jpg > /dev/null"));
      double t = Now();
      window->SetFolder(manyFolder);
      list.push_back(Now() - t);
      // Goes back outside the timed part, so the next round finds the picture again.
      window->SetFolder(jpegFolder);
      ls.push_back(bench::Seconds("ls -lU " + manyFolder + " > /dev/null"));
    }
    window->reject();
  };
  QTimer::singleShot(0, measure);
  dialog.Execute();
  Report("select a 6000 x 4000 JPEG until painted", select, "djpeg", djpeg);
  Report("list a folder of 20,000 files", list, "ls -lU", ls);
  return 0;
}
