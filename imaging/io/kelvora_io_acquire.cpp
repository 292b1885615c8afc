// The I/O component's acquisition: modal TWAIN and WIA acquisition into its image, the choice
// of the source, and non-modal TWAIN acquisition into the attached view.
#include <QCoreApplication>
#include <QWidget>
#include <condition_variable>

#include "imaging/core/system_helpers.h"
#include "imaging/io/acquisition.h"
#include "imaging/io/finish_guard.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/view_base.h"

// A queued acquisition handed to the GUI thread: waiting, running there, done or cancelled.
struct TKelvoraIO::TAcquireHandOver {
  // A hand-over moves from waiting to running to done, or from waiting to cancelled. The stage
  // changes only under lock, so the GUI thread and a canceller cannot both claim it.
  enum TStage { waiting, running, done, cancelled };
  std::mutex lock;
  std::condition_variable changed;
  TStage stage = waiting;
  bool result = false;
};

// True does not prove that a picture arrived: it also means that a non-modal acquisition is open
// or that the work was queued. A queued call enters here again on its worker, where the second
// test sends it to AcquireFromWorker.
bool TKelvoraIO::Acquire(TKVAcquireApi api) {
  if (twainAcquisition_) return true;
  if (IsInsideAsyncThreads()) return AcquireFromWorker(api);
  if (QueueIfAsync([this, api] { Acquire(api); })) return true;
  return AcquireHere(api, true);
}

bool TKelvoraIO::AcquireFromWorker(TKVAcquireApi api) {
  auto handOver = std::make_shared<TAcquireHandOver>();
  {
    // Testing destroying_ and publishing handOver_ under one lock leaves no gap: a cancel made
    // after the flag is set either finds this hand-over or comes before the test, which then
    // refuses.
    std::lock_guard lock(handOverLock_);
    if (destroying_) {
      Aborting = true;
      return false;
    }
    handOver_ = handOver;
  }
  // The lambda holds its own reference to the record and tests the stage before it uses this, so a
  // call that runs after a cancel touches only the record.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, api, handOver] {
        {
          std::lock_guard lock(handOver->lock);
          if (handOver->stage != TAcquireHandOver::waiting) return;
          // The lock is released before the acquisition starts, so a cancel arriving meanwhile
          // sees running and returns without waiting for it.
          handOver->stage = TAcquireHandOver::running;
        }
        bool result = false;
        try {
          result = AcquireHere(api, false);  // the worker raises the finish event
        } catch (...) {
          // An exception must end here: past this point the stage would never become done and the
          // worker would wait forever.
          Aborting = true;
        }
        std::lock_guard lock(handOver->lock);
        handOver->result = result;
        handOver->stage = TAcquireHandOver::done;
        handOver->changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(handOver->lock);
  // The predicate also covers a stage that changed before the wait began, when the notification
  // had no listener.
  handOver->changed.wait(lock, [&] {
    return handOver->stage == TAcquireHandOver::done || handOver->stage == TAcquireHandOver::cancelled;
  });
  if (handOver->stage == TAcquireHandOver::cancelled) Aborting = true;
  return handOver->result;
}

// Takes the record out under handOverLock_ and releases that lock before locking the record, so
// the two are not held together. A running acquisition is left to finish.
void TKelvoraIO::CancelAcquireHandOver() {
  std::shared_ptr<TAcquireHandOver> handOver;
  {
    std::lock_guard lock(handOverLock_);
    handOver = std::move(handOver_);
  }
  if (!handOver) return;
  std::lock_guard lock(handOver->lock);
  if (handOver->stage != TAcquireHandOver::waiting) return;
  handOver->stage = TAcquireHandOver::cancelled;
  handOver->changed.notify_all();
}

bool TKelvoraIO::AcquireHere(TKVAcquireApi api, bool finish) {
  Aborting = false;
  TProgressRec progress = MakeProgress();
  if (!MakeConsistentBitmap({})) {
    // The guard does not exist yet on this path, so the finish event is raised directly.
    if (finish) DoFinishWork();
    return false;
  }
  std::optional<TFinishGuard> guard;
  if (finish) guard.emplace(*this);
  // The acquired picture starts from default parameters; one that does not arrive leaves the
  // shown file's.
  TIOParamsVals shown(nullptr);
  shown.Assign(Params());
  Params().ResetForLoad();
  bool result = false;
  try {
    result = AcquireFromDevice(api, progress);
  } catch (...) {
    Params().Assign(shown);
    throw;
  }
  // A transfer that returns false restores the parameters just as one that throws does, but it
  // still goes on to Update.
  if (!result) Params().Assign(shown);
  Update();
  return result;
}

