// GIF LZW encoder: string-table coding with an open-addressing hash table.
#include <memory>

#include "imaging/formats/gif_lzw.h"
#include "imaging/formats/gif_lzw_internal.h"

namespace {

// Grows a string of pixels while the table knows it, then writes its code and enters the longer
// string under the next free code. TCodeWriter chooses each code's width from how full the table
// is and hands it to the packer. A clear code opens the stream and follows a full table; the end
// code and the packer's Finish close it.
constexpr int32_t kHashSize = 5003;
constexpr int32_t kHashShift = 4;
constexpr int32_t kMaxCode = 4096;

// Writes codes and keeps the code width in step with the table.
class TCodeWriter {
public:
  TCodeWriter(TGIFCodePacker& packer, int32_t initialWidth)
      : packer_(packer), initialWidth_(initialWidth), width_(initialWidth), largest_((1 << initialWidth) - 1) {}

  // nextFree: the table's next free code; cleared: the code is the clear code of a reset table.
  void Put(int32_t code, int32_t nextFree, bool cleared) {
    packer_.Put(code, width_);
    if (cleared) {
      width_ = initialWidth_;
      largest_ = (1 << width_) - 1;
    } else if (nextFree > largest_) {
      // Widening comes after the write because a decoder enters each string one code later. From 3
      // bits, the third code after a clear sees nextFree 8 > 7, so the fourth is the first with 4
      // bits.
      ++width_;
      // nextFree stops at 4096, so the width never passes 12.
      largest_ = width_ == 12 ? kMaxCode : (1 << width_) - 1;
    }
  }

private:
  TGIFCodePacker& packer_;
  int32_t initialWidth_;
  int32_t width_;
  int32_t largest_;
};

struct THashTable {
  int32_t key[kHashSize];
  uint16_t code[kHashSize];
  // 0 cannot mark a free slot: it is the key of pixel 0 after code 0.
  void Empty() {
    for (int32_t& k : key) k = -1;
  }
};

}  // namespace

void GIFLZWCompress(TStream& stream, int32_t height, int32_t width, bool interlaced, const uint8_t* data,
                    int32_t bitsPerPixel) {
  const int32_t minSize = GIFMinCodeSize(bitsPerPixel);
  TGIFSubBlockWriter out(stream, 254, minSize);
  TGIFCodePacker packer(out);
  const int32_t clear = 1 << minSize, end = clear + 1;
  int32_t nextFree = clear + 2;
  TCodeWriter writer(packer, minSize + 1);
  auto table = std::make_unique<THashTable>();
  table->Empty();
  writer.Put(clear, nextFree, true);
  const int32_t pixelMask = (1 << minSize) - 1;

  int32_t ent = -1;
  ForEachRowInFileOrder(data, width, height, interlaced, [&](const uint8_t* row) {
    int32_t x = 0;
    if (ent < 0) ent = row[x++] & pixelMask;
    for (; x < width; ++x) {
      const int32_t c = row[x] & pixelMask;
      const int32_t key = (c << 12) + ent;
      // c is at most 255 and ent below 4096, so the first slot is at most 4095, inside the table.
      int32_t i = (c << kHashShift) ^ ent;
      if (table->key[i] == key) {
        ent = table->code[i];
        continue;
      }
      if (table->key[i] >= 0) {
        const int32_t step = i == 0 ? 1 : kHashSize - i;
        bool found = false;
        do {
          if ((i -= step) < 0) i += kHashSize;
          if (table->key[i] == key) {
            found = true;
            break;
          }
        } while (table->key[i] > 0);
        if (found) {
          ent = table->code[i];
          continue;
        }
      }
      writer.Put(ent, nextFree, false);
      if (nextFree < kMaxCode) {
        table->code[i] = uint16_t(nextFree++);
        table->key[i] = key;
      } else {
        table->Empty();
        nextFree = clear + 2;
        writer.Put(clear, nextFree, true);
      }
      ent = c;
    }
  });
  if (ent >= 0) writer.Put(ent, nextFree, false);
  writer.Put(end, nextFree, false);
  packer.Finish();
}
