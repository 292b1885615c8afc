// TKVTextModel: laying the text out in its box, line by line, and drawing it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/vector/text_control_model.h"
#include "imaging/view/view_rounding.h"

struct TKVTextModel::TLine {
  int32_t start = 0, end = 0;  // its characters, a closing line feed or wrap blank included
  bool endsParagraph = false;  // closed by a line feed or the end of the text
  int32_t alignIndex = 0;      // the character whose alignment the line takes
  int32_t height = 0, leading = 0;
  std::vector<int32_t> pos;    // positions of its characters from the line's start
  int32_t e = 0;               // end of its last visible character, x0 included
};

struct TKVTextModel::TCell {
  int32_t index, x, baseline, line;
};

namespace {
uint8_t Shown(uint8_t c) { return c < 32 || c == 127 ? uint8_t(' ') : c; }

// Draws a character with the colours of a selection.
void DrawInverted(TKVTextSurface& surface, int32_t x, int32_t y, uint8_t c) {
  const TColor fontColor = surface.Font.Color;
  const TBrush brush = surface.Brush;
  surface.Font.Color = TColor(uint32_t(ColorToRGB(fontColor)) ^ 0xFFFFFF);
  surface.Brush.Color = TColor(uint32_t(ColorToRGB(brush.Color)) ^ 0xFFFFFF);
  surface.Brush.Style = bsSolid;
  surface.DrawChar(x, y, c);
  surface.Font.Color = fontColor;
  surface.Brush = brush;
}

// Blanks at every x of [from, to): the brush fills the gap.
void FillGap(TKVTextSurface& surface, int32_t from, int32_t to, int32_t baseline) {
  if (surface.Brush.Style != bsSolid) return;
  const int32_t step = std::max(1, surface.CharWidth(' '));
  for (int64_t x = from; x < to; x += step) surface.DrawChar(int32_t(x), baseline, ' ');
}
}  // namespace

void TKVTextModel::Measure(int32_t i, TKVTextSurface& surface) {
  const size_t k = size_t(i);
  if (cacheW_[k] >= 0) return;
  RestoreCharInfo(i, surface);
  cacheW_[k] = std::max(0, surface.CharWidth(Shown(uint8_t(text_[k]))));
  if (FixedLineHeight != 0) {
    cacheH_[k] = FixedLineHeight, cacheLead_[k] = 0;
  } else {
    surface.CharMetrics(cacheH_[k], cacheLead_[k]);
  }
}

int32_t TKVTextModel::MeasureLine(int32_t start, int32_t aw, int32_t x0, TKVTextSurface& surface, TLine& line) {
  const int32_t len = Length();
  line = TLine{};
  line.start = start;
  int64_t run = 0;
  int32_t lastBlank = -1, i = start, next = len;
  line.end = len;
  line.endsParagraph = true;
  for (; i < len; ++i) {
    GrowCaches(size_t(i) + 1);
    Measure(i, surface);
    const uint8_t c = uint8_t(text_[size_t(i)]);
    if (c == '\n') {
      line.end = next = i + 1;
      break;
    }
    // A line takes at least one character, however wide.
    if (i > start && run + cacheW_[size_t(i)] + 2 >= aw) {
      line.end = next = lastBlank >= 0 ? lastBlank + 1 : i;
      line.endsParagraph = false;
      break;
    }
    if (c == ' ') lastBlank = i;
    run += cacheW_[size_t(i)];
  }
  run = 0;
  for (int32_t k = line.start; k < line.end; ++k) {
    line.pos.push_back(KVSaturate32(run));
    run += cacheW_[size_t(k)];
    line.height = std::max(line.height, cacheH_[size_t(k)]);
    line.leading = std::max(line.leading, cacheLead_[size_t(k)]);
  }
  // The last visible character: no closing line feed, no one trailing blank.
  int32_t last = line.end - 1;
  if (last >= line.start && text_[size_t(last)] == '\n') --last;
  if (last >= line.start && text_[size_t(last)] == ' ') --last;
  line.e = last >= line.start ? KVSaturate32(int64_t(x0) + line.pos[size_t(last - line.start)] + cacheW_[size_t(last)])
                              : x0;
  const bool closedByFeed = line.end > line.start && text_[size_t(line.end - 1)] == '\n';
  line.alignIndex = std::max(line.start, closedByFeed ? line.end - 2 : line.end - 1);
  return next;
}

