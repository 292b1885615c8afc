// The shell list view's contents: filling, re-listing, links and owner data.
#include "shell/shell_list_view.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QTreeView>
#include <algorithm>

#include "shell/shell_combo_box.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_view.h"
#include "shell/st_component.h"
#include "shell/st_dictionary.h"
#include "shell/st_errors.h"
#include "shell/st_messages.h"
#include "shell/system_image_list.h"

namespace {
// The wait cursor while a folder is read.
class TBusyCursor {
public:
  // Qt stacks override cursors, so each set needs one restore. Tying the pair to a scope restores
  // the cursor even when the enumeration throws.
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

// Sets up the view menu, column captions and change notification; no folder is read yet, as that
// waits for a window or a root folder.
TStCustomShellListView::TStCustomShellListView(TComponent* owner)
    : TCustomListView(owner), ShellVersion(CbShellVersion()) {
  SetBounds(0, 0, 270, 180);
  MultiSelect = true;
  viewMenu_ = std::make_unique<TPopupMenu>();
  viewMenu_->Add(cbscViewCaptionLargeIcon, [this](void*) { DoLargeIconClick(); });
  viewMenu_->Add(cbscViewCaptionSmallIcon, [this](void*) { DoSmallIconClick(); });
  viewMenu_->Add(cbscViewCaptionList, [this](void*) { DoListClick(); });
  viewMenu_->Add(cbscViewCaptionDetails, [this](void*) { DoDetailsClick(); });
  for (QAction* action : viewMenu_->Menu()->actions()) action->setCheckable(true);
  SetPopupMenu(viewMenu_->Menu());
  // Relies on the caption codes from cbscName to cbscFile being consecutive; captions_ takes their
  // order.
  for (int32_t code = cbscName; code <= cbscFile; ++code) captions_.push_back(CobblestepStr(code));
  LoadFileTypes();
  notification_ = std::make_unique<TStShellNotification>(this);
  notification_->SetWatchSubFolders(false);
  notification_->MaxNotifications = maxNotifications_;
  // Reads Controller at call time instead of capturing its value, because linking a tree or combo
  // box later can replace it.
  notification_->OwnerController = [this] { return Controller; };
  notification_->OnShellChangeNotify = [this](void* sender, TStShellItem* oldItem, TStShellItem* newItem,
                                              TStNotifyEventsSet events) {
    ShellEvent(sender, oldItem, newItem, events);
  };
  scrollTimer_.callOnTimeout([this] { AutoScrollTick(); });
}

TStCustomShellListView::~TStCustomShellListView() {
  // Goes first, so that no shell event reaches a view that is partly torn down.
  notification_.reset();
  // A linked control that took this view's controller loses it now.
  if (treeView_) {
    // ownController_ is freed with this view, so a linked control using it must drop its pointer
    // before being unlinked.
    if (ownController_ && treeView_->Controller == ownController_.get()) treeView_->Controller = nullptr;
    treeView_->SetListView(nullptr);
  }
  if (comboBox_) {
    if (ownController_ && comboBox_->Controller == ownController_.get()) comboBox_->Controller = nullptr;
    comboBox_->SetListView(nullptr);
  }
  // A shared controller outlives this view and must not keep pointing at it, unless another list
  // view has taken its place.
  if (Controller && Controller->ListView == this) Controller->ListView = nullptr;
  if (ownController_ && ownController_->ListView == this) ownController_->ListView = nullptr;
  lastChanged_ = nullptr;
  selection_.Clear();
  filtered_list_.Clear();
  display_.Clear();
  currentFolder_.reset();
}

// ---- window ----

void TStCustomShellListView::ObtainController() {
  if (!Controller) {
    if (treeView_ && treeView_->Controller) Controller = treeView_->Controller;
    else if (comboBox_ && comboBox_->Controller) Controller = comboBox_->Controller;
  }
  if (!Controller) {
    ownController_ = std::make_unique<TStCustomShellController>(this);
    Controller = ownController_.get();
    ownsController_ = true;
  }
  Controller->ListView = this;
  if (!HasSmallImages()) {
    TSystemImageList* small = Controller->SmallImages;
    // Without large images the small list serves both sizes. The callbacks hold plain pointers, so
    // the image lists must live as long as the view draws with them.
    TSystemImageList* large = Controller->LargeImages ? Controller->LargeImages : small;
    if (small) {
      SetSmallImages([small](int32_t index, int32_t size) { return small->Image(index, size); });
      SetLargeImages([large](int32_t index, int32_t size) { return large->Image(index, size); });
      SetOverlayImages([small](int32_t slot, int32_t size) { return small->Overlay(slot, size); });
    }
  }
}

void TStCustomShellListView::WindowCreated() {
  TCustomListView::WindowCreated();
  InstallDropWatch();
  // A window that is created again after WindowDestroying still has its items, so the folder is
  // not read a second time.
  if (windowGone_) {
    windowGone_ = false;
    return;
  }
  ObtainController();
  // Fills from the view's own root unless a linked tree shares the controller and has nothing
  // selected; then the tree's first entry is listed, if there is one.
  if (!treeView_ || treeView_->Controller != Controller || treeView_->GetSelected()) {
    FillList(nullptr);
  } else if (TStShellItem* root = treeView_->FolderList().GetCount() > 0 ? treeView_->FolderList().GetShellFolder(0)
                                                                       : nullptr) {
    FillList(root);
  }
}

void TStCustomShellListView::WindowDestroying() {
  windowGone_ = true;
  scrollTimer_.stop();
  TCustomListView::WindowDestroying();
}

// ---- contents ----

TStShellItemList& TStCustomShellListView::GetShellItems() { return FilterActive() ? filtered_list_ : display_; }

// Items are stored in one order and a descending view is mirrored on access. With 5 items shown
// descending, row 0 is position 4 and row 4 is position 0. Rows outside the list give null.
TStShellItem* TStCustomShellListView::RowItem(int32_t row) {
  TStShellItemList& items = GetShellItems();
  const int32_t count = items.GetCount();
  if (row < 0 || row >= count) return nullptr;
  return items.GetShellItem(ascending_ ? row : count - 1 - row);
}

// The inverse of the mapping in RowItem, from stored position to row; mirroring undoes itself, so
// the formula is the same. Gives -1 outside the list.
int32_t TStCustomShellListView::PositionRow(int32_t position) {
  const int32_t count = GetShellItems().GetCount();
  if (position < 0 || position >= count) return -1;
  return ascending_ ? position : count - 1 - position;
}

void TStCustomShellListView::EnumerateFolder(const ITEMIDLIST* pidl) {
  ObtainController();
  ++enumerations_;
  // The controller may be shared, so it is pointed at this view right before it enumerates.
  Controller->ListView = this;
  Controller->Enumerate(pidl, etList);
}

// Replaces the whole contents: clears, enumerates the given folder or the root, remembers it as
// currentFolder_, sorts, filters, then informs the linked parts. Clear deletes the listed items
// before the folder is read, so the argument must not be one of them.
void TStCustomShellListView::FillList(TStShellItem* folder) {
  if (treeView_ && !treeView_->Started) return;
  selection_.Clear();
  columnsFromShell_ = detailsRead_ = false;
  Clear();
  std::unique_ptr<TStShellFolder> temporary;
  TStShellItem* source = folder;
  if (folder) {
    TBusyCursor busy;
    EnumerateFolder(folder->AbsolutePidl.get());
  } else {
    // Without controller or window the list stays empty for now; WindowCreated does the first fill
    // from the root.
    if (!Controller || !HandleAllocated()) return;
    if (specialRootFolder_ == sfNone && rootFolder_.empty()) return;
    TPidl list;
    // A special root folder takes precedence over a root path; the setters keep the two from being
    // set together.
    if (specialRootFolder_ != sfNone) {
      if (!SHGetSpecialFolderLocation(AllocatedHandle(), ShellFolders[specialRootFolder_], list))
        RaiseStError<ECbShellError>(cbscShellVersionError);
    } else {
      list = PathToPidl(rootFolder_, Controller->DesktopFolder.get());
      if (!list) {
        // The bad path is forgotten before raising, so a later fill does not fail on it again.
        rootFolder_.clear();
        RaiseStError<ECbInvalidFolder>(cbscInvalidFolder);
      }
    }
    TBusyCursor busy;
    EnumerateFolder(list.get());
    // Stands in for the folder argument and has to live to the end of the function, because source
    // points to it.
    temporary = std::make_unique<TStShellFolder>(list.get(), Controller);
    source = temporary.get();
  }
  if (GetViewStyle() == vsReport) GetColHeader(source);
  // A refill for the filter passes currentFolder_ itself, which then stays. Otherwise a full copy
  // is made, as the caller's item may be a local that is gone after the call.
  if (!refilling_ && source != currentFolder_.get()) {
    auto current = std::make_unique<TStShellFolder>(Controller);
    current->Assign(*source);
    if (!current->ParentFolder) current->ParentFolder = Controller->DesktopFolder;
    currentFolder_ = std::move(current);
  }
  refilling_ = false;
  if (GetViewStyle() == vsReport) detailsRead_ = true;
  SortItems();
  if (FilterActive()) FilterList();
  // The control holds just a row count and fetches rows on demand, so the count must match the
  // list now in use, filtered or not.
  SetItemCount(GetShellItems().GetCount());
  FitCellWidth();
  if (GetItemCount() > 0) MakeVisible(0);
  Invalidate();
  DoListFilled();
  if (notification_ && currentFolder_) {
    // The watch is stopped while its folder is switched and started again on the new one.
    notification_->SetActive(false);
    notification_->SetWatchPidl(currentFolder_->AbsolutePidl.get());
    notification_->MaxNotifications = maxNotifications_;
    notification_->SetActive(true);
  }
  if (comboBox_ && currentFolder_) {
    if (!comboBox_->HasSelectedEntry()) comboBox_->ListViewFolderChange(currentFolder_.get(), false);
    comboBox_->SelectItem(currentFolder_.get());
  }
}

// Cells wide enough for the longest names, within bounds; only the longest few are measured.
void TStCustomShellListView::FitCellWidth() {
  // The 30 pixels added to the widest name are part of the result before the bounds apply: 200
  // gives 230, 100 gives 130 and is raised to 160, 400 gives 430 and is cut to 320.
  constexpr int32_t kMinWidth = 160, kMaxWidth = 320, kMeasured = 16;
  std::vector<const std::string*> names;
  // Uses the unfiltered list, so cells keep their width when a filter changes. Pointers avoid
  // copying the names and hold because the list is not altered here.
  for (TStShellItem* item : display_.List()) names.push_back(&item->DisplayName);
  const size_t measured = std::min(names.size(), size_t(kMeasured));
  // Partial sorting brings just the 16 longest names to the front, by length in bytes, which
  // stands in for width; a folder of thousands then costs 16 measurements.
  std::partial_sort(names.begin(), names.begin() + ptrdiff_t(measured), names.end(),
                    [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
  const QFontMetrics metrics(GetFont());
  int32_t widest = 0;
  for (size_t i = 0; i < measured; ++i)
    widest = std::max(widest, int32_t(metrics.horizontalAdvance(QString::fromStdString(*names[i]))));
  SetCellWidth(std::clamp(widest + 16 + 4 + 2 + 8, kMinWidth, kMaxWidth));
}

void TStCustomShellListView::Refresh() {
  if (!currentFolder_) return;
  // FillList gets a copy, a different object from currentFolder_, so it builds currentFolder_ anew
  // from it.
  TStShellFolder copy(Controller);
  copy.Assign(*currentFolder_);
  if (!copy.ParentFolder && Controller) copy.ParentFolder = Controller->DesktopFolder;
  FillList(&copy);
}

// Re-sorts the list, after reading the folder again when reenumerate is true, and puts the
// selection back. Unlike FillList it leaves currentFolder_, the notification and the linked
// controls alone.
void TStCustomShellListView::RefreshList(bool reenumerate) {
  // The selected item is found again by its exact name, else by its row.
  const int32_t selected = Selected();
  const int32_t rememberedRow = selected >= 0 ? selected : 0;
  std::string caption;
  // The name is copied out because Clear deletes the item. With nothing selected it stays empty,
  // and the selection and scroll position are then not touched.
  if (TStShellItem* item = RowItem(selected)) caption = item->DisplayName;
  BeginUpdate();
  if (reenumerate) {
    Clear();
    lastChanged_ = nullptr;
    if (currentFolder_) EnumerateFolder(currentFolder_->AbsolutePidl.get());
  }
  SortItems();
  if (reenumerate && FilterActive()) FilterList();
  else SetItemCount(GetShellItems().GetCount());
  EndUpdate();
  if (!caption.empty() && GetItemCount() > 0) {
    int32_t row = FindCaption(0, caption, false, true, false);
    // When the name is gone, the old row is used, limited to the last one: row 7 with 5 rows left
    // becomes row 4.
    if (row < 0) row = std::min(rememberedRow, GetItemCount() - 1);
    SetSelected(row, true);
    SetItemFocused(row);
    MakeVisible(row);
  }
  // Items may have been replaced above, so the selection list has to be built again from the
  // present rows.
  RebuildSelectionList();
}

void TStCustomShellListView::Clear() {
  lastChanged_ = nullptr;
  dropRow_ = -1;
  BeginUpdate();
  // The row count drops to 0 before the items are deleted, so no row can be fetched for a deleted
  // item.
  SetItemCount(0);
  filtered_list_.Clear();
  display_.Clear();
  EndUpdate();
  sortColumn_ = 0;
}

// Cuts the last ID from a copy of the current list to get the parent. A linked tree is asked first
// and may refuse, in which case nothing changes.
void TStCustomShellListView::MoveUpOneLevel() {
  if (!currentFolder_) return;
  ObtainController();
  TPidl parent(ILClone(currentFolder_->AbsolutePidl.get()));
  ILRemoveLastID(parent.get());
  TStShellItem item(parent.get(), Controller);
  if (treeView_ && !treeView_->ListViewFolderChange(&item, true)) return;
  if (comboBox_) comboBox_->ListViewFolderChange(&item, true);
  FillList(&item);
}

// ---- properties ----

void TStCustomShellListView::SetRootFolder(const std::string& value) {
  rootFolder_ = value;
  // An empty path empties the view and leaves the special root as it is. Any other path replaces
  // the special root, which would otherwise win in FillList.
  if (value.empty()) {
    Clear();
    return;
  }
  specialRootFolder_ = sfNone;
  FillList(nullptr);
  // No current folder means the fill could not take place yet, so there is nothing for the linked
  // controls to follow.
  if (!currentFolder_) return;
  if (treeView_) treeView_->ListViewFolderChange(currentFolder_.get(), false);
  if (comboBox_) comboBox_->ListViewFolderChange(currentFolder_.get(), false);
}

void TStCustomShellListView::SetSpecialRootFolder(TStSpecialRootFolder value) {
  // The version check comes before any change, and even before the test for an equal value.
  CheckSpecialFolderVersion(value, ShellVersion);
  if (value == specialRootFolder_) return;
  specialRootFolder_ = value;
  if (value == sfNone) {
    Clear();
    return;
  }
  rootFolder_.clear();
  FillList(nullptr);
  if (!currentFolder_) return;
  if (treeView_) treeView_->ListViewFolderChange(currentFolder_.get(), false);
  if (comboBox_) comboBox_->ListViewFolderChange(currentFolder_.get(), false);
}

void TStCustomShellListView::SetTreeView(TStCustomShellTreeView* tree) {
  if (treeView_ && treeView_ != tree) {
    // The old tree's controller goes with it.
    if (Controller != ownController_.get() && Controller == treeView_->Controller) Controller = ownController_.get();
    treeView_->SetListView(nullptr);
    treeView_ = nullptr;
  }
  if (tree && tree != treeView_) {
    // The tree now decides what is listed, so the view's own roots are dropped.
    rootFolder_.clear();
    specialRootFolder_ = sfNone;
    treeView_ = tree;
    tree->SetListView(this);
    if (tree->Controller) {
      // A tree's controller replaces the present one, whereas SetComboBox takes the combo box's
      // only if the view has none.
      Controller = tree->Controller;
      Controller->ListView = this;
    }
    if (tree->GetSelected() && tree->SelectedFolder) FillList(tree->SelectedFolder);
    return;
  }
  // Reached for null, which unlinks, or for the tree already linked, which lists its first entry
  // again.
  treeView_ = tree;
  if (tree && tree->FolderList().GetCount() > 0)
    if (TStShellItem* first = tree->FolderList().GetShellFolder(0)) FillList(first);
}

void TStCustomShellListView::SetComboBox(TStCustomShellComboBox* combo) {
  if (combo && combo != comboBox_) {
    comboBox_ = combo;
    combo->SetListView(this);
    if (combo->Controller && !Controller) {
      Controller = combo->Controller;
      Controller->ListView = this;
    }
    return;
  }
  if (comboBox_ && comboBox_ != combo) comboBox_->SetListView(nullptr);
  comboBox_ = combo;
}

// Compares addresses without using the objects behind them, so a control can call this while it is
// being destroyed. The view falls back on its own controller, which is null if it made none.
void TStCustomShellListView::LinkRemoved(const void* control, const TStCustomShellController* controller) {
  if (control == treeView_) treeView_ = nullptr;
  if (control == comboBox_) comboBox_ = nullptr;
  if (controller && controller == Controller && Controller != ownController_.get()) Controller = ownController_.get();
}

void TStCustomShellListView::SetOptions(TStListOptionsSet options) {
  // Compared before the options are stored; a repaint is needed only when the colouring option
  // flips.
  const bool colourChanged = options.Contains(loColorCompressed) != options_.Contains(loColorCompressed);
  options_ = options;
  SetAcceptDrops(options.Contains(loAllowDrop));
  if (colourChanged) Invalidate();
}

void TStCustomShellListView::SetCompressedColor(TColor color) {
  compressedColor_ = color;
  if (options_.Contains(loColorCompressed)) Invalidate();
}

void TStCustomShellListView::SetMaxNotifications(int32_t value) {
  maxNotifications_ = value;
  if (notification_) notification_->MaxNotifications = value;
}

// Columns and details are put off until report style is first used with items present. The two
// flags spare later switches the same reading until a new fill resets them.
void TStCustomShellListView::SetViewStyle(TViewStyle style) {
  TCustomListView::SetViewStyle(style);
  if (!Controller) return;
  if (style != vsReport || display_.GetCount() == 0) return;
  BeginUpdate();
  if (!columnsFromShell_) GetColHeader(currentFolder_.get());
  if (!detailsRead_) {
    ReadAllDetails();
    detailsRead_ = true;
  }
  EndUpdate();
}

void TStCustomShellListView::ReadAllDetails() {
  for (TStShellItem* item : display_.List()) GetItemDetails(item);
}

void TStCustomShellListView::SetFileFilter(const std::string& value) {
  if (value == fileFilter_) return;
  fileFilter_ = value;
  // The old matches no longer apply to the new filter, whichever way the list is rebuilt.
  filtered_list_.Clear();
  if (value.empty() || !filtered_) {
    SetItemCount(GetShellItems().GetCount());
    return;
  }
  // With a handler the folder is read again; without one the items already listed are filtered in
  // place.
  if (OnFilterItem) {
    // Makes FillList keep currentFolder_, which is also the folder being passed.
    refilling_ = true;
    FillList(currentFolder_.get());
  } else {
    FilterList();
  }
}

void TStCustomShellListView::SetFiltered(bool value) {
  filtered_ = value;
  refilling_ = false;
  if (fileFilter_.empty() || !value) {
    // Without filtering no reading is needed: GetShellItems picks the list and the control just
    // gets its new count.
    SetItemCount(GetShellItems().GetCount());
    return;
  }
  if (!OnFilterItem) {
    FilterList();
  } else if (currentFolder_) {
    refilling_ = true;
    FillList(currentFolder_.get());
  }
}

// ---- links ----

void TStCustomShellListView::TreeViewSelChange(TStShellItem* item) {
  // The tree is the source of the change, so just the combo box is told before the folder is
  // listed.
  if (comboBox_) comboBox_->ListViewFolderChange(item, false);
  FillList(item);
}

void TStCustomShellListView::ComboBoxSelChange(TStShellItem* item) {
  // Lists the folder first and then lets the tree follow.
  FillList(item);
  if (treeView_) treeView_->ListViewFolderChange(item, false);
}

// ---- owner data ----

bool TStCustomShellListView::OwnerDataFetch(TListItem& row) {
  TStShellItemList& items = GetShellItems();
  const int32_t count = items.GetCount();
  // Refuses rows beyond the current list, such as one asked for after the list has shrunk.
  if (row.Index < 0 || row.Index >= count) return false;
  const int32_t position = ascending_ ? row.Index : count - 1 - row.Index;
  TStShellItem* item = items.GetShellItem(position);
  row.Caption = item->DisplayName;
  // With this optimization icons are looked up when a row is first shown, so a large folder pays
  // just for the rows in view.
  if (Optimization == otEnumerate && item->IconIndex == -1 && Controller) {
    std::string unused;
    Controller->GetItemInfo(item->AbsolutePidl.get(), item->IconIndex, item->OpenIconIndex, item->OverlayIconIndex,
                            unused);
  }
  if (GetViewStyle() == vsReport) row.SubItems = item->Details;
  row.ImageIndex = item->IconIndex;
  row.OverlayIndex = item->OverlayIconIndex;
  // Data holds the stored position, not the row: in a descending view of 5 items, row 1 carries 3.
  row.Data = position;
  row.Cut = item->GetIsGhosted();
  return true;
}

int32_t TStCustomShellListView::OwnerDataFind(TItemFind find, const std::string& text, intptr_t data, int32_t start,
                                              bool wrap) {
  const int32_t count = GetShellItems().GetCount();
  // Compares shown rows, so the search follows the visible order in either sort direction. For
  // ifData the number is a pointer to an absolute ID list. A partial match may lie anywhere in the
  // name, and case counts.
  auto matches = [&](int32_t row) {
    TStShellItem* item = RowItem(row);
    switch (find) {
      case ifData: return ILIsEqual(item->AbsolutePidl.get(), reinterpret_cast<const ITEMIDLIST*>(data));
      case ifPartialString: return item->DisplayName.find(text) != std::string::npos;
      case ifExactString: return item->DisplayName == text;
      default: return false;
    }
  };
  // Searches from start to the end, then with wrap the rows before start: 10 rows from 6 means 6
  // to 9, then 0 to 5. A negative start counts as 0, and -1 means no match.
  for (int32_t row = std::max(start, 0); row < count; ++row)
    if (matches(row)) return row;
  if (wrap)
    for (int32_t row = 0; row < std::min(start, count); ++row)
      if (matches(row)) return row;
  return -1;
}

// ---- events ----

void TStCustomShellListView::DoFilterItem(TStShellItem* item, bool& accept) {
  // With filtering off or no handler, accept keeps the value the caller gave it.
  if (filtered_ && OnFilterItem) OnFilterItem(this, item, accept);
}

void TStCustomShellListView::DoItemDblClick(TStShellItem* item, bool& defaultAction) {
  if (OnItemDblClick) OnItemDblClick(this, item, defaultAction);
}

void TStCustomShellListView::DoItemSelected(TStShellItem* item) {
  if (OnItemSelected) OnItemSelected(this, item);
}

void TStCustomShellListView::DoListFilled() {
  if (OnListFilled) OnListFilled(this);
}

void TStCustomShellListView::DoShellChangeNotify(TStShellItem* oldItem, TStShellItem* newItem,
                                                 TStNotifyEventsSet events) {
  if (OnShellChangeNotify) OnShellChangeNotify(this, oldItem, newItem, events);
}

void TStCustomShellListView::ShellEvent(void*, TStShellItem* oldItem, TStShellItem* newItem,
                                        TStNotifyEventsSet events) {
  // Re-listing would replace the item whose name is being edited, so events during an edit are
  // dropped and not passed to the handler either.
  if (IsEditing()) return;
  // Anything without an attribute change reads the folder again; an attribute change keeps the
  // items and at most renews the details of the one affected.
  if (!events.Contains(neAttributesChange)) {
    RefreshList(true);
  } else if (GetViewStyle() == vsReport) {
    // Just the matching item is read below, so a later switch back to report style has to read all
    // details again.
    detailsRead_ = false;
    // The shown item of that path takes the new details.
    if (oldItem)
      for (TStShellItem* item : display_.List())
        if (item->Path == oldItem->Path || ILIsEqual(item->AbsolutePidl.get(), oldItem->AbsolutePidl.get()))
          GetItemDetails(item);
    Invalidate();
  }
  // Comes after the update, so a handler sees the renewed list.
  DoShellChangeNotify(oldItem, newItem, events);
}

// Pushes onto Qt's cursor stack; each call needs one StopSearchAnimation, or the busy cursor
// stays.
void TStCustomShellListView::StartSearchAnimation() { QApplication::setOverrideCursor(Qt::BusyCursor); }

void TStCustomShellListView::StopSearchAnimation() { QApplication::restoreOverrideCursor(); }
