#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "far_stream.h"
#include "imaging/formats/jpeg.h"
#include "platform/exceptions.h"
#include "png_bmp_test_support.h"
#include "tests/support/address_limit.h"
#include "tests/support/cpu_time.h"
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
                      TDecodeCase{"rgb_jpeg_raw.tif", 3}, TDecodeCase{"fax_g3.tif", 0},
                      TDecodeCase{"rgb_deflate.tif", 0}, TDecodeCase{"rgb_deflate_pred.tif", 0},
                      TDecodeCase{"rgb_deflate_old.tif", 0}, TDecodeCase{"rgb_im_zip.tif", 0},
                      TDecodeCase{"rgb_separate_pred.tif", 0}, TDecodeCase{"cmyk_separate.tif", 1},
                      TDecodeCase{"rgb16_separate.tif", 0}, TDecodeCase{"rgb16_separate_pred.tif", 0},
                      TDecodeCase{"cmyk_jpeg.tif", 3}, TDecodeCase{"rgb_lzw_fill2.tif", 0},
                      TDecodeCase{"grey16_be.tif", 0}, TDecodeCase{"rgb16_be.tif", 1},
                      TDecodeCase{"rgb16_be_lzw.tif", 1}, TDecodeCase{"grey8_be_lzw.tif", 0},
                      TDecodeCase{"bw_fill2.tif", 0}, TDecodeCase{"grey2_fill2.tif", 0},
                      TDecodeCase{"grey4_fill2.tif", 0}, TDecodeCase{"grey16_fill2.tif", 0},
                      TDecodeCase{"rgb_jpeg_fill2.tif", 3}, TDecodeCase{"rgb_tiled_separate.tif", 0},
                      TDecodeCase{"rgb16_tiled_separate.tif", 1}, TDecodeCase{"cmyk_tiled_separate.tif", 1},
                      TDecodeCase{"rgb_one_tile.tif", 0}),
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
      if (r.mask && !r.aborted) {
        EXPECT_EQ(r.mask->GetWidth(), r.bitmap.GetWidth());
      }
    }
  }
}

// Alpha pages against tiff2rgba, which multiplies each colour by its alpha, or against
// ImageMagick where tiff2rgba reads no alpha (grey + alpha, palette + alpha) or leaves
// associated colours multiplied.
TEST(TiffReader, AlphaOfEveryLayoutEqualsTheReference) {
  const struct {
    const char* f;
    bool multiplied;
  } cases[] = {{"rgba16.tif", true},         {"rgba16_mm_lzw.tif", true},  {"greya16.tif", false},
               {"rgba16_separate_pred.tif", true}, {"rgba_tiled_separate.tif", true}, {"rgba_assoc.tif", false},
               {"rgba16_assoc.tif", false},  {"greya_assoc.tif", false},   {"palette_alpha.tif", false}};
  for (const auto [f, multiplied] : cases) {
    SCOPED_TRACE(f);
    TFileStream s(TiffFixture(f), fmOpenRead);
    TTiffRead r;
    r.Read(s);
    ASSERT_FALSE(r.aborted);
    ASSERT_NE(r.mask, nullptr);
    const std::string base = std::string(f).substr(0, std::strlen(f) - 4);
    const TPpm colour = ReadPpm(TiffFixture(base + ".ppm"));
    const std::vector<uint8_t> alpha = ReadBytes(TiffFixture(base + ".alpha.pgm"));
    const std::vector<uint8_t> a(alpha.end() - int64_t(colour.width) * colour.height, alpha.end());
    ASSERT_EQ(r.bitmap.GetWidth(), colour.width);
    int worstAlpha = 0, worstColour = 0;
    for (int32_t y = 0; y < colour.height; ++y)
      for (int32_t x = 0; x < colour.width; ++x) {
        const int ref = a[size_t(y * colour.width + x)];
        const int ours = r.mask->GetScanLine(y)[x];
        worstAlpha = std::max(worstAlpha, std::abs(ours - ref));
        uint8_t px[3];
        PixelRGB(r.bitmap, x, y, px);
        for (int i = 0; i < 3; ++i)
          worstColour = std::max(worstColour, std::abs((multiplied ? px[i] * ours / 255 : px[i]) -
                                                       colour.rgb[size_t((y * colour.width + x) * 3 + i)]));
      }
    EXPECT_LE(worstAlpha, 1) << f;
    EXPECT_LE(worstColour, 2) << f;
  }
}

