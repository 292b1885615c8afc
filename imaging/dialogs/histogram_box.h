// THistogramBox: the histogram of an attached processing component's image, one bar or polyline
// per chosen channel, drawn into an offscreen 24-bit bitmap that Paint copies.
#pragma once
#include <cstdint>

#include "platform/bitmap.h"
#include "platform/control.h"
#include "platform/graphics_objects.h"
#include "platform/set.h"

class TKelvoraProc;

enum THistogramKindItem : uint8_t { hkRed, hkGreen, hkBlue, hkGray };
using THistogramKind = TSet<THistogramKindItem>;
enum THistogramLabelsItem : uint8_t { hlVertical, hlHorizontal };
using THistogramLabels = TSet<THistogramLabelsItem>;
enum THistogramStyle : uint8_t { hsBars, hsLines };

class THistogramBox : public TControl {
public:
  explicit THistogramBox(TComponent* owner = nullptr);
  ~THistogramBox() override;

  // Forgotten when the component is freed; setting does not redraw.
  void SetAttachedKelvoraProc(TKelvoraProc* proc);
  TKelvoraProc* GetAttachedKelvoraProc() const { return proc_; }
  TColor GetBackground() const { return background_; }
  void SetBackground(TColor colour);
  THistogramKind GetHistogramKind() const { return kind_; }
  void SetHistogramKind(THistogramKind kind);
  THistogramLabels GetLabels() const { return labels_; }
  void SetLabels(THistogramLabels labels);
  bool GetCompBar() const { return compBar_; }
  void SetCompBar(bool compBar);
  THistogramStyle GetHistogramStyle() const { return style_; }
  void SetHistogramStyle(THistogramStyle style);
  // The control's Left plus the count labels' column, as of the last drawing of a histogram.
  int32_t GetPlotLeft() const { return plotLeft_; }
  const TBitmap& Bitmap() const { return bitmap_; }

  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  // Redraws the offscreen bitmap and invalidates.
  void Update() override;

  TColor GrayColor = clBlack;
  TFont Font;  // the labels

protected:
  void Paint() override;
  void Resize() override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  void Redraw();
  void FollowSize();

  TBitmap bitmap_;
  TKelvoraProc* proc_ = nullptr;
  TColor background_ = clWhite;
  THistogramKind kind_{hkGray};
  THistogramLabels labels_{hlVertical, hlHorizontal};
  bool compBar_ = true;
  THistogramStyle style_ = hsBars;
  int32_t plotLeft_ = 0;
};
