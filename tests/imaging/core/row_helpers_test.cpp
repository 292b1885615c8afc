/*
 * Checks the helpers for row lengths, pixel formats, bit counts, 64-bit arithmetic on 32-bit
 * halves and stream writes against values worked out by hand. Larger sets of inputs sit in local
 * tables, whose loops print the failing input, so a new case is usually one more table entry. The
 * tests share no state. Only the last one carries something from call to call: a failure flag
 * passed through writes to a stub stream with limited room.
 */
#include "imaging/core/row_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/core/pixel_format.h"
#include "platform/exceptions.h"

// The row's bits are rounded up to a multiple of the alignment, also in bits, and returned as
// bytes. For {33, 1, 32}, 33 bits round up to 64, which is 8 bytes; for {3, 24, 64}, 72 bits
// become 128, which is 16. The 0x2AAAAAAA case lands one below the largest int32_t, so it must
// still be accepted.
TEST(RowHelpers, RowLengths) {
  const struct {
    int32_t width, bits, alignment, expected;
  } cases[] = {
      {1, 1, 32, 4}, {33, 1, 32, 8}, {3, 24, 32, 12}, {3, 24, 8, 9}, {5, 4, 16, 4}, {0, 24, 32, 0},
      {1, 1, 8, 1}, {9, 1, 8, 2}, {3, 24, 64, 16}, {0x2AAAAAAA, 24, 8, 0x7FFFFFFE},
      // width x bits of 2^32 no longer wraps to a small row
      {0x8000000, 32, 32, 0x20000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KVBitmapRowLen(c.width, c.bits, c.alignment), c.expected)
        << c.width << " x " << c.bits << " / " << c.alignment;
  // This form takes no alignment and pads to 32 bits: 24 bits and 10 bits both become 4 bytes,
  // where byte alignment would give 3 and 2. A format without a fixed depth gives 0.
  EXPECT_EQ(_PixelFormat2RowLen(1, pf24bit), 4);
  EXPECT_EQ(_PixelFormat2RowLen(10, pf1bit), 4);
  EXPECT_EQ(_PixelFormat2RowLen(10, pfDevice), 0);
}

// The first two rows are too long for the int32_t result and must raise instead of wrapping. The
// others fail on an argument: an alignment of 0, 4, 12 or -32, or a negative width or depth.
TEST(RowHelpers, RowLengthRejectsWhatCannotBeARow) {
  const struct {
    int32_t width, bits, alignment;
  } bad[] = {
      {0x40000000, 24, 32},      // 3 GiB per row
      {0x7FFFFFFF, 32, 8},       // 8 GiB per row
      {3, 24, 0}, {3, 24, 4}, {3, 24, 12}, {3, 24, -32},
      {-1, 24, 32}, {3, -24, 32},
  };
  for (const auto& c : bad)
    EXPECT_THROW(KVBitmapRowLen(c.width, c.bits, c.alignment), Exception)
        << c.width << " x " << c.bits << " / " << c.alignment;
}

TEST(RowHelpers, PixelFormatTranslations) {
  const struct {
    TPixelFormat format;
    int32_t bits;
  } depths[] = {{pf1bit, 1}, {pf4bit, 4}, {pf8bit, 8}, {pf15bit, 15}, {pf16bit, 16}, {pf24bit, 24}, {pf32bit, 32}};
  for (const auto& d : depths) {
    EXPECT_EQ(_Pixelformat2BitCount(d.format), d.bits);
    EXPECT_EQ(_Bitcount2Pixelformat(d.bits), d.format);
  }
  // Formats without a depth give 0, but 0 maps back to pfCustom, so pfDevice does not survive the
  // round trip.
  EXPECT_EQ(_Pixelformat2BitCount(pfDevice), 0);
  EXPECT_EQ(_Pixelformat2BitCount(pfCustom), 0);
  for (int32_t bits : {0, 2, 12, 48, -1}) EXPECT_EQ(_Bitcount2Pixelformat(bits), pfCustom) << bits;

  // This mapping loses information: 4-bit images widen to kv8p, and whatever is neither 1, 4 nor 8
  // bits becomes kv24RGB.
  EXPECT_EQ(KVVCLPixelFormat2KelvoraPixelFormat(pf1bit), kv1g);
  EXPECT_EQ(KVVCLPixelFormat2KelvoraPixelFormat(pf4bit), kv8p);
  EXPECT_EQ(KVVCLPixelFormat2KelvoraPixelFormat(pf8bit), kv8p);
  for (TPixelFormat f : {pfDevice, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom})
    EXPECT_EQ(KVVCLPixelFormat2KelvoraPixelFormat(f), kv24RGB);
}

TEST(RowHelpers, MaskWidthsAndColourBits) {
  EXPECT_EQ(_GetBitCount(0xF800), 5);
  EXPECT_EQ(_GetBitCount(0x001F), 5);
  EXPECT_EQ(_GetBitCount(0x07E0), 6);
  EXPECT_EQ(_GetBitCount(0xFF0000), 8);
  EXPECT_EQ(_GetBitCount(0), 0);
  EXPECT_EQ(_GetBitCount(0x0F0F), 4);  // only the lowest run counts
  // With the top bit set the value is negative, so a sign-extending shift would count copies of
  // the sign bit and give more than 1 here.
  EXPECT_EQ(_GetBitCount(static_cast<int32_t>(0x80000000u)), 1);
  EXPECT_EQ(_GetBitCount(static_cast<int32_t>(0xFF000000u)), 8);
  EXPECT_EQ(_GetBitCount(-1), 32);

  // The result is the smallest power of two that holds the count: 17 needs 5 bits because 16 is
  // too few. Negative counts are read as unsigned, so INT32_MIN is 2^31 and gives 31. Zero gives
  // -1.
  const struct {
    int32_t count, bits;
  } cases[] = {{256, 8}, {255, 8}, {2, 1}, {16, 4}, {17, 5}, {1, 0}, {0, -1}, {3, 2}, {0x40000000, 30},
               {0x40000001, 31}, {INT32_MIN, 31}, {-1, 32}};
  for (const auto& c : cases) EXPECT_EQ(_NColToBitsPixel(c.count), c.bits) << c.count;
}

TEST(RowHelpers, SixtyFourBitHalves) {
  const uint32_t m = 0xFFFFFFFFu;
  // Starting at 7 keeps an untouched output from passing for an expected 0 or 1.
  uint32_t lo = 7, hi = 7;
  EXPECT_FALSE(KVAdd64(m, 0, 1, 0, lo, hi));
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 1u);
  // The return value is the carry out of the upper half: all ones plus one wraps to zero and
  // reports true.
  EXPECT_TRUE(KVAdd64(m, m, 1, 0, lo, hi));
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  EXPECT_FALSE(KVAdd64(0x12345678, 0x9, 0x11111111, 0x20, lo, hi));
  EXPECT_EQ(lo, 0x23456789u);
  EXPECT_EQ(hi, 0x29u);

  // Arguments go low half first, so this compares 2^32 with 2^32 - 1; the high halves decide
  // before the low ones.
  EXPECT_TRUE(KVGreater64(0, 1, m, 0));
  EXPECT_FALSE(KVGreater64(m, 0, 0, 1));
  EXPECT_FALSE(KVGreater64(5, 5, 5, 5));
  EXPECT_TRUE(KVGreater64(6, 5, 5, 5));

  // (2^32 - 1) squared is 2^64 - 2^33 + 1, which fills both halves.
  KVMul64(m, m, lo, hi);
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, 0xFFFFFFFEu);
  KVMul64(0x10000, 0x10000, lo, hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 1u);
}

