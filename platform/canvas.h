// TCanvas: drawing on a QImage-backed target through QPainter.
//
// Rules: rectangles and ellipses cover x1 .. x2-1 and y1 .. y2-1; lines leave out their end point;
// nothing is antialiased; the pen mode (xor, not, ...) is a raster operation, so drawing twice in
// pmXor or pmNot restores the picture. The painter is opened for one call, or from the first call
// after Lock to the last Unlock, and never stays open otherwise.
#pragma once
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/graphics_objects.h"
#include "platform/graphics_types.h"

class QPainterPath;
class TBitmap;

// What a canvas draws on. The canvas opens a painter on BeginPaint's image for one call (or from
// Lock to Unlock) and reads and writes single pixels directly.
class TCanvasTarget {
public:
  virtual ~TCanvasTarget() = default;
  // Size of the picture in pixels.
  virtual int32_t TargetWidth() const = 0;
  virtual int32_t TargetHeight() const = 0;
  // An image a painter can open on (never Mono or Indexed8), until EndPaint; null when there is
  // nothing to draw on.
  virtual QImage* BeginPaint() = 0;
  // BeginPaint for a call that changes only `area` (image coordinates, inside the image). The image
  // may hold just that area; its pixel (0, 0) is then `origin` of the picture's image.
  virtual QImage* BeginPaintArea(const QRect& area, QPoint& origin) {
    origin = QPoint();
    return BeginPaint();
  }
  virtual void EndPaint() = 0;
  // True when the image's row 0 is the picture's bottom row (drawn with y -> height - y).
  virtual bool BottomUp() const { return false; }
  // True when BeginPaint gives a 32-bit RGB image that rows may be written to directly.
  virtual bool DirectRGB32() const { return false; }
  // The image itself when it can be read in place, without BeginPaint; null otherwise.
  virtual const QImage* DirectImage() const { return nullptr; }
  // Pixels in image coordinates, inside the image; no painter is open while they run.
  virtual TColor GetPixel(int32_t x, int32_t y) = 0;
  virtual void SetPixel(int32_t x, int32_t y, TColor color) = 0;
  // A painter the target keeps open on a device without pixels to read (a printer). The canvas
  // then draws through it; raster operations are left out there.
  virtual QPainter* DevicePainter() { return nullptr; }
};

// The nearest entry of a colour table, by squared RGB distance; remembers its answers.
class TNearestColor {
public:
  explicit TNearestColor(const QList<QRgb>& table) : table_(table) {}
  uint8_t operator()(QRgb color);

private:
  QList<QRgb> table_;
  std::unordered_map<QRgb, uint8_t> cache_;
};

QRgb ColorToQRgb(TColor color);
TColor QRgbToColor(QRgb rgb);

// A target over a QImage that the caller owns and keeps alive. Mono and Indexed8 images are drawn
// on a 32-bit work copy of the area painted; the pixels that changed are written back as the
// nearest table entry.
class TImageCanvasTarget : public TCanvasTarget {
public:
  explicit TImageCanvasTarget(QImage* image = nullptr, bool bottomUp = false)
      : image_(image), bottomUp_(bottomUp) {}
  void SetImage(QImage* image) { image_ = image; }

  int32_t TargetWidth() const override { return image_ ? image_->width() : 0; }
  int32_t TargetHeight() const override { return image_ ? image_->height() : 0; }
  QImage* BeginPaint() override;
  QImage* BeginPaintArea(const QRect& area, QPoint& origin) override;
  void EndPaint() override;
  bool BottomUp() const override { return bottomUp_; }
  bool DirectRGB32() const override;
  const QImage* DirectImage() const override;
  TColor GetPixel(int32_t x, int32_t y) override;
  void SetPixel(int32_t x, int32_t y, TColor color) override;

private:
  QImage* image_;
  bool bottomUp_;
  QImage before_;
  QImage work_;
  QPoint workOrigin_;  // where work_ lies in image_
};

