// Raw colour reconstruction: black and white balance, bilinear filling of the missing colours,
// the three-layer sensor's reconstruction and the conversion to RGB with its brightness histogram.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/formats/camera_raw_colour.h"

namespace kvraw {

// Works in place on s.image, four 16-bit channels per cell. For mosaic sensors TScaler removes
// black and applies the multipliers, TBilinear fills the missing colours, and rgb_row converts to
// RGB, puts the brightness in channel 3 and counts it; these steps run one after another or
// interleaved by colour_rows. The multipliers come from balance_multipliers, which must run once
// before the scaling: scale_and_balance calls it, colour_rows does not. The three-layer sensor has
// its own chain of whole-image passes in foveon_interpolate. Their fixed-point sums use RS, which
// rounds towards zero: RS(-5, 1) is -2, where a plain shift gives -3.
int64_t RS(int64_t v, int s) { return v < 0 ? -((-v) >> s) : v >> s; }

namespace {

// A value limited to lo .. hi in floating point, then truncated; NaN gives lo.
int64_t clamp_trunc(double v, double lo, double hi) {
  if (!(v > lo)) return int64_t(lo);
  if (v > hi) return int64_t(hi);
  return int64_t(v);
}

uint16_t to_cell(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

// ---- black and white balance ----

namespace {

// Takes the mean of each colour above black and raises the weaker colours to the strongest: means
// of 400, 800 and 500 give the multipliers 2, 1 and 1.6.
void measured_balance(TCameraRawState& s) {
  double sum[4] = {}, count[4] = {};
  const int64_t cells = int64_t(s.iheight) * s.iwidth;
  const int colours = std::clamp(s.colors, 1, 4);
  for (int64_t i = 0; i < cells; ++i)
    for (int c = 0; c < colours; ++c) {
      const int value = s.image[i][c];
      // In a mosaic cell the colours not measured are 0; counting them would pull the mean down.
      if (value == 0) continue;
      int v = value - s.black;
      // Values within 100 of white are left out as probably clipped. The comparison needs rgb_max
      // with black already subtracted, as balance_multipliers does first.
      if (v > s.rgb_max - 100) continue;
      sum[c] += std::max(v, 0);
      ++count[c];
    }
  double largest = 0;
  for (int c = 0; c < colours; ++c) {
    if (count[c] > 0) sum[c] /= count[c];
    largest = std::max(largest, sum[c]);
  }
  // A colour whose mean is 0 (all at or below black) keeps its multiplier.
  for (int c = 0; c < colours; ++c)
    if (sum[c] > 0) s.pre_mul[c] = float(largest / sum[c]);
}

// Uses the camera's 8 x 8 block of white samples, sorted by the mosaic colour of their position.
// If a sampled colour has no positive mean the block is not used; the camera's red and blue
// multipliers then serve if both are nonzero, and otherwise pre_mul stays as it was.
void camera_balance(TCameraRawState& s) {
  double sum[4] = {}, count[4] = {};
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      const int c = filter_colour(s, row, col);
      const int v = s.white[row][col] - s.black;
      if (v > 0) sum[c] += v;
      ++count[c];
    }
  double dmin = 1.7e308, dmax = 0;
  for (int c = 0; c < 4; ++c) {
    if (count[c] == 0) continue;  // no samples: the colour keeps its multiplier
    sum[c] /= count[c];
    dmin = std::min(dmin, sum[c]);
    dmax = std::max(dmax, sum[c]);
  }
  if (dmin > 0 && dmax > 0) {
    for (int c = 0; c < 4; ++c)
      if (count[c] > 0) s.pre_mul[c] = float(dmax / sum[c]);
  } else if (s.camera_red != 0 && s.camera_blue != 0) {
    s.pre_mul[0] = s.camera_red;
    s.pre_mul[1] = 1;
    s.pre_mul[2] = s.camera_blue;
    s.pre_mul[3] = 1;
  }
}

}  // namespace

// Turns rgb_max from the absolute white level into the range above black, so a second call would
// subtract black twice. A camera_red of -1 means that the camera gave no balance, and the image is
// measured instead. With both flags set and a camera balance present, the measured values are
// worked out first and then replaced where camera_balance finds better ones.
void balance_multipliers(TCameraRawState& s) {
  s.rgb_max -= s.black;
  if (s.use_auto_wb || (s.use_camera_wb && s.camera_red == -1)) measured_balance(s);
  if (s.use_camera_wb && s.camera_red != -1) camera_balance(s);
  if (!s.use_coeff) {
    s.pre_mul[0] *= s.red_scale;
    s.pre_mul[2] *= s.blue_scale;
  }
}

namespace {

// Black and multipliers on the cells of one row. A large grid reads the results from a table of
// every value of each colour.
class TScaler {
public:
  // Copies black, white and the multipliers, so the balance must be finished before a scaler is
  // made; later changes to the state have no effect on it.
  explicit TScaler(const TCameraRawState& s)
      : black_(s.black), colours_(std::clamp(s.colors, 1, 4)), white_(std::max(s.rgb_max, 0)) {
    for (int c = 0; c < 4; ++c) {
      mul_[c] = s.pre_mul[c];
      scaled_[c] = c < colours_;
    }
    // An empty table is the sign for row() to compute each value directly.
    if (int64_t(s.iheight) * s.iwidth < kTableCells) return;
    table_.resize(size_t(colours_) << 16);
    for (int c = 0; c < colours_; ++c)
      for (int v = 0; v < 65536; ++v) table_[size_t(c) << 16 | size_t(v)] = scaled(uint16_t(v), c);
  }
  void row(TCameraRawState& s, int row) const {
    uint16_t(*cell)[4] = &s.image[int64_t(row) * s.iwidth];
    if (table_.empty()) {
      for (int col = 0; col < s.iwidth; ++col)
        for (int c = 0; c < 4; ++c) cell[col][c] = scaled(cell[col][c], c);
      return;
    }
    const uint16_t* table = table_.data();
    for (int col = 0; col < s.iwidth; ++col)
      for (int c = 0; c < colours_; ++c) cell[col][c] = table[size_t(c) << 16 | cell[col][c]];
  }
  // Below this many cells the table would cost more than it saves.
  static constexpr int64_t kTableCells = int64_t(1) << 18;

private:
  // A value of 0 stays 0, and so do the channels past the colours; black at or above white
  // leaves 0.
  uint16_t scaled(uint16_t value, int c) const {
    // With black 100, multiplier 1.5 and white 700, a value of 500 becomes 600, and 600 becomes
    // 700 instead of 750.
    const double v = double(float(value - black_) * mul_[c]);
    const uint16_t limited = uint16_t(int32_t(std::max(0.0, std::min(v, white_))));  // in this order NaN gives 0
    return value == 0 || !scaled_[c] ? value : limited;
  }
  int black_, colours_;
  double white_;
  float mul_[4];
  bool scaled_[4];
  std::vector<uint16_t> table_;
};

}  // namespace

// The balance comes first because the scaler copies its results. Calling this twice on one image
// would scale it twice.
void scale_and_balance(TCameraRawState& s) {
  balance_multipliers(s);
  const TScaler scaler(s);
  for (int row = 0; row < s.iheight; ++row) scaler.row(s, row);
}

// ---- bilinear interpolation ----

namespace {

struct TNeighbour {
  int64_t offset;  // cells from the centre
  int shift, colour;
};

struct TPhaseCode {
  TNeighbour neighbours[8];
  int fill[4], weight[4];
  int fills = 0;
};

// Lists the eight neighbours of a cell at row phase i and column j, with the summed weight of each
// missing colour. On a red cell of a red, green and blue mosaic, the four green side neighbours
// give weight 8 and the four blue corners give 4.
TPhaseCode phase_code(const TCameraRawState& s, int i, int j) {
  TPhaseCode code;
  int weight[4] = {};
  int n = 0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      // 1 for a side neighbour, which counts double, 0 for a corner and 2 for the cell itself.
      const int shift = (y == 0) + (x == 0);
      if (shift == 2) continue;
      // Adding 8 keeps the row from going negative at i = 0; the plans repeat every 8 rows, so the
      // phase is the same.
      const int colour = filter_colour(s, i + y + 8, j + x);
      code.neighbours[n++] = {int64_t(y) * s.width + x, shift, colour};
      weight[colour] += 1 << shift;
    }
  for (int c = 0; c < std::clamp(s.colors, 1, 4); ++c)
    if (c != filter_colour(s, i, j)) {
      code.fill[code.fills] = c;
      code.weight[code.fills++] = weight[c];
    }
  return code;
}

// One missing colour of a phase: its neighbours, as channel offsets from the cell's first
// channel, and the division by their weight as a multiplication.
struct TFill {
  int colour = 0, count = 0;
  int64_t channel[8] = {};
  int shift[8] = {};
  // 2^32 / weight + 1: (sum x reciprocal) >> 32 is sum div weight for every sum below 2^32 / 12,
  // and a sum is at most 12 x 65535.
  uint64_t reciprocal = 0;
};

struct TPhasePlan {
  TFill fill[4];
  int fills = 0;
};

TPhasePlan phase_plan(const TPhaseCode& code) {
  TPhasePlan plan;
  for (int k = 0; k < code.fills; ++k) {
    if (code.weight[k] <= 0) continue;  // no neighbour of this colour: the value stays
    TFill& f = plan.fill[plan.fills++];
    f.colour = code.fill[k];
    for (const TNeighbour& n : code.neighbours)
      if (n.colour == f.colour) {
        f.channel[f.count] = n.offset * 4 + n.colour;
        f.shift[f.count++] = n.shift;
      }
    // For weight 4 this is 2^30 + 1, and a sum of 4094 gives 1023, as the integer division would.
    f.reciprocal = (uint64_t(1) << 32) / uint64_t(code.weight[k]) + 1;
  }
  return plan;
}

// One missing colour on every other cell of a row, from the first: N neighbours each.
template <int N>
void fill_cells(uint16_t* first, int cells, const TFill& fill) {
  int64_t channel[N];
  int shift[N];
  for (int n = 0; n < N; ++n) channel[n] = fill.channel[n], shift[n] = fill.shift[n];
  const int colour = fill.colour;
  const uint64_t reciprocal = fill.reciprocal;
  for (int i = 0; i < cells; ++i) {
    // Eight channels are two cells, so the step stays on columns of the same parity and one plan
    // fits them all.
    uint16_t* pix = first + int64_t(i) * 8;
    uint32_t sum = 0;
    for (int n = 0; n < N; ++n) sum += uint32_t(pix[channel[n]]) << shift[n];
    pix[colour] = uint16_t((sum * reciprocal) >> 32);
  }
}

class TBilinear {
public:
  // Even columns are planned at column 2, not 0, so that the left neighbour has a column of 0 or
  // more.
  explicit TBilinear(const TCameraRawState& s) {
    for (int i = 0; i < 8; ++i) {
      plans_[i][1] = phase_plan(phase_code(s, i, 1));
      plans_[i][0] = phase_plan(phase_code(s, i, 2));
    }
  }
  // Rows 1 .. height - 2 only. A cell's colours are filled from its neighbours' own colours,
  // which no filling writes, so the even columns go first, then the odd ones.
  void row(TCameraRawState& s, int row) const {
    uint16_t* cells = s.image[int64_t(row) * s.width];
    for (int parity = 0; parity < 2; ++parity) {
      // With a width of 10 this covers columns 1, 3, 5, 7 and then 2, 4, 6, 8. The first and last
      // columns are left out because they lack a neighbour on one side.
      const int first = parity == 1 ? 1 : 2, count = (s.width - first) / 2;
      if (count <= 0) continue;
      const TPhasePlan& plan = plans_[row & 7][parity];
      for (int k = 0; k < plan.fills; ++k) {
        const TFill& f = plan.fill[k];
        uint16_t* start = cells + int64_t(first) * 4;
        // The count becomes a template argument, so the inner loop has a fixed length. Colours
        // without neighbours are not in the plan, so the default case is 8.
        switch (f.count) {
          case 1: fill_cells<1>(start, count, f); break;
          case 2: fill_cells<2>(start, count, f); break;
          case 3: fill_cells<3>(start, count, f); break;
          case 4: fill_cells<4>(start, count, f); break;
          case 5: fill_cells<5>(start, count, f); break;
          case 6: fill_cells<6>(start, count, f); break;
          case 7: fill_cells<7>(start, count, f); break;
          default: fill_cells<8>(start, count, f); break;
        }
      }
    }
  }

private:
  TPhasePlan plans_[8][2];
};

// The neighbour offsets count in s.width, so the grid must hold one cell for each pixel; a grid of
// another size is left as it is.
bool can_interpolate(const TCameraRawState& s) { return s.filters != 0 && s.iwidth == s.width && s.iheight == s.height; }

}  // namespace

void bilinear_interpolate(TCameraRawState& s) {
  if (!can_interpolate(s)) return;
  const TBilinear bilinear(s);
  // The outermost rows lack a neighbour row and keep just their own colour.
  for (int row = 1; row < s.height - 1; ++row) bilinear.row(s, row);
}

// ---- RGB and brightness ----

namespace {

// Rows trim .. height - trim - 1, columns trim .. width - trim - 1.
void rgb_row(TCameraRawState& s, int row) {
  const int colours = std::clamp(s.colors, 1, 4);
  const double white = std::max(s.rgb_max, 0);
  uint16_t(*const cells)[4] = &s.image[int64_t(row) * s.iwidth];
  const int first = s.trim, last = s.width - s.trim;
  // The second green is averaged into channel 1 here, because channel 3 is overwritten by the
  // brightness below.
  if (colours == 4 && !s.use_coeff)
    for (int col = first; col < last; ++col) cells[col][1] = uint16_t((cells[col][1] + cells[col][3]) >> 1);
  // Results can be negative or above white, so they are limited before the cast to 16 bits.
  auto put = [white](uint16_t* img, const double (&rgb)[3]) {
    for (int c = 0; c < 3; ++c) img[c] = uint16_t(clamp_trunc(rgb[c], 0, white));
  };
  if (colours == 1) {
    for (int col = first; col < last; ++col) {
      const double v = cells[col][0];
      put(cells[col], {v, v, v});
    }
  } else if (s.use_coeff) {
    for (int col = first; col < last; ++col) {
      uint16_t* img = cells[col];
      double rgb[3];
      for (int r = 0; r < 3; ++r) {
        float v = 0;
        for (int g = 0; g < colours; ++g) v += img[g] * s.coeff[r][g];
        rgb[r] = v;
      }
      put(img, rgb);
    }
  } else if (s.is_cmy) {
    for (int col = first; col < last; ++col) {
      uint16_t* img = cells[col];
      // Channels 100, 200 and 150 give 150, 250 and 50.
      put(img, {double(img[0] + img[1] - img[2]), double(img[1] + img[2] - img[0]), double(img[2] + img[0] - img[1])});
    }
  }
  for (int col = first; col < last; ++col) {
    uint16_t* img = cells[col];
    // Half the length of the RGB vector: 600, 600, 600 gives 519 and falls in histogram bin 64.
    // The largest possible result is 56755, in bin 7094.
    const double b = std::sqrt(double(img[0]) * img[0] + double(img[1]) * img[1] + double(img[2]) * img[2]) / 2;
    img[3] = uint16_t(std::min(b, 65535.0));
  }
  for (int col = first; col < last; ++col) ++s.histogram[cells[col][3] >> 3];
}

}  // namespace

// Expects scaled and interpolated cells and must run once only, since it replaces the sensor's
// channels with RGB and brightness.
void make_rgb_and_histogram(TCameraRawState& s) {
  std::fill(std::begin(s.histogram), std::end(s.histogram), 0);
  for (int row = s.trim; row < s.height - s.trim; ++row) rgb_row(s, row);
}

// ---- the three steps in one pass ----

void colour_rows(TCameraRawState& s, bool interpolate) {
  std::fill(std::begin(s.histogram), std::end(s.histogram), 0);
  // The multipliers are taken as they stand, so balance_multipliers must have run before.
  const TScaler scaler(s);
  interpolate = interpolate && can_interpolate(s);
  std::unique_ptr<TBilinear> bilinear;
  if (interpolate) bilinear = std::make_unique<TBilinear>(s);
  // Row r is scaled, then row r - 1 interpolated from rows r - 2 .. r, then row r - 2 converted,
  // no longer read by the interpolation.
  for (int r = 0; r < std::max(s.iheight, s.height) + 2; ++r) {
    // At r = 10, row 10 is scaled, row 9 is filled from rows 8 to 10, and then row 8 is converted.
    // Converting earlier would feed RGB and brightness into the filling of row 9. The two extra
    // rounds of the loop finish the last rows.
    if (r < s.iheight) scaler.row(s, r);
    if (interpolate && r - 1 >= 1 && r - 1 < s.height - 1) bilinear->row(s, r - 1);
    if (r - 2 >= s.trim && r - 2 < s.height - s.trim) rgb_row(s, r - 2);
  }
}

// ---- the three-layer sensor ----

namespace {

constexpr int32_t kWeight[3][3][3] = {{{4141, 37726, 11265}, {-30437, 16066, -41102}, {326, -413, 362}},
                                      {{1770, -1316, 3480}, {-2139, 213, -4998}, {-2381, 3496, -2008}},
                                      {{-3838, -24025, -12968}, {20144, -12195, 30272}, {-631, -2025, 822}}};
constexpr float kMul[3] = {1.0321f, 1.0f, 1.1124f};
// In units of 1/8192. The rows add up to 5922 or 5923, so a grey of 1000 comes out as 723 in each
// channel.
constexpr int64_t kTrans[3][3] = {{7576, -2933, 1279}, {-11594, 29911, -12394}, {4000, -18850, 20772}};

// A curve from (value, repeat) runs: entry count first, then the values.
template <size_t N>
constexpr std::array<int16_t, N + 1> expand(std::initializer_list<std::pair<int, int>> runs) {
  std::array<int16_t, N + 1> curve{};
  curve[0] = int16_t(N);
  size_t k = 1;
  for (const auto& [value, repeat] : runs)
    for (int i = 0; i < repeat; ++i) curve[k++] = int16_t(value);
  // Reached while compiling, this stops the build when the runs do not add up to N values.
  if (k != N + 1) throw "curve length";
  return curve;
}

constexpr auto kCurve1 = expand<72>({{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 1}, {8, 1},
                                     {9, 2}, {10, 1}, {11, 2}, {12, 1}, {13, 2}, {14, 2}, {15, 1}, {16, 2},
                                     {17, 2}, {18, 3}, {19, 2}, {20, 3}, {21, 3}, {22, 3}, {23, 5}, {24, 5},
                                     {25, 8}, {26, 14}});
constexpr auto kCurve2 = expand<20>({{0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 7}});
constexpr auto kCurve3 = expand<72>({{0, 1}, {1, 2}, {2, 2}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 3},
                                     {9, 2}, {10, 4}, {11, 3}, {12, 6}, {13, 8}, {14, 32}});
constexpr auto kCurve4 = expand<36>({{0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 2}, {5, 1}, {6, 2}, {7, 3}, {8, 2},
                                     {9, 3}, {10, 3}, {11, 5}, {12, 9}});
constexpr auto kCurve5 = expand<110>({{0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 1},
                                      {9, 2}, {10, 1}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 2}, {16, 2},
                                      {17, 2}, {18, 3}, {19, 3}, {20, 3}, {21, 4}, {22, 5}, {23, 5}, {24, 8},
                                      {25, 12}, {26, 37}});
