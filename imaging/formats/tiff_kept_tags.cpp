/*
 * Sorts TIFF tags into those the writer produces itself and those carried from a read file to a
 * saved one as raw entries in EXIF_KeptTags. KVTiffTagKept makes that choice per directory, and
 * KVTiffTagFielded builds on it to tell which of the refused tags are held in fields. The other
 * functions work on the kept entries: finding one, decoding its bytes as numbers, and dropping
 * what no longer fits once the pixels change.
 */
#include "imaging/formats/tiff_kept_tags.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "imaging/formats/tiff_tags.h"

namespace {

// Main directory: the layout of the image data (rebuilt by every save), links to other
// directories, and the tags the writer writes from fields.
constexpr std::array<uint16_t, 71> kMainOwned = {
    254,   255,   256,   257,   258,   259,   262,   263,   264,   265,   266,   269,   270,   271,   272,
    273,   274,   277,   278,   279,   280,   281,   282,   283,   284,   285,   286,   287,   288,   289,
    290,   291,   292,   293,   296,   297,   301,   305,   306,   315,   317,   318,   319,   320,   322,
    323,   324,   325,   330,   332,   333,   334,   336,   338,   339,   340,   341,   342,   347,   529,
    530,   531,   532,   32932, 33432, 33723, 34665, 34675, 34853, 40965, 50706};
constexpr std::pair<uint16_t, uint16_t> kMainOwnedRanges[] = {{512, 521}, {40091, 40095}};

// EXIF directory: the fields of the parameters and the link to the interoperability directory.
constexpr std::array<uint16_t, 37> kExifOwned = {
    33434, 33437, 34850, 34855, 36864, 36867, 36868, 37122, 37377, 37378, 37379, 37380, 37381,
    37382, 37383, 37384, 37385, 37386, 37500, 37510, 37520, 37521, 37522, 40960, 40961, 40962,
    40963, 40964, 40965, 41486, 41487, 41488, 41493, 41495, 41728, 41729, 34665};

template <size_t N>
bool In(const std::array<uint16_t, N>& tags, uint16_t tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Each of these is also in kMainOwned, so a main directory tag is never both fielded and kept.
constexpr std::array<uint16_t, 10> kMainFielded = {274, 282, 283, 296, 317, 318, 319, 529, 531, 532};

}  // namespace

// EXIF has no list of its own here: a fielded tag is one that KVTiffTagKept refuses, less three
// exceptions. So 33434 is fielded, while 37500 is neither fielded nor kept.
bool KVTiffTagFielded(TIOTagDirectory directory, uint16_t tag) {
  if (directory == tdMain) return In(kMainFielded, tag);
  return directory == tdExif && tag != 37500 && tag != 40965 && tag != 34665 && !KVTiffTagKept(directory, tag);
}

bool KVTiffTagKept(TIOTagDirectory directory, uint16_t tag) {
  switch (directory) {
    case tdMain:
      // Both ends of a range are included: 513 is refused here, while 700 passes this loop and the
      // list and is kept.
      for (const auto& range : kMainOwnedRanges)
        if (tag >= range.first && tag <= range.second) return false;
      return !In(kMainOwned, tag);
    case tdExif: return !In(kExifOwned, tag);
    // Only the tags these directories define: a link that leads elsewhere (to the main
    // directory, say) brings no image layout or offsets with it.
    case tdGps: return tag <= 0xFF;
    case tdInterop: return tag <= 0xFF || (tag >= 0x1000 && tag <= 0x10FF);
    default: return false;
  }
}

// The first match wins if a tag occurs twice. The pointer leads into params, so it must not be
// used after the list changes.
const TIOKeptTag* KVTiffKeptEntry(const TIOParamsVals& params, TIOTagDirectory directory, uint16_t tag) {
  for (const TIOKeptTag& t : params.EXIF_KeptTags)
    if (t.Directory == directory && t.Tag == tag) return &t;
  return nullptr;
}

std::vector<double> KVTiffKeptNumbers(const TIOKeptTag& entry) {
  // Entry data is read low byte first: 2C 01 gives 44 + 256 = 300.
  const auto u16 = [&](size_t i) { return uint32_t(entry.Data[i] | entry.Data[i + 1] << 8); };
  const auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };
  std::vector<double> values;
  const int32_t unit = KVTAGSIZE(entry.Type);
  // Text, types without a size and data that does not match the count give an empty result. The
  // exact match also keeps the reads below inside the data.
  if (unit == 0 || entry.Type == 2 || entry.Data.size() != size_t(entry.Count) * size_t(unit)) return values;
  for (size_t i = 0; i + size_t(unit) <= entry.Data.size(); i += size_t(unit)) {
    switch (entry.Type) {
      case 1: case 7: values.push_back(entry.Data[i]); break;
      case 6: values.push_back(int8_t(entry.Data[i])); break;
      case 3: values.push_back(u16(i)); break;
      // The cast restores the sign: FFFE becomes -2, not 65534.
      case 8: values.push_back(int16_t(u16(i))); break;
      case 4: values.push_back(u32(i)); break;
      case 9: values.push_back(int32_t(u32(i))); break;
      case 5: {
        const uint32_t den = u32(i + 4);
        // A zero denominator counts as 1, so 5/0 gives 5 rather than infinity.
        values.push_back(double(u32(i)) / (den == 0 ? 1.0 : double(den)));
        break;
      }
      case 10: {
        const int32_t den = int32_t(u32(i + 4));
        values.push_back(double(int32_t(u32(i))) / (den == 0 ? 1.0 : double(den)));
        break;
      }
      default: return {};
    }
  }
  return values;
}

