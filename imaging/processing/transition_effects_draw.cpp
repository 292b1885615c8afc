// The transition engine's own drawing: blends, wipes, slides, row moves, random fills, centre
// rectangles and the pan-zoom.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend.h"
#include "imaging/processing/transition_effects.h"
#include "imaging/processing/transition_effects_rows.h"
#include "imaging/view/image_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/canvas.h"
#include "platform/random.h"

namespace {
// Copies the part of src's rectangle r (frame coordinates shifted by (dx, dy) in src) that lies in
// the frame, row by row.
// The part of r that lies in the frame and, shifted by (dx, dy), in the source.
TRect ClipCopy(TRect r, int32_t width, int32_t height, int32_t dx, int32_t dy) {
  r.Left = std::max({r.Left, 0, dx});
  r.Top = std::max({r.Top, 0, dy});
  r.Right = std::min({r.Right, width, width + dx});
  r.Bottom = std::min({r.Bottom, height, height + dy});
  return r;
}

void CopyRows(const std::vector<uint8_t*>& dst, const std::vector<uint8_t*>& src, int32_t width, int32_t height,
              TRect r, int32_t dx = 0, int32_t dy = 0) {
  r = ClipCopy(r, width, height, dx, dy);
  if (r.Right <= r.Left) return;
  const size_t bytes = size_t(3) * (r.Right - r.Left);
  for (int32_t y = r.Top; y < r.Bottom; ++y) std::memcpy(dst[y] + 3 * r.Left, src[y - dy] + 3 * (r.Left - dx), bytes);
}
}  // namespace

TColor TKVTransitionEffects::OwnerBackground() const { return ColorToRGB(owner_->GetBackground()); }

namespace {
// Bytes a vectorised step of the row loops handles; the rest of a row goes byte by byte.
constexpr int32_t kChunk = 32;

// f = first + ((second - first) x m) >> 16, which is (first x (1024 - w) + second x w) >> 10 for
// m = 64 w and 0 <= w < 512 (first x 1024 is a multiple of 1024).
inline uint8_t Toward(uint8_t first, uint8_t second, int16_t m) {
  return uint8_t(first + int16_t((int32_t(int16_t(second - first)) * m) >> 16));
}

void TowardRow(const uint8_t* __restrict first, const uint8_t* __restrict second, uint8_t* __restrict f, int32_t n,
               int16_t m) {
  int32_t i = 0;
  for (; i + kChunk <= n; i += kChunk)
    for (int32_t k = 0; k < kChunk; ++k) f[i + k] = Toward(first[i + k], second[i + k], m);
  for (; i < n; ++i) f[i] = Toward(first[i], second[i], m);
}

void HalfwayRow(const uint8_t* __restrict first, const uint8_t* __restrict second, uint8_t* __restrict f,
                int32_t n) {
  int32_t i = 0;
  for (; i + kChunk <= n; i += kChunk)
    for (int32_t k = 0; k < kChunk; ++k) f[i + k] = uint8_t((first[i + k] + second[i + k]) >> 1);
  for (; i < n; ++i) f[i] = uint8_t((first[i] + second[i]) >> 1);
}
}  // namespace

// Each byte of f = (first x (1024 - p) + second x p) >> 10, p in 0 .. 1024; whichever picture has
// the larger weight is the base, so that the step weight stays below 512.
void BlendRow(const uint8_t* first, const uint8_t* second, uint8_t* f, int32_t n, int32_t p) {
  if (p < 512)
    TowardRow(first, second, f, n, int16_t(64 * p));
  else if (p > 512)
    TowardRow(second, first, f, n, int16_t(64 * (1024 - p)));
  else
    HalfwayRow(first, second, f, n);
}

