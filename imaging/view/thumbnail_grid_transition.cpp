// The thumbnail grid's frame transitions, drawn by the transition engine at thumbnail size.
#include "imaging/processing/transition_effects.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/timer.h"

namespace {
// Passes the grid's calls on to one engine and keeps the caller's completion callback in
// finished_. Both the engine's stop event and Run can fire it, and the first to do so empties it,
// so each run reports its end once.
class TEngineGridTransition : public TKVGridTransition {
public:
  explicit TEngineGridTransition(TKelvoraMView* grid) : engine_(grid) {
    engine_.OnTransitionStop = [this](void*) {
      // The member is emptied before the call, so a callback that starts another run can store a
      // new one safely.
      if (finished_) std::exchange(finished_, nullptr)();
    };
  }

  void Setup(TKVTransitionType effect, int32_t duration, int32_t width, int32_t height) override {
    engine_.Transition = effect;
    // A plain cast would turn -1 into 4294967295.
    engine_.Duration = duration <= 0 ? 1u : uint32_t(duration);
    engine_.SetSizes(width, height);
  }
  TBitmap& StartPicture() override { return engine_.FromBitmap(); }
  TBitmap& EndPicture() override { return engine_.ToBitmap(); }
  void Run(std::function<void()> finished) override {
    // Stored before the engine starts, so that a stop event raised inside Run already finds it.
    finished_ = std::move(finished);
    engine_.Run(true);
    // A run that could not start ends here.
    if (!engine_.GetRunning() && finished_) std::exchange(finished_, nullptr)();
  }
  bool Running() const override { return engine_.GetRunning(); }
  void SetHostWindow(QWidget* window) override { engine_.Timer().SetHostWindow(window); }

private:
  TKVTransitionEffects engine_;
  std::function<void()> finished_;
};
}  // namespace

std::unique_ptr<TKVGridTransition> KVNewGridTransition(TKelvoraMView* grid) {
  return std::make_unique<TEngineGridTransition>(grid);
}
