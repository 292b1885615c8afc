/*
 * Draws small bitmaps with computable pixels onto destinations that mostly start in a marker
 * colour, then compares the result with values worked out here, so both wrong colours and strays
 * outside the rectangle show. Most tests go through Draw; those about state the caller keeps
 * between paints go through Call, which hands over the row cache and the column and row tables.
 * Some subclasses of TKVBitmap inject failures to show that painting does not raise, and
 * TCanvasBitmap offers a canvas whose pixels can be read back. Filtered draws are compared with
 * the resampling functions called directly.
 */
#include "imaging/core/render.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend.h"
#include "imaging/core/engines/resample.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/graphics_types.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {

const TRGB kMarker{1, 2, 3};

// Takes red, green, blue in reading order and swaps them, because TRGB stores blue first; the
// literal TRGB{1, 2, 3} therefore has blue 1 and red 3.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

void FillRgb(TKVBitmap& bitmap, TRGB color) {
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap.GetScanLine(y));
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x) row[x] = color;
  }
  bitmap.FreeAllMaps();
}

// Distinct pixels: (x * 23 + y * 7 + seed, x * 5 + y * 41, x * y + seed * 3).
TRGB PatternPixel(int32_t x, int32_t y, int seed) {
  // Each channel wraps at 256. Pixel 2,1 with seed 0 is 53, 51, 2; the seed moves red and blue but
  // not green.
  return Rgb(uint8_t(x * 23 + y * 7 + seed), uint8_t(x * 5 + y * 41), uint8_t(x * y + seed * 3));
}

std::unique_ptr<TKVBitmap> PatternRgb(int32_t w, int32_t h, int seed = 0, TKVLocation location = kvMemory) {
  auto bitmap = BitmapAt(location, w, h, kv24RGB);
  for (int32_t y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) row[x] = PatternPixel(x, y, seed);
  }
  bitmap->FreeAllMaps();
  return bitmap;
}

std::unique_ptr<TKVBitmap> Canvas24(int32_t w, int32_t h, TRGB background = kMarker, TKVLocation location = kvMemory) {
  auto bitmap = BitmapAt(location, w, h, kv24RGB);
  FillRgb(*bitmap, background);
  return bitmap;
}

// Collects the picture row by row without row padding, so two whole images can be compared in one
// expectation.
std::vector<TRGB> Pixels(TKVBitmap& bitmap) {
  std::vector<TRGB> all;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x) all.push_back(Rgb24(bitmap, x, y));
  return all;
}

// Right and Bottom of both rectangles carry a width and a height here, not edges: {4, 3, 6, 5}
// covers columns 4 to 9 and rows 3 to 7. The operation comes before the filter, the reverse of
// RenderToTKVBitmapEx.
void Draw(TKVBitmap& source, TKVBitmap& dest, TRect d, TRect s, int32_t transparency = 255,
          TKVRenderOperation op = kvlNormal, TResampleFilter filter = rfNone) {
  source.RenderToTKVBitmapEx(&dest, d.Left, d.Top, d.Right, d.Bottom, s.Left, s.Top, s.Right, s.Bottom, transparency,
                             filter, op);
}

// Reads a binary PPM (maxval 255) into a kv24RGB bitmap.
std::unique_ptr<TKVBitmap> ReadPpm(const std::string& name) {
  std::ifstream in(std::string(BRELLWICK_TEST_DATA) + "/render/" + name, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  // Skips the single whitespace after maxval; otherwise it would be read as the first red byte and
  // shift every pixel by one byte.
  in.get();
  // A file that failed to open leaves magic empty and so ends here too, before a bitmap is
  // allocated.
  if (magic != "P6" || maxval != 255 || w <= 0 || h <= 0) throw std::runtime_error("bad fixture " + name);
  auto bitmap = BitmapAt(kvMemory, w, h, kv24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      char rgb[3];
      in.read(rgb, 3);
      row[x] = Rgb(uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]));
    }
  }
  // A short read leaves the stream in a failed state that later reads do not clear, so one check
  // after the loops is enough.
  if (!in) throw std::runtime_error("short fixture " + name);
  return bitmap;
}

// ---- geometry ----

TEST(Render, DoublingAndNegativeOrigin) {
  auto source = PatternRgb(10, 10);
  auto dest = Canvas24(20, 20);
  Draw(*source, *dest, {0, 0, 20, 20}, {0, 0, 10, 10});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(Rgb24(*dest, x, y), PatternPixel(x / 2, y / 2, 0)) << x << "," << y;

  dest = Canvas24(10, 10);
  // The rectangle starts five pixels before the canvas, so pixel 0,0 shows source 5,5 and the
  // drawn part ends after column and row 4.
  Draw(*source, *dest, {-5, -5, 10, 10}, {0, 0, 10, 10});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(Rgb24(*dest, x, y), x < 5 && y < 5 ? PatternPixel(x + 5, y + 5, 0) : kMarker) << x << "," << y;
}

TEST(Render, OneToOneIsAnExactCopyOfTheRectangle) {
  auto source = PatternRgb(12, 9);
  auto dest = Canvas24(15, 15);
  Draw(*source, *dest, {4, 3, 6, 5}, {2, 1, 6, 5});
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 15; ++x) {
      const bool inside = x >= 4 && x < 10 && y >= 3 && y < 8;
      ASSERT_EQ(Rgb24(*dest, x, y), inside ? PatternPixel(x - 2, y - 2, 0) : kMarker) << x << "," << y;
    }
}

