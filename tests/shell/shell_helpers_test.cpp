/*
 * Checks the string helpers, the table of special folder numbers, the directory test and the
 * folder listing. The listing tests build real trees with MakeFolder and Touch under DefTEMPPATH,
 * run EnumerateFiles on them and compare the full names it returns. Folder names differ from test
 * to test, because MakeFolder wipes whatever stands under the name it is given. Some tests also
 * compare the working directory before and after a listing, since a listing has to leave it as it
 * was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/exceptions.h"
#include "platform/temp_path.h"
#include "shell/shell_helpers.h"
#include "shell/string_helpers.h"

namespace {

// Gives an empty string when getcwd fails.
std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// A fresh folder under the test's temporary directory.
std::string MakeFolder(const std::string& name) {
  std::string dir = DefTEMPPATH + "/" + name;
  // Leftovers of an earlier run have to go first, as mkdir fails on a folder that exists. The
  // quotes keep a path with blanks together as one shell word.
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  return dir;
}

// The temporary stream closes at the end of the statement, so the one-byte file is complete when
// Touch returns.
void Touch(const std::string& name) { std::ofstream(name) << "x"; }

TEST(StringHelpers, Commaize) {
  struct Case {
    int64_t n;
    const char* text;
  };
  // 999 and 1000 lie on either side of the first separator, and -999 shows that the sign does not
  // count as a digit. INT64_MIN has no positive counterpart in int64_t, so simply negating it
  // would overflow.
  const Case cases[] = {{0, "0"},           {999, "999"},         {1000, "1,000"},
                        {-1234567, "-1,234,567"}, {-999, "-999"}, {100000, "100,000"},
                        {INT64_MIN, "-9,223,372,036,854,775,808"},
                        {INT64_MAX, "9,223,372,036,854,775,807"}};
  for (const Case& c : cases) EXPECT_EQ(CommaizeL(c.n), c.text) << c.n;
  EXPECT_EQ(CommaizeChL(-5368709120, '.'), "-5.368.709.120");
}

TEST(StringHelpers, PaddingTrimmingAndSearching) {
  EXPECT_EQ(LeftPadS("abc", 5), "  abc");
  EXPECT_EQ(LeftPadS("abc", 2), "abc");
  EXPECT_EQ(LeftPadChS("7", '0', 3), "007");
  // The padded text stops at 255 characters although 300 are asked for.
  EXPECT_EQ(LeftPadChS("", '*', 300).size(), 255u);
  EXPECT_EQ(TrimL("\t\r\n  a b \n\x01"), "a b");
  // The two UTF-8 bytes of this letter are negative as signed char, so a trim comparing signed
  // values with a blank would eat them.
  EXPECT_EQ(TrimL("\xc3\xa9 "), "\xc3\xa9");
  EXPECT_EQ(TrimL("   "), "");
  // Positions count from 1 and 0 means not found. Starting at -1 shows that a failed search writes
  // the result too.
  int pos = -1;
  EXPECT_FALSE(StrChPosS("abc", 'z', pos));
  EXPECT_EQ(pos, 0);
  EXPECT_TRUE(StrChPosS("abca", 'a', pos));
  EXPECT_EQ(pos, 1);
  EXPECT_TRUE(StrChPosS("abc", 'c', pos));
  EXPECT_EQ(pos, 3);
  EXPECT_TRUE(CharExistsS("abc", 'b'));
  EXPECT_FALSE(CharExistsS("", 'b'));
  EXPECT_EQ(Long2StrL(-42), "-42");
}

TEST(StringHelpers, AddBackSlash) {
  EXPECT_EQ(AddBackSlashL("C:"), "C:\\");
  EXPECT_EQ(AddBackSlashL("abc"), "abc\\");
  // Two characters stay as they are unless the second is a colon, as in "C:" above.
  EXPECT_EQ(AddBackSlashL("ab"), "ab");
  EXPECT_EQ(AddBackSlashL("abc\\"), "abc\\");
  EXPECT_EQ(AddBackSlashL(""), "");
  EXPECT_EQ(AddBackSlashL("a"), "a");
}

TEST(ShellHelpers, SpecialFolderNumbers) {
  // The enum's own values are not the folder numbers: sfTemplates is 31 here, while its table
  // entry below is 21.
  EXPECT_EQ(int(sfFavorites), 15);
  EXPECT_EQ(int(sfFonts), 16);
  EXPECT_EQ(int(sfTemplates), 31);
  struct Case {
    TStSpecialRootFolder folder;
    int32_t number;
  };
  const Case cases[] = {{sfAltStartup, 29}, {sfConnections, 49}, {sfDesktop, 0}, {sfDesktopDir, 16},
                        {sfDrives, 17},     {sfBitBucket, 10},   {sfNone, 0},    {sfPersonal, 5},
                        {sfHistory, 34},    {sfInternet, 1},     {sfStartup, 7}, {sfTemplates, 21}};
  for (const Case& c : cases) EXPECT_EQ(ShellFolders[c.folder], c.number) << int(c.folder);
}

TEST(ShellHelpers, IsDirectory) {
  std::string dir = MakeFolder("isdir");
  Touch(dir + "/f");
  ASSERT_EQ(symlink(dir.c_str(), (dir + "/link").c_str()), 0);
  EXPECT_TRUE(IsDirectory(dir));
  // A link is judged by its target.
  EXPECT_TRUE(IsDirectory(dir + "/link"));
  EXPECT_FALSE(IsDirectory(dir + "/f"));
  EXPECT_FALSE(IsDirectory(dir + "/missing"));
}

TEST(EnumerateFiles, ListsDotsAndTheFileWithFullNames) {
  std::string dir = MakeFolder("enum_one");
  Touch(dir + "/file.txt");
  std::string before = Cwd();
  std::vector<std::string> list;
  EnumerateFiles(dir, list, false, nullptr);
  EXPECT_EQ(list, (std::vector<std::string>{dir + "/.", dir + "/..", dir + "/file.txt"}));
  EXPECT_EQ(Cwd(), before);
}

TEST(EnumerateFiles, DescendsDepthFirstAfterEachFoldersEntries) {
  std::string dir = MakeFolder("enum_tree");
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/sub/deep").c_str(), 0755), 0);
  Touch(dir + "/top");
  Touch(dir + "/sub/mid");
  Touch(dir + "/sub/deep/low");
  ASSERT_EQ(symlink(dir.c_str(), (dir + "/sub/loop").c_str()), 0);
  std::string before = Cwd();
  std::vector<std::string> list;
  // The filter is asked two things: with forInclusion true, whether an entry is listed, and with
  // false, whether a folder is entered. This one keeps folders out of the list but still walks
  // them.
  auto filesOnly = [](const TSearchRec& rec, bool forInclusion) {
    return !forInclusion || !(rec.Attr & FILE_ATTRIBUTE_DIRECTORY);
  };
  EnumerateFiles(dir, list, true, filesOnly);
  EXPECT_EQ(Cwd(), before);
  // files of a folder come before those of its subfolders; the looping link is not entered
  std::vector<std::string> expected = {dir + "/top", dir + "/sub/mid", dir + "/sub/deep/low"};
  EXPECT_EQ(list, expected);
  list.clear();
  EnumerateFiles(dir, list, true, nullptr);
  // The top holds ".", "..", "sub" and "top"; "sub" holds the dots, "deep", "mid" and "loop";
  // "deep" holds the dots and "low".
  EXPECT_EQ(list.size(), 4u + 5u + 3u);  // ".", ".." and the entries of each folder; loop once
  EXPECT_NE(std::find(list.begin(), list.end(), dir + "/sub/loop"), list.end());
  list.clear();
  // The reverse case: "deep" is listed but not entered, so "low" is missing.
  EnumerateFiles(dir, list, true, [](const TSearchRec& rec, bool forInclusion) {
    return forInclusion || rec.Name != "deep";
  });
  EXPECT_EQ(std::find(list.begin(), list.end(), dir + "/sub/deep/low"), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), dir + "/sub/deep"), list.end());
}

TEST(EnumerateFiles, RelativeStartGivesAbsoluteNames) {
  std::string dir = MakeFolder("enum_rel");
  Touch(dir + "/a");
  std::string before = Cwd();
  ASSERT_EQ(chdir(DefTEMPPATH.c_str()), 0);
  std::vector<std::string> list;
  EnumerateFiles("enum_rel/", list, false, nullptr);
  // Read back from the system, because getcwd resolves links that DefTEMPPATH may contain.
  std::string here = Cwd();
  // Restored before the next assertion, which could leave the test in the wrong folder for those
  // that follow.
  ASSERT_EQ(chdir(before.c_str()), 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2], here + "/enum_rel/a");
}

TEST(EnumerateFiles, InvalidStartRaises) {
  std::string dir = MakeFolder("enum_bad");
  Touch(dir + "/f");
  std::vector<std::string> list;
  for (const std::string& start : {dir + "/f", dir + "/missing"}) {
    try {
      EnumerateFiles(start, list, true, nullptr);
      FAIL() << start;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid starting directory");
    }
  }
  // Neither failed start has added a name.
  EXPECT_TRUE(list.empty());
}

}  // namespace
