// TKVLayer: one layer of an image view; layer 0 is the background image.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/core/blend.h"
#include "imaging/core/engines/resample.h"
#include "platform/graphics_types.h"

class TBitmap;
class TKelvoraView;
class TKVBitmap;

enum TKVMagnifyStyle : uint8_t { kvmRectangle, kvmEllipse };
enum TKVMagnifySource : uint8_t { kvmBackgroundLayer, kvmCanvas };

// The largest display width or height of a magnifier layer, whose raster each composition makes.
constexpr int32_t kKVMaxMagnifierSide = 8192;

struct TKVLayerMagnification {
  bool Enabled = false;
  double Rate = 2.0;
  TKVMagnifyStyle Style = kvmRectangle;
  TKVMagnifySource Source = kvmCanvas;
};

class TKVLayer {
public:
  // With useBitmap the layer takes bitmap; otherwise it makes a bitmap of its own shaped like
  // bitmap (when given): a new class-library bitmap of its size and depth when bitmap wraps one,
  // else a raster of its size, format and location, pixels not set. The layer owns its bitmap.
  TKVLayer(TKelvoraView* owner, bool useBitmap, TKVBitmap* bitmap);
  // With OwnsBitmap frees the bitmap and the class-library bitmap it wraps; frees UserData
  // (a std::malloc block) when UserDataLen > 0.
  ~TKVLayer();
  TKVLayer(const TKVLayer&) = delete;
  TKVLayer& operator=(const TKVLayer&) = delete;

  // Copies the settings and pixels of source. The target frees its own user block; a block the
  // source owns is copied, one it does not own is shared (UserDataLen 0).
  void Assign(const TKVLayer& source);
  // The display size: Width (Height), or the bitmap's when 0.
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  // Between the owner's client coordinates and this layer's bitmap pixels.
  int32_t ConvXScr2Bmp(int32_t x) const;
  int32_t ConvYScr2Bmp(int32_t y) const;
  int32_t ConvXBmp2Scr(int32_t x) const;
  int32_t ConvYBmp2Scr(int32_t y) const;

  // Display size in layer 0's pixels; 0 takes the bitmap's own.
  int32_t Width = 0;
  int32_t Height = 0;
  TKelvoraView* Owner;
  TKVBitmap* Bitmap = nullptr;
  bool Visible = true;
  bool VisibleBox = true;
  int32_t Transparency = 255;
  int32_t PosX = 0;
  int32_t PosY = 0;
  TRect ClientAreaBox;
  bool Cropped = false;
  bool Locked = false;
  bool Selectable = true;
  TKVLayerMagnification Magnify;
  TKVRenderOperation Operation = kvlNormal;
  void* UserData = nullptr;
  int32_t UserDataLen = 0;
  bool OwnsBitmap = true;
  // Used instead of the view's zoom filter when UseResampleFilter is set.
  TResampleFilter ResampleFilter = rfNone;
  bool UseResampleFilter = false;
  std::string Name;
  bool IsMask = false;
  int32_t DrawRect[8] = {};
  bool DrawOuter = false;

private:
  void ShapeLike(TKVBitmap& model);
  void AssignUserData(const TKVLayer& source);
};
