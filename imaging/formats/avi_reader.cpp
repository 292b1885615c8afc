// AVI reading: the RIFF walk, the stream headers and the frame indexes (OpenDML super indexes,
// idx1, or the movi lists themselves).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "imaging/core/engines/video_formats.h"
#include "imaging/formats/avi.h"
#include "imaging/formats/little_endian.h"
#include "imaging/core/engines/raster_bound.h"
#include "platform/fourcc.h"
#include "platform/stream.h"

namespace {

// Opens an AVI file and builds the list of its video frames and palette changes as file offsets
// and sizes, without loading pixel data. Open first walks the RIFF parts to note the first video
// stream's header, format and super index, the movi lists and idx1. It then has the format
// checked, which picks the decoder kind, and fills frames_ from the super index, else from idx1,
// else by walking the movi lists. The walkers share ReadChunkHeader and clamp each chunk to its
// parent. The stream is kept by pointer and read again for each frame, so it must outlive the
// reader's use.
constexpr uint32_t idRIFF = mmioFOURCC("RIFF"), idLIST = mmioFOURCC("LIST"), idAVI = mmioFOURCC("AVI "),
                   idAVIX = mmioFOURCC("AVIX"), idHdrl = mmioFOURCC("hdrl"), idStrl = mmioFOURCC("strl"),
                   idStrh = mmioFOURCC("strh"), idStrf = mmioFOURCC("strf"), idIndx = mmioFOURCC("indx"),
                   idMovi = mmioFOURCC("movi"), idRec = mmioFOURCC("rec "), idIdx1 = mmioFOURCC("idx1"),
                   idVids = mmioFOURCC("vids");
constexpr int64_t maxHeaderChunk = 1 << 20;  // strf and indx: more is never a real header
// Bounds the recursion of WalkMovi; rec lists nested deeper are skipped.
constexpr int maxListDepth = 4;

// The stream number of a chunk id "##xx", or -1.
int32_t StreamOfChunk(uint32_t id) {
  // The id was read little endian, so its first character is the low byte: "01wb" gives hi 0, lo 1
  // and stream 1.
  const int hi = int(id & 0xFF) - '0', lo = int((id >> 8) & 0xFF) - '0';
  if (hi < 0 || hi > 9 || lo < 0 || lo > 9) return -1;
  return hi * 10 + lo;
}

// The chunk's two-letter kind ("db", "dc", "pc", ...).
uint32_t KindOfChunk(uint32_t id) { return id >> 16; }
// Packs the letters low byte first to match KindOfChunk: Kind("dc") is 0x6364.
constexpr uint32_t Kind(const char (&two)[3]) { return uint32_t(uint8_t(two[0])) | uint32_t(uint8_t(two[1])) << 8; }

}  // namespace

// Milliseconds per frame, rounded down: scale 1001 and rate 30000 give 33. The product is taken in
// 64 bits and the result capped to int32_t; a zero scale or rate gives 0.
int32_t AviFrameDelay(uint32_t scale, uint32_t rate) {
  if (scale == 0 || rate == 0) return 0;
  const uint64_t ms = uint64_t(scale) * 1000 / rate;
  return int32_t(std::min<uint64_t>(ms, INT32_MAX));
}

// Adding half the rate before dividing rounds to the nearest: scale 1 and rate 60 give 17, where
// AviFrameDelay gives 16.
int32_t AviFrameDelayRounded(uint32_t scale, uint32_t rate) {
  if (scale == 0 || rate == 0) return 0;
  return int32_t(std::min<uint64_t>((uint64_t(scale) * 1000 + rate / 2) / rate, INT32_MAX));
}

// Describes a stream depth as samples: 16 and 32 bits are reported as three samples of 8, like 24.
// For other depths it returns false and leaves both outputs unset.
bool AviSamplesOf(int32_t bitCount, int32_t& bitsPerSample, int32_t& samplesPerPixel) {
  switch (bitCount) {
    case 1:
    case 4:
    case 8: bitsPerSample = bitCount, samplesPerPixel = 1; return true;
    case 15: bitsPerSample = 5, samplesPerPixel = 3; return true;
    case 16:
    case 24:
    case 32: bitsPerSample = 8, samplesPerPixel = 3; return true;
    default: return false;
  }
}

