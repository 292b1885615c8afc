// AVI reading: decoding one frame of the video stream.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/helper_streams.h"
#include "imaging/core/progress.h"
#include "imaging/core/engines/bmp_rle.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/formats/avi.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/little_endian.h"
#include "imaging/params/io_params.h"
#include "platform/exceptions.h"
#include "platform/fourcc.h"
#include "platform/stream.h"

// Decodes one frame of the video stream into a bitmap and returns the stream's bit depth (24 for
// JPEG), or 0 for an index out of range or a failed decode. The kind_ set when the format was
// checked picks one of three paths. DIB and JPEG frames are decoded on their own, stepping back
// over empty chunks, while run-length frames build on an index raster kept between calls. Paletted
// frames get their colour table rebuilt from the recorded palette changes on each call. The three
// paths share frameBytes_ as chunk buffer, so a call overwrites the bytes of the one before.
int32_t TAviReader::ReadFrame(int32_t index, TKVBitmap& bitmap) {
  if (index < 0 || index >= FrameCount()) return 0;
  try {
    switch (kind_) {
      case akDib: return ReadDibFrame(index, bitmap);
      case akJpeg: return ReadJpegFrame(index, bitmap);
      case akRle: return ReadRleFrame(index, bitmap);
    }
  } catch (const std::bad_alloc&) {
  } catch (const Exception&) {
  }
  return 0;
}

// A zero-length chunk repeats the frame before it.
int32_t TAviReader::LastFrameWithData(int32_t index) const {
  while (index > 0 && frames_[size_t(index)].size == 0) --index;
  // The loop stops at frame 0 without testing it, so -1 here means that no frame up to index has
  // data. With sizes 500, 0, 0, index 2 gives 0.
  return frames_[size_t(index)].size ? index : -1;
}

// The stream's colour table with the changes of the chunks before frame applied.
std::array<TRGBA, 256> TAviReader::PaletteAt(int32_t frame) {
  // Starting from a copy of the stream's own table lets frames be read in any order, backwards
  // too.
  std::array<TRGBA, 256> palette = palette_;
  std::vector<uint8_t> change;
  for (const TPaletteChange& c : paletteChanges_) {
    // Stopping here relies on paletteChanges_ being in ascending firstFrame order, as the reader
    // appends them. A change whose firstFrame is 5 already applies to frame 5.
    if (c.firstFrame > frame) break;
    if (c.size < 4 || c.size > 4 + 256 * 4 || !ReadBytes(c.offset, c.size, change)) continue;
    const int first = change[0];
    // A count byte of 0 stands for 256, and the chunk's real length limits it: count 0 in a
    // 44-byte chunk gives 10 entries.
    const int count = std::min<int>(change[1] ? change[1] : 256, int(c.size - 4) / 4);
    for (int i = 0; i < count && first + i < 256; ++i) {
      const uint8_t* e = &change[size_t(4 + 4 * i)];
      // The chunk stores red first, the table blue first as in a DIB, which lets ReadDibFrame
      // append it as raw bytes.
      palette[size_t(first + i)] = {e[2], e[1], e[0], 0};
      paletteCount_ = std::max(paletteCount_, first + i + 1);
    }
  }
  return palette;
}

// Decoded straight into the bitmap's rows once the frame has passed its checks, so that a
// frame of the last frame's size and format reuses the bitmap's raster.
int32_t TAviReader::ReadDibFrame(int32_t index, TKVBitmap& bitmap) {
  const int32_t source = LastFrameWithData(index);
  if (source < 0 || !ReadBytes(frames_[size_t(source)].offset, frames_[size_t(source)].size, frameBytes_)) return 0;
  const int64_t headerSize = std::min<int64_t>(KVLe32(&format_[0]), int64_t(format_.size()));
  std::vector<uint8_t> dib(format_.begin(), format_.begin() + std::max<int64_t>(headerSize, 40));
  if (KVLe32(&dib[16]) == mmioFOURCC("DIB ")) KVPutLe32(&dib[16], 0);
  if (bitCount_ == 15) KVPutLe16(&dib[14], 16);  // 5-5-5 pixels in 16 bits
  if (bitCount_ <= 8) {
    const std::array<TRGBA, 256> palette = PaletteAt(source);
    // Must follow PaletteAt, which may raise paletteCount_; the header's count and the bytes
    // appended below have to agree.
    KVPutLe32(&dib[32], uint32_t(paletteCount_));
    const auto* p = reinterpret_cast<const uint8_t*>(palette.data());
    dib.insert(dib.end(), p, p + 4 * paletteCount_);
  } else if (compression_ == 3 && headerSize == 40) {
    // With a 40-byte header the three colour masks follow it as 12 extra bytes, so they are copied
    // along.
    dib.insert(dib.end(), format_.begin() + 40, format_.begin() + std::min<size_t>(format_.size(), 52));
  }
  TDibFrame frame;
  if (!KVReadDibFrame(dib, std::span<const uint8_t>(frameBytes_), frame)) return 0;
  bitmap.AllocateForOverwrite(frame.width, frame.height, frame.targetBits == 1 ? kv1g : kv24RGB);
  KVDecodeDibFrame(frame, [&bitmap](int32_t y) { return bitmap.GetScanLine(y); });
  return bitCount_;
}