bool TKelvoraIO::AcquireFromDevice(TKVAcquireApi api, TProgressRec& progress) {
  bool result = false;
  if (api == kvaTWain) {
    twainParams_->LastResultCode = 0;
    twainParams_->LastResultText.clear();
    QWidget* window = KVFindHandle(this);
    if (KVAcquisition().AcquireImage(Image(), &Params(), *twainParams_, progress, window, GetNativePixelFormat())) {
      result = true;
      if (AutoAdjustDPI) AdjustDPI();
      if (View()) {
        // Read after AdjustDPI, so the view gets the resolutions as they stand after that step.
        View()->SetDPIX(Params().DpiX);
        View()->SetDPIY(Params().DpiY);
      }
    }
    if (window) window->setFocus();
  } else if (api == kvaWIA) {
    TKVWia& wia = *GetWIAParams();
    // The WIA object outlives this call, so its pointer to the image is cleared on both the normal
    // and the throwing path.
    wia.ProcessingBitmap = Image();
    try {
      result = wia.Transfer(false);
    } catch (...) {
      wia.ProcessingBitmap = nullptr;
      throw;
    }
    wia.ProcessingBitmap = nullptr;
  }
  return result;
}

bool TKelvoraIO::SelectAcquireSource(TKVAcquireApi api) {
  if (api == kvaTWain) {
    std::string name;
    const bool chosen = KVAcquisition().SelectImageSource(KVFindHandle(this), name);
    twainParams_->SelectSourceByName(name);
    return chosen;
  }
  if (api == kvaWIA) return GetWIAParams()->ConnectToUsingDialog();
  return false;
}

// Needs a view, whose window handle the session receives. A null handle from the call means that
// nothing was opened, and a later call may try again.
bool TKelvoraIO::AcquireOpen() {
  if (twainAcquisition_ || !View()) return false;
  Aborting = false;
  twainParams_->FreeResources();
  twainParams_->LastResultCode = 0;
  twainParams_->LastResultText.clear();
  twainAcquisition_ = KVAcquisition().AcquireOpen(
      *twainParams_, View()->AllocatedHandle(), GetNativePixelFormat(),
      [this](TKVBitmap* page, TIOParamsVals*& params) { TWMultiCallBack(page, params); },
      [this] { TWCloseCallBack(); });
  return twainAcquisition_ != nullptr;
}

void TKelvoraIO::AcquireClose() {
  if (!twainAcquisition_) return;
  void* handle = twainAcquisition_;
  // Cleared before the call, so a close callback or a nested AcquireClose during it finds nothing
  // open.
  twainAcquisition_ = nullptr;
  KVAcquisition().AcquireClose(handle);
}

// On return, params is null when the page was handled or there is no image or page; otherwise it
// points to this component's own parameters, which the caller must not free.
void TKelvoraIO::TWMultiCallBack(TKVBitmap* bitmap, TIOParamsVals*& params) {
  params = nullptr;
  if (!Image() || !bitmap) return;
  bool handled = false;
  DoAcquireBitmap(bitmap, handled);
  if (handled) return;
  Params().ResetForLoad();  // a page starts from default parameters, as every load does
  params = &Params();
  Image()->Assign(bitmap);
  if (AutoAdjustDPI) AdjustDPI();
  Update();
}

void TKelvoraIO::TWCloseCallBack() { twainAcquisition_ = nullptr; }

void TKelvoraIO::DoAcquireBitmap(TKVBitmap* bitmap, bool& handled) {
  if (OnAcquireBitmap) OnAcquireBitmap(this, bitmap, handled);
}

// Made on first use and kept, so later transfers and source choices share one object and its
// settings.
TKVWia* TKelvoraIO::GetWIAParams() {
  if (!wia_) {
    wia_ = KVAcquisition().CreateWia();
    wia_->Host = this;  // pages' parameters go to this component's
    wia_->OnTransferProgress = [this](int32_t percent) { return WiaOnProgress(percent); };
  }
  return wia_.get();
}

bool TKelvoraIO::WiaOnProgress(int32_t percent) {
  DoIntProgress(this, percent);
  // Read after the progress event, so a handler that sets Aborting at, say, 40 percent makes this
  // same call return false.
  return !Aborting;
}
