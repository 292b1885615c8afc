// The window's menus, pop-up menu and tool bar, built from one table. A row without a handler is
// not built; ConnectCommand gives it one later.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QToolBar>

#include "app/main_window.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/exceptions.h"

namespace {

using F = TForm1;
// These three names are places rather than rows: BuildRow compares a row's Place with them to pick
// the widget, and EnsureMenu stops climbing at kMainMenu. A Place other than these must be the
// Name of a row, since EnsureMenu looks it up with RowIndex, which throws for an unknown one.
constexpr const char* kMainMenu = "MainMenu1";
constexpr const char* kPopup = "PopupMenu1";
constexpr const char* kToolBar = "ToolBar1";

// The order of rows is the order on screen, because InsertInPlace positions an action by its table
// index among rows of the same Place. Names must be unique, separators included: RowIndex returns
// the first match, so a second row of the same name would overwrite the first one's slot.
std::vector<TCommandRow> MakeTable() {
  return {
      // name, caption or hint, shortcut, place, full view only, handler, image, checkable, checked, shown only
      {"MFile", "&File", "", kMainMenu, false, nullptr},
      {"MOpen", "Open", "Ctrl+O", "MFile", false, nullptr},
      {"MSave", "Save", "Ctrl+S", "MFile", false, nullptr},
      {"MSaveAs", "Save as ...", "", "MFile", false, nullptr},
      {"N1", "-", "", "MFile", false, nullptr},
      {"MPrint", "Print", "Ctrl+P", "MFile", false, nullptr},
      {"N2", "-", "", "MFile", false, nullptr},
      {"MAcquire", "Acquire Images", "Ctrl+A", "MFile", false, nullptr},
      {"MAcquireTwain", "TWAIN", "", "MAcquire", false, nullptr},
      {"MAcquireCamera", "Camera", "", "MAcquire", false, nullptr},
      {"N3", "-", "", "MFile", false, nullptr},
      {"MExit", "Exit", "Ctrl+Q", "MFile", false, &F::MExitClick},
      {"MEdit", "Edit", "", kMainMenu, false, nullptr},
      {"MUndo", "Undo", "Ctrl+Z", "MEdit", false, nullptr},
      {"MRename", "Rename", "Ctrl+R", "MEdit", false, nullptr},
      {"MCopyTo", "Copy to ...", "Ctrl+C", "MEdit", false, nullptr},
      {"MMoveTo", "Move To ...", "Ctrl+X", "MEdit", false, nullptr},
      {"MDelete", "Delete", "Ctrl+D", "MEdit", false, nullptr},
      {"N4", "-", "", "MEdit", false, nullptr},
      {"MSelectAll", "Select All", "Ctrl+Alt+A", "MEdit", false, &F::MSelectAllClick},
      {"MSelectNone", "Select None", "Ctrl+Alt+N", "MEdit", false, &F::MSelectNoneClick},
      {"MImage", "Image", "", kMainMenu, false, nullptr},
      {"MResize", "Resize", "Ctrl+Alt+R", "MImage", false, nullptr},
      {"MRotate", "Rotate", "", "MImage", false, nullptr},
      {"MFlipHor", "Flip Horisontally", "Ctrl+H", "MRotate", false, nullptr},
      {"MFlipVer", "FlipVertically", "Ctrl+V", "MRotate", false, nullptr},
      {"MRotate90CW", "90 CW", "Ctrl+Alt+W", "MRotate", false, nullptr},
      {"MRotate90CCW", "90 CCW", "Ctrl+Alt+E", "MRotate", false, nullptr},
      {"MRemoveRedEyes", "Remove Red Eyes", "", "MImage", false, nullptr},
      {"MSetWallpaper", "Set Wallpaper", "", "MImage", false, nullptr},
      {"MZoom", "Zoom", "", kMainMenu, true, nullptr},
      {"MZoomIn", "Zoom In +", "", "MZoom", false, &F::MZoomInClick},
      {"MZoomOut", "Zoom Out -", "", "MZoom", false, &F::MZoomOutClick},
      {"MZoomFullSize", "Full Size", "Ctrl+F1", "MZoom", false, &F::MZoomFullSizeClick, -1, true},
      {"MZoomFitImage", "Fit Image", "Ctrl+F2", "MZoom", false, &F::MZoomFitImageClick, -1, true, true},
      {"MZoomFitWidth", "Fit Width", "Ctrl+F3", "MZoom", false, &F::MZoomFitWidthClick, -1, true},
      {"MZoomFitHeight", "Fit Height", "Ctrl+F4", "MZoom", false, &F::MZoomFitHeightClick, -1, true},
      {"MView", "View", "", kMainMenu, false, nullptr},
      {"MViewToolbar", "Toolbar", "Ctrl+Alt+T", "MView", false, &F::MViewToolbarClick, -1, true, true},
      {"MViewStatusBar", "Status Bar", "Ctrl+Alt+S", "MView", false, &F::MViewStatusBarClick, -1, true, true},
      {"MViewDirectories", "Directories", "Ctrl+Alt+D", "MView", false, &F::MViewDirectoriesClick, -1, true, true},
      {"MViewPreview", "Preview", "Ctrl+Alt+P", "MView", false, &F::MViewPreviewClick, -1, true, true},
      {"MOptions", "Options", "", kMainMenu, false, nullptr},
      // The key is shown here but reaches "Status Bar", the earlier entry.
      {"MSetting", "Settings", "Ctrl+Alt+S", "MOptions", false, nullptr, -1, false, false, true},
      {"MLanguage", "Language", "", "MOptions", false, nullptr},
      {"MLangEnglish", "English", "", "MLanguage", false, nullptr},
      {"MLangRussian", "Russian", "", "MLanguage", false, nullptr},
      {"N5", "-", "", "MLanguage", false, nullptr},
      {"MLangPolish", "Polish", "", "MLanguage", false, nullptr},
      {"MHelp", "Help", "", kMainMenu, false, nullptr},
      {"MCheckUpdate", "Check for updates ...", "", "MHelp", false, nullptr},
      {"MAbout", "About Progam", "", "MHelp", false, nullptr},

      {"PMView", "View", "", kPopup, false, &F::PMViewClick},
      {"PMResize", "Resize", "", kPopup, false, nullptr},
      {"PMRename", "Rename", "", kPopup, false, nullptr},
      {"PMDelete", "Delete", "", kPopup, false, nullptr},

      {"tbOpen", "Open Image", "", kToolBar, false, nullptr, 9},
      {"tbSave", "Save as ...", "", kToolBar, false, nullptr, 16},
      {"tbPrint", "Print Image", "", kToolBar, false, nullptr, 12},
      {"tbDelete", "Delete Image", "", kToolBar, false, nullptr, 23},
      {"tb2", "-", "", kToolBar, true, nullptr},
      {"tbArrow", "Arrow", "", kToolBar, true, &F::tbArrowClick, 0, true, true},
      {"tbSelect", "Select", "", kToolBar, true, &F::tbSelectClick, 17, true},
      {"tbCrop", "Crop", "", kToolBar, true, nullptr, 3},
      {"tbUndo", "Undo", "", kToolBar, true, nullptr, 20},
      {"tb3", "-", "", kToolBar, false, nullptr},
      {"tbBrightness", "Brightness", "", kToolBar, false, nullptr, 1},
      {"tbRotateHor", "Rotate Horisontally", "", kToolBar, false, nullptr, 14},
      {"tbRotateVer", "Rotate Vertically", "", kToolBar, false, nullptr, 15},
      {"tbRotate90", "Rotate 90 CW", "", kToolBar, false, nullptr, 13},
      {"tb7", "-", "", kToolBar, true, nullptr},
      {"tbFullSize", "Full Size", "", kToolBar, true, &F::MZoomFullSizeClick, 25},
      {"tbFitImage", "Fit Image", "", kToolBar, true, &F::MZoomFitImageClick, 27},
      {"tbFitWidth", "Fit Width", "", kToolBar, true, &F::MZoomFitWidthClick, 24},
      {"tbFitHeight", "Fit Height", "", kToolBar, true, &F::MZoomFitHeightClick, 26},
      {"tbZoomIn", "Zoom In", "", kToolBar, true, &F::MZoomInClick, 21},
      {"tbZoomOut", "Zoom Out", "", kToolBar, true, &F::MZoomOutClick, 22},
      {"tb10", "-", "", kToolBar, false, nullptr},
      {"tbPrev", "Previous", "", kToolBar, false, &F::tbPrevClick, 11},
      {"tbNext", "Next", "", kToolBar, false, &F::tbNextClick, 8},
      {"tbSlideshow", "Slide Show", "", kToolBar, true, &F::tbSlideshowClick, 19},
      {"tb1", "-", "", kToolBar, false, nullptr},
      {"tbSettings", "Settings", "", kToolBar, false, nullptr, 18},
  };
}

bool IsSeparator(const TCommandRow& row) { return std::string(row.Caption) == "-"; }

// The desktop's icon names of the tool-bar commands; the others keep their drawn pictures.
const char* ThemeIconName(const std::string& name) {
  static const std::pair<const char*, const char*> names[] = {
      {"tbOpen", "document-open"},          {"tbSave", "document-save-as"},
      {"tbPrint", "document-print"},        {"tbDelete", "edit-delete"},
      {"tbSelect", "edit-select-all"},      {"tbUndo", "edit-undo"},
      {"tbRotateHor", "object-flip-horizontal"}, {"tbRotateVer", "object-flip-vertical"},
      {"tbRotate90", "object-rotate-right"}, {"tbBrightness", "display-brightness-symbolic"},
      {"tbFullSize", "zoom-original"},      {"tbFitImage", "zoom-fit-best"},
      {"tbZoomIn", "zoom-in"},              {"tbZoomOut", "zoom-out"},
      {"tbPrev", "go-previous"},            {"tbNext", "go-next"},
      {"tbSlideshow", "media-playback-start"}, {"tbSettings", "preferences-system"},
  };
  for (const auto& [row, icon] : names)
    if (name == row) return icon;
  return nullptr;
}

// The index found here addresses the table and the parallel vectors rowActions_, rowMenus_ and
// rowIcons_ alike. An unknown name throws instead of returning a marker, so a mistyped command
// name shows up at its first use.
size_t RowIndex(const std::string& name) {
  const auto& table = CommandTable();
  for (size_t i = 0; i < table.size(); ++i)
    if (name == table[i].Name) return i;
  throw Exception("No command " + name);
}

}  // namespace

