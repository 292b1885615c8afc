// TKelvoraMView: the thumbnail grid. A scrollable control that shows a list of items as equal
// cells; each item carries pixels handed to it or a source (file name, frame of a multi-frame
// file, or an identifier answered by an event) that a loader thread reads when the item is first
// shown. Files: thumbnail_grid.cpp (construction, items, paint lock), thumbnail_grid_pixels.cpp
// (stored pixels and attributes), thumbnail_grid_loader.cpp (loads, starter thread, jobs),
// thumbnail_grid_layout.cpp (positions, view origin, scroll bars), thumbnail_grid_paint.cpp (paint
// pass, back buffer), thumbnail_grid_draw.cpp (one cell), thumbnail_grid_preset.cpp (preset
// frames), thumbnail_grid_select.cpp (selection, keys, mouse, scrolling), thumbnail_grid_play.cpp
// (play mode, sorting, folder filling).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "imaging/processing/transition_list.h"
#include "imaging/core/progress.h"
#include "imaging/core/engines/resample.h"
#include "imaging/view/thumbnail_caption.h"
#include "imaging/view/soft_shadow.h"
#include "imaging/view/thumbnail_grid_index_list.h"
#include "imaging/view/view_base.h"
#include "imaging/view/view_types.h"
#include "platform/canvas.h"
#include "platform/picture.h"
#include "platform/set.h"
#include "platform/timer.h"

class TKelvoraIO;
class TKelvoraProc;
class TKelvoraMIO;
class TKVBitmap;
class TKVBaseBitmap;
class TKVVirtualImageList;
class TStream;
struct TKVVirtualImageInfo;
class TIOParamsVals;
class TKelvoraMView;
class TKelvoraVect;
class QWidget;

enum TKVStoreType : uint8_t { kvtNormal, kvtThumb };
enum TKVMStyle : uint8_t { kvmsFlat, kvmsACD };
enum TKVSStyle : uint8_t { kvssAround, kvssACD };
enum TKVMDisplayMode : uint8_t { mdGrid, mdSingle };
enum TKVMMouseInteractItem : uint8_t { mmiScroll, mmiSelect };
using TKVMMouseInteract = TSet<TKVMMouseInteractItem>;
enum TKVMKeyInteractItem : uint8_t { mkiMoveSelected };
using TKVMKeyInteract = TSet<TKVMKeyInteractItem>;
enum TKVMultiSelectionOption : uint8_t { kvmoRegion, kvmoSelectOnMouseUp };
using TKVMultiSelectionOptions = TSet<TKVMultiSelectionOption>;
enum TKVSeek : uint8_t { iskLeft, iskRight, iskUp, iskDown, iskFirst, iskLast, iskPagDown, iskPagUp };
using TKVKelvoraMViewSortCompare = std::function<int32_t(int32_t idx1, int32_t idx2)>;

using TKVImageDrawEvent =
    std::function<void(void* sender, int32_t idx, int32_t left, int32_t top, TCanvas* canvas)>;
using TKVImageDrawExEvent =
    std::function<void(void* sender, int32_t idx, int32_t left, int32_t top, TBitmap* dest, TRect& thumbRect)>;
using TKVDrawProgressEvent = std::function<void(void* sender, int32_t per, int32_t idx)>;
using TKVImageSelectEvent = std::function<void(void* sender, int32_t idx)>;

// The transition engine as the grid uses it to show another frame.
class TKVGridTransition {
public:
  virtual ~TKVGridTransition() = default;
  virtual void Setup(TKVTransitionType effect, int32_t duration, int32_t width, int32_t height) = 0;
  virtual TBitmap& StartPicture() = 0;
  virtual TBitmap& EndPicture() = 0;
  // Runs the transition; finished calls back when it has ended.
  virtual void Run(std::function<void()> finished) = 0;
  virtual bool Running() const = 0;
  // The window its timer runs on; none stops it.
  virtual void SetHostWindow(QWidget* window) {}
};

// The grid's transition through the transition engine, with the grid as its owner.
std::unique_ptr<TKVGridTransition> KVNewGridTransition(TKelvoraMView* grid);

// A caption shortened with "..." until it is at most width pixels wide in the canvas's font;
// textWidth, when given, receives the width of the text returned.
std::string KVShortenCaption(TCanvas& canvas, const std::string& caption, int32_t width, TKVMTruncSide side,
                             int32_t* textWidth = nullptr);

