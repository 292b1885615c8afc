// The object store: handles, per-kind copies, drawing order, selection, shared bitmaps,
// accessors, events and copies between views.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/processing/image_compare.h"
#include "platform/exceptions.h"
#include "tests/imaging/vector/vector_test_support.h"

namespace {
// Corners are stored exactly as passed, so a caller can build a box with negative or reversed
// coordinates; the other fields keep their defaults.
TKVVObject Box(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TKVVObject o;
  o.Kind = kvkBOX;
  o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
  return o;
}
}  // namespace

TEST(VectorStore, AddVObjectKeepsWhatEachKindOwns) {
  struct Case {
    TKVVObjectKind kind;
    bool text, font, curve, index, points, normalised;
  };
  // The six flags follow the order of the struct's fields. The kvkTEXT row, for example, expects
  // text, font and curve to be kept, the format index and polyline points to be dropped, and the
  // reversed corners to be put in order.
  const Case cases[] = {
      {kvkLINE, false, false, false, false, false, false},   {kvkBOX, false, false, false, false, false, true},
      {kvkELLIPSE, false, false, false, false, false, true}, {kvkARC, false, false, false, false, false, true},
      {kvkBITMAP, false, false, false, false, false, true},  {kvkTEXT, true, true, true, false, false, true},
      {kvkRULER, false, true, false, false, false, false},   {kvkPOLYLINE, false, false, false, false, true, false},
      {kvkANGLE, false, true, false, false, false, true},    {kvkMEMO, true, true, false, true, false, true},
      {kvkLINELABEL, true, true, true, false, false, false},
  };
  TKelvoraVect view;
  TKVBitmap picture;
  FillPicture(picture, 5, 4, 1, false);
  // Handle -1 names the template. Its index is then put into each record below by hand, so the
  // final count of 3 shows that AddVObject takes a reference itself for the kinds that keep a
  // bitmap.
  view.SetObjBitmap(-1, &picture);
  const int32_t pictureIdx = view.GetObj(-1)->BitmapIdx;
  for (const Case& c : cases) {
    TKVVObject record = FullRecord(c.kind, 0);
    // Swapping both pairs of corners gives every record reversed ones, which is what makes the
    // normalised column testable: a line, ruler, polyline or line label must keep them reversed.
    std::swap(record.x1, record.x2);
    std::swap(record.y1, record.y2);
    record.BitmapIdx = pictureIdx;
    record.MemoHasBitmap = true;
    record.ScreenPoints = {{1, 1}};
    record.UserData = {1, 2};
    record.UserDataLength = 2;
    record.PolylinePoints = {{0, 0}, {4, 4}};
    // A memo keeps the text and formats FullRecord gave it, because its index needs one entry more
    // than the text has characters. The other kinds get data they may have to drop: "abc" with 3 +
    // 1 = 4 index entries.
    if (c.kind != kvkMEMO) {
      record.Text = "abc";
      record.CurvePoints = {{1, 1}};
      record.MemoCharIndex = std::vector<int32_t>(4, 0);
      record.MemoCharInfo = {TestCharInfo("Arial", 10, 0)};
    }
    const int32_t h = view.AddVObject(record);
    const TKVVObject& o = *view.GetObj(h);
    SCOPED_TRACE(int(c.kind));
    EXPECT_EQ(!o.Text.empty(), c.text);
    EXPECT_EQ(o.LogFont.has_value(), c.font);
    EXPECT_EQ(!o.CurvePoints.empty(), c.curve);
    EXPECT_EQ(o.MemoCharIndex.has_value(), c.index);
    if (c.index) {
      EXPECT_EQ(o.MemoCharIndex->size(), o.Text.size() + 1);
      EXPECT_EQ(o.MemoCharInfo, record.MemoCharInfo);
    }
    EXPECT_EQ(!o.PolylinePoints.empty(), c.points);
    // Both sides are bools: the box must be empty exactly when the kind keeps no points. For the
    // polyline, the points (0,0) and (4,4) call for a box that is not empty.
    EXPECT_EQ(o.PolylineBox == TRect{}, !c.points);
    EXPECT_EQ(o.x1 <= o.x2 && o.y1 <= o.y2, c.normalised);
    // Screen points and user data were set on every record, yet no kind takes them over from the
    // record passed in.
    EXPECT_TRUE(o.ScreenPoints.empty());
    EXPECT_EQ(o.UserDataLength, 0);
    EXPECT_EQ(o.Name, record.Name);
    EXPECT_EQ(o.SoftShadow, record.SoftShadow);
    EXPECT_EQ(o.PolylineClosed, true);
    const bool bitmap = c.kind == kvkBITMAP || c.kind == kvkMEMO;
    EXPECT_EQ(o.BitmapIdx, bitmap ? pictureIdx : -1);
  }
  // Template, bitmap object and memo share the one entry.
  EXPECT_EQ(view.GetBitmapRefCount(pictureIdx), 3);
}

