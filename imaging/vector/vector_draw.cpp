// TKelvoraVect: drawing objects over the image, onto bitmaps, and their grips.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/raster_prefault.h"
#include "imaging/processing/shadows.h"
#include "imaging/vector/text_control_model.h"
#include "imaging/vector/vector_draw_internal.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/codepage_1252.h"

// A mutable global: assigning another function of this type changes the soft shadow routine for
// every caller that goes through the pointer.
TKVSoftShadowRectFn gKVSoftShadowRect = _KVAddSoftShadowRect;

namespace {
// Seeds an empty extent, with Left and Top at +2000000000 and Right and Bottom at -2000000000, so
// the first point given to KVGrowExtent sets all four sides. The value still fits an int32.
constexpr int32_t kNoExtent = 2000000000;
constexpr int32_t kGripHalf = 4;
// Widest pen handed to the canvas; wider ones cover any view already.
constexpr int32_t kMaxCanvasPen = 32767;

bool Finite(double v) { return std::isfinite(v); }

// Values that drawing converts to pixels; an object holding a non-finite one is not drawn.
bool DrawableValues(const TKVVObject& obj) {
  if (obj.Kind == kvkARC && (!Finite(obj.ArcStartingAngle) || !Finite(obj.ArcEndingAngle))) return false;
  if (obj.SoftShadow.Enabled && !Finite(obj.SoftShadow.Radius)) return false;
  // Margins are tested for every kind, so a non-finite one hides an object that is not a memo as
  // well.
  for (double m : {obj.MemoMarginLeft, obj.MemoMarginTop, obj.MemoMarginRight, obj.MemoMarginBottom})
    if (!Finite(m)) return false;
  for (const TKVDPoint& p : obj.CurvePoints)
    if (!Finite(p.x) || !Finite(p.y)) return false;
  return true;
}

void PrepareCanvas(TCanvas& canvas, const TKVVObject& obj, int32_t w) {
  canvas.Pen.Color = obj.PenColor;
  canvas.Pen.Style = obj.PenStyle;
  canvas.Pen.Width = std::clamp(w, 1, kMaxCanvasPen);
  // Sets the mode back on a canvas shared by many objects; DrawObject changes it for burnt
  // highlight lines only after this call.
  canvas.Pen.Mode = pmCopy;
}
}  // namespace

bool KVMarkerBox(TCanvas& canvas, int32_t x, int32_t y, int32_t half, TRect& box) {
  // In 64 bits, because a point at the int32 limits would overflow when half is added. With half
  // 4, x = -3 gives a right edge of 1 and is kept, while x = -5 gives -1 and is refused.
  const int64_t left = int64_t(x) - half, top = int64_t(y) - half, right = int64_t(x) + half,
                bottom = int64_t(y) + half;
  const TCanvasTarget* target = canvas.Target();
  if (!target || right < 0 || bottom < 0 || left >= target->TargetWidth() || top >= target->TargetHeight())
    return false;
  // A box that meets the canvas lies close to it, so narrowing to int32 loses nothing. On false
  // the caller's box is left as it was.
  box = TRect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
  return true;
}

TPoint KVPolylineBitmapPoint(const TKVVObject& obj, size_t i, double sx, double sy) {
  const TPoint& p = obj.PolylinePoints[i];
  // Stored points keep their own coordinates; PolylineBox is mapped onto the object's position, so
  // moving x1 and y1 moves the whole line. With x1 = 100, Left = 10 and sx = 2, a point at 30
  // lands on 140.
  return TPoint{KVRound(obj.x1 + (double(p.x) - obj.PolylineBox.Left) * sx),
                KVRound(obj.y1 + (double(p.y) - obj.PolylineBox.Top) * sy)};
}

void KVGrowExtent(TRect& extent, int32_t x, int32_t y) {
  extent.Left = std::min(extent.Left, x);
  extent.Top = std::min(extent.Top, y);
  extent.Right = std::max(extent.Right, x);
  extent.Bottom = std::max(extent.Bottom, y);
}

void KVFontFromLogFont(const LOGFONT& logFont, TFont& font) {
  // strnlen stops at the end of the array, so a name without a terminating zero is still read
  // within bounds.
  font.Name = Cp1252ToUtf8(std::string(logFont.lfFaceName, strnlen(logFont.lfFaceName, sizeof logFont.lfFaceName)));
  // A height of 0 leaves the height the font already has.
  if (logFont.lfHeight != 0) font.SetHeight(logFont.lfHeight);
  TFontStyles styles;
  if (logFont.lfWeight >= 700) styles.Include(fsBold);
  if (logFont.lfItalic) styles.Include(fsItalic);
  if (logFont.lfUnderline) styles.Include(fsUnderline);
  if (logFont.lfStrikeOut) styles.Include(fsStrikeOut);
  font.Style = styles;
  font.Orientation = logFont.lfEscapement;
  // A value beyond the last known quality becomes fqDefault instead of an enum value that does not
  // exist.
  font.Quality = logFont.lfQuality <= fqClearTypeNatural ? TFontQuality(logFont.lfQuality) : fqDefault;
}

