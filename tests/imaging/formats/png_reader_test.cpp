// PNG reader: the colour-type and depth matrix against Pillow's decoding, parameters, native
// formats, text, resolution and bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <zlib.h>

#include "imaging/core/icc_profile.h"
#include "imaging/formats/png.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/core/view_globals.h"
#include "png_bmp_test_support.h"
#include "tests/support/address_limit.h"
#include "tests/support/cpu_time.h"

namespace {

struct TPngCase {
  const char* name;
  TKVPixelFormat format;
  int32_t bitsPerSample;
  int32_t samplesPerPixel;
  bool alpha;
  bool interlaced;
};

class PngMatrix : public ::testing::TestWithParam<TPngCase> {};

TEST_P(PngMatrix, MatchesPillowDecode) {
  const TPngCase& c = GetParam();
  TMemoryStream stream;
  FillStream(stream, ReadFixture(std::string("png/") + c.name + ".png"));
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  ReadPNGStream(stream, bitmap, params, progress.rec, false);
  ASSERT_FALSE(progress.aborting);
  EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
  EXPECT_EQ(params.BitsPerSample, c.bitsPerSample);
  EXPECT_EQ(params.SamplesPerPixel, c.samplesPerPixel);
  EXPECT_EQ(bitmap.GetHasAlphaChannel(), c.alpha);
  EXPECT_EQ(params.PNG_Interlaced, c.interlaced);
  EXPECT_EQ(params.Width, 13);
  EXPECT_EQ(params.Height, 11);
  EXPECT_EQ(FirstDifference(bitmap, ReadFixture(std::string("png/") + c.name + ".rgba")), -1);
}

// g = grey, ga = grey with alpha, p = palette, _i interlaced, _trns with a tRNS chunk.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PngMatrix,
    ::testing::Values(TPngCase{"g1", kv1g, 1, 1, false, false}, TPngCase{"g1_i", kv1g, 1, 1, false, true},
                      TPngCase{"g2", kv24RGB, 2, 1, false, false}, TPngCase{"g2_i", kv24RGB, 2, 1, false, true},
                      TPngCase{"g4", kv24RGB, 4, 1, false, false}, TPngCase{"g4_i", kv24RGB, 4, 1, false, true},
                      TPngCase{"g4_trns", kv24RGB, 4, 1, true, false},
                      TPngCase{"g8", kv24RGB, 8, 1, false, false}, TPngCase{"g8_i", kv24RGB, 8, 1, false, true},
                      TPngCase{"g8_trns", kv24RGB, 8, 1, true, false},
                      TPngCase{"g16", kv24RGB, 16, 1, false, false},
                      TPngCase{"g16_i", kv24RGB, 16, 1, false, true},
                      TPngCase{"ga8", kv24RGB, 8, 2, true, false}, TPngCase{"ga8_i", kv24RGB, 8, 2, true, true},
                      TPngCase{"ga16", kv24RGB, 16, 2, true, false},
                      TPngCase{"ga16_i", kv24RGB, 16, 2, true, true},
                      TPngCase{"p1bw", kv1g, 1, 1, false, false},
                      TPngCase{"p2", kv24RGB, 2, 1, false, false}, TPngCase{"p2_i", kv24RGB, 2, 1, false, true},
                      TPngCase{"p2_trns", kv24RGB, 2, 1, true, false},
                      TPngCase{"p4", kv24RGB, 4, 1, false, false}, TPngCase{"p4_i", kv24RGB, 4, 1, false, true},
                      TPngCase{"p8", kv24RGB, 8, 1, false, false}, TPngCase{"p8_i", kv24RGB, 8, 1, false, true},
                      TPngCase{"rgb8", kv24RGB, 8, 3, false, false},
                      TPngCase{"rgb8_i", kv24RGB, 8, 3, false, true},
                      TPngCase{"rgb8_trns_i", kv24RGB, 8, 3, true, true},
                      TPngCase{"rgb16", kv24RGB, 16, 3, false, false},
                      TPngCase{"rgb16_i", kv24RGB, 16, 3, false, true},
                      TPngCase{"rgba8", kv24RGB, 8, 4, true, false},
                      TPngCase{"rgba8_i", kv24RGB, 8, 4, true, true},
                      TPngCase{"rgba8_alpha", kv24RGB, 8, 4, true, false},
                      TPngCase{"rgba16", kv24RGB, 16, 4, true, false},
                      TPngCase{"rgba16_i", kv24RGB, 16, 4, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct TLoaded {
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TTestProgress progress;
};

void Load(TLoaded& l, const std::vector<uint8_t>& bytes, bool preview = false) {
  TMemoryStream stream;
  FillStream(stream, bytes);
  ReadPNGStream(stream, l.bitmap, l.params, l.progress.rec, preview);
}

TEST(PngReader, NativeModeKeepsPaletteAndGrey) {
  TLoaded p8;
  p8.params.IsNativePixelFormat = true;
  Load(p8, ReadFixture("png/p8.png"));
  ASSERT_EQ(p8.bitmap.GetPixelFormat(), kv8p);
  EXPECT_EQ(p8.bitmap.PaletteColors, 256);
  const int colorMapCount = p8.params.ColorMapCount;
  EXPECT_GT(colorMapCount, 100);
  EXPECT_EQ(p8.bitmap.GetPalette(3), p8.params.ColorMap[3]);
  EXPECT_EQ(FirstDifference(p8.bitmap, ReadFixture("png/p8.rgba")), -1);

  TLoaded g8;
  g8.params.IsNativePixelFormat = true;
  Load(g8, ReadFixture("png/g8_i.png"));
  EXPECT_EQ(g8.bitmap.GetPixelFormat(), kv8g);
  EXPECT_EQ(FirstDifference(g8.bitmap, ReadFixture("png/g8_i.rgba")), -1);

  TLoaded p4;  // native mode is for 8-bit files only
  p4.params.IsNativePixelFormat = true;
  Load(p4, ReadFixture("png/p4.png"));
  EXPECT_EQ(p4.bitmap.GetPixelFormat(), kv24RGB);
}

// Two colours other than black and white keep their colours: 24 bits, or the palette in native
// mode; the parameters still say 1 bit.
TEST(PngReader, OneBitPaletteOfOtherColoursKeepsThem) {
  const std::vector<uint8_t> expected = ReadFixture("png/p1rb_i.rgba");
  for (bool native : {false, true}) {
    SCOPED_TRACE(native);
    TLoaded rb;
    rb.params.IsNativePixelFormat = native;
    Load(rb, ReadFixture("png/p1rb_i.png"));
    ASSERT_FALSE(rb.progress.aborting);
    EXPECT_EQ(rb.bitmap.GetPixelFormat(), native ? kv8p : kv24RGB);
    EXPECT_EQ(rb.params.BitsPerSample, 1);
    EXPECT_EQ(rb.params.SamplesPerPixel, 1);
    EXPECT_EQ(rb.params.ColorMapCount, 2);
    EXPECT_EQ(FirstDifference(rb.bitmap, expected), -1);
  }
  TLoaded bw;  // black and white stays 1-bit grey
  Load(bw, ReadFixture("png/p1bw.png"));
  EXPECT_EQ(bw.bitmap.GetPixelFormat(), kv1g);
  EXPECT_EQ(FirstDifference(bw.bitmap, ReadFixture("png/p1bw.rgba")), -1);
}

TEST(PngReader, PreviewFillsParametersOnly) {
  TLoaded l;
  Load(l, ReadFixture("png/p2_i.png"), true);
  EXPECT_FALSE(l.progress.aborting);
  EXPECT_TRUE(l.bitmap.IsEmpty());
  EXPECT_EQ(l.params.Width, 13);
  EXPECT_EQ(l.params.BitsPerSample, 2);
  EXPECT_TRUE(l.params.PNG_Interlaced);
  EXPECT_EQ(l.params.ColorMapCount, 4);
}

TEST(PngReader, ResolutionAndTexts) {
  TLoaded l;
  Load(l, ReadFixture("png/rgb8_text_phys.png"));
  EXPECT_EQ(l.params.DpiX, 96);
  EXPECT_EQ(l.params.DpiY, 96);
  ASSERT_EQ(l.params.PNG_TextKeys.Count(), 3);
  EXPECT_EQ(l.params.PNG_TextKeys[0], "Title");
  EXPECT_EQ(l.params.PNG_TextValues[0], "Fixture one");
  EXPECT_EQ(l.params.PNG_TextKeys[2], "Comment");
  EXPECT_EQ(l.params.PNG_TextValues[2], "third text");

  TLoaded none;
  none.params.PNG_TextKeys.Add("stale");
  Load(none, ReadFixture("png/rgb8.png"));
  EXPECT_EQ(none.params.DpiX, gDefaultDPIX);
  EXPECT_EQ(none.params.DpiY, gDefaultDPIY);
  EXPECT_EQ(none.params.PNG_TextKeys.Count(), 0);
}

TEST(PngReader, DetectsSignatureAndKeepsPosition) {
  TMemoryStream stream;
  std::vector<uint8_t> bytes = ReadFixture("png/g1.png");
  bytes.insert(bytes.begin(), 3, 0);
  FillStream(stream, bytes);
  stream.SetPosition(3);
  EXPECT_TRUE(IsPNGStream(stream));
  EXPECT_EQ(stream.GetPosition(), 3);
  stream.SetPosition(0);
  EXPECT_FALSE(IsPNGStream(stream));
  FillStream(stream, {0x89, 'P', 'N'});  // shorter than the signature
  EXPECT_FALSE(IsPNGStream(stream));
  EXPECT_EQ(stream.GetPosition(), 0);
}

size_t IdatOffset(const std::vector<uint8_t>& bytes) {
  for (size_t i = 8; i + 4 < bytes.size(); ++i)
    if (std::memcmp(&bytes[i], "IDAT", 4) == 0) return i;
  return 0;
}

TEST(PngReader, BadSignatureAndCorruptDataSetTheFlag) {
  std::vector<uint8_t> bytes = ReadFixture("png/rgb8.png");
  bytes[1] = 'Q';
  TLoaded sig;
  Load(sig, bytes);
  EXPECT_TRUE(sig.progress.aborting);

  bytes = ReadFixture("png/rgb8.png");
  bytes[IdatOffset(bytes) + 20] ^= 0x55;  // the IDAT chunk's CRC no longer matches
  TLoaded crc;
  Load(crc, bytes);
  EXPECT_TRUE(crc.progress.aborting);
}

TEST(PngReader, ShortStreamKeepsDecodedRowsWithoutFlag) {
  std::vector<uint8_t> bytes = ReadFixture("png/rgb8.png");
  ASSERT_GT(bytes.size(), 100u);
  bytes.erase(bytes.end() - 20, bytes.end());  // loses the end of IDAT and IEND
  TLoaded l;
  Load(l, bytes);
  EXPECT_FALSE(l.progress.aborting);
  const std::vector<uint8_t> expected = ReadFixture("png/rgb8.rgba");
  uint8_t p[4];
  PixelRGBA(l.bitmap, 5, 0, p);
  EXPECT_EQ(p[0], expected[20]);
  EXPECT_EQ(p[2], expected[22]);
  EXPECT_EQ(l.bitmap.GetWidth(), 13);
}

void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  const uint32_t n = uint32_t(data.size());
  const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  png.insert(png.end(), length, length + 4);
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const uint32_t crc = uint32_t(crc32(0, &png[start], uInt(png.size() - start)));
  const uint8_t crcBytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  png.insert(png.end(), crcBytes, crcBytes + 4);
}

// A 100-byte PNG declaring 1,000,000 x 1,000,000 RGB pixels: refused before allocating.
TEST(PngReader, RefusesImagesTheStreamCannotHold) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  AppendChunk(png, "IHDR", {0x00, 0x0F, 0x42, 0x40, 0x00, 0x0F, 0x42, 0x40, 8, 2, 0, 0, 0});
  std::vector<uint8_t> zeros(4000, 0), idat(64);
  uLongf idatLength = idat.size();
  ASSERT_EQ(compress(idat.data(), &idatLength, zeros.data(), zeros.size()), Z_OK);
  idat.resize(idatLength);
  AppendChunk(png, "IDAT", idat);
  ASSERT_LT(png.size(), 76u);
  std::vector<uint8_t> padding(76 - png.size(), 'x');
  AppendChunk(png, "tEXt", padding);
  AppendChunk(png, "IEND", {});
  ASSERT_EQ(png.size(), 100u);
  TLoaded l;
  Load(l, png);
  EXPECT_TRUE(l.progress.aborting);
  EXPECT_TRUE(l.bitmap.IsEmpty());
  EXPECT_EQ(l.params.Width, 1000000);
}

TEST(PngReader, AStreamEndingBeforeTheImageFails) {
  const std::vector<uint8_t> bytes = ReadFixture("png/rgb8.png");
  for (size_t cut : {size_t(8), size_t(20), size_t(33)}) {
    TLoaded l;
    l.bitmap.Allocate(5, 5, kv24RGB);
    Load(l, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    EXPECT_TRUE(l.progress.aborting) << cut;
    EXPECT_EQ(l.bitmap.GetWidth(), 5) << cut;
    TLoaded preview;
    Load(preview, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), true);
    EXPECT_TRUE(preview.progress.aborting) << cut;
  }
}

// A 1 x 1 grey PNG with chunks zTXt (or iTXt) chunks whose text inflates to textBytes each,
// before or after its image data.
std::vector<uint8_t> PngWithCompressedTexts(int chunks, size_t textBytes, bool international, bool afterImage) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  AppendChunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
  const std::vector<uint8_t> text(textBytes, 'a');
  std::vector<uint8_t> packed(compressBound(uLong(textBytes)));
  uLongf packedLength = packed.size();
  EXPECT_EQ(compress2(packed.data(), &packedLength, text.data(), uLong(text.size()), 9), Z_OK);
  packed.resize(packedLength);
  std::vector<uint8_t> chunk = {'k', 0};
  // iTXt: compressed, method 0, no language, no translated keyword
  chunk.insert(chunk.end(), international ? std::initializer_list<uint8_t>{1, 0, 0, 0} : std::initializer_list<uint8_t>{0});
  chunk.insert(chunk.end(), packed.begin(), packed.end());
  const uint8_t raw[2] = {0, 77};
  std::vector<uint8_t> idat(64);
  uLongf idatLength = idat.size();
  EXPECT_EQ(compress(idat.data(), &idatLength, raw, 2), Z_OK);
  idat.resize(idatLength);
  if (afterImage) AppendChunk(png, "IDAT", idat);
  for (int i = 0; i < chunks; ++i) AppendChunk(png, international ? "iTXt" : "zTXt", chunk);
  if (!afterImage) AppendChunk(png, "IDAT", idat);
  AppendChunk(png, "IEND", {});
  return png;
}

