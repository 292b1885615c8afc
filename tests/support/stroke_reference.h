// The painter's own stroke of point lists, as the reference a burnt picture is checked against.
#pragma once
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <cstdint>
#include <vector>

#include "imaging/core/bitmap.h"
#include "platform/graphics_types.h"

// Pixels still of the uniform grey background on burnt (24-bit) that lie inside a painter's
// round-capped, round-joined stroke of each line at this width, all their neighbours inside it too
// (the stroke's edge, where antialiasing and rounding differ, does not count).
inline int64_t MissedInterior(const std::vector<std::vector<TPoint>>& lines, int32_t width, TKVBitmap& burnt,
                              uint8_t background) {
  const int32_t w = burnt.GetWidth(), h = burnt.GetHeight();
  QImage reference(w, h, QImage::Format_RGB32);
  reference.fill(Qt::black);
  {
    QPainter p(&reference);
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const std::vector<TPoint>& line : lines) {
      QPolygonF polygon;
      for (const TPoint& pt : line) polygon << QPointF(pt.x + 0.5, pt.y + 0.5);
      p.drawPolyline(polygon);
    }
  }
  int64_t missed = 0;
  for (int32_t y = 1; y + 1 < h; ++y) {
    const QRgb* rows[3] = {reinterpret_cast<const QRgb*>(reference.constScanLine(y - 1)),
                           reinterpret_cast<const QRgb*>(reference.constScanLine(y)),
                           reinterpret_cast<const QRgb*>(reference.constScanLine(y + 1))};
    const uint8_t* out = burnt.GetScanLine(y);
    for (int32_t x = 1; x + 1 < w; ++x) {
      if (out[3 * x] != background || out[3 * x + 1] != background || out[3 * x + 2] != background) continue;
      bool inside = true;
      for (const QRgb* row : rows) inside = inside && qGreen(row[x - 1]) && qGreen(row[x]) && qGreen(row[x + 1]);
      missed += inside;
    }
  }
  return missed;
}
