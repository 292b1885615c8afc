/*
 * Puts a QLineEdit inside a control and keeps the control's text_ as the lasting copy, since the
 * box exists only while the window does. User edits come back through textChanged to TextChanged,
 * which records one undo step and calls OnChange; changes made by code go through ReplaceText,
 * with syncing_ set so that they are not taken for user edits. Keys pass through the owner's key
 * methods before the box acts on them.
 */
#include "platform/edit.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPalette>

#include "platform/canvas.h"
#include "platform/canvas_font.h"

namespace {
bool IsSpecialKey(uint16_t key) { return key == VK_TAB || (key >= VK_PRIOR && key <= VK_DOWN); }

// Keys that continue a run of typing: characters, Backspace and Delete without Ctrl or Alt.
bool IsTypingKey(const QKeyEvent& event) {
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  if (event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete) return true;
  const QString text = event.text();
  return !text.isEmpty() && text.at(0).isPrint();
}
}  // namespace

// The box: sends keys through its control's key methods and reports every change of its text.
class TEditWidget : public QLineEdit {
public:
  TEditWidget(TEdit& owner, QWidget* parent) : QLineEdit(parent), owner_(owner) {
    // textChanged also fires for setText, so syncing_ filters out the changes the control makes
    // itself.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (!owner_.syncing_) owner_.TextChanged(text.toStdString(), typingKey_);
    });
  }

protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const uint16_t vk = key->key() == Qt::Key_Backtab ? uint16_t(VK_TAB) : VirtualKeyFromQt(key->key(), key->modifiers());
      if (IsSpecialKey(vk)) {
        auto life = owner_.LifeToken();
        const bool wanted = owner_.AskSpecialKey(vk, Shift(*key));
        // The owner was freed while being asked, and this box may be gone with it, so no member is
        // touched from here on.
        if (life.expired()) return true;
        if (wanted) {
          // Called directly, because the usual path through QLineEdit::event would let Tab move
          // the focus.
          keyPressEvent(key);
          return true;
        }
      }
    }
    return QLineEdit::event(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    // Accepted first, so that the key does not travel on to the parent window, whichever way this
    // method ends.
    event->accept();
    auto life = owner_.LifeToken();
    const uint16_t typedKey = event->key() == Qt::Key_Backtab ? uint16_t(VK_TAB) : VirtualKeyFromQt(event->key(), event->modifiers());
    uint16_t key = typedKey;
    if (key != 0) owner_.BoxKeyDown(key, Shift(*event));
    // A handler swallows a key by setting it to 0. A key without a code is 0 from the start and
    // must not count as swallowed.
    if (life.expired() || (typedKey != 0 && key == 0)) return;
    const QString text = event->text();
    if (!text.isEmpty() && !text.at(0).isNull()) {
      const char32_t typed = text.toUcs4().value(0);
      char32_t ch = typed;
      owner_.BoxKeyPress(ch);
      if (life.expired() || ch == 0) return;
      if (ch != typed) {
        // A handler changed the character, say '.' to ',': the new one is inserted and the
        // original never reaches QLineEdit. A replacement below 32 is a control character and
        // inserts nothing.
        if (ch >= 32) Type([&] { insert(QString::fromUcs4(&ch, 1)); });
        return;
      }
    }
    // Undo goes to the owner, whose single step replaces the history of QLineEdit.
    if (event->matches(QKeySequence::Undo)) {
      owner_.Undo();
      return;
    }
    if (IsTypingKey(*event)) {
      Type([&] { QLineEdit::keyPressEvent(event); });
    } else {
      // Moving the caret or using a shortcut ends the run, so later typing starts a new undo step.
      owner_.EndTyping();
      QLineEdit::keyPressEvent(event);
    }
    // QLineEdit ignores keys it has no use for, which would undo the accept above.
    event->accept();
  }

  void keyReleaseEvent(QKeyEvent* event) override {
    QLineEdit::keyReleaseEvent(event);
    event->accept();
    if (event->isAutoRepeat()) return;
    uint16_t key = VirtualKeyFromQt(event->key(), event->modifiers());
    if (key != 0) owner_.BoxKeyUp(key, Shift(*event));
  }

  void mousePressEvent(QMouseEvent* event) override {
    owner_.EndTyping();
    QLineEdit::mousePressEvent(event);
  }

