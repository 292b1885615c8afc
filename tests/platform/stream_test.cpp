/*
 * Exercises memory and file streams through their shared position: reads and writes start there
 * and move it on, and seeks may put it past the end. Read and Write report how many bytes they
 * handled, while the Buffer variants raise when the count falls short.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/temp_path.h"

TEST(MemoryStream, WriteReadSeekAndGrow) {
  TMemoryStream s;
  const char text[] = "hello world";
  EXPECT_EQ(s.Write(text, 11), 11);
  EXPECT_EQ(s.GetSize(), 11);
  EXPECT_EQ(s.Seek(-5, soFromEnd), 6);  // platform streams seek from the end to size + offset
  char back[6] = {};
  // Five bytes remain from position 6, so the request for 10 comes up short; the zeroed sixth byte
  // of back ends the string.
  EXPECT_EQ(s.Read(back, 10), 5);
  EXPECT_STREQ(back, "world");
  s.SetPosition(20);
  // Writing at 20 in an 11-byte stream makes the size 21 and leaves bytes 11 to 19 as a gap.
  s.Write("x", 1);
  EXPECT_EQ(s.GetSize(), 21);
  EXPECT_EQ(static_cast<uint8_t*>(s.Memory())[15], 0);  // the gap is zeroed
}

TEST(MemoryStream, ReadBufferRaisesOnShortRead) {
  TMemoryStream s;
  s.Write("ab", 2);
  s.SetPosition(0);
  char buf[3];
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
}

TEST(CustomMemoryStream, ReadsCallerBlockAndWritesNothing) {
  uint8_t block[4] = {1, 2, 3, 4};
  TCustomMemoryStream s;
  s.SetPointer(block, 4);
  uint8_t b = 9;
  EXPECT_EQ(s.Write(&b, 1), 0);
  EXPECT_THROW(s.WriteBuffer(&b, 1), EWriteError);
  s.Seek(2, soFromBeginning);
  EXPECT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, 3);
}

TEST(FileStream, CreateExclusiveRefusesExistingNameAndUses0600) {
  std::string name = DefTEMPPATH + "exclusive.bin";
  {
    TFileStream f(name, fmCreateExclusive);
    f.WriteBuffer("abc", 3);
  }
  // The inner block has closed the stream by now, so the file is examined and reopened with no
  // handle on it.
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THROW(TFileStream(name, fmCreateExclusive), EFCreateError);
  EXPECT_THROW(TFileStream(DefTEMPPATH + "missing/file", fmOpenRead), EFOpenError);
}

TEST(FileStream, ReadsAndWritesPastFourGiB) {
  std::string name = DefTEMPPATH + "big.bin";
  TFileStream f(name, fmCreate);
  const int64_t far = (int64_t(5) << 30) + 7;
  EXPECT_EQ(f.Seek(far, soFromBeginning), far);
  f.WriteBuffer("xyz", 3);
  EXPECT_EQ(f.GetSize(), far + 3);
  EXPECT_EQ(f.Seek(-3, soFromEnd), far);
  char back[3];
  f.ReadBuffer(back, 3);
  EXPECT_EQ(std::memcmp(back, "xyz", 3), 0);
  // Only "yz" lies beyond far + 1, so 2 bytes come back and the 3-byte buffer is not overrun.
  EXPECT_EQ(f.ReadAt(far + 1, back, 10), 2);
  EXPECT_EQ(back[0], 'y');
}

TEST(Stream, CopyFromZeroCopiesWholeSource) {
  TMemoryStream src, dst;
  src.Write("12345", 5);
  // After the write src stands at its end, yet a count of 0 still copies all 5 bytes from the
  // start.
  EXPECT_EQ(dst.CopyFrom(src, 0), 5);
  EXPECT_EQ(dst.GetSize(), 5);
}

TEST(Stream, CopyFromNegativeCountRaises) {
  TMemoryStream src, dst;
  src.Write("0123456789", 10);
  src.SetPosition(0);
  EXPECT_THROW(dst.CopyFrom(src, -1), EStreamError);
  EXPECT_EQ(dst.GetSize(), 0);
}

TEST(MemoryStream, PositionsNearTheInt64LimitAreRefused) {
  TMemoryStream s;
  s.Write("ab", 2);
  const int64_t nearEnd = INT64_MAX - 1;
  EXPECT_EQ(s.Seek(nearEnd, soFromBeginning), nearEnd);
  // Four bytes from here would end past INT64_MAX, so nothing is written and the size stays 2.
  EXPECT_EQ(s.Write("wxyz", 4), 0);
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_EQ(s.Seek(INT64_MAX, soFromCurrent), nearEnd);  // would overflow: position kept
  EXPECT_EQ(s.Seek(0, soFromBeginning), 0);
  EXPECT_EQ(s.Seek(INT64_MAX, soFromCurrent), INT64_MAX);
  EXPECT_EQ(s.Seek(INT64_MAX, soFromCurrent), INT64_MAX);
  // Size 2 plus INT64_MAX overflows, so the position stays where the earlier seek put it.
  EXPECT_EQ(s.Seek(INT64_MAX, soFromEnd), INT64_MAX);
}
