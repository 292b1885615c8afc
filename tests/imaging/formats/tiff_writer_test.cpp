// TIFF writer: round trips through the reader and an outside checker, strip layout, tags, append.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <cstring>

#include "far_stream.h"
#include "imaging/formats/tiff_writer_internal.h"
#include "imaging/io/alpha_masks.h"
#include "tiff_test_support.h"

namespace {

// Distinct values in every byte of every row, so shifts, swaps and predictor faults show.
void Pattern(TKVBitmap& b, int32_t w, int32_t h, TKVPixelFormat f) {
  b.Allocate(w, h, f);
  const int32_t len = b.GetRowLen();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    // The factor 7 makes neighbouring bytes differ, 13 sets rows apart, and the product term keeps
    // one row from being a plain shift of another.
    for (int32_t i = 0; i < len; ++i) row[i] = uint8_t((i * 7 + y * 13 + (i * y) / 5) & 0xFF);
  }
  if (f == kv8p)
    for (int32_t i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
}

std::vector<uint8_t> StreamBytes(TMemoryStream& s) {
  // Copies from the start of the memory whatever the stream position is, so callers need not seek
  // back after writing.
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// The format is that of the source bitmap, while bits, samples, compression and fill order go into
// the write parameters. The lossy flag picks a smoother source image and a tolerance in place of
// an exact match.
struct TWriteCase {
  TKVPixelFormat format;
  int32_t bits, samples;
  TIOTIFFCompression compression;
  int32_t fillOrder;
  bool lossy;
};

// Serves both as the parameter's test name and as the temporary file's name. Test names must be
// unique and hold only letters, digits and underscores, so a new case that differs in none of
// these fields would collide.
std::string Describe(const TWriteCase& c) {
  return std::to_string(int(c.format)) + "_" + std::to_string(c.bits) + "x" + std::to_string(c.samples) + "_c" +
         std::to_string(int(c.compression)) + "_f" + std::to_string(c.fillOrder);
}

// Writes one image to a fresh stream, without append, and expects that the writer did not abort.
// The writer's return value goes to result when the caller passes a pointer.
std::vector<uint8_t> Write(TKVBitmap& b, TIOParamsVals& p, int32_t* result = nullptr) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TMemoryStream s;
  const int32_t r = TIFFWriteStream(s, false, b, p, progress);
  if (result) *result = r;
  EXPECT_FALSE(aborting);
  return StreamBytes(s);
}

std::string SaveTemp(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = (std::filesystem::temp_directory_path() / ("kvtw_" + name + ".tif")).string();
  // The temporary ofstream is closed at the end of this statement, so the outside tools find the
  // whole file on disk. A file of the same name is overwritten.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}



class TiffWriteRoundTrip : public testing::TestWithParam<TWriteCase> {};

TEST_P(TiffWriteRoundTrip, ReadsBackAndPassesTheOutsideChecker) {
  const TWriteCase c = GetParam();
  TKVBitmap source;
  // 37 is not a multiple of 8, so 1-bit rows end inside a byte (four whole bytes and 5 bits), and
  // 23 rows are an odd number too.
  Pattern(source, 37, 23, c.format);
  // Row y uses steps of 1 + y % 5 pixels. In row 4 the steps are 5 wide: pixels 0 to 9 are set, 10
  // to 14 clear, then it repeats, while row 0 changes after one or two pixels.
  if (c.format == kv1g) {  // runs of both colours for the fax coders
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 37; ++x) source.SetPixels_kv1g(x, y, ((x / (1 + y % 5)) + y) % 3 != 0);
  }
  // Each sample rises by 2 per pixel and per row. The largest value among the 37 pixels is 72 + 44
  // + 60 = 176, so nothing wraps around and makes a sharp edge that a JPEG coder would blur.
  if (c.lossy)  // a smooth image for the lossy coders
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t i = 0; i < source.GetRowLen(); ++i) source.GetScanLine(y)[i] = uint8_t((i / 3) * 2 + y * 2 + (i % 3) * 30);
  TIOParamsVals params(nullptr);
  params.BitsPerSample = c.bits, params.SamplesPerPixel = c.samples, params.TIFF_Compression = c.compression;
  params.TIFF_FillOrder = c.fillOrder;
  const std::vector<uint8_t> bytes = Write(source, params);
  const std::string path = SaveTemp(bytes, Describe(c));
  TTiffRead read;
  // These formats are read back in their own layout, because a conversion to 24-bit would hide
  // errors in the low bytes or in the fourth sample. They are compared by memcmp below.
  const bool native = c.format == kv16g || c.format == kvCMYK || c.format == kv48RGB;
  read.ReadBytes(bytes, false, native);
  ASSERT_FALSE(read.aborted);
  ASSERT_EQ(read.bitmap.GetWidth(), 37);
  ASSERT_EQ(read.bitmap.GetHeight(), 23);
  for (int32_t y = 0; y < 23 && !native; ++y)
    for (int32_t x = 0; x < 37; ++x) {
      uint8_t want[3], got[3];
      PixelRGB(read.bitmap, x, y, got);
      if (c.format != kv8p) {
        PixelRGB(source, x, y, want);
      } else {
        // PixelRGB has no palette case and would take three bytes a pixel, so the expected colour
        // is looked up here.
        const TRGB e = source.GetPalette(source.GetScanLine(y)[x]);
        want[0] = e.r, want[1] = e.g, want[2] = e.b;
      }
      for (int k = 0; k < 3; ++k) {
        if (c.lossy) ASSERT_NEAR(got[k], want[k], 24) << x << "," << y;
        else ASSERT_EQ(got[k], want[k]) << x << "," << y << " sample " << k;
      }
    }
  if (native) {
    // The format is checked first, since the byte comparison means something only for equal
    // layouts. It covers 2, 4 or 6 bytes for each of the 37 pixels and leaves out any row padding.
    ASSERT_EQ(read.bitmap.GetPixelFormat(), c.format);
    for (int32_t y = 0; y < 23; ++y)
      ASSERT_EQ(0, std::memcmp(read.bitmap.GetScanLine(y), source.GetScanLine(y),
                               size_t(37 * (c.format == kv16g ? 2 : c.format == kvCMYK ? 4 : 6))));
  }
  EXPECT_TRUE(TiffCheckerAccepts(path, c.compression == ioTIFF_OLDJPEG));
}

