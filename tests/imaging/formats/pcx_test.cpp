/*
 * Exercises the PCX reader and writer and the DCX container of PCX pages. Input comes from
 * fixtures with expected PPM pixels, from headers built byte by byte, and from the writer's own
 * output, which is read back and, for run-length files, also decoded by pcxtoppm and Pillow.
 * Settings travel in a TIOParamsVals that the caller prepares, the reader fills in and the writer
 * follows. Failures are seen through the aborting flag and reason of the progress object. The
 * container tests run several calls on one stream, so the order of their inserts, reads and
 * deletes matters.
 */
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/formats/dcx.h"
#include "imaging/formats/pcx.h"
#include "imaging/params/io_params.h"
#include "far_stream.h"
#include "simple_formats_test_support.h"

namespace {

// Keeps the bitmap, parameters and progress of one read together, so a test can set parameters
// before Read and inspect all three afterwards. The tests use a fresh object for each file, so
// nothing carries over from an earlier read.
struct TPcxRead : TReadCall {
  bool Read(const std::vector<uint8_t>& bytes, bool preview = false) {
    return Run(bytes, [&](TStream& s) { ReadPcxStream(s, bitmap, params, s.GetSize(), progress.rec, preview); });
  }
};

// Builds the 128-byte header, little-endian, with a zeroed palette at bytes 16 to 63 and 96 dpi
// both ways. Nothing is checked, so tests can pass impossible values or patch bytes afterwards.
std::vector<uint8_t> Header(int bits, int planes, int w, int h, int lineBytes, int encoding = 1) {
  std::vector<uint8_t> b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = uint8_t(encoding), b[3] = uint8_t(bits);
  // The header stores the last column and row, not the size: with Xmin and Ymin left 0, a width of
  // 11 is stored as 10.
  b[8] = uint8_t(w - 1), b[9] = uint8_t((w - 1) >> 8), b[10] = uint8_t(h - 1), b[11] = uint8_t((h - 1) >> 8);
  b[12] = 96;
  b[14] = 96;
  b[65] = uint8_t(planes);
  b[66] = uint8_t(lineBytes), b[67] = uint8_t(lineBytes >> 8);
  return b;
}

std::vector<uint8_t> Written(TKVBitmap& image, int bitsPerSample, int samples, TIOPCXCompression coding) {
  TIOParamsVals params{nullptr};
  params.BitsPerSample = bitsPerSample;
  params.SamplesPerPixel = samples;
  params.PCX_Compression = coding;
  // The two resolutions differ, so a reader or writer that swapped the axes would be caught when
  // the file is read back.
  params.DpiX = 150, params.DpiY = 72;
  TMemoryStream s;
  TTestProgress progress;
  WritePcxStream(s, image, params, progress.rec);
  EXPECT_FALSE(progress.aborting);
  return StreamBytes(s);
}

// A 37 x 23 image of count distinct colours.
void Pattern(TKVBitmap& image, int count) {
  image.Allocate(37, 23, kv24RGB);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      // Colours repeat for three pixels across, which gives the run-length coder short runs, and
      // shift by five a row, so neighbouring rows differ.
      const int i = (x / 3 + y * 5) % count;
      // Two colours must be black and white, the pair that a 1-bit file gives back unchanged.
      if (count == 2) image.SetPixels_kv24RGB(x, y, i ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
      else image.SetPixels_kv24RGB(x, y, TRGB{uint8_t(i * 13), uint8_t(255 - i * 7), uint8_t(i * 29 % 256)});
    }
}

}  // namespace

TEST(PcxReader, DecodesNetpbmAndImageMagickFixturesAsPcxtoppm) {
  for (const auto& name : FixtureNames("pcx", ".pcx")) {
    SCOPED_TRACE(name);
    TPcxRead r;
    ASSERT_TRUE(r.Read(ReadFixture("pcx/" + name + ".pcx")));
    int32_t w = 0, h = 0;
    const auto want = PpmAsRGBA(ReadFixture("pcx/" + name + ".expected.ppm"), w, h);
    ASSERT_EQ(r.bitmap.GetWidth(), w);
    ASSERT_EQ(r.bitmap.GetHeight(), h);
    // FirstDifference gives -1 when no pixel differs. The sizes are asserted first, so the two
    // pixel arrays cover the same area.
    EXPECT_EQ(FirstDifference(r.bitmap, want), -1);
  }
}

