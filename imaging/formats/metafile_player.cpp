// The shared drawing state of the metafile players and the GDI operations on a QPainter.
#include "imaging/formats/metafile_player.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "imaging/core/engines/dib_exchange.h"
#include "imaging/formats/metafile.h"

namespace {

// SaveDC drops further saves once this many states are stacked, so a file of nothing but saves
// cannot grow the stack without end.
constexpr size_t kMaxSavedStates = 4096;
// Device coordinates are held to -65536 to 65536 by Finite, and clips to twice that by BoundClip,
// which leaves room to add and subtract them as ints.
constexpr double kCoordinateLimit = 1 << 16;
constexpr double kMaxPenWidth = 1 << 14;
// In device pixels. DeviceFont reports a size of 0 above this, and Text then draws no letters.
constexpr double kMaxFontPixels = 4096;
// Compared with the outline's length divided by the pen width, so a wider pen may run further
// before its dashes are given up.
constexpr double kMaxDashes = 20000;
constexpr qsizetype kMaxTextLength = 2048;

// NaN and both infinities become 0 rather than a limit, because a clamp lets NaN through. 1e9
// becomes 65536.
double Finite(double v) { return std::isfinite(v) ? std::clamp(v, -kCoordinateLimit, kCoordinateLimit) : 0; }

// Counters for the whole process, shared by players on different threads. Relaxed order is enough,
// as no other data is published through them.
std::atomic<int64_t> gOutlinesBuilt{0}, gRegionsBuilt{0};

}  // namespace

int64_t KVMetafileOutlinesBuilt() { return gOutlinesBuilt.load(std::memory_order_relaxed); }
int64_t KVMetafileRegionsBuilt() { return gRegionsBuilt.load(std::memory_order_relaxed); }
// The counter is local to this source file, so code elsewhere that builds a region counts it
// through this function.
void KVCountRegionBuilt() { gRegionsBuilt.fetch_add(1, std::memory_order_relaxed); }

// ---- reader ----

uint16_t TMfReader::U16(size_t at) {
  // The position is compared first and the size subtracted after, so a huge position from the file
  // cannot wrap around as at + 2 could. A failed read gives 0 and clears ok. The reads here do not
  // set it again, so a caller may read several fields and test ok once.
  if (at > data_.size() || data_.size() - at < 2) {
    ok = false;
    return 0;
  }
  // Little-endian whatever the host: the bytes 34 12 give 0x1234.
  return uint16_t(data_[at] | data_[at + 1] << 8);
}

uint32_t TMfReader::U32(size_t at) {
  if (at > data_.size() || data_.size() - at < 4) {
    ok = false;
    return 0;
  }
  // Each byte is widened to unsigned before its shift. A plain byte would be promoted to int, and
  // one of 0x80 or more shifted by 24 would run into the sign bit.
  return uint32_t(data_[at]) | uint32_t(data_[at + 1]) << 8 | uint32_t(data_[at + 2]) << 16 |
         uint32_t(data_[at + 3]) << 24;
}

float TMfReader::F32(size_t at) {
  const uint32_t bits = U32(at);
  float f;
  // The bits are copied, not converted, so NaN and infinity from the file come out as they are and
  // have to be dealt with by whoever uses the value. A failed read gives 0.
  std::memcpy(&f, &bits, 4);
  return f;
}

std::span<const uint8_t> TMfReader::Bytes(size_t at, uint64_t count) {
  // The count is 64 bits wide so that a product of two file fields can be passed uncut. After this
  // test it is no larger than the data, and the narrowing below loses nothing. The result is a
  // view into the reader's data and lives no longer than that data does.
  if (at > data_.size() || data_.size() - at < count) {
    ok = false;
    return {};
  }
  return data_.subspan(at, static_cast<size_t>(count));
}

// ---- coordinates ----

TMfBudget TMfBudget::For(int64_t pictureArea, size_t fileBytes) {
  // Both inputs are bounded before they are multiplied by the rates, so that an absurd picture
  // size does not overflow the products.
  const int64_t area = std::clamp<int64_t>(pictureArea, 0, int64_t(1) << 40);
  const int64_t bytes = int64_t(std::min<size_t>(fileBytes, size_t(1) << 40));
  // The fill budget grows with the picture up to a fixed ceiling. The bitmap budget grows
  // likewise, but its ceiling rises with the file's size, since a longer file can carry more
  // bitmap data. The crossing budget depends on neither.
  return {std::min(TMfPlayer::kFillAllowance + TMfPlayer::kFillPerPixel * area, TMfPlayer::kFillCeiling),
          std::min(TMfPlayer::kBitmapAllowance + TMfPlayer::kBitmapPerPixel * area,
                   TMfPlayer::kBitmapCeiling + TMfPlayer::kBitmapPerByte * bytes),
          TMfPlayer::kCrossingCeiling};
}

TMfPlayer::TMfPlayer(QImage& target, const QRect& box, const std::atomic<bool>* aborting, TMfBudget* budget,
                     size_t fileBytes)
    : target_(&target), canvas_(target.rect()), aborting_(aborting), budget_(budget ? budget : &own_), box_(box),
      painter_(&target) {
  // Without a caller's budget, budget_ points at own_, which is filled in here. It is worked out
  // from the part of the box that lies on the target, so a box reaching far outside earns nothing
  // for its invisible part.
  if (!budget) {
    const QRect drawn = box & target.rect();
    own_ = TMfBudget::For(drawn.isEmpty() ? 0 : int64_t(drawn.width()) * drawn.height(), fileBytes);
  }
  // Shapes are drawn without antialiasing, and Prepare counts on that when it decides which modes
  // read the target.
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::TextAntialiasing, true);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  MappingChanged();
}

// The measuring form: it has a canvas rectangle but no image, and painter_ is left without a
// device. Drawing methods pay as usual and turn back at Measuring() before they paint, so new
// painting code needs the same test.
TMfPlayer::TMfPlayer(const QRect& canvas, const QRect& box, TMfBudget& budget, const std::atomic<bool>* aborting)
    : target_(nullptr), canvas_(canvas), aborting_(aborting), budget_(&budget), box_(box) {
  MappingChanged();
}

// ---- work ----

namespace {

bool Pay(int64_t& left, int64_t pixels, bool& exhausted) {
  // Once a payment has failed, later ones fail too, even small ones that would still fit. With 100
  // left, 60 is paid and leaves 40, 50 is refused, and a following 10 is refused as well. A
  // refused amount is not taken off.
  if (exhausted || pixels > left) {
    exhausted = true;
    return false;
  }
  left -= pixels;
  return true;
}

}  // namespace

bool TMfPlayer::Spend(int64_t pixels) {
  // Payments of nothing are not counted, while a refused payment above 0 is.
  payments_ += pixels > 0;
  return Pay(budget_->fill, pixels, exhausted_);
}

bool TMfPlayer::SpendBitmap(int64_t pixels) {
  payments_ += pixels > 0;
  return Pay(budget_->bitmap, pixels, exhausted_);
}

bool TMfPlayer::SpendCrossings(int64_t work) {
  payments_ += work > 0;
  return Pay(budget_->crossings, work, exhausted_);
}

int64_t TMfPlayer::FillRate(const TMfBrush& brush) {
  // The same test as in DeviceBrush: a pattern style without an image is painted in the plain
  // colour there, and so pays the plain rate here. The two have to change together.
  const bool pattern = (brush.style == 3 || brush.style == 5 || brush.style == 6) && !brush.pattern.isNull();
  return brush.style == 2 || pattern ? kPatternFillRate : 1;
}

// Builds running sums over the clip's rows: rowRects_[i] is the number of rectangles met on the
// rows before row i, one rectangle counting once for each row it spans. With two rectangles on
// rows 0 to 2 and one on row 3 the sums are 0, 2, 4, 6, 7, and rows 1 to 3 hold 7 - 2 = 5.
void TMfPlayer::CountClipRows() {
  // Marked as counted before the early return, so that a clip wholly off the canvas is not counted
  // again for each shape. Its rowRects_ stays empty, which ClipCost reads as no rows.
  countedClip_ = clipGeneration_;
  rowRects_.clear();
  const QRect box = st.clip ? st.clip->boundingRect() & canvas_ : QRect();
  if (box.isEmpty()) return;
  rowRectsTop_ = box.top();
  // One entry more than there are rows, to take the -1 of a rectangle that ends on the last row.
  std::vector<int64_t> starts(size_t(box.height()) + 1, 0);
  for (const QRect& r : *st.clip) {
    const QRect part = r & box;
    if (part.isEmpty()) continue;
    ++starts[size_t(part.top() - box.top())];
    --starts[size_t(part.bottom() + 1 - box.top())];
  }
  rowRects_.assign(size_t(box.height()) + 1, 0);
  int64_t onRow = 0;
  for (size_t i = 0; i < size_t(box.height()); ++i) {
    onRow += starts[i];
    rowRects_[i + 1] = rowRects_[i] + onRow;
  }
}

