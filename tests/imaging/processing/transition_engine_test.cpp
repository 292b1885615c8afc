/*
 * Checks the transition engine by drawing frames from two known pictures, A and B, and comparing
 * them pixel by pixel with independent rules, with a reference engine or with a direct render.
 * Positions run from 0 to 1024 inside the engine, while CreateBitmapFrame takes 0 to 1000. Most
 * tests call Prepare, which loads the pictures, then draw through a public method or into a target
 * bitmap, and read the result back. The timed tests at the end run the engine in a hosted view and
 * step a fake clock by hand, so no real time passes.
 */
#include <cmath>
#include <optional>

#include "imaging/core/bitmap.h"
#include "platform/random.h"
#include "platform/timer.h"
#include "transition_fixture.h"

namespace {
// Covers both ends with their neighbours, and the middle with its neighbours, where the fade out
// and in changes halves.
const int kPositions[] = {0, 1, 5, 6, 128, 511, 512, 513, 1023, 1024};
// Widths 37, 30 and 45 give rows of 111, 90 and 135 bytes, which need padding to a multiple of 4;
// the set also mixes wide, tall and very flat frames.
const std::pair<int, int> kSizes[] = {{40, 30}, {37, 23}, {30, 44}, {44, 10}, {45, 10}};

// Under the default rounding mode halves go to the even number: 18.5 gives 18, but 11.5 gives 12.
// The wipes that use it therefore differ from those that shift by 10, which round down.
int Round(double v) { return int(std::nearbyint(v)); }

// The weights add up to 1024, so position 0 gives exactly a and 1024 exactly b. The shift drops
// the fraction.
TPx Mix(TPx a, TPx b, int p) {
  auto ch = [p](int u, int v) { return (u * (1024 - p) + v * p) >> 10; };
  return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b)};
}

// The lowest byte of the resolved colour is red. Resolving first matters because clBtnFace names a
// system colour and is not itself an RGB value.
TPx Background() {
  const TColor c = ColorToRGB(clBtnFace);
  return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
}

const TPx kRed{255, 0, 0};

// The expected pixel of each engine type at position p over a frame that was A.
using TRule = std::function<TPx(int x, int y, int p, int W, int H)>;

TPx AorB(bool b, int x, int y) { return b ? PxB(x, y) : PxA(x, y); }

// B slides in over a still A; sx and sy are -1 or 1 and name the side it comes from. At p = 512 on
// 40 x 30 with both -1 the offsets are -20 and -15, so the frame's corner shows pixel (20, 15) of
// B. The sign is applied after the shift, so both directions round alike.
TPx Slide(int x, int y, int p, int W, int H, int sx, int sy) {
  const int ox = sx * ((1024 - p) * W >> 10), oy = sy * ((1024 - p) * H >> 10);
  const int bx = x - ox, by = y - oy;
  return bx >= 0 && bx < W && by >= 0 && by < H ? PxB(bx, by) : PxA(x, y);
}

// The left and top edges come from the halved size, the extent from the full one. For W = 37 at p
// = 512 the left edge is 18 - 9 = 9 and the extent 18, so columns 9 to 26 are inside; at 1024 the
// whole width is.
bool InCentre(int x, int y, int p, int W, int H) {
  const int l = W / 2 - (p * (W / 2) >> 10), t = H / 2 - (p * (H / 2) >> 10);
  return x >= l && x < l + (p * W >> 10) && y >= t && y < t + (p * H >> 10);
}

