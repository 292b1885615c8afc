// TForm1: the viewer's main window. One class over several files: main_window.cpp (start-up,
// close, settings, view switches), main_window_commands.cpp (menus, pop-up and tool bar),
// main_window_folder.cpp (tree, grid, status bar), main_window_full_view.cpp (full view, zoom,
// navigation, slide show), main_window_image_commands.cpp (editing, saving and printing the preview).
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/preview_turn.h"
#include "app/same_file.h"
#include "imaging/view/view_types.h"
#include "platform/component.h"
#include "platform/set.h"

class QAction;
class TKVBitmap;
class QIcon;
class TCanvas;
class TForm1;
class QFrame;
class QLabel;
class QThread;
class QMenu;
class QSplitter;
class QToolBar;
class QStatusBar;
class TControl;
class TKelvoraMView;
class TLanguageTexts;
class TFormSettings;
class TFormUpdate;
class TFormAbout;
class TFormLanguage;
class TFormBrightness;
class TFormResizeImage;
class TOpenKelvoraDialog;
class TSaveKelvoraDialog;
struct TUpdateCheckResult;
class TKelvoraView;
class TStShellItem;
class TStShellTreeView;
class TStDropFiles;
class TStFileOperation;
class TStTrayIcon;
class TTimer;
class TWinXP;
class TSplitterBar;

// The nine extensions of the images the program registers, in order.
extern const char* const ImageExts[9];

// "width x height x bits" of a grid item, as the status bar and the captions show it.
std::string ImageInfo(TKelvoraMView& grid, int32_t index);

// One row of the command table: a menu entry, pop-up entry or tool-bar item.
struct TCommandRow {
  const char* Name;
  const char* Caption;     // the hint of a tool-bar item; "-" for a separator
  const char* Shortcut;    // QKeySequence text, or ""
  const char* Place;       // the parent menu's name, "PopupMenu1", "ToolBar1" or "MainMenu1"
  bool FullViewOnly;
  void (TForm1::*Handler)();
  int32_t Image = -1;          // tool-bar image index
  bool Checkable = false;
  bool Checked = false;
  bool ShortcutShownOnly = false;  // the key belongs to an earlier entry
};
const std::vector<TCommandRow>& CommandTable();
// A tool-bar row's icon: the desktop theme's where it has one, else the row's drawn picture.
QIcon ToolBarIcon(const TCommandRow& row);

class TForm1 : public QMainWindow, public TComponent {
public:
  // Builds the window and its components as the form resource describes them; FormCreate runs
  // the creation steps.
  TForm1(std::string exePath, std::vector<std::string> args);
  ~TForm1() override;

  bool IsWindowedControl() const override { return true; }
  QWidget* AllocatedHandle() const override { return const_cast<TForm1*>(this); }

  // ---- life ----
  void FormCreate();
  void FormShow();
  void FormClose();

  // ---- commands (tables in main_window_commands.cpp) ----
  // Gives a table row its handler and builds it in its place; later commands join this way.
  void ConnectCommand(const std::string& name, std::function<void()> handler);
  // The row's action, or nullptr when the row is not built.
  QAction* Command(const std::string& name) const;
  QMenu* MenuOf(const std::string& name) const;

  void MExitClick();
  void MSelectAllClick();
  void MSelectNoneClick();
  void MViewToolbarClick();
  void MViewStatusBarClick();
  void MViewDirectoriesClick();
  void MViewPreviewClick();
  void PMViewClick();
  void tbArrowClick();
  void tbSelectClick();