TEST(Render, SourceRectanglePastTheSourceIsCutThere) {
  // 5 columns remain after xSrc 5: they are drawn at the asked scale, the rest is left alone.
  auto source = PatternRgb(10, 10);
  auto dest = Canvas24(20, 20);
  Draw(*source, *dest, {0, 0, 20, 20}, {5, 0, 10, 10});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(Rgb24(*dest, x, y), x < 10 ? PatternPixel(5 + x / 2, y / 2, 0) : kMarker) << x << "," << y;
  dest = Canvas24(20, 20);
  // From column 5 and row 6 a 10 x 10 source has 5 columns and 4 rows left, so destination 4,3 is
  // the last pixel drawn.
  Draw(*source, *dest, {0, 0, 10, 10}, {5, 6, 10, 10});  // equal sizes asked
  EXPECT_EQ(Rgb24(*dest, 4, 3), PatternPixel(9, 9, 0));
  EXPECT_EQ(Rgb24(*dest, 5, 3), kMarker);
  EXPECT_EQ(Rgb24(*dest, 4, 4), kMarker);
}

TEST(Render, NothingDrawnForEmptyOrOutsideRectangles) {
  auto source = PatternRgb(4, 4);
  // Zero width and height, starts at the right and bottom edge of the 8 x 8 canvas, an area that
  // ends just left of it, and a negative width.
  const TRect cases[] = {{0, 0, 0, 4}, {0, 0, 4, 0}, {8, 0, 4, 4}, {0, 8, 4, 4}, {-4, 0, 4, 4}, {0, 0, -4, 4}};
  for (const TRect& d : cases) {
    auto dest = Canvas24(8, 8);
    Draw(*source, *dest, d, {0, 0, 4, 4});
    EXPECT_EQ(Pixels(*dest), Pixels(*Canvas24(8, 8))) << d.Left << "," << d.Top << "," << d.Right << "," << d.Bottom;
  }
}

TEST(Render, ZoomsMatchImageMagickSample) {
  auto source = ReadPpm("src.ppm");
  for (int zoom : {2, 3}) {
    auto want = ReadPpm("zoom" + std::to_string(zoom) + ".ppm");
    auto dest = Canvas24(want->GetWidth(), want->GetHeight());
    Draw(*source, *dest, {0, 0, dest->GetWidth(), dest->GetHeight()}, {0, 0, source->GetWidth(), source->GetHeight()});
    EXPECT_EQ(Pixels(*dest), Pixels(*want)) << zoom;
  }
}

// ---- weights and display settings ----

TEST(Render, TransparencyAndAlphaWeights) {
  auto white = Canvas24(2, 1, Rgb(255, 255, 255));
  auto dest = Canvas24(2, 1, Rgb(0, 0, 0));
  Draw(*white, *dest, {0, 0, 2, 1}, {0, 0, 2, 1}, 128);
  EXPECT_EQ(Rgb24(*dest, 0, 0), Rgb(127, 127, 127));

  // v = min(Transparency, alpha); d + floor((n - d) * v / 256), also downwards.
  struct {
    int transparency, alpha, source, dest, want;
  } cases[] = {{200, 100, 255, 0, 99},  {60, 250, 255, 0, 59},  {255, 255, 255, 0, 254},
               {255, 0, 255, 0, 0},     {255, 128, 0, 255, 127}, {100, 255, 10, 200, 125}};
  // The floor also holds for negative differences: 0 over 255 at weight 128 gives -127.5, taken as
  // -128, hence 127. In the third case alpha is in use, so weight 255 still divides by 256 and
  // white over black ends at 254.
  for (const auto& c : cases) {
    auto source = Canvas24(1, 1, Rgb(uint8_t(c.source), uint8_t(c.source), uint8_t(c.source)));
    source->GetAlphaChannel()->GetScanLine(0)[0] = uint8_t(c.alpha);
    // While Full is true the alpha samples are ignored, as FullAlphaIsNotUsed shows, and the
    // weight under test would have no effect.
    source->GetAlphaChannel()->Full = false;
    auto target = Canvas24(1, 1, Rgb(uint8_t(c.dest), uint8_t(c.dest), uint8_t(c.dest)));
    Draw(*source, *target, {0, 0, 1, 1}, {0, 0, 1, 1}, c.transparency);
    EXPECT_EQ(Rgb24(*target, 0, 0).g, c.want) << c.transparency << " " << c.alpha;
  }
}

TEST(Render, FullAlphaIsNotUsed) {
  auto source = PatternRgb(6, 4);
  TKVBitmap& alpha = *source->GetAlphaChannel();
  // Source pixel 1,1 covers destination 2..3 by 2..3 after doubling; the last check reads 2,2,
  // which keeps the marker once alpha counts.
  alpha.GetScanLine(1)[1] = 0;
  alpha.Full = true;  // claimed opaque: drawn as without alpha
  auto plain = PatternRgb(6, 4);
  auto a = Canvas24(12, 8), b = Canvas24(12, 8);
  Draw(*source, *a, {0, 0, 12, 8}, {0, 0, 6, 4});
  Draw(*plain, *b, {0, 0, 12, 8}, {0, 0, 6, 4});
  EXPECT_EQ(Pixels(*a), Pixels(*b));
  alpha.Full = false;
  a = Canvas24(12, 8);
  Draw(*source, *a, {0, 0, 12, 8}, {0, 0, 6, 4});
  EXPECT_EQ(Rgb24(*a, 2, 2), kMarker);
}

