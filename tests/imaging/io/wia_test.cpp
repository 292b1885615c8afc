// The image-acquisition client over the test source: devices, the item tree, properties and their
// attributes, transfers of every kind against the TWAIN path, cameras, and hostile devices.
#include "imaging/io/wia.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "imaging/core/bitmap.h"
#include "imaging/core/helper_streams.h"
#include "imaging/formats/jpeg.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "platform/temp_path.h"
#include "tests/imaging/io/twain_test_support.h"

using twaintest::TwainTest;

namespace {

// The TWAIN fixture's three sources (test:0 and test:1 "frontend-tester", flat:0) and a camera.
class WiaTest : public TwainTest {
protected:
  // Registered last, so it takes index 3 behind the base fixture's three sources. Tests reach it
  // with ConnectTo(3) and rely on that order.
  std::shared_ptr<TTestScanSource> camera = std::make_shared<TTestScanSource>("cam:0", "Test Camera");
  // The base registers its sources first, which fixes indexes 0 to 2. The camera flag is set
  // before registration, so the source is already a camera when a client first lists it.
  void SetUp() override {
    TwainTest::SetUp();
    camera->camera = true;
    KVRegisterScanSource(camera);
  }
  // These settings are made through free functions and do not end with a test's client object. The
  // hostile settings are a local of the test that installs them, so the pointer has to be cleared
  // before another test runs.
  void TearDown() override {
    KVUnregisterScanSource(camera.get());
    KVSetWiaHostile(nullptr);
    KVSetWiaSelectDialog(nullptr);
    KVSetWiaDevMgrFactory(nullptr);
    TwainTest::TearDown();
  }
  // A value of another type gives a marker text instead of throwing, so a wrong type shows up as
  // an ordinary failed comparison.
  static std::string Text(const TWiaValue& v) {
    auto* s = std::get_if<std::string>(&v);
    return s ? *s : "<not a string>";
  }
  // The marker -12345 stands for a value that holds no integer. It must stay a number that no
  // tested property can have, because checks compare against it to recognise an empty value.
  static int32_t Int(const TWiaValue& v) {
    auto* i = std::get_if<int32_t>(&v);
    return i ? *i : -12345;
  }
};

// Every pixel of two bitmaps as colours, and their sizes.
void ExpectSamePixels(TKVBitmap& a, TKVBitmap& b, const std::string& what) {
  // Sizes are compared first, since the loop reads both bitmaps at the same coordinates. A failed
  // ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(a.GetWidth(), b.GetWidth()) << what;
  ASSERT_EQ(a.GetHeight(), b.GetHeight()) << what;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x) {
      const TRGB p = a.GetPixels(x, y), q = b.GetPixels(x, y);
      // ASSERT stops at the first differing pixel, so a wrong image gives one message with its
      // position rather than one for each pixel.
      ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b) << what << " at " << x << "," << y;
    }
}

// Reads the bytes unchanged, in binary mode. A file that cannot be opened gives an empty vector
// and no error, so callers should check the size before indexing.
std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(WiaTest, DevicesAreTheScanSources) {
  TKVWia wia;
  ASSERT_TRUE(wia.HasManager());
  EXPECT_EQ(wia.GetDevicesInfoCount(), 4);
  TKVWiaDeviceInfo* info = wia.GetDevicesInfo(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ID, "test:0");
  EXPECT_EQ(info->Name, "frontend-tester");
  EXPECT_EQ(info->VendorDescription, "Brellwick");
  EXPECT_EQ(info->DeviceType, kvwScanner);
  EXPECT_EQ(wia.GetDevicesInfo(3)->DeviceType, kvwDigitalCamera);
  // With four devices the valid indexes are 0 to 3. Index 4 gives null here, and connecting to it
  // fails without leaving a root item.
  EXPECT_EQ(wia.GetDevicesInfo(4), nullptr);
  EXPECT_FALSE(wia.ConnectTo(4));
  EXPECT_EQ(wia.GetRoot(), nullptr);
  // a camera turns shooting off, a scanner on
  ASSERT_TRUE(wia.ConnectTo(3));
  // ShootOnTransfer is rewritten by connecting, so a caller who wants another value has to set it
  // after ConnectTo.
  EXPECT_FALSE(wia.ShootOnTransfer);
  ASSERT_TRUE(wia.ConnectTo(1));
  EXPECT_TRUE(wia.ShootOnTransfer);
  EXPECT_EQ(wia.DeviceIndex, 1);
  EXPECT_EQ(Text(wia.GetDeviceProperty(WIA_DIP_DEV_ID)), "test:1");
}

