// The processing component: format check, frame, attachment and undo.
#include <gtest/gtest.h>

#include <dirent.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/mask.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "platform/temp_path.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// An operation on the frame: inverts every byte of its rectangle; optionally gives the work
// bitmap an alpha channel of 0 there.
class TFrameProc : public TKelvoraProc {
public:
  // The rectangle handed out by the last frame, with x2 and y2 just past the last pixel. The tests
  // read it to see which area an operation was given.
  TRect seen{};
  int32_t seenWidth = 0, seenHeight = 0;
  bool makeAlpha = false;
  // Entry 5 of the work bitmap's palette, read only when that bitmap is kv8p.
  TRGB seenEntry{};

  void Invert(TKVFormatSet formats = {}, const std::string& caption = "Invert") {
    int32_t x1, y1, x2, y2;
    TKVBitmap* bitmap;
    TKVMask* mask;
    // A false return means there is no frame to close, so neither the end call nor the finish
    // event may follow.
    if (!BeginImageProcessing(formats, x1, y1, x2, y2, caption, bitmap, mask)) return;
    seen = TRect{x1, y1, x2, y2};
    if (bitmap->GetPixelFormat() == kv8p) seenEntry = bitmap->GetPalette(5);
    seenWidth = bitmap->GetWidth();
    seenHeight = bitmap->GetHeight();
    // A one-bit format gives 0 here, which makes the inner loop empty, so this operation inverts
    // whole-byte formats only.
    const int32_t bytes = bitmap->GetBitCount() / 8;
    for (int32_t y = y1; y < y2; ++y) {
      uint8_t* row = bitmap->GetScanLine(y);
      for (int32_t i = x1 * bytes; i < x2 * bytes; ++i) row[i] = uint8_t(~row[i]);
      if (OnProgress) OnProgress(this, 50);
    }
    // The alpha has to be written before the frame closes, because closing it is what carries the
    // work bitmap back to the image.
    if (makeAlpha)
      for (int32_t y = y1; y < y2; ++y)
        for (int32_t x = x1; x < x2; ++x) bitmap->SetAlpha(x, y, 0);
    EndImageProcessing(bitmap, mask);
    DoFinishWork();
  }

  // Inverts in the analysis frame, which must throw the work copy away.
  void InvertAnalysed() {
    int32_t x1, y1, x2, y2;
    TKVBitmap* bitmap;
    TKVMask* mask;
    if (!BeginImageAnalysis({}, x1, y1, x2, y2, bitmap, mask)) return;
    seen = TRect{x1, y1, x2, y2};
    // The frame may hand out the attached image itself instead of a copy. Writing to it would
    // change the user's pixels, so the damage is done only to a separate bitmap.
    if (bitmap != GetKVBitmap())
      for (int32_t y = y1; y < y2; ++y) bitmap->GetScanLine(y)[0] ^= 0xFF;
    EndImageAnalysis(bitmap);
  }
};

// Counts the entries whose names don't start with a dot, which leaves out the folder's own "." and
// "..". A folder that can't be opened counts as 0.
int CountFiles(const std::string& folder) {
  int n = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

}  // namespace

// ---- format check ----

