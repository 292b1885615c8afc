// Construction, attachment, workers and signalling of the I/O component.
#include "imaging/io/kelvora_io.h"

#include <algorithm>

#include "imaging/io/direct_show.h"
#include "imaging/io/gif_compositing.h"
#include "imaging/io/io_thread.h"
#include "imaging/view/view_base.h"
#include "imaging/core/view_globals.h"
#include "imaging/view/view_messages.h"
#include "platform/image.h"

int32_t kvgObjectsTIFFTag = 40101;

TKelvoraIO::TKelvoraIO(TComponent* owner)
    : TComponent(owner),
      attachment_(*this, {[this](bool cancel) {
                            // the view goes: the non-modal acquisition's window lives inside it
                            if (cancel && View()) AcquireClose();
                            // Runs for every change, not just a departing view, because queued
                            // operations may still be using the image; cancel decides whether they
                            // are aborted or allowed to complete.
                            StopWorkers(cancel);
                          },
                          [this] {
                            params_->SetDpiX(View()->GetDPIX());
                            params_->SetDpiY(View()->GetDPIY());
                          }},
                  true),
      params_(std::make_unique<TIOParamsVals>(this)) {
  twainParams_ = std::make_unique<TKVTWainParams>(this);
}

TKelvoraIO::~TKelvoraIO() {
  Destroying();
  destroying_ = true;
  AcquireClose();  // its page and close callbacks point at this component
  // Queued operations run to their end here, before the documents are closed and the parameters
  // freed, since they may use both.
  WaitThreads(false);
  // Each open document is finished, whatever happens to the other.
  try {
    ClosePSFile();
  } catch (...) {
  }
  try {
    ClosePDFFile();
  } catch (...) {
  }
  try {
    CloseAVIFile();
  } catch (...) {
  }
  params_.reset();
}

// ---- attachment ----

void TKelvoraIO::StopWorkers(bool cancel) {
  // A worker that changes the image itself must not wait here: its own entry would never become
  // finished. With no unfinished workers, returning early also leaves Aborting untouched.
  if (IsInsideAsyncThreads() || GetThreadsCount() == 0) return;
  WaitThreads(cancel);
}

void TKelvoraIO::SetAttachedKelvora(TKVView* view) { attachment_.AttachView(view); }
void TKelvoraIO::SetAttachedKVBitmap(TKVBitmap* bitmap) { attachment_.AttachKVBitmap(bitmap); }
void TKelvoraIO::SetKVBitmap(TKVBitmap* bitmap) { attachment_.SetKVBitmap(bitmap); }
void TKelvoraIO::SetAttachedBitmap(TBitmap* bitmap) { attachment_.AttachBitmap(bitmap); }
void TKelvoraIO::SetBitmap(TBitmap* bitmap) { attachment_.SetBitmap(bitmap); }
void TKelvoraIO::SetTImage(TImage* image) { attachment_.AttachTImage(image); }

void TKelvoraIO::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove) attachment_.Removed(component);
}

void TKelvoraIO::OnBitmapChange(void*, bool destroying) { attachment_.BitmapChanged(destroying); }

// ---- image access ----

bool TKelvoraIO::MakeConsistentBitmap(const std::vector<TKVPixelFormat>& allowed) {
  // The wrapper is refreshed first so that the format tested is the current one; an empty list
  // accepts every format.
  if (!attachment_.Refresh()) return false;
  return allowed.empty() || std::find(allowed.begin(), allowed.end(), Image()->GetPixelFormat()) != allowed.end();
}

TBitmap* TKelvoraIO::GetBitmap() {
  // The bitmap wrapped by the image takes precedence over the linked one.
  if (Image() && Image()->GetLocation() == kvTBitmap) return Image()->GetVclBitmap();
  return attachment_.LinkedBitmap();
}

void TKelvoraIO::SetDefaultDitherMethod(TKVDitherMethod method) {
  DefaultDitherMethod = method;
  if (Image()) Image()->DitherMethod = method;
}

TColor TKelvoraIO::GetReBackground() const { return View() ? View()->GetBackground() : background_; }

void TKelvoraIO::SetReBackground(TColor value) {
  // Ignored while a view is attached, because the getter then reports the view's colour;
  // background_ keeps its earlier value for when the view is gone.
  if (!View()) background_ = value;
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
  if (!View()) return;
  if (horizontal)
    View()->SetDPIX(dpi);
  else
    View()->SetDPIY(dpi);
}

// ---- workers ----

bool TKelvoraIO::IsInsideAsyncThreads() {
  // Takes workersLock_, which is not recursive, so callers must not already hold it.
  std::lock_guard<std::mutex> lock(workersLock_);
  const auto self = std::this_thread::get_id();
  return std::any_of(workers_.begin(), workers_.end(),
                     [&](auto& w) { return !w->Finished() && w->ThreadId() == self; });
}

// Counters kept per thread: a runHereDepth_ above 0 makes QueueIfAsync decline to queue, and
// finishesHere_ lets a worker tell whether its operation already signalled its finish.
thread_local int TKelvoraIO::runHereDepth_ = 0;
thread_local int TKelvoraIO::finishesHere_ = 0;

