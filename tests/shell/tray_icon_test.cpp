/*
 * Drives TStTrayIcon against a fake tray that records what it is told, so no desktop tray is
 * needed except in the last test, which wants there to be none. Calls go from the icon object to
 * the backend, and user actions come back through the backend's OnActivated or the menu's actions.
 * The form counts the closes that really reach it, which tells a close into the tray from a true
 * one. Loaded() has to run before the icon is shown, and settings made earlier are just stored.
 * Tests that end the program run a real event loop under a guard timer.
 */
#include "shell/tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "shell/file_operation_engine.h"
#include "tests/shell/file_operation_doubles.h"

#include "tests/shell/shell_test_env.h"

namespace {

// The icon object owns the backend, so a pointer to this fake is good only while that TStTrayIcon
// lives.
struct TFakeTray : ITrayBackend {
  bool Add(const QIcon& icon, const std::string& tip, bool) override {
    Tip = tip;
    Shown = true;
    // Copies of a QIcon share its cache key, so equal keys mean the same icon without comparing
    // pixels.
    Icons.push_back(icon.cacheKey());
    return true;
  }
  bool Modify(const QIcon& icon, const std::string& tip, bool) override {
    Tip = tip;
    Icons.push_back(icon.cacheKey());
    return true;
  }
  void Remove() override { Shown = false; }
  void SetMenu(QMenu* menu) override { Menu = menu; }
  std::string Tip;
  std::vector<qint64> Icons;  // every icon given, in order
  bool Shown = false;
  QMenu* Menu = nullptr;
};

class TMainForm : public QWidget {
public:
  int CloseHandlerRuns = 0;
  bool Refuse = false;

protected:
  void closeEvent(QCloseEvent* event) override {
    ++CloseHandlerRuns;  // where the settings would be saved
    QWidget::closeEvent(event);
    // The base handler accepts the event, so the refusal has to come after it or it would be
    // overwritten.
    if (Refuse) event->ignore();
  }
};

class TrayIcon : public ::testing::Test {
protected:
  TrayIcon() {
    // The factory captures this fixture, so the destructor takes it out again before the fixture's
    // members go. It also notes the fake in fake_ before handing over ownership.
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
  // Freeing the first icon gives the single place back, so a new one can be made.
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
  // The limit counts characters, not bytes: each é takes two bytes in UTF-8, so 63 characters are
  // 126 of the 200 bytes, and no character is cut in half.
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
  // A double click restores the form unless the handler clears the flag, so the same click is
  // tried with a handler that does and then with none.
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
  ASSERT_EQ(fake_->Menu, tray.OwnMenu()->Menu());
  QList<QAction*> actions = tray.OwnMenu()->Menu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text().toStdString(), "&Close");
  EXPECT_EQ(actions[1]->text().toStdString(), "&Restore");
  // The menu's Close goes past the tray: unlike form_.close() with the icon active, it reaches the
  // form's close handler.
  actions[0]->trigger();
  EXPECT_EQ(form_.CloseHandlerRuns, 1);
  EXPECT_FALSE(form_.isVisible());
}

// The program's loop while the steps run; its exit code, or -1 when only the guard ended it.
int RunLoop(const std::function<void()>& steps, int guardMs) {
  // The steps are queued to run inside exec(), because an exit requested before the loop starts
  // would have no effect.
  QTimer::singleShot(0, steps);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
  guard.start(guardMs);
  return QApplication::exec();
}

TEST_F(TrayIcon, CloseWhileHiddenInTheTrayEndsTheProgram) {
  TStTrayIcon tray(&form_);
  tray.Loaded();
  form_.close();  // into the tray
  ASSERT_FALSE(form_.isVisible());
  QAction* close = tray.OwnMenu()->Menu()->actions()[0];
  // An exit code of 0 shows that Close ended the loop by itself; the guard would have given -1
  // after ten seconds.
  EXPECT_EQ(RunLoop([&] { close->trigger(); }, 10000), 0);
  EXPECT_EQ(form_.CloseHandlerRuns, 1);
  EXPECT_FALSE(fake_->Shown);
}

TEST_F(TrayIcon, CloseWhileAFileOperationAsksEndsTheRunAndTheProgram) {
  std::string root = std::filesystem::temp_directory_path().string() + "/tray-run.XXXXXX";
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  MakeDir(root + "/d");
  MakeFile(root + "/b.jpg", "new");
  // The target already holds a b.jpg, so the copy has to ask before it can go on, and that
  // question is what Close must interrupt.
  MakeFile(root + "/d/b.jpg", "old");
  TStTrayIcon tray(&form_);
  tray.Loaded();
  form_.close();  // into the tray
  TFakeFileOpSystem system;
  std::unique_ptr<IFileOpUI> ui = MakeQtFileOpUI(&form_);
  TFileOpRequest request;
  request.Owner = &form_;
  request.Function = FO_COPY;
  // From and To are lists closed by an extra null. The nulls are added as a counted string because
  // a literal would end at the first one.
  request.From = root + "/b.jpg" + std::string(2, '\0');
  request.To = root + "/d" + std::string(2, '\0');
  request.Flags = FOF_SILENT;
  QAction* close = tray.OwnMenu()->Menu()->actions()[0];
  QTimer poll;  // "&Close" once the question is on the screen
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!QApplication::activeModalWidget()) return;
    // Stopped before the trigger, so that a later tick cannot choose Close a second time while the
    // operation winds down.
    poll.stop();
    close->trigger();
  });
  bool ended = false;
  TFileOpResult result;
  EXPECT_EQ(RunLoop(
                [&] {
                  poll.start(10);
                  // This call waits inside the program's loop while the question is open. Close
                  // must therefore cancel the operation and let this call return, setting ended,
                  // before exec() can return 0.
                  result = RunFileOperationOnWorker(request, *ui, system);
                  ended = true;
                },
                5000),
            0);
  EXPECT_TRUE(ended);
  EXPECT_EQ(result.Code, DE_OPCANCELLED);
  EXPECT_EQ(form_.CloseHandlerRuns, 1);
  EXPECT_FALSE(fake_->Shown);
  std::vector<std::string> left;
  // The old file must be the sole entry left, so a cancelled copy leaves no partial or renamed
  // file behind.
  for (const auto& entry : std::filesystem::directory_iterator(root + "/d")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"b.jpg"});
  std::filesystem::remove_all(root);
}

