// Merging two layers of an image view into one image.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend.h"
#include "imaging/core/engines/resample.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/view/image_view.h"
#include "platform/exceptions.h"

namespace {
// A layer's pixels at its display size, as kv24RGB with its alpha (null without one).
struct TMergeSource {
  std::unique_ptr<TKVBitmap> owned;
  TKVBitmap* image = nullptr;
  TKVBitmap* alpha = nullptr;
  int64_t x = 0, y = 0;
  int32_t width = 0, height = 0, transparency = 255;

  TMergeSource(TKVLayer& layer, TResampleFilter filter, int64_t atX, int64_t atY) {
    TKVBitmap& bitmap = *layer.Bitmap;
    width = layer.GetWidth();
    height = layer.GetHeight();
    x = atX;
    y = atY;
    transparency = layer.Transparency;
    image = &bitmap;
    const bool resized = bitmap.GetWidth() != width || bitmap.GetHeight() != height;
    if (resized || bitmap.GetPixelFormat() != kv24RGB) {
      owned = std::make_unique<TKVBitmap>();
      if (resized) {
        owned->Allocate(width, height, kv24RGB);
        _KVResampleKVBitmap(&bitmap, owned.get(), filter);
      } else {
        owned->Assign(static_cast<TKVBaseBitmap*>(&bitmap));
      }
      if (owned->GetPixelFormat() != kv24RGB) owned->SetPixelFormat(kv24RGB);
      image = owned.get();
    }
    alpha = image->GetHasAlphaChannel() ? image->GetAlphaChannel() : nullptr;
    pixels.resize(size_t(std::max(width, 0)));
    alphas.resize(pixels.size());
  }

  // Copies the row at merged row py with its alpha capped by the transparency; false when the
  // layer does not reach that row. Copies, so that rows mapped from a file, or a layer merged
  // with itself, cannot go stale.
  bool LoadRow(int64_t py) {
    if (width <= 0 || py < y || py >= y + height) return false;
    const auto row = int32_t(py - y);
    std::copy_n(reinterpret_cast<const TRGB*>(image->GetScanLine(row)), width, pixels.begin());
    if (alpha) {
      const uint8_t* a = alpha->GetScanLine(row);
      std::transform(a, a + width, alphas.begin(), [this](uint8_t v) { return std::min<int32_t>(v, transparency); });
    } else {
      std::fill(alphas.begin(), alphas.end(), transparency);
    }
    return true;
  }
  // Caps the loaded alpha by the mask row, placed at maskX in merged columns; nothing shows
  // outside the mask.
  void MaskRow(const uint8_t* maskRow, int64_t maskX, int32_t maskWidth) {
    for (int32_t i = 0; i < width; ++i) {
      const int64_t mx = x + i - maskX;
      alphas[size_t(i)] = std::min<int32_t>(alphas[size_t(i)], maskRow && mx >= 0 && mx < maskWidth ? maskRow[mx] : 0);
    }
  }
  bool CoversColumn(int64_t px) const { return px >= x && px < x + width; }
  TRGB Pixel(int64_t px) const { return pixels[size_t(px - x)]; }
  int32_t Alpha(int64_t px) const { return alphas[size_t(px - x)]; }

private:
  std::vector<TRGB> pixels;
  std::vector<int32_t> alphas;  // as wide as the transparency, which a layer may hold past 0..255
};

// The mask at its display size as kv8g, stretched nearest-neighbour.
std::unique_ptr<TKVBitmap> MaskAtDisplaySize(TKVLayer& mask) {
  auto result = std::make_unique<TKVBitmap>();
  result->Assign(static_cast<TKVBaseBitmap*>(mask.Bitmap));
  if (result->GetPixelFormat() != kv8g) result->SetPixelFormat(kv8g);
  if (result->GetWidth() != mask.GetWidth() || result->GetHeight() != mask.GetHeight())
    _KVResampleKVBitmap2(result.get(), rfNone, mask.GetWidth(), mask.GetHeight());
  return result;
}

uint8_t ClampByte(double v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); }
}  // namespace

int64_t KVMergeRasterBytes(int64_t width, int64_t height) {
  constexpr int64_t kPast = INT64_MAX / 16;
  if (width <= 0 || height <= 0) return 0;
  return height > kPast / 4 / width ? kPast : width * height * 4;
}

