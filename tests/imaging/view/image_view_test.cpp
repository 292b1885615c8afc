/*
 * Pins down how a TKelvoraView behaves without a parent window: its starting values, what Blank
 * and Assign leave behind, when a layout runs, how the alpha channel follows the image, and how
 * attached components live and die. Each test builds its own views, and where pixels matter it
 * starts from a FillPattern picture and reads the result back. The lock tests compare layout
 * counts of a TRecordingView with the count at their start, so layouts during construction don't
 * matter. The component tests follow a TKelvoraIO and a TKelvoraProc from the first request to the
 * end of the view.
 */
#include "imaging/view/image_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "imaging/core/numeric_helpers.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/core/view_globals.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "tests/imaging/view/view_test_support.h"

TEST(ImageView, NewViewDefaults) {
  TKelvoraView view;
  EXPECT_EQ(view.GetKVBitmap()->GetWidth(), 0);
  EXPECT_EQ(view.GetKVBitmap()->GetHeight(), 0);
  EXPECT_TRUE(view.GetIsEmpty());
  EXPECT_EQ(view.GetZoomX(), 100);
  EXPECT_EQ(view.GetZoomY(), 100);
  EXPECT_EQ(view.GetViewX(), 0);
  EXPECT_EQ(view.GetViewY(), 0);
  EXPECT_EQ(view.GetCursor(), 1785);
  EXPECT_EQ(view.GetShownCursor(), 1785);
  // 71 is 64 + 4 + 2 + 1, so four bits are set, one for each option in the set compared next. The
  // raw number also pins the bit positions, which the set comparison alone would not notice.
  EXPECT_EQ(view.GetSelectionOptions().Bits(), 71u);
  EXPECT_EQ(view.GetSelectionOptions(), (TKVSelectionOptions{kvsoAnimated, kvsoSizeable, kvsoMoveable, kvsoCanScroll}));
  EXPECT_EQ(view.GetScrollBars(), ssBoth);
  EXPECT_TRUE(view.GetCenter());
  ASSERT_EQ(view.GetLayersCount(), 1);
  TKVLayer* layer = view.GetLayer(0);
  EXPECT_EQ(layer, view.GetCurrentLayer());
  EXPECT_EQ(layer->Bitmap, view.GetKVBitmap());
  EXPECT_FALSE(layer->VisibleBox);
  EXPECT_TRUE(layer->Locked);
  EXPECT_FALSE(layer->OwnsBitmap);
  // The only layer has index 0, so index 1 is already out of range and must throw instead of
  // returning null.
  EXPECT_THROW(view.GetLayer(1), EListError);
  EXPECT_EQ(view.GetDPIX(), gDefaultDPIX);
  EXPECT_EQ(view.GetDPIY(), gDefaultDPIY);
  EXPECT_EQ(view.GetBackground(), clBtnFace);
  EXPECT_EQ(view.GetWidth(), 105);
  EXPECT_EQ(view.GetHeight(), 105);
  EXPECT_TRUE(view.GetLegacyBitmap());
  ASSERT_NE(view.GetFBitmap(), nullptr);
  EXPECT_EQ(view.GetFBitmap()->GetPixelFormat(), pf24bit);
  EXPECT_FALSE(view.HasParentWindow());
  EXPECT_EQ(view.GetKelvoraVersion(), "2.2.3");
  // The setter accepts a value but must leave the reported version as it was.
  view.SetKelvoraVersion("9.9");
  EXPECT_EQ(view.GetKelvoraVersion(), "2.2.3");
}

TEST(ImageView, NewViewsTakeTheDefaultResolution) {
  const int32_t saved = gDefaultDPIX;
  EXPECT_EQ(gDefaultDPIX, 300);
  EXPECT_EQ(gDefaultDPIY, 300);
  gDefaultDPIX = 96;
  TKelvoraView view;
  // The global is put back before the checks, so 96 can only come from a value the view took while
  // it was constructed, and later tests find 300 again.
  gDefaultDPIX = saved;
  EXPECT_EQ(view.GetDPIX(), 96);
  EXPECT_EQ(view.GetDPIY(), gDefaultDPIY);
}

