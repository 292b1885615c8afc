// The first start's language dialog: every way of closing applies the shown language once.
#include "app/language_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

TEST(FormLanguage, OffersEnglishAndRussianAndAppliesOnEveryClose) {
  std::vector<std::string> applied;
  TFormLanguage dialog(nullptr, [&](const std::string& name) { applied.push_back(name); });
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Select Language");
  ASSERT_EQ(dialog.ComboBoxLang->count(), 2);
  EXPECT_EQ(dialog.ComboBoxLang->itemText(0).toStdString(), "English");
  EXPECT_EQ(dialog.ComboBoxLang->itemText(1).toStdString(), "Russian");

  enum { kOk, kFrame, kEscape };
  for (int way : {kOk, kFrame, kEscape}) {
    SCOPED_TRACE(way);
    applied.clear();
    dialog.ComboBoxLang->setCurrentIndex(1);
    dialog.show();
    EXPECT_EQ(dialog.ComboBoxLang->currentText().toStdString(), "English");  // each showing starts there
    dialog.ComboBoxLang->setCurrentIndex(1);
    if (way == kOk) dialog.ButtonOk->click();
    if (way == kFrame) dialog.close();
    if (way == kEscape) QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(applied, std::vector<std::string>{"Russian"});
  }
}

// Shown before the main window, it stands in the middle of the desktop, wide enough for its title.
TEST(FormLanguage, CentredOnTheDesktopAndWideEnoughForItsTitle) {
  QWidget owner;
  owner.setGeometry(0, 0, 100, 100);
  TFormLanguage dialog(&owner, [](const std::string&) {});
  dialog.show();
  const QRect desktop = dialog.screen()->availableGeometry();
  EXPECT_LE((dialog.geometry().center() - desktop.center()).manhattanLength(), 4);
  EXPECT_GE(dialog.width(), dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) + TFormLanguage::kTitleButtonsRoom);
  for (QWidget* child : dialog.findChildren<QWidget*>())
    if (child->isVisible() && child->parentWidget() == &dialog) {
      EXPECT_TRUE(dialog.rect().contains(child->geometry()));
    }
  dialog.close();
}

}  // namespace