// The stored bitmaps of the native formats: planes and JPEG give what the chunky page gives.
TEST(TiffReader, NativePlanesAndJpegCmykMatchTheirChunkyPages) {
  auto read = [](const char* f, bool native) {
    auto r = std::make_unique<TTiffRead>();
    TFileStream s(TiffFixture(f), fmOpenRead);
    r->Read(s, false, native);
    EXPECT_FALSE(r->aborted) << f;
    return r;
  };
  for (auto [planar, chunky] : {std::pair{"cmyk_separate.tif", "cmyk.tif"}, std::pair{"rgb16_separate.tif", "rgb16_lzw_pred.tif"},
                                std::pair{"cmyk_tiled_separate.tif", "cmyk.tif"}}) {
    auto a = read(planar, true), b = read(chunky, true);
    ASSERT_EQ(a->bitmap.GetPixelFormat(), b->bitmap.GetPixelFormat()) << planar;
    for (int32_t y = 0; y < a->bitmap.GetHeight(); ++y)
      ASSERT_EQ(std::memcmp(a->bitmap.GetScanLine(y), b->bitmap.GetScanLine(y), size_t(a->bitmap.GetRowLen())), 0) << planar;
  }
  // The 16-bit tiles (whose samples differ from the strips' twin) against the reference decoding
  // in 8 bits, within its rounding.
  auto tiled = read("rgb16_tiled_separate.tif", true);
  ASSERT_EQ(tiled->bitmap.GetPixelFormat(), kv48RGB);
  const TPpm ref = ReadPpm(TiffFixture("rgb16_tiled_separate.ppm"));
  int worst16 = 0;
  for (int32_t y = 0; y < ref.height; ++y) {
    const auto* px = reinterpret_cast<const TRGB48*>(tiled->bitmap.GetScanLine(y));
    for (int32_t x = 0; x < ref.width; ++x) {
      const uint8_t* want = &ref.rgb[size_t((y * ref.width + x) * 3)];
      const int got[3] = {px[x].r >> 8, px[x].g >> 8, px[x].b >> 8};
      for (int i = 0; i < 3; ++i) worst16 = std::max(worst16, std::abs(got[i] - want[i]));
    }
  }
  EXPECT_LE(worst16, 1);
  auto on = read("cmyk_jpeg.tif", true), off = read("cmyk_jpeg.tif", false);
  ASSERT_EQ(on->bitmap.GetPixelFormat(), kvCMYK);
  on->bitmap.ConvertToPixelFormat(kv24RGB);
  int worst = 0;
  for (int32_t y = 0; y < off->bitmap.GetHeight(); ++y)
    for (int32_t x = 0; x < off->bitmap.GetWidth(); ++x) {
      uint8_t p[3], q[3];
      PixelRGB(on->bitmap, x, y, p);
      PixelRGB(off->bitmap, x, y, q);
      for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(p[i] - q[i]));
    }
  EXPECT_LE(worst, 1);
}

// What the reader cannot decode fails: no black page with the abort flag clear.
TEST(TiffReader, UndecodablePagesFail) {
  auto page = [](uint16_t compression, uint16_t sampleFormat, uint16_t bits) {
    TTiffBuilder b;
    b.Short(256, {4});
    b.Short(257, {4});
    b.Short(258, {bits});
    b.Short(259, {compression});
    b.Short(262, {1});
    b.Short(339, {sampleFormat});
    return b.Build(std::vector<uint8_t>(size_t(16 * bits / 8), 0x40));
  };
  const struct {
    uint16_t compression, format, bits;
    const char* reason;  // empty: decoded
  } cases[] = {{1, 1, 16, ""},
               {1, 4, 8, ""},
               {1, 3, 32, "TIFF floating-point samples are not supported"},
               {1, 3, 16, "TIFF floating-point samples are not supported"},
               {1, 2, 16, "TIFF signed samples are not supported"},
               {1, 2, 8, "TIFF signed samples are not supported"},
               {34712, 1, 8, "TIFF compression 34712 is not supported"},
               {9, 1, 8, "TIFF compression 9 is not supported"}};
  for (const auto& c : cases) {
    TTiffRead r;
    r.ReadBytes(page(c.compression, c.format, c.bits));
    EXPECT_EQ(r.aborted, *c.reason != 0) << c.compression << " " << c.format << " " << c.bits;
    EXPECT_EQ(r.reason, c.reason);
  }
  TTiffBuilder twoSamples;  // a layout no conversion stores
  twoSamples.Short(256, {4});
  twoSamples.Short(257, {4});
  twoSamples.Short(258, {8});
  twoSamples.Short(262, {2});
  twoSamples.Short(277, {2});
  TTiffRead r;
  r.ReadBytes(twoSamples.Build(std::vector<uint8_t>(32, 1)));
  EXPECT_TRUE(r.aborted);
}