TEST(ImageView, EmptyMeansNarrowerAndLowerThanTwo) {
  struct Case {
    int32_t width, height;
    bool empty;
  };
  // A view counts as empty only when both sides are below 2: 1x1 is empty, while 1x5 and 5x1 are
  // not, since one side is long enough.
  for (const Case& c : {Case{1, 1, true}, Case{1, 5, false}, Case{5, 1, false}, Case{2, 2, false}}) {
    TKelvoraView view;
    FillPattern(view, c.width, c.height, 1);
    EXPECT_EQ(view.GetIsEmpty(), c.empty) << c.width << "x" << c.height;
  }
}

TEST(ImageView, BlankLeavesOnePixelOfBackground) {
  // Size 0 stands for a view that was never filled and is still 0x0; 6 gives a 6x4 picture. Both
  // must end as the same single pixel.
  for (int32_t size : {0, 6}) {
    TKelvoraView view;
    if (size) FillPattern(view, size, 4, 9);
    view.SetBackGround(clTeal);
    // The channel is created on request, which gives Blank something to remove.
    view.GetAlphaChannel();
    view.Blank();
    TKVBitmap* image = view.GetKVBitmap();
    ASSERT_EQ(image->GetWidth(), 1) << size;
    ASSERT_EQ(image->GetHeight(), 1) << size;
    EXPECT_EQ(PixelOf(*image, 0, 0), TColor2TRGB(clTeal));
    EXPECT_FALSE(view.GetHasAlphaChannel());
    EXPECT_TRUE(view.GetIsEmpty());
  }
}

TEST(ImageView, AssignFromNilClears) {
  TKelvoraView view;
  FillPattern(view, 3, 2, 5);
  view.GetAlphaChannel();
  // Unlike Blank, assigning null keeps the 3x2 size: the pixels are overwritten with the
  // background colour and the alpha channel is dropped.
  view.Assign(nullptr);
  TKVBitmap* image = view.GetKVBitmap();
  ASSERT_EQ(image->GetWidth(), 3);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(PixelOf(*image, x, y), TColor2TRGB(clBtnFace));
  EXPECT_FALSE(view.GetHasAlphaChannel());
}

TEST(ImageView, AssignFromAViewTakesPixelsBackgroundAndResolution) {
  TKelvoraView source;
  FillPattern(source, 5, 3, 40);
  source.SetBackGround(clRed);
  source.SetDPI(150, 72);
  TRecordingView view;
  int changes = 0;
  // The handler is set after the view was built, so exactly one change is expected for the whole
  // Assign, however many properties it copies.
  view.OnImageChange = [&](void* sender) {
    EXPECT_EQ(sender, &view);
    ++changes;
  };
  view.Assign(&source);
  EXPECT_TRUE(SamePixels(*view.GetKVBitmap(), *source.GetKVBitmap()));
  EXPECT_EQ(view.GetBackground(), clRed);
  EXPECT_EQ(view.backgroundSets, 0);  // a plain value, not through the setter
  EXPECT_EQ(view.GetDPIX(), 150);
  EXPECT_EQ(view.GetDPIY(), 72);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(view.GetLayersWidth(), 5);
  EXPECT_EQ(view.GetLayersHeight(), 3);
}

TEST(ImageView, AssignFromAnyOtherObjectDoesNothing) {
  TKelvoraView view;
  FillPattern(view, 4, 4, 3);
  // This copy is taken beforehand as the reference, because the view itself is the object that
  // must stay unchanged.
  TKelvoraView copy;
  copy.Assign(&view);
  int changes = 0;
  view.OnImageChange = [&](void*) { ++changes; };
  TComponent other;
  EXPECT_NO_THROW(view.Assign(&other));
  EXPECT_TRUE(SamePixels(*view.GetKVBitmap(), *copy.GetKVBitmap()));
  EXPECT_EQ(changes, 0);
}

