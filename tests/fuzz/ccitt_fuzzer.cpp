// Feeds arbitrary bytes to every fax row decoder and to the TIFF LZW decoder, with the row width
// and fill order taken from the first two bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/formats/ccitt.h"
#include "imaging/formats/tiff_lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t width = 1 + (data[0] | (data[1] & 0x0F) << 8);
  const int32_t fillOrder = (data[1] & 0x10) ? 2 : 1;
  const bool eols = data[1] & 0x20;
  data += 2;
  size -= 2;
  const size_t rowBytes = size_t(width + 7) / 8;
  std::vector<uint8_t> row(rowBytes), ref(rowBytes, 0xFF);
  int64_t pos = 0;
  for (int i = 0; i < 64 && pos < int64_t(size) * 8; ++i) pos = _CCITTHuffmanGetLine(row.data(), data, int64_t(size), fillOrder, pos, width);
  pos = 0;
  for (int i = 0; i < 64 && pos < int64_t(size) * 8; ++i)
    pos = CCITT3_2D_GetLine(row.data(), data, int64_t(size), width, ref.data(), pos, fillOrder, eols);
  CCITTHuffmanGetLine(row.data(), data, int64_t(size), fillOrder, width);
  void* handle = nullptr;
  for (int i = 0; i < 64; ++i)
    if (!TIFFLZWDecompress(data, int64_t(size), width, handle)) break;
  TIFFLZWDecompress(nullptr, 0, 0, handle);
  return 0;
}