TEST(Render, ContrastAndOffsetsOfRgb) {
  auto source = PatternRgb(5, 5);
  // At -100 the contrast factor is 1 - sqrt(100) / 10 = 0, so each sample collapses to the middle
  // value 128.
  source->Contrast = -100;
  auto dest = Canvas24(5, 5);
  Draw(*source, *dest, {0, 0, 5, 5}, {0, 0, 5, 5});
  for (const TRGB& p : Pixels(*dest)) ASSERT_EQ(p, Rgb(128, 128, 128));

  // c' = clamp((c + offset - 128) * k16 div 65536 + 128), k = 10 / 10 + 1 = 2.
  auto one = Canvas24(1, 1, Rgb(100, 150, 200));
  one->Contrast = 10;
  // Channel 0 is red and 2 is blue. Red: (100 + 20 - 128) * 2 + 128 = 112; green, with no offset:
  // (150 - 128) * 2 + 128 = 172; blue: (200 - 30 - 128) * 2 + 128 = 212.
  one->SetChannelOffset(0, 20);
  one->SetChannelOffset(2, -30);
  EXPECT_TRUE(one->ChannelOffsetActive);
  dest = Canvas24(1, 1);
  Draw(*one, *dest, {0, 0, 1, 1}, {0, 0, 1, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0), Rgb(112, 172, 212));
  one->SetChannelOffset(0, 0);
  one->SetChannelOffset(2, 0);
  EXPECT_FALSE(one->ChannelOffsetActive);
  EXPECT_EQ(one->GetChannelOffset(7), 0);
}

TEST(Render, GrayDisplayRanges) {
  auto gray = BitmapAt(kvMemory, 3, 1, kv8g);
  const uint8_t samples[] = {50, 150, 250};
  std::copy(std::begin(samples), std::end(samples), gray->GetScanLine(0));
  gray->BlackValue = 100;
  gray->WhiteValue = 200;
  auto dest = Canvas24(3, 1);
  Draw(*gray, *dest, {0, 0, 3, 1}, {0, 0, 3, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0).r, 0);
  EXPECT_EQ(Rgb24(*dest, 1, 0).r, 127);
  EXPECT_EQ(Rgb24(*dest, 2, 0).r, 255);

  auto g16 = BitmapAt(kvMemory, 4, 1, kv16g);
  const uint16_t words[] = {0x1234, 30000, 40000, 65535};
  std::memcpy(g16->GetScanLine(0), words, sizeof words);
  dest = Canvas24(4, 1);
  Draw(*g16, *dest, {0, 0, 4, 1}, {0, 0, 4, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0).g, 0x12);  // no range: the high byte
  g16->BlackValue = 30000.7;               // the integer bounds are 30000 .. 40000
  g16->WhiteValue = 40000.2;
  Draw(*g16, *dest, {0, 0, 4, 1}, {0, 0, 4, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0).g, 0);
  EXPECT_EQ(Rgb24(*dest, 1, 0).g, 0);
  EXPECT_EQ(Rgb24(*dest, 2, 0).g, 255);  // 10000 / 9999.5 x 255 = 255.01
  // 39999 shows that the result is truncated: 9999 / 9999.5 x 255 = 254.99 is drawn as 254, and
  // 31000 gives 25.5, drawn as 25.
  std::memcpy(g16->GetScanLine(0), std::vector<uint16_t>{35000, 31000, 39000, 39999}.data(), 8);
  Draw(*g16, *dest, {0, 0, 4, 1}, {0, 0, 4, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0).g, 127);  // 5000 / 9999.5 x 255 = 127.5
  EXPECT_EQ(Rgb24(*dest, 1, 0).g, 25);
  EXPECT_EQ(Rgb24(*dest, 3, 0).g, 254);

  auto f = BitmapAt(kvMemory, 5, 1, kv32f);
  // Covers the middle, both clamps and NaN, which is expected to come out black.
  const float values[] = {0.5f, -1.0f, 2.0f, 0.25f, std::nanf("")};
  std::memcpy(f->GetScanLine(0), values, sizeof values);
  dest = Canvas24(5, 1);
  Draw(*f, *dest, {0, 0, 5, 1}, {0, 0, 5, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0).b, 127);
  EXPECT_EQ(Rgb24(*dest, 1, 0).b, 0);
  EXPECT_EQ(Rgb24(*dest, 2, 0).b, 255);
  EXPECT_EQ(Rgb24(*dest, 4, 0).b, 0);
  f->BlackValue = 0.25;
  f->WhiteValue = 0.75;
  Draw(*f, *dest, {0, 0, 5, 1}, {0, 0, 5, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0).b, 127);  // (0.5 - 0.25) / 0.5 x 255
  EXPECT_EQ(Rgb24(*dest, 1, 0).b, 0);
  EXPECT_EQ(Rgb24(*dest, 2, 0).b, 255);
  EXPECT_EQ(Rgb24(*dest, 3, 0).b, 0);
}

// Keeps the kv8p format but reports an empty palette, so the drawing code meets indices it has no
// colours for.
class TPaletteless : public TKVBitmap {
public:
  using TKVBitmap::TKVBitmap;
  int32_t GetPaletteLen() override { return 0; }
};

