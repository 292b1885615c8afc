// TKelvoraVect: objects inserted, selected, moved and resized with the mouse, polylines edited
// point by point; the keys, size and focus of the view.
#include <algorithm>
#include <cmath>

#include "imaging/core/numeric_helpers.h"
#include "imaging/vector/text_control.h"
#include "imaging/vector/vector_text_edit.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/stream.h"

namespace {
// Marks an angle point that has not been placed yet; the tests look at x alone.
constexpr int32_t kUnset = -1000000;
// Starts the box of a shape without points inside out: x1 = 1000000 lies above x2 = -1000000.
constexpr int32_t kFar = 1000000;
constexpr uint16_t kKeyF2 = 113;

// The kind a press inserts in the mode; kvkNONE for the modes without a dragged object.
TKVVObjectKind DraggedKind(TKVMouseInteractVt mode) {
  // The table is searched from the top and the first match wins if the mode holds several items.
  // miDragLen comes last and borrows the line, although its release adds no object.
  static constexpr struct {
    TKVMouseInteractVtItems mode;
    TKVVObjectKind kind;
  } kinds[] = {{miPutLine, kvkLINE},     {miPutLineLabel, kvkLINELABEL}, {miPutRuler, kvkRULER},
               {miPutBox, kvkBOX},       {miPutEllipse, kvkELLIPSE},     {miPutBitmap, kvkBITMAP},
               {miPutText, kvkTEXT},     {miPutMemo, kvkMEMO},           {miDragLen, kvkLINE}};
  for (const auto& k : kinds)
    if (mode.Contains(k.mode)) return k.kind;
  return kvkNONE;
}

bool IsLineKind(TKVVObjectKind kind) { return kind == kvkLINE || kind == kvkRULER || kind == kvkLINELABEL; }
bool IsTextKind(TKVVObjectKind kind) { return kind == kvkTEXT || kind == kvkMEMO; }

// The sum is made in 64 bits before it is narrowed, so a point near the int32 limit cannot wrap
// round to the other side.
TPoint Shifted(TPoint p, int32_t dx, int32_t dy) {
  return TPoint{KVSaturate32(int64_t(p.x) + dx), KVSaturate32(int64_t(p.y) + dy)};
}
}  // namespace

// ---- state ----

void TKelvoraVect::ForgetMouseGesture() {
  // The objects under construction stay in the store and inserting_ keeps its value; just the
  // handles and indices that tie the mouse to them are dropped.
  polyInserting_ = angleInserting_ = -1;
  polyPoint_ = polySegment_ = -1;
  deferredSelect_ = false;
  // HideBand would draw on the canvas or invalidate the window, so during destruction the band's
  // state is cleared without it.
  if (GetComponentState().Contains(csDestroying)) {
    band_ = TBand::None;
    bandDrawn_ = false;
    return;
  }
  HideBand();
}

// Returns the handle of a shape that is too short to stand by itself, else -1. An angle counts
// until its third point is set. A polyline counts with fewer than two points, so after the second
// press it is no longer reported although it may still grow.
int32_t TKelvoraVect::UnfinishedInsertion() {
  if (inserting_ == kvkANGLE) {
    const PKVVObject angle = Live(angleInserting_);
    if (angle && angle->Kind == kvkANGLE && angle->AnglePoints[2].x == kUnset) return angleInserting_;
  } else if (inserting_ == kvkPOLYLINE) {
    const PKVVObject polyline = Live(polyInserting_);
    if (polyline && polyline->Kind == kvkPOLYLINE && polyline->PolylinePoints.size() < 2) return polyInserting_;
  }
  return -1;
}

// Forgets the handles, not the objects. Callers that still need the handle copy it first.
void TKelvoraVect::EndInsertion() {
  inserting_ = kvkNONE;
  polyInserting_ = angleInserting_ = -1;
}

// The flag stops a second removal from starting inside the first one. textEditing_ is cleared
// after RemoveTextEdit, so the handle is still set while the edit control goes.
void TKelvoraVect::EndTextEditing() {
  if (textEditing_ < 0 || removingTextEdit_) return;
  RemoveTextEdit();
  textEditing_ = -1;
  Update();
}

