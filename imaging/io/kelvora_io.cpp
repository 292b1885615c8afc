// Construction, attachment, workers and signalling of the I/O component.
#include "imaging/io/kelvora_io.h"

#include <algorithm>

#include "imaging/io/io_thread.h"
#include "imaging/view/view_base.h"
#include "imaging/view/view_globals.h"
#include "imaging/view/view_messages.h"
#include "platform/image.h"

int32_t kvgObjectsTIFFTag = 40101;

TKelvoraIO::TKelvoraIO(TComponent* owner)
    : TComponent(owner), image_(new TKVBitmap()), params_(std::make_unique<TIOParamsVals>(this)) {}

TKelvoraIO::~TKelvoraIO() {
  Destroying();
  destroying_ = true;
  WaitThreads(false);
  if (view_) view_->RemoveBitmapChangeEvent(viewHandle_);
  params_.reset();
  ReleaseOwnImage();
}

// ---- attachment ----

void TKelvoraIO::ReleaseOwnImage() {
  if (ownsImage_) delete image_;
  image_ = nullptr;
  ownsImage_ = false;
}

void TKelvoraIO::TakeOwnImage() {
  ReleaseOwnImage();
  image_ = new TKVBitmap();
  ownsImage_ = true;
  linkedBitmap_ = nullptr;
}

void TKelvoraIO::Detach() {
  if (view_) view_->RemoveBitmapChangeEvent(viewHandle_);
  viewHandle_ = -1;
}

void TKelvoraIO::LinkTBitmap(TBitmap* bitmap) {
  linkedBitmap_ = bitmap;
  if (!ownsImage_ || !image_) {
    ReleaseOwnImage();
    image_ = new TKVBitmap();
    ownsImage_ = true;
  }
  image_->EncapsulateTBitmap(bitmap, true);
}

void TKelvoraIO::StopWorkers(bool cancel) {
  if (IsInsideAsyncThreads() || GetThreadsCount() == 0) return;
  WaitThreads(cancel);
}

void TKelvoraIO::SetAttachedKelvora(TKVView* view) {
  StopWorkers(false);
  Detach();
  if (view_) RemoveFreeNotification(view_);
  view_ = view;
  if (!view) {
    TakeOwnImage();
    return;
  }
  ReleaseOwnImage();
  linkedBitmap_ = view->GetFBitmap();
  if (TKVBitmap* kv = view->GetKVBitmap()) {
    image_ = kv;
    linkedBitmap_ = nullptr;
  } else if (linkedBitmap_) {
    LinkTBitmap(linkedBitmap_);
  } else {
    TakeOwnImage();
  }
  FreeNotification(view);
  if (tImage_) RemoveFreeNotification(tImage_);
  tImage_ = nullptr;
  viewHandle_ = view->RegisterBitmapChangeEvent([this](void* sender, bool destroying) {
    OnBitmapChange(sender, destroying);
  });
}

void TKelvoraIO::SetAttachedKVBitmap(TKVBitmap* bitmap) {
  StopWorkers(false);
  Detach();
  if (!bitmap && (view_ || tImage_)) return;
  SetKVBitmap(bitmap);
  if (bitmap) {
    view_ = nullptr;
    tImage_ = nullptr;
  }
}

void TKelvoraIO::SetKVBitmap(TKVBitmap* bitmap) {
  StopWorkers(false);
  linkedBitmap_ = nullptr;
  ReleaseOwnImage();
  image_ = bitmap;
}

void TKelvoraIO::SetAttachedBitmap(TBitmap* bitmap) {
  StopWorkers(false);
  Detach();
  if (!bitmap && (view_ || tImage_)) return;
  if (!bitmap) {
    TakeOwnImage();
    return;
  }
  LinkTBitmap(bitmap);
  view_ = nullptr;
  tImage_ = nullptr;
}

