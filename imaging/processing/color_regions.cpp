// Transparency by colour range and recolouring of magic-wand regions.
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/processing/color_adjustments.h"
#include "imaging/processing/magic_wand.h"
#include "imaging/processing/tone_math.h"

// Writes alpha into the alpha channel wherever a pixel of the rectangle lies in the colour range;
// the image's own pixels are only read. The range includes both ends and must hold for red, green
// and blue together, while x2 and y2 are exclusive.
void _SetTransparentColors(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB minColour,
                           TRGB maxColour, int32_t alpha, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty()) return;
  TKVBitmap* channel = bitmap->GetAlphaChannel();
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  // Only the low eight bits are kept, so 256 is stored as 0.
  const uint8_t value = static_cast<uint8_t>(alpha);
  if ((format == kv24RGB || format == kv1g) &&
      KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) {
    // A kv1g image has no colours to compare, so minColour.r alone decides: 0 selects the clear
    // bits, any other value the set bits.
    const bool clearOnes = minColour.r == 0;
    for (int32_t y = y1; y < y2; ++y) {
      const uint8_t* row = bitmap->GetScanLine(y);
      uint8_t* out = channel->GetScanLine(y);
      for (int32_t x = x1; x < x2; ++x) {
        bool hit;
        if (format == kv1g) {
          // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 and shifts it right by
          // 5.
          const bool set = (row[x >> 3] >> (7 - (x & 7))) & 1;
          hit = set != clearOnes;
        } else {
          const TRGB& p = reinterpret_cast<const TRGB*>(row)[x];
          hit = p.r >= minColour.r && p.r <= maxColour.r && p.g >= minColour.g && p.g <= maxColour.g &&
                p.b >= minColour.b && p.b <= maxColour.b;
        }
        if (hit) out[x] = value;
      }
      KVReportRectRow(onProgress, sender, y, y1, y2);
    }
  }
  channel->SyncFull();
}

namespace {

// The region around (x, y) marked 255 in a mask of the image's size; null when its box is
// narrower or lower than two pixels.
std::unique_ptr<TKVMask> WandRegion(TKVBitmap* bitmap, int32_t x, int32_t y, int32_t tolerance) {
  auto mask = std::make_unique<TKVMask>();
  mask->AllocateBits(bitmap->GetWidth(), bitmap->GetHeight(), 8);
  _MakeMagicWandPointsEx(bitmap, x, y, false, tolerance, mask.get(), 255);
  // X2 and Y2 are inclusive, so a difference of 0 is a box one pixel wide or high.
  if (mask->IsEmpty() || mask->X2 - mask->X1 < 1 || mask->Y2 - mask->Y1 < 1) return nullptr;
  return mask;
}

// Visits only the mask's bounding box, and in it only the marked points. The box is inclusive,
// while the progress report takes an exclusive end, hence Y2 + 1.
template <typename PixelFn>
void ForEachMarked(TKVMask& mask, const TKVProgressEvent& onProgress, void* sender, PixelFn fn) {
  for (int32_t y = mask.Y1; y <= mask.Y2; ++y) {
    for (int32_t x = mask.X1; x <= mask.X2; ++x)
      if (mask.IsPointInside(x, y)) fn(x, y);
    KVReportRectRow(onProgress, sender, y, mask.Y1, mask.Y2 + 1);
  }
}

}  // namespace

// The region is complete before the first pixel is recoloured, so the new colour cannot influence
// which pixels belong to it.
void KVCastColor(TKVBitmap* bitmap, int32_t x, int32_t y, TRGB colour, int32_t tolerance,
                 const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  auto mask = WandRegion(bitmap, x, y, tolerance);
  if (!mask) return;
  ForEachMarked(*mask, onProgress, sender,
                [bitmap, colour](int32_t px, int32_t py) { bitmap->SetPixels_kv24RGB(px, py, colour); });
}

// Finds the region as KVCastColor does but writes only to the alpha channel, which is not
// requested until a usable region exists.
void KVCastAlpha(TKVBitmap* bitmap, int32_t x, int32_t y, int32_t alpha, int32_t tolerance,
                 const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  auto mask = WandRegion(bitmap, x, y, tolerance);
  if (!mask) return;
  TKVBitmap* channel = bitmap->GetAlphaChannel();
  const uint8_t value = static_cast<uint8_t>(alpha);
  ForEachMarked(*mask, onProgress, sender,
                [channel, value](int32_t px, int32_t py) { channel->GetScanLine(py)[px] = value; });
  // Called once after all direct row writes, as in _SetTransparentColors.
  channel->SyncFull();
}
