/*
 * Runs a drop-down that shows the desktop, its folders and the drives as indented lines and keeps
 * it in step with a linked list view. Entry i of entries_ describes line i of the box, so
 * insertions and removals must reach both at the same index. FillCombo rebuilds both, Choose
 * carries the user's pick to the list view, and ListViewFolderChange brings the view's moves back.
 * RefreshView adds temporary lines for a folder that isn't listed. A controller, shared with the
 * list view or owned, must be obtained before filling.
 */
#include "shell/shell_combo_box.h"

#include <QComboBox>
#include <QFontMetrics>
#include <algorithm>

#include "shell/shell_list_view.h"
#include "shell/shell_namespace.h"
#include "shell/st_component.h"
#include "shell/system_image_list.h"

namespace {
constexpr int32_t kIndent = 5;
constexpr int32_t kLevelIndent = 12;
constexpr int32_t kIconSize = 16;

// The low byte of a TColor is red, so 0x0000FF gives pure red.
QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}
}  // namespace

TStCustomShellComboBox::TStCustomShellComboBox(TComponent* owner)
    : TCustomComboBox(owner), ShellVersion(CbShellVersion()) {
  SetStyle(csOwnerDrawFixed);
  notification_ = std::make_unique<TStShellNotification>(this);
  notification_->SetWatchSubFolders(false);
  notification_->SetNotifyEvents(TStNotifyEventsSet{neDriveAdd, neDriveRemove, neShellDriveAdd});
  notification_->SetSpecialWatchFolder(sfDesktop);
  // Reads Controller at the time of the call, because it is not yet set here and SetListView may
  // replace it later.
  notification_->OwnerController = [this] { return Controller; };
  notification_->OnShellChangeNotify = [this](void* sender, TStShellItem* oldItem, TStShellItem* newItem,
                                              TStNotifyEventsSet events) {
    ShellEvent(sender, oldItem, newItem, events);
  };
  // Activated last, once the watched folder, the events and the handler are in place.
  notification_->SetActive(true);
}

TStCustomShellComboBox::~TStCustomShellComboBox() {
  // Goes first because its callbacks capture this and use the entries that are released below.
  notification_.reset();
  if (listView_) listView_->LinkRemoved(this, Controller);
  // The controller may by now point to another combo box, whose link must stay.
  if (Controller && Controller->ComboBox == this) Controller->ComboBox = nullptr;
  selectedEntry_ = nullptr;
  entries_.Clear();
  currentFolder_.reset();
}

// Keeps a controller that is already set, else borrows the list view's, and creates its own only
// when there is neither. Repeated calls are therefore harmless.
void TStCustomShellComboBox::ObtainController() {
  if (!Controller && listView_ && listView_->Controller) Controller = listView_->Controller;
  if (!Controller) {
    ownController_ = std::make_unique<TStCustomShellController>(this);
    Controller = ownController_.get();
    ownsController_ = true;
  }
}

void TStCustomShellComboBox::WindowCreated() {
  TCustomComboBox::WindowCreated();
  ObtainController();
  // A window created again keeps its lines, since only an empty box is filled.
  if (Count() == 0) FillCombo();
}

void TStCustomShellComboBox::SetListView(TStCustomShellListView* listView) {
  listView_ = listView;
  if (listView && listView->Controller) Controller = listView->Controller;
}

// Null for an index out of range, including the -1 of an empty selection, and for an item that is
// not a folder. Callers must test the result.
TStShellFolder* TStCustomShellComboBox::Entry(int32_t index) const {
  if (index < 0 || index >= entries_.GetCount()) return nullptr;
  return dynamic_cast<TStShellFolder*>(entries_.GetShellFolder(index));
}

// With listedOnly, lines inserted by RefreshView are passed over, so only those from FillCombo can
// match. Gives -1 when nothing matches.
int32_t TStCustomShellComboBox::EntryOf(const ITEMIDLIST* pidl, bool listedOnly) const {
  for (int32_t i = 0; i < entries_.GetCount(); ++i) {
    TStShellFolder* entry = Entry(i);
    if (entry && (!listedOnly || !entry->Temporary) && ILIsEqual(entry->AbsolutePidl.get(), pidl)) return i;
  }
  return -1;
}