int64_t TMfPlayer::ClipCost(double top, double bottom) {
  // No clip, or a clip of one rectangle, costs nothing extra. Otherwise the result has two parts:
  // the setup, charged once per clip generation, and the rectangles on the rows that the shape
  // touches.
  if (!st.clip || st.clip->rectCount() <= 1) return 0;
  int64_t cost = 0;
  if (paidClip_ != clipGeneration_) {
    paidClip_ = clipGeneration_;
    const QRect box = st.clip->boundingRect() & canvas_;
    cost += kClipRowSetupCost * int64_t(std::max(0, box.height())) + kClipSetupCost * st.clip->rectCount();
  }
  if (countedClip_ != clipGeneration_) CountClipRows();
  // Written as a negation so that NaN rows end here too. A setup charged above is still returned.
  if (rowRects_.empty() || !(top < bottom)) return cost;
  const double last = double(rowRects_.size() - 1);
  // Rows touched in part count whole. With the clip starting at row 0, a shape from 2.3 to 4.1
  // gives from = 2 and to = 5, which is rows 2, 3 and 4. Clamping to the table makes a shape above
  // or below the clip cost 0.
  const size_t from = size_t(std::clamp(std::floor(top) - rowRectsTop_, 0.0, last));
  const size_t to = size_t(std::clamp(std::ceil(bottom) - rowRectsTop_, 0.0, last));
  return cost + kClipRowRectangleCost * (rowRects_[to] - rowRects_[from]);
}

QRectF TMfPlayer::Drawable() const {
  QRect r = canvas_;
  // The clip's bounding rectangle stands in for the clip itself, so the result may be larger than
  // what can really be painted, but not smaller.
  if (st.clip) r &= st.clip->boundingRect();
  return r.isEmpty() ? QRectF() : QRectF(r);
}

int64_t TMfPlayer::VisibleArea(const QRectF& device) const {
  if (!device.isValid() && device.isNull()) return 0;
  // Rounded outwards, so a sliver still counts: x from 3.2 to 3.4 takes one whole column. A
  // rectangle with negative sides is turned the right way round first.
  QRect r = device.normalized().toAlignedRect() & canvas_;
  if (st.clip) r &= st.clip->boundingRect();
  return r.isEmpty() ? 0 : int64_t(r.width()) * r.height();
}

namespace {

// The part of a polygon on the inner side of one edge of a rectangle (Sutherland-Hodgman): inside
// the rectangle every point keeps its winding number, so the parts still cover what the whole did.
void ClipSide(const QPolygonF& in, QPolygonF& out, int side, double v) {
  // in and out must be different polygons, since out is emptied before in is read. Sides 0 to 3
  // are left, right, top and bottom, the order of the array in ClippedTo.
  out.clear();
  const auto inside = [&](const QPointF& p) {
    switch (side) {
      case 0: return p.x() >= v;
      case 1: return p.x() <= v;
      case 2: return p.y() >= v;
      default: return p.y() <= v;
    }
  };
  const auto cross = [&](const QPointF& a, const QPointF& b) {
    // Called only for a and b on different sides of v, so their coordinates differ and the
    // division is never by zero. One coordinate of the result is v itself, with no rounding. For
    // the left side at 0, a = (-2, 0) and b = (2, 4) give t = 0.5 and the point (0, 2).
    const double t = side < 2 ? (v - a.x()) / (b.x() - a.x()) : (v - a.y()) / (b.y() - a.y());
    return side < 2 ? QPointF(v, a.y() + t * (b.y() - a.y())) : QPointF(a.x() + t * (b.x() - a.x()), v);
  };
  const qsizetype n = in.size();
  for (qsizetype i = 0; i < n; ++i) {
    // The point before the first is the last one, so the polygon is taken as closed even if it
    // does not repeat its first point.
    const QPointF& a = in[(i + n - 1) % n];
    const QPointF& b = in[i];
    const bool ia = inside(a), ib = inside(b);
    // Coming in adds the crossing and then the point, going out adds the crossing alone, and
    // staying outside adds nothing.
    if (ib) {
      if (!ia) out << cross(a, b);
      out << b;
    } else if (ia) {
      out << cross(a, b);
    }
  }
}

// The sum of the triangles' areas of a fan from the first point: every point of the polygon's
// fill, by either rule, lies in one of them.
double FanArea(const QPolygonF& p) {
  double sum = 0;
  for (qsizetype i = 1; i + 1 < p.size(); ++i) {
    const QPointF a = p[i] - p[0], b = p[i + 1] - p[0];
    // Absolute values keep triangles of opposite turn from cancelling. The bow tie (0,0), (2,2),
    // (2,0), (0,2) has a signed sum of 0, while this gives 8, halved to 4. The result may exceed
    // the true area, which suits an estimate of cost.
    sum += std::fabs(a.x() * b.y() - a.y() * b.x());
  }
  return sum / 2;
}

// The rows a scan conversion walks for a polygon's edges: each edge on every row it spans.
double EdgeRows(const QPolygonF& p) {
  double rows = 0;
  // The added 1 makes a level edge cost a row as well. A rectangle of four points, 10 high, gives
  // 2 * 11 + 2 * 1 = 24.
  for (qsizetype i = 0; i < p.size(); ++i) rows += std::fabs(p[i].y() - p[(i + 1) % p.size()].y()) + 1;
  return rows;
}

// Each edge's first row and the row past its last, as +1 and -1 of the count of edges on a row.
void AddEdgeRows(const QPolygonF& p, std::vector<std::pair<int64_t, int>>& changes) {
  for (qsizetype i = 0; i < p.size(); ++i) {
    const double a = p[i].y(), b = p[(i + 1) % p.size()].y();
    // The end is one past the last row touched: an edge from y = 2.5 to 4.2 adds +1 at row 2 and
    // -1 at row 5, and so counts on rows 2, 3 and 4.
    changes.emplace_back(int64_t(std::floor(std::min(a, b))), 1);
    changes.emplace_back(int64_t(std::floor(std::max(a, b))) + 1, -1);
  }
}

// The number of edges on each row times the places they can take on it (at most places), summed
// over the rows.
double CrossingWork(std::vector<std::pair<int64_t, int>>& changes, double places) {
  // Sorts the caller's list in place. Changes on the same row may come in either order, since the
  // stretch between them is 0 rows long and adds nothing.
  std::sort(changes.begin(), changes.end());
  double sum = 0, onRow = 0;
  for (size_t i = 0; i + 1 < changes.size(); ++i) {
    onRow += changes[i].second;
    // For 3 edges over 10 rows with room for 2 places the sum grows by 3 * 2 * 10 = 60. Without
    // the bound by places, many edges pressed into a narrow shape would be charged as their full
    // square.
    sum += onRow * std::min(onRow, places) * double(changes[i + 1].first - changes[i].first);
  }
  return sum;
}

// The parameters in (0, 1), in order, where a cubic's y turns: it runs one way between them.
int CubicTurns(double y0, double y1, double y2, double y3, double turns[2]) {
  // half the derivative's coefficients: a t^2 + 2 b t + c
  const double a = y3 - 3 * y2 + 3 * y1 - y0, b = y0 - 2 * y1 + y2, c = y1 - y0;
  int n = 0;
  const auto add = [&](double t) {
    if (t > 0 && t < 1) turns[n++] = t;
  };
  // With almost no cubic term, dividing by a would blow up, so the linear equation 2bt + c = 0 is
  // solved instead. The heights 0, 1, 1, 0 give a = 0, b = -1, c = 1 and the turn at t = 0.5.
  if (std::fabs(a) < 1e-12 * (std::fabs(b) + std::fabs(c) + 1)) {
    if (b != 0) add(-c / (2 * b));
  } else {
    const double d = b * b - a * c;
    // At d = 0 the slope touches zero without changing sign, so the curve keeps its direction and
    // there is no turn to report.
    if (d > 0) {
      const double r = std::sqrt(d);
      add((-b - r) / a);
      add((-b + r) / a);
    }
  }
  // A negative a makes the larger root come first, while the caller walks the turns from 0 to 1.
  if (n == 2 && turns[0] > turns[1]) std::swap(turns[0], turns[1]);
  return n;
}

// The rows of a rectangle each edge of a path spans, widened by reach rows each way, as in
// AddEdgeRows; a curve counts as one edge for each part of it that runs one way up or down (a
// cubic crosses a row up to three times), over that part's rows, and over the columns of its
// control points. An edge left or right of the rectangle still takes part on its rows, at the
// side; covered grows by the columns of the edges. closed: each figure is closed, as a fill does.
void AddPathEdgeRows(const QPainterPath& path, const QTransform& t, bool closed, double reach, const QRectF& r,
                     std::vector<std::pair<int64_t, int>>& changes, QRectF& covered) {
  // Takes the box around the given points as one edge. Vertically the edge is cut to the rectangle
  // or dropped. Horizontally it is moved to the nearest side instead, because an edge off to the
  // left still has to be ordered on its rows.
  const auto edge = [&](std::initializer_list<QPointF> points) {
    double top = INFINITY, bottom = -INFINITY, left = INFINITY, right = -INFINITY;
    for (const QPointF& p : points) {
      top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
      left = std::min(left, p.x()), right = std::max(right, p.x());
    }
    top = std::max(top - reach, r.top()), bottom = std::min(bottom + reach, r.bottom());
    if (!(top <= bottom && left <= right)) return;  // above or below, or not a number
    left = std::clamp(left - reach, r.left(), r.right()), right = std::clamp(right + reach, r.left(), r.right());
    changes.emplace_back(int64_t(std::floor(top)), 1);
    changes.emplace_back(int64_t(std::floor(bottom)) + 1, -1);
    covered |= QRectF(QPointF(left, top), QPointF(right, bottom));
  };
  QPointF start, last;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QPointF p = t.map(QPointF(e));
    if (e.type == QPainterPath::MoveToElement) {
      // A new move ends the figure before it, so the closing edge of that figure is added here.
      // The last figure has no move after it and is closed after the loop.
      if (closed && i > 0 && last != start) edge({last, start});
      start = p;
    } else if (e.type == QPainterPath::LineToElement) {
      edge({last, p});
    } else if (e.type == QPainterPath::CurveToElement && i + 2 < path.elementCount()) {
      // Qt stores a cubic as three elements in a row: the first control point, the second, and the
      // end. That is why the index skips two more below.
      const QPointF c2 = t.map(QPointF(path.elementAt(i + 1))), end = t.map(QPointF(path.elementAt(i + 2)));
      const double left = std::min({last.x(), p.x(), c2.x(), end.x()}), right = std::max({last.x(), p.x(), c2.x(), end.x()});
      const auto y = [&](double u) {
        const double v = 1 - u;
        return v * v * v * last.y() + 3 * v * v * u * p.y() + 3 * v * u * u * c2.y() + u * u * u * end.y();
      };
      double turns[2];
      const int n = CubicTurns(last.y(), p.y(), c2.y(), end.y(), turns);
      double from = 0;
      for (int k = 0; k <= n; ++k) {
        const double to = k < n ? turns[k] : 1;
        // Between two turns the curve's y runs one way, so the two end heights bound that part.
        // Its x is bounded by all four points, since a cubic stays within their hull. The heights
        // 0, 12, 12, 0 turn at 0.5 with y = 9, which gives one edge from 0 to 9 and one from 9
        // back to 0.
        edge({QPointF(left, y(from)), QPointF(right, y(to))});
        from = to;
      }
      i += 2;
      last = end;
      continue;
    }
    last = p;
  }
  if (closed && path.elementCount() > 0 && last != start) edge({last, start});
}

