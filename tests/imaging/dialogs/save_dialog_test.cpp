// The save dialog: extensions in the name box, the Advanced button and the attached parameters.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <QPushButton>

#include "imaging/dialogs/save_dialog.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "platform/timer.h"
#include "tests/imaging/dialogs/file_dialog_test_support.h"

namespace {

// Runs the save dialog, and the open dialog it shares its base with, by queuing an action that
// types names, picks filter entries and presses buttons while Execute blocks. Results gathered in
// that action are checked once Execute returns. Other tests call the dialog without showing it, to
// check when the Advanced button is enabled and which components can be attached. The parameters
// of an attached component follow the chosen entry while the dialog is up and go back to their old
// values on cancel. Files live in a temporary folder, and questions are answered through a global
// hook that has to be put back.
constexpr int kSavePNGEntry = 7, kSaveJPEGEntry = 3;

// Filter entries count from 1 and combo box rows from 0, so entry 7 is row 6.
void ChooseEntry(TKVFileDialogWindow& window, int entry) {
  window.findChild<QComboBox*>("typeCombo")->setCurrentIndex(entry - 1);
}

// Keeps handling events while it waits, so that Qt timers can fire; a plain sleep would hold them
// back.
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
  // The action must be queued before Execute, which doesn't return until the window is closed.
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    for (const char* typed : {"photo.jpg", "my.photo.jpg", "noext"}) {
      window.SetFileSpec(typed);
      ChooseEntry(window, kSavePNGEntry);
      names.push_back(window.FileSpec());
      // Going back to JPEG makes the next PNG choice a real change; picking the row already
      // selected emits no change signal.
      ChooseEntry(window, kSaveJPEGEntry);
    }
    // Typed without extension while JPEG is chosen, so the returned name gets .jpg.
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
  // A name without extension is judged by DefaultExt, given here without its dot.
  dialog.DefaultExt = "png";
  dialog.EnableDisableAdvanced();
  EXPECT_TRUE(dialog.AdvancedButton->isEnabled());
}

TEST(SaveDialog, AttachesOnlyImageComponentsAndForgetsFreedOnes) {
  TSaveKelvoraDialog dialog;
  TTimer other;
  // A timer is a component but not an image component, so nothing is attached.
  dialog.SetAttachedKelvoraIO(&other);
  EXPECT_EQ(dialog.GetAttachedKelvoraIO(), nullptr);
  {
    TKelvoraIO io;
    io.MsgLanguage = msGerman;
    // Attaching also takes over the component's message language.
    dialog.SetAttachedKelvoraIO(&io);
    EXPECT_EQ(dialog.GetAttachedKelvoraIO(), &io);
    EXPECT_EQ(dialog.MsgLanguage, msGerman);
    // A refused component doesn't detach the one already there.
    dialog.SetAttachedKelvoraIO(&other);
    EXPECT_EQ(dialog.GetAttachedKelvoraIO(), &io);
  }
  // The component died at the end of the block, and the dialog must have dropped its pointer to
  // it.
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
    // The cast from void* is valid because the sender is the view's inner TKelvoraIO, not the view
    // itself.
    fileTypes.push_back(static_cast<TKelvoraIO*>(sender)->Params().FileType);
    handled = true;
  };
  dialog.SetAttachedKelvoraIO(&view);
  dialog.AdvancedButton->click();
  dialog.FileName = "a.pbm";
  // EnableDisableAdvanced isn't called after the name change, so the click itself has to find that
  // .pbm has no pages. The single 3 in the list comes from the click with a.jpg.
  dialog.AdvancedButton->click();  // no pages for this format
  EXPECT_EQ(fileTypes, std::vector<int32_t>{3});
}

TEST(SaveDialog, CancelRestoresTheParametersAndTheWatchStopsWithTheDialog) {
  TDialogFolder folder;
  TKelvoraIO io;
  // These two values differ from what the dialog and the callback set later (3 and 90), so the
  // checks after cancel can tell a restore from no change.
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
    // Stored in a local because the timer has stopped again by the time Execute returns.
    timerRan = dialog.WatchTimer().IsRunning();
    ChooseEntry(window, kSaveJPEGEntry);
    EXPECT_EQ(io.Params().FileType, 3);
    dialog.AdvancedButton->click();
    EXPECT_EQ(io.Params().JPEG_Quality, 90);
    ClickButton(window, "cancelButton");
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(timerRan);
  // Cancel undoes both the file type set by the entry change and the quality accepted in the
  // parameter callback.
  EXPECT_EQ(io.Params().FileType, 5);
  EXPECT_EQ(io.Params().JPEG_Quality, 33);
  EXPECT_FALSE(dialog.WatchTimer().IsRunning());
  // A watch still running would set the file type back to match the dialog; the wait gives it 300
  // ms of event handling to do so.
  io.Params().FileType = 11;
  Wait(300);
  EXPECT_EQ(io.Params().FileType, 11);
}

