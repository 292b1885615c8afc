/*
 * Drives the folder dialog without a user. Each test sets up a TStBrowser, and the fixture's Run
 * hooks OnShow so that a callback can select, type and click while Execute is still running. The
 * callback has to close the dialog itself, by a button, accept or reject, because nobody else
 * will. What the caller would see is then checked on the browser after Execute returns. One
 * further test needs an X server and checks the layout of the controls.
 */
#include "shell/folder_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <filesystem>
#include <functional>

#include "shell/shell_controller.h"
#include "shell/shell_namespace.h"
#include "shell/shell_tree_view.h"
#include "shell/st_errors.h"
#include "tests/shell/shell_test_env.h"
#include "tests/support/screen_checks.h"

namespace {

// Turns a thrown ECbShellError into its code so that it can be compared with EXPECT_EQ; 0 means
// nothing was thrown. An exception of another type passes through and fails the test.
int32_t ShellCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECbShellError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// Gives each test its own namespace with a "pick" folder holding "one" and "two". The constructor
// body reads ns_.Root(), which works because members are built before the body runs.
class FolderBrowser : public ::testing::Test {
protected:
  FolderBrowser() {
    base_ = ns_.Root() + "/pick";
    MakeDir(base_);
    MakeDir(base_ + "/one");
    MakeDir(base_ + "/two");
  }
  // Runs the dialog; `act` is called from OnShow with the open dialog.
  bool Run(TStBrowser& browser, const std::function<void(TStBrowseDialog&)>& act) {
    // The handler holds act by reference, so it is good only while Run is on the stack. Each Run
    // installs a new one.
    browser.OnShow = [&](void*) {
      // ASSERT_ macros need a function returning void, which this lambda is. A failure leaves the
      // handler without calling act; it does not leave Execute or the test.
      ASSERT_NE(browser.DialogWindow, nullptr);
      act(*browser.DialogWindow);
    };
    return browser.Execute();
  }
  // The lookup's own result is dropped here, so callers check the returned list for null before
  // using it.
  static TPidl Special(int32_t number) {
    TPidl list;
    SHGetSpecialFolderLocation(nullptr, number, list);
    return list;
  }

  TTestNamespace ns_;
  std::string base_;
};

TEST_F(FolderBrowser, OkGivesTheChosenFolder) {
  TStBrowser browser;
  // The trailing slash goes when the folder is set, so the getter and the dialog's first selected
  // item both give the path without it.
  browser.SetSelectedFolder(base_ + "/one/");
  EXPECT_EQ(browser.GetSelectedFolder(), base_ + "/one");
  std::string title;
  EXPECT_TRUE(Run(browser, [&](TStBrowseDialog& dialog) {
    title = dialog.windowTitle().toStdString();
    EXPECT_EQ(dialog.SelectedItem()->Path, base_ + "/one");
    dialog.SetSelection(base_ + "/two");
    // The browser follows the selection while the dialog is open, before OK is clicked.
    EXPECT_EQ(browser.GetSelectedFolder(), base_ + "/two");
    dialog.OkButton()->click();
  }));
  EXPECT_EQ(title, "Browse for Folder");
  EXPECT_EQ(browser.BrowseFolder, base_ + "/two");
  EXPECT_EQ(browser.BrowseDisplayName, "two");
  // This list is built from the path alone, so the comparison shows that the dialog's result names
  // the same item as the path does.
  TPidl expected = PathToPidl(base_ + "/two", SHGetDesktopFolder().get());
  ASSERT_TRUE(browser.BrowseIDList);
  EXPECT_TRUE(ILIsEqual(browser.BrowseIDList.get(), expected.get()));
  TStShellItem item(expected.get(), nullptr);
  EXPECT_EQ(browser.BrowseImageIndex, item.GetIconIndex());
  EXPECT_GE(browser.BrowseImageIndex, 0);
  EXPECT_EQ(browser.DialogWindow, nullptr);
}

TEST_F(FolderBrowser, CancelEmptiesTheNameAndKeepsTheFolder) {
  TStBrowser browser;
  // Values left from an earlier run are planted first, so the checks can tell a cleared field from
  // an untouched one: cancel resets the name and index but leaves the folder.
  browser.BrowseFolder = "/earlier";
  browser.BrowseDisplayName = "earlier";
  browser.BrowseImageIndex = 7;
  EXPECT_FALSE(Run(browser, [](TStBrowseDialog& dialog) { dialog.CancelButton()->click(); }));
  EXPECT_EQ(browser.BrowseDisplayName, "");
  EXPECT_EQ(browser.BrowseImageIndex, 0);
  EXPECT_EQ(browser.BrowseFolder, "/earlier");
  EXPECT_FALSE(browser.BrowseIDList);
}

TEST_F(FolderBrowser, ItemsOffTheFileSystem) {
  TPidl trash = Special(10), computer = Special(17);
  ASSERT_TRUE(trash);
  ASSERT_TRUE(computer);
  {
    TStBrowser browser;
    // With no options set, an item without a file system path can be chosen. BrowseFolder is then
    // empty and BrowseIDList is what identifies the choice.
    browser.Options = {};
    EXPECT_TRUE(Run(browser, [&](TStBrowseDialog& dialog) {
      dialog.Tree().FindAndSelectNode(trash.get());
      EXPECT_TRUE(dialog.OkButton()->isEnabled());
      dialog.OkButton()->click();
    }));
    EXPECT_EQ(browser.BrowseFolder, "");
    EXPECT_TRUE(ILIsEqual(browser.BrowseIDList.get(), trash.get()));
  }
  TStBrowser browser;  // boReturnOnlyDirs
  std::vector<bool> enabled;
  EXPECT_FALSE(Run(browser, [&](TStBrowseDialog& dialog) {
    // The OK button is read after each selection: computer gives false, trash gives false, and the
    // real folder selected afterwards gives true, so a refusal does not stick.
    for (const ITEMIDLIST* list : {computer.get(), trash.get()}) {
      dialog.Tree().FindAndSelectNode(list);
      enabled.push_back(dialog.OkButton()->isEnabled());
    }
    dialog.SetSelection(base_);
    enabled.push_back(dialog.OkButton()->isEnabled());
    dialog.reject();
  }));
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, true}));
}

