// TKelvoraVect: the graphic-render path. Each object is drawn into a work bitmap, its alpha drawn
// again in greys, and the object's area blended onto the destination.
#include <algorithm>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend.h"
#include "imaging/core/engines/resample.h"
#include "imaging/vector/vector_draw_internal.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {
// An empty rectangle counts as nothing, not as a point at the origin: {0,0,0,0} joined with
// {10,10,20,20} gives {10,10,20,20}. This lets callers start from zeros and gather areas as they
// go.
TRect Union(const TRect& a, const TRect& b) {
  if (a.Right <= a.Left || a.Bottom <= a.Top) return b;
  if (b.Right <= b.Left || b.Bottom <= b.Top) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

// Fills dirty (right and bottom excluded), cut to W x H, of an alpha plane and of the 32-bit grey pass.
void ClearAlpha(TKVBitmap& alpha, TBitmap& grey, const TRect& dirty, int32_t W, int32_t H) {
  const TRect rect{std::clamp(dirty.Left, 0, W), std::clamp(dirty.Top, 0, H), std::clamp(dirty.Right, 0, W),
                   std::clamp(dirty.Bottom, 0, H)};
  // The width must be tested before the loop, since a negative difference cast to size_t would
  // become a huge memset length. An empty height needs no test because the loop then does not run.
  if (rect.Right <= rect.Left) return;
  for (int32_t y = rect.Top; y < rect.Bottom; ++y) {
    std::memset(alpha.GetScanLine(y) + rect.Left, 0, size_t(rect.Right - rect.Left));
    std::memset(grey.ScanLine(y) + 4 * int64_t(rect.Left), 0, 4 * size_t(rect.Right - rect.Left));
  }
}

// The work bitmaps' size: the destination's times factor; false when an int cannot hold it.
bool WorkSize(const TBitmap& destination, int32_t factor, int32_t& W, int32_t& H) {
  // The products are taken in 64 bits so that an overflow can be seen: a width of 1,000,000,000 at
  // factor 3 gives 3,000,000,000, which is refused.
  const int64_t W64 = int64_t(destination.GetWidth()) * factor, H64 = int64_t(destination.GetHeight()) * factor;
  if (W64 > INT32_MAX || H64 > INT32_MAX) return false;
  W = int32_t(W64), H = int32_t(H64);
  return true;
}

// Puts the same value in all three colour bytes, so 128 becomes 0x808080 and an alpha value
// painted as a colour can be read back from one byte of the pixel. Values outside 0 to 255 are
// clamped first.
TColor Grey(int32_t t) {
  const uint32_t v = uint32_t(std::clamp(t, 0, 255));
  return TColor(v | (v << 8) | (v << 16));
}
}  // namespace

// Takes a copy of the pass's remaining budgets. A counter whose pointer is null reads as 0, and
// SetPassLeft skips that same counter when the copy is written back.
TKelvoraVect::TPassLeft TKelvoraVect::PassLeft() const {
  return TPassLeft{passStrokes_ ? passStrokes_->left : 0, passStrokes_ ? passStrokes_->ordering : 0,
                   passUnseenChars_ ? *passUnseenChars_ : 0};
}

void TKelvoraVect::SetPassLeft(const TPassLeft& left) {
  if (passStrokes_) passStrokes_->left = left.strokes, passStrokes_->ordering = left.ordering;
  if (passUnseenChars_) *passUnseenChars_ = left.unseenChars;
}

// Keeps the two work bitmaps while the size stays the same. Otherwise the old pair is released
// before the new one is made, and the members are set once both are complete, so a throw in
// between leaves them null and the next call builds them again.
void TKelvoraVect::PrepareWorkBitmap(int32_t width, int32_t height) {
  if (work_ && work_->GetWidth() == width && work_->GetHeight() == height) return;
  work_.reset();
  workAlpha_.reset();
  auto work = std::make_unique<TKVBitmap>();
  work->Allocate(width, height, kv24RGB);
  work->GetVclBitmap();
  work->GetAlphaChannel();  // cleared with the rest of the dirty area by the first object
  auto grey = std::make_unique<TBitmap>();
  grey->SetPixelFormat(pf32bit);
  grey->SetSize(width, height);
  work_ = std::move(work);
  workAlpha_ = std::move(grey);
  // The whole bitmap is marked dirty so that the next ClearAlpha zeroes both planes everywhere,
  // not just where an object was drawn.
  workDirty_ = TRect{0, 0, width, height};
}