TEST_F(WiaTest, TreeNodesNameTheItemsAndTheirTypes) {
  TKVWia wia;
  std::vector<TKVWiaTreeNode> nodes;
  // No ConnectTo came before: filling the tree makes the connection itself, and GetRoot is usable
  // afterwards.
  wia.FillTreeView(nodes, true);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].Text, "frontend-tester (  Folder Root Device )");
  ASSERT_EQ(nodes[0].Children.size(), 1u);
  EXPECT_EQ(nodes[0].Children[0].Text, "Scan (  Image File Transfer )");
  // Data is compared by address: a node points at the item held in the tree's SubItems, not at a
  // copy of it.
  EXPECT_EQ(nodes[0].Children[0].Data, wia.GetRoot()->SubItems[0].get());
  EXPECT_TRUE(wia.GetRoot()->TypeFlags == (TKVWiaItemType{witFolder, witRoot, witDevice, witMask}));
  std::vector<TKVWiaTreeNode> plain;
  wia.FillTreeView(plain, false);
  EXPECT_EQ(plain[0].Children[0].Text, "Scan");
  // the removed bit and the mask
  EXPECT_TRUE(KVWiaItemType(WiaItemTypeRemoved | (1u << 16)) == (TKVWiaItemType{witVideo, witRemoved, witMask}));
  EXPECT_TRUE(KVWiaItemType(0).Empty());
}

TEST_F(WiaTest, DefaultItemFirstOrDeepestInTheLastFolder) {
  TKVWia wia;
  ASSERT_TRUE(wia.ConnectTo(3));
  TKVWiaItem* first = nullptr;
  TKVWiaItem* last = nullptr;
  // The item argument is both input and output. It has to be null on entry for the search to run,
  // as the last check of this test shows.
  ASSERT_TRUE(wia.GetDefaultItem(first, false));
  ASSERT_TRUE(wia.GetDefaultItem(last, true));
  EXPECT_EQ(Text(wia.GetItemProperty(WIA_IPA_ITEM_NAME, first)), "IMG_0001");
  EXPECT_EQ(Text(wia.GetItemProperty(WIA_IPA_ITEM_NAME, last)), "IMG_0003");
  // An item already given wins: the call asks for the last picture, IMG_0003, but the pointer
  // still holds IMG_0001 afterwards.
  TKVWiaItem* kept = first;
  ASSERT_TRUE(wia.GetDefaultItem(kept, true));
  EXPECT_EQ(kept, first);
}

