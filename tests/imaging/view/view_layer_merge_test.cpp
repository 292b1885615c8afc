// Merges of two layers give the pixels they gave before the merge worked row by row: digests of
// every merged byte (and alpha), taken from the earlier per-pixel code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend.h"
#include "imaging/core/engines/resample.h"
#include "imaging/view/image_view.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

// The text has sixteen lowercase digits with leading zeros, the form of the digests in kCases, so
// a value with a small top half still compares equal. Sixteen digits and the terminator fit the 20
// bytes.
std::string Hex(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// An aggregate whose last fields have defaults, so a row of kCases may stop early. {13, 9,
// kv24RGB, true, -4, 12, 41, 27, 255} is a 13 x 9 bitmap shown at 41 x 27 with its top-left corner
// at (-4, 12).
struct TLayerSpec {
  int32_t width, height;
  TKVPixelFormat format;
  bool alpha;
  int32_t posX, posY;
  int32_t shownWidth = 0, shownHeight = 0;  // 0: the bitmap's own size
  int32_t transparency = 255;
};

// A pattern where neighbouring pixels differ in every channel, converted to the format; the
// alpha runs through fully transparent, partial and opaque stretches.
void Paint(TKVLayer& layer, const TLayerSpec& spec, int seed, bool fileBacked) {
  TKVBitmap& image = *layer.Bitmap;
  // Goes in ahead of Allocate, so the threshold is already 0 when the rows get their storage.
  if (fileBacked) image.MinFileSize = 0;
  // The pattern is written as TRGB triples, so the bitmap starts as 24-bit whatever format the
  // spec names.
  image.Allocate(spec.width, spec.height, kv24RGB);
  for (int32_t y = 0; y < spec.height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(image.GetScanLine(y));
    for (int32_t x = 0; x < spec.width; ++x)
      row[x] = TRGB{uint8_t(x * 37 + y * 11 + seed), uint8_t((x * 5) ^ (y * 23 + seed * 3)),
                    uint8_t(x * y + seed * 7)};
  }
  if (spec.alpha)
    for (int32_t y = 0; y < spec.height; ++y)
      for (int32_t x = 0; x < spec.width; ++x) {
        // With seed 1 in row 0, x = 0 gives v = 1 and alpha 0, x = 3 gives 88 and is kept, and x =
        // 7 gives 204 and alpha 255.
        const int v = (x * 29 + y * 17 + seed) % 256;
        image.SetAlpha(x, y, uint8_t(v < 64 ? 0 : v > 190 ? 255 : v));
      }
  // Conversion has to follow the pixel loop: a kv1g or kv8g row is shorter than the three bytes
  // per pixel written above.
  if (spec.format != kv24RGB) image.SetPixelFormat(spec.format);
  layer.PosX = spec.posX;
  layer.PosY = spec.posY;
  layer.Width = spec.shownWidth;
  layer.Height = spec.shownHeight;
  layer.Transparency = spec.transparency;
}

// One row of the table. The mask spec is read only when masked is true, which is why unmasked rows
// leave it as {}.
struct TMergeCase {
  const char* name;
  TLayerSpec lower, upper;
  bool masked;
  TLayerSpec mask;
  TKVRenderOperation operation;
  TResampleFilter filter;
  bool crop, fileBacked;
  const char* digest;
};

// Each digest holds for the exact pattern of Paint, the seeds 1, 90 and 170 and the background
// 0x336699 used below. Changing one of these changes the merged bytes and makes the stored digests
// useless as a reference.
const TMergeCase kCases[] = {
    {"alpha over alpha, overlapping, upper above and right",
     {37, 23, kv24RGB, true, 0, 0, 0, 0, 230}, {29, 31, kv24RGB, true, 20, -7, 0, 0, 200}, false, {},
     kvlNormal, rfNone, false, false, "e8ef5f5da0b4129b"},
    {"stretched upper with a filter, cropped to the layers",
     {40, 30, kv24RGB, false, 3, 5}, {13, 9, kv24RGB, true, -4, 12, 41, 27, 255}, false, {},
     kvlMul, rfBilinear, true, false, "1b5af9be557f0f13"},
    {"1-bit lower, 48-bit upper, stretched mask",
     {33, 21, kv1g, false, 0, 0}, {25, 19, kv48RGB, true, 11, 4, 0, 0, 180}, true,
     {10, 8, kv8g, false, 2, 3, 30, 20},
     kvlHue, rfNone, false, false, "1242039fee6afac8"},
    {"grey layers, lower shrunk and left of the upper, opaque upper",
     {50, 40, kv8g, true, -6, 2, 31, 17, 255}, {19, 22, kv8g, false, 9, 0, 0, 0, 255}, false, {},
     kvlScreen, rfLanczos3, true, false, "63dabcdfe599496b"},
    {"layers apart, background between them",
     {12, 10, kv24RGB, false, 0, 0}, {14, 9, kv24RGB, true, 30, 15, 0, 0, 255}, false, {},
     kvlAdd, rfNone, false, false, "2e01ebc59dd1960d"},
    {"rows in temporary files, mask smaller than the upper",
     {45, 27, kv24RGB, true, 0, 0, 0, 0, 255}, {35, 30, kv24RGB, true, 7, 5, 0, 0, 255}, true,
     {20, 12, kv8g, false, 10, 9},
     kvlOverlay, rfNone, false, true, "19d133f41beeca3b"},
    {"opacities past 0..255, as a layers block may hold them",
     {21, 18, kv24RGB, true, 0, 0, 0, 0, -20}, {16, 15, kv24RGB, false, 5, 4, 0, 0, 300}, true,
     {16, 15, kv8g, false, 5, 4},
     kvlNormal, rfNone, false, false, "114a4f1052dfed6a"},
    {"lower opacity below 0 under an upper layer with clear pixels",
     {21, 18, kv24RGB, true, 0, 0, 0, 0, -20}, {16, 15, kv24RGB, true, 5, 4}, false, {},
     kvlNormal, rfNone, false, false, "0e6af22a36e2efd3"},
    {"lower opacity above 255 under an upper layer with clear pixels",
     {21, 18, kv24RGB, false, 0, 0, 0, 0, 300}, {16, 15, kv24RGB, true, 5, 4}, false, {},
     kvlDiv, rfNone, true, false, "c008a5320e4f9ec0"},
};

// Paints fresh layers for each row of the table and merges them into a new bitmap, so no state
// passes between cases. A failure shows the case name and the two digests, but not which pixel
// differs.
TEST(LayerMergePixels, EveryByteAsBefore) {
  for (const TMergeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TKVLayer lower(nullptr, false, nullptr), upper(nullptr, false, nullptr), mask(nullptr, false, nullptr);
    Paint(lower, c.lower, 1, c.fileBacked);
    Paint(upper, c.upper, 90, c.fileBacked);
    upper.Operation = c.operation;
    if (c.masked) {
      Paint(mask, c.mask, 170, c.fileBacked);
      mask.IsMask = true;
    }
    TKVBitmap merged;
    KVLayersMerge(&lower, &upper, c.masked ? &mask : nullptr, &merged, c.filter, TColor(0x336699), c.crop);
    EXPECT_EQ(Hex(BitmapDigest(merged)), c.digest);
  }
}

// Layers shown at negative widths (a layers block may hold them) cover no columns: the merge of
// the two, cropped to them, is empty, into a destination that held pixels as the view's does.
TEST(LayerMergePixels, LayersShownAtNegativeWidthsLeaveAnEmptyRaster) {
  // The lower layer would run from column 5 to 5 - 3 = 2 and the upper from 6 to 6 - 2 = 4, so
  // neither has a column to show.
  TKVLayer lower(nullptr, false, nullptr), upper(nullptr, false, nullptr);
  Paint(lower, {6, 21, kv24RGB, false, 5, 3, -3, 0}, 1, false);
  Paint(upper, {4, 5, kv24RGB, true, 6, 2, -2, 0}, 90, false);
  TKVBitmap merged;
  merged.Allocate(3, 3, kv24RGB);
  KVLayersMerge(&lower, &upper, nullptr, &merged, rfNone, TColor(0x336699), true);
  EXPECT_EQ(merged.GetWidth(), 0);
  // Shown heights of 0 mean the bitmaps' own heights: rows 3 to 23 and 2 to 6. Together they span
  // rows 2 to 23, which makes 22 even though the width is 0.
  EXPECT_EQ(merged.GetHeight(), 22);
}

// Counts the rows read from it.
class TCountingBitmap : public TKVBitmap {
public:
  int64_t rowsRead = 0;
  uint8_t* GetScanLine(int32_t row) override {
    // Counts calls, not distinct rows, so fetching the same row twice shows up as two.
    ++rowsRead;
    return TKVBitmap::GetScanLine(row);
  }
};

TEST(LayerMergePixels, EachLayerRowIsReadOnce) {
  auto* lowerPixels = new TCountingBitmap;
  auto* upperPixels = new TCountingBitmap;
  // The layers get the counting bitmaps here, and the test keeps the raw pointers to read the
  // counters after the merge.
  TKVLayer lower(nullptr, true, lowerPixels), upper(nullptr, true, upperPixels);
  Paint(lower, {300, 40, kv24RGB, true, 0, 0}, 1, false);
  Paint(upper, {200, 30, kv24RGB, true, 50, 5, 0, 0, 128}, 90, false);
  // Paint fetches rows through the same override, so the counters restart here to leave just the
  // merge's own reads.
  lowerPixels->rowsRead = upperPixels->rowsRead = 0;
  TKVBitmap merged;
  KVLayersMerge(&lower, &upper, nullptr, &merged, rfNone, 0, false);
  // The counts equal the bitmap heights. Fetching the row anew for each pixel would give 300 * 40
  // = 12000 here and 200 * 30 = 6000 for the upper layer.
  EXPECT_EQ(lowerPixels->rowsRead, 40);
  EXPECT_EQ(upperPixels->rowsRead, 30);
}

}  // namespace
