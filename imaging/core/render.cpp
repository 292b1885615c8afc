/*
 * Draws a rectangle of one bitmap, scaled and optionally blended, into a 24-bit destination.
 * RenderToTKVBitmap does the work and the other Render entry points forward to it. It fits both
 * axes to the bitmaps, clips to the update rectangle, turns each axis into a table of source
 * positions, gathers destination row pointers and hands all of it to the slot for the source
 * format. When a filter applies, the source is first resampled to the destination size and the
 * routine is entered again for a 1:1 draw. Row cache and tables belong to the caller, who can keep
 * them between paints.
 */
#include "imaging/core/render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "imaging/core/engines/resample.h"
#include "platform/bitmap.h"
#include "platform/graphics_types.h"

namespace {

// Truncates towards zero. NaN gives 0, and the clamp keeps huge or infinite values inside int64_t,
// where the cast would otherwise be undefined.
int64_t TruncClamped(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::clamp(std::trunc(v), -9.0e15, 9.0e15));
}

// One axis of a draw: destination start and size, source start and size.
struct TAxis {
  // Kept in 64 bits so that sums such as dst + dDst cannot overflow for extreme 32-bit arguments.
  int64_t dst, dDst, src, dSrc;
  double scale;  // source pixels per destination pixel, as asked

  // Cuts what lies outside 0..destSize, then clamps; the source size never passes the source.
  void Fit(int64_t destSize, int64_t sourceSize) {
    // The part before the destination's edge is cut from both sides in proportion. With dst -10,
    // dDst 100, src 0, dSrc 50 and scale 0.5, dDst becomes 90, n is 5, src becomes 5 and dSrc 45.
    if (dst < 0) {
      dDst += dst;
      const int64_t n = TruncClamped(double(-dst) * scale);
      dSrc -= n;
      src += n;
      dst = 0;
    }
    // The same cut at the far edge: continuing that example with a destSize of 80, dSrc drops by 5
    // to 40 and dDst to 80.
    if (dst + dDst > destSize) {
      dSrc -= TruncClamped(double(dst + dDst - destSize) * scale);
      dDst = destSize - dst;
    }
    // max before min: a size of 0 must not make the bounds cross
    dst = std::min<int64_t>(std::max<int64_t>(dst, 0), destSize - 1);
    dDst = std::min<int64_t>(std::max<int64_t>(dDst, 0), destSize);
    // src is settled before dSrc, whose upper bound is what remains of the source after src.
    src = std::min<int64_t>(std::max<int64_t>(src, 0), sourceSize - 1);
    dSrc = std::min<int64_t>(std::max<int64_t>(dSrc, 0), sourceSize - src);
  }

  // Works on the sizes left by Fit, so dDst must not be 0; the caller returns before this in that
  // case. 40 source pixels over 80 destination pixels give 8192, half of KVRenderStepOne.
  int32_t Step() const {
    return static_cast<int32_t>(std::min<int64_t>(TruncClamped(double(dSrc) / double(dDst) * KVRenderStepOne), INT32_MAX));
  }
};

// The table entries of first..last: a caller's table (entry 0 at the axis start) must name
// source pixels, and last shrinks past entries that do not; a table built here ends where the
// source rectangle ends. A table to be kept starts at the axis start too, so that it can be
// given back. Null when nothing is left to draw.
const int32_t* AxisTable(const TKVLookup& given, TKVLookup& built, const TAxis& axis, int32_t& first,
                         int32_t& last, int64_t sourceSize, bool keep) {
  // Tables are indexed from the axis start, not from first, which may lie further in because of
  // the update rectangle.
  const int64_t origin = axis.dst;
  if (!given.empty()) {
    // A caller's table may be shorter than the axis; last is held to its final entry so that no
    // read passes its end.
    last = static_cast<int32_t>(std::min<int64_t>(last, origin + int64_t(given.size()) - 1));
    while (last >= first && given[size_t(last - origin)] >= sourceSize) --last;
    if (last < first) return nullptr;
    // The loop above trims only the tail. A bad entry further in refuses the whole draw, since the
    // slots use these values as source positions.
    for (int64_t i = first - origin; i <= last - origin; ++i)
      if (given[size_t(i)] < 0 || given[size_t(i)] >= sourceSize) return nullptr;
    // The slots index by X - x1, so the pointer is moved on until its entry 0 belongs to first.
    return given.data() + (first - origin);
  }
  const int64_t start = keep ? origin : first;
  built.resize(size_t(last - start + 1));
  // Nearest source pixel by truncation: with dst 10, src 4 and scale 0.5, destination 13 gives 1.5
  // + 4 = 5.5, so source pixel 5.
  for (int64_t i = start; i <= last; ++i)
    built[size_t(i - start)] = static_cast<int32_t>(TruncClamped(double(i - axis.dst) * axis.scale + double(axis.src)));
  const int64_t end = axis.src + axis.dSrc;
  while (last >= first && built[size_t(last - start)] >= end) --last;
  // Trimming moves only last; the vector keeps its length, and the pointer stays valid as long as
  // built is neither resized nor destroyed.
  return last >= first ? built.data() + (first - start) : nullptr;
}