TEST(VectorStore, HandlesSlotsAndHoles) {
  TKelvoraVect view;
  // The assertion stops the test at the first wrong handle, since the steps below rely on handles
  // 0 to 512 matching their slots. Each box's left edge equals its handle, so GetObjLeft tells
  // which object a handle reached.
  for (int i = 0; i <= 512; ++i) ASSERT_EQ(view.AddVObject(Box(i, 0, i + 1, 1)), i);
  // Handle -2 stands for the last slot, here 512.
  EXPECT_EQ(view.GetObjLeft(-2), 512);
  view.RemoveObject(512);
  EXPECT_EQ(view.AddVObject(Box(0, 0, 1, 1)), 512);  // the last slot is given back
  view.RemoveObject(100);
  EXPECT_EQ(view.GetObj(100), nullptr);
  // Emptying slot 100 does not shift the objects after it, so handles held elsewhere stay valid.
  EXPECT_EQ(view.GetObjLeft(101), 101);
  EXPECT_EQ(view.AddVObject(Box(0, 0, 1, 1)), 513);  // a hole is not reused
  // Removing the last slot after a hole gives back only that slot.
  view.RemoveObject(513);
  // Slots 0 to 511 remain after this, so the next object gets 512, while the hole at 100 is still
  // passed over.
  view.RemoveObject(512);
  EXPECT_EQ(view.AddVObject(Box(0, 0, 1, 1)), 512);
  view.RemoveAllObjects();
  EXPECT_EQ(view.AddVObject(Box(0, 0, 1, 1)), 0);
  EXPECT_EQ(view.GetObjectsCount(), 1);
}

TEST(VectorStore, StaleHandlesChangeNothing) {
  TCountingVect view;
  const int32_t a = view.AddVObject(Box(1, 2, 3, 4));
  view.AddVObject(Box(5, 6, 7, 8));
  view.RemoveObject(a);
  // Adding and removing the objects above counts as changes too, so the counters are cleared for
  // the zeros below to speak for the stale calls alone.
  view.ResetCounts();
  // The list holds a removed slot, a handle past the two slots in use, and negatives below -2. It
  // leaves out -1 and -2 because those name the template and the last slot.
  for (int32_t h : {a, 7, -3, -4, -100}) {
    view.SetObjPenColor(h, 5);
    view.SetObjText(h, "x");
    view.SetObjRect(h, TRect{9, 9, 9, 9});
    view.SetObjFontName(h, "x");
    view.SetObjPolylinePoints(h, {{1, 1}});
    view.SetObjBitmap(h, view.GetObjBitmap(-1));
    view.SetObjUserDataLength(h, 4);
    view.RemoveObject(h);
    view.AddSelObject(h);
    view.UnSelObject(h);
    // Getters answer a stale handle with a neutral value (0, empty text, null, a zero point)
    // instead of failing, so a caller cannot tell such a handle from an object that really holds
    // that value.
    EXPECT_EQ(view.GetObjPenColor(h), 0);
    EXPECT_EQ(view.GetObjText(h), "");
    EXPECT_EQ(view.GetObjSoftShadow(h), nullptr);
    EXPECT_EQ(view.GetObjPolylinePoints(h, 0), TPoint{});
  }
  EXPECT_EQ(view.updates, 0);
  EXPECT_EQ(view.changedEvents + view.selectEvents, 0);
  EXPECT_EQ(view.GetObjectsCount(), 1);
  EXPECT_EQ(view.GetSelObjectsCount(), 0);
  // -2 without slots names nothing either.
  TKelvoraVect empty;
  empty.SetObjPenColor(-2, 5);
  EXPECT_EQ(empty.GetObjPenColor(-2), 0);
}

