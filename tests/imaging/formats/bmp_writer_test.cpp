// BMP writer: run-length code, header fields, every depth and header kind read back by this
// reader, by bmptopnm and by Pillow.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "imaging/core/mask.h"
#include "imaging/formats/bmp.h"
#include "imaging/core/engines/bmp_rle.h"
#include "imaging/params/io_params.h"
#include "png_bmp_test_support.h"

namespace {

// Both sizes are odd so that row padding is exercised: 13 pixels take 39 bytes at 24 bits, padded
// to 40, and 2 bytes at 1 bit, padded to 4.
constexpr int32_t kW = 13, kH = 11;

// Assembles the low byte first, as BMP stores its numbers. The indexing is unchecked, so b must
// hold at least at + 4 bytes.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(BmpRle, EncoderRunsLiteralsAndChunks) {
  // A literal block starts with 0 and its count, but counts 0 to 2 are escape codes, so it needs
  // at least three pixels. That is why {1, 2} becomes two runs of one in RLE8, while an RLE4 run
  // alternates two indices and holds both as 2, 0x12. Literal data is padded to an even length:
  // three RLE8 bytes gain a zero, three RLE4 pixels fill two bytes. Each row ends with 0, 0.
  struct TCase {
    std::vector<uint8_t> row;
    std::vector<uint8_t> rle8, rle4;
  } cases[] = {
      {{3, 3, 3, 3, 9}, {4, 3, 1, 9, 0, 0}, {4, 0x33, 1, 0x90, 0, 0}},
      {{1, 2}, {1, 1, 1, 2, 0, 0}, {2, 0x12, 0, 0}},
      {{1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}, {0, 3, 0x12, 0x30, 0, 0}},
      {{1, 2, 3, 4, 4}, {0, 3, 1, 2, 3, 0, 2, 4, 0, 0}, {0, 3, 0x12, 0x30, 2, 0x44, 0, 0}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> out;
    EncodeBmpRle8Row(c.row.data(), int32_t(c.row.size()), out);
    EXPECT_EQ(out, c.rle8);
    // The encoders append to the vector, so it is emptied between calls.
    out.clear();
    EncodeBmpRle4Row(c.row.data(), int32_t(c.row.size()), out);
    EXPECT_EQ(out, c.rle4);
  }
  std::vector<uint8_t> same(300, 5), out;  // runs stop at 255
  EncodeBmpRle8Row(same.data(), 300, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 5, 45, 5, 0, 0}));
  std::vector<uint8_t> ramp(600);
  // Neighbours differ except for three pairs (1-2, 510-511 and 513-514). The 507 pixels from 3 to
  // 509 thus hold no run and exceed the 255 that one count byte can state, so the encoder has to
  // split them.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i % 2 ? i : i / 2);
  out.clear();
  EncodeBmpRle8Row(ramp.data(), 600, out);
  // decodes back to the row
  std::vector<uint8_t> back(600, 0);
  TBmpRleTarget t;
  // The flush callback copies exactly 600 indices, so the width here has to match the row.
  t.width = 600;
  t.rows = 1;
  t.flush = [&](int64_t, const uint8_t* indices, const uint8_t*) { std::copy_n(indices, 600, back.begin()); };
  DecodeBmpRle(out.data(), int64_t(out.size()), false, t);
  EXPECT_EQ(back, ramp);
}

// Each i gives a different first component, since 13 is odd and i stays below 256. On the 13 x 11
// grid x + 3y ends at 42, so a source made with 100 or 143 colours really holds 43 and still fits
// an 8-bit palette without loss.
TRGB Colour(int32_t x, int32_t y, int colours) {
  const int i = (x + 3 * y) % colours;
  return TRGB{uint8_t(i * 13), uint8_t(255 - i * 7), uint8_t(i * 71 % 256)};
}

std::unique_ptr<TKVBitmap> Rgb(int colours) {
  auto b = std::make_unique<TKVBitmap>(kW, kH, kv24RGB);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) reinterpret_cast<TRGB*>(b->GetScanLine(y))[x] = Colour(x, y, colours);
  return b;
}

// The params are not const because the writer reports the palette it used through them. The
// position check catches a writer that goes back to fill in header fields and does not return to
// the end.
std::vector<uint8_t> WriteBmp(TKVBitmap& bitmap, TIOParamsVals& params) {
  TMemoryStream stream;
  TTestProgress progress;
  BMPWriteStream(stream, bitmap, params, progress.rec);
  EXPECT_FALSE(progress.aborting);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  return StreamBytes(stream);
}

