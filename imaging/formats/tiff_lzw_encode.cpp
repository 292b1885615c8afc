// TIFF LZW encoding with an open-addressing hash table of (byte, prefix) keys.
#include <array>
#include <vector>

#include "imaging/formats/tiff_lzw.h"
#include "platform/stream.h"

namespace {

// Turns bytes into TIFF LZW codes and hands them to the stream in blocks. The encoder lives behind
// the caller's handle from the first data call until the call with null data, so the table, the
// pending string and leftover bits carry over between calls. Code extends the pending string while
// the table knows it, Output packs codes and sets the width of the next one, and Finish ends the
// data.
constexpr int32_t kClear = 256;
constexpr int32_t kEnd = 257;
constexpr int32_t kFirstFree = 258;
constexpr int32_t kLastFree = 4093;
constexpr int32_t kHashSize = 5003;
constexpr int32_t kHashShift = 4;
constexpr int32_t kBlockSize = 254;

struct TEncoder {
  explicit TEncoder(TStream& s) : stream(s) { ClearTable(); }
  TStream& stream;
  uint32_t accumulator = 0;
  int32_t accumulated = 0;
  int32_t width = 9;
  int32_t maxCode = 511;
  int32_t nextFree = kFirstFree;
  int32_t prefix = -1;
  bool clearFlag = false;
  std::array<int32_t, kHashSize> keys{};
  std::array<uint16_t, kHashSize> codes{};
  std::vector<uint8_t> block;

  void ClearTable() {
    keys.fill(-1);
    nextFree = kFirstFree;
  }
  void WriteBlock() {
    if (!block.empty()) stream.WriteBuffer(block.data(), int64_t(block.size()));
    block.clear();
  }
  void PutByte(uint8_t b) {
    block.push_back(b);
    if (int32_t(block.size()) == kBlockSize) WriteBlock();
  }
  void Output(int32_t code) {
    accumulator |= uint32_t(code) << (32 - accumulated - width);
    accumulated += width;
    while (accumulated >= 8) {
      PutByte(uint8_t(accumulator >> 24));
      accumulator <<= 8;
      accumulated -= 8;
    }
    // The clear code itself still goes out at the old width; the codes after it start again at 9
    // bits.
    if (clearFlag) {
      width = 9;
      maxCode = 511;
      clearFlag = false;
    } else if (nextFree >= maxCode && width < 12) {
      // Code adds its entry after this call, so the width grows once nextFree is already 511 here:
      // the next code takes 10 bits, in step with the decoder.
      ++width;
      maxCode = width == 12 ? 4095 : (1 << width) - 1;
    }
  }
  // Example: 65 65 65 in a fresh table writes 65, adds 258 for the pair and leaves 258 pending for
  // Finish.
  void Code(const uint8_t* data, int64_t size) {
    int64_t i = 0;
    if (prefix < 0 && size > 0) prefix = data[i++];
    for (; i < size; ++i) {
      const int32_t c = data[i];
      const int32_t key = (c << 12) + prefix;
      int32_t slot = (c << kHashShift) ^ prefix;
      const int32_t step = slot == 0 ? 1 : kHashSize - slot;
      // At most 3836 entries (258 to 4093) share 5003 slots, a prime number, so probing ends at
      // the key or an empty slot.
      while (keys[size_t(slot)] >= 0 && keys[size_t(slot)] != key) {
        slot -= step;
        if (slot < 0) slot += kHashSize;
      }
      if (keys[size_t(slot)] == key) {
        prefix = codes[size_t(slot)];
        continue;
      }
      Output(prefix);
      prefix = c;
      if (nextFree <= kLastFree) {
        codes[size_t(slot)] = uint16_t(nextFree++);
        keys[size_t(slot)] = key;
      } else {
        ClearTable();
        clearFlag = true;
        Output(kClear);
      }
    }
  }
  void Finish() {
    if (prefix >= 0) Output(prefix);
    Output(kEnd);
    if (accumulated > 0) PutByte(uint8_t(accumulator >> 24));
    accumulated = 0;
    WriteBlock();
  }
};

}  // namespace

void TIFFLZWCompress(const uint8_t* data, int64_t size, TStream& stream, void*& handle) {
  auto* e = static_cast<TEncoder*>(handle);
  if (!data) {
    if (!e) return;
    handle = nullptr;
    // Frees the encoder even when a write in Finish throws.
    struct TFree {
      TEncoder* e;
      ~TFree() { delete e; }
    } owner{e};
    e->Finish();
    return;
  }
  if (!e) {
    // The encoder keeps this stream; the stream argument of later calls is not used.
    e = new TEncoder(stream);
    handle = e;
    e->Output(kClear);
  }
  e->Code(data, size);
}
