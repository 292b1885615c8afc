// Bitmaps in metafiles: DIBs sampled at the resolution they are drawn at, so that a photo costs
// what it covers on the target rather than what it holds.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/engines/bmp_rle.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/formats/metafile_player.h"

namespace {

// Turns device-independent bitmaps into QImages that hold just the pixels to be drawn.
// TMfPlayer::Bitmap maps a record's source and destination rectangles, works out a source column
// or row for each visible target pixel, pays for the work and passes the lists to KVSampleDib,
// which picks a sampler by the frame's kind; DecodePattern takes the same way with identity lists.
// The samplers share RangesOf, so that a source row is converted once and copied to the other
// target rows it covers. Payment comes before sampling, and a measuring play stops in between.
int64_t RowBytes(const TDibFrame& f) { return (int64_t(f.width) * f.bitCount + 31) / 32 * 4; }

QRgb ToRgb(const TRGB& c) { return qRgb(c.r, c.g, c.b); }

// One stored row of an uncompressed frame decoded into row (width TRGB).
void DecodeStoredRow(const TDibFrame& frame, int32_t top, TRGB* row) {
  // A copy of the frame is narrowed to a single top-down row, so that the general decoder converts
  // just that row.
  TDibFrame one = frame;
  // Bottom-up frames store the last row first: at a height of 10, row 0 from the top is stored row
  // 9.
  const int64_t stored = frame.topDown ? top : frame.height - 1 - top;
  const int64_t bytes = RowBytes(frame);
  one.height = 1;
  one.topDown = true;
  one.targetBits = 24;
  one.pixels = frame.pixels.subspan(size_t(stored * bytes), size_t(bytes));
  one.partX = one.partY = 0;
  one.partWidth = frame.width;
  one.partHeight = 1;
  KVDecodeDibFrame(one, [row](int32_t) { return reinterpret_cast<uint8_t*>(row); });
}

// The destination rows of each source row sampled: rows run one way, so each source row
// has one range of destination rows.
struct TRowRange {
  int32_t source;
  int32_t first, last;  // destination rows, inclusive
};

// Rows 4, 4, 5 become {4, 0, 1} and {5, 2, 2}. Only equal neighbours merge, so a row that came
// back later in the list would get a second range.
std::vector<TRowRange> RangesOf(std::span<const int32_t> rows) {
  std::vector<TRowRange> ranges;
  for (int32_t j = 0; j < int32_t(rows.size()); ++j) {
    if (!ranges.empty() && ranges.back().source == rows[size_t(j)])
      ranges.back().last = j;
    else
      ranges.push_back({rows[size_t(j)], j, j});
  }
  // Mirrored drawing gives descending rows; the binary search in SampleRunLength needs them
  // ascending.
  std::sort(ranges.begin(), ranges.end(), [](const TRowRange& a, const TRowRange& b) { return a.source < b.source; });
  return ranges;
}

void FillRows(QImage& image, const TRowRange& range, std::span<const int32_t> columns, const TRGB* row) {
  auto* out = reinterpret_cast<QRgb*>(image.scanLine(range.first));
  for (size_t i = 0; i < columns.size(); ++i) out[i] = ToRgb(row[columns[i]]);
  for (int32_t j = range.first + 1; j <= range.last; ++j)
    std::memcpy(image.scanLine(j), out, columns.size() * sizeof(QRgb));
}

void SampleRows(const TDibFrame& frame, std::span<const int32_t> columns, std::span<const int32_t> rows,
                QImage& image) {
  std::vector<TRGB> row(size_t(frame.width));
  for (const TRowRange& range : RangesOf(rows)) {
    DecodeStoredRow(frame, range.source, row.data());
    FillRows(image, range, columns, row.data());
  }
}

// Run-length data are walked once; rows the data never reach keep colour-table entry 0.
void SampleRunLength(const TDibFrame& frame, std::span<const int32_t> columns, std::span<const int32_t> rows,
                     QImage& image) {
  image.fill(ToRgb(frame.table[0]));
  const std::vector<TRowRange> ranges = RangesOf(rows);
  TBmpRleTarget target;
  target.width = frame.width;
  target.rows = frame.height;
  target.flush = [&](int64_t stored, const uint8_t* indices, const uint8_t* touched) {
    const int64_t top = frame.topDown ? stored : frame.height - 1 - stored;
    // The data must be walked through rows that nothing samples; those rows are dropped here.
    const auto at = std::lower_bound(ranges.begin(), ranges.end(), top,
                                     [](const TRowRange& r, int64_t y) { return r.source < y; });
    if (at == ranges.end() || at->source != top) return;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(at->first));
    for (size_t i = 0; i < columns.size(); ++i)
      if (touched[columns[i]]) out[i] = ToRgb(frame.table[indices[columns[i]]]);
    for (int32_t j = at->first + 1; j <= at->last; ++j)
      std::memcpy(image.scanLine(j), out, columns.size() * sizeof(QRgb));
  };
  DecodeBmpRle(frame.pixels.data(), int64_t(frame.pixels.size()), frame.kind == TDibFrame::dkRLE4, target);
}

