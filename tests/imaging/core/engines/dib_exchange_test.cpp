/*
 * Checks both directions of the DIB exchange: bitmaps exported to packed DIB blocks, and DIB bytes
 * decoded into bitmaps. The export tests look at single bytes of the block, then have netpbm read
 * the same block back as a BMP file. The import tests decode fixture files or headers built by
 * hand and compare pixels with reference pictures or computed colours. Most picture comparisons go
 * through one helper, which reads 1-bit and 24-bit bitmaps alike as RGB. The last tests feed
 * exported blocks back to the importer and compare a partly decoded frame with the whole one.
 */
#include "imaging/core/engines/dib_exchange.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/quantizer.h"
#include "platform/bitmap.h"
#include "platform/temp_path.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

// The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
// signed int. Bytes 28 00 00 00 give 40.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// The DIB of a BMP file: everything after the 14-byte file header.
std::span<const uint8_t> DibOf(const std::vector<uint8_t>& file) {
  // The span points into the vector, which must outlive it and hold at least 14 bytes.
  return std::span<const uint8_t>(file).subspan(14);
}

// Pixel (x, y) of a kv1g or kv24RGB bitmap as RGB.
TRGB At(TKVBitmap& b, int32_t x, int32_t y) {
  // A set bit counts as white, so a kv1g bitmap can be compared directly with a 24-bit one.
  return b.GetPixelFormat() == kv1g ? Grey(BitAt(b, x, y) ? 255 : 0) : Pixel(b, x, y);
}

// Compares channel by channel on their top bits (5 or 6 bits for 16-bit DIBs).
void ExpectSameImage(TKVBitmap& actual, TKVBitmap& expected, int redBits = 8, int greenBits = 8, int blueBits = 8) {
  // A size mismatch leaves the helper here, before the loops could read outside the smaller
  // bitmap.
  ASSERT_EQ(actual.GetWidth(), expected.GetWidth());
  ASSERT_EQ(actual.GetHeight(), expected.GetHeight());
  // Dropping the low bits lets a 5-bit channel match however it was widened: 248 and 255 both
  // become 31.
  auto top = [](uint8_t v, int bits) { return v >> (8 - bits); };
  int32_t differences = 0;
  for (int32_t y = 0; y < expected.GetHeight(); ++y)
    for (int32_t x = 0; x < expected.GetWidth(); ++x) {
      const TRGB a = At(actual, x, y), e = At(expected, x, y);
      if (top(a.r, redBits) != top(e.r, redBits) || top(a.g, greenBits) != top(e.g, greenBits) ||
          top(a.b, blueBits) != top(e.b, blueBits)) {
        // Reports the first four differences and goes on counting, so a wholly wrong picture does
        // not flood the log.
        if (++differences < 5) ADD_FAILURE() << x << "," << y << ": " << Str(a) << " != " << Str(e);
      }
    }
  EXPECT_EQ(differences, 0);
}

}  // namespace

TEST(DibExport, OneBitLayout) {
  TKVBitmap bw(10, 3, kv1g);
  // The top row is filled past its 10 pixels on purpose, so that the export has padding bits to
  // clear.
  for (int32_t y = 0; y < 3; ++y) std::memset(bw.GetScanLine(y), y == 0 ? 0xFF : 0x00, size_t(bw.GetRowLen()));
  GlobalBlock block = _CopyBitmaptoDIBEx(&bw, 0, 0, 0, 0);
  // 40 header bytes, 8 for two table entries, 3 rows of 4 bytes and 4 spare bytes make 64.
  ASSERT_EQ(block.Size(), 64);
  const uint8_t* p = block.Data();
  EXPECT_EQ(Get32(p), 40u);
  EXPECT_EQ(Get32(p + 4), 10u);
  EXPECT_EQ(Get32(p + 8), 3u);
  EXPECT_EQ(p[12], 1);
  EXPECT_EQ(p[14], 1);
  for (int i = 16; i < 40; ++i) EXPECT_EQ(p[i], 0) << i;
  // Entry 0 is black and entry 1 white; the fourth byte of the white entry is 0xFF as well.
  EXPECT_EQ(Get32(p + 40), 0u);
  EXPECT_EQ(Get32(p + 44), 0xFFFFFFFFu);
  // bottom-up rows: the top row (all set) comes last, its padding cleared
  const uint8_t top[4] = {0xFF, 0xC0, 0, 0};
  EXPECT_EQ(std::memcmp(p + 48 + 8, top, 4), 0);
  EXPECT_EQ(Get32(p + 48), 0u);
  EXPECT_EQ(Get32(p + 60), 0u);  // spare bytes
}

