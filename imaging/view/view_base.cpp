/*
 * Holds the state common to the image views and tells registered listeners when the image changes
 * or the view goes away. Registration, removal and both kinds of notification share one list under
 * listenersLock_, but callbacks run with the lock released, so they may register or remove
 * listeners themselves.
 */
#include "imaging/view/view_base.h"

#include <algorithm>
#include <limits>

#include "imaging/core/view_globals.h"
#include "platform/exceptions.h"

TKVView::TKVView(TComponent* owner) : TControl(owner) { SetCtl3D(true); }

TKVView::~TKVView() {
  {
    // Set before the list is emptied: from here registration adds nothing, so the loop below comes
    // to an end.
    std::lock_guard lock(listenersLock_);
    destroying_ = true;
  }
  // Each record leaves the list before its call, so a listener that removes others is safe.
  for (;;) {
    TKVBitmapChangeEvent callback;
    {
      std::lock_guard lock(listenersLock_);
      if (listeners_.empty()) break;
      callback = std::move(listeners_.front().callback);
      listeners_.erase(listeners_.begin());
    }
    if (callback) callback(this, true);
  }
}

void TKVView::SetBackGround(TColor value) { background_ = value; }

void TKVView::SetBorderStyle(TBorderStyle value) {
  if (value == borderStyle_) return;
  // Changed before FrameChanged, so a frame measured through FrameWidth already has the new style.
  borderStyle_ = value;
  FrameChanged();
}

int32_t TKVView::FrameWidth() const {
  if (borderStyle_ == bsNone) return 0;
  // The edge and border sizes read below are globals that must be filled first.
  KVInitViewGlobals();
  return GetCtl3D() ? gEdgeX : gBorderX;
}

void TKVView::SetDPIX(int32_t dpix) {
  if (dpix != 0) dpix_.store(dpix);
}

void TKVView::SetDPIY(int32_t dpiy) {
  if (dpiy != 0) dpiy_.store(dpiy);
}

void TKVView::SetDPI(int32_t dpix, int32_t dpiy) {
  SetDPIX(dpix);
  SetDPIY(dpiy);
}

int32_t TKVView::RegisterBitmapChangeEvent(TKVBitmapChangeEvent callback) {
  std::lock_guard lock(listenersLock_);
  if (nextHandle_ == std::numeric_limits<int32_t>::max()) throw Exception("Too many bitmap-change listeners");
  const int32_t handle = nextHandle_++;
  // Once the view is going away no listener is added to be called again.
  if (!destroying_) listeners_.push_back(TListener{handle, std::move(callback)});
  // A caller that registers during destruction still gets a handle; removing it later finds
  // nothing and does no harm.
  return handle;
}

void TKVView::RemoveBitmapChangeEvent(int32_t handle) {
  if (handle < 0) return;
  std::lock_guard lock(listenersLock_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [handle](const TListener& l) { return l.handle == handle; });
  if (it != listeners_.end()) listeners_.erase(it);
}

bool TKVView::IsRegistered(int32_t handle) {
  std::lock_guard lock(listenersLock_);
  return std::any_of(listeners_.begin(), listeners_.end(), [handle](const TListener& l) { return l.handle == handle; });
}

void TKVView::CallBitmapChangeEvents() {
  std::vector<TListener> snapshot;
  {
    std::lock_guard lock(listenersLock_);
    snapshot = listeners_;
  }
  // Looks each handle up again just before its call: if listener 1 removes listener 2, the copy of
  // 2 is skipped. Listeners added during the round wait for the next one.
  for (const TListener& listener : snapshot)
    if (listener.callback && IsRegistered(listener.handle)) listener.callback(this, false);
}

void TKVView::MouseEnter() {
  TControl::MouseEnter();
  if (OnMouseEnter) OnMouseEnter(this);
}

void TKVView::MouseLeave() {
  TControl::MouseLeave();
  if (OnMouseLeave) OnMouseLeave(this);
}
