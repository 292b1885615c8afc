// The folder tree with the user's files: folders that are never deleted, names that are not
// UTF-8 left alone by the editor, and the nodes following bursts, moves and empty folders.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <map>

#include "shell/change_notify_hub.h"
#include "shell/namespace_objects.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_model.h"
#include "shell/shell_tree_view.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/shell/shell_test_env.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void Key(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  return Sorted(names);
}

// A tree over a private namespace, shown in a form.
class TreeFixture : public ::testing::Test {
protected:
  explicit TreeFixture(bool withDesktop = true) : ns_(withDesktop) {
    base_ = ns_.Home() + "/a";
    for (const char* dir : {"", "/b", "/b/c", "/b/e"}) MakeDir(base_ + dir);
    form_.resize(300, 400);
    // Not a wait for an event: reports left over from an earlier test's folders drain first.
    Pump(60);
    tree_.OnFolderSelected = [this](void*, TStShellItem* folder) { reported_.push_back(folder->Path); };
  }
  void Show() {
    tree_.BeginLoading();
    tree_.Loaded();
    tree_.SetParentWindow(&form_);
    form_.show();
  }
  TTreeNode* Node(const std::string& path) { return tree_.FindNodeByPath(path); }
  // Waits until every change made so far has been through the tree: the reports of a marker
  // folder made in the expanded top folder come after theirs.
  void SettleBehindMarker(int ms = 5000) {
    const std::string marker = base_ + "/~settled";
    MakeDir(marker);
    ASSERT_TRUE(PumpUntil([&] { return Node(marker) != nullptr; }, ms));
    ASSERT_EQ(rmdir(marker.c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return Node(marker) == nullptr; }, ms));
  }
  std::vector<std::string> Texts(const std::string& path) {
    std::vector<std::string> texts;
    TTreeNode* node = Node(path);
    for (int i = 0; node && i < node->Count(); ++i) texts.push_back(node->Item(i)->Text);
    return Sorted(texts);
  }
  // The first node of that kind (and path, when given) among the root and two levels below.
  TTreeNode* NodeOfKind(TShellObjectKind kind, const std::string& path = "") {
    std::vector<TTreeNode*> level{tree_.TopNode()};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
      std::vector<TTreeNode*> next;
      for (TTreeNode* node : level) {
        TStShellItem* folder = tree_.NodeFolder(node);
        std::optional<TShellObject> object = ShellNamespace()->ResolveAbsolute(folder->AbsolutePidl.get());
        if (object && object->Kind == kind && (path.empty() || folder->Path == path)) return node;
        if (depth < 2) {
          tree_.Expand(node);
          for (int i = 0; i < node->Count(); ++i) next.push_back(node->Item(i));
        }
      }
      level = next;
    }
    return nullptr;
  }

  TTestNamespace ns_;
  TScriptedFileOpUI ui_;
  std::unique_ptr<IFileOpSystem> system_ = MakeNamespaceFileOpSystem();
  TRecordingRunner runner_{&ui_, system_.get()};
  std::string base_;
  QWidget form_;
  TStShellTreeView tree_;
  std::vector<std::string> reported_;
};

class TreeWithoutDesktop : public TreeFixture {
protected:
  TreeWithoutDesktop() : TreeFixture(false) {
    ns_.SetMounts({MountLine(40, Volume(), "ext4", "/dev/sdz1")});
    MakeDir(Volume());
    MakeFile(Volume() + "/on-volume.jpg", "V");
    MakeFile(ns_.Home() + "/at-home.jpg", "H");
    Show();
  }
  std::string Volume() const { return ns_.Root() + "/vol"; }
};

TEST_F(TreeWithoutDesktop, FoldersThatCannotBeDeletedStay) {
  ASSERT_EQ(tree_.NodeFolder(tree_.TopNode())->Path, ns_.Home());  // the root is the home folder
  ui_.PermanentDelete = true;  // whatever is asked, the answer would be yes
  struct Case {
    const char* label;
    TTreeNode* node;
  } cases[] = {
      {"root", tree_.TopNode()},
      {"home", NodeOfKind(TShellObjectKind::Home)},
      {"volume", NodeOfKind(TShellObjectKind::Volume, Volume())},
      {"trash", NodeOfKind(TShellObjectKind::Trash)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.node);
    tree_.SetSelected(c.node);
    for (bool undo : {true, false}) EXPECT_FALSE(tree_.DeleteFolder(undo, undo));
    EXPECT_EQ(runner_.Requests.size(), 0u);
    EXPECT_TRUE(Exists(ns_.Home() + "/at-home.jpg"));
    EXPECT_TRUE(Exists(base_ + "/b/c"));
    EXPECT_TRUE(Exists(Volume() + "/on-volume.jpg"));
  }
  // An ordinary folder still goes to the Trash.
  tree_.SelectFolder(base_ + "/b/c");
  EXPECT_TRUE(tree_.DeleteFolder(true, false));
  EXPECT_FALSE(Exists(base_ + "/b/c"));
  EXPECT_TRUE(Exists(ns_.Env().DataHome + "/Trash/files/c"));
}