TEST_F(WiaTest, PropertiesAndAttributes) {
  TKVWia wia;
  TKVWiaAttrib attrib;
  TKVWiaValues values;
  // The null item stands for the default one. Nothing is connected yet, so this query also has to
  // bring up the connection.
  wia.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, attrib, values);
  EXPECT_TRUE(attrib == (TKVWiaAttrib{kvwaRead, kvwaWrite, kvwaRange}));
  // A range property fills Min, Nominal, Max and Step, while a list property fills Count and the
  // indexed values. The attribute set tells which of the two applies.
  EXPECT_EQ(Int(values.Min), 50);
  EXPECT_EQ(Int(values.Nominal), 100);
  EXPECT_EQ(Int(values.Max), 1200);
  EXPECT_EQ(Int(values.Step), 1);
  wia.GetItemPropertyAttrib(WIA_IPA_DATATYPE, nullptr, attrib, values);
  ASSERT_EQ(values.Count, 3);
  EXPECT_EQ(Int(values.GetValues(0)), WIA_DATA_THRESHOLD);
  EXPECT_EQ(Int(values.GetValues(2)), WIA_DATA_COLOR);
  EXPECT_EQ(Int(values.GetValues(3)), -12345);  // past the end: empty
  wia.GetItemPropertyAttrib(WIA_IPA_FORMAT, nullptr, attrib, values);
  ASSERT_EQ(values.Count, 2);
  EXPECT_EQ(Text(values.GetValues(1)), WiaImgFmt_BMP.ToString());
  // Document handling belongs to the device, so the root item is passed explicitly instead of
  // null.
  wia.GetItemPropertyAttrib(WIA_DPS_DOCUMENT_HANDLING_SELECT, wia.GetRoot(), attrib, values);
  EXPECT_TRUE(attrib.Contains(kvwaFlag));
  EXPECT_EQ(Int(values.Nominal), WIA_FLATBED);

  // a guid in text is written as one; 37 characters are only text
  const std::string bmp = WiaImgFmt_BMP.ToString();
  EXPECT_EQ(Text(wia.GetItemProperty(WIA_IPA_FORMAT)), WiaImgFmt_MEMORYBMP.ToString());
  EXPECT_TRUE(wia.SetItemPropertyVariant(WIA_IPA_FORMAT, bmp));
  EXPECT_EQ(Text(wia.GetItemProperty(WIA_IPA_FORMAT)), bmp);
  // Dropping the last character leaves text that no longer counts as a guid, and the property
  // refuses it.
  EXPECT_FALSE(wia.SetItemPropertyVariant(WIA_IPA_FORMAT, bmp.substr(0, 37)));
  EXPECT_TRUE(wia.SetItemProperty(WIA_IPS_XRES, 300));
  // Only the horizontal resolution was set; the vertical one followed it. Later scans rely on this
  // and set XRES alone.
  EXPECT_EQ(Int(wia.GetItemProperty(WIA_IPS_YRES)), 300);
  EXPECT_FALSE(wia.SetItemProperty(WIA_IPS_XRES, 30));  // below the range
  // Text is converted for an integer property only when all of it is a number: "4" becomes 4,
  // while "4x" is refused rather than read as 4.
  EXPECT_TRUE(wia.SetDevicePropertyVariant(WIA_DPS_PAGES, std::string("4")));
  EXPECT_EQ(Int(wia.GetDeviceProperty(WIA_DPS_PAGES)), 4);
  EXPECT_FALSE(wia.SetDevicePropertyVariant(WIA_DPS_PAGES, std::string("4x")));
}

// One scan through both services, in each mode and depth, with the same settings.
TEST_F(WiaTest, ScanEqualsTheTwainOne) {
  struct TCase {
    // The two services count bits differently: depth is for the whole pixel, bitDepth for one
    // sample. Colour at 16 bits per sample is therefore depth 48, that is 3 x 16.
    int32_t dataType, depth, pixelType, bitDepth;
  };
  const TCase cases[] = {{WIA_DATA_COLOR, 24, TWPT_RGB, 8},
                         {WIA_DATA_COLOR, 48, TWPT_RGB, 16},
                         {WIA_DATA_GRAYSCALE, 8, TWPT_GRAY, 8},
                         {WIA_DATA_GRAYSCALE, 16, TWPT_GRAY, 16},
                         {WIA_DATA_THRESHOLD, 1, TWPT_BW, 1}};
  for (const TCase& c : cases) {
    const std::string what = std::to_string(c.depth) + " bits";
    TKVBitmap byWia, byTwain;
    // A new client for each case, so no setting of the case before carries over.
    TKVWia wia;
    wia.TargetBitmap = &byWia;
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPA_DATATYPE, c.dataType)) << what;
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPA_DEPTH, c.depth)) << what;
    ASSERT_TRUE(wia.SetItemProperty(WIA_IPS_XRES, 150)) << what;
    ASSERT_TRUE(wia.Transfer(false)) << what;
    EXPECT_EQ(wia.LastPageDpi.DpiX, 150) << what;

    TKVTWainParams p;
    p.ShowSourceUI = false;
    TKVTWSourceCaps& caps = p.Capabilities();
    caps.PixelType.SetCurrentValue(c.pixelType);
    caps.BitDepth.SetCurrentValue(c.bitDepth);
    // Both resolutions are set on this side, whereas the other client sets XRES and lets YRES
    // follow.
    caps.XResolution.SetCurrentValue(150);
    caps.YResolution.SetCurrentValue(150);
    caps.BufferedTransfer = false;
    TProgressRec progress;
    TIOParamsVals params(nullptr);
    ASSERT_TRUE(KVTW_Acquire(&byTwain, false, nullptr, p, &params, progress, p.Shared, nullptr, false)) << what;
    // The test page is 40 pixels wide at 100 dpi, so 150 dpi gives 40 x 150 / 100 = 60. Without
    // this check two scans that both ignored the resolution would still compare equal.
    EXPECT_EQ(byWia.GetWidth(), 60) << what;
    ExpectSamePixels(byWia, byTwain, what);
  }
}

