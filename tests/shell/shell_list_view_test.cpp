/*
 * Drives the list view, alone or linked to a combo box or a tree view, over real folders: details,
 * sorting, selection, filters, deleting, renaming, changes on disk, drag and drop and the trash.
 * The fixture shows the view in a window, finds rows by caption and sends mouse events to the
 * widget, so selection takes the path of user input. File operations reach a TRecordingRunner,
 * whose requests can be read back; given a system, it also carries them out. Changes on disk and
 * linked controls report through the event loop, so the tests pump it until a condition holds.
 */
#include "shell/shell_list_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDropEvent>
#include <QLocale>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "platform/control_widget.h"
#include "shell/context_menu.h"
#include "shell/drag_drop.h"
#include "shell/file_operation.h"
#include "shell/file_operation_engine.h"
#include "shell/namespace_objects.h"
#include "shell/shell_combo_box.h"
#include "shell/shell_folder_impl.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_view.h"
#include "shell/st_errors.h"
#include "shell/string_helpers.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/shell/shell_test_env.h"

namespace {

namespace fs = std::filesystem;

// symlink_status does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

void SetTime(const std::string& path, int64_t seconds) {
  // In C++17 the epoch of the file clock is unspecified, so a Unix time cannot be converted
  // directly. The wanted time is taken as a distance from now, read on the system clock, and that
  // distance is added to now on the file clock. For 1000000000 it is negative and leads back to
  // 2001.
  const fs::file_time_type when = fs::file_time_type::clock::now() +
                                  std::chrono::seconds(seconds - std::chrono::duration_cast<std::chrono::seconds>(
                                                                     std::chrono::system_clock::now().time_since_epoch())
                                                                     .count());
  fs::last_write_time(path, when);
}

// Fixture for a view in a visible window, with an empty folder base_ to fill. Show lists a folder,
// and the other helpers read rows in display order or act on them by caption.
class ShellListView : public ::testing::Test {
protected:
  ShellListView() {
    base_ = ns_.Root() + "/lv";
    MakeDir(base_);
    form_.resize(700, 500);
    view_.SetBounds(0, 0, 600, 400);
    view_.SetParentWindow(&form_);
    form_.show();
    // Row rectangles and mouse positions are used by the tests, so the window has to be on screen
    // first.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form_));
  }
  void Show(const std::string& folder, TViewStyle style = vsReport) {
    view_.SetViewStyle(style);
    view_.SetRootFolder(folder);
  }
  // Waits until every change made so far in the shown folder has been through the view: the
  // reports come in order, so once the removal of a marker folder made now is delivered, theirs
  // have been. (A count of rows could be met by a listing an earlier report caused.)
  void SettleBehindMarker() {
    const std::string marker = view_.CurrentFolder()->Path + "/~settled";
    bool removalSeen = false;
    // The handler a test has set is kept, called from the temporary one and put back afterwards. A
    // test that counts reports therefore sees those of the marker as well.
    const TStListShellNotifyEvent before = view_.OnShellChangeNotify;
    view_.OnShellChangeNotify = [&](void* sender, TStShellItem* oldItem, TStShellItem* newItem,
                                    TStNotifyEventsSet events) {
      // The removal is the later of the marker's two changes, so its report closes the series.
      if (events.Contains(neFolderDelete) && oldItem && oldItem->Path == marker) removalSeen = true;
      if (before) before(sender, oldItem, newItem, events);
    };
    // rmdir runs only if mkdir succeeded, and without both there is no report to wait for.
    const bool made = mkdir(marker.c_str(), 0755) == 0 && rmdir(marker.c_str()) == 0;
    const bool delivered = made && PumpUntil([&] { return removalSeen; });
    // Put back before the assertions, which return on failure: the temporary handler refers to
    // local variables of this method.
    view_.OnShellChangeNotify = before;
    ASSERT_TRUE(made);
    ASSERT_TRUE(delivered);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t row = 0; row < view_.GetItemCount(); ++row) names.push_back(view_.RowItem(row)->DisplayName);
    return names;
  }
  // Searches from the top row for the whole caption. Callers check for a negative row, which means
  // that the name is not shown.
  int32_t RowOf(const std::string& name) { return view_.FindCaption(0, name, false, true, false); }
  std::vector<std::string> SelectedNames() {
    std::vector<std::string> names;
    // Starting at -1 makes row 0 the first candidate. The names therefore come in row order, not
    // in the order of the clicks.
    for (int32_t row = view_.GetNextItem(-1, sdAll, {isSelected}); row >= 0;
         row = view_.GetNextItem(row, sdAll, {isSelected}))
      names.push_back(view_.RowItem(row)->DisplayName);
    return names;
  }
  TControlWidget* Widget(TControl& control) { return static_cast<TControlWidget*>(control.AllocatedHandle()); }
  void ClickRow(const std::string& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const int32_t row = RowOf(name);
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_GE(row, 0) << name;
    // Scrolled into view first, as a row outside the visible part has no position that can be
    // clicked.
    view_.MakeVisible(row);
    const TRect r = view_.GetItemRect(row);
    // Row rectangles are relative to the client area, while mouse events take widget coordinates,
    // so the client area's corner is added. The point lies 20 pixels into the row and halfway
    // down.
    const QPointF local = QPointF(Widget(view_)->ClientRect().topLeft()) + QPointF(r.Left + 20, (r.Top + r.Bottom) / 2);
    QMouseEvent press(QEvent::MouseButtonPress, local, Widget(view_)->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(Widget(view_), &press);
    // The held buttons are none here, because Qt reports the state after the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, Widget(view_)->mapToGlobal(local), Qt::LeftButton,
                        Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(Widget(view_), &release);
  }
  // The caption is not among the details, so column n is Details[n - 1]: size at 0, type at 1,
  // date at 2 and attributes at 3.
  std::vector<std::string> Detail(const std::string& name) { return view_.RowItem(RowOf(name))->Details; }

  // Members are destroyed in reverse order, so the view goes before the window and the namespace
  // it uses.
  TTestNamespace ns_;
  std::string base_;
  QWidget form_;
  TStShellListView view_;
};

TEST(ShellListViewTexts, SizesAttributesAndDates) {
  // Sizes are cut to whole KB, but a file that is not empty shows at least 1KB: 2047 gives 1 and
  // 2048 gives 2. 1234567 / 1024 is about 1205.6 and gives 1,205.
  const std::vector<std::pair<int64_t, std::string>> sizes = {
      {0, "0KB"}, {1, "1KB"}, {1536, "1KB"}, {2047, "1KB"}, {2048, "2KB"}, {1234567, "1,205KB"},
      {int64_t(5) << 30, "5,242,880KB"}};
  for (const auto& [size, text] : sizes) EXPECT_EQ(TStCustomShellListView::SizeText(size), text) << size;
  // The letters have an order of their own, not that of the bits: read-only is the lowest bit, yet
  // R comes third.
  EXPECT_EQ(TStCustomShellListView::AttributesText(0x1 | 0x2 | 0x4 | 0x20 | 0x800), "HSRCA");
  // The whole part is the day and the fraction the time of day, so .5 is noon. At midnight the
  // time is left out of the text.
  const std::string midnight = TStCustomShellListView::DateText(45000.0), noon = TStCustomShellListView::DateText(45000.5);
  EXPECT_EQ(midnight, QLocale::system().toString(QDate(2023, 3, 15), QLocale::ShortFormat).toStdString());
  EXPECT_EQ(noon, midnight + " " + QLocale::system().toString(QTime(12, 0), QLocale::ShortFormat).toStdString());
}

TEST_F(ShellListView, DetailsOfFilesAndFolders) {
  MakeFile(base_ + "/small", std::string(1536, 'x'));
  MakeFile(base_ + "/a.xyz");
  MakeFile(base_ + "/p.png");
  MakeFile(base_ + "/.x", "", 0444);
  MakeDir(base_ + "/sub");
  ASSERT_EQ(truncate((base_ + "/small").c_str(), 1536), 0);
  std::ofstream(base_ + "/huge").close();
  ASSERT_EQ(truncate((base_ + "/huge").c_str(), int64_t(5) << 30), 0);
  // Without this option ".x" would get no row, and Detail needs one.
  view_.SetOptions(view_.GetOptions() + TStListOptionsSet{loShowHidden});
  Show(base_);
  ASSERT_EQ(view_.Columns().size(), 5u);
  EXPECT_EQ(Detail("small")[0], "1KB");
  EXPECT_EQ(Detail("small")[1], "File");
  EXPECT_EQ(Detail("huge")[0], "5,242,880KB");
  EXPECT_EQ(Detail("a.xyz")[1], "XYZ File");
  EXPECT_EQ(Detail("p.png")[1], "PNG image");
  EXPECT_EQ(Detail(".x")[3], "HR");
  // The folder's date varies from run to run, so it is compared with itself; size and attributes
  // have to be empty.
  EXPECT_EQ(Detail("sub"), (std::vector<std::string>{"", "File Folder", Detail("sub")[2], ""}));
  // Size: folders first, then by size, 64 bits wide.
  view_.SortColumn(1, sdAscending);
  const std::vector<std::string> names = Names();
  EXPECT_EQ(names.front(), "sub");
  EXPECT_EQ(names.back(), "huge");
  EXPECT_LT(std::find(names.begin(), names.end(), "small"), std::find(names.begin(), names.end(), "huge"));
}

TEST_F(ShellListView, ModifiedSortsNewestFirstAndBackWithTheSelectionOnItsItems) {
  MakeFile(base_ + "/old");
  MakeFile(base_ + "/mid");
  MakeFile(base_ + "/new");
  MakeDir(base_ + "/dir");
  SetTime(base_ + "/old", 1000000000);
  SetTime(base_ + "/mid", 1300000000);
  SetTime(base_ + "/new", 1600000000);
  Show(base_);
  // A plain click selects one row and the Ctrl click adds another, which also takes the focus.
  ClickRow("mid");
  ClickRow("new", Qt::ControlModifier);
  view_.SortColumn(3, sdAscending);
  // On the date column sdAscending puts the newest first, with folders above the files.
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "new", "mid", "old"}));
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"new", "mid"}));
  EXPECT_EQ(view_.RowItem(view_.ItemFocused())->DisplayName, "new");
  // The toggle turns the whole list round, the folder included, which now stands last. "new" moves
  // from row 1 to row 2, and selection and focus go with the item instead of staying on the row.
  view_.SortColumn(3, sdToggle);
  EXPECT_EQ(Names(), (std::vector<std::string>{"old", "mid", "new", "dir"}));
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"mid", "new"}));
  EXPECT_EQ(view_.RowItem(view_.ItemFocused())->DisplayName, "new");
}

