// TKelvoraView: the window paint, the back buffer and its blit, and the composition of the
// layers, background, selection shading and pixel grid into the buffer.
#include <QtGlobal>
#include <algorithm>
#include <exception>
#include <new>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "imaging/view/view_background.h"
#include "imaging/core/view_globals.h"
#include "imaging/view/view_rounding.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"


// Paints the view in two stages: Paint composes the image into a back buffer when that buffer is
// dirty, then blits the buffer to the window canvas. PaintToEx does the composing: it refreshes
// the view coordinates, walks the layers from index 0 up, puts the background under the first one
// drawn, and ends with the selection shading and the pixel grid. Each layer leaves its screen and
// source geometry in DrawRect and ClientAreaBox, and the selection step reads that afterwards.
// UpdateRect and ResizeBackBuffer mark the buffer dirty, so a plain expose costs only a copy. The
// rectangle helpers convert between image areas, zoom and view position for callers.
void TKelvoraView::SetDrawVersion(bool value) {
  if (drawVersion_ == value) return;
  drawVersion_ = value;
  Invalidate();
}

// ---- window paint ----

void TKelvoraView::Paint() {
  // A view without a window or with an empty client area has nothing to draw on, so no paint
  // events fire either.
  if (!HasParentWindow() || ClientWidth() == 0 || ClientHeight() == 0) return;
  // Exceptions from composition or from the event handlers are logged and stop here instead of
  // reaching the code that delivers the paint.
  try {
    PaintGuarded();
  } catch (const std::exception& e) {
    qWarning("Image view paint failed: %s", e.what());
  } catch (...) {
    qWarning("Image view paint failed");
  }
  if (drawVersion_) DrawVersionLine();
}

void TKelvoraView::PaintGuarded() {
  // At design time only the background goes to the window; the buffer, the layers and the paint
  // events are bypassed.
  if (GetComponentState().Contains(csDesigning)) {
    DrawBackgroundToCanvas(&GetCanvas());
    return;
  }
  const int32_t width = ClientWidth(), height = ClientHeight();
  if (lockPaint_ == 0) {
    TRect area = Rect(0, 0, width, height);
    // Without a pending full repaint only the clip is painted. A clip whose right or bottom is 0
    // counts as no clip and is widened to the client size.
    if (!fullRepaintPending_) {
      area = GetCanvas().GetClipRect();
      if (area.Right == 0 || area.Bottom == 0) {
        area.Right = width;
        area.Bottom = height;
      }
    }
    PaintRect(area);
    if (OnDrawCanvas) OnDrawCanvas(this, &GetCanvas(), Rect(0, 0, width, height));
  }
  fullRepaintPending_ = false;
  // The selection outline is drawn on the window after the blit, which would otherwise cover it.
  // It is left out while a rectangle is being moved by one of its grips.
  if (!(movingRectangle_ && movingGrip_ >= 0)) AniPolyFunc(false, false);
  if (OnPaint) OnPaint(this);
}

void TKelvoraView::DrawVersionLine() {
  TCanvas& canvas = GetCanvas();
  // The font has to be set before the text is measured below, because the measured size places the
  // line against the bottom right corner.
  canvas.Font.Name = "Liberation Sans";
  canvas.Font.SetHeight(13);
  canvas.Font.Color = clBlack;
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = clWhite;
  const std::string text = "Kelvora Version 2.2.3 - " + std::to_string(7) + "/" + std::to_string(3) + "/" +
                           std::to_string(2006);
  canvas.TextOut(ClientWidth() - canvas.TextWidth(text), ClientHeight() - canvas.TextHeight(text), text);
}

// ---- back buffer ----

void TKelvoraView::ResizeBackBuffer() {
  const int32_t width = ClientWidth(), height = ClientHeight();
  // An unchanged size keeps both the pixels and the row pointers, so repeated paints do not
  // compose again.
  if (backBuffer_->GetWidth() == width && backBuffer_->GetHeight() == height) return;
  backBuffer_->SetSize(width, height);
  backBufferRows_.resize(size_t(std::max(height, 0)));
  // The row pointers belong to the bitmap as it is now sized, so they must be collected again
  // after every SetSize; PaintToEx draws through them.
  for (int32_t y = 0; y < height; ++y) backBufferRows_[size_t(y)] = backBuffer_->ScanLine(y);
  backBufferDirty_ = true;
}

