/*
 * Checks the hashed dictionary together with the string comparisons and hash routines it relies
 * on, and its stream format. The tests look at names through GetItems, which shows the order
 * inside a bin, and at data through Exists, which itself changes that order. P and V turn numbers
 * into data pointers and back, so nothing has to be freed. For streaming, both classes have to be
 * registered and both data hooks set before a dictionary is stored or loaded.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "platform/ansi_strings.h"
#include "platform/exceptions.h"
#include "shell/st_dictionary.h"

namespace {

// Reads the stream's memory from its start, whatever the position is after writing.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  auto* p = static_cast<uint8_t*>(s.Memory());
  return {p, p + s.GetSize()};
}

// The two hooks belong together: what one writes for a datum the other has to read back, so the
// storing and the loading dictionary both get them.
void StoreInts(TStContainer& c) {
  c.SetStoreData([](TWriter& w, void* d) { w.WriteInteger(int32_t(V(d))); });
  c.SetLoadData([](TReader& r) { return P(r.ReadInteger()); });
}

// Registration outlasts a single dictionary, so the destructor takes it back even when an ASSERT
// leaves the test early.
struct RegisteredDictionary {
  RegisteredDictionary() {
    RegisterStClass(TStDictionary::ClassInfo());
    RegisterStClass(TStDictNode::ClassInfo());
  }
  ~RegisteredDictionary() {
    UnRegisterStClass(TStDictionary::ClassInfo());
    UnRegisterStClass(TStDictNode::ClassInfo());
  }
};

// Names in iteration order.
std::vector<std::string> Names(TStDictionary& d) {
  TStNamedData items;
  d.GetItems(items);
  std::vector<std::string> names;
  for (auto& item : items) names.push_back(item.first);
  return names;
}

// A hash that puts every name into bin 0, to build chains.
int32_t BinZero(const std::string&, int32_t) { return 0; }

TEST(AnsiStrings, ComparisonsAndUpperCasing) {
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_LT(CompareText("abc", "abd"), 0);
  EXPECT_NE(CompareText("\xC3\xA4", "\xC3\x84"), 0);  // ASCII only
  // The two bytes of the umlaut pass through unchanged, while a and z around them are raised.
  EXPECT_EQ(UpperCase("a\xC3\xA4z"), "A\xC3\xA4Z");
  EXPECT_EQ(AnsiCompareText("\xC3\x84rger", "\xC3\xA4rger"), 0);
  EXPECT_EQ(AnsiCompareText("\xCE\xA3\xCE\xBF", "\xCF\x83\xCE\x9F"), 0);  // Greek sigma
  EXPECT_NE(AnsiCompareText("a", "b"), 0);
  // Swapping the arguments has to flip the sign, or a sort using this comparison could contradict
  // itself.
  EXPECT_EQ(AnsiCompareText("a", "b"), -AnsiCompareText("b", "a"));
  // the collator may call these equal; the result must still tell them apart
  EXPECT_NE(AnsiCompareStr("a", "A"), 0);
  EXPECT_EQ(AnsiCompareStr("a", "A"), -AnsiCompareStr("A", "a"));
  EXPECT_EQ(AnsiUpperCase("\xC3\xA4rger"), AnsiUpperCase("\xC3\x84RGER"));
}

// Fixed numbers pin the routines: a change to the arithmetic moves names to other bins even if
// lookups still work.
TEST(StDictionary, HashRoutinesGiveTheKnownBins) {
  EXPECT_EQ(AnsiHashStr("", 250), 0);
  EXPECT_EQ(AnsiHashStr("A", 250), 65);
  EXPECT_EQ(AnsiHashStr("AB", 250), 197);
  EXPECT_EQ(AnsiHashStr("ABCDEFGHIJ", 250), 71);
  EXPECT_EQ(AnsiHashStr(std::string(40, 'A'), 250), 191);
  // The ELF hash shifts by four bits for each character: 65 * 16 + 66 = 1106, and 1106 mod 250 is
  // 106.
  EXPECT_EQ(AnsiELFHashStr("AB", 250), 106);
  EXPECT_EQ(AnsiELFHashStr("ABCDEFGHIJ", 250), 240);
  // The Text variants ignore case, so equal names land in one bin; a dictionary whose Equal
  // ignores case needs that of its hash.
  EXPECT_EQ(AnsiHashText("ab", 250), AnsiHashStr("AB", 250));
  EXPECT_EQ(AnsiELFHashText("ab", 250), AnsiELFHashStr("AB", 250));
  EXPECT_EQ(AnsiHashText("\xC3\xA4rger", 250), AnsiHashText("\xC3\x84rger", 250));
}

TEST(StDictionary, NamesAreCaseInsensitiveByDefault) {
  TStDictionary d(250);
  d.Add("abc", P(1));
  EXPECT_EQ(ContainerCode([&] { d.Add("ABC", P(2)); }), cbscDupNode);
  d.Add("\xC3\x84rger", P(3));
  EXPECT_EQ(ContainerCode([&] { d.Add("\xC3\xA4rger", P(4)); }), cbscDupNode);
  void* data = nullptr;
  EXPECT_TRUE(d.Exists("aBc", data));
  EXPECT_EQ(V(data), 1);
  // Finding this takes both halves: the hash has to choose the same bin for both spellings, and
  // Equal has to fold the umlaut as well as the ASCII letters.
  EXPECT_TRUE(d.Exists("\xC3\xA4RGER", data));
  EXPECT_EQ(V(data), 3);
  EXPECT_EQ(d.GetCount(), 2);
}

TEST(StDictionary, ExistsMovesToFrontUpdateDeleteAndFind) {
  std::vector<intptr_t> disposed;
  TStDictionary d(5);
  d.SetHash(BinZero);
  d.Add("a", P(1));
  d.Add("b", P(2));  // first in its bin
  d.Add("c", P(1));
  // A new node goes to the front of its bin, so the names come out newest first.
  EXPECT_EQ(Names(d), (std::vector<std::string>{"c", "b", "a"}));
  void* data = P(99);
  EXPECT_TRUE(d.Exists("b", data));
  // A hit moves its node to the front, so even a lookup changes the iteration order.
  EXPECT_EQ(Names(d), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(d.BinCount(0), 3);
  EXPECT_FALSE(d.Exists("zz", data));
  EXPECT_EQ(V(data), 2);  // unchanged

  std::string name = "x";
  // Both a and c carry datum 1; c stands before a in the chain b, c, a. A miss clears the name,
  // while a miss in Exists leaves data alone.
  EXPECT_TRUE(d.Find(P(1), name));
  EXPECT_EQ(name, "c");  // met first
  EXPECT_FALSE(d.Find(P(7), name));
  EXPECT_EQ(name, "");

  d.SetDisposeData([&](void* p) { disposed.push_back(V(p)); });
  // Neither call minds an unknown name: Update adds nothing and Delete raises nothing.
  d.Update("zz", P(5));
  d.Delete("zz");
  EXPECT_EQ(d.GetCount(), 3);
  d.Update("a", P(8));
  EXPECT_TRUE(disposed.empty());  // the old datum is not disposed of
  d.Delete("A");
  // Only the current datum 8 is disposed of. The 1 that Update replaced stays with the caller.
  EXPECT_EQ(disposed, std::vector<intptr_t>{8});
  EXPECT_EQ(d.GetCount(), 2);
}

TEST(StDictionary, BinCountChecksItsBin) {
  TStDictionary d(7);
  d.Add("x", P(1));
  EXPECT_EQ(d.BinCount(AnsiHashText("x", 7)), 1);
  // Bins run from 0 to 6 here, so 7, the hash size itself, is the first one too high.
  for (int32_t bin : {-1, 7, INT32_MAX})
    EXPECT_EQ(ContainerCode([&] { d.BinCount(bin); }), cbscBadIndex) << bin;
}

TEST(StDictionary, HashSizeKeepsEveryNameAndDisposesOfNothing) {
  EXPECT_EQ(ContainerCode([] { TStDictionary d(0); }), cbscBadSize);
  int disposals = 0;
  TStDictionary d(3);
  d.SetDisposeData([&](void*) { ++disposals; });
  for (int i = 0; i < 20; ++i) d.Add("n" + std::to_string(i), P(i));
  d.SetHashSize(3);
  EXPECT_EQ(ContainerCode([&] { d.SetHashSize(0); }), cbscBadSize);
  // Each name is hashed again for 11 bins. The nodes move but the data stay, so nothing is
  // disposed of, and the bin counts still add up to 20.
  d.SetHashSize(11);
  EXPECT_EQ(d.GetHashSize(), 11);
  EXPECT_EQ(d.GetCount(), 20);
  EXPECT_EQ(disposals, 0);
  int inBins = 0;
  for (int bin = 0; bin < 11; ++bin) inBins += d.BinCount(bin);
  EXPECT_EQ(inBins, 20);
  for (int i = 0; i < 20; ++i) {
    void* data = nullptr;
    ASSERT_TRUE(d.Exists("N" + std::to_string(i), data));
    EXPECT_EQ(V(data), i);
  }
  // Equal and Hash are kept while names are present
  d.SetHash(BinZero);
  d.SetEqual([](const std::string&, const std::string&) { return 0; });
  EXPECT_NE(d.BinCount(0), 20);
  // The function just offered calls any two names equal, so had it been taken, meeting any node in
  // the bin would raise the duplicate error.
  d.Add("fresh", P(1));
}

TEST(StDictionary, IterateStopsAtTheFirstRefusalAndMayFreeNodes) {
  TStDictionary d(4);
  // With no node the callback is never asked, so the result is null although it would refuse.
  EXPECT_EQ(d.Iterate([](TStContainer*, TStNode*, void*) { return false; }, nullptr), nullptr);
  for (const char* n : {"a", "b", "c", "d", "e"}) d.Add(n, P(1));
  auto order = Names(d);
  int visits = 0;
  TStDictNode* stop = d.Iterate(
      [&](TStContainer*, TStNode* node, void*) { return ++visits < 3 || static_cast<TStDictNode*>(node)->Name == "zz"; },
      nullptr);
  ASSERT_NE(stop, nullptr);
  // The first two visits return true; the third compares the name with zz, gets false and stops
  // there, at order[2].
  EXPECT_EQ(stop->Name, order[2]);
}

TEST(StDictionary, JoinMovesNodesAndFreesTheOther) {
  TStDictionary d(7);
  d.Add("a", P(1));
  auto other = std::make_unique<TStDictionary>(3);
  std::vector<intptr_t> disposed;
  other->SetDisposeData([&](void* p) { disposed.push_back(V(p)); });
  other->Add("A", P(2));
  other->Add("b", P(3));
  d.Join(std::move(other), true);
  EXPECT_TRUE(d.GetIgnoreDups());
  EXPECT_EQ(d.GetCount(), 2);
  void* data = nullptr;
  EXPECT_TRUE(d.Exists("a", data));
  // A and a are one name to d, so the other's node is dropped. Its datum 2 isn't disposed of
  // either, as the empty list below shows.
  EXPECT_EQ(V(data), 1);  // this dictionary's datum stays
  EXPECT_TRUE(d.Exists("b", data));
  EXPECT_TRUE(disposed.empty());
}

TEST(StDictionary, JoinWithoutIgnoringDuplicatesMovesNothingOnFailure) {
  TStDictionary d(7);
  d.Add("m", P(1));
  // a name of d, and two names that only this dictionary's Equal calls one
  for (std::vector<std::string> names : {std::vector<std::string>{"a", "b", "M", "c"}, {"x", "X"}}) {
    auto other = std::make_unique<TStDictionary>(5);
    // A case-sensitive Equal and hash let x and X live side by side in other. Both are set before
    // the first Add, because they can't be changed once names are present.
    other->SetEqual([](const std::string& a, const std::string& b) { return a == b ? 0 : 1; });
    other->SetHash(AnsiHashStr);
    for (auto& n : names) other->Add(n, P(2));
    int code = ContainerCode([&] { d.Join(std::move(other), false); });
    EXPECT_EQ(code, cbscDupNode);
    EXPECT_EQ(d.GetCount(), 1);
    // Join takes the pointer by rvalue reference and empties it only on success, so after the
    // error the caller still owns the whole dictionary.
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetCount(), int32_t(names.size()));
  }
}

TEST(StDictionary, AssignAndItemsShareData) {
  TStDictionary src(5);
  src.Add("one", P(1));
  src.Add("two", P(2));
  TStDictionary d(9);
  d.Add("old", P(9));
  d.Assign(src);
  EXPECT_EQ(d.GetCount(), 2);
  void* data;
  EXPECT_TRUE(d.Exists("TWO", data));
  EXPECT_EQ(V(data), 2);
  // The old names are removed first, then x goes in and X raises the error, which leaves a count
  // of 1.
  EXPECT_EQ(ContainerCode([&] { d.SetItems({{"x", P(1)}, {"X", P(2)}}); }), cbscDupNode);
  EXPECT_EQ(d.GetCount(), 1);  // what was added before stays
}

TEST(StDictionary, StreamHasTheTaggedLayoutAndKeepsItsBins) {
  RegisteredDictionary registered;
  TStDictionary d(7);
  StoreInts(d);
  d.Add("a", P(5));
  TMemoryStream stream;
  d.StoreToStream(stream);
  // Each class name is written with a tag and a length: 0x0D is 13, the length of TStDictionary,
  // and 0x0B is 11, that of TStDictNode. The hash size 7 follows, then the names with their data.
  std::vector<uint8_t> expected = {0x06, 0x0D};
  for (char c : std::string("TStDictionary")) expected.push_back(uint8_t(c));
  expected.insert(expected.end(), {0x06, 0x0B});
  for (char c : std::string("TStDictNode")) expected.push_back(uint8_t(c));
  expected.insert(expected.end(), {0x02, 0x07, 0x01, 0x06, 0x01, 0x61, 0x02, 0x05, 0x00});
  EXPECT_EQ(Bytes(stream), expected);

  TStDictionary loaded(250);
  StoreInts(loaded);
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  // The hash size comes from the stream and replaces the 250 given to the constructor.
  EXPECT_EQ(loaded.GetHashSize(), 7);
  void* data = nullptr;
  EXPECT_TRUE(loaded.Exists("A", data));
  EXPECT_EQ(V(data), 5);

  // every prefix fails cleanly
  for (size_t n = 0; n < expected.size(); ++n) {
    TMemoryStream prefix;
    prefix.WriteBuffer(expected.data(), int64_t(n));
    prefix.SetPosition(0);
    TStDictionary target(3);
    StoreInts(target);
    EXPECT_THROW(target.LoadFromStream(prefix), Exception) << n;
  }
}

TEST(StDictionary, LoadingRefusesWrongClassesAndHugeBinCounts) {
  RegisteredDictionary registered;
  auto stream = [](const std::string& cls, const std::string& node, std::vector<uint8_t> size) {
    auto s = std::make_unique<TMemoryStream>();
    auto str = [&](const std::string& t) {
      uint8_t head[2] = {0x06, uint8_t(t.size())};
      s->WriteBuffer(head, 2);
      s->WriteBuffer(t.data(), int64_t(t.size()));
    };
    str(cls);
    str(node);
    s->WriteBuffer(size.data(), int64_t(size.size()));
    // An empty node list, so an error can come only from the class names or the size before it.
    uint8_t list[2] = {0x01, 0x00};
    s->WriteBuffer(list, 2);
    s->SetPosition(0);
    return s;
  };
  const std::vector<uint8_t> seven = {0x02, 0x07};
  // One header and the error it has to raise. The sizes refused are the largest int32_t, 2^24 + 1,
  // 0 and -1; 2^24 itself is taken at the end of the test.
  struct Case {
    std::string cls, node;
    std::vector<uint8_t> size;
    int32_t code;
  } cases[] = {
      {"TStNope", "TStDictNode", seven, cbscUnknownClass},
      {"TStList", "TStDictNode", seven, cbscWrongClass},
      {"TStDictionary", "TStNope", seven, cbscUnknownNodeClass},
      {"TStDictionary", "TStListNode", seven, cbscWrongNodeClass},
      {"TStDictionary", "TStDictNode", {0x04, 0xFF, 0xFF, 0xFF, 0x7F}, cbscBadSize},
      {"TStDictionary", "TStDictNode", {0x04, 0x01, 0x00, 0x00, 0x01}, cbscBadSize},
      {"TStDictionary", "TStDictNode", {0x02, 0x00}, cbscBadSize},
      {"TStDictionary", "TStDictNode", {0x02, 0xFF}, cbscBadSize},
  };
  // Registered so that these names are known but still wrong for a dictionary; otherwise they
  // would give the same errors as TStNope.
  RegisterStClass(TStList::ClassInfo());
  RegisterStClass(TStListNode::ClassInfo());
  for (auto& c : cases) {
    TStDictionary d(5);
    auto s = stream(c.cls, c.node, c.size);
    EXPECT_EQ(ContainerCode([&] { d.LoadFromStream(*s); }), c.code) << c.cls << " " << c.node;
    // The header is checked before the dictionary is changed, so a refused stream leaves the old
    // hash size.
    EXPECT_EQ(d.GetHashSize(), 5);
  }
  UnRegisterStClass(TStList::ClassInfo());
  UnRegisterStClass(TStListNode::ClassInfo());
  // 2^24 bins are still taken
  TStDictionary d(5);
  auto s = stream("TStDictionary", "TStDictNode", {0x04, 0x00, 0x00, 0x00, 0x01});
  d.LoadFromStream(*s);
  EXPECT_EQ(d.GetHashSize(), 1 << 24);
}

}  // namespace
