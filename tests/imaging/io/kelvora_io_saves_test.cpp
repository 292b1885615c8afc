/*
 * Checks what a save leaves on disk when it succeeds, aborts or throws. Each test runs SaveToFile,
 * or TSafeSaveFile directly, and then looks at the target's bytes, kind, mode, attributes or
 * directory. Two kinds of failure are told apart: a missing image or an oversized GIF sets
 * Aborting without an exception, while a failing system call or a special file ends in
 * EFCreateError. The failing calls are put into gSafeSaveCalls, which all saves in the process
 * share, so it has to be restored after each use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "imaging/io/kelvora_io.h"
#include "platform/safe_save.h"
#include "io_test_support.h"
#include "platform/exceptions.h"

namespace {

// Walks a fresh iterator to its end, so a temporary file left behind by a save shows up as a
// surplus entry.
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
    // Still true from the file save; cleared so that the next check proves the stream save sets it
    // by itself.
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
    // Reads the target while the event runs: had the old file still been in place, seen would hold
    // 3 bytes and the size check would fail.
    io.OnFinishWork = [&](void*) { seen = ReadFile(target); };
    io.SaveToFile(target);
    EXPECT_FALSE(io.Aborting) << name;
    EXPECT_GT(seen.size(), 3u) << name;
    EXPECT_EQ(seen, ReadFile(target)) << name;
  }
}

// Fits both entries the test replaces, and fails the POSIX way, with -1 and errno set.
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
    // EXPECT_THROW is not fatal, so the real calls come back even if the save does not throw.
    gSafeSaveCalls = real;
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(FilesIn(dir), 1u);

    // The same failure without TKelvoraIO. The file is opened and written with the real calls; the
    // swap comes afterwards, so it is Commit that meets the failing one.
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
  // umask returns the mask it replaces, so the second call both restores the old mask and tells
  // which one the save left in force. The mode follows from it: 0666 without the bits of 027 is
  // 0640.
  const mode_t mask = umask(027);
  const std::string target = TempFile("fresh.bmp");
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(3, 2, kv24RGB);
  io.SaveToFile(target);
  const mode_t during = umask(mask);
  EXPECT_EQ(during, mode_t(027));
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
}

TEST(KelvoraIOSaves, APipeOrADeviceIsNeverReplaced) {
  const std::string dir = TempFile("nodes");
  // mkfifo fails on an existing name, so nodes from an earlier run must go first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<std::string> nodes;
  const std::string pipe = dir + "/pipe.bmp";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  nodes.push_back(pipe);
  const std::string gifPipe = dir + "/pipe.gif";
  ASSERT_EQ(mkfifo(gifPipe.c_str(), 0600), 0);
  nodes.push_back(gifPipe);
  const std::string device = dir + "/null.png";
  // Making a device needs privileges and may be refused even to root, so the node joins the list
  // when mknod succeeds: 4 nodes with it, 3 without.
  if (geteuid() == 0 && mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) nodes.push_back(device);
  const std::string link = dir + "/link.bmp";
  std::filesystem::create_symlink(pipe, link);
  nodes.push_back(link);
  for (const std::string& node : nodes) {
    SCOPED_TRACE(node);
    TKelvoraIO io;
    io.GetKVBitmap()->Allocate(3, 2, kv24RGB);
    EXPECT_THROW(io.SaveToFile(node), EFCreateError);
    EXPECT_TRUE(io.Aborting);
    EXPECT_THROW(TSafeSaveFile file(node), EFCreateError);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_TRUE(std::filesystem::is_fifo(gifPipe));
  if (nodes.size() == 4) EXPECT_TRUE(std::filesystem::is_character_file(device));
  EXPECT_EQ(FilesIn(dir), nodes.size());  // no temporary file left

  // A regular file that becomes a pipe before the commit is not replaced either.
  const std::string later = dir + "/later.bmp";
  WriteFile(later, {1});
  // The target is still a regular file here, so the refusal below has to come from Commit and not
  // from the constructor.
  TSafeSaveFile file(later);
  file.Stream().WriteBuffer("abc", 3);
  std::filesystem::remove(later);
  ASSERT_EQ(mkfifo(later.c_str(), 0600), 0);
  EXPECT_THROW(file.Commit(), EFCreateError);
  EXPECT_TRUE(std::filesystem::is_fifo(later));
}

TEST(KelvoraIOSaves, TheGroupAndExtendedAttributesCarryOver) {
  const std::string target = TempFile("attributes.bmp");
  WriteFile(target, {1, 2, 3});
  const char value[] = "kept";
  // Stores 4 bytes without the terminating zero; the zero-filled buffer further down supplies it
  // for the string comparison.
  if (setxattr(target.c_str(), "user.brellwick", value, 4, 0) != 0) GTEST_SKIP() << "no user attributes here";
  const bool root = geteuid() == 0;
  if (root) ASSERT_EQ(chown(target.c_str(), uid_t(-1), 4321), 0);
  // Set after chown, because a change of group can clear the set-group-ID bit that 02640 contains.
  ASSERT_EQ(chmod(target.c_str(), 02640), 0);
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(3, 2, kv24RGB);
  io.SaveToFile(target);
  ASSERT_FALSE(io.Aborting);
  char back[8] = {};
  EXPECT_EQ(getxattr(target.c_str(), "user.brellwick", back, sizeof back), 4);
  EXPECT_STREQ(back, "kept");
  struct stat node {};
  ASSERT_EQ(stat(target.c_str(), &node), 0);
  EXPECT_EQ(node.st_mode & 07777, mode_t(02640));
  if (root) EXPECT_EQ(node.st_gid, gid_t(4321));
}

TEST(KelvoraIOSaves, AGifTooWideAbortsAndLeavesTheTarget) {
  const std::string target = TempFile("wide.gif");
  WriteFile(target, {'G', 'I', 'F'});
  TKelvoraIO io;
  // GIF stores its dimensions in 16 bits, so 70000 cannot be written; a height of 2 keeps the
  // bitmap small.
  io.GetKVBitmap()->Allocate(70000, 2, kv24RGB);
  io.SaveToFile(target);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.GetAbortReason(), "GIF images are at most 65535 pixels wide and high");
  EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'G', 'I', 'F'}));
}

}  // namespace