// Brings the buffer up to date if needed, then copies the given client area to the window. Buffer
// and window share one coordinate system, so source and destination rectangles are the same.
void TKelvoraView::PaintRect(const TRect& rect) {
  if (!HasParentWindow()) return;
  ResizeBackBuffer();
  const int32_t width = ClientWidth(), height = ClientHeight();
  if (backBufferDirty_) {
    const TRect update = rect;
    PaintToEx(backBuffer_.get(), &backBufferRows_, &update);
    // Handlers draw into the finished buffer, so what they add stays there and is blitted again
    // until the next composition.
    if (OnDrawBackBuffer) OnDrawBackBuffer(this);
    backBufferDirty_ = false;
  }
  const bool oneBit = backBuffer_->GetPixelFormat() == pf1bit;
  dibHeader_.bmiHeader.biSize = 40;
  dibHeader_.bmiHeader.biWidth = width;
  dibHeader_.bmiHeader.biHeight = height;
  dibHeader_.bmiHeader.biPlanes = 1;
  dibHeader_.bmiHeader.biBitCount = oneBit ? 1 : 24;
  dibHeader_.bmiHeader.biCompression = 0;
  if (oneBit) dibHeader_.bmiColors[1] = TRGBQuad{255, 255, 255, 0};
  // The size is capped at the client size; an empty or inverted rectangle gives zero or less and
  // skips the blit.
  const int32_t w = std::min(rect.Right - rect.Left, width);
  const int32_t h = std::min(rect.Bottom - rect.Top, height);
  if (w > 0 && h > 0) {
    // Every kind of screen gets the same 1:1 copy; the window surface converts it, row by row
    // when the paint's clip lies inside the area (Draw is bounded by the clip alone).
    const TRect area = Rect(rect.Left, rect.Top, rect.Left + w, rect.Top + h);
    TCanvas& canvas = GetCanvas();
    const TRect clip = canvas.GetClipRect();
    if (clip.Left >= area.Left && clip.Top >= area.Top && clip.Right <= area.Right && clip.Bottom <= area.Bottom)
      canvas.Draw(0, 0, *backBuffer_);
    else
      canvas.CopyRect(area, backBuffer_->Canvas(), area);
  }
  // The band goes on the window and not into the buffer, so the next blit over it removes it.
  if (drawingPolygon_ && !drawingLasso_) DrawRubberBand(mouseCurrent_);
  const uint64_t windowId = GetWindowId();
  // A changed window id means the native window was created anew, and io_ is told so. An id of 0
  // marks that nothing has been painted yet, so the first paint does not count as a change.
  if (lastWindowId_ != 0 && lastWindowId_ != windowId && io_) io_->RecreatedTKelvoraViewHandle();
  lastWindowId_ = windowId;
}

// Inverted, so that drawing it again at the same place erases it.
void TKelvoraView::DrawRubberBand(TPoint mouse) {
  // The band needs a last point to start from; an empty polygon, or one that ends in a break, has
  // no open segment to extend.
  if (MainPolygon().points.empty() || KVIsBreak(MainPolygon().points.back())) return;
  TCanvas& canvas = GetCanvas();
  canvas.Pen.Mode = pmNot;
  canvas.Pen.Width = 1;
  canvas.Pen.Style = psSolid;
  const TPoint last = ToClient(MainPolygon().points.back());
  canvas.MoveTo(mouse.x, mouse.y);
  canvas.LineTo(last.x, last.y);
  // The pen is shared by everything that draws on this canvas, so the inverting mode must not be
  // left on.
  canvas.Pen.Mode = pmCopy;
}

void TKelvoraView::UpdateRect(const TRect& rect) {
  // The flag is set even without a window, so the first paint after one exists composes the new
  // state.
  backBufferDirty_ = true;
  if (HasParentWindow()) InvalidateRect(rect);
}

// Copies just the image part of the back buffer, without the surrounding background, to the canvas
// origin. It does not compose, so it shows the buffer as last painted.
void TKelvoraView::DrawTo(TCanvas* canvas) {
  if (!canvas) return;
  canvas->CopyRect(Rect(0, 0, drawnWidth_, drawnHeight_), backBuffer_->Canvas(),
                   Rect(offsetX_, offsetY_, offsetX_ + drawnWidth_, offsetY_ + drawnHeight_));
}

