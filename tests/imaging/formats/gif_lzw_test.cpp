// The GIF coders: round trips, row order, sub-block sizes, refusals and cut streams.
#include <gtest/gtest.h>

#include "tests/imaging/formats/gif_test_support.h"

namespace {

// One row for each coder, so that every test taking this table holds both to the same rules.
struct TCoderCase {
  const char* name;
  TGIFLZWCompFunc coder;
  // The length of each sub-block but the last. It has to fit the single length byte, so 255 is the
  // most a coder could use.
  size_t maxBlock;
};
const TCoderCase kCoders[] = {{"lzw", GIFLZWCompress, 254}, {"runs", GIFNONLZWCompress, 255}};

TEST(GifCoders, RoundTripEveryDepthSizeAndOrder) {
  // Heights 1, 2 and 3 leave interlaced passes empty: with height 3 the pass that starts at row 4
  // has no row, and with height 1 only the first pass has one.
  const struct {
    int32_t width, height;
  } sizes[] = {{1, 1}, {9, 3}, {100, 100}, {3, 1}, {1, 2}, {7, 17}};
  // Two coders, four depths, six sizes and two row orders make 96 round trips.
  for (const TCoderCase& coder : kCoders)
    for (int32_t bits : {1, 2, 4, 8})
      for (const auto& size : sizes)
        for (bool interlaced : {false, true}) {
          SCOPED_TRACE(::testing::Message() << coder.name << " bits " << bits << " " << size.width << "x"
                                            << size.height << (interlaced ? " interlaced" : ""));
          // The seed comes from the depth and the width, so a failing case gives the same pixels
          // on every run.
          const auto pixels = RandomIndices(size_t(size.width) * size.height, bits, uint32_t(bits * 7 + size.width));
          const auto code = Encode(coder.coder, pixels, size.width, size.height, interlaced, bits);
          const TSubBlocks blocks = ParseSubBlocks(code);
          // GIF allows no minimum code size below 2, so one-bit images are coded as if they had
          // two bits.
          EXPECT_EQ(blocks.minSize, bits == 1 ? 2 : bits);
          // The terminator must be the last byte; anything after it would be taken for the next
          // block of a file.
          EXPECT_EQ(blocks.end, code.size());
          int64_t position = 0;
          EXPECT_EQ(Decode(code, size.width, size.height, interlaced, position), pixels);
          // The decoder has to step over the terminator as well. Position 0 would mean that it
          // refused the data.
          EXPECT_EQ(position, int64_t(code.size()));
        }
}

TEST(GifCoders, LongRunsAndOneColour) {
  std::vector<uint8_t> runs(300 * 200);
  // Every third stretch of 997 pixels is solid 5 and the others change value every 13 pixels:
  // pixel 996 is 5, while pixel 997 is 76 % 7 = 6. Neither length divides the width of 300, so
  // runs cross row ends. The values stay below 7 and fit in four bits.
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t((i / 997) % 3 == 0 ? 5 : (i / 13) % 7);
  const std::vector<uint8_t> oneColour(300 * 200, 3);
  for (const TCoderCase& coder : kCoders)
    for (const std::vector<uint8_t>* pixels : {static_cast<const std::vector<uint8_t>*>(&runs), &oneColour}) {
      SCOPED_TRACE(coder.name);
      const auto code = Encode(coder.coder, *pixels, 300, 200, false, 4);
      int64_t position = 0;
      EXPECT_EQ(Decode(code, 300, 200, false, position), *pixels);
      if (pixels == &oneColour) {
        // 60000 equal pixels must take fewer than 3000 bytes, so the run-length coder has to
        // shorten runs too.
        EXPECT_LT(code.size(), pixels->size() / 20);
      }
    }
}

TEST(GifCoders, SubBlocksStayWithinTheirLimit) {
  const auto pixels = RandomIndices(100 * 100, 8, 1);
  for (const TCoderCase& coder : kCoders) {
    const TSubBlocks blocks = ParseSubBlocks(Encode(coder.coder, pixels, 100, 100, false, 8));
    // With three or more sub-blocks the loop below has at least two full ones to look at.
    ASSERT_GT(blocks.lengths.size(), 2u);
    // Only the last sub-block may be short; the loop leaves it out and the line after it checks it
    // against the limit.
    for (size_t i = 0; i + 1 < blocks.lengths.size(); ++i) EXPECT_EQ(blocks.lengths[i], coder.maxBlock) << coder.name;
    EXPECT_LE(blocks.lengths.back(), coder.maxBlock);
  }
}

TEST(GifCoders, RandomEightBitForcesClears) {
  // The table has room for 4096 - 258 = 3838 new entries. Random indices seldom repeat a pair, so
  // nearly every pixel costs a code and 10000 pixels fill the table twice.
  const auto pixels = RandomIndices(100 * 100, 8, 2);
  const TSubBlocks blocks = ParseSubBlocks(Encode(GIFLZWCompress, pixels, 100, 100, false, 8));
  // Walk the codes with the decoder's widths and count the clear codes.
  int32_t clears = 0, next = 258, width = 9;
  uint64_t bit = 0;
  const uint64_t total = blocks.data.size() * 8;
  bool afterClear = false;
  while (bit + uint64_t(width) <= total) {
    int32_t code = 0;
    // Codes are packed from the lowest bit up and may cross bytes, so each bit is fetched on its
    // own.
    for (int32_t i = 0; i < width; ++i, ++bit) code |= ((blocks.data[bit / 8] >> (bit % 8)) & 1) << i;
    if (code == 257) break;
    if (code == 256) {
      // A clear code drops the table and returns to 9-bit codes. The code after it has no
      // predecessor to combine with and adds no entry, which is what afterClear records.
      ++clears, next = 258, width = 9, afterClear = true;
      continue;
    }
    // Each other code adds an entry until 4096. The width grows once next no longer fits: 254
    // entries after a clear, next is 512 and the codes become 10 bits wide. It stops at 12 bits.
    if (!afterClear && next < 4096 && ++next >= (1 << width) && width < 12) ++width;
    afterClear = false;
  }
  EXPECT_GE(clears, 3);  // the opening one and at least two table resets
}

TEST(GifCoders, InterlacedRowsAreWrittenPassByPass) {
  std::vector<uint8_t> pixels(10);
  // With one pixel to a row, each value is the number of its row and the decoded bytes spell out
  // the row order.
  for (int32_t row = 0; row < 10; ++row) pixels[size_t(row)] = uint8_t(row);
  for (const TCoderCase& coder : kCoders) {
    const auto code = Encode(coder.coder, pixels, 1, 10, true, 4);
    int64_t position = 0;
    // Decoding as if not interlaced leaves the rows in file order: every eighth from 0 (0, 8),
    // every eighth from 4 (4), every fourth from 2 (2, 6), then the odd ones.
    EXPECT_EQ(Decode(code, 1, 10, false, position), (std::vector<uint8_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}))
        << coder.name;
    EXPECT_EQ(Decode(code, 1, 10, true, position), pixels) << coder.name;
  }
}