TEST_F(ShellListView, EqualSizesGoByPathIgnoringCase) {
  MakeFile(base_ + "/b", "12");
  MakeFile(base_ + "/A", "12");
  MakeFile(base_ + "/c", "1");
  Show(base_);
  view_.SortColumn(1, sdAscending);
  // "c" has one byte and comes first. "A" and "b" have two each, so their paths decide.
  EXPECT_EQ(Names(), (std::vector<std::string>{"c", "A", "b"}));
}

TEST_F(ShellListView, ASecondViewLeavesTheFirstOnesOrderAndSelectionAlone) {
  for (const char* name : {"a", "b", "c"}) MakeFile(base_ + "/" + name);
  SetTime(base_ + "/a", 1000000000);
  SetTime(base_ + "/b", 1100000000);
  SetTime(base_ + "/c", 1200000000);
  Show(base_);
  view_.SortColumn(0, sdDescending);
  ClickRow("b");
  const std::vector<std::string> before = Names();
  TStShellListView second;
  second.SetBounds(0, 0, 300, 200);
  second.SetParentWindow(&form_);
  // The second view shows the same folder in another style and order, so anything the two views
  // shared would show up in the first one's rows.
  second.SetViewStyle(vsIcon);
  second.SetRootFolder(base_);
  second.SetViewStyle(vsReport);
  second.SortColumn(3, sdAscending);
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(SelectedNames(), std::vector<std::string>{"b"});
  EXPECT_FALSE(view_.SortAscending());
  // With no UI and no system given, the test looks only at the request that is recorded.
  TRecordingRunner runner(nullptr, nullptr);
  ASSERT_TRUE(view_.DeleteItem(false, false));
  ASSERT_EQ(runner.Requests.size(), 1u);
  // From holds the names as one list, which SplitNameList takes apart. Only the first view's own
  // selection may be in it.
  EXPECT_EQ(SplitNameList(runner.Requests[0].From), std::vector<std::string>{base_ + "/b"});
}

