// TKelvoraVect: text objects, straight or along a curve, and the built-in curve shapes.
#include <QString>
#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/vector/vector_draw_internal.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "platform/codepage_1252.h"

namespace {
// One degree in radians, rounded up in the last digit, so that 360 steps end just past a full turn
// and a full sweep yields 361 points.
constexpr double kDegree = 0.01745329252;

// Turns a step along the curve into a font escapement in tenths of a degree, counterclockwise.
// Screen y grows downwards, hence the minus on dy. A step of (-1, 0) gives atan 0, plus pi, so
// 1800. Steps with almost no dx skip the division: downwards gives 2700, upwards or no movement at
// all 900.
int32_t FollowEscapement(double dx, double dy) {
  if (std::abs(dx) >= 0.01) {
    double angle = std::atan(-dy / dx);
    if (dx < 0) angle += M_PI;
    return KVTrunc(angle * 1800 / M_PI + 0.5);
  }
  return dy > 0 ? 2700 : 900;
}

// The object's font at the drawing's zoom: lfHeight x zy, or the box height for lfHeight 0.
void SelectObjectFont(TCanvas& canvas, TKVVObject& obj, int32_t y1, int32_t y2, double zy) {
  if (!obj.LogFont) obj.LogFont = LOGFONT{};
  // The font record and its quality are stored in the object itself. Only the copy below is
  // scaled, so repeated drawing does not multiply the zoom into lfHeight.
  obj.LogFont->lfQuality = fqAntialiased;
  LOGFONT scaled = *obj.LogFont;
  scaled.lfHeight = scaled.lfHeight != 0 ? KVTrunc(scaled.lfHeight * zy) : KVSaturate32(int64_t(y2) - y1);
  KVFontFromLogFont(scaled, canvas.Font);
  canvas.Font.Color = obj.PenColor;
}
}  // namespace

// Caps the text at kKVMaxDrawnText bytes and keeps the part that the alignment would show: the end
// for right, the middle for center, otherwise the start. With 10 bytes too many, centered text
// loses 5 on either side.
std::string KVShownText(const std::string& text, TKVAlignment align) {
  if (text.size() <= kKVMaxDrawnText) return text;
  const size_t from = align == kvjRight ? text.size() - kKVMaxDrawnText
                      : align == kvjCenter ? (text.size() - kKVMaxDrawnText) / 2
                                           : 0;
  return text.substr(from, kKVMaxDrawnText);
}

// Spreads characters evenly along a curve given in fractions of the box, which w and h turn into
// pixels. A level curve from (0, 0.5) to (1, 0.5) with w 100, h 20 and count 4 has length 100 and
// step 25, so characters land at x 0, 25, 50 and 75, y 10, escapement 0.
std::vector<TKVCurveChar> KVPlaceCurveChars(const std::vector<TKVDPoint>& curve, double w, double h, size_t count,
                                           size_t limit) {
  std::vector<TKVCurveChar> placed;
  // count sets the spacing and limit only how many are placed, so a capped text keeps the spacing
  // of the whole one.
  const size_t placeable = std::min(count, limit);
  if (curve.empty() || count == 0) return placed;
  const auto scaled = [&](const TKVDPoint& p) { return TKVDPoint{p.x * w, p.y * h}; };
  double length = 0;
  for (size_t i = 1; i < curve.size(); ++i)
    length += std::hypot(std::abs(curve[i].x - curve[i - 1].x) * w, std::abs(curve[i].y - curve[i - 1].y) * h);
  const double step = std::trunc(length / double(count));
  TKVDPoint previous = scaled(curve[0]);
  // With less than one pixel per character, or a length that is not a number, nothing can be
  // walked: the characters all share the start point.
  if (!(step > 0)) {
    placed.assign(placeable, TKVCurveChar{previous, 0});
    return placed;
  }
  double counter = 0;
  TKVDPoint corner = previous;
  for (size_t i = 1; i < curve.size() && placed.size() < placeable; ++i) {
    const TKVDPoint point = scaled(curve[i]);
    // counter is the path length since the last placed character. What a segment leaves over is
    // carried across the corner into the next one.
    counter += std::hypot(point.x - corner.x, point.y - corner.y);
    corner = point;
    while (counter >= step && counter > 0 && placed.size() < placeable) {
      const double t = step / counter;
      const TKVDPoint next{previous.x + (point.x - previous.x) * t, previous.y + (point.y - previous.y) * t};
      placed.push_back(TKVCurveChar{previous, FollowEscapement(next.x - previous.x, next.y - previous.y)});
      previous = next;
      counter -= step;
    }
  }
  return placed;
}

