// Drop, inner and object shadows from the alpha channel.
#include "imaging/processing/shadows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/processing/convolution.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/tone_math.h"
#include "platform/graphics_types.h"

namespace {

constexpr int32_t kBlurPreset = 1;
constexpr int64_t kBlurReach = 100;  // the Gaussian kernel's largest radius

int32_t Clamp(int64_t v, int32_t lo, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi)); }

// Moves the whole kv8g content by the offsets, 0 where it was, row by row in place.
void MoveAll(TKVBitmap& alpha, int32_t offsetX, int32_t offsetY) {
  if (offsetX == 0 && offsetY == 0) return;
  const int64_t w = alpha.GetWidth(), h = alpha.GetHeight();
  // Source columns [from, from + n) land at [to, to + n).
  const int64_t n = std::max<int64_t>(w - std::llabs(offsetX), 0);
  const int64_t from = offsetX < 0 ? -int64_t(offsetX) : 0, to = offsetX > 0 ? offsetX : 0;
  std::vector<uint8_t> line(static_cast<size_t>(n));  // a file-backed bitmap may map two rows to one buffer
  auto moveRow = [&](int64_t y) {
    const int64_t source = y - offsetY;
    const bool inside = source >= 0 && source < h && n > 0;
    if (inside) std::memcpy(line.data(), alpha.GetScanLine(int32_t(source)) + from, size_t(n));
    uint8_t* row = alpha.GetScanLine(int32_t(y));
    if (!inside) {
      std::memset(row, 0, size_t(w));
      return;
    }
    std::memcpy(row + to, line.data(), size_t(n));
    std::memset(row, 0, size_t(to));
    std::memset(row + to + n, 0, size_t(w - to - n));
  };
  // Rows are read before they are written over.
  if (offsetY > 0)
    for (int64_t y = h - 1; y >= 0; --y) moveRow(y);
  else
    for (int64_t y = 0; y < h; ++y) moveRow(y);
}

// Where the saved alpha is 0 and the shadow alpha differs, the pixel shows the shadow; elsewhere
// the saved alpha comes back. Columns x1..x2, rows y1..y2, corners included.
void ApplyShadow(TKVBitmap& bitmap, TKVBitmap& saved, TKVBitmap& alpha, TRGB colour, int32_t x1, int32_t y1,
                 int32_t x2, int32_t y2) {
  const TKVPixelFormat format = bitmap.GetPixelFormat();
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* s = saved.GetScanLine(y);
    uint8_t* a = alpha.GetScanLine(y);
    uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t x = x1; x <= x2; ++x) {
      if (s[x] != 0 || s[x] == a[x]) {
        a[x] = s[x];
      } else if (format == kv24RGB) {
        reinterpret_cast<TRGB*>(row)[x] = colour;
      } else if (format == kv1g) {
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      }
    }
  }
}

std::unique_ptr<TKVBitmap> CopyOf(TKVBitmap& alpha) {
  auto copy = std::make_unique<TKVBitmap>();
  copy->Assign(&alpha);
  return copy;
}

// The grown canvas a drop shadow may make: four times the picture, or 64 megapixels for a small
// one. Past the picture and the blur's reach the grown canvas is transparent black anyway.
constexpr int64_t kCanvasPerPicture = 4;
constexpr int64_t kMostSmallCanvasPixels = int64_t(1) << 26;

bool CanvasWithinBudget(TKVBitmap& bitmap, int64_t g) {
  const int64_t w = bitmap.GetWidth(), h = bitmap.GetHeight(), width = w + g, height = h + g;
  if (width > INT32_MAX || height > INT32_MAX) return false;
  return width * height <= std::max(kCanvasPerPicture * w * h, kMostSmallCanvasPixels);
}

// The canvas grown by g each way, made aside: the picture centred, new pixels black and
// transparent, the alpha channel (opaque where there was none) grown along. The bitmap is not
// touched; a failure raises std::bad_alloc.
std::unique_ptr<TKVBitmap> GrownCanvas(TKVBitmap& bitmap, int64_t g) {
  const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  const int32_t width = int32_t(w + g), height = int32_t(h + g), dx = int32_t(g / 2), dy = int32_t(g / 2);
  auto grown = std::make_unique<TKVBitmap>();
  grown->MinFileSize = bitmap.MinFileSize;
  grown->MemoryAllocator = bitmap.MemoryAllocator;
  grown->DitherMethod = bitmap.DitherMethod;
  grown->SetBitAlignment(bitmap.GetBitAlignment());
  grown->SetLocation(bitmap.GetLocation());
  grown->Allocate(width, height, bitmap.GetPixelFormat());
  for (int32_t i = 0; i < bitmap.GetPaletteLen(); ++i) grown->SetPalette(i, bitmap.GetPalette(i));
  grown->FillRect(0, 0, width - 1, height - 1, 0);
  bitmap.CopyRectTo(*grown, 0, 0, dx, dy, w, h);
  TKVBitmap& alpha = *grown->GetAlphaChannel();
  alpha.FillRect(0, 0, width - 1, height - 1, 0);
  if (bitmap.GetHasAlphaChannel())
    bitmap.GetAlphaChannel()->CopyRectTo(alpha, 0, 0, dx, dy, w, h);
  else
    alpha.FillRect(dx, dy, dx + w - 1, dy + h - 1, 255);
  return grown;
}