// A predictor the reader does not undo fails with the reason instead of giving the differences.
TEST(TiffReader, UnknownPredictorsFail) {
  for (uint16_t compression : {5, 8}) {
    TTiffBuilder b;
    b.Short(256, {4});
    b.Short(257, {2});
    b.Short(258, {8, 8, 8});
    b.Short(259, {compression});
    b.Short(262, {2});
    b.Short(277, {3});
    b.Short(317, {3});
    TTiffRead r;
    r.ReadBytes(b.Build(std::vector<uint8_t>(24, 0x40)));
    EXPECT_TRUE(r.aborted) << compression;
    EXPECT_EQ(r.reason, "TIFF predictor 3 is not supported");
  }
}

// Pages whose row buffers alone would take a gigabyte: 65,535 inks of a 16,384-pixel row in one
// strip, the same in 65,535 planes, and a 1-pixel image in one 2^24-pixel-wide tile of 64 inks,
// or of 60 inks with the file padded to fileSize.
std::vector<uint8_t> WideSeparatedPage(bool planes, bool tiled, uint16_t tileInks = 64, size_t fileSize = 0) {
  TTiffBuilder b;
  b.Long(256, {tiled ? 1u : 16384u});
  b.Long(257, {1});
  b.Short(258, {8});
  b.Short(262, {5});
  b.Short(277, {uint16_t(tiled ? tileInks : 65535)});
  if (planes) {
    b.Short(284, {2});
    b.Long(273, std::vector<uint32_t>(65535, 8));
    b.Long(279, std::vector<uint32_t>(65535, 16384));
  }
  if (tiled) {
    b.Long(322, {1u << 24});
    b.Long(323, {16});
    b.Long(324, {8});
  }
  std::vector<uint8_t> file = b.Build({1, 2, 3, 4});
  if (file.size() < fileSize) file.resize(fileSize, 0);
  return file;
}

void ReadWidePagesUnderAMemoryLimit(const std::vector<std::vector<uint8_t>>& files) {
  if (!LimitAddressSpaceAbove(uint64_t(256) << 20)) _exit(3);
  for (size_t i = 0; i < files.size(); ++i) {
    TTiffRead r;
    r.ReadBytes(files[i]);
    const bool refused = r.aborted && r.reason == "TIFF image is larger than its image data can hold";
    // the planes' page keeps the four inks it shows and reads them from its data
    const bool loaded = !r.aborted && r.bitmap.GetWidth() == 16384;
    if (i == 1 ? !loaded : !refused) _exit(int(4 + i));
  }
  _exit(0);
}

TEST(TiffReader, RowBuffersAreBoundedByTheFile) {
  const std::vector<std::vector<uint8_t>> files = {WideSeparatedPage(false, false), WideSeparatedPage(true, false),
                                                   WideSeparatedPage(false, true),
                                                   WideSeparatedPage(false, true, 60, 65536)};
  EXPECT_LT(files[0].size(), 200u);
  EXPECT_LT(files[2].size(), 200u);
  EXPECT_EQ(files[3].size(), 65536u);
  EXPECT_EXIT(ReadWidePagesUnderAMemoryLimit(files), ::testing::ExitedWithCode(0), "");
}

const std::string readTooOften = "TIFF strips read their shared data more often than the image can hold";

struct TRefusedPage {
  std::vector<uint8_t> file;
  std::string reason;
  double seconds;  // of CPU time at most
};

void ReadRefusedPagesWithinLimits(const std::vector<TRefusedPage>& pages) {
  if (!LimitAddressSpaceAbove(uint64_t(256) << 20)) _exit(3);
  for (size_t i = 0; i < pages.size(); ++i) {
    const double before = CpuSeconds();
    TTiffRead r;
    r.ReadBytes(pages[i].file);
    const double spent = CpuSeconds() - before;
    if (!r.aborted || r.reason != pages[i].reason || spent > pages[i].seconds) {
      fprintf(stderr, "page %zu: %s after %.3f s\n", i, r.aborted ? r.reason.c_str() : "loaded", spent);
      _exit(int(4 + i));
    }
  }
  _exit(0);
}

// A page of width x height in one G4 tile of 2^24 columns whose rows are each the 2-D code for
// "as the row above" (one bit): every row costs the tile's width, not the page's.
std::vector<uint8_t> FaxTilePage(uint32_t width, uint32_t height) {
  TTiffBuilder b;
  b.Long(256, {width});
  b.Long(257, {height});
  b.Short(258, {1});
  b.Short(259, {4});
  b.Short(262, {0});
  b.Long(322, {1u << 24});
  b.Long(323, {(height + 15) / 16 * 16});
  return b.Build(std::vector<uint8_t>((height + 7) / 8, 0xFF));
}

