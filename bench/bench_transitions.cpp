// Transition frames at 1920 x 1080: CreateBitmapFrame at positions 0 .. 1000 in steps of 50 for
// groups of types, each against a reference taken in the same run:
// - row moves and wipes, blends and fades, region types: a memcpy of one frame (6,220,800 bytes)
//   per frame drawn;
// - stretch types: QPainter::drawImage with SmoothPixmapTransform over the same rectangles.
// Also the frames a 1-second timed CrossDissolve draws on an offscreen 1920 x 1080 view.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/processing/transition_effects.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"
#include "platform/system_metrics.h"

namespace {
constexpr int kW = 1920, kH = 1080;

TBitmap Picture(int seed) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(kW, kH);
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < 3 * kW; ++x) row[x] = uint8_t(x * seed + y);
  }
  return b;
}

struct TScene {
  TKelvoraView view;
  TBitmap a = Picture(3), b = Picture(7), out;
};

TScene& Scene() {
  static TScene scene;
  return scene;
}

// Frames per second over positions 0, 50, .. 1000 of one type.
void BM_Frames(benchmark::State& state) {
  TScene& s = Scene();
  TKVTransitionEffects& e = s.view.GetTransitionEngine();
  e.Transition = TKVTransitionType(state.range(0));
  e.PrepareBitmap(s.a, s.b);
  int64_t frames = 0;
  for (auto _ : state)
    for (int p = 0; p <= 1000; p += 50) {
      e.CreateBitmapFrame(p, s.out);
      ++frames;
    }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// The reference of the row, blend and region types: one memcpy of a frame per frame.
void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(size_t(kW) * kH * 3, 1), to(from.size());
  int64_t frames = 0;
  for (auto _ : state)
    for (int p = 0; p <= 1000; p += 50) {
      std::memcpy(to.data(), from.data(), from.size());
      benchmark::DoNotOptimize(to.data());
      ++frames;
    }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// The reference of a stretch type: QPainter smooth drawImage of the whole picture into the
// centre rectangle of CenterZoom1 (type 29) at the same positions.
void BM_QtStretch(benchmark::State& state) {
  QImage src(kW, kH, QImage::Format_BGR888), dst(kW, kH, QImage::Format_BGR888);
  src.fill(Qt::darkCyan);
  int64_t frames = 0;
  for (auto _ : state)
    for (int q = 0; q <= 1000; q += 50) {
      const int p = q * 1024 / 1000;
      const int w = p * kW >> 10, h = p * kH >> 10;
      QPainter painter(&dst);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawImage(QRect(kW / 2 - w / 2, kH / 2 - h / 2, w, h), src);
      ++frames;
    }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_TimedCrossDissolve(benchmark::State& state) {
  auto form = std::make_unique<QWidget>();
  form->resize(kW, kH);
  form->show();
  TKelvoraView view;
  view.SetParentWindow(form.get());
  view.SetBorderStyle(bsNone);
  view.SetScrollBars(ssNone);
  view.SetBounds(0, 0, kW, kH);
  int64_t frames = 0;
  for (auto _ : state) {
    view.PrepareTransition();
    int drawn = 0;
    view.RunTransition(kvttCrossDissolve, 1000);
    TKVTransitionEffects& e = view.GetTransitionEngine();
    QElapsedTimer clock;
    clock.start();
    int last = -1;
    while (e.GetRunning() && clock.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (e.GetPosition() != last) ++drawn, last = e.GetPosition();
    }
    frames += drawn;
  }
  state.counters["frames per run"] = double(frames) / double(state.iterations());
  view.SetParentWindow(nullptr);
}
}  // namespace

// Row moves and wipes.
BENCHMARK(BM_Frames)->Arg(5)->Arg(9)->Arg(17)->Arg(18)->Arg(19)->Arg(20)->Arg(21)->Arg(22)->Arg(23)->Arg(24)
    ->Arg(49)->Arg(50)->Arg(51)->Arg(52)->Arg(53)->Arg(54)->Arg(55)->Unit(benchmark::kMillisecond);
// Blends and fades.
BENCHMARK(BM_Frames)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
// Region types.
BENCHMARK(BM_Frames)->Arg(81)->Arg(91)->Arg(115)->Arg(117)->Arg(137)->Arg(154)->Unit(benchmark::kMillisecond);
// Stretch types.
BENCHMARK(BM_Frames)->Arg(29)->Arg(31)->Arg(43)->Arg(60)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtStretch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimedCrossDissolve)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InitializePlatform();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
