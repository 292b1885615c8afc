// The multi-image component's acquisition (through a device double), its parameters dialog, file
// dialogs and print preview, in a real widget tree driven by zero-delay timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPageLayout>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/dialogs/file_dialog_window.h"
#include "imaging/dialogs/io_previews_dialog.h"
#include "imaging/dialogs/multi_print_form.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/dialogs/save_dialog.h"
#include "imaging/io/acquisition.h"
#include "imaging/params/io_params.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/exceptions.h"
#include "platform/test_scan_source.h"
#include "tests/imaging/dialogs/file_dialog_test_support.h"
#include "platform/printer.h"
#include "platform/system_metrics.h"
#include "platform/temp_path.h"

namespace {

// ---- the device double ----

// Page i of an acquisition is (20 + i) x 10 pixels; the layer writes DpiX 200 + i into the
// parameter object handed back.
void FeedPages(int count, int& fed, const TKVMultiCallBack& onPage, std::vector<TIOParamsVals*>& handedBack) {
  // The counter belongs to the caller and runs on across calls, so a second call continues with
  // the next width and resolution instead of starting again at 20 and 200.
  for (int i = 0; i < count; ++i, ++fed) {
    TKVBitmap page(20 + fed, 10, kv24RGB);
    TIOParamsVals* params = nullptr;
    onPage(&page, params);
    // The callback fills in the pointer, and the layer writes to it after the callback has
    // returned, as a driver reporting its settings would. Null means that the page was not stored.
    // It is recorded all the same, so the list has one entry per page.
    if (params) params->DpiX = 200 + fed;
    handedBack.push_back(params);
  }
}

// Everything it records lives in the layer double, held by reference, so a test can still read it
// after the component has released the WIA object.
struct TWiaDouble : TKVWia {
  struct Log {
    std::vector<std::pair<int32_t, int32_t>> properties;
    bool bitmapDuringTransfer = false;
  };
  Log& log;
  int& fed;
  std::vector<TIOParamsVals*>& handedBack;
  TWiaDouble(Log& l, int& f, std::vector<TIOParamsVals*>& h) : log(l), fed(f), handedBack(h) {}
  bool ConnectToUsingDialog() override { return true; }
  bool SetDeviceProperty(int32_t property, int32_t value) override {
    log.properties.emplace_back(property, value);
    return true;
  }
  bool Transfer(bool multiPage) override {
    // Notes whether the component had supplied a bitmap to receive the image by the time the
    // transfer began.
    log.bitmapDuringTransfer = ProcessingBitmap != nullptr;
    FeedPages(multiPage ? 2 : 1, fed, OnPage, handedBack);
    return true;
  }
};

// Acts as the installed acquisition layer. Its public fields script what the next calls do, by
// feeding pages, returning a source name or throwing, and record what the component asked for.
struct TLayerDouble : TKVAcquisition {
  int pages = 3;
  int fed = 0;
  bool fail = false;
  bool throwAnything = false;  // throws a value that is no std::exception
  std::string sourceName;
  std::string acquiredFrom;
  std::vector<TIOParamsVals*> handedBack;
  TWiaDouble::Log wiaLog;
  int opens = 0, closes = 0, token = 0;
  TKVMultiCallBack openPage;
  TKVCloseCallBack openClose;

