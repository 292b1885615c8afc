#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTreeView>
#include <filesystem>
#include <functional>

#include "shell/context_menu.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_view.h"
#include "shell/st_errors.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/shell/shell_doubles.h"
#include "tests/shell/shell_test_env.h"

namespace {

void Key(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

class ShellTreeEditing : public ::testing::Test {
protected:
  ShellTreeEditing() {
    // In the private home: the tree then never fills /tmp, whose changes by other programs
    // would crowd its notification queue.
    base_ = ns_.Home() + "/a";
    for (const char* dir : {"", "/b", "/b/c", "/b/e", "/b/e/f"}) MakeDir(base_ + dir);
    form_.resize(300, 400);
    Pump(60);  // not a wait for an event: reports left over from an earlier test's folders drain
    tree_.OnFolderSelected = [this](void*, TStShellItem* folder) { reported_.push_back(folder->Path); };
    tree_.BeginLoading();
    tree_.Loaded();
    tree_.SetParentWindow(&form_);
    form_.show();
  }
  ~ShellTreeEditing() override { SetMenuChooser(nullptr); }
  TTreeNode* Node(const std::string& path) { return tree_.FindNodeByPath(path); }
  // Waits until every change made so far has been through the tree: the reports of a marker
  // folder made in the expanded top folder come after theirs.
  void Settle() {
    const std::string marker = base_ + "/~settled";
    MakeDir(marker);
    ASSERT_TRUE(PumpUntil([&] { return Node(marker) != nullptr; }));
    ASSERT_EQ(rmdir(marker.c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return Node(marker) == nullptr; }));
  }
  static std::vector<std::string> Texts(TTreeNode* node) {
    std::vector<std::string> texts;
    for (int i = 0; node && i < node->Count(); ++i) texts.push_back(node->Item(i)->Text);
    return texts;
  }

  TTestNamespace ns_;
  // File operations run with scripted answers.
  TScriptedFileOpUI ui_;
  std::unique_ptr<IFileOpSystem> system_ = MakeNamespaceFileOpSystem();
  TRecordingRunner runner_{&ui_, system_.get()};
  std::string base_;
  QWidget form_;
  TStShellTreeView tree_;
  std::vector<std::string> reported_;
};

TEST_F(ShellTreeEditing, AddFolderTakesTheNextFreeNameAndAddsOneNode) {
  MakeDir(base_ + "/b/New Folder");
  MakeDir(base_ + "/b/new folder (2)");
  tree_.SelectFolder(base_ + "/b");
  ASSERT_TRUE(tree_.AddFolder(""));
  EXPECT_TRUE(Exists(base_ + "/b/New Folder (3)"));
  Settle();  // the broadcast and its echo
  auto texts = Texts(Node(base_ + "/b"));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "New Folder (3)"), 1) << testing::PrintToString(texts);
  EXPECT_EQ(texts.size(), 5u);
}

TEST_F(ShellTreeEditing, AddFolderExpandsACollapsedFolderFirst) {
  tree_.SelectFolder(base_ + "/b/e");
  tree_.Collapse(Node(base_ + "/b/e"));
  ASSERT_TRUE(tree_.AddFolder("g"));
  EXPECT_TRUE(Node(base_ + "/b/e")->Expanded);
  EXPECT_TRUE(PumpUntil([&] { return Node(base_ + "/b/e/g") != nullptr; }));
}

TEST_F(ShellTreeEditing, AddFolderRefusesBadNamesAndMakesNothing) {
  tree_.SelectFolder(base_ + "/b");
  const auto before = Texts(Node(base_ + "/b"));
  for (const std::string& name : {std::string("x/y"), std::string(".."), std::string(256, 'n')}) {
    EXPECT_FALSE(tree_.AddFolder(name)) << name.size();
  }
  EXPECT_FALSE(Exists(base_ + "/b/x"));
  // A hidden folder of the same name: mkdir fails, nothing is reported as made.
  MakeDir(base_ + "/b/.h");
  EXPECT_FALSE(tree_.AddFolder(".h"));
  Settle();
  EXPECT_EQ(Texts(Node(base_ + "/b")), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base_ + "/b"), {}), 3);
}

TEST_F(ShellTreeEditing, AddFolderUnderReadOnlyParentRaises241) {
  MakeDir(base_ + "/b/ro", 0555);
  tree_.SelectFolder(base_ + "/b/ro");
  try {
    tree_.AddFolder("x");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot create folder: Parent folder is read-only");
  }
  EXPECT_FALSE(Exists(base_ + "/b/ro/x"));
}

TEST_F(ShellTreeEditing, AddFolderUnderComputerGivesFalse) {
  TPidl computer;
  ASSERT_TRUE(SHGetSpecialFolderLocation(nullptr, 17, computer));
  tree_.FindAndSelectNode(computer.get());
  EXPECT_FALSE(tree_.AddFolder("x"));
}

