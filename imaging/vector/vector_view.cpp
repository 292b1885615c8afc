/*
 * Holds the state that the vector view's other parts rely on: its set-up and tear-down, the
 * measuring coefficients, the event calls and the mouse modes. Resolution, unit and scale all feed
 * RecalcCoef, which refreshes coefX_ and coefY_, the length of one pixel in the current unit.
 * Changing a mouse mode and destroying the view both go through CancelInteracts, which drops a
 * half-inserted object and closes the text editor, and so must run while the objects still exist.
 * The object at handle -1 is a template, set up by the constructor.
 */
#include "imaging/vector/vector_view.h"

#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/vector/text_control.h"
#include "imaging/vector/vector_text_edit.h"
#include "platform/stream.h"

const char* const strunits[8] = {"pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers"};
const char* const KVVECTCLIPFORMAT_NAME = "KELVORA VECT";
TClipboardFormat KVVECTCLIPFORMAT = RegisterClipboardFormat(KVVECTCLIPFORMAT_NAME);

// Compares the raw bytes after the first four, so whatever those four hold makes no difference to
// equality.
bool TKVCharInfo::operator==(const TKVCharInfo& other) const {
  return std::memcmp(reinterpret_cast<const uint8_t*>(this) + 4, reinterpret_cast<const uint8_t*>(&other) + 4,
                     sizeof(TKVCharInfo) - 4) == 0;
}

namespace {
// Inches per unit's worth: the unit's length of one inch.
double UnitFactor(TKVUnits unit) {
  switch (unit) {
    case kvuINCHES: return 1;
    case kvuKM: return 2.54 / 100000;
    case kvuMETERS: return 2.54 / 100;
    case kvuCENTIMETERS: return 2.54;
    case kvuMILLIMETERS: return 2.54 * 10;
    case kvuMICRONS: return 2.54 * 10000;
    case kvuNANOMETERS: return 2.54 * 10000000;
    default: return 1;
  }
}
}  // namespace

TKelvoraVect::TKelvoraVect(TComponent* owner) : TKelvoraView(owner) {
  RecalcCoef();
  template_ = TKVVObject{};
  template_.x2 = template_.y2 = 63;
  SetObjBitmapICO(-1, 32513, 64, 64);
  TFont font;
  font.Name = "Arial";
  SetObjFont(-1, font);
  template_.RulerUnit = mUnit_;
  GripBrush.Color = clBlack;
  HintFont.Style = TFontStyles{fsBold};
  HintFont.Color = clBlack;
  HintBrush.Color = 0x60FFFF;
  HintBrush.Style = bsSolid;
}

TKelvoraVect::~TKelvoraVect() {
  // Marks the view as being destroyed before anything is cancelled, so that closing the editor
  // still saves its text but neither takes the focus nor reports a change. The stores are emptied
  // only after that.
  Destroying();
  CancelInteracts();
  textEdit_.reset();
  undo_.clear();
  store_.clear();
  bitmaps_.clear();
}

// ---- view overrides ----

void TKelvoraVect::SetDPIX(int32_t dpix) {
  TKelvoraView::SetDPIX(dpix);
  RecalcCoef();
  UpdateHint(-1000000, -1000000);
  Update();
}

void TKelvoraVect::SetDPIY(int32_t dpiy) {
  TKelvoraView::SetDPIY(dpiy);
  RecalcCoef();
  UpdateHint(-1000000, -1000000);
  Update();
}

void TKelvoraVect::SetMouseInteract(TKVMouseInteract value) {
  TKelvoraView::SetMouseInteract(value);
  // A base interaction leaves room for just these three vector modes; the product of the two sets
  // drops the others.
  if (!value.Empty()) mouseInteractVt_ = mouseInteractVt_ * TKVMouseInteractVt{miArea, miLineLen, miUnStampMode};
  CancelInteracts();
}

void TKelvoraVect::ViewChange(int32_t change) {
  TKelvoraView::ViewChange(change);
  if (textEditing_ < 0) return;
  // The editor is opened again so that it follows the object. It is placed at the new zoom
  // first, so that an auto-sized memo's box is measured at the zoom it is divided by.
  UpdateTextEdit();
  // RemoveTextEdit keeps textEditing_, which is how ActivateTextEdit finds the same object again.
  RemoveTextEdit();
  ActivateTextEdit();
}

void TKelvoraVect::Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVSelOp op) {
  TKelvoraView::Select(x1, y1, x2, y2, op);
}

