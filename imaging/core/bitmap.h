// The library's raster container: TKVBaseBitmap (abstract) and TKVBitmap.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/core/file_buffer.h"
#include "imaging/core/pixel_format.h"
#include "platform/graphics_types.h"

class TBitmap;
class TCanvas;
class TStream;
class TKVDibbitmap;
class TKVMask;
struct TRect;
struct TKVRenderSlotArgs;
enum TResampleFilter : uint8_t;
enum TKVRenderOperation : uint8_t;

// Caller-kept drawing state of RenderToTKVBitmap: destination row pointers by row, and the
// source column (row) of each drawn destination column (row). Empty means none.
using TKVRowCache = std::vector<uint8_t*>;
using TKVLookup = std::vector<int32_t>;

// Where the pixels of a TKVBitmap are.
enum TKVLocation : uint8_t { kvMemory, kvFile, kvTBitmap };
enum TKVDitherMethod : uint8_t { kvOrdered, kvThreshold };
// kvmaVCL: the run-time heap; kvmaSystem: whole pages from KVSystemAlloc.
enum TKVMemoryAllocator : uint8_t { kvmaVCL, kvmaSystem };
enum TKVHAlign : uint8_t { kvhLeft, kvhCenter, kvhRight };
enum TKVVAlign : uint8_t { kvvTop, kvvCenter, kvvBottom };

// Bits per pixel and channels, indexed by TKVPixelFormat.
inline constexpr int32_t kvPixelFormatBits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
inline constexpr int32_t kvPixelFormatChannels[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3};

// The abstract raster; every operation raises EAbstractError here.
class TKVBaseBitmap {
public:
  // Whether rows taken from a temporary file are read in and written back.
  TKVDataAccess Access{kvdRead, kvdWrite};

  virtual ~TKVBaseBitmap() = default;
  // Row 0 is the top row.
  virtual uint8_t* GetScanLine(int32_t row);
  virtual int32_t GetBitCount();
  virtual int32_t GetHeight();
  virtual int32_t GetWidth();
  virtual TKVPixelFormat GetPixelFormat();
  virtual int32_t GetRowLen();
  virtual TRGB GetPalette(int32_t index);
  virtual void SetPalette(int32_t index, TRGB rgb);
  virtual int32_t GetPaletteLen();
  virtual void Allocate(int32_t width, int32_t height, TKVPixelFormat format);
  virtual void Assign(TKVBaseBitmap* source);
};

class TKVBitmap : public TKVBaseBitmap {
public:
  TKVBitmap();
  TKVBitmap(int32_t width, int32_t height, TKVPixelFormat format);
  // An alpha channel: kv8g, fully opaque and Full, stored as its owner is; kvTBitmap becomes kvMemory.
  TKVBitmap(int32_t width, int32_t height, TKVLocation location, int64_t minFileSize);
  ~TKVBitmap() override;
  TKVBitmap(const TKVBitmap&) = delete;
  TKVBitmap& operator=(const TKVBitmap&) = delete;

  // ---- the raster interface ----
  uint8_t* GetScanLine(int32_t row) override;
  int32_t GetBitCount() override;
  int32_t GetHeight() override;
  int32_t GetWidth() override;
  TKVPixelFormat GetPixelFormat() override;
  int32_t GetRowLen() override;
  // (0, 0, 0) for an index outside the palette.
  TRGB GetPalette(int32_t index) override;
  void SetPalette(int32_t index, TRGB rgb) override;
  int32_t GetPaletteLen() override { return paletteLen_; }
  // Raises std::bad_alloc (leaving the bitmap empty) when the raster cannot be had.
  void Allocate(int32_t width, int32_t height, TKVPixelFormat format) override;
  // Allocate for a caller that writes every byte of every row: a memory raster that already has
  // this geometry is kept as it is, old pixels included, instead of being freed and faulted in
  // again.
  void AllocateForOverwrite(int32_t width, int32_t height, TKVPixelFormat format);
  // Copies a TKVBitmap; other objects are ignored; a no-op on itself.
  void Assign(TKVBaseBitmap* source) override;
  // CopyFromTBitmap.
  void Assign(TBitmap* source);