TEST_F(WiaTest, FeederPagesEachDecodeFromTheirOwnBytes) {
  tester->feederPages = 3;
  TKVWia wia;
  TKVBitmap target;
  wia.TargetBitmap = &target;
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, WIA_FEEDER));
  // Zero pages means as many as the feeder holds, here three.
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_PAGES, 0));
  std::vector<std::unique_ptr<TIOParamsVals>> params;
  std::vector<uint8_t> samples;
  // Called once per page. The receiver hands back the parameter object to be filled for that page
  // and keeps owning it. Holding the objects by unique_ptr keeps their addresses valid while the
  // vector grows.
  wia.OnPageDecoded = [&](TKVBitmap* page, TIOParamsVals*& out) {
    EXPECT_EQ(page, &target);
    // The sample has to be taken here, because every page is decoded into the same target bitmap
    // and the next one overwrites it.
    samples.push_back(page->GetPixels(4, 6).r);
    params.push_back(std::make_unique<TIOParamsVals>(nullptr));
    out = params.back().get();
  };
  ASSERT_TRUE(wia.Transfer(true));
  ASSERT_EQ(samples.size(), 3u);
  for (int page = 1; page <= 3; ++page) {
    // The source numbers its pages from 1 and makes 16-bit samples; the 8-bit page holds the high
    // byte. As the sample depends on the page number, a page decoded from another page's bytes
    // would show.
    EXPECT_EQ(samples[size_t(page - 1)], uint8_t(TTestScanSource::Sample16(page, 4, 6, 0) >> 8)) << page;
    EXPECT_EQ(params[size_t(page - 1)]->DpiX, 100);
    EXPECT_EQ(params[size_t(page - 1)]->Width, 40);
    EXPECT_EQ(params[size_t(page - 1)]->Height, 30);
  }
  // two pages asked for: two arrive
  samples.clear();
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_PAGES, 2));
  ASSERT_TRUE(wia.Transfer(true));
  EXPECT_EQ(samples.size(), 2u);
  // without the multi-page request one page
  samples.clear();
  // WIA_DPS_PAGES is still 2 here, yet the false argument limits the transfer to a single page.
  ASSERT_TRUE(wia.Transfer(false));
  EXPECT_EQ(samples.size(), 1u);
}

TEST_F(WiaTest, JpegPagesAssignEveryParameterBitmapsOnlyTheirOwn) {
  const std::string ppm = DefTEMPPATH + "wia_page.ppm", jpg = DefTEMPPATH + "wia_page.jpg";
  {
    // The inner block closes the stream, so the whole file is written before cjpeg reads it.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n24 16\n255\n";
    for (int i = 0; i < 24 * 16; ++i) out << char(i * 7) << char(i * 3) << char(200 - i % 50);
  }
  ASSERT_EQ(std::system(("cjpeg -quality 70 -progressive -outfile " + jpg + " " + ppm).c_str()), 0);
  tester->jpegPages = {ReadFile(jpg)};
  // The reference comes from reading the same JPEG file directly, without any acquisition, so the
  // test needs no fixed numbers for what the reader derives.
  TIOParamsVals expected(nullptr);
  {
    TKVBitmap b;
    std::vector<uint8_t> bytes = ReadFile(jpg);
    TKVMemStream s(bytes.data(), int64_t(bytes.size()));
    TProgressRec progress;
    ReadJPegStream(s, nullptr, b, expected, progress, false, false, true, false, true);
  }
  TKelvoraIO io;
  TKVBitmap* image = io.GetKVBitmap();
  ASSERT_NE(image, nullptr);
  // A quality of 12 and 33 dpi are planted so that values left over from before the acquisition
  // can be told from newly assigned ones.
  io.Params().JPEG_Quality = 12;
  io.Params().SetDpiX(33);
  // This is the client owned by io, taken by reference, so the format set on it governs
  // io.Acquire.
  TKVWia& wia = *io.GetWIAParams();
  wia.RequestedFormat = kvtfJpeg;
  ASSERT_TRUE(io.Acquire(kvaWIA));
  EXPECT_EQ(image->GetWidth(), 24);
  EXPECT_EQ(io.Params().JPEG_Quality, expected.JPEG_Quality);
  EXPECT_EQ(io.Params().JPEG_Progressive, true);
  EXPECT_EQ(io.Params().Width, 24);

  // An acquisition starts from default parameters; a bitmap page sets only resolution, bits and
  // size, nothing of the JPEG page before it.
  io.Params().JPEG_Quality = 12;
  wia.RequestedFormat = kvtfBitmap;
  ASSERT_TRUE(io.Acquire(kvaWIA));
  EXPECT_EQ(io.Params().JPEG_Quality, TIOParamsVals(nullptr).JPEG_Quality);
  EXPECT_FALSE(io.Params().JPEG_Progressive);
  // The size and bits are those of the plain test page at its default settings: 40 pixels wide at
  // 100 dpi, three samples of 8 bits.
  EXPECT_EQ(io.Params().DpiX, 100);
  EXPECT_EQ(io.Params().Width, 40);
  EXPECT_EQ(io.Params().BitsPerSample, 8);
  EXPECT_EQ(io.Params().SamplesPerPixel, 3);
}