TEST_F(FolderBrowser, CallsActOnTheOpenDialogAndChangesAreReportedOnce) {
  TStBrowser browser;
  browser.SetSelectedFolder(base_);
  browser.SetStatusText("first");
  int changes = 0;
  std::vector<std::string> seen;
  // The folder is read inside the handler, so seen records what the browser reported at the moment
  // of each change. The first entry is base_, the selection the dialog opens with.
  browser.OnSelChanged = [&](void*) {
    ++changes;
    seen.push_back(browser.GetSelectedFolder());
  };
  EXPECT_TRUE(Run(browser, [&](TStBrowseDialog& dialog) {
    EXPECT_EQ(dialog.StatusLabel()->text().toStdString(), "first");
    browser.SetStatusText("second");
    EXPECT_EQ(dialog.StatusLabel()->text().toStdString(), "second");
    browser.SetOKEnabled(false);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    browser.SetOKEnabled(true);
    dialog.SetSelection(base_ + "/one");
    dialog.SetSelection(base_ + "/one");
    // Lets queued events from the repeated selection run before the next one, so a late second
    // report of "one" would show up in seen. The total is 3: base_, "one" once, "two".
    QApplication::processEvents();
    dialog.SetSelection(base_ + "/two");
    dialog.accept();
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{base_, base_ + "/one", base_ + "/two"}));
  EXPECT_EQ(changes, 3);
  browser.SetStatusText("closed");  // no dialog: only stored
  EXPECT_EQ(browser.GetStatusText(), "closed");
}

TEST_F(FolderBrowser, ScreenCentreAndCaption) {
  TStBrowser browser;
  browser.Caption = "Pick one";
  QRect frame, screen;
  std::string title;
  Run(browser, [&](TStBrowseDialog& dialog) {
    frame = dialog.frameGeometry();
    screen = dialog.screen()->geometry();
    title = dialog.windowTitle().toStdString();
    dialog.reject();
  });
  EXPECT_EQ(title, "Pick one");
  // The two halves are rounded down separately, and the order matters for odd sizes. With a screen
  // 1920 wide and a frame 401 wide, 960 - 200 gives 760, while (1920 - 401) / 2 would give 759.
  EXPECT_EQ(frame.left(), screen.left() + screen.width() / 2 - frame.width() / 2);
  EXPECT_EQ(frame.top(), screen.top() + screen.height() / 2 - frame.height() / 2);
}

TEST_F(FolderBrowser, RootFolderAndFilesInTheTree) {
  MakeFile(base_ + "/one/photo.jpg", "x");
  TStBrowser browser;
  browser.RootFolder = base_;
  browser.Options = {boShowFiles, boEditBox};
  EXPECT_TRUE(Run(browser, [&](TStBrowseDialog& dialog) {
    EXPECT_EQ(dialog.Tree().NodeFolder(dialog.Tree().TopNode())->Path, base_);
    ASSERT_NE(dialog.EditBox(), nullptr);
    // Selecting the file and then its folder leaves "one" selected, so the photo's path in the
    // result has to come from the typed name joined to that folder.
    dialog.SetSelection(base_ + "/one/photo.jpg");
    dialog.SetSelection(base_ + "/one");
    dialog.EditBox()->setText("photo.jpg");
    dialog.accept();
  }));
  EXPECT_EQ(browser.BrowseFolder, base_ + "/one/photo.jpg");
  // a root that does not parse opens at the desktop
  TStBrowser lost;
  lost.RootFolder = base_ + "/missing";
  Run(lost, [&](TStBrowseDialog& dialog) {
    EXPECT_EQ(dialog.Tree().NodeFolder(dialog.Tree().TopNode())->Path, ns_.Desktop());
    dialog.reject();
  });
}

TEST_F(FolderBrowser, OptionsWithNothingToBrowseAndOldShells) {
  TStBrowser browser;
  // Execute is called without an OnShow handler here. The error has to come before a dialog opens,
  // since nothing in this test would close one.
  for (TStBrowseOptions option : {boBrowseForComputer, boBrowseForPrinter}) {
    browser.Options = {option};
    EXPECT_EQ(ShellCode([&] { browser.Execute(); }), 110);
  }
  // At version 4.0 the edit box and sfCookies are refused with 110, while sfDesktopDir is accepted
  // and gives 16.
  browser.ShellVersion = 4.0;
  browser.Options = {boEditBox};
  EXPECT_EQ(ShellCode([&] { browser.Execute(); }), 110);
  EXPECT_EQ(ShellCode([&] { browser.SetSpecialRootFolder(sfCookies); }), 110);
  browser.SetSpecialRootFolder(sfDesktopDir);
  EXPECT_EQ(browser.GetSpecialRootFolderID(), 16);

  TStBrowser slashes;
  // At most one trailing slash is removed, so "/tmp//" becomes "/tmp/". The root stays "/", as
  // removing its slash would leave an empty path.
  slashes.SetSelectedFolder("/");
  EXPECT_EQ(slashes.GetSelectedFolder(), "/");
  slashes.SetSelectedFolder("/tmp//");
  EXPECT_EQ(slashes.GetSelectedFolder(), "/tmp/");
  // Two options and the true argument set three separate bits, 0x15 in total.
  EXPECT_EQ(BrowseFlags({boReturnOnlyDirs, boEditBox}, true), 0x01u | 0x10u | 0x04u);
}

}  // namespace

