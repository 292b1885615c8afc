// DXF import: drawings written by another program, and small texts for each reading rule.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/support/comma_locale.h"

namespace {

// A view with a w x h bitmap that counts its repaints and change events through TCountingVect. The
// tests feed it a drawing through Import or ImportDXF and then read the resulting objects back in
// list order with At.
class TDxfVect : public TCountingVect {
public:
  TDxfVect(int32_t w, int32_t h) {
    GetKVBitmap()->Allocate(w, h, kv24RGB);
    Update();
    // Update above may already count as a repaint. Clearing the counts here lets the tests demand
    // that updates is exactly 1 after one import.
    ResetCounts();
  }
  bool Import(const std::string& text) {
    TMemoryStream stream;
    stream.Write(text.data(), int64_t(text.size()));
    // Writing leaves the position at the end of the stream, so without the rewind the importer
    // would find nothing to read.
    stream.SetPosition(0);
    return ImportDXF(stream);
  }
  // Goes from list position to handle to object. The result is dereferenced unchecked, so the
  // index must belong to an existing object.
  TKVVObject& At(int32_t index) { return *GetObj(GetObjFromIndex(index)); }
};

// A drawing's ENTITIES section around the given group lines (code, value, code, value ...).
std::string Entities(const std::string& body) { return "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n"; }

// Builds a HEADER section to put in front of Entities. Each extents variable is named under code
// 9, with its x under code 10 and its y under code 20.
std::string Header(double minX, double minY, double maxX, double maxY) {
  std::ostringstream out;
  out << "0\nSECTION\n2\nHEADER\n9\n$EXTMIN\n10\n" << minX << "\n20\n" << minY << "\n9\n$EXTMAX\n10\n" << maxX
      << "\n20\n" << maxY << "\n0\nENDSEC\n";
  return out.str();
}

// The mapping of drawing points to pixels, worked out here from the extents.
struct TMapping {
  double minX = 0, minY = 0, s = 1, o = 0, h = 0;
  TMapping(double w, double h_, double x1, double y1, double x2, double y2) : minX(x1), minY(y1), h(h_) {
    // One scale serves both axes, and the smaller one is taken so that the whole drawing fits. For
    // extents 0,0 to 100,50 on 400 x 300 it is min(300/51, 400/101) = 3.96.
    s = std::min(h / (y2 - y1 + 1), w / (x2 - x1 + 1));
    // Moves the top of the extents to row 0. In the same example 50 * 3.96 truncates to 198, so o
    // = 300 - 198 = 102.
    o = h - std::trunc((y2 - y1) * s);
  }
  TPoint operator()(double x, double y) const {
    // Drawing y grows upwards and pixel rows grow downwards, so y is subtracted from h. With the
    // numbers above, (0, 0) gives (0, 300 - 0 - 102) = (0, 198) and (100, 50) gives (396, 0).
    return TPoint{int32_t(std::trunc((x - minX) * s)), int32_t(h - std::trunc((y - minY) * s) - o)};
  }
};

// Circles and arcs are expected with sorted corners. The y flip puts the lower drawing corner on
// the larger row, so mapped corners arrive unsorted.
TRect Ordered(TPoint a, TPoint b) {
  int32_t x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y;
  OrdCor(x1, y1, x2, y2);
  return TRect{x1, y1, x2, y2};
}

std::string Fixture(const char* name) { return std::string(BRELLWICK_TEST_DATA) + "/dxf/" + name; }

}  // namespace

