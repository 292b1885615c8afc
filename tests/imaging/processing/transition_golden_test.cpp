// Whole frames of every table type against the table written out in transition_golden.h.
#include <sstream>

#include "platform/random.h"
#include "transition_fixture.h"
#include "transition_golden.h"

namespace {
const std::pair<int, int> kSizes[] = {{40, 30}, {37, 23}, {30, 44}, {44, 10}, {45, 10}};
// Offline positions: q * 1024 div 1000 is the engine position, round(p / 1024 * 100) the percent
// (ties to even), clamped to 0 .. 1024. Position 0 calls nothing; position 5 calls the row with
// percent 0.
struct TStep {
  int q, percent;
};
const TStep kSteps[] = {{-5, -1}, {0, -1},  {5, 0},    {6, 1},      {100, 10},   {125, 12},   {250, 25},
                        {375, 38}, {500, 50}, {730, 73}, {999, 100}, {1000, 100}, {1500, 100}};

const TPx kUniformA{30, 60, 90};
const TPx kUniformB{90, 140, 210};

struct TFrame {
  int W, H;
  std::vector<TPx> px;
  std::vector<char> free;  // either picture may show here
  TPx& At(int x, int y) { return px[size_t(y) * W + x]; }
};

bool Empty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

struct TPictures {
  std::function<TPx(int, int)> a, b;
};

// Which pictures a row is checked with: a smooth stretch is checked against a uniform source.
TPictures PicturesFor(const golden::TGolden& g) {
  TPictures p{PxA, PxB};
  for (const golden::TOp& op : g.ops)
    if (op.Scaled()) (op.fromFrame ? p.a : p.b) = [c = op.fromFrame ? kUniformA : kUniformB](int, int) { return c; };
  return p;
}

TFrame Expected(const golden::TGolden& g, const TPictures& pics, int W, int H, bool called) {
  TFrame f{W, H, std::vector<TPx>(size_t(W) * H), std::vector<char>(size_t(W) * H, 0)};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) f.At(x, y) = pics.a(x, y);
  if (!called) return f;
  for (const golden::TOp& op : g.ops) {
    if (Empty(op.src) || Empty(op.dst)) continue;
    TFrame before = f;
    const TRect c = op.Covered();
    for (int y = std::max(c.Top, 0); y < std::min(c.Bottom, H); ++y)
      for (int x = std::max(c.Left, 0); x < std::min(c.Right, W); ++x) {
        if (op.Scaled()) {
          f.At(x, y) = op.fromFrame ? kUniformA : kUniformB;
          continue;
        }
        const int sx = x - op.dst.Left + op.src.Left, sy = y - op.dst.Top + op.src.Top;
        f.At(x, y) = op.fromFrame ? before.At(sx, sy) : pics.b(sx, sy);
      }
  }
  if (!g.region) return f;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      const bool in = g.region->In(cx, cy);
      if (in) f.At(x, y) = pics.b(x, y);
      if (g.region->Near(cx, cy) || (g.possible && !in && g.possible->In(cx, cy))) f.free[size_t(y) * W + x] = 1;
    }
  return f;
}
}  // namespace

using TransitionGolden = TransitionFixture;

TEST_F(TransitionGolden, EveryTableTypeMatchesItsRectanglesAndShapes) {
  int failures = 0;
  for (int type = 31; type <= 163 && failures < 20; ++type)
    for (auto [w, h] : kSizes)
      for (const TStep& step : kSteps) {
        const golden::TGolden g = golden::Row(type, w, h, std::max(step.percent, 0));
        const TPictures pics = PicturesFor(g);
        SetRandSeed(uint32_t(type * 1000 + step.q));
        Prepare(TKVTransitionType(type), w, h, pics.a, pics.b);
        TBitmap out;
        if (step.percent < 0) Engine().CreateBitmapFrame(500, out);  // position 0 starts over from A
        Engine().CreateBitmapFrame(step.q, out);
        TFrame want = Expected(g, pics, w, h, step.percent >= 0);
        std::ostringstream bad;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const TPx got = PixelOf(out, x, y);
            const bool ok = want.free[size_t(y) * w + x] ? got == pics.a(x, y) || got == pics.b(x, y)
                                                         : got == want.At(x, y);
            if (!ok && wrong++ < 4) bad << " (" << x << "," << y << ")=" << got << " want " << want.At(x, y);
          }
        if (wrong) {
          ++failures;
          ADD_FAILURE() << "type " << type << " " << w << "x" << h << " q " << step.q << " percent " << step.percent
                        << ": " << wrong << " pixels wrong:" << bad.str();
        }
      }
}