TEST(BmpWriter, Rle8FileLayout) {
  auto bitmap = Rgb(40);
  TIOParamsVals params{nullptr};
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  params.BMP_Compression = ioBMP_RLE;
  const std::vector<uint8_t> file = WriteBmp(*bitmap, params);
  // The offsets count from the start of the file: 14 bytes of file header, then the 40-byte
  // header, whose compression field lies 16 bytes in. The value 1 means RLE8.
  EXPECT_EQ(U32(file, 30), 1u);   // compression
  // The source has only 40 colours, yet the full 8-bit palette is declared.
  EXPECT_EQ(U32(file, 46), 256u); // colours used
  EXPECT_EQ(U32(file, 2), file.size());
  const size_t data = U32(file, 10);
  EXPECT_EQ(U32(file, 34), file.size() - data);
  // The stream closes with 0, 1 for the end of the bitmap, right after the 0, 0 that ends the last
  // row.
  EXPECT_EQ(file[file.size() - 2], 0);
  EXPECT_EQ(file[file.size() - 1], 1);
  EXPECT_EQ(file[file.size() - 4], 0);
  EXPECT_EQ(file[file.size() - 3], 0);
  EXPECT_EQ(params.ColorMapCount, 256);
}

TEST(BmpWriter, HeaderFields) {
  struct TCase {
    int32_t bits, samples;
    bool alpha;
    uint16_t fileBits;
    // Two to the power of the depth, so 4 bits give 16 and 24 bits give 16777216; at 32 bits,
    // where the power no longer fits the field, 1 is expected.
    uint32_t important;
  } cases[] = {{8, 3, false, 24, 16777216}, {8, 3, true, 32, 1}, {4, 1, false, 4, 16}, {1, 1, false, 1, 2}};
  for (const TCase& c : cases) {
    auto bitmap = Rgb(2);
    // The first two cases ask for the same bits and samples; the alpha channel alone turns 24 bits
    // into 32.
    if (c.alpha) bitmap->GetAlphaChannel()->Fill(128);
    TIOParamsVals params{nullptr};
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.DpiX = 96;
    params.DpiY = 72;
    const std::vector<uint8_t> file = WriteBmp(*bitmap, params);
    EXPECT_EQ(file[28], c.fileBits);
    EXPECT_EQ(U32(file, 50), c.important);
    // Pixels per metre, rounded to nearest: 96 / 0.0254 = 3779.5 and 72 / 0.0254 = 2834.6, so
    // truncating would fail both checks.
    EXPECT_EQ(U32(file, 38), 3780u);
    EXPECT_EQ(U32(file, 42), 2835u);
  }
}

// A core header cannot hold 32 bits nor dimensions above 65535: the 40-byte header is written.
TEST(BmpWriter, CoreHeaderFallsBackTo40Bytes) {
  auto bitmap = Rgb(5);
  bitmap->GetAlphaChannel()->Fill(7);
  TIOParamsVals params{nullptr};
  params.BMP_Version = ioBMP_BMOS2V1;
  std::vector<uint8_t> file = WriteBmp(*bitmap, params);
  EXPECT_EQ(U32(file, 14), 40u);
  // A 16-bit width field would keep only 70000 - 65536 = 4464.
  TKVBitmap wide(70000, 1, kv1g);
  params.BitsPerSample = 1;
  file = WriteBmp(wide, params);
  EXPECT_EQ(U32(file, 14), 40u);
  EXPECT_EQ(U32(file, 18), 70000u);
}

struct TRoundTrip {
  // Also the stem of the case's .bmp, .rgba and .pam files, so it must be unique.
  const char* name;
  int32_t bits, samples;
  TIOBMPVersion version;
  TIOBMPCompression compression;
  // Must not exceed what the depth can hold, because the colours are compared exactly.
  int colours;  // of the source; 0: a kv1g source
  bool alpha;
};

