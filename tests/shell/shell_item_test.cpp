/*
 * Checks shell items and folders against real files: the attribute getters, sizes and dates,
 * copying with Assign, enumeration, and counts over a list. The fixture makes a folder "t" in the
 * home of a test namespace, and At builds paths inside it. Items are made from a path or an id
 * list and questioned afterwards, so a test can change the file in between and see whether the
 * answer follows. Some tests go through the enumerator or EnumerateFiles instead, including on
 * paths longer than the system accepts in one call.
 */
#include "shell/shell_item.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "shell/shell_controller.h"
#include "shell/shell_helpers.h"
#include "shell/shell_namespace.h"
#include "shell/st_errors.h"
#include "tests/shell/shell_test_env.h"

namespace {

struct Getters {
  bool copy, rename, drop, ghosted, link, readOnly, hidden, ancestor, folder, subFolder;
};

// The initializer goes by position, so its order has to match the fields of Getters, which is also
// the order in which Show writes them.
Getters Read(TStShellItem& item) {
  return {item.GetCanCopy(), item.GetCanRename(), item.GetIsDropTarget(), item.GetIsGhosted(), item.GetIsLink(),
          item.GetIsReadOnly(), item.GetIsHidden(), item.GetIsFileSystemAncestor(), item.GetIsFolder(),
          item.GetHasSubFolder()};
}

// One digit for each getter lets a whole row be compared at once. "1110000111" reads as copy,
// rename, drop, ancestor, folder and subfolder.
std::string Show(const Getters& g) {
  std::string s;
  for (bool b : {g.copy, g.rename, g.drop, g.ghosted, g.link, g.readOnly, g.hidden, g.ancestor, g.folder, g.subFolder})
    s += b ? '1' : '0';
  return s;
}

class ShellItems : public ::testing::Test {
protected:
  ShellItems() {
    // ns_ is declared before dir_, so the namespace is ready when its home is asked for.
    dir_ = ns_.Home() + "/t";
    MakeDir(dir_);
  }
  std::string At(const std::string& name) { return dir_ + "/" + name; }

