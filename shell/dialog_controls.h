// Thin controls over Qt's label, line edit, push button and tool button: each keeps its state
// while it has no window and shows it in a Qt widget that fills its window once it has one.
#pragma once
#include <QImage>
#include <QPointer>
#include <cstdint>
#include <string>

#include "platform/control.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QToolButton;

// The caption's "&" marks the key that focuses FocusControl.
class TCbLabel : public TControl {
public:
  explicit TCbLabel(TComponent* owner = nullptr);
  ~TCbLabel() override;
  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TControl* GetFocusControl() const { return focusControl_; }
  void SetFocusControl(TControl* control);
  // Width x height that shows the caption whole in the current font.
  TPoint TextExtent() const;
  QLabel* Label() const { return label_; }

protected:
  void Paint() override;
  void WindowCreated() override;
  void WindowDestroying() override;
  void Resize() override;

private:
  void ApplyBuddy();
  std::string caption_;
  TControl* focusControl_ = nullptr;
  QLabel* label_ = nullptr;
};

class TCbEdit : public TControl {
public:
  explicit TCbEdit(TComponent* owner = nullptr);
  ~TCbEdit() override;
  std::string GetText() const;
  void SetText(const std::string& text);
  void SelectAll();
  QLineEdit* LineEdit() const { return edit_; }
  TNotifyEvent OnChange;

protected:
  void WindowCreated() override;
  void WindowDestroying() override;
  void Resize() override;

private:
  std::string text_;
  QLineEdit* edit_ = nullptr;
};

// A push button; the default button answers Enter and the cancel button Esc anywhere in its form.
class TCbButton : public TControl {
public:
  explicit TCbButton(TComponent* owner = nullptr);
  ~TCbButton() override;
  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool GetDefault() const { return default_; }
  void SetDefault(bool value);
  bool GetCancel() const { return cancel_; }
  void SetCancel(bool value);
  QPushButton* Button() const { return button_; }
  // Clicks as a press of the button does.
  void DoClick() { Click(); }

protected:
  void WindowCreated() override;
  void WindowDestroying() override;
  void Resize() override;

private:
  void ApplyKeys();
  std::string caption_;
  bool default_ = false;
  bool cancel_ = false;
  QPushButton* button_ = nullptr;
  QShortcut* enter_ = nullptr;
  QShortcut* enterPad_ = nullptr;
  QShortcut* escape_ = nullptr;
};

// A tool button with a glyph: flat ones are raised only under the mouse; buttons of one group
// above 0 under the same parent are checkable and exclusive.
class TCbToolButton : public TControl {
public:
  explicit TCbToolButton(TComponent* owner = nullptr);
  ~TCbToolButton() override;
  bool GetFlat() const { return flat_; }
  void SetFlat(bool flat);
  int32_t GetGroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int32_t group);
  bool GetDown() const { return down_; }
  // Setting a grouped button down raises the others of its group.
  void SetDown(bool down);
  // The glyph strip: NumGlyphs images side by side, the first normal, the second disabled.
  const QImage& GetGlyph() const { return glyph_; }
  void SetGlyph(const QImage& glyph, int32_t numGlyphs);
  int32_t GetNumGlyphs() const { return numGlyphs_; }
  QToolButton* Button() const { return button_; }
  void DoClick() { Click(); }

protected:
  void Click() override;
  void Paint() override;
  void WindowCreated() override;
  void WindowDestroying() override;
  void Resize() override;

private:
  void ApplyGlyph();
  bool flat_ = false;
  int32_t groupIndex_ = 0;
  bool down_ = false;
  QImage glyph_;
  int32_t numGlyphs_ = 1;
  QToolButton* button_ = nullptr;
};
