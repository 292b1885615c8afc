/*
 * Draws a horizontal or vertical ruler with draggable grips and reports clicks and moves through
 * events. Grip values and the view origin viewPos_ are kept in units, and dotPerUnit_ turns them
 * into pixels. Property setters store their value and call Update, which redraws the grips and
 * then the ruler into bitmap_; Paint just copies that bitmap. A drag starts in MouseDown, moves
 * the grip through SetGripsPos while the pointer is inside, and goes over to a timer that scrolls
 * the view once it leaves.
 */
#include "imaging/dialogs/ruler_box.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/canvas.h"
#include "platform/float_text.h"

namespace {

// Nearest integer (ties to even), kept far inside the 32-bit range.
int32_t RoundPixel(double value) {
  // Infinities go to the end of their sign and NaN to the positive one. The clamp comes before the
  // cast because converting an out-of-range double to int32_t is undefined.
  if (!std::isfinite(value)) return value < 0 ? -1000000000 : 1000000000;
  return static_cast<int32_t>(std::nearbyint(std::clamp(value, -1e9, 1e9)));
}

// Guards the scale and the two mark spacings, which are used as divisors. NaN fails too.
bool Usable(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

TRulerBox::TRulerBox(TComponent* owner) : TControl(owner) {
  bitmap_.SetPixelFormat(pf24bit);
  grips_.push_back(NewGrip());
  SetBounds(0, 0, 300, 40);
}

TRulerBox::~TRulerBox() = default;

// ---- properties ----

void TRulerBox::SetViewPos(double value) {
  if (!std::isfinite(value)) return;
  viewPos_ = value;
  AdjustViewLimits();
  Update();
  Show();
}

void TRulerBox::SetDotPerUnit(double value) {
  if (!Usable(value)) return;
  dotPerUnit_ = value;
  Update();
  Show();
}

void TRulerBox::SetFrequency(double value) {
  if (!Usable(value)) return;
  frequency_ = value;
  Update();
  Show();
}

void TRulerBox::SetLabelFreq(double value) {
  if (!Usable(value)) return;
  labelFreq_ = value;
  Update();
  Show();
}

void TRulerBox::SetViewMin(double value) {
  viewMin_ = value;
  AdjustViewLimits();
  // Overwrites limits set for single grips, so SetGripsMin and SetGripsMax belong after the view
  // range. Grip values are not moved here.
  for (TGrip& grip : grips_) grip.minimum = value;
  Update();
}

void TRulerBox::SetViewMax(double value) {
  viewMax_ = value;
  AdjustViewLimits();
  for (TGrip& grip : grips_) grip.maximum = value;
  Update();
}

void TRulerBox::SetFitInView(bool value) {
  fitInView_ = value;
  Update();
}

void TRulerBox::SetRuler(bool value) {
  ruler_ = value;
  Update();
}

void TRulerBox::SetRulerDir(TRulerDir value) {
  rulerDir_ = value;
  Update();
}

void TRulerBox::SetGripsDir(TGripsDir value) {
  gripsDir_ = value;
  Update();
}

void TRulerBox::SetGripsCount(int32_t count) {
  count = std::max(count, 0);
  if (count == GetGripsCount()) return;
  grips_.resize(size_t(count), NewGrip());
  Update();
}

void TRulerBox::SetGripBaseDim(int32_t value) {
  gripBaseDim_ = value;
  Update();
}

void TRulerBox::SetBackground(TColor value) {
  background_ = value;
  Update();
}

void TRulerBox::SetRulerColor(TColor value) {
  rulerColor_ = value;
  Update();
}

void TRulerBox::SetHexLabels(bool value) {
  hexLabels_ = value;
  Update();
}

void TRulerBox::SetFont(const TFont& font) {
  font_ = font;
  Update();
}

// ---- grips ----

double TRulerBox::GetGripsPos(int32_t i) const { return Valid(i) ? grips_[size_t(i)].value : 0; }
TColor TRulerBox::GetGripsCol(int32_t i) const { return Valid(i) ? grips_[size_t(i)].colour : 0; }
TGripKind TRulerBox::GetGripsKind(int32_t i) const { return Valid(i) ? grips_[size_t(i)].kind : gkTriangle; }
double TRulerBox::GetGripsMin(int32_t i) const { return Valid(i) ? grips_[size_t(i)].minimum : 0; }
double TRulerBox::GetGripsMax(int32_t i) const { return Valid(i) ? grips_[size_t(i)].maximum : 0; }

void TRulerBox::SetGripsPos(int32_t i, double value) {
  if (!Valid(i)) return;
  grips_[size_t(i)].value = value;
  // A value past a limit makes AdjustGripLimits call back in here with the limit itself. With a
  // maximum of 100, setting 120 raises OnRulerPosChange twice, both times for 100.
  AdjustGripLimits(i);
  // The handler may destroy the control; an expired token means no member may be touched again.
  auto life = LifeToken();
  if (OnRulerPosChange) OnRulerPosChange(this, i);
  if (life.expired()) return;
  Update();
  Show();
}

void TRulerBox::SetGripsCol(int32_t i, TColor value) {
  if (!Valid(i)) return;
  grips_[size_t(i)].colour = value;
  Update();
}

void TRulerBox::SetGripsKind(int32_t i, TGripKind value) {
  if (Valid(i)) grips_[size_t(i)].kind = value;
  Update();
}

void TRulerBox::SetGripsMin(int32_t i, double value) {
  if (!Valid(i)) return;
  grips_[size_t(i)].minimum = value;
  // Checks all grips, because SetViewMin and SetViewMax change limits without moving values, and
  // those grips are caught up here.
  for (int32_t g = 0; g < GetGripsCount(); ++g) AdjustGripLimits(g);
  Update();
}

void TRulerBox::SetGripsMax(int32_t i, double value) {
  if (!Valid(i)) return;
  grips_[size_t(i)].maximum = value;
  for (int32_t g = 0; g < GetGripsCount(); ++g) AdjustGripLimits(g);
  Update();
}

void TRulerBox::AdjustGripLimits(int32_t i) {
  if (!Valid(i)) return;
  const TGrip& grip = grips_[size_t(i)];
  // Equal, reversed or NaN limits count as no limit.
  if (!(grip.maximum > grip.minimum)) return;
  if (grip.value < grip.minimum)
    SetGripsPos(i, grip.minimum);
  else if (grip.value > grip.maximum)
    SetGripsPos(i, grip.maximum);
}

void TRulerBox::AdjustViewLimits() {
  if (!(viewMin_ < viewMax_)) return;
  // The origin stops one window width before the end: for a range of 0 to 100 and 300 pixels at 4
  // per unit, the window spans 75, so the last origin is 25.
  if (viewPos_ < viewMin_)
    viewPos_ = viewMin_;
  else if (viewPos_ > viewMax_ - GetWidthInUnit())
    viewPos_ = std::max(viewMax_ - GetWidthInUnit(), 0.0);
}

// ---- geometry ----

int32_t TRulerBox::Length() const { return rulerDir_ == rdHorizontal ? bitmap_.GetWidth() : bitmap_.GetHeight(); }

int32_t TRulerBox::GetXGripPos(int32_t i) const {
  return RoundPixel((GetGripsPos(i) - viewPos_) * dotPerUnit_);
}

double TRulerBox::GetWidthInUnit() const { return Length() / dotPerUnit_; }

int32_t TRulerBox::GetRulerHeight() const {
  // Font heights can be negative, hence abs. A height of -11 gives 18 + 3 = 21 pixels; a hidden
  // ruler gives 0 and the grips get the whole thickness.
  return ruler_ ? static_cast<int32_t>(std::abs(font_.GetHeight()) * 1.7) + 3 : 0;
}

std::vector<TPoint> TRulerBox::GetGripPoly(int32_t i) const {
  if (!Valid(i)) return {};
  const int32_t p = GetXGripPos(i);
  // Worked out as if horizontal: base is the edge the grip stands on, tip the edge of the ruler. A
  // bitmap 40 high with a ruler of 21 gives e = 39, so an up grip runs from 39 to 21 and a down
  // grip from 0 to 18.
  const int32_t e = (rulerDir_ == rdHorizontal ? bitmap_.GetHeight() : bitmap_.GetWidth()) - 1;
  const int32_t r = GetRulerHeight();
  const bool up = gripsDir_ == gdUp;
  const int32_t base = up ? e : 0;
  const int32_t tip = up ? r : e - r;
  const int32_t d = gripBaseDim_ / 2;
  const int32_t q = gripBaseDim_ / 4;
  std::vector<TPoint> points;
  switch (grips_[size_t(i)].kind) {
    case gkTriangle: points = {{p - d, base}, {p + d, base}, {p, tip}}; break;
    case gkLeftTriangle: points = {{p - d, base}, {p, base}, {p, tip}}; break;
    case gkRightTriangle: points = {{p, base}, {p + d, base}, {p, tip}}; break;
    case gkArrow: {
      // The head takes the third nearest the tip in both directions: with the values above, m is
      // 27 going up and 12 going down, each 6 pixels from the tip.
      const int32_t m = up ? tip + (base - tip) / 3 : base + ((tip - base) / 3) * 2;
      points = {{p - q, base}, {p + q, base}, {p + q, m}, {p + d, m}, {p, tip}, {p - d, m}, {p - q, m}};
      break;
    }
    case gkArrow2: {
      const int32_t m = up ? tip + (base - tip) / 2 : base + (tip - base) / 2;
      points = {{p - d, base}, {p + d, base}, {p + d, m}, {p, tip}, {p - d, m}};
      break;
    }
  }
  if (rulerDir_ == rdVertical)
    for (TPoint& point : points) std::swap(point.x, point.y);
  return points;
}

TRect TRulerBox::GetGripRect(int32_t i) const {
  const std::vector<TPoint> points = GetGripPoly(i);
  if (points.empty()) return TRect{};
  TRect rect{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const TPoint& point : points) {
    rect.Left = std::min(rect.Left, point.x);
    rect.Top = std::min(rect.Top, point.y);
    rect.Right = std::max(rect.Right, point.x);
    rect.Bottom = std::max(rect.Bottom, point.y);
  }
  // The right and bottom edges are exclusive, so the outermost points still count as hits in
  // GetClickedGrip.
  ++rect.Right;
  ++rect.Bottom;
  return rect;
}

int32_t TRulerBox::GetClickedGrip(int32_t x, int32_t y) const {
  // Backwards because RepaintGrips draws later grips on top, and the topmost one should take the
  // click. The test uses the bounding box, so a click beside a slanted edge counts.
  for (int32_t i = GetGripsCount() - 1; i >= 0; --i) {
    const TRect rect = GetGripRect(i);
    if (x >= rect.Left && x < rect.Right && y >= rect.Top && y < rect.Bottom) return i;
  }
  return -1;
}

// ---- drawing ----

void TRulerBox::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  TControl::SetBounds(left, top, width, height);
  if (!HandleAllocated()) FollowSize();
}

void TRulerBox::Resize() { FollowSize(); }

void TRulerBox::FollowSize() {
  const TRect client = GetClientRect();
  if (client.Width() == bitmap_.GetWidth() && client.Height() == bitmap_.GetHeight()) return;
  bitmap_.SetSize(std::max(client.Width(), 0), std::max(client.Height(), 0));
  Update();
}

void TRulerBox::Update() {
  if (fitInView_ && viewMax_ > viewMin_ && Length() > 0) {
    // A range of 0 to 100 on 300 pixels gives 3 pixels per unit, after which the whole range is in
    // view and the origin goes back to 0.
    dotPerUnit_ = Length() / (viewMax_ - viewMin_);
    AdjustViewLimits();
  }
  // The ruler comes second, so it covers the grips where the two overlap.
  RepaintGrips();
  RepaintRuler();
  Invalidate();
}

void TRulerBox::Paint() { GetCanvas().Draw(0, 0, bitmap_); }

void TRulerBox::Show() {
  Invalidate();
  if (HandleAllocated()) UpdateWindow();
}

void TRulerBox::RepaintGrips() {
  const int32_t w = bitmap_.GetWidth();
  const int32_t h = bitmap_.GetHeight();
  if (w <= 0 || h <= 0) return;
  const int32_t r = GetRulerHeight();
  TCanvas& canvas = bitmap_.Canvas();
  canvas.Pen.Mode = pmCopy;
  canvas.Pen.Style = psSolid;
  canvas.Pen.Width = 1;
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = background_;
  const bool up = gripsDir_ == gdUp;
  if (rulerDir_ == rdHorizontal)
    canvas.FillRect(up ? TRect{0, r, w, h} : TRect{0, 0, w, h - r});
  else
    canvas.FillRect(up ? TRect{r, 0, w, h} : TRect{0, 0, w - r, h});
  canvas.Pen.Color = clBlack;
  for (int32_t i = 0; i < GetGripsCount(); ++i) {
    canvas.Brush.Color = grips_[size_t(i)].colour;
    canvas.Polygon(GetGripPoly(i));
  }
}

void TRulerBox::RepaintRuler() {
  const int32_t w = bitmap_.GetWidth();
  const int32_t h = bitmap_.GetHeight();
  if (!ruler_ || w <= 0 || h <= 0) return;
  const int32_t r = GetRulerHeight();
  TCanvas& canvas = bitmap_.Canvas();
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = rulerColor_;
  const bool up = gripsDir_ == gdUp;
  if (rulerDir_ == rdHorizontal)
    canvas.FillRect(up ? TRect{0, 0, w, r + 1} : TRect{0, h - r, w, h});
  else
    canvas.FillRect(up ? TRect{0, 0, r, h} : TRect{w - r, 0, w, h});
  canvas.Pen.Color = font_.Color;
  canvas.Pen.Mode = pmCopy;
  canvas.Font = font_;
  canvas.Brush.Style = bsClear;
  DrawMarks(frequency_, r / 4, false);
  DrawMarks(labelFreq_, r / 2, true);
}

std::string TRulerBox::LabelText(double value) const {
  if (!hexLabels_) return FloatToStr(value);
  // The sign is added apart and the fraction dropped, so -255.7 becomes -FF. The cap keeps the
  // cast inside 64 bits.
  const double magnitude = std::min(std::trunc(std::abs(value)), 9.2e18);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(magnitude));
  return (value < 0 ? "-" : "") + std::string(digits);
}