// The columns x1..x2 and rows y1..y2 (corners included) where the alpha channel is not 0; empty
// (x1 > x2) when it is 0 everywhere.
TRect NonZeroBox(TKVBitmap& alpha) {
  const int32_t w = alpha.GetWidth(), h = alpha.GetHeight();
  TRect box{w, h, -1, -1};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = alpha.GetScanLine(y);
    int32_t first = 0;
    while (first < w && row[first] == 0) ++first;
    if (first == w) continue;
    int32_t last = w - 1;
    while (row[last] == 0) --last;
    box.Left = std::min(box.Left, first);
    box.Right = std::max(box.Right, last);
    box.Top = std::min(box.Top, y);
    box.Bottom = y;
  }
  return box;
}

// Where the saved alpha is 0 and the blurred alpha moved by the offsets (0 where nothing lands) is
// not, the pixel takes the shadow alpha and colour; elsewhere the saved alpha stays. blurred holds
// the canvas's columns and rows from (left, top) on, and is 0 beyond them.
void ApplyMovedShadow(TKVBitmap& bitmap, TKVBitmap& alpha, TKVBitmap& blurred, int32_t left, int32_t top,
                      int32_t offsetX, int32_t offsetY, TRGB colour) {
  const TKVPixelFormat format = bitmap.GetPixelFormat();
  const int64_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  const int64_t dx = int64_t(left) + offsetX, dy = int64_t(top) + offsetY;
  // Columns [x1, x2) read the blurred row at x - dx, rows [y1, y2) the blurred row y - dy.
  const int64_t x1 = std::clamp<int64_t>(dx, 0, w), x2 = std::clamp<int64_t>(dx + blurred.GetWidth(), 0, w);
  const int64_t y1 = std::clamp<int64_t>(dy, 0, h), y2 = std::clamp<int64_t>(dy + blurred.GetHeight(), 0, h);
  if (x1 >= x2) return;
  for (int64_t y = y1; y < y2; ++y) {
    const uint8_t* b = blurred.GetScanLine(int32_t(y - dy));
    uint8_t* a = alpha.GetScanLine(int32_t(y));
    uint8_t* row = nullptr;
    for (int64_t x = x1; x < x2; ++x) {
      const uint8_t shadow = b[x - dx];
      if (a[x] != 0 || shadow == 0) continue;
      a[x] = shadow;
      if (!row) row = bitmap.GetScanLine(int32_t(y));
      if (format == kv24RGB)
        reinterpret_cast<TRGB*>(row)[x] = colour;
      else if (format == kv1g)
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
    }
  }
}

}  // namespace

int32_t KVShadowMargin(double radius, int32_t offsetX, int32_t offsetY) {
  const int64_t offset = std::max(std::llabs(offsetX), std::llabs(offsetY));
  return Clamp(2 * offset + KVSafeTrunc(radius * 5), 1, INT32_MAX);
}

bool KVCanEnlargeForShadow(TKVBitmap& bitmap, double radius, int32_t offsetX, int32_t offsetY) {
  return CanvasWithinBudget(bitmap, KVShadowMargin(radius, offsetX, offsetY));
}

