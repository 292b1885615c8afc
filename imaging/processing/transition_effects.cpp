// Transition engine: lifecycle, timing and the frame drawn through the transition table.
#include "imaging/processing/transition_effects.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "imaging/processing/transition_effects_rows.h"
#include "imaging/view/view_base.h"
#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "platform/timer.h"

namespace {
// The 32-bit count wraps after about 49.7 days; the unsigned subtraction in TimerEvent still gives
// the right elapsed time across one wrap.
uint32_t SteadyTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Make24(TBitmap& bitmap, int32_t width, int32_t height) {
  if (bitmap.GetPixelFormat() != pf24bit) bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(width, height);
}
}  // namespace

TKVTransitionEffects::TKVTransitionEffects(TKVView* owner)
    : owner_(owner), timer_(std::make_unique<TTimer>(nullptr, true)) {
  for (TBitmap* b : {&from_, &to_, &frame_}) Make24(*b, 1, 1);
  Clock = SteadyTicks;
  timer_->SetEnabled(false);
  timer_->SetInterval(1);
  timer_->SetPrecise(true);
  timer_->SetOnTimer([this](void* sender) { TimerEvent(sender); });
}

TKVTransitionEffects::~TKVTransitionEffects() { timer_->SetEnabled(false); }

// Pending drawing is settled before the sizes change, because it needs the old sizes and row
// tables. The tables are not rebuilt here; Run and PrepareBitmap do that.
void TKVTransitionEffects::SetSizes(int32_t width, int32_t height) {
  Stop();
  CatchUpFrame();  // a frame of the same size stays
  SettleReveal();
  width_ = width;
  height_ = height;
  for (TBitmap* b : {&frame_, &from_, &to_}) Make24(*b, width, height);
}

// The tables hold raw row pointers, so they must be made again after anything that may move a
// picture's pixels.
void TKVTransitionEffects::BuildTables() {
  auto fill = [this](std::vector<uint8_t*>& rows, TBitmap& bitmap) {
    rows.assign(static_cast<size_t>(std::max(height_, 0)), nullptr);
    for (int32_t y = 0; y < height_; ++y) rows[y] = bitmap.ScanLine(y);
  };
  fill(fromRows_, from_);
  fill(toRows_, to_);
  fill(frameRows_, frame_);
}

// Row 0 stands for the whole table: a picture whose memory moved shows a different first row. The
// early size test also makes reading element 0 valid.
bool TKVTransitionEffects::TablesReady() const {
  if (width_ <= 0 || height_ <= 0) return false;
  for (const TBitmap* b : {&from_, &to_, &frame_})
    if (b->GetWidth() != width_ || b->GetHeight() != height_ || b->GetPixelFormat() != pf24bit) return false;
  const size_t rows = static_cast<size_t>(height_);
  return fromRows_.size() == rows && toRows_.size() == rows && frameRows_.size() == rows &&
         fromRows_[0] == from_.ScanLine(0) && toRows_[0] == to_.ScanLine(0) && frameRows_[0] == frame_.ScanLine(0);
}

void TKVTransitionEffects::Run(bool updateAtEnd) {
  if (Transition == kvttNone) return;
  // A running transition still holds its paint lock; it is given back before a new one is taken
  // below.
  if (running_) owner_->NPUnLockPaint();
  updateAtEnd_ = updateAtEnd;
  running_ = true;
  position_ = 0;
  randomCount_ = 0;
  SettleReveal();
  // The pictures must already have the engine's height: after a Stop has shrunk them, SetSizes has
  // to come before the next Run.
  if ((width_ >= 2 || height_ >= 2) && from_.GetHeight() == height_) {
    owner_->LockPaint();
    for (TBitmap* b : {&from_, &to_, &frame_}) Make24(*b, width_, height_);
    BuildTables();
    startTick_ = Clock();
    if (!owner_->HandleAllocated()) {
      Stop();  // nothing to show on: over at once, as at the end of the duration
      return;
    }
    timer_->SetEnabled(true);
  } else {
    running_ = false;
    timer_->SetEnabled(false);
  }
}