// The budgets one paint or burn shares among its objects; a pass inside another keeps the outer
// one's.
class TKelvoraVect::TDrawPass {
public:
  // The strokes' budgets are the same for every destination, whatever its size: a large page
  // costs no more than A4; simplifying outlines (which only smooths their edges) and memo lines
  // above the picture follow the destination's pixels up to A4's.
  TDrawPass(TKelvoraVect& view, const TBitmap& destination, int32_t factor)
      : view_(view), outer_(view.passStrokes_ != nullptr) {
    // An enclosing pass has already lent its budgets; this one then sets nothing up, and its
    // destructor leaves the pointers alone, or the outer pass would lose them halfway.
    if (outer_) return;
    const int64_t pixels = kBudgetPixels;
    // The product is made in 64 bits and capped at kBudgetPixels, so small destinations get less
    // and large ones no more.
    const int64_t drawnOn = std::min(pixels, int64_t(destination.GetWidth()) * destination.GetHeight());
    if (factor > 1) strokes_.segmentWork = kAntialiasedSegmentWork;
    // (an antialiased paint strokes at factor times the size)
    strokes_.left = kWideStrokeWorkPerPixel * pixels * factor * factor +
                    (factor > 1 ? kAntialiasedSegmentWork * kAntialiasedSegmentsFloor : kWideStrokeFloor);
    strokes_.ordering = kWideStrokeOrderingPerPixel * pixels * factor * factor + kWideStrokeOrderingFloor;
    strokes_.simplifying = kSimplifyingPerPixel * drawnOn + kSimplifyingFloor * factor;
    strokes_.lengthPixels = pixels;
    strokes_.fill = kSegmentFillPerPixel * pixels;
    unseenChars_ = TKVTextModel::kUnseenLayoutChars + drawnOn / kPixelsPerUnseenChar;
    // The view now points into this object, which is why it cannot be copied and has to outlive
    // the drawing it pays for.
    view.passStrokes_ = &strokes_;
    view.passUnseenChars_ = &unseenChars_;
  }
  ~TDrawPass() {
    if (outer_) return;
    view_.passStrokes_ = nullptr;
    view_.passUnseenChars_ = nullptr;
  }
  TDrawPass(const TDrawPass&) = delete;
  TDrawPass& operator=(const TDrawPass&) = delete;

private:
  TKelvoraVect& view_;
  // True when an enclosing pass was active at construction, not when this pass is the outer one.
  bool outer_;
  TStrokeBudget strokes_;
  int64_t unseenChars_ = 0;
};

// ---- properties ----

void TKelvoraVect::SetObjGraphicRender(bool value) {
  graphicRender_ = value;
  Update();
}

void TKelvoraVect::SetObjAntialias(bool value) {
  // An unchanged value asks for no repaint.
  if (value == ObjAntialias) return;
  ObjAntialias = value;
  Update();
}

// ---- coordinates ----

int32_t TKelvoraVect::VXBmp2Scr(int32_t x, bool clientMapping, int32_t factor) {
  // The supersampling factor is applied after the mapping to the screen, in 64 bits, so a far
  // coordinate at factor 2 is held at the int32 limit instead of wrapping to the other side.
  return KVSaturate32(int64_t(clientMapping ? XBmp2Scr(x) : x) * factor);
}

int32_t TKelvoraVect::VYBmp2Scr(int32_t y, bool clientMapping, int32_t factor) {
  return KVSaturate32(int64_t(clientMapping ? YBmp2Scr(y) : y) * factor);
}

int32_t TKelvoraVect::AdjustCoords(const TKVVObject& obj, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                                   int32_t& x2Next, int32_t& y2Next, double zx, double zy) {
  (void)x1, (void)y1;
  int32_t w = obj.PenWidth;
  // The smaller zoom decides, rounded up and at least 1: with zooms 0.5 and 2 and a pen of 3, 1.5
  // becomes 2. Without zoomObjectsWidth_ the pen keeps its own width at any zoom.
  if (zoomObjectsWidth_) w = KVSaturate32(int64_t(std::ceil(std::max(std::min(zx, zy) * obj.PenWidth, 1.0))));
  if (obj.Kind == kvkBITMAP) {
    // A zoomed picture has to cover its last pixel whole, so it ends just before the next pixel
    // begins: if that one starts at 30, x2 becomes 29.
    if (zx != 1.0) x2 = KVSaturate32(int64_t(x2Next) - 1);
    if (zy != 1.0) y2 = KVSaturate32(int64_t(y2Next) - 1);
  }
  return w;
}

// ---- one object ----

