/*
 * Selects pixels by their colour distance from a seed and delivers them as an outline or as values
 * in a mask. Each entry point first classifies the whole image in a TWandMap; two then flood from
 * the seed, the third takes matches wherever they lie. For the outline, the region is cut to its
 * box and laid on a grid four times as fine, whose border cells are followed as chain codes;
 * changes of direction become points. The mask variants write runs of columns instead. Nothing is
 * kept between calls.
 */
#include "imaging/processing/magic_wand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"

namespace {

// Separate marks tell reached pixels from merely similar ones: Fill walks over kSimilar only and
// turns it into kRegion, so it takes no pixel twice.
enum : uint8_t { kOther = 0, kSimilar = 1, kRegion = 2 };

bool Inside(TKVBitmap* bitmap, int32_t x, int32_t y) {
  return bitmap && x >= 0 && y >= 0 && x < bitmap->GetWidth() && y < bitmap->GetHeight();
}

// One byte per pixel, top row first: kSimilar where the pixel is within the tolerance of the seed.
class TWandMap {
public:
  TWandMap(TKVBitmap* bitmap, int32_t seedX, int32_t seedY, int32_t tolerance)
      : width(bitmap->GetWidth()), height(bitmap->GetHeight()), cells_(size_t(int64_t(width) * height)) {
    const TRGB seed = bitmap->GetPixels(seedX, seedY);
    // A negative tolerance counts as 0, so the seed matches itself in any case. The limit is
    // inclusive and applies to each channel alone: with a seed red of 100 and a tolerance of 10,
    // reds from 90 to 110 pass if green and blue do too.
    const int32_t t = std::max(tolerance, 0);
    const auto near = [&](const TRGB& p) {
      return std::abs(p.r - seed.r) <= t && std::abs(p.g - seed.g) <= t && std::abs(p.b - seed.b) <= t;
    };
    const bool direct = bitmap->GetPixelFormat() == kv24RGB;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* out = Row(y);
      if (direct) {
        const TRGB* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
        for (int32_t x = 0; x < width; ++x) out[x] = near(row[x]) ? kSimilar : kOther;
      } else {
        for (int32_t x = 0; x < width; ++x) out[x] = near(bitmap->GetPixels(x, y)) ? kSimilar : kOther;
      }
    }
  }

  uint8_t* Row(int32_t y) { return cells_.data() + size_t(y) * size_t(width); }

  // Marks the 4-connected similar pixels around the seed kRegion and returns their box.
  TRect Fill(int32_t seedX, int32_t seedY) {
    // All four edges of the box are inclusive, so a single pixel gives Left == Right and a width
    // needs + 1.
    TRect box{seedX, seedY, seedX, seedY};
    struct TSpan {
      int32_t y, left, right;
    };
    std::vector<TSpan> stack;
    const auto take = [&](int32_t y, int32_t left, int32_t right) {
      uint8_t* row = Row(y);
      std::fill(row + left, row + right + 1, uint8_t(kRegion));
      box.Left = std::min(box.Left, left);
      box.Right = std::max(box.Right, right);
      box.Top = std::min(box.Top, y);
      box.Bottom = std::max(box.Bottom, y);
      // Both rows are queued, even the one this run was reached from: a run wider than its parent
      // can touch new pixels there, and cells taken before are skipped as kRegion. The loop ends
      // because each call uses up at least one kSimilar cell.
      if (y > 0) stack.push_back({y - 1, left, right});
      if (y + 1 < height) stack.push_back({y + 1, left, right});
    };
    {
      uint8_t* row = Row(seedY);
      int32_t l = seedX, r = seedX;
      while (l > 0 && row[l - 1] == kSimilar) --l;
      while (r + 1 < width && row[r + 1] == kSimilar) ++r;
      take(seedY, l, r);
    }
    while (!stack.empty()) {
      const TSpan s = stack.back();
      stack.pop_back();
      uint8_t* row = Row(s.y);
      int32_t x = s.left;
      while (x <= s.right) {
        if (row[x] != kSimilar) {
          ++x;
          continue;
        }
        // The run is widened past s.left and s.right to its full length, which lets the fill turn
        // round corners.
        int32_t l = x, r = x;
        while (l > 0 && row[l - 1] == kSimilar) --l;
        while (r + 1 < width && row[r + 1] == kSimilar) ++r;
        take(s.y, l, r);
        x = r + 1;
      }
    }
    return box;
  }

