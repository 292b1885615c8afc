// TKelvoraView: zoom, view origin, fitting, scrolling by command and by the wheel.
#include <algorithm>
#include <utility>

#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "imaging/view/view_rounding.h"
#include "imaging/view/view_utils.h"

// Keeps the percentage, its factor and the inverse in step: 200 is stored with 2 and 0.5. Zoom
// must not be 0, as it is a divisor; SetZoom, SetZoomX and SetZoomY turn away zero and negative
// values earlier.
void TKelvoraView::SetZoomFactors(double zoomX, double zoomY) {
  zoomX_ = zoomX;
  zoomY_ = zoomY;
  zoomX100_ = zoomX / 100;
  zoomX100i_ = 100 / zoomX;
  zoomY100_ = zoomY / 100;
  zoomY100i_ = 100 / zoomY;
}

// ---- zoom ----

namespace {
// The origin that keeps the bitmap point under the client centre at the new zoom.
int32_t CentredOrigin(int32_t client, int32_t origin, int32_t offset, double inverseZoom, double zoom) {
  const int32_t centre = client / 2;
  // With client 400, origin 100, offset 0 and a change from 100 to 200, the centre 200 lies over
  // bitmap point 300, and the new origin is 300 * 2 - 200 = 400. The sum is 64-bit so that large
  // origins do not overflow.
  const int32_t bitmap = KVRound((int64_t(centre) + origin - offset) * inverseZoom);
  return KVTrunc(bitmap * zoom / 100 - centre);
}
}  // namespace

void TKelvoraView::SetZoomNoUpdate(double zoom) { ZoomAxesNoUpdate(zoom, true, true); }

void TKelvoraView::SetZoomXNoUpdate(double zoom) { ZoomAxesNoUpdate(zoom, true, false); }

void TKelvoraView::SetZoomYNoUpdate(double zoom) { ZoomAxesNoUpdate(zoom, false, true); }

// Shared by the three NoUpdate setters. Both origins are computed before SetZoomFactors runs,
// because CentredOrigin needs the inverse of the old zoom.
void TKelvoraView::ZoomAxesNoUpdate(double zoom, bool x, bool y) {
  int32_t newX = x ? CentredOrigin(GetClientWidth(), viewX_, offsetX_, zoomX100i_, zoom) : viewX_;
  int32_t newY = y ? CentredOrigin(GetClientHeight(), viewY_, offsetY_, zoomY100i_, zoom) : viewY_;
  // Clamped to the range of the new zoom, so that the centre point stays near the far edges too.
  SetZoomFactors(x ? zoom : zoomX_, y ? zoom : zoomY_);
  // Both copies are clamped, but only a zoomed axis is stored back, so zooming one axis leaves the
  // origin of the other untouched.
  ClampOrigin(newX, newY);
  if (x) viewX_ = newX;
  if (y) viewY_ = newY;
}

void TKelvoraView::ClampOrigin(int32_t& x, int32_t& y) {
  int32_t maxX, maxY;
  // The range depends on the current zoom factors, so these must be set before clamping.
  GetMaxViewXY(maxX, maxY);
  x = std::clamp(x, 0, maxX);
  y = std::clamp(y, 0, maxY);
}

void TKelvoraView::ArmDelayCounters(bool filter) {
  // The filter countdown restarts only when the caller asks for it, delaying is on and a filter is
  // set. The outline countdown restarts on every call.
  if (filter && DelayZoomFilter && zoomFilter_ != rfNone) delayedFilterTicks_ = delayedFilterReload_;
  outlineDelayTicks_ = outlineDelayReload_;
}

void TKelvoraView::SetZoom(double zoom) {
  // Returns early only if both axes already have this zoom. With 100 by 200, SetZoom(100) still
  // goes on to change the vertical one.
  if (zoom <= 0 || (zoom == zoomX_ && zoom == zoomY_)) return;
  ZoomAxes(zoom, true, true);
}

void TKelvoraView::SetZoomX(double zoom) {
  if (zoom <= 0 || zoom == zoomX_) return;
  ZoomAxes(zoom, true, false);
}

void TKelvoraView::SetZoomY(double zoom) {
  if (zoom <= 0 || zoom == zoomY_) return;
  ZoomAxes(zoom, false, true);
}