// One curve for each channel, used by foveon_chroma; their last values, 14, 12 and 26, set how far
// a channel can be corrected.
const int16_t* const kChroma[3] = {kCurve3.data(), kCurve4.data(), kCurve5.data()};

using TRow3 = int32_t (*)[3];

// Returns zeroed memory with at least one element, and turns a failed allocation into the
// decoder's own error.
std::vector<int32_t> checked_ints(int64_t count) {
  try {
    return std::vector<int32_t>(size_t(std::max<int64_t>(count, 1)));
  } catch (const std::bad_alloc&) {
    raise_out_of_memory("foveon_interpolate");
  }
}

void foveon_sharpen(TCameraRawState& s) {
  for (int row = 0; row < s.height; ++row) {
    uint16_t(*pix)[4] = &s.image[int64_t(row) * s.width];
    // Starting from the first pixel makes the difference in column 0 zero.
    int64_t prev[3] = {pix[0][0], pix[0][1], pix[0][2]};
    for (int col = 0; col < s.width; ++col, ++pix) {
      int64_t ipix[3];
      for (int c = 0; c < 3; ++c) {
        const int64_t d = int64_t((*pix)[c]) - prev[c];
        prev[c] = (*pix)[c];
        const int64_t square = int64_t(uint32_t(d * d) / 16384u);
        // Adds about 0.8 of the step from the left pixel, plus a small part that grows with its
        // square. A step from 1000 to 1128 has d = 128 and square = 1, which adds 103 and gives
        // 1231.
        ipix[c] = (*pix)[c] + RS((d + square) * 13107, 14);
      }
      uint32_t work[3][3];
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = uint32_t(ipix[c]);
        // The rows of work hold the squares, the products of the other two channels and the cubes,
        // each scaled back by 14 bits; kWeight mixes them into a correction for each channel.
        work[0][c] = (v * v) >> 14;
        work[2][c] = (v * work[0][c]) >> 14;
        work[1][2 - c] = (uint32_t(ipix[(c + 1) % 3]) * uint32_t(ipix[(c + 2) % 3])) >> 14;
      }
      for (int c = 0; c < 3; ++c) {
        uint32_t sum = 0;  // wraps as 32 bits
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) sum += uint32_t(kWeight[c][i][j]) * work[i][j];
        const double v = double(RS(int32_t(sum), 14) + ipix[c]) * kMul[c];
        (*pix)[c] = uint16_t(clamp_trunc(v, 0, 32000));
      }
    }
  }
}

