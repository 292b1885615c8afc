// The thumbnail grid's items, listeners, paint lock, stored pixels and attributes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/virtual_image_list.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "tests/imaging/view/thumbnail_grid_test_support.h"

namespace {

// One notification as the listener reads it from the grid. In these tests op is 1 for insert, 2
// for delete, 3 for move, 4 for swap and 0 for none; p1 is the second index of a move or swap.
struct TOpRecord {
  int32_t op, idx, p1;
};

// Expects a kv24RGB bitmap; the colour is given in b, g, r order.
void FillSolid(TKVBitmap& bitmap, TRGB colour) {
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x) bitmap.SetPixels_kv24RGB(x, y, colour);
}

}  // namespace

TEST(ThumbnailGridModel, AppendOnEmptyGridSelectsAndTellsListenersOnce) {
  std::vector<TOpRecord> seen;  // outlives the grid, whose destructor still notifies
  TKelvoraMView grid;
  grid.RegisterBitmapChangeEvent([&](void*, bool destroying) {
    // The call made during destruction is skipped, so the grid is not queried while it is going
    // away.
    if (!destroying) seen.push_back({grid.GetLastOp(), grid.GetLastOpIdx(), grid.GetLastOpP1()});
  });
  EXPECT_EQ(grid.AppendImage(), 0);
  EXPECT_EQ(grid.GetSelectedItem(), 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().op, 1);
  EXPECT_EQ(seen.back().idx, 0);
  // A notification without an operation behind it must report 0. Otherwise a listener replaying
  // operations would apply the last insert twice.
  grid.CallBitmapChangeEvents();
  EXPECT_EQ(seen.back().op, 0);
}

// Follows the selection through deletions at, before and after the selected item, using the NU
// variants for selecting and deleting.
TEST(ThumbnailGridModel, DeletionReselects) {
  TKelvoraMView grid;
  for (int i = 0; i < 4; ++i) grid.AppendImage();
  // With four items, 4 is the first index past the end. Bad indices return false and change
  // nothing.
  EXPECT_FALSE(grid.DeleteImageNU(4));
  EXPECT_FALSE(grid.DeleteImageNU(-1));
  EXPECT_EQ(grid.GetImageCount(), 4);
  // The selected last item goes: the new last one is selected.
  grid.SetSelectedItemNU(3);
  EXPECT_TRUE(grid.DeleteImageNU(3));
  EXPECT_EQ(grid.GetSelectedItem(), 2);
  // An item before the selected one goes: the same item stays selected, one lower.
  grid.SetImageID(2, 77);
  // Three items are left, with number 2 selected and tagged 77. Removing item 0 shifts it to 1,
  // and the ID proves that it is the same item, not just the same number.
  EXPECT_TRUE(grid.DeleteImageNU(0));
  EXPECT_EQ(grid.GetSelectedItem(), 1);
  EXPECT_EQ(grid.GetImageID(1), 77);
  // An item after it goes: the selection stays.
  grid.AppendImage();
  // Three items again; the first is selected and the one after it is removed.
  grid.SetSelectedItemNU(0);
  grid.DeleteImageNU(1);
  EXPECT_EQ(grid.GetSelectedItem(), 0);
  // Nothing selected stays nothing selected.
  grid.DeselectNU();
  grid.DeleteImageNU(0);
  EXPECT_EQ(grid.GetSelectedItem(), -1);
}

// A move accepts a target past the end and appends, whereas a swap throws for it because both
// indices must name existing items.
TEST(ThumbnailGridModel, MoveBeyondTheEndAppends) {
  TKelvoraMView grid;
  for (int i = 0; i < 3; ++i) {
    grid.AppendImage();
    grid.SetImageID(i, 10 + i);
  }
  grid.SetSelectedItemNU(0);
  // The IDs 10, 11, 12 become 11, 12, 10. The moved item was the selected one, and this move
  // leaves nothing selected (-1).
  grid.MoveImage(0, 5);
  EXPECT_EQ(grid.GetImageID(0), 11);
  EXPECT_EQ(grid.GetImageID(1), 12);
  EXPECT_EQ(grid.GetImageID(2), 10);
  EXPECT_EQ(grid.GetSelectedItem(), -1);
  // Takes the last item back to the front, so the order is 10, 11, 12 again.
  grid.MoveImage(2, 0);
  EXPECT_EQ(grid.GetImageID(0), 10);
  EXPECT_EQ(grid.GetImageID(1), 11);
  EXPECT_THROW(grid.SwapImages(0, 3), EListError);
}

