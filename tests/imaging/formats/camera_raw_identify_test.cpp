// Camera identification, the container parsers and detection of camera raw files, on files the
// generator made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "camera_raw_test_support.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/camera_raw_table.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/format_detection.h"
#include "tests/support/command_output.h"
#include "tests/support/read_calls.h"

using namespace kvraw;
using rawfix::Bytes;
using rawfix::TiffRawShape;

namespace {

// A file of a make and model in a TIFF chain with the raw geometry in a sub-directory.
Bytes Tiff(const std::string& make, const std::string& model, int rawWidth, int rawHeight, int compression = 1,
           int photometric = 32803) {
  TiffRawShape shape;
  shape.make = make;
  shape.model = model;
  shape.rawWidth = rawWidth;
  shape.rawHeight = rawHeight;
  shape.compression = compression;
  shape.photometric = photometric;
  // Far fewer bytes than the geometry calls for: files made here are only identified, never
  // loaded.
  shape.data = Bytes(64, 0);
  return rawfix::MakeTiffRaw(shape);
}

// Puts the make, model and sensor size in a 0x300A sub-heap, so identification has to descend one
// level to find them.
Bytes Crw(const std::string& model, int rawWidth, int rawHeight) {
  return rawfix::MakeCiff(Bytes(600, 0), {{0x300A, {}, {rawfix::CiffMakeModel("Canon", model), rawfix::CiffSensor(rawWidth, rawHeight)}}});
}

// The rows below fill this by position, so the order of the fields matters. The value called white
// is compared with rgb_max.
struct Expect {
  int height, width, top, left, colors;
  uint32_t filters;
  TRawLoadRoutine routine;
  int black, white;
  float mul[4];
};

// Uses EXPECT throughout, so one run reports every field that differs, with the camera's name.
void ExpectState(TCameraRawState& s, const Expect& e, const std::string& name) {
  EXPECT_EQ(s.height, e.height) << name;
  EXPECT_EQ(s.width, e.width) << name;
  EXPECT_EQ(s.top_margin, e.top) << name;
  EXPECT_EQ(s.left_margin, e.left) << name;
  EXPECT_EQ(s.colors, e.colors) << name;
  EXPECT_EQ(s.filters, e.filters) << name;
  EXPECT_EQ(s.load_raw, e.routine) << name;
  EXPECT_EQ(s.black, e.black) << name;
  EXPECT_EQ(s.rgb_max, e.white) << name;
  // Compares to within a few units in the last place, which leaves room for rounding in products
  // such as SIGMA's 1.179f * 2.07f.
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(s.pre_mul[c], e.mul[c]) << name << " multiplier " << c;
}

}  // namespace

// Checks the complete state for cameras whose geometry, pattern, routine or multipliers are filled
// in by model. The file's own size is only the start: the G1 file says 2144 x 1560, and the
// picture becomes 2088 x 1550 behind margins of 4 and 8.
TEST(RawIdentify, FilledRows) {
  using R = TRawLoadRoutine;
  const struct {
    const char* name;
    Bytes file;
    Expect expect;
  } cases[] = {
      {"PowerShot 600", Crw("Canon PowerShot 600", 896, 625), {613, 854, 0, 0, 4, 0xe1e4e1e4, R::powershot600, 0, 16384, {1.137f, 1.257f, 1, 1}}},
      {"PowerShot A5 Zoom", Crw("Canon PowerShot A5 Zoom", 992, 776), {776, 960, 0, 0, 4, 0x1e4e1e4e, R::powershot_a5, 0, 16384, {1.5842f, 1.2966f, 1.0419f, 1}}},
      {"G1", Crw("Canon PowerShot G1", 2144, 1560), {1550, 2088, 8, 4, 4, 0xb4b4b4b4, R::canon_compressed, 0, 16384, {1.446f, 1.405f, 1.016f, 1}}},
      {"2144 other", Crw("Canon PowerShot Pro90", 2144, 1560), {1550, 2088, 8, 4, 3, 0x94949494, R::canon_compressed, 0, 16384, {1.785f, 1, 1.266f, 1}}},
      {"EOS-1D", Tiff("Canon", "Canon EOS-1D", 0, 0), {1662, 2496, 0, 0, 3, 0x61616161, R::jpeg_lossless, 0, 16384, {1.976f, 1, 1.282f, 1}}},
      {"EOS 20D", Tiff("Canon", "Canon EOS 20D", 0, 0), {2348, 3522, 12, 74, 3, 0x94949494, R::jpeg_lossless, 0, 16384, {1.95f, 1, 1.36f, 1}}},
      {"D1X", Tiff("NIKON CORPORATION", "NIKON D1X", 4000, 1324, 34713), {1324, 4024, 0, 0, 3, 0x16161616, R::nikon_compressed, 0, 16384, {1.91f, 1, 1.22f, 1}}},
      {"D100 plain", Tiff("NIKON CORPORATION", "NIKON D100 ", 3034, 2024, 34713), {2024, 3037, 0, 0, 3, 0x61616161, R::nikon_plain, 0, 15632, {2.374f, 1, 1.677f, 1}}},
      {"DiMAGE G500", Tiff("KONICA MINOLTA", "DiMAGE G500", 2624, 1956), {1956, 2607, 0, 0, 3, 0x61616161, R::unpacked_be_low10, 0, 15856, {1.42f, 1, 1.25f, 1}}},
      {"SIGMA", rawfix::MakeFixture("sigma_sd10"), {1514, 2271, 7, 17, 3, 0, R::sigma, 0, 5600, {1.179f * 2.07f, 1, 0.713f * 2.3f, 1}}},
      {"Phase One H20", rawfix::MakeFixture("phase_one_h20"), {4098, 4098, 20, 26, 3, 0x49494949, R::phase_one_masked, 0, 65535, {1.963f, 1, 1.43f, 1}}},
      {"Kodak DCS460", rawfix::MakeFixture("kodak_dcs460"), {48, 60, 0, 2, 3, 0x61616161, R::kodak_easy, 0, 16384, {1.724f, 1, 2.411f, 1}}},
  };
  for (const auto& c : cases) {
    RawFile f(c.file);
    // Stops here on failure, as the state of a refused file would only add misleading mismatches.
    ASSERT_TRUE(f.Identify()) << c.name;
    ExpectState(f.s(), c.expect, c.name);
    // Identification has to leave the stream at the samples, where a load routine begins to read.
    EXPECT_EQ(raw_tell(f.s()), f.s().data_offset) << c.name;
  }
}

