/*
 * Evens out unequal resolutions by stretching one side of the image, so that its physical size
 * stays the same. KVAdjustDPI drives the work: KVEqualDPISize computes the new size,
 * KVResizeForDPI makes the stretched copy with its alpha channel, and the params take the result
 * last. When there is nothing to even out, the original bitmap and the params stay as they are.
 */
#include "imaging/io/adjust_dpi.h"

#include <algorithm>
#include <limits>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/resample.h"
#include "imaging/params/io_params.h"

namespace {

constexpr int64_t kMaxDpiRatio = 16;

}  // namespace

bool KVEqualDPISize(int32_t width, int32_t height, int32_t dpiX, int32_t dpiY, int32_t& newWidth,
                    int32_t& newHeight, int32_t& newDpi) {
  if (dpiX == dpiY || dpiX <= 0 || dpiY <= 0 || width < 1 || height < 1) return false;
  const int64_t low = std::min(dpiX, dpiY), high = std::max(dpiX, dpiY);
  if (high > low * kMaxDpiRatio) return false;
  int64_t w = width, h = height;
  if (height < width) {
    // 200 x 100 pixels at 200 x 100 dpi are 1 inch by 1 inch; the height becomes 100 * 200 / 100 =
    // 200 at 200 dpi, still 1 inch.
    h = int64_t(height) * dpiX / dpiY;
    newDpi = dpiX;
  } else {
    w = int64_t(width) * dpiY / dpiX;
    newDpi = dpiY;
  }
  // newDpi may already be written when this returns false; newWidth and newHeight are not.
  if (w < 1 || h < 1 || w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
    return false;
  newWidth = int32_t(w);
  newHeight = int32_t(h);
  return true;
}

std::unique_ptr<TKVBitmap> KVResizeForDPI(TKVBitmap& bitmap, int32_t width, int32_t height, bool filtered) {
  // Set aside first: a conversion of the source must not touch it.
  std::unique_ptr<TKVBitmap> alpha;
  if (bitmap.GetHasAlphaChannel()) {
    alpha = std::make_unique<TKVBitmap>();
    alpha->Assign(bitmap.GetAlphaChannel());
  }
  std::unique_ptr<TKVBitmap> resized;
  if (filtered) {
    if (bitmap.GetPixelFormat() != kv24RGB) bitmap.ConvertToPixelFormat(kv24RGB);
    resized = std::make_unique<TKVBitmap>(width, height, kv24RGB);
    _ResampleEx(&bitmap, resized.get(), rfFastLinear);
  } else {
    resized = std::make_unique<TKVBitmap>(width, height, bitmap.GetPixelFormat());
    _KVBmpStretchEx(&bitmap, resized.get());
  }
  if (alpha) {
    TKVBitmap* channel = resized->GetAlphaChannel();
    _KVBmpStretchEx(alpha.get(), channel);
    channel->SyncFull();
  }
  return resized;
}

TKVBitmap* KVAdjustDPI(TKVBitmap* bitmap, TIOParamsVals& params, bool filtered) {
  if (!bitmap) return bitmap;
  int32_t width = 0, height = 0, dpi = 0;
  if (!KVEqualDPISize(bitmap->GetWidth(), bitmap->GetHeight(), params.DpiX, params.DpiY, width, height, dpi))
    return bitmap;
  std::unique_ptr<TKVBitmap> resized = KVResizeForDPI(*bitmap, width, height, filtered);
  params.Width = width;
  params.Height = height;
  // dpi equals one of the two resolutions, so just the other one goes through its setter.
  if (params.DpiX != dpi)
    params.SetDpiX(dpi);
  else
    params.SetDpiY(dpi);
  return resized.release();
}
