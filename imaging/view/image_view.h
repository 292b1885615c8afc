// TKelvoraView: the single-image view. It shows a stack of layers (layer 0 is the background
// image); the current layer's bitmap is the image that the I/O and processing components work on.
// Without a parent it is a windowless work area that any thread may create, use and free.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/kelvora_io.h"
#include "imaging/view/view_base.h"
#include "imaging/view/view_layer.h"
#include "platform/set.h"

class TBitmap;
class TKelvoraProc;
class TKVBitmap;
class TTimer;

enum TKVSelectionOption : uint8_t {
  kvsoAnimated, kvsoSizeable, kvsoMoveable, kvsoFilled, kvsoCutBorders, kvsoMarkOuter, kvsoCanScroll,
  kvsoSelectTranspLayers,
};
using TKVSelectionOptions = TSet<TKVSelectionOption>;

// The view's own cursors: default cross, hand, move, grips, and the Shift (add) variants.
constexpr TCursor kvCursorDefault = 1785;

class TKelvoraView : public TKVView {
public:
  explicit TKelvoraView(TComponent* owner = nullptr);
  ~TKelvoraView() override;

  // ---- image ----
  TBitmap* GetFBitmap() override;
  TKVBitmap* GetKVBitmap() override { return current_; }
  bool GetLegacyBitmap() const { return legacyBitmap_; }
  // Fills the image with Background, drops its alpha channel and lays the view out.
  void Clear();
  // A 1 x 1 image of Background.
  void Blank();
  // Narrower than 2 and lower than 2 pixels.
  virtual bool GetIsEmpty();
  // Clear.
  void Assign(std::nullptr_t);
  // Another view: its pixels, Background (as a plain value) and resolution. Other components are
  // ignored.
  void Assign(TComponent* source);
  // A class-library bitmap's pixels; depths other than 1 and 24 bits become kv24RGB.
  void Assign(TBitmap* source);
  void SetBackGround(TColor value) override;
  void ImageChange() override;
  TNotifyEvent OnImageChange;

  // ---- alpha channel ----
  // The image's alpha channel, made fully opaque on first use.
  TKVBitmap* GetAlphaChannel() override;
  bool GetHasAlphaChannel() override;
  // With merge, a kv24RGB image is first flattened against Background.
  void RemoveAlphaChannel(bool merge) override;

  // ---- locks ----
  void LockPaint() override;
  // At 0 lays the view out; never below 0.
  void UnLockPaint() override;
  // Never below 0; no layout.
  void NPUnLockPaint() override;
  void LockUpdate();
  void UnLockUpdate();

  // ---- layers ----
  int32_t GetLayersCount() const { return static_cast<int32_t>(layers_.size()); }
  // Raises EListError for an index out of range.
  TKVLayer* GetLayer(int32_t index) const;
  TKVLayer* GetCurrentLayer() const { return GetLayer(layersCurrent_); }
  int32_t GetLayersCurrent() const { return layersCurrent_; }
  // Stores the current image into its layer and takes the image size from layer 0.
  void DoLayersSync();
  int32_t GetLayersWidth() const { return layersWidth_; }
  int32_t GetLayersHeight() const { return layersHeight_; }

  // ---- geometry ----
  // The client size, or 50 without a parent window.
  virtual int32_t GetClientWidth();
  virtual int32_t GetClientHeight();
  // The layout pass; nothing while the update lock is held or the view is being destroyed.
  void Update() override;
  virtual void UpdateLimits();
  double GetZoomX() const { return zoomX_; }
  double GetZoomY() const { return zoomY_; }
  int32_t GetViewX() const { return viewX_; }
  int32_t GetViewY() const { return viewY_; }
  int32_t GetOffsetX() const { return offsetX_; }
  int32_t GetOffsetY() const { return offsetY_; }
  int32_t GetZoomedWidth() const { return zoomedWidth_; }
  int32_t GetZoomedHeight() const { return zoomedHeight_; }
  int32_t GetVisibleWidth() const { return visibleWidth_; }
  int32_t GetVisibleHeight() const { return visibleHeight_; }
  bool GetCenter() const { return center_; }
  TScrollStyle GetScrollBars() const { return scrollBars_; }

