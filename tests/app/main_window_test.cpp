// The viewer started in-process on a private home: settings, commands, views and the whole
// browse-and-step path.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QIcon>
#include <QDropEvent>
#include <QFrame>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "app/size_text.h"
#include "imaging/core/bitmap.h"
#include "imaging/formats/avi.h"
#include "imaging/formats/metafile.h"
#include "platform/stream.h"
#include "app/start.h"
#include "app/win_xp.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/exceptions.h"
#include "platform/message_box.h"
#include "platform/temp_path.h"
#include "tests/app/window_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/metafile_builder.h"
#include "platform/timer.h"
#include "shell/drop_files.h"
#include "shell/shell_tree_view.h"

namespace fs = std::filesystem;

namespace {

// Processes events until done(); the limit only keeps a fault from hanging the run.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  // The condition is tested before the clock, so one that already holds returns true without
  // running an event. It is called again on every round, which lets a caller count inside it, as
  // the slide show test does. processEvents does not wait for new events, so the loop keeps
  // polling until the condition holds or the limit has passed.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The key goes to the window itself, wherever the focus is. A test that cares about the focused
// widget has to call QTest::keyClick on that widget instead.
void Key(TForm1& form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(&form, key, modifiers);
}

// The paths are static and so shared by this suite and the one derived from it, while box_ is new
// for each test because gtest builds a fixture object per test. Messages therefore add up over
// several Run calls within one test, and a test that counts them clears the box in between.
class MainWindow : public ::testing::Test {
protected:
  // gtest calls this for each of the two suites. The paths are assigned before the early return,
  // and the pictures are copied only when the folder is not there yet.
  static void SetUpTestSuite() {
    root_ = DefTEMPPATH + "app";
    home_ = root_ + "/home";
    pics_ = home_ + "/pics";
    if (fs::exists(pics_)) return;  // set up once for both suites
    fs::create_directories(home_ + "/.config");
    fs::copy(BRELLWICK_TEST_DATA "/app", pics_, fs::copy_options::recursive);
    // The home folder itself gets exactly one picture. The first start test relies on that when it
    // expects a grid of one image named a.jpg, since the pictures below pics are not counted.
    fs::copy_file(pics_ + "/a.jpg", home_ + "/a.jpg");
    // With HOME and the XDG folders inside the temp folder, a start without settings opens home_
    // rather than the real home of whoever runs the tests. They have to be set before the first
    // window is built.
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ + "/.cache").c_str(), 1);
  }

  void SetUp() override {
    // Without the file each test begins as a first start. remove_all also clears a directory
    // standing at that path, which the unwritable settings test would leave behind if it were cut
    // short.
    fs::remove_all(Ini());
    // The key translation gives the keypad codes only with the keypad modifier.
    ASSERT_EQ(VirtualKeyFromQt(Qt::Key_Plus, Qt::KeypadModifier), VK_ADD);
  }

  // The settings lie beside the program path that Run passes, root_/brellwick, with .ini added to
  // its name.
  static std::string Ini() { return root_ + "/brellwick.ini"; }
  // Replaces the whole file, so options must hold every line wanted, each ended by a newline. The
  // temporary stream is closed at the end of the statement, and the text is on disk before a
  // following Run reads it.
  static void WriteIni(const std::string& options) { std::ofstream(Ini()) << "[Options]\n" << options; }

  // Starts the viewer; the steps run inside its event loop, then the window is closed.
  void Run(const std::vector<std::string>& args, const std::function<void(TForm1&)>& steps) {
    // Control returns here after the window has closed, so whatever is written at closing can be
    // read right after Run. The state of the form must be checked or copied inside the steps.
    RunActiveViewer(root_ + "/brellwick", args, &box_, steps);
  }

  static inline std::string root_, home_, pics_;
  TQuietBox box_;
};

TEST_F(MainWindow, BuildsTheWindowItsCommandsAndItsLayout) {
  // home_ is static, so the lambda can use it without a capture. Steps that touch box_ need this
  // or a reference.
  Run({}, [](TForm1& form) {
    EXPECT_EQ(form.windowTitle().toStdString(), "Brellwick Image Viewer 1.11");
    EXPECT_TRUE(form.isMaximized());
    EXPECT_FALSE(form.FullView);
    EXPECT_EQ(form.ToolBar1->height(), 36);
    // Only rows with handlers are built; menus without a built entry are left out.
    EXPECT_TRUE(form.Command("MExit"));
    EXPECT_TRUE(form.Command("MRemoveRedEyes"));
    EXPECT_FALSE(form.Command("MSetWallpaper"));
    EXPECT_TRUE(form.Command("tb3"));
    ASSERT_TRUE(form.MenuOf("MAcquire"));  // built, and hidden as the table says
    EXPECT_FALSE(form.MenuOf("MAcquire")->menuAction()->isVisible());
    ASSERT_TRUE(form.MenuOf("MZoom"));
    EXPECT_FALSE(form.MenuOf("MZoom")->menuAction()->isVisible());
    EXPECT_FALSE(form.Command("tbSlideshow")->isVisible());
    EXPECT_TRUE(form.Command("tbNext")->isVisible());
    EXPECT_TRUE(form.Command("MZoomFitImage")->isChecked());
    EXPECT_TRUE(form.Command("tbArrow")->isChecked());
    // Tool items in table order: the Next button follows Previous.
    const QList<QAction*> tools = form.ToolBar1->actions();
    // If both buttons were missing, indexOf would give -1 on each side and the check would compare
    // -1 with 0, so it cannot pass on an empty tool bar.
    EXPECT_EQ(tools.indexOf(form.Command("tbNext")), tools.indexOf(form.Command("tbPrev")) + 1);
    // 320 for the left panel and 320x240 for the preview are the normal view's layout. The full
    // view tests compare with the same numbers to see that leaving it puts the layout back.
    EXPECT_EQ(form.PanelLeft->width(), 320);
    EXPECT_EQ(form.ImageDraw->GetWidth(), 320);
    EXPECT_EQ(form.ImageDraw->GetHeight(), 240);
    EXPECT_TRUE(form.StShellTreeView1->GetVisible());
    ASSERT_TRUE(form.StShellTreeView1->SelectedFolder);
    EXPECT_EQ(form.StShellTreeView1->SelectedFolder->Path, home_);
  });
}

