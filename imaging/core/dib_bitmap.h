// TKVDibbitmap: a 1- or 24-bit raster with a canvas drawing on it; raw DIBs drawn on canvases.
#pragma once
#include <QImage>
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/dib_exchange.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

#pragma pack(push, 1)
// The 40-byte header of a device-independent bitmap.
struct TKVBitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: rows bottom-up
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

// The header with a two-entry colour table.
struct TKVBitmapInfo {
  TKVBitmapInfoHeader bmiHeader;
  TRGBQuad bmiColors[2];
};
#pragma pack(pop)
static_assert(sizeof(TKVBitmapInfoHeader) == 40 && sizeof(TKVBitmapInfo) == 48);

// Rows are stored bottom-up and aligned to 32 bits; GetScanLine(0) is the top row. 1-bit rows:
// most significant bit leftmost, a set bit white. The canvas draws in image coordinates, row 0 at
// the top.
class TKVDibbitmap : public TKVBaseBitmap {
public:
  TKVDibbitmap();
  ~TKVDibbitmap() override;
  TKVDibbitmap(const TKVDibbitmap&) = delete;
  TKVDibbitmap& operator=(const TKVDibbitmap&) = delete;

  uint8_t* GetScanLine(int32_t row) override;
  int32_t GetBitCount() override { return bitCount_; }
  int32_t GetHeight() override { return height_; }
  int32_t GetWidth() override { return width_; }
  // kv1g, kv24RGB, or kvnull without pixels.
  TKVPixelFormat GetPixelFormat() override;
  int32_t GetRowLen() override { return rowLen_; }
  // Black; the raster has no palette.
  TRGB GetPalette(int32_t index) override { return TRGB{0, 0, 0}; }
  void SetPalette(int32_t index, TRGB rgb) override {}
  int32_t GetPaletteLen() override { return 0; }
  // kv1g and kv24RGB; other formats are ignored.
  void Allocate(int32_t width, int32_t height, TKVPixelFormat format) override;
  // Copies another TKVDibbitmap; other sources are ignored.
  void Assign(TKVBaseBitmap* source) override;

  // Nothing for a size below 1 or a bit count other than 1 and 24. The pixels are zero.
  // Raises std::bad_alloc when they cannot be had (the bitmap is then unchanged).
  void AllocateBits(int32_t width, int32_t height, int32_t bitCount);
  void FreeBits();
  // The class-library bitmap takes this size, the depth and the rows.
  void CopyToTBitmap(TBitmap* bitmap);

  // The pixel memory, bottom row first; nil without pixels.
  uint8_t* GetBits() { return bits_.get(); }
  const TKVBitmapInfo& GetBitmapInfo() const { return info_; }
  // Drawing on the pixels; draws nothing without them.
  TCanvas& GetCanvas() { return canvas_; }

private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bitCount_ = 0;
  int32_t rowLen_ = 0;
  std::unique_ptr<uint8_t[]> bits_;
  TKVBitmapInfo info_;
  QImage image_;  // a view of bits_, bottom row first
  TImageCanvasTarget target_;
  TCanvas canvas_;
};

// Draws a raw DIB (header, its colour table or masks after it, and bits) stretched from the source
// rectangle onto the destination rectangle with a smoothed copy. Source coordinates are the DIB's:
// for a bottom-up DIB ySrc counts from the bottom row. A negative extent mirrors. Returns the
// number of source rows drawn, 0 when the DIB cannot be read.
int32_t DrawDib(TCanvas* canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                const TKVBitmapInfoHeader* header, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                int32_t dySrc);

// A DrawDib session: draws with a nearest-neighbour stretch, source coordinates from the top row.
struct TKVDrawDib {
  bool Draw(TCanvas* canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
            const TKVBitmapInfoHeader* header, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
            int32_t dySrc, uint32_t flags);
};

// Through drawDib, or through one opened for the call when none is given and the DIB has 24 bits
// (the result is then 1 when drawn); otherwise a nearest-neighbour stretch as DrawDib draws it,
// whose result it returns.
int32_t DrawDibDrawEmu(TKVDrawDib* drawDib, TCanvas* canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                       const TKVBitmapInfoHeader* header, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                       int32_t dySrc, uint32_t flags);

// Reads a packed DIB into the section: 1 bit per pixel for 1-bit DIBs, 24 for every other kind the
// DIB reader decodes. Returns biBitCount, or 0 with the section freed when the DIB cannot be read.
int32_t _KVCopyDIB2Bitmap2Ex(std::span<const uint8_t> dib, TKVDibbitmap* bitmap, TDibBits bits = std::nullopt);
int32_t _KVCopyDIB2Bitmap2Ex(const GlobalBlock& dib, TKVDibbitmap* bitmap, TDibBits bits = std::nullopt);