TEST_F(TransitionGolden, StretchesKeepEachPartTheRightWayRound) {
  // With the gradient pictures (B's red falls to the right and its green grows downwards; A's red
  // and green grow), every stretched part runs the way its source does, or the other way when
  // mirrored, along each axis where it spans two source pixels or more.
  for (int type = 31; type <= 163; ++type) {
    int checks = 0;
    bool scaled = false;
    for (int q : {250, 500})
      for (auto [w, h] : {std::pair{40, 30}, std::pair{30, 44}}) {
        const int percent = q / 10;
        const golden::TGolden g = golden::Row(type, w, h, percent);
        std::vector<int> writer(size_t(w) * h, -1);
        for (size_t k = 0; k < g.ops.size(); ++k) {
          const golden::TOp& op = g.ops[k];
          if (Empty(op.src) || Empty(op.dst)) continue;
          const TRect c = op.Covered();
          for (int y = std::max(c.Top, 0); y < std::min(c.Bottom, h); ++y)
            for (int x = std::max(c.Left, 0); x < std::min(c.Right, w); ++x) writer[size_t(y) * w + x] = int(k);
        }
        Prepare(TKVTransitionType(type), w, h);
        TBitmap out;
        Engine().CreateBitmapFrame(q, out);
        for (size_t k = 0; k < g.ops.size(); ++k) {
          const golden::TOp& op = g.ops[k];
          if (!op.Scaled() || Empty(op.src) || Empty(op.dst)) continue;
          scaled = true;
          const TRect c = op.Covered();
          auto mine = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && writer[size_t(y) * w + x] == int(k); };
          for (bool across : {true, false}) {
            // The middle line of the part, from its first to its last pixel written by this copy.
            const int mid = across ? (std::max(c.Top, 0) + std::min(c.Bottom, h) - 1) / 2
                                   : (std::max(c.Left, 0) + std::min(c.Right, w) - 1) / 2;
            int first = -1, last = -1;
            for (int i = 0; i < (across ? w : h); ++i)
              if (across ? mine(i, mid) : mine(mid, i)) {
                if (first < 0) first = i;
                last = i;
              }
            if (first < 0) continue;
            const int srcSpan = across ? op.src.Right - op.src.Left : op.src.Bottom - op.src.Top;
            const int dstSpan = across ? c.Right - c.Left : c.Bottom - c.Top;
            if ((last - first) * double(srcSpan) / dstSpan < 2) continue;
            const TPx p1 = across ? PixelOf(out, first, mid) : PixelOf(out, mid, first);
            const TPx p2 = across ? PixelOf(out, last, mid) : PixelOf(out, mid, last);
            const bool mirrored = across ? op.mirrorX : op.mirrorY;
            // Red across: B falls, A grows. Green down: both grow.
            const int growth = across ? p2.r - p1.r : p2.g - p1.g;
            const int sourceSign = across && !op.fromFrame ? -1 : 1;
            EXPECT_GT(growth * sourceSign * (mirrored ? -1 : 1), 0)
                << "type " << type << " " << w << "x" << h << " q " << q << " copy " << k
                << (across ? " across" : " down") << ": " << p1 << " .. " << p2;
            ++checks;
          }
        }
      }
    if (scaled) {
      EXPECT_GT(checks, 0) << "type " << type;
    }
  }
}
