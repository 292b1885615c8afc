// The processing clipboard, clearing and clearing the selection.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "imaging/core/mask.h"
#include "imaging/core/engines/dib_exchange.h"
#include "platform/temp_path.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Checks copying, cutting, pasting and clearing through the processor, using two forms of a
// picture: the packed DIB and the library's own raw dump. Most tests place bytes on a clipboard
// held by a scope object, run one operation, and compare the pixels along with the undo captions
// and finish events. The helpers here produce those bytes, and under a sanitizer another one
// measures how much memory a copy holds at its peak. One test uses Qt's clipboard instead, and the
// last one feeds in truncated and inconsistent blocks, which must leave the picture as it was.
std::string RawOf(TKVBitmap& bitmap) {
  std::string raw(size_t(bitmap.CalcRAWSize()), '\0');
  bitmap.SaveRAWToBufferOrStream(raw.data(), nullptr);
  return raw;
}

// The packed DIB inside a BMP fixture.
std::string DibOfBmpFixture(const std::string& name) {
  const std::vector<uint8_t> file = ReadBytes(FixturePath(name));
  // A BMP file is a 14-byte file header followed by what a DIB block holds: the info header, any
  // colour table and the pixels.
  return std::string(file.begin() + 14, file.end());
}

std::string DibOf(TKVBitmap& bitmap) {
  // The bytes are copied into the string because the block is local to this function.
  const GlobalBlock dib = _CopyBitmaptoDIBEx(&bitmap);
  return std::string(reinterpret_cast<const char*>(dib.Data()), size_t(dib.Size()));
}

// A kv48RGB image with an alpha channel whose left half is transparent.
std::unique_ptr<TKVBitmap> DeepWithAlpha(int32_t width, int32_t height) {
  auto bitmap = std::make_unique<TKVBitmap>(width, height, kv48RGB);
  FillNoise(*bitmap, 99);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) bitmap->SetAlpha(x, y, x < width / 2 ? 0 : uint8_t(100 + x));
  bitmap->GetAlphaChannel()->Full = false;
  return bitmap;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRELLWICK_ALLOCATION_HOOKS 1
}  // namespace
// Declared between the two parts of the anonymous namespace, because the function belongs to the
// sanitizer's runtime and not to this file.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
namespace {

// A slot of the block table; a null address marks it as free.
struct TBigBlock {
  const volatile void* at = nullptr;
  size_t size = 0;
};

// The largest total of big blocks (64 KiB and more) alive at once while counting, through the
// sanitizer's allocation hooks, which cannot allocate.
class TBigBlockPeak {
public:
  static void Start() {
    // Installs the hooks once per process, however often counting starts. If that fails, counting
    // stays off and the peak remains 0, which the test reports as not measured.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    Locked([] {
      blocks_.fill({});
      live_ = peak_ = 0;
      overflow_ = false;
      counting_ = installed;
    });
  }
  // Ends the counting before the caller's own checks can allocate. An overflowed table makes the
  // peak unreliable, so it is reported as -1.
  static int64_t Stop() {
    int64_t peak = -1;
    Locked([&] {
      counting_ = false;
      if (!overflow_) peak = peak_;
    });
    return peak;  // -1: not measured
  }