// The same list, drawing.txt, describes all four files: first a record with the extents, then one
// record per entity in the order of the objects.
TEST(VectorDxfImport, FixturesMapEveryEntity) {
  struct Case {
    const char* file;
    bool extents;
  };
  const Case cases[] = {{"r12.dxf", true}, {"r2000.dxf", true}, {"r12_crlf.dxf", true}, {"empty_extents.dxf", false}};
  for (const Case& c : cases) {
    TDxfVect view(400, 300);
    ASSERT_TRUE(view.ImportDXF(Fixture(c.file))) << c.file;
    std::ifstream list(Fixture("drawing.txt"));
    std::string kind;
    double e[4];
    list >> kind >> e[0] >> e[1] >> e[2] >> e[3];
    // A file without usable extents is expected to be mapped as if they were 0,0 to 1000,1000.
    const TMapping map = c.extents ? TMapping(400, 300, e[0], e[1], e[2], e[3]) : TMapping(400, 300, 0, 0, 1000, 1000);
    int32_t index = 0;
    while (list >> kind) {
      SCOPED_TRACE(std::string(c.file) + " " + kind + " " + std::to_string(index));
      ASSERT_LT(index, view.GetObjectsCount());
      const TKVVObject& o = view.At(index++);
      const TRect rect{o.x1, o.y1, o.x2, o.y2};
      double x, y, r, a, b;
      if (kind == "line") {
        list >> x >> y >> a >> b;
        EXPECT_EQ(o.Kind, kvkLINE);
        const TPoint p = map(x, y), q = map(a, b);
        // Lines are compared without Ordered, because start and end must keep their direction.
        EXPECT_EQ(rect, (TRect{p.x, p.y, q.x, q.y}));
      } else if (kind == "circle") {
        list >> x >> y >> r;
        EXPECT_EQ(o.Kind, kvkELLIPSE);
        EXPECT_EQ(rect, Ordered(map(x - r, y - r), map(x + r, y + r)));
      } else {
        // For an arc, a and b are the start and end angles in degrees; for a line they are the end
        // point.
        list >> x >> y >> r >> a >> b;
        EXPECT_EQ(o.Kind, kvkARC);
        EXPECT_EQ(rect, Ordered(map(x + r, y + r), map(x - r, y - r)));
        // DXF angles run counterclockwise in degrees. The object holds 2 pi minus the angle in
        // radians, so 90 degrees becomes 3 pi / 2.
        EXPECT_DOUBLE_EQ(o.ArcStartingAngle, 2 * std::numbers::pi - a * std::numbers::pi / 180);
        EXPECT_DOUBLE_EQ(o.ArcEndingAngle, 2 * std::numbers::pi - b * std::numbers::pi / 180);
      }
      EXPECT_EQ(o.PenWidth, 1);
      EXPECT_EQ(o.LabelPos, kvlEnd);
    }
    // Checks the list itself: if it were cut short, the loop would end early and compare too
    // little.
    EXPECT_EQ(index, 7);
    EXPECT_EQ(view.GetObjectsCount(), 7) << c.file;
  }
}