// Draws one object in two passes, colour into work_ and alpha as grey into workAlpha_, then merges
// the grey into the alpha channel, adds the soft shadow and has RenderWork blend the touched area.
// workDirty_ carries that area to the next call, which clears it before drawing.
void TKelvoraVect::DrawGraphicObject(TKVBitmap* image, bool bitmapCoordinates, TBitmap* destination,
                                     TKVBitmap* target, TKVRowCache& targetRows, int32_t factor, int32_t hobj) {
  PKVVObject obj = Live(hobj);
  if (!obj) return;
  int32_t W = 0, H = 0;
  if (!WorkSize(*destination, factor, W, H)) return;
  PrepareWorkBitmap(W, H);
  const bool mapping = !bitmapCoordinates;
  TKVBitmap& work = *work_;
  TKVBitmap& alpha = *work.GetAlphaChannel();
  TRect dirty = workDirty_;

  // A highlighter box combines with what lies under it, so the picture must be in the colour plane
  // before the box is drawn. The stretched area joins the dirty one, so its alpha is zero again
  // when drawing starts.
  if (obj->Kind == kvkBOX && obj->BoxHighLight && image && !image->IsEmpty())
    dirty = Union(dirty, StretchImageUnder(*image, obj->x1, obj->y1, obj->x2, obj->y2, mapping, factor, W, H));
  ClearAlpha(alpha, *workAlpha_, dirty, W, H);
  workDirty_ = TRect{0, 0, 0, 0};

  // The alpha pass draws what the colour pass drew: it spends the pass's budgets over again.
  const TPassLeft before = PassLeft();
  if (!DrawObject(*obj, hobj, work.GetVclBitmap(), mapping, mapping, &work, factor, false)) return;
  // A bitmap object gets no grey pass: its alpha comes from its own stretch into the work bitmap.
  if (obj->Kind != kvkBITMAP) {
    const TPassLeft after = PassLeft();
    // With 100 strokes left before and 70 after the colour pass, the grey pass starts from 100
    // again and so can stop at the same place. Afterwards 70 is put back, so the object is charged
    // once.
    SetPassLeft(before);
    const TColor pen = obj->PenColor, brush = obj->BrushColor, label = obj->LabelBrushColor;
    // The object's own colours are swapped for its alpha value for the length of the grey pass. A
    // higher Transparency therefore gives more alpha, and 0 leaves pixels counted as undrawn.
    obj->PenColor = obj->BrushColor = obj->LabelBrushColor = Grey(obj->Transparency);
    try {
      DrawObject(*obj, hobj, workAlpha_.get(), mapping, mapping, nullptr, factor, true);
    } catch (...) {
      // The object outlives this call, so its colours and the budgets must be put back on a throw
      // too, or it would stay grey.
      obj->PenColor = pen, obj->BrushColor = brush, obj->LabelBrushColor = label;
      SetPassLeft(after);
      throw;
    }
    obj->PenColor = pen, obj->BrushColor = brush, obj->LabelBrushColor = label;
    SetPassLeft(after);
  }
  const TRect& e = obj->DrawnExtent;
  // The extent includes its right and bottom edges, so equal edges are one pixel wide and valid;
  // only reversed ones mean there is nothing to blend.
  if (e.Right < e.Left || e.Bottom < e.Top) return;
  const int64_t grow = std::max(obj->DrawnPenWidth, 0);
  // The extent grows by the full pen width on each side. Left 10, right 19 and pen 3 in a wide
  // enough bitmap give x1 = 7, x2 = 22 and rw = 16. The sums are made in 64 bits, so extreme
  // coordinates clamp instead of wrapping.
  int32_t x1 = int32_t(std::clamp<int64_t>(e.Left - grow, 0, W - 1)), y1 = int32_t(std::clamp<int64_t>(e.Top - grow, 0, H - 1));
  int32_t x2 = int32_t(std::clamp<int64_t>(e.Right + grow, 0, W - 1));
  int32_t y2 = int32_t(std::clamp<int64_t>(e.Bottom + grow, 0, H - 1));
  int32_t rw = std::min(x2 - x1 + 1, W), rh = std::min(y2 - y1 + 1, H);
  workDirty_ = TRect{x1, y1, x1 + rw, y1 + rh};

  // The alpha of the pass, or of the bitmap's own stretch, whichever is more; undrawn pixels take
  // the pen colour so that filtered edges blend towards it.
  const uint8_t pen[3] = {uint8_t(obj->PenColor >> 16), uint8_t(obj->PenColor >> 8), uint8_t(obj->PenColor)};
  for (int32_t y = y1; y < y1 + rh; ++y) {
    uint8_t* a = alpha.GetScanLine(y);
    const uint8_t* g = workAlpha_->ScanLine(y);
    uint8_t* c = work.GetScanLine(y);
    for (int32_t x = x1; x < x1 + rw; ++x) {
      // For a bitmap object the grey plane is still zero here, so the maximum keeps the stretch's
      // alpha.
      a[x] = std::max(a[x], g[4 * x + 2]);
      if (a[x] == 0) std::memcpy(c + 3 * x, pen, 3);
    }
  }
  if (obj->SoftShadow.Enabled) {
    const TKVVSoftShadow& s = obj->SoftShadow;
    // Radius and offsets are scaled by factor because the work bitmap is that many times larger
    // than the destination.
    const int32_t m = gKVSoftShadowRect(&work, s.Radius * factor, KVSaturate32(int64_t(s.OffsetX) * factor),
                                        KVSaturate32(int64_t(s.OffsetY) * factor), x1, y1, x2, y2);
    if (m > 0) {
      const int32_t nx = std::max(0, x1 - m), ny = std::max(0, y1 - m);
      // The margin applies on both sides: x1 = 10, rw = 16 and m = 5 become x1 = 5 and rw = 26,
      // cut at the bitmap's edge. workDirty_ must grow as well, or the shadow's alpha would remain
      // for the next object.
      rw = int32_t(std::min<int64_t>(int64_t(rw) + 2 * int64_t(m), W - nx));
      rh = int32_t(std::min<int64_t>(int64_t(rh) + 2 * int64_t(m), H - ny));
      x1 = nx, y1 = ny;
      workDirty_ = TRect{x1, y1, x1 + rw, y1 + rh};
    }
  }
  alpha.Full = false;
  if (target && !target->IsEmpty()) RenderWork(*target, targetRows, factor, x1, y1, rw, rh);
}

