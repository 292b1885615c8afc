// The window's texts in the chosen language: menus, pop-up, tool-bar hints and message fields.
#include <QAction>
#include <QMenu>

#include "app/language.h"
#include "app/language_dialog.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/about_dialog.h"
#include "app/brightness_dialog.h"
#include "app/resize_dialog.h"
#include "app/update_dialog.h"

namespace {

// Links a menu command to the language name that ApplyLanguage compares with its argument and uses
// to find the text file. A further language needs a row here as well as its own click handler.
const char* const kLanguageRows[][2] = {{"MLangEnglish", "English"}, {"MLangRussian", "Russian"}, {"MLangPolish", "Polish"}};

// A tool-bar row is looked up by its hint and a row in another place by its caption: a row named X
// gives "X->Hint" on ToolBar1 and "X->Caption" elsewhere.
std::string RowKey(const TCommandRow& row) {
  return std::string(row.Name) + (std::string(row.Place) == "ToolBar1" ? "->Hint" : "->Caption");
}

}  // namespace

// The caption built into the command table is the fallback: for a separator ("-"), before Texts
// exists, and for a row whose key is not among LanguageKeys().
std::string TForm1::RowText(const TCommandRow& row) const {
  if (!Texts || std::string(row.Caption) == "-") return row.Caption;
  const std::string key = RowKey(row);
  for (const std::string& known : LanguageKeys())
    if (known == key) return Texts->Get(key);
  return row.Caption;
}

void TForm1::ConnectLanguageRows() {
  // The dialog hands back the chosen name through this callback, which does the same two steps as
  // the menu handlers below.
  FormLanguage = new TFormLanguage(this, [this](const std::string& name) {
    LanguageName = name;
    ApplyLanguage(name);
  });
  ConnectCommand("MLangEnglish", [this] { MLangEnglishClick(); });
  ConnectCommand("MLangRussian", [this] { MLangRussianClick(); });
  ConnectCommand("MLangPolish", [this] { MLangPolishClick(); });
  for (const auto& row : kLanguageRows) Command(row[0])->setCheckable(true);
}

void TForm1::MLangEnglishClick() {
  LanguageName = "English";
  ApplyLanguage(LanguageName);
}

void TForm1::MLangRussianClick() {
  LanguageName = "Russian";
  ApplyLanguage(LanguageName);
}

void TForm1::MLangPolishClick() {
  LanguageName = "Polish";
  ApplyLanguage(LanguageName);
}

// The order matters: the file is read first, since the rows, the message fields and the dialogs
// then take their words from Texts. The selection info is refreshed last, once the String fields
// hold the new language.
void TForm1::ApplyLanguage(const std::string& name) {
  // The name alone decides the ticks, so one entry at most is ticked, and a name missing from
  // kLanguageRows unticks them all.
  for (const auto& row : kLanguageRows)
    if (QAction* entry = Command(row[0])) entry->setChecked(name == row[1]);
  if (!Texts) Texts = std::make_shared<TLanguageTexts>();
  Texts->ReadFile(LanguageFilePath(ExeFolder, name));

  const auto& table = CommandTable();
  // The index i ties three lists together: rowMenus_[i] and rowActions_[i] belong to row i of the
  // command table, and either may be null.
  for (size_t i = 0; i < table.size(); ++i) {
    const TCommandRow& row = table[i];
    const QString text = QString::fromStdString(RowText(row));
    if (rowMenus_[i]) rowMenus_[i]->setTitle(text);
    QAction* action = rowActions_[i];
    if (!action || action->isSeparator()) continue;
    if (std::string(row.Place) == "ToolBar1") {
      action->setText(text);
      action->setToolTip(text);
    } else {
      // Qt menus show what follows a tab in the shortcut column without binding the key, so the
      // shortcut is visible but must be handled elsewhere.
      action->setText(row.ShortcutShownOnly ? text + "\t" + row.Shortcut : text);
    }
  }
  // The two arrays pair by position: fields[i] receives the text of keys[i]. An entry added to one
  // must be added to the other at the same place.
  std::string* const fields[] = {&StringSelectedFiles, &StringTotalFiles,  &StringCopyFiles,
                                 &StringMoveFiles,     &StringDestFolder,  &StringRenameFile,
                                 &StringEnterFileName, &StringLastVersion, &StringNewVersionIsAvailable,
                                 &StringCantConnectToServer, &StringPrintImage};
  const char* const keys[] = {"StringSelectedFiles", "StringTotalFiles",  "StringCopyFiles",
                              "StringMoveFiles",     "StringDestFolder",  "StringRenameFile",
                              "StringEnterFileName", "StringLastVersion", "StringNewVersionIsAvailable",
                              "StringCantConnectToServer", "StringPrintImage"};
  for (size_t i = 0; i < std::size(keys); ++i) *fields[i] = Texts->Get(keys[i]);
  // A dialog that has not been created yet is skipped.
  if (FormSettings) FormSettings->ApplyTexts(*Texts);
  if (FormUpdate) FormUpdate->ApplyTexts(*Texts);
  if (FormAbout) FormAbout->ApplyTexts(*Texts);
  if (FormBrightness) FormBrightness->ApplyTexts(*Texts);
  if (FormResizeImage) FormResizeImage->ApplyTexts(*Texts);
  ShowSelectionInfo();
}
