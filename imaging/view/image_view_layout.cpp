// TKelvoraView: the layout pass, client size and layer synchronisation.
#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "imaging/view/view_rounding.h"
#include "imaging/view/view_utils.h"

namespace {
// Keeps the view's geometry consistent: layer sizes, zoom, scroll bars, and the size and offset at
// which the image is drawn. Update runs the whole pass, and each step feeds the next. DoLayersSync
// measures the background layer, AutoZoom fits that size, LayoutScrollBars may change the client
// area, and UpdateLimits then derives the drawn size from what is left. Because showing a bar can
// change the client size in mid-pass, scoped flags mark a running layout and allow it one nested
// repeat. A view without a parent window is laid out as if its client area were 50 by 50.
constexpr int32_t kWindowlessClientSize = 50;

// Sets a flag for a scope and then gives it back the value it had.
class TFlagScope {
public:
  // The earlier value is kept, not just cleared at the end, so scopes can nest: when the inner
  // Update of a repeated layout ends, insideLayout_ stays true for the outer one.
  explicit TFlagScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = was_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& flag_;
  bool was_;
};

}  // namespace

int32_t TKelvoraView::GetClientWidth() { return HasParentWindow() ? ClientWidth() : kWindowlessClientSize; }

int32_t TKelvoraView::GetClientHeight() { return HasParentWindow() ? ClientHeight() : kWindowlessClientSize; }

// Compares whole state sets: csDesigning alone passes, but csDesigning together with another state
// does not.
bool TKelvoraView::LayoutAllowed() const {
  const TComponentState state = GetComponentState();
  return state.Empty() || state == TComponentState{csDesigning} || state == TComponentState{csFreeNotification};
}

void TKelvoraView::Update() {
  // A call made while locked is dropped, not remembered, so whoever lowers lockUpdate_ has to call
  // Update again.
  if (lockUpdate_ > 0 || !LayoutAllowed()) return;
  if (GetComponentState() == TComponentState{csDesigning} && !HasParentWindow()) return;
  // While this is set, Resize does not start a layout of its own when the bars change the client
  // area.
  TFlagScope inside(insideLayout_);

  DoLayersSync();
  AutoZoom();
  // Only a change of size drops the selection and rebuilds the mask; new content of the same size
  // keeps both. The new size is recorded first, so a nested Update does not repeat this step.
  if (layersWidth_ != laidOutWidth_ || layersHeight_ != laidOutHeight_) {
    laidOutWidth_ = layersWidth_;
    laidOutHeight_ = layersHeight_;
    if (selected_) DeSelect();
    mask_.AllocateBits(layersWidth_, layersHeight_, maskDepth_);  // empty, at the kept depth
    ResizeAlphaToImage();
  }
  // Has to come before UpdateLimits, which reads the client size that the bars may just have
  // changed.
  if (!GetComponentState().Contains(csDesigning)) LayoutScrollBars();
  UpdateLimits();
  backBufferDirty_ = true;
  fullRepaintPending_ = true;
  if (HasParentWindow() && !layoutWithoutRepaint_) Invalidate();
  SetNavigatorRect();
}

// The back buffer is still marked dirty and a full repaint still pending; only the Invalidate call
// is left out.
void TKelvoraView::UpdateNoPaint() {
  TFlagScope noRepaint(layoutWithoutRepaint_);
  Update();
}

void TKelvoraView::AutoZoom() {
  if (!(AutoFit || AutoStretch || AutoShrink) || layersWidth_ == 0 || layersHeight_ == 0) return;
  int32_t mx, my;
  if (backgroundStyle_ == kvbsCropped) {
    mx = gEdgeX;
    my = gEdgeY;
  } else if (backgroundStyle_ == kvbsCropShadow) {
    mx = my = 5;
  } else {
    // Half of what the frame takes from the control's width. With a width of 204 and a client
    // width of 200, mx is 2, and the image is fitted into 196.
    mx = (GetWidth() - GetClientWidth()) / 2;
    my = (GetHeight() - GetClientHeight()) / 2;
  }
  double zoom = 100;
  // A 1 by 1 image stays at 100 percent instead of being stretched over the client area.
  if (layersWidth_ >= 2 || layersHeight_ >= 2)
    zoom = GetOptimalZoom(layersWidth_, layersHeight_, GetClientWidth() - 2 * mx, GetClientHeight() - 2 * my,
                          AutoStretch || AutoFit, AutoShrink || AutoFit);
  // An image that would need less than 1 percent is held at 1 and may then be larger than the
  // client area.
  zoom = std::max(zoom, 1.0);
  SetZoomFactors(zoom, zoom);
  CalcPaintCoords();
  CreateCoordConvLUT();
  ViewChange(1);
  delayedFilterTicks_ = 0;
  outlineDelayTicks_ = 0;
}

void TKelvoraView::LayoutScrollBars() {
  const int32_t clientWidth = GetClientWidth(), clientHeight = GetClientHeight();
  int32_t maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  const int32_t oldX = viewX_, oldY = viewY_;
  // The origin is only pulled back to the new maximum, as after zooming out, and ViewChange is
  // called only if that moved it.
  viewX_ = std::min(viewX_, maxX);
  viewY_ = std::min(viewY_, maxY);
  if (viewX_ != oldX || viewY_ != oldY) ViewChange(0);
  if (HasParentWindow()) {
    try {
      if (KVHasHorizontalBar(scrollBars_))
        LayoutScrollBar(SB_HORZ, clientWidth, maxX, viewX_, hScrollScale_, hScrollBarShown_);
      if (KVHasVerticalBar(scrollBars_))
        LayoutScrollBar(SB_VERT, clientHeight, maxY, viewY_, vScrollScale_, vScrollBarShown_);
    } catch (...) {  // a bar that cannot be set leaves the layout as it is
    }
  }
  // A bar that appeared or went makes the sizes measured above stale, so the layout runs once
  // more. layoutReentered_ stops it there; otherwise two bars that switch each other on and off
  // could recurse without end.
  if ((GetClientWidth() != clientWidth || GetClientHeight() != clientHeight) && !layoutReentered_) {
    TFlagScope reentered(layoutReentered_);
    Update();
  }
}

