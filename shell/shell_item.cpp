/*
 * Turns item ID lists or paths into objects holding names, attributes, icons and details of one
 * shell object, with two owning lists and comparers for sorting. A constructor settles the
 * controller first, then binds the parent folder and reads names and basic attributes through it.
 * Sizes, dates and icon indexes wait for a getter, which recognises unread data by -1. Other
 * attribute getters ask the parent folder afresh, so they depend on ParentFolder and RelativePidl
 * being set. Folder counts come from the list an item is entered in, not from the disk.
 */
#include "shell/shell_item.h"

#include "platform/exceptions.h"
#include "shell/context_menu.h"
#include "shell/namespace_find_data.h"
#include "shell/shell_clipboard.h"
#include "shell/shell_controller.h"
#include "shell/shell_file_info.h"
#include "shell/shell_namespace.h"
#include "shell/st_errors.h"
#include "shell/st_messages.h"

// Global because a comparer receives just the two items; it has to hold a folder before any sort
// with CompareByAbsolutePidl starts.
ShellFolderPtr SortFolder;

namespace {

// Letters come in the fixed order H, S, R, C, A, whatever the bit values: an archived hidden file
// gives "HA", and a file with none of these bits gives "".
std::string AttributeLetters(uint32_t attributes) {
  std::string letters;
  if (attributes & FILE_ATTRIBUTE_HIDDEN) letters += 'H';
  if (attributes & FILE_ATTRIBUTE_SYSTEM) letters += 'S';
  if (attributes & FILE_ATTRIBUTE_READONLY) letters += 'R';
  if (attributes & FILE_ATTRIBUTE_COMPRESSED) letters += 'C';
  if (attributes & FILE_ATTRIBUTE_ARCHIVE) letters += 'A';
  return letters;
}

}  // namespace

// Shortens names only where the path starts with two backslashes, so a local file with " on " in
// its name keeps it. With path "\\srv\docs", "docs on srv" becomes "docs".
std::string NetworkDisplayName(const std::string& path, const std::string& displayName) {
  if (path.rfind("\\\\", 0) != 0) return displayName;
  size_t on = displayName.find(cbscDisplayPreposition);
  return on == std::string::npos ? displayName : displayName.substr(0, on);
}

TStShellItem::TStShellItem(TStCustomShellController* controller) { TakeController(controller); }

TStShellItem::TStShellItem(const ITEMIDLIST* pidl, TStCustomShellController* controller) {
  TakeController(controller);
  if (pidl) BuildFromPidl(pidl);
}

TStShellItem::TStShellItem(const ITEMIDLIST* pidl, ShellFolderPtr parent, TStCustomShellController* controller) {
  TakeController(controller);
  if (pidl) BuildFromPidl(pidl, std::move(parent));
}

TStShellItem::TStShellItem(const std::string& path, TStCustomShellController* controller) {
  TakeController(controller);
  TPidl pidl = PathToPidl(path, SHGetDesktopFolder().get());
  if (!pidl) {
    // The destructor does not run for an object whose constructor throws, so a controller made
    // here has to be freed before raising.
    if (OwnsController) delete Controller;
    RaiseStError<ECbInvalidFolder>(cbscInvalidFolder);
  }
  BuildFromPidl(pidl.get());
}

TStShellItem::~TStShellItem() {
  if (OwnsController) delete Controller;
}

// A null argument makes the item create a controller and own it; a passed one is borrowed and has
// to outlive the item.
void TStShellItem::TakeController(TStCustomShellController* controller) {
  Controller = controller;
  if (!Controller) {
    Controller = new TStCustomShellController(nullptr);
    OwnsController = true;
  }
}

