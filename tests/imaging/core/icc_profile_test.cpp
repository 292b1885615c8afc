/*
 * Checks that a colour profile object survives loading, saving and copying, and that its pixel
 * conversions give the right colours. Profiles made in memory with lcms2 go into TKVICC as bytes,
 * then come back out through streams or drive conversions of raw pixels and whole bitmaps.
 * Transform takes the source profile as the object and the destination as an argument, writes BGR,
 * and returns false without touching the output when a profile or layout does not fit. Apply and
 * Apply2 are held to the same results as Transform. One test compares colours with the transicc
 * command line tool, which must be installed for it to pass.
 */
#include "imaging/core/icc_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/temp_path.h"
#include "tests/imaging/core/bitmap_fixtures.h"
#include "tests/imaging/core/icc_test_profiles.h"

namespace {

std::vector<uint8_t> SRGBBytes() { return SRGBProfileBytes(); }

// lcms2 stores its own copy of the curve in the profile, so the curve can be freed before the
// profile is turned into bytes. ProfileBytes then closes the profile, which leaves nothing for the
// caller to release.
std::vector<uint8_t> GrayBytes() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  return ProfileBytes(p);
}

// A null white point makes lcms2 use D50.
std::vector<uint8_t> LabBytes() { return ProfileBytes(cmsCreateLab4Profile(nullptr)); }

std::vector<uint8_t> WideRGBBytes() { return WideRGBProfileBytes(); }

void Load(TKVICC& icc, const std::vector<uint8_t>& bytes) { icc.LoadFromBuffer(bytes.data(), bytes.size()); }

// Copies from the start of the stream's memory over its full size, so the result does not depend
// on where the last write left the position.
std::vector<uint8_t> StreamBytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

}  // namespace

// With the size header an empty profile is still four zero bytes, which a reader can take as
// length 0. Without the header nothing is written at all.
TEST(ICCProfile, NewObjectIsInvalidAndSavesSizeZero) {
  TKVICC icc;
  EXPECT_FALSE(icc.IsValid());
  TMemoryStream s;
  icc.SaveToStream(s, false);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{0, 0, 0, 0}));
  TMemoryStream raw;
  icc.SaveToStream(raw, true);
  EXPECT_EQ(raw.GetSize(), 0);
}

// The loop runs the same checks on an RGB, a grey and a Lab profile, since none of the stream code
// may depend on the colour space. The second argument of SaveToStream and LoadFromStream leaves
// out the four byte size header when true.
TEST(ICCProfile, ProfileBytesRoundTripThroughStreams) {
  for (const auto& bytes : {SRGBBytes(), GrayBytes(), LabBytes()}) {
    TKVICC icc;
    Load(icc, bytes);
    EXPECT_TRUE(icc.IsValid());
    TMemoryStream s;
    icc.SaveToStream(s, false);
    // An assertion rather than an expectation, because the header bytes are indexed right after it
    // and a short stream would be read past its end.
    ASSERT_EQ(s.GetSize(), static_cast<int64_t>(bytes.size()) + 4);
    const auto saved = StreamBytes(s);
    // The header holds the length with its low byte first: a profile of 600 bytes would start
    // 0x58, 0x02, 0, 0, since 0x58 + 2 x 256 = 600.
    EXPECT_EQ(saved[0] | saved[1] << 8 | saved[2] << 16 | saved[3] << 24, static_cast<int>(bytes.size()));
    // Saving leaves the position at the end, so without the rewind the load would find no header
    // to read.
    s.SetPosition(0);
    TKVICC back;
    back.LoadFromStream(s, false);
    EXPECT_TRUE(back.IsValid());
    EXPECT_EQ(back.ProfileData(), bytes);

    TMemoryStream raw;
    icc.SaveToStream(raw, true);
    raw.SetPosition(0);
    TKVICC fromRaw;
    fromRaw.LoadFromStream(raw, true);
    EXPECT_TRUE(fromRaw.IsValid());
    EXPECT_EQ(fromRaw.ProfileData(), bytes);

    TKVICC copy;
    copy.Assign(icc);
    EXPECT_TRUE(copy.IsValid());
    EXPECT_EQ(copy.ProfileData(), bytes);
  }
}