void TKelvoraVect::AddSelPoint(int32_t x, int32_t y) { TKelvoraView::AddSelPoint(x, y); }

// ---- events ----

void TKelvoraVect::DoVectorialChanged() {
  changedMark_ = true;
  // Arms the before-change event again, so the next change is announced once more.
  beforeChangeArmed_ = true;
  if (OnVectorialChanged) OnVectorialChanged(this);
}

// Fires once per change: the flag is cleared before the handler runs, so further calls stay silent
// until DoVectorialChanged arms it again.
void TKelvoraVect::DoBeforeVectorialChange() {
  if (!beforeChangeArmed_) return;
  beforeChangeArmed_ = false;
  if (OnBeforeVectorialChanged) OnBeforeVectorialChanged(this);
}

// The offsets are passed by reference, so the handler can alter the movement.
void TKelvoraVect::DoObjectMoveResize(int32_t hobj, int32_t grip, int32_t& offsetX, int32_t& offsetY) {
  if (OnObjectMoveResize) OnObjectMoveResize(this, hobj, grip, offsetX, offsetY);
}
void TKelvoraVect::DoObjectClick(int32_t hobj) {
  if (OnObjectClick) OnObjectClick(this, hobj);
}
void TKelvoraVect::DoObjectDblClick(int32_t hobj) {
  if (OnObjectDblClick) OnObjectDblClick(this, hobj);
}
void TKelvoraVect::DoObjectOver(int32_t hobj) {
  if (OnObjectOver) OnObjectOver(this, hobj);
}
void TKelvoraVect::DoNewObject(int32_t hobj) {
  if (OnNewObject) OnNewObject(this, hobj);
}

// ---- properties ----

void TKelvoraVect::SetMUnit(TKVUnits value) {
  mUnit_ = value;
  // Only the template takes the new unit; the objects' own RulerUnit is not touched.
  template_.RulerUnit = value;
  RecalcCoef();
}

void TKelvoraVect::SetFloatDigits(int32_t value) { floatDigits_ = value; }
void TKelvoraVect::SetFloatPrecision(int32_t value) { floatPrecision_ = value; }

void TKelvoraVect::SetZoomObjectsWidth(bool value) {
  zoomObjectsWidth_ = value;
  Update();
}

void TKelvoraVect::SetBitmapResampleFilter(TResampleFilter value) {
  bitmapResampleFilter_ = value;
  Update();
}

void TKelvoraVect::SetObjUndoLimit(int32_t value) {
  // A limit below 1 is ignored and the old one stays.
  if (value >= 1) objUndoLimit_ = value;
}

void TKelvoraVect::SetAllObjectsHidden(bool value) {
  if (value == allObjectsHidden_) return;
  allObjectsHidden_ = value;
  Update();
}

// ---- units and scale ----

void TKelvoraVect::CalcCoef(double& cx, double& cy, TKVUnits unit) {
  if (unit == kvuPIXELS) {
    cx = cy = 1.0;
  } else {
    const double f = UnitFactor(unit);
    // A resolution of zero or less counts as 1, which avoids dividing by zero.
    cx = f / (GetDPIX() > 0 ? GetDPIX() : 1);
    cy = f / (GetDPIY() > 0 ? GetDPIY() : 1);
  }
  cx *= scale_;
  cy *= scale_;
}

void TKelvoraVect::RecalcCoef() { CalcCoef(coefX_, coefY_, mUnit_); }

void TKelvoraVect::SetScale(double value) {
  // The scale must never become 0, because SetScaleFromPixels divides by it.
  if (!std::isfinite(value) || value == 0) return;
  scale_ = value;
  RecalcCoef();
  UpdateHint(-1000000, -1000000);
  Update();
}

void TKelvoraVect::SetScaleFromPixels(int32_t pixels, double value) {
  if (pixels == 0 || coefX_ == 0) return;
  // Dividing the coefficient by the old scale leaves the bare unit per pixel, so scales do not
  // pile up. If 200 pixels stand for 1000 and the bare coefficient is 0.1, the scale becomes 5 /
  // 0.1 = 50.
  SetScale(value / pixels / (coefX_ / scale_));
}

