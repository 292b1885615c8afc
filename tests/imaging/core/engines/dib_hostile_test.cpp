// Malformed DIBs: every one returns 0 with the bitmap empty, or a frame of the size it claims.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/dib_exchange.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

// Decodes and checks the result is one of the two allowed outcomes.
int32_t Decode(std::span<const uint8_t> dib) {
  TKVBitmap image;
  const int32_t bits = _CopyDIB2BitmapEx(dib, &image);
  if (bits == 0) {
    EXPECT_TRUE(image.IsEmpty());
  } else {
    EXPECT_GT(image.GetWidth(), 0);
    EXPECT_GT(image.GetHeight(), 0);
    // touch every row
    for (int32_t y = 0; y < image.GetHeight(); ++y) (void)image.GetScanLine(y)[image.GetRowLen() - 1];
  }
  return bits;
}

std::vector<std::vector<uint8_t>> ValidDibs() {
  std::vector<std::vector<uint8_t>> dibs;
  for (const char* name : {"rose_1", "rose_4", "rose_8", "rose_rle8", "rose_565", "rle4_handmade", "topdown_24"}) {
    const std::vector<uint8_t> file = ReadBytes(FixturePath(std::string("dib/") + name + ".bmp"));
    dibs.emplace_back(file.begin() + 14, file.end());
  }
  dibs.push_back(Dib(3, 2, 32, 3, std::vector<uint8_t>(12 + 24, 7)));
  std::vector<uint8_t> yuy2 = Dib(4, 2, 16, 0, std::vector<uint8_t>(16, 100));
  Put32(yuy2, 16, 0x32595559);  // "YUY2"
  dibs.push_back(yuy2);
  return dibs;
}

}  // namespace

TEST(DibHostile, TruncatedAtEveryLength) {
  for (const std::vector<uint8_t>& dib : ValidDibs()) {
    ASSERT_NE(Decode(dib), 0);
    for (size_t n = 0; n < dib.size(); ++n) {
      // a heap copy of exactly n bytes, so that any read past it is caught
      std::vector<uint8_t> part(dib.begin(), dib.begin() + ptrdiff_t(n));
      part.shrink_to_fit();
      Decode(part);
    }
  }
}

