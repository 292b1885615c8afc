// The row loops of the transition engine: blends over every tail width, and frames handed straight
// on to the target.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/random.h"
#include "transition_fixture.h"

TEST(TransitionRows, BlendsEveryByteOfAnyRowLengthExactly) {
  std::vector<uint8_t> first(80), second(80), out(80);
  for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 37 + 11), second[i] = uint8_t(255 - i * 53);
  for (int n = 0; n <= 70; ++n)
    for (int p = 0; p <= 1024; ++p) {
      std::fill(out.begin(), out.end(), uint8_t(0xAB));
      BlendRow(first.data(), second.data(), out.data(), n, p);
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(out[size_t(i)], (first[size_t(i)] * (1024 - p) + second[size_t(i)] * p) >> 10)
            << "length " << n << " p " << p << " byte " << i;
      ASSERT_EQ(out[size_t(n)], 0xAB) << "length " << n;
    }
}

using TransitionRowsEngine = TransitionFixture;

TEST_F(TransitionRowsEngine, AFrameDrawnIntoOneOfTheEnginesOwnPicturesIsWholeAtTheEnd) {
  // The push reads rows of A above the row it draws: had rows gone to A while drawing, it would read them.
  for (TKVTransitionType type : {kvttMoveUpDown1, kvttCrossDissolve}) {
    Prepare(type, 37, 23);
    TBitmap expected;
    Engine().CreateBitmapFrame(500, expected);
    Prepare(type, 37, 23);
    Engine().CreateBitmapFrame(500, Engine().FromBitmap());
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(PixelOf(Engine().FromBitmap(), x, y), PixelOf(expected, x, y)) << int(type) << " " << x << "," << y;
  }
}

TEST_F(TransitionRowsEngine, FramesDrawnStraightIntoATargetMatchFramesDrawnInPlace) {
  // The redrawing types leave the engine's own frame behind when they draw into a target; the types
  // that draw over the last frame, and the frame the owner reads, must still see that frame. The
  // reference engine draws every frame into its own frame picture.
  struct TStep {
    TKVTransitionType type;
    int q;
  };
  const TStep steps[] = {{kvttCrossDissolve, 300}, {kvttLeftRight1, 600},    {kvttMoveLeftRight1, 400},
                         {kvttUpDown2, 700},       {kvttFadeOut, 500},       {kvttFromUpLeft, 450},
                         {kvttMoveUpDown2, 250},   {TKVTransitionType(50), 800},       {kvttFadeOutIn, 900},
                         {kvttCenter1, 700},       {kvttMoveDownUp1, 650}};
  TLockCountView other;
  TKVTransitionEffects& reference = PrepareWithReference(other, kvttCrossDissolve, 37, 23);
  view.SetBackGround(TColor(0x102030));
  other.SetBackGround(TColor(0x102030));
  TBitmap out;
  for (const TStep& step : steps) {
    Engine().Transition = reference.Transition = step.type;
    Engine().CreateBitmapFrame(step.q, out);
    reference.CreateBitmapFrame(step.q, reference.FrameBitmap());
    // A later background must not reach a fade already drawn.
    view.SetBackGround(TColor(0x405060 + step.q));
    other.SetBackGround(TColor(0x405060 + step.q));
    ASSERT_TRUE(SameFrame(out, reference.FrameBitmap(), 37, 23)) << int(step.type) << " at " << step.q;
  }
  ASSERT_TRUE(SameFrame(Engine().FrameBitmap(), reference.FrameBitmap(), 37, 23)) << "the engine's own frame";
}

TEST_F(TransitionRowsEngine, RevealsHeldBackForATargetMatchFramesDrawnOnTheCanvas) {
  // Types that show B over part of the last frame, drawn into a target, against the same frames
  // drawn onto the engine's own frame picture through the canvas. 160 x 90 gives the crisscross
  // bars more than a dozen spans a row; positions go back and forth so that a shape does not always
  // cover the one before, and types that stretch or push over the frame come in between.
  const std::vector<TSeededStep> steps = {
      {81, 0},   {81, 300},  {81, 600},  {117, 200}, {117, 450}, {117, 300}, {91, 400},
      {91, 420}, {115, 700}, {137, 350}, {137, 900}, {49, 100},  {54, 600},  {55, 350},
      {29, 400}, {150, 300}, {74, 500},  {5, 0},     {5, 400},   {7, 600},   {9, 250},
      {11, 700}, {27, 500},  {1, 500},   {52, 600},  {117, 0},   {117, 800}, {160, 550},
      {96, 650}, {142, 450}, {14, 600},  {60, 500},  {109, 700}, {50, 1000}, {5, 800}};
  ExpectTargetFramesMatchTheCanvas(steps, 160, 90);
}

using TransitionRowMoves = TransitionFixture;

TEST_F(TransitionRowMoves, RowMovesAndOneBandWipesIntoATargetMatchFramesDrawnInPlaceAtRandomPositions) {
  // The row moves and the wipes whose shown part is one band of rows, drawn into a target at random
  // positions (mostly growing, now and then back), on sizes whose rows are not whole words, against
  // the same frames drawn into the engine's own frame picture.
  const int types[] = {5, 7, 9, 11, 17, 18, 19, 20, 27, 49, 50, 51, 52, 53, 54, 55, 150};
  const struct {
    int w, h;
  } sizes[] = {{37, 23}, {160, 90}, {45, 10}, {13, 40}};
  uint32_t seed = 777;
  const auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(n));
  };
  TLockCountView other;
  for (const auto& size : sizes) {
    TKVTransitionEffects& reference = PrepareWithReference(other, kvttCrossDissolve, size.w, size.h);
    TBitmap out;
    for (int step = 0, q = 0; step < 120; ++step) {
      const int type = types[next(int(std::size(types)))];
      q = next(8) == 0 ? next(1001) : std::min(1000, q + next(120));
      if (next(10) == 0) q = 0;
      Engine().Transition = reference.Transition = TKVTransitionType(type);
      Engine().CreateBitmapFrame(q, out);
      reference.CreateBitmapFrame(q, reference.FrameBitmap());
      ASSERT_TRUE(SameFrame(out, reference.FrameBitmap(), size.w, size.h))
          << size.w << "x" << size.h << " step " << step << " type " << type << " at " << q;
    }
  }
}

TEST_F(TransitionRowMoves, ASqueezeDrawnInRowBandsMatchesTheCanvas) {
  // Large enough for the squeeze into a target to run in several row bands.
  const int w = 1024, h = 600;
  TLockCountView other;
  TKVTransitionEffects& reference = PrepareWithReference(other, kvttPushAndSqueezeLeft, w, h);
  TBitmap out;
  for (int q : {0, 150, 420, 700, 980}) {
    Engine().CreateBitmapFrame(q, out);
    reference.CreateBitmapFrame(q, reference.FrameBitmap());
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(std::memcmp(out.ScanLine(y), reference.FrameBitmap().ScanLine(y), size_t(3 * w)), 0)
          << "at " << q << " row " << y;
  }
}