// std::clamp needs its low bound not above the high one. For an empty box such as Left 0 and Right
// -1 the high bound becomes 0 and the result is the left edge.
TPoint TKelvoraVect::ClampToDrawn(int32_t x, int32_t y) {
  const TRect& box = GetCurrentLayer()->ClientAreaBox;
  return TPoint{std::clamp(x, box.Left, std::max(box.Left, box.Right)),
                std::clamp(y, box.Top, std::max(box.Top, box.Bottom))};
}

// The gesture's points are client coordinates tied to places in the picture. When the view scrolls
// by dx = 10, a press at x = 100 must become 90 to stay over the same place, or bands and drag
// distances would jump by the scroll.
void TKelvoraVect::SubMouseMoveScroll(int32_t dx, int32_t dy) {
  TKelvoraView::SubMouseMoveScroll(dx, dy);
  press_ = Shifted(press_, -dx, -dy);
  current_ = Shifted(current_, -dx, -dy);
  polyLast_ = Shifted(polyLast_, -dx, -dy);
}

// Does nothing without a snapshot, for example when ObjAutoUndo was off at the press.
void TKelvoraVect::KeepPressSnapshot() {
  if (pressSnapshot_) PushUndo(std::move(pressSnapshot_));
}

// ---- button down ----

void TKelvoraVect::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // The base call may run handlers that destroy the view; once the token has expired no member may
  // be touched.
  auto life = LifeToken();
  TKelvoraView::MouseDown(button, shift, x, y);
  if (life.expired()) return;
  // Stored for whichever button was pressed and kept until the next press, as MouseMove and the
  // Press methods read it.
  doubleClickPress_ = shift.Contains(ssDouble);
  if (button != mbLeft) return;
  leftPressed_ = true;
  EndTextEditing();
  // Cleared at each left press so that a release cannot edit a point or segment picked by an
  // earlier press.
  polyPoint_ = polySegment_ = -1;
  movedSincePress_ = false;
  // MouseUp reads this mark to decide about undo, so it must tell of this gesture alone.
  ClearVectorialChangedMark();
  // A polyline or angle under construction keeps the snapshot taken before it was added.
  const bool continuing = (inserting_ == kvkPOLYLINE && polyInserting_ >= 0) ||
                          (inserting_ == kvkANGLE && angleInserting_ >= 0);
  pressSnapshot_.reset();
  // Taken before the press adds or changes an object, so that undo leads back to the state without
  // it. MouseUp pushes the snapshot or drops it.
  if (ObjAutoUndo && !continuing) pressSnapshot_ = UndoSnapshot();
  press_ = GetMouseDownPoint();
  const TKVVObjectKind kind = DraggedKind(mouseInteractVt_);
  if (kind != kvkNONE) {
    // The first press of a double click has stamped the object already.
    if (!doubleClickPress_) inserting_ = kind;
  } else if (MouseModeContains(miPutAngle)) {
    if (!doubleClickPress_) PressAngle(shift);
  } else if (MouseModeContains(miPutPolyLine)) {
    PressPolyline(shift);
  } else if (MouseModeContains(miEditPolyline)) {
    // Points are tried before segments, because a point also lies on the segments that meet in it.
    polyPoint_ = FindPolylinePoint(x, y);
    if (polyPoint_ < 0) polySegment_ = FindPolylineIntraPoint(x, y);
  } else if (MouseModeContains(miObjectSelect)) {
    PressSelect(shift, x, y);
  }
  // Set after the Press methods, since PressAngle may move press_. Equal points mean "not dragged"
  // to ReleaseInsertion.
  current_ = press_;
  // DragStep keeps here the distance already applied, so it has to start at zero with each press.
  dragOffset_ = TPoint{0, 0};
}

