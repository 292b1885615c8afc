// Thumbnail grid: construction, destruction, item operations, selection basics, paint lock.
#include "imaging/view/thumbnail_grid.h"

#include <algorithm>
#include <cstdlib>

#include "imaging/core/bitmap.h"
#include "imaging/core/library_init.h"
#include "imaging/core/virtual_image_list.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid_loader.h"
#include "platform/exceptions.h"

TKelvoraMView::TKelvoraMView(TComponent* owner) : TKVView(owner) {
  SetBounds(GetLeft(), GetTop(), 180, 90);
  backBuffer_ = std::make_unique<TKVBitmap>();
  playTimer_ = std::make_unique<TTimer>(nullptr, true);
  playTimer_->SetEnabled(false);
  playTimer_->SetOnTimer([this](void*) { PlayFrame(); });
  ownIO_ = std::make_unique<TKelvoraIO>();
  // The stores must exist before the loader thread starts at the end of this constructor.
  NewStores();
  pacing_ = std::make_unique<TLoadPacing>();
  pacing_->timer.SetEnabled(false);
  pacing_->timer.SetOnTimer([this](void*) {
    // One shot: the timer switches itself off before asking for the repaint.
    pacing_->timer.SetEnabled(false);
    Invalidate();
  });
  // Made here, on the creating thread: background loads only use it.
  GetKelvoraMIO();
  transition_ = KVNewGridTransition(this);
  starter_ = std::make_unique<TStarter>(*this);
  starter_->Start();
}

// The order matters. The starter stops first so that no new job appears, then the jobs are
// cancelled and awaited, and only then do the components, items and stores they may use go away.
TKelvoraMView::~TKelvoraMView() {
  destroying_ = true;
  playTimer_->SetEnabled(false);
  DeselectNU();
  StopStarter();
  std::vector<std::unique_ptr<TJob>> jobs;
  {
    std::lock_guard lock(gThreadCS);
    requests_.clear();
    lookAhead_.clear();
    // Taking the jobs out under the lock allows waiting for them without it; workers that need
    // gThreadCS to finish would otherwise deadlock.
    jobs.swap(jobs_);
    for (auto& job : jobs) {
      // Running jobs (0 or more) become cancelled (-2); finished ones keep -1.
      if (job->Tag >= 0) job->Tag = -2;
      job->io->Aborting = true;
    }
  }
  // Workers finish their reads outside the lock; each job then frees its I/O before its bitmap.
  for (auto& job : jobs) job->io->WaitThreads(true);
  jobs.clear();
  ClearOnDemandIOList();
  delete mio_;
  mio_ = nullptr;
  delete proc_;
  proc_ = nullptr;
  // Must come before the stores are reset, since deleting an item frees its entries in them.
  for (int32_t i = GetImageCount() - 1; i >= 0; --i) DeleteImageNU(i);
  std::lock_guard lock(gThreadCS);
  cacheStore_.reset();
  imageStore_.reset();
}

// Items hold raw pointers into the stores, so they must be gone before the stores are replaced;
// Clear deletes them first.
void TKelvoraMView::NewStores() {
  std::lock_guard lock(gThreadCS);
  imageStore_ = std::make_unique<TKVVirtualImageList>("ILIST");
  imageStore_->SetMaxMapped(imageCacheSize_);
  cacheStore_ = std::make_unique<TKVVirtualImageList>("ICACHE");
}

TKelvoraProc* TKelvoraMView::GetKelvoraProc() {
  if (!proc_) {
    proc_ = new TKelvoraProc();
    proc_->SetAttachedKelvora(this);
    proc_->OnProgress = onProgress_;
  }
  return proc_;
}

TKelvoraMIO* TKelvoraMView::GetKelvoraMIO() {
  std::lock_guard lock(gThreadCS);
  if (!mio_) {
    mio_ = new TKelvoraMIO(this);
    mio_->SetAttachedMView(this);
    mio_->OnProgress = onProgress_;
  }
  return mio_;
}

