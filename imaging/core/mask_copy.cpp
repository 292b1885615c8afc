// TKVMask: copying images through the mask.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/mask.h"
#include "imaging/core/engines/bitmap_copy.h"
#include "platform/bitmap.h"

// The mask pixels x0 .. x1, y0 .. y1 that fall inside both images; an image pixel is the mask
// pixel less the image's offset.
struct TKVMask::TCopyArea {
  // Both ends of each range are inclusive. A box-relative image has its pixel 0 at the box's first
  // column and row, any other at mask pixel 0. With destX = 10, mask column 12 lands on image
  // column 2.
  int32_t x0, x1, y0, y1;
  int32_t destX, destY, sourceX, sourceY;
};

namespace {
// A fully selected pixel takes the source as it is.
uint8_t Blend(uint8_t d, uint8_t s, int32_t m) {
  // The shift divides by 256, so a weight of 255 would fall just short of the source: from 0 to
  // 255 it gives 255 * 255 >> 8 = 254. Lower weights scale the difference: from 0 to 200 at 128
  // gives 100.
  return m >= 255 ? s : static_cast<uint8_t>(d + (((int32_t(s) - d) * m) >> 8));
}

// The same blend on samples of other widths.
template <typename T>
T BlendSample(T d, T s, int32_t m) {
  // Full selection returns s unchanged, as in Blend. Below it, a 16-bit difference times at most
  // 254 stays under 2^24, so int32_t holds the product.
  if (m >= 255) return s;
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(d + (s - d) * m / 256.0);
  else
    return static_cast<T>(d + (((int32_t(s) - d) * m) >> 8));
}

template <typename T>
void BlendSamples(uint8_t* dest, const uint8_t* source, int32_t count, int32_t m) {
  for (int32_t i = 0; i < count; ++i) {
    T d, s;
    std::memcpy(&d, dest + i * sizeof(T), sizeof(T));
    std::memcpy(&s, source + i * sizeof(T), sizeof(T));
    d = BlendSample(d, s, m);
    std::memcpy(dest + i * sizeof(T), &d, sizeof(T));
  }
}

// Samples of an 8-bit-mask blend: CIELab's a and b are signed bytes.
void BlendPixel(TKVPixelFormat format, uint8_t* d, const uint8_t* s, int32_t m) {
  switch (format) {
    case kv16g: BlendSamples<uint16_t>(d, s, 1, m); break;
    case kv48RGB: BlendSamples<uint16_t>(d, s, 3, m); break;
    case kv32f: BlendSamples<float>(d, s, 1, m); break;
    case kvCMYK: BlendSamples<uint8_t>(d, s, 4, m); break;
    case kvCIELab:
      BlendSamples<uint8_t>(d, s, 1, m);
      // As unsigned bytes, a blend from -10 to 10 would run from 246 down to 10 and give 128 at m
      // = 128; signed samples give -10 + 10 = 0.
      BlendSamples<int8_t>(d + 1, s + 1, 2, m);
      break;
    default: break;
  }
}

// What CopyKVBitmap does with a pixel whose mask value is not 0: None drops the whole colour copy,
// Bits and Bytes copy the pixel as it is, and the blend kinds weight it by the mask value.
enum class TMaskCopy { None, Bits, Bytes, Blend24, Blend8, BlendSamples };

// A 1-bit mask needs equal formats and copies. An 8-bit mask blends, accepts kv8g and kv8p in
// either combination, and copies whole pixels only for kv1g, whose samples have no values in
// between.
TMaskCopy KVCopyKind(int32_t maskBits, TKVPixelFormat dest, TKVPixelFormat source) {
  if (dest == kvnull || source == kvnull) return TMaskCopy::None;
  if (maskBits == 1) {
    if (dest != source) return TMaskCopy::None;
    return dest == kv1g ? TMaskCopy::Bits : TMaskCopy::Bytes;
  }
  if (dest == kv24RGB && source == kv24RGB) return TMaskCopy::Blend24;
  const auto eight = [](TKVPixelFormat f) { return f == kv8g || f == kv8p; };
  if (eight(dest) && eight(source)) return TMaskCopy::Blend8;
  if (dest == kv1g && source == kv1g) return TMaskCopy::Bits;
  if (dest == source && dest != kv1g) return TMaskCopy::BlendSamples;
  return TMaskCopy::None;
}
}  // namespace

