#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "shell/change_notify_hub.h"
#include <QTreeView>

#include "shell/namespace_objects.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_view.h"
#include "tests/shell/shell_test_env.h"

namespace {

class ShellTreeChanges : public ::testing::Test {
protected:
  ShellTreeChanges() {
    // In the private home: the tree then never fills /tmp, whose changes by other programs
    // would crowd its notification queue.
    base_ = ns_.Home() + "/a";
    for (const char* dir : {"", "/b", "/b/c", "/b/c/d", "/b/e"}) MakeDir(base_ + dir);
    form_.resize(300, 400);
    Pump(60);  // not a wait for an event: reports left over from an earlier test's folders drain
    tree_.OnFolderSelected = [this](void*, TStShellItem* folder) { reported_.push_back(folder->Path); };
    tree_.BeginLoading();
    tree_.Loaded();
    tree_.SetParentWindow(&form_);
  }
  TTreeNode* Node(const std::string& path) { return tree_.FindNodeByPath(path); }
  static std::vector<std::string> Texts(TTreeNode* node) {
    std::vector<std::string> texts;
    for (int i = 0; node && i < node->Count(); ++i) texts.push_back(node->Item(i)->Text);
    return texts;
  }
  // Waits until every change made so far has been through the tree: the reports of a marker
  // folder made in the expanded top folder come after theirs.
  void Settle(int ms = 5000) {
    const std::string marker = base_ + "/~settled";
    MakeDir(marker);
    ASSERT_TRUE(PumpUntil([&] { return Node(marker) != nullptr; }, ms));
    ASSERT_EQ(rmdir(marker.c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return Node(marker) == nullptr; }, ms));
  }
  // Every node on a live entry whose list names it.
  void ExpectConsistent() {
    for (TTreeNode* node = tree_.TopNode(); node; node = node->GetNext()) {
      TStShellItem* folder = tree_.NodeFolder(node);
      ASSERT_TRUE(folder) << node->Text;
      if (folder->Path.rfind(base_ + "/", 0) != 0) continue;
      EXPECT_EQ(std::string(ILIdName(ILFindLastID(folder->AbsolutePidl.get()))), node->Text);
      EXPECT_EQ(folder->Path.substr(folder->Path.find_last_of('/') + 1), node->Text);
    }
  }

  TTestNamespace ns_;
  std::string base_;
  QWidget form_;
  TStShellTreeView tree_;
  std::vector<std::string> reported_;
};

TEST_F(ShellTreeChanges, OutsideMkdirAddsOneNodeInSortedPlace) {
  tree_.SelectFolder(base_ + "/b");
  ASSERT_EQ(Texts(Node(base_ + "/b")), (std::vector<std::string>{"c", "e"}));
  MakeDir(base_ + "/b/cc");
  EXPECT_TRUE(PumpUntil([&] { return Node(base_ + "/b")->Count() == 3; }));
  Settle();
  EXPECT_EQ(Texts(Node(base_ + "/b")), (std::vector<std::string>{"c", "cc", "e"}));
  // A folder never expanded is left to its first expansion.
  MakeDir(base_ + "/b/c/z");
  Settle();
  EXPECT_EQ(Node(base_ + "/b/c")->Count(), 0);
}

TEST_F(ShellTreeChanges, BroadcastAndEchoAddOneNode) {
  tree_.SelectFolder(base_ + "/b");
  ASSERT_EQ(mkdir((base_ + "/b/new").c_str(), 0755), 0);
  SHChangeNotify(SHCNE_MKDIR, ShellNamespace()->ParsePath(base_ + "/b/new").get(), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return Node(base_ + "/b/new") != nullptr; }));
  Settle();  // the disk's own report, too
  EXPECT_EQ(Texts(Node(base_ + "/b")), (std::vector<std::string>{"c", "e", "new"}));
}