// An angle takes three presses. The first adds the object with point 0 set and the others kUnset,
// the second sets point 1, the vertex, and the third sets point 2 and finishes the insertion.
// Between presses the object already lives in the store.
void TKelvoraVect::PressAngle(TShiftState shift) {
  TPoint b = Scr2Bmp(press_);
  PKVVObject angle = inserting_ == kvkANGLE ? Live(angleInserting_) : nullptr;
  if (!angle || angle->Kind != kvkANGLE) {
    template_.Kind = kvkANGLE;
    template_.AnglePoints[0] = b;
    template_.AnglePoints[1] = template_.AnglePoints[2] = TPoint{kUnset, kUnset};
    template_.x1 = template_.y1 = kFar;
    template_.x2 = template_.y2 = -kFar;
    angleInserting_ = AddVObject(template_);
    inserting_ = kvkANGLE;
    // The box is set on the stored object as well, whatever AddVObject made of the template's.
    TKVVObject& added = *Live(angleInserting_);
    added.x1 = added.y1 = kFar;
    added.x2 = added.y2 = -kFar;
    UnSelAllObjectsNU();
    Update();
    return;
  }
  // The first point still unset tells which press this is, so no separate counter is kept.
  const int32_t index = angle->AnglePoints[1].x == kUnset ? 1 : 2;
  if (shift.Contains(ssCtrl)) {
    const TPoint& from = angle->AnglePoints[index - 1];
    _CastPolySelCC(from.x, from.y, b.x, b.y);
    // The band that follows is cast from press_, so press_ moves to where the vertex really
    // landed.
    if (index == 1) press_ = TPoint{XBmp2Scr(b.x), YBmp2Scr(b.y)};
  }
  angle->AnglePoints[index] = b;
  if (index == 2) {
    const TPoint p0 = angle->AnglePoints[0], p1 = angle->AnglePoints[1], p2 = angle->AnglePoints[2];
    // The box is centred on the vertex, and its half sides reach to the larger x and the larger y
    // of the two end points. With the vertex at (100,100) and ends at (200,100) and (100,200),
    // both halves are 100 and the box runs from 0 to 200 on each axis.
    const int64_t rx = std::abs(int64_t(p1.x) - std::max(p0.x, p2.x));
    const int64_t ry = std::abs(int64_t(p1.y) - std::max(p0.y, p2.y));
    angle->x1 = KVSaturate32(p1.x - rx), angle->x2 = KVSaturate32(p1.x + rx);
    angle->y1 = KVSaturate32(p1.y - ry), angle->y2 = KVSaturate32(p1.y + ry);
    // The template remembers the size, which ReleaseInsertion gives to an object inserted by a
    // plain click.
    template_.x1 = angle->x1, template_.y1 = angle->y1, template_.x2 = angle->x2, template_.y2 = angle->y2;
    // A copy, so that the calls below get the same handle even if a handler clears
    // angleInserting_.
    const int32_t h = angleInserting_;
    AddSelObjectEx(h);
    DoVectorialChanged();
    DoNewObject(h);
    EndInsertion();
  }
  Update();
}

// The first press creates the polyline and each later one appends a point. The second press of a
// double click appends too and then ends the insertion. inserting_ and polyInserting_ carry the
// state between presses, which is why MouseUp leaves them alone meanwhile.
void TKelvoraVect::PressPolyline(TShiftState shift) {
  PKVVObject polyline = inserting_ == kvkPOLYLINE ? Live(polyInserting_) : nullptr;
  if (!polyline || polyline->Kind != kvkPOLYLINE) {
    template_.Kind = kvkPOLYLINE;
    template_.x1 = template_.y1 = kFar;
    template_.x2 = template_.y2 = -kFar;
    // The template may still hold the points of an earlier polyline.
    template_.PolylinePoints.clear();
    template_.PolylineBox = TRect{0, 0, 0, 0};
    polyInserting_ = AddVObject(template_);
    inserting_ = kvkPOLYLINE;
    const TPoint b = Scr2Bmp(press_);
    AddPolyLinePoint(polyInserting_, b.x, b.y);
    polyLast_ = press_;
    UnSelAllObjectsNU();
    Update();
    return;
  }
  TPoint p = press_;
  // The cast is made in client coordinates from polyLast_, just as Hover does for its band, so the
  // point lands where the band showed it.
  if (shift.Contains(ssCtrl)) _CastPolySelCC(polyLast_.x, polyLast_.y, p.x, p.y);
  AddPolyLinePoint(polyInserting_, XScr2Bmp(p.x), YScr2Bmp(p.y));
  // Takes the cast position, from which the next segment starts.
  polyLast_ = p;
  if (doubleClickPress_) {
    const int32_t h = polyInserting_;
    const TKVVObject& done = *Live(h);
    template_.x1 = done.x1, template_.y1 = done.y1, template_.x2 = done.x2, template_.y2 = done.y2;
    HideBand();
    AddSelObjectEx(h);
    DoVectorialChanged();
    DoNewObject(h);
    EndInsertion();
  }
  Update();
}

