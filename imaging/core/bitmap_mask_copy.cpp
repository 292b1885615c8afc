// TKVBitmap: merging alpha rectangles and copies through a selection mask.
#include <algorithm>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/mask.h"

void TKVBitmap::MergeAlphaRectTo(TKVBitmap& dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY,
                                 int32_t width, int32_t height) {
  TKVBitmap* from = GetAlphaChannel();
  TKVBitmap* to = dest.GetAlphaChannel();
  if (!from || !to || from == to || from->GetPixelFormat() != kv8g || to->GetPixelFormat() != kv8g) return;
  if (!ClipRectCopy(*from, *to, srcX, srcY, dstX, dstY, width, height)) return;
  TKVAccessScope reading(*from, {kvdRead});
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = from->GetScanLine(srcY + y) + srcX;
    uint8_t* out = to->GetScanLine(dstY + y) + dstX;
    // The higher alpha wins: 200 over 50 gives 200, and 50 over 200 stays 200. Nothing is lowered,
    // so a destination that was Full remains so and its flag needs no update.
    for (int32_t x = 0; x < width; ++x) out[x] = std::max(out[x], in[x]);
  }
}

void TKVBitmap::CopyWithMask1(TKVBitmap& dest, TKVMask* mask, TColor background) {
  // Copying onto itself is refused because Allocate would replace the pixels that are still to be
  // read.
  if (!mask || mask->IsEmpty() || &dest == this) return;
  // The mask bounds are inclusive: X1 = 10 and X2 = 19 give a width of 10.
  dest.Allocate(mask->X2 - mask->X1 + 1, mask->Y2 - mask->Y1 + 1, GetPixelFormat());
  if (GetPixelFormat() == kv8p) dest.CopyPaletteFrom(*this);
  dest.Fill(background);
  mask->CopyKVBitmap(&dest, this, true, false, true);
}

void TKVBitmap::CopyWithMask2(TKVBitmap& dest, TKVMask* mask) {
  if (!mask || mask->IsEmpty()) return;
  mask->CopyKVBitmap(&dest, this, false, true, false);
  if (!alphaChannel_ || !dest.GetAlphaChannel()) return;
  mask->CopyKVBitmap(dest.GetAlphaChannel(), alphaChannel_.get(), false, true, false);
  // The alpha values just copied are not examined, so the channel no longer claims to be all 255.
  dest.GetAlphaChannel()->Full = false;
}
