/*
 * Covers the ways to bring an image down to fewer colours: ordered and Floyd-Steinberg dithering,
 * thresholds, two-colour detection and reduction to a palette, along with the row converters
 * between bit depths. Most inputs are small synthetic images whose result can be worked out by
 * hand; a photo is used for palette reduction. The dithers and _ConvertToBWThreshold change the
 * bitmap they are given, so a test builds a new image for each call, while _ConvertToBWThresholdEx
 * writes to a destination that must already have the right size and format.
 */
#include "imaging/core/engines/color_reduction.h"

#include <atomic>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/quantizer.h"
#include "platform/bitmap.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

// Gives a one-bit row as text, leftmost pixel first, so that a failed check prints the whole
// pattern.
std::string BitRow(TKVBitmap& b, int32_t y) {
  std::string s;
  for (int32_t x = 0; x < b.GetWidth(); ++x) s += BitAt(b, x, y) ? '1' : '0';
  return s;
}

int32_t CountSet(TKVBitmap& b) {
  int32_t n = 0;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x) n += BitAt(b, x, y);
  return n;
}

}  // namespace

TEST(ColorReduction, OrderedDither) {
  TProgressRec progress;
  auto white = Uniform(8, 8, Grey(252));
  _ConvertToBWOrdered(white.get(), progress);
  ASSERT_EQ(white->GetPixelFormat(), kv1g);
  // Grey 252 must already whiten the full 8 x 8 cell, not just 255.
  EXPECT_EQ(CountSet(*white), 64);

  // level 3: white where the matrix holds 0, 1 or 2, which catches a transposed matrix
  auto dark = Uniform(16, 16, Grey(12));
  _ConvertToBWOrdered(dark.get(), progress);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // The cell repeats every 8 pixels both ways. Column 0, row 4 is white while its mirror
      // image, column 4, row 0, is not, and that is what tells rows from columns.
      const int32_t bx = x % 8, by = y % 8;
      const bool expected = (bx == 0 && by == 0) || (bx == 4 && by == 4) || (bx == 0 && by == 4);
      EXPECT_EQ(BitAt(*dark, x, y), expected) << x << "," << y;
    }

  auto half = Uniform(8, 8, Grey(128));
  _ConvertToBWOrdered(half.get(), progress);
  EXPECT_EQ(CountSet(*half), 32);

  auto black = Uniform(8, 8, Grey(0));
  _ConvertToBWOrdered(black.get(), progress);
  EXPECT_EQ(CountSet(*black), 0);
}

TEST(ColorReduction, OrderedDitherKeepsOtherFormatsAndStopsOnAbort) {
  TKVBitmap grey(4, 4, kv8g);
  TProgressRec progress;
  _ConvertToBWOrdered(&grey, progress);
  EXPECT_EQ(grey.GetPixelFormat(), kv8g);

  auto image = Uniform(4, 4, Grey(200));
  // Called for its effect: it gives the image an alpha channel, which must still be there after
  // the conversion.
  image->GetAlphaChannel();
  // progress keeps the address of this flag, so the flag has to outlive the calls. With it set,
  // the image must stay at 24 bits and not end up half converted.
  std::atomic<bool> abort{true};
  progress.Aborting = &abort;
  _ConvertToBWOrdered(image.get(), progress);
  EXPECT_EQ(image->GetPixelFormat(), kv24RGB);
  abort = false;
  std::vector<int32_t> reports;
  progress.OnProgress = [&](auto*, int32_t p) { reports.push_back(p); };
  _ConvertToBWOrdered(image.get(), progress);
  EXPECT_EQ(image->GetPixelFormat(), kv1g);
  EXPECT_TRUE(image->GetHasAlphaChannel());
  // One report comes per row, in steps of 22 for four rows. The last is 88, so a caller cannot
  // wait for 100.
  EXPECT_EQ(reports, (std::vector<int32_t>{22, 44, 66, 88}));
}

