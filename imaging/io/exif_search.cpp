/*
 * Scans a stream for a TIFF-style header and loads the tags and thumbnail behind such a header
 * into the parameters. The search returns an offset counted from the starting position, while the
 * loader reads at the current position, so a caller has to seek to start plus offset between the
 * two. Both return the stream to where it stood.
 */
#include "imaging/io/exif_search.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/exif.h"
#include "imaging/formats/tiff.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

int64_t KVSearchEXIFInfo(TStream& stream) {
  const int64_t start = stream.GetPosition(), size = stream.GetSize();
  std::vector<uint8_t> bytes(size_t(std::clamp<int64_t>(size - start, 0, 131072)));
  const int64_t got = bytes.empty() ? 0 : stream.Read(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(start);
  for (int64_t i = 0; i + 8 <= got; ++i) {
    const uint8_t* p = bytes.data() + i;
    if (p[0] != p[1] || (p[0] != 'I' && p[0] != 'M')) continue;
    const bool big = p[0] == 'M';
    const uint32_t magic = big ? uint32_t(p[2] << 8 | p[3]) : uint32_t(p[2] | p[3] << 8);
    const uint32_t first = big ? uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7]
                               : uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    // The bytes 49 49 2A 00 08 00 00 00 give magic 42 and first 8, a hit in any stream longer than
    // 8 bytes. Requiring a directory offset inside the stream weeds out chance II and MM pairs.
    if (int32_t(first) >= 0 && int64_t(first) < size && (magic == 42 || magic == 0x4F52 || magic == 0x5352)) return i;
  }
  return -1;
}


bool KVLoadEXIFFromTIFF(TStream& stream, TIOParamsVals& params) {
  const int64_t at = stream.GetPosition();
  TIOParamsVals fields(nullptr);
  if (!params.EXIF_Bitmap) params.EXIF_Bitmap = std::make_unique<TKVBitmap>();
  TKVBitmap& thumb = *params.EXIF_Bitmap;
  thumb.FreeImage(true);
  TKVBitmap none;
  KVReadTiffPage(stream, at, none, fields, 0, true);
  KVCopyEXIFFields(fields, params);
  params.EXIF_HasEXIF = true;
  // Page 0 is tried as the thumbnail, then page 1; a page that fails to read or is all black is
  // dropped.
  if (!KVReadTiffPage(stream, at, thumb, fields, 0, false) || thumb.IsAllBlack()) {
    thumb.FreeImage(true);
    if (!KVReadTiffPage(stream, at, thumb, fields, 1, false) || thumb.IsAllBlack()) thumb.FreeImage(true);
  }
  stream.SetPosition(at);
  return true;
}
