// The metafile player on files written here record by record.
#include <gtest/gtest.h>

#include <QImage>

#include "imaging/formats/metafile.h"
#include "imaging/core/view_globals.h"
#include "platform/exceptions.h"
#include "../../support/metafile_builder.h"

namespace {

using mfb::Rgb;

constexpr QRgb kWhite = 0xFFFFFFFF;

// KVInitViewGlobals has to run before gSystemDPIX is read. The fallback to 96 keeps the result
// positive, because the tests divide by it and build enhanced frames from it.
int Dpi() {
  KVInitViewGlobals();
  return gSystemDPIX > 0 ? gSystemDPIX : 96;
}

// Loads, sizes and plays the metafile at the origin of a white image. Passing -1 for both sizes
// keeps the metafile's own size. A metafile without a size reports 0, and the max with 1 still
// gives Qt an image it can create.
QImage Render(const std::vector<uint8_t>& bytes, int width = -1, int height = -1) {
  TMetafile m;
  m.LoadFromBytes(bytes);
  KVSizeMetafile(m, width, height);
  QImage image(std::max(1, m.GetWidth()), std::max(1, m.GetHeight()), QImage::Format_RGB32);
  image.fill(kWhite);
  m.Play(image, 0, 0);
  return image;
}

// The bounds of the pixels that are not white, as x0, y0, x1, y1 inclusive; -1s when none.
QRect Painted(const QImage& image, QRgb background = kWhite) {
  // A default QRect is null, and uniting it with a pixel gives just that pixel. If nothing was
  // painted the result stays equal to QRect(), which the XOR test relies on.
  QRect r;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != background) r |= QRect(x, y, 1, 1);
  return r;
}

// The comparison covers the whole QRgb, alpha included. Format_RGB32 pixels read back with alpha
// 255, so they match kWhite and qRgb values exactly.
int Count(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
  return n;
}

// A non-placeable WMF with a window of w x h: one pixel a unit.
mfb::Wmf TextWmf(int w, int h) {
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(w, h);
  return wmf;
}

// Fills with a red brush and no pen.
void RedNoPen(mfb::Wmf& wmf) {
  // The pen and brush take object slots 0 and 1, and the Select calls name those numbers. This
  // must therefore run before any other object is created, and the next object a test creates is
  // number 2.
  wmf.Pen(5, 0, 0).Select(0).Brush(0, Rgb(255, 0, 0)).Select(1);
}

}  // namespace

TEST(Metafile, NonMetafilesRaiseAndLeaveTheMetafile) {
  TMetafile m;
  m.LoadFromBytes(TextWmf(30, 20).Bytes());
  // The bad inputs are an empty file, a PNG signature, 200 zero bytes and a WMF header that breaks
  // off after six bytes. After each refusal the 30-wide metafile loaded first must still be there.
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13}, std::vector<uint8_t>(200, 0), {1, 0, 9, 0, 0, 3}};
  for (const auto& bytes : bad) {
    EXPECT_THROW(m.LoadFromBytes(bytes), EInvalidGraphic);
    EXPECT_FALSE(m.GetEnhanced());
    EXPECT_EQ(m.GetWidth(), 30);
  }
}

TEST(Metafile, OwnSizeAtTheScreenResolution) {
  const int dpi = Dpi();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int width, height;
    bool enhanced;
  };
  // A placeable box is converted through its units per inch: 2880 / 1440 is two inches, so 2 * dpi
  // pixels, and 720 / 1440 is half an inch. A reversed box counts by its absolute extent, as 100
  // to -1340 is still 1440 units. Without a box the first window extent gives the size, so the
  // later 5 x 5 is ignored.
  const Case cases[] = {
      {"placeable, 1440 units an inch", mfb::Wmf().Placeable(0, 0, 2880, 720, 1440).Bytes(), 2 * dpi, dpi / 2, false},
      {"placeable box reversed", mfb::Wmf().Placeable(100, 100, -1340, -620, 1440).Bytes(), dpi, dpi * 720 / 1440,
       false},
      {"first window extent", mfb::Wmf().WindowExt(321, 123).WindowExt(5, 5).Bytes(), 321, 123, false},
      {"no window extent", mfb::Wmf().Rectangle(0, 0, 5, 5).Bytes(), 0, 0, false},
      {"enhanced frame", mfb::Emf(192, 96, dpi).Bytes(), 192, 96, true},
  };
  for (const Case& c : cases) {
    TMetafile m;
    m.LoadFromBytes(c.bytes);
    EXPECT_EQ(m.GetWidth(), c.width) << c.name;
    EXPECT_EQ(m.GetHeight(), c.height) << c.name;
    EXPECT_EQ(m.GetEnhanced(), c.enhanced) << c.name;
  }
}

