// The byte layer of KVV streams and clipboard blocks: object records written field by field, and
// a reader that checks every count and length against the bytes it holds before using them.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "imaging/vector/vector_view.h"

class TKVBitmap;

// Little-endian output into a byte string.
class TKVVWriter {
public:
  std::string bytes;
  void Byte(uint8_t v) { bytes += char(v); }
  void Int(int32_t v) { Raw(&v, 4); }
  void UInt(uint32_t v) { Raw(&v, 4); }
  void Double(double v) { Raw(&v, 8); }
  void String(const std::string& s);
  void Raw(const void* data, size_t count) { bytes.append(static_cast<const char*>(data), count); }
};

// Thrown by the reader for anything cut short or out of bounds.
struct EKVVDamaged {};

// The most polyline points a stream or clipboard block may carry, all its polylines together:
// a traced outline of a large picture fits, and drawing and editing them stays bounded.
constexpr size_t kKVVMaxPolylinePoints = size_t(1) << 22;
// The longest text (bytes, one a character) a stream or clipboard block may carry for one object
// or string: a memo of some hundreds of pages fits, and laying it out and copying it stays bounded.
constexpr size_t kKVVMaxTextLength = size_t(1) << 20;

// Little-endian input over bytes it does not own, or over a zlib stream inflated as the reads
// need it; every read checks the bytes left.
class TKVVReader {
public:
  TKVVReader(const uint8_t* data, size_t size);
  // Over the zlib stream in data: at most limit bytes are inflated in all, and only the bytes
  // from the start of the read in hand on are kept.
  TKVVReader(const uint8_t* data, size_t size, size_t limit);
  ~TKVVReader();
  TKVVReader(const TKVVReader&) = delete;
  TKVVReader& operator=(const TKVVReader&) = delete;
  // Over a zlib stream: inflates the rest, which must end within the limit; the zlib bytes used.
  size_t Finish();
  // The bytes at hand (over a zlib stream, those inflated so far and not yet read).
  size_t Left() const { return size_ - pos_; }
  size_t Position() const { return base_ + pos_; }
  // The bytes at hand from the position; a later read over a zlib stream may move them.
  const uint8_t* Here() const { return data_ + pos_; }
  void Skip(size_t count);
  uint8_t Byte();
  bool Bool() { return Byte() != 0; }
  int32_t Int();
  uint32_t UInt();
  double Double();
  std::string String();
  void Raw(void* out, size_t count);
  // A count of items of itemSize bytes each that the bytes left can hold.
  size_t Count(int64_t count, size_t itemSize);
  // count polyline points into out, within what the points read so far left of
  // kKVVMaxPolylinePoints; out grows with the bytes the stream holds, in pieces.
  void PolylinePoints(int64_t count, std::vector<TPoint>& out);

private:
  struct TInflater;
  // At least count bytes at hand, inflating more when over a zlib stream; false when there are
  // no more.
  bool Ensure(size_t count);
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t base_ = 0;  // bytes dropped before data_ (over a zlib stream)
  size_t pointsLeft_ = kKVVMaxPolylinePoints;
  std::unique_ptr<TInflater> inflater_;
};

// A record as read, with the records of a kvkNONE group after it in reading order.
struct TKVVReadRecord {
  TKVVObject object;
  bool group = false;  // a kvkNONE record, not added itself
};
// Records as read; adopting them one by one from the front frees each as it goes.
using TKVVReadRecords = std::deque<TKVVReadRecord>;

// The most objects (groups included) a stream or clipboard block may carry: a stream of them
// loads in a fraction of a second, its records and objects taking about 70 MB.
constexpr size_t kKVVMaxObjects = 100000;
// Throws EKVVDamaged for a count of objects above the budget.
void KVVCheckObjectCount(int64_t count);

// Reads one record (and a kvkNONE group's records) of the version into out. template_ gives
// the fonts and ruler settings older versions lack. Throws EKVVDamaged, also when out would hold
// more than kKVVMaxObjects records.
void KVVReadRecord(TKVVReader& in, uint8_t version, const TKVVObject& templ, TKVVReadRecords& out,
                   int depth = 0);
void KVVWriteRecord(TKVVWriter& out, int32_t handle, const TKVVObject& object);

// The bytes of a PNG file image from the reader's position to the end of its IEND chunk.
size_t KVVPngLength(const TKVVReader& in);
// A bitmap decoded by a fresh I/O component; nil when the reader refuses the image.
std::unique_ptr<TKVBitmap> KVVDecodePng(const uint8_t* data, size_t size);
std::unique_ptr<TKVBitmap> KVVDecodeBmp(const uint8_t* data, size_t size);
// The bitmap as a PNG file image (alpha included) written by a fresh I/O component.
std::string KVVEncodePng(TKVBitmap* bitmap);
// Inflates a zlib stream into out, at most limit bytes; the input bytes used. Throws EKVVDamaged
// for a damaged stream or one holding more than limit bytes (unless stopAtLimit).
size_t KVVInflate(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out, bool stopAtLimit);

// The most bytes the record list of a stream may inflate to.
constexpr size_t kKVVMaxRecordBytes = size_t(256) << 20;