using TKVImageIDRequestEvent = std::function<void(void* sender, int32_t id, TBitmap*& bitmap)>;
using TKVImageIDRequestExEvent = std::function<void(void* sender, int32_t id, TKVBitmap*& bitmap)>;
using TKVWrongImageEvent = std::function<void(void* sender, TKVBitmap* outBitmap, int32_t idx, bool& handled)>;

// One item. `uid` stays with the item for its whole life, whatever its index: requests and jobs
// name items by it.
struct TKVImageInfo {
  TKelvoraMView* parent = nullptr;
  uint64_t uid = 0;
  TKVVirtualImageInfo* image = nullptr;
  TKVVirtualImageInfo* cache = nullptr;
  int32_t x = 0, y = 0, row = 0, col = 0;
  TColor background = 0;
  std::string fileName;  // empty: none
  int32_t ID = -1;
  int32_t delayTime = 0;
  std::unique_ptr<TKVMText> topText, bottomText, infoText;
  TRect imageRect;
};
using PKVImageInfo = TKVImageInfo*;

class TKelvoraMView : public TKVView {
public:
  explicit TKelvoraMView(TComponent* owner = nullptr);
  // Stops the starter, aborts and waits for every job, then frees the items.
  ~TKelvoraMView() override;

  // ---- components ----
  TKelvoraProc* GetKelvoraProc();
  // Created on first call, owned by the grid and attached to it.
  TKelvoraMIO* GetKelvoraMIO();
  void SetOnProgress(TKVProgressEvent value);
  TKVProgressEvent GetOnProgress() const { return onProgress_; }

  // ---- items ----
  void InsertImage(int32_t idx);
  void InsertImageEx(int32_t idx);
  int32_t AppendImage();
  int32_t AppendImage2(int32_t width, int32_t height, TKVPixelFormat pixelFormat);
  bool DeleteImageNU(int32_t idx);
  void DeleteImage(int32_t idx);
  void DeleteSelectedImages();
  void MoveImage(int32_t idx, int32_t destination);
  // Raises EListError for an index out of range.
  void SwapImages(int32_t a, int32_t b);
  void Clear();
  int32_t GetImageCount() const { return static_cast<int32_t>(items_.size()); }
  // Appends the source image, the in-between frames of the morph from each vector view's objects
  // (one feature line each, in drawing order) to the other's, and the destination image. Nothing
  // happens unless both views hold kv24RGB images and the same non-zero number of objects.
  // Defined with the vector views (imaging/vector/grid_morphing.cpp).
  void CreateMorphingSequence(TKelvoraVect* source, TKelvoraVect* destination, int32_t steps);

  // ---- selection ----
  int32_t GetSelectedItem() const { return selected_; }
  // The core step: no layout, no repaint.
  void SetSelectedItemNU(int32_t idx);
  void SetSelectedItem(int32_t idx);
  void DeselectNU();
  void Deselect();
  void UnSelectImage(int32_t idx);
  void SelectAll();
  void BeginSelectImages();
  void EndSelectImages();
  bool IsSelected(int32_t idx) const;
  int32_t GetMultiSelectedImages(int32_t i) const;
  int32_t GetMultiSelectedImagesCount() const { return static_cast<int32_t>(multiSelection_.Size()); }
  void MultiSelectSortList();
  // Selection by a point; returns the adding flag as it was.
  bool SelectAtPos(int32_t x, int32_t y, TShiftState shift);
  // Adds idx to the multi-selection; only while EnableMultiSelect is on.
  void AddToMultiSelection(int32_t idx);
  const std::vector<int32_t>& GetMultiSelection() const { return multiSelection_.Items(); }
  bool GetEnableMultiSelect() const { return enableMultiSelect_; }
  void SetEnableMultiSelect(bool value);
  TKVMultiSelectionOptions MultiSelectionOptions;
  virtual void DoImageSelect(int32_t idx);
  virtual void DoImageDeselect(int32_t idx);
  TKVImageSelectEvent OnImageSelect;
  TKVImageSelectEvent OnImageDeselect;

  // ---- pointer geometry, keys, scrolling ----
  int32_t ImageAtGridPos(int32_t row, int32_t col);
  int32_t ImageAtPos(int32_t x, int32_t y);
  int32_t InsertingPoint(int32_t x, int32_t y);
  int32_t GetColumns();
  void SelectSeek(TKVSeek seek);
  void CenterSelected();
  void CenterFrame();
  TKVScrollBarParams VScrollBarParams;
  TKVScrollBarParams HScrollBarParams;

