// The effect table written out once more for the tests: for each type 31 .. 163 the copies and
// stretches of the to-picture (or of the frame) it draws, or the region it shows the to-picture
// through, at a given frame size and percent. Shreds and speckles are random: they are given as
// the part that is always covered and the widest part that may be.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics_types.h"

namespace golden {

// The frame size W x H with lengths derived from it: pw and ph are the progress in pixels along
// each side, and u is a ninetieth of the longer side, rounded. Longer sides below 45 give u = 0,
// so code that divides by u or steps by it has to raise it to 1 first.
struct TSz {
  int W, H, pw, ph, u;
};

// a * b / c rounded half away from zero, for a, b >= 0 and c > 0.
inline int MulDivUp(int64_t a, int64_t b, int64_t c) { return int((2 * a * b + c) / (2 * c)); }

// The longer side takes the percent and the shorter one follows from the rounded result, not from
// the percent itself. On a 10 x 9 frame at 5 percent pw rounds to 1 and ph becomes 1 * 9 / 10,
// rounded to 1, while 9 * 5 / 100 would round to 0. At 100 percent both equal the full sides. W
// and H must be positive, since the longer one is a divisor.
inline TSz Sizes(int W, int H, int percent) {
  TSz s{W, H, 0, 0, 0};
  if (W >= H) {
    s.pw = MulDivUp(W, percent, 100), s.ph = MulDivUp(s.pw, H, W), s.u = MulDivUp(W, 1, 90);
  } else {
    s.ph = MulDivUp(H, percent, 100), s.pw = MulDivUp(s.ph, W, H), s.u = MulDivUp(H, 1, 90);
  }
  return s;
}

// ---- shapes: membership of a pixel centre, and whether a slanted or curved edge passes within
// half a pixel of it (such pixels may fall either way) ----

struct TShape {
  virtual ~TShape() = default;
  virtual bool In(double x, double y) const = 0;
  // False suits shapes whose edges lie on whole coordinates, which are half a pixel away from any
  // pixel centre. Shapes with slanted or curved edges override it.
  virtual bool Near(double, double) const { return false; }
};
using PShape = std::shared_ptr<const TShape>;

// Half open, so rectangles sharing an edge neither overlap nor leave a gap. One with l >= r or t
// >= b contains nothing; the row builders rely on this when a length goes negative or a piece has
// not started yet.
struct TRectShape : TShape {
  int l, t, r, b;
  TRectShape(int l_, int t_, int r_, int b_) : l(l_), t(t_), r(r_), b(b_) {}
  bool In(double x, double y) const override { return x >= l && x < r && y >= t && y < b; }
};

// A rectangle whose corners are quarters of a w x h ellipse; an ellipse larger than the rectangle
// is limited to it.
struct TRoundRectShape : TShape {
  double l, t, r, b, rx, ry;
  TRoundRectShape(int l_, int t_, int r_, int b_, int w, int h) : l(l_), t(t_), r(r_), b(b_) {
    // w and h are full ellipse axes, halved here into radii. Limiting them to half the rectangle
    // keeps opposite corner centres from crossing, which the choice of ex and ey in In depends on.
    rx = std::min(std::abs(w) / 2.0, (r - l) / 2.0);
    ry = std::min(std::abs(h) / 2.0, (b - t) / 2.0);
  }
  bool In(double x, double y) const override {
    if (!(x >= l && x < r && y >= t && y < b)) return false;
    // Without a radius this is a plain rectangle, and returning here also avoids dividing by zero
    // below.
    if (rx <= 0 || ry <= 0) return true;
    // ex and ey are the centre of the nearest corner ellipse, or the point itself along the
    // straight parts, where the distance becomes 0 and the point is inside. With l = t = 0 and
    // both radii 3, the point (1, 1) gives 4/9 + 4/9 < 1 and is in, while (0.5, 0.5) gives about
    // 1.39 and is out.
    const double ex = x < l + rx ? l + rx : x > r - rx ? r - rx : x;
    const double ey = y < t + ry ? t + ry : y > b - ry ? b - ry : y;
    const double dx = (x - ex) / rx, dy = (y - ey) / ry;
    return dx * dx + dy * dy < 1;
  }
  // Probes 16 points on a circle around the centre and reports a change of membership. The radius
  // of 0.49 stays within the pixel, so the straight edges on whole coordinates don't count as
  // near; the rounded corners do.
  bool Near(double x, double y) const override {
    const bool at = In(x, y);
    for (int k = 0; k < 16; ++k) {
      const double a = k * M_PI / 8;
      if (In(x + 0.49 * std::cos(a), y + 0.49 * std::sin(a)) != at) return true;
    }
    return false;
  }
};

// A closed polygon filled by winding number.
struct TPolygonShape : TShape {
  std::vector<TPoint> p;
  explicit TPolygonShape(std::vector<TPoint> points) : p(std::move(points)) {}
  bool In(double x, double y) const override {
    // Fewer than three points enclose no area. Sweep at 1 percent ends here with its centre and
    // one rim point, though Near still reports the pixels along that line.
    if (p.size() < 3) return false;
    int winding = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      const TPoint a = p[i], b = p[(i + 1) % p.size()];
      // The sign of this cross product tells on which side of the edge a -> b the point lies, so
      // that just the crossings on one side of it are counted.
      const double side = double(b.x - a.x) * (y - a.y) - (x - a.x) * double(b.y - a.y);
      // Each edge includes its upper end and excludes its lower one, so a vertex shared by two
      // edges isn't counted twice and horizontal edges count for nothing. Edges going down the
      // frame add and edges going up subtract, which keeps self-overlapping outlines filled.
      if (a.y <= y) {
        if (b.y > y && side > 0) ++winding;
      } else if (b.y <= y && side < 0) {
        --winding;
      }
    }
    return winding != 0;
  }
  bool Near(double x, double y) const override {
    for (size_t i = 0; i < p.size(); ++i) {
      const double ax = p[i].x, ay = p[i].y, bx = p[(i + 1) % p.size()].x, by = p[(i + 1) % p.size()].y;
      const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
      // s is the place on the edge closest to the point, from 0 at one end to 1 at the other.
      // Clamping it measures to the end points beyond the segment, and a zero-length edge, as when
      // all corners coincide at 0 percent, is treated as a single point.
      const double s = len2 == 0 ? 0 : std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0, 1.0);
      if (std::hypot(x - ax - s * dx, y - ay - s * dy) < 0.5) return true;
    }
    return false;
  }
};

