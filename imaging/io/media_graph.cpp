/*
 * Plays a video source against a clock, passing its frames to an AVI writer, a grabber or both,
 * with audio written up to the end of each written frame. One thread, in Loop, reads and delivers
 * the frames; the control methods change the state, position and cue counters it works from, under
 * lock_. The writer has its own fileLock_ and the grabbed frame its own grabLock_, so slow reads
 * and writes run without lock_. Starting opens the source and the file, and stopping or reaching
 * the end finishes the file.
 */
#include "imaging/io/media_graph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/row_helpers.h"
#include "platform/safe_save.h"

namespace {

class TSystemClock : public TKVMediaClock {
public:
  int64_t Now() override {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
  }
  // At most a minute at a time: the caller looks again.
  void WaitUntil(int64_t due, std::condition_variable& wake, std::unique_lock<std::mutex>& lock) override {
    const int64_t wait = std::min(due - Now(), 60 * KVMediaUnitsPerSecond);
    if (wait > 0) wake.wait_for(lock, std::chrono::nanoseconds(wait * 100));
  }
};

}  // namespace

std::shared_ptr<TKVMediaClock> KVSystemMediaClock() { return std::make_shared<TSystemClock>(); }

// The grabber is used only with a video source, and a type without a frame time leaves period_ at
// its initial value. The thread starts last, since Loop reads the fields set before it.
TKVMediaGraph::TKVMediaGraph(TKVGraphSetup setup)
    : video_(std::move(setup.Video)),
      audio_(std::move(setup.Audio)),
      grabber_(setup.Grabber && video_),
      output_(setup.OutputFile),
      codec_(setup.Codec),
      quality_(setup.JpegQuality),
      clock_(setup.Clock ? setup.Clock : KVSystemMediaClock()),
      onGrabbed_(std::move(setup.OnGrabbed)),
      onEvent_(std::move(setup.OnEvent)) {
  if (video_) {
    count_ = video_->FrameCount();
    const TKVVideoType type = video_->GetType();
    if (type.AvgTimePerFrame > 0) period_ = type.AvgTimePerFrame;
    grabWidth_ = type.Width;
    grabHeight_ = type.Height;
  } else {
    period_ = KVMediaUnitsPerSecond / 10;  // audio alone moves in tenths of a second
  }
  thread_ = std::thread([this] { Loop(); });
}

// quit_ is set under lock_, so Loop cannot test it and then sleep through the notification. The
// source is stopped and the file finished only after the join, when no frame can still be on its
// way to the writer.
TKVMediaGraph::~TKVMediaGraph() {
  {
    std::lock_guard lock(lock_);
    quit_ = true;
  }
  if (video_) video_->Abort();
  wake_.notify_all();
  thread_.join();
  std::unique_lock lock(lock_);
  StopStreaming(lock);
}

int64_t TKVMediaGraph::Period() const { return period_; }

// Sources started and the output file opened; an output that cannot be created is an error.
bool TKVMediaGraph::StartStreaming(std::unique_lock<std::mutex>& lock) {
  if (started_) return true;
  started_ = true;
  completed_ = false;
  if (video_ && !video_->Start()) {
    QueueEvent(KV_EC_ERRORABORT);
    return false;
  }
  if (!output_.empty() && video_) {
    // lock_ is taken again below while fileLock_ is still held. Code that waited for fileLock_
    // with lock_ held could therefore deadlock, so lock_ is let go first, here and in
    // StopStreaming and Loop.
    lock.unlock();
    std::lock_guard file(fileLock_);
    try {
      file_ = std::make_unique<TSafeSaveFile>(output_);
      // The writer takes whole frames per second: a period of 400000 gives 25, and one of 333667
      // gives about 29.97, rounded to 30. The lower bound keeps periods over two seconds from
      // giving 0.
      writer_ = std::make_unique<TAviWriter>(file_->Stream(), uint32_t(std::max<int64_t>(1, std::llround(double(KVMediaUnitsPerSecond) / period_))), codec_, quality_);
      if (audio_) writer_->SetAudio(audio_->SampleRate());
      audioWritten_ = 0;
    } catch (const std::exception&) {
      writer_.reset();
      file_.reset();
    }
    lock.lock();
    if (!file_) {
      QueueEvent(KV_EC_ERRORABORT);
      return false;
    }
  }
  return true;
}

// lock is released during the slow part and held again on return, so the state may have changed
// meanwhile. Clearing started_ first makes a second caller return at once.
void TKVMediaGraph::StopStreaming(std::unique_lock<std::mutex>& lock) {
  if (!started_) return;
  started_ = false;
  cued_ = false;
  lock.unlock();
  if (video_) video_->Stop();
  FinishFile();
  lock.lock();
}

