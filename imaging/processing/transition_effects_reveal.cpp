// The types that show the to-picture over a growing part of the last frame, drawn into a target:
// the frame picture is left behind and the target is made in one pass from A or the frame
// picture, with B over the pixels shown so far.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imaging/processing/transition_effects.h"
#include "imaging/processing/transition_effects_rows.h"
#include "platform/canvas.h"
#include "platform/row_bands.h"
#include "platform/smooth_stretch.h"

namespace {
// Above this many spans a row band is drawn through a byte mask rather than span by span.
constexpr size_t kDenseSpans = 12;
// Regions of more rectangles than this are not compared: the older one goes into the frame.
constexpr int kCompareLimit = 8192;

using TSpans = std::vector<std::pair<int32_t, int32_t>>;
using TRows = std::vector<uint8_t*>;

// Calls band(top, end, spans) for each run of rectangles sharing their rows, limited to the
// w x h frame; the spans, in pixels, are clamped to it.
template <typename Band>
void ForEachBand(const QRegion& region, int32_t w, int32_t h, Band&& band) {
  TSpans spans;
  const QRect* r = region.begin();
  const QRect* const end = region.end();
  while (r != end) {
    const int32_t top = r->top(), bottom = r->bottom() + 1;
    spans.clear();
    for (; r != end && r->top() == top && r->bottom() + 1 == bottom; ++r) {
      const int32_t x1 = std::max(r->left(), 0), x2 = std::min(r->right() + 1, w);
      if (x2 > x1) spans.emplace_back(x1, x2);
    }
    const int32_t y1 = std::max(top, 0), y2 = std::min(bottom, h);
    if (y2 > y1 && !spans.empty()) band(y1, y2, spans);
  }
}

// True when the rectangles sharing a top share their bottom, and every band lies below the one
// before it, as QRegion keeps them.
bool Banded(const QRegion& region) {
  int32_t top = INT32_MIN, bottom = INT32_MIN;
  for (const QRect& r : region) {
    if (r.top() == top && r.bottom() + 1 == bottom) continue;
    if (r.top() < bottom) return false;
    top = r.top();
    bottom = r.bottom() + 1;
  }
  return true;
}

void MaskOf(const TSpans& spans, std::vector<uint8_t>& mask, int32_t w) {
  mask.assign(size_t(3) * w, 0);
  for (const auto& [x1, x2] : spans) std::memset(mask.data() + 3 * x1, 0xFF, size_t(3) * (x2 - x1));
}

// B's pixels of the region into rows.
void ApplyRegion(const TRows& rows, const TRows& b, const QRegion& region, int32_t w, int32_t h) {
  std::vector<uint8_t> mask;
  ForEachBand(region, w, h, [&](int32_t top, int32_t end, const TSpans& spans) {
    if (spans.size() > kDenseSpans) {
      MaskOf(spans, mask, w);
      for (int32_t y = top; y < end; ++y) SelectInPlace(rows[y], b[y], mask.data(), 3 * w);
      return;
    }
    for (int32_t y = top; y < end; ++y)
      for (const auto& [x1, x2] : spans) std::memcpy(rows[y] + 3 * x1, b[y] + 3 * x1, size_t(3) * (x2 - x1));
  });
}

// out rows = base rows with B's pixels of the region, each row written once.
void ComposeRegion(const TRows& out, const TRows& base, const TRows& b, const QRegion& region, int32_t w,
                   int32_t h) {
  const size_t rowLen = size_t(3) * w;
  if (!Banded(region)) {
    CopyRowRun(out, 0, base, 0, h, rowLen);
    return ApplyRegion(out, b, region, w, h);
  }
  std::vector<uint8_t> mask;
  int32_t y = 0;
  ForEachBand(region, w, h, [&](int32_t top, int32_t end, const TSpans& spans) {
    if (spans.size() == 1 && spans[0].first == 0 && spans[0].second == w) {
      CopyRowRun(out, y, base, y, top - y, rowLen);
      CopyRowRun(out, top, b, top, end - top, rowLen);
      y = end;
      return;
    }
    CopyRowRun(out, y, base, y, top - y, rowLen);
    y = top;
    const bool dense = spans.size() > kDenseSpans;
    if (dense) MaskOf(spans, mask, w);
    for (; y < end; ++y) {
      if (dense) {
        SelectRow(out[y], base[y], b[y], mask.data(), 3 * w);
        continue;
      }
      int32_t x = 0;
      for (const auto& [x1, x2] : spans) {
        std::memcpy(out[y] + 3 * x, base[y] + 3 * x, size_t(3) * (x1 - x));
        std::memcpy(out[y] + 3 * x1, b[y] + 3 * x1, size_t(3) * (x2 - x1));
        x = x2;
      }
      std::memcpy(out[y] + 3 * x, base[y] + 3 * x, size_t(3) * (w - x));
    }
  });
  CopyRowRun(out, y, base, y, h - y, rowLen);
}

// A region of one band narrower than the frame (the wipes from the sides or the centre): the rows
// above and below come from base, each band row from base and B piece by piece, the next row's
// pieces asked for while this one is copied. False for other regions.
bool ComposeOneBand(const TRows& out, const TRows& base, const TRows& b, const QRegion& region, int32_t w,
                    int32_t h) {
  if (region.isEmpty() || region.rectCount() > int(kDenseSpans)) return false;
  for (const QRect& r : region)
    if (r.top() != region.begin()->top() || r.bottom() != region.begin()->bottom()) return false;
  TSpans spans;
  int32_t top = 0, end = 0;
  ForEachBand(region, w, h, [&](int32_t y1, int32_t y2, const TSpans& s) {
    top = y1, end = y2;
    spans = s;
  });
  // Whole rows of B go as blocks of rows.
  if (spans.size() == 1 && spans[0].first == 0 && spans[0].second == w) return false;
  const size_t rowLen = size_t(3) * w;
  if (spans.empty()) {
    CopyRowRun(out, 0, base, 0, h, rowLen);
    return true;
  }
  CopyRowRun(out, 0, base, 0, top, rowLen);
  // Pieces of a row: [x, x1) from base, [x1, x2) from B, ..., then [x, w) from base.
  struct TPiece {
    const TRows* rows;
    size_t from, bytes;
  };
  std::vector<TPiece> pieces;
  int32_t x = 0;
  for (const auto& [x1, x2] : spans) {
    pieces.push_back({&base, size_t(3) * x, size_t(3) * (x1 - x)});
    pieces.push_back({&b, size_t(3) * x1, size_t(3) * (x2 - x1)});
    x = x2;
  }
  pieces.push_back({&base, size_t(3) * x, size_t(3) * (w - x)});
  for (int32_t y = top; y < end; ++y) {
    if (y + 1 < end)
      for (const TPiece& p : pieces) PrefetchBytes((*p.rows)[y + 1] + p.from, p.bytes);
    for (const TPiece& p : pieces) std::memcpy(out[y] + p.from, (*p.rows)[y] + p.from, p.bytes);
  }
  CopyRowRun(out, end, base, end, h - end, rowLen);
  return true;
}

// True when inner's pixels all lie in outer.
bool Covers(const QRegion& outer, const QRegion& inner) {
  if (outer.rectCount() + inner.rectCount() > kCompareLimit) return false;
  return inner.subtracted(outer).isEmpty();
}
}  // namespace

