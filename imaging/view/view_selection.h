// The animated polygons of an image view: the main selection outline and any that code adds.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/core/numeric_helpers.h"
#include "platform/graphics_types.h"

// kvspReplace replaces the selection; kvspAdd adds an outline to it.
enum TKVSelOp : uint8_t { kvspReplace, kvspAdd };

// A point whose x and y are both kvPolygonSeparator ends one closed outline and starts the next.
constexpr TPoint kvPolygonBreak{kvPolygonSeparator, kvPolygonSeparator};
inline bool KVIsBreak(const TPoint& p) { return p.x == kvPolygonSeparator && p.y == kvPolygonSeparator; }

using TKVAnimPolygonHandle = int32_t;

struct TKVAnimPolygon {
  TKVAnimPolygonHandle handle = 0;
  std::vector<TPoint> points;  // bitmap coordinates, breaks included
  TColor color1 = clBlack;
  TColor color2 = clWhite;
  bool animated = false;
  int32_t phase = 0;  // 0..9
  int32_t dashCounter = 0;
  TRect box{};  // left, top, right, bottom of the points
  bool visible = true;
  bool withGrips = false;
};

// Four points whose edges, the closing one included, run alternately vertical and horizontal,
// none of zero length.
bool _IsRectangle(const TPoint* points, int32_t count);
