// TWAIN acquisition from the test source: negotiation, the three transfer modes at every depth,
// pages, failures, hostile answers and non-modal acquisitions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstring>
#include <filesystem>

#include "imaging/core/bitmap.h"
#include "imaging/params/io_params.h"
#include "tests/imaging/io/twain_test_support.h"

using twaintest::gTriplets;
using twaintest::TwainTest;

namespace {

// Runs whole acquisitions against the registered test sources and compares the result with the
// pixels those sources are known to generate. Configure turns a mode and a depth into scanner
// settings, KVTW_Acquire or KVTWAINAcquireOpen does the work, and Expected and Actual bring both
// sides to the same bytes. Failures are set up on the shared tester object or through a hostile
// hook that alters the manager's answers. Modal calls deliver before they return; non-modal ones
// need the Qt event loop, which WaitFor keeps running.
enum TMode { kNative, kBuffered, kFile };

// Scanner settings for bits per pixel: mode and bits per sample.
void Configure(TKVTWainParams& p, TMode mode, int bits) {
  // Capabilities() fetches the source's values first, so the settings below are laid over them.
  TKVTWSourceCaps& c = p.Capabilities();
  c.PixelType.SetCurrentValue(bits == 1 ? TWPT_BW : bits == 24 || bits == 48 ? TWPT_RGB : TWPT_GRAY);
  // The depth is per sample, not per pixel: 24 bits become 8 and 48 become 16.
  c.BitDepth.SetCurrentValue(bits == 16 || bits == 48 ? 16 : bits == 1 ? 1 : 8);
  // Native transfer has no flag of its own; it is what remains when both of these are false.
  c.BufferedTransfer = mode == kBuffered;
  c.FileTransfer = mode == kFile;
  p.ShowSourceUI = false;
}

// What pixel (x, y) of page 1 holds, as its bytes in the bitmap's format.
std::vector<uint8_t> Expected(TKVPixelFormat format, int bits, int x, int y) {
  auto s = [&](int c) { return TTestScanSource::Sample16(1, x, y, c); };
  const bool colour = bits == 24 || bits == 48;
  switch (format) {
    // A set bit is white, so black is expected as 0.
    case kv1g: return {uint8_t(TTestScanSource::Black(1, x, y) ? 0 : 1)};
    case kv8g: return {uint8_t(s(0) >> 8)};
    // 16-bit samples are stored low byte first.
    case kv16g: return {uint8_t(s(0)), uint8_t(s(0) >> 8)};
    case kv48RGB: return {uint8_t(s(0)), uint8_t(s(0) >> 8), uint8_t(s(1)), uint8_t(s(1) >> 8), uint8_t(s(2)), uint8_t(s(2) >> 8)};
    default:
      if (colour) return {uint8_t(s(2) >> 8), uint8_t(s(1) >> 8), uint8_t(s(0) >> 8)};  // BGR
      // Grey shown in a 24-bit bitmap repeats the high byte in the three channels.
      return {uint8_t(s(0) >> 8), uint8_t(s(0) >> 8), uint8_t(s(0) >> 8)};
  }
}

std::vector<uint8_t> Actual(TKVBitmap& b, int x, int y) {
  const uint8_t* row = b.GetScanLine(y);
  switch (b.GetPixelFormat()) {
    // The leftmost pixel is the highest bit. For x = 9 this is byte 1, shifted right by 7 - 1 = 6.
    case kv1g: return {uint8_t((row[x / 8] >> (7 - x % 8)) & 1)};
    case kv8g: return {row[x]};
    case kv16g: return {row[x * 2], row[x * 2 + 1]};
    case kv48RGB: return std::vector<uint8_t>(row + x * 6, row + x * 6 + 6);
    default: return std::vector<uint8_t>(row + x * 3, row + x * 3 + 3);
  }
}

}  // namespace

