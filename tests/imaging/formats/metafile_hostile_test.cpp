// Damaged and hostile metafiles: a clean refusal or the records before the damage drawn.
#include <gtest/gtest.h>

#include <QImage>
#include <climits>

#include "imaging/formats/metafile.h"
#include "imaging/core/view_globals.h"
#include "platform/exceptions.h"
#include "../../support/metafile_builder.h"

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
