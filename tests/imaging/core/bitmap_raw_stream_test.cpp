/*
 * Pins down the raw bitmap format byte by byte and checks that loading it either succeeds
 * completely or changes nothing. Images are saved to a buffer or a stream, loaded back into
 * bitmaps held in memory, in a file or in a class-library bitmap, and compared with known pixels,
 * settings and alpha values. The failure tests patch or cut a good save, load it over a prepared
 * sample and then check that the sample is intact. A separate process with limited address space
 * shows that oversized headers are refused before their rows are allocated.
 */
#include "imaging/core/bitmap_raw_stream.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/stream.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {

// The null stream selects the buffer as the target. No length is passed to the save, so the vector
// must already have the exact size that CalcRAWSize reports.
std::vector<uint8_t> SaveToBuffer(TKVBitmap& bitmap) {
  std::vector<uint8_t> data(static_cast<size_t>(bitmap.CalcRAWSize()));
  bitmap.SaveRAWToBufferOrStream(data.data(), nullptr);
  return data;
}

template <typename T>
T At(const std::vector<uint8_t>& data, size_t offset) {
  // Copying bytes avoids a misaligned read, since fields sit at odd offsets such as 71 or 839.
  // Nothing checks the range: offset plus the size of T must stay within data.
  T v;
  std::memcpy(&v, data.data() + offset, sizeof v);
  return v;
}

template <typename T>
void Put(std::vector<uint8_t>& data, size_t offset, T v) {
  std::memcpy(data.data() + offset, &v, sizeof v);
}

// A 3 x 2 palette image with settings and a partly transparent alpha channel.
std::unique_ptr<TKVBitmap> Sample(TKVLocation location) {
  auto bitmap = BitmapAt(location, 3, 2, kv8p);
  WritePattern(*bitmap);
  // The three channels differ for nearly every index, so swapped channels show up. The last one
  // wraps at 256: entry 200 gets 600 - 512 = 88.
  for (int i = 0; i < 256; ++i) bitmap->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  TKVBitmap& alpha = *bitmap->GetAlphaChannel();
  // One value that differs from the rest of the channel lets the tests tell a restored alpha
  // channel from a newly made one.
  alpha.GetScanLine(1)[2] = 9;
  alpha.Full = false;
  bitmap->FreeAllMaps();
  bitmap->BlackValue = 10;
  return bitmap;
}

// What a failed load must leave: the sample's own size, pixels and settings.
void ExpectStillSample(TKVBitmap& bitmap) {
  EXPECT_EQ(bitmap.GetWidth(), 3);
  EXPECT_EQ(bitmap.GetPixelFormat(), kv8p);
  EXPECT_TRUE(HasPattern(bitmap));
  EXPECT_EQ(bitmap.BlackValue, 10);
  ASSERT_TRUE(bitmap.GetHasAlphaChannel());
  EXPECT_EQ(bitmap.GetAlphaChannel()->GetScanLine(1)[2], 9);
}

TEST(RawStream, SizesMatchWhatIsWritten) {
  struct {
    int32_t w, h;
    TKVPixelFormat format;
    bool alpha;
    int64_t size;
  } cases[] = {{2, 2, kv24RGB, false, 92}, {2, 2, kv24RGB, true, 101}, {1, 1, kv8p, false, 848}, {0, 0, kvnull, false, 76}};
  for (const auto& c : cases) {
    TKVBitmap bitmap(c.w, c.h, c.format);
    if (c.alpha) bitmap.GetAlphaChannel();
    EXPECT_EQ(bitmap.CalcRAWSize(), c.size);
    TMemoryStream stream;
    bitmap.SaveRAWToBufferOrStream(nullptr, &stream);
    EXPECT_EQ(stream.GetSize(), c.size);
    EXPECT_EQ(SaveToBuffer(bitmap).size(), size_t(c.size));
  }
}

