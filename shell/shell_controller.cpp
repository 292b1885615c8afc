/*
 * Binds, enumerates, renames and runs commands on shell items for the tree, list view and combo
 * box linked to a controller. Enumerate opens a folder, turns its children into items and hands
 * them to the control that the kind names; when that control is not linked, the items are made and
 * freed again. Tree nodes go under the node ParentNode holds at that moment. An item keeps its
 * absolute list, its list relative to the parent and the parent folder itself, and renaming and
 * properties work through that parent.
 */
#include "shell/shell_controller.h"

#include <QApplication>
#include <QGuiApplication>
#include <algorithm>

#include "shell/context_menu.h"
#include "shell/namespace_mounts.h"
#include "shell/shell_file_info.h"
#include "shell/shell_namespace.h"
#include "shell/st_errors.h"
#include "shell/st_messages.h"
#include "shell/system_image_list.h"

namespace {

// Indexed by TStMenuAction, so the order must follow the enum: caProperties is 3 and picks
// "properties".
const char* const kVerbs[] = {"copy", "cut", "paste", "properties"};

bool ShiftDown() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

}  // namespace

QWidget* ApplicationWindow() { return QApplication::activeWindow(); }

TPidl PathToPidl(const std::string& path, ShellFolder* folder) {
  return folder ? folder->ParseDisplayName(path) : nullptr;
}

ShellFolderPtr BindToParent(const ITEMIDLIST* pidl) {
  if (!pidl) return nullptr;
  TPidl parent = GetParentPidl(pidl);
  return SHGetDesktopFolder()->BindToObject(parent.get());
}

ShellFolderPtr BindToParentOrDesktop(const ITEMIDLIST* pidl) {
  ShellFolderPtr parent = BindToParent(pidl);
  return parent ? parent : SHGetDesktopFolder();
}

// The lists must be relative to the folder. The verb goes by name, so the menu need not be queried
// for command numbers first.
bool InvokeVerb(ShellFolder* folder, const ITEMIDLIST* const* pidls, TStMenuAction action, QWidget* window,
                uint32_t count) {
  if (!folder) return false;
  std::shared_ptr<ShellContextMenu> menu = folder->GetUIObjectOf(window, count, pidls);
  if (!menu) return false;
  TCMInvokeCommandInfo info;
  info.hwnd = window;
  info.Verb = kVerbs[action];
  return menu->InvokeCommand(info);
}

TStCustomShellController::TStCustomShellController(void* owner) : TCbComponent(owner) {
  DesktopFolder = SHGetDesktopFolder();
  SmallImages = LargeImages = &TSystemImageList::Instance();
  LinkOverlayIndex = TSystemImageList::kLinkOverlay;
  SubstituteIconIndex = -1;
}

TStCustomShellController::~TStCustomShellController() = default;

// When the shell gives no information the outputs stay untouched, so callers set their own
// defaults beforehand.
void TStCustomShellController::GetFileInfo(const ITEMIDLIST* pidl, uint32_t& attributes, int32_t& iconIndex,
                                           int32_t& openIconIndex, std::string& displayName) {
  TSHFileInfo info;
  // SHGFI_ATTR_SPECIFIED makes this field an input too: just these three attributes are looked up,
  // and no others can be read from the result.
  info.dwAttributes = SFGAO_FOLDER | SFGAO_SHARE | SFGAO_LINK;
  if (!SHGetFileInfoA(pidl, 0, info,
                      SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_ATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_ATTR_SPECIFIED))
    return;
  // The substitute replaces icon 2 alone, and just when one is set: with a substitute of 40, icon
  // 2 becomes 40 and icon 3 stays 3.
  iconIndex = SubstituteIconIndex != -1 && info.iIcon == 2 ? SubstituteIconIndex : info.iIcon;
  displayName = info.szDisplayName;
  attributes = info.dwAttributes;
  // The closed icon serves as the open one for items that are not folders, and for folders whose
  // second lookup fails.
  openIconIndex = iconIndex;
  if (attributes & SFGAO_FOLDER) {
    TSHFileInfo open;
    if (SHGetFileInfoA(pidl, 0, open, SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_OPENICON)) openIconIndex = open.iIcon;
  }
}

void TStCustomShellController::GetItemInfo(const ITEMIDLIST* pidl, int32_t& iconIndex, int32_t& openIconIndex,
                                           int32_t& overlayIndex, std::string& displayName) {
  // Zero matters here: if GetFileInfo fails, no attribute is set and the overlay comes out as -1.
  uint32_t attributes = 0;
  GetFileInfo(pidl, attributes, iconIndex, openIconIndex, displayName);
  // Sharing wins over being a link: a shared link gets overlay 0, not 1.
  overlayIndex = (attributes & SFGAO_SHARE) ? 0 : (attributes & SFGAO_LINK) ? 1 : -1;
}

std::string TStCustomShellController::GetDisplayName(ShellFolder* folder, const ITEMIDLIST* pidl, uint32_t flags) {
  std::string name;
  if (!folder || !folder->GetDisplayNameOf(pidl, flags, name)) return "";
  return name;
}

