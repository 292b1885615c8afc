/*
 * Drives the folder tree view over a private set of folders and checks what it selects, reports,
 * expands and draws. The fixture makes the folders and a form, and a test builds a local tree in
 * that form, so the tree is gone before the form and the namespace are. Reported selections
 * collect in one list, whose length shows reports that are missing or doubled. Checks compare
 * three layers that must agree: the tree's nodes, the shell item behind a node, and the Qt view's
 * model indexes.
 */
#include "shell/shell_tree_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeView>
#include <QWidget>
#include <chrono>
#include <random>

#include "shell/shell_namespace.h"
#include "shell/shell_tree_model.h"
#include "shell/st_errors.h"
#include "tests/shell/blocking_mount_points.h"
#include "tests/shell/shell_test_env.h"

namespace {

struct TSelections {
  // In the order of the reports and not cleared within a test, so an expected size counts
  // everything since the tree was built.
  std::vector<std::string> Paths;
};

class ShellTree : public ::testing::Test {
protected:
  // Below a, folder b holds c and e; c holds d, while e and d are empty. That gives a sorted pair
  // of siblings, a folder with a child and folders without any.
  ShellTree() {
    base_ = ns_.Root() + "/a";
    MakeDir(base_);
    MakeDir(base_ + "/b");
    MakeDir(base_ + "/b/c");
    MakeDir(base_ + "/b/c/d");
    MakeDir(base_ + "/b/e");
    form_.resize(300, 400);
  }
  // As the main window builds it: loaded before its window exists, then parented.
  void Build(TStCustomShellTreeView& tree) {
    // Set before loading, so that a report made during loading or parenting would be counted too.
    tree.OnFolderSelected = [this](void*, TStShellItem* folder) { selected_.Paths.push_back(folder->Path); };
    tree.BeginLoading();
    tree.Loaded();
    tree.SetParentWindow(&form_);
  }
  void Paint() {
    form_.show();
    // Grabbing renders the form at once, so the first paint does not depend on when the window
    // system exposes the window.
    form_.grab();
    QApplication::processEvents();
  }
  // The node and its ancestors as paths, root first: each parent is inserted at the front while
  // walking up.
  static std::vector<std::string> Chain(TStCustomShellTreeView& tree, TTreeNode* node) {
    std::vector<std::string> paths;
    for (; node; node = node->GetParent()) paths.insert(paths.begin(), tree.NodeFolder(node)->Path);
    return paths;
  }

  // Declared first because the constructor takes base_ from it, and so destroyed last, after the
  // form.
  TTestNamespace ns_;
  std::string base_;
  QWidget form_;
  TSelections selected_;
};

TEST_F(ShellTree, SelectFolderExpandsEachLevelAndReportsOnce) {
  TStShellTreeView tree;
  Build(tree);
  ASSERT_TRUE(tree.View());
  EXPECT_TRUE(tree.Started);
  EXPECT_FALSE(tree.View()->rootIsDecorated());
  EXPECT_EQ(tree.View()->indentation(), 19);
  ASSERT_TRUE(tree.TopNode());
  EXPECT_TRUE(tree.TopNode()->Expanded);  // toExpandTopNode

  tree.SelectFolder(base_ + "/b/c");
  // Several levels were expanded on the way to c, yet only the final folder may be reported.
  ASSERT_EQ(selected_.Paths, std::vector<std::string>{base_ + "/b/c"});
  TTreeNode* node = tree.GetSelected();
  ASSERT_TRUE(node);
  EXPECT_EQ(tree.SelectedFolder->Path, base_ + "/b/c");
  EXPECT_TRUE(node->Expanded);  // c itself, with d below
  ASSERT_EQ(node->Count(), 1);
  EXPECT_EQ(node->Item(0)->Text, "d");
  for (TTreeNode* up = node->GetParent(); up; up = up->GetParent()) EXPECT_TRUE(up->Expanded) << up->Text;
  EXPECT_EQ(tree.View()->currentIndex().data().toString().toStdString(), "c");
  Paint();
  EXPECT_EQ(selected_.Paths.size(), 1u);  // the first paint adds none
  EXPECT_TRUE(tree.View()->updatesEnabled());

  // A trailing "/" and a relative path name the same folder.
  tree.SelectFolder(base_ + "/b/e/");
  // The reported path has lost the trailing slash.
  EXPECT_EQ(selected_.Paths.back(), base_ + "/b/e");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The working directory belongs to the whole process, so it is put back before the results are
  // checked.
  ASSERT_EQ(chdir(base_.c_str()), 0);
  tree.SelectFolder("b/c");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(selected_.Paths.back(), base_ + "/b/c");
  // b/c, b/e and b/c again: returning to an earlier folder is a new selection and counts once
  // more.
  EXPECT_EQ(selected_.Paths.size(), 3u);
}

TEST_F(ShellTree, FolderUnderHomeIsReachedThroughHome) {
  MakeDir(ns_.Home() + "/pics");
  MakeDir(ns_.Home() + "/pics/2024");
  TStShellTreeView tree;
  Build(tree);
  tree.SelectFolder(ns_.Home() + "/pics/2024");
  std::vector<std::string> chain = Chain(tree, tree.GetSelected());
  // Root, home, pics and 2024. The home node stands directly below the root, with no nodes for the
  // directories that lead to it on disk.
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[1], ns_.Home());
  EXPECT_EQ(chain[3], ns_.Home() + "/pics/2024");
}

