// TKVMask: a 1- or 8-bit selection raster, the box of its selected pixels and a Full flag.
#pragma once
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/numeric_helpers.h"
#include "platform/graphics_types.h"

class TBitmap;
class TCanvas;
class TKVBitmap;

// Rows are stored bottom-up, each padded to 32 bits; GetScanLine(0) is the top row.
// 1-bit rows: most significant bit leftmost, a set bit is selected. 8-bit rows: 0 not selected,
// 255 fully selected, values between partly selected.
// The box (corners included) holds every selected pixel; the empty box is X1 = Y1 = INT_MAX,
// X2 = Y2 = 0, and IsEmpty looks only at it.
class TKVMask {
public:
  TKVMask();
  ~TKVMask();
  TKVMask(const TKVMask&) = delete;
  TKVMask& operator=(const TKVMask&) = delete;

  int32_t X1 = INT_MAX;
  int32_t Y1 = INT_MAX;
  int32_t X2 = 0;
  int32_t Y2 = 0;
  bool Full = false;  // every pixel is selected

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  // 1 or 8; 0 without pixels.
  int32_t GetBitsPerPixel() const { return bitsPerPixel_; }
  int32_t GetRowLen() const { return rowLen_; }
  uint8_t* GetBits() { return bits_.get(); }

  // ---- storage ----
  // A zero-filled raster, empty box, Full false. A size below 1 or a depth other than 1 or 8
  // leaves the mask without pixels. Raises std::bad_alloc when the raster cannot be had.
  void AllocateBits(int32_t width, int32_t height, int32_t bitsPerPixel);
  // Frees pixels and outline cache; the box and Full stay.
  void FreeBits();
  // New size, same depth, content anchored at the top-left corner; the box is clamped. Columns
  // past the narrower of the two widths come back unselected.
  void Resize(int32_t width, int32_t height);
  void Assign(TKVMask* source);
  // Row `row` counted from the top; not checked.
  uint8_t* GetScanLine(int32_t row) { return bits_.get() + int64_t(rowLen_) * (height_ - 1 - row); }

  // ---- pixels ----
  // 0 outside the raster; 1-bit: 0 or 1, 8-bit: 0 .. 255.
  int32_t GetPixel(int32_t x, int32_t y);
  bool IsPointInside(int32_t x, int32_t y) { return GetPixel(x, y) != 0; }
  // Ignored outside the raster; a non-zero value extends the box; never sets Full.
  void SetPixel(int32_t x, int32_t y, int32_t value);
  // Every byte (padding included) becomes the value's low byte; Full when that is 255.
  void Fill(int32_t value);
  void Empty();
  bool IsEmpty() const { return X1 == INT_MAX; }
  // The box becomes the tightest one around the selected pixels.
  void SyncRect();
  void SyncFull();

  // ---- drawing into the mask ----
  // Columns clipped to the raster; a row outside it draws nothing. 1-bit: any value selects;
  // 8-bit: the bytes become the value. Returns the pixels written. The box is not changed.
  int32_t DrawHorizontalLine(int32_t value, int32_t x1, int32_t x2, int32_t y);
  // Several polygons, each ended by a point whose x is kvPolygonSeparator; then SyncFull. The box
  // grows by the vertices of what is selected (1-bit masks: any value, 0 included).
  void DrawPolygon(int32_t value, const TPoint* points, int32_t count);
  // Even-odd scan conversion of one closed polygon; right and bottom edges are exclusive.
  void DrawSinglePolygon(int32_t value, const TPoint* points, int32_t count);
  // Selected pixels become 0 and unselected ones the value.
  void Negative(int32_t value);
  // Moves the selection; the box is first clamped to the raster. Without cutBorders the offsets are limited so the box stays inside and
  // the applied ones come back; with it what leaves the raster is dropped. An empty mask stays and
  // gives 0, 0 back.
  void TranslateBitmap(int32_t& dx, int32_t& dy, bool cutBorders);
  // Intersects with a kv8g or kv8p image placed at (x, y); other formats do nothing.
  void CombineWithAlpha(TKVBitmap* bitmap, int32_t x, int32_t y, bool syncRect);

