/*
 * Answers window-part sizes and screen resolution from a snapshot of Qt's style and primary
 * screen. The snapshot is taken on the GUI thread and then copied out under a mutex, so other
 * threads get the values without touching Qt's style or screen.
 */
#include "platform/system_metrics.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/gui_thread.h"

namespace {
constexpr int32_t kFallbackScrollExtent = 16;
constexpr int32_t kFallbackDPI = 96;

struct TScreenValues {
  int32_t scrollExtent = kFallbackScrollExtent;
  int32_t dpiX = kFallbackDPI;
  int32_t dpiY = kFallbackDPI;
};

std::mutex gValuesLock;
TScreenValues gValues;
// Set only after gValues is filled; the release store pairs with the acquire load in ScreenValues.
std::atomic<bool> gValuesRead{false};

// Values below 1, from 100000 up, or NaN fail the test and give 96; 95.6 rounds to 96.
int32_t RoundDPI(double dpi) { return dpi >= 1 && dpi < 100000 ? static_cast<int32_t>(std::lround(dpi)) : kFallbackDPI; }

// Reads the style and the primary screen; GUI thread with an application object only.
TScreenValues ReadScreenValues() {
  TScreenValues values;
  // A style needs a QApplication; with a plain QGuiApplication the extent stays 16 and only the
  // resolution is read.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    values.scrollExtent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    values.dpiX = RoundDPI(screen->logicalDotsPerInchX());
    values.dpiY = RoundDPI(screen->logicalDotsPerInchY());
  }
  return values;
}

// The values read at start-up. Before that, the GUI thread reads them now; other threads get the
// fallbacks without keeping them.
TScreenValues ScreenValues() {
  if (!gValuesRead.load(std::memory_order_acquire)) {
    if (!InGuiThread() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return TScreenValues{};
    // Must come before the lock below, since InitializePlatform takes the same non-recursive
    // mutex.
    InitializePlatform();
  }
  std::lock_guard lock(gValuesLock);
  return gValues;
}
}  // namespace

void InitializePlatform() {
  if (!InGuiThread() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  const TScreenValues values = ReadScreenValues();
  std::lock_guard lock(gValuesLock);
  gValues = values;
  gValuesRead.store(true, std::memory_order_release);
}

int32_t GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return ScreenValues().scrollExtent;
    default:
      return 0;
  }
}

int32_t ScreenLogPixelsX() { return ScreenValues().dpiX; }
int32_t ScreenLogPixelsY() { return ScreenValues().dpiY; }
