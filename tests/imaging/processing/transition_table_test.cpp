#include <cmath>

#include "imaging/processing/extra_transitions.h"
#include "platform/random.h"
#include "transition_fixture.h"

namespace {
const std::pair<int, int> kSizes[] = {{40, 30}, {37, 23}, {30, 44}, {44, 10}, {45, 10}};
const TPx kUniformB{90, 140, 210};
TPx UniformB(int, int) { return kUniformB; }
}  // namespace

using TransitionTable = TransitionFixture;

TEST_F(TransitionTable, NamesEveryTypeAndDrawsFromRowThirty) {
  EXPECT_EQ(kvTransitionListCount, 163);
  EXPECT_EQ(KVTransitionList[0].Name, "Cross Fade");
  EXPECT_EQ(KVTransitionList[29].Name, "Expand In to Center");
  EXPECT_EQ(KVTransitionList[30].Name, "Expand from Left");
  EXPECT_EQ(KVTransitionList[162].Name, "Rectangles from the Bottom");
  for (int i = 0; i < 163; ++i) EXPECT_EQ(KVTransitionList[i].Proc == nullptr, i < 30) << i;
  EXPECT_EQ(int(kvttCenterZoom2), 30);
  EXPECT_EQ(int(kvttRectanglesFromTheBottom), 163);
  EXPECT_EQ(int(kvttPanZoom), 164);
  EXPECT_EQ(KVTransitionList[kvttShreddedFromLeft - 1].Name, "Shredded from Left");
}

TEST_F(TransitionTable, StretchesKeepThePictureUpright) {
  // Expand from Left at 50 %: B squeezed into the left half, its left edge left and top on top.
  Prepare(kvttExpandFromLeft, 40, 30);
  TBitmap out;
  Engine().CreateBitmapFrame(500, out);
  EXPECT_GT(PixelOf(out, 1, 15).r, PixelOf(out, 18, 15).r);
  EXPECT_LT(PixelOf(out, 10, 1).g, PixelOf(out, 10, 28).g);
  EXPECT_EQ(PixelOf(out, 30, 15), PxA(30, 15));
  // Unroll from Left: the rolled strip beyond pw is B mirrored left to right.
  Prepare(kvttUnrollFromLeft, 40, 30);
  Engine().CreateBitmapFrame(500, out);
  EXPECT_EQ(PixelOf(out, 19, 3), PxB(19, 3));
  EXPECT_LT(PixelOf(out, 21, 3).r, PixelOf(out, 23, 3).r);  // mirrored: B's red falls as x grows
}

TEST_F(TransitionTable, TableTypesAtPositionZeroShowTheFromPictureWithoutDrawing) {
  // Wipe in from Sides draws a column of B even at percent 0 (pw / 2 + 1): position 0 never calls it.
  Prepare(kvttWipeInFromSides, 40, 30);
  TBitmap out;
  Engine().CreateBitmapFrame(0, out);
  EXPECT_EQ(PixelOf(out, 0, 5), PxA(0, 5));
  Engine().CreateBitmapFrame(5, out);  // position 5: percent 0, but called
  EXPECT_EQ(PixelOf(out, 0, 5), PxB(0, 5));
  EXPECT_EQ(PixelOf(out, 1, 5), PxA(1, 5));
}

TEST_F(TransitionTable, AtOneHundredPercentEveryTypeButThePushesShowsB) {
  const int pushes[] = {146, 147, 148, 149};
  for (int type = 31; type <= 163; ++type) {
    if (std::find(std::begin(pushes), std::end(pushes), type) != std::end(pushes)) continue;
    for (auto [w, h] : kSizes)
      for (bool uniform : {true, false}) {
        const bool copiesOnly = (type >= 49 && type <= 55) || type == 68 || type == 74 || (type >= 77 && type <= 145) ||
                                type >= 154;
        if (!uniform && !copiesOnly) continue;  // stretches: uniform only
        SetRandSeed(7);
        Prepare(TKVTransitionType(type), w, h, PxA, uniform ? UniformB : PxB);
        TBitmap out;
        Engine().CreateBitmapFrame(1000, out);
        const bool sweep = type == kvttSweepClockwise || type == kvttSweepCounterClockwise;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const TPx b = uniform ? kUniformB : PxB(x, y);
            if (PixelOf(out, x, y) == b) continue;
            if (sweep) {
              // The last 3.6 degrees before the start line, straight up from the centre.
              const double a = std::atan2(x + 0.5 - w / 2, -(y + 0.5 - h / 2)) * 180 / M_PI;
              if (std::abs(a) <= 4.5) continue;
            }
            if (wrong++ < 3)
              ADD_FAILURE() << "type " << type << " " << w << "x" << h << (uniform ? " uniform" : "") << " at " << x
                            << "," << y;
          }
      }
  }
}

