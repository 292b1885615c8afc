/*
 * Feeds packed DIBs to _KVCopyDIB2Bitmap2Ex, which fills a TKVDibbitmap and returns the bit count,
 * or 0 when it refuses the data. Good DIBs are compared row by row, and bad ones claim more data
 * than their buffer holds.
 */
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "imaging/core/dib_bitmap.h"
#include "tests/imaging/core/dib_fixtures.h"

TEST(KVCopyDIB2Bitmap2Ex, ReadsOneAnd24BitDibsIntoTheSection) {
  TKVDibbitmap section;
  const std::vector<uint8_t> mono = PackedDib(10, 2, 1, kBlackWhite, {{0xF0, 0x40}, {0x81, 0x00}});
  EXPECT_EQ(_KVCopyDIB2Bitmap2Ex(mono, &section), 1);
  ASSERT_EQ(section.GetPixelFormat(), kv1g);
  EXPECT_EQ(section.GetWidth(), 10);
  EXPECT_EQ(section.GetScanLine(0)[0], 0x81);  // the DIB's last row is the top row
  EXPECT_EQ(section.GetScanLine(1)[0], 0xF0);
  // Ten pixels use two bits of the second byte; the rest is padding and is masked off.
  EXPECT_EQ(section.GetScanLine(1)[1] & 0xC0, 0x40);

  EXPECT_EQ(_KVCopyDIB2Bitmap2Ex(FourColours(), &section), 24);
  ASSERT_EQ(section.GetPixelFormat(), kv24RGB);
  const uint8_t top[6] = {0, 0, 255, 255, 255, 255}, bottom[6] = {255, 0, 0, 0, 255, 0};
  EXPECT_EQ(std::memcmp(section.GetScanLine(0), top, 6), 0);
  EXPECT_EQ(std::memcmp(section.GetScanLine(1), bottom, 6), 0);
}

TEST(KVCopyDIB2Bitmap2Ex, HostileDibsLeaveTheSectionEmpty) {
  std::vector<uint8_t> huge = FourColours();
  TKVBitmapInfoHeader header = *HeaderOf(huge);
  header.biWidth = 60000;
  header.biHeight = 60000;
  std::memcpy(huge.data(), &header, sizeof header);
  std::vector<uint8_t> truncated = FourColours();
  truncated.resize(truncated.size() - 5);
  std::vector<uint8_t> tableless = PackedDib(8, 1, 8, {}, {{1, 2, 3, 4, 5, 6, 7, 8}});
  TKVBitmapInfoHeader wide = *HeaderOf(tableless);
  // At 4 bytes an entry this table takes 2^32 bytes, a size that would wrap to 0 in 32 bits and
  // seem to fit.
  wide.biClrUsed = 0x40000000;  // a table far past the end
  std::memcpy(tableless.data(), &wide, sizeof wide);
  for (const std::vector<uint8_t>* dib : {&huge, &truncated, &tableless}) {
    TKVDibbitmap section;
    // Allocated beforehand, so that the checks show a refused DIB also clears what the section
    // held.
    section.AllocateBits(3, 3, 24);
    EXPECT_EQ(_KVCopyDIB2Bitmap2Ex(*dib, &section), 0);
    EXPECT_EQ(section.GetPixelFormat(), kvnull);
    EXPECT_EQ(section.GetBits(), nullptr);
  }
  EXPECT_EQ(_KVCopyDIB2Bitmap2Ex(std::span<const uint8_t>(), nullptr), 0);
}
