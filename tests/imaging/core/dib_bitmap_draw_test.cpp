#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <vector>

#include "imaging/core/dib_bitmap.h"
#include "platform/canvas.h"

namespace {
// A packed DIB: header, colour table and the rows given bottom row first.
std::vector<uint8_t> PackedDib(int32_t width, int32_t height, uint16_t bitCount, const std::vector<TRGBQuad>& table,
                               const std::vector<std::vector<uint8_t>>& rowsBottomUp) {
  TKVBitmapInfoHeader header;
  header.biWidth = width;
  header.biHeight = height;
  header.biBitCount = bitCount;
  header.biClrUsed = static_cast<uint32_t>(table.size());
  const size_t rowLen = (size_t(width) * bitCount + 31) / 32 * 4;
  std::vector<uint8_t> dib(sizeof header + 4 * table.size() + rowLen * rowsBottomUp.size());
  std::memcpy(dib.data(), &header, sizeof header);
  if (!table.empty()) std::memcpy(dib.data() + sizeof header, table.data(), 4 * table.size());
  for (size_t r = 0; r < rowsBottomUp.size(); ++r)
    std::memcpy(dib.data() + sizeof header + 4 * table.size() + r * rowLen, rowsBottomUp[r].data(),
                std::min(rowLen, rowsBottomUp[r].size()));
  return dib;
}

const std::vector<TRGBQuad> kBlackWhite = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// A 2 x 2 24-bit DIB: bottom row blue, green; top row red, white.
std::vector<uint8_t> FourColours() {
  return PackedDib(2, 2, 24, {}, {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}});
}

const TKVBitmapInfoHeader* HeaderOf(const std::vector<uint8_t>& dib) {
  return reinterpret_cast<const TKVBitmapInfoHeader*>(dib.data());
}

const uint8_t* BitsOf(const std::vector<uint8_t>& dib) { return dib.data() + HeaderOf(dib)->biSize + 4 * HeaderOf(dib)->biClrUsed; }

struct Screen {
  QImage image;
  TImageCanvasTarget target;
  TCanvas canvas;
  Screen(int w, int h) : image(w, h, QImage::Format_RGB32), target(&image), canvas(&target) { image.fill(qRgb(1, 2, 3)); }
};
}  // namespace

TEST(KVCopyDIB2Bitmap2Ex, ReadsOneAnd24BitDibsIntoTheSection) {
  TKVDibbitmap section;
  const std::vector<uint8_t> mono = PackedDib(10, 2, 1, kBlackWhite, {{0xF0, 0x40}, {0x81, 0x00}});
  EXPECT_EQ(_KVCopyDIB2Bitmap2Ex(mono, &section), 1);
  ASSERT_EQ(section.GetPixelFormat(), kv1g);
  EXPECT_EQ(section.GetWidth(), 10);
  EXPECT_EQ(section.GetScanLine(0)[0], 0x81);  // the DIB's last row is the top row
  EXPECT_EQ(section.GetScanLine(1)[0], 0xF0);
  EXPECT_EQ(section.GetScanLine(1)[1] & 0xC0, 0x40);

  EXPECT_EQ(_KVCopyDIB2Bitmap2Ex(FourColours(), &section), 24);
  ASSERT_EQ(section.GetPixelFormat(), kv24RGB);
  const uint8_t top[6] = {0, 0, 255, 255, 255, 255}, bottom[6] = {255, 0, 0, 0, 255, 0};
  EXPECT_EQ(std::memcmp(section.GetScanLine(0), top, 6), 0);
  EXPECT_EQ(std::memcmp(section.GetScanLine(1), bottom, 6), 0);
}

TEST(KVCopyDIB2Bitmap2Ex, HostileDibsLeaveTheSectionEmpty) {
  std::vector<uint8_t> huge = FourColours();
  TKVBitmapInfoHeader header = *HeaderOf(huge);
  header.biWidth = 60000;
  header.biHeight = 60000;
  std::memcpy(huge.data(), &header, sizeof header);
  std::vector<uint8_t> truncated = FourColours();
  truncated.resize(truncated.size() - 5);
  std::vector<uint8_t> tableless = PackedDib(8, 1, 8, {}, {{1, 2, 3, 4, 5, 6, 7, 8}});
  TKVBitmapInfoHeader wide = *HeaderOf(tableless);
  wide.biClrUsed = 0x40000000;  // a table far past the end
  std::memcpy(tableless.data(), &wide, sizeof wide);
  for (const std::vector<uint8_t>* dib : {&huge, &truncated, &tableless}) {
    TKVDibbitmap section;
    section.AllocateBits(3, 3, 24);
    EXPECT_EQ(_KVCopyDIB2Bitmap2Ex(*dib, &section), 0);
    EXPECT_EQ(section.GetPixelFormat(), kvnull);
    EXPECT_EQ(section.GetBits(), nullptr);
  }
  EXPECT_EQ(_KVCopyDIB2Bitmap2Ex(std::span<const uint8_t>(), nullptr), 0);
}

