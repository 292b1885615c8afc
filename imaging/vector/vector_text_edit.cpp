// TKelvoraVect: in-place editing of text and memo objects, and the text objects' editor.
#include "imaging/vector/vector_text_edit.h"

#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "platform/codepage_1252.h"

namespace {
// Measures on a canvas of its own, so no font has to be swapped on the view's canvas.
int32_t TextWidthIn(const TFont& font, const std::string& text) {
  TCanvas canvas;
  canvas.Font = font;
  return canvas.TextWidth(text);
}

bool InCodePage(char32_t key) {
  // ASCII is accepted up front, since a typed question mark would otherwise look like the "?" that
  // marks a failed conversion.
  if (key < 0x80) return true;
  const std::string utf8 = QString::fromUcs4(&key, 1).toStdString();
  return Utf8ToCp1252(utf8) != "?";
}
}  // namespace

bool TKVEdit::WantSpecialKey(uint16_t key, TShiftState shift) {
  if (key != VK_TAB && (key < VK_PRIOR || key > VK_DOWN)) return TEdit::WantSpecialKey(key, shift);
  KeyUp(key, shift);
  return true;
}

void TKVEdit::KeyPress(char32_t& key) {
  if (key == U'\t' || !InCodePage(key)) key = 0;
  else TEdit::KeyPress(key);
}

// The edit is created hidden on first use and then reused; ending an edit only hides it.
TKVEdit& TKelvoraVect::GetTextEdit() {
  if (!textEdit_) {
    textEdit_ = std::make_unique<TKVEdit>();
    textEdit_->SetVisible(false);
  }
  return *textEdit_;
}

void TKelvoraVect::Update() {
  TKelvoraView::Update();
  UpdateTextEdit();
}

// Opens the editor for the object in textEditing_. If the object is gone, not editable or of
// another kind, textEditing_ falls back to -1, so that no edit counts as running.
void TKelvoraVect::ActivateTextEdit() {
  PKVVObject obj = textEditing_ >= 0 ? Live(textEditing_) : nullptr;  // never the template (-1)
  if (!obj || !obj->TextEditable || (obj->Kind != kvkTEXT && obj->Kind != kvkMEMO)) {
    textEditing_ = -1;
    return;
  }
  if (obj->Kind == kvkMEMO) {
    if (!ActivateMemoEdit(*obj)) {
      textEditing_ = -1;
      return;
    }
  } else {
    TKVEdit& edit = GetTextEdit();
    edit.SetParent(this);
    edit.SetAutoSize(false);
    edit.SetBorderStyle(bsNone);
    edit.SetCtl3D(false);
    UpdateTextEdit();
    edit.OnKeyDown = [this](void* sender, uint16_t& key, TShiftState shift) { TextEditKeyDown(sender, key, shift); };
    edit.OnChange = [this](void* sender) { TextEditOnChange(sender); };
    edit.SetText(Cp1252ToUtf8(obj->Text));
    edit.SetVisible(true);
    edit.SetFocus();
  }
  if (OnActivateTextEdit) OnActivateTextEdit(this);
}

void TKelvoraVect::UpdateTextEdit() {
  PKVVObject obj = Live(textEditing_);
  // While the editor is being closed, an Update from a handler must not move it or set its font
  // again.
  if (!obj || removingTextEdit_) return;
  const int32_t X1 = XBmp2Scr(obj->x1), Y1 = YBmp2Scr(obj->y1), X2 = XBmp2Scr(obj->x2), Y2 = YBmp2Scr(obj->y2);
  if (obj->Kind == kvkMEMO) {
    UpdateMemoEdit(*obj, X1, Y1, X2, Y2);
    return;
  }
  if (obj->Kind != kvkTEXT || !textEdit_) return;
  const int32_t height = KVSaturate32(std::max<int64_t>(0, int64_t(Y2) - Y1));
  textEdit_->SetBounds(X1, Y1, KVSaturate32(std::max<int64_t>(0, int64_t(X2) - X1)), height);
  LOGFONT logFont = obj->LogFont.value_or(LOGFONT{});
  // Zoom is in percent: a height of 20 at 150 becomes 30. Height 0 takes the box height, as in
  // drawing.
  logFont.lfHeight = logFont.lfHeight != 0 ? KVTrunc(logFont.lfHeight * GetZoomY() / 100) : height;
  TFont font;
  KVFontFromLogFont(logFont, font);
  // The edit shows its text level, even if the object's font is turned.
  font.Orientation = 0;
  font.Color = obj->PenColor;
  textEdit_->SetFont(font);
  textEdit_->SetColor(obj->BrushStyle != bsSolid ? GetBackground() : obj->BrushColor);
}

