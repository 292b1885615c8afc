// The paint path: RenderToTKVBitmapEx of a 4000 x 3000 kv24RGB image into a 1920 x 1080 back
// buffer, zoomed out to fit and at 2x (a crop), against QPainter::drawImage of the same source
// rectangle into a Format_BGR888 QImage with smooth scaling off; and a 1:1 draw against memcpy
// of the same rows.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <cstdlib>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend.h"
#include "imaging/core/engines/resample.h"

namespace {
constexpr int32_t kWidth = 4000, kHeight = 3000;
constexpr int32_t kViewWidth = 1920, kViewHeight = 1080;

struct TDraw {
  QRect dest, source;
};
// Fit: 4000 x 3000 at 0.36 is 1440 x 1080, centred. Crop: 960 x 540 from the middle at 2x.
// One: 1920 x 1080 pixels at 1:1.
const TDraw kDraws[] = {{{240, 0, 1440, 1080}, {0, 0, kWidth, kHeight}},
                        {{0, 0, kViewWidth, kViewHeight}, {1520, 1230, 960, 540}},
                        {{0, 0, kViewWidth, kViewHeight}, {1040, 960, kViewWidth, kViewHeight}}};

uint8_t Noise(int32_t x, int32_t y, int32_t c) { return uint8_t((x * 7 + y * 13 + c * 71) ^ (x * y)); }

// A kv24RGB image in memory, made once and freed at exit; fill writes row y.
TKVBitmap* MemoryImage(int32_t width, int32_t height, void (*fill)(uint8_t* row, int32_t y, int32_t width)) {
  auto* bitmap = new TKVBitmap;
  bitmap->MinFileSize = INT64_MAX;
  bitmap->SetLocation(kvMemory);
  bitmap->Allocate(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y) fill(bitmap->GetScanLine(y), y, width);
  return bitmap;
}

TKVBitmap& Source() {
  static TKVBitmap* image = MemoryImage(kWidth, kHeight, [](uint8_t* row, int32_t y, int32_t width) {
    for (int32_t i = 0; i < width * 3; ++i) row[i] = Noise(i / 3, y, i % 3);
  });
  static const bool freed = std::atexit([] { delete image; }) == 0;
  (void)freed;
  return *image;
}

const QImage& SourceImage() {
  static const QImage image = [] {
    QImage made(kWidth, kHeight, QImage::Format_BGR888);
    TKVBitmap& source = Source();
    for (int32_t y = 0; y < kHeight; ++y) std::memcpy(made.scanLine(y), source.GetScanLine(y), size_t(kWidth) * 3);
    return made;
  }();
  return image;
}

TKVBitmap& View() {
  static TKVBitmap* view = MemoryImage(kViewWidth, kViewHeight, [](uint8_t* row, int32_t, int32_t width) {
    std::memset(row, 0, size_t(width) * 3);
  });
  static const bool freed = std::atexit([] { delete view; }) == 0;
  (void)freed;
  return *view;
}

void BM_RenderToTKVBitmapEx(benchmark::State& state) {
  const TDraw& d = kDraws[state.range(0)];
  TKVBitmap& source = Source();
  TKVBitmap& view = View();
  for (auto _ : state) {
    source.RenderToTKVBitmapEx(&view, d.dest.x(), d.dest.y(), d.dest.width(), d.dest.height(), d.source.x(),
                               d.source.y(), d.source.width(), d.source.height(), 255, rfNone, kvlNormal);
    benchmark::DoNotOptimize(view.GetScanLine(kViewHeight / 2)[kViewWidth]);
  }
  state.SetItemsProcessed(state.iterations() * d.dest.width() * d.dest.height());
}

// Argument 1: Qt's drawing threads allowed (the default); 0: Qt on one thread.
void BM_QPainterDrawImage(benchmark::State& state) {
  const TDraw& d = kDraws[state.range(0)];
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  if (state.range(1) == 0) pool->setMaxThreadCount(1);
  const QImage& source = SourceImage();
  QImage view(kViewWidth, kViewHeight, QImage::Format_BGR888);
  view.fill(Qt::black);
  for (auto _ : state) {
    QPainter painter(&view);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(d.dest, source, d.source);
    painter.end();
    benchmark::DoNotOptimize(view.constScanLine(kViewHeight / 2)[kViewWidth]);
  }
  pool->setMaxThreadCount(threads);
  state.SetItemsProcessed(state.iterations() * d.dest.width() * d.dest.height());
}

// The 1:1 reference: the same rows copied with memcpy.
void BM_Memcpy(benchmark::State& state) {
  const TDraw& d = kDraws[2];
  TKVBitmap& source = Source();
  TKVBitmap& view = View();
  const size_t bytes = size_t(d.dest.width()) * 3;
  for (auto _ : state) {
    for (int32_t y = 0; y < d.dest.height(); ++y)
      std::memcpy(view.GetScanLine(d.dest.y() + y) + d.dest.x() * 3,
                  source.GetScanLine(d.source.y() + y) + d.source.x() * 3, bytes);
    benchmark::DoNotOptimize(view.GetScanLine(kViewHeight / 2)[kViewWidth]);
  }
  state.SetItemsProcessed(state.iterations() * d.dest.width() * d.dest.height());
}

}  // namespace

BENCHMARK(BM_RenderToTKVBitmapEx)->ArgName("fit0_crop1_one2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainterDrawImage)
    ->ArgNames({"fit0_crop1", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
