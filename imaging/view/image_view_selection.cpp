// TKelvoraView: making, moving and resizing selections, and the animated polygons.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "imaging/core/bitmap.h"
#include "imaging/processing/bitmap_copy_tbitmap.h"
#include "imaging/processing/magic_wand.h"
#include "imaging/view/image_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/timer.h"

// Keeps a selection in two forms, an outline of points in the main polygon and a filled mask, and
// makes, moves, resizes and draws it. Methods that build an outline start it with StartOutline,
// append points and let EndSelect fill them into the mask, which is emptied first when the old
// selection must go. During a gesture or a rectangle move the polygon is ahead of the mask, so the
// coordinate getters and AniPolyFunc use the polygon then. AniPolyFunc draws on timer ticks and on
// demand. Further polygons, found by handle, share that drawing and timer.
bool _IsRectangle(const TPoint* points, int32_t count) {
  if (!points || count != 4) return false;
  bool vertical = false;
  // Edges must alternate between vertical and horizontal, the last one closing back to point 0.
  // (0,0) (5,0) (5,3) (0,3) passes; (0,0) (5,0) (9,0) (0,3) fails at its second edge, which is
  // horizontal again.
  for (int32_t i = 0; i < 4; ++i) {
    const TPoint& a = points[i];
    const TPoint& b = points[(i + 1) % 4];
    if (a == b || (a.x != b.x && a.y != b.y)) return false;
    const bool isVertical = a.x == b.x;
    if (i > 0 && isVertical == vertical) return false;
    vertical = isVertical;
  }
  return true;
}

// ---- settings ----

void TKelvoraView::SetSelectionOptions(TKVSelectionOptions value) {
  // The main polygon keeps its own animated and withGrips flags, which the drawing and hit-test
  // code reads, so they are refreshed together with the stored options.
  selectionOptions_ = value;
  MainPolygon().animated = value.Contains(kvsoAnimated);
  MainPolygon().withGrips = value.Contains(kvsoSizeable);
  Update();
}

void TKelvoraView::SetVisibleSelection(bool value) {
  visibleSelection_ = value;
  if (value)
    ShowSelectionEx(true);
  else
    HideSelectionEx(true);
  Update();
}

void TKelvoraView::SetSelColor1(TColor value) {
  selColor1_ = value;
  MainPolygon().color1 = value;
}

void TKelvoraView::SetSelColor2(TColor value) {
  selColor2_ = value;
  MainPolygon().color2 = value;
}

void TKelvoraView::SetSelectionAspectRatio(double value) {
  if (value == selectionAspectRatio_) return;
  selectionAspectRatio_ = value;
  // Works on a copy and goes through SetSelectionOptions, so the main polygon's grip flag changes
  // along with the option set.
  TKVSelectionOptions options = selectionOptions_;
  if (value == 0)
    options.Exclude(kvsoSizeable);
  else
    options.Include(kvsoSizeable);
  SetSelectionOptions(options);
}

void TKelvoraView::SetDelayTimer(int32_t value) {
  delayTimer_ = value;
  // Only a positive value is an interval in milliseconds. A negative one is left for
  // DrawMaskOutline, which derives the interval from its own drawing time.
  if (value > 0) animationTimer_->SetInterval(uint32_t(value));
}

// ---- helpers ----

TPoint TKelvoraView::ToBitmap(int32_t x, int32_t y) {
  if (SelectionBase == kvsbBitmap) return {x, y};
  const TKVLayer* layer = GetCurrentLayer();
  return {layer->ConvXScr2Bmp(x), layer->ConvYScr2Bmp(y)};
}

// Ignores SelectionBase, because polygon points are stored in bitmap coordinates whatever base the
// caller used.
TPoint TKelvoraView::ToClient(const TPoint& p) {
  const TKVLayer* layer = GetCurrentLayer();
  return {layer->ConvXBmp2Scr(p.x), layer->ConvYBmp2Scr(p.y)};
}

// True while the mouse is shaping the selection, when the polygon is current and the mask is not.
// movingRectangle_ is not part of it, so code that cares about a rectangle move tests that flag as
// well.
bool TKelvoraView::GestureInProgress() const {
  return drawingPolygon_ || drawingLasso_ || draggingRectangle_ || draggingCircle_ || resizingGrip_ != kvNone ||
         movingGrip_ >= 0;
}

void TKelvoraView::ClearInteraction() {
  drawingPolygon_ = drawingLasso_ = draggingRectangle_ = draggingCircle_ = movingRectangle_ = false;
  resizingGrip_ = kvNone;
  // Grip indexes start at 0, so -1 stands for no grip being moved.
  movingGrip_ = -1;
}

// Selected, and a break or a fresh polygon for the new outline.
void TKelvoraView::StartOutline(TKVSelOp op) {
  selected_ = true;
  TKVAnimPolygon& main = MainPolygon();
  // The break keeps the earlier outline and the new one apart; without it an edge would join the
  // last old point to the first new one.
  if (op == kvspAdd && !main.points.empty())
    AnimPolygonAddBreak(main.handle);
  else
    main.points.clear();
}

// The upper limits are width and height themselves, not one less, because outline points lie on
// pixel borders: in a bitmap 100 wide, x = 100 is the right border of the last column.
void TKelvoraView::AppendClamped(int32_t x, int32_t y) {
  AnimPolygonAddPtEx(MainPolygon().handle, std::clamp(x, 0, std::max(current_->GetWidth(), 0)),
                     std::clamp(y, 0, std::max(current_->GetHeight(), 0)));
}

