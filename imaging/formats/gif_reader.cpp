// GIF reader: decodes one chosen frame and fills the GIF fields of the parameters.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/mask.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gif_internal.h"
#include "imaging/formats/gif_progress.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

using namespace gif;

// A code stream cannot expand one byte into more pixels than this.
constexpr int64_t kMaxPixelsPerByte = 4096;

// Colour tables always hold 256 entries, black past the file's own.
using TColourTable = std::array<TRGB, 256>;

struct TReader {
  TReader(TStream& s, TKVBitmap& b, TIOParamsVals& p, TProgressRec& g) : stream(s), bitmap(b), params(p), progress(g) {}
  TStream& stream;
  TKVBitmap& bitmap;
  TIOParamsVals& params;
  TProgress progress;
  int64_t size = 0;
  uint8_t screenPacked = 0;
  TColourTable global{};
  uint8_t control[4] = {};  // packed, delay, transparent index of the wanted frame
  static constexpr int64_t kFirstChunk = 256, kMaxChunk = 65536;
  std::vector<uint8_t> chunk;  // what SkipSubBlocks reads ahead; grows with the skips

  int64_t Left() { return std::max<int64_t>(0, size - stream.GetPosition()); }
  // Reads count bytes, zero-filling what the stream does not hold; false when short.
  bool Read(void* buffer, int64_t count) {
    const int64_t got = std::max<int64_t>(0, stream.Read(buffer, count));
    if (got < count) std::memset(static_cast<uint8_t*>(buffer) + got, 0, size_t(count - got));
    return got == count;
  }
  int32_t Byte() {
    uint8_t b = 0;
    return stream.Read(&b, 1) == 1 ? b : -1;
  }
  uint8_t Introducer() {
    const int32_t b = Byte();
    return b < 0 || stream.GetPosition() >= size ? kTrailer : uint8_t(b);
  }
  // True when the sub-blocks end with their terminator inside the stream. The lengths are taken
  // from chunks that grow with the bytes skipped, so a skip costs a few reads, not one per block.
  bool SkipSubBlocks() {
    int64_t position = stream.GetPosition();
    int64_t chunkStart = position, chunkEnd = position, chunkSize = kFirstChunk;
    for (;;) {
      if (position >= size) break;
      if (position >= chunkEnd) {
        if (position != chunkEnd) stream.SetPosition(position);
        if (int64_t(chunk.size()) < chunkSize) chunk.resize(size_t(chunkSize));
        const int64_t got = stream.Read(chunk.data(), std::min(chunkSize, size - position));
        if (got <= 0) break;
        chunkStart = position;
        chunkEnd = position + got;
        chunkSize = std::min(chunkSize * 2, kMaxChunk);
      }
      const int32_t length = chunk[size_t(position - chunkStart)];
      if (length == 0) {
        stream.SetPosition(position + 1);
        return true;
      }
      if (position + 1 + length >= size) break;
      position += 1 + length;
    }
    stream.SetPosition(size);
    return false;
  }
  void ReadTable(uint8_t packed, TColourTable& table) {
    uint8_t bytes[256 * 3];
    const int32_t entries = TableEntries(packed);
    Read(bytes, entries * 3);
    table.fill(TRGB{});
    for (int32_t i = 0; i < entries; ++i) table[size_t(i)] = TRGB{bytes[i * 3 + 2], bytes[i * 3 + 1], bytes[i * 3]};
  }
};

// The comments go to the parameters, or to the index being filled (whose read gives them).
void ReadComments(TReader& r, TGIFFrameIndex* index) {
  for (int32_t length = r.Byte(); length > 0; length = r.Byte()) {
    char text[256];
    r.Read(text, length);
    text[length] = 0;
    if (text[0] != 0) {
      if (index)
        index->comments.push_back(text);
      else
        r.params.GIF_Comments.Add(text);
    }
    if (r.stream.GetPosition() >= r.size) return;
  }
}

bool IsBlackAndWhite(const TIOParamsVals& p) {
  return p.BitsPerSample == 1 && p.ColorMapCount == 2 && p.ColorMap[0] == kBlackRGB && p.ColorMap[1] == kWhiteRGB;
}

