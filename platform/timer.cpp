#include "platform/timer.h"

#include <QWidget>
#include <limits>

namespace {
// Timer handlers running on this thread; a QTimer is deleted later while one runs, since the
// handler may stop or free its own timer.
thread_local int tTicking = 0;
}  // namespace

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

void TTimer::SetPrecise(bool precise) {
  if (precise == precise_) return;
  precise_ = precise;
  UpdateTimer();
}

void TTimer::SetHostWindow(QWidget* window) {
  if (window == host_) return;
  StopTimer();
  host_ = window;
  UpdateTimer();
}

bool TTimer::IsRunning() const { return timer_ && timer_->isActive(); }

bool TTimer::RunsPrecise() const { return IsRunning() && timer_->timerType() == Qt::PreciseTimer; }

void TTimer::UpdateTimer() {
  StopTimer();
  if (!enabled_ || interval_ == 0 || !onTimer_) return;
  if (needsWindow_ && !host_) return;
  timer_ = new QTimer(host_.data());
  const uint32_t limit = static_cast<uint32_t>(std::numeric_limits<int>::max());
  timer_->setInterval(static_cast<int>(interval_ < limit ? interval_ : limit));
  timer_->setTimerType(precise_ ? Qt::PreciseTimer : Qt::CoarseTimer);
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
  if (tTicking > 0)
    timer->deleteLater();
  else
    delete timer;
}

// Touches nothing of this timer after the handler: the handler may free it.
void TTimer::Tick() {
  if (!onTimer_) return;
  TNotifyEvent handler = onTimer_;  // the handler may replace itself
  ++tTicking;
  struct TDone {
    ~TDone() { --tTicking; }
  } done;
  handler(this);
}