// The work of ordering the edges of a path on the rows of a rectangle (see kCrossingCeiling).
int64_t PathCrossings(const QPainterPath& path, const QTransform& t, bool closed, double reach, const QRectF& r) {
  if (r.isEmpty()) return 0;
  std::vector<std::pair<int64_t, int>> changes;
  QRectF covered;
  AddPathEdgeRows(path, t, closed, reach, r, changes, covered);
  // The bound of 1e15 comes before the conversion, as a double too large for int64_t has no
  // defined result. The places on a row are the columns the edges cover, plus one.
  return int64_t(std::min(CrossingWork(changes, std::ceil(covered.width()) + 1), 1e15));
}

// The part of a polygon inside a rectangle, every point there keeping its winding number.
QPolygonF ClippedTo(const QPolygonF& polygon, const QRectF& r) {
  const double sides[4] = {r.left(), r.right(), r.top(), r.bottom()};
  QPolygonF clipped = polygon, work;
  for (int side = 0; side < 4 && !clipped.isEmpty(); ++side) {
    ClipSide(clipped, work, side, sides[side]);
    // The result of one side is the input of the next, and swapping reuses the storage of both
    // polygons.
    std::swap(clipped, work);
  }
  return clipped;
}

// The polygon a device path's region is made of, as the fill covers it. The region is built row
// by row: a path reaching far past the picture is clipped to a band about it (which may move
// its edges by a rounding), so that its rows stay few; one within the band is taken whole.
QPolygonF RegionPolygon(const QPainterPath& path, Qt::FillRule rule, const QRect& picture) {
  QPainterPath p = path;
  // The rule is set on a copy before the subpaths are joined into one polygon; the caller's path
  // is left as it is.
  p.setFillRule(rule);
  const QPolygonF polygon = p.toFillPolygon();
  // For a picture 100 wide starting at 0, the band runs from -4196 to 4296.
  const QRectF band = QRectF(picture).adjusted(-picture.width() - 4096, -picture.height() - 4096,
                                               picture.width() + 4096, picture.height() + 4096);
  return band.contains(polygon.boundingRect()) ? polygon : ClippedTo(polygon, band);
}

// The length of a device outline's segments inside a rectangle (Liang-Barsky).
double ClippedLength(const QPainterPath& outline, const QRectF& r) {
  double total = 0;
  for (const QPolygonF& line : outline.toSubpathPolygons()) {
    for (qsizetype i = 1; i < line.size(); ++i) {
      const QPointF a = line[i - 1], d = line[i] - a;
      double t0 = 0, t1 = 1;
      // For each side the segment is inside where t * p <= q. A negative p means that the segment
      // enters across that side and raises t0; a positive p means that it leaves and lowers t1.
      const double p[4] = {-d.x(), d.x(), -d.y(), d.y()};
      const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
      bool out = false;
      for (int k = 0; k < 4 && !out; ++k) {
        // Parallel to this side: the whole segment is in or out as far as this side goes, and
        // dividing by p would be dividing by zero.
        if (p[k] == 0) {
          out = q[k] < 0;
        } else {
          const double t = q[k] / p[k];
          if (p[k] < 0) t0 = std::max(t0, t);
          else t1 = std::min(t1, t);
          out = t0 > t1;
        }
      }
      // From (-10, 5) to (30, 5) in a rectangle spanning 0 to 20, t0 is 0.25 and t1 is 0.75, so
      // half of the length 40 is added: 20.
      if (!out) total += (t1 - t0) * std::hypot(d.x(), d.y());
    }
  }
  return total;
}

}  // namespace

int64_t TMfPlayer::FillCost(const QPainterPath& area, int64_t& crossings) const {
  return FillCostWithin(area, Drawable(), VisibleArea(area.boundingRect()), crossings);
}

int64_t TMfPlayer::FillCostWithin(const QPainterPath& area, const QRectF& drawable, int64_t boxArea,
                                  int64_t& crossings) const {
  // Set first, so that a caller gets 0 crossings from the early return as well.
  crossings = 0;
  if (drawable.isEmpty() || boxArea == 0) return 0;
  double ink = 0, edgeRows = 0;
  std::vector<std::pair<int64_t, int>> rowChanges;
  QRectF covered;
  for (const QPolygonF& polygon : area.toSubpathPolygons()) {
    // Cut to the drawable part before anything is measured, so that a huge polygon showing one
    // corner pays for that corner.
    const QPolygonF clipped = ClippedTo(polygon, drawable);
    if (clipped.isEmpty()) continue;
    // the pixels along the edges, whose centres a thin shape may still cover
    const QRectF box = clipped.boundingRect();
    ink += FanArea(clipped) + box.width() + box.height() + 1;
    edgeRows += EdgeRows(clipped);
    AddEdgeRows(clipped, rowChanges);
    covered |= box;
  }
  crossings = int64_t(std::min(CrossingWork(rowChanges, std::ceil(covered.width()) + 1), 1e15));
  // a thin shape of many edges costs its scan conversion, however little it covers
  return std::min(boxArea, int64_t(std::ceil(ink))) + int64_t(std::min(edgeRows * kEdgeRowCost, 1e15));
}

int64_t TMfPlayer::RegionArea(const QRegion& region) const {
  QRegion visible = region & canvas_;
  if (st.clip) visible &= *st.clip;
  int64_t pixels = 0;
  // The rectangles of a QRegion do not overlap, so their areas add up to the exact number of
  // pixels.
  for (const QRect& r : visible) pixels += int64_t(r.width()) * r.height();
  return pixels;
}

