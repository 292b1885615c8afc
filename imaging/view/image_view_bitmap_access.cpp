// TKelvoraView: handing out and replacing the image, resolution changes, alpha-channel work and
// the operations on the selected pixels.
#include <algorithm>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/core/engines/resample.h"
#include "imaging/view/image_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/bitmap.h"

// Swaps, converts and edits the view's current image and copies selected pixels out of it. The
// work goes through current_, the bitmap of the current layer, which may be the view's ownBitmap_,
// one the layer owns or one lent by the caller; OwnsBitmap decides whether it is deleted when
// replaced. Selection work reads mask_, whose box X1..X2, Y1..Y2 is inclusive and whose non-zero
// pixels are selected. Switching storage, attaching a bitmap and resampling end in
// CallBitmapChangeEvents and then Update, while plain pixel edits end in Update alone.
void TKelvoraView::SetLegacyBitmap(bool value) {
  if (value == legacyBitmap_) return;
  TKVBitmap copy;
  // Taken before the storage changes, so that the pixels can be assigned back once current_ has
  // its new storage.
  copy.Assign(static_cast<TKVBaseBitmap*>(current_));
  if (value) {
    if (current_ == ownBitmap_.get()) {
      current_->EncapsulateTBitmap(legacy_.get(), true);
      current_->Assign(static_cast<TKVBaseBitmap*>(&copy));
    } else {
      current_->SetLocation(kvTBitmap);
    }
  } else {
    // The pixels move out of the class-library bitmap into storage of the image's own.
    current_->FreeImage(true);
    current_->SetLocation(kvFile);
    current_->Assign(static_cast<TKVBaseBitmap*>(&copy));
  }
  legacyBitmap_ = value;
  CallBitmapChangeEvents();
  Update();
}

// A bitmap passed here stays the caller's: the layer uses it but does not delete it when it is
// replaced. Null detaches the current one.
void TKelvoraView::SetExternalBitmap(TKVBitmap* bitmap) {
  if (layersCurrent_ < 0 || layersCurrent_ >= GetLayersCount()) return;
  TKVLayer& layer = *GetCurrentLayer();
  if (!bitmap) {
    if (layersCurrent_ == 0 && layer.Bitmap != ownBitmap_.get()) {
      // Layer 0 gets the view's own class-library bitmap back, emptied.
      if (layer.OwnsBitmap) {
        ReleaseNavigatorImage(layer.Bitmap);
        // The wrapped TBitmap has to be fetched while the wrapper still exists, since the pointer
        // is asked of the object deleted next.
        TBitmap* picture = layer.Bitmap->GetBitmapWrapped() ? layer.Bitmap->GetVclBitmap() : nullptr;
        delete layer.Bitmap;
        delete picture;
      }
      legacy_->SetSize(0, 0);
      ownBitmap_->EncapsulateTBitmap(legacy_.get(), false);
      layer.Bitmap = ownBitmap_.get();
      layer.OwnsBitmap = false;
    } else if (!layer.OwnsBitmap) {
      layer.OwnsBitmap = true;
      layer.Bitmap = new TKVBitmap();
    }
    current_ = layer.Bitmap;
    if (navigator_) navigator_->SetExternalBitmap(current_);  // the old image may be freed next
    return;
  }
  // Passing the bitmap the layer already owns must not free it; it then merely passes into the
  // caller's ownership.
  if (layer.OwnsBitmap && layer.Bitmap && layer.Bitmap != bitmap) {
    ReleaseNavigatorImage(layer.Bitmap);
    TBitmap* picture = layer.Bitmap->GetBitmapWrapped() ? layer.Bitmap->GetVclBitmap() : nullptr;
    delete layer.Bitmap;
    delete picture;
  }
  layer.Bitmap = bitmap;
  layer.OwnsBitmap = false;
  current_ = bitmap;
  CallBitmapChangeEvents();
  Update();
}

void TKelvoraView::ChangeResolution(int32_t newDPI, TResampleFilter filter) {
  const int32_t dpix = GetDPIX(), dpiy = GetDPIY();
  if (dpix == 0 || dpiy == 0 || newDPI <= 0 || current_->IsEmpty()) return;
  const int32_t width = current_->GetWidth(), height = current_->GetHeight();
  // The height follows the vertical DPI and the width follows the rounded height, which keeps the
  // proportions. An image of 300 x 200 at 100 DPI taken to 150 becomes 300 high and 300 * 300 /
  // 200 = 450 wide. Neither side falls below 1.
  const int32_t newHeight = std::max(KVRound(double(height) / dpiy * newDPI), 1);
  const int32_t newWidth = std::max(KVRound(double(width) * newHeight / height), 1);
  TKelvoraProc resampler;
  resampler.AutoUndo = false;
  resampler.OnProgress = GetOnProgress();
  resampler.SetAttachedKVBitmap(current_);
  resampler.Resample(newWidth, newHeight, filter);
  // newDPI is the vertical value; the horizontal one keeps its old ratio to it, so 200 x 100 DPI
  // taken to 150 gives 300 x 150.
  SetDPI(KVRound(double(dpix) / dpiy * newDPI), newDPI);
  CallBitmapChangeEvents();
  Update();
}