TEST(ICCProfile, JunkBytesGiveAnInvalidProfile) {
  // 200 bytes are more than the 128 byte ICC header, so the data is not turned down for being too
  // short. What fails is the content: every field, the profile signature included, reads 0x5A.
  std::vector<uint8_t> junk(200, 0x5A);
  TKVICC icc, srgb;
  Load(icc, junk);
  srgb.Assign_sRGBProfile();
  EXPECT_FALSE(icc.IsValid());
  EXPECT_EQ(icc.ProfileData(), junk);  // the bytes are kept, only the handle is missing
  uint8_t px[3] = {1, 2, 3}, out[3] = {9, 9, 9};
  // The unusable profile is tried as source and then as destination. Either way the call has to
  // return false, and the 9 put in the output beforehand shows that nothing was written.
  EXPECT_FALSE(icc.Transform(srgb, kvcmsBGR, kvcmsBGR, 0, 0, px, out, 1));
  EXPECT_FALSE(srgb.Transform(icc, kvcmsBGR, kvcmsBGR, 0, 0, px, out, 1));
  EXPECT_EQ(out[0], 9);
}

TEST(ICCProfile, StreamSizeOutOfRangeRaisesAndLeavesTheObjectCleared) {
  const auto srgb = SRGBBytes();
  // One size is negative and the other is a single byte more than what follows the header, the
  // closest value that must still fail.
  for (int64_t size : {int64_t(-1), int64_t(srgb.size() + 1)}) {
    TMemoryStream s;
    // The cast wraps -1 to 0xFFFFFFFF, so the header becomes four 0xFF bytes; the larger size
    // passes through unchanged.
    const uint32_t v = static_cast<uint32_t>(size);
    const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    s.WriteBuffer(le, 4);
    s.WriteBuffer(srgb.data(), srgb.size());
    s.SetPosition(0);
    TKVICC icc;
    // The object holds a good profile before the failing load. Otherwise the checks for an
    // invalid, empty object would pass even if the load had left the old contents in place.
    Load(icc, srgb);
    EXPECT_THROW(icc.LoadFromStream(s, false), EReadError) << size;
    EXPECT_FALSE(icc.IsValid());
    EXPECT_TRUE(icc.ProfileData().empty());
  }
  // Two bytes stand where a header of four is expected, so reading the size itself must raise. The
  // length is passed explicitly because the literal contains a zero byte.
  TMemoryStream shortHeader;
  shortHeader.WriteBuffer("\x01\x00", 2);
  shortHeader.SetPosition(0);
  TKVICC icc;
  EXPECT_THROW(icc.LoadFromStream(shortHeader, false), EReadError);
}

// The built-in sRGB profile is a working handle without stored bytes, which is why saving it gives
// the same four zero bytes as an empty object. The Lab and XYZ assignments leave the object
// invalid, even when it held a usable profile before.
TEST(ICCProfile, BuiltInAndPlaceholderProfiles) {
  TKVICC icc;
  icc.Assign_sRGBProfile();
  EXPECT_TRUE(icc.IsValid());
  TMemoryStream s;
  icc.SaveToStream(s, false);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{0, 0, 0, 0}));
  TKVICC copy;
  copy.Assign(icc);  // the built-in profile has no bytes, so the copy re-opens it
  EXPECT_TRUE(copy.IsValid());

  icc.Assign_LabProfileD50();
  EXPECT_FALSE(icc.IsValid());
  copy.Assign_XYZProfile();
  EXPECT_FALSE(copy.IsValid());
  // Going back to sRGB before each Lab variant makes the object valid again, so the invalid state
  // seen afterwards comes from that call and not from the one before.
  copy.Assign_sRGBProfile();
  copy.Assign_LabProfile(0.3, 0.3, 1);
  EXPECT_FALSE(copy.IsValid());
  copy.Assign_sRGBProfile();
  copy.Assign_LabProfileFromTemp(6500);
  EXPECT_FALSE(copy.IsValid());
}