TEST_F(ShellTree, InvalidFolderLeavesTheSelection) {
  TStShellTreeView tree;
  Build(tree);
  tree.SelectFolder(base_ + "/b");
  TTreeNode* before = tree.GetSelected();
  try {
    tree.SelectFolder("/no/such");
    // Reached only when nothing was thrown. It does not end the test, so the checks on the
    // selection below still run.
    ADD_FAILURE();
  } catch (const ECbInvalidFolder& e) {
    EXPECT_EQ(e.ErrorCode, 240);
    EXPECT_STREQ(e.what(), "Invalid folder");
  }
  EXPECT_EQ(tree.GetSelected(), before);
  // The exception must not leave the view with its repainting switched off.
  EXPECT_TRUE(tree.View()->updatesEnabled());
  EXPECT_EQ(selected_.Paths.size(), 1u);

  tree.SelectFolder("");
  EXPECT_EQ(tree.GetSelected(), tree.TopNode());
  EXPECT_EQ(selected_.Paths.back(), ns_.Desktop());
}

TEST_F(ShellTree, RootWithoutDesktopDirectoryIsHome) {
  // Made before the tree, which then takes its root from this namespace and not from the
  // fixture's; the tree is also destroyed first.
  TTestNamespace noDesktop(false);
  TStShellTreeView tree;
  Build(tree);
  tree.SelectFolder("");
  EXPECT_EQ(selected_.Paths.back(), noDesktop.Home());
}

// Build() is not used here: without its loading calls the tree is still not started once it has a
// window, which is the state under test.
TEST_F(ShellTree, StartFolderIsReportedAtTheFirstPaint) {
  TStShellTreeView tree;
  tree.OnFolderSelected = [this](void*, TStShellItem* folder) { selected_.Paths.push_back(folder->Path); };
  tree.SetStartInFolder(base_ + "/b");
  tree.SetParentWindow(&form_);
  EXPECT_FALSE(tree.Started);
  TTreeNode* start = tree.FindNodeByPath(base_ + "/b");
  ASSERT_TRUE(start);  // the start chain was expanded by the fill
  // Moves the selection off the start folder, so that the first paint has to bring it back.
  tree.SetSelected(tree.TopNode());
  EXPECT_EQ(tree.GetSelected(), tree.TopNode());
  EXPECT_TRUE(selected_.Paths.empty());  // silent before the first paint
  Paint();
  EXPECT_TRUE(tree.Started);
  EXPECT_EQ(tree.GetSelected(), start);
  // The new selection, then the explicit report.
  EXPECT_EQ(selected_.Paths, (std::vector<std::string>{base_ + "/b", base_ + "/b"}));
  // The start folder is applied once; a later paint must not report it again.
  Paint();
  EXPECT_EQ(selected_.Paths.size(), 2u);
}

