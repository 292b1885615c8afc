/*
 * Holds the interface texts under string keys and lets language files replace them. One static
 * table lists the keys in order with their built-in texts, and both LanguageKeys and the
 * TLanguageTexts constructor are derived from it, so a key added there is also initialised and
 * read from files. Menu and toolbar texts are not repeated in the table but looked up in the
 * command table. ReadFile then lays a file's texts over those an object already holds.
 */
#include "app/language.h"

#include <utility>

#include "app/main_window.h"
#include "platform/ini_file.h"

namespace {

// Every key in file order with its built-in text; nullptr: the command table's caption or hint.
const std::vector<std::pair<std::string, const char*>>& KeyTable() {
  // Built once on first use and shared afterwards. The text pointers may be kept because they
  // point at string literals, which outlive the local arrays below.
  static const std::vector<std::pair<std::string, const char*>> table = [] {
    std::vector<std::pair<std::string, const char*>> keys;
    for (const char* name :
         {"MFile", "MOpen", "MSave", "MSaveAs", "MPrint", "MAcquire", "MAcquireTwain", "MAcquireCamera", "MExit",
          "MEdit", "MUndo", "MRename", "MCopyTo", "MMoveTo", "MDelete", "MSelectAll", "MSelectNone", "MImage",
          "MResize", "MRotate", "MFlipHor", "MFlipVer", "MRotate90CW", "MRotate90CCW", "MRemoveRedEyes",
          "MSetWallpaper", "MZoom", "MZoomIn", "MZoomOut", "MZoomFullSize", "MZoomFitImage", "MZoomFitWidth",
          "MZoomFitHeight", "MView", "MViewToolbar", "MViewStatusBar", "MViewDirectories", "MViewPreview",
          "MOptions", "MSetting", "MLanguage", "MLangEnglish", "MLangRussian", "MLangPolish", "MHelp",
          "MCheckUpdate", "MAbout", "PMView", "PMResize", "PMRename", "PMDelete"})
      keys.emplace_back(std::string(name) + "->Caption", nullptr);
    for (const char* name :
         {"tbOpen", "tbSave", "tbPrint", "tbDelete", "tbArrow", "tbSelect", "tbCrop", "tbUndo", "tbBrightness",
          "tbRotateHor", "tbRotateVer", "tbRotate90", "tbFullSize", "tbFitImage", "tbFitWidth", "tbFitHeight",
          "tbZoomIn", "tbZoomOut", "tbNext", "tbPrev", "tbSlideshow", "tbSettings"})
      keys.emplace_back(std::string(name) + "->Hint", nullptr);
    // The message texts have no built-in text.
    for (const char* name : {"StringSelectedFiles", "StringTotalFiles", "StringCopyFiles", "StringMoveFiles",
                             "StringDestFolder", "StringRenameFile", "StringEnterFileName", "StringLastVersion",
                             "StringNewVersionIsAvailable", "StringCantConnectToServer", "StringPrintImage"})
      keys.emplace_back(name, "");
    const std::pair<const char*, const char*> dialogs[] = {
        {"FormBrightness->Caption", "Adjust Brightness / Contrast"},
        {"FormBrightness->LabelBrightness->Caption", "Brightness:"},
        {"FormBrightness->LabelContrast->Caption", "Contrast:"},
        {"FormBrightness->LabelSaturation->Caption", "Saturation:"},
        {"FormBrightness->ButtonCancel->Caption", "Cancel"},
        {"FormResizeImage->Caption", "Resize Image"},
        {"FormResizeImage->LabelPercent->Caption", "% of original image:"},
        {"FormResizeImage->LabelWidth->Caption", "Width:"},
        {"FormResizeImage->LabelHeight->Caption", "Height:"},
        {"FormResizeImage->CheckBoxKeepAspect->Caption", "Keep aspect"},
        {"FormResizeImage->ButtonCancel->Caption", "Cancel"},
        {"FormResizeImage->ButtonDefault->Caption", "Default"},
        {"FormSettings->Caption", " Settings"},
        {"FormSettings->LabelSSDelay->Caption", "Slide Show Delay (msec):"},
        {"FormSettings->gbFiles->Caption", " File Associations"},
        {"FormSettings->ListViewFiles->Column[0]->Caption", "File Ext"},
        {"FormSettings->ButtonCheck->Caption", "Check All"},
        {"FormSettings->ButtonUncheck->Caption", "Uncheck all"},
        {"FormSettings->cbCheckUpdate->Caption", "check update at startup"},
        {"FormSettings->ButtonCancel->Caption", "Cancel"},
        {"FormUpdate->Caption", "Software Update"},
        {"FormUpdate->ButtonClose->Caption", "Close"},
        {"FormUpdate->ButtonCheck->Caption", "Check"},
        {"FormUpdate->StringCheckingForUpdates", ""},
        {"FormAbout->Caption", "About Program"},
        {"FormAbout->LabelAbout->Caption", "view, manage images"},
        {"FormAbout->LabelAuthor->Caption", "The Brellwick developers"},
        {"FormAbout->LabelSite->Caption", "http://www.brellwick.example/brellwick_image_viewer.shtml"},
    };
    // The order of the table is the order LanguageKeys reports, so new entries should go where
    // they belong in a language file.
    for (const auto& [key, text] : dialogs) keys.emplace_back(key, text);
    return keys;
  }();
  return table;
}

// The caption or hint of the command row a key names.
std::string RowText(const std::string& key) {
  // "MOpen->Caption" and "tbOpen->Hint" are cut to "MOpen" and "tbOpen", then matched against the
  // row names. The part after the arrow is not looked at: captions and hints both come from the
  // row's Caption. A name without a row gives an empty text.
  const std::string name = key.substr(0, key.find("->"));
  for (const TCommandRow& row : CommandTable())
    if (name == row.Name) return row.Caption;
  return std::string();
}

}  // namespace

const std::vector<std::string>& LanguageKeys() {
  // A copy of the table's keys, made once, so the returned reference stays valid for the whole
  // run.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all;
    for (const auto& entry : KeyTable()) all.push_back(entry.first);
    return all;
  }();
  return keys;
}

std::string LanguageFilePath(const std::string& exeFolder, const std::string& name) {
  // The folder must end with a slash: "/opt/viewer/" and "English" give
  // "/opt/viewer/language/English.ini".
  return exeFolder + "language/" + name + ".ini";
}

TLanguageTexts::TLanguageTexts() {
  // The null test must come first, since a std::string cannot be made from a null pointer.
  for (const auto& [key, text] : KeyTable()) texts_[key] = text ? std::string(text) : RowText(key);
}

// Looks up without inserting, so asking for an unknown key leaves the map as it was. The reference
// points into this object: it must not outlive it, and a later ReadFile changes the text behind
// it.
const std::string& TLanguageTexts::Get(const std::string& key) const {
  static const std::string none;
  const auto found = texts_.find(key);
  return found == texts_.end() ? none : found->second;
}

void TLanguageTexts::ReadFile(const std::string& fileName) {
  const TIniFile file(fileName);
  // Files add up. Reading a second language over a first keeps the first one's text wherever the
  // second lacks a key; a fresh object starts again from the built-in texts. Keys in the file that
  // the table does not list are ignored.
  for (const std::string& key : LanguageKeys()) texts_[key] = file.ReadString("Interface", key, texts_[key]);
}
