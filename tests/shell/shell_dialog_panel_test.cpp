// The navigator, the dialog panel and the menu button, offscreen over temporary folders.
#include "shell/shell_dialog_panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>

#include "platform/canvas.h"
#include "platform/popup_menu.h"
#include "platform/timer.h"
#include "shell/menu_button.h"
#include "shell/shell_navigator.h"
#include "tests/shell/shell_test_env.h"

namespace {

// Expected place of a button; left is compared only when visible is true, so hidden buttons carry
// 0.
struct Placed {
  int32_t left;
  bool visible;
};

// ---- navigator ----

class ShellNavigator : public ::testing::Test {
protected:
  // The empty entry creates the base folder first, since the other three need it as their parent.
  // The navigator and the list view are not yet connected; a test does that with SetListView.
  ShellNavigator() {
    base_ = ns_.Root() + "/nav";
    for (const char* dir : {"", "/a", "/b", "/c"}) MakeDir(base_ + dir);
    form_.resize(700, 500);
    nav_->SetParentWindow(&form_);
    view_->SetBounds(0, 40, 600, 400);
    view_->SetParentWindow(&form_);
    form_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form_));
  }
  // Gives an empty string while the view has no folder, so a failed navigation shows as a mismatch
  // and not as a null access.
  std::string Shown() { return view_->CurrentFolder() ? view_->CurrentFolder()->Path : std::string(); }

  TTestNamespace ns_;
  std::string base_;
  // Declared before the two controls, so they are destroyed while their parent window still
  // exists.
  QWidget form_;
  // Held by pointer so that a test can free the navigator or the list view first and look at the
  // survivor.
  std::unique_ptr<TStShellNavigator> nav_ = std::make_unique<TStShellNavigator>();
  std::unique_ptr<TStShellListView> view_ = std::make_unique<TStShellListView>();
};

TEST_F(ShellNavigator, ButtonsFollowTheStyle) {
  // The combo box's right edge is the origin for most expected positions below.
  const int32_t comboRight = nav_->ComboBox().GetLeft() + nav_->ComboBox().GetWidth();
  EXPECT_EQ(nav_->ComboBox().GetLeft(), nav_->LookInLabel().GetLeft() + nav_->LookInLabel().GetWidth() + 5);
  EXPECT_EQ(nav_->LookInLabel().GetLeft(), 10);
  nav_->SetStyle(nsWin9x);
  const std::map<TCbNavigatorButtons, Placed> win9x = {
      {nbBack, {0, false}}, {nbMoveUp, {comboRight + 10, true}}, {nbNewFolder, {320, true}},
      {nbList, {352, true}}, {nbDetails, {375, true}}};
  for (const auto& [kind, placed] : win9x) {
    EXPECT_EQ(nav_->Button(kind).GetVisible(), placed.visible) << int(kind);
    if (placed.visible) {
      EXPECT_EQ(nav_->Button(kind).GetLeft(), placed.left) << int(kind);
    }
  }
  EXPECT_TRUE(nav_->Button(nbList).GetDown());
  EXPECT_FALSE(nav_->Button(nbDetails).GetDown());
  EXPECT_FALSE(nav_->Button(nbMoveUp).GetFlat());
  EXPECT_TRUE(!nav_->MenuButton() || !nav_->MenuButton()->GetVisible());
  // Without the list button, details sits at combo right + 102.
  nav_->SetButtons({nbMoveUp, nbDetails});
  EXPECT_EQ(nav_->Button(nbDetails).GetLeft(), comboRight + 102);
  EXPECT_FALSE(nav_->Button(nbNewFolder).GetVisible());

  // The full set has to be put back first, because the previous call left only two buttons to lay
  // out.
  nav_->SetButtons({nbBack, nbMoveUp, nbNewFolder, nbList, nbDetails, nbView});
  nav_->SetStyle(nsWinXP);
  // The buttons stand 23 pixels apart, at 3, 26 and 49 past the combo box, and the menu button
  // follows at 49 + 23 = 72.
  const std::map<TCbNavigatorButtons, Placed> xp = {
      {nbBack, {comboRight + 3, true}}, {nbMoveUp, {comboRight + 26, true}}, {nbNewFolder, {comboRight + 49, true}},
      {nbList, {0, false}}, {nbDetails, {0, false}}};
  for (const auto& [kind, placed] : xp) {
    EXPECT_EQ(nav_->Button(kind).GetVisible(), placed.visible) << int(kind);
    if (placed.visible) {
      EXPECT_EQ(nav_->Button(kind).GetLeft(), placed.left) << int(kind);
    }
  }
  // The 32 x 16 strip holds two pictures of 16 x 16 side by side.
  EXPECT_EQ(nav_->Button(nbBack).GetNumGlyphs(), 2);
  EXPECT_EQ(nav_->Button(nbBack).GetGlyph().size(), QSize(32, 16));
  EXPECT_FALSE(nav_->Button(nbBack).GetEnabled());  // nothing visited yet
  ASSERT_NE(nav_->MenuButton(), nullptr);
  EXPECT_TRUE(nav_->MenuButton()->GetVisible());
  EXPECT_EQ(nav_->MenuButton()->GetLeft(), comboRight + 72);
  EXPECT_EQ(nav_->MenuButton()->GetWidth(), 32);
  EXPECT_EQ(nav_->MenuButton()->Glyph().GetWidth(), 16);
  // Without back, up moves left; without new folder the menu button keeps its own place.
  nav_->SetButtons({nbMoveUp, nbView});
  EXPECT_EQ(nav_->Button(nbMoveUp).GetLeft(), comboRight + 26);
  EXPECT_EQ(nav_->MenuButton()->GetLeft(), comboRight + 72);
  nav_->SetLeftOffset(40);
  EXPECT_EQ(nav_->LookInLabel().GetLeft(), 40);
  // 220 is the combo box's width, so the button is still 26 past its right edge after the whole
  // row has moved.
  EXPECT_EQ(nav_->Button(nbMoveUp).GetLeft(), nav_->ComboBox().GetLeft() + 220 + 26);
}