TEST(ICCProfile, SRGBToSRGBIsIdentityAndLeavesTheSourceAlone) {
  TKVICC a, b;
  Load(a, SRGBBytes());
  b.Assign_sRGBProfile();
  std::vector<uint8_t> src;
  // Builds 256 pixels whose channels rise, fall and jump: the third wraps at a byte, so i = 37
  // gives 259 - 256 = 3. Swapped channels or a shifted pixel would therefore show up.
  for (int i = 0; i < 256; ++i) src.insert(src.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  const auto original = src;
  std::vector<uint8_t> dst(src.size(), 0);
  ASSERT_TRUE(a.Transform(b, kvcmsBGR, kvcmsBGR, 0, 0, src.data(), dst.data(), 256));
  EXPECT_EQ(src, original);
  // One step of difference is allowed because the colours pass through the profile's curves and
  // matrices and are rounded to bytes again.
  for (size_t i = 0; i < src.size(); ++i) EXPECT_NEAR(dst[i], src[i], 1) << i;

  // RGB input lands as BGR.
  const uint8_t rgb[3] = {200, 100, 10};
  uint8_t bgr[3];
  ASSERT_TRUE(a.Transform(b, kvcmsRGB, kvcmsBGR, 0, 0, rgb, bgr, 1));
  EXPECT_NEAR(bgr[0], 10, 1);
  EXPECT_NEAR(bgr[2], 200, 1);

  // 48-bit input, little- and big-endian.
  const uint8_t le48[6] = {0x00, 0xC8, 0x00, 0x64, 0x00, 0x0A}, be48[6] = {0xC8, 0x00, 0x64, 0x00, 0x0A, 0x00};
  // Both inputs hold the same colour with the 8-bit value in the high byte: 0x00, 0xC8 read low
  // byte first is 51200, and 51200 / 256 = 200. The big-endian layout swaps each pair, so the two
  // results must match exactly and not just within a step.
  uint8_t o1[3], o2[3];
  ASSERT_TRUE(a.Transform(b, kvcmsRGB48, kvcmsBGR, 0, 0, le48, o1, 1));
  ASSERT_TRUE(a.Transform(b, kvcmsRGB48_SE, kvcmsBGR, 0, 0, be48, o2, 1));
  EXPECT_NEAR(o1[2], 200, 1);
  EXPECT_NEAR(o1[1], 100, 1);
  EXPECT_NEAR(o1[0], 10, 1);
  EXPECT_EQ(std::vector<uint8_t>(o1, o1 + 3), std::vector<uint8_t>(o2, o2 + 3));
}

TEST(ICCProfile, OnlyBGROutputIsWrittenAndMismatchedLayoutsFail) {
  TKVICC srgb, gray;
  srgb.Assign_sRGBProfile();
  Load(gray, GrayBytes());
  // Four bytes are enough for the widest input tried here, CMYK, and the 7s in the output reveal
  // any write by a refused call.
  uint8_t px[4] = {10, 20, 30, 40}, out[4] = {7, 7, 7, 7};
  for (TKVColorSpace f : {kvcmsRGB, kvcmsCMYK, kvcmsCIELab, kvcmsGray8, kvcmsRGB48})
    EXPECT_FALSE(srgb.Transform(srgb, kvcmsBGR, f, 0, 0, px, out, 1)) << int(f);
  EXPECT_FALSE(srgb.Transform(srgb, kvcmsGray8, kvcmsBGR, 0, 0, px, out, 1));  // sRGB is no grey profile
  EXPECT_FALSE(gray.Transform(srgb, kvcmsBGR, kvcmsBGR, 0, 0, px, out, 1));
  EXPECT_FALSE(srgb.Transform(srgb, kvcmsCMYK, kvcmsBGR, 0, 0, px, out, 1));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{7, 7, 7, 7}));
  // The grey profile does work once the input layout is grey too. A grey input has no tint, so the
  // three output channels must be equal.
  EXPECT_TRUE(gray.Transform(srgb, kvcmsGray8, kvcmsBGR, 0, 0, px, out, 1));
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[1], out[2]);
}