// Destination rows for the slots. A file-backed destination lends rows y1..y2 through GetRow;
// Release gives them back, written, and raises when a write fails. Rows still lent when this
// goes are given back without raising. No cache of lent rows outlives the call.
class TDestRows {
public:
  TDestRows(TKVBitmap& dest, const TKVRowCache& given, int32_t y1, int32_t y2)
      : dest_(dest), access_(dest, TKVDataAccess{kvdRead, kvdWrite}), lent_(dest.GetLocation() == kvFile) {
    const int32_t height = dest.GetHeight();
    if (lent_) {
      dest.FreeAllMaps();
      // Indexed by absolute row number like any row cache, but only y1..y2 get pointers; the other
      // entries stay null and must not be used.
      built_.assign(size_t(height), nullptr);
      first_ = y1;
      try {
        for (int32_t y = y1; y <= y2; ++y) {
          built_[size_t(y)] = dest.GetRow(y);
          // Advanced only once GetRow has succeeded, so first_..last_ is exactly the set of rows
          // to give back.
          last_ = y;
        }
      } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the rows lent so
        // far are given back here.
        ReleaseQuietly();
        throw;
      }
    } else if (given.size() < size_t(height)) {
      // All rows are gathered, not just y1..y2, because the caller may keep this cache for a later
      // paint of another area.
      built_.resize(size_t(height));
      for (int32_t y = 0; y < height; ++y) built_[size_t(y)] = dest.GetScanLine(y);
    }
    // Points into the caller's cache or into built_, so neither may be resized while the slot
    // draws.
    rows_ = built_.empty() ? given.data() : built_.data();
  }
  // Runs before access_ is destroyed, so remaining rows go back while the access scope is still
  // open. After a complete Release it finds nothing to do.
  ~TDestRows() { ReleaseQuietly(); }
  TDestRows(const TDestRows&) = delete;
  TDestRows& operator=(const TDestRows&) = delete;

  uint8_t* const* Rows() const { return rows_; }
  void Release() {
    while (last_ >= first_) dest_.FreeRow(last_--);
  }
  // A cache built here that the caller may keep.
  bool Built() const { return !lent_ && !built_.empty(); }
  // Leaves built_ empty, so it is called only after the slot has finished with the rows.
  TKVRowCache Take() { return std::move(built_); }

private:
  void ReleaseQuietly() noexcept {
    while (last_ >= first_) {
      try {
        // last_ is decremented before FreeRow is entered, so a row that raises is not tried again
        // and the loop still ends.
        dest_.FreeRow(last_--);
      } catch (...) {
        // The paint is over; a row that cannot be written back is lost.
      }
    }
  }

  TKVBitmap& dest_;
  TKVAccessScope access_;
  bool lent_;
  TKVRowCache built_;
  uint8_t* const* rows_ = nullptr;
  int32_t first_ = 0, last_ = -1;
};

using TSlot = void (TKVBitmap::*)(const TKVRenderSlotArgs&);

struct TSlotPair {
  TSlot plain, alpha;
};

