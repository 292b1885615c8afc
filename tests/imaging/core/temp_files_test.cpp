/*
 * Checks temporary file names, exclusive creation, removal of stale files, and the directory and
 * file size helpers, using real files below DefTEMPPATH. Names come from a sequence shared by the
 * whole process, which KVResetTempNameGenerator restarts. Several tests depend on that: they draw
 * two names, reset, occupy the first and expect the second. Tests that create files start from an
 * emptied directory, because a leftover file would change which names are free. DefTEMPPATH and
 * the open hook are global as well, so a test that changes one puts it back.
 */
#include "imaging/core/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/temp_path.h"
#include "tests/support/command_output.h"

namespace fs = std::filesystem;

namespace {
// The returned path ends in "/", so callers can append a file name directly. Removing the old
// directory first keeps files of an earlier run out of the test.
std::string FreshDir(const std::string& name) {
  std::string dir = DefTEMPPATH + name + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string SelfExecutable() {
  char path[4096];
  // readlink does not write a terminating zero, so the string is built from the returned length. A
  // failure gives an empty string.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// directory + prefix + "-" + eight upper-case hexadecimal digits + ".tmp"
bool IsTempName(const std::string& name, const std::string& dir, const std::string& prefix) {
  const std::string head = dir + prefix + "-";
  // The 12 characters are eight digits plus ".tmp". Checking the length first keeps the later
  // comparisons and indexing within the name.
  if (name.size() != head.size() + 12 || name.compare(0, head.size(), head) != 0) return false;
  if (name.compare(head.size() + 8, 4, ".tmp") != 0) return false;
  for (size_t i = head.size(); i < head.size() + 8; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i])) && !(name[i] >= 'A' && name[i] <= 'F')) return false;
  return true;
}

}  // namespace

TEST(TempFiles, NamesFollowThePatternAndDiffer) {
  const std::string dir = FreshDir("names");
  std::string a = KVGetTempFileName("IMG", dir);
  std::string b = KVGetTempFileName("IMG", dir);
  EXPECT_TRUE(IsTempName(a, dir, "IMG")) << a;
  EXPECT_TRUE(IsTempName(b, dir, "IMG")) << b;
  EXPECT_NE(a, b);  // the first name was never used, yet the next call draws anew

  const std::string saved = DefTEMPPATH;
  // KVGetTempFileName2 takes no directory and uses this global, so it is pointed at the test's
  // directory for one call and restored before the result is judged.
  DefTEMPPATH = dir;
  std::string c = KVGetTempFileName2();
  DefTEMPPATH = saved;
  EXPECT_TRUE(IsTempName(c, dir, "kvtemp")) << c;
  // This tests the checker itself: a lower-case hexadecimal digit must be refused.
  EXPECT_FALSE(IsTempName(dir + "IMG-0000000a.tmp", dir, "IMG"));
}

