// Base64 text of a stream's bytes.
#pragma once
#include <cstdint>

class TStream;

// Writes the Base64 form of the stream's bytes, from its position to its end, to textFile. A line
// ends with CR LF once it holds lineLength / 4 groups of four characters (at least one); the last
// line ends with CR LF unless it is empty.
void KVencode64(TStream& stream, TStream& textFile, int32_t lineLength);
