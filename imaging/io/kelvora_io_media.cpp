// Media files: interim forms until that reader exists.
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"

int32_t TKelvoraIO::OpenMediaFile(const std::string&) {
  Aborting = true;
  return 0;
}
