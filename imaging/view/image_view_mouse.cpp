// TKelvoraView: mouse gestures — click zoom, scrolling by drag, selections by rectangle, circle,
// polygon, lasso and magic wand, moving and resizing selections and layers, and auto-scrolling
// while a drag leaves the drawn image.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <climits>
#include <numbers>

#include "imaging/view/image_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/control.h"
#include "platform/cursors.h"

namespace {
// SelectionBase is the client area while the view handles the mouse; the application's value
// waits in the saved slot, where the events swap it in.
class TClientBaseScope {
public:
  // Two scopes on the same pair must not nest: the inner one would store kvsbClientArea in the
  // slot, and the application's value would be lost.
  TClientBaseScope(TKVSelectionBase& base, TKVSelectionBase& saved) : base_(base), saved_(saved) {
    saved_ = base_;
    base_ = kvsbClientArea;
  }
  // Takes what the slot holds now, not what was found at the start, so a value put there during
  // the handling is kept.
  ~TClientBaseScope() { base_ = saved_; }
  TClientBaseScope(const TClientBaseScope&) = delete;
  TClientBaseScope& operator=(const TClientBaseScope&) = delete;

private:
  TKVSelectionBase& base_;
  TKVSelectionBase& saved_;
};

// Gives the items that are both in value and in the list, so it never adds an item the caller did
// not ask for.
TKVMouseInteract Only(TKVMouseInteract value, std::initializer_list<TKVMouseInteractItem> items) {
  TKVMouseInteract result;
  for (TKVMouseInteractItem item : items)
    if (value.Contains(item)) result.Include(item);
  return result;
}

bool HasLayerItem(TKVMouseInteract value) {
  return value.Contains(miMoveLayers) || value.Contains(miResizeLayers);
}

bool HasSelectionItem(TKVMouseInteract value) {
  for (TKVMouseInteractItem item : {miSelect, miSelectPolygon, miSelectCircle, miSelectMagicWand, miSelectLasso})
    if (value.Contains(item)) return true;
  return false;
}

TCursor GripCursor(TKVGrip grip) {
  switch (grip) {
    case kvLeftTop:
    case kvRightBottom: return kvCursorSizeNWSE;
    case kvRightTop:
    case kvLeftBottom: return kvCursorSizeNESW;
    case kvLeftSide:
    case kvRightSide: return kvCursorSizeWE;
    // Top and bottom sides end here, and so would kvNone, which callers have to rule out first.
    default: return kvCursorSizeNS;
  }
}

// The zoom steps of click zooming below 100 percent.
constexpr double kZoomSteps[] = {2, 5, 10, 25, 33, 50, 75, 100};

double ZoomInStep(double zoom) {
  // From 100 percent on, the steps are 100 each: 100 gives 200, 250 gives 350. Below that the next
  // table entry is taken, so 40 gives 50; the entry 100 ends the search at the latest.
  if (zoom >= 100) return zoom + 100;
  for (double step : kZoomSteps)
    if (step > zoom) return step;
  return 100;
}

double ZoomOutStep(double zoom) {
  // 250 gives 150 and 200 gives 100. Below 200 the last table entry under the zoom wins, which
  // relies on the table being ascending: 150 gives 100, 100 gives 75, and 2 stays 2.
  if (zoom >= 200) return zoom - 100;
  double result = 2;
  for (double step : kZoomSteps)
    if (step < zoom) result = step;
  return result;
}

bool AddsWithShift(TShiftState shift, bool enableShiftKey) { return shift.Contains(ssShift) && enableShiftKey; }
}  // namespace

// ---- the interaction set ----

void TKelvoraView::SetMouseInteract(TKVMouseInteract value) {
  if (value == mouseInteract_) return;
  // An open polygon outlives button releases, so it has to be finished here before the mode that
  // draws it changes, even if the new set still contains miSelectPolygon.
  if (drawingPolygon_ && mouseInteract_.Contains(miSelectPolygon)) {
    AnimPolygonRemoveLastPoint(MainPolygon().handle);
    mask_.Empty();
    EndSelect();
    drawingPolygon_ = false;
    Invalidate();
  }
  // The item that is new in value decides which others may stay, and the first match in the chain
  // wins. With zoom and select active, adding miScroll stores zoom and scroll and drops select. A
  // change that only removes items falls through to the last two cases.
  const auto added = [&](TKVMouseInteractItem item) { return value.Contains(item) && !mouseInteract_.Contains(item); };
  TKVMouseInteract stored;
  if (added(miScroll))
    stored = Only(value, {miZoom, miScroll});
  else if (added(miSelect))
    stored = Only(value, {miZoom, miSelect});
  else if (added(miSelectPolygon))
    stored = Only(value, {miSelectPolygon});
  else if (added(miSelectCircle))
    stored = Only(value, {miZoom, miSelectCircle});
  else if (added(miSelectLasso))
    stored = Only(value, {miZoom, miSelectLasso});
  else if (added(miSelectZoom))
    stored = Only(value, {miZoom, miSelectZoom});
  else if (added(miZoom))
    stored = Only(value, {miZoom, miScroll, miSelect, miSelectCircle, miSelectZoom, miSelectLasso});
  else if (added(miSelectMagicWand))
    stored = Only(value, {miSelectMagicWand});
  else if (HasLayerItem(value))
    stored = Only(value, {miMoveLayers, miResizeLayers});
  else
    stored = value;
  // Worked out before the old set is overwritten, because the layer boxes must be redrawn both
  // when they appear and when they go.
  const bool layerBoxesChange = HasLayerItem(stored) || HasLayerItem(mouseInteract_);
  mouseInteract_ = stored;
  if (layerBoxesChange) {
    backBufferDirty_ = true;
    Invalidate();
  }
}

