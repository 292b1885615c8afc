// TKelvoraView: transitions between the view's looks, and the navigator view.
#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "imaging/view/view_rounding.h"

// ---- transitions ----

bool TKelvoraView::GetTransitionRunning() const { return transition_->GetRunning(); }

// First half of a transition: paints the view as it looks now into the starting bitmap. Call it
// before changing the view, then call RunTransition, which paints the changed look as the target.
void TKelvoraView::PrepareTransition() {
  const int32_t width = ClientWidth(), height = ClientHeight();
  if (width <= 0 || height <= 0) return;
  // The sizes are set before painting, so that the starting bitmap is painted at the current
  // client size.
  transition_->SetSizes(width, height);
  PaintToEx(&transition_->FromBitmap(), nullptr, nullptr);
}

void TKelvoraView::RunTransition(TKVTransitionType type, int32_t duration) {
  if (ClientWidth() <= 0 || ClientHeight() <= 0) return;
  transition_->Transition = type;
  // A zero or negative duration becomes 1. Without the test a negative one would wrap in the
  // unsigned cast, -5 becoming 4294967291.
  transition_->Duration = duration <= 0 ? 1u : uint32_t(duration);
  PaintToEx(&transition_->ToBitmap(), nullptr, nullptr);
  transition_->SourceBitmap = current_;
  transition_->Run(true);
}

// Sets up a transition between two bitmaps supplied by the caller instead of two paintings of the
// view. Single frames are then drawn with CreateTransitionBitmapFrame. If either pointer is null,
// the earlier setup stays.
void TKelvoraView::PrepareTransitionBitmap(TBitmap* from, TBitmap* to, TKVTransitionType type) {
  if (!from || !to) return;
  transition_->Transition = type;
  transition_->SourceBitmap = current_;
  transition_->PrepareBitmap(*from, *to);
}

void TKelvoraView::CreateTransitionBitmapFrame(int32_t position, TBitmap* bitmap) {
  if (bitmap) transition_->CreateBitmapFrame(position, *bitmap);
}

void TKelvoraView::AbortTransition() { transition_->Stop(); }

void TKelvoraView::SetTransitionTiming(TKVTransitionTiming value) { transition_->Timing = value; }

TKVTransitionTiming TKelvoraView::GetTransitionTiming() const { return transition_->Timing; }

void TKelvoraView::SetTransitionStartRect(const TRect& rect) {
  // The adjusted rectangle is what gets stored, so the getter may return something other than what
  // was passed in.
  transition_->StartRect = transitionRectAspect_ ? AdjustRectToAspectRatio(rect) : rect;
}

TRect TKelvoraView::GetTransitionStartRect() const { return transition_->StartRect; }

void TKelvoraView::SetTransitionEndRect(const TRect& rect) {
  transition_->EndRect = transitionRectAspect_ ? AdjustRectToAspectRatio(rect) : rect;
}

TRect TKelvoraView::GetTransitionEndRect() const { return transition_->EndRect; }

void TKelvoraView::SetTransitionRectMaintainAspectRatio(bool value) {
  if (value == transitionRectAspect_) return;
  transitionRectAspect_ = value;
  // Switching the option off keeps the rectangles as last adjusted, since the values first passed
  // in are not stored.
  if (!value) return;
  transition_->StartRect = AdjustRectToAspectRatio(transition_->StartRect);
  transition_->EndRect = AdjustRectToAspectRatio(transition_->EndRect);
}

// ---- navigator ----

namespace {
// Sets a flag for the life of a scope.
class TGuard {
public:
  explicit TGuard(bool& flag) : flag_(flag) { flag_ = true; }
  // Clears the flag instead of restoring its earlier value, so guards on one flag must not nest.
  // Both users test the flag before creating a guard.
  ~TGuard() { flag_ = false; }

private:
  bool& flag_;
};
}  // namespace

void TKelvoraView::SetFixedSelectionSize(int32_t width, int32_t height) {
  fixedSelectionWidth_ = width;
  fixedSelectionHeight_ = height;
}

// Attaches a view that shows this view's image with the visible part as its selection. Null only
// detaches, and the view itself is refused.
void TKelvoraView::SetNavigator(TKelvoraView* view) {
  if (view == this) return;
  // navigator_ is cleared before the old view is touched, so anything its detaching triggers here
  // already finds no navigator.
  if (TKelvoraView* old = std::exchange(navigator_, nullptr)) {
    old->navigatorOf_ = nullptr;
    // The handler captured this view's pointer, so it must go when the link ends.
    old->OnSelectionChanging = nullptr;
    old->RemoveFreeNotification(this);
    old->SetExternalBitmap(nullptr);
  }
  if (!view) return;
  // A view navigates for one owner at a time, so the previous owner runs its own detach first.
  if (view->navigatorOf_) view->navigatorOf_->SetNavigator(nullptr);
  navigator_ = view;
  view->navigatorOf_ = this;
  view->AutoFit = true;
  view->SetMouseInteract(TKVMouseInteract{miSelect});
  view->SelectionBase = kvsbBitmap;
  view->SetSelectionOptions(TKVSelectionOptions{kvsoMoveable, kvsoCanScroll});
  view->SetExternalBitmap(current_);
  view->OnSelectionChanging = [this](void* sender) { NavigatorSelectionChanging(sender); };
  view->FreeNotification(this);
  SetNavigatorRect();
}

void TKelvoraView::SetNavigatorRect() {
  // The guard breaks a loop: NavigatorSelectionChanging calls SetViewXY, which reaches this method
  // through ViewChange and would select again in the navigator.
  if (navigatorGuard_ || !navigator_) return;
  TGuard guard(navigatorGuard_);
  if (HasParentWindow()) Invalidate();
  // The corners of the visible area are converted from view to bitmap coordinates, because the
  // navigator's selection is based on bitmap pixels.
  const int32_t a = XScr2Bmp(offsetX_), b = YScr2Bmp(offsetY_);
  const int32_t c = XScr2Bmp(offsetX_ + visibleWidth_), d = YScr2Bmp(offsetY_ + visibleHeight_);
  navigator_->SetFixedSelectionSize(c - a, d - b);
  navigator_->SetSelectionAspectRatio(0);
  navigator_->Select(a, b, c, d, kvspReplace);
}

void TKelvoraView::NavigatorSelectionChanging(void* sender) {
  if (navigatorGuard_ || !navigator_) return;
  TGuard guard(navigatorGuard_);
  // Bitmap coordinates are scaled to an origin in view pixels: a selection starting at 200 with
  // zoom 50 gives 100. SetViewXY then clamps it.
  SetViewXY(KVRound(navigator_->GetSelX1() * zoomX_ / 100), KVRound(navigator_->GetSelY1() * zoomY_ / 100));
}

// The navigator follows every change of the image this view reports.
void TKelvoraView::CallBitmapChangeEvents() {
  TKVView::CallBitmapChangeEvents();
  if (navigator_ && navigator_->GetKVBitmap() != current_) navigator_->SetExternalBitmap(current_);
}

void TKelvoraView::ReleaseNavigatorImage(const TKVBitmap* bitmap) {
  // Lets go of the image only if the navigator is showing this very bitmap, so any other image it
  // shows stays.
  if (navigator_ && bitmap && navigator_->GetKVBitmap() == bitmap) navigator_->SetExternalBitmap(nullptr);
}