// Raises red where it stands out from its surroundings. The smoothing weighs 1, 4, 6, 4, 1 across
// and then down; the ring keeps the last five rows smoothed across, row r in slot r % 5.
void foveon_sharpen_red(TCameraRawState& s, int32_t* ring) {
  const int w = s.width;
  auto h_row = [&](int r) { return ring + int64_t(r % 5) * w; };
  int last = -1;
  int64_t previous = 0;
  for (int row = 2; row < s.height - 2; ++row) {
    // Reads two rows ahead, so each row is smoothed before its red values are changed.
    while (last < row + 2) {
      ++last;
      int32_t* h = h_row(last);
      const uint16_t(*pix)[4] = &s.image[int64_t(last) * w];
      for (int col = 2; col < w - 2; ++col)
        h[col] = ((pix[col - 1][0] + pix[col + 1][0]) * 4 + pix[col][0] * 6 + pix[col - 2][0] + pix[col + 2][0] + 8) >> 4;
    }
    uint16_t(*pix)[4] = &s.image[int64_t(row) * w];
    for (int col = 2; col < w - 2; ++col) {
      const int64_t smred = RS((int64_t(h_row(row - 1)[col]) + h_row(row + 1)[col]) * 4 + int64_t(h_row(row)[col]) * 6 +
                                   h_row(row - 2)[col] + h_row(row + 2)[col] + 8,
                               4);
      if (col == 2) previous = smred;
      const int64_t red = pix[col][0];
      // Adds a quarter of the difference from the smoothed red: 1000 against a surrounding 800
      // gives 1050.
      pix[col][0] = uint16_t(std::clamp<int64_t>(red + RS(red - RS(smred * 7 + previous, 3), 2), 0, 10000));
      previous = smred;
    }
  }
}

