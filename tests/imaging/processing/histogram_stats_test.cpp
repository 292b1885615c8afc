// Histogram, colour count, palette, density totals and dominant colour.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <tuple>

#include "imaging/core/mask.h"
#include "imaging/processing/histogram_stats.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Checks the statistics of an image against hand-counted pictures and against a colour list made
// by ImageMagick. Some tests go through the attached processor, which also shows whether a call
// raises a finish event; others call the underlying functions with explicit corners, where right
// and bottom are exclusive. The helpers turn a histogram level into a comparable tuple, parse the
// colour list and build 1-bit pictures. Result arrays are often filled with a marker first, so
// that an entry left unwritten can be told from a computed one.
std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> Item(const THistogram& h, int level) {
  return {h[level].red, h[level].green, h[level].blue, h[level].grey};
}

// The counts of `convert f.ppm -format %c histogram:info:`, by (r, g, b).
std::map<std::tuple<int, int, int>, uint32_t> ReadColourCounts(const std::string& name) {
  std::ifstream in(FixturePath(name));
  std::map<std::tuple<int, int, int>, uint32_t> counts;
  // Captures the count and then red, green and blue: "12: (1,2,3)" gives the key (1, 2, 3) with
  // the value 12. Lines of another shape are skipped.
  const std::regex line(R"(^\s*(\d+): \((\d+),(\d+),(\d+)\))");
  std::smatch m;
  for (std::string text; std::getline(in, text);)
    if (std::regex_search(text, m, line))
      counts[{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])}] = uint32_t(std::stoul(m[1]));
  return counts;
}

std::unique_ptr<TKVBitmap> OneBit(int32_t width, int32_t height, bool white) {
  auto b = std::make_unique<TKVBitmap>(width, height, kv1g);
  // Writes each pixel, black ones too, so the picture does not depend on what a new bitmap
  // contains.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) SetBit(*b, x, y, white);
  return b;
}

}  // namespace

TEST(HistogramStats, HistogramOfGreyWithOneRedPixel) {
  auto image = Uniform(4, 3, Grey(128));
  // TRGB lists blue first, so this pixel is pure red. It leaves 11 of the 12 pixels at 128 and
  // adds one count to blue and green at level 0.
  Pixel(*image, 2, 1) = TRGB{0, 0, 255};
  TAttached a(std::move(image));
  THistogram h;
  a.proc().GetHistogram(&h);
  EXPECT_EQ(Item(h, 128), std::make_tuple(11u, 11u, 11u, 11u));
  EXPECT_EQ(Item(h, 255), std::make_tuple(1u, 0u, 0u, 0u));
  EXPECT_EQ(Item(h, 0), std::make_tuple(0u, 1u, 1u, 0u));
  EXPECT_EQ(Item(h, 53), std::make_tuple(0u, 0u, 0u, 1u));  // 255 x 21 div 100
  EXPECT_EQ(a.logged.Finishes(), 0);
}

TEST(HistogramStats, CountsMatchImageMagickOnAFixture) {
  const auto expected = ReadColourCounts("analysis/hist.txt");
  // A missing or unreadable list would give an empty map; this stops the test before it compares
  // against nothing.
  ASSERT_GT(expected.size(), 20u);
  TAttached a(LoadPnm("analysis/hist.ppm"));
  ASSERT_EQ(a.image->GetWidth(), 64);
  EXPECT_EQ(a.proc().CalcImageNumColors(), int32_t(expected.size()));
  THistogram h;
  a.proc().GetHistogram(&h);
  // Rebuilds the histogram from the colour list: each colour adds its pixel count to one level per
  // channel and to the level of its grey value.
  THistogram want{};
  for (const auto& [rgb, count] : expected) {
    const auto [r, g, b] = rgb;
    want[r].red += count;
    want[g].green += count;
    want[b].blue += count;
    want[_RGBToGray(TRGB{uint8_t(b), uint8_t(g), uint8_t(r)})].grey += count;
  }
  for (int level = 0; level < 256; ++level) EXPECT_EQ(Item(h, level), Item(want, level)) << level;
  // The dominant colour is the most frequent one of the list.
  const auto best = std::max_element(expected.begin(), expected.end(),
                                     [](const auto& x, const auto& y) { return x.second < y.second; });
  TRGB colour{};
  // The share is a percentage of all 3072 pixels.
  EXPECT_DOUBLE_EQ(a.proc().GetDominantColor(colour), best->second * 100.0 / (64 * 48));
  EXPECT_EQ(std::make_tuple(int(colour.r), int(colour.g), int(colour.b)), best->first);
}