QRegion TMfPlayer::BandedRegion(std::vector<QRect> rects) {
  // A sweep from top to bottom: the rows are cut into bands at every top and bottom, and in each
  // band the spans present are merged. Squares covering 0 to 9 and 5 to 14 in both directions give
  // rows 0-4 with [0, 9], rows 5-9 with [0, 14] and rows 10-14 with [5, 14]. Empty rectangles go
  // first, as their bottom lies above their top.
  std::erase_if(rects, [](const QRect& r) { return r.isEmpty(); });
  if (rects.empty()) return QRegion();
  // the rows where a band starts: every top and every row past a bottom
  std::vector<int64_t> edges;
  edges.reserve(rects.size() * 2);
  for (const QRect& r : rects) edges.push_back(r.top()), edges.push_back(int64_t(r.bottom()) + 1);
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  const auto byLeft = [](const QRect& a, const QRect& b) { return a.left() < b.left(); };
  // Paid before the sweep begins, and again per band for the rectangles active in it. A refusal
  // returns an empty region, which by itself looks like a region without area; exhausted_ tells
  // the two apart.
  if (!Pay(budget_->crossings, kRegionBandCost * int64_t(rects.size() + edges.size()), exhausted_)) return QRegion();
  std::vector<QRect> active, out;
  std::vector<std::pair<int, int>> band, above;  // merged [left, right] of this band and the one above
  size_t next = 0, aboveFirst = 0;
  int64_t aboveEnd = INT64_MIN;
  for (size_t k = 0; k + 1 < edges.size(); ++k) {
    const int64_t top = edges[k], end = edges[k + 1];
    // Erasing keeps the order, so the rectangles that remain are still sorted by their left side.
    // Only those added for this band need sorting before the two runs are merged, which is cheaper
    // than sorting the whole list for each band.
    std::erase_if(active, [&](const QRect& r) { return int64_t(r.bottom()) < top; });
    const size_t kept = active.size();
    while (next < rects.size() && rects[next].top() <= top) active.push_back(rects[next++]);
    std::sort(active.begin() + std::ptrdiff_t(kept), active.end(), byLeft);
    std::inplace_merge(active.begin(), active.begin() + std::ptrdiff_t(kept), active.end(), byLeft);
    if (!Pay(budget_->crossings, kRegionBandCost * int64_t(active.size()), exhausted_)) return QRegion();
    band.clear();
    for (const QRect& r : active) {
      // QRect's right side is inclusive, so spans that merely touch are joined too: [0, 4] and [5,
      // 9] become [0, 9]. The sum is done in 64 bits, as right may be the largest int.
      if (!band.empty() && int64_t(r.left()) <= int64_t(band.back().second) + 1)
        band.back().second = std::max(band.back().second, r.right());
      else
        band.emplace_back(r.left(), r.right());
    }
    // A gap between rectangles: forgetting the band above keeps the next one from being joined
    // across it.
    if (band.empty()) {
      above.clear();
      continue;
    }
    // Both tests are needed: the same spans, and no rows between. Growing the band above keeps a
    // tall rectangle one rectangle, however many edges of others cut its rows.
    if (band == above && aboveEnd == top) {
      // the same as the band above: that band grows down
      for (size_t i = aboveFirst; i < out.size(); ++i) out[i].setBottom(int(end - 1));
    } else {
      aboveFirst = out.size();
      // Tested before the rectangles are added, so the list never passes the limit. Going past it
      // ends the play's spending just as a refused payment does.
      if (out.size() + band.size() > size_t(kMaxRegionRects)) {
        exhausted_ = true;
        return QRegion();
      }
      for (const auto& [l, r] : band) out.emplace_back(QPoint(l, int(top)), QPoint(r, int(end - 1)));
      std::swap(band, above);
    }
    aboveEnd = end;
  }
  QRegion region;
  // setRects takes the rectangles as they are and expects them sorted by band, then by left side,
  // without overlap. The sweep has produced them in that order.
  if (out.size() <= size_t(INT32_MAX)) region.setRects(out.data(), int(out.size()));
  return region;
}

bool TMfPlayer::SpendOn(const QPainterPath& area, const QPainterPath& outline, bool fill, bool stroke) {
  int64_t pixels = 0, crossings = 0;
  // a hollow shape fills nothing; a filled one pays for what it covers, at its brush's rate
  const bool plain = st.rop2 == 1 || st.rop2 == 16;
  if (fill && (!st.brush.Null() || plain)) pixels += FillCost(area, crossings) * (plain ? 1 : FillRate(st.brush));
  if (stroke && !st.pen.Null()) {
    // a long thin line covers its length inside the target times its width, not its box
    const double width = DevicePen().widthF() + 1;
    // Widened by the pen, so that a line just off the picture whose width reaches into it still
    // pays.
    const QRectF box = outline.boundingRect().adjusted(-width, -width, width, width);
    const QRectF drawable = Drawable();
    const double along = drawable.isEmpty() ? 0 : ClippedLength(outline, drawable.adjusted(-width, -width, width, width)) * width;
    // The smaller of the two estimates. A thin diagonal over a picture of 1000 by 1000 has a
    // length of about 1414 and a width of 1 + 1, so it pays about 2829 pixels and not the million
    // of its box.
    pixels += std::min<int64_t>(VisibleArea(box), std::isfinite(along) ? int64_t(std::min(along, 1e15)) + 1 : 0);
    // a wide line is filled as its outline, two edges a segment: about the work of filling the line
    const double penWidth = DevicePen().widthF();
    // A line one pixel wide skips this, while a wider one has its edges widened by half the pen on
    // both sides.
    if (penWidth > 1) crossings += PathCrossings(outline, QTransform(), false, penWidth / 2, drawable);
  }
  // nothing of it on the picture: not drawn (not even the clip set up for it)
  if (pixels <= 0) return false;
  const QRectF rows = (fill ? area.boundingRect() : QRectF()) | (stroke ? outline.boundingRect() : QRectF());
  const double reach = stroke ? DevicePen().widthF() + 1 : 0;
  pixels += ClipCost(rows.top() - reach, rows.bottom() + reach);
  // The pixels are paid first; if they are refused, the crossings are not tried.
  return Spend(pixels) && SpendCrossings(crossings);
}

QPointF TMfPlayer::Clamp(QPointF p) { return QPointF(Finite(p.x()), Finite(p.y())); }

QTransform TMfPlayer::LogicalToDevice() const {
  // An extent of 0, or one that is not a number, counts as 1, so that the divisions below stay
  // finite.
  const auto ext = [](double v) { return v == 0 || !std::isfinite(v) ? 1.0 : v; };
  // Here the window is stretched over box_, and the mapping mode, viewport, world and outer
  // transforms play no part. A window 200 wide in a box 100 wide gives a scale of 0.5.
  if (wmf) {
    const double sx = box_.width() / ext(st.windowExt.x()), sy = box_.height() / ext(st.windowExt.y());
    // Qt applies the left factor first: the window origin moves to 0, then comes the scale, then
    // the move to the box.
    return QTransform::fromTranslate(-st.windowOrg.x(), -st.windowOrg.y()) * QTransform::fromScale(sx, sy) *
           QTransform::fromTranslate(box_.x(), box_.y());
  }
  double sx = 1, sy = 1;
  switch (st.mapMode) {
    // These scales are millimetres per logical unit, turned into pixels further down. y is
    // negative because it runs up in these modes and down on the device.
    case kMmLoMetric: sx = 0.1, sy = -0.1; break;
    case kMmHiMetric: sx = 0.01, sy = -0.01; break;
    case kMmLoEnglish: sx = 0.254, sy = -0.254; break;
    case kMmHiEnglish: sx = 0.0254, sy = -0.0254; break;
    case kMmTwips: sx = 25.4 / 1440, sy = -25.4 / 1440; break;
    default: break;
  }
  // The test by range relies on the five fixed modes having consecutive values.
  if (st.mapMode >= kMmLoMetric && st.mapMode <= kMmTwips) {
    sx *= pixelsPerMmX;
    sy *= pixelsPerMmY;
  } else if (st.mapMode == kMmAnisotropic || st.mapMode == kMmIsotropic) {
    sx = st.viewportExt.x() / ext(st.windowExt.x());
    sy = st.viewportExt.y() / ext(st.windowExt.y());
    if (st.mapMode == kMmIsotropic) {
      // Both axes take the smaller scale, so that the window fits the viewport undistorted, and
      // each keeps its sign: 2 and -3 become 2 and -2.
      const double s = std::min(std::fabs(sx), std::fabs(sy));
      sx = std::copysign(s, sx);
      sy = std::copysign(s, sy);
    }
  }
  const QTransform page = QTransform::fromTranslate(-st.windowOrg.x(), -st.windowOrg.y()) *
                          QTransform::fromScale(sx, sy) *
                          QTransform::fromTranslate(st.viewportOrg.x(), st.viewportOrg.y());
  // World first, then page, then outer; the order matters as soon as one of them rotates or moves.
  return st.world * page * outer;
}

// xf_ is a cached result. Code that changes the window, viewport, mapping mode, world or outer
// transform has to call this before the next coordinate is mapped.
void TMfPlayer::MappingChanged() { xf_ = LogicalToDevice(); }

QRectF TMfPlayer::RectToDevice(double l, double t, double r, double b) const {
  // The corners may come in either order, or be swapped by a mirrored mapping. The result has its
  // smaller corner first and whole pixels: x of 10.4 and 3.6 gives 4 to 10.
  const QPointF a = ToDevice({l, t}), c = ToDevice({r, b});
  return QRectF(QPointF(std::round(std::min(a.x(), c.x())), std::round(std::min(a.y(), c.y()))),
                QPointF(std::round(std::max(a.x(), c.x())), std::round(std::max(a.y(), c.y()))));
}

// ---- state ----

void TMfPlayer::SaveDC() {
  if (saved_.size() < kMaxSavedStates) saved_.push_back(st);
}

void TMfPlayer::RestoreDC(int32_t which) {
  if (saved_.empty()) return;
  // Negative: relative to the current state; positive: the state of that number.
  int64_t keep = which < 0 ? int64_t(saved_.size()) + which : int64_t(which) - 1;
  // With three saved states, -1 gives keep = 2, the latest, and 1 gives keep = 0, the first. A
  // number outside the stack, 0 included, changes nothing.
  if (keep < 0 || keep >= int64_t(saved_.size())) return;
  // Taken out before the state is overwritten, to be compared with the restored clip further down.
  const std::optional<QRegion> clip = std::move(st.clip);
  st = saved_[static_cast<size_t>(keep)];
  // The restored state and those saved after it leave the stack, so the same number cannot be
  // restored twice.
  saved_.resize(static_cast<size_t>(keep));
  MappingChanged();
  // the same clip back (shared, or equal) is not set up again
  if (clip.has_value() != st.clip.has_value() || (clip && !(*clip == *st.clip))) ClipChanged();
}

