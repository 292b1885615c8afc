// Pictures with distinct pixels and a windowless view owning a transition engine.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/processing/transition_effects.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"
#include "platform/random.h"

struct TPx {
  int r, g, b;
  bool operator==(const TPx&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TPx& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}

inline TPx PxA(int x, int y) { return {x, y, 7}; }
inline TPx PxB(int x, int y) { return {250 - x, 100 + y, 200}; }

inline TBitmap MakePicture(int w, int h, const std::function<TPx(int, int)>& px) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TPx p = px(x, y);
      uint8_t* q = b.ScanLine(y) + 3 * x;
      q[0] = uint8_t(p.b), q[1] = uint8_t(p.g), q[2] = uint8_t(p.r);
    }
  return b;
}

inline TPx PixelOf(const TBitmap& b, int x, int y) {
  const uint8_t* q = b.ScanLine(y) + 3 * x;
  return {q[2], q[1], q[0]};
}

// A view that shows its paint-lock count.
class TLockCountView : public TKelvoraView {
public:
  using TKelvoraView::GetLockPaintCount;
};

class TransitionFixture : public ::testing::Test {
protected:
  TKVTransitionEffects& Engine() { return view.GetTransitionEngine(); }
  // Loads A and B of w x h for offline frames of type.
  void Prepare(TKVTransitionType type, int w, int h, std::function<TPx(int, int)> a = PxA,
               std::function<TPx(int, int)> b = PxB) {
    from = MakePicture(w, h, a);
    to = MakePicture(w, h, b);
    Engine().Transition = type;
    Engine().PrepareBitmap(from, to);
  }
  TPx Frame(int x, int y) { return PixelOf(Engine().FrameBitmap(), x, y); }

  struct TSeededStep {
    int type, q;
  };
  // Draws each step into a target and, with the same random seed, onto a second engine's own frame
  // picture through the canvas, from A and B of w x h: every frame, and the engine's own frame at
  // the end, must match.
  void ExpectTargetFramesMatchTheCanvas(const std::vector<TSeededStep>& steps, int w, int h) {
    TLockCountView other;
    TKVTransitionEffects& reference = other.GetTransitionEngine();
    Prepare(kvttCrossDissolve, w, h);
    reference.Transition = kvttCrossDissolve;
    reference.PrepareBitmap(from, to);
    TBitmap out;
    int n = 0;
    for (const TSeededStep& step : steps) {
      Engine().Transition = reference.Transition = TKVTransitionType(step.type);
      SetRandSeed(uint32_t(++n));
      Engine().CreateBitmapFrame(step.q, out);
      SetRandSeed(uint32_t(n));
      reference.CreateBitmapFrame(step.q, reference.FrameBitmap());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(PixelOf(out, x, y), PixelOf(reference.FrameBitmap(), x, y))
              << "step " << n << " type " << step.type << " at " << step.q << ": " << x << "," << y;
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(Frame(x, y), PixelOf(reference.FrameBitmap(), x, y)) << x << "," << y;
  }

  TLockCountView view;
  TBitmap from, to;
};