TEST(Render, OtherFormats) {
  auto bw = BitmapAt(kvMemory, 9, 1, kv1g);
  // The leftmost pixel is the highest bit, so this sets pixels 0 and 2; the ninth pixel is the top
  // bit of the second byte. A set bit is white.
  bw->GetScanLine(0)[0] = 0b10100000;
  bw->GetScanLine(0)[1] = 0b10000000;
  auto dest = Canvas24(9, 1);
  Draw(*bw, *dest, {0, 0, 9, 1}, {0, 0, 9, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0), Rgb(255, 255, 255));
  EXPECT_EQ(Rgb24(*dest, 1, 0), Rgb(0, 0, 0));
  EXPECT_EQ(Rgb24(*dest, 2, 0), Rgb(255, 255, 255));
  EXPECT_EQ(Rgb24(*dest, 8, 0), Rgb(255, 255, 255));

  auto p = BitmapAt(kvMemory, 2, 1, kv8p);
  p->SetPalette(7, Rgb(9, 8, 7));
  p->SetPalette(200, Rgb(1, 100, 200));
  p->GetScanLine(0)[0] = 200;
  p->GetScanLine(0)[1] = 7;
  Draw(*p, *dest, {0, 0, 2, 1}, {0, 0, 2, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0), Rgb(1, 100, 200));
  EXPECT_EQ(Rgb24(*dest, 1, 0), Rgb(9, 8, 7));

  // A palette image that has no palette draws nothing.
  TPaletteless bare(2, 1, kv8p);
  ASSERT_EQ(bare.GetPaletteLen(), 0);
  dest = Canvas24(2, 1);
  Draw(bare, *dest, {0, 0, 2, 1}, {0, 0, 2, 1}, 100);
  Draw(bare, *dest, {0, 0, 2, 1}, {0, 0, 2, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0), kMarker);

  auto cmyk = BitmapAt(kvMemory, 1, 1, kvCMYK);
  const TCMYK ink{255, 255, 255, 255};  // no ink: white
  std::memcpy(cmyk->GetScanLine(0), &ink, 4);
  Draw(*cmyk, *dest, {0, 0, 1, 1}, {0, 0, 1, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0), Rgb(255, 255, 255));

  auto lab = BitmapAt(kvMemory, 1, 1, kvCIELab);
  const TCIELab black{0, 0, 0};
  std::memcpy(lab->GetScanLine(0), &black, 3);
  Draw(*lab, *dest, {0, 0, 1, 1}, {0, 0, 1, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0), Rgb(0, 0, 0));
}

// ---- operations ----

TEST(Render, EveryOperationOfRgbSourcesIsAPerPixelBlend) {
  auto source = PatternRgb(16, 16, 3);
  auto wide = BitmapAt(kvMemory, 16, 16, kv48RGB);
  for (int y = 0; y < 16; ++y) {
    auto* row = reinterpret_cast<TRGB48*>(wide->GetScanLine(y));
    for (int x = 0; x < 16; ++x) {
      const TRGB p = PatternPixel(x, y, 3);
      // The high byte is the 24-bit pattern and the low bytes are nonzero, so the blend must
      // depend on the high byte alone for both sources to match. TRGB48 takes red first, unlike
      // TRGB.
      row[x] = TRGB48{uint16_t(p.r << 8 | 0x55), uint16_t(p.g << 8 | 0xAA), uint16_t(p.b << 8 | 0x0F)};
    }
  }
  for (int op = 0; op <= 38; ++op) {
    const auto operation = static_cast<TKVRenderOperation>(op);
    for (TKVBitmap* s : {source.get(), wide.get()}) {
      for (int transparency : {255, 90}) {
        auto dest = PatternRgb(16, 16, 11);
        Draw(*s, *dest, {0, 0, 16, 16}, {0, 0, 16, 16}, transparency, operation);
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) {
            const TRGB bg = PatternPixel(x, y, 11);
            // KVBlend blends into its second argument, so n enters as the background and leaves as
            // the full-strength result.
            TRGB n = bg;
            KVBlend(PatternPixel(x, y, 3), n, operation);
            TRGB want = n;
            // The weight applies to the operation's result, not to the source colour. At 255 the
            // result is taken unscaled, since 255 / 256 would fall short of it. The shift rounds
            // down: a difference of -10 at 90 gives -900 >> 8 = -4.
            if (transparency < 255) {
              want.b = uint8_t(bg.b + (((n.b - bg.b) * transparency) >> 8));
              want.g = uint8_t(bg.g + (((n.g - bg.g) * transparency) >> 8));
              want.r = uint8_t(bg.r + (((n.r - bg.r) * transparency) >> 8));
            }
            ASSERT_EQ(Rgb24(*dest, x, y), want) << "op " << op << " format " << int(s->GetPixelFormat()) << " at " << x
                                                << "," << y << " transparency " << transparency;
          }
      }
    }
  }
}

TEST(Render, Rgb48AdjustsInWordUnits) {
  // c = w + offset - 32768, c' = clamp(trunc(c k + 32768) shr 8), k = 1 - sqrt(25) / 10 = 0.5
  auto wide = BitmapAt(kvMemory, 1, 1, kv48RGB);
  // Red: 60000 - 32768 = 27232, halved and moved back gives 46384. Green gets the offset first:
  // 3000 - 32768 = -29768 gives 17884. Blue sits at the midpoint and stays at 32768, high byte
  // 128.
  const TRGB48 p{60000, 1000, 32768};
  std::memcpy(wide->GetScanLine(0), &p, 6);
  wide->Contrast = -25;
  wide->SetChannelOffset(1, 2000);
  auto dest = Canvas24(1, 1);
  Draw(*wide, *dest, {0, 0, 1, 1}, {0, 0, 1, 1});
  EXPECT_EQ(Rgb24(*dest, 0, 0), Rgb(uint8_t(46384 >> 8), uint8_t(17884 >> 8), 128));
}

// ---- caller-kept state ----

struct TRenderCall {
  TRect d, s;
  // Unlike d and s, which carry sizes as in Draw, this holds edges, and both are inclusive: {10,
  // 5, 14, 8} lets columns 10 to 14 and rows 5 to 8 be painted. Null means no restriction.
  const TRect* update = nullptr;
  bool reuse = false;
  int32_t transparency = 255;
  // When false, the tables built by the draw stay with the caller and can be passed to a later
  // one.
  bool freeTables = true;
};

