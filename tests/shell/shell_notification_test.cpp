/*
 * Checks that folder changes reach the notifier's handlers with the right kinds and paths. A
 * change enters as a broadcast, a real change on disk, an injected inotify record or a mount table
 * check, and the fixture records each summary call in seen_ for the tests to examine. Delivery has
 * two stages: posted hub events fill the notifier's queue, and a later drain calls the handlers.
 * Tests pump the loop until a condition holds, or deliver just the hub's event type to stop
 * between the stages. The hub is shared by the whole process, so registrations are counted against
 * a starting value and extra watches are released.
 */
#include "shell/shell_notification.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "shell/change_notify_hub.h"
#include "shell/shell_controller.h"
#include "shell/shell_item.h"
#include "shell/namespace_objects.h"
#include "shell/shell_namespace.h"
#include "tests/shell/shell_test_env.h"

namespace {

// The strings are held by value, so a record stays usable after the handler returns. A null item
// is stored as empty strings.
struct TSeen {
  TStNotifyEventsSet Events;
  std::string Path1, Path2;
  // Raw bytes of the first item's absolute list, for comparing identity where the path is not
  // enough.
  std::string List1;
};

class ShellNotification : public ::testing::Test {
protected:
  ShellNotification() {
    dir_ = ns_.Root() + "/watched";
    MakeDir(dir_);
    // Folders the broadcasts name, made before any watch sees them.
    for (int i = 0; i < 7; ++i) MakeDir(dir_ + "/n" + std::to_string(i));
    for (const char* name : {"q", "both", "x", "made"}) MakeDir(dir_ + "/" + name);
    Pump(60);  // not a wait for an event: moves left over from an earlier test settle
    // Installed after the pump above, so leftovers from an earlier test are not recorded.
    note_.OnShellChangeNotify = [this](void*, TStShellItem* a, TStShellItem* b, TStNotifyEventsSet events) {
      seen_.push_back({events, a ? a->Path : "", b ? b->Path : "", a ? ILBytes(a->AbsolutePidl.get()) : ""});
    };
  }
  void Watch(bool recursive = false) {
    note_.SetWatchFolder(dir_);
    note_.SetWatchSubFolders(recursive);
    note_.SetActive(true);
  }
  // Searches the whole record, so a report that came in during an earlier wait still counts. The
  // kind may be one of several in the set, and an empty path2 leaves the second path unchecked.
  bool SawKind(TStNotifyEvents kind, const std::string& path1, const std::string& path2 = "") {
    return PumpUntil([&] {
      for (const TSeen& s : seen_)
        if (s.Events.Contains(kind) && s.Path1 == path1 && (path2.empty() || s.Path2 == path2)) return true;
      return false;
    });
  }
  static TPidl List(const std::string& path) {
    TPidl list;
    list = ShellNamespace()->ParsePath(path);
    return list;
  }

