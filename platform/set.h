// A set of enumeration values kept as a bit mask (values below 32).
#pragma once
#include <cstdint>
#include <initializer_list>

// Each value owns one bit of a single word, so sets copy, compare and combine without allocation.
template <typename E>
class TSet {
public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }
  static constexpr TSet FromBits(uint32_t bits) { TSet s; s.bits_ = bits; return s; }

  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr TSet& Include(E v) { bits_ |= Bit(v); return *this; }
  constexpr TSet& Exclude(E v) { bits_ &= ~Bit(v); return *this; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }

  // Union, difference and intersection: with {0, 1} as 3 and {1, 2} as 6 they give 7, 1 and 2.
  constexpr TSet operator+(TSet o) const { return FromBits(bits_ | o.bits_); }
  constexpr TSet operator-(TSet o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr TSet operator*(TSet o) const { return FromBits(bits_ & o.bits_); }
  constexpr bool operator==(const TSet& o) const = default;

private:
  // A value must lie in 0 to 31, as a longer shift is undefined.
  static constexpr uint32_t Bit(E v) { return uint32_t(1) << static_cast<uint32_t>(v); }
  uint32_t bits_ = 0;
};