bool TKelvoraVect::DrawObject(TKVVObject& obj, int32_t hobj, TBitmap* destination, bool clip, bool clientMapping,
                              TKVBitmap* workBitmap, int32_t factor, bool drawingAlpha) {
  if (allObjectsHidden_ || !destination) return false;
  double zx = clientMapping ? GetZoomX() / 100.0 : 1.0, zy = clientMapping ? GetZoomY() / 100.0 : 1.0;
  // The scales carry the factor too, so pens, fonts and line ends grow with the coordinates of an
  // antialiased pass.
  if (factor > 1) zx *= factor, zy *= factor;
  const auto next = [](int32_t v) { return KVSaturate32(int64_t(v) + 1); };
  int32_t X1 = VXBmp2Scr(obj.x1, clientMapping, factor), Y1 = VYBmp2Scr(obj.y1, clientMapping, factor);
  int32_t X2 = VXBmp2Scr(obj.x2, clientMapping, factor), Y2 = VYBmp2Scr(obj.y2, clientMapping, factor);
  int32_t X2n = VXBmp2Scr(next(obj.x2), clientMapping, factor), Y2n = VYBmp2Scr(next(obj.y2), clientMapping, factor);
  // This changes the object itself, so a highlight box keeps a pen width of 1 after it has been
  // drawn.
  if (obj.Kind == kvkBOX && obj.BoxHighLight) obj.PenWidth = 1;
  const int32_t w = AdjustCoords(obj, X1, Y1, X2, Y2, X2n, Y2n, zx, zy);
  TCanvas& canvas = destination->Canvas();
  PrepareCanvas(canvas, obj, w);
  // Has to follow PrepareCanvas, which sets pmCopy. The mask mode is for lines burnt straight into
  // the picture; a pass with a work bitmap or an alpha pass keeps the plain copy.
  if (burning_ && BurnHighlightLines && !workBitmap && !drawingAlpha && obj.Transparency < 255 &&
      (obj.Kind == kvkLINE || obj.Kind == kvkPOLYLINE))
    canvas.Pen.Mode = pmMask;
  // Emptied before the visibility and clip tests, so an object skipped by them does not keep the
  // extent of an earlier paint.
  obj.DrawnExtent = TRect{kNoExtent, kNoExtent, -kNoExtent, -kNoExtent};
  obj.DrawnPenWidth = w;
  if (!obj.Style.Contains(kvvsVisible) || !DrawableValues(obj)) return false;
  if (clip) {
    // The drawn area is scaled by the factor like the object's corners; in 64 bits the products
    // cannot overflow.
    const int64_t left = int64_t(GetOffsetX()) * factor, top = int64_t(GetOffsetY()) * factor;
    const int64_t right = left + int64_t(GetDrawnWidth()) * factor - 1;
    const int64_t bottom = top + int64_t(GetDrawnHeight()) * factor - 1;
    if (right < left || bottom < top) return false;
    // Corners may be stored in either order, hence the max and min of each pair.
    if (std::max(X1, X2) < left || std::min(X1, X2) > right || std::max(Y1, Y2) < top || std::min(Y1, Y2) > bottom)
      return false;
  }
  const TRect rect{X1, Y1, X2, Y2};
  bool handled = false;
  if (OnBeforeDrawObject) {
    OnBeforeDrawObject(this, hobj, destination, rect, drawingAlpha, handled);
    // A handler may have drawn anywhere in the rectangle, so both corners count as drawn, whether
    // or not it set handled.
    KVGrowExtent(obj.DrawnExtent, X1, Y1);
    KVGrowExtent(obj.DrawnExtent, X2, Y2);
  }
  if (!handled) {
    // The pass's wide strokes are paid from its budget, on whatever canvas they are drawn.
    TStrokeBudget* const lent = canvas.StrokeBudget;
    canvas.StrokeBudget = passStrokes_;
    try {
      DrawObjectKind(obj, hobj, canvas, destination, workBitmap, w, X1, Y1, X2, Y2, zx, zy, clientMapping, factor,
                     drawingAlpha);
    } catch (...) {
      // The canvas outlives this call, so its own budget is put back on the error path as well as
      // on the normal one.
      canvas.StrokeBudget = lent;
      throw;
    }
    canvas.StrokeBudget = lent;
  }
  // Called even when the earlier handler did the whole drawing; objects dropped by the tests above
  // do not get here.
  if (OnAfterDrawObject) {
    bool after = false;
    OnAfterDrawObject(this, hobj, destination, rect, drawingAlpha, after);
    KVGrowExtent(obj.DrawnExtent, X1, Y1);
    KVGrowExtent(obj.DrawnExtent, X2, Y2);
  }
  return true;
}

// Draws by kind in destination coordinates and widens the object's DrawnExtent, in most cases
// through the helper called or the corners lambda. X2 and Y2 are the last pixels inside the
// object, so the box, ellipse and arc calls pass one more, saturated at the int32 limit.
void TKelvoraVect::DrawObjectKind(TKVVObject& obj, int32_t hobj, TCanvas& canvas, TBitmap* destination, TKVBitmap* workBitmap,
                                  int32_t w, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double zx, double zy,
                                  bool clientMapping, int32_t factor, bool drawingAlpha) {
  TRect& extent = obj.DrawnExtent;
  // Lines are left out because their own case sets the brush twice, clear for the segment and then
  // the object's for the end shapes.
  if (obj.Kind != kvkLINE && obj.Kind != kvkLINELABEL) {
    canvas.Brush.Color = obj.BrushColor;
    canvas.Brush.Style = obj.BrushStyle;
  }
  const auto corners = [&] {
    KVGrowExtent(extent, X1, Y1);
    KVGrowExtent(extent, X2, Y2);
  };
  switch (obj.Kind) {
    case kvkLINE:
    case kvkLINELABEL: {
      if (w > 1) canvas.Pen.Style = psSolid;  // wide pens are solid, with round ends and joins
      canvas.Brush.Style = bsClear;
      KVDrawSegment(canvas, X1, Y1, X2, Y2);
      corners();
      const int32_t sw = KVTrunc(obj.ShapeWidth * zx), sh = KVTrunc(obj.ShapeHeight * zy);
      canvas.Brush.Color = obj.BrushColor;
      canvas.Brush.Style = obj.BrushStyle;
      DrawLineShape(obj, canvas, X1, Y1, X2, Y2, obj.BeginShape, sw, sh, extent);
      // The ends are swapped, since DrawLineShape puts the shape at its first point and measures
      // direction from there towards the second.
      DrawLineShape(obj, canvas, X2, Y2, X1, Y1, obj.EndShape, sw, sh, extent);
      if (obj.Kind == kvkLINELABEL) DrawObjectLineLabel(canvas, X1, Y1, X2, Y2, obj, zx, zy, extent);
      break;
    }
    case kvkBOX:
      if (obj.BoxHighLight)
        HighlightBox(destination, obj, X1, Y1, X2, Y2);
      else
        canvas.Rectangle(X1, Y1, KVSaturate32(int64_t(X2) + 1), KVSaturate32(int64_t(Y2) + 1));
      corners();
      break;
    case kvkELLIPSE:
      canvas.Ellipse(X1, Y1, KVSaturate32(int64_t(X2) + 1), KVSaturate32(int64_t(Y2) + 1));
      corners();
      break;
    case kvkARC: {
      const double hw = (double(X2) - X1) / 2.0, hh = (double(Y2) - Y1) / 2.0;
      const auto at = [&](double a, int32_t& x, int32_t& y) {
        // Turns an angle in radians into a point on the ellipse within the box: for a box from (0,
        // 0) to (100, 40), angle 0 gives (100, 20) and a quarter turn gives (50, 40). As y grows
        // downwards, rising angles run clockwise on the screen.
        x = KVSaturate32(X1 + int64_t(KVTrunc(std::cos(a) * hw + hw)));
        y = KVSaturate32(Y1 + int64_t(KVTrunc(std::sin(a) * hh + hh)));
      };
      int32_t sx, sy, ex, ey;
      at(obj.ArcStartingAngle, sx, sy);
      at(obj.ArcEndingAngle, ex, ey);
      canvas.Arc(X1, Y1, KVSaturate32(int64_t(X2) + 1), KVSaturate32(int64_t(Y2) + 1), sx, sy, ex, ey);
      corners();
      break;
    }
    case kvkBITMAP:
      DrawBitmapObject(destination, obj, X1, Y1, X2, Y2, workBitmap, w);
      corners();
      break;
    case kvkTEXT:
    case kvkMEMO:
      // The picture goes first so that the text lies over it; the alpha pass skips it and draws
      // the text alone.
      if (obj.Kind == kvkMEMO && obj.MemoHasBitmap && !drawingAlpha) {
        DrawBitmapObject(destination, obj, X1, Y1, X2, Y2, workBitmap, w);
        corners();
      }
      DrawObjectText(canvas, X1, Y1, X2, Y2, obj, hobj, zx, zy, drawingAlpha, extent);
      break;
    case kvkRULER:
      // The inverse scales say how many bitmap pixels one drawn pixel covers: 0.5 at a zoom of 200
      // percent. The ruler gets the unscaled PenWidth, not w.
      DrawRuler(canvas, X1, Y1, X2, Y2, obj.RulerUnit, obj.PenColor, obj.PenWidth, obj.RulerType, 1.0 / zx,
                1.0 / zy, extent, obj.LogFont ? &*obj.LogFont : nullptr);
      break;
    case kvkPOLYLINE:
      DrawPolylineObject(obj, canvas, clientMapping, factor, extent);
      break;
    case kvkANGLE:
      DrawAngle(canvas, obj.AnglePoints, obj.PenColor, obj.PenWidth, extent, clientMapping, factor, 1.0 / zx, 1.0 / zy,
                obj.LogFont ? &*obj.LogFont : nullptr);
      break;
    default:
      break;
  }
}

