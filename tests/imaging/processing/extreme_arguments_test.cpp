// Every processing routine of the component, on every pixel format, at 1 x 1 and a few pixels,
// with the extreme values of its arguments: each call ends (within the suite's timeout), cleanly
// under the sanitizers, and leaves a picture of a sensible size.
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

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr double kHuge = 1e300;
const double kNaN = std::nan("");

struct TRoutine {
  std::string name;
  std::function<void(TKelvoraProc&, TKVBitmap& image, TKVBitmap& other)> run;
};

std::vector<TRoutine> Routines() {
  const TGraphFilter extremeFilter{{{kMax, kMin, kMax}, {kMin, kMax, kMin}, {kMax, kMin, kMax}}, 0};
  std::vector<TRoutine> r = {
      {"ApplyFilter", [=](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.ApplyFilter(extremeFilter); }},
      {"ApplyFilterPreset", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.ApplyFilterPreset(kMax); }},
      {"Blur huge", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Blur(kHuge); }},
      {"Blur NaN", [=](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Blur(kNaN); }},
      {"MedianFilter", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.MedianFilter(kMax, kMax, kMax, kMax, kMax, kMax, mfMedianFilter); }},
      {"MedianFilter sharpen", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.MedianFilter(3, kMax, kMin, kMin, kMin, kMin, mfSharpen); }},
      {"MedianFilter edges", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.MedianFilter(kMax, 3, kMax, kMax, kMax, kMax, mfEdgeExtract); }},
      {"WallisFilter", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.WallisFilter(kMax, kMax, kMax, kMax, kMax, kMax, kMax, true); }},
      {"WallisFilter low", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.WallisFilter(kMin, kMin, kMin, kMin, kMin, kMin, kMin, false); }},
      {"Sharpen", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Sharpen(kMax, kMax); }},
      {"Maximum", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Maximum(kMax); }},
      {"Minimum", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Minimum(kMin); }},
      {"Opening", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Opening(kMax); }},
      {"Closing", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Closing(kMax); }},
      {"RemoveIsolatedPixels", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.RemoveIsolatedPixels(kMax, kMax); }},
      {"RemoveNoise", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.RemoveNoise(kMax, true); }},
      {"EdgeDetect_ShenCastan", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.EdgeDetect_ShenCastan(kHuge, kHuge, kMax, kMax, true); }},
      {"EdgeDetect_ShenCastan window", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) {
         p.EdgeDetect_ShenCastan(kHuge, 0.9, kMax, kMax, true);
       }},
      {"AddSoftShadow enlarged", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.AddSoftShadow(1e6, kMax, kMin, true, clBlack); }},
      {"AddSoftShadow far", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.AddSoftShadow(kHuge, 100000, -100000, false, clBlack); }},
      {"AddSoftShadow grown", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.AddSoftShadow(1e9, 0, 0, true, clRed); }},
      {"AddInnerShadow", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.AddInnerShadow(2, 100000, 100000, clBlack); }},
      {"AddInnerShadow huge", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.AddInnerShadow(kHuge, kMax, kMin, clBlack); }},
      {"Lens", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Lens(kMax, kMin, kMax, kMax, kHuge); }},
      {"Wave", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Wave(kMax, kMax, kMax, true); }},
      {"Wave low", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Wave(kMin, 1, kMin, false); }},
      {"BumpMapping", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.BumpMapping(kMin, kMax, 1, kMin, kMax, TRGB{255, 0, 9}); }},
      {"RadialStretch", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) {
         p.RadialStretch(kHuge, -kHuge, kHuge, kHuge, 0, 0, 0, kHuge, kNaN, 0, 0, 1);
       }},
      {"RoundImage both", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.RoundImage(kMax, kMax); }},
      {"RoundImage wide", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.RoundImage(kMax, 3); }},
      {"RoundImage tall", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.RoundImage(3, kMax); }},
      {"RemoveRedEyes", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.RemoveRedEyes(); }},
      {"Fill", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.Fill(TRGB{1, 2, 3}); }},
      {"PaintMark", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.PaintMark(kMax, TRGB{1, 2, 3}); }},
      {"PaintMark negative", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.PaintMark(kMin, TRGB{1, 2, 3}); }},
      {"MergeKVBitmap", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap& other) { p.MergeKVBitmap(&other, kMax); }},
      {"PaintPenMarker", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.PaintPenMarker(0, 0, kMax, clWhite, clBlack, kMax); }},
      {"hidden data", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) {
         p.WriteHiddenText(std::string(300, 'x'));
         p.ReadHiddenText();
         p.GetHiddenDataSpace();
         p.ClearHiddenText();
       }},
      {"analysis", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap& other) {
         THistogram histogram{};
         p.GetHistogram(&histogram);
         p.CalcImageNumColors();
         std::vector<TRGB> palette(4);
         p.CalcImagePalette(palette, kMax);
         TRGB colour{};
         p.GetDominantColor(colour);
         TKVBitmap map;
         p.CompareWith(&other, &map);
         p.CalcOrientation();
       }},
      {"SkewDetection", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.SkewDetection(kMax, kMax, kHuge, true); }},
      {"SkewDetectionFine fine", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.SkewDetectionFine(0, 1e-9, 10, false); }},
      {"SkewDetectionFine wide", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) { p.SkewDetectionFine(kHuge, 0.1, kMax, true); }},
      {"FTCreateImage", [](TKelvoraProc& p, TKVBitmap&, TKVBitmap&) {
         p.FTCreateImage(kvitRGB, kMax, kMax);
         auto ft = p.FTCreateImage(kvitGrayscale, -1, -1);
         if (ft) {
           ft->HiPass(kMax);
           ft->LoPass(kMin);
           ft->ClearZone(kMin, kMin, kMax, kMax);
           p.FTDisplayFrom(ft.get());
           p.FTConvertFrom(ft.get());
         }
       }},
      // The free routines the view, the grid and the object view call directly.
      {"_KVAddSoftShadowRect", [](TKelvoraProc&, TKVBitmap& b, TKVBitmap&) {
         _KVAddSoftShadowRect(&b, kHuge, kMax, kMin, kMin, kMin, kMax, kMax);
       }},
      {"_KVAddSoftShadowRect2", [](TKelvoraProc&, TKVBitmap& b, TKVBitmap&) {
         _KVAddSoftShadowRect2(&b, kMax, kHuge, kMax, kMin, kMin, kMin, kMax, kMax);
       }},
      {"_KVGBlurRect8", [](TKelvoraProc&, TKVBitmap& b, TKVBitmap&) { _KVGBlurRect8(&b, kMin, kMin, kMax, kMax, kHuge); }},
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
            routine.run(proc, *image, *other);
          } catch (const Exception&) {
            // A refusal raised as the Part's error (the preset index) is an ending too.
          }
          EXPECT_GE(image->GetWidth(), 1);
          EXPECT_GE(image->GetHeight(), 1);
          EXPECT_LE(int64_t(image->GetWidth()) * image->GetHeight(), int64_t(1) << 24);
        }
}
