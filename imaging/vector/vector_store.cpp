// The object store, drawing order, selection list, bitmap table and copies between views.
#include <algorithm>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/image_compare.h"
#include "imaging/vector/vector_view.h"
#include "platform/bitmap.h"
#include "platform/codepage_1252.h"

namespace {
// Kinds whose corners are kept sorted, x1 <= x2 and y1 <= y2. The four left out run from one end
// to another, and sorting their ends would turn them round or mirror them.
bool Normalised(TKVVObjectKind kind) {
  return kind != kvkLINE && kind != kvkRULER && kind != kvkPOLYLINE && kind != kvkLINELABEL;
}
}  // namespace

// ---- handles ----

int32_t TKelvoraVect::Resolve(int32_t hobj) const {
  // -2 stands for the last slot. DropObject trims empty slots from the end, so that slot holds an
  // object. With an empty store the result is -4, which Live refuses.
  if (hobj == -2) return store_.empty() ? -4 : int32_t(store_.size()) - 1;
  return hobj;
}

// The object behind a handle: the template for -1, null for a removed object or one out of range.
// Objects are held by pointer, so the result stays valid while others are added, until its own
// object is removed.
PKVVObject TKelvoraVect::Live(int32_t hobj) {
  if (hobj == -1) return &template_;
  hobj = Resolve(hobj);
  if (hobj < 0 || hobj >= int32_t(store_.size())) return nullptr;
  return store_[size_t(hobj)].get();
}

PKVVObject TKelvoraVect::GetObj(int32_t hobj) { return Live(hobj); }

// The template is not part of the drawing, so a change to it needs no repaint.
void TKelvoraVect::RepaintFor(int32_t hobj) {
  if (hobj != -1) Update();
}

// ---- store ----

int32_t TKelvoraVect::AddVObject(const TKVVObject& record) { return AdoptVObject(std::make_unique<TKVVObject>(record)); }

int32_t TKelvoraVect::AddVObject(TKVVObject&& record) {
  return AdoptVObject(std::make_unique<TKVVObject>(std::move(record)));
}

// The object keeps the owned data its kind uses; the user data and the bitmap come separately.
int32_t TKelvoraVect::AdoptVObject(std::unique_ptr<TKVVObject> object) {
  TKVVObject& o = *object;
  const TKVVObjectKind k = o.Kind;
  const bool usesBitmap = o.UsesBitmap();
  // The index is set aside and cleared because this record holds no reference in the table yet;
  // otherwise SetObjBitmapIdxNU below would first release one that was never counted.
  const int32_t bitmapIdx = o.BitmapIdx;
  o.BitmapIdx = -1;
  const bool text = k == kvkTEXT || k == kvkLINELABEL;
  if (!text && k != kvkMEMO) o.Text.clear();
  if (!text && k != kvkMEMO && k != kvkRULER && k != kvkANGLE) o.LogFont.reset();
  if (!text) o.CurvePoints.clear();
  if (k == kvkMEMO && o.MemoCharIndex) {
    // One entry for each byte of the text and one for its end: "abc" gets 4. Missing entries are
    // filled with 0.
    o.MemoCharIndex->resize(o.Text.size() + 1, 0);
  } else {
    o.MemoCharIndex.reset();
    o.MemoCharInfo.clear();
  }
  o.ScreenPoints.clear();
  // User data is dropped here for every kind. CopyObjectTo, AdoptLayer and ReadObj put it back
  // after the object is stored.
  o.UserData.clear();
  o.UserPointer = nullptr;
  o.UserDataLength = 0;
  if (Normalised(k)) {
    // A box dragged from right to left, x1 = 50 and x2 = 10, is stored as 10 and 50. Each axis is
    // sorted by itself.
    if (o.x1 > o.x2) std::swap(o.x1, o.x2);
    if (o.y1 > o.y2) std::swap(o.y1, o.y2);
  }
  if (k != kvkPOLYLINE) {
    o.PolylinePoints.clear();
    o.PolylineBox = TRect{};
  }
  // The handle is the slot's number. New objects go to the end and do not fill gaps, but a number
  // trimmed from the end by DropObject is given out again.
  const int32_t handle = int32_t(store_.size());
  store_.push_back(std::move(object));
  order_.push_back(handle);
  // Comes after the object is in the store, since the call finds it by its handle.
  if (usesBitmap) SetObjBitmapIdxNU(handle, bitmapIdx);
  return handle;
}

