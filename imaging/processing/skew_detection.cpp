#include "imaging/processing/skew_detection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/color_reduction.h"
#include "imaging/core/engines/resample.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/raster_prefault.h"
#include "imaging/processing/histogram_stats.h"
#include "imaging/processing/edge_detect_shen_castan.h"
#include "imaging/processing/rotate.h"
#include "imaging/processing/rotate_engines.h"
#include "imaging/processing/tone_math.h"

namespace {

constexpr int64_t kOne = 131072;  // 17 fraction bits
// Budgets of the transform: the resampled page (twice the picture, or 4 megapixels for a small
// one) and the accumulator (512 MB).
constexpr int64_t kResampledPerPicture = 2;
constexpr int64_t kMostSmallResampledPixels = int64_t(1) << 22;
constexpr int64_t kMostCounters = int64_t(1) << 27;
// Budget of the votes: black pixels times angles searched, 3 x 2^30 (2-3 ns a vote: under
// 10 seconds). A 300-dpi A4 page resampled to 2048 with up to 30% ink is within it over 180 degrees.
constexpr int64_t kMostVotes = int64_t(3) << 30;

// v / 2^17 rounded half away from zero.
int64_t FixedRound(int64_t v) { return v >= 0 ? (v + kOne / 2) >> 17 : -((-v + kOne / 2) >> 17); }

// Precision cut to tenths within 0.1 .. 1 and angleRange within 0 .. 180.
bool HoughArgumentsValid(int32_t angleRange, double precision) {
  precision = std::trunc(precision * 10) / 10;
  return precision >= 0.1 && precision <= 1 && angleRange >= 0 && angleRange <= 180;
}

// The clear bits of a kv1g bitmap, padding left out.
int64_t BlackPixels(TKVBitmap& bitmap) {
  const int32_t width = bitmap.GetWidth(), bytes = (width + 7) / 8;
  const uint8_t lastMask = width % 8 ? uint8_t(0xFF << (8 - width % 8)) : 0xFF;
  int64_t white = 0;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t k = 0; k + 1 < bytes; ++k) white += std::popcount(row[k]);
    white += std::popcount(uint8_t(row[bytes - 1] & lastMask));
  }
  return int64_t(width) * bitmap.GetHeight() - white;
}

void EdgesInPlace(TKVBitmap* bitmap) {
  TProgressRec silent;
  _KVEdgeDetect_ShenCastan(bitmap, bitmap, 0.99, 0.9, 7, 0, true, silent);
}

}  // namespace

double _kvhough(TKVBitmap* bitmap, TProgressRec& progress, int32_t angleRange, double precision) {
  if (!bitmap || bitmap->GetPixelFormat() != kv1g) return 0;
  if (!HoughArgumentsValid(angleRange, precision)) return 0;
  precision = std::trunc(precision * 10) / 10;
  const int32_t steps = static_cast<int32_t>(std::nearbyint(1 / precision));
  const int32_t nAngles = 180 * steps, centre = nAngles / 2, half = angleRange * steps / 2;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  const int32_t cx = width / 2, cy = height / 2;
  const int64_t rMax = static_cast<int64_t>(std::sqrt(double(width) * width + double(height) * height) / 2);
  // The two rounded terms reach -rMax - 1 .. rMax + 1: one spare column on each side.
  const int64_t columns = 2 * rMax + 3;
  // One row of counters per searched angle, angles centre - half .. centre + half - 1.
  if (int64_t(2 * half) * columns > kMostCounters) return 0;
  const int32_t first = centre - half, last = centre + half - 2;
  if (last >= first && BlackPixels(*bitmap) * int64_t(last - first + 1) > kMostVotes) return 0;
  const int32_t firstRow = centre - half;
  std::vector<uint32_t> counters(size_t(2 * half) * size_t(columns), 0);
  const auto line = [&](int32_t j) { return &counters[size_t(j - firstRow) * size_t(columns)]; };
  std::vector<int64_t> sines(static_cast<size_t>(nAngles)), cosines(static_cast<size_t>(nAngles));
  for (int32_t k = 0; k < nAngles; ++k) {
    const double a = k / double(steps) * std::numbers::pi / 180;
    sines[size_t(k)] = static_cast<int64_t>(std::sin(a) * kOne);
    cosines[size_t(k)] = static_cast<int64_t>(std::cos(a) * kOne);
  }
  const double factor = height > 0 ? 100.0 / height : 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bitmap->GetScanLine(y);
    for (int32_t byte = 0; byte * 8 < width; ++byte) {
      if (row[byte] == 0xFF) continue;
      for (int32_t bit = 0; bit < 8 && byte * 8 + bit < width; ++bit) {
        if (row[byte] & (0x80 >> bit)) continue;
        const int32_t x = byte * 8 + bit;
        for (int32_t j = first; j <= last; ++j) {
          const int64_t r = FixedRound(cosines[size_t(j)] * (x - cx)) + FixedRound(sines[size_t(j)] * (y - cy)) + rMax;
          ++line(j)[r + 1];
        }
      }
    }
    if (progress.OnProgress) progress.OnProgress(progress.Sender, static_cast<int32_t>(y * factor));
  }
  uint32_t best = 0;
  int32_t bestIndex = 0;
  for (int32_t j = centre - half; j <= centre + half - 1; ++j) {
    const uint32_t* counts = line(j);
    for (int64_t r = 0; r < columns; ++r)
      if (counts[r] > best) {
        best = counts[r];
        bestIndex = j;
      }
  }
  return bestIndex / double(steps) - 90;
}

