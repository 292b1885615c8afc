// Every processing routine of the component, on every pixel format, at 1 x 1 and a few pixels,
// with the extreme values of its arguments: each call ends (within the suite's timeout), cleanly
// under the sanitizers, and leaves a picture of a sensible size. The routines whose cost follows
// an argument also on a 1000 x 1000 picture, under an address-space limit and with a bound of CPU
// time per call.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imaging/processing/convolution.h"
#include "imaging/processing/ft_image.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/shadows.h"
#include "platform/exceptions.h"
#include "tests/imaging/processing/kelvora_proc_support.h"
#include "tests/support/address_limit.h"
#include "tests/support/cpu_time.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr double kHuge = 1e300;
const double kNaN = std::nan("");
// The finest step of the fine search over 1 degree that a 1000 x 1000 colour picture (a 256 x 256
// working page) is searched with.
constexpr double kFineBudgetStep = 0.002;

// The component attached to the picture, the picture itself and a second kv24RGB picture.
struct TCall {
  TKelvoraProc& p;
  TKVBitmap& image;
  TKVBitmap& other;
};

struct TRoutine {
  std::string name;
  std::function<void(const TCall&)> run;
};

std::vector<TRoutine> Routines() {
  const TGraphFilter extremeFilter{{{kMax, kMin, kMax}, {kMin, kMax, kMin}, {kMax, kMin, kMax}}, 0};
  std::vector<TRoutine> r = {
      {"ApplyFilter", [=](const TCall& c) { c.p.ApplyFilter(extremeFilter); }},
      {"ApplyFilterPreset", [](const TCall& c) { c.p.ApplyFilterPreset(kMax); }},
      {"Blur huge", [](const TCall& c) { c.p.Blur(kHuge); }},
      {"Blur NaN", [=](const TCall& c) { c.p.Blur(kNaN); }},
      {"MedianFilter", [](const TCall& c) { c.p.MedianFilter(kMax, kMax, kMax, kMax, kMax, kMax, mfMedianFilter); }},
      {"MedianFilter sharpen", [](const TCall& c) { c.p.MedianFilter(3, kMax, kMin, kMin, kMin, kMin, mfSharpen); }},
      {"MedianFilter edges", [](const TCall& c) { c.p.MedianFilter(kMax, 3, kMax, kMax, kMax, kMax, mfEdgeExtract); }},
      {"WallisFilter", [](const TCall& c) { c.p.WallisFilter(kMax, kMax, kMax, kMax, kMax, kMax, kMax, true); }},
      {"WallisFilter low", [](const TCall& c) { c.p.WallisFilter(kMin, kMin, kMin, kMin, kMin, kMin, kMin, false); }},
      {"Sharpen", [](const TCall& c) { c.p.Sharpen(kMax, kMax); }},
      {"Maximum", [](const TCall& c) { c.p.Maximum(kMax); }},
      {"Minimum", [](const TCall& c) { c.p.Minimum(kMin); }},
      {"Opening", [](const TCall& c) { c.p.Opening(kMax); }},
      {"Closing", [](const TCall& c) { c.p.Closing(kMax); }},
      {"RemoveIsolatedPixels", [](const TCall& c) { c.p.RemoveIsolatedPixels(kMax, kMax); }},
      {"RemoveNoise", [](const TCall& c) { c.p.RemoveNoise(kMax, true); }},
      {"EdgeDetect_ShenCastan", [](const TCall& c) { c.p.EdgeDetect_ShenCastan(kHuge, kHuge, kMax, kMax, true); }},
      {"EdgeDetect_ShenCastan window", [](const TCall& c) {
         c.p.EdgeDetect_ShenCastan(kHuge, 0.9, kMax, kMax, true);
       }},
      {"AddSoftShadow enlarged", [](const TCall& c) { c.p.AddSoftShadow(1e6, kMax, kMin, true, clBlack); }},
      {"AddSoftShadow far", [](const TCall& c) { c.p.AddSoftShadow(kHuge, 100000, -100000, false, clBlack); }},
      {"AddSoftShadow grown", [](const TCall& c) { c.p.AddSoftShadow(1e9, 0, 0, true, clRed); }},
      {"AddInnerShadow", [](const TCall& c) { c.p.AddInnerShadow(2, 100000, 100000, clBlack); }},
      {"AddInnerShadow huge", [](const TCall& c) { c.p.AddInnerShadow(kHuge, kMax, kMin, clBlack); }},
      {"Lens", [](const TCall& c) { c.p.Lens(kMax, kMin, kMax, kMax, kHuge); }},
      {"Wave", [](const TCall& c) { c.p.Wave(kMax, kMax, kMax, true); }},
      {"Wave low", [](const TCall& c) { c.p.Wave(kMin, 1, kMin, false); }},
      {"BumpMapping", [](const TCall& c) { c.p.BumpMapping(kMin, kMax, 1, kMin, kMax, TRGB{255, 0, 9}); }},
      {"RadialStretch", [](const TCall& c) {
         c.p.RadialStretch(kHuge, -kHuge, kHuge, kHuge, 0, 0, 0, kHuge, kNaN, 0, 0, 1);
       }},
      {"RoundImage both", [](const TCall& c) { c.p.RoundImage(kMax, kMax); }},
      {"RoundImage wide", [](const TCall& c) { c.p.RoundImage(kMax, 3); }},
      {"RoundImage tall", [](const TCall& c) { c.p.RoundImage(3, kMax); }},
      {"RemoveRedEyes", [](const TCall& c) { c.p.RemoveRedEyes(); }},
      {"Fill", [](const TCall& c) { c.p.Fill(TRGB{1, 2, 3}); }},
      {"PaintMark", [](const TCall& c) { c.p.PaintMark(kMax, TRGB{1, 2, 3}); }},
      {"PaintMark negative", [](const TCall& c) { c.p.PaintMark(kMin, TRGB{1, 2, 3}); }},
      {"MergeKVBitmap", [](const TCall& c) { c.p.MergeKVBitmap(&c.other, kMax); }},
      {"PaintPenMarker", [](const TCall& c) { c.p.PaintPenMarker(0, 0, kMax, clWhite, clBlack, kMax); }},
      {"hidden data", [](const TCall& c) {
         c.p.WriteHiddenText(std::string(300, 'x'));
         c.p.ReadHiddenText();
         c.p.GetHiddenDataSpace();
         c.p.ClearHiddenText();
       }},
      {"analysis", [](const TCall& c) {
         THistogram histogram{};
         c.p.GetHistogram(&histogram);
         c.p.CalcImageNumColors();
         std::vector<TRGB> palette(4);
         c.p.CalcImagePalette(palette, kMax);
         TRGB colour{};
         c.p.GetDominantColor(colour);
         TKVBitmap map;
         c.p.CompareWith(&c.other, &map);
         c.p.CalcOrientation();
       }},
      {"SkewDetection", [](const TCall& c) { c.p.SkewDetection(kMax, kMax, kHuge, true); }},
      {"SkewDetectionFine fine", [](const TCall& c) { c.p.SkewDetectionFine(0, 1e-9, 10, false); }},
      {"SkewDetectionFine wide", [](const TCall& c) { c.p.SkewDetectionFine(kHuge, 0.1, kMax, true); }},
      {"FTCreateImage", [](const TCall& c) {
         c.p.FTCreateImage(kvitRGB, kMax, kMax);
         auto ft = c.p.FTCreateImage(kvitGrayscale, -1, -1);
         if (ft) {
           ft->HiPass(kMax);
           ft->LoPass(kMin);
           ft->ClearZone(kMin, kMin, kMax, kMax);
           c.p.FTDisplayFrom(ft.get());
           c.p.FTConvertFrom(ft.get());
         }
       }},
      // The free routines the view, the grid and the object view call directly.
      {"_KVAddSoftShadowRect", [](const TCall& c) {
         _KVAddSoftShadowRect(&c.image, kHuge, kMax, kMin, kMin, kMin, kMax, kMax);
       }},
      {"_KVAddSoftShadowRect2", [](const TCall& c) {
         _KVAddSoftShadowRect2(&c.image, kMax, kHuge, kMax, kMin, kMin, kMin, kMax, kMax);
       }},
      {"_KVGBlurRect8", [](const TCall& c) { _KVGBlurRect8(&c.image, kMin, kMin, kMax, kMax, kHuge); }},
  };
  return r;
}