// Stretches the part of the picture under a box, given with inclusive corners, into work_ and
// returns the area covered, cut to W x H with right and bottom excluded. An unusable size draws
// nothing and returns an empty rectangle, which Union ignores.
TRect TKelvoraVect::StretchImageUnder(TKVBitmap& image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool mapping,
                                      int32_t factor, int32_t W, int32_t H) {
  const int32_t left = VXBmp2Scr(x1, mapping, factor), top = VYBmp2Scr(y1, mapping, factor);
  // The far edge is where the pixel after x2 starts, plus one more pixel. If the mapping changed
  // nothing, 10 to 19 would give 20 - 10 + 1 = 11. Saturating keeps x2 + 1 from overflowing.
  const int64_t w = int64_t(VXBmp2Scr(KVSaturate32(int64_t(x2) + 1), mapping, factor)) - left + 1;
  const int64_t h = int64_t(VYBmp2Scr(KVSaturate32(int64_t(y2) + 1), mapping, factor)) - top + 1;
  // the part of the picture under the box, whose size an int holds only if the box is sane
  const int64_t sourceW = int64_t(x2) - x1 + 1, sourceH = int64_t(y2) - y1 + 1;
  const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (!(w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX && fits(sourceW) && fits(sourceH))) return TRect{0, 0, 0, 0};
  image.StretchRectTo(*work_, left, top, int32_t(w), int32_t(h), x1, y1, int32_t(sourceW), int32_t(sourceH),
                      GetZoomFilter(), 255);
  return TRect{std::clamp(left, 0, W), std::clamp(top, 0, H), int32_t(std::clamp<int64_t>(left + w, 0, W)),
               int32_t(std::clamp<int64_t>(top + h, 0, H))};
}