// frame = (first x (1024 - p) + second x p) >> 10, either side the owner's background.
void TKVTransitionEffects::Blend(int32_t p, bool fromBackground, bool toBackground) {
  p = std::clamp(p, 0, 1024);
  const TColor bg = catchingUp_ ? staleBackground_ : OwnerBackground();
  staleBackground_ = bg;
  const int32_t n = 3 * width_;
  std::vector<uint8_t> background(size_t(std::max(n, 0)));
  for (int32_t i = 0; i + 2 < n; i += 3) {
    background[i] = uint8_t(bg >> 16);
    background[i + 1] = uint8_t(bg >> 8);
    background[i + 2] = uint8_t(bg);
  }
  for (int32_t y = 0; y < height_; ++y) {
    BlendRow(fromBackground ? background.data() : fromRows_[y], toBackground ? background.data() : toRows_[y],
             OutRows()[y], n, p);
  }
  WholeFrameDrawn();
}

void TKVTransitionEffects::CrossDissolve(int32_t p) {
  p = FrameReady(p);
  Blend(p, false, false);
}

void TKVTransitionEffects::FadeOut(int32_t p) {
  p = FrameReady(p);
  Blend(p, false, true);
}

void TKVTransitionEffects::FadeIn(int32_t p) {
  p = FrameReady(p);
  Blend(p, true, false);
}

void TKVTransitionEffects::FadeOutIn(int32_t p) {
  p = FrameReady(p);
  if (p < 512)
    FadeOut(2 * p);
  else
    FadeIn(2 * p - 1024);
}

void TKVTransitionEffects::CopyB(const TRect& r) {
  CopyRows(frameRows_, toRows_, width_, height_, r);
  frame_.Modified();
}

void TKVTransitionEffects::CopyIntoFrame(const std::vector<uint8_t*>& src, const TRect& r, int32_t dx, int32_t dy) {
  if (targetRows_.empty()) {
    CopyRows(frameRows_, src, width_, height_, r, dx, dy);
    frame_.Modified();
    return;
  }
  const TRect c = ClipCopy(r, width_, height_, dx, dy);
  const size_t bytes = size_t(3) * std::max(c.Right - c.Left, 0), rowLen = size_t(3) * width_;
  for (int32_t y = 0; y < height_; ++y) {
    if (bytes && y >= c.Top && y < c.Bottom)
      std::memcpy(frameRows_[y] + 3 * c.Left, src[y - dy] + 3 * (c.Left - dx), bytes);
    std::memcpy(targetRows_[y], frameRows_[y], rowLen);
  }
  frame_.Modified();
  targetDrawn_ = true;
}

void TKVTransitionEffects::WithoutTarget(const std::function<void()>& draw) {
  std::vector<uint8_t*> target;
  target.swap(targetRows_);
  draw();
  targetRows_.swap(target);
}

void TKVTransitionEffects::RedLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TCanvas& canvas = frame_.Canvas();
  canvas.Pen.Color = TColor(0x0000FF);
  canvas.MoveTo(x1, y1);
  canvas.LineTo(x2, y2);
}

namespace {
// The from-picture in the frame (drawn at (0, 0)).
void DrawA(const std::vector<uint8_t*>& frame, const std::vector<uint8_t*>& from, int32_t w, int32_t h) {
  CopyRows(frame, from, w, h, TRect{0, 0, w, h});
}
}  // namespace

// A at p = 0, then B over r.
void TKVTransitionEffects::RevealRect(int32_t p, const TRect& r) {
  if (RevealsIntoTarget()) return RevealIntoTarget(p, r);
  SettleReveal();
  if (p == 0) DrawA(frameRows_, fromRows_, width_, height_);
  CopyIntoFrame(toRows_, r);
}

void TKVTransitionEffects::LeftRight1(int32_t p) {
  p = FrameReady(p);
  RevealRect(p, TRect{0, 0, p * width_ >> 10, height_});
}

void TKVTransitionEffects::RightLeft1(int32_t p) {
  p = FrameReady(p);
  const int32_t x = KVRound(width_ * (1024 - p) / 1024.0);
  RevealRect(p, TRect{x, 0, x + KVRound(p * width_ / 1024.0), height_});
}

void TKVTransitionEffects::UpDown1(int32_t p) {
  p = FrameReady(p);
  RevealRect(p, TRect{0, 0, width_, KVRound(p * height_ / 1024.0)});
}

