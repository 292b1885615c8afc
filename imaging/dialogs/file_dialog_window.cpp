/*
 * Implements a file dialog from plain Qt widgets, with the filter, sorting and name rules it
 * needs. SetFolder and a change of type both lead to Refill, which lists the folder under the
 * current pattern. OK or an activated file leads to Accept, which gathers the names, enters a
 * folder or checks each name against the options, and asks OnFileOk last. Most callbacks to the
 * owner pass through Fire, so that exceptions end in a message. The folder in folder_ and the text
 * of the name edit together make the path.
 */
#include "imaging/dialogs/file_dialog_window.h"

#include <fnmatch.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/message_box.h"

namespace fs = std::filesystem;

// A replaceable hook for the dialog's messages. With yesNo false it only informs and returns true;
// otherwise just Yes gives true, so closing the box counts as a refusal.
std::function<bool(const std::string&, bool)> gKVFileDialogQuestion = [](const std::string& text, bool yesNo) {
  if (!yesNo) {
    QMessageBox::information(nullptr, QString(), QString::fromStdString(text));
    return true;
  }
  return QMessageBox::question(nullptr, QString(), QString::fromStdString(text)) == QMessageBox::Yes;
};

// Splits "JPEG|*.jpg|All|*.*" into two pairs of description and pattern. Empty fields are kept so
// that later pairs stay aligned, and a last description without a pattern is dropped. An empty
// filter gives one empty field and so no pairs.
std::vector<std::pair<std::string, std::string>> KVSplitFilter(const std::string& filter) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= filter.size()) {
    const size_t bar = filter.find('|', start);
    fields.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) pairs.emplace_back(fields[i], fields[i + 1]);
  return pairs;
}

// Takes the text from the first dot up to the next semicolon: "*.jpg;*.jpeg" gives ".jpg",
// "*.tar.gz" gives ".tar.gz" and "*.*" gives ".*", which ConcreteExtension later rejects.
std::string KVPatternExtension(const std::string& pattern) {
  const size_t dot = pattern.find('.');
  if (dot == std::string::npos) return {};
  const size_t semi = pattern.find(';', dot);
  return pattern.substr(dot, semi == std::string::npos ? std::string::npos : semi - dot);
}

bool KVMatchesPattern(const std::string& name, const std::string& patterns) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t semi = patterns.find(';', start);
    if (semi == std::string::npos) semi = patterns.size();
    const std::string pattern = patterns.substr(start, semi - start);
    // Handled apart from fnmatch, for which "*.*" would demand a dot and so hide a name such as
    // "README".
    if (pattern == "*.*" || pattern == "*") return true;
    // Case is ignored, so "PHOTO.JPG" matches "*.jpg". An empty piece, as after a trailing
    // semicolon, matches nothing.
    if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    start = semi + 1;
  }
  return false;
}

// Order for file lists in which "img2" comes before "img10". It walks both names together, taking
// a run of digits as one number where both have one and comparing single characters without case
// elsewhere. It must stay a strict order, as std::sort relies on it.
bool KVNaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // The casts matter: bytes of UTF-8 names can be negative as char, which isdigit and tolower do
    // not accept.
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      // Digit runs compare by value: fewer significant digits first, then digit by digit.
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      size_t endA = i, endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
      // With leading zeros gone, the longer run is the larger number: "2" has one digit and "10"
      // two. Nothing is converted to an integer, so long runs cannot overflow.
      if (endA - i != endB - j) return endA - i < endB - j;
      // The runs are equally long here, so text order is also number order.
      const int order = a.compare(i, endA - i, b, j, endB - j);
      if (order != 0) return order < 0;
      i = endA;
      j = endB;
      continue;
    }
    const int ca = std::tolower(static_cast<unsigned char>(a[i])), cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // At least one name is used up, and the one with less left goes first: "img" before "img2".
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // names equal but for case or leading zeros keep a fixed order
}

// Fills both lists anew, with bare names rather than paths. The patterns apply to files alone, so
// folders stay reachable under each type. A folder that cannot be opened leaves both lists empty.
void KVListFolder(const std::string& folder, const std::string& patterns, std::vector<std::string>& folders,
                  std::vector<std::string>& files) {
  folders.clear();
  files.clear();
  std::error_code error;
  // An error while stepping ends the loop but keeps the entries found so far.
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // A separate error code, so that one entry whose type cannot be read does not end the whole
    // listing; it is then treated as a file.
    std::error_code typeError;
    if (it->is_directory(typeError))
      folders.push_back(name);
    else if (KVMatchesPattern(name, patterns))
      files.push_back(name);
  }
  std::sort(folders.begin(), folders.end(), KVNaturalLess);
  std::sort(files.begin(), files.end(), KVNaturalLess);
}