TEST_F(ShellTreeChanges, DeletingTheSelectedExpandedFolderSelectsTheNodeAfterIt) {
  tree_.SelectFolder(base_ + "/b/c");
  ASSERT_TRUE(Node(base_ + "/b/c")->Expanded);
  reported_.clear();
  std::filesystem::remove_all(base_ + "/b/c");
  EXPECT_TRUE(PumpUntil([&] { return !Node(base_ + "/b/c"); }));
  Settle();
  ASSERT_TRUE(tree_.GetSelected());
  EXPECT_EQ(tree_.NodeFolder(tree_.GetSelected())->Path, base_ + "/b/e");
  EXPECT_EQ(reported_, std::vector<std::string>{base_ + "/b/e"});
  ExpectConsistent();
}

TEST_F(ShellTreeChanges, DeletingTheParentOfTheSelectionMovesItOutOfTheSubtree) {
  tree_.SelectFolder(base_ + "/b/c");
  reported_.clear();
  std::filesystem::remove_all(base_ + "/b");
  EXPECT_TRUE(PumpUntil([&] { return !Node(base_ + "/b"); }));
  Settle();
  ASSERT_TRUE(tree_.GetSelected());
  const std::string now = tree_.NodeFolder(tree_.GetSelected())->Path;
  EXPECT_NE(now.rfind(base_ + "/b", 0), 0u) << now;
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0], now);
  ExpectConsistent();
}

TEST_F(ShellTreeChanges, RenameMatchesTheNameExactly) {
  MakeDir(base_ + "/b/Photos");
  MakeDir(base_ + "/b/photos");
  tree_.SelectFolder(base_ + "/b");
  ASSERT_EQ(Node(base_ + "/b")->Count(), 4);
  ASSERT_EQ(rename((base_ + "/b/photos").c_str(), (base_ + "/b/pics").c_str()), 0);
  EXPECT_TRUE(PumpUntil([&] { return Node(base_ + "/b/pics") != nullptr; }));
  EXPECT_TRUE(Node(base_ + "/b/Photos"));
  EXPECT_FALSE(Node(base_ + "/b/photos"));
  EXPECT_EQ(Node(base_ + "/b/Photos")->Text, "Photos");
  ExpectConsistent();
}

TEST_F(ShellTreeChanges, ChildrenOfARenamedFolderReportTheNewPath) {
  tree_.SelectFolder(base_ + "/b/c");
  reported_.clear();
  ASSERT_EQ(rename((base_ + "/b").c_str(), (base_ + "/bb").c_str()), 0);
  EXPECT_TRUE(PumpUntil([&] { return Node(base_ + "/bb") != nullptr; }));
  Settle();
  EXPECT_FALSE(Node(base_ + "/b/c"));
  ASSERT_TRUE(Node(base_ + "/bb/c/d"));
  EXPECT_EQ(tree_.NodeFolder(tree_.GetSelected())->Path, base_ + "/bb/c");
  EXPECT_EQ(reported_, std::vector<std::string>{base_ + "/bb/c"});
  ExpectConsistent();
}

// The parent's update rebuilds the selected node on a new folder entry; the selected folder's
// rename read after it finds the selection through that entry, not the freed one.
TEST_F(ShellTreeChanges, TheSelectedFolderFollowsARefreshOfItsParentAndThenItsRename) {
  tree_.SelectFolder(base_ + "/b/c");
  reported_.clear();
  TTreeNode* before = Node(base_ + "/b/c");
  TStShellItem parent(base_ + "/b", tree_.Controller);
  tree_.ShellEvent(nullptr, &parent, nullptr, TStNotifyEventsSet{neFolderUpdate});
  ASSERT_TRUE(PumpUntil([&] { return Node(base_ + "/b/c") != before; }));
  ASSERT_TRUE(tree_.GetSelected());
  EXPECT_EQ(tree_.SelectedFolder, tree_.NodeFolder(tree_.GetSelected()));
  EXPECT_EQ(tree_.SelectedFolder->Path, base_ + "/b/c");

  TStShellItem oldItem(base_ + "/b/c", tree_.Controller);
  ASSERT_EQ(rename((base_ + "/b/c").c_str(), (base_ + "/b/cc").c_str()), 0);
  TStShellItem newItem(base_ + "/b/cc", tree_.Controller);
  tree_.ShellEvent(nullptr, &oldItem, &newItem, TStNotifyEventsSet{neFolderRename});
  ASSERT_TRUE(tree_.GetSelected());
  EXPECT_EQ(tree_.SelectedFolder, tree_.NodeFolder(tree_.GetSelected()));
  EXPECT_EQ(tree_.SelectedFolder->Path, base_ + "/b/cc");
  Settle();
  EXPECT_EQ(tree_.NodeFolder(tree_.GetSelected())->Path, base_ + "/b/cc");
  EXPECT_EQ(reported_, std::vector<std::string>{base_ + "/b/cc"});
  ExpectConsistent();
}

