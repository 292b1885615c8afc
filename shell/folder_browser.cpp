/*
 * Runs a modal folder picker around a shell tree. Execute checks the options, builds the dialog on
 * the stack and blocks in exec; the first show queues a call to Initialized, which records the
 * dialog in DialogWindow, applies the stored selection and raises OnShow. Later tree selections
 * pass through SelectionChanged to SelChanged, which refreshes BrowseIDList and the selected path
 * and decides whether OK is enabled. After exec, the selected item or a name typed in the edit box
 * is copied into the Browse fields, because the tree's items end with the dialog.
 */
#include "shell/folder_browser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>

#include "shell/shell_controller.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_view.h"
#include "shell/st_errors.h"

namespace {

// Lowest ShellVersion at which Execute accepts boShowFiles or boEditBox.
constexpr double kShellVersionForFilesAndEdit = 4.7;

}  // namespace

uint32_t BrowseFlags(TStBrowseOptionsSet options, bool statusText) {
  // Indexed by the ordinal of TStBrowseOptions, so both must keep the same order. For example,
  // boReturnOnlyDirs (0x01) and boEditBox (0x10) with a status line (0x04) give 0x15.
  static const uint32_t flags[] = {0x1000, 0x2000, 0x02, 0x08, 0x01, 0x4000, 0x10};
  uint32_t result = statusText ? 0x04 : 0;
  for (int bit = boBrowseForComputer; bit <= boEditBox; ++bit)
    if (options.Contains(TStBrowseOptions(bit))) result |= flags[bit];
  return result;
}

// ---- dialog

TStBrowseDialog::TStBrowseDialog(TStCustomBrowser& browser, QWidget* parent)
    : QDialog(parent), browser_(browser), tree_(std::make_unique<TStShellTreeView>()) {
  setWindowTitle(QString::fromStdString(browser.Caption.empty() ? "Browse for Folder" : browser.Caption));
  auto* layout = new QVBoxLayout(this);
  prompt_ = new QLabel(QString::fromStdString(browser.AdditionalText), this);
  prompt_->setWordWrap(true);
  prompt_->setObjectName("Prompt");
  layout->addWidget(prompt_);
  status_ = new QLabel(QString::fromStdString(browser.GetStatusText()), this);
  status_->setWordWrap(true);
  status_->setObjectName("Status");
  status_->setVisible(!browser.GetStatusText().empty());
  layout->addWidget(status_);
  treeHost_ = new QWidget(this);
  treeHost_->setMinimumSize(280, 240);
  treeHost_->setObjectName("Tree");
  layout->addWidget(treeHost_, 1);
  if (browser.Options.Contains(boEditBox)) {
    edit_ = new QLineEdit(this);
    edit_->setObjectName("EditBox");
    layout->addWidget(edit_);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(tr("OK"), this);
  ok_->setDefault(true);
  ok_->setObjectName("OkButton");
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName("CancelButton");
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  TStShellTreeView& tree = *tree_;
  tree.ShellVersion = browser.ShellVersion;
  // The options, root and selection handler are all set between BeginLoading and Loaded, and the
  // tree gets its parent window only afterwards.
  tree.BeginLoading();
  TStTreeOptionsSet options{toExpandTopNode};
  if (browser.Options.Contains(boShowFiles)) options.Include(toShowFiles);
  tree.SetOptions(options);
  const TStSpecialRootFolder special = browser.GetSpecialRootFolder();
  // RootFolder counts only when no special root is set. The list parsed here is just a test and is
  // freed at once; the tree receives the path itself.
  if (special == sfNone && !browser.RootFolder.empty() &&
      PathToPidl(browser.RootFolder, SHGetDesktopFolder().get())) {
    tree.SetSpecialRootFolder(sfNone);
    tree.SetRootFolder(browser.RootFolder);
  } else {
    // a root that does not parse opens at the desktop
    tree.SetSpecialRootFolder(special == sfNone ? sfDesktop : special);
  }
  tree.OnFolderSelected = [this](void*, TStShellItem*) { SelectionChanged(); };
  tree.Loaded();
  tree.SetParentWindow(treeHost_);
  tree.SetAlign(alClient);
}

TStBrowseDialog::~TStBrowseDialog() {
  // The handler captures this dialog, so it is cleared before the tree goes; a selection event
  // during teardown then cannot reach a half-destroyed dialog. The tree also goes before
  // treeHost_, which the QDialog base deletes later.
  tree_->OnFolderSelected = nullptr;
  tree_.reset();
}

void TStBrowseDialog::SetStatusText(const std::string& text) {
  status_->setText(QString::fromStdString(text));
  status_->setVisible(!text.empty());
}

void TStBrowseDialog::EnableOK(bool enable) { ok_->setEnabled(enable); }

void TStBrowseDialog::SetSelection(const std::string& path) {
  // An empty path selects the top node without any path lookup, which is why Initialized can use
  // it as its fallback.
  if (path.empty()) {
    tree_->SetSelected(tree_->TopNode());
    return;
  }
  tree_->SelectFolder(path);
}

TStShellItem* TStBrowseDialog::SelectedItem() const { return tree_->NodeFolder(tree_->GetSelected()); }

void TStBrowseDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be shown more than once, but the first selection and positioning must happen a
  // single time.
  if (initialized_) return;
  initialized_ = true;
  // the tree selects only once it is shown; nothing may raise through the event loop
  QTimer::singleShot(0, this, [this] {
    try {
      browser_.Initialized(*this);
    } catch (...) {
      // Kept so that Execute can rethrow it once exec has returned; reject ends the modal loop.
      failure_ = std::current_exception();
      reject();
    }
  });
}

