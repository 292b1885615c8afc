/*
 * Small routines for numbers, bits, colours, geometry and text that can be called in any order.
 * The only shared state is the three grey weights, which _RGBToGray reads at each call. Ceilings,
 * floors, mapped points and fitted sizes reach int32 through ClampToInt32, so huge values saturate
 * and NaN becomes 0 instead of meeting an undefined cast. The distance tests build on one another:
 * the polyline takes its smallest segment distance, and the segment chooses between line and point
 * distance. Colour text is read through Trim and StrToIntDef, which answer bad input with a
 * default.
 */
#include "imaging/core/numeric_helpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "platform/float_text.h"

// Divided by 100 in _RGBToGray, so a sum of 100 lets white come out as 255. Nothing normalises
// them: another sum scales the whole grey range.
int32_t gRedToGrayCoef = 21;
int32_t gGreenToGrayCoef = 71;
int32_t gBlueToGrayCoef = 8;

namespace {
constexpr double kFarAway = 1000000;

// Truncation toward zero, held inside int32 (NaN gives 0).
int32_t ClampToInt32(long double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0L) return INT32_MAX;
  if (v <= -2147483648.0L) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Round to nearest, ties to even.
int32_t RoundEven(double v) { return ClampToInt32(std::nearbyint(v)); }

// base^n for n >= 0 by repeated squaring.
long double PowerBySquaring(long double base, uint64_t n) {
  long double result = 1;
  long double power = base;
  // The bits of n choose among base, base^2, base^4 and so on. For n = 5 (binary 101) the result
  // takes base and base^4; n = 0 leaves 1.
  while (n != 0) {
    if (n & 1) result *= power;
    power *= power;
    n >>= 1;
  }
  return result;
}

// 2^(exponent x log2(base)) with the power of two split into an exact scale and a fraction.
long double PowerByLog2(long double base, long double exponent) {
  const long double y = exponent * std::log2(base);
  // An infinite, NaN or huge y goes straight to exp2, which yields infinity, 0 or NaN by itself.
  // Past this test, whole is small enough for the cast to int.
  if (!std::isfinite(y) || std::fabs(y) > 65536) return std::exp2(y);
  const long double whole = std::floor(y);
  return std::ldexp(std::exp2(y - whole), static_cast<int>(whole));
}

// Bit k of the index moves to bit 7 - k, so 6 (bits 1 and 2) becomes 0x60.
constexpr std::array<uint8_t, 256> MakeReversedBytes() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
      if (i & (1 << k)) r |= static_cast<uint8_t>(0x80 >> k);
    table[i] = r;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

// The unsigned cast matters where char is signed: bytes from 128 up would otherwise be negative
// and be trimmed like blanks.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Decimal with an optional sign, or hexadecimal after "$" or "0x"; defaultValue otherwise.
int32_t StrToIntDef(const std::string& text, int32_t defaultValue) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return defaultValue;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return defaultValue;
    value = value * base + digit;
    // Tested after each digit, so value fits 32 bits before the next multiplication and int64
    // cannot overflow, however long the text.
    if (value > int64_t(UINT32_MAX)) return defaultValue;
  }
  // Hexadecimal without a minus is taken as a 32-bit pattern, so $FFFFFFFF gives -1. Decimal
  // 4294967295 also passes the loop but fails the int32 test below.
  if (base == 16 && !negative) return static_cast<int32_t>(static_cast<uint32_t>(value));
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return defaultValue;
  return static_cast<int32_t>(value);
}
}  // namespace

// ---- numbers ----

int32_t imin(int32_t a, int32_t b) { return a <= b ? a : b; }
int32_t imax(int32_t a, int32_t b) { return a < b ? b : a; }

int32_t ilimit(int32_t v, int32_t min, int32_t max) {
  if (v <= min) return min;
  if (v >= max) return max;
  return v;
}

int32_t blimit(int32_t v) {
  if (v < 0) return 0;
  if (v > 255) return 255;
  return v;
}

double dmin(double a, double b) { return a < b ? a : b; }
double dmax(double a, double b) { return a > b ? a : b; }

