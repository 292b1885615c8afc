/*
 * Checks how TKVQuantizer reduces an image to a small palette and then maps colours back to
 * palette entries. Constructing the quantizer fills the palette span, and GetRGBIndex afterwards
 * answers from what was written, so each test builds an image, constructs, then compares entries
 * and indexes. The images steer it onto its different routes: exact colours, median cut, the
 * learning network, the grey ramp and a copied palette. Palettes mostly start out filled with
 * kSentinel, which reveals entries that were left alone. Median cut is also driven directly
 * through its state object, which must be created before lookups and freed after them.
 */
#include "imaging/core/engines/quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/color_reduction.h"
#include "imaging/core/engines/quantizer_neural.h"
#include "platform/bitmap.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

// The channels differ and are not multiples of 8, so a leftover sentinel cannot be mistaken for a
// grey ramp entry or a median cut entry.
const TRGB kSentinel{1, 2, 3};

// width x 1 image whose pixel x is colours[x % colours.size()].
std::unique_ptr<TKVBitmap> Strip(const std::vector<TRGB>& colours, int32_t width) {
  // A width beyond the list repeats the colours: 17 colours over 51 pixels appear three times
  // each, so the number of distinct colours stays 17.
  auto b = std::make_unique<TKVBitmap>(width, 1, kv24RGB);
  for (int32_t x = 0; x < width; ++x) Pixel(*b, x, 0) = colours[size_t(x) % colours.size()];
  return b;
}

// The fixed seed makes the list the same on every run. The linear search keeps the entries
// distinct, which the tests rely on when they choose a count just above the palette size.
std::vector<TRGB> DistinctColours(int32_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<TRGB> colours;
  while (int32_t(colours.size()) < count) {
    const TRGB c{uint8_t(random()), uint8_t(random()), uint8_t(random())};
    // Greys are dropped so that a strip made from these colours cannot count as a grey image and
    // take the ramp instead of the route under test.
    if (c.r == c.g && c.g == c.b) continue;
    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  }
  return colours;
}

// Sum of the absolute channel differences, from 0 to 765. The bytes are promoted to int before
// subtracting, so nothing wraps.
int32_t Distance(const TRGB& a, const TRGB& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

}  // namespace

TEST(Quantizer, FewColoursKeepFirstAppearanceOrder) {
  const std::vector<TRGB> colours = {{9, 200, 3}, {250, 1, 7}, {0, 0, 1}, {77, 66, 55}, {5, 5, 200}};
  // First appearances run 3, 0, 1, 2, 4; the repeats of 3 and 0 must not take a second entry. Five
  // colours fit in 16 entries, so they are kept exactly.
  auto image = Strip({colours[3], colours[0], colours[3], colours[1], colours[2], colours[4], colours[0]}, 7);
  std::vector<TRGB> palette(16, kSentinel);
  TKVQuantizer q(image.get(), palette, 16);
  const std::vector<TRGB> order = {colours[3], colours[0], colours[1], colours[2], colours[4]};
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(palette[i], order[i]) << i;
    EXPECT_EQ(q.GetRGBIndex(order[i]), int32_t(i));
  }
  for (size_t i = 5; i < 16; ++i) EXPECT_EQ(palette[i], kSentinel) << i;
  // an absent colour gets the nearest written entry, never -1
  EXPECT_EQ(q.GetRGBIndex(TRGB{6, 6, 190}), 4);
}

TEST(Quantizer, SeventeenColoursGoToMedianCut) {
  const std::vector<TRGB> colours = DistinctColours(17, 1);
  // 17 colours are one more than the 16 entries hold, the smallest case that cannot be kept
  // exactly. The median cut run into direct serves as the reference for both the palette and the
  // lookups.
  auto image = Strip(colours, 17 * 3);
  std::vector<TRGB> palette(16, kSentinel), direct(16, kSentinel);
  TKVQuantizer q(image.get(), palette, 16);
  TMedianCutState* state = CreateMedianCutQuantizer(image.get(), direct, 16);
  EXPECT_EQ(palette, direct);
  for (const TRGB& c : colours) EXPECT_EQ(q.GetRGBIndex(c), MedianCutFindIndex(state, c));
  // Only entries below the box count were written; a sentinel after them would fail the
  // multiple-of-8 check.
  for (int32_t i = 0; i < MedianCutBoxCount(state); ++i)
    EXPECT_TRUE(palette[i].r % 8 == 0 && palette[i].g % 8 == 0 && palette[i].b % 8 == 0) << Str(palette[i]);
  FreeMedianCutQuantizer(state);
  // The free call takes the pointer by reference and clears it, so a second use shows up as a null
  // state.
  EXPECT_EQ(state, nullptr);
}