  bool SelectImageSource(QWidget*, std::string& name) override {
    if (throwAnything) throw 7;
    if (fail) throw Exception("no source manager");
    name = sourceName;
    return !name.empty();
  }
  bool Acquire(TKVTWainParams& params, TProgressRec&, QWidget*, bool, const TKVMultiCallBack& onPage) override {
    if (throwAnything) throw 7;
    if (fail) throw Exception("device gone");
    // Resolves the selection through the parameters, so the test sees the source name the
    // component really passed on.
    acquiredFrom = params.SourceName(params.GetSelectedSource());
    FeedPages(pages, fed, onPage, handedBack);
    return true;
  }
  void* AcquireOpen(TKVTWainParams&, QWidget*, bool, const TKVMultiCallBack& onPage,
                    const TKVCloseCallBack& onClose) override {
    if (throwAnything) throw 7;
    if (fail) throw Exception("device gone");
    ++opens;
    // Keeps the callbacks so that a test can play the device later, delivering pages or ending the
    // acquisition on its own.
    openPage = onPage;
    openClose = onClose;
    // The address of a member serves as a unique non-null handle; its value is never read.
    return &token;
  }
  // A closed acquisition calls nobody any more.
  void AcquireClose(void* handle) override {
    // Any other handle is ignored and not counted, so closes tells how many real closes took
    // place.
    if (handle != &token) return;
    ++closes;
    openPage = nullptr;
    openClose = nullptr;
  }
  std::unique_ptr<TKVWia> CreateWia() override { return std::make_unique<TWiaDouble>(wiaLog, fed, handedBack); }
};

// A grid of count items, item i with ID 100 + i and a 4 x 4 picture.
struct TGrid {
  TKelvoraMView grid;
  TKelvoraMIO& mio;
  // The reference names the grid's own component, so grid has to be declared, and thereby
  // constructed, before mio.
  explicit TGrid(int count) : mio(*grid.GetKelvoraMIO()) {
    for (int i = 0; i < count; ++i) {
      TKVBitmap picture(4, 4, kv24RGB);
      const int32_t item = grid.AppendImage();
      grid.SetKVBitmap(item, &picture);
      grid.SetImageID(item, 100 + i);
    }
    // Leaves nothing selected, so a test that needs an insertion point chooses it itself.
    grid.Deselect();
  }
};

class MIOAcquisition : public ::testing::Test {
protected:
  TLayerDouble* layer = nullptr;
  void SetUp() override {
    auto installed = std::make_unique<TLayerDouble>();
    // Ownership passes to the acquisition registry on the next line; this raw pointer stays usable
    // until another layer is installed.
    layer = installed.get();
    KVSetAcquisition(std::move(installed));
  }
  // Takes the double out again so that later tests do not meet it.
  void TearDown() override { KVSetAcquisition(nullptr); }
};

}  // namespace

TEST_F(MIOAcquisition, TwainPagesGoInAtTheSelectionWithTheirParameters) {
  TGrid g(5);
  g.grid.SetSelectedItem(2);
  g.mio.AutoAdjustDPI = true;  // equal resolutions: the pages stay as they are
  auto flatbed = std::make_shared<TTestScanSource>("test:1", "Flatbed");
  KVRegisterScanSource(flatbed);
  layer->sourceName = "Flatbed";
  // The selection stores the name returned by the layer, and Acquire then has to use it.
  ASSERT_TRUE(g.mio.SelectAcquireSource(kvaTWain));
  EXPECT_TRUE(g.mio.Acquire(kvaTWain));
  EXPECT_EQ(layer->acquiredFrom, "Flatbed");
  ASSERT_EQ(g.grid.GetImageCount(), 8);
  ASSERT_EQ(g.mio.GetParamsCount(), 8);
  for (int i = 0; i < 3; ++i) {
    // Pages go in before the selected item 2 and keep their order, so they occupy 2, 3 and 4, and
    // the former item 2 moves to 5.
    EXPECT_EQ(g.grid.GetImageOriginalWidth(2 + i), 20 + i) << i;
    EXPECT_EQ(g.grid.GetImageDelayTime(2 + i), 100);
    // The layer must be given the very object the item keeps, not a copy; otherwise the resolution
    // it writes after the callback would be lost.
    EXPECT_EQ(layer->handedBack[size_t(i)], g.mio.GetParams(2 + i));
    EXPECT_EQ(g.mio.GetParams(2 + i)->DpiX, 200 + i);
  }
  // -1 marks the inserted pages, whose IDs are not checked.
  const int32_t ids[8] = {100, 101, -1, -1, -1, 102, 103, 104};
  for (int i = 0; i < 8; ++i)
    if (ids[i] >= 0) {
      EXPECT_EQ(g.grid.GetImageID(i), ids[i]) << i;
    }
  KVUnregisterScanSource(flatbed.get());
}

TEST_F(MIOAcquisition, WiaTakesEveryFeederPageToTheEnd) {
  TGrid g(2);
  EXPECT_TRUE(g.mio.SelectAcquireSource(kvaWIA));
  EXPECT_TRUE(g.mio.Acquire(kvaWIA));
  // Both properties must be set before the transfer: 1 selects the document feeder and 0 pages
  // means all of them.
  EXPECT_EQ(layer->wiaLog.properties,
            (std::vector<std::pair<int32_t, int32_t>>{{WIA_DPS_DOCUMENT_HANDLING_SELECT, 1}, {WIA_DPS_PAGES, 0}}));
  EXPECT_TRUE(layer->wiaLog.bitmapDuringTransfer);
  // Nothing is selected, so the two pages are appended after the existing items.
  ASSERT_EQ(g.grid.GetImageCount(), 4);
  EXPECT_EQ(g.grid.GetImageID(1), 101);
  EXPECT_EQ(g.grid.GetImageOriginalWidth(2), 20);
  EXPECT_EQ(g.grid.GetImageOriginalWidth(3), 21);
  EXPECT_EQ(g.mio.GetWIAParams(), g.mio.GetWIAParams());
}