// ---- helpers ----

TPoint TKelvoraView::ClampToLayer(int32_t x, int32_t y) {
  // std::clamp needs its lower bound not to exceed the upper one, hence the std::max: a rectangle
  // whose Right lies left of Left gives Left.
  const TRect& box = GetCurrentLayer()->ClientAreaBox;
  // The drawn rectangle's last column and row, plus one.
  return {std::clamp(x, box.Left, std::max(box.Left, box.Right)),
          std::clamp(y, box.Top, std::max(box.Top, box.Bottom))};
}

TKVGrip TKelvoraView::GetResizingGrip(int32_t x, int32_t y, TShiftState shift) {
  // Shift hides the grips, so that a press over one begins another outline instead of resizing the
  // present one.
  return shift.Contains(ssShift) ? kvNone : GetGripAt(x, y);
}

int32_t TKelvoraView::GetMovingGrip(int32_t x, int32_t y, TShiftState shift) {
  // The result is 0 for a press that may move the selection and -1 for none. While a shape is
  // being drawn, points inside it must not count as a move.
  if (shift.Contains(ssShift) || mask_.IsEmpty() || drawingPolygon_ || draggingRectangle_ || draggingCircle_)
    return -1;
  return IsPointInsideSelection(x, y) && selectionOptions_.Contains(kvsoMoveable) ? 0 : -1;
}

// The point snapped to a horizontal, vertical or diagonal line from the polygon's last point.
TPoint TKelvoraView::SnapToLastPoint(TPoint point) {
  const auto& points = MainPolygon().points;
  // Just after a break there is no last point to line up with, so the point is returned unchanged.
  if (points.empty() || KVIsBreak(points.back())) return point;
  // The outline is kept in image coordinates, so its last point is converted before it is compared
  // with a client point.
  const TPoint last = ToClient(points.back());
  _CastPolySelCC(last.x, last.y, point.x, point.y);
  return point;
}

// The corner of the shape dragged to (x, y). The fixed size also places the button-down point:
// centred on the mouse for a rectangle, at the mouse (the centre) for a circle.
TPoint TKelvoraView::DraggedCorner(int32_t x, int32_t y, bool circle) {
  if (selectionAspectRatio_ != 0) return {x, y};
  // The fixed size is in image pixels and is scaled to the screen. A width of 100 at 200 percent
  // gives hw 100; with the mouse at 300, a rectangle runs from 200 to 399, which is 200 columns
  // with both ends counted.
  const int32_t hw = KVRound(fixedSelectionWidth_ * zoomX_ / 100) / 2;
  const int32_t hh = KVRound(fixedSelectionHeight_ * zoomY_ / 100) / 2;
  if (circle) {
    mouseDown_ = {x, y};
    return {x + hw, y + hh};
  }
  mouseDown_ = {x - hw, y - hh};
  return {x + hw - 1, y + hh - 1};
}

// With Shift the outline this drag added goes, so that it can be made again.
void TKelvoraView::RemoveDraggedOutline() {
  // An unchanged count means this drag has added nothing yet; removing the last outline then would
  // delete one selected earlier.
  if (GetPolySelCount() != downPointCount_) AnimPolygonRemoveLast(MainPolygon().handle);
}

// ---- button down ----