double _KVSkewDetection(TKVBitmap* bitmap, int32_t resampleWidth, int32_t angleRange, double precision,
                        bool edgeDetect, const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty() || !HoughArgumentsValid(angleRange, precision)) return 0;
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  const int64_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  std::unique_ptr<TKVBitmap> work;
  if (resampleWidth < 1 || resampleWidth == width) {
    if (format == kv24RGB) {
      work = std::make_unique<TKVBitmap>();
      TProgressRec silent;
      _KVEdgeDetect_ShenCastan(bitmap, work.get(), 0.99, 0.9, 7, 0, true, silent);
    } else if (format == kv1g && edgeDetect) {
      work = std::make_unique<TKVBitmap>();
      TProgressRec silent;
      _Conv1to24Ex(bitmap, work.get(), silent);
      EdgesInPlace(work.get());
    }
  } else {
    // A colour page without edges is not 1-bit: the transform would give 0.
    if (format == kv24RGB && !edgeDetect) return 0;
    const int64_t resampledHeight = std::max<int64_t>(int64_t(resampleWidth) * height / width, 1);
    const int64_t budget = std::max(kResampledPerPicture * width * height, kMostSmallResampledPixels);
    if (int64_t(resampleWidth) * resampledHeight > budget) return 0;
    const int32_t newHeight = static_cast<int32_t>(resampledHeight);
    if (format == kv24RGB) {
      work = std::make_unique<TKVBitmap>(resampleWidth, newHeight, kv24RGB);
      _ResampleEx(bitmap, work.get(), rfFastLinear);
    } else if (format == kv1g && edgeDetect) {
      work = std::make_unique<TKVBitmap>(resampleWidth, newHeight, kv24RGB);
      _Resample1bitEx(bitmap, work.get(), rfFastLinear);
    } else if (format == kv1g) {
      work = std::make_unique<TKVBitmap>(resampleWidth, newHeight, kv1g);
      _KVBmpStretchEx(bitmap, work.get());
    }
    if (work && edgeDetect) EdgesInPlace(work.get());
  }
  TProgressRec progress;
  progress.OnProgress = onProgress;
  progress.Sender = sender;
  return _kvhough(work ? work.get() : bitmap, progress, angleRange, precision);
}

int64_t _KVCalcVertOrientationFitness(TKVBitmap* bitmap) {
  if (!bitmap || bitmap->IsEmpty()) return 0;
  std::vector<int32_t> rows(size_t(bitmap->GetHeight()), 0), columns(size_t(bitmap->GetWidth()), 0);
  _CalcDensityHistogram(bitmap, 0, 0, bitmap->GetWidth(), bitmap->GetHeight(), nullptr, nullptr, rows, columns,
                        1000, 1000);
  double sum = 0;
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const double d = double(rows[i + 1]) - rows[i];
    sum += d * d;
  }
  return static_cast<int64_t>(sum);
}