TEST(RawIdentify, RowsWithTheirOwnTests) {
  // D100 with compression 34713 whose samples show no compressed pattern: plain, three columns wider.
  {
    RawFile f(Tiff("NIKON CORPORATION", "NIKON D100 ", 3034, 2024, 34713));
    ASSERT_TRUE(f.Identify());
    EXPECT_EQ(f.s().load_raw, TRawLoadRoutine::nikon_plain);
    EXPECT_EQ(f.s().width, 3037);
    // The file says 3034: the picture gets 3037 columns and the stored row 3040, so three stored
    // columns lie outside the picture.
    EXPECT_EQ(f.s().raw_width, 3040);
  }
  // Headerless Coolpix files: the bit-pattern tests pick the model.
  for (const bool pattern : {true, false}) {
    // 2000 bytes at 2383920: more than 400 of 0, 85, 170 or 255 mark an E990.
    Bytes e990(4771840, 0);
    // The value 1 is none of the four counted ones, so the filled range alone scores 0.
    // Overwriting 401 of its bytes with 85 scores 401, the smallest count above 400; the order of
    // the two fills matters.
    std::fill(e990.begin() + 2383920, e990.begin() + 2383920 + 2000, 1);
    if (pattern) std::fill(e990.begin() + 2383920, e990.begin() + 2383920 + 401, 85);
    RawFile f(e990);
    ASSERT_TRUE(f.Identify());
    EXPECT_EQ(std::string(f.s().model), pattern ? "E990" : "E995");
    EXPECT_EQ(f.s().filters, pattern ? 0xb4b4b4b4 : 0xe1e1e1e1);
    EXPECT_FLOAT_EQ(f.s().pre_mul[0], pattern ? 1.196f : 1.253f);
    EXPECT_EQ(f.s().use_coeff, true);  // the E950 set, or cmyg for four colours
    EXPECT_EQ(f.s().colors, 4);
    EXPECT_EQ(f.s().height, 1540);

    // The length selects the E2100 and E2500 pair, and the bits then decide between them: all set
    // gives the E2100, all clear the E2500.
    Bytes e2100(2940928, pattern ? 0xFF : 0);
    RawFile g(e2100);
    ASSERT_TRUE(g.Identify());
    EXPECT_EQ(std::string(g.s().model), pattern ? "E2100" : "E2500");
    EXPECT_EQ(g.s().height, pattern ? 1206 : 1204);
    EXPECT_EQ(g.s().colors, pattern ? 3 : 4);
    // The routine follows the model chosen by the bits, so a wrong choice would also unpack the
    // samples wrongly.
    EXPECT_EQ(g.s().load_raw, pattern ? TRawLoadRoutine::coolpix_e2100 : TRawLoadRoutine::nikon_plain);
  }
  // E950 by size: its routine and coefficient set.
  {
    RawFile f(Bytes(2465792, 0));
    ASSERT_TRUE(f.Identify());
    EXPECT_EQ(f.s().load_raw, TRawLoadRoutine::coolpix_e950);
    EXPECT_FLOAT_EQ(f.s().coeff[0][0], -1.93628f);
    EXPECT_FLOAT_EQ(f.s().pre_mul[3], 1.1725f);
  }
  // Phase One by raw height.
  const struct {
    // The raw height is the input; the other fields are what must follow from it. The taller two
    // backs get a top margin of 20 and a different filter pattern.
    uint32_t rawHeight;
    const char* model;
    int height, top;
    uint32_t filters;
  } backs[] = {{2060, "LightPhase", 2048, 5, 0x94949494}, {2682, "H10", 2672, 5, 0x94949494},
               {4128, "H20", 4098, 20, 0x49494949}, {5488, "H25", 5458, 20, 0x49494949}};
  for (const auto& b : backs) {
    Bytes file = rawfix::MakeFixture("phase_one_h20");
    rawfix::Writer w(true);
    w.bytes = file;
    // The sum is 164, where the fixture keeps its raw height. Only this number changes between the
    // rounds, so it alone must account for the different models. The writer is big-endian, like
    // the fixture.
    w.put32(8 + 4 + 136 + 4 + 12, b.rawHeight);
    RawFile f(w.bytes);
    ASSERT_TRUE(f.Identify());
    EXPECT_EQ(std::string(f.s().model), b.model);
    EXPECT_EQ(f.s().height, b.height);
    EXPECT_EQ(f.s().top_margin, b.top);
    EXPECT_EQ(f.s().filters, b.filters);
  }
  // Sinar: an 8BPS header in a file of the size table's length.
  {
    Bytes sinar(12582980, 0);
    rawfix::Writer w(true);
    // Swapped in rather than copied, since the buffer is 12 MB.
    w.bytes.swap(sinar);
    std::memcpy(w.bytes.data(), "8BPS", 4);
    // A Photoshop header holds the height at 14 and the width at 18, both big-endian.
    w.put32(14, 2000);
    w.put32(18, 3000);
    RawFile f(w.bytes);
    ASSERT_TRUE(f.Identify());
    // The size comes from the header. At two bytes a sample, 2000 x 3000 needs 12,000,000 bytes,
    // which fit behind offset 68 in the 12,582,980 of the file.
    EXPECT_EQ(f.s().height, 2000);
    EXPECT_EQ(f.s().width, 3000);
    EXPECT_EQ(f.s().data_offset, 68);
    EXPECT_EQ(f.s().load_raw, TRawLoadRoutine::unpacked_be16);
  }
}