int64_t KVLayerMergeScratch(const TKVLayer& layer, bool isMask) {
  TKVBitmap& bitmap = *layer.Bitmap;
  const int64_t own = KVMergeRasterBytes(bitmap.GetWidth(), bitmap.GetHeight());
  const int64_t shown = KVMergeRasterBytes(layer.GetWidth(), layer.GetHeight());
  // A mask is copied whole, then stretched; a layer is resampled, or copied to convert it.
  if (isMask) return own + shown;
  const bool resized = bitmap.GetWidth() != layer.GetWidth() || bitmap.GetHeight() != layer.GetHeight();
  return resized || bitmap.GetPixelFormat() != kv24RGB ? shown : 0;
}

void KVLayersMerge(TKVLayer* lower, TKVLayer* upper, TKVLayer* maskLayer, TKVBitmap* dest, TResampleFilter filter,
                   TColor background, bool cropToLayers) {
  if (!lower || !upper || !dest) return;
  // Positions and extents in 64 bits: layers far apart cannot overflow them.
  int64_t x1 = lower->PosX, y1 = lower->PosY, x2 = upper->PosX, y2 = upper->PosY;
  int64_t xm = maskLayer ? maskLayer->PosX : 0, ym = maskLayer ? maskLayer->PosY : 0;
  // Shift so that no layer starts at a negative position.
  if (x1 < 0) { const int64_t d = -x1; x1 += d; x2 += d; xm += d; }
  if (x2 < 0) { const int64_t d = -x2; x1 += d; x2 += d; xm += d; }
  if (y1 < 0) { const int64_t d = -y1; y1 += d; y2 += d; ym += d; }
  if (y2 < 0) { const int64_t d = -y2; y1 += d; y2 += d; ym += d; }
  const int64_t right = std::max(x1 + lower->GetWidth(), x2 + upper->GetWidth());
  const int64_t bottom = std::max(y1 + lower->GetHeight(), y2 + upper->GetHeight());
  const int64_t ox = cropToLayers ? std::min(x1, x2) : 0, oy = cropToLayers ? std::min(y1, y2) : 0;
  const int64_t wide = right - ox, high = bottom - oy;
  const int64_t bytes = KVMergeRasterBytes(wide, high) + KVLayerMergeScratch(*lower, false) +
                        KVLayerMergeScratch(*upper, false) + (maskLayer ? KVLayerMergeScratch(*maskLayer, true) : 0);
  if (wide > INT32_MAX || high > INT32_MAX || bytes > KVRasterCeiling())
    throw Exception("The merged layers are too large");
  TMergeSource l1(*lower, filter, x1, y1), l2(*upper, filter, x2, y2);
  std::unique_ptr<TKVBitmap> mask = maskLayer ? MaskAtDisplaySize(*maskLayer) : nullptr;
  const int32_t width = int32_t(wide), height = int32_t(high);
  if (dest->GetWidth() != width || dest->GetHeight() != height || dest->GetPixelFormat() != kv24RGB)
    dest->Allocate(width, height, kv24RGB);
  TKVBitmap& destAlpha = *dest->GetAlphaChannel();
  destAlpha.Full = false;
  const TRGB bg = TColor2TRGB(background);
  const TKVRenderOperation operation = upper->Operation;
  const int32_t maskWidth = mask ? mask->GetWidth() : 0, maskHeight = mask ? mask->GetHeight() : 0;
  bool opaque = true;
  for (int32_t row = 0; row < height; ++row) {
    auto* out = reinterpret_cast<TRGB*>(dest->GetScanLine(row));
    uint8_t* outAlpha = destAlpha.GetScanLine(row);
    const int64_t y = row + oy;
    const bool row1 = l1.LoadRow(y), row2 = l2.LoadRow(y);
    if (row2 && mask) l2.MaskRow(y - ym >= 0 && y - ym < maskHeight ? mask->GetScanLine(int32_t(y - ym)) : nullptr, xm, maskWidth);
    for (int32_t column = 0; column < width; ++column) {
      const int64_t x = column + ox;
      const bool in1 = row1 && l1.CoversColumn(x), in2 = row2 && l2.CoversColumn(x);
      const int32_t a2 = in2 ? l2.Alpha(x) : 0, a1 = in1 ? l1.Alpha(x) : 0;
      if (!in1 && !in2) {
        out[column] = bg;
        outAlpha[column] = 0;
      } else if (!in1) {
        out[column] = l2.Pixel(x);
        outAlpha[column] = uint8_t(a2);
      } else if (!in2) {
        out[column] = l1.Pixel(x);
        outAlpha[column] = uint8_t(a1);
      } else {
        const TRGB p1 = l1.Pixel(x);
        TRGB c = p1;
        KVBlend(l2.Pixel(x), c, operation);
        const double alpha2 = a2 / 255.0, k = (1 - alpha2) * (a1 / 255.0), ao = alpha2 + k;
        if (ao != 0) {
          out[column] = TRGB{ClampByte((c.b * alpha2 + p1.b * k) / ao), ClampByte((c.g * alpha2 + p1.g * k) / ao),
                             ClampByte((c.r * alpha2 + p1.r * k) / ao)};
        } else {
          out[column] = c;
        }
        outAlpha[column] = ClampByte(ao * 255);
      }
      opaque &= outAlpha[column] == 255;
    }
  }
  if (opaque) dest->RemoveAlphaChannel();
}

