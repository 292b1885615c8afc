// Enhanced (EMF) records played on the shared drawing state.
#include <algorithm>
#include <cmath>

#include "imaging/formats/metafile_player.h"
#include "platform/codepage_1252.h"

namespace {

// Plays the records of an enhanced metafile in file order on a TMfPlayer. KVPlayEmf reads the
// header, sets the player's outer transform from the picture's frame or bounds to its box, then
// cuts the data into records and hands each to PlayRecord, which reads fields at fixed offsets and
// calls the player or changes its state st. Objects made by create records stay in numbered slots
// for later records to select, so the order of records matters. Variable-length data are checked
// against the record's own size before use.
constexpr uint32_t kMaxHandles = 65536;

// Offsets count from the start of the record, so the first field after type and size is at 8.
struct TEmfRecord {
  uint32_t type = 0;
  TMfReader r;  // the whole record, its type and size included
  int32_t I(size_t at) { return r.S32(at); }
  uint32_t U(size_t at) { return r.U32(at); }
  QPointF P(size_t at) { return QPointF(I(at), I(at + 4)); }
};

TMfObject* Slot(TMfPlayer& p, uint32_t index) { return p.ObjectSlot(index); }

// Points of a poly record: 32-bit or 16-bit pairs; empty when the count runs past the record.
std::vector<QPointF> Points(TEmfRecord& rec, size_t at, uint64_t count, bool small) {
  std::vector<QPointF> points;
  // The product is taken in 64 bits: in 32 bits a count of 0x20000000 times 8 would wrap to 0 and
  // pass the next test.
  const uint64_t size = count * (small ? 4 : 8);
  // Testing at first keeps the subtraction from wrapping, and both tests come before reserve, so a
  // false count allocates nothing.
  if (at > rec.r.Size() || size > rec.r.Size() - at) return points;
  points.reserve(static_cast<size_t>(count));
  for (size_t i = 0; i < count; ++i) {
    if (small)
      points.emplace_back(rec.r.S16(at + i * 4), rec.r.S16(at + i * 4 + 2));
    else
      points.push_back(rec.P(at + i * 8));
  }
  return points;
}

void Poly(TMfPlayer& p, TEmfRecord& rec, bool small) {
  // Type 87 becomes 4, a polyline.
  const uint32_t base = rec.type >= 85 ? rec.type - 83 : rec.type;  // the 16-bit records follow the same order
  const auto points = Points(rec, 28, rec.U(24), small);
  if (points.empty()) return;
  switch (base) {
    case 2: p.PolyBezier(points, false); break;
    case 3: p.Polygons({points}); break;
    case 4: p.Polylines({points}); break;
    case 5: p.PolyBezier(points, true); break;
    case 6: p.PolylineTo(points); break;
    default: break;
  }
}

void PolyPoly(TMfPlayer& p, TEmfRecord& rec, bool small) {
  const uint64_t n = rec.U(24), total = rec.U(28);
  if (n * 4 > rec.r.Size()) return;
  // The counts of the shapes come before the points: with n = 2 they stand at 32 and 36, and the
  // points start at 40.
  const auto points = Points(rec, 32 + size_t(n) * 4, total, small);
  // Points returns an empty list when total runs past the record, which shows here as a mismatch.
  if (points.size() != total) return;
  std::vector<std::vector<QPointF>> shapes;
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t count = rec.U(32 + i * 4);
    // at never passes points.size(), so the subtraction cannot wrap, and shapes already collected
    // are dropped with the record.
    if (count > points.size() - at) return;  // counts past the points
    shapes.emplace_back(points.begin() + long(at), points.begin() + long(at + count));
    at += static_cast<size_t>(count);
  }
  const bool polygon = rec.type == 8 || rec.type == 91;
  if (polygon)
    p.Polygons(shapes);
  else
    p.Polylines(shapes);
}

void PolyDraw(TMfPlayer& p, TEmfRecord& rec, bool small) {
  const uint64_t count = rec.U(24);
  const auto points = Points(rec, 28, count, small);
  if (points.size() != count || count == 0) return;
  // One type byte per point follows the points: after 3 small points they start at 28 + 12 = 40.
  const auto types = rec.r.Bytes(28 + size_t(count) * (small ? 4 : 8), count);
  if (rec.r.ok) p.PolyDraw(points, types);
}