void TKelvoraView::PaintIfUnlocked() {
  if (lockPaint_ == 0) Paint();
}

// ---- making selections ----

void TKelvoraView::Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVSelOp op) {
  SelectEx(x1, y1, x2, y2, op, false, false);
  if (op == kvspReplace) mask_.Empty();
  EndSelect();
  backBufferDirty_ = true;
  Paint();
}

void TKelvoraView::SelectEx(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVSelOp op, bool square,
                            bool keepInside) {
  // An empty rectangle returns before StartOutline, so the existing outline stays untouched.
  if (x1 == x2 || y1 == y2) return;
  const TPoint a = ToBitmap(x1, y1), b = ToBitmap(x2, y2);
  x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y;
  // Comes before any point is added, since it either clears the old outline or closes it with a
  // break. The mask is not filled here: that is left to EndSelect, which Select calls afterwards.
  StartOutline(op);
  if (op == kvspReplace) mask_.Empty();
  const int32_t width = current_->GetWidth(), height = current_->GetHeight();
  const double ratio = selectionAspectRatio_;
  if (square && ratio == -1) y2 = y1 + (x2 - x1);
  // The ratio is height divided by width. With ratio 0.5, x1 = 10, x2 = 110 and y1 = 0, y2 becomes
  // 50. In a bitmap 40 high that is too low, so x2 is solved back from the last row: (40 - 0 - 1 +
  // 5) / 0.5 = 88, and the clamp below brings y2 to 40.
  if (ratio > 0) {
    y2 = KVRound((x2 - x1) * ratio) + y1;
    if (y2 >= height)
      x2 = KVRound((height - y1 - 1 + x1 * ratio) / ratio);
    else if (y2 < 0)
      x2 = KVRound((x1 * ratio - y1) / ratio);
  }
  // Shifts the rectangle back instead of cropping it, so its size survives: x1 = -5, x2 = 20
  // becomes 0 and 25. A rectangle larger than the bitmap is still cut by the clamps below.
  if (keepInside) {
    if (x1 < 0) x2 -= x1, x1 = 0;
    if (x2 >= width) x1 -= x2 - (width - 1), x2 = width - 1;
    if (y1 < 0) y2 -= y1, y1 = 0;
    if (y2 >= height) y1 -= y2 - (height - 1), y2 = height - 1;
  }
  // The corners may arrive in any order, and the points below must run clockwise from left-top
  // because GetGripAt and SelectResizeEx rely on that order.
  OrdCor(x1, y1, x2, y2);
  // The first corner stops one short of the second one's limit, as the right and bottom borders
  // are exclusive. In a bitmap 100 wide, 150 to 200 becomes 99 to 100, still one column.
  x1 = std::clamp(x1, 0, std::max(width - 1, 0));
  y1 = std::clamp(y1, 0, std::max(height - 1, 0));
  x2 = std::clamp(x2, 0, std::max(width, 0));
  y2 = std::clamp(y2, 0, std::max(height, 0));
  const TKVAnimPolygonHandle main = MainPolygon().handle;
  AnimPolygonAddPtEx(main, x1, y1);
  AnimPolygonAddPtEx(main, x2, y1);
  AnimPolygonAddPtEx(main, x2, y2);
  AnimPolygonAddPtEx(main, x1, y2);
  ShowSelectionEx(false);
}

void TKelvoraView::SelectEllipse(int32_t cx, int32_t cy, int32_t width, int32_t height, TKVSelOp op) {
  if (SelectionBase == kvsbClientArea) {
    const TPoint c = ToBitmap(cx, cy);
    cx = c.x, cy = c.y;
    // The zoom is in percent, so a client width of 200 at zoom 200 is 100 bitmap pixels. Only the
    // centre can go through ToBitmap, since a size must not pick up the scroll offset.
    width = KVTrunc(width * 100 / zoomX_);
    height = KVTrunc(height * 100 / zoomY_);
  }
  if (width <= 0 || height <= 0) return;
  StartOutline(op);
  const int32_t rx = width / 2, ry = height / 2;
  // Places about one point per four pixels of the circle on the smaller radius, and at least three
  // so that there is an area to fill. Radii 50 and 30 give 188 / 4 = 47 points.
  const int32_t n = std::max(KVTrunc(std::min(rx, ry) * 2 * std::numbers::pi) / 4, 3);
  for (int32_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    AppendClamped(KVRound(std::cos(a) * rx + cx), KVRound(std::sin(a) * ry + cy));
  }
  FinishShape(op);
}

// The old mask must be emptied before EndSelect, which fills the outline into whatever the mask
// already holds; doing it afterwards would wipe the new selection.
void TKelvoraView::FinishShape(TKVSelOp op) {
  if (op == kvspReplace) mask_.Empty();
  EndSelect();
  backBufferDirty_ = true;
  Paint();
  ShowSelectionEx(false);
}