// Exits 0 when each file loads its 1 x 1 picture within a second of CPU time under an address
// space of 256 MiB above what the process holds, keeping at most 16 bytes of text a byte of
// the file and 4 MiB.
void LoadTextsWithinLimits(const std::vector<std::vector<uint8_t>>& files) {
  if (!LimitAddressSpaceAbove(uint64_t(256) << 20)) _exit(3);
  for (size_t i = 0; i < files.size(); ++i) {
    const double before = CpuSeconds();
    TLoaded l;
    Load(l, files[i]);
    const double spent = CpuSeconds() - before;
    size_t text = 0;
    for (int32_t k = 0; k < l.params.PNG_TextValues.Count(); ++k) text += l.params.PNG_TextValues[k].size();
    fprintf(stderr, "file %zu: %zu texts, %zu bytes, %.3f s\n", i, size_t(l.params.PNG_TextValues.Count()), text, spent);
    if (l.progress.aborting || l.bitmap.GetWidth() != 1 || l.bitmap.GetScanLine(0)[0] != 77) _exit(int(10 + i));
    if (text > 16 * files[i].size() + (4 << 20) || spent > 1) _exit(int(20 + i));
  }
  _exit(0);
}

// Compressed texts are held together to the file's scale: 60 chunks of 7.7 KB, each inflating
// to 7.9 MB, load their picture at once; texts of ordinary size keep their keys and values.
TEST(PngReader, CompressedTextsAreBoundedTogether) {
  const size_t text = 7900000;
  const std::vector<std::vector<uint8_t>> files = {PngWithCompressedTexts(60, text, false, false),
                                                   PngWithCompressedTexts(60, text, true, false),
                                                   PngWithCompressedTexts(60, text, false, true)};
  EXPECT_LT(files[0].size(), 470000u);
  EXPECT_EXIT(LoadTextsWithinLimits(files), ::testing::ExitedWithCode(0), "");
  // within the budget, every text is kept whole, compressed or not
  for (bool international : {false, true}) {
    TLoaded l;
    Load(l, PngWithCompressedTexts(3, 300000, international, false));
    ASSERT_FALSE(l.progress.aborting);
    ASSERT_EQ(l.params.PNG_TextKeys.Count(), 3);
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(l.params.PNG_TextKeys[k], "k");
      EXPECT_EQ(l.params.PNG_TextValues[k], std::string(300000, 'a'));
    }
  }
  // one large metadata block that compresses far past 16:1 is kept whole, so a save keeps it
  TLoaded large;
  Load(large, PngWithCompressedTexts(1, 2400000, true, false));
  ASSERT_FALSE(large.progress.aborting);
  ASSERT_EQ(large.params.PNG_TextValues.Count(), 1);
  EXPECT_EQ(large.params.PNG_TextValues[0].size(), 2400000u);
}