// A RGNDATA block as a region of target pixels.
std::optional<QRegion> Region(TMfPlayer& p, TEmfRecord& rec, size_t at, uint64_t size) {
  TMfReader data(rec.r.Bytes(at, size));
  if (!rec.r.ok || size < 32) return std::nullopt;
  const uint64_t count = data.U32(8);
  // The block has a 32-byte header and 16 bytes per rectangle, so 64 bytes hold at most 2. The
  // size test above has to come first, or size - 32 would wrap.
  if (count > (size - 32) / 16) return std::nullopt;
  std::vector<QRect> rects;
  rects.reserve(size_t(count));
  for (size_t i = 0; i < count; ++i) {
    const size_t r = 32 + i * 16;
    // Region rectangles are already in the metafile's device units, so they go through outer
    // alone, not through the window, viewport or world.
    const QPointF a = TMfPlayer::Clamp(p.outer.map(QPointF(data.S32(r), data.S32(r + 4))));
    const QPointF b = TMfPlayer::Clamp(p.outer.map(QPointF(data.S32(r + 8), data.S32(r + 12))));
    rects.push_back(QRectF(a, b).normalized().toRect());
  }
  QRegion region = p.BandedRegion(std::move(rects));
  // No region, rather than an empty one, makes RegionRecord leave the clip and the picture alone.
  if (p.Exhausted()) return std::nullopt;
  return region;
}

QImage PatternOf(TMfPlayer& p, TEmfRecord& rec, size_t bmiField, size_t bitsField) {
  // Each field pair holds an offset from the start of the record, then a size in bytes.
  const auto header = rec.r.Bytes(rec.U(bmiField), rec.U(bmiField + 4));
  const auto pixels = rec.r.Bytes(rec.U(bitsField), rec.U(bitsField + 4));
  if (!rec.r.ok || header.empty()) return {};
  return p.DecodePattern(header, pixels);
}

void DrawDib(TMfPlayer& p, TEmfRecord& rec, size_t bmiField, size_t bitsField, double x, double y, double w,
             double h, double xs, double ys, double ws, double hs, uint32_t rop, bool topDown) {
  const auto header = rec.r.Bytes(rec.U(bmiField), rec.U(bmiField + 4));
  const auto pixels = rec.r.Bytes(rec.U(bitsField), rec.U(bitsField + 4));
  if (!rec.r.ok) return;
  // A record without a bitmap applies its raster operation to the destination rectangle alone.
  if (header.empty()) {
    p.PatBlt(x, y, w, h, rop);
    return;
  }
  p.Bitmap(header, pixels, x, y, w, h, xs, ys, ws, hs, rop, topDown);
}

void CreateFont(TMfPlayer& p, TEmfRecord& rec) {
  TMfObject* slot = Slot(p, rec.U(8));
  if (!slot) return;
  // The font is built apart and stored whole, so nothing of an object that held the slot before
  // remains.
  TMfObject o;
  o.kind = TMfObject::okFont;
  o.font.height = rec.I(12);
  o.font.width = rec.I(16);
  o.font.escapement = rec.I(20);
  o.font.weight = rec.I(28);
  const auto flags = rec.r.Bytes(32, 3);
  if (flags.size() == 3) {
    o.font.italic = flags[0];
    o.font.underline = flags[1];
    o.font.strikeOut = flags[2];
  }
  QString face;
  // The name has at most 32 UTF-16 units and ends early at a zero or at the end of the record.
  for (size_t i = 0; i < 32; ++i) {
    const uint16_t c = rec.r.U16(40 + i * 2);
    if (!rec.r.ok || c == 0) break;
    face += QChar(c);
  }
  // A record cut short still makes a font from what was read, so the failed reads are forgiven.
  rec.r.ok = true;
  o.font.face = face.toStdString();
  *slot = o;
}

