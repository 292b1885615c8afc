/*
 * Pairs a canvas with the bitmap it draws on and reports drawing through onChanged_, except
 * between BeginWindowPaint and EndWindowPaint, when painting_ silences Changed.
 */
#include "platform/window_surface.h"

#include <algorithm>

TWindowSurface::TWindowSurface() : canvas_(this) {
  bitmap_.SetPixelFormat(pf32bit);
  SetImage(&bitmap_.Image());
}

TWindowSurface::~TWindowSurface() { canvas_.ReleasePainter(); }

void TWindowSurface::SetWindow(QWidget* window) {
  window_ = window;
  if (!window_) SetSize(0, 0);
}

void TWindowSurface::SetSize(int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == bitmap_.GetWidth() && height == bitmap_.GetHeight()) return;
  // The canvas lets go of its painter before the bitmap under it changes size.
  canvas_.ReleasePainter();
  bitmap_.SetSize(width, height);
}

void TWindowSurface::BeginWindowPaint(const TRect& exposed) {
  painting_ = true;
  canvas_.SetClipRect(exposed);
}

void TWindowSurface::EndWindowPaint() {
  canvas_.ReleasePainter();
  canvas_.ResetClipRect();
  // Cleared last, so anything the release above reports is still suppressed.
  painting_ = false;
}

void TWindowSurface::EndPaint() {
  TImageCanvasTarget::EndPaint();
  Changed(TRect{0, 0, bitmap_.GetWidth(), bitmap_.GetHeight()});
}

void TWindowSurface::SetPixel(int32_t x, int32_t y, TColor color) {
  TImageCanvasTarget::SetPixel(x, y, color);
  // One pixel with exclusive edges: (3, 4) reports 3, 4, 4, 5.
  Changed(TRect{x, y, x + 1, y + 1});
}

void TWindowSurface::Changed(const TRect& area) {
  if (!painting_ && window_ && onChanged_) onChanged_(area);
}