// Compares the class-wide count of created transforms before and after each call. Since the count
// is shared by all objects, only differences from the starting value n mean anything.
TEST(ICCProfile, TransformIsCachedPerFormatsKeysAndDestination) {
  TKVICC src, dst, other;
  Load(src, WideRGBBytes());
  dst.Assign_sRGBProfile();
  // This holds sRGB as well, so the switch to it below changes the destination object but hardly
  // the colours.
  Load(other, SRGBBytes());
  uint8_t px[3] = {50, 100, 150}, out[3];
  auto made = [] { return TKVICC::TransformsCreated(); };

  uint64_t n = made();
  ASSERT_TRUE(src.Transform(dst, kvcmsBGR, kvcmsBGR, 1, 2, px, out, 1));
  EXPECT_EQ(made(), n + 1);
  ASSERT_TRUE(src.Transform(dst, kvcmsBGR, kvcmsBGR, 1, 2, px, out, 1));
  EXPECT_EQ(made(), n + 1);  // reused
  ASSERT_TRUE(src.Transform(dst, kvcmsBGR, kvcmsBGR, 5, 2, px, out, 1));
  EXPECT_EQ(made(), n + 2);  // key 1 changed
  ASSERT_TRUE(src.Transform(dst, kvcmsRGB, kvcmsBGR, 5, 2, px, out, 1));
  EXPECT_EQ(made(), n + 3);  // input format changed
  ASSERT_TRUE(src.Transform(other, kvcmsRGB, kvcmsBGR, 5, 2, px, out, 1));
  EXPECT_EQ(made(), n + 4);  // another destination
  const uint8_t before[3] = {out[0], out[1], out[2]};
  // The destination stays the same object while its contents change. A cached transform that was
  // matched by object alone would still be used here and the call would wrongly succeed.
  Load(other, GrayBytes());  // the destination reloaded: no longer an RGB profile
  EXPECT_FALSE(src.Transform(other, kvcmsRGB, kvcmsBGR, 5, 2, px, out, 1));
  Load(other, SRGBBytes());
  ASSERT_TRUE(src.Transform(other, kvcmsRGB, kvcmsBGR, 5, 2, px, out, 1));
  // The count has risen by one over the refused call and the successful one together, so the
  // refusal created no transform and the reload forced a new one.
  EXPECT_EQ(made(), n + 5);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(before, before + 3));
}

// A Lab pixel is three bytes: lightness scaled from 0 .. 100 to 0 .. 255, then a and b, where 0 is
// neutral. Byte 40 is a lightness of about 15.7, dark but not black, so the lower bound of 10
// catches an output that is simply all zero.
TEST(ICCProfile, NeutralLabGivesNeutralGrey) {
  TKVICC lab, srgb;
  Load(lab, LabBytes());
  srgb.Assign_sRGBProfile();
  for (uint8_t l : {uint8_t(40), uint8_t(128), uint8_t(200)}) {
    const uint8_t px[3] = {l, 0, 0};
    uint8_t out[3];
    ASSERT_TRUE(lab.Transform(srgb, kvcmsCIELab, kvcmsBGR, 0, 0, px, out, 1));
    EXPECT_NEAR(out[0], out[1], 1) << int(l);
    EXPECT_NEAR(out[1], out[2], 1) << int(l);
    EXPECT_GT(out[1], 10);
  }
}

namespace {

// The output stream is a temporary that ends with its statement. That flushes and closes the file
// before the path is returned, so another process can read the whole profile.
std::string WriteProfileFile(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = DefTEMPPATH + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// The reference tool's 16-bit result for one line of input values.
std::vector<double> ReferenceTransform(const std::string& in, const std::string& out, const std::string& values) {
  // Feeds one line of numbers to transicc through a shell. The -t1 option asks for the relative
  // colorimetric intent and -n for terse output. Error output is dropped, so a missing tool shows
  // only as an empty result, which the caller tests for.
  const std::string cmd = "printf '" + values + "\\n' | transicc -ew -t1 -c2 -n -i'" + in + "' -o'" + out + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::vector<double> result;
  if (!pipe) return result;
  char line[256];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream ss(line);
    double v;
    std::vector<double> numbers;
    while (ss >> v) numbers.push_back(v);
    // Keeps the last line that consists of three leading numbers, the RGB output, and passes over
    // any other line the tool prints.
    if (numbers.size() == 3) result = numbers;
  }
  pclose(pipe);
  return result;
}

}  // namespace

