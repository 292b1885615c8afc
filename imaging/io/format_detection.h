// Finding a stream's or a file's format from its content.
#pragma once
#include <cstdint>
#include <string>

class TStream;

// The file type of the content at the position, 0 when no test succeeds; the position is kept.
// Never raises.
int32_t FindStreamFormat(TStream& stream);
// verifyExtension: a result that the file's extension contradicts gives 0. Never raises.
int32_t FindFileFormat(const std::string& fileName, bool verifyExtension);