void TKelvoraVect::RenderWork(TKVBitmap& target, TKVRowCache& targetRows, int32_t factor, int32_t x1, int32_t y1,
                              int32_t rw, int32_t rh) {
  if (target.IsEmpty()) return;
  // The rows again only when the destination's moved.
  const size_t height = size_t(target.GetHeight());
  // The size test comes first so that row 0 of an empty cache is not read. A moved first row is
  // taken as the sign that all the pointers are stale.
  if (targetRows.size() != height || targetRows[0] != target.GetScanLine(0)) {
    targetRows.resize(height);
    for (size_t y = 0; y < height; ++y) targetRows[y] = target.GetScanLine(int32_t(y));
  }
  TKVLookup xs, ys;
  if (factor == 1) {
    work_->RenderToTKVBitmap(&target, targetRows, xs, ys, nullptr, x1, y1, rw, rh, x1, y1, rw, rh, true, false, 255,
                             rfNone, true, kvlNormal);
  } else {
    const int32_t dx = x1 / factor, dy = y1 / factor;
    // Integer division can bring a thin area down to 0, so at least one pixel is kept. At factor
    // 2, x1 = 11 and rw = 27 give dx = 5 and dw = 13, while rw = 1 still gives dw = 1.
    const int32_t dw = std::max(1, rw / factor), dh = std::max(1, rh / factor);
    work_->RenderToTKVBitmap(&target, targetRows, xs, ys, nullptr, dx, dy, dw, dh, x1, y1, rw, rh, true, false, 255,
                             rfTriangle, true, kvlNormal);
  }
}

