#include "platform/canvas.h"
#include "platform/canvas_font.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <latch>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/bitmap.h"
#include "platform/dashed_pieces.h"
#include "platform/exceptions.h"
#include "platform/outline_simplifying.h"
#include "platform/row_bands.h"
#include "platform/smooth_stretch.h"

namespace {

bool IsIndexed(const QImage& image) {
  return image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB ||
         image.format() == QImage::Format_Indexed8;
}

// How a pen mode draws: not at all, or with a composition mode and a colour.
struct PenOp {
  bool draws = true;
  QPainter::CompositionMode mode = QPainter::CompositionMode_Source;
  QRgb color = 0;
};

PenOp PenOpOf(TPenMode mode, TColor color) {
  QRgb c = ColorToQRgb(color);
  switch (mode) {
    case pmBlack: return {true, QPainter::CompositionMode_Source, qRgb(0, 0, 0)};
    case pmWhite: return {true, QPainter::CompositionMode_Source, qRgb(255, 255, 255)};
    case pmNop: return {false};
    case pmNot: return {true, QPainter::RasterOp_NotDestination, c};
    case pmNotCopy: return {true, QPainter::CompositionMode_Source, ~c | 0xFF000000};
    case pmMergePenNot: return {true, QPainter::RasterOp_SourceOrNotDestination, c};
    case pmMaskPenNot: return {true, QPainter::RasterOp_SourceAndNotDestination, c};
    case pmMergeNotPen: return {true, QPainter::RasterOp_NotSourceOrDestination, c};
    case pmMaskNotPen: return {true, QPainter::RasterOp_NotSourceAndDestination, c};
    case pmMerge: return {true, QPainter::RasterOp_SourceOrDestination, c};
    case pmNotMerge: return {true, QPainter::RasterOp_NotSourceAndNotDestination, c};
    case pmMask: return {true, QPainter::RasterOp_SourceAndDestination, c};
    case pmNotMask: return {true, QPainter::RasterOp_NotSourceOrNotDestination, c};
    case pmXor: return {true, QPainter::RasterOp_SourceXorDestination, c};
    case pmNotXor: return {true, QPainter::RasterOp_NotSourceXorDestination, c};
    default: return {true, QPainter::CompositionMode_Source, c};
  }
}

// Composition of a copy mode; nullopt for modes that ignore the source (handled apart).
std::optional<QPainter::CompositionMode> CopyModeOp(TCopyMode mode) {
  switch (mode) {
    case cmSrcCopy: return QPainter::CompositionMode_Source;
    case cmSrcInvert: return QPainter::RasterOp_SourceXorDestination;
    case cmSrcAnd: return QPainter::RasterOp_SourceAndDestination;
    case cmSrcPaint: return QPainter::RasterOp_SourceOrDestination;
    case cmNotSrcCopy: return QPainter::RasterOp_NotSource;
    case cmSrcErase: return QPainter::RasterOp_SourceAndNotDestination;
    case cmNotSrcErase: return QPainter::RasterOp_NotSourceAndNotDestination;
    case cmMergePaint: return QPainter::RasterOp_NotSourceOrDestination;
    case cmBlackness:
    case cmWhiteness:
    case cmDstInvert: return std::nullopt;
    default: throw Exception("Copy mode not supported");
  }
}

Qt::BrushStyle QtBrushStyle(TBrushStyle style) {
  switch (style) {
    case bsSolid: return Qt::SolidPattern;
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::FDiagPattern;
    case bsBDiagonal: return Qt::BDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
    default: return Qt::NoBrush;
  }
}

// A brush of the style in one colour: hatches are 8 x 8 tiles, lines in the colour on white, so
// every pixel of the area is written.
QBrush MakeBrush(TBrushStyle style, QRgb color) {
  if (style == bsSolid || style == bsClear) return QBrush(QColor(color), QtBrushStyle(style));
  QImage tile(8, 8, QImage::Format_RGB32);
  tile.fill(qRgb(255, 255, 255));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool horizontal = y == 0, vertical = x == 0, forward = x == y, backward = x + y == 7;
      bool on = false;
      switch (style) {
        case bsHorizontal: on = horizontal; break;
        case bsVertical: on = vertical; break;
        case bsFDiagonal: on = forward; break;
        case bsBDiagonal: on = backward; break;
        case bsCross: on = horizontal || vertical; break;
        case bsDiagCross: on = forward || backward; break;
        default: break;
      }
      if (on) tile.setPixel(x, y, color);
    }
  return QBrush(tile);
}

// On/off run lengths of the dash styles of a one-pixel pen.
std::vector<int> DashPattern(TPenStyle style) {
  switch (style) {
    case psDash: return {18, 6};
    case psDot: return {3, 3};
    case psDashDot: return {9, 6, 3, 6};
    case psDashDotDot: return {9, 3, 3, 3, 3, 3};
    default: return {};
  }
}

Qt::PenStyle QtPenStyle(TPenStyle style) {
  switch (style) {
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    default: return Qt::SolidLine;
  }
}

// A GDI rectangle (right and bottom excluded) as a QRect. Its corners are held within 2^29, far
// past any picture, so that QRect's int sizes cannot overflow; what a picture shows stays.
constexpr int64_t kRectReach = int64_t(1) << 29;

QRect ToQRect(const TRect& r) {
  const auto held = [](int32_t v) { return int32_t(std::clamp<int64_t>(v, -kRectReach, kRectReach)); };
  const int32_t left = held(r.Left), top = held(r.Top);
  return QRect(left, top, held(r.Right) - left, held(r.Bottom) - top);
}

// Normalises one axis of a copy rectangle: a negative extent w at x covers x + w + 1 .. x.
void NormaliseAxis(int32_t from, int32_t to, int32_t& start, int32_t& length, bool& mirrored) {
  int64_t extent = int64_t(to) - from;
  mirrored = extent < 0;
  start = mirrored ? static_cast<int32_t>(to + 1) : from;
  length = static_cast<int32_t>(std::min<int64_t>(std::llabs(extent), INT32_MAX));
}

// The pixels of a one-pixel line from a towards b, b left out.
template <typename Fn>
void WalkLine(QPoint a, QPoint b, Fn&& put) {
  const int64_t dx = std::llabs(int64_t(b.x()) - a.x()), dy = -std::llabs(int64_t(b.y()) - a.y());
  const int sx = a.x() < b.x() ? 1 : -1, sy = a.y() < b.y() ? 1 : -1;
  int64_t err = dx + dy;
  int64_t x = a.x(), y = a.y();
  while (x != b.x() || y != b.y()) {
    put(x, y);
    const int64_t e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
}

// Pixels of a path of one-pixel lines; every segment leaves out its end point.
class PixelPath {
public:
  PixelPath(const QRect& bounds, std::vector<int> pattern) : bounds_(bounds), pattern_(std::move(pattern)) {}

  // Only the pixels inside bounds are walked; the dash phase moves over the others.
  void AddLine(QPoint a, QPoint b) {
    const TRect clip{bounds_.left(), bounds_.top(), bounds_.left() + bounds_.width(), bounds_.top() + bounds_.height()};
    int64_t walked = 0;
    const int64_t steps = LineDDAClipped(a.x(), a.y(), b.x(), b.y(), clip, [&](int32_t x, int32_t y, int64_t step) {
      Advance(step - walked);
      Put(x, y);
      walked = step + 1;
    });
    Advance(steps - walked);
  }

  // Runs of adjacent pixels in one row, drawn (on) and in the dash gaps (off).
  std::vector<QRect> on, off;

private:
  // Steps the dash pattern; true for a drawn pixel.
  bool NextOn() {
    if (pattern_.empty()) return true;
    bool isOn = patternIndex_ % 2 == 0;
    if (++patternStep_ >= pattern_[patternIndex_]) {
      patternStep_ = 0;
      patternIndex_ = (patternIndex_ + 1) % pattern_.size();
    }
    return isOn;
  }

  void Put(int64_t x, int64_t y) {
    bool isOn = NextOn();
    if (x < bounds_.left() || x > bounds_.right() || y < bounds_.top() || y > bounds_.bottom()) return;
    std::vector<QRect>& runs = isOn ? on : off;
    if (!runs.empty()) {
      QRect& last = runs.back();
      if (last.y() == y && last.right() + 1 == x) { last.setRight(int(x)); return; }
      if (last.y() == y && last.left() - 1 == x) { last.setLeft(int(x)); return; }
    }
    runs.emplace_back(int(x), int(y), 1, 1);
  }

  void Advance(int64_t steps) {
    if (pattern_.empty()) return;
    int64_t total = 0;
    for (int v : pattern_) total += v;
    steps %= total;
    for (int64_t i = 0; i < steps; ++i) NextOn();
  }

  QRect bounds_;
  std::vector<int> pattern_;
  size_t patternIndex_ = 0;
  int patternStep_ = 0;
};

// Writes an opaque colour over whole pixels of a 24- or 32-bit picture, row by row.
bool FillRows(QImage& image, const QRect& rect, QRgb color) {
  const QRect r = rect & image.rect();
  if (r.isEmpty()) return true;
  const qsizetype stride = image.bytesPerLine();
  uint8_t* bits = image.bits();
  if (image.format() == QImage::Format_BGR888) {
    const uint8_t pixel[3] = {uint8_t(qBlue(color)), uint8_t(qGreen(color)), uint8_t(qRed(color))};
    uint8_t* first = bits + stride * r.top() + 3 * qsizetype(r.left());
    for (int x = 0; x < r.width(); ++x) std::memcpy(first + 3 * x, pixel, 3);
    for (int y = r.top() + 1; y <= r.bottom(); ++y)
      std::memcpy(bits + stride * y + 3 * qsizetype(r.left()), first, 3 * size_t(r.width()));
    return true;
  }
  if (image.format() == QImage::Format_RGB32) {
    const uint32_t pixel = 0xFF000000u | color;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(bits + stride * y) + r.left();
      std::fill(row, row + r.width(), pixel);
    }
    return true;
  }
  return false;
}

// A fill of whole pixels in an opaque colour that replaces them, written straight into the rows of
// the painted image (area and clip in picture coordinates, origin the image's place in the
// picture); false when the painter has to draw it.
bool FillDirect(QImage& image, QPoint origin, QRect area, const std::optional<QRect>& clip,
                QPainter::CompositionMode mode, QRgb color) {
  if (image.isNull() || (mode != QPainter::CompositionMode_Source && mode != QPainter::CompositionMode_SourceOver))
    return false;
  if (image.format() != QImage::Format_BGR888 && image.format() != QImage::Format_RGB32) return false;
  if (clip) area &= *clip;
  return FillRows(image, area.translated(-origin), color);
}

// Fills may go straight into the painted image's rows: drawn top-down, not through a device
// painter, without a clip region.
bool RowsWritable(bool onDevice, const QRegion* clipRegion, const TCanvasTarget& target) {
  return !onDevice && !clipRegion && !target.BottomUp();
}

std::optional<QRect> ClipArea(bool hasClip, const TRect& clip) {
  return hasClip ? std::optional<QRect>(ToQRect(clip)) : std::nullopt;
}

// One shape drawn through the scratch: a filled path, an ellipse outlined with a pen, or with
// neither the whole area, in picture coordinates, within area (clip applied). Pixels of a hole
// are never covered by it.
}  // namespace

struct TScratchShape {
  QRect area;
  QRgb color = 0;
  const QPainterPath* path = nullptr;
  const QPen* pen = nullptr;
  QRect ellipse;
  QRect hole;
};

namespace {

// The 32-bit image shapes are rasterised on, with its painter; all zero between uses.
class Scratch {
public:
  ~Scratch() { End(); }

  // A painter on a zeroed image of at least this size.
  QPainter& Open(int width, int height) {
    if (image_.width() < width || image_.height() < height) {
      End();
      image_ = QImage(std::max(image_.width(), width), std::max(image_.height(), height),
                      QImage::Format_ARGB32_Premultiplied);
      if (image_.isNull()) throw std::bad_alloc();
      image_.fill(0);
    }
    if (!painter_) {
      painter_.emplace(&image_);
      painter_->setRenderHint(QPainter::Antialiasing, false);
      painter_->setCompositionMode(QPainter::CompositionMode_Source);
    }
    return *painter_;
  }

  uint32_t* Row(int y) { return reinterpret_cast<uint32_t*>(image_.bits() + image_.bytesPerLine() * y); }

  void Clear(const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
      std::memset(Row(y) + area.left(), 0, 4 * size_t(area.width()));
  }

  // Large images are not kept.
  void Trim() {
    if (qint64(image_.width()) * image_.height() <= (qint64(1) << 22)) return;
    End();
    image_ = QImage();
  }

private:
  void End() {
    if (painter_) painter_->end();
    painter_.reset();
  }