  int32_t GetChannelCount();
  bool IsEmpty();

  // ---- storage ----
  void AllocateImage();
  void FreeImage(bool freeAlpha);
  TKVLocation GetLocation() const { return location_; }
  void SetLocation(TKVLocation location);
  // Moves the image to kvTBitmap and returns the class-library bitmap or its canvas.
  TBitmap* GetVclBitmap();
  TCanvas* GetCanvas();
  // Converts in place when the format differs.
  void SetPixelFormat(TKVPixelFormat format);
  int32_t GetBitAlignment() const { return bitAlignment_; }
  void SetBitAlignment(int32_t bits);
  bool GetBitmapWrapped() const { return bitmapWrapped_; }
  bool GetMemoryWrapped() const { return memoryWrapped_; }
  bool GetIsAlphaChannel() const { return isAlphaChannel_; }
  // The temporary-file store of a kvFile raster.
  TKVFileBuffer& GetFileBuffer() { return *fileBuffer_; }

  // ---- rows ----
  // Like GetScanLine, but in kvFile the row stays valid until FreeRow or FreeAllMaps.
  uint8_t* GetRow(int32_t row);
  void FreeRow(int32_t row);
  void FreeAllMaps();

  // ---- alpha channel ----
  // Created on first use (kv8g, 255, Full); nil on an alpha channel.
  TKVBitmap* GetAlphaChannel();
  bool GetHasAlphaChannel() const { return alphaChannel_ != nullptr; }
  void RemoveAlphaChannel();

  // ---- copying and moving ----
  // Size, format, pixels and palette; keeps this alpha channel; Full false.
  void AssignImage(TKVBitmap* source);
  // Moves all storage into dest and leaves this bitmap empty.
  void SwitchTo(TKVBitmap& dest);
  // SwitchTo for a kvTBitmap dest: the class-library bitmap dest uses (its own or the caller's)
  // stays in use and takes this bitmap's class-library pixels. Nothing is allocated, so nothing
  // fails half way. Other locations on either side: SwitchTo.
  void SwitchIntoVclBitmap(TKVBitmap& dest);

  // ---- wrapping ----
  // Works on the caller's bitmap, which stays the caller's. A 4-, 15-, 16- or 32-bit bitmap is
  // converted to pf24bit in place (here and in UpdateFromTBitmap): the caller's bitmap changes and
  // its row pointers are no longer valid.
  void EncapsulateTBitmap(TBitmap* bitmap, bool freeFirst);
  // memory holds the rows bottom-up; it is never freed here.
  void EncapsulateMemory(void* memory, int32_t width, int32_t height, TKVPixelFormat format, bool freeFirst);
  void UpdateFromTBitmap();
  // Copies the palette into the class-library bitmap (kvTBitmap only).
  void UpdateTBitmapPalette();