  // ---- play mode ----
  bool GetPlaying() const { return playing_; }
  void SetPlaying(bool value);
  int32_t GetVisibleFrame() const { return visibleFrame_; }
  void SetVisibleFrame(int32_t idx);
  bool GetTransitionRunning() const { return transition_ && transition_->Running(); }
  // One play step; also what every tick of the play timer runs.
  void PlayFrame();
  bool PlayLoop = true;
  TKVTransitionType TransitionEffect = kvttNone;
  int32_t TransitionDuration = 1000;
  // The engine used to show another frame; none switches at once.
  void SetTransitionEngine(std::unique_ptr<TKVGridTransition> engine) {
    transition_ = std::move(engine);
    if (transition_) transition_->SetHostWindow(AllocatedHandle());
  }
  const TTimer& PlayTimer() const { return *playTimer_; }

  // ---- sorting and filling ----
  void Sort(TKVKelvoraMViewSortCompare compare);
  int32_t SortCompareFunction(int32_t idx1, int32_t idx2);
  // Appends every readable image file of the folder, the file name as bottom caption.
  void FillFromDirectory(const std::string& directory);

  // ---- paint lock and bitmap-change protocol ----
  void LockPaint() override;
  void UnLockPaint() override;
  void NPUnLockPaint() override;
  int32_t GetPaintLock() const { return paintLock_; }
  void CallBitmapChangeEvents() override;
  int32_t GetLastOp() const { return lastOp_; }
  int32_t GetLastOpIdx() const { return lastOpIdx_; }
  int32_t GetLastOpP1() const { return lastOpP1_; }
  TKVBitmap* GetAlphaChannel() override { return nullptr; }
  bool GetHasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}
  void KVBeginDrag(bool immediate, int32_t threshold);
  void KVEndDrag();
  bool GetDragging() const { return dragging_; }

  // ---- properties ----
  TKVStoreType StoreType = kvtNormal;
  int32_t GetThumbWidth() const { return thumbWidth_; }
  void SetThumbWidth(int32_t value);
  int32_t GetThumbHeight() const { return thumbHeight_; }
  void SetThumbHeight(int32_t value);
  int32_t GetHorizBorder() const { return horizBorder_; }
  void SetHorizBorder(int32_t value);
  int32_t GetVertBorder() const { return vertBorder_; }
  void SetVertBorder(int32_t value);
  int32_t GetUpperGap() const { return upperGap_; }
  void SetUpperGap(int32_t value);
  int32_t GetBottomGap() const { return bottomGap_; }
  void SetBottomGap(int32_t value);
  // Written by the captions: the gap grows, the user gap stays, nothing repaints.
  void GrowUpperGap(int32_t value) { upperGap_ = value; }
  void GrowBottomGap(int32_t value) { bottomGap_ = value; }
  int32_t GetUserUpperGap() const { return userUpperGap_; }
  int32_t GetUserBottomGap() const { return userBottomGap_; }
  TKVMStyle GetStyle() const { return style_; }
  void SetStyle(TKVMStyle value);
  TKVMDisplayMode GetDisplayMode() const { return displayMode_; }
  void SetDisplayMode(TKVMDisplayMode value);
  int32_t GetGridWidth() const { return gridWidth_; }
  void SetGridWidth(int32_t value);
  bool GetEnableResamplingOnMinor() const { return enableResamplingOnMinor_; }
  void SetEnableResamplingOnMinor(bool value);
  void SetBackGround(TColor value) override;
  int32_t GetImageCacheSize() const { return imageCacheSize_; }
  void SetImageCacheSize(int32_t value);
  bool GetEnableImageCaching() const { return enableImageCaching_; }
  void SetEnableImageCaching(bool value);

  // Looks of the cells; each setter lays out and redraws (some only on a change).
  TKVSStyle GetSelectionStyle() const { return selectionStyle_; }
  void SetSelectionStyle(TKVSStyle value) { SetAndUpdateIfChanged(selectionStyle_, value); }
  int32_t GetThumbnailsBorderWidth() const { return thumbnailsBorderWidth_; }
  void SetThumbnailsBorderWidth(int32_t value) { SetAndUpdateIfChanged(thumbnailsBorderWidth_, value); }
  TColor GetThumbnailsBorderColor() const { return thumbnailsBorderColor_; }
  void SetThumbnailsBorderColor(TColor value) { SetAndUpdateIfChanged(thumbnailsBorderColor_, value); }
  bool GetThumbnailsInternalBorder() const { return thumbnailsInternalBorder_; }
  void SetThumbnailsInternalBorder(bool value) { SetAndUpdateIfChanged(thumbnailsInternalBorder_, value); }
  TColor GetThumbnailsInternalBorderColor() const { return thumbnailsInternalBorderColor_; }
  void SetThumbnailsInternalBorderColor(TColor value) { SetAndUpdateIfChanged(thumbnailsInternalBorderColor_, value); }
  TKVWallPaperStyle GetWallPaperStyle() const { return wallPaperStyle_; }
  void SetWallPaperStyle(TKVWallPaperStyle value) { SetAndUpdateIfChanged(wallPaperStyle_, value); }
  bool GetVisibleSelection() const { return visibleSelection_; }
  void SetVisibleSelection(bool value) { SetAndUpdate(visibleSelection_, value); }
  int32_t GetSelectionWidth() const { return selectionWidth_; }
  void SetSelectionWidth(int32_t value) { SetAndUpdate(selectionWidth_, value); }
  int32_t GetSelectionWidthNoFocus() const { return selectionWidthNoFocus_; }
  void SetSelectionWidthNoFocus(int32_t value) { SetAndUpdate(selectionWidthNoFocus_, value); }
  TColor GetSelectionColor() const { return selectionColor_; }
  void SetSelectionColor(TColor value) { SetAndUpdate(selectionColor_, value); }
  void SetRemoveCorrupted(bool value) { SetAndUpdate(RemoveCorrupted, value); }
  bool GetDrawImageBackground() const { return drawImageBackground_; }
  void SetDrawImageBackground(bool value) { SetAndUpdate(drawImageBackground_, value); }
  bool GetEnableAlphaChannel() const { return enableAlphaChannel_; }
  void SetEnableAlphaChannel(bool value) { SetAndUpdate(enableAlphaChannel_, value); }
  TKVBackgroundStyle GetBackgroundStyle() const { return backgroundStyle_; }
  void SetBackgroundStyle(TKVBackgroundStyle value) { SetAndUpdate(backgroundStyle_, value); }
  TKVBackgroundStyle GetThumbnailsBackgroundStyle() const { return thumbnailsBackgroundStyle_; }
  void SetThumbnailsBackgroundStyle(TKVBackgroundStyle value) { SetAndUpdate(thumbnailsBackgroundStyle_, value); }
  TColor GetThumbnailsBackground() const { return thumbnailsBackground_; }
  void SetThumbnailsBackground(TColor value) { SetAndUpdate(thumbnailsBackground_, value); }
  TColor GetGradientEndColor() const { return gradientEndColor_; }
  void SetGradientEndColor(TColor value) { SetAndUpdate(gradientEndColor_, value); }
  bool GetFillThumbnail() const { return fillThumbnail_; }
  void SetFillThumbnail(bool value) { SetAndUpdate(fillThumbnail_, value); }
  void SetShowText(bool value) { SetAndUpdate(ShowText, value); }
  void SetWallPaper(const TPicture& value) {
    WallPaper.Assign(&value);
    Update();
  }
  int32_t GetChessboardSize() const { return chessboardSize_; }
  TBrushStyle GetChessboardBrushStyle() const { return chessboardBrushStyle_; }
  // Stores both without redrawing.
  void SetChessboardStyle(int32_t size, TBrushStyle style) {
    chessboardSize_ = size;
    chessboardBrushStyle_ = style;
  }
  TKVMMouseInteract GetMouseInteract() const { return mouseInteract_; }
  virtual void SetMouseInteract(TKVMMouseInteract value) { mouseInteract_ = value; }
  TKVMKeyInteract GetKeyInteract() const { return keyInteract_; }
  virtual void SetKeyInteract(TKVMKeyInteract value) { keyInteract_ = value; }
  int32_t ThumbnailsRoundCorners = 0;

  TResampleFilter ThumbnailResampleFilter = rfFastLinear;
  TResampleFilter ThumbnailDisplayFilter = rfNone;
  bool RemoveCorrupted = false;
  bool EnableAdjustOrientation = false;
  bool EnableLoadEXIFThumbnails = true;
  int32_t ThreadPoolSize = 5;
  int32_t LookAhead = 0;
  int32_t OnDemandKeepRange = 15;
  bool ShowText = true;
  TKVVSoftShadow SoftShadow{false, 3.0, 3, 3};
  TPicture WallPaper;
  TFont Font;  // the captions' default font

  TKVImageIDRequestEvent OnImageIDRequest;
  TKVImageIDRequestExEvent OnImageIDRequestEx;
  TKVWrongImageEvent OnWrongImage;
  TKVProgressEvent OnIOProgress;
  TViewChangeEvent OnViewChange;
  TNotifyEvent OnAllDisplayed;
  TKVImageDrawEvent OnBeforeImageDraw;
  TKVImageDrawExEvent OnBeforeImageDrawEx;
  TKVImageDrawEvent OnImageDraw;
  TKVDrawProgressEvent OnDrawProgress;

  // ---- painting ----
  // Paints the client area through the back buffer onto the window.
  void Paint() override;
  // Paints the whole grid into a bitmap of client size, loading what is missing.
  void PaintTo(TBitmap* dest);
  void DrawImage(TBitmap* dest, PKVImageInfo info, int32_t idx, bool selected);
  // Draws every cell inside one of the built-in frames; an index outside the list does nothing.
  void SetPresetThumbnailFrame(int32_t idx, TColor color, TColor selectedColor);
  TKVBitmap* GetPresetFrame(bool selected) const { return selected ? presetSelected_.get() : presetNormal_.get(); }
  TRect GetPresetInnerRect() const { return presetInner_; }
  TRect GetImageRect(int32_t idx);

  // ---- item pixels ----
  void SetKVBitmapEx(int32_t idx, TKVBaseBitmap* bitmap);
  void SetKVBitmap(int32_t idx, TKVBaseBitmap* bitmap);
  void SetImageEx(int32_t idx, TBitmap* bitmap);
  void SetImage(int32_t idx, TBitmap* bitmap);
  void SetImageRect(int32_t idx, TBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  bool SetImageFromFile(int32_t idx, const std::string& fileName);
  bool SetImageFromStream(int32_t idx, TStream& stream);
  TKVBitmap* GetTKVBitmap(int32_t idx);
  TBitmap* GetBitmap(int32_t idx);
  void ReleaseBitmap(int32_t idx);
  void CopyToKVBitmap(int32_t idx, TKVBitmap* dest);
  TKVBitmap* GetKVBitmap() override;
  TBitmap* GetFBitmap() override;
  int32_t GetImageWidth(int32_t idx);
  int32_t GetImageHeight(int32_t idx);
  int32_t GetImageBitCount(int32_t idx);
  int32_t GetImageOriginalWidth(int32_t idx);
  int32_t GetImageOriginalHeight(int32_t idx);
  void SetImageOriginalWidth(int32_t idx, int32_t value);
  void SetImageOriginalHeight(int32_t idx, int32_t value);
  void PrepareSpaceFor(int32_t width, int32_t height, int32_t bitCount, int32_t count);
  void ClearImageCache(int32_t idx);
  void ClearCache();
  void UpdateImage(int32_t idx);
  void ReloadImage(int32_t idx);
  bool HasImageEntry(int32_t idx);
  bool HasCacheEntry(int32_t idx);
  // The thumbnail as drawn, kept with the image entry's source size.
  void StoreCacheEntry(int32_t idx, TKVBaseBitmap& drawn);

  // ---- per-item attributes ----
  void SetImageFileName(int32_t idx, const std::string& name);
  std::string GetImageFileName(int32_t idx);
  void SetImageID(int32_t idx, int32_t id);
  int32_t GetImageID(int32_t idx);
  void SetImageBackground(int32_t idx, TColor color);
  TColor GetImageBackground(int32_t idx);
  void SetImageDelayTime(int32_t idx, int32_t ms);
  int32_t GetImageDelayTime(int32_t idx);
  int32_t GetImageX(int32_t idx);
  int32_t GetImageY(int32_t idx);
  int32_t GetImageRow(int32_t idx);
  int32_t GetImageCol(int32_t idx);
  TKVMText* GetImageTopText(int32_t idx);
  TKVMText* GetImageBottomText(int32_t idx);
  TKVMText* GetImageInfoText(int32_t idx);

  // The stores, for the drawing code and tests.
  TKVVirtualImageList& ImageStore() { return *imageStore_; }
  TKVVirtualImageList& CacheStore() { return *cacheStore_; }

  // ---- loading ----
  bool ObtainImageNow(int32_t idx);
  bool ObtainImageThreaded(int32_t idx);
  virtual void ClearThreadsAndRequests();
  virtual void DoWrongImage(TKVBitmap* outBitmap, int32_t idx);
  bool IsVisible(int32_t idx);
  bool IsLookAhead(int32_t idx);
  bool IsOnDemand(const TKVImageInfo& info) const;
  // One on-demand item per frame of the file; raises while frame counting is not available.
  void LoadFromFileOnDemand(const std::string& fileName);
  void ClearOnDemandIOList();
  int32_t GetOnDemandIOCount();
  int32_t GetJobsRunning();
  int32_t GetJobsWaiting();
  // State of the job at position k of the job list: >= 0 running, -2 cancelled, -1 finished;
  // -3 when there is no such job.
  int32_t GetJobTag(int32_t k);
  std::vector<int32_t> GetLookAheadIndices();
  // How many cycles the loader thread has run, and how many threads wait for gThreadCS through
  // the loader's lock.
  int64_t GetStarterCycles() const { return starterCycles_; }
  int32_t GetLoaderLockWaiters() const;
  // How long a paint pass waits between two cells for loaders that want gThreadCS.
  std::chrono::milliseconds LoaderYieldLimit{2};
  // The paint pass without drawing: loads the items in view that have no pixels (synchronously
  // or through the loader), queues the look-ahead and discards far on-demand pixels.
  void LoadVisibleItems() { PaintWalk(nullptr); }
  // The 100 ms waits of ClearThreadsAndRequests; tests replace it.
  std::function<void()> ClearWaitSleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };

  // ---- layout ----
  void UpdateCoords();
  void UpdateEx(bool clearCache);
  void Update() override { UpdateEx(true); }
  int32_t GetViewX() const { return viewX_; }
  int32_t GetViewY() const { return viewY_; }
  void SetViewX(int32_t value);
  void SetViewY(int32_t value);
  void SetViewXY(int32_t x, int32_t y);
  int32_t GetMaximumViewX();
  int32_t GetMaximumViewY();
  int32_t GetVirtualWidth() const { return virtualWidth_; }
  int32_t GetVirtualHeight() const { return virtualHeight_; }
  int32_t GetImageVisibility(int32_t idx);
  TScrollStyle GetScrollBars() const { return scrollBars_; }
  virtual void SetScrollBars(TScrollStyle value);
  bool GetFlatScrollBars() const { return flatScrollBars_; }
  void SetFlatScrollBars(bool value);
  bool GetScrollBarsAlwaysVisible() const { return scrollBarsAlwaysVisible_; }
  void SetScrollBarsAlwaysVisible(bool value);
  virtual void ViewChange(int32_t c);

