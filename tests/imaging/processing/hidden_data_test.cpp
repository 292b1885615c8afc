// Hidden data in the lowest bits of the colour bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// The carrier: every colour byte, rows top to bottom.
std::vector<uint8_t> Carrier(TKVBitmap& b) { return PixelsOf(b); }

// Pairs one uniformly filled image with the processor that hides data in it, so that a test can
// predict each carrier byte. The image is declared before the processor and therefore destroyed
// after it, which keeps the attached pointer valid for the processor's whole life.
struct THidden {
  TKVBitmap image;
  TLoggedProc logged;
  THidden(int32_t w, int32_t h, uint8_t fill) {
    image.Assign(Uniform(w, h, Grey(fill)).get());
    logged.proc.SetAttachedKVBitmap(&image);
  }
  TKelvoraProc& proc() { return logged.proc; }
};

}  // namespace

TEST(HiddenData, TextReadsBackAndOnlyItsCarrierBytesMoveByOne) {
  THidden h(100, 100, 0);
  FillNoise(h.image);
  const std::vector<uint8_t> before = Carrier(h.image);
  // 30000 colour bytes carry one bit each, which makes 3750 bytes; the header takes 8 of them and
  // 3742 remain.
  EXPECT_EQ(h.proc().GetHiddenDataSpace(), 100 * 100 * 3 / 8 - 8);
  EXPECT_EQ(h.proc().WriteHiddenText("abc"), 3);
  EXPECT_EQ(h.proc().ReadHiddenText(), "abc");
  const std::vector<uint8_t> after = Carrier(h.image);
  for (size_t i = 0; i < after.size(); ++i) {
    // The 8 header bytes and 3 text bytes are 88 bits, so they occupy carrier bytes 0 to 87.
    if (i >= 88)
      ASSERT_EQ(after[i], before[i]) << i;
    else
      ASSERT_LE(std::abs(after[i] - before[i]), 1) << i;
  }
  EXPECT_EQ(h.proc().GetUndoCaptions(0), "WriteHiddenData");
}

TEST(HiddenData, BitsLandLowestFirstAndTheNoneMarkLeavesTheLastHeaderByte) {
  struct TCase {
    uint8_t fill;
    std::vector<uint8_t> data;
    int32_t n, returned;
    std::function<uint8_t(size_t)> expected;  // carrier byte i after the write
  };
  // Header bits occupy carrier bytes 0 to 63, the length starting at 32, and data starts at 64.
  // 0xA5 has bits 0, 2, 5 and 7 set, hence 64, 66, 69 and 71. A fill of 255 makes cleared bits
  // visible as 254.
  const TCase cases[] = {
      {0, {0xA5}, 1, 1,
       [](size_t i) { return uint8_t(i == 32 || i == 64 || i == 66 || i == 69 || i == 71); }},
      {255, {}, 0, 0, [](size_t i) { return uint8_t(i < 64 ? 254 : 255); }},
      {255, {7}, 1, 1,
       [](size_t i) {
         if (i < 64) return uint8_t(i == 32 ? 255 : 254);
         // The value 7 sets bits 0 to 2, so bytes 64 to 66 keep 255, 67 to 71 become 254, and
         // bytes from 72 on lie past the data.
         return uint8_t(i < 67 || i >= 72 ? 255 : 254);
       }},
      {0, {}, -1, -1, [](size_t i) { return uint8_t(i < 56); }},
      {0, {1, 2}, -2, 0, [](size_t) { return uint8_t(0); }},
      {0, {}, 5, 0, [](size_t i) { return uint8_t(i == 32 || i == 34); }},  // no data: the header only
  };
  for (const TCase& c : cases) {
    THidden h(8, 4, c.fill);
    EXPECT_EQ(h.proc().WriteHiddenData(c.data.empty() ? nullptr : c.data.data(), c.n), c.returned) << c.n;
    const std::vector<uint8_t> carrier = Carrier(h.image);
    for (size_t i = 0; i < carrier.size(); ++i) ASSERT_EQ(carrier[i], c.expected(i)) << "n " << c.n << " byte " << i;
  }
  THidden none(8, 4, 0);
  none.proc().WriteHiddenData(nullptr, -1);
  // The mark written for -1 reads back as a length of 0, not as a huge or negative one.
  EXPECT_EQ(none.proc().ReadHiddenData(nullptr, 0), 0);
}