TEST(PcxReader, ParametersOfEachDepth) {
  struct TCase { const char* file; int bits, samples, colours; TKVPixelFormat format; };
  // Packed 4-bit pixels and separate 4-bit planes are both reported as one sample of 4 bits with
  // 16 colours. Only the 1-bit file stays kv1g; the others are expanded to 24 bits. A file without
  // a palette reports 0 colours.
  for (const TCase& c : {TCase{"ppm_1bit", 1, 1, 2, kv1g}, TCase{"ppm_packed4", 4, 1, 16, kv24RGB},
                         TCase{"ppm_planes4", 4, 1, 16, kv24RGB}, TCase{"ppm_8bit", 8, 1, 256, kv24RGB},
                         TCase{"ppm_24bit", 8, 3, 0, kv24RGB}}) {
    SCOPED_TRACE(c.file);
    TPcxRead r;
    ASSERT_TRUE(r.Read(ReadFixture(std::string("pcx/") + c.file + ".pcx")));
    EXPECT_EQ(r.params.BitsPerSample, c.bits);
    EXPECT_EQ(r.params.SamplesPerPixel, c.samples);
    EXPECT_EQ(r.params.ColorMapCount, c.colours);
    EXPECT_EQ(r.bitmap.GetPixelFormat(), c.format);
    EXPECT_EQ(r.params.PCX_Version, 5);
  }
}

TEST(PcxReader, ZeroResolutionGivesTheDefaultInBothDirections) {
  auto file = Header(8, 3, 2, 1, 2);
  // Only the vertical value is cleared and the horizontal one stays 96, yet both must fall back,
  // so a single zero makes the pair unusable.
  file[14] = 0;
  // 0xC6 is a run of 6, enough for three planes of 2 bytes, so every sample is 7.
  file.insert(file.end(), {0xC6, 7});
  TPcxRead r;
  ASSERT_TRUE(r.Read(file));
  EXPECT_EQ(r.params.DpiX, gDefaultDPIX);
  EXPECT_EQ(r.params.DpiY, gDefaultDPIY);
  EXPECT_EQ(r.bitmap.GetPixels_kv24RGB(1, 0).b, 7);
}

TEST(PcxReader, RunsCarryAcrossLinesAndPlanes) {
  // 3 x 2, three planes of 4 bytes: one run of 24 covers everything.
  auto spilled = Header(8, 3, 3, 2, 4);
  // A run byte has its two top bits set and the length in the low six: 0xD8 is 0xC0 + 24, and 24
  // is 2 rows * 3 planes * 4 bytes. The second file codes the same data as six runs of 4, one for
  // each line of a plane.
  spilled.insert(spilled.end(), {0xD8, 9});
  auto stopped = Header(8, 3, 3, 2, 4);
  for (int k = 0; k < 6; ++k) stopped.insert(stopped.end(), {0xC4, 9});
  TPcxRead a, b;
  ASSERT_TRUE(a.Read(spilled));
  ASSERT_TRUE(b.Read(stopped));
  EXPECT_EQ(FirstDifference(a.bitmap, ExpectedRGBA(b.bitmap)), -1);
  EXPECT_EQ(a.bitmap.GetPixels_kv24RGB(2, 1).r, 9);
}

TEST(PcxReader, EightBitPaletteIsTheLast768BytesWhateverTheMarker) {
  auto file = Header(8, 1, 2, 1, 2, 0);
  // Two plain pixel bytes are followed by 0x55 where a palette marker would stand. The file has
  // 128 + 2 + 1 + 768 bytes, so the palette starts at 131 when counted from the end, and index 1
  // gives 1, 2, 3.
  file.insert(file.end(), {0, 1, 0x55});
  for (int i = 0; i < 256; ++i) file.insert(file.end(), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)});
  TPcxRead r;
  ASSERT_TRUE(r.Read(file));
  const TRGB p = r.bitmap.GetPixels_kv24RGB(1, 0);
  EXPECT_EQ(p.r, 1);
  EXPECT_EQ(p.g, 2);
  EXPECT_EQ(p.b, 3);
}