// Bits and samples agree with the bitmap format in every row here; mismatched parameters have
// their own tests further down. Fill order 2 is tried with the two-dimensional fax coders, and
// only the two JPEG cases are lossy.
const TWriteCase kCases[] = {
    {kv1g, 1, 1, ioTIFF_UNCOMPRESSED, 1, false}, {kv1g, 1, 1, ioTIFF_CCITT1D, 1, false},
    {kv1g, 1, 1, ioTIFF_G3FAX1D, 1, false},      {kv1g, 1, 1, ioTIFF_G3FAX2D, 1, false},
    {kv1g, 1, 1, ioTIFF_G4FAX, 1, false},        {kv1g, 1, 1, ioTIFF_G4FAX, 2, false},
    {kv1g, 1, 1, ioTIFF_G3FAX2D, 2, false},      {kv1g, 1, 1, ioTIFF_LZW, 1, false},
    {kv1g, 1, 1, ioTIFF_PACKBITS, 1, false},     {kv8g, 8, 1, ioTIFF_UNCOMPRESSED, 1, false},
    {kv8g, 8, 1, ioTIFF_LZW, 1, false},          {kv8g, 8, 1, ioTIFF_PACKBITS, 1, false},
    {kv8p, 8, 1, ioTIFF_UNCOMPRESSED, 1, false}, {kv8p, 8, 1, ioTIFF_LZW, 1, false},
    {kv8p, 8, 1, ioTIFF_PACKBITS, 1, false},     {kv16g, 16, 1, ioTIFF_UNCOMPRESSED, 1, false},
    {kv16g, 16, 1, ioTIFF_LZW, 1, false},        {kv16g, 16, 1, ioTIFF_PACKBITS, 1, false},
    {kv24RGB, 8, 3, ioTIFF_UNCOMPRESSED, 1, false}, {kv24RGB, 8, 3, ioTIFF_LZW, 1, false},
    {kv24RGB, 8, 3, ioTIFF_PACKBITS, 1, false},  {kv24RGB, 8, 3, ioTIFF_JPEG, 1, true},
    {kv24RGB, 8, 3, ioTIFF_OLDJPEG, 1, true},    {kvCMYK, 8, 4, ioTIFF_LZW, 1, false},
    {kv48RGB, 16, 3, ioTIFF_UNCOMPRESSED, 1, false}, {kv48RGB, 16, 3, ioTIFF_LZW, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Layouts, TiffWriteRoundTrip, testing::ValuesIn(kCases),
                         [](const auto& info) { return Describe(info.param); });

// The first directory's entries: tag -> (type, count, value field).
struct TDirEntry {
  uint16_t type;
  // The value is the raw last four bytes of the entry: the value itself if it fits, otherwise a
  // file offset. A single SHORT sits in the low half.
  uint32_t count, value;
};
// Reads little-endian files only. An offset of 0 cannot be a directory, so it stands for the one
// named in the header.
std::map<uint16_t, TDirEntry> Directory(const std::vector<uint8_t>& f, uint32_t at = 0) {
  auto u16 = [&](size_t i) { return uint16_t(f[i] | f[i + 1] << 8); };
  auto u32 = [&](size_t i) { return uint32_t(f[i] | f[i + 1] << 8 | f[i + 2] << 16 | uint32_t(f[i + 3]) << 24); };
  if (at == 0) at = u32(4);
  std::map<uint16_t, TDirEntry> d;
  for (uint16_t i = 0; i < u16(at); ++i) {
    // Entries follow the two-byte count and take 12 bytes each: tag, type, count and value field.
    const size_t e = at + 2 + i * 12;
    d[u16(e)] = {u16(e + 2), u32(e + 4), u32(e + 8)};
  }
  return d;
}

TEST(TiffWriter, RowsPerStripStayAtLeastOneAndFollowTheRowLength) {
  // The arguments are the height and the bytes in a row. The results agree with 540000 bytes a
  // strip: 540000 / 6000 = 90, a row of 600000 bytes still gets one row, and 540000 / 100000 = 5.4
  // gives 5.
  EXPECT_EQ(KVTiffRowsPerStrip(1000, 6000), 90);
  EXPECT_EQ(KVTiffRowsPerStrip(10, 600000), 1);
  EXPECT_EQ(KVTiffRowsPerStrip(100000, 100000), 5);  // product above 32 bits
  TKVBitmap wide;
  // A row takes 200000 * 3 = 600000 bytes, so each of the ten rows becomes a strip of its own.
  wide.Allocate(200000, 10, kv24RGB);
  TIOParamsVals p(nullptr);
  auto dir = Directory(Write(wide, p));
  EXPECT_EQ(dir[278].value, 1u);
  EXPECT_EQ(dir[273].count, 10u);
  TKVBitmap tall;
  Pattern(tall, 2000, 1000, kv24RGB);
  auto d2 = Directory(Write(tall, p));
  EXPECT_EQ(d2[278].value, 90u);
  // 1000 rows at 90 a strip fill 11 strips and leave 10 rows for a twelfth.
  EXPECT_EQ(d2[273].count, 12u);
}

TEST(TiffWriter, IptcBlockIsPaddedToWholeLongs) {
  TKVBitmap b;
  Pattern(b, 4, 4, kv24RGB);
  TIOParamsVals p(nullptr);
  p.IPTC_Info.AddStringItem(2, 5, "ab");  // 7-byte prefix + 5 + 2 = 14 bytes
  const std::vector<uint8_t> f = Write(b, p);
  auto dir = Directory(f);
  ASSERT_EQ(dir[33723].type, 4);
  // 14 bytes are rounded up to 16, which is four LONGs. That is more than the value field holds,
  // so the field is an offset.
  EXPECT_EQ(dir[33723].count, 4u);
  const uint32_t at = dir[33723].value;
  EXPECT_EQ(f[at + 5 + 7], 'a');
  // The text ends at byte 13; the two bytes that fill up the last LONG must be zero.
  EXPECT_EQ(f[at + 14], 0);
  EXPECT_EQ(f[at + 15], 0);
}

TEST(TiffWriter, AlphaWritesFourSamplesWithExtraSamples) {
  TKVBitmap b;
  Pattern(b, 9, 5, kv24RGB);
  b.GetAlphaChannel()->GetScanLine(2)[3] = 17;  // not fully opaque
  // The alpha value above goes straight into the scan line, so the flag is cleared by hand. The
  // other tests that paint alpha do the same two steps.
  b.GetAlphaChannel()->Full = false;
  TIOParamsVals p(nullptr);
  p.TIFF_Compression = ioTIFF_LZW;
  const std::vector<uint8_t> f = Write(b, p);
  auto dir = Directory(f);
  EXPECT_EQ(dir[277].value, 4u);
  // An ExtraSamples value of 2 means unassociated alpha: the colours are not multiplied by it.
  EXPECT_EQ(dir[338].value, 2u);
  EXPECT_EQ(dir.count(317), 0u);  // no predictor with alpha
  TTiffRead read;
  read.ReadBytes(f);
  // The reader hands the transparency over as a separate mask.
  ASSERT_NE(read.mask, nullptr);
  EXPECT_TRUE(TiffCheckerAccepts(SaveTemp(f, "alpha")));
}

TEST(TiffWriter, NoEncoderMeansUncompressedAndFaxOnGreyMeansUncompressed) {
  TKVBitmap b;
  Pattern(b, 8, 8, kv24RGB);
  TIOParamsVals p(nullptr);
  p.TIFF_LZWCompress = nullptr;
  // Both the parameters' own encoder and the global default have to be null for this case. The
  // default is shared by the whole process, so it is put back straight after the write, or later
  // LZW tests would run without an encoder.
  const auto saved = DefTIFF_LZWCOMPFUNC;
  DefTIFF_LZWCOMPFUNC = nullptr;
  p.TIFF_Compression = ioTIFF_LZW;
  auto dir = Directory(Write(b, p));
  DefTIFF_LZWCOMPFUNC = saved;
  EXPECT_EQ(dir[259].value, 1u);
  EXPECT_EQ(dir.count(317), 0u);

  TKVBitmap grey;
  Pattern(grey, 8, 8, kv8g);
  TIOParamsVals g(nullptr);
  // The fax coders take 1-bit rows, so a request for one with 8-bit grey must come out as
  // compression 1, with photometric 1 (black is zero).
  g.BitsPerSample = 8, g.SamplesPerPixel = 1, g.TIFF_Compression = ioTIFF_CCITT1D;
  auto gd = Directory(Write(grey, g));
  EXPECT_EQ(gd[259].value, 1u);
  EXPECT_EQ(gd[262].value, 1u);
}

TEST(TiffWriter, AppendPlacesTheImageByIndexAndCountsImages) {
  TKVBitmap a, b, c;
  // The widths 5, 6 and 7 tell the pages apart when the file is read back.
  Pattern(a, 5, 5, kv8g), Pattern(b, 6, 6, kv8g), Pattern(c, 7, 7, kv8g);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 8, p.SamplesPerPixel = 1;
  for (int32_t index : {0, 5}) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TMemoryStream s;
    TIFFWriteStream(s, false, a, p, progress);
    s.SetPosition(0);
    p.TIFF_ImageIndex = 5;
    // Index 5 lies past the single page there is, so the image goes last. The return value is the
    // number of images now in the file.
    EXPECT_EQ(TIFFWriteStream(s, true, b, p, progress), 2);
    s.SetPosition(0);
    p.TIFF_ImageIndex = index;
    EXPECT_EQ(TIFFWriteStream(s, true, c, p, progress), 3);
    const std::vector<uint8_t> f = StreamBytes(s);
    // Index 0 puts the third image in front (7, 5, 6), and index 5 puts it at the end (5, 6, 7).
    const int32_t widths[2][3] = {{7, 5, 6}, {5, 6, 7}};
    for (int32_t i = 0; i < 3; ++i) {
      TTiffRead read;
      read.ReadBytes(f, false, false, i);
      EXPECT_EQ(read.count, 3);
      EXPECT_EQ(read.bitmap.GetWidth(), widths[index == 0 ? 0 : 1][i]) << index << " page " << i;
    }
    EXPECT_TRUE(TiffCheckerAccepts(SaveTemp(f, "append" + std::to_string(index))));
  }
}