TEST(RawStream, FieldOffsetsOfAPaletteImage) {
  TKVBitmap bitmap(1, 1, kv8p);
  // Only the first channel varies with the index, so the byte at 20 + 3 * 5 identifies both the
  // entry and the channel order.
  for (int i = 0; i < 256; ++i) bitmap.SetPalette(i, TRGB{uint8_t(i), 2, 3});
  bitmap.GetScanLine(0)[0] = 77;
  const std::vector<uint8_t> data = SaveToBuffer(bitmap);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 12), "TKVBITMAPRAW");
  EXPECT_EQ(At<int32_t>(data, 12), 0);
  EXPECT_EQ(At<int32_t>(data, 16), 256);
  EXPECT_EQ(data[20 + 3 * 5], 5);      // entry 5, blue
  EXPECT_EQ(data[20 + 3 * 5 + 2], 3);  // entry 5, red
  // The palette starts at 20 and takes 768 bytes, so width follows at 788, height at 792 and the
  // format byte at 796. Without a palette the same fields lie 768 bytes earlier, at 20, 24 and 28,
  // which the header tests below rely on.
  EXPECT_EQ(At<int32_t>(data, 788), 1);
  EXPECT_EQ(At<int32_t>(data, 792), 1);
  EXPECT_EQ(data[796], kv8p);
  EXPECT_EQ(At<int32_t>(data, 798), 256);  // PaletteColors
  EXPECT_EQ(At<int32_t>(data, 839), 32);
  // The row begins right after the 4-byte alignment field at 839 and is padded to four bytes, 843
  // to 846. That puts the alpha flag at 847, the last byte.
  EXPECT_EQ(data[843], 77);
  EXPECT_EQ(data[847], 0);  // no alpha channel
}

TEST(RawStream, RoundTripRestoresPixelsSettingsAndAlpha) {
  for (TKVLocation target : {kvMemory, kvFile, kvTBitmap}) {
    SCOPED_TRACE(LocationName(target));
    auto source = BitmapAt(kvMemory, 5, 3, kv24RGB);
    WritePattern(*source);
    source->Full = true;
    source->BlackValue = 10;
    source->WhiteValue = 200;
    // Entries 1 and 3 keep their zeros and the two set entries have opposite signs, so a shifted
    // index or a lost sign would be noticed.
    source->ChannelOffset[0] = 5;
    source->ChannelOffset[2] = -5;
    source->ChannelOffsetActive = true;
    source->Contrast = 3;
    source->PaletteColors = 17;
    TKVBitmap& alpha = *source->GetAlphaChannel();
    alpha.GetScanLine(2)[4] = 33;
    // The pixel set to 33 contradicts this flag. The load must bring the flag back as stored
    // instead of working it out from the pixels.
    alpha.Full = true;  // deliberately stored as given

    TMemoryStream stream;
    stream.WriteBuffer("xy", 2);  // the load reads from the current position
    source->SaveRAWToBufferOrStream(nullptr, &stream);
    stream.SetPosition(2);
    auto loaded = BitmapAt(target);
    ASSERT_TRUE(loaded->LoadRAWFromBufferOrStream(nullptr, 0, &stream));
    EXPECT_EQ(loaded->GetWidth(), 5);
    EXPECT_EQ(loaded->GetHeight(), 3);
    EXPECT_EQ(loaded->GetPixelFormat(), kv24RGB);
    EXPECT_TRUE(HasPattern(*loaded));
    EXPECT_TRUE(loaded->Full);
    EXPECT_EQ(loaded->BlackValue, 10);
    EXPECT_EQ(loaded->WhiteValue, 200);
    EXPECT_EQ(loaded->ChannelOffset[0], 5);
    EXPECT_EQ(loaded->ChannelOffset[1], 0);
    EXPECT_EQ(loaded->ChannelOffset[2], -5);
    EXPECT_EQ(loaded->ChannelOffset[3], 0);
    EXPECT_TRUE(loaded->ChannelOffsetActive);
    EXPECT_EQ(loaded->Contrast, 3);
    EXPECT_EQ(loaded->PaletteColors, 17);
    ASSERT_TRUE(loaded->GetHasAlphaChannel());
    EXPECT_EQ(loaded->GetAlphaChannel()->GetScanLine(2)[4], 33);
    // Pixels nobody wrote are 255, the value a new alpha channel starts with.
    EXPECT_EQ(loaded->GetAlphaChannel()->GetScanLine(0)[0], 255);
    EXPECT_TRUE(loaded->GetAlphaChannel()->Full);
    EXPECT_EQ(loaded->GetLocation(), target);
  }
}

