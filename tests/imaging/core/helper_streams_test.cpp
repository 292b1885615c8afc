/*
 * Tests small stream adapters: a buffered reader and writer over another stream, a read-only view
 * of a caller's block, a stream that only counts, and the length-prefixed format for strings and
 * string lists. FakeStream stands at the far end of the buffered ones, generates its bytes from
 * their offset and records calls, so the tests can check how often the source is asked and in what
 * portions the target is written. Damaged lengths must raise before any large allocation, which
 * malloc hooks measure where the sanitizer runtime offers them.
 */
#include "imaging/core/helper_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/exceptions.h"
#include "platform/string_list.h"

namespace {
uint8_t ByteAt(int64_t offset) { return uint8_t(offset * 7 + 1); }

// A source of size bytes whose byte at offset k is ByteAt(k); it counts what is asked of it and
// can deliver fewer bytes than its size claims. As a target it records each write.
class FakeStream : public TStream {
public:
  explicit FakeStream(int64_t size) : size(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    ++reads;
    // The maximum with 0 covers a position beyond the end, where the remainder would be negative.
    int64_t n = std::max<int64_t>(0, std::min(count, std::min(size, deliverable) - position));
    for (int64_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = ByteAt(position + i);
    position += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    // Records the count asked for, even when writeLimit lets fewer bytes through.
    writes.push_back(count);
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t n = std::min(count, writeLimit);
    written.insert(written.end(), p, p + n);
    position += n;
    return n;
  }
  int64_t Seek(int64_t offset, int origin) override {
    ++seeks;
    // From the end this stream adds the offset, while the buffered reader under test subtracts it.
    position = origin == soFromBeginning ? offset : origin == soFromCurrent ? position + offset : size + offset;
    return position;
  }
  int64_t size;
  // The last offset that can really be read, independent of the size reported by seeking; a lower
  // value makes the source end early.
  int64_t deliverable = INT64_MAX;
  int64_t writeLimit = INT64_MAX;
  int64_t position = 0;
  int reads = 0, seeks = 0;
  std::vector<int64_t> writes;
  std::vector<uint8_t> written;
};
}  // namespace

TEST(BufferedReadStream, ReadsByteByByteThenStops) {
  FakeStream source(10);
  TKVBufferedReadStream s(source, 4);
  for (int k = 0; k < 10; ++k) {
    uint8_t b = 0;
    ASSERT_EQ(s.Read(&b, 1), 1);
    EXPECT_EQ(b, ByteAt(k));
  }
  uint8_t b;
  // The end is known from the size, so this read must not ask the source a fourth time.
  EXPECT_EQ(s.Read(&b, 1), 0);
  EXPECT_EQ(source.reads, 3);  // 4 + 4 + 2

  FakeStream again(10);
  TKVBufferedReadStream whole(again, 4);
  uint8_t big[100];
  EXPECT_EQ(whole.Read(big, 100), 10);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(big[k], ByteAt(k));
  EXPECT_EQ(whole.GetPosition(), 10);
}

TEST(BufferedReadStream, SeekRules) {
  FakeStream source(10);
  TKVBufferedReadStream s(source, 4);
  uint8_t b;
  s.Read(&b, 1);
  const int reads = source.reads, seeks = source.seeks;
  EXPECT_EQ(s.Seek(1, soFromBeginning), 1);
  EXPECT_EQ(s.Seek(0, soFromCurrent), 1);
  EXPECT_EQ(source.reads, reads);  // seeking to the current position leaves the source alone
  EXPECT_EQ(source.seeks, seeks);

  EXPECT_EQ(s.Seek(2, soFromEnd), 8);  // size - offset
  ASSERT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, ByteAt(8));
  // The read above moved the position from 8 to 9, and 9 - 4 = 5.
  EXPECT_EQ(s.Seek(-4, soFromCurrent), 5);
  EXPECT_EQ(s.Seek(3, 7), 5);  // unknown origin keeps the position
  ASSERT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, ByteAt(5));
  // A negative position is accepted and returned as it is; reading there simply delivers nothing.
  EXPECT_EQ(s.Seek(-1, soFromBeginning), -1);
  EXPECT_EQ(s.Read(&b, 1), 0);
}

