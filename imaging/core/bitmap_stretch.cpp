// TKVBitmap: scaled rectangle copies into a kv24RGB destination, with its alpha channel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/engines/bitmap_copy.h"
#include "imaging/core/engines/resample.h"

namespace {
// Source index of each drawn destination index in 14-bit fixed point, kept inside the source.
std::vector<int32_t> StretchTable(int64_t first, int64_t last, int64_t origin, int64_t step, int64_t sourceStart,
                                  int32_t sourceSize) {
  std::vector<int32_t> table(static_cast<size_t>(last - first + 1));
  for (int64_t i = first; i <= last; ++i)
    table[i - first] = static_cast<int32_t>(std::clamp<int64_t>((((i - origin) * step) >> 14) + sourceStart, 0,
                                                                sourceSize - 1));
  return table;
}

int64_t Step(int32_t sourceSize, int32_t destSize) {
  return static_cast<int64_t>(double(sourceSize) / destSize * 16384);
}

// One side of a scaled copy: the source span clipped to 0 .. limit - 1 and the destination span it
// maps to. False when nothing of the source, or less than a destination pixel, is left.
struct TScaledSpan {
  int32_t sourceStart, sourceSize, destStart, destSize;
};

bool ClipScaledSpan(int32_t sourceStart, int32_t sourceSize, int32_t limit, int32_t destStart, int32_t destSize,
                    TScaledSpan& span) {
  const int64_t s0 = std::max<int64_t>(sourceStart, 0);
  const int64_t s1 = std::min<int64_t>(int64_t(sourceStart) + sourceSize, limit);
  if (s0 >= s1) return false;
  const long double scale = static_cast<long double>(destSize) / sourceSize;
  const int64_t d0 = destStart + std::llround(static_cast<long double>(s0 - sourceStart) * scale);
  const int64_t d1 = destStart + std::llround(static_cast<long double>(s1 - sourceStart) * scale);
  if (d1 <= d0 || d0 > INT32_MAX) return false;
  span = {static_cast<int32_t>(s0), static_cast<int32_t>(s1 - s0), static_cast<int32_t>(d0),
          static_cast<int32_t>(std::min<int64_t>(d1 - d0, INT32_MAX))};
  return true;
}

// One side of a filtered copy limited to what lands inside 0 .. limit - 1 of the destination: the
// source it needs, plus reach source pixels either side for the filter, and where that maps to.
bool ClipToDestination(int32_t sourceStart, int32_t sourceSize, int32_t destStart, int32_t destSize, int32_t limit,
                       TScaledSpan& span) {
  const int64_t v0 = std::max<int64_t>(destStart, 0), v1 = std::min<int64_t>(int64_t(destStart) + destSize, limit);
  if (v0 >= v1) return false;
  const long double scale = static_cast<long double>(destSize) / sourceSize;
  const int64_t reach = static_cast<int64_t>(std::ceil(3 / std::min<long double>(scale, 1))) + 1;
  const int64_t s0 = std::max<int64_t>(sourceStart + static_cast<int64_t>(std::floor((v0 - destStart) / scale)) - reach,
                                       sourceStart);
  const int64_t s1 = std::min<int64_t>(sourceStart + static_cast<int64_t>(std::ceil((v1 - destStart) / scale)) + reach,
                                       int64_t(sourceStart) + sourceSize);
  const int64_t d0 = destStart + std::llround(static_cast<long double>(s0 - sourceStart) * scale);
  const int64_t d1 = destStart + std::llround(static_cast<long double>(s1 - sourceStart) * scale);
  if (s1 <= s0 || d1 <= d0) return false;
  span = {static_cast<int32_t>(s0), static_cast<int32_t>(s1 - s0), static_cast<int32_t>(d0),
          static_cast<int32_t>(d1 - d0)};
  return true;
}

bool IsProjection(TResampleFilter filter) { return filter == rfProjectBW || filter == rfProjectWB; }
}  // namespace