// Raster operations of CopyRect, Draw and StretchDraw (their codes are the system's).
using TCopyMode = int32_t;
constexpr TCopyMode cmBlackness = 0x00000042;
constexpr TCopyMode cmDstInvert = 0x00550009;
constexpr TCopyMode cmMergePaint = 0x00BB0226;
constexpr TCopyMode cmNotSrcCopy = 0x00330008;
constexpr TCopyMode cmNotSrcErase = 0x001100A6;
constexpr TCopyMode cmSrcAnd = 0x008800C6;
constexpr TCopyMode cmSrcCopy = 0x00CC0020;
constexpr TCopyMode cmSrcErase = 0x00440328;
constexpr TCopyMode cmSrcInvert = 0x00660046;
constexpr TCopyMode cmSrcPaint = 0x00EE0086;
constexpr TCopyMode cmWhiteness = 0x00FF0062;

// Reference points of TextOut.
constexpr uint32_t TA_TOP = 0, TA_LEFT = 0, TA_CENTER = 6, TA_BASELINE = 24;

// Stretch modes of stretched copies: nearest pixel, or a smooth stretch of the source rectangle
// alone (area average when shrinking, bilinear when enlarging).
constexpr int32_t COLORONCOLOR = 3, HALFTONE = 4;

// Edges of DrawEdge: the outer ring, the inner ring, and the sides drawn.
constexpr uint32_t BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8;
constexpr uint32_t EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr uint32_t EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr uint32_t BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_RECT = 0xF;

// The rings of a 3-D edge inside rect (its pixels included), in the system colours.
void DrawEdgeRings(QPainter& painter, const QRect& rect, uint32_t edge, uint32_t flags);

// The work that the strokes of one drawing pass may take together, lent to each canvas the pass
// draws on. A segment costs segmentWork for its piece of outline plus the rows that piece crosses
// in the picture (the work of filling it); ordering, the work of ordering a stroke's outline edges
// on each row it fills, which grows with the square of the pieces crossing a row (as the painter
// spends it). A wide stroke is outlined as far as both pay for; simplifying, the work of
// simplifying outlines (see SimplifyingWork): an outline it cannot pay is filled as stroked, its
// winding fill covering the same area. A stroke's drawn length is held to kStrokeReach areas of
// at most lengthPixels pixels as outside a pass. In a pass nothing is left out: the rest of a
// stroke is laid a segment at a time, each round-capped piece filled alone (one pixel wide for a
// thin, dashed or self-inverting pen), at the cost of the rows it crosses and the pixels they may
// cover (for a thin pen, the pixels walked), paid from fill and, past it, from an allowance of
// each stroke's own (see StrokeSegments).
struct TStrokeBudget {
  static constexpr int64_t kWideSegmentWork = 16;
  int64_t left = INT64_MAX;
  int64_t ordering = INT64_MAX;
  int64_t segmentWork = kWideSegmentWork;
  int64_t simplifying = INT64_MAX;
  int64_t lengthPixels = INT64_MAX;
  int64_t fill = INT64_MAX;
};

class TCanvas {
public:
  explicit TCanvas(TCanvasTarget* target = nullptr);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TCanvasTarget* Target() const { return target_; }
  // Closes an open painter first.
  void SetTarget(TCanvasTarget* target);

  TPen Pen;
  TBrush Brush;
  TFont Font;
  TCopyMode CopyMode = cmSrcCopy;
  // Not owned; null: wide strokes are bounded one by one only.
  TStrokeBudget* StrokeBudget = nullptr;

  TPoint GetPenPos() const { return penPos_; }
  void SetPenPos(TPoint pos) { penPos_ = pos; }

  // Drawing is limited to ClipRect; without one it is the whole picture.
  TRect GetClipRect() const;
  void SetClipRect(const TRect& rect);
  void ResetClipRect();
  bool HasClipRect() const { return hasClip_; }
  // A region clip on top of ClipRect (SelectClipRgn); null removes it.
  void SetClipRegion(const QRegion* region);
  bool HasClipRegion() const { return clipRegion_ != nullptr; }

