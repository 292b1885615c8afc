// Media files and frame counts: interim forms until those readers exist.
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"

int32_t TKelvoraIO::OpenMediaFile(const std::string&) {
  Aborting = true;
  return 0;
}

int32_t KVGetFileFramesCount(const std::string&) { throw Exception("Frame counting is not available"); }