// Common path of the three public zoom setters, which have already checked the value. Painting
// stays locked until the zoom, the scroll bars and the coordinate conversions agree, and then one
// Paint shows the result.
void TKelvoraView::ZoomAxes(double zoom, bool x, bool y) {
  ArmDelayCounters((x && zoomX_ != 100) || (y && zoomY_ != 100));
  LockPaint();
  if (x && y)
    SetZoomNoUpdate(zoom);
  else if (x)
    SetZoomXNoUpdate(zoom);
  else
    SetZoomYNoUpdate(zoom);
  Update();
  Update();  // sees the scroll bars the first pass showed or hid
  CalcPaintCoords();
  CreateCoordConvLUT();
  NPUnLockPaint();
  Paint();
  // Comes last because ViewChange updates the navigator, which uses the conversions rebuilt above.
  ViewChange(1);
}

// The callers here pass 1 after a zoom and 0 after a move of the origin. The navigator's rectangle
// is updated after the application's handler, so it includes anything the handler changed.
void TKelvoraView::ViewChange(int32_t change) {
  if (OnViewChange) OnViewChange(this, change);
  SetNavigatorRect();
}

void TKelvoraView::DoZoomIn(double& newZoom) { FireZoomEvent(OnZoomIn, newZoom); }

void TKelvoraView::DoZoomOut(double& newZoom) { FireZoomEvent(OnZoomOut, newZoom); }

// The handler sees the selection base the application set, not the one mouse handling uses.
void TKelvoraView::FireZoomEvent(const TKVZoomEvent& event, double& newZoom) {
  std::swap(SelectionBase, savedSelectionBase_);
  // Swapping back in a destructor restores the selection base even if the handler throws.
  struct TSwapBack {
    TKelvoraView* view;
    ~TSwapBack() { std::swap(view->SelectionBase, view->savedSelectionBase_); }
  } swapBack{this};
  // The zoom is passed by reference, so the handler can replace the value the caller goes on to
  // use.
  if (event) event(this, newZoom);
}

// Zooms around a point given in view coordinates, which either stays where it is or moves to the
// centre. SetViewXY clamps the origin, so near the image's edges the point may end up elsewhere.
void TKelvoraView::ZoomAt(int32_t x, int32_t y, double zoom, bool center) {
  LockPaint();
  // The bitmap point must be taken before SetZoom, which replaces the conversions.
  const int32_t bx = XScr2Bmp(x), by = YScr2Bmp(y);
  SetZoom(zoom);
  const double z = zoomX_ / 100;
  // For bitmap point 150 at zoom 200 and client width 400, centring gives 300 - 200 = 100. Keeping
  // the point at x 100 instead gives 300 - 100 + 2 = 202.
  if (center)
    SetViewXY(KVTrunc(bx * z - GetClientWidth() / 2), KVTrunc(by * z - GetClientHeight() / 2));
  else
    SetViewXY(KVTrunc(bx * z - x + z), KVTrunc(by * z - y + z));
  UnLockPaint();
  // Repeated here because SetViewXY returns before rebuilding the conversions when the origin does
  // not change.
  CalcPaintCoords();
  CreateCoordConvLUT();
  ViewChange(1);
}

void TKelvoraView::ZoomSelection(bool maintainAspect) {
  if (!selected_) return;
  // The selection's box, corners included: the rectangle being dragged, else the selected pixels.
  const int64_t x1 = GetSelX1(), y1 = GetSelY1();
  // The corners are inclusive, so columns 10 to 109 make a width of 100.
  const int64_t w = int64_t(GetSelX2()) - x1 + 1, h = int64_t(GetSelY2()) - y1 + 1;
  if (x1 < 0 || y1 < 0 || w < 2 || h < 2) return;
  // Deselecting comes after the box is read, since the getters above describe the current
  // selection.
  DeSelect();
  if (maintainAspect) {
    // The smaller zoom lets both sides fit: a 200 by 300 box in an 800 by 600 view allows 400 and
    // 200, so 200 is used.
    SetZoom(std::min(GetWidth() / (w / 100.0), GetHeight() / (h / 100.0)));
  } else {
    SetZoomX(GetWidth() / (w / 100.0));
    SetZoomY(GetHeight() / (h / 100.0));
  }
  // Centres the former selection.
  SetViewXY(KVTrunc(x1 * zoomX100_) - (GetClientWidth() - KVTrunc(w * zoomX100_)) / 2,
            KVTrunc(y1 * zoomY100_) - (GetClientHeight() - KVTrunc(h * zoomY100_)) / 2);
}

