// Reading TIFF directories and their tag values straight from a stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TStream;

// One 12-byte directory entry in host order. For a big-endian file the value field was swapped
// as one 32-bit number: a SHORT value sits in its upper half, inline bytes reversed.
struct TTIFFTAG {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;
};

// Byte size of one value of field types 1..12; 0 for other types.
int32_t KVTAGSIZE(uint32_t type);

// The tags of one loaded directory.
struct TTIFFEnv {
  bool LittleEndian = true;
  TStream* Stream = nullptr;
  std::vector<TTIFFTAG> Tags;
  uint16_t TagsCount = 0;
  int64_t StreamBase = 0;  // position of the TIFF header; file offsets count from it
};

int32_t TIFFFindTAG(uint16_t tag, const TTIFFEnv& env);
uint32_t TIFFGetDataLength(const TTIFFEnv& env, uint16_t tag);
int64_t TIFFReadSingleValDef(const TTIFFEnv& env, uint16_t tag, int64_t def);
double TIFFReadSingleRational(const TTIFFEnv& env, uint16_t tag);
double TIFFReadRationalIndex(const TTIFFEnv& env, uint16_t tag, int64_t index);
// Value index of a SHORT or LONG entry; 0 past the count, for other types or when absent.
int64_t TIFFReadIndexValN(const TTIFFEnv& env, uint16_t tag, int64_t index);
// Every value of a SHORT or LONG entry, as many as the stream holds; the number read.
int64_t TIFFReadArrayIntegers(const TTIFFEnv& env, std::vector<int64_t>& values, uint16_t tag);
// The entry's bytes (count of them, at most what the stream holds after the offset; inline when
// they fit the value field). Empty when absent.
std::vector<uint8_t> TIFFReadRawData(const TTIFFEnv& env, uint16_t tag, int64_t& length);
// An ASCII value without its final NUL; a count above 1,048,575 leaves text unchanged.
void TIFFReadString(const TTIFFEnv& env, uint16_t tag, std::string& text);
// The value field's bytes for a count of 1 to 4, a NUL included; other counts leave text as it is.
void TIFFReadMiniString(const TTIFFEnv& env, uint16_t tag, std::string& text);

// Walks the directory chain from offset and loads directory index into env (tags emptied
// first); count receives the directories walked. True when the directory was loaded.
bool TIFFReadIFD(int32_t index, int64_t offset, TTIFFEnv& env, int32_t& count);
// Reads the header at the stream position (which becomes position 0 of the offsets) and loads
// directory index.
bool TIFFLoadTags(TStream& stream, int32_t& count, int32_t index, TTIFFEnv& env);
void TIFFFreeTags(TTIFFEnv& env);

// The header at the stream position: sets the byte order and the first directory offset.
bool TIFFReadHeader(TStream& stream, TTIFFEnv& env, int64_t& firstOffset);
// Reads count bytes at StreamBase + offset; false when the stream does not hold them all.
bool TIFFReadAt(const TTIFFEnv& env, int64_t offset, void* buffer, int64_t count);
// Bytes the stream holds from StreamBase + offset on (0 outside the stream).
int64_t TIFFBytesAt(const TTIFFEnv& env, int64_t offset);
uint16_t TIFFSwap16(const TTIFFEnv& env, const uint8_t* p);
uint32_t TIFFSwap32(const TTIFFEnv& env, const uint8_t* p);