TEST(DibHostile, BadHeaders) {
  const std::vector<uint8_t> pixels(64, 0x55);
  const std::vector<uint8_t> cases[] = {
      Dib(0, 4, 24, 0, pixels),               // zero width
      Dib(4, 0, 24, 0, pixels),               // zero height
      Dib(-4, 4, 24, 0, pixels),              // negative width
      Dib(4, INT32_MIN, 24, 0, pixels),       // a height without a magnitude
      Dib(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, pixels),
      Dib(0x40000000, 1, 24, 0, pixels),
      Dib(4, 4, 0, 0, pixels),  Dib(4, 4, 2, 0, pixels), Dib(4, 4, 7, 0, pixels), Dib(4, 4, 64, 0, pixels),
      Dib(4, 4, 24, 1, pixels), Dib(4, 4, 24, 3, pixels), Dib(4, 4, 8, 2, pixels), Dib(4, 4, 4, 1, pixels),
      Dib(4, 4, 16, 5, pixels), Dib(4, 4, 32, 2, pixels), Dib(4, 4, 8, 3, pixels),
      Dib(4, 4, 8, 0, pixels, 0xFFFFFFFF),    // a colour table larger than memory
      Dib(4, 4, 8, 0, pixels, 0x40000000),
      Dib(100000, 100000, 8, 1, {0, 0, 0, 0, 0, 1}, 1),  // RLE with a frame beyond what is decoded
      Dib(8, 8, 12, 0x30323449, pixels),      // I420 frame too short
  };
  for (const auto& dib : cases) EXPECT_EQ(Decode(dib), 0);

  // header sizes other than the known ones
  for (uint32_t size : {0u, 12u, 39u, 41u, 64u, 200u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> dib = Dib(2, 2, 24, 0, pixels);
    Put32(dib, 0, size);
    EXPECT_EQ(Decode(dib), 0) << size;
  }
}

TEST(DibHostile, TablesAndIndices) {
  // biClrUsed above 2^bits: the table is skipped whole, indices use the first 2 entries (black, red)
  std::vector<uint8_t> rest(20 * 4, 0);
  rest[4 * 1 + 2] = 255;  // entry 1 red
  rest.insert(rest.end(), {0x40, 0, 0, 0});
  TKVBitmap image;
  ASSERT_EQ(_CopyDIB2BitmapEx(Dib(2, 1, 1, 0, rest, 20), &image), 1);
  EXPECT_EQ(Pixel(image, 0, 0), Grey(0));
  EXPECT_EQ(Pixel(image, 1, 0), (TRGB{0, 0, 255}));

  // 4-bit indices past a 2-entry table read black
  std::vector<uint8_t> small = {0, 0, 200, 0, 0, 200, 0, 0, 0x1F, 0, 0, 0};
  ASSERT_EQ(_CopyDIB2BitmapEx(Dib(2, 1, 4, 0, small, 2), &image), 4);
  EXPECT_EQ(Pixel(image, 0, 0), (TRGB{0, 200, 0}));
  EXPECT_EQ(Pixel(image, 1, 0), Grey(0));
}

TEST(DibHostile, RunLengthPastTheImage) {
  std::vector<uint8_t> table(256 * 4, 0);
  table[4 * 7 + 1] = 99;
  auto rle = [&](std::vector<uint8_t> data) {
    std::vector<uint8_t> rest = table;
    rest.insert(rest.end(), data.begin(), data.end());
    return Dib(3, 2, 8, 1, rest);
  };
  TKVBitmap image;
  // a run longer than the row, a delta far right and far up, a literal past the end
  ASSERT_EQ(_CopyDIB2BitmapEx(rle({255, 7, 0, 2, 200, 0, 4, 7, 0, 0, 0, 5, 7, 7, 7, 7, 7, 0}), &image), 8);
  EXPECT_EQ(Pixel(image, 2, 1), (TRGB{0, 99, 0}));  // bottom row from the first run
  EXPECT_EQ(Pixel(image, 0, 0), (TRGB{0, 99, 0}));  // the literal row, clipped
  ASSERT_EQ(_CopyDIB2BitmapEx(rle({0, 2, 1, 250, 5, 7}), &image), 8);
  // a literal cut short is dropped, as the BMP reader drops it; the pixels keep entry 0
  ASSERT_EQ(_CopyDIB2BitmapEx(rle({1, 7, 0, 9, 7}), &image), 8);
  EXPECT_EQ(Pixel(image, 0, 1), (TRGB{0, 99, 0}));
  EXPECT_EQ(Pixel(image, 1, 1), Grey(0));
  // pixels skipped by a delta keep entry 0 too
  table[0] = 55;  // entry 0 blue
  ASSERT_EQ(_CopyDIB2BitmapEx(rle({0, 2, 2, 0, 1, 7, 0, 1}), &image), 8);
  EXPECT_EQ(Pixel(image, 0, 1), (TRGB{55, 0, 0}));
  EXPECT_EQ(Pixel(image, 1, 1), (TRGB{55, 0, 0}));
  EXPECT_EQ(Pixel(image, 2, 1), (TRGB{0, 99, 0}));
  EXPECT_EQ(Pixel(image, 0, 0), (TRGB{55, 0, 0}));
  for (size_t n = 0; n < 40; ++n) {
    std::vector<uint8_t> noise(n);
    for (size_t i = 0; i < n; ++i) noise[i] = uint8_t(i * 37 + 11);
    Decode(rle(noise));
    std::vector<uint8_t> rest4(64, 0);
    rest4.insert(rest4.end(), noise.begin(), noise.end());
    Decode(Dib(5, 3, 4, 2, rest4));
  }
}

TEST(DibHostile, FuzzerFindingsStayFixed) {
  const std::filesystem::path dir = FixturePath("fuzz/dib");
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no regression inputs";
  int32_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::vector<uint8_t> input = ReadBytes(entry.path().string());
    SCOPED_TRACE(entry.path().filename().string());
    Decode(input);
    ++count;
  }
  EXPECT_GT(count, 0);
}
