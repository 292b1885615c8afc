// Space in the viewer's full view over a folder of 6 MP JPEGs: the time from the key event until
// the preview has painted the next photo, against `djpeg` decoding the same file to PPM, in
// interleaved rounds after one warm-up round of each.
//
// bench_full_view_space [rounds] [photos]   (defaults 5 and 8)
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/start.h"
#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/message_box.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Messages go to the error output: nobody is there to close a box.
class TPrintingBox : public IMessageBox {
public:
  void ShowError(const std::string&, const std::string& message) override {
    std::fprintf(stderr, "message: %s\n", message.c_str());
  }
};

// 3000 x 2000 photos of quality 90, each of its own seed; kept between runs.
std::vector<std::string> MakePhotos(const std::string& dir, int count) {
  fs::create_directories(dir);
  std::vector<std::string> photos;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/photo%02d.jpg", i);
    photos.push_back(dir + name);
    if (!fs::exists(photos.back()))
      bench::Run("convert -seed " + std::to_string(i + 1) + " -size 3000x2000 plasma: -quality 90 '" + photos.back() +
                 "'");
  }
  return photos;
}

// One Space from the key event until the preview's paint that follows it has ended.
double TimeOneSpace(TForm1& form, int& paints) {
  const int before = paints;
  const auto start = Clock::now();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QApplication::sendEvent(&form, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
  QApplication::sendEvent(&form, &release);
  while (paints == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct TTimes {
  std::vector<double> spaces, djpegs;
  std::string error;
};

// Steps through every photo once per round; after each step djpeg decodes the photo now shown
// (its PPM output is discarded, so that no file writing is timed).
void Measure(TForm1& form, int rounds, TTimes& times) {
  int paints = 0;
  const TNotifyEvent chained = form.ImageDraw->OnPaint;
  form.ImageDraw->OnPaint = [&paints, chained](void* sender) {
    if (chained) chained(sender);
    ++paints;
  };
  const int32_t count = form.KelvoraMView1->GetImageCount();
  if (!form.FullView || count < 2) {
    times.error = "the viewer did not open the folder in the full view";
    return;
  }
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms both
    for (int32_t step = 0; step < count; ++step) {
      const std::string previous = form.ShownFile;
      const double space = TimeOneSpace(form, paints);
      const std::string shown = form.ShownFile;
      TKVBitmap* image = form.ImageDraw->GetKVBitmap();
      if (shown == previous || !image || image->GetWidth() != 3000 || image->GetHeight() != 2000) {
        times.error = "Space did not show the next photo at full size";
        return;
      }
      const double djpeg = bench::Seconds("djpeg -pnm -outfile /dev/null '" + shown + "'");
      if (round == 0) continue;
      times.spaces.push_back(space);
      times.djpegs.push_back(djpeg);
    }
  }
  form.ImageDraw->OnPaint = chained;
}

// The offscreen platform with a 1920 x 1080 screen, so that the full view is a desktop's size.
void UseOffscreenDesktop(const std::string& dir) {
  const std::string config = dir + "/screen.json";
  std::ofstream(config) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                        << R"( "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}]})";
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int count = argc > 2 ? std::max(2, std::atoi(argv[2])) : 8;
  const std::string photos = bench::DataDir("brellwick_bench_full_view");
  const std::vector<std::string> files = MakePhotos(photos, count);
  const std::string exeDir = bench::DataDir("brellwick_bench_full_view_exe");
  fs::create_directories(exeDir);
  std::ofstream(exeDir + "/brellwick.ini") << "[Options]\nfirstStart=0\ncheckUpdateAtStart=0\n";
  UseOffscreenDesktop(exeDir);

  TPrintingBox box;
  TTimes times;
  TStartOptions options;
  options.MessageBox = &box;
  options.OnMainWindow = [&](TForm1& form) {
    QTimer::singleShot(0, &form, [&] {
      try {
        Measure(form, rounds, times);
      } catch (const std::exception& error) {
        times.error = error.what();
      }
      form.close();
    });
  };
  // A file argument opens its folder in the full view with that file shown.
  StartBrellwick(exeDir + "/brellwick", {files.front()}, options);
  if (!times.error.empty() || times.spaces.empty()) {
    std::fprintf(stderr, "%s\n", times.error.empty() ? "nothing measured" : times.error.c_str());
    return 1;
  }
  std::printf("Space in the full view, %d photos of 3000 x 2000, %d rounds, %u cores\n", count, rounds,
              std::thread::hardware_concurrency());
  std::printf("  key to painted preview   min %7.4f s  median %7.4f s\n", bench::MinOf(times.spaces),
              bench::MedianOf(times.spaces));
  std::printf("  djpeg to PPM (process)   min %7.4f s  median %7.4f s\n", bench::MinOf(times.djpegs),
              bench::MedianOf(times.djpegs));
  std::printf("  ratio                    min %7.2f x  median %7.2f x\n",
              bench::MinOf(times.spaces) / bench::MinOf(times.djpegs),
              bench::MedianOf(times.spaces) / bench::MedianOf(times.djpegs));
  return 0;
}
