// Nearest-pixel rotation by inverse mapping, with sines and cosines cut to four decimals.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/engines/bitmap_copy.h"
#include "imaging/processing/flip_rotate90.h"
#include "imaging/processing/rotate.h"
#include "imaging/processing/rotate_engines.h"
#include "platform/bitmap.h"

namespace {

// The source rows at hand together: pointers into the raster, or a copy of a file-backed one.
class TSourceRows {
public:
  explicit TSourceRows(TKVBitmap& source) {
    const int32_t h = source.GetHeight();
    if (source.GetLocation() == kvFile) {
      // Rows of a file-backed bitmap may share one buffer, so pointers to them can't be held
      // together; each row is copied while the read scope is open.
      TKVAccessScope readOnly(source, TKVDataAccess{kvdRead});
      const auto len = static_cast<size_t>(source.GetRowLen());
      copy_.resize(len * static_cast<size_t>(h));
      for (int32_t y = 0; y < h; ++y) std::memcpy(&copy_[len * size_t(y)], source.GetScanLine(y), len);
      for (int32_t y = 0; y < h; ++y) rows_.push_back(&copy_[len * size_t(y)]);
    } else {
      for (int32_t y = 0; y < h; ++y) rows_.push_back(source.GetScanLine(y));
    }
  }
  const uint8_t* operator[](int32_t y) const { return rows_[y]; }

private:
  // Stays empty for a bitmap in memory: rows_ then points into the source itself, which must
  // outlive this object and keep its raster.
  std::vector<uint8_t> copy_;
  std::vector<const uint8_t*> rows_;
};

// A result side; sizes past int32 fail as any other allocation does.
int32_t CheckedSize(double v) {
  // The negated comparison also catches NaN, and it must precede the cast, which is undefined for
  // values out of range.
  if (!(v < double(std::numeric_limits<int32_t>::max()))) throw std::bad_alloc();
  return std::max(static_cast<int32_t>(v), 1);
}

bool IsExactTurn(double angle) {
  return angle == 90 || angle == -90 || angle == 270 || angle == 180 || angle == -180;
}

void ExactTurn(TKVBitmap& source, double angle, TKVBitmap& result) {
  if (angle == 180 || angle == -180) {
    // A half turn keeps the sides, so the copy is turned in place by two quarters; the source
    // stays as it was.
    result.AssignImage(&source);
    KVTurnPixels(&result, 2);
  } else {
    // 90 passes false; -90 and 270 are the same turn and both pass true.
    KVQuarterTurn(&source, &result, angle != 90);
  }
}

}  // namespace

TKVNearestGeometry::TKVNearestGeometry(int32_t width, int32_t height, double angle) : w(width), h(height) {
  // Degrees to radians, with the sign reversed because the mapping runs from destination back to
  // source.
  const double alpha = -angle / 57.295779513082320877;
  // Near 0 the cut cosine (0.9999) and the separately truncated offsets would drop a row and a
  // column: there the cosine is 1 and each source position is rounded as a whole.
  nearZero = std::fabs(angle) < 0.01;
  c = nearZero ? 1 : std::trunc(std::cos(alpha) * 10000) / 10000;
  s = std::trunc(std::sin(alpha) * 10000) / 10000;
  // The box around the turned source: 100 x 50 at 45 degrees has c = 0.7071 and |s| = 0.7071, so
  // both sides are 106.065, cut to 106.
  dw = CheckedSize(std::fabs(h * s) + std::fabs(w * c));
  dh = CheckedSize(std::fabs(h * c) + std::fabs(w * s));
  // Centres in pixel coordinates: a width of 4 gives 1.5, midway between columns 1 and 2.
  cxD = dw / 2.0 - 0.5, cyD = dh / 2.0 - 0.5, cxS = w / 2.0 - 0.5, cyS = h / 2.0 - 0.5;
}

// Must run before Source, which indexes these vectors by x. They hold the part of the mapping that
// depends on the column alone, so each row adds just Bxd and Byd.
void TKVNearestGeometry::MakeColumns() {
  axd.resize(static_cast<size_t>(dw));
  ayd.resize(static_cast<size_t>(dw));
  ax.resize(static_cast<size_t>(dw));
  ay.resize(static_cast<size_t>(dw));
  for (int32_t x = 0; x < dw; ++x) {
    axd[size_t(x)] = (x - cxD) * c, ayd[size_t(x)] = -(x - cxD) * s;
    ax[size_t(x)] = static_cast<int32_t>(axd[size_t(x)]), ay[size_t(x)] = static_cast<int32_t>(ayd[size_t(x)]);
  }
}

