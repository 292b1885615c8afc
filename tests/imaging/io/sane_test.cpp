// Scanning from the scanner library's test backend through TWAIN: the same pixels as scanimage
// with the same options. Runs only with SANE_CONFIG_DIR set (the "sane" tests of CTest).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "imaging/core/bitmap.h"
#include "imaging/io/twain_acquire.h"
#include "platform/sane_scan_source.h"
#include "platform/twain_source_manager.h"

namespace {

// A parsed PNM image. The kind is the digit of the magic number: '4' for packed bits, '5' for
// grey, '6' for colour. It stays 0 when there was no usable output.
struct TPnm {
  char kind = 0;
  int width = 0, height = 0, maxval = 1;
  std::vector<uint8_t> data;
};

// The tool's output; the tool now and then hangs in the test backend, so it is given a minute
// and tried again.
std::vector<uint8_t> ScanimageBytes(const std::string& options) {
  std::vector<uint8_t> bytes;
  for (int attempt = 0; attempt < 3 && bytes.empty(); ++attempt) {
    FILE* f = popen(("timeout 60 scanimage -d test:0 " + options + " --format=pnm 2>/dev/null").c_str(), "r");
    // No retry when the pipe cannot be opened; the caller gets an empty result.
    if (!f) break;
    uint8_t buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    // A scan that failed or was stopped by the timeout may have written part of a picture.
    // Clearing it drops that part and also makes the loop try again.
    if (pclose(f) != 0) bytes.clear();
  }
  return bytes;
}

// Splits the tool's output into header and raster. The header is text tokens, the raster raw
// bytes.
TPnm Scanimage(const std::string& options) {
  TPnm pnm;
  const std::vector<uint8_t> bytes = ScanimageBytes(options);
  size_t at = 0;
  // Skips white space and comment lines, then returns the next word. The position is left on the
  // character right after the word, which the start of the raster below depends on.
  auto token = [&] {
    while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#')
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      else
        ++at;
    }
    std::string t;
    while (at < bytes.size() && !isspace(bytes[at])) t += char(bytes[at++]);
    return t;
  };
  const std::string magic = token();
  // Empty output ends here with a default TPnm, before std::stoi would throw on an empty token.
  if (magic.size() != 2) return pnm;
  pnm.kind = magic[1];
  pnm.width = std::stoi(token());
  pnm.height = std::stoi(token());
  // A bitmap of kind '4' has no maximum value in its header; asking for one would swallow pixel
  // data.
  if (pnm.kind != '4') pnm.maxval = std::stoi(token());
  // Exactly one white space byte separates header and raster. Skipping more would lose pixels
  // whose value happens to be that of a space or newline.
  pnm.data.assign(bytes.begin() + long(at) + 1, bytes.end());
  return pnm;
}

// Finds the backend's first device for each test. A skip or a failed assertion in SetUp keeps the
// test body from running, so the tests use the device without checking it.
class Sane : public ::testing::Test {
protected:
  std::shared_ptr<TSaneScanSource> device;
  void SetUp() override {
    if (!getenv("SANE_CONFIG_DIR")) GTEST_SKIP() << "needs the test backend's configuration (ctest -L sane)";
    KVRegisterSaneSources();
    for (auto& s : KVScanSources())
      if (s->Name() == "test:0") device = std::dynamic_pointer_cast<TSaneScanSource>(s);
    ASSERT_TRUE(device);
  }
  // Acquires with the TWAIN layer in mode / bits per sample, options set on the device first.
  bool Scan(TKVBitmap& bitmap, int pixelType, int depth, const std::vector<std::pair<std::string, std::string>>& options,
            bool native = true) {
    // A refused option is reported, but the scan still goes ahead.
    for (const auto& [name, value] : options) EXPECT_TRUE(device->SetOption(name, value)) << name;
    TKVTWainParams p;
    p.ShowSourceUI = false;
    p.Capabilities().PixelType.SetCurrentValue(pixelType);
    p.Caps().BitDepth.SetCurrentValue(depth);
    p.Caps().XResolution.SetCurrentValue(100);
    TProgressRec progress;
    return KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, native);
  }
};

}  // namespace