void TKelvoraVect::DrawObjectText(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVVObject& obj,
                                  int32_t hobj, double zx, double zy, bool drawingAlpha, TRect& extent) {
  (void)zx;
  const bool edited = hobj == textEditing_ && !burning_;
  if (obj.Kind == kvkMEMO) {
    if (!edited) DrawMemoObject(canvas, x1, y1, x2, y2, obj, hobj, zy, drawingAlpha, extent);
    return;
  }
  if (obj.Kind != kvkTEXT || obj.Text.empty()) return;
  if (edited) {
    // The editor shows the text meanwhile, so only an unfilled frame one pixel outside the box is
    // drawn.
    canvas.Brush.Style = bsClear;
    canvas.Rectangle(KVSaturate32(int64_t(x1) - 1), KVSaturate32(int64_t(y1) - 1), KVSaturate32(int64_t(x2) + 1),
                     KVSaturate32(int64_t(y2) + 1));
    KVGrowExtent(extent, KVSaturate32(int64_t(x1) - 1), KVSaturate32(int64_t(y1) - 1));
    KVGrowExtent(extent, x2, y2);
    return;
  }
  const TFont saved = canvas.Font;
  SelectObjectFont(canvas, obj, y1, y2, zy);
  if (obj.CurvePoints.empty()) {
    const std::string text = Cp1252ToUtf8(KVShownText(obj.Text, obj.TextAlign));
    // Orientation is in tenths of a degree. The sine and cosine give the extent of the turned
    // text, from which the offsets in the box follow.
    const double q = canvas.Font.Orientation / 10.0 * M_PI / 180, sq = std::sin(q), cq = std::cos(q);
    const int32_t tw = canvas.TextWidth(text), th = canvas.TextHeight(text);
    const double boxW = double(x2) - x1, boxH = double(y2) - y1;
    // A box may span the whole int32 range: the offsets are counted in 64 bits.
    const auto trunc64 = [](double v) { return int64_t(std::trunc(v)); };
    // Centers vertically, with floor so that halves go up the screen even when the text is taller
    // than the box: unrotated, height 20 in a box of 41 gives 10, height 25 in a box of 20 gives
    // -3.
    const int64_t dy = int64_t(std::floor(double(trunc64(sq * tw + boxH - cq * th)) / 2.0));
    int64_t dx = 0;
    switch (obj.TextAlign) {
      case kvjLeft: dx = std::abs(trunc64(sq * th)); break;
      case kvjRight: dx = trunc64(boxW - cq * tw); break;
      default: dx = int64_t(std::floor(double(trunc64(boxW - cq * tw - sq * th)) / 2.0)); break;
    }
    canvas.Rectangle(x1, y1, KVSaturate32(int64_t(x2) + 1), KVSaturate32(int64_t(y2) + 1));
    // Cleared only after the rectangle, which still needs the object's brush; the text then leaves
    // that background alone.
    canvas.Brush.Style = bsClear;
    // The clip is narrowed to the box for this text only, and the caller's clip, or its absence,
    // is put back afterwards.
    const bool hadClip = canvas.HasClipRect();
    const TRect oldClip = canvas.GetClipRect();
    canvas.SetClipRect(TRect{x1, y1, x2, y2});
    canvas.TextOut(KVSaturate32(int64_t(x1) + dx), KVSaturate32(int64_t(y1) + dy), text);
    if (hadClip)
      canvas.SetClipRect(oldClip);
    else
      canvas.ResetClipRect();
    KVGrowExtent(extent, x1, y1);
    KVGrowExtent(extent, x2, y2);
  } else {
    const uint32_t align = canvas.SetTextAlign(TA_BASELINE | TA_CENTER);
    canvas.Brush.Style = bsClear;
    // One character a byte; the step counts them all, the first kKVMaxDrawnText are placed.
    const std::string text = Cp1252ToUtf8(KVShownText(obj.Text, kvjLeft));
    // Split into code points, because one Windows-1252 byte may take several bytes in UTF-8 and
    // each character is drawn on its own.
    const std::u32string characters = QString::fromStdString(text).toStdU32String();
    const std::vector<TKVCurveChar> placed = KVPlaceCurveChars(
        obj.CurvePoints, std::abs(double(x2) - x1), std::abs(double(y2) - y1), obj.Text.size(), characters.size());
    for (size_t i = 0; i < placed.size(); ++i) {
      const int32_t px = KVSaturate32(int64_t(x1) + KVTrunc(placed[i].at.x));
      const int32_t py = KVSaturate32(int64_t(y1) + KVTrunc(placed[i].at.y));
      // -10 means that the character follows the curve; other values turn all characters by the
      // same angle.
      canvas.Font.Orientation = obj.TextCurveCharRot != -10 ? obj.TextCurveCharRot : placed[i].escapement;
      const std::string glyph = QString::fromStdU32String(characters.substr(i, 1)).toStdString();
      canvas.TextOut(px, py, glyph);
      const TSize box = canvas.GlyphBlackBox(glyph);
      KVGrowExtent(extent, px, py);
      // A turned glyph can reach to any side of its anchor, so the extent grows by the glyph's box
      // in both directions.
      KVGrowExtent(extent, KVSaturate32(int64_t(px) - box.cx), KVSaturate32(int64_t(py) - box.cy));
      KVGrowExtent(extent, KVSaturate32(int64_t(px) + box.cx), KVSaturate32(int64_t(py) + box.cy));
    }
    canvas.SetTextAlign(align);
  }
  canvas.Font = saved;
}

