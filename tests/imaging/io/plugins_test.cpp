/*
 * Exercises file format plugins from the outside: test libraries are loaded, and the formats they
 * register are then looked up by number and driven through their function pointers. A test calls
 * LoadTestPlugins before it touches a format, then builds an in-memory image with TestImageBytes
 * and hands it to the format's ReadFunction together with a TCall. The outcome is read back from
 * the bitmap, the parameters and the abort flag. Refused images, exceptions thrown in callbacks
 * and calls from several threads are covered as well as plain reads.
 */
#include "imaging/io/plugins.h"

#include <atomic>
#include <gtest/gtest.h>

#include <thread>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/io/format_detection.h"
#include "imaging/io/format_registry.h"
#include "imaging/params/io_params.h"
#include "io_test_support.h"
#include "platform/exceptions.h"

namespace {

TEST(Plugins, RegistrationOfTheTestLibraries) {
  LoadTestPlugins();
  const std::pair<int32_t, const char*> expected[] = {
      {4096, "Test Locked"}, {4097, "Test Free"}, {4098, "Test Tif"}, {4099, "Test One"}};
  for (auto [type, name] : expected) {
    const TKVFileFormatInfo* info = KVFileFormatGetInfo(type);
    ASSERT_NE(info, nullptr) << type;
    EXPECT_EQ(info->FullName, name);
    EXPECT_FALSE(info->InternalFormat);
    EXPECT_TRUE(info->DialogPage.Empty());
  }
  // The four formats take consecutive numbers from 4096 to 4099, so 4100 is the first one that
  // must still be free.
  EXPECT_EQ(KVFileFormatGetInfo(4100), nullptr);
  EXPECT_NE(KVFileFormatGetInfo(4096)->WriteFunction, nullptr);
  EXPECT_EQ(KVFileFormatGetInfo(4098)->WriteFunction, nullptr);
  EXPECT_EQ(KVExtToFileFormat("kvf"), 4097);
  // The built-in entry comes first in the list.
  EXPECT_EQ(KVFileFormatGetInfo(4098)->Extensions, "TIF");
  EXPECT_EQ(KVExtToFileFormat("tif"), 1);
  // Only the file name decides, not the directory, and its case matters.
  EXPECT_TRUE(KVIsExtIOPluginLoaded("/elsewhere/kvt_one.so"));
  EXPECT_FALSE(KVIsExtIOPluginLoaded("KVT_ONE.so"));
  // A library already loaded, one that is rejected and one that does not exist all give 0, and the
  // list must stay at four entries.
  EXPECT_EQ(KVAddExtIOPlugin(PluginPath("kvt_one")), 0);
  EXPECT_EQ(KVAddExtIOPlugin(PluginPath("kvt_bad")), 0);
  EXPECT_EQ(KVAddExtIOPlugin(PluginPath("no_such_library")), 0);
  EXPECT_EQ(KVIOPlugins().size(), 4u);
}

// The arguments of one read call. The progress record points at this object's own flag and its
// callback captures this, so the object has to stay in place for the whole call; the atomic member
// already rules out copying.
struct TCall {
  TIOParamsVals params{nullptr};
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  std::vector<int32_t> percents;
  explicit TCall(int32_t fileType) {
    params.FileType = fileType;
    progress.Aborting = &aborting;
    progress.OnProgress = [this](void*, int32_t percent) { percents.push_back(percent); };
  }
};

TEST(Plugins, DetectionByTheLibrarysTest) {
  LoadTestPlugins();
  TBytesStream one(TestImageBytes("KV11", 1, 1, 5, 0, {1, 2, 3}));
  EXPECT_EQ(FindStreamFormat(one), 4099);
  TBytesStream free(TestImageBytes("KVS1", 1, 1, 5, 0, {1, 2, 3}));
  EXPECT_EQ(FindStreamFormat(free), 4097);
  // Detection must put the stream back, or a reader called next would start in the middle of the
  // header.
  EXPECT_EQ(free.GetPosition(), 0);
}

TEST(Plugins, BadSizesAbortAndLeaveTheBitmap) {
  LoadTestPlugins();
  // With three bytes per pixel, INT32_MAX x INT32_MAX needs about 1.4e19 bytes, more than a signed
  // 64-bit integer holds, so an unchecked product would wrap round to a wrong size.
  const struct {
    int32_t width, height, pixelFormat, flags;
  } cases[] = {{2, 2, 5, 1},          {0, 0, 5, 0},  {INT32_MAX, INT32_MAX, 5, 0}, {INT32_MAX, INT32_MAX, 1, 0},
               {INT32_MAX, INT32_MAX, 3, 0}, {2, 2, 200, 0}, {-3, 2, 5, 0}};
  for (const auto& c : cases)
  for (bool native : {false, true}) {
    SCOPED_TRACE(native);
    TKVBitmap bitmap(3, 1, kv8g);
    // A marker that shows whether a refused read touched the old pixels.
    bitmap.GetScanLine(0)[1] = 77;
    TCall call(4096);
    call.params.IsNativePixelFormat = native;
    // Twelve bytes are exactly 2 x 2 pixels of three bytes, so the first case is not refused for
    // missing data.
    TBytesStream stream(TestImageBytes("KVT1", c.width, c.height, c.pixelFormat, c.flags, std::vector<uint8_t>(12, 9)));
    KVFileFormatGetInfo(4096)->ReadFunction(stream, bitmap, call.params, call.progress, false);
    EXPECT_TRUE(call.aborting) << c.width << "x" << c.height << " format " << c.pixelFormat;
    EXPECT_EQ(bitmap.GetWidth(), 3);
    EXPECT_EQ(bitmap.GetPixelFormat(), kv8g);
    EXPECT_EQ(bitmap.GetScanLine(0)[1], 77);
  }
  // A preview asks for no rows.
  TKVBitmap bitmap(3, 1, kv8g);
  TCall call(4096);
  // Flag 1 made the 2 x 2 read above abort, and here there are no pixel bytes either, yet the
  // header alone is enough for a preview.
  TBytesStream stream(TestImageBytes("KVT1", 4, 5, 5, 1, {}));
  KVFileFormatGetInfo(4096)->ReadFunction(stream, bitmap, call.params, call.progress, true);
  EXPECT_FALSE(call.aborting);
  EXPECT_EQ(call.params.Width, 4);
  EXPECT_EQ(call.params.Height, 5);
  EXPECT_EQ(call.params.SamplesPerPixel, 3);
}

TEST(Plugins, AThumbnailRetryStartsWhereTheImageStarts) {
  LoadTestPlugins();
  // Filler before the image: a retry that went back to position 0 instead of 100 would meet 0xEE
  // bytes and no header.
  std::vector<uint8_t> bytes(100, 0xEE);
  const std::vector<uint8_t> image = TestImageBytes("KVT1", 2, 1, 5, 0, {1, 2, 3, 4, 5, 6});
  bytes.insert(bytes.end(), image.begin(), image.end());
  TBytesStream stream(bytes);
  stream.SetPosition(100);
  TKVBitmap bitmap;
  TCall call(4096);
  call.params.SetGetThumbnail(true);
  KVFileFormatGetInfo(4096)->ReadFunction(stream, bitmap, call.params, call.progress, false);
  EXPECT_FALSE(call.aborting);
  ASSERT_EQ(bitmap.GetWidth(), 2);
  // The first pixel is stored as 1, 2, 3 and the bitmap keeps the samples reversed, so its first
  // byte is 3.
  EXPECT_EQ(bitmap.GetScanLine(0)[0], 3);
}

TEST(Plugins, ParametersThroughTheCallbacks) {
  LoadTestPlugins();
  TKVBitmap bitmap;
  TCall call(4099);
  // The library reports the length of the name it received in TIFF_PageName: 5000 characters
  // arrive cut to 4095, while "short" arrives whole as 5.
  call.params.FileName = std::string(5000, 'n');
  TBytesStream stream(TestImageBytes("KV11", 1, 1, 9, 0, {1, 2, 3}));
  KVFileFormatGetInfo(4099)->ReadFunction(stream, bitmap, call.params, call.progress, false);
  EXPECT_EQ(call.params.TIFF_PageName, "4095");
  EXPECT_EQ(call.percents, std::vector<int32_t>{50});
  EXPECT_EQ(call.params.BitsPerSample, 8);  // format 9: 3 samples of 8 bits
  EXPECT_EQ(call.params.SamplesPerPixel, 3);
  call.params.FileName = "short";
  stream.SetPosition(0);
  KVFileFormatGetInfo(4099)->ReadFunction(stream, bitmap, call.params, call.progress, false);
  EXPECT_EQ(call.params.TIFF_PageName, "5");
}

TEST(Plugins, AnExceptionInACallbackReachesTheCallerAfterTheEnd) {
  LoadTestPlugins();
  TKVBitmap bitmap;
  TCall call(4096);
  TThrowingStream stream;
  EXPECT_THROW(KVFileFormatGetInfo(4096)->ReadFunction(stream, bitmap, call.params, call.progress, false), EReadError);
  // The format's lock was released: another call goes through.
  TBytesStream good(TestImageBytes("KVT1", 1, 1, 5, 0, {1, 2, 3}));
  KVFileFormatGetInfo(4096)->ReadFunction(good, bitmap, call.params, call.progress, false);
  EXPECT_EQ(bitmap.GetWidth(), 1);
}

TEST(Plugins, AFormatWithoutTheFlagNeverHasTwoThreadsInside) {
  LoadTestPlugins();
  // The threads share nothing but the format, since each has its own bitmap, call and stream. They
  // are joined before the count is read.
  auto run = [](int32_t fileType, const char* magic) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([=] {
        TKVBitmap bitmap;
        TCall call(fileType);
        TBytesStream stream(TestImageBytes(magic, 1, 1, 5, 2, {1, 2, 3}));
        KVFileFormatGetInfo(fileType)->ReadFunction(stream, bitmap, call.params, call.progress, false);
      });
    for (auto& t : threads) t.join();
  };
  ResetTestPluginMaxInside("kvt_three");
  run(4096, "KVT1");
  EXPECT_EQ(TestPluginMaxInside("kvt_three"), 1);
  // The maximum is kept between runs, so it is cleared before the next format is measured.
  ResetTestPluginMaxInside("kvt_three");
  run(4097, "KVS1");  // the free format lets them in together
  EXPECT_GT(TestPluginMaxInside("kvt_three"), 1);
}

}  // namespace