TEST_F(ShellListView, DeleteTakesTheSelectedRowsOnly) {
  for (const char* name : {"A", "B", "C"}) MakeFile(base_ + "/" + name);
  Show(base_);
  TRecordingRunner runner(nullptr, nullptr);
  ClickRow("A");
  ClickRow("B", Qt::ControlModifier);
  // The second Ctrl click takes "B" out of the selection again. It was the last row clicked, so a
  // delete that went by the last click would take the wrong file.
  ClickRow("B", Qt::ControlModifier);
  ASSERT_EQ(SelectedNames(), std::vector<std::string>{"A"});
  ASSERT_TRUE(view_.DeleteItem(false, false));
  ASSERT_EQ(runner.Requests.size(), 1u);
  EXPECT_EQ(SplitNameList(runner.Requests[0].From), std::vector<std::string>{base_ + "/A"});
  view_.ClearSelection();
  // With nothing selected the call returns false and makes no request.
  EXPECT_FALSE(view_.DeleteItem(false, false));
  EXPECT_EQ(runner.Requests.size(), 1u);
}

TEST_F(ShellListView, DeleteRemovesTheFilesForGood) {
  for (const char* name : {"x", "y", "z"}) MakeFile(base_ + "/" + name);
  Show(base_);
  // The runner gets pointers to the UI and the system, so both are declared before it and outlive
  // it.
  TScriptedFileOpUI ui;
  std::unique_ptr<IFileOpSystem> system = MakeNamespaceFileOpSystem();
  TRecordingRunner runner(&ui, system.get());
  ClickRow("x");
  ClickRow("z", Qt::ControlModifier);
  EXPECT_TRUE(view_.DeleteItem(false, false));
  EXPECT_FALSE(Exists(base_ + "/x"));
  // "y" lies between the two selected rows and has to survive: Ctrl clicks do not select a range.
  EXPECT_TRUE(Exists(base_ + "/y"));
  EXPECT_FALSE(Exists(base_ + "/z"));
  EXPECT_EQ(ui.DeleteQuestions, 0);
}

TEST_F(ShellListView, DeletingAVanishedNameHoldingAnEqualsSignNeverSplitsIt) {
  MakeFile(base_ + "/x", "X");
  // Split at the equals sign, this name would read as the pair "x" and "1.jpg", and "x" is a real
  // file that the delete must leave alone.
  MakeFile(base_ + "/x=1.jpg");
  Show(base_);
  TScriptedFileOpUI ui;
  std::unique_ptr<IFileOpSystem> system = MakeNamespaceFileOpSystem();
  TRecordingRunner runner(&ui, system.get());
  ClickRow("x=1.jpg");
  ASSERT_EQ(SelectedNames(), std::vector<std::string>{"x=1.jpg"});
  // Removed behind the view's back. The event loop does not run before the delete, so the row is
  // still selected.
  ASSERT_EQ(unlink((base_ + "/x=1.jpg").c_str()), 0);
  // A plain name that is gone: "file not found", never "mappings in a delete" (131).
  int32_t code = 0;
  try {
    EXPECT_FALSE(view_.DeleteItem(false, false));
  } catch (const ECbFileOpError& e) {
    // Only the exception carries a code; the variable stays 0 when nothing is raised.
    code = e.ErrorCode;
  }
  EXPECT_EQ(code, cbscShellFileNotFound);
  EXPECT_TRUE(Exists(base_ + "/x"));
  EXPECT_FALSE(Exists(base_ + "/1.jpg"));
}

TEST_F(ShellListView, ReListingKeepsTheSelectionOnItsExactName) {
  MakeFile(base_ + "/a.jpg");
  MakeFile(base_ + "/ba.jpg");
  Show(base_);
  // Descending order puts "ba.jpg" above "a.jpg". It ends in the same text, so a search for part
  // of a caption from the top would move the selection to it.
  view_.SortColumn(0, sdDescending);
  ASSERT_EQ(Names(), (std::vector<std::string>{"ba.jpg", "a.jpg"}));
  ClickRow("a.jpg");
  view_.RefreshList(true);
  EXPECT_EQ(SelectedNames(), std::vector<std::string>{"a.jpg"});
}

TEST_F(ShellListView, MaskFilterKeepsMatchingFilesAndFolders) {
  for (const char* name : {"photo (1) a.jpg", "photo 1 a.jpg", "photo (1) b.PNG", "x.JPG"}) MakeFile(base_ + "/" + name);
  MakeDir(base_ + "/dir.txt");
  Show(base_);
  view_.SetFiltered(true);
  // Parentheses in a mask are plain characters. Taken as a regular expression group, "(1)" would
  // match the "1" in "photo 1 a.jpg" as well. The folder stays although its name fits no mask.
  view_.SetFileFilter("photo (1)*.jpg");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir.txt", "photo (1) a.jpg"}));
  view_.SetFileFilter("*.jpg;*.png");
  // Masks ignore case, so "b.PNG" and "x.JPG" pass.
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir.txt", "photo (1) a.jpg", "photo (1) b.PNG", "photo 1 a.jpg", "x.JPG"}));
  view_.SetFileFilter(";");  // no mask: nothing filtered
  EXPECT_EQ(view_.GetItemCount(), 5);
  // With an event, the event decides and the masks are not applied.
  view_.OnFilterItem = [](void*, TStShellItem* item, bool& accept) { accept = item->DisplayName == "x.JPG"; };
  view_.SetFileFilter("*.none");
  EXPECT_EQ(Names(), std::vector<std::string>{"x.JPG"});
}