// The rows of the tile grid count against the file like the raster: fax tiles far wider than
// their page are refused within a second.
TEST(TiffReader, WideTilesAreBoundedByTheFile) {
  const std::string reason = "TIFF image is larger than its image data can hold";
  const std::vector<TRefusedPage> pages = {{FaxTilePage(8, 26000), reason, 1.0},
                                           {FaxTilePage(1, 26000), reason, 1.0},
                                           {FaxTilePage(8, 100000), reason, 1.0}};
  EXPECT_LT(pages[0].file.size(), 3500u);
  EXPECT_LT(pages[2].file.size(), 13000u);
  EXPECT_EXIT(ReadRefusedPagesWithinLimits(pages), ::testing::ExitedWithCode(0), "");
  // the same page in a tile of 16 columns loads white
  TTiffRead r;
  TTiffBuilder b;
  b.Long(256, {8});
  b.Long(257, {26000});
  b.Short(258, {1});
  b.Short(259, {4});
  b.Short(262, {0});
  b.Long(322, {16});
  b.Long(323, {26000});
  r.ReadBytes(b.Build(std::vector<uint8_t>(3250, 0xFF)));
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_EQ(r.bitmap.GetHeight(), 26000);
  for (int32_t y : {0, 25999}) EXPECT_EQ(r.bitmap.GetScanLine(y)[0], 0xFF) << y;
}

// A uniform grey JPEG of width x height from the project's encoder, in one sample or in three.
std::vector<uint8_t> GreyJpeg(int32_t width, int32_t height, TIOJPEGColorspace space = ioJPEG_GRAYLEV) {
  TKVBitmap bitmap;
  bitmap.Allocate(width, height, kv24RGB);
  bitmap.Fill(0xC8C8C8);  // grey 200
  TIOParamsVals params(nullptr);
  params.JPEG_ColorSpace = space;
  TMemoryStream out;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  WriteJPegStream(out, bitmap, params, progress);
  const auto* p = static_cast<const uint8_t*>(out.Memory());
  return std::vector<uint8_t>(p, p + out.GetSize());
}

// A grey JPEG page (or one of another compression) of width x height whose blocks (strips of
// rowsPerStrip rows, or tiles of 16 x 16) all point at the same data.
std::vector<uint8_t> SharedJpegPage(uint32_t width, uint32_t height, bool tiles, const std::vector<uint8_t>& jpeg,
                                    uint32_t rowsPerStrip = 8, uint16_t compression = 7) {
  TTiffBuilder b;
  b.Long(256, {width});
  b.Long(257, {height});
  b.Short(258, {8});
  b.Short(259, {compression});
  b.Short(262, {1});
  size_t blocks = (height + rowsPerStrip - 1) / rowsPerStrip;
  if (tiles) {
    b.Long(322, {16});
    b.Long(323, {16});
    blocks = size_t(width + 15) / 16 * ((height + 15) / 16);
  } else {
    b.Long(278, {rowsPerStrip});
  }
  b.Long(273, std::vector<uint32_t>(blocks, 0));
  b.Long(279, std::vector<uint32_t>(blocks, uint32_t(jpeg.size())));
  const uint32_t dataAt = uint32_t(b.Build({}).size());
  b.Long(273, std::vector<uint32_t>(blocks, dataAt));
  return b.Build(jpeg);
}

