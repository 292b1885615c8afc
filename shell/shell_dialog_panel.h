// The dialog panel: an open-file dialog inside any form, made of a navigator, a shell list view,
// a file-name edit, a file-type box and Open and Cancel buttons.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/combo_box.h"
#include "platform/panel.h"
#include "shell/dialog_controls.h"
#include "shell/shell_list_view.h"
#include "shell/shell_navigator.h"

class QWidget;
class TStCustomDialogPanel;

// The Open and Cancel buttons.
class TCbPanelButton : public TCbButton {
public:
  TCbPanelButton(TComponent* owner, TStCustomDialogPanel& panel);

protected:
  void Click() override;

private:
  TStCustomDialogPanel& panel_;
};

// The file-type box.
class TCbComboBox : public TCustomComboBox {
public:
  TCbComboBox(TComponent* owner, TStCustomDialogPanel& panel);

protected:
  void Click() override;

private:
  TStCustomDialogPanel& panel_;
};

class TCbShellListView : public TStShellListView {
public:
  TCbShellListView(TComponent* owner, TStCustomDialogPanel& panel);
  void DoClick() { Click(); }
  void DoDblClick() { DblClick(); }

protected:
  void Click() override;
  void DblClick() override;

private:
  TStCustomDialogPanel& panel_;
};

class TStCustomDialogPanel : public TCustomPanel {
public:
  explicit TStCustomDialogPanel(TComponent* owner = nullptr);
  ~TStCustomDialogPanel() override;

  bool AllowResize = true;
  std::string DefaultExt;
  const std::string& GetFileName() const { return fileName_; }
  void SetFileName(const std::string& name);
  // Descriptions and masks alternating, separated by "|".
  const std::string& GetFilter() const { return filter_; }
  void SetFilter(const std::string& filter);
  int32_t FilterIndex = 0;
  const std::string& GetInitialDir() const { return initialDir_; }
  void SetInitialDir(const std::string& dir);
  const std::string& GetOpenButtonCaption() const { return openCaption_; }
  void SetOpenButtonCaption(const std::string& caption);
  // The form closed by Open and Cancel; null: the parent window, else the active window.
  QWidget* ParentForm = nullptr;
  TCbNavigatorStyle GetStyle() const { return style_; }
  void SetStyle(TCbNavigatorStyle style);
  static constexpr const char* Version = "1.02";

  TCbClickEvent OnItemClick;
  TCbClickEvent OnItemDblClick;
  TCbClickEvent OnOpenButtonClick;
  TCbClickEvent OnCancelButtonClick;

  // ---- parts ----
  TStShellNavigator& Navigator() { return *navigator_; }
  // Null until the panel's first window.
  TCbShellListView* ListView() const { return listView_.get(); }
  TCbEdit& FileNameEdit() { return *fileNameEdit_; }
  TCbLabel& FileNameLabel() { return *fileNameLabel_; }
  TCbComboBox& FileTypeComboBox() { return *fileTypeCombo_; }
  TCbLabel& FileTypeLabel() { return *fileTypeLabel_; }
  TCbPanelButton& OpenButton() { return *openButton_; }
  TCbPanelButton& CancelButton() { return *cancelButton_; }
  const std::vector<std::string>& Masks() const { return masks_; }
  // The full paths of the files selected by the last click.
  const std::vector<std::string>& SelectedFiles() const { return files_; }

  void DoOpenButtonClick();
  void DoCancelButtonClick();
  void DoComboBoxChange();
  void DoListViewClick();
  void DoListViewDblClick();

protected:
  void WindowCreated() override;
  void Resize() override;
  void Dispatch(TMessage& message) override;

private:
  void CreateListView();
  void ApplySettings();
  // The form Open and Cancel close.
  QWidget* ModalForm() const;
  void SetModalResult(int32_t result);
  // The focused row's item when it is an existing file; else null.
  TStShellItem* FocusedFile();
  bool ShowFolder(const std::string& path);

  std::string fileName_;
  std::string filter_;
  std::string initialDir_;
  std::string openCaption_;
  TCbNavigatorStyle style_ = nsWin2k;
  std::unique_ptr<TStShellNavigator> navigator_;
  std::unique_ptr<TCbShellListView> listView_;
  std::unique_ptr<TCbEdit> fileNameEdit_;
  std::unique_ptr<TCbLabel> fileNameLabel_;
  std::unique_ptr<TCbComboBox> fileTypeCombo_;
  std::unique_ptr<TCbLabel> fileTypeLabel_;
  std::unique_ptr<TCbPanelButton> openButton_;
  std::unique_ptr<TCbPanelButton> cancelButton_;
  std::vector<std::string> masks_;
  std::vector<std::string> files_;
  bool destroying_ = false;
};

class TStDialogPanel : public TStCustomDialogPanel {
public:
  using TStCustomDialogPanel::TStCustomDialogPanel;
};