void TStBrowseDialog::SelectionChanged() {
  // initialized_ is already true while the queued call is pending, so DialogWindow is tested as
  // well. Selections the tree makes before Initialized begins are dropped.
  if (!initialized_ || browser_.DialogWindow != this) return;
  TStShellItem* item = SelectedItem();
  // Comparing with the last reported item keeps the explicit call at the end of Initialized from
  // repeating a selection the tree has already reported.
  if (!item || item == lastSelected_) return;
  lastSelected_ = item;
  browser_.SelChanged(*this, item);
}

// ---- browser

TStCustomBrowser::TStCustomBrowser(QWidget* owner) : TCbShellComponent(owner), owner_(owner) {}

TStCustomBrowser::~TStCustomBrowser() { FreeIDList(); }

void TStCustomBrowser::SetSelectedFolder(const std::string& value) {
  selectedFolder_ = value;
  if (selectedFolder_.size() > 1 && selectedFolder_.back() == '/') selectedFolder_.pop_back();
}

void TStCustomBrowser::SetStatusText(const std::string& value) {
  statusText_ = value;
  if (DialogWindow) DialogWindow->SetStatusText(value);
}

void TStCustomBrowser::SetOKEnabled(bool value) {
  okEnabled_ = value;
  if (DialogWindow) DialogWindow->EnableOK(value);
}

void TStCustomBrowser::SetSpecialRootFolder(TStSpecialRootFolder value) {
  // The check comes before both assignments, so a rejected folder leaves the previous root and its
  // ID in place.
  CheckSpecialFolderVersion(value, ShellVersion);
  specialRootFolder_ = value;
  specialRootFolderID_ = ShellFolders[value];
}

std::string TStCustomBrowser::GetPathFromIDList() const {
  std::string path;
  // Returns an empty string both when there is no list and when the item has no file system path.
  if (BrowseIDList && SHGetPathFromIDListA(BrowseIDList.get(), path)) return path;
  return "";
}

void TStCustomBrowser::FreeIDList() { BrowseIDList.reset(); }

void TStCustomBrowser::DoShow() {
  if (OnShow) OnShow(this);
}

void TStCustomBrowser::DoSelChanged() {
  if (OnSelChanged) OnSelChanged(this);
}

