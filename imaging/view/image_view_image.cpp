// TKelvoraView: clearing, assigning, background, locks and the alpha channel.
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"

// Fills, replaces and flattens the current image, and counts the locks on painting and updating.
// Assigning copies pixels into current_ and then calls Update and ImageChange, while a null source
// goes to Clear, which fills with the background and drops the alpha channel. The locks nest: the
// unlock that brings a counter to 0 calls Update.
TBitmap* TKelvoraView::GetFBitmap() {
  if (!legacyBitmap_) return nullptr;
  if (current_ == ownBitmap_.get()) return legacy_.get();
  return current_->GetBitmapWrapped() ? current_->GetVclBitmap() : nullptr;
}

void TKelvoraView::Clear() {
  current_->Fill(static_cast<double>(GetBackground()));
  RemoveAlphaChannel(false);
  Update();
}

void TKelvoraView::Blank() {
  transition_->Stop();
  if (current_->IsEmpty()) {
    // A side of 0 cannot be widened on its own: the raster is made in one step.
    const TKVPixelFormat format = current_->GetPixelFormat();
    // An image without a pixel format gets 24-bit RGB here.
    current_->Allocate(1, 1, format == kvnull ? kv24RGB : format);
  } else {
    current_->SetWidth(1);
    current_->SetHeight(1);
  }
  Clear();
}

// A 1 x 1 image, as Blank leaves it, counts as empty; one of 1 x 50 does not.
bool TKelvoraView::GetIsEmpty() { return current_->GetWidth() < 2 && current_->GetHeight() < 2; }

void TKelvoraView::Assign(std::nullptr_t) { Clear(); }

void TKelvoraView::Assign(TComponent* source) {
  if (!source) return Clear();
  auto* view = dynamic_cast<TKelvoraView*>(source);
  if (!view) return;
  current_->Assign(static_cast<TKVBaseBitmap*>(view->current_));
  background_ = view->GetBackground();
  SetDPI(view->GetDPIX(), view->GetDPIY());
  Update();
  ImageChange();
}

void TKelvoraView::Assign(TBitmap* source) {
  if (!source) return Clear();
  current_->Assign(source);
  const TKVPixelFormat format = current_->GetPixelFormat();
  // Formats other than kv1g and kv24RGB are converted to 24 bit.
  if (format != kv1g && format != kv24RGB) current_->SetPixelFormat(kv24RGB);
  Update();
  ImageChange();
}

void TKelvoraView::SetBackGround(TColor value) {
  TKVView::SetBackGround(value);
  Update();
  ImageChange();
}

void TKelvoraView::ImageChange() {
  if (OnImageChange) OnImageChange(this);
}

// ---- locks ----

void TKelvoraView::LockPaint() { ++lockPaint_; }

void TKelvoraView::UnLockPaint() {
  // The counter stops at 0, so a surplus unlock cannot cancel a later lock.
  if (lockPaint_ > 0) --lockPaint_;
  if (lockPaint_ == 0) Update();
}

// Releases one paint lock without the Update that UnLockPaint would make.
void TKelvoraView::NPUnLockPaint() {
  if (lockPaint_ > 0) --lockPaint_;
}

void TKelvoraView::LockUpdate() { ++lockUpdate_; }

void TKelvoraView::UnLockUpdate() {
  if (lockUpdate_ > 0) --lockUpdate_;
  if (lockUpdate_ == 0) Update();
}

// ---- alpha channel ----

TKVBitmap* TKelvoraView::GetAlphaChannel() { return current_->GetAlphaChannel(); }

bool TKelvoraView::GetHasAlphaChannel() { return current_->GetHasAlphaChannel(); }

void TKelvoraView::RemoveAlphaChannel(bool merge) {
  // Blending reads the alpha values, so it has to come before the channel is removed.
  if (merge && current_->GetPixelFormat() == kv24RGB && current_->GetHasAlphaChannel()) FlattenAlpha();
  current_->RemoveAlphaChannel();
}

namespace {
// Rounds toward minus infinity.
int32_t FloorDiv(int32_t n, int32_t d) { return n / d - ((n % d != 0) && ((n < 0) != (d < 0))); }

// bg + floor((c - bg) * a / 255): alpha 255 keeps the pixel, 0 gives the background.
uint8_t Over(uint8_t c, uint8_t bg, uint8_t a) { return static_cast<uint8_t>(bg + FloorDiv((c - bg) * a, 255)); }
}  // namespace

void TKelvoraView::FlattenAlpha() {
  const TRGB bg = TColor2TRGB(GetBackground());
  TKVBitmap* alpha = current_->GetAlphaChannel();
  const int32_t width = current_->GetWidth();
  const int32_t height = current_->GetHeight();
  // A channel smaller than the image would be read past its end below, so the pixels then stay
  // unblended.
  if (alpha->GetWidth() < width || alpha->GetHeight() < height) return;
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(current_->GetScanLine(y));
    const uint8_t* a = alpha->GetScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      // With c = 200, bg = 100 and a = 128 the step is floor(50.2) = 50 and the result 150; with c
      // and bg swapped it is floor(-50.2) = -51, which gives 149.
      row[x].r = Over(row[x].r, bg.r, a[x]);
      row[x].g = Over(row[x].g, bg.g, a[x]);
      row[x].b = Over(row[x].b, bg.b, a[x]);
    }
  }
}
