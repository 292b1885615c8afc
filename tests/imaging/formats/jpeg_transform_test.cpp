// Lossless JPEG transforms, checked block for block against the reference tool.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "jpeg_transform_test_support.h"

using namespace jpegxform;

namespace {

struct Reference {
  TKVJpegTransform transform;
  const char* options;
};

// The -trim option drops a partial iMCU at an edge that the transform would move to the left or
// top, where JPEG has no room for one. jtNone and jtTranspose mirror nothing, so their partial
// edges stay on the right and bottom and they run without it.
constexpr Reference kReferences[] = {
    {jtNone, ""},
    {jtHorizFlip, "-flip horizontal -trim"},
    {jtVertFlip, "-flip vertical -trim"},
    {jtTranspose, "-transpose"},
    {jtTransverse, "-transverse -trim"},
    {jtRotate90, "-rotate 90 -trim"},
    {jtRotate180, "-rotate 180 -trim"},
    {jtRotate270, "-rotate 270 -trim"},
};

constexpr const char* kFixtures[] = {"base.jpg",     "progressive.jpg", "arith.jpg",    "restart.jpg", "gray.jpg",
                                     "sample11.jpg", "sample21.jpg",    "sample22.jpg", "cmyk.jpg",    "sample12.jpg",
                                     "big420.jpg",   "big444.jpg",      "tiny.jpg"};

bool HasReference() { return std::filesystem::exists("/usr/bin/jpegtran"); }

class JpegTransformFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(JpegTransformFixture, EveryTransformMatchesReferenceCoefficients) {
  if (!HasReference()) GTEST_SKIP() << "jpegtran is not installed";
  std::string source = Fixture(GetParam());
  ASSERT_FALSE(source.empty());
  bool cmyk = std::string(GetParam()) == "cmyk.jpg";
  for (bool gray : {false, true}) {
    if (gray && cmyk) continue;
    for (const Reference& r : kReferences) {
      SCOPED_TRACE(std::string(r.options) + (gray ? " -grayscale" : ""));
      // Starts true so that the check below passes only if Transform stored false.
      bool aborted = true;
      Coefficients ours = ReadCoefficients(Transform(source, r.transform, gray, jcCopyNone, {}, &aborted));
      Coefficients theirs = ReadCoefficients(Jpegtran(source, std::string(r.options) + (gray ? " -grayscale" : "")));
      EXPECT_FALSE(aborted);
      // ok takes part in the equality, so a readable reference here makes the comparison fail when
      // our own output could not be read.
      ASSERT_TRUE(theirs.ok);
      EXPECT_EQ(ours.width, theirs.width);
      EXPECT_EQ(ours.height, theirs.height);
      EXPECT_TRUE(ours == theirs);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JpegTransformFixture, ::testing::ValuesIn(kFixtures));

// The rectangle asked for, then the size and corner it must become.
struct CutCase {
  const char* fixture;
  TRect rect;
  unsigned width, height, x, y;
};

// Left and top move down to an iMCU boundary, right and bottom up to one. In big420.jpg, with
// iMCUs of 16, 20 to 59 becomes 16 to 64, which is 48. A cut that runs past the right edge ends at
// the last whole iMCU, so 900 gives 896 to 992, or 96. One that starts in the partial column keeps
// it, so 995 gives 992 to 1001, or 9.
TEST(JpegTransform, CutTakesWholeIMcusFromTheAlignedCorner) {
  const CutCase cases[] = {
      {"big420.jpg", {20, 20, 59, 59}, 48, 48, 16, 16},
      {"big444.jpg", {20, 20, 59, 59}, 48, 48, 16, 16},
      {"big420.jpg", {900, 0, 2000, 99}, 96, 112, 896, 0},
      {"big420.jpg", {995, 0, 1000, 15}, 9, 16, 992, 0},
      {"big420.jpg", {0, 690, 40, 699}, 48, 12, 0, 688},  // starts in the partial last iMCU row
      {"big444.jpg", {0, 0, INT32_MAX, INT32_MAX}, 1000, 696, 0, 0},
      {"sample12.jpg", {9, 17, 30, 20}, 24, 13, 8, 16},
      {"tiny.jpg", {1, 1, 3, 3}, 7, 5, 0, 0},
  };
  // Without the tool the sizes are still checked for each case, and the skip is reported after the
  // loop.
  bool missing = false;
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.rect.Left) + "," + std::to_string(c.rect.Top));
    std::string source = Fixture(c.fixture);
    bool aborted = true;
    Coefficients ours = ReadCoefficients(Transform(source, jtCut, false, jcCopyNone, c.rect, &aborted));
    EXPECT_FALSE(aborted);
    EXPECT_EQ(ours.width, c.width);
    EXPECT_EQ(ours.height, c.height);
    if (!HasReference()) {
      missing = true;
      continue;
    }
    std::string crop = std::to_string(c.width) + "x" + std::to_string(c.height) + "+" + std::to_string(c.x) + "+" +
                       std::to_string(c.y);
    Coefficients theirs = ReadCoefficients(Jpegtran(source, "-crop " + crop));
    ASSERT_TRUE(theirs.ok);
    EXPECT_TRUE(ours == theirs);
  }
  if (missing) GTEST_SKIP() << "jpegtran is not installed: sizes checked, coefficients not compared";
}

