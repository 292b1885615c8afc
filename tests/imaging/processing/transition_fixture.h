// Pictures with distinct pixels and a windowless view owning a transition engine.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "imaging/processing/transition_effects.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"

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

  TLockCountView view;
  TBitmap from, to;
};