void SelectRow(uint8_t* __restrict out, const uint8_t* __restrict base, const uint8_t* __restrict b,
               const uint8_t* __restrict mask, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = uint8_t(base[i] ^ ((base[i] ^ b[i]) & mask[i]));
}

void SelectInPlace(uint8_t* __restrict row, const uint8_t* __restrict b, const uint8_t* __restrict mask, int32_t n) {
  for (int32_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] ^ ((row[i] ^ b[i]) & mask[i]));
}

void CopyRowRun(const std::vector<uint8_t*>& dst, int32_t d, const std::vector<uint8_t*>& src, int32_t s, int32_t n,
                size_t rowLen) {
  for (int32_t i = 0; i < n;) {
    int32_t k = i + 1;
    while (k < n && dst[d + k] == dst[d + k - 1] + rowLen && src[s + k] == src[s + k - 1] + rowLen) ++k;
    std::memcpy(dst[d + i], src[s + i], rowLen * size_t(k - i));
    i = k;
  }
}

bool TKVTransitionEffects::RevealsIntoTarget() const {
  if (targetRows_.empty()) return false;
  switch (Transition) {
    case kvttLeftRight1:
    case kvttRightLeft1:
    case kvttUpDown1:
    case kvttDownUp1:
    case kvttCenter1: return true;
    default: return Transition > kvttCenterZoom2 && Transition < kvttPanZoom;
  }
}

void TKVTransitionEffects::DropReveal() {
  revealFromA_ = false;
  reveal_ = QRegion();
  revealSpans_ = {};
}