// ---- origin ----

void TKelvoraView::GetMaxViewXY(int32_t& maxX, int32_t& maxY) {
  const int32_t clientWidth = GetClientWidth(), clientHeight = GetClientHeight();
  int32_t w = KVTrunc(layersWidth_ * zoomX100_), h = KVTrunc(layersHeight_ * zoomY100_);
  // Up to 10 pixels of excess over the client area do not count as needing more room at the far
  // edge.
  const bool wide = w > clientWidth + 10, high = h > clientHeight + 10;
  const bool equalZooms = zoomX_ == zoomY_;
  // One more layer pixel is added so the last column can be brought fully into view: 1000 columns
  // at 200 give 2002, and a client width of 500 leaves a range of 1502. With equal zooms, either
  // axis being too large extends both.
  if (wide || (equalZooms && high)) w = KVTrunc((int64_t(layersWidth_) + 1) * zoomX100_);
  if (high || (equalZooms && wide)) h = KVTrunc((int64_t(layersHeight_) + 1) * zoomY100_);
  maxX = maxY = 0;
  if (w < 1 || h < 1) return;
  maxX = w - clientWidth;
  maxY = h - clientHeight;
  // A range that still converts to bitmap pixel 0 is treated as no range at all.
  if (maxX < 0 || XScr2Bmp(maxX) == 0) maxX = 0;
  if (maxY < 0 || YScr2Bmp(maxY) == 0) maxY = 0;
  // These tests use the control's full size, not the client area, so space taken by bars does not
  // itself create a range. Unequal zooms are judged per axis; with equal zooms both must fit
  // before the ranges are dropped.
  if (!equalZooms) {
    if (w <= GetWidth()) maxX = 0;
    if (h <= GetHeight()) maxY = 0;
  } else if (w <= GetWidth() && h <= GetHeight()) {
    maxX = maxY = 0;
  }
}

void TKelvoraView::SetViewXY(int32_t x, int32_t y) {
  if (x == viewX_ && y == viewY_) return;
  ClampOrigin(x, y);
  // Tested again after clamping: at the far end, with a maximum of 400, a request for 500 becomes
  // 400 and nothing is repainted.
  if (x == viewX_ && y == viewY_) return;
  ArmDelayCounters(zoomX_ != 100 || zoomY_ != 100);
  viewX_ = x;
  viewY_ = y;
  backBufferDirty_ = true;
  fullRepaintPending_ = true;
  // The conversions follow the new origin at once, also without a paint.
  CalcPaintCoords();
  CreateCoordConvLUT();
  Paint();
  // Must follow the rebuilding of the conversions, as SetNavigatorRect converts the visible
  // corners with them.
  ViewChange(0);
  MoveThumbs();
}

void TKelvoraView::SetViewX(int32_t x) { SetViewXY(x, viewY_); }

void TKelvoraView::SetViewY(int32_t y) { SetViewXY(viewX_, y); }

void TKelvoraView::MoveThumbs() {
  // The thumb position is the origin divided by the bar's scale, so origin 1000 at scale 2 gives
  // 500. DispatchScroll multiplies by the same scale to get back.
  if (KVHasHorizontalBar(scrollBars_))
    KVSetScrollPos(this, SB_HORZ, KVTrunc(viewX_ / hScrollScale_), true, flatScrollBars_);
  if (KVHasVerticalBar(scrollBars_))
    KVSetScrollPos(this, SB_VERT, KVTrunc(viewY_ / vScrollScale_), true, flatScrollBars_);
}

// ---- fitting ----

void TKelvoraView::CalcEdges(int32_t& ex, int32_t& ey, bool useBorderX, bool useBorderY) {
  if (backgroundStyle_ == kvbsCropped) {
    ex = gEdgeX;
    ey = gEdgeY;
    return;
  }
  if (backgroundStyle_ == kvbsCropShadow) {
    ex = ey = 5;
    return;
  }
  auto border = [this](int32_t edge, int32_t plain) {
    if (GetBorderStyle() == bsNone) return 0;
    return GetCtl3D() ? edge : plain;
  };
  // Without the border option the edge is half of what the client area lacks, which includes a
  // visible scroll bar: 817 against 800 gives 8.
  ex = useBorderX ? border(gEdgeX, gBorderX) : (GetWidth() - GetClientWidth()) / 2;
  ey = useBorderY ? border(gEdgeY, gBorderY) : (GetHeight() - GetClientHeight()) / 2;
}