void TKelvoraView::LayoutScrollBar(int32_t bar, int32_t client, int32_t max, int32_t origin, double& scale,
                                   bool& shown) {
  if (max < 1) {
    if (scrollBarsAlwaysVisible_) {
      shown = true;
      KVEnableScrollBar(this, bar, ESB_DISABLE_BOTH, flatScrollBars_);
      KVShowScrollBar(this, bar, true, flatScrollBars_);
    } else if (bar == SB_HORZ) {
      HideHorizScrollBar();
    } else {
      HideVertScrollBar();
    }
    return;
  }
  shown = true;
  // Image pixels per scroll bar position, over the 65536 positions from 0 to 65535. With client
  // 500 and max 1500, the page is 16384 and origin 1500 lands on 49152; together they make 65536,
  // so the thumb just reaches the end.
  scale = (double(client) + max) / 65536;
  KVSetScrollRange(this, bar, 0, 65535, false, flatScrollBars_);
  KVSetSBPageSize(this, bar, KVTrunc(client / scale), true, flatScrollBars_);
  KVSetScrollPos(this, bar, KVTrunc(origin / scale), false, flatScrollBars_);
  KVEnableScrollBar(this, bar, ESB_ENABLE_BOTH, flatScrollBars_);
  KVShowScrollBar(this, bar, true, flatScrollBars_);
}

void TKelvoraView::ResizeAlphaToImage() {
  if (!current_->GetHasAlphaChannel()) return;
  TKVBitmap* alpha = current_->GetAlphaChannel();
  const int32_t width = current_->GetWidth();
  const int32_t height = current_->GetHeight();
  if (alpha->GetWidth() == width && alpha->GetHeight() == height) return;
  // The old transparency is not scaled to the new size: the whole channel becomes opaque.
  alpha->Allocate(width, height, kv8g);
  alpha->Fill(255);
}

void TKelvoraView::UpdateLimits() {
  zoomedWidth_ = KVRound(layersWidth_ * zoomX100_);
  zoomedHeight_ = KVRound(layersHeight_ * zoomY100_);
  offsetX_ = 0;
  offsetY_ = 0;
  const int32_t clientWidth = GetClientWidth();
  const int32_t clientHeight = GetClientHeight();
  visibleWidth_ = std::min(zoomedWidth_, clientWidth);
  visibleHeight_ = std::min(zoomedHeight_, clientHeight);
  if (!center_) return;
  // A zoomed width of 300 in a client width of 500 gives an offset of 100. An image that fills the
  // client area keeps offset 0.
  if (visibleWidth_ < clientWidth) offsetX_ = (clientWidth - visibleWidth_) / 2;
  if (visibleHeight_ < clientHeight) offsetY_ = (clientHeight - visibleHeight_) / 2;
}

void TKelvoraView::DoLayersSync() {
  if (legacyBitmap_ && current_ == ownBitmap_.get()) {
    if (current_->GetBitmapWrapped() && current_->GetLocation() == kvTBitmap)
      current_->UpdateFromTBitmap();
    else
      current_->EncapsulateTBitmap(legacy_.get(), false);
  }
  // current_ may have been given another bitmap since the last pass, so the layer's pointer is
  // refreshed before any size is read through it.
  layers_[static_cast<size_t>(layersCurrent_)]->Bitmap = current_;
  if (layersSync_ && layers_.size() >= 2) SyncLayerSizes();
  // The view's size is that of layer 0 alone, whatever the other layers cover. It is read after
  // SyncLayerSizes, which may enlarge that layer.
  TKVBitmap* background = layers_.front()->Bitmap;
  layersWidth_ = background->GetWidth();
  layersHeight_ = background->GetHeight();
}

// Width and height are maximised separately: layers of 100 by 50 and 80 by 90 both become 100 by
// 90. No layer shrinks.
void TKelvoraView::SyncLayerSizes() {
  int32_t width = 0, height = 0;
  for (const auto& layer : layers_) {
    width = std::max(width, layer->Bitmap->GetWidth());
    height = std::max(height, layer->Bitmap->GetHeight());
  }
  for (const auto& layer : layers_) {
    TKVBitmap& image = *layer->Bitmap;
    if (image.GetWidth() != width || image.GetHeight() != height) {
      image.GetAlphaChannel();  // opaque where the layer was, transparent where it grows
      image.Resize(width, height, int32_t(GetBackground()), 0, kvhLeft, kvvTop);
    }
    // Checked apart from the image, since a layer that already has the right size can carry an
    // alpha channel of another size.
    if (image.GetHasAlphaChannel()) {
      TKVBitmap& alpha = *image.GetAlphaChannel();
      if (alpha.GetWidth() != width || alpha.GetHeight() != height) alpha.Resize(width, height, 0, 0, kvhLeft, kvvTop);
    }
  }
}
