// Copies of polygon-shaped areas between class-library bitmaps, painted through a clip region.
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <algorithm>
#include <vector>

#include "imaging/processing/bitmap_copy_tbitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

// The polygons of a separated point array, each offset by (dx, dy); those of fewer than 3 points
// are dropped.
std::vector<QPolygon> SplitPolygons(const TPoint* points, int32_t count, int32_t dx, int32_t dy) {
  // One polygon is open from the start, so a leading, trailing or doubled separator only leaves an
  // empty entry, which the size filter at the end removes.
  std::vector<QPolygon> polygons(1);
  for (int32_t i = 0; i < count; ++i) {
    // Only x is tested, so the y of a separator has no meaning.
    if (points[i].x == kvPolygonSeparator)
      polygons.emplace_back();
    else
      polygons.back() << QPoint(points[i].x + dx, points[i].y + dy);
  }
  std::erase_if(polygons, [](const QPolygon& p) { return p.size() < 3; });
  return polygons;
}

// Bounding box of the points that are not separators.
TRect BoundingBox(const TPoint* points, int32_t count) {
  // The box starts inside out. If no real point follows, Left stays above Right, and callers test
  // exactly that to stop.
  TRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t i = 0; i < count; ++i) {
    if (points[i].x == kvPolygonSeparator) continue;
    box.Left = std::min(box.Left, points[i].x);
    box.Top = std::min(box.Top, points[i].y);
    // Right and Bottom hold the largest coordinate itself and callers use them as exclusive ends:
    // points at x 10 and 30 give a width of 20, columns 10 to 29.
    box.Right = std::max(box.Right, points[i].x);
    box.Bottom = std::max(box.Bottom, points[i].y);
  }
  return box;
}

// Enlarges only, each axis on its own: a 100 x 50 bitmap asked for 80 x 60 becomes 100 x 60.
void Grow(TBitmap& bitmap, int32_t width, int32_t height) {
  if (width > bitmap.GetWidth() || height > bitmap.GetHeight())
    bitmap.SetSize(std::max(width, bitmap.GetWidth()), std::max(height, bitmap.GetHeight()));
}

// Paints the sourceRect of source into destRect of dest, clipped to each polygon in turn.
void PaintClipped(TBitmap& dest, const TBitmap& source, const QRect& destRect, const QRect& sourceRect,
                  const std::vector<QPolygon>& polygons) {
  if (polygons.empty() || dest.Empty() || source.Empty()) return;
  const QImage image = source.DrawingImage();
  TCanvasTarget& target = dest.CanvasTarget();
  QImage* surface = target.BeginPaint();
  if (!surface) return;
  {
    // The inner block destroys the painter before EndPaint, because a QPainter must be finished
    // with its surface before that surface is handed back.
    QPainter painter(surface);
    // Source mode replaces the destination pixels, alpha included, instead of blending over them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QPolygon& polygon : polygons) {
      // Each call replaces the previous clip. Where two polygons overlap, the area is painted
      // twice and stays filled; the even-odd rule cuts holes only within a single polygon.
      painter.setClipRegion(QRegion(polygon, Qt::OddEvenFill));
      painter.drawImage(destRect, image, sourceRect);
    }
  }
  target.EndPaint();
}

}  // namespace

void _CopyPolygonToPoint(TBitmap* source, const TPoint* polygon, int32_t count, TBitmap* dest, TPoint point) {
  if (!source || !dest || !polygon || count < 3 || source == dest) return;
  const TRect box = BoundingBox(polygon, count);
  if (box.Left > box.Right) return;
  const int32_t w = box.Right - box.Left, h = box.Bottom - box.Top;
  // The growth has to precede the painting, which can reach only the surface dest has at that
  // moment.
  Grow(*dest, point.x + w, point.y + h);
  // Clip and picture move by the same offset: with box.Left 10 and point.x 50, a vertex at x 10 is
  // clipped at 50, where source column 10 is drawn.
  PaintClipped(*dest, *source, QRect(point.x, point.y, w, h), QRect(box.Left, box.Top, w, h),
               SplitPolygons(polygon, count, point.x - box.Left, point.y - box.Top));
}

void _CopyPointToPolygon(TBitmap* source, const TPoint* polygon, int32_t count, TBitmap* dest, TPoint point) {
  if (!source || !dest || !polygon || count < 3 || source == dest) return;
  const TRect box = BoundingBox(polygon, count);
  if (box.Left > box.Right) return;
  const int32_t w = box.Right - box.Left, h = box.Bottom - box.Top;
  // The polygons keep their own coordinates here, so dest must reach the far corner of the box,
  // not just its size.
  Grow(*dest, box.Right, box.Bottom);
  PaintClipped(*dest, *source, QRect(box.Left, box.Top, w, h), QRect(point.x, point.y, w, h),
               SplitPolygons(polygon, count, 0, 0));
}

void _CopyPolygonBitmap(TBitmap* dest, TBitmap* source, int32_t x, int32_t y, const TPoint* polygon, int32_t count) {
  // No test of count is needed: too few points leave SplitPolygons with an empty list, and
  // PaintClipped then returns. dest keeps its size, so whatever falls outside it is lost.
  if (!source || !dest || !polygon || source == dest) return;
  const QRect whole(0, 0, source->GetWidth(), source->GetHeight());
  PaintClipped(*dest, *source, whole.translated(x, y), whole, SplitPolygons(polygon, count, 0, 0));
}