void TKVBitmap::StretchRectTo(TKVBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                              int32_t ySrc, int32_t dxSrc, int32_t dySrc, TResampleFilter filter, int32_t alpha) {
  if (&dest == this) {  // the rows read must not be the rows written
    TKVBitmap copy;
    copy.Assign(this);
    return copy.StretchRectTo(dest, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, filter, alpha);
  }
  if (dest.GetPixelFormat() != kv24RGB || IsEmpty() || dxDst < 1 || dyDst < 1) return;
  if (filter == rfNone || (dxSrc == dxDst && dySrc == dyDst)) {
    StretchUnfiltered(dest, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, alpha);
    return;
  }
  if (dxSrc < 1 || dySrc < 1) return;
  // The temporaries are sized by the source rectangle: clip it to the source first.
  TScaledSpan x, y;
  if (!ClipScaledSpan(xSrc, dxSrc, GetWidth(), xDst, dxDst, x) || !ClipScaledSpan(ySrc, dySrc, GetHeight(), yDst, dyDst, y))
    return;
  if (x.sourceSize != dxSrc || y.sourceSize != dySrc)
    return StretchRectTo(dest, x.destStart, y.destStart, x.destSize, y.destSize, x.sourceStart, y.sourceStart,
                         x.sourceSize, y.sourceSize, filter, alpha);
  // Resample only what shows in dest: a large zoom of a large picture stays near dest's size.
  if (!ClipToDestination(xSrc, dxSrc, xDst, dxDst, dest.GetWidth(), x) ||
      !ClipToDestination(ySrc, dySrc, yDst, dyDst, dest.GetHeight(), y))
    return;
  // Each step cuts the source by more than 8 pixels or the destination by half, so it ends.
  const auto smaller = [](const TScaledSpan& span, int32_t sourceSize, int32_t destSize) {
    return int64_t(span.sourceSize) + 8 < sourceSize || 2 * int64_t(span.destSize) < destSize;
  };
  if (smaller(x, dxSrc, dxDst) || smaller(y, dySrc, dyDst))
    return StretchRectTo(dest, x.destStart, y.destStart, x.destSize, y.destSize, x.sourceStart, y.sourceStart,
                         x.sourceSize, y.sourceSize, filter, alpha);
  TKVBitmap scaled;
  const TKVPixelFormat format = GetPixelFormat();
  if (format == kv1g && !alphaChannel_ && dxSrc >= dxDst) {
    scaled.Allocate(dxDst, dyDst, kv24RGB);
    const auto last = [](int32_t start, int32_t size) {
      return static_cast<int32_t>(std::min<int64_t>(int64_t(start) + size - 1, INT32_MAX));
    };
    _SubResample1bitFilteredEx(this, xSrc, ySrc, last(xSrc, dxSrc), last(ySrc, dySrc), &scaled);
  } else {
    TKVBitmap area(dxSrc, dySrc, format);
    area.CopyPaletteFrom(*this);
    CopyRectTo(area, xSrc, ySrc, 0, 0, dxSrc, dySrc);
    if (format != kv1g && format != kv24RGB) area.SetPixelFormat(kv24RGB);
    if (format == kv1g) {
      scaled.Allocate(dxDst, dyDst, IsProjection(filter) ? kv1g : kv24RGB);
      _Resample1bitEx(&area, &scaled, filter);
    } else {
      scaled.Allocate(dxDst, dyDst, kv24RGB);
      _ResampleEx(&area, &scaled, filter);
    }
    if (alphaChannel_) {
      alphaChannel_->CopyRectTo(*area.GetAlphaChannel(), xSrc, ySrc, 0, 0, dxSrc, dySrc);
      area.GetAlphaChannel()->Full = alphaChannel_->Full;
      _ResampleAlphaEx(area.GetAlphaChannel(), scaled.GetAlphaChannel(), filter);
      scaled.GetAlphaChannel()->Full = alphaChannel_->Full;
    }
  }
  scaled.StretchUnfiltered(dest, xDst, yDst, dxDst, dyDst, 0, 0, dxDst, dyDst, alpha);
}

