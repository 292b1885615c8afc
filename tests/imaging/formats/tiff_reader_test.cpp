#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tiff_test_support.h"

namespace {

struct TDecodeCase {
  const char* file;
  int tolerance;
};

class TiffDecode : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(TiffDecode, PixelsEqualTheReferenceDecoding) {
  const TDecodeCase c = GetParam();
  TFileStream s(TiffFixture(c.file), fmOpenRead);
  TTiffRead r;
  r.Read(s);
  ASSERT_FALSE(r.aborted);
  std::string refName = std::string(c.file).replace(std::string(c.file).size() - 3, 3, "ppm");
  if (!std::filesystem::exists(TiffFixture(refName))) refName.replace(refName.size() - 3, 3, "pbm");
  const TPpm ref = ReadPpm(TiffFixture(refName));
  ASSERT_EQ(r.bitmap.GetWidth(), ref.width);
  ASSERT_EQ(r.bitmap.GetHeight(), ref.height);
  int worst = 0;
  for (int32_t y = 0; y < ref.height; ++y)
    for (int32_t x = 0; x < ref.width; ++x) {
      uint8_t px[3];
      PixelRGB(r.bitmap, x, y, px);
      for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(px[i] - ref.rgb[size_t((y * ref.width + x) * 3 + i)]));
    }
  EXPECT_LE(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TiffDecode,
    ::testing::Values(TDecodeCase{"bw_g3.tif", 0}, TDecodeCase{"bw_g3_2d.tif", 0}, TDecodeCase{"bw_g4.tif", 0},
                      TDecodeCase{"bw_g4_lsb.tif", 0}, TDecodeCase{"bw_g4_minisblack.tif", 0},
                      TDecodeCase{"bw_g4_tiffcp.tif", 0}, TDecodeCase{"bw_minisblack.tif", 0},
                      TDecodeCase{"bw_miniswhite.tif", 0}, TDecodeCase{"bw_tiled.tif", 0}, TDecodeCase{"rgb.tif", 0},
                      TDecodeCase{"rgb_lzw.tif", 0}, TDecodeCase{"rgb_lzw_pred.tif", 0},
                      TDecodeCase{"rgb_packbits.tif", 0}, TDecodeCase{"rgb16_lzw_pred.tif", 0},
                      TDecodeCase{"grey8_lzw.tif", 0}, TDecodeCase{"grey4.tif", 0}, TDecodeCase{"grey2.tif", 0},
                      TDecodeCase{"grey16_mm.tif", 0}, TDecodeCase{"palette.tif", 0},
                      TDecodeCase{"rgb_tiled.tif", 0}, TDecodeCase{"rgb_separate.tif", 0},
                      TDecodeCase{"cmyk.tif", 1}, TDecodeCase{"lab.tif", 12}, TDecodeCase{"rgb_jpeg.tif", 3},
                      TDecodeCase{"rgb_jpeg_raw.tif", 3}, TDecodeCase{"fax_g3.tif", 0}),
    [](const auto& info) {
      std::string n = info.param.file;
      n = n.substr(0, n.size() - 4);
      return n;
    });

TEST(TiffReader, PagesAreCountedAndChosenByIndex) {
  TFileStream s(TiffFixture("multi.tif"), fmOpenRead);
  TTiffRead r;
  r.Read(s, false, true, 2);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.params.TIFF_ImageCount, 3);
  EXPECT_EQ(r.bitmap.GetPixelFormat(), kv8p);
  EXPECT_EQ(r.params.ColorMapCount, 256);
  s.SetPosition(0);
  r.Read(s, false, true, 3);
  EXPECT_TRUE(r.aborted);
}