void TKelvoraView::GetRenderRectangles(int32_t& xDst, int32_t& yDst, int32_t& dxDst, int32_t& dyDst, int32_t& xSrc,
                                       int32_t& ySrc, int32_t& dxSrc, int32_t& dySrc) {
  // The same three calls in the same order as in PaintToEx, so the rectangles match what a paint
  // would use now.
  DoLayersSync();
  CalcPaintCoords();
  CreateCoordConvLUT();
  xDst = offsetX_;
  yDst = offsetY_;
  dxDst = drawnWidth_;
  dyDst = drawnHeight_;
  xSrc = srcX_;
  ySrc = srcY_;
  dxSrc = srcWidth_;
  dySrc = srcHeight_;
}

// Grows the shorter side of an image rectangle, about its centre, until it has the client area's
// proportions. For a 400 by 200 client and the rectangle 100,100 to 200,200, the height is the
// limiting side: the width grows from 100 to 200 and the left moves to 50, giving 50,100 to
// 250,200. The left or top can become negative near the image's edge.
TRect TKelvoraView::AdjustRectToAspectRatio(const TRect& rect) {
  if (GetIsEmpty()) return rect;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (cw <= 0 || ch <= 0) return rect;
  int32_t left = std::max(0, rect.Left), top = std::max(0, rect.Top);
  int32_t w = std::min(current_->GetWidth(), rect.Right - rect.Left);
  int32_t h = std::min(current_->GetHeight(), rect.Bottom - rect.Top);
  // Compares how much of the client each side takes up; the side with the larger share keeps its
  // size.
  if (double(w) / cw >= double(h) / ch) {
    const int32_t grown = KVRound(double(w) * ch / cw);
    top -= (grown - h) / 2;
    h = grown;
  } else {
    const int32_t grown = KVRound(double(h) * cw / ch);
    left -= (grown - w) / 2;
    w = grown;
  }
  return Rect(left, top, left + w, top + h);
}

// Zooms so that the rectangle fills the client area. With an adjusted rectangle of 50,100 to
// 250,200 and a client height of 200, the scale is 2, so the zoom becomes 200 and the view
// position 100,200.
void TKelvoraView::DisplayImageRect(const TRect& rect) {
  if (rect.Right == rect.Left || rect.Bottom == rect.Top) return;
  const TRect r = AdjustRectToAspectRatio(rect);
  if (r.Bottom == r.Top) return;
  const double s = double(GetClientHeight()) / (r.Bottom - r.Top);
  SetZoom(s * 100);
  // The position is in zoomed pixels, hence the multiplication by the scale; it is set after the
  // zoom it refers to.
  SetViewX(KVRound(r.Left * s));
  SetViewY(KVRound(r.Top * s));
}

// ---- composition ----

namespace {
TKVLookup WindowTable(const TKelvoraView::TCoordWindow& window) {
  if (!window.data) return {};
  return TKVLookup(window.data, window.data + window.length);
}

TKVRowCache RowsOf(const std::vector<uint8_t*>* rows) { return rows ? TKVRowCache(*rows) : TKVRowCache(); }

// A mask layer's alpha over the masked layer, kept aside while the masked layer is drawn.
class TMaskedAlpha {
public:
  // The mask is changed for good: it becomes kv8g and loses its own alpha channel. The layer's
  // alpha is changed only for the lifetime of this object, so the copy must be taken before
  // Combine writes to it.
  TMaskedAlpha(TKVLayer& layer, TKVLayer& mask) : alpha_(*layer.Bitmap->GetAlphaChannel()) {
    if (mask.Bitmap->GetPixelFormat() != kv8g) {
      mask.Bitmap->SetPixelFormat(kv8g);
      mask.Bitmap->RemoveAlphaChannel();
    }
    saved_.Assign(static_cast<TKVBaseBitmap*>(&alpha_));
    savedFull_ = alpha_.Full;
    Combine(layer, mask);
    // With Full cleared, the opaque shortcuts in DrawBackground and OpaqueCopyArea do not apply
    // while alpha is enabled, so the background is painted under the masked parts.
    alpha_.Full = false;
  }
  ~TMaskedAlpha() {
    alpha_.Assign(static_cast<TKVBaseBitmap*>(&saved_));
    alpha_.Full = savedFull_;
  }
  TMaskedAlpha(const TMaskedAlpha&) = delete;
  TMaskedAlpha& operator=(const TMaskedAlpha&) = delete;

private:
  // A layer size of 0 means the bitmap's own size.
  static double DisplaySize(int32_t size, int32_t bitmapSize) { return size > 0 ? size : bitmapSize; }