void TKelvoraView::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // Handlers run by the base class may destroy the view, so members are used only after the token
  // has been checked.
  auto life = LifeToken();
  TKVView::MouseDown(button, shift, x, y);
  if (life.expired()) return;
  if (ParentFormVisible() && CanFocus()) SetFocus();
  // A right press during a left drag, or a button with nothing to do; its release ends nothing.
  ignoredPresses_.Exclude(button);
  // The button is remembered so that MouseUp swallows its release. Otherwise the right button's
  // release would end up in the code that finishes the left button's gesture.
  if ((button == mbRight && shift.Contains(ssLeft)) || (button != mbLeft && !mouseInteract_.Contains(miZoom))) {
    ignoredPresses_.Include(button);
    return;
  }
  // A press that starts a gesture; a second button during it keeps the filter saved before.
  savedZoomFilter_ = zoomFilter_;
  // Redraws during the gesture go without the zoom filter; MouseUp puts the saved one back and
  // repaints.
  if (!mouseInteract_.Contains(miScroll) && DelayZoomFilter) zoomFilter_ = rfNone;
  TClientBaseScope base(SelectionBase, savedSelectionBase_);
  const TPoint raw{x, y};
  const TPoint point = ClampToLayer(x, y);
  // Both forms of the point are kept. Selections use the one clamped to the layer, while layer
  // gestures and the test for movement need the true mouse position.
  mouseDownRaw_ = mousePrevRaw_ = raw;
  mouseDown_ = mousePrev_ = mouseCurrent_ = point;
  mouseMoved_ = false;
  downViewX_ = viewX_;
  downViewY_ = viewY_;
  // Has to be counted before StartGesture adds points: RemoveDraggedOutline compares against it.
  downPointCount_ = GetPolySelCount();
  // Other buttons get this far only for click zooming, which needs nothing but the recorded point
  // at release.
  if (button != mbLeft) return;
  StartGesture(shift, point, raw);
  if (mouseInteract_.Contains(miScroll) && RequiresScrollBars()) SetTempCursor(kvCursorHand);
}

void TKelvoraView::StartGesture(TShiftState shift, TPoint point, TPoint raw) {
  const TKVMouseInteract mi = mouseInteract_;
  if (mi.Contains(miSelectPolygon) || mi.Contains(miSelectLasso)) {
    DoBeforeSelectionChange();
    movingGrip_ = GetMovingGrip(point.x, point.y, shift);
    // A press inside a movable selection moves it, so the outline must not get a new point or be
    // cleared.
    if (movingGrip_ >= 0) return;
    if (shift.Contains(ssAlt) || ForceAltKey) point = SnapToLastPoint(point);
    // Only the first press of an outline decides between adding to the selection and replacing it;
    // later presses just add corners to the open polygon.
    if (!drawingPolygon_) {
      if (AddsWithShift(shift, EnableShiftKey))
        AddSelBreak();
      else
        DeSelect();
    }
    AddSelPointEx(point.x, point.y);
    drawingPolygon_ = true;
    drawingLasso_ = mi.Contains(miSelectLasso);
    DoSelectionChanging();
  } else if (mi.Contains(miSelect)) {
    DoBeforeSelectionChange();
    // Grips are tried before moving, so a grip that lies over the selection's inside resizes.
    resizingGrip_ = GetResizingGrip(point.x, point.y, shift);
    if (resizingGrip_ == kvNone) movingGrip_ = GetMovingGrip(point.x, point.y, shift);
    if (resizingGrip_ != kvNone) {
      selRectAtDown_ = MainPolygon().box;
    } else if (movingGrip_ < 0) {
      draggingRectangle_ = true;
      // A rectangle of fixed size is shown at the press itself, without waiting for a move.
      if (selectionAspectRatio_ == 0) MouseSelectRectangle(point.x, point.y, shift);
      DoSelectionChanging();
    }
  } else if (mi.Contains(miSelectZoom)) {
    draggingRectangle_ = true;
    DoSelectionChanging();
    // The zoom rectangle borrows the selection. What was selected is saved here, and
    // EndLeftGesture restores it when selectZoomSaved_ is set.
    SaveSelection();
    selectZoomSaved_ = true;
  } else if (mi.Contains(miSelectCircle)) {
    DoBeforeSelectionChange();
    movingGrip_ = GetMovingGrip(point.x, point.y, shift);
    if (movingGrip_ >= 0) return;
    draggingCircle_ = true;
    ShowSelectionEx(false);
    if (selectionAspectRatio_ == 0) MouseSelectCircle(point.x, point.y, shift);
    DoSelectionChanging();
  } else if (mi.Contains(miSelectMagicWand)) {
    DoBeforeSelectionChange();
    // A press only settles whether the selection is moved; the wand itself selects on release.
    movingGrip_ = GetMovingGrip(point.x, point.y, shift);
  } else if (HasLayerItem(mi)) {
    // The raw point is passed because the clamped one would always lie at the current layer and
    // other layers could not be hit.
    StartLayerGesture(raw);
  }
}

