// Convolution, blur, median, Wallis, sharpening, morphology, noise removal and edge detection of
// the processing component.
#include <memory>

#include "imaging/core/mask.h"
#include "imaging/processing/edge_detect_shen_castan.h"
#include "imaging/processing/kelvora_proc_color_frame.h"
#include "imaging/processing/morphology.h"
#include "platform/float_text.h"

// Spells out the steps of KVRunColorFrame by hand: begin, work, then EndImageProcessing to bring
// the result back through the mask. The catch branch uses EndImageAnalysis instead, which drops a
// work copy without applying half-filtered pixels, and passes the exception on.
void TKelvoraProc::ApplyFilter(const TGraphFilter& filter) {
  int32_t x1, y1, x2, y2;
  TKVBitmap* bitmap = nullptr;
  TKVMask* mask = nullptr;
  if (!BeginImageProcessing({kv24RGB}, x1, y1, x2, y2, "ApplyFilter", bitmap, mask)) return;
  TProgressRec progress = MakeProgress();
  try {
    _ApplyFilter(bitmap, filter, x1, y1, x2, y2, progress);
  } catch (...) {
    EndImageAnalysis(bitmap);
    throw;
  }
  EndImageProcessing(bitmap, mask);
}

void TKelvoraProc::ApplyFilterPreset(int32_t index) {
  // The preset is looked up first and then takes the same path as a caller's own filter, so its
  // caption is "ApplyFilter" whatever the index.
  const TGraphFilter filter = KVGetFilter(index);
  ApplyFilter(filter);
}

void TKelvoraProc::Blur(double radius) {
  // kv8g is listed beside kv24RGB, so a gray image is blurred as it is and stays gray.
  KVRunColorFrame(*this, {kv8g, kv24RGB}, "Blur " + FloatToStr(radius),
                  [&](TKVColorWork& w) { _KVGBlur(w.bitmap, radius, OnProgress, this); });
}

void TKelvoraProc::MedianFilter(int32_t windowWidth, int32_t windowHeight, int32_t offset, int32_t edgeGain,
                                int32_t sharpenAmount, int32_t threshold, TKVMedFilType mode) {
  // Past its budget the filter is refused before the undo entry.
  if (TKVBitmap* image = Image()) {
    // The budget is judged on the area that will really be filtered: the box of the mask if there
    // is one, otherwise the whole image. Without an image the check is skipped and the frame
    // decides.
    const TReSel sel = ReadSelection();
    // X1 and X2 are both inside the box, hence the + 1: a mask from 10 to 19 is 10 pixels wide.
    const int32_t w = sel.HasMask() ? sel.mask->X2 - sel.mask->X1 + 1 : image->GetWidth();
    const int32_t h = sel.HasMask() ? sel.mask->Y2 - sel.mask->Y1 + 1 : image->GetHeight();
    if (!KVMedianFilterWithinBudget(w, h, windowWidth, windowHeight, mode)) return;
  }
  KVRunColorFrame(*this, {kv24RGB}, "MedianFilter", [&](TKVColorWork& w) {
    _KVMedianFilter(w.bitmap, windowWidth, windowHeight, offset, edgeGain, sharpenAmount, threshold, mode, OnProgress,
                    this);
  });
}

void TKelvoraProc::WallisFilter(int32_t windowWidthPercent, int32_t windowHeightPercent, int32_t targetMean,
                                int32_t targetContrast, int32_t gain, int32_t brightnessForcing, int32_t contrastLimit,
                                bool blackWhite) {
  KVRunColorFrame(*this, {kv24RGB}, "WallisFilter", [&](TKVColorWork& w) {
    _KVWallisFilter(w.bitmap, windowWidthPercent, windowHeightPercent, targetMean, targetContrast, gain,
                    brightnessForcing, contrastLimit, blackWhite, OnProgress, this);
  });
}

void TKelvoraProc::Sharpen(int32_t amount, int32_t size) {
  KVRunColorFrame(*this, {kv24RGB}, "Sharpen", [&](TKVColorWork& w) {
    _Sharpen(w.bitmap, w.x1, w.y1, w.x2, w.y2, amount, size, OnProgress, this);
  });
}