TEST(ColorReduction, FloydSteinberg) {
  auto half = Uniform(6, 4, Grey(128));
  _KVfsdither(half.get(), nullptr, nullptr);
  ASSERT_EQ(half->GetPixelFormat(), kv1g);
  // The first 128 turns white and leaves an error of 128 - 255 = -127. Seven sixteenths of it pull
  // the right neighbour down to about 72, which turns black, and so the pattern alternates.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(BitAt(*half, x, y), (x + y) % 2 == 0) << x << "," << y;

  auto quarter = Uniform(8, 4, Grey(64));
  _KVfsdither(quarter.get(), nullptr, nullptr);
  // In the first row error arrives only from the left, so the value climbs towards 64 / (1 - 7 /
  // 16) = 113.8 and stays below the middle. White pixels start in the next row, which also gets
  // error from above.
  EXPECT_EQ(BitRow(*quarter, 0), "00000000");
  EXPECT_EQ(BitRow(*quarter, 1), "10101010");
  EXPECT_EQ(BitRow(*quarter, 2), "00000001");
  EXPECT_EQ(BitRow(*quarter, 3), "01010100");
}

TEST(ColorReduction, Thresholds) {
  TProgressRec progress;
  // a flat image keeps its shade at the mean threshold: dark ones black, light ones white
  const struct { TRGB colour; int32_t white; } flats[] = {
      {TRGB{30, 90, 150}, 0}, {Grey(0), 0}, {Grey(127), 0}, {Grey(128), 15}, {Grey(200), 15}, {Grey(255), 15}};
  for (const auto& flat : flats) {
    auto uniform = Uniform(5, 3, flat.colour);
    // A threshold of -1 stands for the mean of the image. On a flat image the mean equals every
    // pixel, so the shade itself has to decide: 127 goes black and 128 white.
    _ConvertToBWThreshold(uniform.get(), -1, progress);
    EXPECT_EQ(CountSet(*uniform), flat.white) << int(flat.colour.r);
  }

  // three levels: maximum entropy falls between two of them
  auto three = std::make_unique<TKVBitmap>(30, 1, kv24RGB);
  for (int32_t x = 0; x < 30; ++x) Pixel(*three, x, 0) = Grey(x < 10 ? 20 : x < 20 ? 120 : 220);
  _ConvertToBWThreshold(three.get(), -2, progress);
  const std::string row = BitRow(*three, 0);
  // The levels have ten pixels each, so splitting off one third at the dark end or at the light
  // end scores the same, and either result is right.
  EXPECT_TRUE(row == std::string(10, '0') + std::string(20, '1') || row == std::string(20, '0') + std::string(10, '1'))
      << row;

  // an asymmetric histogram pins the score ln(P - P^2) + Hb / P + (H - Hb) / (1 - P): levels 20, 60,
  // 120, 220 with 2, 3, 10 and 15 pixels score 0.941 below 60, 1.346 below 120 and 0.861 below 220
  auto four = std::make_unique<TKVBitmap>(30, 1, kv24RGB);
  for (int32_t x = 0; x < 30; ++x) Pixel(*four, x, 0) = Grey(x < 2 ? 20 : x < 5 ? 60 : x < 15 ? 120 : 220);
  // For the split below 120, P is 5 / 30, so ln(5 / 36) = -1.974, Hb / P = 0.4108 * 6 = 2.465 and
  // (H - Hb) / (1 - P) = 0.7128 * 6 / 5 = 0.855, which add up to 1.346. As this is the highest
  // score, the 2 + 3 darkest pixels turn black.
  _ConvertToBWThreshold(four.get(), -2, progress);
  EXPECT_EQ(BitRow(*four, 0), std::string(5, '0') + std::string(25, '1'));

  // two levels: the dark one stays black
  auto two = std::make_unique<TKVBitmap>(10, 1, kv24RGB);
  for (int32_t x = 0; x < 10; ++x) Pixel(*two, x, 0) = Grey(x < 3 ? 0 : 255);
  _ConvertToBWThreshold(two.get(), -2, progress);
  EXPECT_EQ(BitRow(*two, 0), "0001111111");

  auto left = std::make_unique<TKVBitmap>(8, 2, kv24RGB);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 8; ++x) Pixel(*left, x, y) = Grey(x < 4 ? 0 : 255);
  _ConvertToBWThreshold(left.get(), -1, progress);
  EXPECT_EQ(BitRow(*left, 1), "00001111");
  auto fixed = Uniform(2, 1, Grey(100));
  // A positive value is used as the threshold itself, and 100 lies below 101.
  _ConvertToBWThreshold(fixed.get(), 101, progress);
  EXPECT_EQ(CountSet(*fixed), 0);
}

