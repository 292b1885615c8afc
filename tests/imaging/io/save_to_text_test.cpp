// Saving the image as text: the byte layouts against hand-written files, the Pascal form
// compiled, Base64 against the system's encoder, ASCII art, and the old file kept on failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "io_test_support.h"
#include "platform/exceptions.h"
#include "tool_run.h"

namespace {

constexpr int32_t kTextTestType = 4096 + 91;
std::vector<uint8_t> gEncoded;  // what the test format writes
bool gEncodeFails = false;      // then it writes a part and aborts

// Ignores the picture and the parameters. When failing it writes half of the bytes, rounded down,
// before it aborts: 40 bytes give 20, so the caller is left with a partial encoding.
void WriteTestFormat(TStream& stream, TKVBitmap&, TIOParamsVals&, TProgressRec& progress) {
  stream.WriteBuffer(gEncoded.data(), int64_t(gEncoded.size()) / (gEncodeFails ? 2 : 1));
  if (gEncodeFails) KVAbort(progress, "test encoder failed");
}

// Works in a folder of its own, so that file names carry no folders; the test format is
// registered meanwhile.
class SaveToText : public ::testing::Test {
protected:
  void SetUp() override {
    // Taken before the folder changes, because the current path belongs to the whole process and
    // TearDown has to put it back.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(FreshDir("save_to_text"));
    TKVFileFormatInfo info;
    info.FileType = kTextTestType;
    info.FullName = "Text test";
    info.Extensions = "TTX";
    info.WriteFunction = WriteTestFormat;
    KVFileFormatAdd(info);
    // The flag is a global and outlives a test that sets it, so each test starts from an encoder
    // that succeeds.
    gEncodeFails = false;
    io.GetKVBitmap()->Allocate(1, 1, kv24RGB);
  }
  void TearDown() override {
    KVFileFormatRemove(kTextTestType);
    std::filesystem::current_path(old_);
  }
  // Encodes the bytes 0, 1, 2 and so on, so a value in the text also tells its position; past 255
  // they would wrap to 0.
  std::string Saved(int32_t count, TKVTextFormat format) {
    gEncoded.clear();
    for (int32_t i = 0; i < count; ++i) gEncoded.push_back(uint8_t(i));
    // Without this, a save that wrote nothing would pass on the text of the call before.
    std::filesystem::remove("t.pas");
    io.SaveToText("t.pas", kTextTestType, format);
    EXPECT_FALSE(io.Aborting);
    const std::vector<uint8_t> bytes = ReadFile("t.pas");
    return std::string(bytes.begin(), bytes.end());
  }