// Strips and tiles that share one JPEG larger than themselves are refused before it is decoded:
// a strip holds whole MCU rows (a grey frame's are 8 rows), so only the last strip may be padded.
// JPEG data of their own size load, and a last strip padded to whole MCUs.
TEST(TiffReader, JpegDataLargerThanTheirStripAreRefused) {
  const std::vector<uint8_t> wide = GreyJpeg(65496, 8);
  EXPECT_LT(wide.size(), 8000u);
  const std::vector<uint8_t> wideMcuRows = GreyJpeg(65488, 16);
  EXPECT_LT(wideMcuRows.size(), 30000u);
  const std::string reason = "TIFF JPEG data do not fit their strip";
  const std::vector<TRefusedPage> pages = {{SharedJpegPage(8, 32000, false, wide), readTooOften, 0.1},
                                           {SharedJpegPage(16, 32000, true, wide), readTooOften, 0.1},
                                           {SharedJpegPage(8, 32000, false, GreyJpeg(8, 24)), reason, 0.1},
                                           {SharedJpegPage(65488, 100, false, wideMcuRows, 1), reason, 0.1},
                                           {SharedJpegPage(8, 64, false, GreyJpeg(16, 16)), reason, 0.1}};
  EXPECT_LT(pages[0].file.size(), 40000u);
  EXPECT_EXIT(ReadRefusedPagesWithinLimits(pages), ::testing::ExitedWithCode(0), "");
  // each strip's JPEG of 8 x 8, each tile's of 16 x 16; strips of 16 rows whose last holds 12
  struct TLoads {
    std::vector<uint8_t> page;
    int32_t width, height;
  };
  for (const TLoads& c : {TLoads{SharedJpegPage(8, 64, false, GreyJpeg(8, 8)), 8, 64},
                          TLoads{SharedJpegPage(16, 64, true, GreyJpeg(16, 16)), 16, 64},
                          TLoads{SharedJpegPage(8, 60, false, GreyJpeg(8, 16), 16), 8, 60}}) {
    TTiffRead r;
    r.ReadBytes(c.page);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.bitmap.GetWidth(), c.width);
    uint8_t px[3];
    PixelRGB(r.bitmap, c.width - 1, c.height - 1, px);
    EXPECT_NEAR(px[0], 200, 1);
  }
}

// A page is paid for by the bytes of its own strips, each counted once, and JPEG strips only up
// to their end of image: a 20000 x 20000 page of strips sharing one 20000 x 8 JPEG is refused
// cheaply when 100 KB of zeros pad the JPEG inside the strips' byte count, when 2 MB of the file
// belong to no strip, when its packed strips all share 3 KB, and when 2 MB of zeros before the
// JPEG's end would be read again for each of its 2,500 strips.
TEST(TiffReader, PagesArePaidOnlyByTheirOwnImageData) {
  std::vector<uint8_t> band = GreyJpeg(20000, 8);
  EXPECT_LT(band.size(), 4000u);
  std::vector<uint8_t> padded = band;
  padded.resize(band.size() + 100000, 0);
  std::vector<uint8_t> trailing = SharedJpegPage(20000, 20000, false, band);
  trailing.resize(trailing.size() + (2u << 20), 0);
  const std::string reason = "TIFF image is larger than its image data can hold";
  std::vector<uint8_t> zerosInScan = band;  // read again for each of the 2,500 strips
  zerosInScan.insert(zerosInScan.end() - 2, 2u << 20, 0);
  const std::vector<uint8_t> packed(3000, 0x81);
  const std::vector<TRefusedPage> pages = {{SharedJpegPage(20000, 20000, false, padded), reason, 1.0},
                                           {trailing, reason, 1.0},
                                           {SharedJpegPage(20000, 20000, false, packed, 8, 32773), reason, 1.0},
                                           {SharedJpegPage(20000, 20000, false, zerosInScan), readTooOften, 1.0}};
  EXPECT_LT(pages[0].file.size(), 130000u);
  EXPECT_EXIT(ReadRefusedPagesWithinLimits(pages), ::testing::ExitedWithCode(0), "");
}

// The JPEG with its frame claiming width x height: its data run out long before.
std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < jpeg.size(); i += 2 + size_t(jpeg[i + 2] << 8 | jpeg[i + 3]))
    if (jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
      return jpeg;
    }
  ADD_FAILURE() << "no frame";
  return jpeg;
}

// An RGB page of width x height in planes (or chunky when planes is false) whose strips of
// rowsPerStrip rows, or tiles of tile x tile when tile > 0, all point at jpeg.
std::vector<uint8_t> RgbJpegPage(uint32_t width, uint32_t height, const std::vector<uint8_t>& jpeg, bool planes,
                                 uint32_t rowsPerStrip, uint32_t tile = 0) {
  TTiffBuilder b;
  b.Long(256, {width});
  b.Long(257, {height});
  b.Short(258, {8, 8, 8});
  b.Short(259, {7});
  b.Short(262, {2});
  b.Short(277, {3});
  b.Short(284, {uint16_t(planes ? 2 : 1)});
  size_t blocks = 0;
  if (tile > 0) {
    b.Long(322, {tile});
    b.Long(323, {tile});
    blocks = size_t(width + tile - 1) / tile * ((height + tile - 1) / tile);
  } else {
    b.Long(278, {rowsPerStrip});
    blocks = (height + rowsPerStrip - 1) / rowsPerStrip;
  }
  if (planes) blocks *= 3;
  b.Long(273, std::vector<uint32_t>(blocks, 0));
  b.Long(279, std::vector<uint32_t>(blocks, uint32_t(jpeg.size())));
  const uint32_t dataAt = uint32_t(b.Build({}).size());
  b.Long(273, std::vector<uint32_t>(blocks, dataAt));
  return b.Build(jpeg);
}

