// Rewrites an animated GIF so that each later frame holds only what changed.
#pragma once
#include <string>

class TMemoryStream;
class TStream;

// The output is written beside outputFile and renamed over it, so inputFile may be outputFile.
// Raises Exception when a frame cannot be read or written, leaving outputFile as it was.
void KVOptimizeGIF(const std::string& inputFile, const std::string& outputFile);
// The same from the input's position to its end into output at its position: the input is read
// once and the output written once.
void KVOptimizeGIFStream(TStream& input, TStream& output);
// The same with the frames written into optimised (empty at the call) before the smaller of it
// and the input goes to output.
void KVOptimizeGIFStream(TStream& input, TStream& output, TMemoryStream& optimised);