// Long mask lists hide long names they do not match, as they do short ones.
TEST_F(ShellListView, ManyMasksHideLongNamesTheyDoNotMatch) {
  const std::string common =
      "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;"
      "*.avi;*.mpg;*.wmv";
  const std::string tenMasks = "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf";
  // The names are 100 and 204 characters long. The second one ends in ".jpg" and has to stay, so
  // length alone must not hide a name.
  const std::string longText = std::string(96, 'x') + ".txt";
  const std::string longJpg = std::string(200, 'y') + ".jpg";
  for (const std::string& name : {std::string("Invoice_2026_December_final_version2.pdf"), longText, longJpg,
                                  std::string("a.JPG")})
    MakeFile(base_ + "/" + name);
  Show(base_);
  view_.SetFiltered(true);
  view_.SetFileFilter(common);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.JPG", longJpg}));
  view_.SetFileFilter(tenMasks);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.JPG", longJpg}));
}

TEST_F(ShellListView, AddFolderTakesAFreeNameAndOpensTheEditorOnIt) {
  MakeDir(base_ + "/New Folder");
  MakeDir(base_ + "/New Folder (2)");
  Show(base_);
  // An empty name asks for the default one. "New Folder" and "New Folder (2)" are taken, so the
  // number goes on to 3.
  ASSERT_TRUE(view_.AddFolder(""));
  EXPECT_TRUE(Exists(base_ + "/New Folder (3)"));
  ASSERT_TRUE(view_.IsEditing());
  EXPECT_EQ(view_.RowItem(view_.EditingRow())->DisplayName, "New Folder (3)");
  EXPECT_EQ(SelectedNames(), std::vector<std::string>{"New Folder (3)"});
  // Cancelling ends only the edit; the folder has already been made.
  view_.EndEditing(false);
  // A new folder has to lie directly in the shown one, so names with a slash and ".." are refused.
  for (const std::string& name : {std::string("a/b"), std::string("../x"), std::string("..")})
    EXPECT_FALSE(view_.AddFolder(name)) << name;
  EXPECT_FALSE(Exists(base_ + "/a"));
  EXPECT_FALSE(Exists(ns_.Root() + "/x"));
}

TEST_F(ShellListView, AddFolderSkipsNamesTheFilterHides) {
  // This is a file, yet it takes the name just as a folder would. The filter leaves no row to show
  // it, so a free name cannot be found by looking at the rows alone.
  MakeFile(base_ + "/New Folder");
  Show(base_);
  view_.SetFiltered(true);
  view_.SetFileFilter("*.jpg");
  ASSERT_EQ(view_.GetItemCount(), 0);
  ASSERT_TRUE(view_.AddFolder(""));
  EXPECT_TRUE(fs::is_directory(base_ + "/New Folder (2)"));
  ASSERT_TRUE(view_.IsEditing());
  // The new folder gets a row despite the filter, because masks do not hide folders.
  EXPECT_EQ(view_.RowItem(view_.EditingRow())->DisplayName, "New Folder (2)");
  view_.EndEditing(false);
}

TEST_F(ShellListView, TheEditedRowIsRenamedWhateverElseIsSelected) {
  for (const char* name : {"one", "two"}) MakeFile(base_ + "/" + name);
  Show(base_);
  ClickRow("one");
  ClickRow("two", Qt::ControlModifier);
  // Both rows are selected, and the row passed here decides which file is renamed.
  view_.EditCaption(RowOf("two"));
  ASSERT_TRUE(view_.IsEditing());
  view_.Editor()->setText("three");
  view_.EndEditing(true);
  EXPECT_TRUE(Exists(base_ + "/one"));
  EXPECT_TRUE(Exists(base_ + "/three"));
  EXPECT_FALSE(Exists(base_ + "/two"));
  // The same text, or a cancelled edit, changes nothing.
  view_.EditCaption(RowOf("one"));
  // False drops the edit. The second round commits with true, but with the text unchanged.
  view_.EndEditing(false);
  view_.EditCaption(RowOf("one"));
  view_.EndEditing(true);
  EXPECT_TRUE(Exists(base_ + "/one"));
}

TEST_F(ShellListView, ChangesOnDiskFollowWithoutLosingTheSelection) {
  MakeFile(base_ + "/b");
  MakeFile(base_ + "/d");
  Show(base_);
  ClickRow("d");
  // Counts how often the folder was listed, so that a change needing a new listing can be told
  // from one that only needs fresh details.
  const int32_t enumerations = view_.EnumerationCount();
  MakeFile(base_ + "/a");
  ASSERT_TRUE(PumpUntil([&] { return view_.GetItemCount() == 3; }));
  EXPECT_EQ(SelectedNames(), std::vector<std::string>{"d"});
  EXPECT_GT(view_.EnumerationCount(), enumerations);

  // An attribute change reads the details again without listing the folder: counted when its own
  // report arrives, and after it only the listings a marker's reports make are added, one each.
  SettleBehindMarker();
  // The attributes are empty before the chmod, so the "R" below can only come from it.
  ASSERT_EQ(Detail("b")[3], "");
  const std::string marker = base_ + "/~settled";
  // Read after the marker has settled, so late reports about "a" do not count as listings caused
  // by the chmod.
  const int32_t listed = view_.EnumerationCount();
  int32_t atReport = -1, last = -1, byOthers = 0, byMarker = 0, markerReports = 0;
  view_.OnShellChangeNotify = [&](void*, TStShellItem* oldItem, TStShellItem*, TStNotifyEventsSet events) {
    const int32_t now = view_.EnumerationCount();
    // Until the report about "b" arrives everything is ignored. That report sets the starting
    // point of the count.
    if (atReport < 0) {
      if (events.Contains(neAttributesChange) && oldItem && oldItem->Path == base_ + "/b") atReport = last = now;
      return;
    }
    // Listings made since the previous report are charged to the one now delivered, either to the
    // marker or to the others. If the count goes from 7 to 8 at a report about the marker,
    // byMarker grows by 1.
    const bool ofMarker = oldItem && oldItem->Path == marker;
    (ofMarker ? byMarker : byOthers) += now - last;  // the report's own listing
    markerReports += ofMarker;
    last = now;
  };
  chmod((base_ + "/b").c_str(), 0444);
  ASSERT_TRUE(PumpUntil([&] { return atReport >= 0; }));
  // The count has not moved when the report arrives, so the attribute change alone caused no
  // listing.
  EXPECT_EQ(atReport, listed);
  EXPECT_EQ(Detail("b")[3], "R");
  // The handler above stays in use during this call, as the helper passes each report on to it.
  SettleBehindMarker();
  view_.OnShellChangeNotify = nullptr;
  EXPECT_EQ(byOthers, 0);
  // All listings since the report belong to the marker, and the next check allows one for each of
  // its reports.
  EXPECT_EQ(view_.EnumerationCount() - atReport, byMarker);
  EXPECT_EQ(byMarker, markerReports);
  EXPECT_GT(markerReports, 0);

  // While a label is edited, changes wait.
  view_.EditCaption(RowOf("b"));
  ASSERT_TRUE(view_.IsEditing());
  MakeFile(base_ + "/c");
  Pump(500);  // not a wait for an event: the new file must not show while the label is edited
  EXPECT_EQ(view_.GetItemCount(), 3);
  view_.EndEditing(false);
}