TEST(HistogramStats, ASelectionLimitsTheHistogramButNotTheDensityBox) {
  // An L of black pixels on white, selected by the wand: the box is 3 x 3, the L 5 pixels.
  auto image = Uniform(8, 6, Grey(255));
  for (const TPoint p : {TPoint{2, 1}, TPoint{2, 2}, TPoint{2, 3}, TPoint{3, 3}, TPoint{4, 3}})
    Pixel(*image, p.x, p.y) = Grey(0);
  TKelvoraView view;
  ShowIn(view, *image);
  view.MagicWandMode = kvwExclusive;
  // With tolerance 0 the wand takes the connected black pixels and stops at the white ones.
  view.MagicWandTolerance = 0;
  view.SelectMagicWand(2, 1);
  TLoggedProc logged;
  logged.proc.SetAttachedKelvora(&view);
  THistogram h;
  logged.proc.GetHistogram(&h);
  // The four white pixels inside the box are not selected, so level 255 stays empty.
  EXPECT_EQ(h[0].grey, 5u);
  EXPECT_EQ(h[255].grey, 0u);
  // Three entries match the 3 x 3 box of columns 2 to 4 and rows 1 to 3; the -1 shows up if an
  // entry is not written.
  std::vector<int32_t> rows(3, -1), columns(3, -1);
  logged.proc.CalcDensityHistogram(rows, columns, 1000, 1000);
  // Row 3 of the box is all black, rows 1 and 2 hold two white pixels each.
  EXPECT_EQ(rows, (std::vector<int32_t>{1000, 1000, 0}));
  // The left column of the L is black throughout. The other two columns each hold two white
  // pixels, the largest total, which is scaled to 1000.
  EXPECT_EQ(columns, (std::vector<int32_t>{0, 1000, 1000}));
  EXPECT_EQ(logged.events.back(), "finish");
}

TEST(HistogramStats, DominantColourShareAndTies) {
  struct TCase {
    const char* name;
    std::vector<TRGB> pixels;  // one row
    TRGB colour;
    double percent;
  };
  // The key is red x 65536 + green x 256 + blue, and its remainder by 8192 picks the bucket: 0 for
  // a, b and c, 5 for d.
  const TRGB a{0, 0, 1}, b{0, 32, 0}, c{0, 0, 0}, d{5, 0, 0};  // keys 65536, 8192, 0, 5
  // Equal counts are decided by the lower bucket, and inside one bucket by the order in which the
  // pixels are met. In the third row each colour has 2 of 6 pixels, and b is met first.
  const TCase cases[] = {
      {"60 percent", {a, a, a, d, d}, a, 60},
      // a (key mod 8192 = 0) beats d (5) although d comes first.
      {"smaller bucket wins", {d, d, a, a}, a, 50},
      // a, b and c share bucket 0: the first met wins.
      {"same bucket: first met", {b, c, a, a, c, b}, b, 100.0 / 3},
      {"same bucket, other order", {c, b, b, c}, c, 50},
  };
  for (const TCase& t : cases) {
    auto image = std::make_unique<TKVBitmap>(int32_t(t.pixels.size()), 1, kv24RGB);
    for (size_t i = 0; i < t.pixels.size(); ++i) Pixel(*image, int32_t(i), 0) = t.pixels[i];
    TAttached at(std::move(image));
    // Starts from a colour that none of the cases uses, so a result that was never assigned would
    // fail.
    TRGB colour{9, 9, 9};
    EXPECT_DOUBLE_EQ(at.proc().GetDominantColor(colour), t.percent) << t.name;
    EXPECT_EQ(colour, t.colour) << t.name;
    EXPECT_EQ(at.logged.Finishes(), 1) << t.name;
  }
}