void Call(TKVBitmap& source, TKVBitmap& dest, TKVRowCache& rows, TKVLookup& xs, TKVLookup& ys,
          const TRenderCall& c, TKVRenderOperation op = kvlNormal) {
  source.RenderToTKVBitmap(&dest, rows, xs, ys, c.update, c.d.Left, c.d.Top, c.d.Right, c.d.Bottom, c.s.Left,
                           c.s.Top, c.s.Right, c.s.Bottom, true, c.reuse, c.transparency, rfNone, c.freeTables, op);
}

// A background whose rows and columns all differ, so that a copied row shows.
std::unique_ptr<TKVBitmap> Background(int w, int h) { return PatternRgb(w, h, 50); }

TEST(Render, ReuseRowsChangesNothing) {
  auto rgb = PatternRgb(7, 5);
  auto bw = BitmapAt(kvMemory, 7, 5, kv1g);
  WritePattern(*bw);
  auto alphaRgb = PatternRgb(7, 5);
  WritePattern(*alphaRgb->GetAlphaChannel());
  alphaRgb->GetAlphaChannel()->Full = false;
  const TRect update{3, 0, 17, 40};
  for (TKVBitmap* source : {rgb.get(), bw.get(), alphaRgb.get()}) {
    for (TKVRenderOperation op : {kvlNormal, kvlAdd}) {
      for (int transparency : {255, 77}) {
        for (const TRect* u : {static_cast<const TRect*>(nullptr), &update}) {
          // Five source rows fill 15 destination rows, so each row comes up three times and can be
          // reused. With kvlAdd or transparency 77 the result depends on the background, which
          // differs per row, so a plainly copied row would be caught.
          TRenderCall call{{1, 2, 21, 15}, {0, 0, 7, 5}, u, false, transparency};
          auto off = Background(25, 20), on = Background(25, 20);
          TKVRowCache rows;
          TKVLookup xs, ys;
          Call(*source, *off, rows, xs, ys, call, op);
          call.reuse = true;
          Call(*source, *on, rows, xs, ys, call, op);
          ASSERT_EQ(Pixels(*on), Pixels(*off)) << int(source->GetPixelFormat()) << " op " << int(op);
        }
      }
    }
  }
}

TEST(Render, TablesKeptAndPassedBackDrawTheSamePicture) {
  auto source = PatternRgb(9, 7);
  const TRenderCall keep{{2, 1, 20, 17}, {1, 1, 7, 5}, nullptr, true, 255, false};
  TKVRowCache rows;
  TKVLookup xs, ys;
  auto first = Background(24, 20);
  Call(*source, *first, rows, xs, ys, keep);
  ASSERT_EQ(xs.size(), 20u);
  ASSERT_EQ(ys.size(), 17u);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(xs[19], 1 + 19 * 7 / 20);

  auto again = Background(24, 20);
  // An empty row cache, so the second picture has to come from the tables passed back.
  TKVRowCache otherRows;
  Call(*source, *again, otherRows, xs, ys, keep);
  EXPECT_EQ(Pixels(*again), Pixels(*first));

  // A given table is used, and its entry 0 belongs to xDst also under an update rectangle.
  std::reverse(xs.begin(), xs.end());
  const TRect update{10, 5, 14, 8};
  TRenderCall part = keep;
  part.update = &update;
  auto mirrored = Background(24, 20);
  TKVRowCache none;
  Call(*source, *mirrored, none, xs, ys, part);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 24; ++x) {
      const bool inside = x >= 10 && x <= 14 && y >= 5 && y <= 8;
      // The reversed table gives column x the entry 21 - x, which the first picture shows at
      // column 2 + 21 - x: column 10 now looks like column 13 did.
      const TRGB want = inside ? Rgb24(*first, 2 + 21 - x, y) : Rgb24(*Background(24, 20), x, y);
      ASSERT_EQ(Rgb24(*mirrored, x, y), want) << x << "," << y;
    }
}

TEST(Render, TablesKeptUnderAnUpdateRectangleDrawTheSamePicture) {
  auto source = PatternRgb(9, 7);
  // The tables are built while just a part of the rectangle is painted, yet must serve a second
  // draw with the same arguments.
  const TRect update{10, 5, 14, 8};
  const TRenderCall keep{{2, 1, 20, 17}, {1, 1, 7, 5}, &update, false, 255, false};
  TKVRowCache rows;
  TKVLookup xs, ys;
  auto first = Background(24, 20);
  Call(*source, *first, rows, xs, ys, keep);
  ASSERT_FALSE(xs.empty());
  auto again = Background(24, 20);
  TKVRowCache otherRows;
  Call(*source, *again, otherRows, xs, ys, keep);
  EXPECT_EQ(Pixels(*again), Pixels(*first));
  // Guards against both draws having painted nothing, which would also make them equal.
  EXPECT_NE(Pixels(*first), Pixels(*Background(24, 20)));
}

