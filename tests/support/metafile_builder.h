// Writes small WMF and EMF files record by record, for the metafile tests, fuzz seeds and bench.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace mfb {

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline uint32_t Rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

inline void Save(const std::vector<uint8_t>& bytes, const std::string& fileName) {
  std::ofstream(fileName, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An old-style metafile. Parameters are 16-bit words in file order.
class Wmf {
public:
  explicit Wmf(uint16_t objects = 16) : objects_(objects) {}
  // A placeable header with this box and units per inch.
  Wmf& Placeable(int16_t l, int16_t t, int16_t r, int16_t b, uint16_t inch) {
    placeable_ = true;
    box_[0] = l, box_[1] = t, box_[2] = r, box_[3] = b;
    inch_ = inch;
    return *this;
  }
  Wmf& Rec(uint16_t function, const std::vector<int32_t>& words) {
    std::vector<uint8_t> p;
    for (int32_t w : words) Put16(p, uint32_t(w));
    return Raw(function, p);
  }
  Wmf& Raw(uint16_t function, const std::vector<uint8_t>& params) {
    Put32(records_, uint32_t(3 + (params.size() + 1) / 2));
    Put16(records_, function);
    records_.insert(records_.end(), params.begin(), params.end());
    if (params.size() % 2) records_.push_back(0);
    return *this;
  }
  // Common records; coordinates x, y as the caller thinks of them.
  Wmf& WindowOrg(int x, int y) { return Rec(0x020B, {y, x}); }
  Wmf& WindowExt(int x, int y) { return Rec(0x020C, {y, x}); }
  Wmf& MapMode(int mode) { return Rec(0x0103, {mode}); }
  Wmf& Pen(int style, int width, uint32_t color) {
    return Rec(0x02FA, {style, width, 0, int32_t(color & 0xFFFF), int32_t(color >> 16)});
  }
  Wmf& Brush(int style, uint32_t color, int hatch = 0) {
    return Rec(0x02FC, {style, int32_t(color & 0xFFFF), int32_t(color >> 16), hatch});
  }
  Wmf& Select(int index) { return Rec(0x012D, {index}); }
  Wmf& Delete(int index) { return Rec(0x01F0, {index}); }
  Wmf& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }
  Wmf& Ellipse(int l, int t, int r, int b) { return Rec(0x0418, {b, r, t, l}); }
  Wmf& Polygon(const std::vector<int>& xy) {
    std::vector<int32_t> w{int32_t(xy.size() / 2)};
    w.insert(w.end(), xy.begin(), xy.end());
    return Rec(0x0324, w);
  }
  Wmf& Polyline(const std::vector<int>& xy) {
    std::vector<int32_t> w{int32_t(xy.size() / 2)};
    w.insert(w.end(), xy.begin(), xy.end());
    return Rec(0x0325, w);
  }
  Wmf& Font(int height, const std::string& face, int escapement = 0, int weight = 400) {
    std::vector<uint8_t> p;
    for (int v : {height, 0, escapement, escapement, weight}) Put16(p, uint32_t(v));
    for (int i = 0; i < 8; ++i) p.push_back(0);
    std::string name = face.substr(0, 31);
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    return Raw(0x02FB, p);
  }
  Wmf& TextOut(int x, int y, const std::string& text) {
    std::vector<uint8_t> p;
    Put16(p, uint32_t(text.size()));
    p.insert(p.end(), text.begin(), text.end());
    if (text.size() % 2) p.push_back(0);
    Put16(p, uint32_t(y));
    Put16(p, uint32_t(x));
    return Raw(0x0521, p);
  }
  // StretchDIB of a packed DIB.
  Wmf& StretchDib(int x, int y, int w, int h, int xs, int ys, int ws, int hs, const std::vector<uint8_t>& dib,
                  uint32_t rop = 0x00CC0020) {
    std::vector<uint8_t> p;
    Put32(p, rop);
    for (int v : {0, hs, ws, ys, xs, h, w, y, x}) Put16(p, uint32_t(v));
    p.insert(p.end(), dib.begin(), dib.end());
    return Raw(0x0F43, p);
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b;
    if (placeable_) {
      Put32(b, 0x9AC6CDD7);
      Put16(b, 0);
      for (int v : box_) Put16(b, uint32_t(v));
      Put16(b, inch_);
      Put32(b, 0);
      uint16_t sum = 0;
      for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(b[i] | b[i + 1] << 8);
      Put16(b, sum);
    }
    const size_t words = 9 + records_.size() / 2 + 3;
    Put16(b, 1);
    Put16(b, 9);
    Put16(b, 0x0300);
    Put32(b, uint32_t(words));
    Put16(b, objects_);
    Put32(b, 64);
    Put16(b, 0);
    b.insert(b.end(), records_.begin(), records_.end());
    Put32(b, 3);
    Put16(b, 0);
    return b;
  }

private:
  uint16_t objects_;
  bool placeable_ = false;
  int16_t box_[4] = {};
  uint16_t inch_ = 0;
  std::vector<uint8_t> records_;
};

// An enhanced metafile of width x height pixels at dpi on a reference device of that resolution.
class Emf {
public:
  Emf(int width, int height, int dpi = 96, uint16_t handles = 16) : w_(width), h_(height), dpi_(dpi), handles_(handles) {}
  Emf& Rec(uint32_t type, const std::vector<int32_t>& params) {
    std::vector<uint8_t> p;
    for (int32_t v : params) Put32(p, uint32_t(v));
    return Raw(type, p);
  }
  Emf& Raw(uint32_t type, std::vector<uint8_t> params) {
    while (params.size() % 4) params.push_back(0);
    Put32(records_, type);
    Put32(records_, uint32_t(8 + params.size()));
    records_.insert(records_.end(), params.begin(), params.end());
    ++count_;
    return *this;
  }
  static int32_t F(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
  }
  Emf& Pen(int index, int style, int width, uint32_t color) { return Rec(38, {index, style, width, 0, int32_t(color)}); }
  Emf& Brush(int index, int style, uint32_t color, int hatch = 0) { return Rec(39, {index, style, int32_t(color), hatch}); }
  Emf& Select(uint32_t index) { return Rec(37, {int32_t(index)}); }
  Emf& Rectangle(int l, int t, int r, int b) { return Rec(43, {l, t, r, b}); }
  Emf& Ellipse(int l, int t, int r, int b) { return Rec(42, {l, t, r, b}); }
  Emf& World(float m11, float m12, float m21, float m22, float dx, float dy) {
    return Rec(35, {F(m11), F(m12), F(m21), F(m22), F(dx), F(dy)});
  }
  Emf& Poly(uint32_t type, const std::vector<int>& xy) {
    std::vector<int32_t> p{0, 0, 0, 0, int32_t(xy.size() / 2)};
    p.insert(p.end(), xy.begin(), xy.end());
    return Rec(type, p);
  }
  // StretchDIBits of a packed DIB whose header is 40 bytes plus colour table of tableBytes.
  Emf& StretchDib(int x, int y, int w, int h, int xs, int ys, int ws, int hs, const std::vector<uint8_t>& dib,
                  size_t headerBytes, uint32_t rop = 0x00CC0020) {
    std::vector<uint8_t> p;
    for (int v : {0, 0, 0, 0, x, y, xs, ys, ws, hs}) Put32(p, uint32_t(v));
    const uint32_t off = 8 + 72;
    for (uint32_t v : {off, uint32_t(headerBytes), uint32_t(off + headerBytes), uint32_t(dib.size() - headerBytes), 0u, rop})
      Put32(p, v);
    Put32(p, uint32_t(w));
    Put32(p, uint32_t(h));
    p.insert(p.end(), dib.begin(), dib.end());
    return Raw(81, p);
  }
  // dx: the advance of each character, when given.
  Emf& Text(int x, int y, const std::u16string& text, int options = 0, const std::vector<int>& dx = {}) {
    std::vector<uint8_t> p;
    for (int v : {0, 0, 0, 0, 1}) Put32(p, uint32_t(v));
    Put32(p, Fl(1)), Put32(p, Fl(1));
    const uint32_t offString = 76, offDx = dx.empty() ? 0 : uint32_t(offString + (text.size() * 2 + 3) / 4 * 4);
    for (int v : {x, y, int(text.size()), int(offString), options, 0, 0, 0, 0, int(offDx)}) Put32(p, uint32_t(v));
    for (char16_t c : text) Put16(p, c);
    while (p.size() + 8 < offDx) p.push_back(0);
    for (int d : dx) Put32(p, uint32_t(d));
    return Raw(84, p);
  }
  Emf& Font(int index, int height, const std::u16string& face, int escapement = 0) {
    std::vector<uint8_t> p;
    for (int v : {index, height, 0, escapement, escapement, 400}) Put32(p, uint32_t(v));
    for (int i = 0; i < 8; ++i) p.push_back(0);
    for (size_t i = 0; i < 32; ++i) Put16(p, i < face.size() ? face[i] : 0);
    return Raw(82, p);
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b;
    const auto frame = [&](int px) { return int32_t(std::lround(px * 2540.0 / dpi_)); };
    Put32(b, 1);
    Put32(b, 108);
    for (int v : {0, 0, w_ - 1, h_ - 1, 0, 0, frame(w_), frame(h_)}) Put32(b, uint32_t(v));
    Put32(b, 0x464D4520);
    Put32(b, 0x10000);
    Put32(b, uint32_t(108 + records_.size() + 20));
    Put32(b, count_ + 2);
    Put16(b, handles_);
    Put16(b, 0);
    for (int v : {0, 0, 0, dpi_ * 10, dpi_ * 10, 254, 254, 0, 0, 0, 254000, 254000}) Put32(b, uint32_t(v));
    b.insert(b.end(), records_.begin(), records_.end());
    for (int v : {14, 20, 0, 16, 20}) Put32(b, uint32_t(v));
    return b;
  }

private:
  static uint32_t Fl(float f) { return uint32_t(F(f)); }
  int w_, h_, dpi_;
  uint16_t handles_;
  uint32_t count_ = 0;
  std::vector<uint8_t> records_;
};

// A packed 24-bit DIB, bottom-up, of rows given top row first as 0xRRGGBB.
inline std::vector<uint8_t> Dib24(int width, const std::vector<std::vector<uint32_t>>& rows) {
  std::vector<uint8_t> b;
  const int height = int(rows.size());
  const int stride = (width * 3 + 3) & ~3;
  for (uint32_t v : {40u, uint32_t(width), uint32_t(height)}) Put32(b, v);
  Put16(b, 1);
  Put16(b, 24);
  for (uint32_t v : {0u, uint32_t(stride * height), 0u, 0u, 0u, 0u}) Put32(b, v);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = rows[size_t(y)][size_t(x)];
      b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c >> 16));
    }
    for (int i = width * 3; i < stride; ++i) b.push_back(0);
  }
  return b;
}

