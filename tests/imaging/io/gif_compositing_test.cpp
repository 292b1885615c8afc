#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/core/mask.h"
#include "imaging/formats/gif.h"
#include "imaging/io/gif_compositing.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "io_test_support.h"
#include "tests/support/address_limit.h"
#include "tests/support/cpu_time.h"
#include "tool_run.h"

namespace {

const std::string kAnim = std::string(BRELLWICK_TEST_DATA) + "/gif_anim/";

struct TRgba {
  uint8_t r, g, b, a;
};

TRgba PixelOf(TKVBitmap& image, int32_t x, int32_t y) {
  const TRGB rgb = image.GetPixels(x, y);
  const uint8_t a = image.GetHasAlphaChannel() ? image.GetAlphaChannel()->GetScanLine(y)[x] : 255;
  return TRgba{rgb.r, rgb.g, rgb.b, a};
}

// Frame index of the file as the I/O component composites it.
int32_t LoadFrame(TKelvoraIO& io, const std::string& file, int32_t index) {
  io.Params().SetImageIndex(index);
  return io.LoadFromFileGIF(kAnim + file);
}

// The differences from a raw RGBA reference of the given width: alpha everywhere, colour where
// both are opaque. The tools show the background colour opaque where nothing was drawn and (one
// of them) where a frame was cleared; this component leaves those pixels transparent.
int32_t Differences(TKelvoraIO& io, const std::vector<uint8_t>& reference, int32_t width) {
  TKVBitmap& image = *io.GetKVBitmap();
  const TRGB background = io.Params().GIF_Background;
  const auto isBackground = [&](uint8_t r, uint8_t g, uint8_t b) {
    return r == background.r && g == background.g && b == background.b;
  };
  const int32_t height = int32_t(reference.size() / 4 / size_t(width));
  int32_t differences = 0;
  for (int32_t y = 0; y < height; ++y) {
    // kv24RGB rows read in place: a 4K screen has millions of pixels
    const auto* row = image.GetPixelFormat() == kv24RGB ? reinterpret_cast<const TRGB*>(image.GetScanLine(y)) : nullptr;
    const uint8_t* alpha = row && image.GetHasAlphaChannel() ? image.GetAlphaChannel()->GetScanLine(y) : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* want = &reference[size_t(y * width + x) * 4];
      const TRgba got = row ? TRgba{row[x].r, row[x].g, row[x].b, alpha ? alpha[x] : uint8_t(255)} : PixelOf(image, x, y);
      if (got.a == 0 && want[3] == 255 && isBackground(want[0], want[1], want[2]) && isBackground(got.r, got.g, got.b))
        continue;
      const bool colour = got.a == 255 && want[3] == 255;
      if (got.a != want[3] || (colour && (got.r != want[0] || got.g != want[1] || got.b != want[2]))) {
        if (differences < 3)
          ADD_FAILURE() << "at " << x << "," << y << " got " << int(got.r) << "," << int(got.g) << "," << int(got.b)
                        << "," << int(got.a) << " want " << int(want[0]) << "," << int(want[1]) << ","
                        << int(want[2]) << "," << int(want[3]);
        ++differences;
      }
    }
  }
  return differences;
}

struct TAnimCase {
  const char* name;
  int32_t frames, screenWidth;  // the width of the references
};

TEST(GIFCompositing, EveryFrameMatchesTheCoalescedFramesOfTheTools) {
  for (const TAnimCase& c : {TAnimCase{"disposals", 5, 40}, TAnimCase{"grows", 3, 20}}) {
    for (int32_t i = 0; i < c.frames; ++i) {
      SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(i));
      TKelvoraIO io;
      EXPECT_EQ(LoadFrame(io, std::string(c.name) + ".gif", i), c.frames);
      EXPECT_FALSE(io.Aborting);
      const std::string base = kAnim + c.name;
      EXPECT_EQ(Differences(io, ReadFile(base + "_im_" + std::to_string(i) + ".rgba"), c.screenWidth), 0);
      EXPECT_EQ(Differences(io, ReadFile(base + "_pil_" + std::to_string(i) + ".rgba"), c.screenWidth), 0);
    }
  }
}