// The new object is a copy of the template, placed in front of the others.
int32_t TKelvoraVect::AddNewObject() {
  const int32_t handle = AddVObject(template_);
  Update();
  return handle;
}

void TKelvoraVect::RemoveObject(int32_t hobj) { RemoveObjectEx(hobj, true); }

// Drops one object and reports the change. With snapshot set and ObjAutoUndo on, the undo copy is
// taken first, while the object is still there. The template cannot be removed: negative handles
// end here.
void TKelvoraVect::RemoveObjectEx(int32_t hobj, bool snapshot) {
  hobj = Resolve(hobj);
  if (hobj < 0 || !Live(hobj)) return;
  CancelInteracts();
  if (!Live(hobj)) return;  // an unfinished insertion, dropped by the cancel
  if (snapshot && ObjAutoUndo) ObjSaveUndo();
  DropObject(hobj);
  DoVectorialChanged();
  Update();
}

// Leaves the slot empty when it lies inside the store, so the other handles keep their meaning. Of
// slots 0 to 2, removing 1 leaves a gap; removing 2 afterwards trims both and leaves one slot.
void TKelvoraVect::DropObject(int32_t hobj) {
  UnSelObject(hobj);
  // Gives the bitmap reference back, which must happen while the record still holds its index.
  RemoveVObjData(*store_[size_t(hobj)]);
  store_[size_t(hobj)].reset();
  // The handle must leave the drawing order too: the loops over order_ use the slot without a null
  // test.
  RemoveVObject(hobj);
  while (!store_.empty() && !store_.back()) store_.pop_back();
}

// Each round takes the front handle, and dropping that object also takes it off the selection,
// which ends the loop. No undo snapshot is taken on this path.
void TKelvoraVect::RemoveSelected() {
  while (!selection_.empty()) RemoveObjectEx(selection_.front(), false);
}

void TKelvoraVect::RemoveAllObjects() {
  CancelInteracts();
  if (ObjAutoUndo) ObjSaveUndo();
  order_.clear();
  selection_.clear();
  store_.clear();
  std::unique_ptr<TKVBitmap> kept;
  // The template outlives the objects, so its bitmap is lifted out before the table is cleared and
  // comes back as entry 0 with a count of 1.
  if (template_.BitmapIdx >= 0 && template_.BitmapIdx < int32_t(bitmaps_.size()))
    kept = std::move(bitmaps_[size_t(template_.BitmapIdx)].Bitmap);
  bitmaps_.clear();
  template_.BitmapIdx = -1;
  if (kept) {
    bitmaps_.push_back(TKVVBitmap{std::move(kept), 1});
    template_.BitmapIdx = 0;
  }
  DoVectorialChanged();
  Update();
}

// Takes the handle out of the drawing order and leaves the store alone; the reordering methods use
// it before inserting the handle again.
void TKelvoraVect::RemoveVObject(int32_t hobj) {
  const auto at = std::find(order_.begin(), order_.end(), hobj);
  if (at != order_.end()) order_.erase(at);
}

void TKelvoraVect::RemoveVObjData(TKVVObject& record) {
  FreeBitmap(record.BitmapIdx);
  // With the index at -1, a second call on the same record does not release the bitmap twice.
  record.BitmapIdx = -1;
  record.Name.clear();
  record.LogFont.reset();
  RemoveMemoTextData(record);
  record.CurvePoints.clear();
  record.PolylinePoints.clear();
  record.PolylineBox = TRect{};
  record.ScreenPoints.clear();
  record.SoftShadow = TKVVSoftShadow{};
  record.UserData.clear();
  record.UserDataLength = 0;
}