// Each JPEG plane holds one sample, as tiffcp writes them: a plane of three samples is refused
// with its reason, not read for one of its own. The same page of grey planes loads grey.
TEST(TiffReader, JpegPlanesHoldOneSampleEach) {
  for (const bool tiled : {false, true}) {
    SCOPED_TRACE(tiled);
    TTiffRead colour, grey;
    colour.ReadBytes(RgbJpegPage(16, 16, GreyJpeg(16, 16, ioJPEG_YCbCr), true, 16, tiled ? 16 : 0));
    EXPECT_TRUE(colour.aborted);
    EXPECT_EQ(colour.reason, "TIFF JPEG planes must each hold one sample");
    grey.ReadBytes(RgbJpegPage(16, 16, GreyJpeg(16, 16), true, 16, tiled ? 16 : 0));
    ASSERT_FALSE(grey.aborted) << grey.reason;
    uint8_t px[3];
    PixelRGB(grey.bitmap, 15, 15, px);
    for (const uint8_t v : px) EXPECT_NEAR(v, 200, 1);
  }
}

// A JPEG tile is decoded whole, however little of it the page shows: a 16 x 16 page in one tile
// whose few hundred bytes of JPEG claim the tile's full size is refused before it is decoded,
// chunky and in planes. Small pages in ordinary large tiles load (LargeTilesEqualTheReference).
TEST(TiffReader, JpegTilesArePaidForWhole) {
  const std::string reason = "TIFF image is larger than its image data can hold";
  const std::vector<TRefusedPage> pages = {
      {RgbJpegPage(16, 16, WithFrameSize(GreyJpeg(16, 16, ioJPEG_YCbCr), 12288, 12288), false, 0, 12288), reason, 1.0},
      {RgbJpegPage(16, 16, WithFrameSize(GreyJpeg(16, 16), 8192, 8192), true, 0, 8192), reason, 1.0}};
  EXPECT_LT(pages[1].file.size(), 1000u);
  EXPECT_EXIT(ReadRefusedPagesWithinLimits(pages), ::testing::ExitedWithCode(0), "");
}

// A grey JPEG page of width x strips one-row strips, strip i starting i bytes into one JPEG of
// zeros and running length bytes: every strip scanned to its end would read length bytes again.
std::vector<uint8_t> StaggeredJpegPage(uint32_t width, uint32_t strips, uint32_t length) {
  std::vector<uint8_t> jpeg(length + strips + 4, 0);
  jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[jpeg.size() - 2] = 0xFF, jpeg[jpeg.size() - 1] = 0xD9;
  TTiffBuilder b;
  b.Long(256, {width});
  b.Long(257, {strips});
  b.Short(258, {8});
  b.Short(259, {7});
  b.Short(262, {1});
  b.Long(278, {1});
  b.Long(273, std::vector<uint32_t>(strips, 0));
  b.Long(279, std::vector<uint32_t>(strips, length));
  const uint32_t dataAt = uint32_t(b.Build({}).size());
  std::vector<uint32_t> offsets(strips);
  for (uint32_t i = 0; i < strips; ++i) offsets[i] = dataAt + i;
  b.Long(273, offsets);
  return b.Build(jpeg);
}

// Strips that overlap partly are scanned for their end of image once, not once a strip: 16,000
// strips each reaching 100 KB into the next ones' bytes are refused as quickly as one strip.
TEST(TiffReader, PartlyOverlappingJpegStripsAreScannedOnce) {
  const std::vector<TRefusedPage> pages = {
      {StaggeredJpegPage(250000, 16000, 100000), "TIFF image is larger than its image data can hold", 0.5}};
  EXPECT_LT(pages[0].file.size(), 250000u);
  EXPECT_EXIT(ReadRefusedPagesWithinLimits(pages), ::testing::ExitedWithCode(0), "");
}