bool TAviReader::ReadBytes(int64_t offset, int64_t count, std::vector<uint8_t>& out) {
  // Comparing with fileSize_ - offset avoids overflow in offset + count. The check precedes the
  // resize, so a wrong size field cannot ask for more memory than the file is long.
  if (offset < 0 || count < 0 || offset > fileSize_ || count > fileSize_ - offset) return false;
  out.resize(size_t(count));
  stream_->SetPosition(offset);
  return count == 0 || stream_->Read(out.data(), count) == count;
}

// On success the stream stands just past the 8-byte header, and the walkers rely on this to read a
// list's type next. The size is the one claimed by the file and may run past end, so callers clamp
// it.
bool TAviReader::ReadChunkHeader(int64_t pos, int64_t end, uint32_t& id, int64_t& size) {
  uint8_t header[8];
  if (pos < 0 || end - pos < 8) return false;
  stream_->SetPosition(pos);
  if (stream_->Read(header, 8) != 8) return false;
  id = KVLe32(header);
  size = KVLe32(header + 4);
  return true;
}

bool TAviReader::Open(TStream& stream, std::string& reason) {
  stream_ = &stream;
  fileSize_ = stream.GetSize();
  uint8_t head[12];
  stream.SetPosition(0);
  if (fileSize_ < 12 || stream.Read(head, 12) != 12 || KVLe32(head) != idRIFF || KVLe32(head + 8) != idAVI) {
    reason = "not an AVI file";
    return false;
  }
  WalkFile();
  if (video_ < 0) {
    reason = "no video stream";
    return false;
  }
  // Comes before the indexes are read, so an unsupported format is refused without building a
  // frame list.
  if (!CheckFormat(reason)) return false;
  if (!ReadSuperIndex() && !ReadIdx1()) {
    // A failed idx1 pass can leave palette changes behind without frames; the walk would record
    // those chunks a second time.
    frames_.clear();
    paletteChanges_.clear();
    for (const TRange& movi : movis_) WalkMovi(movi.start, movi.end, 0);
  }
  if (frames_.empty()) {
    reason = "no frames";
    return false;
  }
  return true;
}

// Top level: the RIFF AVI part and any RIFF AVIX parts after it. Every step moves forwards.
void TAviReader::WalkFile() {
  int64_t pos = 0;
  uint32_t id;
  int64_t size;
  while (ReadChunkHeader(pos, fileSize_, id, size)) {
    const int64_t end = std::min(pos + 8 + size, fileSize_);
    uint8_t form[4];
    if (id == idRIFF && end - pos >= 12 && stream_->Read(form, 4) == 4) {
      const uint32_t type = KVLe32(form);
      if (type == idAVI || type == idAVIX) WalkRiff(pos + 12, end);
    }
    // Chunks are padded to an even length that the size field leaves out: size 5 steps 8 + 5 + 1 =
    // 14 bytes. The claimed size is used here, not the clamped one, so a chunk cut off by the end
    // of the file also ends the walk.
    pos += 8 + size + (size & 1);
  }
}

void TAviReader::WalkRiff(int64_t pos, int64_t end) {
  uint32_t id;
  int64_t size;
  while (ReadChunkHeader(pos, end, id, size)) {
    const int64_t chunkEnd = std::min(pos + 8 + size, end);
    uint8_t type[4];
    if (id == idLIST && chunkEnd - pos >= 12 && stream_->Read(type, 4) == 4) {
      // Only the first header list that yields streams counts; a later one would number its
      // streams on from there.
      if (KVLe32(type) == idHdrl && video_ < 0 && streams_ == 0) WalkHeaders(pos + 12, chunkEnd);
      if (KVLe32(type) == idMovi) {
        // This is the position of the list's type, from which idx1 offsets may count, whereas the
        // range stored below starts after the type.
        if (firstMovi_ < 0) firstMovi_ = pos + 8;
        movis_.push_back({pos + 12, chunkEnd});
      }
    } else if (id == idIdx1 && idx1Pos_ < 0) {
      idx1Pos_ = pos + 8;
      // Taken from the clamped end, so an index cut off by the file's end shows here as a size
      // that need not be a multiple of 16.
      idx1Size_ = chunkEnd - idx1Pos_;
    }
    pos += 8 + size + (size & 1);
  }
}