TEST(DibExport, RectangleIsClipped) {
  TKVBitmap bw(40, 2, kv1g);
  for (int32_t y = 0; y < 2; ++y) {
    std::memset(bw.GetScanLine(y), 0, size_t(bw.GetRowLen()));
    bw.GetScanLine(y)[1] = 0xA5;  // pixels 8..15
  }
  GlobalBlock block = _CopyBitmaptoDIBEx(&bw, 8, 0, 20, 0);
  // The right edge is exclusive: 20 - 8 = 12 pixels. Starting at pixel 8 moves source byte 1 to
  // the first byte of the row.
  ASSERT_EQ(Get32(block.Data() + 4), 12u);
  EXPECT_EQ(block.Data()[48], 0xA5);
  EXPECT_EQ(block.Data()[49], 0x00);

  auto rgb = Uniform(5, 4, TRGB{1, 2, 3});
  Pixel(*rgb, 4, 0) = TRGB{9, 8, 7};
  // the rectangle reaches past the image: only its pixels are copied
  block = _CopyBitmaptoDIBEx(rgb.get(), 3, -2, 9, 1);
  // Columns 3 to 9 are cut to 3 and 4, and rows -2 to 1 to row 0. Two pixels take 6 bytes, padded
  // to 8, which with the header and 4 spare bytes gives 52.
  ASSERT_EQ(Get32(block.Data() + 4), 2u);
  ASSERT_EQ(Get32(block.Data() + 8), 1u);
  ASSERT_EQ(block.Size(), 44 + 8);
  const uint8_t row[8] = {1, 2, 3, 9, 8, 7, 0, 0};
  EXPECT_EQ(std::memcmp(block.Data() + 40, row, 8), 0);
  EXPECT_EQ(Get32(block.Data() + 48), 0u);
  // A left edge equal to the width leaves no column, and neither does a right edge left of the
  // left one; both give an empty block.
  EXPECT_TRUE(_CopyBitmaptoDIBEx(rgb.get(), 5, 0, 9, 0).Empty());
  EXPECT_TRUE(_CopyBitmaptoDIBEx(rgb.get(), 2, 3, 1, 4).Empty());
  TKVBitmap empty;
  EXPECT_TRUE(_CopyBitmaptoDIBEx(&empty).Empty());
}