void TKelvoraIO::SetBitmap(TBitmap* bitmap) {
  StopWorkers(false);
  LinkTBitmap(bitmap);
}

void TKelvoraIO::SetTImage(TImage* image) {
  StopWorkers(false);
  Detach();
  if (image) {
    LinkTBitmap(image->GetPictureBitmap());
    tImage_ = image;
    FreeNotification(image);
    view_ = nullptr;
    return;
  }
  if (image_) image_->FreeImage(true);
  linkedBitmap_ = nullptr;
  tImage_ = nullptr;
}

void TKelvoraIO::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == view_ || component == tImage_) StopWorkers(true);
  if (component == view_) {
    // The view's own list is going; its image goes with it.
    view_ = nullptr;
    viewHandle_ = -1;
    if (!ownsImage_) TakeOwnImage();
  }
  if (component == tImage_) {
    tImage_ = nullptr;
    TakeOwnImage();
  }
}

void TKelvoraIO::OnBitmapChange(void*, bool destroying) {
  // The workers are done with the view's image before it changes or goes.
  StopWorkers(destroying);
  if (destroying) {
    view_ = nullptr;
    viewHandle_ = -1;
    if (!ownsImage_) TakeOwnImage();
    return;
  }
  if (!view_) return;
  linkedBitmap_ = view_->GetFBitmap();
  if (ownsImage_) {
    if (linkedBitmap_) image_->EncapsulateTBitmap(linkedBitmap_, true);
  } else if (TKVBitmap* kv = view_->GetKVBitmap()) {
    image_ = kv;
    linkedBitmap_ = nullptr;
  }
  params_->SetDpiX(view_->GetDPIX());
  params_->SetDpiY(view_->GetDPIY());
}

// ---- image access ----

bool TKelvoraIO::MakeConsistentBitmap(const std::vector<TKVPixelFormat>& allowed) {
  if (!image_) return false;
  if (linkedBitmap_) image_->EncapsulateTBitmap(linkedBitmap_, false);
  return allowed.empty() || std::find(allowed.begin(), allowed.end(), image_->GetPixelFormat()) != allowed.end();
}

TBitmap* TKelvoraIO::GetBitmap() {
  if (image_ && image_->GetLocation() == kvTBitmap) return image_->GetVclBitmap();
  return linkedBitmap_;
}

void TKelvoraIO::SetDefaultDitherMethod(TKVDitherMethod method) {
  DefaultDitherMethod = method;
  if (image_) image_->DitherMethod = method;
}

TColor TKelvoraIO::GetReBackground() const { return view_ ? view_->GetBackground() : background_; }

void TKelvoraIO::SetReBackground(TColor value) {
  if (!view_) background_ = value;
}

void TKelvoraIO::AssignParams(TComponent* source) {
  if (auto* io = dynamic_cast<TKelvoraIO*>(source)) params_->Assign(*io->params_);
}

void TKelvoraIO::AssignParams(TIOParamsVals* source) {
  if (source) params_->Assign(*source);
}

bool TKelvoraIO::GetOwnerBitmapSize(int32_t& width, int32_t& height) {
  TBitmap* bitmap = GetBitmap();
  if (!bitmap) return false;
  width = bitmap->GetWidth();
  height = bitmap->GetHeight();
  return true;
}

void TKelvoraIO::SetViewDPI(bool horizontal, int32_t dpi) {
  if (!view_) return;
  if (horizontal)
    view_->SetDPIX(dpi);
  else
    view_->SetDPIY(dpi);
}

// ---- workers ----

bool TKelvoraIO::IsInsideAsyncThreads() {
  std::lock_guard<std::mutex> lock(workersLock_);
  const auto self = std::this_thread::get_id();
  return std::any_of(workers_.begin(), workers_.end(),
                     [&](auto& w) { return !w->Finished() && w->ThreadId() == self; });
}

thread_local int TKelvoraIO::runHereDepth_ = 0;