TEST(PcxReader, FourBitOddWidthStoresExactlyWidthPixels) {
  auto file = Header(4, 1, 3, 1, 2, 0);
  for (int i = 0; i < 16; ++i) file[16 + 3 * i] = uint8_t(i * 10);
  // The high half of each byte is the left pixel: 1, 2, 3, then F as padding. Palette entry i has
  // red i * 10, hence 10, 20, 30, and the padding must not be written as a fourth pixel.
  file.insert(file.end(), {0x12, 0x3F});
  TPcxRead r;
  ASSERT_TRUE(r.Read(file));
  ASSERT_EQ(r.bitmap.GetWidth(), 3);
  EXPECT_EQ(r.bitmap.GetPixels_kv24RGB(0, 0).r, 10);
  EXPECT_EQ(r.bitmap.GetPixels_kv24RGB(1, 0).r, 20);
  EXPECT_EQ(r.bitmap.GetPixels_kv24RGB(2, 0).r, 30);
}

// The colours a viewer shows for the bitmap, one row.
std::vector<TRGB> ShownRow(TKVBitmap& bitmap, int32_t y) {
  // Converting a copy leaves the caller's bitmap in its own format, so the test can still check
  // it.
  TKVBitmap copy;
  copy.Assign(&bitmap);
  copy.ConvertToPixelFormat(kv24RGB);
  std::vector<TRGB> row;
  for (int32_t x = 0; x < copy.GetWidth(); ++x) row.push_back(copy.GetPixels_kv24RGB(x, y));
  return row;
}

TEST(PcxReader, OneBitImageShowsItsHeaderPaletteColours) {
  // TRGB lists blue first, so {0, 0, 255} is red.
  const TRGB black{0, 0, 0}, white{255, 255, 255}, red{0, 0, 255}, blue{255, 0, 0};
  struct TCase { TRGB colour0, colour1; bool native; TKVPixelFormat format; TRGB shown0, shown1; };
  // Black and white in either order stay kv1g. Other pairs become 24-bit, or kv8p when the native
  // format is asked for. A palette of two blacks would hide the image, so it is shown as black and
  // white.
  const TCase cases[] = {
      {black, white, false, kv1g, black, white},  // as kv1g stores it
      {white, black, false, kv1g, white, black},  // the bits inverted
      {black, black, false, kv1g, black, white},  // a zeroed palette is black and white
      {red, blue, false, kv24RGB, red, blue},
      {red, blue, true, kv8p, red, blue},
      {white, red, false, kv24RGB, white, red},
  };
  // A line of 11 pixels uses both bytes, with the leftmost pixel in the top bit. The last five
  // bits are padding and are not compared.
  const uint8_t bits[2] = {0b10110010, 0b01100000};  // 11 pixels
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "colours " << int(c.colour0.r) << "," << int(c.colour1.r) << " native "
                                    << c.native);
    auto file = Header(1, 1, 11, 2, 2, 0);
    for (int i = 0; i < 2; ++i) {
      const TRGB& entry = i ? c.colour1 : c.colour0;
      file[16 + 3 * i] = entry.r, file[17 + 3 * i] = entry.g, file[18 + 3 * i] = entry.b;
    }
    // The second row is the complement of the first, so every column shows both colours.
    file.insert(file.end(), {bits[0], bits[1], uint8_t(~bits[0]), uint8_t(~bits[1])});
    TPcxRead r;
    r.params.IsNativePixelFormat = c.native;
    ASSERT_TRUE(r.Read(file));
    EXPECT_EQ(r.bitmap.GetPixelFormat(), c.format);
    for (int32_t y = 0; y < 2; ++y) {
      const std::vector<TRGB> shown = ShownRow(r.bitmap, y);
      for (int32_t x = 0; x < 11; ++x) {
        // Comparing with y flips the bit on row 1, matching the complemented bytes. At x = 0 the
        // bit is 1, so it is set on row 0 and clear on row 1.
        const bool set = (bits[x >> 3] >> (7 - (x & 7)) & 1) != y;
        EXPECT_EQ(shown[size_t(x)], set ? c.shown1 : c.shown0) << x << ", " << y;
      }
    }
    EXPECT_EQ(r.params.BitsPerSample, 1);
    EXPECT_EQ(r.params.SamplesPerPixel, 1);
    ASSERT_EQ(r.params.ColorMapCount, 2);
    // The parameters keep the entries as the file stores them, even where the picture is shown
    // otherwise: the zeroed palette reports two blacks although the pixels appear black and white.
    EXPECT_EQ(r.params.ColorMap[0], c.colour0);
    EXPECT_EQ(r.params.ColorMap[1], c.colour1);
  }
}