// Every change that frees or replaces nodes around the selection leaves SelectedFolder on the
// live folder of the selected node.
TEST_F(ShellTreeChanges, TheSelectedFolderIsTheSelectedNodesThroughChangesAroundIt) {
  auto live = [&](const char* step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(tree_.GetSelected());
    ASSERT_EQ(tree_.SelectedFolder, tree_.NodeFolder(tree_.GetSelected()));
    ASSERT_TRUE(tree_.SelectedFolder);
    EXPECT_FALSE(tree_.SelectedFolder->Path.empty());
  };
  auto event = [&](const std::string& path, TStNotifyEventsSet events, const std::string& to = "") {
    TStShellItem item(path, tree_.Controller);
    std::unique_ptr<TStShellItem> other = to.empty() ? nullptr : std::make_unique<TStShellItem>(to, tree_.Controller);
    tree_.ShellEvent(nullptr, &item, other.get(), events);
  };
  tree_.SelectFolder(base_ + "/b/c");
  event(base_ + "/b/c", TStNotifyEventsSet{neFolderCreate});  // the node on a new entry
  live("created again");
  tree_.Refresh(nullptr);
  live("top refreshed");
  tree_.Refresh(Node(base_ + "/b"));
  live("parent refreshed");
  // a -> b -> a, both reports read after both renames
  ASSERT_EQ(rename((base_ + "/b/c").c_str(), (base_ + "/b/x").c_str()), 0);
  ASSERT_EQ(rename((base_ + "/b/x").c_str(), (base_ + "/b/c").c_str()), 0);
  Settle();
  live("renamed away and back");
  tree_.SelectFolder(base_ + "/b/c/d");
  event(base_ + "/b", TStNotifyEventsSet{neFolderUpdate});
  Settle();
  live("parent's parent updated");
  // The shown folder moved into another one, and its parent deleted.
  ASSERT_EQ(rename((base_ + "/b/c").c_str(), (base_ + "/b/e/c").c_str()), 0);
  Settle();
  live("moved, settled");
  std::filesystem::remove_all(base_ + "/b");
  Settle();
  live("parent deleted, settled");
  ExpectConsistent();
}

TEST_F(ShellTreeChanges, FolderMadeAndRenamedBeforeTheReportsAreReadShowsUnderItsNewName) {
  tree_.SelectFolder(base_ + "/b");
  // Both changes are done before the loop reads the first report: "p" is gone by then.
  MakeDir(base_ + "/b/p");
  ASSERT_EQ(rename((base_ + "/b/p").c_str(), (base_ + "/b/s").c_str()), 0);
  EXPECT_TRUE(PumpUntil([&] { return Node(base_ + "/b/s") != nullptr; }, 2000));
  Settle();
  EXPECT_EQ(Texts(Node(base_ + "/b")), (std::vector<std::string>{"c", "e", "s"}));
  ExpectConsistent();
}

