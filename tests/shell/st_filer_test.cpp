/*
 * Pins down the tagged binary format that containers use for storing themselves, and the errors
 * raised when loading goes wrong. Some tests drive TWriter and TReader directly on single values;
 * the others send whole containers through a memory stream or a file and compare bytes, elements
 * or error codes. A stored container begins with its class name and its node class name, and
 * loading looks both up in a global registry, so a test that expects a load to succeed registers
 * the classes first. A container also needs a store routine before storing and a load routine
 * before loading.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/temp_path.h"
#include "shell/st_containers.h"
#include "container_test_support.h"
#include "shell/st_errors.h"
#include "shell/st_filer.h"

namespace {


// Copies from the start of the buffer to GetSize(), so the stream's current position plays no
// part.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  auto* p = static_cast<uint8_t*>(s.Memory());
  return {p, p + s.GetSize()};
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// The two routines must mirror one another. Values pass through int32_t, so elements have to fit
// 32 bits.
void StoreInts(TStContainer& c) {
  c.SetStoreData([](TWriter& w, void* d) { w.WriteInteger(int32_t(V(d))); });
  c.SetLoadData([](TReader& r) { return P(r.ReadInteger()); });
}

// Registers the classes a test loads and removes them afterwards.
class Registered {
public:
  // The registry outlives a test. Unregistering in the destructor keeps one test's classes from
  // satisfying a lookup that another expects to fail.
  explicit Registered(std::initializer_list<const TStClass*> classes) : classes_(classes) {
    for (auto* c : classes_) RegisterStClass(c);
  }
  ~Registered() {
    for (auto* c : classes_) UnRegisterStClass(c);
  }

private:
  std::vector<const TStClass*> classes_;
};

TEST(StFiler, ListOfTwoIntegersHasTheTaggedLayout) {
  TStList list;
  StoreInts(list);
  list.Append(P(5));
  list.Append(P(300));
  TMemoryStream stream;
  list.StoreToStream(stream);
  // Tag 0x06 with a one-byte length introduces both names (7 and 11 characters). 0x01 precedes the
  // elements and 0x00 follows them; 5 becomes 02 05, and 300, which is 0x012C, becomes 03 2C 01
  // with the low byte first.
  EXPECT_EQ(Bytes(stream), Concat({{0x06, 0x07}, Text("TStList"), {0x06, 0x0B}, Text("TStListNode"),
                                    {0x01, 0x02, 0x05, 0x03, 0x2C, 0x01, 0x00}}));
}

TEST(StFiler, IntegersUseTheSmallestTag) {
  struct Case {
    int32_t value;
    std::vector<uint8_t> bytes;
  };
  // The ranges are signed: one byte up to 127, two up to 32767, then four. 40000 would fit two
  // unsigned bytes but still takes tag 4.
  const Case cases[] = {{127, {0x02, 0x7F}},          {128, {0x03, 0x80, 0x00}},
                        {-129, {0x03, 0x7F, 0xFF}},   {40000, {0x04, 0x40, 0x9C, 0x00, 0x00}},
                        {-128, {0x02, 0x80}},         {32767, {0x03, 0xFF, 0x7F}},
                        {-32769, {0x04, 0xFF, 0x7F, 0xFF, 0xFF}},
                        {INT32_MIN, {0x04, 0x00, 0x00, 0x00, 0x80}}};
  for (const Case& c : cases) {
    TMemoryStream stream;
    {
      // The inner scope destroys the writer before the bytes are examined, so the check does not
      // depend on when it flushes.
      TWriter writer(stream);
      writer.WriteInteger(c.value);
    }
    EXPECT_EQ(Bytes(stream), c.bytes) << c.value;
    stream.SetPosition(0);
    TReader reader(stream);
    EXPECT_EQ(reader.ReadInteger(), c.value);
  }
}

TEST(StFiler, StringsOf256BytesAndMoreUseTag12) {
  // 255 is the longest length that fits tag 6's single byte. From 256 on, tag 12 carries a
  // four-byte length: 300 gives 2C 01 00 00.
  for (size_t size : {0u, 255u, 256u, 300u, 5000u}) {
    std::string text(size, 'x');
    for (size_t i = 0; i < size; ++i) text[i] = char('a' + i % 26);
    TMemoryStream stream;
    {
      TWriter writer(stream);
      writer.WriteString(text);
      // Reading this integer back shows that the string took exactly its own bytes.
      writer.WriteInteger(1);
    }
    std::vector<uint8_t> bytes = Bytes(stream);
    EXPECT_EQ(bytes[0], size < 256 ? 6 : 12);
    if (size == 300) {
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
                (std::vector<uint8_t>{0x0C, 0x2C, 0x01, 0x00, 0x00}));
    }
    stream.SetPosition(0);
    TReader reader(stream);
    EXPECT_EQ(reader.ReadString(), text);
    EXPECT_EQ(reader.ReadInteger(), 1);
  }
}

TEST(StFiler, ReaderLeavesTheStreamRightAfterWhatItRead) {
  TMemoryStream stream;
  {
    TWriter writer(stream);
    writer.WriteInteger(7);
    writer.WriteString("abc");
  }
  stream.SetPosition(0);
  {
    TReader reader(stream);
    EXPECT_EQ(reader.ReadInteger(), 7);
  }
  // The integer 7 occupies two bytes, tag and value. The string behind it must remain unread in
  // the stream once the reader is gone.
  EXPECT_EQ(stream.GetPosition(), 2);
}

TEST(StFiler, DamagedValuesRaise) {
  auto load = [](std::vector<uint8_t> bytes, auto read) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    TReader reader(stream);
    read(reader);
  };
  auto readString = [](TReader& r) { r.ReadString(); };
  auto readInt = [](TReader& r) { r.ReadInteger(); };
  // In order: a length beyond the data, a huge length with one byte behind it, a length with the
  // sign bit set, an unknown string tag, a string where an integer is due, a cut integer, and no
  // data at all.
  EXPECT_THROW(load({0x06, 0x05, 'a', 'b'}, readString), EReadError);
  EXPECT_THROW(load({0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, readString), EReadError);
  EXPECT_THROW(load({0x0C, 0x00, 0x00, 0x00, 0x80}, readString), EReadError);
  EXPECT_THROW(load({0x07, 0x01, 'a'}, readString), EReadError);
  EXPECT_THROW(load({0x06, 0x01, 'a'}, readInt), EReadError);
  EXPECT_THROW(load({0x04, 0x01, 0x02}, readInt), EReadError);
  EXPECT_THROW(load({}, readInt), EReadError);
}

TEST(StFiler, EveryPrefixFailsKeepingWhatWasRead) {
  Registered reg({TStList::ClassInfo(), TStListNode::ClassInfo()});
  TStList source;
  StoreInts(source);
  for (int v : {1, 200, -5, 70000, 3}) source.Append(P(v));
  TMemoryStream full;
  source.StoreToStream(full);
  std::vector<uint8_t> bytes = Bytes(full);
  for (size_t size = 0; size < bytes.size(); ++size) {
    // a buffer of exactly the prefix, so that ASan sees any read past it
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + long(size));
    TCustomMemoryStream stream;
    stream.SetPointer(prefix.data(), int64_t(prefix.size()));
    TStList list;
    StoreInts(list);
    // This old element must vanish even when the load fails on an empty prefix: 99 is not in the
    // expected values, so keeping it would fail the comparison below.
    list.Append(P(99));
    EXPECT_THROW(list.LoadFromStream(stream), Exception) << size;
    std::vector<intptr_t> read;
    for (TStListNode* n = list.Head(); n; n = n->NextNode) read.push_back(V(n->Data));
    std::vector<intptr_t> expected = {1, 200, -5, 70000, 3};
    // Must stop the test here, because the three-iterator std::equal below reads as many expected
    // values as were loaded.
    ASSERT_LE(read.size(), expected.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), expected.begin())) << size;
    EXPECT_LE(stream.GetPosition(), int64_t(size));
  }
  TStList whole;
  StoreInts(whole);
  full.SetPosition(0);
  whole.LoadFromStream(full);
  EXPECT_EQ(whole.GetCount(), 5);
  EXPECT_EQ(V(whole.Tail()->Data), 3);
}

TEST(StFiler, ClassNamesAreCheckedAgainstTheRegistry) {
  TStDQue queue(TMyNode::ClassInfo());
  StoreInts(queue);
  queue.PushTail(P(4));
  TMemoryStream queueStream;
  queue.StoreToStream(queueStream);
  TStList list;
  StoreInts(list);
  list.Append(P(8));
  TMemoryStream listStream;
  list.StoreToStream(listStream);

  auto loadInto = [](TStList& target, TMemoryStream& s) {
    s.SetPosition(0);
    target.LoadFromStream(s);
  };
  std::string message;
  TStList plain;
  StoreInts(plain);
  // With nothing registered, the container's name is reported first; the node's name is looked up
  // after that.
  EXPECT_EQ(ContainerCode([&] { loadInto(plain, listStream); }, &message), cbscUnknownClass);
  EXPECT_EQ(message, "Container class name TStList read from stream is unregistered");
  {
    Registered reg({TStList::ClassInfo()});
    EXPECT_EQ(ContainerCode([&] { loadInto(plain, listStream); }, &message), cbscUnknownNodeClass);
    EXPECT_EQ(message, "Node class name TStListNode read from stream is unregistered");
  }
  Registered reg({TStList::ClassInfo(), TStDQue::ClassInfo(), TStListNode::ClassInfo(), TMyNode::ClassInfo()});
  // A stream's class must be the target's own or an ancestor of it. A TStDQue stream is therefore
  // refused by a TStList, while the reverse load below succeeds.
  EXPECT_EQ(ContainerCode([&] { loadInto(plain, queueStream); }), cbscWrongClass);
  TStDQue target;
  StoreInts(target);
  loadInto(target, listStream);
  EXPECT_EQ(V(target.Head()->Data), 8);
  // the stream's node class TMyNode is no ancestor of TStListNode
  TStDQue plainNodes;
  StoreInts(plainNodes);
  plainNodes.PushTail(P(1));
  EXPECT_EQ(ContainerCode([&] { loadInto(plainNodes, queueStream); }), cbscWrongNodeClass);
  // The element pushed before is gone too: a load refused for its node class still leaves the
  // target empty.
  EXPECT_EQ(plainNodes.GetCount(), 0);
  TStDQue myNodes(TMyNode::ClassInfo());
  StoreInts(myNodes);
  loadInto(myNodes, listStream);
  EXPECT_EQ(myNodes.GetCount(), 1);
}

TEST(StFiler, MissingRoutinesRaise59And60) {
  TStList list;
  list.Append(P(1));
  TMemoryStream stream;
  EXPECT_EQ(ContainerCode([&] { list.StoreToStream(stream); }), cbscNoStoreData);
  Registered reg({TStList::ClassInfo(), TStListNode::ClassInfo()});
  list.SetStoreData([](TWriter& w, void* d) { w.WriteInteger(int32_t(V(d))); });
  TMemoryStream good;
  list.StoreToStream(good);
  good.SetPosition(0);
  TStList target;
  // The classes are registered at this point, so the missing load routine is what stops the load.
  EXPECT_EQ(ContainerCode([&] { target.LoadFromStream(good); }), cbscNoLoadData);
}

TEST(StFiler, EventsTakePrecedenceAndFilesRoundTrip) {
  Registered reg({TStList::ClassInfo(), TStListNode::ClassInfo()});
  std::vector<std::string> names = {"alpha", std::string(400, 'b'), ""};
  TStList list;
  list.OnStoreData = [](TStContainer*, TWriter& w, void* d) { w.WriteString(*static_cast<std::string*>(d)); };
  // Calling this routine fails the test, which proves that the event is preferred when both are
  // set.
  list.SetStoreData([](TWriter&, void*) { FAIL(); });
  // The list holds the addresses of the strings in names, so that vector must not grow while the
  // list is in use.
  for (auto& n : names) list.Append(&n);
  std::string file = DefTEMPPATH + "/strings.lst";
  list.StoreToFile(file);
  std::vector<std::unique_ptr<std::string>> loaded;
  TStList back;
  // The list keeps bare pointers and loaded owns the strings. Holding them by unique_ptr keeps
  // their addresses stable while the vector grows.
  back.OnLoadData = [&](TStContainer*, TReader& r, void*& d) {
    loaded.push_back(std::make_unique<std::string>(r.ReadString()));
    d = loaded.back().get();
  };
  back.LoadFromFile(file);
  ASSERT_EQ(back.GetCount(), 3);
  int i = 0;
  for (TStListNode* n = back.Head(); n; n = n->NextNode) EXPECT_EQ(*static_cast<std::string*>(n->Data), names[i++]);
}

}  // namespace
