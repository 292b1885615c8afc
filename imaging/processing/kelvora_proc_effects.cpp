// Shadows, distortions, rounded corners and the small pixel operations of the processing
// component.
#include <algorithm>
#include <cmath>
#include <new>

#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/distortions.h"
#include "imaging/processing/kelvora_proc_color_frame.h"
#include "imaging/processing/pixel_paint.h"
#include "imaging/processing/shadows.h"
#include "imaging/processing/tone_math.h"
#include "imaging/view/image_view.h"
#include "platform/stream.h"

// ---- shadows: the whole image ----

void TKelvoraProc::AddSoftShadow(double radius, int32_t offsetX, int32_t offsetY, bool enlarge, TColor colour) {
  // A canvas past the budget is refused before the undo entry.
  if (!MakeConsistentBitmap({}) || (enlarge && !KVCanEnlargeForShadow(*Image(), radius, offsetX, offsetY))) return;
  // All or nothing: the entry waits aside with room for it kept in the list, and the routine
  // changes the picture only once everything it needs is had. When memory runs short nothing
  // changes, not even the oldest entry of a full undo list.
  TUndoStack pending;
  // Everything that can run out of memory sits inside this try: saving the entry, reserving its
  // place and drawing the shadow. Only bad_alloc is swallowed; other exceptions reach the caller,
  // and pending is discarded with them.
  try {
    if (AutoUndo) {
      SaveCaptioned(pending, "AddSoftShadow", kvuImage);
      if (!pending.empty()) undo_.reserve(undo_.size() + 1);
    }
    // The picture changes here, while its undo entry still waits in pending. Work added after this
    // call must not be able to fail for lack of memory, or the picture would be changed with no
    // entry to go back to.
    _KVAddSoftShadow(Image(), radius, offsetX, offsetY, enlarge, TColor2TRGB(colour), OnProgress, this);
  } catch (const std::bad_alloc&) {
    return;
  }
  // With AutoUndo off pending is empty and the shadow stays without an undo entry. Otherwise the
  // entry saved before the change is moved over, not copied.
  if (!pending.empty()) Push(undo_, std::move(pending.back()));  // within the kept room
  Update();
  DoFinishWork();
}

void TKelvoraProc::AddInnerShadow(double radius, int32_t offsetX, int32_t offsetY, TColor colour) {
  // BeginWholeImage stands in for the colour frame, so there is no work copy and no mask: the
  // shadow is drawn on the image itself. Update and DoFinishWork therefore have to be called by
  // hand.
  if (!BeginWholeImage("AddInnerShadow")) return;
  _KVAddInnerShadow(Image(), radius, offsetX, offsetY, TColor2TRGB(colour), OnProgress, this);
  Update();
  DoFinishWork();
}

// ---- distortions ----

void TKelvoraProc::Lens(int32_t centreX, int32_t centreY, int32_t width, int32_t height, double refraction) {
  KVRunColorFrame(*this, {kv24RGB}, "Lens", [&](TKVColorWork& w) {
    // The distortion routines take one TProgressRec, made by MakeProgress, where most colour
    // routines take the handler and the sender as two arguments.
    TProgressRec progress = MakeProgress();
    _lens(w.bitmap, centreX, centreY, width, height, refraction, progress);
  });
}

void TKelvoraProc::Wave(int32_t amplitude, int32_t wavelength, int32_t phase, bool reflect) {
  KVRunColorFrame(*this, {kv24RGB}, "Wave", [&](TKVColorWork& w) {
    TProgressRec progress = MakeProgress();
    _wave(w.bitmap, amplitude, wavelength, phase, reflect, progress);
  });
}

void TKelvoraProc::BumpMapping(int32_t lightX, int32_t lightY, int32_t lightWidth, int32_t lightHeight,
                               int32_t sourcePercent, TRGB colour) {
  KVRunColorFrame(*this, {kv24RGB}, "BumpMapping", [&](TKVColorWork& w) {
    TProgressRec progress = MakeProgress();
    // The work rectangle limits which pixels are touched, while the light's position and size are
    // separate arguments ahead of it. All are int32_t, so the order is not checked by the
    // compiler.
    _BumpMapping(w.bitmap, lightX, lightY, lightWidth, lightHeight, sourcePercent, colour, w.x1, w.y1, w.x2, w.y2,
                 progress);
  });
}

