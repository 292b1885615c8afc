/*
 * Each control here pairs stored fields with a Qt child widget that lives from WindowCreated to
 * WindowDestroying. Setters write the field first and then the widget if there is one, so they
 * work before, during and after the window's life, and WindowCreated builds the widget from the
 * fields. User input comes back through Qt signals, which update the control and then raise its
 * own events. The widget pointers are null without a window, so code outside the creation path
 * tests them first.
 */
#include "shell/dialog_controls.h"

#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

#include "platform/canvas.h"

namespace {
QString ToQ(const std::string& text) { return QString::fromStdString(text); }

// The image with the colour of its top-left pixel made transparent.
QPixmap KeyedPixmap(const QImage& image) {
  if (image.isNull()) return {};
  // Gives one 32-bit value per pixel, which the QRgb cast below relies on, and an alpha channel to
  // clear.
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  // Alpha is left out of the comparison. With a key of FF00FF, a pixel FFFF00FF becomes 0, fully
  // transparent, while FFFE00FF stays as it is.
  const QRgb key = argb.pixel(0, 0);
  for (int y = 0; y < argb.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
    for (int x = 0; x < argb.width(); ++x)
      if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
  }
  return QPixmap::fromImage(argb);
}

// The window under a see-through Qt widget shows the button face.
void PaintFace(TControl& control, TCanvas& canvas) {
  canvas.Brush.Color = clBtnFace;
  canvas.Brush.Style = bsSolid;
  canvas.FillRect(TRect{0, 0, control.ClientWidth(), control.ClientHeight()});
}

// Gives the control's window's focus to the Qt widget inside it.
void FillWindow(TControl& control, QWidget* widget) {
  QWidget* window = control.AllocatedHandle();
  window->setFocusProxy(widget);
  widget->setGeometry(0, 0, control.ClientWidth(), control.ClientHeight());
  // A child added to a window that is already visible stays hidden until it is shown.
  widget->show();
}
}  // namespace

// ---- TCbLabel ----

TCbLabel::TCbLabel(TComponent* owner) : TControl(owner) { SetBounds(0, 0, 65, 13); }

TCbLabel::~TCbLabel() = default;

void TCbLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (label_) label_->setText(ToQ(caption));
}

void TCbLabel::SetFocusControl(TControl* control) {
  focusControl_ = control;
  ApplyBuddy();
}

void TCbLabel::ApplyBuddy() {
  // A null buddy unties the label from the control it pointed to before.
  if (label_) label_->setBuddy(focusControl_ ? focusControl_->AllocatedHandle() : nullptr);
}

TPoint TCbLabel::TextExtent() const {
  QString text = ToQ(caption_);
  // The marker is not drawn as a character, so "&Name" is measured as "Name". Without a window the
  // default font stands in for the label's.
  text.remove(QLatin1Char('&'));
  const QFontMetrics metrics(label_ ? label_->font() : QFont());
  return TPoint{int32_t(metrics.horizontalAdvance(text)), int32_t(metrics.height())};
}

void TCbLabel::Paint() {
  // The control named may have got its window after this one.
  if (label_ && focusControl_ && label_->buddy() != focusControl_->AllocatedHandle()) ApplyBuddy();
  PaintFace(*this, GetCanvas());
}

void TCbLabel::WindowCreated() {
  label_ = new QLabel(ToQ(caption_), AllocatedHandle());
  // Keeps a caption that looks like markup from being rendered as rich text.
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setGeometry(0, 0, ClientWidth(), ClientHeight());
  label_->show();
  ApplyBuddy();
}

void TCbLabel::WindowDestroying() {
  delete label_;
  label_ = nullptr;
}

void TCbLabel::Resize() {
  if (label_) label_->setGeometry(0, 0, ClientWidth(), ClientHeight());
}

// ---- TCbEdit ----

TCbEdit::TCbEdit(TComponent* owner) : TControl(owner) {
  SetTabStop(true);
  SetBounds(0, 0, 121, 21);
}

TCbEdit::~TCbEdit() = default;

// While the widget exists its text is the one that counts; text_ serves before and after.
std::string TCbEdit::GetText() const { return edit_ ? edit_->text().toStdString() : text_; }

void TCbEdit::SetText(const std::string& text) {
  text_ = text;
  // Setting the text of a line edit moves the cursor and clears selection and undo history, so an
  // equal text is not set again. A different one raises OnChange through textChanged; without a
  // window OnChange stays silent.
  if (edit_ && edit_->text() != ToQ(text)) edit_->setText(ToQ(text));
}

void TCbEdit::SelectAll() {
  if (edit_) edit_->selectAll();
}

void TCbEdit::WindowCreated() {
  edit_ = new QLineEdit(ToQ(text_), AllocatedHandle());
  QObject::connect(edit_, &QLineEdit::textChanged, edit_, [this](const QString& text) {
    // Stored before OnChange runs, so a handler that reads text_ or the widget finds the same
    // text.
    text_ = text.toStdString();
    if (OnChange) OnChange(this);
  });
  FillWindow(*this, edit_);
}

void TCbEdit::WindowDestroying() {
  // Must come before the delete, so that the text outlives the window and fills the next widget.
  text_ = GetText();
  delete edit_;
  edit_ = nullptr;
}

void TCbEdit::Resize() {
  if (edit_) edit_->setGeometry(0, 0, ClientWidth(), ClientHeight());
}

// ---- TCbButton ----

TCbButton::TCbButton(TComponent* owner) : TControl(owner) {
  SetTabStop(true);
  SetBounds(0, 0, 75, 25);
}