TEST(TiffWriter, AppendRefusesBigEndianAndCycles) {
  TKVBitmap b;
  Pattern(b, 4, 4, kv8g);
  TIOParamsVals p(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TMemoryStream mm;
  const uint8_t head[8] = {'M', 'M', 0, 42, 0, 0, 0, 8};
  mm.WriteBuffer(head, 8);
  mm.SetPosition(0);
  EXPECT_EQ(TIFFWriteStream(mm, true, b, p, progress), 0);
  EXPECT_TRUE(aborting);
  // The refused append leaves the stream at its 8 header bytes.
  EXPECT_EQ(mm.GetSize(), 8);
  // Two directories linking to each other.
  std::vector<uint8_t> loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0, 0, 8, 0, 0, 0};
  TMemoryStream s;
  s.WriteBuffer(loop.data(), int64_t(loop.size()));
  s.SetPosition(0);
  // The refused append above has set the flag, and the same progress record is used again.
  aborting = false;
  p.TIFF_ImageIndex = 100;
  // The directories at 8 and 14 are empty and link to each other. The walk must stop after these
  // two although index 100 is not reached, and the new image makes three.
  EXPECT_EQ(TIFFWriteStream(s, true, b, p, progress), 3);
}

TEST(TiffWriter, PackBitsCodesRunsAndLiterals) {
  const uint8_t row[] = {1, 2, 3, 9, 9, 9, 9, 9, 4, 4, 4};
  std::vector<uint8_t> out;
  KVPackBitsRow(row, sizeof row, out);
  // A literal starts with its length less one, so 1, 2, 3 is coded as 2 and the bytes. A run
  // starts with one less its length, so five nines give -4. The closing three equal bytes are
  // expected as a literal.
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 1, 2, 3, uint8_t(-4), 9, 2, 4, 4, 4}));
  std::vector<uint8_t> same(300, 7), coded;
  KVPackBitsRow(same.data(), 300, coded);
  // One run code covers at most 128 bytes, so 300 splits into 128 + 128 + 44, coded as -127, -127
  // and -43.
  EXPECT_EQ(coded, (std::vector<uint8_t>{uint8_t(-127), 7, uint8_t(-127), 7, uint8_t(-43), 7}));
}

