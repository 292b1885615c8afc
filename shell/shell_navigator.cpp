/*
 * Runs a panel with a folder combo box, navigation buttons and a view menu, and ties them to a
 * shell list view. The combo box reports folder changes through its overridden methods: the folder
 * being left is pushed on history_, and the arrival takes it off again if it is the same folder.
 * Back pops an entry and sets suppressHistory_ while it loads, so that going back records nothing.
 * Event handlers may destroy the panel, so methods that run them take a life token and check it
 * before touching members again.
 */
#include "shell/shell_navigator.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <cstring>

#include "platform/popup_menu.h"
#include "shell/menu_button.h"
#include "shell/shell_list_view.h"
#include "shell/shell_namespace.h"
#include "shell/st_messages.h"

namespace {
constexpr int32_t kButtonTop = 6;
constexpr int32_t kButtonWidth = 23;
constexpr int32_t kButtonHeight = 22;

// An empty item list is the desktop; a null folder is not.
bool IsDesktopFolder(const TStShellItem* folder) { return folder && ILIsEmpty(folder->AbsolutePidl.get()); }

// A glyph of the program's resources; the XP forms hold the disabled image beside the glyph.
QImage GlyphResource(const char* name) { return QImage(QString(":/shell/%1.png").arg(name)); }
}  // namespace

// ---- TCbShellComboBox ----

TCbShellComboBox::TCbShellComboBox(TComponent* owner, TStCustomShellNavigator& navigator)
    : TStShellComboBox(owner), navigator_(navigator) {}

void TCbShellComboBox::Click() {
  // The click may run handlers that destroy this combo box, and navigator_ could not be read after
  // that.
  auto life = LifeToken();
  TStShellComboBox::Click();
  if (!life.expired()) navigator_.UpdateUpButton();
}

void TCbShellComboBox::DoFolderChanging(TStShellItem* folder) {
  TStShellComboBox::DoFolderChanging(folder);
  // The folder passed here is the one being left, not the one chosen.
  navigator_.FolderLeft(folder);
}

void TCbShellComboBox::DoFolderSelected(TStShellItem* folder) {
  // The history and the Back button are settled before the base method runs, the reverse of the
  // order in DoFolderChanging.
  navigator_.FolderArrived(folder);
  TStShellComboBox::DoFolderSelected(folder);
}

// ---- TStCustomShellNavigator ----

TStCustomShellNavigator::TStCustomShellNavigator(TComponent* owner) : TCustomPanel(owner) {
  SetBevelOuter(bvNone);
  SetAlign(alTop);
  // Just the height is set; the other bounds stay as they are.
  SetBounds(GetLeft(), GetTop(), GetWidth(), 35);
  SetShowHint(true);

  label_ = std::make_unique<TCbLabel>();
  label_->Name = "LookInLabel";
  label_->SetCaption(cbscNavLookInCaption);
  label_->SetParent(this);
  combo_ = std::make_unique<TCbShellComboBox>(nullptr, *this);
  combo_->Name = "ComboBox";
  combo_->SetWidth(220);
  combo_->SetParent(this);
  combo_->OnFolderSelected = [this](void* sender, TStShellItem* folder) { FolderSelected(sender, folder); };
  label_->SetFocusControl(combo_.get());
  PlaceComboBox();
  // The buttons are made in the order of their enum values and stay hidden until Layout places
  // them. Each handler captures its own kind by value.
  for (int32_t i = 0; i < 5; ++i) {
    auto button = std::make_unique<TCbSpeedButton>();
    button->SetParent(this);
    button->SetVisible(false);
    const auto kind = TCbNavigatorButtons(i);
    button->OnClick = [this, kind](void*) { ButtonClick(kind); };
    speedButtons_.push_back(std::move(button));
  }
}

TStCustomShellNavigator::~TStCustomShellNavigator() {
  if (listView_) {
    // The list view lives on without this navigator's combo box.
    TStCustomShellListView* view = listView_;
    // Cleared before the calls below, so that nothing they set off finds the view through this
    // navigator. The view must let go of the combo box while that still exists.
    listView_ = nullptr;
    RemoveFreeNotification(view);
    view->LinkRemoved(combo_.get(), combo_->Controller);
    view->SetComboBox(nullptr);
    view->SetRootFolder("");
    view->SetSpecialRootFolder(sfNone);
    view->Clear();
  }
  // The button refers to the menu, so it goes first.
  menuButton_.reset();
  viewMenu_.reset();
  history_.clear();
}

// The combo box starts 5 pixels after the label's text: with an offset of 10 and a label 40 wide
// it stands at 55.
void TStCustomShellNavigator::PlaceComboBox() {
  const TPoint extent = label_->TextExtent();
  label_->SetBounds(leftOffset_, 10, extent.x, extent.y);
  combo_->SetBounds(leftOffset_ + extent.x + 5, 6, combo_->GetWidth(), combo_->GetHeight());
}

