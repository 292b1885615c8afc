/*
 * Checks that the parameter reads fill in type, size and resolution without touching the
 * component's image. The reads are compared with a full load of the same frame, from a file and
 * from a stream that does not start at the image. Damaged, empty and missing inputs must leave the
 * caller without an exception, and a finish event is still sent where the tests count it. The
 * files come from the shared fixture folder; altered copies are written to temporary paths.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/io/kelvora_io.h"
#include "io_test_support.h"

namespace {

const std::string kMulti = std::string(BRELLWICK_TEST_DATA) + "/multi/";

// An image whose bytes a parameter read must not change.
void FillPattern(TKVBitmap& image) {
  // 5 x 4 pixels are 15 bytes a row. The largest value is 14 * 7 + 3 * 31 = 191, so nothing wraps
  // and the four rows differ.
  image.Allocate(5, 4, kv24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 15; ++x) image.GetScanLine(y)[x] = uint8_t(x * 7 + y * 31);
}

// Takes width * 3 bytes a row, which fits 24-bit images only and leaves out any padding at the
// row's end.
std::vector<uint8_t> Pixels(TKVBitmap& image) {
  std::vector<uint8_t> all;
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    const uint8_t* row = image.GetScanLine(y);
    all.insert(all.end(), row, row + image.GetWidth() * 3);
  }
  return all;
}

TEST(KelvoraIOParams, ABmpNamedJpgReadsNothingAndFinishesOnce) {
  const std::vector<uint8_t> bmp = ReadFile(kMulti + "params.bmp");
  // The same BMP bytes go under two names. The extension picks the reader: as .jpg they give type
  // 0 and no size, as .bmp type 5 and 31 x 17.
  for (const auto& [name, fileType, width] : {std::tuple{"p.jpg", 0, 0}, std::tuple{"p.bmp", 5, 31}}) {
    const std::string path = TempFile(name);
    WriteFile(path, bmp);
    TKelvoraIO io;
    FillPattern(*io.GetKVBitmap());
    const std::vector<uint8_t> before = Pixels(*io.GetKVBitmap());
    int finishes = 0;
    io.OnFinishWork = [&](void*) { ++finishes; };
    io.ParamsFromFile(path);
    EXPECT_EQ(io.Params().FileType, fileType) << name;
    EXPECT_EQ(io.Params().Width, width) << name;
    EXPECT_EQ(io.Params().Height, width ? 17 : 0) << name;
    EXPECT_EQ(finishes, 1) << name;
    EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 5) << name;
    EXPECT_EQ(Pixels(*io.GetKVBitmap()), before) << name;
  }
}

// One fixture with its expected FileType and the frame or page to read; an index that does not
// apply to the format stays 0.
struct TParamsCase {
  const char* file;
  int32_t fileType;
  int32_t gifIndex, tiffIndex;
};

TEST(KelvoraIOParams, ParametersEqualThoseOfAFullLoadFromFileAndFromAStreamAtAnOffset) {
  const TParamsCase cases[] = {
      {"photo.jpg", 3, 0, 0}, {"params.png", 8, 0, 0}, {"five.gif", 2, 2, 0}, {"five.tif", 1, 0, 3}};
  for (const TParamsCase& c : cases) {
    const std::string path = kMulti + c.file;
    TKelvoraIO full;
    full.Params().GIF_ImageIndex = c.gifIndex;
    full.Params().TIFF_ImageIndex = c.tiffIndex;
    // The full load supplies the expected values, so it has to succeed before anything is
    // compared.
    full.LoadFromFile(path);
    ASSERT_FALSE(full.Aborting) << c.file;
    const TIOParamsVals& want = full.Params();

    TKelvoraIO fromFile;
    fromFile.Params().GIF_ImageIndex = c.gifIndex;
    fromFile.Params().TIFF_ImageIndex = c.tiffIndex;
    fromFile.ParamsFromFile(path);

    // A hundred foreign bytes stand before the image. A reader that went back to position 0, or
    // took TIFF offsets from the start of the stream instead of the image, would land in the wrong
    // place.
    std::vector<uint8_t> bytes(100, 0xAB);
    const std::vector<uint8_t> file = ReadFile(path);
    bytes.insert(bytes.end(), file.begin(), file.end());
    TBytesStream stream(bytes);
    stream.SetPosition(100);
    TKelvoraIO fromStream;
    fromStream.Params().GIF_ImageIndex = c.gifIndex;
    fromStream.Params().TIFF_ImageIndex = c.tiffIndex;
    fromStream.ParamsFromStream(stream);

    for (TKelvoraIO* io : {&fromFile, &fromStream}) {
      const TIOParamsVals& got = io->Params();
      const char* how = io == &fromFile ? "file" : "stream";
      EXPECT_EQ(got.FileType, c.fileType) << c.file << " " << how;
      EXPECT_EQ(got.Width, want.Width) << c.file << " " << how;
      EXPECT_EQ(got.Height, want.Height) << c.file << " " << how;
      EXPECT_EQ(got.DpiX, want.DpiX) << c.file << " " << how;
      EXPECT_EQ(got.DpiY, want.DpiY) << c.file << " " << how;
      EXPECT_EQ(got.BitsPerSample, want.BitsPerSample) << c.file << " " << how;
      EXPECT_EQ(got.SamplesPerPixel, want.SamplesPerPixel) << c.file << " " << how;
      EXPECT_EQ(got.JPEG_OriginalWidth, want.JPEG_OriginalWidth) << c.file << " " << how;
      EXPECT_EQ(io->GetKVBitmap()->GetWidth(), 0) << c.file << " " << how;  // no pixels read
    }
    EXPECT_EQ(fromFile.Params().FileName, path);
  }
  // Fixed figures for one file, since the loop above would not notice an error shared by the full
  // load and the parameter read.
  TKelvoraIO jpeg;
  jpeg.ParamsFromFile(kMulti + "photo.jpg");
  EXPECT_EQ(jpeg.Params().Width, 123);
  EXPECT_EQ(jpeg.Params().DpiX, 150);
}

TEST(KelvoraIOParams, BrokenFilesNeverRaiseAndGiveNoType) {
  for (const char* name : {"photo.jpg", "params.png", "five.gif", "five.tif", "params.bmp"}) {
    const std::vector<uint8_t> good = ReadFile(kMulti + name);
    // Variant 0 is empty and variant 1 is the first third of the file. The rest have one byte
    // inverted, at 8, 45, 82 and so on.
    std::vector<std::vector<uint8_t>> variants = {{}, {good.begin(), good.begin() + good.size() / 3}};
    for (size_t at = 8; at < good.size(); at += 37) {
      std::vector<uint8_t> flipped = good;
      flipped[at] ^= 0xFF;
      variants.push_back(flipped);
    }
    for (size_t i = 0; i < variants.size(); ++i) {
      const std::string path = TempFile(std::string("broken_") + name);
      WriteFile(path, variants[i]);
      TKelvoraIO io;
      EXPECT_NO_THROW(io.ParamsFromFile(path)) << name << " " << i;
      // Only the empty file must end with type 0; with a single byte inverted, a file may still be
      // recognised.
      if (i == 0) EXPECT_EQ(io.Params().FileType, 0) << name;
      TBytesStream stream(variants[i]);
      EXPECT_NO_THROW(io.ParamsFromStream(stream)) << name << " " << i;
    }
  }
  TKelvoraIO io;
  EXPECT_NO_THROW(io.ParamsFromFile(TempFile("missing.png")));
  EXPECT_EQ(io.Params().FileType, 0);
  // The counter is attached after the first read of a missing file, so it counts the
  // explicit-format read alone.
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  EXPECT_NO_THROW(io.ParamsFromFileFormat(TempFile("missing.png"), 8));
  EXPECT_EQ(io.Params().FileType, 0);
  EXPECT_EQ(finishes, 1);
}

}  // namespace