TEST(TiffWriter, SignedExifValuesStaySignedAndHugeOnesKeepADenominator) {
  // The numerator is -500000 in two's complement, carried in an unsigned field.
  EXPECT_EQ(KVTiffSignedRational(-0.5), (std::pair<uint32_t, uint32_t>{uint32_t(-500000), 1000000u}));
  EXPECT_EQ(KVTiffRational(5e9).second, 1u);
  // 5e9 does not fit 32 bits even over a denominator of 1, so the numerator stops at the largest
  // unsigned value.
  EXPECT_EQ(KVTiffRational(5e9).first, 4294967295u);
  EXPECT_EQ(KVTiffRational(1.0 / 3), (std::pair<uint32_t, uint32_t>{333333u, 1000000u}));
  // Over 1000000 the numerator would be 3000250000, above the signed 32-bit maximum, and the
  // expected denominator is ten times smaller.
  EXPECT_EQ(KVTiffRational(3000.25), (std::pair<uint32_t, uint32_t>{300025000u, 100000u}));
}

}  // namespace

namespace {

// tiff2rgba's decoding of a file, as RGB.
TPpm OutsideDecoding(const std::string& path) {
  const std::string ref = path + ".ref.tif", ppm = path + ".ref.ppm";
  const std::string cmd = "tiff2rgba -c none " + path + " " + ref + " && tifftopnm -alphaout=/dev/null " + ref + " > " +
                          ppm + " 2>/dev/null";
  // A failed tool gives an empty picture of width 0, which the caller catches by checking the
  // width.
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadPpm(ppm);
}

// JPEG pages hold 8-bit samples, whatever the bitmap: 1-bit and 16-bit images go through an
// 8-bit copy and are tagged so.
TEST(TiffWriter, JpegPagesOfOneAndSixteenBitImagesAreEightBit) {
  if (std::system("command -v tiff2rgba >/dev/null") != 0) GTEST_SKIP() << "tiff2rgba missing";
  const struct {
    TKVPixelFormat format;
    TIOTIFFCompression compression;
    TIOJPEGColorspace space;
    // The number of samples the page must have, which follows the JPEG colour space and not the
    // bitmap: a 1-bit image becomes three samples in YCbCr.
    uint32_t samples;
  } cases[] = {{kv1g, ioTIFF_JPEG, ioJPEG_YCbCr, 3},     {kv1g, ioTIFF_OLDJPEG, ioJPEG_YCbCr, 3},
               {kv1g, ioTIFF_JPEG, ioJPEG_GRAYLEV, 1},   {kv48RGB, ioTIFF_JPEG, ioJPEG_YCbCr, 3},
               {kv48RGB, ioTIFF_OLDJPEG, ioJPEG_YCbCr, 3}, {kv48RGB, ioTIFF_JPEG, ioJPEG_RGB, 3}};
  for (const auto& c : cases) {
    const std::string name = "jpeg8_" + std::to_string(int(c.format)) + "_" + std::to_string(int(c.compression)) + "_" +
                             std::to_string(int(c.space));
    SCOPED_TRACE(name);
    TKVBitmap source;
    source.Allocate(64, 32, c.format);
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        // The 1-bit image is a board of 16-pixel squares. Their edges fall on the 8-pixel JPEG
        // block borders, so each block is flat and loses little. The 16-bit ramps stay in range:
        // 63 * 900 = 56700 and 31 * 1800 = 55800.
        if (c.format == kv1g) source.SetPixels_kv1g(x, y, (x / 16 + y / 16) % 2 == 1);
        else reinterpret_cast<TRGB48*>(source.GetScanLine(y))[x] = TRGB48{uint16_t(x * 900), uint16_t(y * 1800), 30000};
      }
    TIOParamsVals params(nullptr);
    // The parameters ask for the bitmap's own depth on purpose; the writer has to turn to 8 bits
    // for JPEG by itself.
    params.BitsPerSample = c.format == kv1g ? 1 : 16;
    params.SamplesPerPixel = c.format == kv1g ? 1 : 3;
    params.TIFF_Compression = c.compression;
    params.TIFF_JPEGColorSpace = c.space;
    const std::vector<uint8_t> bytes = Write(source, params);
    const auto dir = Directory(bytes);
    EXPECT_EQ(dir.at(277).value & 0xFFFF, c.samples);
    EXPECT_EQ(dir.at(258).count, c.samples);
    const std::string path = SaveTemp(bytes, name);
    EXPECT_TRUE(TiffCheckerAccepts(path, c.compression == ioTIFF_OLDJPEG));
    const TPpm ref = OutsideDecoding(path);
    TTiffRead ours;
    ours.ReadBytes(bytes);
    ASSERT_FALSE(ours.aborted);
    ASSERT_EQ(ref.width, 64);
    int worst = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        uint8_t px[3];
        PixelRGB(ours.bitmap, x, y, px);
        // Two decoders of the same file are compared, not the file with its source, so the loss of
        // the JPEG coding itself does not count.
        for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(px[i] - ref.rgb[size_t((y * 64 + x) * 3 + i)]));
      }
    EXPECT_LE(worst, c.compression == ioTIFF_OLDJPEG ? 8 : 3) << name;  // libtiff's old-style JPEG upsamples its own way
  }
}