void TKelvoraVect::RemoveMemoTextData(TKVVObject& record) {
  record.Text.clear();
  record.MemoCharIndex.reset();
  record.MemoCharInfo.clear();
}

void TKelvoraVect::RemoveVObjDataAll() {
  for (int32_t h : order_)
    if (store_[size_t(h)]) RemoveVObjData(*store_[size_t(h)]);
  order_.clear();
}

// ---- drawing order and lookups ----

int32_t TKelvoraVect::GetObjFromIndex(int32_t index) const {
  // Index 0 is the object at the back. The -1 for a bad index is also the template's handle, so
  // test the result before using it.
  return index >= 0 && index < int32_t(order_.size()) ? order_[size_t(index)] : -1;
}

int32_t TKelvoraVect::GetObjPos(int32_t hobj) const {
  const auto at = std::find(order_.begin(), order_.end(), Resolve(hobj));
  return at == order_.end() ? -1 : int32_t(at - order_.begin());
}

// Puts the object just in front of reference, or in front of all when reference is negative or not
// in the order.
void TKelvoraVect::SetObjFrontOf(int32_t hobj, int32_t reference) {
  hobj = Resolve(hobj);
  if (hobj < 0 || !Live(hobj)) return;
  const bool toFront = reference < 0 || GetObjPos(reference) < 0;
  RemoveVObject(hobj);
  if (toFront)
    order_.push_back(hobj);
  else
    ReInsertVObject(hobj, GetObjPos(reference) + 1);
  Update();
}

void TKelvoraVect::SetObjBackTo(int32_t hobj, int32_t reference) {
  hobj = Resolve(hobj);
  if (hobj < 0 || !Live(hobj)) return;
  const bool toBack = reference < 0 || GetObjPos(reference) < 0;
  RemoveVObject(hobj);
  // Inserting at the reference's own position pushes it one forward, so the object ends up just
  // behind it.
  ReInsertVObject(hobj, toBack ? 0 : GetObjPos(reference));
  Update();
}

void TKelvoraVect::ReInsertVObject(int32_t hobj, int32_t position) {
  position = std::clamp(position, 0, int32_t(order_.size()));
  order_.insert(order_.begin() + position, hobj);
}

int32_t TKelvoraVect::GetObjFromName(const std::string& name) const {
  // Names are held in code page 1252, so the UTF-8 name is converted before comparing. The search
  // runs from the front, so of several objects with one name the frontmost is found.
  const std::string stored = Utf8ToCp1252(name);
  for (auto at = order_.rbegin(); at != order_.rend(); ++at)
    if (store_[size_t(*at)]->Name == stored) return *at;
  return -1;
}

int32_t TKelvoraVect::GetObjFromID(int32_t id) const {
  for (auto at = order_.rbegin(); at != order_.rend(); ++at)
    if (store_[size_t(*at)]->ID == id) return *at;
  return -1;
}

// ---- selection ----

void TKelvoraVect::AddSelObject(int32_t hobj) {
  // The test for a handle already selected is made here and in SelInRect; the helpers below add
  // without looking.
  if (!Live(hobj) || hobj == -1 || IsSelObject(hobj)) return;
  AddSelObjectEx(hobj);
  Update();
}

void TKelvoraVect::AddSelObjectEx(int32_t hobj) {
  if (!Live(hobj) || hobj == -1) return;
  AddSelObjectNS(hobj);
  if (OnSelectObject) OnSelectObject(this);
}

// Adds with neither event nor repaint, and just for objects whose style allows selection. The
// resolved handle is stored, so -2 never enters the list.
void TKelvoraVect::AddSelObjectNS(int32_t hobj) {
  hobj = Resolve(hobj);
  if (hobj < 0) return;
  const PKVVObject o = Live(hobj);
  if (o && o->Style.Contains(kvvsSelectable)) selection_.push_back(hobj);
}

