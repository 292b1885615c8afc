/*
 * Encodes a stream as Base64 text in chunks, gathering each chunk's lines in a string before
 * writing them. The count of groups on the current line lives across chunks, so line breaks do not
 * depend on chunk borders.
 */
#include "imaging/core/base64.h"

#include <algorithm>
#include <string>

#include "platform/stream.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int64_t kChunk = 3 * 16384;  // whole groups

// Fills buffer as far as the stream allows; a short result means the end was reached.
int64_t ReadFully(TStream& stream, uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const int64_t n = stream.Read(buffer + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

void AppendGroup(std::string& out, const uint8_t* in, int64_t n) {
  const uint32_t v = uint32_t(in[0]) << 16 | (n > 1 ? uint32_t(in[1]) << 8 : 0) | (n > 2 ? in[2] : 0);
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  // One input byte gives two characters and "==", two bytes give three and "=".
  out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out += n > 2 ? kAlphabet[v & 63] : '=';
}
}  // namespace

void KVencode64(TStream& stream, TStream& textFile, int32_t lineLength) {
  std::string out;
  uint8_t chunk[kChunk];
  int64_t groupsOnLine = 0;
  for (;;) {
    const int64_t got = ReadFully(stream, chunk, kChunk);
    for (int64_t i = 0; i < got; i += 3) {
      AppendGroup(out, chunk + i, std::min<int64_t>(3, got - i));
      // The count is raised before the test, so even a lineLength of 0 puts one group on a line;
      // 76 gives 19 groups.
      if (4 * ++groupsOnLine >= lineLength) {  // groups >= lineLength / 4
        out += "\r\n";
        groupsOnLine = 0;
      }
    }
    // Only the last chunk may be short. A full chunk is a multiple of 3, so no padding appears in
    // mid-text.
    if (got < kChunk) break;
    textFile.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    out.clear();
  }
  if (groupsOnLine > 0) out += "\r\n";
  textFile.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}
