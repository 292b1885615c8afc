// Block layout of GIF streams and the helpers shared by the GIF reader, writers and editors.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"

class TIOParamsVals;
class TKVBitmap;
class TStream;

namespace gif {

constexpr uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9, kComment = 0xFE, kApplication = 0xFF;
constexpr int32_t kHeaderSize = 13, kDescriptorSize = 9;
constexpr char kLoopingIdentifier[] = "NETSCAPE2.0";

// Entries of a colour table whose size field (bits 0-2) is in packed.
inline int32_t TableEntries(uint8_t packed) { return 2 << (packed & 7); }
inline uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline bool IsSignature(const uint8_t* header) { return std::memcmp(header, "GIF", 3) == 0; }

// Progress reports and the abort flag (the caller's, or a local one when it has none).
class TProgress {
public:
  explicit TProgress(TProgressRec& rec) : rec_(rec), flag_(rec.Aborting ? *rec.Aborting : local_) {}
  void Report(int32_t percent) {
    if (rec_.OnProgress) rec_.OnProgress(rec_.Sender, percent);
  }
  bool Aborted() const { return flag_; }
  void Abort() { flag_ = true; }
  // Sets the flag and gives the reason.
  void Fail(std::string_view reason) {
    if (rec_.AbortReason && rec_.AbortReason->empty()) *rec_.AbortReason = reason;
    flag_ = true;
  }

private:
  TProgressRec& rec_;
  std::atomic<bool> local_{false};
  std::atomic<bool>& flag_;
};

// A GIF held in memory, read block by block by the rewriting operations.
class TByteReader {
public:
  explicit TByteReader(std::span<const uint8_t> data) : data_(data) {}
  size_t Position() const { return at_; }
  size_t Left() const { return data_.size() - at_; }
  // The next byte, or -1 at the end.
  int32_t Byte() { return at_ < data_.size() ? data_[at_++] : -1; }
  // A block introducer; the trailer when the stream ends with it or before it.
  uint8_t Introducer() {
    const int32_t b = Byte();
    return b < 0 || at_ == data_.size() ? kTrailer : uint8_t(b);
  }
  // Copies up to count bytes to out (when given); false when fewer were left.
  bool Take(size_t count, std::vector<uint8_t>* out) {
    const size_t n = std::min(count, Left());
    if (out) out->insert(out->end(), data_.begin() + int64_t(at_), data_.begin() + int64_t(at_ + n));
    at_ += n;
    return n == count;
  }
  // Sub-blocks through their 0 terminator; false when one runs past the end (what there was
  // is copied).
  bool SubBlocks(std::vector<uint8_t>* out) {
    for (;;) {
      const int32_t length = Byte();
      if (length < 0) return false;
      if (out) out->push_back(uint8_t(length));
      if (length == 0) return true;
      if (!Take(size_t(length), out)) return false;
    }
  }
  std::span<const uint8_t> Rest() const { return data_.subspan(at_); }

private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

// Reads the 13 header bytes and the global colour table. out gets the header with the version
// "89a" and the table as far as the data hold it. False when the data do not start with "GIF".
bool CopyHeaderAndTable(TByteReader& in, std::vector<uint8_t>& out);

// One frame made ready for writing: its colours, the index of every pixel and the header values.
struct TFrame {
  int32_t bits = 8;     // 1..8
  int32_t colours = 0;  // colours of the image; with alpha the entry after them is transparent
  bool alpha = false;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> indices;    // width x height, rows top to bottom
  std::array<TRGB, 256> palette{};  // blue, green, red
  uint8_t background = 0, transparent = 0;

  // 2^bits entries as red, green, blue.
  std::vector<uint8_t> TableBytes() const;
  // 21 F9 04 packed delay index 00.
  std::vector<uint8_t> GraphicControlBytes(const TIOParamsVals& params) const;
};

// Chooses the depth and colours, fills the indices and sets GIF_Transparent when the image has
// an alpha channel. oneBitKeepsColours: a 1-bit request for an image of more than two colours
// keeps it at 8 bits (insertion) instead of converting it to black and white.
void PrepareFrame(TKVBitmap& bitmap, TIOParamsVals& params, bool oneBitKeepsColours, TFrame& frame);

// Replaces the file's content through a new file renamed over it, so a failed write leaves it
// as it was; raises on failure.
void SaveGIFFile(const std::string& fileName, const void* data, int64_t size);

// Runs the installed encoder (the parameters' own, else the global one) on the frame's indices.
// False when none is installed.
bool EncodeFrame(TStream& stream, const TIOParamsVals& params, const TFrame& frame);

}  // namespace gif