TEST(ColorReduction, ThresholdReadsEveryFormat) {
  // one row of four levels 0, 64, 128, 255 in each format, threshold 100
  TKVBitmap rgb(4, 1, kv24RGB), p8(4, 1, kv8p), g8(4, 1, kv8g), g16(4, 1, kv16g), f32(4, 1, kv32f), rgb48(4, 1, kv48RGB),
      bw(4, 1, kv1g);
  const uint8_t levels[4] = {0, 64, 128, 255};
  for (int32_t x = 0; x < 4; ++x) {
    const uint8_t v = levels[x];
    Pixel(rgb, x, 0) = Grey(v);
    // Indices run against the levels, so a reader that took the index for the grey value would
    // find 3, 2, 1, 0, all below the threshold, and give 0000.
    p8.GetScanLine(0)[x] = uint8_t(3 - x);
    p8.SetPalette(3 - x, Grey(v));
    g8.GetScanLine(0)[x] = v;
    // 257 spreads a byte over the full 16-bit range: 255 * 257 = 65535.
    reinterpret_cast<uint16_t*>(g16.GetScanLine(0))[x] = uint16_t(v * 257);
    // The small addition keeps a dropped fraction from costing a level, and it puts the last pixel
    // slightly above 1.
    reinterpret_cast<float*>(f32.GetScanLine(0))[x] = v / 255.0f + 0.001f;
    reinterpret_cast<TRGB48*>(rgb48.GetScanLine(0))[x] = TRGB48{uint16_t(v * 257), uint16_t(v * 257), uint16_t(v * 257)};
  }
  bw.GetScanLine(0)[0] = 0x30;
  TProgressRec progress;
  for (TKVBitmap* source : {&rgb, &p8, &g8, &g16, &f32, &rgb48, &bw}) {
    TKVBitmap dest(4, 1, kv1g);
    // Starting from all white shows that black pixels are really written and not just left at 0.
    dest.GetScanLine(0)[0] = 0xFF;
    _ConvertToBWThresholdEx(source, &dest, 100, progress);
    EXPECT_EQ(BitRow(dest, 0), "0011") << int(source->GetPixelFormat());
  }
  // a destination of another size or format is left alone
  TKVBitmap wrong(3, 1, kv1g);
  wrong.GetScanLine(0)[0] = 0xFF;
  _ConvertToBWThresholdEx(&rgb, &wrong, 100, progress);
  EXPECT_EQ(BitRow(wrong, 0), "111");
}

TEST(ColorReduction, TwoColourDetection) {
  const TRGB red{0, 0, 255}, white = Grey(255);
  // Whichever colour the scan meets first, back must be the darker red and fore the white, with
  // set bits for fore.
  for (bool redFirst : {true, false}) {
    auto image = std::make_unique<TKVBitmap>(5, 2, kv24RGB);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 5; ++x) Pixel(*image, x, y) = ((x + y) % 2 == 0) == redFirst ? red : white;
    TRGB back{}, fore{};
    auto bw = _ConvertTo1bitEx(image.get(), back, fore);
    ASSERT_TRUE(bw);
    EXPECT_EQ(back, red);
    EXPECT_EQ(fore, white);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(BitAt(*bw, x, y), Pixel(*image, x, y) == white);
  }
  TRGB back{}, fore{};
  auto one = Uniform(3, 3, red);
  // Exactly two colours are needed; one, or three as below, give no bitmap.
  EXPECT_FALSE(_ConvertTo1bitEx(one.get(), back, fore));
  auto three = Uniform(3, 3, red);
  Pixel(*three, 1, 1) = white;
  Pixel(*three, 2, 2) = Grey(7);
  EXPECT_FALSE(_ConvertTo1bitEx(three.get(), back, fore));
  // any format is read through its colours
  TKVBitmap grey(4, 1, kv8g);
  std::memcpy(grey.GetScanLine(0), "\x10\x80\x10\x80", 4);
  auto bw = _ConvertTo1bitEx(&grey, back, fore);
  ASSERT_TRUE(bw);
  EXPECT_EQ(back, Grey(0x10));
  EXPECT_EQ(BitRow(*bw, 0), "0101");
}