TEST(ThumbnailGridModel, DeleteSelectedImagesNeedsMultiSelect) {
  TKelvoraMView grid;
  for (int i = 0; i < 5; ++i) grid.AppendImage();
  grid.AddToMultiSelection(1);
  grid.AddToMultiSelection(3);
  // Multi-selection is still disabled, so the two additions above must not cause any deletion.
  grid.DeleteSelectedImages();
  EXPECT_EQ(grid.GetImageCount(), 5);
  grid.SetEnableMultiSelect(true);
  for (int i = 0; i < 5; ++i) grid.SetImageID(i, i);
  // Added in descending order on purpose. The outcome must not depend on it: removing 1 first
  // would shift item 3 to 2, and a stale index would then delete the wrong item. The IDs 0, 2 and
  // 4 must survive.
  grid.AddToMultiSelection(3);
  grid.AddToMultiSelection(1);
  grid.DeleteSelectedImages();
  ASSERT_EQ(grid.GetImageCount(), 3);
  EXPECT_EQ(grid.GetImageID(0), 0);
  EXPECT_EQ(grid.GetImageID(1), 2);
  EXPECT_EQ(grid.GetImageID(2), 4);
}

// A listener replaying every operation on a list of its own stays aligned with the items.
TEST(ThumbnailGridModel, ListenerMirrorStaysAligned) {
  // The mirror holds the IDs in the listener's own order. It is declared before the grid, like the
  // other captured variables, so that it outlives the final notification.
  std::vector<int32_t> mirror;
  int32_t nextId = 0;
  int32_t pendingId = -1;
  TKelvoraMView grid;
  grid.RegisterBitmapChangeEvent([&](void*, bool destroying) {
    if (destroying) return;
    const int32_t idx = grid.GetLastOpIdx(), p1 = grid.GetLastOpP1();
    switch (grid.GetLastOp()) {
      // The notification comes while the insert call is still running, before the new item gets
      // its ID. The ID is therefore passed through pendingId, and an index past the end is taken
      // as an append.
      case 1: mirror.insert(mirror.begin() + std::min<size_t>(idx, mirror.size()), pendingId); break;
      case 2: mirror.erase(mirror.begin() + idx); break;
      case 3: {
        const int32_t moved = mirror[static_cast<size_t>(idx)];
        // The count is taken before the erase, because the target refers to the full list. With
        // three items, a move from 0 to 2 leaves two after the erase, and inserting at 2 is then
        // the end.
        const size_t count = mirror.size();
        mirror.erase(mirror.begin() + idx);
        if (static_cast<size_t>(p1) < count)
          mirror.insert(mirror.begin() + p1, moved);
        else
          mirror.push_back(moved);
        break;
      }
      case 4: std::swap(mirror[static_cast<size_t>(idx)], mirror[static_cast<size_t>(p1)]); break;
    }
  });
  // The fixed seed repeats the same sequence on each run, so a reported step number can be
  // reproduced.
  std::mt19937 random(25);
  for (int step = 0; step < 1000; ++step) {
    const int32_t count = grid.GetImageCount();
    // With fewer than two items only inserts are made, which also keeps the modulo operations
    // below from dividing by zero.
    const int kind = count < 2 ? 0 : static_cast<int>(random() % 4);
    const int32_t a = count ? static_cast<int32_t>(random() % count) : 0;
    // Reaches up to count + 1, so moves past the end are covered as well.
    const int32_t b = count ? static_cast<int32_t>(random() % (count + 2)) : 0;
    if (kind == 0) {
      // Must be set before the insert, since the listener reads it during the call.
      pendingId = nextId++;
      const int32_t at = static_cast<int32_t>(random() % (count + 1));
      if (random() % 2)
        grid.InsertImage(at);
      else
        grid.InsertImageEx(at);
      // Gives the grid's item the ID that the mirror has already stored; without it the comparison
      // below would fail.
      grid.SetImageID(std::min(at, grid.GetImageCount() - 1), pendingId);
    } else if (kind == 1) {
      grid.DeleteImageNU(a);
    } else if (kind == 2) {
      grid.MoveImage(a, b);
    } else {
      // A swap throws for an index past the end, so b is brought back into range. Swapping an item
      // with itself can occur and must be harmless.
      grid.SwapImages(a, b % count);
    }
    // Compared after each step, so a failure names the first operation that broke the alignment
    // and not a later consequence.
    ASSERT_EQ(static_cast<int32_t>(mirror.size()), grid.GetImageCount()) << "step " << step;
    for (int32_t i = 0; i < grid.GetImageCount(); ++i)
      ASSERT_EQ(mirror[static_cast<size_t>(i)], grid.GetImageID(i)) << "step " << step << " item " << i;
  }
}

