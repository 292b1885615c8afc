// The first start's language dialog: every way of closing applies the shown language once.
#include "app/language_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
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

}  // namespace
