// Selection mask drawing against Qt on the same work:
// - DrawSinglePolygon of a 2,000-vertex lasso on a 6000 x 4000 8-bit mask against
//   QPainter::drawPolygon (odd-even, no antialiasing) into a Format_Grayscale8 image of that size;
// - DrawOutline of an elliptic selection on a 4000 x 3000 1-bit mask into a 1600 x 1200 area
//   against QImage::scaled(1600, 1200, Qt::FastTransformation) of the same mask as Format_Mono.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/core/mask.h"
#include "platform/canvas.h"

namespace {
// A closed freehand loop round the image centre: the radius wanders with a few slow waves.
std::vector<TPoint> Lasso(int32_t width, int32_t height, int32_t count) {
  std::vector<TPoint> points;
  for (int32_t i = 0; i < count; ++i) {
    const double t = 2 * std::numbers::pi * i / count;
    const double wobble = 0.75 + 0.12 * std::sin(3 * t) + 0.08 * std::sin(7 * t + 1) + 0.04 * std::sin(23 * t + 2);
    points.push_back(TPoint{static_cast<int32_t>(width / 2 + wobble * width / 2 * std::cos(t)),
                            static_cast<int32_t>(height / 2 + wobble * height / 2 * std::sin(t))});
  }
  return points;
}

void BM_MaskPolygon(benchmark::State& state) {
  const std::vector<TPoint> lasso = Lasso(6000, 4000, 2000);
  TKVMask mask;
  mask.AllocateBits(6000, 4000, 8);
  for (auto _ : state) mask.DrawSinglePolygon(255, lasso.data(), static_cast<int32_t>(lasso.size()));
  benchmark::DoNotOptimize(mask.GetBits());
}

void BM_QPainterPolygon(benchmark::State& state) {
  const std::vector<TPoint> lasso = Lasso(6000, 4000, 2000);
  QPolygon polygon;
  for (const TPoint& p : lasso) polygon << QPoint(p.x, p.y);
  QImage image(6000, 4000, QImage::Format_Grayscale8);
  image.fill(0);
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255));
    painter.drawPolygon(polygon, Qt::OddEvenFill);
  }
  benchmark::DoNotOptimize(image.constBits());
}

// The elliptic selection, once.
TKVMask& EllipseMask() {
  static TKVMask* mask = [] {
    auto* m = new TKVMask;
    m->AllocateBits(4000, 3000, 1);
    std::vector<TPoint> ellipse;
    for (int32_t i = 0; i < 720; ++i) {
      const double t = 2 * std::numbers::pi * i / 720;
      ellipse.push_back(TPoint{static_cast<int32_t>(2000 + 1800 * std::cos(t)),
                               static_cast<int32_t>(1500 + 1300 * std::sin(t))});
    }
    m->DrawPolygon(1, ellipse.data(), static_cast<int32_t>(ellipse.size()));
    return m;
  }();
  return *mask;
}

void BM_MaskOutline(benchmark::State& state) {
  TKVMask& mask = EllipseMask();
  QImage view(1600, 1200, QImage::Format_RGB32);
  view.fill(0);
  TImageCanvasTarget target(&view);
  TCanvas canvas(&target);
  int32_t phase = 0;
  for (auto _ : state) mask.DrawOutline(&canvas, 0, 0, 1600, 1200, 0, 0, 4000, 3000, phase++, clBlack, clWhite);
  benchmark::DoNotOptimize(view.constBits());
}

void BM_QImageScaledMono(benchmark::State& state) {
  TKVMask& mask = EllipseMask();
  QImage mono(4000, 3000, QImage::Format_Mono);
  mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  for (int32_t y = 0; y < 3000; ++y)
    std::memcpy(mono.scanLine(y), mask.GetScanLine(y), static_cast<size_t>(mask.GetRowLen()));
  for (auto _ : state) {
    QImage scaled = mono.scaled(1600, 1200, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    benchmark::DoNotOptimize(scaled.constBits());
  }
}
}  // namespace

BENCHMARK(BM_MaskPolygon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainterPolygon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskOutline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QImageScaledMono)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