// The lock is a counter: two locks and one unlock leave it at 1, still locked. The listener is
// called on each layout, so its call count shows whether one took place.
TEST(ThumbnailGridModel, PaintLockCounts) {
  // Declared before the grid, whose destructor still calls the listener.
  int layouts = 0;
  TParentedGrid t;
  t.grid->RegisterBitmapChangeEvent([&](void*, bool) { ++layouts; });
  t.grid->LockPaint();
  t.grid->LockPaint();
  t.grid->UnLockPaint();
  EXPECT_EQ(t.grid->GetPaintLock(), 1);
  t.grid->AppendImage();  // no layout while locked
  // Taken after the append, so that only calls from here on are counted.
  const int before = layouts;
  t.grid->Update();
  EXPECT_EQ(layouts, before);
  // Releases the last lock without laying out, unlike UnLockPaint.
  t.grid->NPUnLockPaint();
  EXPECT_EQ(t.grid->GetPaintLock(), 0);
  EXPECT_EQ(layouts, before);
  t.grid->UnLockPaint();  // unlocked already: stays 0 and lays out
  EXPECT_EQ(t.grid->GetPaintLock(), 0);
  EXPECT_GT(layouts, before);
}

// ---- stored pixels ----

struct TStoreCase {
  // Source size, whether smaller pictures are enlarged, and the size expected in the store for the
  // default 100 x 100 cell.
  int32_t width, height;
  bool onMinor;
  int32_t storedWidth, storedHeight;
};

TEST(ThumbnailGridPixels, ThumbStoreFitsIntoTheCell) {
  // 400 x 200 shrinks by 4. 20 x 10 grows by 5 only if enlarging is on, and otherwise keeps its
  // size. For 100 x 300 the height decides: 100 / 3 gives a width of 33.
  const TStoreCase cases[] = {
      {400, 200, true, 100, 50}, {20, 10, true, 100, 50}, {20, 10, false, 20, 10}, {100, 300, true, 33, 100}};
  for (const auto& c : cases) {
    TKelvoraMView grid;
    grid.StoreType = kvtThumb;
    grid.SetEnableResamplingOnMinor(c.onMinor);
    grid.AppendImage();
    TKVBitmap source(c.width, c.height, kv24RGB);
    FillSolid(source, TRGB{1, 2, 3});
    grid.SetKVBitmap(0, &source);
    EXPECT_EQ(grid.GetImageWidth(0), c.storedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(grid.GetImageHeight(0), c.storedHeight) << c.width << "x" << c.height;
    // The original size stays that of the source, whatever the store keeps.
    EXPECT_EQ(grid.GetImageOriginalWidth(0), c.width);
    EXPECT_EQ(grid.GetImageOriginalHeight(0), c.height);
  }
}

TEST(ThumbnailGridPixels, NormalStoreKeepsFullSize) {
  TKelvoraMView grid;
  grid.AppendImage();
  TKVBitmap source(400, 200, kv24RGB);
    FillSolid(source, TRGB{1, 2, 3});
  grid.SetKVBitmap(0, &source);
  EXPECT_EQ(grid.GetImageWidth(0), 400);
  // Handing over null leaves the stored pixels in place, so the width is still 400.
  grid.SetKVBitmap(0, nullptr);
  EXPECT_EQ(grid.GetImageWidth(0), 400);
}

// Runs once with all bits 0 and once with a checkerboard. The first must stay black; the second
// shows that the reduction averages pixels instead of picking single ones, which would give pure
// black or white.
TEST(ThumbnailGridPixels, OneBitImageBecomesGreyThumbnail) {
  for (bool alternate : {false, true}) {
    TKelvoraMView grid;
    grid.StoreType = kvtThumb;
    grid.AppendImage();
    TKVBitmap source(200, 200, kv1g);
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 200; ++x) source.SetPixels_kv1g(x, y, alternate && (x + y) % 2);
    grid.SetKVBitmap(0, &source);
    TKVBitmap stored;
    grid.CopyToKVBitmap(0, &stored);
    // One bit cannot hold grey levels, so the stored thumbnail has to be 24 bit.
    ASSERT_EQ(stored.GetPixelFormat(), kv24RGB);
    ASSERT_EQ(stored.GetWidth(), 100);
    const TRGB middle = stored.GetPixels_kv24RGB(50, 50);
    if (!alternate) {
      EXPECT_EQ(middle, (TRGB{0, 0, 0}));
    } else {
      // Going from 200 to 100, each target pixel stands for 2 x 2 source pixels, two black and two
      // white, so a value near 127 is expected. The wide limits leave room for the filter.
      EXPECT_GT(middle.r, 90);  // a middle grey: neither black nor white
      EXPECT_LT(middle.r, 165);
      EXPECT_EQ(middle.r, middle.g);
      EXPECT_EQ(middle.g, middle.b);
    }
  }
}