TEST_F(ShellNavigator, BackReturnsThroughTheFoldersLeft) {
  nav_->SetListView(view_.get());
  EXPECT_TRUE(nav_->History().empty());  // the first folder leaves nothing behind
  // Four folders are shown in turn and the three left on the way are remembered: base, a, b. Back
  // takes them from the end, giving b, a and then base, after which the button is disabled.
  for (const char* dir : {"", "/a", "/b", "/c"}) view_->SetRootFolder(base_ + dir);
  ASSERT_EQ(Shown(), base_ + "/c");
  EXPECT_EQ(nav_->History().size(), 3u);
  EXPECT_TRUE(nav_->Button(nbBack).GetEnabled());
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    nav_->Button(nbBack).DoClick();
    seen.push_back(Shown());
    // The combo box has to follow each step back, or its selection would name a folder no longer
    // shown.
    EXPECT_EQ(nav_->ComboBox().CurrentFolder()->Path, Shown());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{base_ + "/b", base_ + "/a", base_}));
  EXPECT_FALSE(nav_->Button(nbBack).GetEnabled());
  // Going back added nothing; leaving again pushes the folder shown, not the one left earlier.
  view_->SetRootFolder(base_ + "/b");
  ASSERT_EQ(nav_->History().size(), 1u);
  EXPECT_EQ(nav_->History().back()->Path, base_);
  // Up one level goes to the parent and is remembered.
  nav_->Button(nbMoveUp).DoClick();
  EXPECT_EQ(Shown(), base_);
  EXPECT_EQ(nav_->History().back()->Path, base_ + "/b");
}

