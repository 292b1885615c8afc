// Operations on every frame of an animation: whether later frames show anything of the first,
// and every frame flipped or turned together with its position and the screen.
#include <algorithm>
#include <vector>

#include "imaging/core/helper_streams.h"
#include "imaging/core/quarter_turn.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gif_byte_reader.h"
#include "imaging/formats/gif_internal.h"
#include "imaging/formats/little_endian.h"

using namespace gif;

namespace {

// A code stream cannot expand one byte into more pixels than this.
constexpr int64_t kMaxPixelsPerByte = 4096;

struct TImage {
  int32_t left = 0, top = 0, width = 0, height = 0;
  uint8_t packed = 0;
  size_t tableAt = 0, tableBytes = 0;
  size_t codeAt = 0, end = 0;  // the minimum code size byte; after the terminator
  bool transparent = false;
  uint8_t transparentIndex = 0;
};

// A block of the file: kept as its bytes [from, to), or an image.
struct TPiece {
  size_t from = 0, to = 0;
  bool image = false;
  TImage frame;
};

struct TLayout {
  int32_t width = 0, height = 0;  // the screen
  size_t screenEnd = 0;           // after the header and the global table
  std::vector<TPiece> pieces;
};

// Every block up to the trailer; false when the file is no GIF or a block runs past its end.
bool Walk(std::span<const uint8_t> data, TLayout& layout) {
  TByteReader in(data);
  std::vector<uint8_t> header;
  if (data.size() < size_t(kHeaderSize) || !CopyHeaderAndTable(in, header)) return false;
  if (in.Position() != size_t(kHeaderSize) + ((data[10] & 0x80) ? size_t(TableEntries(data[10])) * 3 : 0)) return false;
  layout.width = int32_t(KVLe16(data.data() + 6));
  layout.height = int32_t(KVLe16(data.data() + 8));
  layout.screenEnd = in.Position();
  bool transparent = false;
  uint8_t transparentIndex = 0;
  for (;;) {
    const size_t start = in.Position();
    const uint8_t introducer = in.Introducer();
    if (introducer == kTrailer) return true;
    if (introducer == kExtension) {
      const int32_t label = in.Byte();
      const size_t dataAt = in.Position();
      if (!in.SubBlocks(nullptr)) return false;
      if (label == kGraphicControl && in.Position() >= dataAt + 5 && data[dataAt] >= 4) {
        transparent = data[dataAt + 1] & 1;
        transparentIndex = data[dataAt + 4];
      }
      layout.pieces.push_back({start, in.Position(), false, {}});
    } else if (introducer == kImage) {
      TImage f;
      const size_t at = in.Position();
      if (!in.Take(kDescriptorSize, nullptr)) return false;
      const uint8_t* d = data.data() + at;
      f.left = int32_t(KVLe16(d)), f.top = int32_t(KVLe16(d + 2));
      f.width = int32_t(KVLe16(d + 4)), f.height = int32_t(KVLe16(d + 6));
      f.packed = d[8];
      f.tableAt = in.Position();
      f.tableBytes = (f.packed & 0x80) ? size_t(TableEntries(f.packed)) * 3 : 0;
      if (!in.Take(f.tableBytes, nullptr)) return false;
      f.codeAt = in.Position();
      if (!in.Take(1, nullptr) || !in.SubBlocks(nullptr)) return false;
      f.end = in.Position();
      f.transparent = transparent;
      f.transparentIndex = transparentIndex;
      transparent = false;  // a control block belongs to the image after it
      layout.pieces.push_back({start, f.end, true, f});
    }
    // any other byte between blocks is dropped
  }
}

// The frame's palette indices, rows top to bottom; false with the reason when its data cannot
// be decoded or cannot hold its pixels.
bool Decode(std::span<const uint8_t> data, const TImage& f, TGIFLZWDecompFunc decoder, std::vector<uint8_t>& indices,
            std::string& reason) {
  const int64_t pixels = int64_t(f.width) * f.height;
  const int64_t bytes = int64_t(f.end - f.codeAt);
  if (pixels > kMaxPixelsPerByte * bytes) {
    reason = "a frame is larger than its data";
    return false;
  }
  indices.assign(size_t(pixels), 0);
  if (pixels == 0) return true;
  TKVMemStream stream(data.data() + f.codeAt, bytes);
  decoder(stream, f.height, f.width, f.packed & 0x40, indices.data());
  if (stream.GetPosition() != 0) return true;
  reason = "a frame's image data cannot be decoded";
  return false;
}

}  // namespace