void TKelvoraVect::PressSelect(TShiftState shift, int32_t x, int32_t y) {
  if (doubleClickPress_) {
    double dist;
    const TPoint b = Scr2Bmp(press_);
    const int32_t h = FindNearObj(b.x, b.y, true, dist);
    if (h < 0) return;
    DoObjectDblClick(h);
    // The double click handler may have deleted the object, so the handle is looked up again. A
    // distance of 0 means the click fell on the text itself and not merely nearest to it.
    const PKVVObject obj = Live(h);
    if (!obj || !IsTextKind(obj->Kind) || dist != 0) return;
    UnSelAllObjectsNU();
    AddSelObjectEx(h);
    textEditing_ = h;
    ActivateTextEdit();
    Update();
    return;
  }
  int32_t grip = 0;
  FindSelGrip(x, y, grip);
  // Grip 0 is no hit and 3 is the body; other grips resize and must not change the selection.
  // After selecting, the grip is asked for again, so that one press can both select an object and
  // start moving it.
  if ((grip == 0 || grip == 3) && SelectOnMouseDown) {
    MouseSelect(shift, x, y, true);
    FindSelGrip(x, y, grip);
  }
  grip_ = grip;
  // ChangeObjectCoor takes the width to height ratio from these rectangles when the aspect is
  // kept.
  if (grip_ > 0)
    for (int32_t h : selection_)
      if (PKVVObject o = Live(h)) o->DragStartRect = TRect{o->x1, o->y1, o->x2, o->y2};
}

// ---- moving ----

void TKelvoraVect::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  // The moves after a double click's second press belong to no drag; they are ignored until
  // another press.
  if (doubleClickPress_) return;
  // The pixels under the hint go back before anything is drawn or scrolled, as the saved
  // background fits the old picture.
  HintRestore();
  auto life = LifeToken();
  TKelvoraView::MouseMove(shift, x, y);
  if (life.expired()) return;
  hintPoint_ = TPoint{x, y};
  // The unclamped position serves length dragging, freehand points and the grip cursor; the other
  // steps use the clamped one.
  const TPoint raw{x, y};
  const TPoint point = ClampToDrawn(x, y);
  // Both tests are needed: a button pressed elsewhere and dragged into the view starts no drag
  // here.
  const bool held = leftPressed_ && shift.Contains(ssLeft);
  // Stays set even if the mouse comes back to the press, so such a release still counts as a move.
  if (held && point != press_) movedSincePress_ = true;
  if (held && inserting_ != kvkNONE)
    MoveInserting(shift, point, raw);
  else if (held && grip_ > 0)
    MoveGrip(shift, point);
  else if (held && MouseModeContains(miEditPolyline) && polyPoint_ >= 0)
    MovePolylinePoint(point);
  else if (held && MouseModeContains(miObjectSelect))
    MoveSelectionBox(shift, point);
  else if (!held)
    Hover(shift, point, raw);
  // The branches above may have painted, and Paint shows the hint again. It is taken off once more
  // before it appears at the new position.
  HintRestore();
  HintShow(hintPoint_.x, hintPoint_.y);
}

