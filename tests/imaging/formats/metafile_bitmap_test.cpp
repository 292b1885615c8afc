// Bitmaps in metafiles: photos drawn at the resolution they are drawn at, and the play's budget.
#include <gtest/gtest.h>

#include <QImage>
#include <optional>

#include "imaging/formats/metafile.h"
#include "imaging/formats/metafile_player.h"
#include "tests/support/allocation_watch.h"
#include "../../support/metafile_builder.h"
#include "../../support/screen_dpi.h"

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000;

// A photo of side x side whose every pixel tells where it is: red and green the low bits of x
// and y, blue their high bits, so that a flipped, shifted or mis-scaled sample shows.
uint32_t PhotoPixel(int x, int y) { return uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x >> 8) << 4 | (y >> 8)); }

std::vector<uint8_t> PhotoDib(int side) {
  std::vector<std::vector<uint32_t>> rows(static_cast<size_t>(side), std::vector<uint32_t>(static_cast<size_t>(side)));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) rows[size_t(y)][size_t(x)] = PhotoPixel(x, y);
  return mfb::Dib24(side, rows);
}

// One StretchDIB of the whole photo over a side x side picture.
std::vector<uint8_t> PhotoMetafile(bool enhanced, int side, const std::vector<uint8_t>& dib) {
  if (enhanced) return mfb::Emf(side, side).StretchDib(0, 0, side, side, 0, 0, side, side, dib, 40).Bytes();
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side).StretchDib(0, 0, side, side, 0, 0, side, side, dib);
  return wmf.Bytes();
}

// Destination pixel i of count shows source pixel floor((i + 1/2) x size / count).
int Sampled(int i, int count, int size) { return int((2 * int64_t(i) + 1) * size / (2 * int64_t(count))); }

// The screen's resolution read once before it is set for the test, so that it comes back.
class MetafileBitmaps : public testing::Test {
protected:
  void SetUp() override { KVInitViewGlobals(); }
  std::optional<ScreenDpi> dpi_;
  void At96() { dpi_.emplace(96); }
};

}  // namespace