TEST(TiffReader, NativeFormatsFollowTheLayout) {
  const struct {
    const char* file;
    TKVPixelFormat format;
  } cases[] = {{"grey8_lzw.tif", kv8g}, {"grey16_mm.tif", kv16g}, {"cmyk.tif", kvCMYK}, {"rgb16_lzw_pred.tif", kv48RGB},
               {"palette.tif", kv8p}, {"bw_g4.tif", kv1g}, {"rgb.tif", kv24RGB}};
  for (const auto& c : cases) {
    TFileStream s(TiffFixture(c.file), fmOpenRead);
    TTiffRead r;
    r.Read(s, false, true);
    EXPECT_FALSE(r.aborted) << c.file;
    EXPECT_EQ(r.bitmap.GetPixelFormat(), c.format) << c.file;
  }
  // 16-bit grey keeps the file's words.
  TFileStream s(TiffFixture("grey16_mm.tif"), fmOpenRead);
  TTiffRead r;
  r.Read(s, false, true);
  const TPpm ref = ReadPpm(TiffFixture("grey16_mm.ppm"));
  EXPECT_EQ(reinterpret_cast<uint16_t*>(r.bitmap.GetScanLine(5))[7] >> 8, ref.rgb[size_t((5 * ref.width + 7) * 3)]);
}

TEST(TiffReader, AlphaGoesToTheMask) {
  TFileStream s(TiffFixture("rgba.tif"), fmOpenRead);
  TTiffRead r;
  r.Read(s);
  ASSERT_FALSE(r.aborted);
  ASSERT_NE(r.mask, nullptr);
  const int32_t w = r.bitmap.GetWidth();
  EXPECT_LT(r.mask->GetScanLine(3)[1], 10);
  EXPECT_GT(r.mask->GetScanLine(3)[w - 1], 245);
}

TEST(TiffReader, PreviewFillsParametersOnly) {
  TFileStream s(TiffFixture("bw_g3_2d.tif"), fmOpenRead);
  TTiffRead r;
  r.Read(s, true);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.params.Width, 150);
  EXPECT_EQ(r.params.Height, 97);
  EXPECT_EQ(r.params.TIFF_Compression, ioTIFF_G3FAX2D);
  EXPECT_EQ(r.params.TIFF_PhotometInterpret, ioTIFF_WHITEISZERO);
  EXPECT_EQ(r.bitmap.GetWidth(), 0);
}

TEST(TiffReader, ThumbnailModeRefusesLargeImages) {
  TTiffBuilder small, large;
  for (auto* b : {&small, &large}) {
    b->Short(258, {8});
    b->Short(262, {1});
  }
  small.Short(256, {400});
  small.Short(257, {2});
  large.Short(256, {401});
  large.Short(257, {2});
  for (auto [b, refused] : {std::pair{&small, false}, std::pair{&large, true}}) {
    const std::vector<uint8_t> bytes = b->Build(std::vector<uint8_t>(802, 9));
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    TTiffRead r;
    r.Read(s, false, false, 0, true);
    EXPECT_EQ(r.aborted, refused);
  }
}

TEST(TiffReader, ResolutionInInchesAndCentimetres) {
  for (auto [unit, dpi] : {std::pair{2, 150}, std::pair{3, 381}}) {
    TTiffBuilder b;
    b.Short(256, {2});
    b.Short(257, {2});
    b.Short(258, {8});
    b.Short(262, {1});
    b.Short(296, {uint16_t(unit)});
    b.Raw(282, 5, 1, {150, 0, 0, 0, 1, 0, 0, 0});
    b.Raw(283, 5, 1, {150, 0, 0, 0, 1, 0, 0, 0});
    TTiffRead r;
    r.ReadBytes(b.Build({1, 2, 3, 4}));
    EXPECT_EQ(r.params.DpiX, dpi);
    EXPECT_EQ(r.params.DpiY, dpi);
  }
}

TEST(TiffReader, TwelveBitGreyOfTheNamedSoftwareUsesTheSmallerShift) {
  for (auto [software, grey] : {std::pair{"Look@Molli v1.1 x", 0xAB}, std::pair{"other", 0x0A}}) {
    TTiffBuilder b;
    b.Short(256, {1});
    b.Short(257, {1});
    b.Short(258, {16});
    b.Short(262, {1});
    std::string text = std::string(software) + '\0';
    b.Raw(305, 2, uint32_t(text.size()), std::vector<uint8_t>(text.begin(), text.end()));
    TTiffRead r;
    r.ReadBytes(b.Build({0xBC, 0x0A}));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.GetScanLine(0)[0], grey) << software;
  }
}