TEST_F(TwainTest, TransfersGiveTheSourcesPixelsAtEveryDepth) {
  struct {
    TMode mode;
    int bits;
    // Passed as the last argument of KVTW_Acquire. With it a buffered transfer keeps 8 and 16-bit
    // grey and 48-bit colour; without it anything above 1 bit ends as kv24RGB. In the native and
    // file cases here it makes no difference to the format.
    bool native;
    TKVPixelFormat format;
  } cases[] = {
      {kNative, 1, false, kv1g},      {kNative, 8, false, kv24RGB},   {kNative, 16, false, kv24RGB},
      {kNative, 24, false, kv24RGB},  {kNative, 48, false, kv24RGB},  {kNative, 1, true, kv1g},
      {kNative, 8, true, kv24RGB},    {kNative, 24, true, kv24RGB},   {kBuffered, 1, false, kv1g},
      {kBuffered, 8, false, kv24RGB}, {kBuffered, 16, false, kv24RGB}, {kBuffered, 24, false, kv24RGB},
      {kBuffered, 48, false, kv24RGB}, {kBuffered, 1, true, kv1g},    {kBuffered, 8, true, kv8g},
      {kBuffered, 16, true, kv16g},   {kBuffered, 24, true, kv24RGB}, {kBuffered, 48, true, kv48RGB},
      {kFile, 1, false, kv1g},        {kFile, 8, false, kv24RGB},     {kFile, 24, false, kv24RGB},
      {kFile, 48, true, kv24RGB},
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " bits " << c.bits << " native " << c.native);
    TKVTWainParams p;
    Configure(p, c.mode, c.bits);
    TKVBitmap bitmap;
    TIOParamsVals params(nullptr);
    TProgressRec progress;
    ASSERT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, &params, progress, p.Shared, nullptr, c.native));
    ASSERT_EQ(bitmap.GetWidth(), 40);
    ASSERT_EQ(bitmap.GetHeight(), 30);
    ASSERT_EQ(bitmap.GetPixelFormat(), c.format);
    // The rows include the first, the last and one from the third block of 8; column 9 lies in the
    // second byte of a 1-bit row and 39 is the last column.
    for (int y : {0, 1, 17, 29})
      for (int x : {0, 1, 2, 9, 39}) ASSERT_EQ(Actual(bitmap, x, y), Expected(c.format, c.bits, x, y)) << x << "," << y;
    EXPECT_EQ(params.DpiX, 100);
    EXPECT_EQ(params.Width, 40);
    EXPECT_EQ(params.Height, 30);
    // The parameters describe what the source delivered, not the bitmap. A 48-bit scan reports 3
    // samples of 16 bits even where the bitmap was reduced to kv24RGB.
    const int samples = c.bits == 24 || c.bits == 48 ? 3 : 1;
    EXPECT_EQ(params.SamplesPerPixel, samples);
    EXPECT_EQ(params.BitsPerSample, c.bits == 48 ? 16 : c.bits / samples);
  }
}

TEST_F(TwainTest, AnUnknownLengthIsCopiedOnceTheSizeArrives) {
  // Covers both ways of storing a buffered page, since the height is not settled beforehand in
  // either.
  for (bool native : {false, true}) {
    TKVTWainParams p;
    Configure(p, kBuffered, 24);
    p.Caps().UndefinedImageSize = true;
    TKVBitmap bitmap;
    TIOParamsVals params(nullptr);
    TProgressRec progress;
    ASSERT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, &params, progress, p.Shared, nullptr, native));
    ASSERT_EQ(bitmap.GetHeight(), 30);
    EXPECT_EQ(params.Height, 30);
    EXPECT_EQ(Actual(bitmap, 5, 29), Expected(kv24RGB, 24, 5, 29));
    // Proves that the request reached the source and the plain path was not taken instead.
    EXPECT_TRUE(tester->last.undefinedImageSize);
  }
}

