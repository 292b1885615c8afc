/*
 * Converts Qt's geometry into TRect, giving an empty rectangle when there is nothing to measure.
 */
#include "platform/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

TRect PrimaryScreenRect() {
  if (!QGuiApplication::instance()) return TRect{};
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return TRect{};
  const QRect g = screen->geometry();
  // QRect::right() is left + width - 1, so the exclusive edge is summed: 0 + 1920 gives 1920.
  return TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

TRect WindowFrameRect(const QWidget* window) {
  if (!window) return TRect{};
  const QRect f = window->frameGeometry();
  return TRect{f.left(), f.top(), f.left() + f.width(), f.top() + f.height()};
}

void MoveWindowTo(QWidget* window, int32_t x, int32_t y) {
  if (window) window->move(x, y);
}