  TKelvoraIO io;
  std::filesystem::path old_;
};

// prefix + two hex digits + "," for each byte from..to.
std::string Entries(const char* prefix, int from, int to) {
  std::string out;
  char item[8];
  for (int i = from; i <= to; ++i) {
    snprintf(item, sizeof item, "%s%02X,", prefix, i);
    out += item;
  }
  return out;
}

// A line holds 18 bytes. 18 fill one line exactly, 19 push $12 onto a second, and 37 make two full
// lines and $24 alone. With no bytes only the size constant is written, without an array.
TEST_F(SaveToText, PascalLayoutOfEachLineLength) {
  const std::string head = "const\r\n  t_pas_Size = ";
  const std::string array = "  t_pas : array [0..t_pas_Size-1] of byte = (\r\n";
  EXPECT_EQ(Saved(0, kvtfPascal), head + "0;\r\n");
  EXPECT_EQ(Saved(1, kvtfPascal), head + "1;\r\n" + array + "    $00);\r\n");
  EXPECT_EQ(Saved(18, kvtfPascal), head + "18;\r\n" + array + "    " + Entries("$", 0, 16) + "$11);\r\n");
  EXPECT_EQ(Saved(19, kvtfPascal),
            head + "19;\r\n" + array + "    " + Entries("$", 0, 17) + "\r\n    $12);\r\n");
  EXPECT_EQ(Saved(37, kvtfPascal), head + "37;\r\n" + array + "    " + Entries("$", 0, 17) + "\r\n    " +
                                       Entries("$", 18, 35) + "\r\n    $24);\r\n");
  EXPECT_EQ(io.Params().FileName, "t.pas");
}

// Lines hold 15 bytes here, so 18 split into 15 and 3, and 37 into 15, 15 and 7.
TEST_F(SaveToText, HexLayoutOfEachLineLength) {
  EXPECT_EQ(Saved(0, kvtfHEX), "\\\\ Size=0\r\n");
  EXPECT_EQ(Saved(1, kvtfHEX), "\\\\ Size=1\r\n0x00\r\n");
  EXPECT_EQ(Saved(18, kvtfHEX), "\\\\ Size=18\r\n" + Entries("0x", 0, 14) + "\r\n0x0F,0x10,0x11\r\n");
  EXPECT_EQ(Saved(19, kvtfHEX), "\\\\ Size=19\r\n" + Entries("0x", 0, 14) + "\r\n0x0F,0x10,0x11,0x12\r\n");
  EXPECT_EQ(Saved(37, kvtfHEX), "\\\\ Size=37\r\n" + Entries("0x", 0, 14) + "\r\n" + Entries("0x", 15, 29) +
                                    "\r\n" + Entries("0x", 30, 35) + "0x24\r\n");
}

TEST_F(SaveToText, Base64EqualsTheSystemEncoderWithCrLf) {
  // 57 bytes make exactly one line of 76 characters. 56 fill it with padding, 58 start a second
  // line, and 0 must give an empty file.
  for (const int32_t count : {0, 1, 2, 56, 57, 58, 200}) {
    SCOPED_TRACE(count);
    const std::string text = Saved(count, kvtfBase64);
    WriteFile("raw.bin", gEncoded);
    std::string expected;
    for (const char c : RunTool("base64 -w 76 raw.bin")) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(text, expected);
  }
}

TEST_F(SaveToText, PascalOfAJpegCompilesIntoItsBytes) {
  if (RunTool("command -v fpc").empty()) GTEST_SKIP() << "fpc is not installed";
  TKVBitmap& image = *io.GetKVBitmap();
  image.Allocate(24, 16, kv24RGB);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 24; ++x) image.SetPixels_kv24RGB(x, y, TRGB{uint8_t(x * 10), uint8_t(y * 15), 99});
  TMemoryStream jpeg;
  // The same picture is encoded to memory first, as the reference for the bytes the compiled
  // program writes out.
  io.SaveToStream(jpeg, 3);
  ASSERT_FALSE(io.Aborting);
  io.SaveToText("logo.jpg", 3, kvtfPascal);
  ASSERT_FALSE(io.Aborting);
  std::ofstream("dump.pas") << "program dump;\n{$I logo.jpg}\nvar f: file;\nbegin\n"
                               "  Assign(f, 'out.bin'); Rewrite(f, 1);\n"
                               "  BlockWrite(f, logo_jpg, logo_jpg_Size); Close(f);\nend.\n";
  const std::string log = RunTool("fpc -v0 dump.pas && ./dump");
  const auto* bytes = static_cast<const uint8_t*>(jpeg.Memory());
  EXPECT_EQ(ReadFile("out.bin"), std::vector<uint8_t>(bytes, bytes + jpeg.GetSize())) << log;
}

TEST_F(SaveToText, AsciiArtUsesTheGreyRampTopRowFirst) {
  TKVBitmap& image = *io.GetKVBitmap();
  image.Allocate(3, 2, kv24RGB);
  const TRGB pixels[2][3] = {{{0, 0, 0}, {255, 255, 255}, {0, 0, 255}},         // black, white, red
                             {{255, 0, 0}, {79, 85, 85}, {128, 128, 128}}};  // blue, (85, 85, 79), grey
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) image.SetPixels_kv24RGB(x, y, pixels[y][x]);
  // Row y = 0 comes out first. Black and pure blue both give W, red @, the dark grey #, the middle
  // grey + and white a space.
  EXPECT_EQ(Saved(0, kvtfASCIIArt), "W @\r\nW#+\r\n");
  EXPECT_EQ(io.Params().FileName, "t.pas");
}

TEST_F(SaveToText, AsciiArtOfAnotherFormatLeavesAnEmptyFileAndTheName) {
  io.GetKVBitmap()->Allocate(2, 2, kv8g);
  io.Params().FileName = "before";
  WriteFile("t.pas", {'o', 'l', 'd'});
  io.SaveToText("t.pas", 0, kvtfASCIIArt);
  // The old content is gone: unlike a failed encode, this case does empty the file.
  EXPECT_TRUE(ReadFile("t.pas").empty());
  EXPECT_EQ(io.Params().FileName, "before");
}

TEST_F(SaveToText, AFailingEncodeKeepsTheOldFileByteForByte) {
  gEncoded.assign(40, 7);
  gEncodeFails = true;
  io.Params().FileName = "before";
  for (const TKVTextFormat format : {kvtfPascal, kvtfHEX, kvtfBase64}) {
    SCOPED_TRACE(int(format));
    WriteFile("t.pas", {'o', 'l', 'd'});
    int finishes = 0;
    io.OnFinishWork = [&](void*) { ++finishes; };
    io.SaveToText("t.pas", kTextTestType, format);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(ReadFile("t.pas"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(io.Params().FileName, "before");
  }
  EXPECT_EQ(FilesIn("."), 1u);  // no temporary file left behind
  // A folder that does not exist reaches the caller as an exception, whereas the failed encodes
  // above return with Aborting set.
  EXPECT_THROW(io.SaveToText("missing/t.pas", kTextTestType, kvtfHEX), EFCreateError);
}

}  // namespace