TEST_F(ShellListView, OwnerDataSearchesAndFetchesThroughTheDirection) {
  for (const char* name : {"hotdog.txt", "cat.txt", "dog"}) MakeFile(base_ + "/" + name);
  Show(base_);
  // The third argument lets part of a caption match. The rows are "cat.txt", "dog" and
  // "hotdog.txt": from row 0 the first hit is "dog", and from row 2 it is "hotdog.txt", which
  // holds the text inside.
  EXPECT_EQ(view_.RowItem(view_.FindCaption(0, "dog", true, true, false))->DisplayName, "dog");
  EXPECT_EQ(view_.FindCaption(0, "dog", true, true, false), RowOf("dog"));
  EXPECT_EQ(view_.RowItem(view_.FindCaption(RowOf("dog") + 1, "dog", true, true, false)),
            view_.RowItem(RowOf("hotdog.txt")));
  view_.SortColumn(0, sdDescending);
  EXPECT_EQ(Names(), (std::vector<std::string>{"hotdog.txt", "dog", "cat.txt"}));
  TListItem row;
  // The direction is applied when a row is fetched, and the list itself keeps its ascending order.
  // With three items in descending order, row 0 is position 3 - 1 - 0 = 2.
  ASSERT_TRUE(view_.FetchItem(0, row));
  EXPECT_EQ(row.Caption, "hotdog.txt");
  EXPECT_EQ(row.Data, 2);  // its list position
}

// The line end the engine adds anchors a mask at the end of the name, not at a break inside it.
TEST_F(ShellListView, ANameHoldingALineBreakPassesOnlyTheMasksItEndsWith) {
  const std::string broken = "a.txt\r\nb.exe";
  MakeFile(base_ + "/" + broken);
  MakeFile(base_ + "/c.txt");
  Show(base_);
  view_.SetFiltered(true);
  // Compares paths, so the result does not depend on how a line break appears in a display name.
  auto paths = [&] {
    std::vector<std::string> all;
    for (int32_t row = 0; row < view_.GetItemCount(); ++row) all.push_back(view_.RowItem(row)->Path);
    return all;
  };
  view_.SetFileFilter("*.txt");
  EXPECT_EQ(paths(), std::vector<std::string>{base_ + "/c.txt"});
  view_.SetFileFilter("*.exe");
  EXPECT_EQ(paths(), std::vector<std::string>{base_ + "/" + broken});
  // The star also runs across the line break.
  view_.SetFileFilter("a.txt*");
  EXPECT_EQ(paths(), std::vector<std::string>{base_ + "/" + broken});
}

