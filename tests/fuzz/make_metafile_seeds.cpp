// Writes the hand-made seeds of the metafile fuzz target into the folder given:
//   g++ -std=c++20 -I. tests/fuzz/make_metafile_seeds.cpp -o /tmp/seeds && /tmp/seeds tests/data/fuzz/metafile
#include <string>

#include "tests/support/metafile_builder.h"

using mfb::Rgb;

// The blocks chain records onto an in-memory metafile and then save its bytes, so records play in
// the order written, under the drawing state set before them. The 2 x 2 bitmap is built once for
// both shape seeds. Without an argument the seeds go to the current folder.
int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const auto dib = mfb::Dib24(2, {{0xFF0000, 0x00FF00}, {0x0000FF, 0x000000}});
  {
    mfb::Wmf w;
    w.Placeable(0, 0, 1440, 720, 1440).MapMode(8).WindowOrg(0, 0).WindowExt(200, 100);
    // A WMF object takes the lowest free slot, so pen, brush and the later font become 0, 1 and 2,
    // the numbers Select passes.
    w.Pen(0, 2, Rgb(0, 0, 255)).Select(0).Brush(2, Rgb(255, 0, 0), 3).Select(1).Rectangle(10, 10, 90, 60);
    w.Ellipse(100, 10, 190, 90).Rec(0x0817, {90, 190, 10, 100, 50, 100, 10, 150}).Polygon({0, 0, 50, 90, 90, 0});
    w.Rec(0x0538, {2, 3, 3, 0, 0, 9, 9, 0, 9, 5, 5, 8, 8, 5, 8}).Rec(0x0325, {3, 1, 1, 20, 30, 40, 5});
    // The save and the restore of -1 confine the clip and the raster mode to one rectangle.
    w.Rec(0x001E, {}).Rec(0x0416, {80, 80, 20, 20}).Rec(0x0104, {7}).Rectangle(0, 0, 200, 100).Rec(0x0127, {-1});
    w.Font(-20, "DejaVu Sans", 450).Select(2).Rec(0x012E, {24}).TextOut(20, 80, "Seed");
    // Count 3 covers three letters, packed two to a word, and the three advances 5, 6, 7.
    w.Rec(0x0A32, {50, 50, 3, 6, 40, 40, 90, 60, 'A' | 'b' << 8, 'c', 5, 6, 7});
    w.StretchDib(120, 60, -40, 30, 0, 0, 2, 2, dib);
    mfb::Save(w.Bytes(), dir + "/seed-shapes.wmf");
  }
  {
    mfb::Wmf w;
    // The 34 is the region's size in bytes, 17 words of 2; another scan must raise it.
    w.WindowExt(64, 48).Rec(0x06FF, {0, 6, 0, 0, 34, 1, 1, 0, 0, 10, 10, 2, 0, 10, 0, 10, 2});
    w.Brush(0, Rgb(0, 128, 0)).Rec(0x0228, {0, 1}).Rec(0x012C, {0}).Rec(0x061D, {0x0021, 0x00F0, 20, 20, 0, 0});
    w.Rec(0x0940, {0x0020, 0x00CC, 0, 0, 2, 2, 30, 30}).Rec(0x0B41, {0x0046, 0x0066, 2, 2, 0, 0, 0, 8, 8, 5, 5});
    mfb::Save(w.Bytes(), dir + "/seed-regions.wmf");
  }
  {
    mfb::Emf e(96, 64);
    e.Pen(1, 0x10000 | 0x200, 3, Rgb(0, 0, 0)).Select(1).Brush(2, 0, Rgb(255, 255, 0)).Select(2);
    // Mode 8 comes first because fixed modes ignore extents; 200 units then span 96 pixels across.
    e.Rec(17, {8}).Rec(9, {200, 200}).Rec(11, {96, 64}).Rectangle(10, 10, 100, 100).Rec(17, {1});
    // The closing 1 resets the transform to identity, so the path below is not sheared.
    e.World(1, 0.5f, 0, 1, 5, 5).Ellipse(0, 0, 40, 30).Rec(36, {0, 0, 0, 0, 0, 0, 1});
    e.Rec(59, {}).Rec(27, {10, 10}).Rec(54, {50, 10}).Rec(54, {30, 50}).Rec(61, {}).Rec(60, {});
    e.Rec(63, {0, 0, 0, 0}).Rec(33, {}).Rec(30, {0, 0, 48, 32}).Poly(86, {0, 0, 90, 0, 45, 60}).Rec(34, {-1});
    e.Poly(2, {0, 0, 10, 40, 60, 40, 90, 0}).Rec(41, {40, 40, 20, e.F(0), e.F(270)});
    e.StretchDib(50, 30, 40, -30, 0, 0, 2, 2, dib, 40).Font(3, -16, u"DejaVu Sans", 300).Select(3);
    e.Rec(22, {24}).Text(10, 60, u"Seed").Select(0x80000005).Rec(45, {0, 0, 90, 60, 90, 30, 0, 30});
    mfb::Save(e.Bytes(), dir + "/seed-shapes.emf");
  }
  // One bitmap record whose RLE8 header states 8192 x 8192 over nothing but the end code.
  const auto hostile = mfb::Rle8Dib(8192, 8192, {0xFF0000, 0}, {0, 1});
  {
    mfb::Wmf w;
    w.WindowExt(256, 256).StretchDib(0, 0, 256, 256, 0, 0, 8192, 8192, hostile);
    mfb::Save(w.Bytes(), dir + "/seed-rle8-8192.wmf");
    mfb::Save(mfb::Emf(256, 256).StretchDib(0, 0, 256, 256, 0, 0, 8192, 8192, hostile, 48).Bytes(),
              dir + "/seed-rle8-8192.emf");
  }
  // Nothing but a window extent of 16000 x 16000, and a placeable box of 400 units at 1 per inch.
  mfb::Save(mfb::Wmf().WindowExt(16000, 16000).Bytes(), dir + "/seed-extent-16000.wmf");
  // At 96 pixels an inch this would be 38400 a side, far above 16000.
  mfb::Save(mfb::Wmf().Placeable(0, 0, 400, 400, 1).Bytes(), dir + "/seed-placeable-400-inches.wmf");
  return 0;
}