TEST_F(WiaTest, RawDumpKeepsThePagesBytes) {
  TKVWia wia;
  wia.RawDumpFileName = DefTEMPPATH + "wia_dump.bin";
  // The BMP format is chosen so that the page carries a file header, whose first two bytes can
  // then be checked in the dump.
  ASSERT_TRUE(wia.SetItemPropertyVariant(WIA_IPA_FORMAT, WiaImgFmt_BMP.ToString()));
  ASSERT_TRUE(wia.Transfer(false));
  const std::vector<uint8_t> dump = ReadFile(wia.RawDumpFileName);
  // The file header takes 14 bytes and the info header 40, so more than 54 means pixel data
  // follows. The check also guards the indexing below.
  ASSERT_GT(dump.size(), 54u);
  EXPECT_EQ(dump[0], 'B');
  EXPECT_EQ(dump[1], 'M');
}

TEST_F(WiaTest, FailuresCancelsAndRaisingReceiversGiveFalse) {
  TKVWia wia;
  TKVBitmap target;
  wia.TargetBitmap = &target;
  // a jammed feeder
  tester->startFailsAtPage = 1;
  EXPECT_FALSE(wia.Transfer(false));
  tester->startFailsAtPage = 0;
  // cancelled through the progress handler
  int calls = 0;
  // The first call returns true and the second false, so the cancel arrives while the transfer is
  // already under way.
  wia.OnTransferProgress = [&](int32_t) { return ++calls < 2; };
  EXPECT_FALSE(wia.Transfer(false));
  wia.OnTransferProgress = nullptr;
  // a receiver that raises ends the transfer: the next pages are not scanned
  tester->feederPages = 3;
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, WIA_FEEDER));
  ASSERT_TRUE(wia.SetDeviceProperty(WIA_DPS_PAGES, 0));
  int pages = 0;
  wia.OnPageDecoded = [&](TKVBitmap*, TIOParamsVals*&) {
    ++pages;
    throw std::runtime_error("no room");
  };
  // The log is emptied so that the checks below see only the calls of this transfer.
  tester->calls.clear();
  EXPECT_FALSE(wia.Transfer(true));
  EXPECT_EQ(pages, 1);
  // The log entry is matched as a whole string, so a change to the way the source words its calls
  // would make this count zero for the wrong reason.
  EXPECT_EQ(std::count(tester->calls.begin(), tester->calls.end(), "Start 2 100 2 8 1"), 0);
  EXPECT_EQ(tester->calls.back(), "Cancel");
  // a format the program cannot read is not a page
  TWiaGuid unknown = WiaImgFmt_JPEG;
  // Flipping one bit of the JPEG guid gives an identifier that matches no known format.
  unknown.d1 ^= 1;
  uint8_t header[kWiaDataHeaderSize] = {};
  // The page's format guid sits at byte 4 of the data header; the other fields stay zero.
  std::memcpy(header + 4, &unknown, 16);
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(wia.GetPage(header, data, 4));
  // a bitmap header whose row bytes times height leave 64 bits is a cut page, not a read one
  std::memcpy(header + 4, &WiaImgFmt_MEMORYBMP, 16);
  // A bare 40-byte info header with no pixels: the header size at byte 0, width at 4, height at 8
  // and bit count at 14. A row takes 2147483647 x 4 = 8589934588 bytes, and times the height that
  // is 2^64 - 2^34 + 4, beyond a signed 64-bit number.
  uint8_t huge[40] = {40};
  const int32_t side = 2147483647;
  const uint16_t bits = 32;
  std::memcpy(huge + 4, &side, 4);
  std::memcpy(huge + 8, &side, 4);
  std::memcpy(huge + 14, &bits, 2);
  EXPECT_FALSE(wia.GetPage(header, huge, sizeof huge));
}

