// Replacing one image of an icon file: the other entries' bytes are copied as they are.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/ico_layout.h"
#include "imaging/formats/png.h"
#include "imaging/io/alpha_masks.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

// Swaps one image of an icon held in memory and writes the whole icon to a stream. ReadEntries
// validates the directory first, and the later steps index the data by its offsets without
// checking again. The stored form of the old image then picks the encoder: PNG data is replaced by
// PNG data, anything else by a bitmap at the depth DepthOf finds. The new file is assembled in
// memory with every offset recomputed, and reaches the output in one write, so a failure before
// that leaves the output untouched.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The length test comes first so that the comparison stays inside the entry, whose range
// ReadEntries has already checked against the data.
bool IsPng(const std::vector<uint8_t>& data, const TIconEntry& e) {
  return e.bytes >= 8 && std::memcmp(data.data() + e.offset, kPngSignature, 8) == 0;
}

// The entries of the directory, each within the file and after the directory; false when the
// directory is damaged or two entries share bytes.
bool ReadEntries(const std::vector<uint8_t>& data, std::vector<TIconEntry>& entries) {
  if (data.size() < 6 || KVLe16(data.data()) != 0 || KVLe16(data.data() + 2) != 1) return false;
  const size_t count = KVLe16(data.data() + 4);
  const size_t directoryEnd = 6 + 16 * count;
  if (count == 0 || data.size() < directoryEnd) return false;
  for (size_t i = 0; i < count; ++i) {
    const TIconEntry e = KVIconEntryOf(data.data() + 6 + 16 * i);
    // The sum is taken in 64 bits because offset and size could together wrap a 32-bit value and
    // pass as small.
    if (e.bytes == 0 || e.offset < directoryEnd || uint64_t(e.offset) + e.bytes > data.size()) return false;
    entries.push_back(e);
  }
  // A copy is sorted, since the caller's index refers to the directory order kept in entries.
  std::vector<TIconEntry> byOffset = entries;
  std::sort(byOffset.begin(), byOffset.end(), [](const TIconEntry& a, const TIconEntry& b) { return a.offset < b.offset; });
  // Once sorted by offset, comparing neighbours is enough to find an overlap. Images that merely
  // touch pass: 100 bytes at 38 may be followed by one at 138, not at 137.
  for (size_t i = 1; i < byOffset.size(); ++i)
    if (uint64_t(byOffset[i - 1].offset) + byOffset[i - 1].bytes > byOffset[i].offset) return false;
  return true;
}

// The depth an entry's image is stored at: its header's bit count, else the directory's.
int32_t DepthOf(const std::vector<uint8_t>& data, const TIconEntry& e) {
  const auto known = [](int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; };
  // The bit count is the two bytes at offset 14 of a bitmap info header, hence the minimum of 16
  // bytes.
  if (e.bytes >= 16 && known(KVLe16(data.data() + e.offset + 14))) return KVLe16(data.data() + e.offset + 14);
  if (known(e.bits)) return e.bits;
  // TIconWriter leaves the directory's bit count 0 for indexed images and records 2, 16 or 255
  // colours, which map back to 1, 4 and 8 bits here.
  if (e.colours == 2) return 1;
  if (e.colours == 16) return 4;
  return e.colours ? 8 : 24;
}

// The image as PNG data, with its entry.
bool EncodePng(TKVBitmap& bitmap, TProgressRec& progress, std::vector<uint8_t>& entry, std::vector<uint8_t>& bytes) {
  if (!KVIconPngData(bitmap, progress, bytes)) return false;
  entry.assign(16, 0);
  entry[0] = KVIconDirectorySize(bitmap.GetWidth());
  entry[1] = KVIconDirectorySize(bitmap.GetHeight());
  KVPutLe16(entry.data() + 4, 1);
  KVPutLe16(entry.data() + 6, 32);
  return true;
}

}  // namespace

bool ICOReplaceImageStream(const std::vector<uint8_t>& data, int32_t index, TKVBitmap& bitmap, TIOParamsVals& params,
                           TStream& out, TProgressRec& progress) {
  std::vector<TIconEntry> entries;
  if (!ReadEntries(data, entries)) {
    KVAbort(progress, "The icon's directory is damaged or its images share data: it is left as it is");
    return false;
  }
  if (index < 0 || size_t(index) >= entries.size()) {
    KVAbort(progress, "The icon holds no such image");
    return false;
  }
  const TIconEntry& replaced = entries[size_t(index)];
  std::vector<uint8_t> newEntry, newData;
  const bool encoded = IsPng(data, replaced)
                           ? EncodePng(bitmap, progress, newEntry, newData)
                           : ICOEncodeImage(bitmap, DepthOf(data, replaced), params, progress, newEntry, newData);
  if (!encoded) return false;
  std::vector<uint8_t> file(data.begin(), data.begin() + 6 + 16 * int64_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    // Fetched again on each pass, because the insert below may reallocate the buffer.
    uint8_t* entry = file.data() + 6 + 16 * i;
    if (i == size_t(index)) {
      // The image is written at the depth it had: only its size may change in the directory.
      std::copy(newEntry.begin(), newEntry.begin() + 2, entry);
      KVPutLe32(entry + 8, uint32_t(newData.size()));
    }
    // The image is appended next, so the current size is its offset. With two entries the first
    // lands at 6 + 32 = 38.
    KVPutLe32(entry + 12, uint32_t(file.size()));
    if (i == size_t(index))
      file.insert(file.end(), newData.begin(), newData.end());
    else
      file.insert(file.end(), data.begin() + entries[i].offset, data.begin() + entries[i].offset + entries[i].bytes);
  }
  // Offsets stored above were cut to 32 bits, but none exceeds the final size, so this one test
  // covers them all.
  if (file.size() > 0xFFFFFFFFu) {
    KVAbort(progress, "The icon would pass 4 GiB");
    return false;
  }
  if (out.Write(file.data(), int64_t(file.size())) != int64_t(file.size())) {
    KVAbort(progress, "The icon cannot be written");
    return false;
  }
  return true;
}
