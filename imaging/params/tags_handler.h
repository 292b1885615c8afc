// One TIFF tag block held in memory (the maker-note directory of an EXIF image).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/stream.h"

// One 12-byte directory entry, little-endian in the block.
struct TKVTagEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;  // the value itself, or the offset of its data within the block
};

class TKVTagsHandler {
public:
  // The block: uint16 entry count, the entries, then the data they refer to.
  TMemoryStream Data;

  TKVTagsHandler() = default;
  TKVTagsHandler(const TKVTagsHandler&) = delete;
  TKVTagsHandler& operator=(const TKVTagsHandler&) = delete;

  // Empties the block, copies the whole of source's block into it and re-reads the entries.
  void Assign(const TKVTagsHandler& source);

  // Re-reads the entries from the block; an empty block has none. Entries the block announces
  // but does not hold in full are left out.
  void Update();

  int32_t GetEntryCount() const { return static_cast<int32_t>(entries_.size()); }
  const std::vector<TKVTagEntry>& GetEntries() const { return entries_; }

private:
  std::vector<TKVTagEntry> entries_;
};