// Ticks (or labelled marks) every frequency units; at most length + 2 of them.
void TRulerBox::DrawMarks(double frequency, int32_t mark, bool labels) {
  const int32_t length = Length();
  const int32_t w = bitmap_.GetWidth();
  const int32_t h = bitmap_.GetHeight();
  const int32_t r = GetRulerHeight();
  // 300 pixels at 4 per unit with a mark every 10 units hold 7 whole steps, so last is 8. The cap
  // at length stops tiny spacings from drawing more than about one mark per pixel.
  const double n = std::trunc(length / dotPerUnit_ / frequency);
  const int64_t last = std::isfinite(n) ? int64_t(std::min(n, double(length))) + 1 : int64_t(length) + 1;
  // Counts from a multiple of frequency, so marks stay on the same values while scrolling: with
  // the view at 25 they start at 20, off the edge, and step 8 falls on 100 at pixel 300.
  const double first = std::trunc(viewPos_ / frequency);
  TCanvas& canvas = bitmap_.Canvas();
  const bool up = gripsDir_ == gdUp;
  const int32_t fontHeight = std::abs(font_.GetHeight());
  for (int64_t step = 0; step <= last; ++step) {
    const double v = (first + double(step)) * frequency;
    const int32_t at = RoundPixel((v - viewPos_) * dotPerUnit_);
    if (rulerDir_ == rdHorizontal) {
      const int32_t edge = up ? r : h - r;
      canvas.MoveTo(at, edge);
      canvas.LineTo(at, up ? edge - mark : edge + mark);
    } else {
      const int32_t edge = up ? r : w - r;
      canvas.MoveTo(edge, at);
      canvas.LineTo(up ? edge - mark : edge + mark, at);
    }
    if (!labels) continue;
    const std::string text = LabelText(v);
    const int32_t textWidth = canvas.TextWidth(text);
    if (rulerDir_ == rdHorizontal)
      canvas.TextOut(at - textWidth / 2, up ? 0 : h - fontHeight, text);
    else
      canvas.TextOut(up ? 0 : w - textWidth, at - fontHeight / 2, text);
  }
}