// Loaded as a palette image and saved with the parameters read: the same file's pixels, at 8 bits
// with the palette after the rows, since readers take a 1-bit PCX as black and white.
TEST(PcxReader, NativeTwoColourImageSavesBackWithItsColours) {
  TPcxRead r;
  r.params.IsNativePixelFormat = true;
  ASSERT_TRUE(r.Read(ReadFixture("pcx/ppm_1bit_pair.pcx")));
  ASSERT_EQ(r.bitmap.GetPixelFormat(), kv8p);
  TMemoryStream s;
  WritePcxStream(s, r.bitmap, r.params, r.progress.rec);
  ASSERT_FALSE(r.progress.aborting);
  TPcxRead back;
  ASSERT_TRUE(back.Read(StreamBytes(s)));
  // The parameters passed on from the read still ask for 1 bit, so it is the writer that has to
  // move to 8 bits to keep the two colours.
  EXPECT_EQ(back.params.BitsPerSample, 8);
  int32_t w = 0, h = 0;
  EXPECT_EQ(FirstDifference(back.bitmap, PpmAsRGBA(ReadFixture("pcx/ppm_1bit_pair.expected.ppm"), w, h)), -1);
}

TEST(PcxReader, RefusesHeadersItCannotDecodeBeforeAllocating) {
  struct TCase { const char* what; std::vector<uint8_t> file; };
  auto withXmin = Header(8, 3, 4, 4, 4);
  withXmin[4] = 9;  // Xmin past Xmax
  auto wrongMaker = Header(8, 3, 4, 4, 4);
  wrongMaker[0] = 11;
  auto badEncoding = Header(8, 3, 4, 4, 4);
  badEncoding[2] = 2;
  auto shortPalette = Header(8, 1, 4, 4, 4);
  // At 800 bytes the file is shorter than the header plus a palette, 128 + 768 = 896, so no
  // palette can be present.
  shortPalette.resize(800, 0xC1);
  auto huge = Header(8, 3, 65535, 65535, 65535);
  // The header claims about 12.9 GB of samples, while 62 bytes of 0xFF code at most 31 runs of 63.
  // The mismatch has to be noticed before memory is requested for the image.
  huge.resize(190, 0xFF);
  for (const TCase& c : {TCase{"2 bits", Header(2, 1, 4, 4, 2)}, TCase{"4 bits x 3", Header(4, 3, 4, 4, 2)},
                         TCase{"9 bits", Header(9, 1, 4, 4, 8)}, TCase{"line too short", Header(8, 3, 4, 4, 3)},
                         TCase{"width 0", withXmin}, TCase{"manufacturer", wrongMaker},
                         TCase{"encoding", badEncoding}, TCase{"8-bit under 896 bytes", shortPalette},
                         TCase{"65535 x 65535", huge}}) {
    SCOPED_TRACE(c.what);
    // Preview reads must apply the same checks. A width of 0 afterwards shows that the bitmap was
    // never given a size.
    for (bool preview : {false, true}) {
      TPcxRead r;
      EXPECT_FALSE(r.Read(c.file, preview));
      EXPECT_EQ(r.bitmap.GetWidth(), 0);
    }
  }
}

TEST(PcxReader, CutFileKeepsItsPartialImageAndAborts) {
  const auto file = ReadFixture("pcx/ppm_24bit.pcx");
  TPcxRead r;
  EXPECT_FALSE(r.Read(std::vector<uint8_t>(file.begin(), file.begin() + file.size() / 2)));
  // The bitmap gets its full size before the rows are decoded, so a cut file still leaves an image
  // 23 high although the read reports failure.
  EXPECT_EQ(r.bitmap.GetHeight(), 23);
  EXPECT_EQ(r.progress.reason, "PCX data ends before the last row");
}