void TKelvoraView::GetFitValueXY(double& fx, double& fy) {
  if (layersWidth_ == 0 || layersHeight_ == 0) {  // nothing to fit
    fx = fy = 100;
    return;
  }
  int32_t ex, ey;
  CalcEdges(ex, ey, true, true);
  // Based on the outer width less both edges, so bars now showing do not affect it: width 800,
  // edge 2 and layers 1592 wide give 796 / 15.92 = 50.
  fx = (GetWidth() - 2.0 * ex) / (layersWidth_ / 100.0);
  fy = (GetHeight() - 2.0 * ey) / (layersHeight_ / 100.0);
}

double TKelvoraView::GetFitValue() {
  double fx, fy;
  GetFitValueXY(fx, fy);
  return std::min(fx, fy);
}

void TKelvoraView::Fit() {
  // The layers are synchronised before their size is tested and used.
  DoLayersSync();
  if (layersWidth_ == 0 || layersHeight_ == 0) return;
  HideHorizScrollBar();
  HideVertScrollBar();
  SetZoom(GetFitValue());
}

void TKelvoraView::Stretch() {
  DoLayersSync();
  if (layersWidth_ == 0 || layersHeight_ == 0) return;
  HideHorizScrollBar();
  HideVertScrollBar();
  double fx, fy;
  GetFitValueXY(fx, fy);
  // The lock spans both calls, so the state with only one axis zoomed is not painted.
  LockPaint();
  SetZoomX(fx);
  SetZoomY(fy);
  UnLockPaint();
  // Hidden a second time because each zoom call runs Update, which can show the bars again.
  HideHorizScrollBar();
  HideVertScrollBar();
}

void TKelvoraView::FitToWidth() {
  int32_t ex, ey;
  CalcEdges(ex, ey, false, true);
  DoLayersSync();
  if (layersWidth_ == 0 || layersHeight_ == 0) return;
  LockPaint();
  // A first estimate from the outer width. It settles which bars are shown, so that the next line
  // can use the real client width.
  SetZoom((GetWidth() - 2.0 * ex) / (layersWidth_ / 100.0));
  SetZoom(GetClientWidth() / (layersWidth_ / 100.0));  // a vertical bar may have appeared
  UnLockPaint();
}

void TKelvoraView::FitToHeight() {
  int32_t ex, ey;
  CalcEdges(ex, ey, true, false);
  DoLayersSync();
  if (layersWidth_ == 0 || layersHeight_ == 0) return;
  LockPaint();
  SetZoom((GetHeight() - 2.0 * ey) / (layersHeight_ / 100.0));
  // Reads the client height again, since the first zoom may have brought up a horizontal bar: with
  // a 17-pixel bar, 600 becomes 583.
  SetZoom(GetClientHeight() / (layersHeight_ / 100.0));
  UnLockPaint();
}

// The sizes passed in only decide whether to fit; the zoom itself comes from GetFitValue, which
// measures the layers and this view. Otherwise, and on an exception or a zero size, the result is
// 100.
double TKelvoraView::GetOptimalZoom(int32_t imageWidth, int32_t imageHeight, int32_t areaWidth, int32_t areaHeight,
                                    bool stretch, bool shrink) {
  if (imageWidth == 0 || imageHeight == 0 || areaWidth == 0 || areaHeight == 0) return 100;
  try {
    // The axis with the larger ratio decides: 2000 by 1000 in 800 by 600 gives 2.5 against 1.67,
    // so width counts, and the image is fitted only if shrink is set. An exact match counts as not
    // larger and follows stretch.
    const bool byWidth = double(imageWidth) / areaWidth > double(imageHeight) / areaHeight;
    const bool larger = byWidth ? imageWidth > areaWidth : imageHeight > areaHeight;
    if (larger ? shrink : stretch) return GetFitValue();
  } catch (...) {
  }
  return 100;
}