TEST_F(Sane, DevicesAndTheirCapabilities) {
  TKVTWainParams p;
  ASSERT_GE(p.SourceCount(), 2);
  EXPECT_EQ(p.SourceName(0), "frontend-tester");
  // Both devices carry the same name, so the second gets a number to stay selectable; the feeder
  // test picks it by this name.
  EXPECT_EQ(p.SourceName(1), "frontend-tester (2)");
  ASSERT_TRUE(p.GetFromScanner());
  EXPECT_DOUBLE_EQ(p.Caps().XResolution.GetRangeMin(), 1);
  EXPECT_DOUBLE_EQ(p.Caps().XResolution.GetRangeMax(), 1200);
  // The bed is 200 mm, about 7.874 inches. The tolerance is one step of TWAIN's fixed-point
  // numbers, which have 16 fraction bits.
  EXPECT_NEAR(p.Caps().PhysicalWidth, 200 / 25.4, 1 / 65536.0);
  EXPECT_NEAR(p.Caps().PhysicalHeight, 200 / 25.4, 1 / 65536.0);
}

TEST_F(Sane, ScansEqualScanimage) {
  struct {
    const char* name;
    int type, depth;
    std::vector<std::pair<std::string, std::string>> options;
    std::string cli;
  } cases[] = {
      {"colour", TWPT_RGB, 8, {{"test-picture", "Color pattern"}}, "--mode Color --depth 8"},
      {"grey 16", TWPT_GRAY, 16, {{"test-picture", "Color pattern"}}, "--mode Gray --depth 16"},
      {"lineart", TWPT_BW, 1, {{"test-picture", "Grid"}}, "--mode Gray --depth 1"},
      {"three-pass", TWPT_RGB, 8, {{"test-picture", "Color pattern"}, {"mode", "Color"}, {"three-pass", "true"}},
       "--mode Color --depth 8 --three-pass=yes"},
      {"hand-scanner", TWPT_GRAY, 8, {{"test-picture", "Color pattern"}, {"hand-scanner", "true"}},
       "--mode Gray --depth 8 --hand-scanner=yes"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKVBitmap bitmap;
    ASSERT_TRUE(Scan(bitmap, c.type, c.depth, c.options));
    std::string cli = c.cli + " --resolution 100";
    // Only the picture is passed on from the list, because the other options are already written
    // out as switches in cli. The quotes are needed for values with a space.
    for (const auto& [name, value] : c.options)
      if (name == "test-picture") cli += " --test-picture \"" + value + "\"";
    const TPnm pnm = Scanimage(cli);
    ASSERT_EQ(bitmap.GetWidth(), pnm.width);
    ASSERT_EQ(bitmap.GetHeight(), pnm.height);
    const int samples = pnm.kind == '6' ? 3 : 1;
    const int bytes = pnm.maxval > 255 ? 2 : 1;
    // Rows of packed bits are padded to whole bytes: a width of 85 takes (85 + 7) / 8 = 11 bytes.
    const size_t stride = pnm.kind == '4' ? size_t(pnm.width + 7) / 8 : size_t(pnm.width) * samples * bytes;
    ASSERT_GE(pnm.data.size(), stride * pnm.height);
    int differences = 0;
    for (int y = 0; y < pnm.height; ++y) {
      const uint8_t* want = pnm.data.data() + stride * y;
      const uint8_t* row = bitmap.GetScanLine(y);
      for (int x = 0; x < pnm.width; ++x) {
        if (pnm.kind == '4') {
          // The leftmost pixel is the high bit, so x = 10 is bit 5 of byte 1. A set bit means
          // black in the file, the opposite of the bitmap.
          const bool black = (want[x / 8] >> (7 - x % 8)) & 1;
          differences += (((row[x / 8] >> (7 - x % 8)) & 1) == 0) != black;  // kv1g: 0 is black
          continue;
        }
        if (bitmap.GetPixelFormat() == kv16g) {
          // The bitmap has the low byte first: 0x1234 is 34 12 here and 12 34 in the file.
          const uint16_t v = uint16_t(row[x * 2] | row[x * 2 + 1] << 8);
          differences += v != uint16_t(want[x * 2] << 8 | want[x * 2 + 1]);  // the file is big-endian
          continue;
        }
        for (int k = 0; k < samples; ++k) {
          const uint8_t expected = want[(x * samples + k) * bytes];  // the high byte first
          // Colour rows are blue first, so red (k = 0) is at offset 2. A grey file is compared
          // with the first byte of a colour pixel, or with the single byte of a grey one.
          const uint8_t got = bitmap.GetPixelFormat() == kv24RGB ? row[x * 3 + (samples == 3 ? 2 - k : 0)] : row[x];
          differences += got != expected;
        }
      }
    }
    EXPECT_EQ(differences, 0);
    // Options stay on the device after a scan; without this the hand-scanner case would still run
    // with three passes.
    device->SetOption("three-pass", "false");
    device->SetOption("hand-scanner", "false");
  }
}

// The acquisition frame, 0.5 to 2.0 inches across and 0.75 to 2.4 down, at 150 dpi: the same
// area and pixels as scanimage given it in millimetres.
TEST_F(Sane, AcquireFrameEqualsScanimageArea) {
  ASSERT_TRUE(device->SetOption("test-picture", "Color pattern"));
  TKVTWainParams p;
  p.ShowSourceUI = false;
  p.Capabilities().PixelType.SetCurrentValue(TWPT_RGB);
  p.Caps().BitDepth.SetCurrentValue(8);
  p.Caps().XResolution.SetCurrentValue(150);
  p.Caps().YResolution.SetCurrentValue(150);
  p.Caps().AcquireFrameEnabled = true;
  // Left, top, right and bottom in inches.
  const double frame[4] = {0.5, 0.75, 2.0, 2.4};
  for (int32_t i = 0; i < 4; ++i) p.SetAcquireFrame(i, frame[i]);
  TKVBitmap bitmap;
  TProgressRec progress;
  ASSERT_TRUE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, true));
  // The tool takes a corner and a size, not two corners: 0.5 and 0.75 inches are 12.7 and 19.05
  // mm, and the extents 1.5 and 1.65 inches are 38.1 and 41.91 mm.
  const TPnm pnm = Scanimage("--mode Color --depth 8 --resolution 150 -l 12.7 -t 19.05 -x 38.1 -y 41.91 "
                             "--test-picture \"Color pattern\"");
  ASSERT_EQ(pnm.kind, '6');
  // Plain arithmetic gives 1.5 x 150 = 225 and 1.65 x 150 = 247.5, so do not derive these sizes
  // from the frame; they are what the scan yields.
  EXPECT_EQ(pnm.width, 224);
  EXPECT_EQ(pnm.height, 248);
  ASSERT_EQ(bitmap.GetWidth(), pnm.width);
  ASSERT_EQ(bitmap.GetHeight(), pnm.height);
  ASSERT_EQ(bitmap.GetPixelFormat(), kv24RGB);
  ASSERT_GE(pnm.data.size(), size_t(pnm.width) * 3 * pnm.height);
  int differences = 0;
  for (int y = 0; y < pnm.height; ++y) {
    const uint8_t* want = pnm.data.data() + size_t(pnm.width) * 3 * y;
    const uint8_t* row = bitmap.GetScanLine(y);
    for (int x = 0; x < pnm.width; ++x)
      for (int k = 0; k < 3; ++k) differences += row[x * 3 + 2 - k] != want[x * 3 + k];
  }
  EXPECT_EQ(differences, 0);
}