TEST_F(TwainTest, DefaultNegotiationSendsTheseCallsInOrder) {
  TKVTWainParams p;
  // Configure is left out on purpose: it would read the capabilities beforehand and mark changes,
  // and the list below would no longer be that of the defaults.
  p.ShowSourceUI = false;
  TKVBitmap bitmap;
  TProgressRec progress;
  // Drops whatever was recorded earlier, so the list starts with the acquisition's first call.
  gTriplets.clear();
  ASSERT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
  // An entry is group/data/message, with the capability after the colon. Status queries are
  // missing because Recording leaves them out. The four 2/0103 calls are the blocks of 8 + 8 + 8 +
  // 6 = 30 rows.
  const std::vector<std::string> expected = {
      "1/0004/0301", "1/0003/0004", "1/0003/0005", "1/0003/0005", "1/0003/0005", "1/0004/0302",  // the list
      "1/0004/0301",                                               // open the manager
      "1/0003/0004", "1/0003/0401",                                // find the selected source, open it
      "1/0001/0001:0102",                                          // units: inches already
      "1/0001/0001:111F", "1/0001/0006:111F", "1/0001/0001:111F",  // chocolate refused, vanilla read
      "1/0001/0001:0101",                                          // pixel type: nothing changed
      "1/0001/0001:1120",                                          // chunky already
      "1/0001/0001:0103", "1/0001/0001:0103", "1/0001/0006:0103", "1/0001/0001:0103",  // memory
      "1/0001/0001:1002", "1/0001/0006:1002",                      // feeder
      "1/0001/0001:100B", "1/0001/0006:100B",                      // indicators
      "1/0001/0001:1013",                                          // no duplex
      "1/0009/0502",                                               // enable
      "1/0002/0601",                                               // the transfer notice
      "2/0101/0001", "1/0006/0001",                                // image information, block size
      "2/0103/0001", "2/0103/0001", "2/0103/0001", "2/0103/0001",  // 30 rows in blocks of 8
      "1/0001/0001:1001",                                          // caption
      "1/0005/0701",                                               // end: nothing pending
      "1/0002/0601",                                               // the close request, emptied
      "1/0009/0501", "1/0003/0402", "1/0004/0302",                 // disable, close, close
  };
  // Compares the complete sequence, so an added, dropped or reordered call fails even when the
  // picture is still right.
  EXPECT_EQ(gTriplets, expected);
  EXPECT_EQ(Count("  KVTW_OpenSourceManager : Ok"), 2);
  EXPECT_EQ(Count("  KVTW_SetCapabilities : TWSX_MEMORY - ICAP_XFERMECH"), 1);
  EXPECT_EQ(Count("buffered transfer mode"), 1);
}

TEST_F(TwainTest, RefusedPixelTypesAndMissingMemoryTransfersFallBackToNative) {
  {
    // The source offers no memory transfer, so the buffered request has to end in native mode.
    tester->caps.memoryTransfers = false;
    TKVTWainParams p;
    Configure(p, kBuffered, 24);
    TKVBitmap bitmap;
    TProgressRec progress;
    ASSERT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
    EXPECT_EQ(Count("Native transfer mode"), 1);
  }
  {
    tester->caps.memoryTransfers = true;
    // Memory transfer is available again here, so the refused grey alone causes the fallback.
    tester->caps.modes = {kvsmColor};  // grey is refused
    TKVTWainParams p;
    Configure(p, kBuffered, 8);
    TKVBitmap bitmap;
    TProgressRec progress;
    ASSERT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
    // The log runs on from the first block, hence 2 and not 1.
    EXPECT_EQ(Count("Native transfer mode"), 2);
  }
  {
    TKVTWainParams p;
    Configure(p, kNative, 24);
    // Palette colour is replaced by RGB, and the replacement is written back into the parameters,
    // as the next check shows.
    p.Caps().PixelType.SetCurrentValue(TWPT_PALETTE);
    TKVBitmap bitmap;
    TProgressRec progress;
    ASSERT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
    EXPECT_EQ(p.Caps().PixelType.GetCurrentValue(), TWPT_RGB);
    EXPECT_EQ(tester->last.mode, kvsmColor);
  }
}