// Themes that ship only symbolic icons answer for the plain name under its "-symbolic" form.
QIcon ToolBarIcon(const TCommandRow& row) {
  // The strip is loaded at the first call and kept. A QPixmap needs the running GUI application,
  // so no icon may be asked for before that exists.
  static const QPixmap strip(":/app/toolbar.png");
  // Pictures lie side by side, 21 wide and 24 high: Image 9 (tbOpen) is cut from x = 189. Rows
  // with Image -1 have no picture and must not come here.
  const QIcon drawn(strip.copy(row.Image * 21, 0, 21, 24));
  const char* name = ThemeIconName(row.Name);
  if (!name) return drawn;
  // The theme is asked first because fromTheme gives an empty icon for a name it lacks, which
  // would leave the button blank instead of falling back to the drawn picture.
  for (const QString& candidate : {QString(name), QString(name) + "-symbolic"})
    if (QIcon::hasThemeIcon(candidate)) return QIcon::fromTheme(candidate);
  return drawn;
}

// Built at the first call and unchanged afterwards, so row references and indices stay valid for
// the rest of the run.
const std::vector<TCommandRow>& CommandTable() {
  static const std::vector<TCommandRow> table = MakeTable();
  return table;
}

// Must run before ConnectCommand, Command or MenuOf, which index the vectors sized here. Menus are
// not built by this loop directly: a menu appears when the first command inside it is built,
// through EnsureMenu.
void TForm1::BuildCommands() {
  const auto& table = CommandTable();
  rowActions_.assign(table.size(), nullptr);
  rowMenus_.assign(table.size(), nullptr);
  rowIcons_.assign(table.size(), QIcon());
  for (const TCommandRow& row : table) {
    // Tool-bar separators stand on their own; menu separators come with their menu.
    const bool toolSeparator = IsSeparator(row) && std::string(row.Place) == kToolBar;
    if (row.Handler) BuildRow(row, [this, handler = row.Handler] { (this->*handler)(); });
    else if (toolSeparator) BuildRow(row, nullptr);
  }
  // Exactly one zoom mode is on: the menu shows them as radio items.
  auto* zoomModes = new QActionGroup(this);
  // In an exclusive group, checking one action unchecks the others. The four rows have handlers in
  // the table, so their actions exist by now, and Fit Image starts out checked. CheckZoomMode
  // repeats this list of names: a new mode belongs in both.
  zoomModes->setExclusive(true);
  for (const char* mode : {"MZoomFullSize", "MZoomFitImage", "MZoomFitWidth", "MZoomFitHeight"})
    zoomModes->addAction(Command(mode));
}