void FillRows(TReader& r, const std::vector<uint8_t>& indices, const TColourTable& table, TKVMask* mask) {
  TKVBitmap& b = r.bitmap;
  const int32_t width = b.GetWidth(), height = b.GetHeight();
  const TKVPixelFormat format = b.GetPixelFormat();
  const bool transparent = r.params.GIF_Transparent && mask;
  const uint8_t transparentIndex = r.control[3];
  if (format == kv8p) {
    for (int32_t i = 0; i < 256; ++i) b.SetPalette(i, table[size_t(i)]);
    b.PaletteColors = r.params.ColorMapCount;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = indices.data() + int64_t(y) * width;
    uint8_t* out = b.GetScanLine(y);
    if (format == kv1g) {
      std::memset(out, 0, size_t(width + 7) / 8);
      for (int32_t x = 0; x < width; ++x)
        if (in[x] == 1) out[x >> 3] |= uint8_t(0x80 >> (x & 7));  // other indices are black
    } else if (format == kv8p) {
      std::memcpy(out, in, size_t(width));
    } else {
      auto* rgb = reinterpret_cast<TRGB*>(out);
      for (int32_t x = 0; x < width; ++x) rgb[x] = table[in[x]];
    }
    if (transparent) {
      uint8_t* alpha = mask->GetScanLine(y);
      for (int32_t x = 0; x < width; ++x)
        if (in[x] == transparentIndex) alpha[x] = 0;
    }
  }
}

// The decoded indices as the bitmap, and the transparency as a mask when there is any.
void StoreFrame(TReader& r, TKVPixelFormat format, const std::vector<uint8_t>& indices, const TColourTable& table,
                TKVMask*& alphaMask, bool ignoreAlpha) {
  const TIOParamsVals& p = r.params;
  if (p.Width == 0 || p.Height == 0) {
    r.bitmap.Allocate(0, 0, format);  // an empty frame: no pixels, no mask
    return;
  }
  r.bitmap.Allocate(p.Width, p.Height, format);
  if (!ignoreAlpha) {
    if (!alphaMask) alphaMask = new TKVMask;
    alphaMask->AllocateBits(p.Width, p.Height, 8);
    alphaMask->Fill(255);
  }
  FillRows(r, indices, table, ignoreAlpha ? nullptr : alphaMask);
  if (!ignoreAlpha) {
    alphaMask->SyncFull();
    if (alphaMask->Full) {
      delete alphaMask;
      alphaMask = nullptr;
    }
  }
}

// The wanted frame once its descriptor has been read. False ends the walk.
bool ReadWantedFrame(TReader& r, const uint8_t* descriptor, bool preview, TKVMask*& alphaMask, bool ignoreAlpha) {
  r.progress.Report(30);
  if (r.progress.Aborted()) return false;
  const uint8_t packed = descriptor[8];
  TColourTable local{};
  const bool hasLocal = packed & 0x80;
  if (hasLocal) r.ReadTable(packed, local);
  const TColourTable& table = hasLocal ? local : r.global;
  TIOParamsVals& p = r.params;
  p.GIF_TranspColor = table[r.control[3]];
  p.GIF_XPos = int32_t(KVLe16(descriptor));
  p.GIF_YPos = int32_t(KVLe16(descriptor + 2));
  p.Width = int32_t(KVLe16(descriptor + 4));
  p.Height = int32_t(KVLe16(descriptor + 6));
  p.GIF_DelayTime = int32_t(KVLe16(r.control + 1));
  p.GIF_Transparent = r.control[0] & 1;
  p.GIF_Interlaced = packed & 0x40;
  p.GIF_Action = TKVGIFAction((r.control[0] >> 2) & 7);

  std::vector<uint8_t> indices;
  // The file ends inside the frame's data: its rows are decoded as far as they go and kept, and
  // the abort flag is set all the same, since a partial picture is not a success.
  bool cut = false;
  if (preview) {
    r.Byte();
    r.SkipSubBlocks();
  } else {
    // The frame's own data pay for its pixels, not what follows them in the file.
    const int64_t start = r.stream.GetPosition();
    r.Byte();  // the minimum code size
    cut = !r.SkipSubBlocks();
    const int64_t dataBytes = r.stream.GetPosition() - start;
    r.stream.SetPosition(start);
    const int64_t pixels = int64_t(p.Width) * p.Height;
    if (pixels > kMaxPixelsPerByte * dataBytes) {
      r.progress.Fail("GIF frame is larger than its data");
      return false;
    }
    // The indices, the mask and the bitmap, whose widest rows are 24-bit colour.
    const int64_t rowBytes = (int64_t(p.Width) * 3 + 3) / 4 * 4 + 2 * int64_t(p.Width);
    if (pixels > 0 && !KVRasterFits(rowBytes, p.Height, dataBytes, kMaxPixelsPerByte * 5)) {
      r.progress.Fail("GIF frame is larger than the memory allowed for an image");
      return false;
    }
    indices.assign(size_t(pixels), 0);
    const TGIFLZWDecompFunc decoder = p.GIF_LZWDecompress ? p.GIF_LZWDecompress : DefGIF_LZWDECOMPFUNC;
    if (decoder) decoder(r.stream, p.Height, p.Width, p.GIF_Interlaced, indices.data());
    if (r.stream.GetPosition() == start) {
      r.progress.Fail("GIF image data cannot be decoded");
      return false;
    }
    r.progress.Report(70);
    if (r.progress.Aborted()) return false;
  }

  const uint8_t sizeField = hasLocal ? packed : r.screenPacked;
  p.BitsPerSample = (sizeField & 7) + 1;
  p.AllocColorMap(1 << p.BitsPerSample);
  std::copy_n(table.begin(), p.ColorMapCount, p.ColorMap.begin());
  if (preview) return true;

  const bool blackAndWhite = IsBlackAndWhite(p);
  if (!blackAndWhite && (p.Width > 65000 || p.Height > 65000) && r.Left() < 2000) {
    r.progress.Fail("GIF frame is too large for the data that follows it");
    return false;
  }
  const TKVPixelFormat format = blackAndWhite ? kv1g : p.IsNativePixelFormat ? kv8p : kv24RGB;
  StoreFrame(r, format, indices, table, alphaMask, ignoreAlpha);
  if (cut) r.progress.Fail("GIF image data ends early");
  return !cut;
}

