/*
 * Turns a left-button drag into a new height for Sized. The press records the starting screen row
 * and height; each move computes from these, so clamping on one move does not carry into the next.
 */
#include "app/splitter_bar.h"

#include <algorithm>

TSplitterBar::TSplitterBar(TComponent* owner) : TControl(owner) {
  SetCursor(crVSplit);
  SetHeight(3);
}

void TSplitterBar::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseDown(button, shift, x, y);
  if (button != mbLeft || !Sized) return;
  dragging_ = true;
  // Screen rows, since the bar itself may move under the mouse while dragging.
  startY_ = ClientToScreen({x, y}).y;
  startHeight_ = Sized->GetHeight();
}

void TSplitterBar::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseMove(shift, x, y);
  if (!dragging_ || !Sized) return;
  const int32_t parentHeight = GetParent() ? GetParent()->ClientHeight()
                               : GetParentWindow() ? GetParentWindow()->height() : 0;
  const int32_t moved = ClientToScreen({x, y}).y - startY_;
  // Parent 400, bar 3 and MinSize 30 give 367; the max keeps std::clamp's upper bound from falling
  // below its lower one.
  const int32_t limit = std::max(MinSize, parentHeight - GetHeight() - MinSize);
  // The sized control sits below the bar when both are bottom-aligned: moving down shrinks it.
  const int32_t height = Sized->GetAlign() == alTop ? startHeight_ + moved : startHeight_ - moved;
  Sized->SetHeight(std::clamp(height, MinSize, limit));
}

void TSplitterBar::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseUp(button, shift, x, y);
  dragging_ = false;
}
