/*
 * Pairs each menu item with a QMenu action: triggering the action calls the item's Click, which
 * runs its handler.
 */
#include "platform/popup_menu.h"

#include <QAction>
#include <QMenu>

TMenuItem::TMenuItem(TComponent* owner, std::string caption, TNotifyEvent onClick)
    : TComponent(owner), Caption(std::move(caption)), OnClick(std::move(onClick)) {}

void TMenuItem::Click() {
  if (OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), menu_(std::make_unique<QMenu>()) {}

TPopupMenu::~TPopupMenu() {
  Destroying();
  menu_.reset();  // its actions call into the items
}

TMenuItem* TPopupMenu::Add(const std::string& caption, TNotifyEvent onClick) {
  auto* item = new TMenuItem(this, caption, std::move(onClick));
  items_.push_back(item);
  QAction* action = menu_->addAction(QString::fromStdString(caption));
  // The handler is read from the item at click time, so replacing OnClick later takes effect; the
  // action's text was set above and does not follow Caption.
  QObject::connect(action, &QAction::triggered, [item] { item->Click(); });
  return item;
}

void TPopupMenu::Popup(int x, int y) { menu_->exec(QPoint(x, y)); }