  QImage image_;
  std::optional<QPainter> painter_;
};

// Marks of the first and second shape on the scratch.
constexpr QRgb kFirstMark = 0xFF0000FFu, kSecondMark = 0xFFFF0000u;

// Writes count pixels of one colour from x on a 24- or 32-bit row.
inline void PutRun(uint8_t* row, bool bgr, int x, int count, const uint8_t* pixel, uint32_t word) {
  if (!bgr) {
    uint32_t* p = reinterpret_cast<uint32_t*>(row) + x;
    std::fill(p, p + count, word);
    return;
  }
  uint8_t* p = row + 3 * qsizetype(x);
  for (int i = 0; i < count; ++i, p += 3) p[0] = pixel[0], p[1] = pixel[1], p[2] = pixel[2];
}

// Index of the first non-zero word of a row from x on, or end.
inline int SkipZeros(const uint32_t* words, int x, int end) {
  for (; x + 8 <= end; x += 8) {
    uint64_t q[4];
    std::memcpy(q, words + x, sizeof q);
    if (q[0] | q[1] | q[2] | q[3]) break;
  }
  while (x < end && !words[x]) ++x;
  return x;
}

// Draws up to two shapes in opaque colours that replace the pixels they cover (the second over the
// first), without the painter's span threads on 24-bit pictures: they are rasterised on a 32-bit
// scratch image of their bounds and the covered pixels are written run by run. False, before
// anything is drawn, when the painter has to draw them.
bool DrawThroughScratch(QImage& image, QPoint origin, QPainter::CompositionMode mode,
                        std::initializer_list<TScratchShape> shapes) {
  constexpr int kLimit = 8192;  // far below the rasteriser's coordinate limit in both frames
  if (image.isNull() || (mode != QPainter::CompositionMode_Source && mode != QPainter::CompositionMode_SourceOver))
    return false;
  if (image.format() != QImage::Format_BGR888 && image.format() != QImage::Format_RGB32) return false;
  const QRect picture = image.rect().translated(origin);
  QRect area;
  for (const TScratchShape& s : shapes) area |= s.area & picture;
  if (area.isEmpty()) return true;
  if (area.left() < -kLimit || area.top() < -kLimit || area.right() > kLimit || area.bottom() > kLimit) return false;
  thread_local Scratch scratch;
  QPainter& sp = scratch.Open(area.width(), area.height());
  try {
    const QRgb marks[2] = {kFirstMark, kSecondMark};
    int index = 0;
    for (const TScratchShape& s : shapes) {
      const QColor mark(marks[index++]);
      const QRect inside = s.area & picture;
      if (inside.isEmpty()) continue;
      sp.resetTransform();
      sp.setClipRect(inside.translated(-area.topLeft()));
      sp.setWorldTransform(QTransform::fromTranslate(-area.left(), -area.top()));
      if (!s.path && !s.pen) {
        sp.fillRect(inside.translated(-area.topLeft()), mark);
      } else if (s.path) {
        sp.setPen(Qt::NoPen);
        sp.setBrush(mark);
        sp.drawPath(*s.path);
      } else {
        QPen pen = *s.pen;
        pen.setColor(mark);
        sp.setPen(pen);
        sp.setBrush(Qt::NoBrush);
        sp.drawEllipse(s.ellipse);
      }
    }
  } catch (...) {
    scratch.Clear(QRect(QPoint(), area.size()));
    throw;
  }
  // A hole lies inside the only shape that has one: its rows are read around it.
  QRect hole;
  if (shapes.size() == 1 && shapes.begin()->hole.isValid())
    hole = shapes.begin()->hole.translated(-area.topLeft()) & QRect(QPoint(), area.size());
  const qsizetype stride = image.bytesPerLine();
  const bool bgr = image.format() == QImage::Format_BGR888;
  uint8_t pixels[2][3];
  uint32_t words[2];
  for (size_t i = 0; i < shapes.size(); ++i) {
    const QRgb c = shapes.begin()[i].color;
    pixels[i][0] = uint8_t(qBlue(c)), pixels[i][1] = uint8_t(qGreen(c)), pixels[i][2] = uint8_t(qRed(c));
    words[i] = 0xFF000000u | c;
  }
  const int left = area.left() - origin.x(), width = area.width();
  for (int y = 0; y < area.height(); ++y) {
    uint32_t* marks = scratch.Row(y);
    uint8_t* row = image.bits() + stride * (area.top() + y - origin.y()) ;
    const bool holed = y >= hole.top() && y <= hole.bottom();
    const int spans[2][2] = {{0, holed ? hole.left() : width}, {holed ? hole.right() + 1 : width, width}};
    for (const auto& span : spans) {
      for (int x = SkipZeros(marks, span[0], span[1]); x < span[1]; x = SkipZeros(marks, x, span[1])) {
        const uint32_t kind = marks[x] & 0x00FF0000u;
        int end = x + 1;
        while (end < span[1] && marks[end] && (marks[end] & 0x00FF0000u) == kind) ++end;
        const int which = kind ? 1 : 0;
        PutRun(row, bgr, left + x, end - x, pixels[which], words[which]);
        std::memset(marks + x, 0, 4 * size_t(end - x));
        x = end;
      }
    }
  }
  scratch.Trim();
  return true;
}

// The pixels of the picture that a shape with these bounds can cover.
QRect CoveredArea(const QRectF& bounds, const QRect& picture) {
  const QRectF inside = bounds.adjusted(-1, -1, 1, 1) & QRectF(picture);
  return inside.isEmpty() ? QRect() : inside.toAlignedRect() & picture;
}

// The painted image behind a painter when fills may go straight into its rows.
QImage* RowsOf(QPainter& p, bool writable) {
  QPaintDevice* device = p.device();
  return writable && device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
}

// Whether a device painter leaves out a raster operation (as TCanvas::SkipsRasterOp).
bool SkipsOnDevice(bool onDevice, QPainter::CompositionMode mode) {
  return onDevice && mode >= QPainter::RasterOp_SourceOrDestination;
}

// Fills path with the brush in the pen mode's composition, then draws `then` (a shape of the pen)
// through the scratch, with the fill when it goes there too. image: the painted image when rows
// may be written, else null. True when `then` was drawn.
bool FillThen(QPainter& p, const QPainterPath& path, const TBrush& brush, TPenMode penMode, QImage* image,
              QPoint origin, const QRect& picture, bool onDevice, const TScratchShape* then) {
  const Qt::BrushStyle style = QtBrushStyle(brush.Style);
  const PenOp op = PenOpOf(penMode, brush.Color);
  const auto drawThen = [&] { return then && image && DrawThroughScratch(*image, origin, op.mode, {*then}); };
  if (style == Qt::NoBrush || !op.draws || SkipsOnDevice(onDevice, op.mode)) return drawThen();
  if (image && brush.Style == bsSolid) {
    QRect area = CoveredArea(path.controlPointRect(), picture);
    if (p.hasClipping()) area &= (p.clipBoundingRect() & QRectF(picture)).toAlignedRect();
    const TScratchShape fill{area, op.color, &path, nullptr, QRect(), QRect()};
    if (then ? DrawThroughScratch(*image, origin, op.mode, {fill, *then})
             : DrawThroughScratch(*image, origin, op.mode, {fill}))
      return then != nullptr;
  }
  p.setCompositionMode(op.mode);
  p.setPen(Qt::NoPen);
  p.setBrush(MakeBrush(brush.Style, op.color));
  p.drawPath(path);
  p.setBrush(Qt::NoBrush);
  return drawThen();
}

// The outline of a round-capped stroke of one segment: its two sides joined by half circles, each
// chord within a quarter pixel of its circle.
QPainterPath SegmentCapsule(QPointF a, QPointF b, double radius) {
  const double angle = std::atan2(b.y() - a.y(), b.x() - a.x());
  const double step = 2 * std::acos(std::max(0.0, 1 - 0.25 / radius));
  const int chords = std::clamp(int(std::ceil(M_PI / step)), 1, 4096);
  QPolygonF outline;
  outline.reserve(2 * (chords + 1));
  const auto halfCircle = [&](QPointF centre, double from) {
    for (int i = 0; i <= chords; ++i) {
      const double t = from + M_PI * i / chords;
      outline << centre + QPointF(radius * std::cos(t), radius * std::sin(t));
    }
  };
  halfCircle(b, angle - M_PI / 2);
  halfCircle(a, angle + M_PI / 2);
  QPainterPath path;
  path.reserve(outline.size() + 1);
  path.addPolygon(outline);
  path.closeSubpath();
  return path;
}

thread_local int64_t tSimplifiedOutlines = 0;

// The outline of a round-capped wide pen along line, simplified when asked and short enough and,
// given a budget of simplifying work, when what is left of it pays (final: whether a later
// budget could do no better).
QPainterPath OutlineOf(const QPainterPath& line, int width, Qt::PenStyle style, bool simplify = true,
                       int64_t* budget = nullptr, bool* final = nullptr) {
  constexpr int kMaxSimplifiedElements = 4096;
  QPainterPathStroker stroker(QPen(Qt::black, width, style, Qt::RoundCap, Qt::RoundJoin));
  // Simplifying takes more than linear time in the outline's elements (a dashed pen over a long
  // segment makes thousands): a longer outline is filled as it is, its winding fill covering the
  // same area.
  QPainterPath outline = stroker.createStroke(line);
  if (final) *final = true;
  if (!simplify || outline.elementCount() > kMaxSimplifiedElements) return outline;
  if (budget) {
    const int64_t work = SimplifyingWork(outline, *budget);
    // an outline the budget cannot pay halves what is left: the sweeps that found it so stay
    // within a few times the budget
    if (work > *budget) {
      *budget /= 2;
      if (final) *final = false;
      return outline;
    }
    *budget -= work;
  }
  ++tSimplifiedOutlines;
  return outline.simplified();
}

// The length of one round of a pen style's dashes at this width.
double DashPeriod(Qt::PenStyle style, int width) {
  double period = 0;
  for (const qreal dash : QPen(Qt::black, width, style).dashPattern()) period += dash;
  return period * width;
}

// The outline of a wide stroke, as filled: the outline of the pen's path, simplified as far as
// simplifying (when given) pays. Repaints draw the same strokes again, so the last ones are kept
// per thread.
QPainterPath StrokeOutline(const std::vector<QPoint>& points, bool closed, int width, Qt::PenStyle style,
                           int64_t* simplifying) {
  // A wide solid stroke of one segment, there and back or not, is convex: nothing to simplify.
  // (Thinner ones keep the stroker's curves, whose pixels the reference renders hold.)
  constexpr int kCapsuleWidth = 32;
  if (style == Qt::SolidLine && width > kCapsuleWidth && points.size() == 2 && points[0] != points[1])
    return SegmentCapsule(QPointF(points[0]) + QPointF(0.5, 0.5), QPointF(points[1]) + QPointF(0.5, 0.5), width / 2.0);
  struct Entry {
    uint64_t hash = 0;
    std::vector<QPoint> points;
    bool closed = false;
    int width = 0;
    Qt::PenStyle style = Qt::SolidLine;
    bool final = true;
    QPainterPath outline;
  };
  constexpr size_t kEntries = 256, kMaxPoints = 256;
  thread_local std::vector<Entry> cache;
  thread_local size_t next = 0;
  uint64_t hash = 1469598103934665603ull;
  const auto mix = [&hash](int64_t v) { hash = (hash ^ uint64_t(v)) * 1099511628211ull; };
  for (const QPoint& pt : points) mix(pt.x()), mix(pt.y());
  mix(closed), mix(width), mix(style);
  // an outline left unsimplified is made again (a later budget may pay), in its own entry
  Entry* unsimplified = nullptr;
  for (Entry& e : cache)
    if (e.hash == hash && e.closed == closed && e.width == width && e.style == style && e.points == points) {
      if (e.final) return e.outline;
      unsimplified = &e;
    }
  QPainterPath line;
  line.addPolygon(QPolygonF(QPolygon(QList<QPoint>(points.begin(), points.end()))).translated(0.5, 0.5));
  if (closed) line.closeSubpath();
  bool final = true;
  QPainterPath outline = OutlineOf(line, width, style, true, simplifying, &final);
  if (points.size() <= kMaxPoints) {
    Entry* slot = unsimplified;
    if (!slot) {
      if (cache.size() < kEntries) cache.emplace_back();
      slot = &cache[next];
      next = (next + 1) % kEntries;
    }
    *slot = Entry{hash, points, closed, width, style, final, outline};
  }
  return outline;
}

// Whether a solid round-capped stroke of this width covers the whole of area: one of its
// segments' capsules holds the area's four corners (a capsule is convex), a pixel to spare.
bool StrokeCovers(const std::vector<QPoint>& points, bool closed, int width, const QRect& area) {
  const double reach = width / 2.0 - 1;
  // only true segments: a lone point's stroke is the stroker's to draw
  if (reach <= 0 || area.isEmpty() || points.size() < 2) return false;
  const QPointF corners[4] = {QPointF(area.left(), area.top()), QPointF(area.right() + 1, area.top()),
                              QPointF(area.left(), area.bottom() + 1), QPointF(area.right() + 1, area.bottom() + 1)};
  const auto capsuleHolds = [&](QPointF a, QPointF b) {
    const QPointF d = b - a;
    const double length2 = QPointF::dotProduct(d, d);
    for (const QPointF& c : corners) {
      const QPointF off = c - (a + std::clamp(QPointF::dotProduct(c - a, d) / length2, 0.0, 1.0) * d);
      if (QPointF::dotProduct(off, off) > reach * reach) return false;
    }
    return true;
  };
  const size_t segments = closed ? points.size() : points.size() - 1;
  const QPointF centre(0.5, 0.5);
  for (size_t i = 0; i < segments; ++i) {
    const QPoint& a = points[i];
    const QPoint& b = points[(i + 1) % points.size()];
    if (a != b && capsuleHolds(QPointF(a) + centre, QPointF(b) + centre)) return true;
  }
  return false;
}

// The drawn length one stroke may take: kStrokeReach picture areas, kStrokePointCost a segment and
// kStrokeFloor for small pictures (a thumbnail of a dense drawing). Past it the rest of a polyline
// is not drawn: what was drawn covers the picture many times over.
constexpr int64_t kStrokeReach = 8, kStrokePointCost = 4, kStrokeFloor = int64_t(1) << 20;

// The part t0 .. t1 of segment a-b inside box grown by reach on each side; false when none.
bool ClipSegment(QPoint a, QPoint b, const QRect& box, int reach, double& t0, double& t1) {
  t0 = 0, t1 = 1;
  const double x0 = a.x(), y0 = a.y(), dx = double(b.x()) - x0, dy = double(b.y()) - y0;
  const auto cut = [&](double q, double d) {  // keeps the part with q + t * d >= 0
    if (d == 0) return q >= 0;
    const double t = -q / d;
    if (d > 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    return t0 <= t1;
  };
  const double left = double(box.left()) - reach, right = double(box.right()) + reach;
  const double top = double(box.top()) - reach, bottom = double(box.bottom()) + reach;
  return cut(x0 - left, dx) && cut(right - x0, -dx) && cut(y0 - top, dy) && cut(bottom - y0, -dy);
}

// The steps of segment a-b within box (grown by reach on each side), and one for the segment.
int64_t ClippedSteps(QPoint a, QPoint b, const QRect& box, int reach) {
  double t0, t1;
  if (!ClipSegment(a, b, box, reach, t0, t1)) return 1;
  return 1 + int64_t(std::ceil((t1 - t0) * std::max(std::abs(double(b.x()) - a.x()), std::abs(double(b.y()) - a.y()))));
}

// How many of the points a stroke draws within the budget of drawn length (all of an ordinary one),
// kStrokeReach areas of area pixels.
size_t StrokedPoints(const std::vector<QPoint>& points, bool closed, const QRect& picture, int width,
                     int64_t area) {
  const int64_t budget = kStrokeReach * area +
                         kStrokePointCost * int64_t(points.size()) + kStrokeFloor;
  const int reach = std::max(width, 1) + 1;
  int64_t drawn = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    drawn += ClippedSteps(points[i - 1], points[i], picture, reach);
    if (drawn > budget) return i;
  }
  if (closed && points.size() > 1 && drawn + ClippedSteps(points.back(), points.front(), picture, reach) > budget)
    return points.size() - 1;  // the closing segment is left out
  return points.size();
}

// The rows of the picture that the outline piece of segment a-b crosses, the piece reaching
// reach past the segment; rows and columns, the span of those rows and of its columns there.
int64_t ClippedRows(QPoint a, QPoint b, const QRect& box, int reach, QRect* span = nullptr) {
  double t0, t1;
  if (!ClipSegment(a, b, box, reach, t0, t1)) return 0;
  const int64_t rows = int64_t(std::ceil((t1 - t0) * std::abs(double(b.y()) - a.y()))) + 2 * int64_t(reach);
  if (span) {
    const double dx = double(b.x()) - a.x(), dy = double(b.y()) - a.y();
    const double xs[2] = {a.x() + t0 * dx, a.x() + t1 * dx}, ys[2] = {a.y() + t0 * dy, a.y() + t1 * dy};
    const QRect piece(QPoint(int(std::floor(std::min(xs[0], xs[1]))) - reach, int(std::floor(std::min(ys[0], ys[1]))) - reach),
                      QPoint(int(std::ceil(std::max(xs[0], xs[1]))) + reach, int(std::ceil(std::max(ys[0], ys[1]))) + reach));
    *span = piece & box;
  }
  return std::min(rows, int64_t(box.height()) + 1);
}

thread_local int64_t tWideStrokeSegments = 0;

// The work of ordering one stroke's outline edges on each row of its fill: edges on a row times
// the places among them, their number or, if fewer, kPlacesPerColumn for each column the stroke
// covers (edges retracing one column still find their places among each other).
class TEdgeOrdering {
public:
  explicit TEdgeOrdering(const QRect& picture) : picture_(picture) {}
  // What the two sides of a piece over span add to the work.
  int64_t Add(const QRect& span) {
    if (span.isEmpty()) return 0;
    if (edges_.empty()) edges_.assign(size_t(picture_.height()), 0);
    covered_ |= span;
    const int64_t places = kPlacesPerColumn * covered_.width();
    int64_t added = 0;
    for (int32_t y = span.top(); y <= span.bottom(); ++y) {
      int64_t& k = edges_[size_t(y - picture_.top())];
      added += (k + 2) * std::min(k + 2, places) - k * std::min(k, places);
      k += 2;
    }
    return added;
  }

private:
  static constexpr int64_t kPlacesPerColumn = 8;
  QRect picture_, covered_;
  std::vector<int64_t> edges_;
};

thread_local int64_t tWideStrokeWork = 0, tWideStrokeOrdering = 0, tSegmentsLaidAlone = 0, tSegmentsLeftOut = 0;

// Takes the work of the first count points of a wide stroke (and its closing segment when
// closes) from the budget as one outline: the points it pays for, closes cleared when the closing
// segment is not paid. What is not paid is left in the budget for a cheaper way and later strokes.
size_t PayWideStroke(TStrokeBudget& budget, const std::vector<QPoint>& points, size_t count, bool& closes,
                     const QRect& picture, int width) {
  const int reach = std::max(width, 1) / 2 + 1;
  TEdgeOrdering ordering(picture);
  const bool ordered = budget.ordering != INT64_MAX;
  const auto pay = [&](QPoint a, QPoint b) {
    QRect span;
    const int64_t work = budget.segmentWork + ClippedRows(a, b, picture, reach, &span);
    const int64_t order = ordered && work <= budget.left ? ordering.Add(span) : 0;
    if (work > budget.left || order > budget.ordering) return false;
    budget.left -= work;
    budget.ordering -= order;
    if (budget.left != INT64_MAX) tWideStrokeWork += work;
    tWideStrokeOrdering += order;
    return true;
  };
  for (size_t i = 1; i < count; ++i)
    if (!pay(points[i - 1], points[i])) {
      closes = false;
      return i;
    }
  if (closes && count > 1 && !pay(points[count - 1], points.front())) closes = false;
  return count;
}

// Raster operations that give the same pixels when a shape is drawn over itself again.
bool OverdrawsTheSame(QPainter::CompositionMode mode) {
  return mode == QPainter::CompositionMode_Source || mode == QPainter::CompositionMode_SourceOver ||
         mode == QPainter::RasterOp_SourceOrDestination || mode == QPainter::RasterOp_SourceAndDestination ||
         mode == QPainter::RasterOp_NotSourceOrDestination || mode == QPainter::RasterOp_NotSourceAndDestination;
}

// Round-capped segments of a solid pen filled row by row straight into a 24- or 32-bit image
// (box, in picture coordinates, within it and the clip) in an opaque colour that replaces what it
// covers: a pixel is covered when its centre lies within radius of the segment between the centres
// of its end pixels. Each row holds one run laid, written when a run apart from it comes or at the
// end, so that segments laid over each other write their pixels once.
class TCapsuleRows {
public:
  TCapsuleRows(QImage& image, QPoint origin, const QRect& box, QRgb color, double radius)
      : bits_(image.bits()), stride_(image.bytesPerLine()), origin_(origin), box_(box), radius_(radius) {
    if (!box.isEmpty()) held_.assign(size_t(box.height()), Run{});
    pixel_[0] = uint8_t(qBlue(color)), pixel_[1] = uint8_t(qGreen(color)), pixel_[2] = uint8_t(qRed(color));
    word_ = 0xFF000000u | color;
    bgr_ = image.format() == QImage::Format_BGR888;
  }

