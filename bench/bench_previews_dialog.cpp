// One Lock Preview step of the processing-preview dialog's Contrast page, for a 6000 x 4000
// photo fitted into the source view: the slider moves, the preview returns to its saved copy,
// contrast and brightness run on it and the result view paints. Against the two routines alone
// on the same copy (restored the same way), in the same run; and Qt's own share of a step, a
// slider and an edit of the page's sizes repainted with no image work.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <cstdlib>
#include <memory>

#include "bench/bench_support.h"
#include "imaging/core/engines/color_basics.h"
#include "imaging/dialogs/previews_dialog.h"
#include "imaging/processing/brightness_contrast.h"
#include "imaging/view/image_view.h"
#include "platform/system_metrics.h"

namespace {

struct TScene {
  TIPDialogParams params;
  std::unique_ptr<TfPreviews> form;
  std::unique_ptr<TKVBitmap> copy;  // the preview's saved copy
  int32_t r = 0, g = 0, b = 0;

  TScene() {
    form = std::make_unique<TfPreviews>();
    bench::PaintPhotoLike(*form->Kelvora1->GetKVBitmap(), 6000, 4000);
    form->Kelvora1->Update();
    form->Effects = {peContrast};
    form->Params = &params;
    form->LockPreview = true;
    form->show();
    while (!form->Ready()) QApplication::processEvents();
    copy = std::make_unique<TKVBitmap>();
    copy->Assign(form->Kelvora2->GetKVBitmap());
    _GetMediaContrastRGB(form->Kelvora1->GetKVBitmap(), r, g, b);
  }
};

TScene& Scene() {
  static TScene scene;
  return scene;
}

void BM_LockPreviewStep(benchmark::State& state) {
  TScene& scene = Scene();
  int step = 0;
  for (auto _ : state) {
    scene.form->TrackBar1->setValue(step++ % 2 ? 20 : 10);
    QApplication::processEvents();
  }
  state.counters["preview_px"] = double(scene.copy->GetWidth()) * scene.copy->GetHeight();
}

void BM_TwoRoutines(benchmark::State& state) {
  TScene& scene = Scene();
  TKVBitmap work;
  int step = 0;
  for (auto _ : state) {
    work.Assign(scene.copy.get());
    const int32_t w = work.GetWidth(), h = work.GetHeight();
    _ContrastRGB(&work, step++ % 2 ? 20 : 10, scene.r, scene.g, scene.b, 0, 0, w, h, {}, nullptr);
    _IntensityRGBall(&work, 0, 0, 0, 0, 0, w, h, {}, nullptr);
    benchmark::DoNotOptimize(work.GetScanLine(0));
  }
}

// The Qt share of a step: a slider of the page's size whose change sets an edit's text, both
// painted, with no image work at all, in the application style.
void BM_SliderAndEditAlone(benchmark::State& state) {
  QWidget window;
  window.setAutoFillBackground(true);
  window.resize(528, 394);
  auto* bar = new QSlider(Qt::Horizontal, &window);
  bar->setRange(-100, 100);
  bar->setTickInterval(10);
  bar->setTickPosition(QSlider::TicksBelow);
  bar->setGeometry(176, 8, 220, 24);
  auto* edit = new QLineEdit(&window);
  edit->setGeometry(128, 8, 44, 22);
  QObject::connect(bar, &QSlider::valueChanged, edit, [edit](int value) { edit->setText(QString::number(value)); });
  window.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  int step = 0;
  for (auto _ : state) {
    bar->setValue(step++ % 2 ? 20 : 10);
    QApplication::processEvents();
  }
}

}  // namespace

BENCHMARK(BM_SliderAndEditAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockPreviewStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoRoutines)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InitializePlatform();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Scene().form.reset();
  return 0;
}