// Video layouts convert whole frames, whose data are all present.
void SampleVideo(const TDibFrame& frame, std::span<const int32_t> columns, std::span<const int32_t> rows,
                 QImage& image) {
  // Rows are packed at three bytes a pixel, without a DIB's padding to four bytes, so FillRows can
  // read them as TRGB.
  const int64_t rowLength = int64_t(frame.width) * 3;
  std::vector<uint8_t> whole(size_t(rowLength * frame.height));
  TDibFrame all = frame;
  all.targetBits = 24;
  KVDecodeDibFrame(all, [&](int32_t y) { return whole.data() + y * rowLength; });
  for (const TRowRange& range : RangesOf(rows))
    FillRows(image, range, columns, reinterpret_cast<const TRGB*>(whole.data() + range.source * rowLength));
}

}  // namespace

// Samples at the centre of destination pixel i. Stretching 2 source pixels from 0 over 4 gives
// 2/8, 6/8, 10/8 and 14/8, cut to 0, 0, 1, 1; mirrored, 1, 1, 0, 0. With i from 0 to count - 1 the
// result stays below from + size; count must not be 0.
int32_t KVSampleAt(int64_t i, int64_t count, int64_t from, int64_t size, bool mirror) {
  const int64_t k = mirror ? count - 1 - i : i;
  return int32_t(from + (2 * k + 1) * size / (2 * count));
}

int64_t KVSampleDibCost(const TDibFrame& frame, int64_t distinctRows) {
  switch (frame.kind) {
    case TDibFrame::dkRows: return distinctRows * frame.width;
    case TDibFrame::dkVideo: return int64_t(frame.width) * frame.height;
    // An end of line takes two bytes, so short data cannot be charged for a tall frame: 10 bytes
    // pay for at most 10 / 2 + 1 = 6 rows.
    default:
      // each end of line flushes a whole row
      return std::min<int64_t>(frame.height, int64_t(frame.pixels.size()) / 2 + 1) * frame.width;
  }
}

// The entries of columns must lie inside the frame's width, since the samplers index by them
// unchecked.
QImage KVSampleDib(const TDibFrame& frame, std::span<const int32_t> columns, std::span<const int32_t> rows) {
  if (columns.empty() || rows.empty()) return {};
  QImage image(int(columns.size()), int(rows.size()), QImage::Format_RGB32);
  if (image.isNull()) return image;
  switch (frame.kind) {
    case TDibFrame::dkRows: SampleRows(frame, columns, rows, image); break;
    case TDibFrame::dkRLE8:
    case TDibFrame::dkRLE4: SampleRunLength(frame, columns, rows, image); break;
    case TDibFrame::dkVideo: SampleVideo(frame, columns, rows, image); break;
  }
  return image;
}

QImage TMfPlayer::DecodePattern(std::span<const uint8_t> header, std::optional<std::span<const uint8_t>> bits) {
  TDibFrame frame;
  if (!KVReadDibFrame(header, bits, frame)) return {};
  const int64_t pixels = int64_t(frame.width) * frame.height;
  // The limit is tested first, so an oversized pattern is refused without spending. An 8 by 8
  // pattern in plain rows pays 64 for the image and 64 for decoding.
  if (pixels > kMaxPatternPixels || !SpendBitmap(pixels + KVSampleDibCost(frame, frame.height))) return {};
  if (Measuring()) return QImage(1, 1, QImage::Format_RGB32);  // a brush that draws nothing
  std::vector<int32_t> columns(size_t(frame.width)), rows(size_t(frame.height));
  for (int32_t i = 0; i < frame.width; ++i) columns[size_t(i)] = i;
  for (int32_t j = 0; j < frame.height; ++j) rows[size_t(j)] = j;
  return KVSampleDib(frame, columns, rows);
}