private:
  // Runs f under a spin lock, since the hooks can be entered from more than one thread. The lock
  // is not recursive and OnFree takes it for each freed block, so f must neither allocate nor
  // free: a nested call would spin forever.
  template <typename F>
  static void Locked(F f) {
    while (lock_.test_and_set(std::memory_order_acquire)) {
    }
    f();
    lock_.clear(std::memory_order_release);
  }
  static void OnMalloc(const volatile void* at, size_t size) {
    // Blocks under 65536 bytes leave before the lock is taken, which keeps the table for
    // image-sized ones.
    if (size < (64u << 10)) return;
    Locked([&] {
      if (!counting_) return;
      auto free = std::find_if(blocks_.begin(), blocks_.end(), [](const TBigBlock& b) { return !b.at; });
      // A block without a free slot cannot be followed to its release, so the whole measurement is
      // given up.
      if (free == blocks_.end()) return void(overflow_ = true);
      *free = {at, size};
      live_ += int64_t(size);
      // The peak follows the total alive at one time, not the sum of all allocations.
      peak_ = std::max(peak_, live_);
    });
  }
  static void OnFree(const volatile void* at) {
    Locked([&] {
      if (!counting_) return;
      // Blocks that are small or older than Start are not in the table and change nothing. A null
      // address matches free slots only, whose size is 0.
      for (TBigBlock& b : blocks_)
        if (b.at == at) live_ -= int64_t(b.size), b = {};
    });
  }
  static inline std::atomic_flag lock_ = ATOMIC_FLAG_INIT;
  // A fixed array in static storage, because a growing container would allocate inside the
  // allocation hook.
  static inline std::array<TBigBlock, 256> blocks_{};
  static inline int64_t live_ = 0, peak_ = 0;
  static inline bool counting_ = false, overflow_ = false;
};
#endif

}  // namespace

// The DIB and the raw dump are each made once and handed to the clipboard, not copied on the way.
TEST(ProcClipboard, CopyingHoldsTheDibAndTheRawDumpOnlyOnce) {
#ifndef BRELLWICK_ALLOCATION_HOOKS
  GTEST_SKIP() << "allocations are counted through the sanitizer's hooks";
#else
  TClipboardScope scope;
  auto source = Gradient(1000, 700);
  // Measured before counting starts, so the temporary DIB made here does not enter the peak.
  const int64_t raw = source->CalcRAWSize(), dib = int64_t(DibOf(*source).size());
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(source.get());
  TBigBlockPeak::Start();
  proc.CopyToClipboard(true);
  const int64_t peak = TBigBlockPeak::Stop();
  ASSERT_GT(peak, 0) << "not measured";
  // Both blocks are about 2.1 million bytes, so the limit is near 4.6 million. One more full copy
  // of either would reach about 6.3 million and fail.
  EXPECT_LE(peak, (raw + dib) * 11 / 10);
  std::string held;
  ASSERT_TRUE(scope.clipboard.GetData(KVRAWCLIPFORMAT, held));
  EXPECT_EQ(held, RawOf(*source));
#endif
}

TEST(ProcClipboard, RawCopyAndPasteGiveTheImageBackBitForBit) {
  TClipboardScope scope;
  auto source = DeepWithAlpha(13, 7);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(source.get());
  proc.CopyToClipboard(true);
  // The raw copy comes with a DIB, for programs that do not know the raw format.
  EXPECT_TRUE(scope.clipboard.HasFormat(CF_DIB));
  auto target = Gradient(4, 4);
  TLoggedProc other;
  other.proc.SetAttachedKVBitmap(target.get());
  other.proc.PasteFromClipboard();
  // The target was a 4 x 4 picture of another format, so size, format and alpha must all come from
  // the clipboard.
  EXPECT_TRUE(SameImage(*target, *source));
  ASSERT_TRUE(target->GetHasAlphaChannel());
  EXPECT_EQ(PixelsOf(*target->GetAlphaChannel()), PixelsOf(*source->GetAlphaChannel()));
  EXPECT_EQ(other.proc.GetUndoCaptions(0), "PasteFromClipboard");
  // Pasting adds an undo entry but raises no finish event.
  EXPECT_EQ(other.Finishes(), 0);
}

