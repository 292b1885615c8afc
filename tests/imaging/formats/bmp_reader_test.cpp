// BMP reader: fixtures of netpbm, ImageMagick and Pillow against Pillow's decoding, the header
// kinds, colour tables, bit fields, run-length data and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "imaging/formats/bmp.h"
#include "imaging/params/io_params.h"
#include "imaging/core/view_globals.h"
#include "png_bmp_test_support.h"

#include "imaging/core/mask.h"

namespace {

// One load with the state it needs. It owns mask: the reader may free it and put another in its
// place, and the destructor deletes what is left, null included.
struct TBmpLoad {
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  TKVMask* mask = nullptr;
  ~TBmpLoad() { delete mask; }
  // The last argument leaves alpha in use; the check of ignored alpha therefore calls
  // BMPReadStream itself. Results stay in bitmap, params and mask, and progress.aborting tells of
  // a refused file.
  void Read(const std::vector<uint8_t>& bytes, bool preview = false, bool noFileHeader = false,
            int64_t dataSize = 0) {
    TMemoryStream stream;
    FillStream(stream, bytes);
    BMPReadStream(stream, bitmap, dataSize, params, progress.rec, preview, noFileHeader, mask, false);
  }
};

// How a fixture's pixels compare with Pillow's: exactly, or with the channel bits below a
// 16-bit pixel's mask width cleared (Pillow repeats the top bits there; this reader keeps 0).
enum TCompare { cmpExact, cmp555, cmp565 };

// The sample fields describe the file, format the loaded bitmap: a 4-bit file reports 4 bits and 1
// sample but arrives as kv24RGB. name is both the fixture's file name and the test's name, so it
// must keep to letters, digits and underscores.
struct TBmpCase {
  const char* name;
  TKVPixelFormat format;
  int32_t bitsPerSample;
  int32_t samplesPerPixel;
  TIOBMPVersion version;
  TIOBMPCompression compression;
  TCompare compare;
};

class BmpFixtures : public ::testing::TestWithParam<TBmpCase> {};

TEST_P(BmpFixtures, MatchPillowDecode) {
  const TBmpCase& c = GetParam();
  TBmpLoad l;
  // Starts from a value the case doesn't expect, so the check below passes only if the reader has
  // set the field.
  l.params.BMP_Compression = c.compression == ioBMP_RLE ? ioBMP_UNCOMPRESSED : ioBMP_RLE;
  l.Read(ReadFixture(std::string("bmp/") + c.name + ".bmp"));
  ASSERT_FALSE(l.progress.aborting);
  EXPECT_EQ(l.bitmap.GetPixelFormat(), c.format);
  EXPECT_EQ(l.params.BitsPerSample, c.bitsPerSample);
  EXPECT_EQ(l.params.SamplesPerPixel, c.samplesPerPixel);
  EXPECT_EQ(l.params.BMP_Version, c.version);
  EXPECT_EQ(l.params.BMP_Compression, c.compression);
  EXPECT_EQ(l.params.Width, 13);
  EXPECT_EQ(l.params.Height, 11);
  std::vector<uint8_t> expected = ReadFixture(std::string("bmp/") + c.name + ".rgba");
  // Five bits of ones come from Pillow as 0xFF and from this reader as 0xF8, so the low three bits
  // are cleared; six-bit green keeps 0xFC. The alpha byte at i + 3 is left as it is.
  if (c.compare != cmpExact)
    for (size_t i = 0; i < expected.size(); i += 4) {
      expected[i] &= 0xF8;
      expected[i + 1] &= c.compare == cmp565 ? 0xFC : 0xF8;
      expected[i + 2] &= 0xF8;
    }
  EXPECT_EQ(FirstDifference(l.bitmap, expected, false), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Made, BmpFixtures,
    ::testing::Values(TBmpCase{"ppm_windows_1", kv1g, 1, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"ppm_windows_4", kv24RGB, 4, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"ppm_windows_8", kv24RGB, 8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"ppm_windows_24", kv24RGB, 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"ppm_os2_1", kv1g, 1, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"ppm_os2_4", kv24RGB, 4, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"ppm_os2_8", kv24RGB, 8, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"ppm_os2_24", kv24RGB, 8, 3, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"im_bmp2", kv24RGB, 8, 3, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"im_bmp3", kv24RGB, 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"im_bmp4", kv24RGB, 8, 3, ioBMP_BM, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"im_bmp4_alpha", kv24RGB, 8, 4, ioBMP_BM, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"im_bmp4_rgba", kv24RGB, 8, 4, ioBMP_BM, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"im_rle8", kv24RGB, 8, 1, ioBMP_BM3, ioBMP_RLE, cmpExact},
                      TBmpCase{"im_rle8_16", kv24RGB, 8, 1, ioBMP_BM3, ioBMP_RLE, cmpExact},
                      TBmpCase{"im_555", kv24RGB, 5, 3, ioBMP_BM, ioBMP_UNCOMPRESSED, cmp555},
                      TBmpCase{"im_565", kv24RGB, 5, 3, ioBMP_BM, ioBMP_UNCOMPRESSED, cmp565},
                      TBmpCase{"bf16_palette", kv24RGB, 5, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmp565},
                      TBmpCase{"pil_1", kv1g, 1, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"pil_8", kv24RGB, 8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"pil_24", kv24RGB, 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmpExact},
                      TBmpCase{"pil_32a", kv24RGB, 8, 4, ioBMP_BM3, ioBMP_UNCOMPRESSED, cmpExact}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- hand-made files ----

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // Low byte first, as BMP stores numbers. b must already reach past the field, because nothing is
  // grown here.
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// File header + 40-byte info header (+ palette and extra bytes), offsets filled in.
std::vector<uint8_t> InfoBmp(int32_t w, int32_t h, int32_t bits, uint32_t compression,
                             const std::vector<uint8_t>& palette, const std::vector<uint8_t>& data,
                             uint32_t headerSize = 40) {
  // Two fields depend on the order of steps: the pixel offset at 10 is taken once the palette is
  // in, the file size at 2 after the data. With 40 header bytes and 256 colours the offset is 14 +
  // 40 + 1024 = 1078. A negative width or height passes through the cast as the same 32 bits. Rows
  // in data must come padded to 4 bytes, and the colours-used field at 46 stays 0 unless a test
  // patches it.
  std::vector<uint8_t> b(14 + headerSize, 0);
  b[0] = 'B', b[1] = 'M';
  Put32(b, 14, headerSize);
  Put32(b, 18, uint32_t(w));
  Put32(b, 22, uint32_t(h));
  Put16(b, 26, 1);
  Put16(b, 28, uint32_t(bits));
  Put32(b, 30, compression);
  Put32(b, 34, uint32_t(data.size()));
  b.insert(b.end(), palette.begin(), palette.end());
  Put32(b, 10, uint32_t(b.size()));
  b.insert(b.end(), data.begin(), data.end());
  Put32(b, 2, uint32_t(b.size()));
  return b;
}

TEST(BmpReader, TopDownRowsAndDpi) {
  // 2 x 2, 24 bits, height -2: the first stored row is the top one.
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  std::vector<uint8_t> file = InfoBmp(2, -2, 24, 0, {}, data);
  // 3780 pixels a metre * 0.0254 = 96.01, so 96 dpi. The vertical field at 42 stays 0 and falls
  // back to the default.
  Put32(file, 38, 3780);
  TBmpLoad l;
  l.Read(file);
  ASSERT_EQ(l.bitmap.GetHeight(), 2);
  EXPECT_EQ(l.bitmap.GetScanLine(0)[0], 1);
  EXPECT_EQ(l.bitmap.GetScanLine(1)[3], 10);
  EXPECT_EQ(l.params.DpiX, 96);
  EXPECT_EQ(l.params.DpiY, gDefaultDPIY);
}

TEST(BmpReader, AlphaOf32BitFilesBecomesAMask) {
  for (const char* name : {"im_bmp4_alpha", "im_bmp4_rgba"}) {
    SCOPED_TRACE(name);
    TBmpLoad l;
    l.Read(ReadFixture(std::string("bmp/") + name + ".bmp"));
    ASSERT_TRUE(l.mask);
    EXPECT_EQ(l.mask->GetBitsPerPixel(), 8);
    const std::vector<uint8_t> expected = ReadFixture(std::string("bmp/") + name + ".rgba");
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(l.mask->GetScanLine(y)[x], expected[(y * 13 + x) * 4 + 3]);
  }

  TBmpLoad ignored;  // IgnoreAlpha
  TMemoryStream stream;
  FillStream(stream, ReadFixture("bmp/im_bmp4_alpha.bmp"));
  BMPReadStream(stream, ignored.bitmap, 0, ignored.params, ignored.progress.rec, false, false, ignored.mask, true);
  EXPECT_FALSE(ignored.mask);
}

TEST(BmpReader, UniformAlphaGivesNoMask) {
  // Alpha of 0 throughout would otherwise load as a fully transparent picture, and 255 throughout
  // masks nothing.
  for (uint8_t a : {0, 255}) {
    TBmpLoad l;
    l.mask = new TKVMask;  // an existing mask is freed
    l.Read(InfoBmp(2, 1, 32, 0, {}, {1, 2, 3, a, 4, 5, 6, a}));
    EXPECT_FALSE(l.mask) << int(a);
    // The value is 4 and not a: the fourth byte of each stored pixel is dropped when 32 bits
    // become 24.
    EXPECT_EQ(l.bitmap.GetScanLine(0)[3], 4);
  }
}

// Height -2 with alpha: the first stored row is the top row, for the pixels and the mask.
TEST(BmpReader, TopDownAlpha) {
  TBmpLoad l;
  l.Read(InfoBmp(1, -2, 32, 0, {}, {10, 11, 12, 0, 20, 21, 22, 200}));
  ASSERT_TRUE(l.mask);
  EXPECT_EQ(l.bitmap.GetScanLine(0)[0], 10);
  EXPECT_EQ(l.mask->GetScanLine(0)[0], 0);
  EXPECT_EQ(l.bitmap.GetScanLine(1)[0], 20);
  EXPECT_EQ(l.mask->GetScanLine(1)[0], 200);
}

TEST(BmpReader, CoreHeaderFourBitPalette) {
  TBmpLoad l;
  l.Read(ReadFixture("bmp/ppm_os2_4.bmp"));
  EXPECT_EQ(l.params.BMP_Version, ioBMP_BMOS2V1);
  EXPECT_EQ(l.params.ColorMapCount, 16);
  EXPECT_EQ(l.params.DpiX, gDefaultDPIX);
  TBmpLoad native;
  native.params.IsNativePixelFormat = true;
  native.Read(ReadFixture("bmp/ppm_os2_4.bmp"));
  ASSERT_EQ(native.bitmap.GetPixelFormat(), kv8p);
  EXPECT_EQ(native.bitmap.PaletteColors, 16);
  EXPECT_EQ(FirstDifference(native.bitmap, ReadFixture("bmp/ppm_os2_4.rgba")), -1);
}

TEST(BmpReader, ColoursUsedAbove256ReadsAFullTable) {
  std::vector<uint8_t> palette(256 * 4, 0);
  palette[255 * 4 + 2] = 200;  // entry 255 red 200
  std::vector<uint8_t> file = InfoBmp(1, 1, 8, 0, palette, {255, 0, 0, 0});
  // 300 colours are more than 8 bits can index. The reader must cap the count at 256 and still
  // reach the last entry, whose red sits at + 2 because table entries are stored as blue, green,
  // red and a spare byte.
  Put32(file, 46, 300);
  TBmpLoad l;
  l.Read(file);
  EXPECT_EQ(l.params.ColorMapCount, 256);
  EXPECT_EQ(l.bitmap.GetScanLine(0)[2], 200);
}

TEST(BmpReader, IndexBeyondTheTableIsBlack) {
  std::vector<uint8_t> file = InfoBmp(2, 1, 8, 0, {9, 9, 9, 0, 8, 8, 8, 0}, {1, 7, 0, 0});
  Put32(file, 46, 2);
  TBmpLoad l;
  l.Read(file);
  EXPECT_EQ(l.bitmap.GetScanLine(0)[0], 8);
  EXPECT_EQ(l.bitmap.GetScanLine(0)[3], 0);
}

// In kv1g a set bit is white. 0x80 with white as index 0 means one black pixel and then seven
// white ones, hence 0x7F; with black first the bits are already right.
TEST(BmpReader, OneBitWhiteBlackPaletteIsInverted) {
  struct TCase {
    std::vector<uint8_t> palette;
    uint8_t stored, loaded;
  } cases[] = {{{255, 255, 255, 0, 0, 0, 0, 0}, 0x80, 0x7F},
               {{0, 0, 0, 0, 255, 255, 255, 0}, 0x80, 0x80},
               {{255, 255, 255, 0}, 0x80, 0x7F}};  // one entry: index 1 is black
  for (const TCase& c : cases) {
    TBmpLoad l;
    std::vector<uint8_t> file = InfoBmp(8, 1, 1, 0, c.palette, {c.stored, 0, 0, 0});
    // The count must match the table given, or the one-entry case would be read as two entries,
    // with pixel bytes taken for a colour.
    Put32(file, 46, uint32_t(c.palette.size() / 4));
    l.Read(file);
    ASSERT_EQ(l.bitmap.GetPixelFormat(), kv1g);
    EXPECT_EQ(l.bitmap.GetScanLine(0)[0], c.loaded);
  }
}

// Two colours other than black and white keep their colours: 24 bits, or the palette in native
// mode; the parameters still say 1 bit, so a save writes 1 bit again.
TEST(BmpReader, OneBitOtherColoursKeepThem) {
  const std::vector<uint8_t> expected = ReadFixture("bmp/ppm_windows_1rb.rgba");
  for (bool native : {false, true}) {
    SCOPED_TRACE(native);
    TBmpLoad l;
    l.params.IsNativePixelFormat = native;
    l.Read(ReadFixture("bmp/ppm_windows_1rb.bmp"));
    ASSERT_FALSE(l.progress.aborting);
    EXPECT_EQ(l.bitmap.GetPixelFormat(), native ? kv8p : kv24RGB);
    EXPECT_EQ(l.params.BitsPerSample, 1);
    EXPECT_EQ(l.params.SamplesPerPixel, 1);
    ASSERT_EQ(l.params.ColorMapCount, 2);
    EXPECT_EQ(l.params.ColorMap[0], (TRGB{255, 0, 0}));  // blue
    EXPECT_EQ(FirstDifference(l.bitmap, expected, false), -1);
  }
  // Index 1 missing from a one-entry table is black.
  TBmpLoad one;
  // 0x80 makes pixel 0 index 1 and pixel 1 index 0; bytes 2 and 5 checked below are the reds of
  // those two pixels.
  std::vector<uint8_t> file = InfoBmp(8, 1, 1, 0, {0, 0, 255, 0}, {0x80, 0, 0, 0});
  Put32(file, 46, 1);
  one.Read(file);
  ASSERT_EQ(one.bitmap.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(one.bitmap.GetScanLine(0)[2], 0);    // index 1: black
  EXPECT_EQ(one.bitmap.GetScanLine(0)[5], 255);  // index 0: red
}

// Fields are shifted up to 8 bits with zeros below, not stretched to 255: 0x8410 in 5-6-5 holds
// 16, 32, 16 and gives 16 << 3, 32 << 2, 16 << 3, each 128. Compression 0 means 5-5-5. A zero mask
// gives 0, masks may overlap (2 in a two-bit field gives 2 << 6 = 128), and mask bits above the
// pixel's 16 have no effect, as in 0xFF00FF00.
TEST(BmpReader, SixteenBitMasks) {
  struct TCase {
    uint32_t compression;
    uint32_t masks[3];
    uint16_t pixel;
    uint8_t r, g, b;
  } cases[] = {{0, {0, 0, 0}, 0xFFFF, 248, 248, 248},
               {3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, 248, 252, 248},
               {3, {0xF800, 0x07E0, 0x001F}, 0x8410, 128, 128, 128},
               {3, {0, 0, 0}, 0xFFFF, 0, 0, 0},
               {3, {0x3, 0x3, 0x3}, 0x0002, 128, 128, 128},
               {3, {0xFF00FF00, 0x00FF, 0}, 0xAB12, 0xAB, 0x12, 0},
               {3, {0x001F, 0x03E0, 0x7C00}, 0x001F, 248, 0, 0}};  // out of order
  for (const TCase& c : cases) {
    std::vector<uint8_t> masks(12, 0);
    for (int i = 0; i < 3; ++i) Put32(masks, 4 * i, c.masks[i]);
    // The three masks stand where a palette would, straight after the 40-byte header, so InfoBmp
    // counts them into the pixel offset: 54 + 12 = 66.
    std::vector<uint8_t> file = InfoBmp(1, 1, 16, c.compression, c.compression == 3 ? masks : std::vector<uint8_t>{},
                                        {uint8_t(c.pixel), uint8_t(c.pixel >> 8), 0, 0});
    TBmpLoad l;
    l.Read(file);
    const uint8_t* p = l.bitmap.GetScanLine(0);
    EXPECT_EQ(p[2], c.r) << std::hex << c.masks[0];
    EXPECT_EQ(p[1], c.g) << std::hex << c.masks[0];
    EXPECT_EQ(p[0], c.b) << std::hex << c.masks[0];
  }
}

// 16-bit pixels with an alpha mask in a V4 or V5 header: the alpha field scaled to 0..255.
TEST(BmpReader, SixteenBitAlphaMasks) {
  // Colours keep zeros in their low bits but alpha spans the full range: in 0x5A3C the fields A,
  // 3, C become 0xA0, 0x30, 0xC0, while alpha 5 of 15 becomes 5 * 255 / 15 = 85. The second pixel
  // has full alpha, so the 1-bit case, with alphas 0 and 255, isn't uniform and keeps its mask.
  struct TCase {
    const char* what;
    uint32_t headerSize;
    uint32_t masks[4];
    uint16_t pixels[2];
    uint8_t rgb0[3];
    uint8_t alpha0;
  } cases[] = {
      {"4-4-4-4 in a V4 header", 108, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x5A3C, 0xFA3C}, {0xA0, 0x30, 0xC0}, 85},
      {"5-5-5-1 in a V5 header", 124, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x7FE0, 0xFFE0}, {0xF8, 0xF8, 0}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> pixels;
    for (uint16_t v : c.pixels) pixels.push_back(uint8_t(v)), pixels.push_back(uint8_t(v >> 8));
    std::vector<uint8_t> file = InfoBmp(2, 1, 16, 3, {}, pixels, c.headerSize);
    for (int i = 0; i < 4; ++i) Put32(file, 54 + 4 * size_t(i), c.masks[i]);
    TBmpLoad l;
    l.Read(file);
    ASSERT_FALSE(l.progress.aborting);
    uint8_t p[4];
    PixelRGBA(l.bitmap, 0, 0, p);
    EXPECT_EQ(p[0], c.rgb0[0]);
    EXPECT_EQ(p[1], c.rgb0[1]);
    EXPECT_EQ(p[2], c.rgb0[2]);
    ASSERT_NE(l.mask, nullptr);
    EXPECT_EQ(l.mask->GetScanLine(0)[0], c.alpha0);
    EXPECT_EQ(l.mask->GetScanLine(0)[1], 255);
  }
}

// 32-bit bit fields in other orders: two pixels of red 10, green 20, blue 30 and alphas 40 (85
// for 2 bits) and 255; no alpha where the alpha mask is 0.
TEST(BmpReader, ThirtyTwoBitFieldsPlaceEveryChannel) {
  // The last case traced: the bytes 28 40 81 47 form 0x47814028, whose 10-bit fields are 40, 80
  // and 120. The top 8 bits of each give 10, 20 and 30, and alpha 1 of 3 gives 85. The first and
  // third cases share masks and pixels but not the outcome: after a 40-byte header with three
  // masks the leftover byte counts as alpha, while a longer header with alpha mask 0 says there is
  // none.
  struct TCase {
    const char* what;
    uint32_t headerSize, compression;
    uint32_t masks[4];
    std::vector<uint8_t> pixels;
    uint8_t alpha0;  // 255: no mask
  } cases[] = {
      {"RGBA after a 40-byte header", 40, 3, {0xFF, 0xFF00, 0xFF0000, 0}, {10, 20, 30, 40, 10, 20, 30, 255}, 40},
      {"ARGB in a 124-byte header", 124, 3, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}, {40, 10, 20, 30, 255, 10, 20, 30}, 40},
      {"alpha mask 0 in a 108-byte header", 108, 3, {0xFF, 0xFF00, 0xFF0000, 0}, {10, 20, 30, 40, 10, 20, 30, 255}, 255},
      {"four masks after a 40-byte header", 40, 6, {0xFF0000, 0xFF, 0xFF00, 0xFF000000}, {20, 30, 10, 40, 20, 30, 10, 255}, 40},
      {"2-bit alpha, 10-bit colours", 124, 3, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
       {0x28, 0x40, 0x81, 0x47, 0x28, 0x40, 0x81, 0xC7}, 85},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> masks;
    if (c.headerSize == 40)
      for (int i = 0; i < (c.compression == 6 ? 4 : 3); ++i)
        for (int k = 0; k < 4; ++k) masks.push_back(uint8_t(c.masks[i] >> (8 * k)));
    std::vector<uint8_t> file = InfoBmp(2, 1, 32, c.compression, masks, c.pixels, c.headerSize);
    // Longer headers hold the masks themselves, at 14 + 40 = 54, so nothing goes between header
    // and pixels.
    if (c.headerSize > 40)
      for (int i = 0; i < 4; ++i) Put32(file, 54 + 4 * size_t(i), c.masks[i]);
    TBmpLoad l;
    l.Read(file);
    ASSERT_FALSE(l.progress.aborting);
    for (int x = 0; x < 2; ++x) {
      uint8_t p[4];
      PixelRGBA(l.bitmap, x, 0, p);
      EXPECT_EQ(p[0], 10) << x;
      EXPECT_EQ(p[1], 20) << x;
      EXPECT_EQ(p[2], 30) << x;
    }
    ASSERT_EQ(l.mask != nullptr, c.alpha0 != 255);
    if (l.mask) {
      EXPECT_EQ(l.mask->GetScanLine(0)[0], c.alpha0);
      EXPECT_EQ(l.mask->GetScanLine(0)[1], 255);
    }
  }
}

TEST(BmpReader, LongHeaderReadsItsFirst64BytesAndTheMasksInIt) {
  TBmpLoad l;
  l.Read(ReadFixture("bmp/im_565.bmp"));  // 108-byte header, compression 3
  EXPECT_EQ(l.params.BMP_Version, ioBMP_BM);
  // 108 bytes with a palette right after them
  std::vector<uint8_t> file = InfoBmp(1, 1, 8, 0, {0, 0, 0, 0, 1, 2, 3, 0}, {1, 0, 0, 0}, 108);
  // The colour table starts at 14 + 108 = 122, so it has to be found by the header size in the
  // file. Index 1 then gives 1, 2, 3; a table taken from a fixed offset of 54 would give zeros.
  Put32(file, 46, 2);
  TBmpLoad p;
  p.Read(file);
  EXPECT_EQ(p.params.BMP_Version, ioBMP_BM);
  EXPECT_EQ(p.bitmap.GetScanLine(0)[2], 3);
}

// The code bytes 03 05 00 02 02 01 02 07 00 01 on a bottom-up 10 x 3 image.
TEST(BmpReader, Rle8SequenceWithDelta) {
  std::vector<uint8_t> palette(256 * 4, 0);
  for (int i = 0; i < 256; ++i) palette[i * 4] = uint8_t(i);  // blue = index
  // Three 5s on the bottom row bring x to 3; the delta 2, 1 moves to x = 5 one row up; two 7s go
  // to x = 5 and 6; 0 1 ends the image. Pixels the code skips stay 0.
  const std::vector<uint8_t> code = {3, 5, 0, 2, 2, 1, 2, 7, 0, 1};
  TBmpLoad l;
  l.params.IsNativePixelFormat = true;
  l.Read(InfoBmp(10, 3, 8, 1, palette, code));
  ASSERT_EQ(l.bitmap.GetPixelFormat(), kv8p);
  const uint8_t bottom[10] = {5, 5, 5, 0, 0, 0, 0, 0, 0, 0}, middle[10] = {0, 0, 0, 0, 0, 7, 7, 0, 0, 0};
  EXPECT_EQ(std::memcmp(l.bitmap.GetScanLine(2), bottom, 10), 0);
  EXPECT_EQ(std::memcmp(l.bitmap.GetScanLine(1), middle, 10), 0);
  const uint8_t zero[10] = {};
  EXPECT_EQ(std::memcmp(l.bitmap.GetScanLine(0), zero, 10), 0);
}

TEST(BmpReader, Rle4RunsLiteralsAndEdges) {
  std::vector<uint8_t> palette(16 * 4, 0);
  // row 0: run of 5 (1,2 alternating), literal 3 nibbles 3 4 5; row 1: run past the edge dropped
  const std::vector<uint8_t> code = {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 9, 0x66, 0, 1};
  // The literal's 3 nibbles fill 2 bytes, an even count, so no pad byte follows it. Of the 9 sixes
  // in the next run 8 fit. Native mode keeps the indices, so the rows can be compared directly.
  TBmpLoad l;
  l.params.IsNativePixelFormat = true;
  l.Read(InfoBmp(8, 2, 4, 2, palette, code));
  const uint8_t bottom[8] = {1, 2, 1, 2, 1, 3, 4, 5}, top[8] = {6, 6, 6, 6, 6, 6, 6, 6};
  EXPECT_EQ(std::memcmp(l.bitmap.GetScanLine(1), bottom, 8), 0);
  EXPECT_EQ(std::memcmp(l.bitmap.GetScanLine(0), top, 8), 0);
}

// Encoders pad rows with pixels past the right edge; they must not overwrite the last pixel.
TEST(BmpReader, Rle8PastTheRightEdgeIsDropped) {
  std::vector<uint8_t> palette(256 * 4, 0);
  TBmpLoad l;
  l.params.IsNativePixelFormat = true;
  // After 4 4 one column is free. The literal 7 8 9 puts 7 there and drops 8 and 9, yet its bytes
  // and the pad byte must still be consumed, or the 0 1 after them would be misread.
  l.Read(InfoBmp(3, 1, 8, 1, palette, {2, 4, 0, 3, 7, 8, 9, 0, 0, 1}));
  const uint8_t row[3] = {4, 4, 7};
  EXPECT_EQ(std::memcmp(l.bitmap.GetScanLine(0), row, 3), 0);
}

TEST(BmpReader, RleSizedFromHeaderWithoutFileSize) {
  std::vector<uint8_t> palette(256 * 4, 0);
  std::vector<uint8_t> file = InfoBmp(4, 1, 8, 1, palette, {4, 9, 0, 1});
  Put32(file, 2, 0);   // file size unknown
  Put32(file, 34, 2);  // pixel-data size: only the run
  // Cuts off the 0 1 end code, so the stream stops right after the run of four 9s. The row is
  // complete by then, and the missing end code must not count as a failure.
  file.erase(file.end() - 2, file.end());
  TBmpLoad l;
  l.params.IsNativePixelFormat = true;
  l.Read(file);
  EXPECT_FALSE(l.progress.aborting);
  EXPECT_EQ(l.bitmap.GetScanLine(0)[3], 9);
}

TEST(BmpReader, PackedDibWithoutFileHeader) {
  std::vector<uint8_t> file = ReadFixture("bmp/ppm_windows_8.bmp");
  TBmpLoad l;
  // Without the 14-byte file header there is no stored pixel offset, so the pixels are looked for
  // straight behind the palette.
  l.Read(std::vector<uint8_t>(file.begin() + 14, file.end()), false, true);
  EXPECT_FALSE(l.progress.aborting);
  EXPECT_EQ(FirstDifference(l.bitmap, ReadFixture("bmp/ppm_windows_8.rgba")), -1);
}

TEST(BmpReader, PreviewAndFailures) {
  TBmpLoad preview;
  preview.Read(ReadFixture("bmp/pil_8.bmp"), true);
  EXPECT_TRUE(preview.bitmap.IsEmpty());
  EXPECT_EQ(preview.params.Width, 13);
  EXPECT_EQ(preview.params.BitsPerSample, 8);

  std::vector<uint8_t> notBmp = ReadFixture("bmp/pil_8.bmp");
  notBmp[0] = 'X';
  TBmpLoad bad;
  // 77 is a marker: a wrong signature must be refused before the parameters are touched.
  bad.params.Width = 77;
  bad.Read(notBmp);
  EXPECT_TRUE(bad.progress.aborting);
  EXPECT_EQ(bad.params.Width, 77);

  // Run-length coding isn't defined for 1 bit. The bitmap is still created and stays zero; reading
  // the 0xFF row would show in byte 0.
  TBmpLoad rleOn1Bit;  // no pixels read, parameters filled
  rleOn1Bit.Read(InfoBmp(8, 1, 1, 1, {0, 0, 0, 0, 255, 255, 255, 0}, {0xFF, 0, 0, 0}));
  EXPECT_FALSE(rleOn1Bit.progress.aborting);
  EXPECT_EQ(rleOn1Bit.bitmap.GetScanLine(0)[0], 0);
}

// Each of these must abort and leave the bitmap empty. INT32_MIN has no positive counterpart in 32
// bits, so it can't simply be negated for a top-down image. 0x7FFFFFFF squared is almost 2^62
// pixels, and three or four bytes for each exceed a signed 64-bit number, so a size check can't
// rest on the plain product.
TEST(BmpReader, HostileHeaders) {
  std::vector<uint8_t> palette(256 * 4, 0);
  struct TCase {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"width -1", InfoBmp(-1, 4, 24, 0, {}, std::vector<uint8_t>(64, 1))},
      {"width 0", InfoBmp(0, 4, 24, 0, {}, std::vector<uint8_t>(64, 1))},
      {"height 0x7FFFFFFF", InfoBmp(4, 0x7FFFFFFF, 24, 0, {}, std::vector<uint8_t>(64, 1))},
      {"height INT_MIN", InfoBmp(4, INT32_MIN, 24, 0, {}, std::vector<uint8_t>(64, 1))},
      {"width 0x7FFFFFFF rle", InfoBmp(0x7FFFFFFF, 2, 8, 1, palette, {0, 1})},
      {"0x7FFFFFFF squared, 24 bits", InfoBmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, {}, std::vector<uint8_t>(64, 1))},
      {"0x7FFFFFFF squared, 32 bits", InfoBmp(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, {}, std::vector<uint8_t>(64, 1))},
      {"0x7FFFFFFF squared, 4 bits", InfoBmp(0x7FFFFFFF, 0x7FFFFFFF, 4, 0, palette, std::vector<uint8_t>(64, 1))},
      {"height 0", InfoBmp(4, 0, 24, 0, {}, std::vector<uint8_t>(64, 1))},
      // Depths and codings that no row reader takes read nothing: a blank raster past the
      // allowance is refused (stored rows of 0 bits bounded nothing).
      {"0 bits, 16.7 million rows", InfoBmp(1, 0xFF0101, 0, 0, {}, {})},
      {"2 bits, 1,000 x 100,000", InfoBmp(1000, 100000, 2, 0, palette, std::vector<uint8_t>(16, 1))},
      {"16 bits run-length, 4,000 x 4,000", InfoBmp(4000, 4000, 16, 1, {}, std::vector<uint8_t>(64, 1))},
  };
  for (const TCase& c : cases) {
    TBmpLoad l;
    l.Read(c.file);
    EXPECT_TRUE(l.progress.aborting) << c.what;
    EXPECT_TRUE(l.bitmap.IsEmpty()) << c.what;
  }
}

// 4 bits a pixel: a complete file of 17.2 megapixels holds half a byte per pixel.
TEST(BmpReader, ALargeFourBitFileLoadsCompletely) {
  const int32_t w = 4200, h = 4100;
  // Rows are padded to 4 bytes: 4200 / 2 = 2100 is a multiple of 4 already, giving 2100 * 4100 =
  // 8,610,000 bytes for 17,220,000 pixels. A limit that expected a byte per pixel would refuse
  // this file.
  const int32_t rowLen = (w / 2 + 3) / 4 * 4;
  std::vector<uint8_t> palette(16 * 4, 0);
  for (int i = 0; i < 16; ++i) palette[size_t(i) * 4] = uint8_t(i * 16);
  std::vector<uint8_t> rows(size_t(rowLen) * h, 0x21);
  rows[0] = 0xF3;  // bottom row, first two pixels
  TBmpLoad l;
  l.Read(InfoBmp(w, h, 4, 0, palette, rows));
  EXPECT_FALSE(l.progress.aborting);
  ASSERT_EQ(l.bitmap.GetWidth(), w);
  ASSERT_EQ(l.bitmap.GetHeight(), h);
  // The high nibble is the left pixel: 0xF3 gives entries 15 and 3, blue 0xF0 and 0x30. The last
  // column, 4199, is odd and takes the low nibble of 0x21, blue 0x10.
  EXPECT_EQ(l.bitmap.GetScanLine(h - 1)[0], 0xF0);
  EXPECT_EQ(l.bitmap.GetScanLine(h - 1)[3], 0x30);
  EXPECT_EQ(l.bitmap.GetScanLine(0)[(w - 1) * 3], 0x10);
}

TEST(BmpReader, HostileSizesAndDeltas) {
  std::vector<uint8_t> palette(256 * 4, 0);
  // Two 1s are drawn, then a delta of 255, 255 leaves the 4 x 2 image. Decoding ends there, so the
  // runs behind it must not land on a wrapped position such as the start of the top row.
  std::vector<uint8_t> file = InfoBmp(4, 2, 8, 1, palette, {2, 1, 0, 2, 255, 255, 2, 1, 0, 2, 200, 0, 3, 1, 0, 1});
  Put32(file, 2, 0xFFFFFFFF);  // file size 4 GB
  TBmpLoad l;
  l.params.IsNativePixelFormat = true;
  l.Read(file);
  EXPECT_FALSE(l.progress.aborting);
  EXPECT_EQ(l.bitmap.GetScanLine(1)[0], 1);
  EXPECT_EQ(l.bitmap.GetScanLine(0)[0], 0);  // the delta left the image: nothing more

  std::vector<uint8_t> offset = ReadFixture("bmp/pil_24.bmp");
  Put32(offset, 10, 0xFFFFFF00);  // pixel data past the end: rows stay unfilled
  TBmpLoad o;
  o.Read(offset);
  EXPECT_EQ(o.bitmap.GetWidth(), 13);
}

TEST(BmpReader, AbortBetweenRows) {
  TBmpLoad l;
  int32_t calls = 0;
  // The fourth progress call asks for the stop, and calls must still be 4 at the end, so the
  // reader has to look at aborting between rows. Rows are stored bottom up, which puts row 10
  // among those already read.
  l.progress.rec.OnProgress = [&](void*, int32_t) {
    if (++calls == 4) l.progress.aborting = true;
  };
  l.Read(ReadFixture("bmp/ppm_windows_24.bmp"));
  EXPECT_EQ(calls, 4);
  uint8_t p[4];
  PixelRGBA(l.bitmap, 0, 10, p);  // bottom row read
  EXPECT_EQ(p[0], ReadFixture("bmp/ppm_windows_24.rgba")[10 * 13 * 4]);
}

// Every fixture cut at each sixteenth and with bytes flipped: clean failure or a partial image.
TEST(BmpReader, DamagedFixturesFailCleanly) {
  const std::vector<std::string> names = FixtureNames("bmp", ".bmp");
  // Guards against an empty fixture list, with which the loops below would pass without testing a
  // thing.
  ASSERT_GE(names.size(), 20u);
  uint32_t seed = 99;
  // No result is checked: the test passes if each load returns without a crash or an exception.
  // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
  for (const std::string& name : names) {
    const std::vector<uint8_t> whole = ReadFixture("bmp/" + name + ".bmp");
    for (int part = 1; part < 16; ++part) {
      TBmpLoad l;
      l.Read(std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * part / 16));
    }
    for (int round = 0; round < 60; ++round) {
      std::vector<uint8_t> bytes = whole;
      for (int k = 0; k < 2; ++k) {
        seed = seed * 1103515245u + 12345u;
        // The first 30 rounds hit the first 60 bytes, where the headers are, the other 30 any byte
        // of the file. The | 1 makes the flipped value nonzero, so each step changes its byte.
        bytes[(seed >> 8) % std::min<size_t>(bytes.size(), round < 30 ? 60 : bytes.size())] ^= uint8_t(seed >> 24 | 1);
      }
      TBmpLoad l;
      l.Read(bytes);
    }
  }
}

}  // namespace