void TKVTransitionEffects::PrepareBitmap(const TBitmap& from, const TBitmap& to) {
  if (Transition == kvttNone) return;
  running_ = true;
  position_ = 0;
  randomCount_ = 0;
  frameStale_ = false;  // replaced below
  DropReveal();
  SetSizes(from.GetWidth(), from.GetHeight());
  // The frame starts as a copy of the from-picture, so types that draw over the last frame have a
  // base at any first position.
  from_.Assign(from);
  frame_.Assign(from);
  to_.Assign(to);
  // The row code reads W x H pixels of three bytes from every picture.
  for (TBitmap* b : {&from_, &frame_, &to_}) Make24(*b, width_, height_);
  if ((width_ >= 2 || height_ >= 2) && from_.GetHeight() == height_) BuildTables();
  running_ = false;
}

void TKVTransitionEffects::CreateBitmapFrame(int32_t position, TBitmap& bitmap) {
  if (!TablesReady()) return;
  Make24(bitmap, width_, height_);
  // Maps 0 .. 1000 to 0 .. 1024, rounding down: 500 gives 512 and 999 gives 1022. Clamping first
  // keeps the product small.
  position_ = std::clamp(position, 0, 1000) * 1024 / 1000;
  // The frame is drawn into the target directly, unless the target is one of the pictures read.
  const bool own = &bitmap == &from_ || &bitmap == &to_ || &bitmap == &frame_;
  targetRows_.assign(own ? 0 : size_t(height_), nullptr);
  for (size_t y = 0; y < targetRows_.size(); ++y) targetRows_[y] = bitmap.ScanLine(int32_t(y));
  targetDrawn_ = false;
  DrawFrame();
  // The drawing method may have worked in the frame picture only; then the finished rows are
  // copied over here. With no target rows, memmove copes with bitmap being the frame picture
  // itself.
  if (!targetDrawn_ && !targetRows_.empty())
    CopyRowRun(targetRows_, 0, frameRows_, 0, height_, size_t(3) * width_);
  else if (!targetDrawn_)
    for (int32_t y = 0; y < height_; ++y) std::memmove(bitmap.ScanLine(y), frameRows_[y], size_t(3) * width_);
  // An empty table is what sends later drawing to the frame picture; leftover pointers would lead
  // it into the caller's bitmap.
  targetRows_.clear();
  bitmap.Modified();
}

// Called last by the types that fill every row through OutRows. If the rows went to a target, the
// type and position are noted so that CatchUpFrame can repeat the drawing.
void TKVTransitionEffects::WholeFrameDrawn() {
  targetDrawn_ = !targetRows_.empty();
  frameStale_ = targetDrawn_;
  if (frameStale_) {
    staleType_ = Transition;
    stalePosition_ = position_;
  } else {
    frame_.Modified();
  }
}

// Draws the frame that went into a target only into the frame picture, for the types that draw
// over it and for the owner.
void TKVTransitionEffects::CatchUpFrame() {
  if (!frameStale_) return;
  // Cleared before DrawFrame runs, which would otherwise call back into this method.
  frameStale_ = false;
  if (!TablesReady()) return;
  std::vector<uint8_t*> target;
  // With the target rows set aside, the repeated drawing lands in the frame picture.
  target.swap(targetRows_);
  const bool drawn = targetDrawn_;
  const TKVTransitionType type = Transition;
  const int32_t position = position_;
  Transition = staleType_;
  position_ = stalePosition_;
  // Makes Blend use the background colour of the stale frame, not the owner's present one.
  catchingUp_ = true;
  DrawFrame();
  catchingUp_ = false;
  Transition = type;
  position_ = position;
  targetRows_.swap(target);
  targetDrawn_ = drawn;
}

