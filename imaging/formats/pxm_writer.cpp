// Portable map writer: "P4" for 1 bit, "P5" for grey, "P6" with 8- or 16-bit samples.
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/icc_profile.h"
#include "imaging/formats/pxm.h"
#include "imaging/formats/writer_support.h"
#include "imaging/params/io_params.h"

namespace {

// Each line of each comment entry as its own "# " line.
std::string CommentLines(const TStringList& comments) {
  std::string out;
  for (int32_t i = 0; i < comments.Count(); ++i) {
    const std::string& entry = comments[i];
    // This break ends the line of the magic, or leaves a blank line between entries, so that each
    // "# " starts a line: the entry "a\r\nb" gives "\n# a\n# b\n".
    out += "\n";
    size_t from = 0;
    while (true) {
      const size_t end = entry.find_first_of("\r\n", from);
      out += "# " + entry.substr(from, end == std::string::npos ? std::string::npos : end - from) + "\n";
      if (end == std::string::npos) break;
      // "\r\n" counts as one line end; a lone "\r" or "\n" steps by 1.
      from = end + (entry.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
  }
  return out;
}

enum class TPxmForm { bits, grey, wide, rgb, none };

// The order of the tests decides: a kv1g bitmap is written as bits whatever the parameters say,
// and kv48RGB stays wide at 8 bits by 3 samples, though 8 bits by 1 sample makes it grey. A
// kv24RGB bitmap that matches nothing earlier becomes rgb.
TPxmForm FormOf(TKVBitmap& bitmap, const TIOParamsVals& params) {
  const TKVPixelFormat f = bitmap.GetPixelFormat();
  const int32_t bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  if ((bps == 1 && spp == 1) || f == kv1g) return TPxmForm::bits;
  if (bps == 8 && spp == 1) return TPxmForm::grey;
  if ((bps == 16 && spp == 3 && f == kv24RGB) || f == kv48RGB) return TPxmForm::wide;
  if ((bps == 8 && spp == 3) || f == kv24RGB) return TPxmForm::rgb;
  return TPxmForm::none;
}

}  // namespace

void PXMWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  const TPxmForm form = FormOf(bitmap, params);
  if (form == TPxmForm::none) {
    if (progress.Aborting) *progress.Aborting = true;
    return;
  }
  std::unique_ptr<TKVBitmap> holder;
  // Grey also works from kv24RGB and is converted row by row; wide keeps a kv24RGB source, whose
  // bytes are widened below. holder keeps a converted copy alive, so it must last as long as
  // image.
  const TKVPixelFormat wanted = form == TPxmForm::bits ? kv1g : form == TPxmForm::wide && bitmap.GetPixelFormat() == kv48RGB ? kv48RGB : kv24RGB;
  TKVBitmap& image = KVWorkImage(bitmap, wanted, holder);
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  const char* magic = form == TPxmForm::bits ? "P4 " : form == TPxmForm::grey ? "P5 " : "P6 ";
  std::string header = magic + CommentLines(params.PXM_Comments) + std::to_string(w) + " " + std::to_string(h);
  // P4 has no maxval field; without comments, a 640 by 480 grey image starts with "P5 640 480
  // 255".
  if (form != TPxmForm::bits) header += form == TPxmForm::wide ? " 65535" : " 255";
  header += "\n";
  TKVCheckedWriter out(stream, progress);
  out.Put(header.data(), int64_t(header.size()));

  // Rows are padded to whole bytes only: width 10 gives 2, 10, 60 or 30 bytes.
  const size_t rowBytes = form == TPxmForm::bits ? (size_t(w) + 7) / 8
                          : form == TPxmForm::grey ? size_t(w)
                          : form == TPxmForm::wide ? size_t(w) * 6 : size_t(w) * 3;
  std::vector<uint8_t> row(rowBytes);
  for (int32_t y = 0; y < h && !out.Failed(); ++y) {
    const uint8_t* src = image.GetScanLine(y);
    switch (form) {
      case TPxmForm::bits:
        // P4 has black as 1, kv1g as 0.
        for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~src[i]);
        break;
      case TPxmForm::grey:
        KVDefaultConvertColorFunction(src, kvcmsBGR, row.data(), kvcmsGray8, w, &params.GetInputICC(),
                                      &params.GetOutputICC());
        break;
      case TPxmForm::wide:
        // i counts samples in file order; for kv24RGB, i = 3, 4, 5 picks bytes 5, 4, 3. The factor
        // 257 spreads 0 .. 255 over 0 .. 65535 exactly: 128 gives 32896.
        for (size_t i = 0; i < size_t(w) * 3; ++i) {
          // kv48RGB words are red, green, blue; kv24RGB bytes are blue, green, red
          const uint16_t v = image.GetPixelFormat() == kv48RGB
                                 ? reinterpret_cast<const uint16_t*>(src)[i]
                                 : uint16_t(src[i / 3 * 3 + 2 - i % 3] * 257);
          // 16-bit samples are stored high byte first, whatever the byte order of the machine.
          row[2 * i] = uint8_t(v >> 8), row[2 * i + 1] = uint8_t(v);
        }
        break;
      default:
        for (size_t x = 0; x < size_t(w); ++x)
          row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
        break;
    }
    out.Put(row.data(), int64_t(rowBytes));
    out.Progress(y + 1, h);
  }
}