TEST_F(WiaTest, CamerasShootAndReportTheNewItem) {
  TKVWia wia;
  TKVBitmap target;
  wia.TargetBitmap = &target;
  int treeEvents = 0;
  wia.OnTreeEvent = [&](TKVWia* sender) {
    EXPECT_EQ(sender, &wia);
    ++treeEvents;
  };
  ASSERT_TRUE(wia.ConnectTo(3));
  // without shooting the first picture
  ASSERT_TRUE(wia.Transfer(false));
  EXPECT_EQ(target.GetPixels(3, 2).r, uint8_t(TTestScanSource::Sample16(1, 3, 2, 0) >> 8));
  EXPECT_EQ(treeEvents, 0);
  // shooting takes picture 4 and transfers it; removing deletes it afterwards
  wia.ShootOnTransfer = true;
  wia.RemoveShotAfterTransfer = true;
  ASSERT_TRUE(wia.Transfer(false));
  EXPECT_EQ(target.GetPixels(3, 2).r, uint8_t(TTestScanSource::Sample16(4, 3, 2, 0) >> 8));
  EXPECT_EQ(wia.LastEvent, kveItemDeleted);
  // One event for the picture taken and one for its removal; the plain transfer before raised
  // none.
  EXPECT_EQ(treeEvents, 2);
  // The item tree is read again before asking for the last item. IMG_0003 being last then shows
  // that the fourth picture is really gone from the camera.
  wia.UpdateItems();
  TKVWiaItem* last = nullptr;
  ASSERT_TRUE(wia.GetDefaultItem(last, true));
  EXPECT_EQ(Text(wia.GetItemProperty(WIA_IPA_ITEM_NAME, last)), "IMG_0003");
}

TEST_F(WiaTest, ThumbnailsPutTheFirstRowAtTheBottom) {
  TKVWia wia;
  ASSERT_TRUE(wia.ConnectTo(3));
  TKVWiaItem* item = nullptr;
  ASSERT_TRUE(wia.GetDefaultItem(item, false));
  TKVBitmap thumb;
  ASSERT_TRUE(wia.GetItemThumbnail(item, &thumb));
  ASSERT_EQ(thumb.GetWidth(), 16);
  ASSERT_EQ(thumb.GetHeight(), 12);
  // The first and last rows are both checked, so an upside-down thumbnail fails, and red and blue
  // are both compared, so swapped channels fail too.
  for (int y : {0, 11}) {
    const TRGB p = thumb.GetPixels(5, y);
    EXPECT_EQ(p.r, uint8_t(TTestScanSource::Sample16(1, 5, y, 0) >> 8)) << y;
    EXPECT_EQ(p.b, uint8_t(TTestScanSource::Sample16(1, 5, y, 2) >> 8)) << y;
  }
  ASSERT_TRUE(wia.ConnectTo(0));
  EXPECT_FALSE(wia.GetItemThumbnail(nullptr, &thumb));  // a scanner's item has none
}