TEST_F(ShellTree, ExpandingAgainDoesNotEnumerateAgain) {
  TStShellTreeView tree;
  Build(tree);
  tree.SelectFolder(base_ + "/b");
  TTreeNode* b = tree.GetSelected();
  // The measure for a repeated enumeration: the count must stay the same after collapsing and
  // expanding, first through the tree and then through the Qt view.
  const int32_t entries = tree.FolderList().GetCount();
  tree.Collapse(b);
  EXPECT_FALSE(b->Expanded);
  tree.Expand(b);
  EXPECT_TRUE(b->Expanded);
  tree.View()->collapse(tree.View()->currentIndex());
  tree.View()->expand(tree.View()->currentIndex());
  EXPECT_EQ(tree.FolderList().GetCount(), entries);
  // A folder without sub-folders loses its button once expanded.
  TTreeNode* d = nullptr;
  tree.SelectFolder(base_ + "/b/c/d");
  d = tree.GetSelected();
  EXPECT_FALSE(d->HasChildren);
  EXPECT_FALSE(d->Expanded);
  // The model has to agree with the node, because QTreeView asks it whether to draw the expand
  // button.
  EXPECT_FALSE(tree.View()->model()->hasChildren(tree.View()->currentIndex()));
}

TEST_F(ShellTree, ViewExpansionFillsThroughTheModel) {
  TStShellTreeView tree;
  Build(tree);
  tree.SelectFolder(base_);
  TTreeNode* a = tree.GetSelected();
  tree.Collapse(a);
  TTreeNode* b = a->Item(0);
  ASSERT_EQ(b->Text, "b");
  // Not read yet: b has no child nodes, but HasChildren is already set so that the view offers a
  // button.
  EXPECT_EQ(b->Count(), 0);
  EXPECT_TRUE(b->HasChildren);
  // The current index is still that of a, so row 0 below it is b.
  QModelIndex index = tree.View()->model()->index(0, 0, tree.View()->currentIndex());
  tree.View()->expand(index);
  ASSERT_EQ(b->Count(), 2);
  EXPECT_EQ(b->Item(0)->Text, "c");  // sorted
  EXPECT_EQ(b->Item(1)->Text, "e");
  EXPECT_TRUE(b->Expanded);
  // Changing the current index in the view itself must reach the tree as a selection and be
  // reported.
  tree.View()->setCurrentIndex(tree.View()->model()->index(1, 0, index));
  EXPECT_EQ(selected_.Paths.back(), base_ + "/b/e");
}

// Every node's Data names an entry whose list is its parent's list plus one id, with its text.
void CheckNodes(TStCustomShellTreeView& tree) {
  // GetNext also visits nodes below collapsed parents, so hidden nodes are checked as well.
  for (TTreeNode* node = tree.TopNode(); node; node = node->GetNext()) {
    TStShellItem* folder = tree.NodeFolder(node);
    ASSERT_TRUE(folder) << node->Text;
    // Getting the same node back also rules out two nodes with equal id lists, since the search
    // can return only one of them.
    EXPECT_EQ(tree.FindNodeByPidl(folder->AbsolutePidl.get()), node);
    if (TTreeNode* parent = node->GetParent()) {
      TPidl up = GetParentPidl(folder->AbsolutePidl.get());
      EXPECT_TRUE(ILIsEqual(up.get(), tree.NodeFolder(parent)->AbsolutePidl.get())) << node->Text;
      EXPECT_EQ(node->Text, folder->DisplayName);
    }
  }
}