void TKelvoraVect::MoveInserting(TShiftState shift, TPoint point, TPoint raw) {
  // Tells MouseUp to repaint the whole view when the gesture ends.
  dragging_ = true;
  // An object that cannot be sized follows the mouse: with press_ equal to current_,
  // ReleaseInsertion uses the template's size.
  if (!template_.Style.Contains(kvvsSizeable)) {
    // Stamped at the release, where the mouse is then.
    press_ = current_ = point;
    return;
  }
  const bool ctrl = shift.Contains(ssCtrl);
  switch (inserting_) {
    case kvkLINE:
    case kvkLINELABEL: {
      TPoint p = point;
      if (MouseModeContains(miDragLen)) {
        p = raw;
        hintShown_ = true;
      }
      // An inverted line disappears when it is drawn again at the same place, so it is hidden
      // before the scroll and the new position move its ends.
      HideBand();
      MouseMoveScroll();
      // Cast after the scroll, which has shifted press_.
      if (ctrl) _CastPolySelCC(press_.x, press_.y, p.x, p.y);
      current_ = p;
      ShowBand(TBand::Line);
      break;
    }
    case kvkBOX:
    case kvkELLIPSE: {
      HideBand();
      MouseMoveScroll();
      if (ctrl) {
        const int64_t ax = int64_t(point.x) - press_.x, ay = int64_t(point.y) - press_.y;
        // The longer side counts for both axes, and y on a tie. A drag by (30,50) gives d = 50 and
        // so a square of 50 by 50.
        const int64_t d = std::abs(ay) < std::abs(ax) ? ax : ay;
        current_ = TPoint{KVSaturate32(press_.x + d), KVSaturate32(press_.y + d)};
      } else {
        current_ = point;
      }
      ShowBand(inserting_ == kvkBOX ? TBand::Box : TBand::Ellipse);
      break;
    }
    case kvkBITMAP:
    case kvkTEXT:
    case kvkMEMO:
      HideBand();
      MouseMoveScroll();
      current_ = point;
      ShowBand(TBand::Box);
      break;
    case kvkRULER: {
      MovePaintedBand(TBand::Ruler, point, ctrl);
      break;
    }
    case kvkPOLYLINE:
      // Freehand: every position is a point.
      if (!Live(polyInserting_)) break;
      // The raw position lets a freehand stroke go on outside the drawn area.
      AddPolyLinePoint(polyInserting_, XScr2Bmp(raw.x), YScr2Bmp(raw.y));
      polyLast_ = current_ = raw;
      Update();
      break;
    case kvkANGLE:
      // Without a band, a paint during the scroll cannot draw the angle at the old position.
      band_ = TBand::None;
      MouseMoveScroll();
      current_ = point;
      band_ = TBand::Angle;
      Paint();
      break;
    default: break;
  }
}

// Returns the bitmap distance since the last call. It is derived from the whole distance to the
// press, so truncation does not add up: at zoom 200, moves of one pixel give totals of 0, 1, 1, 2,
// while truncating each move by itself would stay at 0.
TPoint TKelvoraVect::DragStep(TPoint point) {
  const TPoint total{KVTrunc((double(point.x) - press_.x) * 100 / GetZoomX()),
                     KVTrunc((double(point.y) - press_.y) * 100 / GetZoomY())};
  const TPoint step{KVSaturate32(int64_t(total.x) - dragOffset_.x), KVSaturate32(int64_t(total.y) - dragOffset_.y)};
  dragOffset_ = total;
  return step;
}

void TKelvoraVect::MoveGrip(TShiftState shift, TPoint point) {
  DoBeforeVectorialChange();
  dragging_ = true;
  MouseMoveScroll();
  if (shift.Contains(ssCtrl) && !selection_.empty() && (grip_ == 1 || grip_ == 2)) {
    const PKVVObject first = Live(selection_[0]);
    if (first && IsLineKind(first->Kind)) {
      // The dragged end snaps to a horizontal, vertical or diagonal from the other one.
      if (grip_ == 1) {
        // The stored end is cast in bitmap coordinates and the mouse point in client ones, each
        // from the end that stays.
        _CastPolySelCC(first->x2, first->y2, first->x1, first->y1);
        _CastPolySelCC(XBmp2Scr(first->x2), YBmp2Scr(first->y2), point.x, point.y);
      } else {
        _CastPolySelCC(first->x1, first->y1, first->x2, first->y2);
        _CastPolySelCC(XBmp2Scr(first->x1), YBmp2Scr(first->y1), point.x, point.y);
      }
    }
  }
  // Follows the scroll and the cast, because it needs the shifted press_ and the final point.
  const TPoint step = DragStep(point);
  int32_t dx = step.x, dy = step.y;
  const bool keepAspect = shift.Contains(ssAlt) || ForceAltKey;
  // A copy, since a handler called in the loop may change the selection; each handle is looked up
  // again after the call.
  const std::vector<int32_t> selected = selection_;
  for (int32_t h : selected) {
    DoObjectMoveResize(h, grip_, dx, dy);
    const PKVVObject o = Live(h);
    if (!o) continue;
    if (o->Style.Contains(kvvsSizeable) && o->Kind != kvkANGLE && grip_ != 3) {
      // One row for each grip, with factors for x1, y1, x2 and y2. Grip 4 has {0,1,1,0}: dy goes
      // to y1 and dx to x2, the corner (x2,y1). The rows must keep the order of the sides in
      // FindSelGrip and of the cursors in Hover.
      static constexpr int32_t deltas[10][4] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}, {0, 1, 1, 0},
                                                {1, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
      const int32_t* d = deltas[std::clamp(grip_, 0, 9)];
      ChangeObjectCoor(h, d[0] * dx, d[1] * dy, d[2] * dx, d[3] * dy, keepAspect, grip_);
    }
    if (o->Style.Contains(kvvsMoveable) && grip_ == 3) TraslateObject(h, dx, dy);
  }
  Update();
}