  // ---- folder display and status bar ----
  void ShowFolder(const std::string& path);
  void UpdateGridColumns();
  int32_t CompareThumbFileNames(int32_t index1, int32_t index2);
  void KelvoraMView1ImageSelect(void* sender, int32_t index);
  void KelvoraMView1BeforeImageDraw(void* sender, int32_t index, int32_t left, int32_t top, TCanvas* canvas);
  void ShowSelectionInfo();
  void ShowFolderInfo();
  int64_t GetFolderSize();
  int64_t FileSizeOf(const std::string& fileName);
  void SetThumbTexts(int32_t index);
  void StShellTreeView1FolderSelected(void* sender, TStShellItem* folder);
  // Fills the grid with the folder's images, sorted, nothing selected; the preview is not touched.
  void ListFolder(const std::string& path);
  // The path names the folder shown, which is no longer at CurrentFolder's path.
  bool FolderOnlyMoved(const std::string& path) const;
  // Lists the folder at its new path with the shown file selected, keeping the preview.
  void FollowShownFolder(const std::string& path);
  void ShowFolderKeepingEdit(const std::string& path);
  // Lists the folder and selects the item of the file selected, when it is there.
  void ListKeepingPreview(const std::string& path, const std::string& selected);
  // The grid's item of the file, or -1.
  int32_t ItemOfFile(const std::string& file) const;
  // The preview's pixels differ from those loaded or last saved.
  bool EditPending() const;
  // With an edit pending, asks whether to save it before another picture takes its place; false
  // when it stays (the user cancelled, or the save did not happen).
  bool AskBeforeDroppingEdit();
  // An edit is pending and its file has gone from its path.
  bool EditWithoutFile() const;
  // The folder last listed is no longer at its path, or another folder is there now.
  bool ShownFolderReplaced() const;
  void MarkFolderSeen(const std::string& path);
  std::string PanelText(int32_t panel) const;

  // ---- full view, zoom, navigation ----
  void SetFullView(bool value);
  bool GetFullView() const { return FullView; }
  void MZoomInClick();
  void MZoomOutClick();
  void MZoomFullSizeClick();
  void MZoomFitImageClick();
  void MZoomFitWidthClick();
  void MZoomFitHeightClick();
  void tbNextClick();
  void tbPrevClick();
  void tbSlideshowClick();
  void TimerSlideshowTimer();
  void FormKeyDown(uint16_t& key);
  void ImageDrawKeyDown(uint16_t& key);
  void FormMouseWheelUp(bool& handled);
  void FormMouseWheelDown(bool& handled);

  // ---- hidden acquisition commands (main_window_acquire.cpp) ----
  void ConnectAcquireCommands();
  void MAcquireTwainClick();
  void MAcquireCameraClick();
  // Each acquired page is shown in the preview; the grid files it as well.
  void AcquireBitmap(void* sender, TKVBitmap* bitmap, bool& handled);

  // ---- file commands: copy to, move to, delete, rename (main_window_file_commands.cpp) ----
  void ConnectFileCommands();
  void MCopyToClick();
  void MMoveToClick();
  void MDeleteClick();
  void MRenameClick();
  // Copy to or move to the folder the user names.
  void TransferSelected(bool move, const std::string& caption);
  // The selected items' files as the operation's sources; CurrentIndex ends at the last one.
  std::vector<int32_t> AddSelectedSources();
  // After a move or delete: the items go (all of them when it succeeded, else those whose files
  // are gone), with their cached sizes; the shown file is forgotten when it went.
  void RemoveMovedItems(std::vector<int32_t> indices, bool succeeded);
  void ShowItemInPlaceOf(int32_t index);
  // After a move or delete of the shown file with an edit pending: the edit stays and follows the
  // file to where the folder holds it now, or stays without a file (Save asks for a name).
  void KeepEditOfMovedFile(const std::optional<TFileStamp>& before, const std::string& folder);
  static std::string CopyOfMovedFile(const TFileStamp& before, const std::string& folder, const std::string& name);
  // Runs StFileOperation1; the slide show waits while the operation runs its own event loop.
  bool ExecuteFileOperation();
  bool fileOperationRunning_ = false;
  // The answer of the input boxes.
  std::string InputText;

  // ---- components ----
  QToolBar* ToolBar1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QSplitter* Splitter2 = nullptr;
  QFrame* PanelLeft = nullptr;
  QFrame* PanelThumbs = nullptr;
  TStShellTreeView* StShellTreeView1 = nullptr;
  TSplitterBar* Splitter1 = nullptr;
  TKelvoraView* ImageDraw = nullptr;
  TKelvoraMView* KelvoraMView1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  TStDropFiles* StDropFiles1 = nullptr;
  TStFileOperation* StFileOperation1 = nullptr;
  TStTrayIcon* StTrayIcon1 = nullptr;
  TTimer* TimerSlideshow = nullptr;
  TWinXP* WinXP1 = nullptr;