void TKelvoraView::StartLayerGesture(TPoint raw) {
  // A grip wins over moving, and the search for a layer under the mouse is then skipped.
  layerGrip_ = mouseInteract_.Contains(miResizeLayers) ? FindLayerGrip(raw.x, raw.y) : kvNone;
  if (layerGrip_ != kvNone) {
    layerRectAtDown_ = GetCurrentLayer()->ClientAreaBox;
    return;
  }
  if (!mouseInteract_.Contains(miMoveLayers)) return;
  movingLayer_ = FindLayerAt(raw.x, raw.y);
  if (movingLayer_ < 0) return;
  // A locked layer still becomes current and is reported as selected; the drag code tests Locked
  // before it moves anything.
  SetLayersCurrent(movingLayer_);
  DoLayerNotify(layersCurrent_, kvlSelected);
  if (!GetCurrentLayer()->Locked) SetTempCursor(kvCursorMove);
}

// ---- moving ----

void TKelvoraView::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  auto life = LifeToken();
  TKVView::MouseMove(shift, x, y);
  if (life.expired()) return;
  TClientBaseScope base(SelectionBase, savedSelectionBase_);
  const TPoint raw{x, y};
  TPoint point = ClampToLayer(x, y);
  if (GetMouseCapture()) {
    // Stays set once the mouse has left the down point, so a drag that returns to its start is not
    // taken for a click.
    if (raw != mouseDownRaw_) mouseMoved_ = true;
    DragWithCapture(shift, point, raw);
  } else {
    if (!drawingPolygon_ || drawingLasso_) HoverFeedback(shift, raw);
    // Between the clicks of a polygon no button is held, and the line to the next corner follows
    // the mouse.
    if (drawingPolygon_ && !drawingLasso_) {
      if (shift.Contains(ssAlt) || ForceAltKey) point = SnapToLastPoint(point);
      FollowRubberBand(point);
    }
  }
  const TKVLayer* layer = GetCurrentLayer();
  if (mask_.GetPixel(layer->ConvXScr2Bmp(point.x), layer->ConvYScr2Bmp(point.y)) != 0) DoMouseInSel();
  // Keeps the snapped point, because the next rubber band call has to name the place where the
  // band was drawn. The previous point is clamped again below, since scrolling may have moved the
  // layer's rectangle.
  mouseCurrent_ = point;
  mousePrev_ = ClampToLayer(x, y);
  mousePrevRaw_ = raw;
}

void TKelvoraView::DragWithCapture(TShiftState shift, TPoint point, TPoint raw) {
  const bool alt = shift.Contains(ssAlt) || ForceAltKey;
  TKVLayer* layer = GetCurrentLayer();
  if (mouseInteract_.Contains(miScroll)) {
    // Reckoned from the origin at button down and not from the last move, so truncation does not
    // add up. At rate 1, dragging from 300 to 250 sets the origin 50 beyond where it began.
    SetViewXY(downViewX_ - KVTrunc((raw.x - mouseDown_.x) * MouseScrollRate),
              downViewY_ - KVTrunc((raw.y - mouseDown_.y) * MouseScrollRate));
  } else if (resizingGrip_ != kvNone) {
    MouseMoveScroll();
    // The grip that comes back is used for the next move, as it need not be the one passed in.
    resizingGrip_ = SelectResizeEx(resizingGrip_, point.x, point.y, alt || selectionAspectRatio_ > 0);
    DoSelectionChanging();
  } else if (movingGrip_ < 0) {
    if (draggingRectangle_) {
      // The rectangle and circle methods scroll by themselves, so MouseMoveScroll is not called in
      // these two branches.
      MouseSelectRectangle(point.x, point.y, shift);
    } else if (drawingPolygon_) {
      MouseMoveScroll();
      Paint();
      const TPoint now = ClampToLayer(raw.x, raw.y);  // the drawn image may have scrolled
      AppendClamped(layer->ConvXScr2Bmp(now.x), layer->ConvYScr2Bmp(now.y));
      AniPolyFunc(false, true);
      DoSelectionChanging();
    } else if (draggingCircle_) {
      MouseSelectCircle(point.x, point.y, shift);
    } else if (movingLayer_ < 0) {
      if (layerGrip_ == kvNone || layer->Locked) return;
      MouseMoveScroll();
      MouseResizeLayer(raw.x, raw.y, alt);
      Update();
      DoLayerNotify(layersCurrent_, kvlResizing);
    } else if (!layer->Locked) {
      MouseMoveScroll();
      // Both positions are converted before subtracting, so that rounding does not add up. If
      // client columns 100, 101 and 102 convert to 50, 50 and 51, the layer moves by 0 and then 1,
      // whereas one-pixel steps converted singly could lose both. The scroll above has already
      // shifted the previous point.
      layer->PosX += XScr2Bmp(raw.x) - XScr2Bmp(mousePrevRaw_.x);
      layer->PosY += YScr2Bmp(raw.y) - YScr2Bmp(mousePrevRaw_.y);
      Update();
      DoLayerNotify(layersCurrent_, kvlMoving);
    }
  } else {
    if (selectionOptions_.Contains(kvsoCanScroll)) MouseMoveScroll();
    // After an auto-scroll the previous point has followed the view.
    const TPoint now = ClampToLayer(raw.x, raw.y);
    // Clamped points are used, so the selection stops following once the mouse leaves the layer's
    // rectangle.
    const int32_t dx = layer->ConvXScr2Bmp(now.x) - layer->ConvXScr2Bmp(mousePrev_.x);
    const int32_t dy = layer->ConvYScr2Bmp(now.y) - layer->ConvYScr2Bmp(mousePrev_.y);
    movingGrip_ = SelectMoveEx(movingGrip_, dx, dy);
    DoSelectionChanging();
  }
}