bool TKelvoraIO::QueueIfAsync(std::function<void()> op) {
  if (IsInsideAsyncThreads()) return false;
  if (ownsImage_ || !Asynchronous || runHereDepth_ > 0) {
    WaitThreads(false);
    return false;
  }
  ReapFinished();
  std::lock_guard<std::mutex> lock(workersLock_);
  // The ticket is taken only once the thread exists, so a failed start leaves no gap.
  auto worker = std::make_unique<TKVIOThread>(*this, nextTicket_, std::move(op));
  ++nextTicket_;
  workers_.push_back(std::move(worker));
  return true;
}

void TKelvoraIO::WorkerFinished(TKVIOThread* worker) {
  std::lock_guard<std::mutex> lock(workersLock_);
  for (auto& w : workers_)
    if (w.get() == worker) w->MarkFinished();
  ++servingTicket_;
  workersChanged_.notify_all();
}

void TKelvoraIO::ReapFinished() {
  std::vector<std::unique_ptr<TKVIOThread>> done;
  {
    std::lock_guard<std::mutex> lock(workersLock_);
    auto split = std::stable_partition(workers_.begin(), workers_.end(), [](auto& w) { return !w->Finished(); });
    std::move(split, workers_.end(), std::back_inserter(done));
    workers_.erase(split, workers_.end());
  }
  done.clear();  // joins
}

void TKelvoraIO::WaitThreads(bool abort) {
  {
    std::unique_lock<std::mutex> lock(workersLock_);
    auto allDone = [&] { return std::all_of(workers_.begin(), workers_.end(), [](auto& w) { return w->Finished(); }); };
    // Aborting is set again while waiting, since each queued operation starts by clearing it.
    while (!allDone()) {
      if (abort) Aborting = true;
      workersChanged_.wait_for(lock, std::chrono::milliseconds(abort ? 1 : 100));
    }
    if (abort) Aborting = true;
  }
  ReapFinished();
}

int32_t TKelvoraIO::GetThreadsCount() {
  std::lock_guard<std::mutex> lock(workersLock_);
  return static_cast<int32_t>(std::count_if(workers_.begin(), workers_.end(), [](auto& w) { return !w->Finished(); }));
}

// ---- signalling ----

void TKelvoraIO::Update() {
  if (linkedBitmap_ && image_) image_->RemoveAlphaChannel();
  if (!view_) return;
  if (!IsInsideAsyncThreads()) {
    view_->Update();
  } else if (view_->HasParentWindow()) {
    // A windowed view is used on the GUI thread: its change event follows the posted layout.
    view_->PostMessage(KVM_UPDATE, 0, 0);
    if (view_->PostMessage(KVM_IMAGECHANGE, 0, 0)) return;
  }
  view_->ImageChange();
}

void TKelvoraIO::DoIntProgress(void* sender, int32_t percent) {
  if (!OnProgress) return;
  if (view_ && view_->HasParentWindow() && IsInsideAsyncThreads())
    view_->PostMessage(KVM_PROGRESS, static_cast<uintptr_t>(percent), 0);
  else
    OnProgress(sender, percent);
}

void TKelvoraIO::DoFinishWork() {
  DoIntProgress(this, 100);
  if (!OnFinishWork) return;
  if (view_ && view_->HasParentWindow() && IsInsideAsyncThreads())
    view_->PostMessage(KVM_FINISHWORK, 0, 0);
  else
    OnFinishWork(this);
}

void TKelvoraIO::CheckDPI() {
  if (params_->DpiX < 2) params_->SetDpiX(gDefaultDPIX);
  if (params_->DpiY < 2) params_->SetDpiY(gDefaultDPIY);
}

TProgressRec TKelvoraIO::MakeProgress() {
  TProgressRec progress;
  progress.OnProgress = [this](void* sender, int32_t percent) { DoIntProgress(sender, percent); };
  progress.Sender = this;
  progress.Aborting = &Aborting;
  return progress;
}
