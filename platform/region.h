// TRegion: a set of pixels standing in for a region handle, held as QRegion spans so that set
// operations are exact. Shapes cover the pixels whose centres lie inside them; a rectangle
// (x1, y1, x2, y2) covers x1 .. x2-1 and y1 .. y2-1; one with x2 <= x1 or y2 <= y1 is empty.
#pragma once
#include <QRegion>
#include <cstdint>
#include <vector>

#include "platform/graphics_types.h"

class TCanvas;

constexpr int32_t RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3;
constexpr int32_t ALTERNATE = 1, WINDING = 2;
// Results of CombineRgn.
constexpr int32_t ERROR_REGION = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3;

struct TRegion {
  QRegion Pixels;
};

TRegion CreateRectRgn(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// A rectangle whose corners are quarters of a w x h ellipse.
TRegion CreateRoundRectRgn(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t w, int32_t h);
// A closed polygon, filled by winding number or by the even-odd rule.
TRegion CreatePolygonRgn(const std::vector<TPoint>& points, int32_t fillMode);
// The union of many rectangles and polygons, gathered row by row and built at once: the pixels of
// combining them one at a time with RGN_OR, without the cost of each combination.
class TRegionBuilder {
public:
  void AddRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Filled on its own, as CreatePolygonRgn does.
  void AddPolygon(const std::vector<TPoint>& points, int32_t fillMode);
  TRegion Finish() const;

private:
  struct TBox {
    int32_t x1, y1, x2, y2;
  };
  std::vector<TBox> boxes_;
};

// dest = a op b; returns the kind of the result.
int32_t CombineRgn(TRegion& dest, const TRegion& a, const TRegion& b, int32_t mode);
// Limits drawing on the canvas to the region (a copy); null removes the region clip.
void SelectClipRgn(TCanvas& canvas, const TRegion* region);