void TKelvoraVect::MovePolylinePoint(TPoint point) {
  MouseMoveScroll();
  const TPoint step = DragStep(point);
  const PKVVObject o = selection_.size() == 1 ? Live(selection_[0]) : nullptr;
  // Point editing needs exactly one selected polyline, and the index must still fit its list.
  if (!o || o->Kind != kvkPOLYLINE || polyPoint_ >= int32_t(o->PolylinePoints.size())) return;
  DoBeforeVectorialChange();
  // The box in client coordinates with a margin of 8 bitmap units. It is taken before and after
  // the change and the union is repainted, so the old outline goes as well.
  const auto clientBounds = [&] {
    int32_t x1 = o->x1, y1 = o->y1, x2 = o->x2, y2 = o->y2;
    OrdCor(x1, y1, x2, y2);
    return TRect{XBmp2Scr(KVSaturate32(int64_t(x1) - 8)), YBmp2Scr(KVSaturate32(int64_t(y1) - 8)),
                 XBmp2Scr(KVSaturate32(int64_t(x2) + 8)), YBmp2Scr(KVSaturate32(int64_t(y2) + 8))};
  };
  const TRect before = clientBounds();
  TPoint& p = o->PolylinePoints[size_t(polyPoint_)];
  p = Shifted(p, step.x, step.y);
  RecalcPolylineBox(*o);
  const TRect after = clientBounds();
  UpdateRect(TRect{std::min(before.Left, after.Left), std::min(before.Top, after.Top),
                   std::max(before.Right, after.Right), std::max(before.Bottom, after.Bottom)});
}

void TKelvoraVect::MoveSelectionBox(TShiftState shift, TPoint point) {
  HideBand();
  MouseMoveScroll();
  current_ = point;
  // Kept for the comparison below, so that the view is repainted just when the set of selected
  // objects changes. With Shift the earlier selection stays and the box adds to it.
  const std::vector<int32_t> before = selection_;
  if (!shift.Contains(ssShift)) selection_.clear();
  TPoint a = Scr2Bmp(press_), b = Scr2Bmp(current_);
  // The drag may go in any direction, while the search gets ordered corners.
  OrdCor(a.x, a.y, b.x, b.y);
  SelInRect(a.x, a.y, b.x, b.y);
  if (OnSelectObject) OnSelectObject(this);
  // The grips follow with the repaint, which draws the box again.
  if (selection_ != before) Update();
  // Comes last: an inverted box drawn before the repaint would be painted over.
  ShowBand(TBand::Box);
}

void TKelvoraVect::Hover(TShiftState shift, TPoint point, TPoint raw) {
  const bool ctrl = shift.Contains(ssCtrl);
  if (inserting_ == kvkPOLYLINE && Live(polyInserting_)) {
    HideBand();
    TPoint p = point;
    if (ctrl) _CastPolySelCC(polyLast_.x, polyLast_.y, p.x, p.y);
    current_ = p;
    ShowBand(TBand::PolylineNext);
  } else if (inserting_ == kvkANGLE && Live(angleInserting_)) {
    MovePaintedBand(TBand::Angle, point, ctrl);
  } else {
    double dist;
    const int32_t h = FindNearObj(XScr2Bmp(point.x), YScr2Bmp(point.y), false, dist);
    if (h >= 0) DoObjectOver(h);
  }
  if (MouseModeContains(miEditPolyline)) {
    // Same order as in MouseDown, points before segments. With Ctrl a release erases the point
    // instead of moving it, hence the other cursor.
    if (FindPolylinePoint(point.x, point.y) >= 0)
      SetTempCursor(ctrl ? 1792 : kvCursorMove);
    else if (FindPolylineIntraPoint(point.x, point.y) >= 0)
      SetTempCursor(1791);
    else
      RestoreCursor();
  } else if (MouseModeContains(miObjectSelect)) {
    // Indexed by the grip number of FindSelGrip, 0 to 9.
    static constexpr TCursor cursors[10] = {0,    kvCursorSizeNWSE, kvCursorSizeNWSE, kvCursorMove,   kvCursorSizeNESW,
                                            kvCursorSizeNESW, kvCursorSizeWE, kvCursorSizeWE, kvCursorSizeNS, kvCursorSizeNS};
    int32_t grip = 0;
    FindSelGrip(raw.x, raw.y, grip);
    if (grip > 0)
      SetTempCursor(cursors[grip]);
    else
      RestoreCursor();
  }
}