TEST(TiffReader, HostileLayoutsFailCleanly) {
  auto base = [](uint32_t width = 16, uint32_t height = 16) {
    TTiffBuilder b;
    b.Long(256, {width});
    b.Long(257, {height});
    b.Short(258, {8});
    b.Short(262, {1});
    return b;
  };
  std::vector<TTiffBuilder> cases;
  cases.push_back(base());
  cases.back().Short(278, {0});  // rows per strip 0
  cases.push_back(base());
  cases.back().Short(278, {1});  // more strips than rows
  cases.back().Long(273, std::vector<uint32_t>(40, 8));
  cases.back().Long(279, std::vector<uint32_t>(40, 16));
  cases.push_back(base());
  cases.back().Long(322, {0x80000000u});  // tile size 2^31
  cases.back().Long(323, {0x80000000u});
  cases.push_back(base());
  cases.back().Short(258, {16});  // 16-bit palette
  cases.back().Short(262, {3});
  cases.push_back(base());
  cases.back().Raw(33723, 4, 0x40000001u, {1, 2, 3, 4});  // IPTC count
  cases.push_back(base());
  cases.back().Short(258, {8, 8, 16});  // unequal bits
  cases.push_back(base(0x7FFFFFFF));  // width beyond the data
  cases.push_back(base(0x7FFFFFFF, 0x7FFFFFFF));  // the same with an alpha sample
  cases.back().Short(277, {2});
  for (auto& b : cases) {
    TTiffRead r;
    r.ReadBytes(b.Build(std::vector<uint8_t>(256, 7)));
  }
  TTiffBuilder bits;
  bits.Short(256, {16});
  bits.Short(257, {16});
  bits.Short(258, {8, 8, 16});
  TTiffRead r;
  r.ReadBytes(bits.Build(std::vector<uint8_t>(256, 7)));
  EXPECT_TRUE(r.aborted);
}

TEST(TiffReader, CutAndFlippedFixturesFailCleanly) {
  for (const char* f : {"bw_g3_2d.tif", "bw_g4.tif", "rgb_lzw_pred.tif", "rgb_packbits.tif", "rgb_jpeg.tif",
                        "rgb_tiled.tif", "rgb_separate.tif", "palette.tif", "grey16_mm.tif", "multi.tif"}) {
    const std::vector<uint8_t> bytes = ReadBytes(TiffFixture(f));
    for (size_t cut = 1; cut < 16; ++cut) {
      TTiffRead r;
      r.ReadBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + int64_t(bytes.size() * cut / 16)));
    }
    for (size_t at = 0; at < bytes.size(); at += bytes.size() / 61 + 1) {
      std::vector<uint8_t> flipped = bytes;
      flipped[at] ^= 0xFF;
      TTiffRead r;
      r.ReadBytes(flipped);
    }
  }
}

// Inputs the fuzzer once broke or stalled the reader with, read as it reads them.
TEST(TiffReader, KeptFuzzInputsReplayCleanly) {
  for (const auto& f : std::filesystem::directory_iterator(std::string(BRELLWICK_TEST_DATA) + "/fuzz/tiff")) {
    SCOPED_TRACE(f.path().filename().string());
    const std::vector<uint8_t> bytes = ReadBytes(f.path().string());
    for (int32_t index = 0; index < 2; ++index) {
      TTiffRead preview;
      preview.ReadBytes(bytes, true, index == 1, index);
      if (preview.aborted || int64_t(preview.params.Width) * preview.params.Height > (int64_t(1) << 22)) continue;
      TTiffRead r;
      r.ReadBytes(bytes, false, index == 1, index);
      if (r.mask && !r.aborted) EXPECT_EQ(r.mask->GetWidth(), r.bitmap.GetWidth());
    }
  }
}

}  // namespace