TEST(ColorReduction, OneBitRowsExpand) {
  uint8_t dest[40];
  std::memset(dest, 0x5A, sizeof dest);
  const uint8_t source[2] = {0xA0, 0xC0};  // 1010 0000 11
  _ConvRow1To24(source, dest, 10);
  const int expected[10] = {1, 0, 1, 0, 0, 0, 0, 0, 1, 1};
  for (int x = 0; x < 10; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dest[x * 3 + c], expected[x] ? 255 : 0) << x;
  // Ten pixels fill 30 bytes. The six unused bits of the second source byte must not be expanded
  // as well.
  for (int i = 30; i < 40; ++i) EXPECT_EQ(dest[i], 0x5A) << i;

  TKVBitmap bw(10, 2, kv1g), rgb;
  std::memcpy(bw.GetScanLine(1), source, 2);
  TProgressRec progress;
  _Conv1to24Ex(&bw, &rgb, progress);
  ASSERT_EQ(rgb.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(Pixel(rgb, 8, 1), Grey(255));
  EXPECT_EQ(Pixel(rgb, 1, 1), Grey(0));

  TBitmap vcl1, vcl24;
  vcl1.SetPixelFormat(pf1bit);
  vcl1.SetSize(10, 1);
  std::memcpy(vcl1.ScanLine(0), source, 2);
  _Conv1to24(vcl1, vcl24, progress);
  ASSERT_EQ(vcl24.GetPixelFormat(), pf24bit);
  ASSERT_EQ(vcl24.GetWidth(), 10);
  // dest still holds the row expanded above and serves as the reference here.
  EXPECT_EQ(std::memcmp(vcl24.ScanLine(0), dest, 30), 0);
  // converting a bitmap into itself works from a copy
  _Conv1to24(vcl1, vcl1, progress);
  EXPECT_EQ(std::memcmp(vcl1.ScanLine(0), dest, 30), 0);
}

TEST(ColorReduction, RowRepacking) {
  // 13 pixels: bits 1011001110001, nibbles and bytes i % 4, colours by index
  const uint8_t bits[2] = {0xB3, 0x88};
  uint8_t nibbles[7], bytes[13], rgb[39], rgb32[52];
  const std::vector<TRGB> palette = {{10, 11, 12}, {20, 21, 22}, {30, 31, 32}};  // index 3 is past it
  for (int i = 0; i < 13; ++i) {
    const int v = i % 4;
    bytes[i] = uint8_t(v);
    std::memset(rgb + i * 3, 0, 3);
    // Index 3 has no palette entry, so its pixels are expected to be black.
    if (v < 3) std::memcpy(rgb + i * 3, &palette[size_t(v)], 3);
    std::memcpy(rgb32 + i * 4, rgb + i * 3, 3);
    // This fourth byte must be gone after the step from 32 to 24 bits.
    rgb32[i * 4 + 3] = 0xEE;
  }
  std::memset(nibbles, 0, sizeof nibbles);
  // The first pixel of a pair sits in the high nibble. Thirteen pixels take seven bytes, and the
  // last low nibble stays 0.
  for (int i = 0; i < 13; ++i) nibbles[i / 2] |= uint8_t(i % 2 ? bytes[i] : bytes[i] << 4);
  auto bitOf = [&](int i) { return (bits[i / 8] >> (7 - i % 8)) & 1; };
  // a quantizer over the palette's three colours, exact
  TKVBitmap strip(3, 1, kv24RGB);
  std::memcpy(strip.GetScanLine(0), palette.data(), 9);
  std::vector<TRGB> qPalette(3);
  TKVQuantizer quantizer(&strip, qPalette, 3);
  // Cycles through three colours, not four, because the quantizer was built from the strip and has
  // not seen the black that stands in for index 3.
  uint8_t rgbKnown[39];
  for (int i = 0; i < 13; ++i) std::memcpy(rgbKnown + i * 3, &palette[size_t(i % 3)], 3);

  struct Case {
    const uint8_t* source;
    int32_t from, to;
    std::vector<uint8_t> expected;
  };
  auto expand = [&](auto pixel, int size) {
    std::vector<uint8_t> v;
    for (int i = 0; i < 13; ++i) {
      const std::vector<uint8_t> p = pixel(i);
      v.insert(v.end(), p.begin(), p.begin() + size);
    }
    return v;
  };
  auto colourOf = [&](int index) {
    std::vector<uint8_t> c(3, 0);
    if (index < 3) std::memcpy(c.data(), &palette[size_t(index)], 3);
    return c;
  };
  auto packNibbles = [](auto value) {
    std::vector<uint8_t> v(7, 0);
    for (int i = 0; i < 13; ++i) v[size_t(i / 2)] |= uint8_t(i % 2 ? value(i) : value(i) << 4);
    return v;
  };
  // In the step from 8 to 1 bit only pixels 0, 4, 8 and 12 are zero, so the bits read 0111 0111
  // 0111 0, which is 0x77, 0x70.
  const std::vector<Case> cases = {
      {bits, 1, 1, {0xB3, 0x88}},
      {bits, 1, 4, packNibbles(bitOf)},
      {bits, 1, 8, expand([&](int i) { return std::vector<uint8_t>{uint8_t(bitOf(i))}; }, 1)},
      {bits, 1, 24, expand([&](int i) { return colourOf(bitOf(i)); }, 3)},
      {nibbles, 4, 4, std::vector<uint8_t>(nibbles, nibbles + 7)},
      {nibbles, 4, 8, std::vector<uint8_t>(bytes, bytes + 13)},
      {nibbles, 4, 24, std::vector<uint8_t>(rgb, rgb + 39)},
      {bytes, 8, 1, {0x77, 0x70}},  // every non-zero byte sets its bit
      {bytes, 8, 8, std::vector<uint8_t>(bytes, bytes + 13)},
      {bytes, 8, 24, std::vector<uint8_t>(rgb, rgb + 39)},
      {rgbKnown, 24, 4, packNibbles([](int i) { return i % 3; })},
      {rgbKnown, 24, 8, expand([](int i) { return std::vector<uint8_t>{uint8_t(i % 3)}; }, 1)},
      {rgb, 24, 24, std::vector<uint8_t>(rgb, rgb + 39)},
      {rgb32, 32, 24, std::vector<uint8_t>(rgb, rgb + 39)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dest(64, 0);
    const int64_t length = _ConvertXBitsToYBits(c.source, dest.data(), c.from, c.to, 13, palette, &quantizer);
    // The length is the packed row rounded up to whole bytes: 13 pixels take 2 bytes at 1 bit, 7
    // at 4 bits, 13 at 8 bits and 39 at 24 bits.
    ASSERT_EQ(length, int64_t(c.expected.size())) << c.from << "->" << c.to;
    EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + length), c.expected) << c.from << "->" << c.to;
    EXPECT_TRUE(std::all_of(dest.begin() + length, dest.end(), [](uint8_t b) { return b == 0; }));
  }
  // unsupported pairs write nothing but still give the destination's length
  const struct {
    int32_t from, to;
    int64_t length;
  } unsupported[] = {{1, 32, 0}, {4, 1, 2}, {24, 1, 2}, {32, 8, 13}, {16, 24, 39}, {8, 4, 7}};
  // The length follows from the target depth alone, with 0 for 32 bits, so a length above 0 does
  // not prove that anything was converted.
  for (const auto& u : unsupported) {
    std::vector<uint8_t> dest(64, 0);
    EXPECT_EQ(_ConvertXBitsToYBits(bytes, dest.data(), u.from, u.to, 13, palette, &quantizer), u.length);
    EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](uint8_t b) { return b == 0; }));
  }
  // rows wider than 16 bits
  std::vector<uint8_t> wide(70000, 1), out((70000 + 7) / 8, 0);
  EXPECT_EQ(_ConvertXBitsToYBits(wide.data(), out.data(), 8, 1, 70000, palette, nullptr), 8750);
  EXPECT_EQ(out.back(), 0xFF);
}