TEST(ICCProfile, AgreesWithTheReferenceTool) {
  const auto srgbBytes = SRGBBytes(), wideBytes = WideRGBBytes(), grayBytes = GrayBytes(), labBytes = LabBytes();
  const std::string srgbPath = WriteProfileFile(srgbBytes, "srgb.icc");
  const std::string widePath = WriteProfileFile(wideBytes, "wide.icc");
  const std::string grayPath = WriteProfileFile(grayBytes, "gray.icc");
  const std::string labPath = WriteProfileFile(labBytes, "lab.icc");
  TKVICC srgb, wide, gray, lab;
  Load(srgb, srgbBytes);
  Load(wide, wideBytes);
  Load(gray, grayBytes);
  Load(lab, labBytes);

  // The tool's 16-bit output, taken to its high byte as the converter does.
  struct Case {
    // Points at one of the profiles declared above, which therefore have to outlive the table. The
    // pixel field is in the byte layout given by the format, while the values string is the same
    // colour as the tool expects it.
    TKVICC* icc;
    TKVColorSpace format;
    std::string path;
    std::vector<uint8_t> pixel;
    std::string values;
  } cases[] = {
      {&wide, kvcmsRGB, widePath, {200, 30, 90}, "200 30 90"},
      {&wide, kvcmsRGB, widePath, {12, 140, 250}, "12 140 250"},
      {&wide, kvcmsBGR, widePath, {110, 160, 150}, "150 160 110"},
      {&gray, kvcmsGray8, grayPath, {77}, "77"},
      {&gray, kvcmsGray8, grayPath, {230}, "230"},
      {&lab, kvcmsCIELab, labPath, {128, 20, uint8_t(-30)}, "50.19608 20 -30"},
  };
  // The table needs care where the two notations differ. The BGR entry {110, 160, 150} is written
  // "150 160 110" for the tool, and the Lab lightness byte 128 becomes 128 / 255 x 100 = 50.19608.
  for (const auto& c : cases) {
    const auto ref = ReferenceTransform(c.path, srgbPath, c.values);
    ASSERT_EQ(ref.size(), 3u) << c.values << ": is transicc installed?";
    uint8_t out[3];
    ASSERT_TRUE(c.icc->Transform(srgb, c.format, kvcmsBGR, 0, 0, c.pixel.data(), out, 1)) << c.values;
    // The converter writes blue first and the tool prints red first, so the indexes run in
    // opposite directions. Dividing by 256 keeps the high byte: 51200 gives 200.
    EXPECT_NEAR(out[2], ref[0] / 256, 1.0) << c.values;
    EXPECT_NEAR(out[1], ref[1] / 256, 1.0) << c.values;
    EXPECT_NEAR(out[0], ref[2] / 256, 1.0) << c.values;
  }
}

namespace {

// For the 5 x 3 bitmaps used here each value fits a byte (at most 160, 120 and 200) and each pixel
// gets its own colour, so a misplaced row or column is noticed.
void FillPattern(TKVBitmap& b) {
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x)
      b.SetPixels_kv24RGB(x, y, TRGB{uint8_t(x * 40), uint8_t(y * 60), uint8_t(200 - x * 10)});
}

std::vector<TRGB> PixelsOf(TKVBitmap& b) {
  std::vector<TRGB> out;
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) out.push_back(b.GetPixels_kv24RGB(x, y));
  return out;
}

}  // namespace

