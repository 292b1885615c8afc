// The scanner dialogs driven through their named children: the source choice for both services,
// the scan settings of a TWAIN acquisition with its source's user interface and of the WIA device
// dialog; on a real X server, each grabbed from the screen.
#include "imaging/dialogs/scan_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>
#include <filesystem>

#include "imaging/core/bitmap.h"
#include "imaging/io/twain_acquire.h"
#include "imaging/io/wia.h"
#include "imaging/params/io_params.h"
#include "platform/test_scan_source.h"
#include "platform/twain_source_manager.h"
#include "tests/support/screen_checks.h"

namespace {

// Runs action on the visible top-level widget named name once it is up.
void WhenUp(const char* name, std::function<void(QWidget&)> action) {
  // A zero timer runs once the event loop does, including the nested loop of a modal dialog, so
  // this is called before the blocking call that opens the dialog. The name is captured as a bare
  // pointer and must outlive the wait, which string literals do.
  QTimer::singleShot(0, [name, action] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) {
        action(*w);
        // Leaving here keeps the action from running twice, since the call below would queue
        // another look.
        return;
      }
    // Not up yet: queue another look for the next turn of the event loop.
    WhenUp(name, action);
  });
}

void Click(QWidget& window, const char* button) {
  auto* b = window.findChild<QPushButton*>(button);
  // A failed assertion only leaves this helper; the calling action goes on with its next
  // statement.
  ASSERT_NE(b, nullptr) << button;
  b->click();
}

// Registers two test sources under the same product name, so that the dialogs have to tell them
// apart. Source list and dialog hooks are global, which is why TearDown removes all that SetUp put
// there. The order of registration gives the rows: first is 0, second is 1.
class ScanDialogs : public ::testing::Test {
protected:
  std::shared_ptr<TTestScanSource> first = std::make_shared<TTestScanSource>("test:0", "frontend-tester");
  std::shared_ptr<TTestScanSource> second = std::make_shared<TTestScanSource>("test:1", "frontend-tester");
  void SetUp() override {
    KVInstallScanDialogs();
    KVRegisterScanSource(first);
    KVRegisterScanSource(second);
  }
  void TearDown() override {
    KVUnregisterScanSource(first.get());
    KVUnregisterScanSource(second.get());
    // Clears the dialog hooks that KVInstallScanDialogs set, so that later tests start without
    // them.
    KVSetScanDialogs(nullptr, nullptr);
  }
};

}  // namespace

