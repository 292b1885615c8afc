// TKelvoraView: the visible part of the image, the coordinate tables and the conversions between
// client and bitmap coordinates.
#include <algorithm>
#include <cmath>

#include "imaging/view/image_view.h"
#include "imaging/view/view_rounding.h"

void TKelvoraView::CalcPaintCoords() {
  CalcPaintCoordsEx(srcX_, srcY_, srcWidth_, srcHeight_, drawnWidth_, drawnHeight_, viewX_, viewY_);
}

namespace {
// One axis: the first visible source column and their count, and the drawn size.
void PaintCoordsAxis(int32_t zoomed, int32_t layers, int32_t visible, double zoom, int32_t quantized, int32_t& src,
                     int32_t& srcSize, int32_t& drawn) {
  src = srcSize = drawn = 0;
  if (zoomed != 0) {
    const double r = double(layers) / zoomed;
    src = KVRound(quantized * r);
    srcSize = KVRound(r * visible);
    if (int64_t(src) + srcSize > layers) --srcSize;
  }
  if (zoom > 100) {
    drawn = KVTrunc(srcSize * zoom / 100);
    // A partly visible last pixel takes one more source column.
    if (drawn < visible && int64_t(src) + srcSize + 1 <= layers) {
      ++srcSize;
      drawn = KVTrunc(srcSize * zoom / 100);
    }
  } else {
    drawn = visible;
  }
}
}  // namespace

void TKelvoraView::CalcPaintCoordsEx(int32_t& srcX, int32_t& srcY, int32_t& srcWidth, int32_t& srcHeight,
                                     int32_t& drawnWidth, int32_t& drawnHeight, int32_t viewX, int32_t viewY) {
  PaintCoordsAxis(zoomedWidth_, layersWidth_, visibleWidth_, zoomX_, QuantizeViewX(viewX), srcX, srcWidth,
                  drawnWidth);
  PaintCoordsAxis(zoomedHeight_, layersHeight_, visibleHeight_, zoomY_, QuantizeViewY(viewY), srcY, srcHeight,
                  drawnHeight);
}

namespace {
// One axis of the coordinate mapping at a zoom: zoomed-space position j shows bitmap column S(j),
// and bitmap column c starts at zoomed-space position B(c). Computed, so that only the drawn
// window is ever held in a table.
struct TAxisMap {
  double zoom;
  int32_t last;  // the last bitmap column

  // Above 100 %, the bitmap column of zoomed position j; else the zoomed position of column c.
  // In 64 bits: held to int32, a target past INT32_MAX would never be reached by FirstAtLeast.
  int64_t Reduce(int64_t v) const {
    return int64_t(std::trunc(zoom > 100 ? double(v * 100) / zoom : double(v) * zoom / 100));
  }
  // The smallest v >= 0 whose Reduce(v) is at least target.
  int64_t FirstAtLeast(int64_t target) const {
    if (target <= 0) return 0;
    const double ratio = zoom > 100 ? zoom / 100 : 100 / zoom;
    int64_t v = std::max<int64_t>(int64_t(std::floor(double(target) * ratio)), 0);
    while (v > 0 && Reduce(v - 1) >= target) --v;
    while (Reduce(v) < target) ++v;
    return v;
  }
  int32_t Scr2Bmp(int64_t j) const {
    const int64_t c = zoom > 100 ? Reduce(j) : FirstAtLeast(j);
    return int32_t(std::min<int64_t>(c, last));
  }
  // Columns left of the image mirror those right of its start.
  int64_t Bmp2Scr(int64_t c) const {
    if (c < 0) return -Bmp2Scr(-c);
    return zoom > 100 ? FirstAtLeast(c) : Reduce(c);
  }
  int32_t Quantize(int32_t x) const { return int32_t(Bmp2Scr(Scr2Bmp(x))); }
};

TAxisMap AxisMap(double zoom, int32_t layers) { return TAxisMap{zoom, std::max(layers - 1, 0)}; }
}  // namespace

int32_t TKelvoraView::QuantizeViewX(int32_t x) {
  x = std::max(x, 0);
  if (x < zoomedWidth_ && xScrLength_ > 0) return AxisMap(coordKey_.zoomX, coordKey_.layersWidth).Quantize(x);
  return x;
}

int32_t TKelvoraView::QuantizeViewY(int32_t y) {
  y = std::max(y, 0);
  if (y < zoomedHeight_ && yScrLength_ > 0) return AxisMap(coordKey_.zoomY, coordKey_.layersHeight).Quantize(y);
  return y;
}