// A packed RLE8 DIB: the 40-byte header, the colour table (0xRRGGBB), then the runs as given.
inline std::vector<uint8_t> Rle8Dib(int width, int height, const std::vector<uint32_t>& table,
                                    const std::vector<uint8_t>& runs) {
  std::vector<uint8_t> b;
  for (uint32_t v : {40u, uint32_t(width), uint32_t(height)}) Put32(b, v);
  Put16(b, 1);
  Put16(b, 8);
  for (uint32_t v : {1u, uint32_t(runs.size()), 0u, 0u, uint32_t(table.size()), 0u}) Put32(b, v);
  for (uint32_t c : table) Put32(b, c);  // blue, green, red, 0
  b.insert(b.end(), runs.begin(), runs.end());
  return b;
}

// ---- drawings of real kinds and hostile ones, shared by the tests and the bench ----

// A diagonal gradient over a 4000 x 4000 page as 1024 strips between the lines x + y = a and
// x + y = b (a, b = k and k + 1 times 8000 / 1024), strip k coloured GradientColour(k): one page
// of ink in all, each strip's box most of the page (55 KB).
inline uint32_t GradientColour(int k) { return Rgb(k / 4, 255 - k / 4, 128); }
inline int GradientEdge(int k) { return k * 8000 / 1024; }
inline std::vector<uint8_t> DiagonalGradient() {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(4000, 4000).Pen(5, 0, 0).Select(0);
  for (int k = 0; k < 1024; ++k) {
    const int a = GradientEdge(k), b = GradientEdge(k + 1);
    wmf.Brush(0, GradientColour(k)).Select(1).Polygon({a, 0, b, 0, 0, b, 0, a}).Delete(1);
  }
  return wmf.Bytes();
}

