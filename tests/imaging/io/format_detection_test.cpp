/*
 * Checks how an image format is recognised from the first bytes of its data and how a file's
 * extension then affects the answer. Starting builds padded inputs, which go either through an
 * in-memory stream to FindStreamFormat or through temporary files to FindFileFormat. Both return a
 * numeric file type, with 0 when nothing is recognised or the input cannot be read.
 */
#include "imaging/io/format_detection.h"

#include <gtest/gtest.h>

#include <cstring>

#include "io_test_support.h"

namespace {

// A head containing NULs needs an explicit length because strlen stops at the first: "JFIF" with 5
// copies its terminator too. The filler is 0x20, not zero, so padding cannot pass for that
// terminator.
std::vector<uint8_t> Starting(const char* head, size_t size, size_t headLength = 0) {
  std::vector<uint8_t> bytes(size, 0x20);
  if (!headLength) headLength = std::strlen(head);
  std::memcpy(bytes.data(), head, std::min(headLength, size));
  return bytes;
}

TEST(FormatDetection, ThresholdsOfTheHeaderTests) {
  // Neighbouring sizes pin each minimum: a GIF89a head gives 0 in 13 bytes and 2 in 14.
  const struct {
    std::vector<uint8_t> bytes;
    int32_t expected;
  } cases[] = {
      {Starting("JFIF", 12, 5), 0},      {Starting("JFIF", 13, 5), 3},
      {Starting("GIF89a", 13), 0},       {Starting("GIF89a", 14), 2},
      {Starting("PCX2", 12, 5), 0},      {Starting("PCX2", 13, 5), 4},
      {Starting("PCX", 4, 4), 0},        {Starting("PCX", 5, 4), 4},
      {Starting("BM", 14), 0},           {Starting("BM", 15), 5},
      {Starting("\x0A\x05", 200), 4},    {Starting("\x0A\x06", 200), 0},
      {Starting("\x0A\x05", 128), 0},    {Starting("TIFF", 12, 5), 0},
      {Starting("TIFF", 13, 5), 1},      {Starting("TIFFX", 20, 5), 0},
      {Starting("RIFF\0\0\0\0AVI ", 12, 12), 15}, {Starting("RIFF\0\0\0\0WAVE", 12, 12), 0},
      {{}, 0},
  };
  for (const auto& c : cases) {
    TBytesStream stream(c.bytes);
    EXPECT_EQ(FindStreamFormat(stream), c.expected) << c.bytes.size() << " bytes starting " << c.bytes[0];
  }
}

TEST(FormatDetection, ReadsFromThePositionAndKeepsIt) {
  // From position 7 the remaining data starts with "89a", so the position must also survive a
  // failed match.
  std::vector<uint8_t> bytes = Starting("xxxxGIF89a", 30);
  TBytesStream stream(bytes);
  stream.SetPosition(4);
  EXPECT_EQ(FindStreamFormat(stream), 2);
  EXPECT_EQ(stream.GetPosition(), 4);
  stream.SetPosition(7);
  EXPECT_EQ(FindStreamFormat(stream), 0);
  EXPECT_EQ(stream.GetPosition(), 7);
}

TEST(FormatDetection, AStreamThatThrowsGivesZero) {
  TThrowingStream stream;
  EXPECT_EQ(FindStreamFormat(stream), 0);
}

// Passing true makes the extension count against the contents: GIF data named .bmp gives 0, but 2
// with false. TIFF data named .nef gives 20 either way.
TEST(FormatDetection, FilesAndTheirExtensions) {
  const std::vector<uint8_t> tiffHeaded = Starting("TIFF", 40, 5);
  const std::string nef = TempFile("camera.nef"), tif = TempFile("camera.tif");
  WriteFile(nef, tiffHeaded);
  WriteFile(tif, tiffHeaded);
  EXPECT_EQ(FindFileFormat(nef, false), 20);
  EXPECT_EQ(FindFileFormat(nef, true), 20);
  EXPECT_EQ(FindFileFormat(tif, true), 1);
  const std::string gifAsBmp = TempFile("picture.bmp"), noExt = TempFile("picture");
  WriteFile(gifAsBmp, Starting("GIF89a", 40));
  WriteFile(noExt, Starting("GIF89a", 40));
  EXPECT_EQ(FindFileFormat(gifAsBmp, true), 0);
  EXPECT_EQ(FindFileFormat(gifAsBmp, false), 2);
  EXPECT_EQ(FindFileFormat(noExt, true), 0);
  EXPECT_EQ(FindFileFormat(noExt, false), 2);
  const std::string pngAsBmp = TempFile("picture2.bmp");
  WriteFile(pngAsBmp, Starting("\x89PNG\r\n\x1a\n", 40, 8));
  EXPECT_EQ(FindFileFormat(pngAsBmp, true), 0);
  EXPECT_EQ(FindFileFormat(pngAsBmp, false), 8);
  EXPECT_EQ(FindFileFormat(TempFile("missing.gif"), false), 0);
  EXPECT_EQ(FindFileFormat("", false), 0);
}

}  // namespace