// Gives a row its handler by building its action anew; a command that already has one is replaced.
// Pointers got earlier from Command for that row are then dead, so look the action up again after
// connecting.
void TForm1::ConnectCommand(const std::string& name, std::function<void()> handler) {
  const TCommandRow& row = CommandTable()[RowIndex(name)];
  if (QAction* old = rowActions_[RowIndex(name)]) {
    old->disconnect(this);
    delete old;
    // A null slot is how the other methods recognise a row that is not built, so the deleted
    // action must not stay in it while the new one is made.
    rowActions_[RowIndex(name)] = nullptr;
  }
  BuildRow(row, std::move(handler));
}

// Null for a row that is not built yet; an unknown name throws. For a menu's row this is the
// action that opens the menu.
QAction* TForm1::Command(const std::string& name) const { return rowActions_[RowIndex(name)]; }

// Null until a command inside the menu has been built: MAcquire has no menu before MAcquireTwain
// or MAcquireCamera is connected.
QMenu* TForm1::MenuOf(const std::string& name) const { return rowMenus_[RowIndex(name)]; }

void TForm1::BuildRow(const TCommandRow& row, std::function<void()> handler) {
  const size_t index = RowIndex(row.Name);
  const std::string place = row.Place;
  QWidget* parent = place == kToolBar ? static_cast<QWidget*>(ToolBar1)
                    : place == kPopup ? static_cast<QWidget*>(PopupMenu1)
                                      : EnsureMenu(place);
  // The window owns the action, while the menu or tool bar merely displays it.
  auto* action = new QAction(this);
  action->setObjectName(row.Name);
  if (IsSeparator(row)) {
    action->setSeparator(true);
  } else if (place == kToolBar) {
    // A button of the full view gets its icon when it is first shown.
    if (!row.FullViewOnly || FullView) action->setIcon(RowIcon(index));
    action->setText(QString::fromStdString(RowText(row)));
    action->setToolTip(QString::fromStdString(RowText(row)));
  } else {
    QString text = QString::fromStdString(RowText(row));
    // Qt menus show the text after a tab in the shortcut column without registering a key. A real
    // second Ctrl+Alt+S would be ambiguous to Qt, and then neither command would be triggered.
    if (row.ShortcutShownOnly) text += QString("\t") + row.Shortcut;
    else if (*row.Shortcut) action->setShortcut(QKeySequence(row.Shortcut));
    action->setText(text);
  }
  // Checkable comes first, because a check mark has no effect on an action that is not checkable.
  action->setCheckable(row.Checkable);
  action->setChecked(row.Checked);
  if (handler) {
    // Qt changes the mark of a checkable action before it emits triggered, so the change is taken
    // back before the handler runs. Clicking tbSelect while it is off: Qt checks it, the lambda
    // unchecks it, tbSelectClick checks it for good. A handler of a checkable row that sets no
    // mark would leave the click without visible effect.
    connect(action, &QAction::triggered, this, [action, handler = std::move(handler), checkable = row.Checkable] {
      // The handlers set their own check marks.
      if (checkable) action->setChecked(!action->isChecked());
      handler();
    });
  }
  // This is just the starting state; ShowFullViewItems switches it later.
  if (row.FullViewOnly) action->setVisible(FullView);
  InsertInPlace(parent, index, action);
  if (place != kToolBar && place != kPopup) addAction(action);  // shortcuts work with the menu hidden
  // The tool bar makes the button when the action is inserted, so the size can be set no earlier
  // than here.
  if (place == kToolBar && !IsSeparator(row))
    if (QWidget* button = ToolBar1->widgetForAction(action)) button->setFixedSize(31, 30);
}