TEST(ThumbnailGridPixels, TransparentPixelsTurnGrey) {
  TKelvoraMView grid;
  grid.StoreType = kvtThumb;
  grid.AppendImage();
  TKVBitmap source(200, 200, kv24RGB);
    FillSolid(source, TRGB{0, 0, 255});
  // Only the left half is written. The right half is expected to read 255 later, so an untouched
  // alpha pixel counts as opaque.
  TKVBitmap* alpha = source.GetAlphaChannel();
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 100; ++x) alpha->SetPixels_kv8(x, y, 0);
  // Tells the bitmap that its alpha channel is no longer opaque throughout; it is set by hand
  // after the direct pixel writes.
  alpha->Full = false;
  grid.SetKVBitmap(0, &source);
  TKVBitmap stored;
  grid.CopyToKVBitmap(0, &stored);
  ASSERT_EQ(stored.GetWidth(), 100);
  // Column 10 of the thumbnail comes from around column 20 of the source, in the transparent half;
  // column 90 comes from around 180, in the opaque one. The alpha channel is reduced along with
  // the colours.
  EXPECT_EQ(stored.GetPixels_kv24RGB(10, 50), (TRGB{128, 128, 128}));
  EXPECT_EQ(stored.GetPixels_kv24RGB(90, 50), (TRGB{0, 0, 255}));
  ASSERT_TRUE(stored.GetHasAlphaChannel());
  EXPECT_EQ(stored.GetAlphaChannel()->GetPixels_kv8(10, 50), 0);
  EXPECT_EQ(stored.GetAlphaChannel()->GetPixels_kv8(90, 50), 255);
}

// The corner coordinates are inclusive, may lie outside the picture and may come in either order.
TEST(ThumbnailGridPixels, ImageRectIsClampedAndOrdered) {
  TKelvoraMView grid;
  grid.AppendImage();
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(40, 30);
  // -5 is clamped to 0, and 0 to 10 inclusive makes 11 pixels on each axis. The original size is
  // still that of the whole picture.
  grid.SetImageRect(0, &picture, -5, -5, 10, 10);
  EXPECT_EQ(grid.GetImageWidth(0), 11);
  EXPECT_EQ(grid.GetImageHeight(0), 11);
  EXPECT_EQ(grid.GetImageOriginalWidth(0), 40);
  // On the x axis 50 is clamped to 39 and exchanged with 35; on the y axis 99 is clamped to 29.
  grid.SetImageRect(0, &picture, 50, 20, 35, 99);
  EXPECT_EQ(grid.GetImageWidth(0), 5);   // 35..39
  EXPECT_EQ(grid.GetImageHeight(0), 10);  // 20..29
  // An invalid index is ignored, so the earlier cut of item 0 remains.
  grid.SetImageRect(-1, &picture, 0, 0, 1, 1);
  EXPECT_EQ(grid.GetImageWidth(0), 5);
}

