/*
 * Builds a file dialog panel from a navigator, a shell list view, a name field, a filter box and
 * two buttons, and turns clicks into a file name and a modal result. Most children exist from
 * construction, but the list view is made once the panel has a window, and folder and filter are
 * applied after that by a posted message. Buttons, filter box and list view call back through a
 * reference to the panel, so they must not outlive it. Event handlers may destroy controls, so a
 * life token taken beforehand is tested before members are used again.
 */
#include "shell/shell_dialog_panel.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "shell/st_messages.h"

namespace {
constexpr int32_t kMinWidth = 426;
constexpr int32_t kMinHeight = 242;
constexpr int32_t kListTop = 35;

bool IsFolderPath(const std::string& path) {
  std::error_code error;
  // The overload with an error code reports an unreadable or missing path as false instead of
  // throwing.
  return std::filesystem::is_directory(path, error);
}

std::string NamePart(const std::string& path) {
  // "/home/a.txt" gives "a.txt", a name without a slash comes back whole, and a path ending in a
  // slash gives an empty name.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SetLabelBounds(TCbLabel& label, int32_t left, int32_t top) {
  const TPoint extent = label.TextExtent();
  label.SetBounds(left, top, extent.x, extent.y);
}
}  // namespace

// ---- child controls ----

TCbPanelButton::TCbPanelButton(TComponent* owner, TStCustomDialogPanel& panel) : TCbButton(owner), panel_(panel) {}

void TCbPanelButton::Click() {
  // The inherited click can run a handler that frees this button, and panel_ could not be read
  // after that.
  auto life = LifeToken();
  TCbButton::Click();
  if (life.expired()) return;
  if (this == &panel_.OpenButton()) panel_.DoOpenButtonClick();
  else if (this == &panel_.CancelButton()) panel_.DoCancelButtonClick();
}

TCbComboBox::TCbComboBox(TComponent* owner, TStCustomDialogPanel& panel) : TCustomComboBox(owner), panel_(panel) {}

void TCbComboBox::Click() {
  auto life = LifeToken();
  TCustomComboBox::Click();
  // Clicks while the list is dropped down are passed over; the filter changes once it is closed.
  if (!life.expired() && !GetDroppedDown()) panel_.DoComboBoxChange();
}

TCbShellListView::TCbShellListView(TComponent* owner, TStCustomDialogPanel& panel)
    : TStShellListView(owner), panel_(panel) {}

void TCbShellListView::Click() {
  auto life = LifeToken();
  TStShellListView::Click();
  if (!life.expired()) panel_.DoListViewClick();
}

void TCbShellListView::DblClick() {
  auto life = LifeToken();
  // The panel goes first, so it reads the focused item before the inherited handling runs. Opening
  // a file can end the dialog and free this list view, hence the test before the base call.
  panel_.DoListViewDblClick();
  if (!life.expired()) TStShellListView::DblClick();
}

// ---- the panel ----

TStCustomDialogPanel::TStCustomDialogPanel(TComponent* owner)
    : TCustomPanel(owner), openCaption_(cbscNavBtnOpenCaption) {
  SetBevelOuter(bvNone);
  SetBounds(0, 0, kMinWidth, kMinHeight);
  navigator_ = std::make_unique<TStShellNavigator>();
  navigator_->Name = "Navigator";
  navigator_->SetParent(this);
  fileNameEdit_ = std::make_unique<TCbEdit>();
  fileNameEdit_->Name = "FileNameEdit";
  fileNameLabel_ = std::make_unique<TCbLabel>();
  fileNameLabel_->Name = "FileNameLabel";
  fileNameLabel_->SetCaption(cbscNavLblFileNameCaption);
  // The children get no owner because the panel's unique_ptr members free them. Passing the
  // unfinished panel works as the child merely stores the reference.
  fileTypeCombo_ = std::make_unique<TCbComboBox>(nullptr, *this);
  fileTypeCombo_->Name = "FileTypeComboBox";
  fileTypeLabel_ = std::make_unique<TCbLabel>();
  fileTypeLabel_->Name = "FileTypeLabel";
  fileTypeLabel_->SetCaption(cbscNavLblTypeCaption);
  openButton_ = std::make_unique<TCbPanelButton>(nullptr, *this);
  openButton_->Name = "OpenButton";
  cancelButton_ = std::make_unique<TCbPanelButton>(nullptr, *this);
  cancelButton_->Name = "CancelButton";
  for (TControl* control : std::initializer_list<TControl*>{fileNameEdit_.get(), fileNameLabel_.get(),
                                                            fileTypeCombo_.get(), fileTypeLabel_.get(),
                                                            openButton_.get(), cancelButton_.get()})
    control->SetParent(this);
  fileNameLabel_->SetFocusControl(fileNameEdit_.get());
  fileTypeLabel_->SetFocusControl(fileTypeCombo_.get());
}