namespace {

// The fine search's limits: a thousandth of a degree, 36,000 angles, and its estimated time.
constexpr double kFinestStep = 0.001;
constexpr int64_t kMostAngles = 36000;
// Estimated cost in nanoseconds of this machine's release build (measured, rounded up). A fixed
// cost per angle; a page read once (a cost per pixel); then per angle the rows of the turned page
// and the runs of source pixels each row reads, the turned page never made: a one-bit page turned
// by the nearest-pixel engine (near 0 every pixel is read on its own), a colour page's grey plane
// by three shears. What a turn the runs do not follow costs (a colour page turned past 45
// degrees: its grey plane turned) is counted per pixel of the turned canvas.
constexpr double kAngleNs = 2000;
constexpr double kTurnedPixelNs = 12;
constexpr double kRowNs = 20;
constexpr double kBitRowNs = 800;  // a turned row of a one-bit page: finding its runs
constexpr double kBitRunNs = 4;
constexpr double kBitPixelNs = 15;
constexpr double kGreyRunNs = 6;
constexpr double kBitSetUpPixelNs = 0.6;  // a one-bit page's counts made
constexpr double kBitColumnPixelNs = 2;  // a one-bit page's columns, summed for a quarter turn
constexpr double kGreySetUpPixelNs = 15;  // the sums made and first touched
constexpr double kResamplePixelNs = 3;  // a picture reduced to the working page
constexpr double kBudgetNs = 3e9;
// What reading a page holds besides the picture: twice the picture, or 256 MB for a small one.
constexpr double kPageBytesPerPicture = 2;
constexpr double kMostSmallPageBytes = double(256 << 20);

// Each offset the search tries, in its order; empty with more than kMostAngles.
bool SearchOffsets(double resolution, int32_t range, std::vector<double>& offsets) {
  offsets.clear();
  const double half = range / 2.0;
  if (!(half > 0)) return true;
  if (half / std::fabs(resolution) > double(kMostAngles)) return false;
  for (double offset = 0; std::fabs(offset) < half; offset -= resolution) offsets.push_back(offset);
  for (double offset = resolution; std::fabs(offset) < half; offset += resolution) offsets.push_back(offset);
  return int64_t(offsets.size()) <= kMostAngles;
}

// The working page the search turns: its size, and whether it is read as one bit a pixel or as
// the grey sums of colour pixels (otherwise each angle turns the page itself).
struct TWorkingPage {
  int64_t w = 0, h = 0;
  bool bits = false, grey = false;
};

// Rows of memory or a class-library bitmap stay where they are while a one-bit page is read; a
// temporary file maps one row at a time, so its rows are copied.
bool RowsStay(TKVBitmap& page) { return page.GetLocation() != kvFile; }

// The colour page's grey sums are 16-bit within blocks of 2^shift columns and 32-bit before each
// block: 128 columns while 127 grey values of the library's weights stay within 16 bits (none
// negative, a grey value at most 516), else a block a column (the sums kept whole, and no 16-bit
// sums but one line of zeros).
int32_t GreyBlockShift() {
  const int64_t red = gRedToGrayCoef, green = gGreenToGrayCoef, blue = gBlueToGrayCoef;
  const bool fits = red >= 0 && green >= 0 && blue >= 0 && 127 * (255 * (red + green + blue) / 100) <= 65535;
  return fits ? 7 : 0;
}

// The bytes a grey value of the library's weights takes: one where none is negative or past 255,
// else four (the value as 32 bits).
int32_t GreyBytes() {
  const int64_t red = gRedToGrayCoef, green = gGreenToGrayCoef, blue = gBlueToGrayCoef;
  return red >= 0 && green >= 0 && blue >= 0 && red + green + blue <= 100 ? 1 : 4;
}

// What reading a w x h page takes besides the picture, in bytes: for one bit a row pointer and the
// counts before each 64-pixel word per row, and the copied rows; for colour the grey sums before
// each column (see GreyBlockShift); and the tables of the turned rows and columns (each at most
// w + h + 2 long, 48 bytes an entry at most).
double PageBytes(const TWorkingPage& page, bool rowsStay) {
  const double w = double(page.w), h = double(page.h), tables = 48 * (w + h + 2);
  if (!page.bits && GreyBlockShift() == 0) return h * 4 * (w + 1) + 2 * (w + 1) + tables;
  if (!page.bits) return h * (2 * (w + 1) + 4 * double((page.w >> GreyBlockShift()) + 1)) + tables;
  return h * (8 + 4 * double((page.w + 63) / 64 + 1) + (rowsStay ? 0 : double((page.w + 7) / 8))) + tables;
}

TWorkingPage WorkingPageOf(TKVBitmap& bitmap, bool noResample) {
  TWorkingPage page;
  if (noResample) {
    page.w = bitmap.GetWidth();
    page.h = bitmap.GetHeight();
    page.bits = bitmap.GetPixelFormat() == kv1g;
    page.grey = bitmap.GetPixelFormat() == kv24RGB;
  } else {
    page.grey = true;
    page.w = std::max(bitmap.GetWidth() / 8, 256);
    const double reducedHeight = double(bitmap.GetHeight()) / bitmap.GetWidth() * double(page.w);
    page.h = std::max<int64_t>(KVSafeTrunc(reducedHeight), 1);
  }
  return page;
}

// The canvas of a w x h page turned by degrees: it grows so that nothing is cut off.
double TurnedCanvas(double w, double h, double degrees) {
  const double radians = KVTurnRemainder(degrees) * std::numbers::pi / 180;
  const double c = std::fabs(std::cos(radians)), s = std::fabs(std::sin(radians));
  return (w * c + h * s + 2) * (w * s + h * c + 2);
}

// The runs of one destination row of a one-bit page turned by the nearest-pixel engine: column
// runs of one source row over consecutive source columns.
double BitRuns(int64_t dw, double c, double s) {
  return std::min(double(dw), double(dw) * (std::fabs(s) + 1 - std::fabs(c)) + 2);
}

// The runs of one row of a page turned by three shears: column runs of one source row.
double ShearRuns(int64_t w, int64_t h, double degrees, int32_t& rows) {
  const TKVShearGeometry g(int32_t(w), int32_t(h), degrees);
  rows = std::max(g.h2, 1);
  return std::min(double(g.w1), double(g.w1) * g.s + 2);
}

// The estimated cost of trying one angle.
double AngleCost(const TWorkingPage& page, double angle) {
  const double degrees = KVQuantisedDegrees(angle);
  const double w = double(page.w), h = double(page.h);
  if (page.grey && std::fmod(degrees, 90.0) != 0 && std::fabs(degrees) <= 45) {
    int32_t rows = 0;
    const double runs = ShearRuns(page.w, page.h, degrees, rows);
    return kAngleNs + kRowNs * rows + kGreyRunNs * rows * runs;
  }
  if (page.grey && degrees == 0) return kAngleNs + kRowNs * h;
  if (page.grey) return kAngleNs + kTurnedPixelNs * GreyBytes() * TurnedCanvas(w, h, degrees);  // its planes turned
  if (!page.bits) return kAngleNs + kTurnedPixelNs * (degrees == 0 ? w * h : TurnedCanvas(w, h, degrees));
  if (std::fmod(degrees, 90.0) == 0) return kAngleNs + kRowNs * (w + h);
  const TKVNearestGeometry g(int32_t(page.w), int32_t(page.h), KVTurnRemainder(angle));
  if (g.nearZero) return kAngleNs + kRowNs * g.dh + kBitPixelNs * double(g.dw) * g.dh;
  return kAngleNs + kRowNs * g.dw + kBitRowNs * g.dh + kBitRunNs * double(g.dh) * BitRuns(g.dw, g.c, g.s);
}

// The cost and memory of reading the page once, before any angle.
void AddSetUp(TKVBitmap& bitmap, const TWorkingPage& page, bool noResample, const std::vector<double>& turns,
              TKVSkewFinePlan& plan) {
  const double pixels = double(page.w) * double(page.h);
  if (!noResample) plan.cost += kResamplePixelNs * double(bitmap.GetWidth()) * double(bitmap.GetHeight());
  if (!page.bits && !page.grey) return;
  plan.bytes = PageBytes(page, RowsStay(bitmap));
  if (page.grey) {
    plan.cost += kGreySetUpPixelNs * pixels;
    // A turn past 45 degrees turns the grey plane: the plane, two shear buffers and the result.
    for (double degrees : turns)
      if (degrees != 0 && std::fabs(degrees) > 45) {
        plan.bytes += pixels + 3 * TurnedCanvas(double(page.w), double(page.h), 45);
        break;
      }
    return;
  }
  plan.cost += kBitSetUpPixelNs * pixels * (RowsStay(bitmap) ? 1 : 2);
  const auto quarterTurn = [](double degrees) {
    return std::fmod(degrees, 90.0) == 0 && std::fmod(degrees, 180.0) != 0;
  };
  if (std::any_of(turns.begin(), turns.end(), quarterTurn)) plan.cost += kBitColumnPixelNs * pixels;
}

}  // namespace