void TKVMediaGraph::FinishFile() {
  std::lock_guard file(fileLock_);
  if (!writer_) return;
  try {
    writer_->Finish();
    file_->Commit();
  } catch (const std::exception&) {
  }
  writer_.reset();
  file_.reset();
}

// Called with lock_ held, so onEvent_ must not call a method of the graph that takes lock_, such
// as GetEvent or State.
void TKVMediaGraph::QueueEvent(int32_t code) {
  events_.push_back(code);
  if (onEvent_) onEvent_(code);
}

void TKVMediaGraph::Run() {
  std::unique_lock lock(lock_);
  if (state_ == gsRunning) return;
  if (!StartStreaming(lock)) return;
  if (cued_) ++position_;  // the cued frame has been shown
  cued_ = false;
  state_ = gsRunning;
  // Due times count from this pair, so the frame at position_ is due at once. After a cue of frame
  // 5 that is frame 6.
  runStart_ = clock_->Now();
  runStartFrame_ = position_;
  wake_.notify_all();
}

void TKVMediaGraph::Pause() {
  std::unique_lock lock(lock_);
  if (state_ == gsPaused) return;
  const bool cue = state_ == gsStopped;
  state_ = gsPaused;
  if (!StartStreaming(lock)) return;
  if (cue) {
    cueWanted_ = true;
    ++cueAsked_;
    wake_.notify_all();
  }
}

void TKVMediaGraph::Stop() {
  std::unique_lock lock(lock_);
  state_ = gsStopped;
  cueWanted_ = false;
  wake_.notify_all();
  StopStreaming(lock);
}

TKVDirectShowState TKVMediaGraph::State() {
  std::lock_guard lock(lock_);
  return state_;
}

int64_t TKVMediaGraph::Position() {
  std::lock_guard lock(lock_);
  return position_;
}

// Waits for the streaming thread to serve the newest cue request.
bool TKVMediaGraph::Cue(std::unique_lock<std::mutex>& lock, int64_t timeoutMs) {
  cueWanted_ = true;
  // Each request has a number, and an answer to an older one does not end this wait. The result is
  // false on a timeout, on quitting, or when the frame could not be read.
  const uint64_t asked = ++cueAsked_;
  wake_.notify_all();
  return wake_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(0, timeoutMs)),
                        [&] { return cueServed_ >= asked || quit_; }) &&
         cued_;
}

bool TKVMediaGraph::SetPosition(int64_t frame, int64_t timeoutMs) {
  std::unique_lock lock(lock_);
  if (!video_ || !video_->Seekable()) return false;
  // count_ itself is allowed and means the end: frame 500 of 100 becomes 100. With a negative
  // count_ the upper bound is 0, so a seek goes to the first frame.
  position_ = std::clamp<int64_t>(frame, 0, std::max<int64_t>(count_, 0));
  completed_ = false;
  cued_ = false;
  runStart_ = clock_->Now();
  runStartFrame_ = position_;
  if (state_ != gsPaused) return true;
  return Cue(lock, timeoutMs);
}

bool TKVMediaGraph::Step(int32_t frames, int64_t timeoutMs) {
  std::unique_lock lock(lock_);
  if (!video_ || !video_->Seekable() || state_ != gsPaused || frames < 0) return false;
  position_ = std::clamp<int64_t>(position_ + frames, 0, std::max<int64_t>(count_, 0));
  cued_ = false;
  return Cue(lock, timeoutMs);
}

void TKVMediaGraph::SetRate(double rate) {
  std::lock_guard lock(lock_);
  if (!(rate > 0) || !video_ || !video_->Seekable()) return;
  // Rebasing to now keeps the time already played at the old rate; otherwise the new rate would
  // apply back to the start of the run and shift the next due time.
  runStart_ = clock_->Now();
  runStartFrame_ = position_;
  rate_ = rate;
  wake_.notify_all();
}

double TKVMediaGraph::GetRate() {
  std::lock_guard lock(lock_);
  return rate_;
}

bool TKVMediaGraph::GrabberType(int32_t& width, int32_t& height, int64_t& avgTimePerFrame) {
  if (!grabber_) return false;
  std::lock_guard lock(grabLock_);
  width = grabWidth_;
  height = grabHeight_;
  avgTimePerFrame = period_;
  return true;
}

bool TKVMediaGraph::WithGrabbedFrame(const std::function<void(TKVBitmap& frame)>& use) {
  if (!grabber_) return false;
  std::lock_guard lock(grabLock_);
  if (!grabbed_) return false;
  // use runs under grabLock_, so it must not call a method that takes that lock, and it must not
  // keep the reference after returning.
  use(*grabbed_);
  return true;
}

bool TKVMediaGraph::GetEvent(int32_t& code) {
  std::lock_guard lock(lock_);
  if (events_.empty()) return false;
  code = events_.front();
  events_.erase(events_.begin());
  return true;
}

bool TKVMediaGraph::Completed() {
  std::lock_guard lock(lock_);
  return completed_;
}

