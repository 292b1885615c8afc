// Multi-image I/O component: attachment to a grid and the per-item parameter list.
#include "imaging/view/kelvora_mio.h"

#include <cmath>
#include <mutex>

#include "imaging/core/default_resolution.h"
#include "imaging/core/library_init.h"
#include "imaging/params/io_params.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/exceptions.h"

// Ties the component to one grid and keeps one parameter object per grid item. SetAttachedMView
// registers a change listener and a free notification, then fills the list up to the item count.
// After that the grid reports each item operation through OnBitmapChange, which repeats it on
// params_ by insert, remove, move or swap. The list is shared with other threads, so its methods
// hold gThreadCS, and they nest, so that lock must be re-entrant. The short helpers at the end
// serve the load and acquisition code.
TKelvoraMIO::TKelvoraMIO(TComponent* owner) : TComponent(owner) {}

TKelvoraMIO::~TKelvoraMIO() {
  Destroying();
  AcquireClose();  // its page and close callbacks point at this component
  // The listener captures this component, so it has to be gone before the parameter list is
  // emptied.
  DetachFromGrid();
  std::lock_guard lock(gThreadCS);
  while (!params_.empty()) params_.pop_back();
}

TKelvoraMView* TKelvoraMIO::Grid() const { return static_cast<TKelvoraMView*>(attachedMView_); }

void TKelvoraMIO::DetachFromGrid() {
  if (!attachedMView_) return;
  attachedMView_->RemoveBitmapChangeEvent(listenerHandle_);
  attachedMView_->RemoveFreeNotification(this);
  listenerHandle_ = -1;
  attachedMView_ = nullptr;
}

void TKelvoraMIO::SetAttachedMView(TKVView* value) {
  // Checked before anything changes, so a rejected view leaves the present attachment as it was.
  // Grid() relies on this check for its unchecked static_cast.
  if (value && !dynamic_cast<TKelvoraMView*>(value)) throw Exception("The attached view must be a thumbnail grid");
  DetachFromGrid();
  attachedMView_ = value;
  if (!value) return;
  value->FreeNotification(this);
  listenerHandle_ = value->RegisterBitmapChangeEvent([this](void* sender, bool destroying) {
    OnBitmapChange(sender, destroying);
  });
  std::lock_guard lock(gThreadCS);
  while (GetParamsCount() < Grid()->GetImageCount()) InsertIOParam(GetParamsCount());
}

void TKelvoraMIO::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Compared by identity, because the component also hears of the removal of others.
  if (operation == opRemove && attachedMView_ && component == attachedMView_) {
    // The grid is half destroyed: only forget it; it drops the listener itself.
    listenerHandle_ = -1;
    attachedMView_ = nullptr;
  }
}

void TKelvoraMIO::OnBitmapChange(void*, bool destroying) {
  if (destroying) {
    // The grid is going away and takes its listener list with it, so only the free notification is
    // withdrawn and the handle is just forgotten.
    if (attachedMView_) attachedMView_->RemoveFreeNotification(this);
    attachedMView_ = nullptr;
    listenerHandle_ = -1;
    return;
  }
  TKelvoraMView* grid = Grid();
  if (!grid) return;
  std::lock_guard lock(gThreadCS);
  const int32_t idx = grid->GetLastOpIdx(), p1 = grid->GetLastOpP1();
  // The codes are 1 insert, 2 remove, 3 move and 4 swap; other operations leave the list as it is.
  switch (grid->GetLastOp()) {
    case 1: InsertIOParam(idx); break;
    case 2: RemoveIOParam(idx); break;
    case 3: MoveIOParams(idx, p1); break;
    case 4: SwapIOParams(idx, p1); break;
    default: break;
  }
}

