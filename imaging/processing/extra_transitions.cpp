// Effect procedures of transition types 31 to 163: stretched and plain copies of the to-picture,
// copies of the frame itself, and the to-picture drawn through clip regions.
#include "imaging/processing/extra_transitions.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/core/numeric_helpers.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/mul_div.h"
#include "platform/random.h"

namespace {
// Ties a canvas to the sink that takes over its drawing. Both pointers are borrowed, so the canvas
// and the sink must outlive the route.
struct TSinkRoute {
  TCanvas* canvas = nullptr;
  TEffectSink* sink = nullptr;
};
// One route per thread, set and cleared by TEffectSinkScope; an effect running on another thread
// does not see it and draws straight to its canvas.
thread_local TSinkRoute sinkRoute;

// Compares addresses, so only drawing on the very canvas of the current scope is routed; with any
// other canvas the result is null and the callers below draw directly.
TEffectSink* SinkOf(const TCanvas& canvas) { return sinkRoute.canvas == &canvas ? sinkRoute.sink : nullptr; }

// Has to run before an operation that reads or writes the canvas itself, because the sink collects
// reveals without drawing them here and must hear of the direct access first.
void BeforeCanvas(const TCanvas& canvas) {
  if (TEffectSink* sink = SinkOf(canvas)) sink->BeforeCanvas();
}
}  // namespace

// Replaces whatever route the thread had.
TEffectSinkScope::TEffectSinkScope(TCanvas& canvas, TEffectSink& sink) { sinkRoute = {&canvas, &sink}; }
// Clears the route rather than restoring an earlier one, so scopes on one thread must not be
// nested: after an inner scope ends, the outer canvas has no sink either.
TEffectSinkScope::~TEffectSinkScope() { sinkRoute = {}; }

namespace {
// W and H are the frame size, pw and ph the part of each side reached at the current percent, and
// u a unit of the longer side that grows with the step.
struct TSizes {
  int32_t W, H, pw, ph, u;
};

// Scales the longer side by percent and derives the other from that result, so both keep the
// frame's proportions and reach exactly W and H at 100. A 200 x 100 frame at 30 percent gives pw =
// 60 and ph = 60 * 100 / 200 = 30; step 45 gives u = 200 * 45 / 90 = 100, while step 1 gives 2.
TSizes EffectSizes(const TRect& rect, int32_t step, int32_t percent) {
  TSizes s{rect.Right - rect.Left, rect.Bottom - rect.Top, 0, 0, 0};
  if (s.W >= s.H) {
    s.pw = MulDiv(s.W, percent, 100);
    s.ph = MulDiv(s.pw, s.H, s.W);
    s.u = MulDiv(s.W, step, 90);
  } else {
    s.ph = MulDiv(s.H, percent, 100);
    s.pw = MulDiv(s.ph, s.W, s.H);
    s.u = MulDiv(s.H, step, 90);
  }
  return s;
}

// u of 0 counts as 1 wherever it divides.
int32_t Unit(const TSizes& s) { return std::max(s.u, 1); }

// Source is in to-picture coordinates, dest in frame coordinates; dest may reach outside the
// frame, which the slides and zooms below use to show only a part.
void Stretch(TCanvas& canvas, TBitmap& to, const TRect& source, const TRect& dest) {
  BeforeCanvas(canvas);
  canvas.CopyRect(dest, to.Canvas(), source);
}

// Takes W x H pixels of the to-picture, so that picture is expected to have the size of the frame.
void StretchAll(TCanvas& canvas, TBitmap& to, const TSizes& s, const TRect& dest) {
  Stretch(canvas, to, TRect{0, 0, s.W, s.H}, dest);
}

// A rectangle inside B may go to the sink.
void Copy(TCanvas& canvas, TBitmap& to, const TRect& r) {
  // With a sink a same-size copy only needs to be reported as revealed pixels. A rectangle
  // reaching beyond the to-picture has no such pixels for its outer part and goes through CopyRect
  // instead.
  TEffectSink* sink = SinkOf(canvas);
  if (!sink || r.Left < 0 || r.Top < 0 || r.Right > to.GetWidth() || r.Bottom > to.GetHeight())
    return Stretch(canvas, to, r, r);
  // An empty rectangle is dropped, as at percent 0. QRegion takes width and height, not the right
  // and bottom edges, hence the differences.
  if (r.Right > r.Left && r.Bottom > r.Top) sink->Reveal(QRegion(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top));
}

// The frame's own content; CopyRect reads a snapshot of the source area first.
void FrameCopy(TCanvas& canvas, const TRect& source, const TRect& dest) {
  // The frame is read as well as written, so the sink must be told before the copy. What gets
  // moved is whatever the canvas holds now; the from-picture is not consulted.
  BeforeCanvas(canvas);
  canvas.CopyRect(dest, canvas, source);
}

// Region coordinates are frame coordinates with the origin at 0, 0, since the picture is drawn
// there whatever the left and top of the effect's rectangle are.
void Clip(TCanvas& canvas, TBitmap& to, const TRegion& region) {
  if (TEffectSink* sink = SinkOf(canvas)) return sink->Reveal(region.Pixels);
  SelectClipRgn(canvas, &region);
  canvas.Draw(0, 0, to);
  // Without this reset, everything drawn later on the canvas would stay confined to the region.
  SelectClipRgn(canvas, nullptr);
}

// Span rows go to the sink as they are; the conversion to a region is paid for only when the
// canvas is drawn directly.
void ClipSpans(TCanvas& canvas, TBitmap& to, TSpanRows&& pixels) {
  if (TEffectSink* sink = SinkOf(canvas)) return sink->RevealSpans(std::move(pixels));
  Clip(canvas, to, TRegion{pixels.ToRegion()});
}

void AddRect(TRegionBuilder& into, int32_t x1, int32_t y1, int32_t x2, int32_t y2) { into.AddRect(x1, y1, x2, y2); }

// w and h are the full width and height of the corner ellipse, so the rounding is half of each
// deep.
void RoundRectClip(TCanvas& canvas, TBitmap& to, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t w,
                   int32_t h) {
  Clip(canvas, to, CreateRoundRectRgn(x1, y1, x2, y2, w, h));
}

// aw and ah scale the bar lengths. With 2 a bar spans the side at 50 percent and the gaps fill
// during the second half; with 1 it spans the side only at 100 percent, which completes the frame
// on its own only for kind 3.
void Bars(TCanvas& canvas, TBitmap& to, const TRect& rect, int32_t percent, int32_t aw, int32_t ah, int32_t hKind,
          int32_t vKind, bool slack) {
  // The step is fixed at 1, so the slack is about a ninetieth of the longer side on every frame: 2
  // pixels for a side of 200.
  const TSizes s = EffectSizes(rect, 1, percent);
  ClipSpans(canvas, to, BarsSpans(aw * s.pw, ah * s.ph, hKind, vKind, slack ? s.u : 0, s.W, s.H));
}

void Shreds(TCanvas& canvas, TBitmap& to, const TRect& rect, int32_t percent, bool horizontal, bool vertical,
            int32_t hKind, int32_t vKind) {
  // Step 1 affects only u, which shreds do not use. An axis that is switched off gets length 0 and
  // is expected to come with kind 0.
  const TSizes s = EffectSizes(rect, 1, percent);
  Clip(canvas, to, ShredRegion(horizontal ? s.pw : 0, vertical ? s.ph : 0, hKind, vKind, s.W, s.H));
}

void Speckles(TCanvas& canvas, TBitmap& to, const TRect& rect, int32_t percent, int32_t hKind, int32_t vKind) {
  const TSizes s = EffectSizes(rect, 1, percent);
  Clip(canvas, to, SpeckleRegion(s.pw, s.ph, hKind, vKind, s.W, s.H));
}

// Strips of the uneven blinds: from the left (0), right (1), top (2) or bottom (3).
void UnevenStrips(TRegionBuilder& r, const TSizes& s, int32_t percent, int32_t side) {
  // The pitch itself grows with percent, so the strips get fewer and wider. On a width of 200, 50
  // percent gives p = 100 and d = 50, that is 0..50 and 100..150; at 100 percent one strip covers
  // everything. The minimum of 1 keeps the loops below advancing at percent 0, where d is 0 and
  // the strips are empty.
  const int32_t p = std::max(side < 2 ? s.pw : s.ph, 1);
  const int32_t d = percent * p / 100;
  switch (side) {
    case 0: for (int32_t x = 0; x < s.W; x += p) AddRect(r, x, 0, x + d, s.H); break;
    // Counting down to 0 inclusive may add a last strip that ends at 0 and lies outside the frame;
    // it changes nothing visible.
    case 1: for (int32_t x = s.W; x >= 0; x -= p) AddRect(r, x - d, 0, x, s.H); break;
    case 2: for (int32_t y = 0; y < s.H; y += p) AddRect(r, 0, y, s.W, y + d); break;
    default: for (int32_t y = s.H; y >= 0; y -= p) AddRect(r, 0, y - d, s.W, y); break;
  }
}

void Uneven(TCanvas& canvas, TBitmap& to, const TRect& rect, int32_t percent, int32_t side) {
  TRegionBuilder r;
  UnevenStrips(r, EffectSizes(rect, 1, percent), percent, side);
  Clip(canvas, to, r.Finish());
}

// Bands centred on P1/2 + k P1, united with the uneven strips of side.
void Bands(TCanvas& canvas, TBitmap& to, const TRect& rect, int32_t percent, int32_t side) {
  const TSizes s = EffectSizes(rect, 1, percent);
  // Sides 0 and 1 have vertical uneven strips, so their bands run horizontally, and the reverse
  // for 2 and 3; the two sets cross.
  const bool horizontal = side < 2;
  const int32_t p1 = std::max((horizontal ? s.H : s.W) / Unit(s), 1);
  // Half the thickness of a band. With H = 100 and u = 2, p1 is 50; at 50 percent d = 12 and the
  // bands are 13..37 and 63..87. For an odd p1 the division leaves a line between bands even at
  // 100 percent, which the uneven strips cover by then.
  const int32_t d = percent * p1 / 200;
  TRegionBuilder r;
  UnevenStrips(r, s, percent, side);
  const int32_t limit = horizontal ? s.H : s.W;
  // Tests the start of the band, not its centre, so a band whose centre is past the edge still
  // shows the part that reaches into the frame.
  for (int32_t m = p1 / 2; m - d < limit; m += p1) {
    if (horizontal)
      AddRect(r, 0, m - d, s.W, m + d);
    else
      AddRect(r, m - d, 0, m + d, s.H);
  }
  Clip(canvas, to, r.Finish());
}

// All triangles go into one region, so the to-picture is drawn once however many shapes there are.
void Triangles(TCanvas& canvas, TBitmap& to, std::initializer_list<std::array<int32_t, 6>> shapes) {
  TRegionBuilder r;
  for (const auto& t : shapes) r.AddPolygon({{t[0], t[1]}, {t[2], t[3]}, {t[4], t[5]}}, WINDING);
  Clip(canvas, to, r.Finish());
}

// 100 percent is a full turn of 2 pi and 25 percent a quarter turn, so the shape is upright again
// when the transition ends.
void Rotated(TCanvas& canvas, TBitmap& to, int32_t percent, std::vector<TPoint> points, int32_t cx, int32_t cy) {
  RotatePoints(points, cx, cy, percent * std::acos(-1.0L) / 50);
  Clip(canvas, to, CreatePolygonRgn(points, WINDING));
}

// Rolls: the mirrored strip beyond the revealed edge (Effect014 and its three turns).
int32_t RollFromStart(int32_t p, int32_t size) {
  // Returns the outer edge of the roll for a revealed width p. The roll grows to a tenth of the
  // size, keeps that, then shrinks to nothing. For a size of 200: p = 20 gives 30, 100 gives 120,
  // 180 gives 190 and 200 gives 200.
  if (p < size / 5) return p + p / 2;
  if (size < p + size / 5) return p + (size - p) / 2;
  return p + size / 10;
}

int32_t RollFromEnd(int32_t q, int32_t p, int32_t size) {
  // Mirror image of RollFromStart, with q = size - p as the revealed edge. For a size of 200: q =
  // 180 gives 170, 100 gives 80 and 20 gives 10. At q = size or q = 0 the roll has no width.
  if (size < q + size / 5) return q - p / 2;
  if (q < size / 5) return q - q / 2;
  return q - size / 10;
}
}  // namespace