TEST_F(ShellListView, DoubleClickOpensFilesAndMovesIntoFolders) {
  MakeDir(base_ + "/sub");
  MakeFile(base_ + "/sub/inner");
  MakeFile(base_ + "/f.txt");
  Show(base_);
  // Notes the path instead of starting a program, and reports success.
  struct TOpener : TFileOpener {
    std::vector<std::string> opened;
    bool Open(const std::string& path) override {
      opened.push_back(path);
      return true;
    }
  } opener;
  // The opener is a local object, so it is taken out again at the end of the test.
  SetFileOpener(&opener);
  std::vector<std::string> asked;
  // The handler leaves its bool argument alone, so the default action follows.
  view_.OnItemDblClick = [&](void*, TStShellItem* item, bool&) { asked.push_back(item->DisplayName); };
  ClickRow("f.txt");
  view_.OpenDialogMode = true;
  const TRect r = view_.GetItemRect(RowOf("f.txt"));
  const QPointF at = QPointF(Widget(view_)->ClientRect().topLeft()) + QPointF(r.Left + 20, (r.Top + r.Bottom) / 2);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, Widget(view_)->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(Widget(view_), &dbl);
  EXPECT_TRUE(opener.opened.empty());  // a file in a file dialog is only reported
  view_.OpenDialogMode = false;
  // The same event can be sent again, because the row has not moved since.
  QCoreApplication::sendEvent(Widget(view_), &dbl);
  EXPECT_EQ(opener.opened, std::vector<std::string>{base_ + "/f.txt"});
  ClickRow("sub");
  // The folder sits in another row, so the position is worked out anew.
  const TRect s = view_.GetItemRect(RowOf("sub"));
  const QPointF sat = QPointF(Widget(view_)->ClientRect().topLeft()) + QPointF(s.Left + 20, (s.Top + s.Bottom) / 2);
  QMouseEvent into(QEvent::MouseButtonDblClick, sat, Widget(view_)->mapToGlobal(sat), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(Widget(view_), &into);
  EXPECT_EQ(Names(), std::vector<std::string>{"inner"});
  EXPECT_EQ(view_.CurrentFolder()->Path, base_ + "/sub");
  // The handler was called for all three double clicks, including the one in dialog mode that
  // opened nothing.
  EXPECT_EQ(asked, (std::vector<std::string>{"f.txt", "f.txt", "sub"}));
  view_.MoveUpOneLevel();
  EXPECT_EQ(view_.CurrentFolder()->Path, base_);
  SetFileOpener(nullptr);
}

// Double clicks on a folder: a handler may keep the view where it is, and the option opens the
// folder elsewhere instead of moving into it.
TEST_F(ShellListView, AFolderDoubleClickStaysOrOpensElsewhereWhenAsked) {
  MakeDir(base_ + "/sub");
  MakeFile(base_ + "/sub/inner");
  Show(base_);
  struct TOpener : TFileOpener {
    std::vector<std::string> opened;
    bool Open(const std::string& path) override {
      opened.push_back(path);
      return true;
    }
  } opener;
  SetFileOpener(&opener);
  // Clicks and measures afresh on each call, so it also holds after the options have changed.
  auto doubleClick = [&] {
    ClickRow("sub");
    const TRect r = view_.GetItemRect(RowOf("sub"));
    const QPointF at = QPointF(Widget(view_)->ClientRect().topLeft()) + QPointF(r.Left + 20, (r.Top + r.Bottom) / 2);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, Widget(view_)->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(Widget(view_), &dbl);
  };
  // Setting the flag to false stops the default action: the view neither enters the folder nor
  // calls the opener.
  view_.OnItemDblClick = [](void*, TStShellItem*, bool& defaultAction) { defaultAction = false; };
  doubleClick();
  EXPECT_EQ(view_.CurrentFolder()->Path, base_);
  EXPECT_TRUE(opener.opened.empty());
  view_.OnItemDblClick = nullptr;
  TStListOptionsSet options = view_.GetOptions();
  view_.SetOptions(options.Include(loOpenFoldersInNewWindow));
  // With the option set and no handler, the folder goes to the opener and the view stays where it
  // is.
  doubleClick();
  EXPECT_EQ(view_.CurrentFolder()->Path, base_);
  EXPECT_EQ(opener.opened, std::vector<std::string>{base_ + "/sub"});
  SetFileOpener(nullptr);
}

// ---- drag and drop ----

TEST_F(ShellListView, DragPictureTextAndEffects) {
  MakeFile(base_ + "/f1");
  MakeFile(base_ + "/f2");
  for (const char* name : {"d1", "d2", "d3"}) MakeDir(base_ + "/" + name);
  Show(base_);
  // Several selected rows are dragged as a text with their counts, while a single row, further
  // down, gives its own picture.
  view_.SelectAll();
  EXPECT_EQ(view_.DragText(), "2 files, 3 folders");
  const QImage image = view_.DragImage(0);
  const int32_t height = 16;
  EXPECT_EQ(image.height(), height);
  // The picture is a square as wide as it is high, then the text, then 4 more pixels.
  EXPECT_EQ(image.width(), height + QFontMetrics(view_.GetFont()).horizontalAdvance("2 files, 3 folders") + 4);
  EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, 0)), 0);  // the magenta background
  EXPECT_EQ(view_.AllowedDragEffect(), DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);

  // One row: the row's own picture.
  view_.ClearSelection();
  ClickRow("d1");
  EXPECT_EQ(view_.DragImage(RowOf("d1")).size(), view_.RowImage(RowOf("d1")).size());
}

TEST_F(ShellListView, AFileInAReadOnlyFolderAllowsOnlyCopyAndLink) {
  MakeDir(base_ + "/ro");
  MakeFile(base_ + "/ro/f");
  MakeFile(base_ + "/w");
  // Locked only after the file is in place, since a read-only folder would refuse it to users
  // other than root.
  chmod((base_ + "/ro").c_str(), 0555);
  Show(base_ + "/ro");
  view_.SelectAll();
  // Moving a file takes its name out of its folder, which needs write permission there; copying
  // does not. The answer is taken while the folder is locked, and the mode goes back before the
  // checks so that the folder can be emptied again.
  const uint32_t fixed = view_.AllowedDragEffect();
  chmod((base_ + "/ro").c_str(), 0755);
  // Root may move anything; other users may not.
  if (geteuid() != 0) {
    EXPECT_EQ(fixed & DROPEFFECT_MOVE, 0u);
  }
  EXPECT_NE(fixed & DROPEFFECT_COPY, 0u);
}