TMfObject* TMfPlayer::ObjectSlot(size_t index) {
  // An index past the limit gives null, which the caller has to test; a file's index could
  // otherwise ask for any amount of memory. The vector may move when it grows, so the pointer
  // holds only until the next call that enlarges it.
  if (index >= objectLimit) return nullptr;
  if (index >= objects.size()) objects.resize(index + 1);
  return &objects[index];
}

void TMfPlayer::SelectObject(size_t index) {
  if (index >= objects.size()) return;
  // The values are copied into the state, so deleting or replacing the object later leaves the
  // current pen, brush or font as it was. An index never filled is ignored.
  const TMfObject& o = objects[index];
  if (o.kind == TMfObject::okPen) st.pen = o.pen;
  if (o.kind == TMfObject::okBrush) st.brush = o.brush;
  if (o.kind == TMfObject::okFont) st.font = o.font;
  if (o.kind == TMfObject::okRegion) {
    // A WMF region selected: the clip becomes that region.
    SetClip(DeviceRegion(o.region), kRgnCopy);
  }
}

void TMfPlayer::DeleteObject(size_t index) {
  // The slot is emptied but stays, because the other objects are known by their index.
  if (index < objects.size()) objects[index] = TMfObject{};
}

void TMfPlayer::SelectStock(uint32_t stock) {
  static const int greys[] = {255, 192, 128, 64, 0};
  // The table runs from white to black, so stock 2 is the grey of 128. A number that matches none
  // of these tests leaves the state as it is.
  if (stock <= 4) st.brush = TMfBrush{0, QColor(greys[stock], greys[stock], greys[stock]), 0, {}};
  if (stock == 5) st.brush = TMfBrush{1, Qt::white, 0, {}};
  if (stock == 6) st.pen = TMfPen{0, 0, Qt::white};
  if (stock == 7) st.pen = TMfPen{0, 0, Qt::black};
  if (stock == 8) st.pen = TMfPen{5, 0, Qt::black};
  if (stock >= 10 && stock <= 17 && stock != 15) st.font = TMfFont{};
}

// Clips stay within twice the coordinate limit, so that offsets never overflow.
void TMfPlayer::BoundClip() {
  // 131072 on each side of 0. ClipChanged follows even when there is no clip, since going from a
  // clip to none has to reach the painter too.
  const int limit = int(2 * kCoordinateLimit);
  if (st.clip) *st.clip &= QRect(-limit, -limit, 2 * limit, 2 * limit);
  ClipChanged();
}

QRegion TMfPlayer::DeviceRegion(const QRegion& logical) {
  std::vector<QRect> device;
  device.reserve(size_t(logical.rectCount()));
  // QRect's right and bottom are inclusive, so 1 is added to get the true edges: columns 0 to 9 at
  // a scale of 2 become 0 to 20, not 0 to 18. Rounding can make neighbours overlap, which
  // BandedRegion resolves.
  for (const QRect& r : logical) device.push_back(RectToDevice(r.left(), r.top(), r.right() + 1.0, r.bottom() + 1.0).toRect());
  return BandedRegion(std::move(device));
}

void TMfPlayer::SetClip(const std::optional<QRegion>& region, int32_t mode) {
  // A copy replaces the clip without looking at the old one, and a copy of no region removes the
  // clip. The other modes need a region and do nothing without one.
  if (mode == kRgnCopy) {
    st.clip = region;
    BoundClip();
    return;
  }
  if (!region) return;
  const QRegion all(canvas_);
  // Without a clip the whole canvas is the starting point, so excluding a rectangle leaves the
  // canvas around it.
  const QRegion current = st.clip ? *st.clip : all;
  // combining regions walks the rectangles of both
  if (!Pay(budget_->fill, kRegionRectangleCost * (int64_t(current.rectCount()) + region->rectCount()), exhausted_))
    return;
  switch (mode) {
    case kRgnAnd: st.clip = current & *region; break;
    case kRgnOr: st.clip = current | *region; break;
    case kRgnXor: st.clip = current ^ *region; break;
    case kRgnDiff: st.clip = current - *region; break;
    default: break;
  }
  BoundClip();
}

void TMfPlayer::IntersectClipRect(double l, double t, double r, double b) {
  SetClip(QRegion(RectToDevice(l, t, r, b).toRect()), kRgnAnd);
}

void TMfPlayer::ExcludeClipRect(double l, double t, double r, double b) {
  SetClip(QRegion(RectToDevice(l, t, r, b).toRect()), kRgnDiff);
}

void TMfPlayer::OffsetClip(double dx, double dy) {
  if (!st.clip) return;
  // The offset is a distance, so it is the difference of two mapped points, in which the
  // translation of the mapping cancels out.
  const QPointF a = ToDevice({0, 0}), b = ToDevice({dx, dy});
  if (!Pay(budget_->fill, kRegionRectangleCost * st.clip->rectCount(), exhausted_)) return;
  st.clip->translate(int(std::lround(b.x() - a.x())), int(std::lround(b.y() - a.y())));
  BoundClip();
}

// ---- pens, brushes, raster operations ----

QPen TMfPlayer::DevicePen() const {
  if (st.pen.Null()) return Qt::NoPen;
  // The root of the area scale, one width for both axes: scales of 2 and 8 give 4. Taking the
  // absolute value keeps a mirrored mapping from giving the root of a negative number.
  const double scale = std::sqrt(std::fabs(xf_.determinant()));
  double width = st.pen.width * (std::isfinite(scale) ? scale : 1);
  QPen pen(st.pen.color);
  // A width of 0, or one below 1.5 pixels, becomes exactly 1. The result is therefore never under
  // 1, and StrokePen can divide by it.
  pen.setWidthF(width < 1.5 ? 1 : std::min(width, kMaxPenWidth));
  static const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                        Qt::DashDotDotLine, Qt::NoPen, Qt::SolidLine, Qt::SolidLine,
                                        Qt::DotLine};
  const uint32_t kind = st.pen.style & 0xF;
  pen.setStyle(kind < 9 ? styles[kind] : Qt::SolidLine);
  const uint32_t cap = st.pen.style & 0xF00, join = st.pen.style & 0xF000;
  pen.setCapStyle(cap == 0x100 ? Qt::SquareCap : cap == 0x200 ? Qt::FlatCap : Qt::RoundCap);
  pen.setJoinStyle(join == 0x1000 ? Qt::BevelJoin : join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
  // Set after the cap of the style, which it overrides: a square or round cap would let a thin
  // line reach past its ends.
  if (pen.widthF() <= 1) pen.setCapStyle(Qt::FlatCap);
  return pen;
}

QBrush TMfPlayer::DeviceBrush(const TMfBrush& brush) const {
  if (brush.Null()) return Qt::NoBrush;
  if (brush.style == 2) {
    static const Qt::BrushStyle hatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                             Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    // A hatch number beyond the table is painted as the solid colour.
    return QBrush(brush.color, brush.hatch < 6 ? hatches[brush.hatch] : Qt::SolidPattern);
  }
  if ((brush.style == 3 || brush.style == 5 || brush.style == 6) && !brush.pattern.isNull())
    return QBrush(brush.pattern);
  return QBrush(brush.color);
}