bool TKelvoraVect::IsSelObject(int32_t hobj) const {
  return std::find(selection_.begin(), selection_.end(), Resolve(hobj)) != selection_.end();
}

void TKelvoraVect::UnSelObject(int32_t hobj) {
  const auto at = std::find(selection_.begin(), selection_.end(), Resolve(hobj));
  // The event is raised when the selection really changed, not for an object that was not in it.
  if (at == selection_.end()) return;
  selection_.erase(at);
  if (OnSelectObject) OnSelectObject(this);
}

void TKelvoraVect::UnSelAllObjectsNU() {
  selection_.clear();
  if (OnSelectObject) OnSelectObject(this);
}

void TKelvoraVect::UnSelAllObjects() {
  UnSelAllObjectsNU();
  Update();
}

void TKelvoraVect::SelAllObjects() {
  UnSelAllObjects();
  SelInRect(0, 0, 1000000, 1000000);
  // SelInRect adds without events, so this one call reports the whole new selection.
  if (OnSelectObject) OnSelectObject(this);
  Update();
}

// Selects objects lying wholly inside the rectangle, edges included. The corners are sorted for
// each object because lines, rulers and the like keep their direction and may have x1 > x2.
void TKelvoraVect::SelInRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  for (int32_t h : order_) {
    const TKVVObject& o = *store_[size_t(h)];
    const int32_t l = std::min(o.x1, o.x2), r = std::max(o.x1, o.x2);
    const int32_t t = std::min(o.y1, o.y2), b = std::max(o.y1, o.y2);
    if (l >= x1 && t >= y1 && r <= x2 && b <= y2 && !IsSelObject(h)) AddSelObjectNS(h);
  }
}

// An index out of range gives 0, which is also a valid handle, so keep the index below the number
// of selected objects.
int32_t TKelvoraVect::GetSelObjects(int32_t index) const {
  return index >= 0 && index < int32_t(selection_.size()) ? selection_[size_t(index)] : 0;
}

// ---- bitmap table ----

int32_t TKelvoraVect::AllocBitmap() {
  // An emptied entry is used again before the table grows, so the indices held by objects stay as
  // they are.
  for (size_t i = 0; i < bitmaps_.size(); ++i)
    if (!bitmaps_[i].Bitmap) return int32_t(i);
  bitmaps_.emplace_back();
  return int32_t(bitmaps_.size()) - 1;
}

// Gives back one reference. The last one frees the bitmap but leaves the entry, since removing it
// would shift the indices of other objects; PackBMP closes such gaps.
void TKelvoraVect::FreeBitmap(int32_t index) {
  if (index < 0 || index >= int32_t(bitmaps_.size())) return;
  TKVVBitmap& entry = bitmaps_[size_t(index)];
  if (entry.RefCount <= 1) {
    entry.Bitmap.reset();
    entry.RefCount = 0;
  } else {
    --entry.RefCount;
  }
}

TKVBitmap* TKelvoraVect::GetBitmap(int32_t index) {
  return index >= 0 && index < int32_t(bitmaps_.size()) ? bitmaps_[size_t(index)].Bitmap.get() : nullptr;
}

TKVBitmap* TKelvoraVect::GetBitmapAlpha(int32_t index) {
  TKVBitmap* bitmap = GetBitmap(index);
  return bitmap ? bitmap->GetAlphaChannel() : nullptr;
}

int32_t TKelvoraVect::GetBitmapRefCount(int32_t index) const {
  return index >= 0 && index < int32_t(bitmaps_.size()) ? bitmaps_[size_t(index)].RefCount : 0;
}

// Compares pictures, not pointers, from the newest entry back, and gives -1 when none matches.
int32_t TKelvoraVect::FindBitmap(TKVBitmap* bitmap) {
  for (int32_t i = int32_t(bitmaps_.size()) - 1; i >= 0; --i)
    if (bitmaps_[size_t(i)].Bitmap && _BitmapCompareXEx(bitmaps_[size_t(i)].Bitmap.get(), bitmap)) return i;
  return -1;
}