void TStCustomShellNavigator::SetStyle(TCbNavigatorStyle style) {
  style_ = style;
  Layout();
}

void TStCustomShellNavigator::SetButtons(TCbNavigatorButtonsSet buttons) {
  buttons_ = buttons;
  Layout();
}

void TStCustomShellNavigator::SetLeftOffset(int32_t offset) {
  leftOffset_ = offset;
  // Comes before Layout, which measures its button positions from the combo box's right edge.
  PlaceComboBox();
  Layout();
}

// Null is allowed and just unties the current view. The old view is fully untied before the new
// one is stored.
void TStCustomShellNavigator::SetListView(TStCustomShellListView* view) {
  if (view == listView_) return;
  if (listView_) {
    RemoveFreeNotification(listView_);
    listView_->LinkRemoved(combo_.get(), combo_->Controller);
    // Must be read before the combo box gives up the view, while both controllers can still be
    // compared. If they shared one, the entries are listed again afterwards.
    const bool shared = combo_->Controller == listView_->Controller;
    listView_->SetComboBox(nullptr);
    combo_->SetListView(nullptr);
    if (shared) ControllerGone();
  }
  listView_ = view;
  combo_->SetListView(view);
  if (!view) return;
  // Makes the view report its own destruction, which Notification uses to drop the pointer.
  FreeNotification(view);
  view->SetComboBox(combo_.get());
  view->OpenDialogMode = true;
  combo_->FillCombo();  // with the list view's controller, as an open dialog lists folders
  combo_->DoClick();
}

void TStCustomShellNavigator::Notification(TComponent* component, TOperation operation) {
  TCustomPanel::Notification(component, operation);
  // The view is being destroyed, so it is not called here; just the pointers to it are dropped.
  if (operation == opRemove && component == listView_) {
    listView_ = nullptr;
    combo_->SetListView(nullptr);
    if (!combo_->Controller) ControllerGone();
  }
}

void TStCustomShellNavigator::ControllerGone() {
  // The entries were made with the list view's controller: list them again with one of our own.
  combo_->Controller = nullptr;
  combo_->FillCombo();
}

void TStCustomShellNavigator::SetOnFolderSelected(TStFolderSelectedEvent handler) {
  onFolderSelected_ = std::move(handler);
}

void TStCustomShellNavigator::FolderSelected(void* sender, TStShellItem* folder) {
  if (onFolderSelected_) onFolderSelected_(sender, folder);
}

void TStCustomShellNavigator::FolderLeft(TStShellItem* folder) {
  if (folder && !suppressHistory_) {  // nothing was shown before the first folder
    // A copy is stored, since the folder passed in is not the navigator's to keep.
    auto copy = std::make_unique<TStShellFolder>(nullptr);
    copy->Assign(*folder);
    history_.push_back(std::move(copy));
    // Lets FolderArrived take this entry back if the same folder is chosen again.
    justPushed_ = true;
  }
  UpdateUpButton();
  Button(nbBack).SetEnabled(!history_.empty());
}

// Choosing A while A is shown pushes A and pops it here again; going from A to B leaves A as the
// entry to go back to.
void TStCustomShellNavigator::FolderArrived(TStShellItem* folder) {
  // Choosing the folder already shown leaves nothing behind.
  if (justPushed_ && folder && !history_.empty() &&
      ILIsEqual(history_.back()->AbsolutePidl.get(), folder->AbsolutePidl.get()))
    history_.pop_back();
  // Cleared on each arrival, so that a later one without a push cannot remove an older entry.
  justPushed_ = false;
  Button(nbBack).SetEnabled(!history_.empty());
}

void TStCustomShellNavigator::UpdateUpButton() {
  TStCustomShellListView* view = combo_->GetListView();
  // The desktop has no level above it, so Up is disabled there.
  Button(nbMoveUp).SetEnabled(!view || !IsDesktopFolder(view->CurrentFolder()));
}

// ---- layout ----

