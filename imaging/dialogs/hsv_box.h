// THSVBox: a colour picker. A saturation/value square for the current hue on the left, a hue bar
// on the right, a gap between; two inverting grips mark the colour.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"
#include "platform/bitmap.h"
#include "platform/control.h"
#include "platform/events.h"

class THSVBox : public TControl {
public:
  explicit THSVBox(TComponent* owner = nullptr);

  // Kept in 0..359, 0..99, 0..99; no OnChange.
  int32_t GetHue() const { return hue_; }
  void SetHue(int32_t hue);
  int32_t GetSat() const { return sat_; }
  void SetSat(int32_t sat);
  int32_t GetVal() const { return val_; }
  void SetVal(int32_t val);
  uint8_t GetRed() const { return rgb_.r; }
  uint8_t GetGreen() const { return rgb_.g; }
  uint8_t GetBlue() const { return rgb_.b; }
  TColor GetColor() const { return colour_; }
  void SetRGB(uint8_t red, uint8_t green, uint8_t blue);
  // As SetRGB with the colour's bytes, system colours resolved; GetColor keeps the value given.
  void SetColor(TColor colour);
  // The colour a pick at (x, y) in the square would give; GetColor elsewhere.
  TColor GetColorAt(int32_t x, int32_t y) const;
  TColor GetBackground() const { return background_; }
  void SetBackground(TColor colour);
  int32_t GetHueBarWidth() const { return hueBarWidth_; }
  void SetHueBarWidth(int32_t width);
  int32_t GetBarsDistance() const { return barsDistance_; }
  void SetBarsDistance(int32_t distance);
  const TBitmap& Bitmap() const { return bitmap_; }

  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;

  // After every pick by the mouse.
  TNotifyEvent OnChange;

protected:
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;

private:
  enum TDrag : uint8_t { dragNone, dragSquare, dragBar };
  // Width of the square.
  int32_t SquareWidth() const { return bitmap_.GetWidth() - barsDistance_ - hueBarWidth_; }
  void FollowSize();
  void RedrawAll();
  void DrawBar();
  void DrawSquare();
  void DrawGrips();
  void Recompute();
  void Show();
  void Pick(int32_t x, int32_t y);
  void SquarePick(int32_t x, int32_t y, int32_t& sat, int32_t& val) const;

  TBitmap bitmap_;
  int32_t hue_ = 0, sat_ = 0, val_ = 0;
  TRGB rgb_{0, 0, 0};
  TColor colour_ = 0;
  TColor background_ = clBtnFace;
  int32_t hueBarWidth_ = 20;
  int32_t barsDistance_ = 5;
  TDrag drag_ = dragNone;
};