TEST(HistogramStats, OneBitImages) {
  auto half = OneBit(6, 2, false);
  // Six black and six white pixels make a tie, which goes to white for 1-bit images.
  for (int32_t x = 0; x < 6; ++x) SetBit(*half, x, 1, true);
  TAttached tie(std::move(half));
  TRGB colour{};
  EXPECT_DOUBLE_EQ(tie.proc().GetDominantColor(colour), 50);
  EXPECT_EQ(colour, Grey(255));
  TAttached black(OneBit(9, 3, false));
  // A 1-bit image counts as two colours even when only black occurs in it.
  EXPECT_EQ(black.proc().CalcImageNumColors(), 2);
  EXPECT_DOUBLE_EQ(black.proc().GetDominantColor(colour), 100);
  EXPECT_EQ(colour, Grey(0));
  // Set bits count 1 per pixel; padding bits past the width are not pixels.
  auto bits = OneBit(10, 2, false);
  bits->GetScanLine(0)[1] = 0xFF;  // columns 8, 9 and six padding bits
  SetBit(*bits, 0, 1, true);
  std::vector<int32_t> rows(2), columns(10);
  _CalcDensityHistogram(bits.get(), 0, 0, 10, 2, nullptr, nullptr, rows, columns, 4, 10);
  // Row 0 has two set pixels and row 1 has one. The larger total becomes the norm of 4, so the
  // smaller one becomes 2.
  EXPECT_EQ(rows, (std::vector<int32_t>{4, 2}));
  // Columns 0, 8 and 9 have one set pixel each, which is the column maximum and gives the full
  // norm of 10.
  EXPECT_EQ(columns, (std::vector<int32_t>{10, 0, 0, 0, 0, 0, 0, 0, 10, 10}));
}

TEST(HistogramStats, DensityNormsProgressAndRefusals) {
  std::vector<int32_t> rows(3, 7), columns(5, 7);
  _CalcDensityHistogram(Uniform(5, 3, Grey(255)).get(), 0, 0, 5, 3, nullptr, nullptr, rows, columns, 300, 500);
  EXPECT_EQ(rows, std::vector<int32_t>(3, 300));
  EXPECT_EQ(columns, std::vector<int32_t>(5, 500));
  // With a largest total of 0 there is nothing to scale by; the entries must become 0, replacing
  // the values of the call before.
  _CalcDensityHistogram(Uniform(5, 3, Grey(0)).get(), 0, 0, 5, 3, nullptr, nullptr, rows, columns, 300, 500);
  EXPECT_EQ(rows, std::vector<int32_t>(3, 0));
  EXPECT_EQ(columns, std::vector<int32_t>(5, 0));

  // Grey totals: row 0 is twice row 1; progress stops at 100 on the last row.
  auto ramp = Uniform(4, 2, Grey(100));
  for (int32_t x = 0; x < 4; ++x) Pixel(*ramp, x, 1) = Grey(50);
  std::vector<int32_t> percents;
  const TKVProgressEvent progress = [&](void*, int32_t p) { percents.push_back(p); };
  std::vector<int32_t> r2(2), c4(4);
  _CalcDensityHistogram(ramp.get(), 0, 0, 4, 2, progress, nullptr, r2, c4, 1000, 100);
  // The row totals are 400 and 200, scaled so that 400 becomes 1000.
  EXPECT_EQ(r2, (std::vector<int32_t>{1000, 500}));
  EXPECT_EQ(percents, (std::vector<int32_t>{66, 100}));
  percents.clear();
  // Top 1 and bottom 2 select the second row only. The row array may be longer than the area.
  _CalcDensityHistogram(ramp.get(), 0, 1, 4, 2, progress, nullptr, r2, c4, 1000, 100);
  EXPECT_EQ(percents, (std::vector<int32_t>{100}));  // one row: not 200

  // Arrays shorter than the area, and formats without density, are left alone.
  std::vector<int32_t> shortRows(1, 7), someColumns(4, 7);
  // Two rows do not fit into one entry. The whole call is refused, so the columns keep their 7 as
  // well although they would fit.
  _CalcDensityHistogram(ramp.get(), 0, 0, 4, 2, nullptr, nullptr, shortRows, someColumns, 10, 10);
  EXPECT_EQ(shortRows, std::vector<int32_t>(1, 7));
  EXPECT_EQ(someColumns, std::vector<int32_t>(4, 7));
  std::vector<int32_t> r3(3, 7), c3(3, 7);
  _CalcDensityHistogram(MakeBitmap(3, 3, kv8g).get(), 0, 0, 3, 3, nullptr, nullptr, r3, c3, 10, 10);
  EXPECT_EQ(r3, std::vector<int32_t>(3, 7));
}

