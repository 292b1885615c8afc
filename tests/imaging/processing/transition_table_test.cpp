#include <cmath>
#include <map>
#include <optional>

#include "imaging/processing/extra_transitions.h"
#include "platform/random.h"
#include "transition_fixture.h"

namespace {
const std::pair<int, int> kSizes[] = {{40, 30}, {37, 23}, {30, 44}, {44, 10}, {45, 10}};
// Offline positions (0 .. 1000) and the percent each reaches: p = q * 1024 div 1000, then
// percent = round(p / 1024 * 100), ties to even.
const std::pair<int, int> kPercents[] = {{5, 0}, {100, 10}, {250, 25}, {500, 50}, {730, 73}, {1000, 100}};

struct TSz {
  int W, H, pw, ph, u;
};

int RoundDiv(int64_t a, int64_t b) { return int((2 * a + b) / (2 * b)); }  // a, b >= 0

TSz Sizes(int W, int H, int percent) {
  TSz s{W, H, 0, 0, 0};
  if (W >= H) {
    s.pw = RoundDiv(int64_t(W) * percent, 100), s.ph = RoundDiv(int64_t(s.pw) * H, W), s.u = RoundDiv(W, 90);
  } else {
    s.ph = RoundDiv(int64_t(H) * percent, 100), s.pw = RoundDiv(int64_t(s.ph) * W, H), s.u = RoundDiv(H, 90);
  }
  return s;
}

// One copy of B: a source rectangle (empty = the whole of B) onto a destination.
struct TOp {
  TRect src, dst;
  bool copy;   // an unscaled copy of dst
  bool whole;  // the source is the whole of B
};
TOp Copy(TRect r) { return {r, r, true, false}; }
TOp Whole(TRect d) { return {{}, d, false, true}; }
TOp Part(TRect s, TRect d) { return {s, d, false, false}; }

using TRows = std::map<int, std::function<std::vector<TOp>(const TSz&)>>;

// The copy and stretch rows of the table, as listed for each type.
TRows RectRows() {
  TRows r;
  r[31] = [](const TSz& s) { return std::vector{Whole({0, 0, s.pw, s.H})}; };
  r[32] = [](const TSz& s) { return std::vector{Whole({s.W - s.pw, 0, s.W, s.H})}; };
  r[33] = [](const TSz& s) { return std::vector{Whole({0, 0, s.W, s.ph})}; };
  r[34] = [](const TSz& s) { return std::vector{Whole({0, s.H - s.ph, s.W, s.H})}; };
  r[35] = [](const TSz& s) { return std::vector{Whole({0, 0, s.pw, s.ph})}; };
  r[36] = [](const TSz& s) { return std::vector{Whole({s.W - s.pw, 0, s.W, s.ph})}; };
  r[37] = [](const TSz& s) { return std::vector{Whole({0, s.H - s.ph, s.pw, s.H})}; };
  r[38] = [](const TSz& s) { return std::vector{Whole({s.W - s.pw, s.H - s.ph, s.W, s.H})}; };
  r[39] = [](const TSz& s) { return std::vector{Part({s.W - s.pw, 0, s.W, s.H}, {s.pw - s.W, 0, s.W, s.H})}; };
  r[40] = [](const TSz& s) { return std::vector{Part({0, 0, s.pw, s.H}, {0, 0, 2 * s.W - s.pw, s.H})}; };
  r[41] = [](const TSz& s) { return std::vector{Part({0, s.H - s.ph, s.W, s.H}, {0, s.ph - s.H, s.W, s.H})}; };
  r[42] = [](const TSz& s) { return std::vector{Part({0, 0, s.W, s.ph}, {0, 0, s.W, 2 * s.H - s.ph})}; };
  r[43] = [](const TSz& s) {
    return std::vector{Part({(s.W - s.pw) / 2, 0, (s.W + s.pw) / 2, s.H}, {s.pw - s.W, 0, 2 * s.W - s.pw, s.H})};
  };
  r[44] = [](const TSz& s) {
    return std::vector{Part({0, (s.H - s.ph) / 2, s.W, (s.H + s.ph) / 2}, {0, s.ph - s.H, s.W, 2 * s.H - s.ph})};
  };
  r[45] = [](const TSz& s) {
    return std::vector{Part({0, 0, s.W / 2 + 1, s.H}, {0, 0, s.pw / 2 + 1, s.H}),
                       Part({s.W / 2, 0, s.W, s.H}, {s.W - s.pw / 2 - 1, 0, s.W, s.H})};
  };
  r[46] = [](const TSz& s) {
    return std::vector{Part({0, 0, s.W, s.H / 2 + 1}, {0, 0, s.W, s.ph / 2 + 1}),
                       Part({0, s.H / 2, s.W, s.H}, {0, s.H - s.ph / 2 - 1, s.W, s.H})};
  };
  r[47] = [](const TSz& s) { return std::vector{Whole({0, (s.H - s.ph) / 2, s.W, (s.H + s.ph) / 2})}; };
  r[48] = [](const TSz& s) { return std::vector{Whole({(s.W - s.pw) / 2, 0, (s.W + s.pw) / 2, s.H})}; };
  r[49] = [](const TSz& s) { return std::vector{Copy({0, 0, s.pw, s.ph})}; };
  r[50] = [](const TSz& s) { return std::vector{Copy({s.W - s.pw, 0, s.W, s.ph})}; };
  r[51] = [](const TSz& s) { return std::vector{Copy({0, s.H - s.ph, s.pw, s.H})}; };
  r[52] = [](const TSz& s) { return std::vector{Copy({s.W - s.pw, s.H - s.ph, s.W, s.H})}; };
  r[53] = [](const TSz& s) { return std::vector{Copy({0, (s.H - s.ph) / 2, s.W, (s.H + s.ph) / 2})}; };
  r[54] = [](const TSz& s) {
    return std::vector{Copy({0, 0, s.pw / 2 + 1, s.H}), Copy({s.W - s.pw / 2 - 1, 0, s.W, s.H})};
  };
  r[55] = [](const TSz& s) { return std::vector{Copy({(s.W - s.pw) / 2, 0, (s.W + s.pw) / 2, s.H})}; };
  r[64] = [](const TSz& s) { return std::vector{Whole({s.pw - s.W, 0, s.pw, s.H})}; };
  r[65] = [](const TSz& s) { return std::vector{Whole({s.W - s.pw, 0, 2 * s.W - s.pw, s.H})}; };
  r[66] = [](const TSz& s) { return std::vector{Whole({0, s.ph - s.H, s.W, s.ph})}; };
  r[67] = [](const TSz& s) { return std::vector{Whole({0, s.H - s.ph, s.W, 2 * s.H - s.ph})}; };
  r[68] = [](const TSz& s) {
    return std::vector{Copy({0, 0, s.W, s.ph / 2 + 1}), Copy({0, s.H - s.ph / 2 - 1, s.W, s.H})};
  };
  r[69] = [](const TSz& s) { return std::vector{Part({0, 0, s.pw, s.ph}, {0, 0, 2 * s.W - s.pw, 2 * s.H - s.ph})}; };
  r[72] = [](const TSz& s) {
    return std::vector{Part({s.W - s.pw, s.H - s.ph, s.W, s.H}, {s.pw - s.W, s.ph - s.H, s.W, s.H})};
  };
  r[74] = [](const TSz& s) {
    const int a = s.pw / 2 + 1, b = s.ph / 2 + 1;
    return std::vector{Copy({0, 0, a, b}), Copy({0, s.H - b, a, s.H}), Copy({s.W - a, s.H - b, s.W, s.H}),
                       Copy({s.W - a, 0, s.W, b})};
  };
  r[75] = [](const TSz& s) {
    const int W = s.W, H = s.H, pw = s.pw, ph = s.ph;
    return std::vector{Part({0, 0, W / 2 + 1, H / 2 + 1}, {0, 0, pw / 2 + 1, ph / 2 + 1}),
                       Part({0, H / 2 + 1, W / 2 + 1, H}, {0, H - ph / 2, pw / 2 + 1, H}),
                       Part({W / 2 + 1, H / 2 + 1, W, H}, {W - pw / 2, H - ph / 2, W, H}),
                       Part({W / 2 + 1, 0, W, H / 2 + 1}, {W - pw / 2, 0, W, ph / 2 + 1})};
  };
  return r;
}

bool Empty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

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

TEST_F(TransitionTable, CopyAndStretchRowsCoverTheirRectangles) {
  for (auto& [type, ops] : RectRows())
    for (auto [w, h] : kSizes)
      for (auto [q, percent] : kPercents) {
        const TSz s = Sizes(w, h, percent);
        const std::vector<TOp> list = ops(s);
        const bool stretches = std::any_of(list.begin(), list.end(), [](const TOp& o) { return !o.copy; });
        Prepare(TKVTransitionType(type), w, h, PxA, stretches ? UniformB : PxB);
        TBitmap out;
        Engine().CreateBitmapFrame(q, out);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            TPx expected = PxA(x, y);
            if (q * 1024 / 1000 != 0)
              for (const TOp& o : list) {
                if (Empty(o.dst) || (!o.whole && Empty(o.src))) continue;
                if (x >= o.dst.Left && x < o.dst.Right && y >= o.dst.Top && y < o.dst.Bottom)
                  expected = stretches ? kUniformB : PxB(x, y);
              }
            ASSERT_EQ(PixelOf(out, x, y), expected)
                << "type " << type << " " << w << "x" << h << " percent " << percent << " at " << x << "," << y;
          }
      }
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
          if (depth < front - 9) ASSERT_TRUE(isB) << x << "," << y;
          if (depth >= front + 9) ASSERT_FALSE(isB) << x << "," << y;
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
      if (x < 100) ASSERT_TRUE(isB) << x << "," << y;
      if (x >= 120) ASSERT_FALSE(isB) << x << "," << y;
    }
}