// The caller may change the picture it gets, and a stale frame or pending reveal is still to be
// made from it, so both are completed first.
TBitmap& TKVTransitionEffects::FromBitmap() {
  CatchUpFrame();
  SettleReveal();
  return from_;
}

TBitmap& TKVTransitionEffects::ToBitmap() {
  CatchUpFrame();
  SettleReveal();
  return to_;
}

TBitmap& TKVTransitionEffects::FrameBitmap() {
  CatchUpFrame();
  SettleReveal();
  return frame_;
}

void TKVTransitionEffects::Stop() {
  if (!running_) return;
  timer_->SetEnabled(false);
  // Cleared before the owner is called, so a nested Stop returns at once.
  running_ = false;
  frameStale_ = false;
  DropReveal();
  // Shrinking the pictures also makes TablesReady refuse the old row pointers at any larger engine
  // size.
  for (TBitmap* b : {&frame_, &from_, &to_}) {
    b->SetWidth(1);
    b->SetHeight(1);
  }
  owner_->NPUnLockPaint();
  if (updateAtEnd_) owner_->Update();
  // Comes last because the handler may start another transition.
  if (OnTransitionStop) OnTransitionStop(owner_);
}

void TKVTransitionEffects::ShowOnOwner(TBitmap& bitmap) {
  if (!owner_->HandleAllocated()) return;
  TCanvas& canvas = owner_->GetCanvas();
  const TCopyMode mode = canvas.CopyMode;
  canvas.CopyMode = cmSrcCopy;
  canvas.Draw(0, 0, bitmap);  // the bitmap is width x height
  canvas.CopyMode = mode;
}

// Halfway through the duration the linear curve gives 512, the exponential one 82 and the
// logarithmic one 886. The exponential curve starts at 6 and reaches only 1003; the logarithmic
// one overshoots and is clamped.
int32_t TKVTransitionEffects::NextPosition(uint32_t elapsed) const {
  const double r = double(elapsed) / double(Duration);
  double value = 0;
  switch (Timing) {
    case kvttExponential: value = std::exp(r * 5 - 2.718) / 10 * 1024; break;
    // The logarithm of 0 is minus infinity, so a zero time is handled apart; the small negative
    // values just after it are clamped to 0.
    case kvttLogarithmic: value = elapsed == 0 ? 0 : (std::log(r * 10) + 2.718) / 5 * 1024; break;
    default: value = r * 1024; break;
  }
  return std::clamp(KVTrunc(value), 0, 1024);
}

// Each tick shows the position worked out by the tick before, so the first one shows position 0.
void TKVTransitionEffects::TimerEvent(void* sender) {
  if (!running_) return;
  DrawFrame();
  ShowOnOwner(frame_);
  const uint32_t elapsed = Clock() - startTick_;
  if (elapsed >= Duration) {
    // The to-picture must be shown before Stop, which shrinks it to one pixel.
    if (updateAtEnd_) ShowOnOwner(to_);
    Stop();
    // A restarted run has its own start tick and must keep position 0, not one from the old
    // elapsed time.
    if (running_) return;  // restarted from OnTransitionStop
  }
  position_ = NextPosition(elapsed);
}

namespace {
// The types whose every frame is drawn anew, whatever the frame held.
bool DrawsWholeFrame(TKVTransitionType t) {
  // Relies on the enumerators of each group being consecutive.
  return (t >= kvttCrossDissolve && t <= kvttFadeOutIn) || (t >= kvttMoveLeftRight1 && t <= kvttMoveDownUp2);
}
}  // namespace

int32_t TKVTransitionEffects::FrameReady(int32_t p) {
  // Inside DrawFrame the pending work has already been dealt with.
  if (!drawing_) {
    CatchUpFrame();
    SettleReveal();
  }
  return std::clamp(p, 0, 1024);
}