class TreeEditing : public TreeFixture {
protected:
  TreeEditing() { Show(); }
};

TEST_F(TreeEditing, AnUnchangedNameThatIsNotUtf8StaysByteForByte) {
  const std::string latin1 = base_ + "/b/Fotos-M\xFCnchen";
  MakeDir(latin1);
  QLineEdit elsewhere(&form_);
  elsewhere.show();
  enum { Enter, FocusLoss, ClickThenFocusLoss };
  for (int way : {Enter, FocusLoss, ClickThenFocusLoss}) {
    SCOPED_TRACE(way);
    tree_.SelectFolder(latin1);
    reported_.clear();
    tree_.View()->setFocus();
    if (way == ClickThenFocusLoss)
      tree_.View()->edit(tree_.View()->currentIndex());  // as a click on the selected text does
    else
      Key(tree_.View(), Qt::Key_F2);
    auto* editor = tree_.View()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->setFocus();
    if (way == Enter)
      Key(editor, Qt::Key_Return);
    else
      elsewhere.setFocus();
    QApplication::sendPostedEvents();
    SettleBehindMarker();  // a rename, had there been one, would have been reported by now
    EXPECT_TRUE(Exists(latin1));
    EXPECT_EQ(SubFolders(base_ + "/b"), (std::vector<std::string>{"Fotos-M\xFCnchen", "c", "e"}));
    EXPECT_TRUE(reported_.empty());
  }
  // A typed name still renames.
  tree_.SelectFolder(latin1);
  tree_.View()->setFocus();
  Key(tree_.View(), Qt::Key_F2);
  auto* editor = tree_.View()->findChild<QLineEdit*>();
  ASSERT_TRUE(editor);
  editor->setText("Fotos");
  Key(editor, Qt::Key_Return);
  EXPECT_TRUE(PumpUntil([&] { return Exists(base_ + "/b/Fotos"); }));
  EXPECT_FALSE(Exists(latin1));
}

TEST_F(TreeEditing, EditingRaisesOnEditingWhoseAnswerIsNotUsed) {
  tree_.SelectFolder(base_ + "/b/c");
  std::vector<TTreeNode*> asked;
  tree_.OnEditing = [&](void*, TTreeNode* node, bool& allow) {
    asked.push_back(node);
    allow = false;
  };
  tree_.View()->setFocus();
  Key(tree_.View(), Qt::Key_F2);
  EXPECT_EQ(asked, std::vector<TTreeNode*>{Node(base_ + "/b/c")});
  EXPECT_TRUE(tree_.View()->findChild<QLineEdit*>());
}