void TKelvoraVect::DrawPolylineObject(TKVVObject& obj, TCanvas& canvas, bool clientMapping, int32_t factor,
                                      TRect& extent) {
  const TRect& box = obj.PolylineBox;
  // A box shrunk to a single point gives no size to scale from, so nothing is drawn.
  if ((box.Left == box.Right && box.Top == box.Bottom) || obj.PolylinePoints.empty()) return;
  double sx, sy;
  CalcZxZyPolyline(obj, sx, sy);
  if (obj.ScreenPoints.capacity() < obj.PolylinePoints.size()) {
    // Cleared before the reserve so that growing does not copy old points about to be overwritten.
    // The buffer stays with the object and is reused by later paints.
    obj.ScreenPoints.clear();
    obj.ScreenPoints.reserve(obj.PolylinePoints.size());
    KVAdviseHugePages(obj.ScreenPoints.data(), obj.ScreenPoints.capacity() * sizeof(TPoint));
  }
  obj.ScreenPoints.resize(obj.PolylinePoints.size());
  for (size_t i = 0; i < obj.PolylinePoints.size(); ++i) {
    // Each point is first rounded to a bitmap pixel and only then mapped to the screen;
    // DrawPolylinePoints takes the same two steps, so its markers sit on the line.
    const TPoint b = KVPolylineBitmapPoint(obj, i, sx, sy);
    obj.ScreenPoints[i] = TPoint{VXBmp2Scr(b.x, clientMapping, factor), VYBmp2Scr(b.y, clientMapping, factor)};
    KVGrowExtent(extent, obj.ScreenPoints[i].x, obj.ScreenPoints[i].y);
  }
  if (obj.PolylineClosed)
    canvas.Polygon(obj.ScreenPoints);
  else
    canvas.Polyline(obj.ScreenPoints);
  // ScreenPoints is left at normal size after an antialiased pass: with factor 2, 141 becomes 70.
  if (factor > 1)
    for (TPoint& p : obj.ScreenPoints) p = TPoint{p.x / factor, p.y / factor};
}

void TKelvoraVect::HighlightBox(TBitmap* destination, const TKVVObject& obj, int32_t X1, int32_t Y1, int32_t X2,
                                int32_t Y2) {
  const int32_t w = destination->GetWidth(), h = destination->GetHeight();
  // An empty destination would give clamp an upper bound of -1, below its lower bound.
  if (w <= 0 || h <= 0) return;
  int32_t x1 = std::clamp(X1, 0, w - 1), x2 = std::clamp(X2, 0, w - 1);
  int32_t y1 = std::clamp(Y1, 0, h - 1), y2 = std::clamp(Y2, 0, h - 1);
  OrdCor(x1, y1, x2, y2);
  const TColor c = obj.BrushColor;
  // A TColor holds red in its lowest byte, while the pixels below are stored blue first.
  const uint8_t r = uint8_t(c), g = uint8_t(c >> 8), b = uint8_t(c >> 16);
  const TPixelFormat format = destination->GetPixelFormat();
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* row = destination->ScanLine(y);
    for (int32_t x = x1; x <= x2; ++x) {
      if (format == pf24bit) {
        uint8_t* px = row + 3 * int64_t(x);
        // The bits are masked, not replaced, so dark content shows through: yellow (255, 255, 0)
        // turns white into yellow and leaves black text black.
        px[0] &= b, px[1] &= g, px[2] &= r;
      } else if (format == pf32bit) {  // the alpha pass: the red byte as a grey
        uint8_t* px = row + 4 * int64_t(x);
        px[0] = px[1] = px[2] = r;
      } else if (format == pf8bit) {
        row[x] = r;
      }
    }
  }
}

// ---- line ends and labels ----