// Codes for minimum size 2 (clear 4, end 5, first free 6), all 3 bits wide: at most two new
// entries before the width grows.
std::vector<uint8_t> ThreeBitCodes(std::initializer_list<int32_t> codes) {
  TCodePacker packer;
  for (int32_t c : codes) packer.Put(c, 3);
  return WrapCodeStream(2, packer.Finish());
}

// Codes for minimum size 8 (clear 256, end 257, first free 258), all 9 bits wide.
std::vector<uint8_t> NineBitCodes(std::initializer_list<int32_t> codes) {
  TCodePacker packer;
  for (int32_t c : codes) packer.Put(c, 9);
  return WrapCodeStream(8, packer.Finish());
}

// A refusal shows as the stream back at position 0. In the third case only 6 is free after the
// codes 4 and 1, so 7 names an entry that cannot exist yet. In the last case the end code follows
// a clear and whole bytes remain after it.
TEST(GifCoders, RefusalsRestoreThePosition) {
  const struct {
    const char* name;
    std::vector<uint8_t> code;
  } cases[] = {
      {"code size 1", {1, 1, 0x44, 0}},
      {"code size 10", {10, 2, 0x00, 0x02, 0}},
      {"code above the next free one", ThreeBitCodes({4, 1, 7, 5})},
      {"end right after clear with data left", ThreeBitCodes({4, 1, 2, 4, 5, 1, 1, 1, 1, 1, 1})},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a position of 0 can only come from the decoder's run.
    int64_t position = -1;
    const auto out = Decode(c.code, 4, 1, false, position);
    EXPECT_EQ(position, 0) << c.name;
  }
  // The same end code with nothing after it is a normal end.
  int64_t position = -1;
  // Five 3-bit codes take 15 bits, so the end code lies in the second and last byte. The six extra
  // codes of the refused case make 33 bits and leave three bytes after it.
  const auto code = ThreeBitCodes({4, 1, 2, 4, 5});
  EXPECT_EQ(Decode(code, 2, 1, false, position), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(position, int64_t(code.size()));
}

TEST(GifCoders, StreamWithoutLeadingClearAndCodeEqualToNext) {
  // 1, 258 (= next: "1 1"), 258, 2: without a clear code first, the first code adds no entry.
  int64_t position = 0;
  // 1 gives "1"; 258 is the next free code and gives "1 1", which becomes entry 258. The second
  // 258 gives "1 1" and makes entry 259 "1 1 1". Then come 2 and 259. That is 1 + 2 + 2 + 1 + 3 =
  // 9 pixels, and the tenth keeps the fill value 0xEE.
  EXPECT_EQ(Decode(NineBitCodes({1, 258, 258, 2, 259, 257}), 10, 1, false, position),
            (std::vector<uint8_t>{1, 1, 1, 1, 1, 2, 1, 1, 1, 0xEE}));
}

TEST(GifCoders, FullTableGoesOnWithoutNewEntries) {
  // Minimum size 8: fill the table with literals, then keep sending 12-bit codes.
  TCodePacker packer;
  // The loop follows the decoder's own count of entries and width, since a code packed at another
  // width would shift everything after it.
  int32_t width = 9, next = 258;
  std::vector<uint8_t> expected;
  packer.Put(256, 9);
  for (int32_t i = 0; i < 4000; ++i) {
    const int32_t literal = (i * 37) & 255;
    packer.Put(literal, width);
    expected.push_back(uint8_t(literal));
    // The first literal follows the clear code and adds no entry. The table is full at step 3838,
    // so the remaining literals already go to a decoder that can add nothing.
    if (i > 0 && next < 4096 && ++next >= (1 << width) && width < 12) ++width;
  }
  ASSERT_EQ(width, 12);
  // The first entry, one from the middle, the last entry and a plain literal. Code 300 stands for
  // the literals of steps 42 and 43, which are 18 and 55.
  for (int32_t code : {258, 300, 4095, 7}) {
    packer.Put(code, 12);
    if (code == 7) {
      expected.push_back(7);
    } else {
      // entry k (k >= 258) holds the literals of steps k - 258 and k - 257
      expected.push_back(uint8_t(((code - 258) * 37) & 255));
      expected.push_back(uint8_t(((code - 257) * 37) & 255));
    }
  }
  packer.Put(257, 12);
  const auto code = WrapCodeStream(8, packer.Finish());
  int64_t position = 0;
  EXPECT_EQ(Decode(code, int32_t(expected.size()), 1, false, position), expected);
  EXPECT_EQ(position, int64_t(code.size()));

  // Pillow reads the same stream, wrapped as a GIF file, to the same indices.
  TGifBuilder gif("GIF89a", int32_t(expected.size()), 1, std::vector<uint32_t>(256, 0x808080));
  // A hand-written image descriptor at 0, 0 with height 1. The width is 4000 + 3 * 2 + 1 = 4007,
  // stored low byte first as 0xA7, 0x0F.
  gif.Raw({0x2C, 0, 0, 0, 0, uint8_t(expected.size()), uint8_t(expected.size() >> 8), 1, 0, 0});
  gif.Raw(code);
  const std::vector<uint8_t> file = gif.Trailer();
  const std::string path = ::testing::TempDir() + "deferred_clear.gif";
  TMemoryStream s;
  s.Write(file.data(), int64_t(file.size()));
  s.SaveToFile(path);
  std::vector<uint8_t> pillow;
  ASSERT_TRUE(PillowIndices(path, pillow));
  EXPECT_EQ(pillow, expected);
}

TEST(GifCoders, CutStreamsDecodeWhatTheyHold) {
  const auto pixels = RandomIndices(40 * 30, 4, 3);
  for (const TCoderCase& coder : kCoders) {
    const TSubBlocks blocks = ParseSubBlocks(Encode(coder.coder, pixels, 40, 30, true, 4));
    size_t lastDecoded = 0;
    // Every prefix of the code data is tried, from none of it to all of it, each wrapped again
    // with proper sub-blocks and a terminator.
    for (size_t cut = 0; cut <= blocks.data.size(); ++cut) {
      const std::vector<uint8_t> data(blocks.data.begin(), blocks.data.begin() + int64_t(cut));
      int64_t position = 0;
      const auto out = Decode(WrapCodeStream(4, data), 40, 30, false, position);
      // Rows arrive in interlaced file order; count the leading pixels that match in that order.
      std::vector<uint8_t> fileOrder;
      // The four passes start at rows 0, 4, 2 and 1. The first steps by 8 and the others by twice
      // their start: 8, 4 and 2.
      for (int32_t start : {0, 4, 2, 1})
        for (int32_t row = start; row < 30; row += start == 0 ? 8 : start * 2)
          fileOrder.insert(fileOrder.end(), pixels.begin() + row * 40, pixels.begin() + row * 40 + 40);
      size_t decoded = 0;
      while (decoded < out.size() && out[decoded] == fileOrder[decoded]) ++decoded;
      // Past the first difference only the fill value may stand, so a cut stream never leaves
      // wrong pixels. Four-bit indices end at 15 and cannot be mistaken for 0xEE.
      for (size_t i = decoded; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << coder.name << " cut " << cut;
      // One more byte of data may add pixels but must not take any away.
      EXPECT_GE(decoded, lastDecoded);
      lastDecoded = decoded;
    }
    EXPECT_EQ(lastDecoded, pixels.size());
  }
}

TEST(GifCoders, EmptyFramesDecodeNothingAndEndAfterTheData) {
  for (bool interlaced : {false, true}) {
    const auto code = NineBitCodes({256, 1, 1, 1, 257});
    TMemoryStream s;
    s.Write(code.data(), int64_t(code.size()));
    s.SetPosition(0);
    // With a width of 0 there is no room for pixels, so this one byte stands in for the picture
    // and any write at its start would change it.
    uint8_t sentinel = 0xEE;
    GIFLZWDecompress(s, 0, 3, interlaced, &sentinel);
    EXPECT_EQ(sentinel, 0xEE);
    // Even with nothing to store, the decoder has to pass the whole data, so that the block after
    // them can be read.
    EXPECT_EQ(s.GetPosition(), int64_t(code.size()));
  }
}

TEST(GifCoders, SurplusDataAfterTheLastInterlacedRowIsDropped) {
  // 2 x 3 interlaced, then three more pixels: nothing may land in the top row again.
  const auto code = NineBitCodes({256, 1, 1, 2, 2, 3, 3, 0, 0, 0, 257});
  int64_t position = 0;
  // The file order for three rows is 0, 2, 1, so the pairs 1 1, 2 2 and 3 3 land in rows 0, 2 and
  // 1. The three zeros left over must not overwrite row 0.
  EXPECT_EQ(Decode(code, 2, 3, true, position), (std::vector<uint8_t>{1, 1, 3, 3, 2, 2}));
}

}  // namespace

#include "imaging/io/format_registry.h"
#include "imaging/params/io_params.h"

namespace {

TEST(GifCoders, InstalledWithoutStartUp) {
  // The coders are checked before anything else is called, so they have to be in place without any
  // set-up by the program. New parameter objects take them over, as the next checks show.
  EXPECT_EQ(DefGIF_LZWDECOMPFUNC, &GIFLZWDecompress);
  EXPECT_EQ(DefGIF_LZWCOMPFUNC, &GIFLZWCompress);
  const TIOParamsVals params(nullptr);
  EXPECT_EQ(params.GIF_LZWDecompress, &GIFLZWDecompress);
  EXPECT_EQ(params.GIF_LZWCompress, &GIFLZWCompress);
  KVUpdateGIFStatus();
  const PKVFileFormatInfo gif = KVFileFormatGetInfo(2);
  ASSERT_NE(gif, nullptr);
  EXPECT_NE(gif->ReadFunction, nullptr);
  EXPECT_NE(gif->WriteFunction, nullptr);
}

}  // namespace