  TTestNamespace ns_;
  std::string dir_;
};

TEST_F(ShellItems, GettersFollowTheModeBits) {
  MakeFile(At("f"), "12345");
  MakeDir(At("d"));
  MakeDir(At("d/s"));
  MakeLink(At("f"), At("lf"));
  MakeLink(At("d"), At("ld"));
  MakeLink(At("missing"), At("lx"));
  MakeFile(At(".dot"));
  MakeFile(At("ro"), "", 0444);
  MakeDir(At("rd"), 0755);
  MakeFile(At("rd/inner"));
  // Done only after "inner" is made, since users other than root cannot create a file in a folder
  // of mode 0555.
  chmod(At("rd").c_str(), 0555);

  // copy rename drop ghosted link readOnly hidden ancestor folder subFolder
  struct Case {
    std::string name, expected;
    bool fsFolder, fsFile;
  } cases[] = {
      {"f", "1100000000", false, true},     {"d", "1110000111", true, false},
      {"lf", "1100100000", false, true},    {"ld", "1110100111", true, false},
      {"lx", "1100100000", false, true},    {".dot", "1101001000", false, true},
      {"ro", "1100010000", false, true},    {"rd", "1100010110", true, false},
      {"rd/inner", "1000000000", false, true},
  };
  // Renaming depends on the folder around an entry: "ro" can be renamed although it is read-only,
  // "rd/inner" cannot. A link takes its kind from its target, and one whose target is missing
  // counts as a file. The leading dot makes ".dot" both hidden and ghosted.
  for (const Case& c : cases) {
    TStShellItem item(At(c.name), nullptr);
    EXPECT_EQ(Show(Read(item)), c.expected) << c.name;
    EXPECT_TRUE(item.IsFileSystem) << c.name;
    EXPECT_EQ(item.IsFileSysFolder, c.fsFolder) << c.name;
    EXPECT_EQ(item.IsFileSysFile, c.fsFile) << c.name;
    // A link keeps its own path, not that of its target.
    EXPECT_EQ(item.Path, At(c.name));
    EXPECT_FALSE(item.GetIsShared());
    EXPECT_FALSE(item.GetHasPropSheet());
    EXPECT_FALSE(item.GetHasRemovableMedia());
    EXPECT_TRUE(item.GetCanLink());
  }
}

TEST_F(ShellItems, AnItemWhoseFileWentAnswersFalse) {
  MakeFile(At("gone"));
  TStShellItem item(At("gone"), nullptr);
  // This true answer shows that the false ones below come from a fresh look at the disk and not
  // from a value kept since construction.
  ASSERT_TRUE(item.GetCanCopy());
  unlink(At("gone").c_str());
  EXPECT_EQ(Show(Read(item)), "0000000000");
  EXPECT_FALSE(item.GetCanLink());
  // A vanished file has size 0, unlike an item outside the file system, which gives -1 in the
  // details test below.
  EXPECT_EQ(item.GetSize(), 0);
}

TEST_F(ShellItems, DesktopAsksTheShellOnlyWhetherItIsAFolder) {
  // The empty id list stands for the desktop.
  TStShellItem desktop(ILEmpty().get(), nullptr);
  EXPECT_TRUE(desktop.IsDesktop);
  EXPECT_EQ(desktop.Path, ns_.Desktop());
  EXPECT_EQ(desktop.DisplayName, "Desktop");
  EXPECT_TRUE(desktop.GetIsFolder());
  EXPECT_FALSE(desktop.GetIsFileSystemAncestor());  // answered false without asking
  EXPECT_FALSE(desktop.GetHasSubFolder());
  EXPECT_FALSE(desktop.GetCanCopy());
}

TEST_F(ShellItems, UnknownPathRaisesInvalidFolder) {
  try {
    // The constructor itself raises, so no half-made folder is left to ask.
    TStShellFolder folder(At("nope"), nullptr);
    FAIL() << "no exception";
  } catch (const ECbInvalidFolder& e) {
    EXPECT_EQ(e.ErrorCode, 240);
    EXPECT_STREQ(e.what(), "Invalid folder");
  }
}

TEST_F(ShellItems, DetailsOfLargeOldAndHiddenReadOnlyFiles) {
  int fd = open(At("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length without writing any data. 5 * 2^30 is 5368709120, more than 32 bits can hold.
  ASSERT_EQ(ftruncate(fd, int64_t(5) << 30), 0);
  close(fd);
  TStShellItem sparse(At("sparse"), nullptr);
  EXPECT_EQ(sparse.GetSize(), 5368709120LL);

  MakeFile(At("old"));
  const time_t when = 10 * 86400 + 3723;  // 1970-01-11 01:02:03 UTC
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, At("old").c_str(), times, 0), 0);
  TStShellItem old(At("old"), nullptr);
  EXPECT_EQ(old.GetSize(), 0);
  // FileDateTime gives 0 for this time in 1970, although GetDate below can still express it.
  EXPECT_EQ(old.FileDateTime, 0u);
  struct tm local;
  localtime_r(&when, &local);
  // Dates count days, with 1970-01-01 as day 25569, in local time, hence the zone offset. In UTC
  // the result would be 25569 + 10 + 3723 / 86400, about 25579.0431.
  double expected = 25569.0 + double(when + local.tm_gmtoff) / 86400.0;
  EXPECT_NEAR(old.GetDate(), expected, 1e-9);

  MakeFile(At(".hidden-ro"), "abc", 0444);
  TStShellItem hidden(At(".hidden-ro"), nullptr);
  EXPECT_EQ(hidden.GetFileAttributesStr(), "HR");
  // The two lowest bits are the read-only and hidden attributes that "HR" spells.
  EXPECT_EQ(hidden.GetFileAttributes(), 0x3u);
  EXPECT_EQ(hidden.GetSize(), 3);
  EXPECT_NE(hidden.FileDateTime, 0u);

  TStShellFolder computer(MakeList({{0x1F, "computer"}}).get(), nullptr);
  EXPECT_FALSE(computer.IsFileSystem);
  EXPECT_EQ(computer.GetSize(), -1);  // never read, tried again on every call
  EXPECT_EQ(computer.GetSize(), -1);
}

TEST_F(ShellItems, FolderSizeDoesNotFollowALinkToItsParent) {
  MakeDir(At("top"));
  MakeFile(At("top/a"), std::string(100, 'a'));
  MakeFile(At("top/.h"), std::string(7, 'h'));
  MakeDir(At("top/sub"));
  MakeFile(At("top/sub/b"), std::string(50, 'b'));
  // The target is relative to "sub", so the link leads back to "top". Following it would count the
  // same files again.
  MakeLink("..", At("top/sub/up"));
  TStShellFolder top(At("top"), nullptr);
  // The first flag takes in subfolders and the second hidden files: 100 for "a", plus 50 for
  // "sub/b", plus 7 for ".h".
  EXPECT_EQ(top.GetFolderSize(false, false), 100);
  EXPECT_EQ(top.GetFolderSize(true, false), 150);
  EXPECT_EQ(top.GetFolderSize(true, true), 157);
}

TEST_F(ShellItems, AssignCopiesTheListsAndBindsAgain) {
  MakeDir(At("d"));
  TStShellFolder source(At("d"), nullptr);
  source.FolderCount = 3;
  source.FileAttributes = 0x10;
  TStShellFolder folder(nullptr);
  folder.FileAttributes = 0x1;
  folder.Assign(source);
  EXPECT_TRUE(ILIsEqual(folder.AbsolutePidl.get(), source.AbsolutePidl.get()));
  // Equal content at another address: each folder holds a list of its own.
  EXPECT_NE(folder.AbsolutePidl.get(), source.AbsolutePidl.get());
  EXPECT_EQ(folder.Path, source.Path);
  EXPECT_EQ(folder.FolderCount, 3);
  EXPECT_EQ(folder.FileAttributes, 0x1u);  // kept by a folder's Assign
  ASSERT_NE(folder.ParentFolder, nullptr);
  EXPECT_TRUE(folder.GetIsFolder());

  TStShellItem item(nullptr);
  item.Assign(source);
  // An item's Assign takes the attributes over, where the folder's Assign above kept the old ones.
  EXPECT_EQ(item.FileAttributes, 0x10u);
  EXPECT_TRUE(item.OwnsController);  // the source frees its own controller, so ours stays
}

TEST_F(ShellItems, CopiesOfTopLevelItemsKeepTheDesktopAsParent) {
  MakeDir(ns_.Desktop() + "/on desktop");
  // The empty list is the desktop itself, and each of the others has a single id, so it sits
  // directly below the desktop.
  const std::vector<std::vector<std::pair<uint8_t, std::string>>> lists = {
      {}, {{ilkRoot, "home"}}, {{ilkRoot, "computer"}}, {{ilkRoot, "trash"}}, {{ilkDirectory, "on desktop"}}};
  for (const auto& ids : lists) {
    TPidl pidl = MakeList(ids);
    TStShellFolder source(pidl.get(), nullptr);
    ASSERT_TRUE(source.GetIsFolder()) << ids.size();
    TStShellFolder folderCopy(nullptr);
    folderCopy.Assign(source);
    TStShellItem itemCopy(nullptr);
    itemCopy.Assign(source);
    // The cast gives both pointers one type, which a braced list in a range loop needs.
    for (TStShellItem* copy : {static_cast<TStShellItem*>(&folderCopy), &itemCopy}) {
      SCOPED_TRACE(source.DisplayName);
      ASSERT_NE(copy->ParentFolder, nullptr);
      EXPECT_TRUE(copy->GetIsFolder());
      EXPECT_EQ(copy->GetIsFileSystemAncestor(), source.GetIsFileSystemAncestor());
      EXPECT_EQ(copy->GetIsHidden(), source.GetIsHidden());
      EXPECT_EQ(CompareAscending(copy, &source), 0);
      EXPECT_EQ(CompareDescending(&source, copy), 0);
    }
  }
}

TEST_F(ShellItems, EnumeratorRootsAtTheTopLevelAreFolders) {
  for (const std::string& root : {ns_.Home(), std::string("computer:///"), std::string("trash:///")}) {
    TStShellEnumerator enumerator(nullptr);
    enumerator.SetRootFolder(root);
    // The root has to be set before this call, after which RootItem is read.
    enumerator.Execute();
    ASSERT_NE(enumerator.RootItem, nullptr);
    EXPECT_TRUE(enumerator.RootItem->GetIsFolder()) << root;
    EXPECT_TRUE(enumerator.RootItem->GetHasSubFolder()) << root;
  }
}

// Levels of long names, deeper than the system's path limit, with a 5-byte file at the bottom;
// made through directory descriptors. The path of the bottom folder.
std::string MakeDeepTree(const std::string& top, int levels) {
  MakeDir(top);
  std::string path = top;
  int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < levels && dir >= 0; ++level) {
    std::string name = std::string(250, char('a' + level % 26));
    mkdirat(dir, name.c_str(), 0755);
    // The child is opened before its parent is closed, so the walk down holds at most two
    // descriptors at a time. A failed open leaves -1 and ends the loop.
    int child = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = child;
    path += "/" + name;
  }
  int file = openat(dir, "f", O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(write(file, "12345", 5), 5);
  close(file);
  close(dir);
  return path;
}

TEST_F(ShellItems, PathsBeyondTheSystemLimitAreListedAndCounted) {
  // Each level adds a slash and 250 letters, so 20 levels add 5020 characters, past a PATH_MAX of
  // 4096.
  const std::string bottom = MakeDeepTree(At("deep"), 20);
  ASSERT_GT(bottom.size(), size_t(PATH_MAX));
  std::vector<std::string> list;
  EnumerateFiles(At("deep"), list, true, nullptr);
  // The top and the 19 levels below it give three entries each, and the bottom gives ".", ".." and
  // "f", 63 in all.
  ASSERT_EQ(list.size(), 20u * 3 + 3);  // ".", ".." and the next level; at the bottom the file
  EXPECT_EQ(list.back(), bottom + "/f");

  TStShellFolder top(At("deep"), nullptr);
  EXPECT_EQ(top.GetFolderSize(true, true), 5);
  TStShellEnumerator enumerator;
  enumerator.SetRootFolder(bottom);
  enumerator.Execute();
  ASSERT_EQ(enumerator.Items.GetCount(), 1);
  TStShellItem* file = enumerator.Items.GetShellItem(0);
  EXPECT_EQ(file->Path, bottom + "/f");
  EXPECT_TRUE(file->IsFileSysFile);
  EXPECT_EQ(file->GetSize(), 5);
  EXPECT_TRUE(file->GetCanRename());
  // A rename also updates the item, as the new Path shows.
  EXPECT_TRUE(enumerator.RenameItem(file, "g"));
  EXPECT_EQ(file->Path, bottom + "/g");
  EXPECT_EQ(system(("rm -rf '" + At("deep") + "'").c_str()), 0);
}

TEST_F(ShellItems, DetailsAndEnumerationOpenNoFile) {
  MakeFile(At("photo.jpg"), "12345");
  MakeDir(At("folder"));
  // Non-blocking, so the read at the end returns -1 at once when no event is waiting.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch starts after the file is made, because writing it opens it too.
  inotify_add_watch(watch, At("photo.jpg").c_str(), IN_OPEN);
  TStShellItem file(At("photo.jpg"), nullptr);
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_EQ(file.GetFileAttributesStr(), "");
  EXPECT_FALSE(file.GetIsCompressed());
  std::vector<std::string> list;
  EnumerateFiles(dir_, list, true, nullptr);
  char events[4096];
  EXPECT_LE(read(watch, events, sizeof events), 0);  // compression is asked without opening
  close(watch);
}

TEST_F(ShellItems, FolderCountsOverTheOwnerList) {
  MakeDir(At("x"));
  MakeFile(At("y"));
  MakeFile(At(".z"));
  TStShellItemList list;
  TStShellFolder folder(At("x"), nullptr);
  // The counts look at the items in this list, not at what lies in the folder on disk.
  folder.OwnerList = &list.List();
  list.Add(new TStShellItem(At("x"), nullptr));
  list.Add(new TStShellItem(At("y"), nullptr));
  EXPECT_EQ(folder.GetFolderCount(), 1);
  EXPECT_EQ(folder.GetItemCount(), 1);
  list.Add(new TStShellItem(At(".z"), nullptr));
  EXPECT_EQ(folder.GetItemCount(), 2);   // counted afresh
  EXPECT_EQ(folder.GetFolderCount(), 1);  // counted once
  EXPECT_EQ(folder.GetHiddenCount(), 1);
  // An index past the end gives null here, while the folder list below raises EListError.
  EXPECT_EQ(list.GetShellItem(3), nullptr);

  TStShellFolderList folders;
  folders.Add(new TStShellFolder(At("x"), nullptr));
  EXPECT_NE(folders.GetShellFolder(0), nullptr);
  EXPECT_THROW(folders.GetShellFolder(1), EListError);
  // The slot is cleared but stays in place, so index 0 is still valid and gives null.
  folders.Empty(0);
  EXPECT_EQ(folders.GetShellFolder(0), nullptr);
}

}  // namespace