  // ---- size changes ----
  void SetWidth(int32_t width);
  void SetHeight(int32_t height);
  void Resize(int32_t newWidth, int32_t newHeight, int32_t background, int32_t alphaBackground, TKVHAlign hAlign,
              TKVVAlign vAlign);
  // Moves the rectangle (corners included) to (destX, destY), filling where it was.
  void MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t destX, int32_t destY, int32_t background);

  // ---- filling ----
  void Fill(double value);
  // Corners included and clamped to the image.
  void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value);

  // ---- pixel formats ----
  // Fills this bitmap (the source's size, its own format) from source, whose alpha channel
  // moves here. Sources without a rule for this format are first made kv24RGB in place.
  void CopyAndConvertFormat(TKVBitmap& source);
  void ConvertToPixelFormat(TKVPixelFormat format);

  // ---- single pixels (x column, y row from the top; not checked) ----
  bool GetPixels_kv1g(int32_t x, int32_t y);
  void SetPixels_kv1g(int32_t x, int32_t y, bool value);
  uint8_t GetPixels_kv8(int32_t x, int32_t y);
  void SetPixels_kv8(int32_t x, int32_t y, uint8_t value);
  uint16_t GetPixels_kv16g(int32_t x, int32_t y);
  void SetPixels_kv16g(int32_t x, int32_t y, uint16_t value);
  float GetPixels_kv32f(int32_t x, int32_t y);
  void SetPixels_kv32f(int32_t x, int32_t y, float value);
  TCMYK GetPixels_kvCMYK(int32_t x, int32_t y);
  void SetPixels_kvCMYK(int32_t x, int32_t y, TCMYK value);
  TCIELab GetPixels_kvCIELab(int32_t x, int32_t y);
  void SetPixels_kvCIELab(int32_t x, int32_t y, TCIELab value);
  TRGB GetPixels_kv24RGB(int32_t x, int32_t y);
  TRGB* GetPPixels_kv24RGB(int32_t x, int32_t y);
  void SetPixels_kv24RGB(int32_t x, int32_t y, TRGB value);
  TRGB48 GetPixels_kv48RGB(int32_t x, int32_t y);
  TRGB48* GetPPixels_kv48RGB(int32_t x, int32_t y);
  void SetPixels_kv48RGB(int32_t x, int32_t y, TRGB48 value);
  // Any format as a TRGB.
  TRGB GetPixels(int32_t x, int32_t y);
  // The alpha byte (the channel is created on first use); on an alpha channel its own byte.
  uint8_t GetAlpha(int32_t x, int32_t y);
  void SetAlpha(int32_t x, int32_t y, uint8_t value);

  // ---- whole-image tests ----
  void SyncFull();
  bool IsAllBlack();
  bool IsGrayScale();
  // BlackValue and WhiteValue from the samples of kv8g, kv16g and kv32f images.
  void AutoCalcBWValues();

  // ---- rectangle copies ----
  void CopyRectTo(TKVBitmap& dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t width,
                  int32_t height);
  // CopyRectTo on the two alpha channels (created on first use), keeping the larger value.
  void MergeAlphaRectTo(TKVBitmap& dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t width,
                        int32_t height);
  // Scales the source rectangle onto the destination rectangle of a kv24RGB dest (other formats:
  // nothing), through filter when the sizes differ, and writes dest's alpha channel there: the
  // source alpha at most `alpha` when the source has a non-Full alpha channel, else `alpha`. kv1g
  // sources draw white and black, kv24RGB ones their pixels, others no pixels.
  void StretchRectTo(TKVBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                     int32_t ySrc, int32_t dxSrc, int32_t dySrc, TResampleFilter filter, int32_t alpha);
  // dest := the mask's box of this image in this format, background where the mask is not set.
  void CopyWithMask1(TKVBitmap& dest, TKVMask* mask, TColor background);
  // Pastes this box-sized image (and its alpha channel) into dest where the mask is set.
  void CopyWithMask2(TKVBitmap& dest, TKVMask* mask);

  // ---- exchange with class-library bitmaps, DIB sections and masks ----
  // Size, format and pixels of a class-library bitmap: 1-bit monochrome gives kv1g, other 1-, 4-
  // and 8-bit kv8p with their palette, 15-, 16-, 24- and 32-bit kv24RGB.
  void CopyFromTBitmap(TBitmap* bitmap);
  // Raises Exception for kvCMYK, kv48RGB and kvCIELab (the bitmap is then 1 x 1).
  void CopyToTBitmap(TBitmap* bitmap);
  // 1- and 24-bit sections; others copy nothing.
  void CopyFromTDibBitmap(TKVDibbitmap* dib);
  // The section placed at (x, y), clipped to both; nothing unless this image has its format.
  void MergeFromTDibBitmap(TKVDibbitmap* dib, int32_t x, int32_t y);
  // The rectangle at (x, y) into the section from its top-left corner, clipped to both.
  void CopyToTDibBitmap(TKVDibbitmap* dib, int32_t x, int32_t y, int32_t width, int32_t height);
  // A 1-bit mask gives kv1g, an 8-bit one kv8g; nil fills this image with 255.
  void CopyFromTKVMask(TKVMask* mask);
  // kv1g and kv8g images; the mask's box is made tight around the selected pixels.
  void CopyToTKVMask(TKVMask* mask);

  // ---- raw bitmap stream ----
  // Bytes that SaveRAWToBufferOrStream writes for the bitmap as it is.
  int64_t CalcRAWSize();
  // Into buffer when given (CalcRAWSize bytes), else into stream when given; a short stream
  // write raises EWriteError.
  void SaveRAWToBufferOrStream(void* buffer, TStream* stream);
  // From buffer (bufferSize bytes) when given, else from stream at its position. False, with
  // this bitmap unchanged, for anything but a whole well-formed stream.
  bool LoadRAWFromBufferOrStream(const void* buffer, int64_t bufferSize, TStream* stream);

  // ---- rendering ----
  // The whole image scaled into (x, y, width, height) of a canvas; a filter or a gamma other
  // than 1 (and above 0) resamples first.
  void RenderToCanvas(TCanvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, TResampleFilter filter,
                      double gamma);
  void DrawToCanvas(TCanvas* canvas, int32_t x, int32_t y);
  // Draws the source rectangle into the destination rectangle of a kv24RGB bitmap (other
  // destinations are left alone). Tables and a row cache passed in are used; with FreeTables
  // false the ones built here are handed back. Never raises from its row loops.
  void RenderToTKVBitmap(TKVBitmap* dest, TKVRowCache& RowCache, TKVLookup& XLookup, TKVLookup& YLookup,
                         const TRect* UpdateRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                         int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool ReuseRows,
                         int32_t Transparency, TResampleFilter filter, bool FreeTables, TKVRenderOperation operation);
  // The same into a 24-bit class-library bitmap.
  void RenderToTBitmap(TBitmap* bitmap, TKVRowCache& RowCache, TKVLookup& XLookup, TKVLookup& YLookup,
                       const TRect* UpdateRect, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                       int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool ReuseRows,
                       int32_t Transparency, TResampleFilter filter, bool FreeTables, TKVRenderOperation operation);
  // Fresh tables, no update rectangle, alpha enabled, no row reuse.
  void RenderToTKVBitmapEx(TKVBitmap* dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                           int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency, TResampleFilter filter,
                           TKVRenderOperation operation);
  void RenderToTBitmapEx(TBitmap* bitmap, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                         int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t Transparency, TResampleFilter filter,
                         TKVRenderOperation operation);
  // Channels 0..3; others are ignored (set) or 0 (get). Keeps ChannelOffsetActive in step.
  void SetChannelOffset(int32_t channel, int32_t value);
  int32_t GetChannelOffset(int32_t channel) const;

  // Per-format drawing of rows y1..y2, columns x1..x2 (RenderToTKVBitmap calls them). The
  // _alpha twins mix by the global transparency and the source alpha.
  virtual void Render_kv24RGB(const TKVRenderSlotArgs& args);
  virtual void Render_kv24RGB_alpha(const TKVRenderSlotArgs& args);
  virtual void Render_kv1g(const TKVRenderSlotArgs& args);
  virtual void Render_kv1g_alpha(const TKVRenderSlotArgs& args);
  virtual void Render_kv8g(const TKVRenderSlotArgs& args);
  virtual void Render_kv8g_alpha(const TKVRenderSlotArgs& args);
  virtual void Render_kv8p(const TKVRenderSlotArgs& args);
  virtual void Render_kv8p_alpha(const TKVRenderSlotArgs& args);
  virtual void Render_kv16g(const TKVRenderSlotArgs& args);
  virtual void Render_kv16g_alpha(const TKVRenderSlotArgs& args);
  virtual void Render_kv32f(const TKVRenderSlotArgs& args);
  virtual void Render_kv32f_alpha(const TKVRenderSlotArgs& args);
  virtual void Render_kvCMYK(const TKVRenderSlotArgs& args);
  virtual void Render_kvCMYK_alpha(const TKVRenderSlotArgs& args);
  virtual void Render_kvCIELab(const TKVRenderSlotArgs& args);
  virtual void Render_kvCIELab_alpha(const TKVRenderSlotArgs& args);
  virtual void Render_kv48RGB(const TKVRenderSlotArgs& args);
  virtual void Render_kv48RGB_alpha(const TKVRenderSlotArgs& args);

  // ---- settings ----
  bool Full = false;  // every raster byte is 255 (alpha: fully opaque)
  int64_t MinFileSize;  // rasters larger than this go to a temporary file
  TKVDitherMethod DitherMethod = kvThreshold;
  int32_t PaletteColors = 256;
  double BlackValue = 0;
  double WhiteValue = 0;
  int32_t ChannelOffset[4] = {0, 0, 0, 0};
  bool ChannelOffsetActive = false;
  int32_t Contrast = 0;
  TKVMemoryAllocator MemoryAllocator = kvmaVCL;

