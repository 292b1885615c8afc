// Raw DIBs drawn stretched onto a canvas.
#include <algorithm>
#include <cstdlib>
#include <span>

#include "imaging/core/dib_bitmap.h"
#include "imaging/core/engines/dib_exchange.h"

namespace {
constexpr uint32_t kBitFields = 3;

// The bytes of the header with what follows it (colour table or masks), and of the pixels, as the
// header describes them.
bool DibSpans(const TKVBitmapInfoHeader& h, const void* bits, std::span<const uint8_t>& head,
              std::span<const uint8_t>& pixels) {
  if (h.biSize < sizeof(TKVBitmapInfoHeader) || h.biSize > 1024 || h.biWidth < 1 || h.biHeight == 0) return false;
  int64_t entries = 0;
  if (h.biBitCount <= 8) entries = h.biClrUsed ? std::min<int64_t>(h.biClrUsed, 256) : int64_t(1) << h.biBitCount;
  const int64_t extra = entries * 4 + (h.biCompression == kBitFields ? 12 : 0);
  const int64_t rows = std::llabs(int64_t(h.biHeight));
  const int64_t rowLen = (int64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  const int64_t size = h.biCompression == 0 || h.biCompression == kBitFields || h.biSizeImage == 0
                           ? rowLen * rows
                           : int64_t(h.biSizeImage);
  if (size <= 0 || size > INT32_MAX) return false;
  head = {reinterpret_cast<const uint8_t*>(&h), static_cast<size_t>(h.biSize + extra)};
  pixels = {static_cast<const uint8_t*>(bits), static_cast<size_t>(size)};
  return true;
}

// The DIB as an upright image, 1-bit with its two colours or 24-bit; null when it cannot be read.
QImage UprightImage(const TKVBitmapInfoHeader* header, const void* bits, bool& topDown) {
  std::span<const uint8_t> head, pixels;
  if (!header || !bits || !DibSpans(*header, bits, head, pixels)) return QImage();
  TDibFrame frame;
  if (!KVReadDibFrame(head, pixels, frame)) return QImage();
  const bool mono = frame.targetBits == 1;
  QImage image(frame.width, frame.height, mono ? QImage::Format_Mono : QImage::Format_BGR888);
  if (image.isNull()) return QImage();
  if (mono) {  // the decoded bits may be inverted so that a set bit is the lighter entry
    const TRGB& zero = frame.table[frame.invert ? 1 : 0];
    const TRGB& one = frame.table[frame.invert ? 0 : 1];
    image.setColorTable({qRgb(zero.r, zero.g, zero.b), qRgb(one.r, one.g, one.b)});
  }
  KVDecodeDibFrame(frame, [&image](int32_t y) { return image.scanLine(y); });
  topDown = frame.topDown;
  return image;
}

// Draws the source rectangle of the DIB (from the top row when fromTop, else in the DIB's own
// rows) onto the destination with a plain copy; smooth scales with filtering first.
int32_t DrawDibArea(TCanvas* canvas, const TRect& dest, const TKVBitmapInfoHeader* header, const void* bits,
                    int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool fromTop, bool smooth) {
  if (!canvas || dxSrc == 0 || dySrc == 0 || dest.Right == dest.Left || dest.Bottom == dest.Top) return 0;
  bool topDown = false;
  QImage image = UprightImage(header, bits, topDown);
  if (image.isNull()) return 0;
  // Bottom-up DIBs count their rows from the bottom.
  const int64_t top = fromTop || topDown ? ySrc : int64_t(image.height()) - ySrc - dySrc;
  TRect source{xSrc, static_cast<int32_t>(top), static_cast<int32_t>(int64_t(xSrc) + dxSrc),
               static_cast<int32_t>(top + dySrc)};
  if (smooth) {
    const QRect area = QRect(QPoint(std::min(source.Left, source.Right), std::min(source.Top, source.Bottom)),
                             QSize(std::abs(dxSrc), std::abs(dySrc)));
    image = image.copy(area)
                .mirrored(dxSrc < 0, dySrc < 0)
                .scaled(std::abs(dest.Right - dest.Left), std::abs(dest.Bottom - dest.Top), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
    if (image.isNull()) return 0;
    source = TRect{0, 0, image.width(), image.height()};
  }
  TImageCanvasTarget target(&image);
  TCanvas from(&target);
  const TCopyMode saved = canvas->CopyMode;
  canvas->CopyMode = cmSrcCopy;
  try {
    canvas->CopyRect(dest, from, source);
  } catch (...) {
    canvas->CopyMode = saved;
    throw;
  }
  canvas->CopyMode = saved;
  return std::abs(dySrc);
}

TRect DestRect(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  return TRect{x, y, static_cast<int32_t>(int64_t(x) + dx), static_cast<int32_t>(int64_t(y) + dy)};
}
}  // namespace

int32_t DrawDib(TCanvas* canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                const TKVBitmapInfoHeader* header, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                int32_t dySrc) {
  return DrawDibArea(canvas, DestRect(xDst, yDst, dxDst, dyDst), header, bits, xSrc, ySrc, dxSrc, dySrc, false,
                     true);
}

bool TKVDrawDib::Draw(TCanvas* canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                      const TKVBitmapInfoHeader* header, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                      int32_t dySrc, uint32_t) {
  return DrawDibArea(canvas, DestRect(xDst, yDst, dxDst, dyDst), header, bits, xSrc, ySrc, dxSrc, dySrc, true,
                     false) > 0;
}

int32_t DrawDibDrawEmu(TKVDrawDib* drawDib, TCanvas* canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                       const TKVBitmapInfoHeader* header, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                       int32_t dySrc, uint32_t flags) {
  if (drawDib) return drawDib->Draw(canvas, xDst, yDst, dxDst, dyDst, header, bits, xSrc, ySrc, dxSrc, dySrc, flags);
  if (header && header->biBitCount == 24) {
    TKVDrawDib session;
    session.Draw(canvas, xDst, yDst, dxDst, dyDst, header, bits, xSrc, ySrc, dxSrc, dySrc, flags);
    return 1;  // closing the session succeeds
  }
  return DrawDibArea(canvas, DestRect(xDst, yDst, dxDst, dyDst), header, bits, xSrc, ySrc, dxSrc, dySrc, false,
                     false);
}