TEST(ProcFormatCheck, EveryRowAgainstTheSetsTheOperationsUse) {
  // The position in this array is the column in the rows below. An empty set accepts whatever
  // format the image has.
  const TKVFormatSet sets[6] = {{}, {kv24RGB}, {kv1g}, {kv1g, kv24RGB}, {kv8g, kv24RGB}, {kv24RGB, kv48RGB}};
  struct TRow {
    TKVPixelFormat format;
    TKVPixelFormat expected[6];
  };
  // A format already in the set stays. Otherwise the result depends on both sides: with {kv8g,
  // kv24RGB}, kv16g becomes kv8g but kv8p becomes kv24RGB, and with {kv24RGB, kv48RGB}, kv16g goes
  // to kv48RGB while kv8g goes to kv24RGB.
  const TRow rows[] = {
      {kv1g, {kv1g, kv24RGB, kv1g, kv1g, kv8g, kv24RGB}},
      {kv8p, {kv8p, kv24RGB, kv1g, kv24RGB, kv24RGB, kv24RGB}},
      {kv8g, {kv8g, kv24RGB, kv1g, kv24RGB, kv8g, kv24RGB}},
      {kv16g, {kv16g, kv24RGB, kv1g, kv24RGB, kv8g, kv48RGB}},
      {kv24RGB, {kv24RGB, kv24RGB, kv1g, kv24RGB, kv24RGB, kv24RGB}},
      {kv32f, {kv32f, kv24RGB, kv1g, kv24RGB, kv8g, kv24RGB}},
      {kvCMYK, {kvCMYK, kv24RGB, kv1g, kv24RGB, kv24RGB, kv24RGB}},
      {kv48RGB, {kv48RGB, kv24RGB, kv1g, kv24RGB, kv24RGB, kv48RGB}},
      {kvCIELab, {kvCIELab, kv24RGB, kv1g, kv24RGB, kv24RGB, kv24RGB}},
  };
  for (const TRow& row : rows) {
    for (int s = 0; s < 6; ++s) {
      // CheckFormat converts in place, so a shared image would enter the next column in the wrong
      // format.
      TKVBitmap image(4, 3, row.format);
      TKelvoraProc proc;
      proc.SetAttachedKVBitmap(&image);
      EXPECT_TRUE(proc.CheckFormat(sets[s])) << FormatName(row.format) << " set " << s;
      EXPECT_EQ(image.GetPixelFormat(), row.expected[s]) << FormatName(row.format) << " set " << s;
    }
  }
}

TEST(ProcFormatCheck, ConversionIsRecordedFirstAndRefusalLeavesOnlyTheEntry) {
  auto image = LoadPnm("flip/rose.pgm");
  auto before = std::make_unique<TKVBitmap>();
  before->Assign(image.get());
  TFrameProc proc;
  proc.SetAttachedKVBitmap(image.get());
  proc.Invert({kv24RGB});
  EXPECT_EQ(image->GetPixelFormat(), kv24RGB);
  // The entry must be taken before the conversion; taken after it, this would bring back a 24-bit
  // image.
  proc.Undo();
  EXPECT_TRUE(SameImage(*image, *before));  // the entry holds kv8g

  TFrameProc refusing;
  int events = 0;
  refusing.OnProgress = [&](void*, int32_t) { ++events; };
  refusing.OnFinishWork = [&](void*) { ++events; };
  // The undo above made the image kv8g again, so the required kv24RGB isn't met and conversion is
  // now forbidden. The frame refuses after saving its entry, and no event fires.
  refusing.AutoConvertFormat = false;
  refusing.SetAttachedKVBitmap(image.get());
  refusing.Invert({kv24RGB}, "Refused");
  EXPECT_EQ(refusing.GetUndoCaptions(0), "Refused");
  EXPECT_TRUE(SameImage(*image, *before));
  EXPECT_EQ(events, 0);
}

// ---- the frame on a view ----

TEST(ProcFrame, SelectionBoxIsTheWorkBitmapAndOnlyMaskedPixelsChange) {
  auto image = Gradient(60, 50);
  TKelvoraView view;
  ShowIn(view, *image);
  TFrameProc proc;
  proc.SetAttachedKelvora(&view);
  // The right and bottom edges are exclusive, so this selects 10 by 5 pixels.
  view.Select(20, 30, 30, 35);
  proc.Invert();
  EXPECT_EQ(proc.seenWidth, 10);
  EXPECT_EQ(proc.seenHeight, 5);
  // Coordinates are relative to the work bitmap, so the box starts at 0, 0 and not at 20, 30.
  EXPECT_EQ(proc.seen, (TRect{0, 0, 10, 5}));

  // Puts back the untouched pixels, as the first inversion would otherwise show up in the
  // comparison below.
  view.GetKVBitmap()->Assign(image.get());
  view.SelectEllipse(35, 25, 30, 20);
  TKVMask& mask = *view.GetSelectionMask();
  ASSERT_FALSE(mask.IsEmpty());
  proc.Invert();
  int changed = 0;
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      const TRGB was = Pixel(*image, x, y);
      // TRGB lists blue, green, red, so the inverted bytes are given in that order.
      const TRGB inverted{uint8_t(~was.b), uint8_t(~was.g), uint8_t(~was.r)};
      const TRGB got = Pixel(*view.GetKVBitmap(), x, y);
      // Pixels inside the selection's box but outside the ellipse must keep their old value,
      // although the work bitmap held them inverted.
      const TRGB want = mask.GetPixel(x, y) ? inverted : was;
      ASSERT_EQ(got, want) << x << "," << y;
      changed += mask.GetPixel(x, y) != 0;
    }
  // An almost empty mask would pass the comparison above without proving much, so a fair number of
  // pixels must really have been selected.
  EXPECT_GT(changed, 100);
}