// Holds the types whose frame follows from the position alone. Random points and boxes, the centre
// zooms and the pan-zoom are missing here and have tests of their own.
std::map<TKVTransitionType, TRule> EngineRules() {
  std::map<TKVTransitionType, TRule> r;
  r[kvttCrossDissolve] = [](int x, int y, int p, int, int) { return Mix(PxA(x, y), PxB(x, y), p); };
  r[kvttFadeOut] = [](int x, int y, int p, int, int) { return Mix(PxA(x, y), Background(), p); };
  r[kvttFadeIn] = [](int x, int y, int p, int, int) { return Mix(Background(), PxB(x, y), p); };
  r[kvttFadeOutIn] = [](int x, int y, int p, int, int) {
    // Each half runs at double speed: 511 is the fade out at 1022, and 512 starts the fade in at
    // 0, both close to plain background.
    return p < 512 ? Mix(PxA(x, y), Background(), 2 * p) : Mix(Background(), PxB(x, y), 2 * p - 1024);
  };
  r[kvttLeftRight1] = [](int x, int y, int p, int W, int) { return AorB(x < (p * W >> 10), x, y); };
  r[kvttLeftRight2] = [](int x, int y, int p, int W, int) {
    // The red line takes the first column still showing A. At p = 1024 it would stand at column W,
    // outside the frame, so the last frame is pure B.
    return x == (p * W >> 10) ? kRed : AorB(x < (p * W >> 10), x, y);
  };
  // Start and length are rounded separately and need not add up to W. For W = 37 at p = 512 both
  // are 18, so B covers columns 18 to 35 and column 36 still shows A; that is why the rules test
  // the right end too.
  auto rl = [](int p, int W) { return std::pair(Round(W * (1024 - p) / 1024.0), Round(p * W / 1024.0)); };
  r[kvttRightLeft1] = [rl](int x, int y, int p, int W, int) {
    auto [s, n] = rl(p, W);
    return AorB(x >= s && x < s + n, x, y);
  };
  r[kvttRightLeft2] = [rl](int x, int y, int p, int W, int) {
    auto [s, n] = rl(p, W);
    // Here the line covers the first column of B, so it is still there at p = 1024, in column 0,
    // while at p = 0 it falls outside the frame.
    return x == s ? kRed : AorB(x >= s && x < s + n, x, y);
  };
  r[kvttUpDown1] = [](int x, int y, int p, int, int H) { return AorB(y < Round(p * H / 1024.0), x, y); };
  r[kvttUpDown2] = [](int x, int y, int p, int, int H) {
    return y == Round(p * H / 1024.0) ? kRed : AorB(y < Round(p * H / 1024.0), x, y);
  };
  r[kvttDownUp1] = [rl](int x, int y, int p, int, int H) {
    auto [s, n] = rl(p, H);
    return AorB(y >= s && y < s + n, x, y);
  };
  r[kvttDownUp2] = [rl](int x, int y, int p, int, int H) {
    auto [s, n] = rl(p, H);
    return y == s ? kRed : AorB(y >= s && y < s + n, x, y);
  };
  r[kvttFromUpLeft] = [](int x, int y, int p, int W, int H) { return Slide(x, y, p, W, H, -1, -1); };
  r[kvttFromUpRight] = [](int x, int y, int p, int W, int H) { return Slide(x, y, p, W, H, 1, -1); };
  r[kvttFromBottomLeft] = [](int x, int y, int p, int W, int H) { return Slide(x, y, p, W, H, -1, 1); };
  r[kvttFromBottomRight] = [](int x, int y, int p, int W, int H) { return Slide(x, y, p, W, H, 1, 1); };
  r[kvttMoveLeftRight1] = [](int x, int y, int p, int W, int) {
    const int c = p * W >> 10;
    // Both pictures travel together. For W = 40 at p = 512 the edge is at 20: column 0 shows
    // column 20 of B, and column 20 shows column 0 of A.
    return x < c ? PxB(W - c + x, y) : PxA(x - c, y);
  };
  r[kvttMoveLeftRight2] = [](int x, int y, int p, int W, int) {
    const int c = p * W >> 10;
    // Only A moves here; B lies still and is uncovered from its left edge.
    return x < c ? PxB(x, y) : PxA(x - c, y);
  };
  r[kvttMoveRightLeft1] = [](int x, int y, int p, int W, int) {
    const int c = (1024 - p) * W >> 10;
    return x < c ? PxA(W - c + x, y) : PxB(x - c, y);
  };
  r[kvttMoveRightLeft2] = [](int x, int y, int p, int W, int) {
    const int c = (1024 - p) * W >> 10;
    // Here A lies still and B slides over it from the right, starting with its column 0.
    return x < c ? PxA(x, y) : PxB(x - c, y);
  };
  r[kvttMoveUpDown1] = [](int x, int y, int p, int, int H) {
    const int c = p * H >> 10;
    return y < c ? PxB(x, H - c + y) : PxA(x, y - c);
  };
  r[kvttMoveUpDown2] = [](int x, int y, int p, int, int H) {
    const int c = p * H >> 10;
    return y < c ? PxB(x, y) : PxA(x, y - c);
  };
  r[kvttMoveDownUp1] = [](int x, int y, int p, int, int H) {
    const int c = (1024 - p) * H >> 10;
    return y < c ? PxA(x, H - c + y) : PxB(x, y - c);
  };
  r[kvttMoveDownUp2] = [](int x, int y, int p, int, int H) {
    const int c = (1024 - p) * H >> 10;
    // Unlike the second right-to-left move, the upward one pushes A out at the top and uncovers a
    // resting B.
    return y < c ? PxA(x, H - c + y) : PxB(x, y);
  };
  r[kvttCenter1] = [](int x, int y, int p, int W, int H) { return AorB(InCentre(x, y, p, W, H), x, y); };
  // The inverse of the first centre type: a rectangle of A shrinks with 1024 - p. At p = 0 it
  // covers the frame, so nothing of B shows.
  r[kvttCenter2] = [](int x, int y, int p, int W, int H) { return AorB(!InCentre(x, y, 1024 - p, W, H), x, y); };
  return r;
}