TEST_F(TwainTest, ASingleImageAcquisitionTakesOnePageOfTheFeeder) {
  // The owner takes several images, but the call below passes false for multi-page. The feeder is
  // on and yet a single page must come out.
  TKVTWainParams p(nullptr, true);
  Configure(p, kBuffered, 8);
  p.Caps().FeederEnabled = true;
  TKVBitmap bitmap;
  TProgressRec progress;
  ASSERT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, true));
  EXPECT_EQ(Actual(bitmap, 3, 3), Expected(kv8g, 8, 3, 3));  // page 1
  int starts = 0;
  // rfind from position 0 that yields 0 means that the text begins with "Start".
  for (const std::string& call : tester->calls) starts += call.rfind("Start", 0) == 0;
  EXPECT_EQ(starts, 2);  // the second start told that a page was pending; it was discarded
  // The page already begun has to be cancelled, or the source would stay busy with it.
  EXPECT_EQ(tester->calls.back(), "Cancel");
}

TEST_F(TwainTest, MultiPageAcquisitionHandsEveryFeederPageOver) {
  for (TMode mode : {kNative, kBuffered, kFile}) {
    TKVTWainParams p(nullptr, true);
    Configure(p, mode, 24);
    p.Caps().FeederEnabled = true;
    tester->feederPages = 4;
    std::vector<uint8_t> firstPixels;
    std::vector<std::unique_ptr<TIOParamsVals>> pages;
    // The test owns the parameter objects; the callback merely lends one per page, and the page's
    // fields are filled in there.
    for (int i = 0; i < 4; ++i) pages.push_back(std::make_unique<TIOParamsVals>(nullptr));
    int n = 0;
    TProgressRec progress;
    const TKVMultiCallBack onPage = [&](TKVBitmap* page, TIOParamsVals*& params) {
      // The pixel is copied out during the callback. Byte 2 of a BGR pixel is red, which matches
      // channel 0 of the expected sample below.
      firstPixels.push_back(page->GetScanLine(0)[2]);
      // A surplus page gets null instead of an index past the end; the count check then reports
      // it.
      params = n < 4 ? pages[size_t(n)].get() : nullptr;
      ++n;
    };
    // There is no target bitmap, as the pages go to the callback.
    ASSERT_TRUE(KVTW_Acquire(nullptr, true, onPage, p, nullptr, progress, p.Shared, nullptr, false)) << mode;
    ASSERT_EQ(n, 4) << mode;
    for (int i = 0; i < 4; ++i) {
      // The source numbers its pages from 1, the vector from 0.
      EXPECT_EQ(firstPixels[size_t(i)], uint8_t(TTestScanSource::Sample16(i + 1, 0, 0, 0) >> 8)) << mode << i;
      EXPECT_EQ(pages[size_t(i)]->Width, 40);
      EXPECT_EQ(pages[size_t(i)]->DpiY, 100);
    }
  }
}

TEST_F(TwainTest, FailuresAreReportedWithTheirCondition) {
  struct {
    int32_t page;
    TScanStatus status;
    const char* text;
  } cases[] = {{1, kvssJammed, "Transfer failed because of a feeder error"},
               {1, kvssNoMem, "Not enough memory to complete operation."},
               {1, kvssIoError, "General failure. Unload Source immediately."}};
  for (auto c : cases) {
    // 0 means no failure. The tester is shared by the cases, so the previous setting must be
    // cleared first.
    tester->readFailsAtPage = 0;
    tester->startFailsAtPage = 0;
    // The I/O error strikes while the page is being read, the other two when the page is started.
    if (c.status == kvssIoError) tester->readFailsAtPage = c.page;
    else {
      tester->startFailsAtPage = c.page;
      tester->startFailure = c.status;
    }
    TKVTWainParams p;
    Configure(p, kBuffered, 8);
    TKVBitmap bitmap;
    TProgressRec progress;
    EXPECT_FALSE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
    EXPECT_EQ(p.LastResultText, c.text);
  }
  // a start failure is the source's close request; its condition is asked by status
  tester->startFailsAtPage = 1;
  tester->readFailsAtPage = 0;
  tester->startFailure = kvssJammed;
  TKVTWainParams p;
  TKVBitmap bitmap;
  TProgressRec progress;
  EXPECT_FALSE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
}