void TKelvoraView::SelectRoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t cw, int32_t ch,
                                   TKVSelOp op) {
  if (SelectionBase == kvsbClientArea) {
    const TPoint a = ToBitmap(x1, y1), b = ToBitmap(x2, y2);
    x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y;
    cw = KVTrunc(cw * 100 / zoomX_);
    ch = KVTrunc(ch * 100 / zoomY_);
  }
  StartOutline(op);
  // Each corner curve gets cw * ch points, so 10 by 8 gives 80. The product is taken in 64 bits so
  // that it cannot overflow, and a negative radius counts as zero.
  const int64_t count = int64_t(std::max(cw, 0)) * std::max(ch, 0);
  std::vector<TPoint> curve(size_t(std::max<int64_t>(count, 0)));
  // Each corner: from the point ch away on its vertical edge to the point cw away on its
  // horizontal edge, the corner itself pulling the curve; right-top and left-bottom run backwards
  // so that the outline goes clockwise.
  const auto corner = [&](int32_t cx, int32_t cy, int32_t sx, int32_t sy, bool reversed) {
    if (curve.empty()) return;
    const TPoint c{cx, cy};
    KVBezier2D4Controls({cx, cy + sy * ch}, c, c, {cx + sx * cw, cy}, curve.data(), int32_t(curve.size()));
    if (reversed) std::reverse(curve.begin(), curve.end());
    for (const TPoint& p : curve) AppendClamped(p.x, p.y);
  };
  corner(x1, y1, 1, 1, false);
  corner(x2, y1, -1, 1, true);
  corner(x2, y2, -1, -1, false);
  corner(x1, y2, 1, -1, true);
  FinishShape(op);
}

void TKelvoraView::SelectMagicWand(int32_t x, int32_t y, TKVSelOp op) {
  const TPoint p = ToBitmap(x, y);
  // A point outside the bitmap has no colour to match, so the current selection is left as it was.
  if (p.x < 0 || p.y < 0 || p.x >= current_->GetWidth() || p.y >= current_->GetHeight()) return;
  if (MagicWandMode == kvwInclusive) {
    // Inclusive mode yields an outline, which takes the usual way through the polygon and
    // EndSelect. The other modes write straight into the mask and need no points.
    const std::vector<TPoint> points =
        _MakeMagicWandPoints(current_, p.x, p.y, MagicWandMaxFilter, MagicWandTolerance);
    if (!points.empty()) {
      StartOutline(op);
      if (op != kvspAdd || MainPolygon().points.empty()) mask_.Empty();
      for (const TPoint& point : points) AppendClamped(point.x, point.y);
      if (op == kvspReplace) mask_.Empty();
      EndSelect();
      ShowSelectionEx(false);
    }
  } else {
    if (op == kvspReplace) {
      // The mask alone describes the result in these modes, so an old outline left here would no
      // longer match it.
      MainPolygon().points.clear();
      mask_.Empty();
    }
    if (MagicWandMode == kvwGlobal)
      _MakeMagicWandPointsEx2(current_, p.x, p.y, MagicWandTolerance, &mask_, selectionValue_);
    else
      _MakeMagicWandPointsEx(current_, p.x, p.y, MagicWandMaxFilter, MagicWandTolerance, &mask_, selectionValue_);
    // The wand's result is known only from the mask, so the selected state is read back from it.
    selected_ = !mask_.IsEmpty();
    ShowSelectionEx(false);
  }
  backBufferDirty_ = true;
  Paint();
}

// For a mask filled from outside: derives the selected state from it, makes the selection visible
// and repaints. The polygon is not changed.
void TKelvoraView::SelectCustom() {
  selected_ = !mask_.IsEmpty();
  ShowSelectionEx(false);
  backBufferDirty_ = true;
  Paint();
}

void TKelvoraView::AddSelPoint(int32_t x, int32_t y) {
  AddSelPointEx(x, y);
  backBufferDirty_ = true;
  Paint();
}

// Adds to the outline without painting or filling the mask, which suits long runs of points;
// EndSelect has to follow before the mask includes them.
void TKelvoraView::AddSelPointEx(int32_t x, int32_t y) {
  const TPoint p = ToBitmap(x, y);
  AppendClamped(p.x, p.y);
  ShowSelectionEx(false);
}

void TKelvoraView::AddSelBreak() { AnimPolygonAddBreak(MainPolygon().handle); }

// Fills the main outline into the mask with selectionValue_, on top of what is there, so callers
// empty the mask beforehand to replace it. If nothing ends up selected, the outline is dropped
// too, so that both forms agree on there being no selection.
void TKelvoraView::EndSelect() {
  TKVAnimPolygon& main = MainPolygon();
  mask_.DrawPolygon(selectionValue_, main.points.data(), int32_t(main.points.size()));
  if (mask_.IsEmpty()) {
    selected_ = false;
    main.points.clear();
  }
}

void TKelvoraView::DeSelect() {
  if (selected_) {
    selected_ = false;
    // Hiding repaints at once, unless painting is locked, to take the outline off the screen; the
    // points and the mask are cleared only afterwards.
    HideSelectionEx(true);
  }
  if (!polygons_.empty()) MainPolygon().points.clear();
  mask_.Empty();
  ClearInteraction();
  RestoreCursor();
  Update();
}

// Ends polygon drawing. The last point is dropped before the fill, the mask is kept only when
// shift is down and EnableShiftKey allows it, and the change event comes last so that its handler
// finds the finished selection.
void TKelvoraView::DoDoubleClickEx(bool shift) {
  if (!drawingPolygon_ || drawingLasso_) return;
  AnimPolygonRemoveLastPoint(MainPolygon().handle);
  if (!(shift && EnableShiftKey)) mask_.Empty();
  EndSelect();
  Update();
  drawingPolygon_ = false;
  DoSelectionChange();
}

void TKelvoraView::InvertSelection() {
  mask_.SyncFull();
  // The inverse of a full mask is empty, which is the same as no selection, so DeSelect does the
  // whole cleanup.
  if (mask_.Full) return DeSelect();
  // The old outline would describe the area that is about to become unselected.
  MainPolygon().points.clear();
  ShowSelectionEx(false);
  const bool wasEmpty = mask_.IsEmpty();
  if (!selected_ && wasEmpty) return;  // nothing selected: nothing to invert
  mask_.Negative(selectionValue_);
  selected_ = !mask_.IsEmpty();
  backBufferDirty_ = true;
  Paint();
}

