// TKelvoraView: the single-image view. It shows a stack of layers (layer 0 is the background
// image); the current layer's bitmap is the image that the I/O and processing components work on.
// Without a parent it is a windowless work area that any thread may create, use and free.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/dib_bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/processing/transition_effects.h"
#include "imaging/core/engines/resample.h"
#include "imaging/view/view_base.h"
#include "imaging/view/view_layer.h"
#include "imaging/view/view_selection.h"
#include "imaging/view/view_types.h"
#include "platform/bitmap.h"
#include "platform/graphics_objects.h"
#include "platform/picture.h"
#include "platform/set.h"

class TCanvas;
class TKelvoraIO;
class TKelvoraProc;
class TMemoryStream;
class TKVBitmap;
class TTimer;

enum TKVSelectionOption : uint8_t {
  kvsoAnimated, kvsoSizeable, kvsoMoveable, kvsoFilled, kvsoCutBorders, kvsoMarkOuter, kvsoCanScroll,
  kvsoSelectTranspLayers,
};
using TKVSelectionOptions = TSet<TKVSelectionOption>;

// The view's own cursors: default cross, hand, move, grips, and the Shift (add) variants.
constexpr TCursor kvCursorDefault = 1785;
constexpr TCursor kvCursorDefaultAdd = 1791;
constexpr TCursor kvCursorCross = 1793;
constexpr TCursor kvCursorCrossAdd = 1794;
constexpr TCursor kvCursorHand = 1782;
constexpr TCursor kvCursorMove = 1790;
// Grip cursors: the two diagonals, left-right and up-down.
constexpr TCursor kvCursorSizeNWSE = 1786;
constexpr TCursor kvCursorSizeNS = 1787;
constexpr TCursor kvCursorSizeNESW = 1788;
constexpr TCursor kvCursorSizeWE = 1789;

// Composes layer upper over layer lower (masked by mask when given) into dest, kv24RGB with an
// alpha channel that is dropped when fully opaque. Other pixel formats are read as kv24RGB.
// Raises, before allocating anything, when the merged raster and the layers' pixels at their
// display sizes would take more than the raster ceiling (KVRasterCeiling).
void KVLayersMerge(TKVLayer* lower, TKVLayer* upper, TKVLayer* mask, TKVBitmap* dest, TResampleFilter filter,
                   TColor background, bool cropToLayers);
// Bytes of a kv24RGB raster with alpha of width x height pixels (4 a pixel); sizes past any
// memory give a large value that sums of a few cannot overflow.
int64_t KVMergeRasterBytes(int64_t width, int64_t height);
// Bytes a merge spends on the layer's pixels at its display size; 0 when its bitmap serves as is.
int64_t KVLayerMergeScratch(const TKVLayer& layer, bool isMask);