TEST(VectorStore, SettersRepaintExceptOnTheTemplate) {
  TCountingVect view;
  const int32_t h = view.AddVObject(Box(0, 0, 9, 9));
  view.ResetCounts();
  view.SetObjPenWidth(-1, 3);
  view.SetObjName(-1, "t");
  view.SetObjFontHeight(-1, 30);
  view.SetObjBitmap(-1, view.GetObjBitmap(-1));
  // This setter works on a real object, unlike the four before it, and still must not repaint.
  view.SetObjMemoFixedHeight(h, 30);
  EXPECT_EQ(view.updates, 0);
  EXPECT_EQ(view.GetObjPenWidth(-1), 3);
  EXPECT_EQ(view.GetObjMemoFixedHeight(h), 30);
  view.SetObjPenWidth(h, 3);
  EXPECT_EQ(view.updates, 1);
  view.SetObjFontName(h, "Nothing");  // no font: nothing set, still repainted
  EXPECT_EQ(view.updates, 2);
  EXPECT_EQ(view.GetObjFontName(h), "");
}

TEST(VectorStore, DrawingOrderAndLookups) {
  TKelvoraVect view;
  for (int i = 0; i < 4; ++i) view.AddVObject(Box(i, 0, i, 0));
  // A reference of -1 means the whole list: 0 1 2 3 becomes 1 2 3 0, and SetObjBackTo with -1 then
  // puts 0 first again.
  view.SetObjFrontOf(0, -1);
  EXPECT_EQ(view.GetObjFromIndex(3), 0);
  view.SetObjBackTo(0, -1);
  EXPECT_EQ(view.GetObjFromIndex(0), 0);
  view.SetObjFrontOf(0, 2);  // right after 2: 1 2 0 3
  EXPECT_EQ(view.GetObjPos(0), 2);
  view.SetObjBackTo(3, 1);  // into 1's place: 3 1 2 0
  EXPECT_EQ(view.GetObjFromIndex(0), 3);
  EXPECT_EQ(view.GetObjFromIndex(1), 1);
  EXPECT_EQ(view.GetObjFromIndex(4), -1);
  EXPECT_EQ(view.GetObjPos(9), -1);
  view.SetObjName(1, "s\xc3\xa4me");
  view.SetObjName(2, "s\xc3\xa4me");
  // The drawing order is now 3 1 2 0. Both IDs are 7, and the lookup must give 0, which is drawn
  // after 3 although its handle is lower.
  view.SetObjID(3, 7);
  view.SetObjID(0, 7);
  EXPECT_EQ(view.GetObjFromName("s\xc3\xa4me"), 2);  // drawn later
  // Names go in and out as UTF-8 but are stored one byte per character, so the two bytes C3 A4
  // become E4. The lookup also respects case, as the next line shows.
  EXPECT_EQ(view.GetObj(2)->Name, "s\xe4me");
  EXPECT_EQ(view.GetObjFromName("S\xc3\xa4me"), -1);
  EXPECT_EQ(view.GetObjFromID(7), 0);
  EXPECT_EQ(view.GetObjFromID(8), -1);
}

