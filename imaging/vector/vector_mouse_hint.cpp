// TKelvoraVect: the rubber bands drawn on the window while the mouse inserts or selects, the
// measure hint next to the cursor, and the paint that shows both over the picture.
#include <algorithm>
#include <cmath>

#include "imaging/vector/vector_view.h"
#include "imaging/view/view_utils.h"
#include "platform/canvas.h"
#include "platform/float_text.h"

namespace {
// As a hint coordinate it asks HintShow to use the last position again.
constexpr int32_t kUnset = -1000000;

// pmNot inverts the pixels under the pen, so drawing the same figure a second time restores them.
// The clear brush leaves the inside untouched.
void PrepareInverting(TCanvas& canvas) {
  canvas.Pen.Mode = pmNot;
  canvas.Pen.Style = psSolid;
  canvas.Pen.Width = 1;
  canvas.Brush.Style = bsClear;
}
}  // namespace

// ---- rubber bands ----

void TKelvoraVect::DrawLineInserting() {
  TCanvas& canvas = GetCanvas();
  PrepareInverting(canvas);
  canvas.MoveTo(press_.x, press_.y);
  canvas.LineTo(current_.x, current_.y);
  // The canvas is shared, so later drawing must not find the inverting pen mode.
  canvas.Pen.Mode = pmCopy;
}

void TKelvoraVect::DrawBoxInserting() {
  TCanvas& canvas = GetCanvas();
  PrepareInverting(canvas);
  canvas.Polyline({press_, TPoint{current_.x, press_.y}, current_, TPoint{press_.x, current_.y}, press_});
  canvas.Pen.Mode = pmCopy;
}

void TKelvoraVect::DrawEllipseInserting() {
  TCanvas& canvas = GetCanvas();
  PrepareInverting(canvas);
  // The corners are ordered because the drag may go in any direction, and 1 is added because the
  // right and bottom bounds are not part of the ellipse.
  const int32_t left = std::min(press_.x, current_.x), right = std::max(press_.x, current_.x);
  const int32_t top = std::min(press_.y, current_.y), bottom = std::max(press_.y, current_.y);
  canvas.Ellipse(left, top, right + 1, bottom + 1);
  canvas.Pen.Mode = pmCopy;
}

void TKelvoraVect::DrawRulerInserting() {
  TRect extent{};
  const LOGFONT* font = template_.LogFont ? &*template_.LogFont : nullptr;
  // The last factors are bitmap units per client pixel: zoom 200 gives 0.5, so the ruler measures
  // the picture and not the window.
  DrawRuler(GetCanvas(), press_.x, press_.y, current_.x, current_.y, template_.RulerUnit, template_.PenColor,
            template_.PenWidth, template_.RulerType, 100.0 / GetZoomX(), 100.0 / GetZoomY(), extent, font);
}

void TKelvoraVect::DrawAngleInserting() {
  const PKVVObject angle = Live(angleInserting_);
  if (!angle || angle->Kind != kvkANGLE) return;
  // Works on a copy: the mouse position stands in for the first unset point, while the stored
  // angle stays unchanged until the next press.
  TPoint points[3] = {angle->AnglePoints[0], angle->AnglePoints[1], angle->AnglePoints[2]};
  for (TPoint& p : points)
    if (p.x == kUnset) {
      p = Scr2Bmp(current_);
      break;
    }
  TRect extent{};
  const LOGFONT* font = angle->LogFont ? &*angle->LogFont : nullptr;
  DrawAngle(GetCanvas(), points, angle->PenColor, angle->PenWidth, extent, true, 1, 100.0 / GetZoomX(),
            100.0 / GetZoomY(), font);
}

// Used both to show a band and, for the inverted ones, to erase it.
void TKelvoraVect::DrawBand() {
  if (!HasParentWindow()) return;
  switch (band_) {
    case TBand::Line: DrawLineInserting(); break;
    case TBand::Box: DrawBoxInserting(); break;
    case TBand::Ellipse: DrawEllipseInserting(); break;
    case TBand::Ruler: DrawRulerInserting(); break;
    case TBand::Angle: DrawAngleInserting(); break;
    case TBand::PolylineNext: {
      TCanvas& canvas = GetCanvas();
      PrepareInverting(canvas);
      canvas.MoveTo(polyLast_.x, polyLast_.y);
      canvas.LineTo(current_.x, current_.y);
      canvas.Pen.Mode = pmCopy;
      break;
    }
    case TBand::None: break;
  }
}

void TKelvoraVect::ShowBand(TBand band) {
  band_ = band;
  DrawBand();
  // Without a window nothing was drawn, and HideBand must not try to undo it.
  bandDrawn_ = HasParentWindow();
}