TEST_F(MIOAcquisition, HandledPagesLeaveTheGridAlone) {
  TGrid g(2);
  std::vector<int32_t> seen;
  g.mio.OnAcquireBitmap = [&](void*, TKVBitmap* page, bool& handled) {
    seen.push_back(page->GetWidth());
    handled = true;
  };
  EXPECT_TRUE(g.mio.Acquire(kvaTWain));
  EXPECT_EQ(seen, (std::vector<int32_t>{20, 21, 22}));
  EXPECT_EQ(g.grid.GetImageCount(), 2);
  // A handled page belongs to the handler: the grid does not grow and the layer gets no parameter
  // object to fill.
  EXPECT_EQ(layer->handedBack, (std::vector<TIOParamsVals*>{nullptr, nullptr, nullptr}));
  // Without a grid nothing is stored either.
  TKelvoraMIO loose;
  EXPECT_TRUE(loose.Acquire(kvaTWain));
  EXPECT_EQ(layer->handedBack.back(), nullptr);
}

TEST_F(MIOAcquisition, OneNonModalAcquisitionAtATime) {
  TGrid g(3);
  TKelvoraMIO loose;
  EXPECT_FALSE(loose.AcquireOpen());  // no grid
  g.grid.SetSelectedItem(1);
  EXPECT_TRUE(g.mio.AcquireOpen());
  EXPECT_FALSE(g.mio.AcquireOpen());
  EXPECT_TRUE(g.mio.Acquire(kvaTWain));  // busy: nothing acquired
  EXPECT_EQ(layer->fed, 0);
  // Plays the device while the acquisition is open. The first page goes in at the selected item 1
  // and the second after it, which moves ID 101 to position 3.
  FeedPages(2, layer->fed, layer->openPage, layer->handedBack);
  ASSERT_EQ(g.grid.GetImageCount(), 5);
  EXPECT_EQ(g.grid.GetImageOriginalWidth(1), 20);
  EXPECT_EQ(g.grid.GetImageOriginalWidth(2), 21);
  EXPECT_EQ(g.grid.GetImageID(3), 101);
  g.mio.AcquireClose();
  EXPECT_EQ(layer->closes, 1);
  EXPECT_TRUE(g.mio.AcquireOpen());
  layer->openClose();  // the device ended it
  // The device's own close callback frees the component for another open. AcquireClose was not
  // called for it, so closes ends at 2 while opens reaches 3.
  EXPECT_TRUE(g.mio.AcquireOpen());
  EXPECT_EQ(layer->opens, 3);
  g.mio.AcquireClose();
  // The second close has nothing open and does not reach the layer.
  g.mio.AcquireClose();
  EXPECT_EQ(layer->closes, 2);
}

TEST(MIOAcquisitionFromTheTestSource, ThreeFeederPagesGoInAtTheSelection) {
  KVSetAcquisition(nullptr);  // the TWAIN layer
  auto source = std::make_shared<TTestScanSource>("test:9", "MIO tester");
  source->feederPages = 3;
  KVRegisterScanSource(source);
  {
    // The inner scope destroys the grid before the source is unregistered.
    TGrid g(5);
    g.grid.SetSelectedItem(2);
    ASSERT_TRUE(g.mio.Acquire(kvaTWain));
    ASSERT_EQ(g.grid.GetImageCount(), 8);
    for (int i = 0; i < 3; ++i) {
      // Sizes and resolution come from the test source here, so each page is 40 wide at 100 dpi,
      // unlike the growing widths of the double.
      EXPECT_EQ(g.grid.GetImageOriginalWidth(2 + i), 40) << i;
      EXPECT_EQ(g.mio.GetParams(2 + i)->DpiX, 100) << i;
    }
    EXPECT_EQ(g.grid.GetImageID(1), 101);
    EXPECT_EQ(g.grid.GetImageID(5), 102);
  }
  KVUnregisterScanSource(source.get());
}

TEST(MIOAcquisitionFromTheTestSource, ThreeFeederPagesGoInAtTheSelectionByWia) {
  KVSetAcquisition(nullptr);
  auto source = std::make_shared<TTestScanSource>("test:9", "MIO tester");
  source->feederPages = 3;
  KVRegisterScanSource(source);
  {
    TGrid g(5);
    g.grid.SetSelectedItem(2);
    // The same document through the other interface has to end up in the same places with the same
    // parameters.
    ASSERT_TRUE(g.mio.Acquire(kvaWIA));
    ASSERT_EQ(g.grid.GetImageCount(), 8);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(g.grid.GetImageOriginalWidth(2 + i), 40) << i;
      EXPECT_EQ(g.mio.GetParams(2 + i)->DpiX, 100) << i;
      EXPECT_EQ(g.mio.GetParams(2 + i)->Height, 30) << i;
    }
    EXPECT_EQ(g.grid.GetImageID(1), 101);
    EXPECT_EQ(g.grid.GetImageID(5), 102);
  }
  KVUnregisterScanSource(source.get());
}

