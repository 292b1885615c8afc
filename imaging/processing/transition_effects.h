// TKVTransitionEffects: animates the change from one picture to another inside a view, on a 1 ms
// timer or one frame at a time offline. Positions run from 0 (the from-picture) to 1024 (the
// to-picture).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QRegion>

#include "imaging/processing/extra_transitions.h"
#include "imaging/processing/transition_list.h"
#include "platform/bitmap.h"
#include "platform/events.h"
#include "platform/graphics_types.h"

class TKVBitmap;
class TKVView;
class TTimer;

enum TKVTransitionTiming : uint8_t { kvttLinear, kvttExponential, kvttLogarithmic };

// Each byte of f = (first x (1024 - p) + second x p) >> 10, for p in 0 .. 1024.
void BlendRow(const uint8_t* first, const uint8_t* second, uint8_t* f, int32_t n, int32_t p);

class TKVTransitionEffects {
public:
  explicit TKVTransitionEffects(TKVView* owner);
  ~TKVTransitionEffects();
  TKVTransitionEffects(const TKVTransitionEffects&) = delete;
  TKVTransitionEffects& operator=(const TKVTransitionEffects&) = delete;

  // Stops, then sizes the three pictures.
  void SetSizes(int32_t width, int32_t height);
  void Run(bool updateAtEnd);
  // Loads two pictures for offline frames (made 24-bit, the to-picture sized to the from-picture).
  void PrepareBitmap(const TBitmap& from, const TBitmap& to);
  // One frame for a position of 0 .. 1000 into bitmap.
  void CreateBitmapFrame(int32_t position, TBitmap& bitmap);
  void Stop();
  void TimerEvent(void* sender);

  // The drawing of each type at position p (0 .. 1024) into the frame picture.
  void CrossDissolve(int32_t p);
  void FadeOut(int32_t p);
  void FadeIn(int32_t p);
  void FadeOutIn(int32_t p);
  void LeftRight1(int32_t p);
  void LeftRight2(int32_t p);
  void RightLeft1(int32_t p);
  void RightLeft2(int32_t p);
  void UpDown1(int32_t p);
  void UpDown2(int32_t p);
  void DownUp1(int32_t p);
  void DownUp2(int32_t p);
  void FromUpLeft(int32_t p);
  void FromUpRight(int32_t p);
  void FromBottomLeft(int32_t p);
  void FromBottomRight(int32_t p);
  void MoveLeftRight1(int32_t p);
  void MoveLeftRight2(int32_t p);
  void MoveRightLeft1(int32_t p);
  void MoveRightLeft2(int32_t p);
  void MoveUpDown1(int32_t p);
  void MoveUpDown2(int32_t p);
  void MoveDownUp1(int32_t p);
  void MoveDownUp2(int32_t p);
  void RandomPoints(int32_t p);
  void RandomBoxes(int32_t p);
  void Center1(int32_t p);
  void Center2(int32_t p);
  void CenterZoom1(int32_t p);
  void CenterZoom2(int32_t p);
  void PanZoom(int32_t p);