TEST(HistogramStats, NegativeCornersCountFromZero) {
  auto image = Gradient(9, 7);
  std::vector<int32_t> r0(7), c0(9), rNeg(7), cNeg(9);
  _CalcDensityHistogram(image.get(), 0, 0, 9, 7, nullptr, nullptr, r0, c0, 100, 100);
  // Only the corner is moved to 0; right and bottom stay 9 and 7, so the area is the whole image
  // again.
  _CalcDensityHistogram(image.get(), -5, -5, 9, 7, nullptr, nullptr, rNeg, cNeg, 100, 100);
  EXPECT_EQ(rNeg, r0);
  EXPECT_EQ(cNeg, c0);
  EXPECT_EQ(_GetImageNumColors(image.get(), -5, -3, 9, 7), _GetImageNumColors(image.get(), 0, 0, 9, 7));
  // Each of the 9 x 7 gradient pixels has its own colour.
  EXPECT_EQ(_GetImageNumColors(image.get(), 0, 0, 9, 7), 63);
  THistogram a, b;
  _GetHistogram(image.get(), &a, -5, -5, 9, 7, nullptr);
  _GetHistogram(image.get(), &b, 0, 0, 9, 7, nullptr);
  EXPECT_EQ(std::memcmp(a, b, sizeof(THistogram)), 0);
  // An empty area: a cleared histogram and no colours.
  std::memset(a, 0xAB, sizeof(THistogram));
  // Left equals right, so the area has no columns. The 0xAB pattern must still be cleared.
  _GetHistogram(image.get(), &a, 4, 4, 4, 9, nullptr);
  EXPECT_EQ(Item(a, 0), std::make_tuple(0u, 0u, 0u, 0u));
  EXPECT_EQ(_GetImageNumColors(image.get(), 4, 4, 4, 9), 0);
  // This area lies wholly to the left of the image.
  EXPECT_EQ(_GetImageNumColors(image.get(), -20, 0, -10, 7), 0);
}

TEST(HistogramStats, PaletteIsLimitedToTheCallersSpan) {
  auto image = std::make_unique<TKVBitmap>(16, 2, kv24RGB);
  // Makes 32 distinct colours, more than the span holds. Green runs from 185 to 200, so none of
  // them can be mistaken for the marker 7, 7, 7.
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 16; ++x) Pixel(*image, x, y) = TRGB{uint8_t(x * 16), uint8_t(200 - x), uint8_t(y)};
  TAttached a(std::move(image));
  std::vector<TRGB> palette(17, TRGB{7, 7, 7});
  // Asks for up to 256 colours but hands over 16 entries. The 17th entry stands behind the span
  // and shows a write past its end.
  a.proc().CalcImagePalette(std::span<TRGB>(palette).first(16), 256);
  EXPECT_EQ(palette[16], (TRGB{7, 7, 7}));
  int filled = 0;
  for (int i = 0; i < 16; ++i) filled += !(palette[size_t(i)] == TRGB{7, 7, 7});
  EXPECT_EQ(filled, 16);
}
