// TKelvoraVect: memos, drawn through a short-lived text control and edited in place by the
// view's hidden one, which borrows the memo's text, indexes and formats while it edits.
#include <algorithm>
#include <cstring>

#include "imaging/vector/text_control.h"
#include "imaging/vector/vector_draw_internal.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "platform/codepage_1252.h"

namespace {
// The memo's own format on a control: margins, font, brushes, border and spacing, at a zoom.
void ConfigureMemoControl(TKVTextControl& control, const TKVVObject& obj, double zoom) {
  control.MarginLeft = obj.MemoMarginLeft;
  control.MarginTop = obj.MemoMarginTop;
  control.MarginRight = obj.MemoMarginRight;
  control.MarginBottom = obj.MemoMarginBottom;
  // A memo without a font record falls back to a zeroed one.
  const LOGFONT logFont = obj.LogFont ? *obj.LogFont : LOGFONT{};
  KVFontFromLogFont(logFont, control.Font);
  control.Font.SetHeight(logFont.lfHeight);
  // Any rotation in the font record is dropped: memo text is laid out upright.
  control.Font.Orientation = 0;
  control.Font.Quality = fqDefault;
  control.Font.Color = obj.PenColor;
  control.TextBrush.Color = control.BackgroundBrush.Color = obj.BrushColor;
  control.TextBrush.Style = control.BackgroundBrush.Style = obj.BrushStyle;
  control.Alignment = obj.TextAlign;
  if (control.GetFontLocked() != obj.FontLocked) control.SetFontLocked(obj.FontLocked);
  control.AutoSize = obj.TextAutoSize;
  control.LineSpacing = obj.MemoLineSpace;
  control.BorderPen.Color = obj.MemoBorderColor;
  control.BorderPen.Style = obj.MemoBorderStyle;
  control.FixedLineHeight = obj.MemoFixedHeight;
  control.Zoom = zoom;
}

// Gives the memo's data back to it when the drawing ends, also by an exception.
class TLentMemo {
public:
  // From here until the destructor the text, indexes and formats live in the control, so the
  // object's own fields must not be read in between.
  TLentMemo(TKVTextControl& control, TKVVObject& obj) : control_(control), obj_(obj) {
    control.SetTextData(std::move(obj.Text), std::move(obj.MemoCharIndex), std::move(obj.MemoCharInfo));
  }
  ~TLentMemo() { control_.TakeTextData(obj_.Text, obj_.MemoCharIndex, obj_.MemoCharInfo); }

private:
  // Both are borrowed, so the control and the object must outlive this guard.
  TKVTextControl& control_;
  TKVVObject& obj_;
};
}  // namespace

// Created hidden on first use and then kept by the view for later memos; ending an edit only hides
// it.
TKVTextControl& TKelvoraVect::GetMemoEditor() {
  if (!memoEdit_) {
    memoEdit_ = std::make_unique<TKVTextControl>();
    memoEdit_->SetVisible(false);
  }
  return *memoEdit_;
}

void TKelvoraVect::DrawMemoObject(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVVObject& obj,
                                  int32_t hobj, double zy, bool drawingAlpha, TRect& extent) {
  TKVTextControl control;
  ConfigureMemoControl(control, obj, zy);
  control.DrawingAlpha = drawingAlpha;
  // Layout text is recorded just for the memo that GetMemoFormattedString asked for; other
  // drawings leave memoLayoutText_ alone.
  control.RecordLayoutText = hobj == memoLayoutRequest_;
  control.LayoutShownOnly = true;
  control.SharedUnseenChars = passUnseenChars_;
  // A drawing never grows the box (only the editor does): lines below it are not laid out.
  control.AutoSize = false;
  {
    // The inner block ends the loan, so the memo has its data back before the rest of the method
    // runs.
    TLentMemo lent(control, obj);
    control.Init();
    // The size comes from the object's own rectangle, not from x2 and y2 passed in; the scale
    // reaches the control through its zoom. The inclusive + 1 is computed in 64 bits and
    // saturated, so extreme corners cannot overflow.
    control.PaintTo(canvas, x1, y1, KVSaturate32(int64_t(obj.x2) - obj.x1 + 1),
                    KVSaturate32(int64_t(obj.y2) - obj.y1 + 1));
  }
  if (control.RecordLayoutText) memoLayoutText_ = control.LayoutText;
  KVGrowExtent(extent, x1, y1);
  KVGrowExtent(extent, x2, y2);
}

bool TKelvoraVect::ActivateMemoEdit(TKVVObject& obj) {
  TKVTextControl& edit = GetMemoEditor();
  edit.BackgroundPicture = GetBackBuffer();
  edit.SetParent(this);
  // Bounds and format are set before the text is handed over, and Init follows once both are in
  // place.
  UpdateMemoEdit(obj, XBmp2Scr(obj.x1), YBmp2Scr(obj.y1), XBmp2Scr(obj.x2), YBmp2Scr(obj.y2));
  edit.OnKeyDown = [this](void* sender, uint16_t& key, TShiftState shift) { MemoEditKeyDown(sender, key, shift); };
  edit.OnCursorMoved = [this](void* sender) {
    // The view's event is looked up at each call, so a handler assigned during the edit still
    // takes effect.
    if (OnTextEditCursorMoved) OnTextEditCursorMoved(sender);
  };
  // The memo's data is moved out, not copied: until RemoveMemoEdit returns it, the object's text
  // is current only after CopyMemoEditToObject.
  edit.SetTextData(std::move(obj.Text), std::move(obj.MemoCharIndex), std::move(obj.MemoCharInfo));
  edit.Init();
  memoEditing_ = true;
  // A plain pointer that owns nothing; CopyMemoEditToObject checks it against the store before
  // using it.
  memoEdited_ = &obj;
  edit.SetVisible(true);
  if (edit.CanFocus()) edit.SetFocus();
  return true;
}