// ---- helpers ----

void MirrorCopyRect(TCanvas& canvas, const TRect& dest, TBitmap& bitmap, const TRect& source, bool mirrorLeftRight,
                    bool mirrorTopBottom) {
  // Only the source is cut to the bitmap; dest stays as given, so a source that had to be cut is
  // stretched over the whole of dest.
  TRect s{std::max(source.Left, 0), std::max(source.Top, 0), std::min(source.Right, bitmap.GetWidth()),
          std::min(source.Bottom, bitmap.GetHeight())};
  TRect d = dest;
  // Swapped edges give a negative extent, which the stretch takes as a request to mirror. Both
  // edges also move out by one pixel: 60..80 becomes 81..59.
  if (mirrorLeftRight) d = TRect{dest.Right + 1, d.Top, dest.Left - 1, d.Bottom};
  // Starts from d, not dest, so that both mirrorings can be combined.
  if (mirrorTopBottom) d = TRect{d.Left, dest.Bottom + 1, d.Right, dest.Top - 1};
  canvas.SetStretchBltMode(HALFTONE);
  // Rolls have an empty strip at 0 and 100 percent; returning here, ahead of BeforeCanvas, leaves
  // the sink undisturbed.
  if (s.Right <= s.Left || s.Bottom <= s.Top) return;
  BeforeCanvas(canvas);
  canvas.CopyRect(d, bitmap.Canvas(), s);
}

// Turns the points in place. With y pointing down, a positive angle looks clockwise: (10, 0)
// turned by pi / 2 about the origin becomes (0, 10). Only the offset from the centre is rounded.
void RotatePoints(std::vector<TPoint>& points, int32_t cx, int32_t cy, long double angle) {
  const long double sn = std::sin(angle), cs = std::cos(angle);
  for (TPoint& p : points) {
    const long double dx = p.x - cx, dy = p.y - cy;
    p.x = static_cast<int32_t>(std::lround(dx * cs - dy * sn)) + cx;
    p.y = static_cast<int32_t>(std::lround(dx * sn + dy * cs)) + cy;
  }
}