void TKelvoraView::LayersMergeTo(int32_t index1, int32_t index2, TKVBitmap* dest) {
  const int32_t lo = std::min(index1, index2), hi = std::max(index1, index2);
  TKVLayer* mask = hi + 1 < GetLayersCount() && GetLayer(hi + 1)->IsMask ? GetLayer(hi + 1) : nullptr;
  StoreCurrentImage();
  KVLayersMerge(GetLayer(lo), GetLayer(hi), mask, dest, zoomFilter_, GetBackground(), lo > 0);
}

void TKelvoraView::LayersMerge(int32_t index1, int32_t index2, bool removeUpperLayer) {
  const int32_t lo = std::min(index1, index2), hi = std::max(index1, index2);
  TKVLayer* lower = GetLayer(lo);
  TKVLayer* upper = GetLayer(hi);
  auto merged = std::make_unique<TKVLayer>(this, false, GetLayer(index1)->Bitmap);
  LayersMergeTo(lo, hi, merged->Bitmap);
  if (lo > 0) {
    merged->PosX = std::min(lower->PosX, upper->PosX);
    merged->PosY = std::min(lower->PosY, upper->PosY);
  }
  merged->Locked = lower->Locked;
  merged->VisibleBox = lower->VisibleBox;
  merged->Selectable = lower->Selectable;
  if (removeUpperLayer) {
    const bool withMask = hi + 1 < GetLayersCount() && GetLayer(hi + 1)->IsMask;
    layers_.erase(layers_.begin() + hi, layers_.begin() + hi + (withMask ? 2 : 1));
  }
  if (lo == 0) {
    // Layer 0 is the view's own image: it takes the merged pixels and stays in place.
    layers_[0]->Bitmap->Assign(static_cast<TKVBaseBitmap*>(merged->Bitmap));
    if (!merged->Bitmap->GetHasAlphaChannel()) layers_[0]->Bitmap->RemoveAlphaChannel();
  } else {
    layers_[size_t(lo)] = std::move(merged);
  }
  layersCurrent_ = std::min(layersCurrent_, GetLayersCount() - 1);
  MakeLayerCurrent(lo);
}

int32_t TKelvoraView::LayersCreateFromSelection() {
  const int32_t source = layersCurrent_;
  const int32_t created = LayersAdd();
  MakeLayerCurrent(source);
  TKVLayer& from = *GetLayer(source);
  TKVLayer& layer = *GetLayer(created);
  if (!mask_.IsEmpty()) {
    CopySelectionToKVBitmap(layer.Bitmap);
    layer.PosX = from.PosX + mask_.X1;
    layer.PosY = from.PosY + mask_.Y1;
  } else {
    layer.Bitmap->Assign(static_cast<TKVBaseBitmap*>(from.Bitmap));
    layer.PosX = from.PosX;
    layer.PosY = from.PosY;
  }
  SetLayersCurrent(created);
  return created;
}
