// What the shell controller asks of the controls it fills: the folder tree, the list view and
// the combo box implement these.
#pragma once
#include <string>

#include "shell/item_id_list.h"

class TTreeNode;
class TStShellItem;
class TStShellItemList;
class TStShellFolderList;

class IStShellTreeView {
public:
  virtual ~IStShellTreeView() = default;
  virtual bool ShowsFiles() const = 0;    // toShowFiles
  virtual bool ShowsHidden() const = 0;   // toShowHidden
  virtual bool AllowsRename() const = 0;  // toAllowRename
  virtual bool ExtendedMenu() const = 0;  // toExtendedMenu
  virtual bool HasFilterItem() const = 0;  // OnFilterItem assigned
  virtual void DoFilterItem(TStShellItem* item, bool& accept) = 0;
  virtual TTreeNode* AddChildNode(TTreeNode* parent, const std::string& text) = 0;
  // Image and selected indexes of a node from the item's icons; its text too when asked.
  virtual void SetNodeAttributes(TTreeNode* node, const ITEMIDLIST* pidl, bool setText) = 0;
  virtual void SetNodeText(TTreeNode* node, const std::string& text) = 0;
  virtual void SetNodeOverlay(TTreeNode* node, int overlay) = 0;
  virtual void SetNodeData(TTreeNode* node, int index) = 0;
  virtual void SetNodeHasChildren(TTreeNode* node, bool hasChildren) = 0;
  virtual TStShellFolderList& FolderList() = 0;
};

class IStShellListView {
public:
  virtual ~IStShellListView() = default;
  virtual bool ShowsHidden() const = 0;       // loShowHidden
  virtual bool AllowsRename() const = 0;      // loAllowRename
  virtual bool ExtendedMenu() const = 0;      // loExtendedMenu
  virtual bool OptimizesDisplay() const = 0;  // Optimization is otDisplay
  virtual bool ReportStyle() const = 0;       // ViewStyle is vsReport
  virtual bool HasFilterItem() const = 0;     // OnFilterItem assigned
  virtual void DoFilterItem(TStShellItem* item, bool& accept) = 0;
  // The list the enumeration appends accepted items to.
  virtual TStShellItemList& ShellItems() = 0;
  virtual void GetItemDetails(TStShellItem* item) = 0;
  virtual bool HasWindow() const = 0;
  // The searching animation, centred in the list view.
  virtual void StartSearchAnimation() = 0;
  virtual void StopSearchAnimation() = 0;
};

class IStShellComboBox {
public:
  virtual ~IStShellComboBox() = default;
  // The entries the enumeration appends folders to.
  virtual TStShellFolderList& Entries() = 0;
};
