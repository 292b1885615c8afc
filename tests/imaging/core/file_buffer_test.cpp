/*
 * Exercises a buffer that hands out memory blocks for ranges of a backing file and writes them
 * back on release. Map gives a block, UnMap or UnMapAll stores it if it was mapped for writing,
 * and CopyTo moves a range between two buffers. The tests read the file by name through a separate
 * stream, so they see what really reached it. Two subclasses override CreateStream to put faulty
 * memory streams underneath and provoke short writes and failed reads.
 */
#include "imaging/core/file_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/core/temp_files.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/temp_path.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {
std::vector<uint8_t> FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes reach the backing store only in UnMap; the memcpy fills just the mapped block. The
// whole block is overwritten, so kvdRead is not needed.
void WriteBlock(TKVFileBuffer& buffer, int64_t position, const std::vector<uint8_t>& bytes) {
  auto* data = static_cast<uint8_t*>(buffer.Map(position, static_cast<int64_t>(bytes.size()), {kvdWrite}));
  std::memcpy(data, bytes.data(), bytes.size());
  buffer.UnMap(data);
}

// A memory stream that accepts at most `limit` bytes per write.
class ShortWriteStream : public TMemoryStream {
public:
  explicit ShortWriteStream(int64_t limit) : limit_(limit) {}
  // A shortened write is reported through the return value alone, so the buffer has to compare it
  // with the requested count to notice the loss.
  int64_t Write(const void* buffer, int64_t count) override {
    return TMemoryStream::Write(buffer, std::min(count, limit_));
  }

private:
  int64_t limit_;
};

// A buffer whose backing store is a ShortWriteStream in place of a temporary file.
class ShortWriteBuffer : public TKVFileBuffer {
public:
  // AllocateFile must still succeed when the limit is below the requested size, as the tests
  // allocate 8 bytes with a limit of 3.
  explicit ShortWriteBuffer(int64_t limit) : limit_(limit) {}

protected:
  std::unique_ptr<TStream> CreateStream(const std::string&, std::string& fileName) override {
    fileName = "";
    return std::make_unique<ShortWriteStream>(limit_);
  }

private:
  int64_t limit_;
};

// A buffer over a memory stream whose reads fail (-1) or end (0) past `good` bytes.
class FailingReadBuffer : public TKVFileBuffer {
public:
  FailingReadBuffer(int64_t good, int64_t failure) : good_(good), failure_(failure) {}

protected:
  std::unique_ptr<TStream> CreateStream(const std::string&, std::string& fileName) override {
    class Stream : public TMemoryStream {
    public:
      Stream(int64_t good, int64_t failure) : good_(good), failure_(failure) {}
      // The first read may be partial and the next one fails: with good_ = 3, a request for 8
      // bytes at 0 returns 3, and a further request returns failure_.
      int64_t Read(void* buffer, int64_t count) override {
        const int64_t position = GetPosition();
        if (position >= good_) return failure_;
        return TMemoryStream::Read(buffer, std::min(count, good_ - position));
      }

    private:
      int64_t good_, failure_;
    };
    fileName = "";
    return std::make_unique<Stream>(good_, failure_);
  }

private:
  int64_t good_, failure_;
};
}  // namespace

TEST(FileBuffer, NewBufferHasNoFileAndDeAllocateReturnsFalse) {
  TKVFileBuffer buffer;
  EXPECT_FALSE(buffer.IsAllocated());
  EXPECT_FALSE(buffer.DeAllocate());
  EXPECT_EQ(buffer.FileName(), "");
  // Mapping needs an allocated file, and raises instead of returning a null block.
  EXPECT_THROW(buffer.Map(0, 4, {kvdRead}), Exception);
  buffer.UnMapAll();  // nothing to do
}