TStCustomDialogPanel::~TStCustomDialogPanel() {
  // Keeps Resize from laying out children while they are being torn down.
  destroying_ = true;
  // The navigator detaches the list view when it goes first; the list view goes first here.
  if (listView_) navigator_->SetListView(nullptr);
  listView_.reset();
}

void TStCustomDialogPanel::SetFileName(const std::string& name) {
  fileName_ = name;
  fileNameEdit_->SetText(name);
}

void TStCustomDialogPanel::SetOpenButtonCaption(const std::string& caption) {
  openCaption_ = caption;
  openButton_->SetCaption(caption);
}

void TStCustomDialogPanel::SetInitialDir(const std::string& dir) {
  initialDir_ = dir;
  // Before the list view exists the folder is just remembered, and ApplySettings opens it later.
  if (listView_ && !dir.empty()) ShowFolder(dir);
}

void TStCustomDialogPanel::SetStyle(TCbNavigatorStyle style) {
  style_ = style;
  navigator_->SetStyle(style);
}

void TStCustomDialogPanel::SetFilter(const std::string& filter) {
  filter_ = filter;
  if (filter.empty()) return;
  fileTypeCombo_->ClearItems();
  masks_.clear();
  size_t start = 0;
  // Even parts are descriptions and odd ones masks, so item i goes with masks_[i]:
  // "Text|*.txt|All|*" gives the items Text and All with the masks *.txt and *.
  for (int32_t part = 0;; ++part) {
    const size_t bar = filter.find('|', start);
    const std::string text = filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (part % 2 == 0) fileTypeCombo_->AddItem(text);
    else masks_.push_back(text);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  fileTypeCombo_->SetItemIndex(0);
}

// ---- window and layout ----

void TStCustomDialogPanel::WindowCreated() {
  if (listView_) {  // a new window for the same panel
    PostMessage(CBM_NAVIGATOR_SHOWN, 0, 0);
    return;
  }
  // Must come first, as the buttons and fields below are placed from the list view's right edge.
  CreateListView();
  const int32_t height = GetHeight();
  const int32_t listRight = listView_->GetLeft() + listView_->GetWidth();
  // The layout is worked out from the bottom right corner. At 426 by 242 the list view ends at
  // 418, so the button goes to 335, 210, the type box to top 211 and the name field to top 180.
  cancelButton_->SetBounds(listRight - 83, height - 32, cancelButton_->GetWidth(), 23);
  cancelButton_->SetCaption(cbscNavBtnCancelCaption);
  cancelButton_->SetCancel(true);
  const int32_t comboTop = cancelButton_->GetTop() + 1;
  // The fields start at 81, or further right when a label's text is wider in this font.
  const int32_t labelWidth = std::max(fileTypeLabel_->TextExtent().x, fileNameLabel_->TextExtent().x);
  // A label 60 wide needs 74, so 81 stands; one 80 wide moves the fields to 94.
  const int32_t fieldLeft = std::max(81, 8 + labelWidth + 6);
  fileTypeCombo_->SetBounds(fieldLeft, comboTop, cancelButton_->GetLeft() - fieldLeft - 20, fileTypeCombo_->GetHeight());
  fileTypeCombo_->SetItemIndex(FilterIndex);
  SetLabelBounds(*fileTypeLabel_, 8, comboTop + 5);
  fileNameEdit_->SetBounds(fieldLeft, comboTop - 31, fileTypeCombo_->GetWidth(), fileNameEdit_->GetHeight());
  fileNameEdit_->SetText(fileName_);
  SetLabelBounds(*fileNameLabel_, 8, fileNameEdit_->GetTop() + 5);
  openButton_->SetBounds(cancelButton_->GetLeft(), fileNameEdit_->GetTop(), cancelButton_->GetWidth(),
                         fileNameEdit_->GetHeight() + 2);
  openButton_->SetDefault(true);
  openButton_->SetCaption(openCaption_);
  // Comes after the name field is placed, because the height fills the gap above it: a field at
  // 180 leaves 180 - 35 - 10 = 135.
  listView_->SetHeight(fileNameEdit_->GetTop() - kListTop - 10);
  int32_t order = 0;
  // The sequence here is the tab order, with the name field first and the list view last.
  for (TControl* control : std::initializer_list<TControl*>{fileNameEdit_.get(), fileTypeCombo_.get(),
                                                            openButton_.get(), cancelButton_.get(), navigator_.get(),
                                                            listView_.get()})
    control->SetTabOrder(order++);
  // Posted rather than called, so that the folder is opened after window creation has finished.
  PostMessage(CBM_NAVIGATOR_SHOWN, 0, 0);
}

void TStCustomDialogPanel::CreateListView() {
  listView_ = std::make_unique<TCbShellListView>(nullptr, *this);
  listView_->Name = "ListView";
  listView_->SetBounds(8, kListTop, GetWidth() - 16, listView_->GetHeight());
  listView_->SetViewStyle(vsList);
  listView_->OpenDialogMode = true;
  listView_->SetParent(this);
  // The combo box works with the list view's controller.
  navigator_->ComboBox().Controller = listView_->Controller;
  navigator_->SetListView(listView_.get());
}

void TStCustomDialogPanel::Resize() {
  // Until the list view exists there is nothing to lay out; WindowCreated does the first placing.
  if (!AllowResize || destroying_ || !listView_) return;
  // Only the side that is too small grows: 400 by 300 becomes 426 by 300.
  if (GetWidth() < kMinWidth || GetHeight() < kMinHeight) {
    SetBounds(GetLeft(), GetTop(), std::max(GetWidth(), kMinWidth), std::max(GetHeight(), kMinHeight));
    return;  // placed again by the resize this causes
  }
  const int32_t width = GetWidth(), height = GetHeight();
  // The order matters: the type box is placed from the cancel button, the name field from the type
  // box, and the open button and list view from the name field.
  cancelButton_->SetBounds(width - 89, height - 32, cancelButton_->GetWidth(), cancelButton_->GetHeight());
  const int32_t comboTop = cancelButton_->GetTop() + 1;
  fileTypeCombo_->SetBounds(fileTypeCombo_->GetLeft(), comboTop,
                            cancelButton_->GetLeft() - fileTypeCombo_->GetLeft() - 20, fileTypeCombo_->GetHeight());
  fileTypeLabel_->SetTop(comboTop + 5);
  fileNameEdit_->SetBounds(fileNameEdit_->GetLeft(), comboTop - 31, fileTypeCombo_->GetWidth(),
                           fileNameEdit_->GetHeight());
  fileNameLabel_->SetTop(fileNameEdit_->GetTop() + 5);
  openButton_->SetBounds(cancelButton_->GetLeft(), fileNameEdit_->GetTop(), openButton_->GetWidth(),
                         openButton_->GetHeight());
  listView_->SetBounds(listView_->GetLeft(), listView_->GetTop(), cancelButton_->GetLeft() + cancelButton_->GetWidth(),
                       fileNameEdit_->GetTop() - listView_->GetTop() - 10);
}

void TStCustomDialogPanel::Dispatch(TMessage& message) {
  if (message.Msg != CBM_NAVIGATOR_SHOWN) {
    TCustomPanel::Dispatch(message);
    return;
  }
  ApplySettings();
}

void TStCustomDialogPanel::ApplySettings() {
  if (!listView_) return;
  // Opening a folder can run handlers that free the panel, so the token is tested before the
  // remaining settings.
  auto life = LifeToken();
  if (!initialDir_.empty()) ShowFolder(initialDir_);
  if (life.expired()) return;
  SetStyle(style_);
  SetFilter(filter_);
  // Must follow SetFilter, which puts the selection back to the first item.
  fileTypeCombo_->SetItemIndex(FilterIndex);
  DoComboBoxChange();
}

// ---- actions ----

void TStCustomDialogPanel::DoComboBoxChange() {
  if (masks_.empty() || !listView_) return;
  const int32_t index = fileTypeCombo_->GetItemIndex();
  // A filter that ends in a description has no mask for it: nothing is filtered then.
  const bool hasMask = index >= 0 && index < int32_t(masks_.size());
  listView_->SetFileFilter(hasMask ? masks_[size_t(index)] : std::string());
  listView_->SetFiltered(hasMask);
}

// Gives null for folders, for items without a path and when nothing usable has the focus; callers
// take that to mean there is no file to act on.
TStShellItem* TStCustomDialogPanel::FocusedFile() {
  if (!listView_) return nullptr;
  TStShellItem* item = listView_->RowItem(listView_->ItemFocused());
  if (!item || item->Path.empty()) return nullptr;
  std::error_code error;
  return std::filesystem::is_regular_file(item->Path, error) ? item : nullptr;
}

void TStCustomDialogPanel::DoListViewClick() {
  auto life = LifeToken();
  bool defaultAction = true;
  if (OnItemClick) OnItemClick(this, defaultAction);
  // With a folder in focus the name field and the earlier file list stay as they are.
  if (life.expired() || !defaultAction || !FocusedFile()) return;
  files_.clear();
  // Paths are put in at the front, so the list runs from the bottom row up: selecting rows 2 and 5
  // stores the path of row 5 first.
  for (int32_t row = listView_->GetNextItem(-1, sdAll, {isSelected}); row >= 0;
       row = listView_->GetNextItem(row, sdAll, {isSelected}))
    if (TStShellItem* item = listView_->RowItem(row)) files_.insert(files_.begin(), item->Path);
  if (files_.size() == 1) {
    fileNameEdit_->SetText(NamePart(files_.front()));
    return;
  }
  std::string text;
  // Several names are quoted and followed by a space, as in "b.txt" "a.txt"; a single name is
  // shown bare.
  for (const std::string& path : files_) text += "\"" + NamePart(path) + "\" ";
  fileNameEdit_->SetText(text);
}

void TStCustomDialogPanel::DoListViewDblClick() {
  auto life = LifeToken();
  bool defaultAction = true;
  if (OnItemDblClick) OnItemDblClick(this, defaultAction);
  if (life.expired() || !defaultAction) return;
  if (TStShellItem* item = FocusedFile()) {
    // The name has to be in the field first, because DoOpenButtonClick takes its text from there.
    fileNameEdit_->SetText(NamePart(item->Path));
    DoOpenButtonClick();
  } else {
    fileNameEdit_->SetText("");
  }
}

bool TStCustomDialogPanel::ShowFolder(const std::string& path) {
  // Callers must have checked that the list view exists. A folder that cannot be opened gives
  // false, either by the exception caught here or by the missing current folder below.
  try {
    listView_->SetRootFolder(path);
  } catch (const std::exception&) {
    return false;
  }
  return listView_->CurrentFolder() != nullptr;
}

void TStCustomDialogPanel::DoOpenButtonClick() {
  const std::string text = fileNameEdit_->GetText();
  if (text.empty() || !listView_) return;
  // These are moves, not file names, and the dialog stays open; "." does no more than clear the
  // field.
  if (text == "." || text == ".." || text == "/") {
    fileNameEdit_->SetText("");
    if (text == "..") listView_->MoveUpOneLevel();
    else if (text == "/") ShowFolder("/");
    return;
  }
  // A pattern becomes the list view's filter, in place of the mask from the type box, and nothing
  // is opened.
  if (text.find_first_of("*?") != std::string::npos) {
    listView_->SetFileFilter(text);
    listView_->SetFiltered(true);
    return;
  }
  // A relative name is taken in the folder shown, an absolute one as it stands.
  std::string path = text;
  // "a.txt" in /home/u becomes /home/u/a.txt, and in / it becomes /a.txt without a second slash.
  // With no current folder the name stays relative.
  if (text.front() != '/') {
    const TStShellFolder* current = listView_->CurrentFolder();
    path = current ? current->Path : std::string();
    if (!path.empty() && path.back() != '/') path += '/';
    path += text;
  }
  // Naming a folder goes into it instead of closing the dialog; the text is then selected so that
  // typing replaces it.
  if (IsFolderPath(path)) {
    if (!ShowFolder(path)) {
      fileNameEdit_->SetText("");
      return;
    }
    fileNameEdit_->SelectAll();
    return;
  }
  // Set before the event, so a handler can already read the full path. The file does not have to
  // exist.
  SetFileName(path);
  auto life = LifeToken();
  bool defaultAction = true;
  if (OnOpenButtonClick) OnOpenButtonClick(openButton_.get(), defaultAction);
  // The dialog stays open when the handler clears defaultAction or the button is no longer the
  // default one.
  if (life.expired() || !defaultAction || !openButton_->GetDefault()) return;
  // Works on fileName_, which the handler may have changed. With DefaultExt "txt", /tmp/notes
  // becomes /tmp/notes.txt; a name with a dot in it is kept, and dots in folder names do not
  // count.
  if (!DefaultExt.empty() && NamePart(fileName_).find('.') == std::string::npos)
    SetFileName(fileName_ + "." + DefaultExt);
  SetModalResult(1);
}

void TStCustomDialogPanel::DoCancelButtonClick() {
  auto life = LifeToken();
  bool defaultAction = true;
  if (OnCancelButtonClick) OnCancelButtonClick(cancelButton_.get(), defaultAction);
  // Turning off the button's Cancel property keeps the dialog open too.
  if (life.expired() || !defaultAction || !cancelButton_->GetCancel()) return;
  // The code running the dialog gets 2 here and 1 after opening.
  SetModalResult(2);
}

QWidget* TStCustomDialogPanel::ModalForm() const {
  // An explicitly set form wins, then the parent if it is a top-level window; the active window is
  // the last resort.
  if (ParentForm) return ParentForm;
  if (QWidget* parent = GetParentWindow(); parent && parent->isWindow()) return parent;
  return QApplication::activeWindow();
}

void TStCustomDialogPanel::SetModalResult(int32_t result) {
  // A form that is not a QDialog is left alone: it neither closes nor gets a result.
  if (auto* dialog = qobject_cast<QDialog*>(ModalForm())) dialog->done(result);
}