TEST(TempFiles, ExistingNameIsSkipped) {
  const std::string dir = FreshDir("skip");
  // Starting from a reset makes both names repeatable; the second reset rewinds to the same pair,
  // so the next draw would be the first name again if its file did not exist.
  KVResetTempNameGenerator();
  const std::string first = KVGetTempFileName("IMG", dir);
  const std::string second = KVGetTempFileName("IMG", dir);
  KVResetTempNameGenerator();
  { TFileStream leftOver(first, fmCreate); }
  EXPECT_EQ(KVGetTempFileName("IMG", dir), second);

  // Exclusive creation also skips it and makes a private file.
  KVResetTempNameGenerator();
  std::string made;
  auto file = KVCreateTempFile("IMG", dir, made);
  EXPECT_EQ(made, second);
  // Only the owner may read and write the file; group and others get no access.
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TempFiles, NameTakenBetweenDrawAndOpenIsDrawnAgain) {
  const std::string dir = FreshDir("race");
  KVResetTempNameGenerator();
  const std::string first = KVGetTempFileName("IMG", dir);
  const std::string second = KVGetTempFileName("IMG", dir);
  KVResetTempNameGenerator();
  int calls = 0;
  // The hook runs after a name is drawn and before it is opened. Its first call creates that very
  // file, as another process might, so the exclusive open fails and a new name is drawn. The
  // second call does nothing, which gives two calls in total.
  KVSetTempFileOpenHook([&](const std::string& name) {
    if (calls++ == 0) {
      TFileStream other(name, fmCreate);
      other.WriteBuffer("mine", 4);
    }
  });
  std::string made;
  std::unique_ptr<TFileStream> file;
  EXPECT_NO_THROW(file = KVCreateTempFile("IMG", dir, made));
  // The hook refers to the local counter, so it has to be removed before this test returns.
  KVSetTempFileOpenHook(nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(made, second);
  EXPECT_EQ(fs::file_size(first), 4u);  // the other file is left alone
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Run in a child process with BRELLWICK_FIRST_TEMP_NAME_DIR set, it prints the first name drawn.
TEST(TempFiles, TwoProcessesDrawTheSameFirstName) {
  if (const char* dir = std::getenv("BRELLWICK_FIRST_TEMP_NAME_DIR")) {
    std::printf("FIRST=%s\n", KVGetTempFileName("IMG", dir).c_str());
    return;
  }
  const std::string dir = FreshDir("first");
  // The filter makes the child run only this test, and the variable sends it into the branch
  // above, so it prints a name and does not start children of its own.
  const std::string command = "BRELLWICK_FIRST_TEMP_NAME_DIR=" + dir + " " + SelfExecutable() +
                              " --gtest_filter=TempFiles.TwoProcessesDrawTheSameFirstName";
  auto firstName = [&] {
    const std::string out = CommandOutput(command);
    const size_t at = out.find("FIRST=");
    // The test framework prints text around the name, so only the part from after "FIRST=" to the
    // line's end is kept. For "FIRST=abc" at position 10 with the line break at 19, that is 3
    // characters from position 16.
    return at == std::string::npos ? std::string("none") : out.substr(at + 6, out.find('\n', at) - at - 6);
  };
  // The child only draws the name and creates no file, so the name is still free for the second
  // child.
  const std::string one = firstName();
  const std::string two = firstName();
  // Earlier tests may have advanced the sequence in this process, so it is restarted to match a
  // new one. Comparing with a real name also keeps two failed children, both giving "none", from
  // passing.
  KVResetTempNameGenerator();
  EXPECT_EQ(one, KVGetTempFileName("IMG", dir));
  EXPECT_EQ(one, two);
}

TEST(TempFiles, DirectoryExists) {
  const std::string dir = FreshDir("exists");
  { TFileStream f(dir + "file", fmCreate); }
  EXPECT_TRUE(KVDirectoryExists(dir));
  // The trailing "/" makes no difference, but an existing regular file does not count as a
  // directory.
  EXPECT_TRUE(KVDirectoryExists(dir.substr(0, dir.size() - 1)));
  EXPECT_FALSE(KVDirectoryExists(dir + "file"));
  EXPECT_FALSE(KVDirectoryExists(dir + "missing"));
}

TEST(TempFiles, ForceDirectoriesCreatesEveryMissingParent) {
  const std::string dir = FreshDir("force");
  KVForceDirectories(dir + "a/b/c");
  EXPECT_TRUE(KVDirectoryExists(dir + "a/b/c"));
  KVForceDirectories(dir + "x/y/");  // a trailing "/" makes the same directories
  EXPECT_TRUE(KVDirectoryExists(dir + "x/y"));
  KVForceDirectories(dir + "a/b/c");  // existing: nothing to do
  // The root has no parent to create and must be accepted without an exception.
  KVForceDirectories("/");
  EXPECT_TRUE(KVDirectoryExists(dir + "a/b/c"));
}

TEST(TempFiles, ForceDirectoriesRaisesForEmptyText) {
  // Both the empty text and this relative path raise the same message. ADD_FAILURE reports a call
  // that returns normally, which the catch block alone would miss.
  for (const std::string text : {"", "brellwick-no-such-relative-dir/sub"}) {
    try {
      KVForceDirectories(text);
      ADD_FAILURE() << "no exception for \"" << text << "\"";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Cannot Create Directory");
    }
  }
}

TEST(TempFiles, FileSizeOfFiveGiBSparseFileAndPastFourGiB) {
  const std::string name = FreshDir("size") + "sparse.bin";
  const int64_t fiveGiB = int64_t(5) << 30;
  {
    TFileStream f(name, fmCreate);
    // Seeking past the end and writing three bytes makes the size exactly 5 GiB while the gap
    // stays a hole, so the test needs little disk space.
    EXPECT_EQ(f.Seek(fiveGiB - 3, soFromBeginning), fiveGiB - 3);
    f.WriteBuffer("xyz", 3);
    EXPECT_EQ(f.GetSize(), fiveGiB);
    // An offset cut to 32 bits would become 1 here, and reading it back through a separate stream
    // below would not find the "q".
    EXPECT_EQ(f.WriteAt((int64_t(4) << 30) + 1, "q", 1), 1);
  }
  EXPECT_EQ(_getfilesize(name), fiveGiB);
  {
    TFileStream f(name, fmOpenRead);
    char back[4] = {};
    EXPECT_EQ(f.Seek(-3, soFromEnd), fiveGiB - 3);
    EXPECT_EQ(f.Read(back, 10), 3);
    EXPECT_STREQ(back, "xyz");
    char q = 0;
    EXPECT_EQ(f.ReadAt((int64_t(4) << 30) + 1, &q, 1), 1);
    EXPECT_EQ(q, 'q');
  }
  fs::remove(name);
  // A missing file and a directory both give -1, which cannot be confused with a real size.
  EXPECT_EQ(_getfilesize(name), -1);
  EXPECT_EQ(_getfilesize(DefTEMPPATH), -1);
}

namespace {
void MakeFile(const std::string& path, int64_t ageSeconds) {
  // The temporary stream is closed at the end of this statement, before the times are set back; a
  // later write would make the file look new again.
  TFileStream(path, fmCreate).Write("x", 1);
  const timespec when{std::time(nullptr) - ageSeconds, 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
}  // namespace

// A file is removed only if its whole name fits the pattern for the prefix, it is old enough and
// nobody holds it. Each file kept here breaks one of these conditions.
TEST(TempFiles, StaleFilesOfTheirPrefixAreRemovedAndHeldOnesKept) {
  const std::string dir = FreshDir("stale");
  MakeFile(dir + "ICACHE-0000ABCD.tmp", 120);  // left by a killed process
  MakeFile(dir + "ICACHE-00001234.tmp", 120);  // held below
  MakeFile(dir + "ICACHE-00005678.tmp", 5);    // too new to judge
  // These have another prefix, text after ".tmp", a "G" among the digits, and too few digits.
  const char* others[] = {"OTHER-0000ABCD.tmp", "ICACHE-0000ABCD.tmp.bak", "ICACHE-0000ABCG.tmp", "ICACHE-ABCD.tmp"};
  for (const char* other : others) MakeFile(dir + other, 120);
  // The stream stays open to the end of the test, so the hold placed through its handle covers
  // both removals.
  TFileStream held(dir + "ICACHE-00001234.tmp", fmOpenReadWrite);
  KVHoldTempFile(held.Handle());
  // The default age limit lies between 5 and 120 seconds, so only the old file that nobody holds
  // goes.
  EXPECT_EQ(KVRemoveStaleTempFiles("ICACHE", dir), 1);
  EXPECT_FALSE(fs::exists(dir + "ICACHE-0000ABCD.tmp"));
  for (const char* kept : others) EXPECT_TRUE(fs::exists(dir + kept)) << kept;
  EXPECT_TRUE(fs::exists(dir + "ICACHE-00001234.tmp"));
  EXPECT_TRUE(fs::exists(dir + "ICACHE-00005678.tmp"));
  // A limit of 0 drops the age condition for the 5-second-old file but does not override the hold.
  EXPECT_EQ(KVRemoveStaleTempFiles("ICACHE", dir, 0), 1) << "only the new one, the held one stays";
  EXPECT_TRUE(fs::exists(dir + "ICACHE-00001234.tmp"));
}