TEST_F(TwainTest, NoManagerOrNoSourceGivesFalse) {
  TKVBitmap bitmap;
  TProgressRec progress;
  {
    TKVTWainParams p;
    KVSetTwainLoader([]() -> DSMENTRYPROC { return nullptr; });
    EXPECT_FALSE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
    // Filled beforehand to show that a failed selection empties the name.
    std::string name = "x";
    EXPECT_FALSE(KVTW_SelectImageSource(name, p.Shared, nullptr));
    EXPECT_EQ(name, "");
  }
  // Takes the failing loader away, so the manager opens again and the missing sources become the
  // reason for the failure.
  KVSetTwainLoader(nullptr);
  // TearDown unregisters the same sources once more, so removing an absent source has to be
  // harmless.
  for (auto& s : {tester, tester2, flatbed}) KVUnregisterScanSource(s.get());
  TKVTWainParams p;
  EXPECT_FALSE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
  EXPECT_EQ(p.LastResultText, "Source Manager unable to find the specified Source.");
}

TEST_F(TwainTest, TheSelectionDialogNamesTheChosenSource) {
  TKVTWainParams p;
  std::vector<std::string> offered;
  // Replaces the dialog: it receives the names and the current index and returns the chosen one.
  // With 0 current it picks 1, the second tester.
  KVSetTwainSelectDialog([&](const std::vector<std::string>& names, int current) {
    offered = names;
    return current + 1;
  });
  std::string name;
  ASSERT_TRUE(KVTW_SelectImageSource(name, p.Shared, nullptr));
  EXPECT_EQ(name, "frontend-tester (2)");
  EXPECT_EQ(offered.size(), 3u);
  EXPECT_EQ(KVTW_GetDefaultSource(p.Shared, nullptr), "frontend-tester (2)");  // chosen last
  // -1 stands for cancel. The call returns false and the name is emptied.
  KVSetTwainSelectDialog([](const std::vector<std::string>&, int) { return -1; });
  EXPECT_FALSE(KVTW_SelectImageSource(name, p.Shared, nullptr));
  EXPECT_EQ(name, "");
  EXPECT_TRUE(p.SelectSourceByName(name));  // a cancel selects the first source
  EXPECT_EQ(p.GetSelectedSource(), 0);
}