// Returns true when op was queued; false means op was neither queued nor run. Inside a worker it
// returns false at once, since that worker already has its turn and waiting would block on itself.
bool TKelvoraIO::QueueIfAsync(std::function<void()> op) {
  if (IsInsideAsyncThreads()) return false;
  if (attachment_.OwnsImage() || !Asynchronous || runHereDepth_ > 0) {
    // Earlier queued operations finish first, so work done on the calling thread keeps its place
    // in the order.
    WaitThreads(false);
    return false;
  }
  ReapFinished();
  // Held while the worker is built and listed: the new thread needs the same lock to check its
  // ticket, so it cannot run or finish before it is in workers_. ReapFinished locks for itself and
  // therefore comes before this.
  std::lock_guard<std::mutex> lock(workersLock_);
  // The ticket is taken only once the thread exists, so a failed start leaves no gap.
  auto worker = std::make_unique<TKVIOThread>(*this, nextTicket_, std::move(op));
  ++nextTicket_;
  workers_.push_back(std::move(worker));
  return true;
}

// Called on the worker's own thread, which cannot join itself, so the entry is only marked and
// ReapFinished joins it later.
void TKelvoraIO::WorkerFinished(TKVIOThread* worker) {
  std::lock_guard<std::mutex> lock(workersLock_);
  for (auto& w : workers_)
    if (w.get() == worker) w->MarkFinished();
  ++servingTicket_;
  // Wakes all waiters, because each worker waits for a different ticket and WaitThreads sleeps on
  // the same condition; waking just one could pick a thread that cannot proceed.
  workersChanged_.notify_all();
}

void TKelvoraIO::ReapFinished() {
  std::vector<std::unique_ptr<TKVIOThread>> done;
  {
    std::lock_guard<std::mutex> lock(workersLock_);
    // The stable partition keeps unfinished workers in queue order. Finished ones are moved out
    // under the lock but joined after its release, so a join does not hold up the others.
    auto split = std::stable_partition(workers_.begin(), workers_.end(), [](auto& w) { return !w->Finished(); });
    std::move(split, workers_.end(), std::back_inserter(done));
    workers_.erase(split, workers_.end());
  }
  done.clear();  // joins
}

// Must not be called from a worker, whose own entry would keep it waiting; QueueIfAsync and
// StopWorkers check for that first.
void TKelvoraIO::WaitThreads(bool abort) {
  CancelAcquireHandOver();
  {
    std::unique_lock<std::mutex> lock(workersLock_);
    auto allDone = [&] { return std::all_of(workers_.begin(), workers_.end(), [](auto& w) { return w->Finished(); }); };
    // Aborting is set again while waiting, since each queued operation starts by clearing it.
    while (!allDone()) {
      if (abort) Aborting = true;
      // Waiting releases the lock so workers can report. The 1 ms limit when aborting keeps short
      // the time an operation can run after clearing the flag.
      workersChanged_.wait_for(lock, std::chrono::milliseconds(abort ? 1 : 100));
    }
    // Leaves the flag set on return even if there was nothing to wait for.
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
  if (attachment_.LinkedBitmap() && Image()) Image()->RemoveAlphaChannel();
  if (!View()) {
    if (attachment_.LinkedBitmap()) attachment_.LinkedBitmap()->Modified();
    return;
  }
  if (!IsInsideAsyncThreads()) {
    View()->Update();
  } else if (View()->HasParentWindow()) {
    // A windowed view is used on the GUI thread: its change event follows the posted layout.
    View()->PostMessage(KVM_UPDATE, 0, 0);
    // If the change message cannot be posted, control falls through to the direct call below, as
    // it does for a view without a parent window.
    if (View()->PostMessage(KVM_IMAGECHANGE, 0, 0)) return;
  }
  View()->ImageChange();
}

// From a worker with a windowed view the percentage travels as a posted message; otherwise the
// handler runs directly on the calling thread, which may be a worker.
void TKelvoraIO::DoIntProgress(void* sender, int32_t percent) {
  if (!OnProgress) return;
  if (View() && View()->HasParentWindow() && IsInsideAsyncThreads())
    View()->PostMessage(KVM_PROGRESS, static_cast<uintptr_t>(percent), 0);
  else
    OnProgress(sender, percent);
}

void TKelvoraIO::DoFinishWork() {
  // Counted before any handler is looked at or called, so a missing or throwing handler does not
  // make the worker signal the finish a second time.
  ++finishesHere_;
  DoIntProgress(this, 100);
  if (!OnFinishWork) return;
  if (View() && View()->HasParentWindow() && IsInsideAsyncThreads())
    View()->PostMessage(KVM_FINISHWORK, 0, 0);
  else
    OnFinishWork(this);
}

void TKelvoraIO::CheckDPI() {
  // Each axis is checked alone: 1 by 300 becomes the default by 300. Zero and negative values are
  // replaced too.
  if (params_->DpiX < 2) params_->SetDpiX(gDefaultDPIX);
  if (params_->DpiY < 2) params_->SetDpiY(gDefaultDPIY);
}

TProgressRec TKelvoraIO::MakeProgress() {
  TProgressRec progress;
  progress.OnProgress = [this](void* sender, int32_t percent) { DoIntProgress(sender, percent); };
  progress.Sender = this;
  // The record points at this component's own flag and reason text, so it must not outlive the
  // component. The old reason is cleared here, but Aborting is left as it is.
  progress.Aborting = &Aborting;
  abortReason_.clear();
  progress.AbortReason = &abortReason_;
  return progress;
}