TEST(Metafile, Sizing) {
  struct Case {
    int ownW, ownH, w, h, wantW, wantH;
  };
  // A size of -1 is derived from the other one, so 400 x 300 at width 800 gives 300 * 800 / 400 =
  // 600. When both are given the proportions may change. The larger side is limited to 16000 and
  // the other shrinks with it: 20000 x 100 becomes 16000 x 80. A height of 2000000000 would need a
  // width beyond 32 bits and must still end at 16000 x 12000. If either own side is 0, both
  // results are 0.
  const Case cases[] = {
      {400, 300, 800, -1, 800, 600},      {400, 300, -1, 150, 200, 150},   {400, 300, -1, -1, 400, 300},
      {400, 300, 10, 20, 10, 20},         {40000, 10000, -1, -1, 16000, 4000},
      {200, 100, 20000, 100, 16000, 80},  {0, 300, -1, 100, 0, 0},          {400, 0, 100, -1, 0, 0},
      {400, 300, -1, 2000000000, 16000, 12000},
  };
  for (const Case& c : cases) {
    TMetafile m;
    m.SetWidth(c.ownW);
    m.SetHeight(c.ownH);
    KVSizeMetafile(m, c.w, c.h);
    EXPECT_EQ(m.GetWidth(), c.wantW) << c.ownW << "x" << c.ownH << " as " << c.w << "x" << c.h;
    EXPECT_EQ(m.GetHeight(), c.wantH) << c.ownW << "x" << c.ownH << " as " << c.w << "x" << c.h;
  }
}

TEST(Metafile, ExactFillBounds) {
  const int dpi = Dpi();
  mfb::Wmf text = TextWmf(100, 50);
  RedNoPen(text);
  text.Rectangle(10, 10, 50, 30);

  // 1000 x 500 units on a box of 100 x 50 pixels.
  mfb::Wmf aniso;
  // At 96 dpi the box is 1500 x 750 units, which is 100 x 50 pixels. The window spreads 1000 units
  // over those 100 pixels, so 100 to 500 lands on 10 to 50.
  aniso.Placeable(0, 0, 100 * 1440 / dpi, 50 * 1440 / dpi, 1440).MapMode(8).WindowOrg(0, 0).WindowExt(1000, 500);
  RedNoPen(aniso);
  aniso.Rectangle(100, 100, 500, 300);

  // Twice the size, moved by (4, 6).
  mfb::Emf world(96, 48, dpi);
  // The transform maps x = 3 to 2 * 3 + 4 = 10 and x = 23 to 50, and y = 2 to 2 * 2 + 6 = 10 and y
  // = 12 to 30. Objects are numbered from 1 here, because index 0 of an enhanced metafile stands
  // for the metafile itself.
  world.Pen(1, 5, 0, 0).Select(1).Brush(2, 0, Rgb(255, 0, 0)).Select(2).World(2, 0, 0, 2, 4, 6).Rectangle(3, 2, 23, 12);

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    QRect want;
  } cases[] = {
      {"MM_TEXT", text.Bytes(), QRect(QPoint(10, 10), QPoint(49, 29))},
      {"MM_ANISOTROPIC", aniso.Bytes(), QRect(QPoint(10, 10), QPoint(49, 29))},
      {"world transform", world.Bytes(), QRect(QPoint(10, 10), QPoint(49, 29))},
  };
  for (const auto& c : cases) {
    const QImage image = Render(c.bytes);
    EXPECT_EQ(Painted(image), c.want) << c.name;
    // All 40 * 20 pixels must be pure red, so a fill with gaps or blended edges fails even when
    // its bounds are right.
    EXPECT_EQ(Count(image, qRgb(255, 0, 0)), c.want.width() * c.want.height()) << c.name;
  }
}

TEST(Metafile, AlternateAndWindingFill) {
  // Two squares drawn the same way round, one inside the other.
  for (int mode : {1, 2}) {
    mfb::Wmf wmf = TextWmf(60, 60);
    RedNoPen(wmf);
    wmf.Rec(0x0106, {mode});
    // PolyPolygon holds the number of polygons, the point count of each, then the points as x, y
    // pairs. The centre lies inside both squares: alternate fill counts two crossings and leaves
    // it empty, while winding fill sums the equal directions to 2 and paints it.
    wmf.Rec(0x0538, {2, 4, 4, 10, 10, 50, 10, 50, 50, 10, 50, 20, 20, 40, 20, 40, 40, 20, 40});
    const QImage image = Render(wmf.Bytes());
    EXPECT_EQ(image.pixel(15, 15), qRgb(255, 0, 0)) << mode;
    EXPECT_EQ(image.pixel(30, 30), mode == 1 ? kWhite : qRgb(255, 0, 0)) << mode;
  }
}

