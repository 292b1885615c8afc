/*
 * Checks how shell folders, volumes and the trash are listed. A test usually builds a
 * TTestNamespace, puts files or mount lines into it and only then enumerates, because the listing
 * reads what is there at that moment. The enumerator collects into its own Items, while the
 * controller passes its results to whichever double is attached and named by the enumeration type.
 * Names, flags or recorded calls are then compared, mostly including their order. Cases about
 * permissions do their work inside RunAsNobody and hand back a string that is empty on success.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/namespace_find_data.h"
#include "shell/namespace_mounts.h"
#include "shell/namespace_objects.h"
#include "shell/namespace_trash.h"
#include "shell/shell_controller.h"
#include "shell/shell_namespace.h"
#include "shell/st_component.h"
#include "shell/st_errors.h"
#include "tests/shell/shell_doubles.h"
#include "tests/shell/blocking_mount_points.h"
#include "tests/shell/shell_test_env.h"
#include "tests/support/command_output.h"

namespace {

// Keeps the order of the list, so comparing the result checks the sorting too.
std::vector<std::string> Names(TStShellItemList& items) {
  std::vector<std::string> names;
  for (TStShellItem* item : items.List()) names.push_back(item->DisplayName);
  return names;
}

std::vector<std::string> Names(TStShellFolderList& items) {
  std::vector<std::string> names;
  for (TStShellItem* item : items.List()) names.push_back(item->DisplayName);
  return names;
}

using Strings = std::vector<std::string>;

TEST(ShellEnumerate, DesktopListsHomeComputerTrashThenItsFolders) {
  TTestNamespace ns;
  MakeDir(ns.Desktop() + "/b dir");
  MakeFile(ns.Desktop() + "/a file");
  MakeFile(ns.Desktop() + "/.hidden");

  // These assignments go in front of a shell command and apply to that command alone; the quotes
  // keep paths with blanks whole. The xdg-user-dir tool then serves as an independent source for
  // the desktop path.
  std::string env = "HOME='" + ns.Home() + "' XDG_CONFIG_HOME='" + ns.Env().ConfigHome + "' ";
  EXPECT_EQ(CommandOutput(env + "xdg-user-dir DESKTOP"), ns.Desktop() + "\n");

  TStShellEnumerator enumerator;
  enumerator.SetSpecialRootFolder(sfDesktop);
  enumerator.Execute();
  // The three fixed entries come first, then folders before files, which is why "b dir" precedes
  // "a file". The dot file is left out by default.
  EXPECT_EQ(Names(enumerator.Items), (Strings{"Home", "Computer", "Trash", "b dir", "a file"}));
  ASSERT_NE(enumerator.RootItem, nullptr);
  EXPECT_TRUE(enumerator.RootItem->IsDesktop);
  EXPECT_EQ(enumerator.RootItem->Path, ns.Desktop());

  // The new direction reorders the items already collected, without another Execute, and turns the
  // whole order round, fixed entries included.
  enumerator.SetSortDirection(sdDescending);
  EXPECT_EQ(Names(enumerator.Items), (Strings{"a file", "b dir", "Trash", "Computer", "Home"}));
  // A refused direction must leave the former one in force, as the next check shows.
  EXPECT_THROW(enumerator.SetSortDirection(sdToggle), ECbInvalidSortDir);
  EXPECT_EQ(enumerator.GetSortDirection(), sdDescending);

  enumerator.SetRootFolder("");  // nothing set: the previous results stay
  enumerator.SetSpecialRootFolder(sfNone);
  enumerator.Execute();
  EXPECT_EQ(enumerator.Items.GetCount(), 5);
}

TEST(ShellEnumerate, NaturalOrderFoldersFirst) {
  TTestNamespace ns;
  std::string dir = ns.Home() + "/sorted";
  MakeDir(dir);
  for (const char* name : {"file10", "file9", "File1", "b", "\xC3\xA9t\xC3\xA9", "Zeta", "\xff"}) MakeFile(dir + "/" + name);
  MakeDir(dir + "/z");
  TStShellEnumerator enumerator;
  enumerator.SetRootFolder(dir);
  enumerator.Execute();
  // Digits compare as numbers, so file9 precedes file10, and case is ignored, so b precedes File1
  // although capitals have lower byte values. The names starting outside ASCII come last, and the
  // lone 0xff byte, which is not valid UTF-8, is still listed.
  EXPECT_EQ(Names(enumerator.Items),
            (Strings{"z", "b", "File1", "file9", "file10", "Zeta", "\xC3\xA9t\xC3\xA9", "\xff"}));
}

TEST(ShellEnumerate, SpecialFolderVersionRule) {
  // The override is in force only while the first enumerator is constructed. That one still obeys
  // the old version after the clearing, so the version is fixed at construction.
  SetCbShellVersionOverride(4.0);
  TStShellEnumerator old;
  ClearCbShellVersionOverride();
  old.SetSpecialRootFolder(sfDesktop);
  EXPECT_THROW(old.SetSpecialRootFolder(sfHistory), ECbShellError);
  EXPECT_EQ(old.GetSpecialRootFolder(), sfDesktop);
  TStShellEnumerator current;
  current.SetSpecialRootFolder(sfHistory);  // accepted, but it names no folder here
  EXPECT_THROW(current.Execute(), ECbShellError);
}

TEST(ShellEnumerate, OwnMountTableMatchesFindmnt) {
  std::ifstream file("/proc/self/mountinfo");
  std::stringstream text;
  text << file.rdbuf();
  std::vector<TMountEntry> entries = ParseMountInfo(text.str());
  // Raw output puts one mount on a line with its fields parted by blanks and blanks inside a field
  // escaped, so the stream extraction below splits it correctly. FSROOT is asked for only to clean
  // up the source.
  std::string listed = CommandOutput("findmnt -rn -o TARGET,FSTYPE,SOURCE,FSROOT");
  std::istringstream lines(listed);
  std::string line;
  size_t i = 0;
  auto decode = [](const std::string& s) {  // findmnt writes \xHH
    std::string out;
    for (size_t k = 0; k < s.size(); ++k) {
      // Only a complete escape is decoded. For "\x20" the two digits give 32, a blank, and k moves
      // on by 3 here and by 1 in the loop, past all four characters.
      if (s[k] == '\\' && k + 3 < s.size() && s[k + 1] == 'x') {
        out += char(std::stoi(s.substr(k + 2, 2), nullptr, 16));
        k += 3;
      } else {
        out += s[k];
      }
    }
    return out;
  };
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string target, type, source, root;
    fields >> target >> type >> source >> root;
    // Stops the test before the index below runs past the parsed entries.
    ASSERT_LT(i, entries.size()) << line;
    // For a mount of a subfolder findmnt appends that folder to the source. With root "/sub",
    // "/dev/sda2[/sub]" is cut back to "/dev/sda2", which is the form the parsed entry holds.
    std::string bracket = "[" + decode(root) + "]";
    source = decode(source);
    if (source.size() > bracket.size() && source.compare(source.size() - bracket.size(), bracket.size(), bracket) == 0)
      source.resize(source.size() - bracket.size());
    EXPECT_EQ(entries[i].Target, decode(target)) << line;
    EXPECT_EQ(entries[i].FsType, decode(type)) << line;
    EXPECT_EQ(entries[i].Source, source) << line;
    ++i;
  }
  EXPECT_EQ(i, entries.size());
  // Without this, an empty table and an empty findmnt output would agree and pass.
  EXPECT_GT(i, 0u);
}

TEST(ShellEnumerate, VolumesOfAnInjectedTable) {
  TTestNamespace ns;
  MakeDir(ns.Root() + "/blk");
  MakeFile(ns.Root() + "/blk/sdc1");
  // The label link and the mount at /mnt/data lead to the same device file, so the volume is
  // listed by its label, with the escape decoded to "My Disk", and not as "data".
  MakeLink("../blk/sdc1", ns.Env().DiskByLabel + "/My\\x20Disk");
  MakeDir(ns.Env().SysBlock + "/sdc");
  MakeFile(ns.Env().SysBlock + "/sdc/removable", "1\n");
  ns.SetMounts({MountLine(2, "/proc", "proc", "proc"), MountLine(3, "/media/u/USB stick", "vfat", "/dev/sdb1"),
                MountLine(4, "/run/user/1000", "tmpfs", "tmpfs"), MountLine(5, "/boot/efi", "vfat", "/dev/sda1"),
                MountLine(6, "/mnt/data", "ext4", ns.Root() + "/blk/sdc1"),
                MountLine(7, "/srv/net", "nfs4", "server:/export"), MountLine(8, "/mnt/auto", "autofs", "systemd-1"),
                MountLine(9, "/mnt/ram", "tmpfs", "tmpfs"), MountLine(10, "/mnt/cd", "iso9660", "/dev/sr0", "ro"),
                MountLine(11, "/mnt/twice", "ext4", "/dev/old"), MountLine(12, "/mnt/twice", "xfs", "/dev/new")});
  // Field five is the mount point and names a file, so this line must not turn into a volume.
  std::string line = "13 1 8:2 /sub /etc/hosts rw - ext4 /dev/sda2 rw";  // a bind mount of a file
  {
    std::ofstream out(ns.Env().MountInfo, std::ios::app);
    out << line << "\n";
  }
  // The last line was appended after SetMounts had run, so the environment is installed again
  // before anything is listed.
  SHSetShellEnvironment(ns.Env());

  TStShellEnumerator enumerator;
  enumerator.SetSpecialRootFolder(sfDrives);
  // Unsorted, the volumes keep the order of the table behind the file system root. The lookups by
  // position further down rely on that.
  enumerator.SetSorted(false);
  enumerator.Execute();
  // The mounts at /proc, /run/user/1000, /boot/efi and /etc/hosts are left out. The type alone
  // does not decide: one tmpfs is dropped while the one at /mnt/ram stays. The path mounted twice
  // appears once.
  EXPECT_EQ(Names(enumerator.Items),
            (Strings{"File System", "USB stick", "My Disk", "net", "auto", "ram", "cd", "twice"}));
  EXPECT_EQ(GetDriveTypeA("/"), 3u);
  EXPECT_EQ(GetDriveTypeA("/media/u/USB stick"), 2u);
  // The trailing slash does not keep the path from matching the mount point.
  EXPECT_EQ(GetDriveTypeA("/mnt/data/"), 2u);  // its disk says removable
  EXPECT_EQ(GetDriveTypeA("/srv/net"), 4u);
  EXPECT_EQ(GetDriveTypeA("/mnt/cd"), 5u);
  EXPECT_EQ(GetDriveTypeA("/mnt/ram"), 6u);
  // This is merely the parent folder of a mount point, not one itself, so it counts as no drive.
  EXPECT_EQ(GetDriveTypeA("/srv"), 1u);
  // A later mount on the same path covers the earlier one, so xfs wins over ext4.
  EXPECT_EQ(ShellNamespace()->Mounts().FindVolume("/mnt/twice")->Mount.FsType, "xfs");

  TStShellItem* usb = enumerator.Items.GetShellItem(1);
  EXPECT_EQ(usb->Path, "/media/u/USB stick");
  EXPECT_TRUE(usb->GetHasRemovableMedia());
  EXPECT_FALSE(usb->GetCanRename());
  EXPECT_TRUE(usb->IsFileSysFolder);
  // Position 6 is "cd", whose mount line carries the "ro" option.
  EXPECT_TRUE(enumerator.Items.GetShellItem(6)->GetIsReadOnly());
}

TEST(ShellEnumerate, NetworkAndAutomountVolumesAreMarkedUnopened) {
  TTestNamespace ns(true, {MountLine(2, "/srv/never-there/net", "nfs", "server:/x"),
                           MountLine(3, "/mnt/never-there-auto", "autofs", "auto.misc")});
  TStCustomShellController controller;
  TTreeDouble tree;
  controller.TreeView = &tree;
  controller.Enumerate(MakeList({{0x1F, "computer"}}).get(), etTree);
  ASSERT_EQ(tree.nodes.size(), 3u);
  EXPECT_TRUE(tree.Find("File System")->hasChildren);
  EXPECT_TRUE(tree.Find("net")->hasChildren);  // neither path exists: nothing was read
  EXPECT_TRUE(tree.Find("never-there-auto")->hasChildren);
  EXPECT_EQ(GetDriveTypeA("/mnt/never-there-auto"), DRIVE_NO_ROOT_DIR);  // opening would mount it
  // A node's data is the position of its item in the folder list, which leads from a node back to
  // its folder.
  EXPECT_EQ(tree.Find("net")->data, 1);
  EXPECT_EQ(tree.folders.GetShellFolder(1)->Path, "/srv/never-there/net");
}

TEST(ShellEnumerate, ChildrenMarksInTheTree) {
  TTestNamespace ns;
  std::string top = ns.Home() + "/top";
  MakeDir(top);
  MakeDir(top + "/big");
  // Many entries and no folder among them: the mark has to come out false here, although the
  // folder is far from empty.
  for (int i = 0; i < 10000; ++i) MakeFile(top + "/big/f" + std::to_string(i));
  MakeDir(top + "/nested");
  MakeDir(top + "/nested/inner");
  MakeDir(top + "/empty");
  MakeDir(top + "/.hidden");
  MakeLink("nested", top + "/link");
  MakeFile(top + "/file");

  TStCustomShellController controller;
  TTreeDouble tree;
  controller.TreeView = &tree;
  TPidl pidl = PathToPidl(top, controller.DesktopFolder.get());
  controller.Enumerate(pidl.get(), etTree);
  // The four are big, nested, empty and link; a link to a folder counts as a folder.
  ASSERT_EQ(tree.nodes.size(), 4u);  // folders only, no hidden
  EXPECT_FALSE(tree.Find("big")->hasChildren);
  EXPECT_TRUE(tree.Find("nested")->hasChildren);
  EXPECT_FALSE(tree.Find("empty")->hasChildren);
  EXPECT_TRUE(tree.Find("link")->hasChildren);
  // The link gets overlay 1 and a plain folder an explicit -1, which differs from the double's
  // starting value of -2.
  EXPECT_EQ(tree.Find("link")->overlay, 1);
  EXPECT_EQ(tree.Find("nested")->overlay, -1);
  EXPECT_TRUE(tree.Find("nested")->attributesSet);

  TTreeDouble withFiles;
  withFiles.showFiles = withFiles.showHidden = true;
  withFiles.filter = [](TStShellItem* item, bool& accept) { accept = item->DisplayName != "empty"; };
  controller.TreeView = &withFiles;
  controller.Enumerate(pidl.get(), etTree);
  EXPECT_EQ(withFiles.nodes.size(), 5u);  // file and .hidden in, empty filtered out
  EXPECT_TRUE(withFiles.Find("big")->hasChildren);  // files are children now
  EXPECT_FALSE(withFiles.Find("file")->hasChildren);
  EXPECT_EQ(withFiles.Find("empty"), nullptr);
}

TEST(ShellEnumerate, ListViewAndComboGetTheSpecifiedCalls) {
  TTestNamespace ns(true, {MountLine(2, "/mnt/never-there", "nfs", "srv:/x")});
  MakeDir(ns.Desktop() + "/folder");
  MakeFile(ns.Desktop() + "/skip");
  MakeFile(ns.Desktop() + "/.hid");
  TStCustomShellController controller;

  TListViewDouble list;
  list.report = true;
  list.filter = [](TStShellItem* item, bool& accept) { accept = item->DisplayName != "skip"; };
  controller.ListView = &list;
  // An empty id list stands for the desktop.
  controller.Enumerate(ILEmpty().get(), etList);  // the desktop is no file-system folder
  Strings folder = {"filter folder", "details folder"}, skip = {"filter skip"};
  // The animation has already stopped when the first item is filtered, so the items are gathered
  // first and handed over afterwards. Details are asked for only after the filter has accepted an
  // item.
  Strings expected = {"start animation", "stop animation", "filter Home", "details Home", "filter Computer",
                      "details Computer", "filter Trash", "details Trash"};
  // The file system does not promise an order for the two entries, so the expected list follows
  // the order the calls show. What is checked is that each entry's own calls stay together.
  bool skipFirst = std::find(list.calls.begin(), list.calls.end(), "filter skip") <
                   std::find(list.calls.begin(), list.calls.end(), "filter folder");  // directory order
  for (const Strings& part : skipFirst ? std::vector<Strings>{skip, folder} : std::vector<Strings>{folder, skip})
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(list.calls, expected);
  EXPECT_EQ(Names(list.items), (Strings{"Home", "Computer", "Trash", "folder"}));
  // An item in the list view's list points back to that list, whereas the combo box entry checked
  // at the end has no owner.
  EXPECT_EQ(list.items.GetShellItem(0)->OwnerList, &list.items.List());
  EXPECT_EQ(list.items.GetShellItem(0)->IconIndex, -1);  // icons wait for display

  TListViewDouble display;
  display.optimizeDisplay = display.showHidden = true;
  display.hasWindow = false;
  controller.ListView = &display;
  controller.Enumerate(ShellNamespace()->ParsePath(ns.Desktop() + "/folder").get(), etList);
  controller.Enumerate(ILEmpty().get(), etList);
  EXPECT_TRUE(display.calls.empty());  // no window: no animation; no filter, no details
  // Home, Computer, Trash, folder, skip and .hid make six; the folder listed before them is empty
  // and adds nothing.
  EXPECT_EQ(display.items.GetCount(), 6);  // the empty folder, then the desktop with .hid
  const int32_t firstIcon = display.items.GetShellItem(0)->IconIndex;
  // Here the icon is already set after the enumeration, unlike in the first list, where it stayed
  // at -1.
  EXPECT_GE(firstIcon, 0);

  TComboDouble combo;
  controller.ComboBox = &combo;
  controller.Enumerate(MakeList({{0x1F, "computer"}}).get(), etCombo);
  EXPECT_EQ(Names(combo.entries), (Strings{"File System", "never-there"}));
  for (TStShellItem* entry : combo.entries.List()) EXPECT_GE(entry->IconIndex, 0);
  EXPECT_EQ(combo.entries.GetShellFolder(0)->OwnerList, nullptr);
}

TEST(ShellEnumerate, VolumesAreAnsweredWithoutTouchingTheirMountPoints) {
  TTestNamespace ns;
  const std::string network = ns.Root() + "/net", disk = ns.Root() + "/disk";
  // In place before the first listing and checked at the very end, so it covers both the
  // enumerator and the tree.
  TBlockingMountPoints blocking({network, disk});
  ns.SetMounts({MountLine(5, network, "nfs", "server:/export"), MountLine(6, disk, "ext4", "/dev/sdz1", "ro")});

  TStShellEnumerator computer;
  computer.SetRootFolder("computer:///");
  computer.Execute();
  // Sorted by name, disk comes before net although the table has them the other way round; the
  // root keeps its place in front.
  ASSERT_EQ(Names(computer.Items), (Strings{"File System", "disk", "net"}));
  for (TStShellItem* volume : computer.Items.List()) {
    SCOPED_TRACE(volume->Path);
    EXPECT_EQ(volume->GetSize(), 0);
    EXPECT_TRUE(volume->GetFileAttributes() & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(volume->GetIsFolder());
    EXPECT_TRUE(volume->GetHasSubFolder());
    // The results of these two calls do not matter. They are made because finding them must not
    // touch the mount point either.
    volume->GetIsCompressed();
    volume->GetIconIndex();
  }
  EXPECT_EQ(computer.Items.GetShellItem(1)->GetFileAttributesStr(), "R");  // mounted read-only

  TStCustomShellController controller;
  TTreeDouble tree;
  // Showing files means that files count as children too, and even then the marks must be set
  // without reading the volumes.
  tree.showFiles = true;
  controller.TreeView = &tree;
  controller.Enumerate(MakeList({{ilkRoot, "computer"}}).get(), etTree);
  EXPECT_EQ(tree.nodes.size(), 3u);
  EXPECT_FALSE(blocking.Touched());
}

TEST(ShellEnumerate, FoldersThatCannotBeOpenedGiveNoEnumeration) {
  TTestNamespace ns;
  const std::string top = ns.Home() + "/top";
  MakeDir(top);
  MakeDir(top + "/gone");
  // The id list and the bound folder are made while the directory still exists. It is removed only
  // afterwards, so the failure shows up in EnumObjects and not in the binding.
  TPidl gone = PathToPidl(top + "/gone", SHGetDesktopFolder().get());
  ShellFolderPtr folder = SHGetDesktopFolder()->BindToObject(gone.get());
  ASSERT_TRUE(folder);
  ASSERT_EQ(rmdir((top + "/gone").c_str()), 0);
  EXPECT_EQ(folder->EnumObjects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), nullptr);

  MakeDir(top + "/closed");
  MakeFile(top + "/closed/inner");
  MakeDir(top + "/open");
  MakeFile(top + "/open/inner");
  // Mode 0 does not stop root from reading, so the check below has to run as another user. That
  // user must first be able to reach the folder, hence OpenToOthers.
  chmod((top + "/closed").c_str(), 0);
  ns.OpenToOthers();
  std::string report = RunAsNobody([&]() -> std::string {
    TStCustomShellController controller;
    TTreeDouble tree;
    tree.showFiles = true;
    controller.TreeView = &tree;
    TPidl pidl = PathToPidl(top, controller.DesktopFolder.get());
    controller.Enumerate(pidl.get(), etTree);
    if (!tree.Find("closed") || !tree.Find("open")) return "folders missing";
    if (tree.Find("closed")->hasChildren) return "an unreadable folder is marked as having children";
    if (!tree.Find("open")->hasChildren) return "a readable folder is not marked";
    return "";
  });
  EXPECT_EQ(report, "");
}

TEST(ShellEnumerate, EntriesOfAFolderWithoutSearchPermissionKeepTheirKind) {
  TTestNamespace ns;
  const std::string dir = ns.Home() + "/readonly-no-search";
  MakeDir(dir);
  MakeDir(dir + "/sub");
  MakeFile(dir + "/file");
  MakeFile(dir + "/.hidden");
  // With read but no search permission the names can be listed, yet stat fails on each entry. The
  // kind can therefore come only from what the directory listing itself reports.
  chmod(dir.c_str(), 0644);
  ns.OpenToOthers();
  std::string report = RunAsNobody([&]() -> std::string {
    TStShellEnumerator enumerator;
    // The enum value is a bit position, so it is shifted before being added to the set.
    enumerator.Options |= 1 << eoIncludeHidden;
    enumerator.SetRootFolder(dir);
    enumerator.Execute();
    std::string seen;
    // Packs the flags of each item into letters: s for file system, d and f for its folder and
    // file flags, F for GetIsFolder and H for hidden. On a mismatch the whole string is returned
    // and appears in the failure message.
    for (TStShellItem* item : enumerator.Items.List())
      seen += item->DisplayName + ":" + (item->IsFileSystem ? "s" : "") + (item->IsFileSysFolder ? "d" : "") +
              (item->IsFileSysFile ? "f" : "") + (item->GetIsFolder() ? "F" : "") + (item->GetIsHidden() ? "H" : "") +
              " ";
    return seen == "sub:sdF .hidden:sfH file:sf " ? "" : seen;
  });
  EXPECT_EQ(report, "");
}

// The items in hand when a callback throws are freed (the sanitizer build reports a leak).
TEST(ShellEnumerate, CallbacksThatThrowLeakNoItem) {
  TTestNamespace ns;
  MakeFile(ns.Desktop() + "/a");
  auto refuse = [](TStShellItem*, bool&) { throw std::runtime_error("filter"); };
  TStCustomShellController controller;
  TListViewDouble list;
  list.filter = refuse;
  controller.ListView = &list;
  EXPECT_THROW(controller.Enumerate(ILEmpty().get(), etList), std::runtime_error);
  TTreeDouble tree;
  tree.filter = refuse;
  controller.TreeView = &tree;
  EXPECT_THROW(controller.Enumerate(ILEmpty().get(), etTree), std::runtime_error);

  TStShellEnumerator enumerator;
  enumerator.SetRootFolder(ns.Desktop());
  // The exception has to pass through Execute to the caller, and the item it was thrown for must
  // not remain in Items.
  enumerator.OnEnumItem = [](void*, TStShellItem*, bool&) { throw std::runtime_error("event"); };
  EXPECT_THROW(enumerator.Execute(), std::runtime_error);
  EXPECT_EQ(enumerator.Items.GetCount(), 0);
}

TEST(ShellEnumerate, TrashListsOriginalNamesAndSurvivesBrokenInfo) {
  TTestNamespace ns;
  std::string work = ns.Home() + "/work";
  MakeDir(work);
  MakeFile(work + "/report one.txt");
  MakeDir(work + "/a folder");
  std::string env = "HOME='" + ns.Home() + "' XDG_DATA_HOME='" + ns.Env().DataHome + "' ";
  // Real entries made by the trash-put command; the assertion stops the test where that command is
  // missing or fails.
  ASSERT_EQ(system((env + "trash-put '" + work + "/report one.txt' '" + work + "/a folder'").c_str()), 0);

  std::string trash = ns.Env().DataHome + "/Trash";
  // Damaged entries follow: an info file without a path, one with a path of 100 KiB, one with
  // broken escapes, a file without an info file and an info file without its file.
  MakeFile(trash + "/files/nopath");
  MakeFile(trash + "/info/nopath.trashinfo", "[Trash Info]\nDeletionDate=2024-01-01T00:00:00\n");
  MakeFile(trash + "/files/huge");
  MakeFile(trash + "/info/huge.trashinfo", "[Trash Info]\nPath=/" + std::string(100 * 1024, 'x') + "\n");
  MakeFile(trash + "/files/escapes");
  MakeFile(trash + "/info/escapes.trashinfo", "[Trash Info]\nPath=/tmp/bad%zzname%4\n");
  MakeFile(trash + "/files/orphan");
  MakeFile(trash + "/info/noentry.trashinfo", "[Trash Info]\nPath=/tmp/noentry\n");

  TStShellEnumerator enumerator;
  enumerator.SetSpecialRootFolder(sfBitBucket);
  enumerator.Execute();
  Strings mine;
  for (TStShellItem* item : enumerator.Items.List()) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (item->Path.rfind(trash + "/files/", 0) != 0) continue;  // the machine's own trashes
    mine.push_back(item->DisplayName);
    EXPECT_TRUE(item->IsFileSystem);
  }
  // The three files with unusable info fall back to their names in files/. The orphan and the info
  // file without a file are not listed at all.
  EXPECT_EQ(mine, (Strings{"a folder", "escapes", "huge", "nopath", "report one.txt"}));
  // Two ids: the trash root and the entry itself.
  EXPECT_EQ(ILCount(enumerator.Items.GetShellItem(0)->AbsolutePidl.get()), 2);

  EXPECT_EQ(ReadTrashInfoPath(trash + "/info/report one.txt.trashinfo"), work + "/report one.txt");
  std::string decoded;
  // The escape lacks its second digit, so decoding reports failure; "%2F" in the next call is
  // complete and gives a slash.
  EXPECT_FALSE(DecodePercentEscapes("a%2", decoded));
  EXPECT_TRUE(DecodePercentEscapes("a%2Fb%20c", decoded));
  EXPECT_EQ(decoded, "a/b c");
}

// A trash entry made by hand: the file in files/ and its info file naming the original path.
std::string MakeTrashEntry(const TTestNamespace& ns, const std::string& name, const std::string& original) {
  const std::string trash = ns.Env().DataHome + "/Trash";
  MakeDir(trash);
  MakeDir(trash + "/files");
  MakeDir(trash + "/info");
  MakeFile(trash + "/files/" + name, "x");
  // The original path is written as it stands, so a name that needs percent escapes must be passed
  // already escaped.
  MakeFile(trash + "/info/" + name + ".trashinfo",
           "[Trash Info]\nPath=" + original + "\nDeletionDate=2024-01-01T00:00:00\n");
  return trash + "/files/" + name;
}

TEST(ShellTrash, InfoFilesDeliveredInSmallPiecesAreReadWhole) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  std::thread writer([&] {
    // The breaks fall inside the key and inside the value, so a reader that stopped after its
    // first read would get only "[Trash Info]" and "Pa".
    for (const char* piece : {"[Trash Info]\nPa", "th=/home/u/a%20lo", "ng name\n"}) {
      EXPECT_GT(write(channel[1], piece, strlen(piece)), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the writing pace, not a wait
    }
    // Closing the write end is what signals the end of the data; without it the reader would go on
    // waiting.
    close(channel[1]);
  });
  std::string text;
  EXPECT_TRUE(ReadUpTo(channel[0], 1000, text));
  // The writer has to finish before the read end is closed, since writing to a pipe without a
  // reader raises SIGPIPE.
  writer.join();
  close(channel[0]);
  EXPECT_EQ(text, "[Trash Info]\nPath=/home/u/a%20long name\n");

  ASSERT_EQ(pipe(channel), 0);
  // Ten bytes fit into the pipe's buffer, so this write needs no second thread to read at the same
  // time.
  ASSERT_EQ(write(channel[1], "0123456789", 10), 10);
  close(channel[1]);
  EXPECT_FALSE(ReadUpTo(channel[0], 9, text));  // more than the cap
  close(channel[0]);
}

TEST(ShellTrash, OnlyPathsInTheKnownTrashesAreTrashEntries) {
  TTestNamespace ns;
  const std::string entry = MakeTrashEntry(ns, "doc.txt", "/somewhere/doc.txt");
  // A decoy: a folder called "files" that belongs to no trash, so the name alone must not be
  // enough.
  MakeDir(ns.Home() + "/files");
  MakeFile(ns.Home() + "/files/a");
  const std::vector<std::string>& bases = ShellNamespace()->TrashBases();
  EXPECT_TRUE(LooksLikeTrashEntry(entry, bases));
  EXPECT_FALSE(LooksLikeTrashEntry("/x/files/a", bases));
  EXPECT_FALSE(LooksLikeTrashEntry(ns.Home() + "/files/a", bases));
  // Only direct children of files/ are entries, not what lies inside them.
  EXPECT_FALSE(LooksLikeTrashEntry(entry + "/inner", bases));
  // The id list claims the trash as parent in each of these cases, so resolving has to check the
  // path itself and refuse the ones outside.
  EXPECT_TRUE(ShellNamespace()->ResolveAbsolute(MakeList({{ilkRoot, "trash"}, {ilkFile, entry}}).get()));
  for (const std::string& outside : {std::string("/x/files/a"), ns.Home() + "/files/a"})
    EXPECT_FALSE(ShellNamespace()->ResolveAbsolute(MakeList({{ilkRoot, "trash"}, {ilkFile, outside}}).get()))
        << outside;
}

TEST(ShellTrash, TheParsingPathOfAnEntryParsesBackIntoTheTrash) {
  TTestNamespace ns;
  MakeTrashEntry(ns, "doc.txt", "/somewhere/doc.txt");
  TStShellEnumerator trash;
  trash.SetSpecialRootFolder(sfBitBucket);
  trash.Execute();
  TStShellItem* entry = nullptr;
  for (TStShellItem* item : trash.Items.List())
    if (item->DisplayName == "doc.txt") entry = item;
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->GetCanRename());

  TPidl parsed = PathToPidl(entry->Path, SHGetDesktopFolder().get());
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(ILIsEqual(parsed.get(), entry->AbsolutePidl.get()));
  // Built from nothing but the path, the item must still be recognised as a trash entry, which
  // shows in its being copyable but not renamable.
  TStShellItem rebuilt(entry->Path, nullptr);
  EXPECT_EQ(rebuilt.DisplayName, "doc.txt");
  EXPECT_FALSE(rebuilt.GetCanRename());
  EXPECT_TRUE(rebuilt.GetCanCopy());
}

TEST(ShellTrash, InfoFilesAreReadAgainOnlyOnceChanged) {
  TTestNamespace ns;
  const std::string entry = MakeTrashEntry(ns, "n", "/old/first.txt");
  const std::string info = ns.Env().DataHome + "/Trash/info/n.trashinfo";
  // This first call reads the info file and keeps the name; the later calls show when it is kept
  // and when replaced.
  EXPECT_EQ(TrashEntryDisplayName(entry), "first.txt");
  struct stat before;
  ASSERT_EQ(stat(info.c_str(), &before), 0);
  // The same size and time: taken for the same file, so the kept name stays.
  MakeFile(info, "[Trash Info]\nPath=/new/other.txt\nDeletionDate=2024-01-01T00:00:00\n");
  // The rewritten file has the same length, as both paths are 14 characters long. Restoring the
  // times to the nanosecond leaves nothing in size or time to tell the two apart.
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, info.c_str(), times, 0), 0);
  EXPECT_EQ(TrashEntryDisplayName(entry), "first.txt");
  // Element 1 is the modification time. Moving it by one second, with the content untouched, is
  // enough to have the file read again.
  times[1].tv_sec += 1;
  ASSERT_EQ(utimensat(AT_FDCWD, info.c_str(), times, 0), 0);
  EXPECT_EQ(TrashEntryDisplayName(entry), "other.txt");
}

}  // namespace
