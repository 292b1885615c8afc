/*
 * Builds and combines pixel areas stored as bands of rows, where a band points by index and count
 * into one shared array of x spans, so rows of equal shape can share a list. Spans enter through
 * AddList, which clips and joins them, and AddRows or AddRow then ties the list to rows.
 * Difference and union walk two such sets together and feed a new builder, and polygons are fed in
 * row by row. Spans must come sorted by start and rows from top to bottom, since joining looks
 * back only at the last span and the last band.
 */
#include "imaging/processing/span_rows.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/polygon_rows.h"
#include "platform/region.h"

QRegion TSpanRows::ToRegion() const {
  std::vector<QRect> rects;
  rects.reserve(spans.size());
  for (const TBand& band : bands)
    for (uint32_t i = band.first; i < band.first + band.count; ++i)
      rects.emplace_back(spans[i].first, band.top, spans[i].second - spans[i].first, band.bottom - band.top);
  QRegion region;
  // setRects takes rectangles sorted by top, then left, that neither overlap nor touch sideways.
  // The joining in AddList and adding rows in order provide that.
  if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

TSpanRowsBuilder::TSpanRowsBuilder(int32_t w, int32_t h) {
  out_.width = std::max(w, 0);
  out_.height = std::max(h, 0);
}

// Appends the clipped spans to the shared array. With width 10, (-3,4) (4,6) (8,15) is stored as
// (0,6) (8,10), count 2.
TSpanRowsBuilder::TList TSpanRowsBuilder::AddList(const TSpanList& spans) {
  TList list{static_cast<uint32_t>(out_.spans.size()), 0};
  for (auto [x1, x2] : spans) {
    x1 = std::max(x1, 0);
    x2 = std::min(x2, out_.width);
    if (x2 <= x1) continue;
    // The count test keeps the first span from being joined to the tail of the list stored before
    // it.
    if (list.count > 0 && x1 <= out_.spans.back().second) {
      out_.spans.back().second = std::max(out_.spans.back().second, x2);
      continue;
    }
    out_.spans.emplace_back(x1, x2);
    ++list.count;
  }
  return list;
}

void TSpanRowsBuilder::AddRows(int32_t top, int32_t bottom, TList list) {
  top = std::max(top, 0);
  bottom = std::min(bottom, out_.height);
  if (bottom <= top || list.count == 0) return;
  if (!out_.bands.empty()) {
    TSpanRows::TBand& last = out_.bands.back();
    // Compares indices, not contents, so equal rows grow one band only if the caller has already
    // reduced them to the same list.
    if (last.bottom == top && last.first == list.first && last.count == list.count) {
      last.bottom = bottom;
      return;
    }
  }
  out_.bands.push_back({top, bottom, list.first, list.count});
}

bool TSpanRowsBuilder::Same(TList a, TList b) const {
  return a.count == b.count && std::equal(out_.spans.begin() + a.first, out_.spans.begin() + a.first + a.count,
                                          out_.spans.begin() + b.first);
}

void TSpanRowsBuilder::AddRows(int32_t top, int32_t bottom, const TSpanList& spans) {
  // Leaves before AddList, so rows outside the height store no spans.
  if (std::min(bottom, out_.height) <= std::max(top, 0)) return;
  const TList list = AddList(spans);
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
    if (!Same(*it, list)) continue;
    // The new list is the tail of the array, so cutting back to its start drops just the
    // duplicate.
    out_.spans.resize(list.first);
    return AddRows(top, bottom, *it);
  }
  if (list.count == 0) return;
  constexpr size_t kRecent = 4;
  // Forgets the oldest list as a candidate for reuse; its spans stay, as bands still point to
  // them.
  if (recent_.size() == kRecent) recent_.erase(recent_.begin());
  recent_.push_back(list);
  AddRows(top, bottom, list);
}

void TSpanRowsBuilder::AddRow(int32_t y, const TSpanList& spans) {
  if (y < 0 || y >= out_.height) return;
  const TList list = AddList(spans);
  if (!out_.bands.empty() && out_.bands.back().bottom == y) {
    const TSpanRows::TBand& last = out_.bands.back();
    // An empty list never matches here, because bands always have a count above zero.
    if (Same({last.first, last.count}, list)) {
      out_.spans.resize(list.first);
      return AddRows(y, y + 1, TList{last.first, last.count});
    }
  }
  AddRows(y, y + 1, list);
}

