// Imaging annotations and memos that cost much for their bytes, and the largest ordinary ones:
// each loaded (tag 32932 data parsed) or burnt as the print forms burn them, in a child process
// of its own, with its time and the child's peak resident memory above what it held before.
// Marks sharing one default block of 65,536 points or 1,000,000 characters; freehand zigzags
// between the top and bottom rows of a 1000 x 1000 picture (and of an A4 page at 300 dpi); memos
// in boxes from y = -2^30; polylines drawn antialiased: 4 Mi points alternating between two
// neighbouring pixels, a zigzag of 65,536 points, a random walk of 262,144 small steps.
// Usage: bench_annotations_hostile [part of a case's name]
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/image_view.h"
#include "platform/canvas.h"
#include "tests/support/annot_tag.h"
#include "tests/support/stroke_reference.h"

namespace {

std::string gOnly;
void Measure(const std::string& name, size_t bytes, const std::function<std::string()>& work) {
  if (name.find(gOnly) == std::string::npos) return;
  bench::MeasureInChild(name, bytes, work);
}

// A mark's bounds: from the left edge, top to bottom, up to right.
TRect Bounds(int32_t top = 0, int32_t right = 8191, int32_t bottom = 999) { return TRect{0, top, right, bottom}; }

// A zigzag between rows 0 and 999, a pixel right every 8 points.
std::vector<uint8_t> ZigzagData(int32_t count) {
  TAnnotBytes t;
  t.Int(count).Int(count);
  for (int32_t i = 0; i < count; ++i) t.Int(i / 8).Int(i % 2 ? 999 : 0);
  return t.b;
}

// A random walk of count points around the picture's middle.
std::vector<uint8_t> WalkData(int32_t count) {
  TAnnotBytes t;
  t.Int(count).Int(count);
  int32_t x = 400, y = 500;
  for (int32_t i = 0; i < count; ++i) {
    x += (i * 7919) % 7 - 3, y += (i * 104729) % 9 - 4;
    t.Int(x).Int(y);
  }
  return t.b;
}

// A scribble of count points crossing the middle of a 1920 x 1080 picture.
std::vector<uint8_t> ScribbleData(int32_t count) {
  TAnnotBytes t;
  t.Int(count).Int(count);
  for (int32_t i = 0; i < count; ++i) t.Int(400 + (i * 37) % 900).Int(300 + (i * 91) % 500);
  return t.b;
}

std::vector<uint8_t> TextData(size_t length) {
  TAnnotBytes t;
  t.Int(0).Int(1000).Int(750).Int(int32_t(length));
  for (size_t i = 0; i < length; ++i) t.b.push_back(i % 7 == 6 ? ' ' : uint8_t('a' + i % 26));
  t.b.push_back(0);
  return t.b;
}

std::string Held(const TKVImagingAnnot& annot) {
  int64_t points = 0, characters = 0;
  for (int32_t i = 0; i < annot.GetObjectsCount(); ++i) {
    points += annot.GetObject(i)->GetPointsCount();
    characters += int64_t(annot.GetObject(i)->Text.value_or("").size());
  }
  return std::to_string(annot.GetObjectsCount()) + " marks, " + std::to_string(points) + " points, " +
         std::to_string(characters) + " characters";
}

// The picture's pixels, hashed (FNV-1a), to compare builds.
std::string Digest(TKVBitmap& bitmap) {
  uint64_t hash = 1469598103934665603ull;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t i = 0, bytes = bitmap.GetWidth() * 3; i < bytes; ++i) hash = (hash ^ row[i]) * 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "pixels %016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string Load(const TAnnotBytes& tag) {
  TKVImagingAnnot annot;
  annot.LoadFromStandardBuffer(tag.b.data(), int64_t(tag.b.size()));
  return Held(annot);
}

