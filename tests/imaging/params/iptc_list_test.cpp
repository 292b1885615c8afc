/*
 * Exercises the IPTC item list through its public calls: edits by index, the changed flag, deep
 * copying and the binary stream form in both directions. Describe flattens a list to text, so one
 * comparison covers order, record numbers, data sets and values, while Saved and Load carry raw
 * bytes through a memory stream. The stream tests fix the layout byte for byte, then feed damaged
 * input, which has to raise EReadError and leave both the items and the flag as they were.
 */
#include "imaging/params/iptc_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace {
// Values go in unescaped and with embedded zero bytes, so an expected text holding a zero has to
// be built with an explicit length. An empty list gives an empty string.
std::string Describe(const TKVIPTCInfoList& list) {
  std::string text;
  for (int32_t i = 0; i < list.GetCount(); ++i)
    text += std::to_string(list.GetRecordNumber(i)) + ":" + std::to_string(list.GetDataSet(i)) + "=" +
            list.GetStrings(i) + ";";
  return text;
}

// The bytes are copied out because the memory belongs to the local stream and is gone once this
// returns.
std::vector<uint8_t> Saved(const TKVIPTCInfoList& list) {
  TMemoryStream stream;
  list.SaveToStream(stream);
  const auto* p = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(p, p + stream.GetSize());
}

void Load(TKVIPTCInfoList& list, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end; without the rewind the loader would find no bytes at
  // all.
  stream.SetPosition(0);
  list.LoadFromStream(stream);
}
}  // namespace

TEST(IPTCInfoList, ItemOperations) {
  TKVIPTCInfoList list;
  EXPECT_EQ(list.AddStringItem(2, 5, "title"), 0);
  const uint8_t raw[3] = {'a', 0, 'b'};
  // The explicit length carries the zero byte through: three bytes go in and three come back, with
  // no stop at a terminator.
  EXPECT_EQ(list.AddBufferItem(2, 25, raw, 3), 1);
  EXPECT_EQ(list.GetStrings(1), std::string("a\0b", 3));
  list.InsertStringItem(0, 2, 120, "caption");
  EXPECT_EQ(Describe(list), "2:120=caption;2:5=title;2:25=" + std::string("a\0b", 3) + ";");
  EXPECT_EQ(list.IndexOf(2, 5), 1);
  EXPECT_EQ(list.IndexOf(5, 2), -1);
  // Index 1 holds 2:5=title here. The three setters rewrite it in place to 1:90=charset, and the
  // item keeps its position.
  list.SetRecordNumber(1, 1);
  list.SetDataSet(1, 90);
  list.SetStrings(1, "charset");
  list.DeleteItem(2);
  EXPECT_EQ(Describe(list), "2:120=caption;1:90=charset;");
  // GetStrings answers a bad index with an empty string, whereas GetRecordNumber, DeleteItem and
  // InsertStringItem raise for one.
  EXPECT_EQ(list.GetStrings(2), "");
  EXPECT_EQ(list.GetStrings(-1), "");
  EXPECT_THROW(list.GetRecordNumber(2), EListError);
  EXPECT_THROW(list.DeleteItem(-1), EListError);
  EXPECT_THROW(list.InsertStringItem(3, 2, 0, "x"), EListError);
  EXPECT_THROW(list.AddBufferItem(2, 0, raw, -1), Exception);
}

TEST(IPTCInfoList, EveryChangeSetsTheChangedFlag) {
  const std::vector<std::pair<const char*, std::function<void(TKVIPTCInfoList&)>>> changes = {
      {"AddStringItem", [](TKVIPTCInfoList& l) { l.AddStringItem(2, 1, "x"); }},
      {"AddBufferItem", [](TKVIPTCInfoList& l) { l.AddBufferItem(2, 1, "x", 1); }},
      {"InsertStringItem", [](TKVIPTCInfoList& l) { l.InsertStringItem(0, 2, 1, "x"); }},
      {"SetRecordNumber", [](TKVIPTCInfoList& l) { l.SetRecordNumber(0, 3); }},
      {"SetDataSet", [](TKVIPTCInfoList& l) { l.SetDataSet(0, 3); }},
      {"SetStrings", [](TKVIPTCInfoList& l) { l.SetStrings(0, "y"); }},
      {"DeleteItem", [](TKVIPTCInfoList& l) { l.DeleteItem(0); }},
      {"Clear", [](TKVIPTCInfoList& l) { l.Clear(); }},
      {"Assign", [](TKVIPTCInfoList& l) { TKVIPTCInfoList other; l.Assign(&other); }},
      {"LoadFromStream", [](TKVIPTCInfoList& l) { Load(l, {0, 0, 0, 0, 0, 0, 0, 0}); }},
  };
  for (const auto& [name, change] : changes) {
    TKVIPTCInfoList list;
    list.AddStringItem(2, 0, "v");
    // The AddStringItem above already raised the flag, so it is lowered to let only the tested
    // change raise it again. The item itself is needed because several changes address index 0.
    list.UserChanged = false;
    change(list);
    EXPECT_TRUE(list.UserChanged) << name;
  }
  TKVIPTCInfoList list;
  EXPECT_FALSE(list.UserChanged);
  list.Assign(nullptr);
  EXPECT_FALSE(list.UserChanged);
}

TEST(IPTCInfoList, AssignIsADeepCopy) {
  TKVIPTCInfoList source, target;
  source.AddStringItem(2, 120, "caption");
  target.AddStringItem(1, 1, "old");
  target.Assign(&source);
  source.SetStrings(0, "changed");
  EXPECT_EQ(Describe(target), "2:120=caption;");
}

TEST(IPTCInfoList, StreamFormIsByteExactAndLoadsBack) {
  TKVIPTCInfoList list;
  list.AddStringItem(2, 120, "ab");
  list.AddStringItem(1, 90, "");
  // Little-endian int32 fields: a leading value, the count 2, then record number, data set, length
  // and bytes for each item. An empty value is still written, with length 0.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 2, 0, 0, 0,                          //
                                         2, 0, 0, 0, 120, 0, 0, 0, 2, 0, 0, 0, 'a', 'b',  //
                                         1, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Saved(list), expected);

  std::vector<uint8_t> withLeadingValue = expected;
  withLeadingValue[0] = 9;  // ignored on loading
  TKVIPTCInfoList loaded;
  // This item must be gone afterwards, which shows that loading replaces the contents and does not
  // append.
  loaded.AddStringItem(3, 3, "replaced");
  Load(loaded, withLeadingValue);
  EXPECT_EQ(Describe(loaded), "2:120=ab;1:90=;");
}

TEST(IPTCInfoList, HostileStreamsRaiseAndLeaveTheListAlone) {
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {0, 0, 0, 0, 1, 0},
      {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},                                           // count -1
      {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},                                           // count 2^31 - 1
      {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},       // length -1
      {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a'},  // length past the end
      {0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0},     // second item cut
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TKVIPTCInfoList list;
    list.AddStringItem(2, 5, "keep");
    list.UserChanged = false;
    EXPECT_THROW(Load(list, cases[i]), EReadError) << "case " << i;
    // In the last case the first item is complete and only the second is cut, so a loader that
    // stored items while reading would be caught here.
    EXPECT_EQ(Describe(list), "2:5=keep;") << "case " << i;
    EXPECT_FALSE(list.UserChanged) << "case " << i;
  }
}