enum TCombine { cOr, cXor, cAnd };
struct TCombined : TShape {
  std::vector<PShape> parts;
  TCombine how;
  TCombined(std::vector<PShape> p, TCombine h) : parts(std::move(p)), how(h) {}
  // With no parts cOr and cXor contain nothing, whereas cAnd would contain everything. Rows use an
  // empty Union as the region that covers no pixel.
  bool In(double x, double y) const override {
    if (how == cOr) return std::any_of(parts.begin(), parts.end(), [&](auto& s) { return s->In(x, y); });
    if (how == cAnd) return std::all_of(parts.begin(), parts.end(), [&](auto& s) { return s->In(x, y); });
    bool v = false;
    for (auto& s : parts) v ^= s->In(x, y);
    return v;
  }
  // An edge of one part counts even where another part covers it, so the tolerance can be wider
  // than the outline of the combination, but it doesn't miss an edge of a part.
  bool Near(double x, double y) const override {
    return std::any_of(parts.begin(), parts.end(), [&](auto& s) { return s->Near(x, y); });
  }
};

inline PShape Rect(int l, int t, int r, int b) { return std::make_shared<TRectShape>(l, t, r, b); }
inline PShape RoundRect(int l, int t, int r, int b, int w, int h) {
  return std::make_shared<TRoundRectShape>(l, t, r, b, w, h);
}
inline PShape Polygon(std::vector<TPoint> p) { return std::make_shared<TPolygonShape>(std::move(p)); }
inline PShape Triangle(int x1, int y1, int x2, int y2, int x3, int y3) {
  return Polygon({{x1, y1}, {x2, y2}, {x3, y3}});
}
inline PShape Union(std::vector<PShape> p) { return std::make_shared<TCombined>(std::move(p), cOr); }
inline PShape Xor(PShape a, PShape b) { return std::make_shared<TCombined>(std::vector{a, b}, cXor); }
inline PShape And(PShape a, PShape b) { return std::make_shared<TCombined>(std::vector{a, b}, cAnd); }

// ---- what a row draws ----

// A copy of rect src of the to-picture (or of the frame as it was before the copy) onto dst.
// A mirrored destination runs the other way; its edges are those of a system stretch whose
// rectangle was given right + 1 .. left - 1, which covers left .. right + 1.
struct TOp {
  TRect src, dst;
  bool fromFrame = false;
  bool mirrorX = false, mirrorY = false;
  // False means a pixel for pixel copy, possibly moved: equal sizes at different places are not
  // scaled.
  bool Scaled() const {
    return mirrorX || mirrorY || src.Right - src.Left != dst.Right - dst.Left ||
           src.Bottom - src.Top != dst.Bottom - dst.Top;
  }
  // The frame pixels it writes, before clipping to the frame.
  TRect Covered() const {
    TRect c = dst;
    // The exclusive right edge moves by two because the stretch also writes columns Right and
    // Right + 1. A destination of 10 .. 14 writes pixels 10 to 15, so its covered edge is 16.
    if (mirrorX) c.Right += 2;
    if (mirrorY) c.Bottom += 2;
    return c;
  }
};

// A row fills either ops or region. region is null for rows made of copies, and possible is null
// except for the random rows, where it encloses region: pixels between the two may show either
// picture.
struct TGolden {
  std::vector<TOp> ops;  // drawn in order
  PShape region;         // the to-picture drawn through this clip (always covered when random)
  PShape possible;       // random rows: the widest part that may be covered
};

inline TOp Copy(TRect r) { return {r, r}; }
inline TOp Stretch(TRect s, TRect d) { return {s, d}; }
inline TOp StretchAll(const TSz& s, TRect d) { return {{0, 0, s.W, s.H}, d}; }
inline TOp FrameTo(TRect s, TRect d) { return {s, d, true}; }