TEST(Quantizer, NetworkIndexIsTheNearestEntry) {
  const std::vector<TRGB> colours = DistinctColours(3000, 2);
  auto image = Strip(colours, 6000);
  std::vector<TRGB> palette(256, kSentinel);
  TKVQuantizer q(image.get(), palette, 256);
  int32_t notMultipleOf8 = 0;
  // Median cut entries have their low three bits clear in each channel, so a single entry with one
  // of those bits set proves another route was taken.
  for (const TRGB& c : palette) notMultipleOf8 += (c.r | c.g | c.b) & 7 ? 1 : 0;
  EXPECT_GT(notMultipleOf8, 0) << "the network, not median cut, made this palette";
  std::mt19937 random(3);
  for (int i = 0; i < 4000; ++i) {
    // The first 3000 lookups are colours of the image, the last 1000 arbitrary ones that the
    // palette was not built for.
    const TRGB c = i < 3000 ? colours[size_t(i)] : TRGB{uint8_t(random()), uint8_t(random()), uint8_t(random())};
    const int32_t index = q.GetRGBIndex(c);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 256);
    int32_t best = 1000;
    for (const TRGB& p : palette) best = std::min(best, Distance(p, c));
    // Distances are compared rather than indexes, because two entries can be equally near and
    // either is a right answer. The start value of 1000 lies above the largest possible distance,
    // 765.
    ASSERT_EQ(Distance(palette[size_t(index)], c), best) << Str(c);
  }
}

TEST(Quantizer, SmallImagesLearnWithoutReadingPastTheirPixels) {
  // 200 pixels: the 499-pixel sample step wraps more than once
  auto image = Strip(DistinctColours(200, 4), 200);
  std::vector<TRGB> palette(128, kSentinel);
  // 200 distinct colours do not fit in 128 entries, so exact copying is ruled out. The check below
  // only bounds the index; the main point is that construction gets through so few pixels.
  TKVQuantizer q(image.get(), palette, 128);
  EXPECT_LT(q.GetRGBIndex(TRGB{10, 20, 30}), 128);
}

TEST(Quantizer, GreyImageGetsTheRamp) {
  auto image = std::make_unique<TKVBitmap>(256, 1, kv24RGB);
  for (int32_t x = 0; x < 256; ++x) Pixel(*image, x, 0) = Grey(uint8_t(x));
  std::vector<TRGB> palette(16, kSentinel);
  TKVQuantizer q(image.get(), palette, 16);
  // Ramp entry i is i * 256 / 16. The lookup uses the inverse with truncation, not the nearest
  // entry: grey 15 gives 15 * 16 / 256 = 0, although entry 1 (16) is closer.
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(palette[size_t(i)], Grey(uint8_t(i * 16)));
  for (int32_t r = 0; r < 256; ++r) EXPECT_EQ(q.GetRGBIndex(Grey(uint8_t(r))), r * 16 / 256);

  // other single-channel formats count as grey too
  TKVBitmap grey16(4, 4, kv16g);
  // The pixels are left unset, since the format alone decides here. Three entries give 256 / 3 =
  // 85 and 512 / 3 = 170, both truncated.
  std::vector<TRGB> three(3, kSentinel);
  TKVQuantizer q3(&grey16, three, 3);
  EXPECT_EQ(three, (std::vector<TRGB>{Grey(0), Grey(85), Grey(170)}));
}