void TKVTransitionEffects::DrawFrame() {
  if (!TablesReady()) return;
  // DrawFrame can nest through CatchUpFrame, so the previous flag is put back instead of false.
  const bool wasDrawing = drawing_;
  drawing_ = true;
  struct TRestore {
    bool& flag;
    bool value;
    ~TRestore() { flag = value; }
  } restore{drawing_, wasDrawing};
  const bool reveals = RevealsIntoTarget();
  // A reveal at 0 starts over from A, whatever the frame held.
  if (frameStale_ && !DrawsWholeFrame(Transition) && !(reveals && position_ == 0)) CatchUpFrame();
  // A type that redraws every pixel can forget a pending reveal; the others build on the frame and
  // need it applied.
  if (!reveals) {
    if (DrawsWholeFrame(Transition))
      DropReveal();
    else
      SettleReveal();
  }
  const int32_t p = position_;
  switch (Transition) {
    case kvttNone: return;
    case kvttCrossDissolve: return CrossDissolve(p);
    case kvttFadeOut: return FadeOut(p);
    case kvttFadeIn: return FadeIn(p);
    case kvttFadeOutIn: return FadeOutIn(p);
    case kvttLeftRight1: return LeftRight1(p);
    case kvttLeftRight2: return LeftRight2(p);
    case kvttRightLeft1: return RightLeft1(p);
    case kvttRightLeft2: return RightLeft2(p);
    case kvttUpDown1: return UpDown1(p);
    case kvttUpDown2: return UpDown2(p);
    case kvttDownUp1: return DownUp1(p);
    case kvttDownUp2: return DownUp2(p);
    case kvttFromUpLeft: return FromUpLeft(p);
    case kvttFromUpRight: return FromUpRight(p);
    case kvttFromBottomLeft: return FromBottomLeft(p);
    case kvttFromBottomRight: return FromBottomRight(p);
    case kvttMoveLeftRight1: return MoveLeftRight1(p);
    case kvttMoveLeftRight2: return MoveLeftRight2(p);
    case kvttMoveRightLeft1: return MoveRightLeft1(p);
    case kvttMoveRightLeft2: return MoveRightLeft2(p);
    case kvttMoveUpDown1: return MoveUpDown1(p);
    case kvttMoveUpDown2: return MoveUpDown2(p);
    case kvttMoveDownUp1: return MoveDownUp1(p);
    case kvttMoveDownUp2: return MoveDownUp2(p);
    case kvttRandomPoints: return RandomPoints(p);
    case kvttRandomBoxes: return RandomBoxes(p);
    case kvttCenter1: return Center1(p);
    case kvttCenter2: return Center2(p);
    case kvttCenterZoom1: return CenterZoom1(p);
    case kvttCenterZoom2: return CenterZoom2(p);
    case kvttPanZoom: return PanZoom(p);
    default:
      if (Transition < kvttPanZoom) DrawThroughTable();
      return;
  }
}

void TKVTransitionEffects::DrawThroughTable() {
  if (position_ == 0 && RevealsIntoTarget()) {
    StartRevealFromA();
    return ComposeTarget();
  }
  // Position 0 is an exact copy of the from-picture, made without calling the effect.
  if (position_ == 0) {
    const size_t bytes = size_t(3) * width_;
    for (int32_t y = 0; y < height_; ++y) std::memcpy(frameRows_[y], fromRows_[y], bytes);
    frame_.Modified();
    return;
  }
  // The list has no entry for kvttNone, hence the shift by one; DrawFrame returns earlier for that
  // type.
  const TEffect& row = KVTransitionList[Transition - 1];
  if (!row.Proc) return;
  // Effects work in whole percent, 512 giving 50, so neighbouring positions can share a frame.
  const int32_t percent = KVRound(position_ / 1024.0 * 100);
  if (RevealsIntoTarget()) return DrawTableRevealing(row, percent);
  TCanvas& canvas = frame_.Canvas();
  canvas.SetStretchBltMode(HALFTONE);
  row.Proc(canvas, from_, to_, TRect{0, 0, width_, height_}, 1, percent);
}