TEST_F(ShellListView, DropsNeedLocalFilesAndNeverLandOnTheirOwnView) {
  MakeDir(base_ + "/target");
  MakeFile(ns_.Root() + "/outside");
  Show(base_);
  QMimeData text;
  text.setText("just text");
  // Plain text carries no file names, so the view refuses it when it enters and again when it is
  // dropped.
  QDragEnterEvent enterText(QPoint(300, 300), Qt::CopyAction | Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Widget(view_), &enterText);
  EXPECT_FALSE(enterText.isAccepted());
  EXPECT_EQ(view_.DropAt(&text, 300, 300, MK_LBUTTON, DROPEFFECT_COPY), DROPEFFECT_NONE);

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(ns_.Root() + "/outside"))});
  const TRect target = view_.GetItemRect(RowOf("target"));
  // DropAt takes client coordinates, while the drag event below takes widget coordinates and needs
  // the corner of the client area added.
  const int32_t x = target.Left + 20, y = (target.Top + target.Bottom) / 2;
  QDragEnterEvent enter(QPoint(x, y) + Widget(view_)->ClientRect().topLeft(), Qt::CopyAction | Qt::MoveAction, &files,
                        Qt::LeftButton, Qt::ControlModifier);
  QCoreApplication::sendEvent(Widget(view_), &enter);
  EXPECT_TRUE(enter.isAccepted());
  // The Ctrl key picks copy out of the two actions offered.
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  EXPECT_TRUE(view_.IsDropHighlighted(RowOf("target")));
  EXPECT_EQ(view_.DropAt(&files, x, y, MK_CONTROL, DROPEFFECT_COPY | DROPEFFECT_MOVE), DROPEFFECT_COPY);
  // The drop has to clear the highlight that the enter event set.
  EXPECT_FALSE(view_.IsDropHighlighted(RowOf("target")));
  TScriptedFileOpUI ui;
  std::unique_ptr<IFileOpSystem> system = MakeNamespaceFileOpSystem();
  TRecordingRunner runner(&ui, system.get());
  // The copy may finish after DropAt has returned, so the file is waited for.
  EXPECT_TRUE(PumpUntil([&] { return Exists(base_ + "/target/outside"); }));

  // The view's own drag dropped on its empty space: nothing.
  ClickRow("target");
  // 99 is the result of no drop here, so the check for DROPEFFECT_NONE also shows that the drag
  // was started.
  uint32_t dropped = 99;
  // Stands in for the system's drag loop: it drops the view's own data on the empty space below
  // the rows and returns the effect. It takes ownership of the data, which the unique_ptr frees.
  SetDragExecutorForTests([&](QMimeData* data, uint32_t allowed, const QPixmap&) {
    std::unique_ptr<QMimeData> owned(data);
    QDragEnterEvent over(QPoint(300, 390), Qt::DropActions(int(allowed)), data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Widget(view_), &over);
    dropped = view_.DropAt(data, 300, 390, MK_LBUTTON, allowed);
    return dropped;
  });
  const TRect row = view_.GetItemRect(RowOf("target"));
  const QPointF from = QPointF(Widget(view_)->ClientRect().topLeft()) + QPointF(row.Left + 20, row.Top + 5);
  QMouseEvent press(QEvent::MouseButtonPress, from, Widget(view_)->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(Widget(view_), &press);
  // A drag starts once the pointer has moved far enough with the button held, and 30 pixels each
  // way exceed Qt's default distance.
  const QPointF to = from + QPointF(30, 30);
  QMouseEvent move(QEvent::MouseMove, to, Widget(view_)->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Widget(view_), &move);
  EXPECT_EQ(dropped, DROPEFFECT_NONE);
  // Taken out again because the function refers to local variables of this test.
  SetDragExecutorForTests(nullptr);
}

// ---- the combo box ----

class ShellComboBox : public ShellListView {
protected:
  void Link() {
    combo_.SetBounds(0, 410, 300, 24);
    view_.SetComboBox(&combo_);
    combo_.SetParentWindow(&form_);
    // The lines are filled in through the event loop, so the first of them is waited for.
    EXPECT_TRUE(PumpUntil([&] { return combo_.Count() > 0; }));
  }
  // Goes by path, because two lines can show the same caption. Gives -1 when no line leads there.
  int32_t LineOf(const std::string& path) {
    for (int32_t i = 0; i < combo_.Count(); ++i)
      if (combo_.Entry(i) && combo_.Entry(i)->Path == path) return i;
    return -1;
  }
  TStShellComboBox combo_;
};

TEST_F(ShellComboBox, LinesByTheirListsAndTheTemporaryChain) {
  // Gives the list a second line called "Home", which only its path tells from the user's home
  // folder.
  MakeDir(ns_.Desktop() + "/Home");
  MakeDir(base_ + "/x");
  MakeDir(base_ + "/x/y");
  Link();
  const int32_t desktopHome = LineOf(ns_.Desktop() + "/Home");
  const int32_t home = LineOf(ns_.Home());
  ASSERT_GE(desktopHome, 0);
  ASSERT_GE(home, 0);
  ASSERT_EQ(combo_.Item(desktopHome), combo_.Item(home));  // both say "Home"
  // The line's index has to decide which folder opens, as a lookup by caption could not tell the
  // two lines apart.
  combo_.SetItemIndex(desktopHome);
  combo_.DoClick();
  EXPECT_EQ(view_.CurrentFolder()->Path, ns_.Desktop() + "/Home");
  combo_.SetItemIndex(home);
  combo_.DoClick();
  EXPECT_EQ(view_.CurrentFolder()->Path, ns_.Home());
  EXPECT_EQ(combo_.GetItemIndex(), home);

  // A folder deep below the file system: its chain is inserted, each line indented by its depth.
  view_.SetRootFolder(base_ + "/x/y");
  const int32_t line = combo_.GetItemIndex();
  ASSERT_GE(line, 0);
  EXPECT_EQ(combo_.Entry(line)->Path, base_ + "/x/y");
  EXPECT_TRUE(combo_.Entry(line)->Temporary);
  for (int32_t i = 0; i < combo_.Count(); ++i) {
    if (!combo_.Entry(i)->Temporary) continue;
    // Each id in the list indents the line by 12 pixels on top of 5, so a line with three ids
    // starts at 41.
    EXPECT_EQ(combo_.LineIndent(i, false), 5 + 12 * ILCount(combo_.Entry(i)->AbsolutePidl.get())) << i;
  }
  // The parent stands directly above its child.
  EXPECT_EQ(combo_.Entry(line - 1)->Path, base_ + "/x");
  // Back at a listed folder, the temporary lines go.
  view_.SetRootFolder(ns_.Home());
  for (int32_t i = 0; i < combo_.Count(); ++i) EXPECT_FALSE(combo_.Entry(i)->Temporary) << i;
  // With the inserted lines gone, home is back at the index it had before.
  EXPECT_EQ(combo_.GetItemIndex(), home);
}

TEST_F(ShellComboBox, ALineHighlightedInTheOpenListIsNotEntered) {
  Link();
  Show(base_);
  const int32_t home = LineOf(ns_.Home());
  ASSERT_GE(home, 0);
  // The view must not be at home already, or the checks below would prove nothing.
  ASSERT_NE(combo_.GetItemIndex(), home);
  combo_.SetDroppedDown(true);
  ASSERT_TRUE(combo_.GetDroppedDown());
  // Emitted by hand, as if the pointer moved over the line in the open list. It highlights the
  // line without choosing it.
  emit combo_.Box()->highlighted(home);
  EXPECT_EQ(view_.CurrentFolder()->Path, base_);
  combo_.SetDroppedDown(false);  // closed without a choice
  EXPECT_EQ(view_.CurrentFolder()->Path, base_);
  EXPECT_NE(combo_.GetItemIndex(), home);
}