  ~TCapsuleRows() { Flush(); }
  TCapsuleRows(const TCapsuleRows&) = delete;
  TCapsuleRows& operator=(const TCapsuleRows&) = delete;

  // Writes the runs held.
  void Flush() {
    for (size_t i = 0; i < held_.size(); ++i) {
      Write(box_.top() + int(i), held_[i]);
      held_[i] = Run{};
    }
  }

  void Fill(QPoint a, QPoint b) {
    if (box_.isEmpty()) return;
    double t0, t1;
    if (!ClipSegment(a, b, box_, int(std::ceil(radius_)) + 1, t0, t1)) return;
    const double ax = a.x() + 0.5, ay = a.y() + 0.5, dx = double(b.x()) - a.x(), dy = double(b.y()) - a.y();
    const double bx = ax + dx, by = ay + dy, r = radius_;
    const double length2 = dx * dx + dy * dy, reach = r * std::sqrt(length2);
    const double y0 = ay + t0 * dy, y1 = ay + t1 * dy;
    const int top = int(std::max(double(box_.top()), std::floor(std::min(y0, y1) - r - 1)));
    const int bottom = int(std::min(double(box_.bottom()), std::ceil(std::max(y0, y1) + r)));
    // The band between the caps, 0 <= (P - A).d <= |d|^2 and |(P - A) x d| <= r |d|, meets row
    // centre cy (= ay + c) between two lines in c: from = max(f1 + k1 c, f2 + k2 c), to = min(g1 +
    // k1 c, g2 + k2 c); a side parallel to the rows holds the band to rows c in c0..c1.
    constexpr double kAll = 1e300;
    double k1 = 0, f1 = -kAll, g1 = kAll, k2 = 0, f2 = -kAll, g2 = kAll;
    double c0 = -kAll, c1 = kAll;
    if (length2 == 0) {
      c0 = 1, c1 = 0;  // no band: the caps alone
    } else {
      if (dx != 0) {
        k1 = -dy / dx;
        const double u = ax, v = ax + length2 / dx;
        f1 = std::min(u, v), g1 = std::max(u, v);
      } else {
        c0 = std::min(0.0, dy), c1 = std::max(0.0, dy);
      }
      if (dy != 0) {
        k2 = dx / dy;
        const double u = ax - reach / dy, v = ax + reach / dy;
        f2 = std::min(u, v), g2 = std::max(u, v);
      } else {
        c0 = std::max(c0, -r), c1 = std::min(c1, r);
      }
    }
    const double left = box_.left() - 1, right = box_.right() + 1;
    // rows whose centres lie within r of an end: the caps' rows
    const double capA0 = ay - r - 0.5, capA1 = ay + r - 0.5, capB0 = by - r - 0.5, capB1 = by + r - 0.5;
    // Rows further than r from both ends and between them meet the band between its sides alone:
    // a run of constant width moving k2 a row, whose pixels change only every so many rows.
    int mid0 = INT_MAX, mid1 = INT_MIN;
    if (dy != 0) {
      mid0 = int(std::clamp(std::floor(std::min(ay, by) + r - 0.5) + 1, double(top), double(bottom) + 1));
      mid1 = int(std::clamp(std::ceil(std::max(ay, by) - r - 0.5) - 1, double(top) - 1, double(bottom)));
    }
    for (int y = top; y <= bottom; ++y) {
      if (y == mid0 && mid0 <= mid1) {
        y = FillBand(mid0, mid1, ay, f2, g2, k2);
        continue;
      }
      const double cy = y + 0.5, c = cy - ay;
      double lo = kAll, hi = -kAll;
      if (c >= c0 && c <= c1) {
        lo = std::max(f1 + k1 * c, f2 + k2 * c);
        hi = std::min(g1 + k1 * c, g2 + k2 * c);
      }
      if ((y >= capA0 && y <= capA1) || (y >= capB0 && y <= capB1)) {
        const auto disk = [&](double px, double py) {
          const double q = r * r - (cy - py) * (cy - py);
          if (q < 0) return;
          const double half = std::sqrt(q);
          if (lo > hi) lo = px - half, hi = px + half;
          else lo = std::min(lo, px - half), hi = std::max(hi, px + half);
        };
        disk(ax, ay);
        disk(bx, by);
      }
      // the pixels whose centres lie in lo..hi, within the box
      const double first = std::max(lo - 0.5, left), last = std::min(hi - 0.5, right);
      if (first > last) continue;
      int from = int(first), to = int(last);  // toward zero: both within the box's reach
      from += double(from) < first;
      to -= double(to) > last;
      from = std::max(from, box_.left()), to = std::min(to, box_.right());
      if (from <= to) Put(y, from, to);
    }
  }

private:
  // The pixels of rows y0..y1 whose centres lie between f + k c and g + k c, c their centre's
  // height above ay; returns y1.
  int FillBand(int y0, int y1, double ay, double f, double g, double k) {
    const double left = box_.left(), right = box_.right();
    // rows after one, up to q of them (q past the int64 range: all)
    const auto rows = [](double q) { return q < 0 ? int64_t(0) : int64_t(std::min(q, 1e15)); };
    for (int y = y0; y <= y1;) {
      const double c = y + 0.5 - ay, lo = f + k * c - 0.5, hi = g + k * c - 0.5;
      if (!(lo <= right && hi >= left)) {
        ++y;
        continue;
      }
      const double first = std::max(lo, left), last = std::min(hi, right);
      int from = int(first), to = int(last);  // toward zero: both within the box
      from += double(from) < first;
      to -= double(to) > last;
      if (from > to) {
        ++y;
        continue;
      }
      // the rows after y whose first and last pixels stay those of y
      int64_t same = int64_t(y1) - y;
      if (k > 0) {
        same = std::min(same, rows((from - lo) / k));                             // lo stays <= from
        if (hi < to + 1) same = std::min(same, rows(std::ceil((to + 1 - hi) / k) - 1));  // hi < to + 1
      } else if (k < 0) {
        if (lo > from - 1) same = std::min(same, rows(std::ceil((lo - from + 1) / -k) - 1));  // lo > from - 1
        same = std::min(same, rows((hi - to) / -k));                             // hi stays >= to
      }
      for (const int end = y + int(same); y <= end; ++y) Put(y, from, to);
    }
    return y1;
  }

