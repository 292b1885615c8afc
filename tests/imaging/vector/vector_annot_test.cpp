// Imaging annotations as vector objects: the tag data of converted objects, the objects of each
// mark, and the marks drawn onto a bitmap.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>

#include <cmath>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/view/image_view.h"
#include "platform/canvas.h"
#include "platform/outline_simplifying.h"
#include "imaging/vector/vector_view.h"
#include "imaging/core/view_globals.h"
#include "../../support/screen_dpi.h"
#include "../../support/stroke_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;


void Int(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

void TextBlock(Bytes& b, int32_t record, const char* name, const char* text) {
  Int(b, record);
  Int(b, 12);
  char padded[8] = {};
  std::strcpy(padded, name);
  b.insert(b.end(), padded, padded + 8);
  Int(b, int32_t(std::strlen(text) + 1));
  b.insert(b.end(), text, text + std::strlen(text) + 1);
}

TKVImagingObject& AddMark(TKVImagingAnnot& annot, int32_t type, TRect bounds, TColor c1, int32_t line = 1,
                          int32_t highlight = 0) {
  auto mark = std::make_unique<TKVImagingObject>();
  mark->SetInt(KVANNOT_TYPE, type);
  mark->SetBounds(bounds);
  mark->SetColor(KVANNOT_COLOR1, c1);
  mark->SetInt(KVANNOT_LINESIZE, line);
  mark->SetInt(KVANNOT_HIGHLIGHT, highlight);
  return *annot.AddObject(std::move(mark));
}

TRGB At(TKVBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.GetScanLine(y) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

bool White(const TRGB& c) { return c.r == 255 && c.g == 255 && c.b == 255; }

}  // namespace

TEST(VectorAnnot, LineGivesTheHandWrittenTagData) {
  ScreenDpi dpi(96);
  TKelvoraVect vect;
  const int32_t h = vect.AddNewObject();
  vect.SetObjKind(h, kvkLINE);
  vect.SetObjRect(h, TRect{100, 80, 20, 10});
  vect.SetObjPenColor(h, 0x0000FF);
  vect.SetObjPenWidth(h, 3);
  TKVImagingAnnot annot;
  annot.CopyFromTKelvoraVect(vect);
  const Bytes data = annot.SaveToStandardBuffer();

  Bytes expected;
  Int(expected, 0);
  Int(expected, 1);
  TextBlock(expected, 2, "OiGroup", "0");
  TextBlock(expected, 2, "OiIndex", "1");
  Int(expected, 5);
  Int(expected, 164);
  Bytes attributes(164, 0);
  const int32_t fields[][2] = {{0, 3},  {4, 20},   {8, 10}, {12, 100}, {16, 80},
                               {36, 3}, {116, -1}, {120, 0x000FF83F}};
  for (const auto& f : fields) std::memcpy(&attributes[size_t(f[0])], &f[1], 4);
  attributes[22] = 255;  // colour 1: blue, green, red
  expected.insert(expected.end(), attributes.begin(), attributes.end());
  Int(expected, 6);
  Int(expected, 12);
  const char name[8] = {'O', 'i', 'A', 'n', 'o', 'D', 'a', 't'};
  expected.insert(expected.end(), name, name + 8);
  for (int32_t v : {24, 2, 2, 80, 70, 0, 0}) Int(expected, v);
  TextBlock(expected, 6, "OiGroup", "0");
  TextBlock(expected, 6, "OiIndex", "0");
  ASSERT_EQ(expected.size(), 312u);
  EXPECT_EQ(data, expected);

  TKVImagingAnnot back;
  back.LoadFromStandardBuffer(data.data(), int64_t(data.size()));
  TKelvoraVect view;
  back.CopyToTKelvoraVect(view);
  ASSERT_EQ(view.GetObjectsCount(), 1);
  const int32_t line = view.GetObjFromIndex(0);
  EXPECT_EQ(view.GetObjKind(line), kvkLINE);
  EXPECT_EQ(view.GetObjRect(line), (TRect{100, 80, 20, 10}));
  EXPECT_EQ(view.GetObjPenColor(line), 0x0000FF);
  EXPECT_EQ(view.GetObjPenWidth(line), 3);
  EXPECT_EQ(view.GetObjTransparency(line), 255);
}

TEST(VectorAnnot, ObjectsBecomeMarks) {
  ScreenDpi dpi(96);
  TKelvoraVect vect;
  auto add = [&](TKVVObjectKind kind, TRect r) {
    const int32_t h = vect.AddNewObject();
    vect.SetObjKind(h, kind);
    vect.SetObjRect(h, r);
    return h;
  };
  int32_t h = add(kvkBOX, TRect{30, 40, 10, 20});  // filled, highlighted
  vect.SetObjBrushStyle(h, bsSolid);
  vect.SetObjBrushColor(h, 0x123456);
  vect.SetObjBoxHighLight(h, true);
  h = add(kvkBOX, TRect{0, 0, 5, 5});  // hollow
  vect.SetObjBrushStyle(h, bsClear);
  vect.SetObjPenColor(h, 0x00FF00);
  vect.SetObjPenWidth(h, 7);
  for (TKVVObjectKind kind : {kvkELLIPSE, kvkARC, kvkRULER, kvkANGLE, kvkLINELABEL}) add(kind, TRect{1, 1, 9, 9});
  h = add(kvkPOLYLINE, TRect{});
  vect.SetObjPolylinePoints(h, {{10, 50}, {30, 20}, {40, 60}});
  vect.SetObjTransparency(h, 150);
  TKVImagingAnnot annot;
  annot.CopyFromTKelvoraVect(vect);
  ASSERT_EQ(annot.GetObjectsCount(), 3);

  const TKVImagingObject& filled = *annot.GetObject(0);
  EXPECT_EQ(filled.GetMarkType(), 6);
  EXPECT_EQ(filled.GetBounds(), (TRect{10, 20, 30, 40}));
  EXPECT_EQ(filled.GetInt(KVANNOT_HIGHLIGHT), -1);
  EXPECT_EQ(filled.GetColor(KVANNOT_COLOR1), 0x123456);
  EXPECT_EQ(filled.Attributes[KVANNOT_COLOR1], 0x12);  // stored blue first
  const TKVImagingObject& hollow = *annot.GetObject(1);
  EXPECT_EQ(hollow.GetMarkType(), 5);
  EXPECT_EQ(hollow.GetInt(KVANNOT_LINESIZE), 7);
  EXPECT_EQ(hollow.GetInt(KVANNOT_HIGHLIGHT), 0);
  EXPECT_EQ(hollow.GetColor(KVANNOT_COLOR1), 0x00FF00);
  const TKVImagingObject& free = *annot.GetObject(2);
  EXPECT_EQ(free.GetMarkType(), 4);
  EXPECT_EQ(free.GetBounds(), (TRect{10, 20, 40, 60}));
  EXPECT_EQ(free.Points, (std::vector<TPoint>{{0, 30}, {20, 0}, {30, 40}}));
  EXPECT_EQ(free.GetInt(KVANNOT_HIGHLIGHT), -1);

  TKelvoraVect back;
  annot.CopyToTKelvoraVect(back);
  ASSERT_EQ(back.GetObjectsCount(), 3);
  EXPECT_EQ(back.GetObjPenStyle(back.GetObjFromIndex(0)), psClear);
  EXPECT_EQ(back.GetObjBrushColor(back.GetObjFromIndex(0)), 0x123456);
  EXPECT_TRUE(back.GetObjBoxHighLight(back.GetObjFromIndex(0)));
  const int32_t poly = back.GetObjFromIndex(2);
  EXPECT_EQ(back.GetObjKind(poly), kvkPOLYLINE);
  ASSERT_EQ(back.GetObjPolylinePointsCount(poly), 3);
  EXPECT_EQ(back.GetObjPolylinePoints(poly, 2), (TPoint{40, 60}));
  EXPECT_EQ(back.GetObjTransparency(poly), 127);
}

TEST(VectorAnnot, MemoHeightsByScreenResolution) {
  struct Case {
    int32_t dpi, stored, scale, readBack;
  } cases[] = {{96, -12, 750, 16}, {120, -10, 600, 17}};
  for (const Case& c : cases) {
    ScreenDpi dpi(c.dpi);
    TKelvoraVect vect;
    const int32_t h = vect.AddNewObject();
    vect.SetObjKind(h, kvkMEMO);
    vect.SetObjRect(h, TRect{5, 6, 105, 56});
    vect.SetObjFontHeight(h, 16);
    vect.SetObjFontName(h, "Caf\xC3\xA9 Sans");
    vect.SetObjFontStyles(h, TFontStyles{fsBold, fsUnderline});
    vect.SetObjText(h, "one\ntwo \xE2\x82\xAC");
    vect.SetObjPenColor(h, 0x0000FF);
    vect.SetObjBrushStyle(h, bsSolid);
    vect.SetObjBrushColor(h, 0x00FFFF);
    TKVImagingAnnot annot;
    annot.CopyFromTKelvoraVect(vect);
    ASSERT_EQ(annot.GetObjectsCount(), 1);
    const TKVImagingObject& note = *annot.GetObject(0);
    EXPECT_EQ(note.GetMarkType(), 10);
    EXPECT_EQ(note.GetColor(KVANNOT_COLOR1), 0x00FFFF);
    EXPECT_EQ(note.GetColor(KVANNOT_COLOR2), 0x0000FF);
    EXPECT_EQ(note.GetInt(KVANNOT_FONT), c.stored);
    EXPECT_EQ(note.GetInt(KVANNOT_FONT + 16), 700);
    EXPECT_EQ(note.Attributes[KVANNOT_FONT + 21], 1);  // underline
    EXPECT_STREQ(reinterpret_cast<const char*>(note.Attributes + KVANNOT_FONT + 28), "Caf\xE9 Sans");
    EXPECT_EQ(note.Text, "one\r\ntwo \x80");

    const Bytes data = annot.SaveToStandardBuffer();
    const std::string s(data.begin(), data.end());
    const size_t at = s.find("OiAnText");
    ASSERT_NE(at, std::string::npos);
    int32_t scale = 0;
    std::memcpy(&scale, &data[at + 20], 4);
    EXPECT_EQ(scale, c.scale);

    TKVImagingAnnot read;
    read.LoadFromStandardBuffer(data.data(), int64_t(data.size()));
    TKelvoraVect back;
    read.CopyToTKelvoraVect(back);
    const int32_t memo = back.GetObjFromIndex(0);
    EXPECT_EQ(back.GetObjKind(memo), kvkMEMO);
    EXPECT_EQ(back.GetObjFontHeight(memo), c.readBack) << c.dpi;
    EXPECT_EQ(back.GetObjFontName(memo), "Caf\xC3\xA9 Sans");
    EXPECT_EQ(back.GetObjFontStyles(memo), (TFontStyles{fsBold, fsUnderline}));
    EXPECT_EQ(back.GetObjText(memo), "one\ntwo \xE2\x82\xAC");
    EXPECT_EQ(back.GetObjPenColor(memo), 0x0000FF);
    EXPECT_EQ(back.GetObjBrushColor(memo), 0x00FFFF);
    EXPECT_EQ(back.GetObjBrushStyle(memo), bsSolid);
    EXPECT_EQ(back.GetObjMemoBorderStyle(memo), psClear);
    EXPECT_TRUE(back.GetObjFontLocked(memo));
  }
}

TEST(VectorAnnot, MarksBecomeObjects) {
  ScreenDpi dpi(96);
  TKVImagingAnnot annot;
  TKVImagingObject& image = AddMark(annot, 1, TRect{1, 2, 4, 5}, 0);
  image.Image = std::make_unique<TKVBitmap>(4, 4, kv24RGB);
  AddMark(annot, 2, TRect{0, 0, 9, 9}, 0);  // an image reference has no object
  AddMark(annot, 3, TRect{10, 10, 20, 20}, 0x0000FF, 4, 1).Points = {{10, 0}, {0, 10}};
  AddMark(annot, 5, TRect{1, 1, 8, 8}, 0xFF0000, 2, 1);
  TKVImagingObject& text = AddMark(annot, 7, TRect{0, 0, 50, 20}, 0x00FF00);
  text.Text = "a\r\nb";
  AddMark(annot, 12, TRect{0, 0, 9, 9}, 0);  // nor does a form
  TKelvoraVect vect;
  annot.CopyToTKelvoraVect(vect);
  ASSERT_EQ(vect.GetObjectsCount(), 4);
  const int32_t bitmap = vect.GetObjFromIndex(0), line = vect.GetObjFromIndex(1);
  const int32_t box = vect.GetObjFromIndex(2), memo = vect.GetObjFromIndex(3);
  EXPECT_EQ(vect.GetObjKind(bitmap), kvkBITMAP);
  ASSERT_NE(vect.GetObjBitmap(bitmap), nullptr);
  EXPECT_EQ(vect.GetObjBitmap(bitmap)->GetWidth(), 4);
  EXPECT_EQ(vect.GetObjRect(line), (TRect{20, 10, 10, 20}));
  EXPECT_EQ(vect.GetObjTransparency(line), 127);
  EXPECT_EQ(vect.GetObjPenWidth(line), 4);
  EXPECT_EQ(vect.GetObjKind(box), kvkBOX);
  EXPECT_EQ(vect.GetObjBrushStyle(box), bsClear);
  EXPECT_EQ(vect.GetObjPenColor(box), 0xFF0000);
  EXPECT_TRUE(vect.GetObjBoxHighLight(box));
  EXPECT_EQ(vect.GetObjBrushStyle(memo), bsClear);
  EXPECT_EQ(vect.GetObjPenColor(memo), 0x00FF00);
  EXPECT_EQ(vect.GetObjText(memo), "a\nb");
}

TEST(VectorAnnot, DrawToBitmapPaintsOnlyTheMarks) {
  ScreenDpi dpi(96);
  for (int32_t highlight : {0, 1}) {
    TKVImagingAnnot annot;
    AddMark(annot, 3, TRect{10, 20, 50, 20}, 0x0000FF, 3, highlight).Points = {{0, 0}, {40, 0}};
    TKVBitmap bitmap(60, 40, kv24RGB);
    bitmap.Fill(0xFFFFFF);
    annot.DrawToBitmap(&bitmap, false);
    SCOPED_TRACE(highlight);
    for (int32_t x = 12; x <= 48; ++x) {
      const TRGB c = At(bitmap, x, 20);
      EXPECT_EQ(c.r, 255) << x;
      if (highlight) {
        EXPECT_GT(c.g, 64) << x;  // red at half strength over white
        EXPECT_LT(c.g, 192) << x;
        EXPECT_EQ(c.g, c.b);
      } else {
        EXPECT_EQ(c.g, 0) << x;
        EXPECT_EQ(c.b, 0) << x;
      }
    }
    // nothing outside the line's bounds grown by half the pen
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 60; ++x)
        if (x < 8 || x > 52 || y < 18 || y > 22) {
          EXPECT_TRUE(White(At(bitmap, x, y))) << x << "," << y;
        }
  }
}