TEST(DrawDib, StretchesUprightWithDibSourceRows) {
  const std::vector<uint8_t> dib = FourColours();
  Screen screen(6, 6);
  EXPECT_EQ(DrawDib(&screen.canvas, 1, 1, 2, 2, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 2), 2);
  EXPECT_EQ(screen.image.pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(screen.image.pixel(2, 1), qRgb(255, 255, 255));
  EXPECT_EQ(screen.image.pixel(1, 2), qRgb(0, 0, 255));
  EXPECT_EQ(screen.image.pixel(2, 2), qRgb(0, 255, 0));
  EXPECT_EQ(screen.image.pixel(0, 0), qRgb(1, 2, 3));
  // Source rows count from the DIB's bottom row: row 0 of height 1 is the bottom row.
  EXPECT_EQ(DrawDib(&screen.canvas, 0, 4, 2, 1, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 1), 1);
  EXPECT_EQ(screen.image.pixel(0, 4), qRgb(0, 0, 255));
  // Smoothing blends neighbours when enlarging.
  Screen big(8, 8);
  DrawDib(&big.canvas, 0, 0, 8, 8, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 2);
  const QRgb middle = big.image.pixel(3, 0);
  EXPECT_GT(qGreen(middle), 0);
  EXPECT_GT(qBlue(middle), 0);
  EXPECT_EQ(screen.canvas.CopyMode, cmSrcCopy);
}

TEST(DrawDibDrawEmu, NearestStretchThroughASessionOrThePlainCopy) {
  const std::vector<uint8_t> dib = FourColours();
  Screen screen(4, 4);
  EXPECT_EQ(DrawDibDrawEmu(nullptr, &screen.canvas, 0, 0, 4, 4, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 2, 0), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const QRgb expected = y < 2 ? (x < 2 ? qRgb(255, 0, 0) : qRgb(255, 255, 255))
                                  : (x < 2 ? qRgb(0, 0, 255) : qRgb(0, 255, 0));
      ASSERT_EQ(screen.image.pixel(x, y), expected) << x << "," << y;
    }
  // A session counts source rows from the top.
  TKVDrawDib session;
  EXPECT_EQ(DrawDibDrawEmu(&session, &screen.canvas, 0, 0, 2, 1, HeaderOf(dib), BitsOf(dib), 0, 0, 2, 1, 0), 1);
  EXPECT_EQ(screen.image.pixel(0, 0), qRgb(255, 0, 0));

  // A 1-bit DIB takes the plain copy, with DIB rows and the row count as result.
  const std::vector<uint8_t> mono = PackedDib(2, 2, 1, kBlackWhite, {{0x80}, {0x40}});
  Screen bw(2, 2);
  EXPECT_EQ(DrawDibDrawEmu(nullptr, &bw.canvas, 0, 0, 2, 1, HeaderOf(mono), BitsOf(mono), 0, 0, 2, 1, 0), 1);
  EXPECT_EQ(bw.image.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(bw.image.pixel(1, 0), qRgb(0, 0, 0));
  EXPECT_EQ(bw.image.pixel(0, 1), qRgb(1, 2, 3));

  // Its two colours stay, whichever is lighter.
  const std::vector<uint8_t> colours = PackedDib(2, 1, 1, {{0, 200, 0, 0}, {0, 0, 90, 0}}, {{0x40}});
  DrawDibDrawEmu(nullptr, &bw.canvas, 0, 1, 2, 1, HeaderOf(colours), BitsOf(colours), 0, 0, 2, 1, 0);
  EXPECT_EQ(bw.image.pixel(0, 1), qRgb(0, 200, 0));
  EXPECT_EQ(bw.image.pixel(1, 1), qRgb(90, 0, 0));

  TKVBitmapInfoHeader broken = *HeaderOf(mono);
  broken.biSize = 7;
  EXPECT_EQ(DrawDibDrawEmu(nullptr, &bw.canvas, 0, 0, 2, 2, &broken, BitsOf(mono), 0, 0, 2, 2, 0), 0);
  EXPECT_EQ(DrawDib(&bw.canvas, 0, 0, 2, 2, nullptr, nullptr, 0, 0, 2, 2), 0);
}

TEST(DrawDib, SourceAreaPastTheDibDrawsNothingForeign) {
  const std::vector<uint8_t> dib = FourColours();
  Screen screen(6, 6);
  DrawDib(&screen.canvas, 0, 0, 6, 6, HeaderOf(dib), BitsOf(dib), -2, -2, 6, 6);
  DrawDibDrawEmu(nullptr, &screen.canvas, -3, -3, 12, 12, HeaderOf(dib), BitsOf(dib), 1, 1, 5, 5, 0);
  EXPECT_EQ(screen.image.pixel(5, 5), qRgb(0, 0, 0));
}