TKVTextModel::TCellRange TKVTextModel::CellRange(TKVTextSurface& surface) const {
  TCellRange range{INT64_MAX, 0, 0};
  const auto measure = [&](int32_t i) {
    RestoreCharInfo(i, surface);
    int32_t height = 0, leading = 0;
    surface.CharMetrics(height, leading);
    range.least = std::min<int64_t>(range.least, height), range.most = std::max<int64_t>(range.most, height);
    range.reach = std::max<int64_t>(range.reach, height);
    if (Zoom != 1.0 && Zoom > 0) {
      // Drawn zoomed in the font height zoomed, whose cell need not be the cell zoomed.
      surface.Font.SetHeight(KVTrunc(surface.Font.GetHeight() * Zoom));
      surface.CharMetrics(height, leading);
      range.reach = std::max<int64_t>(range.reach, int64_t(std::ceil(std::max(height, 0) / Zoom)));
    }
  };
  if (fontLocked_ || list_.empty()) {
    measure(0);
  } else {
    std::vector<bool> seen(list_.size());
    for (int32_t i = 0; i < Length(); ++i) {
      const size_t record = size_t(&FormatOf(i) - list_.data());
      if (!seen[record]) seen[record] = true, measure(i);
    }
  }
  return range;
}

TKVTextModel::TLineStops TKVTextModel::LineStops(TKVTextSurface& surface, int64_t ah, int32_t y0,
                                                  int64_t shownAbove) const {
  TLineStops stops;
  if (LineSpacing >= 0 && FixedLineHeight >= 0) {
    stops.below = true;
    return stops;
  }
  const auto [least, most, reach] = CellRange(surface);
  // A line is as high as its highest cell, or the fixed height, and at least 0.
  const int64_t lowest = std::max<int64_t>(FixedLineHeight != 0 ? FixedLineHeight : least, 0);
  const int64_t highest = std::max<int64_t>(FixedLineHeight != 0 ? FixedLineHeight : most, 0);
  stops.below = lowest + LineSpacing >= 0;
  stops.above = highest + LineSpacing <= 0;
  // A line's baseline lies at most highest below its top, its glyphs at most a cell below that.
  stops.reach = highest + reach;
  // Lines a pixel or more apart leave the box, or the reach and the shown rows above it, within
  // this many lines; lines that stay in place, or move both ways, are laid out as far.
  stops.lines = std::max<int64_t>(ah, 0) + std::abs(int64_t(y0)) + stops.reach + shownAbove + 2;
  return stops;
}

TKVAlignment TKVTextModel::LineAlignment(const TLine& line) const {
  if (fontLocked_) return Alignment;
  const TKVCharInfo& info = line.alignIndex < Length() ? FormatOf(line.alignIndex) : CurrentFormat;
  return info.Align <= kvjJustify ? TKVAlignment(info.Align) : kvjLeft;
}

namespace {
thread_local int64_t tCharsLaidOut = 0;
}  // namespace

int64_t TKVTextModel::CharsLaidOut() { return tCharsLaidOut; }