void TStCustomShellNavigator::Layout() {
  // Everything is hidden first, so a button missing from buttons_ stays out of sight after a
  // change of set or style.
  for (auto& button : speedButtons_) button->SetVisible(false);
  if (menuButton_) menuButton_->SetVisible(false);
  const int32_t comboRight = combo_->GetLeft() + combo_->GetWidth();
  const bool xp = style_ == nsWinXP;
  auto place = [this](TCbNavigatorButtons kind, int32_t left, const char* glyph, int32_t glyphs) -> TCbSpeedButton* {
    TCbSpeedButton& button = Button(kind);
    button.SetBounds(left, kButtonTop, kButtonWidth, kButtonHeight);
    // The count tells how many images the glyph strip holds: 2 for the XP forms, 1 for the others.
    button.SetGlyph(GlyphResource(glyph), glyphs);
    button.SetVisible(true);
    return &button;
  };
  // Each button follows the one before it, or takes the given position when that one is not shown.
  auto rightOf = [](TCbSpeedButton* button, int32_t otherwise) {
    return button ? button->GetLeft() + button->GetWidth() : otherwise;
  };
  if (style_ == nsWin9x) {
    TCbSpeedButton* list = nullptr;
    if (buttons_.Contains(nbMoveUp)) {
      TCbSpeedButton* up = place(nbMoveUp, comboRight + 10, "MOVEUP", 1);
      up->SetFlat(false);
      up->SetHint(cbscNavHintMoveUp);
    }
    if (buttons_.Contains(nbNewFolder)) {
      // New Folder and List stand at fixed positions in this style and do not move with the combo
      // box.
      TCbSpeedButton* folder = place(nbNewFolder, 320, "NEWFOLDER", 1);
      folder->SetFlat(false);
      folder->SetHint(cbscNavHintNewFolder);
    }
    if (buttons_.Contains(nbList)) {
      list = place(nbList, 352, "LIST", 1);
      // List and Details share group 1, so one of them is down at a time, and List starts that
      // way.
      list->SetGroupIndex(1);
      list->SetDown(true);
    }
    if (buttons_.Contains(nbDetails)) {
      TCbSpeedButton* details = place(nbDetails, rightOf(list, comboRight + 102), "DETAILS", 1);
      details->SetGroupIndex(1);
      details->SetDown(false);
    }
  } else {
    TCbSpeedButton* back = nullptr;
    TCbSpeedButton* up = nullptr;
    TCbSpeedButton* folder = nullptr;
    if (buttons_.Contains(nbBack)) {
      back = place(nbBack, comboRight + 3, xp ? "XPBACK" : "BACK", xp ? 2 : 1);
      back->SetFlat(true);
      back->SetEnabled(!history_.empty());
      back->SetHint(cbscNavHintLastFolder);
    }
    if (buttons_.Contains(nbMoveUp)) {
      // The fallback offsets are where the buttons before would end: 3 + 23 = 26, then 49, then
      // 72. A button that is left out therefore leaves its place empty instead of moving the rest.
      up = place(nbMoveUp, rightOf(back, comboRight + 26), xp ? "XPMOVEUP" : "MOVEUP", xp ? 2 : 1);
      up->SetFlat(true);
      up->SetHint(cbscNavHintMoveUp);
    }
    if (buttons_.Contains(nbNewFolder)) {
      folder = place(nbNewFolder, rightOf(up, comboRight + 49), xp ? "XPNEWFOLDER" : "NEWFOLDER", xp ? 2 : 1);
      folder->SetFlat(true);
      folder->SetHint(cbscNavHintNewFolder);
    }
    if (buttons_.Contains(nbView)) {
      EnsureMenuButton();
      menuButton_->SetBounds(rightOf(folder, comboRight + 72), kButtonTop, 32, kButtonHeight);
      menuButton_->SetTabStop(false);
      menuButton_->SetHint(cbscNavHintViewMenu);
      const QImage glyph = GlyphResource(xp ? "XPVIEW" : "VIEW");
      // The XP strip's first image is the glyph.
      const QImage shown = xp ? glyph.copy(0, 0, glyph.width() / 2, glyph.height()) : glyph;
      TBitmap& bitmap = menuButton_->Glyph();
      // Four bytes per pixel match the RGB32 image, which allows whole rows to be copied. Each row
      // goes on its own, as the two may not lie equally spaced in memory.
      bitmap.SetPixelFormat(pf32bit);
      bitmap.SetSize(shown.width(), shown.height());
      const QImage rgb = shown.convertToFormat(QImage::Format_RGB32);
      for (int32_t y = 0; y < rgb.height(); ++y)
        std::memcpy(bitmap.ScanLine(y), rgb.constScanLine(y), size_t(rgb.width()) * 4);
      menuButton_->SetVisible(true);
    }
  }
  Invalidate();
}

void TStCustomShellNavigator::EnsureMenuButton() {
  // The button and its menu are made once, when nbView is first laid out; later layouts just move
  // the button.
  if (menuButton_) return;
  viewMenu_ = std::make_unique<TPopupMenu>();
  // The order must match the values of TViewStyle, because ViewMenuClick and CheckViewItem convert
  // between index and style by a plain cast.
  const char* captions[] = {cbscViewCaptionLargeIcon, cbscViewCaptionSmallIcon, cbscViewCaptionList, cbscViewCaptionDetails};
  // The menu is the group's parent and deletes it. The exclusive group keeps one style checked at
  // a time.
  auto* group = new QActionGroup(viewMenu_->Menu());
  group->setExclusive(true);
  for (int32_t i = 0; i < 4; ++i) {
    viewMenu_->Add(captions[i], [this, i](void*) { ViewMenuClick(i); });
    QAction* action = viewMenu_->Menu()->actions().at(i);
    action->setCheckable(true);
    group->addAction(action);
  }
  menuButton_ = std::make_unique<TCbMenuButton>();
  menuButton_->Name = "MenuButton";
  menuButton_->SetLook(mlFlat);
  menuButton_->SetMenu(viewMenu_.get());
  menuButton_->SetParent(this);
}

