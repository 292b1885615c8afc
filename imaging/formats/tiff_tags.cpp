// TIFF directory walk and tag values. Every read is checked against the stream.
#include "imaging/formats/tiff_tags.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/stream.h"

namespace {

constexpr int32_t kTypeSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr uint16_t kShort = 3, kLong = 4, kRational = 5, kSRational = 10;

// The pointer leads into env.Tags and holds only until that vector is changed.
const TTIFFTAG* Find(const TTIFFEnv& env, uint16_t tag) {
  const int32_t i = TIFFFindTAG(tag, env);
  return i < 0 ? nullptr : &env.Tags[size_t(i)];
}

// Byte i (file order) of an inline value field.
uint8_t FieldByte(const TTIFFEnv& env, uint32_t value, int i) {
  // Undoes the 32-bit swap made at loading. The letter A at the start of a big-endian field sits
  // in the top byte, so i = 0 shifts by 24; in a little-endian one it sits in the lowest byte and
  // needs no shift.
  return uint8_t(env.LittleEndian ? value >> (8 * i) : value >> (24 - 8 * i));
}

double ReadRational(const TTIFFEnv& env, const TTIFFTAG& t, int64_t index) {
  uint8_t b[8];
  // A fraction takes 8 bytes and cannot fit the value field, so Value is always taken as an offset
  // here.
  if (!TIFFReadAt(env, int64_t(t.Value) + 8 * index, b, 8)) return 0;
  const uint32_t num = TIFFSwap32(env, b), den = TIFFSwap32(env, b + 4);
  // A zero denominator counts as 1, so the result is the bare numerator rather than a division by
  // zero. Only this type reads its two halves as signed.
  if (t.Type == kSRational) return double(int32_t(num)) / (den == 0 ? 1.0 : double(int32_t(den)));
  return double(num) / (den == 0 ? 1.0 : double(den));
}

}  // namespace

int32_t KVTAGSIZE(uint32_t type) { return type < 13 ? kTypeSizes[type] : 0; }