TEST(RawStream, PaletteAndEmptyBitmapRoundTrip) {
  auto source = Sample(kvMemory);
  std::vector<uint8_t> data = SaveToBuffer(*source);
  TKVBitmap loaded;
  ASSERT_TRUE(loaded.LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr));
  EXPECT_EQ(loaded.GetPaletteLen(), 256);
  EXPECT_EQ(loaded.GetPalette(200), (TRGB{200, 55, uint8_t(600)}));
  EXPECT_TRUE(HasPattern(loaded));
  EXPECT_FALSE(loaded.GetAlphaChannel()->Full);

  // The empty image goes into the bitmap that was just filled, so the load also has to remove the
  // old pixels, the palette format and the alpha channel.
  TKVBitmap empty;
  data = SaveToBuffer(empty);
  ASSERT_TRUE(loaded.LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr));
  EXPECT_TRUE(loaded.IsEmpty());
  EXPECT_EQ(loaded.GetPixelFormat(), kvnull);
  EXPECT_FALSE(loaded.GetHasAlphaChannel());
}

TEST(RawStream, BadMagicOrVersionLeavesTheBitmap) {
  auto bitmap = Sample(kvMemory);
  std::vector<uint8_t> good = SaveToBuffer(*bitmap);
  std::vector<uint8_t> bad = good;
  // Index 11 is the last character of the magic, so a comparison that stops early would accept
  // this data.
  bad[11] = 'X';
  EXPECT_FALSE(bitmap->LoadRAWFromBufferOrStream(bad.data(), int64_t(bad.size()), nullptr));
  bad = good;
  Put<int32_t>(bad, 12, -1);
  TMemoryStream stream;
  stream.WriteBuffer(bad.data(), int64_t(bad.size()));
  stream.SetPosition(0);
  EXPECT_FALSE(bitmap->LoadRAWFromBufferOrStream(nullptr, 0, &stream));
  // With neither a buffer nor a stream the load reports failure. All three failed loads hit the
  // same bitmap, and the check after them covers their combined effect.
  EXPECT_FALSE(bitmap->LoadRAWFromBufferOrStream(nullptr, 0, nullptr));
  ExpectStillSample(*bitmap);
}

TEST(RawStream, EveryTruncationFailsAndLeavesTheBitmap) {
  auto source = Sample(kvMemory);
  const std::vector<uint8_t> data = SaveToBuffer(*source);
  auto bitmap = Sample(kvMemory);
  // Each cut is tried, from no bytes at all to one byte short, so the data ends once inside each
  // field, the palette, the pixel rows and the alpha part. The bitmap is reused on purpose: damage
  // left by one of the failures would still be there at the check after the loop.
  for (size_t length = 0; length < data.size(); ++length) {
    ASSERT_FALSE(bitmap->LoadRAWFromBufferOrStream(data.data(), int64_t(length), nullptr)) << length;
    TMemoryStream stream;
    stream.WriteBuffer(data.data(), int64_t(length));
    stream.SetPosition(0);
    ASSERT_FALSE(bitmap->LoadRAWFromBufferOrStream(nullptr, 0, &stream)) << length;
  }
  ExpectStillSample(*bitmap);
  // The complete data must load into the same bitmap, which shows that the failures came from the
  // missing bytes alone.
  EXPECT_TRUE(bitmap->LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr));
}

TEST(RawStream, HostileHeadersFailWithoutAllocating) {
  TKVBitmap small(2, 2, kv24RGB);
  const std::vector<uint8_t> good = SaveToBuffer(small);  // no palette: width at 20
  struct {
    const char* what;
    size_t offset;
    int64_t value;
    int size;
  } cases[] = {
      {"palette length -1", 16, -1, 4},          {"palette length huge", 16, 0x7FFFFFFF, 4},
      {"format 10", 28, 10, 1},                  {"format 255", 28, 255, 1},
      {"width -1", 20, -1, 4},                   {"width huge", 20, 0x7FFFFFFF, 4},
      {"height -1", 24, -1, 4},                  {"height huge", 24, 0x7FFFFFFF, 4},
      {"alignment 0", 71, 0, 4},                 {"alignment 7", 71, 7, 4},
      {"alignment 64", 71, 64, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data = good;
    // The format is a single byte. Writing four bytes at 28 would also change the fields behind
    // it, and the load could then fail for another reason.
    if (c.size == 1)
      data[c.offset] = uint8_t(c.value);
    else
      Put<int32_t>(data, c.offset, int32_t(c.value));
    auto bitmap = Sample(kvMemory);
    EXPECT_FALSE(bitmap->LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr));
    ExpectStillSample(*bitmap);
    TMemoryStream stream;
    stream.WriteBuffer(data.data(), int64_t(data.size()));
    stream.SetPosition(0);
    EXPECT_FALSE(bitmap->LoadRAWFromBufferOrStream(nullptr, 0, &stream));
  }
}

