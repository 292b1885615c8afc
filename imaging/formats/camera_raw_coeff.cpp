// Colour coefficients of the sensors whose colours are not red, green and blue.
#include <cstring>

#include "imaging/formats/camera_raw_state.h"

namespace kvraw {

namespace {

// Fills the matrix s.coeff, three output rows by up to four sensor channels, and sets use_coeff,
// which makes rgb_row convert through the matrix and balance_multipliers leave out the red and
// blue scales. The functions are alternatives: each writes the matrix anew, from constants, a
// blend, the current multipliers or an inversion.
void set_matrix(TCameraRawState& s, const float (&m)[3][4]) {
  std::memcpy(s.coeff, m, sizeof s.coeff);
  s.use_coeff = true;
}

}  // namespace

void coolpix_e950_coeff(TCameraRawState& s) {
  static const float m[3][4] = {{-1.93628f, 1.800443f, -1.448486f, 2.584324f},
                                {1.405365f, -0.524955f, -0.28909f, 0.40868f},
                                {-1.204965f, 1.082304f, 2.941367f, -1.818705f}};
  set_matrix(s, m);
}

void sony_f828_coeff(TCameraRawState& s) {
  static const float m[3][4] = {{1.321918f, 0, 0.149829f, -0.471747f},
                                {-0.288764f, 1.129213f, -0.486517f, 0.646067f},
                                {0.061336f, -0.199343f, 1.138007f, 0}};
  set_matrix(s, m);
}

// f = 0 gives flat and f = 1 gives m; f = 0.5 makes the first coefficient 1.625. The rows of both
// add up to 1, so equal channels stay grey for any f.
void dc20_blend_coeff(TCameraRawState& s, float f) {
  static const float m[3][4] = {{2.25f, 0.75f, -1.75f, -0.25f}, {-0.25f, 0.75f, 0.75f, -0.25f},
                                {-0.25f, -1.75f, 0.75f, 2.25f}};
  static const float flat[3][4] = {{1, 0, 0, 0}, {0, 0.5f, 0.5f, 0}, {0, 0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int g = 0; g < 4; ++g) s.coeff[r][g] = m[r][g] * f + flat[r][g] * (1 - f);
  s.use_coeff = true;
}

// Each output row takes in its multiplier, so pre_mul must be final before the call. The fourth
// column is not written.
void sigma_coeff(TCameraRawState& s) {
  static const float m[3][3] = {{2.0343955f, -0.727533f, -0.3067457f},
                                {-0.2287194f, 1.231793f, -0.0028293f},
                                {-0.0086152f, -0.153336f, 1.1617814f}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.coeff[i][j] = m[i][j] * s.pre_mul[i];
  s.use_coeff = true;
}

// Four channels for three unknowns: each channel k is left out in turn, the other three rows are
// inverted, and the four inverses are added up.
void cmyg_coeff(TCameraRawState& s) {
  static const double table[4][3] = {{0.11, 0.86, 0.08}, {0.5, 0.29, 0.51}, {0.11, 0.92, 0.75}, {0.81, 0.98, 0.08}};
  std::memset(s.coeff, 0, sizeof s.coeff);
  for (int k = 0; k < 4; ++k) {
    double inv[3][6];
    int colour[3];
    for (int j = 0, row = 0; row < 4; ++row) {
      if (row == k) continue;
      colour[j] = row;
      for (int c = 0; c < 3; ++c) {
        inv[j][c] = table[row][c];
        inv[j][3 + c] = c == j ? 1 : 0;
      }
      ++j;
    }
    for (int p = 0; p < 3; ++p) {
      // Kept aside because the division below changes inv[p][p] itself.
      const double d = inv[p][p];
      for (int c = 0; c < 6; ++c) inv[p][c] /= d;
      for (int r = 0; r < 3; ++r) {
        if (r == p) continue;
        const double e = inv[r][p];
        for (int c = 0; c < 6; ++c) inv[r][c] -= inv[p][c] * e;
      }
    }
    for (int j = 0; j < 3; ++j)
      for (int r = 0; r < 3; ++r) s.coeff[r][colour[j]] += float(inv[r][3 + j]);
  }
  // Scaling each row to a sum of 1 also removes the effect of having added several inverses.
  for (int r = 0; r < 3; ++r) {
    float sum = 0;
    for (int g = 0; g < 4; ++g) sum += s.coeff[r][g];
    for (int g = 0; g < 4; ++g) s.coeff[r][g] /= sum;
  }
  s.use_coeff = true;
}

}  // namespace kvraw