// Positions become rationals through the shared conversion: no overflow, negatives as 0.
TEST(TiffWriter, LargeAndNegativePositionsAreWrittenClamped) {
  for (auto [position, back] : {std::pair{300000, 300000}, std::pair{-5, 0}, std::pair{INT32_MAX, 1000000000}}) {
    TKVBitmap b;
    Pattern(b, 4, 4, kv24RGB);
    TIOParamsVals p(nullptr);
    p.TIFF_XPos = position;
    p.TIFF_YPos = position;
    TTiffRead r;
    // The check covers the whole round trip: the position goes into the file as a rational and
    // comes back from the reader as an integer, with 1000000000 as the most that returns.
    r.ReadBytes(Write(b, p));
    EXPECT_EQ(r.params.TIFF_XPos, back) << position;
    EXPECT_EQ(r.params.TIFF_YPos, back) << position;
  }
}

// An image appended to a stream that ends just below 4 GiB would need positions classic TIFF
// cannot hold: the save aborts and no link of the file changes.
TEST(TiffWriter, PositionsPastFourGiBAbortAndLinkNothing) {
  TKVBitmap small;
  Pattern(small, 4, 4, kv24RGB);
  TIOParamsVals first(nullptr);
  const std::vector<uint8_t> head = Write(small, first);
  TFarStream s(head, kFourGiB - 1000);
  TKVBitmap b;
  // The pixels alone come to 100 * 100 * 3 = 30000 bytes, far more than the 1000 bytes left below
  // 4 GiB.
  Pattern(b, 100, 100, kv24RGB);
  TIOParamsVals p(nullptr);
  p.TIFF_ImageIndex = 1;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  EXPECT_EQ(TIFFWriteStream(s, true, b, p, progress), 0);
  EXPECT_TRUE(aborting);
  // Comparing the whole head also catches a changed header offset or next link, which would lead
  // readers to an unfinished page.
  EXPECT_EQ(s.HeadBytes(), head);
}

}  // namespace

