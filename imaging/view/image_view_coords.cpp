// TKelvoraView: the visible part of the image, the coordinate tables and the conversions between
// client and bitmap coordinates.
#include <algorithm>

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

int32_t TKelvoraView::QuantizeViewX(int32_t x) {
  x = std::max(x, 0);
  if (x < zoomedWidth_ && xScrLength_ > 0 && size_t(x) < xScr2Bmp_.size()) {
    const int32_t column = xScr2Bmp_[size_t(x)];
    if (column >= 0 && size_t(column) < xBmp2Scr_.size()) return xBmp2Scr_[size_t(column)];
  }
  return x;
}

int32_t TKelvoraView::QuantizeViewY(int32_t y) {
  y = std::max(y, 0);
  if (y < zoomedHeight_ && yScrLength_ > 0 && size_t(y) < yScr2Bmp_.size()) {
    const int32_t row = yScr2Bmp_[size_t(y)];
    if (row >= 0 && size_t(row) < yBmp2Scr_.size()) return yBmp2Scr_[size_t(row)];
  }
  return y;
}

namespace {
// The tables of one axis: zoomed-space position to bitmap pixel and bitmap pixel to the first
// zoomed-space position showing it. Loops run downwards so that repeated entries keep the
// smallest value.
// Tables longer than this are not built; the conversions then compute each value.
constexpr int64_t kMaxTableLength = int64_t(1) << 26;

bool AxisTablesFit(int32_t zoomed, int32_t drawn, double zoom) {
  const int64_t n = int64_t(zoomed) + drawn;
  return n < kMaxTableLength && (n + 1) * 100 / zoom < kMaxTableLength;
}

void BuildAxisTables(int32_t zoomed, int32_t drawn, double zoom, int32_t layers, std::vector<int32_t>& scr2Bmp,
                     std::vector<int32_t>& bmp2Scr) {
  const int64_t n = int64_t(zoomed) + drawn;
  const int64_t k = KVTrunc((n + 1) * 100 / zoom);
  scr2Bmp.assign(size_t(n + 2), 0);
  bmp2Scr.assign(size_t(std::max<int64_t>(k, 0) + 2), 0);
  const int32_t last = std::max(layers - 1, 0);
  if (zoom > 100) {
    for (int64_t j = n; j >= 0; --j) {
      const int32_t e = KVTrunc(j * 100 / zoom);
      if (size_t(e) < bmp2Scr.size()) bmp2Scr[size_t(e)] = int32_t(j);
      scr2Bmp[size_t(j)] = std::min(e, last);
    }
  } else {
    for (int64_t c = k; c >= 0; --c) {
      const int32_t s = KVTrunc(c * zoom / 100);
      bmp2Scr[size_t(c)] = s;
      if (size_t(s) < scr2Bmp.size()) scr2Bmp[size_t(s)] = std::min(int32_t(c), last);
    }
  }
}
}  // namespace

void TKelvoraView::CreateCoordConvLUT() {
  const TCoordKey key{zoomX_, zoomY_, drawnWidth_, drawnHeight_, layersWidth_, layersHeight_};
  if (!(key == coordKey_)) {
    xScr2Bmp_.clear();
    yScr2Bmp_.clear();
    xBmp2Scr_.clear();
    yBmp2Scr_.clear();
    xScrStart_ = yScrStart_ = xBmpStart_ = yBmpStart_ = 0;
    xScrLength_ = yScrLength_ = xBmpLength_ = yBmpLength_ = 0;
    if (drawnWidth_ == 0 || drawnHeight_ == 0 || current_->GetWidth() == 0 || current_->GetHeight() == 0) return;
    if (!AxisTablesFit(zoomedWidth_, drawnWidth_, zoomX_) || !AxisTablesFit(zoomedHeight_, drawnHeight_, zoomY_))
      return;
    BuildAxisTables(zoomedWidth_, drawnWidth_, zoomX_, layersWidth_, xScr2Bmp_, xBmp2Scr_);
    BuildAxisTables(zoomedHeight_, drawnHeight_, zoomY_, layersHeight_, yScr2Bmp_, yBmp2Scr_);
    xScrLength_ = drawnWidth_;
    yScrLength_ = drawnHeight_;
    xBmpLength_ = KVTrunc(drawnWidth_ * 100 / zoomX_);
    yBmpLength_ = KVTrunc(drawnHeight_ * 100 / zoomY_);
    coordKey_ = key;
  }
  MoveCoordWindows();
}

void TKelvoraView::MoveCoordWindows() {
  if (xScrLength_ > 0) {
    xScrStart_ = std::min(size_t(QuantizeViewX(viewX_)), xScr2Bmp_.size() - 1);
    xBmpStart_ = size_t(std::max(0, xScr2Bmp_[xScrStart_] - srcX_));
  }
  if (yScrLength_ > 0) {
    yScrStart_ = std::min(size_t(QuantizeViewY(viewY_)), yScr2Bmp_.size() - 1);
    yBmpStart_ = size_t(std::max(0, yScr2Bmp_[yScrStart_] - srcY_));
  }
}

namespace {
// An entry of a window, or false when index lies outside it or its table.
bool WindowEntry(const std::vector<int32_t>& table, size_t start, int32_t length, int64_t index, int32_t& value) {
  if (index < 0 || index >= length || start + size_t(index) >= table.size()) return false;
  value = table[start + size_t(index)];
  return true;
}
}  // namespace

namespace {
// Bitmap to client coordinate on one axis: the window's entry, or computed from the origin.
int32_t Bmp2Scr(const std::vector<int32_t>& table, size_t start, int32_t length, int32_t v, int32_t src,
                int32_t quantized, double zoom100, double zoom100i, int32_t offset) {
  int32_t value;
  if (WindowEntry(table, start, length, int64_t(v) - src, value)) return value + offset;
  const int64_t c = int64_t(KVRound(-quantized * zoom100i)) + v;
  return KVRound(c * zoom100 + offset);
}

// Client to bitmap coordinate on one axis.
int32_t Scr2Bmp(const std::vector<int32_t>& table, size_t start, int32_t length, int32_t v, int32_t src,
                double zoom100i, int32_t offset) {
  const int64_t a = int64_t(v) - offset;
  int32_t value;
  if (WindowEntry(table, start, length, a, value)) return value;
  return KVTrunc(a * zoom100i + src);
}
}  // namespace

int32_t TKelvoraView::XBmp2Scr(int32_t x) {
  return Bmp2Scr(xBmp2Scr_, xBmpStart_, xBmpLength_, x, srcX_, QuantizeViewX(viewX_), zoomX100_, zoomX100i_, offsetX_);
}

int32_t TKelvoraView::YBmp2Scr(int32_t y) {
  return Bmp2Scr(yBmp2Scr_, yBmpStart_, yBmpLength_, y, srcY_, QuantizeViewY(viewY_), zoomY100_, zoomY100i_, offsetY_);
}

int32_t TKelvoraView::XScr2Bmp(int32_t x) {
  return Scr2Bmp(xScr2Bmp_, xScrStart_, xScrLength_, x, srcX_, zoomX100i_, offsetX_);
}

int32_t TKelvoraView::YScr2Bmp(int32_t y) {
  return Scr2Bmp(yScr2Bmp_, yScrStart_, yScrLength_, y, srcY_, zoomY100i_, offsetY_);
}