// Walks the blocks from the stream's position, where frame numImages starts, and reads frame
// wanted (none for -1). With a filled index the walk stops after the wanted frame; with one to
// fill, it records where each frame starts and the comments, and completes it at the trailer.
void Walk(TReader& r, int32_t& numImages, int32_t wanted, bool preview, TKVMask*& alphaMask, bool ignoreAlpha,
          TGIFFrameIndex* fill, bool stopAfterWanted) {
  while (!r.progress.Aborted()) {
    const uint8_t introducer = r.Introducer();
    if (introducer == kTrailer) {
      if (fill) fill->count = numImages, fill->end = r.stream.GetPosition();
      return;
    }
    if (introducer == kExtension) {
      const int32_t label = r.Byte();
      if (label == kGraphicControl && numImages == wanted) {
        uint8_t block[6];
        r.Read(block, 6);
        std::memcpy(r.control, block + 1, 4);
      } else if (label == kComment && !stopAfterWanted) {  // an indexed read has them all
        ReadComments(r, fill);
      } else {
        r.SkipSubBlocks();
      }
    } else if (introducer == kImage) {
      uint8_t descriptor[kDescriptorSize];
      r.Read(descriptor, kDescriptorSize);
      const int64_t table = (descriptor[8] & 0x80) ? TableEntries(descriptor[8]) * 3 : 0;
      const int64_t data = fill ? r.stream.GetPosition() + table : 0;  // where its image data start
      if (numImages != wanted) {
        if (descriptor[8] & 0x80) r.stream.Seek(TableEntries(descriptor[8]) * 3, soFromCurrent);
        r.Byte();
        r.SkipSubBlocks();
      } else if (!ReadWantedFrame(r, descriptor, preview, alphaMask, ignoreAlpha)) {
        ++numImages;
        return;
      } else if (stopAfterWanted) {
        ++numImages;
        return;
      }
      ++numImages;
      if (fill) {
        const int64_t own = std::max<int64_t>(r.stream.GetPosition() - data, 0);
        fill->frameData += own;
        fill->starts.push_back(r.stream.GetPosition());
        // Only a frame its own data can fill holds up the screen: a larger one is refused when read.
        const int64_t pixels = int64_t(KVLe16(descriptor + 4)) * KVLe16(descriptor + 6);
        if (pixels <= kMaxPixelsPerByte * own) fill->largestFrame = std::max(fill->largestFrame, pixels);
      }
    }
  }
}

}  // namespace