void _KVAddSoftShadow(TKVBitmap* bitmap, double radius, int32_t offsetX, int32_t offsetY, bool enlarge, TRGB colour,
                      const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty()) return;
  const int64_t g = KVShadowMargin(radius, offsetX, offsetY);
  if (enlarge && !CanvasWithinBudget(*bitmap, g)) return;
  // Everything that allocates happens aside (the grown canvas, the blurred copy); only then does
  // the bitmap change, without allocating: a failure leaves picture and alpha channel as they were.
  std::unique_ptr<TKVBitmap> grown = enlarge ? GrownCanvas(*bitmap, g) : nullptr;
  TKVBitmap& target = grown ? *grown : *bitmap;
  // The alpha channel keeps the saved values; a copy is blurred and read moved. Only the part of
  // it that the blur can reach from a non-zero value is copied and blurred: the rest stays 0.
  // Without an alpha channel the picture is opaque: its own box.
  const bool hasAlpha = target.GetHasAlphaChannel();
  const TRect content = hasAlpha ? NonZeroBox(*target.GetAlphaChannel())
                                 : TRect{0, 0, target.GetWidth() - 1, target.GetHeight() - 1};
  std::unique_ptr<TKVBitmap> blurred;
  int32_t left = 0, top = 0;
  if (content.Left <= content.Right) {
    const int32_t reach = radius > 0 ? KVGaussKernel(radius).radius : 0;
    left = std::max(content.Left - reach, 0), top = std::max(content.Top - reach, 0);
    const int32_t right = std::min(content.Right + reach, target.GetWidth() - 1);
    const int32_t bottom = std::min(content.Bottom + reach, target.GetHeight() - 1);
    blurred = std::make_unique<TKVBitmap>(right - left + 1, bottom - top + 1, kv8g);
    if (hasAlpha)
      target.GetAlphaChannel()->CopyRectTo(*blurred, left, top, 0, 0, blurred->GetWidth(), blurred->GetHeight());
    else
      blurred->Fill(255);
    _KVGBlur(blurred.get(), radius, onProgress, sender);
  }
  target.GetAlphaChannel();  // made opaque when there was none
  // A class-library bitmap in use, its own or the caller's, stays in use and takes the new pixels.
  if (grown) grown->SwitchIntoVclBitmap(*bitmap);
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  alpha->Full = false;
  if (blurred) ApplyMovedShadow(*bitmap, *alpha, *blurred, left, top, offsetX, offsetY, colour);
}

void _KVAddInnerShadow(TKVBitmap* bitmap, double radius, int32_t offsetX, int32_t offsetY, TRGB colour,
                       const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty()) return;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  // Past the picture's side and the blur's reach the moved mask leaves the picture: t is 0 there
  // for any larger offset, and a margin of 2 or more gives the same mask near the picture.
  offsetX = int32_t(std::clamp<int64_t>(offsetX, -(w + kBlurReach + 1), w + kBlurReach + 1));
  offsetY = int32_t(std::clamp<int64_t>(offsetY, -(h + kBlurReach + 1), h + kBlurReach + 1));
  const int64_t g = KVShadowMargin(std::min(radius, double(kBlurReach)), offsetX, offsetY);
  if (w + g > INT32_MAX || h + g > INT32_MAX) return;
  TKVBitmap mask(w, h, kv8g);
  if (bitmap->GetHasAlphaChannel())
    mask.Assign(bitmap->GetAlphaChannel());
  else
    mask.Fill(255);
  mask.Resize(int32_t(w + g), int32_t(h + g), 0, 0, kvhCenter, kvvCenter);
  _KVGBlur(&mask, radius, onProgress, sender);
  MoveAll(mask, offsetX, offsetY);
  if (bitmap->GetPixelFormat() != kv24RGB) return;
  const int32_t shift = int32_t(g / 2);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* t = mask.GetScanLine(y + shift) + shift;
    uint8_t* row = bitmap->GetScanLine(y);
    const int32_t pixelColour[3] = {colour.b, colour.g, colour.r};
    for (int32_t x = 0; x < w; ++x) {
      const int32_t weight = (255 - t[x]) * 1024;
      for (int c = 0; c < 3; ++c) {
        uint8_t& v = row[3 * x + c];
        v = uint8_t(v + (((pixelColour[c] - v) * weight) >> 18));
      }
    }
  }
}

int32_t _KVAddSoftShadowRect(TKVBitmap* bitmap, double radius, int32_t offsetX, int32_t offsetY, int32_t x1,
                             int32_t y1, int32_t x2, int32_t y2) {
  const bool preset = radius == 0;
  const int32_t g = KVShadowMargin(preset ? 2 : radius, offsetX, offsetY);
  if (!bitmap || bitmap->IsEmpty()) return g;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight(), half = g / 2;
  const int32_t left = Clamp(int64_t(x1) - half, 0, w - 1), top = Clamp(int64_t(y1) - half, 0, h - 1);
  const int32_t right = Clamp(int64_t(x2) + half, 0, w - 1), bottom = Clamp(int64_t(y2) + half, 0, h - 1);
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  alpha->Full = false;
  const std::unique_ptr<TKVBitmap> saved = CopyOf(*alpha);
  if (preset)
    _ApplyFilter8(alpha, KVGetFilter(kBlurPreset), left, top, right, bottom);
  else
    _KVGBlurRect8(alpha, left, top, right, bottom, radius);
  if (offsetX != 0 || offsetY != 0)
    alpha->MoveRegion(left, top, right, bottom, Clamp(int64_t(left) + offsetX, INT32_MIN, INT32_MAX),
                      Clamp(int64_t(top) + offsetY, INT32_MIN, INT32_MAX), 0);
  ApplyShadow(*bitmap, *saved, *alpha, TRGB{0, 0, 0}, Clamp(int64_t(x1) - g, 0, w - 1),
              Clamp(int64_t(y1) - g, 0, h - 1), Clamp(int64_t(x2) + g, 0, w - 1), Clamp(int64_t(y2) + g, 0, h - 1));
  return g;
}