QPainter::CompositionMode TMfPlayer::Rop2Mode(bool& skip) const {
  // Set on every call, so the caller need not initialise it. Operation 11 leaves the target alone,
  // which skip reports. 1 and 16 take the default mode, and Draw paints their black and white
  // itself.
  skip = false;
  switch (st.rop2) {
    case 4: return QPainter::RasterOp_NotSource;
    case 6: return QPainter::RasterOp_NotDestination;
    case 7: return QPainter::RasterOp_SourceXorDestination;
    case 9: return QPainter::RasterOp_SourceAndDestination;
    case 10: return QPainter::RasterOp_NotSourceXorDestination;
    case 11: skip = true; return QPainter::CompositionMode_SourceOver;
    case 15: return QPainter::RasterOp_SourceOrDestination;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

void TMfPlayer::Prepare(QPainter::CompositionMode mode) {
  // colours are opaque and shapes not antialiased: only raster operations mix with the target
  if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source &&
      mode != QPainter::RasterOp_NotSource)
    readsDestination_ = true;
  // The flag above is recorded when measuring too, but from here on a painter with a device is
  // needed.
  if (Measuring()) return;
  painter_.setCompositionMode(mode);
  // Shapes arrive in device coordinates already, so a transform left on the painter would map them
  // twice.
  painter_.setWorldTransform(QTransform());
  // setting a clip of many rectangles costs its rows: only a new one is set
  if (paintedClip_ == clipGeneration_) return;
  paintedClip_ = clipGeneration_;
  if (st.clip)
    painter_.setClipRegion(*st.clip);
  else
    painter_.setClipping(false);
}

void TMfPlayer::FillWith(const QPainterPath& area, const TMfBrush& brush) {
  if (brush.Null()) return;
  // Hatches on an opaque background fill it first.
  if (brush.style == 2 && st.bkMode == 2) painter_.fillPath(area, st.bkColor);
  painter_.fillPath(area, DeviceBrush(brush));
}

void TMfPlayer::Draw(const QPainterPath& fillArea, const QPainterPath& outline, bool fill, bool stroke) {
  // Between BeginPath and the end of the path nothing is painted or paid. A filled shape adds its
  // area, which lacks the half-pixel shift of its outline; the shift is made when the path is
  // stroked.
  if (inPath_) {
    AddToPath(fill ? fillArea : outline, false);
    return;
  }
  bool skip;
  QPainter::CompositionMode mode = Rop2Mode(skip);
  // The payment comes before the test for measuring, so that a measuring player runs up the same
  // bill as one that paints.
  if (skip || !SpendOn(fillArea, outline, fill, stroke) || Measuring()) return;
  Prepare(mode);
  if (st.rop2 == 1 || st.rop2 == 16) {  // R2_BLACK, R2_WHITE
    const QColor c = st.rop2 == 1 ? Qt::black : Qt::white;
    if (fill) painter_.fillPath(fillArea, c);
    if (stroke && !st.pen.Null()) painter_.strokePath(outline, QPen(c, DevicePen().widthF()));
    return;
  }
  if (fill) {
    // The fill rule belongs to the path, so it is set on a copy.
    QPainterPath area = fillArea;
    area.setFillRule(st.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    FillWith(area, st.brush);
  }
  if (stroke && !st.pen.Null()) painter_.strokePath(outline, StrokePen(outline));
}

QPen TMfPlayer::StrokePen(const QPainterPath& outline) const {
  // With a pen of width 1 the dashes are given up beyond 20000 pixels of outline, with one of
  // width 4 beyond 80000.
  QPen pen = DevicePen();
  // Dashes beyond counting along a huge outline are drawn solid.
  if (pen.style() != Qt::SolidLine && outline.length() / pen.widthF() > kMaxDashes) pen.setStyle(Qt::SolidLine);
  return pen;
}

// ---- shapes ----

QPainterPath TMfPlayer::DeviceRectPath(double l, double t, double r, double b, bool outline) const {
  QRectF rect = RectToDevice(l, t, r, b);
  QPainterPath path;
  if (outline) {
    // The outline runs through the centres of the border pixels. A rectangle from 10 to 20 fills
    // pixels 10 to 19, and its outline goes from 10.5 to 19.5, so it stays on them. One of no
    // width would become -1 wide, hence the tests below.
    rect.adjust(0.5, 0.5, -0.5, -0.5);
    if (rect.width() < 0) rect.setWidth(0);
    if (rect.height() < 0) rect.setHeight(0);
  }
  path.addRect(rect);
  return path;
}

void TMfPlayer::Rectangle(double l, double t, double r, double b) {
  Draw(DeviceRectPath(l, t, r, b, false), DeviceRectPath(l, t, r, b, true), true, true);
}

void TMfPlayer::RoundRect(double l, double t, double r, double b, double w, double h) {
  const QRectF rect = RectToDevice(l, t, r, b);
  // The corner is a size, so the mapped origin is subtracted to remove the translation. It is the
  // full width and height of the corner's ellipse, halved to get the radii.
  const QPointF corner = ToDevice({w, h}) - ToDevice({0, 0});
  const double rx = std::fabs(corner.x()) / 2, ry = std::fabs(corner.y()) / 2;
  QPainterPath fill, outline;
  fill.addRoundedRect(rect, rx, ry);
  outline.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), rx, ry);
  Draw(fill, outline, true, true);
}

void TMfPlayer::Ellipse(double l, double t, double r, double b) {
  const QRectF rect = RectToDevice(l, t, r, b);
  QPainterPath fill, outline;
  fill.addEllipse(rect);
  outline.addEllipse(rect.adjusted(0.5, 0.5, -0.5, -0.5));
  Draw(fill, outline, true, true);
}

QPainterPath TMfPlayer::ArcPath(int kind, double l, double t, double r, double b, QPointF start, QPointF end,
                                bool outline, QPointF* endPoint) const {
  // Kind 1 is a pie closed through the centre, kind 2 a chord closed straight from end to start,
  // and other kinds stay open.
  QRectF rect = RectToDevice(l, t, r, b);
  if (outline) rect.adjust(0.5, 0.5, -0.5, -0.5);
  const QPointF c = rect.center();
  const QPointF s = ToDevice(start), e = ToDevice(end);
  // Qt's angles run counter-clockwise on the screen, in degrees.
  const double a0 = std::atan2(-(s.y() - c.y()), s.x() - c.x()) * 180 / M_PI;
  const double a1 = std::atan2(-(e.y() - c.y()), e.x() - c.x()) * 180 / M_PI;
  // The difference is brought to the direction asked for. From 90 to 0 degrees it is -90, kept
  // when clockwise and turned into 270 otherwise. Equal angles give a full turn, not an empty arc.
  double sweep = a1 - a0;
  if (st.clockwise) {
    while (sweep >= 0) sweep -= 360;
  } else {
    while (sweep <= 0) sweep += 360;
  }
  QPainterPath path;
  if (kind == 1) {
    path.moveTo(c);
    path.arcTo(rect, a0, sweep);
    path.closeSubpath();
  } else {
    path.arcMoveTo(rect, a0);
    path.arcTo(rect, a0, sweep);
    if (kind == 2) path.closeSubpath();
  }
  // In device coordinates, with the half-pixel inset if outline is set. After a closed kind it is
  // the start of the figure, not the end of the arc.
  if (endPoint) *endPoint = path.currentPosition();
  return path;
}

void TMfPlayer::ArcShape(int kind, double l, double t, double r, double b, QPointF start, QPointF end,
                         bool arcTo) {
  QPointF last;
  const QPainterPath outline = ArcPath(kind, l, t, r, b, start, end, true, &last);
  if (arcTo) {
    // The line from the current position to the arc's start, then the arc.
    QPainterPath withLine;
    withLine.moveTo(ToDevice(st.position) + QPointF(0.5, 0.5));
    withLine.connectPath(outline);
    if (inPath_)
      AddToPath(ArcPath(kind, l, t, r, b, start, end, false, nullptr), true);
    else
      Draw(withLine, withLine, false, true);
    // The position is kept in logical units, so the half pixel is taken off and the mapping
    // undone. Qt gives the identity for a mapping that cannot be inverted.
    st.position = xf_.inverted().map(last - QPointF(0.5, 0.5));
    return;
  }
  Draw(ArcPath(kind, l, t, r, b, start, end, false, nullptr), outline, kind != 0, true);
}

void TMfPlayer::AngleArc(QPointF centre, double radius, double startDeg, double sweepDeg) {
  if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg) || !std::isfinite(radius)) return;
  const double a0 = startDeg * M_PI / 180, a1 = (startDeg + sweepDeg) * M_PI / 180;
  // Logical y runs down as device y does in the common case; the angles count counter-clockwise.
  std::vector<QPointF> points{st.position};
  // About one step for 5 degrees, capped so that a huge sweep does not make endless points. 90
  // degrees give 18 + 1 = 19 steps, which are 20 points.
  const int steps = int(std::min(std::fabs(sweepDeg) / 5, 288.0)) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double a = a0 + (a1 - a0) * i / steps;
    points.push_back(centre + QPointF(radius * std::cos(a), -radius * std::sin(a)));
  }
  // PolylineTo starts from the current position itself, so that first point is left out. It also
  // moves the position to the end of the arc.
  PolylineTo(std::vector<QPointF>(points.begin() + 1, points.end()));
}

void TMfPlayer::Polygons(const std::vector<std::vector<QPointF>>& polygons) {
  QPainterPath fill, outline;
  for (const auto& polygon : polygons) {
    if (polygon.empty()) continue;
    QPolygonF device;
    for (const QPointF& p : polygon) device << ToDevice(p);
    // The polygons go into one path, so the fill rule works across them: under the alternate rule
    // one inside another makes a hole.
    fill.addPolygon(device);
    fill.closeSubpath();
    outline.addPolygon(device.translated(0.5, 0.5));
    outline.closeSubpath();
  }
  Draw(fill, outline, true, true);
}

void TMfPlayer::Polylines(const std::vector<std::vector<QPointF>>& lines) {
  QPainterPath outline;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    QPolygonF device;
    for (const QPointF& p : line) device << ToDevice(p);
    outline.addPolygon(device.translated(0.5, 0.5));
  }
  if (inPath_) {
    // A path is stored without the half-pixel shift, which FillPath adds when it strokes. Leaving
    // it in here would shift these lines twice.
    AddToPath(outline.translated(-0.5, -0.5), false);
    return;
  }
  Draw(outline, outline, false, true);
}

void TMfPlayer::PolylineTo(const std::vector<QPointF>& points) {
  if (points.empty()) return;
  QPainterPath line;
  line.moveTo(ToDevice(st.position));
  for (const QPointF& p : points) line.lineTo(ToDevice(p));
  // Changed after the line has used the old position. The logical point is stored directly, so no
  // rounding from the mapping creeps in.
  st.position = points.back();
  if (inPath_) {
    AddToPath(line, true);
    return;
  }
  Draw(line, line.translated(0.5, 0.5), false, true);
}