  // Maps each alpha pixel through view space into the mask and keeps the smaller of the two
  // values, so a mask can only reduce opacity. Pixels outside the mask become 0. For a layer at 10
  // with scale 2 and a mask at 30 with scale 1, column 10 gives 10 + 20 - 30 = 0, the mask's first
  // column, while column 9 gives -2 and turns transparent.
  void Combine(TKVLayer& layer, TKVLayer& mask) {
    TKVBitmap& m = *mask.Bitmap;
    const int32_t bw = layer.Bitmap->GetWidth(), bh = layer.Bitmap->GetHeight();
    const int32_t mw = m.GetWidth(), mh = m.GetHeight();
    if (bw <= 0 || bh <= 0 || mw <= 0 || mh <= 0) return;
    const double layerScaleX = DisplaySize(layer.Width, bw) / bw, layerScaleY = DisplaySize(layer.Height, bh) / bh;
    const double maskScaleX = DisplaySize(mask.Width, mw) / mw, maskScaleY = DisplaySize(mask.Height, mh) / mh;
    // The column mapping is the same for every row, so it is worked out once.
    std::vector<int32_t> columns(size_t(alpha_.GetWidth()));
    for (size_t x = 0; x < columns.size(); ++x)
      columns[x] = KVRound((layer.PosX + double(x) * layerScaleX - mask.PosX) / maskScaleX);
    for (int32_t y = 0; y < alpha_.GetHeight(); ++y) {
      const int32_t my = KVRound((layer.PosY + y * layerScaleY - mask.PosY) / maskScaleY);
      uint8_t* a = alpha_.GetScanLine(y);
      const uint8_t* maskRow = my >= 0 && my < mh ? m.GetScanLine(my) : nullptr;
      for (size_t x = 0; x < columns.size(); ++x) {
        const int32_t mx = columns[x];
        const uint8_t value = maskRow && mx >= 0 && mx < mw ? maskRow[mx] : 0;
        a[x] = std::min(a[x], value);
      }
    }
  }

  TKVBitmap& alpha_;
  TKVBitmap saved_;
  bool savedFull_ = false;
};
}  // namespace

// Picks the filter for one layer: none while delayedFilterTicks_ is running or when a layer
// without its own size is shown at 100 percent, where there is no scaling to smooth; otherwise the
// layer's own filter or the view's.
TResampleFilter TKelvoraView::LayerFilter(const TKVLayer& layer) const {
  if (delayedFilterTicks_ > 0) return rfNone;
  if (layer.Width == 0 && layer.Height == 0 && zoomX_ == 100 && zoomY_ == 100) return rfNone;
  return layer.UseResampleFilter ? layer.ResampleFilter : zoomFilter_;
}

void TKelvoraView::DrawBackground(TBitmap* bitmap, const TRect* updateRect, const TKVLayer* first,
                                  const TRect* covered) {
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  if (first) {
    TKVBitmap* image = first->Bitmap;
    // An opaque first layer that covers the whole bitmap hides the background, so it is skipped,
    // and OnDrawBackground is not called either.
    const bool opaque = !enableAlphaChannel_ || !image->GetHasAlphaChannel() || image->GetAlphaChannel()->Full;
    if (offsetX_ <= 0 && offsetY_ <= 0 && width <= drawnWidth_ && height <= drawnHeight_ && opaque &&
        first->Transparency >= 255)
      return;
  }
  TCanvas& canvas = bitmap->Canvas();
  if (updateRect) {
    // The update rectangle's right and bottom edges are inclusive here, while the clip's are
    // exclusive, hence the added 1.
    canvas.SetClipRect(Rect(updateRect->Left, updateRect->Top, updateRect->Right + 1, updateRect->Bottom + 1));
  }
  bool handled = false;
  if (OnDrawBackground) OnDrawBackground(this, &canvas, Rect(0, 0, width, height), handled);
  if (!handled) {
    KVDrawBackground(GetComponentState(), &canvas, bitmap, backgroundStyle_, GetBackground(), 0, 0, width, height,
                     offsetX_, offsetY_, offsetX_ + drawnWidth_, offsetY_ + drawnHeight_, chessboardSize_,
                     chessboardBrushStyle_, gradientEndColor_, &wallPaper_, wallPaperStyle_, covered);
  }
  canvas.ResetClipRect();
}