void TKelvoraView::CenterImage() {
  SetViewXY((current_->GetWidth() - GetWidth()) / 2, (current_->GetHeight() - GetHeight()) / 2);
}

// ---- alpha channel ----

void TKelvoraView::SetSelectedAreaAlpha(int32_t alpha) {
  TKVBitmap& channel = *current_->GetAlphaChannel();
  const uint8_t value = uint8_t(std::clamp(alpha, 0, 255));
  if (mask_.IsEmpty()) {
    channel.Fill(value);
    channel.Full = value == 255;
  } else {
    for (int32_t y = mask_.Y1; y <= mask_.Y2 && y < channel.GetHeight(); ++y) {
      uint8_t* row = channel.GetScanLine(y);
      for (int32_t x = mask_.X1; x <= mask_.X2 && x < channel.GetWidth(); ++x)
        if (mask_.GetPixel(x, y) != 0) row[x] = value;
    }
    // Writing 255 to a part cannot prove that the rest is opaque too, so Full is then left as it
    // was.
    if (value != 255) channel.Full = false;
  }
  Update();
}

void TKelvoraView::CopyToBitmapWithAlpha(TBitmap* dest, int32_t x, int32_t y) {
  if (!dest) return;
  // The format is changed before the alpha test, so dest becomes 24 bit even when nothing is
  // drawn.
  dest->SetPixelFormat(pf24bit);
  if (!current_->GetHasAlphaChannel()) return;
  TKVRowCache rows;
  TKVLookup xs, ys;
  current_->RenderToTBitmap(dest, rows, xs, ys, nullptr, x, y, current_->GetWidth(), current_->GetHeight(), 0, 0,
                            current_->GetWidth(), current_->GetHeight(), true, false, 255, rfNone, true, kvlNormal);
}

// ---- the selected pixels ----

void TKelvoraView::CopySelectionToKVBitmap(TKVBitmap* dest) {
  if (!dest) return;
  // A selection still being drawn or resized is ended before the mask is read.
  if (drawingPolygon_ || drawingLasso_ || draggingRectangle_ || draggingCircle_ || resizingGrip_ != kvNone) {
    mask_.Empty();
    EndSelect();
  }
  if (mask_.IsEmpty()) return;
  // Both edges belong to the box, hence the + 1: X1 = 10 and X2 = 19 give a width of 10.
  const int32_t width = mask_.X2 - mask_.X1 + 1, height = mask_.Y2 - mask_.Y1 + 1;
  dest->Allocate(width, height, current_->GetPixelFormat());
  // dest has the size of the whole box, so the background goes in first for the places the
  // selection does not cover.
  dest->Fill(double(GetBackground()));
  mask_.CopyKVBitmap(dest, current_, true, false, false);
}

void TKelvoraView::CopySelectionToBitmap(TBitmap* dest) {
  if (!dest) return;
  // A 1-bit target keeps its format; others become 24 bit before they are wrapped.
  if (dest->GetPixelFormat() != pf1bit) dest->SetPixelFormat(pf24bit);
  TKVBitmap wrapper;
  wrapper.EncapsulateTBitmap(dest, false);
  CopySelectionToKVBitmap(&wrapper);
}

void TKelvoraView::AssignSelTo(TComponent* target) {
  // A null target or a component of another type fails the cast and is ignored.
  auto* view = dynamic_cast<TKelvoraView*>(target);
  if (!view) return;
  if (mask_.IsEmpty())
    view->GetKVBitmap()->Assign(static_cast<TKVBaseBitmap*>(current_));
  else
    CopySelectionToKVBitmap(view->GetKVBitmap());
  // Set directly because SetBackGround would itself call Update and ImageChange, which follow here
  // once for the whole change.
  view->background_ = GetBackground();
  view->SetDPI(GetDPIX(), GetDPIY());
  view->Update();
  view->ImageChange();
}

void TKelvoraView::AssignSelTo(TBitmap* target) {
  if (!target) return;
  if (mask_.IsEmpty()) {
    TKVBitmap wrapper;
    wrapper.EncapsulateTBitmap(target, false);
    wrapper.Assign(static_cast<TKVBaseBitmap*>(current_));
  } else {
    CopySelectionToBitmap(target);
  }
}