TEST(Metafile, PenWidths) {
  for (int width : {0, 1, 5, 9}) {
    mfb::Wmf wmf = TextWmf(60, 60);
    // Style 0x200 asks for flat line ends. With round or square ends the 9-wide pen would reach
    // about four pixels left of x = 10 and miss the tolerance below. Width 0 still draws a line
    // one pixel thick.
    wmf.Pen(0x200, width, Rgb(0, 0, 255)).Select(0);
    // Parameters of these records are stored last to first, so y comes before x.
    wmf.Rec(0x0214, {30, 10}).Rec(0x0213, {30, 50});  // MoveTo (10, 30), LineTo (50, 30)
    const QRect painted = Painted(Render(wmf.Bytes()));
    EXPECT_EQ(painted.height(), std::max(1, width)) << width;
    EXPECT_NEAR(painted.center().y(), 30, 1) << width;
    EXPECT_NEAR(painted.left(), 10, 1) << width;
  }
}

TEST(Metafile, XorPenTwiceRestores) {
  mfb::Wmf once = TextWmf(40, 40);
  once.Pen(0, 3, Rgb(0, 255, 255)).Select(0).Brush(0, Rgb(255, 255, 0)).Select(1).Rec(0x0104, {7});
  once.Rectangle(5, 5, 30, 30).Ellipse(10, 10, 35, 35);
  // The copy carries over the selected objects and the XOR mode, so the second pair of shapes hits
  // exactly the same pixels and cancels the first.
  mfb::Wmf twice = once;
  twice.Rectangle(5, 5, 30, 30).Ellipse(10, 10, 35, 35);
  const QImage a = Render(once.Bytes());
  EXPECT_EQ(a.pixel(7, 20), qRgb(0, 0, 255));  // yellow XOR white
  EXPECT_EQ(Painted(Render(twice.Bytes())), QRect());
}

TEST(Metafile, StretchDibPlacementAndMirroring) {
  // 2 x 2: red, green over blue, black.
  const auto dib = mfb::Dib24(2, {{0xFF0000, 0x00FF00}, {0x0000FF, 0x000000}});
  struct Case {
    int w, h;
    QRgb topLeft, bottomRight;
  };
  const Case cases[] = {{20, 20, qRgb(255, 0, 0), qRgb(0, 0, 0)},
                        {-20, 20, qRgb(0, 255, 0), qRgb(0, 0, 255)},
                        {20, -20, qRgb(0, 0, 255), qRgb(0, 255, 0)}};
  for (const Case& c : cases) {
    mfb::Wmf wmf = TextWmf(60, 60);
    // With a negative extent the start moves to the far edge, 30 - 20 = 10, so every case covers
    // pixels 10 to 29 and only the colours differ.
    const int x = c.w < 0 ? 30 : 10, y = c.h < 0 ? 30 : 10;
    wmf.StretchDib(x, y, c.w, c.h, 0, 0, 2, 2, dib);
    const QImage image = Render(wmf.Bytes());
    EXPECT_EQ(Painted(image), QRect(10, 10, 20, 20)) << c.w << " " << c.h;
    EXPECT_EQ(image.pixel(10, 10), c.topLeft) << c.w << " " << c.h;
    EXPECT_EQ(image.pixel(29, 29), c.bottomRight) << c.w << " " << c.h;
    // Each source pixel becomes a 10 x 10 block, and 19 is the last pixel of the first block.
    // Smooth scaling would blend the colours here.
    EXPECT_EQ(image.pixel(19, 19), c.topLeft) << c.w << " " << c.h;
  }
  // The same through an enhanced metafile, from the lower source row.
  mfb::Emf emf(48, 48, Dpi());
  // Source row 0 with height 1 selects the lower row, blue and black, since the rows of this
  // bitmap count from the bottom.
  emf.StretchDib(8, 8, 16, 8, 0, 0, 2, 1, dib, 40);
  const QImage image = Render(emf.Bytes());
  EXPECT_EQ(Painted(image), QRect(8, 8, 16, 8));
  EXPECT_EQ(image.pixel(8, 8), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(23, 15), qRgb(0, 0, 0));
}