TEST(BufferedReadStream, CountsFromTheSourcePositionAtConstruction) {
  FakeStream source(10);
  source.Seek(3, soFromBeginning);
  TKVBufferedReadStream s(source, 4);
  // Position 0 of the reader is offset 3 of the source, which leaves 10 - 3 = 7 bytes.
  EXPECT_EQ(s.GetSize(), 7);
  uint8_t b[5];
  ASSERT_EQ(s.Read(b, 5), 5);
  EXPECT_EQ(b[0], ByteAt(3));
  EXPECT_EQ(s.Seek(0, soFromBeginning), 0);
  ASSERT_EQ(s.Read(b, 1), 1);
  EXPECT_EQ(b[0], ByteAt(3));
}

TEST(BufferedReadStream, SixtyFourBitPositions) {
  // Offsets of 5 and 6 GiB do not fit in 32 bits, so a truncated position would show. FakeStream
  // computes its bytes, so no such memory is needed.
  const int64_t big = int64_t(6) << 30;
  FakeStream source(big);
  TKVBufferedReadStream s(source, 16);
  EXPECT_EQ(s.Seek(int64_t(5) << 30, soFromBeginning), int64_t(5) << 30);
  uint8_t b;
  ASSERT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, ByteAt(int64_t(5) << 30));
  EXPECT_EQ(s.Seek(1, soFromEnd), big - 1);
}

TEST(BufferedReadStream, LargeReadsAndShortSources) {
  FakeStream source(1000);
  TKVBufferedReadStream s(source, 4);
  std::vector<uint8_t> out(600);
  // Cleared so that only the request below is counted, not what construction may have read.
  source.reads = 0;
  ASSERT_EQ(s.Read(out.data(), 600), 600);
  EXPECT_EQ(source.reads, 1);  // one buffer of the request's size
  for (int k = 0; k < 600; ++k) ASSERT_EQ(out[k], ByteAt(k));

  // The size is taken once: growth of the source is not read, a source that gives less ends early.
  FakeStream grows(10);
  TKVBufferedReadStream g(grows, 4);
  grows.size = 20;
  EXPECT_EQ(g.Read(out.data(), 20), 10);

  FakeStream shortOne(10);
  shortOne.deliverable = 6;
  TKVBufferedReadStream sh(shortOne, 4);
  EXPECT_EQ(sh.Read(out.data(), 10), 6);
}

