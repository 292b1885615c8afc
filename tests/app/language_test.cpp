// The window's texts from language files.
#include "app/language.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QStringDecoder>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "app/about_dialog.h"
#include "app/language_dialog.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/update_dialog.h"
#include "app/start.h"
#include "platform/message_box.h"
#include "platform/temp_path.h"
#include "window_fixture.h"

namespace fs = std::filesystem;

namespace {

// The expected list is spelled out here instead of taken from LanguageKeys(), so a key dropped,
// added or moved in the program fails the comparison. Order matters twice: the shipped files are
// compared with it line by line, and a later test addresses it by position. Index 73 is
// StringSelectedFiles and index 84 is FormBrightness->Caption, so a key inserted before either one
// means changing those numbers too.
const std::vector<std::string> kKeys = {
    "MFile->Caption", "MOpen->Caption", "MSave->Caption", "MSaveAs->Caption", "MPrint->Caption",
    "MAcquire->Caption", "MAcquireTwain->Caption", "MAcquireCamera->Caption", "MExit->Caption", "MEdit->Caption",
    "MUndo->Caption", "MRename->Caption", "MCopyTo->Caption", "MMoveTo->Caption", "MDelete->Caption",
    "MSelectAll->Caption", "MSelectNone->Caption", "MImage->Caption", "MResize->Caption", "MRotate->Caption",
    "MFlipHor->Caption", "MFlipVer->Caption", "MRotate90CW->Caption", "MRotate90CCW->Caption",
    "MRemoveRedEyes->Caption", "MSetWallpaper->Caption", "MZoom->Caption", "MZoomIn->Caption", "MZoomOut->Caption",
    "MZoomFullSize->Caption", "MZoomFitImage->Caption", "MZoomFitWidth->Caption", "MZoomFitHeight->Caption",
    "MView->Caption", "MViewToolbar->Caption", "MViewStatusBar->Caption", "MViewDirectories->Caption",
    "MViewPreview->Caption", "MOptions->Caption", "MSetting->Caption", "MLanguage->Caption",
    "MLangEnglish->Caption", "MLangRussian->Caption", "MLangPolish->Caption", "MHelp->Caption",
    "MCheckUpdate->Caption", "MAbout->Caption", "PMView->Caption", "PMResize->Caption", "PMRename->Caption",
    "PMDelete->Caption", "tbOpen->Hint", "tbSave->Hint", "tbPrint->Hint", "tbDelete->Hint", "tbArrow->Hint",
    "tbSelect->Hint", "tbCrop->Hint", "tbUndo->Hint", "tbBrightness->Hint", "tbRotateHor->Hint",
    "tbRotateVer->Hint", "tbRotate90->Hint", "tbFullSize->Hint", "tbFitImage->Hint", "tbFitWidth->Hint",
    "tbFitHeight->Hint", "tbZoomIn->Hint", "tbZoomOut->Hint", "tbNext->Hint", "tbPrev->Hint", "tbSlideshow->Hint",
    "tbSettings->Hint", "StringSelectedFiles", "StringTotalFiles", "StringCopyFiles", "StringMoveFiles",
    "StringDestFolder", "StringRenameFile", "StringEnterFileName", "StringLastVersion",
    "StringNewVersionIsAvailable", "StringCantConnectToServer", "StringPrintImage", "FormBrightness->Caption",
    "FormBrightness->LabelBrightness->Caption", "FormBrightness->LabelContrast->Caption",
    "FormBrightness->LabelSaturation->Caption", "FormBrightness->ButtonCancel->Caption", "FormResizeImage->Caption",
    "FormResizeImage->LabelPercent->Caption", "FormResizeImage->LabelWidth->Caption",
    "FormResizeImage->LabelHeight->Caption", "FormResizeImage->CheckBoxKeepAspect->Caption",
    "FormResizeImage->ButtonCancel->Caption", "FormResizeImage->ButtonDefault->Caption", "FormSettings->Caption",
    "FormSettings->LabelSSDelay->Caption", "FormSettings->gbFiles->Caption",
    "FormSettings->ListViewFiles->Column[0]->Caption", "FormSettings->ButtonCheck->Caption",
    "FormSettings->ButtonUncheck->Caption", "FormSettings->cbCheckUpdate->Caption",
    "FormSettings->ButtonCancel->Caption", "FormUpdate->Caption", "FormUpdate->ButtonClose->Caption",
    "FormUpdate->ButtonCheck->Caption", "FormUpdate->StringCheckingForUpdates", "FormAbout->Caption",
    "FormAbout->LabelAbout->Caption", "FormAbout->LabelAuthor->Caption", "FormAbout->LabelSite->Caption"};

// Built from the test data folder, so it doesn't depend on the current folder, which one test
// below changes. The closing slash lets a file name be appended directly.
const std::string kShipped = std::string(BRELLWICK_TEST_DATA) + "/../../app/language/";

TEST(LanguageKeys, AreTheFixedListInOrder) {
  EXPECT_EQ(LanguageKeys(), kKeys);
  // With no file applied, the object answers from its built-in texts. StringTotalFiles is empty
  // there, which is why the status panel shows a bare number until a language file supplies a
  // label.
  const TLanguageTexts texts;
  EXPECT_EQ(texts.Get("MOpen->Caption"), "Open");
  EXPECT_EQ(texts.Get("tbNext->Hint"), "Next");
  EXPECT_EQ(texts.Get("StringTotalFiles"), "");
  EXPECT_EQ(texts.Get("FormSettings->ListViewFiles->Column[0]->Caption"), "File Ext");
}

// Each shipped file: one section, exactly the keys, once each, in valid UTF-8.
TEST(LanguageKeys, ShippedFilesHoldEveryKeyOnce) {
  for (const char* name : {"English", "Russian", "Polish"}) {
    SCOPED_TRACE(name);
    // Binary mode hands over the bytes as stored, so a carriage return at a line's end would stay
    // in the line and fail the comparisons below.
    std::ifstream in(kShipped + name + ".ini", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream all;
    all << in.rdbuf();
    // Calling the decoder only prepares the conversion; the cast to QString carries it out.
    // Without the cast hasError() would have nothing to report, and malformed bytes would pass.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(QByteArray::fromStdString(all.str())));
    EXPECT_FALSE(utf8.hasError());
    std::istringstream lines(all.str());
    std::string line;
    int sections = 0;
    std::vector<std::string> keys;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      if (line[0] == '[') {
        ++sections;
        EXPECT_EQ(line, "[Interface]");
        continue;
      }
      // No key contains an equals sign, so the first one ends the key, even if the text after it
      // holds more. A line without one is kept whole, and then fails the comparison with kKeys.
      keys.push_back(line.substr(0, line.find('=')));
    }
    EXPECT_EQ(sections, 1);
    // Comparing the vectors covers a missing, repeated, unknown or misplaced key in one step.
    EXPECT_EQ(keys, kKeys);
  }
}

using Language = TAppWindowTest;

TEST_F(Language, WithoutAFileTheBuiltInTextsAndBareNumbersShow) {
  Run([](TForm1& form) {
    EXPECT_EQ(form.Command("MExit")->text().toStdString(), "Exit");
    EXPECT_EQ(form.Command("tbNext")->toolTip().toStdString(), "Next");
    // The label is empty, so the panel's text begins with the file count itself, here 0 for no
    // files.
    EXPECT_EQ(form.PanelText(0).substr(0, 3), "0 (");
    EXPECT_TRUE(form.Command("MLangEnglish")->isChecked());
  });
}

TEST_F(Language, AFileWithEveryKeyChangesEveryText) {
  std::string text = "[Interface]\n";
  // Each value carries its own key, for example "X MExit->Caption" for MExit->Caption. A text
  // wired to the wrong key therefore shows up as a mismatch, which one shared value would hide.
  for (const std::string& key : kKeys) text += key + "=X " + key + "\n";
  WriteLanguage("Test", text);
  Run([](TForm1& form) {
    form.ApplyLanguage("Test");
    EXPECT_EQ(form.Command("MExit")->text().toStdString(), "X MExit->Caption");
    EXPECT_EQ(form.MenuOf("MFile")->title().toStdString(), "X MFile->Caption");
    EXPECT_EQ(form.MenuOf("MLanguage")->title().toStdString(), "X MLanguage->Caption");
    EXPECT_EQ(form.Command("PMView")->text().toStdString(), "X PMView->Caption");
    EXPECT_EQ(form.Command("tbNext")->toolTip().toStdString(), "X tbNext->Hint");
    // A row built after the switch shows the new text too.
    form.ConnectCommand("MOpen", [] {});
    EXPECT_EQ(form.Command("MOpen")->text().toStdString(), "X MOpen->Caption");
    form.ConnectCommand("tbSettings", [] {});
    EXPECT_EQ(form.Command("tbSettings")->toolTip().toStdString(), "X tbSettings->Hint");
    // These pointers must stand in the order of kKeys from index 73 on, since the loop pairs them
    // by position: StringSelectedFiles with 73, up to StringPrintImage with 83.
    const std::string* fields[] = {&form.StringSelectedFiles, &form.StringTotalFiles, &form.StringCopyFiles,
                                   &form.StringMoveFiles, &form.StringDestFolder, &form.StringRenameFile,
                                   &form.StringEnterFileName, &form.StringLastVersion,
                                   &form.StringNewVersionIsAvailable, &form.StringCantConnectToServer,
                                   &form.StringPrintImage};
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(*fields[i], "X " + kKeys[73 + i]);
    // From index 84 on the keys belong to dialogs. They are read from the form's text table, so
    // the check doesn't need each dialog to exist.
    for (size_t i = 84; i < kKeys.size(); ++i) EXPECT_EQ(form.Texts->Get(kKeys[i]), "X " + kKeys[i]);
    // The dialogs that exist take their texts at once.
    EXPECT_EQ(form.FormSettings->ListViewFiles->headerItem()->text(0).toStdString(),
              "X FormSettings->ListViewFiles->Column[0]->Caption");
    EXPECT_EQ(form.FormSettings->windowTitle().toStdString(), "X FormSettings->Caption");
    EXPECT_EQ(form.FormUpdate->StringCheckingForUpdates, "X FormUpdate->StringCheckingForUpdates");
    EXPECT_EQ(form.FormUpdate->ButtonCheck->text().toStdString(), "X FormUpdate->ButtonCheck->Caption");
    EXPECT_EQ(form.FormAbout->LabelSite->text().toStdString(), "X FormAbout->LabelSite->Caption");
    EXPECT_EQ(form.FormAbout->windowTitle().toStdString(), "X FormAbout->Caption");
    // The label is joined to the count with nothing between them: "X StringTotalFiles" is 18
    // characters, and "0 " makes 20. A file that wants a gap has to put it in the value.
    EXPECT_EQ(form.PanelText(0).substr(0, 20), "X StringTotalFiles0 ");
    // Nothing checked for a name no entry has.
    for (const char* entry : {"MLangEnglish", "MLangRussian", "MLangPolish"}) EXPECT_FALSE(form.Command(entry)->isChecked());
  });
}

TEST_F(Language, MissingKeysKeepThePreviousLanguage) {
  // copy_file creates no folders, so root_/language must already exist at this point.
  fs::copy_file(kShipped + "Russian.ini", root_ + "/language/Russian.ini");
  fs::copy_file(kShipped + "Polish.ini", root_ + "/language/Polish.ini");
  // The file starts with a UTF-8 byte order mark, which must not keep the section line from being
  // recognised. The quotes protect the blank at the end of the value, and they are not part of the
  // text.
  WriteLanguage("Partial", "\xEF\xBB\xBF[Interface]\nStringTotalFiles=\"Files: \"\nMExit->Caption=Quit\n");
  Run([](TForm1& form) {
    // Connected before the switch, so this entry already exists and has to be relabelled; the test
    // above connects it after the switch instead.
    form.ConnectCommand("MOpen", [] {});
    form.MLangRussianClick();
    EXPECT_EQ(form.LanguageName, "Russian");
    EXPECT_EQ(form.Command("MOpen")->text().toStdString(), "\xD0\x9E\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C");
    EXPECT_TRUE(form.Command("MLangRussian")->isChecked());
    form.ApplyLanguage("Partial");
    // Partial has no MOpen->Caption, so the Russian text stays and does not fall back to the
    // built-in "Open".
    EXPECT_EQ(form.Command("MOpen")->text().toStdString(), "\xD0\x9E\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C");
    EXPECT_EQ(form.Command("MExit")->text().toStdString(), "Quit");
    // "Files: " with its blank is 7 characters, and "0 (" brings it to 10.
    EXPECT_EQ(form.PanelText(0).substr(0, 10), "Files: 0 (");
    form.MLangPolishClick();
    EXPECT_FALSE(form.Command("MLangEnglish")->isChecked());
    EXPECT_FALSE(form.Command("MLangRussian")->isChecked());
    EXPECT_TRUE(form.Command("MLangPolish")->isChecked());
    const std::string exit = form.Command("MExit")->text().toStdString();
    // No file has this name, so every text stays Polish, yet the check mark goes because no menu
    // entry matches the name.
    form.ApplyLanguage("Klingon");
    EXPECT_EQ(form.Command("MExit")->text().toStdString(), exit);
    EXPECT_FALSE(form.Command("MLangPolish")->isChecked());
  });
}

TEST_F(Language, ALanguageFolderInTheCurrentFolderIsIgnored) {
  const std::string elsewhere = DefTEMPPATH + "language_cwd";
  fs::create_directories(elsewhere + "/language");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the window starts.
  std::ofstream(elsewhere + "/language/Test.ini") << "[Interface]\nMExit->Caption=Wrong\n";
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);
  Run([](TForm1& form) {
    form.ApplyLanguage("Test");
    EXPECT_EQ(form.Command("MExit")->text().toStdString(), "Exit");
  });
  // The current folder belongs to the whole process, so later tests would inherit the change.
  fs::current_path(before);
}

