// Typed queries on one TIFF directory: a page (or sub-directory) of a TIFF stream, or the
// maker-note block of a parameter object.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/tiff_tags.h"

class TKVTagsHandler;

class TKVTagQueries {
public:
  bool TagExists(uint16_t tag) const { return TIFFFindTAG(tag, env_) >= 0; }
  int64_t TagLength(uint16_t tag) const;
  int64_t GetInteger(uint16_t tag) const { return TIFFReadSingleValDef(env_, tag, 0); }
  int64_t GetIntegerIndexed(uint16_t tag, int64_t index) const { return TIFFReadIndexValN(env_, tag, index); }
  int64_t GetIntegerArray(uint16_t tag, std::vector<int64_t>& values) const;
  double GetRational(uint16_t tag) const { return TIFFReadSingleRational(env_, tag); }
  double GetRationalIndexed(uint16_t tag, int64_t index) const { return TIFFReadRationalIndex(env_, tag, index); }
  std::string GetString(uint16_t tag) const;
  std::string GetMiniString(uint16_t tag) const;
  std::vector<uint8_t> GetRawData(uint16_t tag) const;

protected:
  TTIFFEnv env_;
};

// The queries over a maker-note block (little-endian, offsets from the block's first byte).
// They live here rather than on the handler itself: the handler's entries are copied when the
// queries are made (later edits are not seen), while its data block is read in place.
class TKVTagBlockQueries : public TKVTagQueries {
public:
  explicit TKVTagBlockQueries(TKVTagsHandler& handler);
};

// The queries over directory page of a TIFF file or stream, or over a sub-directory of another
// reader (the directory at the offset its tag gives, e.g. 34665).
class TKVTIFTagsReader : public TKVTagQueries {
public:
  TKVTIFTagsReader(const std::string& fileName, int32_t page);
  TKVTIFTagsReader(TStream& stream, int32_t page);
  TKVTIFTagsReader(const TKVTIFTagsReader& parent, uint16_t tag);
  int32_t DirectoryCount() const { return count_; }

private:
  std::unique_ptr<TStream> owned_;
  int32_t count_ = 0;
};
