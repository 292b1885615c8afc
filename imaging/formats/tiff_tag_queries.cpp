/*
 * Answers typed questions about one TIFF directory by passing the tag and the shared env_ to the
 * TIFF tag functions. The constructors fill env_ from a parameter block, a file, a stream or a
 * sub-directory of another reader. Longer values are fetched from the stream at query time, so a
 * stream or parent reader that is borrowed must outlive the object.
 */
#include "imaging/formats/tiff_tag_queries.h"

#include "imaging/params/tags_handler.h"
#include "platform/stream.h"

int64_t TKVTagQueries::TagLength(uint16_t tag) const {
  const int32_t i = TIFFFindTAG(tag, env_);
  return i < 0 ? 0 : int64_t(env_.Tags[size_t(i)].Count);
}

int64_t TKVTagQueries::GetIntegerArray(uint16_t tag, std::vector<int64_t>& values) const {
  return TIFFReadArrayIntegers(env_, values, tag);
}

std::string TKVTagQueries::GetString(uint16_t tag) const {
  // Starts empty because TIFFReadString leaves its argument as it is when the count is too large.
  std::string text;
  TIFFReadString(env_, tag, text);
  return text;
}

std::string TKVTagQueries::GetMiniString(uint16_t tag) const {
  std::string text;
  TIFFReadMiniString(env_, tag, text);
  return text;
}

std::vector<uint8_t> TKVTagQueries::GetRawData(uint16_t tag) const {
  int64_t length = 0;
  return TIFFReadRawData(env_, tag, length);
}

TKVTagBlockQueries::TKVTagBlockQueries(TKVTagsHandler& handler) {
  env_.LittleEndian = true;
  env_.Stream = &handler.Data;
  env_.StreamBase = 0;
  for (const TKVTagEntry& e : handler.GetEntries()) env_.Tags.push_back({e.Tag, e.Type, e.Count, e.Value});
  env_.TagsCount = uint16_t(env_.Tags.size());
}

TKVTIFTagsReader::TKVTIFTagsReader(const std::string& fileName, int32_t page)
    : owned_(std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite)) {
  TIFFLoadTags(*owned_, count_, page, env_);
}

TKVTIFTagsReader::TKVTIFTagsReader(TStream& stream, int32_t page) { TIFFLoadTags(stream, count_, page, env_); }

TKVTIFTagsReader::TKVTIFTagsReader(const TKVTIFTagsReader& parent, uint16_t tag) {
  env_.LittleEndian = parent.env_.LittleEndian;
  env_.Stream = parent.env_.Stream;
  env_.StreamBase = parent.env_.StreamBase;
  // An absent tag gives 0, which leaves this reader without tags and DirectoryCount at 0.
  const int64_t offset = parent.GetInteger(tag);
  if (offset > 0) TIFFReadIFD(0, offset, env_, count_);
}