// trunc moves toward zero, so only a positive fraction steps up: 2.1 gives 3, -2.7 gives -2. For
// an infinite x the difference is NaN, the test fails and the clamp supplies the int32 limit.
int32_t KVCeil(long double x) {
  const long double whole = std::trunc(x);
  return ClampToInt32(x - whole > 0 ? whole + 1 : whole);
}

int32_t KVFloor(long double x) {
  const long double whole = std::trunc(x);
  return ClampToInt32(x - whole < 0 ? whole - 1 : whole);
}

void iswap(int32_t& a, int32_t& b) { std::swap(a, b); }
void dwswap(uint32_t& a, uint32_t& b) { std::swap(a, b); }
void bswap(uint8_t& a, uint8_t& b) { std::swap(a, b); }
void kvdswap(double& a, double& b) { std::swap(a, b); }

// Both values are evaluated before the call, unlike the operands of ?:, so neither may rely on the
// condition having been tested.
int32_t KVIFI(bool condition, int32_t a, int32_t b) { return condition ? a : b; }
double KVIFD(bool condition, double a, double b) { return condition ? a : b; }

int32_t _GetNumCol(int32_t bitsPerSample, int32_t samplesPerPixel) {
  if (samplesPerPixel <= 0) return 1;
  const uint32_t factor = bitsPerSample >= 0 && bitsPerSample < 32 ? 1u << bitsPerSample : 0;
  // Zero bits would loop samplesPerPixel times for nothing. Larger factors are even, so count
  // either finishes or wraps to 0 within 32 passes: 8 bits x 3 gives 16777216, 8 x 4 gives 0.
  if (factor == 1) return 1;
  uint32_t count = 1;
  for (int32_t i = 0; i < samplesPerPixel && count != 0; ++i) count *= factor;
  return static_cast<int32_t>(count);
}

// Whole exponents are multiplied out, which keeps negative bases valid: (-2)^3 is -8. A negative
// one inverts the positive power, so 2^-3 is 1 / 8. Other exponents go through the logarithm,
// where a negative base gives NaN.
long double KVPower(long double base, long double exponent) {
  if (exponent == 0) return 1;
  if (base == 0 && exponent > 0) return 0;
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0L) {
    const long double result = PowerBySquaring(base, static_cast<uint64_t>(std::fabs(exponent)));
    return exponent < 0 ? 1 / result : result;
  }
  return std::exp(exponent * std::log(base));
}

// Whole exponents are multiplied out in long double; fractional, NaN and huge ones take
// PowerByLog2. Unlike in KVPower, base 0 with a negative whole exponent gives 0, not infinity.
double KVPower2(double base, double exponent) {
  if (std::fabs(exponent) >= 2147483647.0) return base == 0 ? 0 : static_cast<double>(PowerByLog2(base, exponent));
  if (std::nearbyint(exponent) != exponent) return static_cast<double>(PowerByLog2(base, exponent));
  const int64_t n = static_cast<int64_t>(exponent);
  if (base == 0) return n == 0 ? 1 : 0;
  const long double b = base;
  switch (n) {
    case 0: return 1;
    case 1: return base;
    case 2: return static_cast<double>(b * b);
    case -1: return static_cast<double>(1 / b);
    case -2: return static_cast<double>(1 / (b * b));
    default: break;
  }
  const long double magnitude = PowerBySquaring(b, static_cast<uint64_t>(n < 0 ? -n : n));
  return static_cast<double>(n < 0 ? 1 / magnitude : magnitude);
}

// ---- bits and bytes ----

void ReverseBitsB(uint8_t& b) { b = kReversedBytes[b]; }

void ReverseBits(uint32_t& v) {
  v = (uint32_t(kReversedBytes[v & 0xFF]) << 24) | (uint32_t(kReversedBytes[(v >> 8) & 0xFF]) << 16) |
      (uint32_t(kReversedBytes[(v >> 16) & 0xFF]) << 8) | kReversedBytes[v >> 24];
}

uint16_t KVSwapWord(uint16_t w) { return static_cast<uint16_t>((w >> 8) | (w << 8)); }