// Intersects the box, the mask raster and both images in mask coordinates. Box columns 10 to 50 of
// a 100-wide mask, a 30-wide destination at offset 0 and a 20-wide box-relative source give x0 =
// 10 and x1 = min(50, 99, 29, 29) = 29, so source columns 0 to 19 are read.
bool TKVMask::CopyAreaOf(int32_t destWidth, int32_t destHeight, int32_t sourceWidth, int32_t sourceHeight,
                         bool destBoxRelative, bool sourceBoxRelative, TCopyArea& area) const {
  if (IsEmpty() || !bits_) return false;
  area.destX = destBoxRelative ? X1 : 0;
  area.destY = destBoxRelative ? Y1 : 0;
  area.sourceX = sourceBoxRelative ? X1 : 0;
  area.sourceY = sourceBoxRelative ? Y1 : 0;
  // Including the offsets keeps x - destX and x - sourceX from going negative in the copy loops.
  area.x0 = std::max({X1, 0, area.destX, area.sourceX});
  area.y0 = std::max({Y1, 0, area.destY, area.sourceY});
  // Width plus offset is summed in 64 bits because it can exceed int32_t; X2 in the minimum keeps
  // the result from growing past that range.
  area.x1 = static_cast<int32_t>(std::min<int64_t>({X2, width_ - 1, int64_t(destWidth) - 1 + area.destX,
                                                    int64_t(sourceWidth) - 1 + area.sourceX}));
  area.y1 = static_cast<int32_t>(std::min<int64_t>({Y2, height_ - 1, int64_t(destHeight) - 1 + area.destY,
                                                    int64_t(sourceHeight) - 1 + area.sourceY}));
  return area.x0 <= area.x1 && area.y0 <= area.y1;
}

void TKVMask::CopyBitmap(TBitmap* dest, TBitmap* source, bool destBoxRelative, bool sourceBoxRelative) {
  if (!dest || !source || dest == source) return;
  const TPixelFormat format = dest->GetPixelFormat();
  if (format != source->GetPixelFormat() || (format != pf24bit && format != pf1bit)) return;
  TCopyArea a;
  if (!CopyAreaOf(dest->GetWidth(), dest->GetHeight(), source->GetWidth(), source->GetHeight(), destBoxRelative,
                  sourceBoxRelative, a))
    return;
  for (int32_t y = a.y0; y <= a.y1; ++y) {
    const uint8_t* m = GetScanLine(y);
    uint8_t* d = dest->ScanLine(y - a.destY);
    const uint8_t* s = source->ScanLine(y - a.sourceY);
    for (int32_t x = a.x0; x <= a.x1; ++x) {
      const int32_t value = bitsPerPixel_ == 1 ? _GetPixelbw(m, x) : m[x];
      if (value == 0) continue;
      const int32_t dx = x - a.destX, sx = x - a.sourceX;
      // A 1-bit pixel cannot be blended, so with an 8-bit mask any nonzero value copies it.
      if (format == pf1bit) {
        _SetPixelbw(d, dx, _GetPixelbw(s, sx));
      } else if (bitsPerPixel_ == 1) {
        std::memcpy(d + 3 * int64_t(dx), s + 3 * int64_t(sx), 3);
      } else {
        for (int c = 0; c < 3; ++c) d[3 * int64_t(dx) + c] = Blend(d[3 * int64_t(dx) + c], s[3 * int64_t(sx) + c], value);
      }
    }
  }
}