TEST_F(ShellTreeChanges, RandomOutsideChangesKeepNodesOnLiveEntries) {
  tree_.SetMaxNotifications(0);  // none dropped, so the nodes end as the disk is
  tree_.SelectFolder(base_ + "/b");
  std::mt19937 random(38);
  std::vector<std::string> names = {"p", "q", "r", "s", "t", "u"};
  for (int step = 0; step < 2000; ++step) {
    const std::string parent = base_ + (random() % 2 ? "/b" : "/b/e");
    const std::string a = parent + "/" + names[random() % names.size()];
    const std::string b = parent + "/" + names[random() % names.size()];
    switch (random() % 5) {
      case 0: mkdir(a.c_str(), 0755); break;
      case 1: rmdir(a.c_str()); break;
      case 2: rename(a.c_str(), b.c_str()); break;
      case 3: tree_.Expand(Node(base_ + "/b/e")); break;
      case 4: tree_.Collapse(Node(base_ + "/b/e")); break;
    }
    if (step % 10 == 0) QCoreApplication::processEvents();
    if (step % 50 == 0) ExpectConsistent();
  }
  Settle();
  EXPECT_TRUE(PumpUntil([&] { return tree_.Notification()->QueueCount() == 0; }));
  ExpectConsistent();
  // The nodes of a filled folder match the disk.
  for (const char* dir : {"/b", "/b/e"}) {
    TTreeNode* node = Node(base_ + dir);
    if (!node || node->Count() == 0) continue;
    std::vector<std::string> onDisk;
    for (const auto& entry : std::filesystem::directory_iterator(base_ + dir)) onDisk.push_back(entry.path().filename());
    std::sort(onDisk.begin(), onDisk.end());
    std::vector<std::string> shown = Texts(node);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, onDisk) << dir;
  }
}

}  // namespace

namespace {

TEST_F(ShellTreeChanges, ABurstOfTwentyThousandFilesKeepsTheGuiResponsive) {
  tree_.SelectFolder(base_ + "/b");
  const std::string dir = base_ + "/b";
  // The burst is read in slices with a timer turn between them: reading it whole held the loop
  // for seconds, and slices chained through posted calls still held it. A slice lasts longer
  // than this timer's interval, so its turn comes before the next slice.
  TChangeNotifyHub& hub = TChangeNotifyHub::Instance();
  // A burst already queued is handled a bounded slice at a time, the rest left for a later turn.
  ASSERT_TRUE(PumpUntil([&] { return hub.UnreadBytes() == 0; }));
  for (int i = 0; i < 3000; ++i) MakeFile(dir + "/g" + std::to_string(i));
  const int64_t queuedBefore = hub.YieldedSlices();
  hub.ReadInotify();
  EXPECT_EQ(hub.YieldedSlices(), queuedBefore + 1);
  EXPECT_TRUE(PumpUntil([&] { return hub.UnreadBytes() == 0; }));
  EXPECT_GE(hub.YieldedSlices() - queuedBefore, 2);
  // A literal, not the hub's constant: a larger slice fails however the clock slices the burst.
  EXPECT_LE(hub.LargestSlice(), 256);
  const int64_t slicesBefore = hub.YieldedSlices();
  int64_t slicesAtLastTurn = slicesBefore, mostSlicesWithoutATurn = 0;
  int longestQueue = 0;
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    mostSlicesWithoutATurn = std::max(mostSlicesWithoutATurn, hub.YieldedSlices() - slicesAtLastTurn);
    slicesAtLastTurn = hub.YieldedSlices();
    longestQueue = std::max(longestQueue, tree_.Notification()->QueueCount());
  });
  tick.start();
  std::atomic<bool> done{false};
  std::thread maker([&] {
    for (int i = 0; i < 20000; ++i) MakeFile(dir + "/f" + std::to_string(i));
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  maker.join();
  Settle(60000);
  tick.stop();
  EXPECT_LE(longestQueue, 6);
  EXPECT_LE(mostSlicesWithoutATurn, 1);
  EXPECT_LE(hub.LargestSlice(), 256);
  RecordProperty("yielded_slices", int(hub.YieldedSlices() - slicesBefore));
  ExpectConsistent();
  EXPECT_TRUE(Node(dir)->Expanded);
}

}  // namespace
