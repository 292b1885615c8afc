/*
 * Splits a raw tag block into entries and copies blocks between handlers. The entries are a
 * decoded copy of the block, so Update has to run after each change to Data.
 */
#include "imaging/params/tags_handler.h"

#include <algorithm>
#include <cstring>

namespace {
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t DWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

void TKVTagsHandler::Update() {
  entries_.clear();
  const int64_t size = Data.GetSize();
  if (size < 2) return;
  const auto* block = static_cast<const uint8_t*>(Data.Memory());
  // A 30-byte block announcing 5 entries yields (30 - 2) / 12 = 2.
  const int64_t count = std::min<int64_t>(Word(block), (size - 2) / 12);
  entries_.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* e = block + 2 + 12 * i;
    entries_.push_back(TKVTagEntry{Word(e), Word(e + 2), DWord(e + 4), DWord(e + 8)});
  }
}

void TKVTagsHandler::Assign(const TKVTagsHandler& source) {
  // Clearing Data below would otherwise destroy the block about to be copied.
  if (&source == this) return;
  auto& from = const_cast<TMemoryStream&>(source.Data);  // only read: size and memory
  Data.Clear();
  Data.WriteBuffer(from.Memory(), from.GetSize());
  Data.SetPosition(0);
  Update();
}