// Chunks that hold no text pay for none: 10 MB of private chunks before 20 texts of 8 MB (8 KB
// each, after the image data) leave the texts' budget where the texts put it. The picture loads
// at once, and the texts past the budget are kept as stored.
TEST(PngReader, OtherChunksPayForNoText) {
  const std::vector<uint8_t> png = PngWithCompressedTexts(20, 8000000, false, true);
  const size_t afterHeader = 8 + 25;
  std::vector<uint8_t> padded(png.begin(), png.begin() + afterHeader);
  for (int i = 0; i < 10; ++i) AppendChunk(padded, "prVt", std::vector<uint8_t>(1000000, 0));
  padded.insert(padded.end(), png.begin() + afterHeader, png.end());
  EXPECT_EXIT(LoadTextsWithinLimits({padded}), ::testing::ExitedWithCode(0), "");
  TLoaded l;
  Load(l, padded);
  ASSERT_FALSE(l.progress.aborting);
  EXPECT_EQ(l.params.PNG_TextValues.Count(), 0);
  EXPECT_EQ(l.params.PNG_StoredTexts.size(), 20u);
}

// A 1 x 1 grey PNG (value 77) whose iCCP chunk, named "look", holds the given profile bytes.
std::vector<uint8_t> PngWithProfile(const std::vector<uint8_t>& profile) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  AppendChunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
  std::vector<uint8_t> iccp = {'l', 'o', 'o', 'k', 0, 0};
  std::vector<uint8_t> packed(compressBound(uLong(profile.size())));
  uLongf packedLength = packed.size();
  EXPECT_EQ(compress2(packed.data(), &packedLength, profile.data(), uLong(profile.size()), 9), Z_OK);
  iccp.insert(iccp.end(), packed.begin(), packed.begin() + long(packedLength));
  AppendChunk(png, "iCCP", iccp);
  const uint8_t raw[2] = {0, 77};
  std::vector<uint8_t> idat(64);
  uLongf idatLength = idat.size();
  EXPECT_EQ(compress(idat.data(), &idatLength, raw, 2), Z_OK);
  idat.resize(idatLength);
  AppendChunk(png, "IDAT", idat);
  AppendChunk(png, "IEND", {});
  return png;
}