TEST(DibExport, FilesReadBackByNetpbm) {
  if (std::system("command -v bmptoppm > /dev/null 2>&1") != 0) GTEST_SKIP() << "bmptoppm (netpbm) is missing";
  auto rose = LoadPnm("dib/rose.ppm");
  ASSERT_FALSE(rose->IsEmpty());
  const int32_t w = rose->GetWidth(), h = rose->GetHeight();

  TKVBitmap grey(w, h, kv8g), bw(w, h, kv1g), indexed(w, h, kv8p), deep(w, h, kv48RGB);
  std::vector<TRGB> palette(256);
  // The quantizer has to come before the palette is copied into the indexed bitmap, and the same
  // object later maps each colour to its index.
  TKVQuantizer quantizer(rose.get(), palette, 256);
  for (int32_t i = 0; i < 256; ++i) indexed.SetPalette(i, palette[size_t(i)]);
  // expected pictures after the round trip
  TKVBitmap greyRgb(w, h, kv24RGB), bwRgb(w, h, kv24RGB), indexedRgb(w, h, kv24RGB);
  for (int32_t y = 0; y < h; ++y) {
    // Pixels are ORed in one bit at a time below, so the row must start at zero.
    std::memset(bw.GetScanLine(y), 0, size_t(bw.GetRowLen()));
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = Pixel(*rose, x, y);
      // The weights add up to 100, so white stays 255 and the result fits a byte.
      const auto g = uint8_t((c.r * 21 + c.g * 71 + c.b * 8) / 100);
      grey.GetScanLine(y)[x] = g;
      Pixel(greyRgb, x, y) = Grey(g);
      if (g >= 128) bw.GetScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
      Pixel(bwRgb, x, y) = Grey(g >= 128 ? 255 : 0);
      const int32_t index = quantizer.GetRGBIndex(c);
      indexed.GetScanLine(y)[x] = uint8_t(index);
      Pixel(indexedRgb, x, y) = palette[size_t(index)];
      // The low byte of each sample varies with the position while the high byte stays the 8-bit
      // colour, so the export must keep the high byte to match the rose. This holds while x and y
      // are below 256; beyond that the sum would carry into the high byte.
      reinterpret_cast<TRGB48*>(deep.GetScanLine(y))[x] =
          TRGB48{uint16_t(c.r * 256 + x), uint16_t(c.g * 256 + 255 - x), uint16_t(c.b * 256 + y)};
    }
  }
  // File names are appended directly, so the directory has to end with a separator.
  const std::string dir = DefTEMPPATH.empty() ? "/tmp/" : DefTEMPPATH;
  const std::pair<TKVBitmap*, TKVBitmap*> cases[] = {
      {rose.get(), rose.get()}, {&grey, &greyRgb}, {&bw, &bwRgb}, {&indexed, &indexedRgb}, {&deep, rose.get()}};
  for (auto [source, expected] : cases) {
    SCOPED_TRACE(int(source->GetPixelFormat()));
    GlobalBlock block = _CopyBitmaptoDIBEx(source);
    ASSERT_FALSE(block.Empty());
    const std::string bmp = dir + "export.bmp", ppm = dir + "export.ppm";
    {
      // The stream has its own scope so that it is flushed and closed before bmptoppm opens the
      // file.
      std::ofstream out(bmp, std::ios::binary);
      // The pixels follow the headers and the table: 62 for 1 bit (two entries), 1078 for 8 bits
      // (256 entries) and 54 for the deeper formats, which carry no table.
      const int64_t offset = 14 + 40 + (source->GetPixelFormat() == kv1g ? 8 : source->GetBitCount() == 8 ? 1024 : 0);
      const uint8_t fileHeader[14] = {'B', 'M', uint8_t(14 + block.Size()), uint8_t((14 + block.Size()) >> 8),
                                      uint8_t((14 + block.Size()) >> 16), 0, 0, 0, 0, 0,
                                      uint8_t(offset), uint8_t(offset >> 8), 0, 0};
      out.write(reinterpret_cast<const char*>(fileHeader), 14);
      out.write(reinterpret_cast<const char*>(block.Data()), std::streamsize(block.Size()));
    }
    // ppmtoppm turns a PBM or PGM result into PPM, because a grey file would load as kv8g, which
    // At does not read.
    ASSERT_EQ(std::system(("bmptoppm " + bmp + " 2>/dev/null | ppmtoppm > " + ppm).c_str()), 0);
    auto back = ReadPnmFile(ppm);
    ExpectSameImage(*back, *expected);
  }
}

