// Texts in settings files: quoted values and a leading byte order mark.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/ini_file.h"
#include "platform/temp_path.h"

namespace {

TEST(IniFileText, MatchingQuotesAreRemovedAndAByteOrderMarkSkipped) {
  const std::string path = DefTEMPPATH + "quoted.ini";
  // The mark stands directly before [Interface]; kept as text, it would hide the section from
  // every read below.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF[Interface]\r\n"
                                           "A= \"Files: \" \r\nB='x '\r\nC=\"mixed'\r\nD=\"\r\nE=\"a\"b\"\r\nF=\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB\r\n";
  const TIniFile ini(path);
  // Blanks inside the quotes survive the trimming outside them.
  EXPECT_EQ(ini.ReadString("Interface", "A", "?"), "Files: ");
  EXPECT_EQ(ini.ReadString("Interface", "B", "?"), "x ");
  // Quotes go only as a matching pair around the whole value, so mixed ones, a lone one and an
  // inner one stay.
  EXPECT_EQ(ini.ReadString("Interface", "C", "?"), "\"mixed'");
  EXPECT_EQ(ini.ReadString("Interface", "D", "?"), "\"");
  EXPECT_EQ(ini.ReadString("Interface", "E", "?"), "a\"b");
  EXPECT_EQ(ini.ReadString("Interface", "F", "?"), "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB");
}

}  // namespace
