/*
 * Checks the bit-run copy, single-bit access and the swaps of first and third samples. _CopyBits
 * is held against a simple model that looks up one bit at a time: inside the run the destination
 * must equal the shifted source, and outside it the old bits must remain. Later tests cover long
 * runs, copying within one row, arguments that must do nothing, and a source shorter than the run.
 */
#include "imaging/core/engines/bitmap_copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// Bit 0 is the top bit of the first byte, the order _GetPixelbw and _SetPixelbw use too.
bool BitAt(const std::vector<uint8_t>& row, int x) { return row[x / 8] & (0x80 >> (x % 8)); }

// A row of 5 bytes with a pattern that is neither all set nor all clear.
std::vector<uint8_t> Row(uint8_t seed) {
  std::vector<uint8_t> row(5);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(seed * 37 + i * 101 + 13);
  return row;
}
}  // namespace

TEST(CopyBits, MatchesABitByBitOracle) {
  // All 64 pairs of bit offsets meet runs of 1 to 17 bits. That covers runs within one byte, runs
  // that end on a byte boundary and, at offset 7 with 17 bits, runs that touch three bytes.
  for (int sourceBit = 0; sourceBit < 8; ++sourceBit)
    for (int destBit = 0; destBit < 8; ++destBit)
      for (int count = 1; count <= 17; ++count) {
        const std::vector<uint8_t> source = Row(1);
        std::vector<uint8_t> dest = Row(2);
        const std::vector<uint8_t> before = dest;
        _CopyBits(dest.data(), source.data(), destBit, sourceBit, count, static_cast<int32_t>(source.size()));
        for (int x = 0; x < 40; ++x) {
          const bool inRun = x >= destBit && x < destBit + count;
          ASSERT_EQ(BitAt(dest, x), inRun ? BitAt(source, x - destBit + sourceBit) : BitAt(before, x))
              << "source bit " << sourceBit << ", dest bit " << destBit << ", count " << count << ", x " << x;
        }
      }
}

TEST(CopyBits, FarPositionsLongRunsAndOverlap) {
  std::vector<uint8_t> source(64), dest(64, 0);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 29 + 7);
  _CopyBits(dest.data(), source.data(), 21, 130, 300, 64);
  for (int x = 0; x < 512; ++x)
    ASSERT_EQ(BitAt(dest, x), x >= 21 && x < 321 ? BitAt(source, x - 21 + 130) : false) << x;

  // In place, shifting a row left by three bits.
  std::vector<uint8_t> row = source;
  // Source and destination are the same row, so each source bit must be read before the copy,
  // moving towards the end, overwrites it.
  _CopyBits(row.data(), row.data(), 0, 3, 400, 64);
  for (int x = 0; x < 400; ++x) ASSERT_EQ(BitAt(row, x), BitAt(source, x + 3)) << x;
}

TEST(CopyBits, NothingIsWrittenForAnEmptyRunOrANegativePosition) {
  const std::vector<uint8_t> source(4, 0xFF);
  std::vector<uint8_t> dest(4, 0);
  _CopyBits(dest.data(), source.data(), 0, 0, 0, 4);
  _CopyBits(dest.data(), source.data(), -1, 0, 8, 4);
  _CopyBits(dest.data(), source.data(), 0, -1, 8, 4);
  _CopyBits(dest.data(), source.data(), 0, 0, -5, 4);
  EXPECT_EQ(dest, std::vector<uint8_t>(4, 0));
}

TEST(CopyBits, NeverReadsPastSourceLength) {
  // Exactly two bytes: ASan reports any read beyond them.
  auto source = std::make_unique<uint8_t[]>(2);
  source[0] = 0xFF;
  source[1] = 0xFF;
  std::vector<uint8_t> dest(4, 0);
  _CopyBits(dest.data(), source.get(), 2, 5, 20, 2);  // the run wants 4 source bytes
  // The source has 16 bits and the run starts at bit 5, so 16 - 5 = 11 set bits arrive and the
  // other nine are written as 0.
  for (int x = 0; x < 32; ++x) ASSERT_EQ(BitAt(dest, x), x >= 2 && x < 2 + 11) << x;  // past the end reads as 0
  _CopyBits(dest.data(), source.get(), 0, 40, 8, 2);  // starts beyond the source
  EXPECT_EQ(dest[0], 0);
}

TEST(PixelBits, GetAndSetSingleBitsMostSignificantFirst) {
  uint8_t row[2] = {0, 0};
  _SetPixelbw(row, 0, 1);
  // Any non-zero value sets the bit, so 5 works like 1.
  _SetPixelbw(row, 9, 5);
  EXPECT_EQ(row[0], 0x80);
  EXPECT_EQ(row[1], 0x40);
  // Compared with 0 and not with 1, as callers may only tell zero from non-zero.
  EXPECT_NE(_GetPixelbw(row, 9), 0);
  EXPECT_EQ(_GetPixelbw(row, 8), 0);
  _SetPixelbw(row, 0, 0);
  EXPECT_EQ(row[0], 0);
}

TEST(SampleSwaps, FirstAndThirdSamplesChangePlaces) {
  const TRGB source[2] = {{1, 2, 3}, {4, 5, 6}};
  TRGB copy[2];
  _CopyBGR_RGB(copy, source, 2);
  EXPECT_EQ(copy[0], (TRGB{3, 2, 1}));
  EXPECT_EQ(copy[1], (TRGB{6, 5, 4}));
  _BGR2RGB(copy, 1);
  EXPECT_EQ(copy[0], (TRGB{1, 2, 3}));
  // The pixel count is the last argument. The 99 must have no effect; taken as a count it would
  // run far past the two pixels.
  _RGB2BGR(copy, 99, 2);
  EXPECT_EQ(copy[0], (TRGB{3, 2, 1}));
  EXPECT_EQ(copy[1], (TRGB{4, 5, 6}));

  const TRGB48 wide[1] = {{1000, 2000, 3000}};
  TRGB48 wideCopy[1];
  _CopyBGR_RGB48(wideCopy, wide, 1);
  EXPECT_EQ(wideCopy[0], (TRGB48{3000, 2000, 1000}));
  _BGR2RGB48(wideCopy, 1);
  EXPECT_EQ(wideCopy[0], (TRGB48{1000, 2000, 3000}));
}
