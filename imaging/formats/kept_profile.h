// The colour profile a file came with, written back by a writer that can hold one.
#pragma once
#include <cstdint>
#include <vector>

class TIOParamsVals;

// Colour space of the picture a writer stores.
enum class TKVWrittenSpace { Grey, RGB, CMYK, Other };

// The input profile as stored while the pixels are still in its colours (no profile converted
// them at load) and its colour space is the picture's; empty otherwise.
std::vector<uint8_t> KVKeptProfile(const TIOParamsVals& params, TKVWrittenSpace written);