TEST(ProcFrame, AWorkCopyOfAPaletteImageHasItsPalette) {
  TKVBitmap image(20, 10, kv8p);
  image.Fill(5);
  image.SetPalette(5, TRGB{1, 2, 3});
  TKelvoraView view;
  ShowIn(view, image);
  // The selection makes the frame cut out a smaller work bitmap, which needs its own palette for
  // the indices to keep their meaning.
  view.Select(2, 2, 6, 6);
  TFrameProc proc;
  proc.SetAttachedKelvora(&view);
  proc.Invert();
  EXPECT_EQ(proc.seenWidth, 4);
  EXPECT_EQ(proc.seenEntry, (TRGB{1, 2, 3}));
}

TEST(ProcFrame, EightBitMaskOf128BlendsHalfway) {
  auto image = Uniform(20, 10, Grey(200));
  TKelvoraView view;
  ShowIn(view, *image);
  // The depth is set before selecting, so that the mask can hold values between unselected and
  // fully selected.
  view.SetSelectionMaskDepth(8);
  view.Select(2, 2, 12, 8);
  TKVMask& mask = *view.GetSelectionMask();
  // X2 and Y2 of a mask are its last column and row, unlike the exclusive edges passed to Select.
  // Inverting 200 gives 55, and half of that distance ends at 127.5, which is why the check allows
  // a difference of 1.
  for (int32_t y = mask.Y1; y <= mask.Y2; ++y)
    for (int32_t x = mask.X1; x <= mask.X2; ++x) mask.SetPixel(x, y, 128);
  TFrameProc proc;
  proc.SetAttachedKelvora(&view);
  proc.Invert();
  // 200 towards 55 by 128/256.
  EXPECT_NEAR(Pixel(*view.GetKVBitmap(), 5, 5).g, 127, 1);
  EXPECT_EQ(Pixel(*view.GetKVBitmap(), 0, 0).g, 200);
}

TEST(ProcFrame, AlphaMadeByTheAlgorithmComesBackNotFull) {
  auto image = Gradient(30, 20);
  TKelvoraView view;
  ShowIn(view, *image);
  view.Select(5, 5, 15, 10);
  TFrameProc proc;
  proc.makeAlpha = true;
  proc.SetAttachedKelvora(&view);
  proc.Invert();
  TKVBitmap& shown = *view.GetKVBitmap();
  ASSERT_TRUE(shown.GetHasAlphaChannel());
  // The channel now mixes 0 and 255, so it may not be flagged as wholly opaque.
  EXPECT_FALSE(shown.GetAlphaChannel()->Full);
  EXPECT_EQ(shown.GetAlpha(7, 7), 0);
  // The image had no alpha channel before, so the part outside the selection has to be filled in
  // as opaque when the channel comes back.
  EXPECT_EQ(shown.GetAlpha(2, 2), 255);
}