  struct Run {
    int lo = 1, hi = 0;  // empty
  };

  void Put(int y, int from, int to) {
    Run& held = held_[size_t(y - box_.top())];
    if (to >= held.lo - 1 && from <= held.hi + 1 && held.lo <= held.hi) {
      if (from < held.lo) held.lo = from;
      if (to > held.hi) held.hi = to;
      return;
    }
    Write(y, held);
    held = Run{from, to};
  }

  void Write(int y, const Run& run) {
    if (run.lo > run.hi) return;
    uint8_t* row = bits_ + stride_ * qsizetype(y - origin_.y());
    PutRun(row, bgr_, run.lo - origin_.x(), run.hi - run.lo + 1, pixel_, word_);
  }

  uint8_t* bits_;
  qsizetype stride_;
  QPoint origin_;
  QRect box_;
  double radius_;
  std::vector<Run> held_;  // per row of the box: a run laid and not yet written
  uint8_t pixel_[3];
  uint32_t word_;
  bool bgr_ = false;
};

// Consecutive points on one pixel add nothing to a wide stroke's outline or to a fill but their
// cost (an outline piece, an edge each): true, and merged the points without them.
QPoint AsQPoint(const QPoint& point) { return point; }
QPoint AsQPoint(const TPoint& point) { return QPoint(point.x, point.y); }

template <typename TPointType>
bool MergeRepeats(const std::vector<TPointType>& points, std::vector<QPoint>& merged) {
  size_t repeats = 0;
  for (size_t i = 1; i < points.size(); ++i) repeats += points[i] == points[i - 1];
  if (repeats == 0) return false;
  merged.clear();
  merged.reserve(points.size() - repeats + 1);
  merged.push_back(AsQPoint(points.front()));
  // a single segment stays one of the stroker's, as it was drawn (not a capsule)
  if (points.size() - repeats <= 2) merged.push_back(AsQPoint(points.front()));
  for (size_t i = 1; i < points.size(); ++i)
    if (!(points[i] == points[i - 1])) merged.push_back(AsQPoint(points[i]));
  return merged.size() < points.size();
}

// The points as the painter takes them; for a wide pen without consecutive repeats, which
// its stroke and a fill drop anyway (so that a long run on one spot is never copied whole).
std::vector<QPoint> PainterPoints(const std::vector<TPoint>& points, int32_t penWidth) {
  std::vector<QPoint> qpoints;
  if (penWidth > 1 && MergeRepeats(points, qpoints)) return qpoints;
  qpoints.clear();  // a merge that saved nothing leaves its attempt behind
  qpoints.reserve(points.size());
  for (const TPoint& pt : points) qpoints.push_back(AsQPoint(pt));
  return qpoints;
}

// The scratch shape of a wide stroke's outline (kept in outline), simplified as far as simplifying
// (when given) pays. A solid stroke covering all it may paint is that area: a ruler's wide ticks
// make thousands such.
TScratchShape WideStroke(QPainter& p, const std::vector<QPoint>& points, bool closed, const TPen& pen,
                         const QRect& picture, QPainterPath& outline, int64_t* simplifying) {
  QRect visible = picture;
  if (p.hasClipping()) visible &= (p.clipBoundingRect() & QRectF(picture)).toAlignedRect();
  if (QtPenStyle(pen.Style) == Qt::SolidLine && StrokeCovers(points, closed, pen.Width, visible)) {
    outline = QPainterPath();
    outline.addRect(visible);
    return TScratchShape{visible, PenOpOf(pen.Mode, pen.Color).color, nullptr, nullptr, QRect(), QRect()};
  }
  const Qt::PenStyle style = QtPenStyle(pen.Style);
  // A dashed line reaching far past what shows is stroked only near it, its outline filled as the
  // whole line's (too long to simplify) was.
  const std::optional<QPainterPath> near =
      style == Qt::SolidLine ? std::nullopt
                             : DashedPiecesNear(points, closed, DashPeriod(style, pen.Width), QRectF(visible), pen.Width / 2.0 + 2);
  outline = near ? OutlineOf(*near, pen.Width, style, false) : StrokeOutline(points, closed, pen.Width, style, simplifying);
  const QRect area = CoveredArea(outline.controlPointRect(), picture) & visible;
  return TScratchShape{area, PenOpOf(pen.Mode, pen.Color).color, &outline, nullptr, QRect(), QRect()};
}

// The pixel size of a font given by its cell height, found by measuring; the last ones are kept
// per thread.
int CellPixelSize(const QFont& font, int height) {
  struct Entry {
    QString key;
    int height = 0;
    int pixels = 0;
  };
  constexpr size_t kEntries = 64;
  thread_local std::vector<Entry> cache;
  thread_local size_t next = 0;
  const QString key = font.key() + QChar(u'/') + QString::number(int(font.styleStrategy()));
  for (const Entry& e : cache)
    if (e.height == height && e.key == key) return e.pixels;
  QFont f = font;
  f.setPixelSize(height);
  const int cell = QFontMetrics(f).height();
  const int pixels = cell > 0 ? std::max(1, int(height * height / cell)) : height;
  if (cache.size() < kEntries) cache.emplace_back();
  cache[next] = Entry{key, height, pixels};
  next = (next + 1) % kEntries;
  return pixels;
}

constexpr int64_t kMaxFontPixels = 16384;

bool TextAntialiased(const TFont& font) { return font.Quality >= fqAntialiased; }

// What makes a QFont of a TFont.
struct FontKey {
  std::string name;
  uint8_t style = 0;
  bool antialiased = false;
  int32_t height = 0, pixelsPerInch = 0;

  explicit FontKey(const TFont& font)
      : name(font.Name), antialiased(TextAntialiased(font)), height(font.GetHeight()),
        pixelsPerInch(font.GetPixelsPerInch()) {
    for (TFontStyle s : {fsBold, fsItalic, fsUnderline, fsStrikeOut})
      if (font.Style.Contains(s)) style |= uint8_t(1u << s);
  }
  bool operator==(const FontKey&) const = default;
};

QFont BuildFont(const TFont& font) {
  QFont f(QString::fromStdString(font.Name));
  f.setStyleStrategy(TextAntialiased(font) ? QFont::PreferAntialias : QFont::NoAntialias);
  f.setBold(font.Style.Contains(fsBold));
  f.setItalic(font.Style.Contains(fsItalic));
  f.setUnderline(font.Style.Contains(fsUnderline));
  f.setStrikeOut(font.Style.Contains(fsStrikeOut));
  // Heights beyond kMaxFontPixels draw at that size.
  const int64_t height = std::clamp<int64_t>(font.GetHeight(), -kMaxFontPixels, kMaxFontPixels);
  if (height < 0) {
    f.setPixelSize(int(-height));
  } else if (height > 0) {  // cell height: scale the em size to it
    f.setPixelSize(CellPixelSize(f, int(height)));
  } else {
    f.setPixelSize(std::max(1, 8 * font.GetPixelsPerInch() / 72));
  }
  return f;
}

QFont MakeFont(const TFont& font) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    throw Exception("Text drawing needs the application object");
  return BuildFont(font);
}

// An upright text set in a layer of its cell's part, and what it was set from.
struct TextLayer {
  FontKey font;
  std::string text;
  QRgb pen = 0, fill = 0;
  QRect part;
  QPoint corner;
  QImage image;
  uint64_t used = 0;

  bool Same(const TextLayer& o) const {
    return font == o.font && text == o.text && pen == o.pen && fill == o.fill && part == o.part &&
           corner == o.corner;
  }
};

// Setting large glyphs is costly and repaints set the same texts again: the layers of the last
// ones are kept per thread, up to a memory budget.
const QImage& SetText(TextLayer wanted, const QFont& font, int ascent) {
  constexpr qsizetype kBudget = qsizetype(16) << 20, kLargest = qsizetype(2) << 20;
  thread_local std::vector<TextLayer> cache;
  thread_local uint64_t clock = 0;
  thread_local qsizetype bytes = 0;
  thread_local QImage single;
  for (TextLayer& t : cache)
    if (t.Same(wanted)) {
      t.used = ++clock;
      return t.image;
    }
  QImage layer(wanted.part.size(), QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) throw std::bad_alloc();
  layer.fill(wanted.fill);
  {
    QPainter text(&layer);
    text.setRenderHint(QPainter::TextAntialiasing, wanted.font.antialiased);
    text.setFont(font);
    text.setPen(QColor(wanted.pen));
    text.drawText(wanted.corner - wanted.part.topLeft() + QPoint(0, ascent), QString::fromStdString(wanted.text));
  }
  if (layer.sizeInBytes() > kLargest) {
    single = std::move(layer);
    return single;
  }
  while (!cache.empty() && bytes + layer.sizeInBytes() > kBudget) {
    auto oldest = std::min_element(cache.begin(), cache.end(),
                                   [](const TextLayer& a, const TextLayer& b) { return a.used < b.used; });
    bytes -= oldest->image.sizeInBytes();
    *oldest = std::move(cache.back());
    cache.pop_back();
  }
  bytes += layer.sizeInBytes();
  wanted.image = std::move(layer);
  wanted.used = ++clock;
  cache.push_back(std::move(wanted));
  return cache.back().image;
}

// x * a / 255 on each byte of a pixel, rounded as the painter does.
inline uint32_t ByteMul(uint32_t x, uint32_t a) {
  uint64_t t = ((uint64_t(x) | (uint64_t(x) << 24)) & 0x00ff00ff00ff00ffull) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffull) + 0x0080008000800080ull) >> 8;
  t &= 0x00ff00ff00ff00ffull;
  return uint32_t(t) | uint32_t(t >> 24);
}

// A premultiplied layer over the opaque pixels of a 24- or 32-bit picture (source over), at `at`
// of the picture, within `visible`; as the painter blends it.
bool BlendLayer(QImage& image, QPoint origin, const QImage& layer, QPoint at, QRect visible) {
  if (image.format() != QImage::Format_BGR888 && image.format() != QImage::Format_RGB32) return false;
  const QRect area = (visible & QRect(at, layer.size())).translated(-origin) & image.rect();
  const bool bgr = image.format() == QImage::Format_BGR888;
  const QPoint from = area.topLeft() + origin - at;
  for (int y = 0; y < area.height(); ++y) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(layer.constScanLine(from.y() + y)) + from.x();
    uint8_t* row = image.scanLine(area.top() + y);
    for (int i = 0; i < area.width(); ++i) {
      const uint32_t src = s[i];
      if (!src) continue;
      const int x = area.left() + i;
      uint8_t* px = bgr ? row + 3 * qsizetype(x) : nullptr;
      uint32_t* word = bgr ? nullptr : reinterpret_cast<uint32_t*>(row) + x;
      uint32_t out = src;
      if (src < 0xFF000000u) {
        const uint32_t dst = bgr ? 0xFF000000u | uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0] : *word;
        out = src + ByteMul(dst, 255 - (src >> 24));
      }
      if (bgr) px[0] = uint8_t(out), px[1] = uint8_t(out >> 8), px[2] = uint8_t(out >> 16);
      else *word = out;
    }
  }
  return true;
}

}  // namespace

QFont QFontOf(const TFont& font) { return MakeFont(font); }

QRgb ColorToQRgb(TColor color) {
  uint32_t c = static_cast<uint32_t>(ColorToRGB(color));
  return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TColor QRgbToColor(QRgb rgb) { return static_cast<TColor>(qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16)); }

uint8_t TNearestColor::operator()(QRgb color) {
  color |= 0xFF000000;
  auto found = cache_.find(color);
  if (found != cache_.end()) return found->second;
  uint8_t best = 0;
  int bestDistance = INT_MAX;
  for (qsizetype i = 0; i < table_.size() && i < 256; ++i) {
    int dr = qRed(table_[i]) - qRed(color), dg = qGreen(table_[i]) - qGreen(color),
        db = qBlue(table_[i]) - qBlue(color);
    int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<uint8_t>(i);
    }
  }
  cache_.emplace(color, best);
  return best;
}

QImage* TImageCanvasTarget::BeginPaint() {
  QPoint origin;
  return BeginPaintArea(QRect(0, 0, TargetWidth(), TargetHeight()), origin);
}