namespace {

// The entry of a filter whose description starts with prefix; 0 when none.
int EntryOf(const std::string& filter, const std::string& prefix) {
  const auto pairs = KVSplitFilter(filter);
  // Returns the index plus one, so the result can be used as FilterIndex and 0 is free to mean not
  // found.
  for (size_t i = 0; i < pairs.size(); ++i)
    if (pairs[i].first.rfind(prefix, 0) == 0) return int(i) + 1;
  return 0;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, which fails the comparison with the expected bytes.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A name typed without extension is completed before the existence and overwrite checks, with
// DefaultExt or else the entry's extension (a later change of entry gives its own); only the last
// component's extension counts.
TEST(SaveDialog, TypedNamesAreCompletedBeforeTheQuestions) {
  struct Row {
    bool save;
    const char* typed;
    const char* defaultExt;
    const char* entry;
    bool answer;
    const char* question;  // "" when none is asked
    const char* returned;  // "" when the dialog stays open
    bool changeEntry = false;  // the user picks the entry in the window
  };
  // The rows keep pointers into this string, so it must stay alive and unchanged while they are
  // used.
  const std::string replace = "photo.jpg already exists.\nDo you want to replace it?";
  // Rows with the same typed name differ in one setting. With the PNG entry, "photo" becomes
  // photo.png, but with DefaultExt ".jpg" it becomes photo.jpg and meets the existing file; once
  // the user changes the entry, PNG wins again. In the last row the answer is true, yet the dialog
  // stays open, because a missing file can't be accepted.
  const Row rows[] = {
      {true, "photo", "", "JPEG", true, replace.c_str(), "photo.jpg"},
      {true, "photo", "", "JPEG", false, replace.c_str(), ""},
      {true, "photo.jpg", "", "Portable Network", true, replace.c_str(), "photo.jpg"},
      {true, "photo", "", "Portable Network", true, "", "photo.png"},
      {true, "photo", ".jpg", "Portable Network", true, replace.c_str(), "photo.jpg"},
      {true, "photo", "jpg", "Portable Network", true, replace.c_str(), "photo.jpg"},
      {true, "photo", ".jpg", "Portable Network", true, "", "photo.png", true},
      {true, "dir.x/photo", "", "Portable Network", true, "", "dir.x/photo.png"},
      {false, "photo", "", "JPEG", true, "", "photo.jpg"},
      {false, "photo", "", "Portable Network", true, "photo.png\nFile not found.", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.save ? "save " : "open ") + row.typed + " " + row.defaultExt + " " + row.entry);
    // A new folder for each row, so no row sees the files of another.
    TDialogFolder folder;
    const std::string photo = folder.Write("photo.jpg", "JPEG bytes");
    std::filesystem::create_directory(folder.path / "dir.x");
    std::unique_ptr<TOpenKelvoraDialog> dialog =
        row.save ? std::make_unique<TSaveKelvoraDialog>() : std::make_unique<TOpenKelvoraDialog>();
    dialog->SetInitialDir(folder.path.string());
    dialog->DefaultExt = row.defaultExt;
    dialog->FilterIndex = EntryOf(dialog->BuildStrFilter(), row.entry);
    dialog->Options.Include(row.save ? ofOverwritePrompt : ofFileMustExist);
    std::vector<std::string> questions;
    // The hook is global and the replacement refers to locals of this pass, so the old one is put
    // back as soon as Execute returns.
    const auto keep = gKVFileDialogQuestion;
    gKVFileDialogQuestion = [&](const std::string& text, bool) {
      questions.push_back(text);
      return row.answer;
    };
    bool stayedOpen = false;
    WhenDialogUp([&](TKVFileDialogWindow& window) {
      if (row.changeEntry) {
        // The entry wanted may already be selected, so the detour over JPEG makes sure that
        // choosing it counts as a change.
        ChooseEntry(window, EntryOf(dialog->Filter, "JPEG"));
        ChooseEntry(window, EntryOf(dialog->Filter, row.entry));
      }
      window.SetFileSpec(row.typed);
      ClickButton(window, "okButton");
      stayedOpen = window.isVisible();
      // A refused name leaves the window up, and Execute would go on waiting without this cancel.
      if (stayedOpen) ClickButton(window, "cancelButton");
    });
    const bool chosen = dialog->Execute();
    gKVFileDialogQuestion = keep;
    EXPECT_EQ(questions, *row.question ? std::vector<std::string>{row.question} : std::vector<std::string>{});
    EXPECT_EQ(chosen, *row.returned != 0);
    EXPECT_EQ(stayedOpen, *row.returned == 0);
    if (chosen) {
      EXPECT_EQ(dialog->GetFileName(), (folder.path / row.returned).string());
    }
    // The dialog only asks about replacing; even after a yes the old file must be untouched.
    EXPECT_EQ(FileBytes(photo), "JPEG bytes");
  }
}

TEST(SaveDialog, ReplacedExtensionIsTheLastComponentsOnly) {
  EXPECT_EQ(KVReplaceExtension("dir.x/photo", ".png"), "dir.x/photo.png");
  EXPECT_EQ(KVReplaceExtension("dir.x/photo.jpg", ".png"), "dir.x/photo.png");
  EXPECT_EQ(KVReplaceExtension("my.photo.jpg", ".png"), "my.photo.png");
  // A dot that starts the name doesn't begin an extension, so .png is added rather than replacing
  // "hidden".
  EXPECT_EQ(KVReplaceExtension(".hidden", ".png"), ".hidden.png");
  EXPECT_EQ(KVReplaceExtension("a.b/.hidden", ".png"), "a.b/.hidden.png");
}