namespace {

// A view holding a w x h kv24RGB picture of one colour.
std::unique_ptr<TKelvoraView> PictureView(int32_t w, int32_t h, TColor colour) {
  auto view = std::make_unique<TKelvoraView>();
  TKVBitmap* b = view->GetKVBitmap();
  b->Allocate(w, h, kv24RGB);
  b->Fill(colour);
  return view;
}

constexpr int32_t kSide = 400;

// A freehand zigzag between the top and bottom rows of the picture, moving right a pixel every
// 32 points.
std::vector<TPoint> Zigzag(int32_t count) {
  std::vector<TPoint> points;
  for (int32_t i = 0; i < count; ++i) points.push_back(TPoint{i / 32, i % 2 ? kSide - 1 : 0});
  return points;
}

// Segments of wide strokes outlined while the marks are burnt into a white picture.
int64_t BurntSegments(const std::vector<TPoint>& points, int marks, TKVBitmap* keep = nullptr) {
  TKVImagingAnnot annot;
  for (int i = 0; i < marks; ++i) AddMark(annot, 4, TRect{0, 0, 2047, kSide - 1}, 0x000000, 3).Points = points;
  auto view = PictureView(kSide, kSide, 0xFFFFFF);
  const int64_t before = KVWideStrokeSegments();
  KVBurnImagingAnnotations(*view, annot);
  if (keep) keep->Assign(static_cast<TKVBaseBitmap*>(view->GetKVBitmap()));
  return KVWideStrokeSegments() - before;
}

}  // namespace