void TKVTransitionEffects::DownUp1(int32_t p) {
  p = FrameReady(p);
  const int32_t y = KVRound(height_ * (1024 - p) / 1024.0);
  RevealRect(p, TRect{0, y, width_, y + KVRound(p * height_ / 1024.0)});
}

void TKVTransitionEffects::LeftRight2(int32_t p) {
  p = FrameReady(p);
  WithoutTarget([&] { LeftRight1(p); });  // the line goes on top
  const int32_t x = p * width_ >> 10;
  RedLine(x, 0, x, height_);
}

void TKVTransitionEffects::RightLeft2(int32_t p) {
  p = FrameReady(p);
  WithoutTarget([&] { RightLeft1(p); });  // the line goes on top
  const int32_t x = KVRound(width_ * (1024 - p) / 1024.0);
  RedLine(x, 0, x, height_);
}

void TKVTransitionEffects::UpDown2(int32_t p) {
  p = FrameReady(p);
  WithoutTarget([&] { UpDown1(p); });  // the line goes on top
  const int32_t y = KVRound(p * height_ / 1024.0);
  RedLine(0, y, width_, y);
}

void TKVTransitionEffects::DownUp2(int32_t p) {
  p = FrameReady(p);
  WithoutTarget([&] { DownUp1(p); });  // the line goes on top
  const int32_t y = KVRound(height_ * (1024 - p) / 1024.0);
  RedLine(0, y, width_, y);
}

// B drawn at (signX dx, signY dy), moving in from the corner of origin.
void TKVTransitionEffects::Slide(int32_t p, int32_t signX, int32_t signY) {
  if (p == 0) DrawA(frameRows_, fromRows_, width_, height_);
  const int32_t dx = signX * ((1024 - p) * width_ >> 10), dy = signY * ((1024 - p) * height_ >> 10);
  CopyIntoFrame(toRows_, TRect{dx, dy, dx + width_, dy + height_}, dx, dy);
}

void TKVTransitionEffects::FromUpLeft(int32_t p) {
  p = FrameReady(p);
  Slide(p, -1, -1);
}

void TKVTransitionEffects::FromUpRight(int32_t p) {
  p = FrameReady(p);
  Slide(p, 1, -1);
}

void TKVTransitionEffects::FromBottomLeft(int32_t p) {
  p = FrameReady(p);
  Slide(p, -1, 1);
}

void TKVTransitionEffects::FromBottomRight(int32_t p) {
  p = FrameReady(p);
  Slide(p, 1, 1);
}

namespace {
// Each frame row = first's columns [firstFrom, firstFrom + n) then second's columns [secondFrom, ...).
void JoinColumns(const std::vector<uint8_t*>& frame, const std::vector<uint8_t*>& first, int32_t firstFrom,
                 const std::vector<uint8_t*>& second, int32_t secondFrom, int32_t n, int32_t width, int32_t height) {
  const size_t firstBytes = size_t(3) * n, secondBytes = size_t(3) * (width - n);
  for (int32_t y = 0; y < height; ++y) {
    if (y + 1 < height) {
      PrefetchBytes(first[y + 1] + 3 * firstFrom, firstBytes);
      PrefetchBytes(second[y + 1] + 3 * secondFrom, secondBytes);
    }
    std::memcpy(frame[y], first[y] + 3 * firstFrom, firstBytes);
    std::memcpy(frame[y] + 3 * n, second[y] + 3 * secondFrom, secondBytes);
  }
}

// Frame rows [0, n) = first's rows from firstFrom, rows [n, height) = second's rows from secondFrom.
void JoinRows(const std::vector<uint8_t*>& frame, const std::vector<uint8_t*>& first, int32_t firstFrom,
              const std::vector<uint8_t*>& second, int32_t secondFrom, int32_t n, int32_t height, size_t rowLen) {
  CopyRowRun(frame, 0, first, firstFrom, n, rowLen);
  CopyRowRun(frame, n, second, secondFrom, height - n, rowLen);
}
}  // namespace

