// The drawing state shared by the WMF and EMF record players: the device context's mapping,
// objects, colours, clipping and path, and the GDI drawing operations on a QPainter.
#pragma once
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/core/engines/dib_exchange.h"

// Bounds-checked little-endian fields of one record; reads past the end give 0 and clear ok.
class TMfReader {
public:
  explicit TMfReader(std::span<const uint8_t> data) : data_(data) {}
  int16_t S16(size_t at) { return int16_t(U16(at)); }
  uint16_t U16(size_t at);
  int32_t S32(size_t at) { return int32_t(U32(at)); }
  uint32_t U32(size_t at);
  float F32(size_t at);
  // Bytes [at, at + count); empty and ok cleared when they are not all there.
  std::span<const uint8_t> Bytes(size_t at, uint64_t count);
  size_t Size() const { return data_.size(); }
  bool ok = true;

private:
  std::span<const uint8_t> data_;
};

// GDI values used by both players.
enum : int32_t {
  kMmText = 1, kMmLoMetric, kMmHiMetric, kMmLoEnglish, kMmHiEnglish, kMmTwips, kMmIsotropic, kMmAnisotropic,
};
enum : uint32_t {
  kTaUpdateCp = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24,
  kEtoOpaque = 2, kEtoClipped = 4,
};
enum : int32_t { kRgnAnd = 1, kRgnOr, kRgnXor, kRgnDiff, kRgnCopy };

struct TMfPen {
  uint32_t style = 0;  // PS_* with end cap and join bits
  double width = 0;    // logical units; 0: one pixel
  QColor color = Qt::black;
  bool Null() const { return (style & 0xF) == 5; }
};

struct TMfBrush {
  uint32_t style = 0;  // BS_SOLID, BS_NULL, BS_HATCHED, or a pattern
  QColor color = Qt::white;
  uint32_t hatch = 0;
  QImage pattern;  // BS_PATTERN and BS_DIBPATTERN
  bool Null() const { return style == 1; }
};

struct TMfFont {
  int32_t height = 0;  // logical; negative: character height, positive: cell height
  int32_t width = 0;
  int32_t escapement = 0;  // tenths of a degree, counter-clockwise
  int32_t weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  std::string face;  // UTF-8
};

struct TMfObject {
  enum TKind : uint8_t { okNone, okPen, okBrush, okFont, okRegion, okOther };
  TKind kind = okNone;
  TMfPen pen;
  TMfBrush brush;
  TMfFont font;
  QRegion region;  // logical units (WMF regions)
};

// What SaveDC keeps.
struct TMfState {
  int32_t mapMode = kMmText;
  QPointF windowOrg{0, 0}, windowExt{1, 1}, viewportOrg{0, 0}, viewportExt{1, 1};
  QTransform world;
  TMfPen pen;
  TMfBrush brush;
  TMfFont font;
  uint32_t textAlign = 0;
  int32_t bkMode = 2;  // OPAQUE
  QColor bkColor = Qt::white, textColor = Qt::black;
  int32_t rop2 = 13;        // R2_COPYPEN
  int32_t polyFillMode = 1;  // ALTERNATE
  bool clockwise = false;
  QPointF position;          // logical
  std::optional<QRegion> clip;  // device pixels of the target; none: everything
};

// What the plays of one picture may still fill, and decode and draw of bitmaps, in pixels: in
// proportion to the picture, and never more than a fixed ceiling, however large it is, so that
// no file of a few KB keeps a play busy for long. The bands of one picture share one budget.
struct TMfBudget {
  int64_t fill = 0;
  int64_t bitmap = 0;
  int64_t crossings = 0;
  // fileBytes: the metafile's size; the bitmaps a file carries raise the ceiling with their bytes.
  static TMfBudget For(int64_t pictureArea, size_t fileBytes);
};

// What the plays of one metafile build alike, kept from one play to the next (the measuring play
// and the bands of a picture): regions of region records, in logical units, and the outlines of
// text records at a font and scale. Keyed by the record's offset in the file; bounded in size,
// past which records are built again on each play. Outlines are kept once a measuring play has
// been made: only then do further plays follow.
struct TMfCache {
  struct TOutlines {
    QString fontKey;
    double scaleX = 0;
    QPointF origin;
    QPainterPath path;
  };
  std::mutex lock;
  std::unordered_map<size_t, QRegion> regions;
  std::unordered_map<size_t, TOutlines> outlines;
  int64_t regionRects = 0;
  int64_t outlineElements = 0;
  bool keepOutlines = false;
  static constexpr int64_t kMaxRegionRects = int64_t(1) << 20;
  static constexpr int64_t kMaxOutlineElements = int64_t(1) << 21;
};

