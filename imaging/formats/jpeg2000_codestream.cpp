// What a code stream's headers make the codec set up, against what its bytes could carry.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imaging/core/engines/raster_bound.h"
#include "imaging/formats/jpeg2000_internal.h"

namespace {

// Each tile has a tile-part of at least 14 bytes (its start-of-tile and start-of-data markers),
// and each of its components at least one packet of a byte; a stream's header may also name a
// few thousand empty tile-components.
constexpr int64_t kTilePartBytes = 14;
constexpr uint64_t kTileComponentAllowance = uint64_t(1) << 16;
// An encoder writes at least a byte of packet data for every packet (a precinct of a layer); the
// codec takes missing packets as empty, so a cut stream may name some more.
constexpr uint64_t kPacketsPerByte = 4;
constexpr uint64_t kPacketAllowance = uint64_t(1) << 16;
// What the codec holds for a precinct and for a code-block, whether or not data fills them (a
// precinct of three 1 x 1 code-blocks takes 1.6 KB, a 4 x 4 code-block 370 bytes). The picture
// pays for it within two and a half times its decoded samples (4 bytes each) and a fixed
// allowance, as far as the raster's share of the coded bytes leaves room: a photograph of 24 MP
// whose precincts halve from 32 x 32 at each lower resolution needs 0.65 GB of its 0.79 GB, while
// a picture that a few kilobytes pay for gets little more than its raster. Each byte of packet
// data buys a further kilobyte: small code-blocks of a 1920 x 1080 picture at 20:1 need 150 MB.
constexpr double kPrecinctBytes = 512;
constexpr double kCodeBlockBytes = 384;
constexpr double kStatePerSampleByte = 2.5;
constexpr double kStateAllowance = double(int64_t(64) << 20);
constexpr double kStatePerCodedByte = 1024;

constexpr int kMaxResolutions = 33;

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

uint64_t CeilShift(uint64_t v, uint32_t shift) { return (v + (uint64_t(1) << shift) - 1) >> shift; }
uint64_t CeilDiv(uint64_t v, uint64_t d) { return (v + d - 1) / d; }

// Decomposition, code-block and precinct sizes of one component (a COD or COC segment).
struct TCodingStyle {
  uint32_t resolutions = 1;
  uint32_t blockWidth = 6, blockHeight = 6;  // exponents
  std::array<uint8_t, kMaxResolutions> precinctWidth{}, precinctHeight{};  // exponents
};

// Reads the style from the bytes after the segment's own fields: Scod or Scoc, then SPcod/SPcoc.
bool ReadStyle(const uint8_t* style, const uint8_t* spcod, const uint8_t* end, TCodingStyle& out) {
  if (end - spcod < 5) return false;
  TCodingStyle s;
  s.resolutions = std::min<uint32_t>(spcod[0], kMaxResolutions - 1) + 1;
  s.blockWidth = (spcod[1] & 0x0F) + 2;
  s.blockHeight = (spcod[2] & 0x0F) + 2;
  const bool ownPrecincts = *style & 1;
  if (ownPrecincts && end - spcod < 5 + int64_t(s.resolutions)) return false;
  for (uint32_t r = 0; r < s.resolutions; ++r) {
    s.precinctWidth[r] = ownPrecincts ? spcod[5 + r] & 0x0F : 15;
    s.precinctHeight[r] = ownPrecincts ? spcod[5 + r] >> 4 : 15;
  }
  out = s;
  return true;
}

// The coding styles a header (main or tile-part) sets.
struct THeaderStyles {
  bool hasDefault = false;
  TCodingStyle byDefault;
  uint32_t layers = 1;
  std::map<uint32_t, TCodingStyle> byComponent;
  int64_t packetHeaderBytes = 0;  // packet headers the header carries (PPM, PPT)
};

struct TImageSize {
  uint64_t width = 0, height = 0, left = 0, top = 0;
  uint64_t tileWidth = 0, tileHeight = 0, tileLeft = 0, tileTop = 0;
  uint32_t components = 0;
  std::vector<uint32_t> stepX, stepY;
  uint64_t TilesAcross() const { return CeilDiv(width - tileLeft, tileWidth); }
  uint64_t TilesDown() const { return CeilDiv(height - tileTop, tileHeight); }
};

// The stream from the code stream's start to its end, read at given positions through a block
// kept in memory, so that a walk of small steps costs what reading the stream costs.
class TCursor {
 public:
  TCursor(TStream& stream, int64_t start, int64_t end) : stream_(stream), start_(start), end_(end) {}
  int64_t Size() const { return end_ - start_; }
  bool Read(int64_t pos, uint8_t* out, int64_t count) {
    if (pos < 0 || count < 0 || Size() - pos < count) return false;
    if (count == 0) return true;
    if (count > kBlock) return ReadFromStream(pos, out, count);
    if (pos < blockPos_ || pos + count > blockPos_ + int64_t(block_.size())) {
      block_.resize(size_t(std::min(kBlock, Size() - pos)));
      blockPos_ = pos;
      if (!ReadFromStream(pos, block_.data(), int64_t(block_.size()))) {
        block_.clear();
        return false;
      }
    }
    std::memcpy(out, block_.data() + (pos - blockPos_), size_t(count));
    return true;
  }