namespace {

TEST_F(FolderBrowser, AnErrorInOnShowClosesTheDialogAndRaisesFromExecute) {
  TStBrowser browser;
  // The exception starts inside the dialog's callback, yet the caller of Execute must receive it,
  // with the dialog already gone.
  browser.OnShow = [](void*) { throw Exception("from the handler"); };
  EXPECT_THROW(browser.Execute(), Exception);
  EXPECT_EQ(browser.DialogWindow, nullptr);
  // Catches a window left on screen even though DialogWindow has been reset.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible());
}

}  // namespace

namespace {

// Gives the widget's rectangle in the coordinates of top, however deeply it is nested; top must be
// one of its ancestors. A widget at (5, 5) in a panel at (10, 40) gives (15, 45).
QRect RectIn(QWidget& top, QWidget* widget) { return QRect(widget->mapTo(&top, QPoint(0, 0)), widget->size()); }

// On a real X server (tests/shell/x11_checks.sh): the grab stays in the test cache folder.
class FolderBrowserOnX11 : public FolderBrowser {};

TEST_F(FolderBrowserOnX11, EveryControlFitsAndNothingOverlaps) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (tests/shell/x11_checks.sh)";
  TStBrowser browser;
  browser.AdditionalText = "Choose the folder that the pictures are copied to, or type its name below.";
  browser.SetStatusText("Nothing chosen yet");
  browser.Options = {boReturnOnlyDirs, boEditBox};
  browser.SetSelectedFolder(base_ + "/one");
  Run(browser, [&](TStBrowseDialog& dialog) {
    SettleOnScreen(dialog);
    const QImage shot = dialog.screen()->grabWindow(dialog.winId()).toImage();
    const std::string cache = std::string(BRELLWICK_TEST_CACHE) + "/folder_browser";
    // QImage::save does not create missing folders, so the path is made first; an existing folder
    // is no error.
    std::filesystem::create_directories(cache);
    shot.save(QString::fromStdString(cache + "/browser.png"));
    ExpectNamedSiblingsApart(dialog, false);
    const QRect client = dialog.rect();
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget* w : {static_cast<QWidget*>(dialog.PromptLabel()), static_cast<QWidget*>(dialog.StatusLabel()),
                       static_cast<QWidget*>(dialog.EditBox()), static_cast<QWidget*>(dialog.OkButton()),
                       static_cast<QWidget*>(dialog.CancelButton()), dialog.Tree().AllocatedHandle()}) {
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
      EXPECT_TRUE(client.contains(RectIn(dialog, w))) << w->objectName().toStdString();
    }
    // heightForWidth is the height the wrapped text needs at the label's present width. A label
    // needing 34 pixels but given 20 would cut off its last line.
    for (QLabel* label : {dialog.PromptLabel(), dialog.StatusLabel()})
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    for (QPushButton* button : {dialog.OkButton(), dialog.CancelButton()})
      EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->contentsRect().width());
    EXPECT_GT(dialog.Tree().View()->height(), 150);
    dialog.reject();
  });
}

}  // namespace
