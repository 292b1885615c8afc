// Copy, cut and paste of objects through "KELVORA VECT" blocks, and undo snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "imaging/core/bitmap.h"
#include "imaging/processing/image_compare.h"
#include "platform/exceptions.h"
#include "tests/imaging/vector/vector_test_support.h"

namespace {

// Installs an in-memory clipboard for the test's life.
struct TClipboardScope {
  TMemoryClipboard clipboard;
  TClipboardScope() { SetClipboard(&clipboard); }
  // Runs before the clipboard member is destroyed, so the global pointer does not outlive it.
  // Later clipboard calls in the same test then go to the default clipboard.
  ~TClipboardScope() { SetClipboard(nullptr); }
  std::string Block() {
    std::string data;
    clipboard.GetData(KVVECTCLIPFORMAT, data);
    return data;
  }
};

// A clipboard that cannot be opened: every call raises.
class TLockedClipboard : public TClipboard {
public:
  bool HasFormat(TClipboardFormat) override { throw Exception("Cannot open clipboard"); }
  bool GetData(TClipboardFormat, std::string&) override { throw Exception("Cannot open clipboard"); }
  void SetData(std::vector<std::pair<TClipboardFormat, std::string>>) override {
    throw Exception("Cannot open clipboard");
  }
  void Clear() override { throw Exception("Cannot open clipboard"); }
};

// Each box is 10 wide and 5 high from its corner, so Box(20, 0) has the rectangle (20, 0, 30, 5).
// The expected rectangles in the tests build on these sizes.
TKVVObject Box(int32_t x, int32_t y) {
  TKVVObject o = FullRecord(kvkBOX, 0);
  o.x1 = x, o.y1 = y, o.x2 = x + 10, o.y2 = y + 5;
  return o;
}

// Three boxes and a bitmap object, the bitmap and the second box selected.
void AddObjects(TKelvoraVect& view) {
  // In a fresh view the boxes get handles 0, 1 and 2 and the bitmap object gets 3. Tests use these
  // handles as literals, so the order of the additions matters.
  view.AddVObject(Box(0, 0));
  view.AddVObject(Box(20, 0));
  view.AddVObject(Box(40, 0));
  TKVBitmap picture;
  FillPicture(picture, 5, 3, 6, true);
  const int32_t h = view.AddVObject(FullRecord(kvkBITMAP, 0));
  // Tests read the picture through the view after this local bitmap is gone, so they rely on the
  // view holding its own copy.
  view.SetObjBitmap(h, &picture);
  // The bitmap is selected before the box although it was added after both. Copies are pasted in
  // selection order, which lets the tests tell that order from layer order.
  view.AddSelObject(h);
  view.AddSelObject(1);
}

// Walks by index rather than by handle, because removals leave gaps in the handles. The result is
// in layer order, so comparing two results also checks the order of the objects.
std::vector<TRect> Rects(TKelvoraVect& view) {
  std::vector<TRect> rects;
  for (int32_t i = 0; i < view.GetObjectsCount(); ++i) rects.push_back(view.GetObjRect(view.GetObjFromIndex(i)));
  return rects;
}

}  // namespace

TEST(VectorClipboard, NothingSelectedCopiesFourZeroBytes) {
  TClipboardScope scope;
  TCountingVect view;
  view.AddVObject(Box(0, 0));
  ASSERT_TRUE(view.ObjCopyToClipboard());
  // A block starts with a 32-bit object count, so an empty selection is written as a count of 0
  // and nothing more.
  EXPECT_EQ(scope.Block(), std::string(4, '\0'));
  view.ObjPasteFromClipboard(5, 5);
  EXPECT_EQ(view.GetObjectsCount(), 1);
  EXPECT_EQ(view.GetSelObjectsCount(), 0);
}

