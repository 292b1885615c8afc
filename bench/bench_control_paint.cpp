// Showing a control's picture at 1920 x 1080, from the update to the end of the paint event,
// against a plain QWidget of that size whose paint event draws a Format_RGB32 QImage:
// - Show: drawing done outside a paint, shown by the window (no Paint), against the widget
//   drawing its RGB32 image;
// - Paint24: a Paint that draws a client-sized pf24bit bitmap on the canvas, against the widget
//   converting a Format_BGR888 image with convertToFormat(Format_RGB32) and drawing the result.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/control.h"
#include "platform/system_metrics.h"

namespace {
constexpr int kWidth = 1920, kHeight = 1080;

uint8_t Noise(int x, int y, int c) { return uint8_t((x * 7 + y * 13 + c * 71) ^ (x * y)); }

QImage NoiseImage(QImage::Format format) {
  QImage image(kWidth, kHeight, format);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = image.scanLine(y);
    for (int i = 0; i < image.bytesPerLine(); ++i) row[i] = Noise(i, y, i % 3);
  }
  return image;
}

class TReferenceWidget : public QWidget {
public:
  explicit TReferenceWidget(QWidget* parent, bool convert)
      : QWidget(parent), convert_(convert), image_(NoiseImage(convert ? QImage::Format_BGR888 : QImage::Format_RGB32)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, kWidth, kHeight);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (convert_)
      painter.drawImage(0, 0, image_.convertToFormat(QImage::Format_RGB32));
    else
      painter.drawImage(0, 0, image_);
  }

private:
  bool convert_;
  QImage image_;
};

// Paints a pf24bit bitmap of its client size.
class TBitmapControl : public TControl {
public:
  TBitmapControl() {
    bitmap_.SetPixelFormat(pf24bit);
    bitmap_.SetSize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = bitmap_.ScanLine(y);
      for (int i = 0; i < kWidth * 3; ++i) row[i] = Noise(i, y, i % 3);
    }
  }

protected:
  void Paint() override { GetCanvas().Draw(0, 0, bitmap_); }

private:
  TBitmap bitmap_;
};

struct TForm {
  QWidget window;
  TForm() {
    window.resize(kWidth, kHeight);
    window.show();
    QCoreApplication::processEvents();
  }
};

void BM_ReferenceDraw(benchmark::State& state) {
  TForm form;
  TReferenceWidget widget(&form.window, false);
  widget.show();
  for (auto _ : state) widget.repaint();
}

void BM_ShowOutsidePaint(benchmark::State& state) {
  TForm form;
  TControl control;
  control.SetBounds(0, 0, kWidth, kHeight);
  control.SetParentWindow(&form.window);
  control.UpdateWindow();
  TCanvas& canvas = control.GetCanvas();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    canvas.Brush.Color = (++n & 1) ? clRed : clBlue;
    canvas.FillRect(TRect{0, 0, kWidth, kHeight});
    state.ResumeTiming();
    control.UpdateWindow();
  }
}

void BM_ReferenceConvertAndDraw(benchmark::State& state) {
  TForm form;
  TReferenceWidget widget(&form.window, true);
  widget.show();
  for (auto _ : state) widget.repaint();
}

void BM_Paint24(benchmark::State& state) {
  TForm form;
  TBitmapControl control;
  control.SetBounds(0, 0, kWidth, kHeight);
  control.SetParentWindow(&form.window);
  for (auto _ : state) {
    control.Invalidate();
    control.UpdateWindow();
  }
}
}  // namespace

// Pairs run one after the other, so each ratio compares runs of the same moment.
BENCHMARK(BM_ReferenceDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowOutsidePaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceConvertAndDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint24)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InitializePlatform();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