TEST(ProcClipboard, DeepRawIntoAClassLibraryImageBecomesTwentyFourBit) {
  TClipboardScope scope;
  auto deep = DeepWithAlpha(6, 4);
  scope.clipboard.SetData({{KVRAWCLIPFORMAT, RawOf(*deep)}});
  TKVBitmap image(3, 3, kv24RGB);
  // Moves the pixels into a class library bitmap, which makes the paste end in 24 bits instead of
  // keeping 48.
  image.SetLocation(kvTBitmap);
  ASSERT_EQ(image.GetLocation(), kvTBitmap);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(&image);
  proc.PasteFromClipboard();
  EXPECT_EQ(image.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(image.GetWidth(), 6);
  TKVBitmap expected;
  expected.Assign(deep.get());
  // The expected pixels come from the library's own conversion of the deep picture.
  expected.SetPixelFormat(kv24RGB);
  EXPECT_EQ(PixelsOf(image), PixelsOf(expected));

  TKVBitmap other(4, 4, kv48RGB);  // an entry of a deep image restores into it the same way
  FillNoise(other);
  proc.SetAttachedKVBitmap(&other);
  proc.SaveUndo(kvuImage);
  // The undo entries belong to the processor and not to the image, so attaching another image lets
  // an entry made from the first one restore into it.
  proc.SetAttachedKVBitmap(&image);
  proc.Undo();
  EXPECT_EQ(image.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(image.GetWidth(), 4);
}

TEST(ProcClipboard, DibFixturesPasteAsOneBitOrTwentyFourBit) {
  struct TCase {
    const char* bmp;
    const char* reference;
    TKVPixelFormat format;
  };
  // Only the 1-bit DIB keeps its depth; the 8-bit one arrives as kv24RGB.
  const TCase cases[] = {{"proc/rose_10_1bpp.bmp", "flip/rose_10.pbm", kv1g},
                         {"proc/rose_8bpp.bmp", "flip/rose.pgm", kv24RGB},
                         {"proc/rose_24bpp.bmp", "flip/rose.ppm", kv24RGB}};
  for (const TCase& c : cases) {
    TClipboardScope scope;
    scope.clipboard.SetData({{CF_DIB, DibOfBmpFixture(c.bmp)}});
    auto image = Gradient(3, 3);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(image.get());
    proc.PasteFromClipboard();
    auto reference = LoadPnm(c.reference);
    // The 8-bit reference is loaded as grey and must be widened before it can be compared with the
    // pasted picture.
    if (c.format == kv24RGB) reference->SetPixelFormat(kv24RGB);
    EXPECT_EQ(image->GetPixelFormat(), c.format) << c.bmp;
    EXPECT_TRUE(SameImage(*image, *reference)) << c.bmp;
  }
}

TEST(ProcClipboard, DibPastesIntoEveryFormatOfTheImage) {
  auto picture = LoadPnm("flip/rose.ppm");
  for (TKVPixelFormat format : {kv8g, kv48RGB, kv1g}) {
    TClipboardScope scope;
    scope.clipboard.SetData({{CF_DIB, DibOf(*picture)}});
    TKVBitmap image(40, 30, format);
    image.Fill(0);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(&image);
    proc.PointPasteFromClip(2, 3, false);
    EXPECT_EQ(image.GetPixelFormat(), format) << FormatName(format);
    // The pasted pixels are the picture's as the format holds them.
    TKVBitmap expected;
    expected.Assign(picture.get());
    expected.SetPixelFormat(format);
    TKVBitmap pasted(picture->GetWidth(), picture->GetHeight(), format);
    image.CopyRectTo(pasted, 2, 3, 0, 0, pasted.GetWidth(), pasted.GetHeight());
    EXPECT_EQ(PixelsOf(pasted), PixelsOf(expected)) << FormatName(format);
    // Pixel 0,0 lies outside the paste position and keeps its zero bytes. The lower limit of 1 is
    // for 1-bit images, where 1 / 8 gives 0 bytes.
    EXPECT_EQ(PixelUnit(image, 0, 0), std::vector<uint8_t>(size_t(std::max(image.GetBitCount() / 8, 1)), 0))
        << FormatName(format);
  }
}

TEST(ProcClipboard, DibPastesIntoAPaletteImageByNearestEntries) {
  auto picture = Gradient(8, 6);
  TClipboardScope scope;
  scope.clipboard.SetData({{CF_DIB, DibOf(*picture)}});
  TKVBitmap image(20, 20, kv8p);
  image.Fill(0);
  // The palette holds the picture's 48 colours in reverse order, the other entries a colour
  // far from all of them.
  for (int32_t i = 0; i < 256; ++i) image.SetPalette(i, TRGB{200, 1, 1});
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) image.SetPalette(48 - (y * 8 + x), Pixel(*picture, x, y));
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(&image);
  proc.PointPasteFromClip(5, 5, false);
  ASSERT_EQ(image.GetPixelFormat(), kv8p);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(ByteAt(image, 5 + x, 5 + y), 48 - (y * 8 + x)) << x << "," << y;
  EXPECT_EQ(ByteAt(image, 4, 5), 0);
}

TEST(ProcClipboard, RawDeepPastesIntoTwentyFourBit) {
  TClipboardScope scope;
  TKVBitmap deep(6, 5, kv48RGB);
  deep.Fill(0);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) deep.SetPixels_kv48RGB(x, y, TRGB48{uint16_t(x * 0x1000), 0x8000, 0xFFFF});
  scope.clipboard.SetData({{KVRAWCLIPFORMAT, RawOf(deep)}});
  auto image = Uniform(10, 10, Grey(7));
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  proc.PointPasteFromClip(1, 1, false);
  // Pasting keeps the high byte of each channel: column 3 has red 0x3000, which becomes 0x30.
  // TRGB48 lists red first and TRGB blue first, hence the reversed order.
  EXPECT_EQ(Pixel(*image, 1 + 3, 1 + 2), (TRGB{0xFF, 0x80, 0x30}));
  EXPECT_EQ(Pixel(*image, 0, 0), Grey(7));
}

