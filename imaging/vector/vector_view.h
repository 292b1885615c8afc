// TKelvoraVect: an image view with a layer of vector objects over its image. Objects are
// records addressed by stable integer handles; bitmaps are shared through a counted table; the
// layer is saved as a KVV stream (files, a TIFF tag, after the layers, undo snapshots) and copied
// through the "KELVORA VECT" clipboard format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/engines/resample.h"
#include "imaging/core/system_helpers.h"
#include "imaging/view/image_view.h"
#include "imaging/view/soft_shadow.h"
#include "platform/clipboard.h"
#include "platform/graphics_objects.h"
#include "platform/set.h"

class TKVBitmap;
class TKVEdit;
class TMemoryStream;
class TStream;
struct TKVVReadRecord;

enum TKVVObjectKind : uint8_t {
  kvkNONE, kvkLINE, kvkBOX, kvkELLIPSE, kvkARC, kvkBITMAP, kvkTEXT, kvkRULER, kvkPOLYLINE, kvkANGLE, kvkMEMO,
  kvkLINELABEL,
};
enum TKVShape : uint8_t { kvsNONE, kvsINARROW, kvsOUTARROW };
enum TKVLabelPos : uint8_t { kvlBegin, kvlEnd };
enum TKVVRulerType : uint8_t { kvrtRULER, kvrtQUOTEBEGIN, kvrtQUOTECENTER, kvrtQUOTEEND };
enum TKVRotateCenter : uint8_t { kvrObject, kvrImage };
enum TKVUnits : uint8_t {
  kvuPIXELS, kvuINCHES, kvuKM, kvuMETERS, kvuCENTIMETERS, kvuMILLIMETERS, kvuMICRONS, kvuNANOMETERS,
};
enum TKVAlignment : uint8_t { kvjLeft, kvjRight, kvjCenter, kvjJustify };
enum TKVCurve : uint8_t { kvcNone, kvcEllipse, kvcCosine, kvcVertical, kvcHorizontal, kvcArc };
enum TKVVStyleItem : uint8_t { kvvsSelectable, kvvsMoveable, kvvsSizeable, kvvsVisible };
using TKVVStyle = TSet<TKVVStyleItem>;
enum TKVMouseInteractVtItems : uint8_t {
  miArea, miLineLen, miPutLine, miPutBox, miPutEllipse, miPutBitmap, miPutText, miObjectSelect, miDragLen,
  miPutRuler, miPutPolyLine, miPutAngle, miPutMemo, miPutLineLabel, miEditPolyline, miUnStampMode,
};
using TKVMouseInteractVt = TSet<TKVMouseInteractVtItems>;

// Unit names in measure hints, by TKVUnits.
extern const char* const strunits[8];

// The stream version written, and the clipboard format of object blocks.
constexpr char KVVVER = 'K';
extern const char* const KVVECTCLIPFORMAT_NAME;
extern TClipboardFormat KVVECTCLIPFORMAT;

// The format of a run of memo characters; the layout of streams and clipboard blocks.
struct TKVCharInfo {
  int32_t RefCount = 0;
  uint8_t FontName[256] = {};  // short string: length byte, then the characters
  int32_t FontHeight = 0;
  uint8_t FontStyle = 0;  // bold, italic, underline, strike-out as bits 0..3
  uint8_t pad1[3] = {};
  TColor FontColor = 0;
  TColor BackColor = 0;
  uint8_t BrushStyle = 0;
  uint8_t Align = 0;
  uint8_t pad2[2] = {};
  // Equal when the 276 bytes after the count are.
  bool operator==(const TKVCharInfo& other) const;
};
static_assert(sizeof(TKVCharInfo) == 280 && offsetof(TKVCharInfo, FontHeight) == 260 &&
              offsetof(TKVCharInfo, FontColor) == 268 && offsetof(TKVCharInfo, BrushStyle) == 276);


struct TKVDPoint {
  double x = 0;
  double y = 0;
  bool operator==(const TKVDPoint&) const = default;
};

// One vector object, also the template and the record of streams, clipboard and undo. Owned
// data are values, so a copy is deep; the point counts are the sizes of their arrays.
struct TKVVObject {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TKVVObjectKind Kind = kvkNONE;
  int32_t Transparency = 255;
  std::vector<uint8_t> UserData;  // owned bytes; UserDataLength of them
  void* UserPointer = nullptr;    // the application's pointer while UserDataLength is 0
  int32_t UserDataLength = 0;
  TKVShape BeginShape = kvsNONE, EndShape = kvsNONE;
  int32_t ShapeWidth = 10, ShapeHeight = 20;
  TColor LabelBrushColor = 0xFFFFFF;
  TBrushStyle LabelBrushStyle = bsSolid;
  TKVLabelPos LabelPos = kvlEnd;
  TColor PenColor = clWindowText;
  TPenStyle PenStyle = psSolid;
  int32_t PenWidth = 1;
  TColor BrushColor = 0xFFFFFF;
  TBrushStyle BrushStyle = bsClear;
  bool BoxHighLight = false;
  double ArcStartingAngle = 0.0, ArcEndingAngle = 6.283185307179586;
  int32_t BitmapIdx = -1;
  bool BitmapBorder = false;
  std::string Text;  // Windows-1252 bytes; line feeds separate lines
  std::optional<LOGFONT> LogFont;
  TKVAlignment TextAlign = kvjLeft;
  bool TextAutoSize = false;
  bool FontLocked = true;
  std::vector<TKVDPoint> CurvePoints;
  int32_t TextCurveCharRot = -10;
  bool TextEditable = true;
  std::optional<std::vector<int32_t>> MemoCharIndex;  // text length + 1 entries
  std::vector<TKVCharInfo> MemoCharInfo;
  int32_t MemoLineSpace = 0;
  TColor MemoBorderColor = 0xFFFFFF;
  TPenStyle MemoBorderStyle = psSolid;
  int32_t MemoFixedHeight = 0;
  bool MemoHasBitmap = false;
  double MemoMarginLeft = 0, MemoMarginTop = 0, MemoMarginRight = 0, MemoMarginBottom = 0;
  std::string Name;  // Windows-1252 bytes
  int32_t ID = 0;
  TKVVStyle Style{kvvsSelectable, kvvsMoveable, kvvsSizeable, kvvsVisible};
  TKVUnits RulerUnit = kvuPIXELS;
  TKVVRulerType RulerType = kvrtQUOTECENTER;
  std::vector<TPoint> PolylinePoints;
  TRect PolylineBox{0, 0, 0, 0};
  bool PolylineClosed = false;
  std::vector<TPoint> ScreenPoints;
  TPoint AnglePoints[3] = {{0, 0}, {50, 0}, {50, 50}};
  TRect DragStartRect{0, 0, 0, 0};
  TRect DrawnExtent{0, 0, 0, 0};
  int32_t DrawnPenWidth = 0;
  TKVVSoftShadow SoftShadow;