  int32_t GetStretchBltMode() const { return stretchMode_; }
  // Returns the previous mode; unknown modes are ignored (0).
  int32_t SetStretchBltMode(int32_t mode);

  // Guards the canvas against other threads and keeps the painter open until the last Unlock.
  void Lock();
  void Unlock();
  // Above 0 between Lock and the last Unlock.
  int32_t GetLockCount() const { return lockCount_; }
  // Closes a painter kept open by Lock (the target is about to change); the next call reopens it.
  void ReleasePainter();

  void FillRect(const TRect& rect);
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Rectangle(const TRect& rect) { Rectangle(rect.Left, rect.Top, rect.Right, rect.Bottom); }
  void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Ellipse(const TRect& rect) { Ellipse(rect.Left, rect.Top, rect.Right, rect.Bottom); }
  // The outline of the ellipse in the box (right and bottom edges excluded), counter-clockwise from
  // its radial through (x3, y3) to its radial through (x4, y4); the whole outline when they agree.
  void Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4);
  // A rectangle whose corners are quarters of a cornerWidth x cornerHeight ellipse.
  void RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t cornerWidth, int32_t cornerHeight);
  void MoveTo(int32_t x, int32_t y) { penPos_ = TPoint{x, y}; }
  void LineTo(int32_t x, int32_t y);
  void Polyline(const std::vector<TPoint>& points);
  // Closed; filled with the brush (alternate fill) and outlined with the pen.
  void Polygon(const std::vector<TPoint>& points);
  // A 3-D edge along the inside of rect (right and bottom excluded), one or two rings deep.
  void DrawEdge(const TRect& rect, uint32_t edge, uint32_t flags);

  // Pixels[x, y], without a painter. Outside the picture the read gives -1; writes outside the
  // picture or the clip rectangle are ignored.
  TColor GetPixel(int32_t x, int32_t y);
  void SetPixel(int32_t x, int32_t y, TColor color);

  // Text at (x, y), its reference point by TextAlign (top left, baseline left or baseline centre),
  // turned by Font.Orientation about that point; a solid brush fills the text cell first. PenPos
  // moves to the end of the text. Text needs the application object.
  void TextOut(int32_t x, int32_t y, const std::string& text);
  int32_t TextWidth(const std::string& text);
  int32_t TextHeight(const std::string& text);
  // The ink of one character as drawn in the current font (0 x 0 for a blank).
  TSize GlyphBlackBox(const std::string& character);
  // TA_TOP | TA_LEFT, TA_BASELINE, TA_BASELINE | TA_CENTER; others act as TA_TOP | TA_LEFT.
  uint32_t GetTextAlign() const { return textAlign_; }
  // Returns the previous alignment.
  uint32_t SetTextAlign(uint32_t align);

  // Copies with CopyMode. A negative width or height of a rectangle mirrors the copy; the area
  // then runs from x + width + 1 to x.
  void Draw(int32_t x, int32_t y, const TBitmap& bitmap);
  void StretchDraw(const TRect& rect, const TBitmap& bitmap);
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);

