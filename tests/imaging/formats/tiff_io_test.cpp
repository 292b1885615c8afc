// TIFF through the I/O component: pages by name, detection from content, an alpha channel.
#include <gtest/gtest.h>

#include "imaging/io/kelvora_io.h"
#include "tiff_test_support.h"

namespace {

TEST(TiffThroughIO, PagesLoadByNameAndContent) {
  TKelvoraIO byName;
  byName.Params().TIFF_ImageIndex = 1;
  byName.LoadFromFile(TiffFixture("multi.tif"));
  EXPECT_FALSE(byName.Aborting);
  EXPECT_EQ(byName.Params().FileType, 1);
  EXPECT_EQ(byName.Params().TIFF_ImageCount, 3);
  const TPpm grey = ReadPpm(TiffFixture("grey8_lzw.ppm"));
  uint8_t px[3];
  PixelRGB(*byName.GetKVBitmap(), 10, 20, px);
  // The index is (row * width + column) * 3 + 1, the green byte of pixel (10, 20). Page index 1
  // must therefore show the same picture as the separate grey8_lzw fixture.
  EXPECT_EQ(px[1], grey.rgb[size_t((20 * grey.width + 10) * 3 + 1)]);

  TMemoryStream stream;
  const std::vector<uint8_t> bytes = ReadBytes(TiffFixture("rgba.tif"));
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end. No file name is passed here, so the bytes from
  // position 0 are all the loader has to go by.
  stream.SetPosition(0);
  TKelvoraIO byContent;
  byContent.LoadFromStream(stream);
  EXPECT_FALSE(byContent.Aborting);
  EXPECT_EQ(byContent.Params().FileType, 1);
  EXPECT_TRUE(byContent.GetKVBitmap()->GetHasAlphaChannel());
}

}  // namespace