TEST(GIFCompositing, ClearedFrameIsBackgroundWithAlphaZeroAndUncoveredAreasStayTransparent) {
  TKelvoraIO io;
  LoadFrame(io, "disposals.gif", 2);
  TKVBitmap& image = *io.GetKVBitmap();
  ASSERT_EQ(image.GetWidth(), 40);
  ASSERT_EQ(image.GetHeight(), 30);
  const TRGB background = io.Params().GIF_Background;
  // Frame 1 covered 5,4 .. 20,15 and was cleared; frame 2 covers 20,10 .. 29,19.
  for (const auto& [x, y] : std::vector<std::pair<int32_t, int32_t>>{{5, 4}, {12, 9}, {19, 15}}) {
    const TRgba p = PixelOf(image, x, y);
    EXPECT_EQ(p.a, 0);
    EXPECT_EQ(p.r, background.r);
    EXPECT_EQ(p.g, background.g);
    EXPECT_EQ(p.b, background.b);
  }
  EXPECT_EQ(PixelOf(image, 35, 2).a, 0);   // never covered
  EXPECT_EQ(PixelOf(image, 1, 1).a, 255);  // frame 0
  EXPECT_EQ(PixelOf(image, 20, 10).a, 255);
}

TEST(GIFCompositing, IndexBeyondTheFramesGivesTheLastAndDescribesTheScreen) {
  TKelvoraIO io;
  io.Params().GIF_Action = ioGIF_None;
  EXPECT_EQ(LoadFrame(io, "disposals.gif", 9), 5);
  EXPECT_EQ(io.Params().GIF_ImageIndex, 9);
  EXPECT_EQ(io.Params().ImageIndex, 9);
  EXPECT_EQ(io.Params().GIF_XPos, 0);
  EXPECT_EQ(io.Params().GIF_YPos, 0);
  EXPECT_EQ(io.Params().GIF_Action, ioGIF_DrawBackground);
  EXPECT_EQ(io.Params().FileType, 2);
  EXPECT_EQ(io.Params().FileName, kAnim + "disposals.gif");
  EXPECT_EQ(Differences(io, ReadFile(kAnim + "disposals_im_4.rgba"), 40), 0);
}

TEST(GIFCompositing, SingleFrameIsReturnedAsReadWithTheTransparentColourAsBackground) {
  TKelvoraIO io;
  EXPECT_EQ(LoadFrame(io, "single.gif", 0), 1);
  TKVBitmap& image = *io.GetKVBitmap();
  EXPECT_EQ(image.GetWidth(), 8);  // the frame, not the 12 x 10 screen
  EXPECT_EQ(image.GetHeight(), 8);
  EXPECT_TRUE(io.Params().GIF_Transparent);
  const TRGB t = io.Params().GIF_TranspColor;
  EXPECT_EQ(io.GetReBackground(), TColor(t.r | t.g << 8 | t.b << 16));
  EXPECT_NE(io.GetReBackground(), TColor(io.Params().GIF_Background.r | io.Params().GIF_Background.g << 8 |
                                         io.Params().GIF_Background.b << 16));
  EXPECT_EQ(PixelOf(image, 0, 0).a, 0);
  EXPECT_EQ(PixelOf(image, 3, 3).a, 255);
  EXPECT_EQ(PixelOf(image, 3, 3).r, 255);  // orange
}

int32_t OpaquePixels(TKVBitmap& image) {
  int32_t opaque = 0;
  for (int32_t y = 0; y < image.GetHeight(); ++y)
    for (int32_t x = 0; x < image.GetWidth(); ++x) opaque += PixelOf(image, x, y).a == 255;
  return opaque;
}

TEST(GIFCompositing, NativePixelFormatGivesAPaletteComposite) {
  TKelvoraIO native, rgb;
  native.SetNativePixelFormat(true);
  LoadFrame(native, "disposals.gif", 3);
  LoadFrame(rgb, "disposals.gif", 3);
  TKVBitmap& image = *native.GetKVBitmap();
  EXPECT_EQ(image.GetPixelFormat(), kv8p);
  EXPECT_EQ(rgb.GetKVBitmap()->GetPixelFormat(), kv24RGB);
  EXPECT_EQ(image.GetWidth(), 40);
  // Frames 0 and 3 hold more than 256 colours together, so only the alpha is compared.
  EXPECT_EQ(OpaquePixels(image), OpaquePixels(*rgb.GetKVBitmap()));
}

TEST(GIFCompositing, ReaderProgressOnlyForTheFirstFrame) {
  for (const int32_t index : {0, -1, 2}) {
    TKelvoraIO io;
    std::vector<int32_t> seen;
    io.OnProgress = [&](void*, int32_t percent) { seen.push_back(percent); };
    LoadFrame(io, "disposals.gif", index);
    if (index == 2) {
      EXPECT_EQ(seen, (std::vector<int32_t>{0, 20, 40, 100}));
    } else {
      EXPECT_NE(std::find(seen.begin(), seen.end(), 70), seen.end()) << index;  // the reader's
      EXPECT_EQ(std::find(seen.begin(), seen.end(), 80) != seen.end(), index == -1);  // pass 4 of 5
    }
  }
}