QImage* TImageCanvasTarget::BeginPaintArea(const QRect& area, QPoint& origin) {
  origin = QPoint();
  if (!image_ || image_->isNull()) return nullptr;
  if (!IsIndexed(*image_)) return image_;
  const QRect inside = area.intersected(image_->rect());
  if (inside.isEmpty()) return nullptr;
  before_ = image_->copy(inside).convertToFormat(QImage::Format_RGB32);
  work_ = before_.copy();
  if (before_.isNull() || work_.isNull()) throw std::bad_alloc();
  workOrigin_ = origin = inside.topLeft();
  return &work_;
}

void TImageCanvasTarget::EndPaint() {
  if (work_.isNull()) return;
  TNearestColor nearest(image_->colorTable());
  for (int y = 0; y < work_.height(); ++y) {
    auto was = reinterpret_cast<const QRgb*>(before_.constScanLine(y));
    auto now = reinterpret_cast<const QRgb*>(work_.constScanLine(y));
    for (int x = 0; x < work_.width(); ++x)
      if (was[x] != now[x]) image_->setPixel(workOrigin_.x() + x, workOrigin_.y() + y, nearest(now[x]));
  }
  before_ = QImage();
  work_ = QImage();
}

const QImage* TImageCanvasTarget::DirectImage() const {
  return image_ && !image_->isNull() && !IsIndexed(*image_) ? image_ : nullptr;
}

TColor TImageCanvasTarget::GetPixel(int32_t x, int32_t y) { return QRgbToColor(image_->pixel(x, y)); }

void TImageCanvasTarget::SetPixel(int32_t x, int32_t y, TColor color) {
  QRgb rgb = ColorToQRgb(color);
  if (IsIndexed(*image_))
    image_->setPixel(x, y, TNearestColor(image_->colorTable())(rgb));
  else
    image_->setPixel(x, y, rgb);
}

TCanvas::TCanvas(TCanvasTarget* target) : target_(target) {}

TCanvas::~TCanvas() {
  try {
    ClosePainter();
  } catch (...) {
  }
}

void TCanvas::SetTarget(TCanvasTarget* target) {
  ClosePainter();
  target_ = target;
}

QRect TCanvas::PictureRect() const {
  return target_ ? QRect(0, 0, target_->TargetWidth(), target_->TargetHeight()) : QRect();
}

TRect TCanvas::GetClipRect() const {
  QRect r = PictureRect();
  if (hasClip_) r = r.intersected(ToQRect(clip_));
  if (r.isEmpty()) return TRect{};
  return TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

void TCanvas::SetClipRect(const TRect& rect) {
  clip_ = rect;
  hasClip_ = true;
}

void TCanvas::ResetClipRect() { hasClip_ = false; }

void TCanvas::SetClipRegion(const QRegion* region) {
  ReleasePainter();
  clipRegion_ = region ? std::make_unique<QRegion>(*region) : nullptr;
}

int32_t TCanvas::SetStretchBltMode(int32_t mode) {
  if (mode != COLORONCOLOR && mode != HALFTONE) return 0;
  const int32_t previous = stretchMode_;
  stretchMode_ = mode;
  return previous;
}

void TCanvas::Lock() {
  lock_.lock();
  ++lockCount_;
}

void TCanvas::Unlock() {
  if (lockCount_ == 0) return;
  if (--lockCount_ == 0) {
    try {
      ClosePainter();
    } catch (...) {
      lock_.unlock();
      throw;
    }
  }
  lock_.unlock();
}

void TCanvas::ReleasePainter() { ClosePainter(); }

void TCanvas::ClosePainter() {
  if (!lockedPainter_) return;
  lockedPainter_->end();
  lockedPainter_.reset();
  lockedImage_ = nullptr;
  target_->EndPaint();
}

QImage* TCanvas::OpenPainter() {
  if (lockedPainter_) return lockedImage_;
  lockedImage_ = target_->BeginPaint();
  if (!lockedImage_) return nullptr;
  lockedPainter_ = std::make_unique<QPainter>(lockedImage_);
  return lockedImage_;
}

// Runs draw(painter, image) on a prepared painter: the painter of a Lock, or one opened for it.
// Outside a Lock only the call's area (clipped) is handed to the target, so that a target that
// draws on a work copy converts just that area.
template <typename Fn>
void TCanvas::Paint(const QRect& area, Fn&& draw) {
  if (!target_ || PictureRect().isEmpty()) return;
  if (QPainter* device = target_->DevicePainter()) {
    QImage noSurface;
    paintOrigin_ = QPoint();
    device->save();
    onDevice_ = true;
    try {
      Prepare(*device);
      draw(*device, noSurface);
    } catch (...) {
      onDevice_ = false;
      device->restore();
      throw;
    }
    onDevice_ = false;
    device->restore();
    return;
  }
  QPainter* painter = nullptr;
  QImage* image = nullptr;
  std::optional<QPainter> own;
  paintOrigin_ = QPoint();
  // A call whose area misses the picture (and the clip) changes nothing, in a Lock or not.
  QRect changed = area.intersected(PictureRect());
  if (hasClip_) changed = changed.intersected(ToQRect(clip_));
  if (clipRegion_) changed = changed.intersected(clipRegion_->boundingRect());
  if (changed.isEmpty()) return;
  if (lockCount_ > 0) {
    image = OpenPainter();
    painter = lockedPainter_.get();
  } else {
    if (target_->BottomUp()) changed.moveTop(target_->TargetHeight() - 1 - changed.bottom());
    image = target_->BeginPaintArea(changed, paintOrigin_);
    if (image) painter = &own.emplace(image);
  }
  if (!image) return;
  try {
    Prepare(*painter);
    draw(*painter, *image);
  } catch (...) {
    if (own) {
      own->end();
      target_->EndPaint();
    }
    throw;
  }
  if (own) {
    own->end();
    target_->EndPaint();
  }
}

void TCanvas::Prepare(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setRenderHint(QPainter::TextAntialiasing, false);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.setBackgroundMode(Qt::TransparentMode);
  SetFlip(p, false);
  if (hasClip_)
    p.setClipRect(ToQRect(clip_));
  else
    p.setClipping(false);
  if (clipRegion_) p.setClipRegion(*clipRegion_, hasClip_ ? Qt::IntersectClip : Qt::ReplaceClip);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::NoBrush);
  p.setBrushOrigin(0, 0);
}

// Bottom-up targets: areas map y to height - y, while aliased strokes name the pixel they cover
// and so map y to height - 1 - y.
void TCanvas::SetFlip(QPainter& p, bool stroke) {
  const QTransform toWorkImage = QTransform::fromTranslate(-paintOrigin_.x(), -paintOrigin_.y());
  if (!target_->BottomUp()) return p.setWorldTransform(toWorkImage);
  p.setWorldTransform(QTransform(1, 0, 0, -1, 0, target_->TargetHeight() - (stroke ? 1 : 0)) * toWorkImage);
}

QRect TCanvas::StrokeArea(const std::vector<QPoint>& points) const {
  if (points.empty()) return QRect();
  int64_t left = points[0].x(), right = left, top = points[0].y(), bottom = top;
  for (const QPoint& pt : points) {
    left = std::min<int64_t>(left, pt.x());
    right = std::max<int64_t>(right, pt.x());
    top = std::min<int64_t>(top, pt.y());
    bottom = std::max<int64_t>(bottom, pt.y());
  }
  const int64_t reach = std::max(Pen.Width, 1) + 1;
  // Held in int: the picture is far smaller, so clamping keeps the intersection the same.
  const auto held = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN / 2, INT_MAX / 2)); };
  return QRect(QPoint(held(left - reach), held(top - reach)), QPoint(held(right + reach), held(bottom + reach)));
}

bool TCanvas::SkipsRasterOp(QPainter::CompositionMode mode) const {
  return onDevice_ && mode >= QPainter::RasterOp_SourceOrDestination;
}

bool TCanvas::PixelAllowed(int32_t x, int32_t y) const {
  if (!PictureRect().contains(x, y)) return false;
  return !hasClip_ || ToQRect(clip_).contains(x, y);
}

TColor TCanvas::GetPixel(int32_t x, int32_t y) {
  if (!target_ || !PictureRect().contains(x, y)) return -1;
  int32_t iy = target_->BottomUp() ? target_->TargetHeight() - 1 - y : y;
  if (lockedImage_) return QRgbToColor(lockedImage_->pixel(x, iy));
  return target_->GetPixel(x, iy);
}

void TCanvas::SetPixel(int32_t x, int32_t y, TColor color) {
  if (!target_ || !PixelAllowed(x, y)) return;
  int32_t iy = target_->BottomUp() ? target_->TargetHeight() - 1 - y : y;
  if (lockedImage_)
    lockedImage_->setPixel(x, iy, ColorToQRgb(color));
  else
    target_->SetPixel(x, iy, color);
}

void TCanvas::FillRect(const TRect& rect) {
  Qt::BrushStyle style = QtBrushStyle(Brush.Style);
  QRect area = ToQRect(rect);
  if (style == Qt::NoBrush || area.isEmpty()) return;
  Paint(area, [&](QPainter& p, QImage& image) {
    if (Brush.Style == bsSolid && RowsWritable(onDevice_, clipRegion_.get(), *target_) &&
        FillDirect(image, paintOrigin_, area, ClipArea(hasClip_, clip_), QPainter::CompositionMode_SourceOver, ColorToQRgb(Brush.Color)))
      return;
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillRect(area, MakeBrush(Brush.Style, ColorToQRgb(Brush.Color)));
  });
}

// Fills an area with the brush in the pen mode's composition (shapes are drawn in one mode).
void TCanvas::FillShape(QPainter& p, const QPainterPath& path) {
  FillThen(p, path, Brush, Pen.Mode, RowsOf(p, RowsWritable(onDevice_, clipRegion_.get(), *target_)), paintOrigin_,
           PictureRect(), onDevice_, nullptr);
}

void TCanvas::StrokePath(QPainter& p, const std::vector<QPoint>& points, bool closed, bool withinBudget) {
  if (Pen.Style == psClear || points.empty()) return;
  PenOp op = PenOpOf(Pen.Mode, Pen.Color);
  if (!op.draws || SkipsRasterOp(op.mode)) return;
  if (Pen.Width > 1 && !withinBudget) {
    std::vector<QPoint> merged;
    if (MergeRepeats(points, merged)) return StrokePath(p, merged, closed, false);
  }
  if (!withinBudget) {
    const size_t stroked = StrokedPoints(points, closed, PictureRect(), Pen.Width, LengthArea());
    const bool closes = closed && stroked == points.size();
    if (StrokeBudget) {
      // In a drawing pass nothing is left out: what one outline (or one thin path) cannot pay for
      // is laid a cheaper way after the part it pays for.
      bool paidCloses = closes;
      const size_t paid =
          Pen.Width > 1 ? PayWideStroke(*StrokeBudget, points, stroked, paidCloses, PictureRect(), Pen.Width) : stroked;
      if (paid == points.size() && paidCloses == closed) return StrokePath(p, points, closed, true);
      if (paid >= 2) StrokePath(p, std::vector<QPoint>(points.begin(), points.begin() + ptrdiff_t(paid)), false, true);
      return StrokeSegments(p, points, paid == 0 ? 0 : paid - 1, closed);
    }
    if (stroked == points.size() && closes == closed) return StrokePath(p, points, closed, true);
    return StrokePath(p, std::vector<QPoint>(points.begin(), points.begin() + ptrdiff_t(stroked)), closes, true);
  }
  p.setCompositionMode(op.mode);
  if (Pen.Width > 1) {
    tWideStrokeSegments += int64_t(points.size()) - (closed ? 0 : 1);
    // The outline of the stroke, centred on the pixels named, filled as an area.
    QPainterPath outline;
    const TScratchShape shape = WideStroke(p, points, closed, Pen, PictureRect(), outline, SimplifyingBudget());
    if (QImage* image = RowsOf(p, RowsWritable(onDevice_, clipRegion_.get(), *target_)))
      if (DrawThroughScratch(*image, paintOrigin_, op.mode, {shape})) return;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(op.color));
    p.drawPath(outline);
    p.setBrush(Qt::NoBrush);
    return;
  }
  PixelPath path(PictureRect(), DashPattern(Pen.Style));
  QImage* painted = p.device() && p.device()->devType() == QInternal::Image ? static_cast<QImage*>(p.device()) : nullptr;
  const bool rows = painted && RowsWritable(onDevice_, clipRegion_.get(), *target_);
  QImage none;
  QImage& image = rows ? *painted : none;
  const std::optional<QRect> clip = ClipArea(hasClip_, clip_);
  const auto drawOn = [&] {
    for (const QRect& r : path.on)
      if (!rows || !FillDirect(image, paintOrigin_, r, clip, op.mode, op.color)) p.fillRect(r, QColor(op.color));
    path.on.clear();
  };
  // A solid line's runs are drawn as they gather (in the same order); a dashed line's gaps go after.
  const bool solid = path.off.empty() && DashPattern(Pen.Style).empty();
  constexpr size_t kRunsAtOnce = 65536;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    path.AddLine(points[i], points[i + 1]);
    if (solid && path.on.size() >= kRunsAtOnce) drawOn();
  }
  if (closed && points.size() > 1) path.AddLine(points.back(), points.front());
  drawOn();
  if (Brush.Style == bsSolid) {
    PenOp gap = PenOpOf(Pen.Mode, Brush.Color);
    for (const QRect& r : path.off)
      if (!rows || !FillDirect(image, paintOrigin_, r, clip, gap.mode, gap.color)) p.fillRect(r, QColor(gap.color));
  }
}