TEST_F(MIOAcquisition, DestroyingTheGridClosesTheOpenAcquisition) {
  {
    TGrid g(2);
    ASSERT_TRUE(g.mio.AcquireOpen());
  }
  // Nobody called AcquireClose; the component's destruction did. The layer belongs to the fixture
  // and is still there to be asked.
  EXPECT_EQ(layer->closes, 1);
  // A device that still delivers finds nobody to call.
  if (layer->openPage) FeedPages(1, layer->fed, layer->openPage, layer->handedBack);
  // Closing empties both callbacks, so neither guarded call runs and the page counter stays at 0.
  if (layer->openClose) layer->openClose();
  EXPECT_EQ(layer->fed, 0);
}

TEST_F(MIOAcquisition, NoDeviceOrAFailingOneGivesFalse) {
  TGrid g(1);
  // One round throws a plain int and the other an Exception. Both have to come back as false and
  // must not escape to the caller.
  for (bool anything : {true, false}) {
    layer->throwAnything = anything;
    layer->fail = !anything;
    EXPECT_FALSE(g.mio.SelectAcquireSource(kvaTWain));
    EXPECT_FALSE(g.mio.Acquire(kvaTWain));
    EXPECT_FALSE(g.mio.AcquireOpen());
  }
  // A value outside the enumeration is refused as well.
  EXPECT_FALSE(g.mio.SelectAcquireSource(static_cast<TKVAcquireApi>(7)));
  EXPECT_FALSE(g.mio.Acquire(static_cast<TKVAcquireApi>(7)));
  // Replaces the double, so the layer pointer is not used beyond this point.
  KVSetAcquisition(nullptr);
  TGrid fresh(1);
  EXPECT_FALSE(fresh.mio.SelectAcquireSource(kvaTWain));
  EXPECT_FALSE(fresh.mio.SelectAcquireSource(kvaWIA));
  EXPECT_FALSE(fresh.mio.Acquire(kvaTWain));
  EXPECT_FALSE(fresh.mio.Acquire(kvaWIA));
  EXPECT_FALSE(fresh.mio.AcquireOpen());
  EXPECT_EQ(fresh.grid.GetImageCount(), 1);
}

// ---- parameters dialog ----

namespace {

bool Ready(QWidget& w) {
  auto* previews = dynamic_cast<TfIOPreviews*>(&w);
  // Being visible is not enough for the previews dialog, which must also have been activated;
  // other windows are ready as soon as they are visible.
  return w.isVisible() && (!previews || previews->Activated());
}

// Runs action on the first visible top-level widget of type T, once there is one.
template <typename T>
void WhenShown(std::function<void(T&)> action) {
  // The dialogs block in their own event loop, so the action has to be armed before the dialog is
  // opened and runs inside that loop. If no matching window is ready, the timer is set again, for
  // as long as an event loop runs. Once the action has run, the return ends the chain.
  QTimer::singleShot(0, [action] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* found = dynamic_cast<T*>(w); found && Ready(*found)) {
        action(*found);
        return;
      }
    WhenShown(action);
  });
}

}  // namespace