TEST_F(TwainTest, HostileAnswersFailCleanly) {
  // blocks that claim more than the page and the block hold
  for (int variant = 0; variant < 4; ++variant) {
    TKVTwainHostile hostile;
    // Changes each block after it was filled, before the receiver uses it. Each variant falsifies
    // one field, and BytesWritten is wrong in all four.
    hostile.block = [variant](TW_IMAGEMEMXFER& x) {
      if (variant == 0) x.Columns = 100000;
      // At offset 39 there is room for one column of the 40.
      if (variant == 1) x.XOffset = 39;
      if (variant == 2) x.Rows = 0x7FFFFFFF;
      // 8 rows of 0x40000000 bytes are 2^33, which is 0 in 32 bits, so a size check in that width
      // would let it pass.
      if (variant == 3) x.BytesPerRow = 0x40000000;
      x.BytesWritten = 0xFFFFFFFF;
    };
    KVSetTwainHostile(&hostile);
    for (int bits : {1, 8, 16, 24, 48}) {
      TKVTWainParams p;
      Configure(p, kBuffered, bits);
      TKVBitmap bitmap;
      TProgressRec progress;
      // False claims in a block do not end the acquisition; the page keeps its announced width of
      // 40.
      EXPECT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, true));
      EXPECT_EQ(bitmap.GetWidth(), 40);
    }
  }
  // an enumeration claiming 2^31 items, one whose current index is past its items
  for (TW_UINT32 count : {0x80000000u, 2u}) {
    // Room for the header and 4 bytes, that is two 16-bit items, whatever the count claims.
    std::vector<uint8_t> e(offsetof(TW_ENUMERATION, ItemList) + 4, 0);
    // 2^31 items of 2 bytes make 2^32, again 0 in 32 bits. The other case has a true count of 2
    // but a current index of 5.
    TW_ENUMERATION head{TWTY_UINT16, count, count == 2 ? 5u : 0u, 0, {0}};
    std::memcpy(e.data(), &head, offsetof(TW_ENUMERATION, ItemList));
    TKVTwainHostile hostile;
    hostile.containers[ICAP_PIXELTYPE] = {TWON_ENUMERATION, e};
    // Three bytes are too few even for the fixed part of an array container.
    hostile.containers[ICAP_BITDEPTH] = {TWON_ARRAY, std::vector<uint8_t>(3, 0xFF)};
    KVSetTwainHostile(&hostile);
    TKVTWainParams p;
    // A malformed container costs only its own list, which stays empty; the read as a whole still
    // succeeds.
    ASSERT_TRUE(p.GetFromScanner());
    EXPECT_EQ(p.Caps().PixelType.Count(), 0);
    EXPECT_EQ(p.Caps().BitDepth.Count(), 0);
  }
  // a one-value resolution of -1 reads as 300
  {
    // The one-value container carries the fixed-point number as raw 32 bits.
    TW_ONEVALUE v{TWTY_FIX32, KVFix32Bits(KVDoubleToFix32(-1))};
    std::vector<uint8_t> bytes(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
    TKVTwainHostile hostile;
    hostile.containers[ICAP_XRESOLUTION] = {TWON_ONEVALUE, bytes};
    KVSetTwainHostile(&hostile);
    TKVTWainParams p;
    ASSERT_TRUE(p.GetFromScanner());
    EXPECT_DOUBLE_EQ(p.Caps().XResolution.GetCurrentValue(), 300);
  }
  // lying DIBs and image sizes
  for (int variant = 0; variant < 3; ++variant) {
    TKVTwainHostile hostile;
    // 30 bytes are less than the 40 of a bitmap information header.
    if (variant == 0) hostile.dib = [](std::vector<uint8_t>& dib) { dib.resize(30); };
    // Bytes 4 to 11 are the header's width and height, so both become 0x7F7F7F7F.
    if (variant == 1) hostile.dib = [](std::vector<uint8_t>& dib) { std::memset(dib.data() + 4, 0x7F, 8); };
    if (variant == 2) hostile.imageInfo = [](TW_IMAGEINFO& i) { i.ImageWidth = i.ImageLength = 0x7FFFFFFF; };
    KVSetTwainHostile(&hostile);
    TKVTWainParams p;
    Configure(p, kNative, 24);
    TKVBitmap bitmap;
    TProgressRec progress;
    // Unlike the block claims above, these leave no usable picture, so the call must return false.
    EXPECT_FALSE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false)) << variant;
  }
}

TEST_F(TwainTest, TheTransferFileIsNewAndRemoved) {
  // A file of somebody else in the same folder with a similar name. The transfer must neither
  // write to it nor delete it.
  const std::string planted = DefTEMPPATH + "kelvoratwain03.bmp";
  { std::ofstream(planted) << "mine"; }
  TKVTWainParams p;
  Configure(p, kFile, 24);
  TKVBitmap bitmap;
  TProgressRec progress;
  ASSERT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
  std::ifstream in(planted);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "mine");
  // Transfer files begin with "kelvoratwain-". The planted name has no dash, so it does not trip
  // this check.
  for (const auto& entry : std::filesystem::directory_iterator(DefTEMPPATH))
    EXPECT_EQ(entry.path().filename().string().rfind("kelvoratwain-", 0), std::string::npos) << entry.path();
}