// The rows of an unscaled, unblended kv24RGB layer are copied into the update area as they are.
TRect TKelvoraView::OpaqueCopyArea(TKVLayer& layer, const TBitmap& bitmap, const TRect* updateRect) const {
  TKVBitmap& image = *layer.Bitmap;
  const bool opaque = !enableAlphaChannel_ || !image.GetHasAlphaChannel() || image.GetAlphaChannel()->Full;
  if (!opaque || layer.Transparency < 255 || layer.Operation != kvlNormal || image.GetPixelFormat() != kv24RGB ||
      image.ChannelOffsetActive || image.Contrast != 0)
    return {};
  // Equal drawn and source sizes mean a 1:1 copy, and the source must lie wholly inside the image.
  // The sums are made in 64 bits so that large offsets cannot wrap.
  if (drawnWidth_ <= 0 || drawnHeight_ <= 0 || drawnWidth_ != srcWidth_ || drawnHeight_ != srcHeight_ || srcX_ < 0 ||
      srcY_ < 0 || int64_t(srcX_) + srcWidth_ > image.GetWidth() || int64_t(srcY_) + srcHeight_ > image.GetHeight())
    return {};
  // The image's place on screen, cut to the bitmap and then to the update area. With an offset of
  // 10, 300 drawn columns, a bitmap 200 wide and an update from 50 to 120, the columns are 50 up
  // to but not including 121.
  TRect area = Rect(std::max(offsetX_, 0), std::max(offsetY_, 0),
                    int32_t(std::min<int64_t>(int64_t(offsetX_) + drawnWidth_, bitmap.GetWidth())),
                    int32_t(std::min<int64_t>(int64_t(offsetY_) + drawnHeight_, bitmap.GetHeight())));
  if (updateRect) {  // its right and bottom edges are drawn too
    area.Left = std::max(area.Left, updateRect->Left);
    area.Top = std::max(area.Top, updateRect->Top);
    area.Right = int32_t(std::min<int64_t>(area.Right, int64_t(updateRect->Right) + 1));
    area.Bottom = int32_t(std::min<int64_t>(area.Bottom, int64_t(updateRect->Bottom) + 1));
  }
  return area;
}

// Draws a layer that shares the view's own geometry, using the screen-to-bitmap tables PaintToEx
// has just rebuilt. The eight stored values follow the order destination, then source, that
// PaintSelection passes on.
void TKelvoraView::DrawWholeViewLayer(TKVLayer& layer, TBitmap* bitmap, const std::vector<uint8_t*>* rows,
                                      const TRect* updateRect, bool reuseRows, TResampleFilter filter) {
  TKVRowCache rowCache = RowsOf(rows);
  TKVLookup xs = WindowTable(GetXScr2BmpWindow()), ys = WindowTable(GetYScr2BmpWindow());
  layer.Bitmap->RenderToTBitmap(bitmap, rowCache, xs, ys, updateRect, offsetX_, offsetY_, drawnWidth_, drawnHeight_,
                                srcX_, srcY_, srcWidth_, srcHeight_, enableAlphaChannel_, reuseRows,
                                layer.Transparency, filter, true, layer.Operation);
  layer.ClientAreaBox = Rect(offsetX_, offsetY_, offsetX_ + drawnWidth_, offsetY_ + drawnHeight_);
  const int32_t values[8] = {offsetX_, offsetY_, drawnWidth_, drawnHeight_, srcX_, srcY_, srcWidth_, srcHeight_};
  std::copy(std::begin(values), std::end(values), layer.DrawRect);
}

namespace {
// Sums and differences of view coordinates, held within int32.
int32_t Add32(int64_t a, int64_t b) { return KVSaturate32(a + b); }
}  // namespace