void TKelvoraVect::UpdateMemoEdit(TKVVObject& obj, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  TKVTextControl& edit = GetMemoEditor();
  // The screen corners are inclusive: X1 = 10 and X2 = 19 make a control 10 wide.
  edit.SetBounds(X1, Y1, KVSaturate32(int64_t(X2) - X1 + 1), KVSaturate32(int64_t(Y2) - Y1 + 1));
  // Zoom is held in percent, so 150 becomes 1.5; the vertical zoom alone scales the memo.
  ConfigureMemoControl(edit, obj, GetZoomY() / 100.0);
  edit.Update();
}

void TKelvoraVect::RemoveMemoEdit(TKVVObject& obj, bool destroying) {
  // Without an edit in progress the editor holds no text of this memo, and taking it back would
  // overwrite the memo's own.
  if (!memoEditing_) return;
  TKVTextControl& edit = GetMemoEditor();
  edit.RemoveUnreferenced();
  const double zy = GetZoomY() / 100.0;
  // An auto-sized memo takes over the height the editor reached, turned back into bitmap pixels:
  // at 200 percent a client height of 80 and y1 = 10 give y2 = 50. The test of zy guards the
  // division.
  if (!destroying && obj.TextAutoSize && zy > 0)
    obj.y2 = KVSaturate32(int64_t(obj.y1) + KVTrunc(edit.ClientHeight() / zy));
  edit.TakeTextData(obj.Text, obj.MemoCharIndex, obj.MemoCharInfo);
  edit.SetVisible(false);
  edit.OnKeyDown = nullptr;
  memoEditing_ = false;
  memoEdited_ = nullptr;
}

void TKelvoraVect::CopyMemoEditToObject() {
  if (!memoEditing_ || !memoEdited_) return;
  // Only addresses are compared, so a memo already gone from the store is never dereferenced.
  const bool live = std::any_of(store_.begin(), store_.end(), [&](const auto& o) { return o.get() == memoEdited_; });
  if (!live) return;
  const TKVTextControl& edit = GetMemoEditor();
  memoEdited_->Text = edit.Text();
  // Copies, because the editor goes on working with its own index and list.
  std::vector<int32_t> index = edit.CharIndex();
  std::vector<TKVCharInfo> list = edit.CharInfoList();
  KVRemoveUnreferenced(index, list);  // as the memo keeps them when the editing ends
  // The memo keeps one index per character and a closing 0: five characters give six entries.
  index.resize(edit.Text().size() + 1, 0);
  index.back() = 0;
  memoEdited_->MemoCharIndex = std::move(index);
  memoEdited_->MemoCharInfo = std::move(list);
}

void TKelvoraVect::MemoEditKeyDown(void* sender, uint16_t& key, TShiftState shift) {
  // The user's handler runs first and gets the key by reference, so by changing it there it can
  // keep Escape from cancelling the edit.
  if (OnTextKeyDown) OnTextKeyDown(sender, key, shift);
  if (key == VK_ESCAPE) {
    key = 0;
    CancelInteracts();
  }
}

std::string TKelvoraVect::GetMemoFormattedString(int32_t hobj) {
  const PKVVObject obj = Live(hobj);
  if (!obj || obj->Kind != kvkMEMO) return {};
  // A scratch canvas: a windowless view may have no back buffer.
  TBitmap scratch;
  scratch.SetPixelFormat(pf24bit);
  scratch.SetSize(1, 1);
  // During an edit the text is lent to the editor; without this copy the layout would miss it.
  if (IsTextEdited(hobj)) CopyEditedTextToObject();
  memoLayoutRequest_ = hobj;
  memoLayoutText_.clear();
  TRect extent{0, 0, 0, 0};
  try {
    // Drawn at scale 1, so the line breaks do not depend on the view's zoom.
    DrawMemoObject(scratch.Canvas(), obj->x1, obj->y1, obj->x2, obj->y2, *obj, hobj, 1.0, false, extent);
  } catch (...) {
    // The request is cleared on failure too, else later drawings of this memo would go on
    // recording.
    memoLayoutRequest_ = -1;
    throw;
  }
  memoLayoutRequest_ = -1;
  return Cp1252ToUtf8(memoLayoutText_);
}

std::unique_ptr<TKVMemoEditCharInfo> TKelvoraVect::MemoEditingGetCharInfo() {
  auto info = std::make_unique<TKVMemoEditCharInfo>();
  // Outside an edit the caller still gets an object, with its default values, not null.
  if (!memoEditing_) return info;
  const TKVCharInfo& format = GetMemoEditor().CurrentFormat;
  info->Font.Name = KVCharInfoFontName(format);
  info->Font.SetHeight(format.FontHeight);
  // Only the low four bits are passed on as font styles.
  info->Font.Style = TFontStyles::FromBits(format.FontStyle & 0x0F);
  info->Font.Color = format.FontColor;
  // An alignment beyond the known range is reported as left.
  info->Alignment = format.Align <= kvjJustify ? TKVAlignment(format.Align) : kvjLeft;
  return info;
}

void TKelvoraVect::MemoEditingSetCharInfo(const TKVMemoEditCharInfo& info) {
  if (!memoEditing_) return;
  TKVTextControl& edit = GetMemoEditor();
  edit.SetXFont(info.Font);
  // An alignment is inserted only when it differs from the current one, so setting just the font
  // adds none.
  if (info.Alignment != edit.CurrentFormat.Align) edit.InsertAlign(info.Alignment);
  edit.Update();
  // Focus returns to the editor so that typing can go on after a format change made elsewhere.
  if (edit.CanFocus()) edit.SetFocus();
}