// ---- mouse ----

void TRulerBox::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseDown(button, shift, x, y);
  if (button != mbLeft) return;
  press_ = TPoint{x, y};
  grabbed_ = GetClickedGrip(x, y);
  if (grabbed_ >= 0) {
    const int32_t grip = grabbed_;
    grabbedPixel_ = GetXGripPos(grip);
    if (shift.Contains(ssDouble) && OnRulerGripDblClick) OnRulerGripDblClick(this, grip);
  } else if (OnRulerClick) {
    OnRulerClick(this, Along(x, y) / dotPerUnit_ + viewPos_);
  }
}

void TRulerBox::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseMove(shift, x, y);
  if (!GetMouseCapture() || !Valid(grabbed_)) return;
  const int32_t at = Along(x, y);
  const int32_t length = Length();
  const bool inside = rulerDir_ == rdHorizontal ? at <= length : at < length;
  if (at >= 0 && inside) {
    StopScroll();
    // Keeps the distance between pointer and grip. Pressed at 83 on a grip at pixel 80, the offset
    // is -3; moving to 123 gives pixel 120, or 40 units with the view at 10 and 4 pixels per unit.
    const int32_t pixel = at + (grabbedPixel_ - Along(press_.x, press_.y));
    SetGripsPos(grabbed_, pixel / dotPerUnit_ + viewPos_);
    return;
  }
  const int direction = at < 0 ? -1 : 1;
  // Already scrolling this way: the timer sets the pace, and further mouse moves must not add
  // steps.
  if (scrollDir_ == direction) return;
  scrollDir_ = direction;
  if (!scrollTimer_) {
    scrollTimer_ = std::make_unique<QTimer>();
    scrollTimer_->setInterval(15);
    QObject::connect(scrollTimer_.get(), &QTimer::timeout, [this] { AutoScrollTick(); });
  }
  scrollTimer_->start();
  ScrollStep();
}

