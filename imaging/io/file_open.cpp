/*
 * Opens a file by name through the installed hook or else as a read-only file stream.
 */
#include "imaging/io/file_open.h"

TKVOpenFileForReading gKVOpenFileForReading;

std::unique_ptr<TStream> KVOpenFileForReading(const std::string& fileName) {
  if (gKVOpenFileForReading) return gKVOpenFileForReading(fileName);
  return std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
}
