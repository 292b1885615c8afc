// Recording stand-ins for the folder tree, the list view and the combo box.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QPoint>

#include "shell/context_menu.h"
#include "shell/shell_control_links.h"
#include "shell/shell_item.h"

// Keeps the tree as a flat vector. A TTreeNode pointer here is no address but the node's position
// plus one, so it must never be dereferenced, only passed back to this class.
class TTreeDouble : public IStShellTreeView {
public:
  struct Node {
    // The number of the parent node counted from one, or 0 for a node added without a parent.
    intptr_t parent = 0;
    std::string text;
    // Both start at values that mean "not set yet". The overlay starts at -2 so that a node
    // explicitly given -1 can be told from one that was never given an overlay.
    int data = -1, overlay = -2;
    bool hasChildren = false, attributesSet = false;
  };

  bool ShowsFiles() const override { return showFiles; }
  bool ShowsHidden() const override { return showHidden; }
  bool AllowsRename() const override { return allowRename; }
  bool ExtendedMenu() const override { return false; }
  // True only while a filter is set. Calling an empty std::function throws, so a caller has to ask
  // here before DoFilterItem.
  bool HasFilterItem() const override { return bool(filter); }
  void DoFilterItem(TStShellItem* item, bool& accept) override { filter(item, accept); }
  TTreeNode* AddChildNode(TTreeNode* parent, const std::string& text) override {
    nodes.push_back({reinterpret_cast<intptr_t>(parent), text});
    // The size is taken after the push, so the first node gets 1 and no node gets the null handle.
    return reinterpret_cast<TTreeNode*>(intptr_t(nodes.size()));
  }
  void SetNodeAttributes(TTreeNode* node, const ITEMIDLIST*, bool) override { At(node).attributesSet = true; }
  void SetNodeText(TTreeNode* node, const std::string& text) override { At(node).text = text; }
  void SetNodeOverlay(TTreeNode* node, int overlay) override { At(node).overlay = overlay; }
  void SetNodeData(TTreeNode* node, int index) override { At(node).data = index; }
  void SetNodeHasChildren(TTreeNode* node, bool value) override { At(node).hasChildren = value; }
  TStShellFolderList& FolderList() override { return folders; }

  // The node of a text, or null.
  const Node* Find(const std::string& text) const {
    // The first match wins when texts repeat. The pointer lasts only until the next AddChildNode,
    // which may move the vector's elements.
    for (const Node& n : nodes)
      if (n.text == text) return &n;
    return nullptr;
  }

  bool showFiles = false, showHidden = false, allowRename = true;
  std::function<void(TStShellItem*, bool&)> filter;
  std::vector<Node> nodes;
  TStShellFolderList folders;

private:
  // Undoes the offset of AddChildNode: handle 1 is nodes[0]. There is no range check, so the
  // handle must come from this same object.
  Node& At(TTreeNode* node) { return nodes[size_t(reinterpret_cast<intptr_t>(node) - 1)]; }
};

// Writes filter, details and animation calls into one list, so a test can compare their order as
// well as their presence. The plain queries leave no trace there.
class TListViewDouble : public IStShellListView {
public:
  bool ShowsHidden() const override { return showHidden; }
  bool AllowsRename() const override { return allowRename; }
  bool ExtendedMenu() const override { return false; }
  bool OptimizesDisplay() const override { return optimizeDisplay; }
  bool ReportStyle() const override { return report; }
  bool HasFilterItem() const override { return bool(filter); }
  void DoFilterItem(TStShellItem* item, bool& accept) override {
    // Logged before the filter runs, so an item that is refused, or whose filter throws, is still
    // on record.
    calls.push_back("filter " + item->DisplayName);
    filter(item, accept);
  }
  TStShellItemList& ShellItems() override { return items; }
  void GetItemDetails(TStShellItem* item) override { calls.push_back("details " + item->DisplayName); }
  bool HasWindow() const override { return hasWindow; }
  void StartSearchAnimation() override { calls.push_back("start animation"); }
  void StopSearchAnimation() override { calls.push_back("stop animation"); }

  bool showHidden = false, allowRename = false, optimizeDisplay = false, report = false, hasWindow = true;
  std::function<void(TStShellItem*, bool&)> filter;
  std::vector<std::string> calls;
  TStShellItemList items;
};

class TComboDouble : public IStShellComboBox {
public:
  TStShellFolderList& Entries() override { return entries; }
  TStShellFolderList entries;
};

// The shell menu's choice, scripted: remembers what was offered and where.
class ScriptedChooser : public TMenuChooser {
public:
  // Opens no menu. Each call replaces what the last one stored, and the answer is returned whether
  // or not the entries contain it.
  uint32_t Choose(const std::vector<TMenuEntry>& entries, int x, int y, QWidget*) override {
    shown = entries;
    at = QPoint(x, y);
    return answer;
  }
  uint32_t answer = 0;
  std::vector<TMenuEntry> shown;
  QPoint at;
};