TEST(ImageView, AssignFromAClassLibraryBitmap) {
  {
    // Two palette colours, one pixel of each checked.
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    bitmap.SetSize(7, 5);
    const TPaletteEntry entries[2] = {{10, 20, 30, 0}, {200, 150, 100, 0}};
    bitmap.SetPaletteEntries(0, 2, entries);
    // All pixels point to palette entry 0 except the one at x 4, y 3, which points to entry 1.
    // That also catches swapped rows and columns.
    for (int32_t y = 0; y < 5; ++y) std::fill_n(bitmap.ScanLine(y), 7, uint8_t{0});
    bitmap.ScanLine(3)[4] = 1;
    TKelvoraView view;
    FillPattern(view, 2, 2, 1);
    view.Assign(&bitmap);
    TKVBitmap& image = *view.GetKVBitmap();
    ASSERT_EQ(image.GetPixelFormat(), kv24RGB);
    EXPECT_EQ(image.GetWidth(), 7);
    EXPECT_EQ(image.GetHeight(), 5);
    // Palette entries list red first and TRGB lists blue first, so the entry 10, 20, 30 is
    // expected as 30, 20, 10.
    EXPECT_EQ(PixelOf(image, 0, 0), (TRGB{30, 20, 10}));
    EXPECT_EQ(PixelOf(image, 4, 3), (TRGB{100, 150, 200}));
  }
  // A 1-bit source keeps its depth and becomes kv1g, while the 8-bit one above is expanded to 24
  // bits.
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  mono.SetSize(7, 5);
  TKelvoraView view;
  view.Assign(&mono);
  EXPECT_EQ(view.GetKVBitmap()->GetPixelFormat(), kv1g);
  EXPECT_EQ(view.GetKVBitmap()->GetWidth(), 7);
}

TEST(ImageView, PaintLockNeverGoesBelowZeroAndLaysOutAtZero) {
  TRecordingView view;
  const int start = view.layouts;
  // Unlocking at zero leaves the count at zero but still lays out, so these two calls add two
  // layouts.
  view.UnLockPaint();
  view.UnLockPaint();
  EXPECT_EQ(view.GetLockPaintCount(), 0);
  EXPECT_EQ(view.layouts, start + 2);
  view.LockPaint();
  view.LockPaint();
  // The count goes from 2 to 1 here and nothing is laid out; only the next call, which reaches 0,
  // adds the third layout.
  view.UnLockPaint();
  EXPECT_EQ(view.layouts, start + 2);
  view.UnLockPaint();
  EXPECT_EQ(view.layouts, start + 3);
  view.LockPaint();
  // NPUnLockPaint lowers the count with the same floor at zero but runs no layout, so the total
  // stays at three.
  view.NPUnLockPaint();
  view.NPUnLockPaint();
  EXPECT_EQ(view.GetLockPaintCount(), 0);
  EXPECT_EQ(view.layouts, start + 3);
}

TEST(ImageView, UpdateLockHoldsTheLayoutBack) {
  TRecordingView view;
  const int start = view.layouts;
  view.LockUpdate();
  view.LockUpdate();
  // With the count at 2, neither Update nor Clear may lay out. The work is not queued per call
  // either: reaching zero yields one layout for both.
  view.Update();
  view.Clear();
  view.UnLockUpdate();
  EXPECT_EQ(view.layouts, start);
  view.UnLockUpdate();
  EXPECT_EQ(view.layouts, start + 1);
  // An unlock without a matching lock keeps the count at 0 and lays out once more, as UnLockPaint
  // does.
  view.UnLockUpdate();
  EXPECT_EQ(view.GetLockUpdateCount(), 0);
  EXPECT_EQ(view.layouts, start + 2);
}

TEST(ImageView, LayoutCentresTheImageInTheWindowlessClient) {
  TKelvoraView view;
  EXPECT_EQ(view.GetClientWidth(), 50);
  EXPECT_EQ(view.GetClientHeight(), 50);
  FillPattern(view, 21, 80, 2);
  view.Update();
  EXPECT_EQ(view.GetZoomedWidth(), 21);
  EXPECT_EQ(view.GetZoomedHeight(), 80);
  EXPECT_EQ(view.GetVisibleWidth(), 21);
  EXPECT_EQ(view.GetVisibleHeight(), 50);
  // The client is 50x50. The width of 21 fits, so the offset is (50 - 21) / 2 = 14 after rounding
  // down. The height of 80 does not fit, so the visible part is cut to 50 and the offset is 0.
  EXPECT_EQ(view.GetOffsetX(), 14);
  EXPECT_EQ(view.GetOffsetY(), 0);
}