uint16_t TIFFSwap16(const TTIFFEnv& env, const uint8_t* p) {
  return env.LittleEndian ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

uint32_t TIFFSwap32(const TTIFFEnv& env, const uint8_t* p) {
  return env.LittleEndian ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                          : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

int64_t TIFFBytesAt(const TTIFFEnv& env, int64_t offset) {
  if (!env.Stream || offset < 0) return 0;
  // An offset past the end would give a negative difference; it is reported as 0 bytes.
  return std::max<int64_t>(0, env.Stream->GetSize() - (env.StreamBase + offset));
}

bool TIFFReadAt(const TTIFFEnv& env, int64_t offset, void* buffer, int64_t count) {
  // The size is tested before the seek, so a refused read leaves the stream position alone. A
  // successful one leaves it just behind the bytes read, which TIFFReadIFD relies on.
  if (count < 0 || TIFFBytesAt(env, offset) < count) return false;
  env.Stream->SetPosition(env.StreamBase + offset);
  return env.Stream->Read(buffer, count) == count;
}

int32_t TIFFFindTAG(uint16_t tag, const TTIFFEnv& env) {
  // A linear search in file order, so of several entries with the same tag the first one wins.
  for (size_t i = 0; i < env.Tags.size(); ++i)
    if (env.Tags[i].Tag == tag) return int32_t(i);
  return -1;
}

uint32_t TIFFGetDataLength(const TTIFFEnv& env, uint16_t tag) {
  const TTIFFTAG* t = Find(env, tag);
  // This is the number of values, not of bytes: three SHORTs give 3.
  return t ? t->Count : 0;
}

int64_t TIFFReadSingleValDef(const TTIFFEnv& env, uint16_t tag, int64_t def) {
  const TTIFFTAG* t = Find(env, tag);
  if (!t) return def;
  // A big-endian SHORT of 8 was loaded as 0x00080000, so it has to be taken from the upper half.
  if (t->Type == kShort) return env.LittleEndian ? (t->Value & 0xFFFF) : (t->Value >> 16);
  return t->Value;
}

double TIFFReadSingleRational(const TTIFFEnv& env, uint16_t tag) { return TIFFReadRationalIndex(env, tag, 0); }

double TIFFReadRationalIndex(const TTIFFEnv& env, uint16_t tag, int64_t index) {
  const TTIFFTAG* t = Find(env, tag);
  if (!t || index < 0 || index >= int64_t(t->Count)) return 0;
  return ReadRational(env, *t, index);
}

int64_t TIFFReadIndexValN(const TTIFFEnv& env, uint16_t tag, int64_t index) {
  const TTIFFTAG* t = Find(env, tag);
  if (!t || index < 0 || index >= int64_t(t->Count)) return 0;
  uint8_t b[4];
  if (t->Type == kLong) {
    // A single LONG is held in the value field itself; with more of them the field is an offset to
    // the array.
    if (t->Count == 1) return t->Value;
    return TIFFReadAt(env, int64_t(t->Value) + 4 * index, b, 4) ? TIFFSwap32(env, b) : 0;
  }
  if (t->Type != kShort) return 0;
  if (t->Count <= 2) {
    // The pair {1, 2} is loaded as 0x00010002 from a big-endian file and as 0x00020001 from a
    // little-endian one, so the half that holds index 0 depends on the byte order.
    const bool upper = env.LittleEndian ? index == 1 : index == 0;
    return upper ? t->Value >> 16 : t->Value & 0xFFFF;
  }
  return TIFFReadAt(env, int64_t(t->Value) + 2 * index, b, 2) ? TIFFSwap16(env, b) : 0;
}

int64_t TIFFReadArrayIntegers(const TTIFFEnv& env, std::vector<int64_t>& values, uint16_t tag) {
  values.clear();
  const TTIFFTAG* t = Find(env, tag);
  if (!t || (t->Type != kShort && t->Type != kLong) || t->Count == 0) return 0;
  // Two SHORTs or one LONG fill the 4-byte value field; larger counts are stored at an offset.
  if (t->Count <= (t->Type == kShort ? 2u : 1u)) {
    for (uint32_t i = 0; i < t->Count; ++i) values.push_back(TIFFReadIndexValN(env, tag, i));
    return int64_t(values.size());
  }
  const int64_t size = t->Type == kShort ? 2 : 4;
  // The count comes from the file, so it is cut to what the stream holds before memory is taken
  // for it. An entry claiming 1000 LONGs with 100 bytes left yields 25 values.
  const int64_t count = std::min<int64_t>(t->Count, TIFFBytesAt(env, t->Value) / size);
  std::vector<uint8_t> bytes(size_t(count * size));
  if (count == 0 || !TIFFReadAt(env, t->Value, bytes.data(), count * size)) return 0;
  values.resize(size_t(count));
  for (int64_t i = 0; i < count; ++i)
    values[size_t(i)] = size == 2 ? TIFFSwap16(env, &bytes[size_t(i * 2)]) : TIFFSwap32(env, &bytes[size_t(i * 4)]);
  return count;
}

std::vector<uint8_t> TIFFReadRawData(const TTIFFEnv& env, uint16_t tag, int64_t& length) {
  length = 0;
  std::vector<uint8_t> data;
  const TTIFFTAG* t = Find(env, tag);
  if (!t) return data;
  // Whether the value is inline depends on its full byte size, computed in 64 bits so that a huge
  // count cannot wrap. Types of unknown size count as one byte per value.
  if (int64_t(t->Count) * std::max(KVTAGSIZE(t->Type), 1) <= 4) {
    for (uint32_t i = 0; i < t->Count; ++i) data.push_back(FieldByte(env, t->Value, int(i)));
  } else {
    // Limited by the stream before allocating, so a false count cannot ask for gigabytes.
    data.resize(size_t(std::min<int64_t>(t->Count, TIFFBytesAt(env, t->Value))));
    if (!TIFFReadAt(env, t->Value, data.data(), int64_t(data.size()))) data.clear();
  }
  length = int64_t(data.size());
  return data;
}

void TIFFReadMiniString(const TTIFFEnv& env, uint16_t tag, std::string& text) {
  const TTIFFTAG* t = Find(env, tag);
  if (!t) {
    text.clear();
    return;
  }
  if (t->Count < 1 || t->Count > 4) return;
  text.clear();
  for (uint32_t i = 0; i < t->Count; ++i) text.push_back(char(FieldByte(env, t->Value, int(i))));
}

void TIFFReadString(const TTIFFEnv& env, uint16_t tag, std::string& text) {
  const TTIFFTAG* t = Find(env, tag);
  if (!t) {
    text.clear();
    return;
  }
  if (t->Count <= 4) {
    TIFFReadMiniString(env, tag, text);
    // The mini string keeps the closing NUL, so it is dropped here: a count of 4 holding "abc" and
    // a NUL gives "abc".
    if (!text.empty() && text.back() == 0) text.pop_back();
    return;
  }
  if (t->Count > 1048575) return;
  int64_t length = 0;
  const std::vector<uint8_t> data = TIFFReadRawData(env, tag, length);
  text.assign(data.begin(), data.end());
  // Just one NUL is removed; further ones before it stay in the text.
  if (!text.empty() && text.back() == 0) text.pop_back();
}

bool TIFFReadIFD(int32_t index, int64_t offset, TTIFFEnv& env, int32_t& count) {
  env.Tags.clear();
  env.TagsCount = 0;
  count = 0;
  if (!env.Stream) return false;
  const int64_t streamSize = env.Stream->GetSize();
  std::set<int64_t> visited;
  bool loaded = false;
  // Stops at a zero link or at an offset already walked. A chain 8, 200, 8 ends after two
  // directories instead of looping. The walk goes on past the wanted index because count has to
  // cover the whole chain.
  while (offset != 0 && visited.insert(offset).second) {
    uint8_t b[4];
    if (!TIFFReadAt(env, offset, b, 2)) break;
    const uint16_t entries = TIFFSwap16(env, b);
    if (entries == 0) break;
    if (count == index) {
      // A directory claiming 500 entries with only 120 bytes behind its count is cut to 10
      // entries.
      const int64_t held = std::min<int64_t>(entries, TIFFBytesAt(env, offset + 2) / 12);
      std::vector<uint8_t> raw(size_t(held) * 12);  // only what the stream holds
      // There is no seek here: the read of the entry count left the position at offset + 2, where
      // the entries begin. Another stream access put in between would break this.
      env.Stream->Read(raw.data(), held * 12);
      env.Tags.resize(size_t(held));
      for (int64_t i = 0; i < held; ++i) {
        const uint8_t* e = &raw[size_t(i * 12)];
        env.Tags[size_t(i)] = TTIFFTAG{TIFFSwap16(env, e), TIFFSwap16(env, e + 2), TIFFSwap32(env, e + 4),
                                       TIFFSwap32(env, e + 8)};
      }
      env.TagsCount = uint16_t(held);
    }
    // A directory counts, and loads, only when its link lies inside the stream.
    const int64_t next = offset + 2 + int64_t(entries) * 12;
    if (env.StreamBase + next >= streamSize || !TIFFReadAt(env, next, b, 4)) break;
    if (count == index) loaded = env.TagsCount > 0;
    // Read as signed, so a link of 0x80000000 or above turns negative. Like a link into the 8-byte
    // header, it then ends the chain.
    const int64_t link = int32_t(TIFFSwap32(env, b));
    offset = (link < 8 || env.StreamBase + link >= streamSize) ? 0 : link;
    ++count;
  }
  return loaded;
}

bool TIFFReadHeader(TStream& stream, TTIFFEnv& env, int64_t& firstOffset) {
  uint8_t h[8];
  env.Stream = &stream;
  if (stream.Read(h, 8) != 8) return false;
  if (h[0] == 'I' && h[1] == 'I') env.LittleEndian = true;
  else if (h[0] == 'M' && h[1] == 'M') env.LittleEndian = false;
  else return false;
  // The byte order has to be set by now, since TIFFSwap32 depends on it.
  firstOffset = int32_t(TIFFSwap32(env, h + 4));
  return firstOffset != 0;
}

bool TIFFLoadTags(TStream& stream, int32_t& count, int32_t index, TTIFFEnv& env) {
  count = 0;
  // Taken before the header is read, because that read moves the position on by 8 bytes and file
  // offsets count from the header's start.
  env.StreamBase = stream.GetPosition();
  int64_t first = 0;
  if (!TIFFReadHeader(stream, env, first)) return false;
  return TIFFReadIFD(index, first, env, count);
}

void TIFFFreeTags(TTIFFEnv& env) {
  // Stream, StreamBase and the byte order are kept, so env can still be used to load another
  // directory.
  env.Tags.clear();
  env.TagsCount = 0;
}