void TRulerBox::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseUp(button, shift, x, y);
  StopScroll();
  const int32_t grip = grabbed_;
  // Cleared before the handler runs, so it finds no grip grabbed. A click needs the release on the
  // exact press point.
  grabbed_ = -1;
  if (Valid(grip) && x == press_.x && y == press_.y && OnRulerGripClick) OnRulerGripClick(this, grip);
}

void TRulerBox::AutoScrollTick() {
  if (scrollDir_ == 0) return;
  // The cursor is read afresh because a pointer resting outside sends no moves.
  const TPoint cursor = ScreenToClient(GetCursorPos());
  const int32_t at = Along(cursor.x, cursor.y);
  const bool outside = scrollDir_ < 0 ? at < 0 : at > Length();
  if (!GetMouseCapture() || !Valid(grabbed_) || !outside) return StopScroll();
  ScrollStep();
}

void TRulerBox::ScrollStep() {
  if (!Valid(grabbed_) || scrollDir_ == 0) return;
  const int32_t grip = grabbed_;
  const double offset = grabbedPixel_ - Along(press_.x, press_.y);
  const double unit = 1 / dotPerUnit_;
  // Puts the grip one pixel beyond the visible edge; moving the view by the same pixel below
  // brings it back to the edge. Scrolling right from 10 with 300 pixels at 4 per unit and no
  // offset, the grip gets 85 and the view 10.25, which is pixel 299.
  if (scrollDir_ < 0)
    grips_[size_t(grip)].value = offset / dotPerUnit_ + viewPos_ - unit;
  else
    grips_[size_t(grip)].value = (Length() + offset - 1) / dotPerUnit_ + viewPos_ + unit;
  // AdjustGripLimits can raise OnRulerPosChange through SetGripsPos, and that handler may destroy
  // the control.
  auto life = LifeToken();
  AdjustGripLimits(grip);
  if (life.expired()) return;
  viewPos_ += scrollDir_ < 0 ? -unit : unit;
  AdjustViewLimits();
  RepaintGrips();
  RepaintRuler();
  Show();
  // Has to come last, since nothing here may touch the control after a handler that may destroy
  // it.
  if (OnRulerPosChange) OnRulerPosChange(this, grip);
}

void TRulerBox::StopScroll() {
  scrollDir_ = 0;
  if (scrollTimer_) scrollTimer_->stop();
}
