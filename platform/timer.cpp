#include "platform/timer.h"

#include <QWidget>
#include <limits>

TTimer::TTimer(TComponent* owner, bool needsWindow) : TComponent(owner), needsWindow_(needsWindow) {}

TTimer::~TTimer() { StopTimer(); }

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimer();
}

void TTimer::SetInterval(uint32_t interval) {
  if (interval == interval_) return;
  interval_ = interval;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  onTimer_ = std::move(handler);
  UpdateTimer();
}

void TTimer::SetHostWindow(QWidget* window) {
  if (window == host_) return;
  StopTimer();
  host_ = window;
  UpdateTimer();
}

bool TTimer::IsRunning() const { return timer_ && timer_->isActive(); }

void TTimer::UpdateTimer() {
  StopTimer();
  if (!enabled_ || interval_ == 0 || !onTimer_) return;
  if (needsWindow_ && !host_) return;
  timer_ = new QTimer(host_.data());
  const uint32_t limit = static_cast<uint32_t>(std::numeric_limits<int>::max());
  timer_->setInterval(static_cast<int>(interval_ < limit ? interval_ : limit));
  QObject::connect(timer_.data(), &QTimer::timeout, timer_.data(), [this] { Tick(); });
  timer_->start();
}

void TTimer::StopTimer() {
  QTimer* timer = timer_.data();
  timer_ = nullptr;
  if (!timer) return;
  timer->stop();
  QObject::disconnect(timer, nullptr, nullptr, nullptr);
  // A timer cannot be deleted inside its own timeout.
  if (ticking_)
    timer->deleteLater();
  else
    delete timer;
}

void TTimer::Tick() {
  if (!onTimer_) return;
  ticking_ = true;
  TNotifyEvent handler = onTimer_;  // the handler may replace itself
  handler(this);
  ticking_ = false;
}
