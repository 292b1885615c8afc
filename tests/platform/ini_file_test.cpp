/*
 * Exercises the settings reader and writer on real files: lookup, conversion of numbers and
 * booleans, and rewriting. Each test gets its own directory from the fixture, and most start from
 * a text put there by WriteAll. Results are read back through a TIniFile or compared with the raw
 * text on disk, which must be up to date as soon as a write call returns.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/temp_path.h"
#include "tests/support/file_text.h"

namespace {

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class IniFile : public ::testing::Test {
protected:
  // The directory is named after the running test, so that tests don't meet each other's
  // settings.ini.
  IniFile() {
    dir_ = DefTEMPPATH + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    path_ = dir_ + "/settings.ini";
  }
  ~IniFile() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(IniFile, FindsSectionsAndKeysWithoutCaseFirstOneWinsAndTrims) {
  WriteAll(path_,
           "; comment\r\n[other]\nDelay=1\n[ Options ]\n  last folder =  /pics/a  \nLAST FOLDER=/second\n"
           "Delay=42\n[options]\nDelay=7\n");
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("OPTIONS", "Last Folder", "x"), "/pics/a");
  // 42 comes from the first Options section; the later one, with Delay=7, is not used for a key
  // already found.
  EXPECT_EQ(ini.ReadInteger("Options", "delay", 0), 42);
  EXPECT_EQ(ini.ReadInteger("Other", "Delay", 0), 1);
  EXPECT_EQ(ini.ReadString("Options", "missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Nowhere", "Delay", "def"), "def");
}

TEST_F(IniFile, IntegersAndBooleansReadTheirDefaultsForOtherText) {
  WriteAll(path_, "[S]\na=abc\nb=12x\nc=-5\nd=$1F\ne=0x10\nf=2\ng=0\nh=\ni=99999999999\n");
  TIniFile ini(path_);
  struct Case {
    const char* key;
    // Hex is accepted as $1F (31) and 0x10 (16). Trailing letters, empty text and a value beyond
    // 32 bits give the default, 3000.
    int32_t expected;
  } cases[] = {{"a", 3000}, {"b", 3000}, {"c", -5}, {"d", 31}, {"e", 16}, {"f", 2}, {"g", 0}, {"h", 3000}, {"i", 3000}};
  for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("S", c.key, 3000), c.expected) << c.key;
  EXPECT_TRUE(ini.ReadBool("S", "f", false));   // any non-zero integer
  EXPECT_FALSE(ini.ReadBool("S", "g", true));
  EXPECT_TRUE(ini.ReadBool("S", "a", true));    // no integer: the default
  EXPECT_FALSE(ini.ReadBool("S", "a", false));
}

TEST_F(IniFile, MissingFileReadsDefaults) {
  TIniFile ini(dir_ + "/none.ini");
  EXPECT_EQ(ini.ReadString("Options", "Language", "English"), "English");
  EXPECT_TRUE(ini.ReadBool("Options", "firstStart", true));
}

TEST_F(IniFile, WriteReplacesInPlaceAppendsToItsSectionAndKeepsTheRest) {
  WriteAll(path_, "; keep me\n[Options]\nlanguage=Polish\nlanguage=second\n\n[Other]\nx=1\n");
  TIniFile ini(path_);
  ini.WriteString("Options", "Language", "English");
  ini.WriteBool("OPTIONS", "showDirs", false);
  ini.WriteInteger("New", "SlideShow Delay", 50);
  // Only the first of the two language lines changes, and it takes the caller's spelling of the
  // key. showDirs goes before the blank line that ends its section, and the unknown section is
  // added at the end.
  EXPECT_EQ(ReadFileText(path_),
            "; keep me\n[Options]\nLanguage=English\nlanguage=second\nshowDirs=0\n\n[Other]\nx=1\n\n[New]\n"
            "SlideShow Delay=50\n");
  TIniFile again(path_);
  EXPECT_FALSE(again.ReadBool("Options", "showDirs", true));
  EXPECT_EQ(again.ReadInteger("new", "slideshow delay", 0), 50);
}

TEST_F(IniFile, NewFileIsCreatedAndItsModeKept) {
  {
    TIniFile ini(path_);
    ini.WriteBool("Options", "firstStart", true);
  }
  EXPECT_EQ(ReadFileText(path_), "[Options]\nfirstStart=1\n");
  chmod(path_.c_str(), 0640);
  TIniFile(path_).WriteString("Options", "Language", "English");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniFile, UnwritableFileRaisesUnableToWriteAndKeepsItsValues) {
  // This blocks writing even for root, whom file permissions would not stop.
  std::filesystem::create_directory(path_);  // a directory in the file's place
  TIniFile ini(path_);
  try {
    ini.WriteString("Options", "Language", "English");
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + path_);
  }
  // The value that could not be written must not linger in memory either.
  EXPECT_EQ(ini.ReadString("Options", "Language", "none"), "none");
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

}  // namespace
