// The dialog panel in a dialog and the folder browser on a real X server: every control inside its
// parent, none over another, every text whole. The pictures are kept in the test cache folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <string>

#include "shell/folder_browser.h"
#include "shell/menu_button.h"
#include "shell/shell_dialog_panel.h"
#include "tests/shell/shell_test_env.h"
#include "tests/support/screen_checks.h"

namespace {

bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

// Saving replaces a picture of the same name from an earlier run, and mkpath also succeeds when
// the folder is already there, so callers need no preparation.
void Keep(const QImage& image, const std::string& name) {
  const QString dir = QString(BRELLWICK_TEST_CACHE) + "/shell_dialog_panel";
  QDir().mkpath(dir);
  image.save(dir + "/" + QString::fromStdString(name) + ".png");
}

// The rectangle is in the parent's coordinates. Controls that only touch do not intersect: left 0
// with width 10 covers columns 0 to 9, and a neighbour at left 10 starts in the next one.
QRect Bounds(const TControl& control) {
  return QRect(control.GetLeft(), control.GetTop(), control.GetWidth(), control.GetHeight());
}

// The visible children of a control lie inside it and apart from each other.
void ExpectChildrenInsideAndApart(const TControl& parent, const std::string& what) {
  // The client area starts at 0,0 because the children's positions are relative to it.
  const QRect client(0, 0, parent.ClientWidth(), parent.ClientHeight());
  std::vector<const TControl*> shown;
  for (int32_t i = 0; i < parent.ControlCount(); ++i) {
    const TControl* child = parent.Controls(i);
    if (!child->GetVisible()) continue;
    shown.push_back(child);
    EXPECT_TRUE(client.contains(Bounds(*child))) << what << ": " << child->Name << " leaves its parent";
  }
  // Starting j after i compares each pair once and never a control with itself.
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(Bounds(*shown[i]).intersects(Bounds(*shown[j])))
          << what << ": " << shown[i]->Name << " overlaps " << shown[j]->Name;
}

// The ampersand only marks the shortcut letter and is not drawn, so "&Open" is measured as "Open".
int TextWidth(const QWidget& widget, QString text) {
  text.remove(QLatin1Char('&'));
  return QFontMetrics(widget.font()).horizontalAdvance(text);
}

void ExpectTextsFit(TStDialogPanel& panel, const std::string& what) {
  for (TCbLabel* label : {&panel.FileNameLabel(), &panel.FileTypeLabel(), &panel.Navigator().LookInLabel()}) {
    // A null label ends this function before the pointer is used below; the caller goes on with
    // its next check.
    ASSERT_NE(label->Label(), nullptr);
    // With its buddy the "&" marks a key instead of showing.
    EXPECT_EQ(label->Label()->buddy(), label->GetFocusControl()->AllocatedHandle()) << what << " " << label->Name;
    EXPECT_LE(TextWidth(*label->Label(), label->Label()->text()), label->GetWidth()) << what;
    EXPECT_LE(QFontMetrics(label->Label()->font()).height(), label->GetHeight()) << what;
    // The label ends before the control it names.
    EXPECT_LT(label->GetLeft() + label->GetWidth(), label->GetFocusControl()->GetLeft()) << what;
  }
  for (TCbPanelButton* button : {&panel.OpenButton(), &panel.CancelButton()}) {
    QPushButton* push = button->Button();
    // The text has to leave 8 pixels to spare across and 4 in height, so a button 75 wide may hold
    // a text of at most 67.
    EXPECT_LE(TextWidth(*push, push->text()) + 8, button->GetWidth()) << what << " " << button->Name;
    EXPECT_LE(QFontMetrics(push->font()).height() + 4, button->GetHeight()) << what << " " << button->Name;
  }
}

class DialogPanelOnX11 : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp returns before any file is made and keeps the test body from running.
    if (!OnX11()) GTEST_SKIP() << "needs an X server";
    base_ = ns_.Root() + "/pictures";
    MakeDir(base_);
    MakeDir(base_ + "/holiday");
    for (const char* name : {"beach.jpg", "notes.txt", "sunset at the lake.png"}) MakeFile(base_ + "/" + name, "x");
  }
  // Each test gets a new fixture object, so the namespace and the folder under its root are built
  // afresh for each test.
  TTestNamespace ns_;
  std::string base_;
};

TEST_F(DialogPanelOnX11, PanelInADialogAtTwoSizes) {
  for (const auto& [width, height] : {std::pair{426, 242}, std::pair{700, 500}}) {
    const std::string what = std::to_string(width) + "x" + std::to_string(height);
    // The dialog is declared before the panel, so the panel is destroyed first, while its parent
    // window still exists.
    QDialog dialog;
    dialog.resize(width, height);
    TStDialogPanel panel;
    // The start folder is given before the panel has a parent window; the path check below shows
    // that it still takes effect.
    panel.SetInitialDir(base_);
    panel.SetFilter("Pictures|*.jpg;*.png|Text|*.txt|All files|*.*");
    panel.SetParentWindow(&dialog);
    dialog.show();
    SettleOnScreen(dialog);
    // The bounds change once the dialog is already on screen, so it has to settle again before
    // positions are measured.
    panel.SetBounds(0, 0, width, height);
    SettleOnScreen(dialog);
    ASSERT_NE(panel.ListView(), nullptr);
    ASSERT_NE(panel.ListView()->CurrentFolder(), nullptr);
    EXPECT_EQ(panel.ListView()->CurrentFolder()->Path, base_);
    ExpectChildrenInsideAndApart(panel, what);
    ExpectChildrenInsideAndApart(panel.Navigator(), what + " navigator");
    ExpectTextsFit(panel, what);
    EXPECT_LE(panel.GetWidth(), dialog.width());
    EXPECT_LE(panel.GetHeight(), dialog.height());
    const QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(width, height));
    Keep(shot, "panel_" + what);
    // The Win9x row of buttons fits as well.
    panel.SetStyle(nsWin9x);
    SettleOnScreen(dialog, 5);
    ExpectChildrenInsideAndApart(panel.Navigator(), what + " win9x");
    Keep(dialog.grab().toImage(), "panel_win9x_" + what);
  }
}

TEST_F(DialogPanelOnX11, FolderBrowser) {
  TStBrowser browser;
  browser.SetSelectedFolder(base_);
  browser.Options = {boEditBox, boReturnOnlyDirs};
  browser.SetStatusText("Status");
  // The checks sit in OnShow because the dialog is open only while Execute runs.
  browser.OnShow = [&](void*) {
    ASSERT_NE(browser.DialogWindow, nullptr);
    QDialog& dialog = *browser.DialogWindow;
    SettleOnScreen(dialog);
    ExpectNamedSiblingsApart(dialog, true);
    for (QWidget* widget : dialog.findChildren<QWidget*>())
      if (widget->isVisible() && !widget->isWindow()) {
        // A child's geometry is relative to its parent, so it is compared with a rectangle of the
        // parent's size at 0,0. Windows are left out because theirs is in screen coordinates.
        EXPECT_TRUE(QRect(QPoint(0, 0), widget->parentWidget()->size()).contains(widget->geometry()))
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
      }
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
      EXPECT_LE(TextWidth(*button, button->text()) + 8, button->width());
    Keep(dialog.grab().toImage(), "folder_browser");
    // Rejecting the dialog lets Execute return, and makes it return false.
    dialog.reject();
  };
  EXPECT_FALSE(browser.Execute());
}

}  // namespace