 private:
  static constexpr int64_t kBlock = int64_t(64) << 10;
  bool ReadFromStream(int64_t pos, uint8_t* out, int64_t count) {
    stream_.SetPosition(start_ + pos);
    return stream_.Read(out, count) == count;
  }
  TStream& stream_;
  int64_t start_, end_;
  std::vector<uint8_t> block_;
  int64_t blockPos_ = 0;
};

// One marker segment of a header: its marker and body (after the length). The codec takes the
// segments in order, a COD setting every component and a COC one; each header keeps the last
// of each, and the counts take the larger of the styles that may apply.
void ReadSegment(uint32_t marker, const uint8_t* body, const uint8_t* end, const TImageSize& size, THeaderStyles& h) {
  if (marker == 0xFF52 && end - body >= 4) {  // COD: Scod, progression, layers, transform, SPcod
    if (ReadStyle(body, body + 5, end, h.byDefault)) h.hasDefault = true;
    h.layers = std::max<uint32_t>(Be16(body + 2), 1);
  } else if (marker == 0xFF53) {  // COC: component, Scoc, SPcoc
    const int indexBytes = size.components < 257 ? 1 : 2;
    if (end - body < indexBytes + 1) return;
    const uint32_t component = indexBytes == 1 ? body[0] : Be16(body);
    TCodingStyle style;
    if (component < size.components && ReadStyle(body + indexBytes, body + indexBytes + 1, end, style))
      h.byComponent[component] = style;
  }
}

// Where the codec accepts a marker it knows: kMain, kTilePart, both, or neither (a known marker
// out of place ends the decode); -1 for a marker it does not know.
constexpr int kMain = 1, kTilePart = 2;
int MarkerPlaces(uint32_t marker) {
  switch (marker) {
    case 0xFF52: case 0xFF53: case 0xFF5C: case 0xFF5D: case 0xFF5E: case 0xFF5F:  // COD COC QCD QCC RGN POC
    case 0xFF64: case 0xFF74: case 0xFF75: case 0xFF77:                            // COM MCT MCC MCO
      return kMain | kTilePart;
    case 0xFF50: case 0xFF55: case 0xFF57: case 0xFF59: case 0xFF60: case 0xFF63: case 0xFF78:  // CAP TLM PLM CPF PPM CRG CBD
      return kMain;
    case 0xFF58: case 0xFF61: return kTilePart;  // PLT PPT
    case 0xFF90: return kMain;                   // SOT: the end of the main header
    case 0xFF51: case 0xFF91: return 0;          // SIZ, SOP
    default: return -1;
  }
}

// Reads the segment of marker at pos into h; its end, or -1 when the stream ends inside it.
int64_t ReadSegmentAt(TCursor& c, int64_t pos, uint32_t marker, const TImageSize& size, THeaderStyles& h,
                      std::vector<uint8_t>& body) {
  uint8_t m[2];
  if (!c.Read(pos + 2, m, 2)) return -1;
  const uint32_t length = Be16(m);
  if (length < 2) return -1;
  if (marker == 0xFF52 || marker == 0xFF53) {
    body.resize(length - 2);
    if (!c.Read(pos + 4, body.data(), int64_t(body.size()))) return -1;
    ReadSegment(marker, body.data(), body.data() + body.size(), size, h);
  }
  if (marker == 0xFF60 || marker == 0xFF61) h.packetHeaderBytes += length - 2;
  return pos + 2 + length;
}

// Walks the main header from pos as the codec does: a segment it knows is passed by its length;
// after one it does not know, the next marker it knows is looked for two bytes at a time.
// Returns the position of the first start-of-tile marker, or -1 when the codec would stop first.
int64_t ReadMainHeader(TCursor& c, int64_t pos, const TImageSize& size, THeaderStyles& h) {
  uint8_t m[2];
  std::vector<uint8_t> body;
  while (c.Read(pos, m, 2)) {
    uint32_t marker = Be16(m);
    if (marker < 0xFF00) return -1;
    int places = MarkerPlaces(marker);
    while (places < 0) {  // not known: the next known marker, two bytes on
      pos += 2;
      if (!c.Read(pos, m, 2)) return -1;
      marker = Be16(m);
      places = marker < 0xFF00 ? -1 : MarkerPlaces(marker);
    }
    if (!(places & kMain)) return -1;
    if (marker == 0xFF90) return pos;
    pos = ReadSegmentAt(c, pos, marker, size, h, body);
    if (pos < 0) return -1;
  }
  return -1;
}

// Walks the segments of a tile-part header from pos up to its start-of-data marker, within
// limit bytes of the code stream; the codec passes each by its length. Returns where the
// tile-part's data start, or -1 when no start-of-data marker ends the header.
int64_t ReadTilePartHeader(TCursor& c, int64_t pos, int64_t limit, const TImageSize& size, THeaderStyles& h) {
  uint8_t m[2];
  std::vector<uint8_t> body;
  while (pos < limit && c.Read(pos, m, 2)) {
    const uint32_t marker = Be16(m);
    if (marker == 0xFF93) return pos + 2;
    if (marker < 0xFF00 || MarkerPlaces(marker) < 0 || !(MarkerPlaces(marker) & kTilePart)) return -1;
    pos = ReadSegmentAt(c, pos, marker, size, h, body);
    if (pos < 0) return -1;
  }
  return -1;
}

// Counted in floating point: a hostile header's products pass any integer.
struct TCounts {
  double precincts = 0, packets = 0, codeBlocks = 0;  // packets: precincts times layers
};

// Per resolution of one component over a range of tiles, one direction at a time: the precincts
// across and the code-blocks across each of a band's two sides (low, high).
struct TAxisCounts {
  double precincts[kMaxResolutions] = {};
  double blocks[kMaxResolutions][2] = {};
};

// Adds one tile's extent [from, to) in image samples along one direction, as the codec divides
// it: the component's samples, each resolution's, its precincts and its bands' code-blocks.
void AddAxis(uint64_t from, uint64_t to, uint64_t step, const TCodingStyle& s, bool across, TAxisCounts& out) {
  const uint64_t c0 = CeilDiv(from, step), c1 = CeilDiv(to, step);
  for (uint32_t r = 0; r < s.resolutions; ++r) {
    const uint32_t level = s.resolutions - 1 - r;
    const uint64_t r0 = CeilShift(c0, level), r1 = CeilShift(c1, level);
    const uint32_t precinct = across ? s.precinctWidth[r] : s.precinctHeight[r];
    if (r0 < r1) out.precincts[r] += double(CeilShift(r1, precinct) - (r0 >> precinct));
    const uint32_t group = r == 0 ? precinct : std::max<uint32_t>(precinct, 1) - 1;
    const uint32_t block = std::min(across ? s.blockWidth : s.blockHeight, group);
    for (int side = 0; side < 2; ++side) {
      if (r == 0 && side == 1) break;
      // band edges: the resolution itself at r = 0, else its low or high half
      const uint64_t offset = uint64_t(side) << level;
      const uint64_t b0 = r == 0 ? r0 : (c0 > offset ? CeilShift(c0 - offset, level + 1) : 0);
      const uint64_t b1 = r == 0 ? r1 : (c1 > offset ? CeilShift(c1 - offset, level + 1) : 0);
      if (b0 < b1) out.blocks[r][side] += double(CeilShift(b1, block) - (b0 >> block));
    }
  }
}

// Precincts and code-blocks of one component of a rectangle of tiles whose edges along each
// direction are given; the product of the two directions' sums.
TCounts Count(const TAxisCounts& x, const TAxisCounts& y, const TCodingStyle& s) {
  TCounts c;
  for (uint32_t r = 0; r < s.resolutions; ++r) {
    const double (&bx)[2] = x.blocks[r], (&by)[2] = y.blocks[r];
    c.precincts += x.precincts[r] * y.precincts[r];
    if (r == 0)
      c.codeBlocks += bx[0] * by[0];
    else  // three bands: high-low, low-high, high-high
      c.codeBlocks += bx[1] * by[0] + bx[0] * by[1] + bx[1] * by[1];
  }
  return c;
}

struct TTileRange {
  uint64_t firstX, lastX, firstY, lastY;  // tile columns and rows, inclusive
};

// The styles that may apply to one component of a header, the default and the component's own:
// which comes last decides in the codec, and either may.
void AddCandidates(const THeaderStyles& h, uint32_t component, std::vector<const TCodingStyle*>& out) {
  if (h.hasDefault) out.push_back(&h.byDefault);
  if (auto it = h.byComponent.find(component); it != h.byComponent.end()) out.push_back(&it->second);
}

// Precincts, packets (precincts by layers) and code-blocks of a range of tiles that share their
// styles: each component counted with the largest of the main header's styles and, for a tile
// with a header of its own (own set), that header's.
void AddTiles(const TImageSize& size, const TTileRange& t, const THeaderStyles& main, const THeaderStyles* own,
              double sign, TCounts& counts) {
  const uint32_t layers = std::max(main.layers, own && own->hasDefault ? own->layers : 1u);
  std::vector<const TCodingStyle*> styles;
  for (uint32_t c = 0; c < size.components; ++c) {
    styles.clear();
    AddCandidates(main, c, styles);
    if (own) AddCandidates(*own, c, styles);
    TCounts most;
    for (const TCodingStyle* style : styles) {
      TAxisCounts x, y;
      for (uint64_t p = t.firstX; p <= t.lastX; ++p)
        AddAxis(std::max(size.tileLeft + p * size.tileWidth, size.left),
                std::min(size.tileLeft + (p + 1) * size.tileWidth, size.width), size.stepX[c], *style, true, x);
      for (uint64_t q = t.firstY; q <= t.lastY; ++q)
        AddAxis(std::max(size.tileTop + q * size.tileHeight, size.top),
                std::min(size.tileTop + (q + 1) * size.tileHeight, size.height), size.stepY[c], *style, false, y);
      const TCounts n = Count(x, y, *style);
      most.precincts = std::max(most.precincts, n.precincts);
      most.codeBlocks = std::max(most.codeBlocks, n.codeBlocks);
    }
    counts.precincts += sign * most.precincts;
    counts.packets += sign * most.precincts * layers;
    counts.codeBlocks += sign * most.codeBlocks;
  }
}

bool ReadSize(const uint8_t* siz, const uint8_t* end, TImageSize& size) {
  if (end - siz < 38) return false;
  size.width = Be32(siz + 4), size.height = Be32(siz + 8);
  size.left = Be32(siz + 12), size.top = Be32(siz + 16);
  size.tileWidth = Be32(siz + 20), size.tileHeight = Be32(siz + 24);
  size.tileLeft = Be32(siz + 28), size.tileTop = Be32(siz + 32);
  size.components = Be16(siz + 36);
  return true;
}

bool SizeIsDecodable(const TImageSize& s) {
  return s.tileWidth > 0 && s.tileHeight > 0 && s.width > s.tileLeft && s.height > s.tileTop && s.width > s.left &&
         s.height > s.top && s.tileLeft <= s.left && s.tileTop <= s.top && s.components > 0;
}

bool TilesFit(const TImageSize& s, int64_t bytes) {
  const uint64_t tiles = s.TilesAcross() * s.TilesDown();
  return tiles <= uint64_t(bytes / kTilePartBytes) && tiles * s.components <= uint64_t(bytes) + kTileComponentAllowance;
}

// The tile-parts, each found by its length: the headers that set their own styles, by tile,
// and the bytes of packet data (and packet headers) they carry: all of them, and those that may
// carry the picture.
struct TTileParts {
  std::map<uint64_t, THeaderStyles> styles;
  int64_t dataBytes = 0, codedBytes = 0;
};

// The bytes of packet data in [from, to) that may carry the picture: a run of zero bytes (empty
// packets, padding) counts as one. A tile-part that runs to the end of the code stream ends at
// its end-of-stream marker, which packet data never holds.
int64_t PictureBytes(TCursor& c, int64_t from, int64_t to, bool toEndMarker) {
  int64_t counted = 0;
  uint8_t block[4096];
  uint8_t previous = 0xFF;
  for (int64_t pos = from; pos < to;) {
    const int64_t n = std::min<int64_t>(to - pos, sizeof block);
    if (!c.Read(pos, block, n)) break;
    for (int64_t i = 0; i < n; ++i) {
      if (toEndMarker && previous == 0xFF && block[i] == 0xD9) return counted - 1;
      counted += block[i] != 0 || previous != 0;
      previous = block[i];
    }
    pos += n;
  }
  return counted;
}

TTileParts WalkTileParts(TCursor& c, int64_t pos, const TImageSize& size) {
  TTileParts parts;
  const uint64_t count = size.TilesAcross() * size.TilesDown();
  uint8_t sot[12];
  while (pos >= 0 && c.Read(pos, sot, 12) && Be16(sot) == 0xFF90) {
    const uint64_t tile = Be16(sot + 4);
    const int64_t length = Be32(sot + 6);
    // a tile-part's header lies inside it; the last one's length may be 0, to the end of the
    // code stream
    const int64_t end = length == 0 ? c.Size() : std::min(pos + length, c.Size());
    THeaderStyles h;
    const int64_t data = ReadTilePartHeader(c, pos + 12, end, size, h);
    parts.dataBytes += h.packetHeaderBytes + (data >= 0 ? std::max<int64_t>(end - data, 0) : 0);
    parts.codedBytes += h.packetHeaderBytes + (data >= 0 ? PictureBytes(c, data, end, length == 0) : 0);
    if (tile < count && (h.hasDefault || !h.byComponent.empty())) {
      THeaderStyles& kept = parts.styles[tile];
      if (h.hasDefault) kept.hasDefault = true, kept.byDefault = h.byDefault, kept.layers = h.layers;
      for (const auto& [component, style] : h.byComponent) kept.byComponent[component] = style;
    }
    if (length < 14) break;
    pos += length;
  }
  return parts;
}

// Bytes of the components the codec decodes, 4 a sample.
double DecodedSampleBytes(const TImageSize& s) {
  double bytes = 0;
  for (uint32_t k = 0; k < s.components; ++k)
    bytes += double(CeilDiv(s.width, s.stepX[k]) - CeilDiv(s.left, s.stepX[k])) *
             double(CeilDiv(s.height, s.stepY[k]) - CeilDiv(s.top, s.stepY[k])) * 4;
  return bytes;
}

// At least what the reader fills from the components: 3 bytes a pixel, an eighth of a byte for
// one-bit samples.
double RasterBytes(double pixels, const std::vector<uint8_t>& precisions) {
  const bool oneBit = std::any_of(precisions.begin(), precisions.end(), [](uint8_t p) { return p == 1; });
  return oneBit ? pixels / 8 : pixels * 3;
}

// Why the codec could not decode the stream within what its picture and its coded bytes could
// carry; empty when it can or when the codec refuses the stream itself. codedBytes: the bytes
// of packet data and packet headers found.
std::string Refusal(TCursor& c, int64_t& codedBytes) {
  const int64_t bytes = c.Size();
  uint8_t head[4 + 38];
  TImageSize size;
  if (!c.Read(0, head, sizeof head) || Be32(head) != 0xFF4FFF51 || !ReadSize(head + 4, head + sizeof head, size) ||
      !SizeIsDecodable(size))
    return {};
  if (!TilesFit(size, bytes)) return "JPEG 2000 stream is too short for its tiles";
  const uint32_t sizLength = Be16(head + 4);
  std::vector<uint8_t> steps(3 * size_t(size.components)), precisions;
  if (sizLength < 38 + steps.size() || !c.Read(4 + 38, steps.data(), int64_t(steps.size()))) return {};
  for (uint32_t k = 0; k < size.components; ++k) {
    precisions.push_back(uint8_t((steps[3 * k] & 0x7F) + 1));
    size.stepX.push_back(std::max<uint32_t>(steps[3 * k + 1], 1));
    size.stepY.push_back(std::max<uint32_t>(steps[3 * k + 2], 1));
  }
  THeaderStyles main;
  const int64_t firstTile = ReadMainHeader(c, 4 + sizLength, size, main);
  // The codec needs a coding style in the main header.
  if (!main.hasDefault) return "JPEG 2000 data cannot be decoded";
  const uint64_t across = size.TilesAcross(), down = size.TilesDown();
  TCounts total;
  AddTiles(size, TTileRange{0, across - 1, 0, down - 1}, main, nullptr, 1, total);
  const TTileParts parts = WalkTileParts(c, firstTile, size);
  for (auto& [tile, styles] : parts.styles) {
    const TTileRange one{tile % across, tile % across, tile / across, tile / across};
    AddTiles(size, one, main, nullptr, -1, total);
    AddTiles(size, one, main, &styles, 1, total);
  }
  // an empty packet takes a byte; the picture's memory is paid by bytes that may carry it
  codedBytes = main.packetHeaderBytes + parts.codedBytes;
  const double dataBytes = double(main.packetHeaderBytes + parts.dataBytes);
  if (total.packets > double(kPacketsPerByte) * dataBytes + double(kPacketAllowance))
    return "JPEG 2000 stream is too short for its precincts";
  // The components and the raster come first, within what the coded bytes pay for (the reader
  // counts them again, exactly, once the codec has read the header); the precincts and
  // code-blocks have what that leaves of the picture's allowance, and what the bytes buy.
  const double samples = DecodedSampleBytes(size);
  const double pixels = double(size.width - size.left) * double(size.height - size.top);
  const double raster = std::max(samples + RasterBytes(pixels, precisions), pixels);
  const double paid = double(kJ2KDecodeAllowance) + double(kJ2KRasterExpansion) * double(codedBytes);
  if (raster > paid) return "JPEG 2000 image is too large to decode";
  const double ceiling = double(KVRasterCeiling());
  const double picture = std::min(kStatePerSampleByte * samples + kStateAllowance, paid - raster);
  const double budget = std::min(picture + kStatePerCodedByte * double(codedBytes), ceiling);
  const double precinctBytes = total.precincts * kPrecinctBytes;
  const double state = precinctBytes + total.codeBlocks * kCodeBlockBytes;
  if (state <= budget) return {};
  // No stream of more bytes could pay past the ceiling.
  if (state > ceiling) return "JPEG 2000 code-blocks need more memory than the picture allows";
  if (precinctBytes > budget) return "JPEG 2000 stream is too short for its precincts";
  return "JPEG 2000 stream is too short for its code-blocks";
}

}  // namespace

TJ2KCodeStreamCheck J2KCheckCodeStream(TStream& stream, bool jp2) {
  const int64_t from = stream.GetPosition();
  int64_t start = from;
  int64_t end = stream.GetSize();
  if (jp2 && !J2KFindCodeStream(stream, start, end)) return {"JPEG 2000 file holds no code stream", 0};
  TCursor cursor(stream, start, std::max(end, start));
  TJ2KCodeStreamCheck check;
  check.refusal = Refusal(cursor, check.codedBytes);
  stream.SetPosition(from);
  return check;
}