namespace {
// Accepts at most `room` bytes in total, then nothing.
class TShortStream : public TStream {
public:
  explicit TShortStream(int64_t room) : room_(room) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    // The lower clamp turns a negative count into 0, so the insert below never gets a reversed
    // range.
    const int64_t n = std::max<int64_t>(0, std::min(count, room_));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    written.insert(written.end(), bytes, bytes + n);
    room_ -= n;
    return n;
  }
  int64_t Seek(int64_t, int) override { return static_cast<int64_t>(written.size()); }
  std::vector<uint8_t> written;

private:
  int64_t room_;
};
}  // namespace

TEST(RowHelpers, SafeStreamWriteKeepsTheFailure) {
  const uint8_t data[4] = {1, 2, 3, 4};
  TShortStream roomy(100);
  bool failed = false;
  SafeStreamWrite(roomy, failed, data, 4);
  EXPECT_FALSE(failed);
  SafeStreamWrite(roomy, failed, data, 0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(roomy.written.size(), 4u);

  TShortStream tight(6);
  SafeStreamWrite(tight, failed, data, 4);
  EXPECT_FALSE(failed);
  SafeStreamWrite(tight, failed, data, 4);  // only 2 of 4 taken
  EXPECT_TRUE(failed);

  TShortStream fresh(100);
  // The flag does not suppress the write either: all four bytes still arrive.
  SafeStreamWrite(fresh, failed, data, 4);  // a later good write leaves it set
  EXPECT_TRUE(failed);
  EXPECT_EQ(fresh.written, std::vector<uint8_t>(data, data + 4));

  bool negative = false;
  SafeStreamWrite(fresh, negative, data, -1);
  EXPECT_TRUE(negative);
  EXPECT_EQ(fresh.written.size(), 4u);
}