void TKelvoraVect::DrawLineShape(const TKVVObject& obj, TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2, TKVShape shape, int32_t width, int32_t height, TRect& extent) {
  (void)obj;
  if (shape != kvsINARROW && shape != kvsOUTARROW) return;
  // Direction for a line of zero length, whose own would divide by zero: the shape then runs
  // upwards.
  double ux = 0, uy = -1;
  const double dx = double(x2) - x1, dy = double(y2) - y1, len = std::hypot(dx, dy);
  if (len > 0) ux = dx / len, uy = dy / len;
  const double nx = -uy, ny = ux, h = width / 2.0;
  const auto add = [](int32_t a, double d) { return KVSaturate32(int64_t(a) + KVTrunc(d)); };
  const TPoint e{x1, y1};
  // The point on the line lying height away from this end. For a line from (0, 0) to (100, 0) with
  // height 20 it is (20, 0).
  const TPoint b{add(x1, height * ux), add(y1, height * uy)};
  const int32_t s1x = KVTrunc(h * nx), s1y = KVTrunc(h * ny);
  const auto off = [](TPoint p, int32_t ox, int32_t oy) {
    return TPoint{KVSaturate32(int64_t(p.x) + ox), KVSaturate32(int64_t(p.y) + oy)};
  };
  std::vector<TPoint> triangle;
  // kvsINARROW has its base at the line's end and its tip at b; kvsOUTARROW is the reverse. For
  // that line and width 10 they are (0, 5), (0, -5), (20, 0) and (20, 5), (20, -5), (0, 0).
  if (shape == kvsINARROW)
    triangle = {off(e, s1x, s1y), off(e, -s1x, -s1y), b};
  else
    triangle = {off(b, s1x, s1y), off(b, -s1x, -s1y), e};
  canvas.Polygon(triangle);
  for (const TPoint& p : triangle) KVGrowExtent(extent, p.x, p.y);
}

// Sets a filled box beside one end of the line, on the side away from the other end, and writes
// the text in it. The box has the size of the text unrotated; rotated text is shifted within it
// and clipped to it.
void TKelvoraVect::DrawObjectLineLabel(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                       TKVVObject& obj, double zx, double zy, TRect& extent) {
  if (obj.Text.empty()) return;
  // From here on x1 and y1 are the labelled end, whichever it is. With x1 = 50, x2 = 200 and a
  // text 40 wide, the box starts at 10 and ends where the line begins.
  if (obj.LabelPos == kvlEnd) std::swap(x1, x2), std::swap(y1, y2);
  // The default font and the quality are stored in the object, not just in the scaled copy used
  // for drawing.
  if (!obj.LogFont) obj.LogFont = LOGFONT{};
  obj.LogFont->lfQuality = fqAntialiased;
  LOGFONT scaled = *obj.LogFont;
  scaled.lfHeight = KVTrunc(scaled.lfHeight * zy);
  const TFont saved = canvas.Font;
  KVFontFromLogFont(scaled, canvas.Font);
  canvas.Font.Color = obj.PenColor;
  const std::string text = Cp1252ToUtf8(KVShownText(obj.Text, obj.TextAlign));
  // Orientation is in tenths of a degree: 450 is 45 degrees, about 0.785 radians.
  const double q = canvas.Font.Orientation / 10.0 * M_PI / 180;
  const int64_t tw = canvas.TextWidth(text), th = canvas.TextHeight(text);
  // The box in 64 bits: an end at the int32 limits pushes it past them.
  const int64_t l = x1 < x2 ? int64_t(x1) - tw : x1, t = y1 < y2 ? int64_t(y1) - th : y1;
  const double sq = std::sin(q), cq = std::cos(q);
  // Moves the start of the text so that its rotated shape lies about the middle of the box. At
  // angle 0 the sine is 0 and the cosine 1, so dy is 0, and so is dx below for each alignment.
  const int64_t dy = int64_t(std::floor(KVTrunc(sq * double(tw) + double(th) - cq * double(th)) / 2.0));
  int64_t dx = 0;
  switch (obj.TextAlign) {
    case kvjLeft: dx = std::abs(int64_t(KVTrunc(sq * double(th)))); break;
    case kvjRight: dx = KVTrunc(double(tw) - cq * double(tw)); break;
    default: dx = int64_t(std::floor(KVTrunc(double(tw) - cq * double(tw) - sq * double(th)) / 2.0)); break;
  }
  const int32_t left = KVSaturate32(l), top = KVSaturate32(t);
  const int32_t right = KVSaturate32(l + tw), bottom = KVSaturate32(t + th);
  // A box wholly off the picture is not drawn; one on it lies well inside the int32 range.
  const TCanvasTarget* target = canvas.Target();
  if (target && l + tw >= 0 && t + th >= 0 && l < target->TargetWidth() && t < target->TargetHeight()) {
    canvas.Brush.Color = obj.LabelBrushColor;
    canvas.Brush.Style = obj.LabelBrushStyle;
    canvas.Rectangle(left, top, KVSaturate32(l + tw + 1), KVSaturate32(t + th + 1));
    canvas.Brush.Style = bsClear;
    const bool hadClip = canvas.HasClipRect();
    const TRect oldClip = canvas.GetClipRect();
    // Holds rotated text to the box. It replaces the canvas's own clip rectangle, which is
    // therefore saved first and put back, or reset if there was none.
    canvas.SetClipRect(TRect{left, top, right, bottom});
    canvas.TextOut(KVSaturate32(l + dx), KVSaturate32(t + dy), text);
    if (hadClip)
      canvas.SetClipRect(oldClip);
    else
      canvas.ResetClipRect();
  }
  // The canvas is shared with the objects drawn after this one, so its font goes back even when
  // the box was off the picture.
  canvas.Font = saved;
  KVGrowExtent(extent, left, top);
  KVGrowExtent(extent, right, bottom);
}

// ---- bitmaps ----

