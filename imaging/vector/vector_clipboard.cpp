// The "KELVORA VECT" clipboard block of the selected objects, and undo snapshots of the layer.
#include <cstring>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_codec.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// One pasted object: its record and, for a bitmap object or a memo with a bitmap, the picture.
struct TPasted {
  TKVVObject object;
  bool group = false;
  std::unique_ptr<TKVBitmap> bitmap;
};

// The whole block checked and decoded; throws EKVVDamaged.
std::vector<TPasted> ParseBlock(const std::string& block, const TKVVObject& templ) {
  // The result is built in full before the caller touches the layer, so a block that fails halfway
  // through changes no object and no selection.
  TKVVReader in(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  const uint32_t stated = in.UInt();
  KVVCheckObjectCount(stated);
  // 40 is the fewest bytes a record takes, so a stated count of 1000 needs 40000 bytes still in
  // the block or is refused here, before the loop starts.
  const size_t count = in.Count(stated, 40);
  std::vector<TPasted> pasted;
  for (size_t i = 0; i < count; ++i) {
    TKVVReadRecords records;
    KVVReadRecord(in, uint8_t(KVVVER), templ, records);
    for (TKVVReadRecord& r : records) {
      // The index belongs to the bitmap list of the view that wrote the block and means nothing
      // here; the picture comes from the PNG after the record instead.
      r.object.BitmapIdx = -1;
      pasted.push_back(TPasted{std::move(r.object), r.group, nullptr});
    }
    KVVCheckObjectCount(int64_t(pasted.size()));
    // The record this round began with: with 5 held after adding 2, it is at index 3. The
    // reference is taken after the last push_back, since a growing vector moves its elements.
    TPasted& first = pasted[pasted.size() - records.size()];
    // This test has to agree with ClipboardBlock, which puts a PNG straight after such a record; a
    // mismatch would read picture bytes as the next record.
    if (!first.group && first.object.UsesBitmap()) {
      const size_t length = KVVPngLength(in);
      first.bitmap = KVVDecodePng(in.Here(), length);
      if (!first.bitmap) throw EKVVDamaged{};
      in.Skip(length);
    }
  }
  return pasted;
}

}  // namespace

std::string TKelvoraVect::ClipboardBlock() {
  CopyEditedTextToObject();
  TKVVWriter out;
  // Holds the place of the count, which is known only after the loop has skipped dead handles and
  // bitmap objects without a picture.
  out.UInt(0);
  uint32_t count = 0;
  for (int32_t h : selection_) {
    const PKVVObject o = Live(h);
    if (!o) continue;
    // A copy, because MemoHasBitmap may be cleared below and the live object must keep its own
    // value.
    TKVVObject record = *o;
    TKVBitmap* bitmap = record.UsesBitmap() ? GetBitmap(record.BitmapIdx) : nullptr;
    // The reader demands a PNG after a bitmap record, so one without a picture is left out and not
    // counted.
    if (record.Kind == kvkBITMAP && !bitmap) continue;
    if (record.Kind == kvkMEMO && !bitmap) record.MemoHasBitmap = false;
    KVVWriteRecord(out, h, record);
    if (bitmap) {
      const std::string png = KVVEncodePng(bitmap);
      out.Raw(png.data(), png.size());
    }
    ++count;
  }
  // With 5 handles selected, one dead and one a bitmap object without a picture, the first four
  // bytes become 3.
  std::memcpy(out.bytes.data(), &count, 4);
  return out.bytes;
}