// The freehand marks of one burn share one budget of wide-stroke work: ten marks of 65,536
// zigzag points across the picture outline no more than one does, where each used to take a
// budget of its own; the first 1,000 segments of one mark draw as a mark of only those does.
TEST(VectorAnnotBurn, FreehandMarksShareOneStrokeBudget) {
  const std::vector<TPoint> zigzag = Zigzag(65536);
  TKVBitmap whole, prefix;
  const int64_t one = BurntSegments(zigzag, 1, &whole);
  EXPECT_GT(one, 1000);
  EXPECT_LT(one, 65535);
  const int64_t ten = BurntSegments(zigzag, 10);
  EXPECT_LT(ten, one + one / 10);  // later marks outline what is left: a few segments
  EXPECT_EQ(BurntSegments(std::vector<TPoint>(zigzag.begin(), zigzag.begin() + 1001), 1, &prefix), 1000);
  int32_t inked = 0;  // left of where the 1,000th segment ends
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < 28; ++x) {
      const TRGB a = At(whole, x, y), b = At(prefix, x, y);
      ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
      inked += !White(a);
    }
  EXPECT_GT(inked, 28 * kSide / 2);
}

// A wide stroke's outline edges are ordered anew on every row its fill crosses, at a cost growing
// with the square of the edges there: a freehand zigzag of 2,000 points half a pixel apart from
// the top to the bottom of a 1000 x 1000 picture is outlined only as far as the burn's budget of
// that work goes (all of it took seconds).
TEST(VectorAnnotBurn, DenseWideStrokesPayForOrderingTheirEdges) {
  constexpr int32_t side = 1000;
  TKVImagingAnnot annot;
  std::vector<TPoint> zigzag;
  for (int32_t i = 0; i < 2000; ++i) zigzag.push_back(TPoint{i / 2, i % 2 ? side - 1 : 0});
  AddMark(annot, 4, TRect{0, 0, side - 1, side - 1}, 0x000000, 3).Points = zigzag;
  auto view = PictureView(side, side, 0xFFFFFF);
  const int64_t before = KVWideStrokeSegments();
  KVBurnImagingAnnotations(*view, annot);
  const int64_t segments = KVWideStrokeSegments() - before;
  EXPECT_GT(segments, 100);
  EXPECT_LT(segments, 1000);
  EXPECT_FALSE(White(At(*view->GetKVBitmap(), 10, side / 2)));
}