// ---- moving and resizing ----

void TKelvoraView::MoveSelection(int32_t dx, int32_t dy) {
  SelectMoveEx(0, dx, dy);
  if (_IsRectangle(GetPolySelArray(), GetPolySelCount())) {
    mask_.Empty();
    movingRectangle_ = false;
  }
  EndSelect();
}

int32_t TKelvoraView::SelectMoveEx(int32_t grip, int32_t dx, int32_t dy) {
  // While this flag is set the getters and the drawing use the polygon box and edges, as the mask
  // of a moving rectangle stays behind until it is refilled.
  movingRectangle_ = _IsRectangle(GetPolySelArray(), GetPolySelCount());
  const bool cut = selectionOptions_.Contains(kvsoCutBorders);
  if (!movingRectangle_) mask_.TranslateBitmap(dx, dy, cut);
  if (dx != 0 || dy != 0) {
    AnimPolygonMove(MainPolygon().handle, dx, dy, current_->GetWidth(), current_->GetHeight(), cut);
    AniPolyFunc(false, true);
  }
  return grip;
}

namespace {
// Gives the grip on the opposite side horizontally, for a drag that crosses the far edge. Top and
// bottom sides do not change, as they have no horizontal part.
TKVGrip MirrorX(TKVGrip grip) {
  switch (grip) {
    case kvLeftTop: return kvRightTop;
    case kvRightTop: return kvLeftTop;
    case kvRightBottom: return kvLeftBottom;
    case kvLeftBottom: return kvRightBottom;
    case kvLeftSide: return kvRightSide;
    case kvRightSide: return kvLeftSide;
    default: return grip;
  }
}

TKVGrip MirrorY(TKVGrip grip) {
  switch (grip) {
    case kvLeftTop: return kvLeftBottom;
    case kvLeftBottom: return kvLeftTop;
    case kvRightTop: return kvRightBottom;
    case kvRightBottom: return kvRightTop;
    case kvTopSide: return kvBottomSide;
    case kvBottomSide: return kvTopSide;
    default: return grip;
  }
}

bool MovesLeft(TKVGrip g) { return g == kvLeftTop || g == kvLeftBottom || g == kvLeftSide; }
bool MovesRight(TKVGrip g) { return g == kvRightTop || g == kvRightBottom || g == kvRightSide; }
bool MovesTop(TKVGrip g) { return g == kvLeftTop || g == kvRightTop || g == kvTopSide; }
bool MovesBottom(TKVGrip g) { return g == kvLeftBottom || g == kvRightBottom || g == kvBottomSide; }
}  // namespace

// Moves the edges that belong to the grip to the mouse position and returns the grip now under the
// mouse, which differs once the drag has crossed an opposite edge. Outlines that are not
// rectangles are left alone. Only the polygon changes; the mask has to be refilled afterwards.
TKVGrip TKelvoraView::SelectResizeEx(TKVGrip grip, int32_t x, int32_t y, bool keepAspect) {
  TKVAnimPolygon& main = MainPolygon();
  if (!_IsRectangle(main.points.data(), int32_t(main.points.size()))) return grip;
  const TKVLayer* layer = GetCurrentLayer();
  // The position is always taken as client coordinates here, whatever SelectionBase says.
  x = layer->ConvXScr2Bmp(x);
  y = layer->ConvYScr2Bmp(y);
  int32_t left = main.box.Left, top = main.box.Top, right = main.box.Right, bottom = main.box.Bottom;
  if (keepAspect) {
    // The dependent coordinate follows from x so that width / height keeps its proportion.
    // The proportion of the rectangle at button down, so that it does not drift while dragging.
    const bool fromDown = selRectAtDown_.Width() > 0 && selRectAtDown_.Height() > 0;
    const TRect reference = fromDown ? selRectAtDown_ : main.box;
    const int32_t h0 = reference.Height();
    if (h0 <= 0) return grip;
    // r is width / height, the inverse of selectionAspectRatio_, so a ratio of 0.5 gives r = 2.
    // Without a positive ratio the reference rectangle supplies it.
    const double r = selectionAspectRatio_ > 0 ? 1 / selectionAspectRatio_ : double(reference.Width()) / h0;
    // A top or bottom drag sets the height and so needs a new width. The grip becomes a corner so
    // that the steps below move both edges.
    if (grip == kvTopSide || grip == kvBottomSide) {
      const int32_t w = KVRound(std::abs(grip == kvTopSide ? bottom - y : y + 1 - top) * r);
      x = grip == kvTopSide ? right - w : left + w - 1;
      grip = grip == kvTopSide ? kvLeftTop : kvRightBottom;
    } else {
      if (grip == kvLeftSide) grip = kvLeftTop;
      if (grip == kvRightSide) grip = kvRightBottom;
      // With r = 2, left = 10, top = 20 and the right-bottom grip at x = 109, w is 100 and h is
      // 50, so y becomes 69 and the box ends at 110 and 70.
      const int32_t w = MovesLeft(grip) ? right - x : x + 1 - left;
      const int32_t h = KVRound(w / r);
      y = MovesTop(grip) ? bottom - h : top + h - 1;
    }
  }
  // Right and bottom are exclusive, so the pixel under the mouse is included by adding one; left
  // and top take the position as it is.
  if (MovesRight(grip)) right = x + 1;
  if (MovesLeft(grip)) left = x;
  if (MovesTop(grip)) top = y;
  if (MovesBottom(grip)) bottom = y + 1;
  // Keeps at least one pixel of width by pushing the dragged edge outwards; the next line does the
  // same for the height.
  if (left == right) MovesLeft(grip) ? --left : ++right;
  if (top == bottom) MovesTop(grip) ? --top : ++bottom;
  // Crossed edges show only as long as the coordinates are unsorted, so the grip must be mirrored
  // before OrdCor. Dragging the right side to the left of left turns it into the left side.
  if (left > right) grip = MirrorX(grip);
  if (top > bottom) grip = MirrorY(grip);
  OrdCor(left, top, right, bottom);
  const int32_t width = current_->GetWidth(), height = current_->GetHeight();
  left = std::clamp(left, 0, width);
  right = std::clamp(right, 0, width);
  top = std::clamp(top, 0, height);
  bottom = std::clamp(bottom, 0, height);
  // Writes the points in clockwise order from left-top, and the box with them, because the points
  // are replaced without AnimPolygonAddPtEx, which would otherwise maintain it.
  main.points = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  main.box = Rect(left, top, right, bottom);
  ShowSelectionEx(true);
  return grip;
}