// Returns the row's menu, first building it and the menus above it. For MFlipHor the calls go from
// MRotate to MImage, whose Place is the menu bar, where the recursion ends. A chain of Places must
// therefore lead to kMainMenu and never back to itself.
QMenu* TForm1::EnsureMenu(const std::string& name) {
  const size_t index = RowIndex(name);
  if (rowMenus_[index]) return rowMenus_[index];
  const TCommandRow& row = CommandTable()[index];
  QWidget* parent = std::string(row.Place) == kMainMenu ? static_cast<QWidget*>(menuBar()) : EnsureMenu(row.Place);
  auto* menu = new QMenu(QString::fromStdString(RowText(row)), parent);
  menu->setObjectName(row.Name);
  // Separators can stand beside commands that are not built yet. After BuildCommands the File menu
  // holds N1, N2, N3 and Exit; collapsing hides those three leading lines until commands appear
  // around them.
  menu->setSeparatorsCollapsible(true);
  // The slot is filled before the separators are built: BuildRow calls EnsureMenu for the same
  // name, and with an empty slot that would start the menu again without end.
  rowMenus_[index] = menu;
  // Hiding the Zoom menu's own action is enough to hide its entries, so the rows inside it are not
  // marked as full view only. Their shortcuts belong to the window and do not depend on the menu.
  menu->menuAction()->setVisible(!row.FullViewOnly || FullView);
  InsertInPlace(parent, index, menu->menuAction());
  // A menu's separators are built with it.
  const auto& table = CommandTable();
  for (size_t i = 0; i < table.size(); ++i)
    if (IsSeparator(table[i]) && name == table[i].Place) BuildRow(table[i], nullptr);
  return menu;
}