void TKelvoraVect::DrawBitmapObject(TBitmap* destination, const TKVVObject& obj, int32_t x1, int32_t y1, int32_t x2,
                                    int32_t y2, TKVBitmap* workBitmap, int32_t penWidth) {
  TKVBitmap* bitmap = obj.BitmapIdx >= 0 ? GetBitmap(obj.BitmapIdx) : nullptr;
  TCanvas& canvas = destination->Canvas();
  // Without a picture the object still shows as a crossed box, so the user can see and grab it.
  if (!bitmap || bitmap->IsEmpty()) {
    KVDrawSegment(canvas, x1, y1, x2, y2);
    KVDrawSegment(canvas, x2, y1, x1, y2);
    canvas.Rectangle(x1, y1, KVSaturate32(int64_t(x2) + 1), KVSaturate32(int64_t(y2) + 1));
    return;
  }
  // The widths below are taken as x2 - x1 + 1, which needs the corners in ascending order.
  OrdCor(x1, y1, x2, y2);
  // The corners are passed by reference and come back moved inwards, so the picture is then fitted
  // inside the border instead of over it.
  if (obj.BitmapBorder) KVPaintBitmapBorder(destination, workBitmap, obj.PenColor, x1, y1, x2, y2, penWidth);
  // While dragging, the picture is drawn without a resampling filter, as each mouse move may
  // repaint it.
  const TResampleFilter filter = dragging_ ? rfNone : bitmapResampleFilter_;
  const int64_t dw = int64_t(x2) - x1 + 1, dh = int64_t(y2) - y1 + 1;
  // The border may have used up the box: one 3 pixels each way with a pen of 5 takes 2 passes,
  // which leaves x1 two above x2 and a width of -1.
  if (dw < 1 || dh < 1 || dw > INT32_MAX || dh > INT32_MAX) return;
  if (workBitmap)
    bitmap->StretchRectTo(*workBitmap, x1, y1, int32_t(dw), int32_t(dh), 0, 0, bitmap->GetWidth(), bitmap->GetHeight(),
                          filter, obj.Transparency);
  else
    bitmap->RenderToTBitmapEx(destination, x1, y1, int32_t(dw), int32_t(dh), 0, 0, bitmap->GetWidth(),
                              bitmap->GetHeight(), obj.Transparency, filter, kvlNormal);
}

