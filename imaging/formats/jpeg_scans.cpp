// Scans of a JPEG inside a stream: start, length, quality estimate and embedded ICC profile.
#include <cmath>
#include <cstring>
#include <map>

#include "imaging/core/icc_profile.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg_internal.h"
#include "imaging/params/io_params.h"

namespace {

// Markers followed by a length field.
bool HasLength(int code) { return (code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE); }

// Reads a marker code after FF, passing over fill bytes; -1 at the end.
int MarkerCode(KVJpegByteReader& in) {
  int code = in.Next();
  while (code == 0xFF) code = in.Next();
  return code;
}

// Skips the segment whose length field comes next; false at the end of the stream.
bool SkipSegment(KVJpegByteReader& in) {
  int length = in.Word();
  return length >= 0 && in.Skip(std::max(length - 2, 0));
}

// Annex K tables K.1 and K.2 in natural order.
constexpr uint8_t kStdLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kStdChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural position of the k-th entry in zigzag order.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int32_t EstimateQuality(const int32_t* entries, const uint8_t* standard) {
  bool allOnes = true;
  double sum = 0;
  for (int k = 0; k < 64; ++k) {
    allOnes = allOnes && entries[k] == 1;
    sum += entries[k] * 100.0 / standard[kZigzag[k]];
  }
  if (allOnes) return 100;
  double s = sum / 64;
  return static_cast<int32_t>(std::lround(s > 100 ? 5000 / s : (200 - s) / 2));
}

// Examines every table of one DQT segment whose length field comes next.
int32_t ScanQuantTables(KVJpegByteReader& in, std::vector<int32_t>& estimates) {
  int32_t count = 0;
  int64_t left = int64_t{in.Word()} - 2;
  while (left > 0) {
    int table = in.Next();
    if (table < 0) break;
    --left;
    bool wide = (table >> 4) != 0;
    int32_t entries[64];
    for (int k = 0; k < 64; ++k) entries[k] = wide ? in.Word() : in.Next();
    left -= wide ? 128 : 64;
    if (entries[63] < 0 || left < 0) break;
    int number = table & 0x0F;
    if (number > 1 || count >= static_cast<int32_t>(estimates.size())) continue;
    estimates[count++] = EstimateQuality(entries, number == 0 ? kStdLuminance : kStdChrominance);
  }
  return count;
}

// Adds the bytes of the entropy-coded segment that starts here, and to zeros those of them
// that are zero bytes just before a marker; stops after the marker that ends it, whose code it
// returns (-1 at the end of the stream).
int CountSegment(KVJpegByteReader& in, int64_t& coded, int64_t& zeros) {
  int64_t tail = 0;
  for (;;) {
    const int64_t from = in.Position();
    if (in.NextFF(tail) < 0) {
      coded += in.Position() - from;
      zeros += tail;
      return -1;
    }
    coded += in.Position() - from - 1;
    const int code = MarkerCode(in);
    if (code == 0) {  // a stuffed FF data byte
      ++coded;
      tail = 0;
      continue;
    }
    zeros += tail;
    tail = 0;
    if (code < 0xD0 || code > 0xD7) return code;  // restart markers go on with the segment
  }
}

// Reads the scan header whose length field comes next: the blocks of its components in the frame
// of ci and its band. False at the end of the stream.
bool ReadScanHeader(KVJpegByteReader& in, const jpeg_decompress_struct& ci, int64_t& blocks, int& ss, int& se) {
  const int length = in.Word();
  const int count = in.Next();
  if (length < 0 || count < 0) return false;
  blocks = 0;
  for (int i = 0; i < count; ++i) {
    const int id = in.Next();
    if (id < 0 || in.Next() < 0) return false;
    for (int k = 0; k < ci.num_components; ++k)
      if (ci.comp_info[k].component_id == id) {
        blocks += int64_t(ci.comp_info[k].width_in_blocks) * ci.comp_info[k].height_in_blocks;
        break;
      }
  }
  ss = in.Next();
  se = in.Next();
  return in.Next() >= 0 && in.Skip(std::max(length - 2 - 1 - 2 * count - 3, 0));
}

}  // namespace

KVJpegScanTotals KVJpegWalkScans(TStream& Stream, const jpeg_decompress_struct& ci, bool firstScanOnly) {
  const int64_t start = Stream.GetPosition();
  KVJpegScanTotals totals;
  {
    KVJpegByteReader in(Stream);
    int code = in.NextFF() < 0 ? -1 : MarkerCode(in);
    while (code >= 0 && code != 0xD9) {
      if (code == 0xDA) {
        int64_t blocks = 0;
        int ss = 0, se = 0;
        if (!ReadScanHeader(in, ci, blocks, ss, se)) break;
        ++totals.scans;
        totals.work += KVJpegScanWork(ci, blocks, ss, se);
        int64_t zeros = 0;
        code = CountSegment(in, totals.coded, zeros);
        if (ci.arith_code) totals.padding += zeros;
        if (firstScanOnly) break;
        continue;
      }
      if (HasLength(code) && !SkipSegment(in)) break;
      code = in.NextFF() < 0 ? -1 : MarkerCode(in);
    }
  }
  Stream.SetPosition(start);
  return totals;
}