TEST_F(ScanDialogs, SourceChoiceAnswersTheChosenRowOrCancel) {
  WhenUp("scanSourceDialog", [](QWidget& w) {
    auto* list = w.findChild<QListWidget*>("sourceList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 2);
    // The second source with the same name gets a number, and this numbered text is also the name
    // handed back to the caller.
    EXPECT_EQ(list->item(1)->text(), "frontend-tester (2)");
    EXPECT_EQ(list->currentRow(), 0);
    list->setCurrentRow(1);
    Click(w, "selectButton");
  });
  TKVTWainShared shared;
  std::string name;
  // The same shared record goes into both selections, and the second one starts on the row chosen
  // in the first.
  ASSERT_TRUE(KVTW_SelectImageSource(name, shared, nullptr));
  EXPECT_EQ(name, "frontend-tester (2)");
  // the last chosen source is the default next time; cancel answers nothing
  WhenUp("scanSourceDialog", [](QWidget& w) {
    EXPECT_EQ(w.findChild<QListWidget*>("sourceList")->currentRow(), 1);
    Click(w, "cancelButton");
  });
  EXPECT_FALSE(KVTW_SelectImageSource(name, shared, nullptr));
  KVTW_FreeResources(shared, nullptr);
  // the WIA device selection is the same dialog
  WhenUp("scanSourceDialog", [](QWidget& w) {
    w.findChild<QListWidget*>("sourceList")->setCurrentRow(1);
    Click(w, "selectButton");
  });
  TKVWia wia;
  ASSERT_TRUE(wia.ConnectToUsingDialog());
  // The device index counts from 0, like the rows of the list.
  EXPECT_EQ(wia.DeviceIndex, 1);
}

// Values set in the dialog are followed to both ends: the source's record of its last scan shows
// mode and feeder, and the caller's parameters show the resolution.
TEST_F(ScanDialogs, TwainScanDialogSetsModeResolutionAndSource) {
  first->feederPages = 2;
  TKVTWainParams params;
  // Asking for the source's user interface is what brings up the settings dialog during the
  // acquisition.
  params.ShowSourceUI = true;
  params.Capabilities().BufferedTransfer = false;
  WhenUp("scanDialog", [](QWidget& w) {
    auto* mode = w.findChild<QComboBox*>("modeBox");
    auto* resolution = w.findChild<QSpinBox*>("resolutionBox");
    auto* source = w.findChild<QComboBox*>("sourceBox");
    // All three are checked before use, as findChild gives null for a name or type that doesn't
    // match.
    ASSERT_TRUE(mode && resolution && source);
    EXPECT_EQ(mode->count(), 3);
    EXPECT_EQ(resolution->minimum(), 50);
    EXPECT_EQ(resolution->maximum(), 1200);
    ASSERT_EQ(source->count(), 2);
    mode->setCurrentIndex(1);  // grey
    resolution->setValue(150);
    source->setCurrentIndex(1);  // the feeder
    Click(w, "scanButton");
  });
  TKVBitmap page;
  TIOParamsVals io(nullptr);
  TProgressRec progress;
  // Blocks while the dialog is up; the action queued above fills it in and presses Scan. No source
  // was selected before, and the checks below show that the first registered one did the scan.
  ASSERT_TRUE(KVTW_Acquire(&page, false, nullptr, params, &io, progress, params.Shared, nullptr, false));
  EXPECT_EQ(page.GetWidth(), 60);
  EXPECT_EQ(io.DpiX, 150);
  EXPECT_EQ(first->last.mode, kvsmGray);
  EXPECT_TRUE(first->last.feeder);
  // Cancel acquires nothing
  WhenUp("scanDialog", [](QWidget& w) { Click(w, "cancelButton"); });
  // The cancelled run must return false rather than scan again with the earlier settings.
  EXPECT_FALSE(KVTW_Acquire(&page, false, nullptr, params, &io, progress, params.Shared, nullptr, false));
  KVTW_FreeResources(params.Shared, nullptr);
}

// The dialog's choices are read back as properties of the scan item below the root, not from the
// test source.
TEST_F(ScanDialogs, WiaDeviceDialogChoosesTheScanItemsSettings) {
  TKVWia wia;
  WhenUp("scanDialog", [](QWidget& w) {
    w.findChild<QSpinBox*>("resolutionBox")->setValue(200);
    w.findChild<QComboBox*>("modeBox")->setCurrentIndex(0);  // black and white
    Click(w, "scanButton");
  });
  ASSERT_TRUE(wia.ShowAcquireDialog(true));
  ASSERT_EQ(wia.GetRoot()->SubItems.size(), 1u);
  // A plain pointer into the item tree owned by wia, used only before the next dialog is opened.
  TKVWiaItem* item = wia.GetRoot()->SubItems[0].get();
  EXPECT_EQ(std::get<int32_t>(wia.GetItemProperty(WIA_IPS_XRES, item)), 200);
  // Black and white is one bit per pixel, hence depth 1. std::get throws if the property holds
  // another type than int32_t.
  EXPECT_EQ(std::get<int32_t>(wia.GetItemProperty(WIA_IPA_DEPTH, item)), 1);
  WhenUp("scanDialog", [](QWidget& w) { Click(w, "cancelButton"); });
  EXPECT_FALSE(wia.ShowAcquireDialog(true));
}

// ---- on a real X server ----

namespace {

// The window grabbed from the screen, kept in the test cache; every named child inside it.
void GrabAndCheck(QWidget& w, const char* file, const std::vector<const char*>& names) {
  // The picture is taken from the screen, so the window has to be shown and painted first;
  // otherwise the grab could hold an unfinished window.
  SettleOnScreen(w);
  const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
  const std::string cache = std::string(BRELLWICK_TEST_CACHE) + "/scan_dialogs";
  std::filesystem::create_directories(cache);
  // Saved before the checks, so the picture is there to look at when one of them fails.
  shot.save(QString::fromStdString(cache + "/" + file));
  ASSERT_FALSE(shot.isNull());
  for (const char* name : names) {
    auto* child = w.findChild<QWidget*>(name);
    ASSERT_NE(child, nullptr) << name;
    // A child's own position is relative to its parent, so it is mapped to the window. This one
    // rectangle then serves both to test that the child isn't cut off and to cut its part out of
    // the picture.
    const QRect r(child->mapTo(&w, QPoint(0, 0)), child->size());
    EXPECT_TRUE(QRect(QPoint(0, 0), w.size()).contains(r)) << name;
    // something is drawn there: not one flat colour
    const QImage part = shot.copy(r);
    // Each pixel is compared with the top left one, and both loops stop at the first difference. A
    // blank child stays at false.
    bool varied = false;
    for (int y = 0; y < part.height() && !varied; ++y)
      for (int x = 0; x < part.width() && !varied; ++x) varied = part.pixel(x, y) != part.pixel(0, 0);
    EXPECT_TRUE(varied) << name;
  }
  ExpectNamedSiblingsApart(w, true);
}

// Adds nothing to the fixture; it gives the screen tests a suite name of their own while they keep
// the two registered sources.
class ScanDialogsOnX11 : public ScanDialogs {};

}  // namespace

TEST_F(ScanDialogsOnX11, SourceDialog) {
  // On other platforms, such as offscreen, there is no real screen to grab, so the test is
  // skipped; SetUp and TearDown still run.
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (xvfb-run)";
  WhenUp("scanSourceDialog", [](QWidget& w) {
    GrabAndCheck(w, "source.png", {"sourceList", "selectButton", "cancelButton"});
    Click(w, "cancelButton");
  });
  // Called directly with names and a start row of 0. Cancel gives -1, which can't be mistaken for
  // a row.
  EXPECT_EQ(KVRunScanSelectDialog(nullptr, {"frontend-tester", "frontend-tester (2)"}, 0), -1);
}

TEST_F(ScanDialogsOnX11, ScanDialog) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (xvfb-run)";
  WhenUp("scanDialog", [](QWidget& w) {
    GrabAndCheck(w, "scan.png", {"modeBox", "resolutionBox", "sourceBox", "scanButton", "cancelButton"});
    Click(w, "cancelButton");
  });
  TScanSettings settings;
  // Cancel gives false here, as this dialog puts its choices in settings rather than returning a
  // row.
  EXPECT_FALSE(KVRunScanSettingsDialog(nullptr, *first, settings));
}