namespace {
// a minus b, both sorted and apart.
void Subtract(const std::pair<int32_t, int32_t>* a, uint32_t na, const std::pair<int32_t, int32_t>* b, uint32_t nb,
              TSpanList& out) {
  out.clear();
  // k never moves back, as a is sorted. The inner loop uses its own index because one span of b
  // can cut several of a. Taking (2,4) (6,12) from (0,10) leaves (0,2) (4,6).
  uint32_t k = 0;
  for (uint32_t i = 0; i < na; ++i) {
    int32_t x = a[i].first;
    const int32_t end = a[i].second;
    while (k < nb && b[k].second <= x) ++k;
    for (uint32_t m = k; m < nb && b[m].first < end && x < end; ++m) {
      if (b[m].first > x) out.emplace_back(x, b[m].first);
      x = std::max(x, b[m].second);
    }
    if (x < end) out.emplace_back(x, end);
  }
}
}  // namespace

namespace {
using TBand = TSpanRows::TBand;

// Walks the rows of both sets in runs over which each keeps one band (or none), and adds to the
// result what list(band of x or null, band of y or null, scratch) makes of each run. Regular sets
// meet a few pairs of lists over many runs: the lists of the last pairs are kept.
template <typename List>
TSpanRows Combine(const TSpanRows& x, const TSpanRows& y, List&& list) {
  // The result takes the size of x, so whatever y has beyond it is clipped.
  TSpanRowsBuilder out(x.width, x.height);
  struct TMemo {
    uint32_t xFirst, yFirst;
    TSpanRowsBuilder::TList result;
  };
  std::vector<TMemo> memo;
  constexpr uint32_t kNone = UINT32_MAX;
  TSpanList scratch;
  auto listOf = [&](const TBand* bx, const TBand* by) {
    const uint32_t xFirst = bx ? bx->first : kNone, yFirst = by ? by->first : kNone;
    // The start index alone identifies a list, which relies on bands with the same first also
    // having the same count.
    for (const TMemo& m : memo)
      if (m.xFirst == xFirst && m.yFirst == yFirst) return m.result;
    scratch.clear();
    list(bx, by, scratch);
    const TSpanRowsBuilder::TList result = out.AddList(scratch);
    if (memo.size() == 8) memo.erase(memo.begin());
    memo.push_back({xFirst, yFirst, result});
    return result;
  };
  size_t i = 0, j = 0;
  int32_t row = INT32_MIN;
  for (;;) {
    while (i < x.bands.size() && x.bands[i].bottom <= row) ++i;
    while (j < y.bands.size() && y.bands[j].bottom <= row) ++j;
    const TBand* bx = i < x.bands.size() ? &x.bands[i] : nullptr;
    const TBand* by = j < y.bands.size() ? &y.bands[j] : nullptr;
    if (!bx && !by) break;
    // The next row, not before row, where either set has a band; rows empty in both are skipped.
    const int32_t start = std::min(bx ? std::max(bx->top, row) : INT32_MAX, by ? std::max(by->top, row) : INT32_MAX);
    const bool inX = bx && bx->top <= start, inY = by && by->top <= start;
    int32_t end = INT32_MAX;
    // A run ends where a current band ends or a coming one begins. Bands 0-10 and 4-6 give the
    // runs 0-4, 4-6 and 6-10.
    if (bx) end = std::min(end, inX ? bx->bottom : bx->top);
    if (by) end = std::min(end, inY ? by->bottom : by->top);
    out.AddRows(start, end, listOf(inX ? bx : nullptr, inY ? by : nullptr));
    row = end;
  }
  return out.Finish();
}
}  // namespace

TSpanRows SpanDifference(const TSpanRows& old, const TSpanRows& now) {
  return Combine(old, now, [&](const TBand* o, const TBand* n, TSpanList& out) {
    // Scratch stays empty, and AddRows drops an empty list.
    if (!o) return;
    if (n)
      Subtract(old.spans.data() + o->first, o->count, now.spans.data() + n->first, n->count, out);
    else
      out.assign(old.spans.begin() + o->first, old.spans.begin() + o->first + o->count);
  });
}

TSpanRows SpanUnion(const TSpanRows& a, const TSpanRows& b) {
  return Combine(a, b, [&](const TBand* x, const TBand* y, TSpanList& out) {
    const auto* xs = x ? a.spans.data() + x->first : nullptr;
    const auto* ys = y ? b.spans.data() + y->first : nullptr;
    // Merging only sorts by start; AddList then joins overlaps, so (0,5) and (3,8) become (0,8).
    std::merge(xs, xs + (x ? x->count : 0), ys, ys + (y ? y->count : 0), std::back_inserter(out));
  });
}

TSpanRows PolygonSpans(const std::vector<TPoint>& points, int32_t fillMode, int32_t w, int32_t h) {
  TSpanRowsBuilder out(w, h);
  PolygonRows(points, fillMode, 0, h, [&](int32_t y, const TSpanList& spans) { out.AddRow(y, spans); });
  return out.Finish();
}