TEST_F(TreeEditing, AClickExpandsTheSelectionWithHotTrackAndWithoutAutoExpand) {
  MakeDir(base_ + "/b/c/inner");
  for (bool hotTrack : {false, true}) {
    tree_.SelectFolder(base_ + "/b");
    tree_.Collapse(Node(base_ + "/b"));
    tree_.HotTrack = hotTrack;
    const QRect row = tree_.View()->visualRect(tree_.View()->currentIndex());
    QMouseEvent press(QEvent::MouseButtonPress, row.center(), tree_.View()->viewport()->mapToGlobal(row.center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree_.View()->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, row.center(),
                        tree_.View()->viewport()->mapToGlobal(row.center()), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(tree_.View()->viewport(), &release);
    EXPECT_EQ(Node(base_ + "/b")->Expanded, hotTrack);
  }
}

class TreeChanges : public TreeFixture {
protected:
  TreeChanges() { Show(); }
  // The queue drained, and a marker folder's reports, made after every change so far, handled.
  // Bursts of thousands of folders take long under a sanitizer on a busy machine.
  void Settle() {
    ASSERT_TRUE(PumpUntil([&] { return tree_.Notification()->QueueCount() == 0; }, 60000));
    SettleBehindMarker(60000);
    ASSERT_TRUE(PumpUntil([&] { return tree_.Notification()->QueueCount() == 0; }, 60000));
  }
};

TEST_F(TreeChanges, ABurstOfFoldersBeyondTheQueueLimitEndsAsTheDiskIs) {
  ASSERT_EQ(tree_.GetMaxNotifications(), 5);
  ASSERT_FALSE(tree_.GetOptions().Contains(toShowFiles));
  tree_.SelectFolder(base_ + "/b/e");
  tree_.SelectFolder(base_ + "/b");
  ASSERT_TRUE(Node(base_ + "/b")->Expanded);
  std::vector<std::string> made{"c", "e"};
  for (int i = 0; i < 10000; ++i) {
    made.push_back("n" + std::to_string(i));
    MakeDir(base_ + "/b/" + made.back());
  }
  EXPECT_TRUE(PumpUntil([&] { return Texts(base_ + "/b") == Sorted(made); }, 60000));
  Settle();
  EXPECT_EQ(Texts(base_ + "/b"), Sorted(made));
  EXPECT_TRUE(Node(base_ + "/b")->Expanded);
  ASSERT_TRUE(tree_.GetSelected());
  EXPECT_EQ(tree_.NodeFolder(tree_.GetSelected())->Path, base_ + "/b");
  for (int i = 0; i < 10000; ++i) rmdir((base_ + "/b/n" + std::to_string(i)).c_str());
  EXPECT_TRUE(PumpUntil([&] { return Texts(base_ + "/b") == std::vector<std::string>{"c", "e"}; }, 60000));
  Settle();
  EXPECT_EQ(Texts(base_ + "/b"), (std::vector<std::string>{"c", "e"}));
}

// A folder of 8,000 sub-folders shown, while folders are made and removed one by one beside it:
// each new node goes to its place among its siblings and no list is sorted again, so the
// comparisons of nodes follow what changed, not the shown folder (whose sort alone takes ~100,000).
TEST_F(TreeChanges, FoldersMadeBesideALargeShownFolderCostWhatChanged) {
  const std::string big = base_ + "/b/big";
  MakeDir(big);
  for (int i = 0; i < 8000; ++i) MakeDir(big + "/s" + std::to_string(i));
  tree_.SelectFolder(big);
  ASSERT_TRUE(Node(big) && Node(big)->Expanded);
  ASSERT_EQ(Node(big)->Count(), 8000);
  ASSERT_TRUE(Node(base_ + "/b")->Expanded);
  Settle();
  const uint64_t before = tree_.NodeComparisons();
  std::vector<std::string> made{"big", "c", "e"};
  for (int i = 0; i < 100; ++i) {
    made.push_back("m" + std::to_string(i * 37 % 100));  // out of order
    const std::string path = base_ + "/b/" + made.back();
    MakeDir(path);
    ASSERT_TRUE(PumpUntil([&] { return Node(path) != nullptr; }, 60000)) << path;
  }
  const uint64_t making = tree_.NodeComparisons() - before;
  EXPECT_EQ(Texts(base_ + "/b"), Sorted(made));
  TTreeNode* parent = Node(base_ + "/b");
  for (int i = 1; i < parent->Count(); ++i)
    EXPECT_LE(tree_.CompareTreeNodes(parent->Item(i - 1), parent->Item(i)), 0) << parent->Item(i)->Text;
  const uint64_t checking = tree_.NodeComparisons() - before - making;
  for (int i = 0; i < 100; ++i) {
    const std::string path = base_ + "/b/m" + std::to_string(i);
    ASSERT_EQ(rmdir(path.c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return Node(path) == nullptr; }, 60000)) << path;
  }
  const uint64_t used = tree_.NodeComparisons() - before - checking;
  EXPECT_EQ(Texts(base_ + "/b"), (std::vector<std::string>{"big", "c", "e"}));
  EXPECT_EQ(Node(big)->Count(), 8000);
  RecordProperty("NodeComparisons", std::to_string(used));
  EXPECT_LT(used, 100u * 16) << "a search among at most 103 siblings per folder made";
}

// Folders renamed beside others to names that sort elsewhere (to the front, to the end, numbers,
// case): each node goes to its place, the view's rows follow the nodes, and the selection and an
// expanded renamed folder stay.
TEST_F(TreeChanges, ARenamedFolderMovesToItsPlaceKeepingSelectionAndExpansion) {
  const std::string b = base_ + "/b";
  for (const char* dir : {"/n2", "/n10", "/x", "/c/k", "/e/k"}) MakeDir(b + dir);
  tree_.SelectFolder(b + "/c/k");
  tree_.SelectFolder(b + "/e");
  ASSERT_TRUE(Node(b + "/c") && Node(b + "/c")->Expanded);
  Settle();
  QTreeView* view = tree_.View();
  ASSERT_TRUE(view);
  auto* model = dynamic_cast<TShellTreeModel*>(view->model());
  ASSERT_TRUE(model);
  const auto check = [&](const std::string& selected) {
    TTreeNode* parent = Node(b);
    ASSERT_TRUE(parent);
    const QModelIndex parentIndex = model->IndexOf(parent);
    ASSERT_EQ(view->model()->rowCount(parentIndex), parent->Count());
    for (int i = 0; i < parent->Count(); ++i) {
      if (i > 0) EXPECT_LE(tree_.CompareTreeNodes(parent->Item(i - 1), parent->Item(i)), 0) << parent->Item(i)->Text;
      EXPECT_EQ(view->model()->index(i, 0, parentIndex).data().toString().toStdString(), parent->Item(i)->Text);
    }
    ASSERT_TRUE(tree_.GetSelected());
    EXPECT_EQ(tree_.NodeFolder(tree_.GetSelected())->Path, selected);
    EXPECT_EQ(view->currentIndex().data().toString().toStdString(), tree_.GetSelected()->Text);
  };
  check(b + "/e");
  const struct {
    const char* from;
    const char* to;
  } renames[] = {{"x", "a0"}, {"c", "zz"}, {"n2", "n20"}, {"e", "E"}, {"a0", "n3"}, {"zz", "n1"}};
  std::string selected = b + "/e";
  for (const auto& r : renames) {
    SCOPED_TRACE(std::string(r.from) + " to " + r.to);
    ASSERT_EQ(rename((b + "/" + r.from).c_str(), (b + "/" + r.to).c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !Node(b + "/" + r.from) && Node(b + "/" + r.to); }));
    Settle();
    if (selected == b + "/" + r.from) selected = b + "/" + r.to;
    check(selected);
  }
  TTreeNode* expanded = Node(b + "/n1");  // c, expanded, renamed twice
  ASSERT_TRUE(expanded);
  EXPECT_TRUE(expanded->Expanded);
  EXPECT_TRUE(view->isExpanded(model->IndexOf(expanded)));
  EXPECT_TRUE(Node(b + "/n1/k"));
}

