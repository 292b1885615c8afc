// Content tests telling TIFF and DNG streams apart.
#include "imaging/formats/tiff.h"
#include "imaging/formats/tiff_tags.h"
#include "platform/stream.h"

namespace {

// Puts the stream back where it was on every way out of the tests, early returns included.
class TPositionKeeper {
public:
  explicit TPositionKeeper(TStream& s) : stream_(s), position_(s.GetPosition()) {}
  ~TPositionKeeper() { stream_.SetPosition(position_); }

private:
  TStream& stream_;
  int64_t position_;
};

}  // namespace

bool IsTIFFStream(TStream& stream) {
  TPositionKeeper keep(stream);
  const int64_t size = stream.GetSize();
  if (size <= 8) return false;
  uint8_t h[8];
  if (stream.Read(h, 8) != 8) return false;
  uint8_t ninth = 0;
  stream.SetPosition(8);
  stream.Read(&ninth, 1);
  TTIFFEnv env;
  if (h[0] == 'I' && h[1] == 'I') {
    env.LittleEndian = true;
  } else if (h[0] == 'M' && h[1] == 'M') {
    env.LittleEndian = false;
    if (ninth == 0xBA) return false;
  } else {
    return false;
  }
  // The byte order must be settled first, as env decides how the offset is read. The first
  // directory has to start inside the stream.
  return int64_t(int32_t(TIFFSwap32(env, h + 4))) < size;
}

bool IsDNGStream(TStream& stream) {
  TPositionKeeper keep(stream);
  TTIFFEnv env;
  int64_t first = 0;
  int32_t count = 0;
  if (!TIFFReadHeader(stream, env, first) || !TIFFReadIFD(0, first, env, count)) return false;
  const int32_t version = TIFFFindTAG(50706, env);
  // The presence of the tag is not enough: it must hold four bytes.
  if (version >= 0 && env.Tags[size_t(version)].Type == 1 && env.Tags[size_t(version)].Count == 4) return true;
  const int32_t photometric = TIFFFindTAG(262, env);
  if (photometric >= 0 && env.Tags[size_t(photometric)].Type == 3 && env.Tags[size_t(photometric)].Count == 1) {
    const int64_t value = TIFFReadSingleValDef(env, 262, 0);
    if (value == 32803 || value == 34892) return true;
  }
  // Without either sign above, the directory needs tags 330 and 37398 and small values in 256 and
  // 257; an absent one reads as 0 and counts as small.
  return TIFFFindTAG(330, env) >= 0 && TIFFFindTAG(37398, env) >= 0 && TIFFReadSingleValDef(env, 256, 0) < 200 &&
         TIFFReadSingleValDef(env, 257, 0) < 200;
}
