// Damaged and hostile metafiles: a clean refusal or the records before the damage drawn.
#include <gtest/gtest.h>

#include <QImage>
#include <climits>

#include "imaging/formats/metafile.h"
#include "imaging/core/view_globals.h"
#include "platform/exceptions.h"
#include "../../support/metafile_builder.h"
#include "../../support/screen_dpi.h"
#include "tests/support/allocation_watch.h"

namespace {

using mfb::Rgb;

constexpr QRgb kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF;

// Plays what loads at its own size (at most 200 a side); false when refused.
bool Play(const std::vector<uint8_t>& bytes, QImage* out = nullptr) {
  TMetafile m;
  try {
    m.LoadFromBytes(bytes);
  } catch (const EInvalidGraphic&) {
    return false;
  }
  if (m.GetWidth() > 200 || m.GetHeight() > 200) KVSizeMetafile(m, std::min(m.GetWidth(), 200), -1);
  QImage image(std::max(1, m.GetWidth()), std::max(1, m.GetHeight()), QImage::Format_RGB32);
  image.fill(kWhite);
  m.Play(image, 0, 0);
  if (out) *out = image;
  return true;
}

mfb::Wmf Base() {
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(60, 40).Pen(5, 0, 0).Select(0).Brush(0, Rgb(255, 0, 0)).Select(1);
  wmf.Rectangle(0, 0, 10, 10);
  return wmf;
}

mfb::Emf BaseEmf() {
  mfb::Emf emf(48, 48);
  emf.Pen(1, 5, 0, 0).Select(1).Brush(2, 0, Rgb(255, 0, 0)).Select(2).Rectangle(0, 0, 10, 10);
  return emf;
}

std::vector<uint8_t> Fixture(bool enhanced) {
  if (enhanced) {
    mfb::Emf emf = BaseEmf();
    emf.Ellipse(10, 10, 40, 40).Poly(87, {0, 0, 40, 40, 0, 40}).StretchDib(5, 5, 20, 20, 0, 0, 1, 1,
                                                                           mfb::Dib24(1, {{0x00FF00}}), 40);
    emf.Font(3, -12, u"DejaVu Sans").Select(3).Text(5, 30, u"Hi");
    return emf.Bytes();
  }
  mfb::Wmf wmf = Base();
  wmf.Ellipse(10, 10, 40, 30).Polygon({0, 0, 50, 30, 0, 30}).StretchDib(5, 5, 20, 20, 0, 0, 1, 1,
                                                                         mfb::Dib24(1, {{0x00FF00}}));
  wmf.Font(-12, "DejaVu Sans").Select(3).TextOut(5, 30, "Hi");
  return wmf.Bytes();
}

}  // namespace

TEST(MetafileHostile, CutAndFlippedAtEachSixteenth) {
  for (bool enhanced : {false, true}) {
    const std::vector<uint8_t> whole = Fixture(enhanced);
    ASSERT_TRUE(Play(whole)) << enhanced;
    for (size_t k = 1; k < 16; ++k) {
      const size_t at = whole.size() * k / 16;
      Play(std::vector<uint8_t>(whole.begin(), whole.begin() + long(at)));
      for (uint8_t mask : {0xFF, 0x80, 0x01}) {
        std::vector<uint8_t> flipped = whole;
        flipped[at] ^= mask;
        Play(flipped);
      }
    }
  }
}

TEST(MetafileHostile, DamagedRecordsEndThePlaying) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    mfb::Wmf w = Base();
    w.Raw(0x041B, {}).Rectangle(20, 20, 30, 30);
    auto b = w.Bytes();
    // The empty Rectangle record, its size set to 0.
    const size_t at = b.size() - 6 - 14 - 6;
    b[at] = b[at + 1] = b[at + 2] = b[at + 3] = 0;
    cases.push_back({"WMF size 0", b});
    b[at] = 0xFF, b[at + 1] = 0xFF, b[at + 2] = 0xFF, b[at + 3] = 0x7F;
    cases.push_back({"WMF size past the end", b});
  }
  {
    mfb::Emf e = BaseEmf();
    e.Rec(70, {0}).Rectangle(20, 20, 30, 30);
    auto b = e.Bytes();
    const size_t at = b.size() - 20 - 24 - 12 + 4;  // the comment's size field
    for (uint32_t size : {0u, 13u, 0x7FFFFFF0u}) {
      std::vector<uint8_t> c = b;
      c[at] = uint8_t(size), c[at + 1] = uint8_t(size >> 8), c[at + 2] = uint8_t(size >> 16), c[at + 3] = uint8_t(size >> 24);
      cases.push_back({size == 0 ? "EMF size 0" : size == 13 ? "EMF odd size" : "EMF size past the end", c});
    }
  }
  for (const Case& c : cases) {
    QImage image;
    ASSERT_TRUE(Play(c.bytes, &image)) << c.name;
    EXPECT_EQ(image.pixel(5, 5), kRed) << c.name;     // before the damage
    EXPECT_EQ(image.pixel(25, 25), kWhite) << c.name;  // after it
  }
}

