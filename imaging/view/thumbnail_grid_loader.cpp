// Thumbnail grid: synchronous loads, the request queue, the starter thread and its jobs, the
// look-ahead and discard step, and the wrong-image picture.
#include "imaging/view/thumbnail_grid_loader.h"

#include <algorithm>
#include <cstdlib>

#include "imaging/core/dib_bitmap.h"
#include "imaging/core/library_init.h"
#include "imaging/core/virtual_image_list.h"
#include "imaging/io/format_registry.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/core/view_globals.h"
#include "platform/bitmap.h"

namespace {

// Fills grid items with images, either at once on the calling thread or through background jobs.
// ObtainImageThreaded queues an item, the starter thread turns requests into jobs, and
// ThreadFinish stores a job's result, marks it done and wakes the starter, which frees it.
// Requests and jobs name their item by uid, because an index may shift while a load runs. Items,
// requests and jobs are shared under gThreadCS, which is recursive, so methods that hold it may
// call one another. LookAheadAndDiscard feeds the same queue and drops images far from the view.
constexpr int32_t kExifThumbnailLimit = 200;
constexpr int32_t kJpegFileType = 3;
constexpr int32_t kGifFileType = 2;

// Where the frame number of a frame name ("file::3") starts; npos for a plain file name, which
// may hold "::" itself.
size_t FrameNumberStart(const std::string& name) {
  // The last "::" decides, and digits must follow it to the end: "clip.gif::12" gives 10, while
  // "a::b" and "a::" count as plain names.
  const size_t split = name.rfind("::");
  if (split == std::string::npos || split + 2 == name.size()) return std::string::npos;
  const bool digits = std::all_of(name.begin() + static_cast<ptrdiff_t>(split + 2), name.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  return digits ? split + 2 : std::string::npos;
}

bool IsFrameName(const std::string& name) { return FrameNumberStart(name) != std::string::npos; }

// A reader that gives no pixels without setting the abort flag has still failed.
void MarkEmptyResultFailed(TKelvoraIO& io, TKVBitmap& bitmap) {
  if (bitmap.GetWidth() <= 0 || bitmap.GetHeight() <= 0) io.Aborting = true;
}

}  // namespace

// ---- starter thread ----

void TKelvoraMView::TStarter::Resume() {
  {
    // Setting the flag under wakeLock_ keeps it from falling between the sleeper's test and its
    // sleep, where the notify would be lost.
    std::lock_guard lock(wakeLock_);
    woken_ = true;
  }
  wake_.notify_one();
}

void TKelvoraMView::TStarter::Terminate() {
  {
    std::lock_guard lock(wakeLock_);
    terminated_ = true;
  }
  wake_.notify_one();
  // The caller must not hold gThreadCS here: a cycle in progress needs that lock to end, and the
  // join would wait for it forever.
  if (thread_.joinable()) thread_.join();
}

// Sleeps until a request, a finished job or a clear wakes it: a cycle can change nothing before.
void TKelvoraMView::TStarter::Execute() {
  while (!terminated_) {
    // The first cycle runs before any wait, so requests queued before the thread began are served.
    grid_.StarterCycle();
    std::unique_lock lock(wakeLock_);
    // Wakes that arrive during a cycle stay in woken_, so this wait returns at once and they share
    // one further cycle.
    wake_.wait(lock, [this] { return woken_ || terminated_.load(); });
    woken_ = false;
  }
}

void TKelvoraMView::ResumeStarter() {
  if (starter_) starter_->Resume();
}

void TKelvoraMView::StopStarter() {
  if (starter_) starter_->Terminate();
}

// ---- pacing ----

std::chrono::milliseconds KVLoadRepaintDelay(std::chrono::steady_clock::duration sinceLastPaint,
                                             std::chrono::steady_clock::duration lastPaintTime) {
  constexpr std::chrono::milliseconds kMinGap{40};
  // The gap between paints is 40 ms or twice the last paint time, whichever is longer, less the
  // time already gone. A 30 ms paint that ended 25 ms ago gives 60 - 25 = 35 ms.
  const auto wait = std::max<std::chrono::steady_clock::duration>(kMinGap, 2 * lastPaintTime) - sinceLastPaint;
  // Rounding up matters: a rest of 0.3 ms cut to 0 would tell LoadRepaintDue to paint now.
  return wait > wait.zero() ? std::chrono::ceil<std::chrono::milliseconds>(wait) : std::chrono::milliseconds(0);
}

std::unique_lock<std::recursive_mutex> TKelvoraMView::LoaderLock() {
  // The count is up just while this thread is blocked, which is how LetLoadersLock knows that a
  // loader wants in.
  ++pacing_->lockWaiters;
  std::unique_lock lock(gThreadCS);
  --pacing_->lockWaiters;
  return lock;
}

// Meant to be called with gThreadCS released, between two holds of it. Gives true once no loader
// is waiting, and false if one is still shut out after LoaderYieldLimit.
bool TKelvoraMView::LetLoadersLock() {
  if (pacing_->lockWaiters.load() == 0) return true;
  // A waiter that does not get the lock in this time is kept out by a hold further up.
  const auto giveUp = TLoadPacing::TClock::now() + LoaderYieldLimit;
  while (pacing_->lockWaiters.load() > 0) {
    if (TLoadPacing::TClock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

void TKelvoraMView::RequestLoadRepaint() {
  // Loads that finish before the message is handled share that one message.
  if (pacing_->repaintPosted.exchange(true)) return;
  // If the post fails the flag must drop again, or later requests would wait for a message that
  // does not come.
  if (!PostMessage(KVM_GRIDLOADED, 0, 0)) pacing_->repaintPosted = false;
}

void TKelvoraMView::LoadRepaintDue() {
  // Cleared before the state is read, so a load that ends from here on posts a message of its own.
  pacing_->repaintPosted = false;
  bool loading;
  {
    std::lock_guard lock(gThreadCS);
    // Jobs with a negative Tag are cancelled or done and do not count. Once nothing is loading the
    // delay is zero, so the last images show without a wait.
    loading = !requests_.empty() ||
              std::any_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->Tag >= 0; });
  }
  const auto wait = loading ? pacing_->Delay(TLoadPacing::TClock::now()) : std::chrono::milliseconds(0);
  if (wait.count() == 0) {
    pacing_->timer.SetEnabled(false);
    Invalidate();
  } else if (!pacing_->timer.GetEnabled()) {
    pacing_->timer.SetInterval(static_cast<uint32_t>(wait.count()));
    pacing_->timer.SetEnabled(true);
  }
}

void TKelvoraMView::StarterCycle() {
  ++starterCycles_;
  std::vector<std::unique_ptr<TJob>> finished;
  {
    const auto lock = LoaderLock();
    // The order matters: freeing finished jobs opens slots, and pruning drops requests no longer
    // wanted, before StartJobs fills those slots.
    finished = PruneJobs();
    PruneRequests();
    StartJobs();
  }
  // Freed outside the lock: an I/O waits for its worker as it goes.
  finished.clear();
}

// Runs with the lock held by StarterCycle. A cancelled job keeps its slot until its worker has
// ended, so the pool size limits the workers that exist, not just the useful ones.
void TKelvoraMView::StartJobs() {
  while (!starter_->Terminated() && !requests_.empty() &&
         static_cast<int32_t>(jobs_.size()) < ThreadPoolSize) {
    const uint64_t uid = requests_.front();
    requests_.erase(requests_.begin());
    const int32_t idx = IndexOfUid(uid);
    // The item was removed after it was queued.
    if (idx < 0) continue;
    const TKVImageInfo& item = *items_[static_cast<size_t>(idx)];
    auto job = std::make_unique<TJob>();
    job->bitmap = std::make_unique<TKVBitmap>();
    job->io = std::make_unique<TKelvoraIO>();
    job->uid = uid;
    // The index at the start of the load; ThreadFinish looks the item up again by uid before it
    // stores anything.
    job->Tag = idx;
    TKelvoraIO* io = job->io.get();
    io->SetAttachedKVBitmap(job->bitmap.get());
    io->SetReBackground(item.background);
    SetLoadHints(io->Params());
    io->OnFinishWork = [this, io](void*) { ThreadFinish(io); };
    io->Asynchronous = true;
    const std::string fileName = item.fileName;
    TJob* started = job.get();
    // Listed before the load starts, because ThreadFinish finds the job by searching jobs_; an
    // unlisted one would be taken for a job of the destructor and dropped.
    jobs_.push_back(std::move(job));
    // A load that fails at once ends here, with its finish event; one that raises before it
    // reports nothing, so its end is reported here.
    try {
      io->LoadFromFileAuto(fileName);
    } catch (...) {
      io->Aborting = true;
      // If the finish event ran before the exception, the Tag is already -1 and a second report
      // would store the result twice.
      if (started->Tag != -1) ThreadFinish(io);
    }
  }
}

// ---- requests and jobs ----

// The items in view and the look-ahead ones, sorted: one pass over the items, so that pruning
// stays linear in large folders.
std::vector<uint64_t> TKelvoraMView::WantedUids() {
  std::vector<uint64_t> wanted;
  for (int32_t i = 0; i < GetImageCount(); ++i)
    if (IsVisible(i)) wanted.push_back(items_[static_cast<size_t>(i)]->uid);
  // An item both in view and looked ahead appears twice, which the binary searches do not mind.
  for (uint64_t uid : lookAhead_)
    if (IndexOfUid(uid) >= 0) wanted.push_back(uid);
  std::sort(wanted.begin(), wanted.end());
  return wanted;
}

void TKelvoraMView::PruneRequests() {
  if (requests_.empty()) return;
  const std::vector<uint64_t> wanted = WantedUids();
  // The requests that remain keep their order, so the oldest is still started first.
  std::erase_if(requests_, [&](uint64_t uid) { return !std::binary_search(wanted.begin(), wanted.end(), uid); });
}

// Reads the Tag as the job's state: 0 or more is loading, -2 is cancelled with its worker still
// running, and -1 is done. Done jobs are handed to the caller to free; jobs whose item is no
// longer wanted are cancelled.
std::vector<std::unique_ptr<TKelvoraMView::TJob>> TKelvoraMView::PruneJobs() {
  std::vector<std::unique_ptr<TJob>> finished;
  const std::vector<uint64_t> wanted = jobs_.empty() ? std::vector<uint64_t>() : WantedUids();
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    TJob& job = **it;
    if (job.Tag == -1) {
      finished.push_back(std::move(*it));
      it = jobs_.erase(it);
      continue;
    }
    if (job.Tag >= 0 && !std::binary_search(wanted.begin(), wanted.end(), job.uid)) {
      // The job stays listed, since its worker still uses the bitmap and the I/O; ThreadFinish
      // sets -1 when that ends.
      job.Tag = -2;
      job.io->Aborting = true;
    }
    ++it;
  }
  return finished;
}

// Returns true when the item has its image, is already queued or has just been queued. False means
// that this path cannot load it: there is no such item, it names a frame, or its image comes from
// an event or from no file at all.
bool TKelvoraMView::ObtainImageThreaded(int32_t idx) {
  std::vector<std::unique_ptr<TJob>> finished;  // freed after the lock is left
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  if (!item || IsFrameName(item->fileName)) return false;
  bool result = true;
  if (!item->image) {
    PruneRequests();
    const uint64_t uid = item->uid;
    // A cancelled job does not count as queued, so an item scrolled away and back gets a fresh
    // request although its old worker is still ending.
    const bool queued = std::find(requests_.begin(), requests_.end(), uid) != requests_.end() ||
                        std::any_of(jobs_.begin(), jobs_.end(),
                                    [uid](const auto& job) { return job->uid == uid && job->Tag >= 0; });
    if (!queued) {
      finished = PruneJobs();
      if ((item->ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) || item->fileName.empty())
        result = false;
      else
        requests_.push_back(uid);
    }
  }
  ResumeStarter();
  return result;
}

// Called when a load ends, usually on its worker. It takes the lock in separate stretches: to find
// the job and draw a failure picture, to store the result, and to mark the job done.
void TKelvoraMView::ThreadFinish(TKelvoraIO* io) {
  TJob* job = nullptr;
  {
    const auto lock = LoaderLock();
    for (auto& candidate : jobs_)
      if (candidate->io.get() == io) job = candidate.get();
    // Not listed: the destructor took the job and waits for this worker.
    if (!job) return;
    // The grid is going away, so the result is dropped and the job is just marked done.
    if (destroying_) {
      job->Tag = -1;
      ResumeStarter();
      return;
    }
    MarkEmptyResultFailed(*io, *job->bitmap);
    if (io->Aborting) DoWrongImage(job->bitmap.get(), job->Tag);
  }
  // A job stays listed until its Tag is -1, so it outlives this call; the Tag is set whatever
  // the store step raises, or the job would never be freed.
  try {
    // Done without the lock, so that painting and other loaders can go on meanwhile. A null result
    // means the decoded bitmap is stored as it is.
    std::unique_ptr<TKVBitmap> reduced = ReduceForStore(*job->bitmap);
    const auto lock = LoaderLock();
    // The item may have moved or been removed while the lock was free; a negative index or a
    // cancelled Tag discards the result.
    const int32_t idx = IndexOfUid(job->uid);
    if (job->Tag >= 0 && idx >= 0) StoreLoadResult(idx, *io, reduced ? *reduced : *job->bitmap, *job->bitmap);
  } catch (...) {
  }
  {
    const auto lock = LoaderLock();
    // From the release of this lock the starter may free the job along with its I/O and bitmap, so
    // nothing below may touch them.
    job->Tag = -1;
    ResumeStarter();
  }
  RequestLoadRepaint();
}

// Cancels the loads and waits a limited time for them to end. Callers should not hold gThreadCS,
// since the workers need it to finish. Jobs may still be listed on return, but their Tag of -2
// keeps their results out of the grid.
void TKelvoraMView::ClearThreadsAndRequests() {
  {
    std::lock_guard lock(gThreadCS);
    lookAhead_.clear();
    requests_.clear();
    for (auto& job : jobs_)
      if (job->Tag >= 0) {
        job->Tag = -2;
        job->io->Aborting = true;
      }
    ResumeStarter();
  }
  for (int i = 0; i < 10; ++i) {
    {
      std::lock_guard lock(gThreadCS);
      if (jobs_.empty()) return;
    }
    ClearWaitSleep();
  }
}

int32_t TKelvoraMView::GetLoaderLockWaiters() const { return pacing_->lockWaiters; }

// Counts the listed jobs, including cancelled ones and done ones not yet freed.
int32_t TKelvoraMView::GetJobsRunning() {
  std::lock_guard lock(gThreadCS);
  return static_cast<int32_t>(jobs_.size());
}

int32_t TKelvoraMView::GetJobsWaiting() {
  std::lock_guard lock(gThreadCS);
  return static_cast<int32_t>(requests_.size());
}

// Gives -3 for a position outside the list, which keeps it apart from the job states -1 and -2.
int32_t TKelvoraMView::GetJobTag(int32_t k) {
  std::lock_guard lock(gThreadCS);
  return k >= 0 && k < static_cast<int32_t>(jobs_.size()) ? jobs_[static_cast<size_t>(k)]->Tag : -3;
}

std::vector<int32_t> TKelvoraMView::GetLookAheadIndices() {
  std::lock_guard lock(gThreadCS);
  std::vector<int32_t> result;
  // A look-ahead item that has since been removed shows up as a negative index.
  for (uint64_t uid : lookAhead_) result.push_back(IndexOfUid(uid));
  return result;
}

// ---- synchronous loads ----

void TKelvoraMView::SetLoadHints(TIOParamsVals& params) {
  if (StoreType == kvtThumb) {
    params.JPEG_Scale = ioJPEG_AUTOCALC;
    params.Width = thumbWidth_;
    params.Height = thumbHeight_;
    // Both sides must fit the limit: 200 x 150 may use the embedded thumbnail, 201 x 150 may not.
    const bool exif =
        thumbWidth_ <= kExifThumbnailLimit && thumbHeight_ <= kExifThumbnailLimit && EnableLoadEXIFThumbnails;
    params.SetJPEG_GetExifThumbnail(exif);
    params.SetRAW_GetExifThumbnail(exif);
  } else {
    params.JPEG_Scale = ioJPEG_FULLSIZE;
  }
  params.JPEG_EnableAdjustOrientation = EnableAdjustOrientation;
  params.TIFF_EnableAdjustOrientation = EnableAdjustOrientation;
}

void TKelvoraMView::CopyItemParams(int32_t idx, TKelvoraIO& io) {
  std::lock_guard lock(gThreadCS);
  if (TIOParamsVals* params = GetKelvoraMIO()->GetParams(idx)) params->Assign(io.Params());
}

void TKelvoraMView::StoreLoadResult(int32_t idx, TKelvoraIO& io, TKVBaseBitmap& bitmap, TKVBaseBitmap& decoded) {
  std::lock_guard lock(gThreadCS);
  CopyItemParams(idx, io);
  Item(idx)->background = io.GetReBackground();
  SetKVBitmapEx(idx, &bitmap);
  // A failed load has no source size: its parameters still hold the requested thumbnail size.
  // So does a load that does not report its size (a GIF's composite): the image decoded has it.
  const TIOParamsVals& params = io.Params();
  const bool jpeg = params.FileType == kJpegFileType;
  const bool failed = io.Aborting;
  // With 100 x 100 asked for, parameters that still read 100 x 100 are taken as the hint, and the
  // decoded size is used instead; 3000 x 2000 is kept as the source size.
  const bool hintLeft = StoreType == kvtThumb && params.Width == thumbWidth_ && params.Height == thumbHeight_;
  // A JPEG may be decoded at a reduced scale, so its source size comes from separate fields.
  int32_t width = jpeg ? params.JPEG_OriginalWidth : params.Width;
  int32_t height = jpeg ? params.JPEG_OriginalHeight : params.Height;
  if (!jpeg && hintLeft) width = decoded.GetWidth(), height = decoded.GetHeight();
  SetImageOriginalWidth(idx, failed ? 0 : width);
  SetImageOriginalHeight(idx, failed ? 0 : height);
}

// Runs a load on the calling thread with gThreadCS held throughout. An exception or an empty
// result counts as a failure: the item then gets the wrong-image picture and the call returns
// false.
bool TKelvoraMView::LoadItemFromSource(int32_t idx, TKelvoraIO& io, const std::function<void(TKelvoraIO&)>& load) {
  std::lock_guard lock(gThreadCS);
  TKVBitmap bitmap;
  io.SetReBackground(Item(idx)->background);
  io.SetAttachedKVBitmap(&bitmap);
  io.OnProgress = OnIOProgress;
  SetLoadHints(io.Params());
  // The I/O object is reused between loads, so a failure left from the last one must be cleared.
  io.Aborting = false;
  try {
    load(io);
  } catch (...) {
    io.Aborting = true;
  }
  MarkEmptyResultFailed(io, bitmap);
  const bool ok = !io.Aborting;
  if (!ok) DoWrongImage(&bitmap, idx);
  StoreLoadResult(idx, io, bitmap, bitmap);
  // The bitmap is local while the I/O lives on, so it must be detached before this method returns.
  io.SetAttachedKVBitmap(nullptr);
  return ok;
}

// Tries the sources in a fixed order: the two ID events, then the file. The event paths return
// true whatever the handler supplied, and an item without any source also counts as done.
bool TKelvoraMView::ObtainImageNow(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = ItemOrNull(idx);
  if (!item) return false;
  if (item->ID >= 0 && OnImageIDRequest) {
    TBitmap* bitmap = nullptr;
    OnImageIDRequest(this, item->ID, bitmap);
    SetImageEx(idx, bitmap);
    return true;
  }
  if (item->ID >= 0 && OnImageIDRequestEx) {
    TKVBitmap* bitmap = nullptr;
    OnImageIDRequestEx(this, item->ID, bitmap);
    SetKVBitmapEx(idx, bitmap);
    return true;
  }
  if (item->fileName.empty()) return true;
  const std::string name = item->fileName;
  if (!IsFrameName(name))
    return LoadItemFromSource(idx, *ownIO_, [&](TKelvoraIO& io) { io.LoadFromFileAuto(name); });
  int32_t frame = 0, delay = 0;
  TKelvoraIO* io = GetOnDemandIO(name, frame);
  const bool ok = LoadItemFromSource(idx, *io, [&](TKelvoraIO& io) { LoadMultiOnDemand(io, frame, delay); });
  Item(idx)->delayTime = delay;
  return ok;
}

// Splits "clip.avi::7" into the file "clip.avi" and frame 7, then returns the reader kept for that
// file, making one if needed. The list owns the reader, so the pointer holds until
// ClearOnDemandIOList.
TKelvoraIO* TKelvoraMView::GetOnDemandIO(const std::string& name, int32_t& frame) {
  const size_t numberStart = FrameNumberStart(name);
  const std::string file = numberStart == std::string::npos ? name : name.substr(0, numberStart - 2);
  const std::string number = numberStart == std::string::npos ? std::string() : name.substr(numberStart);
  char* end = nullptr;
  const long parsed = std::strtol(number.c_str(), &end, 10);
  frame = !number.empty() && end && *end == 0 && parsed >= 0 && parsed <= INT32_MAX ? static_cast<int32_t>(parsed) : 0;
  for (auto& io : onDemandIOs_)
    if (io->Params().FileName == file) return io.get();
  auto io = std::make_unique<TKelvoraIO>();
  io->Params().FileName = file;
  io->KeepGIFComposition = true;  // frames asked in order are composed once
  onDemandIOs_.push_back(std::move(io));
  return onDemandIOs_.back().get();
}

void TKelvoraMView::LoadMultiOnDemand(TKelvoraIO& io, int32_t frame, int32_t& delay) {
  const std::string file = io.Params().FileName;
  const size_t dot = file.find_last_of('.');
  const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  const TKVFileFormatInfo* info = KVFileFormatGetInfo2(extension);
  delay = 0;
  const int32_t type = info ? info->FileType : 0;
  if (type == 0 || type == 15 || type == 22 || type == 23) {
    // The reader is kept between frames, so the file is opened for the first one and later frames
    // reuse it.
    if (!io.IsOpenMediaFile()) io.OpenMediaFile(file);
    if (io.Aborting) return;
    io.LoadFromMediaFile(frame);
    // hundredths to milliseconds, saturated: a clip's delay may be as long as int32 holds
    delay = int32_t(std::clamp<int64_t>(int64_t(io.Params().MediaFile_FrameDelayTime) * 10, 0, INT32_MAX));
    return;
  }
  io.Params().SetImageIndex(frame);
  io.LoadFromFileAuto(file);
  // GetOnDemandIO finds its reader by this name, so it is set again after the load; if it
  // differed, the next frame would get a new reader.
  io.Params().FileName = file;
  // GIF delays are in hundredths of a second: 10 becomes 100 ms. Other types on this path keep a
  // delay of 0.
  if (type == kGifFileType) delay = io.Params().GIF_DelayTime * 10;
}

void TKelvoraMView::LoadFromFileOnDemand(const std::string& fileName) {
  Clear();
  const int32_t frames = KVGetFileFramesCount(fileName);
  // The paint lock holds off layout and drawing while the items go in; without it each insertion
  // could trigger a layout pass.
  LockPaint();
  for (int32_t i = 0; i < frames; ++i) {
    InsertImageEx(i);
    // The items carry just a frame name here; the pixels are read when an item's image is
    // obtained.
    SetImageFileName(i, fileName + "::" + std::to_string(i));
  }
  UnLockPaint();
}

void TKelvoraMView::ClearOnDemandIOList() {
  std::lock_guard lock(gThreadCS);
  onDemandIOs_.clear();
}

int32_t TKelvoraMView::GetOnDemandIOCount() {
  std::lock_guard lock(gThreadCS);
  return static_cast<int32_t>(onDemandIOs_.size());
}

// ---- visibility, look-ahead, discard ----

bool TKelvoraMView::IsVisible(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  const TKVImageInfo* item = ItemOrNull(idx);
  if (!item) return false;
  const int32_t left = item->x - viewX_, top = item->y - viewY_;
  const int32_t right = left + thumbWidth_, bottom = top + thumbHeight_;
  return left <= controlWidth_ - 1 && right >= 0 && top <= controlHeight_ - 1 && bottom >= 0;
}

bool TKelvoraMView::IsLookAhead(int32_t idx) {
  std::lock_guard lock(gThreadCS);
  const TKVImageInfo* item = ItemOrNull(idx);
  return item && std::find(lookAhead_.begin(), lookAhead_.end(), item->uid) != lookAhead_.end();
}

// Tells whether an image can be obtained again from a file or an event. LookAheadAndDiscard leaves
// the others alone, since dropping them would lose them.
bool TKelvoraMView::IsOnDemand(const TKVImageInfo& info) const {
  return !info.fileName.empty() || (info.ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx));
}