// Bars are 5 thick and 10 apart. Up to the side's length they grow in every second track; beyond
// it those tracks are full and the excess fills the gaps. Kinds 1 and 2 grow from the far and near
// end in both phases, 4 starts near and fills gaps from far, 5 the reverse. Kind 3 grows both
// track sets at once from opposite ends and has no second phase, so its length must not exceed the
// side. BarsSpans must cover the same pixels.
TRegion BarsRegion(int32_t a, int32_t b, int32_t hKind, int32_t vKind, int32_t slack, int32_t w, int32_t h) {
  TRegionBuilder r;
  // One axis: along is the bar length axis (w for horizontal bars), across the other; put adds a
  // rectangle given in (along, across) coordinates.
  auto axis = [&](int32_t len, int32_t kind, int32_t along, int32_t across, auto put) {
    if (kind == 0) return;
    if (len <= along) {
      // Slack snaps a nearly complete bar to the full side: along 200, len 199 and slack 2 give
      // 200, not 199.
      const int32_t n = along < len + slack ? along : len;
      for (int32_t i = 0; i < across + 5; i += 10) {
        if (kind == 1 || kind == 5) put(along - n, i, along, i + 5);
        if (kind == 2 || kind == 4) put(0, i, n, i + 5);
        if (kind == 3) {
          put(0, i + 5, n, i + 10);
          put(along - n, i, along, i + 5);
        }
      }
    } else {
      // i is the gap and i - 5 the full bar before it, so the limit has to be 5 past the side.
      // With across = 12 the bar at 10 is added by i = 15, which a limit of 12 would skip.
      for (int32_t i = 5; i < across + 5; i += 10) {
        put(0, i - 5, along, i);
        // The gap is filled over len - along pixels from the far end: along 200 and len 260 give
        // 140..200.
        if (kind == 1 || kind == 4) put(2 * along - len, i, along, i + 5);
        if (kind == 2 || kind == 5) put(0, i, len - along, i + 5);
      }
    }
  };
  axis(a, hKind, w, h, [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) { AddRect(r, x1, y1, x2, y2); });
  // The vertical axis swaps w and h and hands its coordinates over as y first, so one lambda
  // serves both directions.
  axis(b, vKind, h, w, [&](int32_t y1, int32_t x1, int32_t y2, int32_t x2) { AddRect(r, x1, y1, x2, y2); });
  return r.Finish();
}

// Strips 5 thick whose ends are ragged by random amounts. New numbers are drawn on every call, so
// the edge differs from frame to frame.
TRegion ShredRegion(int32_t a, int32_t b, int32_t hKind, int32_t vKind, int32_t w, int32_t h) {
  TRegionBuilder r;
  auto axis = [&](int32_t len, int32_t kind, int32_t along, int32_t across, auto put) {
    if (kind == 0) return;
    // The raggedness is up to a seventh of the side and drops to 0 once the length reaches it, so
    // that the last frame ends in a straight edge.
    const int32_t c = len < along ? along / 7 : 0;
    auto jitter = [c] {
      // A separate statement fixes the order of the two draws; within one expression C++ would
      // leave it open which operand draws first.
      const int32_t plus = Random(c);
      return plus - Random(c);
    };
    for (int32_t i = 0; i < across; i += 5) {
      // Each strip is lengthened by the remainder of the side, so neighbours overlap: across = 12
      // gives 0..7, 5..12 and 10..17.
      const int32_t e = i + 5 + across % 5;
      switch (kind) {
        case 1: put(along - len + jitter(), i, along, e); break;
        case 2: put(0, i, len + jitter(), e); break;
        // Grows from the middle outwards: along 200 and len 100 give 50..100 and 100..150 before
        // jitter. Each half has its own jitter.
        case 3:
          put((along - len + jitter()) / 2, i, along / 2, e);
          put(along / 2, i, (along + len + jitter()) / 2, e);
          break;
        // Closes in from both ends. The far half is drawn first, an order that ShredSpans repeats
        // to use the random numbers alike.
        default:
          // Rounded up, so that an odd side is closed in the middle at the end.
          put(along - (len + jitter() + 1) / 2, i, along, e);
          put(0, i, (len + jitter()) / 2, e);
          break;
      }
    }
  };
  axis(a, hKind, w, h, [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) { AddRect(r, x1, y1, x2, y2); });
  axis(b, vKind, h, w, [&](int32_t y1, int32_t x1, int32_t y2, int32_t x2) { AddRect(r, x1, y1, x2, y2); });
  return r.Finish();
}

// A solid block of length p from one end, with a random scatter of cells in front of it that thins
// out with distance. Kind 1 starts at the far end, any other non-zero kind at the near end.
TRegion SpeckleRegion(int32_t pw, int32_t ph, int32_t hKind, int32_t vKind, int32_t w, int32_t h) {
  TRegionBuilder r;
  auto axis = [&](int32_t p, int32_t kind, int32_t along, int32_t across, auto put) {
    if (kind == 0) return;
    // The scatter is a tenth of the side deep and vanishes when the block reaches the full side.
    const int32_t z = p < along ? along / 10 : 0;
    // A cell is at least 2 wide, because the loop below advances by f / 2 and would never end with
    // 0.
    const int32_t f = std::max(z / 20, 2);
    const int32_t n = z / f;
    // Cells in the nearer three quarters are kept more readily. For a side of 400: z = 40, f = 2,
    // n = 20 and near = 15.
    const int32_t near = (3 * z / f) / 4;
    for (int32_t i = 0; i < across; i += f / 2) {
      if (kind == 1)
        put(along - p, i, along, i + f);
      else
        put(0, i, p, i + f);
      for (int32_t k = n; k >= 1; --k) {
        const int32_t t = k <= near ? 1 : 0;
        // A cell is kept when the draw is at most t, which is 1 for near cells and 0 for far ones.
        // The range of the draw widens with k, so distant cells are rarer.
        if (t < Random(k)) continue;
        if (kind == 1)
          put(along - p - f * k, i, along - p - f * (k - 1), i + f);
        else
          put(p + f * (k - 1), i, p + f * k, i + f);
      }
    }
  };
  axis(pw, hKind, w, h, [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) { AddRect(r, x1, y1, x2, y2); });
  axis(ph, vKind, h, w, [&](int32_t y1, int32_t x1, int32_t y2, int32_t x2) { AddRect(r, x1, y1, x2, y2); });
  return r.Finish();
}

TRegion TriangleRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  return CreatePolygonRgn({TPoint{x1, y1}, TPoint{x2, y2}, TPoint{x3, y3}}, WINDING);
}

namespace {
// The centre, then the rim's points from straight up; a frame's points are the same for every
// percent, so the last frame's are kept and grown.
std::vector<TPoint> PiePoints(int32_t w, int32_t h, int32_t percent, bool clockwise) {
  // The cached rim and the settings it was computed for.
  struct TRim {
    int32_t w = -1, h = -1;
    bool clockwise = false;
    std::vector<TPoint> points;
  };
  thread_local TRim rim;
  const int32_t cx = w / 2, cy = h / 2;
  // Another size or direction invalidates the points, so the cache restarts with the centre alone.
  if (rim.w != w || rim.h != h || rim.clockwise != clockwise) rim = TRim{w, h, clockwise, {TPoint{cx, cy}}};
  // Half the diagonal, rounded up, so the rim is a circle about the frame rather than its edge:
  // 300 x 400 gives 250. What sticks out is cut off when drawing.
  const long double radius = KVCeil(std::sqrt(static_cast<long double>(cx) * cx + static_cast<long double>(cy) * cy));
  const long double pi = std::acos(-1.0L);
  // The list holds the centre plus the rim points computed so far, so its size less 1 is the next
  // k. Going from 10 to 12 percent adds only two points.
  for (int32_t k = int32_t(rim.points.size()) - 1; k < percent; ++k) {
    const long double a = -pi / 2 + (clockwise ? 1 : -1) * k * pi / 50;
    rim.points.push_back(TPoint{cx + static_cast<int32_t>(std::lround(radius * std::cos(a))),
                                cy + static_cast<int32_t>(std::lround(radius * std::sin(a)))});
  }
  // Returns a copy of the first percent rim points after the centre, since the cache may hold more
  // from a later frame. Rim points are 3.6 degrees apart, so 26 percent clockwise ends at k = 25,
  // which points straight right.
  return {rim.points.begin(), rim.points.begin() + 1 + std::max(percent, 0)};
}
}  // namespace

