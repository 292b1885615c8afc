// AVI files: frames of the first video stream, read through any of the file's indexes, and
// AVI 1.0 files written frame by frame.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/pixel_format.h"

class TStream;
class TKVBitmap;

// Milliseconds per frame of a stream of rate / scale frames per second, truncated (Rounded:
// to the nearest); 0 when either is 0.
int32_t AviFrameDelay(uint32_t scale, uint32_t rate);
int32_t AviFrameDelayRounded(uint32_t scale, uint32_t rate);
// Bits per sample and samples per pixel of a frame's bit count; false for other counts.
bool AviSamplesOf(int32_t bitCount, int32_t& bitsPerSample, int32_t& samplesPerPixel);

class TAviReader {
public:
  // Reads the headers and the frame index of the file on stream, which must outlive the
  // reader. False, with a reason, when the file has no video stream that can be decoded.
  bool Open(TStream& stream, std::string& reason);

  int32_t FrameCount() const { return int32_t(frames_.size()); }
  uint32_t Scale() const { return scale_; }
  uint32_t Rate() const { return rate_; }
  // The stream format's biBitCount, biWidth and biHeight (negative: top-down rows).
  int32_t BitCount() const { return bitCount_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // Decodes frame index into bitmap: kv1g for 1-bit frames, kv24RGB for all others; a bitmap
  // of the frame's size and format keeps its raster (its alpha channel goes). Returns the
  // frame's bit count, or 0 with bitmap unchanged when the frame cannot be read.
  int32_t ReadFrame(int32_t index, TKVBitmap& bitmap);

private:
  enum TKind : uint8_t { akDib, akRle, akJpeg };
  struct TFrame {
    int64_t offset = 0;  // of the data, past the chunk header
    uint32_t size = 0;
    bool key = true;
  };
  struct TPaletteChange {
    int32_t firstFrame = 0;  // the first frame it applies to
    int64_t offset = 0;
    uint32_t size = 0;
  };
  struct TRange {
    int64_t start = 0;
    int64_t end = 0;
  };

  bool ReadChunkHeader(int64_t pos, int64_t end, uint32_t& id, int64_t& size);
  bool ReadBytes(int64_t offset, int64_t count, std::vector<uint8_t>& out);
  void WalkFile();
  void WalkRiff(int64_t start, int64_t end);
  void WalkHeaders(int64_t start, int64_t end);
  void WalkStreamList(int64_t start, int64_t end, int32_t stream);
  void WalkMovi(int64_t start, int64_t end, int depth);
  void AddChunk(uint32_t id, int64_t dataPos, int64_t size, bool key);
  bool ReadSuperIndex();
  void ReadStandardIndex(const uint8_t* header, int64_t entriesPos, int64_t count);
  bool ReadIdx1();
  void CompleteFromMovi();
  bool CheckFormat(std::string& reason);
  std::array<TRGBA, 256> PaletteAt(int32_t frame);
  int32_t LastFrameWithData(int32_t index) const;
  int32_t ReadDibFrame(int32_t index, TKVBitmap& bitmap);
  int32_t ReadJpegFrame(int32_t index, TKVBitmap& bitmap);
  int32_t ReadRleFrame(int32_t index, TKVBitmap& bitmap);

  TStream* stream_ = nullptr;
  int64_t fileSize_ = 0;
  int32_t streams_ = 0;
  int32_t video_ = -1;  // number of the first video stream
  uint32_t scale_ = 0, rate_ = 0;
  uint32_t length_ = 0;  // the stream header's frame count
  std::vector<uint8_t> format_;    // its strf
  std::vector<uint8_t> superIndex_;  // its indx
  std::vector<TRange> movis_;      // the movi lists' contents, in file order
  int64_t firstMovi_ = -1;         // the first movi list's type, where idx1 offsets may start
  int64_t idx1Pos_ = -1, idx1Size_ = 0;
  std::vector<TFrame> frames_;
  std::vector<TPaletteChange> paletteChanges_;

  TKind kind_ = akDib;
  int32_t width_ = 0, height_ = 0, bitCount_ = 0;
  uint32_t compression_ = 0;
  std::array<TRGBA, 256> palette_{};
  int32_t paletteCount_ = 0;
  std::vector<uint8_t> frameBytes_;  // the last frame's data, reused from frame to frame
  // Run-length frames are deltas: the indices of the last frame decoded.
  std::vector<uint8_t> rleIndices_;
  int32_t rleFrame_ = -1;
};

enum TAviCodec : uint8_t { acFullFrames, acMotionJpeg };

// Writes an AVI 1.0 file of one video stream on an empty stream. The first frame fixes the
// format: kv8p frames give 8-bit frames with a palette, every other frame 24 bits; later frames
// must have the first one's size and format. Write errors of the stream propagate.
class TAviWriter {
public:
  TAviWriter(TStream& stream, uint32_t rate, TAviCodec codec, int32_t jpegQuality);

  // Adds a second stream, 16-bit PCM mono audio; before the first frame.
  void SetAudio(int32_t sampleRate);
  // Appends one frame. False, writing nothing, when the file would pass MaxFileSize.
  bool AddFrame(TKVBitmap& frame);
  // Appends audio samples (after the first frame); false as AddFrame.
  bool AddAudio(const int16_t* samples, int32_t count);
  // Writes the index and completes the headers; the file is valid afterwards.
  void Finish();

  // Video frames only: palette changes and audio are not counted.
  int32_t FramesWritten() const { return framesWritten_; }
  int64_t MaxFileSize = int64_t(1) << 30;

private:
  struct TIndexEntry {
    uint32_t id;
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
  };
  int64_t HeaderBytes() const;
  void WriteHeaders();
  void WriteChunk(uint32_t id, const uint8_t* data, uint32_t size, uint32_t flags);
  std::vector<uint8_t> FrameBytes(TKVBitmap& frame);
  std::vector<uint8_t> PaletteChunk(const std::array<TRGB, 256>& palette) const;

  TStream& stream_;
  uint32_t rate_;
  TAviCodec codec_;
  int32_t quality_;
  bool started_ = false;
  bool paletted_ = false;
  int32_t width_ = 0, height_ = 0;
  std::array<TRGB, 256> palette_{};
  int64_t moviPos_ = 0;  // of the movi list's type
  uint32_t maxChunk_ = 0;
  int32_t audioRate_ = 0;  // 0: no audio stream
  int64_t audioSamples_ = 0;
  uint32_t maxAudioChunk_ = 0;
  std::vector<TIndexEntry> index_;
  int32_t framesWritten_ = 0;
};
