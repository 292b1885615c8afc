// Old-style (WMF) records played on the shared drawing state.
#include <algorithm>
#include <cstring>

#include "imaging/formats/metafile_player.h"
#include "platform/codepage_1252.h"

namespace {

// Plays a WMF file by turning its records, in file order, into calls on a shared player that holds
// the drawing state, the object table and the clip. KVPlayWmf reads the headers, sets the starting
// window and steps from record to record by their stored sizes, and PlayRecord picks the action
// from the function number. Create records put pens, brushes, fonts and regions into the table
// through AddObject, and later records name them by slot number. Order therefore matters twice:
// state set by one record governs the next, and slot numbers depend on the earlier creates and
// deletes.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

// Parameters of one record, read in 16-bit words.
struct TWmfRecord {
  uint16_t function = 0;
  TMfReader r;
  // The index counts words from the first parameter, after the record's size and function fields,
  // so W(3) reads bytes 6 and 7.
  int16_t W(size_t word) { return r.S16(word * 2); }
  // The index is still in 16-bit words: D(3) covers words 3 and 4, which is bytes 6 to 9.
  uint32_t D(size_t word) { return r.U32(word * 2); }
  size_t Words() const { return r.Size() / 2; }
};

// The lowest free slot takes a new object; a full table drops it.
void AddObject(TMfPlayer& p, const TMfObject& object) {
  // Later records name an object by its slot number, so the search must start from the front: with
  // slots 0 to 3 in use and slot 1 freed, the next object has to become number 1.
  for (auto& slot : p.objects)
    if (slot.kind == TMfObject::okNone) {
      slot = object;
      return;
    }
  // With no gap left, this asks for the slot just past the end; a null answer means the object is
  // dropped.
  if (TMfObject* slot = p.ObjectSlot(p.objects.size())) *slot = object;
}

// Fills a slot for an object that is not played, so that the objects created after it keep the
// numbers the file expects. RegionAt and BrushAt reject its kind.
TMfObject Placeholder() {
  TMfObject o;
  o.kind = TMfObject::okOther;
  return o;
}

// Reads x, y pairs from the given word on: firstWord 1 and count 2 take words 1 to 4. The count
// comes from the file, so it is checked against the record size before memory is reserved. The
// loop stops at the end of the record and may return fewer points than asked; callers that need
// them all check the range first.
std::vector<QPointF> Points(TWmfRecord& rec, size_t firstWord, size_t count) {
  std::vector<QPointF> points;
  if (count > rec.Words()) return points;
  points.reserve(count);
  for (size_t i = 0; i < count && firstWord + 2 * i + 1 < rec.Words(); ++i)
    points.emplace_back(rec.W(firstWord + 2 * i), rec.W(firstWord + 2 * i + 1));
  return points;
}

void CreatePen(TMfPlayer& p, TWmfRecord& rec) {
  TMfObject o;
  o.kind = TMfObject::okPen;
  o.pen.style = rec.r.U16(0);
  // The width is stored as a point whose y half, word 2, is not used; that is why the colour
  // starts at word 3.
  o.pen.width = rec.W(1);
  o.pen.color = MfColor(rec.D(3));
  AddObject(p, o);
}

void CreateBrush(TMfPlayer& p, TWmfRecord& rec) {
  TMfObject o;
  o.kind = TMfObject::okBrush;
  o.brush.style = rec.r.U16(0);
  o.brush.color = MfColor(rec.D(1));
  o.brush.hatch = rec.r.U16(6);
  // Style 3 and styles from 5 up become 0, a solid brush in the colour read above.
  if (o.brush.style == 3 || o.brush.style >= 5) o.brush.style = 0;  // patterns need their own record
  AddObject(p, o);
}

void CreateDibBrush(TMfPlayer& p, TWmfRecord& rec) {
  TMfObject o;
  o.kind = TMfObject::okBrush;
  o.brush.style = 5;
  // The bitmap follows four bytes of other fields. The min keeps the length at zero for a record
  // shorter than that, where a plain subtraction would wrap around.
  o.brush.pattern = p.DecodePattern(rec.r.Bytes(4, rec.r.Size() - std::min<size_t>(4, rec.r.Size())), std::nullopt);
  // An undecodable pattern falls back to a solid brush, and the object is still added so that slot
  // numbers stay in step.
  if (o.brush.pattern.isNull()) o.brush.style = 0;
  AddObject(p, o);
}

void CreateFont(TMfPlayer& p, TWmfRecord& rec) {
  TMfObject o;
  o.kind = TMfObject::okFont;
  o.font.height = rec.W(0);
  o.font.width = rec.W(1);
  o.font.escapement = rec.W(2);
  o.font.weight = rec.W(4);
  // The three flags are single bytes, not words. If they are not all there, the font keeps its
  // defaults.
  const auto flags = rec.r.Bytes(10, 3);
  if (flags.size() == 3) {
    o.font.italic = flags[0];
    o.font.underline = flags[1];
    o.font.strikeOut = flags[2];
  }
  // The face name takes at most 32 bytes and ends at its first zero byte; without a zero, all the
  // bytes are used.
  const auto face = rec.r.Bytes(18, std::min<size_t>(32, rec.r.Size() > 18 ? rec.r.Size() - 18 : 0));
  const std::string bytes(face.begin(), face.end());
  o.font.face = Cp1252ToUtf8(bytes.substr(0, bytes.find('\0')));
  AddObject(p, o);
}

// A WMF region object: its scans as rectangles in logical units, built into bands once for all
// plays of the file.
void CreateRegion(TMfPlayer& p, TWmfRecord& rec) {
  TMfObject o;
  o.kind = TMfObject::okRegion;
  // The key is the record's offset in the file, which KVPlayWmf stores in recordAt before each
  // record. Another play that shares the cache finds the finished region here and skips the
  // parsing.
  if (p.cache) {
    const std::lock_guard hold(p.cache->lock);
    const auto kept = p.cache->regions.find(p.recordAt);
    if (kept != p.cache->regions.end()) {
      o.region = kept->second;
      AddObject(p, o);
      return;
    }
  }
  const int scans = rec.r.U16(10);
  std::vector<QRect> rects;
  size_t at = 22;
  for (int s = 0; s < scans && rec.r.ok; ++s) {
    // Here count is the number of left and right words, not of pairs, so the inner loop steps by
    // two. With count 4 the pairs start at at + 6 and at + 10, and the next scan at at + 16,
    // because the count is stored again after the pairs.
    const int count = rec.r.U16(at);
    const int top = rec.r.S16(at + 2), bottom = rec.r.S16(at + 4);
    for (int i = 0; i + 1 < count && rec.r.ok; i += 2) {
      const int left = rec.r.S16(at + 6 + size_t(i) * 2), right = rec.r.S16(at + 8 + size_t(i) * 2);
      // The reader is checked again after the reads, so values from beyond the record never become
      // a rectangle. Empty and reversed ones are left out.
      if (rec.r.ok && right > left && bottom > top) rects.emplace_back(left, top, right - left, bottom - top);
    }
    at += 8 + size_t(count) * 2;
  }
  o.region = p.BandedRegion(std::move(rects));
  KVCountRegionBuilt();
  // This return comes before the cache and the object table are touched, so a region built by an
  // exhausted player reaches neither.
  if (p.Exhausted()) return;
  if (p.cache) {
    const std::lock_guard hold(p.cache->lock);
    const int64_t n = o.region.rectCount();
    // A region that would push the cache over its rectangle limit is still used in this play; it
    // is just not kept.
    if (p.cache->regionRects + n <= TMfCache::kMaxRegionRects) {
      p.cache->regions.emplace(p.recordAt, o.region);
      p.cache->regionRects += n;
    }
  }
  AddObject(p, o);
}

std::string Text8(std::span<const uint8_t> bytes) {
  const std::string s(bytes.begin(), bytes.end());
  return Cp1252ToUtf8(s.substr(0, s.find('\0')));
}

void ExtTextOut(TMfPlayer& p, TWmfRecord& rec) {
  const double y = rec.W(0), x = rec.W(1);
  const int count = std::max<int>(0, rec.W(2));
  const uint32_t options = rec.r.U16(6);
  size_t at = 8;
  std::optional<QRectF> rect;
  // The rectangle is present only with one of these two flags, and it moves the text from byte 8
  // to byte 16.
  if (options & (kEtoOpaque | kEtoClipped)) {
    rect = QRectF(QPointF(rec.r.S16(8), rec.r.S16(10)), QPointF(rec.r.S16(12), rec.r.S16(14)));
    at = 16;
  }
  const auto bytes = rec.r.Bytes(at, uint64_t(count));
  if (!rec.r.ok) return;
  std::vector<double> dx;
  // Text is padded to a whole word: 5 characters at byte 8 end at 13, so the advances start at
  // byte 14. They are used only if there is one for every character; otherwise dx stays empty.
  const size_t dxAt = at + ((size_t(count) + 1) & ~size_t(1));
  if (rec.r.Size() >= dxAt + size_t(count) * 2)
    for (int i = 0; i < count; ++i) dx.push_back(rec.r.S16(dxAt + size_t(i) * 2));
  p.Text({x, y}, Text8(bytes), dx, options, rect, false);
}

void Blit(TMfPlayer& p, TWmfRecord& rec, bool stretch) {
  const uint32_t rop = rec.D(0);
  // Without a bitmap the record has one reserved word more and nothing after it.
  const size_t plain = stretch ? 11 : 9;
  if (rec.Words() == plain) {
    // Index of the destination height; width, y and x follow it, the reverse of the argument order
    // of PatBlt.
    const int dst = stretch ? 7 : 5;
    p.PatBlt(rec.W(dst + 3), rec.W(dst + 2), rec.W(dst + 1), rec.W(dst), rop);
    return;
  }
  if (stretch) {
    const double hSrc = rec.W(2), wSrc = rec.W(3), ySrc = rec.W(4), xSrc = rec.W(5);
    const double h = rec.W(6), w = rec.W(7), y = rec.W(8), x = rec.W(9);
    p.Bitmap(rec.r.Bytes(20, rec.r.Size() >= 20 ? rec.r.Size() - 20 : 0), std::nullopt, x, y, w, h, xSrc, ySrc,
             wSrc, hSrc, rop, true);
  } else {
    // This form stores no source size, so the destination width and height serve for both, and its
    // bitmap starts at byte 16 instead of 20.
    const double ySrc = rec.W(2), xSrc = rec.W(3), h = rec.W(4), w = rec.W(5), y = rec.W(6), x = rec.W(7);
    p.Bitmap(rec.r.Bytes(16, rec.r.Size() >= 16 ? rec.r.Size() - 16 : 0), std::nullopt, x, y, w, h, xSrc, ySrc, w,
             h, rop, true);
  }
}

void StretchDib(TMfPlayer& p, TWmfRecord& rec) {
  const uint32_t rop = rec.D(0);
  // Word 2 lies between the raster operation and the source size and is not read, so the bitmap
  // starts at byte 22.
  const double hSrc = rec.W(3), wSrc = rec.W(4), ySrc = rec.W(5), xSrc = rec.W(6);
  const double h = rec.W(7), w = rec.W(8), y = rec.W(9), x = rec.W(10);
  p.Bitmap(rec.r.Bytes(22, rec.r.Size() >= 22 ? rec.r.Size() - 22 : 0), std::nullopt, x, y, w, h, xSrc, ySrc, wSrc,
           hSrc, rop, false);
}

void PolyPolygon(TMfPlayer& p, TWmfRecord& rec) {
  const size_t n = rec.r.U16(0);
  if (n > rec.Words()) return;
  std::vector<std::vector<QPointF>> polygons;
  // All the point counts come before the first point. With two polygons of 3 and 4 points, the
  // points start at word 3 and word 9 and end before word 17. One count that runs past the record
  // drops the whole shape, including polygons already read.
  size_t at = 1 + n;
  for (size_t i = 0; i < n; ++i) {
    const size_t count = rec.r.U16((1 + i) * 2);
    if (at + 2 * count > rec.Words()) return;  // points past the record
    polygons.push_back(Points(rec, at, count));
    at += 2 * count;
  }
  p.Polygons(polygons);
}

// Returns null for a slot outside the table or of another kind. The pointer leads into the object
// table, so use it before the table changes.
const QRegion* RegionAt(TMfPlayer& p, size_t index) {
  if (index >= p.objects.size() || p.objects[index].kind != TMfObject::okRegion) return nullptr;
  return &p.objects[index].region;
}

const TMfBrush* BrushAt(TMfPlayer& p, size_t index) {
  if (index >= p.objects.size() || p.objects[index].kind != TMfObject::okBrush) return nullptr;
  return &p.objects[index].brush;
}

// False ends the playing.
bool PlayRecord(TMfPlayer& p, TWmfRecord& rec) {
  // Parameters are stored in reverse order of the drawing call: y comes before x, and a rectangle
  // is bottom, right, top, left, hence the falling word indexes.
  switch (rec.function) {
    case 0x0000: return false;
    case 0x0201: p.st.bkColor = MfColor(rec.D(0)); break;
    case 0x0102: p.st.bkMode = rec.W(0); break;
    case 0x0103: p.st.mapMode = rec.W(0); p.MappingChanged(); break;
    case 0x0104: p.st.rop2 = rec.W(0); break;
    case 0x0106: p.st.polyFillMode = rec.W(0); break;
    case 0x0209: p.st.textColor = MfColor(rec.D(0)); break;
    case 0x012E: p.st.textAlign = rec.r.U16(0); break;
    case 0x020B: p.st.windowOrg = QPointF(rec.W(1), rec.W(0)); p.MappingChanged(); break;
    case 0x020C: p.st.windowExt = QPointF(rec.W(1), rec.W(0)); p.MappingChanged(); break;
    case 0x020D: p.st.viewportOrg = QPointF(rec.W(1), rec.W(0)); break;
    case 0x020E: p.st.viewportExt = QPointF(rec.W(1), rec.W(0)); break;
    case 0x020F: p.st.windowOrg += QPointF(rec.W(1), rec.W(0)); p.MappingChanged(); break;
    case 0x0410: {
      // Each divisor precedes its multiplier, y before x. An x extent of 1000 with xn 1 and xd 2
      // becomes 500; if either divisor is zero, both extents stay.
      const double yd = rec.W(0), yn = rec.W(1), xd = rec.W(2), xn = rec.W(3);
      if (xd != 0 && yd != 0) p.st.windowExt = QPointF(p.st.windowExt.x() * xn / xd, p.st.windowExt.y() * yn / yd);
      p.MappingChanged();
      break;
    }
    case 0x0213: p.LineTo(QPointF(rec.W(1), rec.W(0))); break;
    case 0x0214: p.MoveTo(QPointF(rec.W(1), rec.W(0))); break;
    case 0x0415: p.ExcludeClipRect(rec.W(3), rec.W(2), rec.W(1), rec.W(0)); break;
    case 0x0416: p.IntersectClipRect(rec.W(3), rec.W(2), rec.W(1), rec.W(0)); break;
    case 0x0220: p.OffsetClip(rec.W(1), rec.W(0)); break;
    case 0x0817:
    case 0x081A:
    case 0x0830:
      // Arc, pie and chord share one layout and differ only in the first argument. Words 3 and 2
      // give the start point, words 1 and 0 the end point.
      p.ArcShape(rec.function == 0x0817 ? 0 : rec.function == 0x081A ? 1 : 2, rec.W(7), rec.W(6), rec.W(5), rec.W(4),
                 QPointF(rec.W(3), rec.W(2)), QPointF(rec.W(1), rec.W(0)));
      break;
    case 0x0418: p.Ellipse(rec.W(3), rec.W(2), rec.W(1), rec.W(0)); break;
    case 0x041B: p.Rectangle(rec.W(3), rec.W(2), rec.W(1), rec.W(0)); break;
    case 0x061C: p.RoundRect(rec.W(5), rec.W(4), rec.W(3), rec.W(2), rec.W(1), rec.W(0)); break;
    case 0x061D: p.PatBlt(rec.W(5), rec.W(4), rec.W(3), rec.W(2), rec.D(0)); break;
    case 0x001E: p.SaveDC(); break;
    case 0x0127: p.RestoreDC(rec.W(0)); break;
    case 0x041F: p.SetPixel(QPointF(rec.W(3), rec.W(2)), MfColor(rec.D(0))); break;
    case 0x0521: {
      const int count = std::max<int>(0, rec.W(0));
      const auto bytes = rec.r.Bytes(2, uint64_t(count));
      // The position follows the padded text: 5 characters from byte 2 take 6 bytes, so y is at
      // byte 8 and x at byte 10.
      const size_t at = 2 + ((size_t(count) + 1) & ~size_t(1));
      if (!rec.r.ok) break;
      const double y = rec.r.S16(at), x = rec.r.S16(at + 2);
      if (rec.r.ok) p.Text({x, y}, Text8(bytes), {}, 0, std::nullopt, false);
      break;
    }
    case 0x0A32: ExtTextOut(p, rec); break;
    case 0x0324:
    case 0x0325: {
      const size_t count = rec.r.U16(0);
      if (1 + 2 * count > rec.Words()) break;  // points past the record
      const auto points = Points(rec, 1, count);
      if (rec.function == 0x0324)
        p.Polygons({points});
      else
        p.Polylines({points});
      break;
    }
    case 0x0538: PolyPolygon(p, rec); break;
    case 0x012D: p.SelectObject(rec.r.U16(0)); break;
    case 0x01F0: p.DeleteObject(rec.r.U16(0)); break;
    case 0x02FA: CreatePen(p, rec); break;
    case 0x02FB: CreateFont(p, rec); break;
    case 0x02FC: CreateBrush(p, rec); break;
    case 0x0142: CreateDibBrush(p, rec); break;
    case 0x06FF: CreateRegion(p, rec); break;
    case 0x01F9:
    case 0x00F7: AddObject(p, Placeholder()); break;
    case 0x012C: {
      const QRegion* region = RegionAt(p, rec.r.U16(0));
      if (region) p.SetClip(p.DeviceRegion(*region), kRgnCopy);
      break;
    }
    case 0x0228:
    case 0x0429: {
      const QRegion* region = RegionAt(p, rec.r.U16(0));
      const TMfBrush* brush = BrushAt(p, rec.r.U16(2));
      if (!region || !brush) break;
      const QRegion device = p.DeviceRegion(*region);
      if (rec.function == 0x0228)
        p.FillRegion(device, *brush);
      else
        p.FrameRegion(device, *brush, rec.W(3), rec.W(2));
      break;
    }
    case 0x012B:
      if (const QRegion* region = RegionAt(p, rec.r.U16(0))) p.FillRegion(p.DeviceRegion(*region), p.st.brush);
      break;
    case 0x012A:
      if (const QRegion* region = RegionAt(p, rec.r.U16(0))) p.InvertRegion(p.DeviceRegion(*region));
      break;
    case 0x0940: Blit(p, rec, false); break;
    case 0x0B41: Blit(p, rec, true); break;
    case 0x0F43: StretchDib(p, rec); break;
    default: break;  // other records are skipped by their size
  }
  return true;
}

}  // namespace