// Draws a layer at its own position and size, given in layer 0's pixels and converted to the
// screen. Both edges are converted and then subtracted, rather than scaling the width, so that
// neighbouring edges round alike.
void TKelvoraView::DrawPositionedLayer(TKVLayer& layer, TBitmap* bitmap, const std::vector<uint8_t*>* rows,
                                       const TRect* updateRect, bool reuseRows, TResampleFilter filter) {
  // A magnifier builds its picture from what lies beneath it, so it is refilled on every draw. If
  // that fails the layer is left out and its stored geometry stays as it was.
  if (&layer != GetLayer(0) && layer.Magnify.Enabled && layer.Magnify.Rate >= 1.0 &&
      !FillMagnifier(layer, bitmap, filter))
    return;
  TKVBitmap& image = *layer.Bitmap;
  const int32_t bitmapWidth = image.GetWidth(), bitmapHeight = image.GetHeight();
  const int32_t w = layer.Width > 0 ? layer.Width : bitmapWidth;
  const int32_t h = layer.Height > 0 ? layer.Height : bitmapHeight;
  const int32_t right = Add32(layer.PosX, w), bottom = Add32(layer.PosY, h);
  int32_t x = XBmp2Scr(layer.PosX), y = YBmp2Scr(layer.PosY);
  int32_t dw = Add32(XBmp2Scr(right), -int64_t(x)), dh = Add32(YBmp2Scr(bottom), -int64_t(y));
  int32_t sx = 0, sy = 0, sw = bitmapWidth, sh = bitmapHeight;
  layer.ClientAreaBox = Rect(x, y, Add32(x, dw), Add32(y, dh));
  if (layer.Cropped && w > 0 && h > 0) {
    TKVBitmap& base = *GetLayer(0)->Bitmap;
    // The uncropped box is kept because the right and bottom cuts need the full screen size after
    // x and dw have been changed.
    const TRect box = layer.ClientAreaBox;
    // Cuts what hangs over the left of the base image. A bitmap 100 wide shown 200 wide at -50
    // skips 25 source columns, keeps 75, and starts at the screen position of base column 0.
    if (XScr2Bmp(x) < 0) {
      sx = KVSaturate32(-int64_t(KVTrunc(double(bitmapWidth) / w * layer.PosX)));
      sw = Add32(sw, -int64_t(sx));
      x = XBmp2Scr(0);
      dw = Add32(XBmp2Scr(right), -int64_t(x));
    }
    if (YScr2Bmp(y) < 0) {
      sy = KVSaturate32(-int64_t(KVTrunc(double(bitmapHeight) / h * layer.PosY)));
      sh = Add32(sh, -int64_t(sy));
      y = YBmp2Scr(0);
      dh = Add32(YBmp2Scr(bottom), -int64_t(y));
    }
    // Cuts at the base image's right edge. If a bitmap 100 wide fills a box of 400 screen pixels
    // and 200 of them remain, the source width becomes 50.
    if (XScr2Bmp(Add32(x, dw)) > base.GetWidth() && box.Right != box.Left) {
      dw = Add32(XBmp2Scr(base.GetWidth()), -int64_t(x));
      sw = KVTrunc(double(bitmapWidth) / (int64_t(box.Right) - box.Left) * dw);
    }
    if (YScr2Bmp(Add32(y, dh)) > base.GetHeight() && box.Bottom != box.Top) {
      dh = Add32(YBmp2Scr(base.GetHeight()), -int64_t(y));
      sh = KVTrunc(double(bitmapHeight) / (int64_t(box.Bottom) - box.Top) * dh);
    }
  }
  TKVRowCache rowCache = RowsOf(rows);
  // The view's tables describe the whole-view geometry, which does not hold for this layer, so
  // empty ones are passed.
  TKVLookup xs, ys;
  image.RenderToTBitmap(bitmap, rowCache, xs, ys, updateRect, x, y, dw, dh, sx, sy, sw, sh, enableAlphaChannel_,
                        reuseRows, layer.Transparency, filter, true, layer.Operation);
  const int32_t values[8] = {x, y, dw, dh, sx, sy, sw, sh};
  std::copy(std::begin(values), std::end(values), layer.DrawRect);
}

namespace {
// Opaque inside the ellipse that fills the alpha channel's rectangle, transparent outside.
void EllipseAlpha(TKVBitmap& alpha) {
  const int32_t w = alpha.GetWidth(), h = alpha.GetHeight();
  // The centre lies between pixels for even sizes. At width 5 the radius is 2, so the end pixels
  // of the middle row reach exactly 1.0 and are opaque, while the corners reach 2.0 and are not. A
  // side of one pixel has radius 0 and is handled apart to avoid dividing by it.
  const double rx = (w - 1) / 2.0, ry = (h - 1) / 2.0;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = alpha.GetScanLine(y);
    const double dy = ry > 0 ? (y - ry) / ry : 0;
    for (int32_t x = 0; x < w; ++x) {
      const double dx = rx > 0 ? (x - rx) / rx : 0;
      row[x] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
    }
  }
  alpha.Full = false;
}
}  // namespace