void TKelvoraView::HoverFeedback(TShiftState shift, TPoint raw) {
  if (HasSelectionItem(mouseInteract_)) {
    const TKVGrip grip = GetResizingGrip(raw.x, raw.y, shift);
    // Called with kvNone too, which tells when the mouse is no longer over a grip.
    DoMouseInResizingGrip(grip);
    if (grip != kvNone)
      SetTempCursor(GripCursor(grip));
    else if (GetMovingGrip(raw.x, raw.y, shift) == -1)
      RestoreCursor();
    else
      SetTempCursor(kvCursorMove);
  } else if (HasLayerItem(mouseInteract_)) {
    const bool resizable = mouseInteract_.Contains(miResizeLayers) && !GetCurrentLayer()->Locked;
    const TKVGrip grip = resizable ? FindLayerGrip(raw.x, raw.y) : kvNone;
    if (grip != kvNone) return SetTempCursor(GripCursor(grip));
    const int32_t layer = FindLayerAt(raw.x, raw.y);
    if (layer >= 0 && !GetLayer(layer)->Locked && mouseInteract_.Contains(miMoveLayers))
      SetTempCursor(kvCursorMove);
    else
      RestoreCursor();
  }
}

// The rubber band leaves its old place and follows the mouse.
void TKelvoraView::FollowRubberBand(TPoint point) {
  if (HasParentWindow()) {
    // The first call has to name the old end of the band, which is why MouseMove updates
    // mouseCurrent_ only after this method.
    DrawRubberBand(mouseCurrent_);
    DrawRubberBand(point);
  }
  DoSelectionChanging();
}

// ---- button up ----

void TKelvoraView::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  auto life = LifeToken();
  TKVView::MouseUp(button, shift, x, y);
  if (life.expired()) return;
  // The release of a press that began no gesture must leave a running left drag alone.
  if (ignoredPresses_.Contains(button)) {
    ignoredPresses_.Exclude(button);
    return;
  }
  // The filter comes back and the selection base is restored however the gesture ends.
  struct TRestoreFilter {
    TKelvoraView& view;
    ~TRestoreFilter() {
      // With an unchanged filter, as when DelayZoomFilter is off, there is nothing to redraw.
      if (view.zoomFilter_ == view.savedZoomFilter_) return;
      view.zoomFilter_ = view.savedZoomFilter_;
      view.backBufferDirty_ = true;
      view.Invalidate();
    }
  } restoreFilter{*this};
  TClientBaseScope base(SelectionBase, savedSelectionBase_);
  const TPoint raw{x, y};
  const TPoint point = ClampToLayer(x, y);
  if (raw != mouseDownRaw_) mouseMoved_ = true;
  bool changed = false;
  try {
    // A click that zooms uses up the release, so the same click does not also clear or change the
    // selection.
    if (!ClickZoom(button, point, raw)) changed = EndSelectionGesture(button, shift, point, raw);
  } catch (...) {
    // Without this, a gesture broken off by an exception would go on with the next mouse move.
    if (button == mbLeft) ClearGesture();
    throw;
  }
  if (button == mbLeft) EndLeftGesture(changed);
}

bool TKelvoraView::ClickZoom(TMouseButton button, TPoint point, TPoint raw) {
  // Only a release exactly on the down point counts. That point is clamped to the layer, so a
  // click outside the layer's rectangle does not zoom.
  if (!mouseInteract_.Contains(miZoom) || raw != mouseDown_ || GetIsEmpty()) return false;
  double zoom = zoomX_;
  if (button == mbLeft) {
    if (mouseInteract_.Contains(miScroll)) RestoreCursor();
    zoom = ZoomInStep(zoomX_);
    DoZoomIn(zoom);
  } else if (button == mbRight) {
    zoom = ZoomOutStep(zoomX_);
    DoZoomOut(zoom);
  }
  // Nothing is done when both axes already have this zoom, as when zooming out at 2 percent.
  if (zoom != zoomX_ || zoom != zoomY_) ZoomAt(point.x, point.y, zoom, false);
  // Zoom can be combined with the lasso, whose outline the same press has already opened; the
  // click must not leave it open.
  drawingPolygon_ = false;
  return true;
}