TEST(ICCProfile, ApplyConvertsRowsAndLeavesTheSourceAlone) {
  TKVICC wide, srgb;
  Load(wide, WideRGBBytes());
  srgb.Assign_sRGBProfile();
  // Runs everything with a file size threshold far above these tiny bitmaps and again with zero,
  // since the result must not depend on that setting. It is set before the bitmaps are allocated.
  for (int64_t minFileSize : {int64_t(1) << 40, int64_t(0)}) {
    TKVBitmap source, dest, inPlace;
    source.MinFileSize = dest.MinFileSize = inPlace.MinFileSize = minFileSize;
    source.Allocate(5, 3, kv24RGB);
    FillPattern(source);
    const auto before = PixelsOf(source);
    ASSERT_TRUE(wide.Apply(source, kvcmsBGR, dest, kvcmsBGR, srgb, 0, 0));
    EXPECT_EQ(PixelsOf(source), before);
    ASSERT_EQ(dest.GetWidth(), 5);
    ASSERT_EQ(dest.GetHeight(), 3);
    ASSERT_EQ(dest.GetPixelFormat(), kv24RGB);
    for (int y = 0; y < 3; ++y) {
      // Holds 5 pixels of 3 bytes. Each row is converted on its own with Transform, which makes
      // the whole-bitmap result comparable byte for byte.
      uint8_t row[15];
      ASSERT_TRUE(wide.Transform(srgb, kvcmsBGR, kvcmsBGR, 0, 0, source.GetScanLine(y), row, 5));
      for (int x = 0; x < 5; ++x) {
        const TRGB expected{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        EXPECT_EQ(dest.GetPixels_kv24RGB(x, y), expected);
      }
    }
    // Guards against a conversion that merely copies: the wide profile differs enough from sRGB to
    // change the pattern.
    EXPECT_NE(PixelsOf(dest), before);

    inPlace.Allocate(5, 3, kv24RGB);
    FillPattern(inPlace);
    ASSERT_TRUE(wide.Apply2(inPlace, kvcmsBGR, kvcmsBGR, srgb, 0, 0));
    EXPECT_EQ(PixelsOf(inPlace), PixelsOf(dest));
  }
  TKVBitmap source(2, 2, kv24RGB), dest;
  EXPECT_FALSE(wide.Apply(source, kvcmsBGR, dest, kvcmsRGB, srgb, 0, 0));
  TKVICC gray;
  Load(gray, GrayBytes());
  EXPECT_FALSE(gray.Apply2(source, kvcmsBGR, kvcmsBGR, srgb, 0, 0));
}

TEST(ICCProfile, ApplyRefusesRowsTooShortForTheLayout) {
  TKVICC srgb, gray;
  srgb.Assign_sRGBProfile();
  Load(gray, GrayBytes());
  // The last two fields are the expected answers of Apply, which writes to a second bitmap, and
  // Apply2, which overwrites its input. They differ where a row is long enough to read from but
  // too short to hold 3 output bytes per pixel.
  struct Case {
    TKVPixelFormat format;
    TKVColorSpace inFormat;
    bool grayProfile;
    bool apply, apply2;
  };
  const Case cases[] = {
      {kv8g, kvcmsGray8, true, true, false},     // in place would write 3 bytes per grey byte
      {kv24RGB, kvcmsGray8, true, true, true},   //
      {kv1g, kvcmsGray8, true, false, false},    // a bit per pixel, a byte read
      {kv8g, kvcmsBGR, false, false, false},     //
      {kv24RGB, kvcmsBGR, false, true, true},    //
      {kv24RGB, kvcmsRGB48, false, false, false},  // 6 bytes read from 3
      {kv48RGB, kvcmsRGB48, false, true, true},  //
      {kv48RGB, kvcmsBGR, false, true, true},    //
  };
  // At 64 pixels a 1-bit row has 8 bytes where a grey layout reads 64, so a missing length check
  // would run well past the row.
  constexpr int32_t kWidth = 64, kHeight = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.format)) + " in " + std::to_string(c.inFormat));
    TKVICC& from = c.grayProfile ? gray : srgb;
    TKVBitmap source(kWidth, kHeight, c.format), dest;
    WritePattern(source);
    EXPECT_EQ(from.Apply(source, c.inFormat, dest, kvcmsBGR, srgb, 0, 0), c.apply);
    EXPECT_TRUE(HasPattern(source));

    TKVBitmap inPlace(kWidth, kHeight, c.format);
    WritePattern(inPlace);
    EXPECT_EQ(from.Apply2(inPlace, c.inFormat, kvcmsBGR, srgb, 0, 0), c.apply2);
    // A refused in-place call must leave the image as it was. After a successful one the pattern
    // is gone by design, so there is nothing to check.
    if (!c.apply2) {
      EXPECT_TRUE(HasPattern(inPlace));
    }
    if (!c.apply || !c.apply2) continue;
    for (int32_t y = 0; y < kHeight; ++y) {
      const std::vector<uint8_t> converted = RowBytes(dest, y), inPlaceRow = RowBytes(inPlace, y);
      // Compares only as many bytes as the converted row has. The in-place row may be longer,
      // because 64 pixels take 384 bytes at 48 bits and 192 once converted.
      EXPECT_TRUE(std::equal(converted.begin(), converted.end(), inPlaceRow.begin()));
    }
  }
}

TEST(ICCProfile, BufferAboveTheStreamSizeLimitIsRefused) {
  const auto srgb = SRGBBytes();
  TKVICC icc;
  // The sum is done in 64 bits, giving 2147483648 without overflow. Unlike a bad size in a stream,
  // this is refused without an exception.
  icc.LoadFromBuffer(srgb.data(), int64_t{INT32_MAX} + 1);  // only the size is looked at
  EXPECT_FALSE(icc.IsValid());
  EXPECT_TRUE(icc.ProfileData().empty());
}