void TAviReader::WalkHeaders(int64_t pos, int64_t end) {
  uint32_t id;
  int64_t size;
  while (ReadChunkHeader(pos, end, id, size)) {
    const int64_t chunkEnd = std::min(pos + 8 + size, end);
    uint8_t type[4];
    if (id == idLIST && chunkEnd - pos >= 12 && stream_->Read(type, 4) == 4 && KVLe32(type) == idStrl) {
      // Streams are numbered by the order of their strl lists, and chunk ids in movi carry that
      // number.
      WalkStreamList(pos + 12, chunkEnd, streams_);
      ++streams_;
    }
    pos += 8 + size + (size & 1);
  }
}

void TAviReader::WalkStreamList(int64_t pos, int64_t end, int32_t stream) {
  uint32_t id;
  int64_t size;
  std::vector<uint8_t> bytes;
  bool video = false;
  while (ReadChunkHeader(pos, end, id, size)) {
    // Limited by the list and by maxHeaderChunk, so strf and indx may be loaded shortened; their
    // users check the length they get.
    const int64_t dataSize = std::min(std::min(size, end - pos - 8), maxHeaderChunk);
    if (id == idStrh && dataSize >= 36 && ReadBytes(pos + 8, 36, bytes) && KVLe32(bytes.data()) == idVids &&
        video_ < 0) {
      // From here on strf and indx are taken as the video stream's, so strh has to come first in
      // its list. Later video streams are passed over because video_ is already set.
      video = true;
      video_ = stream;
      scale_ = KVLe32(&bytes[20]);
      rate_ = KVLe32(&bytes[24]);
      length_ = KVLe32(&bytes[32]);
    } else if (video && id == idStrf && format_.empty()) {
      ReadBytes(pos + 8, dataSize, format_);
    } else if (video && id == idIndx && superIndex_.empty()) {
      ReadBytes(pos + 8, dataSize, superIndex_);
    }
    pos += 8 + size + (size & 1);
  }
}

void TAviReader::WalkMovi(int64_t pos, int64_t end, int depth) {
  uint32_t id;
  int64_t size;
  while (ReadChunkHeader(pos, end, id, size)) {
    const int64_t chunkEnd = std::min(pos + 8 + size, end);
    uint8_t type[4];
    if (id == idLIST) {
      if (depth < maxListDepth && chunkEnd - pos >= 12 && stream_->Read(type, 4) == 4 && KVLe32(type) == idRec)
        WalkMovi(pos + 12, chunkEnd, depth + 1);
    } else {
      // The movi lists carry no key flags, so only the first frame found is marked as key;
      // run-length deltas then run from there.
      AddChunk(id, pos + 8, chunkEnd - pos - 8, frames_.empty());
    }
    pos += 8 + size + (size & 1);
  }
}

// A frame or palette change of the video stream; other chunks are ignored.
void TAviReader::AddChunk(uint32_t id, int64_t dataPos, int64_t size, bool key) {
  // Sizes are kept in 32 bits, hence the upper limit.
  if (StreamOfChunk(id) != video_ || size < 0 || size > UINT32_MAX) return;
  // A palette change takes the current frame count as its first frame: one met after three frames
  // applies from index 3 on.
  const uint32_t kind = KindOfChunk(id);
  if (kind == Kind("db") || kind == Kind("dc"))
    frames_.push_back({dataPos, uint32_t(size), key});
  else if (kind == Kind("pc"))
    paletteChanges_.push_back({int32_t(frames_.size()), dataPos, uint32_t(size)});
}