TEST(FileBuffer, AllocateCreatesPrivateNamedFileAndDeAllocateDeletesIt) {
  TKVFileBuffer buffer;
  ASSERT_TRUE(buffer.AllocateFile(1000, "IMG"));
  // Copied so that the path can still be checked after DeAllocate.
  const std::string name = buffer.FileName();
  EXPECT_TRUE(IsTempName(name, "IMG")) << name;
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // Only the owner may read or write the file; the mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 1000);
  buffer.ReAllocateFile(50);
  EXPECT_EQ(buffer.FileSize(), 50);
  EXPECT_TRUE(buffer.DeAllocate());
  // A failing stat shows that the file is gone from the directory, not merely closed.
  EXPECT_NE(::stat(name.c_str(), &st), 0);
  EXPECT_FALSE(buffer.IsAllocated());
}

// A process that ends without deleting its file (killed) leaves it unheld: the next sweep of
// its prefix removes it, while a file in use stays.
TEST(FileBuffer, AFileLeftByAnEndedProcessIsSweptAndOneInUseKept) {
  TKVFileBuffer mine;
  ASSERT_TRUE(mine.AllocateFile(100, "ENDED"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The buffer is leaked on purpose, and _exit runs no destructors or exit handlers, so neither
    // this file nor the child's copy of `mine` is cleaned up by the child.
    auto* left = new TKVFileBuffer;
    ::_exit(left->AllocateFile(100, "ENDED") ? 0 : 1);
  }
  int status = 0;
  // The child must have ended before the sweep, or its file would still count as in use.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The result is the number of files removed: the child's file, but not the one `mine` holds.
  EXPECT_EQ(KVRemoveStaleTempFiles("ENDED", KVTempDirectory(), 0), 1);
  struct stat st;
  EXPECT_EQ(::stat(mine.FileName().c_str(), &st), 0);
  EXPECT_EQ(KVRemoveStaleTempFiles("ENDED", KVTempDirectory(), 0), 0);
}

TEST(FileBuffer, AllocateFailsCleanlyWithoutDirectory) {
  const std::string saved = DefTEMPPATH;
  // This path is global state shared with other tests. The checks before the restore are EXPECT,
  // not ASSERT, because an early return would leave the missing directory in place.
  DefTEMPPATH = saved + "missing-dir/";
  TKVFileBuffer buffer;
  EXPECT_FALSE(buffer.AllocateFile(10, "IMG"));
  EXPECT_FALSE(buffer.IsAllocated());
  DefTEMPPATH = saved;
}

TEST(FileBuffer, MapReadsWritesAndZeroFills) {
  TKVFileBuffer buffer;
  ASSERT_TRUE(buffer.AllocateFile(8, "IMG"));
  WriteBlock(buffer, 2, {1, 2, 3});
  // The file is read straight after UnMap, so the block must already be visible to other readers
  // without a further flush or close.
  EXPECT_EQ(FileBytes(buffer.FileName()), (std::vector<uint8_t>{0, 0, 1, 2, 3, 0, 0, 0}));

  // Read past the end: what is there, then zeros.
  auto* tail = static_cast<uint8_t*>(buffer.Map(4, 8, {kvdRead}));
  // Offset 4 holds the 3 written above. The file supplies four bytes and the other four are filled
  // in.
  EXPECT_EQ(std::vector<uint8_t>(tail, tail + 8), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}));
  tail[0] = 99;  // dropped: no kvdWrite
  buffer.UnMap(tail);

  // Without kvdRead the block holds zeros; access [] writes nothing back either.
  auto* blank = static_cast<uint8_t*>(buffer.Map(0, 8, {}));
  EXPECT_TRUE(std::all_of(blank, blank + 8, [](uint8_t b) { return b == 0; }));
  std::memset(blank, 7, 8);
  buffer.UnMap(blank);
  EXPECT_EQ(FileBytes(buffer.FileName()), (std::vector<uint8_t>{0, 0, 1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(buffer.MappedCount(), 0);
}

TEST(FileBuffer, OverlappingWriteBlocksLandInReleaseOrder) {
  TKVFileBuffer buffer;
  ASSERT_TRUE(buffer.AllocateFile(4, "IMG"));
  auto* a = static_cast<uint8_t*>(buffer.Map(0, 4, {kvdRead, kvdWrite}));
  auto* b = static_cast<uint8_t*>(buffer.Map(2, 2, {kvdRead, kvdWrite}));
  // Blocks are numbered in the order they were mapped, and a pointer that is not a block gives -1.
  EXPECT_EQ(buffer.IndexOf(a), 0);
  EXPECT_EQ(buffer.IndexOf(b), 1);
  EXPECT_EQ(buffer.IndexOf(&buffer), -1);
  std::memset(a, 1, 4);
  std::memset(b, 2, 2);
  buffer.UnMap(b);
  buffer.UnMap(a);  // released last: wins
  // Releasing b stored 2, 2 at offsets 2 and 3; releasing a then covered them, because a block is
  // written back whole and not just where it changed.
  EXPECT_EQ(FileBytes(buffer.FileName()), (std::vector<uint8_t>{1, 1, 1, 1}));

  // UnMapAll releases the most recent first, so the earlier block wins.
  a = static_cast<uint8_t*>(buffer.Map(0, 4, {kvdWrite}));
  // Mapping the same range twice gives two separate blocks, so filling one does not show in the
  // other.
  b = static_cast<uint8_t*>(buffer.Map(0, 4, {kvdWrite}));
  std::memset(a, 5, 4);
  std::memset(b, 6, 4);
  buffer.UnMapAll();
  EXPECT_EQ(FileBytes(buffer.FileName()), (std::vector<uint8_t>{5, 5, 5, 5}));
}

TEST(FileBuffer, UnMapOfUnknownPointerRaisesListError) {
  TKVFileBuffer buffer;
  ASSERT_TRUE(buffer.AllocateFile(4, "IMG"));
  void* block = buffer.Map(0, 4, {kvdRead});
  buffer.UnMap(block);
  // The first release took the block off the list, so the second finds no entry for the pointer.
  EXPECT_THROW(buffer.UnMap(block), EListError);
}

TEST(FileBuffer, CopyToWholeFileMakesAnExactCopyThroughTheOpenFile) {
  TKVFileBuffer source, dest;
  // Five bytes over 3 MiB, so a copy made in large round pieces also has to deal with a short
  // tail.
  ASSERT_TRUE(source.AllocateFile(3 * 1048576 + 5, "IMG"));
  ASSERT_TRUE(dest.AllocateFile(10, "IMG"));
  std::vector<uint8_t> pattern(3 * 1048576 + 5);
  // The second term makes neighbouring 4096-byte pages differ: byte 0 is 0 and byte 4096 is 1,
  // although i * 7 alone gives 0 for both.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  WriteBlock(source, 0, pattern);
  const std::string destName = dest.FileName();
  void* pending = dest.Map(0, 10, {kvdWrite});  // released by CopyTo, then overwritten
  std::memset(pending, 0xEE, 10);

  // The destination starts at 10 bytes and must end with exactly the source's size. Were the
  // pending block released after the copy, its 0xEE bytes would replace the first ten.
  source.CopyTo(dest, 0, source.FileSize());
  EXPECT_EQ(dest.MappedCount(), 0);
  EXPECT_EQ(dest.FileName(), destName);
  EXPECT_TRUE(dest.IsAllocated());
  EXPECT_EQ(FileBytes(destName), pattern);
  // dest's stream is still the open file.
  auto* row = static_cast<uint8_t*>(dest.Map(1048576, 3, {kvdRead}));
  EXPECT_EQ(std::vector<uint8_t>(row, row + 3),
            std::vector<uint8_t>(pattern.begin() + 1048576, pattern.begin() + 1048579));
  dest.UnMap(row);
}

TEST(FileBuffer, CopyToPartialRangeCopiesOnlyThatRange) {
  TKVFileBuffer source, dest;
  ASSERT_TRUE(source.AllocateFile(6, "IMG"));
  ASSERT_TRUE(dest.AllocateFile(6, "IMG"));
  WriteBlock(source, 0, {1, 2, 3, 4, 5, 6});
  WriteBlock(dest, 0, {9, 9, 9, 9, 9, 9});
  // The range has the same offset on both sides: source bytes 2 to 4 land at 2 to 4, and the 9s
  // around them stay.
  source.CopyTo(dest, 2, 3);
  EXPECT_EQ(FileBytes(dest.FileName()), (std::vector<uint8_t>{9, 9, 3, 4, 5, 9}));
}

TEST(FileBuffer, CopyToWithoutFileOnEitherSideDoesNothing) {
  TKVFileBuffer source, empty;
  ASSERT_TRUE(source.AllocateFile(4, "IMG"));
  WriteBlock(source, 0, {1, 2, 3, 4});
  // A missing file on either side makes CopyTo return quietly: it neither allocates the
  // destination nor changes an existing one.
  source.CopyTo(empty, 0, 4);
  EXPECT_FALSE(empty.IsAllocated());
  empty.CopyTo(source, 0, 4);
  EXPECT_EQ(FileBytes(source.FileName()), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(FileBuffer, ShortWriteRaisesAndReleasesTheBlock) {
  ShortWriteBuffer buffer(3);
  ASSERT_TRUE(buffer.AllocateFile(8, "IMG"));
  void* block = buffer.Map(0, 8, {kvdWrite});
  // Only 3 of the 8 bytes are accepted. The block leaves the list despite the exception, so it
  // cannot be released or written a second time.
  EXPECT_THROW(buffer.UnMap(block), EWriteError);
  EXPECT_EQ(buffer.MappedCount(), 0);
  buffer.Map(0, 2, {kvdWrite});  // fits
  buffer.Map(0, 8, {kvdWrite});
  // The 8-byte block was mapped last and so fails first; the 2-byte block behind it must still be
  // released.
  EXPECT_THROW(buffer.UnMapAll(), EWriteError);
  EXPECT_EQ(buffer.MappedCount(), 0);
}

TEST(FileBuffer, CopyToStreamDoubleGoesThroughChunksAndReportsShortWrites) {
  TKVFileBuffer source;
  ASSERT_TRUE(source.AllocateFile(4, "IMG"));
  WriteBlock(source, 0, {1, 2, 3, 4});
  ShortWriteBuffer roomy(100), tight(2);
  ASSERT_TRUE(roomy.AllocateFile(4, "IMG"));
  ASSERT_TRUE(tight.AllocateFile(4, "IMG"));
  source.CopyTo(roomy, 0, 4);
  auto* copied = static_cast<uint8_t*>(roomy.Map(0, 4, {kvdRead}));
  EXPECT_EQ(std::vector<uint8_t>(copied, copied + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  roomy.UnMap(copied);
  // Two of four bytes fit, so the copy raises, but the destination keeps its store.
  EXPECT_THROW(source.CopyTo(tight, 0, 4), EWriteError);
  EXPECT_TRUE(tight.IsAllocated());
}

TEST(FileBuffer, CopyToRaisesWhenTheSourceCannotBeReadWhole) {
  // Both an error (-1) and an early end (0) must raise. Treating 0 as progress would leave a copy
  // loop running without end.
  for (int64_t failure : {-1, 0})
    for (bool whole : {true, false}) {
      SCOPED_TRACE(std::to_string(failure) + (whole ? " whole" : " part"));
      FailingReadBuffer source(3, failure);
      TKVFileBuffer dest;
      ASSERT_TRUE(source.AllocateFile(8, "IMG"));
      ASSERT_TRUE(dest.AllocateFile(8, "IMG"));
      // The partial range starts at 1 and asks for 6 bytes, of which only the 2 before offset 3
      // can be read.
      EXPECT_THROW(source.CopyTo(dest, whole ? 0 : 1, whole ? 8 : 6), EReadError);
    }
  // A file that ends before the range does: the kernel copy stops early.
  TKVFileBuffer file, dest;
  ASSERT_TRUE(file.AllocateFile(4, "IMG"));
  ASSERT_TRUE(dest.AllocateFile(8, "IMG"));
  EXPECT_THROW(file.CopyTo(dest, 2, 6), EReadError);
}