TEST(ProcFrame, AnalysisChangesNothingAndRecordsNothing) {
  auto image = Gradient(30, 20);
  TKelvoraView view;
  ShowIn(view, *image);
  view.Select(5, 5, 15, 10);
  TFrameProc proc;
  proc.SetAttachedKelvora(&view);
  proc.InvertAnalysed();
  // An analysis gets the same selection box as an operation that changes pixels, here 10 by 5 from
  // the origin.
  EXPECT_EQ(proc.seen, (TRect{0, 0, 10, 5}));
  EXPECT_TRUE(SameImage(*view.GetKVBitmap(), *image));
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(ProcFrame, UpdateThenImageChangeThenProgressAndFinish) {
  auto image = Gradient(8, 8);
  TLoggingView view;
  ShowIn(view, *image);
  TFrameProc proc;
  std::vector<std::string> events;
  proc.OnProgress = [&](void* sender, int32_t percent) {
    EXPECT_EQ(sender, &proc);
    events.push_back("progress " + std::to_string(percent));
  };
  proc.OnFinishWork = [&](void* sender) {
    EXPECT_EQ(sender, &proc);
    events.push_back("finish");
  };
  proc.SetAttachedKelvora(&view);
  // Showing the image has already logged an update, which would spoil the exact comparison below.
  view.log.clear();
  proc.Invert();
  EXPECT_EQ(view.log, (std::vector<std::string>{"Update", "ImageChange"}));
  ASSERT_GE(events.size(), 2u);
  // The operation itself reports only 50, so the closing 100 comes from the component.
  EXPECT_EQ(events[events.size() - 2], "progress 100");
  EXPECT_EQ(events.back(), "finish");
}

TEST(ProcFrame, UpdateMarksAnAttachedClassLibraryBitmap) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(6, 4);
  int changes = 0;
  // Attached after the format and size are set, so changes made during the setup aren't counted.
  bitmap.OnChange = [&](void* sender) {
    EXPECT_EQ(sender, &bitmap);
    ++changes;
  };
  TFrameProc proc;
  proc.SetAttachedBitmap(&bitmap);
  proc.Invert();
  EXPECT_EQ(changes, 1);
  // The new bitmap's zero bytes became 0xFF, so the operation reached the bitmap's own memory and
  // not just a copy.
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0xFF);
}

// ---- attachment ----

TEST(ProcAttachment, AFreedViewLeavesAnEmptyImageOfItsOwn) {
  auto image = Gradient(10, 10);
  TKelvoraProc proc;
  // Held by pointer so that the view can be destroyed while the component is still attached to it.
  auto view = std::make_unique<TKelvoraView>();
  ShowIn(*view, *image);
  proc.SetAttachedKelvora(view.get());
  EXPECT_EQ(proc.GetKVBitmap(), view->GetKVBitmap());
  view.reset();
  EXPECT_EQ(proc.GetAttachedKelvora(), nullptr);
  // The component must replace the lost image with its own, because later operations use the
  // bitmap without a view.
  ASSERT_NE(proc.GetKVBitmap(), nullptr);
  EXPECT_TRUE(proc.GetKVBitmap()->IsEmpty());
  EXPECT_TRUE(proc.OwnsImage());
  proc.Flip(fdHorizontal);  // works on its own image, never on the freed one
}

TEST(ProcAttachment, OutsideBitmapIsLeftAloneWhenTheComponentAttachesElsewhere) {
  auto image = Gradient(10, 10);
  auto copy = Gradient(10, 10);
  {
    // The inner scope ends the component's life before the last check, so its destructor is
    // covered too: it may not free or change a bitmap it was only lent.
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(image.get());
    proc.SetAttachedKelvora(nullptr);
    EXPECT_NE(proc.GetKVBitmap(), image.get());
  }
  EXPECT_TRUE(SameImage(*image, *copy));
}

TEST(ProcAttachment, NullBitmapKeepsTheViewAndLayersRetarget) {
  auto image = Gradient(10, 10);
  TKelvoraView view;
  ShowIn(view, *image);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  // A null bitmap is ignored and doesn't detach the view.
  proc.SetAttachedKVBitmap(nullptr);
  EXPECT_EQ(proc.GetAttachedKelvora(), &view);
  EXPECT_EQ(proc.GetKVBitmap(), view.GetKVBitmap());
  const int32_t layer = view.LayersAdd();
  // The component has to follow the current layer by itself; nothing here attaches it again.
  view.SetLayersCurrent(layer);
  EXPECT_EQ(proc.GetKVBitmap(), view.GetLayer(layer)->Bitmap);
  view.SetLayersCurrent(0);
  EXPECT_EQ(proc.GetKVBitmap(), view.GetLayer(0)->Bitmap);
  proc.Clear();  // still registered: the update reaches the view
  EXPECT_EQ(proc.UndoCount(), 1);
}

TEST(ProcAttachment, AttachingKeepsBothStacks) {
  auto first = Gradient(10, 10);
  auto second = Gradient(20, 5);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(first.get());
  proc.SaveUndoCaptioned("u");
  proc.SaveRedoCaptioned("r");
  TKelvoraView view;
  proc.SetAttachedKelvora(&view);
  proc.SetAttachedKVBitmap(second.get());
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.RedoCount(), 1);
  // The 20 by 5 image takes on the entry's size as well, becoming 10 by 10.
  proc.Undo();  // an entry from one image restores into another
  EXPECT_TRUE(SameImage(*second, *Gradient(10, 10)));
}

