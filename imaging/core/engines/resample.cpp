// The resampling dispatchers: which engine runs for a pixel format and a filter.
#include "imaging/core/engines/resample.h"

#include "imaging/core/engines/resample_engines.h"

namespace {

bool IsProjection(TResampleFilter filter) { return filter == rfProjectBW || filter == rfProjectWB; }

// Relies on the order of the enum and keeps the index into KVResampleKernels within its set
// entries, 1 to 8. rfNearest and rfLinear lie in this range, so they run as convolutions.
bool HasKernel(TResampleFilter filter) { return filter >= rfTriangle && filter <= rfLinear; }

// Engines of the three-channel path; the rows of source are read as kv24RGB (hidden: alpha
// channel whose transparent pixels read as grey). dest is kv24RGB, or kv1g for the projections.
void ResampleRgb(TKVBaseBitmap& source, TKVBaseBitmap& dest, TResampleFilter filter, TKVBitmap* hidden,
                 const TKVProgressEvent& onProgress, void* sender) {
  TResampleInput in(source, TRowLayout::Rgb, hidden);
  // The projections must leave before dest is made kv24RGB, as their result has one bit per pixel.
  if (IsProjection(filter)) {
    ProjectResample(in, dest, filter == rfProjectWB, onProgress, sender);
    return;
  }
  EnsureFormat(dest, kv24RGB);
  TResampleOutput out(dest, TRowLayout::Rgb);
  switch (filter) {
    case rfFastLinear: FastLinearResample(in, out, false, onProgress, sender); break;
    case rfBilinear: AreaResample(in, out, 0, onProgress, sender); break;
    case rfBicubic: AreaResample(in, out, 1, onProgress, sender); break;
    // The projections have already returned, so of the named filters only rfNone reaches the
    // nearest-pixel engine here.
    default:
      if (HasKernel(filter))
        ConvolutionResample(in, out, KVResampleKernels[filter], onProgress, sender);
      else
        NearestResample(in, out, onProgress, sender);
  }
}

// One byte per pixel in and out.
void ResampleBytes(TKVBaseBitmap& source, TKVBaseBitmap& dest, TResampleFilter filter) {
  // A dest that already has one byte per pixel keeps its own format, even if it differs from the
  // source's.
  if (BytesPerPixel(dest.GetPixelFormat()) != 1) EnsureFormat(dest, source.GetPixelFormat());
  TResampleInput in(source, TRowLayout::Gray);
  TResampleOutput out(dest, TRowLayout::Gray);
  // Only the kernels and rfNone have their own route here; rfBilinear, rfBicubic and both
  // projections end in the fast linear engine along with rfFastLinear.
  if (HasKernel(filter))
    ConvolutionResample(in, out, KVResampleKernels[filter], nullptr, nullptr);
  else if (filter == rfNone)
    NearestResample(in, out, nullptr, nullptr);
  else
    FastLinearResample(in, out, false, nullptr, nullptr);
}

void ResampleAlpha(TKVBitmap& source, TKVBitmap& dest, TResampleFilter filter) {
  TKVBitmap* alpha = source.GetAlphaChannel();
  TKVBitmap* destAlpha = dest.GetAlphaChannel();
  // Without a channel on both sides there is nothing to do, and the colours already resampled stay
  // as they are.
  if (!alpha || !destAlpha) return;
  if (filter == rfNone)
    _KVBmpStretchEx(alpha, destAlpha);
  else
    _ResampleAlphaEx(alpha, destAlpha, filter);
  // The flag is taken over from the source channel, not worked out again from the resampled
  // values.
  destAlpha->Full = alpha->Full;
}

}  // namespace

void _KVResampleKVBitmap(TKVBitmap* source, TKVBitmap* dest, TResampleFilter filter,
                         const TKVProgressEvent& onProgress, void* sender) {
  // Source and dest must differ, because dest may change format and is written while source is
  // still being read.
  if (!HasPixels(source, dest) || source == dest) return;
  TKVBitmap* hidden = source->GetHasAlphaChannel() ? source->GetAlphaChannel() : nullptr;
  const TKVPixelFormat format = source->GetPixelFormat();
  if (filter == rfNone) {
    EnsureFormat(*dest, format);
    // The plain stretch is not given the alpha channel, so a kv24RGB source with one goes through
    // TResampleInput, which replaces the colour of transparent pixels.
    if (hidden && format == kv24RGB) {
      TResampleInput in(*source, TRowLayout::Rgb, hidden);
      TResampleOutput out(*dest, TRowLayout::Rgb);
      NearestResample(in, out, onProgress, sender);
    } else {
      _KVBmpStretchEx(source, dest, onProgress, sender);
    }
  } else if (format == kv1g) {
    // The projections keep one bit per pixel; the other filters produce greys between black and
    // white and need the wider format.
    EnsureFormat(*dest, IsProjection(filter) ? kv1g : kv24RGB);
    _Resample1bitEx(source, dest, filter);
  } else if (format == kv8g) {
    EnsureFormat(*dest, kv8g);
    ResampleBytes(*source, *dest, filter);
  } else {
    ResampleRgb(*source, *dest, filter, hidden, onProgress, sender);
  }
  // Runs last and separately from the colours, with the same filter, so that the channel matches
  // them in size and smoothing.
  if (hidden) ResampleAlpha(*source, *dest, filter);
}