void TKVTextModel::PaintTo(TKVTextSurface& surface, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!(w > 1 && h > 1)) return;
  if (!LayoutShownOnly && cacheX_.size() != text_.size() + 1) ResizeCaches();
  LayoutText.clear();
  surface.Pen.Width = 1;
  surface.Pen.Style = BorderPen.Style;
  surface.Pen.Color = BorderPen.Color;
  surface.Pen.Mode = pmCopy;
  surface.Font.Color = Font.Color;
  surface.Brush = BackgroundBrush;
  surface.Rectangle(x, y, KVSaturate32(int64_t(x) + KVRound(w * Zoom)), KVSaturate32(int64_t(y) + KVRound(h * Zoom)));
  surface.Pen.Style = psSolid;

  const int32_t aw = KVSaturate32(int64_t(KVTrunc(w - w * MarginRight / 100 - w * MarginLeft / 100)) - 2);
  const int32_t ah = KVSaturate32(int64_t(KVTrunc(h - h * MarginBottom / 100 - h * MarginTop / 100)) - 2);
  const int32_t x0 = KVSaturate32(int64_t(KVTrunc(w * MarginLeft / 100)) + 1);
  const int32_t y0 = KVSaturate32(int64_t(KVTrunc(h * MarginTop / 100)) + 1);
  const bool zoomed = Zoom != 1.0;
  const int32_t len = Length();
  Caret = std::clamp(Caret, 0, len);
  std::vector<TCell> cells;

  // The caret for an empty text, or after a closing line feed.
  RestoreCharInfo(Caret - 1, surface);
  int32_t metricsH = 0, metricsLead = 0;
  surface.CharMetrics(metricsH, metricsLead);
  CaretX = x0, CaretY = y0, CaretHeight = FixedLineHeight != 0 ? FixedLineHeight : metricsH;

  int64_t lineTop = 0;
  int32_t lineNo = 0;
  TLine line;
  // The rows of the box the surface shows, and below them the most a glyph reaches up past its
  // line's top (a cell, as with a fixed line height below it): a line starting below those is
  // not seen either.
  int64_t shownRows = ah;
  const int64_t shownBottom = surface.ShownBottom();
  if (shownBottom != INT64_MAX && Zoom > 0) {
    const double rows = std::ceil((double(shownBottom) - y) / Zoom) - y0 + 1;
    if (rows < ah) shownRows = std::min<int64_t>(int64_t(std::max(rows, 0.0)) + CellRange(surface).reach, ah);
  }
  // The rows above the box the surface shows (none where it does not say): glyphs drawn there,
  // outside the box, are seen too.
  const int64_t shownTop = LayoutShownOnly ? surface.ShownTop() : INT64_MIN;
  int64_t shownAbove = 0;
  if (shownTop != INT64_MIN && Zoom > 0)
    shownAbove = int64_t(std::clamp(std::ceil((double(y) - double(shownTop)) / Zoom) + 1, 0.0, double(INT32_MAX)));
  TLineStops stops;
  if (LayoutShownOnly && !AutoSize && !RecordLayoutText) stops = LineStops(surface, shownRows, y0, shownAbove);
  int64_t mostCell = -1;  // measured when first needed
  // Lines above the rows shown are laid out only to find where the shown ones start: at most a
  // few pages of characters, plus the box's width for each row shown. A memo whose text reaches
  // the picture past that many characters above it draws no text (it lies far out of sight).
  int64_t unseenLeft = INT64_MAX;
  int64_t* sharedLeft = nullptr;
  bool stillUnseen = false;  // the last line laid out was unseen and took from sharedLeft
  if (LayoutShownOnly && shownTop != INT64_MIN && !RecordLayoutText && Zoom > 0) {
    sharedLeft = SharedUnseenChars;
    const double rows = shownBottom == INT64_MAX ? double(std::max(ah, 0))
                                                 : std::clamp((double(shownBottom) - double(shownTop)) / Zoom, 0.0, 1e6);
    unseenLeft = kUnseenLayoutChars + int64_t(rows) * std::max<int64_t>(aw, 1);
  }
  for (int32_t start = 0; start < len; ++lineNo) {
    if (Caret < start && ((stops.below && lineTop >= shownRows) ||
                          (stops.above && y0 + lineTop + stops.reach <= -shownAbove) || lineNo >= stops.lines ||
                          unseenLeft < 0 || (stillUnseen && *sharedLeft < 0)))
      break;
    const int32_t next = MeasureLine(start, aw, x0, surface, line);
    tCharsLaidOut += int64_t(next) - start;
    int32_t offset = 0;
    double stretch = 1.0;
    const bool lastOfParagraph = line.endsParagraph || next >= len;
    switch (LineAlignment(line)) {
      case kvjRight: offset = KVSaturate32(int64_t(aw) - line.e - 1); break;
      case kvjCenter: offset = KVSaturate32((int64_t(aw) - line.e) / 2); break;
      case kvjJustify:
        if (!lastOfParagraph && int64_t(line.e) + 1 > 0) stretch = double(aw) / (double(line.e) + 1);
        break;
      default: break;
    }
    const int32_t top = KVSaturate32(int64_t(y0) + lineTop);
    const int64_t baseline = int64_t(y) + y0 + lineTop + line.height - line.leading;
    if (RecordLayoutText && lineNo > 0) LayoutText += '\n';
    // A line whose glyphs end above the rows the surface shows is laid out, not drawn.
    bool unseen = false;
    stillUnseen = false;
    if (shownTop != INT64_MIN && Zoom > 0 && y + (y0 + double(lineTop)) * Zoom < double(shownTop)) {
      if (mostCell < 0) mostCell = CellRange(surface).reach;
      const double inkBottom = double(y0) + double(lineTop) + std::max(line.height, 0) + double(mostCell);
      unseen = y + inkBottom * Zoom + 1 < double(shownTop);
      if (unseen) {
        unseenLeft -= int64_t(line.end) - line.start;
        if (sharedLeft) *sharedLeft -= int64_t(line.end) - line.start;
        stillUnseen = sharedLeft != nullptr;
      }
    }
    int32_t previousEnd = INT32_MIN;
    for (int32_t k = line.start; k < line.end; ++k) {
      const size_t ks = size_t(k);
      const int32_t cx =
          KVSaturate32(int64_t(offset) + KVTrunc(line.pos[size_t(k - line.start)] * stretch));
      cacheX_[ks] = KVSaturate32(int64_t(cx) + x0);
      cacheTop_[ks] = top;
      if (k == Caret) CaretX = cacheX_[ks], CaretY = top, CaretHeight = line.height;
      const uint8_t c = uint8_t(text_[ks]);
      if (c == '\n' || (c == ' ' && k == line.end - 1 && !line.endsParagraph)) continue;
      if (baseline >= int64_t(y) + y0 + ah) {
        if (AutoSize && GrowHeight(line.height)) return;
        continue;
      }
      if (unseen) {
        if (RecordLayoutText) LayoutText += char(Shown(c));
        continue;
      }
      const int32_t drawX = KVSaturate32(int64_t(x) + x0 + cx);
      RestoreCharInfo(k, surface);
      if (zoomed) {
        cells.push_back(TCell{k, drawX, int32_t(baseline), lineNo});
      } else {
        if (previousEnd != INT32_MIN && drawX > previousEnd) FillGap(surface, previousEnd, drawX, int32_t(baseline));
        Selected(k) ? DrawInverted(surface, drawX, int32_t(baseline), Shown(c))
                    : surface.DrawChar(drawX, int32_t(baseline), Shown(c));
      }
      previousEnd = KVSaturate32(int64_t(drawX) + cacheW_[ks]);
      if (RecordLayoutText) LayoutText += char(Shown(c));
    }
    // The end of the text: after its last character, or on a new line after a closing feed.
    if (next >= len) {
      GrowCaches(size_t(len) + 1);
      const int32_t last = line.end - 1;
      int32_t ex = KVSaturate32(int64_t(cacheX_[size_t(last)]) + cacheW_[size_t(last)]), ey = top;
      if (text_[size_t(last)] == '\n') ex = x0, ey = KVSaturate32(int64_t(top) + line.height + LineSpacing);
      cacheX_[size_t(len)] = ex, cacheTop_[size_t(len)] = ey;
      if (Caret == len) CaretX = ex, CaretY = ey, CaretHeight = line.height;
    }
    lineTop += int64_t(line.height) + LineSpacing;
    start = next;
  }

  if (zoomed) DrawZoomed(surface, cells, x, y);
  if (zoomed) {
    for (size_t k = 0; k < cacheX_.size(); ++k) {
      if (cacheX_[k] >= 0) cacheX_[k] = KVTrunc(cacheX_[k] * Zoom);
      if (cacheTop_[k] >= 0) cacheTop_[k] = KVTrunc(cacheTop_[k] * Zoom);
    }
    CaretX = KVTrunc(CaretX * Zoom), CaretY = KVTrunc(CaretY * Zoom), CaretHeight = KVTrunc(CaretHeight * Zoom);
  }
  if (AutoSize && int64_t(CaretY) + CaretHeight > ah) GrowHeight(CaretHeight);
  GrowCaches(size_t(Caret) + 1);
  cacheX_[size_t(Caret)] = CaretX;
  cacheTop_[size_t(Caret)] = CaretY;
}