namespace {

// An 8-bit grey page with unassociated alpha, 2 samples a pixel.
std::vector<uint8_t> GreyAlphaTiff(int32_t w, int32_t h) {
  TTiffBuilder b;
  b.Long(256, {uint32_t(w)});
  b.Long(257, {uint32_t(h)});
  b.Short(258, {8, 8});
  b.Short(262, {1});
  b.Short(277, {2});
  b.Short(338, {2});
  // All rows go into one strip, because the builder writes a single strip.
  b.Long(278, {uint32_t(h)});
  std::vector<uint8_t> strip;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) strip.push_back(uint8_t(x * 20 + y)), strip.push_back(uint8_t(x == y ? 40 : 255));
  return b.Build(strip);
}

// Pixels as R, G, B and alpha (255 without an alpha channel).
std::vector<uint8_t> RGBA(TKVBitmap& b) {
  // Colours come through PixelRGB, so the bitmap must be in a format that it handles; others have
  // to be converted first. A missing alpha channel counts as opaque, so it compares equal only to
  // an alpha of 255 throughout.
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      uint8_t rgb[3];
      PixelRGB(b, x, y, rgb);
      out.insert(out.end(), rgb, rgb + 3);
      out.push_back(b.GetHasAlphaChannel() ? b.GetAlphaChannel()->GetScanLine(y)[x] : 255);
    }
  return out;
}

}  // namespace