// Components not created yet pick up the handler from onProgress_ when their getter makes them.
void TKelvoraMView::SetOnProgress(TKVProgressEvent value) {
  onProgress_ = std::move(value);
  if (mio_) mio_->OnProgress = onProgress_;
  if (proc_) proc_->OnProgress = onProgress_;
}

// ---- items ----

TKVImageInfo* TKelvoraMView::Item(int32_t idx) const {
  if (idx < 0 || idx >= GetImageCount()) throw EListError("List index out of bounds (" + std::to_string(idx) + ")");
  return items_[static_cast<size_t>(idx)].get();
}

TKVImageInfo* TKelvoraMView::ItemOrNull(int32_t idx) const {
  return idx >= 0 && idx < GetImageCount() ? items_[static_cast<size_t>(idx)].get() : nullptr;
}

// Rebuilds the map only when an earlier change marked it stale, so a series of lookups costs one
// pass over the items. A uid whose item is gone gives -1, which lets queued requests outlive their
// items.
int32_t TKelvoraMView::IndexOfUid(uint64_t uid) const {
  if (!uidIndexValid_) {
    uidIndex_.clear();
    for (size_t i = 0; i < items_.size(); ++i) uidIndex_[items_[i]->uid] = static_cast<int32_t>(i);
    uidIndexValid_ = true;
  }
  const auto found = uidIndex_.find(uid);
  return found == uidIndex_.end() ? -1 : found->second;
}

// The caller holds gThreadCS. An index at or past the end appends.
void TKelvoraMView::InsertRecord(int32_t idx) {
  auto item = std::make_unique<TKVImageInfo>();
  item->parent = this;
  item->uid = nextUid_++;
  item->background = GetBackground();
  item->topText = std::make_unique<TKVMText>(this, kvmtpTop);
  item->bottomText = std::make_unique<TKVMText>(this, kvmtpBottom);
  item->infoText = std::make_unique<TKVMText>(this, kvmtpInfo);
  if (idx < GetImageCount()) {
    items_.insert(items_.begin() + idx, std::move(item));
    // Later items have moved up by one, so the stored indices are stale.
    uidIndexValid_ = false;
  } else {
    // Appending moves nothing, so the map stays valid with one more entry. This must precede the
    // push, which empties item and raises the count.
    if (uidIndexValid_) uidIndex_[item->uid] = GetImageCount();
    items_.push_back(std::move(item));
  }
}

// Operations are 1 insert, 2 delete, 3 move and 4 swap; p1 is the destination or the second index,
// else 0. Listeners can read them only during the call, because CallBitmapChangeEvents resets the
// operation to 0 afterwards.
void TKelvoraMView::RecordOp(int32_t op, int32_t idx, int32_t p1) {
  lastOp_ = op;
  lastOpIdx_ = idx;
  lastOpP1_ = p1;
  CallBitmapChangeEvents();
}

void TKelvoraMView::InsertImage(int32_t idx) {
  if (idx < 0) return;
  SetPlaying(false);
  {
    std::lock_guard lock(gThreadCS);
    InsertRecord(idx);
    // With 5 items, index 9 appends at 5, so 5 is selected and reported.
    const int32_t at = std::min(idx, GetImageCount() - 1);
    SetSelectedItemNU(at);
    RecordOp(1, at, 0);
  }
  // Runs after the lock is released. The false keeps the cached thumbnails, which an insertion
  // does not change.
  UpdateEx(false);
}

void TKelvoraMView::InsertImageEx(int32_t idx) {
  if (idx < 0) return;
  SetPlaying(false);
  {
    std::lock_guard lock(gThreadCS);
    InsertRecord(idx);
    RecordOp(1, idx, 0);
  }
  UpdateEx(false);
}

int32_t TKelvoraMView::AppendImage() {
  InsertImage(GetImageCount());
  return GetImageCount() - 1;
}

int32_t TKelvoraMView::AppendImage2(int32_t width, int32_t height, TKVPixelFormat pixelFormat) {
  const int32_t idx = AppendImage();
  TKVBitmap bitmap(width, height, pixelFormat);
  SetKVBitmap(idx, &bitmap);
  return idx;
}

