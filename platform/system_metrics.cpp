#include "platform/system_metrics.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <cmath>

#include "platform/gui_thread.h"

namespace {
constexpr int32_t kFallbackScrollExtent = 16;
constexpr int32_t kFallbackDPI = 96;

int32_t ScrollBarExtent() {
  if (!InGuiThread() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kFallbackScrollExtent;
  return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

int32_t ScreenDPI(bool horizontal) {
  if (!InGuiThread() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return kFallbackDPI;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return kFallbackDPI;
  const double dpi = horizontal ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
  return dpi >= 1 && dpi < 100000 ? static_cast<int32_t>(std::lround(dpi)) : kFallbackDPI;
}
}  // namespace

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
      return ScrollBarExtent();
    default:
      return 0;
  }
}

int32_t ScreenLogPixelsX() { return ScreenDPI(true); }
int32_t ScreenLogPixelsY() { return ScreenDPI(false); }