// The left button's end of a selection gesture; true when the selection changed.
bool TKelvoraView::EndSelectionGesture(TMouseButton button, TShiftState shift, TPoint point, TPoint raw) {
  if (button != mbLeft) return false;
  const TKVMouseInteract mi = mouseInteract_;
  const bool adds = AddsWithShift(shift, EnableShiftKey);
  if (mi.Contains(miScroll) && RequiresScrollBars()) {
    SetViewXY(downViewX_ - KVTrunc((raw.x - mouseDown_.x) * MouseScrollRate),
              downViewY_ - KVTrunc((raw.y - mouseDown_.y) * MouseScrollRate));
    RestoreCursor();
    return false;
  }
  if (mi.Contains(miSelectZoom)) {
    // A click draws no rectangle: nothing to zoom into.
    if (mouseMoved_) ZoomSelection(ZoomSelectionAspectRatio);
    draggingRectangle_ = false;
    return false;
  }
  if (mi.Contains(miSelect)) {
    // A plain click clears the selection, unless it was made on a grip or inside a movable
    // selection.
    if (!mouseMoved_ && resizingGrip_ == kvNone && movingGrip_ < 0) {
      DeSelect();
      return true;
    }
    if (draggingRectangle_ || resizingGrip_ != kvNone) {
      // EndSelect adds to whatever the mask holds, so without Shift the old selection has to go
      // first.
      if (!adds) mask_.Empty();
      EndSelect();
    }
    Update();
    return true;
  }
  if (mi.Contains(miSelectCircle)) {
    // A circle of fixed size is complete after a click alone, so only the other modes treat the
    // click as clearing the selection.
    if (!mouseMoved_ && movingGrip_ < 0 && selectionAspectRatio_ != 0) {
      DeSelect();
      return false;
    }
    if (draggingCircle_) {
      if (!adds) mask_.Empty();
      EndSelect();
    }
    Update();
    return true;
  }
  if (mi.Contains(miSelectPolygon) && !mi.Contains(miSelectLasso)) {
    Update();
    // Setting a corner does not yet change the selection; only a move of it is reported.
    return movingGrip_ >= 0;
  }
  if (mi.Contains(miSelectMagicWand) && !mi.Contains(miSelectLasso)) {
    if (movingGrip_ < 0) {
      SetTempCursor(crHourGlass);
      // Restores the cursor even when the wand raises an exception.
      struct TRestoreCursor {
        TKelvoraView& view;
        ~TRestoreCursor() { view.RestoreCursor(); }
      } restoreCursor{*this};
      SelectMagicWand(point.x, point.y, adds ? kvspAdd : kvspReplace);
    }
    Update();
    return true;
  }
  if (mi.Contains(miSelectLasso)) {
    if (!mouseMoved_ && movingGrip_ < 0) {
      DeSelect();
      return false;
    }
    // Only a newly drawn lasso replaces the mask here; after a move it is kept.
    if (drawingLasso_ && !adds) mask_.Empty();
    EndSelect();
    drawingPolygon_ = drawingLasso_ = false;
    Update();
    return true;
  }
  return false;
}

// Left button, after every gesture: rasterise a moved rectangle, finish layer moves and resizes,
// clear the gesture and report a changed selection.
void TKelvoraView::EndLeftGesture(bool changed) {
  if (movingRectangle_) {
    mask_.Empty();
    EndSelect();
  }
  if (movingLayer_ >= 0 && !GetCurrentLayer()->Locked) {
    RestoreCursor();
    DoLayerNotify(layersCurrent_, kvlMoved);
  }
  if (layerGrip_ != kvNone) {
    DoLayerNotify(layersCurrent_, kvlResized);
    Update();
  }
  // Read before ClearGesture, which resets the flag. The selection is restored and the change
  // reported only once the gesture is cleared, so a handler finds no drag in progress.
  const bool restoreSelection = selectZoomSaved_;
  ClearGesture();
  if (restoreSelection) RestoreSelection();
  if (changed) DoSelectionChange();
}

void TKelvoraView::ClearGesture() {
  // A polygon stays open until the double click.
  const bool polygonOpen = drawingPolygon_ && !drawingLasso_;
  // Stands between reading and writing drawingPolygon_, so an open polygon survives whatever this
  // call does to the flag.
  ClearInteraction();
  drawingPolygon_ = polygonOpen;
  movingLayer_ = -1;
  layerGrip_ = kvNone;
  selRectAtDown_ = TRect{};
  selectZoomSaved_ = false;
}

// ---- auto-scrolling ----