void TStCustomShellComboBox::RemoveEntry(int32_t index) {
  TStItemPtrList& list = entries_.List();
  // Compared before the deletion so that selectedEntry_ never points to a freed entry. The list
  // holds plain pointers, so erasing one does not free it.
  if (Entry(index) == selectedEntry_) selectedEntry_ = nullptr;
  delete list[size_t(index)];
  list.erase(list.begin() + index);
  if (index < Count()) DeleteItem(index);
}

// ---- filling ----

void TStCustomShellComboBox::FillCombo() {
  ObtainController();
  // A line is at least as high as the icon, even with a smaller font.
  int32_t height = kIconSize;
  if (Box()) height = std::max(height, int32_t(QFontMetrics(Box()->font()).height()));
  SetItemHeight(height);

  selectedEntry_ = nullptr;
  entries_.Clear();
  TPidl desktop, drives, computer;
  SHGetSpecialFolderLocation(AllocatedHandle(), ShellFolders[sfDesktop], desktop);
  auto* first = new TStShellFolder(desktop.get(), Controller);
  first->Level = 0;
  entries_.Add(first);
  Controller->ComboBox = this;
  Controller->Enumerate(desktop.get(), etCombo);
  // Level -1 marks entries that have no level yet. The desktop's children must get level 1 before
  // the drives are enumerated, or the next pass could not tell the two groups apart and would give
  // both level 2.
  for (TStShellItem* item : entries_.List())
    if (auto* entry = dynamic_cast<TStShellFolder*>(item); entry && entry->Level == -1) entry->Level = 1;
  if (SHGetSpecialFolderLocation(AllocatedHandle(), ShellFolders[sfDrives], drives)) {
    Controller->Enumerate(drives.get(), etCombo);
    for (TStShellItem* item : entries_.List())
      if (auto* entry = dynamic_cast<TStShellFolder*>(item); entry && entry->Level == -1) entry->Level = 2;
  }
  if (listView_ && listView_->OpenDialogMode) {
    // A file dialog keeps the computer, its file-system volumes and the file-system folders.
    for (int32_t i = entries_.GetCount() - 1; i > 0; --i) {
      TStShellFolder* entry = Entry(i);
      if (!entry) continue;
      const bool keep = entry->IsFileSystem || (drives && ILIsEqual(entry->AbsolutePidl.get(), drives.get()));
      if (!keep) {
        TStItemPtrList& list = entries_.List();
        delete list[size_t(i)];
        list.erase(list.begin() + i);
      }
    }
  }
  // SortFolder is set only for the time of the sort and released right after it.
  SortFolder = Controller->DesktopFolder;
  std::stable_sort(entries_.List().begin(), entries_.List().end(),
                   [](TStShellItem* a, TStShellItem* b) { return CompareByAbsolutePidl(a, b) < 0; });
  SortFolder.reset();
  const int32_t top = std::max(EntryOf(desktop.get(), false), 0);
  std::rotate(entries_.List().begin(), entries_.List().begin() + top, entries_.List().begin() + top + 1);

  ClearItems();
  // A null item still gets an empty line, which keeps lines and entries at equal indices.
  for (TStShellItem* item : entries_.List()) AddItem(item ? item->DisplayName : std::string());
  // With a list view, the selection is left to the view's current folder.
  if (!listView_ && Count() > 0) {
    SetItemIndex(0);
    selectedIndex_ = 0;
    selectedEntry_ = Entry(0);
  }
}

// ---- choosing ----

void TStCustomShellComboBox::Click() {
  TCustomComboBox::Click();
  // While the list is open a click chooses nothing; the choice is made once it is closed.
  if (GetDroppedDown()) return;
  Choose();
}

void TStCustomShellComboBox::KeyUp(uint16_t& key, TShiftState shift) {
  TCustomComboBox::KeyUp(key, shift);
  if (key == VK_RETURN) Choose();
}

