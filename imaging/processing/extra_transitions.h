// The effect procedures of transition types 31 to 163 and the helpers they draw with.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/processing/span_rows.h"
#include "imaging/processing/transition_list.h"
#include "platform/region.h"

// Declares one drawing procedure per transition effect, all with the same signature, so a caller
// can hold them in one table and run whichever is picked. An effect gets the canvas, the two
// pictures, the frame rectangle and its progress, and can build the set of pixels to uncover with
// the region or span builders further down. Plain copies of the to-picture can be diverted: the
// frame's owner opens a sink scope on the canvas before calling the effect, and the sink then
// receives those pixel sets until the scope ends. Order matters there, because copies the sink
// holds back must land before later canvas drawing.
void Effect001(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
// The two pictures have the same type, and so do step and percent, so swapping either pair in a
// call still compiles and only shows in the picture. Both pictures are passed as non-const
// references, so the signature does not promise that an effect leaves them untouched. Nothing is
// returned, so a caller gets no result to test after the call.
void Effect002(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect003(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect004(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
// The numbers in these names are not transition types. Types 31 to 163 are 133 values, while the
// names run from 001 to 150 with gaps, as here from 004 to 007, so no fixed offset turns one into
// the other. Whatever pairs a type with its procedure has to name the procedure explicitly.
void Effect007(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect008(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect009(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect010(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect011(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect012(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect013(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect014(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect015(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect016(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect017(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect018(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect019(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect020(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect021(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect024(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect025(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect026(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect027(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect028(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect029(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect030(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect031(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect032(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect033(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect034(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect035(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect036(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect037(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect038(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect043(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect044(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect045(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect046(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect047(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect048(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect049(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect050(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect051(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect055(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect056(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect057(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect058(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect059(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect060(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect061(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect062(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect063(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect064(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect065(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect066(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect067(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect068(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect069(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect070(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect071(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect072(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect073(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect074(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect075(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect076(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect077(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect078(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect079(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect080(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect081(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect082(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect083(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect084(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect085(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect086(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect087(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect088(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect089(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect090(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect091(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect092(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect093(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect094(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect095(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect096(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect097(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect098(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect099(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect100(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect101(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect102(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect103(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect104(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect105(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect106(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect107(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect108(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect109(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect110(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect111(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect112(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect113(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect114(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect115(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect116(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect117(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect123(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect124(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect125(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect126(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect128(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect129(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect130(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect131(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect132(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect133(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect134(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect135(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect136(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect137(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect138(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect139(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect140(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect141(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect142(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect143(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect144(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect145(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect146(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect147(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect148(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
void Effect149(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);
// The declarations from 001 to this one number 133, as many as the types from 31 to 163. Adding or
// removing one here means the type range has to be kept in step.
void Effect150(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step, int32_t percent);

// The frame's owner may take over the effects' plain copies of the to-picture: while a scope routes
// a canvas to a sink, a copy of B over a set of pixels (frame coordinates) goes to the sink instead
// of the canvas, and the sink hears before anything else is drawn on the canvas, so that what it
// holds back lands first.
class TEffectSink {
public:
  // The region comes by const reference, so a sink that postpones the copy has to keep its own
  // copy of the region rather than the reference. The coordinates are those of the frame, so a
  // sink drawing elsewhere has to apply its own offset.
  virtual void Reveal(const QRegion& pixels) = 0;
  // The same request as Reveal with the pixels as span rows. The rvalue reference lets the sink
  // take over the rows' storage without copying, so a caller must not count on their contents
  // after the call. The result of a span builder can be passed directly as a temporary, while a
  // named variable needs std::move.
  virtual void RevealSpans(TSpanRows&& pixels) = 0;
  // A sink that has postponed any reveals must draw them now. If an effect uncovers a strip and
  // then draws a line across it, a strip painted after the line would erase it; this call comes
  // between the two and keeps the effect's own order.
  virtual void BeforeCanvas() = 0;
  // The frame squeezed across into its first W - pw columns with B's first pw columns after them;
  // true when the sink drew it.
  virtual bool SqueezeLeft(int32_t pw) = 0;

protected:
  // Protected and not virtual, so a sink cannot be deleted through a TEffectSink pointer. Whoever
  // creates the concrete sink keeps ownership and destroys it as its own type; the scope only
  // borrows it.
  ~TEffectSink() = default;
};

// One scope at a time on a thread.
class TEffectSinkScope {
public:
  // Both arguments are taken by reference and the routing lasts as long as the scope, so the
  // canvas and the sink should be declared before the scope and outlive it. Since a thread can
  // have only one scope at a time, a second must not be opened while an effect is running under
  // the first.
  TEffectSinkScope(TCanvas& canvas, TEffectSink& sink);
  // The routing ends here, so leaving the block by a return or an exception ends it as well.
  // Effects drawn after this point put their copies of the to-picture straight on the canvas
  // again.
  ~TEffectSinkScope();
  // Copying is ruled out because each copy would run the destructor, and the first to go would end
  // a routing that the other still relies on. Declaring the copy operations also keeps the
  // compiler from supplying moves, so a scope stays tied to the block that opened it.
  TEffectSinkScope(const TEffectSinkScope&) = delete;
  TEffectSinkScope& operator=(const TEffectSinkScope&) = delete;
};

// Stretches source (clipped to the bitmap) onto dest; mirroring swaps dest's edges.
void MirrorCopyRect(TCanvas& canvas, const TRect& dest, TBitmap& bitmap, const TRect& source, bool mirrorLeftRight,
                    bool mirrorTopBottom);
// Turns the points about (cx, cy) by angle radians.
void RotatePoints(std::vector<TPoint>& points, int32_t cx, int32_t cy, long double angle);

// Region builders, over a frame of width w and height h.
TRegion BarsRegion(int32_t a, int32_t b, int32_t hKind, int32_t vKind, int32_t slack, int32_t w, int32_t h);
// Takes the same leading arguments as BarsRegion but no slack. The six parameters are all int32_t,
// so the compiler will not notice when a call written for one builder is changed to the other with
// its arguments shifted by one.
TRegion ShredRegion(int32_t a, int32_t b, int32_t hKind, int32_t vKind, int32_t w, int32_t h);
// Speckles have no span builder beside them, unlike the bars, the horizontal shreds and the pie,
// so an effect using them hands the sink a region through Reveal instead of rows through
// RevealSpans.
TRegion SpeckleRegion(int32_t pw, int32_t ph, int32_t hKind, int32_t vKind, int32_t w, int32_t h);
// The only builder here that is not given the frame's size, so it cannot clip to the frame by
// itself. A caller whose corners may lie outside the frame has to allow for pixels beyond its
// edges.
TRegion TriangleRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
// The progress arrives as a whole percentage, so a sweep has at most one distinct shape per
// percent in each direction, however many steps the transition is divided into.
TRegion PieRegion(int32_t w, int32_t h, int32_t percent, bool clockwise);
// The same pixels within the frame, built as spans: the bars row by row, the horizontal shreds
// (no vertical ones) and the sweep's polygon.
TSpanRows BarsSpans(int32_t a, int32_t b, int32_t hKind, int32_t vKind, int32_t slack, int32_t w, int32_t h);
// Has neither the b nor the vKind of ShredRegion, because it covers only shreds without a vertical
// part. An effect that needs vertical shreds has to stay with ShredRegion, and switching a call
// over means dropping those two arguments.
TSpanRows ShredSpans(int32_t a, int32_t hKind, int32_t w, int32_t h);
// Takes the same arguments in the same order as PieRegion, so one can stand in for the other at a
// call. They are promised to agree only inside the frame, so code that depends on pixels outside
// it must not treat them as equal.
TSpanRows PieSpans(int32_t w, int32_t h, int32_t percent, bool clockwise);