TEST(RawIdentify, DiMAGEGByModelCharacter) {
  // The offset is where the samples must start, and ratios is the position of four 16-bit white
  // balance numbers. Both depend on the model.
  const struct {
    const char* model;
    int height, width, rawWidth;
    int64_t offset, ratios;
  } cases[] = {{"DiMAGE G400", 1716, 2304, 2304, 5056, 2078}, {"DiMAGE G500", 1956, 2607, 2624, 4016, 1936},
               {"DiMAGE G600", 2136, 2848, 2304, 4032, 2030}};
  for (const auto& c : cases) {
    Bytes file = Tiff("Minolta Co., Ltd.", c.model, 2304, 1800);
    // Makes room for the ratios, the last of which ends at 2078 + 8 = 2086. The G400's samples
    // would start at 5056, past this end, which does not matter to identification.
    file.resize(5000, 0);
    rawfix::Writer w(true);
    w.bytes = file;
    // Writes 100, 200, 300 and 400 in big-endian order. Four different values make any mix-up of
    // positions visible in the quotients below.
    for (int i = 0; i < 4; ++i) w.put16(size_t(c.ratios) + 2 * size_t(i), uint32_t(100 * (i + 1)));
    RawFile f(w.bytes);
    ASSERT_TRUE(f.Identify()) << c.model;
    // The file says 1800 rows for all three models, so the height has to come from the model.
    EXPECT_EQ(f.s().height, c.height);
    EXPECT_EQ(f.s().width, c.width);
    EXPECT_EQ(f.s().raw_width, c.rawWidth);
    EXPECT_EQ(f.s().data_offset, c.offset);
    // Red is the first number over the third, 100 / 300, and blue the second over the fourth, 200
    // / 400 = 0.5.
    EXPECT_FLOAT_EQ(f.s().camera_red, 100.0f / 300);
    EXPECT_FLOAT_EQ(f.s().camera_blue, 200.0f / 400);
  }
}

TEST(RawIdentify, KodakCompressions) {
  // Compression 65000 occurs twice because the photometric value then decides: 32803 is a colour
  // filter mosaic and 2 is RGB, which selects the YCC routine. Compression 5 has no routine and is
  // refused.
  const struct {
    int compression, photometric;
    bool identified;
    TRawLoadRoutine routine;
  } cases[] = {{0, 2, true, TRawLoadRoutine::kodak_easy},      {1, 2, true, TRawLoadRoutine::kodak_easy},
               {7, 2, true, TRawLoadRoutine::jpeg_lossless},   {65000, 32803, true, TRawLoadRoutine::kodak_dcr},
               {65000, 2, true, TRawLoadRoutine::kodak_dcr_ycc}, {5, 2, false, TRawLoadRoutine::none}};
  for (const auto& c : cases) {
    // Both sides are odd, so that rounding up to even sizes shows.
    RawFile f(Tiff("KODAK", "KODAK DCS760C", 63, 47, c.compression, c.photometric));
    EXPECT_EQ(f.Identify(), c.identified) << c.compression;
    if (!c.identified) continue;
    EXPECT_EQ(f.s().load_raw, c.routine) << c.compression;
    // The YCC form is rounded up from 63 x 47 to 64 x 48 and has no filter pattern. The other
    // routines keep the file's size and the mosaic.
    const bool ycc = c.routine == TRawLoadRoutine::kodak_dcr_ycc;
    EXPECT_EQ(f.s().width, ycc ? 64 : 63);
    EXPECT_EQ(f.s().height, ycc ? 48 : 47);
    EXPECT_EQ(f.s().filters, ycc ? 0u : 0x61616161u);
    EXPECT_FLOAT_EQ(f.s().pre_mul[2], 1.72f);
  }
  // The still cameras: DC20 by size, its coefficients and levels.
  RawFile dc20(rawfix::MakeFixture("kodak_dc20"));
  ASSERT_TRUE(dc20.Identify());
  EXPECT_EQ(dc20.s().width, 249);
  EXPECT_EQ(dc20.s().raw_width, 256);
  EXPECT_EQ(dc20.s().data_offset, 257);
  EXPECT_EQ(dc20.s().filters, 0x8d8d8d8du);
  // Half of 0.75 plus half of 0.5: 0.375 + 0.25 = 0.625.
  EXPECT_FLOAT_EQ(dc20.s().coeff[1][1], 0.75f * 0.5f + 0.5f * 0.5f);
  EXPECT_FLOAT_EQ(dc20.s().pre_mul[3], 1.036f);
}

