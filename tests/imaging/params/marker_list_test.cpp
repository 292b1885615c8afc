/*
 * Exercises the list of typed byte blocks: editing by index, the payload size limit, copying and
 * the binary stream form. Describe turns types and payloads into one text, so a type that drifts
 * away from its payload shows up in any comparison. Saved and Load pass raw bytes through a memory
 * stream, first to fix the layout and then to check that damaged input raises EReadError without
 * changing the list.
 */
#include "imaging/params/marker_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace {
// Built from pointer and length, since a payload may be empty and carries no terminator that could
// be relied on.
std::string Payload(const TKVMarkerList& list, int32_t i) {
  return std::string(reinterpret_cast<const char*>(list.GetMarkerData(i)), size_t(list.GetMarkerLength(i)));
}

// Types appear in decimal, so 0xE0 reads as 224 and 0xFE as 254 in the expected texts.
std::string Describe(const TKVMarkerList& list) {
  std::string text;
  for (int32_t i = 0; i < list.GetCount(); ++i)
    text += std::to_string(list.GetMarkerType(i)) + "=" + Payload(list, i) + ";";
  return text;
}

std::vector<uint8_t> Saved(const TKVMarkerList& list) {
  TMemoryStream stream;
  list.SaveToStream(stream);
  const auto* p = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(p, p + stream.GetSize());
}

void Load(TKVMarkerList& list, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(0);
  list.LoadFromStream(stream);
}
}  // namespace

TEST(MarkerList, AddSetInsertDeleteKeepTypesAndPayloadsTogether) {
  TKVMarkerList list;
  list.AddMarker(0xE0, "JFIF", 4);
  list.AddMarker(0xE1, "Exif", 4);
  // The argument order differs from AddMarker: here the data comes before the type, and the length
  // stays last.
  list.InsertMarker(1, "note", 0xFE, 4);
  EXPECT_EQ(Describe(list), "224=JFIF;254=note;225=Exif;");
  // The new payload is longer than the old one, 10 bytes against 4, and the neighbours must not be
  // affected.
  list.SetMarker(0, 0xED, "IPTC block", 10);
  EXPECT_EQ(Describe(list), "237=IPTC block;254=note;225=Exif;");
  EXPECT_EQ(list.IndexOf(0xE1), 2);
  EXPECT_EQ(list.IndexOf(0xE2), -1);
  list.DeleteMarker(1);
  EXPECT_EQ(Describe(list), "237=IPTC block;225=Exif;");
  // An index equal to the count is valid for inserting and appends.
  list.InsertMarker(list.GetCount(), "end", 0xEF, 3);
  EXPECT_EQ(Describe(list), "237=IPTC block;225=Exif;239=end;");
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(MarkerList, MarkerStreamIsRewoundAndHoldsThePayload) {
  TKVMarkerList list;
  list.AddMarker(0xFE, "abc", 3);
  TMemoryStream& first = list.GetMarkerStream(0);
  // Leaves the position at the end, so the next GetMarkerStream call has to rewind by itself for
  // the check below to hold.
  first.Seek(0, soFromEnd);
  TMemoryStream& again = list.GetMarkerStream(0);
  EXPECT_EQ(again.GetPosition(), 0);
  EXPECT_EQ(again.GetSize(), 3);
}

TEST(MarkerList, BadIndexesAndOversizedPayloadsRaise) {
  TKVMarkerList list;
  list.AddMarker(0xFE, "x", 1);
  EXPECT_THROW(list.GetMarkerType(1), EListError);
  EXPECT_THROW(list.GetMarkerData(-1), EListError);
  EXPECT_THROW(list.DeleteMarker(1), EListError);
  EXPECT_THROW(list.SetMarker(1, 0xFE, "y", 1), EListError);
  // With one marker, index 1 would still append; 2 is the first index that is out of range.
  EXPECT_THROW(list.InsertMarker(2, "y", 0xFE, 1), EListError);
  const std::vector<char> big(65536, 'a');
  EXPECT_THROW(list.AddMarker(0xE2, big.data(), 65536), Exception);
  EXPECT_THROW(list.AddMarker(0xE2, big.data(), -1), Exception);
  // 65535 is the largest length accepted and 65536 the first refused. The final count of 2 also
  // shows that the refused adds left nothing behind.
  list.AddMarker(0xE2, big.data(), 65535);
  EXPECT_EQ(list.GetMarkerLength(1), 65535);
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(MarkerList, AssignCopiesEveryMarkerAndIgnoresNull) {
  TKVMarkerList source, target;
  source.AddMarker(0xE0, "one", 3);
  source.AddMarker(0xFE, "", 0);
  target.AddMarker(0xE5, "old", 3);
  target.Assign(nullptr);
  EXPECT_EQ(Describe(target), "229=old;");
  target.Assign(&source);
  source.SetMarker(0, 0xE0, "changed", 7);
  EXPECT_EQ(Describe(target), "224=one;254=;");
  // Copying a list onto itself must keep its contents; clearing the target before reading the
  // source would empty it.
  target.Assign(&target);
  EXPECT_EQ(Describe(target), "224=one;254=;");
}

TEST(MarkerList, StreamFormIsByteExactAndLoadsBack) {
  TKVMarkerList list;
  list.AddMarker(0xE1, "ab", 2);
  list.AddMarker(0xFE, "", 0);
  // One leading byte, the count as little-endian int32, then a type byte, an int32 length and the
  // payload for each marker. The empty marker still takes 5 bytes, which makes 17 in all.
  const std::vector<uint8_t> expected = {0, 2, 0, 0, 0, 0xE1, 2, 0, 0, 0, 'a', 'b', 0xFE, 0, 0, 0, 0};
  EXPECT_EQ(Saved(list), expected);

  std::vector<uint8_t> withLeadingByte = expected;
  withLeadingByte[0] = 0x7F;  // ignored on loading
  TKVMarkerList loaded;
  loaded.AddMarker(0xE9, "replaced", 8);
  Load(loaded, withLeadingByte);
  EXPECT_EQ(Describe(loaded), "225=ab;254=;");
}

TEST(MarkerList, HostileStreamsRaiseAndLeaveTheListAlone) {
  // The length bytes 0x70 0x11 0x01 0x00 give 0x11170, or 70000. The payload is fully present, so
  // it is the size limit of 65535 and not a short stream that has to cause the error.
  std::vector<uint8_t> big70000 = {0, 1, 0, 0, 0, 0xE1, 0x70, 0x11, 0x01, 0};  // 70000 bytes
  big70000.resize(big70000.size() + 70000, 'x');
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {0, 1, 0},
      {0, 0xFF, 0xFF, 0xFF, 0xFF},                    // count -1
      {0, 0xFF, 0xFF, 0xFF, 0x7F},                    // count 2^31 - 1
      {0, 1, 0, 0, 0, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF},  // length -1
      {0, 1, 0, 0, 0, 0xE1, 3, 0, 0, 0, 'a', 'b'},    // payload cut short
      {0, 2, 0, 0, 0, 0xE1, 1, 0, 0, 0, 'a'},         // second marker missing
      big70000,
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TKVMarkerList list;
    list.AddMarker(0xE0, "keep", 4);
    EXPECT_THROW(Load(list, cases[i]), EReadError) << "case " << i;
    EXPECT_EQ(Describe(list), "224=keep;") << "case " << i;
  }
}
