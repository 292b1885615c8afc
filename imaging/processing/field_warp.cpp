// Field warping by weighted feature lines.
#include "imaging/processing/field_warp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/processing/tone_math.h"

namespace {

// One line of a frame: P and D = Q - P of the interpolated line, with the source line.
struct TWarpLine {
  // Position, direction and length of the interpolated line, in pixels. They are worked out once
  // per frame because WarpFrame needs them for every pixel.
  double px, py, dx, dy, len;
  // The same for the source line, which does not change with t. WarpFrame divides by both lengths,
  // so a stored line must have len and slen above zero.
  double spx, spy, sdx, sdy, slen;
};

// Moves each end point separately in a straight line from source to destination, t being the
// fraction of the way. Both spans must hold at least count entries; KVFields_warp makes sure of
// that with its minimum.
std::vector<TWarpLine> FrameLines(std::span<const TKVLine> source, std::span<const TKVLine> destination,
                                  size_t count, double t) {
  std::vector<TWarpLine> lines;
  for (size_t i = 0; i < count; ++i) {
    const TKVLine& s = source[i];
    const TKVLine& d = destination[i];
    TWarpLine l{};
    // The conversion to double comes before the subtraction, so coordinates far apart cannot
    // overflow an integer.
    l.px = s.x1 + (double(d.x1) - s.x1) * t;
    l.py = s.y1 + (double(d.y1) - s.y1) * t;
    l.dx = s.x2 + (double(d.x2) - s.x2) * t - l.px;
    l.dy = s.y2 + (double(d.y2) - s.y2) * t - l.py;
    l.len = std::hypot(l.dx, l.dy);
    l.spx = s.x1;
    l.spy = s.y1;
    l.sdx = double(s.x2) - s.x1;
    l.sdy = double(s.y2) - s.y1;
    l.slen = std::hypot(l.sdx, l.sdy);
    // A line without length has no direction and would make WarpFrame divide by zero. This can
    // happen in a single frame: a line from (0,0) to (10,0) whose destination runs from (10,0) to
    // (0,0) shrinks to the point (5,0) at t = 0.5 and is left out of that frame only.
    if (l.len > 0 && l.slen > 0) lines.push_back(l);
  }
  return lines;
}

// Copies pixel (sx, sy) of the image to (x, y) of the frame, whole pixels of the format.
void CopyPixel(TKVBitmap& image, TKVBitmap& frame, int32_t bits, int32_t sx, int32_t sy, int32_t x, int32_t y) {
  const uint8_t* in = image.GetScanLine(sy);
  uint8_t* out = frame.GetScanLine(y);
  if (bits == 1) {
    // The leftmost pixel is the highest bit of a byte: x = 10 lies in byte 1 under mask 0x20. Only
    // that bit of the output is changed, as its neighbours belong to other pixels.
    const bool set = in[sx >> 3] & (0x80 >> (sx & 7));
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    out[x >> 3] = set ? uint8_t(out[x >> 3] | bit) : uint8_t(out[x >> 3] & ~bit);
  } else {
    const size_t bytes = size_t(bits / 8);
    std::memcpy(out + bytes * size_t(x), in + bytes * size_t(sx), bytes);
  }
}

// Works backwards: for each frame pixel it finds the image position to fetch, so no pixel is left
// unfilled. The frame must be a separate bitmap, because pixels are read from all over the image
// while the frame is being written.
void WarpFrame(TKVBitmap& image, TKVBitmap& frame, const std::vector<TWarpLine>& lines) {
  const int32_t W = image.GetWidth(), H = image.GetHeight(), bits = image.GetBitCount();
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      double sumX = 0, sumY = 0, sumW = 0;
      for (const TWarpLine& l : lines) {
        const double ox = x - l.px, oy = y - l.py;
        // u is the position along the line as a fraction of its length, and v is the signed
        // distance from it in pixels. For a line from (0,0) to (10,0), pixel (5,3) gives u = 0.5
        // and v = 3.
        const double u = (ox * l.dx + oy * l.dy) / (l.len * l.len);
        const double v = (oy * l.dx - ox * l.dy) / l.len;
        double dist;
        // Beside the line the perpendicular distance counts; beyond either end, the distance to
        // that end point.
        if (u > 0 && u < 1)
          dist = std::abs(v);
        else if (u >= 1)
          dist = std::hypot(x - (l.px + l.dx), y - (l.py + l.dy));
        else
          dist = std::hypot(ox, oy);
        // Sets the same u and v off from the source line. With u = 0.5, v = 3 and a source line
        // from (0,0) to (20,0), the result is (10,3): u stretches with the line's length, while v
        // stays in pixels.
        const double xs = l.spx + u * l.sdx - v * l.sdy / l.slen;
        const double ys = l.spy + u * l.sdy + v * l.sdx / l.slen;
        // Longer and nearer lines pull harder. With len 16 and dist 1.999 this is 8 / 2 = 4,
        // squared to 16; at dist 3.999 the square is 4. The 0.001 keeps a pixel lying on the line
        // from dividing by zero.
        const double w0 = std::pow(l.len, 0.75) / (0.001 + dist);
        const double w = w0 * w0;
        sumX += w * (xs - x);
        sumY += w * (ys - y);
        sumW += w;
      }
      int64_t sx = x, sy = y;
      // Without a positive total weight the pixel keeps its own position. Otherwise it moves by
      // the weighted mean of the displacements, and the added 0.5 makes the truncation round to
      // the nearest pixel.
      if (sumW > 0) {
        sx = KVSafeTrunc(x + sumX / sumW + 0.5);
        sy = KVSafeTrunc(y + sumY / sumW + 0.5);
      }
      // Clamped while still 64 bits wide, so the narrowing cannot wrap. Positions outside the
      // image repeat its edge pixels.
      CopyPixel(image, frame, bits, int32_t(std::clamp<int64_t>(sx, 0, W - 1)),
                int32_t(std::clamp<int64_t>(sy, 0, H - 1)), x, y);
    }
  }
}

}  // namespace

// Appends steps - 1 in-between frames and leaves those already in the vector alone. With steps =
// 5, t is 0.2, 0.4, 0.6 and 0.8, so neither end position gets a frame. A null bitmap or fewer than
// two steps adds nothing.
void KVFields_warp(TKVBitmap* bitmap, std::span<const TKVLine> source, std::span<const TKVLine> destination,
                   int32_t count, int32_t steps, std::vector<std::unique_ptr<TKVBitmap>>& frames) {
  if (!bitmap || steps < 2) return;
  // A negative count becomes 0 before the conversion to size_t, which would otherwise turn it into
  // a huge number. Lines without a partner in the other span are ignored.
  const size_t used = std::min({size_t(std::max(count, 0)), source.size(), destination.size()});
  for (int32_t k = 1; k < steps; ++k) {
    auto frame = std::make_unique<TKVBitmap>();
    // The copy gives the frame its size and content before warping, and it is what the caller gets
    // when there is nothing to warp with.
    frame->Assign(bitmap);
    frame->RemoveAlphaChannel();
    const std::vector<TWarpLine> lines = FrameLines(source, destination, used, double(k) / steps);
    // Each frame samples the original bitmap, not the frame before it, so rounding errors do not
    // build up from step to step.
    if (!lines.empty() && !bitmap->IsEmpty()) WarpFrame(*bitmap, *frame, lines);
    frames.push_back(std::move(frame));
  }
}