TEST(RawIdentify, EdgeCasesOfIdentification) {
  // Adobe software empties the make.
  {
    TiffRawShape shape;
    shape.make = "NIKON CORPORATION";
    shape.model = "NIKON D1X";
    shape.software = "Adobe Photoshop";
    shape.rawWidth = 4000;
    shape.rawHeight = 1324;
    RawFile f(rawfix::MakeTiffRaw(shape));
    EXPECT_FALSE(f.Identify());
  }
  // A CRW of raw width 0 has no routine.
  EXPECT_FALSE(RawFile(Crw("Canon PowerShot G1", 0, 0)).Identify());
  // Names: the make leaves the model; makes are simplified by the maker list in order.
  {
    RawFile f(Crw("Canon PowerShot S99", 64, 48));
    ASSERT_TRUE(f.Identify());
    EXPECT_STREQ(f.s().model, "PowerShot S99");
    RawFile k(Tiff("KONICA MINOLTA CAMERA", "DiMAGE G500", 2624, 1956));
    ASSERT_TRUE(k.Identify());
    EXPECT_STREQ(k.s().make, "MINOLTA");
    // The first 16 characters are "KODAK DCS760C WI"; taking off "KODAK " leaves the ten expected
    // below. Removing the make before the cut would keep six more characters.
    RawFile l(Tiff("KODAK", "KODAK DCS760C WITH A VERY LONG NAME", 64, 48));
    ASSERT_TRUE(l.Identify());
    EXPECT_STREQ(l.s().model, "DCS760C WI");  // cut to 16 before the make is removed
  }
  // Four-colour RGB on a three-colour pattern.
  {
    RawFile f(Crw("Canon PowerShot S99", 64, 48));
    // Has to be set before Identify, which builds the pattern and multipliers from it.
    f.s().four_color_rgb = true;
    ASSERT_TRUE(f.Identify());
    EXPECT_EQ(f.s().colors, 4);
    // The byte 0xb4 is 10 11 01 00 in pairs of bits. Read from the low end, a 2 x 2 tile has
    // colours 0 and 1 above 3 and 2, so the second green is a colour of its own.
    EXPECT_EQ(f.s().filters, 0xb4b4b4b4u);
    // Both greens must be scaled alike, or the fourth colour would differ in brightness from the
    // second.
    EXPECT_EQ(f.s().pre_mul[3], f.s().pre_mul[1]);
  }
  // Unlisted Canon and NIKON models load with the file's raw size; other makes have no routine.
  {
    RawFile n(rawfix::MakeFixture("nikon_nef_unlisted"));
    ASSERT_TRUE(n.Identify());
    // The width of 64 comes from the file itself, as no model row supplies one.
    EXPECT_EQ(n.s().width, 64);
    EXPECT_EQ(n.s().load_raw, TRawLoadRoutine::nikon_compressed);
    EXPECT_FALSE(RawFile(rawfix::MakeFixture("rollei_d530")).Identify());
    EXPECT_FALSE(RawFile(Tiff("PENTAX Corporation", "PENTAX *ist D", 3040, 2024)).Identify());
  }
}

TEST(RawIdentify, RefusedGeometries) {
  // Sizes no reader should allocate or walk: too small, too large, or a division by zero to come.
  const struct {
    const char* model;
    int rawWidth, rawHeight;
  } cases[] = {{"NIKON D9000", 2, 100}, {"NIKON D9000", 100, 2}, {"NIKON D9000", 70000, 10},
               {"NIKON D9000", 65535, 65535}, {"NIKON E1", 100, 1}};
  for (const auto& c : cases) {
    RawFile f(Tiff("NIKON CORPORATION", c.model, c.rawWidth, c.rawHeight, 1));
    EXPECT_FALSE(f.Identify()) << c.rawWidth << "x" << c.rawHeight;
  }
  // A narrow Kodak raw whose width becomes negative.
  EXPECT_FALSE(RawFile(Tiff("KODAK", "KODAK DCS460", 3, 48)).Identify());
}

TEST(RawIdentify, EverySizeTableEntry) {
  for (const TFileSizeRow& row : kFileSizeTable) {
    RawFile f(Bytes(size_t(row.size), 0xFF));  // passes the E2100's bit test and marks the E990
    // The result is ignored on purpose: a file of one repeated byte need not pass the later
    // checks, and only the names chosen by its length are compared.
    f.Identify();
    EXPECT_STREQ(f.s().make, row.make) << row.size;
    EXPECT_STREQ(f.s().model, row.model) << row.size;
  }
}