// Rolls: B beyond the revealed edge, mirrored. The source is limited to the picture first.
inline TOp Mirrored(const TSz& s, TRect src, TRect dst, bool x) {
  src = {std::max(src.Left, 0), std::max(src.Top, 0), std::min(src.Right, s.W), std::min(src.Bottom, s.H)};
  TOp op{src, dst};
  (x ? op.mirrorX : op.mirrorY) = true;
  return op;
}
// The far edge of the rolled strip when p pixels are revealed. The strip grows at the start, stays
// a tenth of the side in the middle and shrinks to nothing at the end: for size 100, p = 10 gives
// 15, p = 50 gives 60 and p = 90 gives 95.
inline int RollAhead(int p, int size) {
  if (p < size / 5) return p + p / 2;
  if (size < p + size / 5) return p + (size - p) / 2;
  return p + size / 10;
}
// RollAhead seen from the other end, with q = size - p as the revealed edge: for size 100, p = 10
// gives 85, p = 50 gives 40 and p = 90 gives 5.
inline int RollBack(int q, int p, int size) {
  if (size < q + size / 5) return q - p / 2;
  if (q < size / 5) return q - q / 2;
  return q - size / 10;
}

// Rectangles in (along, across) coordinates, turned into frame rectangles.
struct TAxisRects {
  // When set, along is y and across is x, so the same axis code serves both directions.
  bool vertical;
  // Not owned; the vector has to outlive the calls. Both axes of a row append to the same one.
  std::vector<PShape>* out;
  void operator()(int a1, int c1, int a2, int c2) const {
    out->push_back(vertical ? Rect(c1, a1, c2, a2) : Rect(a1, c1, a2, c2));
  }
};

// Bars: bands 5 wide every 10 growing along the axis (horizontal: along = W, across = H).
inline void BarsAxis(int len, int kind, int slack, int along, int across, TAxisRects put) {
  if (kind == 0) return;
  // First phase: one band of each pair grows, from the near side (kinds 2 and 4), the far side (1
  // and 5), or alternately from both (3). Callers that also want the gaps filled pass twice the
  // progress, so that len passes along at half time: with along = 100, 30 percent gives len = 60
  // and bands 0 .. 60.
  if (len <= along) {
    // A band that is within slack of the far side is drawn whole.
    const int n = along < len + slack ? along : len;
    for (int i = 0; i < across + 5; i += 10) {
      if (kind == 1 || kind == 5) put(along - n, i, along, i + 5);
      if (kind == 2 || kind == 4) put(0, i, n, i + 5);
      if (kind == 3) put(0, i + 5, n, i + 10), put(along - n, i, along, i + 5);
    }
  } else {
    // Second phase: the first bands are complete and the gaps grow. Kind 4 fills them from the far
    // side and kind 5 from the near one, opposite to their first bands. With along = 100 and len =
    // 160, kind 2 fills 0 .. 60 and kind 1 fills 40 .. 100. The limit of across + 5 is needed for
    // a last partial band: with across = 12, i = 15 still draws 10 .. 15.
    for (int i = 5; i < across + 5; i += 10) {
      put(0, i - 5, along, i);
      if (kind == 1 || kind == 4) put(2 * along - len, i, along, i + 5);
      if (kind == 2 || kind == 5) put(0, i, len - along, i + 5);
    }
  }
}
inline PShape Bars(int a, int b, int hKind, int vKind, int slack, const TSz& s) {
  std::vector<PShape> r;
  BarsAxis(a, hKind, slack, s.W, s.H, {false, &r});
  BarsAxis(b, vKind, slack, s.H, s.W, {true, &r});
  return Union(r);
}

// Shreds: every band's edge lies at its length plus a jitter of -(c-1) .. c-1. Where two pieces
// meet in the middle (kind 4) the far piece may reach one pixel further, which closes an odd side.
inline void ShredAxis(int len, int kind, int along, int across, TAxisRects sure, TAxisRects wide) {
  if (kind == 0) return;
  // The jitter falls to zero once len reaches along, so sure and wide coincide for most kinds at
  // the end. With along = 70 and len = 30, c is 10 and j is 9, and kind 2 surely covers 0 .. 21
  // and at most 0 .. 39.
  const int c = len < along ? along / 7 : 0, j = std::max(c - 1, 0);
  // lo and hi try each possible jitter instead of just the two ends, so the bounds hold whatever
  // the integer division in f does with negative values.
  auto lo = [&](auto f) { int v = f(-j); for (int k = -j; k <= j; ++k) v = std::min(v, f(k)); return v; };
  auto hi = [&](auto f) { int v = f(-j); for (int k = -j; k <= j; ++k) v = std::max(v, f(k)); return v; };
  for (int i = 0; i < across; i += 5) {
    // Each band is lengthened by the remainder of across, so bands overlap and the last one
    // reaches the edge: with across = 12 they are 0 .. 7, 5 .. 12 and 10 .. 17.
    const int e = i + 5 + across % 5;
    auto both = [&](int sa1, int sa2, int wa1, int wa2) { sure(sa1, i, sa2, e), wide(wa1, i, wa2, e); };
    switch (kind) {
      case 1: both(along - len + j, along, along - len - j, along); break;
      case 2: both(0, len - j, 0, len + j); break;
      // Grows from the middle to both sides. The sure part stops at the innermost edge the jitter
      // allows and the wide part at the outermost, so hi and lo swap roles between left and right.
      case 3: {
        auto left = [&](int k) { return (along - len + k) / 2; };
        auto right = [&](int k) { return (along + len + k) / 2; };
        both(hi(left), along / 2, lo(left), along / 2);
        both(along / 2, lo(right), along / 2, hi(right));
        break;
      }
      default: {
        // Grows from both sides to the middle. At along = len = 71 half is 35, so the sure pieces
        // are 0 .. 35 and 36 .. 71; halfUp is 36 and lets the wide far piece start at 35, which
        // leaves that column open to either picture.
        auto half = [&](int k) { return (len + k) / 2; };
        auto halfUp = [&](int k) { return (len + k + 1) / 2; };
        both(along - lo(half), along, along - hi(halfUp), along);
        both(0, lo(half), 0, hi(half));
        break;
      }
    }
  }
}