  // ---- state (names as the settings and commands use them) ----
  TKVMouseInteract MouseInteractSet;
  uint64_t SelectionSize = 0;
  int32_t CurrentIndex = 0;
  int32_t SlideShowDelay = 0;
  int32_t ExtensionCount = 0;
  bool FullView = false;
  bool FirstStart = false;
  bool CheckUpdateAtStart = false;
  bool ShowToolBar = false, ShowStatusBar = false, ShowDirs = false, ShowPreview = false;
  std::string ExeFolder, CurrentFolder, CurrentFileName, CurrentImageInfo, FolderInfoText, StatusFileName;
  std::string LanguageName, CommandLineFile, Exts;
  std::string SiteAddress, ProgramTitle, ProgramVersion, DownloadPage, VersionFile;
  std::string StringSelectedFiles, StringTotalFiles;
  // The file last loaded into the preview (empty when that load failed); Save writes here, and
  // nothing when it is empty.
  std::string ShownFile;
  // Shows the file as a start with it does: its folder in the grid with the file selected.
  void ShowOpenedFile(const std::string& fileName);

  // ---- language (main_window_language.cpp) ----
  std::string StringCopyFiles, StringMoveFiles, StringDestFolder, StringRenameFile, StringEnterFileName;
  std::string StringLastVersion, StringNewVersionIsAvailable, StringCantConnectToServer, StringPrintImage;
  // The current texts of every language key; dialogs built later read them here.
  std::shared_ptr<TLanguageTexts> Texts;
  void ApplyLanguage(const std::string& name);
  void MLangEnglishClick();
  void MLangRussianClick();
  void MLangPolishClick();
  TFormLanguage* FormLanguage = nullptr;
  bool AskLanguageAtFirstStart = false;
  // The caption or hint a command row shows in the current language.
  std::string RowText(const TCommandRow& row) const;
  // ---- settings dialog and file associations (main_window_settings.cpp) ----
  void RegisterFileTypes();
  // The same at start: the desktop's helper program runs beside the first paint, and a refusal
  // is reported when it ends.
  void RegisterFileTypesAtStart();
  void CreateSettingsDialog();
  void MSettingClick();
  TFormSettings* FormSettings = nullptr;

  // ---- image commands, resize and brightness dialogs (main_window_image_commands.cpp) ----
  void CreateImageCommands();
  void MOpenClick();
  void MSaveClick();
  void MSaveAsClick();
  void MPrintClick();
  void MUndoClick();
  void MFlipHorClick();
  void MRemoveRedEyesClick();
  void MFlipVerClick();
  void MRotate90CWClick();
  void MRotate90CCWClick();
  void MResizeClick();
  void tbCropClick();
  void tbBrightnessClick();
  // Saves the preview's image; over the shown file of several pages, in the shown page's place.
  // A failure is reported and gives false.
  bool SavePreviewTo(const std::string& fileName);
  // Reads the size of a written file again when the grid lists it, and shows the panels anew.
  void RereadFileSize(const std::string& fileName);
  // Runs a processing command on the preview; turn is what it does to the pixels' layout.
  void Edit(const std::function<void()>& command, const TPreviewTurn& turn = {});
  // Forgets the turns of the undo states and starts counting from the pixels as they are.
  void ResetTurns();
  TOpenKelvoraDialog* OpenKelvoraDialog1 = nullptr;
  TSaveKelvoraDialog* SaveKelvoraDialog1 = nullptr;
  TFormBrightness* FormBrightness = nullptr;
  TFormResizeImage* FormResizeImage = nullptr;