// The gradient in the format (an alpha channel on half of the pixels, so that the shadow
// routines see transparent places).
std::unique_ptr<TKVBitmap> Picture(TKVPixelFormat format, int32_t w, int32_t h, bool alpha) {
  auto b = Gradient(w, h);
  if (format != kv24RGB) b->SetPixelFormat(format);
  if (alpha)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) b->SetAlpha(x, y, (x + y) % 2 ? 0 : 200);
  return b;
}

}  // namespace

TEST(ProcessingRoutines, EveryRoutineEndsOnEveryFormatAtTinySizesWithExtremeArguments) {
  const TKVPixelFormat formats[] = {kv1g, kv8p, kv8g, kv16g, kv24RGB, kv32f, kvCMYK, kv48RGB, kvCIELab};
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {3, 2}};
  for (const TRoutine& routine : Routines())
    for (TKVPixelFormat format : formats)
      for (auto [w, h] : sizes)
        for (bool alpha : {false, true}) {
          SCOPED_TRACE(routine.name + " format " + std::to_string(int(format)) + " " + std::to_string(w) + "x" +
                       std::to_string(h) + (alpha ? " with alpha" : ""));
          auto image = Picture(format, w, h, alpha);
          auto other = Picture(kv24RGB, 2, 1, false);
          TKelvoraProc proc;
          proc.SetAttachedKVBitmap(image.get());
          try {
            routine.run(TCall{proc, *image, *other});
          } catch (const Exception&) {
            // A refusal raised as the Part's error (the preset index) is an ending too.
          }
          EXPECT_GE(image->GetWidth(), 1);
          EXPECT_GE(image->GetHeight(), 1);
          EXPECT_LE(int64_t(image->GetWidth()) * image->GetHeight(), int64_t(1) << 24);
        }
}