// ---- button up ----

void TKelvoraVect::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  auto life = LifeToken();
  TKelvoraView::MouseUp(button, shift, x, y);
  if (life.expired()) return;
  // A release whose press did not come to this view is passed over.
  if (button == mbLeft && leftPressed_) {
    leftPressed_ = false;
    // The release is clamped before it is compared with the press.
    const bool click = ClampToDrawn(x, y) == press_;
    const bool buildingShape = inserting_ == kvkPOLYLINE || inserting_ == kvkANGLE;
    const bool measuring =
        MouseModeContains(miObjectSelect) || MouseModeContains(miLineLen) || MouseModeContains(miArea);
    // In this mode a plain click inserts nothing, unless a selecting or measuring mode is on too.
    const bool unstamped = click && MouseModeContains(miUnStampMode) && !measuring;
    bool added = false;
    // Releases between the presses of a polyline or angle must not end it, and a text edit opened
    // by the press stays open.
    if (!buildingShape && !unstamped && textEditing_ < 0) {
      if (inserting_ != kvkNONE)
        added = ReleaseInsertion();
      else
        ReleaseEdit(shift, x, y, click);
      Update();
      EndInsertion();
      grip_ = 0;
      if (dragging_) {
        dragging_ = false;
        Invalidate();
      }
    }
    if (MouseModeContains(miObjectSelect) && !buildingShape) {
      double dist;
      const int32_t h = FindObjectAt(x, y, dist);
      if (h >= 0) DoObjectClick(h);
    }
    // A new text object has not called DoVectorialChanged yet, so added is asked too. A click that
    // changed nothing drops its snapshot and leaves no undo step.
    if (GetVectorialChangedMark() || added) KeepPressSnapshot();
    pressSnapshot_.reset();
  }
  UpdateHint(x, y);
}

bool TKelvoraVect::ReleaseInsertion() {
  const TPoint a = Scr2Bmp(press_);
  // Without a drag the object gets the size of the template at the clicked place: a template from
  // 10 to 60, clicked at 200, gives 200 to 250. A dragged size is stored in the template and
  // serves the next click.
  if (current_ == press_) {
    const int64_t w = int64_t(template_.x2) - template_.x1, h = int64_t(template_.y2) - template_.y1;
    template_.x1 = a.x, template_.y1 = a.y;
    template_.x2 = KVSaturate32(a.x + w), template_.y2 = KVSaturate32(a.y + h);
  } else {
    const TPoint b = Scr2Bmp(current_);
    template_.x1 = a.x, template_.y1 = a.y, template_.x2 = b.x, template_.y2 = b.y;
  }
  template_.Kind = inserting_;
  HideBand();
  // Length dragging ends here with the last value the hint showed; no object is added, and false
  // keeps it out of undo.
  if (MouseModeContains(miDragLen)) {
    HintRemove();
    if (OnDragLenEnd) OnDragLenEnd(this, lastMeasure_);
    return false;
  }
  DoBeforeVectorialChange();
  const int32_t h = AddVObject(template_);
  UnSelAllObjectsNU();
  DoNewObject(h);
  AddSelObjectEx(h);
  // The handler of DoNewObject may have removed the object, so it is looked up again.
  const PKVVObject added = Live(h);
  if (added && IsTextKind(added->Kind)) {
    textEditing_ = h;
    ActivateTextEdit();
  } else {
    DoVectorialChanged();
  }
  return true;
}

void TKelvoraVect::ReleaseEdit(TShiftState shift, int32_t x, int32_t y, bool click) {
  const bool moved = movedSincePress_ || !click;
  const bool plainClick = !moved && (grip_ == 0 || grip_ == 3);
  const bool editModes = MouseModeContains(miObjectSelect) || MouseModeContains(miEditPolyline);
  if (!editModes || !plainClick) {
    if (grip_ > 0) {
      bool reordered = false;
      // A resize can pull a corner past the opposite one: x1 = 80 and x2 = 50 become 50 and 80.
      // Lines are left out, as their direction would turn round.
      for (int32_t h : selection_) {
        const PKVVObject o = Live(h);
        if (!o || IsLineKind(o->Kind) || o->Kind == kvkPOLYLINE) continue;
        reordered |= o->x1 > o->x2 || o->y1 > o->y2;
        OrdCor(o->x1, o->y1, o->x2, o->y2);
      }
      // A grip clicked without moving changes nothing.
      if (moved || reordered) DoVectorialChanged();
    }
  } else if (!SelectOnMouseDown || deferredSelect_) {
    // Reached when the press did not select, or when it hit an object already selected and left
    // the choice until it was known whether a drag would follow.
    MouseSelect(shift, x, y, false);
  }
  ReleasePolyline(shift, x, y);
}