// Clears the pointers too, so a second call does nothing.
void TKelvoraMView::FreeItemEntries(TKVImageInfo& item) {
  if (item.image) imageStore_->Delete(item.image);
  if (item.cache) cacheStore_->Delete(item.cache);
  item.image = nullptr;
  item.cache = nullptr;
}

bool TKelvoraMView::DeleteImageNU(int32_t idx) {
  if (idx < 0 || idx >= GetImageCount()) return false;
  SetPlaying(false);
  std::lock_guard lock(gThreadCS);
  const int32_t s = selected_;
  // The selection is dropped while the indices still match the items and set again after the
  // erase.
  DeselectNU();
  FreeItemEntries(*items_[static_cast<size_t>(idx)]);
  // Removing the last item leaves the other indices as they were, so the map only loses one entry.
  if (idx == GetImageCount() - 1 && uidIndexValid_)
    uidIndex_.erase(items_.back()->uid);
  else
    uidIndexValid_ = false;
  items_.erase(items_.begin() + idx);
  // With item 4 selected, deleting 2 selects 3, the same item. Deleting 4 itself keeps index 4,
  // now the next item, or selects the new last item if there is none.
  if (s == idx && idx == GetImageCount())
    SetSelectedItemNU(GetImageCount() - 1);
  else if (s >= 0)
    SetSelectedItemNU(idx < s ? s - 1 : s);
  RecordOp(2, idx, 0);
  return true;
}

void TKelvoraMView::DeleteImage(int32_t idx) {
  if (DeleteImageNU(idx)) UpdateEx(false);
}

void TKelvoraMView::DeleteSelectedImages() {
  // A copy, because deleting changes the selection. Going from the highest index down keeps the
  // rest valid: 1, 4, 2 is deleted as 4, 2, 1.
  std::vector<int32_t> doomed = multiSelection_.Items();
  std::sort(doomed.begin(), doomed.end());
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) DeleteImageNU(*it);
  UpdateEx(false);
}

void TKelvoraMView::MoveImage(int32_t idx, int32_t destination) {
  if (idx < 0 || idx >= GetImageCount() || destination < 0 || idx == destination) return;
  SetPlaying(false);
  {
    std::lock_guard lock(gThreadCS);
    const int32_t s = selected_;
    DeselectNU();
    const int32_t count = GetImageCount();
    auto record = std::move(items_[static_cast<size_t>(idx)]);
    uidIndexValid_ = false;
    items_.erase(items_.begin() + idx);
    // The count is from before the erase, and the destination is the index the item ends up at:
    // moving 0 to 2 in A B C D gives B C A D. Destination 3 inserts at the end, which is still a
    // valid position.
    if (destination < count)
      items_.insert(items_.begin() + destination, std::move(record));
    else
      items_.push_back(std::move(record));
    RecordOp(3, idx, destination);
    SetSelectedItemNU(s == idx ? destination : s);
  }
  UpdateEx(false);
}

void TKelvoraMView::SwapImages(int32_t a, int32_t b) {
  std::lock_guard lock(gThreadCS);
  // Called only for the range check: a bad index throws before anything is swapped.
  Item(a);
  Item(b);
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
  uidIndexValid_ = false;
  RecordOp(4, a, b);
}

void TKelvoraMView::Clear() {
  Deselect();
  // Loads are stopped before the items go, so that none is still working for a deleted item.
  ClearThreadsAndRequests();
  for (int32_t i = GetImageCount() - 1; i >= 0; --i) DeleteImageNU(i);
  NewStores();
  ClearOnDemandIOList();
  Update();
}

// ---- selection ----

void TKelvoraMView::ForgetSelectedBitmap(bool writeBack) {
  // The bitmap belongs to the store, so it is released there and both pointers are cleared
  // together.
  std::lock_guard lock(gThreadCS);
  if (selectedBitmap_) imageStore_->ReleaseBitmap(selectedBitmap_, writeBack);
  selectedBitmap_ = nullptr;
  selectedBitmapItem_ = nullptr;
}