// The bytes of the file up to `into` bytes into the frame at (x, y): its descriptor is 10 bytes,
// then its colour table, then its data.
std::vector<uint8_t> CutInFrameAt(const std::vector<uint8_t>& gif, uint8_t x, uint8_t y, bool inData) {
  const std::vector<uint8_t> descriptor{0x2C, x, 0, y, 0};
  auto at = std::search(gif.begin(), gif.end(), descriptor.begin(), descriptor.end());
  EXPECT_NE(at, gif.end());
  at += 10;
  if (!inData) return std::vector<uint8_t>(gif.begin(), at);
  if (at[-1] & 0x80) at += 3 << ((at[-1] & 7) + 1);
  const uint8_t firstBlock = at[1];
  EXPECT_GT(firstBlock, 4);
  return std::vector<uint8_t>(gif.begin(), at + 2 + firstBlock / 2);  // halfway through the first sub-block
}

TEST(GIFCompositing, FileCutInAFrameAbortsKeepingTheFramesBefore) {
  for (const bool inData : {false, true}) {
    SCOPED_TRACE(inData);
    const std::string path = TempFile("cut.gif");
    WriteFile(path, CutInFrameAt(ReadFile(kAnim + "disposals.gif"), 20, 10, inData));
    TKelvoraIO io;
    int finishes = 0;
    io.OnFinishWork = [&](void*) { ++finishes; };
    io.Params().SetImageIndex(4);
    io.LoadFromFileGIF(path);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(Differences(io, ReadFile(kAnim + "disposals_im_1.rgba"), 40), 0);
  }
}

// Two 1 x 1 frames on a screen of width x height.
std::vector<uint8_t> TinyAnimation(uint16_t width, uint16_t height) {
  std::vector<uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                           uint8_t(height >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  for (int frame = 0; frame < 2; ++frame) {
    // Descriptor at (0, 0), 1 x 1; minimum code size 2; codes clear, 0, end.
    const std::vector<uint8_t> image{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    gif.insert(gif.end(), image.begin(), image.end());
  }
  gif.push_back(0x3B);
  return gif;
}

TEST(GIFCompositing, HugeScreenAbortsWithoutAllocating) {
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(4, 3, kv24RGB);
  TBytesStream huge(TinyAnimation(65535, 65535));
  io.Params().SetImageIndex(1);
  EXPECT_EQ(io.LoadFromStreamGIF(huge), 2);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 4);
  EXPECT_EQ(io.GetKVBitmap()->GetHeight(), 3);

  TBytesStream small(TinyAnimation(64, 48));  // 3,072 pixels, well inside the bound
  io.Params().SetImageIndex(1);
  EXPECT_EQ(io.LoadFromStreamGIF(small), 2);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 64);
  EXPECT_EQ(PixelOf(*io.GetKVBitmap(), 0, 0).a, 255);
  EXPECT_EQ(PixelOf(*io.GetKVBitmap(), 1, 0).a, 0);
}

// The screen and its restore copy are held to the raster ceiling like the frames, with a reason.
TEST(GIFCompositing, ScreenIsHeldToTheRasterCeiling) {
  const int64_t saved = KVRasterCeiling();
  KVSetRasterCeiling(int64_t(1) << 20);
  struct TCase {
    uint16_t width, height;
    bool loads;
  };
  for (const TCase& c : {TCase{2000, 2000, false}, TCase{300, 300, true}, TCase{8000, 8000, false}}) {
    SCOPED_TRACE(c.width);
    TKelvoraIO io;
    TBytesStream stream(TinyAnimation(c.width, c.height));
    io.Params().SetImageIndex(1);
    EXPECT_EQ(io.LoadFromStreamGIF(stream), 2);
    EXPECT_EQ(io.Aborting, !c.loads);
    EXPECT_EQ(io.GetAbortReason(), c.loads ? "" : "GIF screen is larger than the memory allowed for an image");
    EXPECT_EQ(io.GetKVBitmap()->GetWidth(), c.loads ? c.width : 0);
  }
  KVSetRasterCeiling(saved);
  // Without a ceiling, the bytes bound the screen all the same.
  TKelvoraIO io;
  TBytesStream stream(TinyAnimation(8000, 8000));
  io.Params().SetImageIndex(1);
  io.LoadFromStreamGIF(stream);
  EXPECT_EQ(io.GetAbortReason(), "GIF screen is larger than the memory allowed for an image");
}

// Loads frame index of the GIF in a child under an address-space limit of limitMiB above what it
// holds; exits 0 when the load gives frames frames, the reason (empty: none) and the first pixel
// (when loaded), within seconds of CPU time.
void LoadWithinLimits(const std::vector<uint8_t>& gif, int32_t index, int32_t frames, const std::string& reason,
                      TRGB pixel, double seconds, uint64_t limitMiB = 256) {
  if (!LimitAddressSpaceAbove(limitMiB << 20)) _exit(3);
  const double before = CpuSeconds();
  TKelvoraIO io;
  TBytesStream stream(gif);
  io.Params().SetImageIndex(index);
  const int32_t count = io.LoadFromStreamGIF(stream);
  const double spent = CpuSeconds() - before;
  fprintf(stderr, "%d frames, '%s', %.3f s\n", count, io.GetAbortReason().c_str(), spent);
  if (count != frames || io.GetAbortReason() != reason || io.Aborting != !reason.empty()) _exit(4);
  if (reason.empty() && io.GetKVBitmap()->GetPixels(0, 0) != pixel) _exit(5);
  _exit(spent <= seconds ? 0 : 6);
}

// The animation with a comment of blocks x 255 bytes before its trailer.
std::vector<uint8_t> PaddedAnimation(uint16_t width, uint16_t height, int blocks) {
  std::vector<uint8_t> gif = TinyAnimation(width, height);
  gif.pop_back();
  gif.insert(gif.end(), {0x21, 0xFE});
  for (int block = 0; block < blocks; ++block) {
    gif.push_back(255);
    gif.insert(gif.end(), 255, 'x');
  }
  gif.insert(gif.end(), {0, 0x3B});
  return gif;
}

struct TPlaced {
  int32_t left, top, width, height;
  TRGB colour;
  bool varied = false;  // the colour's channels varied by position, as in a picture
};

// Solid frames placed on a screen of width x height, each left on the screen.
std::vector<uint8_t> SolidFrames(int32_t width, int32_t height, const std::vector<TPlaced>& placed) {
  std::vector<std::unique_ptr<TKVBitmap>> bitmaps;
  std::vector<std::unique_ptr<TIOParamsVals>> params;
  std::vector<TGIFAnimationFrame> frames;
  for (const TPlaced& p : placed) {
    bitmaps.push_back(std::make_unique<TKVBitmap>(p.width, p.height, kv24RGB));
    for (int32_t y = 0; y < p.height; ++y) {
      auto* row = reinterpret_cast<TRGB*>(bitmaps.back()->GetScanLine(y));
      std::fill_n(row, p.width, p.colour);
      if (p.varied)
        for (int32_t x = 0; x < p.width; ++x) row[x].g = uint8_t((x * 7 + y * 13 + (x * y) % 31) & 0xF0);
    }
    params.push_back(std::make_unique<TIOParamsVals>(nullptr));
    params.back()->GIF_XPos = p.left;
    params.back()->GIF_YPos = p.top;
    params.back()->GIF_Action = ioGIF_DontRemove;
    frames.push_back({bitmaps.back().get(), params.back().get()});
  }
  TBytesStream stream;
  TProgressRec progress;
  EXPECT_TRUE(WriteGIFAnimationStream(stream, frames, width, height, progress));
  return stream.Bytes();
}