// An ordinary freehand scribble, 2,000 points crossing and recrossing a 1920 x 1080 picture, is
// burnt whole.
TEST(VectorAnnotBurn, AnOrdinaryScribbleIsBurntWhole) {
  TKVImagingAnnot annot;
  std::vector<TPoint> scribble;
  for (int32_t i = 0; i < 2000; ++i) scribble.push_back(TPoint{400 + (i * 37) % 900, 300 + (i * 91) % 500});
  AddMark(annot, 4, TRect{0, 0, 1919, 1079}, 0x000000, 3).Points = scribble;
  auto view = PictureView(1920, 1080, 0xFFFFFF);
  const int64_t before = KVWideStrokeSegments();
  KVBurnImagingAnnotations(*view, annot);
  EXPECT_EQ(KVWideStrokeSegments() - before, 1999);
}

// Simplifying a wide stroke's outline costs more the more its edges cross (seconds for marks
// zigzagging within a few pixels) and is paid from the burn's budget; past it an outline is filled
// as stroked. 200 marks of 100 points within 7 x 11 pixels at line size 10 are burnt whole, few of
// them simplified; all 60 words of cursive at line size 10 are. A mark left unsimplified is
// simplified when burnt again alone; one simplified is kept for the next burn.
TEST(VectorAnnotBurn, SimplifyingCrossingOutlinesIsPaidFromTheBudget) {
  const auto burn = [](int marks, bool zigzag, int first = 0) {
    TKVImagingAnnot annot;
    for (int m = first; m < first + marks; ++m) {
      std::vector<TPoint> line;
      for (int i = 0; i < 100; ++i)
        line.push_back(zigzag ? TPoint{100 + (m % 20) * 40 + i % 7, 100 + (m / 20) * 80 + (i * 3) % 11}
                              : TPoint{20 + (m % 6) * 160 + int32_t(i * 1.2 + 12 * std::cos(i * 0.35)),
                                       30 + (m / 6) * 95 + int32_t(12 * std::sin(i * 0.35))});
      AddMark(annot, 4, TRect{0, 0, 999, 999}, 0x000000, 10).Points = line;
    }
    auto view = PictureView(1000, 1000, 0xFFFFFF);
    const int64_t segments = KVWideStrokeSegments(), simplified = KVSimplifiedOutlines();
    KVBurnImagingAnnotations(*view, annot);
    return std::pair{KVWideStrokeSegments() - segments, KVSimplifiedOutlines() - simplified};
  };
  const auto [segments, simplified] = burn(200, true);
  EXPECT_EQ(segments, 200 * 99);
  EXPECT_LT(simplified, 40);
  EXPECT_EQ(burn(1, true, 199), std::pair(int64_t(99), int64_t(1)));
  EXPECT_EQ(burn(60, false), std::pair(int64_t(60 * 99), int64_t(60)));
  // marks left unsimplified, burnt again, push no simplified outline out of the kept ones
  burn(1, false, 60);
  burn(200, true);
  burn(200, true);
  EXPECT_EQ(burn(1, false, 60), std::pair(int64_t(99), int64_t(0)));
}