void KVPlayWmf(std::span<const uint8_t> data, TMfPlayer& player) {
  TMfReader file(data);
  size_t start = 0;
  player.wmf = true;
  if (file.U32(0) == kPlaceableKey) {
    start = 22;
    // The bounding box sets the first window. The differences are taken as int, so corners far
    // apart do not overflow 16 bits.
    const int16_t left = file.S16(6), top = file.S16(8), right = file.S16(10), bottom = file.S16(12);
    player.st.windowOrg = QPointF(left, top);
    player.st.windowExt = QPointF(right - left, bottom - top);
  } else {
    player.st.windowExt = QPointF(player.Box().width(), player.Box().height());
  }
  // The header size is in words: 9 words make 18 bytes, so the first record is at byte 18, or at
  // 40 after the 22-byte placeable header.
  const size_t headerWords = file.U16(start + 2);
  const size_t objectCount = file.U16(start + 10);
  if (!file.ok || headerWords < 9) return;
  player.objectLimit = objectCount;
  player.MappingChanged();
  size_t at = start + headerWords * 2;
  while (at + 6 <= data.size() && !player.Stopped()) {
    // Held in 64 bits so that doubling a huge size cannot wrap. The minimum of 3 words keeps the
    // parameter length from going negative and makes each step move forward.
    const uint64_t words = file.U32(at);
    // A size below the record's own fields or past the data ends the playing.
    if (words < 3 || words * 2 > data.size() - at) return;
    TWmfRecord rec{file.U16(at + 4), TMfReader(data.subspan(at + 6, static_cast<size_t>(words * 2 - 6)))};
    // Must be set before the record is played, since CreateRegion uses it as its cache key.
    player.recordAt = at;
    const uint64_t paid = player.Payments();
    if (!PlayRecord(player, rec)) return;
    // A changed payment count marks a record that cost the player something; only the bytes of
    // such records are added to the totals.
    if (player.Payments() != paid) {
      player.drawnBytes += int64_t(words * 2);
      if (KVWmfIsText(rec.function)) player.drawnTextBytes += int64_t(words * 2);
    }
    at += static_cast<size_t>(words * 2);
  }
}