TEST(ImageView, LayoutFitsTheAlphaChannelToANewImageSize) {
  TKelvoraView view;
  FillPattern(view, 4, 4, 2);
  view.Update();
  TKVBitmap* alpha = view.GetAlphaChannel();
  alpha->Fill(7);
  view.GetFBitmap()->SetSize(6, 3);  // behind the image's back
  view.Update();
  ASSERT_TRUE(view.GetHasAlphaChannel());
  // The pointer is fetched again, since the layout may have replaced the channel that the earlier
  // pointer refers to.
  alpha = view.GetAlphaChannel();
  ASSERT_EQ(alpha->GetWidth(), 6);
  ASSERT_EQ(alpha->GetHeight(), 3);
  // Row 2, column 5 lies outside the old 4x4 channel. Together with the corner, which held 7
  // before, it shows that the new channel starts opaque and takes over no old values.
  EXPECT_EQ(alpha->GetScanLine(2)[5], 255);
  EXPECT_EQ(alpha->GetScanLine(0)[0], 255);
}

TEST(ImageView, RemoveAlphaChannelWithMergeFlattensAgainstTheBackground) {
  struct Case {
    TColor background;
    TRGB pixel;
    uint8_t alpha;
    TRGB expected;
  };
  // The first case mixes by alpha: red is (200 * 128 + 255 * 127) / 255, about 227.4, hence 227.
  // Alpha 255 must return the pixel exactly and alpha 0 the pure background, whatever the pixel
  // was.
  const Case cases[] = {
      {clWhite, CreateRGB(200, 100, 50), 128, CreateRGB(227, 177, 152)},
      {clBlack, CreateRGB(255, 0, 128), 255, CreateRGB(255, 0, 128)},
      {clWhite, CreateRGB(10, 20, 30), 255, CreateRGB(10, 20, 30)},
      {clRed, CreateRGB(10, 20, 30), 0, CreateRGB(255, 0, 0)},
  };
  TKelvoraView view;
  FillPattern(view, 4, 1, 0);
  TKVBitmap* image = view.GetKVBitmap();
  auto* row = reinterpret_cast<TRGB*>(image->GetScanLine(0));
  for (int i = 0; i < 4; ++i) row[i] = cases[i].pixel;
  for (int i = 0; i < 4; ++i) view.GetAlphaChannel()->GetScanLine(0)[i] = cases[i].alpha;
  for (int i = 0; i < 4; ++i) {
    // The background belongs to the whole view, so each case gets a 1x1 view of its own. The
    // four-pixel view is kept for the removal without merge.
    TKelvoraView one;
    FillPattern(one, 1, 1, 0);
    reinterpret_cast<TRGB*>(one.GetKVBitmap()->GetScanLine(0))[0] = cases[i].pixel;
    one.GetAlphaChannel()->GetScanLine(0)[0] = cases[i].alpha;
    one.SetBackGround(cases[i].background);
    one.RemoveAlphaChannel(true);
    EXPECT_EQ(PixelOf(*one.GetKVBitmap(), 0, 0), cases[i].expected) << i;
    EXPECT_FALSE(one.GetHasAlphaChannel());
  }
  view.RemoveAlphaChannel(false);  // without merge the pixels stay
  EXPECT_FALSE(view.GetHasAlphaChannel());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PixelOf(*image, i, 0), cases[i].pixel) << i;
}