void TKVBitmap::StretchUnfiltered(TKVBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                  int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t alpha) {
  const int64_t c0 = std::max(xDst, 0), c1 = std::min<int64_t>(int64_t(xDst) + dxDst - 1, dest.GetWidth() - 1);
  const int64_t r0 = std::max(yDst, 0), r1 = std::min<int64_t>(int64_t(yDst) + dyDst - 1, dest.GetHeight() - 1);
  if (IsEmpty() || c0 > c1 || r0 > r1) return;
  const uint8_t alphaValue = static_cast<uint8_t>(std::clamp(alpha, 0, 255));
  TKVBitmap* sourceAlpha = alphaChannel_ && !alphaChannel_->Full ? alphaChannel_.get() : nullptr;
  TKVBitmap* destAlpha = dest.GetAlphaChannel();
  try {
    const int64_t xStep = Step(dxSrc, dxDst), yStep = Step(dySrc, dyDst);
    const std::vector<int32_t> columns = StretchTable(c0, c1, xDst, xStep, xSrc, GetWidth());
    const std::vector<int32_t> rows = StretchTable(r0, r1, yDst, yStep, ySrc, GetHeight());
    const auto count = static_cast<int32_t>(columns.size());
    // A 1:1 row segment that no clamping touched is copied whole.
    const bool segments = xStep == 16384 && columns.back() - columns.front() == count - 1;
    TKVPixelFormat format = GetPixelFormat();
    // Other formats are read through a kv24RGB copy of the source area the tables reach.
    TKVBitmap converted;
    int32_t baseX = 0, baseY = 0;
    if (format != kv1g && format != kv24RGB) {
      baseX = *std::min_element(columns.begin(), columns.end());
      baseY = *std::min_element(rows.begin(), rows.end());
      const int32_t w = *std::max_element(columns.begin(), columns.end()) - baseX + 1;
      const int32_t h = *std::max_element(rows.begin(), rows.end()) - baseY + 1;
      converted.Allocate(w, h, format);
      converted.CopyPaletteFrom(*this);
      CopyRectTo(converted, baseX, baseY, 0, 0, w, h);
      converted.SetPixelFormat(kv24RGB);
      format = kv24RGB;
    }
    TKVBitmap& source = converted.IsEmpty() ? *this : converted;
    std::vector<int32_t> sourceColumns = columns;
    for (int32_t& c : sourceColumns) c -= baseX;
    TKVAccessScope reading(*this, {kvdRead});
    for (int64_t r = r0; r <= r1; ++r) {
      const int32_t sourceRow = rows[r - r0];
      uint8_t* destRow = dest.GetScanLine(static_cast<int32_t>(r)) + 3 * c0;
      const uint8_t* in = source.GetScanLine(sourceRow - baseY);
      if (format == kv1g) {
        for (int32_t i = 0; i < count; ++i) std::memset(destRow + 3 * i, _GetPixelbw(in, columns[i]) ? 255 : 0, 3);
      } else if (format == kv24RGB && segments) {
        std::memcpy(destRow, in + 3 * int64_t(sourceColumns[0]), 3 * size_t(count));
      } else if (format == kv24RGB) {
        for (int32_t i = 0; i < count; ++i) std::memcpy(destRow + 3 * i, in + 3 * int64_t(sourceColumns[i]), 3);
      }
      if (!destAlpha) continue;
      uint8_t* alphaRow = destAlpha->GetScanLine(static_cast<int32_t>(r)) + c0;
      if (!sourceAlpha) {
        std::memset(alphaRow, alphaValue, size_t(count));
        continue;
      }
      const uint8_t* alphaIn = sourceAlpha->GetScanLine(sourceRow);
      for (int32_t i = 0; i < count; ++i) alphaRow[i] = std::min(alphaIn[columns[i]], alphaValue);
    }
  } catch (...) {
    // A failed copy leaves what was drawn so far.
  }
  if (destAlpha && (sourceAlpha || alphaValue < 255)) destAlpha->Full = false;
}
