#include "shell/tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

struct TFakeTray : ITrayBackend {
  bool Add(const QIcon&, const std::string& tip, bool) override {
    Tip = tip;
    Shown = true;
    return true;
  }
  bool Modify(const QIcon&, const std::string& tip, bool) override {
    Tip = tip;
    return true;
  }
  void Remove() override { Shown = false; }
  void SetMenu(QMenu* menu) override { Menu = menu; }
  std::string Tip;
  bool Shown = false;
  QMenu* Menu = nullptr;
};

class TMainForm : public QWidget {
public:
  int CloseHandlerRuns = 0;

protected:
  void closeEvent(QCloseEvent* event) override {
    ++CloseHandlerRuns;  // where the settings would be saved
    QWidget::closeEvent(event);
  }
};

class TrayIcon : public ::testing::Test {
protected:
  TrayIcon() {
    SetTrayBackendFactoryForTests([this] {
      auto fake = std::make_unique<TFakeTray>();
      fake_ = fake.get();
      return fake;
    });
    form_.show();
  }
  ~TrayIcon() override { SetTrayBackendFactoryForTests(nullptr); }
  TFakeTray* fake_ = nullptr;
  TMainForm form_;
};

TEST_F(TrayIcon, OnlyOneAtATime) {
  auto first = std::make_unique<TStTrayIcon>(&form_);
  try {
    TStTrayIcon second(&form_);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot have more than one StTrayIcon per application");
  }
  first.reset();
  EXPECT_NO_THROW(TStTrayIcon again(&form_));
}

TEST_F(TrayIcon, TipIsTheFirst63Characters) {
  TStTrayIcon tray(&form_);
  tray.Loaded();
  ASSERT_TRUE(fake_->Shown);
  std::string hint;
  for (int i = 0; i < 100; ++i) hint += "é";
  tray.SetHint(hint);
  EXPECT_EQ(fake_->Tip, hint.substr(0, 63 * 2));
}

TEST_F(TrayIcon, ClicksAndDoubleClickRestore) {
  TStTrayIcon tray(&form_);
  tray.Loaded();
  std::vector<TMouseButton> clicks;
  tray.OnClick = [&](void*, TMouseButton button, TShiftState) { clicks.push_back(button); };
  fake_->OnActivated(ITrayBackend::Trigger);
  fake_->OnActivated(ITrayBackend::MiddleClick);
  EXPECT_EQ(clicks, (std::vector<TMouseButton>{mbLeft, mbMiddle}));

  form_.close();  // into the tray
  EXPECT_FALSE(form_.isVisible());
  EXPECT_EQ(form_.CloseHandlerRuns, 0);
  tray.OnDblClick = [](void*, TMouseButton, TShiftState, bool& restore) { restore = false; };
  fake_->OnActivated(ITrayBackend::DoubleClick);
  EXPECT_FALSE(form_.isVisible());
  tray.OnDblClick = nullptr;
  fake_->OnActivated(ITrayBackend::DoubleClick);
  EXPECT_TRUE(form_.isVisible());
}

TEST_F(TrayIcon, OwnMenuCloseRunsTheMainWindowsCloseHandler) {
  TStTrayIcon tray(&form_);
  tray.Loaded();
  ASSERT_EQ(fake_->Menu, tray.OwnMenu());
  QList<QAction*> actions = tray.OwnMenu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text().toStdString(), "&Close");
  EXPECT_EQ(actions[1]->text().toStdString(), "&Restore");
  actions[0]->trigger();
  EXPECT_EQ(form_.CloseHandlerRuns, 1);
  EXPECT_FALSE(form_.isVisible());
}

TEST_F(TrayIcon, FreedBeforeItsFormTheFormClosesNormally) {
  {
    TStTrayIcon tray(&form_);
    tray.Loaded();
  }
  form_.close();
  EXPECT_EQ(form_.CloseHandlerRuns, 1);
  EXPECT_FALSE(form_.isVisible());
}

TEST(TrayIconWithoutTray, AddingFailsWith119AndTheFormStillCloses) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a system tray is present";
  TMainForm form;
  form.show();
  TStTrayIcon tray(&form);  // Active and CloseToTray by default
  int errors = 0;
  tray.OnError = [&](void*) { ++errors; };
  form.close();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(tray.LastErrorText, "Error adding tray icon");
  EXPECT_EQ(form.CloseHandlerRuns, 1);
  EXPECT_FALSE(form.isVisible());
  try {
    tray.Loaded();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Error adding tray icon");
  }
  EXPECT_FALSE(tray.InTray());
}

}  // namespace