// Draws all objects from first onwards into one shared pair of planes and blends them in a single
// step at the end, where DrawGraphicObject blends after each object. first must not exceed the
// number of handles.
void TKelvoraVect::DrawGraphicRest(TKVBitmap* image, bool bitmapCoordinates, TBitmap* destination, TKVBitmap* target,
                                   TKVRowCache& targetRows, int32_t factor, const std::vector<int32_t>& handles,
                                   size_t first) {
  int32_t W = 0, H = 0;
  if (!WorkSize(*destination, factor, W, H)) return;
  PrepareWorkBitmap(W, H);
  const bool mapping = !bitmapCoordinates;
  TKVBitmap& work = *work_;
  TKVBitmap& alpha = *work.GetAlphaChannel();
  TRect dirty = workDirty_;
  // highlighter boxes combine with the picture under them, put in the colour plane once
  const bool highlights = image && !image->IsEmpty() && std::any_of(handles.begin() + long(first), handles.end(), [&](int32_t h) {
                            const PKVVObject o = Live(h);
                            return o && o->Kind == kvkBOX && o->BoxHighLight;
                          });
  if (highlights) dirty = Union(dirty, StretchImageUnder(*image, 0, 0, image->GetWidth() - 1, image->GetHeight() - 1, mapping, factor, W, H));
  ClearAlpha(alpha, *workAlpha_, dirty, W, H);
  workDirty_ = TRect{0, 0, 0, 0};

  // one painter on each plane for all the objects, as the direct path keeps one
  struct TLocked {
    TCanvas& canvas;
    explicit TLocked(TCanvas& c) : canvas(c) { canvas.Lock(); }
    // Unlocking in the destructor also covers a throw from DrawObject.
    ~TLocked() { canvas.Unlock(); }
  };
  TRect drawn{0, 0, 0, 0};
  // The locks live inside this lambda, so both canvases are released before the rows are read and
  // written directly below.
  const auto drawAll = [&] {
    TLocked colourPlane(work.GetVclBitmap()->Canvas()), alphaPlane(workAlpha_->Canvas());
    for (size_t i = first; i < handles.size(); ++i) {
      PKVVObject obj = Live(handles[i]);
      // A handle without a live object, or an object that was not drawn, is skipped and the rest
      // go on.
      if (!obj || !DrawObject(*obj, handles[i], work.GetVclBitmap(), mapping, mapping, &work, factor, false)) continue;
      if (obj->Kind != kvkBITMAP) {
        const TColor pen = obj->PenColor, brush = obj->BrushColor, label = obj->LabelBrushColor;
        obj->PenColor = obj->BrushColor = obj->LabelBrushColor = Grey(obj->Transparency);
        try {
          DrawObject(*obj, handles[i], workAlpha_.get(), mapping, mapping, nullptr, factor, true);
        } catch (...) {
          obj->PenColor = pen, obj->BrushColor = brush, obj->LabelBrushColor = label;
          throw;
        }
        obj->PenColor = pen, obj->BrushColor = brush, obj->LabelBrushColor = label;
      }
      const TRect& e = obj->DrawnExtent;
      if (e.Right < e.Left || e.Bottom < e.Top) continue;
      const int64_t grow = std::max(obj->DrawnPenWidth, 0);
      // Adding 1 after the clamp turns inclusive edges into excluded ones. Without it a
      // one-pixel-wide extent, 5 to 5, would look empty to Union and be lost.
      drawn = Union(drawn, TRect{int32_t(std::clamp<int64_t>(e.Left - grow, 0, W - 1)), int32_t(std::clamp<int64_t>(e.Top - grow, 0, H - 1)),
                                 int32_t(std::clamp<int64_t>(e.Right + grow, 0, W - 1)) + 1,
                                 int32_t(std::clamp<int64_t>(e.Bottom + grow, 0, H - 1)) + 1});
    }
  };
  drawAll();
  if (drawn.Right <= drawn.Left || drawn.Bottom <= drawn.Top) return;
  // The highlighter picture may have covered far more than the objects did, so the whole bitmap is
  // then cleared next time.
  workDirty_ = highlights ? TRect{0, 0, W, H} : drawn;
  // The alpha of the passes; undrawn pixels take the colour drawn before them on the row (or
  // after, at its start), so that filtered edges blend towards the objects' own colours.
  for (int32_t y = drawn.Top; y < drawn.Bottom; ++y) {
    uint8_t* a = alpha.GetScanLine(y);
    const uint8_t* g = workAlpha_->ScanLine(y);
    uint8_t* c = work.GetScanLine(y);
    int32_t last = -1;
    for (int32_t x = drawn.Left; x < drawn.Right; ++x) {
      a[x] = std::max(a[x], g[4 * x + 2]);
      if (a[x] != 0) {
        // With Left at 10 and drawn pixels at 12 and 15, pixels 10 and 11 are filled back from 12,
        // 13 and 14 take 12's colour, and those after 15 take 15's. A row with no alpha keeps its
        // colours.
        if (last < 0)
          for (int32_t k = drawn.Left; k < x; ++k) std::memcpy(c + 3 * k, c + 3 * x, 3);
        last = x;
      } else if (last >= 0) {
        std::memcpy(c + 3 * x, c + 3 * last, 3);
      }
    }
  }
  alpha.Full = false;
  if (target) RenderWork(*target, targetRows, factor, drawn.Left, drawn.Top, drawn.Right - drawn.Left, drawn.Bottom - drawn.Top);
}