TEST(DibImport, FixturesMatchTheReferenceDecoding) {
  // The depth is what the import returns and the format is what the bitmap becomes: here the 4, 8,
  // 16 and 24-bit sources all arrive as kv24RGB. The 5-6-5 file is compared on its stored bits, as
  // the reference may fill the low ones differently.
  const struct {
    const char* name;
    int32_t bits;
    TKVPixelFormat format;
    int redBits, greenBits, blueBits;
  } cases[] = {
      {"rose_1", 1, kv1g, 8, 8, 8},       {"rose_4", 4, kv24RGB, 8, 8, 8},     {"rose_8", 8, kv24RGB, 8, 8, 8},
      {"rose_24", 24, kv24RGB, 8, 8, 8},  {"rose_rle8", 8, kv24RGB, 8, 8, 8},  {"rose_565", 16, kv24RGB, 5, 6, 5},
      {"rle4_handmade", 4, kv24RGB, 8, 8, 8}, {"topdown_24", 24, kv24RGB, 8, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = ReadBytes(FixturePath(std::string("dib/") + c.name + ".bmp"));
    // 14 + 40 bytes are the two headers; the reads at fixed offsets below rely on them being
    // there.
    ASSERT_GT(file.size(), 54u);
    TKVBitmap image;
    EXPECT_EQ(_CopyDIB2BitmapEx(DibOf(file), &image), c.bits);
    EXPECT_EQ(image.GetPixelFormat(), c.format);
    auto reference = LoadPnm(std::string("dib/") + c.name + "_ref.ppm");
    ExpectSameImage(image, *reference, c.redBits, c.greenBits, c.blueBits);

    // the same pixels handed over apart from the header
    const uint32_t offset = Get32(file.data() + 10);
    TKVBitmap apart;
    EXPECT_EQ(_CopyDIB2BitmapEx(DibOf(file), &apart, std::span<const uint8_t>(file).subspan(offset)), c.bits);
    ExpectSameImage(apart, *reference, c.redBits, c.greenBits, c.blueBits);
  }
}

TEST(DibImport, SmallCases) {
  // 4 bits, 5 pixels wide: all five read
  std::vector<uint8_t> table(64, 0);
  // Byte 2 of an entry is red, so entry i reads as red i * 16 and the index can be told from the
  // colour.
  for (int i = 0; i < 16; ++i) table[size_t(i) * 4 + 2] = uint8_t(i * 16);
  std::vector<uint8_t> rest = table;
  // The high nibble is the left pixel, giving indices 1 to 5; the last F is padding and must not
  // show up.
  rest.insert(rest.end(), {0x12, 0x34, 0x5F, 0x00});
  TKVBitmap image;
  ASSERT_EQ(_CopyDIB2BitmapEx(Dib(5, 1, 4, 0, rest), &image), 4);
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Pixel(image, x, 0).r, (x + 1) * 16) << x;

  // 5-6-5 masks after a 40-byte header
  std::vector<uint8_t> masks(12, 0);
  // Little-endian masks 0xF800, 0x07E0 and 0x001F for red, green and blue.
  masks[0] = 0x00, masks[1] = 0xF8, masks[4] = 0xE0, masks[5] = 0x07, masks[8] = 0x1F;
  masks.insert(masks.end(), {0xFF, 0xFF, 0x1F, 0x00});
  ASSERT_EQ(_CopyDIB2BitmapEx(Dib(2, 1, 16, 3, masks), &image), 16);
  // The fields are shifted up with zeros below: 31 becomes 248 and 63 becomes 252.
  EXPECT_EQ(Pixel(image, 0, 0), (TRGB{248, 252, 248}));
  EXPECT_EQ(Pixel(image, 1, 0), (TRGB{248, 0, 0}));
  // narrow masks widen from their lowest bit instead of shifting by a negative count
  std::vector<uint8_t> narrow(12, 0);
  narrow[0] = 0x00, narrow[1] = 0x0F, narrow[4] = 0xF0, narrow[8] = 0x0F;  // 4-4-4
  // The pixel is 0x0F8F: red 15, green 8 and blue 15, each times 16.
  narrow.insert(narrow.end(), {0x8F, 0x0F, 0, 0});
  ASSERT_EQ(_CopyDIB2BitmapEx(Dib(1, 1, 16, 3, narrow), &image), 16);
  EXPECT_EQ(Pixel(image, 0, 0), (TRGB{240, 128, 240}));
  // 5-5-5 without masks
  ASSERT_EQ(_CopyDIB2BitmapEx(Dib(1, 1, 16, 0, {0xE0, 0x03, 0, 0}), &image), 16);
  EXPECT_EQ(Pixel(image, 0, 0), (TRGB{0, 248, 0}));

  // 32 bits without masks: blue, green, red, then a byte not used
  ASSERT_EQ(_CopyDIB2BitmapEx(Dib(1, 1, 32, 0, {1, 2, 3, 99}), &image), 32);
  EXPECT_EQ(Pixel(image, 0, 0), (TRGB{1, 2, 3}));
  // 32 bits with masks in either byte order: a pure red pixel reads red
  const struct {
    uint32_t red, green, blue;
    std::vector<uint8_t> pixel;
  } masked[] = {
      {0x000000FF, 0x0000FF00, 0x00FF0000, {0xFF, 0, 0, 0xFF}},  // red, green, blue, alpha in memory
      {0x00FF0000, 0x0000FF00, 0x000000FF, {0, 0, 0xFF, 0xFF}},  // blue, green, red, alpha
      {0xFFC00000, 0x003FF000, 0x00000FFC, {0, 0, 0xC0, 0xFF}},  // 10-bit fields
  };
  for (const auto& m : masked) {
    std::vector<uint8_t> rest(12, 0);
    Put32(rest, 0, m.red), Put32(rest, 4, m.green), Put32(rest, 8, m.blue);
    rest.insert(rest.end(), m.pixel.begin(), m.pixel.end());
    ASSERT_EQ(_CopyDIB2BitmapEx(Dib(1, 1, 32, 3, rest), &image), 32);
    // In the 10-bit case the pixel is 0xFFC00000, so red is 1023 and its top 8 bits give 255. In
    // the other two the fourth byte lies outside the masks and has no effect.
    EXPECT_EQ(Pixel(image, 0, 0), (TRGB{0, 0, 255})) << std::hex << m.red;
  }

  // 1 bit whose entry 0 is white arrives with its pixels right, not inverted
  std::vector<uint8_t> whiteFirst = {255, 255, 255, 0, 0, 0, 0, 0, 0x60, 0, 0, 0};
  ASSERT_EQ(_CopyDIB2BitmapEx(Dib(4, 1, 1, 0, whiteFirst), &image), 1);
  ASSERT_EQ(image.GetPixelFormat(), kv1g);
  // 0x60 sets pixels 1 and 2, which are black here, so the white ones form 1001. The low nibble is
  // beyond the 4-pixel width and is left out.
  EXPECT_EQ(image.GetScanLine(0)[0] >> 4, 0x9);  // black where the bits are set
}

