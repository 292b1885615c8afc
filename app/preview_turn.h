// The net flip or quarter turn of the preview against the pixels it was loaded with: one of
// eight, kept as the 2 x 2 matrix that moves a pixel's coordinates.
#pragma once
#include <array>
#include <cstdint>

class TPreviewTurn {
public:
  static TPreviewTurn FlipHorizontal() { return TPreviewTurn({-1, 0, 0, 1}); }
  static TPreviewTurn FlipVertical() { return TPreviewTurn({1, 0, 0, -1}); }
  static TPreviewTurn Clockwise() { return TPreviewTurn({0, -1, 1, 0}); }
  static TPreviewTurn CounterClockwise() { return TPreviewTurn({0, 1, -1, 0}); }

  TPreviewTurn() = default;
  bool IsIdentity() const { return m_ == std::array<int8_t, 4>{1, 0, 0, 1}; }
  // A quarter turn: the width becomes the height.
  bool SwapsAxes() const { return m_[0] == 0; }
  // This turn done after earlier.
  TPreviewTurn After(const TPreviewTurn& earlier) const {
    const auto& a = m_;
    const auto& b = earlier.m_;
    return TPreviewTurn({int8_t(a[0] * b[0] + a[1] * b[2]), int8_t(a[0] * b[1] + a[1] * b[3]),
                         int8_t(a[2] * b[0] + a[3] * b[2]), int8_t(a[2] * b[1] + a[3] * b[3])});
  }
  // The turn that takes this one back.
  TPreviewTurn Inverse() const { return TPreviewTurn({m_[0], m_[2], m_[1], m_[3]}); }
  const std::array<int8_t, 4>& Matrix() const { return m_; }
  bool operator==(const TPreviewTurn&) const = default;

private:
  explicit TPreviewTurn(std::array<int8_t, 4> m) : m_(m) {}
  std::array<int8_t, 4> m_{1, 0, 0, 1};
};