void TKelvoraMIO::InsertIOParam(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  auto params = std::make_unique<TIOParamsVals>(nullptr);
  CheckDPI(*params);  // without owner it has no resolution; a page is never written at 0 dpi
  const int32_t count = GetParamsCount();
  // A new item inherits compression from the object it pushes back, or from the last one when
  // appended. With 3 objects, idx 1 copies object 1, while idx -1 or 3 copies object 2.
  if (count > 0) params->AssignCompressionInfo(*params_[static_cast<size_t>(idx >= 0 && idx < count ? idx : count - 1)]);
  if (idx >= 0 && idx < count)
    params_.insert(params_.begin() + idx, std::move(params));
  else
    params_.push_back(std::move(params));
}

void TKelvoraMIO::RemoveIOParam(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  if (idx < 0 || idx >= GetParamsCount()) return;
  params_.erase(params_.begin() + idx);
}

void TKelvoraMIO::MoveIOParams(int32_t idx, int32_t dest) {
  std::lock_guard lock(gThreadCS);
  const int32_t count = GetParamsCount();
  if (idx < 0 || idx >= count || dest < 0 || idx == dest) return;
  auto params = std::move(params_[static_cast<size_t>(idx)]);
  params_.erase(params_.begin() + idx);
  // dest is the final position, counted after the removal. With 4 objects, moving 1 to 3 leaves 3,
  // and inserting at 3 puts it last; a dest of 4 or more also appends.
  if (dest < count)
    params_.insert(params_.begin() + dest, std::move(params));
  else
    params_.push_back(std::move(params));
}

void TKelvoraMIO::SwapIOParams(int32_t a, int32_t b) {
  std::lock_guard lock(gThreadCS);
  const int32_t count = GetParamsCount();
  if (a < 0 || a >= count || b < 0 || b >= count) return;
  std::swap(params_[static_cast<size_t>(a)], params_[static_cast<size_t>(b)]);
}

TIOParamsVals* TKelvoraMIO::GetParams(int32_t idx) const {
  std::lock_guard lock(gThreadCS);
  // The list holds unique_ptrs, so inserts, moves and swaps keep this pointer valid; removing the
  // item ends it.
  return idx >= 0 && idx < GetParamsCount() ? params_[static_cast<size_t>(idx)].get() : nullptr;
}

int32_t TKelvoraMIO::GetParamsCount() const {
  std::lock_guard lock(gThreadCS);
  return static_cast<int32_t>(params_.size());
}

void TKelvoraMIO::DuplicateCompressionInfo() {
  std::lock_guard lock(gThreadCS);
  if (params_.empty()) return;
  TIOParamsVals first(nullptr);
  first.Assign(*params_.front());
  for (size_t i = 1; i < params_.size(); ++i) params_[i]->AssignCompressionInfo(first);
}

void TKelvoraMIO::CheckDPI(TIOParamsVals& params) {
  // Each axis is judged alone: 1 x 300 keeps its 300 and gets only a default DpiX.
  if (params.DpiX < 2) params.SetDpiX(gDefaultDPIX);
  if (params.DpiY < 2) params.SetDpiY(gDefaultDPIY);
}

void TKelvoraMIO::Update() {
  if (TKelvoraMView* grid = Grid()) {
    grid->Update();
    grid->ImageChange();
  }
}

void TKelvoraMIO::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

int32_t TKelvoraMIO::InsertionPoint() const {
  const TKelvoraMView* grid = Grid();
  // Needs an attached grid. A negative selection means none: with 5 items and no selection the
  // result is 5, which appends.
  const int32_t selected = grid->GetSelectedItem();
  return selected >= 0 ? selected : grid->GetImageCount();
}

TProgressRec TKelvoraMIO::MakeProgress() {
  TProgressRec progress;
  progress.Sender = this;
  // The record points at the member itself, so it must not outlive the component, and setting
  // Aborting reaches a reader already at work.
  progress.Aborting = &Aborting;
  return progress;
}

// Round half to even, as every percentage of the library.
int32_t TKelvoraMIO::Percent(int32_t i, int32_t count) { return int32_t(std::nearbyint(double(i) * 100.0 / count)); }

void TKelvoraMIO::Progress(int32_t percent) {
  if (OnProgress) OnProgress(this, percent);
}

void TKelvoraMIO::FailWithFinish() {
  Aborting = true;
  DoFinishWork();
}

bool TKelvoraMIO::IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }
