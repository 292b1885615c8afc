/*
 * Builds raw video frames from position-coded samples, copies them through _CopyDIB2BitmapEx and
 * compares pixels with the colour of the samples they should use. VideoDib adds the header, and
 * Expected converts samples with the library's own YUV2RGB. The layout tests therefore check where
 * samples are taken from, while YuvToRgb fixes the arithmetic with literal colours. Frames that
 * are too short and unsuitable targets must be refused.
 */
#include "imaging/core/engines/video_formats.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/dib_exchange.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

// A 16-bit DIB header with the four-character code as its compression, then the frame.
std::vector<uint8_t> VideoDib(const char* code, int32_t width, int32_t height, const std::vector<uint8_t>& data) {
  // The first character lands in the lowest byte. The cast to uint8_t comes first because a
  // negative char would sign-extend over the higher bytes.
  uint32_t fourCC = 0;
  for (int i = 0; i < 4; ++i) fourCC |= uint32_t(uint8_t(code[i])) << (8 * i);
  return Dib(width, height, 16, fourCC, data);
}

// Distinct samples: luma by data row and sample column, chroma by data row and chroma column.
uint8_t Luma(int row, int column) { return uint8_t(16 + (row * 53 + column * 7) % 219); }
// The multipliers differ from those of V, so swapped chroma shows up as another colour: row 1,
// column 2 gives U = 30 + 65 = 95 and V = 40 + 105 = 145.
uint8_t ChromaU(int row, int column) { return uint8_t(30 + (row * 31 + column * 17) % 190); }
uint8_t ChromaV(int row, int column) { return uint8_t(40 + (row * 23 + column * 41) % 180); }

TRGB Expected(int y, int u, int v) {
  TRGB c{};
  YUV2RGB(y, u, v, c);
  return c;
}

// One packed layout: byte roles of a group ('Y', 'U' or 'V' with a sample index) and, for each
// pixel of the group, its luma sample and chroma index.
struct TPacked {
  const char* code;
  int pixels;
  // In byte order, so the number of roles is also the group's size in bytes.
  std::vector<std::pair<char, int>> roles;
  std::vector<int> lumaOf, chromaOf;
  // True when a positive height stores the bottom row first; a negative height reverses the order
  // in either case.
  bool bottomUp;
};

// Y211 has two luma samples for four pixels, so pixels 0 and 1 share one. Y41P has two chroma
// pairs, for pixels 0 to 3 and 4 to 7. PackedLayouts picks Y41P by index 8, so a row inserted
// before it would shift that choice.
const TPacked kPacked[] = {
    {"YUY2", 2, {{'Y', 0}, {'U', 0}, {'Y', 1}, {'V', 0}}, {0, 1}, {0, 0}, false},
    {"YUNV", 2, {{'Y', 0}, {'U', 0}, {'Y', 1}, {'V', 0}}, {0, 1}, {0, 0}, false},
    {"UYVY", 2, {{'U', 0}, {'Y', 0}, {'V', 0}, {'Y', 1}}, {0, 1}, {0, 0}, false},
    {"UYNV", 2, {{'U', 0}, {'Y', 0}, {'V', 0}, {'Y', 1}}, {0, 1}, {0, 0}, false},
    {"cyuv", 2, {{'U', 0}, {'Y', 0}, {'V', 0}, {'Y', 1}}, {0, 1}, {0, 0}, true},
    {"YVYU", 2, {{'Y', 0}, {'V', 0}, {'Y', 1}, {'U', 0}}, {0, 1}, {0, 0}, false},
    {"IYU1", 4, {{'U', 0}, {'Y', 0}, {'Y', 1}, {'V', 0}, {'Y', 2}, {'Y', 3}}, {0, 1, 2, 3}, {0, 0, 0, 0}, false},
    {"IYU2", 1, {{'U', 0}, {'Y', 0}, {'V', 0}}, {0}, {0}, false},
    {"Y41P", 8,
     {{'U', 0}, {'Y', 0}, {'V', 0}, {'Y', 1}, {'U', 1}, {'Y', 2}, {'V', 1}, {'Y', 3}, {'Y', 4}, {'Y', 5}, {'Y', 6}, {'Y', 7}},
     {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 1, 1, 1, 1}, true},
    {"Y211", 4, {{'Y', 0}, {'U', 0}, {'Y', 1}, {'V', 0}}, {0, 0, 1, 1}, {0, 0, 0, 0}, false},
};

// Rows are stored without padding, even where their length is no multiple of four: IYU2 at width
// 13 takes 39 bytes a row.
void CheckPacked(const TPacked& layout, int32_t width, int32_t height, bool negativeHeight) {
  SCOPED_TRACE(std::string(layout.code) + " " + std::to_string(width) + (negativeHeight ? " negative" : ""));
  // Rounded up because a partly used group is stored whole: 13 pixels in groups of 8 need 2
  // groups.
  const int groups = (width + layout.pixels - 1) / layout.pixels;
  std::vector<uint8_t> data;
  for (int row = 0; row < height; ++row)
    for (int g = 0; g < groups; ++g)
      for (auto [role, k] : layout.roles) {
        // Steps of 8 keep the groups apart, since k reaches 7 in Y41P.
        const int column = g * 8 + k;
        data.push_back(role == 'Y' ? Luma(row, column) : role == 'U' ? ChromaU(row, column) : ChromaV(row, column));
      }
  TKVBitmap image;
  ASSERT_EQ(_CopyDIB2BitmapEx(VideoDib(layout.code, width, negativeHeight ? -height : height, data), &image), 16);
  const bool topDown = layout.bottomUp ? negativeHeight : !negativeHeight;
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x) {
      const int g = x / layout.pixels, k = x % layout.pixels;
      // For Y41P, pixel 12 has g = 1 and k = 4, which gives luma column 12 and chroma column 9.
      const int luma = g * 8 + layout.lumaOf[size_t(k)], chroma = g * 8 + layout.chromaOf[size_t(k)];
      const TRGB want = Expected(Luma(row, luma), ChromaU(row, chroma), ChromaV(row, chroma));
      ASSERT_EQ(Pixel(image, x, topDown ? row : height - 1 - row), want) << x << "," << row;
    }
}

}  // namespace

TEST(VideoFormats, YuvToRgb) {
  EXPECT_EQ(Expected(16, 128, 128), Grey(0));
  EXPECT_EQ(Expected(235, 128, 128), Grey(255));
  EXPECT_EQ(Expected(126, 128, 128), Grey(128));  // 1.164 x 110 = 128.04
  // Green is about 1.164 x 219 - 0.813 x 112 = 163.9, hence 164.
  EXPECT_EQ(Expected(235, 128, 240), (TRGB{255, 164, 255}));  // red clamped
}

TEST(VideoFormats, PackedLayouts) {
  for (const TPacked& layout : kPacked) {
    CheckPacked(layout, 8, 3, false);
    CheckPacked(layout, 8, 3, true);
    CheckPacked(layout, 13, 2, false);  // a last, partial group
  }
  CheckPacked(kPacked[8], 12, 2, false);  // Y41P at width 12
}

TEST(VideoFormats, PlanarLayouts) {
  const struct {
    const char code[5];
    int sub;
    bool vFirst;
  } layouts[] = {{"I420", 2, false}, {"IYUV", 2, false}, {"YV12", 2, true}, {"YVU9", 4, true}};
  for (const auto& l : layouts)
    for (auto [width, height] : {std::pair{8, 4}, {5, 3}}) {
      SCOPED_TRACE(std::string(l.code) + " " + std::to_string(width));
      // Rounded up so that edge pixels have chroma too: 5 x 3 gives 3 x 2 when sub is 2 and 2 x 1
      // when sub is 4.
      const int cw = (width + l.sub - 1) / l.sub, ch = (height + l.sub - 1) / l.sub;
      std::vector<uint8_t> data;
      for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) data.push_back(Luma(row, x));
      // The comparison flips for V-first codes: plane 0 is U for I420 and V for YV12.
      for (int plane = 0; plane < 2; ++plane)
        for (int r = 0; r < ch; ++r)
          for (int c = 0; c < cw; ++c) data.push_back((plane == 0) != l.vFirst ? ChromaU(r, c) : ChromaV(r, c));
      TKVBitmap image;
      ASSERT_EQ(_CopyDIB2BitmapEx(VideoDib(l.code, width, height, data), &image), 16);
      for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(Pixel(image, x, row), Expected(Luma(row, x), ChromaU(row / l.sub, x / l.sub), ChromaV(row / l.sub, x / l.sub)))
              << x << "," << row;
      // one byte short of a frame
      data.pop_back();
      // The same image held a good frame a moment ago, so a refused copy must also clear the old
      // content.
      EXPECT_EQ(_CopyDIB2BitmapEx(VideoDib(l.code, width, height, data), &image), 0);
      EXPECT_TRUE(image.IsEmpty());
    }
}

// Odd sizes keep the rounded-up chroma planes of the common driver layout: I420 at 5 x 3 is
// 15 luma bytes and two 3 x 2 chroma planes (27 bytes), not two 2 x 1 planes (19 bytes).
TEST(VideoFormats, OddPlanarFramesUseRoundedUpChromaPlanes) {
  const TVideoFormat* i420 = KVFindVideoFormat(KVFourCC("I420"));
  ASSERT_NE(i420, nullptr);
  EXPECT_EQ(i420->frameSize(5, 3), 27);
  EXPECT_EQ(KVFindVideoFormat(KVFourCC("YVU9"))->frameSize(5, 3), 15 + 2 * 2 * 1);
  TKVBitmap image;
  EXPECT_EQ(_CopyDIB2BitmapEx(VideoDib("I420", 5, 3, std::vector<uint8_t>(19, 128)), &image), 0);
  ASSERT_EQ(_CopyDIB2BitmapEx(VideoDib("I420", 5, 3, std::vector<uint8_t>(27, 128)), &image), 16);
  EXPECT_EQ(image.GetWidth(), 5);
}

TEST(VideoFormats, CljrWidensItsSamples) {
  // V 0-5, U 6-11, Y0..Y3 in 5-bit fields from bit 12
  const uint32_t y[4] = {2, 10, 20, 31}, u = 40, v = 5;
  uint32_t word = v | u << 6;
  // Y0 starts at bit 12 and Y3 at bit 27, so the four fields fill the word exactly up to bit 31.
  for (int k = 0; k < 4; ++k) word |= y[k] << (12 + 5 * k);
  const std::vector<uint8_t> data = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
  TKVBitmap image;
  ASSERT_EQ(_CopyDIB2BitmapEx(VideoDib("CLJR", 3, 1, data), &image), 16);
  // Five-bit luma is scaled by 8 and six-bit chroma by 4: Y0 = 2 becomes 16, U = 40 becomes 160
  // and V = 5 becomes 20. Width 3 leaves Y3 without a pixel.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Pixel(image, k, 0), Expected(int(y[k]) * 8, int(u) * 4, int(v) * 4)) << k;
}

TEST(VideoFormats, CopiersCheckTheirTarget) {
  const std::vector<uint8_t> data(16, 128);
  TKVBitmap grey(2, 2, kv8g), rgb(2, 2, kv24RGB), big(3, 2, kv24RGB);
  EXPECT_FALSE(_CopyUYVYToBitmap(data, &grey, true));
  EXPECT_TRUE(_CopyUYVYToBitmap(data, &rgb, true));
  // IYU2 takes three bytes a pixel, so 3 x 2 needs 18 bytes and these 15 are too few.
  EXPECT_FALSE(_CopyIYU2ToBitmap(std::span(data).first(17 - 2), &big, true));
  // A 2 x 2 I420 frame needs only 4 + 1 + 1 = 6 bytes; surplus data is accepted.
  EXPECT_TRUE(_CopyI420ToBitmap(data, &rgb, false));
  EXPECT_FALSE(_CopyYUY2ToBitmap(data, nullptr, false));
  // UYVY 4 x 2, positive height: the first four bytes make the top row's two left pixels
  const std::vector<uint8_t> uyvy = {90, 50, 240, 200, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
  TKVBitmap frame(4, 2, kv24RGB);
  ASSERT_TRUE(_CopyUYVYToBitmap(uyvy, &frame, true));
  EXPECT_EQ(Pixel(frame, 0, 0), Expected(50, 90, 240));
  EXPECT_EQ(Pixel(frame, 1, 0), Expected(200, 90, 240));
}