  // ---- selection ----
  TKVSelectionOptions GetSelectionOptions() const { return selectionOptions_; }
  bool GetSelected() const { return selected_; }
  void DeSelect();

  // ---- components, created on first request and owned by the view ----
  TKelvoraIO* GetKelvoraIO();
  TKelvoraProc* GetKelvoraProc();
  // Also given to the components that exist.
  virtual void SetOnProgress(TKVProgressEvent handler);
  virtual void SetOnFinishWork(TNotifyEvent handler);
  virtual const TKVProgressEvent& GetOnProgress() const { return onProgress_; }
  virtual const TNotifyEvent& GetOnFinishWork() const { return onFinishWork_; }
  // Raised by 8025 and 8026 when the posting video source has its graph.
  TNotifyEvent OnDShowNewFrame;
  TNotifyEvent OnDShowEvent;

  // ---- cursors ----
  TCursor GetCursor() const { return baseCursor_; }
  void SetCursor(TCursor value);
  // Only for a view constructed with an owner; the base cursor stays.
  void SetTempCursor(TCursor value);
  void RestoreCursor() { SetTempCursor(baseCursor_); }
  TCursor GetShownCursor() const { return shownCursor_; }

  std::string GetKelvoraVersion() const { return "2.2.3"; }
  void SetKelvoraVersion(const std::string&) {}

protected:
  void Notification(TComponent* component, TOperation operation) override;
  void Dispatch(TMessage& message) override;
  void WindowCreated() override;
  void WindowDestroying() override;

  int32_t GetLockPaintCount() const { return lockPaint_; }
  int32_t GetLockUpdateCount() const { return lockUpdate_; }
  bool selected_ = false;

private:
  void InitLayers();
  void FlattenAlpha();
  bool LayoutAllowed() const;
  void ResizeAlphaToImage();
  void DShowMessage(intptr_t lParam, const TNotifyEvent& handler);

  // Image and layers. The view owns the bitmap of layer 0 and the class-library bitmap it wraps.
  std::unique_ptr<TBitmap> legacy_;
  std::unique_ptr<TKVBitmap> ownBitmap_;
  TKVBitmap* current_ = nullptr;
  bool legacyBitmap_ = true;
  std::vector<std::unique_ptr<TKVLayer>> layers_;
  int32_t layersCurrent_ = 0;
  int32_t layersWidth_ = 0;
  int32_t layersHeight_ = 0;
  int32_t laidOutWidth_ = 0;
  int32_t laidOutHeight_ = 0;

  // Components.
  TKelvoraIO* io_ = nullptr;
  TKelvoraProc* proc_ = nullptr;
  TKVProgressEvent onProgress_;
  TNotifyEvent onFinishWork_;

  // Zoom, view and layout.
  double zoomX_ = 100;
  double zoomY_ = 100;
  double zoomX100_ = 1;   // ZoomX / 100
  double zoomX100i_ = 1;  // 100 / ZoomX
  double zoomY100_ = 1;
  double zoomY100i_ = 1;
  int32_t viewX_ = 0;
  int32_t viewY_ = 0;
  int32_t offsetX_ = 0;
  int32_t offsetY_ = 0;
  int32_t zoomedWidth_ = 0;
  int32_t zoomedHeight_ = 0;
  int32_t visibleWidth_ = 0;
  int32_t visibleHeight_ = 0;
  bool center_ = true;
  TScrollStyle scrollBars_ = ssBoth;

  // Painting.
  int32_t lockPaint_ = 0;
  int32_t lockUpdate_ = 0;
  bool backBufferDirty_ = true;
  bool fullRepaintPending_ = true;
  bool insideLayout_ = false;
  bool layoutWithoutRepaint_ = false;

  // Selection.
  TKVSelectionOptions selectionOptions_ = TKVSelectionOptions::FromBits(71);
  std::unique_ptr<TTimer> animationTimer_;

  // Cursors.
  TCursor baseCursor_ = kvCursorDefault;
  TCursor shownCursor_ = kvCursorDefault;
  bool constructedWithOwner_;
};