// Speckles: a solid band up to the front and blocks of f at most n blocks ahead of it.
inline void SpeckleAxis(int p, int kind, int along, int across, TAxisRects sure, TAxisRects wide) {
  if (kind == 0) return;
  // z is how far speckles may run ahead, a tenth of the axis, and zero once the front has arrived.
  // f is at least 2 because the loop steps by f / 2, which must not become 0. With along = 800, z
  // is 80, f is 4 and n is 20, so wide reaches 80 pixels past the front.
  const int z = p < along ? along / 10 : 0, f = std::max(z / 20, 2), n = z / f;
  for (int i = 0; i < across; i += f / 2) {
    if (kind == 1)
      sure(along - p, i, along, i + f), wide(along - p - f * n, i, along, i + f);
    else
      sure(0, i, p, i + f), wide(0, i, p + f * n, i + f);
  }
}

template <typename Axis>
TGolden Random2(Axis axis, int a, int b, int hKind, int vKind, const TSz& s) {
  // Both axes feed the same pair of lists, because a pixel covered by either axis is covered. A
  // kind of 0 switches its axis off.
  std::vector<PShape> sure, wide;
  axis(a, hKind, s.W, s.H, TAxisRects{false, &sure}, TAxisRects{false, &wide});
  axis(b, vKind, s.H, s.W, TAxisRects{true, &sure}, TAxisRects{true, &wide});
  return {{}, Union(sure), Union(wide)};
}
inline TGolden Shreds(int a, int b, int h, int v, const TSz& s) { return Random2(ShredAxis, a, b, h, v, s); }
inline TGolden Speckles(int h, int v, const TSz& s) { return Random2(SpeckleAxis, s.pw, s.ph, h, v, s); }

// Turns offsets from the centre and rounds them before adding it back, so the centre stays fixed.
// With y pointing down a positive angle turns clockwise: (10, 0) from the centre goes to (0, 10)
// after a quarter turn.
inline std::vector<TPoint> Rotate(std::vector<TPoint> pts, int cx, int cy, double angle) {
  for (TPoint& p : pts) {
    const double dx = p.x - cx, dy = p.y - cy;
    p = {int(std::lround(dx * std::cos(angle) - dy * std::sin(angle))) + cx,
         int(std::lround(dx * std::sin(angle) + dy * std::cos(angle))) + cy};
  }
  return pts;
}

// Strips of the blinds: from the left (0), right (1), top (2) or bottom (3), period p.
inline std::vector<PShape> Strips(const TSz& s, int percent, int side, int p) {
  std::vector<PShape> r;
  // The strip width, rounded down; at 100 percent it equals the period and the strips join. With p
  // = 20 at 30 percent d is 6, so side 0 gives 0 .. 6, 20 .. 26 and so on, and side 1 on W = 50
  // gives 44 .. 50, 24 .. 30 and 4 .. 10. p must be at least 1 or these loops don't end.
  const int d = percent * p / 100;
  if (side == 0) for (int x = 0; x < s.W; x += p) r.push_back(Rect(x, 0, x + d, s.H));
  if (side == 1) for (int x = s.W; x >= 0; x -= p) r.push_back(Rect(x - d, 0, x, s.H));
  if (side == 2) for (int y = 0; y < s.H; y += p) r.push_back(Rect(0, y, s.W, y + d));
  if (side == 3) for (int y = s.H; y >= 0; y -= p) r.push_back(Rect(0, y - d, s.W, y));
  return r;
}
// The period is the progress itself, so strips get fewer as they get wider. On W = 200, 25 percent
// gives a period of 50 with strips of 12, and 100 percent a single strip over the whole frame.
inline PShape Uneven(const TSz& s, int percent, int side) {
  return Union(Strips(s, percent, side, std::max(side < 2 ? s.pw : s.ph, 1)));
}
inline PShape BandsWithStrips(const TSz& s, int percent, int side) {
  const bool across = side < 2;  // horizontal bands
  // p1 is the distance between band centres and d half a band's width. On a 180 x 90 frame u is 2
  // and p1 is 45, so at 50 percent d is 11 and the bands are 11 .. 33 and 56 .. 78. At 100 percent
  // d is 22 and an odd p1 leaves a row between bands, which the strips cover, being one full-frame
  // strip by then.
  const int u = std::max(s.u, 1), p1 = std::max((across ? s.H : s.W) / u, 1), d = percent * p1 / 200;
  std::vector<PShape> r = Strips(s, percent, side, std::max(across ? s.pw : s.ph, 1));
  // Tests the band's start, not its centre, so a band centred beyond the edge still adds the part
  // that reaches into the frame.
  for (int m = p1 / 2; m - d < (across ? s.H : s.W); m += p1)
    r.push_back(across ? Rect(0, m - d, s.W, m + d) : Rect(m - d, 0, m + d, s.H));
  return Union(r);
}