TEST(Render, GivenTablesAreCheckedAgainstTheSource) {
  auto source = PatternRgb(4, 4);
  // Both tables have six entries for an eight-pixel rectangle. Columns 0 to 3 are usable; ys[5] =
  // 3 puts source row 3 on destination row 5.
  TKVLookup xs{0, 1, 2, 3, 4, 5}, ys{0, 1, 2, 3, 3, 3};  // columns 4 and 5 do not exist
  TKVRowCache rows;
  auto dest = Canvas24(8, 8);
  Call(*source, *dest, rows, xs, ys, {{0, 0, 8, 8}, {0, 0, 4, 4}});
  EXPECT_EQ(Rgb24(*dest, 3, 5), PatternPixel(3, 3, 0));
  EXPECT_EQ(Rgb24(*dest, 4, 0), kMarker);  // the range shrank to the usable entries
  EXPECT_EQ(Rgb24(*dest, 0, 6), kMarker);  // the table is shorter than the rectangle
  // A negative entry makes the whole draw do nothing, although entry 0 is valid.
  TKVLookup bad{0, -1, 2, 3};
  dest = Canvas24(8, 8);
  Call(*source, *dest, rows, bad, ys, {{0, 0, 8, 8}, {0, 0, 4, 4}});
  EXPECT_EQ(Pixels(*dest), Pixels(*Canvas24(8, 8)));
}

// ---- destinations ----

TEST(Render, FileDestinationGetsTheSamePicture) {
  auto source = PatternRgb(13, 11, 5, kvFile);
  auto memory = Canvas24(30, 25);
  auto file = Canvas24(30, 25, kMarker, kvFile);
  ASSERT_EQ(file->GetLocation(), kvFile);
  // Both destinations receive the same three draws in the same order: a clipped stretch, a
  // weighted one-to-one blend on top, and a draw with caller-kept tables.
  for (auto* dest : {memory.get(), file.get()}) {
    Draw(*source, *dest, {-3, 2, 40, 30}, {1, 0, 12, 11});
    Draw(*source, *dest, {2, 1, 13, 11}, {0, 0, 13, 11}, 100);
    TKVRowCache rows;
    TKVLookup xs, ys;
    Call(*source, *dest, rows, xs, ys, {{5, 5, 7, 9}, {2, 2, 5, 6}, nullptr, true, 255, false});
    // For a file destination the caller's row cache stays empty even with reuse asked for.
    if (dest == file.get()) {
      EXPECT_TRUE(rows.empty());
    }
  }
  EXPECT_EQ(Pixels(*file), Pixels(*memory));
}

TEST(Render, OtherDestinationFormatsAreLeftAlone) {
  auto source = PatternRgb(4, 4);
  auto gray = BitmapAt(kvMemory, 8, 8, kv8g);
  gray->Fill(9);
  Draw(*source, *gray, {0, 0, 8, 8}, {0, 0, 4, 4});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(Gray8(*gray, x, y), 9);
}

TEST(Render, ClassLibraryBitmapDestination) {
  auto source = PatternRgb(4, 3);
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(8, 6);
  source->RenderToTBitmapEx(&bitmap, 0, 0, 8, 6, 0, 0, 4, 3, 255, rfNone, kvlNormal);
  EXPECT_EQ(reinterpret_cast<const TRGB*>(bitmap.ScanLine(5))[7], PatternPixel(3, 2, 0));
  TBitmap wide;
  wide.SetPixelFormat(pf32bit);
  wide.SetSize(2, 2);
  source->RenderToTBitmapEx(&wide, 0, 0, 2, 2, 0, 0, 2, 2, 255, rfNone, kvlNormal);
  EXPECT_EQ(wide.ScanLine(0)[0], 0);
}

class TThrowingBitmap : public TKVBitmap {
public:
  using TKVBitmap::TKVBitmap;
  void Render_kv24RGB(const TKVRenderSlotArgs& args) override {
    // Draws first and throws afterwards, so the test can see both the finished pixels and that the
    // exception went no further.
    TKVBitmap::Render_kv24RGB(args);
    throw std::runtime_error("slot failed");
  }
};

TEST(Render, SlotExceptionsAreSwallowedAndAccessRestored) {
  TThrowingBitmap source(2, 2, kv24RGB);
  FillRgb(source, Rgb(5, 6, 7));
  // Set after the fill, and without read access, so a draw that changes Access has to put this
  // value back even when the slot throws.
  source.Access = TKVDataAccess{kvdWrite};
  auto dest = Canvas24(2, 2);
  EXPECT_NO_THROW(Draw(source, *dest, {0, 0, 2, 2}, {0, 0, 2, 2}));
  EXPECT_EQ(Rgb24(*dest, 1, 1), Rgb(5, 6, 7));
  EXPECT_EQ(source.Access, TKVDataAccess{kvdWrite});
}

// Rows that cannot be read, as from a damaged temporary file.
class TUnreadableBitmap : public TKVBitmap {
public:
  using TKVBitmap::TKVBitmap;
  uint8_t* GetScanLine(int32_t) override { throw EReadError("row unreadable"); }
};

TEST(Render, FailuresOutsideTheSlotsDoNotRaise) {
  TUnreadableBitmap source(6, 6, kv24RGB);
  auto dest = Canvas24(12, 12);
  // Together the loops and the two calls cover stretched and one-to-one draws, filtered or not,
  // weighted or not, from rows that cannot be read.
  for (TResampleFilter filter : {rfNone, rfTriangle}) {
    for (int transparency : {255, 100}) {
      EXPECT_NO_THROW(Draw(source, *dest, {0, 0, 12, 12}, {0, 0, 6, 6}, transparency, kvlNormal, filter));
      EXPECT_NO_THROW(Draw(source, *dest, {0, 0, 6, 6}, {0, 0, 6, 6}, transparency, kvlNormal, filter));
    }
  }
}

