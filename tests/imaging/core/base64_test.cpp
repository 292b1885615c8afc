/*
 * Checks the base64 encoder against fixed vectors, its line breaking, and the system's base64 tool
 * on a megabyte of data. Encode runs a string through two memory streams for the first two tests;
 * the last one reads a temporary file, so encoder and tool work on the same bytes.
 */
#include "imaging/core/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/stream.h"
#include "platform/temp_path.h"

namespace {
std::string Encode(const std::string& bytes, int32_t lineLength, int64_t start = 0) {
  TMemoryStream in, out;
  in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  in.SetPosition(start);
  KVencode64(in, out, lineLength);
  // The encoder must have consumed the source up to its end, wherever it started.
  EXPECT_EQ(in.GetPosition(), in.GetSize());
  return std::string(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
}
}  // namespace

TEST(Base64, PublishedVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"f", "Zg==\r\n"},          {"fo", "Zm8=\r\n"},
      {"foo", "Zm9v\r\n"}, {"foob", "Zm9vYg==\r\n"}, {"fooba", "Zm9vYmE=\r\n"},
      {"foobar", "Zm9vYmFy\r\n"}, {"abc", "YWJj\r\n"}, {"ab", "YWI=\r\n"},
      {"\xff\xfe\xfd", "//79\r\n"}};
  for (auto [in, out] : cases) EXPECT_EQ(Encode(in, 76), out) << in;
}

TEST(Base64, LineLengths) {
  const std::string b57(57, 'x');
  std::string line = Encode(b57, 76);
  EXPECT_EQ(line.size(), 78u);
  EXPECT_EQ(line.find("\r\n"), 76u);
  // 10 / 4 = 2.5: lines of three groups; 0: one group per line.
  EXPECT_EQ(Encode("abcabcabcabc", 10), "YWJjYWJjYWJj\r\nYWJj\r\n");
  EXPECT_EQ(Encode("abcab", 0), "YWJj\r\nYWI=\r\n");
  // 76 characters are 19 groups, or 57 bytes, so byte 58 opens a second line: one padded group and
  // its line break, 4 + 2 characters.
  EXPECT_EQ(Encode(std::string(58, 'x'), 76).size(), 78u + 6u);
  EXPECT_EQ(Encode("zzzabc", 76, 3), "YWJj\r\n");  // from the stream's position
  EXPECT_EQ(Encode("abc", 76, 3), "");
}

TEST(Base64, MatchesCoreutilsOnOneMiB) {
  std::mt19937 random(12345);
  std::string bytes(1 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const std::string name = DefTEMPPATH + "base64-input.bin";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  // The inner block has closed the file by now, so the tool reads all of it.
  std::string expected;
  FILE* pipe = popen(("base64 -w 76 " + name).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) expected.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_GT(expected.size(), bytes.size());

  TFileStream in(name, fmOpenRead);
  TMemoryStream out;
  KVencode64(in, out, 76);
  std::string ours(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
  // The tool ends lines with LF alone, so the CR of each CR LF pair is dropped before comparing.
  std::string asLf;
  for (size_t i = 0; i < ours.size(); ++i)
    if (!(ours[i] == '\r' && i + 1 < ours.size() && ours[i + 1] == '\n')) asLf += ours[i];
  EXPECT_EQ(asLf.size(), expected.size());
  EXPECT_TRUE(asLf == expected);
  std::remove(name.c_str());
}
