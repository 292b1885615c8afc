// Imaging annotations and memos that cost much for their bytes, and the largest ordinary ones:
// each loaded (tag 32932 data parsed) or burnt as the print forms burn them, in a child process
// of its own, with its time and the child's peak resident memory above what it held before.
// Marks sharing one default block of 65,536 points or 1,000,000 characters; freehand zigzags
// between the top and bottom rows of a 1000 x 1000 picture (and of an A4 page at 300 dpi); memos
// in boxes from y = -2^30; polylines drawn antialiased: 4 Mi points alternating between two
// neighbouring pixels, a zigzag of 65,536 points, a random walk of 262,144 small steps.
// Usage: bench_annotations_hostile [part of a case's name]
#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/image_view.h"

namespace {

std::string gOnly;
void Measure(const std::string& name, size_t bytes, const std::function<std::string()>& work) {
  if (name.find(gOnly) == std::string::npos) return;
  bench::MeasureInChild(name, bytes, work);
}

// Hand-made tag 32932 data.
struct Tag {
  std::vector<uint8_t> b;
  Tag() { Int(0).Int(1); }
  Tag& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Tag& Block(int32_t record, const char* name, const std::vector<uint8_t>& data) {
    Int(record).Int(12);
    char padded[8] = {};
    std::memcpy(padded, name, std::strlen(name));
    b.insert(b.end(), padded, padded + 8);
    Int(int32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return *this;
  }
  // A mark at bounds (0, top) - (right, bottom): black, line size 3, visible.
  Tag& Mark(int32_t type, int32_t top = 0, int32_t right = 8191, int32_t bottom = 999) {
    Int(5).Int(164);
    std::vector<uint8_t> a(164, 0);
    const int32_t fields[][2] = {{0, type}, {8, top}, {12, right}, {16, bottom}, {36, 3}, {48, -12}, {116, -1}};
    for (const auto& [offset, value] : fields) std::memcpy(&a[size_t(offset)], &value, 4);
    std::memcpy(&a[76], "Arial", 5);
    b.insert(b.end(), a.begin(), a.end());
    return *this;
  }
};

// A zigzag between rows 0 and 999, a pixel right every 8 points.
std::vector<uint8_t> ZigzagData(int32_t count) {
  Tag t;
  t.b.clear();
  t.Int(count).Int(count);
  for (int32_t i = 0; i < count; ++i) t.Int(i / 8).Int(i % 2 ? 999 : 0);
  return t.b;
}

// A random walk of count points around the picture's middle.
std::vector<uint8_t> WalkData(int32_t count) {
  Tag t;
  t.b.clear();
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
  Tag t;
  t.b.clear();
  t.Int(count).Int(count);
  for (int32_t i = 0; i < count; ++i) t.Int(400 + (i * 37) % 900).Int(300 + (i * 91) % 500);
  return t.b;
}

std::vector<uint8_t> TextData(size_t length) {
  Tag t;
  t.b.clear();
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
    for (int32_t i = 0; i < bitmap.GetWidth() * 3; ++i) hash = (hash ^ row[i]) * 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "pixels %016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string Load(const Tag& tag) {
  TKVImagingAnnot annot;
  annot.LoadFromStandardBuffer(tag.b.data(), int64_t(tag.b.size()));
  return Held(annot);
}

// The tag's marks burnt into a grey picture (1000 x 1000 unless given) as the print forms burn them.
std::string Burn(const Tag& tag, int32_t width = 1000, int32_t height = 1000) {
  TKVImagingAnnot annot;
  annot.LoadFromStandardBuffer(tag.b.data(), int64_t(tag.b.size()));
  TKelvoraView view;
  view.GetKVBitmap()->Allocate(width, height, kv24RGB);
  view.GetKVBitmap()->Fill(0xC0C0C0);
  KVBurnImagingAnnotations(view, annot);
  return Held(annot) + ", " + Digest(*view.GetKVBitmap());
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

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  if (argc > 1) gOnly = argv[1];

  // (a default point list is kept only after a mark of a type that has one)
  Tag points, text;
  points.Mark(4).Block(2, "OiAnoDat", ZigzagData(65536));
  for (int i = 1; i < 1000; ++i) points.Mark(4);
  text.Mark(7, -(1 << 30)).Block(2, "OiAnText", TextData(1000000));
  for (int i = 1; i < 1000; ++i) text.Mark(7, -(1 << 30));
  Measure("1,000 freehand marks on a 65,536-point default: load", points.b.size(), [&] { return Load(points); });
  Measure("1,000 text marks on a 1,000,000-character default: load", text.b.size(), [&] { return Load(text); });

  for (const int marks : {1, 10, 100}) {
    Tag shared, own;
    shared.Mark(4).Block(2, "OiAnoDat", ZigzagData(65536));
    for (int i = 1; i < marks; ++i) shared.Mark(4);
    for (int i = 0; i < marks; ++i) own.Mark(4).Block(6, "OiAnoDat", ZigzagData(65536));
    const std::string n = std::to_string(marks);
    Measure(n + " zigzag marks of 65,536 points sharing a block: burn", shared.b.size(), [&] { return Burn(shared); });
    Measure(n + " zigzag marks of 65,536 points, each its own: burn", own.b.size(), [&] { return Burn(own); });
  }
  Tag hundredTexts;
  hundredTexts.Mark(7, -(1 << 30)).Block(2, "OiAnText", TextData(1000000));
  for (int i = 1; i < 100; ++i) hundredTexts.Mark(7, -(1 << 30));
  Measure("100 text marks on a 1,000,000-character default from -2^30: burn", hundredTexts.b.size(),
          [&] { return Burn(hundredTexts); });
  Tag wideTexts;
  for (int i = 0; i < 100; ++i) wideTexts.Mark(7, -(1 << 30), 1 << 30).Block(6, "OiAnText", TextData(200000));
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
    Tag page;
    page.Mark(4).Block(2, "OiAnoDat", ZigzagData(65536));
    for (int i = 1; i < marks; ++i) page.Mark(4);
    Measure(std::to_string(marks) + " zigzag marks of 65,536 points sharing a block: burn on A4 at 300 dpi",
            page.b.size(), [&] { return Burn(page, 2480, 3508); });
  }

  // ordinary drawings, to compare their pixels between builds
  Tag walk, page;
  walk.Mark(4, 0, 999, 999).Block(6, "OiAnoDat", WalkData(300));
  for (int i = 0; i < 200; ++i)
    page.Mark(4, 0, 999, 999).Block(6, "OiAnoDat", WalkData(300 + i)).Mark(7, 20 * (i % 45), 900, 20 * (i % 45) + 40)
        .Block(6, "OiAnText", TextData(200));
  Measure("ordinary freehand mark of 300 points: burn", walk.b.size(), [&] { return Burn(walk); });
  Measure("ordinary page of 200 freehand and 200 text marks: burn", page.b.size(), [&] { return Burn(page); });
  Measure("ordinary memo of a few paragraphs from 300 rows above, 100 x 80", 900,
          [&] { return DrawMemos(1, 900, -300); });
  Tag scribble;
  scribble.Mark(4, 0, 1919, 1079).Block(6, "OiAnoDat", ScribbleData(2000));
  Measure("ordinary freehand scribble of 2,000 points: burn on 1920 x 1080", scribble.b.size(),
          [&] { return Burn(scribble, 1920, 1080); });
  Measure("ordinary polyline of 2,000 points, antialiased, 1920 x 1080", 16000,
          [&] { return DrawPolyline(TLine::kScribble, 2000); });
  return 0;
}