TEST(ThumbnailGridPixels, OutOfRangeAttributesGiveDefaults) {
  TKelvoraMView grid;
  grid.AppendImage();
  // One item exists, so -1 and 1 are the nearest indices outside on both sides.
  for (int32_t idx : {-1, 1}) {
    EXPECT_EQ(grid.GetImageFileName(idx), "");
    EXPECT_EQ(grid.GetImageID(idx), -1);
    EXPECT_EQ(grid.GetImageBackground(idx), 0);
    EXPECT_EQ(grid.GetImageDelayTime(idx), 0);
    EXPECT_EQ(grid.GetImageX(idx), 0);
    EXPECT_EQ(grid.GetImageWidth(idx), 0);
    EXPECT_EQ(grid.GetImageBitCount(idx), 0);
    EXPECT_EQ(grid.GetImageOriginalWidth(idx), 0);
    EXPECT_EQ(grid.GetImageTopText(idx), nullptr);
    EXPECT_EQ(grid.GetImageInfoText(idx), nullptr);
    // The index is refused even though the fixture file could be loaded.
    EXPECT_FALSE(grid.SetImageFromFile(idx, GridFixture("photo.jpg")));
    // Setters accept a bad index silently; the test only requires that the call does no harm.
    grid.SetImageDelayTime(idx, 5);
  }
  EXPECT_EQ(grid.GetImageID(0), -1);
  EXPECT_EQ(grid.GetImageBackground(0), grid.GetBackground());
  grid.SetImageFileName(0, "a.png");
  EXPECT_EQ(grid.GetImageFileName(0), "a.png");
  // File name and ID exclude each other: setting ID 4 empties the name "a.png", and setting
  // "b.png" puts the ID back to -1.
  grid.SetImageID(0, 4);
  EXPECT_EQ(grid.GetImageFileName(0), "");
  grid.SetImageFileName(0, "b.png");
  EXPECT_EQ(grid.GetImageID(0), -1);
}

// The selected item's bitmap is lent out for editing. A direct pixel change is not announced to
// the grid, so the test relies on the change of selection to carry it into the item.
TEST(ThumbnailGridPixels, SelectedBitmapChangesAreWrittenBack) {
  TKelvoraMView grid;
  grid.AppendImage();
  grid.AppendImage();
  TKVBitmap source(10, 10, kv24RGB);
    FillSolid(source, TRGB{0, 0, 0});
  grid.SetKVBitmap(0, &source);
  grid.SetSelectedItemNU(0);
  TKVBitmap* lent = grid.GetKVBitmap();
  ASSERT_NE(lent, nullptr);
  // Asking again must give the same bitmap; a second copy would lose edits made through the first
  // pointer.
  EXPECT_EQ(grid.GetKVBitmap(), lent);
  lent->SetPixels_kv24RGB(3, 4, TRGB{9, 8, 7});
  // The write-back has to happen here. The lent pointer is not used after this line.
  grid.SetSelectedItemNU(1);
  TKVBitmap stored;
  grid.CopyToKVBitmap(0, &stored);
  EXPECT_EQ(stored.GetPixels_kv24RGB(3, 4), (TRGB{9, 8, 7}));
}

// A reload may drop pixels only if they can be fetched again. A picture handed over in memory has
// no file, so it must survive.
TEST(ThumbnailGridPixels, ReloadKeepsHandedPixels) {
  TKelvoraMView grid;
  grid.AppendImage();
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(12, 7);
  grid.SetImage(0, &picture);
  // Null does not clear the item, so there are still 12 x 7 pixels to protect in the reload.
  grid.SetImage(0, nullptr);
  grid.ReloadImage(0);
  EXPECT_EQ(grid.GetImageWidth(0), 12);
  // A file item gives its pixels back and loads them again when asked.
  grid.SetImageFileName(0, GridFixture("photo.jpg"));
  grid.ReloadImage(0);
  // Giving a file name and reloading drops the old pixels without loading at once; the request in
  // the next line brings in the picture from the file.
  EXPECT_FALSE(grid.HasImageEntry(0));
  EXPECT_NE(grid.GetTKVBitmap(0), nullptr);
  grid.ReleaseBitmap(0);
  // 320 is the width of the file's picture, so it has replaced the 12 pixel one and can be queried
  // after the release.
  EXPECT_EQ(grid.GetImageWidth(0), 320);
}

TEST(ThumbnailGridPixels, SynchronousFileLoadRecordsJpegSize) {
  TKelvoraMView grid;
  grid.StoreType = kvtThumb;
  grid.AppendImage();
  // No waiting follows, so the picture must be in place when the call returns.
  EXPECT_TRUE(grid.SetImageFromFile(0, GridFixture("photo.jpg")));
  EXPECT_EQ(grid.GetImageOriginalWidth(0), 320);
  EXPECT_EQ(grid.GetImageOriginalHeight(0), 240);
  // The width decides: 320 to 100 is a factor of 0.3125, and 240 x 0.3125 = 75.
  EXPECT_EQ(grid.GetImageWidth(0), 100);
  EXPECT_EQ(grid.GetImageHeight(0), 75);
}