// Calls the drawing method that belongs to a type, bypassing CreateBitmapFrame, so p is on the
// scale of 1024. A type without a method of its own reports a failure.
void Draw(TKVTransitionEffects& e, TKVTransitionType t, int p) {
  switch (t) {
    case kvttCrossDissolve: return e.CrossDissolve(p);
    case kvttFadeOut: return e.FadeOut(p);
    case kvttFadeIn: return e.FadeIn(p);
    case kvttFadeOutIn: return e.FadeOutIn(p);
    case kvttLeftRight1: return e.LeftRight1(p);
    case kvttLeftRight2: return e.LeftRight2(p);
    case kvttRightLeft1: return e.RightLeft1(p);
    case kvttRightLeft2: return e.RightLeft2(p);
    case kvttUpDown1: return e.UpDown1(p);
    case kvttUpDown2: return e.UpDown2(p);
    case kvttDownUp1: return e.DownUp1(p);
    case kvttDownUp2: return e.DownUp2(p);
    case kvttFromUpLeft: return e.FromUpLeft(p);
    case kvttFromUpRight: return e.FromUpRight(p);
    case kvttFromBottomLeft: return e.FromBottomLeft(p);
    case kvttFromBottomRight: return e.FromBottomRight(p);
    case kvttMoveLeftRight1: return e.MoveLeftRight1(p);
    case kvttMoveLeftRight2: return e.MoveLeftRight2(p);
    case kvttMoveRightLeft1: return e.MoveRightLeft1(p);
    case kvttMoveRightLeft2: return e.MoveRightLeft2(p);
    case kvttMoveUpDown1: return e.MoveUpDown1(p);
    case kvttMoveUpDown2: return e.MoveUpDown2(p);
    case kvttMoveDownUp1: return e.MoveDownUp1(p);
    case kvttMoveDownUp2: return e.MoveDownUp2(p);
    case kvttRandomPoints: return e.RandomPoints(p);
    case kvttRandomBoxes: return e.RandomBoxes(p);
    case kvttCenter1: return e.Center1(p);
    case kvttCenter2: return e.Center2(p);
    case kvttCenterZoom1: return e.CenterZoom1(p);
    case kvttCenterZoom2: return e.CenterZoom2(p);
    case kvttPanZoom: return e.PanZoom(p);
    default: FAIL() << int(t);
  }
}
}  // namespace

using TransitionEngine = TransitionFixture;

TEST_F(TransitionEngine, OwnTypesMatchTheirPixelRulesAtEveryPositionAndSize) {
  for (auto& [type, rule] : EngineRules())
    for (auto [w, h] : kSizes)
      for (int p : kPositions) {
        // The rules describe a frame that was A before the draw, so the pictures are loaded afresh
        // for each position.
        Prepare(type, w, h);
        Draw(Engine(), type, p);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (Frame(x, y) != rule(x, y, p, w, h) && wrong++ < 3)
              ADD_FAILURE() << "type " << int(type) << " " << w << "x" << h << " p " << p << " at " << x << ","
                            << y << ": " << Frame(x, y) << " expected " << rule(x, y, p, w, h);
      }
}

TEST_F(TransitionEngine, FadesMeetAtTheMiddle) {
  // Out-then-in at 511 is Out at 1022; at 512 it is In at 0.
  auto frameOf = [&](TKVTransitionType type, int p) {
    Prepare(type, 37, 23);
    Draw(Engine(), type, p);
    // The lambda returns the bitmap by value, because the next call prepares and draws on the same
    // engine.
    return Engine().FrameBitmap();
  };
  const TBitmap outIn511 = frameOf(kvttFadeOutIn, 511), out1022 = frameOf(kvttFadeOut, 1022);
  const TBitmap outIn512 = frameOf(kvttFadeOutIn, 512), in0 = frameOf(kvttFadeIn, 0);
  for (int y = 0; y < 23; ++y) {
    // Compares the 111 pixel bytes of a row and leaves out the padding byte, whose content says
    // nothing about the picture.
    EXPECT_EQ(std::memcmp(outIn511.ScanLine(y), out1022.ScanLine(y), 3 * 37), 0);
    EXPECT_EQ(std::memcmp(outIn512.ScanLine(y), in0.ScanLine(y), 3 * 37), 0);
  }
  EXPECT_EQ(PixelOf(in0, 5, 5), Background());
}