// A format without slots yields null pointers, which the caller takes as nothing to draw.
TSlotPair SlotsOf(TKVPixelFormat format) {
  switch (format) {
    case kv1g: return {&TKVBitmap::Render_kv1g, &TKVBitmap::Render_kv1g_alpha};
    case kv8p: return {&TKVBitmap::Render_kv8p, &TKVBitmap::Render_kv8p_alpha};
    case kv8g: return {&TKVBitmap::Render_kv8g, &TKVBitmap::Render_kv8g_alpha};
    case kv16g: return {&TKVBitmap::Render_kv16g, &TKVBitmap::Render_kv16g_alpha};
    case kv24RGB: return {&TKVBitmap::Render_kv24RGB, &TKVBitmap::Render_kv24RGB_alpha};
    case kv32f: return {&TKVBitmap::Render_kv32f, &TKVBitmap::Render_kv32f_alpha};
    case kvCMYK: return {&TKVBitmap::Render_kvCMYK, &TKVBitmap::Render_kvCMYK_alpha};
    case kv48RGB: return {&TKVBitmap::Render_kv48RGB, &TKVBitmap::Render_kv48RGB_alpha};
    case kvCIELab: return {&TKVBitmap::Render_kvCIELab, &TKVBitmap::Render_kvCIELab_alpha};
    default: return {nullptr, nullptr};
  }
}

// The source rectangle resampled to the destination size, then drawn 1:1.
void DrawFiltered(TKVBitmap& source, TKVBitmap& dest, TKVRowCache& RowCache, const TRect* UpdateRect, int32_t xDst,
                  int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                  int32_t dySrc, bool EnableAlpha, bool ReuseRows, int32_t Transparency,
                  TResampleFilter filter, TKVRenderOperation operation) {
  const bool alphaWanted = EnableAlpha && source.GetHasAlphaChannel();
  TKVBitmap resampled;
  // A 1-bit source that is not being widened, with no alpha and no projection filter, goes
  // straight from the source rectangle to 24-bit, without the intermediate copy.
  if (source.GetPixelFormat() == kv1g && !alphaWanted && !KVIsProjectionFilter(filter) && dxSrc >= dxDst) {
    resampled.Allocate(dxDst, dyDst, kv24RGB);
    _SubResample1bitFilteredEx(&source, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1, &resampled);
  } else {
    // The resamplers called below take whole bitmaps, so the source rectangle is first copied into
    // one of its own.
    TKVBitmap part(dxSrc, dySrc, source.GetPixelFormat());
    source.CopyRectTo(part, xSrc, ySrc, 0, 0, dxSrc, dySrc);
    const bool oneBitOut = source.GetPixelFormat() == kv1g && KVIsProjectionFilter(filter);
    resampled.Allocate(dxDst, dyDst, oneBitOut ? kv1g : kv24RGB);
    if (source.GetPixelFormat() == kv1g)
      _Resample1bitEx(&part, &resampled, filter);
    else
      _ResampleEx(&part, &resampled, filter);
    if (alphaWanted) {
      TKVBitmap& alpha = *source.GetAlphaChannel();
      alpha.CopyRectTo(*part.GetAlphaChannel(), xSrc, ySrc, 0, 0, dxSrc, dySrc);
      _ResampleAlphaEx(part.GetAlphaChannel(), resampled.GetAlphaChannel(), filter);
      // The draw below ignores an alpha channel marked Full, so the mark has to follow the
      // resampled channel.
      resampled.GetAlphaChannel()->Full = alpha.Full;
    }
    // Channel offsets and contrast are carried over rather than applied here, so the final draw
    // applies them to the resampled pixels.
    std::copy(std::begin(source.ChannelOffset), std::end(source.ChannelOffset), resampled.ChannelOffset);
    resampled.ChannelOffsetActive = source.ChannelOffsetActive;
    resampled.Contrast = source.Contrast;
  }
  // Sizes now match and rfNone is passed, so the nested call cannot come back here. FreeTables is
  // true because these tables describe the temporary bitmap, not the caller's source.
  TKVLookup xs, ys;
  resampled.RenderToTKVBitmap(&dest, RowCache, xs, ys, UpdateRect, xDst, yDst, dxDst, dyDst, 0, 0, dxDst, dyDst,
                              EnableAlpha, ReuseRows, Transparency, rfNone, true, operation);
}

}  // namespace

bool KVIsProjectionFilter(TResampleFilter filter) { return filter == rfProjectBW || filter == rfProjectWB; }

