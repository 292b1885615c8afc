// The window and its dialogs in Russian on a real X server: each is saved as a picture for a person
// to look at (scripts/screenshot.sh), and no label or button may cut its text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/brightness_dialog.h"
#include "app/resize_dialog.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/update_dialog.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "tests/app/window_fixture.h"
#include "tests/support/screen_checks.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Labels and buttons whose text is wider than the room they have.
std::vector<std::string> CutTexts(QWidget& window) {
  std::vector<std::string> cut;
  for (QWidget* child : window.findChildren<QWidget*>()) {
    if (!child->isVisible()) continue;
    QString text;
    int room = 0;
    if (auto* label = qobject_cast<QLabel*>(child); label && !label->wordWrap()) {
      text = label->text();
      room = label->contentsRect().width();
    } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
      text = button->text();
      room = button->width() - 6;
    } else {
      continue;
    }
    text.remove('&');
    if (text.isEmpty() || text.contains('<')) continue;
    if (child->fontMetrics().horizontalAdvance(text) > room)
      cut.push_back(window.objectName().toStdString() + ": " + text.toStdString());
    // A widget that reaches outside its parent is cut by it, whatever room it has itself.
    if (QWidget* parent = child->parentWidget(); parent && !parent->rect().contains(child->geometry()))
      cut.push_back(window.objectName().toStdString() + ": " + text.toStdString() + " reaches outside");
  }
  return cut;
}

std::string ShotPath(const std::string& name) {
  const char* folder = std::getenv("BRELLWICK_SCREENSHOTS");
  if (!folder || !*folder) return {};
  std::filesystem::create_directories(folder);
  return std::string(folder) + "/" + name + ".png";
}

void SaveShot(QWidget& window, const std::string& name) {
  if (const std::string path = ShotPath(name); !path.empty()) window.grab().save(QString::fromStdString(path));
}

// The whole screen: a dialog together with the window behind it.
void SaveScreenShot(QWidget& window, const std::string& name) {
  if (const std::string path = ShotPath(name); !path.empty())
    window.screen()->grabWindow(0).save(QString::fromStdString(path));
}

}  // namespace

class ScreenshotsOnX11 : public TAppWindowTest {};

TEST_F(ScreenshotsOnX11, RussianWindowAndDialogsShowTheirTextsWhole) {
  WriteLanguage("Russian", ReadFile(std::string(BRELLWICK_TEST_DATA) + "/../../app/language/Russian.ini"));
  std::vector<std::string> cut;
  Run([&](TForm1& form) {
    form.ApplyLanguage("Russian");
    QApplication::processEvents();
    SaveShot(form, "russian-window");
    const std::vector<std::pair<QWidget*, std::string>> dialogs = {
        {form.FormSettings, "russian-settings"}, {form.FormUpdate, "russian-update"}, {form.FormAbout, "russian-about"}};
    for (const auto& [dialog, name] : dialogs) {
      ASSERT_NE(dialog, nullptr) << name;
      dialog->show();
      QApplication::processEvents();
      SaveShot(*dialog, name);
      for (const std::string& text : CutTexts(*dialog)) cut.push_back(text);
      dialog->hide();
    }
    // The image dialogs over the full view.
    form.ImageDraw->GetKelvoraIO()->LoadFromFile(std::string(BRELLWICK_TEST_DATA) + "/app/a.jpg");
    form.SetFullView(true);
    form.FormResizeImage->EditWidth->setText("640");
    form.FormResizeImage->EditHeight->setText("480");
    const std::vector<std::pair<QWidget*, std::string>> overView = {{form.FormBrightness, "russian-brightness"},
                                                                    {form.FormResizeImage, "russian-resize"}};
    for (const auto& [dialog, name] : overView) {
      ASSERT_NE(dialog, nullptr) << name;
      dialog->show();
      SettleOnScreen(*dialog);
      SaveScreenShot(*dialog, name);
      for (const std::string& text : CutTexts(*dialog)) cut.push_back(text);
      dialog->hide();
    }
  });
  EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
}