// Text records whose letters' outlines were built, and WMF region objects built, process-wide
// (for tests and benches).
int64_t KVMetafileOutlinesBuilt();
int64_t KVMetafileRegionsBuilt();
void KVCountRegionBuilt();

class TMfPlayer {
public:
  // target: the image; box: where the picture goes in it (pixels); aborting, when given, stops
  // the play once set; budget, when given, is shared with other plays of the same picture,
  // else the play has one of its own for the part of the target it draws on.
  TMfPlayer(QImage& target, const QRect& box, const std::atomic<bool>* aborting = nullptr,
            TMfBudget* budget = nullptr, size_t fileBytes = 0);
  // A play that draws nothing: it pays for the records as a play on a target of canvas would,
  // so that what a picture costs is known before its pixels are allocated.
  TMfPlayer(const QRect& canvas, const QRect& box, TMfBudget& budget, const std::atomic<bool>* aborting = nullptr);
  const QRect& Box() const { return box_; }
  bool Measuring() const { return target_ == nullptr; }
  // The bytes of the records played that drew something (paid for their work), and of those the
  // bytes of text records.
  int64_t drawnBytes = 0;
  int64_t drawnTextBytes = 0;
  // Payments made so far: a record that made one drew something.
  uint64_t Payments() const { return payments_; }
  // Shared with the other plays of the same metafile, when given; the record played, its offset
  // in the file.
  TMfCache* cache = nullptr;
  size_t recordAt = 0;

  // ---- work ----
  // Each play may fill, and apart from that decode and draw bitmap pixels, in proportion to the
  // picture it draws. Fills are paid by the pixels they cover (ink), not by their boxes. A
  // record the budget cannot pay for ends the play: the picture is damaged or hostile, and
  // Exhausted() tells the caller so.
  // Solid fills run at memory speed: deep stacks of full-page shapes stay within this.
  static constexpr int64_t kFillPerPixel = 256;
  static constexpr int64_t kFillAllowance = int64_t(1) << 26;
  static constexpr int64_t kFillCeiling = int64_t(1) << 31;
  // One row of one edge walked by a fill's scan conversion, in pixels of ink (about what it costs).
  static constexpr int64_t kEdgeRowCost = 8;
  // A scan conversion orders the edges crossing each row anew: each edge on a row costs about 2 to
  // 3 ns for each place on the row the others can take (their number, or the fill's width if
  // fewer), summed over the rows of every fill of a picture. A filled chart of 4,000 noisy points
  // across a 4000 x 250 strip takes half of this.
  static constexpr int64_t kCrossingCeiling = int64_t(1) << 30;
  // Letters' edges are ordered at about half that cost (a third on a page of text, two thirds
  // for letters set over one another): text pays for half of its work.
  static constexpr int64_t kTextCrossingShare = 2;
  // A clip path's region of n rectangles takes about n squared times this of that work to build:
  // an ellipse over 16,000 rows (16,000 rectangles at most) half of the ceiling.
  static constexpr double kRegionRectangleWork = 2;
  // Hatched and pattern brushes fill a pixel at about ten times the cost of a solid colour.
  static constexpr int64_t kPatternFillRate = 12;
  // A clip of several rectangles is set up for its rectangles, each at about the cost of this
  // many filled pixels, and for the rows it spans at kClipRowSetupCost each, before the next
  // record draws under it; a fill under it then walks the clip's rectangles on each of its rows;
  // building a clip region takes about this much for each rectangle of the regions combined.
  static constexpr int64_t kClipSetupCost = 768, kClipRowSetupCost = 8;
  static constexpr int64_t kClipRowRectangleCost = 16;
  static constexpr int64_t kRegionRectangleCost = 32;
  // Decoded and drawn bitmap pixels: a dozen and more full-page photo layers stay within this.
  static constexpr int64_t kBitmapPerPixel = 64;
  static constexpr int64_t kBitmapAllowance = int64_t(1) << 26;
  static constexpr int64_t kBitmapCeiling = int64_t(1) << 27;
  // A photo or scan enlarged onto a large picture is drawn whole: the ceiling grows with the
  // file's bytes (a few KB of run-length records still cannot pass it).
  static constexpr int64_t kBitmapPerByte = 1024;
  // False, and the play stopped, when the budget cannot pay for filled or bitmap pixels or for
  // ordering a fill's edges (see kCrossingCeiling).
  bool Spend(int64_t pixels);
  bool SpendBitmap(int64_t pixels);
  bool SpendCrossings(int64_t work);
  // The budget is spent or the caller aborted: the players end.
  bool Stopped() const { return exhausted_ || (aborting_ && aborting_->load(std::memory_order_relaxed)); }
  // A record could not be paid for.
  bool Exhausted() const { return exhausted_; }
  // Something was drawn in a mode that reads the pixels under it (raster operations other than
  // copies), so that the picture depends on the background it is played on.
  bool ReadsDestination() const { return readsDestination_; }
  // Pixels of the target (clipped) inside a device rectangle.
  int64_t VisibleArea(const QRectF& device) const;
  // What a fill of the device area costs: the pixels it covers at most in the target (clipped)
  // plus kEdgeRowCost for each row each of its edges spans there; crossings, the work of ordering
  // the edges on each row (see kCrossingCeiling).
  int64_t FillCost(const QPainterPath& area, int64_t& crossings) const;
  // The same within a device rectangle, of which the area's box covers boxArea pixels.
  int64_t FillCostWithin(const QPainterPath& area, const QRectF& drawable, int64_t boxArea, int64_t& crossings) const;
  // Pixels of a region in the target (clipped).
  int64_t RegionArea(const QRegion& region) const;
  // The union of rectangles as a region, built band by band (rows between the rectangles' tops
  // and bottoms, each band's rectangles merged from left to right): its work, the rectangles on
  // each band, paid from the budget. Empty, and the play stopped, when it cannot be paid.
  QRegion BandedRegion(std::vector<QRect> rects);
  // kRegionBandCost for each rectangle on each band of a region built; a region of more than
  // kMaxRegionRects rectangles (64 MB) cannot be paid for.
  static constexpr int64_t kRegionBandCost = 1;
  static constexpr int64_t kMaxRegionRects = int64_t(1) << 22;
  // What drawing within device rows [top, bottom) under the current clip costs besides the pixels:
  // setting up a clip of several rectangles not yet used, and its rectangles on those rows.
  int64_t ClipCost(double top, double bottom);