TRegion PieRegion(int32_t w, int32_t h, int32_t percent, bool clockwise) {
  return CreatePolygonRgn(PiePoints(w, h, percent, clockwise), WINDING);
}

// Same outline as PieRegion, delivered as rows cut to w x h.
TSpanRows PieSpans(int32_t w, int32_t h, int32_t percent, bool clockwise) {
  return PolygonSpans(PiePoints(w, h, percent, clockwise), WINDING, w, h);
}

namespace {
// What the bars of one row cover: up to two spans of the horizontal bars, and the columns of the
// vertical bars that start at multiples of 10 (even) or at 5 past them (odd).
struct TBarsRow {
  // Spans run from first up to but not including second; equal ends mean there is none.
  std::pair<int32_t, int32_t> h1{0, 0}, h2{0, 0};
  bool even = false, odd = false;
  // BarsSpans relies on this comparison to join rows, so anything that changes a row's coverage
  // must be a member.
  bool operator==(const TBarsRow&) const = default;
};

// The horizontal bars of BarsRegion on row y; band is y mod 10 < 5.
void HorizontalBars(TBarsRow& row, int32_t a, int32_t kind, int32_t slack, int32_t w, bool band) {
  if (kind == 0) return;
  if (a <= w) {
    // Same snapping to the full side as in BarsRegion; the two must stay in step.
    const int32_t n = w < a + slack ? w : a;
    if ((kind == 1 || kind == 5) && band) row.h1 = {w - n, w};
    if ((kind == 2 || kind == 4) && band) row.h1 = {0, n};
    if (kind == 3) row.h1 = band ? std::pair{w - n, w} : std::pair{0, n};
    return;
  }
  if (band) row.h1 = {0, w};
  // Past the full side the bands are solid and only the rows between them still grow: w = 200 and
  // a = 260 give 140..200 here.
  if ((kind == 1 || kind == 4) && !band) row.h2 = {2 * w - a, w};
  if ((kind == 2 || kind == 5) && !band) row.h2 = {0, a - w};
}

// The vertical bars of BarsRegion on row y.
void VerticalBars(TBarsRow& row, int32_t b, int32_t kind, int32_t slack, int32_t h, int32_t y) {
  if (kind == 0) return;
  if (b <= h) {
    const int32_t n = h < b + slack ? h : b;
    // The far end of kind 3 belongs to the even columns and the near end to the odd ones, matching
    // the tracks BarsRegion uses.
    if ((kind == 1 || kind == 5 || kind == 3) && y >= h - n) row.even = true;
    if ((kind == 2 || kind == 4) && y < n) row.even = true;
    if (kind == 3 && y < n) row.odd = true;
    return;
  }
  row.even = true;
  if ((kind == 1 || kind == 4) && y >= 2 * h - b) row.odd = true;
  if ((kind == 2 || kind == 5) && y < b - h) row.odd = true;
}

// The result is sorted by start but not merged: horizontal spans may overlap the columns, and the
// last column may run past w, for example 10..15 with w = 12.
void BarsSpanList(const TBarsRow& row, int32_t w, TSpanList& spans) {
  spans.clear();
  // Both column sets together leave no gap, so one span replaces them and the horizontal bars add
  // nothing.
  if (row.even && row.odd) {
    spans.emplace_back(0, w);
    return;
  }
  if (row.even || row.odd)
    for (int32_t x = row.odd ? 5 : 0; x < w; x += 10) spans.emplace_back(x, x + 5);
  for (const auto& s : {row.h1, row.h2})
    if (s.second > s.first) spans.push_back(s);
  std::sort(spans.begin(), spans.end());
}
}  // namespace

// Gives the coverage of BarsRegion row by row. Each row is described by a small value first; equal
// neighbours become one run, and equal runs anywhere in the frame share a span list.
TSpanRows BarsSpans(int32_t a, int32_t b, int32_t hKind, int32_t vKind, int32_t slack, int32_t w, int32_t h) {
  TSpanRowsBuilder out(w, h);
  // Rows alike in what covers them share one list; a frame has a few kinds of row.
  std::vector<std::pair<TBarsRow, TSpanRowsBuilder::TList>> lists;
  TSpanList spans;
  // Finds the list of an equal row or builds and registers a new one. The linear search is cheap
  // because few distinct rows occur.
  auto listOf = [&](const TBarsRow& row) {
    for (const auto& [r, list] : lists)
      if (r == row) return list;
    BarsSpanList(row, w, spans);
    lists.emplace_back(row, out.AddList(spans));
    return lists.back().second;
  };
  TBarsRow last;
  int32_t top = 0;
  for (int32_t y = 0; y < h; ++y) {
    TBarsRow row;
    HorizontalBars(row, a, hKind, slack, w, y % 10 < 5);
    VerticalBars(row, b, vKind, slack, h, y);
    // At y = 0 there is no previous row, and last still holds its default value.
    if (y > 0 && !(row == last)) {
      out.AddRows(top, y, listOf(last));
      top = y;
    }
    last = row;
  }
  // The loop closes a run only when a different row follows, so the final run is added here. With
  // h = 0 there is no row to add.
  if (h > 0) out.AddRows(top, h, listOf(last));
  return out.Finish();
}

// The horizontal axis of ShredRegion as rows. All random ends are drawn first, band by band,
// because an overlapping row needs the spans of two bands.
TSpanRows ShredSpans(int32_t a, int32_t hKind, int32_t w, int32_t h) {
  TSpanRowsBuilder out(w, h);
  if (hKind == 0) return out.Finish();
  // The spans of each 5-row band, drawn in ShredRegion's order; band i covers the rows
  // [5i, 5i + 5 + h mod 5), so the first h mod 5 rows of a band are also the last band's.
  const int32_t c = a < w ? w / 7 : 0;
  auto jitter = [c] {
    const int32_t plus = Random(c);
    return plus - Random(c);
  };
  std::vector<std::array<std::pair<int32_t, int32_t>, 2>> bands;
  for (int32_t i = 0; i < h; i += 5) {
    auto& band = bands.emplace_back();
    switch (hKind) {
      case 1: band[0] = {w - a + jitter(), w}; break;
      case 2: band[0] = {0, a + jitter()}; break;
      case 3:
        band[0] = {(w - a + jitter()) / 2, w / 2};
        band[1] = {w / 2, (w + a + jitter()) / 2};
        break;
      default:
        // Filled before the near half, so that the draws come in the same order as in ShredRegion.
        band[1] = {w - (a + jitter() + 1) / 2, w};
        band[0] = {0, (a + jitter()) / 2};
        break;
    }
  }
  const int32_t overlap = h % 5;
  TSpanList spans;
  // Adds rows top to bottom - 1 with the spans of band k and, if withLast, of band k - 1 too.
  // Spans that jitter turned empty or negative are dropped.
  auto add = [&](int32_t top, int32_t bottom, size_t k, bool withLast) {
    spans.clear();
    for (size_t j = withLast ? k - 1 : k; j <= k; ++j)
      for (const auto& s : bands[j])
        if (s.second > s.first) spans.push_back(s);
    std::sort(spans.begin(), spans.end());
    out.AddRows(top, bottom, spans);
  };
  // For h = 12 the overlap is 2: rows 0..5 take band 0, 5..7 bands 0 and 1, 7..10 band 1, 10..12
  // bands 1 and 2. The final call then covers 12..17, so AddRows has to accept rows past h.
  for (size_t k = 0; k < bands.size(); ++k) {
    const int32_t top = int32_t(5 * k);
    if (k > 0 && overlap > 0) add(top, top + overlap, k, true);
    add(k > 0 ? top + overlap : top, top + 5 + (k + 1 == bands.size() ? overlap : 0), k, false);
  }
  return out.Finish();
}