TKVSkewFinePlan KVSkewFinePlan(TKVBitmap* bitmap, double startAngle, double resolution, int32_t range,
                               bool noResample) {
  TKVSkewFinePlan plan;
  // Finer steps than kFinestStep, or a start angle that is not finite, search nothing.
  if (!bitmap || bitmap->IsEmpty() || !std::isfinite(startAngle) || !std::isfinite(resolution) ||
      std::fabs(resolution) < kFinestStep)
    return plan;
  std::vector<double> offsets;
  if (!SearchOffsets(resolution, range, offsets)) return plan;
  const TWorkingPage page = WorkingPageOf(*bitmap, noResample);
  // A page whose turned canvas could not be a bitmap is past any budget.
  const double side = double(page.w) + double(page.h) + 2;
  if (side * side > double(INT32_MAX) * 8) return plan;
  plan.angles = int64_t(offsets.size());
  plan.cost = 0;
  if (plan.angles > 0) {
    std::vector<double> turns;
    for (double offset : offsets) turns.push_back(KVQuantisedDegrees(KVTurnRemainder(startAngle + offset)));
    AddSetUp(*bitmap, page, noResample, turns, plan);
    const double picture = double(bitmap->GetRowLen()) * double(bitmap->GetHeight());
    if (plan.bytes > std::max(kPageBytesPerPicture * picture, kMostSmallPageBytes)) return plan;
  }
  for (double offset : offsets) {
    plan.cost += AngleCost(page, startAngle + offset);
    if (plan.cost > kBudgetNs) return plan;
  }
  plan.accepted = true;
  return plan;
}