TEST(ColorReduction, ReduceToPalette) {
  auto rose = LoadPnm("dib/rose.ppm");
  ASSERT_FALSE(rose->IsEmpty());
  std::vector<TRGB> palette(16);
  std::vector<int32_t> reports;
  _ConvertToEx(rose.get(), 16, palette, [&](auto*, int32_t p) { reports.push_back(p); }, nullptr);
  // The reduction replaces colours but not the format: the image stays at 24 bits and its pixels
  // now hold palette colours.
  EXPECT_EQ(rose->GetPixelFormat(), kv24RGB);
  std::set<std::tuple<int, int, int>> seen;
  for (int32_t y = 0; y < rose->GetHeight(); ++y)
    for (int32_t x = 0; x < rose->GetWidth(); ++x) {
      const TRGB c = Pixel(*rose, x, y);
      ASSERT_NE(std::find(palette.begin(), palette.end(), c), palette.end());
      seen.insert({c.r, c.g, c.b});
    }
  EXPECT_LE(seen.size(), 16u);
  // The lower bound shows that the palette is put to use; an image flattened to a few colours
  // would pass the other checks.
  EXPECT_GT(seen.size(), 8u);
  EXPECT_EQ(reports.size(), size_t(rose->GetHeight()));
  EXPECT_EQ(reports.back(), 98);

  // the network at 1024 colours, and without a palette of the caller's
  auto again = LoadPnm("dib/rose.ppm");
  std::vector<TRGB> large(1024);
  _ConvertToEx(again.get(), 1024, large, nullptr, nullptr);
  for (int32_t x = 0; x < again->GetWidth(); ++x)
    ASSERT_NE(std::find(large.begin(), large.end(), Pixel(*again, x, 20)), large.end());
  // An empty palette is allowed when the caller does not need the colours.
  _ConvertToEx(again.get(), 200, {}, nullptr, nullptr);
  TKVBitmap grey(2, 2, kv8g);
  grey.GetScanLine(0)[0] = 77;
  _ConvertToEx(&grey, 2, {}, nullptr, nullptr);
  // An 8-bit grey bitmap is left as it was.
  EXPECT_EQ(grey.GetScanLine(0)[0], 77);
}

