// The shell combo box: a drop-down of folders as at the top of a file dialog (the desktop, its
// folders, the volumes of the computer), each with its icon and indented by its depth; the chain
// down to a deeper folder that the linked list view shows is inserted for the time it is shown.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/combo_box.h"
#include "shell/shell_control_links.h"
#include "shell/shell_controller.h"
#include "shell/shell_item.h"
#include "shell/shell_notification.h"

class TStCustomShellListView;

class TStCustomShellComboBox : public TCustomComboBox, public IStShellComboBox {
public:
  using TFolderEvent = std::function<void(void* sender, TStShellItem* folder)>;

  explicit TStCustomShellComboBox(TComponent* owner = nullptr);
  ~TStCustomShellComboBox() override;

  TStCustomShellListView* GetListView() const { return listView_; }
  void SetListView(TStCustomShellListView* listView);
  void FillCombo();
  // The list view moved to a folder: up to a listed one, or anywhere.
  void ListViewFolderChange(TStShellItem* item, bool movingUp);
  // Shows a folder: its line, or the chain of temporary lines down to it.
  void RefreshView(TStShellItem* item);
  void SelectItem(TStShellItem* item);
  bool HasSelectedEntry() const { return selectedEntry_ != nullptr; }
  TStShellFolder* Entry(int32_t index) const;
  TStShellFolder* CurrentFolder() const { return currentFolder_.get(); }
  // The left edge of a line's icon, from the line's left.
  int32_t LineIndent(int32_t index, bool editPart) const;

  TStShellFolderList& Entries() override { return entries_; }

  TStCustomShellController* Controller = nullptr;
  double ShellVersion = 0;
  TFolderEvent OnFolderSelected;
  TFolderEvent OnFolderChanging;
  static constexpr const char* Version = "1.02";

protected:
  virtual void DoFolderSelected(TStShellItem* folder);
  virtual void DoFolderChanging(TStShellItem* folder);
  void Click() override;
  void KeyUp(uint16_t& key, TShiftState shift) override;
  void DrawItem(QPainter& painter, int32_t index, const QRect& rect, TOwnerDrawState state) override;
  void WindowCreated() override;
  void ShellEvent(void* sender, TStShellItem* oldItem, TStShellItem* newItem, TStNotifyEventsSet events);

private:
  void ObtainController();
  void Choose();
  void RemoveEntry(int32_t index);
  // The first entry whose list equals the item's; -1 when none.
  int32_t EntryOf(const ITEMIDLIST* pidl, bool listedOnly) const;
  void SetCurrent(TStShellItem* item);

  TStShellFolder* selectedEntry_ = nullptr;
  TStCustomShellListView* listView_ = nullptr;
  std::unique_ptr<TStShellFolder> currentFolder_;
  int32_t selectedIndex_ = -1;
  TStShellFolderList entries_;
  std::unique_ptr<TStShellNotification> notification_;
  std::unique_ptr<TStCustomShellController> ownController_;
  bool ownsController_ = false;
};

class TStShellComboBox : public TStCustomShellComboBox {
public:
  using TStCustomShellComboBox::TStCustomShellComboBox;
  void DoClick() { Click(); }
};