std::vector<std::string> TKVMediaGraph::Describe() const {
  std::vector<std::string> lines;
  const std::string renderer = output_.empty() ? "NullRenderer" : "AviWriter " + output_;
  if (video_) lines.push_back("filter " + video_->FilterName());
  if (audio_) lines.push_back("filter " + audio_->FilterName());
  const std::string path = grabber_ ? "SampleGrabber" : codec_ == acMotionJpeg ? "Motion JPEG" : "ColorConverter";
  lines.push_back("filter " + path);
  lines.push_back("filter " + renderer);
  if (video_) {
    lines.push_back("connect " + video_->FilterName() + " -> " + path);
    lines.push_back("connect " + path + " -> " + renderer);
  }
  if (audio_) lines.push_back("connect " + audio_->FilterName() + " -> " + renderer);
  return lines;
}

// The writer's frame, then the frame moves to the grabber and the callback runs; false when the
// writer failed.
bool TKVMediaGraph::Deliver(std::unique_ptr<TKVBitmap> frame, int64_t index, bool write) {
  bool written = true;
  if (write) {
    std::lock_guard file(fileLock_);
    try {
      if (writer_ && writer_->AddFrame(*frame))
        WriteAudio(index + 1);
      else
        written = !writer_;
    } catch (const std::exception&) {
      written = false;
    }
  }
  if (grabber_) {
    {
      std::lock_guard lock(grabLock_);
      grabWidth_ = frame->GetWidth();
      grabHeight_ = frame->GetHeight();
      std::swap(grabbed_, frame);
    }
    frame.reset();  // the frame grabbed before, outside the lock
    if (onGrabbed_) onGrabbed_();
  }
  return written;
}

// Audio up to the end of a video frame; fileLock_ held.
void TKVMediaGraph::WriteAudio(int64_t untilFrame) {
  if (!audio_ || !writer_) return;
  // Frames of more than ten seconds get ten seconds of audio.
  const __int128 end = __int128(untilFrame) * period_ * audio_->SampleRate() / KVMediaUnitsPerSecond;
  const int64_t until = int64_t(std::min<__int128>(end, audioWritten_ + 10 * int64_t(audio_->SampleRate())));
  if (until <= audioWritten_) return;
  std::vector<int16_t> samples;
  audio_->ReadSamples(audioWritten_, int32_t(until - audioWritten_), samples);
  if (!samples.empty()) writer_->AddAudio(samples.data(), int32_t(samples.size()));
  audioWritten_ = until;
}

void TKVMediaGraph::Loop() {
  std::unique_lock lock(lock_);
  while (!quit_) {
    if (cueWanted_ && video_) {
      cueWanted_ = false;
      const uint64_t asked = cueAsked_;
      const int64_t index = position_;
      bool ok = false;
      if (count_ < 0 || index < count_) {
        lock.unlock();
        auto frame = std::make_unique<TKVBitmap>();
        ok = video_->ReadFrame(index, *frame);
        if (ok) Deliver(std::move(frame), index, false);
        lock.lock();
      }
      // After a seek or newer request during the read, this frame is no longer the one wanted, so
      // cued_ is left alone. cueServed_ still rises, which lets the waiting call end.
      if (asked == cueAsked_ && index == position_) cued_ = ok;
      cueServed_ = std::max(cueServed_, asked);
      wake_.notify_all();
      continue;
    }
    if (state_ != gsRunning || completed_ || !video_) {
      wake_.wait(lock);
      continue;
    }
    const int64_t index = position_;
    if (count_ >= 0 && index >= count_) {
      completed_ = true;
      lock.unlock();
      FinishFile();
      lock.lock();
      // Queued after the file is finished, so a listener told of completion does not find it still
      // being written.
      QueueEvent(KV_EC_COMPLETE);
      continue;
    }
    constexpr double kNever = double(int64_t(1) << 62);  // past any clock, far from overflowing
    // At a rate of 2 and a period of 400000, the tenth frame after the start is due 2000000 units,
    // or 0.2 seconds, later. The cap serves tiny rates, whose quotient might not fit in 64 bits.
    const int64_t due = runStart_ + int64_t(std::min(double(index - runStartFrame_) * double(period_) / rate_, kNever));
    if (due > clock_->Now()) {
      clock_->WaitUntil(due, wake_, lock);
      continue;
    }
    lock.unlock();
    auto frame = std::make_unique<TKVBitmap>();
    const bool ok = video_->ReadFrame(index, *frame) && Deliver(std::move(frame), index, true);
    lock.lock();
    if (quit_) break;
    if (!ok) {
      completed_ = true;
      QueueEvent(KV_EC_ERRORABORT);
      continue;
    }
    // A seek made while the frame was read or delivered wins; without this test its position would
    // be overwritten.
    if (position_ == index && state_ == gsRunning) position_ = index + 1;
  }
}
