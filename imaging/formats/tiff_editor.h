// An editor for a whole TIFF file held in memory: pages of entries with the data they refer to,
// read, changed tag by tag and written as a new file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/stream.h"

class TComponent;
class TKelvoraIO;

enum TKVTagType : uint16_t {
  ttUnknown, ttByte, ttAscii, ttShort, ttLong, ttRational, ttSByte,
  ttUndefined, ttSShort, ttSLong, ttSRational, ttFloat, ttDouble,
};

// One tag value read as its kind: nothing, an integer, a floating value or a text.
using TKVTagValue = std::variant<std::monostate, int64_t, double, std::string>;

class TKVTIFFHandler {
public:
  struct TEntry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;                 // the value bytes in the file's byte order
    std::vector<std::vector<uint8_t>> blocks;  // offset tags (273, 324, 513): the bytes of each element
    std::vector<std::vector<TEntry>> subDirectories;  // 34665, 34853, 40965, 330
  };
  using TPage = std::vector<TEntry>;

  bool ReadFile(const std::string& fileName);
  // False, reading nothing, when the header is neither "II" nor "MM".
  bool ReadStream(TStream& stream);
  bool ReadHeader(TStream& stream);
  void ReadIFD(TStream& stream, int32_t index);
  // The pages of another TIFF inserted from page index on, converted to this byte order (an
  // empty editor takes the file's). False, nothing inserted, when a page of the other order holds
  // coded samples of more than 8 bits, which cannot be converted.
  bool InsertTIFFStream(TStream& stream, int32_t index);
  bool InsertTIFFFile(const std::string& fileName, int32_t index);
  // An image of any readable format, saved as TIFF and inserted at index; false when it does
  // not load.
  bool InsertPageAsStream(TStream& stream, int32_t index);
  bool InsertPageAsFile(const std::string& fileName, int32_t index);
  // The image of an image view or of an I/O component; false for any other source.
  bool InsertPageAsImage(TComponent* source, int32_t index);
  // Both raise EWriteError, writing nothing, when the file would pass 4 GiB. The file is
  // replaced only once the whole image is written.
  void WriteStream(TStream& stream);
  void WriteFile(const std::string& fileName);

  bool BigEndian() const { return big_; }
  int32_t GetPagesCount() const { return int32_t(pages_.size()); }
  int32_t GetTagsCount(int32_t page) const;
  int32_t FindTag(int32_t page, uint16_t code) const;
  int32_t GetTagCode(int32_t page, int32_t entry) const;
  int32_t GetTagType(int32_t page, int32_t entry) const;
  int32_t GetTagLength(int32_t page, int32_t entry) const;
  int64_t GetTagLengthInBytes(int32_t page, int32_t entry) const;
  // Element element of the entry's value (nullptr past its end).
  const uint8_t* GetValueRAWEx(int32_t page, int32_t entry, int32_t element, int32_t& type) const;
  const uint8_t* GetValueRAW(int32_t page, int32_t entry, int32_t element) const;
  int64_t GetInteger(int32_t page, int32_t entry, int32_t element) const;
  int64_t GetIntegerByCode(int32_t page, uint16_t code, int32_t element) const;
  double GetFloat(int32_t page, int32_t entry, int32_t element) const;
  std::string GetString(int32_t page, int32_t entry) const;
  // ASCII as GetString; rationals, floats and doubles as GetFloat; other numbers as GetInteger.
  TKVTagValue GetValue(int32_t page, int32_t entry, int32_t element) const;
  // One element of a numeric type (rationals as value x 10000 / 10000), clamped to the type's
  // range first (NaN as 0).
  void SetValue(int32_t page, uint16_t code, TKVTagType type, double value);
  void SetValue(int32_t page, uint16_t code, const std::string& text);  // ASCII
  void SetValueRAW(int32_t page, uint16_t code, TKVTagType type, uint32_t count, const void* data);
  void ChangeTagCode(int32_t page, int32_t entry, uint16_t code);
  void DeleteTag(int32_t page, int32_t entry);
  // Entries own their blocks here, so this is DeleteTag.
  void SimpleDeleteTag(int32_t page, int32_t entry) { DeleteTag(page, entry); }
  void DeletePage(int32_t page);
  void FreeData() { pages_.clear(); }
  void SortTags(int32_t page);
  void SaveTagToFile(int32_t page, int32_t entry, const std::string& fileName) const;
  static std::string GetTagDescription(uint16_t code);
  std::string GetTagDescription(int32_t page, int32_t entry) const;

private:
  const TEntry* Entry(int32_t page, int32_t entry) const;
  TEntry& EntryRef(int32_t page, int32_t entry);
  TPage& PageRef(int32_t page);
  uint32_t Number(const uint8_t* p, int32_t size) const;
  bool InsertSaved(TKelvoraIO& io, int64_t reserve, int32_t index);
  std::vector<uint8_t> Build() const;

  bool big_ = false;
  std::vector<TPage> pages_;
};