// ---- curves ----

void TKelvoraVect::SetObjTextCurve(int32_t hobj, double x, double y) {
  // Points are fractions of the object's box and are appended in drawing order. One that is not
  // finite would spoil the curve's whole length, so it is dropped.
  PKVVObject obj = Live(hobj);
  if (!obj || !std::isfinite(x) || !std::isfinite(y)) return;
  obj->CurvePoints.push_back(TKVDPoint{x, y});
}

// Replaces the curve with a built-in shape. A shape without a case leaves the points empty, and
// DrawObjectText then draws the text straight.
void TKelvoraVect::SetObjTextCurveShape(int32_t hobj, TKVCurve shape, int32_t angle, bool direction) {
  PKVVObject obj = Live(hobj);
  if (!obj) return;
  std::vector<TKVDPoint>& points = obj->CurvePoints;
  points.clear();
  const double a = angle * M_PI / 180;
  // From `from` towards `to` a degree at a time, the last point at or past `to`.
  const auto sweep = [&](double from, double to, auto&& point) {
    const double sign = to >= from ? 1 : -1;
    // The test comes after the point, so even an empty range yields one point.
    for (double r = from;; r += sign * kDegree) {
      point(r);
      if ((r - to) * sign >= 0) break;
    }
  };
  // A circle filling the unit square: r 0 is the bottom (0.5, 1), pi/2 the right edge (1, 0.5).
  // Growing r therefore runs counterclockwise on screen, and the box's proportions make it an
  // ellipse.
  const auto round = [&](double r) { points.push_back({0.5 + std::sin(r) / 2, 0.5 + std::cos(r) / 2}); };
  switch (shape) {
    case kvcEllipse:
      direction ? sweep(a + 2 * M_PI, a, round) : sweep(a, a + 2 * M_PI, round);
      break;
    case kvcArc:
      direction ? sweep(a + M_PI / 2, a - M_PI / 2, round) : sweep(a - M_PI / 2, a + M_PI / 2, round);
      break;
    case kvcCosine: {
      double x = 0;
      sweep(a + 2 * M_PI, a, [&](double r) {
        x += 1.0 / 360;
        points.push_back({x, 0.5 + std::cos(r) / 2});
      });
      break;
    }
    case kvcVertical:
      points = direction ? std::vector<TKVDPoint>{{0.5, 0}, {0.5, 1}} : std::vector<TKVDPoint>{{0.5, 1}, {0.5, 0}};
      break;
    case kvcHorizontal:
      points = direction ? std::vector<TKVDPoint>{{0, 0.5}, {1, 0.5}} : std::vector<TKVDPoint>{{1, 0.5}, {0, 0.5}};
      break;
    default:
      break;
  }
  Update();
}

void TKelvoraVect::SetObjTextCurveFromPolyline(int32_t hobj, int32_t hpolyline) {
  PKVVObject obj = Live(hobj);
  PKVVObject poly = Live(hpolyline);
  if (!obj || !poly) return;
  const TRect& box = poly->PolylineBox;
  const double w = std::abs(double(box.Right) - box.Left), h = std::abs(double(box.Bottom) - box.Top);
  // A polyline without width or height cannot be expressed in fractions of its box, so the old
  // curve stays. Otherwise, x 150 in a box from 100 to 300 becomes 0.25.
  if (w == 0 || h == 0) return;
  std::vector<TKVDPoint> points;
  for (const TPoint& p : poly->PolylinePoints) points.push_back({(double(p.x) - box.Left) / w, (double(p.y) - box.Top) / h});
  obj->CurvePoints = std::move(points);
}