TEST_F(ShellComboBox, TwoVolumesWithOneLabelEachChooseTheirOwnLine) {
  for (const char* dir : {"/m1", "/m1/Disk", "/m2", "/m2/Disk"}) MakeDir(ns_.Root() + dir);
  // Both mount points end in "Disk", so the two volumes get the same caption.
  ns_.SetMounts({MountLine(40, ns_.Root() + "/m1/Disk", "vfat", "/dev/sdx1", "rw"),
                 MountLine(41, ns_.Root() + "/m2/Disk", "vfat", "/dev/sdy1", "rw")});
  // The list view's namespace was made before these mounts: its table reads them at its next look.
  auto* desktop = dynamic_cast<TNamespaceFolder*>(view_.Controller->DesktopFolder.get());
  ASSERT_NE(desktop, nullptr);
  // Waits for the second mount before the combo box is linked, so that its first filling finds
  // both volumes.
  ASSERT_TRUE(PumpUntil([&] { return desktop->Namespace().Mounts().FindVolume(ns_.Root() + "/m2/Disk"); }));
  Link();
  const int32_t first = LineOf(ns_.Root() + "/m1/Disk");
  const int32_t second = LineOf(ns_.Root() + "/m2/Disk");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(combo_.Item(first), combo_.Item(second));
  for (int32_t line : {first, second}) {
    combo_.SetItemIndex(line);
    combo_.DoClick();
    // The index has to stay on the chosen line. Finding the line again by caption would give the
    // first one for both volumes.
    EXPECT_EQ(combo_.GetItemIndex(), line);
    EXPECT_EQ(view_.CurrentFolder()->Path, combo_.Entry(line)->Path);
  }
}

}  // namespace

namespace {

TEST_F(ShellListView, TheTrashShowsWhereEachEntryCameFromAndWhen) {
  MakeDir(base_ + "/from");
  MakeFile(base_ + "/from/gone.txt", std::string(3000, 'g'));
  QProcess put;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // These two variables lead trash-put to the trash of the test namespace instead of the user's
  // own.
  env.insert("HOME", QString::fromStdString(ns_.Home()));
  env.insert("XDG_DATA_HOME", QString::fromStdString(ns_.Env().DataHome));
  put.setProcessEnvironment(env);
  // One second early, as a margin for a deletion time kept in whole seconds.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  put.start("trash-put", {QString::fromStdString(base_ + "/from/gone.txt")});
  ASSERT_TRUE(put.waitForFinished(20000));
  ASSERT_EQ(put.exitCode(), 0) << put.readAllStandardError().toStdString();
  const QDateTime after = QDateTime::currentDateTime();
  view_.SetViewStyle(vsReport);
  view_.SetSpecialRootFolder(sfBitBucket);
  ASSERT_EQ(Names(), std::vector<std::string>{"gone.txt"});
  std::vector<std::string> captions;
  for (const TListColumn& column : view_.Columns()) captions.push_back(column.Caption);
  // The trash has columns of its own, so in the details the type is at 2 and the size at 3 here.
  EXPECT_EQ(captions, (std::vector<std::string>{"Name", "Original Location", "Date Deleted", "Type", "Size"}));
  const std::vector<std::string> details = Detail("gone.txt");
  ASSERT_EQ(details.size(), 4u);
  // The location is the folder the file was in, without the file's name.
  EXPECT_EQ(details[0], base_ + "/from");
  // The deletion time to the minute, as the short formats show it.
  bool matched = false;
  // The exact second of the deletion is unknown and the minute may change during the command, so
  // the text of each second in the span is tried.
  for (QDateTime t = before; t <= after.addSecs(1); t = t.addSecs(1)) {
    const std::string text = ShortDateTimeText(t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                                               t.time().minute(), t.time().second());
    matched = matched || text == details[1];
  }
  EXPECT_TRUE(matched) << details[1];
  EXPECT_EQ(details[2], "plain text document");  // the extension rule
  // 3000 / 1024 is about 2.9, cut to 2.
  EXPECT_EQ(details[3], "2KB");
}

}  // namespace

namespace {

TEST_F(ShellListView, TheTreeAndTheListFollowEachOther) {
  MakeDir(base_ + "/a");
  MakeDir(base_ + "/a/b");
  MakeFile(base_ + "/a/b/file");
  TStShellTreeView tree;
  tree.SetBounds(0, 0, 200, 400);
  tree.BeginLoading();
  tree.Loaded();
  tree.SetParentWindow(&form_);
  view_.SetTreeView(&tree);
  // The tree gets its nodes through the event loop, and a folder is selected only once they are
  // there.
  ASSERT_TRUE(PumpUntil([&] { return tree.TopNode() != nullptr; }));
  tree.SelectFolder(base_ + "/a/b");
  // The list follows the tree with a delay, so it is waited for. CurrentFolder is tested for null
  // before its path is read.
  ASSERT_TRUE(PumpUntil([&] { return view_.CurrentFolder() && view_.CurrentFolder()->Path == base_ + "/a/b"; }));
  EXPECT_EQ(Names(), std::vector<std::string>{"file"});
  view_.MoveUpOneLevel();
  EXPECT_EQ(view_.CurrentFolder()->Path, base_ + "/a");
  ASSERT_NE(tree.SelectedFolder, nullptr);
  // In the other direction no pumping is needed: the tree has followed by the time MoveUpOneLevel
  // returns.
  EXPECT_EQ(tree.SelectedFolder->Path, base_ + "/a");
  // The tree is local to this test and is destroyed before the view, so the link is cut first.
  view_.SetTreeView(nullptr);
}

}  // namespace
