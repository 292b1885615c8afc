// TEdit: a single-line text box in a control's window (a QLineEdit inside it). Without a window
// it keeps its text and properties, which the box takes once it exists.
#pragma once
#include <cstdint>
#include <string>

#include "platform/control.h"
#include "platform/graphics_objects.h"

class QLineEdit;
class TEditWidget;

class TEdit : public TControl {
public:
  explicit TEdit(TComponent* owner = nullptr);
  ~TEdit() override;

  // UTF-8. A different text runs OnChange; setting it also forgets what Undo would restore.
  const std::string& GetText() const { return text_; }
  void SetText(const std::string& text);
  const TFont& GetFont() const { return font_; }
  // Font.Color is the text's colour.
  void SetFont(const TFont& font);
  TColor GetColor() const { return color_; }
  void SetColor(TColor color);
  TBorderStyle GetBorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);
  // Keeps the height at the font's line height (plus the frame with bsSingle).
  bool GetAutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

  // Restores the text before the last change (a run of typing is one change); undoing again
  // brings the undone text back. Also WM_UNDO and Ctrl+Z.
  void Undo();
  bool CanUndo() const { return canUndo_; }

  TNotifyEvent OnChange;

  // The box in the window; null without one.
  QLineEdit* LineEdit() const;

protected:
  // WM_UNDO, and WM_CUT, WM_COPY, WM_PASTE through the system clipboard.
  void Dispatch(TMessage& message) override;
  void WindowCreated() override;
  void WindowDestroying() override;
  void Resize() override;
  virtual void Change();

private:
  friend class TEditWidget;
  // A new text from the box or from SetText; typing continues the current change.
  void TextChanged(const std::string& text, bool typing);
  // Shows text in the box without recording a change for Undo.
  void ReplaceText(const std::string& text);
  void EndTyping() { typing_ = false; }
  bool AskSpecialKey(uint16_t key, TShiftState shift) { return WantSpecialKey(key, shift); }
  void BoxKeyDown(uint16_t& key, TShiftState shift) { KeyDown(key, shift); }
  void BoxKeyUp(uint16_t& key, TShiftState shift) { KeyUp(key, shift); }
  void BoxKeyPress(char32_t& key) { KeyPress(key); }
  void ApplyLook();
  void AdjustHeight();

  std::string text_;
  std::string undoText_;
  bool canUndo_ = false;
  bool typing_ = false;
  TFont font_;
  TColor color_ = clWindow;
  TBorderStyle borderStyle_ = bsSingle;
  bool autoSize_ = true;
  TEditWidget* box_ = nullptr;
  bool syncing_ = false;
};