bool TKelvoraView::MouseMoveScroll() {
  scrollingByMouse_ = true;
  struct TClearFlag {
    bool& flag;
    ~TClearFlag() { flag = false; }
  } clearFlag{scrollingByMouse_};
  bool scrolled = false;
  for (;;) {
    // The cursor is asked for directly, because a mouse held still outside the image sends no
    // moves, yet scrolling has to go on. The loop ends when the cursor is back over the drawn
    // image or the view can go no further.
    const TPoint cursor = ScreenToClient(GetCursorPos());
    const int32_t right = offsetX_ + drawnWidth_ - 1, bottom = offsetY_ + drawnHeight_ - 1;
    // The distance past the edge sets the step: with offset 0 and a drawn width of 400 the last
    // column is 399, so a cursor at 409 scrolls by 10.
    const int32_t dx = cursor.x < offsetX_ ? cursor.x - offsetX_ : cursor.x > right ? cursor.x - right : 0;
    const int32_t dy = cursor.y < offsetY_ ? cursor.y - offsetY_ : cursor.y > bottom ? cursor.y - bottom : 0;
    if (dx == 0 && dy == 0) break;
    const int32_t oldX = viewX_, oldY = viewY_;
    SetViewXY(viewX_ + dx, viewY_ + dy);
    // At the end of the scroll range the view stands still, and the loop would otherwise never
    // finish while the cursor stays outside.
    if (viewX_ == oldX && viewY_ == oldY) break;
    // The recorded points follow the view by what it really moved.
    const int32_t movedX = viewX_ - oldX, movedY = viewY_ - oldY;
    // Keeps the shape's starting point on the same image pixel: if the view moved by 10, that
    // pixel is now 10 further left.
    mouseDown_.x -= movedX;
    mouseDown_.y -= movedY;
    SubMouseMoveScroll(movedX, movedY);
    scrolled = true;
  }
  return scrolled;
}

void TKelvoraView::SubMouseMoveScroll(int32_t dx, int32_t dy) {
  for (TPoint* p : {&mouseCurrent_, &mousePrev_, &mousePrevRaw_}) {
    p->x -= dx;
    p->y -= dy;
  }
}

// ---- shapes being dragged ----

void TKelvoraView::MouseSelectRectangle(int32_t x, int32_t y, TShiftState shift) {
  // Comes first because it shifts mouseDown_, from which the rectangle is built below.
  MouseMoveScroll();
  const TPoint corner = DraggedCorner(x, y, false);
  const bool square = shift.Contains(ssAlt) || ForceAltKey;
  const bool keepInside = !selectionOptions_.Contains(kvsoSizeable);
  TKVSelOp op = kvspReplace;
  // Each move adds a complete outline, so the one from the move before has to go first, or the
  // drag would leave a trail of them.
  if (AddsWithShift(shift, EnableShiftKey)) {
    RemoveDraggedOutline();
    op = kvspAdd;
  }
  SelectEx(mouseDown_.x, mouseDown_.y, corner.x, corner.y, op, square, keepInside);
  DoSelectionChanging();
}

void TKelvoraView::MouseSelectCircle(int32_t x, int32_t y, TShiftState shift) {
  MouseMoveScroll();
  const TPoint corner = DraggedCorner(x, y, true);
  TKVAnimPolygon& main = MainPolygon();
  if (AddsWithShift(shift, EnableShiftKey)) {
    RemoveDraggedOutline();
    AnimPolygonAddBreak(main.handle);
  } else {
    main.points.clear();
  }
  const int32_t adx = std::abs(corner.x - mouseDown_.x), ady = std::abs(corner.y - mouseDown_.y);
  double rx = adx, ry = ady;
  // With a free aspect ratio, Alt makes a true circle from the longer distance. A positive ratio
  // sets the height from the width: distances 100 and 60 at ratio 0.5 give radii 100 and 50.
  if ((shift.Contains(ssAlt) || ForceAltKey) && selectionAspectRatio_ == -1) {
    rx = ry = std::max(adx, ady);
  } else if (selectionAspectRatio_ > 0) {
    rx = std::max(adx, ady);
    ry = KVRound(rx * selectionAspectRatio_);
  }
  // Back to image pixels: a radius of 100 on the screen is 50 at 200 percent.
  const int32_t rxb = KVTrunc(rx * 100 / zoomX_), ryb = KVTrunc(ry * 100 / zoomY_);
  // About one point for each pixel of the circumference, taken from the smaller radius: 50 gives
  // 314 points. A radius of 5 would give 31, so the minimum of 50 applies.
  const int32_t n = std::max(KVTrunc(std::min(rxb, ryb) * 2 * std::numbers::pi), 50);
  const TKVLayer* layer = GetCurrentLayer();
  const double cx = layer->ConvXScr2Bmp(mouseDown_.x), cy = layer->ConvYScr2Bmp(mouseDown_.y);
  for (int32_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    AppendClamped(KVRound(cx + std::cos(a) * rxb), KVRound(cy + std::sin(a) * ryb));
  }
  AniPolyFunc(false, true);
  DoSelectionChanging();
}