TEST(VectorClipboard, PasteOverTheSelectionMovesTheCopies) {
  TClipboardScope scope;
  TCountingVect view;
  AddObjects(view);
  TKVBitmap* picture = view.GetObjBitmap(3);
  TKVBitmap original;
  // Copied before the paste, which removes the selected bitmap object and may leave the picture
  // pointer dangling.
  original.Assign(static_cast<TKVBaseBitmap*>(picture));
  ASSERT_TRUE(view.ObjCopyToClipboard());
  view.ResetCounts();
  view.ObjPasteFromClipboard(10, 20);
  // The selected bitmap and box are replaced by their copies, in selection order, moved.
  ASSERT_EQ(view.GetObjectsCount(), 4);
  EXPECT_EQ(view.GetSelObjectsCount(), 2);
  const int32_t bitmap = view.GetSelObjects(0), box = view.GetSelObjects(1);
  EXPECT_EQ(view.GetObjKind(bitmap), kvkBITMAP);
  // Taking off the offset (10, 20) gives (5, 6, 40, 30), the record's own corners. The box below
  // goes from (20, 0, 30, 5) to (30, 20, 40, 25) in the same way.
  EXPECT_EQ(view.GetObjRect(bitmap), (TRect{15, 26, 50, 50}));
  EXPECT_EQ(view.GetObjRect(box), (TRect{30, 20, 40, 25}));
  EXPECT_EQ(view.GetObjName(box), "name 0");
  ASSERT_NE(view.GetObjBitmap(bitmap), nullptr);
  EXPECT_TRUE(_BitmapCompareXEx(view.GetObjBitmap(bitmap), &original));
  // The replaced box's handle resolves to nothing, so the pasted copies did not take it over.
  EXPECT_EQ(view.GetObj(1), nullptr);
  EXPECT_EQ(view.selectEvents, 2);  // one per removed selected object; the pasted ones add none
  EXPECT_GE(view.updates, 1);
}

TEST(VectorClipboard, PasteBesideTheOriginals) {
  TClipboardScope scope;
  TKelvoraVect view;
  AddObjects(view);
  view.ObjCopyToClipboard();
  // With nothing selected the paste replaces nothing: 4 objects plus 2 copies make 6.
  view.UnSelAllObjects();
  view.ObjPasteFromClipboard(0, 100);
  ASSERT_EQ(view.GetObjectsCount(), 6);
  EXPECT_EQ(view.GetObjRect(1), (TRect{20, 0, 30, 5}));
  EXPECT_EQ(view.GetObjRect(view.GetSelObjects(1)), (TRect{20, 100, 30, 105}));
  // A copy of the same picture shares its entry.
  EXPECT_EQ(view.GetObj(view.GetSelObjects(0))->BitmapIdx, view.GetObj(3)->BitmapIdx);
}

TEST(VectorClipboard, ObjectsWithoutAPicture) {
  TClipboardScope scope;
  TKelvoraVect view;
  TKVVObject memo = FullRecord(kvkMEMO, 0);
  memo.MemoHasBitmap = true;  // but no bitmap attached
  view.AddSelObject(view.AddVObject(memo));
  view.AddSelObject(view.AddVObject(FullRecord(kvkBITMAP, 0)));
  view.ObjCopyToClipboard();
  uint32_t n;
  std::memcpy(&n, scope.Block().data(), 4);
  EXPECT_EQ(n, 1u);  // the bitmap object without a bitmap is left out
  TKelvoraVect other;
  other.ObjPasteFromClipboard(0, 0);
  ASSERT_EQ(other.GetObjectsCount(), 1);
  EXPECT_EQ(other.GetObjKind(0), kvkMEMO);
  // The flag was set without a picture behind it, and the pasted memo comes back with it cleared.
  EXPECT_FALSE(other.GetObjMemoHasBitmap(0));
  EXPECT_EQ(other.GetObj(0)->MemoCharInfo, memo.MemoCharInfo);
}

TEST(VectorClipboard, CutAndPasteUndoCompletelyWithLimitOne) {
  TClipboardScope scope;
  TKelvoraVect view;
  view.ObjAutoUndo = true;
  for (int i = 0; i < 4; ++i) view.AddSelObject(view.AddVObject(Box(i * 20, 0)));
  view.UnSelObject(3);
  const std::vector<TRect> before = Rects(view);
  view.ObjCutToClipboard();
  EXPECT_EQ(view.GetObjectsCount(), 1);
  // The cut removes three objects but takes one snapshot. With a snapshot per removal, a limit of
  // one would keep just the last, and undo would bring back a single object.
  EXPECT_EQ(view.GetObjUndoCount(), 1);
  view.ObjUndo();
  EXPECT_EQ(Rects(view), before);  // all three come back
  // Paste with a selection: one snapshot, undone to the layer before the paste.
  view.AddSelObject(view.GetObjFromIndex(0));
  const std::vector<TRect> beforePaste = Rects(view);
  view.ObjPasteFromClipboard(1, 1);
  // One selected box gives way to the three cut ones: 4 - 1 + 3 = 6.
  EXPECT_EQ(view.GetObjectsCount(), 6);
  view.ObjUndo();
  EXPECT_EQ(Rects(view), beforePaste);
  EXPECT_EQ(view.GetObjUndoCount(), 1);
}