TEST_F(ShellTreeEditing, EditRenamesOnDiskReselectsAndReportsOnce) {
  tree_.SelectFolder(base_ + "/b/e");
  reported_.clear();
  ASSERT_TRUE(tree_.CanEdit(tree_.GetSelected()));
  EXPECT_FALSE(tree_.CanEdit(Node(base_ + "/b/c")));  // not selected
  tree_.Edit(tree_.GetSelected(), "renamed");
  EXPECT_TRUE(Exists(base_ + "/b/renamed"));
  EXPECT_FALSE(Exists(base_ + "/b/e"));
  EXPECT_EQ(tree_.NodeFolder(tree_.GetSelected())->Path, base_ + "/b/renamed");
  Settle();  // the disk's own report of the rename changes nothing more
  EXPECT_EQ(reported_, std::vector<std::string>{base_ + "/b/renamed"});
  EXPECT_EQ(Texts(Node(base_ + "/b")), (std::vector<std::string>{"c", "renamed"}));
}

TEST_F(ShellTreeEditing, EditToATakenOrBadNameShowsTheOldName) {
  tree_.SelectFolder(base_ + "/b/e");
  reported_.clear();
  for (const char* text : {"c", "x/y"}) {
    tree_.Edit(tree_.GetSelected(), text);
    EXPECT_EQ(Texts(Node(base_ + "/b")), (std::vector<std::string>{"c", "e"})) << text;
    EXPECT_TRUE(Exists(base_ + "/b/e"));
    EXPECT_EQ(tree_.NodeFolder(tree_.GetSelected())->Path, base_ + "/b/e");
  }
  EXPECT_TRUE(Exists(base_ + "/b/c"));
  EXPECT_TRUE(reported_.empty());
}

TEST_F(ShellTreeEditing, EditorOpensOnTheSelectedNodeAndCommitsThroughEdit) {
  tree_.SelectFolder(base_ + "/b/c");
  tree_.View()->setFocus();
  Key(tree_.View(), Qt::Key_F2);
  auto* editor = tree_.View()->findChild<QLineEdit*>();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->text().toStdString(), "c");
  editor->setText("cc");
  Key(editor, Qt::Key_Return);
  EXPECT_TRUE(PumpUntil([&] { return Exists(base_ + "/b/cc"); }));
}

TEST_F(ShellTreeEditing, RootFolderCannotBeEdited) {
  tree_.SetSelected(tree_.TopNode());
  EXPECT_FALSE(tree_.CanEdit(tree_.TopNode()));
}

TEST_F(ShellTreeEditing, RefreshRebuildsAndExpandsWhatWasExpanded) {
  tree_.SelectFolder(base_ + "/b/e");
  tree_.Expand(Node(base_ + "/b/e"));
  MakeDir(base_ + "/b/e/quiet");  // seen only when rebuilt
  tree_.SetMaxNotifications(0);
  TTreeNode* oldE = Node(base_ + "/b/e");
  reported_.clear();
  tree_.Refresh(Node(base_ + "/b"));
  TTreeNode* e = Node(base_ + "/b/e");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->Expanded);
  EXPECT_EQ(Texts(e), (std::vector<std::string>{"f", "quiet"}));
  EXPECT_EQ(tree_.GetSelected(), e);
  (void)oldE;
  EXPECT_TRUE(reported_.empty());  // the same folder stays selected
  EXPECT_TRUE(Node(base_ + "/b")->Expanded);
}

TEST_F(ShellTreeEditing, DeleteFolderWithoutUndoOrConfirmation) {
  tree_.SelectFolder(base_ + "/b/c");
  EXPECT_TRUE(tree_.DeleteFolder(false, false));
  EXPECT_FALSE(Exists(base_ + "/b/c"));
  EXPECT_TRUE(PumpUntil([&] { return !Node(base_ + "/b/c"); }));
}

TEST_F(ShellTreeEditing, ShellMenuRenameOpensTheEditor) {
  ScriptedChooser chooser;
  chooser.answer = 19;
  SetMenuChooser(&chooser);
  tree_.SelectFolder(base_ + "/b/c");
  QWidget* viewport = tree_.View()->viewport();
  QRect rect = tree_.View()->visualRect(tree_.View()->currentIndex());
  QContextMenuEvent event(QContextMenuEvent::Keyboard, rect.center(), viewport->mapToGlobal(rect.center()));
  QApplication::sendEvent(viewport, &event);
  std::vector<uint32_t> ids;
  for (const TMenuEntry& entry : chooser.shown) ids.push_back(entry.Id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 16, 17, 19, 20}));
  EXPECT_EQ(chooser.at, viewport->mapToGlobal(rect.bottomLeft()));  // below the node
  EXPECT_TRUE(tree_.View()->findChild<QLineEdit*>());
}

}  // namespace

namespace {

TEST_F(ShellTreeEditing, EditorLiesOverTheNodesText) {
  tree_.SelectFolder(base_ + "/b/c");
  tree_.EditSelected();
  // The view places its editors when it lays itself out.
  EXPECT_TRUE(PumpUntil([&] {
    auto* placed = tree_.View()->findChild<QLineEdit*>();
    const QRect current = tree_.View()->visualRect(tree_.View()->currentIndex());
    return placed && placed->geometry().center().y() == current.center().y();
  }));
  auto* editor = tree_.View()->findChild<QLineEdit*>();
  ASSERT_TRUE(editor);
  const QRect row = tree_.View()->visualRect(tree_.View()->currentIndex());
  // On the node's row, where its text begins (after the icon).
  EXPECT_GE(editor->geometry().left(), row.left());
  EXPECT_EQ(editor->geometry().center().y(), row.center().y());
}

}  // namespace