uint32_t KVSwapDWord(uint32_t d) {
  return (d >> 24) | ((d >> 8) & 0xFF00) | ((d << 8) & 0xFF0000) | (d << 24);
}

uint16_t KVCSwapWord(uint16_t w, bool swap) { return swap ? KVSwapWord(w) : w; }
uint32_t KVCSwapDWord(uint32_t d, bool swap) { return swap ? KVSwapDWord(d) : d; }

// ---- pixels ----

TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

// The division drops the fraction: (10, 20, 30) gives 1870 / 100 = 18 with the start-up weights.
// The result is not clamped, so storing it in a byte relies on suitable weights.
int32_t _RGBToGray(const TRGB& rgb) {
  return (rgb.r * gRedToGrayCoef + rgb.g * gGreenToGrayCoef + rgb.b * gBlueToGrayCoef) / 100;
}

TColor TRGB2TColor(const TRGB& rgb) { return rgb.r + rgb.g * 256 + rgb.b * 65536; }

TColor RGB2TColor(int32_t r, int32_t g, int32_t b) {
  return static_cast<TColor>(static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
                             (static_cast<uint32_t>(b) << 16));
}

TRGB TColor2TRGB(TColor color) {
  const uint32_t c = static_cast<uint32_t>(ColorToRGB(color));
  return CreateRGB(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

bool EqualRGB(const TRGB& a, const TRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// ---- rectangles and points ----

void OrdCor(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
  // x and y are sorted separately, so the resulting corners need not be the points passed in: (5,
  // 1)-(2, 8) becomes (2, 1)-(5, 8).
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
}

bool _InRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return x >= x1 && x <= x2 && y >= y1 && y <= y2;
}

bool _InRectO(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  OrdCor(x1, y1, x2, y2);
  return _InRect(x, y, x1, y1, x2, y2);
}

bool _RectXRect(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1,
                int32_t bx2, int32_t by2) {
  return !(std::max(ax1, ax2) < bx1 || std::min(ax1, ax2) > bx2 || std::max(ay1, ay2) < by1 ||
           std::min(ay1, ay2) > by2);
}

int32_t _RectPRect(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1,
                   int32_t bx2, int32_t by2) {
  const int inside = _InRect(bx1, by1, ax1, ay1, ax2, ay2) + _InRect(bx2, by1, ax1, ay1, ax2, ay2) +
                     _InRect(bx1, by2, ax1, ay1, ax2, ay2) + _InRect(bx2, by2, ax1, ay1, ax2, ay2);
  // Only corners are counted: when b surrounds a, none of b's corners lies in a and the answer is
  // 0 despite the overlap.
  if (inside == 4) return 2;
  return inside > 0 ? 1 : 0;
}

// Grows rect to take in the point and never shrinks it, so rect must hold a meaningful starting
// extent before the first call.
void KVSetplim(TRect& rect, int32_t x, int32_t y) {
  if (x < rect.Left) rect.Left = x;
  if (x > rect.Right) rect.Right = x;
  if (y < rect.Top) rect.Top = y;
  if (y > rect.Bottom) rect.Bottom = y;
}

// Offsets that differ by more than 30 snap to the axis of the longer one. Closer offsets snap to
// the diagonal: seen from (0, 0), the point (100, 80) has d = 20 and becomes (100, 100).
void _CastPolySelCC(int32_t x0, int32_t y0, int32_t& x, int32_t& y) {
  // In int64: view coordinates may lie anywhere in int32.
  int64_t px = x, py = y;
  const int64_t dx = std::abs(int64_t(x0) - px);
  const int64_t dy = std::abs(int64_t(y0) - py);
  if (dy > dx + 30) {
    px = x0;
  } else if (dy < dx - 30) {
    py = y0;
  } else {
    const int64_t d = std::abs(dx - dy);
    const int64_t ex = x0 - px;
    const int64_t ey = y0 - py;
    // The signs of ex and ey give the quadrant and so the direction of the correction. With both
    // positive the longer offset is shortened: from (0, 0), (-100, -80) becomes (-80, -80). In the
    // other quadrants the shorter one is lengthened.
    if (ex < 0 && ey < 0) {
      if (dy > dx) px += d; else py += d;
    } else if (ex > 0 && ey > 0) {
      if (dy > dx) py += d; else px += d;
    } else if (ex > 0) {
      if (dy > dx) px -= d; else py += d;
    } else if (ey > 0) {
      if (dy > dx) px += d; else py -= d;
    }
  }
  // d is at most 30 on the diagonal path, but that is enough to carry a point at the edge of int32
  // past it.
  x = static_cast<int32_t>(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX));
  y = static_cast<int32_t>(std::clamp<int64_t>(py, INT32_MIN, INT32_MAX));
}

double _DistPoint2Point(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return std::hypot(double(x2) - x1, double(y2) - y1);
}

double _DistPoint2Line(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 == x2 && y1 == y2) return _DistPoint2Point(x, y, x1, y1);
  // Coefficients of the line a*x + b*y + c = 0. For (0, 0)-(10, 0) and the point (3, 4) they are
  // 0, 10, 0, and the distance is 40 / 10 = 4.
  const double a = double(y1) - y2;
  const double b = double(x2) - x1;
  const double c = double(x1) * y2 - double(x2) * y1;
  return std::fabs(a * x + b * y + c) / std::sqrt(a * a + b * b);
}

