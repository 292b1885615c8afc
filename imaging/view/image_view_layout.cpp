// TKelvoraView: the layout pass, client size and layer synchronisation.
#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"

namespace {
constexpr int32_t kWindowlessClientSize = 50;

// Round half to even, held within int32.
int32_t RoundToInt(double x) {
  const double r = std::nearbyint(x);
  if (!(r >= INT32_MIN)) return INT32_MIN;
  if (r > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(r);
}
}  // namespace

int32_t TKelvoraView::GetClientWidth() { return HasParentWindow() ? ClientWidth() : kWindowlessClientSize; }

int32_t TKelvoraView::GetClientHeight() { return HasParentWindow() ? ClientHeight() : kWindowlessClientSize; }

bool TKelvoraView::LayoutAllowed() const {
  const TComponentState state = GetComponentState();
  return state.Empty() || state == TComponentState{csDesigning} || state == TComponentState{csFreeNotification};
}

void TKelvoraView::Update() {
  if (lockUpdate_ > 0 || !LayoutAllowed()) return;
  struct TInsideLayout {
    bool& flag;
    explicit TInsideLayout(bool& f) : flag(f) { flag = true; }
    ~TInsideLayout() { flag = false; }
  } inside(insideLayout_);

  DoLayersSync();
  if (layersWidth_ != laidOutWidth_ || layersHeight_ != laidOutHeight_) {
    laidOutWidth_ = layersWidth_;
    laidOutHeight_ = layersHeight_;
    if (selected_) DeSelect();
    mask_.AllocateBits(layersWidth_, layersHeight_, maskDepth_);  // empty, at the kept depth
    ResizeAlphaToImage();
  }
  UpdateLimits();
  backBufferDirty_ = true;
  fullRepaintPending_ = true;
  if (HasParentWindow() && !layoutWithoutRepaint_) Invalidate();
}

void TKelvoraView::ResizeAlphaToImage() {
  if (!current_->GetHasAlphaChannel()) return;
  TKVBitmap* alpha = current_->GetAlphaChannel();
  const int32_t width = current_->GetWidth();
  const int32_t height = current_->GetHeight();
  if (alpha->GetWidth() == width && alpha->GetHeight() == height) return;
  alpha->Allocate(width, height, kv8g);
  alpha->Fill(255);
}

void TKelvoraView::UpdateLimits() {
  zoomedWidth_ = RoundToInt(layersWidth_ * zoomX100_);
  zoomedHeight_ = RoundToInt(layersHeight_ * zoomY100_);
  offsetX_ = 0;
  offsetY_ = 0;
  const int32_t clientWidth = GetClientWidth();
  const int32_t clientHeight = GetClientHeight();
  visibleWidth_ = std::min(zoomedWidth_, clientWidth);
  visibleHeight_ = std::min(zoomedHeight_, clientHeight);
  if (!center_) return;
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
  layers_[static_cast<size_t>(layersCurrent_)]->Bitmap = current_;
  TKVBitmap* background = layers_.front()->Bitmap;
  layersWidth_ = background->GetWidth();
  layersHeight_ = background->GetHeight();
}

void TKelvoraView::DeSelect() {
  selected_ = false;
  mask_.Empty();
}