// ---- reading ----

int32_t TKelvoraView::GetSelX1() {
  return GestureInProgress() || movingRectangle_ ? MainPolygon().box.Left : mask_.X1;
}

int32_t TKelvoraView::GetSelY1() { return GestureInProgress() || movingRectangle_ ? MainPolygon().box.Top : mask_.Y1; }

int32_t TKelvoraView::GetSelX2() {
  // The box's right border is exclusive while the mask's X2 is the last column, hence the minus
  // one: a box from 10 to 60 ends at column 59.
  return GestureInProgress() || movingRectangle_ ? MainPolygon().box.Right - 1 : mask_.X2;
}

int32_t TKelvoraView::GetSelY2() {
  return GestureInProgress() || movingRectangle_ ? MainPolygon().box.Bottom - 1 : mask_.Y2;
}

int32_t TKelvoraView::GetPolySelCount() const { return int32_t(MainPolygon().points.size()); }

const TPoint* TKelvoraView::GetPolySelArray() const { return MainPolygon().points.data(); }

// An index outside the points gives a default TPoint instead of an out-of-range read. The points
// include the break markers between outlines.
TPoint TKelvoraView::GetPolySel(int32_t index) const {
  const auto& points = MainPolygon().points;
  return index >= 0 && size_t(index) < points.size() ? points[size_t(index)] : TPoint{};
}

bool TKelvoraView::IsPointInsideSelection(int32_t x, int32_t y) {
  const TPoint p = ToBitmap(x, y);
  return mask_.GetPixel(p.x, p.y) != 0;
}

// Takes client coordinates and needs a visible rectangle with grips. Corners are tested before
// sides, since a corner lies on two sides and would otherwise be reported as one of them.
TKVGrip TKelvoraView::GetGripAt(int32_t x, int32_t y) {
  const TKVAnimPolygon& main = MainPolygon();
  if (!main.visible || !main.withGrips || draggingRectangle_ ||
      !_IsRectangle(main.points.data(), int32_t(main.points.size())))
    return kvNone;
  TPoint corners[4];
  for (int i = 0; i < 4; ++i) {
    corners[i] = ToClient(main.points[size_t(i)]);
    if (std::abs(x - corners[i].x) <= gripSize_ && std::abs(y - corners[i].y) <= gripSize_)
      return TKVGrip(kvLeftTop + i);
  }
  const int32_t l = std::min(corners[0].x, corners[2].x), r = std::max(corners[0].x, corners[2].x);
  const int32_t t = std::min(corners[0].y, corners[2].y), b = std::max(corners[0].y, corners[2].y);
  // A side is hit at less than 3 client pixels from its line, independent of gripSize_.
  if (_DistPoint2Seg(x, y, l, t, l, b) < 3) return kvLeftSide;
  if (_DistPoint2Seg(x, y, r, t, r, b) < 3) return kvRightSide;
  if (_DistPoint2Seg(x, y, l, t, r, t) < 3) return kvTopSide;
  if (_DistPoint2Seg(x, y, l, b, r, b) < 3) return kvBottomSide;
  return kvNone;
}

// ---- events ----

namespace {
// Runs event with the view's SelectionBase exchanged for the application's, also on a throw.
template <class F>
void WithApplicationBase(TKelvoraView& view, F&& event) {
  view.SwapSelectionBase();
  struct TSwapBack {
    TKelvoraView& view;
    ~TSwapBack() { view.SwapSelectionBase(); }
  } swapBack{view};
  event();
}
}  // namespace

// The base is swapped only around the handler, so coordinates it reads or passes follow the
// application's setting while the view's own code keeps its own.
void TKelvoraView::DoBeforeSelectionChange() {
  if (OnBeforeSelectionChange) WithApplicationBase(*this, [&] { OnBeforeSelectionChange(this); });
}

void TKelvoraView::DoSelectionChanging() {
  if (OnSelectionChanging) WithApplicationBase(*this, [&] { OnSelectionChanging(this); });
}

void TKelvoraView::DoMouseInSel() {
  if (OnMouseInSel) WithApplicationBase(*this, [&] { OnMouseInSel(this); });
}

void TKelvoraView::DoMouseInResizingGrip(TKVGrip grip) {
  if (OnMouseInResizingGrip) WithApplicationBase(*this, [&] { OnMouseInResizingGrip(this, grip); });
}

void TKelvoraView::DoSelectionChange() {
  if (OnSelectionChange) OnSelectionChange(this);
}

