// CRW heaps: their EXIF fields, maker-note records and embedded JPEG pictures.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/camera_raw_state.h"
#include "imaging/formats/jpeg.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace kvraw {
namespace {

// Walks the nested heaps of a CRW file, either to fill EXIF fields or to fetch an embedded
// picture. open_heap checks the header and finds the first heap; walk_heap then sends each record
// to consider_jpeg, to itself for a sub-heap, or to read_exif_record. The params pointer in
// THeapWalk sets the purpose: with it, fields and notes are gathered and the smallest JPEG is
// sought; without it, the largest. Decoding waits until the walk is over, and both entry points
// put the stream back where they found it.
constexpr int kHeapDepth = 8;
constexpr int kHeapRecords = 65536;
// Holds for each heap, and only when EXIF fields are wanted; a search for the largest JPEG is
// bound by the total budget alone.
constexpr int kExifRecordsPerHeap = 256;
// Start value of the search for the smallest JPEG, large enough for the first readable picture to
// replace it.
constexpr int32_t kNoWidth = 2147483646;

// An entry of 16-bit values: data holds them in little-endian order and is 2 * count bytes long.
struct TNoteEntry {
  uint16_t tag;
  uint32_t count;
  std::vector<uint8_t> data;
};

struct THeapWalk {
  TCameraRawState& s;
  TIOParamsVals* params;  // null when only the largest JPEG is wanted
  int budget = kHeapRecords;
  // Stays -1 until a readable JPEG is found; the entry points decode only from 1 up.
  int64_t best = -1;
  int32_t bestWidth = 0, bestHeight = 0;
  std::vector<TNoteEntry> notes;
  int64_t noteBytes = 0;
  std::vector<int64_t> probed;  // JPEG positions already read
};

// The width and height of the JPEG at a file position; 0, 0 when it cannot be read.
void jpeg_size_at(TCameraRawState& s, int64_t position, int32_t& width, int32_t& height) {
  width = height = 0;
  if (position < 0 || position >= s.size) return;
  TIOParamsVals p(nullptr);
  TKVBitmap none;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  s.stream->SetPosition(s.base + position);
  // The stream was moved without the raw_ functions, so the position the state remembers no longer
  // holds.
  s.physical = -1;
  try {
    ReadJPegStream(*s.stream, nullptr, none, p, progress, true, false, false, false, true);
  } catch (const EKVJpegException&) {
    return;
  }
  // A read that was broken off leaves the size at 0, 0, which consider_jpeg passes over.
  if (aborting) return;
  width = p.Width;
  height = p.Height;
}

// Decodes the JPEG at a file position into bitmap; false when it fails.
bool decode_jpeg_at(TCameraRawState& s, int64_t position, TKVBitmap& bitmap) {
  TIOParamsVals p(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  s.stream->SetPosition(s.base + position);
  s.physical = -1;
  try {
    ReadJPegStream(*s.stream, nullptr, bitmap, p, progress, false, false, false, false, true);
  } catch (const EKVJpegException&) {
    aborting = true;
  }
  return !aborting && !bitmap.IsEmpty();
}

void consider_jpeg(THeapWalk& w, int64_t position) {
  // Several records can name the same position, and reading a JPEG header again would cost time
  // and give the same size.
  if (std::find(w.probed.begin(), w.probed.end(), position) != w.probed.end()) return;
  w.probed.push_back(position);
  int32_t width, height;
  jpeg_size_at(w.s, position, width, height);
  if (width <= 0 || height <= 0) return;
  // Both sides must improve strictly. In the search for the smallest, 160 x 120 replaces 640 x
  // 480, but 160 x 600 does not.
  const bool better = w.params ? width < w.bestWidth && height < w.bestHeight
                               : width > w.bestWidth && height > w.bestHeight;
  if (!better) return;
  w.best = position;
  w.bestWidth = width;
  w.bestHeight = height;
}

// Up to n characters, ending at a NUL byte or the end of the file.
std::string read_heap_text(TCameraRawState& s, int64_t n) {
  std::string text;
  for (int64_t i = 0; i < n; ++i) {
    const int c = raw_getc(s);
    if (c <= 0) break;
    text.push_back(char(c));
  }
  return text;
}

// n bytes of 16-bit values as a maker-note entry; the data is bounded by the file and, for all
// entries together, by its size.
void add_note(THeapWalk& w, uint16_t tag, int64_t data, uint32_t n) {
  TCameraRawState& s = w.s;
  // Data past the end of the file counts as 0 bytes, and the next step drops an odd byte: n = 7
  // gives 6 bytes, three values.
  int64_t bytes = std::min<int64_t>(n, std::max<int64_t>(0, s.size - data));
  bytes &= ~int64_t(1);
  // An entry that would take the total above the file size is left out whole, which bounds memory
  // when many records name the same data.
  if (w.noteBytes + bytes > s.size) return;
  TNoteEntry e{tag, uint32_t(bytes / 2), std::vector<uint8_t>(size_t(bytes))};
  raw_seek(s, data);
  raw_read(s, e.data.data(), bytes);
  if (s.order == 0x4D4D)  // the block is little-endian
    for (size_t i = 0; i + 1 < e.data.size(); i += 2) std::swap(e.data[i], e.data[i + 1]);
  w.noteBytes += bytes;
  w.notes.push_back(std::move(e));
}

// Needs w.params set and the position at data, as walk_heap leaves it.
void read_exif_record(THeapWalk& w, uint16_t type, int64_t data, uint32_t n) {
  TCameraRawState& s = w.s;
  TIOParamsVals& p = *w.params;
  switch (type) {
    case 0x0805: p.EXIF_ImageDescription = read_heap_text(s, n); break;
    case 0x080A:
      // The first read stops just after the make's NUL, so the second begins at the model.
      p.EXIF_Make = read_heap_text(s, n);
      p.EXIF_Model = read_heap_text(s, n);
      break;
    case 0x080B: p.EXIF_Software = read_heap_text(s, n); break;
    case 0x102A: add_note(w, 4, data, n); break;
    case 0x102D: add_note(w, 1, data, n); break;
    case 0x1810:
      p.EXIF_ExifImageWidth = int32_t(read_u32(s));
      p.EXIF_ExifImageHeight = int32_t(read_u32(s));
      break;
    default: break;
  }
}

bool is_sub_heap(uint16_t type) {
  switch (type) {
    case 0x2800: case 0x2807: case 0x3000: case 0x3002: case 0x3003: case 0x3004: case 0x300A: case 0x300B:
      return true;
    default: return false;
  }
}

// Every record is sought by its place in the table, so nested walks, JPEG probes and field reads
// may leave the position anywhere.
void walk_heap(THeapWalk& w, int64_t start, int64_t length, int depth) {
  TCameraRawState& s = w.s;
  raw_seek(s, start + length - 4);
  const int64_t table = start + read_u32(s);
  raw_seek(s, table);
  int records = read_u16(s);
  if (w.params) records = std::min(records, kExifRecordsPerHeap);
  for (int i = 0; i < records && w.budget > 0 && table + 2 + int64_t(i) * 10 < s.size; ++i, --w.budget) {
    const int64_t at = table + 2 + int64_t(i) * 10;
    raw_seek(s, at);
    const uint16_t type = read_u16(s);
    uint32_t n = read_u32(s);
    int64_t data = start + read_u32(s);
    // As a signed number this takes 0x4000 to 0x7FFF only; types with the top bit set are
    // negative. The eight bytes after the type are then the data themselves.
    if (int16_t(type) >= 0x4000) {  // data kept in the record itself
      data = at + 2;
      n = 8;
    }
    raw_seek(s, data);
    // Drops the two storage bits, so 0x6807 is handled as 0x2807.
    const uint16_t kind = type & 0x3FFF;
    if (kind == 0x2007 || kind == 0x2008) {
      consider_jpeg(w, data);
    } else if (is_sub_heap(kind)) {
      // A sub-heap lies inside its parent and is smaller than it.
      if (depth + 1 < kHeapDepth && data >= start && n < length && data + n <= start + length)
        walk_heap(w, data, n, depth + 1);
    } else if (w.params) {
      read_exif_record(w, kind, data, n);
    }
  }
}

// Checks the header and attaches the walk; false for a stream without a heap.
bool open_heap(TCameraRawState& s, TStream& stream, int64_t& start) {
  raw_attach(s, stream);
  uint8_t head[14];
  // Two bytes of order mark, four of heap offset and eight of signature.
  if (raw_read(s, head, 14) < 14) return false;
  if (!((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) return false;
  if (std::memcmp(head + 6, "HEAPCCDR", 8) != 0) return false;
  // Must come before get_u32 and the walk, which read numbers in this order.
  s.order = head[0] == 'I' ? 0x4949 : 0x4D4D;
  start = get_u32(s, head + 2);
  return start < s.size;
}

void write_maker_note(const std::vector<TNoteEntry>& notes, TKVTagsHandler& handler) {
  TMemoryStream& out = handler.Data;
  out.Clear();
  std::vector<uint8_t> block;
  auto put16 = [&](uint32_t v) { block.push_back(uint8_t(v)), block.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(uint32_t(notes.size()));
  // Data starts after the 2-byte count and 12 bytes per entry, and offsets count from the block's
  // start: two entries of 6 bytes each get 26 and 32.
  uint32_t offset = uint32_t(2 + 12 * notes.size());
  for (const TNoteEntry& e : notes) {
    put16(e.tag);
    put16(3);
    put32(e.count);
    put32(offset);
    offset += uint32_t(e.data.size());
  }
  for (const TNoteEntry& e : notes) block.insert(block.end(), e.data.begin(), e.data.end());
  out.WriteBuffer(block.data(), int64_t(block.size()));
  handler.Update();
}

}  // namespace
}  // namespace kvraw

bool KVCRWGetCIFFAsExif(TStream& stream, TIOParamsVals& params) {
  using namespace kvraw;
  auto state = std::make_unique<TCameraRawState>();
  TCameraRawState& s = *state;
  const int64_t entry = stream.GetPosition();
  int64_t start = 0;
  if (!open_heap(s, stream, start)) {
    stream.SetPosition(entry);
    return false;
  }
  THeapWalk w{s, &params};
  w.bestWidth = w.bestHeight = kNoWidth;
  walk_heap(w, start, s.size - start, 0);
  if (!params.EXIF_Bitmap) params.EXIF_Bitmap = std::make_unique<TKVBitmap>();
  // The old picture goes first, so a file without a usable JPEG leaves an empty bitmap and not a
  // stale one.
  params.EXIF_Bitmap->FreeImage(true);
  if (w.best >= 1 && !decode_jpeg_at(s, w.best, *params.EXIF_Bitmap)) params.EXIF_Bitmap->FreeImage(true);
  write_maker_note(w.notes, params.EXIF_MakerNote);
  stream.SetPosition(entry);
  return true;
}

bool KVCRWGetJpeg(TKVBitmap& bitmap, TStream& stream) {
  using namespace kvraw;
  auto state = std::make_unique<TCameraRawState>();
  TCameraRawState& s = *state;
  const int64_t entry = stream.GetPosition();
  int64_t start = 0;
  bool decoded = false;
  if (open_heap(s, stream, start)) {
    THeapWalk w{s, nullptr};
    walk_heap(w, start, s.size - start, 0);
    if (w.best >= 1) {
      // Decoded apart, so that a failure leaves the caller's bitmap untouched.
      TKVBitmap picture;
      decoded = decode_jpeg_at(s, w.best, picture);
      if (decoded) bitmap.Assign(&picture);
    }
  }
  stream.SetPosition(entry);
  return decoded;
}