// Both ID lists are cloned, so the caller keeps its own. The parent must be bound before the names
// and attributes are read, since each of those is asked of the parent with the last ID alone.
void TStShellItem::BuildFromPidl(const ITEMIDLIST* pidl, ShellFolderPtr parent) {
  AbsolutePidl.reset(ILClone(pidl));
  RelativePidl.reset(ILClone(ILFindLastID(pidl)));
  ParentFolder = parent ? std::move(parent) : BindToParentOrDesktop(AbsolutePidl.get());
  Path = Controller->GetDisplayName(ParentFolder.get(), RelativePidl.get(), SHGDN_FORPARSING);
  DisplayName = NetworkDisplayName(Path, Controller->GetDisplayName(ParentFolder.get(), RelativePidl.get(), SHGDN_NORMAL));
  const ITEMIDLIST* relative = RelativePidl.get();
  // In and out value: it goes in as the bits being asked about and comes back as the answer. Both
  // bits set mean a file-system folder, the file-system bit alone a file, and without that bit all
  // three flags are false.
  uint32_t attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
  ParentFolder->GetAttributesOf(1, &relative, attributes);
  IsFileSystem = attributes & SFGAO_FILESYSTEM;
  IsFileSysFolder = IsFileSystem && (attributes & SFGAO_FOLDER);
  IsFileSysFile = IsFileSystem && !(attributes & SFGAO_FOLDER);
  TPidl desktop;
  SHGetSpecialFolderLocation(ApplicationWindow(), 0, desktop);
  IsDesktop = ILIsEqual(pidl, desktop.get());
}

// Copies what both Assign versions share; RelativePidl and the controller are left to them.
// OwnerList is copied as a pointer, so the copy counts the same list without being an entry of it,
// and that list must still exist when counts are read.
void TStShellItem::AssignCommon(const TStShellItem& source) {
  Date = source.Date;
  Size = source.Size;
  DisplayName = source.DisplayName;
  IconIndex = source.IconIndex;
  IsDesktop = source.IsDesktop;
  IsFileSysFolder = source.IsFileSysFolder;
  IsFileSystem = source.IsFileSystem;
  OpenIconIndex = source.OpenIconIndex;
  OverlayIconIndex = source.OverlayIconIndex;
  Path = source.Path;
  TypeName = source.TypeName;
  FileDateTime = source.FileDateTime;
  DetailsFilled = source.DetailsFilled;
  OwnerList = source.OwnerList;
  AbsolutePidl.reset(ILClone(source.AbsolutePidl.get()));
  Details = source.Details;
  // Bound anew from the cloned list, so the copy has a parent even when the source has none.
  ParentFolder = BindToParentOrDesktop(AbsolutePidl.get());
}

void TStShellItem::Assign(const TStShellItem& source) {
  if (&source == this) return;
  AssignCommon(source);
  FileAttributes = source.FileAttributes;
  FileAttributesStr = source.FileAttributesStr;
  RelativePidl.reset(ILClone(source.RelativePidl.get()));
  // The source's controller, unless the source owns it and so frees it with itself.
  if (Controller != source.Controller && !source.OwnsController) {
    if (OwnsController) delete Controller;
    Controller = source.Controller;
    OwnsController = false;
  }
}

// True when at least one bit of the mask is set. An item without parent or relative list answers
// false, and so does the desktop unless askForDesktop is given, as the shared and folder tests do.
bool TStShellItem::HasAttribute(uint32_t mask, bool askForDesktop) {
  if ((IsDesktop && !askForDesktop) || !ParentFolder || !RelativePidl) return false;
  const ITEMIDLIST* relative = RelativePidl.get();
  uint32_t attributes = mask;
  ParentFolder->GetAttributesOf(1, &relative, attributes);  // 0 when it failed
  return attributes & mask;
}