TEST_F(MainWindow, FirstStartWritesTheDefaultsAtClose) {
  Run({}, [](TForm1&) {});
  const std::string ini = ReadFileText(Ini());
  // The whole text is compared, so this fixes the order of the keys as well as their defaults. A
  // new setting, or one written at another place, has to be entered here and in the browsing test
  // that compares the full file.
  EXPECT_EQ(ini,
            "[Options]\nLanguage=English\nLast Folder=" + home_ +
                "\nExts=bmp jpg jpeg gif png tga tif tiff ico\nSlideShow Delay=3000\nfirstStart=0\n"
                "checkUpdateAtStart=1\nshowToolBar=1\nshowStatusBar=1\nshowDirs=1\nshowPreview=1\n");
}

TEST_F(MainWindow, BadSettingsReadTheirDefaultsAndAnUnknownFolderIsReported) {
  // Three kinds of bad value at once: a delay that is no number reads as 3000, a switch of 2 ends
  // up on, and a folder that does not exist gives the one message checked at the end, while the
  // window still opens.
  WriteIni("SlideShow Delay=abc\nshowDirs=2\nLast Folder=/no/such\n");
  bool shown = false;
  Run({}, [&](TForm1& form) {
    shown = form.isVisible();
    EXPECT_EQ(form.SlideShowDelay, 3000);
    EXPECT_TRUE(form.ShowDirs);
    EXPECT_TRUE(form.PanelLeft->isVisible());
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(box_.Messages, std::vector<std::string>{"Invalid folder"});
}

TEST_F(MainWindow, UnwritableSettingsAreReportedAndTheWindowStillCloses) {
  // A directory at the settings path makes opening the file for writing fail for every user.
  // Taking away write permission would not stop root, under which test containers often run.
  fs::create_directory(Ini());
  bool closed = false;
  Run({}, [&](TForm1& form) {
    // Drops whatever the start reported, so that the first message left is the one from closing.
    // Only that first one is compared, and a repeated report would do no harm.
    box_.Messages.clear();
    form.close();
    closed = !form.isVisible();
  });
  EXPECT_TRUE(closed);
  ASSERT_FALSE(box_.Messages.empty());
  EXPECT_EQ(box_.Messages.front(), "Unable to write to " + Ini());
  // fs::remove takes a directory only when it is empty, which holds because nothing could be
  // written at this path.
  fs::remove(Ini());
}

TEST_F(MainWindow, ShortcutsReachTheFirstEntryAndWorkWithTheirMenuHidden) {
  Run({}, [](TForm1& form) {
    bool settings = false;
    // MSetting carries Ctrl+Alt+S, the same keys as the status bar switch. Its handler only raises
    // a flag, and the flag staying false shows that the key reached the status bar switch alone.
    form.ConnectCommand("MSetting", [&] { settings = true; });
    ASSERT_TRUE(form.Command("MSetting"));
    EXPECT_TRUE(form.Command("MSetting")->text().contains("Ctrl+Alt+S"));
    Key(form, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(form.StatusBar1->isVisible());
    EXPECT_FALSE(form.ShowStatusBar);
    EXPECT_FALSE(form.Command("MViewStatusBar")->isChecked());
    EXPECT_FALSE(settings);
    Key(form, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(form.StatusBar1->isVisible());

    Key(form, Qt::Key_F1, Qt::ControlModifier);  // the Zoom menu is hidden in the normal view
    EXPECT_TRUE(form.Command("MZoomFullSize")->isChecked());
    Key(form, Qt::Key_F2, Qt::ControlModifier);
    EXPECT_TRUE(form.Command("MZoomFitImage")->isChecked());
    EXPECT_FALSE(form.Command("MZoomFullSize")->isChecked());
    EXPECT_TRUE(form.ImageDraw->AutoShrink && form.ImageDraw->AutoStretch);

    Key(form, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(form.PanelLeft->isVisible());
    Key(form, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(form.ToolBar1->isVisible());
    Key(form, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    Key(form, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    // The preview is switched once, while the directories, the tool bar and the status bar are
    // each switched twice. At closing the file must therefore hold showPreview=0 beside
    // showToolBar=1 and showStatusBar=1.
    Key(form, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(form.ImageDraw->GetVisible());
    EXPECT_FALSE(form.ShowPreview);
  });
  const std::string ini = ReadFileText(Ini());
  EXPECT_NE(ini.find("showPreview=0\n"), std::string::npos);
  EXPECT_NE(ini.find("showToolBar=1\n"), std::string::npos);
  EXPECT_NE(ini.find("showStatusBar=1\n"), std::string::npos);
}

TEST_F(MainWindow, FullViewHidesTheBrowserAndShowsItsCommandsUntilEscape) {
  Run({}, [](TForm1& form) {
    Key(form, Qt::Key_Escape);  // nothing in the normal view
    EXPECT_FALSE(form.FullView);
    // The double click is sent to the widget behind the preview, not to the form. The same click
    // leads into the full view and back out, so the second one checks the other half of the
    // toggle.
    QTest::mouseDClick(form.ImageDraw->AllocatedHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(form.FullView);
    QTest::mouseDClick(form.ImageDraw->AllocatedHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_FALSE(form.FullView);
    form.PopupMenu1->actions().value(0)->trigger();  // "View"
    EXPECT_TRUE(form.FullView);
    form.SetFullView(false);
    form.SetFullView(true);
    // Lets pending layout events run before sizes are read; the same is done after Escape, before
    // the normal widths are checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.StShellTreeView1->GetVisible());
    EXPECT_FALSE(form.PanelThumbs->isVisible());
    EXPECT_EQ(form.ImageDraw->GetAlign(), alClient);
    // Aligned to the client area, the preview takes the panel's whole width in place of its fixed
    // 320.
    EXPECT_EQ(form.ImageDraw->GetWidth(), form.PanelLeft->width());
    EXPECT_TRUE(form.MenuOf("MZoom")->menuAction()->isVisible());
    for (const char* name : {"tb2", "tbArrow", "tbSelect", "tb7", "tbFullSize", "tbZoomOut", "tbSlideshow"})
      EXPECT_TRUE(form.Command(name)->isVisible()) << name;
    EXPECT_TRUE(form.ImageDraw->AutoShrink && form.ImageDraw->AutoStretch);  // Fit Image re-applied

    Key(form, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.FullView);
    EXPECT_TRUE(form.PanelThumbs->isVisible());
    EXPECT_FALSE(form.Command("tbSlideshow")->isVisible());
    EXPECT_EQ(form.PanelLeft->width(), 320);
    EXPECT_EQ(form.ImageDraw->GetWidth(), 320);
    EXPECT_EQ(form.ImageDraw->GetHeight(), 240);
  });
}

TEST_F(MainWindow, DroppedFilesAreCollectedAndChangeNothingElse) {
  Run({}, [this](TForm1& form) {
    const std::string folder = form.CurrentFolder;
    // Both events keep a bare pointer to the mime data, so it must outlive the two sendEvent
    // calls. These deliver at once, which is why the events themselves can live on the stack.
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(pics_ + "/a.jpg")),
                   QUrl::fromLocalFile(QString::fromStdString(pics_ + "/c.bmp"))});
    // Qt delivers a drop after a drag has entered the window, so the enter event goes first here
    // as well.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    EXPECT_EQ(form.StDropFiles1->DroppedFiles.Count(), 2);
    EXPECT_EQ(form.CurrentFolder, folder);
    EXPECT_FALSE(form.FullView);
  });
}

TEST_F(MainWindow, SlideShowButtonTogglesItsTimerWithTheDelayOfThePress) {
  WriteIni("SlideShow Delay=50\n");
  Run({}, [](TForm1& form) {
    form.SetFullView(true);
    form.Command("tbSlideshow")->trigger();
    EXPECT_TRUE(form.TimerSlideshow->GetEnabled());
    EXPECT_EQ(form.TimerSlideshow->GetInterval(), 50u);
    // Changing the field does not touch the running timer. The next press reads it even though
    // that press switches the show off: the interval goes from 50 to 70 while the timer ends up
    // disabled.
    form.SlideShowDelay = 70;
    Key(form, Qt::Key_Escape);
    EXPECT_TRUE(form.TimerSlideshow->GetEnabled());  // leaving the full view keeps it going
    form.Command("tbSlideshow")->trigger();
    EXPECT_FALSE(form.TimerSlideshow->GetEnabled());
    EXPECT_EQ(form.TimerSlideshow->GetInterval(), 70u);
  });
}

// ---- browsing a folder ----

class MainWindowBrowse : public MainWindow {
protected:
  // File names in the order of the grid, with the folder cut off, so a comparison checks the
  // sorting along with the content.
  static std::vector<std::string> Names(TForm1& form) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < form.KelvoraMView1->GetImageCount(); ++i)
      names.push_back(fs::path(form.KelvoraMView1->GetImageFileName(i)).filename().string());
    return names;
  }
  static std::vector<int32_t> Selection(TForm1& form) {
    std::vector<int32_t> list;
    for (int32_t i = 0; i < form.KelvoraMView1->GetMultiSelectedImagesCount(); ++i)
      list.push_back(form.KelvoraMView1->GetMultiSelectedImages(i));
    return list;
  }
  // Adds up the real file sizes and formats them with SizeToText and the system locale, so the
  // expected status text does not depend on the machine's language. Each name must exist in pics_,
  // since file_size throws otherwise.
  static std::string Size(const std::vector<std::string>& names) {
    int64_t total = 0;
    for (const std::string& name : names) total += static_cast<int64_t>(fs::file_size(pics_ + "/" + name));
    return SizeToText(total, QLocale::system());
  }
  // Only the angle is given; the pixel distance stays null, as with a plain mouse wheel. A delta
  // of 120 is one notch, and a positive one moves to the next picture in the tests below.
  static void Wheel(TControl& control, int delta) {
    control.SetFocus();
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(control.AllocatedHandle(), &wheel);
  }
  // The size of the loaded bitmap, which is independent of the size of the control that draws it.
  static int32_t PreviewWidth(TForm1& form) { return form.ImageDraw->GetKVBitmap()->GetWidth(); }
  static int32_t PreviewHeight(TForm1& form) { return form.ImageDraw->GetKVBitmap()->GetHeight(); }
};

TEST_F(MainWindowBrowse, ArgumentOpensTheFullViewAndStepsThroughItsFolder) {
  WriteIni("SlideShow Delay=50\n");
  Run({pics_ + "/c.bmp"}, [this](TForm1& form) {
    // Capital letters sort before small ones, which puts B.png first and c.bmp at index 3. The
    // steps below count from there: Space goes from 3 to 4, a further Space wraps to 0, and
    // Previous returns to 4.
    const std::vector<std::string> all{"B.png", "a.jpg", "bad.jpg", "c.bmp", "d.jpg"};
    EXPECT_TRUE(form.FullView);
    EXPECT_EQ(Names(form), all);
    EXPECT_EQ(Selection(form), std::vector<int32_t>{3});
    EXPECT_EQ(form.CurrentIndex, 3);
    EXPECT_EQ(PreviewWidth(form), 100);
    EXPECT_EQ(PreviewHeight(form), 80);
    EXPECT_EQ(form.PanelText(0), "5 (" + Size(all) + ")");
    EXPECT_EQ(form.PanelText(1), "1 (" + Size({"c.bmp"}) + ")");
    EXPECT_EQ(form.PanelText(2), "c.bmp");
    EXPECT_EQ(form.PanelText(3), "100x80x24");  // read although the grid is hidden
    ASSERT_TRUE(form.StShellTreeView1->SelectedFolder);
    EXPECT_EQ(form.StShellTreeView1->SelectedFolder->Path, pics_);

    Key(form, Qt::Key_Space);
    EXPECT_EQ(form.PanelText(2), "d.jpg");
    EXPECT_EQ(form.PanelText(3), "4000x100x24");
    form.Command("tbFullSize")->trigger();  // wider and lower than the preview: fitted
    EXPECT_TRUE(form.ImageDraw->AutoShrink);
    EXPECT_TRUE(form.ImageDraw->AutoStretch);
    Key(form, Qt::Key_Space);
    EXPECT_EQ(form.PanelText(2), "B.png");  // wrapped
    form.Command("tbPrev")->trigger();
    EXPECT_EQ(form.PanelText(2), "d.jpg");

    // The keypad's plus adds 10 to the zoom and turns off fitting, and its minus takes the 10 off
    // again. The starting value depends on the window's size, so it is read here instead of being
    // written as a number.
    const double zoom = form.ImageDraw->GetZoomX();
    Key(form, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(form.ImageDraw->GetZoomX(), zoom + 10);
    EXPECT_FALSE(form.ImageDraw->AutoShrink || form.ImageDraw->AutoStretch);
    Key(form, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(form.ImageDraw->GetZoomX(), zoom);
    Key(form, Qt::Key_Plus);  // the main keyboard's plus is no zoom key
    EXPECT_DOUBLE_EQ(form.ImageDraw->GetZoomX(), zoom);
    // 10 is the lowest zoom: zooming out from it leaves the value as it is.
    form.ImageDraw->SetZoom(10);
    form.MZoomOutClick();
    EXPECT_DOUBLE_EQ(form.ImageDraw->GetZoomX(), 10);

    // Setting the selected item is followed by a direct call of the select handler, the pair used
    // throughout these tests to stand for the user picking a picture.
    form.KelvoraMView1->SetSelectedItem(2);
    form.KelvoraMView1ImageSelect(form.KelvoraMView1, 2);  // the cut JPEG
    EXPECT_EQ(form.PanelText(2), "bad.jpg");
    EXPECT_EQ(form.KelvoraMView1->GetImageCount(), 5);

    // The selection still stands at 2 while the current index is set to 0. The wheel arriving at 1
    // shows that a step counts from CurrentIndex and not from the selected item.
    form.CurrentIndex = 0;
    Wheel(*form.ImageDraw, 120);
    EXPECT_EQ(form.CurrentIndex, 1);
    EXPECT_EQ(form.PanelText(2), "a.jpg");

    form.ImageDraw->SetFocus();
    Key(form, Qt::Key_Escape);
    EXPECT_FALSE(form.FullView);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.PanelLeft->width(), 320);
    EXPECT_EQ(form.ImageDraw->GetWidth(), 320);
    EXPECT_EQ(form.ImageDraw->GetHeight(), 240);
    // Leaving the full view loads the selected picture again. That is a.jpg, 640 pixels wide,
    // which the wheel reached before.
    EXPECT_EQ(PreviewWidth(form), 640);  // reloaded from the selection
    Wheel(*form.KelvoraMView1, 120);
    EXPECT_EQ(form.CurrentIndex, 2);
    Key(form, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(Selection(form), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // The count of selected pictures in the status bar is brought up to date when the grid draws.
    // Calling the handler here makes the check independent of when the next paint happens.
    form.KelvoraMView1BeforeImageDraw(form.KelvoraMView1, 0, 0, 0, nullptr);  // as the next drawing does
    EXPECT_EQ(form.PanelText(1), "5 (" + Size(all) + ")");
    EXPECT_EQ(form.CurrentIndex, 4);  // the last of the selection
    Key(form, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(Selection(form).empty());

    // Hides the status bar, so that the file written at closing has one switch off and the second
    // start below can show that it is read back.
    Key(form, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    form.StShellTreeView1->SelectFolder(pics_ + "/sub");
    EXPECT_EQ(form.KelvoraMView1->GetImageCount(), 1);
    EXPECT_TRUE(Selection(form).empty());  // the argument's name is not in this folder
    EXPECT_EQ(form.PanelText(1), "0 (0 bytes)");
  });
  const std::string ini = ReadFileText(Ini());
  // The delay was in the file before the start and keeps its place at the top; the keys that were
  // missing follow it in the order of a first start. The folder is the last one chosen, sub, not
  // the one of the argument.
  EXPECT_EQ(ini,
            "[Options]\nSlideShow Delay=50\nLanguage=English\nLast Folder=" + pics_ +
                "/sub\nExts=bmp jpg jpeg gif png tga tif tiff ico\nfirstStart=0\ncheckUpdateAtStart=1\n"
                "showToolBar=1\nshowStatusBar=0\nshowDirs=1\nshowPreview=1\n");
  // A start without an argument takes up the saved state: the normal view, the folder sub, its
  // first picture, and the hidden status bar.
  Run({}, [this](TForm1& form) {
    EXPECT_FALSE(form.FullView);
    EXPECT_EQ(form.CurrentFolder, pics_ + "/sub");
    EXPECT_FALSE(form.StatusBar1->isVisible());
    EXPECT_EQ(form.PanelText(2), "e.png");
  });
}

TEST_F(MainWindowBrowse, SlideShowStepsUntilItsSecondPressAlsoAfterEscape) {
  WriteIni("SlideShow Delay=50\n");
  Run({pics_ + "/a.jpg"}, [](TForm1& form) {
    // stepped counts changes of the current index seen between two calls. Two timer steps within
    // one call's gap count as one, so the number is a lower bound, which is enough for waits of
    // the form at least three or more than before.
    int32_t steps = 0, last = form.CurrentIndex;
    auto stepped = [&] {
      if (form.CurrentIndex != last) ++steps, last = form.CurrentIndex;
      return steps;
    };
    form.Command("tbSlideshow")->trigger();
    EXPECT_TRUE(WaitUntil([&] { return stepped() >= 3; }));
    Key(form, Qt::Key_Escape);
    const int32_t before = steps;
    EXPECT_TRUE(WaitUntil([&] { return stepped() > before; }));
    form.Command("tbSlideshow")->trigger();
    // The count is taken after the press, so a step made just before it is already included. The
    // 200 ms that follow are four intervals of 50 ms, in which a timer still running would have
    // moved the index.
    const int32_t stopped = stepped();
    QTest::qWait(200);
    EXPECT_EQ(stepped(), stopped);
  });
}

TEST_F(MainWindowBrowse, SelectToolDragsRectanglesThatShiftAddsAndAClickRemoves) {
  // Starting with a file opens the full view. The points used below reach x 400 and y 280, which
  // the normal preview of 320x240 would not hold.
  Run({pics_ + "/a.jpg"}, [](TForm1& form) {
    QWidget* preview = form.ImageDraw->AllocatedHandle();
    // A press, two moves and a release. The first move is to the middle, so a drag from 60,60 to
    // 160,140 passes through 110,100 before it reaches its end.
    auto drag = [preview](QPoint from, QPoint to, Qt::KeyboardModifiers modifiers) {
      QTest::mousePress(preview, Qt::LeftButton, modifiers, from);
      for (QPoint at : {(from + to) / 2, to}) {  // moves with the button and the modifiers held
        QMouseEvent move(QEvent::MouseMove, at, preview->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(preview, &move);
      }
      QTest::mouseRelease(preview, Qt::LeftButton, modifiers, to);
    };
    form.Command("tbSelect")->trigger();
    EXPECT_TRUE(form.Command("tbSelect")->isChecked());
    EXPECT_FALSE(form.Command("tbArrow")->isChecked());
    EXPECT_TRUE(form.ImageDraw->GetMouseInteract().Contains(miSelect));
    drag({60, 60}, {160, 140}, Qt::NoModifier);
    EXPECT_TRUE(form.ImageDraw->GetSelected());
    EXPECT_TRUE(form.ImageDraw->IsPointInsideSelection(100, 100));
    // With Shift the second rectangle is added to the first: 100,100 lies in the first and 300,240
    // in the second, and both must count as selected.
    drag({260, 200}, {340, 280}, Qt::ShiftModifier);
    EXPECT_TRUE(form.ImageDraw->IsPointInsideSelection(100, 100));
    EXPECT_TRUE(form.ImageDraw->IsPointInsideSelection(300, 240));
    // 400,50 lies outside both rectangles, and a click without Shift there clears the whole
    // selection.
    QTest::mouseClick(preview, Qt::LeftButton, Qt::NoModifier, QPoint(400, 50));
    EXPECT_FALSE(form.ImageDraw->GetSelected());
    form.Command("tbArrow")->trigger();
    EXPECT_TRUE(form.ImageDraw->GetMouseInteract().Empty());
    EXPECT_FALSE(form.Command("tbSelect")->isChecked());
  });
}

TEST_F(MainWindowBrowse, FirstStartShowsTheHomeFolderInTheNormalView) {
  Run({}, [](TForm1& form) {
    EXPECT_FALSE(form.FullView);
    EXPECT_EQ(form.KelvoraMView1->GetImageCount(), 1);
    EXPECT_EQ(form.PanelText(2), "a.jpg");
    EXPECT_EQ(form.PanelText(3), "640x480x24");
    EXPECT_EQ(form.CurrentFolder, home_);
  });
  EXPECT_TRUE(box_.Messages.empty());
}

TEST_F(MainWindowBrowse, MissingArgumentFileOrFolderGivesAnEmptyFullView) {
  // The first path names a missing file in a folder that exists, the second a folder that does not
  // exist. Both are taken as file arguments, hence the full view.
  for (const std::string& arg : {pics_ + "/none.jpg", root_ + "/no/such/x.jpg"}) {
    Run({arg}, [](TForm1& form) {
      EXPECT_TRUE(form.FullView);
      EXPECT_EQ(form.KelvoraMView1->GetMultiSelectedImagesCount(), 0);
      EXPECT_TRUE(form.ImageDraw->GetIsEmpty());
    });
  }
}

// With the tree or the preview switched off, the full view still shows the image and takes the
// keys wherever the focus was; Esc puts the switches back.
TEST_F(MainWindowBrowse, TheFullViewShowsTheImageAndTakesItsKeysWithDirectoriesOrPreviewOff) {
  for (const char* off : {"showDirs=0\n", "showPreview=0\n"}) {
    for (const char* focus : {"tree", "grid", "tool bar"}) {
      SCOPED_TRACE(std::string(off) + focus);
      // Written again for every pairing, because the viewer rewrites its settings at each closing.
      WriteIni(std::string(off) + "Last Folder=" + pics_ + "\n");
      Run({}, [&](TForm1& form) {
        // The visibility as started is kept for the comparison after Escape. The assertion that
        // follows makes sure the switch really hid something, as the rest would prove nothing
        // otherwise.
        const bool dirs = form.PanelLeft->isVisible(), preview = form.ImageDraw->AllocatedHandle()->isVisible();
        ASSERT_FALSE(dirs && preview);
        if (std::string(focus) == "tree") form.StShellTreeView1->SetFocus();
        if (std::string(focus) == "grid") form.KelvoraMView1->SetFocus();
        if (std::string(focus) == "tool bar") form.ToolBar1->setFocus();
        form.KelvoraMView1->OnDblClick(form.KelvoraMView1);
        ASSERT_TRUE(form.FullView);
        QCoreApplication::processEvents();
        EXPECT_TRUE(form.ImageDraw->AllocatedHandle()->isVisible());
        EXPECT_GT(form.ImageDraw->GetWidth(), 320);
        // The key goes to the widget that has the focus after the change of view, because a widget
        // that kept the focus could swallow it. The form stands in when nothing is focused. The
        // focus is read again after the step, since it may have moved.
        QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
        const int32_t index = form.CurrentIndex;
        QTest::keyClick(keys, Qt::Key_Space);
        EXPECT_NE(form.CurrentIndex, index) << keys->metaObject()->className() << " " << keys->objectName().toStdString();
        keys = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
        const double zoom = form.ImageDraw->GetZoomX();
        QTest::keyClick(keys, Qt::Key_Plus, Qt::KeypadModifier);
        EXPECT_DOUBLE_EQ(form.ImageDraw->GetZoomX(), zoom + 10);
        QTest::keyClick(keys, Qt::Key_Escape);
        EXPECT_FALSE(form.FullView);
        EXPECT_EQ(form.PanelLeft->isVisible(), dirs);
        EXPECT_EQ(form.ImageDraw->AllocatedHandle()->isVisible(), preview);
      });
    }
  }
}

// A folder argument opens that folder in the normal view, as a last folder would.
TEST_F(MainWindowBrowse, AFolderArgumentOpensThatFolder) {
  const std::string parent = fs::path(pics_).parent_path().string();
  const std::string cwd = fs::current_path().string();
  // The bare argument pics is relative to the working directory, so that has to be the folder
  // above. The directory belongs to the whole process and is put back at the end.
  fs::current_path(parent);
  for (const std::string& arg : {pics_, pics_ + "/", std::string("pics")}) {
    SCOPED_TRACE(arg);
    // The saved folder is deliberately another one, so arriving in pics_ can only come from the
    // argument. All three spellings must then be saved as the same absolute path without a final
    // slash.
    WriteIni("Last Folder=" + home_ + "\n");
    Run({arg}, [this](TForm1& form) {
      EXPECT_FALSE(form.FullView);
      ASSERT_TRUE(form.StShellTreeView1->SelectedFolder);
      EXPECT_EQ(form.StShellTreeView1->SelectedFolder->Path, pics_);
      EXPECT_EQ(Names(form), (std::vector<std::string>{"B.png", "a.jpg", "bad.jpg", "c.bmp", "d.jpg"}));
      EXPECT_EQ(Selection(form), std::vector<int32_t>{0});
      EXPECT_EQ(form.ShownFile, pics_ + "/B.png");
      EXPECT_EQ(form.PanelText(2), "B.png");
    });
    EXPECT_NE(ReadFileText(Ini()).find("Last Folder=" + pics_ + "\n"), std::string::npos);
  }
  fs::current_path(cwd);
  EXPECT_TRUE(box_.Messages.empty());
}

// A file that does not load empties the preview and shows no size.
TEST_F(MainWindowBrowse, ADamagedFileGivesAnEmptyPreviewAndNoSize) {
  const std::string broken = pics_ + "/sub/broken.png";
  // A correct PNG signature followed by plain text: the file is recognisable by its first bytes,
  // but there is no picture to decode.
  std::ofstream(broken, std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
  // The start is on an intact picture, so the preview is known to be filled before the damaged
  // file has to empty it.
  Run({pics_ + "/sub/e.png"}, [&](TForm1& form) {
    ASSERT_FALSE(form.ImageDraw->GetIsEmpty());
    form.StShellTreeView1->SelectFolder(pics_ + "/sub");
    const int32_t at = 0;  // broken.png sorts before e.png
    ASSERT_EQ(fs::path(form.KelvoraMView1->GetImageFileName(at)).filename(), "broken.png");
    form.KelvoraMView1->SetSelectedItem(at);
    form.KelvoraMView1ImageSelect(form.KelvoraMView1, at);
    EXPECT_TRUE(form.ImageDraw->GetIsEmpty());
    EXPECT_TRUE(form.ShownFile.empty());
    EXPECT_EQ(form.PanelText(2), "broken.png");
    EXPECT_EQ(form.PanelText(3), "");
    form.SetThumbTexts(at);
    EXPECT_EQ(form.KelvoraMView1->GetImageInfoText(at)->GetCaption(), "");
  });
  // Drops the messages of the first run, so that exactly one, naming the damaged file, can be
  // expected from the second.
  box_.Messages.clear();
  Run({broken}, [&](TForm1& form) {
    EXPECT_TRUE(form.FullView);
    EXPECT_TRUE(form.ImageDraw->GetIsEmpty());
  });
  ASSERT_EQ(box_.Messages.size(), 1u);
  EXPECT_NE(box_.Messages[0].find(broken), std::string::npos);
  // The file must not stay, because the stepping test expects sub to hold a single picture.
  fs::remove(broken);
}

// After a start with a file, another folder has nothing current: no old index, file or panels.
TEST_F(MainWindowBrowse, AnotherFolderAfterAFileStartHasNothingCurrent) {
  const std::string empty = home_ + "/empty";
  fs::create_directories(empty);
  // Keeps the bytes of every picture, so that the end of the test can show that Ctrl+S with
  // nothing current wrote to none of them.
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(pics_))
    if (entry.is_regular_file()) before[entry.path().string()] = ReadFileText(entry.path().string());
  Run({pics_ + "/c.bmp"}, [&](TForm1& form) {
    form.StShellTreeView1->SelectFolder(pics_ + "/sub");
    EXPECT_EQ(form.CurrentIndex, -1);
    EXPECT_TRUE(form.ImageDraw->GetIsEmpty());
    EXPECT_EQ(form.PanelText(2), "");
    EXPECT_EQ(form.PanelText(3), "");
    // With an index of -1 the next picture is the first one, e.png. Previous, tried after the
    // folder is chosen anew, ends on it too, as the folder holds no other.
    form.Command("tbNext")->trigger();
    EXPECT_EQ(form.PanelText(2), "e.png");
    form.StShellTreeView1->SelectFolder(pics_ + "/sub");
    form.Command("tbPrev")->trigger();
    EXPECT_EQ(form.PanelText(2), "e.png");
    form.StShellTreeView1->SelectFolder(empty);
    EXPECT_EQ(form.PanelText(2), "");
    EXPECT_EQ(form.PanelText(3), "");
    Key(form, Qt::Key_S, Qt::ControlModifier);
    form.StShellTreeView1->SelectFolder(pics_);
    form.SetFullView(true);
    // Leaving the full view loads from the selection, so with nothing selected the panels must
    // come out blank instead of keeping the name and size shown before.
    form.KelvoraMView1->Deselect();
    Key(form, Qt::Key_Escape);
    EXPECT_EQ(form.PanelText(2), "");
    EXPECT_EQ(form.PanelText(3), "");
    Key(form, Qt::Key_S, Qt::ControlModifier);
  });
  for (const auto& [file, content] : before) EXPECT_EQ(ReadFileText(file), content) << file;
}

TEST_F(MainWindow, ASlideShowDelayOfZeroOrBelowReadsAsTheDefault) {
  for (const char* delay : {"0", "-500"}) {
    WriteIni(std::string("SlideShow Delay=") + delay + "\n");
    Run({}, [](TForm1& form) { EXPECT_EQ(form.SlideShowDelay, 3000); });
  }
}

TEST_F(MainWindow, TheZoomModesAreOneExclusiveGroup) {
  Run({}, [](TForm1& form) {
    QActionGroup* group = form.Command("MZoomFullSize")->actionGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->isExclusive());
    for (const char* mode : {"MZoomFitImage", "MZoomFitWidth", "MZoomFitHeight"})
      EXPECT_EQ(form.Command(mode)->actionGroup(), group) << mode;
    // Zooming in is a single step and not a lasting mode, so it stays outside the group and leaves
    // the checked mode alone as far as the group is concerned.
    EXPECT_FALSE(form.Command("MZoomIn")->actionGroup());
  });
}

// The tool bar takes the desktop theme's icons where it has them, and its drawn pictures
// elsewhere; either way no two buttons look alike.
TEST(ToolBarIcons, ADisplayWithoutADesktopThemeStillFindsActionIcons) {
  // Theme names and search paths are global to the process. They are saved here and put back at
  // the end, so later tests see what they would have seen without this one.
  const QString theme = QIcon::themeName(), fallback = QIcon::fallbackThemeName();
  const QStringList paths = QIcon::themeSearchPaths();
  QIcon::setThemeSearchPaths({"/usr/share/icons"});
  QIcon::setThemeName("hicolor");  // what a display without a desktop names
  QIcon::setFallbackThemeName("hicolor");  // what Qt starts with
  UseAnIconThemeWithActions();
  EXPECT_TRUE(QIcon::hasThemeIcon("document-open") || QIcon::hasThemeIcon("document-open-symbolic"));
  QIcon::setFallbackThemeName(fallback);
  QIcon::setThemeSearchPaths(paths);
  QIcon::setThemeName(theme);
}

TEST(ToolBarIcons, ThemeIconsOrDrawnPicturesAllDistinct) {
  const QStringList paths = QIcon::themeSearchPaths();
  const QString theme = QIcon::themeName();
  // Draws each tool bar button of the command table at 21x24 and leaves out the separators, whose
  // caption is a dash. The name is kept for the failure messages.
  const auto pictures = [] {
    std::vector<std::pair<std::string, QImage>> all;
    for (const TCommandRow& row : CommandTable())
      if (std::string(row.Place) == "ToolBar1" && std::string(row.Caption) != "-")
        all.emplace_back(row.Name, ToolBarIcon(row).pixmap(21, 24).toImage());
    return all;
  };
  // Compares every pair once by pixels. For 22 buttons that makes 231 comparisons, and j starts at
  // i + 1 so that no picture is compared with itself.
  const auto distinct = [](const std::vector<std::pair<std::string, QImage>>& all) {
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_FALSE(all[i].second.isNull()) << all[i].first;
      for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i].second, all[j].second) << all[i].first << " " << all[j].first;
    }
  };
  QIcon::setThemeSearchPaths({"/usr/share/icons"});
  QIcon::setThemeName("Adwaita");
  const auto themed = pictures();
  EXPECT_EQ(themed.size(), 22u);
  distinct(themed);
  for (const TCommandRow& row : CommandTable())
    if (std::string(row.Name) == "tbOpen" || std::string(row.Name) == "tbSlideshow") {
      // QIcon::name is filled for an icon taken from a theme and empty for one built from a drawn
      // picture, so it tells which of the two sources was used.
      EXPECT_FALSE(ToolBarIcon(row).name().isEmpty()) << row.Name;  // from the theme
    }
  // Without search paths and without a theme name no themed icon can be found, which forces the
  // drawn pictures.
  QIcon::setThemeSearchPaths({});
  QIcon::setThemeName("");
  const auto drawn = pictures();
  distinct(drawn);
  for (const TCommandRow& row : CommandTable())
    if (std::string(row.Name) == "tbOpen") {
      EXPECT_TRUE(ToolBarIcon(row).name().isEmpty());
    }
  QIcon::setThemeSearchPaths(paths);
  QIcon::setThemeName(theme);
}

TEST(WinXP, OnlyOneAndOnlyOnAForm) {
  TComponent plain;
  try {
    TWinXP theme(&plain);
    // FAIL leaves the test at once; it is reached only when the constructor did not throw.
    FAIL() << "a component that is no form was taken";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Control parent must be a form!");
  }
  TForm1 form("/tmp/brellwick", {});  // holds its own WinXP1 already
  try {
    TWinXP second(&form);
    FAIL() << "a second instance was allowed";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Only one instance of TWinXP allowed on form");
  }
  // The refused second instance must leave the form's own one in place.
  EXPECT_TRUE(form.WinXP1);
}

}  // namespace

// AVI files have no registry entry but are listed, in any case of their extension, and shown.
TEST_F(MainWindowBrowse, AFolderListsItsAviFilesAndShowsTheirFirstFrame) {
  const std::string videos = home_ + "/videos";
  fs::create_directories(videos);
  for (const char* name : {"clip.avi", "Loud.AVI"}) {
    // The stream, the writer and the frame live for one turn of the loop and are destroyed in
    // reverse order, so each file is closed before the viewer opens the folder.
    TFileStream file(videos + "/" + name, fmCreate);
    TAviWriter writer(file, 25, acFullFrames, 80);
    TKVBitmap frame(12, 8, kv24RGB);
    frame.Fill(128);
    writer.AddFrame(frame);
    writer.Finish();
  }
  std::ofstream(videos + "/notes.txt") << "text";
  // An extension that merely begins with avi must not be listed: of the four files in the folder
  // only the two real videos appear.
  std::ofstream(videos + "/fake.avim") << "text";
  Run({videos}, [&](TForm1& form) {
    EXPECT_EQ(Names(form), (std::vector<std::string>{"Loud.AVI", "clip.avi"}));
    form.KelvoraMView1->SetSelectedItem(1);
    form.KelvoraMView1ImageSelect(form.KelvoraMView1, 1);
    ASSERT_FALSE(form.ImageDraw->GetIsEmpty());
    EXPECT_EQ(PreviewWidth(form), 12);
    EXPECT_EQ(PreviewHeight(form), 8);
    EXPECT_EQ(form.PanelText(2), "clip.avi");
  });
  fs::remove_all(videos);
}

// The grid draws a metafile at the thumbnail's size: the status bar shows the size the preview
// drew it at, its own, or for a page in twips the largest its work budget pays for.
TEST_F(MainWindowBrowse, AMetafileShowsItsOwnSizeInTheStatusBar) {
  const std::string drawings = home_ + "/drawings";
  fs::create_directories(drawings);
  mfb::Wmf page;
  page.WindowOrg(0, 0).WindowExt(2000, 2000).Pen(5, 0, 0).Select(0).Brush(0, mfb::Rgb(0, 0, 255)).Select(1);
  mfb::Save(page.Rectangle(100, 100, 1900, 1900).Bytes(), drawings + "/page.wmf");
  mfb::Save(mfb::TwipsGradient(200, false), drawings + "/gradient.wmf");
  Run({drawings}, [&](TForm1& form) {
    ASSERT_EQ(Names(form), (std::vector<std::string>{"gradient.wmf", "page.wmf"}));
    // page.wmf at index 1 comes first and gradient.wmf after it, so the second size has to replace
    // the first in the status bar.
    for (const int32_t index : {1, 0}) {
      form.KelvoraMView1->SetSelectedItem(index);
      form.KelvoraMView1ImageSelect(form.KelvoraMView1, index);
      ASSERT_FALSE(form.ImageDraw->GetIsEmpty());
      // 64-bit values keep the product of width and height from overflowing when it is compared
      // with the budget.
      const int64_t w = PreviewWidth(form), h = PreviewHeight(form);
      if (index == 1) {
        EXPECT_EQ(form.PanelText(3), "2000x2000x24");
      } else {
        // The gradient's size is checked only by a lower bound, more than half of the budget area,
        // and the status text is built from the bitmap actually drawn. For page.wmf the size is
        // exact, since its window extent is 2000 by 2000.
        EXPECT_GT(w * h, kMetafileBudgetArea / 2);
        EXPECT_EQ(form.PanelText(3), std::to_string(w) + "x" + std::to_string(h) + "x24");
      }
    }
  });
  fs::remove_all(drawings);
}
