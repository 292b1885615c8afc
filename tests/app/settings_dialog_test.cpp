// The settings dialog: delay, chosen extensions, update check box and refused registrations.
#include "app/settings_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/associations.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/timer.h"
#include "window_fixture.h"

namespace {

// Records the registrations instead of running them.
class Settings : public TAppWindowTest {
protected:
  // TAppWindowTest::SetUp writes the folder and ini the viewer starts from. The runner is swapped
  // before any Run, so the registration made by the start is recorded too. The result {true, true,
  // 0} counts as success; a test below returns {true, true, 1} and gets a refusal.
  void SetUp() override {
    TAppWindowTest::SetUp();
    AssociationProcessRunner() = [this](const std::vector<std::string>& argv, int) {
      runs_.push_back(argv);
      return TProcessResult{true, true, 0};
    };
  }
  // The runner is global and the recording lambda holds this, so it has to go before the fixture
  // does. The same line drops the runners that single tests install over references to their own
  // locals.
  void TearDown() override { AssociationProcessRunner() = RunProcess; }
  // A failed ASSERT leaves only Tick, not the calling test, so the steps after it still run.
  static void Tick(TFormSettings& dialog, const char* ext, bool ticked) {
    auto found = dialog.ListViewFiles->findItems(ext, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    found[0]->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
  }
  // The first match is taken without a check, so ext must be one of the extensions in the list.
  static bool Ticked(TFormSettings& dialog, const char* ext) {
    return dialog.ListViewFiles->findItems(ext, Qt::MatchExactly)[0]->checkState(0) == Qt::Checked;
  }
  std::vector<std::vector<std::string>> runs_;
};

TEST_F(Settings, ChosenExtensionsBecomeExts) {
  Run([this](TForm1& form) {
    TFormSettings& dialog = *form.FormSettings;
    EXPECT_EQ(dialog.ListViewFiles->headerItem()->text(0).toStdString(), "File Ext");
    EXPECT_FALSE(dialog.ListViewFiles->editTriggers() & QAbstractItemView::DoubleClicked);
    dialog.show();
    Tick(dialog, "tif", false);
    dialog.ButtonOk->click();
    EXPECT_FALSE(dialog.isVisible());
    // With ico ticked as the last extension, the list ends without a space; compare the next
    // result, where it ends with one.
    EXPECT_EQ(form.Exts, "bmp jpg jpeg gif png tga tiff ico");
    dialog.show();
    EXPECT_TRUE(Ticked(dialog, "tif"));  // "tif" is inside "tiff"

    Tick(dialog, "ico", false);
    dialog.ButtonOk->click();
    // The tif ticked by the showing is stored again. A space follows each extension here, even the
    // final tiff, because ico is the unticked one.
    EXPECT_EQ(form.Exts, "bmp jpg jpeg gif png tga tif tiff ");

    // Forgets the registrations of the start and of the two OK clicks, so the check below sees
    // only what an empty choice causes: no helper program at all.
    runs_.clear();
    dialog.show();
    dialog.ButtonUncheck->click();
    dialog.ButtonOk->click();
    EXPECT_EQ(form.Exts, "");
    EXPECT_TRUE(runs_.empty());
    dialog.show();
    dialog.ButtonCheck->click();
    for (const char* ext : ImageExts) EXPECT_TRUE(Ticked(dialog, ext));
    dialog.ButtonOk->click();
    Tick(dialog, "ico", false);
    // Exts now names png alone, yet bmp keeps its tick from ButtonCheck and ico stays off. A
    // showing adds the ticks Exts asks for and leaves the others as they are.
    form.Exts = "png";
    dialog.show();  // a showing never unticks
    EXPECT_FALSE(Ticked(dialog, "ico"));
    EXPECT_TRUE(Ticked(dialog, "bmp"));
    form.Exts = "bmp jpg jpeg gif png tga tif tiff ";
    dialog.reject();
  });
  // Read after Run has returned, when the form is closed. The final space of Exts has to reach the
  // ini as well.
  EXPECT_NE(ReadFileText(root_ + "/brellwick.ini").find("Exts=bmp jpg jpeg gif png tga tif tiff \n"), std::string::npos);
}

TEST_F(Settings, EveryCloseStoresTheCheckBox) {
  Run([](TForm1& form) {
    TFormSettings& dialog = *form.FormSettings;
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(way);
      // Set back in each round, so a true value afterwards can only come from this round's way of
      // closing: Cancel, Escape or close().
      form.CheckUpdateAtStart = false;
      dialog.show();
      EXPECT_FALSE(dialog.cbCheckUpdate->isChecked());
      dialog.cbCheckUpdate->setChecked(true);
      if (way == 0) dialog.ButtonCancel->click();
      if (way == 1) QTest::keyClick(&dialog, Qt::Key_Escape);
      if (way == 2) dialog.close();
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_TRUE(form.CheckUpdateAtStart);
    }
  });
}

TEST_F(Settings, TheDelayIsANumberOrTheDialogStays) {
  Run([this](TForm1& form) {
    TFormSettings& dialog = *form.FormSettings;
    const int32_t before = form.SlideShowDelay;
    dialog.show();
    // A delay that is no whole number above 0 would give a slide show that never steps.
    for (const char* refused : {"abc", "0", "-500"}) {
      // Emptied per value, so the size of 1 below means one message for this refusal and not a sum
      // over the rounds.
      box_.Messages.clear();
      dialog.EditDelaySlideShow->setText(refused);
      dialog.ButtonOk->click();
      EXPECT_TRUE(dialog.isVisible()) << refused;
      EXPECT_EQ(form.SlideShowDelay, before) << refused;
      ASSERT_EQ(box_.Messages.size(), 1u) << refused;
      EXPECT_EQ(box_.Messages[0], std::string("Slide Show Delay (msec): '") + refused + "' is not a delay above 0 ms");
    }
    // 1 is the smallest delay that is accepted, right above the refused 0.
    dialog.EditDelaySlideShow->setText("1");
    dialog.ButtonOk->click();
    EXPECT_EQ(form.SlideShowDelay, 1);
    dialog.show();
    dialog.EditDelaySlideShow->setText("250");
    dialog.ButtonOk->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(form.SlideShowDelay, 250);
    // The typed delay has to reach the timer too: 250 in the dialog is an interval of 250 once the
    // slide show button is clicked in full view.
    form.SetFullView(true);
    form.tbSlideshowClick();
    EXPECT_EQ(form.TimerSlideshow->GetInterval(), 250u);
    form.tbSlideshowClick();
  });
}

TEST_F(Settings, ARefusedRegistrationAfterOkKeepsTheDialogOpen) {
  Run([this](TForm1& form) {
    // Replaced inside the steps, when the window is already up, so the refusal meant here is the
    // one that follows OK. An empty TProcessResult counts as a failed run.
    AssociationProcessRunner() = [](const std::vector<std::string>&, int) { return TProcessResult{}; };
    // The config home is shared by the tests of this process, so a list left by an earlier
    // registration is removed first.
    std::filesystem::remove(std::string(std::getenv("XDG_CONFIG_HOME")) + "/mimeapps.list");
    TFormSettings& dialog = *form.FormSettings;
    dialog.show();
    dialog.EditDelaySlideShow->setText("400");
    Tick(dialog, "ico", false);
    dialog.ButtonOk->click();
    EXPECT_TRUE(dialog.isVisible());
    // The refusal comes after the settings are taken over: delay and extensions are already stored
    // although the dialog stays open.
    EXPECT_EQ(form.SlideShowDelay, 400);
    EXPECT_EQ(form.Exts, "bmp jpg jpeg gif png tga tif tiff ");
    ASSERT_EQ(box_.Messages.size(), 1u);
    // rfind from position 0 can only match at the start, so this is a "begins with" test and the
    // rest of the message is free.
    EXPECT_EQ(box_.Messages[0].rfind("Failed to set data for 'image/bmp image/jpeg", 0), 0u);
    dialog.reject();
  });
}

// The helper program of the start's registration runs while the window is already up; its
// refusal is shown when it ends.
TEST_F(Settings, TheStartDoesNotWaitForTheRegistrationAndShowsItsRefusal) {
  std::filesystem::remove(std::string(std::getenv("XDG_CONFIG_HOME")) + "/mimeapps.list");
  // Atomic because the runner waits for the window's steps to set the flag, which needs the two to
  // run on different threads.
  std::atomic<bool> windowRunning{false}, sawWindow{false};
  AssociationProcessRunner() = [&](const std::vector<std::string>& argv, int) {
    // Waits up to 500 x 10 ms = 5 s for the window. If the start waited for its registration, the
    // steps could not run in that time and sawWindow would stay false.
    for (int i = 0; i < 500 && !windowRunning; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sawWindow = windowRunning.load();
    EXPECT_EQ(argv.at(0), "xdg-mime");
    return TProcessResult{true, true, 1};
  };
  Run([&](TForm1&) {
    windowRunning = true;
    // qWait keeps the event loop going, so the refusal can be shown meanwhile. The limit of 1000 x
    // 10 ms = 10 s is longer than the runner's own 5 s.
    for (int i = 0; i < 1000 && box_.Messages.empty(); ++i) QTest::qWait(10);
    EXPECT_TRUE(sawWindow);
    ASSERT_EQ(box_.Messages.size(), 1u);
    EXPECT_EQ(box_.Messages[0].rfind("Failed to set data for 'image/bmp image/jpeg", 0), 0u);
  });
}

TEST_F(Settings, ARefusedRegistrationAtStartStillFinishesTheStart) {
  // A plain file stands where a folder is needed, so nothing can be created below it and the
  // desktop file cannot be written.
  std::ofstream(root_ + "/not_a_folder") << "x";
  // Copied into a string, because the pointer from getenv need not survive the setenv that
  // follows.
  const std::string data = std::getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", (root_ + "/not_a_folder/data").c_str(), 1);
  AssociationProcessRunner() = RunProcess;
  Run([this](TForm1& form) {
    // The message is already there when the steps begin. The checks after it look at the state of
    // the form that the start sets up, which the refusal must not cut short.
    ASSERT_EQ(box_.Messages.size(), 1u);
    EXPECT_EQ(box_.Messages[0], "Failed to set data for '" + root_ + "/not_a_folder/data/applications/brellwick.desktop'");
    EXPECT_TRUE(form.ImageDraw->GetEnableAlphaChannel());
    EXPECT_TRUE(form.KelvoraMView1->SoftShadow.Enabled);
    EXPECT_TRUE(std::filesystem::equivalent(form.CurrentFolder, root_));
  });
  // The suite sets this variable once for all its tests, so it is put back here. A failed ASSERT
  // above leaves only the lambda, and this line still runs.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
}

}  // namespace
