// Portable bitmap, greymap and pixmap reader: plain and binary forms, 8- and 16-bit samples.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/row_helpers.h"
#include "imaging/core/progress.h"
#include "imaging/formats/pxm.h"
#include "imaging/formats/pxm_tokens.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/color_basics.h"

namespace {

// State shared by the row readers: the token source, the target bitmap and the header values that
// set sizes and scaling. PXMReadStream checks the header before it calls a reader, so the
// divisions by height and maxval here never meet 0.
struct TPxmRead {
  TPxmTokens& tokens;
  TKVBitmap& bitmap;
  TPxmHeader h;
  TProgressRec& progress;
  bool native;

  void Progress(int32_t rowsDone) {
    if (progress.OnProgress) progress.OnProgress(progress.Sender, int32_t(int64_t(rowsDone) * 100 / h.height));
  }
  // A sample scaled from 0 .. maxval to 0 .. top; values above maxval give top.
  uint32_t Scale(uint32_t v, uint32_t top) const {
    // Rounds down: with maxval 100 and top 255, a sample of 50 gives 12750 / 100 = 127.
    return v >= uint32_t(h.maxval) ? top : uint32_t(uint64_t(v) * top / uint32_t(h.maxval));
  }
};

// Each reader returns false when the stream ends before the last row.
bool ReadPlainBits(TPxmRead& r) {
  const int32_t w = r.h.width;
  for (int32_t y = 0; y < r.h.height; ++y) {
    uint8_t* row = r.bitmap.GetScanLine(y);
    std::memset(row, 0, (size_t(w) + 7) / 8);
    // x moves only on a digit, so separators are optional and "0110" fills four pixels.
    for (int32_t x = 0; x < w;) {
      uint8_t c;
      if (!r.tokens.Byte(c)) return false;
      if (c != '0' && c != '1') continue;
      // A 0 in the file is white and becomes a set bit, highest bit first; a 1 stays clear from
      // the memset. Pixel 10 is bit 0x20 of byte 1.
      if (c == '0') row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      ++x;
    }
    if (y + 1 < r.h.height) r.Progress(y + 1);
  }
  return true;
}

bool ReadPlainSamples(TPxmRead& r, int32_t samples) {
  std::vector<uint8_t> table(size_t(r.h.maxval) + 1);
  for (uint32_t v = 0; v < table.size(); ++v) table[v] = uint8_t(r.Scale(v, 255));
  for (int32_t y = 0; y < r.h.height; ++y) {
    uint8_t* row = r.bitmap.GetScanLine(y);
    for (int32_t x = 0; x < r.h.width; ++x) {
      uint8_t v[3];
      for (int32_t k = 0; k < samples; ++k) {
        int32_t value;
        if (!r.tokens.NextValue(value)) return false;
        // Values above maxval give 255; the -1 that NextValue returns for a word that is no number
        // is raised to 0, so the index stays inside the table.
        v[k] = value > r.h.maxval ? 255 : table[size_t(std::max(0, value))];
      }
      // Grey is repeated into all three channels, as the bitmap is kv24RGB here; the row takes
      // blue, green, red.
      if (samples == 1) v[1] = v[2] = v[0];
      row[3 * x] = v[2], row[3 * x + 1] = v[1], row[3 * x + 2] = v[0];
    }
    r.Progress(y + 1);
  }
  return true;
}

// Binary rows: each row of stored bytes is handed to put(bitmap row, stored row).
template <typename Put>
bool ReadBinaryRows(TPxmRead& r, size_t rowBytes, Put put) {
  std::vector<uint8_t> stored(rowBytes);
  for (int32_t y = 0; y < r.h.height; ++y) {
    // A short row is dropped whole: put sees only complete rows, and the rows from here on keep
    // what the bitmap held.
    if (r.tokens.Read(stored.data(), int64_t(rowBytes)) != int64_t(rowBytes)) return false;
    put(r.bitmap.GetScanLine(y), stored.data());
    r.Progress(y + 1);
  }
  return true;
}

bool ReadBinary(TPxmRead& r, int32_t samples) {
  const int32_t w = r.h.width;
  const bool wide = r.h.maxval > 255;
  const size_t count = size_t(w) * samples;
  // Must agree with the kv48RGB choice in PXMReadStream, as this branch writes six bytes a pixel.
  // File samples come high byte first, and both sides run red, green, blue, so no exchange is
  // needed.
  if (wide && r.native && samples == 3) {
    return ReadBinaryRows(r, count * 2, [&](uint8_t* dst, const uint8_t* src) {
      auto* out = reinterpret_cast<uint16_t*>(dst);
      for (size_t i = 0; i < count; ++i) out[i] = uint16_t(r.Scale(uint32_t(src[2 * i] << 8 | src[2 * i + 1]), 65535));
    });
  }
  uint8_t table[256];
  for (uint32_t v = 0; v < 256; ++v) table[v] = uint8_t(r.Scale(v, 255));
  if (!wide && samples == 3 && r.h.maxval == 255) {
    return ReadBinaryRows(r, count, [&](uint8_t* dst, const uint8_t* src) { KVCopySwapRedBlue(src, dst, size_t(w)); });
  }
  if (!wide && samples == 3) {
    return ReadBinaryRows(r, count, [&](uint8_t* dst, const uint8_t* src) {
      for (size_t i = 0; i < count; i += 3)
        dst[i] = table[src[i + 2]], dst[i + 1] = table[src[i + 1]], dst[i + 2] = table[src[i]];
    });
  }
  // Takes grey of either width, and 16-bit colour reduced to 8 bits: bytes 0x80 0x00 at maxval
  // 65535 give 32768 * 255 / 65535 = 127.
  return ReadBinaryRows(r, count * (wide ? 2 : 1), [&](uint8_t* dst, const uint8_t* src) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t v[3];
      for (int32_t k = 0; k < samples; ++k) {
        const size_t i = size_t(x) * samples + k;
        v[k] = wide ? uint8_t(r.Scale(uint32_t(src[2 * i] << 8 | src[2 * i + 1]), 255)) : table[src[i]];
      }
      if (samples == 1) v[1] = v[2] = v[0];
      dst[3 * x] = v[2], dst[3 * x + 1] = v[1], dst[3 * x + 2] = v[0];
    }
  });
}

}  // namespace

void PXMReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  params.PXM_Comments.Clear();
  TPxmTokens tokens(stream);
  TPxmRead r{tokens, bitmap, {}, progress, params.IsNativePixelFormat};
  // The result is not tested: a width or height the stream did not supply is still 0 and fails the
  // range test below.
  r.h.Read(tokens, &params.PXM_Comments);
  const char form = r.h.Known() ? r.h.magic[1] : 0;
  if (!form) return KVAbort(progress, "not a portable bitmap, greymap or pixmap");
  if (r.h.width < 1 || r.h.height < 1 || r.h.maxval < 1 || r.h.maxval > 65535)
    return KVAbort(progress, "PNM header gives no valid size or maxval");
  const bool colour = form == '3' || form == '6';
  const bool bits = form == '1' || form == '4';
  const int64_t sampleBytes = r.h.maxval > 255 ? 2 : 1;
  // For plain forms this is a low estimate. P6 of width 10 at maxval 1000 takes 10 * 3 * 2 = 60
  // bytes a row; P4 of width 10 takes 17 / 8 = 2.
  const int64_t storedRow = form == '4' ? (int64_t(r.h.width) + 7) / 8 : int64_t(r.h.width) * (colour ? 3 : 1) * sampleBytes;
  if (!KVRasterFits(storedRow, r.h.height, tokens.Left())) return KVAbort(progress, "PNM image is larger than its data");

  params.FreeColorMap();
  params.Width = r.h.width;
  params.Height = r.h.height;
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  // A 16-bit P6 reports 16 even when it is read into kv24RGB; P2, P3 and P5 report 8 whatever
  // their maxval.
  params.BitsPerSample = bits ? 1 : form == '6' && r.h.maxval > 255 ? 16 : 8;
  params.SamplesPerPixel = colour ? 3 : 1;
  if (preview) return;
  try {
    const bool wide = form == '6' && r.h.maxval > 255 && r.native;
    bitmap.Allocate(r.h.width, r.h.height, bits ? kv1g : wide ? kv48RGB : kv24RGB);
    bool whole = false;
    // Reading the header consumed the byte that ended its last token, so binary rows start at the
    // next one.
    switch (form) {
      case '1': whole = ReadPlainBits(r); break;
      case '2': whole = ReadPlainSamples(r, 1); break;
      case '3': whole = ReadPlainSamples(r, 3); break;
      case '4':
        // P4 stores black as 1 and kv1g stores it as 0, so whole bytes are inverted, unused bits
        // at the row end included.
        whole = ReadBinaryRows(r, size_t(storedRow), [&](uint8_t* dst, const uint8_t* src) {
          for (int64_t i = 0; i < storedRow; ++i) dst[i] = uint8_t(~src[i]);
        });
        break;
      case '5': whole = ReadBinary(r, 1); break;
      default: whole = ReadBinary(r, 3); break;
    }
    if (!whole) KVAbort(progress, "PNM data ends before the last row");
  } catch (const std::bad_alloc&) {
    KVAbort(progress, "not enough memory for the PNM image");
  } catch (const std::exception& e) {
    KVAbort(progress, e.what());
  }
}
