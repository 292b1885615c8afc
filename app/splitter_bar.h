// TSplitterBar: a thin bar aligned to the top or bottom of its parent; dragging it resizes the
// control aligned on the same side next to it.
#pragma once
#include "platform/control.h"

class TSplitterBar : public TControl {
public:
  explicit TSplitterBar(TComponent* owner = nullptr);
  // The control whose height the bar changes.
  TControl* Sized = nullptr;
  int32_t MinSize = 30;

protected:
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;

private:
  bool dragging_ = false;
  int32_t startY_ = 0;
  int32_t startHeight_ = 0;
};