// Rulers and angles are drawn by a paint: the band moves to the point (Ctrl casts it to a
// multiple of 45 degrees) after the scroll.
void TKelvoraVect::MovePaintedBand(TBand band, TPoint point, bool ctrl) {
  // Cleared so that a paint during the scroll does not show the band at its old position; the
  // Paint below draws it through ShowBand.
  band_ = TBand::None;
  MouseMoveScroll();
  if (ctrl) _CastPolySelCC(press_.x, press_.y, point.x, point.y);
  current_ = point;
  band_ = band;
  Paint();
}

// Must run before press_, current_ or polyLast_ change, since erasing needs exactly the figure
// that was drawn.
void TKelvoraVect::HideBand() {
  if (bandDrawn_) {
    // An inverted band goes by drawing it again; rulers and angles need the picture back.
    if (band_ == TBand::Ruler || band_ == TBand::Angle)
      Invalidate();
    else
      DrawBand();
  }
  bandDrawn_ = false;
  band_ = TBand::None;
}

// ---- paint ----

void TKelvoraVect::Paint() {
  TKelvoraView::Paint();
  if (!HasParentWindow() || ClientWidth() == 0 || ClientHeight() == 0) return;
  // The picture is whole again: the band being dragged and the hint go back on it.
  bandDrawn_ = false;
  if (band_ != TBand::None) ShowBand(band_);
  // Width 1 marks the saved background as used up. Restoring it now would put old pixels on the
  // new picture.
  if (hintBackground_) hintBackground_->SetWidth(1);
  if (GetOutlineDelayTicks() == 0) HintShow(hintAsked_.x, hintAsked_.y);
}

// ---- measure hint ----

bool TKelvoraVect::HintMeasure(int32_t x, int32_t y, double& value, std::string& suffix) {
  // Returns false when no measuring mode is on. Area goes before selection length, and that before
  // dragged length.
  suffix.clear();
  if (MouseModeContains(miArea)) {
    value = GetSelectionArea();
    suffix = "\xC2\xB2";
  } else if (MouseModeContains(miLineLen)) {
    value = GetSelectionLen();
  } else if (MouseModeContains(miDragLen)) {
    // Both end pixels count, whichever way the mouse went.
    const double dx = (std::fabs(double(x) - press_.x) + 1) * coefX_ * 100 / GetZoomX();
    const double dy = (std::fabs(double(y) - press_.y) + 1) * coefY_ * 100 / GetZoomY();
    value = std::sqrt(dx * dx + dy * dy);
  } else {
    return false;
  }
  return true;
}

void TKelvoraVect::HintShow(int32_t x, int32_t y) {
  if (!hintShown_) return;
  // The caller has no position of its own, so the hint stays where it was last asked for.
  if (x == kUnset || y == kUnset) {
    x = hintAsked_.x;
    y = hintAsked_.y;
  }
  x = std::max(x, 0);
  y = std::max(y, 0);
  hintAsked_ = TPoint{x, y};
  double value = 0;
  std::string suffix;
  if (!HintMeasure(x, y, value, suffix)) return;
  // A zero measure keeps the previous value, which is also the one ReleaseInsertion reports at the
  // end of a length drag.
  if (value == 0) value = lastMeasure_;
  lastMeasure_ = value;
  // The unit index is capped at 7 to stay inside strunits.
  std::string text = FloatToStrF(value, ffFixed, floatPrecision_, floatDigits_) + " " +
                     strunits[std::min<int>(mUnit_, 7)] + suffix;
  if (OnMeasureHint) OnMeasureHint(this, text, value);
  hintText_ = text;
  // Text, value and handler are served even without a window; drawing needs one.
  if (!HasParentWindow() || ClientWidth() == 0 || ClientHeight() == 0) return;
  if (!hintBackground_) hintBackground_ = std::make_unique<TBitmap>();
  // Copies go to the drawing call, so hintPos_ can differ from hintAsked_: the first says where to
  // restore, the second where to show again.
  int32_t hx = x, hy = y;
  KVDrawHint(&GetCanvas(), hx, hy, text, HintFont, HintBrush, *hintBackground_, ClientWidth(), ClientHeight(),
             0xFFFFFF, 0x808080);
  hintPos_ = TPoint{hx, hy};
}

void TKelvoraVect::HintRestore() {
  if (!hintShown_ || !hintBackground_ || hintBackground_->GetWidth() < 2) return;
  TCanvas& canvas = GetCanvas();
  canvas.CopyMode = cmSrcCopy;
  canvas.Draw(hintPos_.x, hintPos_.y, *hintBackground_);
  // A second call then finds nothing to restore and returns at once.
  hintBackground_->SetWidth(1);
}

void TKelvoraVect::UpdateHint(int32_t x, int32_t y) {
  // Restoring comes first, or the new background would be saved with the old hint in it.
  HintRestore();
  HintShow(x, y);
}

void TKelvoraVect::HintRemove() {
  // Must come before the flag is cleared, because HintRestore does nothing once hintShown_ is
  // false.
  HintRestore();
  hintShown_ = false;
}