void TKelvoraProc::RadialStretch(double redA, double redB, double redC, double redD, double greenA, double greenB,
                                 double greenC, double greenD, double blueA, double blueB, double blueC,
                                 double blueD) {
  KVRunColorFrame(*this, {kv24RGB}, "RadialStretch", [&](TKVColorWork& w) {
    // Each channel has its own four coefficients, passed as complete groups for red, green and
    // blue. Giving all three groups equal values treats the channels alike.
    _KVRadialStretch(w.bitmap, redA, redB, redC, redD, greenA, greenB, greenC, greenD, blueA, blueB, blueC, blueD,
                     OnProgress, this);
  });
}

void TKelvoraProc::RoundImage(int32_t radiusX, int32_t radiusY) {
  // No format is requested, so rounding the corners does not force the image to 24 bits. Fill and
  // PaintMark do the same.
  KVRunColorFrame(*this, {}, "RoundImage",
                  [&](TKVColorWork& w) { _KVRoundImage(w.bitmap, radiusX, radiusY, OnProgress, this); });
}

// ---- pixel operations ----

void TKelvoraProc::RemoveRedEyes() {
  KVRunColorFrame(*this, {kv24RGB}, "RemoveRedEyes", [&](TKVColorWork& w) {
    _KVRemoveRedEyes(w.bitmap, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

void TKelvoraProc::Fill(TRGB colour) {
  KVRunColorFrame(*this, {}, "Fill",
                  [&](TKVColorWork& w) { _Fill(w.bitmap, w.x1, w.y1, w.x2, w.y2, colour, OnProgress, this); });
}

void TKelvoraProc::PaintMark(int32_t gap, TRGB colour) {
  KVRunColorFrame(*this, {}, "PaintMark", [&](TKVColorWork& w) {
    _PaintMark(w.bitmap, w.x1, w.y1, w.x2, w.y2, gap, colour, OnProgress, this);
  });
}

void TKelvoraProc::MergeKVBitmap(TKVBitmap* source, int32_t percent) {
  // The caption includes the percentage, as in "Merge 40". The source is only handed on: ownership
  // stays with the caller.
  KVRunColorFrame(*this, {kv24RGB}, "Merge " + std::to_string(percent), [&](TKVColorWork& w) {
    _Merge(w.bitmap, source, percent, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

void TKelvoraProc::Merge(TBitmap* source, int32_t percent) {
  {
    // The inner block ends the wrapper's life before the DoFinishWork below it. A null source
    // leaves the wrapper empty, so MergeKVBitmap still receives a valid pointer to an empty
    // bitmap.
    TKVBitmap wrapper;
    if (source) wrapper.EncapsulateTBitmap(source, false);
    MergeKVBitmap(&wrapper, percent);
  }
  DoFinishWork();
}

// Paints one dab directly on the image, with no frame and no caption, and then refreshes only the
// part of the view around it instead of calling Update. That suits calls repeated along a stroke.
// When nothing was painted, or no view is attached, no refresh is asked for.
void TKelvoraProc::PaintPenMarker(int32_t x, int32_t y, int32_t width, TColor penColour, TColor replaceColour,
                                  int32_t tolerance) {
  if (!MakeConsistentBitmap({kv24RGB})) return;
  if (!_PaintPenMarker(Image(), x, y, width, TColor2TRGB(penColour), TColor2TRGB(replaceColour), tolerance)) return;
  TKelvoraView* view = AttachedImageView();
  if (!view) return;
  const int64_t cx = view->XBmp2Scr(x), cy = view->YBmp2Scr(y);
  // Half the pen width plus one pixel of margin, scaled by the zoom percentage. A width of 10 at
  // zoom 200 gives (5 + 1) * 200 / 100 = 12 screen pixels on each side of the centre.
  const int64_t e = KVSafeNearest((double(width / 2) + 1) * view->GetZoomX() / 100);
  // The sums are made in 64 bits and clamped, so a point far outside the view at high zoom ends at
  // the int32_t limit instead of wrapping round to the other side.
  const auto side = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  view->UpdateRect(TRect{side(cx - e), side(cy - e), side(cx + e + 1), side(cy + e + 1)});
}