TEST(Quantizer, PaletteImagePassesItsPaletteThrough) {
  TKVBitmap image(2, 2, kv8p);
  for (int32_t i = 0; i < 256; ++i) image.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  image.SetPalette(5, image.GetPalette(3));  // a duplicate keeps its first index
  // Only the first 8 of 256 entries fit. They are copied in place, duplicate included, so indexes
  // stay those of the image; the lookup of entry 5 still answers 3, the first match.
  std::vector<TRGB> palette(8, kSentinel);
  TKVQuantizer q(&image, palette, 8);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(palette[size_t(i)], image.GetPalette(i));
  EXPECT_EQ(q.GetRGBIndex(image.GetPalette(6)), 6);
  EXPECT_EQ(q.GetRGBIndex(image.GetPalette(5)), 3);
  // entry 200 is not among the 8 written: the nearest written one stands for it
  EXPECT_EQ(q.GetRGBIndex(image.GetPalette(200)), 7);

  // a grey palette still answers from the copied entries
  for (int32_t i = 0; i < 256; ++i) image.SetPalette(i, Grey(uint8_t(255 - i)));
  // Entry 2 holds 255 - 2 = 253. The ramp formula would give 253 * 8 / 256 = 7 instead, so this
  // tells the two lookups apart.
  TKVQuantizer greyQ(&image, palette, 8);
  EXPECT_EQ(greyQ.GetRGBIndex(Grey(253)), 2);
}

TEST(Quantizer, MedianCutEdgeCases) {
  std::vector<TRGB> palette(4, kSentinel);
  // Median cut clears the low three bits: 203 becomes 200 and 7 becomes 0. One colour cannot be
  // split, so one box is made and the other entries stay untouched.
  auto one = Uniform(3, 3, TRGB{203, 200, 7});
  TMedianCutState* state = CreateMedianCutQuantizer(one.get(), palette, 4);
  EXPECT_EQ(MedianCutBoxCount(state), 1);
  EXPECT_EQ(palette[0], (TRGB{200, 200, 0}));
  EXPECT_EQ(palette[1], kSentinel);
  FreeMedianCutQuantizer(state);

  auto bw = Strip({Grey(0), Grey(255)}, 10);
  state = CreateMedianCutQuantizer(bw.get(), palette, 2);
  EXPECT_EQ(palette[0], Grey(0));
  EXPECT_EQ(palette[1], Grey(248));
  // 250 is not in the image, but it reduces to 248 as white does and so lands in the same box.
  EXPECT_EQ(MedianCutFindIndex(state, Grey(250)), 1);
  FreeMedianCutQuantizer(state);

  // a pf24bit class-library bitmap is read the same way; other depths are an empty image
  TBitmap vcl;
  vcl.SetPixelFormat(pf24bit);
  vcl.SetSize(2, 1);
  reinterpret_cast<TRGB*>(vcl.ScanLine(0))[0] = TRGB{0, 0, 0};
  reinterpret_cast<TRGB*>(vcl.ScanLine(0))[1] = TRGB{255, 255, 255};
  state = CreateMedianCutQuantizer(&vcl, palette, 2);
  EXPECT_EQ(MedianCutBoxCount(state), 2);
  FreeMedianCutQuantizer(state);
  TKVBitmap grey(2, 2, kv8g);
  // An image without readable pixels still ends with one box, not zero.
  state = CreateMedianCutQuantizer(&grey, palette, 2);
  EXPECT_EQ(MedianCutBoxCount(state), 1);
  FreeMedianCutQuantizer(state);
}

TEST(Quantizer, MedianCutOnAPhotoUsesEveryBox) {
  auto rose = LoadPnm("dib/rose.ppm");
  ASSERT_EQ(rose->GetWidth(), 70);
  std::vector<TRGB> palette(64, kSentinel);
  TMedianCutState* state = CreateMedianCutQuantizer(rose.get(), palette, 64);
  EXPECT_EQ(MedianCutBoxCount(state), 64);
  std::vector<bool> used(64, false);
  for (int32_t y = 0; y < rose->GetHeight(); ++y)
    for (int32_t x = 0; x < rose->GetWidth(); ++x) {
      const TRGB c = Pixel(*rose, x, y);
      const int32_t i = MedianCutFindIndex(state, c);
      ASSERT_LT(i, 64);
      // Marking boxes by lookup shows that each of the 64 is reached by some pixel, so no entry is
      // wasted.
      used[size_t(i)] = true;
      // each colour lands in a box close to it
      ASSERT_LT(Distance(palette[size_t(i)], c), 120) << Str(c);
    }
  EXPECT_EQ(std::count(used.begin(), used.end(), true), 64);
  FreeMedianCutQuantizer(state);
}