// With rows that sum to one, four equal samples come out as equal red, green and blue, so a
// neutral grey stays neutral. No file is needed, hence the empty RawFile.
TEST(RawIdentify, CmygCoefficientRowsSumToOne) {
  RawFile f({});
  cmyg_coeff(f.s());
  for (int r = 0; r < 3; ++r) {
    double sum = 0;
    for (int c = 0; c < 4; ++c) sum += f.s().coeff[r][c];
    EXPECT_NEAR(sum, 1.0, 1e-6) << r;
  }
  // Filling the matrix has to switch it on too, or conversion would ignore the coefficients.
  EXPECT_TRUE(f.s().use_coeff);
}

TEST(RawContainers, EdgeCases) {
  // The Nikon maker note's offsets count from its own TIFF header: tag 150 gives the curve.
  {
    RawFile f(rawfix::MakeFixture("nikon_nef_unlisted"));
    ASSERT_TRUE(f.Identify());
    const Bytes& b = f.bytes;
    const int64_t curve = f.s().curve_offset;
    ASSERT_GT(curve, 0);
    // Guards the reads at curve + 8 and curve + 9 below.
    ASSERT_LT(curve + 10, int64_t(b.size()));
    EXPECT_EQ(b[size_t(curve) + 8] << 8 | b[size_t(curve) + 9], 4096);  // the curve's count
    // The curve lies 28 bytes into the note's own TIFF header, and that header follows 10 bytes of
    // note prefix, which begins with the maker's name. An offset counted from the start of the
    // file would miss both this text and the count.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[size_t(curve) - 28 - 10]), 5), "Nikon");
  }
  // An OLYMPUS TIFF of odd height gets an even raw height.
  {
    TiffRawShape shape;
    shape.make = "OLYMPUS OPTICAL CO.,LTD";
    shape.model = "E-10";
    shape.subIfd = false;
    shape.rawWidth = 2256;
    shape.rawHeight = 1685;
    RawFile f(rawfix::MakeTiffRaw(shape));
    // Calls the directory parser alone, so the rounding from 1685 to 1686 is known to happen there
    // and not in a later model row.
    read_tiff_directories(f.s(), 0);
    EXPECT_STREQ(f.s().make, "OLYMPUS");
    EXPECT_EQ(f.s().raw_height, 1686);
    EXPECT_EQ(f.s().raw_width, 2256);
  }
  // A PowerShot G1 heap gives four white samples instead of the ratios.
  {
    rawfix::Writer w(false);
    // The four samples are 16-bit values at 120 to 127 of the record, so the zeros before them
    // only fill space.
    w.pad_to(120);
    for (uint32_t v : {11, 22, 33, 44}) w.u16(v);
    RawFile f(rawfix::MakeCiff({}, {rawfix::CiffMakeModel("Canon", "Canon PowerShot G1"), {0x102C, w.bytes, {}}}));
    read_ciff_heap(f.s(), 26, int64_t(f.bytes.size()) - 26);
    // Each sample is multiplied by 16: 11 becomes 176. The first two go into row 0 in swapped
    // order, the last two into row 1 in file order.
    EXPECT_EQ(f.s().white[0][1], 11 << 4);
    EXPECT_EQ(f.s().white[0][0], 22 << 4);
    EXPECT_EQ(f.s().white[1][0], 33 << 4);
    EXPECT_EQ(f.s().white[1][1], 44 << 4);
    // The ratio stays unset, as the samples in the white table take its place.
    EXPECT_EQ(f.s().camera_red, 0.0f);
  }
  // A Rollei header without "EOHD" ends at the end of the stream.
  {
    Bytes b = rawfix::MakeFixture("rollei_d530");
    // Keeps 384 bytes: the width lies before the cut and is read, while the height is never
    // reached and stays 0.
    b.resize(128 * 3);
    RawFile f(b);
    read_rollei_header(f.s());
    EXPECT_EQ(f.s().raw_width, 64);
    EXPECT_EQ(f.s().raw_height, 0);
    EXPECT_EQ(f.s().data_offset, 1024);
    RawFile full(rawfix::MakeFixture("rollei_d530"));
    read_rollei_header(full.s());
    // The samples follow a thumbnail of 8 x 4 pixels at two bytes each, so 64 bytes move the start
    // from 1024 to 1088.
    EXPECT_EQ(full.s().data_offset, 1024 + 8 * 4 * 2);
  }
  // A Sigma block whose last text has no NUL ends at the block's end.
  {
    rawfix::Writer w(false);
    w.text("FOVb");
    w.pad_to(248);
    // The raw width and height sit at 248 and 252.
    w.u32(2304);
    w.u32(1531);
    w.pad_to(1024);
    const size_t q = w.size();
    w.pad_to(q + 24);
    // Writes each character as 16 bits. The length 13 is given explicitly because the literal
    // contains a NUL that would otherwise end it after "CAMMODEL". The block then takes 24 + 26 =
    // 50 bytes, from 1024 to 1074, and its last character touches the end.
    for (char c : std::string("CAMMODEL\0SD10", 13)) w.u16(uint8_t(c));
    const size_t p = w.size();
    w.text("CAMF");
    w.u32(uint32_t(q));
    // The file closes with the position of the CAMF tag written just before.
    w.u32(uint32_t(p));
    RawFile f(w.bytes);
    parse_foveon(f.s());
    EXPECT_STREQ(f.s().model, "SD10");
    EXPECT_EQ(f.s().raw_width, 2304);
    EXPECT_EQ(f.s().raw_height, 1531);
  }
}

