// Operations on whole GIF files: frame deletion and counting, looping animation.

#include <algorithm>
#include <vector>

#include "imaging/formats/gif.h"
#include "imaging/formats/gif_byte_reader.h"
#include "imaging/formats/gif_frame.h"
#include "imaging/formats/gif_internal.h"
#include "platform/safe_save.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

using namespace gif;

namespace {

std::vector<uint8_t> ReadFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  std::vector<uint8_t> data(size_t(std::max<int64_t>(0, stream.GetSize())));
  // Trimmed to the bytes actually read. The stream is closed on return, before a save replaces the
  // same file.
  data.resize(size_t(std::max<int64_t>(0, stream.Read(data.data(), int64_t(data.size())))));
  return data;
}

// True when the reader stands on an application block with the looping identifier.
bool AtLoopingBlock(TByteReader in) {
  // The reader is passed by value, so looking ahead does not move the caller's. The 14 bytes are
  // introducer, label, length 11 and the identifier.
  const std::span<const uint8_t> rest = in.Rest();
  return rest.size() >= 14 && rest[0] == kExtension && rest[1] == kApplication && rest[2] == 11 &&
         std::equal(rest.begin() + 3, rest.begin() + 14, kLoopingIdentifier);
}

}  // namespace

namespace gif {

void SaveGIFFile(const std::string& fileName, const void* data, int64_t size) {
  TSafeSaveFile file(fileName);
  file.Stream().WriteBuffer(data, size);
  file.Commit();
}

}  // namespace gif

// Walks the blocks once, copying what stays to out; i numbers the frames in the file and kept
// those copied. With index -1 and no save it simply counts frames.
int32_t _DeleteGIFIm(const std::string& fileName, int32_t index, bool save) {
  const std::vector<uint8_t> data = ReadFile(fileName);
  TByteReader in(data);
  std::vector<uint8_t> out;
  if (!CopyHeaderAndTable(in, out)) return 0;
  int32_t i = 0, kept = 0;
  for (;;) {
    const uint8_t introducer = in.Introducer();
    if (introducer == kTrailer) {
      // Written even when the data end without a trailer; bytes after the trailer are not carried
      // over.
      out.push_back(kTrailer);
      break;
    }
    if (introducer == kExtension) {
      const int32_t label = in.Byte();
      // A graphic control block comes before its image, so i is already the number of the frame it
      // belongs to. Deleting frame 1 of 3 drops the control block met while i is 1, then the
      // image, and returns 2.
      const bool drop = label == kGraphicControl && i == index;
      std::vector<uint8_t> block{kExtension};
      if (label >= 0) block.push_back(uint8_t(label));
      in.SubBlocks(&block);
      if (!drop) out.insert(out.end(), block.begin(), block.end());
    } else if (introducer == kImage) {
      std::vector<uint8_t> block{kImage};
      bool whole = in.Take(kDescriptorSize, &block);
      // Byte 9 of the block is the descriptor's packed field, since byte 0 is the introducer. For
      // 0x81 the local table has 4 entries, 12 bytes.
      if (whole && (block[9] & 0x80)) whole = in.Take(size_t(TableEntries(block[9])) * 3, &block);
      // The single byte is the LZW minimum code size, which stands before the image's sub-blocks.
      whole = whole && in.Take(1, &block) && in.SubBlocks(&block);
      if (!whole) return kept;  // the file stays as it is
      if (i != index) {
        out.insert(out.end(), block.begin(), block.end());
        ++kept;
      }
      ++i;
    }
  }
  if (save) SaveGIFFile(fileName, out.data(), int64_t(out.size()));
  return kept;
}

bool _CheckGIFAnimate(const std::string& fileName) {
  const std::vector<uint8_t> data = ReadFile(fileName);
  TByteReader in(data);
  std::vector<uint8_t> header;
  return CopyHeaderAndTable(in, header) && AtLoopingBlock(in);
}

namespace {

void SetScreen(std::vector<uint8_t>& header, int32_t width, int32_t height) {
  // the screen's fields hold 0 .. 65535
  width = std::clamp(width, 0, 65535), height = std::clamp(height, 0, 65535);
  // Low byte first: a width of 640 (0x0280) is stored as 80 02. The header must hold at least 10
  // bytes, which both callers ensure.
  header[6] = uint8_t(width), header[7] = uint8_t(width >> 8);
  header[8] = uint8_t(height), header[9] = uint8_t(height >> 8);
}

}  // namespace

void _GIFSetScreenSize(const std::string& fileName, int32_t width, int32_t height) {
  const std::vector<uint8_t> data = ReadFile(fileName);
  if (data.size() < size_t(kHeaderSize) || !IsSignature(data.data())) return;
  std::vector<uint8_t> out = data;
  SetScreen(out, width, height);
  // An unchanged size leaves the file untouched.
  if (out != data) SaveGIFFile(fileName, out.data(), int64_t(out.size()));
}

void _GIFMakeAnimate(const std::string& fileName, uint16_t loops, int32_t width, int32_t height) {
  const std::vector<uint8_t> data = ReadFile(fileName);
  TByteReader in(data);
  std::vector<uint8_t> out;
  if (!CopyHeaderAndTable(in, out)) return;
  SetScreen(out, width, height);
  if (AtLoopingBlock(in)) {
    // Skips introducer and label, so that SubBlocks starts at the length byte 11 and treats the
    // identifier as the first sub-block.
    in.Take(2, nullptr);
    in.SubBlocks(nullptr);  // the whole old block, whatever its data sub-blocks
  }
  // The data sub-block has 3 bytes: 1, then the loop count low byte first, so 300 becomes 2C 01.
  // It must follow the colour table directly, where AtLoopingBlock looks for it.
  const std::vector<uint8_t> looping{kExtension, kApplication, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2',
                                     '.', '0', 3, 1, uint8_t(loops), uint8_t(loops >> 8), 0};
  out.insert(out.end(), looping.begin(), looping.end());
  const std::span<const uint8_t> rest = in.Rest();
  out.insert(out.end(), rest.begin(), rest.end());
  SaveGIFFile(fileName, out.data(), int64_t(out.size()));
}