TEST(ImageViewComponents, CreatedOnceOwnedAttachedAndGivenTheHandlers) {
  TKelvoraView view;
  std::vector<std::string> log;
  // This handler is set before the components exist and OnFinishWork only after, so both routes
  // are covered: handing handlers to a new component and passing them on to existing ones.
  view.SetOnProgress([&](void*, int32_t percent) { log.push_back("progress " + std::to_string(percent)); });
  TKelvoraIO* io = view.GetKelvoraIO();
  TKelvoraProc* proc = view.GetKelvoraProc();
  EXPECT_EQ(view.GetKelvoraIO(), io);
  EXPECT_EQ(view.GetKelvoraProc(), proc);
  EXPECT_EQ(io->GetOwner(), &view);
  EXPECT_EQ(proc->GetOwner(), &view);
  EXPECT_EQ(io->GetAttachedKelvora(), &view);
  EXPECT_EQ(proc->GetAttachedKelvora(), &view);
  EXPECT_TRUE(proc->AutoUndo);
  view.SetOnFinishWork([&](void*) { log.push_back("finish"); });
  ASSERT_TRUE(io->OnProgress && io->OnFinishWork && proc->OnProgress && proc->OnFinishWork);
  io->OnProgress(io, 5);
  proc->OnProgress(proc, 6);
  io->OnFinishWork(io);
  proc->OnFinishWork(proc);
  EXPECT_EQ(log, (std::vector<std::string>{"progress 5", "progress 6", "finish", "finish"}));
  // Clearing the handler must reach the component too, or it would go on calling the old one.
  view.SetOnProgress(nullptr);
  EXPECT_FALSE(io->OnProgress);
}

namespace {
// Hears which components are freed.
class TFreeWatcher : public TComponent {
public:
  // Holds the pointers in the order of freeing. The objects are gone by then, so the pointers may
  // be compared but not followed.
  std::vector<TComponent*> freed;

protected:
  // Called for components registered through FreeNotification. The base class runs first, so its
  // own bookkeeping is done before the pointer is recorded.
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove) freed.push_back(component);
  }
};
}  // namespace

TEST(ImageViewComponents, FreeingTheViewFreesThemBeforeTheListenersHearIt) {
  TFreeWatcher watcher;
  auto view = std::make_unique<TKelvoraView>();
  TKelvoraIO* io = view->GetKelvoraIO();
  TKelvoraProc* proc = view->GetKelvoraProc();
  watcher.FreeNotification(io);
  watcher.FreeNotification(proc);
  int destroyingCalls = 0;
  view->RegisterBitmapChangeEvent([&](void*, bool destroying) {
    if (!destroying) return;
    EXPECT_EQ(watcher.freed.size(), 2u);  // the components are gone by now
    ++destroyingCalls;
  });
  // An ordinary change reaches the listener with destroying false and returns early; otherwise the
  // count below would be 2 and the check on freed components would fail.
  view->CallBitmapChangeEvents();
  view.reset();
  EXPECT_EQ(destroyingCalls, 1);
  EXPECT_EQ(watcher.freed, (std::vector<TComponent*>{io, proc}));
}

TEST(ImageViewComponents, AComponentFreedElsewhereIsReplacedOnRequest) {
  TKelvoraView view;
  // The view must notice that its component was deleted from outside and drop its pointer, or the
  // next request would return freed memory. The addresses are not compared, because the allocator
  // may hand out the same one again.
  delete view.GetKelvoraIO();
  TKelvoraIO* io = view.GetKelvoraIO();
  EXPECT_EQ(io->GetAttachedKelvora(), &view);
  EXPECT_EQ(view.GetKelvoraIO(), io);
}

TEST(ImageViewComponents, ComponentsForgetAViewThatGoes) {
  TKelvoraIO io;
  TKelvoraProc proc;
  {
    TKelvoraView view;
    io.SetAttachedKelvora(&view);
    proc.SetAttachedKelvora(&view);
    TKelvoraView other;
    // Attaching to another view has to release the first. The inner views die in reverse order,
    // other before view, so io is cleared by the end of other and proc by the end of view.
    io.SetAttachedKelvora(&other);
    EXPECT_EQ(io.GetAttachedKelvora(), &other);
  }
  EXPECT_EQ(io.GetAttachedKelvora(), nullptr);
  EXPECT_EQ(proc.GetAttachedKelvora(), nullptr);
}