TEST(HiddenData, OversizeWritesReturnWhatWasStored) {
  THidden h(8, 4, 0);  // 96 carrier bytes: the header and 4 data bytes
  EXPECT_EQ(h.proc().GetHiddenDataSpace(), 4);
  EXPECT_EQ(h.proc().WriteHiddenData("0123456789", 10), 4);
  char read[11] = "xxxxxxxxxx";
  // The header keeps the requested length of 10 although 4 bytes were stored, so reading reports
  // 10 and leaves the last six characters of the buffer alone.
  EXPECT_EQ(h.proc().ReadHiddenData(read, 10), 10);
  EXPECT_EQ(std::string(read), "0123xxxxxx");
  EXPECT_EQ(h.proc().ReadHiddenData(read, 2), 10);
  EXPECT_EQ(h.proc().ReadHiddenData(nullptr, 10), 10);
}

TEST(HiddenData, ImagesTooSmallForTheHeaderReadNothing) {
  THidden h(4, 4, 0);
  // 48 carrier bytes hold 6 bytes, 2 short of the header, and the space is reported as negative
  // instead of being cut to 0.
  EXPECT_EQ(h.proc().GetHiddenDataSpace(), -2);
  EXPECT_EQ(h.proc().WriteHiddenData(nullptr, 0), 0);
  EXPECT_EQ(h.proc().ReadHiddenData(nullptr, 0), 0);
  h.proc().ClearHiddenText();
  EXPECT_EQ(h.proc().ReadHiddenText(), "");
}

TEST(HiddenData, ClearingWritesTwiceAndFinishesThreeTimes) {
  THidden h(30, 20, 0);
  FillNoise(h.image);
  h.proc().SetUndoLimit(2);
  h.proc().WriteHiddenText("hello");
  // Drops the events of the first write, so that the finishes counted below come from the clearing
  // alone.
  h.logged.events.clear();
  h.proc().ClearHiddenText();
  EXPECT_EQ(h.proc().UndoCount(), 2);
  EXPECT_EQ(h.proc().GetUndoCaptions(1), "WriteHiddenData");
  EXPECT_EQ(h.logged.Finishes(), 3);
  EXPECT_EQ(h.proc().ReadHiddenData(nullptr, 0), 0);
  EXPECT_EQ(h.proc().ReadHiddenText(), "");
  const std::vector<uint8_t> carrier = Carrier(h.image);
  for (size_t i = 0; i < carrier.size() / 8 * 8; ++i) ASSERT_EQ(carrier[i] & 1, 0) << i;
}

TEST(HiddenData, SixteenBitImagesAreReadFromACopyAndWritesCanBeUndone) {
  THidden h(40, 30, 0);
  FillNoise(h.image);
  h.proc().WriteHiddenText("deep");
  h.image.SetPixelFormat(kv48RGB);
  TKVBitmap before;
  before.Assign(&h.image);
  // The lowest bits survive the change to 16 bits per channel, and reading must not convert the
  // attached image itself.
  EXPECT_EQ(h.proc().ReadHiddenText(), "deep");
  EXPECT_EQ(h.proc().GetHiddenDataSpace(), 40 * 30 * 3 / 8 - 8);
  EXPECT_TRUE(SameImage(h.image, before));
  h.proc().AutoConvertFormat = false;
  // Without automatic conversion a 16-bit image is refused: no text, no space and nothing written.
  EXPECT_EQ(h.proc().ReadHiddenText(), "");
  EXPECT_EQ(h.proc().GetHiddenDataSpace(), 0);
  EXPECT_EQ(h.proc().WriteHiddenText("x"), 0);
  EXPECT_TRUE(SameImage(h.image, before));
  h.proc().AutoConvertFormat = true;
  h.proc().ClearAllUndo();
  // Unlike reading, writing converts the attached image to kv24RGB, so the undo entry has to
  // restore the format along with the pixels.
  EXPECT_EQ(h.proc().WriteHiddenText("new"), 3);
  EXPECT_EQ(h.image.GetPixelFormat(), kv24RGB);
  h.proc().Undo();
  EXPECT_TRUE(SameImage(h.image, before));
}