void CreatePen(TMfPlayer& p, TEmfRecord& rec, bool extended) {
  TMfObject* slot = Slot(p, rec.U(8));
  if (!slot) return;
  TMfObject o;
  o.kind = TMfObject::okPen;
  if (extended) {
    o.pen.style = rec.U(28);
    o.pen.width = rec.U(32);
    o.pen.color = MfColor(rec.U(40));
    if (!(o.pen.style & 0x10000)) o.pen.width = 0;  // cosmetic pens are one pixel
    // The low four bits hold the line style, and 5 is the null pen: 0x10200 becomes 0x10205.
    if (rec.U(36) == 1) o.pen.style = (o.pen.style & ~0xFu) | 5;  // a null brush draws nothing
  } else {
    o.pen.style = rec.U(12);
    // The width is stored as a point of which x alone counts; its y at 20 is skipped, hence the
    // colour at 24.
    o.pen.width = rec.I(16);
    o.pen.color = MfColor(rec.U(24));
  }
  *slot = o;
}

void CreateBrush(TMfPlayer& p, TEmfRecord& rec) {
  TMfObject* slot = Slot(p, rec.U(8));
  if (!slot) return;
  TMfObject o;
  o.kind = TMfObject::okBrush;
  o.brush.style = rec.U(12);
  o.brush.color = MfColor(rec.U(16));
  o.brush.hatch = rec.U(20);
  // Style 3 and those from 5 up ask for a pattern that this record does not supply, so they become
  // solid; 0, 1, 2 and 4 are kept.
  if (o.brush.style == 3 || o.brush.style >= 5) o.brush.style = 0;
  *slot = o;
}

void CreateDibBrush(TMfPlayer& p, TEmfRecord& rec) {
  TMfObject* slot = Slot(p, rec.U(8));
  if (!slot) return;
  TMfObject o;
  o.kind = TMfObject::okBrush;
  o.brush.pattern = PatternOf(p, rec, 16, 24);
  // Without a usable pattern the brush turns solid, in the colour a new TMfObject starts with.
  o.brush.style = o.brush.pattern.isNull() ? 0 : 5;
  *slot = o;
}

void SelectObject(TMfPlayer& p, uint32_t index) {
  // The top bit marks a stock object and the rest is its number: 0x80000005 selects stock object
  // 5.
  if (index & 0x80000000u)
    p.SelectStock(index & 0x7FFFFFFF);
  else
    p.SelectObject(index);
}

void ExtTextOut(TMfPlayer& p, TEmfRecord& rec, bool wide) {
  const QPointF ref = rec.P(36);
  // A longer string is cut to 8192 characters, not refused, which bounds the text built from one
  // record.
  const uint64_t count = std::min<uint32_t>(rec.U(44), 8192);
  const uint32_t offString = rec.U(48), options = rec.U(52), offDx = rec.U(72);
  std::optional<QRectF> rect;
  if (options & (kEtoOpaque | kEtoClipped)) rect = QRectF(rec.P(56), rec.P(64));
  const auto bytes = rec.r.Bytes(offString, count * (wide ? 2 : 1));
  if (!rec.r.ok) return;
  std::string text;
  if (wide) {
    QString s;
    // The units are UTF-16, low byte first: bytes 0x41, 0x00 give U+0041.
    for (size_t i = 0; i < count; ++i) s += QChar(uint16_t(bytes[i * 2] | bytes[i * 2 + 1] << 8));
    text = s.toStdString();
  } else {
    text = Cp1252ToUtf8(std::string(bytes.begin(), bytes.end()));
  }
  std::vector<double> dx;
  const size_t step = (options & 0x2000) ? 8 : 4;  // ETO_PDY: x and y advances
  // The advances are taken all or none: if count of them do not fit in the record, dx stays empty
  // and the text is still drawn. With a step of 8 just the x advances are read.
  if (offDx && offDx <= rec.r.Size() && (rec.r.Size() - offDx) / step >= count)
    for (size_t i = 0; i < count; ++i) dx.push_back(rec.I(offDx + i * step));
  p.Text(ref, text, dx, options, rect, false);
}

void SmallTextOut(TMfPlayer& p, TEmfRecord& rec) {
  const QPointF ref = rec.P(8);
  const uint64_t count = std::min<uint32_t>(rec.U(16), 8192);
  const uint32_t options = rec.U(20);
  std::optional<QRectF> rect;
  size_t at = 36;
  // Option 0x100 says that no rectangle is stored, so the text starts at 36; otherwise 16 bytes of
  // rectangle push it to 52.
  if (!(options & 0x100)) {
    rect = QRectF(rec.P(36), rec.P(44));
    at = 52;
  }
  // Option 0x200 stores one byte per character instead of two.
  const bool small = options & 0x200;
  const auto bytes = rec.r.Bytes(at, count * (small ? 1 : 2));
  if (!rec.r.ok) return;
  std::string text;
  if (small) {
    text = Cp1252ToUtf8(std::string(bytes.begin(), bytes.end()));
  } else {
    QString s;
    for (size_t i = 0; i < count; ++i) s += QChar(uint16_t(bytes[i * 2] | bytes[i * 2 + 1] << 8));
    text = s.toStdString();
  }
  p.Text(ref, text, {}, options, rect, false);
}

