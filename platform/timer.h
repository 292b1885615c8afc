// TTimer: a QTimer that calls OnTimer every Interval milliseconds while it is enabled.
#pragma once
#include <QPointer>
#include <QTimer>
#include <cstdint>

#include "platform/component.h"
#include "platform/events.h"

class QWidget;

// Runs only while Enabled, Interval > 0 and OnTimer is set. A timer made with needsWindow runs
// only while it has a host window (SetHostWindow), so it is created and stopped with that window
// on the GUI thread; the others run on the thread that starts them, which needs an event loop.
class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* owner = nullptr, bool needsWindow = false);
  ~TTimer() override;

  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  uint32_t GetInterval() const { return interval_; }
  void SetInterval(uint32_t interval);
  const TNotifyEvent& GetOnTimer() const { return onTimer_; }
  void SetOnTimer(TNotifyEvent handler);

  // A precise timer keeps millisecond accuracy (short intervals are not coarsened).
  bool GetPrecise() const { return precise_; }
  void SetPrecise(bool precise);

  void SetHostWindow(QWidget* window);
  // True while a QTimer exists and runs.
  bool IsRunning() const;
  // True while the running QTimer is a precise one.
  bool RunsPrecise() const;

private:
  void UpdateTimer();
  void StopTimer();
  void Tick();

  bool enabled_ = true;
  uint32_t interval_ = 1000;
  TNotifyEvent onTimer_;
  bool needsWindow_;
  bool precise_ = false;
  QPointer<QWidget> host_;
  QPointer<QTimer> timer_;
};