// A new entry holding a copy of bitmap, count 1.
int32_t TKelvoraVect::AttachCopy(TKVBitmap* bitmap) {
  auto copy = std::make_unique<TKVBitmap>();
  // The source may sit in this same table: entries hold their bitmaps by pointer, so a growing
  // table does not move it.
  copy->Assign(static_cast<TKVBaseBitmap*>(bitmap));
  const int32_t index = AllocBitmap();
  bitmaps_[size_t(index)] = TKVVBitmap{std::move(copy), 1};
  return index;
}

void TKelvoraVect::SetObjBitmapIdxNU(int32_t hobj, int32_t index) {
  const PKVVObject o = Live(hobj);
  if (!o) return;
  FreeBitmap(o->BitmapIdx);
  o->BitmapIdx = -1;
  TKVBitmap* bitmap = GetBitmap(index);
  if (!bitmap) return;
  // When sharing, the object joins the existing entry and raises its count; otherwise it gets an
  // entry of its own, and later changes to one picture do not reach the other.
  if (ShareBitmaps) {
    ++bitmaps_[size_t(index)].RefCount;
    o->BitmapIdx = index;
  } else {
    o->BitmapIdx = AttachCopy(bitmap);
  }
}

void TKelvoraVect::SetObjBitmapNU(int32_t hobj, TKVBitmap* bitmap) {
  const PKVVObject o = Live(hobj);
  if (!o) return;
  // Keep the entry alive while an equal bitmap is looked up or copied from it.
  const int32_t old = o->BitmapIdx;
  o->BitmapIdx = -1;
  if (bitmap) {
    const int32_t found = ShareBitmaps ? FindBitmap(bitmap) : -1;
    if (found >= 0) {
      ++bitmaps_[size_t(found)].RefCount;
      o->BitmapIdx = found;
    } else {
      o->BitmapIdx = AttachCopy(bitmap);
    }
  }
  // Released last. Setting an equal picture again with sharing on takes the count from 1 to 2 and
  // back to 1, and the bitmap survives.
  FreeBitmap(old);
}

void TKelvoraVect::SetObjBitmap(int32_t hobj, TKVBitmap* bitmap) {
  if (!Live(hobj)) return;
  SetObjBitmapNU(hobj, bitmap);
  RepaintFor(hobj);
}

void TKelvoraVect::ObjSetTBitmap(int32_t hobj, TBitmap* bitmap) {
  // The wrapper ends with this method. That works because the object takes an equal entry or a
  // copy, not the wrapper itself.
  TKVBitmap wrapper;
  wrapper.EncapsulateTBitmap(bitmap, false);
  SetObjBitmap(hobj, &wrapper);
}

void TKelvoraVect::SetObjBitmapICO(int32_t hobj, int32_t icon, int32_t width, int32_t height) {
  if (!Live(hobj) || width <= 0 || height <= 0) return;
  TKVBitmap bitmap(width, height, kv24RGB);
  bitmap.Fill(0);
  if (icon == 32513) DrawHand(bitmap);
  SetObjBitmapNU(hobj, &bitmap);
  RepaintFor(hobj);
}

bool TKelvoraVect::SetObjBitmapFromFile(int32_t hobj, const std::string& fileName) {
  if (!Live(hobj)) return false;
  TKVBitmap bitmap;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&bitmap);
  io.LoadFromFile(fileName);
  // A failed load leaves the object's present bitmap as it was. Unlike SetObjBitmap, this method
  // asks for no repaint.
  if (io.Aborting) return false;
  SetObjBitmapNU(hobj, &bitmap);
  return true;
}

TKVBitmap* TKelvoraVect::GetObjBitmap(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  return o ? GetBitmap(o->BitmapIdx) : nullptr;
}

TKVBitmap* TKelvoraVect::GetObjBitmapAlpha(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  return o ? GetBitmapAlpha(o->BitmapIdx) : nullptr;
}