double _DistPoint2Seg(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 == x2 && y1 == y2) return _DistPoint2Point(x, y, x1, y1);
  const double dx = double(x2) - x1;
  const double dy = double(y2) - y1;
  // Position of the perpendicular's foot along the segment, 0 at the start and 1 at the end. For
  // (0, 0)-(10, 0) and the point (13, 4), t is 1.3, so the distance to the end point, 5, is used.
  const double t = ((double(x) - x1) * dx + (double(y) - y1) * dy) / (dx * dx + dy * dy);
  auto toEnd = [&](int32_t ex, int32_t ey) {
    if (std::fabs(double(x) - ex) > 45000 || std::fabs(double(y) - ey) > 45000) return kFarAway;
    return _DistPoint2Point(x, y, ex, ey);
  };
  double distance = kFarAway;
  if (t > 1) distance = toEnd(x2, y2);
  else if (t >= 0) distance = _DistPoint2Line(x, y, x1, y1, x2, y2);
  else if (t < 0) distance = toEnd(x1, y1);
  return std::isfinite(distance) ? distance : kFarAway;
}

double _DistPoint2Polyline(int32_t x, int32_t y, const TPoint* points, int32_t count, int32_t originX,
                           int32_t originY, int32_t offsetX, int32_t offsetY, double scaleX, double scaleY) {
  if (count <= 1 || !points) return kFarAway;
  // Vertices are rounded to whole view coordinates before measuring. With origin 10, scale 2 and
  // offset 5, an x of 20 maps to 25.
  auto map = [&](const TPoint& p) {
    return TPoint{RoundEven((double(p.x) - originX) * scaleX + offsetX),
                  RoundEven((double(p.y) - originY) * scaleY + offsetY)};
  };
  TPoint previous = map(points[0]);
  double best = 0;
  for (int32_t i = 1; i < count; ++i) {
    const TPoint current = map(points[i]);
    const double d = _DistPoint2Seg(x, y, previous.x, previous.y, current.x, current.y);
    if (i == 1 || d < best) best = d;
    previous = current;
  }
  return best;
}

// Rounding can carry a cosine just past +-1: clamp so that such values give 0 or pi, not NaN.
long double KVArcCos(long double x) {
  if (std::isnan(x)) return x;
  x = std::clamp<long double>(x, -1, 1);
  return std::atan2(std::sqrt(1 - x * x), x);
}

double KVAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  // a runs into the corner (x2, y2) and b runs out of it. The points (0, 0), (1, 0), (1, 1) give c
  // = 0 and so pi / 2.
  const long double ax = (long double)x2 - x1, ay = (long double)y2 - y1;
  const long double bx = (long double)x3 - x2, by = (long double)y3 - y2;
  const long double lengthA = std::sqrt(ax * ax + ay * ay);
  const long double lengthB = std::sqrt(bx * bx + by * by);
  // A repeated point leaves a side without direction and would divide by 0; the negated
  // comparisons catch NaN as well.
  if (!(lengthA > 0) || !(lengthB > 0) || !std::isfinite(lengthA) || !std::isfinite(lengthB)) return 0;
  const long double c = (ax * bx + ay * by) / (lengthA * lengthB);
  if (std::fabs(c) > 1) return 0;
  return static_cast<double>(KVArcCos(c));
}

