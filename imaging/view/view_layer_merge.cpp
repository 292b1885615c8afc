// Merging two layers of an image view into one image.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend.h"
#include "imaging/core/engines/resample.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/view/image_view.h"
#include "platform/exceptions.h"

namespace {
// Columns [from, to) of a merged row.
struct TColumns {
  int32_t from = 0, to = 0;
  bool Holds(int32_t column) const { return column >= from && column < to; }
};

// A layer's pixels at its display size, as kv24RGB with its alpha (null without one), and the
// merged row being built read from it.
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

  // Copies the row at merged row py, its alpha capped by the transparency, and returns the
  // merged columns it covers when the merged row starts at originX: none off the layer. Copies,
  // so that rows mapped from a file, or a layer merged with itself, cannot go stale.
  TColumns LoadRow(int64_t py, int64_t originX) {
    if (width <= 0 || py < y || py >= y + height) return {};
    const auto row = int32_t(py - y);
    std::copy_n(reinterpret_cast<const TRGB*>(image->GetScanLine(row)), width, pixels.begin());
    if (!alpha) {
      std::fill(alphas.begin(), alphas.end(), std::min(255, transparency));
    } else if (transparency >= 255) {
      std::copy_n(alpha->GetScanLine(row), width, alphas.begin());
    } else {
      const uint8_t* a = alpha->GetScanLine(row);
      std::transform(a, a + width, alphas.begin(), [this](uint8_t v) { return std::min<int32_t>(v, transparency); });
    }
    columns = TColumns{int32_t(x - originX), int32_t(x - originX + width)};
    return columns;
  }
  // Caps the loaded alpha by the mask row, placed at maskX in merged coordinates; nothing shows
  // outside the mask.
  void MaskRow(const uint8_t* maskRow, int64_t maskX, int32_t maskWidth) {
    for (int32_t i = 0; i < width; ++i) {
      const int64_t mx = x + i - maskX;
      alphas[size_t(i)] = std::min<int32_t>(alphas[size_t(i)], maskRow && mx >= 0 && mx < maskWidth ? maskRow[mx] : 0);
    }
  }
  const TRGB* PixelsAt(int32_t column) const { return pixels.data() + (column - columns.from); }
  const int32_t* AlphasAt(int32_t column) const { return alphas.data() + (column - columns.from); }

private:
  std::vector<TRGB> pixels;
  std::vector<int32_t> alphas;  // as wide as the transparency, which a layer may hold past 0..255
  TColumns columns;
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

// Where one layer lies alone: its pixels and alpha. Returns whether all came out opaque.
bool CopySpan(const TRGB* pixels, const int32_t* alphas, TRGB* out, uint8_t* outAlpha, int32_t count) {
  std::copy_n(pixels, count, out);
  bool opaque = true;
  for (int32_t i = 0; i < count; ++i) {
    outAlpha[i] = uint8_t(alphas[i]);
    opaque &= outAlpha[i] == 255;
  }
  return opaque;
}

// Where both layers lie: the upper pixel blended onto the lower one, over the lower one by the
// alphas. An opaque upper pixel leaves the blend, a transparent one the lower pixel, as the
// general formula rounds them. Returns whether all came out opaque.
bool ComposeSpan(const TRGB* lower, const int32_t* lowerAlphas, const TRGB* upper, const int32_t* upperAlphas,
                 TKVRenderOperation operation, TRGB* out, uint8_t* outAlpha, int32_t count) {
  bool opaque = true;
  for (int32_t i = 0; i < count; ++i) {
    const TRGB p1 = lower[i];
    const int32_t a1 = lowerAlphas[i], a2 = upperAlphas[i];
    TRGB c = p1;
    KVBlend(upper[i], c, operation);
    if (a2 == 255) {
      out[i] = c;
      outAlpha[i] = 255;
    } else if (a2 == 0) {
      out[i] = a1 != 0 ? p1 : c;
      outAlpha[i] = uint8_t(std::clamp(a1, 0, 255));
    } else {
      const double alpha2 = a2 / 255.0, k = (1 - alpha2) * (a1 / 255.0), ao = alpha2 + k;
      if (ao != 0) {
        out[i] = TRGB{ClampByte((c.b * alpha2 + p1.b * k) / ao), ClampByte((c.g * alpha2 + p1.g * k) / ao),
                      ClampByte((c.r * alpha2 + p1.r * k) / ao)};
      } else {
        out[i] = c;
      }
      outAlpha[i] = ClampByte(ao * 255);
    }
    opaque &= outAlpha[i] == 255;
  }
  return opaque;
}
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
  const int32_t columns = std::max(width, 0);  // none when the layers are shown at negative widths
  bool opaque = true;
  for (int32_t row = 0; row < height; ++row) {
    auto* out = reinterpret_cast<TRGB*>(dest->GetScanLine(row));
    uint8_t* outAlpha = destAlpha.GetScanLine(row);
    const int64_t y = row + oy;
    const TColumns in1 = l1.LoadRow(y, ox), in2 = l2.LoadRow(y, ox);
    if (in2.to > in2.from && mask)
      l2.MaskRow(y - ym >= 0 && y - ym < maskHeight ? mask->GetScanLine(int32_t(y - ym)) : nullptr, xm, maskWidth);
    // Between two cuts each layer covers all columns or none.
    int32_t cuts[6] = {0, in1.from, in1.to, in2.from, in2.to, columns};
    std::sort(std::begin(cuts), std::end(cuts));
    for (int i = 0; i + 1 < 6; ++i) {
      const int32_t from = cuts[i], count = cuts[i + 1] - from;
      if (count == 0) continue;
      if (in1.Holds(from) && in2.Holds(from)) {
        opaque &= ComposeSpan(l1.PixelsAt(from), l1.AlphasAt(from), l2.PixelsAt(from), l2.AlphasAt(from), operation,
                              out + from, outAlpha + from, count);
      } else if (in1.Holds(from) || in2.Holds(from)) {
        const TMergeSource& only = in1.Holds(from) ? l1 : l2;
        opaque &= CopySpan(only.PixelsAt(from), only.AlphasAt(from), out + from, outAlpha + from, count);
      } else {
        std::fill_n(out + from, count, bg);
        std::fill_n(outAlpha + from, count, uint8_t(0));
        opaque = false;
      }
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