TEST(RawStream, HeadersWithoutPixelsLoadAsAnEmptyBitmap) {
  TKVBitmap small(2, 2, kv24RGB);
  const std::vector<uint8_t> good = SaveToBuffer(small);
  struct {
    const char* what;
    int32_t width, height;
    uint8_t format;
  } cases[] = {
      {"kvnull, huge sizes", 0x7FFFFFFF, 0x7FFFFFFF, kvnull},
      {"width 0, height huge", 0, 0x7FFFFFFF, kv24RGB},
      {"width huge, height 0", 0x7FFFFFFF, 0, kv48RGB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data = good;
    Put<int32_t>(data, 20, c.width);
    Put<int32_t>(data, 24, c.height);
    data[28] = c.format;
    // The alignment field occupies bytes 71 to 74, so 75 bytes hold the whole header. With the
    // alpha flag added the data is 76 bytes long, as for a saved empty bitmap. A huge side does no
    // harm here because the null format or the other, zero side means that no rows are expected.
    data.resize(75);  // the header alone: no rows follow
    data.push_back(0);  // no alpha
    auto bitmap = Sample(kvMemory);
    ASSERT_TRUE(bitmap->LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr));
    EXPECT_TRUE(bitmap->IsEmpty());
    EXPECT_EQ(bitmap->GetWidth(), 0);
    EXPECT_EQ(bitmap->GetHeight(), 0);
  }
}

// Loads headers that claim gigabytes of rows under an address-space limit of 1 GiB above what
// the process holds: any attempt to allocate their rows ends the process.
void LoadHugeHeadersUnderAMemoryLimit() {
  // The first number in statm is the total program size in pages. If it cannot be read, pages
  // stays 0 and the process ends with 3, so a failed setup is not mistaken for a passed test.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * uint64_t(sysconf(_SC_PAGESIZE)) + (uint64_t(1) << 30);
  const rlimit asLimit{limit, limit};
  if (pages == 0 || setrlimit(RLIMIT_AS, &asLimit) != 0) _exit(3);
  TKVBitmap small(2, 2, kv24RGB);
  const std::vector<uint8_t> good = SaveToBuffer(small);
  // In kv24RGB these need about 8.6 GB (4-byte rows), 6.4 GB (one row) and 4.8 GB (120000 bytes
  // times 40000 rows). All are far above the 1 GiB allowance, and all exceed what 32 bits can
  // hold.
  const int32_t sizes[][2] = {{1, 0x7FFFFFFF}, {0x7FFFFFFF, 1}, {40000, 40000}};
  for (const auto& size : sizes) {
    std::vector<uint8_t> data = good;
    Put<int32_t>(data, 20, size[0]);
    Put<int32_t>(data, 24, size[1]);
    for (int64_t minFileSize : {int64_t(1) << 62, int64_t(0)}) {
      TKVBitmap target;
      target.MinFileSize = minFileSize;  // memory, then a temporary file
      // Exit code 4 means that such a header was accepted; 0 is reached only after all six loads
      // were refused.
      if (target.LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr)) _exit(4);
    }
  }
  _exit(0);
}

TEST(RawStream, HugeHeadersAreRefusedBeforeAnythingIsAllocated) {
  // The function runs in a child process, so the address-space limit and the _exit calls do not
  // touch the other tests.
  EXPECT_EXIT(LoadHugeHeadersUnderAMemoryLimit(), ::testing::ExitedWithCode(0), "");
}