// A picture of more than one sample a pixel, or with transparency, is never written through the
// grey or palette layout of the parameters it was given (no quantizer for it, no alpha there): it
// is stored as RGB with its alpha, whatever page the parameters were read from.
TEST(TiffWriter, PicturesOfSeveralSamplesAfterGreyOrFaxParametersAreRGBWithAlpha) {
  struct TCase {
    const char* name;
    int32_t bits, samples;
    TIOTIFFPhotometInterpret photometric;
    TIOTIFFCompression compression;
    // False keeps the grey page with its alpha as the picture; true replaces it with a 24-bit
    // pattern that has one translucent pixel.
    bool colourPicture;
  };
  const TCase cases[] = {
      {"grey and alpha page written back", 8, 2, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, false},
      {"RGBA picture after a grey page", 8, 4, ioTIFF_BLACKISZERO, ioTIFF_LZW, true},
      {"32-bit icon after a fax page", 8, 4, ioTIFF_WHITEISZERO, ioTIFF_G4FAX, true},
      {"RGBA picture after a palette page", 8, 4, ioTIFF_RGBPALETTE, ioTIFF_PACKBITS, true},
      {"12-bit grey parameters", 12, 1, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, false},
      {"palette picture with transparency", 2, 1, ioTIFF_RGBPALETTE, ioTIFF_UNCOMPRESSED, true},
      {"two-colour picture with transparency", 1, 1, ioTIFF_BLACKISZERO, ioTIFF_UNCOMPRESSED, true},
  };
  TTiffRead greyAlpha;
  greyAlpha.ReadBytes(GreyAlphaTiff(7, 5));
  ASSERT_FALSE(greyAlpha.aborted) << greyAlpha.reason;
  ASSERT_NE(greyAlpha.mask, nullptr);
  ASSERT_EQ(greyAlpha.params.SamplesPerPixel, 2);
  // The writer takes transparency from the bitmap's alpha channel, so the mask from the reader has
  // to be moved there first.
  KVAlphaFromMask(*greyAlpha.mask, greyAlpha.bitmap);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKVBitmap picture;
    // Each case works on a copy, since Pattern reallocates the picture and the page that was read
    // is needed again.
    picture.Assign(&greyAlpha.bitmap);
    if (c.colourPicture) {
      Pattern(picture, 9, 6, kv24RGB);
      picture.GetAlphaChannel()->GetScanLine(3)[4] = 90;
      picture.GetAlphaChannel()->Full = false;
    }
    TIOParamsVals p(nullptr);
    p.BitsPerSample = c.bits, p.SamplesPerPixel = c.samples;
    p.TIFF_PhotometInterpret = c.photometric;
    p.TIFF_Compression = c.compression;
    const std::vector<uint8_t> f = Write(picture, p);
    TTiffRead back;
    back.ReadBytes(f);
    ASSERT_FALSE(back.aborted) << back.reason;
    // Without a mask the alpha reads as 255 everywhere, and the comparison below fails because
    // every picture here has a translucent pixel.
    if (back.mask) KVAlphaFromMask(*back.mask, back.bitmap);
    EXPECT_EQ(RGBA(back.bitmap), RGBA(picture));
    auto dir = Directory(f);
    // Photometric 2 is RGB, and the fourth sample is the alpha, even for the grey picture.
    EXPECT_EQ(dir[262].value, 2u);
    EXPECT_EQ(dir[277].value, 4u);
    EXPECT_TRUE(TiffCheckerAccepts(SaveTemp(f, "several_samples")));
  }
}