TEST(Metafile, TextBaselineAndAlignment) {
  // 24 aligns the baseline to the given y, 0 the top of the text cell and 8 its bottom. H has no
  // descender, so its lowest pixel marks the baseline: row 59 for y = 60. With bottom alignment
  // the font's descent lies between the letters and y = 60.
  for (int align : {24, 0, 8}) {
    mfb::Wmf wmf = TextWmf(200, 100);
    wmf.Font(-40, "DejaVu Sans").Select(0).Rec(0x012E, {align}).Rec(0x0102, {1});
    wmf.TextOut(20, 60, "HHH");
    const QRect painted = Painted(Render(wmf.Bytes()));
    ASSERT_FALSE(painted.isEmpty()) << align;
    if (align == 24) {
      EXPECT_NEAR(painted.bottom(), 59, 1);  // on the baseline
    } else if (align == 0) {
      EXPECT_GT(painted.top(), 60);  // below the top line
    } else {
      EXPECT_LT(painted.bottom(), 60 - 5);  // above the descent
    }
    EXPECT_NEAR(painted.left(), 20 + 3, 3) << align;
  }
  // Escapement 900 turns the text up.
  mfb::Wmf up = TextWmf(200, 200);
  // Escapement is in tenths of a degree, so 900 is a quarter turn. The baseline becomes the
  // vertical line x = 100, with the letters to its left, hence the limit on the right edge.
  up.Font(-30, "DejaVu Sans", 900).Select(0).Rec(0x012E, {24}).Rec(0x0102, {1}).TextOut(100, 150, "HHHHH");
  const QRect painted = Painted(Render(up.Bytes()));
  EXPECT_GT(painted.height(), 2 * painted.width());
  EXPECT_LE(painted.right(), 101);
}

TEST(Metafile, SaveAndRestoreDC) {
  mfb::Wmf wmf = TextWmf(60, 60);
  RedNoPen(wmf);
  wmf.Rec(0x001E, {});                                 // SaveDC
  // Everything set here must be undone by the restore. A window origin of -20 moves drawing by
  // +20, so if it survived, the rectangle at 0 to 10 would cover the pixel (25, 25) that is
  // checked for white.
  wmf.Brush(0, Rgb(0, 0, 255)).Select(2).WindowOrg(-20, -20);
  wmf.Rec(0x001E, {}).Rec(0x001E, {});
  wmf.Rec(0x0127, {-3});                               // back to the first
  wmf.Rectangle(0, 0, 10, 10);
  wmf.Rec(0x0127, {-1});                               // nothing saved any more: no change
  wmf.Rectangle(40, 40, 50, 50);
  const QImage image = Render(wmf.Bytes());
  EXPECT_EQ(image.pixel(5, 5), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(25, 25), kWhite);
  EXPECT_EQ(image.pixel(45, 45), qRgb(255, 0, 0));
}

TEST(Metafile, Clipping) {
  mfb::Wmf wmf = TextWmf(60, 60);
  RedNoPen(wmf);
  // The edges are stored as bottom, right, top, left. Right and bottom are outside the clip, so 10
  // to 40 keeps pixels 10 to 39.
  wmf.Rec(0x0416, {40, 40, 10, 10});  // IntersectClipRect (10, 10, 40, 40)
  wmf.Rec(0x0415, {30, 30, 20, 20});  // ExcludeClipRect (20, 20, 30, 30)
  wmf.Rectangle(0, 0, 60, 60);
  const QImage image = Render(wmf.Bytes());
  EXPECT_EQ(Painted(image), QRect(QPoint(10, 10), QPoint(39, 39)));
  EXPECT_EQ(Count(image, qRgb(255, 0, 0)), 30 * 30 - 10 * 10);
  EXPECT_EQ(image.pixel(25, 25), kWhite);

  mfb::Emf emf(48, 48, Dpi());
  emf.Pen(1, 5, 0, 0).Select(1).Brush(2, 0, Rgb(0, 255, 0)).Select(2);
  emf.Rec(30, {4, 4, 20, 20}).Rec(33, {}).Rec(30, {10, 10, 40, 40}).Rec(34, {-1});  // the save keeps the first clip
  emf.Rectangle(0, 0, 48, 48);
  EXPECT_EQ(Painted(Render(emf.Bytes())), QRect(QPoint(4, 4), QPoint(19, 19)));
}