TEST(ColorReduction, WrappedClassLibraryBitmapBecomesOneBit) {
  // how a 24-bit class-library bitmap is dithered in place: wrapped, then converted
  for (bool ordered : {true, false}) {
    TBitmap vcl;
    vcl.SetPixelFormat(pf24bit);
    vcl.SetSize(9, 2);
    // Row 1 is chosen for the dark pixels because the lowest places of the dither matrix lie in
    // rows 0 and 4. A grey of 10 thus stays black here, and both methods give the same bits.
    for (int32_t x = 0; x < 9; ++x) reinterpret_cast<TRGB*>(vcl.ScanLine(1))[x] = Grey(x < 4 ? 10 : 250);
    for (int32_t x = 0; x < 9; ++x) reinterpret_cast<TRGB*>(vcl.ScanLine(0))[x] = Grey(255);
    TKVBitmap wrapper;
    // The wrapper works on vcl itself, so the new format is read from vcl. Being declared first,
    // vcl also outlives the wrapper.
    wrapper.EncapsulateTBitmap(&vcl, false);
    TProgressRec progress;
    if (ordered)
      _ConvertToBWOrdered(&wrapper, progress);
    else
      _ConvertToBWThreshold(&wrapper, 128, progress);
    ASSERT_EQ(vcl.GetPixelFormat(), pf1bit);
    EXPECT_EQ(vcl.ScanLine(0)[0], 0xFF);
    EXPECT_EQ(vcl.ScanLine(1)[0], 0x0F);
    // The ninth pixel is the top bit of the second byte; the mask leaves out the padding after it.
    EXPECT_EQ(vcl.ScanLine(1)[1] & 0x80, 0x80);
  }
}