// big420.jpg is 1001 x 700. Its 700 rows hold 43 whole iMCUs of 16, or 688, and the last 12 rows
// would land on the left, so they go. The partial column lands at the bottom, where it may stay,
// so 1001 survives as the height.
TEST(JpegTransform, RotateDropsThePartialIMcuRow) {
  Coefficients c = ReadCoefficients(Transform(Fixture("big420.jpg"), jtRotate90));
  EXPECT_EQ(c.width, 688u);
  EXPECT_EQ(c.height, 1001u);
}

TEST(JpegTransform, BadCutRectsAbortWithNothingWritten) {
  std::string source = Fixture("big420.jpg");
  // In turn: left just outside the 1001 columns, a negative top, right before left, bottom before
  // top, and starts at the largest integer in x and in y.
  const TRect rects[] = {{1001, 0, 1010, 10}, {0, -1, 10, 10},       {10, 0, 9, 10},
                         {0, 10, 10, 9},      {INT32_MAX, 0, INT32_MAX, 10}, {0, INT32_MAX, 10, INT32_MAX}};
  for (const TRect& r : rects) {
    bool aborted = false;
    EXPECT_EQ(Transform(source, jtCut, false, jcCopyNone, r, &aborted), "");
    EXPECT_TRUE(aborted) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
  }
}

TEST(JpegTransform, GrayscaleKeepsLuminanceAndItsTable) {
  std::string source = Fixture("base.jpg");
  Coefficients whole = ReadCoefficients(source);
  Coefficients gray = ReadCoefficients(Transform(source, jtNone, true));
  ASSERT_TRUE(gray.ok);
  ASSERT_EQ(gray.components.size(), 1u);
  EXPECT_EQ(gray.space, JCS_GRAYSCALE);
  // Equal tables and blocks show that the luminance is copied without requantising.
  EXPECT_EQ(gray.components[0].quant, whole.components[0].quant);
  EXPECT_EQ(gray.components[0].quantTable, whole.components[0].quantTable);
  EXPECT_EQ(gray.components[0].blocks, whole.components[0].blocks);
}

TEST(JpegTransform, GrayscaleOfCmykAborts) {
  bool aborted = false;
  Transform(Fixture("cmyk.jpg"), jtRotate90, true, jcCopyNone, {}, &aborted);
  EXPECT_TRUE(aborted);
}

// Chroma sampled finer than the luminance: the luminance cannot stand alone as grey.
TEST(JpegTransform, GrayscaleOfSubsampledLuminanceAborts) {
  std::string bytes = jpegtest::ReadFile("base.jpg");
  int64_t sof = jpegtest::FindMarker(bytes, 0xC0);
  ASSERT_GT(sof, 0);
  // Counted from the marker, the frame header has the first component's sampling byte at 11 and
  // the second's at 14, with the horizontal factor in the high half and the vertical in the low.
  ASSERT_EQ(bytes[static_cast<size_t>(sof) + 11], '\x22');
  bytes[static_cast<size_t>(sof) + 11] = '\x11';  // Y 1 x 1
  bytes[static_cast<size_t>(sof) + 14] = '\x22';  // Cb 2 x 2
  for (TKVJpegTransform t : {jtNone, jtHorizFlip, jtRotate90}) {
    bool aborted = false;
    Transform(bytes, t, true, jcCopyNone, {}, &aborted);
    EXPECT_TRUE(aborted) << t;
  }
  // The same bytes pass without grey, so the aborts above come from the grey request and not from
  // the edited header.
  bool aborted = true;
  Transform(bytes, jtHorizFlip, false, jcCopyNone, {}, &aborted);
  EXPECT_FALSE(aborted);
}