TEST(MIODialogs, PreviewsForTheWholeDocumentCopiesTheCompression) {
  TGrid g(3);
  g.mio.GetParams(0)->FileType = 3;
  for (int i = 0; i < 3; ++i) g.mio.GetParams(i)->JPEG_Quality = 80 + i;
  int pageHeight = 0, formHeight = 0;
  WhenShown<TfIOPreviews>([&](TfIOPreviews& form) {
    pageHeight = form.PageControl1->height();
    formHeight = form.height();
    form.Edit16->setText("37");
    form.Button1->click();
  });
  // An index of -1 stands for the whole document, so the quality typed once replaces 80, 81 and
  // 82.
  EXPECT_TRUE(g.mio.DoPreviews(-1, TPreviewParams{ppJPEG}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.mio.GetParams(i)->JPEG_Quality, 37) << i;
  EXPECT_EQ(g.grid.GetSelectedItem(), 0);
  const int dpi = ScreenLogPixelsY();
  // The sizes are given for 96 dpi and scale with the screen: 122 / 96 is 1.2708333 and 330 / 96
  // is 3.4375. Halves round to even, so at 120 dpi the results are 152 and 412, not 153 and 413.
  EXPECT_EQ(pageHeight, dpi == 96 ? 122 : int(std::nearbyint(dpi * 1.2708333333333333)));
  EXPECT_EQ(formHeight, dpi == 96 ? 330 : int(std::nearbyint(dpi * 3.4375)));

  // One item's own dialog leaves the others.
  WhenShown<TfIOPreviews>([](TfIOPreviews& form) {
    form.Edit16->setText("55");
    form.Button1->click();
  });
  // An index from 0 up edits that one page.
  EXPECT_TRUE(g.mio.DoPreviews(1, TPreviewParams{ppJPEG}));
  EXPECT_EQ(g.mio.GetParams(0)->JPEG_Quality, 37);
  EXPECT_EQ(g.mio.GetParams(1)->JPEG_Quality, 55);
  EXPECT_EQ(g.mio.GetParams(2)->JPEG_Quality, 37);
}

// Pages with settings of their own: page i is JPEG quality 80 + i, TIFF compression i, 1 + i bits.
void GiveOwnSettings(TKelvoraMIO& mio) {
  for (int32_t i = 0; i < mio.GetParamsCount(); ++i) {
    mio.GetParams(i)->FileType = 3;
    mio.GetParams(i)->JPEG_Quality = 80 + i;
    mio.GetParams(i)->TIFF_Compression = TIOTIFFCompression(i);
    mio.GetParams(i)->BitsPerSample = 1 + i;
  }
}

// Page i's settings as (quality, compression, bits).
std::vector<std::tuple<int32_t, int32_t, int32_t>> Settings(TKelvoraMIO& mio) {
  std::vector<std::tuple<int32_t, int32_t, int32_t>> all;
  for (int32_t i = 0; i < mio.GetParamsCount(); ++i)
    all.emplace_back(mio.GetParams(i)->JPEG_Quality, int32_t(mio.GetParams(i)->TIFF_Compression),
                     mio.GetParams(i)->BitsPerSample);
  return all;
}

// The document's dialog changes the pages only through OK or Apply; Cancel after Apply keeps
// what Apply wrote, for every page.
TEST(MIODialogs, WholeDocumentPreviewsChangeNothingOnCancel) {
  using TSettings = std::vector<std::tuple<int32_t, int32_t, int32_t>>;
  const TSettings own{{80, 0, 1}, {81, 1, 2}, {82, 2, 3}};
  // The whole-document dialog works on page 0's settings and copies them to each page. Compression
  // 0 and 1 bit therefore replace the other pages' own values, along with the new quality.
  const TSettings first{{37, 0, 1}, {37, 0, 1}, {37, 0, 1}};
  enum TClose { cancel, ok, applyThenCancel };
  for (TClose close : {cancel, ok, applyThenCancel}) {
    SCOPED_TRACE(int(close));
    TGrid g(3);
    // The Apply button has to be switched on for the third case to click it.
    g.mio.PreviewsParams.Include(ioppApplyButton);
    GiveOwnSettings(g.mio);
    WhenShown<TfIOPreviews>([close](TfIOPreviews& form) {
      form.Edit16->setText("37");
      if (close == ok) return form.Button1->click();
      if (close == applyThenCancel) form.Button4->click();
      form.Button2->click();
    });
    // The result tells how the dialog was closed, not whether pages changed: Apply followed by
    // Cancel returns false although the pages keep what was applied.
    EXPECT_EQ(g.mio.DoPreviews(-1, TPreviewParams{ppJPEG}), close == ok);
    EXPECT_EQ(Settings(g.mio), close == cancel ? own : first);
  }
}

// Advanced, OK there, then Cancel in the save dialog: every page is as it was.
TEST(MIODialogs, CancelledSaveDialogRestoresEveryPage) {
  TGrid g(3);
  GiveOwnSettings(g.mio);
  const auto before = Settings(g.mio);
  TSaveKelvoraDialog dialog;
  dialog.SetAttachedKelvoraIO(&g.grid);
  dialog.SetInitialDir(DefTEMPPATH);
  dialog.FileName = "document.jpg";
  std::vector<std::tuple<int32_t, int32_t, int32_t>> during;
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    // Armed before the click, because the click does not return until the inner dialog has closed.
    // The settings read after it are therefore those left by OK.
    WhenShown<TfIOPreviews>([](TfIOPreviews& form) {
      form.Edit16->setText("37");
      form.Button1->click();
    });
    dialog.AdvancedButton->click();
    during = Settings(g.mio);
    ClickButton(window, "cancelButton");
  });
  EXPECT_FALSE(dialog.Execute());
  // Shows that OK really changed all three pages, so the comparison after it tests a restoration
  // and not a dialog that did nothing.
  EXPECT_EQ(during, (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{37, 0, 1}, {37, 0, 1}, {37, 0, 1}}));
  EXPECT_EQ(Settings(g.mio), before);
}

