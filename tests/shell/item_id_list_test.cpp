/*
 * Checks the item id list functions against bytes written out by hand, so a change to the layout
 * shows up as a failure. A list is a run of ids, each starting with its own size in two bytes,
 * then kind, flags and name, and a zero size ends it. The tests walk, copy, join, shorten, compare
 * and validate such lists, mostly starting from the same two-id sample.
 */
#include "shell/item_id_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hand-built bytes: [0x1F "home"] [0x31 "ab"] and the terminator.
const std::string kTwo = std::string("\x08\x00\x1F\x00home", 8) + std::string("\x06\x00\x31\x01" "ab", 6) +
                         std::string("\x00\x00", 2);

// Views the string's bytes in place without copying, so the string must outlive the pointer.
const ITEMIDLIST* List(const std::string& bytes) { return reinterpret_cast<const ITEMIDLIST*>(bytes.data()); }

TEST(ItemIdList, SizesAndWalking) {
  // The explicit length is needed: built from the literal alone, the string would stop at the
  // first zero byte and be empty.
  const std::string empty("\x00\x00", 2);
  EXPECT_EQ(ILGetSize(List(empty)), 2u);
  // 8 + 6 for the ids and 2 for the terminator.
  EXPECT_EQ(ILGetSize(List(kTwo)), 16u);
  EXPECT_EQ(ILGetSize(nullptr), 0u);

  const ITEMIDLIST* second = ILGetNext(List(kTwo));
  ASSERT_EQ(reinterpret_cast<const char*>(second), kTwo.data() + 8);
  // Stepping past the last id lands on the terminator at 8 + 6 = 14, which is still a valid
  // pointer; only the step after that gives null.
  EXPECT_EQ(reinterpret_cast<const char*>(ILGetNext(second)), kTwo.data() + 14);
  EXPECT_EQ(ILGetNext(ILGetNext(second)), nullptr);  // the terminator has no next
  EXPECT_EQ(ILGetNext(nullptr), nullptr);

  EXPECT_EQ(ILFindLastID(List(kTwo)), second);
  EXPECT_EQ(ILFindLastID(List(empty)), List(empty));
  EXPECT_EQ(ILIdKind(second), 0x31);
  EXPECT_EQ(ILIdFlags(second), 0x01);
  EXPECT_EQ(ILIdName(second), "ab");
  EXPECT_EQ(ILCount(List(kTwo)), 2);
}

TEST(ItemIdList, CopiesAndCombinations) {
  TPidl clone(ILClone(List(kTwo)));
  EXPECT_EQ(ILBytes(clone.get()), kTwo);
  EXPECT_EQ(ILClone(nullptr), nullptr);

  TPidl first(ILCloneFirst(List(kTwo)));
  EXPECT_EQ(ILBytes(first.get()), kTwo.substr(0, 8) + std::string("\0\0", 2));

  TPidl second(ILClone(ILGetNext(List(kTwo))));
  TPidl combined(ILCombine(first.get(), second.get()));
  EXPECT_EQ(ILBytes(combined.get()), kTwo);
  TPidl onlyFirst(ILCombine(first.get(), nullptr));
  EXPECT_EQ(ILBytes(onlyFirst.get()), ILBytes(first.get()));

  // Removal changes the list in place, so it works on a clone. The size goes from 16 to 10 to 2,
  // and the bare terminator stays.
  TPidl cut(ILClone(List(kTwo)));
  EXPECT_TRUE(ILRemoveLastID(cut.get()));
  EXPECT_EQ(ILGetSize(cut.get()), 10u);
  EXPECT_TRUE(ILRemoveLastID(cut.get()));
  EXPECT_EQ(ILGetSize(cut.get()), 2u);
  EXPECT_FALSE(ILRemoveLastID(cut.get()));  // nothing left to remove

  TPidl parent = GetParentPidl(List(kTwo));
  EXPECT_EQ(ILBytes(parent.get()), ILBytes(first.get()));
  ILFree(nullptr);
}

TEST(ItemIdList, EqualityComparesKindClassAndName) {
  TPidl a(ILClone(List(kTwo)));
  std::string fileKind = kTwo;
  // The second id starts at byte 8, so its kind is byte 10, its flags byte 11 and its name bytes
  // 12 and 13.
  fileKind[10] = 0x32;  // directory -> file: the same class
  fileKind[11] = 0x00;  // flags do not count
  EXPECT_TRUE(ILIsEqual(a.get(), List(fileKind)));
  std::string volumeKind = kTwo;
  volumeKind[10] = 0x2F;
  EXPECT_FALSE(ILIsEqual(a.get(), List(volumeKind)));
  std::string otherName = kTwo;
  otherName[13] = 'c';
  EXPECT_FALSE(ILIsEqual(a.get(), List(otherName)));
  TPidl shorter = GetParentPidl(a.get());
  EXPECT_FALSE(ILIsEqual(a.get(), shorter.get()));
  EXPECT_FALSE(ILIsEqual(a.get(), nullptr));
  EXPECT_TRUE(ILIsEqual(ILEmpty().get(), ILEmpty().get()));
}

TEST(ItemIdList, ValidationStaysInsideTheBlock) {
  EXPECT_TRUE(ILIsValid(kTwo.data(), kTwo.size()));
  // Each shorter length from 0 to 15 must fail, including 14, where both ids are whole but the
  // terminator is missing.
  for (size_t cut = 0; cut < kTwo.size(); ++cut) EXPECT_FALSE(ILIsValid(kTwo.data(), cut)) << cut;
  std::string tooLong = kTwo;
  // The size becomes 64 while only 8 bytes remain from that offset.
  tooLong[8] = 0x40;  // second id claims more bytes than the block holds
  EXPECT_FALSE(ILIsValid(tooLong.data(), tooLong.size()));
  std::string tooShort = kTwo;
  tooShort[8] = 0x01;  // a cb smaller than its own header
  EXPECT_FALSE(ILIsValid(tooShort.data(), tooShort.size()));
  EXPECT_EQ(ILFromBytes(tooLong.data(), tooLong.size()), nullptr);
  EXPECT_EQ(ILBytes(ILFromBytes(kTwo.data(), kTwo.size()).get()), kTwo);
}

TEST(ItemIdList, MakesIdsUpToTheirLimit) {
  EXPECT_NE(ILMakeId(0x32, 0, std::string(kILMaxNameBytes, 'x')), nullptr);
  // One byte over the limit gives null, not a shortened name.
  EXPECT_EQ(ILMakeId(0x32, 0, std::string(kILMaxNameBytes + 1, 'x')), nullptr);
}

}  // namespace