TEST(ProcClipboard, SystemClipboardHoldsABmpFileAndReadsPictures) {
  // The BMP is decoded by a separate program, so an error shared by the library's own writer and
  // reader cannot hide.
  if (std::system("command -v bmptopnm > /dev/null 2>&1") != 0) GTEST_SKIP() << "bmptopnm (netpbm) is missing";
  TKVBitmap image(11, 6, kv48RGB);
  FillNoise(image, 5);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(&image);
  proc.CopyToClipboard(false);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data && data->hasFormat("image/bmp"));
  const QByteArray bmp = data->data("image/bmp");
  const std::string folder = DefTEMPPATH;
  {
    // The inner scope closes the file, so all its bytes are written before the command below reads
    // it.
    std::ofstream out(folder + "clip.bmp", std::ios::binary);
    out.write(bmp.constData(), bmp.size());
  }
  ASSERT_EQ(std::system(("bmptopnm " + folder + "clip.bmp > " + folder + "clip.ppm 2>/dev/null").c_str()), 0);
  auto decoded = ReadPnmFile(folder + "clip.ppm");
  TKVBitmap expected;
  expected.Assign(&image);
  expected.SetPixelFormat(kv24RGB);
  EXPECT_TRUE(SameImage(*decoded, expected));
  EXPECT_TRUE(data->hasImage());

  QImage picture(5, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) picture.setPixel(x, y, qRgb(x * 40, y * 60, 200));
  // Setting a new picture replaces the clipboard's contents, so the data pointer taken above must
  // not be used from here on.
  QGuiApplication::clipboard()->setImage(picture);
  auto target = Gradient(2, 2);
  proc.SetAttachedKVBitmap(target.get());
  proc.PasteFromClipboard();
  ASSERT_EQ(target->GetWidth(), 5);
  ASSERT_EQ(target->GetHeight(), 4);
  // Red is 3 x 40 and green 2 x 60, both 120, and blue is 200, which TRGB lists first.
  EXPECT_EQ(Pixel(*target, 3, 2), (TRGB{200, 120, 120}));
  // Qt's clipboard is shared by the whole process, so the picture is removed for the tests that
  // follow.
  QGuiApplication::clipboard()->clear();
}

