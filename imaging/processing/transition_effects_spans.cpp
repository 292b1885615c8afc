// B over a set of pixels held as bands of spans (TSpanRows): the regular and the many-rowed shapes
// of the table types, filled without a region of thousands of rectangles.
#include <algorithm>
#include <cstring>

#include "imaging/processing/transition_effects.h"
#include "imaging/processing/transition_effects_rows.h"

namespace {
// Above this many spans a band is drawn through a byte mask rather than span by span.
constexpr uint32_t kDenseSpans = 12;

using TRows = std::vector<uint8_t*>;

// The byte masks of the dense lists of one set, each made once.
class TMasks {
public:
  TMasks(const TSpanRows& set) : set_(set) {}

  const uint8_t* Of(const TSpanRows::TBand& band) {
    for (const TEntry& e : entries_)
      if (e.first == band.first && e.count == band.count) return e.mask.data();
    if (entries_.size() == 8) entries_.erase(entries_.begin());
    TEntry& e = entries_.emplace_back(TEntry{band.first, band.count, std::vector<uint8_t>(size_t(3) * set_.width, 0)});
    for (uint32_t i = band.first; i < band.first + band.count; ++i) {
      const auto [x1, x2] = set_.spans[i];
      std::memset(e.mask.data() + size_t(3) * x1, 0xFF, size_t(3) * (x2 - x1));
    }
    return e.mask.data();
  }

private:
  struct TEntry {
    uint32_t first, count;
    std::vector<uint8_t> mask;
  };
  const TSpanRows& set_;
  std::vector<TEntry> entries_;
};

bool WholeRows(const TSpanRows& set, const TSpanRows::TBand& band) {
  return band.count == 1 && set.spans[band.first].first == 0 && set.spans[band.first].second == set.width;
}

// B's pixels of the set into rows.
void ApplySpans(const TRows& rows, const TRows& b, const TSpanRows& set) {
  const size_t rowLen = size_t(3) * set.width;
  TMasks masks(set);
  for (const TSpanRows::TBand& band : set.bands) {
    if (WholeRows(set, band)) {
      CopyRowRun(rows, band.top, b, band.top, band.bottom - band.top, rowLen);
    } else if (band.count > kDenseSpans) {
      const uint8_t* mask = masks.Of(band);
      for (int32_t y = band.top; y < band.bottom; ++y) SelectInPlace(rows[y], b[y], mask, 3 * set.width);
    } else {
      for (int32_t y = band.top; y < band.bottom; ++y)
        for (uint32_t i = band.first; i < band.first + band.count; ++i) {
          const auto [x1, x2] = set.spans[i];
          std::memcpy(rows[y] + 3 * x1, b[y] + 3 * x1, size_t(3) * (x2 - x1));
        }
    }
  }
}

// out rows = base rows with B's pixels of the set, each row written once.
void ComposeSpans(const TRows& out, const TRows& base, const TRows& b, const TSpanRows& set) {
  const int32_t w = set.width;
  const size_t rowLen = size_t(3) * w;
  TMasks masks(set);
  int32_t y = 0;
  for (const TSpanRows::TBand& band : set.bands) {
    CopyRowRun(out, y, base, y, band.top - y, rowLen);
    y = band.bottom;
    if (WholeRows(set, band)) {
      CopyRowRun(out, band.top, b, band.top, band.bottom - band.top, rowLen);
      continue;
    }
    if (band.count > kDenseSpans) {
      const uint8_t* mask = masks.Of(band);
      for (int32_t r = band.top; r < band.bottom; ++r) SelectRow(out[r], base[r], b[r], mask, 3 * w);
      continue;
    }
    for (int32_t r = band.top; r < band.bottom; ++r) {
      int32_t x = 0;
      for (uint32_t i = band.first; i < band.first + band.count; ++i) {
        const auto [x1, x2] = set.spans[i];
        if (x1 > x) std::memcpy(out[r] + 3 * x, base[r] + 3 * x, size_t(3) * (x1 - x));
        std::memcpy(out[r] + 3 * x1, b[r] + 3 * x1, size_t(3) * (x2 - x1));
        x = x2;
      }
      if (w > x) std::memcpy(out[r] + 3 * x, base[r] + 3 * x, size_t(3) * (w - x));
    }
  }
  CopyRowRun(out, y, base, y, set.height - y, rowLen);
}
}  // namespace

bool TKVTransitionEffects::FitsFrame(const TSpanRows& pixels) const {
  return pixels.width == width_ && pixels.height == height_;
}

// A growing shape replaces the one before. Otherwise both are held as one set while that stays
// about as simple as the new one (ragged edges), else the pixels shown before that the new ones
// leave out go into the frame picture.
void TKVTransitionEffects::RevealSpans(TSpanRows&& pixels) {
  if (pixels.Empty()) return;
  if (!FitsFrame(pixels)) return Reveal(pixels.ToRegion());
  if (!reveal_.isEmpty()) SettleReveal();
  if (!revealSpans_.Empty()) {
    const TSpanRows gone = SpanDifference(revealSpans_, pixels);
    if (!gone.Empty()) {
      TSpanRows all = SpanUnion(revealSpans_, pixels);
      if (all.spans.size() <= 2 * pixels.spans.size() + 64) {
        revealSpans_ = std::move(all);
        return;
      }
      if (revealFromA_) CopyRowRun(frameRows_, 0, fromRows_, 0, height_, size_t(3) * width_);
      revealFromA_ = false;
      ApplySpans(frameRows_, toRows_, gone);
      frame_.Modified();
    }
  }
  revealSpans_ = std::move(pixels);
}

void TKVTransitionEffects::SettleSpans() {
  ApplySpans(frameRows_, toRows_, revealSpans_);
  revealSpans_ = {};
}

void TKVTransitionEffects::ComposeTargetSpans() {
  ComposeSpans(targetRows_, revealFromA_ ? fromRows_ : frameRows_, toRows_, revealSpans_);
}

void TKVTransitionEffects::TTableSink::RevealSpans(TSpanRows&& pixels) {
  if (canvas && !engine.FitsFrame(pixels)) return Reveal(pixels.ToRegion());
  if (canvas) return ApplySpans(engine.frameRows_, engine.toRows_, pixels);
  if (!spans.Empty()) shown = shown.isEmpty() ? spans.ToRegion() : shown.united(spans.ToRegion());
  spans = std::move(pixels);
}