TEST_F(ShellNavigator, ButtonEventsCanCancelTheAction) {
  nav_->SetListView(view_.get());
  view_->SetRootFolder(base_);
  view_->SetViewStyle(vsList);
  std::vector<TCbNavigatorButtons> reported;
  // Captured by reference, so changing it later alters the handler's answer without installing a
  // new one.
  bool allow = false;
  nav_->OnButtonClick = [&](void* sender, TCbNavigatorButtons button, bool& defaultAction) {
    EXPECT_EQ(sender, nav_.get());
    reported.push_back(button);
    defaultAction = allow;
  };
  nav_->SetStyle(nsWin9x);
  nav_->Button(nbDetails).DoClick();
  EXPECT_EQ(reported, std::vector<TCbNavigatorButtons>{nbDetails});
  EXPECT_EQ(view_->GetViewStyle(), vsList);
  allow = true;
  nav_->Button(nbDetails).DoClick();
  EXPECT_EQ(view_->GetViewStyle(), vsReport);
  // The two style buttons follow the view's style: the one just applied is down and the other is
  // released.
  EXPECT_TRUE(nav_->Button(nbDetails).GetDown());
  EXPECT_FALSE(nav_->Button(nbList).GetDown());
  nav_->Button(nbList).DoClick();
  EXPECT_EQ(view_->GetViewStyle(), vsList);

  // The view menu: the event may refuse; the item is checked only when the style changes.
  nav_->SetStyle(nsWin2k);
  ASSERT_NE(nav_->ViewMenu(), nullptr);
  std::vector<TViewStyle> asked;
  nav_->OnViewStyleChanging = [&](void*, TViewStyle style, bool& defaultAction) {
    asked.push_back(style);
    defaultAction = style != vsIcon;
  };
  // Set by hand to the look of a button whose menu is open, so that the return to flat can be seen
  // even for a refused style.
  nav_->MenuButton()->SetLook(mlSunken);
  // The first entry asks for vsIcon, which the handler refuses, and the fourth asks for vsReport,
  // which it allows.
  nav_->ViewMenu()->Items(0)->Click();
  EXPECT_EQ(view_->GetViewStyle(), vsList);
  EXPECT_EQ(nav_->MenuButton()->GetLook(), mlFlat);
  nav_->ViewMenu()->Items(3)->Click();
  EXPECT_EQ(view_->GetViewStyle(), vsReport);
  EXPECT_TRUE(nav_->ViewMenu()->Menu()->actions().at(3)->isChecked());
  EXPECT_FALSE(nav_->ViewMenu()->Menu()->actions().at(0)->isChecked());
  EXPECT_EQ(asked, (std::vector<TViewStyle>{vsIcon, vsReport}));
}

TEST_F(ShellNavigator, NewFolderAndUpToTheDesktop) {
  nav_->SetListView(view_.get());
  view_->SetRootFolder(base_);
  nav_->Button(nbNewFolder).DoClick();
  // The folder may appear only after events have run, so the disk is polled instead of checked
  // right after the click.
  EXPECT_TRUE(PumpUntil([&] { return std::filesystem::is_directory(base_ + "/New Folder"); }));
  view_->SetSpecialRootFolder(sfDesktop);
  // Setting the index only selects the entry; the click that follows is what acts on it. The
  // topmost entry has no parent, so moving up is disabled.
  nav_->ComboBox().SetItemIndex(0);
  nav_->ComboBox().DoClick();
  EXPECT_FALSE(nav_->Button(nbMoveUp).GetEnabled());
}

// The combo box is part of the navigator, so the list view must drop its pointer to it when the
// navigator goes. The root folder and the rows are cleared along with it.
TEST_F(ShellNavigator, FreedBeforeItsListViewDetachesIt) {
  nav_->SetListView(view_.get());
  view_->SetRootFolder(base_);
  ASSERT_EQ(view_->GetComboBox(), &nav_->ComboBox());
  nav_.reset();
  EXPECT_EQ(view_->GetComboBox(), nullptr);
  EXPECT_EQ(view_->GetRootFolder(), "");
  EXPECT_EQ(view_->GetSpecialRootFolder(), sfNone);
  EXPECT_EQ(view_->GetItemCount(), 0);
  // The list view goes on working on its own.
  view_->SetRootFolder(base_);
  // The folders a, b and c, read again without any navigator.
  EXPECT_EQ(view_->GetItemCount(), 3);
  Pump(50);  // not a wait for an event: what the views posted runs, and nothing breaks
}

// The opposite order of destruction: both the navigator and its combo box hold the list view and
// have to forget it.
TEST_F(ShellNavigator, ListViewFreedFirstIsForgotten) {
  nav_->SetListView(view_.get());
  view_->SetRootFolder(base_);
  view_.reset();
  EXPECT_EQ(nav_->GetListView(), nullptr);
  EXPECT_EQ(nav_->ComboBox().GetListView(), nullptr);
  nav_->Button(nbMoveUp).DoClick();  // no list view: nothing happens
  nav_->ComboBox().Repaint();
  Pump(30);  // not a wait for an event: the posted paints run without a list view
}

// ---- menu button ----

TColor Rgb(TColor color) { return ColorToRGB(color); }