// Fills a magnifier layer's bitmap with the area under its centre. False means the layer must not
// be drawn, because it is too large or memory ran out; a bitmap without pixels returns true.
bool TKelvoraView::FillMagnifier(TKVLayer& layer, TBitmap* frame, TResampleFilter filter) {
  TKVBitmap& image = *layer.Bitmap;
  if (layer.GetWidth() > kKVMaxMagnifierSide || layer.GetHeight() > kKVMaxMagnifierSide) return false;
  try {
    // The bitmap is fitted to the layer's display size only while no layer is being moved or held
    // by a grip, which avoids reallocating it during the drag.
    if (movingLayer_ < 0 && layerGrip_ == kvNone && layer.Width > 0 && layer.Height > 0 &&
        (image.GetWidth() != layer.Width || image.GetHeight() != layer.Height)) {
      image.SetWidth(layer.Width);
      image.SetHeight(layer.Height);
    }
    if (image.GetPixelFormat() != kv24RGB) image.SetPixelFormat(kv24RGB);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int32_t bw = image.GetWidth(), bh = image.GetHeight();
  if (bw <= 0 || bh <= 0) return true;
  const double zx = zoomX_ / 100, zy = zoomY_ / 100, rate = layer.Magnify.Rate;
  // The size of the sampled screen area. At 100 percent zoom and rate 2, a bitmap 200 wide samples
  // 100 screen pixels around its centre.
  const int32_t a = KVTrunc(bw / (rate / zx)), b = KVTrunc(bh / (rate / zy));
  const int32_t cx = Add32(XBmp2Scr(layer.PosX), KVTrunc(bw * zx / 2));
  const int32_t cy = Add32(YBmp2Scr(layer.PosY), KVTrunc(bh * zy / 2));
  const int32_t x1 = Add32(cx, -int64_t(a / 2)), y1 = Add32(cy, -int64_t(b / 2));
  // Subtracting the half already used on the other side keeps odd sizes whole: 101 splits into 50
  // and 51.
  const int32_t x2 = Add32(cx, int64_t(a) - a / 2), y2 = Add32(cy, int64_t(b) - b / 2);
  if (layer.Magnify.Source == kvmCanvas) {
    // Reads the frame being composed, so it shows the background and the layers drawn before this
    // one.
    TBitmap* picture = image.GetVclBitmap();
    picture->Canvas().CopyRect(Rect(0, 0, bw, bh), frame->Canvas(), Rect(x1, y1, x2, y2));
  } else {
    TKVBitmap& base = *GetLayer(0)->Bitmap;
    const int64_t x1b = XScr2Bmp(x1), y1b = YScr2Bmp(y1), x2b = XScr2Bmp(x2), y2b = YScr2Bmp(y2);
    // Both ends are pixel positions inside the area, so the count is one more than their
    // difference. The area is rendered only when it fits inside layer 0.
    const int64_t ab = x2b - x1b + 1, bb = y2b - y1b + 1;
    const int64_t w0 = base.GetWidth(), h0 = base.GetHeight();
    if (x1b >= 0 && y1b >= 0 && x1b < w0 - ab && y1b < h0 - bb && ab < w0 && bb < h0) {
      image.Fill(0);
      base.RenderToTKVBitmapEx(&image, 0, 0, bw, bh, int32_t(x1b), int32_t(y1b), int32_t(ab), int32_t(bb), 255,
                               filter, kvlNormal);
    }
  }
  TKVBitmap& alpha = *image.GetAlphaChannel();
  if (layer.Magnify.Style == kvmRectangle) {
    alpha.Fill(255);
    alpha.Full = true;
  } else {
    EllipseAlpha(alpha);
  }
  return true;
}

// The current layer gets its box only when moving or resizing layers is enabled, and grips only
// when it can be resized and is not locked. Other layers get a box when layersDrawBox_ is set.
void TKelvoraView::DrawLayerDecorations(TBitmap* bitmap, int32_t index) {
  TKVLayer& layer = *GetLayer(index);
  if (!layer.VisibleBox) return;
  if (index == layersCurrent_) {
    if (mouseInteract_.Contains(miMoveLayers) || mouseInteract_.Contains(miResizeLayers)) DrawLayerBox(bitmap, index);
    if (mouseInteract_.Contains(miResizeLayers) && !layer.Locked) DrawLayerGrips(bitmap, index);
  } else if (layersDrawBox_) {
    DrawLayerBox(bitmap, index);
  }
  if (index == layersCurrent_ && layer.DrawOuter) DrawLayerOuter(bitmap, index);
}

// Composes the view into the bitmap. Coordinates are refreshed before the bitmap is checked, so a
// call with a null bitmap still updates them. A null rows pointer gives an empty row cache.
void TKelvoraView::PaintToEx(TBitmap* bitmap, const std::vector<uint8_t*>* rows, const TRect* updateRect) {
  DoLayersSync();
  CalcPaintCoords();
  CreateCoordConvLUT();
  if (!bitmap || GetComponentState().Contains(csDesigning)) return;
  if (current_->GetWidth() == 0 || current_->GetHeight() == 0) return;
  if (current_->GetHasAlphaChannel()) {
    TKVBitmap* alpha = current_->GetAlphaChannel();
    // An alpha channel whose size differs from its image cannot be matched pixel for pixel, so
    // nothing is composed.
    if (alpha->GetWidth() != current_->GetWidth() || alpha->GetHeight() != current_->GetHeight()) return;
  }
  bool first = true;
  const int32_t count = GetLayersCount();
  for (int32_t i = 0; i < count; ++i) {
    TKVLayer& layer = *GetLayer(i);
    TKVBitmap& image = *layer.Bitmap;
    if (!layer.Visible || drawnWidth_ == 0 || drawnHeight_ == 0) continue;
    // A layer is skipped only when both sides are under the minimum; a long thin one is still
    // drawn.
    if (image.GetWidth() < MinLayerSize && image.GetHeight() < MinLayerSize) continue;
    // Lives until the end of this pass of the loop, so the layer's own alpha is back before the
    // next layer is handled. A mask applies only to the layer directly before it.
    std::unique_ptr<TMaskedAlpha> masked;
    if (i < count - 1 && GetLayer(i + 1)->IsMask && !layer.IsMask)
      masked = std::make_unique<TMaskedAlpha>(layer, *GetLayer(i + 1));
    // With synchronised layers every layer follows the view's geometry; otherwise only layer 0
    // does, and only without a position or size of its own.
    const bool wholeView = layersSync_ || (i == 0 && layer.Width == 0 && layer.Height == 0 && layer.PosX == 0 &&
                                           layer.PosY == 0);
    // This is the first layer actually drawn, which need not be index 0. Its opacity and coverage
    // decide how much background is needed.
    if (first) {
      const TRect covered = wholeView ? OpaqueCopyArea(layer, *bitmap, updateRect) : TRect{};
      DrawBackground(bitmap, updateRect, &layer, &covered);
    }
    const TResampleFilter filter = LayerFilter(layer);
    const bool reuseRows = first && backgroundStyle_ == kvbsSolid;
    if (wholeView)
      DrawWholeViewLayer(layer, bitmap, rows, updateRect, reuseRows, filter);
    else
      DrawPositionedLayer(layer, bitmap, rows, updateRect, reuseRows, filter);
    DrawLayerDecorations(bitmap, i);
    first = false;
  }
  // No layer was drawn, so the whole background is still due.
  if (first) DrawBackground(bitmap, updateRect, nullptr, nullptr);
  PaintSelection(bitmap);
  PaintGrid(bitmap);
}

void TKelvoraView::PaintSelection(TBitmap* bitmap) {
  if (!visibleSelection_ || !selected_) return;
  // The rectangles were stored while the layers were drawn, which is why the selection is painted
  // after the loop.
  const int32_t* r = GetCurrentLayer()->DrawRect;
  if (selectionOptions_.Contains(kvsoFilled)) mask_.InvertCanvas(&bitmap->Canvas(), r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
  if (selectionOptions_.Contains(kvsoMarkOuter)) mask_.DrawOuter(bitmap, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
}

void TKelvoraView::PaintGrid(TBitmap* bitmap) {
  // The grid appears once either axis reaches 400 percent, and not for a view of at most one pixel
  // each way.
  if (!displayGrid_ || (zoomX_ < 400 && zoomY_ < 400) || (layersWidth_ <= 1 && layersHeight_ <= 1)) return;
  TCanvas& canvas = bitmap->Canvas();
  canvas.Pen.Mode = pmNot;
  canvas.Pen.Style = psSolid;
  canvas.Pen.Width = 1;
  const int32_t left = XBmp2Scr(srcX_), right = XBmp2Scr(srcX_ + srcWidth_);
  const int32_t top = YBmp2Scr(srcY_), bottom = YBmp2Scr(srcY_ + srcHeight_);
  // The end is included so that the last pixel gets its closing line: 10 source rows need 11
  // lines.
  for (int32_t y = srcY_; y <= srcY_ + srcHeight_; ++y) {
    const int32_t row = YBmp2Scr(y);
    canvas.MoveTo(left, row);
    canvas.LineTo(right, row);
  }
  for (int32_t x = srcX_; x <= srcX_ + srcWidth_; ++x) {
    const int32_t column = XBmp2Scr(x);
    canvas.MoveTo(column, top);
    canvas.LineTo(column, bottom);
  }
  // Back to normal drawing, since the buffer's canvas is used again for later layers and handlers.
  canvas.Pen.Mode = pmCopy;
}