TEST(VectorStore, SelectionAndItsEvents) {
  TCountingVect view;
  const int32_t a = view.AddVObject(Box(0, 0, 10, 10));
  // The left edge at -5 puts this object partly in the negative area, which is what keeps it out
  // of SelAllObjects further down.
  const int32_t b = view.AddVObject(Box(-5, 0, 10, 10));
  TKVVObject fixed = Box(1, 1, 2, 2);
  // Without kvvsSelectable the object cannot be selected, not even through AddSelObjectNS.
  fixed.Style = TKVVStyle{kvvsVisible};
  const int32_t c = view.AddVObject(fixed);
  view.ResetCounts();
  view.AddSelObjectNS(c);
  EXPECT_EQ(view.GetSelObjectsCount(), 0);
  view.AddSelObjectNS(a);
  // AddSelObjectNS does not look for duplicates, so the same handle is listed twice. AddSelObject
  // below leaves a single entry for the same two calls.
  view.AddSelObjectNS(a);
  EXPECT_EQ(view.GetSelObjectsCount(), 2);
  EXPECT_EQ(view.selectEvents, 0);
  view.UnSelAllObjectsNU();
  view.AddSelObject(a);
  view.AddSelObject(a);
  EXPECT_EQ(view.GetSelObjectsCount(), 1);
  EXPECT_EQ(view.selectEvents, 2);
  view.UnSelObject(b);  // not selected: no event
  EXPECT_EQ(view.selectEvents, 2);
  // Taking kvvsSelectable away from a selected object also drops it from the selection and raises
  // one more event, from 2 to 3.
  view.SetObjStyle(a, TKVVStyle{kvvsVisible});
  EXPECT_FALSE(view.IsSelObject(a));
  EXPECT_EQ(view.selectEvents, 3);
  // The object is now selectable but no longer visible, and SelAllObjects still picks it.
  view.SetObjStyle(a, TKVVStyle{kvvsSelectable});
  // SelAllObjects: partly negative and unselectable objects stay out; two events.
  view.ResetCounts();
  view.SelAllObjects();
  EXPECT_EQ(view.GetSelObjectsCount(), 1);
  EXPECT_EQ(view.GetSelObjects(0), a);
  // An index past the end gives 0, which is also the handle of the first object, so callers must
  // go by GetSelObjectsCount and not by this value.
  EXPECT_EQ(view.GetSelObjects(1), 0);
  EXPECT_EQ(view.selectEvents, 2);
  // Removing a selected object unselects it (one event) and reports the change.
  view.ResetCounts();
  view.RemoveObject(a);
  EXPECT_EQ(view.selectEvents, 1);
  EXPECT_EQ(view.changedEvents, 1);
  EXPECT_EQ(view.GetSelObjectsCount(), 0);
  EXPECT_FALSE(view.IsSelObject(-2));
}

TEST(VectorStore, BeforeChangeFiresOncePerArmedCycle) {
  TCountingVect view;
  // A new view starts armed: the first call raises the event and the second is swallowed.
  // DoVectorialChanged arms it again, so the next pair of calls adds just one, making two.
  view.DoBeforeVectorialChange();
  view.DoBeforeVectorialChange();
  EXPECT_EQ(view.beforeEvents, 1);
  view.DoVectorialChanged();
  EXPECT_TRUE(view.GetVectorialChangedMark());
  view.DoBeforeVectorialChange();
  view.DoBeforeVectorialChange();
  EXPECT_EQ(view.beforeEvents, 2);
  EXPECT_EQ(view.changedEvents, 1);
}

