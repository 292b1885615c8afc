// Composing an 8000 x 6000 image into a 1920 x 1080 image view (PaintToEx into a client-sized
// pf24bit bitmap), against Qt drawing the same source rectangle into a client-sized image:
// - rfNone at 25 % and 250 %: QPainter::drawImage without smoothing;
// - rfFastLinear at 25 %: QImage::scaled(..., Qt::SmoothTransformation) of the source rectangle,
//   then drawn 1:1;
// - one line-scroll step at 250 %, then the composition;
// - one tick of a selection outline round the image at 100 % and at 20000 %.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"
#include "platform/system_metrics.h"

namespace {
constexpr int kClientWidth = 1920, kClientHeight = 1080, kImageWidth = 8000, kImageHeight = 6000;

uint8_t Noise(int x, int y, int c) { return uint8_t((x * 7 + y * 13 + c * 71) ^ (x * y)); }

struct TScene {
  std::unique_ptr<QWidget> form;
  std::unique_ptr<TKelvoraView> view;
  QImage source;  // the same pixels as the view's image
  TBitmap frame;
  std::vector<uint8_t*> rows;

  TScene() {
    form = std::make_unique<QWidget>();
    form->resize(kClientWidth, kClientHeight);
    form->show();
    view = std::make_unique<TKelvoraView>();
    view->SetParentWindow(form.get());
    view->SetBorderStyle(bsNone);
    view->SetScrollBars(ssNone);
    view->SetBounds(0, 0, kClientWidth, kClientHeight);
    TKVBitmap& image = *view->GetKVBitmap();
    image.Allocate(kImageWidth, kImageHeight, kv24RGB);
    source = QImage(kImageWidth, kImageHeight, QImage::Format_BGR888);
    for (int y = 0; y < kImageHeight; ++y) {
      uint8_t* row = image.GetScanLine(y);
      uint8_t* q = source.scanLine(y);
      for (int i = 0; i < kImageWidth * 3; ++i) row[i] = Noise(i / 3, y, i % 3);
      for (int x = 0; x < kImageWidth; ++x) {  // Qt's BGR888 is red first in memory
        q[3 * x] = row[3 * x + 2];
        q[3 * x + 1] = row[3 * x + 1];
        q[3 * x + 2] = row[3 * x];
      }
    }
    view->Update();
    frame.SetPixelFormat(pf24bit);
    frame.SetSize(kClientWidth, kClientHeight);
    for (int y = 0; y < kClientHeight; ++y) rows.push_back(frame.ScanLine(y));
  }
  void Set(double zoom, TResampleFilter filter) {
    view->SetZoomFilter(filter);
    view->SetZoom(zoom);
    view->SetViewXY(1000, 1000);
  }
  void Compose() { view->PaintToEx(&frame, &rows, nullptr); }
};

TScene& Scene() {
  // Never destroyed: its windows must not outlive the application object at exit.
  static TScene& scene = *new TScene;
  return scene;
}

void BM_View(benchmark::State& state, double zoom, TResampleFilter filter) {
  TScene& s = Scene();
  s.Set(zoom, filter);
  for (auto _ : state) {
    s.Compose();
    benchmark::DoNotOptimize(s.frame.ScanLine(0)[0]);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ViewLineScroll250(benchmark::State& state) {
  TScene& s = Scene();
  s.Set(250, rfNone);
  bool down = true;
  for (auto _ : state) {
    s.view->DoVertScroll(down ? kvscLineDown : kvscLineUp, 0);
    down = !down;
    s.Compose();
    benchmark::DoNotOptimize(s.frame.ScanLine(0)[0]);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Qt(benchmark::State& state, double zoom, bool smooth) {
  TScene& s = Scene();
  s.Set(zoom, smooth ? rfFastLinear : rfNone);
  int32_t xd, yd, dxd, dyd, xs, ys, dxs, dys;
  s.view->GetRenderRectangles(xd, yd, dxd, dyd, xs, ys, dxs, dys);
  QImage target(kClientWidth, kClientHeight, QImage::Format_BGR888);
  for (auto _ : state) {
    QPainter painter(&target);
    if (smooth) {
      const QImage scaled =
          s.source.copy(xs, ys, dxs, dys).scaled(dxd, dyd, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      painter.drawImage(xd, yd, scaled);
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(QRect(xd, yd, dxd, dyd), s.source, QRect(xs, ys, dxs, dys));
    }
    painter.end();
    benchmark::DoNotOptimize(target.scanLine(0)[0]);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// One tick of the dashed outline of a polygon round the whole image, its top-left corner in
// view: only the visible length is walked, so the tick at 20000 % aims at no more than twice
// the tick at 100 %.
void BM_OutlineTick(benchmark::State& state, double zoom) {
  TScene& s = Scene();
  s.Set(zoom, rfNone);
  s.view->SetViewXY(0, 0);
  const TKVAnimPolygonHandle polygon = s.view->AnimPolygonNew(clBlack, clWhite, true, false);
  for (TPoint p : {TPoint{0, 0}, TPoint{kImageWidth - 1, 0}, TPoint{kImageWidth - 1, kImageHeight - 1},
                   TPoint{0, kImageHeight - 1}, TPoint{0, 0}})
    s.view->AnimPolygonAddPtEx(polygon, p.x, p.y);
  for (auto _ : state) s.view->TimerEvent();
  s.view->AnimPolygonDel(polygon);
}
}  // namespace

BENCHMARK_CAPTURE(BM_OutlineTick, Zoom100, 100.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OutlineTick, Zoom20000, 20000.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View, Nearest25, 25.0, rfNone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Qt, Nearest25, 25.0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View, Nearest250, 250.0, rfNone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Qt, Nearest250, 250.0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View, FastLinear25, 25.0, rfFastLinear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Qt, Smooth25, 25.0, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewLineScroll250)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InitializePlatform();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