TCbButton::~TCbButton() = default;

void TCbButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (button_) button_->setText(ToQ(caption));
}

void TCbButton::SetDefault(bool value) {
  default_ = value;
  ApplyKeys();
}

void TCbButton::SetCancel(bool value) {
  cancel_ = value;
  ApplyKeys();
}

void TCbButton::ApplyKeys() {
  // The shortcuts are created together with the button, so this one test covers all four pointers.
  if (!button_) return;
  button_->setDefault(default_);
  // Without this, a Qt dialog could make a merely focused button its default one.
  button_->setAutoDefault(false);
  enter_->setEnabled(default_);
  enterPad_->setEnabled(default_);
  escape_->setEnabled(cancel_);
}

void TCbButton::WindowCreated() {
  button_ = new QPushButton(ToQ(caption_), AllocatedHandle());
  auto life = LifeToken();
  auto press = [this, life] {
    // Mouse clicks and shortcuts share this path. The shortcuts listen across the whole window, so
    // a disabled or hidden control must refuse the key itself, and the token is tested before any
    // member is touched.
    if (!life.expired() && GetEnabled() && GetVisible()) Click();
  };
  QObject::connect(button_, &QPushButton::clicked, button_, press);
  enter_ = new QShortcut(QKeySequence(Qt::Key_Return), button_, press, Qt::WindowShortcut);
  enterPad_ = new QShortcut(QKeySequence(Qt::Key_Enter), button_, press, Qt::WindowShortcut);
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), button_, press, Qt::WindowShortcut);
  // Needs all three shortcuts in place, as it switches each one on or off from the stored flags.
  ApplyKeys();
  FillWindow(*this, button_);
}

void TCbButton::WindowDestroying() {
  delete button_;  // with its shortcuts
  button_ = nullptr;
  enter_ = enterPad_ = escape_ = nullptr;
}

void TCbButton::Resize() {
  if (button_) button_->setGeometry(0, 0, ClientWidth(), ClientHeight());
}

// ---- TCbToolButton ----

TCbToolButton::TCbToolButton(TComponent* owner) : TControl(owner) { SetBounds(0, 0, 23, 22); }

TCbToolButton::~TCbToolButton() = default;

void TCbToolButton::SetFlat(bool flat) {
  flat_ = flat;
  if (button_) button_->setAutoRaise(flat);
}

void TCbToolButton::SetGroupIndex(int32_t group) {
  groupIndex_ = group;
  // A button outside a group cannot stay down.
  if (group <= 0) down_ = false;
  if (button_) {
    // Checkable has to be set first, since Qt ignores setChecked(true) on a button that is not
    // checkable.
    button_->setCheckable(group > 0);
    button_->setChecked(down_);
  }
}

void TCbToolButton::SetDown(bool down) {
  down_ = groupIndex_ > 0 && down;
  if (down_ && GetParent()) {
    for (int32_t i = 0; i < GetParent()->ControlCount(); ++i) {
      auto* other = dynamic_cast<TCbToolButton*>(GetParent()->Controls(i));
      // With A down and B being set, only A is raised. The nested call has down_ false, so it
      // skips this loop and the recursion ends there.
      if (other && other != this && other->groupIndex_ == groupIndex_ && other->down_) other->SetDown(false);
    }
  }
  if (button_) button_->setChecked(down_);
}

void TCbToolButton::SetGlyph(const QImage& glyph, int32_t numGlyphs) {
  glyph_ = glyph;
  // At least 1, because ApplyGlyph divides by it.
  numGlyphs_ = std::max(numGlyphs, 1);
  ApplyGlyph();
}

void TCbToolButton::ApplyGlyph() {
  if (!button_) return;
  QIcon icon;
  if (!glyph_.isNull()) {
    // A 32 x 16 strip of 2 glyphs gives a width of 16: the normal image starts at x 0 and the
    // disabled one at x 16.
    const int32_t width = glyph_.width() / numGlyphs_;
    icon.addPixmap(KeyedPixmap(glyph_.copy(0, 0, width, glyph_.height())), QIcon::Normal);
    if (numGlyphs_ > 1)
      icon.addPixmap(KeyedPixmap(glyph_.copy(width, 0, width, glyph_.height())), QIcon::Disabled);
    button_->setIconSize(QSize(width, glyph_.height()));
  }
  button_->setIcon(icon);
}

void TCbToolButton::Click() {
  // The group is settled before the base class handles the click, so code run from there sees the
  // new state. A button already down stays down when clicked again.
  if (groupIndex_ > 0) SetDown(true);
  TControl::Click();
}

void TCbToolButton::Paint() { PaintFace(*this, GetCanvas()); }

void TCbToolButton::WindowCreated() {
  button_ = new QToolButton(AllocatedHandle());
  // Using a tool button leaves the keyboard focus where it was.
  button_->setFocusPolicy(Qt::NoFocus);
  auto life = LifeToken();
  QObject::connect(button_, &QToolButton::clicked, button_, [this, life] {
    if (life.expired()) return;
    if (button_) button_->setChecked(down_);  // the group decides, not the toggle
    Click();
  });
  // The setters are called with their own stored values to carry them into the new widget;
  // SetGroupIndex also restores the checked state.
  SetFlat(flat_);
  SetGroupIndex(groupIndex_);
  ApplyGlyph();
  FillWindow(*this, button_);
}

void TCbToolButton::WindowDestroying() {
  delete button_;
  button_ = nullptr;
}

void TCbToolButton::Resize() {
  if (button_) button_->setGeometry(0, 0, ClientWidth(), ClientHeight());
}