TEST(VectorDxfImport, Mapping) {
  struct Case {
    const char* name;
    int32_t w, h;
    std::string text;
    TRect rect;  // of the first object
  };
  // Most views are 1001 x 1001, so the default range 0 to 1000 has scale 1 and (0, 0) lands on (0,
  // 1000). The circle at (20, 20) with radius 5 covers rows 1000 - 25 = 975 to 985. The CR LF text
  // stops right after its last coordinate, so a complete entity at the end of input must be kept.
  // In "extents too wide" the width of 2e308 overflows a double, and the default range applies.
  const Case cases[] = {
      {"no header", 1001, 1001, Entities("0\nLINE\n10\n0\n20\n0\n11\n1000\n21\n1000\n"), {0, 1000, 1000, 0}},
      {"circle", 1001, 1001, Entities("0\nCIRCLE\n10\n20\n20\n20\n40\n5\n"), {15, 975, 25, 985}},
      {"extents", 400, 300, Header(0, 0, 100, 50) + Entities("0\nLINE\n10\n0\n20\n0\n11\n100\n21\n50\n"),
       {0, 198, 396, 0}},
      {"codes padded and out of order", 1001, 1001,
       Entities("  0\nLINE\n 21 \n1000\n20\n0\n11\n1000\n  10\n0\n"), {0, 1000, 1000, 0}},
      {"CR LF", 1001, 1001, "0\r\nSECTION\r\n2\r\nENTITIES\r\n0\r\nLINE\r\n10\r\n0\r\n20\r\n0\r\n11\r\n1000\r\n21\r\n1000\r\n",
       {0, 1000, 1000, 0}},
      // Empty extents as new drawings carry them, and a maximum below the minimum: ignored.
      {"empty extents", 1001, 1001, Header(1e20, 1e20, -1e20, -1e20) + Entities("0\nLINE\n10\n0\n20\n0\n11\n1000\n21\n1000\n"),
       {0, 1000, 1000, 0}},
      {"maximum below minimum", 1001, 1001, Header(10, 10, 9, 50) + Entities("0\nLINE\n10\n0\n20\n0\n11\n1000\n21\n1000\n"),
       {0, 1000, 1000, 0}},
      {"extents too wide", 1001, 1001, Header(-1e308, 0, 1e308, 50) + Entities("0\nLINE\n10\n0\n20\n0\n11\n1000\n21\n1000\n"),
       {0, 1000, 1000, 0}},
      {"blanks around numbers", 2002, 2002, Entities("0\nLINE\n10\n 12.5 \n20\n 0 \n11\n1000\n21\n1000\n"),
       {25, 2000, 2000, 0}},
  };
  for (const Case& c : cases) {
    TDxfVect view(c.w, c.h);
    EXPECT_TRUE(view.Import(c.text)) << c.name;
    ASSERT_EQ(view.GetObjectsCount(), 1) << c.name;
    const TKVVObject& o = view.At(0);
    EXPECT_EQ((TRect{o.x1, o.y1, o.x2, o.y2}), c.rect) << c.name;
  }
}

TEST(VectorDxfImport, ArcAnglesAndSkippedEntities) {
  TDxfVect view(1001, 1001);
  // The skipped entities carry codes 10 and 20 and a text value, none of which may leak into the
  // arc or fail as a bad number.
  EXPECT_TRUE(view.Import(Entities("0\nPOLYLINE\n10\n1\n20\n2\n0\nTEXT\n10\n1\n20\n2\n1\nhello\n"
                                   "0\nARC\n10\n500\n20\n500\n40\n100\n50\n0\n51\n90\n")));
  ASSERT_EQ(view.GetObjectsCount(), 1);
  const TKVVObject& arc = view.At(0);
  EXPECT_EQ(arc.Kind, kvkARC);
  EXPECT_DOUBLE_EQ(arc.ArcStartingAngle, 2 * std::numbers::pi);
  EXPECT_DOUBLE_EQ(arc.ArcEndingAngle, 3 * std::numbers::pi / 2);
  EXPECT_EQ((TRect{arc.x1, arc.y1, arc.x2, arc.y2}), (TRect{400, 400, 600, 600}));
}

TEST(VectorDxfImport, EntitiesOutsideTheSectionAreIgnored) {
  TDxfVect view(1001, 1001);
  const std::string line = "0\nLINE\n10\n0\n20\n0\n11\n1000\n21\n1000\n";
  // Four copies of the line, none of which counts: in BLOCKS, in a section with another name, in
  // one where ENTITIES stands under code 9 instead of 2, and after the last ENDSEC. The import
  // still succeeds.
  EXPECT_TRUE(view.Import("0\nSECTION\n2\nBLOCKS\n" + line + "0\nENDSEC\n0\nSECTION\n2\nNONE\n" + line +
                          "0\nENDSEC\n0\nSECTION\n9\nENTITIES\n" + line + "0\nENDSEC\n" + line));
  EXPECT_EQ(view.GetObjectsCount(), 0);
}