TEST(CbMenuButton, FramesAndTransparentGlyph) {
  QWidget form;
  form.resize(100, 60);
  TCbMenuButton button;
  button.SetBounds(0, 0, 32, 22);
  button.SetParentWindow(&form);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // A 4 x 4 glyph: magenta key colour around a black centre 2 x 2 and one red pixel.
  TBitmap& glyph = button.Glyph();
  // Format and size come before the drawing, as the pixels are set on the bitmap of that size.
  glyph.SetPixelFormat(pf24bit);
  glyph.SetSize(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) glyph.Canvas().SetPixel(x, y, TColor(0xFF00FF));
  glyph.Canvas().SetPixel(1, 1, clBlack);
  glyph.Canvas().SetPixel(2, 2, clBlack);
  glyph.Canvas().SetPixel(3, 3, clRed);
  // Expected colours of the two lit and the two shaded edges, and how far the glyph moves down.
  struct Case {
    TCbMenuButtonLook look;
    TColor topLeft, bottomRight;
    int glyphShift;
  };
  const Case cases[] = {{mlRaised, clBtnHighlight, clBtnShadow, 0},
                        {mlSunken, clBtnShadow, clBtnHighlight, 1},
                        {mlFlat, clBtnFace, clBtnFace, 0}};
  for (const Case& c : cases) {
    button.SetLook(c.look);
    // Paints at once, so the surface read next already has the new look.
    button.Repaint();
    const TBitmap& surface = button.WindowSurface();
    auto pixel = [&](int x, int y) {
      const QRgb p = surface.DrawingImage().pixel(x, y);
      // Qt packs a pixel with red in the high colour byte, TColor with red in the lowest, so the
      // channels are put together again. Pure red is 0xFF0000 in the one and 0x0000FF in the
      // other.
      return TColor(qRed(p) | qGreen(p) << 8 | qBlue(p) << 16);
    };
    EXPECT_EQ(pixel(0, 0), Rgb(c.topLeft)) << int(c.look);
    EXPECT_EQ(pixel(15, 0), Rgb(c.topLeft)) << int(c.look);
    EXPECT_EQ(pixel(0, 10), Rgb(c.topLeft)) << int(c.look);
    // The button is 32 x 22, so its last column is 31 and its last row 21. The corners where the
    // two colours meet are not sampled.
    EXPECT_EQ(pixel(31, 10), Rgb(c.bottomRight)) << int(c.look);
    EXPECT_EQ(pixel(15, 21), Rgb(c.bottomRight)) << int(c.look);
    EXPECT_EQ(pixel(5, 5), Rgb(clBtnFace)) << int(c.look);
    // Centred: the glyph's origin at (14, 9), one pixel lower when sunken.
    const int ox = 14, oy = 9 + c.glyphShift;
    // The origin comes from (32 - 4) / 2 = 14 and (22 - 4) / 2 = 9. Glyph pixel (1, 1) is black
    // and (3, 3) is red, so both colour and position are covered.
    EXPECT_EQ(pixel(ox + 1, oy + 1), Rgb(clBlack)) << int(c.look);
    EXPECT_EQ(pixel(ox + 3, oy + 3), Rgb(clRed)) << int(c.look);
    EXPECT_EQ(pixel(ox, oy), Rgb(clBtnFace)) << int(c.look);  // key colour left out
    EXPECT_EQ(pixel(ox + 2, oy + 1), Rgb(clBtnFace)) << int(c.look);
  }
  button.SetShowGlyph(false);
  button.SetLook(mlFlat);
  button.Repaint();
  // Point (15, 10) is where the black glyph pixel (1, 1) was drawn, so matching the bare face at
  // (5, 5) proves the glyph gone. The mask removes the alpha byte.
  EXPECT_EQ(button.WindowSurface().DrawingImage().pixel(15, 10) & 0xFFFFFF,
            button.WindowSurface().DrawingImage().pixel(5, 5) & 0xFFFFFF);
}