TEST_F(Language, TheFirstStartAsksBeforeTheWindowIsUsed) {
  std::filesystem::copy_file(kShipped + "Russian.ini", root_ + "/language/Russian.ini");
  for (bool byFrame : {false, true}) {
    SCOPED_TRACE(byFrame);
    // Rewritten for each round, because the first round leaves firstStart=0 behind and the second
    // would then not be asked.
    std::ofstream(root_ + "/brellwick.ini") << "[Options]\nLast Folder=" << root_ << "/\n";
    bool asked = false, windowReached = false;
    QTimer watch;
    // StartBrellwick doesn't return while the dialog is open, so the dialog has to be answered
    // from inside its event loop. The timer looks for it every 10 ms, and asked makes later ticks
    // do nothing.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* dialog = dynamic_cast<TFormLanguage*>(QApplication::activeModalWidget());
      if (!dialog || asked) return;
      asked = true;
      EXPECT_FALSE(windowReached);
      EXPECT_EQ(dialog->ComboBoxLang->count(), 2);
      EXPECT_EQ(dialog->ComboBoxLang->currentText().toStdString(), "English");
      dialog->ComboBoxLang->setCurrentIndex(1);
      if (byFrame) dialog->close();
      else dialog->ButtonOk->click();
    });
    watch.start(10);
    TStartOptions options;
    options.MessageBox = &box_;
    options.AskLanguageAtFirstStart = true;
    options.OnMainWindow = [&](TForm1& form) {
      windowReached = true;
      // Deferred to the event loop, so the checks run after OnMainWindow has returned. Closing the
      // form here is what lets StartBrellwick come back.
      QTimer::singleShot(0, &form, [&form] {
        EXPECT_EQ(form.LanguageName, "Russian");
        EXPECT_TRUE(form.Command("MLangRussian")->isChecked());
        form.close();
      });
    };
    StartBrellwick(root_ + "/brellwick", {}, options);
    // The checks inside the timer run only if the dialog was found; without this line a dialog
    // that never appeared would skip them unnoticed.
    EXPECT_TRUE(asked);
    const std::string ini = ReadFileText(root_ + "/brellwick.ini");
    EXPECT_NE(ini.find("Language=Russian"), std::string::npos);
    EXPECT_NE(ini.find("firstStart=0"), std::string::npos);
  }
}

}  // namespace