TEST(Metafile, ObjectTableTakesTheLowestFreeSlot) {
  mfb::Wmf wmf = TextWmf(40, 40);
  wmf.Pen(5, 0, 0).Brush(0, Rgb(255, 0, 0)).Brush(0, Rgb(0, 0, 255));  // 0, 1, 2
  // Freeing slot 1 leaves a gap below slot 2. If the green brush were appended instead of filling
  // the gap, Select(1) would not find it and the first square would not turn green.
  wmf.Delete(1).Brush(0, Rgb(0, 255, 0));                              // takes 1
  wmf.Select(0).Select(1).Rectangle(0, 0, 20, 20).Select(2).Rectangle(20, 20, 40, 40);
  // The blue brush from slot 2 must stay selected. 60000 also covers an index that would turn into
  // -5536 if it were taken as a signed 16-bit number.
  wmf.Select(7).Select(60000).Rectangle(0, 20, 20, 40);  // past the table: the brush stays
  const QImage image = Render(wmf.Bytes());
  EXPECT_EQ(image.pixel(10, 10), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(30, 30), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(10, 30), qRgb(0, 0, 255));
}

TEST(Metafile, HatchedBrushOnOpaqueBackground) {
  mfb::Wmf wmf = TextWmf(40, 40);
  wmf.Pen(5, 0, 0).Select(0).Brush(2, Rgb(0, 0, 0), 4).Select(1);
  // The background colour is one 32-bit value sent as two 16-bit parameters, low word first. No
  // background mode is set, so the default, opaque, has to fill the gaps between hatch lines with
  // green.
  wmf.Rec(0x0201, {int32_t(Rgb(0, 255, 0) & 0xFFFF), int32_t(Rgb(0, 255, 0) >> 16)});
  wmf.Rectangle(0, 0, 40, 40);
  const QImage image = Render(wmf.Bytes());
  EXPECT_GT(Count(image, qRgb(0, 0, 0)), 40);
  EXPECT_GT(Count(image, qRgb(0, 255, 0)), 800);
  EXPECT_EQ(Count(image, kWhite), 0);
}

TEST(Metafile, EnhancedPathsAndPolygons) {
  mfb::Emf emf(48, 48, Dpi());
  emf.Pen(1, 5, 0, 0).Select(1).Brush(2, 0, Rgb(255, 0, 0)).Select(2);
  emf.Rec(59, {});                                   // BeginPath
  emf.Poly(86, {});                                  // an empty Polygon16 adds nothing
  // Between BeginPath and EndPath these records only collect the outline, and nothing is painted
  // until FillPath. A stray point left by the empty polygon would distort the triangle (10, 10),
  // (30, 10), (30, 30).
  emf.Rec(27, {10, 10}).Rec(54, {30, 10}).Rec(54, {30, 30}).Rec(61, {}).Rec(60, {});
  emf.Rec(62, {0, 0, 0, 0});                         // FillPath
  emf.Poly(3, {34, 34, 44, 34, 44, 44, 34, 44});     // Polygon
  const QImage image = Render(emf.Bytes());
  EXPECT_EQ(image.pixel(25, 12), qRgb(255, 0, 0));  // inside the triangle
  EXPECT_EQ(image.pixel(12, 25), kWhite);           // outside it
  EXPECT_EQ(image.pixel(39, 39), qRgb(255, 0, 0));
  EXPECT_EQ(Painted(image).bottomRight(), QPoint(43, 43));
}

TEST(Metafile, RunLengthBitmapsGiveSkippedPixelsTheFirstColour) {
  // 4 x 2 at 8 bits, run-length coded: two red pixels, end of line, end of bitmap. The rest of the
  // bottom row and the whole top row are skipped and take colour 0, blue.
  std::vector<uint8_t> dib;
  const std::vector<uint8_t> runs = {2, 1, 0, 0, 0, 1};
  for (uint32_t v : {40u, 4u, 2u}) mfb::Put32(dib, v);
  mfb::Put16(dib, 1);
  mfb::Put16(dib, 8);
  // Compression 1 marks 8-bit run-length data. The size field gives the bytes of the runs, and the
  // 2 limits the palette to two entries, so the runs start right after them.
  for (uint32_t v : {1u, uint32_t(runs.size()), 0u, 0u, 2u, 0u}) mfb::Put32(dib, v);
  for (uint32_t colour : {0x000000FFu, 0x00FF0000u}) mfb::Put32(dib, colour);
  dib.insert(dib.end(), runs.begin(), runs.end());
  mfb::Wmf wmf = TextWmf(40, 20);
  // Each source pixel covers 10 x 10, so (5, 15) samples the first pixel of the bottom row and
  // (35, 15) the last, skipped one.
  wmf.StretchDib(0, 0, 40, 20, 0, 0, 4, 2, dib);
  const QImage image = Render(wmf.Bytes());
  EXPECT_EQ(image.pixel(5, 15), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(35, 15), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(35, 5), qRgb(0, 0, 255));
}