namespace {

// Marks folder rows. File rows carry no value here, which reads as false, so they can be added in
// bulk as plain text.
constexpr int kFolderRole = Qt::UserRole + 1;

// ".jpg" of "jpg" or ".jpg"; empty for a pattern such as ".*".
std::string ConcreteExtension(const std::string& extension) {
  // An extension with wildcards, such as ".jp?", cannot be appended to a name.
  if (extension.empty() || extension.find_first_of("*?") != std::string::npos) return {};
  return extension.front() == '.' ? extension : "." + extension;
}

void AddPlace(QListWidget* places, const QString& caption, const QString& path) {
  // Qt returns an empty path for a location it cannot determine; such a place gets no row.
  if (path.isEmpty()) return;
  auto* item = new QListWidgetItem(caption, places);
  item->setData(Qt::UserRole, path);
}

}  // namespace

// The order counts: Build creates the controls, CurrentPattern then needs the type combo, and
// SetFolder needs both the edits and the list.
TKVFileDialogWindow::TKVFileDialogWindow(const TKVFileDialogSetup& setup, QWidget* parent)
    : QDialog(parent), save_(setup.save), options_(setup.options), filters_(KVSplitFilter(setup.filter)) {
  setObjectName("fileDialog");
  Build(setup);
  std::string folder = setup.initialDir;
  std::string name = setup.fileName;
  // An absolute name overrides initialDir: "/pics/a.jpg" gives folder "/pics" and name "a.jpg". A
  // relative "sub/a.jpg" stays whole in the name edit and is later joined to the folder.
  if (!name.empty() && fs::path(name).has_parent_path() && fs::path(name).is_absolute()) {
    folder = fs::path(name).parent_path().string();
    name = fs::path(name).filename().string();
  }
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) folder = fs::current_path(error).string();
  nameEdit_->setText(QString::fromStdString(name));
  // An extension from the setup wins over the pattern's, but only until the user changes the type.
  defaultExt_ = ConcreteExtension(setup.defaultExt.empty() ? KVPatternExtension(CurrentPattern()) : setup.defaultExt);
  SetFolder(folder);
}

