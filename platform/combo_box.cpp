/*
 * Keeps the lines and the chosen index in the control itself and mirrors them into a Qt combo box
 * that exists only while the control has a window. Edits change items_ and itemIndex_ first, then
 * the box, with syncing_ set so that the box's signals are not taken for user choices. User
 * actions come the other way: the widget calls Chosen, Highlighted and Popped, which update the
 * index and fire the events. A choice made while the list is open waits in choicePending_ until
 * Popped(false).
 */
#include "platform/combo_box.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <algorithm>

namespace {
QColor ToQColor(TColor color) {
  // Red sits in the low byte of the colour value, so 0x0000FF is pure red.
  const TColor rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}
}  // namespace

// The box: reports choices, the open list and keys to its control, and lets it draw the lines.
class TComboBoxWidget : public QComboBox {
public:
  TComboBoxWidget(TCustomComboBox& owner, QWidget* parent) : QComboBox(parent), owner_(owner) {
    connect(this, &QComboBox::activated, this, [this](int index) { owner_.Chosen(index); });
    connect(this, &QComboBox::highlighted, this, [this](int index) { owner_.Highlighted(index); });
  }
  void showPopup() override {
    // Reported before the list is shown, so an OnDropDown handler can still change the lines that
    // are about to appear.
    owner_.Popped(true);
    QComboBox::showPopup();
  }
  void hidePopup() override {
    // The list is closed first, because Popped(false) may run OnChange and Click handlers, which
    // should find it closed.
    QComboBox::hidePopup();
    owner_.Popped(false);
  }

protected:
  void paintEvent(QPaintEvent* event) override {
    if (owner_.GetStyle() != csOwnerDrawFixed) {
      QComboBox::paintEvent(event);
      return;
    }
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The style draws the frame and arrow; only the edit field is handed to DrawItem, and nothing
    // is drawn there when no line is current.
    const QRect edit = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (currentIndex() >= 0) {
      TOwnerDrawState state{odComboBoxEdit};
      if (hasFocus()) state.Include(odFocused).Include(odSelected);
      owner_.DrawItem(painter, currentIndex(), edit, state);
    }
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    QComboBox::keyReleaseEvent(event);
    // A held key produces repeated release events; dropping them leaves one KeyUp for the real
    // release.
    if (event->isAutoRepeat()) return;
    const uint16_t key = VirtualKeyFromQt(event->key(), event->modifiers());
    if (key != 0) owner_.KeyFromBox(key, false, ShiftStateFromQt(event->modifiers(), QGuiApplication::mouseButtons()));
  }

private:
  TCustomComboBox& owner_;
};

// Owner-drawn lines of the open list.
class TComboBoxDelegate : public QStyledItemDelegate {
public:
  TComboBoxDelegate(TCustomComboBox& owner, QObject* parent) : QStyledItemDelegate(parent), owner_(owner) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    TOwnerDrawState state;
    if (option.state & QStyle::State_Selected) state.Include(odSelected);
    if (option.state & QStyle::State_HasFocus) state.Include(odFocused);
    // DrawItem may change the pen and other painter state; save and restore keep that from leaking
    // into the next line.
    painter->save();
    owner_.DrawItem(*painter, index.row(), option.rect, state);
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(owner_.GetItemHeight());
    return size;
  }

private:
  TCustomComboBox& owner_;
};

TCustomComboBox::TCustomComboBox(TComponent* owner) : TControl(owner) {
  SetTabStop(true);
  SetBounds(0, 0, 145, 24);
}

TCustomComboBox::~TCustomComboBox() = default;

QComboBox* TCustomComboBox::Box() const { return box_; }

// Rebuilds the box from items_ and itemIndex_, so lines added before the window existed, or kept
// from an earlier window, appear in it.
void TCustomComboBox::WindowCreated() {
  box_ = new TComboBoxWidget(*this, AllocatedHandle());
  box_->setItemDelegate(new TComboBoxDelegate(*this, box_));
  box_->setMaxVisibleItems(DropDownCount);
  syncing_ = true;
  for (const std::string& item : items_) box_->addItem(QString::fromStdString(item));
  // Qt makes the first line added to an empty box current by itself; this puts the control's own
  // index back, including -1 for none.
  box_->setCurrentIndex(itemIndex_);
  syncing_ = false;
  box_->setGeometry(0, 0, GetWidth(), GetHeight());
  box_->show();
}

void TCustomComboBox::WindowDestroying() {
  delete box_;
  box_ = nullptr;
  // No hidePopup report is relied on here, so the flag is cleared by hand; otherwise a list open
  // at this moment would still count as dropped down.
  popped_ = false;
}