namespace {

// Corners past which a shape's box is cut: QRect counts its width in an int.
constexpr int64_t kShapeReach = int64_t(1) << 29;

// A shape's box from GDI corners, right and bottom excluded: `shape` in doubles for its geometry,
// `area` for painting and clipping. A box reaching past kShapeReach has its area cut to the picture
// and a margin its pen cannot cross (nothing outside that shows).
struct TShapeBox {
  QRectF shape;
  QRect area;
  bool empty = false;
  bool cut = false;
};

TShapeBox ShapeBoxOf(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const QRect& picture, int32_t penWidth) {
  const int64_t left = std::min(x1, x2), top = std::min(y1, y2), right = std::max(x1, x2), bottom = std::max(y1, y2);
  TShapeBox box;
  box.shape = QRectF(double(left), double(top), double(right - left), double(bottom - top));
  box.empty = right <= left || bottom <= top;
  if (std::max({-left, -top, right, bottom}) <= kShapeReach) {
    box.area = QRect(QPoint(int(left), int(top)), QPoint(int(right - 1), int(bottom - 1)));
    return box;
  }
  const int64_t margin = std::clamp<int64_t>(penWidth, 1, int64_t(1) << 20) + 2;
  const auto cut = [margin](int64_t v, int64_t low, int64_t high) { return int(std::clamp(v, low - margin, high + margin)); };
  box.area = QRect(QPoint(cut(left, picture.left(), picture.right()), cut(top, picture.top(), picture.bottom())),
                   QPoint(cut(right - 1, picture.left(), picture.right()), cut(bottom - 1, picture.top(), picture.bottom())));
  box.cut = true;
  return box;
}

// The arcs of an ellipse that pass through area, as polylines within a quarter pixel of the
// curve. The parameter range is halved until an arc's box misses the area or the arc is flat: an
// arc of parameter step d lies within max(a, b) * d^2 / 8 of its chord.
std::vector<QPolygonF> EllipseArcsIn(const QRectF& ellipse, const QRectF& area) {
  const double a = ellipse.width() / 2, b = ellipse.height() / 2;
  const QPointF centre = ellipse.center();
  const double reach = std::max({a, b, 1.0});
  const auto at = [&](double t) { return QPointF(centre.x() + a * std::cos(t), centre.y() + b * std::sin(t)); };
  std::vector<QPolygonF> arcs;
  double firstStart = -1, lastEnd = -1;
  const auto walk = [&](const auto& self, double t0, double t1, const QPointF& p0, const QPointF& p1) -> void {
    const double bulge = reach * (t1 - t0) * (t1 - t0) / 8;
    const QRectF box = QRectF(p0, p1).normalized().adjusted(-bulge, -bulge, bulge, bulge);
    if (!box.intersects(area)) return;
    if (bulge > 0.25) {
      const double mid = (t0 + t1) / 2;
      const QPointF pm = at(mid);
      self(self, t0, mid, p0, pm);
      self(self, mid, t1, pm, p1);
      return;
    }
    if (arcs.empty()) firstStart = t0;
    if (arcs.empty() || t0 != lastEnd) arcs.emplace_back(QPolygonF{p0});
    arcs.back() << p1;
    lastEnd = t1;
  };
  constexpr double kQuarter = M_PI / 2;
  for (int quarter = 0; quarter < 4; ++quarter)
    walk(walk, quarter * kQuarter, (quarter + 1) * kQuarter, at(quarter * kQuarter), at((quarter + 1) * kQuarter));
  // an arc through the parameter's start continues the last one
  if (arcs.size() > 1 && firstStart == 0 && lastEnd == 4 * kQuarter) {
    arcs.back() << arcs.front().mid(1);
    arcs.erase(arcs.begin());
  }
  return arcs;
}

// The outline of the box's ellipse, one pixel inside its right and bottom edges. Of a cut box,
// only the arcs through its area are stroked: Qt would dash and clip the whole curve.
void DrawEllipseOutline(QPainter& p, const TShapeBox& box) {
  if (!box.cut) return p.drawEllipse(box.area.adjusted(0, 0, -1, -1));
  for (const QPolygonF& arc : EllipseArcsIn(box.shape.adjusted(0, 0, -1, -1), QRectF(box.area).adjusted(-1, -1, 1, 1)))
    p.drawPolyline(arc);
}

}  // namespace

void TCanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const TShapeBox box = ShapeBoxOf(x1, y1, x2, y2, PictureRect(), Pen.Width);
  if (box.empty) return;
  const QRect area = box.area;
  bool outlined = Pen.Style != psClear && Pen.Mode != pmNop;
  const QRect reach = StrokeArea({area.topLeft(), area.bottomRight()});
  Paint(reach, [&](QPainter& p, QImage& image) {
    const bool rows = RowsWritable(onDevice_, clipRegion_.get(), *target_);
    QRect inside = outlined ? area.adjusted(1, 1, -1, -1) : area;
    if (!inside.isEmpty()) {
      const PenOp fill = PenOpOf(Pen.Mode, Brush.Color);
      if (!rows || Brush.Style != bsSolid || !fill.draws ||
          !FillDirect(image, paintOrigin_, inside, ClipArea(hasClip_, clip_), fill.mode, fill.color)) {
        QPainterPath path;
        path.addRect(inside);
        FillShape(p, path);
      }
    }
    if (!outlined) return;
    if (Pen.Width <= 1 && (area.width() <= 2 || area.height() <= 2)) {
      PenOp op = PenOpOf(Pen.Mode, Pen.Color);
      if (SkipsRasterOp(op.mode)) return;
      if (rows && FillDirect(image, paintOrigin_, area, ClipArea(hasClip_, clip_), op.mode, op.color)) return;
      p.setCompositionMode(op.mode);
      p.fillRect(area, QColor(op.color));
      return;
    }
    const std::vector<QPoint> corners{area.topLeft(), area.topRight(), area.bottomRight(), area.bottomLeft()};
    const PenOp op = PenOpOf(Pen.Mode, Pen.Color);
    if (Pen.Width > 1 && op.draws && !SkipsRasterOp(op.mode))
      if (QImage* image = RowsOf(p, rows)) {
        QPainterPath outline;
        TScratchShape shape = WideStroke(p, corners, true, Pen, PictureRect(), outline, SimplifyingBudget());
        const int reach = Pen.Width + 1;  // a wide pen stays within its width of the sides
        if (const QRect inside = area.adjusted(reach, reach, -reach, -reach); inside.isValid()) shape.hole = inside;
        if (DrawThroughScratch(*image, paintOrigin_, op.mode, {shape})) return;
      }
    StrokePath(p, corners, true);
  });
}

void TCanvas::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const TShapeBox shape = ShapeBoxOf(x1, y1, x2, y2, PictureRect(), Pen.Width);
  if (shape.empty) return;
  const QRect box = shape.area;
  Paint(box, [&](QPainter& p, QImage&) {
    p.setClipRect(box, hasClip_ ? Qt::IntersectClip : Qt::ReplaceClip);
    QPainterPath fill;
    fill.addEllipse(shape.shape);
    PenOp op = PenOpOf(Pen.Mode, Pen.Color);
    const bool outlined = Pen.Style != psClear && op.draws && !SkipsRasterOp(op.mode);
    QPen pen(QColor(op.color), Pen.Width > 1 ? Pen.Width : 0, QtPenStyle(Pen.Style));
    QImage* image = RowsOf(p, RowsWritable(onDevice_, clipRegion_.get(), *target_));
    // A solid outline goes through the scratch with the fill.
    if (outlined && image && Pen.Style == psSolid && !shape.cut) {
      const QRect area = (box & PictureRect()) & (p.clipBoundingRect() & QRectF(PictureRect())).toAlignedRect();
      const TScratchShape outline{area, op.color, nullptr, &pen, box.adjusted(0, 0, -1, -1), QRect()};
      if (FillThen(p, fill, Brush, Pen.Mode, image, paintOrigin_, PictureRect(), onDevice_, &outline)) return;
    } else {
      FillShape(p, fill);
    }
    if (!outlined) return;
    p.setCompositionMode(op.mode);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    SetFlip(p, true);
    DrawEllipseOutline(p, shape);
    SetFlip(p, false);
  });
}

void TCanvas::Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4) {
  const TShapeBox shape = ShapeBoxOf(x1, y1, x2, y2, PictureRect(), Pen.Width);
  if (shape.empty || Pen.Style == psClear) return;
  const QRect box = shape.area;
  const QRectF& r = shape.shape;
  // Angles of the radials, counter-clockwise as seen (y grows downwards), in degrees.
  const double cx = r.left() + (r.width() - 1) / 2.0, cy = r.top() + (r.height() - 1) / 2.0;
  const auto angle = [&](int32_t x, int32_t y) { return std::atan2(cy - y, x - cx) * 180 / M_PI; };
  const double start = angle(x3, y3);
  double span = angle(x4, y4) - start;
  while (span <= 0) span += 360;
  const QRect reach = StrokeArea({box.topLeft(), box.bottomRight()});
  Paint(reach, [&](QPainter& p, QImage&) {
    PenOp op = PenOpOf(Pen.Mode, Pen.Color);
    if (!op.draws || SkipsRasterOp(op.mode)) return;
    // The ellipse's own outline, cut to the sector between the radials, so that an arc has the
    // pixels of Ellipse.
    if (span < 360) {
      const QPointF centre(cx + 0.5, cy + 0.5);
      const double radius = r.width() + r.height() + 4.0 + Pen.Width;
      QPainterPath sector;
      sector.moveTo(centre);
      sector.arcTo(QRectF(centre - QPointF(radius, radius), centre + QPointF(radius, radius)), start, span);
      sector.closeSubpath();
      p.setClipPath(sector, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    p.setCompositionMode(op.mode);
    p.setPen(QPen(QColor(op.color), Pen.Width > 1 ? Pen.Width : 0, QtPenStyle(Pen.Style)));
    p.setBrush(Qt::NoBrush);
    SetFlip(p, true);
    DrawEllipseOutline(p, shape);
    SetFlip(p, false);
  });
}

void TCanvas::RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t cornerWidth, int32_t cornerHeight) {
  const TShapeBox shape = ShapeBoxOf(x1, y1, x2, y2, PictureRect(), Pen.Width);
  if (shape.empty) return;
  const QRect box = shape.area;
  const double rx = std::max(cornerWidth, 0) / 2.0, ry = std::max(cornerHeight, 0) / 2.0;
  Paint(box, [&](QPainter& p, QImage&) {
    p.setClipRect(box, hasClip_ ? Qt::IntersectClip : Qt::ReplaceClip);
    QPainterPath fill;
    fill.addRoundedRect(shape.shape, rx, ry);
    FillShape(p, fill);
    PenOp op = PenOpOf(Pen.Mode, Pen.Color);
    if (Pen.Style == psClear || !op.draws) return;
    p.setCompositionMode(op.mode);
    p.setPen(QPen(QColor(op.color), Pen.Width > 1 ? Pen.Width : 0, QtPenStyle(Pen.Style)));
    p.setBrush(Qt::NoBrush);
    SetFlip(p, true);
    p.drawRoundedRect(shape.shape.adjusted(0, 0, -1, -1), rx, ry);
    SetFlip(p, false);
  });
}

int64_t KVWideStrokeWork() { return tWideStrokeWork; }
int64_t KVWideStrokeOrdering() { return tWideStrokeOrdering; }
int64_t KVSegmentsLaidAlone() { return tSegmentsLaidAlone; }
int64_t KVSegmentsLeftOut() { return tSegmentsLeftOut; }

int64_t KVWideStrokeSegments() { return tWideStrokeSegments; }
int64_t KVSimplifiedOutlines() { return tSimplifiedOutlines; }

int64_t TCanvas::LengthArea() const {
  const QRect picture = PictureRect();
  const int64_t area = int64_t(picture.width()) * picture.height();
  return StrokeBudget ? std::min(area, StrokeBudget->lengthPixels) : area;
}

void TCanvas::StrokeSegments(QPainter& p, const std::vector<QPoint>& points, size_t from, bool closes) {
  const PenOp op = PenOpOf(Pen.Mode, Pen.Color);
  const size_t count = points.size();
  const size_t segments = (count > from + 1 ? count - from - 1 : 0) + (closes && count > 1 ? 1 : 0);
  if (segments == 0) return;
  const auto ends = [&](size_t k) {
    const size_t i = from + k;
    return i + 1 < count ? std::pair(points[i], points[i + 1]) : std::pair(points[count - 1], points.front());
  };
  const QRect picture = PictureRect();
  // what the pass has left, then the stroke's own allowance
  int64_t own = kStrokeFloor + kStrokePointCost * int64_t(count);
  const auto pay = [&](int64_t work) {
    int64_t& source = StrokeBudget->fill >= work ? StrokeBudget->fill : own;
    if (source < work) return false;
    source -= work;
    return true;
  };
  const auto leftOut = [&](size_t k) { tSegmentsLeftOut += int64_t(segments - k); };
  const bool wide = Pen.Width > 1 && QtPenStyle(Pen.Style) == Qt::SolidLine && OverdrawsTheSame(op.mode);
  if (!wide) {
    // One pixel wide, as a thin pen draws: the pixels walked in the picture paid.
    std::vector<QPoint> rest;
    rest.reserve(segments + 1);
    size_t k = 0;
    for (; k < segments; ++k) {
      const auto [a, b] = ends(k);
      if (!pay(kSegmentFillWork + ClippedSteps(a, b, picture, 1))) break;
      if (rest.empty()) rest.push_back(a);
      rest.push_back(b);
    }
    tSegmentsLaidAlone += int64_t(k);
    leftOut(k);
    if (rest.size() < 2) return;
    const int32_t width = Pen.Width;
    Pen.Width = 1;
    try {
      StrokePath(p, rest, false, true);
    } catch (...) {
      Pen.Width = width;
      throw;
    }
    Pen.Width = width;
    return;
  }
  const int reach = Pen.Width / 2 + 1;
  QImage* image = RowsOf(p, RowsWritable(onDevice_, clipRegion_.get(), *target_));
  std::optional<TCapsuleRows> rows;
  if (image && (op.mode == QPainter::CompositionMode_Source || op.mode == QPainter::CompositionMode_SourceOver) &&
      (image->format() == QImage::Format_BGR888 || image->format() == QImage::Format_RGB32)) {
    QRect box = picture & image->rect().translated(paintOrigin_);
    if (hasClip_) box &= ToQRect(clip_);
    rows.emplace(*image, paintOrigin_, box, op.color, Pen.Width / 2.0);
  } else {
    p.setCompositionMode(op.mode);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(op.color));
  }
  // Each segment laid alone as its round-capped piece: together the round-joined stroke. A segment
  // retracing the one before it adds nothing.
  std::optional<std::pair<QPoint, QPoint>> last;
  size_t k = 0;
  for (; k < segments; ++k) {
    const auto [a, b] = ends(k);
    if (last && ((last->first == a && last->second == b) || (last->first == b && last->second == a))) continue;
    const int64_t crossed = ClippedRows(a, b, picture, reach);
    if (crossed == 0) continue;
    // the piece's run on a row spans at most its ends' columns and the pen's width
    const int64_t across = std::min(int64_t(picture.width()), std::abs(int64_t(b.x()) - a.x()) + Pen.Width + 2);
    if (!pay((rows ? kSegmentFillWork : kPaintedSegmentWork) + crossed + crossed * across / kPixelsPerRowWork)) break;
    last = std::pair(a, b);
    if (rows) rows->Fill(a, b);
    else p.drawPath(SegmentCapsule(QPointF(a) + QPointF(0.5, 0.5), QPointF(b) + QPointF(0.5, 0.5), Pen.Width / 2.0));
  }
  if (!rows) p.setBrush(Qt::NoBrush);
  tSegmentsLaidAlone += int64_t(k);
  leftOut(k);
}