// The screen is background wherever no frame lands, so it is held to a fixed allowance and what
// the file's frame data pay for, whatever else the file holds: two 1 x 1 frames on a 16000²
// screen with a megabyte of comment are refused at once, on 4000 x 3000 too; a 3840 x 2160
// screen of small frames loads, 4000 x 3000 for a 2000 x 1500 frame (whose data pay for it even
// in a single colour), not for an 800 x 600 one of a single colour.
TEST(GIFCompositing, TheScreenIsHeldToItsFramesNotToTheFileBytes) {
  const std::string refused = "GIF screen is larger than the memory allowed for an image";
  const std::vector<uint8_t> gif = PaddedAnimation(16000, 16000, 4112);
  EXPECT_GT(gif.size(), 1u << 20);
  EXPECT_EXIT(LoadWithinLimits(gif, 1, 2, refused, {}, 1), ::testing::ExitedWithCode(0), "");
  const TRGB red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0};
  struct TCase {
    std::vector<uint8_t> gif;
    int32_t width, height;
    bool loads;
  };
  const std::vector<TCase> cases = {
      {PaddedAnimation(1920, 1080, 0), 1920, 1080, true},
      {PaddedAnimation(3840, 2160, 0), 3840, 2160, true},
      {SolidFrames(2560, 1440, {{0, 0, 400, 300, red}, {2000, 1100, 400, 300, green}}), 2560, 1440, true},
      {PaddedAnimation(4000, 3000, 4112), 4000, 3000, false},
      {SolidFrames(4000, 3000, {{0, 0, 800, 600, red}, {2000, 1500, 10, 10, green}}), 4000, 3000, false},
      {SolidFrames(4000, 3000, {{0, 0, 2000, 1500, red}, {2000, 1500, 10, 10, green}}), 4000, 3000, true},
      {SolidFrames(4000, 3000, {{0, 0, 2000, 1500, red, true}, {2000, 1500, 10, 10, green}}), 4000, 3000, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.gif.size()));
    TKelvoraIO io;
    TBytesStream stream(c.gif);
    io.Params().SetImageIndex(1);
    EXPECT_EQ(io.LoadFromStreamGIF(stream), 2);
    EXPECT_EQ(io.Aborting, !c.loads);
    EXPECT_EQ(io.GetAbortReason(), c.loads ? "" : refused);
    EXPECT_EQ(io.GetKVBitmap()->GetWidth(), c.loads ? c.width : 0);
    if (c.loads) EXPECT_EQ(PixelOf(*io.GetKVBitmap(), c.width - 1, c.height - 1).a, 0);  // background, clear
  }
  // 640 x 480 frames on a 1920 x 1080 screen: each frame composed where it lands
  const std::vector<TPlaced> placed = {{0, 0, 640, 480, red}, {1280, 600, 640, 480, green}, {600, 300, 640, 480, blue}};
  TBytesStream stream(SolidFrames(1920, 1080, placed));
  for (int32_t frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    TKelvoraIO io;
    io.Params().SetImageIndex(frame);
    stream.SetPosition(0);
    EXPECT_EQ(io.LoadFromStreamGIF(stream), 3);
    ASSERT_FALSE(io.Aborting) << io.GetAbortReason();
    TKVBitmap& screen = *io.GetKVBitmap();
    ASSERT_EQ(screen.GetWidth(), 1920);
    ASSERT_EQ(screen.GetHeight(), 1080);
    for (int32_t y = 0; y < 1080; y += 7)
      for (int32_t x = 0; x < 1920; x += 7) {
        const TPlaced* top = nullptr;
        for (int32_t k = 0; k <= frame; ++k) {
          const TPlaced& p = placed[size_t(k)];
          if (x >= p.left && x < p.left + p.width && y >= p.top && y < p.top + p.height) top = &p;
        }
        const TRgba got = PixelOf(screen, x, y);
        ASSERT_EQ(got.a, top ? 255 : 0) << x << "," << y;
        if (top) ASSERT_TRUE(got.r == top->colour.r && got.g == top->colour.g && got.b == top->colour.b) << x << "," << y;
      }
  }
}

// LZW codes of count pixels of colour 0 with a minimum code size of 2, as long as LZW makes them:
// each code a pixel longer than the one before until the table is full, then the longest again
// and again (about 2,700 pixels a byte).
std::vector<uint8_t> UniformFrameData(int64_t count) {
  std::vector<uint8_t> codes;  // packed, then cut into sub-blocks
  uint32_t bits = 0;
  int filled = 0, size = 3, next = 6;
  bool first = true;
  const auto put = [&](int code) {
    bits |= uint32_t(code) << filled;
    for (filled += size; filled >= 8; filled -= 8, bits >>= 8) codes.push_back(uint8_t(bits));
    if (!first && next < 4096 && ++next == (1 << size) && size < 12) ++size;
    first = code == 4;
  };
  put(4);  // clear
  for (int64_t left = count; left > 0;) {
    const int64_t length = std::min<int64_t>(left, first ? 1 : next < 4096 ? next - 4 : 4091);
    put(length == 1 ? 0 : int(length + 4));
    left -= length;
  }
  put(5);
  if (filled > 0) codes.push_back(uint8_t(bits));
  std::vector<uint8_t> data{2};
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    data.push_back(uint8_t(n));
    data.insert(data.end(), codes.begin() + std::ptrdiff_t(at), codes.begin() + std::ptrdiff_t(at + n));
  }
  data.push_back(0);
  return data;
}

