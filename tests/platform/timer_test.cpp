/*
 * Checks when a timer runs: it needs to be enabled, with a nonzero interval and a handler, and a
 * window timer also needs a live host window. Ticks arrive only while events are processed, so the
 * tests wait through RunUntil and do not sleep.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <memory>

namespace {
// Runs the event loop until done() or about two seconds.
template <typename Done>
bool RunUntil(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more, so a condition met in the last round of events counts even when time has run
  // out.
  return done();
}
}  // namespace

TEST(Timer, RunsOnlyWhenEnabledWithIntervalAndHandler) {
  TTimer timer;
  EXPECT_TRUE(timer.GetEnabled());
  EXPECT_EQ(timer.GetInterval(), 1000u);
  EXPECT_FALSE(timer.IsRunning());  // no handler
  int ticks = 0;
  void* sender = nullptr;
  timer.SetInterval(5);
  timer.SetOnTimer([&](void* s) {
    ++ticks;
    sender = s;
  });
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_TRUE(RunUntil([&] { return ticks >= 2; }));
  EXPECT_EQ(sender, &timer);
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.IsRunning());
  timer.SetEnabled(true);
  timer.SetInterval(0);
  EXPECT_FALSE(timer.IsRunning());
}

TEST(Timer, AHandlerMayStopItsOwnTimer) {
  TTimer timer;
  int ticks = 0;
  timer.SetInterval(1);
  timer.SetOnTimer([&](void*) {
    ++ticks;
    timer.SetEnabled(false);
  });
  EXPECT_TRUE(RunUntil([&] { return ticks > 0; }));
  // Another pass over the events gives a stray second tick the chance to show up.
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.IsRunning());
}

TEST(Timer, AWindowTimerRunsOnlyWhileItHasItsWindow) {
  // The second argument makes this a window timer, which stays stopped until SetHostWindow
  // supplies a widget.
  TTimer timer(nullptr, true);
  int ticks = 0;
  timer.SetInterval(1);
  timer.SetOnTimer([&](void*) { ++ticks; });
  EXPECT_FALSE(timer.IsRunning());
  auto window = std::make_unique<QWidget>();
  timer.SetHostWindow(window.get());
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_TRUE(RunUntil([&] { return ticks > 0; }));
  window.reset();  // the QTimer goes with its window
  EXPECT_FALSE(timer.IsRunning());
  // Clearing the host after the widget is gone must leave the timer stopped.
  timer.SetHostWindow(nullptr);
  EXPECT_FALSE(timer.IsRunning());
}

TEST(Timer, APreciseTimerKeepsItsTypeAcrossRestarts) {
  TTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([](void*) {});
  EXPECT_FALSE(timer.RunsPrecise());
  timer.SetPrecise(true);
  EXPECT_TRUE(timer.RunsPrecise());
  // Switching off and on restarts the timer, which must not fall back to the coarse type.
  timer.SetEnabled(false);
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.RunsPrecise());
  timer.SetPrecise(false);
  EXPECT_FALSE(timer.RunsPrecise());
}