private:
  // Runs draw on a painter for a call that changes at most `area` (picture coordinates).
  template <typename Fn>
  void Paint(const QRect& area, Fn&& draw);
  // The picture area a stroke through the points may change, its pen width included.
  QRect StrokeArea(const std::vector<QPoint>& points) const;
  void Prepare(QPainter& p);
  void SetFlip(QPainter& p, bool stroke);
  QImage* OpenPainter();
  void ClosePainter();
  void FillShape(QPainter& p, const QPainterPath& path);
  // Strokes the points; a stroke not yet held to the budget of drawn length first is.
  void StrokePath(QPainter& p, const std::vector<QPoint>& points, bool closed, bool withinBudget = false);
  // The segments from `from` on of points (and the closing one when closes), each laid alone, paid
  // from StrokeBudget's fill and then from kStrokeFloor plus kStrokePointCost a point of the
  // stroke's own; those past both are left out.
  void StrokeSegments(QPainter& p, const std::vector<QPoint>& points, size_t from, bool closes);
  // A segment laid alone costs this besides its rows (through the painter, kPaintedSegmentWork),
  // and one for every kPixelsPerRowWork pixels its rows may cover.
  static constexpr int64_t kSegmentFillWork = 8, kPaintedSegmentWork = 512, kPixelsPerRowWork = 16;
  // The area a stroke's drawn length follows: the picture's, held to StrokeBudget's lengthPixels.
  int64_t LengthArea() const;
  // Takes a closed wide outline's work from StrokeBudget when it pays for all of it; false, and
  // nothing taken, otherwise.
  bool PaysWholeOutline(const std::vector<QPoint>& shape);
  // What is left for simplifying outlines; null when nothing bounds it.
  int64_t* SimplifyingBudget() const {
    return StrokeBudget && StrokeBudget->simplifying != INT64_MAX ? &StrokeBudget->simplifying : nullptr;
  }
  // A copy of a picture area, upright, for use as a source.
  QImage GrabArea(const QRect& area);
  void DrawImage(const TRect& dest, const QImage& image, const TRect& source);
  QRect PictureRect() const;
  bool DrawRowsDirect(int32_t x, int32_t y, const TBitmap& bitmap);
  bool DrawSpansDirect(int32_t x, int32_t y, const TBitmap& bitmap);
  // A source copy of a 24-bit image onto a 24-bit picture without a painter: rows copied as they
  // are, or resampled for a HALFTONE stretch. False when the painter has to draw it.
  bool DrawDirect24(const QImage& image, const QRect& from, const QRect& to, bool mirrorX, bool mirrorY);
  // The image a painter-free copy may read this canvas's pixels from, or null.
  const QImage* DirectSource24();
  bool PixelAllowed(int32_t x, int32_t y) const;
  // True while drawing on a device painter, which cannot combine with what it holds.
  bool SkipsRasterOp(QPainter::CompositionMode mode) const;

  TCanvasTarget* target_;
  TPoint penPos_;
  bool hasClip_ = false;
  TRect clip_;
  std::unique_ptr<QRegion> clipRegion_;
  int32_t stretchMode_ = COLORONCOLOR;
  uint32_t textAlign_ = 0;
  std::recursive_mutex lock_;
  int lockCount_ = 0;
  QImage* lockedImage_ = nullptr;
  std::unique_ptr<QPainter> lockedPainter_;
  QPoint paintOrigin_;  // image position of the painted image's pixel (0, 0)
  bool onDevice_ = false;  // drawing through the target's DevicePainter
};

// The segments of wide strokes outlined on this thread so far (not those filled one at a time).
int64_t KVWideStrokeSegments();
// The work of wide strokes taken from budgets on this thread so far.
int64_t KVWideStrokeWork();
// The ordering work of wide strokes' outlines taken from budgets on this thread so far.
int64_t KVWideStrokeOrdering();
// The segments laid one at a time in drawing passes on this thread so far, and those left out
// past every budget.
int64_t KVSegmentsLaidAlone();
int64_t KVSegmentsLeftOut();
// The wide strokes' outlines simplified on this thread so far.
int64_t KVSimplifiedOutlines();

// Calls back for each pixel of the line from (x1, y1) to (x2, y2), the last point left out: the
// pixels LineTo draws.
void LineDDA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::function<void(int32_t, int32_t)>& callback);
// The same pixels, but only those inside clip, each with its step along the whole line (0 for
// (x1, y1)); the work is bounded by the visible part. Returns the line's step count.
int64_t LineDDAClipped(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TRect& clip,
                       const std::function<void(int32_t x, int32_t y, int64_t step)>& callback);