// ---- layers ----

void TKelvoraView::MouseResizeLayer(int32_t x, int32_t y, bool keepAspect) {
  TKVLayer& layer = *GetCurrentLayer();
  const int32_t w0 = layer.GetWidth(), h0 = layer.GetHeight();
  int32_t bx = XScr2Bmp(x), by = YScr2Bmp(y);
  // The mouse position and the layer's position are in image pixels, while the rectangle from
  // button down is in client pixels. Each use below has to convert one to the other.
  const int32_t px = XScr2Bmp(mousePrevRaw_.x), py = YScr2Bmp(mousePrevRaw_.y);
  const int32_t L = layerRectAtDown_.Left, T = layerRectAtDown_.Top, R = layerRectAtDown_.Right,
                B = layerRectAtDown_.Bottom;
  const int32_t bitmapWidth = layer.Bitmap->GetWidth();
  // Height per width of the bitmap. An empty width counts as 1, and a height of 0 gives 0, which
  // switches off keeping the aspect and so avoids dividing by it.
  const double r = bitmapWidth > 0 ? double(layer.Bitmap->GetHeight()) / bitmapWidth : 1.0;
  TKVGrip grip = layerGrip_;
  if (keepAspect && r > 0) {
    switch (grip) {
      // The other coordinate is derived from the mouse. With R 200, r 0.5 and the mouse at x 240,
      // the top edge goes 20 pixels above T, half of the 40 gained in width.
      case kvRightTop: by = YScr2Bmp(KVTrunc(r * (R - x)) + T); break;
      case kvLeftBottom:
      case kvLeftSide:
        by = YScr2Bmp(KVTrunc(r * (L - x)) + B);
        // A side grip sets only one size, so it becomes a corner grip to let the derived one take
        // effect too.
        grip = kvLeftBottom;
        break;
      case kvLeftTop:
      case kvRightBottom:
      case kvRightSide:
        by = YScr2Bmp(KVTrunc(r * (x - L)) + T);
        if (grip == kvRightSide) grip = kvRightBottom;
        break;
      case kvTopSide:
      case kvBottomSide:
        bx = XScr2Bmp(KVTrunc((y - T) / r) + L);
        grip = grip == kvTopSide ? kvLeftTop : kvRightBottom;
        break;
      default: break;
    }
  }
  // Sizes never fall below 1; a position follows only while its size is above 1.
  const auto setWidth = [&](int64_t w) { layer.Width = int32_t(std::clamp<int64_t>(w, 1, INT32_MAX)); };
  const auto setHeight = [&](int64_t h) { layer.Height = int32_t(std::clamp<int64_t>(h, 1, INT32_MAX)); };
  switch (grip) {
    case kvLeftTop:
      // The right edge stays in place: with PosX 10, width 100 and the mouse at 30, the width
      // becomes 80 and PosX 30, so the edge is still at 110. The sums are 64-bit because position
      // plus size can exceed an int32.
      setWidth(int64_t(layer.PosX) + w0 - bx);
      setHeight(int64_t(layer.PosY) + h0 - by);
      if (layer.Width > 1) layer.PosX = bx;
      if (layer.Height > 1) layer.PosY = by;
      break;
    case kvRightTop:
      setWidth(int64_t(bx) - layer.PosX);
      setHeight(int64_t(layer.PosY) + h0 - by);
      if (layer.Height > 1) layer.PosY = by;
      break;
    case kvRightBottom:
      // The left edge at button down is the fixed side, and the width reaches from there to the
      // mouse.
      setWidth(int64_t(bx) - XScr2Bmp(L));
      setHeight(int64_t(by) - YScr2Bmp(T));
      break;
    case kvLeftBottom:
      setWidth(int64_t(layer.PosX) + w0 - bx);
      setHeight(int64_t(by) - YScr2Bmp(T));
      if (layer.Width > 1) layer.PosX = bx;
      break;
    case kvLeftSide:
      // Works by the step since the last move: going from 50 to 47 widens the layer by 3 and moves
      // it 3 to the left.
      setWidth(int64_t(w0) + px - bx);
      if (layer.Width > 1) layer.PosX += bx - px;
      break;
    case kvRightSide: setWidth(int64_t(bx) - XScr2Bmp(L)); break;
    case kvTopSide:
      setHeight(int64_t(layer.PosY) + h0 - by);
      if (layer.Height > 1) layer.PosY = by;
      break;
    // Also works by the step since the last move, which auto-scrolling has already corrected.
    case kvBottomSide: setHeight(int64_t(h0) + by - py); break;
    default: break;
  }
}