TEST_F(TransitionEngine, CenterZoomsStretchTheWholePictureIntoTheCentreRectangle) {
  const TPx a{10, 20, 30}, b{200, 150, 100};
  for (auto [w, h] : kSizes)
    for (int p : {0, 1, 128, 512, 1023, 1024})
      for (TKVTransitionType type : {kvttCenterZoom1, kvttCenterZoom2}) {
        // With flat pictures stretching cannot change a colour, so this part tests just where the
        // rectangle lies. Orientation is checked afterwards with the patterned pictures.
        Prepare(type, w, h, [&](int, int) { return a; }, [&](int, int) { return b; });
        type == kvttCenterZoom1 ? Engine().CenterZoom1(p) : Engine().CenterZoom2(p);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const bool inside = type == kvttCenterZoom1 ? InCentre(x, y, p, w, h) : !InCentre(x, y, 1024 - p, w, h);
            ASSERT_EQ(Frame(x, y), inside ? b : a) << int(type) << " p " << p << " " << x << "," << y;
          }
      }
  // The picture is not mirrored: its left half lands left.
  Prepare(kvttCenterZoom1, 40, 30);
  Engine().CenterZoom1(1024);
  // These checks rest on B's green growing downwards and its red falling towards the right; a
  // frame flipped either way would fail one of them.
  EXPECT_LT(Frame(2, 15).g, Frame(2, 28).g);
  EXPECT_GT(Frame(2, 15).r, Frame(37, 15).r);
}

TEST_F(TransitionEngine, RandomTypesOnlyEverReplaceAPixelOfAByB) {
  for (TKVTransitionType type : {kvttRandomPoints, kvttRandomBoxes}) {
    // A fixed seed makes the random order, and so any failure, repeatable.
    SetRandSeed(4711);
    Prepare(type, 37, 23);
    std::vector<bool> wasB(37 * 23, false);
    int bCount = 0;
    // The pictures are prepared once and the positions only rise, because each draw builds on the
    // frame left by the one before.
    for (int p = 0; p <= 1024; p += 16) {
      type == kvttRandomPoints ? Engine().RandomPoints(p) : Engine().RandomBoxes(p);
      bCount = 0;
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
          const TPx px = Frame(x, y);
          const bool b = px == PxB(x, y);
          ASSERT_TRUE(b || px == PxA(x, y)) << int(type) << " " << x << "," << y;
          // A pixel that has turned to B must not fall back to A at a later position.
          ASSERT_FALSE(wasB[y * 37 + x] && !b) << "a B pixel was lost at " << x << "," << y;
          wasB[y * 37 + x] = b;
          bCount += b;
        }
    }
    // Of the 851 pixels at least 842 must be B at the end, so up to 9 may be left over.
    EXPECT_GE(bCount, 37 * 23 * 99 / 100) << int(type);
    // Position 0 starts over from A.
    type == kvttRandomPoints ? Engine().RandomPoints(0) : Engine().RandomBoxes(0);
    EXPECT_EQ(Frame(36, 22), PxA(36, 22));
    // Jumps from the start straight to the end, so the coverage must not depend on the steps in
    // between.
    type == kvttRandomPoints ? Engine().RandomPoints(1024) : Engine().RandomBoxes(1024);
    int again = 0;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) again += Frame(x, y) == PxB(x, y);
    EXPECT_GE(again, 37 * 23 * 99 / 100);
  }
}

TEST_F(TransitionEngine, CreateBitmapFrameScalesThePositionAndClampsIt) {
  // Positions are scaled by 1024 / 1000 and truncated: 999 gives 1022.976, hence 1022. For 3000000
  // the product is 3072000000, too large for an int32, so clamping a wrapped product would end at
  // 0 and not at 1024.
  struct {
    int position, engine;
  } cases[] = {{INT32_MIN, 0},   {-5, 0},       {0, 0},       {500, 512},
               {999, 1022},     {1000, 1024},  {1500, 1024}, {3000000, 1024},
               {INT32_MAX, 1024}};
  const auto rules = EngineRules();
  for (auto [w, h] : kSizes)
    for (auto c : cases)
      for (TKVTransitionType type : {kvttCrossDissolve, kvttMoveLeftRight1, kvttMoveDownUp2}) {
        Prepare(type, w, h);
        // The target starts without a size or format; the call has to give it both.
        TBitmap out;
        Engine().CreateBitmapFrame(c.position, out);
        ASSERT_EQ(out.GetWidth(), w);
        ASSERT_EQ(out.GetPixelFormat(), pf24bit);
        EXPECT_EQ(Engine().GetPosition(), c.engine);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(PixelOf(out, x, y), rules.at(type)(x, y, c.engine, w, h)) << c.position;
      }
}