void TStCustomBrowser::Initialized(TStBrowseDialog& dialog) {
  // Must be set before SetSelection, or SelectionChanged would ignore the event that the selection
  // causes.
  DialogWindow = &dialog;
  if (!Caption.empty()) dialog.setWindowTitle(QString::fromStdString(Caption));
  try {
    dialog.SetSelection(selectedFolder_);
  } catch (const ECbInvalidFolder&) {
    dialog.SetSelection("");  // a folder that is gone, or outside the root: the root
  }
  if (!statusText_.empty()) dialog.SetStatusText(statusText_);
  if (Position == bpScreenCenter) {
    QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
    if (screen) {
      // Centres the frame, title bar included, on the whole screen. With a screen 1920 wide
      // starting at 0 and a frame 400 wide, left is 0 + 960 - 200 = 760.
      const QRect area = screen->geometry();
      const QRect frame = dialog.frameGeometry();
      dialog.move(area.left() + area.width() / 2 - frame.width() / 2, area.top() + area.height() / 2 - frame.height() / 2);
    }
  }
  // the first selection counts as a change too
  dialog.SelectionChanged();
  // Comes last, so an OnShow handler finds the first selection already applied and the dialog
  // already placed.
  DoShow();
}

void TStCustomBrowser::SelChanged(TStBrowseDialog& dialog, TStShellItem* item) {
  // The list is cloned because the item belongs to the tree, while BrowseIDList stays with the
  // component after the dialog closes.
  BrowseIDList.reset(ILClone(item->AbsolutePidl.get()));
  std::string path;
  const bool onFileSystem = SHGetPathFromIDListA(BrowseIDList.get(), path);
  // An item without a file system path leaves path empty, so the selected folder becomes empty
  // too.
  SetSelectedFolder(path);
  bool ok = true;
  if (Options.Contains(boReturnOnlyDirs) && !onFileSystem) ok = false;
  if (Options.Contains(boReturnOnlyAncestors) && !item->GetIsFileSystemAncestor()) ok = false;
  dialog.EnableOK(ok);
  // Raised after EnableOK, so a handler that calls SetOKEnabled overrides the choice made from the
  // options.
  DoSelChanged();
}

bool TStCustomBrowser::Execute() {
  // nothing of the kind to browse here
  if (Options.Contains(boBrowseForComputer) || Options.Contains(boBrowseForPrinter))
    RaiseStError<ECbShellError>(cbscShellVersionError);
  if ((Options.Contains(boShowFiles) || Options.Contains(boEditBox)) && ShellVersion < kShellVersionForFilesAndEdit)
    RaiseStError<ECbShellError>(cbscShellVersionError);
  FreeIDList();
  QWidget* parent = owner_ ? owner_ : nullptr;
  TStBrowseDialog dialog(*this, parent);
  const int result = dialog.exec();
  // Cleared before any rethrow or return, so later calls to SetStatusText or SetOKEnabled do not
  // reach the destroyed dialog.
  DialogWindow = nullptr;
  if (dialog.Failure()) std::rethrow_exception(dialog.Failure());
  TStShellItem* item = dialog.SelectedItem();
  // SelChanged has been filling BrowseIDList while the dialog was open, so a cancel has to empty
  // it again.
  if (result != QDialog::Accepted || !item) {
    FreeIDList();
    BrowseDisplayName.clear();
    BrowseImageIndex = 0;
    return false;
  }
  std::unique_ptr<TStShellItem> typed;
  if (dialog.EditBox() && !dialog.EditBox()->text().isEmpty()) {
    // a name typed in the edit box: absolute, or under the selected folder
    std::string name = dialog.EditBox()->text().toStdString();
    // With "/home/a" selected, "b.txt" becomes "/home/a/b.txt"; a name starting with "/" is taken
    // as it is.
    if (name[0] != '/') name = GetPathFromIDList() + "/" + name;
    std::error_code error;
    // The error_code overload reports failure without throwing. A name that does not exist, or
    // does not parse, leaves the selected item as the result.
    if (std::filesystem::exists(name, error)) {
      TPidl list = PathToPidl(name, SHGetDesktopFolder().get());
      if (list) typed = std::make_unique<TStShellItem>(list.get(), item->Controller);
    }
  }
  // typed is declared outside the block above so that its item is still alive for the copies
  // below.
  if (typed) item = typed.get();
  BrowseIDList.reset(ILClone(item->AbsolutePidl.get()));
  BrowseFolder = GetPathFromIDList();
  BrowseDisplayName = item->DisplayName;
  BrowseImageIndex = item->GetIconIndex();
  return true;
}