bool KVGIFScreenFits(int64_t width, int64_t height, int64_t frameData, int64_t framePixels, int64_t restoreWidth,
                     int64_t restoreHeight) {
  // The screen is background wherever no frame lands, so the frames do not back it.
  constexpr int64_t kScreenAllowance = 3840 * 2160;
  const auto rasterBytes = [](int64_t w, int64_t h) { return ((w * 3 + 3) / 4 * 4 + w) * h; };
  const int64_t allowed =
      std::max({kScreenAllowance, framePixels, kMaxPixelsPerByte * std::max<int64_t>(frameData, 0)});
  return width * height <= allowed &&
         rasterBytes(width, height) + rasterBytes(restoreWidth, restoreHeight) <= KVRasterCeiling();
}

void ReadGIFStream(TStream& stream, TKVBitmap& bitmap, int32_t& numImages, TIOParamsVals& params,
                   TProgressRec& progress, bool preview, TKVMask*& alphaMask, bool ignoreAlpha,
                   TGIFFrameIndex* index) {
  numImages = 0;
  TReader r(stream, bitmap, params, progress);
  r.progress.Report(0);
  if (r.progress.Aborted()) return;
  r.size = stream.GetSize();
  const int64_t origin = stream.GetPosition();
  const int32_t wanted = params.GIF_ImageIndex;
  // A filled index of this stream: straight to the wanted frame.
  const bool indexed = index && index->origin == origin && index->count >= 0 && wanted >= 0 &&
                       wanted < index->count && size_t(wanted) < index->starts.size();
  TGIFFrameIndex* fill = nullptr;
  if (index && !indexed) {
    *index = TGIFFrameIndex{};
    index->origin = origin;
    fill = index;
  }
  uint8_t header[kHeaderSize];
  r.Read(header, kHeaderSize);
  if (!IsSignature(header)) return r.progress.Fail("not a GIF file");
  params.GIF_Version.assign(reinterpret_cast<const char*>(header), 6);
  params.GIF_WinWidth = int32_t(KVLe16(header + 6));
  params.GIF_WinHeight = int32_t(KVLe16(header + 8));
  params.GIF_Ratio = header[12];
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  params.SamplesPerPixel = 1;
  r.screenPacked = header[10];
  if (r.screenPacked & 0x80) {
    r.ReadTable(r.screenPacked, r.global);
    params.GIF_Background = r.global[header[11]];
  }
  if (stream.GetPosition() >= r.size) r.progress.Fail("GIF file ends after its header");
  if (fill) {
    // The whole file first: what the frames hold is known before any of them is decoded.
    fill->starts.push_back(stream.GetPosition());
    Walk(r, numImages, -1, preview, alphaMask, ignoreAlpha, fill, false);
  }
  if (index && index->count >= 0) {
    for (const std::string& comment : index->comments) params.GIF_Comments.Add(comment);
    numImages = index->count;
    if (index->count > 1 && !preview &&
        !KVGIFScreenFits(params.GIF_WinWidth, params.GIF_WinHeight, index->frameData, index->largestFrame))
      r.progress.Fail("GIF screen is larger than the memory allowed for an image");
    if (!r.progress.Aborted() && wanted >= 0 && wanted < index->count && size_t(wanted) < index->starts.size()) {
      stream.SetPosition(index->starts[size_t(wanted)]);
      numImages = wanted;
      Walk(r, numImages, wanted, preview, alphaMask, ignoreAlpha, nullptr, true);
      numImages = std::max(numImages, index->count);
    }
    stream.SetPosition(index->end);  // where a walk to the trailer ends
  } else if (!fill) {
    Walk(r, numImages, wanted, preview, alphaMask, ignoreAlpha, nullptr, false);
  }
  params.SetImageCount(numImages);
  if (!r.progress.Aborted() && numImages == 0) r.progress.Fail("GIF file has no image");
  if (!r.progress.Aborted()) r.progress.Report(100);
}

void ReadGIF(const std::string& fileName, TKVBitmap& bitmap, int32_t& numImages, TIOParamsVals& params,
             TProgressRec& progress, TKVMask*& alphaMask, bool ignoreAlpha) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  ReadGIFStream(stream, bitmap, numImages, params, progress, false, alphaMask, ignoreAlpha);
}