  // Declared before the notifier, so it is destroyed after it: the temporary tree outlives the
  // watch on it.
  TTestNamespace ns_;
  std::string dir_;
  TStShellNotification note_;
  std::vector<TSeen> seen_;
};

TEST_F(ShellNotification, ChangingWhatIsWatchedLeavesOneRegistration) {
  // Other registrations may exist in the shared hub, so only the difference from this count
  // matters.
  const size_t before = TChangeNotifyHub::Instance().RegistrationCount();
  Watch();
  EXPECT_TRUE(note_.Registered());
  note_.SetWatchSubFolders(true);
  note_.SetNotifyEvents(TStNotifyEventsSet{neFolderCreate});
  // The new folder must exist before it is set, because a path that does not parse throws.
  MakeDir(dir_ + "/other");
  note_.SetWatchFolder(dir_ + "/other");
  EXPECT_EQ(TChangeNotifyHub::Instance().RegistrationCount(), before + 1);
  note_.SetActive(false);
  EXPECT_EQ(TChangeNotifyHub::Instance().RegistrationCount(), before);
  EXPECT_FALSE(note_.Registered());
}

TEST_F(ShellNotification, WatchFolderThatDoesNotParseRaises240) {
  try {
    note_.SetWatchFolder(dir_ + "/missing");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid folder"), std::string::npos) << e.what();
  }
}

TEST_F(ShellNotification, QueueHoldsLimitPlusOneAndDropsTheRest) {
  Watch();
  // With a limit of 5, the seven broadcasts n0 to n6 leave n0 to n5 queued, six items, and n6 is
  // dropped. The seventh report is then the update of the parent folder.
  note_.MaxNotifications = 5;
  for (int i = 0; i < 7; ++i) {
    SHChangeNotify(SHCNE_MKDIR, List(dir_ + "/n" + std::to_string(i)).get(), nullptr);
  }
  // The hub posts; arrivals queue before the first drain runs.
  QCoreApplication::sendPostedEvents(nullptr, TShellChangeEvent::EventType());
  EXPECT_EQ(note_.QueueCount(), 6);
  // Both conditions are needed: the queue is also empty before anything arrives, and the seventh
  // report comes only after the drain.
  EXPECT_TRUE(PumpUntil([&] { return seen_.size() >= 7 && note_.QueueCount() == 0; }));
  ASSERT_EQ(seen_.size(), 7u);
  EXPECT_EQ(seen_[5].Path1, dir_ + "/n5");
  // Once drained, the folder of the dropped one is reported as updated.
  EXPECT_EQ(seen_[6].Events, TStNotifyEventsSet{neFolderUpdate});
  EXPECT_EQ(seen_[6].Path1, dir_);
  EXPECT_EQ(note_.QueueCount(), 0);
}

TEST_F(ShellNotification, AttributeChangeIsDispatchedAheadOfTheQueue) {
  Watch();
  SHChangeNotify(SHCNE_MKDIR, List(dir_ + "/q").get(), nullptr);
  SHChangeNotify(SHCNE_ATTRIBUTES | SHCNE_MKDIR, List(dir_ + "/q").get(), nullptr);
  // Only hub events are delivered here, so the drain has not run. The one report seen must have
  // skipped the queue, while the plain MKDIR sent before it still waits.
  QCoreApplication::sendPostedEvents(nullptr, TShellChangeEvent::EventType());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].Events, TStNotifyEventsSet{neAttributesChange});
  EXPECT_EQ(seen_[0].Path2, "");  // a missing second list is an empty item
  EXPECT_TRUE(PumpUntil([&] { return seen_.size() >= 2; }));
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].Events, TStNotifyEventsSet{neFolderCreate});
}

TEST_F(ShellNotification, OneCodeWithTwoKindsRaisesBothInTableOrderAndOneSummary) {
  Watch();
  std::vector<std::string> order;
  note_.OnFolderCreate = [&](void*, TStShellItem*) { order.push_back("create"); };
  note_.OnFolderChange = [&](void*, TStShellItem*) { order.push_back("change"); };
  SHChangeNotify(SHCNE_MKDIR | SHCNE_UPDATEDIR, List(dir_ + "/both").get(), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return order.size() >= 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"create", "change"}));
  // The wait looks at order alone. The two handlers and the summary belong to one dispatch, so a
  // single record with both kinds is expected by now.
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].Events, (TStNotifyEventsSet{neFolderCreate, neFolderUpdate}));
}

TEST_F(ShellNotification, DriveAddAndShellDriveAddAreDistinct) {
  note_.SetWatchSubFolders(true);  // the whole desktop
  note_.SetActive(true);
  int drive = 0, shellDrive = 0;
  note_.OnDriveAdd = [&](void*, TStShellItem*) { ++drive; };
  note_.OnShellDriveAdd = [&](void*, TStShellItem*) { ++shellDrive; };
  SHChangeNotify(SHCNE_DRIVEADDGUI, List(dir_).get(), nullptr);
  SHChangeNotify(SHCNE_DRIVEADD, List(ns_.Root()).get(), nullptr);
  // The sum also reaches 2 if one handler is called twice; the separate counts below tell 2 and 0
  // from 1 and 1.
  EXPECT_TRUE(PumpUntil([&] { return drive + shellDrive >= 2; }));
  EXPECT_EQ(shellDrive, 1);
  EXPECT_EQ(drive, 1);
}