TEST_F(TransitionTable, BlindsAndBarsAreExactStrips) {
  // Horizontal Blinds at 50 % on 90 x 20: u = 1, P = 20, one strip of 10 rows.
  Prepare(kvttHorizontalBlinds, 90, 20);
  TBitmap out;
  Engine().CreateBitmapFrame(500, out);
  for (int y = 0; y < 20; ++y) EXPECT_EQ(PixelOf(out, 45, y), y < 10 ? PxB(45, y) : PxA(45, y)) << y;
  // 180 x 20: u = 2, P = 10, strips of 5 rows every 10.
  Prepare(kvttHorizontalBlinds, 180, 20);
  Engine().CreateBitmapFrame(500, out);
  for (int y = 0; y < 20; ++y) EXPECT_EQ(PixelOf(out, 5, y) == PxB(5, y), y % 10 < 5) << y;
  // Bars in from Left at 25 % on 40 x 30: a = 2 pw = 20, slack u = 0: bands of 5 rows every 10, x < 20.
  Prepare(kvttBarsInFromLeft, 40, 30);
  Engine().CreateBitmapFrame(250, out);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(PixelOf(out, x, y) == PxB(x, y), y % 10 < 5 && x < 20) << x << "," << y;
  // In its second half (a > W) every other band is full and the others grow from the left by a - W.
  Engine().CreateBitmapFrame(730, out);  // pw = 29, a = 58
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(PixelOf(out, x, y) == PxB(x, y), y % 10 < 5 || x < 18) << x << "," << y;
}

TEST_F(TransitionTable, ShapesFollowTheirOutlines) {
  // Wipe diagonal from Top Left at 50 % on 40 x 30: triangle (0,0) (40,0) (0,30).
  Prepare(kvttWipeDiagonalFromTopLeft, 40, 30);
  TBitmap out;
  Engine().CreateBitmapFrame(500, out);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const double d = (x + 0.5) / 40 + (y + 0.5) / 30 - 1;  // < 0 inside
      if (std::abs(d) * 24 < 0.5) continue;                  // within half a pixel of the edge
      ASSERT_EQ(PixelOf(out, x, y) == PxB(x, y), d < 0) << x << "," << y;
    }
  // Circular Wipe from Center at 50 %: (20-20, 15-15, 40, 30) with corners 36 x 27: an ellipse-cornered box.
  Prepare(kvttCircularWipeFromCenter, 40, 30);
  Engine().CreateBitmapFrame(500, out);
  EXPECT_EQ(PixelOf(out, 20, 15), PxB(20, 15));
  EXPECT_EQ(PixelOf(out, 0, 0), PxA(0, 0));
  EXPECT_EQ(PixelOf(out, 20, 0), PxB(20, 0));
  // Curved Wipe from Bottom Right uses a corner of 2H x 2H.
  Prepare(kvttCurvedWipeFromBottomRight, 40, 30);
  Engine().CreateBitmapFrame(250, out);  // pw 10, ph 8: rectangle (20, 14, 120, 90), corner 60 x 60
  for (int y = 14; y < 30; ++y)
    for (int x = 20; x < 40; ++x) {
      const double dx = (x + 0.5 - 50) / 30, dy = (y + 0.5 - 44) / 30, d = dx * dx + dy * dy;
      const bool corner = x + 0.5 < 50 && y + 0.5 < 44;
      const bool inside = !corner || d < 1;
      if (corner && std::abs(std::sqrt(d) - 1) * 30 < 0.5) continue;
      ASSERT_EQ(PixelOf(out, x, y) == PxB(x, y), inside) << x << "," << y;
    }
}

TEST_F(TransitionTable, PushesMoveTheFrameByTheWholeDistanceOnEveryCall) {
  Prepare(kvttPushLeftAndSlideOut, 40, 30);
  TBitmap out;
  Engine().CreateBitmapFrame(100, out);  // percent 10: pw = 4
  Engine().CreateBitmapFrame(100, out);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(PixelOf(out, x, 7), PxA(x + 8, 7)) << x;
}

TEST_F(TransitionTable, ULongSideBelowFortyFiveCountsAsOne) {
  // Build up from Right divides by u: 44 wide gives u = 0 and must not divide by zero.
  for (int w : {44, 45}) {
    Prepare(kvttBuildUpFromRight, w, 10, PxA, UniformB);
    TBitmap out;
    Engine().CreateBitmapFrame(500, out);
    EXPECT_EQ(PixelOf(out, w - 1, 5), kUniformB) << w;
  }
}

TEST_F(TransitionTable, ShredsAndSpecklesStayWithinTheirJitter) {
  struct {
    TKVTransitionType type;
    bool fromLeft;
  } cases[] = {{kvttShreddedFromLeft, true}, {kvttShreddedFromRight, false}};
  for (auto c : cases)
    for (int seed = 1; seed < 6; ++seed) {
      SetRandSeed(uint32_t(seed));
      Prepare(c.type, 70, 30);
      TBitmap out;
      Engine().CreateBitmapFrame(500, out);  // pw = 35, jitter below W div 7 = 10
      for (int y = 0; y < 30; ++y) {
        const int front = c.fromLeft ? 35 : 35;
        for (int x = 0; x < 70; ++x) {
          const int depth = c.fromLeft ? x : 69 - x;  // distance from the edge it grows from
          const bool isB = PixelOf(out, x, y) == PxB(x, y);
          if (depth < front - 9) {
            ASSERT_TRUE(isB) << x << "," << y;
          }
          if (depth >= front + 9) {
            ASSERT_FALSE(isB) << x << "," << y;
          }
        }
      }
    }
  // Speckled wipe from Left at 50 % on 200 x 20: zone 20, blocks of 2, within 10 blocks of the front.
  SetRandSeed(3);
  Prepare(kvttSpeckledWipeFromLeft, 200, 20);
  TBitmap out;
  Engine().CreateBitmapFrame(500, out);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool isB = PixelOf(out, x, y) == PxB(x, y);
      if (x < 100) {
        ASSERT_TRUE(isB) << x << "," << y;
      }
      if (x >= 120) {
        ASSERT_FALSE(isB) << x << "," << y;
      }
    }
}