TEST(PcxReader, CutFixturesAbortOrGiveTheWholeImage) {
  for (const auto& name : FixtureNames("pcx", ".pcx")) {
    SCOPED_TRACE(name);
    const auto file = ReadFixture("pcx/" + name + ".pcx");
    TPcxRead whole;
    ASSERT_TRUE(whole.Read(file));
    const auto expected = ExpectedRGBA(whole.bitmap);
    for (const auto& cut : CutCopies(file)) {
      TPcxRead r;
      // A cut file may still succeed if only unneeded bytes were lost, but then the pixels must
      // equal the whole image. Otherwise there must be a reason: a silently incomplete picture is
      // a failure.
      if (r.Read(cut)) EXPECT_EQ(ExpectedRGBA(r.bitmap), expected) << cut.size();
      else EXPECT_FALSE(r.progress.reason.empty()) << cut.size();
    }
  }
}

TEST(PcxReader, DamagedFixturesFailCleanly) {
  for (const auto& name : FixtureNames("pcx", ".pcx"))
    for (const auto& damaged : DamagedCopies(ReadFixture("pcx/" + name + ".pcx"))) {
      TPcxRead r;
      // The result is ignored on purpose, since a damaged file may still be readable. The test
      // fails if the read crashes or lets an exception out.
      r.Read(damaged);
    }
}

TEST(PcxWriter, EveryDepthAndCodingReadsBackEqual) {
  struct TCase { int bits, samples, colours; };
  for (const TCase& c : {TCase{1, 1, 2}, TCase{4, 1, 16}, TCase{8, 1, 200}, TCase{8, 3, 500}}) {
    for (auto coding : {ioPCX_RLE, ioPCX_UNCOMPRESSED}) {
      SCOPED_TRACE(testing::Message() << c.bits << "x" << c.samples << " coding " << int(coding));
      TKVBitmap image;
      Pattern(image, c.colours);
      const auto file = Written(image, c.bits, c.samples, coding);
      TPcxRead r;
      ASSERT_TRUE(r.Read(file));
      EXPECT_EQ(r.params.DpiX, 150);
      EXPECT_EQ(r.params.DpiY, 72);
      if (c.bits != 4) {
        EXPECT_EQ(FirstDifference(r.bitmap, ExpectedRGBA(image)), -1);  // 16 of 16 colours
      }
      const std::string path = TempFile("written.pcx");
      SaveBytes(path, file.data(), file.size());
      // The expected pixels for the outside tools are our own decoding with every fourth byte,
      // alpha, dropped. Each tool thus checks that it reads the written file as our reader does.
      std::vector<uint8_t> ours;  // RGB bytes of our decoding
      const auto rgba = ExpectedRGBA(r.bitmap);
      for (size_t i = 0; i < rgba.size(); i += 4) ours.insert(ours.end(), rgba.begin() + i, rgba.begin() + i + 3);
      SaveBytes(path + ".rgb", ours.data(), ours.size());
      // pcxtoppm refuses plain data and Pillow decodes it as runs: both check run-length files only.
      if (coding != ioPCX_RLE) continue;
      // Taking only the last bytes skips the text header that pcxtoppm writes before the pixels.
      // cmp returns 0 when the rest is identical.
      ASSERT_EQ(RunTool("pcxtoppm " + path + " | tail -c " + std::to_string(ours.size()) + " | cmp - " + path + ".rgb"), 0);
      if (c.bits != 4) {
        // Pillow has no packed 4-bit mode
        EXPECT_EQ(RunTool("/usr/bin/python3 -c \"from PIL import Image; import sys; a=Image.open('" + path +
                          "').convert('RGB').tobytes(); sys.exit(a!=open('" + path + ".rgb','rb').read())\""),
                  0);
      }
    }
  }
}

TEST(PcxWriter, LineLayoutOfEachDepth) {
  TKVBitmap bw(20, 1, kv1g);
  // 20 pixels need 3 bytes, and a fourth, zero, makes the line length even. The bits go to the
  // file unchanged, and no palette follows the single row, hence 128 + 4 bytes.
  bw.GetScanLine(0)[0] = 0xF0;
  auto plain = Written(bw, 1, 1, ioPCX_UNCOMPRESSED);
  EXPECT_EQ(plain[66], 4);  // 3 bytes rounded up to even
  ASSERT_EQ(plain.size(), 128u + 4);
  EXPECT_EQ(plain[128], 0xF0);
  EXPECT_EQ(plain[131], 0);

  TKVBitmap rgb(3, 1, kv24RGB);
  for (int x = 0; x < 3; ++x) rgb.SetPixels_kv24RGB(x, 0, TRGB{3, 2, 1});
  auto coded = Written(rgb, 8, 3, ioPCX_RLE);
  EXPECT_EQ(coded[65], 3);
  EXPECT_EQ(coded[68], 0);
  // Planes are written red, green, blue, so {3, 2, 1} comes out as 1, 2, 3. Each line has 3
  // samples and one padding byte: 0xC3 is a run of 3, and the zero after it is the padding.
  EXPECT_EQ(std::vector<uint8_t>(coded.begin() + 128, coded.end()),
            (std::vector<uint8_t>{0xC3, 1, 0, 0xC3, 2, 0, 0xC3, 3, 0}));  // no trailing palette
}