void TKelvoraMView::LookAheadAndDiscard(int32_t first, int32_t last) {
  const int32_t count = GetImageCount();
  if (LookAhead > 0 && ThreadPoolSize > 0 && last + 1 < count) {
    {
      std::lock_guard lock(gThreadCS);
      lookAhead_.clear();
    }
    // Stops at the last item: with 100 items, last = 97 and LookAhead = 5, n is 2 and covers 98
    // and 99.
    const int32_t n = last + LookAhead >= count ? count - 1 - last : LookAhead;
    for (int32_t i = last + 1; i <= last + n; ++i) {
      if (HasImageEntry(i) || HasCacheEntry(i)) continue;
      {
        std::lock_guard lock(gThreadCS);
        // Listed before the request is made, since pruning throws out requests for items neither
        // in view nor in this list.
        lookAhead_.push_back(Item(i)->uid);
      }
      ObtainImageThreaded(i);
    }
  }
  if (OnDemandKeepRange < 0) return;
  // The range is at least LookAhead, or images just loaded ahead would be dropped again. With 20
  // to 39 in view and a range of 10, items 10 to 49 keep theirs.
  const int32_t keep = std::max(LookAhead, OnDemandKeepRange);
  std::lock_guard lock(gThreadCS);
  for (int32_t i = 0; i < GetImageCount(); ++i) {
    TKVImageInfo& item = *items_[static_cast<size_t>(i)];
    if ((i >= first - keep && i <= last + keep) || !IsOnDemand(item) || !item.image) continue;
    // The selected bitmap may belong to the image about to be deleted, so it is let go first.
    if (i == selected_) ForgetSelectedBitmap(false);
    // The full image goes, but the item's cache entry stays, so a thumbnail already drawn is still
    // at hand.
    imageStore_->Delete(item.image);
    item.image = nullptr;
  }
}

