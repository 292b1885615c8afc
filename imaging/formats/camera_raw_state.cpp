// Stream access, cells and progress of the camera RAW decoder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/core/raster_prefault.h"
#include "imaging/formats/camera_raw_state.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace kvraw {

// Presents a stream as a file whose positions start at 0, and supplies the cell grid and progress
// reports that loaders use. Attaching comes first; after that, seeks and skips only change the
// logical position, and the stream itself moves when a read finds it elsewhere. Block reads go
// straight to the stream, while single bytes come from the read-ahead buffer, and both advance the
// same position.
void raw_attach(TCameraRawState& s, TStream& stream) {
  s.stream = &stream;
  s.base = stream.GetPosition();
  s.size = std::max<int64_t>(0, stream.GetSize() - s.base);
  s.position = 0;
  // An unknown place forces the first read to seek.
  s.physical = -1;
  s.ahead_length = 0;
}

void raw_seek(TCameraRawState& s, int64_t position) { s.position = position; }

void raw_skip(TCameraRawState& s, int64_t count) { s.position += count; }

int64_t raw_read(TCameraRawState& s, void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  // Clearing first makes bytes that a short or out-of-range read cannot deliver come out as zero.
  std::memset(out, 0, size_t(count));
  int64_t got = 0;
  const int64_t start = s.position;
  if (start >= 0 && start < s.size) {
    const int64_t wanted = std::min(count, s.size - start);
    if (s.physical != start) s.stream->SetPosition(s.base + start);
    got = std::max<int64_t>(0, s.stream->Read(out, wanted));
    s.physical = start + got;
  } else if (start < 0 && start + count > 0) {
    // The part from position 0 on is real.
    const int64_t skip = -start;
    // With start -3 and count 10, the first 3 bytes stay zero and 7 are read from position 0.
    s.position = 0;
    got = raw_read(s, out + skip, count - skip);
  }
  // The position advances by the full count even when bytes were missing, so field offsets stay in
  // step.
  s.position = start + count;
  return got;
}

// Reached from raw_getc when the position lies outside the buffered window; loads a new window
// there and returns its first byte.
int raw_getc_refill(TCameraRawState& s) {
  const int64_t start = s.position;
  s.ahead_length = 0;
  if (start >= 0 && start < s.size) {
    const int64_t wanted = std::min<int64_t>(sizeof s.ahead, s.size - start);
    if (s.physical != start) s.stream->SetPosition(s.base + start);
    const int64_t got = std::clamp<int64_t>(s.stream->Read(s.ahead, wanted), 0, wanted);
    s.physical = start + got;
    s.ahead_start = start;
    s.ahead_length = int32_t(got);
  }
  // Moves on even past the end, where the empty window brings each further raw_getc back here for
  // another -1.
  s.position = start + 1;
  return s.ahead_length > 0 ? s.ahead[0] : -1;
}

// Any order other than 0x4949 reads as big-endian: bytes 12 34 give 0x1234, but 0x3412 under
// 0x4949.
uint16_t get_u16(const TCameraRawState& s, const uint8_t* p) {
  return s.order == 0x4949 ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

uint32_t get_u32(const TCameraRawState& s, const uint8_t* p) {
  return s.order == 0x4949 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                           : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t read_u16(TCameraRawState& s) {
  uint8_t b[2];
  raw_read(s, b, 2);
  return get_u16(s, b);
}

uint32_t read_u32(TCameraRawState& s) {
  uint8_t b[4];
  raw_read(s, b, 4);
  return get_u32(s, b);
}

void read_text(TCameraRawState& s, char* field) {
  raw_read(s, field, 64);
  field[63] = 0;
}

void copy_text(char* field, const char* text) {
  size_t n = 0;
  while (n < 63 && text[n]) {
    field[n] = text[n];
    ++n;
  }
  field[n] = 0;
}

uint16_t* bayer_cell(TCameraRawState& s, int row, int col) {
  if (!s.image || row < 0 || col < 0) return nullptr;
  // With shrink 1, a 2x2 block of sensor positions shares one cell: row 5, column 8 lands in cell
  // (2, 4). The channel still comes from the unshifted position.
  const int r = row >> s.shrink;
  const int c = col >> s.shrink;
  if (r >= s.iheight || c >= s.iwidth) return nullptr;
  return &s.image[int64_t(r) * s.iwidth + c][filter_colour(s, row, col)];
}

void allocate_cells(TCameraRawState& s) {
  // Adding shrink before shifting rounds odd sizes up when shrink is 1: height 1025 gives 513
  // rows.
  s.iheight = (s.height + s.shrink) >> s.shrink;
  s.iwidth = (s.width + s.shrink) >> s.shrink;
  const int64_t cells = int64_t(std::max(0, s.iheight)) * std::max(0, s.iwidth);
  // Fresh zero pages for a large grid, not cleared again; huge pages made present on helper
  // threads while the loader fills the grid.
  const size_t count = size_t(std::max<int64_t>(cells, 1));
  // An empty grid still asks for one cell, because calloc of zero may return null and look like a
  // failure.
  s.image.reset(static_cast<uint16_t(*)[4]>(std::calloc(count, sizeof(uint16_t[4]))));
  if (!s.image) raise_out_of_memory("allocate_cells");
  KVAdviseHugePages(s.image.get(), count * sizeof(uint16_t[4]));
  KVPrefaultRaster(s.image.get(), count * sizeof(uint16_t[4]));
}

void report_row(TCameraRawState& s, int row, int rows) {
  if (!s.progress.OnProgress || rows <= 0) return;
  // Loading fills the first half of the scale: with 200 rows the factor is 0.25, so row 100
  // reports 25.
  const double f = 100.0 / rows / 2;
  s.progress.Factor = f;
  s.progress.OnProgress(s.progress.Sender, int32_t(std::trunc(row * f)));
}

void TCellsFree::operator()(uint16_t (*cells)[4]) const {
  // Prefaulting must end before the free, since helper threads may still be touching these pages.
  KVEndPrefault(cells);
  std::free(cells);
}

void raise_out_of_memory(const char* routine) {
  throw Exception(std::string(": Out of memory in ") + routine + "()");
}

}  // namespace kvraw