// Contrast 0 gives 1, 10 gives 2, -25 gives 1 - 5 / 10 = 0.5 and -100 gives 0.
double KVContrastFactor(int32_t contrast) {
  return contrast < 0 ? 1 - std::sqrt(-double(contrast)) / 10 : double(contrast) / 10 + 1;
}

void TKVBitmap::SetChannelOffset(int32_t channel, int32_t value) {
  if (channel < 0 || channel > 3) return;
  ChannelOffset[channel] = value;
  // Recomputed from every channel, so setting the last non-zero offset back to 0 makes the direct
  // copy possible again.
  ChannelOffsetActive = std::any_of(std::begin(ChannelOffset), std::end(ChannelOffset), [](int32_t v) { return v != 0; });
}

int32_t TKVBitmap::GetChannelOffset(int32_t channel) const {
  return channel < 0 || channel > 3 ? 0 : ChannelOffset[channel];
}

void TKVBitmap::RenderToTKVBitmap(TKVBitmap* dest, TKVRowCache& RowCache, TKVLookup& XLookup, TKVLookup& YLookup,
                                  const TRect* UpdateRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                  int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha,
                                  bool ReuseRows, int32_t Transparency, TResampleFilter filter, bool FreeTables,
                                  TKVRenderOperation operation) {
  TKVAccessScope reading(*this, TKVDataAccess{kvdRead});
  try {
    if (!dest || dest->GetPixelFormat() != kv24RGB || IsEmpty()) return;
    const int32_t destWidth = dest->GetWidth(), destHeight = dest->GetHeight();
    if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0 || yDst > destHeight - 1 || xDst > destWidth - 1) return;
    // The scale comes from the sizes as asked, before Fit cuts them, so clipping at an edge does
    // not change the magnification.
    TAxis h{xDst, dxDst, xSrc, dxSrc, double(dxSrc) / dxDst};
    TAxis v{yDst, dyDst, ySrc, dySrc, double(dySrc) / dyDst};
    // Sizes of opposite sign stop here. If both are negative the scale is positive, but Fit clamps
    // the sizes to 0 and the next check returns.
    if (h.scale <= 0 || v.scale <= 0) return;
    h.Fit(destWidth, GetWidth());
    v.Fit(destHeight, GetHeight());
    if (h.dDst == 0 || v.dDst == 0 || h.dSrc == 0 || v.dSrc == 0) return;
    const TKVPixelFormat format = GetPixelFormat();
    // A channel marked Full counts as no alpha, which spares the weighted slot when Transparency
    // is 255 or more.
    const bool alphaUsed = EnableAlpha && GetHasAlphaChannel() && !GetAlphaChannel()->Full;
    Transparency = std::max(Transparency, 0);

    // Filtering needs a change of size and a kv1g or kv24RGB source; other formats are scaled by
    // nearest pixel through the tables.
    if (filter != rfNone && (h.dDst != h.dSrc || v.dDst != v.dSrc) && (format == kv1g || format == kv24RGB)) {
      DrawFiltered(*this, *dest, RowCache, UpdateRect, int32_t(h.dst), int32_t(v.dst), int32_t(h.dDst), int32_t(v.dDst),
                   int32_t(h.src), int32_t(v.src), int32_t(h.dSrc), int32_t(v.dSrc), EnableAlpha, ReuseRows,
                   Transparency, filter, operation);
      return;
    }

    int32_t x1 = int32_t(h.dst), x2 = int32_t(h.dst + h.dDst - 1);
    int32_t y1 = int32_t(v.dst), y2 = int32_t(v.dst + v.dDst - 1);
    if (UpdateRect) {
      // Right and Bottom are taken as inclusive, like x2 and y2.
      x1 = std::max(x1, UpdateRect->Left);
      x2 = std::min(x2, UpdateRect->Right);
      y1 = std::max(y1, UpdateRect->Top);
      y2 = std::min(y2, UpdateRect->Bottom);
    }
    x1 = std::clamp(x1, 0, destWidth - 1);
    x2 = std::clamp(x2, 0, destWidth - 1);
    y1 = std::clamp(y1, 0, destHeight - 1);
    y2 = std::clamp(y2, 0, destHeight - 1);
    if (x1 > x2 || y1 > y2) return;

    TKVRenderSlotArgs args;
    args.dest = dest;
    args.xSrc = int32_t(h.src);
    args.ySrc = int32_t(v.src);
    args.xDst = int32_t(h.dst);
    args.yDst = int32_t(v.dst);
    args.xStep = h.Step();
    args.yStep = v.Step();
    args.ReuseRows = ReuseRows;
    args.Transparency = std::min(Transparency, 255);
    args.useAlpha = alphaUsed;
    args.operation = operation;
    const bool weighted = Transparency < 255 || alphaUsed;
    // An unscaled kv24RGB source with no adjustment or blending needs no tables; the null lookups
    // tell the slot to copy 1:1.
    const bool direct = args.xStep == KVRenderStepOne && args.yStep == KVRenderStepOne && format == kv24RGB &&
                        !weighted && !ChannelOffsetActive && Contrast == 0 && operation == kvlNormal;

    TKVLookup builtX, builtY;
    bool drawable = true;
    if (!direct) {
      // x2 and y2 are passed by reference and may shrink here, so they are copied into args only
      // afterwards. A given table is checked for range, not against the current rectangles: the
      // caller must empty it when position or scale changes.
      args.XLookup = AxisTable(XLookup, builtX, h, x1, x2, GetWidth(), !FreeTables);
      args.YLookup = AxisTable(YLookup, builtY, v, y1, y2, GetHeight(), !FreeTables);
      drawable = args.XLookup && args.YLookup;
    }
    const TSlotPair pair = SlotsOf(format);
    const TSlot slot = weighted ? pair.alpha : pair.plain;
    if (drawable && slot) {
      args.x1 = x1;
      args.x2 = x2;
      args.y1 = y1;
      args.y2 = y2;
      // Created after y2 is final, so a file-backed destination lends only the rows that will be
      // drawn.
      TDestRows rows(*dest, RowCache, y1, y2);
      args.RowCache = rows.Rows();
      try {
        (this->*slot)(args);
      } catch (...) {
        // What was drawn stays, and the tables may still be kept.
      }
      // Called explicitly so that a failed write reaches the outer handler, which skips keeping
      // the cache and tables; the destructor would swallow it.
      rows.Release();
      if (!FreeTables && rows.Built()) RowCache = rows.Take();
    }
    if (!FreeTables) {
      // A table is built only where the caller's was empty, so this never replaces one that was
      // passed in.
      if (!builtX.empty()) XLookup = std::move(builtX);
      if (!builtY.empty()) YLookup = std::move(builtY);
    }
  } catch (...) {
    // A paint never raises: a failed allocation or write-back leaves what was drawn.
  }
}