// ---- stretches of the whole to-picture ----
#define KV_EFFECT(name) \
  void name(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent)
// Declares s, W, H, pw and ph in the body of an effect, from its parameters rect, step and
// percent. The casts to void silence warnings where an effect uses only some of them.
#define KV_SIZES const TSizes s = EffectSizes(rect, step, percent); \
  const int32_t W = s.W, H = s.H, pw = s.pw, ph = s.ph; (void)W; (void)H; (void)pw; (void)ph

KV_EFFECT(Effect001) { KV_SIZES; StretchAll(canvas, to, s, {W - pw, 0, W, H}); }
KV_EFFECT(Effect002) { KV_SIZES; StretchAll(canvas, to, s, {0, 0, pw, H}); }
KV_EFFECT(Effect019) { KV_SIZES; StretchAll(canvas, to, s, {0, 0, W, ph}); }
KV_EFFECT(Effect018) { KV_SIZES; StretchAll(canvas, to, s, {0, H - ph, W, H}); }
KV_EFFECT(Effect037) { KV_SIZES; StretchAll(canvas, to, s, {0, 0, pw, ph}); }
KV_EFFECT(Effect036) { KV_SIZES; StretchAll(canvas, to, s, {W - pw, 0, W, ph}); }
KV_EFFECT(Effect038) { KV_SIZES; StretchAll(canvas, to, s, {0, H - ph, pw, H}); }
KV_EFFECT(Effect035) { KV_SIZES; StretchAll(canvas, to, s, {W - pw, H - ph, W, H}); }
// H - ph and H + ph are both even or both odd, so the strip is exactly ph high: H = 101 and ph =
// 50 give 25..75.
KV_EFFECT(Effect027) { KV_SIZES; StretchAll(canvas, to, s, {0, (H - ph) / 2, W, (H + ph) / 2}); }
KV_EFFECT(Effect010) { KV_SIZES; StretchAll(canvas, to, s, {(W - pw) / 2, 0, (W + pw) / 2, H}); }
// Here the target keeps the full size and only its position changes, so the picture slides in
// unscaled: W = 200 and pw = 60 place it at -140..60.
KV_EFFECT(Effect004) { KV_SIZES; StretchAll(canvas, to, s, {pw - W, 0, pw, H}); }
KV_EFFECT(Effect003) { KV_SIZES; StretchAll(canvas, to, s, {W - pw, 0, 2 * W - pw, H}); }
KV_EFFECT(Effect021) { KV_SIZES; StretchAll(canvas, to, s, {0, ph - H, W, ph}); }
KV_EFFECT(Effect020) { KV_SIZES; StretchAll(canvas, to, s, {0, H - ph, W, 2 * H - ph}); }

// ---- stretches of a part ----
KV_EFFECT(Effect008) { KV_SIZES; Stretch(canvas, to, {W - pw, 0, W, H}, {pw - W, 0, W, H}); }
// A part of the picture is enlarged beyond the frame and shrinks to true size: W = 200 and pw = 60
// spread 60 columns over 0..340, of which 0..200 is visible.
KV_EFFECT(Effect007) { KV_SIZES; Stretch(canvas, to, {0, 0, pw, H}, {0, 0, 2 * W - pw, H}); }
KV_EFFECT(Effect025) { KV_SIZES; Stretch(canvas, to, {0, H - ph, W, H}, {0, ph - H, W, H}); }
KV_EFFECT(Effect024) { KV_SIZES; Stretch(canvas, to, {0, 0, W, ph}, {0, 0, W, 2 * H - ph}); }
KV_EFFECT(Effect009) {
  KV_SIZES;
  Stretch(canvas, to, {(W - pw) / 2, 0, (W + pw) / 2, H}, {pw - W, 0, 2 * W - pw, H});
}
KV_EFFECT(Effect026) {
  KV_SIZES;
  Stretch(canvas, to, {0, (H - ph) / 2, W, (H + ph) / 2}, {0, ph - H, W, 2 * H - ph});
}
KV_EFFECT(Effect013) {
  KV_SIZES;
  // The extra column makes the two halves overlap in the middle, so that no seam stays open when
  // an odd width is halved.
  Stretch(canvas, to, {0, 0, W / 2 + 1, H}, {0, 0, pw / 2 + 1, H});
  Stretch(canvas, to, {W / 2, 0, W, H}, {W - pw / 2 - 1, 0, W, H});
}
KV_EFFECT(Effect030) {
  KV_SIZES;
  Stretch(canvas, to, {0, 0, W, H / 2 + 1}, {0, 0, W, ph / 2 + 1});
  Stretch(canvas, to, {0, H / 2, W, H}, {0, H - ph / 2 - 1, W, H});
}
KV_EFFECT(Effect047) { KV_SIZES; Stretch(canvas, to, {0, 0, pw, ph}, {0, 0, 2 * W - pw, 2 * H - ph}); }
KV_EFFECT(Effect050) { KV_SIZES; Stretch(canvas, to, {W - pw, 0, W, ph}, {pw - W, 0, W, 2 * H - ph}); }
KV_EFFECT(Effect048) { KV_SIZES; Stretch(canvas, to, {0, H - ph, pw, H}, {0, ph - H, 2 * W - pw, H}); }
KV_EFFECT(Effect049) { KV_SIZES; Stretch(canvas, to, {W - pw, H - ph, W, H}, {pw - W, ph - H, W, H}); }
KV_EFFECT(Effect051) {
  KV_SIZES;
  Stretch(canvas, to, {(W - pw) / 2, (H - ph) / 2, (W + pw) / 2, (H + ph) / 2},
          {pw - W, ph - H, 2 * W - pw, 2 * H - ph});
}
KV_EFFECT(Effect056) {
  KV_SIZES;
  Stretch(canvas, to, {0, 0, W / 2 + 1, H / 2 + 1}, {0, 0, pw / 2 + 1, ph / 2 + 1});
  Stretch(canvas, to, {0, H / 2 + 1, W / 2 + 1, H}, {0, H - ph / 2, pw / 2 + 1, H});
  Stretch(canvas, to, {W / 2 + 1, H / 2 + 1, W, H}, {W - pw / 2, H - ph / 2, W, H});
  Stretch(canvas, to, {W / 2 + 1, 0, W, H / 2 + 1}, {W - pw / 2, 0, W, ph / 2 + 1});
}
KV_EFFECT(Effect057) {
  KV_SIZES;
  // Each quarter slides in from a different side at nearly its own size: this one from the left,
  // the next from the top, then from the right and from below. With W = 200 and pw = 60 this one
  // lies at -70..31.
  Stretch(canvas, to, {0, 0, W / 2 + 1, H / 2 + 1}, {(pw - W) / 2, 0, pw / 2 + 1, H / 2 + 1});
  Stretch(canvas, to, {W / 2 - 1, 0, W, H / 2 + 1}, {W / 2 - 1, (ph - H) / 2, W, ph / 2 + 1});
  Stretch(canvas, to, {W / 2 + 1, H / 2 - 1, W, H}, {W - pw / 2, H / 2 - 1, W + (W - pw) / 2, H});
  Stretch(canvas, to, {0, H / 2 + 1, W / 2 + 1, H}, {0, H - ph / 2, W / 2 + 1, H + (H - ph) / 2});
}