TEST(CbMenuButton, PressHoverAndMenu) {
  QWidget form;
  form.resize(200, 100);
  TCbMenuButton button;
  button.SetBounds(10, 10, 32, 22);
  button.SetParentWindow(&form);
  form.show();
  TPopupMenu menu;
  menu.Add("one", nullptr);
  button.SetMenu(&menu);
  TPoint shownAt{-1, -1};
  // Takes the place of the real popup. The checks inside run while the menu counts as open, the
  // only time the sunken look can be seen.
  button.PopupMenuAt = [&](TPopupMenu& m, TPoint at) {
    EXPECT_EQ(m.PopupComponent, &button);
    EXPECT_EQ(button.GetLook(), mlSunken);
    shownAt = at;
  };
  int clicks = 0;
  button.OnClick = [&](void*) { ++clicks; };
  button.SetLook(mlFlat);
  QWidget* window = button.AllocatedHandle();
  // Entering the flat button raises it and starts the timer that later notices the mouse leaving.
  QTest::mouseMove(window, QPoint(5, 5));
  EXPECT_EQ(button.GetLook(), mlRaised);
  EXPECT_TRUE(button.Timer().GetEnabled());
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(clicks, 1);
  // The button is 22 high, so the menu opens at its lower left corner in screen coordinates.
  EXPECT_EQ(shownAt, button.ClientToScreen(TPoint{0, 22}));
  EXPECT_EQ(button.GetLook(), mlFlat);  // the menu closed without a choice
  // The timer turns a raised button flat once the mouse has left it.
  button.SetLook(mlRaised);
  // The timer reads the cursor through this source, so the test decides where the mouse is without
  // moving a real one.
  SetCursorPosSource([&] { return button.ClientToScreen(TPoint{5, 5}); });
  ASSERT_TRUE(button.Timer().GetEnabled());
  // Calls the handler directly, so three ticks pass without waiting; with the cursor inside, none
  // of them may flatten the button.
  for (int tick = 0; tick < 3; ++tick) button.Timer().GetOnTimer()(&button.Timer());
  EXPECT_EQ(button.GetLook(), mlRaised);
  // 100 lies beyond the width of 32. This time the running timer has to fire by itself within the
  // two seconds allowed.
  SetCursorPosSource([&] { return button.ClientToScreen(TPoint{100, 5}); });
  EXPECT_TRUE(PumpUntil([&] { return button.GetLook() == mlFlat; }, 2000));
  EXPECT_FALSE(button.Timer().GetEnabled());
  // The function refers to the local button, so it must be removed before the button goes out of
  // scope.
  SetCursorPosSource({});
}

// ---- dialog panel ----

class DialogPanel : public ::testing::Test {
protected:
  // The panel gets its folder but no parent window yet, so a test can still change settings before
  // calling Show. The folder v1.2 has a dot in its name for the extension checks.
  DialogPanel() {
    base_ = ns_.Root() + "/files";
    for (const char* dir : {"", "/sub", "/v1.2", "/sub/deeper"}) MakeDir(base_ + dir);
    for (const char* file : {"/a.txt", "/b.txt", "/c.bmp", "/sub/d.txt"}) MakeFile(base_ + file, "x");
    dialog_.resize(426, 242);
    panel_->SetInitialDir(base_);
  }
  void Show() {
    panel_->SetParentWindow(&dialog_);
    dialog_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
  }
  // Valid only after Show, since the panel has no list view before it has a window.
  TCbShellListView& View() { return *panel_->ListView(); }
  std::string Shown() { return View().CurrentFolder() ? View().CurrentFolder()->Path : std::string(); }
  // Takes the path a user takes, text first and then the button; the outcome is read from the
  // dialog's result and the panel's file name.
  void Open(const std::string& text) {
    panel_->FileNameEdit().SetText(text);
    panel_->OpenButton().DoClick();
  }
  // Captions in row order, so comparing them checks the sorting as well as the filter.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t row = 0; row < View().GetItemCount(); ++row) names.push_back(View().RowItem(row)->DisplayName);
    return names;
  }
  int32_t RowOf(const std::string& name) { return View().FindCaption(0, name, false, true, false); }

  TTestNamespace ns_;
  std::string base_;
  // Declared before the panel, so at the end of a test the panel is destroyed first.
  QDialog dialog_;
  std::unique_ptr<TStDialogPanel> panel_ = std::make_unique<TStDialogPanel>();
};