TEST_F(Sane, TheFeederGivesTenPagesNonModally) {
  // the second device: the backend counts a device's scans from its opening
  std::shared_ptr<TSaneScanSource> second;
  for (auto& s : KVScanSources())
    if (s->Name() == "test:1") second = std::dynamic_pointer_cast<TSaneScanSource>(s);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->SetOption("source", "Automatic Document Feeder"));
  QWidget window;
  TKVTWainParams p(nullptr, true);
  ASSERT_TRUE(p.SelectSourceByName("frontend-tester (2)"));
  p.ShowSourceUI = false;
  p.Capabilities().XResolution.SetCurrentValue(20);
  p.Caps().FeederEnabled = true;
  int pages = 0, closes = 0;
  // The pages arrive through callbacks while events are processed, so the counters captured by
  // reference must outlive the loop below.
  TKVTWainAcquisition* a = KVTWAINAcquireOpen([&] { ++closes; }, [&](TKVBitmap*, TIOParamsVals*&) { ++pages; }, p,
                                              p.Shared, nullptr, &window, false);
  ASSERT_NE(a, nullptr);
  // The time limit turns a close that never comes into a failed expectation instead of a hang.
  QElapsedTimer t;
  t.start();
  while (closes == 0 && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(pages, 10);
}

TEST_F(Sane, AJammedReadFailsWithTheFeederText) {
  TKVTWainParams p;
  ASSERT_TRUE(device->SetOption("read-return-value", "SANE_STATUS_JAMMED"));
  p.ShowSourceUI = false;
  TKVBitmap bitmap;
  TProgressRec progress;
  EXPECT_FALSE(KVTW_Acquire(&bitmap, false, nullptr, p, nullptr, progress, p.Shared, nullptr, false));
  EXPECT_EQ(p.LastResultText, "Transfer failed because of a feeder error");
  // Put back, since the option would make later reads from this device fail too.
  device->SetOption("read-return-value", "Default");
}