void _KVResampleKVBitmap2(TKVBitmap* bitmap, TResampleFilter filter, int32_t width, int32_t height,
                          const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty() || width < 1 || height < 1) return;
  // The copy has to be taken before Resize, which alters the bitmap that then serves as dest; its
  // new size is what sets the scale.
  TKVBitmap copy;
  copy.Assign(bitmap);
  bitmap->Resize(width, height, 0, 255, kvhLeft, kvvTop);
  _KVResampleKVBitmap(&copy, bitmap, filter, onProgress, sender);
}

void _KVSetAlpha0Color(TKVBitmap* bitmap, TRGB color) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB || !bitmap->GetHasAlphaChannel()) return;
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  for (int32_t y = 0; y < height; ++y) {
    // The channel is read at the bitmap's own coordinates, so it must be at least as wide and as
    // high as the bitmap.
    const uint8_t* a = alpha->GetScanLine(y);
    auto* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x)
      if (a[x] == 0) row[x] = color;
  }
}

void _ResampleEx(TKVBaseBitmap* source, TKVBaseBitmap* dest, TResampleFilter filter,
                 const TKVProgressEvent& onProgress, void* sender) {
  if (!HasPixels(source, dest) || source == dest) return;
  // Passing no hidden channel means that transparent pixels contribute their stored colour, unlike
  // in _KVResampleKVBitmap, and no alpha channel is resampled.
  ResampleRgb(*source, *dest, filter, nullptr, onProgress, sender);
}

void _Resample1bitEx(TKVBitmap* source, TKVBitmap* dest, TResampleFilter filter) {
  if (!HasPixels(source, dest) || source == dest || source->GetPixelFormat() != kv1g) return;
  // Handled before EnsureFormat, since the projections do not produce kv24RGB.
  if (IsProjection(filter)) {
    _ResampleProject1Bit(source, dest, filter == rfProjectWB);
    return;
  }
  EnsureFormat(*dest, kv24RGB);
  // One-bit sources do not use the area engine, so the two area filters share the fast linear
  // route.
  if (filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic) {
    _ResampleLinear1BitEx(source, dest);
    return;
  }
  // One grey channel is computed per pixel instead of three equal ones, although dest is kv24RGB.
  TResampleInput in(*source, TRowLayout::Gray);
  TResampleOutput out(*dest, TRowLayout::Gray);
  if (HasKernel(filter))
    ConvolutionResample(in, out, KVResampleKernels[filter], nullptr, nullptr);
  else
    NearestResample(in, out, nullptr, nullptr);
}

void _ResampleAlphaEx(TKVBitmap* source, TKVBitmap* dest, TResampleFilter filter) {
  // The source must already have one byte per pixel; anything else leaves dest untouched rather
  // than being converted.
  if (!HasPixels(source, dest) || source == dest || BytesPerPixel(source->GetPixelFormat()) != 1) return;
  ResampleBytes(*source, *dest, filter);
}

void _ResampleLinearEx(TKVBaseBitmap* source, TKVBaseBitmap* dest, const TKVProgressEvent& onProgress,
                       void* sender) {
  if (!HasPixels(source, dest) || source == dest) return;
  ResampleRgb(*source, *dest, rfFastLinear, nullptr, onProgress, sender);
}

void _ResampleLinearAlpha(TKVBaseBitmap* source, TKVBaseBitmap* dest, const TKVProgressEvent& onProgress,
                          void* sender) {
  if (!HasPixels(source, dest) || source == dest || BytesPerPixel(source->GetPixelFormat()) != 1) return;
  if (BytesPerPixel(dest->GetPixelFormat()) != 1) EnsureFormat(*dest, source->GetPixelFormat());
  TResampleInput in(*source, TRowLayout::Gray);
  TResampleOutput out(*dest, TRowLayout::Gray);
  // The same engine that ResampleBytes uses for rfFastLinear, but here the caller's progress event
  // is passed on.
  FastLinearResample(in, out, false, onProgress, sender);
}

void _ResampleLinear1BitEx(TKVBaseBitmap* source, TKVBaseBitmap* dest, const TKVProgressEvent& onProgress,
                           void* sender) {
  if (!HasPixels(source, dest) || source == dest || source->GetPixelFormat() != kv1g) return;
  const int32_t w = source->GetWidth(), h = source->GetHeight(), dw = dest->GetWidth(), dh = dest->GetHeight();
  EnsureFormat(*dest, kv24RGB);
  // Both axes must shrink: 1000 x 800 to 500 x 400 goes this way, while 500 x 800 goes to the fast
  // linear engine below. This route takes no progress event.
  if (dw < w && dh < h) {
    SubResampleBits(source, 0, 0, w - 1, h - 1, dest);
    return;
  }
  TResampleInput in(*source, TRowLayout::Gray);
  TResampleOutput out(*dest, TRowLayout::Gray);
  FastLinearResample(in, out, true, onProgress, sender);
}

void _KVQResample(TKVBaseBitmap* source, TKVBaseBitmap* dest, int32_t mode, const TKVProgressEvent& onProgress,
                  void* sender) {
  if (!HasPixels(source, dest) || source == dest) return;
  // Any mode other than 1 counts as bilinear. ResampleRgb turns the two filters back into mode 0
  // or 1 of AreaResample.
  ResampleRgb(*source, *dest, mode == 1 ? rfBicubic : rfBilinear, nullptr, onProgress, sender);
}