TEST_F(DialogPanel, LaysOutItsControlsAndAppliesTheSettingsOnceShown) {
  panel_->SetFilter("Images|*.bmp;*.jpg|All|*.*");
  panel_->SetFileName("start");
  // The filter, name and folder set so far have to be kept by the panel until its window exists
  // and the list can take them.
  EXPECT_EQ(panel_->ListView(), nullptr);
  Show();
  ASSERT_NE(panel_->ListView(), nullptr);
  EXPECT_EQ(Shown(), base_);
  // Placed as the window's size gives, which keeps the list's right edge beyond Cancel's.
  const int32_t width = 426, height = 242;
  TCbPanelButton& cancel = panel_->CancelButton();
  EXPECT_EQ(View().GetLeft(), 8);
  EXPECT_EQ(View().GetTop(), 35);
  // In the 426 x 242 dialog Cancel stands at left 426 - 89 = 337 and top 242 - 32 = 210; the other
  // controls of the lower rows are placed from it.
  EXPECT_EQ(cancel.GetTop(), height - 32);
  EXPECT_EQ(cancel.GetLeft(), width - 89);
  // The width is Cancel's right edge, but the list starts at 8, so it ends 8 pixels further right
  // than the button.
  EXPECT_EQ(View().GetWidth(), cancel.GetLeft() + cancel.GetWidth());
  EXPECT_EQ(panel_->FileTypeComboBox().GetTop(), cancel.GetTop() + 1);
  const int32_t fieldLeft = panel_->FileTypeComboBox().GetLeft();
  // The fields start at 81 unless the label needs more room: a label 70 wide gives 8 + 70 + 6 =
  // 84.
  EXPECT_EQ(fieldLeft, std::max(81, 8 + panel_->FileTypeLabel().GetWidth() + 6));
  EXPECT_EQ(panel_->FileNameEdit().GetLeft(), fieldLeft);
  EXPECT_EQ(panel_->FileTypeComboBox().GetWidth(), cancel.GetLeft() - fieldLeft - 20);
  EXPECT_EQ(panel_->FileNameEdit().GetTop(), panel_->FileTypeComboBox().GetTop() - 31);
  EXPECT_EQ(panel_->OpenButton().GetTop(), panel_->FileNameEdit().GetTop());
  EXPECT_EQ(panel_->OpenButton().GetHeight(), panel_->FileNameEdit().GetHeight() + 2);
  // With Cancel at 210 the type box is at 211 and the name edit at 211 - 31 = 180, so the list
  // runs from 35 down to 170.
  EXPECT_EQ(View().GetTop() + View().GetHeight(), panel_->FileNameEdit().GetTop() - 10);
  EXPECT_EQ(panel_->FileNameLabel().GetTop(), panel_->FileNameEdit().GetTop() + 5);
  EXPECT_TRUE(panel_->OpenButton().Button()->isDefault());
  EXPECT_EQ(panel_->OpenButton().Button()->text().toStdString(), "&Open");
  EXPECT_EQ(panel_->FileNameEdit().LineEdit()->text().toStdString(), "start");
  EXPECT_EQ(View().GetViewStyle(), vsList);
  EXPECT_EQ(panel_->FileNameEdit().GetTabOrder(), 0);
  EXPECT_EQ(View().GetTabOrder(), 5);
  // The filter: descriptions in the box, the first chosen and applied.
  ASSERT_EQ(panel_->FileTypeComboBox().Count(), 2);
  EXPECT_EQ(panel_->FileTypeComboBox().Item(1), "All");
  // Each entry keeps its masks joined by the semicolon, at the same index as its description in
  // the box.
  EXPECT_EQ(panel_->Masks(), (std::vector<std::string>{"*.bmp;*.jpg", "*.*"}));
  // The filter hides the text files but leaves both folders, so that the user can still move
  // through them.
  EXPECT_EQ(Names(), (std::vector<std::string>{"sub", "v1.2", "c.bmp"}));
  panel_->FileTypeComboBox().SetItemIndex(1);
  // Setting the index from code is followed by an explicit change notice, which is what applies
  // the mask.
  panel_->DoComboBoxChange();
  EXPECT_EQ(View().GetFileFilter(), "*.*");
  EXPECT_TRUE(View().GetFiltered());
  // Two folders and three files.
  EXPECT_EQ(View().GetItemCount(), 5);
  // Growing moves the bottom row; shrinking stops at 426 x 242.
  panel_->SetBounds(0, 0, 700, 500);
  EXPECT_EQ(cancel.GetTop(), 500 - 32);
  EXPECT_EQ(cancel.GetLeft(), 700 - 89);
  EXPECT_EQ(View().GetWidth(), cancel.GetLeft() + cancel.GetWidth());
  EXPECT_EQ(View().GetTop() + View().GetHeight(), panel_->FileNameEdit().GetTop() - 10);
  panel_->SetBounds(0, 0, 300, 100);
  EXPECT_EQ(panel_->GetWidth(), 426);
  EXPECT_EQ(panel_->GetHeight(), 242);
}