// The largest ordinary tiles: a 150 x 97 page in one 4096 x 4096 tile, a 20,000-pixel-wide grey
// page in 256 x 256 tiles, YCbCr JPEG tiles, and JPEG strips; every compression the tools write
// in strips and tiles, and the small second page of a file whose first is large, each as the
// reference decoder gives it.
TEST(TiffReader, LargeTilesEqualTheReference) {
  const std::string dir = TempFile("tiff_large_tiles");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string rgb = TiffFixture("rgb.tif");
  std::string pgm = "P5 20000 40 255\n";
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 20000; ++x) pgm += char((x * 7 + y * 13) % 256);
  SaveBytes(dir + "/wide.pgm", pgm.data(), pgm.size());
  const std::string bw = TiffFixture("bw_g4.tif");
  const struct {
    std::string make, file;
    int tolerance;
    int32_t page = 0;
  } cases[] = {
      {"tiffcp -c zip -t -w 4096 -l 4096 " + rgb + " " + dir + "/one_tile.tif", dir + "/one_tile.tif", 0},
      {"pamtotiff " + dir + "/wide.pgm > " + dir + "/strips.tif && tiffcp -c lzw -t -w 256 -l 256 " + dir +
           "/strips.tif " + dir + "/wide.tif",
       dir + "/wide.tif", 0},
      {"tiffcp -c jpeg -t -w 64 -l 64 " + rgb + " " + dir + "/ycbcr_tiles.tif", dir + "/ycbcr_tiles.tif", 3},
      // JPEG strips of whole MCU rows: RGB and grey of 8 rows, YCbCr of 16, each with a short last strip
      {"tiffcp -c jpeg:r -r 8 " + rgb + " " + dir + "/rgb_strips.tif", dir + "/rgb_strips.tif", 3},
      {"tiffcp -c jpeg -r 8 " + TiffFixture("grey8_lzw.tif") + " " + dir + "/grey_strips.tif", dir + "/grey_strips.tif", 1},
      {"tiffcp -c jpeg -r 16 " + rgb + " " + dir + "/ycbcr_strips.tif", dir + "/ycbcr_strips.tif", 3},
      // JPEG planes, one sample each, in strips (the last short) and in tiles
      {"tiffcp -p separate -c jpeg:r -r 8 " + rgb + " " + dir + "/planar_jpeg.tif", dir + "/planar_jpeg.tif", 3},
      {"tiffcp -p separate -c jpeg:r -t -w 32 -l 48 " + rgb + " " + dir + "/planar_jpeg_tiles.tif",
       dir + "/planar_jpeg_tiles.tif", 3},
      // a small page in tiles larger than itself, chunky and in planes
      {"tiffcp -c jpeg:r -t -w 512 -l 512 " + rgb + " " + dir + "/jpeg_large_tile.tif", dir + "/jpeg_large_tile.tif", 3},
      {"tiffcp -p separate -c jpeg:r -t -w 256 -l 256 " + rgb + " " + dir + "/planar_jpeg_large_tile.tif",
       dir + "/planar_jpeg_large_tile.tif", 3},
      {"tiffcp -c none -r 7 " + rgb + " " + dir + "/none.tif", dir + "/none.tif", 0},
      {"tiffcp -c packbits -t -w 32 -l 48 " + rgb + " " + dir + "/packbits.tif", dir + "/packbits.tif", 0},
      {"tiffcp -c lzw:2 -r 5 " + rgb + " " + dir + "/lzw.tif", dir + "/lzw.tif", 0},
      {"tiffcp -c zip -t -w 16 -l 16 " + rgb + " " + dir + "/zip_tiles.tif", dir + "/zip_tiles.tif", 0},
      {"tiffcp -c g3:2d -r 9 " + bw + " " + dir + "/g3.tif", dir + "/g3.tif", 0},
      {"tiffcp -c g4 -t -w 64 -l 32 " + bw + " " + dir + "/g4_tiles.tif", dir + "/g4_tiles.tif", 0},
      {"tiffcp -c zip " + dir + "/wide.tif " + rgb + " " + dir + "/two_pages.tif", dir + "/two_pages.tif", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(std::system((c.make + " 2>/dev/null").c_str()), 0);
    // a later page is taken out of the file first
    const std::string page = c.page == 0 ? c.file : dir + "/page.tif";
    if (c.page > 0)
      ASSERT_EQ(std::system(("tiffcp -c none " + c.file + "," + std::to_string(c.page) + " " + page).c_str()), 0);
    ASSERT_EQ(std::system(("tiff2rgba -c none " + page + " " + dir + "/ref.tif && tifftopnm -alphaout=/dev/null " +
                           dir + "/ref.tif > " + dir + "/ref.ppm 2>/dev/null")
                              .c_str()),
              0);
    TFileStream s(c.file, fmOpenRead);
    TTiffRead r;
    r.Read(s, false, false, c.page);
    ASSERT_FALSE(r.aborted) << r.reason;
    const TPpm ref = ReadPpm(dir + "/ref.ppm");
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
  std::filesystem::remove_all(dir);
}

// A blank letter page at 1200 dpi (10200 x 13200 of one bit) in G4 and in deflate: a few
// kilobytes of strips pay for the whole page, which loads white.
TEST(TiffReader, BlankPagesAt1200DpiLoad) {
  const std::string dir = TempFile("tiff_blank_pages");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string pbm = "P4 10200 13200\n";
  pbm.append(size_t(10200 / 8) * 13200, '\0');
  SaveBytes(dir + "/page.pbm", pbm.data(), pbm.size());
  ASSERT_EQ(std::system(("pamtotiff " + dir + "/page.pbm > " + dir + "/plain.tif 2>/dev/null").c_str()), 0);
  for (const std::string compression : {"g4", "zip"}) {
    SCOPED_TRACE(compression);
    const std::string file = dir + "/" + compression + ".tif";
    ASSERT_EQ(std::system(("tiffcp -c " + compression + " " + dir + "/plain.tif " + file).c_str()), 0);
    EXPECT_LT(std::filesystem::file_size(file), 100000u);
    TFileStream s(file, fmOpenRead);
    TTiffRead r;
    r.Read(s);
    ASSERT_FALSE(r.aborted) << r.reason;
    ASSERT_EQ(r.bitmap.GetWidth(), 10200);
    ASSERT_EQ(r.bitmap.GetHeight(), 13200);
    uint8_t px[3];
    PixelRGB(r.bitmap, 10199, 0, px);
    EXPECT_EQ(px[0], 255);
    for (int32_t y = 1; y < 13200; ++y)
      ASSERT_EQ(std::memcmp(r.bitmap.GetScanLine(y), r.bitmap.GetScanLine(0), 10200 / 8), 0) << y;
  }
  std::filesystem::remove_all(dir);
}

// A file cut anywhere either fails or gives the whole picture.
TEST(TiffReader, CutFilesFailOrDeliverEverything) {
  for (const char* f : {"rgb.tif", "rgb_lzw_pred.tif", "rgb_packbits.tif", "rgb_deflate_pred.tif", "rgb_separate.tif",
                        "rgb16_separate_pred.tif", "rgb_tiled.tif", "bw_g4.tif", "bw_g3_2d.tif", "bw_minisblack.tif",
                        "grey4.tif", "palette.tif", "rgb_jpeg.tif", "cmyk_jpeg.tif", "rgba16.tif"}) {
    SCOPED_TRACE(f);
    const std::vector<uint8_t> bytes = ReadBytes(TiffFixture(f));
    TTiffRead whole;
    whole.ReadBytes(bytes);
    ASSERT_FALSE(whole.aborted);
    for (size_t cut = 1; cut < 16; ++cut) {
      TTiffRead r;
      r.ReadBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + int64_t(bytes.size() * cut / 16)));
      if (r.aborted) continue;
      ASSERT_EQ(r.bitmap.GetHeight(), whole.bitmap.GetHeight()) << cut;
      for (int32_t y = 0; y < whole.bitmap.GetHeight(); ++y)
        ASSERT_EQ(std::memcmp(r.bitmap.GetScanLine(y), whole.bitmap.GetScanLine(y), size_t(whole.bitmap.GetRowLen())), 0)
            << "cut " << cut << " row " << y << " of " << f;
    }
  }
}