bool TStShellItem::GetCanCopy() { return HasAttribute(SFGAO_CANCOPY); }
bool TStShellItem::GetCanLink() { return HasAttribute(SFGAO_CANLINK); }
bool TStShellItem::GetCanRename() { return HasAttribute(SFGAO_CANRENAME); }
bool TStShellItem::GetCanDelete() { return HasAttribute(SFGAO_CANDELETE); }
bool TStShellItem::GetHasPropSheet() { return HasAttribute(SFGAO_HASPROPSHEET); }
bool TStShellItem::GetIsDropTarget() { return HasAttribute(SFGAO_DROPTARGET); }
bool TStShellItem::GetIsGhosted() { return HasAttribute(SFGAO_GHOSTED); }
bool TStShellItem::GetIsLink() { return HasAttribute(SFGAO_LINK); }
bool TStShellItem::GetIsShared() { return HasAttribute(SFGAO_SHARE, true); }
bool TStShellItem::GetIsReadOnly() { return HasAttribute(SFGAO_READONLY); }
bool TStShellItem::GetIsHidden() { return HasAttribute(SFGAO_HIDDEN); }
bool TStShellItem::GetHasRemovableMedia() { return HasAttribute(SFGAO_REMOVABLE); }
bool TStShellItem::GetIsCompressed() { return HasAttribute(SFGAO_COMPRESSED); }
bool TStShellItem::GetIsFileSystemAncestor() { return HasAttribute(SFGAO_FILESYSANCESTOR); }
bool TStShellItem::GetIsFolder() { return HasAttribute(SFGAO_FOLDER, true); }
bool TStShellItem::GetHasSubFolder() { return HasAttribute(SFGAO_HASSUBFOLDER); }

bool TStShellItem::GetCanPaste() { return IsFileSysFolder && ClipboardHasShellItems(); }

// Size doubles as the mark for unread details: this and the next three getters load all of them
// together while it is -1. Items outside the file system stay at -1 and return the initial values.
double TStShellItem::GetDate() {
  if (Size == -1) GetItemDetails();
  return Date;
}

uint32_t TStShellItem::GetFileAttributes() {
  if (Size == -1) GetItemDetails();
  return FileAttributes;
}

std::string TStShellItem::GetFileAttributesStr() {
  if (Size == -1) GetItemDetails();
  return FileAttributesStr;
}

int64_t TStShellItem::GetSize() {
  if (Size == -1) GetItemDetails();
  return Size;
}

// One call fills all three indexes, which is why the open and overlay getters call this first and
// then read their own field.
int32_t TStShellItem::GetIconIndex() {
  if (IconIndex == -1) {
    std::string ignored;
    Controller->GetItemInfo(AbsolutePidl.get(), IconIndex, OpenIconIndex, OverlayIconIndex, ignored);
  }
  return IconIndex;
}

int32_t TStShellItem::GetOpenIconIndex() {
  GetIconIndex();
  return OpenIconIndex;
}

int32_t TStShellItem::GetOverlayIconIndex() {
  GetIconIndex();
  return OverlayIconIndex;
}

// The passed pointer is the cache slot, so each combination of flags needs a slot of its own. The
// returned reference lasts as long as the item.
const QImage& TStShellItem::Icon(std::unique_ptr<QImage>& icon, uint32_t flags) {
  if (!icon) {
    TSHFileInfo info;
    SHGetFileInfoA(AbsolutePidl.get(), 0, info, flags);
    icon = std::make_unique<QImage>(info.hIcon);  // null when the shell gave none
  }
  return *icon;
}

const QImage& TStShellItem::GetSmallIcon() { return Icon(smallIcon_, SHGFI_ICON | SHGFI_PIDL | SHGFI_SMALLICON); }
const QImage& TStShellItem::GetLargeIcon() { return Icon(largeIcon_, SHGFI_ICON | SHGFI_PIDL); }
const QImage& TStShellItem::GetOpenIcon() { return Icon(openIcon_, SHGFI_ICON | SHGFI_PIDL | SHGFI_OPENICON); }
const QImage& TStShellItem::GetSmallOpenIcon() {
  return Icon(smallOpenIcon_, SHGFI_ICON | SHGFI_PIDL | SHGFI_OPENICON | SHGFI_SMALLICON);
}