// 1000 black hatch strips, three pixels wide every four, slanting over a 2000 x 2000 page: strip
// i runs from (c, 0) - (c + 3, 0) to (c + 1000, 2000) - (c + 1003, 2000), c = 4 i - 2000, so that
// pixel (x, y) is white where (x - y div 2) mod 4 is 3 on even rows and 0 on odd ones (24 KB).
inline std::vector<uint8_t> Hatching() {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(2000, 2000).Pen(5, 0, 0).Select(0).Brush(0, 0).Select(1);
  for (int i = 0; i < 1000; ++i) {
    const int c = 4 * i - 2000;
    wmf.Polygon({c, 0, c + 3, 0, c + 1003, 2000, c + 1000, 2000});
  }
  return wmf.Bytes();
}
inline bool HatchingWhite(int x, int y) {
  const int d = ((x - y / 2) % 4 + 4) % 4;
  return y % 2 == 0 ? d == 3 : d == 0;
}

// count filled rectangles (or ellipses) over all of a side x side window.
inline std::vector<uint8_t> FullWindowShapes(int count, int side, bool ellipses = false) {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side).Pen(5, 0, 0).Select(0).Brush(0, Rgb(0, 0, 255)).Select(1);
  for (int i = 0; i < count; ++i) ellipses ? wmf.Ellipse(0, 0, side, side) : wmf.Rectangle(0, 0, side, side);
  return wmf.Bytes();
}