QTransform XForm(TEmfRecord& rec, size_t at) {
  return QTransform(rec.r.F32(at), rec.r.F32(at + 4), rec.r.F32(at + 8), rec.r.F32(at + 12), rec.r.F32(at + 16),
                    rec.r.F32(at + 20));
}

bool Finite(const QTransform& t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) && std::isfinite(t.m22()) &&
         std::isfinite(t.dx()) && std::isfinite(t.dy());
}

void ModifyWorld(TMfPlayer& p, TEmfRecord& rec) {
  const QTransform x = XForm(rec, 8);
  // A NaN or infinity would spread into later mapping through the world transform, so such a
  // record changes nothing.
  if (!Finite(x)) return;
  switch (rec.U(32)) {
    case 1: p.st.world = QTransform(); break;
    // QTransform applies the left factor first. With a world that moves by 10 and an x that
    // doubles, mode 2 takes 1 to 2 + 10 = 12, mode 3 takes it to 11 * 2 = 22.
    case 2: p.st.world = x * p.st.world; break;
    case 3: p.st.world = p.st.world * x; break;
    case 4: p.st.world = x; break;
    default: break;
  }
  p.MappingChanged();
}

void RegionRecord(TMfPlayer& p, TEmfRecord& rec) {
  if (rec.type == 75) {
    const uint32_t size = rec.U(8);
    const int32_t mode = rec.I(12);
    // An empty block with kRgnCopy removes the clip; with another mode Region finds it too short
    // and the clip stays.
    if (size == 0 && mode == kRgnCopy) {
      p.SetClip(std::nullopt, kRgnCopy);
      return;
    }
    if (auto region = Region(p, rec, 16, size)) p.SetClip(region, mode);
    return;
  }
  const uint32_t size = rec.U(24);
  // The region follows the record's own fields: 71 has a brush at 28, 72 adds the frame's width
  // and height at 32 and 36, and 73 and 74 have neither.
  const size_t at = rec.type == 71 ? 32 : rec.type == 72 ? 40 : 28;
  const auto region = Region(p, rec, at, size);
  if (!region) return;
  const TMfBrush* brush = nullptr;
  if (rec.type == 71 || rec.type == 72) {
    const uint32_t index = rec.U(28);
    // A slot that holds something other than a brush makes the record do nothing.
    if (index < p.objects.size() && p.objects[index].kind == TMfObject::okBrush) brush = &p.objects[index].brush;
    if (!brush) return;
  }
  if (rec.type == 71) p.FillRegion(*region, *brush);
  if (rec.type == 72) p.FrameRegion(*region, *brush, rec.I(32), rec.I(36));
  if (rec.type == 73) p.InvertRegion(*region);
  if (rec.type == 74) p.FillRegion(*region, p.st.brush);
}