TEST(VectorStore, SharedBitmapTable) {
  TKVBitmap picture, other;
  FillPicture(picture, 6, 5, 2, true);
  FillPicture(other, 6, 5, 3, true);
  for (bool share : {true, false}) {
    TKelvoraVect view;
    view.ShareBitmaps = share;
    TKVVObject record = Box(0, 0, 5, 5);
    record.Kind = kvkBITMAP;
    const int32_t a = view.AddVObject(record), b = view.AddVObject(record);
    view.SetObjBitmap(a, &picture);
    view.SetObjBitmap(b, &picture);
    // With sharing on, equal pictures end up under one index with count 2; with it off, each
    // object has its own entry with count 1.
    const int32_t ia = view.GetObj(a)->BitmapIdx, ib = view.GetObj(b)->BitmapIdx;
    EXPECT_EQ(ia == ib, share);
    EXPECT_EQ(view.GetBitmapRefCount(ia), share ? 2 : 1);
    if (share) {
      view.SetObjBitmap(-1, &picture);
      EXPECT_EQ(view.GetBitmapRefCount(ia), 3);
      // Releasing the last reference frees the entry; a new one takes the free entry.
      view.RemoveObject(a);
      view.RemoveObject(b);
      // The count goes from 3 to 1 as both objects are removed, and to 0 when the template moves
      // to a different picture.
      view.SetObjBitmap(-1, &other);
      EXPECT_EQ(view.GetBitmap(ia), nullptr);
      EXPECT_EQ(view.AllocBitmap(), ia);
    }
  }
  // FindBitmap gives the last of two equal entries; PackBMP renumbers.
  TKelvoraVect view;
  // Sharing is off so that b and c hold separate entries with equal pixels; otherwise there would
  // be no first and last match to tell apart.
  view.ShareBitmaps = false;
  TKVVObject record = Box(0, 0, 5, 5);
  record.Kind = kvkBITMAP;
  const int32_t a = view.AddVObject(record), b = view.AddVObject(record), c = view.AddVObject(record);
  view.SetObjBitmap(a, &other);
  view.SetObjBitmap(b, &picture);
  view.SetObjBitmap(c, &picture);
  EXPECT_EQ(view.FindBitmap(&picture), view.GetObj(c)->BitmapIdx);
  // Dropping the object with the other picture leaves a free entry in the table. Packing closes
  // it, leaving three entries: the template's, b's and c's. Indices read before PackBMP may be
  // stale, so the checks below go through the objects.
  view.RemoveObject(a);
  view.PackBMP();
  EXPECT_EQ(view.GetBitmapCount(), 3);
  EXPECT_TRUE(_BitmapCompareXEx(view.GetObjBitmap(c), &picture));
  EXPECT_TRUE(_BitmapCompareXEx(view.GetObjBitmap(b), &picture));
  EXPECT_EQ(view.GetObjBitmap(-1)->GetWidth(), 64);
  // RemoveAllObjects keeps the template's bitmap as entry 0, count 1.
  view.RemoveAllObjects();
  EXPECT_EQ(view.GetBitmapCount(), 1);
  EXPECT_EQ(view.GetObj(-1)->BitmapIdx, 0);
  EXPECT_EQ(view.GetBitmapRefCount(0), 1);
}

TEST(VectorStore, TextFontAndAngleAccessors) {
  TKelvoraVect view;
  TKVVObject memo = FullRecord(kvkMEMO, 0);
  const int32_t h = view.AddVObject(memo);
  // The carriage return is dropped for good and the three-byte euro sign is stored as the single
  // byte 0x80. The old index and formats go as well, since the index has to match the text's
  // length.
  view.SetObjText(h, "a\r\nb \xe2\x82\xac");
  EXPECT_EQ(view.GetObj(h)->Text, "a\nb \x80");
  EXPECT_EQ(view.GetObjText(h), "a\nb \xe2\x82\xac");
  EXPECT_FALSE(view.GetObj(h)->MemoCharIndex);
  EXPECT_TRUE(view.GetObj(h)->MemoCharInfo.empty());
  // Angles are held in tenths of a degree and cut towards zero, not rounded: 45.57 gives 455 and
  // reads back as 45.5, while -45.57 gives -455, not -456. The character rotation below follows
  // the same rule, from -12.39 to -12.3.
  view.SetObjFontAngle(h, 45.57);
  EXPECT_EQ(view.GetObj(h)->LogFont->lfEscapement, 455);
  EXPECT_DOUBLE_EQ(view.GetObjFontAngle(h), 45.5);
  view.SetObjFontAngle(h, -45.57);
  EXPECT_EQ(view.GetObj(h)->LogFont->lfEscapement, -455);
  view.SetObjTextCurveCharRot(h, -12.39);
  EXPECT_DOUBLE_EQ(view.GetObjTextCurveCharRot(h), -12.3);
  // The face name field has room for 32 characters including the terminator, so the first 31 are
  // kept.
  view.SetObjFontName(h, "A very long face name of more than thirty-one characters");
  EXPECT_EQ(view.GetObjFontName(h), "A very long face name of more t");
  view.SetObjFontStyles(h, TFontStyles{fsBold, fsStrikeOut});
  EXPECT_EQ(view.GetObj(h)->LogFont->lfWeight, 700);
  EXPECT_EQ(view.GetObjFontStyles(h), (TFontStyles{fsBold, fsStrikeOut}));
  TFont font;
  font.Name = "Caf\xc3\xa9";
  font.Color = 0x123456;
  font.Style = TFontStyles{fsItalic};
  font.SetHeight(-25);
  // The whole font is replaced, not merged: the weight falls from 700 to 400 and the escapement
  // from -455 to 0. The font's colour becomes the object's pen colour.
  view.SetObjFont(h, font);
  const LOGFONT& lf = *view.GetObj(h)->LogFont;
  EXPECT_EQ(lf.lfHeight, -25);
  EXPECT_EQ(lf.lfWeight, 400);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfEscapement, 0);
  EXPECT_STREQ(lf.lfFaceName, "Caf\xe9");
  EXPECT_EQ(view.GetObjPenColor(h), 0x123456);
  // A box has no font: font setters change nothing.
  const int32_t box = view.AddVObject(Box(0, 0, 1, 1));
  view.SetObjFontHeight(box, 40);
  EXPECT_EQ(view.GetObjFontHeight(box), 0);
  // Kinds that show text get the template's font when they take it.
  view.SetObjKind(box, kvkRULER);
  EXPECT_EQ(view.GetObjFontName(box), "Arial");
}