TEST(BufferedReadStream, WriteRaises) {
  FakeStream source(10);
  TKVBufferedReadStream s(source, 4);
  try {
    s.Write("x", 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TKVBufferedReadStream cannot write!");
  }
}

TEST(BufferedWriteStream, PassesWholeBuffersAndKeepsTheRest) {
  uint8_t data[10];
  for (int k = 0; k < 10; ++k) data[k] = ByteAt(k);
  enum { kFlush, kSeek, kDestroy };
  for (int how : {kFlush, kSeek, kDestroy}) {
    FakeStream target(0);
    {
      TKVBufferedWriteStream s(target, 4);
      EXPECT_EQ(s.Write(data, 10), 10);
      // Two full buffers go out during Write itself; the last two bytes wait for a flush, a seek
      // or the destructor.
      EXPECT_EQ(target.writes, (std::vector<int64_t>{4, 4}));
      if (how == kFlush) s.FlushData();
      if (how == kSeek) {
        EXPECT_EQ(s.Seek(0, soFromCurrent), 10);
      }
      if (how != kDestroy) {
        EXPECT_EQ(target.writes, (std::vector<int64_t>{4, 4, 2}));
      }
    }
    EXPECT_EQ(target.writes, (std::vector<int64_t>{4, 4, 2})) << how;
    EXPECT_EQ(target.written, std::vector<uint8_t>(data, data + 10));
  }
}

TEST(BufferedWriteStream, ShortTargetIsReportedAndReadRaises) {
  FakeStream target(0);
  target.writeLimit = 2;
  TKVBufferedWriteStream s(target, 4);
  EXPECT_EQ(s.Write("ab", 2), 2);  // still waiting in the buffer
  // The buffer fills up to "abcd" and the target takes only 2 of those 4 bytes, so the loss first
  // shows here.
  EXPECT_THROW(s.WriteBuffer("cdefg", 5), EWriteError);
  EXPECT_FALSE(s.FlushData());
  try {
    char c;
    s.Read(&c, 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TKVBufferedWriteStream cannot read!");
  }
}

TEST(BufferedWriteStream, FlushFailedInsideSeekIsReportedLater) {
  FakeStream target(0);
  target.writeLimit = 0;
  TKVBufferedWriteStream s(target, 8);
  EXPECT_EQ(s.Write("abc", 3), 3);
  // Asking for the position seeks, which flushes. A position cannot carry the failure, so the
  // stream remembers it for the next FlushData.
  s.GetPosition();
  EXPECT_FALSE(s.FlushData());
  EXPECT_TRUE(s.FlushData());  // reported once
}

TEST(MemStream, ReadsTheCallerBlockOnly) {
  const uint8_t block[5] = {1, 2, 3, 4, 5};
  TKVMemStream s(block, 5);
  EXPECT_EQ(s.Write("x", 1), 0);
  s.SetSize(100);
  EXPECT_EQ(s.GetSize(), 5);
  // Here the offset is added to the size, 5 - 2 = 3, unlike in the buffered reader.
  EXPECT_EQ(s.Seek(-2, soFromEnd), 3);
  uint8_t b[4];
  // Only two bytes remain after offset 3, so the request for four is cut short.
  EXPECT_EQ(s.Read(b, 4), 2);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(block[0], 1);
}

TEST(NulStream, CountsWithoutTouchingMemory) {
  TNulStream s;
  // A null pointer is fine because only the count matters; the position and size both become 5.
  EXPECT_EQ(s.Write(nullptr, 5), 5);
  EXPECT_EQ(s.Seek(0, soFromBeginning), 0);
  EXPECT_EQ(s.Write(nullptr, 3), 3);
  EXPECT_EQ(s.GetPosition(), 3);
  // Rewriting the first three bytes moves the position but leaves the size at its highest mark.
  EXPECT_EQ(s.GetSize(), 5);
  EXPECT_EQ(s.Seek(1, soFromEnd), 4);  // size - offset
  EXPECT_EQ(s.Seek(-10, soFromEnd), 15);
  EXPECT_EQ(s.GetSize(), 5);  // a seek from the end does not raise the size
  // Relative to the current position the size does follow: 15 + 4 = 19.
  EXPECT_EQ(s.Seek(4, soFromCurrent), 19);
  EXPECT_EQ(s.GetSize(), 19);
  EXPECT_EQ(s.Read(nullptr, int64_t(3) << 30), int64_t(3) << 30);
  EXPECT_EQ(s.GetSize(), 19 + (int64_t(3) << 30));
}

TEST(StringStreams, ListLayoutAndRoundTrip) {
  TStringList list;
  list.Add("ab");
  list.Add("");
  list.Add("xyz");
  TMemoryStream m;
  SaveStringListToStream(m, list);
  // A little-endian 32-bit count comes first, then a 32-bit length and the bytes of each string.
  // The empty string is a bare zero length.
  const uint8_t expected[] = {3, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 3, 0, 0, 0, 'x', 'y', 'z'};
  ASSERT_EQ(m.GetSize(), int64_t(sizeof expected));
  EXPECT_EQ(std::memcmp(m.Memory(), expected, sizeof expected), 0);

  TStringList back;
  // Loading must replace what the list held, not add to it.
  back.Add("old");
  m.SetPosition(0);
  LoadStringListFromStream(m, back);
  EXPECT_EQ(back, list);
  EXPECT_EQ(m.GetPosition(), m.GetSize());
}

// Largest single heap request while watching; hooks exist in sanitizer builds only.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
namespace {
std::atomic<bool> gWatching{false};
std::atomic<size_t> gLargest{0};
void OnMalloc(const volatile void*, size_t size) {
  if (!gWatching) return;
  size_t seen = gLargest;
  // A failed exchange reloads `seen`, so the loop ends once another thread has stored something at
  // least as large. It runs inside malloc and must not allocate itself.
  while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
  }
}
void OnFree(const volatile void*) {}
bool AllocationsWatched() {
  // The weak symbol is null without the sanitizer runtime, so it is tested before the call. The
  // static makes the installation happen once per process.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}

// The caller owns the returned stream. It is rewound, so the length is the next thing read.
TMemoryStream* LengthThen(int32_t length, const char* bytes, int64_t count) {
  auto* m = new TMemoryStream;
  const uint8_t le[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  m->WriteBuffer(le, 4);
  m->WriteBuffer(bytes, count);
  m->SetPosition(0);
  return m;
}
}  // namespace

TEST(StringStreams, BadLengthsRaiseWithoutLargeAllocation) {
  const bool watched = AllocationsWatched();
  if (!watched) std::printf("allocation sizes are watched in sanitizer builds only\n");
  struct Case { int32_t length; int64_t bytesAfter; };
  // -1, far too long, one more than remains, and a length prefix cut short.
  const Case cases[] = {{-1, 8}, {0x7FFFFFFF, 8}, {9, 8}, {1000, 999}};
  for (const Case& c : cases) {
    std::vector<char> tail(static_cast<size_t>(c.bytesAfter), 'x');
    std::unique_ptr<TMemoryStream> m(LengthThen(c.length, tail.data(), c.bytesAfter));
    std::string text = "kept";
    gLargest = 0;
    gWatching = true;
    EXPECT_THROW(LoadStringFromStream(*m, text), EReadError) << c.length;
    gWatching = false;
    // A failed load leaves the caller's string as it was.
    EXPECT_EQ(text, "kept");
    if (watched) {
      // Staying under 4096 bytes shows that the length is checked against the remaining data
      // before memory is reserved for it.
      EXPECT_LT(gLargest.load(), size_t(4096)) << c.length;
    }

    std::unique_ptr<TMemoryStream> l(LengthThen(c.length, tail.data(), c.bytesAfter));
    TStringList list;
    list.Add("kept");
    gLargest = 0;
    gWatching = true;
    EXPECT_THROW(LoadStringListFromStream(*l, list), EReadError) << c.length;
    gWatching = false;
    EXPECT_EQ(list.Count(), 1);
    if (watched) {
      EXPECT_LT(gLargest.load(), size_t(4096)) << c.length;
    }
  }
  TMemoryStream cut;
  // Two of the four prefix bytes exist, so the length itself cannot be read.
  cut.WriteBuffer("\x05\x00", 2);
  cut.SetPosition(0);
  std::string text;
  EXPECT_THROW(LoadStringFromStream(cut, text), EReadError);
}

TEST(StringStreams, ShortReadRaises) {
  TMemoryStream m;
  SaveStringToStream(m, "hello");
  // Its size promises the whole string, its reads stop after two of the five bytes.
  class Truncating : public TCustomMemoryStream {
  public:
    explicit Truncating(void* p) { SetPointer(p, 9); }
    int64_t Read(void* b, int64_t n) override {
      // Reads stop at offset 6, after the 4-byte length and "he". A check against the reported
      // size of 9 passes, so the short read itself has to be noticed.
      return TCustomMemoryStream::Read(b, std::clamp<int64_t>(6 - position_, 0, n));
    }
  } truncating(m.Memory());
  std::string text = "kept";
  EXPECT_THROW(LoadStringFromStream(truncating, text), EReadError);
  EXPECT_EQ(text, "kept");
}