TEST_F(TrayIcon, ACloseTheFormRefusesLeavesTheProgramRunning) {
  TStTrayIcon tray(&form_);
  tray.Loaded();
  form_.close();
  form_.Refuse = true;
  QAction* close = tray.OwnMenu()->Menu()->actions()[0];
  // Here the guard is meant to win: after 300 ms without an exit the result is -1, which shows the
  // program still running.
  EXPECT_EQ(RunLoop([&] { close->trigger(); }, 300), -1);
  EXPECT_EQ(form_.CloseHandlerRuns, 1);
  EXPECT_TRUE(fake_->Shown);
}

TEST_F(TrayIcon, FreedBeforeItsFormTheFormClosesNormally) {
  {
    TStTrayIcon tray(&form_);
    tray.Loaded();
  }
  // With the icon gone nothing diverts the close any more, so it reaches the form's own handler.
  form_.close();
  EXPECT_EQ(form_.CloseHandlerRuns, 1);
  EXPECT_FALSE(form_.isVisible());
}

QIcon ColourIcon(Qt::GlobalColor colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(colour);
  return QIcon(pixmap);
}

TEST_F(TrayIcon, AnimationCyclesThroughTheImagesEvery200msForAnIntervalOf0) {
  TImageList images;
  for (auto colour : {Qt::red, Qt::green, Qt::blue}) images.Add(ColourIcon(colour));
  TStTrayIcon tray(&form_);
  tray.SetImages(&images);
  tray.SetImageIndex(1);
  tray.Loaded();
  EXPECT_EQ(tray.CurrentIcon().cacheKey(), images.GetIcon(1).cacheKey());
  tray.SetInterval(0);
  // Drops the icon recorded by Loaded(), so that what follows holds animation frames and nothing
  // else.
  fake_->Icons.clear();
  QElapsedTimer clock;
  clock.start();
  tray.SetAnimate(true);
  EXPECT_EQ(tray.GetInterval(), 200);
  while (fake_->Icons.size() < 4 && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(fake_->Icons.size(), 4u);
  std::vector<qint64> frames;
  // The cycle starts at image 0 although ImageIndex is 1, and wraps after the last: four frames
  // from three images are 0, 1, 2, 0.
  for (int i : {0, 1, 2, 0}) frames.push_back(images.GetIcon(i).cacheKey());
  EXPECT_EQ(fake_->Icons, frames);

  // Switched off, the image at ImageIndex comes back; inactive and active again, it resumes.
  tray.SetActive(false);
  EXPECT_FALSE(tray.GetAnimate());
  EXPECT_EQ(tray.CurrentIcon().cacheKey(), images.GetIcon(1).cacheKey());
  fake_->Icons.clear();
  Pump(500);  // not a wait for an event: no frame may come while inactive
  EXPECT_TRUE(fake_->Icons.empty());
  tray.SetActive(true);
  EXPECT_TRUE(tray.GetAnimate());
  // One entry could come from putting the icon back in the tray, so a second is awaited as the
  // sign that frames are running again.
  EXPECT_TRUE(PumpUntil([&] { return fake_->Icons.size() >= 2; }, 60000));
  EXPECT_GE(fake_->Icons.size(), 2u);
}

TEST_F(TrayIcon, ImageIndexNeedsAnImageListOnceInTheTray) {
  TStTrayIcon tray(&form_);
  tray.SetImageIndex(3);  // not in the tray yet: only stored
  tray.Loaded();
  try {
    tray.SetImageIndex(0);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "ImageList is not assigned");
  }
  auto images = std::make_unique<TImageList>();
  images->Add(ColourIcon(Qt::red));
  images->Add(ColourIcon(Qt::green));
  tray.SetImages(images.get());
  tray.SetImageIndex(1);
  EXPECT_EQ(fake_->Icons.back(), images->GetIcon(1).cacheKey());
  // An index outside the list shows no image of its own; a standard icon stands in.
  tray.SetImageIndex(7);
  EXPECT_TRUE(tray.CurrentIcon().isNull());
  EXPECT_NE(fake_->Icons.back(), images->GetIcon(1).cacheKey());
  // A static icon wins over the list; a freed list is forgotten.
  QIcon icon = ColourIcon(Qt::yellow);
  tray.SetIcon(icon);
  EXPECT_EQ(fake_->Icons.back(), icon.cacheKey());
  // The list dies before the tray icon here, so the icon must drop its pointer by itself.
  images.reset();
  EXPECT_EQ(tray.GetImages(), nullptr);
}