TEST_F(ShellNotification, RealChangesGiveTheirKindsAndPaths) {
  Watch(true);
  MakeDir(dir_ + "/second");
  // An inotify watch covers a directory's own entries, not those of its subfolders. This folder
  // needs a watch of its own for the move into it to be paired.
  TChangeNotifyHub::Instance().Watch(dir_ + "/second");
  // Gets no watch here, so a file moved into it produces only the departing half of the move.
  MakeDir(ns_.Root() + "/outside");

  MakeDir(dir_ + "/a");
  EXPECT_TRUE(SawKind(neFolderCreate, dir_ + "/a"));
  MakeFile(dir_ + "/f.txt");
  EXPECT_TRUE(SawKind(neFileCreate, dir_ + "/f.txt"));
  EXPECT_TRUE(SawKind(neFileChange, dir_ + "/f.txt"));  // closed after writing
  chmod((dir_ + "/f.txt").c_str(), 0600);
  EXPECT_TRUE(SawKind(neAttributesChange, dir_ + "/f.txt"));
  ASSERT_EQ(rename((dir_ + "/a").c_str(), (dir_ + "/b").c_str()), 0);
  EXPECT_TRUE(SawKind(neFolderRename, dir_ + "/a", dir_ + "/b"));
  ASSERT_EQ(rename((dir_ + "/f.txt").c_str(), (dir_ + "/second/f.txt").c_str()), 0);
  EXPECT_TRUE(SawKind(neFileRename, dir_ + "/f.txt", dir_ + "/second/f.txt"));
  ASSERT_EQ(rename((dir_ + "/second/f.txt").c_str(), (ns_.Root() + "/outside/f.txt").c_str()), 0);
  EXPECT_TRUE(SawKind(neFileDelete, dir_ + "/second/f.txt"));  // moved out: unpaired
  // Made and deleted before the loop is pumped again, so the reports are read when no file is left
  // to inspect.
  MakeFile(dir_ + "/g");
  ASSERT_EQ(unlink((dir_ + "/g").c_str()), 0);
  EXPECT_TRUE(SawKind(neFileDelete, dir_ + "/g"));
  ASSERT_EQ(rmdir((dir_ + "/b").c_str()), 0);
  EXPECT_TRUE(SawKind(neFolderDelete, dir_ + "/b"));
  // The hub outlives the test, so the watch asked for above is given back.
  TChangeNotifyHub::Instance().Release(dir_ + "/second");
}

TEST_F(ShellNotification, OverflowUpdatesEachWatchedFolder) {
  Watch(true);
  MakeDir(dir_ + "/sub");
  TChangeNotifyHub::Instance().Watch(dir_ + "/sub");
  // An overflow record belongs to no directory and means that records were lost. Which folders
  // they concerned is unknown, so both watched ones must be reported.
  TChangeNotifyHub::Instance().InjectInotify("", IN_Q_OVERFLOW, 0, "");
  EXPECT_TRUE(SawKind(neFolderUpdate, dir_));
  EXPECT_TRUE(SawKind(neFolderUpdate, dir_ + "/sub"));
  TChangeNotifyHub::Instance().Release(dir_ + "/sub");
}

TEST_F(ShellNotification, InjectedRecordsPairMovesByCookie) {
  Watch(true);
  MakeDir(dir_ + "/new");
  auto& hub = TChangeNotifyHub::Instance();
  // Both halves carry cookie 7 and become one rename. "old" was never on disk, so its name can
  // come only from the record.
  hub.InjectInotify(dir_, IN_MOVED_FROM | IN_ISDIR, 7, "old");
  hub.InjectInotify(dir_, IN_MOVED_TO | IN_ISDIR, 7, "new");
  EXPECT_TRUE(SawKind(neFolderRename, dir_ + "/old", dir_ + "/new"));
  // No arrival with cookie 8 follows, so the departure must end as a deletion.
  hub.InjectInotify(dir_, IN_MOVED_FROM | IN_ISDIR, 8, "gone");
  EXPECT_TRUE(SawKind(neFolderDelete, dir_ + "/gone"));
}