void TMfPlayer::PolyBezier(const std::vector<QPointF>& points, bool to) {
  size_t i = 0;
  QPainterPath line;
  if (to) {
    line.moveTo(ToDevice(st.position));
  } else {
    if (points.empty()) return;
    line.moveTo(ToDevice(points[0]));
    i = 1;
  }
  // Takes points in groups of three and ignores a rest. Eight points without to are one start and
  // two curves, and the eighth is unused.
  for (; i + 3 <= points.size(); i += 3) line.cubicTo(ToDevice(points[i]), ToDevice(points[i + 1]), ToDevice(points[i + 2]));
  // i is 0 when to came with fewer than three points; the position then stays.
  if (to && i > 0) st.position = points[i - 1];
  if (inPath_) {
    AddToPath(line, to);
    return;
  }
  Draw(line, line.translated(0.5, 0.5), false, true);
}

void TMfPlayer::PolyDraw(const std::vector<QPointF>& points, std::span<const uint8_t> types) {
  QPainterPath line;
  line.moveTo(ToDevice(st.position));
  const size_t n = std::min(points.size(), types.size());
  for (size_t i = 0; i < n; ++i) {
    // The lowest bit says that the figure closes after this point, and the other bits give the
    // kind.
    const uint8_t type = types[i] & ~1;
    if (type == 6) line.moveTo(ToDevice(points[i]));
    if (type == 2) line.lineTo(ToDevice(points[i]));
    if (type == 4) {
      // A curve needs its two further points; a list that ends early stops here, keeping what was
      // built so far.
      if (i + 2 >= n) break;
      line.cubicTo(ToDevice(points[i]), ToDevice(points[i + 1]), ToDevice(points[i + 2]));
      i += 2;
    }
    // After a curve i stands on its end point, so the close bit and the new position are taken
    // from there.
    if (types[i] & 1) line.closeSubpath();
    st.position = points[i];
  }
  if (inPath_) {
    AddToPath(line, true);
    return;
  }
  Draw(line, line.translated(0.5, 0.5), false, true);
}

void TMfPlayer::MoveTo(QPointF p) {
  st.position = p;
  if (inPath_) {
    path_.moveTo(ToDevice(p));
    // The path now has its starting point, so the next line or curve continues from it instead of
    // adding its own move.
    figureOpen_ = true;
  }
}

void TMfPlayer::LineTo(QPointF p) { PolylineTo({p}); }

void TMfPlayer::SetPixel(QPointF p, QColor color) {
  const QPointF d = ToDevice(p);
  if (!Spend(1 + ClipCost(d.y(), d.y() + 1)) || Measuring()) return;
  Prepare(QPainter::CompositionMode_SourceOver);
  painter_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), color);
}

// ---- text ----

QFont TMfPlayer::DeviceFont(double& pixelSize) const {
  QFont font(QString::fromStdString(st.font.face.empty() ? std::string("Sans") : st.font.face));
  // The device length of one logical unit of height. Both components are added so that a quarter
  // turn, which sends the unit sideways, does not give 0.
  const double scale = std::fabs(QPointF(xf_.map(QPointF(0, 1)) - xf_.map(QPointF(0, 0))).y()) +
                       std::fabs(QPointF(xf_.map(QPointF(0, 1)) - xf_.map(QPointF(0, 0))).x());
  double size = std::fabs(double(st.font.height)) * (std::isfinite(scale) ? scale : 1);
  if (st.font.height == 0) size = 16;
  font.setWeight(QFont::Weight(std::clamp(st.font.weight == 0 ? 400 : st.font.weight, 1, 1000)));
  font.setItalic(st.font.italic);
  font.setUnderline(st.font.underline);
  font.setStrikeOut(st.font.strikeOut);
  font.setStyleStrategy(QFont::PreferOutline);
  font.setHintingPreference(QFont::PreferNoHinting);
  // A pixelSize of 0 tells Text to draw no letters. NaN cannot get here from the scale, which was
  // replaced by 1 above.
  if (size > kMaxFontPixels || size < 0.5) {
    pixelSize = 0;
    return font;
  }
  font.setPixelSize(std::max(1, int(std::lround(size))));
  if (st.font.height > 0) {
    // A positive height is the cell: ascent plus descent.
    const QFontMetricsF m(font);
    const double cell = m.ascent() + m.descent();
    // The size is corrected by what the font measures: if 20 is asked for and the font at 20 has a
    // cell of 25, it is set to 20 * 20 / 25 = 16. pixelSize still reports the 20.
    if (cell > 0) font.setPixelSize(std::max(1, int(std::lround(size * size / cell))));
  }
  pixelSize = size;
  return font;
}

void TMfPlayer::Text(QPointF ref, const std::string& text, const std::vector<double>& dx, uint32_t options,
                     const std::optional<QRectF>& rect, bool useCurrentPosition) {
  if (inPath_) return;
  std::optional<QRectF> deviceRect;
  if (rect) deviceRect = RectToDevice(rect->left(), rect->top(), rect->right(), rect->bottom());
  if (deviceRect && (options & kEtoOpaque) &&
      !Spend(VisibleArea(*deviceRect) + ClipCost(deviceRect->top(), deviceRect->bottom())))
    return;
  // Text is painted plainly whatever raster operation is selected, so the mode is not taken from
  // Rop2Mode.
  Prepare(QPainter::CompositionMode_SourceOver);
  if (deviceRect && (options & kEtoOpaque) && !Measuring()) painter_.fillRect(*deviceRect, st.bkColor);
  if (deviceRect && (options & kEtoClipped)) {
    const QRegion r(deviceRect->toRect());
    // The extra clip goes to the painter alone and st.clip stays, so it holds for this one record.
    if (!Measuring()) painter_.setClipRegion(st.clip ? *st.clip & r : r);
    // the clip is set up again for the next record
    paintedClip_ = paidClip_ = ~uint64_t(0);
  }
  if (useCurrentPosition || (st.textAlign & kTaUpdateCp)) ref = st.position;
  double pixelSize;
  const QFont font = DeviceFont(pixelSize);
  // Leaves only after the rectangle has been filled: a record without letters is still a way to
  // paint a rectangle.
  if (pixelSize <= 0 || text.empty()) return;
  const QString string = QString::fromStdString(text).left(kMaxTextLength);
  const QFontMetricsF metrics(font);

  // Advances in device pixels along the baseline.
  const double scaleX = std::hypot(xf_.m11(), xf_.m12());
  // Stays empty without dx, and the string is then laid out by Qt as a whole. With dx each
  // character is placed by itself.
  std::vector<double> advances;
  double total = 0;
  if (!dx.empty()) {
    for (qsizetype i = 0; i < string.size(); ++i) {
      // Characters beyond the end of dx advance by the font's own width. At a scale of 2, dx of 10
      // and 12 for three characters gives 20, 24 and the width of the third.
      const double a = i < qsizetype(dx.size()) ? dx[static_cast<size_t>(i)] * scaleX : metrics.horizontalAdvance(string[i]);
      advances.push_back(std::isfinite(a) ? std::clamp(a, -kCoordinateLimit, kCoordinateLimit) : 0);
      total += advances.back();
    }
  } else {
    total = metrics.horizontalAdvance(string);
  }

  // x and y are the start of the baseline relative to the reference point, before rotation.
  // Centred text 80 wide starts at -40, and text aligned to its top has its baseline one ascent
  // below the point.
  double x = 0;
  const uint32_t h = st.textAlign & 6;
  if (h == kTaCenter) x = -total / 2;
  else if (h == kTaRight) x = -total;
  double y = 0;
  const uint32_t v = st.textAlign & 24;
  if (v == kTaBaseline) y = 0;
  else if (v == kTaBottom) y = -metrics.descent();
  else y = metrics.ascent();

  const QPointF origin = ToDevice(ref);
  QTransform t = QTransform::fromTranslate(origin.x(), origin.y());
  // The escapement is in tenths of a degree counter-clockwise, while Qt turns clockwise on a
  // screen with y down: 900 becomes -90.
  t.rotate(-st.font.escapement / 10.0);
  // Filled outlines rather than cached glyph images: the same pixels on every play. Built once for
  // all plays of the file at this font and scale.
  QPainterPath outlines;
  const QString fontKey = font.key();
  bool kept = false;
  if (cache) {
    const std::lock_guard hold(cache->lock);
    const auto found = cache->outlines.find(recordAt);
    // The record's place in the file finds the entry, but the same record can be played at another
    // scale, with another font or alignment, so those are compared before the outline is reused.
    if (found != cache->outlines.end() && found->second.fontKey == fontKey && found->second.scaleX == scaleX &&
        found->second.origin == QPointF(x, y)) {
      outlines = found->second.path;
      kept = true;
    }
  }
  if (!kept) {
    if (advances.empty()) {
      outlines.addText(QPointF(x, y), font, string);
    } else {
      double at = x;
      for (qsizetype i = 0; i < string.size(); ++i) {
        outlines.addText(QPointF(at, y), font, QString(string[i]));
        at += advances[static_cast<size_t>(i)];
      }
    }
    gOutlinesBuilt.fetch_add(1, std::memory_order_relaxed);
    // Outlines are stored from the first measuring play on, which sets keepOutlines for the plays
    // after it. A file that is just painted once does not fill the cache.
    if (cache && (cache->keepOutlines || Measuring())) {
      const std::lock_guard hold(cache->lock);
      cache->keepOutlines = true;
      // The lock was released while the outline was built, so another player may have stored this
      // record meanwhile. The old entry goes first, and its elements leave the total, or emplace
      // would keep the old one and the count would drift.
      const auto old = cache->outlines.find(recordAt);
      if (old != cache->outlines.end()) {
        cache->outlineElements -= old->second.path.elementCount();
        cache->outlines.erase(old);
      }
      const int64_t n = outlines.elementCount();
      // An outline that does not fit is simply not kept; this play still draws from its own copy.
      if (cache->outlineElements + n <= TMfCache::kMaxOutlineElements) {
        cache->outlines.emplace(recordAt, TMfCache::TOutlines{fontKey, scaleX, QPointF(x, y), outlines});
        cache->outlineElements += n;
      }
    }
  }
  // The cell is both the background painted in opaque mode and part of what is paid for. It is
  // normalised for the payment because negative advances make total negative.
  const QRectF cell(x, y - metrics.ascent(), total, metrics.ascent() + metrics.descent());
  const QRectF drawn = t.mapRect(outlines.boundingRect().united(cell.normalized()));
  // letters above or below the rows that can be drawn on (another band) cross none of them
  const QRectF drawable = Drawable();
  const bool offRows = drawable.isEmpty() || drawn.bottom() + 1 < drawable.top() || drawn.top() - 1 > drawable.bottom();
  if (!Spend(VisibleArea(drawn) + ClipCost(drawn.top(), drawn.bottom())) ||
      !SpendCrossings(offRows ? 0 : PathCrossings(outlines, t, true, 0, drawable) / kTextCrossingShare))
    return;
  if (!Measuring() && !offRows) {
    painter_.setWorldTransform(t);
    painter_.setFont(font);
    // Skipped when the record asked for an opaque rectangle, which has provided the background
    // already.
    if (st.bkMode == 2 && !(options & kEtoOpaque)) painter_.fillRect(cell, st.bkColor);
    painter_.fillPath(outlines, st.textColor);
    painter_.setWorldTransform(QTransform());
  }
  if (st.textAlign & kTaUpdateCp) {
    const QPointF end = t.map(QPointF(x + total, 0));
    // Left-aligned and centred text moves the position to the end of the string, right-aligned
    // text to its start, so that the next piece joins on. The point goes back to logical units.
    st.position = xf_.inverted().map(h == kTaRight ? t.map(QPointF(x, 0)) : end);
  }
}