namespace {

// The image resources without their thumbnails; the block as it came when it cannot be walked.
std::vector<uint8_t> WithoutThumbnails(const std::vector<uint8_t>& block) {
  std::vector<uint8_t> out;
  const size_t size = block.size();
  size_t at = 0;
  while (at < size) {
    // The smallest resource takes 12 bytes: signature 4, id 2, empty name 2, length 4. A shorter
    // tail or another signature returns the whole block, including thumbnails already skipped.
    if (size - at < 12 || std::memcmp(block.data() + at, "8BIM", 4) != 0) return block;
    const uint16_t id = uint16_t(block[at + 4] << 8 | block[at + 5]);
    // A text of 0 bytes takes 2, one of 3 takes 4 and one of 4 takes 6.
    const size_t name = (size_t(block[at + 6]) + 2) & ~size_t(1);  // length byte and text, made even
    // Comparing with the bytes left, rather than adding to at, keeps a huge length from wrapping
    // around.
    if (size - at - 6 < name + 4) return block;
    const size_t lengthAt = at + 6 + name;
    const size_t length = size_t(block[lengthAt]) << 24 | size_t(block[lengthAt + 1]) << 16 |
                          size_t(block[lengthAt + 2]) << 8 | size_t(block[lengthAt + 3]);
    if (size - lengthAt - 4 < length) return block;
    // Data is padded to an even length, so 5 bytes take 6; the limit allows for a last resource
    // that lacks its padding byte.
    const size_t end = std::min(size, lengthAt + 4 + ((length + 1) & ~size_t(1)));
    if (id != 0x0409 && id != 0x040C) out.insert(out.end(), block.begin() + long(at), block.begin() + long(end));
    at = end;
  }
  return out;
}

}  // namespace

void KVTiffDropPixelBoundEntries(TIOParamsVals& params) {
  auto& kept = params.EXIF_KeptTags;
  for (auto it = kept.begin(); it != kept.end();) {
    // Only single-byte types are filtered, so the new byte size is also the right Count.
    if (it->Directory == tdMain && it->Tag == 34377 && KVTAGSIZE(it->Type) == 1) {
      it->Data = WithoutThumbnails(it->Data);
      it->Count = uint32_t(it->Data.size());
    }
    // Tested after the filtering, so a block that held nothing but thumbnails goes as a whole.
    const bool drop = it->Directory == tdMain && (it->Tag == 37724 || (it->Tag == 34377 && it->Data.empty()));
    // erase returns the entry after the removed one, so none is skipped.
    it = drop ? kept.erase(it) : it + 1;
  }
}