// OpenDML: the video stream's indx lists ix## chunks anywhere in the file (AVIX parts too).
bool TAviReader::ReadSuperIndex() {
  const std::vector<uint8_t>& s = superIndex_;
  if (s.size() < 24) return false;
  const int longsPerEntry = KVLe16(&s[0]);
  const int indexType = s[3];
  const int64_t inUse = KVLe32(&s[4]);
  // Returning false sends Open on to idx1 or the movi walk.
  if (indexType == 1 && longsPerEntry == 2) {  // a standard index in place of the super index
    return false;
  }
  if (indexType != 0 || longsPerEntry != 4) return false;
  // Entries are 16 bytes after a 24-byte header; the claimed number is limited to those actually
  // loaded.
  const int64_t count = std::min<int64_t>(inUse, int64_t(s.size() - 24) / 16);
  std::set<int64_t> seen;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* e = &s[size_t(24 + 16 * i)];
    const int64_t offset = int64_t(uint64_t(KVLe32(e)) | uint64_t(KVLe32(e + 4)) << 32);
    // Offsets with the top bit set turn negative and are skipped. An index chunk listed twice is
    // read once, or its frames would appear twice.
    if (offset < 0 || !seen.insert(offset).second) continue;
    std::vector<uint8_t> header;
    // 32 bytes cover the chunk's id and size and the 24-byte index header; the entries start right
    // after.
    if (!ReadBytes(offset, 32, header)) continue;
    const int64_t chunkSize = KVLe32(&header[4]);
    // A chunk size of 824 leaves room for (824 - 24) / 8 = 100 entries, whatever count the header
    // claims.
    const int64_t entries = std::min<int64_t>(KVLe32(&header[12]), std::max<int64_t>(0, chunkSize - 24) / 8);
    ReadStandardIndex(header.data() + 8, offset + 32, entries);
  }
  return !frames_.empty();
}

// An ix## chunk: header (past the chunk's id and size) and its entries of offset and size.
void TAviReader::ReadStandardIndex(const uint8_t* header, int64_t entriesPos, int64_t count) {
  // Only indexes of type 1 with two 32-bit values per entry are understood; others add no frames.
  if (KVLe16(header) != 2 || header[3] != 1) return;
  const int64_t base = int64_t(uint64_t(KVLe32(header + 12)) | uint64_t(KVLe32(header + 16)) << 32);
  if (base < 0) return;
  std::vector<uint8_t> entries;
  count = std::min(count, std::max<int64_t>(0, fileSize_ - entriesPos) / 8);
  // entries of overlapping index chunks cannot outnumber the file's 8-byte units
  count = std::min(count, std::max<int64_t>(0, fileSize_ / 8 - int64_t(frames_.size())));
  if (!ReadBytes(entriesPos, count * 8, entries)) return;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t size = KVLe32(&entries[size_t(8 * i + 4)]);
    // The top bit of the size marks a frame that is not a key: 0x80000400 is a delta of 1024
    // bytes. These offsets point at the data itself, so no chunk header is skipped as for idx1.
    frames_.push_back({base + KVLe32(&entries[size_t(8 * i)]), size & 0x7FFFFFFF, !(size & 0x80000000)});
  }
}

// idx1 offsets count from the movi list's type or from the file's start: the first entry
// tells which, by the chunk id it points at.
bool TAviReader::ReadIdx1() {
  if (idx1Pos_ < 0 || firstMovi_ < 0) return false;
  std::vector<uint8_t> index;
  const int64_t count = idx1Size_ / 16;
  if (count == 0 || !ReadBytes(idx1Pos_, count * 16, index)) return false;
  int64_t base = firstMovi_;
  uint32_t id;
  int64_t size;
  const uint32_t firstId = KVLe32(&index[0]);
  const int64_t firstOffset = KVLe32(&index[8]);
  // With the movi type at 2040 and its first chunk at 2044, a first offset of 4 matches at 2040 +
  // 4, while 2044 matches only from the file's start. If neither position shows the id, offsets
  // stay relative to movi.
  if (!(ReadChunkHeader(base + firstOffset, fileSize_, id, size) && id == firstId) &&
      ReadChunkHeader(firstOffset, fileSize_, id, size) && id == firstId)
    base = 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* e = &index[size_t(16 * i)];
    // The entry points at the chunk's header, so 8 is added to reach the data. Flag 0x10 marks a
    // key frame.
    AddChunk(KVLe32(e), base + int64_t(KVLe32(e + 8)) + 8, KVLe32(e + 12), (KVLe32(e + 4) & 0x10) != 0);
  }
  // an index cut short (inside an entry, or fewer frames than the stream has) misses the rest
  if (idx1Size_ % 16 != 0 || frames_.size() < length_) CompleteFromMovi();
  return !frames_.empty();
}