// A solid copy pen of width 1 and a brush, as grips are drawn.
void KVPrepareGripCanvas(TCanvas& canvas, TColor penColor, TBrushStyle brushStyle, TColor brushColor);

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
  virtual void Assign(std::nullptr_t);
  // Another view: its pixels, Background (as a plain value) and resolution. Other components are
  // ignored.
  virtual void Assign(TComponent* source);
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
  // Stores the current image into its layer and takes the image size from layer 0; with
  // LayersSync every layer is first brought to the largest size.
  void DoLayersSync();
  // The nearest selectable layer at or below index becomes current; out of range does nothing.
  virtual void SetLayersCurrent(int32_t index);
  // A layer shaped like the current image, filled with Background, appended and made current.
  int32_t LayersAdd();
  // A zeroed layer shaped like the current image, inserted below index's mask, made current.
  void LayersInsert(int32_t index);
  // Removes the layer and its mask; the current layer stays current.
  void LayersRemove(int32_t index);
  void LayersClear();
  // Moves a layer (and its mask) in the list; the current layer stays current.
  void LayersMove(int32_t curIndex, int32_t newIndex);
  // The top selectable layer under client point (x, y), or -1.
  int32_t FindLayerAt(int32_t x, int32_t y);
  TKVGrip FindLayerGrip(int32_t x, int32_t y);
  virtual void DoLayerNotify(int32_t layer, TKVLayerEvent event);
  // Merges layers index1 and index2 (and a mask above the upper one) into dest.
  void LayersMergeTo(int32_t index1, int32_t index2, TKVBitmap* dest);
  void LayersMerge(int32_t index1, int32_t index2, bool removeUpperLayer);
  int32_t LayersCreateFromSelection();
  int32_t GetLayersWidth() const { return layersWidth_; }
  int32_t GetLayersHeight() const { return layersHeight_; }
  // All layers kept at one size; switching it on synchronises them.
  bool GetLayersSync() const { return layersSync_; }
  void SetLayersSync(bool value);
  // Draw the box of every layer, not only the current one's.
  bool GetLayersDrawBox() const { return layersDrawBox_; }
  void SetLayersDrawBox(bool value);
  // The layer being moved with the mouse (-1 none) and the grip being dragged.
  int32_t GetMovingLayer() const { return movingLayer_; }
  TKVGrip GetLayerGrip() const { return layerGrip_; }
  // All layers, bottom first, at the stream's position: format -1 stores each image as a zlib
  // raw dump, any other as that I/O file type (1 is written as 8). Raises Exception before
  // writing anything for a format that cannot be written, and when a layer's image cannot be.
  void LayersSaveToStream(TStream& stream, int32_t format);
  // Replaces the layers from the stream's position; the last layer read is current and the
  // stream is left behind the last record. False, with the view unchanged, for a bad header or a
  // damaged block; stream and zlib errors raise, also with the view unchanged.
  bool LayersLoadFromStream(TStream& stream);
  // The file is replaced only once the whole block is written.
  void LayersSaveToFile(const std::string& fileName, int32_t format);
  bool LayersLoadFromFile(const std::string& fileName);

  // ---- geometry ----
  // The client size, or 50 without a parent window.
  virtual int32_t GetClientWidth();
  virtual int32_t GetClientHeight();
  // The layout pass; nothing while the update lock is held or the view is being destroyed.
  void Update() override;
  // The layout pass without invalidating the window.
  void UpdateNoPaint();
  virtual void UpdateLimits();

  // ---- zoom and origin ----
  // Change the zoom (percent) keeping the bitmap point under the client centre; no repaint.
  virtual void SetZoomNoUpdate(double zoom);
  virtual void SetZoomXNoUpdate(double zoom);
  virtual void SetZoomYNoUpdate(double zoom);
  // Values <= 0 and the current zoom are ignored; otherwise lays out, repaints and reports it.
  void SetZoom(double zoom);
  void SetZoomX(double zoom);
  void SetZoomY(double zoom);
  // Moves the origin, clamped to GetMaxViewXY, and repaints at once.
  void SetViewXY(int32_t x, int32_t y);
  void SetViewX(int32_t x);
  void SetViewY(int32_t y);
  void GetMaxViewXY(int32_t& maxX, int32_t& maxY);
  // Fires OnViewChange: 0 the origin moved, 1 the zoom changed.
  virtual void ViewChange(int32_t change);
  // Fire OnZoomIn / OnZoomOut with the selection base the application set.
  void DoZoomIn(double& newZoom);
  void DoZoomOut(double& newZoom);
  // Zooms keeping the bitmap pixel under (x, y) there, or centring it.
  void ZoomAt(int32_t x, int32_t y, double zoom, bool center);
  // Zooms the selection's box to the control and centres it; the selection goes.
  void ZoomSelection(bool maintainAspect);

  // ---- fitting ----
  void Fit();
  void Stretch();
  void FitToWidth();
  void FitToHeight();
  double GetFitValue();
  void GetFitValueXY(double& fx, double& fy);
  void CalcEdges(int32_t& ex, int32_t& ey, bool useBorderX, bool useBorderY);
  double GetOptimalZoom(int32_t imageWidth, int32_t imageHeight, int32_t areaWidth, int32_t areaHeight, bool stretch,
                        bool shrink);
  double GetIdealZoom();
  int32_t GetIdealComponentWidth();
  int32_t GetIdealComponentHeight();

  // ---- scrolling ----
  virtual void SetScrollBars(TScrollStyle value);
  void SetFlatScrollBars(bool value);
  void HideHorizScrollBar();
  void HideVertScrollBar();
  bool RequiresScrollBars();
  void DoHorizScroll(TKVScrollCommand command, int32_t position);
  void DoVertScroll(TKVScrollCommand command, int32_t position);
  // The wheel action for one notch at client point (x, y).
  void DoMouseWheelScroll(int32_t delta, int32_t x, int32_t y, bool ctrl);

  // ---- coordinates ----
  int32_t XBmp2Scr(int32_t x);
  int32_t YBmp2Scr(int32_t y);
  int32_t XScr2Bmp(int32_t x);
  int32_t YScr2Bmp(int32_t y);
  // The visible part of the image in bitmap pixels and its size on screen.
  void CalcPaintCoordsEx(int32_t& srcX, int32_t& srcY, int32_t& srcWidth, int32_t& srcHeight, int32_t& drawnWidth,
                         int32_t& drawnHeight, int32_t viewX, int32_t viewY);
  virtual void CalcPaintCoords();
  // Builds the coordinate tables when zoom or sizes changed, and moves their windows to the origin.
  virtual void CreateCoordConvLUT();
  // The start of the bitmap pixel shown at zoomed-space coordinate x (y).
  int32_t QuantizeViewX(int32_t x);
  int32_t QuantizeViewY(int32_t y);
  int32_t GetSrcX() const { return srcX_; }
  int32_t GetSrcY() const { return srcY_; }
  int32_t GetSrcWidth() const { return srcWidth_; }
  int32_t GetSrcHeight() const { return srcHeight_; }
  int32_t GetDrawnWidth() const { return drawnWidth_; }
  int32_t GetDrawnHeight() const { return drawnHeight_; }
  // A table seen from the origin: the entries and how many belong to the window.
  struct TCoordWindow {
    const int32_t* data = nullptr;
    int32_t length = 0;
  };
  // Client column (row) from the drawn image's start to bitmap column (row).
  TCoordWindow GetXScr2BmpWindow() const { return Window(xScr2Bmp_, xScrLength_); }
  TCoordWindow GetYScr2BmpWindow() const { return Window(yScr2Bmp_, yScrLength_); }
  // Bitmap column (row) from SrcX (SrcY) to the first client column (row) showing it.
  TCoordWindow GetXBmp2ScrWindow() const { return Window(xBmp2Scr_, xBmpLength_); }
  TCoordWindow GetYBmp2ScrWindow() const { return Window(yBmp2Scr_, yBmpLength_); }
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
  // Stores and lays out when it changes.
  void SetCenter(bool value);
  TScrollStyle GetScrollBars() const { return scrollBars_; }
  bool GetScrollBarsAlwaysVisible() const { return scrollBarsAlwaysVisible_; }
  void SetScrollBarsAlwaysVisible(bool value);
  bool GetFlatScrollBars() const { return flatScrollBars_; }
  // Scroll-bar positions per zoomed pixel, and whether each bar is shown.
  double GetHScrollScale() const { return hScrollScale_; }
  double GetVScrollScale() const { return vScrollScale_; }
  bool GetHScrollBarShown() const { return hScrollBarShown_; }
  bool GetVScrollBarShown() const { return vScrollBarShown_; }
  bool AutoFit = false;
  bool AutoStretch = false;
  bool AutoShrink = false;
  TKVScrollBarParams VScrollBarParams;
  TKVScrollBarParams HScrollBarParams;
  TKVMouseWheelParams MouseWheelParams;

  // ---- zoom filter ----
  TResampleFilter GetZoomFilter() const { return zoomFilter_; }
  // Also the filter a mouse gesture restores at its end; lays out when it changes.
  void SetZoomFilter(TResampleFilter value);
  TResampleFilter GetSavedZoomFilter() const { return savedZoomFilter_; }
  bool DelayZoomFilter = false;
  // Runs left before the filter, or the outline, is drawn again, and their reload values.
  int32_t GetDelayedFilterTicks() const { return delayedFilterTicks_; }
  int32_t GetOutlineDelayTicks() const { return outlineDelayTicks_; }
  int32_t GetDelayedFilterReload() const { return delayedFilterReload_; }
  int32_t GetOutlineDelayReload() const { return outlineDelayReload_; }

  // ---- painting ----
  // Composes when dirty and copies one client rectangle of the buffer to the window.
  void PaintRect(const TRect& rect);
  // Composes the whole view into a client-sized pf24bit bitmap; rows may be nil.
  virtual void PaintToEx(TBitmap* bitmap, const std::vector<uint8_t*>* rows, const TRect* updateRect);
  // The drawn part of the back buffer to (0, 0) of canvas; no composition.
  void DrawTo(TCanvas* canvas);
  // Marks the buffer dirty and the client rectangle for a paint.
  virtual void UpdateRect(const TRect& rect);
  void GetRenderRectangles(int32_t& xDst, int32_t& yDst, int32_t& dxDst, int32_t& dyDst, int32_t& xSrc, int32_t& ySrc,
                           int32_t& dxSrc, int32_t& dySrc);
  // Zooms and scrolls so that a bitmap rectangle fills the view; nothing for an empty one.
  void DisplayImageRect(const TRect& rect);
  // The rectangle grown about its centre to the client's proportions.
  TRect AdjustRectToAspectRatio(const TRect& rect);
  void PaintSelection(TBitmap* bitmap);
  void PaintGrid(TBitmap* bitmap);
  void SetDrawVersion(bool value);
  int32_t MinLayerSize = 2;
  // ---- layer box and grips ----
  // Eight 8 x 8 squares around the corners and side midpoints of the layer's client box.
  void CalcLayerGripCoords(int32_t layer, TRect (&grips)[8]);
  void DrawLayerBox(TBitmap* bitmap, int32_t layer);
  void DrawLayerGrips(TBitmap* bitmap, int32_t layer);
  void DrawLayerOuter(TBitmap* bitmap, int32_t layer);
  // The composition buffer (pf24bit) and its row table.
  TBitmap* GetBackBuffer() const { return backBuffer_.get(); }
  const std::vector<uint8_t*>& GetBackBufferRows() const { return backBufferRows_; }
  // The header the drawing code fills; zeroed until then.
  const TKVBitmapInfo& GetDibHeader() const { return dibHeader_; }
  bool GetForceDrawDib() const { return forceDrawDib_; }
  // The window id the last paint saw (0 before any).
  uint64_t GetLastWindowId() const { return lastWindowId_; }
  bool GetLayoutReentered() const { return layoutReentered_; }
  bool GetInvalidateAfterLayout() const { return invalidateAfterLayout_; }
  bool GetDrawVersion() const { return drawVersion_; }
  bool DoubleBuffer = true;
  // The DrawDib session used on palette screens, open while the view lives.
  uintptr_t GetDrawDibHandle() const { return drawDib_; }
  // The screen palette changed: repaint. True.
  virtual bool PaletteChanged(bool foreground);

  // ---- background ----
  TKVBackgroundStyle GetBackgroundStyle() const { return backgroundStyle_; }
  // Invalidates and lays out, also when unchanged.
  void SetBackgroundStyle(TKVBackgroundStyle value);
  // A copy owned by the view.
  const TPicture& GetWallPaper() const { return wallPaper_; }
  void SetWallPaper(const TPicture* value);
  TKVWallPaperStyle GetWallPaperStyle() const { return wallPaperStyle_; }
  void SetWallPaperStyle(TKVWallPaperStyle value);
  int32_t GetChessboardSize() const { return chessboardSize_; }
  TBrushStyle GetChessboardBrushStyle() const { return chessboardBrushStyle_; }
  // Stores both; no repaint.
  void SetChessboardStyle(int32_t size, TBrushStyle brushStyle);
  TColor GetGradientEndColor() const { return gradientEndColor_; }
  void SetGradientEndColor(TColor value);
  // The background over the whole control, with no image rectangle.
  void DrawBackgroundToCanvas(TCanvas* canvas);
  bool GetDisplayGrid() const { return displayGrid_; }
  void SetDisplayGrid(bool value);

  // ---- selection ----
  TKVSelectionOptions GetSelectionOptions() const { return selectionOptions_; }
  // Also the main outline's animation and grips; lays out.
  void SetSelectionOptions(TKVSelectionOptions value);
  bool GetSelected() const { return selected_; }
  // Drops the selection: outline, polygon, mask and any gesture in progress.
  void DeSelect();
  // Coordinates per SelectionBase. A rectangle; the right and bottom edges are exclusive.
  virtual void Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVSelOp op = kvspReplace);
  void SelectEx(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVSelOp op, bool square, bool keepInside);
  void SelectEllipse(int32_t cx, int32_t cy, int32_t width, int32_t height, TKVSelOp op = kvspReplace);
  // A rectangle whose corners are Bezier curves cornerWidth x cornerHeight in size.
  void SelectRoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t cornerWidth, int32_t cornerHeight,
                       TKVSelOp op = kvspReplace);
  // The region around a pixel, by MagicWandMode.
  void SelectMagicWand(int32_t x, int32_t y, TKVSelOp op = kvspReplace);
  // After code wrote the mask itself.
  void SelectCustom();
  virtual void AddSelPoint(int32_t x, int32_t y);
  void AddSelPointEx(int32_t x, int32_t y);
  void AddSelBreak();
  // Rasterises the main polygon into the mask; an empty result drops the selection.
  virtual void EndSelect();
  void InvertSelection();
  // In bitmap pixels; afterwards the mask holds the moved selection only.
  void MoveSelection(int32_t dx, int32_t dy);
  int32_t SelectMoveEx(int32_t grip, int32_t dx, int32_t dy);
  // Drags an edge or corner of a rectangular selection to client point (x, y); returns the grip,
  // mirrored when the edge passed the opposite one.
  TKVGrip SelectResizeEx(TKVGrip grip, int32_t x, int32_t y, bool keepAspect);
  void ShowSelectionEx(bool redraw);
  void HideSelectionEx(bool repaint);
  void SetVisibleSelection(bool value);
  void SetSelColor1(TColor value);
  void SetSelColor2(TColor value);
  void SetSelectionAspectRatio(double value);
  // Above 0 a fixed timer interval (ms); otherwise the interval adapts to the outline's cost.
  void SetDelayTimer(int32_t value);
  int32_t GetSelX1();
  int32_t GetSelY1();
  int32_t GetSelX2();
  int32_t GetSelY2();
  int32_t GetPolySelCount() const;
  const TPoint* GetPolySelArray() const;
  // (0, 0) outside the list.
  TPoint GetPolySel(int32_t index) const;
  bool IsPointInsideSelection(int32_t x, int32_t y);
  // The grip of the rectangular selection under client point (x, y).
  TKVGrip GetGripAt(int32_t x, int32_t y);
  // The selection events; all but DoSelectionChange show the handler the application's
  // SelectionBase.
  void DoBeforeSelectionChange();
  void DoSelectionChanging();
  void DoMouseInSel();
  void DoMouseInResizingGrip(TKVGrip grip);
  void DoSelectionChange();
  // Exchanges SelectionBase with the value saved while the mouse is handled.
  void SwapSelectionBase() { std::swap(SelectionBase, savedSelectionBase_); }
  // The stack of saved selections.
  void SaveSelection();
  bool RestoreSelection();
  bool DiscardSavedSelection();
  void SaveSelectionToStream(TStream& stream);
  // False, with the selection unchanged, for a stream that is short or inconsistent.
  bool LoadSelectionFromStream(TStream& stream);
  bool MergeSelectionFromStream(TStream& stream);
  // Polygon-shaped copies between a bitmap and the class-library image at position; raise
  // Exception while LegacyBitmap is off.
  void CopyFromPolygon(TBitmap* source, const TPoint* polygon, int32_t polygonLen, TPoint position);
  void CopyToPolygon(TBitmap* dest, const TPoint* polygon, int32_t polygonLen, TPoint position);
  // Animated polygons; the main selection polygon has handle 1.
  TKVAnimPolygonHandle AnimPolygonNew(TColor color1, TColor color2, bool animated, bool withGrips);
  void AnimPolygonDel(TKVAnimPolygonHandle handle);
  void AnimPolygonClear(TKVAnimPolygonHandle handle);
  void AnimPolygonAddPt(TKVAnimPolygonHandle handle, int32_t x, int32_t y);
  void AnimPolygonAddPtEx(TKVAnimPolygonHandle handle, int32_t x, int32_t y);
  void AnimPolygonAddBreak(TKVAnimPolygonHandle handle);
  void AnimPolygonRemoveLast(TKVAnimPolygonHandle handle);
  void AnimPolygonRemoveLastPoint(TKVAnimPolygonHandle handle);
  void AnimPolygonMove(TKVAnimPolygonHandle handle, int32_t dx, int32_t dy, int32_t maxX, int32_t maxY,
                       bool cutBorders);
  void AnimPolygonEnabled(TKVAnimPolygonHandle handle, bool value);
  TKVAnimPolygon* GetAnimPolygon(TKVAnimPolygonHandle handle) const;
  // The outline routine: grips, polygons and the mask outline on the window, and the delay
  // counters. fromTimer advances the dash phase.
  void AniPolyFunc(bool fromTimer, bool redraw);
  // The animation timer's tick.
  void TimerEvent();
  TTimer* GetAnimationTimer() const { return animationTimer_.get(); }
  // Milliseconds of a steady clock; tests may replace it.
  std::function<uint32_t()> GetTickCount;
  // Allocated to the image size at the mask depth by the layout pass.
  TKVMask* GetSelectionMask() { return &mask_; }
  int32_t GetMaskDepth() const { return maskDepth_; }
  int32_t GetSelectionValue() const { return selectionValue_; }
  TKVSelectionBase SelectionBase = kvsbClientArea;
  TKVSelectionBase GetSavedSelectionBase() const { return savedSelectionBase_; }
  TColor GetSelColor1() const { return selColor1_; }
  TColor GetSelColor2() const { return selColor2_; }
  TColor GetGripPenColor() const { return gripPenColor_; }
  TColor GetGripBrushColor() const { return gripBrushColor_; }
  TBrushStyle GetGripBrushStyle() const { return gripBrushStyle_; }
  int32_t GetGripSize() const { return gripSize_; }
  bool GetExtendedGrips() const { return extendedGrips_; }
  // -1 free, above 0 height = width x ratio, 0 the fixed size.
  double GetSelectionAspectRatio() const { return selectionAspectRatio_; }
  int32_t GetFixedSelectionWidth() const { return fixedSelectionWidth_; }
  int32_t GetFixedSelectionHeight() const { return fixedSelectionHeight_; }
  void SetFixedSelectionSize(int32_t width, int32_t height);
  bool GetVisibleSelection() const { return visibleSelection_; }
  int32_t GetSavedSelectionCount() const { return static_cast<int32_t>(savedSelections_.size()); }
  int32_t MagicWandTolerance = 15;
  bool MagicWandMaxFilter = false;
  TKVMagicWandMode MagicWandMode = kvwInclusive;
  int32_t GetDelayTimer() const { return delayTimer_; }
  int32_t GetOutlinePhase() const { return outlinePhase_; }
  TKVGrip GetResizingGrip() const { return resizingGrip_; }
  int32_t GetMovingGrip() const { return movingGrip_; }

  // ---- mouse ----
  TKVMouseInteract GetMouseInteract() const { return mouseInteract_; }
  // Keeps the items compatible: one selection gesture, miZoom with all but the polygon and the
  // wand, miScroll only with miZoom, the layer items only with each other.
  virtual void SetMouseInteract(TKVMouseInteract value);
  // While the cursor is outside the drawn image, scrolls towards it until the view stops; true
  // when it scrolled.
  bool MouseMoveScroll();
  // The view moved by (dx, dy): the recorded mouse points follow.
  virtual void SubMouseMoveScroll(int32_t dx, int32_t dy);
  // Rebuild the rectangle or ellipse being dragged to client point (x, y).
  void MouseSelectRectangle(int32_t x, int32_t y, TShiftState shift);
  void MouseSelectCircle(int32_t x, int32_t y, TShiftState shift);
  // Resizes the current layer by the grip being dragged to client point (x, y).
  void MouseResizeLayer(int32_t x, int32_t y, bool keepAspect);
  // The grip of the selection under client point (x, y); none with Shift.
  TKVGrip GetResizingGrip(int32_t x, int32_t y, TShiftState shift);
  // 0 when a drag at (x, y) would move the selection, else -1.
  int32_t GetMovingGrip(int32_t x, int32_t y, TShiftState shift);
  // The recorded mouse points (client coordinates).
  TPoint GetMouseCurrent() const { return mouseCurrent_; }
  TPoint GetMouseDownPoint() const { return mouseDown_; }
  // A polygon or lasso selection is being drawn.
  bool GetDrawingPolygon() const { return drawingPolygon_; }
  double MouseScrollRate = 1.0;
  bool ZoomSelectionAspectRatio = true;
  bool EnableShiftKey = true;
  bool ForceAltKey = false;
  bool GetScrollingByMouse() const { return scrollingByMouse_; }

  // ---- alpha ----
  bool GetEnableAlphaChannel() const { return enableAlphaChannel_; }
  void SetEnableAlphaChannel(bool value);
  // Without a selection the whole alpha channel, else the selected pixels' alpha.
  void SetSelectedAreaAlpha(int32_t alpha);
  // Draws the image blended by its alpha channel at (x, y); nothing without one.
  void CopyToBitmapWithAlpha(TBitmap* dest, int32_t x, int32_t y);

  // ---- bitmap access ----
  // The current image wraps a class-library bitmap (GetFBitmap) while on.
  virtual void SetLegacyBitmap(bool value);
  // The current layer shows a bitmap the view does not own; nil gives it an empty own one.
  void SetExternalBitmap(TKVBitmap* bitmap);
  // Resamples to the new resolution's height and sets both resolutions.
  void ChangeResolution(int32_t newDPI, TResampleFilter filter);
  void CenterImage();
  // The selection's bounding box with the selected pixels over Background; unchanged without one.
  void CopySelectionToKVBitmap(TKVBitmap* dest);
  void CopySelectionToBitmap(TBitmap* dest);
  // A view or class-library bitmap takes the selection, or the whole image without one.
  void AssignSelTo(TComponent* target);
  void AssignSelTo(TBitmap* target);
  // kv24RGB only.
  void SetSelectedPixelsColor(TRGB color);
  // kv24RGB images with an alpha channel: pixels whose alpha lies in min..max.
  void SetAlphaRangePixelsColor(int32_t min, int32_t max, TRGB color);
  // 1 or 8; drops the selection.
  void SetSelectionMaskDepth(int32_t depth);
  void SetSelectionIntensity(int32_t value);
  // 8-bit masks: the selection's edge blurred by the radius.
  void MakeSelectionFeather(double radius);
  void SetSelectionGripStyle(TColor penColor, TColor brushColor, TBrushStyle brushStyle, int32_t size,
                             bool extendedGrips);

  // ---- events ----
  TViewChangeEvent OnViewChange;
  TNotifyEvent OnPaint;
  TNotifyEvent OnDrawBackBuffer;
  TNotifyEvent OnSelectionChange;
  TNotifyEvent OnSelectionChanging;
  TNotifyEvent OnBeforeSelectionChange;
  TNotifyEvent OnMouseInSel;
  TKVMouseInResizingGripEvent OnMouseInResizingGrip;
  TKVZoomEvent OnZoomIn;
  TKVZoomEvent OnZoomOut;
  TKVLayerNotify OnLayerNotify;
  TKVSpecialKeyEvent OnSpecialKey;
  TKVOnDrawBackground OnDrawBackground;
  TKVOnDrawCanvas OnDrawCanvas;
  TKVOnDrawLayerBox OnDrawLayerBox;
  TKVOnDrawLayerGrip OnDrawLayerGrip;
  TKVOnDrawPolygon OnDrawPolygon;
  TNotifyEvent OnTransitionStop;

  // ---- transitions ----
  bool GetTransitionRunning() const;
  // Captures the view's look as the starting picture; nothing for a client of width or height 0.
  void PrepareTransition();
  // Animates from the captured look to the current one; a duration <= 0 is 1 ms.
  void RunTransition(TKVTransitionType type, int32_t duration);
  void PrepareTransitionBitmap(TBitmap* from, TBitmap* to, TKVTransitionType type);
  // Position 0 .. 1000.
  void CreateTransitionBitmapFrame(int32_t position, TBitmap* bitmap);
  void AbortTransition();
  void SetOnTransitionStop(TNotifyEvent handler) { OnTransitionStop = std::move(handler); }
  const TNotifyEvent& GetOnTransitionStop() const { return OnTransitionStop; }
  void SetTransitionTiming(TKVTransitionTiming value);
  TKVTransitionTiming GetTransitionTiming() const;
  void SetTransitionStartRect(const TRect& rect);
  TRect GetTransitionStartRect() const;
  void SetTransitionEndRect(const TRect& rect);
  TRect GetTransitionEndRect() const;
  // Keeps the pan-zoom rectangles in the client's proportions (default true).
  void SetTransitionRectMaintainAspectRatio(bool value);
  bool GetTransitionRectMaintainAspectRatio() const { return transitionRectAspect_; }
  TKVTransitionEffects& GetTransitionEngine() { return *transition_; }

  // ---- navigator ----
  // A second view showing this view's image fitted, its selection marking the visible part.
  void SetNavigator(TKelvoraView* view);
  TKelvoraView* GetNavigator() const { return navigator_; }
  void SetNavigatorRect();
  void NavigatorSelectionChanging(void* sender);
  void CallBitmapChangeEvents() override;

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
  void SetCursor(TCursor value) override;
  // Only for a view constructed with an owner; the base cursor stays.
  void SetTempCursor(TCursor value);
  void RestoreCursor() { SetTempCursor(baseCursor_); }
  TCursor GetShownCursor() const { return shownCursor_; }

  std::string GetKelvoraVersion() const { return "2.2.3"; }
  void SetKelvoraVersion(const std::string&) {}