// count polygons of points zigzagging between x 0 and 1 from the top of a side x side window to
// its bottom: next to no ink, every row crossed by every edge.
inline std::vector<uint8_t> ZigzagPolygons(int count, int points, int side) {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side).Pen(5, 0, 0).Select(0).Brush(0, Rgb(0, 0, 255)).Select(1);
  std::vector<int> xy;
  for (int i = 0; i < points; ++i) xy.insert(xy.end(), {i % 2, i % 2 ? side : 0});
  for (int i = 0; i < count; ++i) wmf.Polygon(xy);
  return wmf.Bytes();
}

// points noisy values between rows 20 and 229 across a width x 250 strip.
inline std::vector<int> NoisySeries(int points, int width) {
  std::vector<int> xy;
  uint32_t r = 7;
  for (int k = 0; k < points; ++k) {
    r = r * 1103515245u + 12345u;
    xy.insert(xy.end(), {int(int64_t(k) * (width - 1) / (points - 1)), 20 + int((r >> 8) % 210)});
  }
  return xy;
}

// A noisy series filled down to its base: most of its edges cross each of those rows.
inline std::vector<uint8_t> FilledSeries(int points, int width) {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(width, 250).Pen(5, 0, 0).Select(0).Brush(0, Rgb(0, 0, 255)).Select(1);
  std::vector<int> xy = NoisySeries(points, width);
  xy.insert(xy.end(), {width - 1, 249, 0, 249});
  return wmf.Polygon(xy).Bytes();
}