inline PShape Sweep(const TSz& s, int percent, bool clockwise) {
  const int cx = s.W / 2, cy = s.H / 2;
  // The distance from the centre to the top left corner, rounded up, so that the rim points lie on
  // or outside the frame.
  const int radius = int(std::ceil(std::sqrt(double(cx) * cx + double(cy) * cy)));
  std::vector<TPoint> p{{cx, cy}};
  for (int k = 0; k < percent; ++k) {
    // Starts straight up and moves 3.6 degrees for each percent. The polygon closes from the last
    // rim point back to the centre, so it spans percent - 1 steps: 86.4 degrees at 25 percent.
    const double a = -M_PI / 2 + (clockwise ? 1 : -1) * k * M_PI / 50;
    p.push_back({cx + int(std::lround(radius * std::cos(a))), cy + int(std::lround(radius * std::sin(a)))});
  }
  return Polygon(p);
}

// Type t at percent on a W x H frame.
inline TGolden Row(int t, int W, int H, int percent) {
  const TSz s = Sizes(W, H, percent);
  // The local u is raised to 1 for the divisions below; the bars get the raw s.u as slack, where 0
  // is fine.
  const int pw = s.pw, ph = s.ph, u = std::max(s.u, 1), cx = W / 2, cy = H / 2;
  auto region = [](PShape r) { return TGolden{{}, r, nullptr}; };
  auto ops = [](std::vector<TOp> o) { return TGolden{o, nullptr, nullptr}; };
  switch (t) {
    case 31: return ops({StretchAll(s, {0, 0, pw, H})});
    case 32: return ops({StretchAll(s, {W - pw, 0, W, H})});
    case 33: return ops({StretchAll(s, {0, 0, W, ph})});
    case 34: return ops({StretchAll(s, {0, H - ph, W, H})});
    case 35: return ops({StretchAll(s, {0, 0, pw, ph})});
    case 36: return ops({StretchAll(s, {W - pw, 0, W, ph})});
    case 37: return ops({StretchAll(s, {0, H - ph, pw, H})});
    case 38: return ops({StretchAll(s, {W - pw, H - ph, W, H})});
    // The revealed part is stretched to a width that overhangs the frame by what is still missing.
    // With W = 100 and pw = 25, columns 75 .. 100 go to -75 .. 100; at 100 percent it becomes a
    // plain copy.
    case 39: return ops({Stretch({W - pw, 0, W, H}, {pw - W, 0, W, H})});
    case 40: return ops({Stretch({0, 0, pw, H}, {0, 0, 2 * W - pw, H})});
    case 41: return ops({Stretch({0, H - ph, W, H}, {0, ph - H, W, H})});
    case 42: return ops({Stretch({0, 0, W, ph}, {0, 0, W, 2 * H - ph})});
    case 43: return ops({Stretch({(W - pw) / 2, 0, (W + pw) / 2, H}, {pw - W, 0, 2 * W - pw, H})});
    case 44: return ops({Stretch({0, (H - ph) / 2, W, (H + ph) / 2}, {0, ph - H, W, 2 * H - ph})});
    case 45:
      return ops({Stretch({0, 0, W / 2 + 1, H}, {0, 0, pw / 2 + 1, H}),
                  Stretch({W / 2, 0, W, H}, {W - pw / 2 - 1, 0, W, H})});
    case 46:
      return ops({Stretch({0, 0, W, H / 2 + 1}, {0, 0, W, ph / 2 + 1}),
                  Stretch({0, H / 2, W, H}, {0, H - ph / 2 - 1, W, H})});
    case 47: return ops({StretchAll(s, {0, (H - ph) / 2, W, (H + ph) / 2})});
    case 48: return ops({StretchAll(s, {(W - pw) / 2, 0, (W + pw) / 2, H})});
    case 49: return ops({Copy({0, 0, pw, ph})});
    case 50: return ops({Copy({W - pw, 0, W, ph})});
    case 51: return ops({Copy({0, H - ph, pw, H})});
    case 52: return ops({Copy({W - pw, H - ph, W, H})});
    case 53: return ops({Copy({0, (H - ph) / 2, W, (H + ph) / 2})});
    // The extra pixel on each piece closes the middle of an odd side: at W = pw = 101 the pieces
    // are 0 .. 51 and 50 .. 101. It also means one column is drawn at each side when pw is 0.
    case 54: return ops({Copy({0, 0, pw / 2 + 1, H}), Copy({W - pw / 2 - 1, 0, W, H})});
    case 55: return ops({Copy({(W - pw) / 2, 0, (W + pw) / 2, H})});
    // The rest of the frame shows a narrow slice next to the revealed edge, stretched over it.
    // With W = 900, u is 10 and the slice is 90 wide: at pw = 225 columns 585 .. 675 fill 0 ..
    // 675. Near the end the limit at 0 makes source and destination equal.
    case 56: return ops({Copy({W - pw, 0, W, H}), Stretch({std::max(W - pw - W / u, 0), 0, W - pw, H}, {0, 0, W - pw, H})});
    case 57: return ops({Copy({0, 0, pw, H}), Stretch({pw, 0, std::min(pw + W / u, W), H}, {pw, 0, W, H})});
    case 58: return ops({Copy({0, H - ph, W, H}), Stretch({0, std::max(H - ph - H / u, 0), W, H - ph}, {0, 0, W, H - ph})});
    case 59: return ops({Copy({0, 0, W, ph}), Stretch({0, ph, W, std::min(ph + H / u, H)}, {0, ph, W, H})});
    case 60: {
      const int r = RollAhead(pw, W);
      return ops({Mirrored(s, {r, 0, 2 * r - pw, H}, {pw, 0, r, H}, true), Copy({0, 0, pw, H})});
    }
    case 61: {
      const int q = W - pw, r = RollBack(q, pw, W);
      // The roll has to come first: its two extra columns reach past q, and the copy then
      // overwrites them.
      return ops({Mirrored(s, {2 * r - q, 0, r, H}, {r, 0, q, H}, true), Copy({q, 0, W, H})});
    }
    case 62: {
      const int r = RollAhead(ph, H);
      return ops({Mirrored(s, {0, r, W, 2 * r - ph}, {0, ph, W, r}, false), Copy({0, 0, W, ph})});
    }
    case 63: {
      const int q = H - ph, r = RollBack(q, ph, H);
      return ops({Mirrored(s, {0, 2 * r - q, W, r}, {0, r, W, q}, false), Copy({0, q, W, H})});
    }
    // The destination is as large as the picture, so this slides it in unscaled: with W = 100 and
    // pw = 30 it lies at -70 .. 30.
    case 64: return ops({StretchAll(s, {pw - W, 0, pw, H})});
    case 65: return ops({StretchAll(s, {W - pw, 0, 2 * W - pw, H})});
    case 66: return ops({StretchAll(s, {0, ph - H, W, ph})});
    case 67: return ops({StretchAll(s, {0, H - ph, W, 2 * H - ph})});
    case 68: return ops({Copy({0, 0, W, ph / 2 + 1}), Copy({0, H - ph / 2 - 1, W, H})});
    case 69: return ops({Stretch({0, 0, pw, ph}, {0, 0, 2 * W - pw, 2 * H - ph})});
    case 70: return ops({Stretch({W - pw, 0, W, ph}, {pw - W, 0, W, 2 * H - ph})});
    case 71: return ops({Stretch({0, H - ph, pw, H}, {0, ph - H, 2 * W - pw, H})});
    case 72: return ops({Stretch({W - pw, H - ph, W, H}, {pw - W, ph - H, W, H})});
    case 73:
      return ops({Stretch({(W - pw) / 2, (H - ph) / 2, (W + pw) / 2, (H + ph) / 2},
                          {pw - W, ph - H, 2 * W - pw, 2 * H - ph})});
    case 74: {
      const int a = pw / 2 + 1, b = ph / 2 + 1;
      return ops({Copy({0, 0, a, b}), Copy({0, H - b, a, H}), Copy({W - a, H - b, W, H}), Copy({W - a, 0, W, b})});
    }
    case 75:
      return ops({Stretch({0, 0, W / 2 + 1, H / 2 + 1}, {0, 0, pw / 2 + 1, ph / 2 + 1}),
                  Stretch({0, H / 2 + 1, W / 2 + 1, H}, {0, H - ph / 2, pw / 2 + 1, H}),
                  Stretch({W / 2 + 1, H / 2 + 1, W, H}, {W - pw / 2, H - ph / 2, W, H}),
                  Stretch({W / 2 + 1, 0, W, H / 2 + 1}, {W - pw / 2, 0, W, ph / 2 + 1})});
    case 76:
      // The quarters slide in from left, top, right and bottom, overlapping around the middle.
      // Rounding can make a destination a pixel smaller than its source, which turns the copy into
      // a stretch: W = 100 and pw = 25 give 50 columns for 51.
      return ops({Stretch({0, 0, W / 2 + 1, H / 2 + 1}, {(pw - W) / 2, 0, pw / 2 + 1, H / 2 + 1}),
                  Stretch({W / 2 - 1, 0, W, H / 2 + 1}, {W / 2 - 1, (ph - H) / 2, W, ph / 2 + 1}),
                  Stretch({W / 2 + 1, H / 2 - 1, W, H}, {W - pw / 2, H / 2 - 1, W + (W - pw) / 2, H}),
                  Stretch({0, H / 2 + 1, W / 2 + 1, H}, {0, H - ph / 2, W / 2 + 1, H + (H - ph) / 2})});
    // The rounded side leads. With W = 100 and pw = 25 its tip is at 50 and the curve starts at
    // -50; the rectangle runs to 2 * pw so that at 100 percent the curve starts at W, outside the
    // frame.
    case 77: return region(RoundRect(-2 * W, -5, 2 * pw, H + 5, 2 * W, 2 * W));
    case 78: return region(RoundRect(W - 2 * pw, -5, 3 * W, H + 5, 2 * W, 2 * W));
    case 79: return region(RoundRect(-5, -2 * H, W + 5, 2 * ph, 2 * H, 2 * H));
    case 80: return region(RoundRect(-5, H - 2 * ph, W + 5, 3 * H, 2 * H, 2 * H));
    case 81: return region(Bars(2 * pw, 0, 2, 0, s.u, s));
    case 82: return region(Bars(2 * pw, 0, 1, 0, s.u, s));
    case 83: return region(Bars(0, 2 * ph, 0, 2, s.u, s));
    case 84: return region(Bars(0, 2 * ph, 0, 1, s.u, s));
    case 85: return region(Bars(2 * pw, 0, 4, 0, s.u, s));
    case 86: return region(Bars(2 * pw, 0, 5, 0, s.u, s));
    case 87: return region(Bars(0, 2 * ph, 0, 4, s.u, s));
    case 88: return region(Bars(0, 2 * ph, 0, 5, s.u, s));
    // Kind 3 takes pw once, since both sets of bands grow together and fill the frame at len = W.
    case 89: return region(Bars(pw, 0, 3, 0, 0, s));
    case 90: return region(Bars(0, ph, 0, 3, 0, s));
    case 91: return Shreds(pw, 0, 2, 0, s);
    case 92: return Shreds(pw, 0, 1, 0, s);
    case 93: return Shreds(0, ph, 0, 2, s);
    case 94: return Shreds(0, ph, 0, 1, s);
    case 95: return Shreds(pw, ph, 2, 2, s);
    case 96: return Shreds(pw, ph, 1, 2, s);
    case 97: return Shreds(pw, ph, 2, 1, s);
    case 98: return Shreds(pw, ph, 1, 1, s);
    case 99: return Shreds(pw, ph, 2, 3, s);
    case 100: return Shreds(pw, ph, 1, 3, s);
    case 101: return Shreds(pw, ph, 3, 2, s);
    case 102: return Shreds(pw, ph, 3, 1, s);
    case 103: return Shreds(pw, ph, 4, 4, s);
    case 104: return Shreds(pw, ph, 3, 3, s);
    case 105: return Shreds(0, ph, 0, 4, s);
    case 106: return Shreds(pw, 0, 4, 0, s);
    case 107: return Shreds(0, ph, 0, 3, s);
    case 108: return Shreds(pw, 0, 3, 0, s);
    case 109: {
      // The half size pw / u goes with a spacing of W / n, about 2 * W / u, so neighbours meet at
      // the end: a side of 900 has u = 10, a spacing of 180 and a half size of 90.
      const int pw1 = pw / u, ph1 = ph / u, n = s.u > 1 ? s.u / 2 : 1, w1 = W / n, h1 = H / n;
      std::vector<PShape> r;
      for (int c = n; c >= 0; --c)
        for (int d = n; d >= 0; --d) r.push_back(Rect(d * w1 - pw1, c * h1 - ph1, d * w1 + pw1, c * h1 + ph1));
      return region(Union(r));
    }
    case 110: {
      // Here the progress is divided by n, because half of each square is cut off by the diagonal.
      // At 100 percent pw1 equals w1 and the diagonal runs through the grid point, so the whole
      // cell above and to the left of it is covered.
      const int n = s.u > 1 ? s.u / 2 : 1, pw1 = pw / n, ph1 = ph / n, w1 = W / n, h1 = H / n;
      std::vector<PShape> r;
      for (int c = n; c >= 0; --c)
        for (int d = n; d >= 0; --d) {
          const int x = d * w1 - pw1, y = c * h1 - ph1;
          r.push_back(Triangle(x, y, d * w1 + pw1, y, x, c * h1 + ph1));
        }
      return region(Union(r));
    }
    case 111: return region(RoundRect(-2 * W, -2 * H, 2 * pw, 2 * ph, 2 * W, 2 * H));
    case 112: return region(RoundRect(W - 2 * pw, -2 * H, 3 * W, 2 * ph, 2 * W, 2 * H));
    case 113: return region(RoundRect(-2 * W, H - 2 * ph, 2 * pw, 3 * H, 2 * W, 2 * H));
    case 114: return region(RoundRect(W - 2 * pw, H - 2 * ph, 3 * W, 3 * H, 2 * H, 2 * H));
    case 115: return region(RoundRect(W / 2 - pw, H / 2 - ph, W / 2 + pw, H / 2 + ph, pw * 9 / 5, ph * 9 / 5));
    case 116:
      // The frame minus a shrinking rounded hole. At 0 percent the hole encloses the frame and
      // nothing shows; at 100 percent it is empty and the whole frame does. Outside the frame the
      // xor also yields true, so this is meaningful for frame pixels alone.
      return region(Xor(Rect(0, 0, W, H), RoundRect(pw - W / 2, ph - H / 2, (3 * W) / 2 - pw, (3 * H) / 2 - ph,
                                                      (W - pw) * 9 / 5, (H - ph) * 9 / 5)));
    case 117: return region(Bars(2 * pw, 2 * ph, 2, 2, s.u, s));
    case 118: return region(Bars(2 * pw, 2 * ph, 1, 2, s.u, s));
    case 119: return region(Bars(2 * pw, 2 * ph, 2, 1, s.u, s));
    case 120: return region(Bars(2 * pw, 2 * ph, 1, 1, s.u, s));
    case 121: return region(Bars(2 * pw, 2 * ph, 4, 4, s.u, s));
    case 122: return region(Bars(2 * pw, 2 * ph, 5, 4, s.u, s));
    case 123: return region(Bars(2 * pw, 2 * ph, 4, 5, s.u, s));
    case 124: return region(Bars(2 * pw, 2 * ph, 5, 5, s.u, s));
    case 125: return region(Bars(pw, ph, 3, 2, s.u, s));
    case 126: return region(Bars(pw, ph, 3, 1, s.u, s));
    case 127: return region(Bars(pw, ph, 2, 3, s.u, s));
    case 128: return region(Bars(pw, ph, 3, 3, 0, s));
    case 129: return region(Bars(pw, ph, 1, 3, s.u, s));
    case 130: return region(And(Bars(2 * pw, 2 * ph, 1, 1, s.u, s), Bars(2 * pw, 2 * ph, 2, 2, s.u, s)));
    // The legs are twice the progress: at 50 percent they reach the neighbouring corners, and at
    // 100 percent the slanted edge passes through the opposite corner.
    case 131: return region(Triangle(0, 0, 2 * pw, 0, 0, 2 * ph));
    case 132: return region(Triangle(W, 0, W - 2 * pw, 0, W, 2 * ph));
    case 133: return region(Triangle(0, H, 2 * pw, H, 0, H - 2 * ph));
    case 134: return region(Triangle(W, H, W - 2 * pw, H, W, H - 2 * ph));
    case 135: return region(Union({Triangle(W, 0, 0, 0, W, ph), Triangle(W, H, 0, H, 0, H - ph)}));
    case 136: return region(Union({Triangle(0, H, 0, 0, pw, H), Triangle(W, H, W, 0, W - pw, 0)}));
    case 137: return region(percent == 0 ? Union({}) : Sweep(s, percent, true));
    case 138: return region(percent == 0 ? Union({}) : Sweep(s, percent, false));
    case 139:
      return region(Union({Triangle(cx, cy, 0, H, 0, H - ph), Triangle(0, 0, pw, 0, cx, cy),
                           Triangle(W - pw, H, cx, cy, W, H), Triangle(cx, cy, W, 0, W, ph)}));
    // The far halves are pw - pw÷2 and ph - ph÷2, so that an odd side is covered at 100 %.
    case 140: {
      const int l = cx - pw / 2, r = cx + pw - pw / 2, t = cy - ph / 2, b = cy + ph - ph / 2;
      // The angle makes one full turn over 100 percent, so the rectangle ends upright and fits the
      // frame.
      return region(Polygon(Rotate({{l, t}, {r, t}, {r, b}, {l, b}}, cx, cy, percent * M_PI / 50)));
    }
    case 141: {
      const int l = cx - pw / 2, r = cx + pw - pw / 2, t = cy - ph / 2, b = cy + ph - ph / 2;
      return region(Polygon(Rotate({{cx - 2 * pw, cy}, {l, t}, {cx, cy - 2 * ph}, {r, t}, {cx + 2 * pw, cy},
                                    {r, b}, {cx, cy + 2 * ph}, {l, b}},
                                   cx, cy, percent * M_PI / 50)));
    }
    case 142: return Speckles(2, 0, s);
    case 143: return Speckles(1, 0, s);
    case 144: return Speckles(0, 2, s);
    case 145: return Speckles(0, 1, s);
    // The order matters: the frame moves aside first, then the new part fills the freed columns.
    // Drawn the other way round, the shift would overwrite the new part.
    case 146: return ops({FrameTo({pw, 0, W, H}, {0, 0, W - pw, H}), Stretch({0, 0, pw, H}, {W - pw, 0, W, H})});
    case 147: return ops({FrameTo({0, 0, W - pw, H}, {pw, 0, W, H}), Stretch({W - pw, 0, W, H}, {0, 0, pw, H})});
    case 148: return ops({FrameTo({0, ph, W, H}, {0, 0, W, H - ph}), Stretch({0, 0, W, ph}, {0, H - ph, W, H})});
    case 149: return ops({FrameTo({0, 0, W, H - ph}, {0, ph, W, H}), Stretch({0, H - ph, W, H}, {0, 0, W, ph})});
    // Unlike the rows above, the whole frame is squeezed into the remaining part instead of being
    // pushed out.
    case 150: return ops({FrameTo({0, 0, W, H}, {0, 0, W - pw, H}), Stretch({0, 0, pw, H}, {W - pw, 0, W, H})});
    case 151: return ops({FrameTo({0, 0, W, H}, {pw, 0, W, H}), Stretch({W - pw, 0, W, H}, {0, 0, pw, H})});
    case 152: return ops({FrameTo({0, 0, W, H}, {0, 0, W, H - ph}), Stretch({0, 0, W, ph}, {0, H - ph, W, H})});
    case 153: return ops({FrameTo({0, 0, W, H}, {0, ph, W, H}), Stretch({0, H - ph, W, H}, {0, 0, W, ph})});
    // The period must be at least 1 for Strips to advance, and a small side divided by u could
    // give 0.
    case 154: return region(Union(Strips(s, percent, 2, std::max(H / u, 1))));
    case 155: return region(Union(Strips(s, percent, 0, std::max(W / u, 1))));
    case 156: return region(Uneven(s, percent, 0));
    case 157: return region(Uneven(s, percent, 1));
    case 158: return region(Uneven(s, percent, 2));
    case 159: return region(Uneven(s, percent, 3));
    case 160: return region(BandsWithStrips(s, percent, 0));
    case 161: return region(BandsWithStrips(s, percent, 1));
    case 162: return region(BandsWithStrips(s, percent, 2));
    case 163: return region(BandsWithStrips(s, percent, 3));
    // Types outside the table give no ops and null shapes, so callers have to check region before
    // using it.
    default: return {};
  }
}

}  // namespace golden