// The outline painted penWidth times into the pixels, shrinking by 1 each time; alpha 255 there.
void KVPaintBitmapBorder(TBitmap* destination, TKVBitmap* workBitmap, TColor colour, int32_t& x1, int32_t& y1,
                         int32_t& x2, int32_t& y2, int32_t penWidth) {
  // With a work bitmap the border goes into its pixels and its alpha channel, otherwise straight
  // into the destination.
  TBitmap* target = workBitmap ? workBitmap->GetVclBitmap() : destination;
  TKVBitmap* alpha = workBitmap ? workBitmap->GetAlphaChannel() : nullptr;
  // put writes 3 bytes a pixel, so any other format returns here with the corners unchanged.
  if (!target || target->GetPixelFormat() != pf24bit) return;
  const int32_t w = target->GetWidth(), h = target->GetHeight();
  const uint8_t bgr[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
  const auto put = [&](int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::memcpy(target->ScanLine(int32_t(y)) + 3 * x, bgr, 3);
    if (alpha) alpha->GetScanLine(int32_t(y))[x] = 255;
  };
  // Copied before the corners are changed at the end, in 64 bits so that the sums with p cannot
  // overflow.
  const int64_t l = x1, t = y1, r = x2, b = y2;
  // Pass p paints the outline p pixels in, while the box is not yet used up.
  const int64_t passes = l <= r && t <= b ? std::clamp<int64_t>(penWidth, 0, std::min(r - l, b - t) / 2 + 1) : 0;
  const auto row = [&](int64_t p, int64_t y) {
    for (int64_t x = std::max<int64_t>(l + p, 0); x <= std::min<int64_t>(r - p, w - 1); ++x) put(x, y);
  };
  const auto column = [&](int64_t p, int64_t x) {
    for (int64_t y = std::max<int64_t>(t + p, 0); y <= std::min<int64_t>(b - p, h - 1); ++y) put(x, y);
  };
  // Only the passes whose side lies in the picture paint there: a side's passes are one range each.
  const auto sides = [&](int64_t from, int64_t to, const auto& paint) {
    for (int64_t p = std::max<int64_t>(from, 0); p < std::min(to, passes); ++p) paint(p);
  };
  // A top row t + p is in the picture for p from -t up to but not including h - t: with t = -3 the
  // first useful pass is 3. The other three sides solve the same condition, so a border far
  // outside costs no loop over unseen passes.
  sides(-t, h - t, [&](int64_t p) { row(p, t + p); });
  sides(b - h + 1, b + 1, [&](int64_t p) { row(p, b - p); });
  sides(-l, w - l, [&](int64_t p) { column(p, l + p); });
  sides(r - w + 1, r + 1, [&](int64_t p) { column(p, r - p); });
  x1 = KVSaturate32(l + passes), y1 = KVSaturate32(t + passes), x2 = KVSaturate32(r - passes), y2 = KVSaturate32(b - passes);
}

// ---- grips ----

void TKelvoraVect::DrawGrip(TCanvas& canvas, int32_t x, int32_t y, int32_t kind) {
  TRect box;
  // A grip wholly off the canvas is skipped, and box is valid only after a true result.
  if (!KVMarkerBox(canvas, x, y, kGripHalf, box)) return;
  canvas.Pen = GripPen;
  canvas.Brush = GripBrush;
  if (kind == 0) {
    canvas.Rectangle(box);
  } else {
    // Set after GripPen has been assigned, so the diamond has a thin outline whatever width that
    // pen has.
    canvas.Pen.Width = 1;
    canvas.Polygon({{x, box.Top}, {box.Right, y}, {x, box.Bottom}, {box.Left, y}});
  }
}

void TKelvoraVect::DrawObjectGrips(TCanvas& canvas, const TKVVObject& obj) {
  int32_t X1 = XBmp2Scr(obj.x1), Y1 = YBmp2Scr(obj.y1), X2 = XBmp2Scr(obj.x2), Y2 = YBmp2Scr(obj.y2);
  int32_t X2n = XBmp2Scr(KVSaturate32(int64_t(obj.x2) + 1)), Y2n = YBmp2Scr(KVSaturate32(int64_t(obj.y2) + 1));
  // The same adjustment as in DrawObject, so the grips of a zoomed picture sit on its drawn
  // corners. The returned pen width is not needed here.
  AdjustCoords(obj, X1, Y1, X2, Y2, X2n, Y2n, GetZoomX() / 100.0, GetZoomY() / 100.0);
  const int32_t left = GetOffsetX(), top = GetOffsetY();
  const int32_t right = left + GetDrawnWidth() - 1, bottom = top + GetDrawnHeight() - 1;
  if (right < left || bottom < top || !_RectXRect(X1, Y1, X2, Y2, left, top, right, bottom)) return;
  if (obj.Kind == kvkANGLE) {
    // An angle is held by its own points, so box grips would have nothing to move.
    for (const TPoint& p : obj.AnglePoints) DrawGrip(canvas, XBmp2Scr(p.x), YBmp2Scr(p.y), 0);
    return;
  }
  DrawGrip(canvas, X1, Y1, 0);
  DrawGrip(canvas, X2, Y2, 0);
  // These kinds are defined by two ends, so the grips for the other corners and the sides are left
  // out.
  if (obj.Kind == kvkLINE || obj.Kind == kvkRULER || obj.Kind == kvkLINELABEL) return;
  // The sum of two int32 values can pass the int32 range, while their middle cannot.
  const int32_t mx = int32_t((int64_t(X1) + X2) / 2), my = int32_t((int64_t(Y1) + Y2) / 2);
  for (const TPoint& p : {TPoint{X2, Y1}, TPoint{X1, Y2}, TPoint{X1, my}, TPoint{X2, my}, TPoint{mx, Y1},
                          TPoint{mx, Y2}})
    DrawGrip(canvas, p.x, p.y, 0);
}

void TKelvoraVect::DrawSelGrips(TCanvas& canvas) {
  for (int32_t hobj : selection_)
    if (PKVVObject obj = Live(hobj)) DrawObjectGrips(canvas, *obj);
}

void TKelvoraVect::DrawPolylinePoints(TCanvas& canvas) {
  // Points are shown for a single selected polyline; several selected objects show none.
  if (selection_.size() != 1) return;
  PKVVObject obj = Live(selection_[0]);
  if (!obj || obj->Kind != kvkPOLYLINE) return;
  canvas.Brush.Color = 0x0000FF;
  canvas.Brush.Style = bsSolid;
  canvas.Pen.Color = clBlack;
  canvas.Pen.Style = psSolid;
  canvas.Pen.Mode = pmCopy;
  canvas.Pen.Width = 1;
  // A marker covers what an earlier one at the same place drew: each place is drawn once, in the
  // order of its last marker, so the markers drawn never outnumber the places on the canvas.
  double sx, sy;
  CalcZxZyPolyline(*obj, sx, sy);
  std::unordered_map<uint64_t, size_t> lastAt;
  TRect box;
  for (size_t i = 0; i < obj->PolylinePoints.size(); ++i) {
    const TPoint b = KVPolylineBitmapPoint(*obj, i, sx, sy);
    const TPoint p{VXBmp2Scr(b.x, true, 1), VYBmp2Scr(b.y, true, 1)};
    // The key packs x in the high and y in the low 32 bits. Going through uint32_t keeps a
    // negative y from spreading its sign over x: (5, -1) becomes 5 followed by 0xFFFFFFFF. A later
    // point at the same place overwrites the index.
    if (KVMarkerBox(canvas, p.x, p.y, 3, box)) lastAt[uint64_t(uint32_t(p.x)) << 32 | uint32_t(p.y)] = i;
  }
  std::vector<std::pair<size_t, uint64_t>> places;
  places.reserve(lastAt.size());
  // The index goes first in the pair so that the sort follows it; each index occurs once, so the
  // order is fully settled although the map has none.
  for (const auto& [place, last] : lastAt) places.emplace_back(last, place);
  std::sort(places.begin(), places.end());
  for (const auto& [last, place] : places) {
    if (KVMarkerBox(canvas, int32_t(uint32_t(place >> 32)), int32_t(uint32_t(place)), 3, box)) canvas.Ellipse(box);
  }
}

// ---- painting ----

void TKelvoraVect::PaintToEx(TBitmap* bitmap, const std::vector<uint8_t*>* rows, const TRect* updateRect) {
  // The image is painted first and the objects over it. A positive objLockPaint_ holds back the
  // objects and grips but not the image.
  TKelvoraView::PaintToEx(bitmap, rows, updateRect);
  if (objLockPaint_ <= 0 && bitmap) VPaintTo(bitmap);
}

void TKelvoraVect::VPaintTo(TBitmap* bitmap) {
  DrawObjectAll(GetKVBitmap(), false, bitmap, ObjAntialias, -1);
  // Grips come after all objects, so no object hides them, and polyline markers after the grips.
  DrawSelGrips(bitmap->Canvas());
  if (mouseInteractVt_.Contains(miEditPolyline)) DrawPolylinePoints(bitmap->Canvas());
}

// Draws the one object hobj, or all in order_ when it is negative. Without graphicRender_ the
// objects go straight onto the canvas; with it each goes through DrawGraphicObject up to
// kMaxGraphicObjects, and DrawGraphicRest takes those after that. With bitmapCoordinates neither
// the screen mapping nor the clipping to the view is used.
void TKelvoraVect::DrawObjectAll(TKVBitmap* image, bool bitmapCoordinates, TBitmap* destination, bool antialias,
                                 int32_t hobj) {
  if (allObjectsHidden_ || !destination || destination->Empty()) return;
  if (hobj >= 0 && !Live(hobj)) return;
  // Has to live for the whole call, since every object below draws on its budgets.
  const TDrawPass pass(*this, *destination, graphicRender_ && antialias ? 2 : 1);
  // A copy of the order, so the loops walk a fixed list while event handlers run; Live is asked
  // again for each handle before the direct path draws it.
  std::vector<int32_t> handles = hobj >= 0 ? std::vector<int32_t>{hobj} : order_;
  // One painter for all the objects from the first.
  const auto drawDirectly = [&](size_t first) {
    TCanvas& canvas = destination->Canvas();
    canvas.Lock();
    try {
      for (size_t i = first; i < handles.size(); ++i)
        if (PKVVObject obj = Live(handles[i]))
          DrawObject(*obj, handles[i], destination, !bitmapCoordinates, !bitmapCoordinates, nullptr, 1, false);
    } catch (...) {
      // The lock is released on the error path too, or the canvas would stay locked after an
      // exception in a handler.
      canvas.Unlock();
      throw;
    }
    canvas.Unlock();
  };
  if (!graphicRender_ || order_.empty()) return drawDirectly(0);
  const int32_t factor = antialias ? 2 : 1;
  // Wrapped once, its rows listed once: each takes the destination's height, whatever an object
  // covers.
  TKVBitmap target;
  TKVRowCache targetRows;
  const bool rgb = destination->GetPixelFormat() == pf24bit;
  // Only a pf24bit destination is wrapped; for any other format the drawing calls get a null
  // target.
  if (rgb) target.EncapsulateTBitmap(destination, false);
  // Each object of the graphic path is a pass of its own (drawn, its alpha drawn, blended and
  // resampled): past kMaxGraphicObjects a paint draws the rest in one pass, so that a stream of
  // the object budget cannot hold it for seconds.
  for (size_t i = 0; i < handles.size(); ++i) {
    if (i == kMaxGraphicObjects)
      return DrawGraphicRest(image, bitmapCoordinates, destination, rgb ? &target : nullptr, targetRows, factor, handles, i);
    DrawGraphicObject(image, bitmapCoordinates, destination, rgb ? &target : nullptr, targetRows, factor, handles[i]);
  }
}

// ---- burning into bitmaps ----

void TKelvoraVect::DrawObjectsToBitmapEx(TKVBitmap* bitmap, bool antialias, int32_t hobj) {
  if (!bitmap || bitmap->IsEmpty()) return;
  // Text still in the editor is stored first, so the burnt picture shows what the user sees;
  // burning some other single object leaves the editor alone.
  if (hobj < 0 || IsTextEdited(hobj)) CopyEditedTextToObject();
  const bool saved = graphicRender_;
  // Antialiasing exists only on the graphic path, so that path is switched on for this call and
  // the saved setting put back afterwards.
  if (antialias) graphicRender_ = true;
  burning_ = true;
  try {
    // A bitmap already held as a 24-bit TBitmap is drawn on directly. Any other goes through a
    // converted copy, returned to the original pixel format before it is assigned back.
    if (bitmap->GetLocation() == kvTBitmap && bitmap->GetPixelFormat() == kv24RGB) {
      DrawObjectAll(bitmap, true, bitmap->GetVclBitmap(), antialias, hobj);
    } else {
      TKVBitmap copy;
      copy.AssignImage(bitmap);
      copy.SetPixelFormat(kv24RGB);
      copy.SetLocation(kvTBitmap);
      DrawObjectAll(&copy, true, copy.GetVclBitmap(), antialias, hobj);
      copy.SetLocation(kvMemory);
      copy.SetPixelFormat(bitmap->GetPixelFormat());
      bitmap->AssignImage(&copy);
    }
  } catch (...) {
    // Both flags are restored before rethrowing; a burning_ left set would make later screen
    // paints draw lines with the mask mode.
    graphicRender_ = saved;
    burning_ = false;
    throw;
  }
  graphicRender_ = saved;
  burning_ = false;
}

void TKelvoraVect::DrawObjectsToBitmap(TKVBitmap* bitmap, bool antialias) { DrawObjectsToBitmapEx(bitmap, antialias, -1); }

void TKelvoraVect::DrawOneObjectToBitmap(int32_t hobj, TKVBitmap* bitmap, bool antialias) {
  // A negative handle is refused here because DrawObjectsToBitmapEx would take it to mean all
  // objects.
  if (hobj < 0 || !Live(hobj)) return;
  DrawObjectsToBitmapEx(bitmap, antialias, hobj);
}

void TKelvoraVect::CopyObjectsToBack(bool antialias) {
  // The objects are drawn into the image but stay in the layer, so they go on being painted over
  // their burnt copy until they are removed.
  DrawObjectsToBitmapEx(GetKVBitmap(), antialias, -1);
  Update();
  ImageChange();
}

void TKelvoraVect::CopyObjectToBack(int32_t hobj, bool antialias) {
  // Returns before ImageChange, so a dead handle does not report a change of the image.
  if (hobj < 0 || !Live(hobj)) return;
  DrawObjectsToBitmapEx(GetKVBitmap(), antialias, hobj);
  Update();
  ImageChange();
}

TRect TKelvoraVect::GetObjectsExtents() {
  // The rectangle starts at (0, 0), not at the leftmost object: it is the size a bitmap needs to
  // hold the objects at their own coordinates.
  if (order_.empty()) return TRect{0, 0, 0, 0};
  int64_t right = INT64_MIN, bottom = INT64_MIN;
  for (int32_t h : order_)
    if (PKVVObject obj = Live(h)) {
      // The larger corner is the last pixel covered, so one is added in 64 bits: an object ending
      // at 99 needs a width of 100. Pen widths are not counted.
      right = std::max<int64_t>(right, std::max(obj->x1, obj->x2) + int64_t(1));
      bottom = std::max<int64_t>(bottom, std::max(obj->y1, obj->y2) + int64_t(1));
    }
  return TRect{0, 0, KVSaturate32(right), KVSaturate32(bottom)};
}