void TKVTransitionEffects::MoveLeftRight1(int32_t p) {
  p = FrameReady(p);
  const int32_t c = p * width_ >> 10;
  JoinColumns(OutRows(), toRows_, width_ - c, fromRows_, 0, c, width_, height_);
  WholeFrameDrawn();
}

void TKVTransitionEffects::MoveLeftRight2(int32_t p) {
  p = FrameReady(p);
  const int32_t c = p * width_ >> 10;
  JoinColumns(OutRows(), toRows_, 0, fromRows_, 0, c, width_, height_);
  WholeFrameDrawn();
}

void TKVTransitionEffects::MoveRightLeft1(int32_t p) {
  p = FrameReady(p);
  const int32_t c = (1024 - p) * width_ >> 10;
  JoinColumns(OutRows(), fromRows_, width_ - c, toRows_, 0, c, width_, height_);
  WholeFrameDrawn();
}

void TKVTransitionEffects::MoveRightLeft2(int32_t p) {
  p = FrameReady(p);
  const int32_t c = (1024 - p) * width_ >> 10;
  JoinColumns(OutRows(), fromRows_, 0, toRows_, 0, c, width_, height_);
  WholeFrameDrawn();
}

void TKVTransitionEffects::MoveUpDown1(int32_t p) {
  p = FrameReady(p);
  const int32_t c = p * height_ >> 10;
  JoinRows(OutRows(), toRows_, height_ - c, fromRows_, 0, c, height_, size_t(3) * width_);
  WholeFrameDrawn();
}

void TKVTransitionEffects::MoveUpDown2(int32_t p) {
  p = FrameReady(p);
  const int32_t c = p * height_ >> 10;
  JoinRows(OutRows(), toRows_, 0, fromRows_, 0, c, height_, size_t(3) * width_);
  WholeFrameDrawn();
}

void TKVTransitionEffects::MoveDownUp1(int32_t p) {
  p = FrameReady(p);
  const int32_t c = (1024 - p) * height_ >> 10;
  JoinRows(OutRows(), fromRows_, height_ - c, toRows_, 0, c, height_, size_t(3) * width_);
  WholeFrameDrawn();
}

void TKVTransitionEffects::MoveDownUp2(int32_t p) {
  p = FrameReady(p);
  const int32_t c = (1024 - p) * height_ >> 10;
  JoinRows(OutRows(), fromRows_, height_ - c, toRows_, c, c, height_, size_t(3) * width_);
  WholeFrameDrawn();
}

// The random types draw only the increment since the last frame; position 0 starts over.
void TKVTransitionEffects::RandomPoints(int32_t p) {
  p = FrameReady(p);
  if (p == 0) {
    DrawA(frameRows_, fromRows_, width_, height_);
    randomCount_ = 0;
    return;
  }
  const int32_t n = KVRound(p * double(width_) * (p / 180.0) / 1024);
  const int32_t k = n - randomCount_;
  randomCount_ = n;
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t i = 0; i < k; ++i) {
      const int32_t x = Random(width_);
      std::memcpy(frameRows_[y] + 3 * x, toRows_[y] + 3 * x, 3);
    }
  frame_.Modified();
}

void TKVTransitionEffects::RandomBoxes(int32_t p) {
  p = FrameReady(p);
  if (p == 0) {
    DrawA(frameRows_, fromRows_, width_, height_);
    randomCount_ = 0;
    return;
  }
  const int32_t n = KVRound(p * double((int64_t(width_) * height_) / 64) * (p / 180.0) / 1024);
  const int32_t k = n - randomCount_;
  randomCount_ = n;
  for (int32_t i = 0; i < k; ++i) {
    const int32_t x = Random(width_) & ~7, y = Random(height_) & ~7;
    CopyRows(frameRows_, toRows_, width_, height_, TRect{x, y, x + 8, y + 8});
  }
  frame_.Modified();
}

void TKVTransitionEffects::CenterRect(int32_t p, TRect& r) const {
  const int32_t halfW = int32_t(uint32_t(width_) / 2), halfH = int32_t(uint32_t(height_) / 2);
  r.Left = halfW - (p * halfW >> 10);
  r.Top = halfH - (p * halfH >> 10);
  r.Right = r.Left + (p * width_ >> 10);
  r.Bottom = r.Top + (p * height_ >> 10);
}