namespace {

// The composition of a raster operation with a source; false for one that is drawn otherwise.
bool SourceMode(uint32_t rop, QPainter::CompositionMode& mode) {
  // mode stays unset when the result is false, so the caller has to assign it before going on.
  switch (rop) {
    case 0x00CC0020: mode = QPainter::CompositionMode_Source; return true;           // SRCCOPY
    case 0x008800C6: mode = QPainter::RasterOp_SourceAndDestination; return true;    // SRCAND
    case 0x00EE0086: mode = QPainter::RasterOp_SourceOrDestination; return true;     // SRCPAINT
    case 0x00660046: mode = QPainter::RasterOp_SourceXorDestination; return true;    // SRCINVERT
    case 0x00440328: mode = QPainter::RasterOp_SourceAndNotDestination; return true; // SRCERASE
    case 0x00330008: mode = QPainter::RasterOp_NotSource; return true;               // NOTSRCCOPY
    case 0x001100A6: mode = QPainter::RasterOp_NotSourceAndNotDestination; return true;  // NOTSRCERASE
    case 0x00BB0226: mode = QPainter::RasterOp_NotSourceOrDestination; return true;  // MERGEPAINT
    default: return false;
  }
}

}  // namespace

void TMfPlayer::Bitmap(std::span<const uint8_t> header, std::optional<std::span<const uint8_t>> bits, double xDst,
                       double yDst, double wDst, double hDst, double xSrc, double ySrc, double wSrc, double hSrc,
                       uint32_t rop, bool topDownSource) {
  if (inPath_) return;
  QPainter::CompositionMode mode;
  if (!SourceMode(rop, mode)) {
    // Operations without a source, and the rest as a plain copy.
    if (rop == 0x00F00021 || rop == 0x005A0049 || rop == 0x00550009 || rop == 0x00000042 || rop == 0x00FF0062) {
      PatBlt(xDst, yDst, wDst, hDst, rop);
      return;
    }
    mode = QPainter::CompositionMode_Source;
  }
  TDibFrame frame;
  if (!KVReadDibFrame(header, bits, frame)) return;
  // The source rectangle in top-down rows, its extents' signs mirroring.
  constexpr double kSourceLimit = 1 << 29;
  // With each value held to 2^29, the sum of an origin and an extent stays within 2^30, which
  // still fits an int.
  for (double* v : {&xSrc, &ySrc, &wSrc, &hSrc}) *v = std::clamp(*v, -kSourceLimit, kSourceLimit);
  bool mirrorX = wSrc < 0, mirrorY = hSrc < 0;
  double sx = mirrorX ? xSrc + wSrc : xSrc, sw = std::fabs(wSrc);
  double sh = std::fabs(hSrc), sy = mirrorY ? ySrc + hSrc : ySrc;
  // Bottom-up source coordinates count from the last row: at a height of 100, sy 10 with sh 20
  // becomes 70.
  if (!topDownSource) sy = frame.height - sy - sh;
  const QRect source = QRectF(sx, sy, sw, sh).toRect() & QRect(0, 0, frame.width, frame.height);
  if (source.isEmpty()) return;
  const QPointF a = ToDevice({xDst, yDst}), b = ToDevice({xDst + wDst, yDst + hDst});
  // A destination that runs backwards on the device flips the mirroring again, so negative extents
  // on both sides cancel out.
  if (b.x() < a.x()) mirrorX = !mirrorX;
  if (b.y() < a.y()) mirrorY = !mirrorY;
  const QRectF destF(QPointF(std::round(std::min(a.x(), b.x())), std::round(std::min(a.y(), b.y()))),
                     QPointF(std::round(std::max(a.x(), b.x())), std::round(std::max(a.y(), b.y()))));
  if (destF.isEmpty()) return;
  const QRect dest = destF.toRect();
  // Only the destination pixels on the target (and inside the clip) are sampled.
  QRect visible = dest & canvas_;
  if (st.clip) visible &= st.clip->boundingRect();
  if (visible.isEmpty()) return;
  std::vector<int32_t> columns(size_t(visible.width())), rows(size_t(visible.height()));
  // The index counts from the edge of the whole destination, not of the visible part, so clipping
  // does not change the scale: with dest at -100 and visible at 0, the first column samples pixel
  // 100.
  for (int32_t i = 0; i < visible.width(); ++i)
    columns[size_t(i)] = KVSampleAt(visible.x() - dest.x() + i, dest.width(), source.x(), source.width(), mirrorX);
  for (int32_t j = 0; j < visible.height(); ++j)
    rows[size_t(j)] = KVSampleAt(visible.y() - dest.y() + j, dest.height(), source.y(), source.height(), mirrorY);
  const int64_t distinctRows = std::min<int64_t>(visible.height(), source.height());
  // Measuring() is tested last, so that a measuring play pays the same as a drawing one before it
  // leaves.
  if (!SpendBitmap(int64_t(visible.width()) * visible.height() + KVSampleDibCost(frame, distinctRows)) ||
      !Spend(ClipCost(visible.top(), visible.bottom() + 1)) || Measuring())
    return;
  const QImage part = KVSampleDib(frame, columns, rows);
  if (part.isNull()) return;
  Prepare(mode);
  painter_.drawImage(visible.topLeft(), part);
}
