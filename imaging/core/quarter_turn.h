// Flips and quarter turns of a picture, as the 2 x 2 matrix that moves a point about the
// picture's centre (x to the right, y down), row by row: {1, 0, 0, 1} leaves it as it is,
// {0, -1, 1, 0} turns it clockwise, {-1, 0, 0, 1} mirrors it left to right.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

struct TKVQuarterTurn {
  std::array<int8_t, 4> m{1, 0, 0, 1};

  // One of the eight flips and turns: one non-zero entry of 1 or -1 in each row and column.
  bool IsValid() const {
    const bool straight = m[1] == 0 && m[2] == 0 && (m[0] == 1 || m[0] == -1) && (m[3] == 1 || m[3] == -1);
    const bool across = m[0] == 0 && m[3] == 0 && (m[1] == 1 || m[1] == -1) && (m[2] == 1 || m[2] == -1);
    return straight || across;
  }
  bool IsIdentity() const { return m == std::array<int8_t, 4>{1, 0, 0, 1}; }
  // The width becomes the height.
  bool SwapsAxes() const { return m[0] == 0; }
  int32_t TurnedWidth(int32_t width, int32_t height) const { return SwapsAxes() ? height : width; }
  int32_t TurnedHeight(int32_t width, int32_t height) const { return SwapsAxes() ? width : height; }

  // Where the rectangle (left, top, width, height) of a width x height picture lies once turned.
  void TurnRect(int32_t pictureWidth, int32_t pictureHeight, int32_t& left, int32_t& top, int32_t& width,
                int32_t& height) const {
    const int32_t newWidth = TurnedWidth(pictureWidth, pictureHeight);
    const int32_t newHeight = TurnedHeight(pictureWidth, pictureHeight);
    // Corners in doubled coordinates about the centre, so that every value is whole.
    const int64_t u0 = 2 * int64_t(left) - pictureWidth, v0 = 2 * int64_t(top) - pictureHeight;
    const int64_t u1 = u0 + 2 * int64_t(width), v1 = v0 + 2 * int64_t(height);
    const int64_t x0 = m[0] * u0 + m[1] * v0, y0 = m[2] * u0 + m[3] * v0;
    const int64_t x1 = m[0] * u1 + m[1] * v1, y1 = m[2] * u1 + m[3] * v1;
    left = int32_t((std::min(x0, x1) + newWidth) / 2);
    top = int32_t((std::min(y0, y1) + newHeight) / 2);
    const int32_t w = int32_t((std::max(x0, x1) - std::min(x0, x1)) / 2);
    height = int32_t((std::max(y0, y1) - std::min(y0, y1)) / 2);
    width = w;
  }

  // The pixel of a width x height picture that lands on pixel (x, y) of the turned picture.
  void SourceOf(int32_t width, int32_t height, int32_t x, int32_t y, int32_t& sourceX, int32_t& sourceY) const {
    const int64_t u = 2 * int64_t(x) + 1 - TurnedWidth(width, height);
    const int64_t v = 2 * int64_t(y) + 1 - TurnedHeight(width, height);
    // The inverse of a flip or quarter turn is its transpose.
    sourceX = int32_t((m[0] * u + m[2] * v + width - 1) / 2);
    sourceY = int32_t((m[1] * u + m[3] * v + height - 1) / 2);
  }
};