  TMfState st;
  // The object table, grown on use up to objectLimit entries.
  std::vector<TMfObject> objects;
  size_t objectLimit = 0;
  // The entry at index, the table grown to it; null past the limit.
  TMfObject* ObjectSlot(size_t index);
  // Maps the reference device (after the mapping mode) onto the target.
  QTransform outer;
  // Units of the fixed mapping modes per reference device pixel (x, y): set from the header.
  double pixelsPerMmX = 96 / 25.4, pixelsPerMmY = 96 / 25.4;
  bool wmf = false;  // WMF: the window always maps onto the picture box

  // ---- coordinates ----
  QTransform LogicalToDevice() const;  // logical units to target pixels
  QPointF ToDevice(QPointF p) const { return Clamp(xf_.map(p)); }
  // A logical rectangle as target pixels [left, right) x [top, bottom), normalised.
  QRectF RectToDevice(double l, double t, double r, double b) const;
  void MappingChanged();
  static QPointF Clamp(QPointF p);

  // ---- state ----
  void SaveDC();
  void RestoreDC(int32_t which);
  // An object index of the table; -1 when it is past the table.
  void SelectObject(size_t index);
  void DeleteObject(size_t index);
  void SelectStock(uint32_t stock);
  void SetClip(const std::optional<QRegion>& region, int32_t mode);
  void IntersectClipRect(double l, double t, double r, double b);
  void ExcludeClipRect(double l, double t, double r, double b);
  void OffsetClip(double dx, double dy);
  // A region of logical units in target pixels.
  QRegion DeviceRegion(const QRegion& logical);

  // ---- drawing (logical coordinates) ----
  void MoveTo(QPointF p);
  void LineTo(QPointF p);
  void Rectangle(double l, double t, double r, double b);
  void RoundRect(double l, double t, double r, double b, double w, double h);
  void Ellipse(double l, double t, double r, double b);
  // kind 0 arc, 1 pie, 2 chord; arcTo also moves the current position along.
  void ArcShape(int kind, double l, double t, double r, double b, QPointF start, QPointF end, bool arcTo = false);
  void AngleArc(QPointF centre, double radius, double startDeg, double sweepDeg);
  void Polygons(const std::vector<std::vector<QPointF>>& polygons);
  void Polylines(const std::vector<std::vector<QPointF>>& lines);
  void PolylineTo(const std::vector<QPointF>& points);
  void PolyBezier(const std::vector<QPointF>& points, bool to);
  // types: PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, with PT_CLOSEFIGURE 1.
  void PolyDraw(const std::vector<QPointF>& points, std::span<const uint8_t> types);
  void SetPixel(QPointF p, QColor color);
  // text in UTF-8; dx: advances in logical units, or empty.
  void Text(QPointF ref, const std::string& text, const std::vector<double>& dx, uint32_t options,
            const std::optional<QRectF>& rect, bool useCurrentPosition);
  // A packed DIB (or header and bits apart) stretched from the source rectangle (top-down rows
  // when topDownSource, else counted from the bottom row) into the logical destination.
  void Bitmap(std::span<const uint8_t> header, std::optional<std::span<const uint8_t>> bits, double xDst,
              double yDst, double wDst, double hDst, double xSrc, double ySrc, double wSrc, double hSrc,
              uint32_t rop, bool topDownSource);
  // A raster operation without a source on a logical rectangle.
  void PatBlt(double x, double y, double w, double h, uint32_t rop);
  // Regions in target pixels.
  void FillRegion(const QRegion& region, const TMfBrush& brush);
  void FrameRegion(const QRegion& region, const TMfBrush& brush, int32_t w, int32_t h);
  void InvertRegion(const QRegion& region);

