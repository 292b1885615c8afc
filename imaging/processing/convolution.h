// 3 x 3 convolution with an integer divisor, the process-wide list of named filters, and the
// 43-byte filter files.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>

#include "imaging/core/progress.h"

class TKVBitmap;

// Nine weights row by row (row 0 above the pixel, column 0 left of it) and a divisor (0 as 1).
struct TGraphFilter {
  int32_t Values[3][3];
  int32_t Divisor;
};
static_assert(sizeof(TGraphFilter) == 40 && std::is_standard_layout_v<TGraphFilter>);

// Convolution of the half-open rectangle, limited to the bitmap: each byte becomes
// clamp(|sum| div divisor, 0, 255); the image border stands in for missing neighbours.
// _ApplyFilter works on kv24RGB only, _ApplyFilter8 on kv8g only; other formats: nothing.
void _ApplyFilter(TKVBitmap* bitmap, const TGraphFilter& filter, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  TProgressRec& progress);
void _ApplyFilter8(TKVBitmap* bitmap, const TGraphFilter& filter, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// The named filters: nine built in. Each is stored on its own, so a reference stays valid while
// filters are added. An index outside the list raises EListError.
int32_t KVAddNewFilter(const TGraphFilter& filter, const std::string& name);
TGraphFilter& KVGetFilter(int32_t index);
std::string KVGetFilterName(int32_t index);
int32_t KVGetFiltersCount();

// The bytes 1, 3, 3, then the nine weights and the divisor, little-endian. Raises EFCreateError.
void SaveFilterToFile(const std::string& fileName, const TGraphFilter& filter);
// Reads a file written by SaveFilterToFile; any other content leaves the filter alone. Raises
// EFOpenError.
void LoadFilterFromFile(const std::string& fileName, TGraphFilter& filter);