namespace {

// The splat weights w[i] for i in lo..hi (clipped to 0..size-1) of one axis.
struct TSplatAxis {
  int64_t lo = 0;
  std::vector<double> w;
  double At(int64_t i) const { return w[size_t(i - lo)]; }
};

TSplatAxis SplatAxis(int32_t size, double k, int64_t lo, int64_t hi) {
  TSplatAxis axis;
  axis.lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, size - 1);
  const int32_t half = size / 2;
  const double sigma = size / 5.0;
  for (int64_t i = axis.lo; i <= hi; ++i) {
    const double d = (i - half) / sigma;
    axis.w.push_back(std::exp(-k - d * d / 2));
  }
  return axis;
}

bool EdgePixel(TKVBitmap& alpha, int32_t x, int32_t y) {
  int32_t sum = 0;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    const uint8_t* row = alpha.GetScanLine(y + dy);
    for (int32_t dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) sum += row[x + dx];
  }
  return sum < 2040;
}

}  // namespace

void _KVAddSoftShadowRect2(TKVBitmap* bitmap, int32_t size, double intensity, int32_t offsetX, int32_t offsetY,
                           int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!bitmap || bitmap->IsEmpty() || size < 1) return;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight(), half = size / 2;
  const int32_t ax1 = Clamp(int64_t(x1) - half, 0, INT32_MAX), ay1 = Clamp(int64_t(y1) - half, 0, INT32_MAX);
  const int32_t ax2 = Clamp(int64_t(x2) + half, INT32_MIN, w - 1), ay2 = Clamp(int64_t(y2) + half, INT32_MIN, h - 1);
  if (ax1 > ax2 || ay1 > ay2) return;
  const double k = std::isnan(intensity) ? 1 : (100 - intensity) / 100;
  // Only the weights that can land inside the area are made.
  const TSplatAxis wx = SplatAxis(size, k, int64_t(ax1) - ax2 - offsetX + half, int64_t(ax2) - ax1 - offsetX + half);
  const TSplatAxis wy = SplatAxis(size, k, int64_t(ay1) - ay2 - offsetY + half, int64_t(ay2) - ay1 - offsetY + half);
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  alpha->Full = false;
  TKVBitmap shadow(ax2 - ax1 + 1, ay2 - ay1 + 1, kv8g);
  shadow.Fill(0);
  for (int32_t y = std::max(ay1, 1); y <= std::min(ay2, h - 2); ++y) {
    for (int32_t x = std::max(ax1, 1); x <= std::min(ax2, w - 2); ++x) {
      const uint8_t a = alpha->GetScanLine(y)[x];
      if (a == 0) continue;
      if (EdgePixel(*alpha, x, y)) {
        const int64_t cx = int64_t(x) + offsetX - half, cy = int64_t(y) + offsetY - half;
        const int64_t yyEnd = std::min<int64_t>({cy + 2 * half - 1, h - 1, ay2});
        const int64_t xxEnd = std::min<int64_t>({cx + 2 * half - 1, w - 1, ax2});
        for (int64_t yy = std::max<int64_t>({cy, 0, ay1}); yy <= yyEnd; ++yy) {
          uint8_t* row = shadow.GetScanLine(int32_t(yy - ay1));
          const double weightY = wy.At(yy - cy);
          for (int64_t xx = std::max<int64_t>({cx, 0, ax1}); xx <= xxEnd; ++xx) {
            // Past 2^24 every alpha lands above 255.
            double t = weightY * wx.At(xx - cx) * 65536;
            t = std::isnan(t) ? 0 : std::min(std::trunc(t), double(1 << 24));
            uint8_t& v = row[xx - ax1];
            v = std::max<uint8_t>(v, KVClampByte((int64_t(a) * int64_t(t)) >> 16));
          }
        }
      }
      shadow.GetScanLine(y - ay1)[x - ax1] = a;
    }
  }
  for (int32_t y = ay1; y <= ay2; ++y) {
    uint8_t* a = alpha->GetScanLine(y);
    const uint8_t* s = shadow.GetScanLine(y - ay1);
    uint8_t* row = bitmap->GetScanLine(y);
    for (int32_t x = ax1; x <= ax2; ++x) {
      if (a[x] == 0 && bitmap->GetPixelFormat() == kv24RGB) reinterpret_cast<TRGB*>(row)[x] = TRGB{0, 0, 0};
      a[x] = s[x - ax1];
    }
  }
}