// ---- undo ----

TEST(ProcUndo, LimitOneKeepsTheImageBeforeTheLastOperation) {
  auto image = Gradient(20, 12);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  proc.Crop(2, 2, 11, 9);
  // The state between the two operations, which is what a single entry must bring back, not the 20
  // by 12 original.
  TKVBitmap cropped;
  cropped.Assign(image.get());
  proc.Flip(fdHorizontal);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.GetUndoCaptions(0), "Flip");
  proc.Undo();
  EXPECT_TRUE(SameImage(*image, cropped));
}

TEST(ProcUndo, LimitThreeKeepsTheNewestAndCountsBothWays) {
  auto image = Gradient(10, 10);
  TKelvoraView view;
  ShowIn(view, *image);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.SetUndoLimit(3);
  // The selection entry is the third one, so after c1 and c2 drop out it's the oldest left. That
  // makes the two index orders below distinguishable.
  const TKVUndoSource kinds[5] = {kvuImage, kvuImage, kvuSelection, kvuImage, kvuImage};
  for (int i = 0; i < 5; ++i) proc.SaveUndoCaptioned("c" + std::to_string(i + 1), kinds[i]);
  EXPECT_EQ(proc.UndoCount(), 3);
  // Captions count from the newest entry, but UndoPeekAt counts from the oldest: caption 2 and
  // peek 0 both mean c3.
  EXPECT_EQ(proc.GetUndoCaptions(0), "c5");
  EXPECT_EQ(proc.GetUndoCaptions(2), "c3");
  EXPECT_EQ(proc.UndoPeekAt(0), kvuSelection);
  EXPECT_EQ(proc.UndoPeekAt(2), kvuImage);
  EXPECT_EQ(proc.UndoPeekAt(3), kvuUnknown);
  EXPECT_EQ(proc.GetUndoCaptions(3), "");
  // A limit of zero is raised to 1, so one entry can still be kept.
  proc.SetUndoLimit(0);
  EXPECT_EQ(proc.GetUndoLimit(), 1);
}

TEST(ProcUndo, UndoTwiceRestoresTwiceAndTheEntryStays) {
  auto image = Gradient(10, 10);
  auto original = Gradient(10, 10);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  proc.Flip(fdVertical);
  proc.Undo();
  EXPECT_TRUE(SameImage(*image, *original));
  proc.Flip(fdVertical);  // replaces the entry: the limit is 1
  // This flip bypasses the component and records nothing, so the entry still holds the image from
  // before the last Flip. Undoing twice must give that same state and not step further back.
  _FlipEx(image.get(), fdHorizontal);
  proc.Undo();
  proc.Undo();
  EXPECT_TRUE(SameImage(*image, *original));
  EXPECT_TRUE(proc.CanUndo());
  proc.ClearUndo();
  EXPECT_FALSE(proc.CanUndo());
}

TEST(ProcUndo, NarrowImagesRecordNothingAndNegativeIndicesRaise) {
  // One pixel wide, which is too narrow for an image entry whatever its height.
  TKVBitmap line(1, 100, kv24RGB);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(&line);
  proc.SaveUndoCaptioned("narrow");
  proc.SaveUndo(kvuImage);
  proc.SaveUndo(kvuSelection);  // no view
  EXPECT_EQ(proc.UndoCount(), 0);
  auto image = Gradient(4, 4);
  proc.SetAttachedKVBitmap(image.get());
  proc.SaveUndo(kvuImage);
  // Negative indices raise, while an index past the last entry is ignored by the undo, clear and
  // caption calls below.
  EXPECT_THROW(proc.UndoAt(-1), EListError);
  EXPECT_THROW(proc.ClearUndoAt(-1), EListError);
  proc.UndoAt(1);  // past the count: nothing
  proc.ClearUndoAt(1);
  EXPECT_EQ(proc.UndoCount(), 1);
  proc.SetUndoCaptions(0, "named");
  proc.SetUndoCaptions(5, "ignored");
  EXPECT_EQ(proc.GetUndoCaptions(0), "named");
}

