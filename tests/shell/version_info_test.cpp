/*
 * Checks the reading of version resources from a fixture DLL, from intact files to damaged ones,
 * and the parsing of version text into numbers. A TCbVersionInfo is given a file name first and
 * reads the resource when a value is asked for, so many failures appear at the getter and not at
 * SetFileName. ErrorOf turns such a failure into its code for comparison. The damage tests write
 * altered copies of the fixture under the temporary directory and load each one.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/temp_path.h"
#include "shell/shell_helpers.h"
#include "shell/st_errors.h"
#include "shell/version_info.h"
#include "tests/support/comma_locale.h"

namespace {

const std::string kFixture = std::string(BRELLWICK_TEST_DATA) + "/version_fixture.dll";

std::vector<char> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& name, const char* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(data, std::streamsize(size));
}

// Gives 0 when nothing is thrown. Exceptions of other types pass through and fail the test.
int32_t ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECbVersionInfoError& e) {
    return e.ErrorCode;
  }
  return 0;
}

TEST(VersionInfo, ReadsTheFixedBlockAndStringsOfTheFirstTranslation) {
  TCbVersionInfo info;
  info.SetFileName(kFixture);
  EXPECT_FALSE(info.VersionInfoLoaded());
  EXPECT_EQ(info.GetFileVersion(), "6.00.2900.5512");
  EXPECT_TRUE(info.VersionInfoLoaded());
  EXPECT_EQ(info.GetFileVersionFloat(), 6.0);
  EXPECT_EQ(info.GetProductVersion(), "5.82");
  EXPECT_DOUBLE_EQ(info.GetProductVersionFloat(), 5.82);
  EXPECT_EQ(info.GetFileMajorVersion(), 0x00060000u);
  // Each pair of 16-bit parts is packed with the first in the high half: 5.82 is stored as 5 *
  // 65536 + 82 = 327762.
  EXPECT_EQ(info.GetFileMinorVersion(), (2900u << 16) | 5512u);
  EXPECT_EQ(info.GetProductMajorVersion(), (5u << 16) | 82u);
  EXPECT_EQ(info.GetProductMinorVersion(), 1u);
  EXPECT_EQ(info.GetFileOS(), 0x40004u);
  EXPECT_EQ(info.LoadVersionInfo("CompanyName"), "Brellwick test fixture");
  EXPECT_EQ(info.LoadVersionInfo("filedescription"), "Version resource fixture");
}

TEST(VersionInfo, AbsentKeyRaises134AndKeepsTheFields) {
  TCbVersionInfo info;
  info.SetFileName(kFixture);
  // The failed lookup leaves the object unloaded, yet the next getter still loads it. The second
  // failed lookup comes after that load and must not wipe the values.
  EXPECT_EQ(ErrorOf([&] { info.LoadVersionInfo("LegalTrademarks"); }), cbscBadVerInfoKey);
  EXPECT_FALSE(info.VersionInfoLoaded());
  EXPECT_EQ(info.GetFileVersion(), "6.00.2900.5512");
  EXPECT_EQ(ErrorOf([&] { info.LoadVersionInfo("Nope"); }), cbscBadVerInfoKey);
  EXPECT_EQ(info.GetFileVersion(), "6.00.2900.5512");
  EXPECT_EQ(info.GetFileOS(), 0x40004u);
}

TEST(VersionInfo, FileNameRules) {
  TCbVersionInfo info;
  EXPECT_EQ(info.GetFileName(), ProgramFileName());
  EXPECT_FALSE(ProgramFileName().empty());
  EXPECT_EQ(ErrorOf([&] { info.SetFileName(DefTEMPPATH + "/no-such-file.dll"); }), cbscFileOpen);
  EXPECT_EQ(ErrorOf([&] { info.SetFileName(DefTEMPPATH); }), cbscFileOpen);
  // A refused name, whether missing or a directory, leaves the earlier one in place.
  EXPECT_EQ(info.GetFileName(), ProgramFileName());
  // our own executable is no PE file
  EXPECT_EQ(ErrorOf([&] { info.GetFileVersion(); }), cbscNoVerInfo);
  info.SetFileName(kFixture);
  EXPECT_EQ(info.GetFileVersion(), "6.00.2900.5512");
  info.SetFileName("");
  EXPECT_FALSE(info.VersionInfoLoaded());
}

TEST(VersionInfo, FilesWithoutResourceRaise100) {
  std::string text = DefTEMPPATH + "/plain.txt";
  WriteAll(text, "hello", 5);
  std::vector<char> dll = ReadAll(kFixture);
  // "MZ" header pointing at a PE signature, but no resource directory
  std::string noRsrc = DefTEMPPATH + "/norsrc.dll";
  std::vector<char> copy = dll;
  std::vector<char> zero(8, 0);
  // The DOS header keeps the offset of the PE signature at 0x3C; its two low bytes are enough for
  // a small file.
  uint32_t pe = uint8_t(copy[0x3C]) | uint8_t(copy[0x3D]) << 8;
  // From the signature, 24 bytes of signature and file header and 112 of the 64-bit optional
  // header lead to the data directories. The resource entry is the third, 2 * 8 = 16 bytes
  // further, and its address and size fill the 8 bytes zeroed here.
  std::copy(zero.begin(), zero.end(), copy.begin() + pe + 24 + 112 + 16);
  WriteAll(noRsrc, copy.data(), copy.size());
  for (const std::string& name : {text, noRsrc}) {
    TCbVersionInfo info;
    info.SetFileName(name);
    EXPECT_EQ(ErrorOf([&] { info.LoadVersionInfo(""); }), cbscNoVerInfo) << name;
  }
}

// Every outcome of a damaged file is 100, 101 or a plain read; ASan watches the reads.
void LoadDamaged(const std::string& name, int& plain) {
  TCbVersionInfo info;
  info.SetFileName(name);
  int32_t code = ErrorOf([&] { info.LoadVersionInfo(""); });
  EXPECT_TRUE(code == 0 || code == cbscNoVerInfo || code == cbscVerInfoFail) << code;
  plain += code == 0;
}

TEST(VersionInfo, TruncationsEndCleanly) {
  std::vector<char> dll = ReadAll(kFixture);
  ASSERT_GT(dll.size(), 1000u);
  std::string name = DefTEMPPATH + "/truncated.dll";
  int plain = 0;
  for (size_t size = 0; size < dll.size(); ++size) {
    WriteAll(name, dll.data(), size);
    LoadDamaged(name, plain);
  }
  // At least one cut must be noticed, or the loop would prove nothing.
  EXPECT_LT(plain, int(dll.size()));
}

TEST(VersionInfo, RandomByteFlipsEndCleanly) {
  std::vector<char> dll = ReadAll(kFixture);
  // A fixed seed makes the same damage on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  std::string name = DefTEMPPATH + "/flipped.dll";
  int plain = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<char> copy = dll;
    int flips = 1 + int(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      // most flips land in the headers and the resource section, where they matter
      size_t at = round % 2 ? rng() % copy.size() : 0x800 + rng() % (copy.size() - 0x800);
      // Every third round overrides the choice above and hits the first 512 bytes. Of the others,
      // odd rounds hit any byte and even ones start at 0x800, so the fixture must be longer than
      // that.
      if (round % 3 == 0) at = rng() % 0x200;
      copy[at] = char(rng());
    }
    WriteAll(name, copy.data(), copy.size());
    LoadDamaged(name, plain);
  }
  EXPECT_GT(plain, 0);
}

TEST(VersionStrToFloat, ReadsTheTextBeforeTheSecondDot) {
  struct Case {
    const char* text;
    double value;
  };
  // A value needs a second dot with text after it, so "5.82" and "1.2." give 0. Length counts too:
  // "123.4" has five characters before the second dot and is read, while "1234.5" has six and
  // gives 0.
  const Case cases[] = {{"4.72.31.0", 4.72}, {"10.0.19.4", 10.0}, {"6.00.29.55", 6.0},
                        {"6.00.2900.5512", 6.0}, {"1.23456.7", 0}, {"5.82", 0},
                        {"1.2.", 0}, {"", 0}, {"123.4.5", 123.4}, {"1234.5.6", 0}};
  for (const char* locale : {"C", "C.UTF-8"}) {
    std::setlocale(LC_ALL, locale);
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(VersionStrToFloat(c.text), c.value) << c.text;
  }
  {
    ScopedCommaLocale comma;  // a decimal comma must not change how the text reads
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(VersionStrToFloat(c.text), c.value) << c.text;
  }
  // Letters raise an exception, unlike the malformed numbers above that quietly give 0.
  EXPECT_THROW(VersionStrToFloat("a.b.c"), Exception);
}

}  // namespace
