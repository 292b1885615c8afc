/*
 * Turns a bitmap into a Netpbm stream: a text header chosen from the pixel format and the presence
 * of alpha, then the rows from top to bottom. WriteNetpbm first converts formats that have no
 * direct form, then hands the rows to one of two writers: a block writer for plain 24-bit colour,
 * or a row writer that builds samples pixel by pixel and packs plain 1-bit rows itself. Header and
 * rows must agree on depth and sample width, so both follow the same format, alpha and wide
 * values.
 */
#include "netpbm_output.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/row_helpers.h"

namespace {

// Netpbm wants the high byte of a 16-bit sample first, whatever the machine's order: 0x1234 goes
// out as 0x12, 0x34.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// One output row of samples, alpha appended per pixel when given.
std::vector<uint8_t> SampleRow(TKVBitmap& image, int32_t y, TKVBitmap* alpha, bool wide) {
  const int32_t width = image.GetWidth();
  const uint8_t* in = image.GetScanLine(y);
  const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
  std::vector<uint8_t> out;
  // Eight bytes is the widest pixel: three 16-bit colours and a 16-bit alpha.
  out.reserve(size_t(width) * 8);
  for (int32_t x = 0; x < width; ++x) {
    switch (image.GetPixelFormat()) {
      // The leftmost pixel is the top bit: pixel 10 is byte 1 shifted right by 5. Each pixel
      // becomes a whole byte here, since this case is reached only with alpha.
      case kv1g: out.push_back((in[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0); break;
      case kv8g: out.push_back(in[x]); break;
      case kv16g: {
        uint16_t v;
        std::memcpy(&v, in + 2 * x, 2);
        Put16(out, v);
        break;
      }
      case kv8p: {
        const TRGB c = image.GetPalette(in[x]);
        out.insert(out.end(), {c.r, c.g, c.b});
        break;
      }
      // Stored as blue, green, red; Netpbm wants red first.
      case kv24RGB: out.insert(out.end(), {in[3 * x + 2], in[3 * x + 1], in[3 * x]}); break;
      case kv48RGB: {
        TRGB48 p;
        std::memcpy(&p, in + 6 * x, 6);
        Put16(out, p.r);
        Put16(out, p.g);
        Put16(out, p.b);
        break;
      }
      case kvCMYK:
        // The stored inks are inverted on the way out: 0 is written as 255.
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(255 - in[4 * x + i]));
        break;
      default: throw std::runtime_error("pixel format not written");
    }
    if (a) {
      // One maximum holds for all channels of the file, so beside 16-bit colour the 8-bit alpha is
      // stretched: 255 * 257 = 65535 and 128 * 257 = 32896.
      if (wide)
        Put16(out, uint16_t(a[x] * 257));
      else
        out.push_back(a[x]);
    }
  }
  return out;
}

// Red and blue exchanged, row after row, into blocks of about a megabyte for the stream.
void WriteRGBRows(TKVBitmap& image, std::ostream& out) {
  const size_t rowBytes = size_t(image.GetWidth()) * 3;
  // A width of 1000 gives 3000 bytes a row and 349 rows a block. The inner maximum avoids dividing
  // by zero for an empty width, the outer one keeps one row when a row exceeds the block size.
  const int32_t rowsPerBlock = int32_t(std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(rowBytes, 1)));
  std::vector<uint8_t> block(rowBytes * size_t(rowsPerBlock));
  for (int32_t y = 0; y < image.GetHeight();) {
    const int32_t rows = std::min(rowsPerBlock, image.GetHeight() - y);
    for (int32_t r = 0; r < rows; ++r) KVCopySwapRedBlue(image.GetScanLine(y + r), block.data() + size_t(r) * rowBytes, size_t(image.GetWidth()));
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(rowBytes * size_t(rows)));
    y += rows;
  }
}

// Rows of any other layout, one at a time.
void WriteSampleRows(TKVBitmap& image, TKVBitmap* alpha, bool wide, std::ostream& out) {
  const int32_t width = image.GetWidth();
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    if (image.GetPixelFormat() == kv1g && !alpha) {
      std::vector<uint8_t> row(image.GetScanLine(y), image.GetScanLine(y) + (width + 7) / 8);
      // In P4 a set bit is black, in the bitmap it is white, so the packed bits are inverted.
      for (uint8_t& b : row) b = uint8_t(~b);
      // Clears the padding bits that the inversion may have set: at width 10 the last byte holds
      // two pixels and the mask is 0xC0.
      if (width % 8) row.back() &= uint8_t(0xFF << (8 - width % 8));
      out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    } else {
      const std::vector<uint8_t> row = SampleRow(image, y, alpha, wide);
      out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
  }
}

}  // namespace

void WriteNetpbm(TKVBitmap& source, std::ostream& out) {
  TKVBitmap converted;
  TKVBitmap* image = &source;
  // SampleRow has no case for these two formats, so they go out as 24-bit colour.
  if (source.GetPixelFormat() == kv32f || source.GetPixelFormat() == kvCIELab) {
    converted.Allocate(source.GetWidth(), source.GetHeight(), kv24RGB);
    converted.CopyAndConvertFormat(source);
    image = &converted;
  }
  // Taken from the source, not from the converted copy. The question comes first because
  // GetAlphaChannel would create a missing channel.
  TKVBitmap* alpha = source.GetHasAlphaChannel() ? source.GetAlphaChannel() : nullptr;
  const TKVPixelFormat format = image->GetPixelFormat();
  const bool wide = format == kv16g || format == kv48RGB;
  const bool grey = format == kv1g || format == kv8g || format == kv16g;
  const int32_t width = image->GetWidth(), height = image->GetHeight();
  const std::string size = std::to_string(width) + " " + std::to_string(height) + "\n";
  const std::string maxval = wide ? "65535" : "255";
  std::string header;
  // P4 to P6 have no place for alpha or four inks, so either one calls for P7. Palette images
  // count as colour: with alpha their depth is 4.
  if (alpha || format == kvCMYK) {
    const char* tuple = format == kvCMYK ? "CMYK" : grey ? "GRAYSCALE_ALPHA" : "RGB_ALPHA";
    const int depth = format == kvCMYK ? (alpha ? 5 : 4) : (grey ? 2 : 4);
    header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
             std::to_string(depth) + "\nMAXVAL " + maxval + "\nTUPLTYPE " + tuple + (alpha && format == kvCMYK ? "_ALPHA" : "") +
             "\nENDHDR\n";
  } else if (format == kv1g) {
    header = "P4\n" + size;
  } else {
    header = std::string(grey ? "P5\n" : "P6\n") + size + maxval + "\n";
  }
  out << header;
  if (format == kv24RGB && !alpha)
    WriteRGBRows(*image, out);
  else
    WriteSampleRows(*image, alpha, wide, out);
  // Also catches earlier write failures, since a stream that has failed stays failed.
  if (!out.flush()) throw std::runtime_error("cannot write the output");
}
