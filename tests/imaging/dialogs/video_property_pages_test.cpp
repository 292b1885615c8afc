/*
 * Drives the two modal pages through their own widgets. Each step list is queued with OnPage
 * before the blocking KVShow call, runs while that call shows the page, and ends by clicking a
 * button so that the call returns. The test then compares the returned bool and the caller's
 * variable, which carries over from one showing to the next. The X11 test builds the pages without
 * the modal call and measures their layout.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "imaging/dialogs/video_property_pages.h"
#include "tests/support/screen_checks.h"

namespace {

// Runs steps on the modal page named name once it shows.
void OnPage(const QString& name, const std::function<void(QDialog&)>& steps) {
  // The timer can only fire once an event loop runs, here the one of the modal page, so OnPage
  // comes before the call that shows it. By then the arguments are gone, hence the capture by
  // value. The steps must close the page, or the call never returns.
  QTimer::singleShot(0, [name, steps] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) steps(*static_cast<QDialog*>(w));
  });
}

std::vector<TKVDeviceControl> Controls() {
  // The last number is the current value and the one before it the default. They differ in both
  // rows (40 and 128, 5 and 0), so a reset can be told from no change.
  return {{1, "Brightness", 0, 255, 1, 128, 40}, {2, "Contrast", -10, 10, 1, 0, 5}};
}

}  // namespace

TEST(VideoPropertyPages, PatternPageGivesTheChosenRowOnlyOnOk) {
  int32_t pattern = 0;
  OnPage("testPatternPage", [](QDialog& d) {
    d.findChild<QListWidget*>("patternList")->setCurrentRow(1);
    d.findChild<QPushButton*>("cancelButton")->click();
  });
  EXPECT_FALSE(KVShowTestPatternPage(nullptr, pattern));
  EXPECT_EQ(pattern, 0);
  OnPage("testPatternPage", [](QDialog& d) {
    // The page opens from pattern, still 0, so the row picked before the cancel has left no trace.
    EXPECT_EQ(d.findChild<QListWidget*>("patternList")->currentRow(), 0);
    d.findChild<QListWidget*>("patternList")->setCurrentRow(1);
    d.findChild<QPushButton*>("okButton")->click();
  });
  EXPECT_TRUE(KVShowTestPatternPage(nullptr, pattern));
  EXPECT_EQ(pattern, 1);
}

TEST(VideoPropertyPages, ControlsPageSetsValuesOnOkAndDefaultsResets) {
  std::vector<TKVDeviceControl> controls = Controls();
  OnPage("deviceControlsPage", [](QDialog& d) {
    d.findChild<QSlider*>("control0")->setValue(200);
    d.findChild<QPushButton*>("cancelButton")->click();
  });
  EXPECT_FALSE(KVShowDeviceControlsPage(nullptr, "Cam", controls));
  EXPECT_EQ(controls[0].Value, 40);
  OnPage("deviceControlsPage", [](QDialog& d) {
    auto* contrast = d.findChild<QSlider*>("control1");
    EXPECT_EQ(contrast->value(), 5);
    EXPECT_EQ(contrast->minimum(), -10);
    d.findChild<QSlider*>("control0")->setValue(200);
    contrast->setValue(99);  // held to the range
    d.findChild<QPushButton*>("okButton")->click();
  });
  EXPECT_TRUE(KVShowDeviceControlsPage(nullptr, "Cam", controls));
  EXPECT_EQ(controls[0].Value, 200);
  EXPECT_EQ(controls[1].Value, 10);
  // The values are now 200 and 10, so 128 and 0 can only come from the defaults button.
  OnPage("deviceControlsPage", [](QDialog& d) {
    d.findChild<QPushButton*>("defaultsButton")->click();
    d.findChild<QPushButton*>("okButton")->click();
  });
  EXPECT_TRUE(KVShowDeviceControlsPage(nullptr, "Cam", controls));
  EXPECT_EQ(controls[0].Value, 128);
  EXPECT_EQ(controls[1].Value, 0);
}

// On a real X server: every control inside the page, none over another, labels not cut.
TEST(VideoPropertyPagesOnX11, PagesAreLaidOutCleanly) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (xvfb-run)";
  const std::string folder = std::string(BRELLWICK_TEST_CACHE) + "/video_pages";
  std::filesystem::create_directories(folder);
  std::unique_ptr<QDialog> pages[] = {std::unique_ptr<QDialog>(KVCreateTestPatternPage(nullptr, 1)),
                                      std::unique_ptr<QDialog>(KVCreateDeviceControlsPage(nullptr, "Camera", Controls()))};
  for (auto& page : pages) {
    page->show();
    // grabWindow reads what is on the screen, so the page has to be drawn before the shot.
    SettleOnScreen(*page, 20);
    const QImage shot = page->screen()->grabWindow(page->winId()).toImage();
    shot.save(QString::fromStdString(folder + "/" + page->objectName().toStdString() + ".png"));
    EXPECT_GT(shot.width(), 0);
    ExpectNamedSiblingsApart(*page, true);
    const QRect inside = page->rect();
    for (QWidget* child : page->findChildren<QWidget*>()) {
      if (!child->isVisible()) continue;
      // A child's own position is relative to its direct parent; mapTo gives it in page
      // coordinates, which also holds for nested widgets.
      const QRect area(child->mapTo(page.get(), QPoint(0, 0)), child->size());
      EXPECT_TRUE(inside.contains(area)) << child->objectName().toStdString();
      if (auto* label = qobject_cast<QLabel*>(child)) {
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
      }
      if (auto* button = qobject_cast<QPushButton*>(child)) {
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << button->text().toStdString();
      }
    }
  }
}