// A grey profile of the given declared size, with no tags, in the given number of bytes (zeros
// after the header).
std::vector<uint8_t> GreyProfile(uint32_t size, size_t bytes) {
  std::vector<uint8_t> icc(bytes, 0);
  const auto put = [&](size_t at, const char* text) { std::memcpy(icc.data() + at, text, 4); };
  icc[0] = uint8_t(size >> 24), icc[1] = uint8_t(size >> 16), icc[2] = uint8_t(size >> 8), icc[3] = uint8_t(size);
  icc[8] = 2, icc[9] = 0x10;
  put(12, "mntr"), put(16, "GRAY"), put(20, "XYZ "), put(36, "acsp");
  const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
  std::memcpy(icc.data() + 68, d50, 12);
  return icc;
}

// Exits 0 when the file loads its 1 x 1 picture without its profile under an address space of
// 6 MiB above what the process holds.
void LoadWithoutProfileWithinLimit(const std::vector<uint8_t>& file) {
  if (!LimitAddressSpaceAbove(uint64_t(6) << 20)) _exit(3);
  TLoaded l;
  Load(l, file);
  if (l.progress.aborting || l.bitmap.GetWidth() != 1 || l.bitmap.GetScanLine(0)[0] != 77) _exit(10);
  _exit(l.params.InputICC ? 11 : 0);
}