bool _GIFLaterFramesStandAlone(std::span<const uint8_t> data, TGIFLZWDecompFunc decoder) {
  TLayout layout;
  if (!Walk(data, layout) || !decoder) return false;
  // The screen grows to hold a frame larger than it.
  int32_t width = layout.width, height = layout.height;
  for (const TPiece& piece : layout.pieces)
    if (piece.image) width = std::max(width, piece.frame.width), height = std::max(height, piece.frame.height);
  bool first = true;
  std::vector<uint8_t> indices;
  std::string reason;
  for (const TPiece& piece : layout.pieces) {
    if (!piece.image) continue;
    const TImage& f = piece.frame;
    if (first) {
      first = false;
      continue;
    }
    if (f.left != 0 || f.top != 0 || f.width != width || f.height != height) return false;
    if (!f.transparent) continue;
    if (!Decode(data, f, decoder, indices, reason)) return false;
    if (std::find(indices.begin(), indices.end(), f.transparentIndex) != indices.end()) return false;
  }
  return true;
}

bool _GIFTurnFrames(std::span<const uint8_t> data, const TKVQuarterTurn& turn, TGIFLZWDecompFunc decoder,
                    TGIFLZWCompFunc encoder, std::vector<uint8_t>& out, std::string& reason) {
  TLayout layout;
  if (!turn.IsValid()) {
    reason = "the turn is not a flip or a quarter turn";
    return false;
  }
  if (!decoder || !encoder) {
    reason = "no GIF coder is installed";
    return false;
  }
  if (!Walk(data, layout)) {
    reason = "the file is damaged";
    return false;
  }
  const int32_t width = layout.width, height = layout.height;
  out.assign(data.begin(), data.begin() + int64_t(layout.screenEnd));
  const int32_t newWidth = turn.TurnedWidth(width, height), newHeight = turn.TurnedHeight(width, height);
  out[6] = uint8_t(newWidth), out[7] = uint8_t(newWidth >> 8);
  out[8] = uint8_t(newHeight), out[9] = uint8_t(newHeight >> 8);
  // A pixel aspect ratio of (n + 15) / 64 becomes its inverse when the axes swap.
  if (turn.SwapsAxes() && out[12] != 0) out[12] = uint8_t(std::clamp(4096 / (out[12] + 15) - 15, 1, 255));
  std::vector<uint8_t> indices, turned;
  for (const TPiece& piece : layout.pieces) {
    if (!piece.image) {
      out.insert(out.end(), data.begin() + int64_t(piece.from), data.begin() + int64_t(piece.to));
      continue;
    }
    const TImage& f = piece.frame;
    // The screen is fixed, so a frame larger than it would be drawn on a larger one.
    if (f.width > width || f.height > height) {
      reason = "a frame is larger than the animation's screen";
      return false;
    }
    if (f.left >= width || f.top >= height || f.width == 0 || f.height == 0) {
      reason = "a frame lies outside the animation's screen";
      return false;
    }
    const uint8_t codeSize = data[f.codeAt];
    if (codeSize < 2 || codeSize > 8) {
      reason = "a frame's image data cannot be decoded";
      return false;
    }
    if (!Decode(data, f, decoder, indices, reason)) return false;
    // What lies past the screen is never shown.
    const int32_t shownWidth = std::min(f.width, width - f.left), shownHeight = std::min(f.height, height - f.top);
    int32_t left = f.left, top = f.top, w = shownWidth, h = shownHeight;
    turn.TurnRect(width, height, left, top, w, h);
    turned.assign(size_t(int64_t(w) * h), 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        int32_t sx = 0, sy = 0;
        turn.SourceOf(shownWidth, shownHeight, x, y, sx, sy);
        turned[size_t(int64_t(y) * w + x)] = indices[size_t(int64_t(sy) * f.width + sx)];
      }
    out.push_back(kImage);
    PutU16(out, uint32_t(left));
    PutU16(out, uint32_t(top));
    PutU16(out, uint32_t(w));
    PutU16(out, uint32_t(h));
    out.push_back(f.packed);
    out.insert(out.end(), data.begin() + int64_t(f.tableAt), data.begin() + int64_t(f.tableAt + f.tableBytes));
    TMemoryStream code;
    encoder(code, h, w, f.packed & 0x40, turned.data(), codeSize);
    const auto* bytes = static_cast<const uint8_t*>(code.Memory());
    out.insert(out.end(), bytes, bytes + code.GetSize());
  }
  out.push_back(kTrailer);
  return true;
}