// Each page's compression, bits, samples and photometric as tiffinfo reads them.
std::string TiffPages(const std::string& file) {
  std::string text;
  // Error output is discarded, so a missing tool or an unreadable file gives an empty string;
  // callers have to check for that before comparing.
  if (FILE* pipe = popen(("tiffinfo '" + file + "' 2>/dev/null | grep -E 'Compression Scheme|Bits/Sample|"
                          "Samples/Pixel|Photometric'").c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, pipe)) text += line;
    pclose(pipe);
  }
  return text;
}

// Real pages of five kinds: a cancelled dialog leaves every page's settings, so the document is
// written back as it was read.
TEST(MIODialogs, CancelledDialogsKeepEveryPageOfARealDocument) {
  const std::string input = BRELLWICK_TEST_DATA "/mio/five.tif";
  // The pages as written with no dialog at all: compression, samples and photometric are the
  // file's own (the writer keeps 16-bit samples only for grey and RGB, so the RGBA page's bits are
  // left out of that comparison).
  const std::string plain = DefTEMPPATH + "mio_five_plain.tif";
  {
    // A load and save without dialogs gives the reference. Comparing later outputs with it, and
    // not with the input, leaves aside what the writer itself changes.
    TKelvoraMView grid;
    grid.GetKelvoraMIO()->LoadFromFileTIFF(input);
    grid.GetKelvoraMIO()->SaveToFileTIFF(plain);
  }
  const auto withoutBits = [](std::string text) {
    std::string kept, line;
    for (std::istringstream lines(text); std::getline(lines, line);)
      if (line.find("Bits/Sample") == std::string::npos) kept += line + "\n";
    return kept;
  };
  const std::string expected = TiffPages(plain);
  // Without this check a missing tiffinfo would let every comparison below succeed on empty
  // strings.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(withoutBits(expected), withoutBits(TiffPages(input)));
  for (const bool saveDialog : {false, true}) {
    SCOPED_TRACE(saveDialog);
    TKelvoraMView grid;
    TKelvoraMIO& mio = *grid.GetKelvoraMIO();
    mio.LoadFromFileTIFF(input);
    ASSERT_EQ(grid.GetImageCount(), 5);
    // The writer takes photometric from the pixels, so the pages' own fields are compared too: OK
    // in Advanced gives every page page 0's (min-is-white), and Cancel must take that back.
    const auto fields = [&mio] {
      std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> pages;
      for (int32_t i = 0; i < mio.GetParamsCount(); ++i) {
        const TIOParamsVals& p = *mio.GetParams(i);
        pages.emplace_back(int32_t(p.TIFF_Compression), p.BitsPerSample, p.SamplesPerPixel,
                           int32_t(p.TIFF_PhotometInterpret));
      }
      return pages;
    };
    const auto loaded = fields();
    std::set<int32_t> photometrics;
    for (const auto& page : loaded) photometrics.insert(std::get<3>(page));
    // Five different values ensure that copying page 0's settings over the others would be
    // noticed.
    EXPECT_EQ(photometrics.size(), 5u);
    if (saveDialog) {
      TSaveKelvoraDialog dialog;
      dialog.SetAttachedKelvoraIO(&grid);
      dialog.SetInitialDir(DefTEMPPATH);
      dialog.FileName = "document.tif";
      WhenDialogUp([&](TKVFileDialogWindow& window) {
        // OK in the inner dialog spreads page 0's settings and the outer Cancel must undo it. The
        // other branch cancels the previews dialog directly.
        WhenShown<TfIOPreviews>([](TfIOPreviews& form) { form.Button1->click(); });
        dialog.AdvancedButton->click();
        ClickButton(window, "cancelButton");
      });
      EXPECT_FALSE(dialog.Execute());
    } else {
      WhenShown<TfIOPreviews>([](TfIOPreviews& form) { form.Button2->click(); });
      EXPECT_FALSE(mio.DoPreviews(-1, TPreviewParams{ppTIFF}));
    }
    // Checked before saving, so a field that was not restored is reported even where the writer
    // would not use it.
    EXPECT_EQ(fields(), loaded);
    const std::string output = DefTEMPPATH + "mio_five_out.tif";
    mio.SaveToFileTIFF(output);
    EXPECT_EQ(TiffPages(output), expected);
  }
}