bool TCanvas::PaysWholeOutline(const std::vector<QPoint>& shape) {
  if (!StrokeBudget) return true;
  TStrokeBudget trial = *StrokeBudget;
  bool closes = true;
  const int64_t work = tWideStrokeWork;
  if (PayWideStroke(trial, shape, shape.size(), closes, PictureRect(), Pen.Width) != shape.size() || !closes) {
    tWideStrokeWork = work;
    return false;
  }
  *StrokeBudget = trial;
  return true;
}

void TCanvas::LineTo(int32_t x, int32_t y) {
  std::vector<QPoint> points{QPoint(penPos_.x, penPos_.y), QPoint(x, y)};
  Paint(StrokeArea(points), [&](QPainter& p, QImage&) { StrokePath(p, points, false); });
  penPos_ = TPoint{x, y};
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
  const std::vector<QPoint> qpoints = PainterPoints(points, Pen.Width);
  Paint(StrokeArea(qpoints), [&](QPainter& p, QImage&) { StrokePath(p, qpoints, false); });
}

void TCanvas::Polygon(const std::vector<TPoint>& points) {
  if (points.empty()) return;
  const std::vector<QPoint> qpoints = PainterPoints(points, Pen.Width);
  // The fill and a wide outline take the points without consecutive repeats; a thin outline
  // draws every segment.
  std::vector<QPoint> merged;
  const std::vector<QPoint>& shape = MergeRepeats(qpoints, merged) ? merged : qpoints;
  Paint(StrokeArea(qpoints), [&](QPainter& p, QImage&) {
    QPainterPath fill;
    fill.setFillRule(Qt::OddEvenFill);
    fill.addPolygon(QPolygonF(QPolygon(QList<QPoint>(shape.begin(), shape.end()))));
    fill.closeSubpath();
    // A wide outline goes through the scratch with the fill.
    const PenOp op = PenOpOf(Pen.Mode, Pen.Color);
    QImage* image = RowsOf(p, RowsWritable(onDevice_, clipRegion_.get(), *target_));
    // (An outline past the budget of drawn length is drawn by itself, up to the budget.)
    if (Pen.Width > 1 && Pen.Style != psClear && op.draws && !SkipsRasterOp(op.mode) && image &&
        StrokedPoints(shape, true, PictureRect(), Pen.Width, LengthArea()) == shape.size() && PaysWholeOutline(shape)) {
      QPainterPath outline;
      tWideStrokeSegments += int64_t(shape.size());
      const TScratchShape stroke = WideStroke(p, shape, true, Pen, PictureRect(), outline, SimplifyingBudget());
      if (FillThen(p, fill, Brush, Pen.Mode, image, paintOrigin_, PictureRect(), onDevice_, &stroke)) return;
    } else {
      FillShape(p, fill);
    }
    StrokePath(p, qpoints, true);
  });
}

int32_t TCanvas::TextWidth(const std::string& text) {
  return QFontMetrics(MakeFont(Font)).horizontalAdvance(QString::fromStdString(text));
}

int32_t TCanvas::TextHeight(const std::string& text) { return QFontMetrics(MakeFont(Font)).height(); }

TSize TCanvas::GlyphBlackBox(const std::string& character) {
  const QRect ink = QFontMetrics(MakeFont(Font)).tightBoundingRect(QString::fromStdString(character));
  return TSize{ink.width(), ink.height()};
}

uint32_t TCanvas::SetTextAlign(uint32_t align) {
  const uint32_t previous = textAlign_;
  textAlign_ = align;
  return previous;
}

void TCanvas::TextOut(int32_t x, int32_t y, const std::string& text) {
  QFont font = MakeFont(Font);
  QFontMetrics metrics(font);
  QString s = QString::fromStdString(text);
  const QSize size(metrics.horizontalAdvance(s), metrics.height());
  if (size.isEmpty()) return;
  // The cell's top-left corner in the text's own frame, from the reference point.
  const bool baseline = (textAlign_ & TA_BASELINE) == TA_BASELINE;
  const bool centre = (textAlign_ & TA_CENTER) == TA_CENTER;
  const QPoint corner(centre ? -size.width() / 2 : 0, baseline ? -metrics.ascent() : 0);
  const double degrees = Font.Orientation % 3600 == 0 ? 0 : Font.Orientation / 10.0;
  const double radians = degrees * M_PI / 180;
  const int32_t advance = size.width() - (centre ? size.width() / 2 : 0);
  const auto saturated = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  penPos_ = TPoint{saturated(int64_t(x) + std::lround(advance * std::cos(radians))),
                   saturated(int64_t(y) - std::lround(advance * std::sin(radians)))};
  // A cell whose reference point lies within its own reach of the int32 limits cannot land on
  // any surface; its corners would not fit the coordinates either.
  const int64_t reach = int64_t(size.width()) + size.height() + 4;
  if (std::llabs(int64_t(x)) > INT32_MAX - reach || std::llabs(int64_t(y)) > INT32_MAX - reach) return;
  // Counter-clockwise as seen is a negative turn in y-down coordinates.
  QTransform turn;
  turn.translate(x, y);
  turn.rotate(-degrees);
  const QRect area = turn.mapRect(QRect(corner, size)).adjusted(-1, -1, 1, 1);
  // Text is set upright in a layer of the cell's size, which is then drawn like an image, so it
  // stays inside its cell and looks the same on every target. On a picture only the part of the
  // cell that can land on it is set.
  QRect part(corner, size);
  if (!target_->DevicePainter()) {
    part = part.intersected(turn.inverted().mapRect(PictureRect().adjusted(-2, -2, 2, 2)));
    if (part.isEmpty()) return;
  }
  TextLayer wanted{FontKey(Font), text, ColorToQRgb(Font.Color), Brush.Style == bsSolid ? ColorToQRgb(Brush.Color) : 0,
                   part, corner, QImage(), 0};
  const QImage& layer = SetText(std::move(wanted), font, metrics.ascent());
  Paint(area, [&](QPainter& p, QImage& image) {
    if (degrees == 0)
      if (QImage* rows = RowsOf(p, RowsWritable(onDevice_, clipRegion_.get(), *target_))) {
        const QRect visible = hasClip_ ? PictureRect() & ToQRect(clip_) : PictureRect();
        if (BlendLayer(*rows, paintOrigin_, layer, QPoint(x, y) + part.topLeft(), visible)) return;
      }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (degrees == 0) return p.drawImage(QPoint(x, y) + part.topLeft(), layer);
    p.setRenderHint(QPainter::SmoothPixmapTransform, TextAntialiased(Font));
    p.setWorldTransform(turn, true);
    p.drawImage(part.topLeft(), layer);
  });
}

namespace {
// B, G, R bytes to 0xFFRRGGBB words; four pixels (three words) at a time.
void BGRToRGB32RowPlain(const uint8_t* from, uint32_t* to, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4, from += 12) {
    uint32_t w[3];
    std::memcpy(w, from, sizeof(w));
    to[i] = 0xFF000000u | w[0];
    to[i + 1] = 0xFF000000u | w[0] >> 24 | w[1] << 8;
    to[i + 2] = 0xFF000000u | w[1] >> 16 | w[2] << 16;
    to[i + 3] = 0xFF000000u | w[2] >> 8;
  }
  for (; i < count; ++i, from += 3) to[i] = 0xFF000000u | uint32_t(from[2]) << 16 | uint32_t(from[1]) << 8 | from[0];
}

#if defined(__x86_64__) || defined(__i386__)
// The same, four pixels to a byte shuffle: about four times the plain loop, which the compiler
// does not vectorise. A load reads 16 bytes for the 12 used, so the last pixels go the plain way.
[[gnu::target("ssse3")]] void BGRToRGB32RowShuffled(const uint8_t* from, uint32_t* to, int32_t count) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  int32_t i = 0;
  for (; i + 6 <= count; i += 4, from += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_or_si128(_mm_shuffle_epi8(pixels, order), alpha));
  }
  BGRToRGB32RowPlain(from, to + i, count - i);
}

void BGRToRGB32Row(const uint8_t* from, uint32_t* to, int32_t count) {
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle)
    BGRToRGB32RowShuffled(from, to, count);
  else
    BGRToRGB32RowPlain(from, to, count);
}
#else
void BGRToRGB32Row(const uint8_t* from, uint32_t* to, int32_t count) { BGRToRGB32RowPlain(from, to, count); }
#endif

}  // namespace

bool TImageCanvasTarget::DirectRGB32() const {
  return image_ && (image_->format() == QImage::Format_RGB32 || image_->format() == QImage::Format_ARGB32);
}

// A pf24bit bitmap copied 1:1 onto a 32-bit picture is converted row by row over the covered
// rectangle only, without a painter.
bool TCanvas::DrawRowsDirect(int32_t x, int32_t y, const TBitmap& bitmap) {
  if (!target_ || CopyMode != cmSrcCopy || bitmap.GetPixelFormat() != pf24bit || lockedPainter_ ||
      target_->BottomUp() || !target_->DirectRGB32())
    return false;
  QRect area = QRect(x, y, bitmap.GetWidth(), bitmap.GetHeight()) & PictureRect();
  if (hasClip_) area &= ToQRect(clip_);
  QImage* image = target_->BeginPaint();
  if (!image) return true;
  uint8_t* bits = image->bits();
  const qsizetype stride = image->bytesPerLine();
  ForRowBands(area.top(), area.bottom() + 1, int64_t(area.width()) * area.height(), [&](int32_t first, int32_t end) {
    for (int32_t row = first; row < end; ++row)
      BGRToRGB32Row(bitmap.ScanLine(row - y) + 3 * (area.left() - x),
                    reinterpret_cast<uint32_t*>(bits + stride * row) + area.left(), area.width());
  });
  target_->EndPaint();
  return true;
}