  // Declared before cells_ because members are initialised in order of declaration and the size of
  // cells_ is computed from these two.
  const int32_t width, height;

private:
  std::vector<uint8_t> cells_;
};

// Sets columns x1..x2 of row y (clipped to the mask) as SetPixel would.
void SetRun(TKVMask* mask, int32_t x1, int32_t x2, int32_t y, int32_t value) {
  if (y < 0 || y >= mask->GetHeight()) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, mask->GetWidth() - 1);
  if (x1 > x2) return;
  if (mask->GetBitsPerPixel() != 8) {
    for (int32_t x = x1; x <= x2; ++x) mask->SetPixel(x, y, value);
    return;
  }
  // memset goes around SetPixel, so Full and the box X1 to Y2 are kept up by hand. Full survives
  // only a value of 255, and a value of 0 leaves the box alone: clearing pixels does not shrink
  // it.
  std::memset(mask->GetScanLine(y) + x1, static_cast<uint8_t>(value), size_t(x2 - x1 + 1));
  mask->Full = mask->Full && static_cast<uint8_t>(value) == 255;
  if (value == 0) return;
  mask->X1 = std::min(mask->X1, x1);
  mask->X2 = std::max(mask->X2, x2);
  mask->Y1 = std::min(mask->Y1, y);
  mask->Y2 = std::max(mask->Y2, y);
}

// Calls run(x1, x2) for every run of cells equal to what in row[from..to].
template <typename RunFn>
void ForEachRun(const uint8_t* row, int32_t from, int32_t to, uint8_t what, RunFn run) {
  int32_t x = from;
  while (x <= to) {
    if (row[x] != what) {
      ++x;
      continue;
    }
    const int32_t start = x;
    while (x <= to && row[x] == what) ++x;
    run(start, x - 1);
  }
}

// ---- outline ----

// The region inside its box, one byte per pixel; with maxFilter grown by one pixel within the box.
struct TCompact {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> set;
  // Answers false outside the box, so neighbour checks at its edges need no range test of their
  // own.
  bool At(int32_t c, int32_t r) const {
    return c >= 0 && r >= 0 && c < width && r < height && set[size_t(r) * size_t(width) + size_t(c)];
  }
};

TCompact CompactRegion(TWandMap& map, const TRect& box, bool maxFilter) {
  TCompact compact;
  compact.width = box.Right - box.Left + 1;
  compact.height = box.Bottom - box.Top + 1;
  compact.set.assign(size_t(compact.width) * size_t(compact.height), 0);
  for (int32_t r = 0; r < compact.height; ++r) {
    const uint8_t* row = map.Row(box.Top + r) + box.Left;
    for (int32_t c = 0; c < compact.width; ++c) {
      if (row[c] != kRegion) continue;
      if (!maxFilter) {
        compact.set[size_t(r) * size_t(compact.width) + size_t(c)] = 1;
        continue;
      }
      // The spread stops at the box, so the box still maps compact pixels to image pixels; a
      // region of one pixel stays one pixel.
      for (int32_t rr = std::max(r - 1, 0); rr <= std::min(r + 1, compact.height - 1); ++rr)
        for (int32_t cc = std::max(c - 1, 0); cc <= std::min(c + 1, compact.width - 1); ++cc)
          compact.set[size_t(rr) * size_t(compact.width) + size_t(cc)] = 1;
    }
  }
  return compact;
}

// The outline grid four times the box in each direction with a margin of two cells: compact pixel
// (c, r) covers cells 4c + 2 .. 4c + 5 and 4r + 2 .. 4r + 5. Border cells are the outside cells
// next to an inside cell (4-neighbours); traced border cells are remembered one bit each.
class TOutlineGrid {
public:
  // A compact width of 1 gives 4 * 1 + 4 = 8 columns: 2 to 5 can be inside, 1 and 6 border, and 0
  // and 7 are spare.
  explicit TOutlineGrid(const TCompact& compact)
      : compact_(compact), columns_(4 * int64_t(compact.width) + 4), rows_(4 * int64_t(compact.height) + 4),
        traced_(size_t((columns_ * rows_ + 63) / 64), 0) {}

