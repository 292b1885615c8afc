/*
 * Builds the main window, brings it up and shuts it down. The constructor makes frames, controls
 * and commands; FormCreate then adds dialogs, settings and language and opens the folder or file
 * named on the command line; the first show event runs FormShow, which applies the view switches.
 * The settings live in plain members between ReadSettings and WriteSettings, and CurrentFolder is
 * shared by the settings, the command line and the tree. Closing asks about a pending edit before
 * anything is stopped or written.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QSplitter>
#include <QThread>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>

#include "app/language_dialog.h"
#include "app/resize_dialog.h"
#include "app/splitter_bar.h"
#include "app/start_trace.h"
#include "app/win_xp.h"
#include "imaging/core/bitmap.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/exceptions.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/stream.h"
#include "platform/timer.h"
#include "shell/drop_files.h"
#include "shell/file_operation.h"
#include "shell/namespace_paths.h"
#include "shell/shell_tree_view.h"
#include "shell/tray_icon.h"

TForm1* Form1 = nullptr;

// ReadSettings joins these with spaces into the default of Exts, so its loop bound and
// ExtensionCount must match the length of this array.
const char* const ImageExts[9] = {"bmp", "jpg", "jpeg", "gif", "png", "tga", "tif", "tiff", "ico"};

namespace {

constexpr const char* kSection = "Options";
constexpr int32_t kLeftWidth = 320, kPreviewWidth = 320, kPreviewHeight = 240;
// One label is made per width, in this order, and the position here is the label's index in
// panels_.
constexpr int32_t kStatusWidths[4] = {180, 150, 200, 100};

// The wallpaper of the grid and the preview, decoded by the JPEG reader.
void LoadWallPaper(TPicture& picture) {
  // When the resource does not open, the picture stays as the caller passed it.
  QFile file(":/app/wallpaper.jpg");
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray data = file.readAll();
  TMemoryStream stream;
  stream.WriteBuffer(data.constData(), data.size());
  // Writing left the position at the end; the reader has to start at the first byte.
  stream.SetPosition(0);
  TKVBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  ReadJPegStream(stream, nullptr, bitmap, params, progress, false, false, false, false, false);
  // With the flag set, the function returns before Assign, so no half-decoded bitmap becomes the
  // wallpaper.
  if (aborting) return;
  TBitmap pixels;
  bitmap.CopyToTBitmap(&pixels);
  picture.Assign(pixels);
}

// The folder part with its trailing "/".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // For "/a.jpg" the slash is at 0 and nothing is added, because the folder part is already "/". A
  // name without a slash gives an empty string, not the working directory.
  return slash == std::string::npos ? std::string() : PathDirName(path) + (slash == 0 ? "" : "/");
}

// A folder named on the command line, absolute and without a trailing "/".
std::string FolderArgument(const std::string& argument) {
  // With /home/u as working directory, "x/../pics/" becomes "/home/u/pics/" here and
  // "/home/u/pics" after the loop. The size test in the loop keeps the root "/" from being
  // stripped to nothing.
  std::string folder = std::filesystem::absolute(argument).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

// The order of the three build steps matters: BuildControls puts its controls into PanelLeft and
// PanelThumbs and hands out PopupMenu1, all of which BuildLayout creates. Settings are not read
// yet at this point; that waits for FormCreate.
TForm1::TForm1(std::string exePath, std::vector<std::string> args)
    : exePath_(std::move(exePath)), args_(std::move(args)) {
  Form1 = this;
  Name = "Form1";
  resize(826, 663);
  BuildLayout();
  StartTrace("window: layout");
  BuildControls();
  StartTrace("window: controls");
  BuildCommands();
  StartTrace("window: commands");
}

TForm1::~TForm1() {
  // Background work ends before any member goes. Qt aborts the program when a QThread is destroyed
  // while still running, hence the wait for the registration.
  StopUpdateCheck();
  if (registration_) registration_->wait();
  Destroying();
  trayIcon_.reset();
  dropFiles_.reset();
  fileOperation_.reset();
  // The controls go before the widgets that hold their windows.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  // Cleared only while it still names this window, so that a window created later keeps its own
  // entry.
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildLayout() {
  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setMovable(false);
  ToolBar1->setFixedHeight(36);
  ToolBar1->setIconSize(QSize(21, 24));
  addToolBar(ToolBar1);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  for (int32_t width : kStatusWidths) {
    auto* panel = new QLabel(StatusBar1);
    panel->setFixedWidth(width);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addWidget(panel);
    panels_.push_back(panel);
  }
  setStatusBar(StatusBar1);

  Splitter2 = new QSplitter(Qt::Horizontal, this);
  Splitter2->setHandleWidth(3);
  Splitter2->setOpaqueResize(true);
  Splitter2->setChildrenCollapsible(false);
  PanelLeft = new QFrame(Splitter2);
  PanelLeft->setFrameStyle(QFrame::NoFrame);
  PanelThumbs = new QFrame(Splitter2);
  PanelThumbs->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Extra width from enlarging the window goes to the thumbnails; the left panel keeps its size.
  Splitter2->setStretchFactor(0, 0);
  Splitter2->setStretchFactor(1, 1);
  // The constructor has already resized the window to 826, so the panes start at 320 and 506.
  // Calling this before that resize would split a different width.
  Splitter2->setSizes({kLeftWidth, width() - kLeftWidth});
  setCentralWidget(Splitter2);
  // Dragging the handle changes the grid's width without resizing the window, so resizeEvent would
  // not notice it.
  connect(Splitter2, &QSplitter::splitterMoved, this, [this] { UpdateGridColumns(); });
  // Wheel notches no control handled come to the panels; they go on to the window.
  PanelLeft->installEventFilter(this);
  // The same filter watches this panel's Resize events for UpdateGridColumns. Qt runs the filter
  // installed last first, so installing this one before the grid is aligned in the panel lets the
  // alignment act ahead of it.
  PanelThumbs->installEventFilter(this);

  PopupMenu1 = new QMenu(this);
}

void TForm1::BuildControls() {
  StShellTreeView1 = new TStShellTreeView(this);
  StShellTreeView1->Name = "StShellTreeView1";
  // Properties are set between BeginLoading and Loaded; a new one belongs inside this pair.
  StShellTreeView1->BeginLoading();
  StShellTreeView1->SetSpecialRootFolder(sfDesktop);
  StShellTreeView1->SetSpecialStartInFolder(sfNone);
  StShellTreeView1->SetOptions({toAllowRename, toAllowDrag, toAllowDrop, toExpandTopNode, toShellMenu});
  StShellTreeView1->SetFiltered(false);
  StShellTreeView1->ExpandInterval = 2000;
  StShellTreeView1->SetCompressedColor(clBlue);
  StShellTreeView1->SetShowRoot(false);
  StShellTreeView1->SetIndent(19);
  StShellTreeView1->OnFolderSelected = [this](void* sender, TStShellItem* folder) {
    StShellTreeView1FolderSelected(sender, folder);
  };
  StShellTreeView1->Loaded();
  StartTrace("controls: tree");

  TPicture wallPaper;
  LoadWallPaper(wallPaper);
  StartTrace("controls: wallpaper");

  ImageDraw = new TKelvoraView(this);
  ImageDraw->Name = "ImageDraw";
  ImageDraw->SetEnableAlphaChannel(true);
  ImageDraw->AutoShrink = true;
  ImageDraw->SetCursor(crArrow);
  ImageDraw->SetWallPaper(&wallPaper);
  ImageDraw->SetWallPaperStyle(kvwoTile);
  ImageDraw->SetPopupMenu(PopupMenu1);
  ImageDraw->SetTabStop(true);
  ImageDraw->OnMouseWheelUp = [this](void*, TShiftState, TPoint, bool& handled) { FormMouseWheelUp(handled); };
  ImageDraw->OnMouseWheelDown = [this](void*, TShiftState, TPoint, bool& handled) { FormMouseWheelDown(handled); };
  ImageDraw->OnDblClick = [this](void*) { SetFullView(!FullView); };
  ImageDraw->OnKeyDown = [this](void*, uint16_t& key, TShiftState) { ImageDrawKeyDown(key); };

  Splitter1 = new TSplitterBar(this);
  Splitter1->Name = "Splitter1";
  Splitter1->Sized = ImageDraw;

  KelvoraMView1 = new TKelvoraMView(this);
  KelvoraMView1->Name = "KelvoraMView1";
  KelvoraMView1->StoreType = kvtThumb;
  KelvoraMView1->SetThumbWidth(128);
  KelvoraMView1->SetThumbHeight(128);
  KelvoraMView1->SetUpperGap(4);
  KelvoraMView1->SetBottomGap(4);
  KelvoraMView1->SetSelectionWidth(3);
  KelvoraMView1->SetSelectionColor(clNavy);
  KelvoraMView1->SetSelectionStyle(kvssACD);
  KelvoraMView1->SetThumbnailsBackground(clSilver);
  KelvoraMView1->SetThumbnailsBorderColor(clBlack);
  KelvoraMView1->SetEnableMultiSelect(true);
  KelvoraMView1->SetWallPaper(wallPaper);
  KelvoraMView1->SetWallPaperStyle(kvwoTile);
  KelvoraMView1->SetPopupMenu(PopupMenu1);
  KelvoraMView1->SetTabStop(true);
  // Loads the clicked image only if no edit is lost by it. Without a pending edit, shown is false
  // and the click goes through. With one, a click on another file asks first; a refusal, or a
  // click on the shown file itself, falls through to the posted step that puts the selection back
  // without loading anything.
  KelvoraMView1->OnImageSelect = [this](void* sender, int32_t index) {
    // The shown file's own thumbnail keeps its edit; another asks before the edit goes.
    const bool shown = EditPending() && SameFile(KelvoraMView1->GetImageFileName(index), ShownFile);
    if (!shown && AskBeforeDroppingEdit()) return KelvoraMView1ImageSelect(sender, index);
    // The grid is still in its click: the selection goes back to the shown file after it.
    QTimer::singleShot(0, this, [this] {
      // Looked up when the posted step runs, not at the click, since the grid may have been
      // refilled in between. If the shown file is not listed the result is -1: nothing is selected
      // and CurrentIndex becomes -1.
      const int32_t item = ItemOfFile(ShownFile);
      KelvoraMView1->DeselectNU();
      if (item >= 0) KelvoraMView1->SetSelectedItem(item);
      CurrentIndex = item;
      ShowSelectionInfo();
    });
  };
  KelvoraMView1->OnBeforeImageDraw = [this](void* sender, int32_t index, int32_t left, int32_t top, TCanvas* canvas) {
    KelvoraMView1BeforeImageDraw(sender, index, left, top, canvas);
  };
  KelvoraMView1->OnDblClick = [this](void*) { SetFullView(!FullView); };

  // Parented in alignment order: the bottom-aligned preview first, then the bar above it.
  ImageDraw->SetBounds(0, 0, kPreviewWidth, kPreviewHeight);
  // For a bottom-aligned control the height of 240 is what counts; the width follows the panel.
  ImageDraw->SetAlign(alBottom);
  ImageDraw->SetParentWindow(PanelLeft);
  Splitter1->SetAlign(alBottom);
  Splitter1->SetParentWindow(PanelLeft);
  StShellTreeView1->SetAlign(alClient);
  StShellTreeView1->SetParentWindow(PanelLeft);
  KelvoraMView1->SetAlign(alClient);
  KelvoraMView1->SetParentWindow(PanelThumbs);

  // The unique_ptr members own this object, the file operation and the tray icon. StDropFiles1,
  // StFileOperation1 and StTrayIcon1 only borrow them and must not be deleted or used after the
  // destructor resets the owners.
  dropFiles_ = std::make_unique<TStDropFiles>(this);
  StDropFiles1 = dropFiles_.get();
  StDropFiles1->SetDropTarget(this);
  StDropFiles1->Loaded();
  fileOperation_ = std::make_unique<TStFileOperation>(this);
  StFileOperation1 = fileOperation_.get();
  // Present but off: the window neither shows a tray icon nor closes into the tray.
  trayIcon_ = std::make_unique<TStTrayIcon>(this);
  StTrayIcon1 = trayIcon_.get();
  StTrayIcon1->SetActive(false);
  StTrayIcon1->CloseToTray = false;
  StTrayIcon1->Loaded();

  TimerSlideshow = new TTimer(this);
  TimerSlideshow->Name = "TimerSlideshow";
  TimerSlideshow->SetEnabled(false);
  TimerSlideshow->SetInterval(3000);
  TimerSlideshow->SetOnTimer([this](void*) { TimerSlideshowTimer(); });

  WinXP1 = new TWinXP(this);
}

// ---- creation, first showing, close ----

void TForm1::FormCreate() {
  // An exception from any step is reported and the window stays, but the steps after it are
  // skipped: a failure in ReadSettings, for example, also leaves out the language, the folder and
  // the file types.
  try {
    ProgramTitle = "Brellwick Image Viewer";
    ProgramVersion = "1.11";
    // The override has to be set before FormCreate runs, because DownloadPage is derived from the
    // result here.
    SiteAddress = SiteAddressOverride.empty() ? "http://www.brellwick.example" : SiteAddressOverride;
    DownloadPage = SiteAddress + "/brellwick_image_viewer.shtml";
    setWindowTitle(QString::fromStdString(ProgramTitle + " " + ProgramVersion));
    QApplication::setApplicationName(windowTitle());
    ExeFolder = FolderOf(exePath_);
    VersionFile = ExeFolder + "version.txt";
    CreateImageCommands();
    CreateSettingsDialog();
    CreateUpdateParts();
    ConnectFileCommands();
    ConnectAcquireCommands();
    StartTrace("creation: commands and dialogs");
    // Comes before ApplyLanguage, which needs LanguageName, and before the command line is looked
    // at, which may replace the last folder read into CurrentFolder.
    ReadSettings();
    StartTrace("creation: settings");
    ConnectLanguageRows();
    ApplyLanguage(LanguageName);
    StartTrace("creation: language");

    // Only the first argument is used; further ones are ignored.
    CommandLineFile = args_.empty() ? std::string() : args_.front();
    std::error_code error;
    // The error_code overload gives false for a missing or unreadable path instead of throwing, so
    // such a path is handled as a file and reported when it fails to load.
    if (!CommandLineFile.empty() && std::filesystem::is_directory(CommandLineFile, error)) {
      // A folder opens as the last folder would.
      CurrentFolder = FolderArgument(CommandLineFile);
      // Emptied so that the next test takes the branch without a file and the window starts out of
      // full view.
      CommandLineFile.clear();
    }
    if (!CommandLineFile.empty()) {
      // Made absolute before the folder is taken: "a.jpg" started in /home/u gives "/home/u/",
      // where the bare name would give an empty folder.
      CommandLineFile = std::filesystem::absolute(CommandLineFile).lexically_normal().string();
      CurrentFolder = FolderOf(CommandLineFile);
      ShowFolder(CurrentFolder);
      UpdateGridColumns();
      // A file that cannot be read is reported; the full view still opens on the folder.
      try {
        if (!LoadPreview(CommandLineFile)) ShowException(Exception("Cannot read the image in " + CommandLineFile));
      } catch (const std::exception& error) {
        ShowException(error);
      }
      SetFullView(true);
    } else {
      SetFullView(false);
    }
    // A refused registration is reported; the start goes on.
    try {
      RegisterFileTypesAtStart();
    } catch (const std::exception& error) {
      ShowException(error);
    }

    StartTrace("creation: file types");

    KelvoraMView1->SoftShadow.Enabled = true;
    ImageDraw->SetEnableAlphaChannel(true);
    ImageDraw->GetKelvoraProc()->AutoUndo = true;
    // By now CurrentFolder is the folder argument, the folder of the file argument or the last
    // folder from the settings, in that order of preference.
    StShellTreeView1->SelectFolder(CurrentFolder);
    StartTrace("creation: tree selected the folder");
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Qt sends show events again after the window was hidden. The flag is set before FormShow
  // because the language dialog there runs its own event loop, during which another show event
  // could arrive.
  if (shown_) return;
  shown_ = true;
  RunShowingExceptions([this] {
    FormShow();
    return true;
  });
}

void TForm1::FormShow() {
  StartTrace("first showing");
  // Cleared whether or not the language is asked for; WriteSettings stores it at close, so the
  // next start reads false.
  if (FirstStart) {
    FirstStart = false;
    if (AskLanguageAtFirstStart) FormLanguage->exec();
  }
  ApplyViewSettings();
  CheckConnection();
  if (CheckUpdateAtStart) StartUpdateCheck();
  StartTrace("first showing done");
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open. FormClose must not run before this answer, since it
  // stops the slide show and deletes the resize dialog.
  if (!AskBeforeDroppingEdit()) {
    event->ignore();
    return;
  }
  FormClose();
  QMainWindow::closeEvent(event);
}

// An unwritable settings file is reported and the window closes all the same, so the program
// can always be quit.
void TForm1::FormClose() {
  StopUpdateCheck();
  TimerSlideshow->SetEnabled(false);
  try {
    WriteSettings();
  } catch (const std::exception& error) {
    ShowException(error);
  }
  // The dialog may never have been made, and deleting nullptr does nothing. The pointer is reset
  // so that no later use reaches the deleted object.
  delete FormResizeImage;
  FormResizeImage = nullptr;
}

void TForm1::ReadSettings() {
  TIniFile ini(SettingsFileName());
  std::string defaultExts;
  // Gives "bmp jpg jpeg gif png tga tif tiff ico": a space follows every extension but the last.
  for (int i = 0; i < 9; ++i) defaultExts += std::string(ImageExts[i]) + (i < 8 ? " " : "");
  ExtensionCount = 9;
  LanguageName = ini.ReadString(kSection, "Language", "English");
  CurrentFolder = ini.ReadString(kSection, "Last Folder", "");
  Exts = ini.ReadString(kSection, "Exts", defaultExts);
  SlideShowDelay = ini.ReadInteger(kSection, "SlideShow Delay", 3000);
  if (SlideShowDelay <= 0) SlideShowDelay = 3000;  // a timer of no interval never fires
  // A missing settings file or key counts as a first start.
  FirstStart = ini.ReadBool(kSection, "firstStart", true);
  CheckUpdateAtStart = ini.ReadBool(kSection, "checkUpdateAtStart", true);
  ShowToolBar = ini.ReadBool(kSection, "showToolBar", true);
  ShowStatusBar = ini.ReadBool(kSection, "showStatusBar", true);
  ShowDirs = ini.ReadBool(kSection, "showDirs", true);
  ShowPreview = ini.ReadBool(kSection, "showPreview", true);
}

// Section and key names must match those in ReadSettings letter for letter; a key changed on one
// side only would silently read as its default at the next start.
void TForm1::WriteSettings() {
  TIniFile ini(SettingsFileName());
  ini.WriteString(kSection, "Language", LanguageName);
  ini.WriteString(kSection, "Last Folder", CurrentFolder);
  ini.WriteString(kSection, "Exts", Exts);
  ini.WriteInteger(kSection, "SlideShow Delay", SlideShowDelay);
  ini.WriteBool(kSection, "firstStart", FirstStart);
  ini.WriteBool(kSection, "checkUpdateAtStart", CheckUpdateAtStart);
  ini.WriteBool(kSection, "showToolBar", ShowToolBar);
  ini.WriteBool(kSection, "showStatusBar", ShowStatusBar);
  ini.WriteBool(kSection, "showDirs", ShowDirs);
  ini.WriteBool(kSection, "showPreview", ShowPreview);
}

// ---- view switches ----

void TForm1::ApplyViewSettings() {
  Command("MViewToolbar")->setChecked(ShowToolBar);
  ToolBar1->setVisible(ShowToolBar);
  Command("MViewStatusBar")->setChecked(ShowStatusBar);
  StatusBar1->setVisible(ShowStatusBar);
  Command("MViewDirectories")->setChecked(ShowDirs);
  // Full view shows this panel even with the directories switched off, because the preview sits
  // inside it. ShowDirs itself is not changed, so the user's choice survives full view.
  PanelLeft->setVisible(ShowDirs || FullView);
  Command("MViewPreview")->setChecked(ShowPreview);
  ImageDraw->SetVisible(ShowPreview || FullView);
}

// Flips the check mark and the setting separately, so they agree afterwards only if they agreed
// before, as ApplyViewSettings arranges. The callback runs before the setting changes and must use
// its argument, not the setting. The name must belong to a built row, since Command gives nullptr
// for others.
void TForm1::ToggleView(const char* name, bool& setting, const std::function<void(bool)>& show) {
  QAction* action = Command(name);
  action->setChecked(!action->isChecked());
  show(action->isChecked());
  setting = !setting;
}

void TForm1::MViewToolbarClick() {
  ToggleView("MViewToolbar", ShowToolBar, [this](bool on) { ToolBar1->setVisible(on); });
}

void TForm1::MViewStatusBarClick() {
  ToggleView("MViewStatusBar", ShowStatusBar, [this](bool on) { StatusBar1->setVisible(on); });
}

void TForm1::MViewDirectoriesClick() {
  // In full view the panel stays visible whatever the new choice; only the setting and the check
  // mark change.
  ToggleView("MViewDirectories", ShowDirs, [this](bool on) { PanelLeft->setVisible(on || FullView); });
}

void TForm1::MViewPreviewClick() {
  ToggleView("MViewPreview", ShowPreview, [this](bool on) { ImageDraw->SetVisible(on || FullView); });
}

// Goes through closeEvent, so leaving by the menu also asks about a pending edit and writes the
// settings.
void TForm1::MExitClick() { close(); }

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  UpdateGridColumns();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // The grid has followed its panel by now (the panel's layout filter runs first).
  if (event->type() == QEvent::Resize && watched == PanelThumbs) UpdateGridColumns();
  // The panels' wheel events end here even when the vertical delta is 0, as in a purely horizontal
  // scroll, and are not passed on. A Resize event, in contrast, goes on to the base class.
  if (event->type() == QEvent::Wheel && (watched == PanelLeft || watched == PanelThumbs)) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    bool handled = false;
    // Qt reports a notch away from the user as a positive delta, usually 120, and one towards the
    // user as negative.
    if (wheel->angleDelta().y() > 0) FormMouseWheelUp(handled);
    else if (wheel->angleDelta().y() < 0) FormMouseWheelDown(handled);
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}