void TMfPlayer::PatBlt(double x, double y, double w, double h, uint32_t rop) {
  if (inPath_) return;
  QPainterPath area;
  const QRectF rect = RectToDevice(x, y, x + w, y + h);
  area.addRect(rect);
  // These two paint with the brush and pay its rate; the others use one plain colour.
  const bool patterned = rop == 0x005A0049 || rop == 0x00F00021;  // PATINVERT, PATCOPY
  const int64_t rate = patterned ? FillRate(st.brush) : 1;
  if (!Spend(VisibleArea(rect) * rate + ClipCost(rect.top(), rect.bottom())) || Measuring()) return;
  switch (rop) {
    case 0x00000042: Prepare(QPainter::CompositionMode_Source); painter_.fillPath(area, Qt::black); break;
    case 0x00FF0062: Prepare(QPainter::CompositionMode_Source); painter_.fillPath(area, Qt::white); break;
    // This mode inverts the target whatever the colour, so the black only marks the area.
    case 0x00550009: Prepare(QPainter::RasterOp_NotDestination); painter_.fillPath(area, Qt::black); break;
    case 0x005A0049:  // PATINVERT
      Prepare(QPainter::RasterOp_SourceXorDestination);
      if (!st.brush.Null()) painter_.fillPath(area, DeviceBrush(st.brush));
      break;
    case 0x00F00021:  // PATCOPY
      Prepare(QPainter::CompositionMode_SourceOver);
      FillWith(area, st.brush);
      break;
    // Another operation leaves the picture unchanged, although its area has been paid.
    default: break;
  }
}

void TMfPlayer::FillRegion(const QRegion& region, const TMfBrush& brush) {
  if (inPath_) return;
  const QRect box = region.boundingRect();
  // The region is in device pixels. ClipCost takes an exclusive end and QRect's bottom is
  // inclusive, hence the added 1.
  if (!Spend(RegionArea(region) * FillRate(brush) + ClipCost(box.top(), box.bottom() + 1)) || Measuring()) return;
  QPainterPath area;
  area.addRegion(region);
  Prepare(QPainter::CompositionMode_SourceOver);
  FillWith(area, brush);
}

void TMfPlayer::FrameRegion(const QRegion& region, const TMfBrush& brush, int32_t w, int32_t h) {
  const int32_t fw = std::clamp(w, 1, 1024), fh = std::clamp(h, 1, 1024);
  QRegion inner = region;
  QRegion shrunk = region;
  // A pixel stays in shrunk if the pixels fw to its left and right and fh above and below are in
  // the region too. For columns 0 to 9 and fw = 2 that leaves 2 to 7, so the frame is columns 0,
  // 1, 8 and 9.
  shrunk &= region.translated(fw, 0);
  shrunk &= region.translated(-fw, 0);
  shrunk &= region.translated(0, fh);
  shrunk &= region.translated(0, -fh);
  FillRegion(inner - shrunk, brush);
}

void TMfPlayer::InvertRegion(const QRegion& region) {
  if (inPath_) return;
  const QRect box = region.boundingRect();
  if (!Spend(RegionArea(region) + ClipCost(box.top(), box.bottom() + 1)) || Measuring()) return;
  QPainterPath area;
  area.addRegion(region);
  Prepare(QPainter::RasterOp_NotDestination);
  painter_.fillPath(area, Qt::black);
}

// ---- paths ----

void TMfPlayer::BeginPath() {
  // An earlier path that was not used is dropped. From here the shape methods collect into path_
  // until inPath_ is cleared.
  path_ = QPainterPath();
  inPath_ = true;
  figureOpen_ = false;
}

void TMfPlayer::AbortPath() {
  path_ = QPainterPath();
  inPath_ = false;
}

void TMfPlayer::CloseFigure() {
  if (inPath_) path_.closeSubpath();
  // The next figure then starts with its own move, even one that would otherwise continue.
  figureOpen_ = false;
}

void TMfPlayer::AddToPath(const QPainterPath& figure, bool continues) {
  // Lines that continue an open figure are joined to it, so that it closes and fills as one.
  // Adding them as a separate path would start a new figure at the same point.
  if (continues && figureOpen_ && figure.elementCount() > 0) {
    // Goes on from the current point: drop the figure's own move.
    QPainterPath rest;
    for (int i = 1; i < figure.elementCount(); ++i) {
      const QPainterPath::Element e = figure.elementAt(i);
      if (e.type == QPainterPath::LineToElement) path_.lineTo(e);
      else if (e.type == QPainterPath::MoveToElement) path_.moveTo(e);
      else if (e.type == QPainterPath::CurveToElement && i + 2 < figure.elementCount()) {
        path_.cubicTo(e, figure.elementAt(i + 1), figure.elementAt(i + 2));
        i += 2;
      }
    }
  } else {
    path_.addPath(figure);
  }
  figureOpen_ = true;
}

void TMfPlayer::FillPath(bool stroke, bool fill) {
  if (inPath_) return;
  QPainterPath area = path_;
  // The path is used up here, before the tests that may return, so it is gone even if nothing was
  // drawn.
  path_ = QPainterPath();
  figureOpen_ = false;
  bool skip;
  const QPainter::CompositionMode mode = Rop2Mode(skip);
  if (skip || !SpendOn(area, area, fill, stroke) || Measuring()) return;
  Prepare(mode);
  if (fill) {
    area.setFillRule(st.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    FillWith(area, st.brush);
  }
  if (stroke && !st.pen.Null()) painter_.strokePath(area.translated(0.5, 0.5), StrokePen(area));
}

void TMfPlayer::SelectClipPath(int32_t mode) {
  if (inPath_) return;
  const QPainterPath area = std::exchange(path_, QPainterPath());
  // the region is scan converted over the whole target, whatever the clip: it pays as such a fill
  const QRect all = canvas_;
  const QRect box = area.boundingRect().toAlignedRect() & all;
  int64_t crossings = 0;
  // Measured against the canvas and not Drawable(), since a small current clip does not make the
  // conversion any cheaper.
  const int64_t pixels = FillCostWithin(area, QRectF(all), box.isEmpty() ? 0 : int64_t(box.width()) * box.height(), crossings);
  const Qt::FillRule rule = st.polyFillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill;
  const QPolygonF polygon = RegionPolygon(area, rule, all);
  // and for its rectangles, about one for each two edges on a row: their cost grows as their square
  const double rectangles = EdgeRows(polygon) / 2;
  const int64_t regionWork = int64_t(std::min(kRegionRectangleWork * rectangles * rectangles, 1e15));
  // A refused payment leaves the clip as it was, though the path has been used up.
  if (!Spend(pixels) || !SpendCrossings(crossings) || !SpendCrossings(regionWork)) return;
  // The points are rounded to whole pixels here, as a QRegion is made from integer coordinates.
  SetClip(QRegion(polygon.toPolygon(), rule), mode == kRgnCopy ? kRgnCopy : mode);
}