// A photo whose rows are all present is drawn, at a thumbnail's size and at its own, holding no
// more than the target besides the file.
TEST_F(MetafileBitmaps, PhotosAreDrawnAtTheSizeTheyAreDrawnAt) {
  At96();
  for (int side : {2100, 4000}) {
    const std::vector<uint8_t> dib = PhotoDib(side);
    for (bool enhanced : {false, true}) {
      TMetafile m;
      m.LoadFromBytes(PhotoMetafile(enhanced, side, dib));
      for (int target : {256, side}) {
        SCOPED_TRACE(std::string(enhanced ? "EMF " : "WMF ") + std::to_string(side) + " at " + std::to_string(target));
        KVSizeMetafile(m, target, target);
        QImage image(target, target, QImage::Format_RGB32);
        image.fill(kWhite);
        TAllocationWatch watch;
        m.Play(image, 0, 0);
        if (watch.Available()) EXPECT_LT(watch.PeakHeld(), image.sizeInBytes() + (int64_t(2) << 20));
        int64_t wrong = 0;
        for (int y = 0; y < target; ++y) {
          const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
          const int sy = Sampled(y, target, side);
          for (int x = 0; x < target; ++x) wrong += row[x] != (0xFF000000 | PhotoPixel(Sampled(x, target, side), sy));
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

// Mirrored extents and a source part: the part asked for, flipped, from the right place.
TEST_F(MetafileBitmaps, PartsAndMirrors) {
  At96();
  constexpr int kSide = 64, kPart = 16, kX = 20, kFromBottom = 8;
  const std::vector<uint8_t> dib = PhotoDib(kSide);
  const int top = kSide - kFromBottom - kPart;
  for (bool mirror : {false, true}) {
    mfb::Wmf wmf;
    wmf.WindowOrg(0, 0).WindowExt(kPart, kPart);
    if (mirror)
      wmf.StretchDib(kPart, kPart, -kPart, -kPart, kX, kFromBottom, kPart, kPart, dib);
    else
      wmf.StretchDib(0, 0, kPart, kPart, kX, kFromBottom, kPart, kPart, dib);
    TMetafile m;
    m.LoadFromBytes(wmf.Bytes());
    KVSizeMetafile(m, kPart, kPart);
    QImage image(kPart, kPart, QImage::Format_RGB32);
    image.fill(kWhite);
    m.Play(image, 0, 0);
    for (int y = 0; y < kPart; ++y)
      for (int x = 0; x < kPart; ++x) {
        const int sx = mirror ? kPart - 1 - x : x, sy = mirror ? kPart - 1 - y : y;
        ASSERT_EQ(image.pixel(x, y), 0xFF000000 | PhotoPixel(kX + sx, top + sy)) << mirror << " " << x << "," << y;
      }
  }
}

// A record whose pixels the play can no longer pay for ends it: three thousand stretched run-length
// bitmaps stop long before the end, while a picture of a few full layers is drawn whole.
TEST_F(MetafileBitmaps, ThePlayStopsWhenItsBudgetIsSpent) {
  At96();
  constexpr int kSide = 256;
  const std::vector<uint8_t> endOnly = mfb::Rle8Dib(2048, 2048, {0x0000FF, 0}, {0, 1});
  for (int records : {3, 3000}) {
    for (bool enhanced : {false, true}) {
      SCOPED_TRACE(std::to_string(records) + (enhanced ? " EMF" : " WMF"));
      std::vector<uint8_t> bytes;
      if (enhanced) {
        mfb::Emf emf(kSide, kSide);
        for (int i = 0; i < records; ++i) emf.StretchDib(0, 0, kSide, kSide, 0, 0, 2048, 2048, endOnly, 48);
        emf.Pen(1, 5, 0, 0).Select(1).Brush(2, 0, mfb::Rgb(255, 0, 0)).Select(2).Rectangle(0, 0, 10, 10);
        bytes = emf.Bytes();
      } else {
        mfb::Wmf wmf;
        wmf.WindowOrg(0, 0).WindowExt(kSide, kSide);
        for (int i = 0; i < records; ++i) wmf.StretchDib(0, 0, kSide, kSide, 0, 0, 2048, 2048, endOnly);
        wmf.Pen(5, 0, 0).Select(0).Brush(0, mfb::Rgb(255, 0, 0)).Select(1).Rectangle(0, 0, 10, 10);
        bytes = wmf.Bytes();
      }
      TMetafile m;
      m.LoadFromBytes(bytes);
      KVSizeMetafile(m, kSide, kSide);
      QImage image(kSide, kSide, QImage::Format_RGB32);
      image.fill(kWhite);
      TMfPlayer player(image, QRect(0, 0, kSide, kSide));
      enhanced ? KVPlayEmf(bytes, player) : KVPlayWmf(bytes, player);
      EXPECT_EQ(player.Stopped(), records == 3000);
      EXPECT_EQ(player.Exhausted(), records == 3000);
      EXPECT_EQ(image.pixel(100, 100), 0xFF0000FF);  // entry 0 of the runs
      EXPECT_EQ(image.pixel(5, 5), records == 3000 ? 0xFF0000FF : kRed);
    }
  }
}

// Solid fills cost far less than bitmaps: a thousand full rectangles are drawn, two thousand
// pass the budget and the play reports it.
TEST_F(MetafileBitmaps, FillsHaveTheirOwnBudget) {
  constexpr int kSide = 256;
  for (int records : {1000, 2000}) {
    SCOPED_TRACE(records);
    mfb::Wmf wmf;
    wmf.WindowOrg(0, 0).WindowExt(kSide, kSide).Pen(5, 0, 0).Select(0).Brush(0, mfb::Rgb(0, 0, 255)).Select(1);
    for (int i = 0; i < records; ++i) wmf.Rectangle(0, 0, kSide, kSide);
    wmf.Brush(0, mfb::Rgb(255, 0, 0)).Select(2).Rectangle(0, 0, 10, 10);
    TMetafile m;
    m.LoadFromBytes(wmf.Bytes());
    KVSizeMetafile(m, kSide, kSide);
    QImage image(kSide, kSide, QImage::Format_RGB32);
    image.fill(kWhite);
    EXPECT_EQ(m.Play(image, 0, 0), records == 1000);
    EXPECT_EQ(image.pixel(100, 100), 0xFF0000FF);
    EXPECT_EQ(image.pixel(5, 5), records == 1000 ? kRed : 0xFF0000FF);
  }
}

// Ordinary pictures never reach the budget: a dozen full-page photo layers under a box are
// drawn whole at a thumbnail's size and at their own.
TEST_F(MetafileBitmaps, LayersOfFullPagePhotosAreDrawnWhole) {
  At96();
  constexpr int kW = 1600, kH = 1200, kLayers = 12;
  std::vector<std::vector<uint32_t>> rows(kH, std::vector<uint32_t>(kW));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) rows[size_t(y)][size_t(x)] = PhotoPixel(x, y);
  const std::vector<uint8_t> dib = mfb::Dib24(kW, rows);
  for (bool enhanced : {false, true}) {
    std::vector<uint8_t> bytes;
    if (enhanced) {
      mfb::Emf emf(kW, kH);
      for (int i = 0; i < kLayers; ++i) emf.StretchDib(0, 0, kW, kH, 0, 0, kW, kH, dib, 40);
      bytes = emf.Pen(1, 5, 0, 0).Select(1).Brush(2, 0, mfb::Rgb(255, 0, 0)).Select(2).Rectangle(100, 100, 600, 400).Bytes();
    } else {
      mfb::Wmf wmf;
      wmf.WindowOrg(0, 0).WindowExt(kW, kH);
      for (int i = 0; i < kLayers; ++i) wmf.StretchDib(0, 0, kW, kH, 0, 0, kW, kH, dib);
      bytes = wmf.Pen(5, 0, 0).Select(0).Brush(0, mfb::Rgb(255, 0, 0)).Select(1).Rectangle(100, 100, 600, 400).Bytes();
    }
    TMetafile m;
    m.LoadFromBytes(bytes);
    for (int target : {256, kW}) {
      SCOPED_TRACE(std::string(enhanced ? "EMF at " : "WMF at ") + std::to_string(target));
      KVSizeMetafile(m, target, target * 3 / 4);
      const int w = m.GetWidth(), h = m.GetHeight();
      QImage image(w, h, QImage::Format_RGB32);
      image.fill(kWhite);
      EXPECT_TRUE(m.Play(image, 0, 0));
      EXPECT_EQ(image.pixel(350 * w / kW, 250 * h / kH), kRed);
      const int x = w * 3 / 4, y = h * 3 / 4;
      EXPECT_EQ(image.pixel(x, y), 0xFF000000 | PhotoPixel(Sampled(x, w, kW), Sampled(y, h, kH)));
    }
  }
}

TEST_F(MetafileBitmaps, SettingAbortingStopsThePlay) {
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(20, 20).Pen(5, 0, 0).Select(0).Brush(0, mfb::Rgb(255, 0, 0)).Select(1);
  wmf.Rectangle(0, 0, 10, 10);
  TMetafile m;
  m.LoadFromBytes(wmf.Bytes());
  KVSizeMetafile(m, 20, 20);
  for (bool aborted : {false, true}) {
    std::atomic<bool> aborting{aborted};
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(kWhite);
    m.Play(image, 0, 0, &aborting);
    EXPECT_EQ(image.pixel(5, 5), aborted ? kWhite : kRed);
  }
}

// Outlines pay for their length, not their box: a thousand hollow frames of the whole picture
// leave the budget for what follows.
TEST_F(MetafileBitmaps, HollowShapesPayForTheirOutlines) {
  mfb::Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(1000, 1000).Pen(0, 3, mfb::Rgb(0, 0, 255)).Select(0);
  wmf.Brush(1, 0, 0).Select(1);  // a null brush
  for (int i = 0; i < 1000; ++i) wmf.Rectangle(i % 100, i % 100, 1000 - i % 100, 1000 - i % 100);
  wmf.Brush(0, mfb::Rgb(255, 0, 0)).Select(2).Rectangle(400, 400, 600, 600);
  TMetafile m;
  m.LoadFromBytes(wmf.Bytes());
  KVSizeMetafile(m, 1000, 1000);
  QImage image(1000, 1000, QImage::Format_RGB32);
  image.fill(kWhite);
  m.Play(image, 0, 0);
  EXPECT_EQ(image.pixel(500, 500), kRed);
  EXPECT_EQ(image.pixel(1, 500), 0xFF0000FF);  // a frame
  EXPECT_EQ(image.pixel(200, 300), kWhite);     // inside the frames
}