TEST(PcxWriter, RunsStopAt63AndAtTheLineEnd) {
  TKVBitmap grey(130, 2, kv24RGB);
  grey.Fill(0);
  const auto file = Written(grey, 8, 3, ioPCX_RLE);
  // Each 130-byte line: 63 + 63 + 4.
  const std::vector<uint8_t> line{0xFF, 0, 0xFF, 0, 0xC4, 0};
  std::vector<uint8_t> want;
  for (int k = 0; k < 6; ++k) want.insert(want.end(), line.begin(), line.end());
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.end()), want);
}

TEST(PcxWriter, ShortWriteSetsTheAbortFlag) {
  TKVBitmap image;
  Pattern(image, 500);
  // The stream's limit of 300 is too small for the file, so the write breaks off after it has
  // begun. The caller learns of it only through the progress object.
  TLimitedStream s(300);
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  WritePcxStream(s, image, params, progress.rec);
  EXPECT_TRUE(progress.aborting);
}

TEST(PcxWriter, FailedFileSaveKeepsTheTarget) {
  const std::string path = TempFile("kept.pcx");
  SaveBytes(path, "old", 3);
  // An image of 0 x 0 cannot be saved. The old file must survive, so the target must not be
  // emptied before the new data has been written.
  TKVBitmap image(0, 0, kv24RGB);
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  WritePcx(path, image, params, progress.rec);
  EXPECT_TRUE(progress.aborting);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

namespace {

// Lays out the magic number, then 32-bit page offsets from byte 4. The remaining bytes stay zero,
// and a zero offset ends the table. The size must leave room for 4 + 4 * table.size() bytes, as
// the copies are not checked.
std::vector<uint8_t> Dcx(const std::vector<uint32_t>& table, size_t size) {
  std::vector<uint8_t> b(size, 0);
  const uint32_t magic = 0x3ADE68B1;
  std::memcpy(b.data(), &magic, 4);
  for (size_t i = 0; i < table.size(); ++i) std::memcpy(b.data() + 4 + 4 * i, &table[i], 4);
  return b;
}

// Copying the bytes avoids a misaligned read. The caller must make sure that four bytes exist at
// the offset.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

TEST(Dcx, ImageMagickPagesReadOneByOne) {
  TMemoryStream s;
  FillStream(s, ReadFixture("pcx/im_3page.dcx"));
  EXPECT_TRUE(KVDCXTryStream(s));
  EXPECT_EQ(KVDCXCountStream(s), 3);
  // Testing and counting have to leave the position at the start, so a caller can probe a stream
  // and then read it.
  EXPECT_EQ(s.GetPosition(), 0);
  TKVBitmap rgbPage;
  for (int page : {0, 1, 2, 7}) {
    TKVBitmap bitmap;
    TIOParamsVals params{nullptr};
    params.DCX_ImageIndex = page;
    TTestProgress progress;
    KVDCXReadStream(s, bitmap, params, progress.rec, false);
    ASSERT_FALSE(progress.aborting);
    // Page 7 is past the end and gives the last page, and the index used, 2, is written back to
    // the parameters.
    EXPECT_EQ(params.DCX_ImageIndex, std::min(page, 2));
    EXPECT_EQ(bitmap.GetWidth(), 37);
    if (page == 1) {
      int32_t w = 0, h = 0;
      EXPECT_EQ(FirstDifference(bitmap, PpmAsRGBA(ReadFixture("pcx/rgb.ppm"), w, h)), -1);
    }
  }
}

TEST(Dcx, InsertIntoEmptyStream) {
  TKVBitmap image(2, 2, kv24RGB);
  for (int index : {0, 1}) {
    TMemoryStream s;
    TIOParamsVals params{nullptr};
    params.DCX_ImageIndex = index;
    TTestProgress progress;
    KVDCXInsertStream(s, image, params, progress.rec);
    const auto b = StreamBytes(s);
    EXPECT_EQ(U32At(b, 0), 0x3ADE68B1u);
    // The new table is the magic number, one offset and the ending zero, 12 bytes, so the page
    // starts at 12. Its pixels are 3 planes * 2 rows of two bytes, and each such line takes two
    // bytes coded. Index 1 lies past the only possible place, which leaves an empty table and no
    // page.
    EXPECT_EQ(U32At(b, 4), index == 0 ? 12u : 0u);
    EXPECT_EQ(U32At(b, 8), 0u);
    EXPECT_EQ(b.size(), index == 0 ? 12u + 128 + 3 * 2 * 2 : 12u);
    if (index == 0) {
      EXPECT_EQ(b[12], 10);
    }
  }
}

TEST(Dcx, OneBitPageKeepsItsTwoColours) {
  const TRGB orange{0, 165, 255}, navy{128, 0, 0};
  TKVBitmap image(9, 3, kv24RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 9; ++x) image.SetPixels_kv24RGB(x, y, (x + y) % 3 ? orange : navy);
  TMemoryStream s;
  TIOParamsVals params{nullptr};
  // One bit is requested for colours that are not black and white. The page must be stored at 8
  // bits instead, or orange and navy would be lost.
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  TTestProgress progress;
  KVDCXInsertStream(s, image, params, progress.rec);
  ASSERT_FALSE(progress.aborting);
  TKVBitmap page;
  TIOParamsVals read{nullptr};
  KVDCXReadStream(s, page, read, progress.rec, false);
  ASSERT_FALSE(progress.aborting);
  EXPECT_EQ(read.BitsPerSample, 8);  // readers take a 1-bit page as black and white
  EXPECT_EQ(FirstDifference(page, ExpectedRGBA(image)), -1);
}

TEST(Dcx, InsertAndDeleteKeepTheOtherPagesByteForByte) {
  const auto original = ReadFixture("pcx/im_3page.dcx");
  TMemoryStream s;
  FillStream(s, original);
  TKVBitmap image(5, 4, kv1g);
  TIOParamsVals params{nullptr};
  params.BitsPerSample = 1;
  params.DCX_ImageIndex = 1;
  TTestProgress progress;
  KVDCXInsertStream(s, image, params, progress.rec);
  ASSERT_FALSE(progress.aborting);
  EXPECT_EQ(KVDCXCountStream(s), 4);
  TKVBitmap page;
  TIOParamsVals read{nullptr};
  read.DCX_ImageIndex = 1;
  KVDCXReadStream(s, page, read, progress.rec, false);
  EXPECT_EQ(page.GetWidth(), 5);
  const std::string path = TempFile("inserted.dcx");
  const auto inserted = StreamBytes(s);
  SaveBytes(path, inserted.data(), inserted.size());
  EXPECT_EQ(RunTool("/usr/bin/python3 -c \"from PIL import Image; import sys; im=Image.open('" + path +
                    "'); im.seek(1); sys.exit(im.size!=(5,4) or im.n_frames!=4)\""),
            0);
  KVDCXDeleteStream(s, 1);
  // The old pages come back with the same bytes, under a table of their own length.
  const auto rebuilt = StreamBytes(s);
  EXPECT_EQ(KVDCXCountStream(s), 3);
  // The original file reserves all 1024 offsets, so its pages start at 4 + 4 * 1024 = 4100. The
  // rebuilt table holds three offsets and the ending zero, 4 + 4 * 4 = 20 bytes, and the fourth
  // entry, at byte 16, is that zero.
  EXPECT_EQ(U32At(rebuilt, 4), 20u);
  EXPECT_EQ(U32At(rebuilt, 16), 0u);
  EXPECT_TRUE(std::equal(rebuilt.begin() + 20, rebuilt.end(), original.begin() + 4100, original.end()));
  // As in reading, an index past the end means the last page. Page 1 must therefore still be the
  // RGB picture when it is read below.
  KVDCXDeleteStream(s, 9);
  EXPECT_EQ(KVDCXCountStream(s), 2);
  TIOParamsVals last{nullptr};
  last.DCX_ImageIndex = 1;
  KVDCXReadStream(s, page, last, progress.rec, false);
  int32_t w = 0, h = 0;
  EXPECT_EQ(FirstDifference(page, PpmAsRGBA(ReadFixture("pcx/rgb.ppm"), w, h)), -1);
}

TEST(Dcx, BadTablesAreRefused) {
  TKVBitmap image(2, 2, kv24RGB);
  std::vector<uint32_t> full(1024);
  // Every entry points at 4100, just behind a completely filled table, where the file holds only
  // zeros. The table itself is valid, but the page there is not a PCX.
  for (size_t i = 0; i < full.size(); ++i) full[i] = 4100;
  // An empty readReason accepts any reason that is not blank. The empty insertReason of the empty
  // table is never compared, because that case skips the insertion.
  struct TCase { const char* what; std::vector<uint8_t> file; bool dcx; const char* readReason; const char* insertReason; };
  for (const TCase& c : {TCase{"offset past the end", Dcx({12, 5000}, 4200), false, "not a DCX file", "not a DCX file"},
                         TCase{"empty table", Dcx({}, 8), true, "DCX file holds no such page", ""},
                         TCase{"1024 pages", Dcx(full, 4300), true, "", "DCX page table is full"}}) {
    SCOPED_TRACE(c.what);
    TMemoryStream s;
    FillStream(s, c.file);
    EXPECT_EQ(KVDCXTryStream(s), c.dcx);
    TKVBitmap bitmap;
    TIOParamsVals params{nullptr};
    TTestProgress progress;
    KVDCXReadStream(s, bitmap, params, progress.rec, false);
    EXPECT_TRUE(progress.aborting);
    if (*c.readReason) EXPECT_EQ(progress.reason, c.readReason);
    else EXPECT_FALSE(progress.reason.empty());
    if (c.file.size() != 8) {  // a page can be inserted into an empty table
      TTestProgress insert;
      KVDCXInsertStream(s, image, params, insert.rec);
      EXPECT_TRUE(insert.aborting);
      EXPECT_EQ(insert.reason, c.insertReason);
      EXPECT_EQ(StreamBytes(s), c.file);
    }
    if (c.file.size() == 4300) continue;  // a page can be deleted from 1024
    KVDCXDeleteStream(s, 0);
    EXPECT_EQ(StreamBytes(s), c.file);
  }
  TMemoryStream s;
  FillStream(s, ReadFixture("pcx/im_3page.dcx"));
  TIOParamsVals params{nullptr};
  // A negative index is refused for both reading and deleting, unlike one past the end, which
  // falls back to the last page.
  params.DCX_ImageIndex = -1;
  TTestProgress progress;
  TKVBitmap bitmap;
  KVDCXReadStream(s, bitmap, params, progress.rec, false);
  EXPECT_TRUE(progress.aborting);
  KVDCXDeleteStream(s, -1);
  EXPECT_EQ(StreamBytes(s), ReadFixture("pcx/im_3page.dcx"));
}

namespace {

// A page that would end past 4 GiB cannot be listed in the 32-bit table: the insertion aborts
// before reading it and the stream is left as it was.
TEST(Dcx, InsertionPastFourGiBAborts) {
  std::vector<uint8_t> head(4104 + 128, 0);
  const uint32_t magic = 0x3ADE68B1, page = 4104;
  std::memcpy(head.data(), &magic, 4);
  std::memcpy(head.data() + 4, &page, 4);
  // The only page starts at 4104 and, with no next offset, runs to the end of the stream, past 4
  // GiB. A page added behind it would need an offset that 32 bits cannot hold.
  TFarStream s(head, kFourGiB + 100000);
  TKVBitmap image;
  image.Allocate(8, 8, kv24RGB);
  TIOParamsVals params(nullptr);
  params.DCX_ImageIndex = 1;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  KVDCXInsertStream(s, image, params, progress);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(s.written, 0);
  EXPECT_EQ(s.GetSize(), kFourGiB + 100000);
  // Less than 1 MiB may be read, which shows that the abort comes before the huge existing page is
  // copied.
  EXPECT_LT(s.read, 1 << 20);
}

}  // namespace