TEST_F(WiaTest, HostileDevicesFailCleanly) {
  // Declared before the client, so it is destroyed after it: the library keeps only a pointer to
  // these settings.
  TKVWiaHostile hostile;
  KVSetWiaHostile(&hostile);
  TKVWia wia;
  TKVWiaAttrib attrib;
  TKVWiaValues values;
  // a list whose count runs past its elements
  hostile.attributes[WIA_IPA_DATATYPE] = std::vector<int32_t>{int32_t(0x7FFFFFFF), 2, 0, 2};
  wia.GetItemPropertyAttrib(WIA_IPA_DATATYPE, nullptr, attrib, values);
  EXPECT_EQ(values.Count, 0);
  EXPECT_TRUE(values.Values.empty());
  // Only the first of the range's numbers is present. It is taken as Min, and Max reads as the
  // integer 0 rather than as an empty value.
  hostile.attributes[WIA_IPS_XRES] = std::vector<int32_t>{75};  // a short range
  wia.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, attrib, values);
  EXPECT_EQ(Int(values.Min), 75);
  EXPECT_EQ(Int(values.Max), 0);

  TKVBitmap target;
  wia.TargetBitmap = &target;
  struct TCase {
    const char* what;
    // Each function edits the bytes of a page or of its data header before the client sees them; a
    // null one leaves them as they are.
    std::function<void(std::vector<uint8_t>&)> page, header;
  };
  // The cut DIB keeps its 40-byte header and only 20 bytes after it. The huge one gets height
  // bytes FF FF FF 0F, lowest first, which is 268435455 rows.
  const TCase cases[] = {
      {"cut DIB", [](std::vector<uint8_t>& b) { b.resize(60); }, nullptr},
      {"huge DIB height", [](std::vector<uint8_t>& b) { b[8] = 0xFF, b[9] = 0xFF, b[10] = 0xFF, b[11] = 0x0F; }, nullptr},
      {"no DIB", [](std::vector<uint8_t>& b) { b.clear(); }, nullptr},
      {"short header", nullptr, [](std::vector<uint8_t>& h) { h.resize(20); }},
  };
  for (const TCase& c : cases) {
    hostile.page = c.page;
    hostile.header = c.header;
    EXPECT_FALSE(wia.Transfer(false)) << c.what;
  }
  // Both edits are switched off so that the thumbnail failure below can come only from its own
  // cut.
  hostile.page = nullptr;
  hostile.header = nullptr;
  // thumbnails shorter than their size
  ASSERT_TRUE(wia.ConnectTo(3));
  TKVWiaItem* item = nullptr;
  ASSERT_TRUE(wia.GetDefaultItem(item, false));
  // One byte less than the full size is already enough for the thumbnail to be refused.
  hostile.thumbnail = [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); };
  TKVBitmap thumb;
  EXPECT_FALSE(wia.GetItemThumbnail(item, &thumb));
}

TEST_F(WiaTest, SelectionConnectsTheChosenDevice) {
  std::vector<std::string> shown;
  // The dialog answers with an index into the names. The first two devices share a name, so the
  // name alone could not tell them apart.
  KVSetWiaSelectDialog([&](const std::vector<std::string>& names, int) {
    shown = names;
    return 2;
  });
  TKVWia wia;
  ASSERT_TRUE(wia.ConnectToUsingDialog());
  EXPECT_EQ(shown, (std::vector<std::string>{"frontend-tester", "frontend-tester", "Flatbed Scanner", "Test Camera"}));
  EXPECT_EQ(wia.DeviceIndex, 2);
  // A negative answer means the user cancelled. The connection made before is given up as well, so
  // the root is null afterwards.
  KVSetWiaSelectDialog([](const std::vector<std::string>&, int) { return -1; });
  EXPECT_FALSE(wia.ConnectToUsingDialog());
  EXPECT_EQ(wia.GetRoot(), nullptr);
}

TEST_F(WiaTest, WithoutTheServiceEverythingAnswersNothing) {
  // Installed before the client is created. An empty pointer from the factory plays a system
  // without the acquisition service.
  KVSetWiaDevMgrFactory([] { return std::shared_ptr<IWiaDevMgr>(); });
  TKVWia wia;
  TKVBitmap target;
  wia.TargetBitmap = &target;
  EXPECT_FALSE(wia.HasManager());
  EXPECT_EQ(wia.GetDevicesInfoCount(), 0);
  EXPECT_EQ(wia.GetDevicesInfo(0), nullptr);
  EXPECT_FALSE(wia.ConnectTo(0));
  EXPECT_FALSE(wia.ConnectToUsingDialog());
  EXPECT_FALSE(wia.ShowAcquireDialog(true));
  EXPECT_FALSE(wia.Transfer(false));
  EXPECT_FALSE(wia.SetDeviceProperty(WIA_DPS_PAGES, 0));
  // The answer is an empty value, which a caller can tell from a real zero or an empty text.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wia.GetItemProperty(WIA_IPA_ITEM_NAME)));
  TKVWiaAttrib attrib;
  TKVWiaValues values;
  wia.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, attrib, values);
  EXPECT_TRUE(attrib.Empty());
  std::vector<TKVWiaTreeNode> nodes;
  wia.FillTreeView(nodes, true);
  EXPECT_TRUE(nodes.empty());
  EXPECT_FALSE(wia.GetItemThumbnail(nullptr, &target));
}