// ---- plain copies ----
KV_EFFECT(Effect043) { KV_SIZES; Copy(canvas, to, {0, 0, pw, ph}); }
KV_EFFECT(Effect046) { KV_SIZES; Copy(canvas, to, {W - pw, 0, W, ph}); }
KV_EFFECT(Effect044) { KV_SIZES; Copy(canvas, to, {0, H - ph, pw, H}); }
KV_EFFECT(Effect045) { KV_SIZES; Copy(canvas, to, {W - pw, H - ph, W, H}); }
KV_EFFECT(Effect028) { KV_SIZES; Copy(canvas, to, {0, (H - ph) / 2, W, (H + ph) / 2}); }
KV_EFFECT(Effect012) {
  KV_SIZES;
  // The extra column lets the halves meet at 100 percent for an odd width: W = 201 gives 0..101
  // and 100..201. It also means one column per side shows already at percent 0.
  Copy(canvas, to, {0, 0, pw / 2 + 1, H});
  Copy(canvas, to, {W - pw / 2 - 1, 0, W, H});
}
KV_EFFECT(Effect011) { KV_SIZES; Copy(canvas, to, {(W - pw) / 2, 0, (W + pw) / 2, H}); }
KV_EFFECT(Effect029) {
  KV_SIZES;
  Copy(canvas, to, {0, 0, W, ph / 2 + 1});
  Copy(canvas, to, {0, H - ph / 2 - 1, W, H});
}
KV_EFFECT(Effect055) {
  KV_SIZES;
  Copy(canvas, to, {0, 0, pw / 2 + 1, ph / 2 + 1});
  Copy(canvas, to, {0, H - ph / 2 - 1, pw / 2 + 1, H});
  Copy(canvas, to, {W - pw / 2 - 1, H - ph / 2 - 1, W, H});
  Copy(canvas, to, {W - pw / 2 - 1, 0, W, ph / 2 + 1});
}

// ---- build up ----
KV_EFFECT(Effect017) {
  KV_SIZES;
  Copy(canvas, to, {W - pw, 0, W, H});
  // Smears the strip next to the revealed part over the rest of the frame. Its width is W / u and
  // shrinks as the step grows: for W = 200 at step 45, u = 100 and the strip is 2 columns. The
  // bound of 0 keeps the source inside the picture.
  Stretch(canvas, to, {std::max(W - pw - W / Unit(s), 0), 0, W - pw, H}, {0, 0, W - pw, H});
}
KV_EFFECT(Effect016) {
  KV_SIZES;
  Copy(canvas, to, {0, 0, pw, H});
  Stretch(canvas, to, {pw, 0, std::min(pw + W / Unit(s), W), H}, {pw, 0, W, H});
}
KV_EFFECT(Effect034) {
  KV_SIZES;
  Copy(canvas, to, {0, H - ph, W, H});
  Stretch(canvas, to, {0, std::max(H - ph - H / Unit(s), 0), W, H - ph}, {0, 0, W, H - ph});
}
KV_EFFECT(Effect033) {
  KV_SIZES;
  Copy(canvas, to, {0, 0, W, ph});
  Stretch(canvas, to, {0, ph, W, std::min(ph + H / Unit(s), H)}, {0, ph, W, H});
}

// ---- rolls ----
KV_EFFECT(Effect014) {
  KV_SIZES;
  const int32_t r = RollFromStart(pw, W);
  // Mirrors the strip beyond the roll's outer edge: W = 200 and pw = 100 give r = 120, and columns
  // 120..140 appear reversed at 100..120. The plain copy comes second because the mirrored target
  // is widened by a pixel and can spill into the revealed part.
  MirrorCopyRect(canvas, {pw, 0, r, H}, to, {r, 0, 2 * r - pw, H}, true, false);
  Copy(canvas, to, {0, 0, pw, H});
}
KV_EFFECT(Effect015) {
  KV_SIZES;
  const int32_t q = W - pw, r = RollFromEnd(q, pw, W);
  // The mirrored strip lies before the edge here: q = 100 and r = 80 show columns 60..80 reversed
  // at 80..100.
  MirrorCopyRect(canvas, {r, 0, q, H}, to, {2 * r - q, 0, r, H}, true, false);
  Copy(canvas, to, {q, 0, W, H});
}
KV_EFFECT(Effect031) {
  KV_SIZES;
  const int32_t r = RollFromStart(ph, H);
  MirrorCopyRect(canvas, {0, ph, W, r}, to, {0, r, W, 2 * r - ph}, false, true);
  Copy(canvas, to, {0, 0, W, ph});
}
KV_EFFECT(Effect032) {
  KV_SIZES;
  const int32_t q = H - ph, r = RollFromEnd(q, ph, H);
  MirrorCopyRect(canvas, {0, r, W, q}, to, {0, 2 * r - q, W, r}, false, true);
  Copy(canvas, to, {0, q, W, H});
}

// ---- round rectangles ----
KV_EFFECT(Effect058) { KV_SIZES; RoundRectClip(canvas, to, -2 * W, -5, 2 * pw, H + 5, 2 * W, 2 * W); }
// The rounding is W deep. At 100 percent the left edge is at -W, so the rounding ends at x = 0 and
// the frame is filled completely.
KV_EFFECT(Effect059) { KV_SIZES; RoundRectClip(canvas, to, W - 2 * pw, -5, 3 * W, H + 5, 2 * W, 2 * W); }
KV_EFFECT(Effect069) { KV_SIZES; RoundRectClip(canvas, to, -5, -2 * H, W + 5, 2 * ph, 2 * H, 2 * H); }
KV_EFFECT(Effect070) { KV_SIZES; RoundRectClip(canvas, to, -5, H - 2 * ph, W + 5, 3 * H, 2 * H, 2 * H); }
// The leading corner runs to twice the frame size, since its rounding takes up W and H: at 100
// percent the straight part still reaches the frame's far corner.
KV_EFFECT(Effect080) { KV_SIZES; RoundRectClip(canvas, to, -2 * W, -2 * H, 2 * pw, 2 * ph, 2 * W, 2 * H); }
KV_EFFECT(Effect081) { KV_SIZES; RoundRectClip(canvas, to, W - 2 * pw, -2 * H, 3 * W, 2 * ph, 2 * W, 2 * H); }
KV_EFFECT(Effect082) { KV_SIZES; RoundRectClip(canvas, to, -2 * W, H - 2 * ph, 2 * pw, 3 * H, 2 * W, 2 * H); }
KV_EFFECT(Effect083) { KV_SIZES; RoundRectClip(canvas, to, W - 2 * pw, H - 2 * ph, 3 * W, 3 * H, 2 * H, 2 * H); }
KV_EFFECT(Effect084) {
  KV_SIZES;
  // The box has half sides of pw and ph, so it ends at twice the frame size. Corner ellipses of
  // nine tenths of the box make it nearly an ellipse.
  RoundRectClip(canvas, to, W / 2 - pw, H / 2 - ph, W / 2 + pw, H / 2 + ph, pw * 9 / 5, ph * 9 / 5);
}
KV_EFFECT(Effect085) {
  KV_SIZES;
  TRegion r;
  // The round rectangle shrinks to nothing at the centre, and XOR with the frame leaves the area
  // around it. Early on it exceeds the frame; XOR keeps those outer parts too, but they lie where
  // no picture is.
  CombineRgn(r, CreateRectRgn(0, 0, W, H),
             CreateRoundRectRgn(pw - W / 2, ph - H / 2, (3 * W) / 2 - pw, (3 * H) / 2 - ph, (W - pw) * 9 / 5,
                                (H - ph) * 9 / 5),
             RGN_XOR);
  Clip(canvas, to, r);
}