// A noisy series drawn as one line of a pen penWidth pixels wide.
inline std::vector<uint8_t> StrokedSeries(int points, int width, int penWidth) {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(width, 250).Pen(0, penWidth, Rgb(0, 0, 255)).Select(0);
  return wmf.Polyline(NoisySeries(points, width)).Bytes();
}

// count cubic curves side by side across a side x side picture, each from one edge to the other
// and drawn with a pen of penWidth. turning: each one's control points lie beyond the picture
// so that it runs down, back up and down again, crossing every row three times; otherwise it runs
// straight from top to bottom.
inline std::vector<uint8_t> StrokedCurves(int count, int penWidth, int side, bool turning) {
  Emf emf(side, side);
  emf.Pen(1, 0, penWidth, Rgb(0, 0, 255)).Select(1);
  std::vector<int> xy{0, 0};
  for (int i = 0; i < count; ++i) {
    const int x0 = int(int64_t(i) * side / count), x1 = int(int64_t(i + 1) * side / count);
    const int from = i % 2 ? side - 1 : 0, to = i % 2 ? 0 : side - 1;
    const int c1 = turning ? (i % 2 ? -2 * side : 3 * side) : from, c2 = turning ? (i % 2 ? 3 * side : -2 * side) : to;
    xy.insert(xy.end(), {x0 + (x1 - x0) / 3, c1, x0 + 2 * (x1 - x0) / 3, c2, x1, to});
  }
  return emf.Poly(2, xy).Bytes();  // PolyBezier
}

// count letters "O" of size pixels on a side x side picture, each one pixel right of the one
// before: all of them cross the same rows, their edges among one another's.
inline std::vector<uint8_t> CloseSetLetters(int count, int size, int side) {
  Emf emf(side, side);
  emf.Font(1, -size, u"DejaVu Sans").Select(1);
  return emf.Text(0, side / 2, std::u16string(size_t(count), u'O'), 0, std::vector<int>(size_t(count), 1)).Bytes();
}

// A page of lines of text, each one record of columns letters of size pixels.
inline std::vector<uint8_t> TextPage(int lines, int columns, int size, int width) {
  Emf emf(width, lines * size * 5 / 4 + size);
  emf.Font(1, -size, u"DejaVu Sans").Select(1);
  for (int line = 0; line < lines; ++line) {
    std::u16string text;
    for (int c = 0; c < columns; ++c) text.push_back(c % 7 == 6 ? u' ' : char16_t(u'a' + (line * 5 + c * 3) % 26));
    emf.Text(0, (line + 1) * size * 5 / 4, text);
  }
  return emf.Bytes();
}

// count StretchDIB records of a 2048 x 2048 RLE8 bitmap of nothing but its end code, each over
// all of a side x side window.
inline std::vector<uint8_t> StretchedEndOnlyBitmaps(int count, int side) {
  const std::vector<uint8_t> endOnly = Rle8Dib(2048, 2048, {0x0000FF, 0}, {0, 1});
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side);
  for (int i = 0; i < count; ++i) wmf.StretchDib(0, 0, side, side, 0, 0, 2048, 2048, endOnly);
  return wmf.Bytes();
}

// A letter page in twips (window 12,240 x 15,840, no placeable header) under a gradient of count
// rings, RingColour(0) at the page's edge to RingColour(count - 1) at its centre: nested
// rectangles, or concentric ellipses of which only the outer one reaches the corners (44 bytes a
// ring).
inline uint32_t RingColour(int i, int count) { return Rgb(255 * i / (count - 1), 64, 255 - 255 * i / (count - 1)); }
inline std::vector<uint8_t> TwipsGradient(int count, bool radial) {
  constexpr int kW = 12240, kH = 15840;
  Wmf wmf;
  wmf.MapMode(8).WindowOrg(0, 0).WindowExt(kW, kH).Pen(5, 0, 0).Select(0);
  for (int i = 0; i < count; ++i) {
    wmf.Brush(0, RingColour(i, count)).Select(1);
    if (radial) {
      const int rx = i == 0 ? 9000 : 7500 * (count - i) / (count - 1), ry = i == 0 ? 11000 : 9700 * (count - i) / (count - 1);
      wmf.Ellipse(kW / 2 - rx, kH / 2 - ry, kW / 2 + rx, kH / 2 + ry);
    } else {
      const int dx = i * kW / (2 * count), dy = i * kH / (2 * count);
      wmf.Rectangle(dx, dy, kW - dx, kH - dy);
    }
    wmf.Delete(1);
  }
  return wmf.Bytes();
}

