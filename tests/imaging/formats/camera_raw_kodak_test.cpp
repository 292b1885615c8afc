// The Kodak coded loaders on samples the generator encoded and small hand-built streams.
#include <gtest/gtest.h>

#include <cstring>

#include "camera_raw_test_support.h"
#include "imaging/formats/jpeg.h"
#include "platform/exceptions.h"

using namespace kvraw;
using rawfix::Bytes;
using rawfix::Grid;

namespace {

// A state over the data with the geometry and model set and the cells allocated.
struct KodakFile : RawFile {
  KodakFile(Bytes data, int height, int width, const char* model, uint32_t filters = 0x94949494)
      : RawFile(std::move(data)) {
    copy_text(s().make, "KODAK");
    copy_text(s().model, model);
    s().height = height;
    s().width = width;
    s().filters = filters;
    allocate_cells(s());
    raw_seek(s(), 0);
  }
  uint32_t cell(int r, int c) { return *bayer_cell(s(), r, c); }
  uint16_t channel(int r, int c, int ch) { return s().image[r * s().iwidth + c][ch]; }
};

void ExpectCells(KodakFile& f, const Grid& expected, const char* name) {
  for (int r = 0; r < expected.height; ++r)
    for (int c = 0; c < expected.width; ++c)
      if (f.cell(r, c) != expected.at(r, c)) {
        ADD_FAILURE() << name << ": cell " << r << "," << c << " is " << f.cell(r, c) << ", expected "
                      << expected.at(r, c);
        return;
      }
}

TEST(KodakDc40, CellsEqualTheGeneratorsSamplesForBothFieldWidths) {
  for (bool dc40 : {true, false}) {
    SCOPED_TRACE(dc40 ? "DC40" : "DC50");
    const Grid fields = rawfix::MakeGrid(8, 16, dc40 ? 5 : 6, 31);
    KodakFile f(rawfix::EncodeKodakDc40(fields, dc40), 8, 16, dc40 ? "DC40" : "DC50");
    kodak_dc40_load_raw(f.s());
    ExpectCells(f, rawfix::KodakDc40Cells(fields, dc40), dc40 ? "DC40" : "DC50");
  }
}

TEST(KodakDc40, FixedLengthTokenTakesFiveBitsForModelCharacterFourElseSix) {
  // 10010 1... : 18 x 8 + 4 = 148 with 5 bits; 100101 = 37, 37 x 4 + 2 = 150 with 6 bits.
  for (const auto& [model, expected] : {std::pair{"DC40", 148}, std::pair{"DC50", 150}}) {
    KodakFile f(Bytes{0x96, 0x00, 0x00, 0x00}, 4, 8, model);
    reset_decoder_table(f.s());
    read_bits(f.s(), -1);
    EXPECT_EQ(kodak_dc40_token(f.s(), 18), expected) << model;
  }
}

TEST(KodakDc40, PredictedRunsMatchValuesWorkedOutByHand) {
  // Width 4: one pair of buffer columns a pass, scale 16 (the buffer keeps its 2048s). Pass 0: tree 1
  // gives 0 (code 0), token 9 gives 0 (code 00), so n = 1: the pair is predicted from the buffer,
  // (2048 + 2 x 2048 + 2048) / 4 = 2048 each. Passes 1 to 3: tree 1 gives 8, each value 10 x 8 + 4 = 84
  // times the scale: 1344.
  rawfix::BitWriter w;
  for (int c = 0; c < 3; ++c) w.put(16, 6);
  w.put(0b0, 1), w.put(0b00, 2);
  for (int pass = 1; pass < 4; ++pass) {
    w.put(0xFF, 8);
    for (int i = 0; i < 4; ++i) w.put(10, 5);
  }
  w.put(0, 32);
  KodakFile f(w.finish(), 4, 4, "DC40");
  kodak_dc40_load_raw(f.s());
  // Colour 0, pass 0: rows 0 and 1, columns 2x + y: (0,0), (0,2), (1,1), (1,3) hold 2048 x 16 / 16.
  // Pass 1 fills (2,0), (2,2), (3,1), (3,3) and colours 1, 2 the rest, all 1344. Then the odd
  // positions blend: (0,1) = (2048 + 2048) / 2 + 2 x 1344 - 4096 = 640; (0,3): right is (1,0) = 1344,
  // (2048 + 1344) / 2 + 2688 - 4096 = 288; (1,0): left is (0,3) = 288, (288 + 2048) / 2 + 2688 - 4096 = (-240) -> 0.
  EXPECT_EQ(f.cell(0, 0), 2048u);
  EXPECT_EQ(f.cell(1, 1), 2048u);
  EXPECT_EQ(f.cell(0, 1), 640u);
  EXPECT_EQ(f.cell(0, 3), 288u);
  EXPECT_EQ(f.cell(1, 0), 0u);
  EXPECT_EQ(f.cell(2, 0), 1344u);
}

TEST(KodakDc40, ZeroScaleEndsTheLoadKeepingEarlierBands) {
  const Grid fields = rawfix::MakeGrid(4, 8, 5, 3);
  Bytes data = rawfix::EncodeKodakDc40(fields, true);
  data.resize(data.size() + 4, 0);  // the second band's scales read as 0
  KodakFile f(data, 8, 8, "DC40");
  kodak_dc40_load_raw(f.s());
  const Grid first = rawfix::KodakDc40Cells(fields, true);
  ExpectCells(f, first, "first band");
  for (int r = 4; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(f.cell(r, c), 0u);
}

TEST(Kodak65000, CodedBlocksThroughTheIdentityCurve) {
  const Grid samples = rawfix::MakeGrid(3, 300, 12, 9);  // two blocks a row: 256 and 44 columns
  KodakFile f(rawfix::EncodeKodak65000(samples, false), 3, 300, "DCS Pro");
  kodak_dcr_load_raw(f.s());
  Grid expected = samples;
  for (uint16_t& v : expected.v) v = uint16_t(v << 2);
  ExpectCells(f, expected, "coded");
}

TEST(Kodak65000, RawBlocksSplitColumnsZeroOneAndTwoToSeven) {
  Grid samples = rawfix::MakeGrid(2, 20, 12, 4);
  for (int r = 0; r < 2; ++r) samples.at(r, 0) = 0xE12;  // a length nibble of 14: raw
  KodakFile f(rawfix::EncodeKodak65000(samples, true), 2, 20, "DCS Pro");
  kodak_dcr_load_raw(f.s());
  Grid expected = samples;
  for (uint16_t& v : expected.v) v = uint16_t(v << 2);
  ExpectCells(f, expected, "raw");

  // By hand: words 0xE123, 0x4456, 0x1789, 0x8ABC, 0x2DEF, 0x9012: column 0 = E, 1, 2 nibbles = 0xE12,
  // column 1 = 4, 8, 9 = 0x489, columns 2..7 the low 12 bits of each word.
  const Bytes words = {0xE1, 0x23, 0x44, 0x56, 0x17, 0x89, 0x8A, 0xBC, 0x2D, 0xEF, 0x90, 0x12};
  KodakFile g(words, 1, 8, "DCS Pro");
  kodak_dcr_load_raw(g.s());
  const uint32_t values[8] = {0xE12, 0x489, 0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x012};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(g.cell(0, c), values[c] << 2) << c;
}

TEST(Kodak65000, YccOnlyPositiveSumsReachTheCells) {
  const int width = 6, height = 4;
  std::vector<rawfix::KodakYccBlock> blocks(size_t(width / 2 * height / 2));
  for (size_t i = 0; i < blocks.size(); ++i) {
    const int k = int(i);
    blocks[i].y[0] = 100 + k;
    blocks[i].y[1] = 200 + 3 * k;
    blocks[i].y[2] = 50 - 40 * k;  // 0 and negative from the third block on
    blocks[i].y[3] = 4000;
    blocks[i].cb = k % 2 ? -5000 : 30;
    blocks[i].cr = -20 * k;
  }
  KodakFile f(rawfix::EncodeKodakYcc(blocks, width, height), height, width, "DCS Pro", 0);
  kodak_dcr_ycc_load_raw(f.s());
  auto stored = [](int v) { return uint16_t(std::min(v, 4095) << 2); };
  for (int br = 0; br < height / 2; ++br)
    for (int bc = 0; bc < width / 2; ++bc) {
      const rawfix::KodakYccBlock& b = blocks[size_t(br * width / 2 + bc)];
      for (int i = 0; i < 4; ++i) {
        const int sums[3] = {b.y[i] + b.cr, b.y[i], b.y[i] + b.cb};
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_EQ(f.channel(2 * br + i / 2, 2 * bc + (i & 1), ch), sums[ch] > 0 ? stored(sums[ch]) : 0)
              << br << "," << bc << " pixel " << i << " channel " << ch;
      }
    }
}

// A DC120 JPEG of width x rows, pair-swapped as the camera stores it.
Bytes Dc120Data(int width, int rows, Bytes* plain = nullptr) {
  Bytes jpeg = rawfix::EncodeJpeg(width, rows, rawfix::PictureRgb(width, rows, 21));
  if (plain) *plain = jpeg;
  return rawfix::SwapPairs(jpeg);
}

TEST(KodakDc120, CellsFromThePairSwappedJpegByTheFormulas) {
  Bytes plain;
  KodakFile f(Dc120Data(16, 6, &plain), 12, 16, "DC120");
  kodak_dc120_jpeg_load_raw(f.s());
  int w = 0, h = 0;
  const std::vector<uint8_t> p = rawfix::DecodeJpeg(plain, w, h);
  ASSERT_EQ(w, 16);
  for (int s = 0; s < 6; ++s)
    for (int x = 0; x < 16; x += 2) {
      const uint8_t* a = &p[size_t(s * 16 + x) * 3];
      const uint8_t* b = a + 3;
      EXPECT_EQ(f.cell(2 * s, x), uint32_t(a[1]) << 6);
      EXPECT_EQ(f.cell(2 * s + 1, x + 1), uint32_t(b[1]) << 6);
      EXPECT_EQ(f.cell(2 * s, x + 1), uint32_t(a[0] + b[0]) << 5);
      EXPECT_EQ(f.cell(2 * s + 1, x), uint32_t(a[2] + b[2]) << 5);
    }
}

TEST(KodakDc120, WrongGeometryAndDamagedStreamsFailCleanly) {
  KodakFile tall(Dc120Data(16, 100), 12, 16, "DC120");
  try {
    kodak_dc120_jpeg_load_raw(tall.s());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), ": incorrect JPEG dimensions");
  }
  // Cut inside the scan: the rest reads as the end of the image, with no hang.
  Bytes cut = Dc120Data(64, 32);
  cut.resize(cut.size() * 2 / 3);
  KodakFile shortFile(cut, 64, 64, "DC120");
  try {
    kodak_dc120_jpeg_load_raw(shortFile.s());
  } catch (const EKVJpegException&) {
  }
  KodakFile garbage(Bytes(64, 0x5A), 4, 8, "DC120");
  EXPECT_THROW(kodak_dc120_jpeg_load_raw(garbage.s()), EKVJpegException);
}

