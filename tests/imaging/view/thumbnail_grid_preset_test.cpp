// The built-in thumbnail frames and the grid's use of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/pending_routines.h"
#include "imaging/view/preset_frames.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "tests/imaging/view/thumbnail_grid_test_support.h"

namespace {

// Adds the amounts to every channel of a kv24RGB picture.
void TintDouble(TKVBitmap* bitmap, int32_t red, int32_t green, int32_t blue) {
  // In a helper, ASSERT returns only from the helper: a picture in another format stays untinted
  // and the test is marked as failed.
  ASSERT_EQ(bitmap->GetPixelFormat(), kv24RGB);
  // The sum is formed as int and clamped before narrowing, so 200 + 100 gives 255 instead of
  // wrapping to 44.
  const auto add = [](uint8_t v, int32_t d) { return static_cast<uint8_t>(std::clamp(v + d, 0, 255)); };
  for (int32_t y = 0; y < bitmap->GetHeight(); ++y)
    for (int32_t x = 0; x < bitmap->GetWidth(); ++x) {
      const TRGB p = bitmap->GetPixels_kv24RGB(x, y);
      bitmap->SetPixels_kv24RGB(x, y, TRGB{add(p.b, blue), add(p.g, green), add(p.r, red)});
    }
}

}  // namespace

// Compares the raw PNG bytes, the table entry and the decoded picture with one expected shape, so
// a swapped or damaged entry fails in at least one of them.
TEST(PresetFrames, EachEntryIsAPngOfItsTabledShape) {
  struct TShape {
    int32_t width, height, colorType;
    bool transparency;
    TRect inner;
  };
  // Size, PNG colour type, presence of a tRNS chunk, and inner rectangle. Type 6 is RGB with
  // alpha, 2 is plain RGB and 3 is a palette.
  const TShape shapes[] = {{162, 159, 6, false, {18, 29, 140, 119}},
                           {112, 100, 2, false, {13, 1, 95, 98}},
                           {163, 108, 3, true, {30, 14, 147, 92}},
                           {150, 150, 3, false, {17, 17, 131, 131}}};
  const std::vector<TKVPresetImage>& presets = kvgPresetImages();
  ASSERT_EQ(presets.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const TKVPresetImage& preset = presets[i];
    const TShape& shape = shapes[i];
    // A PNG starts with 8 signature bytes and a 25 byte IHDR chunk. The check also keeps the reads
    // below within the data.
    ASSERT_GT(preset.dataSize, 33) << i;
    EXPECT_EQ(std::memcmp(preset.data, "\x89PNG\r\n\x1a\n", 8), 0) << i;
    EXPECT_EQ(preset.fileType, 8);
    // Offset 25 is 8 signature bytes, 4 length, 4 chunk name, 4 width, 4 height and 1 bit depth.
    EXPECT_EQ(preset.data[25], shape.colorType) << i;  // IHDR colour type
    // Built with an explicit length, since the data contains zero bytes that would end a C string.
    const std::string bytes(reinterpret_cast<const char*>(preset.data), size_t(preset.dataSize));
    EXPECT_EQ(bytes.find("tRNS") != std::string::npos, shape.transparency) << i;
    EXPECT_EQ(preset.innerRect, shape.inner) << i;
    TKVBitmap picture;
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&picture);
    io.LoadFromBuffer(preset.data, preset.dataSize, preset.fileType);
    EXPECT_FALSE(io.Aborting) << i;
    EXPECT_EQ(picture.GetWidth(), shape.width) << i;
    EXPECT_EQ(picture.GetHeight(), shape.height) << i;
    // Transparency has two sources: the alpha of colour type 6 or a tRNS chunk. Entries with
    // neither must load without an alpha channel.
    EXPECT_EQ(picture.GetHasAlphaChannel(), shape.colorType == 6 || shape.transparency) << i;
    EXPECT_TRUE(shape.inner.Left >= 0 && shape.inner.Top >= 0 && shape.inner.Right <= shape.width &&
                shape.inner.Bottom <= shape.height && shape.inner.Width() > 0 && shape.inner.Height() > 0);
    // Detaches the picture while both objects are still alive.
    io.SetAttachedKVBitmap(nullptr);
  }
}

// With four entries the valid indices are 0 to 3, so 4 and -1 are the nearest bad ones on each
// side. Neither may change frames, cell size or captions.
TEST(PresetFrames, IndicesOutsideTheListAreIgnored) {
  TParentedGrid t;
  KVPendingRoutines().IntensityRGBall = TintDouble;
  for (int32_t idx : {4, -1}) t.grid->SetPresetThumbnailFrame(idx, clRed, clBlue);
  // The routines are shared by the whole process, so the replacement must be undone before another
  // test uses the tint.
  KVResetPendingRoutines();
  EXPECT_EQ(t.grid->GetPresetFrame(false), nullptr);
  EXPECT_EQ(t.grid->GetThumbWidth(), 100);
  EXPECT_TRUE(t.grid->ShowText);
}

