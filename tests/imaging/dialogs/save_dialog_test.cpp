// The save dialog: extensions in the name box, the Advanced button and the attached parameters.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>

#include "imaging/dialogs/save_dialog.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "platform/timer.h"
#include "tests/imaging/dialogs/file_dialog_test_support.h"

namespace {

constexpr int kSavePNGEntry = 7, kSaveJPEGEntry = 3;

void ChooseEntry(TKVFileDialogWindow& window, int entry) {
  window.findChild<QComboBox*>("typeCombo")->setCurrentIndex(entry - 1);
}

void Wait(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

TEST(SaveDialog, EntryChangeReplacesTheLastExtensionOnly) {
  TDialogFolder folder;
  TSaveKelvoraDialog dialog;
  dialog.SetInitialDir(folder.path.string());
  dialog.FilterIndex = kSaveJPEGEntry;
  std::vector<std::string> names;
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    for (const char* typed : {"photo.jpg", "my.photo.jpg", "noext"}) {
      window.SetFileSpec(typed);
      ChooseEntry(window, kSavePNGEntry);
      names.push_back(window.FileSpec());
      ChooseEntry(window, kSaveJPEGEntry);
    }
    window.SetFileSpec("photo");
    ClickButton(window, "okButton");
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(names, (std::vector<std::string>{"photo.png", "my.photo.png", "noext.png"}));
  EXPECT_EQ(dialog.GetFileName(), (folder.path / "photo.jpg").string());
  EXPECT_EQ(dialog.FilterIndex, kSaveJPEGEntry);
}

TEST(SaveDialog, AdvancedFollowsTheFormatsWithParameterPages) {
  TSaveKelvoraDialog dialog;
  for (const char* name : {"a.jpg", "a.tif", "a.gif", "a.png", "a.bmp", "a.pcx", "a.tga", "a.jp2"}) {
    dialog.FileName = name;
    dialog.EnableDisableAdvanced();
    EXPECT_TRUE(dialog.AdvancedButton->isEnabled()) << name;
  }
  for (const char* name : {"a.ico", "a.pbm", "a.xyz"}) {
    dialog.FileName = name;
    dialog.EnableDisableAdvanced();
    EXPECT_FALSE(dialog.AdvancedButton->isEnabled()) << name;
  }
  dialog.FileName = "noext";
  dialog.DefaultExt = "png";
  dialog.EnableDisableAdvanced();
  EXPECT_TRUE(dialog.AdvancedButton->isEnabled());
}

TEST(SaveDialog, AttachesOnlyImageComponentsAndForgetsFreedOnes) {
  TSaveKelvoraDialog dialog;
  TTimer other;
  dialog.SetAttachedKelvoraIO(&other);
  EXPECT_EQ(dialog.GetAttachedKelvoraIO(), nullptr);
  {
    TKelvoraIO io;
    io.MsgLanguage = msGerman;
    dialog.SetAttachedKelvoraIO(&io);
    EXPECT_EQ(dialog.GetAttachedKelvoraIO(), &io);
    EXPECT_EQ(dialog.MsgLanguage, msGerman);
    dialog.SetAttachedKelvoraIO(&other);
    EXPECT_EQ(dialog.GetAttachedKelvoraIO(), &io);
  }
  EXPECT_EQ(dialog.GetAttachedKelvoraIO(), nullptr);
  TKelvoraView view;
  dialog.SetAttachedKelvoraIO(&view);
  EXPECT_EQ(dialog.GetAttachedKelvoraIO(), &view);
}

TEST(SaveDialog, AdvancedOpensTheComponentsParametersForTheChosenFormat) {
  TSaveKelvoraDialog dialog;
  dialog.FileName = "a.jpg";
  dialog.EnableDisableAdvanced();
  ASSERT_TRUE(dialog.AdvancedButton->isEnabled());
  dialog.AdvancedButton->click();  // no component: nothing happens
  TKelvoraView view;
  std::vector<int32_t> fileTypes;
  view.GetKelvoraIO()->OnDoPreviews = [&](void* sender, bool& handled) {
    fileTypes.push_back(static_cast<TKelvoraIO*>(sender)->Params().FileType);
    handled = true;
  };
  dialog.SetAttachedKelvoraIO(&view);
  dialog.AdvancedButton->click();
  dialog.FileName = "a.pbm";
  dialog.AdvancedButton->click();  // no pages for this format
  EXPECT_EQ(fileTypes, std::vector<int32_t>{3});
}

TEST(SaveDialog, CancelRestoresTheParametersAndTheWatchStopsWithTheDialog) {
  TDialogFolder folder;
  TKelvoraIO io;
  io.Params().FileType = 5;
  io.Params().JPEG_Quality = 33;
  TSaveKelvoraDialog dialog;
  dialog.SetAttachedKelvoraIO(&io);
  dialog.SetInitialDir(folder.path.string());
  dialog.FileName = "picture.png";
  bool timerRan = false;
  io.OnDoPreviews = [&](void*, bool& handled) {
    io.Params().JPEG_Quality = 90;  // the user's change, accepted there
    handled = true;
  };
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    timerRan = dialog.WatchTimer().IsRunning();
    ChooseEntry(window, kSaveJPEGEntry);
    EXPECT_EQ(io.Params().FileType, 3);
    dialog.AdvancedButton->click();
    EXPECT_EQ(io.Params().JPEG_Quality, 90);
    ClickButton(window, "cancelButton");
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(timerRan);
  EXPECT_EQ(io.Params().FileType, 5);
  EXPECT_EQ(io.Params().JPEG_Quality, 33);
  EXPECT_FALSE(dialog.WatchTimer().IsRunning());
  io.Params().FileType = 11;
  Wait(300);
  EXPECT_EQ(io.Params().FileType, 11);
}
