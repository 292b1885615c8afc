/*
 * Keeps a saturation/value square, a gap and a hue bar in bitmap_, and the picked colour as HSV,
 * RGB and TColor side by side. The grips are inverted into the same bitmap, so drawing them twice
 * at one place removes them. A change therefore runs DrawGrips with the old values, updates the
 * state, repaints the square if the hue moved, and runs DrawGrips again. MouseDown chooses the
 * part being dragged, MouseMove keeps the pointer inside it, and both hand over to Pick, which
 * fires OnChange; the setters do not.
 */
#include "imaging/dialogs/hsv_box.h"

#include <algorithm>
#include <cmath>

#include "imaging/processing/color_spaces.h"
#include "platform/canvas.h"

namespace {

int32_t RoundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

// TColor holds red in the lowest byte, while the bitmap's pixels start with blue.
TColor ToColor(const TRGB& rgb) { return TColor(rgb.r) | (TColor(rgb.g) << 8) | (TColor(rgb.b) << 16); }

}  // namespace

THSVBox::THSVBox(TComponent* owner) : TControl(owner) {
  bitmap_.SetPixelFormat(pf24bit);
  SetBounds(0, 0, 105, 105);
}

void THSVBox::SetHue(int32_t hue) {
  hue = std::clamp(hue, 0, 359);
  // Must come before hue_ is assigned: it erases the grip at the old hue.
  DrawGrips();
  const bool changed = hue != hue_;
  hue_ = hue;
  Recompute();
  // The square's colours depend on the hue alone; the bar's depend on nothing that is picked.
  if (changed) DrawSquare();
  DrawGrips();
  Show();
}

void THSVBox::SetSat(int32_t sat) {
  DrawGrips();
  sat_ = std::clamp(sat, 0, 99);
  Recompute();
  DrawGrips();
  Show();
}

void THSVBox::SetVal(int32_t val) {
  DrawGrips();
  val_ = std::clamp(val, 0, 99);
  Recompute();
  DrawGrips();
  Show();
}

void THSVBox::SetRGB(uint8_t red, uint8_t green, uint8_t blue) {
  DrawGrips();
  // The given bytes are kept as they are. Going through Recompute would replace them with the
  // colour of the whole-number HSV values.
  rgb_ = TRGB{blue, green, red};
  RGB2HSV(rgb_, hue_, sat_, val_);
  colour_ = ToColor(rgb_);
  DrawSquare();
  DrawGrips();
  Show();
}

void THSVBox::SetColor(TColor colour) {
  const TColor rgb = ColorToRGB(colour);
  SetRGB(uint8_t(rgb & 0xFF), uint8_t((rgb >> 8) & 0xFF), uint8_t((rgb >> 16) & 0xFF));
  // Has to follow SetRGB, which stores the resolved colour here.
  colour_ = colour;
}

TColor THSVBox::GetColorAt(int32_t x, int32_t y) const {
  const int32_t a = SquareWidth();
  // SquarePick divides by the width and height less one, so both must be at least 2. A y outside
  // the square is clamped there.
  if (x < 0 || x >= a || a < 2 || bitmap_.GetHeight() < 2) return colour_;
  int32_t sat, val;
  SquarePick(x, y, sat, val);
  TRGB rgb;
  HSV2RGB(rgb, hue_, sat, val);
  return ToColor(rgb);
}

void THSVBox::SetBackground(TColor colour) {
  background_ = colour;
  RedrawAll();
}

void THSVBox::SetHueBarWidth(int32_t width) {
  if (width < 0) return;
  hueBarWidth_ = width;
  RedrawAll();
}

void THSVBox::SetBarsDistance(int32_t distance) {
  if (distance < 0) return;
  barsDistance_ = distance;
  RedrawAll();
}

void THSVBox::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  TControl::SetBounds(left, top, width, height);
  if (!HandleAllocated()) FollowSize();
}

void THSVBox::Resize() { FollowSize(); }

void THSVBox::FollowSize() {
  const TRect client = GetClientRect();
  if (client.Width() == bitmap_.GetWidth() && client.Height() == bitmap_.GetHeight()) return;
  bitmap_.SetSize(std::max(client.Width(), 0), std::max(client.Height(), 0));
  RedrawAll();
}

// The bar and square repaint their pixels whole and wipe the old grips, so DrawGrips runs once,
// last.
void THSVBox::RedrawAll() {
  DrawBar();
  DrawSquare();
  DrawGrips();
  Invalidate();
}

void THSVBox::Paint() { GetCanvas().Draw(0, 0, bitmap_); }

void THSVBox::Recompute() {
  HSV2RGB(rgb_, hue_, sat_, val_);
  colour_ = ToColor(rgb_);
}

void THSVBox::Show() {
  Invalidate();
  if (HandleAllocated()) UpdateWindow();
}