// The profile is kept as stored with its name; one that claims 8 MB in a 500-byte file (200 KB
// of it there) is dropped before it is allocated, while a 4 MB profile of zeros that deflate
// packs near its limit is kept whole.
TEST(PngReader, ColourProfileKeptWithItsNameAndBounded) {
  const std::vector<uint8_t> large = GreyProfile(4000000, 4000000);
  TLoaded l;
  Load(l, PngWithProfile(large));
  ASSERT_FALSE(l.progress.aborting);
  ASSERT_TRUE(l.params.InputICC);
  EXPECT_TRUE(l.params.InputICC->ProfileData() == large);
  EXPECT_EQ(l.params.PNG_FileChunks.ProfileName, "look");
  const std::vector<uint8_t> hostile = PngWithProfile(GreyProfile(7999996, 200000));
  EXPECT_LT(hostile.size(), 500u);
  EXPECT_EXIT(LoadWithoutProfileWithinLimit(hostile), ::testing::ExitedWithCode(0), "");
}

// A 2 x 1 grey PNG with the given pHYs values.
std::vector<uint8_t> PngWithResolution(uint32_t x, uint32_t y) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  AppendChunk(png, "IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 0, 0, 0, 0});
  AppendChunk(png, "pHYs", {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 24),
                            uint8_t(y >> 16), uint8_t(y >> 8), uint8_t(y), 1});
  const uint8_t raw[3] = {0, 10, 20};
  std::vector<uint8_t> idat(64);
  uLongf idatLength = idat.size();
  EXPECT_EQ(compress(idat.data(), &idatLength, raw, 3), Z_OK);
  idat.resize(idatLength);
  AppendChunk(png, "IDAT", idat);
  AppendChunk(png, "IEND", {});
  return png;
}

