/*
 * Loads and saves images through test plug-in formats and compares pixels and bytes exactly.
 * LoadTestPlugins comes first in every test, since the format numbers 4096 and 4098 used here
 * belong to those plug-ins. TestImageBytes builds the input in memory, which then goes through
 * files, streams or a buffer into the component's bitmap. The tests also fix how pixel formats are
 * converted, and in what order the finish event and an exception reach the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "imaging/io/kelvora_io.h"
#include "io_test_support.h"

namespace {

// The caller gives the byte count, which must not exceed the row: 6 covers two 24-bit pixels or
// one 48-bit pixel.
std::vector<uint8_t> Row(TKVBitmap& bitmap, int32_t y, int32_t bytes) {
  const uint8_t* row = bitmap.GetScanLine(y);
  return std::vector<uint8_t>(row, row + bytes);
}

// Two rows of two RGB pixels, red-green-blue order.
const std::vector<uint8_t> kRGBRows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(KelvoraIOPlugins, LoadsGiveExactPixelsThroughEveryEntryPoint) {
  LoadTestPlugins();
  const std::vector<uint8_t> bytes = TestImageBytes("KVT1", 2, 2, 5, 0, kRGBRows);
  const std::string kvt = TempFile("pixels.kvt"), unknown = TempFile("pixels.unknown");
  WriteFile(kvt, bytes);
  WriteFile(unknown, bytes);
  // The same bytes enter in four ways. The name ending in .unknown tells LoadFromFileAuto nothing,
  // so it has to go by the content, while the buffer load is given the format number.
  const std::vector<std::function<void(TKelvoraIO&)>> loads = {
      [&](TKelvoraIO& io) { io.LoadFromFile(kvt); },
      [&](TKelvoraIO& io) { io.LoadFromFileAuto(unknown); },
      [&](TKelvoraIO& io) {
        TBytesStream stream(bytes);
        io.LoadFromStream(stream);
      },
      [&](TKelvoraIO& io) { io.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 4096); },
  };
  for (size_t i = 0; i < loads.size(); ++i) {
    TKelvoraIO io;
    int finishes = 0;
    io.OnFinishWork = [&](void*) { ++finishes; };
    loads[i](io);
    SCOPED_TRACE(i);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(io.Params().FileType, 4096);
    ASSERT_EQ(io.GetKVBitmap()->GetPixelFormat(), kv24RGB);
    // A 24-bit bitmap keeps blue first, so the file's 1, 2, 3 is held as 3, 2, 1.
    EXPECT_EQ(Row(*io.GetKVBitmap(), 0, 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(Row(*io.GetKVBitmap(), 1, 6), (std::vector<uint8_t>{9, 8, 7, 12, 11, 10}));
  }
}

TEST(KelvoraIOPlugins, SavesGiveExactBytes) {
  LoadTestPlugins();
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(2, 2, kv24RGB);
  // Starts from the bitmap's blue-first order; the saved bytes must come out red first again,
  // equal to kRGBRows.
  std::memcpy(io.GetKVBitmap()->GetScanLine(0), std::vector<uint8_t>{3, 2, 1, 6, 5, 4}.data(), 6);
  std::memcpy(io.GetKVBitmap()->GetScanLine(1), std::vector<uint8_t>{9, 8, 7, 12, 11, 10}.data(), 6);
  const std::vector<uint8_t> expected = TestImageBytes("KVT1", 2, 2, 5, 0, kRGBRows);
  const std::string file = TempFile("saved.kvt");
  io.SaveToFile(file);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(ReadFile(file), expected);
  TBytesStream stream;
  io.SaveToStream(stream, 4096);
  EXPECT_EQ(stream.Bytes(), expected);
  // A read-only format refuses without an event.
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  TBytesStream other;
  io.SaveToStream(other, 4098);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finishes, 0);
}

TEST(KelvoraIOPlugins, SamplesAreReorderedAndGreyConvertedUnlessNative) {
  LoadTestPlugins();
  TKelvoraIO io;
  // One pixel of three 16-bit samples, high byte first: red is 0x0102, green 0x0304 and blue
  // 0x0506.
  TBytesStream deep(TestImageBytes("KVT1", 1, 1, 8, 0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
  io.LoadFromStreamFormat(deep, 4096);
  ASSERT_EQ(io.GetKVBitmap()->GetPixelFormat(), kv24RGB);  // converted from 48 bits
  io.SetNativePixelFormat(true);
  // The first load has read the stream on, so it must be rewound before the same image can be
  // loaded again.
  deep.SetPosition(0);
  io.LoadFromStreamFormat(deep, 4096);
  ASSERT_EQ(io.GetKVBitmap()->GetPixelFormat(), kv48RGB);
  // In 48 bits the channels stay in red, green, blue order and only the two bytes of a sample are
  // swapped: 01 02 becomes 02 01.
  EXPECT_EQ(Row(*io.GetKVBitmap(), 0, 6), (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));

  TBytesStream grey(TestImageBytes("KVT1", 2, 1, 3, 0, {10, 200}));
  io.LoadFromStreamFormat(grey, 4096);
  EXPECT_EQ(io.GetKVBitmap()->GetPixelFormat(), kv8g);
  io.SetNativePixelFormat(false);
  grey.SetPosition(0);
  io.LoadFromStreamFormat(grey, 4096);
  ASSERT_EQ(io.GetKVBitmap()->GetPixelFormat(), kv24RGB);
  // Without the native format, a grey value is repeated in all three channels: 10 becomes 10, 10,
  // 10.
  EXPECT_EQ(Row(*io.GetKVBitmap(), 0, 6), (std::vector<uint8_t>{10, 10, 10, 200, 200, 200}));
}

TEST(KelvoraIOPlugins, AutoAdjustDPIOfEqualResolutionsKeepsTheLoad) {
  LoadTestPlugins();
  TKelvoraIO io;
  // With the adjustment on, the load must still end as a success with one finish event and the
  // image still one pixel wide.
  io.AutoAdjustDPI = true;
  int finishes = 0;
  io.OnFinishWork = [&](void*) { ++finishes; };
  TBytesStream stream(TestImageBytes("KVT1", 1, 1, 5, 0, {1, 2, 3}));
  io.LoadFromStreamFormat(stream, 4096);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 1);
}

TEST(KelvoraIOPlugins, ExceptionsReachLoadFromStreamFormatButNotLoadFromFile) {
  LoadTestPlugins();
  const std::vector<uint8_t> bytes = TestImageBytes("KVT1", 1, 1, 5, 0, {1, 2, 3});
  std::vector<std::string> log;
  TKelvoraIO io;
  io.OnProgress = [&](void*, int32_t percent) {
    // Throws from within the running load, as a faulty handler of the application would.
    if (percent == 50) throw std::runtime_error("progress handler failed");
  };
  io.OnFinishWork = [&](void*) { log.push_back("finish"); };
  TBytesStream stream(bytes);
  try {
    io.LoadFromStreamFormat(stream, 4096);
    log.push_back("returned");
  } catch (const std::runtime_error&) {
    log.push_back("thrown");
  }
  // The order matters: the finish event is sent before the exception reaches the caller, and the
  // load never returns normally.
  EXPECT_EQ(log, (std::vector<std::string>{"finish", "thrown"}));
  const std::string file = TempFile("throws.kvt");
  WriteFile(file, bytes);
  // The throwing handler is still attached. LoadFromFile keeps the exception to itself and reports
  // it through Aborting.
  EXPECT_NO_THROW(io.LoadFromFile(file));
  EXPECT_TRUE(io.Aborting);
}

}  // namespace
