// Byte encoders of the PostScript and PDF writers (ASCII85, run-length) and the PostScript line
// writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TStream;

// Appends the ASCII85 text of length bytes, CR LF after every 75 characters or more of a line and
// "~>" CR LF at the end. count grows by the data characters; returns all characters appended.
int64_t KVASCII85EncodeBlock(const uint8_t* input, int64_t length, std::vector<uint8_t>& output, int64_t& count);
// Decodes up to length characters (to "~>", input then after it) into at most capacity bytes.
// Returns the bytes written, or -1 for a "z" inside a group, a group above 2^32 - 1, a lone last
// character or output beyond capacity.
int64_t KVASCII85DecodeBlock(const uint8_t*& input, int64_t length, uint8_t* output, int64_t capacity);
// Appends the run-length code of length bytes and the end byte 128; returns the bytes appended
// (at most length + length / 2 + 2).
int64_t KVPSRunLengthEncode(const uint8_t* input, int64_t length, std::vector<uint8_t>& output);
// Text and CR LF; raises EWriteError on a short write.
void KVWriteStrLn(TStream& stream, const std::string& text);