void TStCustomShellComboBox::Choose() {
  // Event handlers and the list view may destroy this box, so the token is tested after each such
  // call before a member is touched again.
  auto life = LifeToken();
  DoFolderChanging(currentFolder_.get());
  if (life.expired()) return;
  TStShellFolder* entry = Entry(GetItemIndex());
  if (!entry) return;
  ObtainController();
  // A copy on the stack, because RefreshView may delete the chosen entry if it is a temporary one,
  // while the later calls still need the folder.
  TStShellFolder folder(Controller);
  folder.Assign(*entry);
  if (!folder.ParentFolder) folder.ParentFolder = Controller->DesktopFolder;
  selectedEntry_ = entry;
  selectedIndex_ = GetItemIndex();
  if (listView_) {
    listView_->ComboBoxSelChange(&folder);
    if (life.expired()) return;
    RefreshView(&folder);
  }
  DoFolderSelected(&folder);
  if (life.expired()) return;
  SetCurrent(&folder);
}

void TStCustomShellComboBox::SetCurrent(TStShellItem* item) {
  // The copy is complete before the old folder is released, so item may be the current folder
  // itself.
  auto current = std::make_unique<TStShellFolder>(nullptr);
  current->Assign(*item);
  currentFolder_ = std::move(current);
}

void TStCustomShellComboBox::ListViewFolderChange(TStShellItem* item, bool movingUp) {
  if (!item) return;
  DoFolderChanging(currentFolder_.get());
  // Moving up only selects the parent's line, without OnFolderSelected or new temporary lines. If
  // the parent isn't listed, the index is -1 and the selection is cleared.
  if (movingUp) {
    const int32_t index = EntryOf(item->AbsolutePidl.get(), false);
    SetItemIndex(index);
    selectedIndex_ = index;
    SetCurrent(item);
    return;
  }
  DoFolderSelected(item);
  SetCurrent(item);
  RefreshView(item);
  const int32_t chosen = GetItemIndex() >= 0 ? GetItemIndex() : EntryOf(item->AbsolutePidl.get(), false);
  // Looked up again because RefreshView may have removed the former entry or shifted the lines.
  selectedEntry_ = Entry(chosen);
}

void TStCustomShellComboBox::SelectItem(TStShellItem* item) {
  if (!item) return;
  const int32_t index = EntryOf(item->AbsolutePidl.get(), false);
  if (index < 0) return;
  SetItemIndex(index);
  selectedIndex_ = index;
}

void TStCustomShellComboBox::RefreshView(TStShellItem* item) {
  if (!item) return;
  ObtainController();
  // Backwards, since RemoveEntry shifts the lines after the removed one.
  for (int32_t i = entries_.GetCount() - 1; i >= 0; --i) {
    TStShellFolder* entry = Entry(i);
    if (!entry) continue;
    if (!entry->Temporary && ILIsEqual(entry->AbsolutePidl.get(), item->AbsolutePidl.get())) {
      SelectItem(item);  // already listed
      return;
    }
    if (entry->Temporary) RemoveEntry(i);
  }
  // The nearest listed ancestor; the chain below it is inserted after its line.
  TPidl ancestor(ILClone(item->AbsolutePidl.get()));
  int32_t found = -1;
  while (found < 0 && !ILIsEmpty(ancestor.get())) {
    // Shortened before the first lookup, so the search starts at the item's parent. An empty list
    // stands for the desktop and ends the search.
    ILRemoveLastID(ancestor.get());
    found = EntryOf(ancestor.get(), true);
  }
  if (found < 0 || ILIsEmpty(ancestor.get())) return;  // below the desktop itself: nothing to insert
  const int32_t position = found + 1;
  TPidl list(ILClone(item->AbsolutePidl.get()));
  while (!ILIsEmpty(list.get()) && !ILIsEqual(list.get(), ancestor.get())) {
    auto* entry = new TStShellFolder(list.get(), Controller);
    if (entry->DisplayName.empty()) {
      delete entry;
      break;
    }
    // The number of IDs continues the levels that FillCombo sets, so each inserted line is
    // indented one step more than its parent.
    entry->Level = ILCount(list.get());
    entry->Temporary = true;
    TStItemPtrList& entries = entries_.List();
    entries.insert(entries.begin() + position, entry);
    InsertItem(position, entry->DisplayName);
    if (!ILRemoveLastID(list.get())) break;
  }
  SelectItem(item);
  if (Box()) Box()->update();
}

