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

// Adds the bytes of the entropy-coded segment that starts here; stops after the marker that
// ends it, whose code it returns (-1 at the end of the stream).
int CountSegment(KVJpegByteReader& in, int64_t& coded) {
  for (;;) {
    const int64_t from = in.Position();
    if (in.NextFF() < 0) {
      coded += in.Position() - from;
      return -1;
    }
    coded += in.Position() - from - 1;
    const int code = MarkerCode(in);
    if (code == 0) ++coded;  // a stuffed FF data byte
    else if (code < 0xD0 || code > 0xD7) return code;  // restart markers go on with the segment
  }
}

int64_t CoefficientsOf(const jpeg_decompress_struct& ci) {
  int64_t count = 0;
  for (int i = 0; i < ci.num_components; ++i)
    count += int64_t(ci.comp_info[i].width_in_blocks) * ci.comp_info[i].height_in_blocks * DCTSIZE2;
  return count;
}

}  // namespace

int64_t KVJpegCodedBytes(TStream& Stream, int64_t enough, bool firstScanOnly) {
  const int64_t start = Stream.GetPosition();
  int64_t coded = 0;
  {
    KVJpegByteReader in(Stream);
    int code = in.NextFF() < 0 ? -1 : MarkerCode(in);
    while (code >= 0 && code != 0xD9 && coded < enough) {
      if (code == 0xDA) {
        code = SkipSegment(in) ? CountSegment(in, coded) : -1;
        if (firstScanOnly) break;
        continue;
      }
      if (HasLength(code) && !SkipSegment(in)) break;
      code = in.NextFF() < 0 ? -1 : MarkerCode(in);
    }
  }
  Stream.SetPosition(start);
  return coded;
}

bool ImplausibleSize(const jpeg_decompress_struct& ci, TStream& stream, int64_t soi, bool allCoefficients) {
  int64_t cost = int64_t{ci.image_width} * ci.image_height;
  if (allCoefficients || ci.progressive_mode || ci.comps_in_scan < ci.num_components) cost += CoefficientsOf(ci);
  if (cost <= kJpegFixedPixels) return false;
  const int64_t needed = (cost - kJpegFixedPixels + kJpegPixelsPerCodedByte - 1) / kJpegPixelsPerCodedByte;
  const int64_t position = stream.GetPosition();
  stream.SetPosition(soi);
  // a sequential frame whose first scan holds every component is decoded from that scan alone
  const bool oneScan = !ci.progressive_mode && ci.comps_in_scan == ci.num_components;
  const int64_t coded = KVJpegCodedBytes(stream, needed, oneScan);
  stream.SetPosition(position);
  return coded < needed;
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