// ---- bars ----
KV_EFFECT(Effect061) { Bars(canvas, to, rect, percent, 2, 0, 2, 0, true); }
KV_EFFECT(Effect060) { Bars(canvas, to, rect, percent, 2, 0, 1, 0, true); }
KV_EFFECT(Effect072) { Bars(canvas, to, rect, percent, 0, 2, 0, 2, true); }
KV_EFFECT(Effect071) { Bars(canvas, to, rect, percent, 0, 2, 0, 1, true); }
KV_EFFECT(Effect062) { Bars(canvas, to, rect, percent, 2, 0, 4, 0, true); }
KV_EFFECT(Effect063) { Bars(canvas, to, rect, percent, 2, 0, 5, 0, true); }
KV_EFFECT(Effect073) { Bars(canvas, to, rect, percent, 0, 2, 0, 4, true); }
KV_EFFECT(Effect074) { Bars(canvas, to, rect, percent, 0, 2, 0, 5, true); }
// Kind 3 fills both track sets at once, so factor 1 is enough to complete the frame at 100
// percent.
KV_EFFECT(Effect064) { Bars(canvas, to, rect, percent, 1, 0, 3, 0, false); }
KV_EFFECT(Effect075) { Bars(canvas, to, rect, percent, 0, 1, 0, 3, false); }
KV_EFFECT(Effect089) {
  const TSizes s = EffectSizes(rect, 1, percent);
  ClipSpans(canvas, to, BarsSpans(2 * s.pw, 2 * s.ph, 2, 2, s.u, s.W, s.H));
}
KV_EFFECT(Effect087) { Bars(canvas, to, rect, percent, 2, 2, 1, 2, true); }
KV_EFFECT(Effect088) { Bars(canvas, to, rect, percent, 2, 2, 2, 1, true); }
KV_EFFECT(Effect086) { Bars(canvas, to, rect, percent, 2, 2, 1, 1, true); }
KV_EFFECT(Effect090) { Bars(canvas, to, rect, percent, 2, 2, 4, 4, true); }
KV_EFFECT(Effect092) { Bars(canvas, to, rect, percent, 2, 2, 5, 4, true); }
KV_EFFECT(Effect091) { Bars(canvas, to, rect, percent, 2, 2, 4, 5, true); }
KV_EFFECT(Effect093) { Bars(canvas, to, rect, percent, 2, 2, 5, 5, true); }
// With factor 1 the vertical bars never reach their gap phase; the kind 3 axis alone completes the
// frame.
KV_EFFECT(Effect097) { Bars(canvas, to, rect, percent, 1, 1, 3, 2, true); }
KV_EFFECT(Effect096) { Bars(canvas, to, rect, percent, 1, 1, 3, 1, true); }
KV_EFFECT(Effect095) { Bars(canvas, to, rect, percent, 1, 1, 2, 3, true); }
KV_EFFECT(Effect098) { Bars(canvas, to, rect, percent, 1, 1, 3, 3, false); }
KV_EFFECT(Effect094) { Bars(canvas, to, rect, percent, 1, 1, 1, 3, true); }
KV_EFFECT(Effect099) {
  KV_SIZES;
  TRegion r;
  // Only pixels covered by the bars from both opposite corners are shown, which needs regions to
  // intersect. The slack comes from the caller's step here, not from a fixed step of 1, so it
  // grows during the transition.
  CombineRgn(r, BarsRegion(2 * pw, 2 * ph, 1, 1, s.u, W, H), BarsRegion(2 * pw, 2 * ph, 2, 2, s.u, W, H), RGN_AND);
  Clip(canvas, to, r);
}

// ---- shreds ----
KV_EFFECT(Effect066) {
  const TSizes s = EffectSizes(rect, 1, percent);
  ClipSpans(canvas, to, ShredSpans(s.pw, 2, s.W, s.H));
}
KV_EFFECT(Effect065) { Shreds(canvas, to, rect, percent, true, false, 1, 0); }
KV_EFFECT(Effect077) { Shreds(canvas, to, rect, percent, false, true, 0, 2); }
KV_EFFECT(Effect076) { Shreds(canvas, to, rect, percent, false, true, 0, 1); }
KV_EFFECT(Effect103) { Shreds(canvas, to, rect, percent, true, true, 2, 2); }
KV_EFFECT(Effect101) { Shreds(canvas, to, rect, percent, true, true, 1, 2); }
KV_EFFECT(Effect102) { Shreds(canvas, to, rect, percent, true, true, 2, 1); }
KV_EFFECT(Effect100) { Shreds(canvas, to, rect, percent, true, true, 1, 1); }
KV_EFFECT(Effect105) { Shreds(canvas, to, rect, percent, true, true, 2, 3); }
KV_EFFECT(Effect104) { Shreds(canvas, to, rect, percent, true, true, 1, 3); }
KV_EFFECT(Effect107) { Shreds(canvas, to, rect, percent, true, true, 3, 2); }
KV_EFFECT(Effect106) { Shreds(canvas, to, rect, percent, true, true, 3, 1); }
KV_EFFECT(Effect109) { Shreds(canvas, to, rect, percent, true, true, 4, 4); }
KV_EFFECT(Effect108) { Shreds(canvas, to, rect, percent, true, true, 3, 3); }
KV_EFFECT(Effect079) { Shreds(canvas, to, rect, percent, false, true, 0, 4); }
KV_EFFECT(Effect068) { Shreds(canvas, to, rect, percent, true, false, 4, 0); }
KV_EFFECT(Effect078) { Shreds(canvas, to, rect, percent, false, true, 0, 3); }
KV_EFFECT(Effect067) { Shreds(canvas, to, rect, percent, true, false, 3, 0); }

// ---- grids ----
KV_EFFECT(Effect142) {
  KV_SIZES;
  // Rectangles grow around the grid points, edges included. For W = 200 and u = 10 there are n = 5
  // cells of 40, and at 100 percent the half width is 200 / 10 = 20, so neighbours meet.
  const int32_t u = Unit(s), pw1 = pw / u, ph1 = ph / u;
  const int32_t n = s.u > 1 ? s.u / 2 : 1, w1 = W / n, h1 = H / n;
  TRegionBuilder r;
  for (int32_t c = n; c >= 0; --c)
    for (int32_t d = n; d >= 0; --d) AddRect(r, d * w1 - pw1, c * h1 - ph1, d * w1 + pw1, c * h1 + ph1);
  Clip(canvas, to, r.Finish());
}
KV_EFFECT(Effect117) {
  KV_SIZES;
  const int32_t n = s.u > 1 ? s.u / 2 : 1;
  // Divides by n, not u, so the legs of 2 * pw1 become twice a cell: for W = 200 and n = 5, 80
  // against 40. The long side then passes through the grid point and the triangle covers the cell
  // before it.
  const int32_t pw1 = pw / n, ph1 = ph / n, w1 = W / n, h1 = H / n;
  TRegionBuilder r;
  for (int32_t c = n; c >= 0; --c)
    for (int32_t d = n; d >= 0; --d) {
      const int32_t x = d * w1 - pw1, y = c * h1 - ph1;
      r.AddPolygon({{x, y}, {d * w1 + pw1, y}, {x, c * h1 + ph1}}, WINDING);
    }
  Clip(canvas, to, r.Finish());
}