void TStCustomShellComboBox::ShellEvent(void*, TStShellItem*, TStShellItem*, TStNotifyEventsSet) {
  // The chosen folder stays chosen when the lines change around it.
  TPidl chosen;
  // Cloned because FillCombo deletes the entry that owns the list.
  if (TStShellFolder* entry = Entry(GetItemIndex())) chosen.reset(ILClone(entry->AbsolutePidl.get()));
  const int32_t rememberedIndex = GetItemIndex();
  FillCombo();
  if (listView_ && listView_->CurrentFolder()) RefreshView(listView_->CurrentFolder());
  int32_t index = chosen ? EntryOf(chosen.get(), false) : -1;
  // When the chosen folder is gone, as after a drive was removed, the line now at the same index
  // is chosen instead.
  if (index < 0) index = rememberedIndex;
  SetItemIndex(index);
  selectedIndex_ = GetItemIndex();
  // Sends the selection through Choose, so the list view and the handlers follow it. It comes last
  // because they may destroy the box.
  Click();
}

// ---- drawing ----

int32_t TStCustomShellComboBox::LineIndent(int32_t index, bool editPart) const {
  TStShellFolder* entry = Entry(index);
  // A level 2 line starts at 5 + 24 = 29 and the closed box's text part at 5. The max keeps an
  // entry still at level -1 from shifting left.
  return kIndent + (editPart || !entry ? 0 : kLevelIndent * std::max(entry->Level, 0));
}

void TStCustomShellComboBox::DrawItem(QPainter& painter, int32_t index, const QRect& rect, TOwnerDrawState state) {
  painter.fillRect(rect, ToQColor(clWindow));
  TStShellFolder* entry = Entry(index);
  if (!entry) return;
  const int32_t left = rect.left() + LineIndent(index, state.Contains(odComboBoxEdit));
  const QRect icon(left, rect.top() + (rect.height() - kIconSize) / 2, kIconSize, kIconSize);
  if (Controller && Controller->SmallImages) {
    const QImage image = Controller->SmallImages->Image(entry->GetIconIndex(), kIconSize);
    if (!image.isNull()) painter.drawImage(icon, image);
    if (entry->GetIsShared()) {
      const QImage overlay = Controller->SmallImages->Overlay(entry->GetOverlayIconIndex(), kIconSize);
      if (!overlay.isNull()) painter.drawImage(icon, overlay);
    }
  }
  const QString text = QString::fromStdString(entry->DisplayName);
  const QFontMetrics metrics(painter.font());
  // QRect::right() is the last column inside the icon, so + 1 gives the first one after it and 3
  // more make the gap.
  const int32_t textLeft = icon.right() + 1 + 3;
  // Extends two pixels beyond the text on both sides; the text is drawn with the same two pixels
  // taken off again.
  const QRect back(textLeft - 2, rect.top(), metrics.horizontalAdvance(text) + 4, rect.height());
  const bool selected = state.Contains(odSelected);
  painter.fillRect(back, ToQColor(selected ? clHighlight : clWindow));
  painter.setPen(ToQColor(selected ? clHighlightText : clWindowText));
  painter.drawText(back.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
  if (selected && state.Contains(odFocused)) {
    QPen pen(ToQColor(clWindowText));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    // An outlined rectangle covers one pixel more than its size to the right and below, so it is
    // shrunk to stay on the highlight.
    painter.drawRect(back.adjusted(0, 0, -1, -1));
  }
}

void TStCustomShellComboBox::DoFolderSelected(TStShellItem* folder) {
  if (OnFolderSelected) OnFolderSelected(this, folder);
}

// Handlers must accept a null folder, which they get until a first folder has become current.
void TStCustomShellComboBox::DoFolderChanging(TStShellItem* folder) {
  if (OnFolderChanging) OnFolderChanging(this, folder);
}