TEST(JpegTransform, KeepsTheMarkersTheReferenceKeeps) {
  if (!HasReference()) GTEST_SKIP() << "jpegtran is not installed";
  const std::pair<TKVJpegCopyMarkers, const char*> modes[] = {
      {jcCopyNone, "-copy none"}, {jcCopyComments, "-copy comments"}, {jcCopyAll, "-copy all"}};
  for (const char* name : {"markers.jpg", "cmyk.jpg"}) {
    std::string source = Fixture(name);
    for (auto [mode, option] : modes) {
      SCOPED_TRACE(std::string(name) + " " + option);
      std::vector<std::string> ours = MetadataSegments(Transform(source, jtNone, false, mode));
      std::vector<std::string> theirs = MetadataSegments(Jpegtran(source, option));
      EXPECT_EQ(ours, theirs);
      // Two empty lists would compare equal, so one case also fixes the count.
      if (mode == jcCopyAll && std::string(name) == "markers.jpg") {
        EXPECT_EQ(ours.size(), 6u);  // its own JFIF for both of the source
      }
    }
  }
}

TEST(JpegTransform, NoStartOfImageAbortsWithNothingWritten) {
  std::string bytes(100, 'x');
  bytes += jpegtest::ReadFile("base.jpg");
  bool aborted = false;
  EXPECT_EQ(Transform(bytes, jtRotate90, false, jcCopyNone, {}, &aborted), "");
  EXPECT_TRUE(aborted);
}

TEST(JpegTransform, HugeDeclaredSizeAbortsBeforeReading) {
  std::string bytes = jpegtest::ReadFile("base.jpg");
  int64_t sof = jpegtest::FindMarker(bytes, 0xC0);
  ASSERT_GT(sof, 0);
  // 60000 is 0xEA60, so the bytes EA and 60 go in at offsets 5 and 7, high byte first. The header
  // then claims 3.6 billion pixels.
  for (size_t at : {5, 7}) {  // height, then width: 60000 each
    bytes[static_cast<size_t>(sof) + at] = static_cast<char>(60000 >> 8);
    bytes[static_cast<size_t>(sof) + at + 1] = static_cast<char>(60000 & 0xFF);
  }
  bytes.resize(2048, '\0');
  bool aborted = false;
  EXPECT_EQ(Transform(bytes, jtRotate90, false, jcCopyNone, {}, &aborted), "");
  EXPECT_TRUE(aborted);
}

// Cut short or with bytes changed, a file either fails or gives what the reference makes of it.
TEST(JpegTransform, DamagedFilesAbortOrMatchReference) {
  if (!HasReference()) GTEST_SKIP() << "jpegtran is not installed";
  uint32_t seed = 12345;
  // Drops the low 8 bits of the generator, which repeat with short periods, and gives 24 bits. The
  // fixed seed makes each run damage the same bytes.
  auto random = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
  int compared = 0;
  for (const char* name : kFixtures) {
    std::string whole = Fixture(name);
    std::vector<std::string> damaged;
    // Fifteen cuts, from 1/16 to 15/16 of the file. These are cases 0 to 14 in the trace, and the
    // changed files are 15 to 22.
    for (size_t k = 1; k < 16; ++k) damaged.push_back(whole.substr(0, whole.size() * k / 16));
    for (int n = 0; n < 8; ++n) {
      std::string bytes = whole;
      // The mask lies in 1 to 255 and is never 0, so each step alters its byte.
      for (int i = 0; i < 4; ++i) bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
      damaged.push_back(bytes);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
      SCOPED_TRACE(std::string(name) + " case " + std::to_string(i));
      bool aborted = false;
      std::string ours = Transform(damaged[i], jtRotate90, false, jcCopyNone, {}, &aborted);
      if (aborted) continue;
      Coefficients theirs = ReadCoefficients(Jpegtran(damaged[i], "-rotate 90 -trim"));
      if (!theirs.ok) continue;
      EXPECT_TRUE(ReadCoefficients(ours) == theirs);
      // Counted so that the test cannot pass by skipping each case.
      ++compared;
    }
  }
  // the flips inside scan data that both accept
  EXPECT_GE(compared, 8);
}

// Different images and transforms run at once, so state shared between calls could show as a
// changed byte. The expected strings are made before the threads start.
TEST(JpegTransform, TwoThreadsGiveTheBytesOfOneAfterTheOther) {
  std::string a = Fixture("big420.jpg"), b = Fixture("big444.jpg");
  std::string expectA = Transform(a, jtRotate90), expectB = Transform(b, jtTransverse);
  std::string gotA, gotB;
  std::thread first([&] { gotA = Transform(a, jtRotate90); });
  std::thread second([&] { gotB = Transform(b, jtTransverse); });
  first.join();
  second.join();
  EXPECT_FALSE(expectA.empty());
  EXPECT_EQ(gotA, expectA);
  EXPECT_EQ(gotB, expectB);
}

}  // namespace