TEST(DibImport, OneBitDibsKeepTheColoursOfTheirTable) {
  // 4 x 1, pixels 0 and 3 set
  const struct {
    TRGB first, second;  // the table, as blue, green, red
    TKVPixelFormat format;
  } rows[] = {
      {{0, 0, 0}, {255, 255, 255}, kv1g},
      {{255, 255, 255}, {0, 0, 0}, kv1g},
      {{0, 0, 255}, {255, 0, 0}, kv24RGB},      // red, blue
      {{128, 128, 128}, {0, 0, 0}, kv24RGB},    // grey, black
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Str(row.first) + " " + Str(row.second));
    const std::vector<uint8_t> rest = {row.first.b, row.first.g, row.first.r, 0, row.second.b, row.second.g,
                                       row.second.r, 0, 0x90, 0, 0, 0};
    TKVBitmap image;
    ASSERT_EQ(_CopyDIB2BitmapEx(Dib(4, 1, 1, 0, rest), &image), 1);
    // Black and white in either order stay kv1g; any other pair here, even grey with black, needs
    // kv24RGB to keep its colours.
    EXPECT_EQ(image.GetPixelFormat(), row.format);
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(Str(At(image, x, 0)), Str(x == 0 || x == 3 ? row.second : row.first)) << x;
  }
}

// 16, 24 and 32-bit DIBs may carry a colour table (biClrUsed entries) before their pixels.
TEST(DibImport, ColourTableBeforeDeeperPixels) {
  const struct {
    int32_t bits;
    uint32_t compression;
    std::vector<uint8_t> masks, pixels;
  } cases[] = {
      {16, 0, {}, {0x1F, 0x7C, 0xE0, 0x03, 0, 0, 0, 0}},
      {16, 3, {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}, {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}},
      {24, 0, {}, {10, 20, 30, 40, 50, 60, 0, 0}},
      {32, 0, {}, {10, 20, 30, 0, 40, 50, 60, 0}},
      {32, 3, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0}, {10, 20, 30, 0, 40, 50, 60, 0}},
  };
  for (const auto& c : cases) {
    // Depth and compression in one number: 163 is 16 bits with masks.
    SCOPED_TRACE(c.bits * 10 + int(c.compression));
    std::vector<uint8_t> plain = c.masks, withTable = c.masks;
    plain.insert(plain.end(), c.pixels.begin(), c.pixels.end());
    // The two entries sit between masks and pixels. A decoder that did not skip them would read 1
    // to 6 as pixel data and differ from the plain DIB.
    withTable.insert(withTable.end(), {1, 2, 3, 0, 4, 5, 6, 0});
    withTable.insert(withTable.end(), c.pixels.begin(), c.pixels.end());
    TKVBitmap expected, image;
    ASSERT_EQ(_CopyDIB2BitmapEx(Dib(2, 1, c.bits, c.compression, plain), &expected), c.bits);
    ASSERT_EQ(_CopyDIB2BitmapEx(Dib(2, 1, c.bits, c.compression, withTable, 2), &image), c.bits);
    ExpectSameImage(image, expected);
    // The two pixels must differ, or a decoder reading the wrong position could still match.
    EXPECT_NE(Str(Pixel(expected, 0, 0)), Str(Pixel(expected, 1, 0)));
  }
}