std::unique_ptr<TKVBitmap> SourceOf(const TRoundTrip& c) {
  if (c.colours == 0) {
    auto b = std::make_unique<TKVBitmap>(kW, kH, kv1g);
    // 13 pixels fill one byte and the top five bits of the next; the shift by 3 leaves the unused
    // bits zero. Row 3 is 0xA6, 0x18.
    for (int32_t y = 0; y < kH; ++y) b->GetScanLine(y)[0] = uint8_t(0xA5 ^ y), b->GetScanLine(y)[1] = uint8_t(y << 3);
    return b;
  }
  auto b = Rgb(c.colours);
  // The largest value is 12 * 20 + 10 = 250, so nothing wraps and each pixel has its own alpha.
  if (c.alpha)
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) b->GetAlphaChannel()->GetScanLine(y)[x] = uint8_t(x * 20 + y);
  // Writes through the row pointers cannot update this flag, so it is cleared by hand.
  if (c.alpha) b->GetAlphaChannel()->Full = false;
  return b;
}

TEST(BmpWriter, EveryDepthAndHeaderRoundTrips) {
  const TRoundTrip cases[] = {
      {"bm3_1_kv1g", 1, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 0, false},
      {"bm3_1_two", 1, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 2, false},
      {"os2v1_1", 1, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 0, false},
      {"bm3_4", 4, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 16, false},
      {"bm3_4_rle", 4, 1, ioBMP_BM3, ioBMP_RLE, 16, false},
      {"os2v1_4", 4, 1, ioBMP_BMOS2V1, ioBMP_RLE, 16, false},
      {"os2v2_8_rle", 8, 1, ioBMP_BMOS2V2, ioBMP_RLE, 7, false},
      {"bm3_8", 8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 100, false},
      {"bm_8_rle", 8, 1, ioBMP_BM, ioBMP_RLE, 3, false},
      {"os2v1_8", 8, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 100, false},
      {"os2v2_8", 8, 1, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, 100, false},
      {"bm3_24", 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, 143, false},
      {"os2v1_24", 8, 3, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 143, false},
      {"bm3_32", 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, 143, true},
  };
  const std::string folder = TempFile("bmp_writer");
  std::filesystem::create_directories(folder);
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = SourceOf(c);
    TIOParamsVals params{nullptr};
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.BMP_Version = c.version;
    params.BMP_Compression = c.compression;
    const std::vector<uint8_t> file = WriteBmp(*source, params);
    std::vector<uint8_t> expected = ExpectedRGBA(*source);
    if (c.colours == 2) {  // the darker colour becomes bit 0 of a palette holding both
      ASSERT_EQ(params.ColorMapCount, 2);
      // Colour 0 is (0, 255, 0) and colour 1 is (13, 248, 71), so colour 0 is the darker one.
      EXPECT_EQ(params.ColorMap[0], Colour(0, 0, 2));
    }

    TMemoryStream stream;
    FillStream(stream, file);
    TKVBitmap back;
    TIOParamsVals read{nullptr};
    TTestProgress progress;
    // Stays null when the file has no alpha, which the delete below accepts; otherwise the test
    // owns the mask.
    TKVMask* mask = nullptr;
    BMPReadStream(stream, back, 0, read, progress.rec, false, false, mask, false);
    ASSERT_FALSE(progress.aborting);
    EXPECT_EQ(read.BMP_Version, c.version == ioBMP_BM ? ioBMP_BM3 : c.version);  // both are 40 bytes
    if (c.colours == 2) {
      EXPECT_EQ(back.GetPixelFormat(), kv24RGB);  // two colours other than black and white
    }
    EXPECT_EQ(FirstDifference(back, expected, false), -1);
    if (c.alpha) {
      ASSERT_TRUE(mask);
      EXPECT_EQ(mask->GetScanLine(3)[4], 4 * 20 + 3);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) expected[(size_t(y) * kW + x) * 4 + 3] = mask->GetScanLine(y)[x];
    }
    delete mask;
    SaveBytes(folder + "/" + c.name + ".bmp", file.data(), file.size());
    // Pillow 9.4 reads n / 2 bytes of an RLE4 absolute run, losing the last pixel of an odd one;
    // those files are checked by bmptopnm only.
    const bool rle4 = c.bits == 4 && c.compression == ioBMP_RLE && c.version != ioBMP_BMOS2V1;
    if (!rle4) SaveBytes(folder + "/" + c.name + ".rgba", expected.data(), expected.size());
    // bmptopnm gives the same colours (PAM output keeps no alpha); netpbm 11.01 misreads the
    // 64-byte header ("says height is zero"), which Pillow reads below.
    if (c.version == ioBMP_BMOS2V2) continue;
    // pamtopam brings bitmap, grey and colour output into one format with named header fields, so
    // a single parser does for all cases.
    const std::string pam = folder + "/" + c.name + ".pam";
    ASSERT_EQ(RunTool("bmptopnm " + folder + "/" + c.name + ".bmp | pamtopam > " + pam), 0);
    const std::vector<uint8_t> bytes = [&] {
      std::ifstream in(pam, std::ios::binary);
      return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    const std::string text(bytes.begin(), bytes.end());
    const size_t body = text.find("ENDHDR\n") + 7;
    const int depth = text.find("DEPTH 1") != std::string::npos ? 1 : 3;
    // The newline matters: without it, a maximum such as 15 would match as well. Samples are then
    // 0 or 1 and are scaled to 0 or 255.
    const bool bitmapOnly = text.find("MAXVAL 1\n") != std::string::npos;
    // One byte per sample: 143 bytes for grey or 429 for colour. This also keeps the indexing
    // below in bounds.
    ASSERT_EQ(bytes.size() - body, size_t(kW) * kH * depth);
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
      const uint8_t* e = &expected[i * 4];
      const uint8_t* p = &bytes[body + i * depth];
      const uint8_t r = bitmapOnly ? p[0] * 255 : p[0], g = depth == 3 ? p[1] : r, b = depth == 3 ? p[2] : r;
      ASSERT_EQ((std::vector<uint8_t>{r, g, b}), (std::vector<uint8_t>{e[0], e[1], e[2]})) << i;
    }
  }
  // Pillow reads 32-bit files with a 40-byte header as RGB: compare those without alpha.
  std::vector<uint8_t> rgba;
  {
    std::ifstream in(folder + "/bm3_32.rgba", std::ios::binary);
    rgba.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Has to come after the loop, which saved the mask's values as alpha, and before the folder is
  // compared.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  SaveBytes(folder + "/bm3_32.rgba", rgba.data(), rgba.size());
  EXPECT_EQ(PillowCompare(folder), 0);
}