TEST(PngReader, ExtremeResolutionsAreClampedOnLoadAndSave) {
  const std::string png = TempFile("extreme_dpi.png");
  const std::vector<uint8_t> bytes = PngWithResolution(4000000000u, 1);
  SaveBytes(png, bytes.data(), bytes.size());
  TKelvoraIO io;
  io.LoadFromFile(png);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params().DpiX, 1000000);
  EXPECT_EQ(io.Params().DpiY, gDefaultDPIY);  // 1 pixel per metre rounds to 0 dpi
  for (const char* ext : {".png", ".bmp"}) {
    const std::string saved = TempFile(std::string("extreme_dpi_saved") + ext);
    io.SaveToFile(saved);
    EXPECT_FALSE(io.Aborting) << ext;
    TKelvoraIO back;
    back.LoadFromFile(saved);
    EXPECT_FALSE(back.Aborting) << ext;
    EXPECT_EQ(back.Params().DpiX, 1000000) << ext;
  }
}

TEST(PngReader, AbortBetweenRowsStops) {
  TLoaded l;
  int32_t calls = 0;
  l.progress.rec.OnProgress = [&](void*, int32_t) {
    if (++calls == 3) l.progress.aborting = true;
  };
  Load(l, ReadFixture("png/rgba8_i.png"));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(l.progress.aborting);
}

// Every fixture cut at each sixteenth and with bytes flipped: clean failure or a partial image.
TEST(PngReader, DamagedFixturesFailCleanly) {
  const std::vector<std::string> names = FixtureNames("png", ".png");
  ASSERT_GE(names.size(), 30u);
  uint32_t seed = 12345;
  for (const std::string& name : names) {
    const std::vector<uint8_t> whole = ReadFixture("png/" + name + ".png");
    for (int part = 1; part < 16; ++part) {
      TLoaded l;
      Load(l, std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * part / 16));
    }
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> bytes = whole;
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1103515245u + 12345u;
        bytes[(seed >> 8) % bytes.size()] ^= uint8_t(seed >> 24 | 1);
      }
      TLoaded l;
      Load(l, bytes);
    }
  }
}

}  // namespace