void TKVTransitionEffects::StartRevealFromA() {
  DropReveal();
  revealFromA_ = true;
  frameStale_ = false;  // the frame is A now, whatever the picture holds
}

void TKVTransitionEffects::SettleReveal() {
  if (!RevealPending()) return;
  if (!TablesReady()) return DropReveal();
  if (revealFromA_) CopyRowRun(frameRows_, 0, fromRows_, 0, height_, size_t(3) * width_);
  ApplyRegion(frameRows_, toRows_, reveal_, width_, height_);
  SettleSpans();
  DropReveal();
  frame_.Modified();
}

// B over pixels as well: the pixels shown so far are kept as one set while the new ones cover the
// old (a growing shape), else the old ones go into the frame picture first.
void TKVTransitionEffects::Reveal(const QRegion& pixels) {
  if (pixels.isEmpty()) return;
  if (!revealSpans_.Empty()) SettleReveal();
  if (reveal_.isEmpty() || Covers(pixels, reveal_)) {
    reveal_ = pixels;
    return;
  }
  if (Covers(reveal_, pixels)) return;
  if (reveal_.rectCount() + pixels.rectCount() <= 64) {
    reveal_ = reveal_.united(pixels);
    return;
  }
  const bool fromA = revealFromA_;
  const QRegion shown = reveal_;
  DropReveal();
  if (fromA) CopyRowRun(frameRows_, 0, fromRows_, 0, height_, size_t(3) * width_);
  ApplyRegion(frameRows_, toRows_, shown, width_, height_);
  frame_.Modified();
  reveal_ = pixels;
}

void TKVTransitionEffects::ComposeTarget() {
  if (!revealSpans_.Empty()) {
    ComposeTargetSpans();
  } else {
    const TRows& base = revealFromA_ ? fromRows_ : frameRows_;
    if (!ComposeOneBand(targetRows_, base, toRows_, reveal_, width_, height_))
      ComposeRegion(targetRows_, base, toRows_, reveal_, width_, height_);
  }
  targetDrawn_ = true;
}

void TKVTransitionEffects::RevealIntoTarget(int32_t p, const TRect& r) {
  if (p == 0) StartRevealFromA();
  const QRect visible = QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top) & QRect(0, 0, width_, height_);
  if (!visible.isEmpty()) Reveal(QRegion(visible));
  ComposeTarget();
}

void TKVTransitionEffects::TTableSink::Reveal(const QRegion& pixels) {
  if (canvas) return ApplyRegion(engine.frameRows_, engine.toRows_, pixels, engine.width_, engine.height_);
  shown = shown.isEmpty() ? pixels : shown.united(pixels);
}

void TKVTransitionEffects::TTableSink::BeforeCanvas() {
  if (canvas) return;
  canvas = true;
  engine.RevealSpans(std::move(spans));
  engine.Reveal(shown);
  engine.SettleReveal();
}

bool TKVTransitionEffects::TTableSink::SqueezeLeft(int32_t pw) {
  if (engine.targetRows_.empty()) return false;
  BeforeCanvas();  // what is held back lands in the frame first
  engine.SqueezeLeftIntoTarget(pw);
  return true;
}

void TKVTransitionEffects::SqueezeLeftIntoTarget(int32_t pw) {
  pw = std::clamp(pw, 0, width_);
  const int32_t kept = width_ - pw;
  const std::unique_ptr<TRowStretch24> squeeze = kept > 0 ? std::make_unique<TRowStretch24>(width_, kept) : nullptr;
  const size_t rowLen = size_t(3) * width_;
  ForRowBands(0, height_, int64_t(width_) * height_, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      uint8_t* out = targetRows_[y];
      if (squeeze) squeeze->Row(frameRows_[y], out);
      std::memcpy(out + 3 * kept, toRows_[y], size_t(3) * pw);
      std::memcpy(frameRows_[y], out, rowLen);
    }
  });
  frame_.Modified();
  targetDrawn_ = true;
}

void TKVTransitionEffects::DrawTableRevealing(const TEffect& row, int32_t percent) {
  TTableSink sink(*this);
  TCanvas& canvas = frame_.Canvas();
  canvas.SetStretchBltMode(HALFTONE);
  {
    TEffectSinkScope scope(canvas, sink);
    row.Proc(canvas, from_, to_, TRect{0, 0, width_, height_}, 1, percent);
  }
  if (sink.canvas) {
    frame_.Modified();  // drawn in place; CreateBitmapFrame copies it out
    return;
  }
  RevealSpans(std::move(sink.spans));
  Reveal(sink.shown);
  ComposeTarget();
}