// A letter page in twips (window 12,240 x 15,840, no placeable header) of lines of text, each one
// TextOut record of columns letters, black on the default opaque background; line i's letters
// lie between TwipsLineTop(i) and TwipsLineTop(i + 1).
inline int TwipsLineTop(int i, int lines) { return 720 + i * (15840 - 1440) / lines; }
inline std::vector<uint8_t> TwipsTextPage(int lines, int columns) {
  Wmf wmf;
  const int pitch = (15840 - 1440) / lines;
  wmf.MapMode(8).WindowOrg(0, 0).WindowExt(12240, 15840).Font(-pitch * 2 / 3, "DejaVu Sans").Select(0);
  wmf.Rec(0x012E, {24});  // baseline
  for (int line = 0; line < lines; ++line) {
    std::string text;
    for (int c = 0; c < columns; ++c) text.push_back(c % 7 == 6 ? ' ' : char('a' + (line * 5 + c * 3) % 26));
    wmf.TextOut(720, TwipsLineTop(line, lines) + pitch * 3 / 4, text);
  }
  return wmf.Bytes();
}

// A side x side window with one brush of colour and a region object of each list of rectangles
// (one scan a rectangle, in the order given), each region then filled with the brush when asked.
struct Box {
  int left, top, right, bottom;
};
inline std::vector<uint8_t> FilledRegions(int side, uint32_t colour, const std::vector<std::vector<Box>>& regions,
                                          bool filled = true) {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side).Brush(0, colour);
  for (const std::vector<Box>& boxes : regions) {
    std::vector<uint8_t> p;
    for (int v : {0, 6, 0, 0}) Put16(p, uint32_t(v));  // next in chain, region type, object count
    Put16(p, uint32_t(22 + boxes.size() * 12));
    Put16(p, uint32_t(boxes.size()));
    Put16(p, 4);
    for (int v : {0, 0, side, side}) Put16(p, uint32_t(v));
    for (const Box& b : boxes)
      for (int v : {2, b.top, b.bottom, b.left, b.right, 2}) Put16(p, uint32_t(v));
    wmf.Raw(0x06FF, p);
  }
  for (size_t i = 0; filled && i < regions.size(); ++i) wmf.Rec(0x0228, {int(1 + i), 0});
  return wmf.Bytes();
}

// count full-window shapes of a side x side window filled with a hatched brush on an opaque
// background, or with a 3 x 3 pattern brush.
inline std::vector<uint8_t> PatternedShapes(int count, int side, bool pattern, bool ellipses = false) {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side).Pen(5, 0, 0).Select(0);
  if (pattern) {
    std::vector<uint8_t> p{0, 0, 0, 0};  // style, usage
    const std::vector<uint8_t> dib = Dib24(3, {{0xFF0000, 0, 0}, {0, 0xFF0000, 0}, {0, 0, 0xFF0000}});
    p.insert(p.end(), dib.begin(), dib.end());
    wmf.Raw(0x0142, p);
  } else {
    wmf.Brush(2, Rgb(255, 0, 0), 5);  // diagonal cross hatch
  }
  wmf.Select(1);
  for (int i = 0; i < count; ++i) ellipses ? wmf.Ellipse(0, 0, side, side) : wmf.Rectangle(0, 0, side, side);
  return wmf.Bytes();
}