void KVBezier2D4Controls(const TPoint& p0, const TPoint& p1, const TPoint& p2, const TPoint& p3,
                         TPoint* points, int32_t count) {
  if (count <= 0 || !points) return;
  const double step = 1.0 / count;
  double t = step;
  for (int32_t i = 0; i < count; ++i) {
    const double t2 = t * t;
    const double t3 = t2 * t;
    // The expanded cubic Bernstein weights, which add up to 1. At t = 1 only w3 remains, so the
    // curve ends on p3.
    const double w0 = 1 - 3 * t + 3 * t2 - t3;
    const double w1 = 3 * t - 6 * t2 + 3 * t3;
    const double w2 = 3 * t2 - 3 * t3;
    const double w3 = t3;
    points[i].x = RoundEven(p0.x * w0 + p1.x * w1 + p2.x * w2 + p3.x * w3);
    points[i].y = RoundEven(p0.y * w0 + p1.y * w1 + p2.y * w2 + p3.y * w3);
    t += step;
  }
}

void KVFitResample(int32_t srcWidth, int32_t srcHeight, int32_t boxWidth, int32_t boxHeight, int32_t& width,
                   int32_t& height) {
  if (srcWidth == 0 || srcHeight == 0) return;
  // The smaller ratio makes both sides fit, and it may enlarge: 400 x 300 in a 100 x 100 box gives
  // k = 0.25 and 100 x 75. Very thin sources can truncate to 0, hence the minimum of 1 below.
  const double k = dmin(double(boxWidth) / srcWidth, double(boxHeight) / srcHeight);
  width = ClampToInt32(std::trunc(srcWidth * k));
  height = ClampToInt32(std::trunc(srcHeight * k));
  if (width == 0) width = 1;
  if (height == 0) height = 1;
}

// ---- text forms ----

std::string KVFloatToStr(long double x) {
  std::string text = FloatToStr(x);
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

long double KVStrToFloatDef(const std::string& text, long double defaultValue) {
  long double value = 0;
  if (TryStrToFloat(text, value)) return value;
  std::string swapped = text;
  const size_t comma = swapped.find(',');
  // Only one character is exchanged, the first comma if there is one, otherwise the first point,
  // so "1,5" is retried as "1.5" and the reverse.
  if (comma != std::string::npos) {
    swapped[comma] = '.';
  } else {
    const size_t point = swapped.find('.');
    if (point != std::string::npos) swapped[point] = ',';
  }
  return TryStrToFloat(swapped, value) ? value : defaultValue;
}

std::string KVRemoveCtrlChars(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    // Compared as unsigned so that bytes from 128 up, as in UTF-8 text, are kept. Tabs and line
    // breaks are removed.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 32 && u != 127) result += c;
  }
  return result;
}

std::string KVrgb2str(const TRGB& rgb) {
  return std::to_string(rgb.r) + "," + std::to_string(rgb.g) + "," + std::to_string(rgb.b);
}

std::string KVbool2str(bool b) { return b ? "1" : "0"; }

TRGB KVstr2rgb(const std::string& text) {
  uint8_t channels[3] = {0, 0, 0};
  size_t start = 0;
  for (int part = 0; part < 3; ++part) {
    const size_t comma = text.find(',', start);
    const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // An unreadable part counts as 0 and a number is cut to its low byte, so 300 gives 44. Missing
    // parts keep their 0, and text after a third comma is ignored.
    channels[part] = static_cast<uint8_t>(StrToIntDef(Trim(piece), 0) & 0xFF);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return CreateRGB(channels[0], channels[1], channels[2]);
}

bool KVstr2bool(const std::string& text) {
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The text is not trimmed, so " 1" is false, as is anything else outside these three forms.
  return upper == "1" || upper == "TRUE" || upper == "T";
}