bool TKelvoraVect::ReleasePolyline(TShiftState shift, int32_t x, int32_t y) {
  const PKVVObject o = selection_.size() == 1 ? Live(selection_[0]) : nullptr;
  if (!o || o->Kind != kvkPOLYLINE) return false;
  std::vector<TPoint>& points = o->PolylinePoints;
  if (polyPoint_ >= 0 && polyPoint_ < int32_t(points.size())) {
    if (shift.Contains(ssCtrl)) {
      // A polyline is not cut below two points.
      if (points.size() <= 2) return false;
      DoBeforeVectorialChange();
      points.erase(points.begin() + polyPoint_);
      RecalcPolylineBox(*o);
      polyPoint_ = -1;
      DoVectorialChanged();
      return true;
    }
    // MovePolylinePoint has changed the coordinates already; what remains is to report it.
    if (movedSincePress_) DoVectorialChanged();
    return movedSincePress_;
  }
  if (polySegment_ < 0 || polySegment_ >= int32_t(points.size())) return false;
  double sx, sy;
  // The new point is stored by reversing the shown mapping x1 + (p - Left) x scale. With x1 = 100,
  // Left = 10, scale 2 and a click at 140, p = (140 + 20 - 100) / 2 = 30.
  CalcZxZyPolyline(*o, sx, sy);
  const TPoint b = Scr2Bmp(ClampToDrawn(x, y));
  // A polyline squashed to no width (height) keeps its new point on the box's edge.
  const int32_t px = sx == 0 ? o->PolylineBox.Left : KVRound((b.x + o->PolylineBox.Left * sx - o->x1) / sx);
  const int32_t py = sy == 0 ? o->PolylineBox.Top : KVRound((b.y + o->PolylineBox.Top * sy - o->y1) / sy);
  DoBeforeVectorialChange();
  // Goes right after the segment's first point: segment 2 puts it between points 2 and 3, and the
  // closing segment appends it at the end.
  points.insert(points.begin() + polySegment_ + 1, TPoint{px, py});
  RecalcPolylineBox(*o);
  polySegment_ = -1;
  DoVectorialChanged();
  return true;
}

// ---- keys, size and focus ----

void TKelvoraVect::KeyDown(uint16_t& key, TShiftState shift) {
  if (key == VK_ESCAPE) {
    EndTextEditing();
  } else if (key == kKeyF2 && !selection_.empty()) {
    const int32_t h = selection_[0];
    const PKVVObject obj = Live(h);
    // F2 on the text being edited must not restart the edit; an edit of another object is ended
    // first.
    if (obj && IsTextKind(obj->Kind) && textEditing_ != h) {
      EndTextEditing();
      textEditing_ = h;
      ActivateTextEdit();
      Update();
    }
  }
  TKelvoraView::KeyDown(key, shift);
}

void TKelvoraVect::DoSize() {
  TKelvoraView::DoSize();
  // A gesture keeps client points, which need not fit the picture after the view has been laid out
  // anew.
  CancelInteracts();
  Update();
}

void TKelvoraVect::FocusChanged(bool focused) {
  TKelvoraView::FocusChanged(focused);
  // Focus given to the view is passed on to the open edit control, except while that control is
  // being removed.
  if (!focused || textEditing_ < 0 || removingTextEdit_) return;
  const PKVVObject obj = Live(textEditing_);
  if (!obj) return;
  if (obj->Kind == kvkTEXT && textEdit_ && textEdit_->GetVisible() && textEdit_->CanFocus())
    textEdit_->SetFocus();
  else if (obj->Kind == kvkMEMO && memoEdit_ && memoEdit_->GetVisible() && memoEdit_->CanFocus())
    memoEdit_->SetFocus();
}