// ---- triangles, sweeps and rotations ----
KV_EFFECT(Effect110) { KV_SIZES; Triangles(canvas, to, {{0, 0, 2 * pw, 0, 0, 2 * ph}}); }
// The legs grow to twice the frame, because only then does the long side reach the opposite
// corner.
KV_EFFECT(Effect111) { KV_SIZES; Triangles(canvas, to, {{W, 0, W - 2 * pw, 0, W, 2 * ph}}); }
KV_EFFECT(Effect112) { KV_SIZES; Triangles(canvas, to, {{0, H, 2 * pw, H, 0, H - 2 * ph}}); }
KV_EFFECT(Effect113) { KV_SIZES; Triangles(canvas, to, {{W, H, W - 2 * pw, H, W, H - 2 * ph}}); }
// Each triangle ends as one half of the frame, and the two meet on the diagonal from top left to
// bottom right.
KV_EFFECT(Effect115) { KV_SIZES; Triangles(canvas, to, {{W, 0, 0, 0, W, ph}, {W, H, 0, H, 0, H - ph}}); }
KV_EFFECT(Effect114) { KV_SIZES; Triangles(canvas, to, {{0, H, 0, 0, pw, H}, {W, H, W, 0, W - pw, 0}}); }
KV_EFFECT(Effect116) {
  KV_SIZES;
  // Four triangles hinge at the centre, one per side, each growing along its side until together
  // they fill the frame.
  const int32_t cx = W / 2, cy = H / 2;
  Triangles(canvas, to,
            {{cx, cy, 0, H, 0, H - ph}, {0, 0, pw, 0, cx, cy}, {W - pw, H, cx, cy, W, H}, {cx, cy, W, 0, W, ph}});
}
KV_EFFECT(Effect143) {
  // At 0 the outline is the centre point alone, so there is nothing to reveal.
  if (percent == 0) return;
  ClipSpans(canvas, to, PieSpans(rect.Right - rect.Left, rect.Bottom - rect.Top, percent, true));
}
KV_EFFECT(Effect144) {
  if (percent == 0) return;
  Clip(canvas, to, PieRegion(rect.Right - rect.Left, rect.Bottom - rect.Top, percent, false));
}
// The far halves are rounded up so that an odd side is covered at 100 %.
KV_EFFECT(Effect149) {
  KV_SIZES;
  const int32_t cx = W / 2, cy = H / 2;
  Rotated(canvas, to, percent,
          {{cx - pw / 2, cy - ph / 2}, {cx + pw - pw / 2, cy - ph / 2}, {cx + pw - pw / 2, cy + ph - ph / 2},
           {cx - pw / 2, cy + ph - ph / 2}},
          cx, cy);
}
KV_EFFECT(Effect150) {
  KV_SIZES;
  // A four-pointed star whose inner corners are those of the growing rectangle, so at 100 percent,
  // after the full turn, it contains the whole frame.
  const int32_t cx = W / 2, cy = H / 2;
  Rotated(canvas, to, percent,
          {{cx - 2 * pw, cy}, {cx - pw / 2, cy - ph / 2}, {cx, cy - 2 * ph}, {cx + pw - pw / 2, cy - ph / 2},
           {cx + 2 * pw, cy}, {cx + pw - pw / 2, cy + ph - ph / 2}, {cx, cy + 2 * ph}, {cx - pw / 2, cy + ph - ph / 2}},
          cx, cy);
}

// ---- speckles ----
KV_EFFECT(Effect124) { Speckles(canvas, to, rect, percent, 2, 0); }
KV_EFFECT(Effect123) { Speckles(canvas, to, rect, percent, 1, 0); }
KV_EFFECT(Effect126) { Speckles(canvas, to, rect, percent, 0, 2); }
KV_EFFECT(Effect125) { Speckles(canvas, to, rect, percent, 0, 1); }

// ---- pushes and squeezes ----
KV_EFFECT(Effect129) {
  KV_SIZES;
  // The old content has to move before the new strip is drawn, otherwise the strip would be
  // shifted or overwritten along with it. The same order holds for the pushes and squeezes below.
  FrameCopy(canvas, {pw, 0, W, H}, {0, 0, W - pw, H});
  Stretch(canvas, to, {0, 0, pw, H}, {W - pw, 0, W, H});
}
KV_EFFECT(Effect128) {
  KV_SIZES;
  FrameCopy(canvas, {0, 0, W - pw, H}, {pw, 0, W, H});
  Stretch(canvas, to, {W - pw, 0, W, H}, {0, 0, pw, H});
}
KV_EFFECT(Effect133) {
  KV_SIZES;
  FrameCopy(canvas, {0, ph, W, H}, {0, 0, W, H - ph});
  Stretch(canvas, to, {0, 0, W, ph}, {0, H - ph, W, H});
}
KV_EFFECT(Effect132) {
  KV_SIZES;
  FrameCopy(canvas, {0, 0, W, H - ph}, {0, ph, W, H});
  Stretch(canvas, to, {0, H - ph, W, H}, {0, 0, W, ph});
}
KV_EFFECT(Effect131) {
  KV_SIZES;
  // A sink may carry out the whole squeeze itself; when it returns false the two canvas copies
  // below do it.
  if (TEffectSink* sink = SinkOf(canvas); sink && sink->SqueezeLeft(pw)) return;
  FrameCopy(canvas, {0, 0, W, H}, {0, 0, W - pw, H});
  Stretch(canvas, to, {0, 0, pw, H}, {W - pw, 0, W, H});
}
KV_EFFECT(Effect130) {
  KV_SIZES;
  FrameCopy(canvas, {0, 0, W, H}, {pw, 0, W, H});
  Stretch(canvas, to, {W - pw, 0, W, H}, {0, 0, pw, H});
}
KV_EFFECT(Effect135) {
  KV_SIZES;
  // Source and target differ in height, so the content is compressed rather than moved off the
  // frame as in the pushes.
  FrameCopy(canvas, {0, 0, W, H}, {0, 0, W, H - ph});
  Stretch(canvas, to, {0, 0, W, ph}, {0, H - ph, W, H});
}
KV_EFFECT(Effect134) {
  KV_SIZES;
  FrameCopy(canvas, {0, 0, W, H}, {0, ph, W, H});
  Stretch(canvas, to, {0, H - ph, W, H}, {0, 0, W, ph});
}

// ---- blinds and bands ----
KV_EFFECT(Effect137) {
  KV_SIZES;
  // The pitch shrinks as the step raises u, so the slats get narrower and more numerous. With H =
  // 100 and u = 5 it is 20, and 50 percent opens 0..10, 20..30 and so on.
  const int32_t p = std::max(H / Unit(s), 1);
  TRegionBuilder r;
  for (int32_t y = 0; y < H; y += p) AddRect(r, 0, y, W, y + percent * p / 100);
  Clip(canvas, to, r.Finish());
}
KV_EFFECT(Effect136) {
  KV_SIZES;
  const int32_t p = std::max(W / Unit(s), 1);
  TRegionBuilder r;
  for (int32_t x = 0; x < W; x += p) AddRect(r, x, 0, x + percent * p / 100, H);
  Clip(canvas, to, r.Finish());
}
KV_EFFECT(Effect138) { Uneven(canvas, to, rect, percent, 0); }
KV_EFFECT(Effect139) { Uneven(canvas, to, rect, percent, 1); }
KV_EFFECT(Effect140) { Uneven(canvas, to, rect, percent, 2); }
KV_EFFECT(Effect141) { Uneven(canvas, to, rect, percent, 3); }
KV_EFFECT(Effect145) { Bands(canvas, to, rect, percent, 0); }
KV_EFFECT(Effect146) { Bands(canvas, to, rect, percent, 1); }
KV_EFFECT(Effect147) { Bands(canvas, to, rect, percent, 2); }
KV_EFFECT(Effect148) { Bands(canvas, to, rect, percent, 3); }