void TStShellItem::CopyToClipboard() {
  const ITEMIDLIST* relative = RelativePidl.get();
  // GetCanCopy is false without a parent or relative list, so the verb is not invoked on an empty
  // item.
  if (GetCanCopy()) InvokeVerb(ParentFolder.get(), &relative, caCopy, ApplicationWindow());
}

void TStShellItem::CutToClipboard() {
  const ITEMIDLIST* relative = RelativePidl.get();
  if (GetCanCopy()) InvokeVerb(ParentFolder.get(), &relative, caCut, ApplicationWindow());
}

void TStShellItem::PasteFromClipboard() {
  const ITEMIDLIST* relative = RelativePidl.get();
  if (GetCanPaste()) InvokeVerb(ParentFolder.get(), &relative, caPaste, ApplicationWindow());
}

// Runs the "open" verb of the item's context menu; false when the item is empty, no menu is given
// or the command fails.
bool TStShellItem::Execute() {
  if (!ParentFolder || !RelativePidl) return false;
  const ITEMIDLIST* relative = RelativePidl.get();
  std::shared_ptr<ShellContextMenu> menu = ParentFolder->GetUIObjectOf(ApplicationWindow(), 1, &relative);
  TCMInvokeCommandInfo info;
  info.Verb = "open";
  return menu && menu->InvokeCommand(info);
}

// Asks the parent folder first and falls back on a file search by path. Either way Size leaves -1,
// which stops the getters from reading again.
void TStShellItem::GetItemDetails() {
  if (!IsFileSystem) return;
  TWin32FindData data;
  bool found = SHGetDataFromIDListA(ParentFolder.get(), RelativePidl.get(), SHGDFIL_FINDDATA, data);
  if (found) {
    Size = data.nFileSize;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      IsFileSysFolder = true;
      Size = 0;
    }
    // A zero DOS date and time means there is no such form, so Date is then taken straight from
    // the last write time.
    FileDateTime = DosDateTimeFromTime(data.ftLastWriteTime);
    Date = FileDateTime ? FileDateToDateTime(FileDateTime) : DateTimeFromTime(data.ftLastWriteTime);
    FileAttributes = data.dwFileAttributes;
  } else {
    TSearchRec rec;
    found = FindFirst(Path, faAnyFile, rec) == 0;
    if (!found) {
      // Marks the details as read even though nothing was found; otherwise each getter would
      // repeat the failed search.
      Size = 0;
      return;
    }
    Size = rec.Size;
    FileDateTime = uint32_t(rec.Time);
    Date = FileDateTime ? FileDateToDateTime(FileDateTime) : DateTimeFromTime(rec.FindData.ftLastWriteTime);
    FileAttributes = rec.FindData.dwFileAttributes;
  }
  FileAttributesStr = AttributeLetters(FileAttributes);
}

// Lists the folder with its own enumerator and adds up file sizes. Files of 100 and 50 bytes
// beside a subfolder holding 30 give 180 with recurse and 150 without. Links to folders are not
// entered, which also keeps a link to a parent folder from recursing endlessly.
int64_t TStShellItem::GetFolderSize(bool recurse, bool includeHidden) {
  if (!IsFileSystem || !IsFileSysFolder) return 0;
  TStShellEnumerator enumerator(nullptr);
  enumerator.SetRootFolder(Path);
  if (includeHidden) enumerator.Options |= 1 << eoIncludeHidden;
  enumerator.Execute();
  int64_t total = 0;
  for (TStShellItem* item : enumerator.Items.List()) {
    if (item->IsFileSysFile)
      total += item->GetSize();
    else if (recurse && item->IsFileSysFolder)  // a link to a folder counts as itself
      total += item->GetIsLink() ? item->GetSize() : item->GetFolderSize(true, includeHidden);
  }
  return total;
}