// ---- polygon copies ----

TBitmap* TKelvoraView::RequireLegacyBitmap() {
  TBitmap* legacy = GetFBitmap();
  if (!legacy) throw Exception("The polygon copies need LegacyBitmap");
  return legacy;
}

void TKelvoraView::CopyFromPolygon(TBitmap* source, const TPoint* polygon, int32_t polygonLen, TPoint position) {
  _CopyPolygonToPoint(source, polygon, polygonLen, RequireLegacyBitmap(), position);
  Update();
}

// Only reads from the view's bitmap, so unlike CopyFromPolygon it needs no Update.
void TKelvoraView::CopyToPolygon(TBitmap* dest, const TPoint* polygon, int32_t polygonLen, TPoint position) {
  _CopyPointToPolygon(RequireLegacyBitmap(), polygon, polygonLen, dest, position);
}

// ---- animated polygons ----

TKVAnimPolygon* TKelvoraView::GetAnimPolygon(TKVAnimPolygonHandle handle) const {
  for (const auto& polygon : polygons_)
    if (polygon->handle == handle) return polygon.get();
  return nullptr;
}

// Handles come from a counter that only goes up, so they stay valid when other polygons are
// deleted and positions in the list shift. At design time the timer is not started.
TKVAnimPolygonHandle TKelvoraView::AnimPolygonNew(TColor color1, TColor color2, bool animated, bool withGrips) {
  auto polygon = std::make_unique<TKVAnimPolygon>();
  polygon->handle = nextPolygonHandle_++;
  polygon->color1 = color1;
  polygon->color2 = color2;
  polygon->animated = animated;
  polygon->withGrips = withGrips;
  polygons_.push_back(std::move(polygon));
  if (!GetComponentState().Contains(csDesigning)) animationTimer_->SetEnabled(true);
  return polygons_.back()->handle;
}

void TKelvoraView::AnimPolygonDel(TKVAnimPolygonHandle handle) {
  auto it = std::find_if(polygons_.begin(), polygons_.end(), [&](const auto& p) { return p->handle == handle; });
  // The main selection polygon stays for the view's lifetime.
  if (it == polygons_.end() || it == polygons_.begin()) return;
  polygons_.erase(it);
  UpdateTimerState();
  PaintIfUnlocked();
}

void TKelvoraView::AnimPolygonClear(TKVAnimPolygonHandle handle) {
  // An unknown handle is ignored, without a repaint.
  if (TKVAnimPolygon* polygon = GetAnimPolygon(handle)) {
    polygon->points.clear();
    PaintIfUnlocked();
  }
}

void TKelvoraView::AnimPolygonAddPt(TKVAnimPolygonHandle handle, int32_t x, int32_t y) {
  AnimPolygonAddPtEx(handle, x, y);
  PaintIfUnlocked();
}

void TKelvoraView::AnimPolygonAddPtEx(TKVAnimPolygonHandle handle, int32_t x, int32_t y) {
  TKVAnimPolygon* polygon = GetAnimPolygon(handle);
  if (!polygon) return;
  polygon->points.push_back({x, y});
  const size_t count = polygon->points.size();
  // The box starts at the second point, overwriting one left from an earlier outline, and grows
  // with each later point. (30,40) then (10,60) gives 10, 40, 30, 60. With a single point it is
  // not set yet.
  if (count == 2) {
    const TPoint a = polygon->points[0];
    int32_t x1 = a.x, y1 = a.y, x2 = x, y2 = y;
    OrdCor(x1, y1, x2, y2);
    polygon->box = Rect(x1, y1, x2, y2);
  } else if (count > 2) {
    polygon->box = Rect(std::min(polygon->box.Left, x), std::min(polygon->box.Top, y),
                        std::max(polygon->box.Right, x), std::max(polygon->box.Bottom, y));
  }
  selected_ = true;
}

// Adds no break at the start or after another break, so every marker follows a real point.
void TKelvoraView::AnimPolygonAddBreak(TKVAnimPolygonHandle handle) {
  TKVAnimPolygon* polygon = GetAnimPolygon(handle);
  if (polygon && !polygon->points.empty() && !KVIsBreak(polygon->points.back()))
    polygon->points.push_back(kvPolygonBreak);
}

void TKelvoraView::AnimPolygonRemoveLast(TKVAnimPolygonHandle handle) {
  TKVAnimPolygon* polygon = GetAnimPolygon(handle);
  if (!polygon) return;
  auto& points = polygon->points;
  // Searches backwards for the last break; std::prev of its base is the marker itself, so it goes
  // along with the points after it. A, B, break, C, D becomes A, B. With no break, all points go.
  auto lastBreak = std::find_if(points.rbegin(), points.rend(), KVIsBreak);
  points.erase(lastBreak == points.rend() ? points.begin() : std::prev(lastBreak.base()), points.end());
  if (points.empty())
    AnimPolygonClear(handle);
  else
    PaintIfUnlocked();
}

// Also drops break markers that become last, so the list again ends in a real point. Does not
// paint.
void TKelvoraView::AnimPolygonRemoveLastPoint(TKVAnimPolygonHandle handle) {
  TKVAnimPolygon* polygon = GetAnimPolygon(handle);
  if (!polygon || polygon->points.empty()) return;
  polygon->points.pop_back();
  while (!polygon->points.empty() && KVIsBreak(polygon->points.back())) polygon->points.pop_back();
}

