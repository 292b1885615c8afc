// TCanvas: drawing on a QImage-backed target through QPainter.
#pragma once
#include <QImage>
#include <cstdint>

#include "platform/graphics_types.h"

// What a canvas draws on. The canvas opens a painter on BeginPaint's image for one call (or from
// Lock to Unlock) and reads and writes single pixels directly.
class TCanvasTarget {
public:
  virtual ~TCanvasTarget() = default;
  // Size of the picture in pixels.
  virtual int32_t TargetWidth() const = 0;
  virtual int32_t TargetHeight() const = 0;
  // The image a painter may open on, until EndPaint; null when there is nothing to draw on.
  virtual QImage* BeginPaint() = 0;
  virtual void EndPaint() = 0;
  // True when the image's row 0 is the picture's bottom row (drawn with y -> height - y).
  virtual bool BottomUp() const { return false; }
  // Pixels in image coordinates, inside the image; no painter is open while they run.
  virtual TColor GetPixel(int32_t x, int32_t y) = 0;
  virtual void SetPixel(int32_t x, int32_t y, TColor color) = 0;
};

class TCanvas {
public:
  explicit TCanvas(TCanvasTarget* target);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

private:
  TCanvasTarget* target_;
};
