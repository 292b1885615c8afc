// The 3 x 3 convolution, the named filters and the filter files.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/processing/convolution.h"
#include "platform/exceptions.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

std::string TempFile(const std::string& name) { return ::testing::TempDir() + "/" + name; }

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before a test reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Compares the raw bytes of the whole record, so the nine weights and the divisor must all match.
bool SameFilter(const TGraphFilter& a, const TGraphFilter& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Filters the whole image in place. The right and bottom arguments are exclusive, so width and
// height can be passed directly.
void Convolve(TKVBitmap& bitmap, const TGraphFilter& filter) {
  TProgressRec progress;
  _ApplyFilter(&bitmap, filter, 0, 0, bitmap.GetWidth(), bitmap.GetHeight(), progress);
}

}  // namespace

TEST(FilterPresets, NineExactPresetsThenAddedOnesWithStableReferences) {
  // Weights are listed row by row, followed by the divisor. Where the weights add up to the
  // divisor, as in Blur with 9 / 9, flat areas keep their level; Low Pass 1 has 9 / 10 and turns a
  // flat 200 into 180.
  const TGraphFilter expected[9] = {{{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0},   {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9},
                                    {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1},  {{{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, 1},
                                    {{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1}, {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1},
                                    {{{1, -2, 1}, {-2, 5, -2}, {1, -2, 1}}, 1}, {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10},
                                    {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16}};
  const char* names[9] = {"None",        "Blur",        "Edges",      "Emboss",    "High Pass 1",
                          "High Pass 2", "High Pass 3", "Low Pass 1", "Low Pass 2"};
  // The built-in count must be checked before the additions further down, which extend the same
  // list.
  ASSERT_EQ(KVGetFiltersCount(), 9);
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_TRUE(SameFilter(KVGetFilter(i), expected[i])) << i;
    EXPECT_EQ(KVGetFilterName(i), names[i]);
  }
  EXPECT_THROW(KVGetFilter(-1), EListError);
  EXPECT_THROW(KVGetFilter(9), EListError);
  EXPECT_THROW(KVGetFilterName(9), EListError);

  // The reference points into the shared list, so the edit below changes the preset itself. The
  // copy is kept to undo that edit.
  TGraphFilter& blur = KVGetFilter(1);
  const TGraphFilter saved = blur;
  blur.Divisor = 11;
  EXPECT_EQ(KVAddNewFilter(expected[2], "Mine"), 9);
  EXPECT_EQ(KVGetFiltersCount(), 10);
  EXPECT_EQ(KVGetFilterName(9), "Mine");
  // A thousand additions would force a plain growing array to move its elements. The address and
  // the edited divisor must survive this, since callers may hold such references.
  for (int32_t i = 0; i < 1000; ++i) KVAddNewFilter(expected[0], "More");
  EXPECT_EQ(&KVGetFilter(1), &blur);
  EXPECT_EQ(blur.Divisor, 11);  // read through the old reference after the list grew
  // Other tests take Blur from the same list and expect its divisor of 9.
  blur = saved;
}

TEST(FilterPresets, ABadPresetIndexRaisesBeforeAnyUndoEntry) {
  auto image = Gradient(4, 4);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  // The index is computed from the count, not written as 9, because filters may have been added to
  // the list by then. The count itself is one past the last valid index.
  EXPECT_THROW(proc.ApplyFilterPreset(KVGetFiltersCount()), EListError);
  EXPECT_THROW(proc.ApplyFilterPreset(-1), EListError);
  // The index has to be looked up before the undo step is recorded, or a failed call would leave
  // an entry for a change that never happened.
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(FilterFiles, LowPass2IsWrittenLittleEndianAndReadBack) {
  const std::string path = TempFile("lowpass2.flt");
  SaveFilterToFile(path, KVGetFilter(8));
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // The layout is 43 bytes: a header of 1, 3, 3, then nine weights and the divisor at four bytes
  // apiece, 3 + 36 + 4.
  const std::vector<uint8_t> expected = {1, 3, 3, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 4, 0,  0,
                                         0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  // Low Pass 2 is symmetric and would hide swapped rows and columns. These values are all
  // different, include both integer limits, and 0x12345678 has four distinct bytes to reveal a
  // wrong byte order.
  const TGraphFilter odd = {{{INT32_MIN, -1, 2}, {3, -4, 0x12345678}, {6, 7, INT32_MAX}}, -9};
  SaveFilterToFile(path, odd);
  TGraphFilter read{};
  LoadFilterFromFile(path, read);
  EXPECT_TRUE(SameFilter(read, odd));
}

TEST(FilterFiles, OtherContentLeavesTheRecordAndMissingFilesRaise) {
  const TGraphFilter before = KVGetFilter(2);
  // The first content has the full length but a wrong third header byte. The next two have a good
  // header but stop early, the longer one a single byte short of 43, and the last is empty.
  std::vector<uint8_t> wrongHeader(43, 9);
  wrongHeader[0] = 1, wrongHeader[1] = 3, wrongHeader[2] = 4;
  std::vector<uint8_t> shortFile(20, 0);
  shortFile[0] = 1, shortFile[1] = 3, shortFile[2] = 3;
  std::vector<uint8_t> fortyTwo(42, 5);
  fortyTwo[0] = 1, fortyTwo[1] = 3, fortyTwo[2] = 3;
  for (const auto& content : {wrongHeader, shortFile, fortyTwo, std::vector<uint8_t>{}}) {
    const std::string path = TempFile("other.flt");
    WriteBytes(path, content);
    // Starts from a known filter so that even a partly applied load shows up. Unusable content is
    // ignored without an exception, unlike a file that cannot be opened.
    TGraphFilter filter = before;
    LoadFilterFromFile(path, filter);
    EXPECT_TRUE(SameFilter(filter, before)) << content.size();
  }
  TGraphFilter filter = before;
  EXPECT_THROW(LoadFilterFromFile(TempFile("no-such-dir/x.flt"), filter), EFOpenError);
  EXPECT_THROW(SaveFilterToFile(TempFile("no-such-dir/x.flt"), filter), EFCreateError);
}

TEST(Convolution, EdgeCasesOnSmallImages) {
  struct TCase {
    const char* name;
    TGraphFilter filter;
    TRGB in, out;
  };
  // On a uniform image the neighbours all equal the pixel, even at the border, so a result is the
  // value times the sum of the weights over the divisor. Edges adds up to 0 and gives black;
  // Emboss adds up to 1 and changes nothing.
  const TCase cases[] = {
      {"None", KVGetFilter(0), TRGB{10, 20, 30}, TRGB{10, 20, 30}},
      {"Blur", KVGetFilter(1), TRGB{10, 200, 255}, TRGB{10, 200, 255}},
      {"Edges", KVGetFilter(2), TRGB{10, 200, 255}, TRGB{0, 0, 0}},
      {"Emboss", KVGetFilter(3), TRGB{10, 200, 255}, TRGB{10, 200, 255}},
      // Sum of weights -3: |-3 v| div 2, clamped.
      {"negative sum", {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 2}, TRGB{10, 100, 200}, TRGB{15, 150, 255}},
      {"negative divisor", {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, -1}, TRGB{10, 100, 200}, TRGB{0, 0, 0}},
      {"divisor 0 as 1", {{{0, 0, 0}, {0, 2, 0}, {0, 0, 0}}, 0}, TRGB{10, 100, 200}, TRGB{20, 200, 255}},
  };
  for (const TCase& c : cases)
    for (int32_t size : {1, 5}) {
      // In the 1 x 1 image the eight neighbours all lie outside and the border rule supplies them;
      // the 5 x 5 image has interior pixels as well.
      auto image = Uniform(size, size, c.in);
      Convolve(*image, c.filter);
      for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) ASSERT_EQ(Pixel(*image, x, y), c.out) << c.name << " " << x << "," << y;
    }
  // Other formats are left alone.
  auto grey = MakeBitmap(3, 3, kv8g);
  const std::vector<uint8_t> before = PixelsOf(*grey);
  TProgressRec progress;
  _ApplyFilter(grey.get(), KVGetFilter(2), 0, 0, 3, 3, progress);
  EXPECT_EQ(PixelsOf(*grey), before);
}

TEST(Convolution, RectangleUsesOutsideNeighboursAndTheImageBorder) {
  // Column x of an 8 x 4 image holds 10 x (x + 1); the rectangle is columns 2..4, rows 1..2.
  auto image = std::make_unique<TKVBitmap>(8, 4, kv24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) Pixel(*image, x, y) = Grey(uint8_t(10 * (x + 1) + y));
  // Uneven left and right weights show which side is which: a mirrored kernel would give 3 x left
  // - right instead.
  const TGraphFilter rightMinusLeft = {{{0, 0, 0}, {-1, 0, 3}, {0, 0, 0}}, 1};
  TProgressRec progress;
  _ApplyFilter(image.get(), rightMinusLeft, 2, 1, 5, 3, progress);
  // (2, 1): 3 x 41 - 21 = 102, the left neighbour outside the rectangle.
  EXPECT_EQ(Pixel(*image, 2, 1), Grey(102));
  // The left neighbour (3, 2) lies inside the rectangle and gets a new value of its own, 3 x 52 -
  // 32 = 124. The result must still use its original 42, so 186 - 42 = 144: the filter reads from
  // unmodified pixels.
  EXPECT_EQ(Pixel(*image, 4, 2), Grey(3 * 62 - 42));
  EXPECT_EQ(Pixel(*image, 1, 1), Grey(21));  // outside: unchanged
  EXPECT_EQ(Pixel(*image, 5, 1), Grey(61));
  // At the image border the border pixel stands in: (0, 0) gives 3 x 20 - 10 = 50; (7, 3): 3 x 83 - 73.
  _ApplyFilter(image.get(), rightMinusLeft, 0, 0, 1, 1, progress);
  // The right and bottom limits of 100 are cut to the 8 x 4 image, which leaves the single corner
  // pixel.
  _ApplyFilter(image.get(), rightMinusLeft, 7, 3, 100, 100, progress);
  EXPECT_EQ(Pixel(*image, 0, 0), Grey(50));
  EXPECT_EQ(Pixel(*image, 7, 3), Grey(3 * 83 - 73));
  // A negative divisor zeroes only the rectangle.
  auto uniform = Uniform(6, 6, Grey(90));
  _ApplyFilter(uniform.get(), {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, -3}, 1, 2, 4, 5, progress);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x)
      ASSERT_EQ(Pixel(*uniform, x, y), Grey(x >= 1 && x < 4 && y >= 2 && y < 5 ? 0 : 90)) << x << "," << y;
}

// References made with gmic's correlate (Neumann borders), absolute value, division, floor and
// clamp; see tests/data/README.md.
TEST(Convolution, EqualsAnIndependentCorrelationByteForByte) {
  struct TCase {
    const char* file;
    TGraphFilter filter;
  };
  // The weights are not symmetric, so a flipped or transposed kernel would not match the
  // reference. They add up to -43, which makes negative totals common and exercises the absolute
  // value.
  const TGraphFilter wide = {{{100, -37, -100}, {64, -100, 9}, {-81, 100, 2}}, 13};
  TGraphFilter wideNegative = wide;
  wideNegative.Divisor = -7;
  const TCase cases[] = {{"rand64_edges.ppm", KVGetFilter(2)},
                         {"rand64_highpass3.ppm", KVGetFilter(6)},
                         {"rand64_lowpass2.ppm", KVGetFilter(8)},
                         {"rand64_w100_13.ppm", wide},
                         {"rand64_w100_m7.ppm", wideNegative}};
  for (const TCase& c : cases) {
    // Loaded again for each case because the filter overwrites its input.
    auto image = LoadPnm("filters/rand64.ppm");
    Convolve(*image, c.filter);
    auto expected = LoadPnm(std::string("filters/") + c.file);
    EXPECT_TRUE(SameImage(*image, *expected)) << c.file;
  }
  // The 8-bit form agrees with the green bytes.
  auto image = LoadPnm("filters/rand64.ppm");
  // Channels are filtered independently, so running the green bytes alone through the 8-bit form
  // must give the green channel of the 24-bit reference.
  TKVBitmap grey(64, 48, kv8g);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) grey.GetScanLine(y)[x] = Pixel(*image, x, y).g;
  _ApplyFilter8(&grey, wide, 0, 0, 64, 48);
  auto expected = LoadPnm("filters/rand64_w100_13.ppm");
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(grey.GetScanLine(y)[x], Pixel(*expected, x, y).g) << x << "," << y;
}

TEST(Convolution, ExtremeWeightsStayDefined) {
  // The divisor is negative here, so the expected result is black; the test also needs the sum to
  // stay in range on the way there.
  const TGraphFilter extreme = {{{INT32_MIN, INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN, INT32_MAX},
                                 {INT32_MIN, INT32_MAX, INT32_MIN}}, INT32_MIN};
  TGraphFilter positive = extreme;
  positive.Divisor = INT32_MAX;
  auto image = Gradient(9, 7);
  Convolve(*image, extreme);
  EXPECT_EQ(Pixel(*image, 4, 3), Grey(0));
  // One weight 2^31 - 1 on 255, divided by 2^31 - 1: 255 exactly, not a wrapped sum.
  auto white = Uniform(3, 3, Grey(255));
  // The product 255 x (2^31 - 1) is far beyond 32 bits, so the sum has to be held in a wider type.
  const TGraphFilter one = {{{0, 0, 0}, {0, INT32_MAX, 0}, {0, 0, 0}}, INT32_MAX};
  Convolve(*white, one);
  EXPECT_EQ(Pixel(*white, 1, 1), Grey(255));
  // The image is still all 255 after the previous step. Five weights of -2^31 and four of 2^31 - 1
  // add up to -(2^31 + 4), and that times 255 gives the total in the comment below, before the
  // absolute value.
  Convolve(*white, positive);
  EXPECT_EQ(Pixel(*white, 1, 1), Grey(255));  // (255 x 2^31 + 1020) div (2^31 - 1), not a wrapped sum
}

TEST(Convolution, ComponentRunsTheFrameWithoutFinishing) {
  TLoggedProc logged;
  auto image = Uniform(4, 4, Grey(50));
  logged.proc.SetAttachedKVBitmap(image.get());
  logged.proc.ApplyFilterPreset(2);
  EXPECT_EQ(Pixel(*image, 2, 2), Grey(0));
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "ApplyFilter");
  // Trunc((row + 1) x 100 / 3.5), at most 100; no finish.
  EXPECT_EQ(logged.events, (std::vector<std::string>{"progress 28", "progress 57", "progress 85", "progress 100"}));
}