void TKelvoraVect::SetObjBitmapAlpha(int32_t hobj, TKVBitmap* alpha) {
  TKVBitmap* channel = GetObjBitmapAlpha(hobj);
  if (!channel || !alpha) return;
  // Written into the table's entry, so every object sharing that bitmap gets the new alpha.
  channel->Assign(static_cast<TKVBaseBitmap*>(alpha));
  RepaintFor(hobj);
}

// Closes the gaps in the bitmap table and renumbers the template and all objects to match. Entries
// A, empty, B become A, B, with renumber 0, -1, 1, so an object at 2 moves to 1. Indices
// remembered from before the call no longer hold.
void TKelvoraVect::PackBMP() {
  std::vector<int32_t> renumber(bitmaps_.size(), -1);
  std::vector<TKVVBitmap> packed;
  for (size_t i = 0; i < bitmaps_.size(); ++i) {
    if (!bitmaps_[i].Bitmap) continue;
    renumber[i] = int32_t(packed.size());
    packed.push_back(std::move(bitmaps_[i]));
  }
  bitmaps_ = std::move(packed);
  auto update = [&](TKVVObject& o) {
    if (o.BitmapIdx >= 0 && o.BitmapIdx < int32_t(renumber.size())) o.BitmapIdx = renumber[size_t(o.BitmapIdx)];
  };
  update(template_);
  for (int32_t h : order_) update(*store_[size_t(h)]);
}

// ---- copying between views ----

int32_t TKelvoraVect::CopyObjectTo(int32_t hobj, TKelvoraVect* destination) {
  // Text still in the editor is written to the object first, so the copy carries what the user
  // sees.
  if (IsTextEdited(hobj)) CopyEditedTextToObject();
  const PKVVObject o = Live(hobj);
  if (!o || !destination) return -4;
  TKVVObject record = *o;
  // The index belongs to this view's table and means nothing in the destination's.
  record.BitmapIdx = -1;
  const int32_t handle = destination->AddVObject(record);
  TKVVObject& added = *destination->Live(handle);
  // Storing the record cleared these, so they are set again. UserPointer is copied as a pointer:
  // both objects then refer to the same data.
  added.UserData = o->UserData;
  added.UserPointer = o->UserPointer;
  added.UserDataLength = o->UserDataLength;
  // The picture is given an entry of its own in the destination, even when that view shares
  // bitmaps.
  if (o->UsesBitmap() && GetBitmap(o->BitmapIdx)) added.BitmapIdx = destination->AttachCopy(GetBitmap(o->BitmapIdx));
  destination->Update();
  return handle;
}

void TKelvoraVect::CopyAllObjectsTo(TKelvoraVect* destination) {
  if (!destination || destination == this) return;
  // Runs over a copy of the list, so a change to the order during the copying does not upset the
  // loop.
  for (int32_t h : std::vector<int32_t>(order_)) CopyObjectTo(h, destination);
  destination->Update();
}

void TKelvoraVect::CopySelectedObjectsTo(TKelvoraVect* destination) {
  if (!destination || destination == this) return;
  for (int32_t h : std::vector<int32_t>(selection_)) CopyObjectTo(h, destination);
  destination->Update();
}

void TKelvoraVect::Assign(std::nullptr_t) {
  TKelvoraView::Assign(nullptr);
  CancelInteracts();
  RemoveAllObjects();
}

void TKelvoraVect::Assign(TComponent* source) {
  TKelvoraView::Assign(source);
  if (!source) {
    CancelInteracts();
    RemoveAllObjects();
    return;
  }
  auto* other = dynamic_cast<TKelvoraVect*>(source);
  // A source that is not a vector view, or is this view itself, leaves the objects alone; without
  // the second test the view would empty itself before copying.
  if (!other || other == this) return;
  CancelInteracts();
  RemoveAllObjects();
  other->CopyAllObjectsTo(this);
  SetScale(other->GetScale());
  DoVectorialChanged();
  Update();
}
