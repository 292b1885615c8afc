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

  // Prepare, and the engine of a second view prepared with the same A and B: drawn into its own
  // frame picture, it gives the frames to compare with.
  TKVTransitionEffects& PrepareWithReference(TLockCountView& other, TKVTransitionType type, int w, int h) {
    Prepare(type, w, h);
    TKVTransitionEffects& reference = other.GetTransitionEngine();
    reference.Transition = type;
    reference.PrepareBitmap(from, to);
    return reference;
  }

  // The first w x h pixel where two frames differ, if any.
  static ::testing::AssertionResult SameFrame(const TBitmap& a, const TBitmap& b, int w, int h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (!(PixelOf(a, x, y) == PixelOf(b, x, y)))
          return ::testing::AssertionFailure() << PixelOf(a, x, y) << " against " << PixelOf(b, x, y) << " at " << x
                                               << "," << y;
    return ::testing::AssertionSuccess();
  }

  struct TSeededStep {
    int type, q;
  };
  // Draws each step into a target and, with the same random seed, onto a second engine's own frame
  // picture through the canvas, from A and B of w x h: every frame, and the engine's own frame at
  // the end, must match.
  void ExpectTargetFramesMatchTheCanvas(const std::vector<TSeededStep>& steps, int w, int h) {
    TLockCountView other;
    TKVTransitionEffects& reference = PrepareWithReference(other, kvttCrossDissolve, w, h);
    TBitmap out;
    int n = 0;
    for (const TSeededStep& step : steps) {
      Engine().Transition = reference.Transition = TKVTransitionType(step.type);
      SetRandSeed(uint32_t(++n));
      Engine().CreateBitmapFrame(step.q, out);
      SetRandSeed(uint32_t(n));
      reference.CreateBitmapFrame(step.q, reference.FrameBitmap());
      ASSERT_TRUE(SameFrame(out, reference.FrameBitmap(), w, h))
          << "step " << n << " type " << step.type << " at " << step.q;
    }
    ASSERT_TRUE(SameFrame(Engine().FrameBitmap(), reference.FrameBitmap(), w, h)) << "the engine's own frame";
  }

  TLockCountView view;
  TBitmap from, to;
};