TEST(VectorClipboard, RaisingClipboardKeepsTheObjects) {
  TLockedClipboard locked;
  SetClipboard(&locked);
  TKelvoraVect view;
  view.ObjAutoUndo = true;
  AddObjects(view);
  EXPECT_FALSE(view.ObjCopyToClipboard());
  // A cut has to copy before it removes anything or takes a snapshot. Otherwise a failed copy
  // would lose the selection or leave an undo step for an edit that never happened.
  view.ObjCutToClipboard();
  view.ObjPasteFromClipboard(0, 0);
  SetClipboard(nullptr);
  EXPECT_EQ(view.GetObjectsCount(), 4);
  EXPECT_EQ(view.GetSelObjectsCount(), 2);
  EXPECT_EQ(view.GetObjUndoCount(), 0);
}

TEST(VectorClipboard, DamagedBlocksChangeNothing) {
  TClipboardScope scope;
  TKelvoraVect source;
  AddObjects(source);
  TKVVObject memo = FullRecord(kvkMEMO, 0);
  memo.MemoHasBitmap = true;
  const int32_t m = source.AddVObject(memo);
  TKVBitmap picture;
  FillPicture(picture, 4, 4, 2, false);
  source.SetObjBitmap(m, &picture);
  source.AddSelObject(m);
  source.AddSelObject(0);
  source.ObjCopyToClipboard();
  const std::string block = scope.Block();
  TKelvoraVect target;
  target.ObjAutoUndo = true;
  AddObjects(target);
  target.ObjSaveUndo();
  const std::string undoBefore = SaveKVV(target);
  // The target has a selection, which a successful paste would replace. The block must therefore
  // be checked in full before the old objects are removed. An undo count of 1 does not show
  // whether the snapshot was swapped for another, hence the comparison after the loop.
  auto unchanged = [&] {
    return Rects(target).size() == 4 && target.GetSelObjectsCount() == 2 && target.GetSelObjects(0) == 3 &&
           target.GetObjUndoCount() == 1;
  };
  std::vector<std::string> damaged;
  // Takes each proper prefix, from the empty string to one byte short, so the cut falls at every
  // position in the records and picture data.
  for (size_t length = 0; length < block.size(); ++length) damaged.push_back(block.substr(0, length));
  std::string huge = block;
  // Sets the leading count to 0xFFFFFFFF while the data still holds four objects.
  huge.replace(0, 4, std::string(4, '\xff'));
  damaged.push_back(huge);
  for (const std::string& bytes : damaged) {
    scope.clipboard.SetData({{KVVECTCLIPFORMAT, bytes}});
    target.ObjPasteFromClipboard(0, 0);
    ASSERT_TRUE(unchanged()) << bytes.size();
  }
  // The undo snapshot is still the one taken before.
  target.ObjUndo();
  EXPECT_EQ(SaveKVV(target), undoBefore);
  // The whole block pastes.
  scope.clipboard.SetData({{KVVECTCLIPFORMAT, block}});
  target.ObjPasteFromClipboard(0, 0);
  EXPECT_EQ(target.GetObjectsCount(), 8);  // the undo left nothing selected
  EXPECT_EQ(target.GetSelObjectsCount(), 4);
}

TEST(VectorClipboard, PasteWithoutOurFormatTakesNoSnapshot) {
  TClipboardScope scope;
  scope.clipboard.SetData({{CF_DIB, "BM"}});
  TKelvoraVect view;
  view.ObjAutoUndo = true;
  AddObjects(view);
  view.ObjPasteFromClipboard(0, 0);
  EXPECT_EQ(view.GetObjectsCount(), 4);
  EXPECT_EQ(view.GetObjUndoCount(), 0);
}