TEST(ProcUndo, UndoRectRestoresTheClippedRectangleWithAlpha) {
  auto original = Gradient(20, 10);
  original->SetAlpha(3, 3, 10);
  struct TCase {
    int32_t x1, y1, x2, y2;
    int32_t cx1, cy1, cx2, cy2;  // the restored rectangle, corners included
  };
  // Corners may come in either order and are clipped to the 20 by 10 image. The extreme values
  // would overflow a width computed as x2 - x1 in 32 bits. Where nothing should return, the
  // expected rectangle is 1, 1, 0, 0, which contains no pixel.
  const TCase cases[] = {
      {2, 2, 6, 5, 2, 2, 6, 5},
      {6, 5, 2, 2, 2, 2, 6, 5},
      {-4, 7, 3, 40, 0, 7, 3, 9},
      {INT_MIN, 0, INT_MAX, 5, 0, 0, 19, 5},
      {INT_MAX, INT_MAX, INT_MIN, INT_MIN, 0, 0, 19, 9},
      {25, 2, INT_MAX, 4, 1, 1, 0, 0},  // wholly outside: nothing comes back
      {INT_MIN, INT_MIN, -1, -1, 1, 1, 0, 0},
  };
  for (const TCase& c : cases) {
    TKVBitmap image;
    image.Assign(original.get());
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(&image);
    proc.SaveUndo(kvuImage);
    // Black pixels and opaque alpha are a known state, so whatever differs from it afterwards was
    // restored. The alpha of 10 at (3, 3) shows whether the channel came back with the colours.
    image.Fill(0);
    image.GetAlphaChannel()->Fill(255);
    proc.UndoRect(c.x1, c.y1, c.x2, c.y2);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 20; ++x) {
        const bool inside = x >= c.cx1 && x <= c.cx2 && y >= c.cy1 && y <= c.cy2;
        ASSERT_EQ(Pixel(image, x, y), inside ? Pixel(*original, x, y) : TRGB{}) << x << "," << y;
        ASSERT_EQ(image.GetAlpha(x, y), inside ? original->GetAlpha(x, y) : 255) << x << "," << y;
      }
  }
}

TEST(ProcUndo, SelectionEntriesRestoreTheMaskWithoutUpdate) {
  auto image = Gradient(30, 20);
  TLoggingView view;
  ShowIn(view, *image);
  view.SelectEllipse(15, 10, 20, 12);
  TKVMask saved;
  saved.Assign(view.GetSelectionMask());
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.SaveUndo(kvuSelection);
  // Replaces the ellipse with a different selection, so the old mask can only come from the entry.
  view.Select(0, 0, 5, 5);
  view.log.clear();
  proc.Undo();
  // The view lays its selection out itself; the component adds no update of the image.
  EXPECT_EQ(std::count(view.log.begin(), view.log.end(), "ImageChange"), 0);
  TKVMask& mask = *view.GetSelectionMask();
  // Must hold before the rows are compared, as the loop reads as many rows from this mask as the
  // saved one has.
  ASSERT_EQ(mask.GetHeight(), saved.GetHeight());
  for (int32_t y = 0; y < saved.GetHeight(); ++y)
    ASSERT_EQ(std::memcmp(mask.GetScanLine(y), saved.GetScanLine(y), size_t(saved.GetRowLen())), 0) << y;
  EXPECT_EQ(mask.X1, saved.X1);
  EXPECT_EQ(mask.Y2, saved.Y2);
}