  // ---- update check, update and about dialogs (main_window_update.cpp) ----
  void CreateUpdateParts();
  void CheckConnection();
  // Does nothing while a check runs.
  void StartUpdateCheck();
  void FinishUpdateCheck(const TUpdateCheckResult& result);
  // Stops the connection timer and ends a running check.
  void StopUpdateCheck();
  void MCheckUpdateClick();
  void MAboutClick();
  TFormUpdate* FormUpdate = nullptr;
  TFormAbout* FormAbout = nullptr;
  TTimer* TimerConnection = nullptr;
  // Answers whether the computer is connected; replaced by the start options.
  std::function<bool()> ConnectionTest;
  std::string SiteAddressOverride;  // from the start options, when set
  std::atomic<bool> Connected{false};
  bool UpdateRunning = false;
  std::string UpdateUrl, UpdateResultText;
  // The settings file: the executable's path + ".ini".
  std::string SettingsFileName() const { return exePath_ + ".ini"; }

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildLayout();
  void BuildControls();
  void BuildCommands();
  void BuildRow(const TCommandRow& row, std::function<void()> handler);
  QMenu* EnsureMenu(const std::string& name);
  void InsertInPlace(QWidget* place, size_t row, QAction* action);
  void ShowFullViewItems(bool show);
  // The row's tool-bar icon, looked up once per window.
  const QIcon& RowIcon(size_t row);
  void CheckZoomMode(const char* name);
  bool Checked(const char* name) const;
  void ReadSettings();
  void WriteSettings();
  // Loads the file into the preview; false when it did not load, leaving the preview empty.
  bool LoadPreview(const std::string& fileName);
  // Empties the preview and forgets its file, its undo states and its file's parameters.
  void ClearPreview();
  // The preview is blank: no file, no kept edit.
  bool PreviewShowsNothing() const;
  // The name Save as proposes: the shown file's, or the lost file's in the folder shown, in a
  // folder that is there.
  std::string SaveAsProposal() const;
  void StepTo(int32_t index);
  void ZoomBy(double points);
  void FitOneSide(const char* mode, void (TKelvoraView::*fit)());
  void ApplyViewSettings();
  void ToggleView(const char* name, bool& setting, const std::function<void(bool)>& show);
  void ReadFileSizes();
  void ReadItemIfUnread(int32_t index);
  void ConnectLanguageRows();
  std::thread updateThread_;
  std::atomic<bool> updateStop_{false};
  bool closing_ = false;

  std::string exePath_;
  std::vector<std::string> args_;
  std::vector<QAction*> rowActions_;  // per table row, nullptr when not built
  std::vector<QMenu*> rowMenus_;      // per table row, for the menus
  std::vector<QIcon> rowIcons_;       // per table row, null until a shown button needs it
  std::vector<QLabel*> panels_;
  std::vector<int64_t> fileSizes_;    // per grid item, read once per ShowFolder
  int64_t folderSize_ = 0;            // their sum
  bool shown_ = false;
  std::unique_ptr<TStDropFiles> dropFiles_;
  std::unique_ptr<TStFileOperation> fileOperation_;
  std::unique_ptr<TStTrayIcon> trayIcon_;
  std::unique_ptr<QThread> registration_;  // the start's file-type registration
  // The folder last listed that was there: its path then and its identity.
  std::string seenFolder_;
  std::optional<TFileId> seenFolderId_;
  // The preview holds an edit whose file went away; Save asks for a name.
  bool editKeptWithoutFile_ = false;
  std::string lostFile_;  // the name of that file, proposed in the new folder
  // Counts the pictures put in the preview: a command that waited on a dialog acts only on the
  // picture it began with.
  uint64_t previewGeneration_ = 0;
  std::string openedFile_;  // selected in the next folder shown, in place of CommandLineFile's name
  uint64_t shownDigest_ = 0;  // of the preview's pixels as loaded or last saved
  // ShownFile as loaded or last written: Save writes over that file only.
  std::optional<TFileStamp> shownStamp_;
  // Another file is now at ShownFile's name, or the file was changed there since.
  bool ShownFileReplaced() const;
  // Save over a file that is no longer the one loaded: replace it, save under another name or
  // nothing, as the user answers; true when the save goes on.
  bool MayWriteOverShownFile();
  // Save As of a file of several pages to a type of one: true when the user lets the others go.
  bool MayLeaveOutPages(const std::string& written);
  TPreviewTurn turn_;                 // of the preview against the pixels loaded
  TPreviewTurn savedTurn_;            // of the pixels last saved (or loaded) against those loaded
  std::vector<TPreviewTurn> undoTurns_;  // turn_ before each undo state, oldest first
  int32_t loadedOrientation_ = 1;     // the orientation tag of the file loaded
  // The icon file the preview was loaded from, followed through renames: a later Save As an
  // icon keeps its other images, whatever the picture was saved as in between.
  std::string loadedIcon_;
  std::pair<int32_t, int32_t> loadedAspect_;  // its JFIF aspect ratio without unit, or 0 x 0
};

// The main window while it exists; the grid's sort function reaches it through this.
extern TForm1* Form1;