TEST(MetafileHostile, CountsPastTheRecordSkipIt) {
  mfb::Wmf w = Base();
  w.Rec(0x0324, {30000, 20, 20, 50, 20, 50, 30});            // Polygon of 30,000 points, 3 given
  w.Rec(0x0538, {2, 3, 30000, 20, 20, 50, 20, 50, 30});     // PolyPolygon
  w.Rec(0x0A32, {20, 20, 30000, 0, 'H' | 'i' << 8});        // ExtTextOut of 30,000 characters
  w.Rectangle(50, 30, 60, 40);
  QImage image;
  ASSERT_TRUE(Play(w.Bytes(), &image));
  EXPECT_EQ(image.pixel(30, 25), kWhite);
  EXPECT_EQ(image.pixel(55, 35), kRed);

  mfb::Emf e = BaseEmf();
  e.Rec(86, {0, 0, 0, 0, 1 << 30, 20 | 20 << 16});          // Polygon16 of 2^30 points
  e.Rec(8, {0, 0, 0, 0, 2, 3, 3, 1 << 30, 20, 20, 40, 20, 40, 40});  // PolyPolygon counts past the total
  e.Rec(7, {0, 0, 0, 0, INT_MAX, 3, 20, 20, 40, 20, 40, 40});
  e.Rectangle(40, 40, 48, 48);
  ASSERT_TRUE(Play(e.Bytes(), &image));
  EXPECT_EQ(image.pixel(30, 25), kWhite);
  EXPECT_EQ(image.pixel(44, 44), kRed);
}

TEST(MetafileHostile, DeepSavesAndExtremeExtents) {
  mfb::Wmf w = Base();
  for (int i = 0; i < 100000; ++i) w.Rec(0x001E, {});
  w.Rec(0x0127, {-100000}).Rec(0x0127, {INT16_MIN}).Rectangle(20, 20, 30, 30);
  QImage image;
  ASSERT_TRUE(Play(w.Bytes(), &image));
  EXPECT_EQ(image.pixel(25, 25), kRed);

  for (int32_t ext : {0, INT_MIN, INT_MAX}) {
    mfb::Emf e = BaseEmf();
    e.Rec(17, {8}).Rec(9, {ext, ext}).Rec(11, {INT_MAX, INT_MIN}).Rectangle(-1000, -1000, 1000, 1000);
    e.Ellipse(INT_MIN, INT_MIN, INT_MAX, INT_MAX).Poly(4, {INT_MIN, 0, INT_MAX, 0});
    e.World(1e30f, 0, 0, 1e30f, 0, 0).Rectangle(1, 1, 2, 2);
    e.Font(3, INT_MIN, u"DejaVu Sans").Select(3).Text(0, 0, u"Big");
    ASSERT_TRUE(Play(e.Bytes())) << ext;
    mfb::Wmf x = Base();
    x.WindowExt(ext == 0 ? 0 : INT16_MIN, INT16_MAX).Rectangle(INT16_MIN, INT16_MIN, INT16_MAX, INT16_MAX);
    ASSERT_TRUE(Play(x.Bytes())) << ext;
  }
  // Own sizes from extreme boxes stay positive.
  TMetafile m;
  m.LoadFromBytes(mfb::Wmf().Placeable(INT16_MIN, INT16_MIN, INT16_MAX, INT16_MAX, 1).Bytes());
  EXPECT_GT(m.GetWidth(), 0);
  mfb::Emf huge(1, 1);
  auto bytes = huge.Bytes();
  for (size_t at : {24u, 28u}) bytes[at + 3] = 0x80, bytes[at] = bytes[at + 1] = bytes[at + 2] = 0;  // frame from -2^31
  m.LoadFromBytes(bytes);
  EXPECT_GT(m.GetWidth(), 0);
}