namespace {

// A one-bit page read once: its rows (copied only from a temporary file, where one row is mapped
// at a time), and per row the set bits before each 64-pixel word.
class TBitPage {
public:
  explicit TBitPage(TKVBitmap& page)
      : w_(page.GetWidth()), h_(page.GetHeight()), bytes_((int64_t(w_) + 7) / 8), words_((int64_t(w_) + 63) / 64) {
    rows_.resize(size_t(h_));
    if (!RowsStay(page)) copy_.resize(size_t(bytes_) * size_t(h_));
    before_.resize(size_t(words_ + 1) * size_t(h_));
    for (int32_t y = 0; y < h_; ++y) {
      const uint8_t* row = page.GetScanLine(y);
      if (!copy_.empty()) {
        uint8_t* copied = &copy_[size_t(y) * size_t(bytes_)];
        std::memcpy(copied, row, size_t(bytes_));
        row = copied;
      }
      rows_[size_t(y)] = row;
      int32_t* before = &before_[size_t(y) * size_t(words_ + 1)];
      before[0] = 0;
      // Padding bits of the last word are counted only in its end, which no column reaches.
      for (int64_t k = 0; k < words_; ++k) before[k + 1] = before[k] + std::popcount(Word(row, k));
    }
  }
  int32_t Width() const { return w_; }
  int32_t Height() const { return h_; }
  // Set bits of row y in the columns lo .. hi - 1 (0 <= lo <= hi <= width).
  int32_t Count(int32_t y, int32_t lo, int32_t hi) const {
    const int32_t* before = &before_[size_t(y) * size_t(words_ + 1)];
    const uint8_t* row = rows_[size_t(y)];
    return Before(before, row, hi) - Before(before, row, lo);
  }
  bool Bit(int32_t y, int32_t x) const { return (rows_[size_t(y)][x >> 3] >> (7 - (x & 7))) & 1; }
  // The totals of the rows (columns) as the page stands.
  void RowTotals(std::vector<int32_t>& totals) const {
    totals.resize(size_t(h_));
    for (int32_t y = 0; y < h_; ++y) totals[size_t(y)] = Count(y, 0, w_);
  }
  void ColumnTotals(std::vector<int32_t>& totals) const {
    totals.assign(size_t(w_), 0);
    for (int32_t y = 0; y < h_; ++y) {
      const uint8_t* row = rows_[size_t(y)];
      for (int32_t x = 0; x < w_; ++x) totals[size_t(x)] += (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
  }

private:
  // Bytes 8k .. 8k + 7 of a row, the first the most significant; 0 past the row.
  uint64_t Word(const uint8_t* row, int64_t k) const {
    const int64_t at = k * 8;
    uint64_t v = 0;
    if (at + 8 <= bytes_) {
      std::memcpy(&v, row + at, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
      return v;
    }
    for (int64_t i = at; i < bytes_; ++i) v |= uint64_t(row[i]) << (56 - 8 * (i - at));
    return v;
  }
  // Set bits of a row before column u, from its counts.
  int32_t Before(const int32_t* before, const uint8_t* row, int32_t u) const {
    const int64_t k = u >> 6, r = u & 63;
    return r == 0 ? before[k] : before[k] + std::popcount(Word(row, k) >> (64 - r));
  }

  int32_t w_, h_;
  int64_t bytes_, words_;
  std::vector<const uint8_t*> rows_;
  std::vector<uint8_t> copy_;
  std::vector<int32_t> before_;
};

// The set bits of each row of the page turned by the nearest-pixel engine with a black (clear)
// background: the row totals of the turned page, without making it. Along a destination row
// the source row changes in steps and the source column moves one at a time: each run of
// consecutive source columns in one source row is counted at once. Made twice, with and without
// the processor's bit-count instruction, and chosen when the program starts.
__attribute__((target_clones("popcnt", "default")))
void TurnedRowTotals(const TBitPage& page, double angle, std::vector<int32_t>& totals) {
  TKVNearestGeometry g(page.Width(), page.Height(), angle);
  g.MakeColumns();
  const int32_t w = page.Width(), h = page.Height();
  totals.assign(size_t(g.dh), 0);
  if (g.nearZero) {
    for (int32_t y = 0; y < g.dh; ++y) {
      const double bxd = g.Bxd(y), byd = g.Byd(y);
      int32_t sum = 0;
      for (int32_t x = 0; x < g.dw; ++x) {
        int32_t sx, sy;
        g.Source(x, bxd, byd, sx, sy);
        if (sx >= 0 && sx < w && sy >= 0 && sy < h) sum += page.Bit(sy, sx);
      }
      totals[size_t(y)] = sum;
    }
    return;
  }
  // Runs of the destination columns: the same ay, ax one apart in one direction.
  struct TRun {
    int32_t ax, ay, length, step;
  };
  std::vector<TRun> runs;
  for (int32_t x = 0; x < g.dw; ++x) {
    const int32_t ax = g.ax[size_t(x)], ay = g.ay[size_t(x)];
    if (!runs.empty()) {
      TRun& r = runs.back();
      const int32_t next = r.ax + r.step * r.length;
      if (r.ay == ay && r.length == 1 && (ax == r.ax + 1 || ax == r.ax - 1)) {
        r.step = ax - r.ax;
        ++r.length;
        continue;
      }
      if (r.ay == ay && r.length > 1 && ax == next) {
        ++r.length;
        continue;
      }
    }
    runs.push_back(TRun{ax, ay, 1, 1});
  }
  // Each run as the source columns it covers; the source rows of the runs step one at a time in
  // one direction, so those inside the page for a row are one stretch of runs.
  struct TSpan {
    int32_t ay, lo, hi;
  };
  std::vector<TSpan> spans;
  spans.reserve(runs.size());
  for (const TRun& r : runs) {
    const int32_t last = r.ax + r.step * (r.length - 1);
    spans.push_back(TSpan{r.ay, std::min(r.ax, last), std::max(r.ax, last) + 1});
  }
  if (spans.empty()) return;  // a turned page without columns
  const bool rising = spans.front().ay <= spans.back().ay;
  const auto inside = [&](int64_t by, bool below) {  // index of the first span past a bound
    const auto past = [&](const TSpan& span) {
      const int64_t sy = int64_t(span.ay) + by;
      return below ? (rising ? sy < 0 : sy >= h) : (rising ? sy < h : sy >= 0);
    };
    return size_t(std::partition_point(spans.begin(), spans.end(), past) - spans.begin());
  };
  for (int32_t y = 0; y < g.dh; ++y) {
    const auto bx = static_cast<int32_t>(g.Bxd(y)), by = static_cast<int32_t>(g.Byd(y));
    const size_t first = inside(by, true), end = inside(by, false);
    int32_t sum = 0;
    for (size_t k = first; k < end; ++k) {
      const TSpan& span = spans[k];
      const int32_t lo = std::max(span.lo + bx, 0), hi = std::min(span.hi + bx, w);
      if (lo < hi) sum += page.Count(span.ay + by, lo, hi);
    }
    totals[size_t(y)] = sum;
  }
}

// _KVCalcVertOrientationFitness of row totals: normalised to 1000, then the squared steps.
int64_t FitnessOfTotals(std::vector<int32_t>& rows) {
  if (rows.empty()) return 0;
  const int32_t m = *std::max_element(rows.begin(), rows.end());
  if (m != 0)
    for (int32_t& t : rows) t = static_cast<int32_t>(KVSafeTrunc(double(t) / m * 1000));
  double sum = 0;
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const double d = double(rows[i + 1]) - rows[i];
    sum += d * d;
  }
  return static_cast<int64_t>(sum);
}


// A colour page read once as its grey plane (grey as the density totals weigh it): per row the
// sums of the grey values before each column, as the sum before each block of columns and 16-bit
// sums within the block (GreyBlockShift). Turned by three shears without blending, each row of the turned
// page is runs of source rows: its total is read from the sums, a source row at a time.
class TGreyPage {
public:
  explicit TGreyPage(TKVBitmap& page)
      : w_(page.GetWidth()), h_(page.GetHeight()), shift_(GreyBlockShift()), line_(int64_t(w_) + 1),
        blocks_((int64_t(w_) >> shift_) + 1), withinStride_(shift_ == 0 ? 0 : line_) {
    // Left uncleared: every entry read is written below.
    const size_t withinLines = shift_ == 0 ? 1 : size_t(h_);
    within_.reset(new uint16_t[size_t(line_) * withinLines]);
    blockSums_.reset(new int32_t[size_t(blocks_) * size_t(h_)]);
    KVAdviseHugePages(within_.get(), size_t(line_) * withinLines * sizeof(uint16_t));
    const int32_t red = gRedToGrayCoef, green = gGreenToGrayCoef, blue = gBlueToGrayCoef;
    const auto grey = [&](const uint8_t* bgr) { return (bgr[2] * red + bgr[1] * green + bgr[0] * blue) / 100; };
    for (int32_t y = 0; y < h_; ++y) {
      const uint8_t* in = page.GetScanLine(y);  // b, g, r
      uint16_t* within = Within(y);
      int32_t* blockSums = BlockSums(y);
      int32_t sum = 0;
      const int32_t mask = (1 << shift_) - 1;
      for (int32_t x0 = 0; x0 <= w_; x0 += mask + 1) {
        blockSums[x0 >> shift_] = sum;
        const int32_t x1 = std::min(x0 + mask, w_);  // the sums before x0 .. x1
        int32_t within16 = 0;
        within[x0] = 0;
        for (int32_t x = x0; x < x1; ++x, in += 3) {
          within16 += grey(in);
          within[x + 1] = uint16_t(within16);
        }
        sum += within16;
        if (x1 < w_) {  // the block's last pixel, before the next block
          sum += grey(in);
          in += 3;
        }
      }
    }
  }
  int32_t Width() const { return w_; }
  int32_t Height() const { return h_; }
  // Grey values of row y before column x (0 <= x <= width), and in the columns lo .. hi - 1.
  int32_t Before(int32_t y, int32_t x) const { return BlockSums(y)[x >> shift_] + Within(y)[x]; }
  int32_t Sum(int32_t y, int32_t lo, int32_t hi) const { return Before(y, hi) - Before(y, lo); }
  // Byte k of the grey values (GreyBytes of them), as a plane for a turn the sums do not follow.
  std::unique_ptr<TKVBitmap> Plane(int32_t k) const {
    auto grey = std::make_unique<TKVBitmap>(w_, h_, kv8g);
    for (int32_t y = 0; y < h_; ++y) {
      uint8_t* out = grey->GetScanLine(y);
      for (int32_t x = 0; x < w_; ++x) out[x] = static_cast<uint8_t>(uint32_t(Sum(y, x, x + 1)) >> (8 * k));
    }
    return grey;
  }

private:
  uint16_t* Within(int32_t y) const { return within_.get() + size_t(y) * size_t(withinStride_); }
  int32_t* BlockSums(int32_t y) const { return blockSums_.get() + size_t(y) * size_t(blocks_); }

  int32_t w_, h_, shift_;
  int64_t line_, blocks_, withinStride_;
  std::unique_ptr<uint16_t[]> within_;
  std::unique_ptr<int32_t[]> blockSums_;
};

// Whether a turn by degrees (quantised) is three shears alone, no quarter turn first.
bool ShearsAlone(double degrees) { return degrees != 0 && std::fabs(degrees) <= 45; }

// Row totals of the grey page turned by three shears (ShearsAlone) with a black background.
// A row of the turned page adds up at most one grey value per source column: within int32.
void ShearedRowTotals(const TGreyPage& page, double degrees, std::vector<int32_t>& totals) {
  const TKVShearGeometry g(page.Width(), page.Height(), degrees);
  const int32_t w = page.Width(), h = page.Height(), outWidth = std::max(g.w3, 1);
  totals.assign(size_t(std::max(g.h2, 1)), 0);
  // Columns of the middle pass with one vertical shift: each reads one source row.
  struct TRun {
    int32_t x0, x1, shift;
  };
  std::vector<TRun> runs;
  for (int32_t x = 0; x < g.w1; ++x) {
    const int32_t shift = g.Shift2(x);
    if (!runs.empty() && runs.back().shift == shift)
      runs.back().x1 = x + 1;
    else
      runs.push_back(TRun{x, x + 1, shift});
  }
  // Per source row its first shift, per turned row the middle pass's columns the last keeps.
  std::vector<int32_t> shift1(static_cast<size_t>(h)), first(size_t(std::max(g.h2, 0))), end(first.size());
  for (int32_t r = 0; r < h; ++r) shift1[size_t(r)] = g.Shift1(r);
  for (int32_t y = 0; y < g.h2; ++y) {
    const int64_t shift3 = g.Shift3(y);
    first[size_t(y)] = int32_t(std::clamp<int64_t>(-shift3, 0, g.w1));
    end[size_t(y)] = int32_t(std::clamp<int64_t>(int64_t(outWidth) - shift3, 0, g.w1));
  }
  // A source row at a time: the sums before each run's first column are read once, and each run
  // takes its part to its turned row (a part the last pass cuts is read on its own).
  std::vector<int32_t> before(runs.size() + 1);
  for (int32_t r = 0; r < h; ++r) {
    const int32_t n1 = shift1[size_t(r)];
    for (size_t k = 0; k < runs.size(); ++k) before[k] = page.Before(r, std::clamp(runs[k].x0 - n1, 0, w));
    before[runs.size()] = page.Before(r, std::clamp(runs.back().x1 - n1, 0, w));
    for (size_t k = 0; k < runs.size(); ++k) {
      const TRun& run = runs[k];
      const int32_t y = r + run.shift;
      if (y < 0 || y >= g.h2) continue;
      if (first[size_t(y)] <= run.x0 && end[size_t(y)] >= run.x1) {
        totals[size_t(y)] += before[k + 1] - before[k];
        continue;
      }
      const int32_t lo = std::max(std::max(run.x0, first[size_t(y)]) - n1, 0);
      const int32_t hi = std::min(std::min(run.x1, end[size_t(y)]) - n1, w);
      if (lo < hi) totals[size_t(y)] += page.Sum(r, lo, hi);
    }
  }
}

int64_t TurnedGreyFitness(const TGreyPage& page, double angle, std::vector<int32_t>& totals) {
  const double degrees = KVQuantisedDegrees(KVTurnRemainder(angle));
  if (ShearsAlone(degrees)) {
    ShearedRowTotals(page, degrees, totals);
  } else if (degrees == 0) {
    totals.resize(size_t(page.Height()));
    for (int32_t y = 0; y < page.Height(); ++y) totals[size_t(y)] = page.Sum(y, 0, page.Width());
  } else {  // quarter turns first: the grey plane turned, a byte of the grey values at a time
    std::vector<uint32_t> sums;  // the row totals as 32 bits, as the page's own totals wrap
    for (int32_t k = 0; k < GreyBytes(); ++k) {
      std::unique_ptr<TKVBitmap> turned = page.Plane(k);
      _RotateEx8(turned.get(), angle, false, 0);
      sums.resize(size_t(turned->GetHeight()), 0);
      for (int32_t y = 0; y < turned->GetHeight(); ++y) {
        const uint8_t* row = turned->GetScanLine(y);
        uint32_t sum = 0;
        for (int32_t x = 0; x < turned->GetWidth(); ++x) sum += row[x];
        sums[size_t(y)] += sum << (8 * k);
      }
    }
    totals.resize(sums.size());
    for (size_t y = 0; y < sums.size(); ++y) totals[y] = static_cast<int32_t>(sums[y]);
  }
  return FitnessOfTotals(totals);
}

// columns: the page's column totals, summed here the first time a quarter turn needs them.
int64_t TurnedBitFitness(const TBitPage& bits, const std::vector<int32_t>& rows, std::vector<int32_t>& columns,
                         double angle, std::vector<int32_t>& totals) {
  angle = KVTurnRemainder(angle);
  const double degrees = KVQuantisedDegrees(angle);
  if (std::fmod(degrees, 90.0) != 0) {
    TurnedRowTotals(bits, angle, totals);
  } else if (std::fmod(degrees, 180.0) != 0) {  // a quarter turn: rows are columns
    if (columns.empty()) bits.ColumnTotals(columns);
    totals = columns;
  } else {
    totals = rows;
  }
  return FitnessOfTotals(totals);
}

}  // namespace

int64_t KVTurnedPageFitness(TKVBitmap* page, double angle) {
  if (!page || page->IsEmpty() || !std::isfinite(angle)) return 0;
  std::vector<int32_t> totals;
  if (page->GetPixelFormat() == kv1g) {
    const TBitPage bits(*page);
    std::vector<int32_t> rows, columns;
    bits.RowTotals(rows);
    return TurnedBitFitness(bits, rows, columns, angle, totals);
  }
  if (page->GetPixelFormat() == kv24RGB) return TurnedGreyFitness(TGreyPage(*page), angle, totals);
  return 0;
}

double _KVSkewDetectionFine(TKVBitmap* bitmap, double startAngle, double resolution, int32_t range,
                            bool noResample) {
  if (!KVSkewFinePlan(bitmap, startAngle, resolution, range, noResample).accepted) return startAngle;
  const TWorkingPage page = WorkingPageOf(*bitmap, noResample);
  // Neither page is turned: the totals of the turned rows are read from a one-bit page's counts
  // or a colour page's grey sums.
  std::unique_ptr<TBitPage> bits;
  std::unique_ptr<TGreyPage> grey;
  std::vector<int32_t> rows, columns, totals;
  if (page.bits) {
    bits = std::make_unique<TBitPage>(*bitmap);
    bits->RowTotals(rows);
  } else if (noResample && bitmap->GetPixelFormat() == kv24RGB) {
    grey = std::make_unique<TGreyPage>(*bitmap);
  } else if (!noResample) {
    TKVBitmap working(int32_t(page.w), int32_t(page.h), kv24RGB);
    if (bitmap->GetPixelFormat() == kv1g)
      _Resample1bitEx(bitmap, &working, rfFastLinear);
    else
      _ResampleEx(bitmap, &working, rfFastLinear);
    grey = std::make_unique<TGreyPage>(working);
  }
  const double half = range / 2.0;
  int64_t best = 0;
  double bestOffset = 0;
  const auto tryOffset = [&](double offset) {
    int64_t fitness;
    if (bits) {
      fitness = TurnedBitFitness(*bits, rows, columns, startAngle + offset, totals);
    } else if (grey) {
      fitness = TurnedGreyFitness(*grey, startAngle + offset, totals);
    } else {  // other formats measure as before: no density totals
      TKVBitmap turned;
      turned.Assign(bitmap);
      _RotateEx(&turned, startAngle + offset, false, TRGB{0, 0, 0});
      fitness = _KVCalcVertOrientationFitness(&turned);
    }
    if (fitness > best) {
      best = fitness;
      bestOffset = offset;
    }
  };
  for (double offset = 0; std::fabs(offset) < half; offset -= resolution) tryOffset(offset);
  for (double offset = resolution; std::fabs(offset) < half; offset += resolution) tryOffset(offset);
  return startAngle + bestOffset;
}