void TStCustomShellNavigator::CheckViewItem(TViewStyle style) {
  // There is no menu until the view button has been laid out once.
  if (!viewMenu_) return;
  viewMenu_->Menu()->actions().at(int(style))->setChecked(true);
}

// ---- actions ----

void TStCustomShellNavigator::ButtonClick(TCbNavigatorButtons button) {
  // A handler may refuse the built-in action through defaultAction or destroy the navigator, so
  // the token is tested before anything else is used.
  auto life = LifeToken();
  bool defaultAction = true;
  if (OnButtonClick) OnButtonClick(this, button, defaultAction);
  if (life.expired() || !defaultAction) return;
  TStCustomShellListView* view = combo_->GetListView();
  switch (button) {
    case nbBack: {
      if (history_.empty()) break;
      // Taken out of history_ first, so the folder stays alive in this local while the loading
      // below may change the history.
      std::unique_ptr<TStShellFolder> folder = std::move(history_.back());
      history_.pop_back();
      // Without this the folder being left would be pushed, and Back would swing between two
      // folders.
      suppressHistory_ = true;
      if (view) {
        view->LoadFolder(folder.get());
        if (!life.expired()) combo_->ListViewFolderChange(folder.get(), false);
      } else {
        // With no view, the combo box alone goes back, finding the entry by its display name.
        combo_->SetItemIndex(combo_->IndexOf(folder->DisplayName));
      }
      // Once the navigator is gone, its flag must not be written either.
      if (life.expired()) return;
      suppressHistory_ = false;
      Button(nbBack).SetEnabled(!history_.empty());
      UpdateUpButton();
      break;
    }
    case nbMoveUp:
      if (!view) break;
      view->MoveUpOneLevel();
      // The token is tested first, as moving up can run handlers. Reaching the desktop disables
      // the button.
      if (!life.expired() && IsDesktopFolder(view->CurrentFolder())) Button(nbMoveUp).SetEnabled(false);
      break;
    case nbNewFolder:
      if (view) view->AddFolder("");
      break;
    case nbList:
    case nbDetails:
      if (view) view->SetViewStyle(button == nbList ? vsList : vsReport);
      break;
    case nbView:
      break;
  }
}

void TStCustomShellNavigator::ViewMenuClick(int32_t index) {
  auto life = LifeToken();
  const auto style = TViewStyle(index);
  bool defaultAction = true;
  if (OnViewStyleChanging) OnViewStyleChanging(this, style, defaultAction);
  if (life.expired()) return;
  TStCustomShellListView* view = combo_->GetListView();
  if (defaultAction && view) {
    view->SetViewStyle(style);
    CheckViewItem(style);
  }
  // Done even when the handler refused the change, so the button returns to its flat look either
  // way.
  if (menuButton_) menuButton_->SetLook(mlFlat);
}

// ---- window ----

void TStCustomShellNavigator::WindowCreated() {
  SetCaption("");
  // The buttons get their places when the window is created, and a view already tied in is led to
  // the combo box's folder.
  Layout();
  if (combo_->GetListView()) combo_->DoClick();
}

void TStCustomShellNavigator::Paint() {
  TCustomPanel::Paint();
  // The first paint alone posts the message. FirstShown then runs from the message queue, after
  // painting has ended and not in the middle of it.
  if (painted_) return;
  painted_ = true;
  Invalidate();
  PostMessage(CBM_NAVIGATOR_SHOWN, 0, 0);
}

void TStCustomShellNavigator::Dispatch(TMessage& message) {
  if (message.Msg != CBM_NAVIGATOR_SHOWN) {
    TCustomPanel::Dispatch(message);
    return;
  }
  FirstShown();
}

void TStCustomShellNavigator::FirstShown() {
  TStCustomShellListView* view = combo_->GetListView();
  if (!view) return;
  auto life = LifeToken();
  // With nothing chosen yet, the first entry is taken, so that the click has a folder to show.
  if (combo_->GetItemIndex() < 0 && combo_->Count() > 0) combo_->SetItemIndex(0);
  combo_->DoClick();
  // The click can destroy the navigator or untie the view, so the view is fetched anew instead of
  // using the earlier pointer.
  if (life.expired() || !combo_->GetListView()) return;
  CheckViewItem(combo_->GetListView()->GetViewStyle());
}
