// The folder browser: a modal dialog that picks a folder (or a file) from the namespace in a
// shell tree, with the component's caption, prompt, root, first selection, status text and
// position; it reports the chosen item and raises events while open.
#pragma once
#include <QDialog>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/events.h"
#include "platform/set.h"
#include "shell/item_id_list.h"
#include "shell/shell_helpers.h"
#include "shell/st_component.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TStCustomBrowser;
class TStShellTreeView;
class TStShellItem;

enum TStBrowseOptions : uint8_t {
  boBrowseForComputer,
  boBrowseForPrinter,
  boDontGoBelowDomain,
  boReturnOnlyAncestors,
  boReturnOnlyDirs,
  boShowFiles,
  boEditBox,
};
using TStBrowseOptionsSet = TSet<TStBrowseOptions>;
enum TStBrowsePosition : uint8_t { bpDefault, bpScreenCenter };

// The dialog's own flags of a set of options (and of a status line).
uint32_t BrowseFlags(TStBrowseOptionsSet options, bool statusText);

// The open dialog. The calls stand for the messages a browser sends it.
class TStBrowseDialog : public QDialog {
public:
  TStBrowseDialog(TStCustomBrowser& browser, QWidget* parent);
  ~TStBrowseDialog() override;

  // The status line's text.
  void SetStatusText(const std::string& text);
  void EnableOK(bool enable);
  // Selects a folder of the tree by path ("" is the root); raises ECbInvalidFolder 240.
  void SetSelection(const std::string& path);

  TStShellTreeView& Tree() { return *tree_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QLineEdit* EditBox() const { return edit_; }
  QLabel* StatusLabel() const { return status_; }
  QLabel* PromptLabel() const { return prompt_; }
  // The item selected in the tree, or null.
  TStShellItem* SelectedItem() const;
  // What raised while the dialog opened; the dialog closes then.
  std::exception_ptr Failure() const { return failure_; }
  // Tells the browser of a new selection, once per item.
  void SelectionChanged();

protected:
  void showEvent(QShowEvent* event) override;

private:
  TStCustomBrowser& browser_;
  std::unique_ptr<TStShellTreeView> tree_;
  QWidget* treeHost_ = nullptr;
  QLabel* prompt_ = nullptr;
  QLabel* status_ = nullptr;
  QLineEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool initialized_ = false;
  std::exception_ptr failure_;
  const void* lastSelected_ = nullptr;
};

class TStCustomBrowser : public TCbShellComponent {
public:
  // A widget owner becomes the dialog's parent.
  explicit TStCustomBrowser(QWidget* owner = nullptr);
  ~TStCustomBrowser() override;

  // Shows the dialog; true when the user chose an item. Raises ECbShellError 110 for options
  // with nothing to browse here (computers, printers) or that need a newer shell.
  bool Execute();

  const std::string& GetSelectedFolder() const { return selectedFolder_; }
  // Without one trailing "/"; "/" stays "/".
  void SetSelectedFolder(const std::string& value);
  const std::string& GetStatusText() const { return statusText_; }
  void SetStatusText(const std::string& value);
  bool GetOKEnabled() const { return okEnabled_; }
  void SetOKEnabled(bool value);
  TStSpecialRootFolder GetSpecialRootFolder() const { return specialRootFolder_; }
  // Raises ECbShellError 110 for folders that need a newer shell.
  void SetSpecialRootFolder(TStSpecialRootFolder value);
  int32_t GetSpecialRootFolderID() const { return specialRootFolderID_; }
  std::string GetPathFromIDList() const;
  void FreeIDList();
  virtual void DoShow();
  virtual void DoSelChanged();

  std::string AdditionalText;
  std::string Caption;
  std::string BrowseDisplayName;
  // The dialog while it is open.
  TStBrowseDialog* DialogWindow = nullptr;
  // Our own copy of the chosen (while open: the selected) item's list.
  TPidl BrowseIDList;
  int32_t BrowseImageIndex = 0;
  TStBrowseOptionsSet Options{boReturnOnlyDirs};
  std::string BrowseFolder;
  TStBrowsePosition Position = bpScreenCenter;
  std::string RootFolder;
  TNotifyEvent OnShow;
  TNotifyEvent OnSelChanged;

private:
  friend class TStBrowseDialog;
  // The dialog opened: caption, first selection, status line, position.
  void Initialized(TStBrowseDialog& dialog);
  // The dialog's selection moved to an item.
  void SelChanged(TStBrowseDialog& dialog, TStShellItem* item);

  QWidget* owner_ = nullptr;
  std::string selectedFolder_;
  std::string statusText_;
  bool okEnabled_ = false;
  TStSpecialRootFolder specialRootFolder_ = sfNone;
  int32_t specialRootFolderID_ = 0;
};

class TStBrowser : public TStCustomBrowser {
public:
  using TStCustomBrowser::TStCustomBrowser;
};