void TKVMask::CopyKVBitmap(TKVBitmap* dest, TKVBitmap* source, bool destBoxRelative, bool sourceBoxRelative,
                           bool withAlpha) {
  if (!dest || !source || dest == source) return;
  const TMaskCopy kind = KVCopyKind(bitsPerPixel_, dest->GetPixelFormat(), source->GetPixelFormat());
  TCopyArea a;
  if (kind != TMaskCopy::None && CopyAreaOf(dest->GetWidth(), dest->GetHeight(), source->GetWidth(),
                                            source->GetHeight(), destBoxRelative, sourceBoxRelative, a)) {
    // Comes to 0 for 1-bit images, but only Bytes and BlendSamples use it, and neither is chosen
    // for kv1g.
    const int64_t pixelBytes = source->GetBitCount() / 8;
    TKVAccessScope reading(*source, {kvdRead});
    for (int32_t y = a.y0; y <= a.y1; ++y) {
      const uint8_t* m = GetScanLine(y);
      const uint8_t* s = source->GetScanLine(y - a.sourceY);
      uint8_t* d = dest->GetScanLine(y - a.destY);
      for (int32_t x = a.x0; x <= a.x1; ++x) {
        const int32_t value = bitsPerPixel_ == 1 ? _GetPixelbw(m, x) : m[x];
        if (value == 0) continue;
        const int64_t dx = x - a.destX, sx = x - a.sourceX;
        switch (kind) {
          case TMaskCopy::Bits: _SetPixelbw(d, static_cast<int32_t>(dx), _GetPixelbw(s, static_cast<int32_t>(sx))); break;
          case TMaskCopy::Bytes:
            std::memcpy(d + dx * pixelBytes, s + sx * pixelBytes, static_cast<size_t>(pixelBytes));
            break;
          case TMaskCopy::Blend24:
            for (int c = 0; c < 3; ++c) d[3 * dx + c] = Blend(d[3 * dx + c], s[3 * sx + c], value);
            break;
          case TMaskCopy::Blend8: d[dx] = Blend(d[dx], s[sx], value); break;
          case TMaskCopy::BlendSamples:
            BlendPixel(dest->GetPixelFormat(), d + dx * pixelBytes, s + sx * pixelBytes, value);
            break;
          case TMaskCopy::None: break;
        }
      }
    }
  }
  // Runs even when the colour formats could not be combined or the areas did not meet; only the
  // early return skips it.
  if (withAlpha) CopyKVBitmapAlpha(dest, source, destBoxRelative, sourceBoxRelative);
}

void TKVMask::CopyKVBitmapAlpha(TKVBitmap* dest, TKVBitmap* source, bool destBoxRelative, bool sourceBoxRelative) {
  if (!dest || !source) return;
  TKVBitmap* destAlpha = dest->GetAlphaChannel();
  if (!destAlpha) return;
  TKVBitmap* sourceAlpha = source->GetHasAlphaChannel() ? source->GetAlphaChannel() : nullptr;
  TCopyArea a;
  if (CopyAreaOf(destAlpha->GetWidth(), destAlpha->GetHeight(), source->GetWidth(), source->GetHeight(),
                 destBoxRelative, sourceBoxRelative, a)) {
    std::unique_ptr<TKVAccessScope> reading;
    if (sourceAlpha) reading = std::make_unique<TKVAccessScope>(*sourceAlpha, TKVDataAccess{kvdRead});
    for (int32_t y = a.y0; y <= a.y1; ++y) {
      const uint8_t* m = GetScanLine(y);
      const uint8_t* s = sourceAlpha ? sourceAlpha->GetScanLine(y - a.sourceY) : nullptr;
      uint8_t* d = destAlpha->GetScanLine(y - a.destY);
      for (int32_t x = a.x0; x <= a.x1; ++x) {
        // Zero is written too, unlike in the colour copy: an unselected pixel of the area gets
        // alpha 0. Otherwise the smaller value wins, so mask 200 and alpha 120 give 120; a source
        // without alpha counts as 255.
        const int32_t value = bitsPerPixel_ == 1 ? (_GetPixelbw(m, x) ? 255 : 0) : m[x];
        const uint8_t alpha = s ? s[x - a.sourceX] : 255;
        d[x - a.destX] = static_cast<uint8_t>(std::min<int32_t>(value, alpha));
      }
    }
  }
  destAlpha->Full = false;
}
