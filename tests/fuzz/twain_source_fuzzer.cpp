// Feeds arbitrary bytes as a scanner's answers: byte 0 picks a capability container kind (even)
// or a memory block (odd). A container is the rest of the input; a block is a TW_IMAGEMEMXFER
// description, a page size and depth, then the block's bytes. Reading past what the answer
// holds is caught by the sanitizers; a container whose items do not fit its block traps.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/io/twain_acquire.h"
#include "platform/global_block.h"

namespace {

void Container(const uint8_t* data, size_t size) {
  static const TW_UINT16 kinds[] = {TWON_ARRAY, TWON_ENUMERATION, TWON_ONEVALUE, TWON_RANGE, 0};
  const TW_UINT16 con = kinds[(data[0] >> 1) % 5];
  GlobalBlock block(int64_t(size - 1));
  if (size > 1) std::memcpy(block.Data(), data + 1, size - 1);
  TKVTWContainer c;
  if (!KVTW_ParseContainer(con, &block, c)) return;
  if ((con == TWON_ARRAY || con == TWON_ENUMERATION) && int64_t(c.items.size()) > block.Size()) __builtin_trap();
}

void Block(const uint8_t* data, size_t size) {
  constexpr size_t head = 1 + sizeof(TW_IMAGEMEMXFER) + 3;
  if (size < head) return;
  TW_IMAGEMEMXFER x;
  std::memcpy(&x, data + 1, sizeof x);
  const uint8_t* page = data + 1 + sizeof x;
  static const int32_t depths[] = {1, 8, 16, 24, 48, 7};
  static const TKVPixelFormat formats[] = {kv1g, kv8g, kv16g, kv24RGB, kv48RGB};
  TKVBitmap bitmap(1 + page[0] % 64, 1 + page[1] % 64, formats[(page[2] >> 3) % 5]);
  KVTW_CopyBlock(&bitmap, depths[page[2] % 6], x, data + head, int64_t(size - head));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) Block(data, size);
  else Container(data, size);
  return 0;
}