// ---- layout ----

TEST(ThumbnailGridLayout, ColumnsPositionsAndExtent) {
  // A cell and its border take 104 pixels. Three columns need 312 and fit into 330; a fourth does
  // not.
  TParentedGrid t(330, 300);
  TKelvoraMView& grid = *t.grid;
  grid.SetBorderStyle(bsNone);
  for (int i = 0; i < 5; ++i) grid.InsertImageEx(i);
  // -1 derives the number of columns from the client width, while 0 below puts all items in one
  // row.
  grid.SetGridWidth(-1);
  ASSERT_EQ(grid.ClientWidth(), 330);
  // x is 4 + 2 x 104 = 212. Item 3 starts the second row, at y = 4 + 104 = 108.
  EXPECT_EQ(grid.GetImageX(2), 212);
  EXPECT_EQ(grid.GetImageCol(2), 2);
  EXPECT_EQ(grid.GetImageRow(3), 1);
  EXPECT_EQ(grid.GetImageX(3), 4);
  EXPECT_EQ(grid.GetImageY(3), 108);
  EXPECT_EQ(grid.GetVirtualWidth(), 212 + 104);
  // 2 means wholly visible, 1 partly visible, and 0 not visible or no such item.
  EXPECT_EQ(grid.GetImageVisibility(0), 2);
  EXPECT_EQ(grid.GetImageVisibility(9), 0);
  grid.SetGridWidth(0);  // one row
  EXPECT_EQ(grid.GetImageRow(4), 0);
  EXPECT_EQ(grid.GetImageX(4), 4 + 4 * 104);
  EXPECT_EQ(grid.GetImageVisibility(3), 1);  // 316..416 crosses the right edge
  EXPECT_EQ(grid.GetImageVisibility(4), 0);
  // Far beyond the content, so the view stops at the maximum, where the last item is wholly
  // visible.
  grid.SetViewX(100000);  // clamped to the extent
  EXPECT_EQ(grid.GetViewX(), grid.GetMaximumViewX());
  EXPECT_GT(grid.GetViewX(), 0);
  EXPECT_EQ(grid.GetImageVisibility(4), 2);
  grid.SetDisplayMode(mdSingle);
  // In single mode the cells share the origin, so no item has a position of its own.
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(grid.GetImageX(i) + grid.GetImageY(i), 0) << i;
  EXPECT_EQ(grid.GetViewX(), 0);  // the extent shrank to one cell
}

namespace {
// A grid whose key and wheel handlers the test calls directly.
struct TInputGrid : TKelvoraMView {
  using TKelvoraMView::KeyDown;
  using TKelvoraMView::MouseWheel;
};
}  // namespace