void TCustomComboBox::Resize() {
  if (box_) box_->setGeometry(0, 0, ClientWidth(), ClientHeight());
}

void TCustomComboBox::AddItem(const std::string& text) { InsertItem(Count(), text); }

void TCustomComboBox::InsertItem(int32_t index, const std::string& text) {
  index = std::clamp(index, 0, Count());
  items_.insert(items_.begin() + index, text);
  // Keeps the same line chosen: with index 2 chosen, inserting at 2 moves the choice to 3. An
  // index of -1 is never shifted.
  if (itemIndex_ >= index) ++itemIndex_;
  if (!box_) return;
  syncing_ = true;
  box_->insertItem(index, QString::fromStdString(text));
  box_->setCurrentIndex(itemIndex_);
  syncing_ = false;
}

void TCustomComboBox::DeleteItem(int32_t index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  if (itemIndex_ == index) itemIndex_ = -1;
  else if (itemIndex_ > index) --itemIndex_;
  if (!box_) return;
  syncing_ = true;
  box_->removeItem(index);
  box_->setCurrentIndex(itemIndex_);
  syncing_ = false;
}

void TCustomComboBox::ClearItems() {
  items_.clear();
  itemIndex_ = -1;
  if (!box_) return;
  syncing_ = true;
  box_->clear();
  syncing_ = false;
}

int32_t TCustomComboBox::IndexOf(const std::string& text) const {
  const auto it = std::find(items_.begin(), items_.end(), text);
  return it == items_.end() ? -1 : int32_t(it - items_.begin());
}

void TCustomComboBox::SetItemIndex(int32_t index) {
  // An index out of range clears the choice. OnChange and Click are not called for a choice made
  // by code.
  itemIndex_ = index >= 0 && index < Count() ? index : -1;
  if (!box_) return;
  syncing_ = true;
  box_->setCurrentIndex(itemIndex_);
  syncing_ = false;
  box_->update();
}

bool TCustomComboBox::GetDroppedDown() const { return popped_; }

void TCustomComboBox::SetDroppedDown(bool dropped) {
  // popped_ is not set here: the widget's showPopup and hidePopup report back through Popped,
  // which sets it.
  if (!box_ || dropped == popped_) return;
  if (dropped) box_->showPopup();
  else box_->hidePopup();
}

void TCustomComboBox::SetStyle(TComboBoxStyle style) {
  style_ = style;
  if (box_) box_->update();
}

void TCustomComboBox::SetItemHeight(int32_t height) {
  itemHeight_ = std::max(height, 1);
  if (box_) box_->update();
}

void TCustomComboBox::Click() { TControl::Click(); }

void TCustomComboBox::DrawItem(QPainter& painter, int32_t index, const QRect& rect, TOwnerDrawState state) {
  const bool selected = state.Contains(odSelected);
  painter.fillRect(rect, ToQColor(selected ? clHighlight : clWindow));
  painter.setPen(ToQColor(selected ? clHighlightText : clWindowText));
  if (index >= 0 && index < Count())
    painter.drawText(rect.adjusted(3, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(Item(index)));
}

void TCustomComboBox::Chosen(int32_t index) {
  if (syncing_) return;
  itemIndex_ = index;
  if (popped_) {  // reported once the list has closed
    // The index is already stored; Popped(false) calls Chosen again with popped_ cleared, and then
    // the events below are fired.
    choicePending_ = true;
    return;
  }
  // An OnChange handler may free this control, so the token is checked before Click touches it
  // again.
  auto life = LifeToken();
  if (OnChange) OnChange(this);
  if (life.expired()) return;
  Click();
}

void TCustomComboBox::Highlighted(int32_t index) {
  if (syncing_ || !popped_) return;
  // The index follows the highlight so that Click handlers see that line. If the list closes
  // without a choice, Popped takes the index back from the box.
  itemIndex_ = index;
  Click();
}

void TCustomComboBox::Popped(bool shown) {
  popped_ = shown;
  if (shown && OnDropDown) OnDropDown(this);
  if (shown) return;
  if (choicePending_) {
    // Cleared before the handlers run, so one that opens the list again does not meet the old
    // choice.
    choicePending_ = false;
    Chosen(itemIndex_);
    return;
  }
  // A list closed without a choice: the box shows its line again.
  if (box_ && box_->currentIndex() != itemIndex_) itemIndex_ = box_->currentIndex();
}

// key is a copy, so a change made to it by KeyDown or KeyUp goes no further than this call.
void TCustomComboBox::KeyFromBox(uint16_t key, bool down, TShiftState shift) {
  if (down) KeyDown(key, shift);
  else KeyUp(key, shift);
}
