// The IIM byte form of the IPTC list.
#include <gtest/gtest.h>

#include "imaging/params/iptc_list.h"

namespace {

std::vector<uint8_t> Save(const TKVIPTCInfoList& list, bool header) {
  std::vector<uint8_t> b;
  list.SaveToStandardBuffer(b, header);
  return b;
}

TEST(IptcBuffer, PrefixHeaderPadAndLongRecords) {
  TKVIPTCInfoList list;
  EXPECT_TRUE(Save(list, true).empty());
  list.AddStringItem(2, 0, "xx");  // the record version is always written by the prefix
  EXPECT_EQ(Save(list, false), (std::vector<uint8_t>{0x1C, 2, 0, 0, 2, 0, 2, 0}));
  const std::vector<uint8_t> headed = Save(list, true);
  ASSERT_EQ(headed.size(), 34u);
  EXPECT_EQ(std::string(headed.begin(), headed.begin() + 18), std::string("Photoshop 3.0\0008BIM", 18));
  EXPECT_EQ(headed[25], 7);  // resource size: the records without the pad byte

  list.Clear();
  list.AddStringItem(2, 120, std::string(40000, 'c'));
  list.AddStringItem(2, 5, "title");
  const std::vector<uint8_t> b = Save(list, false);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 7, b.begin() + 16), (std::vector<uint8_t>{0x1C, 2, 120, 0x80, 0x04, 0, 0, 0x9C, 0x40}));
  TKVIPTCInfoList back;
  back.LoadFromStandardBuffer(b.data(), int64_t(b.size()));
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_EQ(back.GetStrings(1), std::string(40000, 'c'));
  EXPECT_EQ(back.GetStrings(2), "title");
  EXPECT_FALSE(back.UserChanged);
  back.LoadFromStandardBuffer(b.data(), 0);
  EXPECT_EQ(back.GetCount(), 0);
  EXPECT_TRUE(back.UserChanged);
}

TEST(IptcBuffer, ACutBufferKeepsTheWholeRecordsBeforeTheCut) {
  TKVIPTCInfoList list;
  list.AddStringItem(2, 5, "one");
  list.AddStringItem(2, 25, "two words");
  list.AddStringItem(2, 120, "");  // no data: not written
  list.AddStringItem(2, 116, "c");
  std::vector<uint8_t> b = Save(list, true);
  const size_t ends[] = {22 + 4 + 7, 22 + 4 + 7 + 8, 22 + 4 + 7 + 8 + 14, 22 + 4 + 7 + 8 + 14 + 6};
  for (size_t cut = 0; cut <= b.size(); ++cut) {
    std::vector<uint8_t> part(b.begin(), b.begin() + cut);
    TKVIPTCInfoList back;
    back.LoadFromStandardBuffer(part.data(), int64_t(part.size()));
    int32_t whole = 0;
    for (size_t e : ends) whole += cut >= e ? 1 : 0;
    EXPECT_EQ(back.GetCount(), whole) << "cut at " << cut;
  }
  b.insert(b.end() - 1, {0x1C, 2, 5});  // garbage after the records
  TKVIPTCInfoList back;
  back.LoadFromStandardBuffer(b.data(), int64_t(b.size()));
  EXPECT_EQ(back.GetCount(), 4);
}

TEST(IptcBuffer, HostileExtendedLengthsStopCleanly) {
  for (uint32_t length : {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::vector<uint8_t> b = {0x1C, 2, 5, 0x80, 0x04, uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                              uint8_t(length), 'a', 'b'};
    TKVIPTCInfoList list;
    list.LoadFromStandardBuffer(b.data(), int64_t(b.size()));
    EXPECT_EQ(list.GetCount(), 0);
    b.resize(7);  // extended form cut inside its length
    list.LoadFromStandardBuffer(b.data(), int64_t(b.size()));
    EXPECT_EQ(list.GetCount(), 0);
  }
}

}  // namespace

namespace {
// A resource size whose low byte equals the record marker must not be read as a record.
TEST(IptcBuffer, ResourceSizeByteIsNotARecord) {
  TKVIPTCInfoList list;
  list.AddStringItem(2, 5, std::string(16, 'd'));  // records of 28 bytes: size field ends in 0x1C
  std::vector<uint8_t> b;
  list.SaveToStandardBuffer(b, true);
  ASSERT_EQ(b[25], 0x1C);
  TKVIPTCInfoList back;
  back.LoadFromStandardBuffer(b.data(), int64_t(b.size()));
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.GetStrings(1), std::string(16, 'd'));
}
}  // namespace