// ---- paint lock and listeners ----

void TKelvoraMView::LockPaint() { ++paintLock_; }

// Locks nest: only the call that brings the count to 0 lays out and redraws. Surplus calls cannot
// make it negative, but they still update.
void TKelvoraMView::UnLockPaint() {
  if (paintLock_ > 0) --paintLock_;
  if (paintLock_ == 0) Update();
}

void TKelvoraMView::NPUnLockPaint() {
  if (paintLock_ > 0) --paintLock_;
}

void TKelvoraMView::CallBitmapChangeEvents() {
  // RecordOp's callers already hold this lock, so it has to be recursive.
  std::lock_guard lock(gThreadCS);
  TKVView::CallBitmapChangeEvents();
  lastOp_ = 0;
}

void TKelvoraMView::KVBeginDrag(bool immediate, int32_t threshold) {
  dragging_ = true;
  BeginDrag(immediate, threshold);
}

void TKelvoraMView::KVEndDrag() {
  // GetDragging stays true until EndDrag has returned.
  EndDrag(true);
  dragging_ = false;
}

// ---- property setters ----

namespace {
constexpr int64_t kMaxCellSize = int64_t(1) << 20;
}

// A thumb side of 1 or more, and a pitch of 1 or more with the border.
bool TKelvoraMView::CellFits(int64_t size, int64_t border) {
  // Borders may be negative while the pitch stays positive: size 100 accepts -99 but not -100. The
  // 64-bit parameters keep the sum and abs from overflowing.
  return size >= 1 && size + border >= 1 && std::abs(size) <= kMaxCellSize && std::abs(border) <= kMaxCellSize;
}

void TKelvoraMView::SetThumbWidth(int32_t value) {
  // A value that does not fit is ignored and the old one stays.
  if (!CellFits(value, horizBorder_)) return;
  thumbWidth_ = value;
  ClearCache();
  Update();
}

void TKelvoraMView::SetThumbHeight(int32_t value) {
  if (!CellFits(value, vertBorder_)) return;
  thumbHeight_ = value;
  ClearCache();
  Update();
}

void TKelvoraMView::SetHorizBorder(int32_t value) {
  if (!CellFits(thumbWidth_, value)) return;
  horizBorder_ = value;
  Update();
}

void TKelvoraMView::SetVertBorder(int32_t value) {
  if (!CellFits(thumbHeight_, value)) return;
  vertBorder_ = value;
  Update();
}

void TKelvoraMView::SetUpperGap(int32_t value) {
  // Setting both discards any growth the captions caused.
  upperGap_ = userUpperGap_ = value;
  Update();
}

void TKelvoraMView::SetBottomGap(int32_t value) {
  bottomGap_ = userBottomGap_ = value;
  Update();
}

void TKelvoraMView::SetStyle(TKVMStyle value) {
  if (value == style_) return;
  style_ = value;
  Update();
}

void TKelvoraMView::SetDisplayMode(TKVMDisplayMode value) {
  // During play the value is only saved, and the current mode stays in force.
  if (playing_) {
    savedDisplayMode_ = value;
    return;
  }
  displayMode_ = value;
  Update();
}

void TKelvoraMView::SetGridWidth(int32_t value) {
  gridWidth_ = value;
  Update();
}

void TKelvoraMView::SetEnableResamplingOnMinor(bool value) {
  enableResamplingOnMinor_ = value;
  Update();
}

void TKelvoraMView::SetBackGround(TColor value) {
  TKVView::SetBackGround(value);
  Update();
}

void TKelvoraMView::SetImageCacheSize(int32_t value) {
  std::lock_guard lock(gThreadCS);
  // Kept as well as applied, because NewStores gives it to later stores.
  imageCacheSize_ = value;
  imageStore_->SetMaxMapped(value);
}

void TKelvoraMView::SetEnableImageCaching(bool value) {
  enableImageCaching_ = value;
  if (!value) {
    ClearCache();
    Update();
  }
}