  // ---- paths ----
  void BeginPath();
  void EndPath() { inPath_ = false; }
  void AbortPath();
  void CloseFigure();
  void FillPath(bool stroke, bool fill);
  void SelectClipPath(int32_t mode);

  // A brush pattern turned into an image, its pixels paid from the budget; null when it cannot
  // be read, is larger than kMaxPatternPixels or cannot be paid.
  QImage DecodePattern(std::span<const uint8_t> header, std::optional<std::span<const uint8_t>> bits);
  static constexpr int64_t kMaxPatternPixels = int64_t(1) << 20;

private:
  // Draws a closed or open device path with the current pen and/or brush.
  void Draw(const QPainterPath& fillArea, const QPainterPath& outline, bool fill, bool stroke);
  void Prepare(QPainter::CompositionMode mode);
  QPen DevicePen() const;
  QPen StrokePen(const QPainterPath& outline) const;
  void BoundClip();
  QBrush DeviceBrush(const TMfBrush& brush) const;
  void FillWith(const QPainterPath& area, const TMfBrush& brush);
  // A logical rectangle as a path of target pixels, its outline through the pixel centres.
  QPainterPath DeviceRectPath(double l, double t, double r, double b, bool outline) const;
  QPainterPath ArcPath(int kind, double l, double t, double r, double b, QPointF start, QPointF end, bool outline,
                       QPointF* endPoint) const;
  void AddToPath(const QPainterPath& figure, bool continues);
  QPainter::CompositionMode Rop2Mode(bool& skip) const;
  QFont DeviceFont(double& pixelSize) const;
  // Pays for a fill of the device area and a stroke of the outline; false when it cannot, or
  // when nothing of them would show.
  bool SpendOn(const QPainterPath& area, const QPainterPath& outline, bool fill, bool stroke);

  // The target's rectangle within the clip: what can be drawn on.
  QRectF Drawable() const;
  // st.clip was replaced: the painter and the clip's costs are brought up to date on use.
  void ClipChanged() { ++clipGeneration_; }
  // The clip's rectangles on each row from its top, summed: rowRects_[i] for rows above top + i.
  void CountClipRows();
  // The brush's cost per pixel filled.
  static int64_t FillRate(const TMfBrush& brush);

  QImage* target_;
  QRect canvas_;
  uint64_t payments_ = 0;
  uint64_t clipGeneration_ = 0, paintedClip_ = ~uint64_t(0), paidClip_ = ~uint64_t(0), countedClip_ = ~uint64_t(0);
  int32_t rowRectsTop_ = 0;
  std::vector<int64_t> rowRects_;
  const std::atomic<bool>* aborting_;
  TMfBudget own_;
  TMfBudget* budget_;
  bool exhausted_ = false;
  bool readsDestination_ = false;
  QRect box_;
  QPainter painter_;
  QTransform xf_;
  std::vector<TMfState> saved_;
  QPainterPath path_;
  bool inPath_ = false;
  bool figureOpen_ = false;
};

// The pixels of a checked DIB at the resolution they are drawn at: pixel (i, j) of the result is
// the source pixel (columns[i], rows[j]), rows counted from the top. Only the rows sampled are
// decoded (run-length data are walked once); null when the result cannot be allocated.
QImage KVSampleDib(const TDibFrame& frame, std::span<const int32_t> columns, std::span<const int32_t> rows);
// Pixels decoded to sample distinctRows rows of the frame, at most.
int64_t KVSampleDibCost(const TDibFrame& frame, int64_t distinctRows);
// The source column (or row) drawn at destination pixel i of count, for source [from, from + size):
// the one under the pixel's centre, the destination mirrored when asked.
int32_t KVSampleAt(int64_t i, int64_t count, int64_t from, int64_t size, bool mirror);

// COLORREF to colour (palette indexes read as their RGB bytes).
inline QColor MfColor(uint32_t ref) { return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF); }

// Text records: WMF functions, EMF record types.
inline bool KVWmfIsText(uint16_t function) { return function == 0x0521 || function == 0x0A32; }
inline bool KVEmfIsText(uint32_t type) { return type == 83 || type == 84 || type == 108; }

// Record players: draw on player until the end record, a damaged record, or the end of the data.
void KVPlayWmf(std::span<const uint8_t> data, TMfPlayer& player);
void KVPlayEmf(std::span<const uint8_t> data, TMfPlayer& player);