// ---- non-modal ----

namespace {

// Runs the event loop in slices of up to 50 ms until the condition holds or 20 seconds are over.
// The condition is asked again at the end, so a timeout comes back as false.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

}  // namespace

TEST_F(TwainTest, NonModalPagesArriveThroughTheLoopAndTheEndIsToldOnce) {
  QWidget window;
  window.show();
  TKVTWainParams p(nullptr, true);
  Configure(p, kBuffered, 8);
  p.Caps().FeederEnabled = true;
  tester->feederPages = 3;
  // The callbacks hold references to both counters, so these must live until the end has been
  // told.
  int pages = 0, closes = 0;
  TKVTWainAcquisition* a = KVTWAINAcquireOpen([&] { ++closes; },
                                              [&](TKVBitmap*, TIOParamsVals*& params) {
                                                // Null declines the page's parameters; the page
                                                // itself is still delivered.
                                                params = nullptr;
                                                ++pages;
                                              },
                                              p, p.Shared, nullptr, &window, false);
  ASSERT_NE(a, nullptr);
  // Opening returns before any page has been handed over; pages need the event loop.
  EXPECT_EQ(pages, 0);
  ASSERT_TRUE(WaitFor([&] { return closes == 1; }));  // the source asks to close after the last page
  EXPECT_EQ(pages, 3);
  // A further round of events would bring a second end call to light.
  QCoreApplication::processEvents();
  EXPECT_EQ(closes, 1);
}

TEST_F(TwainTest, NonModalClosingOrAFailedStartCallsTheEndOnce) {
  QWidget window;
  int closes = 0;
  TKVTWainParams p(nullptr, true);
  Configure(p, kBuffered, 8);
  TKVTWainAcquisition* a = KVTWAINAcquireOpen([&] { ++closes; }, nullptr, p, p.Shared, nullptr, &window, false);
  ASSERT_NE(a, nullptr);
  // Takes the pointer by reference and sets it to null, and the end callback has already run when
  // it returns.
  KVTWAINAcquireClose(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(closes, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(closes, 1);
  KVSetTwainLoader([]() -> DSMENTRYPROC { return nullptr; });
  // A failed start returns null but still calls the end callback, so a caller can do its clean-up
  // in that one place.
  EXPECT_EQ(KVTWAINAcquireOpen([&] { ++closes; }, nullptr, p, p.Shared, nullptr, &window, false), nullptr);
  EXPECT_EQ(closes, 2);
}

TEST_F(TwainTest, ARaisingPageCallbackEndsTheAcquisition) {
  QWidget window;
  TKVTWainParams p(nullptr, true);
  Configure(p, kBuffered, 8);
  p.Caps().FeederEnabled = true;
  int pages = 0, closes = 0;
  TKVTWainAcquisition* a = KVTWAINAcquireOpen([&] { ++closes; },
                                              [&](TKVBitmap*, TIOParamsVals*&) {
                                                ++pages;
                                                // Throws an int, not a std::exception, so a handler
                                                // for the standard type alone would miss it.
                                                throw 1;
                                              },
                                              p, p.Shared, nullptr, &window, false);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(WaitFor([&] { return closes == 1; }));
  // The feeder is on, yet no page may follow the one whose callback threw.
  EXPECT_EQ(pages, 1);
  // modal: the call is false
  TProgressRec progress;
  pages = 0;
  // The exception must not reach the caller; it turns into a result of false after the first page.
  EXPECT_FALSE(KVTW_Acquire(nullptr, true, [&](TKVBitmap*, TIOParamsVals*&) { ++pages; throw 1; }, p, nullptr,
                            progress, p.Shared, nullptr, false));
  EXPECT_EQ(pages, 1);
}