TEST(DibImport, TopDownAndOddHeaders) {
  // an 8-bit DIB with a 108-byte header, 3 rows top-down
  std::vector<uint8_t> d(108, 0);
  Put32(d, 0, 108);
  Put32(d, 4, 2);
  // A negative height marks rows stored from the top down.
  Put32(d, 8, uint32_t(-3));
  d[12] = 1, d[14] = 8;
  Put32(d, 32, 3);
  for (int i = 0; i < 3; ++i) d.insert(d.end(), {uint8_t(i * 10), 0, 0, 0});
  // Each row is two pixels of index y and two bytes of padding.
  for (int y = 0; y < 3; ++y) d.insert(d.end(), {uint8_t(y), uint8_t(y), 0, 0});
  TKVBitmap image;
  ASSERT_EQ(_CopyDIB2BitmapEx(d, &image), 8);
  ASSERT_EQ(image.GetHeight(), 3);
  // Blue is ten times the row's index, so a picture read bottom-up would give 20 in row 0 instead
  // of 0.
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(Pixel(image, 1, y).b, y * 10) << y;
  // an index past the 3-entry table reads black
  d[108 + 12] = 200;
  ASSERT_EQ(_CopyDIB2BitmapEx(d, &image), 8);
  EXPECT_EQ(Pixel(image, 0, 0), Grey(0));
}

TEST(DibImport, ClassLibraryBitmap) {
  const std::vector<uint8_t> file = ReadBytes(FixturePath("dib/rose_1.bmp"));
  TBitmap bitmap;
  ASSERT_EQ(_CopyDIB2Bitmap(DibOf(file), &bitmap), 1);
  EXPECT_EQ(bitmap.GetPixelFormat(), pf1bit);
  EXPECT_EQ(bitmap.GetWidth(), 70);
  GlobalBlock block(int64_t(file.size() - 14));
  std::memcpy(block.Data(), file.data() + 14, file.size() - 14);
  TBitmap fromBlock;
  ASSERT_EQ(_CopyDIB2Bitmap(block, &fromBlock), 1);
  // 70 pixels of one bit take 9 bytes. Both overloads, bytes and global block, must decode the row
  // alike.
  EXPECT_EQ(std::memcmp(bitmap.ScanLine(45), fromBlock.ScanLine(45), 9), 0);
}

TEST(DibImport, RoundTripThroughExport) {
  auto rose = LoadPnm("dib/rose.ppm");
  GlobalBlock block = _CopyBitmaptoDIBEx(rose.get());
  TKVBitmap back;
  // The exported block ends in spare bytes, which the importer has to accept.
  ASSERT_EQ(_CopyDIB2BitmapEx(block, &back), 24);
  ExpectSameImage(back, *rose);
}

TEST(DibImport, PartsEqualTheirRectangleOfTheWholeFrame) {
  for (const char* name : {"rose_8", "rose_rle8", "rle4_handmade", "topdown_24"})
    for (bool flipped : {false, true}) {
      SCOPED_TRACE(std::string(name) + (flipped ? " flipped" : ""));
      const std::vector<uint8_t> file = ReadBytes(FixturePath(std::string("dib/") + name + ".bmp"));
      std::vector<uint8_t> dib(file.begin() + 14, file.end());
      // Negating the height reverses the row order while the pixel bytes stay, so each file is
      // tried in both directions.
      if (flipped) Put32(dib, 8, uint32_t(-int32_t(Get32(dib.data() + 8))));
      TKVBitmap whole;
      ASSERT_GT(_CopyDIB2BitmapEx(dib, &whole), 0);
      TDibFrame frame;
      // The frame is read first, then narrowed by SetPart, then decoded; SetPart takes its
      // rectangle from the size found here.
      ASSERT_TRUE(KVReadDibFrame(dib, std::nullopt, frame));
      // A third plus a half stays inside the frame: for a width of 70 the part covers columns 23
      // to 57.
      const int32_t x = frame.width / 3, y = frame.height / 4, w = frame.width / 2, h = frame.height / 2;
      ASSERT_TRUE(frame.SetPart(x, y, w, h));
      const size_t rows = size_t(h), columns = size_t(w);
      // Rows are exactly w pixels long without padding, so the decoder may write no more than the
      // part's width.
      std::vector<std::vector<TRGB>> part(rows, std::vector<TRGB>(columns));
      // The callback receives rows counted from the top of the part, not of the frame: row 0 is
      // row y of the whole picture.
      KVDecodeDibFrame(frame, [&part](int32_t row) { return reinterpret_cast<uint8_t*>(part[size_t(row)].data()); });
      int32_t differences = 0;
      for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i)
          if (!(part[size_t(j)][size_t(i)] == At(whole, x + i, y + j)) && ++differences < 5)
            ADD_FAILURE() << i << "," << j << ": " << Str(part[size_t(j)][size_t(i)]);
      EXPECT_EQ(differences, 0);
    }
}