TEST_F(TransitionEngine, APublicDrawingMethodStartsFromTheFrameDrawnIntoATarget) {
  // The cross-fade went straight into the target; the wipe then lays B over that frame.
  const auto black = [](int, int) { return TPx{0, 0, 0}; };
  const auto grey = [](int, int) { return TPx{200, 200, 200}; };
  Prepare(kvttCrossDissolve, 40, 30, black, grey);
  TBitmap out;
  Engine().CreateBitmapFrame(500, out);
  const TPx half{100, 100, 100};
  ASSERT_EQ(PixelOf(out, 30, 10), half);
  // Position 500 became 512, so the cross-fade left 0 and 200 mixed to 100 in the target. The
  // wipe's edge is 512 x 40 / 1024 = 20: B left of it, and the mixed frame, not A, to the right.
  Engine().LeftRight1(512);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const TPx expected = x < 20 ? grey(x, y) : TPx{100, 100, 100};
      ASSERT_EQ(Frame(x, y), expected) << x << "," << y;
    }
}

TEST_F(TransitionEngine, EveryPublicDrawingMethodAfterAFrameDrawnIntoATarget) {
  // A frame of a whole-frame type, of a copying table type and of a clipping table type goes
  // into a target; then each of the 31 methods draws: the same as on an engine that drew the
  // first frame into its own picture.
  auto source = std::make_unique<TKVBitmap>();
  source->Allocate(50, 40, kv24RGB);
  source->Fill(0x405060);
  std::vector<TKVTransitionType> methods;
  // Relies on the enum values from the first to the last of these types being contiguous and each
  // having a case in Draw. The pan-zoom lies outside that range and is added by hand.
  for (int t = kvttCrossDissolve; t <= kvttCenterZoom2; ++t) methods.push_back(TKVTransitionType(t));
  methods.push_back(kvttPanZoom);
  for (TKVTransitionType first : {kvttMoveLeftRight1, kvttWipeFromTopLeft, kvttCurvedWipeFromLeft})
    for (TKVTransitionType method : methods)
      for (int position : {300, 1024}) {
        TLockCountView other;
        TKVTransitionEffects& reference = PrepareWithReference(other, first, 40, 30);
        // Both engines need the same source and rectangles, since the pan-zoom is among the
        // methods drawn below.
        for (TKVTransitionEffects* e : {&Engine(), &reference}) {
          e->SourceBitmap = source.get();
          e->StartRect = {3, 4, 30, 25};
          e->EndRect = {10, 0, 50, 40};
        }
        TBitmap out;
        Engine().CreateBitmapFrame(500, out);
        // The reference draws into its own frame bitmap, so its next method finds the frame in
        // place; the engine under test has to fetch it from the target.
        reference.CreateBitmapFrame(500, reference.FrameBitmap());
        // The generator is shared, so it is seeded again before each of the two draws; otherwise
        // the random types would take different numbers.
        SetRandSeed(5);
        Draw(Engine(), method, position);
        SetRandSeed(5);
        Draw(reference, method, position);
        ASSERT_TRUE(SameFrame(Engine().FrameBitmap(), reference.FrameBitmap(), 40, 30))
            << "after type " << int(first) << ", method of type " << int(method) << " at " << position;
      }
}

