/*
 * Builds the filter string, runs the file window modally and carries the user's choice back into
 * the dialog's fields. Execute refreshes the texts and the filter; DoExecute then copies the
 * settings into a window, routes the window's events to the Do... handlers and, once a name is
 * accepted, stores names, filter index and option flags. While GetDialogWindow returns a window,
 * the getters answer from the live selection, otherwise from the stored fields.
 */
#include "imaging/dialogs/open_dialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <filesystem>

#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

TOpenKelvoraDialog::TOpenKelvoraDialog(TComponent* owner) : TOpenKelvoraDialog(owner, false) {}

// saving_ must be set before BuildStrFilter reads it, and BuildControls must run before SetLang,
// which writes to the buttons it creates.
TOpenKelvoraDialog::TOpenKelvoraDialog(TComponent* owner, bool saving) : TKVCommonDialog(owner), saving_(saving) {
  KVUpdateGIFStatus();
  Filter = BuildStrFilter();
  BuildControls();
  SetLang();
}

std::string TOpenKelvoraDialog::BuildStrFilter() {
  KVUpdateGIFStatus();
  std::string filter, common;
  const auto addCommon = [&common](const std::string& pattern) {
    if (!common.empty()) common += ";";
    common += pattern;
  };
  for (const auto& entry : kvgFileFormats()) {
    if (saving_ ? !entry->WriteFunction : !entry->ReadFunction) continue;
    std::string pattern;
    std::string extensions = entry->Extensions;
    size_t start = 0;
    while (start < extensions.size()) {
      size_t semi = extensions.find(';', start);
      if (semi == std::string::npos) semi = extensions.size();
      // Each extension is trimmed, lowercased and prefixed, so "JPG; jpeg" becomes "*.jpg;*.jpeg";
      // empty pieces are dropped.
      const std::string extension = KVLowerCase(Trim(extensions.substr(start, semi - start)));
      if (!extension.empty()) pattern += (pattern.empty() ? "*." : ";*.") + extension;
      start = semi + 1;
    }
    if (pattern.empty()) continue;
    filter += "|" + entry->FullName + " (" + pattern + ")|" + pattern;
    // An internal format adds just its first pattern to the common list: "*.jpg;*.jpeg"
    // contributes "*.jpg".
    if (entry->InternalFormat) addCommon(pattern.substr(0, pattern.find(';')));
  }
  addCommon("*.avi");
  filter += "|" + kvmsg(KVMSG_VIDEOFORWINDOWS, MsgLanguage) + " (*.avi)|*.avi";
  if (!saving_) {
    addCommon("*.mpg;*.wmv");
    filter += "|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg|Windows Media Video (*.wmv)|*.wmv";
  }
  const std::string extra = Trim(extraFilter_);
  if (!extra.empty()) {
    filter += "|" + extra;
    std::string patterns;
    for (const auto& [description, pattern] : KVSplitFilter(extra)) {
      if (pattern.empty()) continue;
      if (!patterns.empty()) patterns += ";";
      patterns += pattern;
    }
    if (!patterns.empty()) addCommon(patterns);
  }
  // Entries were appended with a leading bar. The save filter drops the first one; the open filter
  // keeps it as the separator after "*.*".
  if (saving_) return filter.empty() ? filter : filter.substr(1);
  return kvmsg(KVMSG_COMMONGRAPHICFILES, MsgLanguage) + " (" + common + ")|" + common + "|" +
         kvmsg(KVMSG_ALLFILES, MsgLanguage) + " (*.*)|*.*" + filter;
}

int32_t TOpenKelvoraDialog::FileName2FilterIndex(const std::string& name) const {
  std::string lower = KVLowerCase(name);
  if (!lower.empty() && lower.front() == '.') lower.erase(0, 1);
  const std::string extension = ExtractFileExt(lower);
  if (extension.empty()) return 1;
  const size_t position = Filter.find(extension);
  if (position == std::string::npos) return 1;
  // The filter alternates description and pattern, so two bars make one entry. In "A
  // (*.bmp)|*.bmp|B (*.gif)|*.gif" the first ".gif" has two bars before it, giving 2 / 2 + 1 = 2.
  int32_t bars = 0;
  for (size_t i = 0; i < position; ++i) bars += Filter[i] == '|';
  return bars / 2 + 1;
}

// Trailing slashes are removed but a lone "/" stays, so the root directory survives.
void TOpenKelvoraDialog::SetInitialDir(const std::string& dir) {
  initialDir_ = dir;
  while (initialDir_.size() > 1 && initialDir_.back() == '/') initialDir_.pop_back();
}

