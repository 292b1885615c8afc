/*
 * Builds tiny TIFF files byte by byte in memory and checks what the tag loader and the value
 * readers make of them. Directory lays out a header with one directory, TLoaded runs the loader on
 * the bytes, and the tests then ask the loaded environment for values by tag number. Other cases
 * walk linked directories that loop, tell plain TIFF from DNG, and send a title through the full
 * image reader. The offsets in the entries are worked out by hand, so a change to Directory's
 * layout breaks them.
 */
#include <gtest/gtest.h>

#include "imaging/formats/tiff_tags.h"
#include "tiff_test_support.h"

namespace {

// A directory at offset 8 with the given 12-byte entries (file byte order) and a next link.
std::vector<uint8_t> Directory(bool little, const std::vector<std::vector<uint8_t>>& entries, uint32_t next,
                               const std::vector<uint8_t>& tail = {}) {
  // Both headers hold the byte order mark, 42 and the offset 8, so the directory starts right
  // after them.
  std::vector<uint8_t> out = little ? std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}
                                    : std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8};
  const uint16_t n = uint16_t(entries.size());
  if (little) out.push_back(uint8_t(n)), out.push_back(uint8_t(n >> 8));
  else out.push_back(uint8_t(n >> 8)), out.push_back(uint8_t(n));
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(little ? next >> (8 * i) : next >> (24 - 8 * i)));
  // The tail starts at 8 + 2 + 12 * entries + 4, which is 26 for one entry and 74 for five;
  // entries that point to data rely on this.
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The stream is a member beside env, so it still exists when a test calls the value readers after
// the constructor has returned.
struct TLoaded {
  TMemoryStream stream;
  TTIFFEnv env;
  int32_t count = 0;
  bool ok = false;
  explicit TLoaded(const std::vector<uint8_t>& bytes, int32_t index = 0) {
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    ok = TIFFLoadTags(stream, count, index, env);
  }
};

TEST(TiffTags, ValuesInBothByteOrders) {
  // SHORT 5; SHORT count 2 (7, 9); ASCII "ab\0x" inline; RATIONAL x2 at 38; SRATIONAL -1/3 at 54
  const std::vector<uint8_t> tail = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3};
  auto tailLE = tail;
  // The tail is six 32-bit numbers, so reversing each group of four bytes gives the little-endian
  // form: 1/2 and 3/4 at 74, then -1/3 at 74 + 16 = 90.
  for (size_t i = 0; i < tailLE.size(); i += 4) std::reverse(tailLE.begin() + int64_t(i), tailLE.begin() + int64_t(i) + 4);
  // Entries start at 10; 5 entries end at 70, the link at 74: data from 74.
  const TLoaded mm(Directory(false, {{1, 0, 0, 3, 0, 0, 0, 1, 0, 5, 0, 0},
                                      {1, 1, 0, 3, 0, 0, 0, 2, 0, 7, 0, 9},
                                      {1, 2, 0, 2, 0, 0, 0, 4, 'a', 'b', 0, 'x'},
                                      {1, 3, 0, 5, 0, 0, 0, 2, 0, 0, 0, 74},
                                      {1, 4, 0, 10, 0, 0, 0, 1, 0, 0, 0, 90}}, 0, tail));
  const TLoaded ii(Directory(true, {{0, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0},
                                     {1, 1, 3, 0, 2, 0, 0, 0, 7, 0, 9, 0},
                                     {2, 1, 2, 0, 4, 0, 0, 0, 'a', 'b', 0, 'x'},
                                     {3, 1, 5, 0, 2, 0, 0, 0, 74, 0, 0, 0},
                                     {4, 1, 10, 0, 1, 0, 0, 0, 90, 0, 0, 0}}, 0, tailLE));
  for (const TLoaded* t : {&mm, &ii}) {
    ASSERT_TRUE(t->ok);
    EXPECT_EQ(TIFFReadSingleValDef(t->env, 256, 0), 5);
    EXPECT_EQ(TIFFReadIndexValN(t->env, 256, 0), 5);
    // Tag 256 holds one value, so index 1 is past its end and reads as 0.
    EXPECT_EQ(TIFFReadIndexValN(t->env, 256, 1), 0);
    EXPECT_EQ(TIFFReadIndexValN(t->env, 257, 0), 7);
    EXPECT_EQ(TIFFReadIndexValN(t->env, 257, 1), 9);
    std::string text;
    TIFFReadString(t->env, 258, text);
    // The count of 4 decides the length: the inner NUL and the byte after it both stay.
    EXPECT_EQ(text, std::string("ab\0x", 4));
    EXPECT_DOUBLE_EQ(TIFFReadRationalIndex(t->env, 259, 1), 0.75);
    EXPECT_EQ(TIFFReadRationalIndex(t->env, 259, 2), 0);
    EXPECT_DOUBLE_EQ(TIFFReadSingleRational(t->env, 260), -1.0 / 3);
    std::vector<int64_t> values;
    EXPECT_EQ(TIFFReadArrayIntegers(t->env, values, 257), 2);
    EXPECT_EQ(values, (std::vector<int64_t>{7, 9}));
    // Tag 999 is in neither file, so the caller's default comes back.
    EXPECT_EQ(TIFFReadSingleValDef(t->env, 999, 42), 42);
  }
}