namespace {
// The windows of one axis: from the quantized origin q, the bitmap column of each drawn position,
// and from the first visible column src, where each column starts relative to q.
void BuildAxisWindows(const TAxisMap& map, int32_t q, int32_t src, int32_t drawn, int32_t bmpLength,
                      std::vector<int32_t>& scr2Bmp, std::vector<int32_t>& bmp2Scr) {
  scr2Bmp.resize(size_t(drawn) + 2);
  for (size_t i = 0; i < scr2Bmp.size(); ++i) scr2Bmp[i] = map.Scr2Bmp(int64_t(q) + int64_t(i));
  bmp2Scr.resize(size_t(std::max(bmpLength, 0)) + 2);
  for (size_t i = 0; i < bmp2Scr.size(); ++i) bmp2Scr[i] = KVSaturate32(map.Bmp2Scr(int64_t(src) + int64_t(i)) - q);
}
}  // namespace

void TKelvoraView::CreateCoordConvLUT() {
  TCoordKey key{zoomX_, zoomY_, drawnWidth_, drawnHeight_, layersWidth_, layersHeight_};
  const bool drawable = drawnWidth_ > 0 && drawnHeight_ > 0 && current_->GetWidth() > 0 && current_->GetHeight() > 0;
  if (!drawable) {
    xScr2Bmp_.clear();
    yScr2Bmp_.clear();
    xBmp2Scr_.clear();
    yBmp2Scr_.clear();
    xScrLength_ = yScrLength_ = xBmpLength_ = yBmpLength_ = 0;
    coordKey_ = TCoordKey{};
    return;
  }
  // The origin is quantized at the new zoom before the windows are laid.
  xScrLength_ = drawnWidth_;
  yScrLength_ = drawnHeight_;
  coordKey_.zoomX = zoomX_;
  coordKey_.zoomY = zoomY_;
  coordKey_.layersWidth = layersWidth_;
  coordKey_.layersHeight = layersHeight_;
  key.originX = QuantizeViewX(viewX_);
  key.originY = QuantizeViewY(viewY_);
  key.srcX = srcX_;
  key.srcY = srcY_;
  if (key == coordKey_) return;
  xBmpLength_ = KVTrunc(drawnWidth_ * 100 / zoomX_);
  yBmpLength_ = KVTrunc(drawnHeight_ * 100 / zoomY_);
  BuildAxisWindows(AxisMap(zoomX_, layersWidth_), key.originX, srcX_, drawnWidth_, xBmpLength_, xScr2Bmp_, xBmp2Scr_);
  BuildAxisWindows(AxisMap(zoomY_, layersHeight_), key.originY, srcY_, drawnHeight_, yBmpLength_, yScr2Bmp_,
                   yBmp2Scr_);
  coordKey_ = key;
}

namespace {
// An entry of a window, or false when index lies outside it.
bool WindowEntry(const std::vector<int32_t>& table, int32_t length, int64_t index, int32_t& value) {
  if (index < 0 || index >= length || size_t(index) >= table.size()) return false;
  value = table[size_t(index)];
  return true;
}

// Client to bitmap coordinate on one axis: the window's entry, or computed from the origin.
int32_t Scr2Bmp(const std::vector<int32_t>& table, int32_t length, int32_t v, int32_t src, double zoom100i,
                int32_t offset) {
  const int64_t a = int64_t(v) - offset;
  int32_t value;
  if (WindowEntry(table, length, a, value)) return value;
  return KVTrunc(a * zoom100i + src);
}
}  // namespace

// With tables the bitmap column's first position less the quantized origin, exact at any zoom
// and origin; without them computed from the origin.
int32_t TKelvoraView::XBmp2Scr(int32_t x) {
  const int32_t q = QuantizeViewX(viewX_);
  if (xScrLength_ > 0)
    return KVSaturate32(AxisMap(coordKey_.zoomX, coordKey_.layersWidth).Bmp2Scr(x) - q + offsetX_);
  const int64_t c = int64_t(KVRound(-q * zoomX100i_)) + x;
  return KVRound(c * zoomX100_ + offsetX_);
}

int32_t TKelvoraView::YBmp2Scr(int32_t y) {
  const int32_t q = QuantizeViewY(viewY_);
  if (yScrLength_ > 0)
    return KVSaturate32(AxisMap(coordKey_.zoomY, coordKey_.layersHeight).Bmp2Scr(y) - q + offsetY_);
  const int64_t c = int64_t(KVRound(-q * zoomY100i_)) + y;
  return KVRound(c * zoomY100_ + offsetY_);
}

int32_t TKelvoraView::XScr2Bmp(int32_t x) { return Scr2Bmp(xScr2Bmp_, xScrLength_, x, srcX_, zoomX100i_, offsetX_); }

int32_t TKelvoraView::YScr2Bmp(int32_t y) { return Scr2Bmp(yScr2Bmp_, yScrLength_, y, srcY_, zoomY100i_, offsetY_); }
