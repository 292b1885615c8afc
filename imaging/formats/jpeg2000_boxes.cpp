// The colour box of a JP2 file's header, read before the codec decodes the file.
#include <algorithm>
#include <limits>

#include "imaging/formats/jpeg2000_internal.h"

namespace {

// The largest colour box taken (an ICC profile).
constexpr int64_t kMaxColourBox = int64_t(1) << 24;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct TBox {
  uint32_t type = 0;
  int64_t content = 0;  // position of the content
  int64_t end = 0;      // position after the box
};

constexpr uint32_t Tag(const char (&t)[5]) { return uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | uint32_t(t[3]); }

// The box at pos, which must end by limit; false when there is none.
bool ReadBox(TStream& s, int64_t pos, int64_t limit, TBox& box) {
  uint8_t h[16];
  if (limit - pos < 8) return false;
  s.SetPosition(pos);
  if (s.Read(h, 8) != 8) return false;
  uint64_t length = Be32(h);
  int64_t header = 8;
  if (length == 1) {
    if (limit - pos < 16 || s.Read(h + 8, 8) != 8) return false;
    length = uint64_t(Be32(h + 8)) << 32 | Be32(h + 12);
    header = 16;
  } else if (length == 0) {
    length = uint64_t(limit - pos);
  }
  if (length < uint64_t(header) || length > uint64_t(limit - pos)) return false;
  box = TBox{Be32(h + 4), pos + header, pos + int64_t(length)};
  return true;
}

// The first box of the type between pos and limit, stopping at a code stream box.
bool FindBox(TStream& s, int64_t pos, int64_t limit, uint32_t type, TBox& found) {
  TBox box;
  for (; ReadBox(s, pos, limit, box); pos = box.end) {
    if (box.type == type) {
      found = box;
      return true;
    }
    if (box.type == Tag("jp2c")) return false;
  }
  return false;
}

TJ2KColourInfo ParseColourBox(TStream& s, const TBox& box) {
  TJ2KColourInfo info;
  const int64_t size = box.end - box.content;
  if (size < 3 || size > kMaxColourBox) return info;
  std::vector<uint8_t> b(size_t(size), 0);
  s.SetPosition(box.content);
  if (s.Read(b.data(), size) != size) return info;
  info.found = true;
  info.method = b[0];
  if (info.method == 1 && size >= 7) info.enumerated = Be32(&b[3]);
  if (info.method == 2 || info.method == 3) info.icc.assign(b.begin() + 3, b.end());
  return info;
}

// The palette box's column count and the first column's bits.
void ParsePaletteBox(TStream& s, const TBox& box, TJ2KColourInfo& info) {
  uint8_t b[4];
  if (box.end - box.content < 4) return;
  s.SetPosition(box.content);
  if (s.Read(b, 4) != 4) return;
  info.paletteColumns = b[2];
  info.paletteBits = (b[3] & 0x7F) + 1;
}

}  // namespace

bool J2KFindCodeStream(TStream& stream, int64_t& start, int64_t& end) {
  const int64_t from = stream.GetPosition(), size = stream.GetSize();
  bool found = false;
  TBox box;
  // Every box but the code stream's lies inside the file; the code stream's may run past its end
  // (or have length 0), and then ends with the file.
  for (int64_t pos = from; !found && ReadBox(stream, pos, std::numeric_limits<int64_t>::max(), box); pos = box.end) {
    if (box.type == Tag("jp2c")) {
      found = box.content <= size;
      start = box.content;
      end = std::min(box.end, size);
    } else if (box.end > size) {
      break;
    }
  }
  stream.SetPosition(from);
  return found;
}

TJ2KColourInfo J2KReadColourInfo(TStream& stream) {
  const int64_t start = stream.GetPosition();
  const int64_t size = stream.GetSize();
  TJ2KColourInfo info;
  TBox header, colour, palette;
  if (FindBox(stream, start, size, Tag("jp2h"), header)) {
    if (FindBox(stream, header.content, header.end, Tag("colr"), colour)) info = ParseColourBox(stream, colour);
    if (FindBox(stream, header.content, header.end, Tag("pclr"), palette)) ParsePaletteBox(stream, palette, info);
  }
  stream.SetPosition(start);
  return info;
}