TEST(PresetFrames, TintedFramesAndSettings) {
  TParentedGrid t;
  // The first colour tints the frame of normal cells, the second that of selected ones.
  t.grid->SetPresetThumbnailFrame(1, clRed, clBlue);  // the processing component's tint
  TKVBitmap* normal = t.grid->GetPresetFrame(false);
  TKVBitmap* selected = t.grid->GetPresetFrame(true);
  ASSERT_TRUE(normal && selected);
  // The window of the film strip is white: it takes each colour.
  const TRGB n = normal->GetPixels_kv24RGB(50, 50), s = selected->GetPixels_kv24RGB(50, 50);
  EXPECT_EQ((std::array<int, 3>{n.r, n.g, n.b}), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ((std::array<int, 3>{s.r, s.g, s.b}), (std::array<int, 3>{0, 0, 255}));
  EXPECT_TRUE(t.grid->GetEnableAlphaChannel());
  EXPECT_FALSE(t.grid->GetFillThumbnail());
  EXPECT_EQ(t.grid->GetSelectionWidth(), 0);
  EXPECT_FALSE(t.grid->ShowText);
  EXPECT_EQ(t.grid->GetStyle(), kvmsFlat);
  EXPECT_FALSE(t.grid->GetDrawImageBackground());
  // The cell takes the size of frame 1, 112 x 100, in place of the default 100 x 100.
  EXPECT_EQ(t.grid->GetThumbWidth(), 112);
  EXPECT_EQ(t.grid->GetThumbHeight(), 100);
  EXPECT_EQ(t.grid->GetPresetInnerRect(), (TRect{13, 1, 95, 98}));
}

// The tint throws before any setting may change, so the caller keeps a grid with its old cell size
// and fill mode and no half-installed frame.
TEST(PresetFrames, AFailingTintLeavesTheGridAlone) {
  TParentedGrid t;
  KVPendingRoutines().IntensityRGBall = [](TKVBitmap*, int32_t, int32_t, int32_t) { throw Exception("no tint"); };
  EXPECT_THROW(t.grid->SetPresetThumbnailFrame(0, clRed, clBlue), Exception);
  // Still reached after the throw, because EXPECT_THROW catches it; the shared routine is put back
  // before the checks.
  KVResetPendingRoutines();
  EXPECT_EQ(t.grid->GetPresetFrame(false), nullptr);
  EXPECT_EQ(t.grid->GetThumbWidth(), 100);
  EXPECT_TRUE(t.grid->GetFillThumbnail());
}

TEST(PresetFrames, ThumbnailGoesIntoTheInnerRectangle) {
  TParentedGrid t;
  t.grid->SetBorderStyle(bsNone);
  t.grid->SetBackGround(clBlack);
  KVPendingRoutines().IntensityRGBall = TintDouble;
  // Frame 1 has the inner rectangle {13, 1, 95, 98}. Added to the cell origin (4, 4) this gives
  // the window at (17, 5), 95 - 13 = 82 wide and 98 - 1 = 97 high.
  t.grid->SetPresetThumbnailFrame(1, clWhite, clWhite);
  KVResetPendingRoutines();
  const int32_t idx = t.grid->AppendImage();
  TKVBitmap red(50, 20, kv24RGB);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 50; ++x) red.SetPixels_kv24RGB(x, y, TRGB{0, 0, 255});
  t.grid->SetKVBitmap(idx, &red);
  TBitmap dest;
  dest.SetPixelFormat(pf24bit);
  dest.SetSize(t.grid->ClientWidth(), t.grid->ClientHeight());
  t.grid->PaintTo(&dest);
  // Cell at (4, 4); inner window (17, 5) 82 x 97; the picture fills its width, centred.
  EXPECT_EQ(dest.Canvas().GetPixel(17, 53), clRed);
  // The last picture column is 17 + 82 - 1 = 98. Enlarged by 82 / 50, the picture is about 33 rows
  // high, and row 53 runs through its middle. Columns 16 and 99 belong to the frame.
  EXPECT_EQ(dest.Canvas().GetPixel(98, 53), clRed);
  EXPECT_NE(dest.Canvas().GetPixel(16, 53), clRed);
  EXPECT_NE(dest.Canvas().GetPixel(99, 53), clRed);
  EXPECT_EQ(dest.Canvas().GetPixel(3, 53), clBlack);  // no selection frame with presets
}