ShellFolderPtr TStCustomShellController::BindToObject(ShellFolder* folder, const ITEMIDLIST* pidl) {
  return folder ? folder->BindToObject(pidl) : nullptr;
}

void TStCustomShellController::StartAnimation() {
  // Without a window nothing starts and the flag stays false, so StopAnimation does not stop what
  // never ran.
  if (!ListView || !ListView->HasWindow()) return;
  ListView->StartSearchAnimation();
  Animation = true;
}

void TStCustomShellController::StopAnimation() {
  if (!Animation) return;
  if (ListView) ListView->StopSearchAnimation();
  Animation = false;
}

void TStCustomShellController::Enumerate(const ITEMIDLIST* pidl, TStShellEnumType kind) {
  ShellFolderPtr folder;
  // The last identifier of the list is bound on its parent. Without a parent the whole list is
  // tried on the desktop, then the desktop itself is taken. A parent that binds while its child
  // does not leaves the folder null, which ends the call.
  if (ShellFolderPtr parent = BindToParent(pidl))
    folder = parent->BindToObject(ILFindLastID(pidl));
  else if (!(folder = DesktopFolder->BindToObject(pidl)))
    folder = DesktopFolder;  // the desktop's own list
  if (!folder) return;

  // The combo box gets folders alone, without hidden ones; the tree adds files and hidden items by
  // its options, while the list view always gets files.
  uint32_t flags = SHCONTF_FOLDERS;
  if (kind == etTree && TreeView) {
    if (TreeView->ShowsFiles()) flags |= SHCONTF_NONFOLDERS;
    if (TreeView->ShowsHidden()) flags |= SHCONTF_INCLUDEHIDDEN;
  } else if (kind == etList) {
    flags |= SHCONTF_NONFOLDERS;
    if (ListView && ListView->ShowsHidden()) flags |= SHCONTF_INCLUDEHIDDEN;
  }
  std::unique_ptr<ShellEnumIDList> children = folder->EnumObjects(flags);
  if (!children) return;
  if (kind == etList) {
    TSHFileInfo info;
    // The searching animation is for folders outside the file system, whose listing can take long.
    if (SHGetFileInfoA(pidl, 0, info, SHGFI_PIDL | SHGFI_ATTRIBUTES | SHGFI_DISPLAYNAME) &&
        !(info.dwAttributes & SFGAO_FILESYSTEM))
      StartAnimation();
  }

  while (TPidl child = children->Next()) {
    StopAnimation();  // the first item found ends it
    const ITEMIDLIST* relative = child.get();
    // The bits going in are the question and those coming back the answer. Subfolders are asked
    // about for the tree alone, since PlaceInTree is what reads that bit.
    uint32_t attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_SHARE | (kind == etTree ? uint32_t(SFGAO_HASSUBFOLDER) : 0u);
    folder->GetAttributesOf(1, &relative, attributes);

    std::unique_ptr<TStShellItem> item(kind == etList ? new TStShellItem(this) : new TStShellFolder(this));
    // The child's list is freed at the end of the pass, so the item gets copies of its own.
    item->AbsolutePidl.reset(ILCombine(pidl, relative));
    item->RelativePidl.reset(ILClone(relative));
    item->Path = GetDisplayName(folder.get(), relative, SHGDN_FORPARSING);
    item->IsFileSystem = attributes & SFGAO_FILESYSTEM;
    item->IsFileSysFolder = item->IsFileSystem && (attributes & SFGAO_FOLDER);
    item->IsFileSysFile = item->IsFileSystem && !(attributes & SFGAO_FOLDER);
    item->ParentFolder = folder;
    // Icons and overlay are fetched here only if the list view optimizes its display; otherwise
    // just the name is read.
    if (kind == etList && ListView && ListView->OptimizesDisplay())
      GetItemInfo(item->AbsolutePidl.get(), item->IconIndex, item->OpenIconIndex, item->OverlayIconIndex,
                  item->DisplayName);
    else
      item->DisplayName = GetDisplayName(folder.get(), relative, SHGDN_NORMAL);
    item->DisplayName = NetworkDisplayName(item->Path, item->DisplayName);

    if (kind == etList && ListView) {
      item->OwnerList = &ListView->ShellItems().List();
      bool accept = true;
      if (ListView->HasFilterItem()) ListView->DoFilterItem(item.get(), accept);
      if (accept) {
        // After release the item is no longer freed by this loop, while a rejected one is freed at
        // the end of the pass.
        TStShellItem* placed = item.release();
        ListView->ShellItems().Add(placed);
        if (ListView->ReportStyle()) ListView->GetItemDetails(placed);
      }
    } else if (kind == etTree && TreeView) {
      PlaceInTree(std::move(item), folder.get(), relative, attributes);
    } else if (kind == etCombo && ComboBox) {
      // If this lookup fails, the name read above stays.
      GetItemInfo(item->AbsolutePidl.get(), item->IconIndex, item->OpenIconIndex, item->OverlayIconIndex,
                  item->DisplayName);
      ComboBox->Entries().Add(item.release());
    }
  }
  // Needed for an empty folder, where the loop body never ran to stop the animation.
  StopAnimation();
}

