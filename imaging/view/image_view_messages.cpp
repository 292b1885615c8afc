// TKelvoraView: posted messages, scroll-bar messages, resizing, focus, double clicks, keys and
// the wheel.
#include "imaging/view/image_view.h"
#include "imaging/view/view_messages.h"

// Routes window messages and input events of the view to its own handling. The view's own messages
// are consumed here, scroll messages go to the base class before the view scrolls, and the rest go
// to the base class alone. The resize, focus, key, click and wheel methods also call the base
// class first. A resize ends in Update unless a layout is already running.
void TKelvoraView::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case KVM_UPDATE:
      Update();
      return;
    case KVM_IMAGECHANGE:
      ImageChange();
      return;
    case KVM_DSHOWNEWFRAME:
      DShowMessage(message.LParam, OnDShowNewFrame);
      return;
    case KVM_DSHOWEVENT:
      DShowMessage(message.LParam, OnDShowEvent);
      return;
    case KVM_PROGRESS:
      if (const TKVProgressEvent& handler = GetOnProgress()) handler(this, static_cast<int32_t>(message.WParam));
      return;
    case KVM_FINISHWORK:
      if (const TNotifyEvent& handler = GetOnFinishWork()) handler(this);
      return;
    case WM_HSCROLL:
    case WM_VSCROLL:
      TKVView::Dispatch(message);
      DispatchScroll(message.Msg == WM_VSCROLL, message.WParam);
      return;
    default:
      TKVView::Dispatch(message);
  }
}

void TKelvoraView::DShowMessage(intptr_t lParam, const TNotifyEvent& handler) {
  // The graph is looked up because a posted message can arrive after its graph has gone; such a
  // message is dropped.
  TKVVideoGraph* graph = TKVVideoGraph::Find(lParam);
  if (graph && graph->GetGraphCreated() && handler) handler(this);
}

void TKelvoraView::Resize() {
  TKVView::Resize();
  // Scroll bars shown during Update resize the client area, and LayoutScrollBars handles that
  // itself.
  if (!insideLayout_) DoSize();
}

void TKelvoraView::DoSize() {
  transition_->Stop();
  Update();
}

void TKelvoraView::FocusChanged(bool focused) {
  TKVView::FocusChanged(focused);
  Invalidate();
}

void TKelvoraView::DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // A double-click handler run by the base class may destroy the view, so no member is touched
  // until the token has been checked.
  auto life = LifeToken();
  TKVView::DoubleClick(button, shift, x, y);
  if (life.expired() || button != mbLeft) return;
  DoDoubleClickEx(shift.Contains(ssShift));
}

bool TKelvoraView::WantSpecialKey(uint16_t key, TShiftState shift) {
  bool wanted = TKVView::WantSpecialKey(key, shift);
  bool handled = false;
  if (OnSpecialKey) OnSpecialKey(this, key, handled);
  if (handled) return true;
  // The range covers Page Up, Page Down, End, Home and the four arrows. A key that OnSpecialKey
  // handled has already returned and gets no early release.
  if (key >= VK_PRIOR && key <= VK_DOWN) {
    // The navigation key is reported released at once, and again when it is.
    uint16_t early = key;
    KeyUp(early, shift);
    wanted = true;
  }
  return wanted;
}

void TKelvoraView::KeyDown(uint16_t& key, TShiftState shift) {
  TKVView::KeyDown(key, shift);
  if (!shift.Contains(ssShift) || !EnableShiftKey) return;
  // The add variant of the cursor shown.
  if (shownCursor_ == kvCursorDefault)
    SetTempCursor(kvCursorDefaultAdd);
  else if (shownCursor_ == kvCursorCross)
    SetTempCursor(kvCursorCrossAdd);
}

void TKelvoraView::KeyUp(uint16_t& key, TShiftState shift) {
  TKVView::KeyUp(key, shift);
  // Releasing any key while Shift is up restores the cursor, not just releasing Shift itself.
  if (!shift.Contains(ssShift) && EnableShiftKey) RestoreCursor();
}

void TKelvoraView::MouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) {
  TKVView::MouseWheel(shift, wheelDelta, mousePos);
  // The wheel position arrives in screen coordinates, while scrolling works in client coordinates.
  const TPoint client = ScreenToClient(mousePos);
  DoMouseWheelScroll(wheelDelta, client.x, client.y, shift.Contains(ssCtrl));
}