TEST_F(TreeChanges, AnOverflowReadsAnExpandedFolderOnceForAllItsWatchedAncestors) {
  std::map<std::string, int> listed;
  tree_.OnFilterItem = [&](void*, TStShellItem* item, bool&) { ++listed[item->Path]; };
  tree_.SetFiltered(true);
  tree_.SelectFolder(base_ + "/b");
  ASSERT_TRUE(Node(base_ + "/b")->Expanded);
  Settle();
  listed.clear();
  // Every watched folder is reported updated: the root, home, a and b.
  TChangeNotifyHub::Instance().InjectInotify("", IN_Q_OVERFLOW, 0, "");
  Settle();
  EXPECT_EQ(listed[base_ + "/b/c"], 1);
  EXPECT_EQ(Texts(base_ + "/b"), (std::vector<std::string>{"c", "e"}));
  EXPECT_TRUE(Node(base_ + "/b")->Expanded);
  EXPECT_EQ(tree_.NodeFolder(tree_.GetSelected())->Path, base_ + "/b");
}

TEST_F(TreeChanges, AFolderMovedToAnotherParentShowsThereOnly) {
  struct Case {
    const char* label;
    bool fillTarget;
    std::string selected;  // below b/x, or "" for b itself
    std::string target = "/e";  // the new parent, below b
  } cases[] = {
      {"filled target, selection on x", true, "/x"},
      {"filled target, selection below x", true, "/x/y"},
      {"unfilled target shown in the tree, selection on x", false, "/x"},
      {"target the tree does not show, selection on x", false, "/x", "/e/f"},
      {"filled target, selection elsewhere", true, ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string b = base_ + "/m" + std::to_string(round++);
    for (const char* dir : {"", "/x", "/x/y", "/e", "/e/f"}) MakeDir(b + dir);
    // In an expanded folder the new folder's node comes with its report.
    if (Node(base_) && Node(base_)->Expanded) ASSERT_TRUE(PumpUntil([&] { return Node(b) != nullptr; }));
    tree_.SelectFolder(b + "/x/y");
    if (c.fillTarget) tree_.SelectFolder(b + "/e");
    tree_.SelectFolder(b + (c.selected.empty() ? "" : c.selected));
    SettleBehindMarker();
    reported_.clear();
    ASSERT_EQ(rename((b + "/x").c_str(), (b + c.target + "/x").c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !Node(b + "/x") && Texts(b) == std::vector<std::string>{"e"}; }));
    SettleBehindMarker();
    ASSERT_TRUE(tree_.GetSelected());
    if (c.target != "/e") {
      // An unwatched target reports the move as a removal: the selection moves on, as for one.
      EXPECT_FALSE(Node(b + c.target + "/x"));
      const std::string now = tree_.NodeFolder(tree_.GetSelected())->Path;
      EXPECT_TRUE(Exists(now) && now.rfind(b + "/x", 0) != 0) << now;
      continue;
    }
    TTreeNode* moved = Node(b + "/e/x");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->GetParent(), Node(b + "/e"));
    EXPECT_EQ(Texts(b + "/e"), (std::vector<std::string>{"f", "x"}));
    const std::string now = c.selected.empty() ? b : b + "/e" + c.selected;
    EXPECT_EQ(tree_.NodeFolder(tree_.GetSelected())->Path, now);
    if (!c.selected.empty()) {
      EXPECT_EQ(reported_, std::vector<std::string>{now});
    }
  }
}