// Paints into a file-backed destination whose file can no longer grow; exits 0 when every
// paint returned.
void PaintWithoutFileSpace(TKVBitmap& source) {
  auto dest = Canvas24(512, 512, kMarker, kvFile);
  // Exit code 2 keeps a setup that did not end up in a file apart from a failed paint.
  if (dest->GetLocation() != kvFile) _exit(2);
  // Growing a file past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write fail with an error that the paint has to absorb.
  signal(SIGXFSZ, SIG_IGN);
  // The destination needs 512 * 512 * 3 = 786432 bytes, far above 4096. Setting the limit after
  // the allocation lets the file be created first.
  const rlimit limit{4096, 4096};
  setrlimit(RLIMIT_FSIZE, &limit);
  for (int transparency : {255, 128}) Draw(source, *dest, {0, 0, 512, 512}, {0, 0, 512, 512}, transparency);
  Draw(source, *dest, {0, 0, 512, 512}, {0, 0, 256, 256}, 255, kvlNormal, rfTriangle);
  _exit(0);
}

TEST(Render, FailedWriteBackOfAFileDestinationDoesNotEndTheProcess) {
  auto source = PatternRgb(512, 512, 3);
  // Runs in a child process, because the file limit and the ignored signal would otherwise stay in
  // force for the tests that follow.
  EXPECT_EXIT(PaintWithoutFileSpace(*source), ::testing::ExitedWithCode(0), "");
}

TEST(Render, InvertedFloatDisplayRangeIsDefined) {
  auto f = BitmapAt(kvMemory, 4, 1, kv32f);
  const float values[] = {0.5f, -1.0f, 2.0f, 0.0f};
  std::memcpy(f->GetScanLine(0), values, sizeof values);
  f->BlackValue = 1;
  f->WhiteValue = 0;
  auto dest = Canvas24(4, 1);
  Draw(*f, *dest, {0, 0, 4, 1}, {0, 0, 4, 1});
  // min(max(v, black), white) as for the integer greys: every sample lands on white
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Rgb24(*dest, x, 0), Rgb(255, 255, 255)) << x;
}

// ---- filtered drawing ----

TEST(Render, FilteredDrawEqualsTheResamplerAtOneToOne) {
  auto source = PatternRgb(16, 12);
  auto want = BitmapAt(kvMemory, 25, 19, kv24RGB);
  auto part = BitmapAt(kvMemory, 12, 10, kv24RGB);
  // The expected picture comes from cutting out the source rectangle and resampling that alone, so
  // source pixels outside it must not bleed into the edges of the draw.
  source->CopyRectTo(*part, 2, 1, 0, 0, 12, 10);
  _ResampleEx(part.get(), want.get(), rfTriangle);
  auto dest = Canvas24(30, 25);
  Draw(*source, *dest, {3, 2, 25, 19}, {2, 1, 12, 10}, 255, kvlNormal, rfTriangle);
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inside = x >= 3 && x < 28 && y >= 2 && y < 21;
      ASSERT_EQ(Rgb24(*dest, x, y), inside ? Rgb24(*want, x - 3, y - 2) : kMarker) << x << "," << y;
    }

  // A reduced 1-bit image shows grey averages.
  auto bw = BitmapAt(kvMemory, 16, 16, kv1g);
  WritePattern(*bw);
  auto grey = BitmapAt(kvMemory, 5, 4, kv24RGB);
  // This function takes inclusive edges, 0 to 15, for the same area that Draw names by its size,
  // 16.
  _SubResample1bitFilteredEx(bw.get(), 0, 0, 15, 15, grey.get());
  dest = Canvas24(5, 4);
  Draw(*bw, *dest, {0, 0, 5, 4}, {0, 0, 16, 16}, 255, kvlNormal, rfTriangle);
  EXPECT_EQ(Pixels(*dest), Pixels(*grey));

  // A projection keeps 1 bit per pixel.
  auto projected = BitmapAt(kvMemory, 7, 6, kv1g);
  _Resample1bitEx(bw.get(), projected.get(), rfProjectBW);
  dest = Canvas24(7, 6);
  Draw(*bw, *dest, {0, 0, 7, 6}, {0, 0, 16, 16}, 255, kvlNormal, rfProjectBW);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) {
      // Bits run from high to low: x 2 is read with a shift of 5.
      const bool white = (projected->GetScanLine(y)[x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(Rgb24(*dest, x, y), white ? Rgb(255, 255, 255) : Rgb(0, 0, 0)) << x << "," << y;
    }
}

TEST(Render, FilteredDrawResamplesTheAlphaRectangleToo) {
  auto source = PatternRgb(8, 8);
  TKVBitmap& alpha = *source->GetAlphaChannel();
  WritePattern(alpha);
  alpha.Full = false;
  auto colour = BitmapAt(kvMemory, 14, 10, kv24RGB);
  auto weights = BitmapAt(kvMemory, 14, 10, kv8g);
  auto part = BitmapAt(kvMemory, 6, 5, kv24RGB), partAlpha = BitmapAt(kvMemory, 6, 5, kv8g);
  source->CopyRectTo(*part, 1, 2, 0, 0, 6, 5);
  alpha.CopyRectTo(*partAlpha, 1, 2, 0, 0, 6, 5);
  _ResampleEx(part.get(), colour.get(), rfBell);
  _ResampleAlphaEx(partAlpha.get(), weights.get(), rfBell);
  // On black the blend d + ((n - d) * w >> 8) reduces to n * w >> 8, the formula checked below;
  // colour 200 at weight 128 gives 100.
  auto dest = Canvas24(14, 10, Rgb(0, 0, 0));
  Draw(*source, *dest, {0, 0, 14, 10}, {1, 2, 6, 5}, 255, kvlNormal, rfBell);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 14; ++x) {
      const int w = Gray8(*weights, x, y);
      const TRGB n = Rgb24(*colour, x, y);
      ASSERT_EQ(Rgb24(*dest, x, y), (TRGB{uint8_t(n.b * w >> 8), uint8_t(n.g * w >> 8), uint8_t(n.r * w >> 8)}))
          << x << "," << y;
    }
}