void TKVTextModel::DrawZoomed(TKVTextSurface& surface, const std::vector<TCell>& cells, int32_t x, int32_t y) {
  const auto zoomX = [&](int32_t cx) { return KVSaturate32(int64_t(x) + KVTrunc((double(cx) - x) * Zoom)); };
  const auto zoomY = [&](int32_t cy) { return KVSaturate32(int64_t(y) + KVTrunc((double(cy) - y) * Zoom)); };
  for (size_t n = 0; n < cells.size(); ++n) {
    const TCell& cell = cells[n];
    RestoreCharInfo(cell.index, surface);
    surface.Font.SetHeight(KVTrunc(surface.Font.GetHeight() * Zoom));
    const int32_t px = zoomX(cell.x), py = zoomY(cell.baseline);
    const uint8_t c = Shown(uint8_t(text_[size_t(cell.index)]));
    const bool selected = Selected(cell.index);
    if (n + 1 < cells.size() && cells[n + 1].line == cell.line) {
      const int32_t nextX = zoomX(cells[n + 1].x);
      if (selected) {
        const TBrush brush = surface.Brush;
        surface.Brush.Color = TColor(uint32_t(ColorToRGB(brush.Color)) ^ 0xFFFFFF);
        surface.Brush.Style = bsSolid;
        FillGap(surface, px, nextX, py);
        surface.Brush = brush;
      } else {
        FillGap(surface, px, nextX, py);
      }
    }
    selected ? DrawInverted(surface, px, py, c) : surface.DrawChar(px, py, c);
  }
}
