// JPEG 2000 writer: one quality layer, reversible wavelet, grey or RGB components.
#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/jpeg2000_internal.h"
#include "imaging/params/io_params.h"

namespace {

// Turns a 1-bit or 24-bit bitmap into a JPEG 2000 file or bare codestream. The pixels are first
// copied into a planar codec image at the requested precision, then the parameters are derived
// from that image, and only then are the codec and stream created and run. The abort flag in the
// progress record works both ways: the caller can stop the copying with it, and a failure is
// reported by setting it. Exceptions from the target stream are held in the stream context during
// encoding and rethrown at the end.
constexpr int kMaxResolutions = 6;

// Depths above 16 become 16 and those below 1 become 8; 12 stays 12.
int32_t Precision(const TIOParamsVals& params) {
  if (params.BitsPerSample > 16) return 16;
  if (params.BitsPerSample < 1) return 8;
  return params.BitsPerSample;
}

bool Aborted(const TProgressRec& progress) { return progress.Aborting && *progress.Aborting; }

opj_image_t* CreateImage(int32_t width, int32_t height, int32_t components, int32_t precision) {
  // Room for three components, so the count passed in must not exceed 3; J2KWriteStream passes 1
  // or 3.
  opj_image_cmptparm_t parts[3] = {};
  for (int32_t i = 0; i < components; ++i) {
    parts[i].dx = parts[i].dy = 1;
    parts[i].w = uint32_t(width), parts[i].h = uint32_t(height);
    parts[i].prec = uint32_t(precision);
    parts[i].sgnd = 0;
  }
  opj_image_t* image = opj_image_create(uint32_t(components), parts, components == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!image) return nullptr;
  // opj_image_create leaves the image area unset, and the encoder takes its extent from these
  // corners.
  image->x0 = image->y0 = 0;
  image->x1 = uint32_t(width), image->y1 = uint32_t(height);
  return image;
}

// Fills the components row by row; false when the abort flag stopped it.
bool FillImage(opj_image_t& image, TKVBitmap& bitmap, bool grey, TProgressRec& progress) {
  const int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
  const int64_t maxval = (int64_t(1) << image.comps[0].prec) - 1;
  const bool oneBit = bitmap.GetPixelFormat() == kv1g;
  // Maps 0..255 onto 0..maxval, rounding down: at 4 bits 200 becomes 200 * 15 / 255 = 11, at 16
  // bits 255 becomes 65535.
  auto scale = [maxval](int64_t byte) { return OPJ_INT32(byte * maxval / 255); };
  progress.Factor = 100.0 / height;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = bitmap.GetScanLine(y);
    const size_t at = size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x) {
      if (oneBit) {
        // The leftmost pixel is the top bit: x = 10 reads bit 5 of byte 1. No scaling is needed,
        // as J2KWriteStream sets the precision to 1 for kv1g.
        image.comps[0].data[at + x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        continue;
      }
      // Pixels are stored blue, green, red, hence p[2] for the first component.
      const uint8_t* p = src + 3 * x;
      if (grey) {
        image.comps[0].data[at + x] =
            scale((p[2] * gRedToGrayCoef + p[1] * gGreenToGrayCoef + p[0] * gBlueToGrayCoef) / 100);
      } else {
        image.comps[0].data[at + x] = scale(p[2]);
        image.comps[1].data[at + x] = scale(p[1]);
        image.comps[2].data[at + x] = scale(p[0]);
      }
    }
    // Reported before the abort check, so a handler that sets the flag stops the copy at this row.
    if (progress.OnProgress) progress.OnProgress(progress.Sender, int32_t(int64_t(y) * 100 / height));
    if (Aborted(progress)) return false;
  }
  return true;
}

void SetupParameters(opj_cparameters_t& p, const TIOParamsVals& params, const opj_image_t& image) {
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  const double rate = params.J2000_Rate;
  // The codec wants a compression ratio, so a rate of 0.1 becomes 10. A rate outside 0..1, or not
  // finite, gives 0, which means no size limit and, with the reversible wavelet, lossless output.
  p.tcp_rates[0] = std::isfinite(rate) && rate > 0 && rate < 1 ? float(1 / rate) : 0;
  p.irreversible = 0;
  // The colour transform works on three components and cannot apply to grey.
  p.tcp_mct = image.numcomps == 3 ? 1 : 0;
  p.prog_order = params.J2000_ScalableBy == ioJ2000_Resolution ? OPJ_RLCP : OPJ_LRCP;
  // Every resolution level needs at least one sample.
  const uint32_t smaller = std::min(image.x1, image.y1);
  // Halving stops while a sample is left: for a smaller side of 20, 20 >> 5 is 0 but 20 >> 4 is 1,
  // so 6 drops to 5.
  p.numresolution = kMaxResolutions;
  while (p.numresolution > 1 && (smaller >> (p.numresolution - 1)) == 0) --p.numresolution;
}

bool Encode(TJ2KHandles& h, opj_cparameters_t& parameters) {
  J2KQuietCodec(h.codec);
  // Each step depends on the one before, and the first failure skips the rest.
  return opj_setup_encoder(h.codec, &parameters, h.image) && opj_start_compress(h.codec, h.image, h.stream) &&
         opj_encode(h.codec, h.stream) && opj_end_compress(h.codec, h.stream);
}

}  // namespace

void J2KWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    int32_t format) {
  const TKVPixelFormat pixels = bitmap.GetPixelFormat();
  if ((format != 0 && format != 1) || (pixels != kv1g && pixels != kv24RGB) || bitmap.GetWidth() <= 0 ||
      bitmap.GetHeight() <= 0) {
    if (progress.Aborting) *progress.Aborting = true;
    return;
  }
  if (pixels == kv1g) {
    // These changes reach the caller's params. They must precede the grey test and Precision,
    // which read them.
    params.BitsPerSample = 1;
    params.J2000_ColorSpace = ioJ2000_GRAYLEV;
  }
  const bool grey = params.J2000_ColorSpace == ioJ2000_GRAYLEV;
  TJ2KStreamContext context(stream);
  bool written = false;
  {
    // The handles live in this inner block so that they are gone before the rethrow below, while
    // the context outlasts the stream that points to it.
    TJ2KHandles h;
    h.image = CreateImage(bitmap.GetWidth(), bitmap.GetHeight(), grey ? 1 : 3, Precision(params));
    if (h.image && FillImage(*h.image, bitmap, grey, progress)) {
      opj_cparameters_t parameters;
      SetupParameters(parameters, params, *h.image);
      // Format 0 wraps the codestream in the JP2 container, 1 writes it bare.
      h.codec = opj_create_compress(format == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
      h.stream = J2KCreateStream(context, false);
      written = h.codec && h.stream && Encode(h, parameters);
    }
  }
  if (context.error) std::rethrow_exception(context.error);
  // Also reached when the codec image, codec or stream could not be created; without an Aborting
  // pointer such a failure goes unreported.
  if (!written && progress.Aborting) *progress.Aborting = true;
}