TEST_F(DialogPanel, AFilterEndingInADescriptionFiltersNothingForIt) {
  panel_->SetFilter("Images|*.bmp|All");
  Show();
  EXPECT_EQ(View().GetItemCount(), 3);
  panel_->FileTypeComboBox().SetItemIndex(1);
  panel_->DoComboBoxChange();
  // The last description has no mask after it, so choosing it switches filtering off instead of
  // applying an empty mask.
  EXPECT_FALSE(View().GetFiltered());
  EXPECT_EQ(View().GetItemCount(), 5);
}

TEST_F(DialogPanel, OpenTakesFoldersMasksAndFileNames) {
  // Added only when the last part of the typed name has no extension: v1.2/report becomes
  // report.txt, while notes.md stays. Neither file exists, so Open accepts names that are not on
  // disk.
  panel_->DefaultExt = "txt";
  int opened = 0;
  panel_->OnOpenButtonClick = [&](void* sender, bool&) {
    EXPECT_EQ(sender, &panel_->OpenButton());
    ++opened;
  };
  Show();
  // The rows run in sequence on one panel, so each starts in the folder the previous one left:
  // "sub" goes down and ".." comes back. For a folder, edit is the text that remains afterwards;
  // for a file, fileName is the full path chosen.
  struct Case {
    std::string text, folder, edit, fileName;
    int result;
  };
  const std::string abs = base_ + "/sub/deeper";
  const Case cases[] = {
      {".", base_, "", "", 0},
      {"sub", base_ + "/sub", "sub", "", 0},
      {"..", base_, "", "", 0},
      {abs, abs, abs, "", 0},
      {"/", "/", "", "", 0},
      {base_, base_, base_, "", 0},
      {"v1.2/report", base_, "", base_ + "/v1.2/report.txt", 1},
      {"b.txt", base_, "", base_ + "/b.txt", 1},
      {base_ + "/sub/d.txt", base_, "", base_ + "/sub/d.txt", 1},
      {"notes.md", base_, "", base_ + "/notes.md", 1},
  };
  for (const Case& c : cases) {
    // The result of an accepted row would otherwise remain and make a following folder row look
    // like an accepted file.
    dialog_.setResult(0);
    const int before = opened;
    Open(c.text);
    EXPECT_EQ(Shown(), c.folder) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(panel_->FileNameEdit().GetText(), c.edit) << c.text;
      EXPECT_EQ(opened, before) << c.text;
    } else {
      EXPECT_EQ(panel_->GetFileName(), c.fileName) << c.text;
      // An accepted name is written back to the edit as a full path, which is why these rows don't
      // use the edit column.
      EXPECT_EQ(panel_->FileNameEdit().GetText(), c.fileName) << c.text;
      EXPECT_EQ(opened, before + 1) << c.text;
    }
    EXPECT_EQ(dialog_.result(), c.result) << c.text;
  }
  // A folder typed relative to the one shown, and the "v1.2" of the folder path does not count
  // as an extension.
  panel_->SetInitialDir(base_ + "/v1.2");
  // The panel is already shown, so the new initial folder takes effect at once and the name is
  // completed from it.
  Open("report");
  EXPECT_EQ(panel_->GetFileName(), base_ + "/v1.2/report.txt");
  // A mask filters the list and opens nothing.
  panel_->SetInitialDir(base_);
  Open("*.txt");
  EXPECT_EQ(View().GetFileFilter(), "*.txt");
  EXPECT_TRUE(View().GetFiltered());
  EXPECT_EQ(Names(), (std::vector<std::string>{"sub", "v1.2", "a.txt", "b.txt"}));
  // The event may keep the dialog open.
  panel_->OnOpenButtonClick = [](void*, bool& defaultAction) { defaultAction = false; };
  dialog_.setResult(0);
  Open("a.txt");
  // The file name is settled before the handler is asked, so it is set although the dialog stays
  // open.
  EXPECT_EQ(panel_->GetFileName(), base_ + "/a.txt");
  EXPECT_EQ(dialog_.result(), 0);
}