TEST(VectorStore, GeometryAndPolylineAccessors) {
  TKelvoraVect view;
  // Both edges count as part of the object, so the width is 19 - 10 + 1 = 10. Setting the left
  // edge moves the box without resizing it, and a height of 2 puts the bottom at 20 + 2 - 1 = 21.
  const int32_t h = view.AddVObject(Box(10, 20, 19, 24));
  EXPECT_EQ(view.GetObjWidth(h), 10);
  view.SetObjLeft(h, 0);
  EXPECT_EQ(view.GetObjRect(h), (TRect{0, 20, 9, 24}));
  view.SetObjHeight(h, 2);
  EXPECT_EQ(view.GetObjRect(h), (TRect{0, 20, 9, 21}));
  const int32_t p = view.AddVObject(FullRecord(kvkPOLYLINE, 0));
  view.SetObjPolylinePoints(p, {{10, 10}, {10, 10}, {30, 20}, {20, 40}});
  EXPECT_EQ(view.GetObjPolylinePointsCount(p), 3);  // the repeated point is skipped
  EXPECT_EQ(view.GetObjRect(p), (TRect{10, 10, 30, 40}));
  // Doubling the rectangle doubles the distances from its corner; halves round to even.
  view.SetObjRect(p, TRect{10, 10, 50, 70});
  EXPECT_EQ(view.GetObjPolylinePoints(p, 2), (TPoint{30, 70}));
  EXPECT_EQ(view.GetObjPolylinePoints(p, 1), (TPoint{50, 30}));
  view.SetObjRect(p, TRect{0, 0, 5, 3});  // zx 0.25, zy 0.1
  EXPECT_EQ(view.GetObjPolylinePoints(p, 2), (TPoint{2, 3}));  // 2.5 -> 2
  EXPECT_EQ(view.GetObjPolylinePoints(p, 1), (TPoint{5, 1}));
  EXPECT_EQ(view.GetObjPolylinePoints(p, 3), TPoint{});
}