// Shared body of the four operations below. The format is left alone and selects the routine:
// kv24RGB uses colourType, kv1g uses bitOperation, and any other format passes through with its
// pixels unchanged.
void TKelvoraProc::Morphology(const std::string& name, int32_t windowSize, int32_t colourType, int32_t bitOperation) {
  KVRunColorFrame(*this, {}, name + " " + std::to_string(windowSize), [&](TKVColorWork& w) {
    if (w.bitmap->GetPixelFormat() == kv24RGB)
      _MorphFilter(w.bitmap, windowSize, colourType, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
    else if (w.bitmap->GetPixelFormat() == kv1g)
      KVmorph1bit(w.bitmap, 1, bitOperation, windowSize, true, OnProgress, this);
  });
}

// The last two arguments are the colour code and the 1-bit code of the same operation. They are
// numbered differently: Opening is 2 in colour but 4 in 1 bit, while Closing is 3 in both. A new
// operation needs the right code from each set.
void TKelvoraProc::Maximum(int32_t windowSize) { Morphology("Maximum", windowSize, 0, 1); }
void TKelvoraProc::Minimum(int32_t windowSize) { Morphology("Minimum", windowSize, 1, 2); }
void TKelvoraProc::Opening(int32_t windowSize) { Morphology("Opening", windowSize, 2, 4); }
void TKelvoraProc::Closing(int32_t windowSize) { Morphology("Closing", windowSize, 3, 3); }

void TKelvoraProc::RemoveIsolatedPixels(int32_t value, int32_t maxCount) {
  // With a limit of 0 the call ends before the frame starts, so the image is not converted to 1
  // bit either.
  if (maxCount == 0) return;
  KVRunColorFrame(*this, {kv1g}, "RemoveIsolatedPixels", [&](TKVColorWork& w) {
    _KVRemoveIsolatedPixels1Bit(w.bitmap, w.x1, w.y1, w.x2, w.y2, value, maxCount);
  });
}

void TKelvoraProc::RemoveNoise(int32_t maxPasses, bool invert) {
  // The entry comes before the conversion to 1 bit, so that Undo brings the colours back.
  if (maxPasses < 1 || !BeginConversion({kv1g}, "RemoveNoise")) return;
  TKVBitmap* image = Image();
  // Read after BeginConversion, so the mask is taken as it stands once the image is in kv1g.
  const TReSel sel = ReadSelection();
  if (!sel.HasMask()) {
    _kf_kfill(image, true, true, maxPasses, 3, invert);
  } else {
    TKVMask* mask = sel.mask;
    const int32_t width = mask->X2 - mask->X1 + 1, height = mask->Y2 - mask->Y1 + 1;
    // kfill takes no mask, so the selection's bounding box is copied out, cleaned as a whole and
    // then copied back through the mask. Pixels inside the box but outside the selection may
    // change in the copy, yet they do not reach the image.
    TKVBitmap box(width, height, kv1g);
    image->CopyRectTo(box, mask->X1, mask->Y1, 0, 0, width, height);
    _kf_kfill(&box, true, true, maxPasses, 3, invert);
    // Here the small box is the source and the image the target, the reverse of CropSel, and the
    // first two flags are swapped to match.
    mask->CopyKVBitmap(image, &box, false, true, false);
  }
  EndConversion();
}

void TKelvoraProc::EdgeDetect_ShenCastan(double ratio, double smoothingFactor, int32_t windowSize,
                                         int32_t thinningFactor, bool hysteresis) {
  // The entry comes before the conversion, so that Undo brings back any original format.
  if (!BeginConversion({kv24RGB}, "EdgeDetect")) return;
  TProgressRec progress = MakeProgress();
  // The same bitmap is passed as source and target, so the edges replace the picture.
  _KVEdgeDetect_ShenCastan(Image(), Image(), ratio, smoothingFactor, windowSize, thinningFactor, hysteresis, progress);
  EndConversion();
}