void TKelvoraMView::StoreCacheEntry(int32_t idx, TKVBaseBitmap& drawn) {
  std::lock_guard lock(gThreadCS);
  TKVImageInfo* item = Item(idx);
  // The drawn thumbnail has lost the source size, so it is taken from the stored image while there
  // is one.
  const int32_t ow = item->image ? imageStore_->GetImageOriginalWidth(item->image) : drawn.GetWidth();
  const int32_t oh = item->image ? imageStore_->GetImageOriginalHeight(item->image) : drawn.GetHeight();
  // The old entry is deleted before its handle is overwritten, or it would stay in the store with
  // no item pointing to it.
  if (item->cache) cacheStore_->Delete(item->cache);
  item->cache = cacheStore_->AddKVBitmap(drawn);
  cacheStore_->SetImageOriginalWidth(item->cache, ow);
  cacheStore_->SetImageOriginalHeight(item->cache, oh);
}

// ---- wrong image ----

void TKelvoraMView::DoWrongImage(TKVBitmap* outBitmap, int32_t idx) {
  if (!outBitmap) return;
  const int32_t width = thumbWidth_, height = thumbHeight_;
  if (OnWrongImage) {
    // The handler gets a bitmap already at thumbnail size. If it does not report the picture as
    // handled, the default below replaces whatever it drew.
    outBitmap->Allocate(width, height, kv24RGB);
    bool handled = false;
    OnWrongImage(this, outBitmap, idx, handled);
    if (handled) return;
  }
  TKVDibbitmap dib;
  dib.AllocateBits(width, height, 24);
  TCanvas& canvas = dib.GetCanvas();
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = clWhite;
  canvas.FillRect(TRect{0, 0, width, height});
  canvas.Font.Name = "Arial";
  canvas.Font.SetPixelsPerInch(gSystemDPIY > 0 ? gSystemDPIY : 96);
  canvas.Font.SetSize(height);
  canvas.Font.Style = TFontStyles{fsBold};
  const int32_t w = canvas.TextWidth("?"), h = canvas.TextHeight("?");
  // A clear brush leaves the background alone, so the blue mark does not wipe out the grey one
  // beneath it.
  canvas.Brush.Style = bsClear;
  canvas.Font.Color = clGray;
  // The grey mark goes first, 3 pixels right and down, as a shadow: with a width of 100 and a mark
  // 40 wide it starts at 33, and the blue one at 30.
  canvas.TextOut((width - w) / 2 + 3, (height - h) / 2 + 3, "?");
  canvas.Font.Color = clBlue;
  canvas.TextOut((width - w) / 2, (height - h) / 2, "?");
  TBitmap copy;
  dib.CopyToTBitmap(&copy);
  outBitmap->Assign(&copy);
}