private:
  static TShiftState Shift(const QKeyEvent& event) {
    return ShiftStateFromQt(event.modifiers(), QGuiApplication::mouseButtons());
  }
  template <typename F>
  void Type(F&& edit) {
    // textChanged fires inside edit(), so the slot reads this flag while it is still set.
    typingKey_ = true;
    edit();
    typingKey_ = false;
  }

  TEdit& owner_;
  bool typingKey_ = false;
};

TEdit::TEdit(TComponent* owner) : TControl(owner) {
  SetTabStop(true);
  SetBounds(0, 0, 121, 21);
  // With automatic height, this replaces the 21 set above by a height taken from the font.
  AdjustHeight();
}

TEdit::~TEdit() = default;

QLineEdit* TEdit::LineEdit() const { return box_; }

void TEdit::WindowCreated() {
  box_ = new TEditWidget(*this, AllocatedHandle());
  syncing_ = true;
  box_->setText(QString::fromStdString(text_));
  syncing_ = false;
  ApplyLook();
  box_->setGeometry(0, 0, ClientWidth(), ClientHeight());
  // Focus given to the control's window lands in the box.
  AllocatedHandle()->setFocusProxy(box_);
  box_->show();
}

void TEdit::WindowDestroying() {
  delete box_;
  // text_ is kept, so a window created later starts with the same text.
  box_ = nullptr;
}

void TEdit::Resize() {
  if (box_) box_->setGeometry(0, 0, ClientWidth(), ClientHeight());
}

void TEdit::SetText(const std::string& text) {
  ReplaceText(text);
  // Text set by code cannot be undone by the user.
  canUndo_ = false;
  typing_ = false;
}

void TEdit::ReplaceText(const std::string& text) {
  if (box_) {
    syncing_ = true;
    box_->setText(QString::fromStdString(text));
    syncing_ = false;
  }
  if (text == text_) return;
  text_ = text;
  Change();
}

void TEdit::TextChanged(const std::string& text, bool typing) {
  if (text == text_) return;
  // Only the first key of a typing run saves the old text: typing a, b, c after "x" keeps "x" as
  // the undo text. A change that is not typing, such as a paste, is a step of its own.
  if (!typing || !typing_) {
    undoText_ = text_;
    canUndo_ = true;
  }
  typing_ = typing;
  text_ = text;
  Change();
}

void TEdit::Change() {
  if (OnChange) OnChange(this);
}

// Swaps the current and the saved text, so a second Undo brings the undone text back: "xabc", "x",
// "xabc". Ending the run makes the next key start a new step.
void TEdit::Undo() {
  if (!canUndo_) return;
  std::string undone = text_;
  typing_ = false;
  ReplaceText(undoText_);
  undoText_ = std::move(undone);
}

void TEdit::SetFont(const TFont& font) {
  font_ = font;
  ApplyLook();
  AdjustHeight();
}

void TEdit::SetColor(TColor color) {
  color_ = color;
  ApplyLook();
}

void TEdit::SetBorderStyle(TBorderStyle style) {
  borderStyle_ = style;
  ApplyLook();
  AdjustHeight();
}

void TEdit::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  AdjustHeight();
}

void TEdit::ApplyLook() {
  // Without a box the settings just stay stored; WindowCreated calls this again.
  if (!box_) return;
  box_->setFrame(borderStyle_ == bsSingle);
  box_->setFont(QFontOf(font_));
  QPalette palette = box_->palette();
  palette.setColor(QPalette::Text, QColor(ColorToQRgb(font_.Color)));
  palette.setColor(QPalette::Base, QColor(ColorToQRgb(color_)));
  box_->setPalette(palette);
}

void TEdit::AdjustHeight() {
  // QFontMetrics needs a QGuiApplication, so without one the height is left as it is.
  if (!autoSize_ || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  const int32_t frame = borderStyle_ == bsSingle ? 8 : 0;
  // A font 13 pixels high with a border gives 13 + 8 = 21.
  SetHeight(QFontMetrics(QFontOf(font_)).height() + frame);
}

void TEdit::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_UNDO:
      // Read before Undo runs, as its OnChange handler may call SetText and clear canUndo_.
      message.Result = canUndo_ ? 1 : 0;
      Undo();
      return;
    case WM_CUT:
      if (box_) box_->cut();
      return;
    case WM_COPY:
      if (box_) box_->copy();
      return;
    case WM_PASTE:
      if (box_) box_->paste();
      return;
    default:
      TControl::Dispatch(message);
  }
}
