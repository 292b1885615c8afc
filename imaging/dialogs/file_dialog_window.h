// The window behind the library's open and save dialogs: places, folder, file list, name, type.
#pragma once
#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/set.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QCheckBox;
class QWidget;

enum TOpenOption : uint8_t {
  ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate, ofAllowMultiSelect,
  ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt, ofShareAware, ofNoReadOnlyReturn,
  ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames, ofOldStyleDialog, ofNoDereferenceLinks,
  ofEnableIncludeNotify, ofEnableSizing,
};
using TOpenOptions = TSet<TOpenOption>;

// Asks the user a question (yesNo) or tells something (OK only); true for yes. Tests replace it.
extern std::function<bool(const std::string& text, bool yesNo)> gKVFileDialogQuestion;

// Description and pattern pairs of a filter text whose fields are separated by "|".
std::vector<std::pair<std::string, std::string>> KVSplitFilter(const std::string& filter);
// ".jpg" of "*.jpg;*.jpeg": from the first "." to the first ";" or the end.
std::string KVPatternExtension(const std::string& pattern);
// "*.*" matches every name; otherwise any ";"-separated pattern, case folded.
bool KVMatchesPattern(const std::string& name, const std::string& patterns);
// Natural order: digit runs by value, letters case folded.
bool KVNaturalLess(const std::string& a, const std::string& b);
// Folders first, then files matching patterns; each group in natural order. Names only.
void KVListFolder(const std::string& folder, const std::string& patterns, std::vector<std::string>& folders,
                  std::vector<std::string>& files);

struct TKVFileDialogSetup {
  bool save = false;
  std::string title;
  std::string initialDir;
  std::string fileName;
  std::string filter;       // "|"-separated pairs
  int32_t filterIndex = 1;  // 1-based
  TOpenOptions options;
  // Given to a typed name without extension, with or without its dot; empty: the current entry's.
  std::string defaultExt;
  bool showPlacesBar = true;
  bool showHelp = false;
};

class TKVFileDialogWindow : public QDialog {
public:
  TKVFileDialogWindow(const TKVFileDialogSetup& setup, QWidget* parent = nullptr);

  // Notifications; each handler's exceptions are shown and the dialog stays up.
  std::function<void()> OnInitDone, OnSelChange, OnFolderChange, OnTypeChange, OnHelp;
  std::function<bool()> OnFileOk;  // false keeps the dialog open

  std::string Folder() const { return folder_; }
  void SetFolder(const std::string& folder);
  // The full path of the name in the name box; empty when the box is empty.
  std::string FilePath() const;
  // The text of the name box.
  std::string FileSpec() const;
  void SetFileSpec(const std::string& text);
  int32_t FilterIndex() const;  // 1-based
  std::string CurrentPattern() const;
  // The full paths chosen: the selected files, or the name box with the default extension put on a
  // name that has none.
  std::vector<std::string> ChosenNames() const;
  // ".jpg": what a name without extension is given; empty for none. The entry's on a type change.
  std::string DefaultExtension() const { return defaultExt_; }
  bool ReadOnlyChecked() const;
  // Where the file list ends and the preview begins (in this window's coordinates).
  QRect StaticRect() const;
  QRect InfoRect() const;
  QListWidget* FileList() const { return fileList_; }
  // Areas the dialog's owner fills: right of the file list, and below it.
  QWidget* PreviewArea() const { return previewArea_; }
  QWidget* InfoArea() const { return infoArea_; }

protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void Build(const TKVFileDialogSetup& setup);
  void Refill();
  void Accept();
  bool CheckExistence(const std::string& path);
  std::string CompleteName(const std::string& path) const;
  void Fire(const std::function<void()>& handler);
  void ItemActivated();

  bool save_;
  TOpenOptions options_;
  std::string folder_;
  std::vector<std::pair<std::string, std::string>> filters_;
  bool initDone_ = false;
  std::string defaultExt_;
  QListWidget* places_ = nullptr;
  QLineEdit* folderEdit_ = nullptr;
  QListWidget* fileList_ = nullptr;
  QWidget* previewArea_ = nullptr;
  QWidget* infoArea_ = nullptr;
  QLineEdit* nameEdit_ = nullptr;
  QComboBox* typeCombo_ = nullptr;
  QCheckBox* readOnly_ = nullptr;
};