// A frame of width x height in colour 0 at (0, 0) and a 1 x 1 one (or one declared lastWidth x
// lastHeight on the same codes) on a screen of screenWidth x screenHeight.
std::vector<uint8_t> UniformFrameOnScreen(uint16_t width, uint16_t height, uint16_t screenWidth, uint16_t screenHeight,
                                          uint16_t lastWidth = 1, uint16_t lastHeight = 1) {
  std::vector<uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', uint8_t(screenWidth), uint8_t(screenWidth >> 8),
                           uint8_t(screenHeight), uint8_t(screenHeight >> 8), 0x80, 0, 0, 40, 80, 120, 255, 255, 255};
  const std::vector<uint8_t> descriptor{0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                                        uint8_t(height >> 8), 0};
  gif.insert(gif.end(), descriptor.begin(), descriptor.end());
  const std::vector<uint8_t> data = UniformFrameData(int64_t(width) * height);
  gif.insert(gif.end(), data.begin(), data.end());
  const std::vector<uint8_t> dot{0x2C, 0, 0, 0, 0, uint8_t(lastWidth), uint8_t(lastWidth >> 8), uint8_t(lastHeight),
                                 uint8_t(lastHeight >> 8), 0, 2, 2, 0x44, 0x01, 0, 0x3B};
  gif.insert(gif.end(), dot.begin(), dot.end());
  return gif;
}

// A frame's data pay for the frame, and for a screen larger than the frames only as much as one
// frame of those bytes: 26 KB of LZW codes of an 8000 x 8000 frame on a 16000 x 16000 screen
// are refused before any frame is decoded (its rows, indices, mask and alpha would take 384 MB),
// whichever frame is asked for, under an address limit of 64 MiB, also when a frame without the
// data for it declares the screen's size; the same frame on a screen of its own size loads.
TEST(GIFCompositing, AScreenPastItsFramesIsPaidAsOneFrameOfTheirData) {
  const std::vector<uint8_t> gif = UniformFrameOnScreen(8000, 8000, 16000, 16000);
  EXPECT_LT(gif.size(), 30000u);
  for (const std::vector<uint8_t>& file : {gif, UniformFrameOnScreen(8000, 8000, 16000, 16000, 16000, 16000)})
    for (int32_t frame : {0, 1})
      EXPECT_EXIT(
          LoadWithinLimits(file, frame, 2, "GIF screen is larger than the memory allowed for an image", {}, 60, 64),
          ::testing::ExitedWithCode(0), "")
          << frame;
  TKelvoraIO io;
  TBytesStream stream(UniformFrameOnScreen(3000, 2000, 3000, 2000));
  io.Params().SetImageIndex(1);
  EXPECT_EQ(io.LoadFromStreamGIF(stream), 2);
  ASSERT_FALSE(io.Aborting) << io.GetAbortReason();
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 3000);
  EXPECT_EQ(PixelOf(*io.GetKVBitmap(), 2999, 1999).r, 40);  // the frame's colour, by the codes
  EXPECT_EQ(PixelOf(*io.GetKVBitmap(), 2999, 1999).a, 255);
}

// Animations of 3840 x 2160 as gifsicle optimises them (frames cut to what changes, pixels left
// as they were made transparent, disposals chosen) compose as ImageMagick coalesces them.
TEST(GIFCompositing, OptimisedAnimationsOnA4KScreenMatchTheCoalescedFrames) {
  if (!std::filesystem::exists("/usr/bin/gifsicle") || RunTool("convert -version").find("ImageMagick") == std::string::npos)
    GTEST_SKIP() << "gifsicle or ImageMagick is not installed";
  // a picture, and on it a square and a bar that move
  const std::string in = TempFile("anim4k.gif"), out = TempFile("anim4k_o.gif"), raw = TempFile("anim4k.rgba");
  std::string make = "convert -delay 10";
  for (int32_t f = 0; f < 3; ++f) {
    make += " \\( -size 3840x2160 gradient:#205080-#d0a040 -fill blue -draw \"rectangle " +
            std::to_string(300 + f * 700) + "," + std::to_string(200 + f * 300) + " " + std::to_string(699 + f * 700) +
            "," + std::to_string(599 + f * 300) + "\"" + (f % 2 ? " -fill white -draw \"rectangle 0,1800 3839,1899\"" : "") +
            " \\)";
  }
  RunTool(make + " +dither " + in);
  ASSERT_TRUE(std::filesystem::exists(in));
  for (const char* options : {"-O3", "-O3 --disposal=previous --colors 64"}) {
    SCOPED_TRACE(options);
    std::filesystem::remove(out);
    RunTool(std::string("/usr/bin/gifsicle ") + options + " " + in + " -o " + out);
    RunTool("convert " + out + " -coalesce rgba:" + raw);
    const std::vector<uint8_t> reference = ReadFile(raw);
    const size_t frameBytes = size_t(3840) * 2160 * 4;
    ASSERT_EQ(reference.size(), 3 * frameBytes);
    TKelvoraIO io;
    io.KeepGIFComposition = true;  // each frame goes on from the one before
    for (int32_t f = 0; f < 3; ++f) {
      SCOPED_TRACE(f);
      io.Params().SetImageIndex(f);
      EXPECT_EQ(io.LoadFromFileGIF(out), 3);
      ASSERT_FALSE(io.Aborting) << io.GetAbortReason();
      const std::vector<uint8_t> frame(reference.begin() + std::ptrdiff_t(f * frameBytes),
                                       reference.begin() + std::ptrdiff_t((f + 1) * frameBytes));
      EXPECT_EQ(Differences(io, frame, 3840), 0);
    }
  }
  for (const std::string& path : {in, out, raw}) std::filesystem::remove(path);
}

