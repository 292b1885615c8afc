// PNG and BMP through the I/O component: loads by name and by content, alpha channels from
// the readers and to the writers, saves read back.
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/params/io_params.h"
#include "imaging/io/kelvora_io.h"
#include "png_bmp_test_support.h"

namespace {

struct TLoaded {
  TKelvoraIO io;
  int32_t finishes = 0;
  TLoaded() { io.OnFinishWork = [this](void*) { ++finishes; }; }
};

TEST(PngBmpThroughIO, LoadByNameKeepsAlphaAndParameters) {
  struct TCase {
    const char* file;
    int32_t fileType;
  } cases[] = {{"png/rgba8_i", 8}, {"bmp/im_bmp4_alpha", 5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    TLoaded l;
    l.io.LoadFromFile(FixturePath(std::string(c.file) + (c.fileType == 8 ? ".png" : ".bmp")));
    EXPECT_FALSE(l.io.Aborting);
    EXPECT_EQ(l.finishes, 1);
    EXPECT_EQ(l.io.Params().FileType, c.fileType);
    TKVBitmap* bitmap = l.io.GetKVBitmap();
    ASSERT_TRUE(bitmap->GetHasAlphaChannel());
    EXPECT_EQ(FirstDifference(*bitmap, ReadFixture(std::string(c.file) + ".rgba")), -1);
  }
}

TEST(PngBmpThroughIO, LoadFromStreamDetectsBoth) {
  for (const char* file : {"png/p4_i.png", "bmp/im_rle8.bmp"}) {
    SCOPED_TRACE(file);
    TMemoryStream stream;
    FillStream(stream, ReadFixture(file));
    TLoaded l;
    l.io.LoadFromStream(stream);
    EXPECT_FALSE(l.io.Aborting);
    const std::string name(file);
    EXPECT_EQ(FirstDifference(*l.io.GetKVBitmap(), ReadFixture(name.substr(0, name.size() - 4) + ".rgba")), -1);
  }
}

// Saved with the alpha channel (PNG: a mask from it; BMP: 32 bits) and loaded again.
TEST(PngBmpThroughIO, SaveAndLoadAgain) {
  for (const char* ext : {".png", ".bmp"}) {
    SCOPED_TRACE(ext);
    TLoaded source;
    source.io.LoadFromFile(FixturePath("png/rgba8.png"));
    ASSERT_FALSE(source.io.Aborting);
    source.io.Params().SamplesPerPixel = 3;
    source.io.Params().BitsPerSample = 8;
    const std::string path = TempFile(std::string("saved") + ext);
    source.io.SaveToFile(path);
    EXPECT_FALSE(source.io.Aborting);
    TLoaded back;
    back.io.LoadFromFile(path);
    EXPECT_FALSE(back.io.Aborting);
    EXPECT_EQ(FirstDifference(*back.io.GetKVBitmap(), ReadFixture("png/rgba8.rgba")), -1);
  }
}

}  // namespace

namespace {

// A two-colour file in colours loads in them and is saved at 1 bit again; BMP keeps the colours
// in its table.
TEST(PngBmpThroughIO, TwoColourFilesLoadInTheirColoursAndSaveAtOneBit) {
  for (const char* name : {"png/p1rb_i", "bmp/ppm_windows_1rb"}) {
    SCOPED_TRACE(name);
    const bool png = std::string(name).rfind("png", 0) == 0;
    const std::string ext = png ? ".png" : ".bmp";
    TLoaded l;
    l.io.LoadFromFile(FixturePath(name + ext));
    ASSERT_FALSE(l.io.Aborting);
    const std::vector<uint8_t> expected = ReadFixture(name + std::string(".rgba"));
    EXPECT_EQ(FirstDifference(*l.io.GetKVBitmap(), expected, false), -1);
    const std::string saved = TempFile(std::string("two_colours") + ext);
    l.io.SaveToFile(saved);
    ASSERT_FALSE(l.io.Aborting);
    std::ifstream in(saved, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_EQ(png ? bytes[24] : bytes[28], 1);  // IHDR bit depth; BMP bits per pixel
    if (png) continue;
    TLoaded back;
    back.io.LoadFromFile(saved);
    EXPECT_EQ(FirstDifference(*back.io.GetKVBitmap(), expected, false), -1);
  }
}

}  // namespace