void TKVNearestGeometry::Source(int32_t x, double bxd, double byd, int32_t& sx, int32_t& sy) const {
  if (nearZero) {
    // Rounds the whole sum downwards from +0.5, so -0.6 becomes -1 and counts as outside instead
    // of being drawn to column 0.
    sx = static_cast<int32_t>(std::floor(axd[size_t(x)] + bxd + 0.5));
    sy = static_cast<int32_t>(std::floor(ayd[size_t(x)] + byd + 0.5));
  } else {
    // The parts are cut separately: 1.7 and 2.6 give 1 + 2 = 3, although their sum is 4.3. Adding
    // before cutting would pick other pixels.
    sx = ax[size_t(x)] + static_cast<int32_t>(bxd);
    sy = ay[size_t(x)] + static_cast<int32_t>(byd);
  }
}

void NearestRotate(TKVBitmap& source, double angle, const uint8_t* background, TKVBitmap& result,
                   const TKVProgressEvent& onProgress, void* sender) {
  // Leaves result untouched, so callers that assign it back have to test for these cases first.
  if (source.IsEmpty() || !std::isfinite(angle)) return;
  angle = KVTurnRemainder(angle);
  // Tested after the remainder is taken, so that 450 counts as 90.
  if (IsExactTurn(angle)) {
    ExactTurn(source, angle, result);
    return;
  }
  const int32_t w = source.GetWidth(), h = source.GetHeight(), bits = source.GetBitCount(), unit = bits / 8;
  TKVNearestGeometry g(w, h, angle);
  // result is allocated before any source row is read, so it must not be the source itself.
  result.Allocate(g.dw, g.dh, source.GetPixelFormat());
  for (int32_t i = 0; i < source.GetPaletteLen(); ++i) result.SetPalette(i, source.GetPalette(i));

  const TSourceRows rows(source);
  g.MakeColumns();
  // Each row is put together in memory and copied over whole; nothing is read back from result.
  TKVAccessScope writeOnly(result, TKVDataAccess{kvdWrite});
  std::vector<uint8_t> row(static_cast<size_t>(result.GetRowLen()));
  for (int32_t y = 0; y < g.dh; ++y) {
    const double bxd = g.Bxd(y), byd = g.Byd(y);
    // Clears the padding and the unused bits of the last byte too, which the pixel loop does not
    // reach.
    std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < g.dw; ++x) {
      int32_t sx, sy;
      g.Source(x, bxd, byd, sx, sy);
      // The corners of the result map to places beyond the source; those pixels take the
      // background.
      const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
      if (bits == 1)
        _SetPixelbw(row.data(), x, inside ? _GetPixelbw(rows[sy], sx) : background[0]);
      else
        std::memcpy(&row[size_t(x) * size_t(unit)], inside ? rows[sy] + size_t(sx) * size_t(unit) : background,
                    static_cast<size_t>(unit));
    }
    std::memcpy(result.GetScanLine(y), row.data(), row.size());
    // The product is taken in 64 bits so that it can't overflow; with 106 rows the last report is
    // 105 * 100 / 106 = 99.
    if (onProgress) onProgress(sender, static_cast<int32_t>(int64_t(y) * 100 / g.dh));
  }
}

void _rotate1bitEx(TKVBitmap* bitmap, double angle, int32_t background, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv1g || !std::isfinite(angle)) return;
  // Any non-zero background counts as 1, the form NearestRotate expects for kv1g.
  const uint8_t bit = background != 0;
  TKVBitmap result;
  NearestRotate(*bitmap, angle, &bit, result, progress.OnProgress, progress.Sender);
  bitmap->AssignImage(&result);
  // NearestRotate turns the pixels and not the alpha channel, which would no longer match the
  // picture.
  bitmap->RemoveAlphaChannel();
}

void _rotate8bit(TKVBitmap* bitmap, double angle, int32_t background) {
  if (!bitmap || bitmap->IsEmpty() || !std::isfinite(angle)) return;
  if (bitmap->GetPixelFormat() != kv8g && bitmap->GetPixelFormat() != kv8p) return;
  // Keeps the low 8 bits: a gray value for kv8g, a palette index for kv8p.
  const auto byte = static_cast<uint8_t>(background);
  TKVBitmap result;
  NearestRotate(*bitmap, angle, &byte, result, nullptr, nullptr);
  bitmap->AssignImage(&result);
  bitmap->RemoveAlphaChannel();
}

void _rotate1bit(TBitmap* bitmap, double angle, int32_t background, TProgressRec& progress) {
  if (!bitmap || bitmap->Empty() || bitmap->GetPixelFormat() != pf1bit) return;
  TKVBitmap image;
  image.CopyFromTBitmap(bitmap);
  // The copy's own format is tested again, since _rotate1bitEx does nothing for formats other than
  // kv1g.
  if (image.GetPixelFormat() != kv1g) return;
  _rotate1bitEx(&image, angle, background, progress);
  image.CopyToTBitmap(bitmap);
}
