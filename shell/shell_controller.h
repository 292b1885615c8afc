// The shell controller that the folder tree, list view and combo box share, and the
// stand-alone enumerator.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/item_id_list.h"
#include "shell/shell_control_links.h"
#include "shell/shell_folder.h"
#include "shell/shell_helpers.h"
#include "shell/shell_item.h"
#include "shell/st_component.h"

class QWidget;
class TSystemImageList;

enum TStShellEnumType : uint8_t { etTree, etList, etCombo, etNone };
enum TStMenuAction : uint8_t { caCopy, caCut, caPaste, caProperties };

// The window that owns the shell's dialogs and menus: the active one.
QWidget* ApplicationWindow();

// Unit routines.
// The absolute list of a path on a folder (the desktop); never cut short.
TPidl PathToPidl(const std::string& path, ShellFolder* folder);
// The folder holding the item of an absolute list; null for the desktop's own list.
ShellFolderPtr BindToParent(const ITEMIDLIST* pidl);
// The same, with the desktop standing in for the parent of the top-level items and of itself.
ShellFolderPtr BindToParentOrDesktop(const ITEMIDLIST* pidl);
// Runs the verb of an action on items of a folder; false when it could not.
bool InvokeVerb(ShellFolder* folder, const ITEMIDLIST* const* pidls, TStMenuAction action, QWidget* window,
                uint32_t count = 1);

// The control that asks for a popup menu: a tree view, a list view, or ({}) anything else.
struct TStPopupSender {
  TStPopupSender() = default;
  TStPopupSender(const IStShellTreeView* tree) : Tree(tree) {}  // NOLINT: converts on purpose
  TStPopupSender(const IStShellListView* list) : List(list) {}  // NOLINT: converts on purpose
  const IStShellTreeView* Tree = nullptr;
  const IStShellListView* List = nullptr;
};

class TStCustomShellController : public TCbComponent {
public:
  explicit TStCustomShellController(void* owner = nullptr);
  ~TStCustomShellController() override;

  void GetFileInfo(const ITEMIDLIST* pidl, uint32_t& attributes, int32_t& iconIndex, int32_t& openIconIndex,
                   std::string& displayName);
  void GetItemInfo(const ITEMIDLIST* pidl, int32_t& iconIndex, int32_t& openIconIndex, int32_t& overlayIndex,
                   std::string& displayName);
  std::string GetDisplayName(ShellFolder* folder, const ITEMIDLIST* pidl, uint32_t flags);
  ShellFolderPtr BindToObject(ShellFolder* folder, const ITEMIDLIST* pidl);
  void Enumerate(const ITEMIDLIST* pidl, TStShellEnumType kind);
  void StartAnimation();
  // Shows the items' context menu; the chosen command's identifier, or -1. The sender's rename
  // and extended-menu options count when it is the controller's TreeView or ListView.
  int ExecutePopup(TStPopupSender sender, ShellFolder* folder, const ITEMIDLIST* const* pidls, uint32_t count,
                   int x, int y, QWidget* window);
  bool RenameItem(TStShellItem* item, const std::string& newName);
  // No property sheet exists: false.
  bool ShowPropertySheet(TStShellItem* item);

  IStShellComboBox* ComboBox = nullptr;
  ShellFolderPtr DesktopFolder;
  const void* DragSource = nullptr;
  TSystemImageList* LargeImages = nullptr;  // the system lists, shared, never freed here
  IStShellListView* ListView = nullptr;
  TStShellItemList Items;
  TSystemImageList* SmallImages = nullptr;
  IStShellTreeView* TreeView = nullptr;
  TTreeNode* ParentNode = nullptr;
  bool Animation = false;  // the list view's searching animation runs
  int32_t SubstituteIconIndex = -1;
  int32_t LinkOverlayIndex = 0;

private:
  void StopAnimation();
  void PlaceInTree(std::unique_ptr<TStShellItem> item, ShellFolder* folder, const ITEMIDLIST* child,
                   uint32_t attributes);
};

enum TStEnumeratorOption : uint8_t { eoIncludeFolders, eoIncludeHidden, eoIncludeNonFolders };
using TStEnumeratorOptionsSet = uint8_t;  // bits 1 << option
enum TStSortDirection : uint8_t { sdAscending, sdDescending, sdToggle };
using TStEnumItemEvent = std::function<void(void* sender, TStShellItem* item, bool& accept)>;

class TStShellEnumerator : public TStCustomShellController {
public:
  explicit TStShellEnumerator(void* owner = nullptr);
  ~TStShellEnumerator() override;

  void DoEnumItem(TStShellItem* item, bool& accept);
  void SetRootFolder(const std::string& value);
  void SetRootPidl(const ITEMIDLIST* pidl);  // not owned
  void SetSpecialRootFolder(TStSpecialRootFolder value);
  void SetSorted(bool value);
  void SetSortDirection(TStSortDirection value);
  void Execute();

  const std::string& GetRootFolder() const { return RootFolder; }
  TStSpecialRootFolder GetSpecialRootFolder() const { return SpecialRootFolder; }
  TStSortDirection GetSortDirection() const { return SortDirection; }
  bool GetSorted() const { return Sorted; }

  TStShellFolder* RootItem = nullptr;  // owned
  TStEnumeratorOptionsSet Options = (1 << eoIncludeFolders) | (1 << eoIncludeNonFolders);
  double ShellVersion = 0;
  TStEnumItemEvent OnEnumItem;
  bool Loading = false;  // set while a form loads the properties

private:
  void Sort();

  std::string RootFolder;
  const ITEMIDLIST* RootPidl = nullptr;
  TPidl ownRootPidl_;  // a list the enumerator made itself
  TStSpecialRootFolder SpecialRootFolder = sfNone;
  bool Sorted = true;
  TStSortDirection SortDirection = sdAscending;
};

// Raises ECbShellError 110 when a special folder needs a newer shell than the given version.
void CheckSpecialFolderVersion(TStSpecialRootFolder folder, double shellVersion);