void THSVBox::DrawBar() {
  const int32_t a = SquareWidth();
  const int32_t width = bitmap_.GetWidth();
  const int32_t height = bitmap_.GetHeight();
  if (a <= 0 || height <= 0) return;
  const TColor gap = ColorToRGB(background_);
  // Hue grows from the bottom row upwards: at height 105, r = 52 gives hue 178.
  const float factor = 360.0f / float(height);
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* line = bitmap_.ScanLine(height - 1 - r);
    for (int32_t x = a; x < a + barsDistance_ && x < width; ++x) {
      line[3 * x] = uint8_t(gap >> 16);
      line[3 * x + 1] = uint8_t(gap >> 8);
      line[3 * x + 2] = uint8_t(gap);
    }
    TRGB rgb;
    HSV2RGB(rgb, static_cast<int32_t>(double(r) * double(factor)), 99, 99);
    // Copies three bytes from b on, which relies on TRGB keeping b, g and r next to each other.
    for (int32_t x = a + barsDistance_; x < width; ++x) std::copy_n(&rgb.b, 3, line + 3 * x);
  }
  bitmap_.Modified();
}

void THSVBox::DrawSquare() {
  const int32_t a = SquareWidth();
  const int32_t height = bitmap_.GetHeight();
  if (a < 1 || height <= 0) return;
  const float valueFactor = 100.0f / float(height);
  // Saturation grows to the right: in a square 80 wide, column 40 has saturation 50.
  const float satFactor = 100.0f / float(a);
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* line = bitmap_.ScanLine(height - 1 - r);
    const int32_t v = static_cast<int32_t>(double(r) * double(valueFactor));
    for (int32_t c = 0; c < a; ++c) {
      TRGB rgb;
      HSV2RGB(rgb, hue_, static_cast<int32_t>(double(c) * double(satFactor)), v);
      std::copy_n(&rgb.b, 3, line + 3 * c);
    }
  }
  bitmap_.Modified();
}

void THSVBox::DrawGrips() {
  const int32_t a = SquareWidth();
  const int32_t height = bitmap_.GetHeight();
  if (a < 2 || height < 2) return;
  TCanvas& canvas = bitmap_.Canvas();
  canvas.Pen.Style = psSolid;
  canvas.Pen.Width = 1;
  // pmNot inverts what is underneath, so a second call with unchanged state restores it.
  canvas.Pen.Mode = pmNot;
  canvas.Brush.Style = bsClear;
  const int32_t hueY = RoundEven((height - 1) * ((359 - hue_) / 360.0));
  canvas.Rectangle(a + barsDistance_, hueY - 2, GetWidth(), hueY + 2);
  const int32_t x = RoundEven(sat_ / 99.0 * (a - 1));
  // Value 99 lies on row 0, value 0 on the last row.
  const int32_t y = height - 1 - RoundEven((height - 1) * val_ / 99.0);
  canvas.Rectangle(x - 3, y - 3, x + 3, y + 3);
  canvas.Pen.Mode = pmCopy;
}

void THSVBox::SquarePick(int32_t x, int32_t y, int32_t& sat, int32_t& val) const {
  const int32_t a = SquareWidth();
  // With a = 80, x = 40 gives 50; at height 105, y = 26 gives 99 - 25 = 74.
  sat = std::clamp(RoundEven(double(x) / (a - 1) * 99), 0, 99);
  val = std::clamp(99 - RoundEven(double(y) / (bitmap_.GetHeight() - 1) * 99), 0, 99);
}

void THSVBox::Pick(int32_t x, int32_t y) {
  const int32_t a = SquareWidth();
  const int32_t height = bitmap_.GetHeight();
  if (a < 2 || height < 2) return;
  if (x < a) {
    DrawGrips();
    SquarePick(x, y, sat_, val_);
  } else if (x >= a + barsDistance_) {
    DrawGrips();
    hue_ = std::clamp(359 - RoundEven(double(y) / (height - 1) * 359), 0, 359);
    DrawSquare();
  } else {
    // A pick in the gap leaves before any DrawGrips, so the grips stay as they are.
    return;
  }
  Recompute();
  // The handler may destroy this control; the token tells, and no member is touched after that.
  auto life = LifeToken();
  if (OnChange) OnChange(this);
  if (life.expired()) return;
  DrawGrips();
  Show();
}

void THSVBox::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseDown(button, shift, x, y);
  const int32_t a = SquareWidth();
  if (button != mbLeft || a <= 0) return;
  if (x < a) {
    drag_ = dragSquare;
    Pick(x, y);
  } else if (x >= bitmap_.GetWidth() - hueBarWidth_) {
    drag_ = dragBar;
    Pick(x, y);
  }
}

void THSVBox::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseMove(shift, x, y);
  const int32_t a = SquareWidth();
  if (!GetMouseCapture() || a <= 0 || drag_ == dragNone) return;
  // A drag that leaves its part goes on at the nearest edge. In a control 105 wide, the square
  // holds x to 0..79 and the bar to 85..104. The inner max keeps the clamp's limits in order when
  // the bar has no width.
  x = std::max(x, 0);
  y = std::clamp(y, 0, std::max(bitmap_.GetHeight() - 1, 0));
  if (drag_ == dragSquare)
    x = std::min(x, a - 1);
  else
    x = std::clamp(x, a + barsDistance_, std::max(bitmap_.GetWidth() - 1, a + barsDistance_));
  Pick(x, y);
}

void THSVBox::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TControl::MouseUp(button, shift, x, y);
  drag_ = dragNone;
}