TEST_F(ShellTree, NodesKeepTheirFoldersThroughRandomUse) {
  for (const char* name : {"f1", "f2", "f3"}) {
    MakeDir(base_ + "/b/" + name);
    MakeDir(base_ + "/b/" + name + "/x");
  }
  TStShellTreeView tree;
  Build(tree);
  tree.SelectFolder(base_ + "/b");
  // The fixed seed, used with plain remainders and no distribution, repeats the same steps in each
  // run, so a failing step number can be reproduced.
  std::mt19937 random(7);
  for (int step = 0; step < 300; ++step) {
    // Gathered anew for each step, because a step may add or replace nodes and an older pointer
    // may no longer be valid.
    std::vector<TTreeNode*> nodes;
    for (TTreeNode* node = tree.TopNode(); node; node = node->GetNext())
      if (tree.NodeFolder(node)->Path.rfind(ns_.Root(), 0) == 0 || node == tree.TopNode()) nodes.push_back(node);
    // The top node is in the list whatever its path, so the remainder is not taken by zero.
    TTreeNode* node = nodes[random() % nodes.size()];
    // Out of ten draws, three expand, two collapse, three select, one refills the whole tree and
    // one selects f1, f2 or f3 by path.
    switch (random() % 10) {
      case 0: case 1: case 2: tree.Expand(node); break;
      case 3: case 4: tree.Collapse(node); break;
      case 5: case 6: case 7: tree.SetSelected(node); break;
      case 8: tree.FillTree(); tree.SelectFolder(base_ + "/b"); break;
      default: tree.SelectFolder(base_ + "/b/f" + std::to_string(1 + random() % 3)); break;
    }
    CheckNodes(tree);
    // A failed expectation inside CheckNodes does not stop the loop; this ends it at the first bad
    // step and names that step.
    if (HasFailure()) FAIL() << "after step " << step;
  }
}

TEST_F(ShellTree, ComputerRootDoesNotOpenNetworkMounts) {
  const std::string network = ns_.Root() + "/net";
  TBlockingMountPoints blocking({network});
  ns_.SetMounts({MountLine(5, network, "nfs", "server:/export")});
  TStShellTreeView tree;
  Build(tree);
  tree.SetSpecialRootFolder(sfDrives);
  ASSERT_TRUE(tree.TopNode());
  EXPECT_EQ(tree.TopNode()->Text, "Computer");
  // The collapse makes sure that the next call really expands the root.
  tree.Collapse(tree.TopNode());
  tree.Expand(tree.TopNode());
  std::vector<std::string> names;
  for (int i = 0; i < tree.TopNode()->Count(); ++i) names.push_back(tree.TopNode()->Item(i)->Text);
  EXPECT_EQ(names, (std::vector<std::string>{"File System", "net"}));
  // The network mount gets its button without being read, so its children are assumed and not
  // looked up.
  EXPECT_TRUE(tree.TopNode()->Item(1)->HasChildren);
  EXPECT_FALSE(blocking.Touched());
}

class TCompressedTree : public TStShellTreeView {
protected:
  // Compression is the same for each folder, which leaves the option, the selected state and the
  // volume to decide the colour.
  bool IsFolderCompressed(TStShellItem*) override { return true; }
};

