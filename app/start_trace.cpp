/*
 * Measures the start against the moment the kernel started the process, so time spent before main
 * counts too. StartTrace prints one line per step. TraceFirstPaints adds event filters and wraps
 * the grid's handlers to stamp drawing that happens later, in the event loop. With the variable
 * unset, both return at once.
 */
#include "app/start_trace.h"

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "app/main_window.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"

namespace {

// CLOCK_BOOTTIME counts from boot, as the start time in /proc does, so the two can be subtracted.
double BootSeconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The process's start in seconds since boot, from /proc (field 22, after the command's name).
double ProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command's name may itself hold blanks or parentheses, so counting starts after the last
  // ")"; close + 2 lands on field 3.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return BootSeconds();
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  // The field counts clock ticks: at 100 ticks a second, 12345 means 123.45 s after boot.
  return ticks > 0 ? std::strtod(field.c_str(), nullptr) / double(ticks) : BootSeconds();
}

// Stamps the first paint of each watched widget.
class TFirstPaint : public QObject {
public:
  // The watched widget becomes the parent and deletes the filter with itself.
  TFirstPaint(QObject* watched, const char* step) : QObject(watched), step_(step) { watched->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      StartTrace(step_);
      watched->removeEventFilter(this);
    }
    // False lets the paint go on to the widget; the stamp therefore precedes the drawing.
    return false;
  }

private:
  const char* step_;
};

}  // namespace

bool StartTraceOn() {
  static const bool on = std::getenv("BRELLWICK_START_TRACE") != nullptr;
  return on;
}

void StartTrace(const char* step) {
  if (!StartTraceOn()) return;
  static const double start = ProcessStart();
  static FILE* const out = [] {
    const char* path = std::getenv("BRELLWICK_START_TRACE");
    // An empty or relative value, or a file that cannot be opened, falls back to the error output.
    FILE* file = path[0] == '/' ? std::fopen(path, "a") : nullptr;
    return file ? file : stderr;
  }();
  std::fprintf(out, "start-trace %8.1f ms  %s\n", (BootSeconds() - start) * 1000.0, step);
  std::fflush(out);
}

void TraceFirstPaints(TForm1& window) {
  if (!StartTraceOn()) return;
  new TFirstPaint(&window, "window: first paint");
  if (QWidget* preview = window.ImageDraw->AllocatedHandle()) new TFirstPaint(preview, "preview: first paint");
  if (QWidget* grid = window.KelvoraMView1->AllocatedHandle()) new TFirstPaint(grid, "grid: first paint");
  TKelvoraMView* grid = window.KelvoraMView1;
  // The handler set earlier is kept and runs first; one assigned after this call would replace the
  // tracing.
  auto chainedDraw = grid->OnImageDraw;
  grid->OnImageDraw = [grid, chainedDraw, traced = false](void* sender, int32_t index, int32_t left, int32_t top,
                                                         TCanvas* canvas) mutable {
    if (chainedDraw) chainedDraw(sender, index, left, top, canvas);
    if (traced || !grid->HasImageEntry(index)) return;
    traced = true;
    StartTrace("grid: first thumbnail drawn");
  };
  auto chainedAll = grid->OnAllDisplayed;
  grid->OnAllDisplayed = [chainedAll, traced = false](void* sender) mutable {
    if (chainedAll) chainedAll(sender);
    if (traced) return;
    traced = true;
    StartTrace("grid: visible thumbnails all drawn");
  };
}
