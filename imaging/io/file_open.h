// The stream a load by file name reads: a file stream unless gKVOpenFileForReading is set (a
// test puts a stream there that counts the reads made on it).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/stream.h"

using TKVOpenFileForReading = std::function<std::unique_ptr<TStream>(const std::string& fileName)>;
extern TKVOpenFileForReading gKVOpenFileForReading;

// Raises as TFileStream does when the file cannot be opened.
std::unique_ptr<TStream> KVOpenFileForReading(const std::string& fileName);