// Every pass reads the file's comments: the image of any frame holds each of them once.
TEST(GIFCompositing, EachCommentOnceWhateverTheFrame) {
  TBytesStream stream(PaddedAnimation(4, 4, 1));
  for (int32_t frame : {0, 1, 5}) {
    TKelvoraIO io;
    io.Params().SetImageIndex(frame);
    stream.SetPosition(0);
    EXPECT_EQ(io.LoadFromStreamGIF(stream), 2);
    ASSERT_EQ(io.Params().GIF_Comments.Count(), 1) << frame;
    EXPECT_EQ(io.Params().GIF_Comments[0], std::string(255, 'x'));
  }
}

// Frame n is reached by one walk over the file and the frames' own decoding: the last of 20,000
// one-pixel frames (300 KB) within a second.
TEST(GIFCompositing, TheLastOfTwentyThousandFramesTakesOneWalk) {
  const std::vector<uint8_t> gif = TinyFramesGIF(20000);
  EXPECT_EXIT(LoadWithinLimits(gif, 19999, 20000, "", TRGB{255, 255, 255}, 1.0), ::testing::ExitedWithCode(0), "");
}

TEST(GIFCompositing, AFileWithoutFramesAbortsAndKeepsTheImage) {
  std::vector<uint8_t> empty = TinyAnimation(4, 4);
  empty.resize(19);
  empty.push_back(0x3B);
  TBytesStream stream(empty);
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(4, 3, kv24RGB);
  EXPECT_EQ(io.LoadFromStreamGIF(stream), 0);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.GetKVBitmap()->GetHeight(), 3);
}

TEST(GIFCompositing, ThousandsOfTinyFrames) {
  std::vector<uint8_t> gif = TinyAnimation(2, 2);
  gif.pop_back();
  for (int frame = 0; frame < 2000; ++frame) {
    const std::vector<uint8_t> image{0x2C, uint8_t(frame & 1), 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    gif.insert(gif.end(), image.begin(), image.end());
  }
  gif.push_back(0x3B);
  TBytesStream stream(gif);
  TKelvoraIO io;
  io.Params().SetImageIndex(-1);
  EXPECT_EQ(io.LoadFromStreamGIF(stream), 2002);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(PixelOf(*io.GetKVBitmap(), 1, 0).a, 255);
  EXPECT_EQ(PixelOf(*io.GetKVBitmap(), 1, 1).a, 0);
}

}  // namespace

namespace {

// The image keeps the last frame whose data the cut leaves whole, or the old image when none
// is. disposals.gif's frames end at these offsets; 12/16 of it falls in frame 3's control
// block, before its descriptor, so that file reads as three whole frames.
TEST(GIFCompositing, CutsAtEverySixteenthKeepTheWholeFrames) {
  const std::vector<uint8_t> whole = ReadFile(kAnim + "disposals.gif");
  ASSERT_EQ(whole.size(), 2194u);
  const std::vector<size_t> frameEnds{1510, 1573, 1642, 2145, 2193};
  for (size_t part = 1; part < 16; ++part) {
    SCOPED_TRACE(part);
    const size_t cut = whole.size() * part / 16;
    TBytesStream stream(std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(cut)));
    TKelvoraIO io;
    io.GetKVBitmap()->Allocate(4, 3, kv24RGB);
    int finishes = 0;
    io.OnFinishWork = [&](void*) { ++finishes; };
    io.Params().SetImageIndex(-1);
    io.LoadFromStreamGIF(stream);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(io.Aborting, part != 12);
    const auto complete = std::count_if(frameEnds.begin(), frameEnds.end(), [&](size_t end) { return end <= cut; });
    TKVBitmap& image = *io.GetKVBitmap();
    if (complete == 0) {
      EXPECT_EQ(image.GetWidth(), 4);
      EXPECT_EQ(image.GetHeight(), 3);
    } else {
      EXPECT_EQ(Differences(io, ReadFile(kAnim + "disposals_im_" + std::to_string(complete - 1) + ".rgba"), 40), 0);
    }
  }
}