private:
  struct TMappedRow {
    int32_t row;
    uint8_t* data;
  };

  void ResetGeometry();
  // Clips a rectangle copy to both bitmaps; false when nothing is left.
  static bool ClipRectCopy(TKVBitmap& source, TKVBitmap& dest, int32_t& srcX, int32_t& srcY, int32_t& dstX,
                           int32_t& dstY, int32_t& width, int32_t& height);
  // StretchRectTo without filter.
  void StretchUnfiltered(TKVBitmap& dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                         int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t alpha);
  void SetGeometry(int32_t width, int32_t height, TKVPixelFormat format);
  bool AllocateFileRaster(int64_t size);
  void AllocateMemoryRaster(int64_t size);
  bool KeepsRasterFor(int32_t width, int32_t height, TKVPixelFormat format) const;
  void AllocateVclRaster();
  // The class-library bitmap in use; an owned empty one is made first when there is none.
  TBitmap& EnsureVclBitmap();
  void PrepareVclBitmap(TKVPixelFormat format);
  void CacheRowPointers();
  void AllocatePalette();
  void CopyPaletteFrom(TKVBitmap& source);
  void CopyPixelsFrom(TKVBitmap& source);
  void CopyPixelsAcross(TKVBitmap& source, int32_t width, int32_t height);
  void AssignFrom(TKVBitmap& source, bool asImage);
  void AssignIntoVclBitmap(TKVBitmap& source, bool asImage);
  TKVLocation ChosenLocation(int64_t size) const;
  // keepPixels: the old size had rows and columns, so pixels are copied across.
  void ChangeSize(int32_t width, int32_t height, bool keepPixels);
  // Moves the storage to a temporary `old`, lets build re-allocate and copy from it, then takes
  // back the palette and the alpha channel; on failure the old storage comes back.
  void RebuildFrom(const std::function<void(TKVBitmap& old)>& build);
  void ChangeVclSize(int32_t width, int32_t height);
  void TakeStorage(TKVBitmap& source);
  uint8_t* MapFileRow(int32_t row);
  void TakeAlphaChannelFrom(TKVBitmap& source);
  void ConvertPixelsFrom(TKVBitmap& source);
  void ConvertByQuantizer(TKVBitmap& source);
  void ConvertVclBitmapTo(TKVPixelFormat format);

  std::unique_ptr<TKVFileBuffer> fileBuffer_;
  uint8_t* currentRow_ = nullptr;
  std::unique_ptr<TRGB[]> palette_;
  int32_t paletteLen_ = 0;
  std::unique_ptr<TKVBitmap> alphaChannel_;
  uint8_t* alignedPixels_ = nullptr;
  void* rawBlock_ = nullptr;
  TKVMemoryAllocator rawAllocator_ = kvmaVCL;  // how rawBlock_ was obtained
  TBitmap* vclBitmap_ = nullptr;  // the one in use: ownedVclBitmap_, or the caller's when bitmapWrapped_
  std::unique_ptr<TBitmap> ownedVclBitmap_;
  std::vector<uint8_t*> rowPointers_;
  std::vector<TMappedRow> mappedRows_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bitsPerPixel_ = 0;
  int32_t channels_ = 0;
  int32_t rowLen_ = 0;
  TKVPixelFormat pixelFormat_ = kvnull;
  bool isAlphaChannel_ = false;
  TKVLocation location_ = kvFile;
  bool bitmapWrapped_ = false;
  bool updatingFromVcl_ = false;  // guards UpdateFromTBitmap against re-entry
  bool memoryWrapped_ = false;
  int32_t bitAlignment_ = 32;
};

// Raises the location exception when format cannot live in a class-library bitmap.
void KVCheckTBitmapFormat(TKVPixelFormat format);
