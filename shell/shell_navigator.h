// The shell navigator: a panel with a folder combo box labelled "Look in:" and a row of tool
// buttons (back, up one level, new folder, list, details, a view menu) driving a shell list view.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/list_view.h"
#include "platform/panel.h"
#include "platform/set.h"
#include "shell/dialog_controls.h"
#include "shell/shell_combo_box.h"

class TCbMenuButton;
class TPopupMenu;
class TStCustomShellListView;
class TStCustomShellNavigator;
class TStShellFolder;
class TStShellItem;

enum TCbNavigatorStyle : uint8_t { nsWin9x, nsWin2k, nsWinXP };
enum TCbNavigatorButtons : uint8_t { nbBack, nbMoveUp, nbNewFolder, nbList, nbDetails, nbView };
using TCbNavigatorButtonsSet = TSet<TCbNavigatorButtons>;

using TCbNavigatorButtonClickEvent =
    std::function<void(void* sender, TCbNavigatorButtons button, bool& defaultAction)>;
using TCbNavigatorViewStyleChangingEvent =
    std::function<void(void* sender, TViewStyle style, bool& defaultAction)>;
using TCbClickEvent = std::function<void(void* sender, bool& defaultAction)>;
using TStFolderSelectedEvent = std::function<void(void* sender, TStShellItem* folder)>;

// A navigator's tool button.
class TCbSpeedButton : public TCbToolButton {
public:
  using TCbToolButton::TCbToolButton;
};

// The navigator's combo box: keeps the history of folders left and the back and up buttons.
class TCbShellComboBox : public TStShellComboBox {
public:
  TCbShellComboBox(TComponent* owner, TStCustomShellNavigator& navigator);

protected:
  void Click() override;
  void DoFolderChanging(TStShellItem* folder) override;
  void DoFolderSelected(TStShellItem* folder) override;

private:
  TStCustomShellNavigator& navigator_;
};

class TStCustomShellNavigator : public TCustomPanel {
public:
  explicit TStCustomShellNavigator(TComponent* owner = nullptr);
  ~TStCustomShellNavigator() override;

  TCbNavigatorButtonsSet GetButtons() const { return buttons_; }
  void SetButtons(TCbNavigatorButtonsSet buttons);
  int32_t GetLeftOffset() const { return leftOffset_; }
  void SetLeftOffset(int32_t offset);
  TStCustomShellListView* GetListView() const { return listView_; }
  void SetListView(TStCustomShellListView* view);
  TCbNavigatorStyle GetStyle() const { return style_; }
  void SetStyle(TCbNavigatorStyle style);
  const TStFolderSelectedEvent& GetOnFolderSelected() const { return onFolderSelected_; }
  void SetOnFolderSelected(TStFolderSelectedEvent handler);
  static constexpr const char* Version = "1.02";

  TCbNavigatorButtonClickEvent OnButtonClick;
  TCbNavigatorViewStyleChangingEvent OnViewStyleChanging;

  // ---- parts ----
  TCbLabel& LookInLabel() { return *label_; }
  TCbShellComboBox& ComboBox() { return *combo_; }
  // The speed button of back, up one level, new folder, list or details.
  TCbSpeedButton& Button(TCbNavigatorButtons button) { return *speedButtons_.at(button); }
  // Null until a layout needs it.
  TCbMenuButton* MenuButton() const { return menuButton_.get(); }
  TPopupMenu* ViewMenu() const { return viewMenu_.get(); }
  // Folders left, the last one left at the back.
  const std::vector<std::unique_ptr<TStShellFolder>>& History() const { return history_; }

  void ButtonClick(TCbNavigatorButtons button);
  // A view menu item chosen: 0 large icons, 1 small icons, 2 list, 3 details.
  void ViewMenuClick(int32_t index);

protected:
  friend class TCbShellComboBox;
  void FolderSelected(void* sender, TStShellItem* folder);
  void FolderLeft(TStShellItem* folder);
  void FolderArrived(TStShellItem* folder);
  void UpdateUpButton();
  void Layout();
  void Paint() override;
  void Dispatch(TMessage& message) override;
  void WindowCreated() override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  void PlaceComboBox();
  void ControllerGone();
  void EnsureMenuButton();
  void CheckViewItem(TViewStyle style);
  void FirstShown();

  TCbNavigatorButtonsSet buttons_{nbBack, nbMoveUp, nbNewFolder, nbList, nbDetails, nbView};
  int32_t leftOffset_ = 10;
  TStCustomShellListView* listView_ = nullptr;
  TCbNavigatorStyle style_ = nsWin2k;
  TStFolderSelectedEvent onFolderSelected_;
  std::unique_ptr<TCbLabel> label_;
  std::unique_ptr<TCbShellComboBox> combo_;
  std::vector<std::unique_ptr<TCbSpeedButton>> speedButtons_;  // back, up, new folder, list, details
  std::unique_ptr<TCbMenuButton> menuButton_;
  std::unique_ptr<TPopupMenu> viewMenu_;
  std::vector<std::unique_ptr<TStShellFolder>> history_;
  bool painted_ = false;
  bool suppressHistory_ = false;  // going back adds nothing
  bool justPushed_ = false;
};

class TStShellNavigator : public TStCustomShellNavigator {
public:
  using TStCustomShellNavigator::TStCustomShellNavigator;
};

// The message a navigator and a dialog panel post themselves once shown.
constexpr uint32_t CBM_NAVIGATOR_SHOWN = 1025;