// Creates all controls first and connects signals last, so that filling the combo and choosing its
// first entry does not call Refill before a folder is set.
void TKVFileDialogWindow::Build(const TKVFileDialogSetup& setup) {
  setWindowTitle(QString::fromStdString(setup.title.empty() ? (save_ ? "Save As" : "Open") : setup.title));
  if (!options_.Contains(ofEnableSizing)) setSizeGripEnabled(false);
  auto* layout = new QVBoxLayout(this);

  auto* folderRow = new QHBoxLayout;
  folderEdit_ = new QLineEdit(this);
  folderEdit_->setObjectName("folderEdit");
  auto* upButton = new QPushButton("Up", this);
  upButton->setObjectName("upButton");
  folderRow->addWidget(folderEdit_, 1);
  folderRow->addWidget(upButton);
  layout->addLayout(folderRow);

  auto* middle = new QHBoxLayout;
  places_ = new QListWidget(this);
  places_->setObjectName("placesList");
  places_->setMaximumWidth(110);
  AddPlace(places_, "Home", QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
  AddPlace(places_, "Desktop", QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
  AddPlace(places_, "Pictures", QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  AddPlace(places_, "/", "/");
  places_->setVisible(setup.showPlacesBar);
  fileList_ = new QListWidget(this);
  fileList_->setObjectName("fileList");
  fileList_->setMinimumSize(260, 260);
  fileList_->setUniformItemSizes(true);
  if (options_.Contains(ofAllowMultiSelect)) fileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  previewArea_ = new QWidget(this);
  previewArea_->setObjectName("previewArea");
  previewArea_->setMinimumSize(220, 260);
  new QVBoxLayout(previewArea_);
  previewArea_->layout()->setContentsMargins(0, 0, 0, 0);
  middle->addWidget(places_);
  middle->addWidget(fileList_, 1);
  middle->addWidget(previewArea_);
  layout->addLayout(middle, 1);

  infoArea_ = new QWidget(this);
  infoArea_->setObjectName("infoArea");
  infoArea_->setMinimumHeight(64);
  new QVBoxLayout(infoArea_);
  infoArea_->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(infoArea_);

  auto* form = new QFormLayout;
  nameEdit_ = new QLineEdit(this);
  nameEdit_->setObjectName("fileNameEdit");
  typeCombo_ = new QComboBox(this);
  typeCombo_->setObjectName("typeCombo");
  for (const auto& [description, pattern] : filters_) typeCombo_->addItem(QString::fromStdString(description));
  // Counted from 1, so 2 selects combo entry 1. A value out of range leaves the first type
  // selected.
  if (setup.filterIndex >= 1 && setup.filterIndex <= typeCombo_->count())
    typeCombo_->setCurrentIndex(setup.filterIndex - 1);
  form->addRow("File name:", nameEdit_);
  form->addRow("Files of type:", typeCombo_);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout;
  readOnly_ = new QCheckBox("Open as read-only", this);
  readOnly_->setObjectName("readOnlyCheck");
  readOnly_->setVisible(!options_.Contains(ofHideReadOnly));
  readOnly_->setChecked(options_.Contains(ofReadOnly));
  auto* help = new QPushButton("Help", this);
  help->setObjectName("helpButton");
  help->setVisible(setup.showHelp);
  auto* ok = new QPushButton(save_ ? "Save" : "Open", this);
  ok->setObjectName("okButton");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancelButton");
  buttons->addWidget(readOnly_);
  buttons->addWidget(help);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  connect(upButton, &QPushButton::clicked, this, [this] {
    // The parent of "/" is "/" itself, so Up at the root only lists it again.
    const fs::path parent = fs::path(folder_).parent_path();
    if (!parent.empty()) SetFolder(parent.string());
  });
  connect(folderEdit_, &QLineEdit::returnPressed, this, [this] { SetFolder(folderEdit_->text().toStdString()); });
  connect(places_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { SetFolder(item->data(Qt::UserRole).toString().toStdString()); });
  connect(fileList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // The item is null when no row is current. A folder row leaves the typed name alone, so a name
    // for saving survives a walk through folders.
    if (item && !item->data(kFolderRole).toBool()) nameEdit_->setText(item->text());
    Fire(OnSelChange);
  });
  connect(fileList_, &QListWidget::itemActivated, this, [this] { ItemActivated(); });
  connect(typeCombo_, &QComboBox::currentIndexChanged, this, [this] {
    // The new type's extension replaces the old one, and the list is refilled before OnTypeChange
    // runs, so the handler sees the new state.
    defaultExt_ = ConcreteExtension(KVPatternExtension(CurrentPattern()));
    Refill();
    Fire(OnTypeChange);
  });
  connect(ok, &QPushButton::clicked, this, [this] { Accept(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { Fire(OnHelp); });
}

// Calls a handler if one is set and shows what it throws, because an exception must not travel up
// through Qt's event handling.
void TKVFileDialogWindow::Fire(const std::function<void()>& handler) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowUnknownException();
  }
}

void TKVFileDialogWindow::SetFolder(const std::string& folder) {
  std::error_code error;
  // Anything but a folder is ignored; the current folder and its listing stay.
  if (!fs::is_directory(folder, error)) return;
  // "/a/b/../c/" becomes "/a/c/" and then "/a/c". With the slash left on, the same folder would
  // count as changed, and its parent_path would be "/a/c", so Up would not move. The root keeps
  // its slash.
  std::string clean = fs::path(folder).lexically_normal().string();
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  const bool changed = clean != folder_;
  folder_ = clean;
  folderEdit_->setText(QString::fromStdString(folder_));
  // Runs even for an unchanged folder, which makes this a way to reload the list.
  Refill();
  // Silent until the first show, so the folder set by the constructor is not reported as a change.
  if (changed && initDone_) Fire(OnFolderChange);
}

void TKVFileDialogWindow::Refill() {
  std::vector<std::string> folders, files;
  KVListFolder(folder_, CurrentPattern(), folders, files);
  // Without this, clearing the list could fire OnSelChange and overwrite the name edit while rows
  // come and go.
  const QSignalBlocker blocker(fileList_);
  fileList_->clear();
  for (const std::string& name : folders) {
    auto* item = new QListWidgetItem(QString::fromStdString(name) + "/", fileList_);
    item->setData(kFolderRole, true);
    // The bare name is kept apart because the shown text ends in a slash.
    item->setData(Qt::UserRole, QString::fromStdString(name));
  }
  QStringList names;
  names.reserve(static_cast<qsizetype>(files.size()));
  for (const std::string& name : files) names.push_back(QString::fromStdString(name));
  fileList_->addItems(names);
  fileList_->setCurrentItem(nullptr);
}

std::string TKVFileDialogWindow::CurrentPattern() const {
  const int index = typeCombo_->currentIndex();
  // Without filters the combo is empty and its index is -1, so all files are listed.
  if (index < 0 || index >= static_cast<int>(filters_.size())) return "*.*";
  return filters_[static_cast<size_t>(index)].second;
}

// Counted from 1 like the setup's filterIndex; 0 when there are no types.
int32_t TKVFileDialogWindow::FilterIndex() const { return typeCombo_->currentIndex() + 1; }

std::string TKVFileDialogWindow::FileSpec() const { return nameEdit_->text().toStdString(); }

void TKVFileDialogWindow::SetFileSpec(const std::string& text) { nameEdit_->setText(QString::fromStdString(text)); }

std::string TKVFileDialogWindow::FilePath() const {
  const std::string name = FileSpec();
  if (name.empty()) return {};
  if (name.front() == '/') return name;
  return (fs::path(folder_) / name).string();
}

// Full paths of the answer. With multiple selection the selected file rows come first and are
// taken as they stand; the name edit counts only when no file row is selected, and its text goes
// through CompleteName.
std::vector<std::string> TKVFileDialogWindow::ChosenNames() const {
  std::vector<std::string> names;
  if (options_.Contains(ofAllowMultiSelect)) {
    for (int row = 0; row < fileList_->count(); ++row) {
      const QListWidgetItem* item = fileList_->item(row);
      if (item->isSelected() && !item->data(kFolderRole).toBool())
        names.push_back((fs::path(folder_) / item->text().toStdString()).string());
    }
  }
  if (names.empty() && !FileSpec().empty()) names.push_back(CompleteName(FilePath()));
  return names;
}

// Before any check: "photo" is saved as photo.jpg, and opened as photo.jpg unless photo exists.
std::string TKVFileDialogWindow::CompleteName(const std::string& path) const {
  const std::string name = fs::path(path).filename().string();
  // The search starts at 1 so that a leading dot is not taken for an extension: ".cfg" can become
  // ".cfg.jpg", while "a.png" stays.
  if (defaultExt_.empty() || name.empty() || name.find('.', 1) != std::string::npos) return path;
  std::error_code error;
  // A folder keeps its name, so that Accept can recognise it and enter it.
  if (fs::is_directory(path, error)) return path;
  if (!save_ && fs::is_regular_file(path, error)) return path;
  return path + defaultExt_;
}

bool TKVFileDialogWindow::ReadOnlyChecked() const { return readOnly_->isChecked(); }

QRect TKVFileDialogWindow::StaticRect() const { return fileList_->geometry(); }

QRect TKVFileDialogWindow::InfoRect() const { return infoArea_->geometry(); }

void TKVFileDialogWindow::ItemActivated() {
  const QListWidgetItem* item = fileList_->currentItem();
  if (!item) return;
  if (item->data(kFolderRole).toBool())
    SetFolder((fs::path(folder_) / item->data(Qt::UserRole).toString().toStdString()).string());
  else
    Accept();
}

// True when the path may be accepted. The first rule that applies decides: a missing folder is
// reported before a missing file, and ofFileMustExist refuses before ofCreatePrompt could ask.
// With no matching option any path passes.
bool TKVFileDialogWindow::CheckExistence(const std::string& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  const std::string name = fs::path(path).filename().string();
  if (!exists && options_.Contains(ofPathMustExist) && !fs::is_directory(fs::path(path).parent_path(), error)) {
    gKVFileDialogQuestion("The folder of " + name + " does not exist.", false);
    return false;
  }
  if (!exists && options_.Contains(ofFileMustExist)) {
    gKVFileDialogQuestion(name + "\nFile not found.", false);
    return false;
  }
  if (!exists && options_.Contains(ofCreatePrompt))
    return gKVFileDialogQuestion(name + " does not exist.\nDo you want to create it?", true);
  if (exists && options_.Contains(ofOverwritePrompt))
    return gKVFileDialogQuestion(name + " already exists.\nDo you want to replace it?", true);
  return true;
}

void TKVFileDialogWindow::Accept() {
  const std::vector<std::string> names = ChosenNames();
  if (names.empty()) return;
  std::error_code error;
  // A single folder is entered instead of returned. Typing ".." in "/a/b" gives "/a/b/..", which
  // SetFolder turns into "/a".
  if (names.size() == 1 && fs::is_directory(names.front(), error)) {
    nameEdit_->clear();
    SetFolder(names.front());
    return;
  }
  // One refusal keeps the dialog open for all names; with several names each can raise its own
  // question.
  for (const std::string& name : names)
    if (!CheckExistence(name)) return;
  bool accepted = true;
  if (OnFileOk) {
    accepted = false;  // a handler that throws keeps the dialog open
    Fire([&] { accepted = OnFileOk(); });
  }
  if (accepted) accept();
}

void TKVFileDialogWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Qt sends this event at each show, but OnInitDone must run once. The flag is set before the
  // call, so a SetFolder inside the handler already reports its change.
  if (initDone_) return;
  initDone_ = true;
  Fire(OnInitDone);
}

void TKVFileDialogWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    Fire(OnHelp);
    return;
  }
  // The base class still needs the other keys, among them Escape to cancel and Enter for the
  // default button.
  QDialog::keyPressEvent(event);
}