// Shifts the box and points. Without cutBorders the box is held inside 0 to maxX and maxY; with it
// the box may hang over a border, and is pulled back only if it would leave completely.
void TKelvoraView::AnimPolygonMove(TKVAnimPolygonHandle handle, int32_t dx, int32_t dy, int32_t maxX, int32_t maxY,
                                   bool cutBorders) {
  TKVAnimPolygon* polygon = GetAnimPolygon(handle);
  if (!polygon || (dx == 0 && dy == 0)) return;
  TRect& box = polygon->box;
  // 64-bit throughout: a box read from a stream may lie anywhere.
  int64_t mx = dx, my = dy;
  // With maxX = 100, a box from 80 to 95 and dx = 20, the right border would reach 115, so mx is
  // cut to 5. The right and bottom tests come last and win if the box is larger than the limits.
  const auto clamp = [&] {
    if (box.Left + mx < 0) mx = -int64_t(box.Left);
    if (box.Right + mx > maxX) mx = int64_t(maxX) - box.Right;
    if (box.Top + my < 0) my = -int64_t(box.Top);
    if (box.Bottom + my > maxY) my = int64_t(maxY) - box.Bottom;
  };
  const auto whollyOutside = [&] {
    return box.Left + mx >= maxX || box.Top + my >= maxY || box.Right + mx <= 0 || box.Bottom + my <= 0;
  };
  if (!cutBorders) {
    clamp();
    if (whollyOutside()) return;
  } else if (whollyOutside()) {
    clamp();
  }
  const auto shifted = [](int32_t v, int64_t d) {
    return int32_t(std::clamp<int64_t>(v + d, INT32_MIN, INT32_MAX));
  };
  box = Rect(shifted(box.Left, mx), shifted(box.Top, my), shifted(box.Right, mx), shifted(box.Bottom, my));
  for (TPoint& p : polygon->points) {
    // A break is recognised by its coordinates; shifting or clamping it would turn it into an
    // ordinary point and join two outlines.
    if (KVIsBreak(p)) continue;
    p.x = int32_t(std::clamp<int64_t>(p.x + mx, 0, maxX));
    p.y = int32_t(std::clamp<int64_t>(p.y + my, 0, maxY));
  }
  PaintIfUnlocked();
}

void TKelvoraView::AnimPolygonEnabled(TKVAnimPolygonHandle handle, bool value) {
  if (TKVAnimPolygon* polygon = GetAnimPolygon(handle)) {
    polygon->visible = value;
    // Draws what is visible now and, through UpdateTimerState, lets the timer start or stop to
    // match.
    AniPolyFunc(false, true);
  }
}

// Showing can draw the outline over the present picture; HideSelectionEx needs a full Paint
// because drawn pixels must be replaced by the image.
void TKelvoraView::ShowSelectionEx(bool redraw) {
  MainPolygon().visible = true;
  if (redraw) AniPolyFunc(false, true);
}

void TKelvoraView::HideSelectionEx(bool repaint) {
  MainPolygon().visible = false;
  if (repaint && lockPaint_ == 0) Paint();
}

// ---- the outline routine ----

void TKelvoraView::TimerEvent() { AniPolyFunc(true, true); }

// The timer also has to run while either countdown is above zero, since AniPolyFunc counts them
// down. Otherwise it runs only for an animated, visible polygon that has points.
void TKelvoraView::UpdateTimerState() {
  bool animated = false;
  for (const auto& polygon : polygons_) animated |= polygon->animated && polygon->visible && !polygon->points.empty();
  animationTimer_->SetEnabled(delayedFilterTicks_ > 0 || outlineDelayTicks_ > 0 || animated);
}

// Only the part of the edge inside the client is walked; the dash counter still runs over the
// whole edge.
void TKelvoraView::DrawDashedEdge(TKVAnimPolygon& polygon, TPoint a, TPoint b) {
  TCanvas& canvas = GetCanvas();
  const int64_t start = polygon.dashCounter;
  const TRect client = Rect(0, 0, GetClientWidth(), GetClientHeight());
  const int64_t steps = LineDDAClipped(a.x, a.y, b.x, b.y, client, [&](int32_t x, int32_t y, int64_t step) {
    // The pattern repeats every 8 steps: 0 to 3 in color1, 4 to 7 in color2. Starting at 6, step 2
    // gives 8 % 8 = 0 and so begins color1 again.
    canvas.SetPixel(x, y, (start + step) % 8 < 4 ? polygon.color1 : polygon.color2);
  });
  // Carries the pattern round the corner into the next edge: a start of 6 and 13 steps leaves 19 %
  // 8 = 3.
  polygon.dashCounter = int32_t((start + steps) % 8);
}

