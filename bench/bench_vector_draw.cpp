// Drawing 200 vector objects (lines, boxes, ellipses, 20-point polylines, texts) on a 1920 x 1080
// picture, against QPainter drawing the same shapes on a Format_RGB32 image:
// - Direct: the direct path, against QPainter without antialiasing;
// - Graphic: the graphic-render path with Transparency 128 and antialias, against QPainter
//   antialiased at opacity 0.5.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_view.h"

namespace {
constexpr int kWidth = 1920, kHeight = 1080, kObjects = 200;

QGuiApplication& App() {
  // QGuiApplication keeps references to argc and argv, so these must live as long as it does,
  // hence static. The platform is set before the application is built, and the 0 keeps a value
  // already in the environment.
  static int argc = 1;
  static char name[] = "bench_vector_draw";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(argc, argv);
  return app;
}

struct TShape {
  TKVVObjectKind kind;
  int x1, y1, x2, y2;
  std::vector<TPoint> points;
};

std::vector<TShape> Shapes() {
  std::vector<TShape> shapes;
  // i % 5 picks the kind, so the 200 objects hold 40 of each.
  const TKVVObjectKind kinds[] = {kvkLINE, kvkBOX, kvkELLIPSE, kvkPOLYLINE, kvkTEXT};
  for (int i = 0; i < kObjects; ++i) {
    // Corners stay inside the picture: x2 is at most 1699 + 40 + 179 = 1918 and y2 at most 899 +
    // 30 + 149 = 1078. Object 7 is an ellipse from (679, 371) to (756, 520).
    TShape s{kinds[i % 5], (i * 97) % 1700, (i * 53) % 900, 0, 0, {}};
    s.x2 = s.x1 + 40 + (i * 31) % 180;
    s.y2 = s.y1 + 30 + (i * 17) % 150;
    if (s.kind == kvkPOLYLINE)
      for (int p = 0; p < 20; ++p) s.points.push_back({(p * 37) % 100, (p * 61) % 100});
    shapes.push_back(s);
  }
  return shapes;
}

void AddObjects(TKelvoraVect& view, int transparency) {
  for (const TShape& s : Shapes()) {
    TKVVObject o;
    o.Kind = s.kind;
    o.x1 = s.x1, o.y1 = s.y1, o.x2 = s.x2, o.y2 = s.y2;
    // Colours here have red in the low byte: 0x2040C0 is the QColor(0xC0, 0x40, 0x20) of
    // QPainterShapes, and the two must be changed together.
    o.PenColor = 0x2040C0, o.PenWidth = 2;
    o.BrushColor = 0x30A050, o.BrushStyle = s.kind == kvkLINE ? bsClear : bsSolid;
    o.Transparency = transparency;
    o.Text = "Text";
    if (s.kind == kvkPOLYLINE) {
      o.PolylinePoints = s.points;
      // The points' own coordinates run from 0 to 99; this box gives that range, which
      // QPainterShapes matches by dividing by 99.
      o.PolylineBox = TRect{0, 0, 99, 99};
    }
    view.AddVObject(o);
  }
}

void QPainterShapes(QPainter& p) {
  p.setPen(QPen(QColor(0xC0, 0x40, 0x20), 2));
  p.setBrush(QColor(0x50, 0xA0, 0x30));
  for (const TShape& s : Shapes()) {
    // QRect counts both corners as inside, so width() is x2 - x1 + 1. Object 3 spans x 291 to 424,
    // width 134, and its point at 37 lands on 291 + 37 * 134 / 99 = 341.
    const QRect r(QPoint(s.x1, s.y1), QPoint(s.x2, s.y2));
    switch (s.kind) {
      case kvkLINE: p.drawLine(r.topLeft(), r.bottomRight()); break;
      case kvkBOX: p.drawRect(r); break;
      case kvkELLIPSE: p.drawEllipse(r); break;
      case kvkPOLYLINE: {
        QPolygon poly;
        for (const TPoint& q : s.points)
          poly << QPoint(s.x1 + q.x * r.width() / 99, s.y1 + q.y * r.height() / 99);
        p.drawPolyline(poly);
        break;
      }
      default: p.drawText(r, "Text"); break;
    }
  }
}

void BM_VectorDirect(benchmark::State& state) {
  App();
  TKelvoraVect view;
  AddObjects(view, 255);
  TKVBitmap picture;
  picture.Allocate(kWidth, kHeight, kv24RGB);
  picture.Fill(0xFFFFFF);
  picture.SetLocation(kvTBitmap);
  // The picture is not cleared between iterations; each draws the same objects over the last
  // result.
  for (auto _ : state) view.DrawObjectsToBitmap(&picture, false);
}

void BM_QPainterAliased(benchmark::State& state) {
  App();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (auto _ : state) {
    QPainter p(&image);
    QPainterShapes(p);
  }
}

void BM_VectorGraphicAntialiasHalf(benchmark::State& state) {
  App();
  TKelvoraVect view;
  // 128 of 255 is about 0.502, the counterpart of setOpacity(0.5) in BM_QPainterAntialiasedHalf.
  AddObjects(view, 128);
  view.SetObjGraphicRender(true);
  TKVBitmap picture;
  picture.Allocate(kWidth, kHeight, kv24RGB);
  picture.Fill(0xFFFFFF);
  picture.SetLocation(kvTBitmap);
  for (auto _ : state) view.DrawObjectsToBitmap(&picture, true);
}

void BM_QPainterAntialiasedHalf(benchmark::State& state) {
  App();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (auto _ : state) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(0.5);
    QPainterShapes(p);
  }
}
}  // namespace

BENCHMARK(BM_VectorDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainterAliased)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorGraphicAntialiasHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainterAntialiasedHalf)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