// ---- whole files through identification ----

// A TIFF naming the camera, with the data at `offset` (padded up to it) and, when given, a raw
// sub-directory with the compression code and the data's place.
Bytes KodakTiffFile(const std::string& make, const std::string& model, size_t offset, const Bytes& data,
                   int compression = 0) {
  std::vector<std::vector<rawfix::TiffEntry>> dirs(1);
  dirs[0] = {rawfix::TiffAscii(271, make), rawfix::TiffAscii(272, model)};
  if (compression) {
    dirs[0].push_back(rawfix::TiffLink(330, 1));
    dirs.push_back({rawfix::TiffShort(259, uint16_t(compression)), rawfix::TiffLong(273, uint32_t(offset))});
  }
  Bytes file = rawfix::MakeTiff(false, dirs);
  if (file.size() > offset) throw std::runtime_error("header beyond the data");
  file.resize(offset, 0);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

TEST(KodakFiles, Dc40AndDc50ThroughIdentification) {
  for (bool dc40 : {true, false}) {
    SCOPED_TRACE(dc40 ? "DC40" : "DC50");
    const Grid fields = rawfix::MakeGrid(512, 768, dc40 ? 5 : 6, 41);
    // "Digital Camera 40" is longer than the 16 characters kept of a "KODAK" model.
    RawFile f(KodakTiffFile("Eastman Kodak Company", dc40 ? "Digital Camera 40" : "DC50", dc40 ? 1152 : 19712,
                            rawfix::EncodeKodakDc40(fields, dc40)));
    ASSERT_TRUE(f.Identify());
    EXPECT_STREQ(f.s().model, dc40 ? "DC40" : "DC50");
    ASSERT_EQ(f.s().load_raw, TRawLoadRoutine::kodak_dc40);
    ASSERT_EQ(f.s().height, 512);
    ASSERT_EQ(f.s().width, 768);
    allocate_cells(f.s());
    run_load_routine(f.s());
    const Grid expected = rawfix::KodakDc40Cells(fields, dc40);
    int wrong = 0;
    for (int r = 0; r < 512; ++r)
      for (int c = 0; c < 768; ++c) wrong += *bayer_cell(f.s(), r, c) != expected.at(r, c);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(KodakFiles, Dc120JpegThroughIdentification) {
  Bytes plain;
  const Bytes data = Dc120Data(848, 488, &plain);
  RawFile f(KodakTiffFile("KODAK", "KODAK DC120 ZOOM DIGITAL CAMERA", 1024, data, 7));
  ASSERT_TRUE(f.Identify());
  EXPECT_STREQ(f.s().model, "DC120");
  ASSERT_EQ(f.s().load_raw, TRawLoadRoutine::kodak_dc120_jpeg);
  ASSERT_EQ(f.s().data_offset, 1024);
  allocate_cells(f.s());
  run_load_routine(f.s());
  int w = 0, h = 0;
  const std::vector<uint8_t> p = rawfix::DecodeJpeg(plain, w, h);
  ASSERT_EQ(w, 848);
  ASSERT_EQ(h, 488);
  int wrong = 0;
  for (int s = 0; s < 488; ++s)
    for (int x = 0; x < 848; x += 2) {
      const uint8_t* a = &p[size_t(s * 848 + x) * 3];
      const uint8_t* b = a + 3;
      wrong += *bayer_cell(f.s(), 2 * s, x) != uint32_t(a[1]) << 6;
      wrong += *bayer_cell(f.s(), 2 * s + 1, x + 1) != uint32_t(b[1]) << 6;
      wrong += *bayer_cell(f.s(), 2 * s, x + 1) != uint32_t(a[0] + b[0]) << 5;
      wrong += *bayer_cell(f.s(), 2 * s + 1, x) != uint32_t(a[2] + b[2]) << 5;
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