// 5,000 strips without byte counts: each ends where the next begins, so no byte is read twice.
TEST(TiffReader, StripsWithoutByteCountsAreReadOnce) {
  const std::vector<uint8_t> file = StripsWithoutCounts(5000, 40);
  TFarStream s(file, int64_t(file.size()));
  TTiffRead r;
  r.Read(s);
  ASSERT_FALSE(r.aborted);
  EXPECT_LE(s.read, int64_t(file.size()));
  uint8_t px[3];
  PixelRGB(r.bitmap, 39, 4999, px);
  EXPECT_EQ(px[0], uint8_t(39 * 7 + 4999));
}

// A stream that fails part way through the strips: what the reader made is released.
TEST(TiffReader, StreamErrorsLeaveNothingBehind) {
  class TBrokenStream : public TMemoryStream {
  public:
    int64_t Read(void* buffer, int64_t count) override {
      if (count > 4096) throw EReadError("broken");  // the strips, not the directory
      return TMemoryStream::Read(buffer, count);
    }
  };
  const std::vector<uint8_t> bytes = ReadBytes(TiffFixture("rgba16.tif"));
  TBrokenStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  TTiffRead r;
  EXPECT_THROW(r.Read(s), EReadError);
  EXPECT_EQ(r.mask, nullptr);
}

}  // namespace