// Puts the action before the nearest later row of the same Place that is already built, or at the
// end if there is none. Connections may thus come in any order: with N1, N2, N3 and Exit present,
// connecting MOpen finds N1 as its next built neighbour and goes in front of it.
void TForm1::InsertInPlace(QWidget* place, size_t row, QAction* action) {
  const auto& table = CommandTable();
  rowActions_[row] = action;
  for (size_t next = row + 1; next < table.size(); ++next) {
    if (std::string(table[next].Place) == table[row].Place && rowActions_[next]) {
      place->insertAction(rowActions_[next], action);
      return;
    }
  }
  place->addAction(action);
}

// Rows not built yet are passed over; BuildRow and EnsureMenu give them their visibility from
// FullView when they are made.
void TForm1::ShowFullViewItems(bool show) {
  const auto& table = CommandTable();
  for (size_t i = 0; i < table.size(); ++i) {
    QAction* action = rowActions_[i];
    if (!table[i].FullViewOnly || !action) continue;
    // The icon is set before the button becomes visible, and just once, since afterwards it is no
    // longer null. Menu rows and separators take no picture from here.
    if (show && action->icon().isNull() && std::string(table[i].Place) == kToolBar && !IsSeparator(table[i]))
      action->setIcon(RowIcon(i));
    action->setVisible(show);
  }
}

// The cache belongs to the row, not to the action, so a button rebuilt by ConnectCommand reuses
// its icon. The reference stays good until BuildCommands refills the vector.
const QIcon& TForm1::RowIcon(size_t row) {
  if (rowIcons_[row].isNull()) rowIcons_[row] = ToolBarIcon(CommandTable()[row]);
  return rowIcons_[row];
}

// setChecked does not emit triggered, so marking a mode here runs no handler and cannot loop back
// into the zoom commands. The actions are used without a null check, which needs BuildCommands to
// have run.
void TForm1::CheckZoomMode(const char* name) {
  for (const char* mode : {"MZoomFullSize", "MZoomFitImage", "MZoomFitWidth", "MZoomFitHeight"})
    Command(mode)->setChecked(std::string(mode) == name);
}

// A command that is not built counts as unchecked, but a name missing from the table still throws.
bool TForm1::Checked(const char* name) const {
  const QAction* action = Command(name);
  return action && action->isChecked();
}

// ---- commands built here whose work is elsewhere ----

void TForm1::MSelectAllClick() { KelvoraMView1->SelectAll(); }

void TForm1::MSelectNoneClick() { KelvoraMView1->Deselect(); }

void TForm1::PMViewClick() { SetFullView(true); }

// Arrow and Select are in no action group, so each of the two handlers sets both marks itself.
void TForm1::tbArrowClick() {
  Command("tbArrow")->setChecked(true);
  Command("tbSelect")->setChecked(false);
  // The whole set is emptied, not just miSelect: any other mouse interaction that was on ends as
  // well.
  MouseInteractSet = TKVMouseInteract{};
  ImageDraw->SetMouseInteract(MouseInteractSet);
}

void TForm1::tbSelectClick() {
  Command("tbSelect")->setChecked(true);
  Command("tbArrow")->setChecked(false);
  // Adds selecting to the interactions already in the set, unlike tbArrowClick, which replaces the
  // set.
  MouseInteractSet.Include(miSelect);
  ImageDraw->SetMouseInteract(MouseInteractSet);
}