void PlayRecord(TMfPlayer& p, TEmfRecord& rec) {
  switch (rec.type) {
    case 2: case 3: case 4: case 5: case 6: Poly(p, rec, false); break;
    case 85: case 86: case 87: case 88: case 89: Poly(p, rec, true); break;
    case 7: case 8: PolyPoly(p, rec, false); break;
    case 90: case 91: PolyPoly(p, rec, true); break;
    case 56: PolyDraw(p, rec, false); break;
    case 92: PolyDraw(p, rec, true); break;
    // Changes to the window, viewport, map mode or world are each followed by MappingChanged; a
    // new case that alters them needs the same.
    case 9: p.st.windowExt = rec.P(8); p.MappingChanged(); break;
    case 10: p.st.windowOrg = rec.P(8); p.MappingChanged(); break;
    case 11: p.st.viewportExt = rec.P(8); p.MappingChanged(); break;
    case 12: p.st.viewportOrg = rec.P(8); p.MappingChanged(); break;
    case 15: p.SetPixel(rec.P(8), MfColor(rec.U(16))); break;
    case 17: p.st.mapMode = rec.I(8); p.MappingChanged(); break;
    case 18: p.st.bkMode = rec.I(8); break;
    case 19: p.st.polyFillMode = rec.I(8); break;
    case 20: p.st.rop2 = rec.I(8); break;
    case 22: p.st.textAlign = rec.U(8); break;
    case 24: p.st.textColor = MfColor(rec.U(8)); break;
    case 25: p.st.bkColor = MfColor(rec.U(8)); break;
    case 26: p.OffsetClip(rec.I(8), rec.I(12)); break;
    case 27: p.MoveTo(rec.P(8)); break;
    case 29: p.ExcludeClipRect(rec.I(8), rec.I(12), rec.I(16), rec.I(20)); break;
    case 30: p.IntersectClipRect(rec.I(8), rec.I(12), rec.I(16), rec.I(20)); break;
    case 31:
    case 32: {
      const double xn = rec.I(8), xd = rec.I(12), yn = rec.I(16), yd = rec.I(20);
      // A zero divisor would make the extent infinite or NaN, so the record is skipped. Otherwise
      // an extent of 100 scaled by 1 / 2 becomes 50.
      if (xd == 0 || yd == 0) break;
      QPointF& ext = rec.type == 31 ? p.st.viewportExt : p.st.windowExt;
      ext = QPointF(ext.x() * xn / xd, ext.y() * yn / yd);
      p.MappingChanged();
      break;
    }
    case 33: p.SaveDC(); break;
    case 34: p.RestoreDC(rec.I(8)); break;
    case 35: {
      const QTransform x = XForm(rec, 8);
      if (Finite(x)) p.st.world = x;
      p.MappingChanged();
      break;
    }
    case 36: ModifyWorld(p, rec); break;
    case 37: SelectObject(p, rec.U(8)); break;
    case 38: CreatePen(p, rec, false); break;
    case 95: CreatePen(p, rec, true); break;
    case 39: CreateBrush(p, rec); break;
    case 93: case 94: CreateDibBrush(p, rec); break;
    case 82: CreateFont(p, rec); break;
    // A palette is not kept, but its slot is marked okOther, so a record that names it does not
    // find a brush there.
    case 49:
      if (TMfObject* slot = Slot(p, rec.U(8))) slot->kind = TMfObject::okOther;
      break;
    case 40: p.DeleteObject(rec.U(8)); break;
    case 41: p.AngleArc(rec.P(8), rec.U(16), rec.r.F32(20), rec.r.F32(24)); break;
    case 42: p.Ellipse(rec.I(8), rec.I(12), rec.I(16), rec.I(20)); break;
    case 43: p.Rectangle(rec.I(8), rec.I(12), rec.I(16), rec.I(20)); break;
    case 44: p.RoundRect(rec.I(8), rec.I(12), rec.I(16), rec.I(20), rec.I(24), rec.I(28)); break;
    // 45 is an arc, 46 a chord and 47 a pie; 55 is an arc too, with the last argument true.
    case 45: case 46: case 47: case 55:
      p.ArcShape(rec.type == 47 ? 1 : rec.type == 46 ? 2 : 0, rec.I(8), rec.I(12), rec.I(16), rec.I(20), rec.P(24),
                 rec.P(32), rec.type == 55);
      break;
    case 54: p.LineTo(rec.P(8)); break;
    case 57: p.st.clockwise = rec.I(8) == 2; break;
    case 59: p.BeginPath(); break;
    case 60: p.EndPath(); break;
    case 61: p.CloseFigure(); break;
    // The first argument stands for the outline and the second for the inside: 62 fills, 63 does
    // both, 64 strokes.
    case 62: p.FillPath(false, true); break;
    case 63: p.FillPath(true, true); break;
    case 64: p.FillPath(true, false); break;
    case 67: p.SelectClipPath(rec.I(8)); break;
    case 68: p.AbortPath(); break;
    case 71: case 72: case 73: case 74: case 75: RegionRecord(p, rec); break;
    // This record has no source extent of its own, so the destination's at 32 and 36 serves for
    // both and nothing is stretched.
    case 76:
      DrawDib(p, rec, 84, 92, rec.I(24), rec.I(28), rec.I(32), rec.I(36), rec.I(44), rec.I(48), rec.I(32), rec.I(36),
              rec.U(40), true);
      break;
    case 77:
      DrawDib(p, rec, 84, 92, rec.I(24), rec.I(28), rec.I(32), rec.I(36), rec.I(44), rec.I(48), rec.I(100),
              rec.I(104), rec.U(40), true);
      break;
    // The extent at 40 and 44 is the source's and is used for the destination too; the operation
    // is a plain copy. Here and in 81 the source rectangle counts from the bottom row.
    case 80:
      DrawDib(p, rec, 48, 56, rec.I(24), rec.I(28), rec.I(40), rec.I(44), rec.I(32), rec.I(36), rec.I(40), rec.I(44),
              0x00CC0020, false);
      break;
    case 81:
      DrawDib(p, rec, 48, 56, rec.I(24), rec.I(28), rec.I(72), rec.I(76), rec.I(32), rec.I(36), rec.I(40), rec.I(44),
              rec.U(68), false);
      break;
    case 83: ExtTextOut(p, rec, false); break;
    case 84: ExtTextOut(p, rec, true); break;
    case 108: SmallTextOut(p, rec); break;
    default: break;  // other records and comments (EMF+ among them) are skipped by their size
  }
}

}  // namespace