  // ---- copying images through the mask ----
  // For each selected pixel of the box, source to dest. A box-relative image starts at the box
  // corner (X1, Y1); otherwise it shares the mask's coordinates. Pixels outside either image are
  // skipped. An 8-bit mask blends d + floor((s - d) x m / 256); 255 copies.
  // Class-library bitmaps: both 24-bit or both 1-bit.
  void CopyBitmap(TBitmap* dest, TBitmap* source, bool destBoxRelative, bool sourceBoxRelative);
  void CopyKVBitmap(TKVBitmap* dest, TKVBitmap* source, bool destBoxRelative, bool sourceBoxRelative,
                    bool withAlpha);
  // dest's alpha inside the box: 0 where the mask is 0, else the source alpha (255 without one),
  // at most the mask byte for 8-bit masks; dest's alpha channel is then not Full.
  void CopyKVBitmapAlpha(TKVBitmap* dest, TKVBitmap* source, bool destBoxRelative, bool sourceBoxRelative);

  // ---- drawing the mask on the screen ----
  // The source area of the mask (srcX, srcY, srcW, srcH) is shown on the destination area.
  // 1-bit masks: selected pixels invert the canvas (nearest-neighbour, xor).
  void InvertCanvas(TCanvas* canvas, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH, int32_t srcX,
                    int32_t srcY, int32_t srcW, int32_t srcH);
  // The selection border in diagonal dashes of colour1 and colour2 that move with phase.
  void DrawOutline(TCanvas* canvas, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH, int32_t srcX,
                   int32_t srcY, int32_t srcW, int32_t srcH, int32_t phase, TColor color1, TColor color2);
  // A grey (97, 97, 97) checkerboard over the unselected area of a class-library bitmap.
  void DrawOuter(TBitmap* bitmap, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH, int32_t srcX,
                 int32_t srcY, int32_t srcW, int32_t srcH);

private:
  struct TFreeDeleter {
    void operator()(uint8_t* p) const;
  };
  using TRaster = std::unique_ptr<uint8_t[], TFreeDeleter>;
  struct TCopyArea;
  struct TScaled;

  // Sets or clears the bits x1 .. x2 of a 1-bit row.
  static void SetBitRun(uint8_t* row, int32_t x1, int32_t x2, bool set);
  void SetEmptyBox();
  void ClampBox();
  void ExtendBox(int64_t x, int64_t y);
  // Clipped span in 64-bit coordinates.
  int32_t DrawSpan(int32_t value, int64_t x1, int64_t x2, int64_t y);
  void MovePixels(int64_t bx1, int64_t by1, int64_t bx2, int64_t by2, int64_t dx, int64_t dy);
  bool CopyAreaOf(int32_t destWidth, int32_t destHeight, int32_t sourceWidth, int32_t sourceHeight,
                  bool destBoxRelative, bool sourceBoxRelative, TCopyArea& area) const;
  bool ScaleIntoCache(int32_t dstW, int32_t dstH, int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH,
                      TScaled& scaled);
  void ResizeCache(int32_t dstW, int32_t dstH);
  bool CacheSelected(int32_t c, int32_t r) const;
  bool IsOutlineEdge(const TScaled& s, int32_t c, int32_t r) const;
  uint8_t InteriorEdges1(const TScaled& s, int32_t r, int32_t byte) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bitsPerPixel_ = 0;
  int32_t rowLen_ = 0;
  TRaster bits_;

  // The mask scaled to the last area drawn, same depth; cacheRows_[i] is row i from the top.
  std::vector<uint8_t> cache_;
  std::vector<uint8_t*> cacheRows_;
  int32_t cacheWidth_ = 0;
  int32_t cacheHeight_ = 0;
  int32_t cacheRowLen_ = 0;
};