TEST(Quantizer, SamplingFactor) {
  const struct {
    int32_t quality;
    int64_t pixels;
    int32_t factor;
  } cases[] = {{-1, 1999, 1},  {-1, 1000, 1},  {-1, 2000, 2},   {-1, 100000, 11}, {-1, 320000, 30},
               {-1, 1LL << 40, 30}, {100, 5000000, 1}, {50, 10, 15}, {0, 10, 30}, {150, 10, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(KVNeuralSamplingFactor(c.quality, c.pixels), c.factor) << c.quality << " " << c.pixels;
}

TEST(Quantizer, ShortPaletteIsNeverWrittenPast) {
  // exact colours, median cut and the grey ramp, each asked for more than 4 entries
  std::vector<TRGB> storage(8, kSentinel);
  // The span covers storage[2] to storage[5]; the two sentinels on each side catch a write before
  // or after it.
  std::span<TRGB> four(storage.data() + 2, 4);
  auto exact = Strip(DistinctColours(10, 5), 10);
  auto many = Strip(DistinctColours(600, 6), 600);
  auto grey = Uniform(4, 4, Grey(9));
  const std::pair<TKVBitmap*, int32_t> cases[] = {{exact.get(), 16}, {many.get(), 300}, {grey.get(), 16}};
  for (auto [image, n] : cases) {
    TKVQuantizer q(image, four, n);
    EXPECT_EQ(q.Colors(), 4);
    EXPECT_LT(q.GetRGBIndex(TRGB{100, 50, 25}), 4);
    EXPECT_EQ(storage[0], kSentinel);
    EXPECT_EQ(storage[1], kSentinel);
    EXPECT_EQ(storage[6], kSentinel);
    EXPECT_EQ(storage[7], kSentinel);
  }
  // With no entries at all the index is still 0, so a caller must check the palette size before
  // using it.
  TKVQuantizer none(many.get(), std::span<TRGB>(), 256);
  EXPECT_EQ(none.GetRGBIndex(TRGB{1, 1, 1}), 0);
}

TEST(Quantizer, FileBackedImageGivesTheSamePalette) {
  auto memory = Strip(DistinctColours(700, 7), 1400);
  TKVBitmap file;
  // Must be set before Allocate, which chooses the storage; the location check below confirms that
  // the choice was a file.
  file.MinFileSize = 0;
  file.Allocate(memory->GetWidth(), 1, kv24RGB);
  ASSERT_EQ(file.GetLocation(), kvFile);
  std::memcpy(file.GetScanLine(0), memory->GetScanLine(0), size_t(memory->GetRowLen()));
  std::vector<TRGB> a(256), b(256);
  TKVQuantizer qa(memory.get(), a, 256), qb(&file, b, 256);
  EXPECT_EQ(a, b);
}

namespace {

// PSNR of one channel (0 blue, 1 green, 2 red) of b against a.
double ChannelPsnr(TKVBitmap& a, TKVBitmap& b, int channel) {
  // Both images must be kv24RGB, with b at least as large as a. Equal channels make the sum 0 and
  // the result infinite, which still passes a floor.
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = 0; y < a.GetHeight(); ++y)
    for (int32_t x = 0; x < a.GetWidth(); ++x, ++n) {
      const uint8_t* p = a.GetScanLine(y) + 3 * x;
      const uint8_t* q = b.GetScanLine(y) + 3 * x;
      sum += double(p[channel] - q[channel]) * (p[channel] - q[channel]);
    }
  return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// The network's learning (winner and neighbours pulled towards each sample, every channel at the
// same rate) decides the palette: a weakened step shows in the PSNR of a channel on this photo.
TEST(Quantizer, LearntPaletteReachesItsQuality) {
  auto rose = LoadPnm("dib/rose.ppm");
  TKVBitmap reduced;
  // The conversion works in place, so it runs on a copy and rose stays as the reference.
  reduced.Assign(rose.get());
  _ConvertToEx(&reduced, 256, {}, nullptr, nullptr);
  ASSERT_EQ(reduced.GetPixelFormat(), kv24RGB);
  // learnt: blue 31.28, green 33.58, red 31.46 dB; a channel learning 10 times slower loses 0.8 to 1.6
  const double floors[] = {31.0, 33.2, 31.2};
  for (int channel = 0; channel < 3; ++channel) EXPECT_GE(ChannelPsnr(reduced, *rose, channel), floors[channel]) << channel;
}

}  // namespace