bool TKelvoraVect::ObjCopyToClipboard() {
  // a block its reader would refuse is not put on the clipboard
  CopyEditedTextToObject();
  for (int32_t h : selection_)
    if (const PKVVObject o = Live(h); o && (o->Text.size() > kKVVMaxTextLength || o->Name.size() > kKVVMaxTextLength))
      return false;
  std::string block = ClipboardBlock();
  try {
    Clipboard().SetData({{KVVECTCLIPFORMAT, std::move(block)}});
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TKelvoraVect::ObjCutToClipboard() {
  // Nothing is removed unless the clipboard took the block, so a failed copy does not lose the
  // objects.
  if (!ObjCopyToClipboard()) return;
  if (ObjAutoUndo) ObjSaveUndo();
  RemoveSelected();
}

void TKelvoraVect::ObjPasteFromClipboard(int32_t dx, int32_t dy) {
  std::string block;
  try {
    if (!Clipboard().HasFormat(KVVECTCLIPFORMAT) || !Clipboard().GetData(KVVECTCLIPFORMAT, block)) return;
  } catch (const std::exception&) {
    return;
  }
  std::vector<TPasted> pasted;
  try {
    pasted = ParseBlock(block, template_);
  } catch (const EKVVDamaged&) {
    return;
  } catch (const std::bad_alloc&) {
    return;
  }
  // Taken after the block has parsed and before the selection goes, so the snapshot still holds
  // the objects the paste replaces.
  if (ObjAutoUndo) ObjSaveUndo();
  RemoveSelected();
  for (TPasted& p : pasted) {
    if (p.group) continue;
    const int32_t h = AddVObject(p.object);
    TKVVObject& added = *store_[size_t(h)];
    added.UserData = std::move(p.object.UserData);
    added.UserDataLength = p.object.UserDataLength;
    // Added in 64 bits and then narrowed, as 2147483640 + 20 would overflow an int32. A polyline's
    // points need no shift: KVPolylineBitmapPoint places them relative to x1 and y1.
    added.x1 = KVSaturate32(int64_t(added.x1) + dx);
    added.x2 = KVSaturate32(int64_t(added.x2) + dx);
    added.y1 = KVSaturate32(int64_t(added.y1) + dy);
    added.y2 = KVSaturate32(int64_t(added.y2) + dy);
    if (p.bitmap) SetObjBitmapNU(h, p.bitmap.get());
    AddSelObjectNS(h);
  }
  Update();
}

// ---- undo ----

bool TKelvoraVect::ObjSaveUndo() {
  auto snapshot = UndoSnapshot();
  if (!snapshot) return false;
  PushUndo(std::move(snapshot));
  return true;
}

// The objects as a stream; nil, and OnUndoNotKept raised, for a view past what a stream carries.
std::unique_ptr<TMemoryStream> TKelvoraVect::UndoSnapshot() {
  auto snapshot = std::make_unique<TMemoryStream>();
  try {
    SaveToStreamKVV(*snapshot);
  } catch (const EWriteError&) {
    if (OnUndoNotKept) OnUndoNotKept(this);
    return nullptr;
  }
  return snapshot;
}

// The oldest snapshots make room at the limit.
void TKelvoraVect::PushUndo(std::unique_ptr<TMemoryStream> snapshot) {
  while (int32_t(undo_.size()) >= objUndoLimit_) undo_.erase(undo_.begin());
  // With a limit of 5 and 5 snapshots held, the front one has gone by now, and the newest sits at
  // the back, where ObjUndoAt counts from.
  undo_.push_back(std::move(snapshot));
}

void TKelvoraVect::ObjUndoAt(int32_t n) {
  if (n < 0 || n >= int32_t(undo_.size())) return;
  // n counts back from the newest: with 3 snapshots held, 0 reads undo_[2] and 2 reads undo_[0].
  // The snapshot stays in the list, so it has to be rewound before each load.
  TMemoryStream& snapshot = *undo_[undo_.size() - 1 - size_t(n)];
  snapshot.SetPosition(0);
  LoadFromStreamKVV(snapshot);
}

void TKelvoraVect::ObjClearUndo() {
  // Drops the newest snapshot alone; ObjClearAllUndo empties the list.
  if (!undo_.empty()) undo_.pop_back();
}

void TKelvoraVect::ObjClearAllUndo() { undo_.clear(); }