TEST_F(ShellNotification, MountTableChangesGiveDriveAddAndRemove) {
  note_.SetWatchSubFolders(true);
  note_.SetActive(true);
  // The test makes no such folder; the volume exists only as a line in the injected mount table.
  const std::string volume = "/media/u/STICK";
  // Takes in the present table first, so the next check differs by the added volume alone.
  TChangeNotifyHub::Instance().CheckMounts();
  ns_.SetMounts({MountLine(40, volume, "vfat", "/dev/sdz1")});
  TChangeNotifyHub::Instance().CheckMounts();
  // Must hold before going on, since the next line reads the last record.
  ASSERT_TRUE(SawKind(neDriveAdd, volume));
  const std::string added = seen_.back().List1;
  ns_.SetMounts({});
  TChangeNotifyHub::Instance().CheckMounts();
  // The volume no longer resolves: it is named by the list it had.
  EXPECT_TRUE(PumpUntil([&] { return seen_.back().Events.Contains(neDriveRemove); }));
  EXPECT_EQ(seen_.back().List1, added);
}

TEST_F(ShellNotification, BroadcastAndItsEchoArriveOnce) {
  Watch();
  // The fixture made this folder before the watch began. Making it again gives the disk a creation
  // to report beside the broadcast. Plain mkdir is used because MakeDir also calls chmod, which
  // would add an attribute report.
  ASSERT_EQ(rmdir((dir_ + "/made").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ + "/made").c_str(), 0755), 0);
  SHChangeNotify(SHCNE_MKDIR, List(dir_ + "/made").get(), nullptr);
  // The disk's own report of "made" comes before that of a marker made after it.
  ASSERT_EQ(mkdir((dir_ + "/marker").c_str(), 0755), 0);
  // A missing duplicate cannot be waited for. Once the marker is seen, the earlier disk report has
  // been through as well, and the count is final.
  EXPECT_TRUE(PumpUntil([&] {
    return std::any_of(seen_.begin(), seen_.end(), [&](const TSeen& s) { return s.Path1 == dir_ + "/marker"; });
  }));
  int creates = 0;
  for (const TSeen& s : seen_) creates += s.Events.Contains(neFolderCreate) && s.Path1 == dir_ + "/made";
  EXPECT_EQ(creates, 1);
}

TEST_F(ShellNotification, DestroyedWithQueuedItemsFreesThem) {
  // Owned by the test rather than the fixture, so it can be destroyed while an item is still
  // queued.
  auto note = std::make_unique<TStShellNotification>();
  note->SetWatchFolder(dir_);
  note->SetActive(true);
  SHChangeNotify(SHCNE_MKDIR, List(dir_ + "/x").get(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, TShellChangeEvent::EventType());
  EXPECT_EQ(note->QueueCount(), 1);
  note.reset();
  QCoreApplication::sendPostedEvents();  // the drain posted to it is gone with it
}

}  // namespace

namespace {

TEST_F(ShellNotification, ItemFromPidlFindsTheItemAgainByName) {
  // Starts out non-null, so the check shows that a null list clears the caller's item.
  std::unique_ptr<TStShellItem> item = std::make_unique<TStShellItem>(nullptr);
  note_.ItemFromPidl(nullptr, item);
  EXPECT_EQ(item, nullptr);

  // A list that calls the folder a file comes back as the list the namespace gives the folder.
  TPidl byName = VanishedItemList(dir_, "x", false);
  TPidl parsed = ShellNamespace()->ParsePath(dir_ + "/x");
  // The two lists must differ, or the equality below would not show that the item was looked up
  // again.
  ASSERT_NE(ILBytes(byName.get()), ILBytes(parsed.get()));
  note_.ItemFromPidl(byName.get(), item);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Path, dir_ + "/x");
  EXPECT_EQ(ILBytes(item->AbsolutePidl.get()), ILBytes(parsed.get()));

  // A name that no longer parses keeps the list given; the owner's controller is used.
  TStCustomShellController controller;
  note_.OwnerController = [&] { return &controller; };
  TPidl gone = VanishedItemList(dir_, "gone", true);
  note_.ItemFromPidl(gone.get(), item);
  ASSERT_TRUE(item);
  EXPECT_EQ(ILBytes(item->AbsolutePidl.get()), ILBytes(gone.get()));
  EXPECT_EQ(item->Controller, &controller);
}

}  // namespace