TEST(VectorClipboard, BlockPassesTheSystemClipboard) {
  TKelvoraVect view;
  AddObjects(view);
  std::string expected;
  {
    TClipboardScope scope;
    view.ObjCopyToClipboard();
    expected = scope.Block();
  }
  // Makes sure the comparison below is not between two empty or nearly empty blocks.
  ASSERT_GT(expected.size(), 100u);
  ASSERT_TRUE(view.ObjCopyToClipboard());
  std::string got;
  ASSERT_TRUE(Clipboard().GetData(KVVECTCLIPFORMAT, got));
  EXPECT_EQ(got, expected);
  TKelvoraVect other;
  other.ObjPasteFromClipboard(0, 0);
  EXPECT_EQ(other.GetObjectsCount(), 2);
}

TEST(VectorUndo, SnapshotsAndTheirLimit) {
  TKelvoraVect view;
  view.SetObjUndoLimit(3);
  view.SetObjUndoLimit(0);  // ignored
  EXPECT_EQ(view.GetObjUndoLimit(), 3);
  EXPECT_FALSE(view.GetObjCanUndo());
  for (int i = 0; i < 4; ++i) {
    view.AddVObject(Box(i, 0));
    view.ObjSaveUndo();  // snapshots of 1, 2, 3 and 4 objects
  }
  // The fourth snapshot pushes out the oldest, leaving those of 2, 3 and 4 objects.
  EXPECT_EQ(view.GetObjUndoCount(), 3);
  // Positions count back from the newest: 0 has 4 objects, 1 has 3 and 2 has 2. Restoring one
  // keeps all the snapshots.
  view.ObjUndoAt(2);
  EXPECT_EQ(view.GetObjectsCount(), 2);
  EXPECT_EQ(view.GetObjUndoCount(), 3);
  // Positions outside the list are ignored.
  view.ObjUndoAt(5);
  view.ObjUndoAt(-1);
  EXPECT_EQ(view.GetObjectsCount(), 2);
  // Undo followed by clearing: a one-step undo that drops the snapshot used.
  view.ObjUndo();
  EXPECT_EQ(view.GetObjectsCount(), 4);
  // ObjUndo leaves its snapshot in place, so a second ObjUndo would restore the same 4 objects.
  // Dropping the newest makes the next undo reach the one with 3.
  view.ObjClearUndo();
  EXPECT_EQ(view.GetObjUndoCount(), 2);
  view.ObjUndo();
  EXPECT_EQ(view.GetObjectsCount(), 3);
  view.ObjClearAllUndo();
  EXPECT_FALSE(view.GetObjCanUndo());
  // Removals take their snapshot first when asked.
  view.ObjAutoUndo = true;
  // The view holds 3 objects here. The first removal saves 3 and leaves 2, the second saves those
  // 2, and the undo brings them back.
  view.RemoveObject(0);
  view.RemoveAllObjects();
  EXPECT_EQ(view.GetObjUndoCount(), 2);
  view.ObjUndo();
  EXPECT_EQ(view.GetObjectsCount(), 2);
}

// Past what a stream carries (100,000 objects) an edit keeps no undo step, and says so: the
// removal raises OnUndoNotKept and ObjSaveUndo returns false; at the bound both keep their step.
TEST(VectorUndo, AViewPastTheStreamBoundSaysItKeptNoStep) {
  TKelvoraVect view;
  int told = 0;
  view.OnUndoNotKept = [&](void*) { ++told; };
  view.ObjAutoUndo = true;
  for (int32_t i = 0; i < 100000; ++i) view.AddVObject(Box(i % 500, i / 500));
  EXPECT_TRUE(view.ObjSaveUndo());
  // Empties the list so that the count of 1 below can come only from the removal.
  view.ObjClearAllUndo();
  view.RemoveObject(view.GetObjFromIndex(0));
  EXPECT_EQ(view.GetObjUndoCount(), 1);
  EXPECT_EQ(told, 0);
  view.ObjClearAllUndo();
  view.AddVObject(Box(0, 0));
  view.AddVObject(Box(1, 1));  // 100,001
  view.RemoveObject(view.GetObjFromIndex(0));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(view.GetObjUndoCount(), 0);
  // The removal went ahead without a step and left 100,000 objects, so one more box is needed to
  // pass the bound again.
  view.AddVObject(Box(2, 2));
  EXPECT_FALSE(view.ObjSaveUndo());
  EXPECT_EQ(told, 2);
  EXPECT_EQ(view.GetObjUndoCount(), 0);
}