TEST(MIODialogs, PreviewsWithoutPictureOrParametersOpenNothing) {
  TGrid empty(0);
  TGrid three(3);
  TKelvoraMIO loose;
  int forms = 0;
  QTimer watch;
  // Counts any previews form that appears and closes it at once, so an unexpected dialog fails the
  // count and does not block the test.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TfIOPreviews*>(w); form && form->isVisible()) ++forms, form->reject();
  });
  watch.start(0);
  EXPECT_FALSE(empty.mio.DoPreviews(0, TPreviewParams{ppJPEG}));
  EXPECT_FALSE(loose.DoPreviews(0, TPreviewParams{ppJPEG}));
  // Valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_FALSE(three.mio.DoPreviews(3, TPreviewParams{ppJPEG}));
  EXPECT_FALSE(three.mio.DoPreviews(99, TPreviewParams{ppJPEG}));
  watch.stop();
  EXPECT_EQ(forms, 0);
  bool handled = false;
  // A handler that sets handled replaces the dialog completely, so even a component without a grid
  // returns true.
  loose.OnDoPreviews = [&](void*, bool& h) { handled = h = true; };
  EXPECT_TRUE(loose.DoPreviews(0, TPreviewParams{ppJPEG}));
  EXPECT_TRUE(handled);
}

// ---- file dialogs ----

TEST(MIODialogs, CancelledOpenGivesNothingSaveIsAttached) {
  TGrid g(2);
  g.mio.MsgLanguage = msItalian;
  const std::string folder = DefTEMPPATH;
  TComponent* attached = nullptr;
  TMsgLanguage language = msSystem;
  for (bool save : {false, true}) {
    WhenShown<TKVFileDialogWindow>([&, save](TKVFileDialogWindow& window) {
      // The dialog belongs to the component while it runs, so it can be found among its
      // components. After both calls the count is 0 again, which shows that it was released.
      for (int32_t i = 0; i < g.mio.ComponentCount(); ++i)
        if (auto* dialog = dynamic_cast<TSaveKelvoraDialog*>(g.mio.Components(i))) {
          attached = dialog->GetAttachedKelvoraIO();
          language = dialog->MsgLanguage;
        }
      window.findChild<QPushButton*>("cancelButton")->click();
    });
    EXPECT_EQ(save ? g.mio.ExecuteSaveDialog(folder, "x.tif", false, 1, "")
                   : g.mio.ExecuteOpenDialog(folder, "", false, 1, ""),
              "");
  }
  EXPECT_EQ(attached, &g.mio);
  EXPECT_EQ(language, msItalian);
  EXPECT_EQ(g.mio.ComponentCount(), 0);
  TGrid empty(0);
  EXPECT_EQ(empty.mio.ExecuteSaveDialog(folder, "x.tif", false, 1, ""), "");  // no dialog to cancel
}

TEST(MIODialogs, OpenDialogFramesShowTheirOwnParameters) {
  TDialogFolder folder;
  folder.Copy("dialogs/five_frames.gif");
  TOpenKelvoraDialog dialog;
  dialog.SetInitialDir(folder.path.string());
  dialog.AutoAdjustDPI = true;
  int32_t params = 0;
  bool adjust = false;
  std::string shown;
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    SelectFile(window, "five_frames.gif");
    TKelvoraMIO& mio = *dialog.KelvoraMView->GetKelvoraMIO();
    params = mio.GetParamsCount();
    adjust = mio.AutoAdjustDPI;
    // What the grid stored for frame 2 when it loaded it is what the labels show.
    dialog.KelvoraMView->CopyToKVBitmap(2, nullptr);
    mio.GetParams(2)->DpiX = 123;
    // Two steps down lead from frame 0 to frame 2, and the label is read once the selection has
    // moved.
    PressKeys(dialog.KelvoraMView, Qt::Key_Down, 2);
    shown = dialog.PicLabel3->text().toStdString();
    ClickButton(window, "cancelButton");
  });
  dialog.Execute();
  EXPECT_EQ(params, 5);
  EXPECT_TRUE(adjust);
  // rfind with position 0 can match just at the start, so this tests for a prefix; the part after
  // the x is left open.
  EXPECT_EQ(shown.rfind("123 x ", 0), 0u) << shown;
}