// The tag's marks burnt into a grey picture (1000 x 1000 unless given) as the print forms burn them.
std::string Burn(const TAnnotBytes& tag, int32_t width = 1000, int32_t height = 1000) {
  TKVImagingAnnot annot;
  annot.LoadFromStandardBuffer(tag.b.data(), int64_t(tag.b.size()));
  TKelvoraView view;
  view.GetKVBitmap()->Allocate(width, height, kv24RGB);
  view.GetKVBitmap()->Fill(0xC0C0C0);
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpu = std::clock();
  KVBurnImagingAnnotations(view, annot);
  char took[80];
  std::snprintf(took, sizeof took, "the burn itself %.3f s (CPU %.3f s), ",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                double(std::clock() - cpu) / CLOCKS_PER_SEC);
  return took + Held(annot) + ", " + Digest(*view.GetKVBitmap());
}

// count memos of length characters in boxes from y = -2^30 (or one memo of a few paragraphs
// starting 300 rows above), drawn into 100 x 80.
std::string DrawMemos(int count, size_t length, int32_t top) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += i % 7 == 6 ? (i % 301 == 300 ? '\n' : ' ') : char('a' + i % 26);
  TKelvoraVect view;
  for (int i = 0; i < count; ++i) {
    TKVVObject memo;
    memo.Kind = kvkMEMO;
    memo.x1 = 10, memo.y1 = top, memo.x2 = 69, memo.y2 = 69;
    memo.Text = text;
    memo.LogFont = view.GetObj(-1)->LogFont;
    memo.PenColor = 0, memo.BrushColor = 0xFFFFFF, memo.BrushStyle = bsClear;
    view.AddVObject(std::move(memo));
  }
  TKVBitmap picture;
  picture.Allocate(100, 80, kv24RGB);
  picture.Fill(0xFFFFFF);
  picture.SetLocation(kvTBitmap);
  view.DrawObjectsToBitmap(&picture, false);
  return Digest(picture);
}

enum class TLine { kAlternating, kZigzag, kSmallSteps, kScribble };

// The i-th point of a polyline of the kind.
TPoint LinePoint(TLine kind, int32_t i) {
  switch (kind) {
    case TLine::kAlternating: return TPoint{500 + i % 2, 400};
    case TLine::kZigzag: return TPoint{i / 8, i % 2 ? 1079 : 0};  // a pixel right every 8 points
    case TLine::kSmallSteps: {  // a random walk of steps up to 4 pixels, held in the picture
      static int32_t x, y;
      if (i == 0) x = 900, y = 500;
      x = std::clamp(x + int32_t(i * int64_t(7919) % 7) - 3, 10, 1900);
      y = std::clamp(y + int32_t(i * int64_t(104729) % 9) - 4, 10, 1070);
      return TPoint{x, y};
    }
    case TLine::kScribble: break;
  }
  return TPoint{400 + (i * 37) % 900, 300 + (i * 91) % 500};
}

// A polyline of count points of the kind, drawn antialiased on 1920 x 1080.
std::string DrawPolyline(TLine kind, int32_t count) {
  TKelvoraVect view;
  TKVVObject line;
  line.Kind = kvkPOLYLINE;
  line.PenColor = 0;
  for (int32_t i = 0; i < count; ++i) line.PolylinePoints.push_back(LinePoint(kind, i));
  line.PolylineBox = TRect{0, 0, 1900, 1000};
  line.x1 = 0, line.y1 = 0, line.x2 = 1900, line.y2 = 1000;
  view.AddVObject(std::move(line));
  TKVBitmap picture;
  picture.Allocate(1920, 1080, kv24RGB);
  picture.Fill(0xFFFFFF);
  picture.SetLocation(kvTBitmap);
  view.DrawObjectsToBitmap(&picture, true);
  return Digest(picture);
}