// A page of handwriting at line size 10, 400 words of 150 points on A4 at 300 dpi, is simplified
// whole within the page's budget: its pixels stay those of simplified outlines.
TEST(VectorAnnotBurn, APageOfHandwritingIsPaidByThePagesSimplifyingBudget) {
  constexpr int width = 2480, height = 3508;
  const double r = 20;
  double x = 2 * r, y = 2 * r;
  int64_t total = 0;
  for (int s = 0; s < 400; ++s) {
    QPolygonF word;
    for (int i = 0; i < 150; ++i) {
      const double t = i * 0.35;
      word << QPointF(int(x + t * r * 0.25 + r * std::cos(t)) + 0.5, int(y + r * std::sin(t) * (1 + (s % 3) * 0.3)) + 0.5);
    }
    x += 150 * 0.35 * r * 0.25 + r;
    if (x > width - 4 * r) x = 2 * r, y += 3 * r;
    QPainterPath line;
    line.addPolygon(word);
    const QPen pen(Qt::black, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    total += SimplifyingWork(QPainterPathStroker(pen).createStroke(line), int64_t(1) << 40);
  }
  EXPECT_LE(total, TKelvoraVect::kSimplifyingPerPixel * width * height + TKelvoraVect::kSimplifyingFloor);
}

// A highlighted freehand or straight mark prints as a highlighter, its colour ANDed into the
// picture as a highlighted box's is; a mark without highlighting prints its colour.
TEST(VectorAnnotBurn, HighlightedLinesPrintAsHighlighters) {
  ScreenDpi dpi(96);
  const TColor picture = 0x2878C8;  // red 200, green 120, blue 40
  TKVImagingAnnot annot;
  AddMark(annot, 4, TRect{5, 8, 55, 12}, 0x00FFFF, 5, 1).Points = {{0, 2}, {20, 2}, {50, 2}};
  AddMark(annot, 3, TRect{5, 20, 55, 20}, 0xFF00FF, 5, 1).Points = {{0, 0}, {50, 0}};
  AddMark(annot, 4, TRect{5, 30, 55, 30}, 0xFF0000, 5).Points = {{0, 0}, {25, 0}, {50, 0}};
  auto view = PictureView(60, 40, picture);
  KVBurnImagingAnnotations(*view, annot);
  TKVBitmap& b = *view->GetKVBitmap();
  const auto expect = [&](int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t bl) {
    const TRGB c = At(b, x, y);
    EXPECT_EQ(c.r, r) << x << "," << y;
    EXPECT_EQ(c.g, g) << x << "," << y;
    EXPECT_EQ(c.b, bl) << x << "," << y;
  };
  for (int32_t x : {8, 30, 52}) {
    expect(x, 10, 200, 120, 0);  // yellow over the picture
    expect(x, 20, 200, 0, 40);   // magenta over it
    expect(x, 30, 0, 0, 255);    // blue, opaque
  }
  expect(30, 2, 200, 120, 40);
}

// Marks taking one default block print as they would each drawn in turn: a burn that leaves a
// repeated mark to a later drawing must not lose it when the budget runs out before that drawing,
// nor change highlighters or texts drawn over other marks.
TEST(VectorAnnotBurn, MarksSharingADefaultPrintAsEachDrawnInTurn) {
  ScreenDpi dpi(96);
  const auto shared = [](std::vector<TPoint> points) {
    return TKVMarkPoints::Shared(std::make_shared<const std::vector<TPoint>>(std::move(points)));
  };
  const TKVMarkPoints zigzag = shared(Zigzag(65536));
  const TKVMarkPoints stroke = shared({{0, 0}, {30, 20}, {60, 0}});
  const TKVMarkText text = TKVMarkText::Shared(std::make_shared<const std::string>("Shared\r\ntext"));
  struct Case {
    const char* name;
    std::function<void(TKVImagingAnnot&)> marks;
  };
  const Case cases[] = {
      // the first mark uses up the burn's outline budgets: the later ones are laid a segment at a time
      {"budget", [&](TKVImagingAnnot& a) {
         AddMark(a, 4, TRect{0, 0, 2047, kSide - 1}, 0x000000, 3).Points = zigzag;
         AddMark(a, 4, TRect{200, 0, 2247, kSide - 1}, 0x0000FF, 3).Points = Zigzag(65536);
         AddMark(a, 4, TRect{0, 0, 2047, kSide - 1}, 0x000000, 3).Points = zigzag;
       }},
      {"highlighters and texts over other marks", [&](TKVImagingAnnot& a) {
         for (int i = 0; i < 3; ++i) {
           AddMark(a, 4, TRect{10, 10, 70, 30}, 0x00FFFF, 9, 1).Points = stroke;
           AddMark(a, 7, TRect{5, 5, 120, 60}, 0x000000).Text = text;
           AddMark(a, 4, TRect{20 + i * 7, 5, 80, 25}, 0xFF0000, 4).Points = {{0, 0}, {40, 20}};
           AddMark(a, 6, TRect{40, 15, 50, 45}, 0x00FF00, 1, 1);
         }
         AddMark(a, 4, TRect{10, 10, 70, 30}, 0x00FFFF, 9, 1).Points = stroke;
         AddMark(a, 4, TRect{10, 10, 70, 30}, 0x00FFFF, 9, 1).Points = stroke;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKVImagingAnnot annot;
    c.marks(annot);
    auto burnt = PictureView(kSide, kSide, 0x2878C8), each = PictureView(kSide, kSide, 0x2878C8);
    KVBurnImagingAnnotations(*burnt, annot);
    // each mark drawn in turn, as the print burn draws them
    TKelvoraVect vect(nullptr);
    vect.BurnHighlightLines = true;
    annot.CopyToTKelvoraVect(vect);
    vect.DrawObjectsToBitmap(each->GetKVBitmap(), false);
    int32_t inked = 0;
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        const TRGB a = At(*burnt->GetKVBitmap(), x, y), b = At(*each->GetKVBitmap(), x, y);
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
        inked += a.r != 200 || a.g != 120 || a.b != 40;
      }
    EXPECT_GT(inked, 200);
  }
}

// Points held once for many marks are copied into their objects only as far as an allowance of
// the bytes held: 100 marks a pixel apart on one 65,536-point list give a few with their points
// (all of them held 50 MB), while 200 marks on one 500-point list all keep theirs.
TEST(VectorAnnot, ObjectsOfMarksSharingPointsAreBounded) {
  for (const int32_t count : {65536, 500}) {
    SCOPED_TRACE(count);
    const TKVMarkPoints points =
        TKVMarkPoints::Shared(std::make_shared<const std::vector<TPoint>>(Zigzag(count)));
    const int32_t marks = count == 500 ? 200 : 100;
    TKVImagingAnnot annot;
    for (int32_t i = 0; i < marks; ++i)
      AddMark(annot, 4, TRect{i, 0, 2047 + i, kSide - 1}, 0x000000, 3).Points = points;
    TKelvoraVect vect(nullptr);
    annot.CopyToTKelvoraVect(vect);
    ASSERT_EQ(vect.GetObjectsCount(), marks);
    int64_t total = 0;
    for (int32_t i = 0; i < marks; ++i) {
      const int32_t n = vect.GetObjPolylinePointsCount(vect.GetObjFromIndex(i));
      EXPECT_TRUE(n == count || (n == 0 && count > 500)) << i;
      total += n;
    }
    if (count == 500) {
      EXPECT_EQ(total, int64_t(200) * 500);
    } else {
      EXPECT_GE(total, int64_t(3) * count);
      EXPECT_LE(total, int64_t(6) * count);
    }
  }
}

namespace {

// Rings of 801 points (the last on the first) around the picture's centre, radii apart by step.
std::vector<std::vector<TPoint>> Rings(int count, int32_t w, int32_t h, double first, double step) {
  std::vector<std::vector<TPoint>> rings;
  for (int k = 0; k < count; ++k) {
    std::vector<TPoint> ring;
    for (int i = 0; i <= 800; ++i) {
      const double t = 2 * M_PI * i / 800, r = first + k * step;
      ring.push_back(TPoint{int32_t(std::lround(w / 2 + r * std::cos(t))), int32_t(std::lround(h / 2 + r * std::sin(t)))});
    }
    rings.push_back(ring);
  }
  return rings;
}

// Words of cursive handwriting across a w x h page, loops of radius r, lines 3 r apart.
std::vector<std::vector<TPoint>> Handwriting(int words, int32_t w, double r) {
  std::vector<std::vector<TPoint>> out;
  double x = 2 * r, y = 2 * r;
  for (int s = 0; s < words; ++s) {
    std::vector<TPoint> word;
    for (int i = 0; i < 150; ++i) {
      const double t = i * 0.35;
      word.push_back(TPoint{int32_t(x + t * r * 0.25 + r * std::cos(t)), int32_t(y + r * std::sin(t) * (1 + (s % 3) * 0.3))});
    }
    x += 150 * 0.35 * r * 0.25 + r;
    if (x > w - 4 * r) x = 2 * r, y += 3 * r;
    out.push_back(word);
  }
  return out;
}

}  // namespace

// Wide strokes overlapping many times are burnt whole: what an outline's budgets cannot pay for is
// laid a segment at a time, never left out, nor are later marks once the budgets are spent. Each
// burn inks every interior pixel of the painter's round-capped, round-joined stroke of the same
// points: twelve concentric rings at line size 60 on 640 x 480 and at pens 1 to 100 on 1000 x 1000,
// a stroke circling a spot 20 times at 40, pages of handwriting at 300 and 600 dpi, and a ring
// burnt after ten zigzags that spend every budget of the burn.
TEST(VectorAnnotBurn, WideStrokesAreBurntWholeAsThePainterStrokesThem) {
  std::vector<TPoint> circling;
  for (int i = 0; i <= 8000; ++i) {
    const double t = 2 * M_PI * i / 400, r = 60 + 40.0 * i / 8000;
    circling.push_back(TPoint{int32_t(std::lround(320 + r * std::cos(t))), int32_t(std::lround(240 + r * std::sin(t)))});
  }
  // ten zigzags of 65,536 points between the top and bottom rows, none retracing a segment
  std::vector<std::vector<TPoint>> spending;
  for (int m = 0; m < 10; ++m) {
    std::vector<TPoint> zigzag;
    for (int32_t i = 0; i < 65536; ++i) zigzag.push_back(TPoint{(i + m) % 640, i % 2 ? 479 : 0});
    spending.push_back(zigzag);
  }
  std::vector<std::vector<TPoint>> spentThenRing = spending;
  spentThenRing.push_back(Rings(1, 640, 480, 150, 0)[0]);
  struct Case {
    const char* name;
    int32_t w, h, line;
    std::vector<std::vector<TPoint>> lines;
    size_t compared = 0;  // the first line held to the painter's stroke
  };
  const Case cases[] = {{"rings at 60", 640, 480, 60, Rings(12, 640, 480, 20, 18)},
                        {"circling at 40", 640, 480, 40, {circling}},
                        {"rings at 1", 1000, 1000, 1, Rings(12, 1000, 1000, 30, 38)},
                        {"rings at 3", 1000, 1000, 3, Rings(12, 1000, 1000, 30, 38)},
                        {"rings at 10", 1000, 1000, 10, Rings(12, 1000, 1000, 30, 38)},
                        {"rings at 40", 1000, 1000, 40, Rings(12, 1000, 1000, 30, 38)},
                        {"rings at 100", 1000, 1000, 100, Rings(12, 1000, 1000, 30, 38)},
                        {"handwriting at 300 dpi, line size 10", 2480, 3508, 10, Handwriting(400, 2480, 20)},
                        {"handwriting at 600 dpi, line size 20", 4960, 7016, 20, Handwriting(400, 4960, 40)},
                        {"a ring after zigzags spending the budgets", 640, 480, 40, spentThenRing, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKVImagingAnnot annot;
    for (size_t i = 0; i < c.lines.size(); ++i)
      AddMark(annot, 4, TRect{0, 0, c.w - 1, c.h - 1}, 0x000000, c.line).Points = c.lines[i];
    auto view = PictureView(c.w, c.h, 0xFFFFFF);
    KVBurnImagingAnnotations(*view, annot);
    const std::vector<std::vector<TPoint>> compared(c.lines.begin() + ptrdiff_t(c.compared), c.lines.end());
    EXPECT_EQ(MissedInterior(compared, c.line, *view->GetKVBitmap(), 255), 0);
  }
}

// The budgets of a burn are the same on any page: one mark of 65,536 points zigzagging down the
// whole of an A4 page at 600 dpi at line size 3 (its segments less than a pixel apart, so that its
// stroke covers the page) inks every pixel, and takes no more outline and ordering work than the
// budgets of an A4 page at 300 dpi give, as on that page.
TEST(VectorAnnotBurn, AZigzagDownALargePageIsBurntWholeWithinFixedBudgets) {
  struct Taken {
    int64_t work, ordering;
  };
  const auto burn = [](int32_t dpi) {
    SCOPED_TRACE(dpi);
    const int32_t w = 2480 * dpi / 300, h = 3508 * dpi / 300;
    std::vector<TPoint> zigzag;
    for (int32_t i = 0; i < 65536; ++i) zigzag.push_back(TPoint{int32_t(int64_t(i) * (w - 1) / 65535), i % 2 ? h - 1 : 0});
    TKVImagingAnnot annot;
    AddMark(annot, 4, TRect{0, 0, w - 1, h - 1}, 0x000000, 3).Points = zigzag;
    auto view = PictureView(w, h, 0xFFFFFF);
    const Taken before{KVWideStrokeWork(), KVWideStrokeOrdering()};
    const int64_t leftOut = KVSegmentsLeftOut();
    KVBurnImagingAnnotations(*view, annot);
    EXPECT_EQ(KVSegmentsLeftOut(), leftOut);
    TKVBitmap& b = *view->GetKVBitmap();
    int64_t uninked = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = b.GetScanLine(y);
      for (int32_t i = 0; i < 3 * w; ++i) uninked += row[i] != 0;
    }
    EXPECT_EQ(uninked, 0);
    return Taken{KVWideStrokeWork() - before.work, KVWideStrokeOrdering() - before.ordering};
  };
  for (const Taken& taken : {burn(300), burn(600)}) {  // (1200 dpi: in the bench)
    EXPECT_LE(taken.work, TKelvoraVect::kWideStrokeWorkPerPixel * TKelvoraVect::kBudgetPixels + TKelvoraVect::kWideStrokeFloor);
    EXPECT_LE(taken.ordering,
              TKelvoraVect::kWideStrokeOrderingPerPixel * TKelvoraVect::kBudgetPixels + TKelvoraVect::kWideStrokeOrderingFloor);
  }
}