// Size plus border is the distance between cells, which positions and hit tests depend on. The
// setters must refuse values that would make it less than 1, and the grid must stay usable after
// each attempt, whether taken or not.
TEST(ThumbnailGridLayout, PitchesBelowOneAreRefused) {
  struct TCase {
    int32_t size, border;
    bool taken;
  };
  // The size itself must also be at least 1: {0, 1} and {-3, 5} have a positive sum and are still
  // refused. {1, -1} sums to 0 and fails, {2, -1} sums to 1 and is taken. Two INT_MAX values would
  // overflow a 32 bit sum.
  const TCase cases[] = {{0, 0, false},  {-5, 4, false}, {1, -1, false},       {INT_MAX, INT_MAX, false},
                         {INT_MIN, 5, false}, {0, 1, false}, {-3, 5, false}, {1, 0, true},
                         {2, -1, true}, {30, 2, true}};
  for (const TCase& c : cases) {
    // Declared before the grid, so the grid is destroyed first and its parent is still there.
    QWidget form;
    form.resize(450, 350);
    TInputGrid grid;
    grid.SetParentWindow(&form);
    grid.SetBounds(0, 0, 400, 300);
    for (int i = 0; i < 30; ++i) grid.AppendImage();
    grid.SetGridWidth(-1);
    // The border is set before and after the size, because a value refused against the old size
    // may be valid with the new one.
    grid.SetHorizBorder(c.border);
    grid.SetThumbWidth(c.size);
    grid.SetHorizBorder(c.border);
    grid.SetVertBorder(c.border);
    grid.SetThumbHeight(c.size);
    grid.SetVertBorder(c.border);
    // Counts as taken only if all four values read back as given; a partly accepted pair counts as
    // refused.
    const bool taken = grid.GetThumbWidth() == c.size && grid.GetHorizBorder() == c.border &&
                       grid.GetThumbHeight() == c.size && grid.GetVertBorder() == c.border;
    EXPECT_EQ(taken, c.taken) << c.size << " " << c.border;
    // Added in 64 bits, so the check itself cannot overflow.
    EXPECT_GE(int64_t(grid.GetThumbWidth()) + grid.GetHorizBorder(), 1);
    EXPECT_GE(int64_t(grid.GetThumbHeight()) + grid.GetVertBorder(), 1);
    grid.Update();
    // The first pixel, the last one, a point left of the client and the largest coordinates. Hits
    // are -1 or an item, while an insertion point may also be 30, behind the last item.
    for (const TPoint p : {TPoint{0, 0}, TPoint{399, 299}, TPoint{-10, 5}, TPoint{INT_MAX, INT_MAX}}) {
      const int32_t at = grid.ImageAtPos(p.x, p.y);
      EXPECT_TRUE(at >= -1 && at < 30);
      const int32_t insert = grid.InsertingPoint(p.x, p.y);
      EXPECT_TRUE(insert >= 0 && insert <= 30);
    }
    grid.SetSelectedItem(0);
    // Moves by rows, pages and to both ends with each pair. The selection reached is not checked,
    // only that the handlers cope and the view does not end up above the top.
    for (uint16_t key : {VK_DOWN, VK_NEXT, VK_RIGHT, VK_END, VK_PRIOR, VK_UP, VK_LEFT, VK_HOME}) {
      uint16_t k = key;
      grid.KeyDown(k, TShiftState{});
    }
    grid.MouseWheel(TShiftState{}, -120, TPoint{10, 10});
    grid.MouseWheel(TShiftState{}, 120, TPoint{10, 10});
    EXPECT_GE(grid.GetViewY(), 0);
  }
}

// Cells of the smallest accepted sizes load, reduce and paint a real photo.
TEST(ThumbnailGridLayout, TheSmallestCellsLoadAndPaintAPhoto) {
  // Both pairs give a distance of 1, the least allowed. With {2, -1} neighbouring cells overlap by
  // one pixel.
  for (const auto& [size, border] : {std::pair{1, 0}, std::pair{2, -1}}) {
    TParentedGrid t(100, 80);
    TKelvoraMView& grid = *t.grid;
    grid.StoreType = kvtThumb;
    grid.SetHorizBorder(border);
    grid.SetVertBorder(border);
    grid.SetThumbWidth(size);
    grid.SetThumbHeight(size);
    ASSERT_EQ(grid.GetThumbWidth(), size);
    ASSERT_EQ(grid.GetHorizBorder(), border);
    grid.InsertImageEx(0);
    grid.SetImageFileName(0, GridFixture("photo.jpg"));
    grid.Update();
    grid.LoadVisibleItems();
    // The picture arrives from a background load, so the size checks have to wait for it.
    ASSERT_TRUE(WaitFor([&] { return grid.HasImageEntry(0); })) << size;
    EXPECT_EQ(grid.GetImageOriginalWidth(0), 320);
    EXPECT_LE(grid.GetImageWidth(0), size);
    // Renders the widget at once. No pixels are compared; the paint pass only has to get through.
    grid.AllocatedHandle()->grab();  // a paint pass over the cell
  }
}

TEST(ThumbnailGridLayout, UpdateImageMarksOnlyItsCell) {
  TParentedGrid t(330, 300);
  TKelvoraMView& grid = *t.grid;
  grid.SetBorderStyle(bsNone);
  for (int i = 0; i < 9; ++i) grid.InsertImageEx(i);
  grid.SetGridWidth(-1);  // three columns, three rows
  // Scrolled so that content and client coordinates differ. Three rows make 3 x 104 + 4 = 316, so
  // a 300 high client can scroll by 16 and the requested 20 is clamped. The view's position is
  // read back for that reason.
  grid.SetViewY(20);
  ASSERT_GT(grid.GetViewY(), 0);
  // Clears what the setup marked, so the invalid area afterwards comes from UpdateImage alone.
  grid.Validate();
  grid.UpdateImage(4);
  // Item 4 is in the middle cell at content position (108, 108). With the view at 16 it appears at
  // y = 92.
  const int32_t x = grid.GetImageX(4), y = grid.GetImageY(4) - grid.GetViewY();
  EXPECT_EQ(grid.GetInvalidBounds(), (TRect{x, y, x + 100, y + 100}));
  grid.UpdateImage(99);  // out of range: nothing
  EXPECT_EQ(grid.GetInvalidBounds(), (TRect{x, y, x + 100, y + 100}));
}

