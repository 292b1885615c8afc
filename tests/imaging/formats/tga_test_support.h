// Hand-built Targa files and a reader call for the Targa tests.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/mask.h"
#include "imaging/formats/tga.h"
#include "imaging/params/io_params.h"
#include "png_bmp_test_support.h"

// The defaults describe a 1 x 1 uncompressed 24-bit image stored top row first, which needs three
// body bytes. Tests change just the fields they are about, and inconsistent values are allowed.
struct TTgaHeader {
  uint8_t mapType = 0, imageType = 2, mapEntrySize = 0, depth = 24, descriptor = 0x20;
  uint16_t mapFirst = 0, mapLength = 0, width = 1, height = 1;
};

// Writes the 18-byte header with 16-bit fields low byte first, then the id, then the body
// unchanged. The body has to hold the colour map, if any, followed by the pixels; nothing checks
// it against the header. The id length is one byte, so an id may have at most 255 characters.
inline std::vector<uint8_t> TgaBytes(const TTgaHeader& h, const std::vector<uint8_t>& body, const std::string& id = "") {
  std::vector<uint8_t> b(18, 0);
  b[0] = uint8_t(id.size());
  b[1] = h.mapType, b[2] = h.imageType;
  b[3] = uint8_t(h.mapFirst), b[4] = uint8_t(h.mapFirst >> 8);
  b[5] = uint8_t(h.mapLength), b[6] = uint8_t(h.mapLength >> 8);
  b[7] = h.mapEntrySize;
  b[12] = uint8_t(h.width), b[13] = uint8_t(h.width >> 8);
  b[14] = uint8_t(h.height), b[15] = uint8_t(h.height >> 8);
  b[16] = h.depth, b[17] = h.descriptor;
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

struct TTgaRead {
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  std::unique_ptr<TKVMask> mask;
  bool aborted = false;

  explicit TTgaRead(const std::vector<uint8_t>& bytes, bool preview = false, bool ignoreAlpha = false) {
    TMemoryStream stream;
    FillStream(stream, bytes);
    Read(stream, preview, ignoreAlpha);
  }
  // Reads from the stream's current position, without rewinding.
  explicit TTgaRead(TStream& stream) { Read(stream, false, false); }

  void Read(TStream& stream, bool preview, bool ignoreAlpha) {
    TKVMask* m = nullptr;
    ReadTGAStream(stream, bitmap, params, progress.rec, preview, m, ignoreAlpha);
    // The reader hands over a raw pointer that is owned from here on; it stays null when there is
    // no mask.
    mask.reset(m);
    aborted = progress.aborting;
  }
  // Red, green, blue, alpha of a pixel.
  std::vector<uint8_t> At(int32_t x, int32_t y) {
    uint8_t p[4];
    PixelRGBA(bitmap, x, y, p);
    // The mask, when present, replaces the alpha that PixelRGBA gave.
    if (mask) p[3] = mask->GetScanLine(y)[x];
    return {p[0], p[1], p[2], p[3]};
  }
  std::vector<uint8_t> RGBA() {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
      for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
        const auto p = At(x, y);
        out.insert(out.end(), p.begin(), p.end());
      }
    return out;
  }
};