namespace {

// One call on a 1000 x 1000 picture: refused (picture and undo list unchanged, and the value
// given for a refusal) within half a second of CPU, or run within its budget and a bound of CPU
// seconds (a sanitizer build on a loaded machine: several times a release build's figure).
struct TLargeCall {
  std::string name;
  bool refused;
  std::function<bool(TKelvoraProc&)> run;  // false when the value given is wrong
  double cpuSeconds = 0.5;
};

std::vector<TLargeCall> LargeCalls() {
  return {
      {"AddSoftShadow radius 9000", true, [](TKelvoraProc& p) {
         p.AddSoftShadow(9000, 0, 0, true, clBlack);
         return true;
       }},
      {"SkewDetectionFine step 0.001", true, [](TKelvoraProc& p) {
         return p.SkewDetectionFine(0.5, 0.001, 36, false) == 0.5;
       }},
      {"SkewDetectionFine 0.0002 over 1", true, [](TKelvoraProc& p) {
         return p.SkewDetectionFine(0.5, 0.0002, 1, false) == 0.5 && !p.SkewDetectionFineAccepted(0.5, 0.0002, 1, false);
       }},
      {"SkewDetectionFine 0.0002 over 4 at full size", true, [](TKelvoraProc& p) {
         return p.SkewDetectionFine(0.5, 0.0002, 4, true) == 0.5;
       }},
      {"SkewDetection width 8000", true, [](TKelvoraProc& p) { return p.SkewDetection(8000, 180, 0.1, true) == 0; }},
      {"SkewDetection width 16384 colour", true, [](TKelvoraProc& p) {
         return p.SkewDetection(16384, 180, 0.1, false) == 0;
       }},
      {"FTCreateImage RGB 16384", true, [](TKelvoraProc& p) { return !p.FTCreateImage(kvitRGB, 16384, 16384); }},
      {"FTCreateImage RGB 8192", true, [](TKelvoraProc& p) { return !p.FTCreateImage(kvitRGB, 8192, 8192); }},
      {"FTCreateImage grey 16384", true, [](TKelvoraProc& p) { return !p.FTCreateImage(kvitGrayscale, 16384, 16384); }},
      {"FTCreateImage strip", true, [](TKelvoraProc& p) { return !p.FTCreateImage(kvitGrayscale, 16384, 1); }},
      {"FTCreateImage thin strip", true, [](TKelvoraProc& p) { return !p.FTCreateImage(kvitRGB, 4096, 64); }},
      {"MedianFilter 501", true, [](TKelvoraProc& p) {
         p.MedianFilter(501, 501, 50, 50, 50, 50, mfMedianFilter);
         return true;
       }},
      {"MedianFilter 101", true, [](TKelvoraProc& p) {
         p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter);
         return true;
       }},
      {"MedianFilter 121 sharpen", true, [](TKelvoraProc& p) {
         p.MedianFilter(121, 121, 50, 50, 50, 50, mfSharpen);
         return true;
       }},
      // The largest ordinary arguments of each kind still run, the largest accepted case of
      // each budget among them.
      {"EdgeDetect window 999", false, [](TKelvoraProc& p) {
         p.EdgeDetect_ShenCastan(0.99, 0.9, 999, 0, true);
         return p.GetKVBitmap()->GetPixelFormat() == kv1g;
       }, 12},
      {"EdgeDetect window past the picture", false, [](TKelvoraProc& p) {
         TKVBitmap whole;
         whole.Assign(p.GetKVBitmap());
         TKelvoraProc other;
         other.SetAttachedKVBitmap(&whole);
         other.EdgeDetect_ShenCastan(0.99, 0.9, kMax, 0, true);
         p.EdgeDetect_ShenCastan(0.99, 0.9, 2200, 0, true);  // both windows cover the whole raster
         return SameImage(*p.GetKVBitmap(), whole) && whole.GetPixelFormat() == kv1g;
       }, 20},
      {"AddSoftShadow radius 20", false, [](TKelvoraProc& p) {
         p.AddSoftShadow(20, 10, 10, true, clBlack);
         return p.GetKVBitmap()->GetWidth() == 1120;
       }, 12},
      {"AddSoftShadow at its budget", false, [](TKelvoraProc& p) {
         p.AddSoftShadow(20, 450, 450, true, clBlack);  // 2000 x 2000, four times the picture
         return p.GetKVBitmap()->GetWidth() == 2000;
       }, 12},
      {"SkewDetectionFine step 0.1", false, [](TKelvoraProc& p) {
         p.SkewDetectionFine(0, 0.1, 10, false);
         return p.SkewDetectionFineAccepted(0, 0.1, 10, false);
       }, 12},
      {"SkewDetectionFine at its budget", false, [](TKelvoraProc& p) {
         p.SkewDetectionFine(0, kFineBudgetStep, 1, false);
         return p.SkewDetectionFineAccepted(0, kFineBudgetStep, 1, false);
       }, 12},
      {"SkewDetectionFine step 0.005 over 36", false, [](TKelvoraProc& p) {
         p.SkewDetectionFine(0.5, 0.005, 36, false);  // 7,200 angles of the working page
         return p.SkewDetectionFineAccepted(0.5, 0.005, 36, false);
       }, 12},
      {"SkewDetection width 1400", false, [](TKelvoraProc& p) {
         p.SkewDetection(1400, 20, 1, true);
         return true;
       }, 12},
      {"SkewDetection 4-megapixel page", false, [](TKelvoraProc& p) {
         p.SkewDetection(2000, 20, 1, true);  // 2000 x 2000: four times the picture
         return true;
       }, 20},
      {"FTCreateImage grey 1024", false, [](TKelvoraProc& p) {
         return p.FTCreateImage(kvitGrayscale, 1024, 1024) != nullptr;
       }, 12},
      {"FTCreateImage RGB 2048", false, [](TKelvoraProc& p) {
         return p.FTCreateImage(kvitRGB, 2048, 2048) != nullptr;  // the free square
       }, 20},
      {"MedianFilter 9", false, [](TKelvoraProc& p) {
         p.MedianFilter(9, 9, 50, 50, 50, 0, mfMedianFilter);
         return true;
       }, 12},
      // The median's largest accepted window (69 x 69, 2^32 looks, 2 s of a release build) takes
      // close to a minute under the sanitizers: bench_budgets times it; KVMedianFilterWithinBudget
      // is checked at 69 and 71 by the filter's own test.
  };
}