void TOpenKelvoraDialog::SetAlwaysAnimate(bool value) {
  alwaysAnimate_ = value;
  // Playing happens in the frames preview, which PreviewSelection chooses only with ShowAllFrames
  // on. Switching animation off leaves ShowAllFrames as it is.
  if (value) ShowAllFrames = true;
}

TResampleFilter TOpenKelvoraDialog::GetZoomFilter() const { return KelvoraView->GetZoomFilter(); }

void TOpenKelvoraDialog::SetZoomFilter(TResampleFilter value) { KelvoraView->SetZoomFilter(value); }

std::string TOpenKelvoraDialog::GetFileName() const {
  if (const TKVFileDialogWindow* window = GetDialogWindow()) return window->FilePath();
  return FileName;
}

std::string TOpenKelvoraDialog::GetFileName2() const {
  if (const TKVFileDialogWindow* window = GetDialogWindow()) return window->FileSpec();
  return std::filesystem::path(FileName).filename().string();
}

int32_t TOpenKelvoraDialog::GetFilterIndex() const { return GetDialogWindow() ? currentFilterIndex_ : FilterIndex; }

QRect TOpenKelvoraDialog::GetStaticRect() const {
  const TKVFileDialogWindow* window = GetDialogWindow();
  return window ? window->StaticRect() : QRect();
}

bool TOpenKelvoraDialog::Execute() {
  SetLang();
  PreviewCheck->setVisible(true);
  if (AutoSetFilter) Filter = BuildStrFilter();
  return DoExecute();
}

bool TOpenKelvoraDialog::DoExecute() {
  PlayButton->setVisible(!alwaysAnimate_);
  selectedFrame_ = 0;
  nameList_.clear();
  // A FilterIndex of 0 asks for the entry that matches the file name's extension; without a match
  // it becomes 1.
  if (FilterIndex == 0) FilterIndex = FileName2FilterIndex(GetFileName());
  currentFilterIndex_ = FilterIndex;

  TKVFileDialogSetup setup;
  setup.save = saving_;
  setup.title = Title;
  setup.initialDir = initialDir_;
  setup.fileName = FileName;
  setup.filter = Filter;
  setup.filterIndex = FilterIndex;
  setup.options = Options;
  setup.defaultExt = DefaultExt;
  setup.showPlacesBar = ShowPlacesBar;
  setup.showHelp = Options.Contains(ofShowHelp);
  TKVFileDialogWindow window(setup);
  window.OnSelChange = [this] { DoSelectionChange(); };
  window.OnFolderChange = [this] { DoFolderChange(); };
  window.OnTypeChange = [this, &window] {
    currentPattern_ = window.CurrentPattern();
    // The pattern is refreshed on each event, but the type-change handler runs only when the index
    // really differs.
    if (window.FilterIndex() != currentFilterIndex_) {
      currentFilterIndex_ = window.FilterIndex();
      DoTypeChange();
    }
  };
  window.OnFileOk = [this] { return TakeChosenNames(); };
  // On cancel, FileName and Options keep their earlier values and the name list stays empty.
  if (!TaskModalDialog(window)) return false;

  nameList_ = window.ChosenNames();
  if (!nameList_.empty()) FileName = nameList_.front();
  if (window.ReadOnlyChecked())
    Options.Include(ofReadOnly);
  else
    Options.Exclude(ofReadOnly);
  const std::string chosenExtension = KVLowerCase(ExtractFileExt(FileName));
  const std::string defaultExtension = KVLowerCase(KVPatternExtension(window.CurrentPattern()));
  // A name without an extension does not count as different; case is ignored.
  if (!chosenExtension.empty() && chosenExtension != defaultExtension)
    Options.Include(ofExtensionDifferent);
  else
    Options.Exclude(ofExtensionDifferent);
  FilterIndex = window.FilterIndex();
  return !FileName.empty();
}

// The names are in nameList_ just while OnCanClose runs, so a handler can inspect them through
// GetNameList. A refused close leaves none behind; DoExecute fills the list again after
// acceptance.
bool TOpenKelvoraDialog::TakeChosenNames() {
  nameList_ = GetDialogWindow()->ChosenNames();
  const bool canClose = DoCanClose();
  nameList_.clear();
  return canClose;
}

bool TOpenKelvoraDialog::DoCanClose() {
  bool canClose = true;
  if (OnCanClose) OnCanClose(this, canClose);
  return canClose;
}

void TOpenKelvoraDialog::DoFolderChange() {
  if (OnFolderChange) OnFolderChange(this);
}

void TOpenKelvoraDialog::DoTypeChange() {
  if (OnTypeChange) OnTypeChange(this);
}

void TOpenKelvoraDialog::InitDone() {
  currentPattern_ = GetDialogWindow()->CurrentPattern();
  TKVCommonDialog::InitDone();
}
