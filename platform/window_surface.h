// The picture of a control's client area: a 32-bit TBitmap of the client size that the window's
// paint event copies to the screen. Drawing on it outside a paint asks the window to show it.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/bitmap.h"
#include "platform/canvas.h"

class QWidget;

class TWindowSurface : public TImageCanvasTarget {
public:
  TWindowSurface();
  ~TWindowSurface() override;
  TWindowSurface(const TWindowSurface&) = delete;
  TWindowSurface& operator=(const TWindowSurface&) = delete;

  TBitmap& Bitmap() { return bitmap_; }
  TCanvas& Canvas() { return canvas_; }

  // Called with the changed rectangle when drawing outside a paint changed the picture.
  void SetOnChanged(std::function<void(const TRect&)> onChanged) { onChanged_ = std::move(onChanged); }
  // The window shown; nullptr empties the surface.
  void SetWindow(QWidget* window);
  // Sizes the picture to the client area, keeping the common top-left part.
  void SetSize(int32_t width, int32_t height);

  // A paint draws between these, clipped to the exposed rectangle, and schedules nothing.
  void BeginWindowPaint(const TRect& exposed);
  void EndWindowPaint();
  bool Painting() const { return painting_; }

  void EndPaint() override;
  void SetPixel(int32_t x, int32_t y, TColor color) override;

private:
  void Changed(const TRect& area);

  TBitmap bitmap_;
  TCanvas canvas_;
  QWidget* window_ = nullptr;
  std::function<void(const TRect&)> onChanged_;
  bool painting_ = false;
};