void RunLargeCallsUnderALimit() {
  if (!LimitAddressSpaceAbove(uint64_t(768) << 20) || !LimitCpuSecondsAbove(400)) _exit(2);
  int failures = 0;
  for (const TLargeCall& call : LargeCalls()) {
    auto image = Gradient(1000, 1000);
    const auto pixels = PixelsOf(*image);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(image.get());
    bool ok = false;
    const double before = CpuSeconds();
    try {
      ok = call.run(proc);
    } catch (...) {
      ok = false;
    }
    const double seconds = CpuSeconds() - before;
    const bool unchanged = PixelsOf(*image) == pixels && image->GetWidth() == 1000 && proc.UndoCount() == 0;
    const bool analysis = call.name.rfind("Skew", 0) == 0 || call.name.rfind("FT", 0) == 0;
    const bool fails = !ok || (call.refused && !unchanged) ||
                       (!call.refused && !analysis && proc.UndoCount() != 1) || seconds > call.cpuSeconds;
    std::fprintf(stderr, "%s%s: %.2f s CPU\n", fails ? "FAILED " : "", call.name.c_str(), seconds);
    failures += fails;
  }
  _exit(failures);
}

}  // namespace

TEST(ProcessingRoutines, CostsFollowingAnArgumentAreBoundedOnA1000Square) {
  EXPECT_EXIT(RunLargeCallsUnderALimit(), ::testing::ExitedWithCode(0), "");
}