TEST_F(TrayIcon, FormStartingMinimisedGoesStraightIntoTheTray) {
  // The fixture has already shown the form. It is hidden first so that the show below is the first
  // one the loaded icon sees.
  form_.hide();
  TStTrayIcon tray(&form_);
  tray.Loaded();
  form_.setWindowState(Qt::WindowMinimized);
  form_.show();
  EXPECT_TRUE(PumpUntil([&] { return !form_.isVisible(); }));
  fake_->OnActivated(ITrayBackend::DoubleClick);
  EXPECT_TRUE(form_.isVisible());
  EXPECT_FALSE(form_.isMinimized());
  // Minimised later, the form stays on the screen.
  form_.setWindowState(Qt::WindowMinimized);
  Pump(50);  // not a wait for an event: the form must not be taken off the screen meanwhile
  EXPECT_TRUE(form_.isVisible());
}

TEST_F(TrayIcon, MinimiseToTrayRaisesOnMinimizeThenHidesTheForm) {
  TStTrayIcon tray(&form_);
  tray.Loaded();
  int minimised = 0;
  tray.OnMinimize = [&](void*) {
    ++minimised;
    EXPECT_TRUE(form_.isVisible());  // raised before the form goes
  };
  tray.MinimizeApplication();
  EXPECT_TRUE(PumpUntil([&] { return minimised == 1; }));
  QCoreApplication::processEvents();  // the platform's own report of the new state, queued meanwhile
  EXPECT_EQ(minimised, 1);
  EXPECT_TRUE(form_.isVisible());  // only reported without MinimizeToTray
  // The form must be back to normal before the next request, or there would be no change to
  // minimised to report.
  form_.showNormal();
  EXPECT_TRUE(PumpUntil([&] { return form_.isVisible() && !form_.isMinimized(); }));
  QCoreApplication::processEvents();
  tray.MinimizeToTray = true;
  tray.MinimizeApplication();
  EXPECT_TRUE(PumpUntil([&] { return minimised == 2 && !form_.isVisible(); }));
  EXPECT_EQ(minimised, 2);
  EXPECT_FALSE(form_.isVisible());
  EXPECT_TRUE(fake_->Shown);
}

TEST_F(TrayIcon, InactiveIconLeavesAMinimisedFormAlone) {
  form_.hide();
  TStTrayIcon tray(&form_);
  tray.SetActive(false);
  // With this off as well, the close at the end must reach the form's handler.
  tray.CloseToTray = false;
  tray.Loaded();
  form_.setWindowState(Qt::WindowMinimized);
  form_.show();
  Pump(50);  // not a wait for an event: an inactive icon must leave the form on the screen
  EXPECT_TRUE(form_.isVisible());
  form_.close();
  EXPECT_EQ(form_.CloseHandlerRuns, 1);
}

// Uses no fixture, so the real backend is tried and finds no tray.
TEST(TrayIconWithoutTray, AddingFailsWith119AndTheFormStillCloses) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a system tray is present";
  TMainForm form;
  form.show();
  TStTrayIcon tray(&form);  // Active and CloseToTray by default
  try {
    tray.Loaded();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Error adding tray icon");
  }
  EXPECT_FALSE(tray.InTray());
  int errors = 0;
  tray.OnError = [&](void*) { ++errors; };
  // Loaded() threw, but a failure during a close is reported through OnError and LastErrorText
  // instead, and the form then closes as usual.
  form.close();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(tray.LastErrorText, "Error adding tray icon");
  EXPECT_EQ(form.CloseHandlerRuns, 1);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
