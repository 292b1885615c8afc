/*
 * Gives the rewriters a full 13-byte header, zero-padded when the data are shorter, and leaves the
 * reader after the colour table.
 */
#include "imaging/formats/gif_byte_reader.h"

namespace gif {

bool CopyHeaderAndTable(TByteReader& in, std::vector<uint8_t>& out) {
  if (in.Left() < 3 || !IsSignature(in.Rest().data())) return false;
  in.Take(kHeaderSize, &out);
  out.resize(kHeaderSize, 0);
  std::copy_n("89a", 3, out.begin() + 3);
  if (out[10] & 0x80) in.Take(size_t(TableEntries(out[10])) * 3, &out);
  return true;
}

}  // namespace gif
