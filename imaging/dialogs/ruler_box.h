// TRulerBox: a scale over a range of values with ticks and labels, and a band of movable grips,
// each marking one value. Grips are dragged (scrolling past the ends), clicked or double-clicked.
#pragma once
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bitmap.h"
#include "platform/control.h"
#include "platform/graphics_objects.h"

enum TGripKind : uint8_t { gkTriangle, gkLeftTriangle, gkRightTriangle, gkArrow, gkArrow2 };
enum TGripsDir : uint8_t { gdUp, gdDown };
enum TRulerDir : uint8_t { rdHorizontal, rdVertical };

using TRulerPosChangeEvent = std::function<void(void* sender, int32_t grip)>;
using TRulerGripClickEvent = std::function<void(void* sender, int32_t grip)>;
using TRulerGripDblClickEvent = std::function<void(void* sender, int32_t grip)>;
using TRulerClickEvent = std::function<void(void* sender, double position)>;

class TRulerBox : public TControl {
public:
  explicit TRulerBox(TComponent* owner = nullptr);
  ~TRulerBox() override;

  double GetViewPos() const { return viewPos_; }
  void SetViewPos(double value);
  // DotPerUnit, Frequency and LabelFreq ignore values <= 0 and values that are not finite.
  double GetDotPerUnit() const { return dotPerUnit_; }
  void SetDotPerUnit(double value);
  double GetFrequency() const { return frequency_; }
  void SetFrequency(double value);
  double GetLabelFreq() const { return labelFreq_; }
  void SetLabelFreq(double value);
  double GetViewMin() const { return viewMin_; }
  void SetViewMin(double value);
  double GetViewMax() const { return viewMax_; }
  void SetViewMax(double value);
  // Every redraw fits ViewMin..ViewMax to the control's length (a range that is empty keeps
  // DotPerUnit).
  bool GetFitInView() const { return fitInView_; }
  void SetFitInView(bool value);
  bool GetRuler() const { return ruler_; }
  void SetRuler(bool value);
  TRulerDir GetRulerDir() const { return rulerDir_; }
  void SetRulerDir(TRulerDir value);
  TGripsDir GetGripsDir() const { return gripsDir_; }
  void SetGripsDir(TGripsDir value);
  int32_t GetGripsCount() const { return static_cast<int32_t>(grips_.size()); }
  void SetGripsCount(int32_t count);
  int32_t GetGripBaseDim() const { return gripBaseDim_; }
  void SetGripBaseDim(int32_t value);
  TColor GetBackground() const { return background_; }
  void SetBackground(TColor value);
  TColor GetRulerColor() const { return rulerColor_; }
  void SetRulerColor(TColor value);
  bool GetHexLabels() const { return hexLabels_; }
  void SetHexLabels(bool value);
  const TFont& GetFont() const { return font_; }
  void SetFont(const TFont& font);

  // Grips by index; setters ignore an index out of range, getters give 0 there.
  double GetGripsPos(int32_t i) const;
  // Applies the grip's limits and raises OnRulerPosChange (once more when the limits moved it).
  void SetGripsPos(int32_t i, double value);
  TColor GetGripsCol(int32_t i) const;
  void SetGripsCol(int32_t i, TColor value);
  TGripKind GetGripsKind(int32_t i) const;
  void SetGripsKind(int32_t i, TGripKind value);
  double GetGripsMin(int32_t i) const;
  void SetGripsMin(int32_t i, double value);
  double GetGripsMax(int32_t i) const;
  void SetGripsMax(int32_t i, double value);

  int32_t GetXGripPos(int32_t i) const;
  double GetWidthInUnit() const;
  int32_t GetRulerHeight() const;
  std::vector<TPoint> GetGripPoly(int32_t i) const;
  // Right and bottom one past the last pixel.
  TRect GetGripRect(int32_t i) const;
  // The highest-index grip whose rectangle holds the point, else -1.
  int32_t GetClickedGrip(int32_t x, int32_t y) const;
  void AdjustGripLimits(int32_t i);
  void AdjustViewLimits();
  // The label of a scale value: general format, or hexadecimal with HexLabels.
  std::string LabelText(double value) const;

  void Update() override;
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  const TBitmap& Bitmap() const { return bitmap_; }

  // One step of the scrolling that a grip dragged past an end runs every 15 ms while the mouse
  // stays out there with the button down.
  void AutoScrollTick();
  bool AutoScrolling() const { return scrollDir_ != 0; }

  TRulerPosChangeEvent OnRulerPosChange;
  TRulerGripClickEvent OnRulerGripClick;
  TRulerGripDblClickEvent OnRulerGripDblClick;
  TRulerClickEvent OnRulerClick;

protected:
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;

private:
  struct TGrip {
    double value = 0;
    TColor colour = 0;
    TGripKind kind = gkTriangle;
    double minimum = 0, maximum = 0;
  };
  bool Valid(int32_t i) const { return i >= 0 && i < GetGripsCount(); }
  TGrip NewGrip() const { return TGrip{0, background_, gkTriangle, viewMin_, viewMax_}; }
  // Length along the scale, and a point's coordinate along it.
  int32_t Length() const;
  int32_t Along(int32_t x, int32_t y) const { return rulerDir_ == rdHorizontal ? x : y; }
  void FollowSize();
  void Show();
  void RepaintGrips();
  void RepaintRuler();
  void DrawMarks(double frequency, int32_t mark, bool labels);
  void ScrollStep();
  void StopScroll();

  TBitmap bitmap_;
  TFont font_;
  double viewPos_ = 0, dotPerUnit_ = 1, frequency_ = 10, labelFreq_ = 40;
  double viewMin_ = 0, viewMax_ = 0;
  bool fitInView_ = false, ruler_ = true, hexLabels_ = false;
  TRulerDir rulerDir_ = rdHorizontal;
  TGripsDir gripsDir_ = gdUp;
  int32_t gripBaseDim_ = 12;
  TColor background_ = clBtnFace, rulerColor_ = clBtnFace;
  std::vector<TGrip> grips_;
  int32_t grabbed_ = -1;
  int32_t grabbedPixel_ = 0;
  TPoint press_{};
  int scrollDir_ = 0;  // -1 towards lower values, +1 higher, 0 none
  std::unique_ptr<QTimer> scrollTimer_;
};
