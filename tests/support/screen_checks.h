// Helpers of the tests that look at windows on a real X server.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <vector>

// Waits until the window is exposed (at most 3 s), then lets its paint events run.
inline void SettleOnScreen(QWidget& window, int settleTurns = 30) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 3000 && !(window.windowHandle() && window.windowHandle()->isExposed())) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
  for (int i = 0; i < settleTurns; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
}

// Visible named widgets directly inside parent (and, when asked, inside each of them) do not overlap.
inline void ExpectNamedSiblingsApart(QWidget& parent, bool recursive) {
  std::vector<QWidget*> named;
  for (QObject* child : parent.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget->objectName().isEmpty() || !widget->isVisible() || widget->isWindow()) continue;
    named.push_back(widget);
    if (recursive) ExpectNamedSiblingsApart(*widget, true);
  }
  for (size_t i = 0; i < named.size(); ++i)
    for (size_t j = i + 1; j < named.size(); ++j)
      EXPECT_FALSE(named[i]->geometry().intersects(named[j]->geometry()))
          << named[i]->objectName().toStdString() << " overlaps " << named[j]->objectName().toStdString();
}
