/*
 * Codes whole images into byte vectors for embedding in a page. The fax and JPEG coders write to a
 * memory stream first, and its contents reach the caller's vector only after the coder has
 * succeeded, so out is unchanged on failure.
 */
#include "imaging/formats/pdf_page_coding.h"

#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/ccitt.h"
#include "imaging/formats/jpeg.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

std::vector<uint8_t> StreamContents(TMemoryStream& stream) {
  const uint8_t* p = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(p, p + stream.GetSize());
}

}  // namespace

void KVPageProgress(TProgressRec& progress, double factor, int64_t done) {
  if (progress.OnProgress) progress.OnProgress(progress.Sender, int32_t(double(done) * factor));
}

std::vector<uint8_t> KVBilevelRows(TKVBitmap& bitmap) {
  const int32_t height = bitmap.GetHeight();
  const size_t rowLen = (size_t(bitmap.GetWidth()) + 7) / 8;
  std::vector<uint8_t> rows(rowLen * size_t(height));
  // Only rowLen bytes are taken from each scan line, so the result has no row padding beyond the
  // last byte: 10 pixels take 2 bytes.
  for (int32_t y = 0; y < height; ++y) std::memcpy(&rows[rowLen * size_t(y)], bitmap.GetScanLine(y), rowLen);
  return rows;
}

bool KVFaxCodePage(TKVBitmap& bitmap, bool group4, std::vector<uint8_t>& out) {
  TMemoryStream coded;
  uint8_t carryByte = 0;
  int32_t carryBits = 0;
  TCCITTRefLine refLine;
  bool aborting = false;
  const int32_t width = bitmap.GetWidth();
  auto putLine = group4 ? CCITTHuffmanPutLineG4 : CCITTHuffmanPutLineG32D;
  for (int32_t y = 0; y < bitmap.GetHeight() && !aborting; ++y)
    putLine(bitmap.GetScanLine(y), width, coded, carryByte, carryBits, refLine, aborting, 1);
  // The closing call has a null row and uses the same carry and reference line as the rows before
  // it; a failure here counts too.
  putLine(nullptr, 0, coded, carryByte, carryBits, refLine, aborting, 1);
  if (aborting) return false;
  out = StreamContents(coded);
  return true;
}

void KVJpegCodePage(TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, std::vector<uint8_t>& out,
                    TIOJPEGColorspace& colorSpace) {
  const TIOJPEGColorspace asked = params.JPEG_ColorSpace;
  colorSpace = asked == ioJPEG_CMYK || asked == ioJPEG_YCbCrK ? ioJPEG_YCbCr : asked;
  // WriteJPegStream reads its choice from params, so the caller's value is swapped for the call
  // and put back on both the normal and the throwing path.
  params.JPEG_ColorSpace = colorSpace;
  TMemoryStream coded;
  try {
    WriteJPegStream(coded, bitmap, params, progress);
  } catch (...) {
    params.JPEG_ColorSpace = asked;
    throw;
  }
  params.JPEG_ColorSpace = asked;
  out = StreamContents(coded);
}

void KVChannelRow(const uint8_t* bgrRow, int32_t width, int32_t channel, uint8_t* out) {
  // Pixels lie as blue, green, red, so channel 0 starts at byte 2 and channel 2 at byte 0.
  const uint8_t* p = bgrRow + (2 - channel);
  for (int32_t x = 0; x < width; ++x, p += 3) out[x] = *p;
}