void TStCustomShellController::PlaceInTree(std::unique_ptr<TStShellItem> owned, ShellFolder* folder,
                                           const ITEMIDLIST* child, uint32_t attributes) {
  bool accept = true;
  if (TreeView->HasFilterItem()) TreeView->DoFilterItem(owned.get(), accept);
  if (!accept) return;
  TStShellItem* item = owned.get();
  TTreeNode* node = TreeView->AddChildNode(ParentNode, item->DisplayName);
  TreeView->SetNodeAttributes(node, item->AbsolutePidl.get(), false);
  TreeView->SetNodeText(node, item->DisplayName);
  // The same overlay numbers as in GetItemInfo: 0 shared, 1 link, -1 none.
  TreeView->SetNodeOverlay(node, item->GetIsShared() ? 0 : item->GetIsLink() ? 1 : -1);
  item->OwnerList = &TreeView->FolderList().List();
  // The node stores the index that Add returns, which ties it to its item in the folder list.
  TreeView->SetNodeData(node, TreeView->FolderList().Add(owned.release()));

  // Removable, optical and network drives, and ordinary folders, are marked without opening.
  const bool subFolders = attributes & SFGAO_HASSUBFOLDER;
  if (subFolders) {
    uint32_t type = GetDriveTypeA(item->Path);
    // DRIVE_NO_ROOT_DIR is the answer for a path that is no drive root, which is how ordinary
    // folders come in here.
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_CDROM) {
      TreeView->SetNodeHasChildren(node, true);
      return;
    }
  }
  if ((TreeView->ShowsFiles() && (attributes & SFGAO_FOLDER)) || subFolders) {
    ShellFolderPtr sub = folder->BindToObject(child);
    if (sub && sub->EnumObjects(SHCONTF_FOLDERS)) TreeView->SetNodeHasChildren(node, true);
  }
}

int TStCustomShellController::ExecutePopup(TStPopupSender sender, ShellFolder* folder,
                                           const ITEMIDLIST* const* pidls, uint32_t count, int x, int y,
                                           QWidget* window) {
  if (!folder) return -1;
  std::shared_ptr<ShellContextMenu> menu = folder->GetUIObjectOf(window, count, pidls);
  if (!menu) return -1;
  uint32_t flags = CMF_EXPLORE;
  // The null test keeps a sender of {} from matching an unlinked tree, which would then be
  // dereferenced.
  if (TreeView && sender.Tree == TreeView) {
    if (TreeView->AllowsRename()) flags |= CMF_CANRENAME;
    if (TreeView->ExtendedMenu() && ShiftDown()) flags |= CMF_EXTENDED;
  } else if (ListView && sender.List == ListView) {
    if (ListView->AllowsRename()) flags |= CMF_CANRENAME;
    if (ListView->ExtendedMenu() && ShiftDown()) flags |= CMF_EXTENDED;
  }
  // Identifiers start at 1, which leaves 0 to mean that nothing was chosen.
  std::vector<TMenuEntry> entries = menu->QueryContextMenu(1, 0x7FFF, flags);
  uint32_t chosen = MenuChooser().Choose(entries, x, y, window);
  if (chosen == 0) return -1;
  TCMInvokeCommandInfo info;
  info.hwnd = window;
  // The offset counts from the first identifier: choosing 5 runs offset 4, while 5 is returned.
  info.VerbOffset = int(chosen) - 1;
  menu->InvokeCommand(info);
  return int(chosen);
}

bool TStCustomShellController::RenameItem(TStShellItem* item, const std::string& newName) {
  if (!item || !item->GetCanRename()) return false;
  // An unchanged name counts as not renamed and does not reach the folder.
  if (newName == GetDisplayName(item->ParentFolder.get(), item->RelativePidl.get(), SHGDN_NORMAL)) return false;
  TPidl renamed;
  bool ok = item->ParentFolder->SetNameOf(ApplicationWindow(), item->RelativePidl.get(), newName, SHGDN_NORMAL,
                                          &renamed);
  // The new relative list must be in place before the path is read from it. The absolute list is
  // the old parent plus the new last identifier. If no new list comes back, the item keeps its old
  // name and lists.
  if (renamed) {
    item->RelativePidl.reset(ILClone(renamed.get()));
    TPidl parent = GetParentPidl(item->AbsolutePidl.get());
    item->AbsolutePidl.reset(ILCombine(parent.get(), renamed.get()));
    item->Path = GetDisplayName(item->ParentFolder.get(), item->RelativePidl.get(), SHGDN_FORPARSING);
    item->DisplayName = newName;
  }
  return ok;
}

bool TStCustomShellController::ShowPropertySheet(TStShellItem* item) {
  if (!item || !item->GetHasPropSheet()) return false;
  const ITEMIDLIST* relative = item->RelativePidl.get();
  // The outcome of the verb is not passed on: true means that the item has a sheet.
  InvokeVerb(item->ParentFolder.get(), &relative, caProperties, ApplicationWindow(), 1);
  return true;
}