// A 60 pixel client is narrower than one cell, so not a single column fits. The layout then uses
// one row instead of computing with zero columns.
TEST(ThumbnailGridLayout, NarrowClientGivesOneRow) {
  TParentedGrid t(60, 300);
  t.grid->SetGridWidth(-1);
  for (int i = 0; i < 3; ++i) t.grid->InsertImageEx(i);
  EXPECT_EQ(t.grid->GetImageRow(2), 0);
  EXPECT_EQ(t.grid->GetImageCol(2), 2);
}

// A cached drawing is planted by hand, and each setter is judged by whether the entry survives.
TEST(ThumbnailGridLayout, UpdatingSettersDropDrawnThumbnails) {
  TParentedGrid t(300, 300);
  TKelvoraMView& grid = *t.grid;
  grid.InsertImageEx(0);
  TKVBitmap drawn(10, 10, kv24RGB);
  grid.StoreCacheEntry(0, drawn);
  grid.SetSelectionStyle(kvssAround);  // unchanged: nothing happens
  grid.SetChessboardStyle(8, bsCross);  // never redraws
  EXPECT_TRUE(grid.HasCacheEntry(0));
  // The colour can appear in the drawn cell, so a real change must drop the entry.
  grid.SetSelectionColor(clBlue);
  EXPECT_FALSE(grid.HasCacheEntry(0));
  // Planted again, since the previous setter removed it; otherwise the next check would pass
  // without testing anything.
  grid.StoreCacheEntry(0, drawn);
  grid.SetImageBackground(0, clRed);
  EXPECT_FALSE(grid.HasCacheEntry(0));
}

TEST(ThumbnailGridLayout, ScrollBarsFollowTheExtent) {
  TParentedGrid t(300, 300);
  TKelvoraMView& grid = *t.grid;
  grid.SetBorderStyle(bsNone);
  grid.SetGridWidth(-1);
  // A third column would need 312 pixels, so two fit. Six rows make 6 x 104 + 4 = 628.
  for (int i = 0; i < 12; ++i) grid.InsertImageEx(i);  // 2 columns, 6 rows: 628 high
  const TScrollBarState vertical = grid.GetScrollBar(SB_VERT);
  ASSERT_TRUE(vertical.Visible);
  // The bar has a fixed range, whatever the content size; page and position are scaled into it.
  EXPECT_EQ(vertical.Max, 65535);
  const int32_t client = grid.ClientHeight(), maximum = grid.GetMaximumViewY();
  EXPECT_EQ(maximum, grid.GetVirtualHeight() - client);
  // Content pixels per bar unit. For a client height of 300 the maximum is 328 and the scale 627 /
  // 65536: the page becomes 31357, and view position 200 becomes 20905.
  const double scale = (client + maximum - 1) / 65536.0;
  EXPECT_EQ(vertical.Page, static_cast<int32_t>(std::nearbyint(client / scale)));
  EXPECT_FALSE(grid.GetScrollBar(SB_HORZ).Visible);
  grid.SetViewY(200);
  EXPECT_EQ(grid.GetScrollBar(SB_VERT).Pos, static_cast<int32_t>(std::nearbyint(200 / scale)));
  grid.SetScrollBarsAlwaysVisible(true);
  // The columns fit the width, so this bar appears only because it is forced, and both arrows are
  // disabled.
  EXPECT_TRUE(grid.GetScrollBar(SB_HORZ).Visible);
  EXPECT_EQ(grid.GetScrollBar(SB_HORZ).DisabledArrows, ESB_DISABLE_BOTH);
  while (grid.GetImageCount() > 1) grid.DeleteImage(0);
  // One remaining cell fits the client, so the view must return from 200 to 0 by itself. The
  // vertical bar stays visible but is disabled.
  EXPECT_EQ(grid.GetViewY(), 0);
  EXPECT_EQ(grid.GetScrollBar(SB_VERT).DisabledArrows, ESB_DISABLE_BOTH);
}