TEST(RawContainers, CraftedFaults) {
  // A directory chain A -> B -> A ends.
  {
    Bytes b = rawfix::MakeTiff(false, {{rawfix::TiffAscii(271, "NIKON CORPORATION")}, {rawfix::TiffAscii(272, "NIKON D9000")}});
    // A at 8 (next field at 22, its text at 26), B at 44 (next field at 58)
    b[22] = 44;
    // A directory at 8 with one 12-byte entry has its next field at 8 + 2 + 12 = 22, and one at 44
    // has it at 58. Both targets are below 256, so changing the low byte is enough. Reading both
    // names shows that each directory was visited before the walk ended.
    b[58] = 8;
    RawFile f(b);
    read_tiff_directories(f.s(), 0);
    EXPECT_STREQ(f.s().make, "NIKON CORPORATION");
    EXPECT_STREQ(f.s().model, "NIKON D9000");
  }
  // Tag 330 counting 2^31 reads only the offsets the file holds.
  {
    // The count stands for 8 GiB of offsets, more than any test file holds. The make stored beside
    // it must still come through.
    Bytes b = rawfix::MakeTiff(false, {{rawfix::TiffAscii(271, "Test"), {330, 4, 0x80000000u, 8, {}, -1}}});
    RawFile f(b);
    read_tiff_directories(f.s(), 0);
    EXPECT_STREQ(f.s().make, "Test");
  }
  // 400 sub-directory tags naming 1000 offsets of 500-entry directories: the walk stops after
  // 16,384 entries.
  {
    rawfix::Writer w(false);
    w.text("II");
    w.u16(42);
    w.u32(8);
    // Followed to the end, this would be 400 x 1000 x 500 = 200 million entries from a file of
    // 12,000 bytes.
    w.u16(400);
    for (int i = 0; i < 400; ++i) {
      w.u16(330);
      w.u16(4);
      w.u32(1000);
      w.u32(8000);
    }
    w.u32(0);
    w.pad_to(6000);
    // Fills the range with the number 500, so any even position in it reads as a directory with
    // that many entries.
    for (int i = 0; i <= 500; ++i) w.u16(500);  // sub-directories of 500 entries at 6000 .. 7000
    w.pad_to(8000);
    // Gives 500 different positions from 7000 down to 6002, each listed twice. Remembering visited
    // directories would therefore not be enough to keep the walk short.
    for (int i = 0; i < 1000; ++i) w.u32(7000 - 2 * uint32_t(i % 500));
    RawFile f(w.bytes);
    read_tiff_directories(f.s(), 0);
    // A used-up budget shows that the limit ended the walk, not a lack of directories.
    EXPECT_LE(f.s().tiff_entries_left, 0);
  }
  // Zero denominators give 0, not infinities: maker note tag 12, CIFF 0x10A9, MRM.
  {
    RawFile f(rawfix::MakeCiff(
        {}, {rawfix::CiffMakeModel("Canon", "Canon EOS 10D"), {0x102A, Bytes(16, 0), {}}, {0x10A9, Bytes(64, 0), {}}}));
    read_ciff_heap(f.s(), 26, int64_t(f.bytes.size()) - 26);
    EXPECT_EQ(f.s().camera_red, 0.0f);
    EXPECT_EQ(f.s().camera_blue, 0.0f);
    Bytes mrm = rawfix::MakeFixture("minolta_mrm_g500");
    // Counted back from the end: 4 rows of 2624 samples at two bytes are 20,992 bytes, then 64
    // more, then the eight balance bytes to be cleared.
    const size_t balance = mrm.size() - 64 - 8 - 4 * 2624 * 2;
    std::fill(mrm.begin() + long(balance), mrm.begin() + long(balance) + 8, 0);
    RawFile m(mrm);
    ASSERT_TRUE(m.Identify());
    // Dividing zero by zero would give NaN, which would spread into each pixel it scales.
    EXPECT_TRUE(std::isfinite(m.s().camera_red) && std::isfinite(m.s().camera_blue));
  }
  // A heap that holds itself, and 65,535 records naming one sub-heap, both end.
  {
    rawfix::Writer w(false);
    w.text("II");
    w.u32(26);
    w.text("HEAPCCDR");
    w.pad_to(26);
    // heap at 26: its table at 0 holds one record: a sub-heap spanning the whole heap
    w.u16(1);
    w.u16(0x300A);
    w.u32(20);
    w.u32(0);
    w.pad_to(26 + 16);
    // The last four bytes of the 20-byte heap are its table offset. Zero puts the table at the
    // heap's start, where the one record names the same 20 bytes again.
    w.u32(0);
    RawFile f(w.bytes);
    // There is nothing to compare: the test passes when the call returns.
    read_ciff_heap(f.s(), 26, 20);
  }
  {
    rawfix::Writer w(false);
    w.pad_to(16);
    w.u32(0);       // sub-heap of 20 bytes at 0: table at 0 (a count of 0)
    w.u16(0);
    w.pad_to(20);
    const size_t table = w.size();
    // The largest count a 16-bit field can hold. The 20 bytes at 0 end in a table offset of 0 and
    // hold a count of 0 there, so a single visit is cheap and only the repetition costs time.
    w.u16(65535);
    for (int i = 0; i < 65535; ++i) {
      w.u16(0x300A);
      w.u32(20);
      w.u32(0);
    }
    w.u32(uint32_t(table));
    RawFile f(w.bytes);
    read_ciff_heap(f.s(), 0, int64_t(w.size()));
  }
  // A Sigma block of a negative or huge span reads nothing.
  for (const uint32_t q : {1024u, 2000u}) {
    rawfix::Writer w(false);
    w.text("FOVb");
    w.pad_to(1024);
    w.u32(0);
    w.u32(0);
    w.u32(0x10000000);  // n: q grows by 2 GiB
    w.pad_to(1100);
    // The tag lands at 1100. For q = 1024 the block is 76 bytes, but its count moves the text 2
    // GiB onward; for q = 2000 the span is 1100 - 2000 = -900.
    const size_t p = w.size();
    w.text("CAMF");
    w.u32(q);
    w.u32(uint32_t(p));
    RawFile f(w.bytes);
    parse_foveon(f.s());
    EXPECT_STREQ(f.s().make, "");
  }
}