// The frames and palette changes of the movi lists past the last one indexed, appended.
void TAviReader::CompleteFromMovi() {
  // Indexed and walked offsets both point at chunk data, so they can be compared directly.
  int64_t last = -1;
  for (const TFrame& f : frames_) last = std::max(last, f.offset);
  for (const TPaletteChange& p : paletteChanges_) last = std::max(last, p.offset);
  // WalkMovi appends to the member lists, so the indexed ones are set aside and the members
  // emptied; the walk also takes an empty frames_ as the sign of the first frame.
  std::vector<TFrame> indexed = std::move(frames_);
  std::vector<TPaletteChange> changes = std::move(paletteChanges_);
  frames_.clear();
  paletteChanges_.clear();
  for (const TRange& movi : movis_) WalkMovi(movi.start, movi.end, 0);
  const std::vector<TFrame> walked = std::move(frames_);
  const std::vector<TPaletteChange> walkedChanges = std::move(paletteChanges_);
  frames_ = std::move(indexed);
  paletteChanges_ = std::move(changes);
  const int32_t indexedCount = int32_t(frames_.size());
  int32_t before = 0;  // walked frames at or before the last indexed chunk
  for (const TFrame& f : walked) {
    if (f.offset <= last) {
      ++before;
      continue;
    }
    // The walk cannot tell whether these are key frames. Marking them as deltas makes run-length
    // decoding start from an earlier key, which is slower but right either way.
    frames_.push_back({f.offset, f.size, false});
  }
  // Moves the change from walked to final numbering: with 100 frames indexed, 102 walked up to the
  // last indexed chunk and a change at walked frame 105, it applies from 100 + 3 = 103.
  for (const TPaletteChange& p : walkedChanges)
    if (p.offset > last) paletteChanges_.push_back({indexedCount + std::max(0, p.firstFrame - before), p.offset, p.size});
}

// The stream's format: a BITMAPINFOHEADER, its colour table or bit fields.
bool TAviReader::CheckFormat(std::string& reason) {
  const std::vector<uint8_t>& f = format_;
  if (f.size() < 40) {
    reason = "no video format";
    return false;
  }
  width_ = int32_t(KVLe32(&f[4]));
  height_ = int32_t(KVLe32(&f[8]));
  bitCount_ = KVLe16(&f[14]);
  compression_ = KVLe32(&f[16]);
  const int64_t headerSize = std::min<int64_t>(KVLe32(&f[0]), int64_t(f.size()));
  if (bitCount_ >= 1 && bitCount_ <= 8) {
    const int64_t used = KVLe32(&f[32]);
    const int64_t full = int64_t(1) << bitCount_;
    // A count of 0 means the full table, as does one larger than the depth allows, so palette_ is
    // never overrun.
    const int64_t wanted = used == 0 || used > full ? full : used;
    // Only entries really present are counted: a 4-bit format with 40 bytes after its header gets
    // 10 of its 16 colours.
    paletteCount_ = int32_t(std::clamp<int64_t>((int64_t(f.size()) - headerSize) / 4, 0, wanted));
    std::memcpy(palette_.data(), &f[size_t(headerSize)], size_t(paletteCount_) * 4);
  }
  uint32_t upper = 0;
  // Upper-cases the code byte by byte, so that "mjpg" is taken like "MJPG".
  for (int i = 0; i < 4; ++i) upper |= uint32_t(std::toupper(int((compression_ >> (8 * i)) & 0xFF))) << (8 * i);
  if (upper == mmioFOURCC("MJPG")) {
    kind_ = akJpeg;
  } else if (compression_ == 1 || compression_ == 2) {
    kind_ = akRle;
    // Compression 1 goes with 8 bits and 2 with 4. ReadRleFrame sizes its raster as width by
    // height, so both must be positive; a negative, top-down height is refused.
    if (bitCount_ != (compression_ == 1 ? 8 : 4) || width_ <= 0 || height_ <= 0 ||
        !KVRunLengthFrameFits(width_, height_, fileSize_)) {
      reason = "bad run-length format";
      return false;
    }
  } else if (compression_ == 0 || compression_ == 3 || compression_ == mmioFOURCC("DIB ") ||
             KVFindVideoFormat(compression_)) {
    kind_ = akDib;
  } else {
    reason = "unsupported video codec";
    return false;
  }
  return true;
}