// squares 8 units wide excluded from the clip across a side x side window, then rectangles
// 10 x 6 drawn under it; alternating: each square excluded just before a rectangle is drawn.
inline std::vector<uint8_t> ExcludedSquares(int squares, int rectangles, int side, bool alternating) {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(side, side).Pen(5, 0, 0).Select(0).Brush(0, Rgb(0, 0, 255)).Select(1);
  const auto square = [&](int i) {
    const int x = int(int64_t(i) * 7919 % (side - 8)), y = int(int64_t(i) * 104729 % (side - 8));
    wmf.Rec(0x0415, {y + 8, x + 8, y, x});
  };
  const auto rectangle = [&](int i) {
    const int x = int(int64_t(i) * 3571 % (side - 10)), y = int(int64_t(i) * 6547 % (side - 6));
    wmf.Rectangle(x, y, x + 10, y + 6);
  };
  for (int i = 0; i < std::max(squares, rectangles); ++i) {
    if (!alternating && i < squares) square(i);
    if (alternating && i < squares) square(i), rectangle(i);
  }
  if (!alternating)
    for (int i = 0; i < rectangles; ++i) rectangle(i);
  return wmf.Bytes();
}

// A bar chart across a width x height window: bar i of bars, BarColour(i), each drawn as a
// rectangle from the top to the bottom clipped by one IntersectClipRect to its height
// (BarTop(i) down), between a SaveDC and a RestoreDC.
inline int BarTop(int i, int height) { return height / 8 + (i * 7919) % (height * 3 / 4); }
inline uint32_t BarColour(int i) { return Rgb(i % 200, 255 - i % 128, 40); }
inline std::vector<uint8_t> ClippedBarChart(int bars, int width, int height) {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(width, height).Pen(5, 0, 0).Select(0);
  for (int i = 0; i < bars; ++i) {
    const int left = i * width / bars, right = (i + 1) * width / bars;
    wmf.Rec(0x001E, {}).Rec(0x0416, {height, right, BarTop(i, height), left});
    wmf.Brush(0, BarColour(i)).Select(1).Rectangle(left, 0, right, height).Delete(1).Rec(0x0127, {-1});
  }
  return wmf.Bytes();
}

// The same chart's bars each drawn from BarTop(i) down with the legend's box, in the top right
// corner, excluded from the clip: SaveDC, ExcludeClipRect, the bar, RestoreDC.
inline void LegendBox(int width, int height, int& left, int& top, int& right, int& bottom) {
  left = width * 3 / 4, top = 50, right = width - 50, bottom = height / 5;
}
inline std::vector<uint8_t> LegendExcludedBarChart(int bars, int width, int height) {
  Wmf wmf;
  wmf.WindowOrg(0, 0).WindowExt(width, height).Pen(5, 0, 0).Select(0);
  int l, t, r, b;
  LegendBox(width, height, l, t, r, b);
  for (int i = 0; i < bars; ++i) {
    const int left = i * width / bars, right = (i + 1) * width / bars;
    wmf.Rec(0x001E, {}).Rec(0x0415, {b, r, t, l});
    wmf.Brush(0, BarColour(i)).Select(1).Rectangle(left, BarTop(i, height), right, height).Delete(1).Rec(0x0127, {-1});
  }
  return wmf.Bytes();
}

// A side x side window, then records that draw nothing (SetBkMode) filling bytes.
inline std::vector<uint8_t> StateOnly(int side, size_t bytes) {
  Wmf wmf;
  wmf.WindowExt(side, side);
  for (size_t i = 0; i < bytes / 8; ++i) wmf.Rec(0x0102, {int(1 + i % 2)});
  return wmf.Bytes();
}

// Nothing but a window extent: a picture of side x side that draws nothing (44 bytes).
inline std::vector<uint8_t> ExtentOnly(int width, int height) {
  Wmf wmf;
  wmf.WindowExt(width, height);
  return wmf.Bytes();
}

}  // namespace mfb
