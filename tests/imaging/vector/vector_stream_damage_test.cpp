// Damaged KVV streams: cut short, bytes flipped, hostile counts, deep kvkNONE nesting and a zlib
// bomb are refused with the objects, handles and bitmap table as they were.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <random>

#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_codec.h"
#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/support/allocation_watch.h"

namespace {

std::string Deflate(const std::string& bytes) {
  uLongf size = compressBound(uLong(bytes.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()));
  out.resize(size);
  return out;
}

// A version 'K' stream: header, scale 1, the entries given (N counted by the caller) and the
// deflated list.
std::string Stream(uint32_t entries, const std::string& table, const std::string& list) {
  TKVVWriter w;
  w.Raw("KVVK", 4);
  w.UInt(0);
  w.Double(1.0);
  w.UInt(entries);
  return w.bytes + table + Deflate(list);
}

std::string List(uint32_t count, const std::string& records) {
  TKVVWriter w;
  w.UInt(count);
  return w.bytes + records;
}

// A minimal version 'K' record of the kind written field by field; the count named by huge is
// INT32_MAX (UINT32_MAX for unsigned ones).
std::string Record(TKVVObjectKind k, const std::string& huge = "", int32_t bitmapIdx = -1) {
  TKVVWriter w;
  auto count = [&](const char* field) { w.Int(huge == field ? INT32_MAX : 0); };
  w.Int(0);
  w.Int(1), w.Int(2), w.Int(30), w.Int(40);
  w.Byte(k);
  w.Byte(0), w.Double(3.0), w.Int(0), w.Int(0);
  count("name");
  w.Int(0);
  w.Int(0), w.Byte(0), w.Int(1);
  w.Int(0), w.Byte(1);
  w.Byte(15);
  w.Int(255);
  w.Byte(0);
  count("user");
  if (k == kvkNONE) {
    w.UInt(huge == "nested" ? UINT32_MAX : 0);
    return w.bytes;
  }
  if (k == kvkLINELABEL) w.Int(0), w.Byte(0), w.Byte(1);
  if (k == kvkLINE || k == kvkLINELABEL) w.Byte(0), w.Byte(0), w.Int(10), w.Int(20);
  if (k == kvkARC) w.Double(0), w.Double(1);
  if (k == kvkBITMAP) {
    w.Int(bitmapIdx), w.Byte(0);
    count("text");
  }
  if (k == kvkTEXT || k == kvkLINELABEL) {
    w.Byte(0), w.Byte(0);
    count("text");
    w.Byte(0);
    count("curve");
  }
  if (k == kvkMEMO) {
    if (huge == "index") {
      w.String("ab");
      w.Byte(0), w.Byte(1);
      w.Int(0), w.Int(5);  // a format past the one stored
      w.UInt(1);
      w.Raw(std::string(sizeof(TKVCharInfo), '\0').data(), sizeof(TKVCharInfo));
    } else {
      count("text");
      w.Byte(0), w.Byte(1);
      w.UInt(huge == "charinfo" ? UINT32_MAX : 0);
    }
    w.Byte(1), w.Byte(0), w.Int(0), w.Int(0), w.Byte(0), w.Byte(0), w.Int(0);
    w.Byte(bitmapIdx != -1);
    if (bitmapIdx != -1) w.Int(bitmapIdx), w.Byte(0);
    w.Double(0), w.Double(0), w.Double(0), w.Double(0);
  }
  w.Byte(1);
  if (k == kvkRULER) w.Byte(0), w.Byte(2), w.Byte(0);
  if (k == kvkPOLYLINE) {
    count("points");
    w.Int(0), w.Int(0), w.Int(0), w.Int(0), w.Byte(0);
  }
  if (k == kvkANGLE) {
    for (int i = 0; i < 6; ++i) w.Int(i);
    w.Byte(0);
  }
  return w.bytes;
}

// head, then a zlib stream of count copies of unit, deflated a chunk at a time.
std::string DeflatedRepeats(const std::string& head, const std::string& unit, size_t count) {
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  std::string chunk;
  for (size_t i = 0; i < 4096; ++i) chunk += unit;
  std::string out(1 << 16, '\0'), result;
  size_t left = count;
  auto feed = [&](const std::string& bytes, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      deflate(&z, flush);
      result.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  for (; left > 4096; left -= 4096) feed(chunk, Z_NO_FLUSH);
  feed(chunk.substr(0, left * unit.size()), Z_FINISH);
  deflateEnd(&z);
  return result;
}

// A version-'1' stream of boxes: "KVV1", the length, scale 1 as int32, no bitmaps, then the list
// of 40-byte records (corners, kind 2, no name, ID, pen colour, style and width, brush colour
// and style, style bits).
std::string Version1Boxes(uint32_t count) {
  TKVVWriter head, list, box;
  head.Raw("KVV1", 4), head.UInt(0), head.Int(1), head.UInt(0);
  list.UInt(count);
  box.Int(1), box.Int(2), box.Int(30), box.Int(40), box.Byte(kvkBOX), box.Int(0), box.Int(7);
  box.Int(0), box.Byte(0), box.Int(1), box.Int(0xFFFFFF), box.Byte(1), box.Byte(15);
  return head.bytes + DeflatedRepeats(list.bytes, box.bytes, count);
}

// A view with a few objects under handles 0..n-1 and a picture, to see that nothing changes.
struct TTarget {
  TKelvoraVect view;
  std::unique_ptr<TLayerState> before;
  TTarget() {
    view.AddVObject(FullRecord(kvkTEXT, 1));
    TKVBitmap picture;
    FillPicture(picture, 3, 2, 4, true);
    view.SetObjBitmap(view.AddVObject(FullRecord(kvkBITMAP, 2)), &picture);
    view.AddSelObject(0);
    before = std::make_unique<TLayerState>(view);
  }
  bool Unchanged() { return TLayerState(view) == *before && view.GetSelObjectsCount() == 1; }
};

}  // namespace

TEST(VectorStreamDamage, HandWrittenRecordsOfEveryKindLoad) {
  // The records the damage cases start from are sound: each kind loads as it stands.
  for (int k = kvkLINE; k <= kvkLINELABEL; ++k) {
    TKelvoraVect view;
    const std::string bytes = Stream(0, "", List(2, Record(kvkNONE) + Record(TKVVObjectKind(k))));
    ASSERT_TRUE(LoadKVV(view, bytes)) << k;
    EXPECT_EQ(view.GetObjectsCount(), 1) << k;
    EXPECT_EQ(view.GetObjKind(0), k);
  }
}

TEST(VectorStreamDamage, HugeCountsOfEachKind) {
  struct Case {
    TKVVObjectKind kind;
    const char* huge;
  };
  const Case cases[] = {
      {kvkLINE, "name"},   {kvkBOX, "user"},     {kvkNONE, "nested"},  {kvkTEXT, "text"},
      {kvkTEXT, "curve"},  {kvkBITMAP, "text"},  {kvkMEMO, "text"},    {kvkMEMO, "charinfo"},
      {kvkMEMO, "index"},  {kvkPOLYLINE, "points"}, {kvkLINELABEL, "curve"},
  };
  TTarget target;
  for (const Case& c : cases) {
    EXPECT_FALSE(LoadKVV(target.view, Stream(0, "", List(1, Record(c.kind, c.huge))))) << c.kind << c.huge;
    EXPECT_TRUE(target.Unchanged()) << c.kind << c.huge;
  }
  // Huge object and table counts, a table entry that is no PNG, a PNG chunk longer than the stream.
  const std::string line = Record(kvkLINE);
  TKVVWriter chunk;
  chunk.Raw("\x89PNG\r\n\x1a\n", 8);
  chunk.Raw("\x7f\xff\xff\xff" "IHDR", 8);
  const std::string streams[] = {
      Stream(0, "", List(UINT32_MAX, line)),
      Stream(UINT32_MAX, "", List(1, line)),
      Stream(1, std::string("\x01\0\0\0", 4) + "not a png", List(1, line)),
      Stream(1, std::string("\x01\0\0\0", 4) + chunk.bytes, List(1, line)),
  };
  for (const std::string& bytes : streams) {
    EXPECT_FALSE(LoadKVV(target.view, bytes));
    EXPECT_TRUE(target.Unchanged());
  }
}

TEST(VectorStreamDamage, BitmapIndexMustNameAStoredImage) {
  TKelvoraVect source;
  AddEveryKind(source);
  const std::string good = SaveKVV(source);
  // The table of that stream (the template's empty entry, two pictures) with records of our own.
  uint32_t entries = 0;
  std::memcpy(&entries, good.data() + 16, 4);
  ASSERT_EQ(entries, 3u);
  TKVVReader in(reinterpret_cast<const uint8_t*>(good.data()) + 20, good.size() - 20);
  for (uint32_t i = 0; i < entries; ++i)
    if (in.UInt() > 0) in.Skip(KVVPngLength(in));
  const std::string table = good.substr(20, in.Position());
  TTarget target;
  for (int32_t index : {0, 3, 1000, -2, INT32_MIN}) {
    EXPECT_FALSE(LoadKVV(target.view, Stream(entries, table, List(1, Record(kvkBITMAP, "", index))))) << index;
    EXPECT_FALSE(LoadKVV(target.view, Stream(entries, table, List(1, Record(kvkMEMO, "", index))))) << index;
    EXPECT_TRUE(target.Unchanged());
  }
  // In range it loads, and -1 is a bitmap object without a picture.
  TKelvoraVect view;
  ASSERT_TRUE(LoadKVV(view, Stream(entries, table, List(3, Record(kvkBITMAP, "", 1) + Record(kvkMEMO, "", 1) +
                                                                Record(kvkBITMAP, "", -1)))));
  EXPECT_EQ(view.GetObj(0)->BitmapIdx, view.GetObj(1)->BitmapIdx);
  EXPECT_EQ(view.GetBitmapRefCount(view.GetObj(0)->BitmapIdx), 2);
  EXPECT_EQ(view.GetObjBitmap(2), nullptr);
  // The entry no object took is not kept.
  EXPECT_EQ(view.GetBitmap(2), nullptr);
}

TEST(VectorStreamDamage, DeepNestingAndZlibBomb) {
  TTarget target;
  std::string nested;
  TKVVWriter group;
  group.Raw(Record(kvkNONE).data(), Record(kvkNONE).size() - 4);
  group.UInt(1);
  for (int i = 0; i < 100000; ++i) nested += group.bytes;
  nested += Record(kvkLINE);
  EXPECT_FALSE(LoadKVV(target.view, Stream(0, "", List(1, nested))));
  EXPECT_TRUE(target.Unchanged());
  // A few levels are read: each nested record is an object of its own.
  TKelvoraVect view;
  ASSERT_TRUE(LoadKVV(view, Stream(0, "", List(1, group.bytes + group.bytes + Record(kvkBOX)))));
  EXPECT_EQ(view.GetObjectsCount(), 1);
  // 300 MiB of zeros deflated into a few hundred KiB.
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 9), Z_OK);
  std::string bomb(1 << 20, '\0');
  const std::string zeros(1 << 20, '\0');
  std::string out;
  for (int i = 0; i < 300; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = uInt(zeros.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(bomb.data());
      z.avail_out = uInt(bomb.size());
      deflate(&z, i == 299 ? Z_FINISH : Z_NO_FLUSH);
      out.append(bomb.data(), bomb.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  TKVVWriter head;
  head.Raw("KVVK", 4), head.UInt(0), head.Double(1.0), head.UInt(0);
  EXPECT_FALSE(LoadKVV(target.view, head.bytes + out));
  EXPECT_TRUE(target.Unchanged());
}

TEST(VectorStreamDamage, StreamCutAtEachByte) {
  TKelvoraVect source;
  AddEveryKind(source);
  const std::string bytes = SaveKVV(source);
  TTarget target;
  for (size_t length = 0; length < bytes.size(); ++length) {
    ASSERT_FALSE(LoadKVV(target.view, bytes.substr(0, length))) << length;
    ASSERT_TRUE(target.Unchanged()) << length;
  }
}

TEST(VectorStreamDamage, FlippedBytes) {
  TKelvoraVect source;
  AddEveryKind(source);
  const std::string bytes = SaveKVV(source);
  // The deflated list starts after the last PNG's IEND chunk.
  const size_t listStart = bytes.rfind("IEND") + 8;
  TTarget target;
  std::mt19937 random(1234);
  int refused = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string damaged = bytes;
    const size_t at = random() % damaged.size();
    damaged[at] = char(damaged[at] ^ (1 + random() % 255));
    const bool loaded = LoadKVV(target.view, damaged);
    // A change in the deflated list fails its checksum unless it codes the same bytes (unused
    // code lengths, the header's level bits).
    if (at >= listStart && loaded) {
      ASSERT_EQ(SaveKVV(target.view), bytes) << at;
    }
    if (loaded) {
      ASSERT_TRUE(LoadKVV(target.view, target.before->bytes));
      target.view.AddSelObject(0);
    } else {
      ++refused;
    }
    ASSERT_TRUE(target.Unchanged()) << at;
  }
  EXPECT_GT(refused, 1000);
}

TEST(VectorStreamDamage, MoreObjectsThanTheBudgetAreRefusedBeforeTheyAreRead) {
  // 6,710,886 boxes deflate to about 780 KB and would inflate to 256 MiB of records.
  const std::string many = Version1Boxes(6710886);
  ASSERT_LT(many.size(), 1000000u);
  TTarget target;
  TAllocationWatch watch;
  EXPECT_FALSE(LoadKVV(target.view, many));
  const int64_t largest = watch.Largest();
  EXPECT_TRUE(target.Unchanged());
  if (largest >= 0) EXPECT_LT(largest, int64_t(1) << 20) << "the list was inflated";
  // One over the budget is refused; the budget itself loads.
  EXPECT_FALSE(LoadKVV(target.view, Version1Boxes(uint32_t(kKVVMaxObjects) + 1)));
  EXPECT_TRUE(target.Unchanged());
  // The budget loads, its records and objects held under 100 MB at once.
  const std::string budget = Version1Boxes(uint32_t(kKVVMaxObjects));
  TKelvoraVect view;
  int64_t peak;
  {
    TAllocationWatch budgetWatch;
    ASSERT_TRUE(LoadKVV(view, budget));
    peak = budgetWatch.PeakHeld();
  }
  if (peak >= 0) {
    EXPECT_LT(peak, int64_t(100) << 20);
  }
  EXPECT_EQ(size_t(view.GetObjectsCount()), kKVVMaxObjects);
  EXPECT_EQ(view.GetObjRect(int32_t(kKVVMaxObjects) - 1), (TRect{1, 2, 30, 40}));
  // A view holding one more writes no stream.
  TKVVObject box;
  box.Kind = kvkBOX;
  view.AddVObject(box);
  TMemoryStream refused;
  EXPECT_THROW(view.SaveToStreamKVV(refused), EWriteError);
  EXPECT_EQ(refused.GetSize(), 0);
}

TEST(VectorStreamDamage, ClipboardBlockOfMoreObjectsThanTheBudgetIsRefused) {
  TMemoryClipboard clipboard;
  SetClipboard(&clipboard);
  const std::string box = Record(kvkBOX);
  for (const bool groupOverBudget : {false, true}) {
    TKVVWriter block;
    std::string records;
    if (groupOverBudget) {
      // One group whose members pass the budget.
      block.UInt(1);
      const std::string group = Record(kvkNONE);
      records = group.substr(0, group.size() - 4);
      TKVVWriter members;
      members.UInt(uint32_t(kKVVMaxObjects));
      records += members.bytes;
    } else {
      block.UInt(uint32_t(kKVVMaxObjects) + 1);
    }
    for (size_t i = 0; i <= kKVVMaxObjects; ++i) records += box;
    clipboard.SetData({{KVVECTCLIPFORMAT, block.bytes + records}});
    TTarget target;
    target.view.ObjAutoUndo = true;
    target.view.ObjPasteFromClipboard(0, 0);
    EXPECT_TRUE(target.Unchanged()) << groupOverBudget;
    EXPECT_EQ(target.view.GetObjUndoCount(), 0) << groupOverBudget;
  }
  SetClipboard(nullptr);
}

namespace {
// A version 'K' stream of polylines holding the given numbers of points.
std::string Polylines(const std::vector<size_t>& counts) {
  const std::string record = Record(kvkPOLYLINE);
  // The record ends with the point count, the box and the closed flag.
  const std::string head = record.substr(0, record.size() - 21);
  std::string records;
  for (const size_t n : counts) {
    TKVVWriter w;
    w.Int(int32_t(n));
    for (size_t i = 0; i < n; ++i) w.Int(int32_t(i % 2)), w.Int(int32_t(i % 3));
    w.Int(0), w.Int(0), w.Int(1), w.Int(2), w.Byte(0);
    records += head + w.bytes;
  }
  return Stream(0, "", List(uint32_t(counts.size()), records));
}
}  // namespace

// All the polylines of a stream together hold at most the points budget; past it the stream is
// refused before the points are read, and a view holding more writes no stream.
TEST(VectorStreamDamage, PolylinePointsPastTheBudgetAreRefused) {
  constexpr size_t budget = kKVVMaxPolylinePoints;
  TTarget target;
  for (const auto& counts : {std::vector<size_t>{budget + 1}, std::vector<size_t>{budget / 2, budget / 2 + 1}}) {
    EXPECT_FALSE(LoadKVV(target.view, Polylines(counts))) << counts.size();
    EXPECT_TRUE(target.Unchanged());
  }
  TKelvoraVect view;
  ASSERT_TRUE(LoadKVV(view, Polylines({budget / 2, budget / 2})));
  ASSERT_EQ(view.GetObjectsCount(), 2);
  EXPECT_EQ(size_t(view.GetObjPolylinePointsCount(1)), budget / 2);
  EXPECT_EQ(view.GetObj(1)->PolylinePoints.back(), (TPoint{1, int32_t((budget / 2 - 1) % 3)}));
  TMemoryStream written;
  view.SaveToStreamKVV(written);
  view.AddPolyLinePoint(1, 7, 7);
  TMemoryStream refused;
  EXPECT_THROW(view.SaveToStreamKVV(refused), EWriteError);
  EXPECT_EQ(refused.GetSize(), 0);
}

// A polyline counting more points than the budget is refused from its count, before the points
// it claims are inflated; one at the budget loads, its points' bytes held a few times at most.
TEST(VectorStreamDamage, PolylinePointsPastTheBudgetAreRefusedBeforeTheyAreInflated) {
  const std::string record = Record(kvkPOLYLINE);
  const std::string head = record.substr(0, record.size() - 21);
  TKVVWriter header, point;
  header.Raw("KVVK", 4), header.UInt(0), header.Double(1.0), header.UInt(0);
  point.Int(3), point.Int(4);
  // Past the budget; and at the budget with only a few thousand points' bytes, whose room follows
  // the bytes the stream holds, not the count it claims.
  for (const auto& [count, held] : {std::pair{kKVVMaxPolylinePoints + 1, kKVVMaxPolylinePoints + 1},
                                    {size_t(33000000), size_t(33000000)},
                                    {kKVVMaxPolylinePoints, size_t(3000)}}) {
    TKVVWriter list;
    list.UInt(1);
    list.Raw(head.data(), head.size());
    list.Int(int32_t(count));
    const std::string stream = header.bytes + DeflatedRepeats(list.bytes, point.bytes, held);
    TTarget target;
    int64_t peak;
    {
      TAllocationWatch watch;
      EXPECT_FALSE(LoadKVV(target.view, stream)) << count;
      peak = watch.PeakHeld();
    }
    if (peak >= 0) {
      EXPECT_LT(peak, int64_t(stream.size()) + (int64_t(4) << 20)) << count;
    }
    EXPECT_TRUE(target.Unchanged());
  }
  const std::string budget = Polylines({kKVVMaxPolylinePoints});
  TKelvoraVect view;
  int64_t peak;
  {
    TAllocationWatch watch;
    ASSERT_TRUE(LoadKVV(view, budget));
    peak = watch.PeakHeld();
  }
  // the points once, their room taken at once, and a small inflating window
  const int64_t pointBytes = int64_t(kKVVMaxPolylinePoints) * 8;
  if (peak >= 0) {
    EXPECT_LT(peak, pointBytes + (int64_t(4) << 20));
  }
  ASSERT_EQ(size_t(view.GetObjPolylinePointsCount(0)), kKVVMaxPolylinePoints);
  EXPECT_EQ(view.GetObj(0)->PolylinePoints.back(), (TPoint{1, int32_t((kKVVMaxPolylinePoints - 1) % 3)}));
  EXPECT_EQ(view.GetObj(0)->PolylineBox, (TRect{0, 0, 1, 2}));
}

// A view past what a stream carries (built by code, not read) still takes presses and edits: it
// keeps no undo snapshot rather than failing them.
TEST(VectorStreamDamage, AViewPastTheStreamBudgetsStillTakesPressesAndEdits) {
  struct TPressedView : TKelvoraVect {
    using TKelvoraVect::MouseDown;
    using TKelvoraVect::MouseUp;
  } view;
  view.GetKVBitmap()->Allocate(64, 64, kv24RGB);
  view.GetKVBitmap()->Fill(0xFFFFFF);
  TKVVObject line;
  line.Kind = kvkPOLYLINE;
  line.x1 = 0, line.y1 = 0, line.x2 = 40, line.y2 = 40;
  line.PolylineBox = TRect{0, 0, 40, 40};
  line.PolylinePoints.assign(kKVVMaxPolylinePoints + 1, TPoint{0, 0});
  line.PolylinePoints.back() = TPoint{40, 40};
  view.AddVObject(line);
  TMemoryStream stream;
  EXPECT_THROW(view.SaveToStreamKVV(stream), EWriteError);
  EXPECT_NO_THROW(view.ObjSaveUndo());
  EXPECT_EQ(view.GetObjUndoCount(), 0);
  view.ObjAutoUndo = true;
  EXPECT_NO_THROW(view.MouseDown(mbLeft, TShiftState{}, 5, 5));
  EXPECT_NO_THROW(view.MouseUp(mbLeft, TShiftState{}, 5, 5));
  EXPECT_EQ(view.GetObjectsCount(), 1);
}

// A text longer than a stream carries is refused from its length, before its bytes are inflated:
// a memo claiming 250,000,000 characters in a stream of some 250 KB; one at the limit loads.
TEST(VectorStreamDamage, TextsPastTheLimitAreRefusedBeforeTheyAreInflated) {
  const std::string plain = Record(kvkMEMO), marked = Record(kvkMEMO, "text");
  size_t at = 0;
  while (plain[at] == marked[at]) ++at;  // the text's length
  const std::string head = plain.substr(0, at);
  std::string tail = plain.substr(at + 4);
  tail[1] = 0;  // no index of formats, which would take four bytes a character
  TKVVWriter header;
  header.Raw("KVVK", 4), header.UInt(0), header.Double(1.0), header.UInt(0);
  const std::string unit(64, 'a');
  const size_t limit = size_t(1) << 20;  // a literal: the test pins the limit's value
  for (const int64_t length : {int64_t(limit) + 64, int64_t(250000000)}) {
    TKVVWriter list;
    list.UInt(1);
    list.Raw(head.data(), head.size());
    list.Int(int32_t(length));
    // Just past the limit the record is whole, tail and all: only the limit refuses it.
    const bool whole = length < (int64_t(limit) << 1);
    const std::string stream = whole ? header.bytes + Deflate(list.bytes + std::string(size_t(length), 'a') + tail)
                                     : header.bytes + DeflatedRepeats(list.bytes, unit, size_t(length / 64));
    TTarget target;
    int64_t peak;
    {
      TAllocationWatch watch;
      EXPECT_FALSE(LoadKVV(target.view, stream)) << length;
      peak = watch.PeakHeld();
    }
    if (peak >= 0) {
      EXPECT_LT(peak, int64_t(stream.size()) + (int64_t(4) << 20)) << length;
    }
    EXPECT_TRUE(target.Unchanged());
  }
  TKVVWriter list;
  list.UInt(1);
  list.Raw(head.data(), head.size());
  list.Int(int32_t(limit));
  const std::string stream =
      header.bytes + Deflate(list.bytes + std::string(limit, 'b') + tail);
  TKelvoraVect view;
  ASSERT_TRUE(LoadKVV(view, stream));
  EXPECT_EQ(view.GetObj(0)->Text, std::string(limit, 'b'));
}