TEST_F(TreeChanges, TheSubFoldersWatchedPerFolderStayWithinTheirBudget) {
  constexpr int32_t budget = TStCustomShellTreeView::kWatchedSubFolders;
  struct Case {
    const char* label;
    int32_t atFill;
    int32_t watchedAtFill;  // and after 10 more are made
    int32_t watchedAfterMore;
  } cases[] = {
      {"a few sub-folders, all watched", 5, 5, 15},
      {"more than the budget", budget + 20, budget, budget},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = base_ + "/w" + std::to_string(round++);
    MakeDir(folder);
    for (int32_t i = 0; i < c.atFill; ++i) MakeDir(folder + "/s" + std::to_string(i));
    const auto watched = [&] {
      int32_t count = 0;
      for (const std::string& name : SubFolders(folder))
        count += TChangeNotifyHub::Instance().WatchCount(folder + "/" + name) > 0;
      return count;
    };
    if (Node(base_) && Node(base_)->Expanded) ASSERT_TRUE(PumpUntil([&] { return Node(folder) != nullptr; }));
    tree_.SelectFolder(folder);
    ASSERT_TRUE(Node(folder) && Node(folder)->Filled);
    Settle();
    EXPECT_EQ(watched(), c.watchedAtFill);
    for (int32_t i = 0; i < 10; ++i) MakeDir(folder + "/t" + std::to_string(i));
    ASSERT_TRUE(PumpUntil([&] { return Texts(folder).size() == static_cast<size_t>(c.atFill + 10); }, 60000));
    Settle();
    EXPECT_EQ(watched(), c.watchedAfterMore);
  }
}

TEST_F(TreeChanges, NewFoldersShowInExpandedEmptyFolders) {
  // Made from outside in a selected empty folder.
  tree_.SelectFolder(base_ + "/b/c");
  ASSERT_EQ(Node(base_ + "/b/c")->Count(), 0);
  MakeDir(base_ + "/b/c/new");
  ASSERT_TRUE(PumpUntil([&] { return Node(base_ + "/b/c/new") != nullptr; }));
  EXPECT_TRUE(Node(base_ + "/b/c")->HasChildren);
  // Made by AddFolder in a selected empty folder.
  tree_.SelectFolder(base_ + "/b/e");
  ASSERT_TRUE(tree_.AddFolder(""));
  ASSERT_TRUE(PumpUntil([&] { return Node(base_ + "/b/e/New Folder") != nullptr; }));
  EXPECT_TRUE(Node(base_ + "/b/e")->HasChildren);
  // An expanded folder removed, made again and expanded.
  std::filesystem::remove_all(base_ + "/b/e");
  ASSERT_TRUE(PumpUntil([&] { return !Node(base_ + "/b/e"); }));
  MakeDir(base_ + "/b/e");
  ASSERT_TRUE(PumpUntil([&] { return Node(base_ + "/b/e") != nullptr; }));
  tree_.SelectFolder(base_ + "/b/e");
  MakeDir(base_ + "/b/e/inner");
  ASSERT_TRUE(PumpUntil([&] { return Node(base_ + "/b/e/inner") != nullptr; }));
  EXPECT_TRUE(Node(base_ + "/b/e")->HasChildren);
}

}  // namespace