TStShellFolder::TStShellFolder(TStCustomShellController* controller) : TStShellItem(controller) {}

TStShellFolder::TStShellFolder(const ITEMIDLIST* pidl, TStCustomShellController* controller)
    : TStShellItem(pidl, controller) {}

TStShellFolder::TStShellFolder(const std::string& path, TStCustomShellController* controller)
    : TStShellItem(path, controller) {}

// Unlike the base version, keeps its own controller. The source may be a plain item, in which case
// the counts stay as they were.
void TStShellFolder::Assign(const TStShellItem& source) {
  if (&source == this) return;
  AssignCommon(source);
  if (source.RelativePidl) RelativePidl.reset(ILClone(source.RelativePidl.get()));
  if (auto* folder = dynamic_cast<const TStShellFolder*>(&source)) {
    FolderCount = folder->FolderCount;
    HiddenCount = folder->HiddenCount;
    ItemCount = folder->ItemCount;
  }
}

namespace {

// How many entries of an owner list pass a test.
int32_t CountEntries(const TStItemPtrList* list, bool (TStShellItem::*test)(), bool wanted) {
  int32_t count = 0;
  if (list)
    for (TStShellItem* item : *list)
      if (item && (item->*test)() == wanted) ++count;
  return count;
}

}  // namespace

// Counted at the first request and then kept; -1 means not yet counted.
int32_t TStShellFolder::GetFolderCount() {
  if (FolderCount == -1) FolderCount = CountEntries(OwnerList, &TStShellItem::GetIsFolder, true);
  return FolderCount;
}

int32_t TStShellFolder::GetHiddenCount() {
  if (HiddenCount == -1) HiddenCount = CountEntries(OwnerList, &TStShellItem::GetIsHidden, true);
  return HiddenCount;
}

int32_t TStShellFolder::GetItemCount() {
  ItemCount = -1;  // counted afresh on every read
  return CountEntries(OwnerList, &TStShellItem::GetIsFolder, false);
}

void TStShellItemList::Clear() {
  for (TStShellItem* item : list_) delete item;
  list_.clear();
}

// A bad index gives null here, while the folder list raises EListError.
TStShellItem* TStShellItemList::GetShellItem(int32_t index) const {
  return index >= 0 && index < GetCount() ? list_[size_t(index)] : nullptr;
}

int32_t TStShellItemList::Add(TStShellItem* item) {
  list_.push_back(item);
  return GetCount() - 1;
}

void TStShellFolderList::Clear() {
  for (TStShellItem* item : list_) delete item;
  list_.clear();
}

TStShellItem* TStShellFolderList::GetShellFolder(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return list_[size_t(index)];
}

int32_t TStShellFolderList::Add(TStShellItem* folder) {
  list_.push_back(folder);
  return GetCount() - 1;
}

// The lookup raises for a bad index before anything is deleted. Emptying a slot twice does no
// harm, as deleting null does nothing.
void TStShellFolderList::Empty(int32_t index) {
  delete GetShellFolder(index);
  list_[size_t(index)] = nullptr;
}

// Relative lists mean something only within one folder, so both items must share the parent that
// item1 supplies.
int CompareAscending(TStShellItem* item1, TStShellItem* item2) {
  return CompareResult(item1->ParentFolder->CompareIDs(0, item1->RelativePidl.get(), item2->RelativePidl.get()));
}

// Swaps the arguments instead of negating the result, so equal items still compare as 0.
int CompareDescending(TStShellItem* item1, TStShellItem* item2) {
  return CompareResult(item1->ParentFolder->CompareIDs(0, item2->RelativePidl.get(), item1->RelativePidl.get()));
}

int CompareByAbsolutePidl(TStShellItem* item1, TStShellItem* item2) {
  return CompareResult(SortFolder->CompareIDs(0, item1->AbsolutePidl.get(), item2->AbsolutePidl.get()));
}