// Lines of cursive handwriting across width x height: strokes of perPoints points, a loop of
// radius r every few pixels, lines 3 r apart.
std::vector<std::vector<TPoint>> Handwriting(int32_t width, int32_t height, int strokes, int perStroke, double r) {
  std::vector<std::vector<TPoint>> out;
  double x = 2 * r, y = 2 * r;
  for (int s = 0; s < strokes; ++s) {
    std::vector<TPoint> stroke;
    for (int i = 0; i < perStroke; ++i) {
      const double t = i * 0.35;
      stroke.push_back(TPoint{int32_t(x + t * r * 0.25 + r * std::cos(t)), int32_t(y + r * std::sin(t) * (1 + (s % 3) * 0.3))});
    }
    x += perStroke * 0.35 * r * 0.25 + r;
    if (x > width - 4 * r) x = 2 * r, y += 3 * r;
    if (y > height - 2 * r) y = 2 * r;
    out.push_back(std::move(stroke));
  }
  return out;
}

// Closed contours around the middle, each of count points with a wobble (a map's height lines).
std::vector<std::vector<TPoint>> Contours(int32_t width, int32_t height, int lines, int count) {
  std::vector<std::vector<TPoint>> out;
  for (int l = 0; l < lines; ++l) {
    std::vector<TPoint> c;
    const double rx = (l + 1) * (width / 2.2) / lines, ry = (l + 1) * (height / 2.2) / lines;
    for (int i = 0; i <= count; ++i) {
      const double a = 6.283185307 * i / count, w = 1 + 0.05 * std::sin(13 * a + l);
      c.push_back(TPoint{int32_t(width / 2 + rx * w * std::cos(a)), int32_t(height / 2 + ry * w * std::sin(a))});
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The strokes drawn (antialiased or not) with a pen of penWidth on width x height: the segments
// outlined against those given, and the pixels.
std::string DrawStrokes(const std::vector<std::vector<TPoint>>& strokes, int32_t width, int32_t height,
                        int32_t penWidth, bool antialias) {
  TKelvoraVect view;
  int64_t given = 0;
  for (const auto& s : strokes) {
    TKVVObject line;
    line.Kind = kvkPOLYLINE;
    line.PenColor = 0;
    line.PenWidth = penWidth;
    line.PolylinePoints = s;
    line.PolylineBox = TRect{0, 0, width - 1, height - 1};
    line.x1 = 0, line.y1 = 0, line.x2 = width - 1, line.y2 = height - 1;
    given += int64_t(s.size()) - 1;
    view.AddVObject(std::move(line));
  }
  TKVBitmap picture;
  picture.Allocate(width, height, kv24RGB);
  picture.Fill(0xFFFFFF);
  picture.SetLocation(kvTBitmap);
  const int64_t before = KVWideStrokeSegments(), simplified = KVSimplifiedOutlines();
  view.DrawObjectsToBitmap(&picture, antialias);
  return "outlined " + std::to_string(KVWideStrokeSegments() - before) + " of " +
         std::to_string(given * (antialias ? 2 : 1)) + ", simplified " +
         std::to_string(KVSimplifiedOutlines() - simplified) + ", " + Digest(picture);
}

// The strokes as freehand marks of line size penWidth, burnt on width x height.
std::string BurnStrokes(const std::vector<std::vector<TPoint>>& strokes, int32_t width, int32_t height, int32_t penWidth) {
  TAnnotBytes tag = TAnnotBytes::Tag();
  int64_t given = 0;
  for (const auto& s : strokes) {
    TAnnotBytes data;
    data.Int(int32_t(s.size())).Int(int32_t(s.size()));
    for (const TPoint& p : s) data.Int(p.x).Int(p.y);
    tag.Mark(4, Bounds(0, width - 1, height - 1));
    std::memcpy(&tag.b[tag.b.size() - 164 + 36], &penWidth, 4);
    tag.Block(6, "OiAnoDat", data.b);
    given += int64_t(s.size()) - 1;
  }
  const int64_t before = KVWideStrokeSegments(), simplified = KVSimplifiedOutlines();
  const std::string burnt = Burn(tag, width, height);
  return "outlined " + std::to_string(KVWideStrokeSegments() - before) + " of " + std::to_string(given) +
         ", simplified " + std::to_string(KVSimplifiedOutlines() - simplified) + ", " + burnt;
}

// Marks loaded and saved again: what the saved tag holds against the tag read.
std::string LoadAndSave(const TAnnotBytes& tag) {
  TKVImagingAnnot annot;
  annot.LoadFromStandardBuffer(tag.b.data(), int64_t(tag.b.size()));
  const std::vector<uint8_t> saved = annot.SaveToStandardBuffer();
  TKVImagingAnnot again;
  again.LoadFromStandardBuffer(saved.data(), int64_t(saved.size()));
  return "read " + std::to_string(tag.b.size()) + " bytes, saved " + std::to_string(saved.size()) + " bytes; saved: " +
         Held(again);
}

// The lines as freehand marks burnt on width x height, and the interior pixels they missed.
std::string BurnAgainstPainter(const std::vector<std::vector<TPoint>>& lines, int32_t width, int32_t height, int32_t pen) {
  TKVImagingAnnot annot;
  for (const auto& line : lines) {
    auto mark = std::make_unique<TKVImagingObject>();
    mark->SetInt(KVANNOT_TYPE, 4);
    mark->SetBounds(TRect{0, 0, width - 1, height - 1});
    mark->SetInt(KVANNOT_LINESIZE, pen);
    mark->Points = line;
    annot.AddObject(std::move(mark));
  }
  TKelvoraView view;
  view.GetKVBitmap()->Allocate(width, height, kv24RGB);
  view.GetKVBitmap()->Fill(0xC0C0C0);
  const int64_t before = KVWideStrokeSegments();
  KVBurnImagingAnnotations(view, annot);
  const int64_t outlined = KVWideStrokeSegments() - before;
  return "outlined " + std::to_string(outlined) + ", interior pixels missed " +
         std::to_string(MissedInterior(lines, pen, *view.GetKVBitmap(), 0xC0)) + ", " + Digest(*view.GetKVBitmap());
}

std::vector<std::vector<TPoint>> Rings(int32_t w, int32_t h, double first, double step) {
  std::vector<std::vector<TPoint>> rings;
  for (int k = 0; k < 12; ++k) {
    std::vector<TPoint> ring;
    for (int i = 0; i <= 800; ++i) {
      const double t = 6.283185307179586 * i / 800, r = first + k * step;
      ring.push_back(TPoint{int32_t(std::lround(w / 2 + r * std::cos(t))), int32_t(std::lround(h / 2 + r * std::sin(t)))});
    }
    rings.push_back(std::move(ring));
  }
  return rings;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  if (argc > 1) gOnly = argv[1];

  // (a default point list is kept only after a mark of a type that has one)
  TAnnotBytes points = TAnnotBytes::Tag(), text = TAnnotBytes::Tag();
  points.Mark(4, Bounds()).Block(2, "OiAnoDat", ZigzagData(65536));
  for (int i = 1; i < 1000; ++i) points.Mark(4, Bounds());
  text.Mark(7, Bounds(-(1 << 30))).Block(2, "OiAnText", TextData(1000000));
  for (int i = 1; i < 1000; ++i) text.Mark(7, Bounds(-(1 << 30)));
  Measure("1,000 freehand marks on a 65,536-point default: load", points.b.size(), [&] { return Load(points); });
  Measure("1,000 text marks on a 1,000,000-character default: load", text.b.size(), [&] { return Load(text); });

  for (const int marks : {1, 10, 100}) {
    TAnnotBytes shared = TAnnotBytes::Tag(), own = TAnnotBytes::Tag();
    shared.Mark(4, Bounds()).Block(2, "OiAnoDat", ZigzagData(65536));
    for (int i = 1; i < marks; ++i) shared.Mark(4, Bounds());
    for (int i = 0; i < marks; ++i) own.Mark(4, Bounds()).Block(6, "OiAnoDat", ZigzagData(65536));
    const std::string n = std::to_string(marks);
    Measure(n + " zigzag marks of 65,536 points sharing a block: burn", shared.b.size(), [&] { return Burn(shared); });
    Measure(n + " zigzag marks of 65,536 points, each its own: burn", own.b.size(), [&] { return Burn(own); });
  }
  TAnnotBytes apart = TAnnotBytes::Tag();  // marks a pixel apart: none drawn the same as another
  apart.Mark(4, Bounds()).Block(2, "OiAnoDat", ZigzagData(65536));
  for (int i = 1; i < 1000; ++i) apart.Mark(4, Bounds(0, 8191 + i));
  Measure("1,000 zigzag marks of 65,536 points sharing a block, bounds apart: burn", apart.b.size(),
          [&] { return Burn(apart); });
  TAnnotBytes hundredTexts = TAnnotBytes::Tag();
  hundredTexts.Mark(7, Bounds(-(1 << 30))).Block(2, "OiAnText", TextData(1000000));
  for (int i = 1; i < 100; ++i) hundredTexts.Mark(7, Bounds(-(1 << 30)));
  Measure("100 text marks on a 1,000,000-character default from -2^30: burn", hundredTexts.b.size(),
          [&] { return Burn(hundredTexts); });
  TAnnotBytes wideTexts = TAnnotBytes::Tag();
  for (int i = 0; i < 100; ++i) wideTexts.Mark(7, Bounds(-(1 << 30), 1 << 30)).Block(6, "OiAnText", TextData(200000));
  Measure("100 text marks of 200,000 characters in boxes 2^30 wide from -2^30: burn", wideTexts.b.size(),
          [&] { return Burn(wideTexts); });
  Measure("200 memos of 1 Mi characters from -2^30, 100 x 80", size_t(200) << 20,
          [&] { return DrawMemos(200, size_t(1) << 20, -(1 << 30)); });
  Measure("polyline of 4 Mi points alternating, antialiased, 1920 x 1080", size_t(32) << 20,
          [&] { return DrawPolyline(TLine::kAlternating, 4 << 20); });
  Measure("zigzag polyline of 65,536 points, antialiased, 1920 x 1080", size_t(512) << 10,
          [&] { return DrawPolyline(TLine::kZigzag, 65536); });
  Measure("polyline of 262,144 small steps, antialiased, 1920 x 1080", size_t(2) << 20,
          [&] { return DrawPolyline(TLine::kSmallSteps, 262144); });
  for (int marks : {1, 10}) {
    TAnnotBytes page = TAnnotBytes::Tag();
    page.Mark(4, Bounds()).Block(2, "OiAnoDat", ZigzagData(65536));
    for (int i = 1; i < marks; ++i) page.Mark(4, Bounds());
    Measure(std::to_string(marks) + " zigzag marks of 65,536 points sharing a block: burn on A4 at 300 dpi",
            page.b.size(), [&] { return Burn(page, 2480, 3508); });
  }

  // marks sharing a default block, loaded and saved again
  {
    std::string words;
    for (int i = 0; words.size() < 20000; ++i) words += "line " + std::to_string(i) + "\r\n";
    TAnnotBytes typed = TAnnotBytes::Tag(), freehand = TAnnotBytes::Tag(), data;
    data.Int(0).Int(1000).Int(750).Int(20000);
    data.b.insert(data.b.end(), words.begin(), words.begin() + 20000);
    data.b.push_back(0);
    for (int i = 0; i < 200; ++i) {
      typed.Mark(7, Bounds(i, 300 + i, 400 + i));
      if (i == 0) typed.Block(2, "OiAnText", data.b);
      freehand.Mark(4, Bounds(i, 300 + i, 400 + i));
      if (i == 0) freehand.Block(2, "OiAnoDat", ZigzagData(500));
      typed.OwnGroupAndIndex(i);
      freehand.OwnGroupAndIndex(i);
    }
    Measure("200 text marks on a 20,000-character default: load and save", typed.b.size(), [&] { return LoadAndSave(typed); });
    Measure("200 freehand marks on a 500-point default: load and save", freehand.b.size(), [&] { return LoadAndSave(freehand); });
  }
  // wide strokes overlapping many times, against a plain painter stroke
  Measure("12 rings of 801 points, line size 60: burn on 640 x 480", 0,
          [&] { return BurnAgainstPainter(Rings(640, 480, 20, 18), 640, 480, 60); });
  Measure("12 rings of 801 points, line size 100: burn on 1000 x 1000", 0,
          [&] { return BurnAgainstPainter(Rings(1000, 1000, 30, 38), 1000, 1000, 100); });
  Measure("a stroke circling a spot 20 times, line size 40: burn on 640 x 480", 0, [&] {
    std::vector<TPoint> circling;
    for (int i = 0; i <= 8000; ++i) {
      const double t = 6.283185307179586 * i / 400, r = 60 + 40.0 * i / 8000;
      circling.push_back(TPoint{int32_t(std::lround(320 + r * std::cos(t))), int32_t(std::lround(240 + r * std::sin(t)))});
    }
    return BurnAgainstPainter({circling}, 640, 480, 40);
  });
  for (const int pen : {1, 3, 10, 40, 100})
    Measure("ordinary 12 rings of 801 points, line size " + std::to_string(pen) + ": burn on 1000 x 1000", 0,
            [&] { return BurnAgainstPainter(Rings(1000, 1000, 30, 38), 1000, 1000, pen); });
  // one mark zigzagging down a large page
  for (const int dpi : {300, 600, 1200})
    Measure("one zigzag mark of 65,536 points down A4 at " + std::to_string(dpi) + " dpi, line size 3: burn", 0, [&] {
      const int32_t w = 2480 * dpi / 300, h = 3508 * dpi / 300;
      std::vector<TPoint> zigzag;
      for (int32_t i = 0; i < 65536; ++i) zigzag.push_back(TPoint{int32_t(int64_t(i) * (w - 1) / 65535), i % 2 ? h - 1 : 0});
      return BurnStrokes({zigzag}, w, h, 3);
    });
  Measure("A4 600 dpi handwriting 400 strokes of 150 points: burn, line size 20", 0,
          [&] { return BurnStrokes(Handwriting(4960, 7016, 400, 150, 40), 4960, 7016, 20); });

  // wide pieces crossing the picture in two columns far apart, joined outside it: each covers
  // 400 pixels a row, on rows that hold the other column's run
  for (const auto& [strokes, n] : {std::pair{1, 4000}, {4, 34000}, {64, 34000}, {1000, 80}})
    Measure("columns crossed at line size 400 on 2000 x 1000, " + std::to_string(strokes) + " marks of " +
                std::to_string(n) + " points: burn",
            0, [&] {
              std::vector<std::vector<TPoint>> all;
              for (int s = 0; s < strokes; ++s) {
                std::vector<TPoint> pts;
                for (int i = 0; i < n; ++i) {
                  const int32_t x = ((i / 2) % 2 ? 1700 : 300) + (i / 4) % 3 + s % 16;
                  pts.push_back(TPoint{x, (i % 4 == 0 || i % 4 == 3) ? -2000 : 3000});
                }
                all.push_back(std::move(pts));
              }
              return BurnStrokes(all, 2000, 1000, 400);
            });

  // ordinary drawings, to compare their pixels between builds
  TAnnotBytes walk = TAnnotBytes::Tag(), page = TAnnotBytes::Tag();
  walk.Mark(4, Bounds(0, 999, 999)).Block(6, "OiAnoDat", WalkData(300));
  for (int i = 0; i < 200; ++i)
    page.Mark(4, Bounds(0, 999, 999)).Block(6, "OiAnoDat", WalkData(300 + i)).Mark(7, Bounds(20 * (i % 45), 900, 20 * (i % 45) + 40))
        .Block(6, "OiAnText", TextData(200));
  Measure("ordinary freehand mark of 300 points: burn", walk.b.size(), [&] { return Burn(walk); });
  Measure("ordinary page of 200 freehand and 200 text marks: burn", page.b.size(), [&] { return Burn(page); });
  Measure("ordinary memo of a few paragraphs from 300 rows above, 100 x 80", 900,
          [&] { return DrawMemos(1, 900, -300); });
  TAnnotBytes scribble = TAnnotBytes::Tag();
  scribble.Mark(4, Bounds(0, 1919, 1079)).Block(6, "OiAnoDat", ScribbleData(2000));
  Measure("ordinary freehand scribble of 2,000 points: burn on 1920 x 1080", scribble.b.size(),
          [&] { return Burn(scribble, 1920, 1080); });
  Measure("ordinary polyline of 2,000 points, antialiased, 1920 x 1080", 16000,
          [&] { return DrawPolyline(TLine::kScribble, 2000); });
  // ordinary handwriting, contours and strokes at real sizes, their segments counted
  for (const auto& [w, h] : {std::pair{320, 240}, std::pair{800, 600}, std::pair{1920, 1080}})
    for (const int pen : {1, 3, 10, 40}) {
      const std::string size = std::to_string(w) + " x " + std::to_string(h) + ", pen " + std::to_string(pen);
      Measure("probe handwriting 60 strokes of 120 points, antialiased, " + size, 0,
              [&] { return DrawStrokes(Handwriting(w, h, 60, 120, std::max(4, h / 60)), w, h, pen, true); });
      Measure("probe signature of 3,000 points, antialiased, " + size, 0,
              [&] { return DrawStrokes(Handwriting(w, h, 1, 3000, std::max(4, h / 30)), w, h, pen, true); });
      Measure("probe 20 contours of 1,500 points, antialiased, " + size, 0,
              [&] { return DrawStrokes(Contours(w, h, 20, 1500), w, h, pen, true); });
      Measure("probe 500 short strokes of 12 points, antialiased, " + size, 0,
              [&] { return DrawStrokes(Handwriting(w, h, 500, 12, std::max(3, h / 80)), w, h, pen, true); });
    }
  for (const int pen : {3, 10, 40}) {
    const std::string p = ", line size " + std::to_string(pen);
    Measure("probe A4 300 dpi handwriting 400 strokes of 150 points: burn" + p, 0,
            [&] { return BurnStrokes(Handwriting(2480, 3508, 400, 150, 20), 2480, 3508, pen); });
    Measure("probe A4 300 dpi 40 contours of 4,000 points: burn" + p, 0,
            [&] { return BurnStrokes(Contours(2480, 3508, 40, 4000), 2480, 3508, pen); });
    Measure("probe 1000 x 1000 signature of 5,000 points: burn" + p, 0,
            [&] { return BurnStrokes(Handwriting(1000, 1000, 1, 5000, 20), 1000, 1000, pen); });
  }
  for (const int n : {100, 300, 600})
    for (const int pen : {10, 40})
      Measure("probe hostile 200 marks of " + std::to_string(n) + " points zigzag 6 px, line size " + std::to_string(pen) + ": burn", 0, [&] {
        std::vector<std::vector<TPoint>> marks;
        for (int m = 0; m < 200; ++m) {
          std::vector<TPoint> z;
          for (int i = 0; i < n; ++i) z.push_back(TPoint{100 + (m % 20) * 40 + i % 7, 100 + (m / 20) * 80 + (i * 3) % 11});
          marks.push_back(std::move(z));
        }
        return BurnStrokes(marks, 1000, 1000, pen);
      });
  for (const int pen : {10, 40})
    Measure("probe hostile 200 polylines of 100 points zigzag 6 px, pen " + std::to_string(pen) + ", antialiased, 1000 x 1000", 0, [&] {
      std::vector<std::vector<TPoint>> lines;
      for (int m = 0; m < 200; ++m) {
        std::vector<TPoint> z;
        for (int i = 0; i < 100; ++i) z.push_back(TPoint{100 + (m % 20) * 40 + i % 7, 100 + (m / 20) * 80 + (i * 3) % 11});
        lines.push_back(std::move(z));
      }
      return DrawStrokes(lines, 1000, 1000, pen, true);
    });
  // lines retraced along two neighbouring rows: their outlines' edges all cross at a few points
  for (const int marks : {2, 20, 200})
    Measure("probe hostile " + std::to_string(marks) + " marks of 300 points retraced along two rows, line size 3: burn", 0, [&] {
      std::vector<std::vector<TPoint>> lines;
      for (int m = 0; m < marks; ++m) {
        std::vector<TPoint> line;
        for (int i = 0; i < 300; ++i) line.push_back(TPoint{i % 2 ? 999 : 0, 2 + m * 4 + (i % 4 < 2 ? 0 : 1)});
        lines.push_back(std::move(line));
      }
      return BurnStrokes(lines, 1000, 1000, 3);
    });
  // long strokes wiggling by a pixel: many edges on a few rows each
  for (const int pen : {2, 3, 6})
    Measure("probe hostile 1000 marks of 200 points lying on two rows, line size " + std::to_string(pen) + ": burn", 0, [&] {
      std::vector<std::vector<TPoint>> lines;
      for (int m = 0; m < 1000; ++m) {
        std::vector<TPoint> line;
        for (int i = 0; i < 200; ++i) line.push_back(TPoint{(m % 2) * 390 + 3 * i, (m / 2) * 2 + i % 2});
        lines.push_back(std::move(line));
      }
      return BurnStrokes(lines, 1000, 1000, pen);
    });
  // strike-outs back and forth along a row, their ends shifting, and over three rows, crossing at
  // shallow angles
  for (const int rowsCrossed : {1, 3})
    Measure("probe hostile 20 strike-outs of 250 points over " + std::to_string(rowsCrossed) + " rows, ends shifting, line size 3: burn", 0, [&] {
      std::vector<std::vector<TPoint>> lines;
      for (int m = 0; m < 20; ++m) {
        std::vector<TPoint> line;
        for (int i = 0; i < 250; ++i) line.push_back(TPoint{(i % 2) * 600 + i, 20 + m * 45 + i % rowsCrossed});
        lines.push_back(std::move(line));
      }
      return BurnStrokes(lines, 1000, 1000, 3);
    });
  // lines retraced along one row, and fans of long lines through one point, at wide pens
  for (const int pen : {40, 200})
    for (const bool fan : {false, true})
      Measure(std::string("probe hostile 20 marks of ") + (fan ? "100 points fanning from one point" : "290 points retraced along a row") +
              ", line size " + std::to_string(pen) + ": burn", 0, [&] {
        std::vector<std::vector<TPoint>> lines;
        for (int m = 0; m < 20; ++m) {
          std::vector<TPoint> line;
          for (int i = 0; i < (fan ? 100 : 290); ++i)
            line.push_back(!fan ? TPoint{i % 2 ? 999 : 0, 20 + m * 40}
                           : i % 2 ? TPoint{500 + m, 500}
                                   : TPoint{int32_t(500 + 450 * std::cos(i * 0.7)), int32_t(500 + 450 * std::sin(i * 0.7))});
          lines.push_back(std::move(line));
        }
        return BurnStrokes(lines, 1000, 1000, pen);
      });
  return 0;
}