TEST(MIODialogs, SaveDialogAdvancedEditsTheWholeDocument) {
  TGrid g(2);
  TSaveKelvoraDialog dialog;
  dialog.FileName = "a.tif";
  std::vector<void*> senders;
  // Handling the event keeps the previews window from opening and records which component was
  // asked.
  g.mio.OnDoPreviews = [&](void* sender, bool& handled) {
    senders.push_back(sender);
    handled = true;
  };
  dialog.SetAttachedKelvoraIO(&g.grid);
  EXPECT_EQ(dialog.GetAttachedKelvoraIO(), &g.grid);
  dialog.AdvancedButton->click();
  dialog.SetAttachedKelvoraIO(&g.mio);
  EXPECT_EQ(dialog.GetAttachedKelvoraIO(), &g.mio);
  dialog.AdvancedButton->click();
  // Attaching the grid or its component must lead to the same component, so the sender is equal
  // both times.
  EXPECT_EQ(senders, (std::vector<void*>{&g.mio, &g.mio}));
  TGrid empty(0);
  dialog.SetAttachedKelvoraIO(&empty.grid);
  EXPECT_FALSE(dialog.Execute());  // returns before any window: nothing to cancel
}

// ---- print preview ----

TEST(MIODialogs, PrintPreviewNeedsAGridWithImages) {
  TKelvoraMIO loose;
  TGrid empty(0);
  int forms = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TfkvPrnForm3*>(w); form && form->isVisible()) ++forms, form->reject();
  });
  watch.start(0);
  // One component has no grid and the other a grid without images; neither may open the form.
  EXPECT_FALSE(loose.DoPrintPreviewDialog("t", false, ""));
  EXPECT_FALSE(empty.mio.DoPrintPreviewDialog("t", false, ""));
  watch.stop();
  EXPECT_EQ(forms, 0);
}

TEST(MIODialogs, PrintPreviewFormGetsTheComponentsSettings) {
  TGrid g(3);
  g.mio.DialogsMeasureUnit = kvduCm;
  g.mio.MsgLanguage = msItalian;
  g.mio.GetParams(1)->DpiX = 150;
  struct Seen {
    TKelvoraMView* grid = nullptr;
    std::string task;
    TKVDialogsMeasureUnit unit = kvduInches;
    bool annotations = false;
    QString title, range;
    int pages = 0;
    TIOParamsVals* params1 = nullptr;
    int32_t pageDpi1 = 0;
  } seen;
  for (bool close : {true, false}) {
    // Set again in each round, because the dialog is expected to reset the printer to portrait
    // before it shows.
    Printer().Device().setPageOrientation(QPageLayout::Landscape);
    WhenShown<TfkvPrnForm3>([&, close](TfkvPrnForm3& form) {
      // The values are assigned by position, so their order has to match the members of Seen.
      seen = {form.SourceGrid, form.TaskName, form.MeasureUnit, form.PrintAnnotations, form.windowTitle(),
              form.ComboBox2->itemText(1), form.PageGrid().GetImageCount(), form.SourceParams(1),
              form.PageGrid().GetKelvoraMIO()->GetParams(1)->DpiX};
      if (close)
        form.SpeedButton12->click();
      else
        form.reject();
    });
    // Closing with the form's button returns true, rejecting it returns false. The second round
    // also passes an empty title, which is replaced by the localized print caption.
    EXPECT_EQ(g.mio.DoPrintPreviewDialog("Job", true, close ? "Pages" : ""), close);
    EXPECT_EQ(seen.grid, &g.grid);
    EXPECT_EQ(seen.task, "Job");
    EXPECT_EQ(seen.unit, kvduCm);
    EXPECT_TRUE(seen.annotations);
    EXPECT_EQ(seen.title.toStdString(), close ? "Pages" : kvmsg(KVMSG_PRINT, msItalian));
    EXPECT_EQ(seen.range.toStdString(), kvmsg(KVMSG_PRINTSELECTED, msItalian));
    EXPECT_EQ(seen.pages, 3);
    // The form uses the component's own parameter object, not a copy, so the pointers are equal.
    EXPECT_EQ(seen.params1, g.mio.GetParams(1));
    EXPECT_EQ(seen.pageDpi1, 150);  // annotations: the page grid keeps each image's parameters
    EXPECT_EQ(Printer().Device().pageLayout().orientation(), QPageLayout::Portrait);  // reset first
  }
  g.mio.AutoResetPrinter = false;
  Printer().Device().setPageOrientation(QPageLayout::Landscape);
  WhenShown<TfkvPrnForm3>([](TfkvPrnForm3& form) { form.reject(); });
  EXPECT_FALSE(g.mio.DoPrintPreviewDialog("Job", false, ""));
  // With the automatic reset off, the orientation set before the dialog survives it.
  EXPECT_EQ(Printer().Device().pageLayout().orientation(), QPageLayout::Landscape);
  // The printer is shared by the whole program, so it is put back to portrait for the tests that
  // follow.
  Printer().Device().setPageOrientation(QPageLayout::Portrait);
}