// Writes the text back and hides the editor. textEditing_ is left as it is: ViewChange reopens the
// same object through it, while CancelInteracts clears it.
void TKelvoraVect::RemoveTextEdit() {
  PKVVObject obj = textEditing_ >= 0 ? Live(textEditing_) : nullptr;  // never the template (-1)
  if (!obj || removingTextEdit_) return;
  // Taking the focus or calling the handlers can lead back here; the flag makes the inner call
  // return at once.
  removingTextEdit_ = true;
  const bool destroying = GetComponentState().Contains(csDestroying);
  if (memoEditing_) {  // also when the record's kind was changed meanwhile
    RemoveMemoEdit(*obj, destroying);
  } else if (textEdit_) {
    obj->Text = Utf8ToCp1252(textEdit_->GetText());
    if (!destroying && obj->TextAutoSize) {
      const int32_t w = TextWidthIn(textEdit_->GetFont(), textEdit_->GetText());
      // Screen pixels go back to bitmap pixels: a width of 90 at zoom 150 adds 60 to x1.
      obj->x2 = KVSaturate32(int64_t(obj->x1) + KVTrunc(w / (GetZoomX() / 100)));
    }
    textEdit_->SetVisible(false);
  }
  if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  if (!destroying) {
    SetFocus();
    DoVectorialChanged();
  }
  removingTextEdit_ = false;
}

// Brings the object up to date while the editor stays open. A hidden edit is skipped, as its text
// may belong to an earlier object.
void TKelvoraVect::CopyEditedTextToObject() {
  CopyMemoEditToObject();
  PKVVObject obj = Live(textEditing_);
  if (obj && obj->Kind == kvkTEXT && textEdit_ && textEdit_->GetVisible() && !removingTextEdit_)
    obj->Text = Utf8ToCp1252(textEdit_->GetText());
}

void TKelvoraVect::SetObjTextEditMode(int32_t hobj) {
  hobj = Resolve(hobj);  // -2 edits the object that is last now, not whichever is last later
  if (hobj == textEditing_) return;
  // Closes a running edit first, which stores its text in the old object while textEditing_ still
  // names it.
  CancelInteracts();
  UnSelAllObjectsNU();
  AddSelObjectEx(hobj);
  textEditing_ = Live(hobj) ? hobj : -1;
  ActivateTextEdit();
  Update();
}

void TKelvoraVect::TextEditOnChange(void*) {
  PKVVObject obj = Live(textEditing_);
  if (!obj || obj->Kind != kvkTEXT || !obj->TextAutoSize || !textEdit_) return;
  const TFont& font = textEdit_->GetFont();
  const int32_t w = TextWidthIn(font, textEdit_->GetText());
  textEdit_->SetWidth(w);
  // Leaves room for one more "M" while typing; RemoveTextEdit later shrinks the box to the text
  // alone.
  obj->x2 = KVSaturate32(int64_t(obj->x1) + KVTrunc((double(w) + TextWidthIn(font, "M")) / (GetZoomX() / 100)));
  Update();
}

void TKelvoraVect::TextEditKeyDown(void* sender, uint16_t& key, TShiftState shift) {
  // The handler runs first and gets the key by reference, so it can change or clear it before
  // Return and Escape are examined.
  if (OnTextKeyDown) OnTextKeyDown(sender, key, shift);
  if (key == VK_RETURN) {
    key = 0;
    CancelInteracts();
    DoVectorialChanged();
  } else if (key == VK_ESCAPE) {
    key = 0;
    // The undo has to come before CancelInteracts, which copies whatever the edit then holds into
    // the object.
    if (textEdit_) textEdit_->Perform(WM_UNDO, 0, 0);
    CancelInteracts();
  }
}