double TKelvoraView::GetIdealZoom() {
  if (layersWidth_ == 0 || layersHeight_ == 0) return 100;
  // Uses the full control size without subtracting edges, unlike GetFitValue.
  return std::min(GetHeight() / (layersHeight_ / 100.0), GetWidth() / (layersWidth_ / 100.0));
}

int32_t TKelvoraView::GetIdealComponentWidth() {
  // The added pixel makes up for truncation, so the result is not below the scaled width: 1000 at
  // zoom 50 gives 501.
  int32_t width = KVTrunc(layersWidth_ / 100.0 * zoomX_) + 1;
  if (KVHasHorizontalBar(scrollBars_)) width += GetWidth() - GetClientWidth();
  return width;
}

int32_t TKelvoraView::GetIdealComponentHeight() {
  int32_t height = KVTrunc(layersHeight_ / 100.0 * zoomY_) + 1;
  if (KVHasVerticalBar(scrollBars_)) height += GetHeight() - GetClientHeight();
  return height;
}

// ---- scroll bars ----

void TKelvoraView::SetScrollBars(TScrollStyle value) {
  scrollBars_ = value;
  if (!KVHasVerticalBar(value)) KVShowScrollBar(this, SB_VERT, false, flatScrollBars_);
  if (!KVHasHorizontalBar(value)) KVShowScrollBar(this, SB_HORZ, false, flatScrollBars_);
  Update();
}

void TKelvoraView::SetFlatScrollBars(bool value) {
  if (value == flatScrollBars_) return;
  flatScrollBars_ = value;
  // Switching back to plain bars only stores the flag; the range setup and hiding below are for
  // flat bars.
  if (!value) return;
  KVSetScrollRange(this, SB_HORZ, 0, 65535, false, false);
  KVSetScrollRange(this, SB_VERT, 0, 65535, false, false);
  KVShowScrollBar(this, SB_HORZ, false, true);
  KVShowScrollBar(this, SB_VERT, false, true);
}

void TKelvoraView::HideHorizScrollBar() {
  if (!hScrollBarShown_) return;
  // Cleared before the call, so code that runs while the bar is being hidden already sees it as
  // gone.
  hScrollBarShown_ = false;
  KVShowScrollBar(this, SB_HORZ, false, flatScrollBars_);
}

void TKelvoraView::HideVertScrollBar() {
  if (!vScrollBarShown_) return;
  vScrollBarShown_ = false;
  KVShowScrollBar(this, SB_VERT, false, flatScrollBars_);
}

bool TKelvoraView::RequiresScrollBars() {
  int32_t maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  return maxX > 0 || maxY > 0;
}

// ---- scrolling ----

void TKelvoraView::ScrollByCommand(bool vertical, TKVScrollCommand command, int32_t position) {
  const int32_t origin = vertical ? viewY_ : viewX_;
  const double zoom = vertical ? zoomY_ : zoomX_;
  const TKVScrollBarParams& params = vertical ? VScrollBarParams : HScrollBarParams;
  // Whole view pixels per bitmap pixel, at least 1: zoom 350 gives 3 and zoom 50 gives 1. Line and
  // page steps are counted in this unit.
  const int32_t pixel = std::max(KVTrunc(zoom / 100), 1);
  auto move = [&](int64_t to) {
    // Targets are computed in 64 bits and narrowed here, so a large step saturates instead of
    // wrapping. SetViewXY then limits the value to the valid range.
    const int32_t clamped = int32_t(std::clamp<int64_t>(to, INT32_MIN, INT32_MAX));
    if (vertical)
      SetViewY(clamped);
    else
      SetViewX(clamped);
  };
  switch (command) {
    case kvscPosition: move(position); break;
    case kvscBottom: {
      int32_t maxX, maxY;
      GetMaxViewXY(maxX, maxY);
      move(vertical ? maxY : maxX);
      break;
    }
    case kvscLineDown:
    case kvscLineUp: {
      // A LineStep of -1 means one bitmap pixel; a LineStep of 5 at zoom 300 moves 15 view pixels.
      const int64_t step = params.LineStep == -1 ? pixel : int64_t(pixel) * params.LineStep;
      move(command == kvscLineDown ? origin + step : origin - step);
      break;
    }
    case kvscPageDown:
    case kvscPageUp: {
      const int64_t client = vertical ? GetClientHeight() : GetClientWidth();
      // A PageStep of -1 means one client area.
      const int64_t step = params.PageStep == -1 ? client : int64_t(pixel) * params.PageStep;
      move(command == kvscPageDown ? origin + step : origin - step);
      break;
    }
    // kvscTop arrives here and goes to origin 0, as would any command not listed.
    default: move(0); break;
  }
}