// The file sits behind 123 other bytes, so it is recognised only if offsets count from the current
// position. The position must come back after success and failure alike, because format detection
// tries several readers on one stream.
TEST(RawDetection, TryStreamFromTheCurrentPosition) {
  const Bytes crw = rawfix::MakeFixture("canon_crw_unlisted");
  Bytes b(123, 0x5A);
  b.insert(b.end(), crw.begin(), crw.end());
  TCustomMemoryStream stream;
  stream.SetPointer(b.data(), int64_t(b.size()));
  stream.SetPosition(123);
  EXPECT_TRUE(KVRAWTryStream(stream));
  EXPECT_EQ(stream.GetPosition(), 123);
  stream.SetPosition(0);
  EXPECT_FALSE(KVRAWTryStream(stream));
  EXPECT_EQ(stream.GetPosition(), 0);
}

TEST(RawDetection, FindStreamFormat) {
  for (const std::string& name : rawfix::FixtureNames()) {
    Bytes b = rawfix::MakeFixture(name);
    TCustomMemoryStream stream;
    stream.SetPointer(b.data(), int64_t(b.size()));
    const bool tiff = IsTIFFStream(stream);
    const bool identified = RawFile(b).Identify();
    // The result is 20 for camera raw and 1 for TIFF. The container check comes second and
    // overrides: nikon_nef_unlisted passes Identify, yet gives 1 because it is a TIFF and not a
    // DNG stream.
    int expected = identified ? 20 : 0;
    if (tiff) expected = IsDNGStream(stream) ? 20 : 1;
    EXPECT_EQ(FindStreamFormat(stream), expected) << name;
    EXPECT_EQ(stream.GetPosition(), 0);
  }
  // Both kinds of TIFF-container files are among the fixtures.
  TCustomMemoryStream dng, plain;
  Bytes a = rawfix::MakeFixture("nikon_nef_cfa"), b = rawfix::MakeFixture("nikon_nef_unlisted");
  dng.SetPointer(a.data(), int64_t(a.size()));
  plain.SetPointer(b.data(), int64_t(b.size()));
  EXPECT_EQ(FindStreamFormat(dng), 20);
  EXPECT_EQ(FindStreamFormat(plain), 1);
}

TEST(RawDetection, NoFixtureOfTheTestDataIsARawFile) {
  const std::filesystem::path data(BRELLWICK_TEST_DATA);
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file() || entry.path().string().find("/fuzz/") != std::string::npos) continue;
    // Leaves out files above 64 MiB to keep the test quick.
    if (entry.file_size() > (64 << 20)) continue;
    ++files;
    TFileStream file(entry.path().string(), fmOpenRead);
    EXPECT_NE(FindStreamFormat(file), 20) << entry.path();
  }
  // Without this a wrong or empty data directory would pass with nothing examined.
  EXPECT_GT(files, 50);
}

TEST(RawBadInput, CutAndFlippedFilesFailCleanly) {
  for (const std::string& name : rawfix::FixtureNames()) {
    const Bytes full = rawfix::MakeFixture(name);
    std::vector<Bytes> variants;
    // Fifteen cuts, at each sixteenth of the length, so the end falls in headers as well as in
    // samples.
    for (int k = 1; k < 16; ++k) variants.emplace_back(full.begin(), full.begin() + long(full.size() * size_t(k) / 16));
    for (int k = 0; k < 16; ++k) {
      Bytes flipped = full;
      // The step changes at most eight bytes a variant, and k shifts them by 37. For 1000 bytes
      // the step is 126, and k = 0 hits 0, 126 and so on up to 882. The XOR value runs from 0x5A
      // to 0x69, never 0, so a chosen byte really changes.
      for (size_t i = size_t(k) * 37; i < flipped.size(); i += flipped.size() / 8 + 1) flipped[i] ^= uint8_t(0x5A + k);
      variants.push_back(flipped);
    }
    for (Bytes& v : variants) {
      RawFile f(v);
      // A refusal by Identify or a std::exception counts as a proper failure. Anything else, such
      // as a crash or a foreign exception type, ends the test.
      try {
        if (!f.Identify()) continue;
        if (int64_t(f.s().width) * f.s().height > (int64_t(1) << 21)) continue;  // kept quick
        // The load routines write into these cells, so they have to exist first.
        allocate_cells(f.s());
        run_load_routine(f.s());
      } catch (const std::exception&) {
      }
    }
  }
}