// Indices past what 4 bits hold: the image is quantised from its colours instead.
TEST(BmpWriter, PaletteImageWithHighIndicesAtFourBits) {
  TKVBitmap source(kW, kH, kv8p);
  for (int i = 0; i < 256; ++i) source.SetPalette(i, Colour(i % 16, 0, 16));
  // Indices run from 100 to 115 and their palette entries are 16 different colours, starting with
  // 100 % 16 = 4, so four bits can hold the image without loss.
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) source.GetScanLine(y)[x] = uint8_t(100 + (x + y) % 16);
  TIOParamsVals params{nullptr};
  params.BitsPerSample = 4;
  params.SamplesPerPixel = 1;
  const std::vector<uint8_t> file = WriteBmp(source, params);
  TMemoryStream stream;
  FillStream(stream, file);
  TKVBitmap back;
  TIOParamsVals read{nullptr};
  TTestProgress progress;
  TKVMask* mask = nullptr;
  BMPReadStream(stream, back, 0, read, progress.rec, false, false, mask, false);
  EXPECT_EQ(read.BitsPerSample, 4);
  EXPECT_EQ(FirstDifference(back, ExpectedRGBA(source)), -1);
}

TEST(BmpWriter, ShortWriteLeavesHeadersIncomplete) {
  auto bitmap = Rgb(143);
  TIOParamsVals params{nullptr};
  // The whole file would take 54 + 11 * 40 = 494 bytes; 200 run out within the fourth row.
  // WriteBmp is not used because it expects no abort.
  TLimitedStream stream(200);
  TTestProgress progress;
  BMPWriteStream(stream, *bitmap, params, progress.rec);
  EXPECT_TRUE(progress.aborting);
  const std::vector<uint8_t> file = StreamBytes(stream);
  EXPECT_EQ(U32(file, 2), 0u);  // the placeholder stays
}

TEST(BmpWriter, ProgressAndAbortBetweenRows) {
  auto bitmap = Rgb(143);
  TIOParamsVals params{nullptr};
  TMemoryStream stream;
  TTestProgress progress;
  std::vector<int32_t> seen;
  progress.rec.OnProgress = [&](void*, int32_t p) {
    seen.push_back(p);
    // The third call comes before the third row is written, so two rows are already in the stream.
    if (seen.size() == 3) progress.aborting = true;
  };
  BMPWriteStream(stream, *bitmap, params, progress.rec);
  // Percentages are rows done * 100 / 11, truncated: 0, 9.09 and 18.18.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 9, 18}));
  EXPECT_EQ(stream.GetSize(), 54 + 2 * 40);  // headers and two rows
}

}  // namespace