  bool InsideCell(int64_t col, int64_t row) const {
    if (col < 2 || row < 2) return false;
    return compact_.At(int32_t((col - 2) >> 2), int32_t((row - 2) >> 2));
  }
  bool Border(int64_t col, int64_t row) const {
    if (col < 0 || row < 0 || col >= columns_ || row >= rows_ || InsideCell(col, row)) return false;
    return InsideCell(col - 1, row) || InsideCell(col + 1, row) || InsideCell(col, row - 1) ||
           InsideCell(col, row + 1);
  }
  // Border has to come first: it rejects cells outside the grid, for which Traced would compute a
  // wrong index.
  bool Open(int64_t col, int64_t row) const { return Border(col, row) && !Traced(col, row); }
  void Trace(int64_t col, int64_t row) {
    const uint64_t i = uint64_t(row * columns_ + col);
    traced_[i >> 6] |= uint64_t(1) << (i & 63);
  }
  bool Traced(int64_t col, int64_t row) const {
    const uint64_t i = uint64_t(row * columns_ + col);
    return (traced_[i >> 6] >> (i & 63)) & 1;
  }

  // The border cell nearest to the top-left corner of all border cells, first in row order on
  // ties. The region's box touches every side, so that corner is (1, 1).
  void Start(int64_t& col, int64_t& row) const {
    int64_t best = INT64_MAX;
    const auto consider = [&](int64_t c, int64_t r) {
      const int64_t d = (c - 1) * (c - 1) + (r - 1) * (r - 1);
      if (d < best || (d == best && (r < row || (r == row && c < col)))) {
        best = d;
        col = c;
        row = r;
      }
    };
    for (int32_t r = 0; r < compact_.height; ++r)
      for (int32_t c = 0; c < compact_.width; ++c) {
        if (!compact_.At(c, r)) continue;
        const int64_t c0 = 4 * int64_t(c) + 2, r0 = 4 * int64_t(r) + 2;
        // Offering the top cell of a free left side and the left cell of a free upper side is
        // enough, as the others there lie farther from (1, 1). With pixel (0, 0) set, (1, 2) and
        // (2, 1) tie at distance 1, and the smaller row picks (2, 1).
        if (!compact_.At(c - 1, r)) consider(c0 - 1, r0);
        if (!compact_.At(c, r - 1)) consider(c0, r0 - 1);
      }
  }

private:
  const TCompact& compact_;
  int64_t columns_, rows_;
  std::vector<uint64_t> traced_;
};

// Direction table in scan order with its chain codes (y grows downward).
struct TStep {
  int32_t dx, dy, code;
};
// Straight steps stand before diagonal ones, so this scan cuts a corner only where no straight
// step is open. The code doubles as the index into kCodeDx and kCodeDy.
constexpr TStep kSteps[8] = {{1, 0, 0},  {0, -1, 2}, {-1, 0, 4}, {0, 1, 6},
                             {1, -1, 1}, {-1, -1, 3}, {-1, 1, 5}, {1, 1, 7}};
constexpr int32_t kCodeDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int32_t kCodeDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Each round first tries to repeat the last direction, then scans kSteps for one more step. Every
// cell entered is marked as traced, so the walk cannot circle and ends when the scan finds no open
// neighbour.
std::vector<int32_t> TraceChain(TOutlineGrid& grid, int64_t startCol, int64_t startRow) {
  std::vector<int32_t> codes;
  int64_t col = startCol, row = startRow;
  grid.Trace(col, row);
  int32_t last = 1;  // up-right
  for (;;) {
    if (grid.Open(col + kCodeDx[last], row + kCodeDy[last])) {
      col += kCodeDx[last];
      row += kCodeDy[last];
      grid.Trace(col, row);
      codes.push_back(last);
    }
    bool moved = false;
    for (const TStep& s : kSteps) {
      if (!grid.Open(col + s.dx, row + s.dy)) continue;
      col += s.dx;
      row += s.dy;
      grid.Trace(col, row);
      codes.push_back(s.code);
      last = s.code;
      moved = true;
      break;
    }
    if (!moved) break;
  }
  // If the walk ended beside the start cell, the closing step is added so that the chain returns
  // to it.
  for (int32_t code = 0; code < 8; ++code)
    if (col + kCodeDx[code] == startCol && row + kCodeDy[code] == startRow) {
      codes.push_back(code);
      break;
    }
  return codes;
}

}  // namespace