// A pf24bit bitmap copied 1:1 through a region clip onto a 24-bit picture: B's rows are copied
// span by span, without a painter.
bool TCanvas::DrawSpansDirect(int32_t x, int32_t y, const TBitmap& bitmap) {
  if (!target_ || !clipRegion_ || CopyMode != cmSrcCopy || bitmap.GetPixelFormat() != pf24bit || lockedPainter_ ||
      target_->BottomUp())
    return false;
  QImage* image = target_->BeginPaint();
  if (!image) return true;
  if (image->format() != QImage::Format_BGR888) {
    target_->EndPaint();
    return false;
  }
  QRect bounds = QRect(x, y, bitmap.GetWidth(), bitmap.GetHeight()) & PictureRect();
  if (hasClip_) bounds &= ToQRect(clip_);
  const QRegion visible = clipRegion_->intersected(bounds);
  uint8_t* bits = image->bits();
  const qsizetype stride = image->bytesPerLine();
  for (const QRect& r : visible)
    for (int32_t row = r.top(); row <= r.bottom(); ++row)
      std::memcpy(bits + stride * row + 3 * r.left(), bitmap.ScanLine(row - y) + 3 * (r.left() - x),
                  size_t(3) * r.width());
  target_->EndPaint();
  return true;
}

bool TCanvas::DrawDirect24(const QImage& image, const QRect& from, const QRect& to, bool mirrorX, bool mirrorY) {
  const bool scaled = from.size() != to.size();
  if (!target_ || CopyMode != cmSrcCopy || clipRegion_ || lockedPainter_ || target_->BottomUp() ||
      target_->DevicePainter() || image.format() != QImage::Format_BGR888 || !image.rect().contains(from) ||
      (scaled && stretchMode_ != HALFTONE))
    return false;
  const QImage* picture = target_->DirectImage();
  if (!picture || picture->format() != QImage::Format_BGR888) return false;
  // The picture onto itself only as a stretch across, each row from its own row.
  const bool self = picture->constBits() == image.constBits();
  if (self && (!scaled || from.top() != to.top() || from.height() != to.height() || mirrorY)) return false;
  QImage* surface = target_->BeginPaint();
  if (!surface) return true;
  QRect visible = to & PictureRect();
  if (hasClip_) visible &= ToQRect(clip_);
  uint8_t* bits = surface->bits();
  const qsizetype stride = surface->bytesPerLine();
  const TRows24 source{image.constBits(), image.bytesPerLine()};
  if (scaled) {
    SmoothStretch24(source, from, bits, stride, to, mirrorX, mirrorY, visible, self);
  } else if (!visible.isEmpty()) {
    // Unscaled: the source pixel of each visible one, mirrored where asked.
    const int32_t left = mirrorX ? from.left() + to.right() - visible.right() : from.left() + visible.left() - to.left();
    for (int32_t y = visible.top(); y <= visible.bottom(); ++y) {
      const int32_t sy = mirrorY ? from.top() + to.bottom() - y : from.top() + y - to.top();
      const uint8_t* in = source.bits + source.stride * sy + 3 * left;
      uint8_t* out = bits + stride * y + 3 * visible.left();
      if (!mirrorX) {
        std::memcpy(out, in, size_t(3) * visible.width());
        continue;
      }
      for (int32_t i = visible.width() - 1; i >= 0; --i, out += 3) std::memcpy(out, in + 3 * i, 3);
    }
  }
  target_->EndPaint();
  return true;
}

void TCanvas::Draw(int32_t x, int32_t y, const TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  if (DrawSpansDirect(x, y, bitmap)) return;
  if (!clipRegion_ && DrawRowsDirect(x, y, bitmap)) return;
  int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  DrawImage(TRect{x, y, x + w, y + h}, bitmap.DrawingImage(), TRect{0, 0, w, h});
}

void TCanvas::StretchDraw(const TRect& rect, const TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  DrawImage(rect, bitmap.DrawingImage(), TRect{0, 0, bitmap.GetWidth(), bitmap.GetHeight()});
}

QImage TCanvas::GrabArea(const QRect& area) {
  if (!target_ || PictureRect().isEmpty() || area.isEmpty()) return QImage();
  bool flip = target_->BottomUp();
  QRect inImage = area;
  if (flip) inImage.moveTop(target_->TargetHeight() - area.bottom() - 1);
  QImage copy;
  if (lockedImage_) {
    copy = lockedImage_->copy(inImage);
  } else {
    QPoint origin;
    QImage* image = target_->BeginPaintArea(inImage, origin);
    if (!image) return QImage();
    copy = image->copy(inImage.translated(-origin));
    target_->EndPaint();
  }
  if (copy.isNull()) throw std::bad_alloc();
  return flip ? copy.mirrored(false, true) : copy;
}

const QImage* TCanvas::DirectSource24() {
  if (!target_ || lockedPainter_ || target_->BottomUp() || target_->DevicePainter()) return nullptr;
  const QImage* image = target_->DirectImage();
  return image && image->format() == QImage::Format_BGR888 ? image : nullptr;
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
  int32_t sx, sy, sw, sh;
  bool mx, my;
  NormaliseAxis(sourceRect.Left, sourceRect.Right, sx, sw, mx);
  NormaliseAxis(sourceRect.Top, sourceRect.Bottom, sy, sh, my);
  if (sw == 0 || sh == 0) return;
  // Another 24-bit picture is read in place when the rectangle lies inside it.
  if (&source != this)
    if (const QImage* image = source.DirectSource24(); image && image->rect().contains(QRect(sx, sy, sw, sh))) {
      const QImage view(image->constBits(), image->width(), image->height(), image->bytesPerLine(), image->format());
      return DrawImage(dest, view, sourceRect);
    }
  // The picture stretched across onto its own rows reads each row before writing it: no snapshot.
  if (&source == this)
    if (const QImage* image = DirectSource24(); image && image->rect().contains(QRect(sx, sy, sw, sh))) {
      int32_t dx, dy, dw, dh;
      bool dmx, dmy;
      NormaliseAxis(dest.Left, dest.Right, dx, dw, dmx);
      NormaliseAxis(dest.Top, dest.Bottom, dy, dh, dmy);
      const QImage view(image->constBits(), image->width(), image->height(), image->bytesPerLine(), image->format());
      if (dw > 0 && dw != sw && dy == sy && dh == sh && !dmy && !my &&
          DrawDirect24(view, QRect(sx, sy, sw, sh), QRect(dx, dy, dw, dh), dmx != mx, false))
        return;
    }
  QImage area = source.GrabArea(QRect(sx, sy, sw, sh));
  if (area.isNull()) return;
  // The grabbed area is upright; a mirrored source rectangle mirrors the copy.
  TRect from{mx ? sw - 1 : 0, my ? sh - 1 : 0, mx ? -1 : sw, my ? -1 : sh};
  DrawImage(dest, area, from);
}

void TCanvas::DrawImage(const TRect& dest, const QImage& image, const TRect& source) {
  int32_t dx, dy, dw, dh, sx, sy, sw, sh;
  bool dmx, dmy, smx, smy;
  NormaliseAxis(dest.Left, dest.Right, dx, dw, dmx);
  NormaliseAxis(dest.Top, dest.Bottom, dy, dh, dmy);
  NormaliseAxis(source.Left, source.Right, sx, sw, smx);
  NormaliseAxis(source.Top, source.Bottom, sy, sh, smy);
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
  std::optional<QPainter::CompositionMode> mode = CopyModeOp(CopyMode);
  QRect target(dx, dy, dw, dh);
  if (DrawDirect24(image, QRect(sx, sy, sw, sh), target, dmx != smx, dmy != smy)) return;
  Paint(target, [&](QPainter& p, QImage& surface) {
    if (mode && SkipsRasterOp(*mode)) return;
    if (!mode) {
      if (CopyMode == cmDstInvert) {
        if (onDevice_) return;
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        p.fillRect(target, Qt::black);
      } else {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(target, CopyMode == cmWhiteness ? Qt::white : Qt::black);
      }
      return;
    }
    p.setCompositionMode(*mode);
    QRect from(sx, sy, sw, sh);
    bool mirrorX = dmx != smx, mirrorY = dmy != smy;
    if (stretchMode_ == HALFTONE && (sw != dw || sh != dh)) {
      // Scaling a copy of the source rectangle keeps its neighbours from bleeding in.
      // Qt's smooth scaling of 24-bit pictures loses a level at the far edges; its 32-bit one does not.
      QImage part = image.copy(from);
      if (part.depth() == 24) part = part.convertToFormat(QImage::Format_RGB32);
      part = part.scaled(dw, dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      p.drawImage(target.topLeft(), part.mirrored(mirrorX, mirrorY));
      return;
    }
    bool sameMemory = image.constBits() == surface.constBits();
    if (!mirrorX && !mirrorY && !sameMemory) {
      p.drawImage(target, image, from);
      return;
    }
    p.drawImage(target, image.copy(from).mirrored(mirrorX, mirrorY));
  });
}

void DrawEdgeRings(QPainter& painter, const QRect& rect, uint32_t edge, uint32_t flags) {
  // One ring: top and left in the first colour, then bottom and right over the corners they share.
  auto ring = [&](const QRect& r, TColor topLeft, TColor bottomRight) {
    if (r.width() < 1 || r.height() < 1) return;
    const QColor light(ColorToQRgb(topLeft)), dark(ColorToQRgb(bottomRight));
    if (flags & BF_TOP) painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), light);
    if (flags & BF_LEFT) painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), light);
    if (flags & BF_BOTTOM) painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), dark);
    if (flags & BF_RIGHT) painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), dark);
  };
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (edge & BDR_RAISEDOUTER)
    ring(rect, cl3DLight, cl3DDkShadow);
  else if (edge & BDR_SUNKENOUTER)
    ring(rect, clBtnShadow, clBtnHighlight);
  const QRect inner = rect.adjusted(1, 1, -1, -1);
  if (edge & BDR_RAISEDINNER)
    ring(inner, clBtnHighlight, clBtnShadow);
  else if (edge & BDR_SUNKENINNER)
    ring(inner, cl3DDkShadow, cl3DLight);
}

void TCanvas::DrawEdge(const TRect& rect, uint32_t edge, uint32_t flags) {
  const QRect area = ToQRect(rect);
  if (area.isEmpty()) return;
  Paint(area, [&](QPainter& p, QImage&) { DrawEdgeRings(p, area, edge, flags); });
}

void LineDDA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::function<void(int32_t, int32_t)>& callback) {
  WalkLine(QPoint(x1, y1), QPoint(x2, y2), [&](int64_t x, int64_t y) { callback(int32_t(x), int32_t(y)); });
}

namespace {
// WalkLine in closed form along its major axis: step k moves the major coordinate k times and the
// minor one Minor(k) times, Minor(k) = floor((2 k minorLength + majorLength) / (2 majorLength)).
// (The error term stays in a window of one major length, which fixes the count.) The walk is
// symmetric in x and y, so a line with a longer y extent is walked transposed.
struct TLineSteps {
  int64_t major, minor;  // lengths along each axis
  int64_t Minor(int64_t k) const {
    return major == 0 ? 0 : int64_t((__int128(2) * k * minor + major) / (__int128(2) * major));
  }
};

// The steps k in [0, n) whose coordinate start + sign * count(k) lies in [lo, hi]; count rises
// with k by at most one a step.
template <typename Count>
void StepRange(int64_t start, int sign, int64_t lo, int64_t hi, int64_t n, Count count, int64_t& first,
               int64_t& last) {
  const auto inside = [&](int64_t k, bool below) {
    const int64_t v = start + sign * count(k);
    return below ? (sign > 0 ? v >= lo : v <= hi) : (sign > 0 ? v <= hi : v >= lo);
  };
  // First k past the near bound, last k before the far bound (count is monotone).
  int64_t a = 0, b = n;
  while (a < b) {
    const int64_t mid = a + (b - a) / 2;
    if (inside(mid, true)) b = mid; else a = mid + 1;
  }
  first = std::max(first, a);
  a = -1, b = n - 1;
  while (a < b) {
    const int64_t mid = b - (b - a) / 2;
    if (inside(mid, false)) a = mid; else b = mid - 1;
  }
  last = std::min(last, a);
}
}  // namespace

int64_t LineDDAClipped(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TRect& clip,
                       const std::function<void(int32_t x, int32_t y, int64_t step)>& callback) {
  const int64_t dx = std::llabs(int64_t(x2) - x1), dy = std::llabs(int64_t(y2) - y1);
  const bool transposed = dy > dx;
  const int64_t n = std::max(dx, dy);
  if (n == 0 || clip.Right <= clip.Left || clip.Bottom <= clip.Top) return n;
  // Major axis u, minor axis v.
  const int64_t u0 = transposed ? y1 : x1, v0 = transposed ? x1 : y1;
  const int su = (transposed ? y1 < y2 : x1 < x2) ? 1 : -1, sv = (transposed ? x1 < x2 : y1 < y2) ? 1 : -1;
  const int64_t uLo = transposed ? clip.Top : clip.Left, uHi = (transposed ? clip.Bottom : clip.Right) - 1;
  const int64_t vLo = transposed ? clip.Left : clip.Top, vHi = (transposed ? clip.Right : clip.Bottom) - 1;
  const TLineSteps steps{n, transposed ? dx : dy};
  int64_t first = 0, last = n - 1;
  StepRange(u0, su, uLo, uHi, n, [](int64_t k) { return k; }, first, last);
  StepRange(v0, sv, vLo, vHi, n, [&](int64_t k) { return steps.Minor(k); }, first, last);
  for (int64_t k = first; k <= last; ++k) {
    const auto u = int32_t(u0 + su * k), v = int32_t(v0 + sv * steps.Minor(k));
    callback(transposed ? v : u, transposed ? u : v, k);
  }
  return n;
}