TEST(RawStream, ExtraPaletteEntriesAreReadAndDropped) {
  TKVBitmap source(1, 1, kv8p);
  for (int i = 0; i < 256; ++i) source.SetPalette(i, TRGB{uint8_t(i), 0, 0});
  source.GetScanLine(0)[0] = 4;
  std::vector<uint8_t> data = SaveToBuffer(source);
  Put<int32_t>(data, 16, 258);
  // Two more entries of three bytes go in behind the 768 palette bytes, matching the new length of
  // 258. A reader that skipped only 256 entries would take these bytes for the width.
  data.insert(data.begin() + 20 + 768, {1, 2, 3, 4, 5, 6});
  TKVBitmap loaded;
  ASSERT_TRUE(loaded.LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr));
  EXPECT_EQ(loaded.GetPalette(255), (TRGB{255, 0, 0}));
  EXPECT_EQ(loaded.GetScanLine(0)[0], 4);
}

TEST(RawStream, RowsFollowTheStreamAlignment) {
  auto source = BitmapAt(kvMemory, 3, 4, kv24RGB);
  source->SetBitAlignment(8);
  ASSERT_EQ(source->GetRowLen(), 9);
  WritePattern(*source);
  const std::vector<uint8_t> data = SaveToBuffer(*source);
  // Rows of 3 * 3 = 9 bytes carry no padding, so four of them add 36 bytes to the 76 of header and
  // alpha flag.
  ASSERT_EQ(data.size(), 76u + 36u);

  auto inFile = BitmapAt(kvFile);
  ASSERT_TRUE(inFile->LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr));
  EXPECT_EQ(inFile->GetLocation(), kvFile);
  // A file raster keeps its 32-bit alignment, so each 9-byte row from the data has to be placed in
  // a 12-byte row. The memory bitmap below takes over the alignment of 8 instead.
  EXPECT_EQ(inFile->GetRowLen(), 12);
  EXPECT_TRUE(HasPattern(*inFile));

  auto inMemory = BitmapAt(kvMemory);
  ASSERT_TRUE(inMemory->LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr));
  EXPECT_EQ(inMemory->GetBitAlignment(), 8);
  EXPECT_TRUE(HasPattern(*inMemory));
}

TEST(RawStream, WrappedClassLibraryBitmapIsFilledInPlace) {
  TBitmap vcl;
  vcl.SetPixelFormat(pf24bit);
  vcl.SetSize(1, 1);
  TKVBitmap wrapper;
  wrapper.EncapsulateTBitmap(&vcl, true);
  auto source = BitmapAt(kvMemory, 4, 2, kv24RGB);
  WritePattern(*source);
  const std::vector<uint8_t> data = SaveToBuffer(*source);
  ASSERT_TRUE(wrapper.LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr));
  EXPECT_TRUE(wrapper.GetBitmapWrapped());
  // Reading the size and pixels from vcl itself shows that the load filled the wrapped object and
  // did not replace it with a raster of its own.
  EXPECT_EQ(vcl.GetWidth(), 4);
  EXPECT_EQ(vcl.ScanLine(1)[0], PatternByte(1, 0));

  // Formats a class-library bitmap cannot hold are refused; an empty stream empties it.
  for (TKVPixelFormat deep : {kv32f, kvCMYK, kv48RGB, kvCIELab}) {
    TKVBitmap deepSource(2, 2, deep);
    const std::vector<uint8_t> deepData = SaveToBuffer(deepSource);
    // Starting with true means that a load that throws cannot pass the check for false below.
    bool loaded = true;
    EXPECT_NO_THROW(loaded = wrapper.LoadRAWFromBufferOrStream(deepData.data(), int64_t(deepData.size()), nullptr));
    EXPECT_FALSE(loaded) << FormatName(deep);
    EXPECT_EQ(vcl.GetWidth(), 4);
  }
  TKVBitmap empty;
  const std::vector<uint8_t> emptyData = SaveToBuffer(empty);
  ASSERT_TRUE(wrapper.LoadRAWFromBufferOrStream(emptyData.data(), int64_t(emptyData.size()), nullptr));
  EXPECT_TRUE(wrapper.IsEmpty());
  EXPECT_EQ(vcl.GetWidth(), 0);
  EXPECT_EQ(vcl.GetHeight(), 0);
}

}  // namespace
