// AVI 1.0 writing: headers, one chunk per frame (and per palette change), the idx1 index.
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/avi.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/little_endian.h"
#include "imaging/params/io_params.h"
#include "platform/fourcc.h"
#include "platform/stream.h"

namespace {

// Writes frames, and optionally 16-bit mono sound, as an AVI file. The first AddFrame fixes the
// size, the palette mode and the colour table and writes the headers with their counts at zero.
// Later calls append chunks and note each in index_, and Finish writes that index and patches the
// sizes and counts. Sound must therefore be set up before the first frame and added after it, with
// Finish last. The offsets here count from the file's start, which is why the headers are written
// at position 0.
constexpr int64_t avihData = 32, strhData = 108, strfData = 172;
// List header and type, strh with its header, strf with its header: 102 bytes in all.
constexpr int64_t audioListBytes = 12 + 8 + 56 + 8 + 18;
constexpr uint32_t keyFrame = 0x10, noTime = 0x100, hasIndex = 0x10;

void PutId(std::vector<uint8_t>& out, size_t at, const char* id) { std::memcpy(&out[at], id, 4); }

// Moves the stream's position, so a caller that goes on writing must restore it.
void Patch(TStream& stream, int64_t pos, uint32_t value) {
  uint8_t bytes[4];
  KVPutLe32(bytes, value);
  stream.SetPosition(pos);
  stream.WriteBuffer(bytes, 4);
}

// Rounds a row up to whole 32-bit units: 5 pixels at 24 bits are 15 bytes and take 16.
int64_t RowBytes(int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace

// A rate of 0 becomes 1 because WriteHeaders divides by it.
TAviWriter::TAviWriter(TStream& stream, uint32_t rate, TAviCodec codec, int32_t jpegQuality)
    : stream_(stream), rate_(rate ? rate : 1), codec_(codec), quality_(jpegQuality) {}

void TAviWriter::SetAudio(int32_t sampleRate) {
  // Ignored once the headers are out, since their layout depends on whether there is sound.
  if (!started_) audioRate_ = sampleRate > 0 ? sampleRate : 0;
}

// Up to the movi list's type.
int64_t TAviWriter::HeaderBytes() const {
  // Must match the length WriteHeaders produces, because AddFrame uses it for the size check
  // before anything is written. Without palette and sound it is 172 + 40 + 12 = 224.
  return strfData + (paletted_ ? 1064 : 40) + (audioRate_ ? audioListBytes : 0) + 12;
}

// Everything up to the movi list's type, with the counts left for Finish.
void TAviWriter::WriteHeaders() {
  const uint32_t strfSize = paletted_ ? 40 + 1024 : 40;
  const int64_t audioAt = strfData + strfSize;
  const int64_t hdrlEnd = audioAt + (audioRate_ ? audioListBytes : 0);
  // Zero-filled, so fields not set below, among them the counts Finish patches, start as 0.
  std::vector<uint8_t> h(size_t(hdrlEnd + 12), 0);
  PutId(h, 0, "RIFF");
  PutId(h, 8, "AVI ");
  PutId(h, 12, "LIST");
  // A list's size counts from its type, here at byte 20.
  KVPutLe32(&h[16], uint32_t(hdrlEnd - 20));
  PutId(h, 20, "hdrl");
  PutId(h, 24, "avih");
  KVPutLe32(&h[28], 56);
  // Microseconds per frame: a rate of 25 gives 40000.
  KVPutLe32(&h[avihData], 1000000 / rate_);
  KVPutLe32(&h[avihData + 12], hasIndex);
  KVPutLe32(&h[avihData + 24], audioRate_ ? 2 : 1);
  KVPutLe32(&h[avihData + 32], uint32_t(width_));
  KVPutLe32(&h[avihData + 36], uint32_t(height_));
  PutId(h, 88, "LIST");
  KVPutLe32(&h[92], uint32_t(strfData + strfSize - 96));
  PutId(h, 96, "strl");
  PutId(h, 100, "strh");
  KVPutLe32(&h[104], 56);
  PutId(h, strhData, "vids");
  PutId(h, strhData + 4, codec_ == acMotionJpeg ? "MJPG" : "DIB ");
  KVPutLe32(&h[strhData + 20], 1);
  KVPutLe32(&h[strhData + 24], rate_);
  KVPutLe32(&h[strhData + 40], 0xFFFFFFFF);
  KVPutLe16(&h[strhData + 52], uint32_t(width_));
  KVPutLe16(&h[strhData + 54], uint32_t(height_));
  PutId(h, 164, "strf");
  KVPutLe32(&h[168], strfSize);
  uint8_t* bi = &h[strfData];
  const int bits = paletted_ ? 8 : 24;
  KVPutLe32(bi, 40);
  KVPutLe32(bi + 4, uint32_t(width_));
  // A positive height means bottom-up rows, the order in which FrameBytes stores them.
  KVPutLe32(bi + 8, uint32_t(height_));
  KVPutLe16(bi + 12, 1);
  KVPutLe16(bi + 14, uint32_t(bits));
  if (codec_ == acMotionJpeg) std::memcpy(bi + 16, "MJPG", 4);
  KVPutLe32(bi + 20, uint32_t(RowBytes(width_, bits) * height_));
  if (paletted_) {
    KVPutLe32(bi + 32, 256);
    for (int i = 0; i < 256; ++i) {
      // This table is blue first, unlike the red-first entries of PaletteChunk.
      bi[40 + 4 * i] = palette_[size_t(i)].b;
      bi[41 + 4 * i] = palette_[size_t(i)].g;
      bi[42 + 4 * i] = palette_[size_t(i)].r;
    }
  }
  if (audioRate_) {
    uint8_t* a = &h[size_t(audioAt)];
    std::memcpy(a, "LIST", 4);
    KVPutLe32(a + 4, uint32_t(audioListBytes - 8));
    std::memcpy(a + 8, "strl", 4);
    std::memcpy(a + 12, "strh", 4);
    KVPutLe32(a + 16, 56);
    std::memcpy(a + 20, "auds", 4);
    KVPutLe32(a + 20 + 20, 2);                         // scale: one block of 2 bytes
    KVPutLe32(a + 20 + 24, uint32_t(audioRate_) * 2);  // rate: bytes per second
    KVPutLe32(a + 20 + 40, 0xFFFFFFFF);
    KVPutLe32(a + 20 + 44, 2);
    std::memcpy(a + 76, "strf", 4);
    KVPutLe32(a + 80, 18);
    KVPutLe16(a + 84, 1);  // PCM
    KVPutLe16(a + 86, 1);
    KVPutLe32(a + 88, uint32_t(audioRate_));
    KVPutLe32(a + 92, uint32_t(audioRate_) * 2);
    KVPutLe16(a + 96, 2);
    KVPutLe16(a + 98, 16);
  }
  PutId(h, size_t(hdrlEnd), "LIST");
  PutId(h, size_t(hdrlEnd + 8), "movi");
  stream_.SetPosition(0);
  stream_.WriteBuffer(h.data(), int64_t(h.size()));
  // Points at the type "movi", the origin of the index offsets; the list's size field lies 4 bytes
  // before it.
  moviPos_ = hdrlEnd + 8;
  started_ = true;
}

void TAviWriter::WriteChunk(uint32_t id, const uint8_t* data, uint32_t size, uint32_t flags) {
  const int64_t pos = stream_.GetPosition();
  uint8_t header[8];
  KVPutLe32(header, id);
  KVPutLe32(header + 4, size);
  stream_.WriteBuffer(header, 8);
  if (size) stream_.WriteBuffer(data, size);
  // The pad byte keeps chunks at even positions and is counted neither in the size field nor in
  // the index entry.
  if (size & 1) stream_.WriteBuffer("", 1);
  // Offsets count from the movi type, so the first chunk gets 4.
  index_.push_back({id, flags, uint32_t(pos - moviPos_), size});
  if (id == mmioFOURCC("01wb"))
    maxAudioChunk_ = std::max(maxAudioChunk_, size);
  else
    maxChunk_ = std::max(maxChunk_, size);
}

// The frame's data: bottom-up rows aligned to 32 bits, or one JPEG.
std::vector<uint8_t> TAviWriter::FrameBytes(TKVBitmap& frame) {
  std::vector<uint8_t> out;
  if (codec_ == acMotionJpeg) {
    TMemoryStream jpeg;
    TIOParamsVals params(nullptr);
    params.JPEG_Quality = quality_;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    WriteJPegStream(jpeg, frame, params, progress);
    // An empty result tells AddFrame that encoding was aborted.
    if (aborting) return out;
    const auto* p = static_cast<const uint8_t*>(jpeg.Memory());
    out.assign(p, p + jpeg.GetSize());
    return out;
  }
  const int bits = paletted_ ? 8 : 24;
  const int64_t rowBytes = RowBytes(width_, bits), used = int64_t(width_) * bits / 8;
  // The zero fill supplies the padding at the end of each row, as only the used bytes are copied.
  out.assign(size_t(rowBytes * height_), 0);
  for (int32_t y = 0; y < height_; ++y)
    std::memcpy(&out[size_t(rowBytes * (height_ - 1 - y))], frame.GetScanLine(y), size_t(used));
  return out;
}

std::vector<uint8_t> TAviWriter::PaletteChunk(const std::array<TRGB, 256>& palette) const {
  // The count byte stays 0, which PaletteAt reads as 256.
  std::vector<uint8_t> chunk(4 + 1024, 0);  // first entry 0, 256 entries, no flags
  for (int i = 0; i < 256; ++i) {
    chunk[size_t(4 + 4 * i)] = palette[size_t(i)].r;
    chunk[size_t(5 + 4 * i)] = palette[size_t(i)].g;
    chunk[size_t(6 + 4 * i)] = palette[size_t(i)].b;
  }
  return chunk;
}

bool TAviWriter::AddFrame(TKVBitmap& frame) {
  std::array<TRGB, 256> palette{};
  // Only 8-bit paletted frames in the full-frame codec keep their palette; entries past the
  // frame's palette length stay zero.
  const bool paletted = frame.GetPixelFormat() == kv8p && codec_ == acFullFrames;
  if (paletted)
    for (int i = 0; i < std::min(256, frame.GetPaletteLen()); ++i) palette[size_t(i)] = frame.GetPalette(i);
  // Until the headers are written each call sets these anew, so a refused first frame does not
  // bind the next one.
  if (!started_) {
    width_ = frame.GetWidth();
    height_ = frame.GetHeight();
    paletted_ = paletted;
    palette_ = palette;
  }
  if (frame.GetWidth() != width_ || frame.GetHeight() != height_ || paletted != paletted_) return false;
  const std::vector<uint8_t> data = FrameBytes(frame);
  if (codec_ == acMotionJpeg && data.empty()) return false;
  // Compared with the palette written last, not the first one, because changes add up as the file
  // is played.
  const bool newPalette = started_ && paletted_ && palette != palette_;
  const int64_t here = started_ ? stream_.GetPosition() : HeaderBytes();
  const int64_t added = 8 + int64_t(data.size() + (data.size() & 1)) + (newPalette ? 8 + 1028 : 0);
  // Room for the index so far plus two entries, one for a palette change and one for the frame.
  const int64_t indexSize = 8 + 16 * int64_t(index_.size() + 2);
  // The size test comes before any write, so a refused frame leaves the file as it was and Finish
  // can still close it.
  if (here + added + indexSize > MaxFileSize) return false;
  if (!started_) WriteHeaders();
  // The palette goes before its frame, since a change applies to the frames that follow it.
  if (newPalette) {
    const std::vector<uint8_t> chunk = PaletteChunk(palette);
    WriteChunk(mmioFOURCC("00pc"), chunk.data(), uint32_t(chunk.size()), noTime);
    palette_ = palette;
  }
  // Each frame is stored whole, so all are flagged as key frames.
  WriteChunk(mmioFOURCC(codec_ == acMotionJpeg ? "00dc" : "00db"), data.data(), uint32_t(data.size()), keyFrame);
  ++framesWritten_;
  return true;
}

bool TAviWriter::AddAudio(const int16_t* samples, int32_t count) {
  if (!started_ || !audioRate_ || count <= 0) return false;
  const int64_t bytes = int64_t(count) * 2;
  const int64_t indexSize = 8 + 16 * int64_t(index_.size() + 2);
  if (stream_.GetPosition() + 8 + bytes + indexSize > MaxFileSize) return false;
  std::vector<uint8_t> data(static_cast<size_t>(bytes), 0);
  // Stored low byte first, whatever the machine's own order.
  for (int32_t i = 0; i < count; ++i) KVPutLe16(&data[size_t(2 * i)], uint16_t(samples[i]));
  WriteChunk(mmioFOURCC("01wb"), data.data(), uint32_t(bytes), keyFrame);
  // The stream's scale is one 2-byte block, so its length is counted in samples.
  audioSamples_ += count;
  return true;
}

void TAviWriter::Finish() {
  if (!started_) WriteHeaders();
  // Taken before the index is written, as idx1 lies outside the movi list.
  const int64_t moviEnd = stream_.GetPosition();
  std::vector<uint8_t> idx(8 + 16 * index_.size());
  PutId(idx, 0, "idx1");
  KVPutLe32(&idx[4], uint32_t(16 * index_.size()));
  for (size_t i = 0; i < index_.size(); ++i) {
    const TIndexEntry& e = index_[i];
    KVPutLe32(&idx[8 + 16 * i], e.id);
    KVPutLe32(&idx[12 + 16 * i], e.flags);
    KVPutLe32(&idx[16 + 16 * i], e.offset);
    KVPutLe32(&idx[20 + 16 * i], e.size);
  }
  const auto frames = uint32_t(framesWritten_);
  stream_.WriteBuffer(idx.data(), int64_t(idx.size()));
  const int64_t end = stream_.GetPosition();
  // The RIFF size leaves out its own id and size field, hence 8 less than the file's length.
  Patch(stream_, 4, uint32_t(end - 8));
  Patch(stream_, moviPos_ - 4, uint32_t(moviEnd - moviPos_));
  Patch(stream_, avihData + 16, frames);
  Patch(stream_, avihData + 28, maxChunk_);
  Patch(stream_, strhData + 32, frames);
  Patch(stream_, strhData + 36, maxChunk_);
  if (audioRate_) {
    // Skips the audio list's header and type and the strh header (12 + 8 bytes), matching the
    // layout in WriteHeaders.
    const int64_t audioStrh = strfData + (paletted_ ? 1064 : 40) + 20;
    Patch(stream_, audioStrh + 32, uint32_t(audioSamples_));
    Patch(stream_, audioStrh + 36, maxAudioChunk_);
  }
  // The patches moved the position back into the headers; this leaves it at the file's end.
  stream_.SetPosition(end);
}