TEST_F(TransitionEngine, EveryPublicDrawingMethodHoldsItsPositionToTheScale) {
  // Each method at a position outside 0 .. 1024 draws the frame of the nearest end, from the same
  // frame and random seed; the pan-zoom also with both rectangles at the int32 limits.
  auto source = std::make_unique<TKVBitmap>();
  source->Allocate(50, 40, kv24RGB);
  source->Fill(0x405060);
  // The width of the second rectangle does not fit in an int32, and the turned one below has its
  // edges swapped, so differences between the edges must be formed in a wider type.
  const TRect inside{3, 4, 30, 25}, limits{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const TRect turned{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  std::vector<std::pair<TRect, TRect>> panZoomRects = {{inside, {10, 0, 50, 40}}, {limits, turned}, {turned, limits}};
  std::vector<TKVTransitionType> types;
  for (int t = kvttCrossDissolve; t <= kvttCenterZoom2; ++t) types.push_back(TKVTransitionType(t));
  types.push_back(kvttPanZoom);
  for (TKVTransitionType type : types)
    for (auto [start, end] : panZoomRects) {
      // The rectangles are varied for the pan-zoom alone; the other types run once, with the first
      // pair.
      if (type != kvttPanZoom && start != inside) continue;
      for (int position : {INT32_MIN, -1, 1025, 4096, INT32_MAX}) {
        TLockCountView other;
        TKVTransitionEffects& reference = PrepareWithReference(other, type, 40, 30);
        for (TKVTransitionEffects* e : {&Engine(), &reference}) {
          e->SourceBitmap = source.get();
          e->StartRect = start;
          e->EndRect = end;
        }
        SetRandSeed(11);
        Draw(Engine(), type, position);
        SetRandSeed(11);
        // Negative positions must equal position 0, those above the scale 1024. Each case prepares
        // both engines anew, so the random types start from the same frame.
        Draw(reference, type, position < 0 ? 0 : 1024);
        ASSERT_TRUE(SameFrame(Engine().FrameBitmap(), reference.FrameBitmap(), 40, 30))
            << "type " << int(type) << " at " << position;
      }
    }
}

TEST_F(TransitionEngine, CreateBitmapFrameWithoutPreparedPicturesLeavesTheTargetAlone) {
  // The odd 5 x 4 size and its pattern show whether the call touched the target: a drawn frame
  // would bring its own size.
  TBitmap target = MakePicture(5, 4, PxA);
  Engine().Transition = kvttMoveLeftRight1;
  Engine().CreateBitmapFrame(500, target);  // a fresh engine has no row tables
  EXPECT_EQ(target.GetWidth(), 5);
  EXPECT_EQ(PixelOf(target, 4, 3), PxA(4, 3));
  Prepare(kvttMoveLeftRight1, 40, 30);
  Engine().Stop();  // not running: nothing happens
  Engine().CreateBitmapFrame(500, target);
  EXPECT_EQ(target.GetWidth(), 40);
  Engine().SetSizes(40, 30);
  Engine().Run(false);  // a windowless owner ends the run at once: the pictures are 1 x 1 again
  EXPECT_FALSE(Engine().GetRunning());
  TBitmap untouched = MakePicture(5, 4, PxA);
  Engine().CreateBitmapFrame(500, untouched);
  EXPECT_EQ(untouched.GetWidth(), 5);
  EXPECT_EQ(PixelOf(untouched, 1, 1), PxA(1, 1));
}

TEST_F(TransitionEngine, PrepareBitmapMakesBothPicturesTwentyFourBitOfTheFromSize) {
  for (TPixelFormat format : {pf8bit, pf32bit}) {
    // B is smaller than A on purpose: the result must take the size of the first picture, with the
    // area beyond 20 x 10 filled.
    TBitmap a = MakePicture(40, 30, PxA), b = MakePicture(20, 10, PxB);
    a.SetPixelFormat(format);
    b.SetPixelFormat(format);
    Engine().Transition = kvttMoveRightLeft1;
    Engine().PrepareBitmap(a, b);
    EXPECT_EQ(Engine().ToBitmap().GetWidth(), 40);
    EXPECT_EQ(Engine().ToBitmap().GetHeight(), 30);
    EXPECT_EQ(Engine().ToBitmap().GetPixelFormat(), pf24bit);
    TBitmap out;
    Engine().CreateBitmapFrame(1000, out);  // all of B: its missing part is black
    EXPECT_EQ(PixelOf(out, 39, 29), (TPx{0, 0, 0}));
    // Exact colours are compared for the 32-bit format alone, since a palette of 256 entries may
    // not hold each colour of the pattern.
    if (format == pf32bit) {
      EXPECT_EQ(PixelOf(out, 3, 4), PxB(3, 4));
    }
  }
}

TEST_F(TransitionEngine, PrepareBitmapStopsOnceAndLeavesTheEngineIdle) {
  int stops = 0;
  void* sender = nullptr;
  Engine().OnTransitionStop = [&](void* s) {
    ++stops;
    sender = s;
  };
  // Prepare itself leads to one stop notification, with the owning view and not the engine as the
  // sender. A later Stop on the idle engine must not send another.
  Prepare(kvttCrossDissolve, 10, 10);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(sender, &view);
  EXPECT_FALSE(Engine().GetRunning());
  Engine().Stop();
  EXPECT_EQ(stops, 1);
  // Type none: nothing at all.
  Engine().Transition = kvttNone;
  Engine().PrepareBitmap(from, to);
  EXPECT_EQ(stops, 1);
}

TEST_F(TransitionEngine, PanZoomWithoutASourceDrawsTheToPicture) {
  Prepare(kvttPanZoom, 37, 23);
  TBitmap out;
  Engine().CreateBitmapFrame(300, out);
  EXPECT_EQ(PixelOf(out, 36, 22), PxB(36, 22));
  TKVBitmap empty;
  // A source that was never allocated must be treated like a missing one, even with valid
  // rectangles set.
  Engine().SourceBitmap = &empty;
  Engine().StartRect = {0, 0, 10, 10};
  Engine().EndRect = {0, 0, 10, 10};
  Engine().CreateBitmapFrame(300, out);
  EXPECT_EQ(PixelOf(out, 3, 2), PxB(3, 2));
}

namespace {
// A kv24RGB source whose pixel (x, y) is (x, y, 50).
std::unique_ptr<TKVBitmap> Source(int w, int h, int pad = 0, TPx padColour = {}) {
  // The padding goes on the left, so column x of the plain image sits at x + pad. Coordinates are
  // stored as bytes, which keeps them distinct up to a size of 256.
  auto s = std::make_unique<TKVBitmap>();
  s->Allocate(w + pad, h, kv24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w + pad; ++x) {
      uint8_t* q = s->GetScanLine(y) + 3 * x;
      const TPx p = x < pad ? padColour : TPx{x - pad, y, 50};
      q[0] = uint8_t(p.b), q[1] = uint8_t(p.g), q[2] = uint8_t(p.r);
    }
  return s;
}
}  // namespace

TEST_F(TransitionEngine, PanZoomInsideTheImageEqualsARenderOfTheInterpolatedRectangle) {
  auto source = Source(100, 80);
  const TRect start{10, 10, 60, 50}, end{21, 17, 97, 73};
  for (int position : {0, 333, 500, 1000}) {
    // A gets a colour the source does not contain, so a frame pixel left undrawn would show up in
    // the comparison.
    Prepare(kvttPanZoom, 40, 30, [](int, int) { return TPx{1, 2, 3}; });
    Engine().SourceBitmap = source.get();
    Engine().StartRect = start;
    Engine().EndRect = end;
    TBitmap out;
    Engine().CreateBitmapFrame(position, out);
    const int p = position * 1024 / 1000;
    // Each edge is interpolated and truncated by itself, and width and height are differences of
    // truncated edges. At position 333, p is 340 and the left edge is 10 + 340 x 11 / 1024 =
    // 13.65, hence 13.
    auto edge = [p](int s, int e) { return int(std::trunc(s - p * ((s - e) / 1024.0))); };
    const int l = edge(start.Left, end.Left), t = edge(start.Top, end.Top);
    TBitmap expected = MakePicture(40, 30, [](int, int) { return TPx{1, 2, 3}; });
    source->RenderToTBitmapEx(&expected, 0, 0, 40, 30, l, t, edge(start.Right, end.Right) - l,
                              edge(start.Bottom, end.Bottom) - t, 255, rfNone, kvlNormal);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(PixelOf(out, x, y), PixelOf(expected, x, y)) << position;
  }
}

TEST_F(TransitionEngine, PanZoomLeavingTheImageShowsTheBackgroundAtTheDrawnScale) {
  // 50 pixels left of a 100 x 80 image, 80 x 40 wide: drawn at half scale on a 40 x 20 frame, so
  // 25 columns of background. The same rectangle from a source padded with the background agrees.
  view.SetBackGround(TColor(0x336699));
  const TPx bg{0x99, 0x66, 0x33};
  auto source = Source(100, 80), padded = Source(100, 80, 50, bg);
  Prepare(kvttPanZoom, 40, 20);
  Engine().SourceBitmap = source.get();
  // Start and end are equal, so the position does not matter. In the padded source the same
  // rectangle begins at column 0, because -50 + 50 = 0.
  Engine().StartRect = Engine().EndRect = {-50, 10, 30, 50};
  TBitmap out;
  Engine().CreateBitmapFrame(0, out);
  TBitmap expected = MakePicture(40, 20, PxA);
  padded->RenderToTBitmapEx(&expected, 0, 0, 40, 20, 0, 10, 80, 40, 255, rfNone, kvlNormal);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      if (x >= 24 && x <= 26) continue;  // the seam may fall a pixel either way
      ASSERT_EQ(PixelOf(out, x, y), PixelOf(expected, x, y)) << x << "," << y;
    }
  EXPECT_EQ(PixelOf(out, 0, 19), bg);
}

// ---- timed runs under a fake clock ----

namespace {
// The clock reading in milliseconds that the engine sees; it changes only when a test sets it.
struct TClock {
  uint32_t now = 1000;
};  // namespace
}

class TransitionTiming : public TransitionFixture {
protected:
  // Begins a run at the given time. The clock must be set before Run, which takes its start time
  // from it, and size, type, duration and timing must be in place by then too. Calling it during a
  // run restarts the transition.
  void Start(TKVTransitionType type, uint32_t duration, TKVTransitionTiming timing = kvttLinear,
             uint32_t now = 1000) {
    clock.now = now;
    Engine().Clock = [this] { return clock.now; };
    Engine().SetSizes(16, 8);
    Engine().Transition = type;
    Engine().Duration = duration;
    Engine().Timing = timing;
    Engine().Run(false);
  }
  // The engine runs only with a window; a shown view gives it one.
  void SetUp() override {
    host = std::make_unique<QWidget>();
    host->resize(40, 30);
    view.SetParentWindow(host.get());
    view.SetBounds(0, 0, 16, 8);
  }
  // The host is a member of this class and is destroyed before the base's view, so the view has to
  // let go of it first.
  void TearDown() override { view.SetParentWindow(nullptr); }
  // One tick at time now.
  void Tick(uint32_t now) {
    clock.now = now;
    // Calls the timer handler directly, so the tests need no event loop and choose the moment of
    // each tick.
    Engine().TimerEvent(nullptr);
  }
  TClock clock;
  std::unique_ptr<QWidget> host;
};

TEST_F(TransitionTiming, PositionsFollowTheClockAlongTheCurve) {
  Start(kvttCrossDissolve, 1000);
  ASSERT_TRUE(Engine().GetRunning());
  EXPECT_TRUE(Engine().Timer().GetEnabled());
  EXPECT_TRUE(Engine().Timer().RunsPrecise());
  EXPECT_EQ(Engine().Timer().GetInterval(), 1u);
  Tick(1500);
  EXPECT_EQ(Engine().GetPosition(), 512);

  Start(kvttCrossDissolve, 1000, kvttExponential);
  Tick(1000);
  EXPECT_EQ(Engine().GetPosition(), 6);
  // The exponential curve starts above 0 and must stay below the end of the scale for the whole
  // run, even at its last tick.
  for (uint32_t t = 1000; t < 2000; t += 7) {
    Tick(t);
    EXPECT_LT(Engine().GetPosition(), 1024);
  }
  Tick(2000);  // the last tick, at r = 1
  EXPECT_EQ(Engine().GetPosition(), 1003);

  Start(kvttCrossDissolve, 1000, kvttLogarithmic);
  Tick(1000);
  EXPECT_EQ(Engine().GetPosition(), 0);
  Tick(1001);  // ln of a tiny ratio: held at 0
  EXPECT_EQ(Engine().GetPosition(), 0);
  // The logarithmic curve reaches 1024 before the time is up. The run still goes on, because the
  // elapsed time ends it and not the position.
  Tick(1985);
  EXPECT_EQ(Engine().GetPosition(), 1024);
  EXPECT_TRUE(Engine().GetRunning());
  Tick(2000);
  EXPECT_FALSE(Engine().GetRunning());
  EXPECT_FALSE(Engine().Timer().GetEnabled());
}

TEST_F(TransitionTiming, ADurationOfOneDrawsPositionZeroUntilTheClockMoves) {
  int stops = 0;
  Engine().OnTransitionStop = [&](void*) { ++stops; };
  Start(kvttLeftRight1, 1);
  // Two ticks in the starting millisecond have an elapsed time of 0, so they must neither end the
  // run nor divide by nothing; one millisecond later the duration is used up.
  Tick(1000);
  Tick(1000);
  EXPECT_TRUE(Engine().GetRunning());
  EXPECT_EQ(Engine().GetPosition(), 0);
  Tick(1001);
  EXPECT_FALSE(Engine().GetRunning());
  EXPECT_EQ(stops, 1);
}

TEST_F(TransitionTiming, TheTickCounterWrapsHarmlessly) {
  // Starts 256 ms before the 32-bit counter wraps. The first tick reads 0, yet the unsigned
  // difference is 256, which gives 262.144 and so 262.
  Start(kvttCrossDissolve, 1000, kvttLinear, 0xFFFFFF00u);
  Tick(0xFFFFFF00u + 256);
  EXPECT_EQ(Engine().GetPosition(), 262);
  Tick(0x100u + 200);  // 712 ms after the start, past the wrap
  EXPECT_EQ(Engine().GetPosition(), 729);
  EXPECT_TRUE(Engine().GetRunning());
}

TEST_F(TransitionTiming, PaintLocksBalanceAcrossRestartsAndStop) {
  const int before = view.GetLockPaintCount();
  Start(kvttCrossDissolve, 1000);
  EXPECT_EQ(view.GetLockPaintCount(), before + 1);
  // A restart must release the lock of the run it replaces; otherwise the count would grow by one
  // each time and a single Stop could not bring it back.
  Engine().Run(false);
  EXPECT_EQ(view.GetLockPaintCount(), before + 1);
  Engine().Stop();
  EXPECT_EQ(view.GetLockPaintCount(), before);
  EXPECT_FALSE(Engine().GetRunning());
}

TEST_F(TransitionTiming, RunWithTypeNoneLeavesARunningTransitionToEndAtItsTime) {
  Start(kvttCrossDissolve, 1000);
  Engine().Transition = kvttNone;
  // Run with type none neither starts nor stops anything, so the earlier run keeps its start time
  // and duration. The tick at 3000 is 2000 ms after the start and ends it, releasing its paint
  // lock.
  Engine().Run(false);
  EXPECT_TRUE(Engine().GetRunning());
  Tick(3000);
  EXPECT_FALSE(Engine().GetRunning());
  EXPECT_EQ(view.GetLockPaintCount(), 0);
}