KVJpegVerdict KVJpegCheckScans(const jpeg_decompress_struct& ci, TStream& stream, int64_t soi, bool allCoefficients,
                               KVJpegScanWatch* watch) {
  // a sequential frame whose first scan holds every component is decoded from that scan alone
  const bool oneScan = !ci.progressive_mode && ci.comps_in_scan == ci.num_components;
  const bool keepsCoefficients = allCoefficients || !oneScan;
  const int64_t image = KVJpegImageCoefficients(ci);
  const int64_t cost = int64_t{ci.image_width} * ci.image_height + (keepsCoefficients ? image : 0);
  const int64_t allowance = kJpegFixedPixels * (keepsCoefficients ? 2 : 1);
  const int64_t needed = cost <= allowance ? 0 : (cost - allowance + kJpegPixelsPerCodedByte - 1) / kJpegPixelsPerCodedByte;
  if (needed == 0 && oneScan) return KVJpegVerdict::fits;
  const int64_t position = stream.GetPosition();
  stream.SetPosition(soi);
  const KVJpegScanTotals totals = KVJpegWalkScans(stream, ci, oneScan);
  stream.SetPosition(position);
  if (watch) {
    watch->coded = totals.coded;
    watch->needed = needed;
  }
  if (totals.coded - totals.padding < needed) return KVJpegVerdict::tooShort;
  if (totals.scans > kJpegMaxScans || totals.work > kJpegMaxPasses * image) return KVJpegVerdict::tooManyScans;
  return KVJpegVerdict::fits;
}

int64_t JpegTryStream(TStream& Stream) {
  int64_t start = Stream.GetPosition();
  uint8_t window[102];
  int64_t got = Stream.Read(window, sizeof window);
  Stream.SetPosition(start);
  for (int64_t i = 0; i + 2 < got; ++i)
    if (window[i] == 0xFF && window[i + 1] == 0xD8 && window[i + 2] == 0xFF) return start + i;
  return -1;
}

int64_t KVGetJpegLength(TStream& Stream) {
  int64_t start = Stream.GetPosition();
  int64_t end = start;
  {
    KVJpegByteReader in(Stream);
    for (;;) {
      if (in.NextFF() < 0) break;
      int code = MarkerCode(in);
      if (code < 0 || code == 0xD9) break;
      if (HasLength(code) && !SkipSegment(in)) break;
    }
    end = in.Position();
  }
  Stream.SetPosition(start);
  return end - start;
}

int32_t KVGetJpegQuality(TStream& Stream, std::vector<int32_t>& Estimates) {
  Estimates.assign(15, 0);
  int64_t start = Stream.GetPosition();
  int32_t count = 0;
  {
    KVJpegByteReader in(Stream);
    for (;;) {
      if (in.NextFF() < 0) break;
      int code = MarkerCode(in);
      if (code < 0 || code == 0xD9) break;
      if (code == 0xDB) {
        count = ScanQuantTables(in, Estimates);
        break;
      }
      if (HasLength(code) && !SkipSegment(in)) break;
    }
  }
  Stream.SetPosition(start);
  return count;
}

void KVGetJpegICC(TStream& Stream, TIOParamsVals& IOParams) {
  static const char kTag[12] = "ICC_PROFILE";
  int64_t start = Stream.GetPosition();
  std::map<int, std::vector<uint8_t>> chunks;  // by sequence number
  {
    KVJpegByteReader in(Stream);
    std::vector<uint8_t> data;
    for (;;) {
      if (in.NextFF() < 0) break;
      int code = MarkerCode(in);
      if (code < 0 || code == 0xD9) break;
      if (code != 0xE2) {
        if (HasLength(code) && !SkipSegment(in)) break;
        continue;
      }
      int length = in.Word();
      if (length < 2) break;
      data.resize(static_cast<size_t>(length - 2));
      if (!in.Read(data.data(), length - 2)) break;
      if (length < 16 || std::memcmp(data.data(), kTag, sizeof kTag) != 0) continue;
      int sequence = data[12];
      int total = data[13];
      if (sequence == 0 || sequence > total || chunks.count(sequence)) continue;
      chunks[sequence].assign(data.begin() + 14, data.end());
      if (static_cast<int>(chunks.size()) >= total) break;
    }
  }
  Stream.SetPosition(start);
  std::vector<uint8_t> profile;
  for (auto& [sequence, bytes] : chunks) profile.insert(profile.end(), bytes.begin(), bytes.end());
  if (!profile.empty()) IOParams.GetInputICC().LoadFromBuffer(profile.data(), static_cast<int64_t>(profile.size()));
}
