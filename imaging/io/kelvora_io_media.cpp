// Media files: interim forms until that reader exists.
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"

int32_t TKelvoraIO::OpenMediaFile(const std::string&) {
  Aborting = true;
  return 0;
}

void TKelvoraIO::CreateAVIFile(const std::string&, int32_t, const std::string&) { Aborting = true; }

void TKelvoraIO::SaveToAVI() { Aborting = true; }

void TKelvoraIO::CloseAVIFile() {}