TEST(VectorDxfImport, CommaLocaleReadsPoint) {
  // Must be in force before the import: a number reader that follows the locale would stop at the
  // point and take 12.5 as 12.
  ScopedCommaLocale comma;
  TDxfVect view(2002, 2002);  // s = 2: 12.5 maps to 25, 12 would to 24
  EXPECT_TRUE(view.Import(Entities("0\nLINE\n10\n12.5\n20\n0\n11\n1000\n21\n1000\n")));
  ASSERT_EQ(view.GetObjectsCount(), 1);
  EXPECT_EQ(view.At(0).x1, 25);
}

TEST(VectorDxfImport, Failures) {
  struct Case {
    const char* name;
    std::string text;
    bool result;
    // Objects completed before a failure stay in the view, so a false result can go with a count
    // of 1.
    int32_t objects;
  };
  const std::string good = "0\nLINE\n10\n0\n20\n0\n11\n1000\n21\n1000\n";
  // A bad number stops the reading, so the good line after "abc" is not imported. Values beyond
  // int32 drop only their own entity, and the result stays true. A bad header number fails before
  // ENTITIES is reached.
  const Case cases[] = {
      {"not a number", Entities(good + "0\nLINE\n10\nabc\n20\n0\n11\n5\n21\n5\n" + good), false, 1},
      {"end inside an entity", "0\nSECTION\n2\nENTITIES\n" + good + "0\nLINE\n10\n1\n20\n1\n", false, 1},
      {"end inside a code pair", "0\nSECTION\n2\nENTITIES\n" + good + "0\nLINE\n10\n", false, 1},
      // The incomplete line is dropped; the next one keeps its own values.
      {"missing end point", Entities("0\nLINE\n10\n5\n20\n5\n" + good), true, 1},
      {"outside int32", Entities("0\nLINE\n10\n1e15\n20\n0\n11\n0\n21\n0\n0\nCIRCLE\n10\n0\n20\n0\n40\n1e300\n" + good),
       true, 1},
      {"not a number in the header", "0\nSECTION\n2\nHEADER\n9\n$EXTMAX\n10\nx\n20\n1\n0\nENDSEC\n" + Entities(good),
       false, 0},
      {"empty", "", true, 0},
  };
  for (const Case& c : cases) {
    TDxfVect view(1001, 1001);
    EXPECT_EQ(view.Import(c.text), c.result) << c.name;
    EXPECT_EQ(view.GetObjectsCount(), c.objects) << c.name;
    if (c.objects == 1) {
      const TKVVObject& o = view.At(0);
      // These are the coordinates of the good line, which shows that the one object left is not a
      // damaged neighbour.
      EXPECT_EQ((TRect{o.x1, o.y1, o.x2, o.y2}), (TRect{0, 1000, 1000, 0})) << c.name;
    }
    // One repaint is expected whatever the outcome, including failed and empty input.
    EXPECT_EQ(view.updates, 1) << c.name;
  }
  TDxfVect view(10, 10);
  EXPECT_FALSE(view.ImportDXF(Fixture("missing.dxf")));
  EXPECT_EQ(view.GetObjectsCount(), 0);
}

TEST(VectorDxfImport, NoUndoNoChangeEventOneRepaint) {
  TDxfVect view(400, 300);
  view.ObjAutoUndo = true;
  // Index -1 is the template for new objects. Width and end shape are set to values the import
  // must override, while the pen colour must carry over.
  view.GetObj(-1)->PenWidth = 5;
  view.GetObj(-1)->PenColor = 0x123456;
  view.GetObj(-1)->EndShape = kvsOUTARROW;
  ASSERT_TRUE(view.ImportDXF(Fixture("r12.dxf")));
  EXPECT_EQ(view.GetObjUndoCount(), 0);
  EXPECT_EQ(view.changedEvents, 0);
  EXPECT_EQ(view.updates, 1);
  EXPECT_EQ(view.At(0).PenWidth, 1);
  EXPECT_EQ(view.At(0).EndShape, kvsNONE);
  EXPECT_EQ(view.At(0).PenColor, 0x123456);
}