TEST(TiffTags, DirectoryWalkEndsOnLoopsAndMissingDirectories) {
  const std::vector<uint8_t> entry = {0, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  // Directory A at 8 (18 bytes), B at 26 linking back to A.
  std::vector<uint8_t> cycle = Directory(true, {entry}, 26);
  // B holds one entry and links to 8; A takes 2 + 12 + 4 = 18 bytes from 8, which puts B at 26.
  std::vector<uint8_t> b = {1, 0};
  b.insert(b.end(), entry.begin(), entry.end());
  b.insert(b.end(), {8, 0, 0, 0});
  cycle.insert(cycle.end(), b.begin(), b.end());
  cycle.resize(cycle.size() + 4, 0);
  EXPECT_FALSE(TLoaded(cycle, 5).ok);
  // Index 5 does not exist, so the walk follows the links until they repeat and still reports the
  // two distinct directories.
  EXPECT_EQ(TLoaded(cycle, 5).count, 2);
  std::vector<uint8_t> self = Directory(true, {entry}, 8);
  self.resize(self.size() + 4, 0);
  EXPECT_EQ(TLoaded(self, 3).count, 1);
  EXPECT_TRUE(TLoaded(self, 0).ok);
}

TEST(TiffTags, DetectionTellsTiffFromDng) {
  auto detect = [](const std::vector<uint8_t>& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    // Braces evaluate left to right and nothing seeks between the calls, so the DNG check starts
    // wherever the TIFF check left the stream.
    return std::pair{IsTIFFStream(s), IsDNGStream(s)};
  };
  const std::vector<uint8_t> plain = Directory(true, {{0, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0}}, 0, {0, 0, 0, 0});
  EXPECT_EQ(detect(plain), std::pair(true, false));
  // Tag 0xC612 is DNGVersion, here 1.4.0.0.
  const std::vector<uint8_t> dng = Directory(true, {{0x12, 0xC6, 1, 0, 4, 0, 0, 0, 1, 4, 0, 0}}, 0, {0, 0, 0, 0});
  EXPECT_EQ(detect(dng), std::pair(true, true));
  // Tag 262 with 0x8023 = 32803 is the colour filter array photometric, enough without a
  // DNGVersion.
  const std::vector<uint8_t> cfa = Directory(true, {{6, 1, 3, 0, 1, 0, 0, 0, 0x23, 0x80, 0, 0}}, 0, {0, 0, 0, 0});
  EXPECT_TRUE(detect(cfa).second);
  // Sub-directories and a TIFF/EP id on a small main image.
  const std::vector<uint8_t> ep = Directory(true, {{0, 1, 3, 0, 1, 0, 0, 0, 160, 0, 0, 0}, {1, 1, 3, 0, 1, 0, 0, 0, 120, 0, 0, 0},
                                                   {0x4A, 1, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0},
                                                   {0x16, 0x92, 1, 0, 4, 0, 0, 0, 1, 0, 0, 0}}, 0, {0, 0, 0, 0});
  EXPECT_TRUE(detect(ep).second);
  std::vector<uint8_t> large = ep;
  // The first entry starts at 10 and its value field 8 bytes later, so byte 18 is the low byte of
  // the width.
  large[18] = 200;  // width 200
  EXPECT_FALSE(detect(large).second);
  std::vector<uint8_t> mm = Directory(false, {{1, 0, 0, 3, 0, 0, 0, 1, 0, 5, 0, 0}}, 0, {0, 0, 0, 0});
  EXPECT_TRUE(detect(mm).first);
  // Byte 8 is the high byte of the big-endian entry count, which becomes 0xBA01 = 47617 entries in
  // a file of a few bytes.
  mm[8] = 0xBA;
  EXPECT_FALSE(detect(mm).first);
}

TEST(TiffTags, XPTitleReadsUpToItsTerminator) {
  TTiffBuilder b;
  b.Short(256, {1});
  b.Short(257, {1});
  b.Short(258, {8});
  b.Short(262, {1});
  // Eight bytes are four UTF-16 little-endian units, the last a NUL that must not end up in the
  // title.
  b.Raw(40091, 1, 8, {'a', 0, 'b', 0, 'c', 0, 0, 0});
  TTiffRead r;
  r.ReadBytes(b.Build({9}), true);
  EXPECT_EQ(r.params.EXIF_XPTitle, u"abc");
}

}  // namespace