// Keeps each value within the range of its eight neighbours, so a lone 500 among values of 90 to
// 110 becomes 110.
void foveon_limit(TCameraRawState& s) {
  const int w = s.width;
  for (int row = 1; row < s.height - 1; ++row) {
    uint16_t(*pix)[4] = &s.image[int64_t(row) * w];
    int prev[3] = {pix[0][0], pix[0][1], pix[0][2]};
    for (int col = 1; col < w - 1; ++col) {
      for (int c = 0; c < 3; ++c) {
        const int around[7] = {pix[col + 1][c],     pix[col - w - 1][c], pix[col - w][c], pix[col - w + 1][c],
                               pix[col + w - 1][c], pix[col + w][c],     pix[col + w + 1][c]};
        int lo = prev[c], hi = prev[c];
        for (int v : around) lo = std::min(lo, v), hi = std::max(hi, v);
        // The left neighbour has already been overwritten when the next column is handled, so its
        // old value is kept here. The row above is read with its new values.
        prev[c] = pix[col][c];
        pix[col][c] = uint16_t(std::clamp<int>(pix[col][c], lo, hi));
      }
    }
  }
}

// Pulls the colour of each pixel towards that of the 5 x 5 block around it while keeping the
// pixel's own brightness. The ring holds sums of five across for the last five rows, taken before
// those rows are changed, and is filled afresh from row 0.
void foveon_smooth_hues(TCameraRawState& s, int32_t* ring) {
  const int w = s.width;
  auto row_of = [&](int r) { return reinterpret_cast<TRow3>(ring + int64_t(r % 5) * w * 3); };
  int last = -1;
  for (int row = 2; row < s.height - 2; ++row) {
    while (last < row + 2) {
      ++last;
      TRow3 sums = row_of(last);
      const uint16_t(*pix)[4] = &s.image[int64_t(last) * w];
      for (int col = 2; col < w - 2; ++col)
        for (int c = 0; c < 3; ++c)
          sums[col][c] = pix[col - 2][c] + pix[col - 1][c] + pix[col][c] + pix[col + 1][c] + pix[col + 2][c];
    }
    uint16_t(*pix)[4] = &s.image[int64_t(row) * w];
    for (int col = 2; col < w - 2; ++col) {
      int64_t total[4] = {};
      for (int r = row - 2; r <= row + 2; ++r)
        for (int c = 0; c < 3; ++c) total[c] += row_of(r)[col][c];
      // 1500 is 25 times the 60 added to the pixel's sum, so both sides match for a block of 25
      // pixels and the division never meets a zero.
      total[3] = 1500 + total[0] + total[1] + total[2];
      const int64_t sum = 60 + pix[col][0] + pix[col][1] + pix[col][2];
      // The pixel's brightness relative to the block's sum, with 16 fraction bits; about 65536 /
      // 25 in a flat area.
      const int64_t j = (sum << 16) / total[3];
      int64_t ipix[3];
      for (int c = 0; c < 3; ++c) {
        const int64_t i = curve_lookup(RS(total[c] * j, 16) - pix[col][c], kCurve1.data()) + pix[col][c] - 13 - (c == 1);
        ipix[c] = i - curve_lookup(i, kCurve2.data());
      }
      const int64_t mean = RS(ipix[0] + 2 * ipix[1] + ipix[2], 2);
      // Draws each channel towards the weighted mean: a distance of 5 shrinks to 2, and one of 100
      // to 92.
      for (int c = 0; c < 3; ++c) pix[col][c] = to_cell(ipix[c] - curve_lookup(ipix[c] - mean, kCurve2.data()));
    }
  }
}