TEST(ProcClipboard, PointPasteLeavesTransparentPixelsAndClipsToTheImage) {
  TClipboardScope scope;
  auto clip = Gradient(8, 6);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) clip->SetAlpha(x, y, x < 4 ? 0 : 255);
  scope.clipboard.SetData({{KVRAWCLIPFORMAT, RawOf(*clip)}});
  struct TCase {
    int32_t x, y;
  };
  // The first position lies inside the image. The second leaves clip columns 6 and 7 and rows 2 to
  // 5 visible at the top left corner. The third pastes nothing, because the first opaque column
  // would land on 24, just past the right edge.
  for (const TCase& c : {TCase{10, 10}, TCase{-6, -2}, TCase{20, 17}}) {
    auto image = Uniform(24, 20, Grey(9));
    TLoggedProc logged;
    logged.proc.SetAttachedKVBitmap(image.get());
    logged.proc.PointPasteFromClip(c.x, c.y, true);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 24; ++x) {
        const int32_t cx = x - c.x, cy = y - c.y;
        const bool pasted = cx >= 4 && cx < 8 && cy >= 0 && cy < 6;
        ASSERT_EQ(Pixel(*image, x, y), pasted ? Pixel(*clip, cx, cy) : Grey(9)) << c.x << " " << x << "," << y;
      }
    // The caption keeps the position as it was given, negative values included, and not the
    // clipped one.
    EXPECT_EQ(logged.proc.GetUndoCaptions(0),
              "PointPasteFromClip " + std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(logged.Finishes(), 0);
  }
}

TEST(ProcClipboard, PointPasteConvertsClientCoordinates) {
  TClipboardScope scope;
  auto clip = Gradient(2, 2);
  scope.clipboard.SetData({{CF_DIB, DibOf(*clip)}});
  auto image = Uniform(40, 40, Grey(0));
  TKelvoraView view;
  ShowIn(view, *image);
  view.SetBounds(0, 0, 100, 100);
  view.SetZoom(200);
  view.SelectionBase = kvsbClientArea;
  const int32_t bx = view.XScr2Bmp(30), by = view.YScr2Bmp(50);
  // Makes sure the zoom changes the coordinate; otherwise a missing conversion would pass
  // unnoticed.
  ASSERT_NE(bx, 30);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.PointPasteFromClip(30, 50, false);
  // Both the caption and the pixels use bitmap coordinates, not the client position that was
  // passed in.
  EXPECT_EQ(proc.GetUndoCaptions(0), "PointPasteFromClip " + std::to_string(bx) + "," + std::to_string(by));
  EXPECT_EQ(Pixel(*view.GetKVBitmap(), bx + 1, by + 1), Pixel(*clip, 1, 1));
}

TEST(ProcClipboard, WithoutSelection) {
  TClipboardScope scope;
  auto clip = Gradient(5, 5);
  scope.clipboard.SetData({{CF_DIB, DibOf(*clip)}});
  auto image = Gradient(12, 9);
  TKelvoraView view;
  ShowIn(view, *image);
  TLoggedProc logged;
  TKelvoraProc& proc = logged.proc;
  proc.SetAttachedKelvora(&view);
  proc.SetUndoLimit(5);

  // Cutting needs a selection; without one it must neither touch the clipboard nor add an undo
  // entry.
  proc.SelCutToClip(true);  // nothing at all
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_TRUE(SameImage(*view.GetKVBitmap(), *image));
  EXPECT_EQ(scope.clipboard.HasFormat(KVRAWCLIPFORMAT), false);

  proc.SelCopyToClip(true);  // the whole image
  std::string raw;
  ASSERT_TRUE(scope.clipboard.GetData(KVRAWCLIPFORMAT, raw));
  TKVBitmap copied;
  ASSERT_TRUE(copied.LoadRAWFromBufferOrStream(raw.data(), int64_t(raw.size()), nullptr));
  EXPECT_TRUE(SameImage(copied, *image));

  proc.ClearSel();  // no pixel changes, but an entry and a finish
  EXPECT_TRUE(SameImage(*view.GetKVBitmap(), *image));
  EXPECT_EQ(proc.GetUndoCaptions(0), "ClearSel");
  EXPECT_EQ(logged.Finishes(), 1);

  // A smaller picture replaces the raw copy, so the next paste visibly changes the size.
  scope.clipboard.SetData({{CF_DIB, DibOf(*clip)}});
  proc.SelPasteFromClip(false);  // replaces the whole image
  EXPECT_TRUE(SameImage(*view.GetKVBitmap(), *clip));
  // Without a selection the paste is recorded under the caption of the whole-image paste.
  EXPECT_EQ(proc.GetUndoCaptions(0), "PasteFromClipboard");
  // Still the single finish of ClearSel, so this paste raised none.
  EXPECT_EQ(logged.Finishes(), 1);
}