  // What the owner sets and reads.
  TKVTransitionType Transition = kvttNone;
  uint32_t Duration = 1000;
  TKVTransitionTiming Timing = kvttLinear;
  TRect StartRect{};
  TRect EndRect{};
  TKVBitmap* SourceBitmap = nullptr;  // the pan-zoom source, not owned
  TNotifyEvent OnTransitionStop;      // sender: the owner view
  std::function<uint32_t()> Clock;     // milliseconds; the owner's tick count
  bool GetRunning() const { return running_; }
  // Each brings the frame picture up to date first (see frameStale_).
  TBitmap& FromBitmap();
  TBitmap& ToBitmap();
  TBitmap& FrameBitmap();
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetPosition() const { return position_; }
  // The animation timer; its owner gives it the window it runs on.
  TTimer& Timer() { return *timer_; }

private:
  void DrawFrame();
  void DrawThroughTable();
  // True while the three pictures have the engine's size and the row tables were made for them.
  bool TablesReady() const;
  void BuildTables();
  void ShowOnOwner(TBitmap& bitmap);
  int32_t NextPosition(uint32_t elapsed) const;
  TColor OwnerBackground() const;
  void Blend(int32_t p, bool fromBackground, bool toBackground);
  void CopyB(const TRect& r);
  void RedLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Slide(int32_t p, int32_t signX, int32_t signY);
  void CenterRect(int32_t p, TRect& r) const;
  // While CreateBitmapFrame draws, the types that draw every row anew write straight into the
  // target and leave the frame picture to be drawn again when it is next needed; the types that
  // draw over the previous frame pass each finished row on to the target at once.
  const std::vector<uint8_t*>& OutRows() const { return targetRows_.empty() ? frameRows_ : targetRows_; }
  void WholeFrameDrawn();
  void CatchUpFrame();
  // A drawing method called from outside DrawFrame brings the frame picture up to date first;
  // every drawing method takes its position through here, held to 0 .. 1024.
  int32_t FrameReady(int32_t p);
  // Draws into the frame picture alone.
  void WithoutTarget(const std::function<void()>& draw);
  // Copies r of src (frame coordinates, shifted by (dx, dy) in src) into the frame, passing every
  // frame row on to the target as it goes.
  void CopyIntoFrame(const std::vector<uint8_t*>& src, const TRect& r, int32_t dx = 0, int32_t dy = 0);

  // The types that show B over a growing part of the last frame leave the frame picture behind
  // while CreateBitmapFrame draws them into a target: the frame is then A (revealFromA_) or the
  // frame picture, with B over reveal_. The target is made from those in one pass.
  bool RevealsIntoTarget() const;
  bool RevealPending() const { return revealFromA_ || !reveal_.isEmpty() || !revealSpans_.Empty(); }
  void StartRevealFromA();
  void Reveal(const QRegion& pixels);
  // The same for pixels held as spans (revealSpans_, kept apart from reveal_: one of them is empty).
  void RevealSpans(TSpanRows&& pixels);
  bool FitsFrame(const TSpanRows& pixels) const;
  void SettleSpans();
  void ComposeTargetSpans();
  void ComposeTarget();
  // Brings the frame picture up to date with a pending reveal, or forgets it.
  void SettleReveal();
  void DropReveal();
  // A at p = 0, then B over r.
  void RevealRect(int32_t p, const TRect& r);
  void RevealIntoTarget(int32_t p, const TRect& r);
  void DrawTableRevealing(const TEffect& row, int32_t percent);
  // The frame squeezed across into its first W - pw columns, B's first pw columns after them, each
  // row made in the target and then copied back into the frame.
  void SqueezeLeftIntoTarget(int32_t pw);
  // Takes the table's copies of B during one call.
  struct TTableSink final : TEffectSink {
    explicit TTableSink(TKVTransitionEffects& engine) : engine(engine) {}
    void Reveal(const QRegion& pixels) override;
    void BeforeCanvas() override;
    void RevealSpans(TSpanRows&& pixels) override;
    bool SqueezeLeft(int32_t pw) override;
    TKVTransitionEffects& engine;
    QRegion shown;        // held back until the call ends
    TSpanRows spans;      // the same, as spans
    bool canvas = false;  // the call drew on the canvas: the frame picture is current
  };

  TBitmap from_, to_, frame_;
  bool revealFromA_ = false;
  QRegion reveal_;
  TSpanRows revealSpans_;
  std::vector<uint8_t*> fromRows_, toRows_, frameRows_;
  std::vector<uint8_t*> targetRows_;  // the target's rows during CreateBitmapFrame
  bool targetDrawn_ = false;          // the target holds the whole frame already
  // The frame picture lags behind the frame of staleType_ at stalePosition_ (over staleBackground_),
  // which went into a target only.
  bool frameStale_ = false;
  bool drawing_ = false;  // inside DrawFrame
  TKVTransitionType staleType_ = kvttNone;
  int32_t stalePosition_ = 0;
  TColor staleBackground_ = 0;
  bool catchingUp_ = false;
  int32_t width_ = 0, height_ = 0;
  bool running_ = false;
  TKVView* owner_;
  std::unique_ptr<TTimer> timer_;
  int32_t position_ = 0;
  int32_t randomCount_ = 0;
  uint32_t startTick_ = 0;
  bool updateAtEnd_ = false;
};