TEST(ProcUndo, RedoEntriesRestoreByIndexAndLeaveTheUndoStack) {
  auto image = Gradient(20, 12);
  TKelvoraView view;
  ShowIn(view, *image);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.SetUndoLimit(4);
  TKVBitmap& shown = *view.GetKVBitmap();
  TKVBitmap first, second, undone;
  first.Assign(&shown);
  proc.SaveRedoCaptioned("first", kvuImage);
  // Called on the bitmap directly, so the states change without the component adding entries of
  // its own.
  _FlipEx(&shown, fdHorizontal);
  second.Assign(&shown);
  proc.SaveRedoCaptioned("second", kvuImage);
  view.Select(2, 3, 9, 8);
  TKVMask selection;
  selection.Assign(view.GetSelectionMask());
  proc.SaveRedoCaptioned("selection", kvuSelection);
  _FlipEx(&shown, fdVertical);
  undone.Assign(&shown);
  proc.SaveUndoCaptioned("undo", kvuImage);  // a different state on the other stack
  // Clears the selection so that the mask checked after Redo can only come from the redo entry.
  view.DeSelect();

  EXPECT_EQ(proc.RedoCount(), 3);
  // Peeking counts from the oldest entry, while captions, and RedoAt below, count from the newest.
  // Index 0 is "first" here but "selection" for the captions.
  EXPECT_EQ(proc.RedoPeekAt(0), kvuImage);
  EXPECT_EQ(proc.RedoPeekAt(2), kvuSelection);
  EXPECT_EQ(proc.RedoPeekAt(3), kvuUnknown);
  EXPECT_EQ(proc.GetRedoCaptions(0), "selection");
  EXPECT_EQ(proc.GetRedoCaptions(1), "second");
  EXPECT_EQ(proc.GetRedoCaptions(2), "first");
  EXPECT_EQ(proc.GetRedoCaptions(3), "");

  proc.RedoAt(2);
  EXPECT_TRUE(SameImage(shown, first));
  proc.RedoAt(1);
  EXPECT_TRUE(SameImage(shown, second));
  proc.Redo();  // the selection entry: the mask comes back, the image stays
  EXPECT_TRUE(SameImage(shown, second));
  TKVMask& mask = *view.GetSelectionMask();
  EXPECT_EQ(mask.X1, selection.X1);
  EXPECT_EQ(mask.Y2, selection.Y2);
  for (int32_t y = 0; y < selection.GetHeight(); ++y)
    ASSERT_EQ(std::memcmp(mask.GetScanLine(y), selection.GetScanLine(y), size_t(selection.GetRowLen())), 0) << y;
  EXPECT_EQ(proc.RedoCount(), 3);  // entries stay
  EXPECT_EQ(proc.UndoCount(), 1);

  proc.ClearRedo();  // drops the newest
  EXPECT_EQ(proc.RedoCount(), 2);
  EXPECT_EQ(proc.GetRedoCaptions(0), "second");
  EXPECT_EQ(proc.RedoPeekAt(1), kvuImage);
  // With the selection entry gone the indices have moved up by one, so "first" is now at 1 and no
  // longer at 2.
  proc.RedoAt(1);
  EXPECT_TRUE(SameImage(shown, first));
  // The undo entry holds a state that no redo entry has, so this shows that the two stacks stay
  // apart.
  proc.Undo();
  EXPECT_TRUE(SameImage(shown, undone));
  proc.Redo();
  EXPECT_TRUE(SameImage(shown, second));
  proc.ClearAllRedo();
  EXPECT_FALSE(proc.CanRedo());
  EXPECT_TRUE(proc.CanUndo());
}

TEST(ProcUndo, ImageEntriesLiveInFilesAndRestoreEverything) {
  TKVBitmap image(9, 7, kv8p);
  FillNoise(image);
  for (int32_t i = 0; i < 256; ++i) image.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), 7});
  image.SetAlpha(1, 1, 5);
  image.GetAlphaChannel()->Full = false;
  TKelvoraProc proc;
  // Even with this setting the entry is expected as files, which the counts below check.
  proc.UndoLocation = kvMemory;
  proc.SetAttachedKVBitmap(&image);
  const int before = CountFiles(DefTEMPPATH);
  proc.SaveUndo(kvuImage);
  EXPECT_EQ(CountFiles(DefTEMPPATH), before + 2);  // the copy and its alpha channel

  // Differs from the saved image in size, format, palette and alpha, so each of these must come
  // from the entry.
  auto later = Gradient(3, 30);
  proc.SetAttachedKVBitmap(later.get());
  proc.Undo();
  EXPECT_TRUE(SameImage(*later, image));
  EXPECT_EQ(later->GetPalette(10), (TRGB{10, 245, 7}));
  ASSERT_TRUE(later->GetHasAlphaChannel());
  EXPECT_EQ(later->GetAlpha(1, 1), 5);
  EXPECT_FALSE(later->GetAlphaChannel()->Full);
  // Dropping the entries must delete their files too, bringing the folder back to its first count.
  // Another process writing there meanwhile would upset these numbers.
  proc.ClearAllUndo();
  EXPECT_EQ(CountFiles(DefTEMPPATH), before);
}