void foveon_transform(TCameraRawState& s) {
  const int64_t cells = int64_t(s.height) * s.width;
  for (int64_t i = 0; i < cells; ++i) {
    uint16_t* pix = s.image[i];
    // Copied first, because each output channel needs all three inputs and the loop overwrites
    // them.
    const int64_t v[3] = {pix[0], pix[1], pix[2]};
    for (int c = 0; c < 3; ++c)
      pix[c] = uint16_t(std::clamp<int64_t>(RS(kTrans[c][0] * v[0] + kTrans[c][1] * v[1] + kTrans[c][2] * v[2] + 4096, 13), 0, 24000));
  }
}

// Corrects colour noise over large areas. The image is averaged in 4 x 4 blocks, the averages are
// smoothed upwards, sideways and downwards, and each pixel is moved towards the smoothed colour at
// its own brightness. Rows and columns beyond the last full block stay unchanged.
void foveon_chroma(TCameraRawState& s) {
  const int qh = s.height / 4, qw = s.width / 4;
  if (qh <= 0 || qw <= 0) return;
  std::vector<int32_t> quarter = checked_ints(int64_t(qh) * qw * 3);
  auto q = [&](int r, int c) { return &quarter[(size_t(r) * size_t(qw) + size_t(c)) * 3]; };
  // From the bottom up, since each row of averages takes in the finished row below it.
  for (int row = qh - 1; row >= 0; --row)
    for (int col = 0; col < qw; ++col) {
      int64_t sum[3] = {};
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += s.image[int64_t(row * 4 + y) * s.width + col * 4 + x][c];
      // The bottom row is the plain mean of 16 pixels. Above it the weights are 1840 for the row
      // below and 16 x 141 = 2256 for the block, 4096 together, so a flat area keeps its level.
      for (int c = 0; c < 3; ++c)
        q(row, col)[c] = int32_t(row + 2 > qh ? sum[c] >> 4 : RS(int64_t(q(row + 1, col)[c]) * 1840 + sum[c] * 141, 12));
    }
  const int width = qw * 4;
  std::vector<int32_t> buffers = checked_ints(int64_t(width) * 3 * 3);
  const TRow3 a = reinterpret_cast<TRow3>(buffers.data());
  const TRow3 b = a + width;
  const TRow3 cc = b + width;
  for (int row = 0; row < qh * 4; ++row) {
    // The averages change once in four rows; the smoothed row in cc serves the whole block and is
    // carried on to the next one.
    if ((row & 3) == 0) {
      for (int c = 0; c < 3; ++c) {
        int64_t running = 0;
        // A running mean from the right, then one from the left over its result, with weights 1485
        // and 6707 out of 8192. Two directions keep the smoothing from shifting colours to one
        // side.
        for (int col = width - 1; col >= 0; --col)
          a[col][c] = int32_t(running = RS(int64_t(q(row / 4, col / 4)[c]) * 1485 + running * 6707, 13));
        running = 0;
        for (int col = 0; col < width; ++col) b[col][c] = int32_t(running = RS(int64_t(a[col][c]) * 1485 + running * 6707, 13));
        for (int col = 0; col < width; ++col)
          cc[col][c] = row == 0 ? b[col][c] : int32_t(RS(int64_t(cc[col][c]) * 6707 + int64_t(b[col][c]) * 1485, 13));
      }
    }
    uint16_t(*pix)[4] = &s.image[int64_t(row) * s.width];
    for (int col = 0; col < width; ++col) {
      const int64_t t = 60 + int64_t(cc[col][0]) + cc[col][1] + cc[col][2];
      const int64_t sum = 60 + pix[col][0] + pix[col][1] + pix[col][2];
      const int64_t j = (sum << 16) / t;
      int64_t d[3];
      for (int c = 0; c < 3; ++c) d[c] = curve_lookup(RS(cc[col][c] * j, 16) - pix[col][c], kChroma[c]);
      // An eighth of the summed corrections is taken back from each channel: corrections of 8, 0
      // and 0 end as 7, -1 and -1.
      const int64_t m = RS(d[0] + d[1] + d[2], 3);
      for (int c = 0; c < 3; ++c) pix[col][c] = to_cell(pix[col][c] + d[c] - m);
    }
  }
}

}  // namespace

// Reads a curve symmetrically about 0, where curve[0] is the count n and curve[1] belongs to v =
// 0. From n outwards the result is one more than the last value: kCurve2 gives 3 for 5, -3 for -5
// and 8 for 25.
int64_t curve_lookup(int64_t v, const int16_t* curve) {
  const int n = curve[0];
  if (v <= -n) return -int64_t(curve[n]) - 1;
  if (v < 0) return -int64_t(curve[1 - v]);
  if (v < n) return curve[1 + v];
  return int64_t(curve[n]) + 1;
}

// Each pass works in place on the result of the one before, so their order is part of the method.
// An empty image or a grid of another size is left untouched.
void foveon_interpolate(TCameraRawState& s) {
  if (s.iwidth != s.width || s.iheight != s.height || s.width <= 0 || s.height <= 0) return;
  foveon_sharpen(s);
  // Sized for foveon_smooth_hues, which keeps three sums per column; the red pass uses a third of
  // it.
  std::vector<int32_t> ring = checked_ints(int64_t(5) * s.width * 3);
  foveon_sharpen_red(s, ring.data());
  foveon_limit(s);
  foveon_smooth_hues(s, ring.data());
  foveon_transform(s);
  foveon_chroma(s);
}

}  // namespace kvraw
