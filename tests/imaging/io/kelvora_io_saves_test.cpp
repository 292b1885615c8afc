#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "imaging/io/kelvora_io.h"
#include "platform/safe_save.h"
#include "io_test_support.h"
#include "platform/exceptions.h"

namespace {

size_t FilesIn(const std::string& dir) {
  return size_t(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(KelvoraIOSaves, ASaveWithoutAnImageKeepsTheTargetAndFails) {
  const std::string dir = TempFile("no_image");
  std::filesystem::create_directories(dir);
  for (const char* name : {"keep.bmp", "keep.png", "keep.jpg"}) {
    const std::string target = dir + "/" + name;
    WriteFile(target, {1, 2, 3});
    TKelvoraIO io;
    io.SetAttachedKVBitmap(nullptr);
    ASSERT_EQ(io.GetKVBitmap(), nullptr);
    int finishes = 0;
    io.OnFinishWork = [&](void*) { ++finishes; };
    io.SaveToFile(target);
    EXPECT_TRUE(io.Aborting) << name;
    EXPECT_EQ(finishes, 1) << name;
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{1, 2, 3})) << name;
    TBytesStream stream;
    io.Aborting = false;
    io.SaveToStreamBMP(stream);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(stream.GetSize(), 0);
  }
  EXPECT_EQ(FilesIn(dir), 3u);
}

TEST(KelvoraIOSaves, TheFinishEventSeesTheNewFile) {
  for (const char* name : {"new.bmp", "new.png"}) {
    const std::string target = TempFile(name);
    WriteFile(target, {1, 2, 3});
    TKelvoraIO io;
    io.GetKVBitmap()->Allocate(3, 2, kv24RGB);
    std::vector<uint8_t> seen;
    io.OnFinishWork = [&](void*) { seen = ReadFile(target); };
    io.SaveToFile(target);
    EXPECT_FALSE(io.Aborting) << name;
    EXPECT_GT(seen.size(), 3u) << name;
    EXPECT_EQ(seen, ReadFile(target)) << name;
  }
}

int FailingCall(int) {
  errno = EIO;
  return -1;
}

TEST(KelvoraIOSaves, AFailedFlushOrCloseKeepsTheOldFile) {
  const TSafeSaveCalls real = gSafeSaveCalls;
  for (int which = 0; which < 2; ++which) {
    const std::string dir = TempFile(which ? "close_fails" : "sync_fails");
    std::filesystem::create_directories(dir);
    const std::string target = dir + "/old.bmp";
    WriteFile(target, {4, 5, 6});
    if (which) {
      gSafeSaveCalls.close = FailingCall;
    } else {
      gSafeSaveCalls.fsync = FailingCall;
    }
    TKelvoraIO io;
    io.GetKVBitmap()->Allocate(3, 2, kv24RGB);
    EXPECT_THROW(io.SaveToFile(target), EFCreateError);
    gSafeSaveCalls = real;
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(FilesIn(dir), 1u);

    TSafeSaveFile file(target);
    file.Stream().WriteBuffer("abc", 3);
    if (which) {
      gSafeSaveCalls.close = FailingCall;
    } else {
      gSafeSaveCalls.fsync = FailingCall;
    }
    EXPECT_THROW(file.Commit(), EFCreateError);
    gSafeSaveCalls = real;
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{4, 5, 6}));
  }
}

TEST(KelvoraIOSaves, ANewFileGetsTheUsualModeAndTheUmaskStays) {
  const mode_t mask = umask(027);
  const std::string target = TempFile("fresh.bmp");
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(3, 2, kv24RGB);
  io.SaveToFile(target);
  const mode_t during = umask(mask);
  EXPECT_EQ(during, mode_t(027));
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
}

}  // namespace