void TKVBitmap::RenderToTBitmap(TBitmap* bitmap, TKVRowCache& RowCache, TKVLookup& XLookup, TKVLookup& YLookup,
                                const TRect* UpdateRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha,
                                bool ReuseRows, int32_t Transparency, TResampleFilter filter, bool FreeTables,
                                TKVRenderOperation operation) {
  // Anything but a 24-bit bitmap is left untouched, matching the kv24RGB check made on the wrapper
  // later.
  if (!bitmap || bitmap->GetPixelFormat() != pf24bit) return;
  TKVBitmap wrapper;
  wrapper.EncapsulateTBitmap(bitmap, false);
  RenderToTKVBitmap(&wrapper, RowCache, XLookup, YLookup, UpdateRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc,
                    dySrc, EnableAlpha, ReuseRows, Transparency, filter, FreeTables, operation);
}

// One-off draw: alpha is enabled, there is no update rectangle, and the empty cache and tables are
// dropped on return, so each call builds what it needs afresh.
void TKVBitmap::RenderToTKVBitmapEx(TKVBitmap* dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                    int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency,
                                    TResampleFilter filter, TKVRenderOperation operation) {
  TKVRowCache rows;
  TKVLookup xs, ys;
  RenderToTKVBitmap(dest, rows, xs, ys, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false,
                    Transparency, filter, true, operation);
}

void TKVBitmap::RenderToTBitmapEx(TBitmap* bitmap, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                  int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency,
                                  TResampleFilter filter, TKVRenderOperation operation) {
  TKVRowCache rows;
  TKVLookup xs, ys;
  RenderToTBitmap(bitmap, rows, xs, ys, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false,
                  Transparency, filter, true, operation);
}