// A one-bit, grey, palette or 16-bit grey picture with transparency (a reader's own pixel format)
// keeps its alpha: it is stored as RGB and alpha with whichever compression the parameters of its
// page ask, never as the one sample of its own layout.
TEST(TiffWriter, TransparentPicturesOfEveryPixelFormatKeepTheirAlpha) {
  struct TCase {
    TKVPixelFormat format;
    int32_t bits;
    TIOTIFFPhotometInterpret photometric;
  };
  const TCase cases[] = {{kv1g, 1, ioTIFF_BLACKISZERO},
                         {kv8g, 8, ioTIFF_BLACKISZERO},
                         {kv8p, 8, ioTIFF_RGBPALETTE},
                         {kv16g, 16, ioTIFF_BLACKISZERO}};
  for (const TCase& c : cases)
    for (const TIOTIFFCompression compression : {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS, ioTIFF_G4FAX}) {
      SCOPED_TRACE(std::to_string(int(c.format)) + " compression " + std::to_string(int(compression)));
      TKVBitmap picture;
      Pattern(picture, 9, 6, c.format);
      // One partly and one fully transparent pixel, so that an alpha cut down to on and off would
      // show as well.
      picture.GetAlphaChannel()->GetScanLine(3)[4] = 90;
      picture.GetAlphaChannel()->GetScanLine(0)[0] = 0;
      picture.GetAlphaChannel()->Full = false;
      TKVBitmap expected;
      expected.Assign(&picture);
      // PixelRGB cannot read palette or 16-bit grey rows, so the expected colours come from the
      // bitmap's own conversion.
      expected.ConvertToPixelFormat(kv24RGB);
      // If the conversion dropped the alpha, the expected values would be opaque and prove
      // nothing.
      ASSERT_TRUE(expected.GetHasAlphaChannel());
      TIOParamsVals p(nullptr);
      p.BitsPerSample = c.bits, p.SamplesPerPixel = 1;
      p.TIFF_PhotometInterpret = c.photometric;
      p.TIFF_Compression = compression;
      const std::vector<uint8_t> f = Write(picture, p);
      TTiffRead back;
      back.ReadBytes(f);
      ASSERT_FALSE(back.aborted) << back.reason;
      if (!back.mask) {
        ADD_FAILURE() << "written without alpha";
        // Goes on with the remaining combinations; the mask is null here and must not be
        // dereferenced below.
        continue;
      }
      KVAlphaFromMask(*back.mask, back.bitmap);
      EXPECT_EQ(RGBA(back.bitmap), RGBA(expected));
      auto dir = Directory(f);
      EXPECT_EQ(dir[277].value, 4u);
      EXPECT_EQ(dir[338].value, 2u);
      // The name leaves out the compression, so the four files of a format overwrite each other,
      // each checked before the next is written.
      EXPECT_TRUE(TiffCheckerAccepts(SaveTemp(f, "transparent_" + std::to_string(int(c.format)))));
    }
}