void TKelvoraVect::SetScaleFromSelectionLen(double value) {
  const double cx = coefX_, cy = coefY_;
  // With both coefficients at 1 the selection is measured in pixels. They are restored before
  // SetScaleFromPixels, which reads coefX_.
  coefX_ = coefY_ = 1.0;
  const double length = GetSelectionLen();
  coefX_ = cx;
  coefY_ = cy;
  SetScaleFromPixels(int32_t(std::nearbyint(length)), value);
}

// ---- vector mouse modes ----

void TKelvoraVect::CancelInteracts() {
  // Asked before the insertion and gesture state below is reset.
  const int32_t unfinished = UnfinishedInsertion();
  inserting_ = kvkNONE;
  grip_ = 0;
  ForgetMouseGesture();
  if (unfinished >= 0 && !GetComponentState().Contains(csDestroying)) {
    DropObject(unfinished);
    Update();
  }
  // Closing the editor can call back into this method, hence the flag. textEditing_ is cleared
  // only afterwards, because RemoveTextEdit needs it to find the object.
  if (textEditing_ != -1 && !removingTextEdit_) {
    RemoveTextEdit();
    textEditing_ = -1;
    Update();
  }
}

void TKelvoraVect::SetMouseInteractVt(TKVMouseInteractVt value) {
  CancelInteracts();
  if (value == mouseInteractVt_) return;
  const TKVMouseInteractVt old = mouseInteractVt_;
  // The order decides which mode wins when several are switched on together. The first one that is
  // new replaces all others: from miObjectSelect to miObjectSelect plus miPutBox, only miPutBox
  // stays. If none is new, the requested set is kept as given.
  static constexpr TKVMouseInteractVtItems kOrder[] = {
      miArea,      miLineLen, miPutLine, miPutLineLabel, miPutBox,    miPutEllipse, miPutBitmap, miPutText,
      miPutMemo,   miObjectSelect, miDragLen, miPutRuler, miPutPolyLine, miPutAngle, miEditPolyline,
  };
  TKVMouseInteractVt kept = value;
  for (TKVMouseInteractVtItems mode : kOrder) {
    if (!value.Contains(mode) || old.Contains(mode)) continue;
    kept = TKVMouseInteractVt{mode};
    // Apart from area and length measuring, a vector mode needs the mouse to itself, so the base
    // interaction is switched off. The base method is called directly, which avoids a second
    // CancelInteracts.
    if (mode != miArea && mode != miLineLen) TKelvoraView::SetMouseInteract(TKVMouseInteract{});
    break;
  }
  // This mode is not in the list above and goes along with whichever mode has won.
  if (value.Contains(miUnStampMode)) kept.Include(miUnStampMode);
  mouseInteractVt_ = kept;
  lastMeasure_ = 0.0;
  HintRemove();
  if (kept.Contains(miArea) || kept.Contains(miLineLen)) {
    hintShown_ = true;
    HintShow(GetClientWidth() / 2, GetClientHeight() / 2);
  }
  if (old.Contains(miEditPolyline) || (kept.Contains(miEditPolyline) && !old.Contains(miEditPolyline))) Update();
}

// ---- the template's hand ----

void TKelvoraVect::DrawHand(TKVBitmap& bitmap) {
  const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  const TRGB white{255, 255, 255}, skin{189, 224, 255}, black{0, 0, 0};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) bitmap.SetPixels_kv24RGB(x, y, white);
  // A pointing hand: index finger up, the palm below it, outlined in black.
  auto inside = [&](double u, double v) {
    const bool finger = u >= 0.38 && u <= 0.52 && v >= 0.06 && v <= 0.55;
    // A circle of radius 0.07, squared to 0.0049, rounds off the fingertip.
    const bool tip = (u - 0.45) * (u - 0.45) + (v - 0.08) * (v - 0.08) <= 0.0049;
    const bool palm = u >= 0.30 && u <= 0.80 && v >= 0.45 && v <= 0.92;
    const bool thumb = u >= 0.18 && u <= 0.38 && v >= 0.55 && v <= 0.72;
    return finger || tip || palm || thumb;
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h, du = 1.0 / w, dv = 1.0 / h;
      if (!inside(u, v)) continue;
      // A pixel is outline if one of its four neighbors lies outside the shape. At width 64,
      // column 32 of the finger is at 0.508 and its right neighbor at 0.523, past the limit of
      // 0.52, so it turns black.
      const bool edge = !inside(u - du, v) || !inside(u + du, v) || !inside(u, v - dv) || !inside(u, v + dv);
      bitmap.SetPixels_kv24RGB(x, y, edge ? black : skin);
    }
}