std::vector<TPoint> _MakeMagicWandPoints(TKVBitmap* bitmap, int32_t x, int32_t y, bool maxFilter,
                                         int32_t tolerance) {
  if (!Inside(bitmap, x, y)) return {};
  try {
    TWandMap map(bitmap, x, y, tolerance);
    const TRect box = map.Fill(x, y);
    const TCompact compact = CompactRegion(map, box, maxFilter);
    TOutlineGrid grid(compact);
    int64_t col = 0, row = 0;
    grid.Start(col, row);
    const std::vector<int32_t> codes = TraceChain(grid, col, row);
    // Turns grid cells into quarter pixels of the image. The border column 4c + 1 left of pixel c
    // becomes 4c and divides to c, the column 4c + 6 right of it becomes 4c + 5 and divides to c +
    // 1, so the points lie on pixel edges.
    int64_t px = col + 4 * int64_t(box.Left) - 1, py = row + 4 * int64_t(box.Top) - 1;
    std::vector<TPoint> points;
    const auto add = [&] { points.push_back(TPoint{int32_t(px / 4), int32_t(py / 4)}); };
    add();
    for (size_t i = 0; i < codes.size(); ++i) {
      // Only a change of direction adds a point, and equal neighbours are kept. The single pixel
      // (0, 0) gives (0,0), (1,0), (1,0), (1,1), (1,1), (0,1), (0,1), (0,0).
      if (i > 0 && codes[i] != codes[i - 1]) add();
      px += kCodeDx[codes[i]];
      py += kCodeDy[codes[i]];
    }
    return points;
  } catch (const std::bad_alloc&) {
    // Running out of memory gives the same empty result as a seed outside the image.
    return {};
  }
}

void _MakeMagicWandPointsEx(TKVBitmap* bitmap, int32_t x, int32_t y, bool maxFilter, int32_t tolerance,
                            TKVMask* mask, int32_t value) {
  if (!mask || !Inside(bitmap, x, y)) return;
  TWandMap map(bitmap, x, y, tolerance);
  const TRect box = map.Fill(x, y);
  if (!maxFilter) {
    for (int32_t row = box.Top; row <= box.Bottom; ++row)
      ForEachRun(map.Row(row), box.Left, box.Right, kRegion,
                 [&](int32_t x1, int32_t x2) { SetRun(mask, x1, x2, row, value); });
    return;
  }
  // Grown by one pixel in all eight directions, within the image.
  const int32_t left = std::max(box.Left - 1, 0), right = std::min(box.Right + 1, map.width - 1);
  // Growth goes in two steps: grown joins the region cells of the rows above, at and below, then
  // line widens that by one column to each side.
  std::vector<uint8_t> grown(size_t(map.width), 0);
  for (int32_t row = std::max(box.Top - 1, 0); row <= std::min(box.Bottom + 1, map.height - 1); ++row) {
    std::fill(grown.begin(), grown.end(), uint8_t(0));
    for (int32_t r = std::max(row - 1, box.Top); r <= std::min(row + 1, box.Bottom); ++r) {
      const uint8_t* cells = map.Row(r);
      for (int32_t c = box.Left; c <= box.Right; ++c)
        if (cells[c] == kRegion) grown[size_t(c)] = 1;
    }
    // The widening reads grown and writes a copy; done in place, each new cell would set the next
    // one and the run would spread on to the right.
    std::vector<uint8_t> line(grown);
    for (int32_t c = left; c <= right; ++c)
      if ((c > 0 && grown[size_t(c - 1)]) || (c + 1 < map.width && grown[size_t(c + 1)])) line[size_t(c)] = 1;
    ForEachRun(line.data(), left, right, 1, [&](int32_t x1, int32_t x2) { SetRun(mask, x1, x2, row, value); });
  }
}

void _MakeMagicWandPointsEx2(TKVBitmap* bitmap, int32_t x, int32_t y, int32_t tolerance, TKVMask* mask,
                             int32_t value) {
  if (!mask || !Inside(bitmap, x, y)) return;
  // Fill is left out on purpose of the scan below: it would turn the seed's region into kRegion,
  // and the search for kSimilar would miss it.
  TWandMap map(bitmap, x, y, tolerance);
  for (int32_t row = 0; row < map.height; ++row)
    ForEachRun(map.Row(row), 0, map.width - 1, kSimilar,
               [&](int32_t x1, int32_t x2) { SetRun(mask, x1, x2, row, value); });
}