void TKelvoraView::DrawPolygonEdges(TKVAnimPolygon& polygon, bool first) {
  // The event reports the polygon's position in the list, not its handle, so it is looked up by
  // address.
  const int32_t index = int32_t(std::find_if(polygons_.begin(), polygons_.end(),
                                             [&](const auto& p) { return p.get() == &polygon; }) -
                                polygons_.begin());
  const auto notify = [&](int32_t pointIndex, TPoint at) {
    if (OnDrawPolygon) OnDrawPolygon(this, index, pointIndex, &GetCanvas(), at.x, at.y);
  };
  polygon.dashCounter = polygon.phase;
  const auto& points = polygon.points;
  if (_IsRectangle(points.data(), int32_t(points.size()))) {
    const TPoint tl = ToClient(points[0]), br0 = ToClient(points[2]);
    // The stored right and bottom are exclusive, so one client pixel is taken off to draw on the
    // rectangle's last column and row. The step is made after zooming: 60 at zoom 200 without
    // scrolling gives 119.
    const TPoint br{br0.x - 1, br0.y - 1};
    const TPoint corners[4] = {tl, {br.x, tl.y}, br, {tl.x, br.y}};
    for (int i = 0; i < 4; ++i) {
      // For the main rectangle each side starts its dashes afresh, so they do not carry over from
      // the previous side.
      if (first) polygon.dashCounter = 0;
      DrawDashedEdge(polygon, corners[i], corners[(i + 1) % 4]);
      notify((i + 1) % 4, corners[(i + 1) % 4]);
    }
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    // The last point before a break or the list's end closes its outline back to start, which
    // moves on past each break, so several outlines in one list close separately.
    const bool lastOfOutline = i + 1 == points.size() || KVIsBreak(points[i + 1]);
    if (KVIsBreak(points[i])) {
      start = i + 1;
      continue;
    }
    if (!lastOfOutline) {
      DrawDashedEdge(polygon, ToClient(points[i]), ToClient(points[i + 1]));
      notify(int32_t(i), ToClient(points[i]));
    } else if (!(drawingPolygon_ && i + 1 == points.size())) {
      DrawDashedEdge(polygon, ToClient(points[i]), ToClient(points[start]));
      notify(int32_t(i), ToClient(points[i]));
    }
  }
}

// Reads four points without checking, so the caller must first make sure the polygon is a
// rectangle, as AniPolyFunc does.
void TKelvoraView::DrawGrips(const TKVAnimPolygon& polygon) {
  TCanvas& canvas = GetCanvas();
  KVPrepareGripCanvas(canvas, gripPenColor_, gripBrushStyle_, gripBrushColor_);
  TPoint corners[4];
  for (int i = 0; i < 4; ++i) corners[i] = ToClient(polygon.points[size_t(i)]);
  std::vector<TPoint> centres(corners, corners + 4);
  // Extended grips add the middle of each side to the four corners. The minimum and maximum keep
  // the sides right whatever order the corners are in.
  if (extendedGrips_) {
    const int32_t l = std::min(corners[0].x, corners[2].x), r = std::max(corners[0].x, corners[2].x);
    const int32_t t = std::min(corners[0].y, corners[2].y), b = std::max(corners[0].y, corners[2].y);
    centres.insert(centres.end(), {{l, (t + b) / 2}, {r, (t + b) / 2}, {(l + r) / 2, t}, {(l + r) / 2, b}});
  }
  for (const TPoint& c : centres) canvas.Rectangle(c.x - gripSize_, c.y - gripSize_, c.x + gripSize_, c.y + gripSize_);
}

void TKelvoraView::DrawMaskOutline() {
  const uint32_t started = GetTickCount();
  const int32_t* r = GetCurrentLayer()->DrawRect;
  mask_.DrawOutline(&GetCanvas(), r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], outlinePhase_, selColor1_,
                    selColor2_);
  const uint32_t elapsed = GetTickCount() - started;
  // A negative delayTimer_ is the share of time, in percent, that drawing may take. At -20, a draw
  // of 60 ms gives an interval of 300 ms; one of 10 ms gives 50, raised to the floor of 210.
  if (delayTimer_ < 0)
    animationTimer_->SetInterval(uint32_t(std::max<int64_t>(210, int64_t(elapsed) * 100 / -delayTimer_)));
}

// Draws each visible polygon and then settles the timer and countdowns. Dashes advance only on a
// timer tick, so a redraw on demand does not move them, and they stand still during a gesture.
void TKelvoraView::AniPolyFunc(bool fromTimer, bool redraw) {
  if (!HasParentWindow() || !visibleSelection_) return;
  for (size_t i = 0; i < polygons_.size(); ++i) {
    TKVAnimPolygon& polygon = *polygons_[i];
    if (!polygon.visible) continue;
    if (polygon.animated && fromTimer && !GestureInProgress()) {
      polygon.phase = (polygon.phase + 1) % 10;
      ++outlinePhase_;
    }
    TCanvas& canvas = GetCanvas();
    const TRect clip = canvas.GetClipRect();
    // The canvas is left alone when it has no area to draw on, painting is locked, or the mouse is
    // scrolling. Skipping one polygon this way still lets the timer and countdown code below run.
    if (clip.Width() <= 0 || clip.Height() <= 0 || lockPaint_ > 0 || (canvas.GetLockCount() > 0 && redraw) ||
        scrollingByMouse_)
      continue;
    const bool rectangle = _IsRectangle(polygon.points.data(), int32_t(polygon.points.size()));
    if (polygon.withGrips && rectangle && !draggingRectangle_ && movingGrip_ < 0) DrawGrips(polygon);
    // Only the first polygon has a mask. Its outline shows the real selected area, but during a
    // gesture or a rectangle move it is out of date, so the polygon edges are drawn instead.
    if (i == 0 && !mask_.IsEmpty() && !GestureInProgress() && !movingRectangle_) {
      // While the outline delay runs nothing is drawn in place of the mask outline, not even the
      // polygon edges.
      if (outlineDelayTicks_ <= 0) DrawMaskOutline();
    } else if (!polygon.points.empty()) {
      DrawPolygonEdges(polygon, i == 0);
    }
  }
  // Set before the countdowns are lowered, so the timer stays on for the tick that follows one
  // reaching zero; that tick then switches it off if nothing is animated.
  UpdateTimerState();
  // Update runs once, on the call that brings the count from 1 to 0; the first test keeps a
  // finished count from going negative.
  if (delayedFilterTicks_ > 0 && --delayedFilterTicks_ == 0) Update();
  if (outlineDelayTicks_ > 0) --outlineDelayTicks_;
}