TEST(VectorStore, UserDataIsCopied) {
  TKelvoraVect view;
  const int32_t h = view.AddVObject(Box(0, 0, 1, 1));
  uint8_t bytes[4] = {1, 2, 3, 4};
  view.SetObjUserData(h, bytes);
  EXPECT_EQ(view.GetObjUserData(h), bytes);  // length 0: the application's pointer
  // Setting the length is what makes the object copy that many bytes from the stored pointer, so
  // the pointer must be set first and must reach at least that far. The change to bytes[0]
  // afterwards must not show in the copy.
  view.SetObjUserDataLength(h, 4);
  bytes[0] = 9;
  ASSERT_NE(view.GetObjUserData(h), bytes);
  EXPECT_EQ(static_cast<uint8_t*>(view.GetObjUserData(h))[0], 1);
  uint8_t later[2] = {7, 8};
  view.SetObjUserData(h, later);  // releases the copy: no 4 bytes are read from later
  EXPECT_EQ(view.GetObjUserDataLength(h), 0);
  view.SetObjUserDataLength(h, 2);
  EXPECT_EQ(static_cast<uint8_t*>(view.GetObjUserData(h))[1], 8);
}

TEST(VectorStore, AssignThroughTheViewCopiesObjects) {
  TKelvoraVect source, target;
  TKVBitmap picture;
  FillPicture(picture, 3, 3, 5, false);
  TKVVObject record = FullRecord(kvkBITMAP, 0);
  const int32_t h = source.AddVObject(record);
  source.SetObjBitmap(h, &picture);
  source.AddVObject(FullRecord(kvkTEXT, 1));
  source.SetScale(3.0);
  target.AddVObject(Box(0, 0, 1, 1));
  // Assigning through the base type checks that code knowing just a TKelvoraView still copies the
  // objects and the scale, and replaces what the target held.
  TKelvoraView* asView = &target;
  asView->Assign(&source);
  EXPECT_EQ(target.GetObjectsCount(), 2);
  EXPECT_DOUBLE_EQ(target.GetScale(), 3.0);
  EXPECT_EQ(target.GetObjText(1), source.GetObjText(1));
  ASSERT_NE(target.GetObjBitmap(0), nullptr);
  // The target gets a bitmap of its own with equal pixels, counted once in its own table, so the
  // two views do not depend on each other's lifetime.
  EXPECT_NE(target.GetObjBitmap(0), source.GetObjBitmap(h));
  EXPECT_TRUE(_BitmapCompareXEx(target.GetObjBitmap(0), &picture));
  EXPECT_EQ(target.GetBitmapRefCount(target.GetObj(0)->BitmapIdx), 1);
  asView->Assign(nullptr);
  EXPECT_EQ(target.GetObjectsCount(), 0);
  // Copies of the selection only, in selection order.
  source.AddSelObject(1);
  source.AddSelObject(0);
  source.CopySelectedObjectsTo(&target);
  // The text was object 1 in the source but was selected first, so it becomes object 0 here:
  // handles are given out anew and do not carry over.
  EXPECT_EQ(target.GetObjKind(0), kvkTEXT);
  EXPECT_EQ(target.GetObjKind(1), kvkBITMAP);
}

TEST(VectorStore, BitmapFromFile) {
  TKelvoraVect view;
  const int32_t h = view.AddVObject(FullRecord(kvkBITMAP, 0));
  TKVBitmap picture;
  FillPicture(picture, 2, 2, 1, false);
  view.SetObjBitmap(h, &picture);
  // A missing file throws, while a file that exists but holds no image makes the call return
  // false. Either way the object must keep its earlier picture.
  EXPECT_THROW(view.SetObjBitmapFromFile(h, std::string(BRELLWICK_TEST_DATA) + "/png/no such file.png"), Exception);
  EXPECT_TRUE(_BitmapCompareXEx(view.GetObjBitmap(h), &picture));
  const std::string bad = testing::TempDir() + "/vector_not_an_image.png";
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before it is loaded.
  std::ofstream(bad) << "not an image";
  EXPECT_FALSE(view.SetObjBitmapFromFile(h, bad));
  EXPECT_TRUE(_BitmapCompareXEx(view.GetObjBitmap(h), &picture));
  ASSERT_TRUE(view.SetObjBitmapFromFile(h, std::string(BRELLWICK_TEST_DATA) + "/png/g16.png"));
  EXPECT_FALSE(_BitmapCompareXEx(view.GetObjBitmap(h), &picture));
}