// Lets an independent reader confirm the generator's containers, since the other tests would not
// notice a mistake that the generator and the parsers share.
TEST(RawContainers, ExiftoolReadsTheGeneratedContainers) {
  if (CommandOutput("command -v exiftool").empty()) GTEST_SKIP() << "exiftool is not installed";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "brellwick_raw_exiftool";
  std::filesystem::create_directories(dir);
  const struct {
    const char* name;
    const char* file;
    const char* expected[4];
  } cases[] = {
      {"canon_crw_g1", "g1.crw", {"Make: Canon", "Model: Canon PowerShot G1", "SensorWidth: 2144", "SensorHeight: 1560"}},
      {"nikon_nef_unlisted", "d9000.nef", {"Make: NIKON CORPORATION", "Model: NIKON D9000", "ImageWidth: 64", "ImageHeight: 48"}},
      {"nikon_nef_cfa", "cfa.nef", {"Make: NIKON CORPORATION", "Model: NIKON D9000", "ImageWidth: 64", "ImageHeight: 48"}},
      {"kodak_dcs460", "dcs.tif", {"Make: KODAK", "Model: KODAK DCS460", "ImageWidth: 64", "ImageHeight: 48"}},
      {"canon_tiff_eos1d", "eos.tif", {"Make: Canon", "Model: Canon EOS-1D", "ImageWidth: 2496", "ImageHeight: 1662"}},
  };
  for (const auto& c : cases) {
    const Bytes b = rawfix::MakeFixture(c.name);
    const std::filesystem::path path = dir / c.file;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    // The option -a keeps repeated tags, so the raw directory's size is listed beside any other.
    // Errors are merged into the output and so appear in the failure message.
    std::string out = CommandOutput("exiftool -a -s -s -G0 -Make -Model -ImageWidth -ImageHeight -SensorWidth -SensorHeight '" +
                                    path.string() + "' 2>&1");
    // one "Tag: value" per line, group names dropped
    std::string plain;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      // On a last line without a newline, end is npos and substr stops at the end of the text.
      std::string line = out.substr(at, end - at);
      const size_t bracket = line.find("] ");
      plain += (bracket == std::string::npos ? line : line.substr(bracket + 2)) + "\n";
      at = end == std::string::npos ? out.size() : end + 1;
    }
    // The newline is part of the search, so "ImageWidth: 64" does not match a line that reads
    // "ImageWidth: 640".
    for (const char* e : c.expected) EXPECT_NE(plain.find(std::string(e) + "\n"), std::string::npos) << c.name << ": " << e << "\n" << out;
  }
  std::filesystem::remove_all(dir);
}

TEST(RawContainers, RolleiNumbersOfMoreThan32BitsReadAsZero) {
  // The first number fits 32 unsigned bits and is held at INT32_MAX; 4294967296 is 2^32 and reads
  // as 0. The third is 10 x 2^32 - 1, whose low 32 bits are all ones, so plain truncation would
  // not give the expected 0.
  const struct {
    const char* record;
    int32_t rawWidth;
  } widths[] = {{"X  =4294967295", INT32_MAX}, {"X  =4294967296", 0}, {"X  =42949672959", 0}, {"X  =640", 640}};
  for (const auto& c : widths) {
    RawFile f(rawfix::RolleiHeader({"DSC-Image", c.record}));
    read_rollei_header(f.s());
    EXPECT_EQ(f.s().raw_width, c.rawWidth) << c.record;
  }
  // Thumbnail sizes whose bytes overflow 64 bits: no overflow, and the file stays unopened.
  const Bytes huge = rawfix::RolleiHeader({"DSC-Image", "HDR=1024", "X  =64", "Y  =48", "TX =42949672959", "TY =42949672959",
                                          "TX =4294967295", "TY =4294967295"});
  RawFile f(huge);
  read_rollei_header(f.s());
  // An offset above 2^40 lies far past the end of this header-only file, which is why Identify and
  // KVRAWTryStream refuse it below.
  EXPECT_GT(f.s().data_offset, int64_t(1) << 40);
  RawFile identified(huge);
  EXPECT_FALSE(identified.Identify());
  TCustomMemoryStream stream;
  stream.SetPointer(const_cast<uint8_t*>(huge.data()), int64_t(huge.size()));
  EXPECT_FALSE(KVRAWTryStream(stream));
}

TEST(RawDetection, SigmaBlockReadInLargePieces) {
  // 16 MB of "CAMF" block, the make and model at its end: a few hundred reads of the file.
  const Bytes b = rawfix::FoveonWithLongCamf(size_t(16) << 20);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "brellwick_raw_long_camf.x3f";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  {
    // The inner scope closes the file before it is removed.
    TCountingFileStream file(path.string());
    EXPECT_TRUE(KVRAWTryStream(file));
    // For 16 MiB, fewer than 1000 reads means more than 16 KB a read on average; reading character
    // by character would take millions.
    EXPECT_LT(file.Calls().reads.load(), 1000);
  }
  std::filesystem::remove(path);
  RawFile f(b);
  // KVRAWTryStream only says yes or no. Identifying the same bytes again shows that the names at
  // the far end of the block were really read.
  ASSERT_TRUE(f.Identify());
  EXPECT_STREQ(f.s().make, "SIGMA");
  EXPECT_STREQ(f.s().model, "SD9");
}
