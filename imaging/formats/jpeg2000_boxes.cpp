// The colour box of a JP2 file's header, read before the codec decodes the file.
#include <algorithm>

#include "imaging/formats/jpeg2000_internal.h"

namespace {

// Boxes looked at before giving up, and the largest colour box taken (an ICC profile).
constexpr int kMaxBoxes = 256;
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
  for (int n = 0; n < kMaxBoxes && ReadBox(s, pos, limit, box); ++n, pos = box.end) {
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

// Each tile has a tile-part of at least 14 bytes (its start-of-tile and start-of-data markers),
// and each of its components at least one packet of a byte; a stream's header may also name a
// few thousand empty tile-components.
constexpr int64_t kTilePartBytes = 14;
constexpr uint64_t kTileComponentAllowance = uint64_t(1) << 16;

bool SizeFits(const uint8_t* siz, int64_t bytes) {
  const uint64_t width = Be32(siz + 4), height = Be32(siz + 8);
  const uint64_t tileWidth = Be32(siz + 20), tileHeight = Be32(siz + 24);
  const uint64_t tileX = Be32(siz + 28), tileY = Be32(siz + 32);
  const uint64_t components = uint64_t(siz[36]) << 8 | siz[37];
  if (tileWidth == 0 || tileHeight == 0 || width <= tileX || height <= tileY) return true;  // the codec refuses it
  const uint64_t tiles = ((width - tileX + tileWidth - 1) / tileWidth) * ((height - tileY + tileHeight - 1) / tileHeight);
  return tiles <= uint64_t(bytes / kTilePartBytes) && tiles * components <= uint64_t(bytes) + kTileComponentAllowance;
}

}  // namespace

bool J2KTilesFitStream(TStream& stream, bool jp2) {
  const int64_t start = stream.GetPosition();
  int64_t codeStream = start, end = stream.GetSize();
  TBox box;
  bool found = !jp2;
  if (jp2 && FindBox(stream, start, end, Tag("jp2c"), box)) {
    codeStream = box.content;
    end = box.end;
    found = true;
  }
  // start-of-code-stream, then the image-size marker and its 38 bytes
  uint8_t b[4 + 38];
  bool fits = true;
  if (found && end - codeStream >= int64_t(sizeof b)) {
    stream.SetPosition(codeStream);
    if (stream.Read(b, sizeof b) == int64_t(sizeof b) && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51)
      fits = SizeFits(b + 4, end - codeStream);
  }
  stream.SetPosition(start);
  return fits;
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