// ---- canvases ----

struct TCanvasBitmap {
  TBitmap bitmap;
  TCanvasBitmap(int w, int h, TRGB fill) {
    // 24 bits have to be set before the fill, since At casts each row to TRGB.
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) At(x, y) = fill;
  }
  TRGB& At(int x, int y) { return reinterpret_cast<TRGB*>(bitmap.ScanLine(y))[x]; }
};

TEST(RenderToCanvas, UnfilteredStretchIsPlacedExactly) {
  auto source = PatternRgb(4, 3);
  TCanvasBitmap target(12, 10, kMarker);
  source->RenderToCanvas(&target.bitmap.Canvas(), 1, 2, 8, 6, rfNone, 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 1 && x < 9 && y >= 2 && y < 8;
      ASSERT_EQ(target.At(x, y), inside ? PatternPixel((x - 1) / 2, (y - 2) / 2, 0) : kMarker) << x << "," << y;
    }
  TCanvasBitmap drawn(6, 5, kMarker);
  source->DrawToCanvas(&drawn.bitmap.Canvas(), 2, 1);
  EXPECT_EQ(drawn.At(5, 3), PatternPixel(3, 2, 0));
  EXPECT_EQ(drawn.At(1, 1), kMarker);
}

TEST(RenderToCanvas, GammaAndBands) {
  auto source = Canvas24(6, 9, Rgb(128, 64, 255));
  TCanvasBitmap target(8, 12, kMarker);
  // A row takes 6 * 3 = 18 bytes, so the nine rows go out as nine bands, and checking every pixel
  // shows that each band lands in its place.
  source->MinFileSize = 10;  // less than one row: every band holds one row
  source->RenderToCanvas(&target.bitmap.Canvas(), 1, 2, 6, 9, rfNone, 2);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 1 && x < 7 && y >= 2 && y < 11;
      // round(255 x sqrt(i / 255)): 128 -> 181, 64 -> 128
      ASSERT_EQ(target.At(x, y), inside ? Rgb(181, 128, 255) : kMarker) << x << "," << y;
    }
}

TEST(RenderToCanvas, FilteredAndOtherFormats) {
  auto source = PatternRgb(8, 8);
  TCanvasBitmap target(4, 4, kMarker);
  auto want = BitmapAt(kvMemory, 4, 4, kv24RGB);
  _ResampleEx(source.get(), want.get(), rfTriangle);
  // Gamma 0 is expected to leave the colours as the resampler made them.
  source->RenderToCanvas(&target.bitmap.Canvas(), 0, 0, 4, 4, rfTriangle, 0);
  EXPECT_EQ(target.At(3, 2), Rgb24(*want, 3, 2));

  auto gray = BitmapAt(kvMemory, 2, 1, kv8g);
  gray->GetScanLine(0)[0] = 40;
  gray->GetScanLine(0)[1] = 220;
  TCanvasBitmap grey(4, 2, kMarker);
  gray->RenderToCanvas(&grey.bitmap.Canvas(), 0, 0, 4, 2, rfTriangle, 2);  // nearest stretch, no gamma
  EXPECT_EQ(grey.At(1, 1), Rgb(40, 40, 40));
  EXPECT_EQ(grey.At(2, 0), Rgb(220, 220, 220));
}

}  // namespace

TEST(RenderToCanvas, EachHeldFormatAndLocationDrawsItsPixels) {
  for (TKVLocation location : {kvMemory, kvFile, kvTBitmap}) {
    for (TKVPixelFormat format : {kv1g, kv8p, kv24RGB, kv8g}) {
      SCOPED_TRACE(std::string(LocationName(location)) + " " + FormatName(format));
      auto source = BitmapAt(location, 3, 2, format);
      if (format == kv8p)
        for (int i = 0; i < 256; ++i) source->SetPalette(i, Rgb(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));
      if (location == kvTBitmap) source->UpdateTBitmapPalette();
      // Gives the colour each format must show for a source pixel, using the same formulas as the
      // fill below; the two have to be changed together. For kv8p the sample is an index, so the
      // colour is looked up in the palette.
      auto expected = [&](int32_t x, int32_t y) {
        switch (format) {
          case kv1g: return (x + y) % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0);
          case kv8p: return source->GetPalette(x * 40 + y * 7);
          case kv8g: return Rgb(uint8_t(x * 40 + y * 7), uint8_t(x * 40 + y * 7), uint8_t(x * 40 + y * 7));
          default: return PatternPixel(x, y, 4);
        }
      };
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
          if (format == kv1g)
            source->SetPixels_kv1g(x, y, (x + y) % 2 == 1);
          else if (format == kv24RGB)
            source->SetPixels_kv24RGB(x, y, PatternPixel(x, y, 4));
          else
            source->GetScanLine(y)[x] = uint8_t(x * 40 + y * 7);
        }
      source->FreeAllMaps();
      TCanvasBitmap target(8, 6, kMarker);
      source->RenderToCanvas(&target.bitmap.Canvas(), 1, 1, 6, 4, rfNone, 1);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
          // Three by two doubled gives 6 x 4 at 1,1, which leaves a marker border on all sides of
          // the 8 x 6 target.
          const bool inside = x >= 1 && x < 7 && y >= 1 && y < 5;
          ASSERT_EQ(target.At(x, y), inside ? expected((x - 1) / 2, (y - 1) / 2) : kMarker) << x << "," << y;
        }
    }
  }
}
