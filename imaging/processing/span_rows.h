// TSpanRows: a set of pixels of a frame as bands of rows, each band with the spans [x1, x2) it
// covers; bands with the same spans share one list, so a regular shape of thousands of
// rectangles costs a few lists. The fill code reads it band by band.
#pragma once
#include <QRegion>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/graphics_types.h"

using TSpanList = std::vector<std::pair<int32_t, int32_t>>;

struct TSpanRows {
  struct TBand {
    int32_t top, bottom;    // rows [top, bottom)
    uint32_t first, count;  // spans[first .. first + count)
  };
  int32_t width = 0, height = 0;  // the frame: every band and span lies inside it
  std::vector<TBand> bands;       // top to bottom, apart, none empty
  TSpanList spans;                // each band's spans sorted, apart and not touching

  bool Empty() const { return bands.empty(); }
  QRegion ToRegion() const;
};

// Builds a TSpanRows top to bottom within a w x h frame: rows and spans outside it are dropped.
class TSpanRowsBuilder {
public:
  struct TList {
    uint32_t first = 0, count = 0;
  };

  TSpanRowsBuilder(int32_t w, int32_t h);
  // A list of spans sorted by their left edge; overlapping and touching ones are joined.
  TList AddList(const TSpanList& spans);
  // The rows [top, bottom), below the rows added before, covered by list.
  void AddRows(int32_t top, int32_t bottom, TList list);
  // The same with a list of its own, shared with an equal list of the last few bands.
  void AddRows(int32_t top, int32_t bottom, const TSpanList& spans);
  // One row, shared only with the row above: for shapes whose every row differs.
  void AddRow(int32_t y, const TSpanList& spans);
  TSpanRows Finish() { return std::move(out_); }

private:
  bool Same(TList a, TList b) const;

  TSpanRows out_;
  std::vector<TList> recent_;  // the lists made last, newest at the back
};

// The pixels of old that are not in now, and the pixels of either (sets of the same frame).
TSpanRows SpanDifference(const TSpanRows& old, const TSpanRows& now);
TSpanRows SpanUnion(const TSpanRows& a, const TSpanRows& b);

// The rows of a polygon within a w x h frame: the pixels of CreatePolygonRgn's region there.
TSpanRows PolygonSpans(const std::vector<TPoint>& points, int32_t fillMode, int32_t w, int32_t h);