TEST_F(DialogPanel, CancelAndTheKeysOfTheDefaultButtons) {
  Show();
  dialog_.activateWindow();
  // Key presses for the default buttons depend on an active window and a focused edit, so both are
  // arranged before any key is sent.
  QApplication::setActiveWindow(&dialog_);
  EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &dialog_; }));
  bool allowCancel = false;
  int cancels = 0;
  panel_->OnCancelButtonClick = [&](void* sender, bool& defaultAction) {
    EXPECT_EQ(sender, &panel_->CancelButton());
    ++cancels;
    defaultAction = allowCancel;
  };
  QLineEdit* edit = panel_->FileNameEdit().LineEdit();
  edit->setFocus();
  // Escape reaches the Cancel button, whose handler refuses the first time; the result stays 0.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(dialog_.result(), 0);
  allowCancel = true;
  dialog_.show();
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(cancels, 2);
  // Cancelling ends the dialog with 2, opening a file with 1, and 0 means that it was not closed
  // by either.
  EXPECT_EQ(dialog_.result(), 2);
  // Enter presses Open.
  dialog_.show();
  // Cancel has closed the dialog, so activation and focus are set up again. The result still holds
  // 2 from before, so the 1 below can only come from Enter.
  QApplication::setActiveWindow(&dialog_);
  edit->setFocus();
  edit->setText("a.txt");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(panel_->GetFileName(), base_ + "/a.txt");
  EXPECT_EQ(dialog_.result(), 1);
}

TEST_F(DialogPanel, ClickedFilesGoToTheEdit) {
  Show();
  int dblClicks = 0;
  panel_->OnItemDblClick = [&](void*, bool&) { ++dblClicks; };
  // Row numbers hold only for the folder shown; after moving into sub the row of d.txt is looked
  // up afresh.
  const int32_t a = RowOf("a.txt"), b = RowOf("b.txt"), sub = RowOf("sub");
  ASSERT_GE(a, 0);
  // Selection and focus are set by hand, because DoClick reports a click without choosing a row.
  View().SetSelected(a, true);
  View().SetItemFocused(a);
  View().DoClick();
  EXPECT_EQ(panel_->FileNameEdit().GetText(), "a.txt");
  View().SetSelected(b, true);
  View().SetItemFocused(b);
  View().DoClick();
  // Several files are written in quotes, each followed by a blank, with the focused one first:
  // b.txt was clicked last and leads, although a.txt has the earlier row.
  EXPECT_EQ(panel_->FileNameEdit().GetText(), "\"b.txt\" \"a.txt\" ");
  EXPECT_EQ(panel_->SelectedFiles(), (std::vector<std::string>{base_ + "/b.txt", base_ + "/a.txt"}));
  // A folder focused leaves the edit alone; double-clicking it clears the edit and opens it.
  View().SetSelected(a, false);
  View().SetSelected(b, false);
  View().SetSelected(sub, true);
  View().SetItemFocused(sub);
  View().DoClick();
  EXPECT_EQ(panel_->FileNameEdit().GetText(), "\"b.txt\" \"a.txt\" ");
  // Opening a folder clears the edit, so names picked in the old folder can't be taken for files
  // in the new one.
  View().DoDblClick();
  EXPECT_EQ(panel_->FileNameEdit().GetText(), "");
  EXPECT_EQ(Shown(), base_ + "/sub");
  // Double-clicking a file opens it.
  const int32_t d = RowOf("d.txt");
  View().SetSelected(d, true);
  View().SetItemFocused(d);
  View().DoDblClick();
  // The event fires for both double clicks, the one on the folder and the one on the file.
  EXPECT_EQ(dblClicks, 2);
  EXPECT_EQ(panel_->GetFileName(), base_ + "/sub/d.txt");
  EXPECT_EQ(dialog_.result(), 1);
}

TEST_F(DialogPanel, FreedWhileShownAndRecreated) {
  Show();
  // Taking the parent away and giving it back makes the panel set up its window again, and the
  // initial folder has to be applied a second time.
  panel_->SetParentWindow(nullptr);
  panel_->SetParentWindow(&dialog_);
  EXPECT_TRUE(PumpUntil([&] { return Shown() == base_; }));
  EXPECT_EQ(Shown(), base_);
  // Freed while the dialog is still visible, unlike the other tests, where the panel lasts until
  // the fixture ends.
  panel_.reset();
  Pump(30);  // not a wait for an event: what the freed panel posted runs, and nothing breaks
}

}  // namespace
