// An encoded image written as program source text, or an image drawn as ASCII art. Every line
// ends with CR LF.
#pragma once
#include <cstdint>
#include <string>

class TStream;
class TKVBitmap;

enum TKVTextFormat : uint8_t { kvtfPascal, kvtfHEX, kvtfBase64, kvtfASCIIArt };

// The array's name: fileName with its first "." made "_".
std::string KVTextIdentifier(const std::string& fileName);

// The bytes of a Pascal constant: "const", the size constant identifier + "_Size", then (for a
// non-empty block) an array of byte named identifier, 18 entries a line.
void KVWritePascalBytes(const uint8_t* bytes, int64_t count, const std::string& identifier, TStream& text);
// "\\ Size=" and the count, then "0x" entries, 15 a line, the last one without a comma.
void KVWriteHexBytes(const uint8_t* bytes, int64_t count, TStream& text);
// One character a pixel of a kv24RGB bitmap from the ramp "W@#*+:., " (darkest first), one line
// a row, top row first.
void KVWriteASCIIArt(TKVBitmap& bitmap, TStream& text);