namespace {

// One bitmap record stretched from the source (xs, ys, ws, hs; ys counted from the bottom row)
// over a size x size picture.
std::vector<uint8_t> OneBitmap(bool enhanced, int size, const std::vector<uint8_t>& dib, size_t headerBytes, int xs,
                               int ys, int ws, int hs) {
  if (enhanced) return mfb::Emf(size, size).StretchDib(0, 0, size, size, xs, ys, ws, hs, dib, headerBytes).Bytes();
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(size, size).StretchDib(0, 0, size, size, xs, ys, ws, hs, dib);
  return wmf.Bytes();
}

QImage PlayedAt(const std::vector<uint8_t>& bytes, int size) {
  TMetafile m;
  m.LoadFromBytes(bytes);
  KVSizeMetafile(m, size, size);
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(kWhite);
  m.Play(image, 0, 0);
  return image;
}

// Colour-table entry 0 of the hostile bitmaps: what a decoded one would show.
constexpr uint32_t kEntryZero = 0xFF0000;

class MetafileBitmapLimit : public testing::Test {
protected:
  ScreenDpi dpi_{96};
};

}  // namespace

// 8191 x 8191 in RLE8 with nothing but the end code: its runs cannot make its size, so the
// record is skipped instead of filling a picture with entry 0.
TEST_F(MetafileBitmapLimit, RunLengthBitmapLargerThanItsRunsIsSkipped) {
  const std::vector<uint8_t> hostile = mfb::Rle8Dib(8191, 8191, {kEntryZero, 0}, {0, 1});
  // what the runs can make is still drawn
  const std::vector<uint8_t> small = mfb::Rle8Dib(64, 64, {kEntryZero, 0}, {0, 1});
  for (bool enhanced : {false, true}) {
    SCOPED_TRACE(enhanced ? "EMF" : "WMF");
    TAllocationWatch watch;
    const QImage refused = PlayedAt(OneBitmap(enhanced, 256, hostile, 48, 0, 0, 8191, 8191), 256);
    EXPECT_LT(watch.Largest(), int64_t(64) << 20) << "the stated size was allocated";
    EXPECT_EQ(refused.pixel(128, 128), kWhite);
    EXPECT_EQ(refused.pixel(3, 250), kWhite);
    const QImage drawn = PlayedAt(OneBitmap(enhanced, 256, small, 48, 0, 0, 64, 64), 256);
    EXPECT_EQ(drawn.pixel(128, 128), kRed);
  }
}

// Only the drawn part is sampled: a 256 x 32 bitmap gives the 16 x 16 part asked for, from the
// right place, raw and run-length; the whole of it drawn at 16 x 16 takes every sixteenth
// column and every second row, each at its centre.
TEST_F(MetafileBitmapLimit, OnlyTheDrawnPartIsSampled) {
  constexpr int kW = 256, kH = 32;
  auto index = [](int x, int y) { return (x * 3 + y * 5) & 255; };
  auto colour = [](int i) { return uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i / 2); };
  std::vector<std::vector<uint32_t>> rows(kH, std::vector<uint32_t>(kW));
  std::vector<uint32_t> table(256);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = colour(i);
  std::vector<uint8_t> runs;
  for (int y = kH - 1; y >= 0; --y) {  // bottom-up, one pixel a run
    for (int x = 0; x < kW; ++x) {
      rows[size_t(y)][size_t(x)] = colour(index(x, y));
      runs.insert(runs.end(), {1, uint8_t(index(x, y))});
    }
    runs.insert(runs.end(), {0, 0});
  }
  runs.insert(runs.end(), {0, 1});
  constexpr int kX = 100, kFromBottom = 4, kSide = 16;
  const int top = kH - kFromBottom - kSide;
  for (bool enhanced : {false, true}) {
    for (bool rle : {false, true}) {
      SCOPED_TRACE(std::string(enhanced ? "EMF" : "WMF") + (rle ? " RLE8" : " 24-bit"));
      const std::vector<uint8_t> dib = rle ? mfb::Rle8Dib(kW, kH, table, runs) : mfb::Dib24(kW, rows);
      const QImage image = PlayedAt(OneBitmap(enhanced, kSide, dib, rle ? 40 + 1024 : 40, kX, kFromBottom, kSide, kSide), kSide);
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
          ASSERT_EQ(image.pixel(x, y), 0xFF000000 | rows[size_t(top + y)][size_t(kX + x)]) << x << "," << y;
    }
  }
  for (bool rle : {false, true}) {
    const std::vector<uint8_t> dib = rle ? mfb::Rle8Dib(kW, kH, table, runs) : mfb::Dib24(kW, rows);
    const QImage whole = PlayedAt(OneBitmap(false, kSide, dib, 40, 0, 0, kW, kH), kSide);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        ASSERT_EQ(whole.pixel(x, y), 0xFF000000 | rows[size_t(2 * y + 1)][size_t(16 * x + 8)]) << rle << " " << x << "," << y;
  }
}