void TKVTransitionEffects::Center1(int32_t p) {
  p = FrameReady(p);
  TRect r;
  CenterRect(p, r);
  RevealRect(p, r);
}

void TKVTransitionEffects::Center2(int32_t p) {
  p = FrameReady(p);
  CopyB(TRect{0, 0, width_, height_});
  TRect r;
  CenterRect(1024 - p, r);
  CopyRows(frameRows_, fromRows_, width_, height_, r);
}

void TKVTransitionEffects::CenterZoom1(int32_t p) {
  p = FrameReady(p);
  if (p == 0) DrawA(frameRows_, fromRows_, width_, height_);
  TRect r;
  CenterRect(p, r);
  TCanvas& canvas = frame_.Canvas();
  canvas.SetStretchBltMode(HALFTONE);
  canvas.StretchDraw(r, to_);
}

void TKVTransitionEffects::CenterZoom2(int32_t p) {
  p = FrameReady(p);
  CopyB(TRect{0, 0, width_, height_});
  TRect r;
  CenterRect(1024 - p, r);
  TCanvas& canvas = frame_.Canvas();
  canvas.SetStretchBltMode(HALFTONE);
  canvas.StretchDraw(r, from_);
}

// Zooms and pans through the source between StartRect and EndRect. Parts of the rectangle outside
// the source show the owner's background, each edge moved by the scale the rectangle is drawn at.
void TKVTransitionEffects::PanZoom(int32_t p) {
  p = FrameReady(p);
  // Edges and sizes in 64 bits: the rectangles may hold any int32.
  const auto edge = [p](int32_t s, int32_t e) {
    return int64_t(KVTrunc(s - p * ((double(s) - double(e)) / 1024.0)));
  };
  const int64_t left = edge(StartRect.Left, EndRect.Left), top = edge(StartRect.Top, EndRect.Top);
  int64_t x = left, y = top, w = edge(StartRect.Right, EndRect.Right) - left,
          h = edge(StartRect.Bottom, EndRect.Bottom) - top;
  if (!SourceBitmap || SourceBitmap->GetWidth() <= 0 || SourceBitmap->GetHeight() <= 0 || w <= 0 || h <= 0) {
    CopyB(TRect{0, 0, width_, height_});
    return;
  }
  const int64_t iw = SourceBitmap->GetWidth(), ih = SourceBitmap->GetHeight();
  const double sx = double(width_) / double(w), sy = double(height_) / double(h);
  int32_t x0 = 0, y0 = 0, x1 = width_, y1 = height_;
  bool clipped = false;
  if (x < 0) {
    w += x;
    x0 = KVRound(-double(x) * sx);
    x = 0;
    clipped = true;
  }
  if (x + w > iw) {
    x1 = KVRound(width_ - double(x + w - iw) * sx);
    w = iw - x;
    clipped = true;
  }
  if (y < 0) {
    h += y;
    y0 = KVRound(-double(y) * sy);
    y = 0;
    clipped = true;
  }
  if (y + h > ih) {
    y1 = KVRound(height_ - double(y + h - ih) * sy);
    h = ih - y;
    clipped = true;
  }
  if (clipped) {
    TCanvas& canvas = frame_.Canvas();
    if (auto* view = dynamic_cast<TKelvoraView*>(owner_)) {
      view->DrawBackgroundToCanvas(&canvas);
    } else {
      canvas.Brush.Color = OwnerBackground();
      canvas.Brush.Style = bsSolid;
      canvas.FillRect(TRect{0, 0, width_, height_});
    }
  }
  if (w <= 0 || h <= 0 || x1 <= x0 || y1 <= y0) return;
  // x, y, w and h now lie within the source.
  SourceBitmap->RenderToTBitmapEx(&frame_, x0, y0, x1 - x0, y1 - y0, int32_t(x), int32_t(y), int32_t(w), int32_t(h),
                                  255, rfNone, kvlNormal);
}