// The last of 1,000 frames reads the file once, through a stream or by name.
TEST(GIFCompositing, TheLastOfManyFramesReadsTheFileOnce) {
  const std::string file = FreshDir("thousand_frames") + "/anim.gif";
  WriteFile(file, TinyFramesGIF(1000));
  TCountingFileStream stream(file);
  TKelvoraIO io;
  io.Params().SetImageIndex(999);
  EXPECT_EQ(io.LoadFromStreamGIF(stream), 1000);
  EXPECT_FALSE(io.Aborting);
  EXPECT_LT(stream.Calls().reads + stream.Calls().seeks, 10);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_EQ(io.GetKVBitmap()->GetPixels(0, 0), (TRGB{255, 255, 255}));

  TKelvoraIO byName;
  byName.Params().SetImageIndex(998);
  TCountFileReads counted;
  EXPECT_EQ(byName.LoadFromFileGIF(file), 1000);
  EXPECT_TRUE(ReadOnce(counted.calls, int64_t(std::filesystem::file_size(file))));
  EXPECT_EQ(byName.GetKVBitmap()->GetPixels(0, 0), (TRGB{0, 0, 0}));
}

// Frames are skipped a chunk at a time, not a data sub-block at a time (a preview read of the
// second frame skips the data of both).
TEST(GIFCompositing, SkippedFramesCostFewReads) {
  const std::string dir = FreshDir("big_frames");
  RunTool("convert -seed 3 -size 200x200 xc: +noise Random +dither -colors 256 " + dir + "/noise.gif");
  RunTool("convert " + dir + "/noise.gif " + dir + "/noise.gif " + dir + "/two.gif");
  ASSERT_GT(std::filesystem::file_size(dir + "/two.gif"), 60000u);  // hundreds of sub-blocks a frame
  TCountingFileStream stream(dir + "/two.gif");
  TKVBitmap frame;
  TIOParamsVals params(nullptr);
  params.SetImageIndex(1);
  int32_t count = 0;
  TProgressRec progress;
  TKVMask* mask = nullptr;
  ReadGIFStream(stream, frame, count, params, progress, true, mask, false);
  delete mask;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(params.Width, 200);
  EXPECT_LT(stream.Calls().reads + stream.Calls().seeks, 60);
}

// The screen's alpha is Full exactly while every pixel is opaque, through covering frames and
// cleared ones.
TEST(GIFCompositing, ScreenAlphaIsFullWhileEveryPixelIsOpaque) {
  TGIFCompositor compositor;
  TIOParamsVals params(nullptr);
  params.GIF_WinWidth = 4;
  params.GIF_WinHeight = 2;
  const auto add = [&](int32_t x, int32_t width, TKVGIFAction action) {
    TKVBitmap frame(width, 2, kv24RGB);
    params.GIF_XPos = x;
    params.GIF_YPos = 0;
    params.GIF_Action = action;
    EXPECT_TRUE(compositor.AddFrame(frame, params, 0));
    return compositor.Screen().GetAlphaChannel()->Full;
  };
  EXPECT_FALSE(add(0, 2, ioGIF_None));           // the right half was never drawn
  EXPECT_TRUE(add(2, 2, ioGIF_DrawBackground));  // now it has been
  EXPECT_FALSE(add(0, 1, ioGIF_RestorePrev));    // frame 1's half is cleared first
  EXPECT_FALSE(add(3, 1, ioGIF_None));           // column 0 comes back opaque; column 2 stays clear
  EXPECT_TRUE(add(2, 2, ioGIF_None));

  TKelvoraIO io;
  LoadFrame(io, "palette256.gif", 2);
  EXPECT_TRUE(io.GetKVBitmap()->GetAlphaChannel()->Full);
  LoadFrame(io, "disposals.gif", 2);
  EXPECT_FALSE(io.GetKVBitmap()->GetAlphaChannel()->Full);
}

}  // namespace