TEST(ProcClipboard, SelectionCopyShowsTheEllipseOverBackgroundAndOverBlack) {
  TClipboardScope scope;
  auto image = Uniform(40, 30, TRGB{10, 20, 30});
  TKelvoraView view;
  ShowIn(view, *image);
  view.SetBackGround(TRGB2TColor(TRGB{0, 200, 0}));
  view.SelectEllipse(20, 15, 20, 14);
  TKVMask& mask = *view.GetSelectionMask();
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.SelCopyToClip(true);
  std::string dib, raw;
  ASSERT_TRUE(scope.clipboard.GetData(CF_DIB, dib));
  ASSERT_TRUE(scope.clipboard.GetData(KVRAWCLIPFORMAT, raw));
  TKVBitmap fromDib, fromRaw;
  ASSERT_NE(_CopyDIB2BitmapEx(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(dib.data()), dib.size()),
                              &fromDib),
            0);
  ASSERT_TRUE(fromRaw.LoadRAWFromBufferOrStream(raw.data(), int64_t(raw.size()), nullptr));
  // The corners of the mask are inclusive, hence the + 1.
  const int32_t w = mask.X2 - mask.X1 + 1, h = mask.Y2 - mask.Y1 + 1;
  ASSERT_EQ(fromDib.GetWidth(), w);
  ASSERT_EQ(fromRaw.GetHeight(), h);
  int selectedCount = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool selected = mask.GetPixel(mask.X1 + x, mask.Y1 + y) != 0;
      selectedCount += selected;
      const TRGB inside{10, 20, 30}, background{0, 200, 0}, black{0, 0, 0};
      // Outside the ellipse the DIB shows the view's background colour while the raw dump shows
      // black, so the two forms differ on purpose.
      ASSERT_EQ(Pixel(fromDib, x, y), selected ? inside : background) << x << "," << y;
      ASSERT_EQ(Pixel(fromRaw, x, y), selected ? inside : black) << x << "," << y;
    }
  // Both limits together prove that the box had selected as well as unselected pixels, so both
  // colours were really checked.
  EXPECT_GT(selectedCount, 50);
  EXPECT_LT(selectedCount, w * h);
}

TEST(ProcClipboard, CutClearsTheSelectionAndOnlyClearsFinish) {
  TClipboardScope scope;
  auto image = Uniform(20, 20, Grey(90));
  TKelvoraView view;
  ShowIn(view, *image);
  view.SetBackGround(TRGB2TColor(Grey(3)));
  // Right and bottom are exclusive: the selection covers columns 4 to 8 and rows 5 to 7, so pixel
  // 9,7 keeps its grey.
  view.Select(4, 5, 9, 8);
  TLoggedProc logged;
  logged.proc.SetAttachedKelvora(&view);
  logged.proc.SelCutToClip(false);
  TKVBitmap& shown = *view.GetKVBitmap();
  EXPECT_EQ(Pixel(shown, 4, 5), Grey(3));
  EXPECT_EQ(Pixel(shown, 8, 7), Grey(3));
  EXPECT_EQ(Pixel(shown, 9, 7), Grey(90));
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "SelCutToClip");
  // Runs the other copy and paste operations in a row, then checks that none of them, nor the cut
  // above, raised a finish event.
  logged.proc.CopyToClipboard(true);
  logged.proc.SelCopyToClip(true);
  logged.proc.SelPasteFromClipStretch(true);
  logged.proc.PointPasteFromClip(1, 1, true);
  logged.proc.PasteFromClipboard();
  EXPECT_EQ(logged.Finishes(), 0);
  logged.proc.Clear();
  // The pastes may have changed the size, so the last pixel is looked up from the current width
  // and height.
  EXPECT_EQ(Pixel(shown, shown.GetWidth() - 1, shown.GetHeight() - 1), Grey(3));
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "Clear");
  EXPECT_EQ(logged.Finishes(), 1);
}

