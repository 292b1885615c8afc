#include "imaging/io/alpha_masks.h"

#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"

void KVAlphaFromMask(TKVMask& mask, TKVBitmap& image) {
  const int32_t width = image.GetWidth(), height = image.GetHeight();
  if (mask.GetWidth() != width || mask.GetHeight() != height || width < 1 || height < 1) return;
  TKVBitmap* alpha = image.GetAlphaChannel();
  if (!alpha || alpha->GetWidth() != width || alpha->GetHeight() != height) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = mask.GetScanLine(y);
    uint8_t* out = alpha->GetScanLine(y);
    if (mask.GetBitsPerPixel() == 8)
      std::memcpy(out, in, static_cast<size_t>(width));
    else
      for (int32_t x = 0; x < width; ++x) out[x] = (in[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
  }
  alpha->Full = false;
}

std::unique_ptr<TKVMask> KVMaskFromAlpha(TKVBitmap& image) {
  if (!image.GetHasAlphaChannel()) return nullptr;
  auto mask = std::make_unique<TKVMask>();
  image.GetAlphaChannel()->CopyToTKVMask(mask.get());
  if (mask->GetBitsPerPixel() == 0) return nullptr;
  mask->SyncFull();
  return mask;
}