  // A bitmap object, or a memo drawn over a picture: both refer to an entry of the bitmap list.
  bool UsesBitmap() const { return Kind == kvkBITMAP || (Kind == kvkMEMO && MemoHasBitmap); }
};
using PKVVObject = TKVVObject*;

// One entry of the bitmap table: the bitmap (nil = free entry) and how many objects use it.
struct TKVVBitmap {
  std::unique_ptr<TKVBitmap> Bitmap;
  int32_t RefCount = 0;
};

using TKVVMeasureHintEvent = std::function<void(void* sender, std::string& hint, double value)>;
using TKVVDragLenEndEvent = std::function<void(void* sender, double value)>;
using TKVVNewObject = std::function<void(void* sender, int32_t hobj)>;
// The handler may change the step; the changed step applies to the following objects too.
using TKVVObjectMoveResizeEvent =
    std::function<void(void* sender, int32_t hobj, int32_t grip, int32_t& offsetX, int32_t& offsetY)>;
using TKVVObjectClickEvent = std::function<void(void* sender, int32_t hobj)>;
using TKVDrawObjectEvent = std::function<void(void* sender, int32_t hobj, TBitmap* destination, const TRect& destRect,
                                              bool drawingAlpha, bool& handled)>;

class TCanvas;
class TFont;
class TKVTextControl;

// The format at the memo caret as exchanged with the application.
class TKVMemoEditCharInfo {
public:
  TFont Font;
  TKVAlignment Alignment = kvjLeft;
};

// A font from a LOGFONT: lfHeight < 0 the em height, > 0 the cell height, 0 the default; weight 700
// and up bold; italic, underline, strike-out; escapement; quality.
void KVFontFromLogFont(const LOGFONT& logFont, TFont& font);
// Where the characters of a text on a curve stand: the curve (0..1 of a w x h box) walked from its
// start, one character every trunc(length / count) pixels; with a step of 0 all stand at the start.
// Each position comes with the direction to the next one in tenths of a degree. At most limit
// characters are placed.
struct TKVCurveChar {
  TKVDPoint at;
  int32_t escapement = 0;
};
std::vector<TKVCurveChar> KVPlaceCurveChars(const std::vector<TKVDPoint>& curve, double w, double h, size_t count,
                                           size_t limit = SIZE_MAX);
// The most characters a text object or line label draws. Of a longer text only the part its
// alignment shows is drawn and measured: the start, the end (kvjRight) or the middle (kvjCenter).
constexpr size_t kKVMaxDrawnText = 65536;
std::string KVShownText(const std::string& text, TKVAlignment align);