protected:
  void Resize() override;
  void Dispatch(TMessage& message) override;
  void FocusChanged(bool focused) override;
  bool WantSpecialKey(uint16_t key, TShiftState shift) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) override;
  void WindowCreated() override;
  void WindowDestroying() override;

private:
  // The cell pitches (thumbnail plus border), at least 1 each.
  int64_t HorizPitch() const { return int64_t(thumbWidth_) + horizBorder_; }
  int64_t VertPitch() const { return int64_t(thumbHeight_) + vertBorder_; }
  // Refuses a cell size or border that leaves a pitch below 1 or beyond the layout's range.
  static bool CellFits(int64_t size, int64_t border);
  // The background and the items onto dest, without queueing loads.
  void ComposeTo(TBitmap* dest);
  template <typename T>
  void SetAndUpdate(T& field, T value) {
    field = value;
    Update();
  }
  template <typename T>
  void SetAndUpdateIfChanged(T& field, T value) {
    if (field == value) return;
    field = value;
    Update();
  }

  struct TJob;
  class TStarter;
  friend class TStarter;
  class TLoadPacing;

  TKVImageInfo* Item(int32_t idx) const;
  TKVImageInfo* ItemOrNull(int32_t idx) const;
  int32_t IndexOfUid(uint64_t uid) const;
  // The field of the item; 0 out of range.
  int32_t ItemValue(int32_t idx, int32_t TKVImageInfo::*field) const;
  void InsertRecord(int32_t idx);
  void FreeItemEntries(TKVImageInfo& item);
  void RecordOp(int32_t op, int32_t idx, int32_t p1);
  void ForgetSelectedBitmap(bool writeBack);
  void StoreEntry(int32_t idx, TKVBaseBitmap& bitmap, int32_t originalWidth, int32_t originalHeight);
  void SelectedStored(int32_t idx);
  // The bitmap as the store keeps it: nil when it is stored unchanged, else a new kv24RGB copy
  // fitted into the cell (alpha resampled alongside). Any thread; reads only the settings.
  std::unique_ptr<TKVBitmap> ReduceForStore(TKVBaseBitmap& bitmap);
  void NewStores();
  // A value of the item's image entry, else (cacheToo) of its cache entry, else 0.
  int32_t EntryValue(int32_t idx, bool cacheToo, int32_t (*get)(TKVVirtualImageList&, TKVVirtualImageInfo*));

  // Loading.
  void SetLoadHints(TIOParamsVals& params);
  // Loads through io into a new bitmap and stores it; a failure stores the wrong-image picture.
  bool LoadItemFromSource(int32_t idx, TKelvoraIO& io, const std::function<void(TKelvoraIO&)>& load);
  // Stores bitmap (the decoded image, or its copy reduced for the store) with the item's size;
  // decoded is the image as the load gave it.
  void StoreLoadResult(int32_t idx, TKelvoraIO& io, TKVBaseBitmap& bitmap, TKVBaseBitmap& decoded);
  // Where the multi-image component takes its copy of an item's load parameters.
  void CopyItemParams(int32_t idx, TKelvoraIO& io);
  TKelvoraIO* GetOnDemandIO(const std::string& name, int32_t& frame);
  void LoadMultiOnDemand(TKelvoraIO& io, int32_t frame, int32_t& delay);
  void PruneRequests();
  std::vector<std::unique_ptr<TJob>> PruneJobs();
  std::vector<uint64_t> WantedUids();
  // Prunes, starts jobs; true when nothing is queued or running.
  void StarterCycle();
  std::atomic<int64_t> starterCycles_{0};
  void StartJobs();
  void ThreadFinish(TKelvoraIO* io);
  void ResumeStarter();
  void StopStarter();
  // gThreadCS for a loader thread; a paint pass lets it in between two cells.
  std::unique_lock<std::recursive_mutex> LoaderLock();
  // Between two cells: gives gThreadCS to the loader threads waiting for it; false once a wait
  // found the lock held elsewhere (the pass then stops yielding).
  bool LetLoadersLock();
  // A finished load asks for a repaint (any thread); the GUI thread paces it.
  void RequestLoadRepaint();
  void LoadRepaintDue();
  void LookAheadAndDiscard(int32_t first, int32_t last);

  // Painting.
  void PaintWalk(TBitmap* dest);
  // With nothing queued or loading, queues the visible items' background loads before a pass
  // draws anything, so that the loaders start while the back buffer and background are made.
  void QueueVisibleLoads();
  // Draws the item's stored or cached picture fitted into the cell below the top gap; returns
  // where it lies.
  TRect DrawStoredPicture(TBitmap* dest, TKVImageInfo& item, int32_t idx, const TRect& cell, int32_t topGap,
                          int32_t area);
  void AddShadow(TKVBitmap& picture, TRect& imageRect);
  void DrawCaptions(TCanvas& canvas, TKVImageInfo& item, const TRect& cell, bool acdSelected, int32_t bottomGap,
                    int32_t infoHeight, int32_t& bottomStrip);
  // Selection and input.
  void AddRange(int32_t from, int32_t to);
  void SeekScroll(TKVSeek seek, int32_t idx);
  void ScrollMessage(bool vertical, uintptr_t wParam);
  void SelectRangeFromAnchor(int32_t anchor, int32_t x, int32_t y);

  // Layout.
  void SetUpScrollBar(int32_t bar);
  double& ScrollScale(int32_t bar) { return bar == 0 ? scrollScaleX_ : scrollScaleY_; }

  std::vector<std::unique_ptr<TKVImageInfo>> items_;
  uint64_t nextUid_ = 1;
  // Index of each item's uid, rebuilt after the item order changed (under gThreadCS).
  mutable std::unordered_map<uint64_t, int32_t> uidIndex_;
  mutable bool uidIndexValid_ = false;
  std::unique_ptr<TKVVirtualImageList> imageStore_;
  std::unique_ptr<TKVVirtualImageList> cacheStore_;
  std::unique_ptr<TKelvoraIO> ownIO_;
  TKelvoraProc* proc_ = nullptr;
  TKelvoraMIO* mio_ = nullptr;
  TKVProgressEvent onProgress_;

  int32_t thumbWidth_ = 100, thumbHeight_ = 100;
  int32_t horizBorder_ = 4, vertBorder_ = 4;
  int32_t upperGap_ = 0, bottomGap_ = 0, userUpperGap_ = 0, userBottomGap_ = 0;
  TKVMStyle style_ = kvmsACD;
  TKVMDisplayMode displayMode_ = mdGrid;
  int32_t gridWidth_ = 0;
  bool enableResamplingOnMinor_ = true;
  int32_t imageCacheSize_ = 10;
  bool enableImageCaching_ = true;

  TKVSStyle selectionStyle_ = kvssAround;
  int32_t thumbnailsBorderWidth_ = 0;
  TColor thumbnailsBorderColor_ = clBtnFace;
  bool thumbnailsInternalBorder_ = false;
  TColor thumbnailsInternalBorderColor_ = clBlack;
  TKVWallPaperStyle wallPaperStyle_ = kvwoNormal;
  bool visibleSelection_ = true;
  int32_t selectionWidth_ = 3;
  int32_t selectionWidthNoFocus_ = 1;
  TColor selectionColor_ = clRed;
  bool drawImageBackground_ = false;
  bool enableAlphaChannel_ = true;
  TKVBackgroundStyle backgroundStyle_ = kvbsSolid;
  TKVBackgroundStyle thumbnailsBackgroundStyle_ = kvbsSolid;
  TColor thumbnailsBackground_ = clBtnFace;
  TColor gradientEndColor_ = clBlue;
  bool fillThumbnail_ = true;
  int32_t chessboardSize_ = 16;
  TBrushStyle chessboardBrushStyle_ = bsSolid;
  TKVMMouseInteract mouseInteract_{mmiSelect};
  TKVMKeyInteract keyInteract_{mkiMoveSelected};

  int32_t selected_ = -1;
  TKVBitmap* selectedBitmap_ = nullptr;
  TKVImageInfo* selectedBitmapItem_ = nullptr;
  TKVIndexList multiSelection_;
  bool enableMultiSelect_ = false;
  bool changed_ = false;
  bool adding_ = false, keep_ = false, holding_ = false;
  bool userAction_ = false;
  // Press state of the mouse.
  int32_t pressX_ = 0, pressY_ = 0, pressViewX_ = 0, pressViewY_ = 0;
  int32_t pressItem_ = -1, dragItem_ = -1, anchor_ = -1;
  bool mouseDown_ = false, dragSelected_ = false, doubleClick_ = false;

  // Play state.
  bool playing_ = false;
  bool playStepRunning_ = false;
  int32_t visibleFrame_ = 0;
  TKVMDisplayMode savedDisplayMode_ = mdGrid;
  int32_t savedSelected_ = -1;
  std::unique_ptr<TTimer> playTimer_;
  std::unique_ptr<TKVGridTransition> transition_;
  TKVKelvoraMViewSortCompare sortCompare_;

  // Painting state.
  std::unique_ptr<TKVBitmap> backBuffer_;
  std::unique_ptr<TKVBitmap> presetNormal_, presetSelected_;
  TRect presetInner_{0, 0, 0, 0};
  bool dragging_ = false;
  std::atomic<bool> destroying_{false};
  int32_t paintLock_ = 0;
  int32_t lastOp_ = 0, lastOpIdx_ = 0, lastOpP1_ = 0;
  bool allDisplayed_ = false;

  // Loader state, guarded by gThreadCS.
  std::vector<uint64_t> requests_;
  std::vector<uint64_t> lookAhead_;
  std::vector<std::unique_ptr<TJob>> jobs_;
  std::vector<std::unique_ptr<TKelvoraIO>> onDemandIOs_;
  std::unique_ptr<TStarter> starter_;
  std::unique_ptr<TLoadPacing> pacing_;

  // Layout state.
  TScrollStyle scrollBars_ = ssBoth;
  bool flatScrollBars_ = false;
  bool scrollBarsAlwaysVisible_ = false;
  double scrollScaleX_ = 1.0, scrollScaleY_ = 1.0;
  int32_t viewX_ = 0, viewY_ = 0;
  int32_t virtualWidth_ = 0, virtualHeight_ = 0;
  int32_t controlWidth_ = 0, controlHeight_ = 0;  // outer size, for the loader threads
  bool layoutRunning_ = false;
};