void TKelvoraView::SetSelectedPixelsColor(TRGB color) {
  // The rows are read as TRGB triples, which fits kv24RGB alone. Unlike SetSelectedAreaAlpha, an
  // empty selection changes nothing here.
  if (current_->GetPixelFormat() != kv24RGB || mask_.IsEmpty()) return;
  for (int32_t y = mask_.Y1; y <= mask_.Y2 && y < current_->GetHeight(); ++y) {
    auto* row = reinterpret_cast<TRGB*>(current_->GetScanLine(y));
    for (int32_t x = mask_.X1; x <= mask_.X2 && x < current_->GetWidth(); ++x)
      if (mask_.GetPixel(x, y) != 0) row[x] = color;
  }
  Update();
}

// Recolours pixels by their alpha, ignoring the selection. Both limits are included: min = 0 and
// max = 0 pick just the fully transparent pixels, and min above max picks none.
void TKelvoraView::SetAlphaRangePixelsColor(int32_t min, int32_t max, TRGB color) {
  if (current_->GetPixelFormat() != kv24RGB || !current_->GetHasAlphaChannel()) return;
  TKVBitmap& alpha = *current_->GetAlphaChannel();
  // The two rasters may differ in size, so only the part they share is walked.
  const int32_t width = std::min(current_->GetWidth(), alpha.GetWidth());
  const int32_t height = std::min(current_->GetHeight(), alpha.GetHeight());
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(current_->GetScanLine(y));
    const uint8_t* a = alpha.GetScanLine(y);
    for (int32_t x = 0; x < width; ++x)
      if (a[x] >= min && a[x] <= max) row[x] = color;
  }
  Update();
}

void TKelvoraView::SetSelectionMaskDepth(int32_t depth) {
  if ((depth != 1 && depth != 8) || depth == maskDepth_) return;
  // The selection is dropped because the mask is allocated anew at the other depth.
  DeSelect();
  maskDepth_ = depth;
  mask_.AllocateBits(current_->GetWidth(), current_->GetHeight(), depth);
  // The largest value a mask pixel can hold at this depth.
  selectionValue_ = depth == 1 ? 1 : 255;
}

void TKelvoraView::SetSelectionIntensity(int32_t value) {
  // Stored even without a selection. The loop below gives each non-zero pixel of an 8-bit mask the
  // same value, so a feathered edge loses its gradation.
  selectionValue_ = value;
  if (!selected_ || mask_.GetBitsPerPixel() != 8 || mask_.IsEmpty()) return;
  for (int32_t y = mask_.Y1; y <= mask_.Y2; ++y) {
    uint8_t* row = mask_.GetScanLine(y);
    for (int32_t x = mask_.X1; x <= mask_.X2; ++x)
      if (row[x] != 0) row[x] = uint8_t(value);
  }
}

void TKelvoraView::MakeSelectionFeather(double radius) {
  if (!selected_ || mask_.GetBitsPerPixel() != 8 || mask_.IsEmpty()) return;
  // The points describe the sharp outline, which the blurred mask no longer matches.
  MainPolygon().points.clear();
  TKVBitmap wrapped;
  // The wrapper works on the mask's own memory, so the blur changes the selection in place.
  wrapped.EncapsulateMemory(mask_.GetBits(), mask_.GetWidth(), mask_.GetHeight(), kv8g, false);
  // The box reaches five radii past the selection, within the mask; r may be INT32_MAX.
  const int64_t r = std::max<int64_t>(KVTrunc(radius * 5), 1);
  // With radius 2 the reach is 10, so X1 = 4 gives 0 and X1 = 50 gives 40. The sums are made in 64
  // bits and cut to the mask before they are narrowed.
  const int32_t x1 = int32_t(std::max<int64_t>(mask_.X1 - r, 0)), y1 = int32_t(std::max<int64_t>(mask_.Y1 - r, 0));
  const int32_t x2 = int32_t(std::min<int64_t>(mask_.X2 + r, mask_.GetWidth() - 1));
  const int32_t y2 = int32_t(std::min<int64_t>(mask_.Y2 + r, mask_.GetHeight() - 1));
  _KVGBlurRect8(&wrapped, x1, y1, x2, y2, radius);
  // The blur can make pixels outside the old box non-zero, so the box is brought up to date before
  // the selection is shown.
  mask_.SyncRect();
  ShowSelectionEx(false);
  backBufferDirty_ = true;
  Paint();
}

void TKelvoraView::SetSelectionGripStyle(TColor penColor, TColor brushColor, TBrushStyle brushStyle, int32_t size,
                                         bool extendedGrips) {
  gripPenColor_ = penColor;
  gripBrushColor_ = brushColor;
  gripBrushStyle_ = brushStyle;
  gripSize_ = size;
  extendedGrips_ = extendedGrips;
}
