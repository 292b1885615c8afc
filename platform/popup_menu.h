// Popup menus: items with a caption and a click handler, shown through a QMenu.
#pragma once
#include <QPoint>
#include <memory>
#include <string>

#include "platform/component.h"
#include "platform/events.h"

class QAction;
class QMenu;

class TMenuItem : public TComponent {
public:
  TMenuItem(TComponent* owner, std::string caption, TNotifyEvent onClick);
  std::string Caption;
  TNotifyEvent OnClick;
  // OnClick(this) when assigned.
  void Click();
};

class TPopupMenu : public TComponent {
public:
  explicit TPopupMenu(TComponent* owner = nullptr);
  ~TPopupMenu() override;
  // The new item belongs to the menu.
  TMenuItem* Add(const std::string& caption, TNotifyEvent onClick);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TMenuItem* Items(int32_t index) const { return items_.at(static_cast<size_t>(index)); }
  // The menu's widget, one action per item, each clicking its item.
  QMenu* Menu() const { return menu_.get(); }
  // Shows the menu at screen coordinates; returns once it is closed.
  void Popup(int x, int y);

  bool AutoPopup = true;
  void* PopupComponent = nullptr;  // the component whose menu is shown

private:
  std::vector<TMenuItem*> items_;
  std::unique_ptr<QMenu> menu_;
};