protected:
  void Notification(TComponent* component, TOperation operation) override;
  void Dispatch(TMessage& message) override;
  void Resize() override;
  void FocusChanged(bool focused) override;
  void DoubleClick(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  // The view's part of a left double click, after the inherited one.
  // Ends a polygon being drawn without the point its second click added.
  virtual void DoDoubleClickEx(bool shift);
  bool WantSpecialKey(uint16_t key, TShiftState shift) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyUp(uint16_t& key, TShiftState shift) override;
  void MouseWheel(TShiftState shift, int32_t wheelDelta, TPoint mousePos) override;
  // The resize step: lays the view out.
  virtual void DoSize();
  void WindowCreated() override;
  void WindowDestroying() override;
  // The window paint: blits the composed buffer, then the version line when asked.
  void Paint() override;

  int32_t GetLockPaintCount() const { return lockPaint_; }
  int32_t GetLockUpdateCount() const { return lockUpdate_; }
  bool selected_ = false;
  // Bits per pixel of the selection mask, kept while the image has no pixels.
  int32_t maskDepth_ = 1;

private:
  void InitLayers();
  static TCoordWindow Window(const std::vector<int32_t>& table, int32_t length) {
    if (table.empty() || length <= 0) return {};
    return {table.data(), length};
  }
  void SetZoomFactors(double zoomX, double zoomY);
  void ZoomAxesNoUpdate(double zoom, bool x, bool y);
  void ZoomAxes(double zoom, bool x, bool y);
  void FireZoomEvent(const TKVZoomEvent& event, double& newZoom);
  void ArmDelayCounters(bool filter);
  void AutoZoom();
  void LayoutScrollBars();
  void LayoutScrollBar(int32_t bar, int32_t client, int32_t max, int32_t origin, double& scale, bool& shown);
  void MoveThumbs();
  void ClampOrigin(int32_t& x, int32_t& y);
  void ScrollByCommand(bool vertical, TKVScrollCommand command, int32_t position);
  void DispatchScroll(bool vertical, uintptr_t wParam);
  void FlattenAlpha();
  bool LayoutAllowed() const;
  void ResizeAlphaToImage();
  void DShowMessage(intptr_t lParam, const TNotifyEvent& handler);
  void PaintGuarded();
  void ResizeBackBuffer();
  void DrawBackground(TBitmap* bitmap, const TRect* updateRect, const TKVLayer* first, const TRect* covered);
  // What a layer drawn over the whole view writes opaquely, pixel for pixel; empty otherwise.
  TRect OpaqueCopyArea(TKVLayer& layer, const TBitmap& bitmap, const TRect* updateRect) const;
  TResampleFilter LayerFilter(const TKVLayer& layer) const;
  void DrawWholeViewLayer(TKVLayer& layer, TBitmap* bitmap, const std::vector<uint8_t*>* rows,
                          const TRect* updateRect, bool reuseRows, TResampleFilter filter);
  void DrawPositionedLayer(TKVLayer& layer, TBitmap* bitmap, const std::vector<uint8_t*>* rows,
                           const TRect* updateRect, bool reuseRows, TResampleFilter filter);
  void DrawLayerDecorations(TBitmap* bitmap, int32_t index);
  // A magnifier layer takes the magnified area of the frame or of layer 0, and its shape; false
  // for one too large to make, which is then not drawn.
  bool FillMagnifier(TKVLayer& layer, TBitmap* frame, TResampleFilter filter);
  void DrawVersionLine();
  void DrawRubberBand(TPoint mouse);
  TPoint ClampToLayer(int32_t x, int32_t y);
  void StartGesture(TShiftState shift, TPoint point, TPoint raw);
  void StartLayerGesture(TPoint raw);
  void DragWithCapture(TShiftState shift, TPoint point, TPoint raw);
  void HoverFeedback(TShiftState shift, TPoint raw);
  void FollowRubberBand(TPoint point);
  TPoint SnapToLastPoint(TPoint point);
  bool ClickZoom(TMouseButton button, TPoint point, TPoint raw);
  bool EndSelectionGesture(TMouseButton button, TShiftState shift, TPoint point, TPoint raw);
  void EndLeftGesture(bool changed);
  void ClearGesture();
  void RemoveDraggedOutline();
  TPoint DraggedCorner(int32_t x, int32_t y, bool circle);
  TKVAnimPolygon& MainPolygon() const { return *polygons_.front(); }
  void StoreCurrentImage();
  void MakeLayerCurrent(int32_t index);
  // Layer 0 takes first's settings and pixels (kept without first), upper replaces the layers above.
  void ReplaceLayers(TKVLayer* first, bool withUserData, std::vector<std::unique_ptr<TKVLayer>> upper);
  void SyncLayerSizes();
  TPoint ToBitmap(int32_t x, int32_t y);
  TPoint ToClient(const TPoint& p);
  bool GestureInProgress() const;
  void ClearInteraction();
  void StartOutline(TKVSelOp op);
  void AppendClamped(int32_t x, int32_t y);
  void PaintIfUnlocked();
  void DrawPolygonEdges(TKVAnimPolygon& polygon, bool first);
  void DrawDashedEdge(TKVAnimPolygon& polygon, TPoint a, TPoint b);
  void DrawGrips(const TKVAnimPolygon& polygon);
  void DrawMaskOutline();
  void UpdateTimerState();
  void FitLoadedMask();
  void FinishShape(TKVSelOp op);
  TBitmap* RequireLegacyBitmap();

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
  bool scrollBarsAlwaysVisible_ = false;
  bool flatScrollBars_ = false;
  double hScrollScale_ = 1.0;
  double vScrollScale_ = 1.0;
  bool hScrollBarShown_ = false;
  bool vScrollBarShown_ = false;
  TResampleFilter zoomFilter_ = rfNone;
  TResampleFilter savedZoomFilter_ = rfNone;
  int32_t delayedFilterTicks_ = 0;
  int32_t outlineDelayTicks_ = 0;
  int32_t delayedFilterReload_ = 4;
  int32_t outlineDelayReload_ = 2;

  // Visible part of the image, and the coordinate tables with their windows and cache key.
  int32_t srcX_ = 0;
  int32_t srcY_ = 0;
  int32_t srcWidth_ = 0;
  int32_t srcHeight_ = 0;
  int32_t drawnWidth_ = 0;
  int32_t drawnHeight_ = 0;
  // Only the drawn window of each table is held: the screen windows start at the quantized
  // origin, the bitmap windows at SrcX and SrcY.
  std::vector<int32_t> xScr2Bmp_, yScr2Bmp_, xBmp2Scr_, yBmp2Scr_;
  int32_t xScrLength_ = 0, yScrLength_ = 0, xBmpLength_ = 0, yBmpLength_ = 0;
  struct TCoordKey {
    double zoomX = -1.0, zoomY = -1.0;
    int32_t drawnWidth = -1, drawnHeight = -1, layersWidth = -1, layersHeight = -1;
    int32_t originX = -1, originY = -1, srcX = -1, srcY = -1;
    bool operator==(const TCoordKey&) const = default;
  } coordKey_;

  // Painting.
  int32_t lockPaint_ = 0;
  int32_t lockUpdate_ = 0;
  bool backBufferDirty_ = true;
  bool fullRepaintPending_ = true;
  bool insideLayout_ = false;
  bool layoutWithoutRepaint_ = false;
  std::unique_ptr<TBitmap> backBuffer_;
  std::vector<uint8_t*> backBufferRows_;
  TKVBitmapInfo dibHeader_;
  bool forceDrawDib_ = false;  // nothing sets it
  uint64_t lastWindowId_ = 0;
  uintptr_t drawDib_ = 0;
  bool layoutReentered_ = false;
  bool invalidateAfterLayout_ = true;  // nothing clears it
  bool drawVersion_ = false;

  // Background.
  TKVBackgroundStyle backgroundStyle_ = kvbsSolid;
  TPicture wallPaper_;
  TKVWallPaperStyle wallPaperStyle_ = kvwoNormal;
  int32_t chessboardSize_ = 16;
  TBrushStyle chessboardBrushStyle_ = bsSolid;
  TColor gradientEndColor_ = clBlue;
  bool displayGrid_ = false;

  // Selection.
  TKVSelectionOptions selectionOptions_ = TKVSelectionOptions::FromBits(71);
  std::unique_ptr<TTimer> animationTimer_;
  TKVMask mask_;
  int32_t selectionValue_ = 1;
  TKVSelectionBase savedSelectionBase_ = kvsbClientArea;
  TColor selColor1_ = clBlack;
  TColor selColor2_ = clWhite;
  TColor gripPenColor_ = clBlack;
  TColor gripBrushColor_ = clWhite;
  TBrushStyle gripBrushStyle_ = bsSolid;
  int32_t gripSize_ = 5;
  bool extendedGrips_ = true;
  double selectionAspectRatio_ = -1.0;
  std::unique_ptr<TKVTransitionEffects> transition_;
  bool transitionRectAspect_ = true;
  TKelvoraView* navigator_ = nullptr;    // the view this one navigates
  TKelvoraView* navigatorOf_ = nullptr;  // the view this one is the navigator of
  bool navigatorGuard_ = false;
  // Gives the navigator its own bitmap back before bitmap is freed under it.
  void ReleaseNavigatorImage(const TKVBitmap* bitmap);
  int32_t fixedSelectionWidth_ = 100;
  int32_t fixedSelectionHeight_ = 100;
  bool visibleSelection_ = true;
  std::vector<std::unique_ptr<TMemoryStream>> savedSelections_;
  int32_t delayTimer_ = -20;
  int32_t outlinePhase_ = 0;
  TKVGrip resizingGrip_ = kvNone;
  int32_t movingGrip_ = -1;
  std::vector<std::unique_ptr<TKVAnimPolygon>> polygons_;
  TKVAnimPolygonHandle nextPolygonHandle_ = 1;
  bool drawingPolygon_ = false;
  bool drawingLasso_ = false;
  bool draggingRectangle_ = false;
  bool draggingCircle_ = false;
  bool movingRectangle_ = false;

  // Mouse and alpha.
  TKVMouseInteract mouseInteract_;
  TPoint mouseCurrent_{};
  TPoint mouseDown_{};      // clamped to the drawn layer; follows auto-scrolling
  TPoint mouseDownRaw_{};
  TPoint mousePrev_{};      // clamped
  TPoint mousePrevRaw_{};
  bool mouseMoved_ = false;
  int32_t downViewX_ = 0;
  int32_t downViewY_ = 0;
  int32_t downPointCount_ = 0;
  TRect selRectAtDown_{};
  TRect layerRectAtDown_{};
  bool selectZoomSaved_ = false;
  TSet<TMouseButton> ignoredPresses_;
  int32_t movingLayer_ = -1;
  TKVGrip layerGrip_ = kvNone;
  bool scrollingByMouse_ = false;
  bool enableAlphaChannel_ = false;
  bool layersSync_ = false;
  bool layersDrawBox_ = false;

  // Cursors.
  TCursor baseCursor_ = kvCursorDefault;
  TCursor shownCursor_ = kvCursorDefault;
  bool constructedWithOwner_;
};