TEST(ProcClipboard, StretchPasteFillsTheSelectionBox) {
  TClipboardScope scope;
  auto clip = Gradient(2, 2);
  scope.clipboard.SetData({{CF_DIB, DibOf(*clip)}});
  auto image = Uniform(20, 20, Grey(1));
  TKelvoraView view;
  ShowIn(view, *image);
  view.Select(4, 6, 8, 10);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.SelPasteFromClipStretch(false);
  TKVBitmap& shown = *view.GetKVBitmap();
  EXPECT_EQ(Pixel(shown, 4, 6), Pixel(*clip, 0, 0));
  // The box is 4 x 4, columns 4 to 7 and rows 6 to 9, so each clip pixel is doubled and the last
  // one ends at 7,9.
  EXPECT_EQ(Pixel(shown, 7, 9), Pixel(*clip, 1, 1));
  EXPECT_EQ(Pixel(shown, 8, 10), Grey(1));
  EXPECT_EQ(proc.GetUndoCaptions(0), "SelPasteFromClipStretch");
}

TEST(ProcClipboard, DamagedBlocksChangeNothingButAddTheEntry) {
  auto source = DeepWithAlpha(5, 4);
  const std::string raw = RawOf(*source);
  std::vector<std::string> blocks;
  // Cuts the dump at each length from 0 to one byte short of complete, so the loader meets an
  // early end in each part of it.
  for (size_t n = 0; n < raw.size(); ++n) blocks.push_back(raw.substr(0, n));
  std::string badMagic = raw;
  badMagic[0] = 'X';
  blocks.push_back(badMagic);
  auto original = Gradient(9, 9);
  for (const std::string& block : blocks) {
    TClipboardScope scope;
    scope.clipboard.SetData({{KVRAWCLIPFORMAT, block}});
    TKVBitmap image;
    image.Assign(original.get());
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(&image);
    proc.PasteFromClipboard();
    ASSERT_TRUE(SameImage(image, *original)) << block.size();
    // The undo entry is made even though the block turns out to be unusable.
    ASSERT_EQ(proc.UndoCount(), 1) << block.size();
  }
  // The first pair overflows any product of width and height, the second has a negative width, and
  // the third a height whose sign cannot be reversed in 32 bits.
  for (const auto& [width, height] : {std::pair{0x7FFFFFFF, 0x7FFFFFFF}, std::pair{-5, 3}, std::pair{3, INT32_MIN}}) {
    // Two 24-bit pixels take 6 bytes, padded to 8, so two rows need the 16 bytes given here.
    std::vector<uint8_t> dib = Dib(2, 2, 24, 0, std::vector<uint8_t>(16, 9));
    // Offsets 4 and 8 of the info header hold the width and height; the rest of the block stays
    // valid, so only the sizes can cause the refusal.
    Put32(dib, 4, uint32_t(width));
    Put32(dib, 8, uint32_t(height));
    TClipboardScope scope;
    scope.clipboard.SetData({{CF_DIB, std::string(dib.begin(), dib.end())}});
    TKVBitmap image;
    image.Assign(original.get());
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(&image);
    proc.PasteFromClipboard();
    // Tries the other two ways of pasting on the same block, as each of them must refuse it.
    proc.SelPasteFromClip(false);
    proc.PointPasteFromClip(0, 0, false);
    EXPECT_TRUE(SameImage(image, *original)) << width << "x" << height;
    EXPECT_EQ(proc.GetUndoCaptions(0), "PointPasteFromClip 0,0");
  }
}