// Frames without Huffman tables decode with the standard ones, as the JPEG library supplies them.
int32_t TAviReader::ReadJpegFrame(int32_t index, TKVBitmap& bitmap) {
  const int32_t source = LastFrameWithData(index);
  std::vector<uint8_t>& jpeg = frameBytes_;
  if (source < 0 || !ReadBytes(frames_[size_t(source)].offset, frames_[size_t(source)].size, jpeg)) return 0;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 0;
  TKVMemStream stream(jpeg.data(), int64_t(jpeg.size()));
  // Decoding into a local bitmap leaves the caller's untouched when the data turns out to be bad.
  TKVBitmap frame;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    ReadJPegStream(stream, nullptr, frame, params, progress, false, false, false, false, true);
  } catch (const std::exception&) {
    return 0;
  }
  if (aborting || frame.IsEmpty()) return 0;
  if (frame.GetPixelFormat() != kv24RGB) frame.ConvertToPixelFormat(kv24RGB);
  bitmap.Assign(&frame);
  return 24;
}

// Deltas run from the last key frame (or the frame decoded last, when that lies between).
int32_t TAviReader::ReadRleFrame(int32_t index, TKVBitmap& bitmap) {
  int32_t start = index;
  while (start > 0 && !frames_[size_t(start)].key) --start;
  const size_t pixels = size_t(width_) * size_t(height_);
  // The kept raster is reusable only if it lies between the key frame and index. With a key at 10
  // and frame 14 decoded, index 17 decodes 15 to 17, but index 12 clears the raster and decodes 10
  // to 12.
  if (rleFrame_ < start || rleFrame_ > index || rleIndices_.size() != pixels) {
    rleIndices_.assign(pixels, 0);
    rleFrame_ = start - 1;
  }
  std::vector<uint8_t>& data = frameBytes_;
  TBmpRleTarget target;
  target.width = width_;
  target.rows = height_;
  target.flush = [this](int64_t k, const uint8_t* indices, const uint8_t* touched) {
    // Row k counts from the bottom while the raster is stored top down. Untouched pixels keep the
    // previous frame's value, which is what makes deltas work.
    uint8_t* row = &rleIndices_[size_t(height_ - 1 - k) * size_t(width_)];
    for (int32_t x = 0; x < width_; ++x)
      if (touched[x]) row[x] = indices[x];
  };
  for (int32_t i = rleFrame_ + 1; i <= index; ++i) {
    const TFrame& f = frames_[size_t(i)];
    if (f.size && !ReadBytes(f.offset, f.size, data)) {
      // -1 is below any start, so the next call begins again at a key frame.
      rleFrame_ = -1;
      return 0;
    }
    if (f.size) DecodeBmpRle(data.data(), int64_t(data.size()), compression_ == 2, target);
    rleFrame_ = i;
  }
  const std::array<TRGBA, 256> palette = PaletteAt(index);
  bitmap.AllocateForOverwrite(width_, height_, kv24RGB);
  for (int32_t y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<TRGB*>(bitmap.GetScanLine(y));
    const uint8_t* indices = &rleIndices_[size_t(y) * size_t(width_)];
    for (int32_t x = 0; x < width_; ++x) {
      const TRGBA& c = palette[indices[x]];
      row[x] = {c.b, c.g, c.r};
    }
  }
  return bitCount_;
}
