// Drawing a whole TKVBitmap onto a class-library canvas through packed device-independent bitmaps.
#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/render.h"
#include "imaging/core/row_helpers.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/core/engines/resample.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

// The DIB stretched into rect, nearest neighbour, source copy.
void StretchDib(TCanvas& canvas, const GlobalBlock& dib, const TRect& rect) {
  TBitmap bitmap;
  if (_CopyDIB2Bitmap(dib, &bitmap) == 0) return;
  canvas.CopyMode = cmSrcCopy;
  canvas.StretchDraw(rect, bitmap);
}

// The whole image stretched into rect. The formats a class-library bitmap holds as they are go
// without the DIB: drawn from the image's own class-library bitmap, or from one copy.
void StretchImage(TCanvas& canvas, TKVBitmap& image, const TRect& rect) {
  const TKVPixelFormat format = image.GetPixelFormat();
  if (format != kv24RGB && format != kv1g && format != kv8p) {
    StretchDib(canvas, _CopyBitmaptoDIBEx(&image), rect);
    return;
  }
  canvas.CopyMode = cmSrcCopy;
  if (image.GetLocation() == kvTBitmap && format != kv8p) {  // a palette there may lag behind
    canvas.StretchDraw(rect, *image.GetVclBitmap());
    return;
  }
  TBitmap copy;
  image.CopyToTBitmap(&copy);
  canvas.StretchDraw(rect, copy);
}

std::array<uint8_t, 256> GammaTable(double gamma) {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const double v = std::nearbyint(255 * static_cast<double>(KVPower(i / 255.0L, 1.0L / gamma)));
    t[size_t(i)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  }
  return t;
}

void ApplyGamma(TKVBitmap& bitmap, double gamma) {
  const std::array<uint8_t, 256> t = GammaTable(gamma);
  const int64_t bytes = int64_t(bitmap.GetWidth()) * 3;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    for (int64_t i = 0; i < bytes; ++i) row[i] = t[row[i]];
  }
  bitmap.FreeAllMaps();
}

// The image at width x height: resampled by the filter where its format has a resampler,
// else stretched to the nearest pixel in its own format.
void ResizeForCanvas(TKVBitmap& source, TKVBitmap& temp, int32_t width, int32_t height, TResampleFilter filter) {
  const TKVPixelFormat format = source.GetPixelFormat();
  if (filter == rfNone || (format != kv1g && format != kv24RGB)) {
    temp.Allocate(width, height, format);
    _KVBmpStretchEx(&source, &temp);
  } else if (format == kv1g) {
    temp.Allocate(width, height, KVIsProjectionFilter(filter) ? kv1g : kv24RGB);
    _Resample1bitEx(&source, &temp, filter);
  } else {
    temp.Allocate(width, height, kv24RGB);
    _ResampleEx(&source, &temp, filter);
  }
}

}  // namespace

void TKVBitmap::RenderToCanvas(TCanvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                               TResampleFilter filter, double gamma) {
  if (!canvas || GetWidth() == 0 || GetHeight() == 0 || width == 0 || height == 0) return;
  const bool gammaOn = gamma != 1 && gamma > 0;
  if (filter == rfNone && !gammaOn) {
    StretchImage(*canvas, *this, TRect{x, y, x + width, y + height});
    return;
  }
  if (width < 0 || height < 0) return;  // the resampled path has no mirror image
  TKVBitmap temp;
  ResizeForCanvas(*this, temp, width, height, filter);
  if (temp.GetPixelFormat() == kv24RGB && gammaOn) ApplyGamma(temp, gamma);
  // Bands keep each DIB within MinFileSize, and hold a row at least.
  const int64_t band = std::clamp<int64_t>(MinFileSize / KVBitmapRowLen(width, 24, GetBitAlignment()), 1, height);
  for (int32_t first = 0; first < height; first += int32_t(band)) {
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(band, height - first));
    StretchDib(*canvas, _CopyBitmaptoDIBEx(&temp, 0, first, 0, first + rows),
               TRect{x, y + first, x + width, y + first + rows});
  }
}

void TKVBitmap::DrawToCanvas(TCanvas* canvas, int32_t x, int32_t y) {
  RenderToCanvas(canvas, x, y, GetWidth(), GetHeight(), rfNone, 0);
}