// A segment from (x1, y1) to (x2, y2), both end pixels, drawn as a two-point polygon with the
// canvas's pen.
void KVDrawSegment(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The direction of the segment with y upwards, in [0, 2 pi); 0 for a zero-length segment.
double KVRulerAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

struct TStrokeBudget;

class TKelvoraVect : public TKelvoraView {
public:
  explicit TKelvoraVect(TComponent* owner = nullptr);
  ~TKelvoraVect() override;

  // ---- view overrides ----
  using TKelvoraView::Assign;
  // Clears the image and removes all objects.
  void Assign(std::nullptr_t) override;
  // The view's part, then, from another vector view, its objects (own bitmap copies) and scale.
  void Assign(TComponent* source) override;
  void SetDPIX(int32_t dpix) override;
  void SetDPIY(int32_t dpiy) override;
  // Non-empty view modes leave only miArea, miLineLen and miUnStampMode of the vector modes.
  void SetMouseInteract(TKVMouseInteract value) override;
  void ViewChange(int32_t change) override;
  void SubMouseMoveScroll(int32_t dx, int32_t dy) override;
  void Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVSelOp op = kvspReplace) override;
  void AddSelPoint(int32_t x, int32_t y) override;
  // The layout pass, then the in-place editor follows its object.
  void Update() override;

  // ---- virtual operations ----
  // Marks the layer changed since the last mouse press, re-arms DoBeforeVectorialChange and
  // fires OnVectorialChanged.
  virtual void DoVectorialChanged();
  // Lays the editor over the edited object at the current zoom with the object's font and colours.
  virtual void UpdateTextEdit();
  virtual void DoObjectMoveResize(int32_t hobj, int32_t grip, int32_t& offsetX, int32_t& offsetY);
  virtual void DoObjectClick(int32_t hobj);
  virtual void DoObjectDblClick(int32_t hobj);
  virtual void DoObjectOver(int32_t hobj);
  // Sets the flag and repaints.
  virtual void SetObjGraphicRender(bool value);
  // Fires OnBeforeVectorialChanged once per change.
  virtual void DoBeforeVectorialChange();
  virtual void DoNewObject(int32_t hobj);

  // ---- properties ----
  TKVUnits GetMUnit() const { return mUnit_; }
  void SetMUnit(TKVUnits value);
  int32_t GetFloatDigits() const { return floatDigits_; }
  void SetFloatDigits(int32_t value);
  int32_t GetFloatPrecision() const { return floatPrecision_; }
  void SetFloatPrecision(int32_t value);
  bool ShareBitmaps = true;
  bool GetZoomObjectsWidth() const { return zoomObjectsWidth_; }
  void SetZoomObjectsWidth(bool value);
  TResampleFilter GetBitmapResampleFilter() const { return bitmapResampleFilter_; }
  void SetBitmapResampleFilter(TResampleFilter value);
  int32_t GetObjUndoLimit() const { return objUndoLimit_; }
  // Values below 1 are ignored.
  void SetObjUndoLimit(int32_t value);
  bool ObjAutoUndo = false;
  bool ObjAntialias = false;
  void SetObjAntialias(bool value);
  bool GetObjGraphicRender() const { return graphicRender_; }
  bool SelectOnMouseDown = true;
  bool GetAllObjectsHidden() const { return allObjectsHidden_; }
  void SetAllObjectsHidden(bool value);

  TNotifyEvent OnSelectObject;
  TKVVMeasureHintEvent OnMeasureHint;
  TKVVDragLenEndEvent OnDragLenEnd;
  TNotifyEvent OnVectorialChanged;
  TNotifyEvent OnBeforeVectorialChanged;
  // An edit (a press, a removal, ObjSaveUndo) found the objects past what an undo step holds:
  // that edit cannot be undone.
  TNotifyEvent OnUndoNotKept;
  TKVVNewObject OnNewObject;
  TKVVObjectMoveResizeEvent OnObjectMoveResize;
  TKVVObjectClickEvent OnObjectClick;
  TKVVObjectClickEvent OnObjectDblClick;
  TKVVObjectClickEvent OnObjectOver;
  TKVDrawObjectEvent OnBeforeDrawObject;
  TKVDrawObjectEvent OnAfterDrawObject;

  // ---- drawing ----
  // The image and its layers, then the objects unless the object paint is locked.
  void PaintToEx(TBitmap* bitmap, const std::vector<uint8_t*>* rows, const TRect* updateRect) override;
  // Objects, grips and, while editing a polyline, its points.
  void VPaintTo(TBitmap* bitmap);
  // Every object in drawing order (hobj < 0) or only hobj; an unknown handle draws nothing.
  void DrawObjectAll(TKVBitmap* image, bool bitmapCoordinates, TBitmap* destination, bool antialias, int32_t hobj);
  // True when the object was visible and inside the drawn part of the view (or clip off).
  bool DrawObject(TKVVObject& obj, int32_t hobj, TBitmap* destination, bool clip, bool clientMapping,
                  TKVBitmap* workBitmap, int32_t factor, bool drawingAlpha);
  // The pen width to use; bitmap objects cover whole zoomed pixels.
  int32_t AdjustCoords(const TKVVObject& obj, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, int32_t& x2Next,
                       int32_t& y2Next, double zx, double zy);
  int32_t VXBmp2Scr(int32_t x, bool clientMapping, int32_t factor);
  int32_t VYBmp2Scr(int32_t y, bool clientMapping, int32_t factor);
  void DrawLineShape(const TKVVObject& obj, TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     TKVShape shape, int32_t width, int32_t height, TRect& extent);
  void DrawObjectLineLabel(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVVObject& obj,
                           double zx, double zy, TRect& extent);
  void DrawBitmapObject(TBitmap* destination, const TKVVObject& obj, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        TKVBitmap* workBitmap, int32_t penWidth);
  void DrawPolylinePoints(TCanvas& canvas);
  void DrawSelGrips(TCanvas& canvas);
  void DrawObjectGrips(TCanvas& canvas, const TKVVObject& obj);
  void DrawGrip(TCanvas& canvas, int32_t x, int32_t y, int32_t kind);
  // Burn the objects into the view's image; they stay in the layer.
  void CopyObjectsToBack(bool antialias);
  void CopyObjectToBack(int32_t hobj, bool antialias);
  void DrawObjectsToBitmap(TKVBitmap* bitmap, bool antialias);
  void DrawOneObjectToBitmap(int32_t hobj, TKVBitmap* bitmap, bool antialias);
  void DrawObjectsToBitmapEx(TKVBitmap* bitmap, bool antialias, int32_t hobj);
  // (0, 0, right, bottom) over all objects, right and bottom one past the largest corners.
  TRect GetObjectsExtents();
  // While above 0 the view paints without objects; no repaint at either call.
  void ObjLockPaint() { ++objLockPaint_; }
  void ObjUnLockPaint() { --objLockPaint_; }
  int32_t GetObjLockPaint() const { return objLockPaint_; }
  // Set while objects are moved or resized: bitmap objects stretch without filter.
  bool GetDragging() const { return dragging_; }
  void SetDragging(bool value) { dragging_ = value; }
  TPen GripPen;
  TBrush GripBrush;

  // ---- text objects ----
  // A text or memo object at the destination rectangle.
  void DrawObjectText(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVVObject& obj, int32_t hobj,
                      double zx, double zy, bool drawingAlpha, TRect& extent);
  // Appends a curve point (0..1 of the box); non-finite values are refused.
  void SetObjTextCurve(int32_t hobj, double x, double y);
  void SetObjTextCurveShape(int32_t hobj, TKVCurve shape, int32_t angle, bool direction);
  // The polyline's points over its box; a box without width or height is refused, the curve kept.
  void SetObjTextCurveFromPolyline(int32_t hobj, int32_t hpolyline);
  bool IsEditMode() const { return textEditing_ >= 0; }
  int32_t GetObjTextEditMode() const { return textEditing_; }

  // ---- in-place editing (vector_text_edit.cpp) ----
  // Opens the editor over the edited handle; a missing or non-editable object clears the handle.
  void ActivateTextEdit();
  // Gives the edited text back to the object and hides the editor; the caller clears the handle.
  void RemoveTextEdit();
  // Ends other interactions, selects hobj alone and edits it.
  void SetObjTextEditMode(int32_t hobj);
  void TextEditOnChange(void* sender);
  // OnTextKeyDown first; Enter ends editing, Esc undoes the last change and ends it.
  void TextEditKeyDown(void* sender, uint16_t& key, TShiftState shift);
  // The text objects' editor, made on first use.
  TKVEdit& GetTextEdit();
  TNotifyEvent OnActivateTextEdit;
  TNotifyEvent OnDeactivateTextEdit;
  TKeyEvent OnTextKeyDown;
  // Caret moves by the mouse in the memo editor.
  TNotifyEvent OnTextEditCursorMoved;

  // ---- memo editing and drawing (vector_memo_edit.cpp) ----
  // Brings up the memo editor over the edited memo; false when memos cannot be edited.
  bool ActivateMemoEdit(TKVVObject& obj);
  // Places the memo editor at the memo's client rectangle (X1, Y1)-(X2, Y2) and copies its format.
  void UpdateMemoEdit(TKVVObject& obj, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  // Gives the edited text back to the memo and hides the editor.
  void RemoveMemoEdit(TKVVObject& obj, bool destroying);
  // Draws a memo through a short-lived text control.
  void DrawMemoObject(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVVObject& obj, int32_t hobj,
                      double zy, bool drawingAlpha, TRect& extent);
  // The memo's text as laid out at zoom 1, a line feed between lines (UTF-8).
  std::string GetMemoFormattedString(int32_t hobj);
  // The format at the memo caret while a memo is edited; defaults otherwise.
  std::unique_ptr<TKVMemoEditCharInfo> MemoEditingGetCharInfo();
  // Formats the edited memo's selection and the caret's paragraph; nothing when no memo is edited.
  void MemoEditingSetCharInfo(const TKVMemoEditCharInfo& info);
  // The memo editor's key handler: OnTextKeyDown first; Esc ends editing.
  void MemoEditKeyDown(void* sender, uint16_t& key, TShiftState shift);
  // The hidden memo editor, made on first use.
  TKVTextControl& GetMemoEditor();

  // ---- rulers and angles ----
  void DrawRuler(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVUnits unit, TColor colour,
                 int32_t width, TKVVRulerType rulerType, double invZoomX, double invZoomY, TRect& extent,
                 const LOGFONT* font);
  void DrawAngle(TCanvas& canvas, const TPoint (&points)[3], TColor colour, int32_t width, TRect& extent,
                 bool clientMapping, int32_t factor, double invZoomX, double invZoomY, const LOGFONT* font);
  // A dimension line's text: its length, both end pixels counted on each axis, and the unit.
  std::string RulerQuoteText(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVUnits unit, double invZoomX,
                             double invZoomY);
  // Degrees; 0 for fewer than 3 points or an object that is not an angle.
  double GetAngleValue(int32_t hobj);
  static double AngleValue(const TPoint (&points)[3]);
  static int32_t CountAnglePoints(const TPoint* points, int32_t count);

  // ---- units and scale ----
  double GetScale() const { return scale_; }
  // Stores the scale and recomputes the coefficients; 0, infinite and NaN are ignored.
  void SetScale(double value);
  // The length in MUnit of one bitmap pixel, horizontally and vertically, scale included.
  double GetCoefX() const { return coefX_; }
  double GetCoefY() const { return coefY_; }
  void CalcCoef(double& cx, double& cy, TKVUnits unit);
  // Scale such that pixels horizontal pixels measure value; pixels 0 leaves it unchanged.
  void SetScaleFromPixels(int32_t pixels, double value);
  void SetScaleFromSelectionLen(double value);

  // ---- vector mouse modes ----
  TKVMouseInteractVt GetMouseInteractVt() const { return mouseInteractVt_; }
  void SetMouseInteractVt(TKVMouseInteractVt value);
  void CancelInteracts();

  // ---- hit testing (vector_mouse_hit.cpp) ----
  // Bitmap pixels from the point to the object; -1 for a kind that is not drawn.
  double CalcDistPtObj(const TKVVObject* obj, int32_t x, int32_t y);
  // The nearest object in the visible part, topmost on ties, however far; -3 when none.
  int32_t FindNearObj(int32_t x, int32_t y, bool onlySelectable, double& dist);
  // FindNearObj over all objects at a client point.
  int32_t FindObjectAt(int32_t X, int32_t Y, double& dist);
  // The position in the selection of the first selected object with a grip under the client
  // point, and the grip (1..9); -4 and 0 when none.
  int32_t FindSelGrip(int32_t X, int32_t Y, int32_t& grip);
  // The 8 x 8 square about (gx, gy), right and bottom edges excluded.
  static bool InGrip(int32_t gx, int32_t gy, int32_t x, int32_t y);
  // The client point lies less than one bitmap pixel from the object (never for a kind not drawn).
  bool NearOutline(const TKVVObject& obj, int32_t X, int32_t Y);
  // The point (segment) of the one selected polyline under the client point; -1 when none.
  int32_t FindPolylinePoint(int32_t X, int32_t Y);
  int32_t FindPolylineIntraPoint(int32_t X, int32_t Y);
  // The points or segments the last of those two searches tested where the view shows them.
  size_t PolylineHitTests() const { return polylineHitTests_; }
  // Point i of a polyline where the view shows it now, in client pixels.
  TPoint PolylineClientPoint(const TKVVObject& obj, size_t i);
  // Union of the selected objects' corners; (image width, image height, 0, 0) without selection.
  TRect GetSelectedObjectsRect();
  // Click selection of the nearest selectable object.
  void MouseSelect(TShiftState shift, int32_t X, int32_t Y, bool atPress);
  void TraslateObject(int32_t hobj, int32_t dx, int32_t dy);
  // A resize step; keepAspect keeps the ratio the object had at the press (DragStartRect).
  void ChangeObjectCoor(int32_t hobj, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2, bool keepAspect,
                        int32_t grip);

  // ---- rubber bands and the measure hint (vector_mouse_hint.cpp) ----
  void DrawLineInserting();
  void DrawBoxInserting();
  void DrawEllipseInserting();
  void DrawRulerInserting();
  void DrawAngleInserting();
  // Shows the measure of the current mode at client (x, y); -1000000 takes the last position.
  void HintShow(int32_t x, int32_t y);
  // Puts back what the hint covered.
  void HintRestore();
  void UpdateHint(int32_t x, int32_t y);
  bool GetHintShown() const { return hintShown_; }
  // The hint's last text as drawn.
  const std::string& GetHintText() const { return hintText_; }
  TFont HintFont;
  TBrush HintBrush;

  // ---- store ----
  // -1 the template, -2 the last slot, a living object's slot; nil for anything else.
  PKVVObject GetObj(int32_t hobj);
  int32_t AddVObject(const TKVVObject& record);
  // The same, taking the record's owned data rather than copying it.
  int32_t AddVObject(TKVVObject&& record);
  int32_t AddNewObject();
  void RemoveObject(int32_t hobj);
  void RemoveAllObjects();
  // Removes a handle from the drawing order only.
  void RemoveVObject(int32_t hobj);
  void RemoveVObjData(TKVVObject& record);
  void RemoveMemoTextData(TKVVObject& record);
  void RemoveVObjDataAll();
  int32_t GetObjectsCount() const { return int32_t(order_.size()); }
  int32_t GetSelObjectsCount() const { return int32_t(selection_.size()); }

  // ---- drawing order and lookups ----
  int32_t GetObjFromIndex(int32_t index) const;
  int32_t GetObjPos(int32_t hobj) const;
  void SetObjFrontOf(int32_t hobj, int32_t reference);
  void SetObjBackTo(int32_t hobj, int32_t reference);
  void ReInsertVObject(int32_t hobj, int32_t position);
  int32_t GetObjFromName(const std::string& name) const;
  int32_t GetObjFromID(int32_t id) const;

  // ---- selection ----
  void AddSelObject(int32_t hobj);
  void AddSelObjectEx(int32_t hobj);
  void AddSelObjectNS(int32_t hobj);
  bool IsSelObject(int32_t hobj) const;
  void UnSelObject(int32_t hobj);
  void UnSelAllObjectsNU();
  void UnSelAllObjects();
  void SelAllObjects();
  int32_t GetSelObjects(int32_t index) const;
  // Selects (no duplicates, no event) every selectable object whose normalised rectangle lies
  // within the rectangle.
  void SelInRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

  // ---- bitmap table ----
  int32_t AllocBitmap();
  void FreeBitmap(int32_t index);
  TKVBitmap* GetBitmap(int32_t index);
  TKVBitmap* GetBitmapAlpha(int32_t index);
  int32_t GetBitmapCount() const { return int32_t(bitmaps_.size()); }
  int32_t GetBitmapRefCount(int32_t index) const;
  int32_t FindBitmap(TKVBitmap* bitmap);
  void SetObjBitmapIdxNU(int32_t hobj, int32_t index);
  void SetObjBitmapNU(int32_t hobj, TKVBitmap* bitmap);
  void SetObjBitmap(int32_t hobj, TKVBitmap* bitmap);
  void ObjSetTBitmap(int32_t hobj, TBitmap* bitmap);
  // Our own drawing of the system hand (32513) at width x height; other icons draw nothing.
  void SetObjBitmapICO(int32_t hobj, int32_t icon, int32_t width, int32_t height);
  bool SetObjBitmapFromFile(int32_t hobj, const std::string& fileName);
  TKVBitmap* GetObjBitmap(int32_t hobj);
  TKVBitmap* GetObjBitmapAlpha(int32_t hobj);
  void SetObjBitmapAlpha(int32_t hobj, TKVBitmap* alpha);
  void PackBMP();

  // ---- copying between views ----
  int32_t CopyObjectTo(int32_t hobj, TKelvoraVect* destination);
  void CopyAllObjectsTo(TKelvoraVect* destination);
  void CopySelectedObjectsTo(TKelvoraVect* destination);

  // ---- accessors (a handle naming no object: zero or empty, and setters do nothing) ----
  TKVVObjectKind GetObjKind(int32_t hobj);
  void SetObjKind(int32_t hobj, TKVVObjectKind value);
  TRect GetObjRect(int32_t hobj);
  void SetObjRect(int32_t hobj, const TRect& value);
  int32_t GetObjLeft(int32_t hobj);
  void SetObjLeft(int32_t hobj, int32_t value);
  int32_t GetObjTop(int32_t hobj);
  void SetObjTop(int32_t hobj, int32_t value);
  int32_t GetObjWidth(int32_t hobj);
  void SetObjWidth(int32_t hobj, int32_t value);
  int32_t GetObjHeight(int32_t hobj);
  void SetObjHeight(int32_t hobj, int32_t value);
  TColor GetObjPenColor(int32_t hobj);
  void SetObjPenColor(int32_t hobj, TColor value);
  TPenStyle GetObjPenStyle(int32_t hobj);
  void SetObjPenStyle(int32_t hobj, TPenStyle value);
  int32_t GetObjPenWidth(int32_t hobj);
  void SetObjPenWidth(int32_t hobj, int32_t value);
  TColor GetObjBrushColor(int32_t hobj);
  void SetObjBrushColor(int32_t hobj, TColor value);
  TBrushStyle GetObjBrushStyle(int32_t hobj);
  void SetObjBrushStyle(int32_t hobj, TBrushStyle value);
  bool GetObjBoxHighLight(int32_t hobj);
  void SetObjBoxHighLight(int32_t hobj, bool value);
  int32_t GetObjTransparency(int32_t hobj);
  void SetObjTransparency(int32_t hobj, int32_t value);
  TKVVStyle GetObjStyle(int32_t hobj);
  void SetObjStyle(int32_t hobj, TKVVStyle value);
  int32_t GetObjID(int32_t hobj);
  void SetObjID(int32_t hobj, int32_t value);
  // Name and text in UTF-8 (stored as Windows-1252).
  std::string GetObjName(int32_t hobj);
  void SetObjName(int32_t hobj, const std::string& value);
  std::string GetObjText(int32_t hobj);
  void SetObjText(int32_t hobj, const std::string& value);
  // The owned copy while the length is above 0, else the application's pointer.
  void* GetObjUserData(int32_t hobj);
  // The application's pointer; an owned copy is released (length 0).
  void SetObjUserData(int32_t hobj, const void* data);
  int32_t GetObjUserDataLength(int32_t hobj);
  // Above 0 the object keeps its own copy of that many bytes from the pointer (or of the copy).
  void SetObjUserDataLength(int32_t hobj, int32_t value);
  TKVShape GetObjBeginShape(int32_t hobj);
  void SetObjBeginShape(int32_t hobj, TKVShape value);
  TKVShape GetObjEndShape(int32_t hobj);
  void SetObjEndShape(int32_t hobj, TKVShape value);
  int32_t GetObjShapeWidth(int32_t hobj);
  void SetObjShapeWidth(int32_t hobj, int32_t value);
  int32_t GetObjShapeHeight(int32_t hobj);
  void SetObjShapeHeight(int32_t hobj, int32_t value);
  TColor GetObjLabelBrushColor(int32_t hobj);
  void SetObjLabelBrushColor(int32_t hobj, TColor value);
  TBrushStyle GetObjLabelBrushStyle(int32_t hobj);
  void SetObjLabelBrushStyle(int32_t hobj, TBrushStyle value);
  TKVLabelPos GetObjLabelPos(int32_t hobj);
  void SetObjLabelPos(int32_t hobj, TKVLabelPos value);
  double GetObjArcStartingAngle(int32_t hobj);
  void SetObjArcStartingAngle(int32_t hobj, double value);
  double GetObjArcEndingAngle(int32_t hobj);
  void SetObjArcEndingAngle(int32_t hobj, double value);
  bool GetObjBitmapBorder(int32_t hobj);
  void SetObjBitmapBorder(int32_t hobj, bool value);
  TKVUnits GetObjRulerUnit(int32_t hobj);
  void SetObjRulerUnit(int32_t hobj, TKVUnits value);
  TKVVRulerType GetObjRulerType(int32_t hobj);
  void SetObjRulerType(int32_t hobj, TKVVRulerType value);
  bool GetObjPolylineClosed(int32_t hobj);
  void SetObjPolylineClosed(int32_t hobj, bool value);
  int32_t GetObjPolylinePointsCount(int32_t hobj);
  // Point index mapped from the polyline box to the rectangle; (0, 0) outside the points.
  TPoint GetObjPolylinePoints(int32_t hobj, int32_t index);
  void SetObjPolylinePoints(int32_t hobj, const std::vector<TPoint>& points);
  TKVVSoftShadow* GetObjSoftShadow(int32_t hobj);
  TKVAlignment GetObjTextAlign(int32_t hobj);
  void SetObjTextAlign(int32_t hobj, TKVAlignment value);
  bool GetObjTextAutoSize(int32_t hobj);
  void SetObjTextAutoSize(int32_t hobj, bool value);
  bool GetObjTextEditable(int32_t hobj);
  void SetObjTextEditable(int32_t hobj, bool value);
  bool GetObjFontLocked(int32_t hobj);
  void SetObjFontLocked(int32_t hobj, bool value);
  double GetObjTextCurveCharRot(int32_t hobj);
  void SetObjTextCurveCharRot(int32_t hobj, double degrees);
  // Height, weight 700 or 400, style bytes, character set 1 and face name of the font; also the
  // pen colour.
  void SetObjFont(int32_t hobj, const TFont& font);
  std::string GetObjFontName(int32_t hobj);
  void SetObjFontName(int32_t hobj, const std::string& value);
  int32_t GetObjFontHeight(int32_t hobj);
  void SetObjFontHeight(int32_t hobj, int32_t value);
  double GetObjFontAngle(int32_t hobj);
  void SetObjFontAngle(int32_t hobj, double degrees);
  TFontStyles GetObjFontStyles(int32_t hobj);
  void SetObjFontStyles(int32_t hobj, TFontStyles value);
  int32_t GetObjMemoLineSpace(int32_t hobj);
  void SetObjMemoLineSpace(int32_t hobj, int32_t value);
  TColor GetObjMemoBorderColor(int32_t hobj);
  void SetObjMemoBorderColor(int32_t hobj, TColor value);
  TPenStyle GetObjMemoBorderStyle(int32_t hobj);
  void SetObjMemoBorderStyle(int32_t hobj, TPenStyle value);
  bool GetObjMemoHasBitmap(int32_t hobj);
  void SetObjMemoHasBitmap(int32_t hobj, bool value);
  int32_t GetObjMemoFixedHeight(int32_t hobj);
  // Never repaints.
  void SetObjMemoFixedHeight(int32_t hobj, int32_t value);
  double GetObjMemoMarginLeft(int32_t hobj);
  void SetObjMemoMarginLeft(int32_t hobj, double value);
  double GetObjMemoMarginTop(int32_t hobj);
  void SetObjMemoMarginTop(int32_t hobj, double value);
  double GetObjMemoMarginRight(int32_t hobj);
  void SetObjMemoMarginRight(int32_t hobj, double value);
  double GetObjMemoMarginBottom(int32_t hobj);
  void SetObjMemoMarginBottom(int32_t hobj, double value);

  // ---- polyline geometry ----
  // The factors mapping the polyline box to the rectangle (1.0 for an axis of extent 0).
  void CalcZxZyPolyline(const TKVVObject& object, double& zx, double& zy);
  // Appends a point in bitmap pixels unless it equals the last one; the rectangle and the box
  // grow to hold it.
  void AddPolyLinePoint(int32_t hobj, int32_t x, int32_t y);

  // ---- measures and rotation (vector_measure.cpp, vector_rotate.cpp) ----
  // The polygon selection's perimeter in MUnit; while it is drawn, up to the mouse instead of
  // closed. 0 without points.
  double GetSelectionLen();
  // In MUnit squared: the polygons' signed areas summed when there are more than 2 points, else
  // the mask's selected pixels.
  double GetSelectionArea();
  // Bitmap pixels: the first polygon's centroid, else the mean of the mask's pixels plus 1;
  // (0, 0) with nothing to measure.
  TPoint GetSelectionCentroid();
  // Polylines only (0 or (0, 0) for anything else), over the points mapped to the rectangle
  // unrounded: the open length in MUnit, the area closed by the last edge in MUnit squared, the
  // centroid in pixels truncated.
  double GetPolylineLen(int32_t hobj);
  double GetPolylineArea(int32_t hobj);
  TPoint GetPolylineCentroid(int32_t hobj);
  // The diagonal in MUnit, both end pixels counted on each axis.
  double GetObjDiagLen(int32_t hobj);
  // The rectangle becomes the rounded bounding box of the mapped points, the box that of the stored
  // points.
  void RecalcPolylineBox(TKVVObject& record);
  // Degrees, counter-clockwise as shown. kvrImage takes the angle truncated and brought into
  // 0 .. 359 and turns only by 90, 180 or 270, as the image turns.
  void RotateObject(int32_t hobj, double angle, TKVRotateCenter center);
  // Each shared bitmap is turned once.
  void RotateAllObjects(double angle, TKVRotateCenter center);
  void CalcRotateValues(const TKVVObject& record, double angle, TKVRotateCenter center, int32_t& rx, int32_t& ry,
                        double& sinA, double& cosA);
  // Turns the record about (rx, ry); a bitmap shared with others gets a turned copy of its own.
  void RotateObjectEx(TKVVObject& record, double angle, double sinA, double cosA, int32_t rx, int32_t ry);

  // ---- polygon tools (vector_polygon*.cpp) ----
  // A closed polyline, its first point repeated last, around the region of the image under client
  // point (x, y) within the colour tolerance; -1, adding nothing, outside the image or without an
  // outline.
  int32_t CreatePolygonFromEdge(int32_t x, int32_t y, bool maxFilter, int32_t tolerance);
  // Replaces a polyline's pixel staircase by straight edges; false, leaving it, for other kinds,
  // for outlines that would not lose points and for results of 2 points or fewer.
  bool RemovePolygonJaggedEdges(int32_t hobj);
  // Drops a polyline's points, the tolerance growing by 0.1 pixel, until at most limit remain
  // (at least 2; 1 for a single point).
  void SimplifyPolygon(int32_t hobj, int32_t limit);
  // A bitmap object of the selected pixels, opaque inside the selection, ramped over featherWidth
  // pixels at its border and optionally smoothed; -1 without a selection.
  int32_t CreateImageFromSelectedArea(int32_t featherWidth, bool smooth);
  // SetObjPolylinePoints without the repaint.
  void SetObjPolylinePointsNU(int32_t hobj, const std::vector<TPoint>& points);

  // ---- DXF import (vector_dxf.cpp) ----
  // Adds the drawing's lines, circles and arcs, fitted to the image; no undo snapshot and no
  // change event. False for a missing file, a value that is not a number or a file ending inside an
  // entity; the objects added before stay.
  bool ImportDXF(const std::string& fileName);
  bool ImportDXF(TStream& stream);

private:
  void TurnGeometry(TKVVObject& record, double angle, double sinA, double cosA, int32_t rx, int32_t ry);
  // Turns the picture of entry index for `users` of its references: in place when nobody else
  // refers to it, else in a new entry that those users move to. Returns the entry to use.
  int32_t TurnedEntry(int32_t index, int32_t users, double angle);

public:
  // ---- streams and files ----
  void SaveToStreamKVV(TStream& stream);
  // False, with nothing changed, for a stream that is not a complete KVV stream of versions
  // '1' .. KVVVER; also when reading it raises.
  bool LoadFromStreamKVV(TStream& stream);
  // -3 or -4: every object in drawing order; -1 and -2 write nothing.
  void SaveObj(TStream& stream, int32_t hobj);
  // One record of the given version, added; -4 after a kvkNONE group. Raises EReadError for a
  // record that is cut short or damaged, adding nothing.
  int32_t ReadObj(TStream& stream, char version, bool keepBitmapIdx);
  // The file is replaced only once the whole stream is written.
  void SaveToFileKVV(const std::string& fileName);
  bool LoadFromFileKVV(const std::string& fileName);
  // Raises, leaving the file as it was, when it cannot be read as a TIFF holding the page.
  void SaveObjectsToTIFF(const std::string& fileName, int32_t page);
  bool LoadObjectsFromTIFF(const std::string& fileName, int32_t page);
  // Raises when the objects would start at 4 GiB or beyond.
  void SaveToStreamAll(TStream& stream, int32_t format);
  bool LoadFromStreamAll(TStream& stream);
  void SaveToFileAll(const std::string& fileName, int32_t format);
  bool LoadFromFileAll(const std::string& fileName);

  // ---- clipboard and undo ----
  // False when the clipboard could not take the block.
  bool ObjCopyToClipboard();
  // Removes the selected objects once their block is on the clipboard.
  void ObjCutToClipboard();
  // A block that is not complete and valid changes nothing.
  void ObjPasteFromClipboard(int32_t dx, int32_t dy);
  // False, and OnUndoNotKept raised, when the objects are past what a stream carries (more
  // than 100,000 objects or 4 Mi polyline points): no undo step is kept.
  bool ObjSaveUndo();
  // The objects a paint or burn draws through the graphic path one by one (antialiased,
  // transparent, soft shadows); those after them are drawn through it together.
  static constexpr size_t kMaxGraphicObjects = 4096;
  // The budgets of one paint or burn are those of kBudgetPixels (an A4 page at 300 dpi) whatever
  // its destination, so that a larger page costs no more. Its objects take together
  // kWideStrokeWorkPerPixel work of outlining wide strokes for each of those pixels (see
  // TStrokeBudget), plus kWideStrokeFloor, and kWideStrokeOrderingPerPixel of ordering their
  // outlines' edges, plus kWideStrokeOrderingFloor; a stroke's drawn length follows at most those
  // pixels; what strokes do not pay for is laid a segment at a time, kSegmentFillPerPixel work of
  // it (its rows and the pixels they cover) for each of the pixels (plus each stroke's own allowance). They lay out, of memo lines above
  // the picture, TKVTextModel::kUnseenLayoutChars characters plus one for every kPixelsPerUnseenChar
  // pixels of the destination, up to those pixels. An antialiased paint strokes at twice the size: its outline and ordering budgets are
  // four times these, its segment of outline costs kAntialiasedSegmentWork (drawn twice), and its
  // floor pays kAntialiasedSegmentsFloor of them.
  // Simplifying outlines may take kSimplifyingPerPixel of its work (see SimplifyingWork) for each
  // pixel of the destination, up to those pixels, plus kSimplifyingFloor (twice that for an antialiased paint, whose outlines are
  // twice the size): a page of handwriting at line size 10.
  static constexpr int64_t kBudgetPixels = int64_t(2480) * 3508;
  static constexpr int64_t kWideStrokeWorkPerPixel = 4, kWideStrokeFloor = int64_t(1) << 20;
  static constexpr int64_t kWideStrokeOrderingPerPixel = 96, kWideStrokeOrderingFloor = int64_t(1) << 26;
  static constexpr int64_t kSegmentFillPerPixel = 32;
  static constexpr int64_t kAntialiasedSegmentWork = 2048, kAntialiasedSegmentsFloor = 32768;
  static constexpr int64_t kSimplifyingPerPixel = 2, kSimplifyingFloor = int64_t(3) << 20;
  static constexpr int64_t kPixelsPerUnseenChar = 4;
  // A burn through the direct path draws lines and polylines below full opacity as highlighters:
  // their colour ANDed into the picture, as highlighted boxes are (printed annotations).
  bool BurnHighlightLines = false;
  void ObjUndoAt(int32_t n);
  void ObjUndo() { ObjUndoAt(0); }
  void ObjClearUndo();
  void ObjClearAllUndo();
  bool GetObjCanUndo() const { return !undo_.empty(); }
  int32_t GetObjUndoCount() const { return int32_t(undo_.size()); }

  // The layer changed since the last mouse press.
  bool GetVectorialChangedMark() const { return changedMark_; }
  void ClearVectorialChangedMark() { changedMark_ = false; }

protected:
  // Insertion, selection, grips and polyline editing (vector_mouse.cpp).
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  // Esc ends in-place editing, F2 edits the first selected text or memo.
  void KeyDown(uint16_t& key, TShiftState shift) override;
  // Ends insertion, grip drags and in-place editing.
  void DoSize() override;
  // The focus goes on to the visible editor while an object is edited.
  void FocusChanged(bool focused) override;
  // The view's paint, the rubber band being dragged and the measure hint.
  void Paint() override;

private:
  struct TParsedLayer;
  // Puts a new object into the store (AddVObject).
  int32_t AdoptVObject(std::unique_ptr<TKVVObject> object);
  // The rubber band on the window while the mouse inserts or selects.
  enum class TBand : uint8_t { None, Line, Box, Ellipse, Ruler, Angle, PolylineNext };

  // ---- mouse (vector_mouse*.cpp) ----
  void ForgetMouseGesture();
  TPoint ClampToDrawn(int32_t x, int32_t y);
  TPoint Scr2Bmp(TPoint p) { return TPoint{XScr2Bmp(p.x), YScr2Bmp(p.y)}; }
  void PressInsertion(TShiftState shift);
  void PressAngle(TShiftState shift);
  void PressPolyline(TShiftState shift);
  void PressSelect(TShiftState shift, int32_t x, int32_t y);
  void MoveInserting(TShiftState shift, TPoint point, TPoint raw);
  void MoveGrip(TShiftState shift, TPoint point);
  void MovePolylinePoint(TPoint point);
  void MoveSelectionBox(TShiftState shift, TPoint point);
  void Hover(TShiftState shift, TPoint point, TPoint raw);
  TPoint DragStep(TPoint point);
  // True when an object was added.
  bool ReleaseInsertion();
  void ReleaseEdit(TShiftState shift, int32_t x, int32_t y, bool click);
  bool ReleasePolyline(TShiftState shift, int32_t x, int32_t y);
  void EndInsertion();
  // The object being inserted when it cannot stand alone yet (an angle before its third click, a
  // polyline of fewer than two points): a cancel drops it. -1 when none.
  int32_t UnfinishedInsertion();
  void EndTextEditing();
  // The undo snapshot of the press goes on the list when the layer changed.
  void KeepPressSnapshot();
  void PushUndo(std::unique_ptr<TMemoryStream> snapshot);
  bool MouseModeContains(TKVMouseInteractVtItems item) const { return mouseInteractVt_.Contains(item); }
  // Client corners of an object as its grips are drawn; false outside the drawn image.
  bool GripCorners(const TKVVObject& obj, int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2);
  void ShowBand(TBand band);
  void MovePaintedBand(TBand band, TPoint point, bool ctrl);
  void HideBand();
  void DrawBand();
  void HintRemove();
  // The measure of the mode at client (x, y), and the unit's suffix; false without a measure mode.
  bool HintMeasure(int32_t x, int32_t y, double& value, std::string& suffix);

  PKVVObject Live(int32_t hobj);
  int32_t Resolve(int32_t hobj) const;
  // Repaints unless hobj is the template.
  void RepaintFor(int32_t hobj);
  template <typename F>
  void Change(int32_t hobj, F&& edit);
  void RecalcCoef();
  void RemoveObjectEx(int32_t hobj, bool snapshot);
  // Takes a living object out of the store and the drawing order; no event, no repaint.
  void DropObject(int32_t hobj);
  void RemoveSelected();
  void DrawHand(TKVBitmap& bitmap);
  int32_t AttachCopy(TKVBitmap* bitmap);
  void SaveObjRecord(TStream& stream, int32_t hobj);
  std::string ClipboardBlock();
  void AdoptLayer(TParsedLayer& layer);
  std::unique_ptr<TMemoryStream> UndoSnapshot();
  size_t ReadRecordAt(TStream& stream, uint8_t version, std::deque<TKVVReadRecord>& records);

  TKVUnits mUnit_ = kvuPIXELS;
  int32_t floatDigits_ = 2;
  int32_t floatPrecision_ = 15;
  bool zoomObjectsWidth_ = true;
  TResampleFilter bitmapResampleFilter_ = rfNone;
  int32_t objUndoLimit_ = 1;
  bool allObjectsHidden_ = false;
  double scale_ = 1.0;
  double coefX_ = 1.0;
  double coefY_ = 1.0;
  TKVMouseInteractVt mouseInteractVt_;
  double lastMeasure_ = 0.0;
  TKVVObjectKind inserting_ = kvkNONE;
  int32_t grip_ = 0;
  TPoint press_{};            // client pixels; follows auto-scrolling
  TPoint current_{};          // the rubber band's moving end
  TPoint hintPoint_{};        // the last mouse position, unclamped
  int32_t polyInserting_ = -1;
  TPoint polyLast_{};         // the polyline's last point, client pixels
  int32_t angleInserting_ = -1;
  int32_t polyPoint_ = -1;
  int32_t polySegment_ = -1;
  size_t polylineHitTests_ = 0;
  TPoint dragOffset_{};       // bitmap pixels applied so far
  bool movedSincePress_ = false;
  bool deferredSelect_ = false;
  bool doubleClickPress_ = false;
  bool leftPressed_ = false;
  std::unique_ptr<TMemoryStream> pressSnapshot_;
  TBand band_ = TBand::None;
  bool bandDrawn_ = false;
  bool hintShown_ = false;
  std::unique_ptr<TBitmap> hintBackground_;
  TPoint hintPos_{};           // where the hint box went
  TPoint hintAsked_{};         // where it was asked for
  std::string hintText_;
  int32_t textEditing_ = -1;
  bool burning_ = false;  // the object being edited is drawn as well
  std::unique_ptr<TKVEdit> textEdit_;
  bool removingTextEdit_ = false;
  bool graphicRender_ = false;

  void RulerFont(TCanvas& canvas, const LOGFONT* font, TColor colour, double invZoomY);
  void DrawRulerScale(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVUnits unit,
                      double nx, double ny, double ux, double uy, double len, bool slopesDown, double invZoomX,
                      double invZoomY, TRect& extent);
  void DrawRulerQuote(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVUnits unit,
                      TKVVRulerType rulerType, double nx, double ny, double ux, double uy, double len, double invZoomX,
                      double invZoomY, TRect& extent);
  void DrawObjectKind(TKVVObject& obj, int32_t hobj, TCanvas& canvas, TBitmap* destination, TKVBitmap* workBitmap, int32_t w,
                      int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double zx, double zy, bool clientMapping,
                      int32_t factor, bool drawingAlpha);
  void DrawPolylineObject(TKVVObject& obj, TCanvas& canvas, bool clientMapping, int32_t factor, TRect& extent);
  void HighlightBox(TBitmap* destination, const TKVVObject& obj, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  // target: destination wrapped once for the pass, with its rows in targetRows (nil when it is
  // not 24-bit: nothing is drawn).
  void DrawGraphicObject(TKVBitmap* image, bool bitmapCoordinates, TBitmap* destination, TKVBitmap* target,
                         std::vector<uint8_t*>& targetRows, int32_t factor, int32_t hobj);
  // The objects handles[first ..] in one pass: all drawn into the work bitmap and its alpha, then
  // blended together, so that they keep their transparency and antialiasing (not their soft
  // shadows, and where they overlap the later one's colour and transparency) at the cost of
  // drawing them directly.
  void DrawGraphicRest(TKVBitmap* image, bool bitmapCoordinates, TBitmap* destination, TKVBitmap* target,
                       std::vector<uint8_t*>& targetRows, int32_t factor, const std::vector<int32_t>& handles,
                       size_t first);
  // The part x1 .. x2, y1 .. y2 of image stretched under an object into the work bitmap; the
  // rectangle it covers there.
  TRect StretchImageUnder(TKVBitmap& image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool mapping, int32_t factor,
                          int32_t W, int32_t H);
  // Blends rect of the work bitmap onto target.
  void RenderWork(TKVBitmap& target, std::vector<uint8_t*>& targetRows, int32_t factor, int32_t x1, int32_t y1,
                  int32_t rw, int32_t rh);
  void PrepareWorkBitmap(int32_t width, int32_t height);
  // The budgets of the paint or burn under way (vector_draw.cpp), null outside one.
  class TDrawPass;
  TStrokeBudget* passStrokes_ = nullptr;
  int64_t* passUnseenChars_ = nullptr;
  struct TPassLeft {
    int64_t strokes, ordering, unseenChars;
  };
  TPassLeft PassLeft() const;
  void SetPassLeft(const TPassLeft& left);

  // Copies the text being edited into its object (the editor keeps its own): a write, copy or
  // burning of the objects carries it.
  void CopyMemoEditToObject();
  void CopyEditedTextToObject();
  // True when the handle (-2 included) names the object whose text is in an editor.
  bool IsTextEdited(int32_t hobj) const { return textEditing_ >= 0 && Resolve(hobj) == textEditing_; }

  std::unique_ptr<TKVTextControl> memoEdit_;
  bool memoEditing_ = false;
  TKVVObject* memoEdited_ = nullptr;  // the memo whose text the editor holds
  int32_t memoLayoutRequest_ = -1;  // the memo whose laid-out text is recorded
  std::string memoLayoutText_;
  int32_t objLockPaint_ = 0;
  bool dragging_ = false;
  std::unique_ptr<TKVBitmap> work_;     // graphic-render colour plane (kvTBitmap, kv24RGB)
  std::unique_ptr<TBitmap> workAlpha_;  // its alpha pass, drawn in greys on 32 bits
  TRect workDirty_{0, 0, 0, 0};         // where the last objects left colour or alpha

  TKVVObject template_;
  std::vector<std::unique_ptr<TKVVObject>> store_;  // by handle; nil = a hole
  std::vector<int32_t> order_;                      // back to front
  std::vector<int32_t> selection_;
  std::vector<TKVVBitmap> bitmaps_;
  std::vector<std::unique_ptr<TMemoryStream>> undo_;
  bool changedMark_ = false;
  bool beforeChangeArmed_ = true;
};