TEST_F(ShellTree, CompressedFoldersTakeTheirColour) {
  const std::string usb = ns_.Root() + "/usb";
  MakeDir(usb);
  MakeDir(usb + "/photos");
  // Together with the mount line for sdc1 below, the removable flag of sdc makes usb a removable
  // volume.
  MakeDir(ns_.Env().SysBlock + "/sdc");
  MakeFile(ns_.Env().SysBlock + "/sdc/removable", "1\n");
  ns_.SetMounts({MountLine(9, usb, "vfat", "/dev/sdc1")});
  TCompressedTree tree;
  Build(tree);
  tree.SetOptions(tree.GetOptions() + TStTreeOptionsSet{toColorCompressed});
  tree.SetCompressedColor(0x0000FF);  // red
  tree.SelectFolder(base_ + "/b");
  TTreeNode* b = tree.GetSelected();
  tree.SelectFolder(usb + "/photos");
  TTreeNode* photos = tree.GetSelected();
  // The colour goes in as -1, so getting -1 back means that the tree left the default alone.
  auto colour = [&](TTreeNode* node, bool selected) {
    bool defaultDraw = true;
    TColor c = -1;
    tree.DoCustomDrawItem(&tree, node, selected, defaultDraw, c);
    return c;
  };
  EXPECT_EQ(colour(b, false), 0x0000FF);
  EXPECT_EQ(colour(b, true), -1);
  EXPECT_EQ(colour(photos, false), -1);  // on a removable volume
  // The view's delegate draws with it.
  struct TOpenDelegate : TShellTreeDelegate {
    using TShellTreeDelegate::TShellTreeDelegate;
    using TShellTreeDelegate::initStyleOption;
  } delegate(tree, nullptr);
  // Selects another folder, so b is drawn as an unselected row, the case that takes the colour.
  tree.SelectFolder(usb);
  QStyleOptionViewItem option;
  QModelIndex index = static_cast<TShellTreeModel*>(tree.View()->model())->IndexOf(b);
  delegate.initStyleOption(&option, index);
  // A TColor keeps red in its lowest byte, so 0x0000FF turns into QColor(255, 0, 0).
  EXPECT_EQ(option.palette.color(QPalette::Text), QColor(255, 0, 0));
  tree.SetOptions(tree.GetOptions() - TStTreeOptionsSet{toColorCompressed});
  EXPECT_EQ(colour(b, false), -1);
}

TEST_F(ShellTree, NodesSurviveTheWindow) {
  TStShellTreeView tree;
  Build(tree);
  tree.SelectFolder(base_ + "/b/c");
  const int32_t entries = tree.FolderList().GetCount();
  TTreeNode* c = tree.GetSelected();
  // Taking the parent away destroys the view but not the nodes; Recreating stays set until there
  // is a window again.
  tree.SetParentWindow(nullptr);
  EXPECT_FALSE(tree.View());
  EXPECT_TRUE(tree.Recreating);
  tree.SetParentWindow(&form_);
  ASSERT_TRUE(tree.View());
  EXPECT_FALSE(tree.Recreating);
  // The same pointer as before: the nodes were kept, not built again from the disk.
  EXPECT_EQ(tree.GetSelected(), c);
  EXPECT_EQ(tree.FolderList().GetCount(), entries);
  EXPECT_EQ(tree.View()->currentIndex().data().toString().toStdString(), "c");
  // The new view starts out collapsed, so the expansion must be carried over from the nodes.
  EXPECT_TRUE(tree.View()->isExpanded(tree.View()->currentIndex()));
}

}  // namespace

namespace {

TEST_F(ShellTree, ListViewFolderCreateAddsASortedNode) {
  TStShellTreeView tree;
  Build(tree);
  tree.SelectFolder(base_ + "/b");
  TTreeNode* b = tree.GetSelected();
  ASSERT_EQ(b->Count(), 2);
  MakeDir(base_ + "/b/d-new");
  TStShellFolder created(base_ + "/b/d-new", tree.Controller);
  tree.ListViewFolderCreate(&created);
  ASSERT_EQ(b->Count(), 3);
  // Sorted between c and e, not appended at the end.
  EXPECT_EQ(b->Item(1)->Text, "d-new");
  CheckNodes(tree);
  EXPECT_TRUE(tree.ListViewFolderChange(&created, true));
  EXPECT_EQ(tree.SelectedFolder->Path, base_ + "/b/d-new");
  // The flag must be down again after the call.
  EXPECT_FALSE(tree.ListViewChanging);
  MakeDir(ns_.Home() + "/never-shown");
  // This folder exists on disk, but the tree has no node for it, so the change is answered with
  // false.
  TStShellFolder outside(ns_.Home() + "/never-shown", tree.Controller);
  EXPECT_FALSE(tree.ListViewFolderChange(&outside, true));
}

}  // namespace