void TKelvoraView::DoHorizScroll(TKVScrollCommand command, int32_t position) {
  ScrollByCommand(false, command, position);
}

void TKelvoraView::DoVertScroll(TKVScrollCommand command, int32_t position) {
  ScrollByCommand(true, command, position);
}

void TKelvoraView::DispatchScroll(bool vertical, uintptr_t wParam) {
  const TKVScrollBarParams& params = vertical ? VScrollBarParams : HScrollBarParams;
  const double scale = vertical ? vScrollScale_ : hScrollScale_;
  const int32_t code = ScrollCode(wParam);
  TKVScrollCommand command = kvscPosition;
  int32_t position = vertical ? viewY_ : viewX_;
  switch (code) {
    case SB_LINEUP: command = kvscLineUp; break;
    case SB_LINEDOWN: command = kvscLineDown; break;
    case SB_PAGEUP: command = kvscPageUp; break;
    case SB_PAGEDOWN: command = kvscPageDown; break;
    case SB_TOP: command = kvscTop; break;
    case SB_BOTTOM: command = kvscBottom; break;
    case SB_THUMBTRACK:
      // With Tracking off, the view stays still during the drag and moves on SB_THUMBPOSITION.
      if (!params.Tracking) return;
      [[fallthrough]];
    case SB_THUMBPOSITION: position = KVTrunc(uint16_t(ScrollThumbPosition(wParam)) * scale); break;
    // Moving to the current origin has no effect, because SetViewXY returns at once.
    default: break;  // the current origin
  }
  ScrollByCommand(vertical, command, position);
}

void TKelvoraView::DoMouseWheelScroll(int32_t delta, int32_t x, int32_t y, bool ctrl) {
  const TKVMouseWheelParams& params = MouseWheelParams;
  if (params.Action == kvmwNone || AutoFit) return;
  // Only the sign of delta counts, so each call is one step however large the delta. Positive
  // values scroll towards the start or reduce the zoom, unless InvertWheel is set.
  int32_t dir = delta > 0 ? -1 : 1;
  if (params.InvertWheel) dir = -dir;
  if (params.Action == kvmwVScroll) {
    int32_t maxX, maxY;
    GetMaxViewXY(maxX, maxY);
    // The wheel scrolls sideways with ctrl, or when only the horizontal axis has any range.
    const bool horizontal = ctrl || (maxX > 0 && maxY == 0);
    const double zoom = horizontal ? zoomX_ : zoomY_;
    const int32_t client = horizontal ? GetClientWidth() : GetClientHeight();
    // An absolute Value of 3 at zoom 200 moves 6 pixels; otherwise Value is a percentage of the
    // client size, so 10 of 600 moves 60, and at least 1.
    const int64_t step = params.Variation == kvmwAbsolute
                             ? int64_t(dir) * params.Value * std::max(KVTrunc(zoom / 100), 1)
                             : int64_t(dir) * std::max(KVRound(client * double(params.Value) / 100), 1);
    const int64_t origin = horizontal ? viewX_ : viewY_;
    const int32_t to = int32_t(std::clamp<int64_t>(origin + step, INT32_MIN, INT32_MAX));
    if (horizontal)
      SetViewX(to);
    else
      SetViewY(to);
    return;
  }
  // With zoom 200 and Value 10 the relative step is 20, giving 180 or 220. An absolute step can
  // reach zero or less, which SetZoom ignores.
  double zoom = params.Variation == kvmwAbsolute ? zoomX_ + dir * params.Value
                                                 : zoomX_ + dir * std::max(KVRound(params.Value * zoomX_ / 100), 1);
  if (zoom > zoomX_) DoZoomIn(zoom);
  if (zoom < zoomX_) DoZoomOut(zoom);
  // Read after the events, so a zoom changed by a handler is the one applied.
  if (params.ZoomPosition == kvmwCenter)
    SetZoom(zoom);
  else
    ZoomAt(x, y, zoom, false);
}
