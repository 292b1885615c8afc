/*
 * Lists the children of one shell folder into Items as TStShellItem objects. The root comes from a
 * path, an item id list or a special folder; a path wins while it is set. Execute rebuilds
 * RootItem, binds its folder, offers each child to OnEnumItem and sorts what was accepted. A new
 * root takes effect at the next Execute, while the sort setters reorder the current Items at once
 * when needed.
 */
#include <algorithm>
#include <memory>

#include "shell/shell_controller.h"
#include "shell/shell_namespace.h"
#include "shell/st_errors.h"
#include "shell/st_messages.h"

// Folder number 1 and numbers 29 to 34 need shell version 4.7. The first ShellFolders entry is 29,
// so asking for it on version 4.0 raises ECbShellError.
void CheckSpecialFolderVersion(TStSpecialRootFolder folder, double shellVersion) {
  const int32_t number = ShellFolders[folder];
  const bool needsNewShell = number == 1 || (number >= 29 && number <= 34);
  if (needsNewShell && shellVersion < 4.7) RaiseStError<ECbShellError>(cbscShellVersionError);
}

TStShellEnumerator::TStShellEnumerator(void* owner) : TStCustomShellController(owner) {
  ShellVersion = CbShellVersion();
}

TStShellEnumerator::~TStShellEnumerator() { delete RootItem; }

void TStShellEnumerator::DoEnumItem(TStShellItem* item, bool& accept) {
  if (OnEnumItem) OnEnumItem(this, item, accept);
}

void TStShellEnumerator::SetRootFolder(const std::string& value) {
  RootFolder = value;
  // An empty path leaves the other root choices alone, and while loading nothing is cleared, so
  // stored properties do not wipe each other here.
  if (!Loading && !value.empty()) {
    SpecialRootFolder = sfNone;
    RootPidl = nullptr;
  }
}

void TStShellEnumerator::SetRootPidl(const ITEMIDLIST* pidl) {
  RootPidl = pidl;
  SpecialRootFolder = sfNone;
  RootFolder.clear();
}

void TStShellEnumerator::SetSpecialRootFolder(TStSpecialRootFolder value) {
  CheckSpecialFolderVersion(value, ShellVersion);
  if (value == SpecialRootFolder) return;
  SpecialRootFolder = value;
  if (value != sfNone && !Loading) RootFolder.clear();
  // Dropping the list makes Execute look up the new folder; a list left here would be used in its
  // place.
  RootPidl = nullptr;
}

void TStShellEnumerator::SetSorted(bool value) {
  Sorted = value;
  if (value && Items.GetCount() > 0) Sort();
}

void TStShellEnumerator::SetSortDirection(TStSortDirection value) {
  if (value == sdToggle) RaiseStError<ECbInvalidSortDir>(cbscInvalidSortDir);
  bool resort = Sorted && Items.GetCount() > 0 && value != SortDirection;
  SortDirection = value;
  if (resort) Sort();
}

void TStShellEnumerator::Sort() {
  auto compare = SortDirection == sdAscending ? CompareAscending : CompareDescending;
  std::sort(Items.List().begin(), Items.List().end(),
            [&](TStShellItem* a, TStShellItem* b) { return compare(a, b) < 0; });
}

void TStShellEnumerator::Execute() {
  if (SpecialRootFolder == sfNone && RootFolder.empty() && !RootPidl) return;
  delete RootItem;
  // Cleared at once, because the steps below can raise and the destructor deletes RootItem again.
  RootItem = nullptr;
  Items.Clear();

  if (RootFolder.empty()) {
    if (!RootPidl) {
      // A special folder without a list names nothing to enumerate.
      if (!SHGetSpecialFolderLocation(nullptr, ShellFolders[SpecialRootFolder], ownRootPidl_))
        RaiseStError<ECbShellError>(cbscShellVersionError);
      RootPidl = ownRootPidl_.get();
    }
    RootItem = new TStShellFolder(RootPidl, this);
  } else {
    ownRootPidl_ = PathToPidl(RootFolder, DesktopFolder.get());
    RootPidl = ownRootPidl_.get();
    if (!RootPidl) RaiseStError<ECbInvalidFolder>(cbscInvalidFolder);
    RootItem = new TStShellFolder(RootPidl, this);
    RootItem->RelativePidl.reset(ILClone(ILFindLastID(RootPidl)));
    RootItem->Path = GetDisplayName(DesktopFolder.get(), RootPidl, SHGDN_FORPARSING);
    RootItem->DisplayName =
        NetworkDisplayName(RootItem->Path, GetDisplayName(DesktopFolder.get(), RootPidl, SHGDN_NORMAL));
    RootItem->ParentFolder = BindToParentOrDesktop(RootPidl);
    const ITEMIDLIST* relative = RootItem->RelativePidl.get();
    // Goes in as the mask and comes back as the answer; a failed call sets it to 0, which leaves
    // both flags false.
    uint32_t attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    RootItem->ParentFolder->GetAttributesOf(1, &relative, attributes);
    RootItem->IsFileSystem = attributes & SFGAO_FILESYSTEM;
    RootItem->IsFileSysFolder = RootItem->IsFileSystem && (attributes & SFGAO_FOLDER);
  }

  ShellFolderPtr folder;
  if (RootItem->ParentFolder) folder = RootItem->ParentFolder->BindToObject(RootItem->RelativePidl.get());
  // The desktop's own list is empty and binds to nothing, so folder stays null for it and
  // itemParent is null too.
  if (!folder) folder = DesktopFolder->BindToObject(RootItem->AbsolutePidl.get());
  // The items' parent is the root's binding; the desktop standing in gets bound per item.
  ShellFolderPtr itemParent = folder;
  if (!folder) folder = DesktopFolder;

  uint32_t flags = 0;
  if (Options & (1 << eoIncludeFolders)) flags |= SHCONTF_FOLDERS;
  if (Options & (1 << eoIncludeNonFolders)) flags |= SHCONTF_NONFOLDERS;
  if (Options & (1 << eoIncludeHidden)) flags |= SHCONTF_INCLUDEHIDDEN;
  std::unique_ptr<ShellEnumIDList> children = folder->EnumObjects(flags);
  if (!children) return;
  while (TPidl child = children->Next()) {
    TPidl absolute(ILCombine(RootPidl, child.get()));
    auto item = std::make_unique<TStShellItem>(absolute.get(), itemParent, this);
    bool accept = true;
    // A refused item still belongs to the unique_ptr and is freed at the end of the round; only an
    // accepted one passes to Items.
    DoEnumItem(item.get(), accept);
    item->OwnerList = &Items.List();
    if (accept) Items.Add(item.release());
  }
  if (Sorted && Items.GetCount() > 0) Sort();
}
