// Backgrounds of a 1920 x 1080 pf24bit back buffer:
// - Chessboard: the 16-pixel chessboard written into the bitmap rows, against QImage::fill of the
//   same Format_BGR888 image with one colour (the floor for touching every pixel);
// - Gradient: the vertical gradient through the canvas, against QPainter::fillRect of the whole
//   image with a QLinearGradient.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include "imaging/view/view_background.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {
constexpr int kWidth = 1920, kHeight = 1080;

TBitmap BackBuffer() {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(kWidth, kHeight);
  return b;
}

void BM_Chessboard(benchmark::State& state) {
  TBitmap b = BackBuffer();
  for (auto _ : state) {
    KVDrawBackground({}, &b.Canvas(), &b, kvbsChessboard, 0x336699, 0, 0, kWidth, kHeight, 0, 0, 0, 0, 16, bsSolid,
                     clBlue, nullptr, kvwoNormal);
    benchmark::DoNotOptimize(b.ScanLine(0));
  }
}

void BM_ChessboardReferenceFill(benchmark::State& state) {
  QImage image(kWidth, kHeight, QImage::Format_BGR888);
  for (auto _ : state) {
    image.fill(QColor(0x99, 0x66, 0x33));
    benchmark::DoNotOptimize(image.bits());
  }
}

void BM_Gradient(benchmark::State& state) {
  TBitmap b = BackBuffer();
  for (auto _ : state) {
    KVDrawGradient(Rect(0, 0, kWidth, kHeight), &b.Canvas(), 0x336699, clBlue, true);
    benchmark::DoNotOptimize(b.ScanLine(0));
  }
}

void BM_GradientReference(benchmark::State& state) {
  QImage image(kWidth, kHeight, QImage::Format_BGR888);
  QLinearGradient gradient(0, 0, 0, kHeight);
  gradient.setColorAt(0, QColor(0x99, 0x66, 0x33));
  gradient.setColorAt(1, QColor(0, 0, 0xFF));
  for (auto _ : state) {
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    benchmark::DoNotOptimize(image.bits());
  }
}
}  // namespace

// Interleaved: each case next to its reference.
BENCHMARK(BM_Chessboard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChessboardReferenceFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientReference)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