void KVPlayEmf(std::span<const uint8_t> data, TMfPlayer& player) {
  TMfReader file(data);
  const uint64_t headerSize = file.U32(4);
  // The fields read below end at byte 88, so a shorter header is refused.
  if (!file.ok || headerSize < 88 || headerSize > data.size()) return;
  const double frameL = file.S32(24), frameT = file.S32(28), frameR = file.S32(32), frameB = file.S32(36);
  const double devW = file.S32(72), devH = file.S32(76), mmW = file.S32(80), mmH = file.S32(84);
  double x0, y0, w, h;
  // The frame is in hundredths of a millimetre. On a device of 1920 pixels and 480 mm, 4 pixels
  // per mm, a frame from 0 to 21000 is 210 * 4 = 840 wide.
  if (devW > 0 && devH > 0 && mmW > 0 && mmH > 0 && frameR > frameL && frameB > frameT) {
    player.pixelsPerMmX = devW / mmW;
    player.pixelsPerMmY = devH / mmH;
    x0 = frameL / 100 * player.pixelsPerMmX;
    y0 = frameT / 100 * player.pixelsPerMmY;
    w = (frameR - frameL) / 100 * player.pixelsPerMmX;
    h = (frameB - frameT) / 100 * player.pixelsPerMmY;
  } else {
    x0 = file.S32(8);
    y0 = file.S32(12);
    // The bounds include their last pixel: 0 to 99 is 100 wide.
    w = double(file.S32(16)) - x0 + 1;
    h = double(file.S32(20)) - y0 + 1;
  }
  // This has to come before the scales below, which divide by w and h.
  if (!(w > 0) || !(h > 0)) return;
  const QRect& box = player.Box();
  // Read from left to right: the picture's corner moves to the origin, its size is scaled to the
  // box, and the result moves to the box's corner.
  player.outer = QTransform::fromTranslate(-x0, -y0) * QTransform::fromScale(box.width() / w, box.height() / h) *
                 QTransform::fromTranslate(box.x(), box.y());
  player.objectLimit = std::min<uint32_t>(file.U16(56), kMaxHandles);
  player.MappingChanged();
  size_t at = static_cast<size_t>(headerSize);
  while (at + 8 <= data.size() && !player.Stopped()) {
    const uint32_t type = file.U32(at);
    const uint64_t size = file.U32(at + 4);
    // A size below the record's own fields, not a multiple of 4, or past the data ends the playing.
    if (size < 8 || size % 4 != 0 || size > data.size() - at) return;
    if (type == 14) return;
    // The reader sees this record alone, so an offset inside it cannot reach the next one.
    TEmfRecord rec{type, TMfReader(data.subspan(at, static_cast<size_t>(size)))};
    player.recordAt = at;
    const uint64_t paid = player.Payments();
    PlayRecord(player, rec);
    // A record counts as drawing when it made a payment, which holds in a measuring play as well.
    if (player.Payments() != paid) {
      player.drawnBytes += int64_t(size);
      if (KVEmfIsText(type)) player.drawnTextBytes += int64_t(size);
    }
    at += static_cast<size_t>(size);
  }
}
