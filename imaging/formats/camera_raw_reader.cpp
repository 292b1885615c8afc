// The camera RAW reader: metadata, identification, samples, colour, and the output curve into
// 8 or 16 bits per channel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/helper_streams.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/camera_raw_colour.h"
#include "imaging/formats/camera_raw_state.h"
#include "imaging/formats/exif.h"
#include "imaging/params/io_params.h"
#include "imaging/processing/equalization.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace kvraw {

namespace {

void report(TCameraRawState& s, int percent) {
  if (s.progress.OnProgress) s.progress.OnProgress(s.progress.Sender, percent);
}

bool is_diamond_routine(TRawLoadRoutine r) {
  using R = TRawLoadRoutine;
  return r == R::finepix_s2pro || r == R::finepix_s5000 || r == R::finepix_s7000 || r == R::finepix_f700;
}

// The output curve: brightness value to the factor of each channel. Entries are computed when a
// brightness first needs them.
class TOutputCurve {
public:
  TOutputCurve(TCameraRawState& s, bool sixteen) : sixteen_(sixteen), gamma_(double(s.gamma_val) - 1), values_(65536, -1.0) {
    // Sets the share of the brightest pixels that may lie above the reference brightness. An image
    // of 1000 by 1000 allows about 10000 of them, or 5000 for this make.
    const double f = std::strcmp(s.make, "FUJIFILM") == 0 ? 0.005 : 0.01;
    const int64_t limit = int64_t(std::trunc(double(s.width) * s.height * f));
    int64_t total = 0;
    int v = 0;
    // Walks down from the brightest bin until more pixels than the limit have been passed. Bin 0
    // is left out, so a black image leaves v at 0.
    for (int bin = 8191; bin >= 1; --bin) {
      total += s.histogram[bin];
      if (total > limit) {
        v = bin;
        break;
      }
    }
    // The factor 16 belongs to the i * 2 in operator[]: with v = 1000, max_ is 16000 and a
    // brightness of 8000 gives the ratio 1.
    max_ = v * 16.0;
    // Keeps the divisions by max_ defined for an image without any bright bin.
    if (max_ == 0) max_ = 1.0;
    mul_ = s.bright * 442 / max_;
    // Brightness 0 gets its factor here, so KVPower is not asked for a power of 0, whose exponent
    // may be negative.
    values_[0] = 0;
  }
  double operator[](uint16_t i) {
    double& value = values_[i];
    // A negative entry means not yet computed, so a stored factor must never be below 0.
    if (value < 0) [[unlikely]] {
      double factor = double(mul_ * KVPower(i * 2 / max_, gamma_));
      // The multiplier is set for a top of 255, so 16-bit output stretches the factor by 257.
      if (sixteen_) factor = factor / 255 * 65535;
      // Kept as a factor whose products are never NaN and give the same outputs: one that is not
      // above 0 (NaN too) gives 0 whatever the value, an infinite one 0 for 0 and the top for the rest.
      value = factor > 0 ? std::min(factor, std::numeric_limits<double>::max()) : 0.0;
    }
    return value;
  }

private:
  bool sixteen_;
  // gamma_ is the exponent less one, because the factor multiplies a channel that already carries
  // the brightness once.
  double gamma_, max_ = 1, mul_ = 0;
  std::vector<double> values_;
};

// The output rows: each channel times the curve's factor of the cell's brightness, limited to the
// top before truncation. A row goes through buffers so that the products are taken four channels
// at a time, without branches.
template <typename TPixel, typename TChannel>
class TOutputRows {
public:
  TOutputRows(TOutputCurve& curve, int width, double top) : curve_(curve), top_(top), factors_(size_t(width)), channels_(size_t(width) * 4) {}
  // Converts one row of cells, whose fourth entry is the brightness that selects the factor. The
  // width must be at least 1, which write_ppm_rows checks beforehand.
  void row(const uint16_t (*cells)[4], TPixel* out) {
    const int width = int(factors_.size());
    double* factors = factors_.data();
    TChannel* channels = channels_.data();
    for (int x = 0; x < width; ++x) factors[x] = curve_[cells[x][3]];
    // Each pixel's channels in the order of the output pixel, then a fourth that the next pixel
    // overwrites.
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) channels[x * 4 + c] = TChannel(int32_t(std::min(cells[x][kOrder[c]] * factors[x], top_)));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
    // Four channels are copied per pixel but the step is three, so the surplus is overwritten by
    // the next pixel. The last pixel has no successor and is copied at its exact size, or the
    // write would run past the row.
    for (int x = 0; x < width - 1; ++x) std::memcpy(bytes + x * sizeof(TPixel), &channels[x * 4], 4 * sizeof(TChannel));
    std::memcpy(bytes + (width - 1) * sizeof(TPixel), &channels[(width - 1) * 4], sizeof(TPixel));
  }

private:
  // The copies above treat a pixel as three adjacent channels without padding.
  static_assert(sizeof(TPixel) == 3 * sizeof(TChannel));
  // The cell channel of each channel of the output pixel: blue, green, red in TRGB, the reverse in TRGB48.
  static constexpr int kOrder[4] = {sizeof(TChannel) == 1 ? 2 : 0, 1, sizeof(TChannel) == 1 ? 0 : 2, 3};
  TOutputCurve& curve_;
  double top_;
  std::vector<double> factors_;
  std::vector<TChannel> channels_;
};

template <typename TPixel, typename TChannel>
void write_rows(TCameraRawState& s, TKVBitmap& bitmap, TOutputCurve& curve, double top) {
  const int width = s.width - 2 * s.trim;
  TOutputRows<TPixel, TChannel> rows(curve, width, top);
  for (int row = s.trim; row < s.height - s.trim; ++row) {
    // The trimmed border does not count, and each image row takes yrepeat output rows. With trim 1
    // and yrepeat 2, row 3 goes to output rows 4 and 5.
    const int out = (row - s.trim) * s.yrepeat;
    uint8_t* line = bitmap.GetScanLine(out);
    rows.row(&s.image[int64_t(row) * s.iwidth + s.trim], reinterpret_cast<TPixel*>(line));
    // The further output rows are copies of the finished one, so the curve is not applied again.
    for (int k = 1; k < s.yrepeat; ++k) std::memcpy(bitmap.GetScanLine(out + k), line, size_t(width) * sizeof(TPixel));
  }
}

}  // namespace

static void write_ppm_rows(TCameraRawState& s, TKVBitmap& bitmap, TIOParamsVals& params, bool sixteen) {
  params.BitsPerSample = sixteen ? 16 : 8;
  params.SamplesPerPixel = 3;
  // Reads s.histogram, so the RGB conversion in decode must have run before.
  TOutputCurve curve(s, sixteen);
  const int width = s.width - 2 * s.trim, height = s.height - 2 * s.trim;
  if (width <= 0 || height <= 0) throw Exception(": the camera image has no pixels");
  bitmap.Allocate(width, height * s.yrepeat, sixteen ? kv48RGB : kv24RGB);
  // The bitmap's size shows whether the allocation took place.
  if (bitmap.GetWidth() != width || bitmap.GetHeight() != height * s.yrepeat)
    raise_out_of_memory(sixteen ? "write_ppm16" : "write_ppm");
  if (sixteen)
    write_rows<TRGB48, uint16_t>(s, bitmap, curve, 65535);
  else
    write_rows<TRGB, uint8_t>(s, bitmap, curve, 255);
  // The cells are released here, before decode may need memory for the grid and second bitmap of a
  // 45-degree image.
  s.image.reset();
}

void write_ppm(TCameraRawState& s, TKVBitmap& bitmap, TIOParamsVals& params) { write_ppm_rows(s, bitmap, params, false); }
void write_ppm16(TCameraRawState& s, TKVBitmap& bitmap, TIOParamsVals& params) { write_ppm_rows(s, bitmap, params, true); }

// Straightens the 45-degree layout; an image whose first row gives no usable size stays as it is.
static void diamond_to_grid(TKVBitmap& bitmap, int bytes) {
  const int W = bitmap.GetWidth(), H = bitmap.GetHeight();
  if (W <= 0 || H <= 0) return;
  auto black = [&](const uint8_t* p) {
    for (int k = 0; k < bytes; ++k)
      if (p[k]) return false;
    return true;
  };
  // The first row shows where the corner of the sensor lies: i is its first column that is not
  // black, c its last. They give the size of the grid, c cells per row and R rows.
  const uint8_t* first = bitmap.GetScanLine(0);
  int i = 0;
  while (i < W && black(first + i * bytes)) ++i;
  int c = W - 1;
  while (c >= 1 && black(first + c * bytes)) --c;
  const int R = 2 * (W - i) - 4;
  // A fully black first row has i = W and so R = -4, which leaves the bitmap unchanged here.
  if (R < 2 || c < 1) return;
  std::vector<uint8_t> grid(size_t(R) * size_t(c) * size_t(bytes), 0);
  // Cells in row order: column -1 is the previous row's last, column c the next row's first.
  auto cell = [&](int row, int col) { return &grid[size_t(int64_t(row) * c + col) * size_t(bytes)]; };
  for (int r = 0; r < H; ++r) {
    const uint8_t* src = bitmap.GetScanLine(r);
    for (int j = 0; j < W; ++j) {
      // Moves along one diagonal change e, moves along the other change q. Negative values become
      // large in the unsigned type, so one comparison rejects both sides. With c = 100, r = 0 and
      // j = 95, e is 0 and q is 97; for j = 94, e becomes 65535 and the pixel is dropped.
      const uint16_t e = uint16_t(r + j - c + 5);
      const uint16_t q = uint16_t((j - r + c - 1) / 2);
      if (e < R && q < c) std::memcpy(cell(e, q), src + j * bytes, size_t(bytes));
    }
  }
  TKVBitmap straight;
  // Twice as wide as the grid, because the cells fill only every second place of a row, as on a
  // chessboard, and the places between are interpolated.
  straight.Allocate(2 * c, R, bitmap.GetPixelFormat());
  if (straight.GetWidth() != 2 * c || straight.GetHeight() != R) raise_out_of_memory(bytes == 6 ? "diamond_to_grid48" : "diamond_to_grid24");
  const int channels = 3, size = bytes / 3;
  auto channel = [&](const uint8_t* p, int ch) -> uint32_t {
    return size == 2 ? reinterpret_cast<const uint16_t*>(p)[ch] : p[ch];
  };
  for (int j = 1; j < R; ++j) {
    uint8_t* out = straight.GetScanLine(j - 1);
    for (int k = 1; k < 2 * c; ++k) {
      // In even rows cell m stands at column 2m, in odd rows at 2m + 1. Column k therefore belongs
      // to cell k / 2 in both cases.
      const uint8_t* p = cell(j, k / 2);
      uint8_t* o = out + k * bytes;
      if ((j + k) % 2 == 0) {
        std::memcpy(o, p, size_t(bytes));
      } else if (j <= R - 2 && k <= 2 * c - 2) {
        const uint8_t* above = cell(j - 1, k / 2);
        const uint8_t* below = cell(j + 1, k / 2);
        // One horizontal neighbour is always p itself, and the parity of the row decides which. At
        // j = 3, k = 4 the left one is cell 1 at column 3 and the right one is p, cell 2 at column
        // 5.
        const uint8_t* left = j % 2 ? cell(j, k / 2 - 1) : p;
        const uint8_t* right = j % 2 == 0 ? cell(j, k / 2 + 1) : p;
        for (int ch = 0; ch < channels; ++ch) {
          // The sum is taken in 32 bits, so four 16-bit channels cannot overflow; the mean is
          // rounded down.
          const uint32_t v = (channel(above, ch) + channel(below, ch) + channel(left, ch) + channel(right, ch)) >> 2;
          if (size == 2)
            reinterpret_cast<uint16_t*>(o)[ch] = uint16_t(v);
          else
            o[ch] = uint8_t(v);
        }
      }
    }
  }
  bitmap.Assign(&straight);
}

void diamond_to_grid24(TKVBitmap& bitmap) { diamond_to_grid(bitmap, 3); }
void diamond_to_grid48(TKVBitmap& bitmap) { diamond_to_grid(bitmap, 6); }

namespace {

void read_metadata(TStream& buffered, TIOParamsVals& params) {
  buffered.SetPosition(0);
  // A negative result means no EXIF block was found, and the CIFF data is tried from the start of
  // the stream instead.
  const int64_t tiff = KVSearchEXIFInfo(buffered);
  if (tiff >= 0) {
    buffered.SetPosition(tiff);
    KVLoadEXIFFromTIFF(buffered, params);
  } else {
    buffered.SetPosition(0);
    KVCRWGetCIFFAsExif(buffered, params);
  }
}

bool has_thumbnail(TIOParamsVals& params) { return params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty(); }

void copy_options(TCameraRawState& s, TIOParamsVals& params, const TProgressRec& progress) {
  s.bitbuf = 0;
  s.vbits = 0;
  s.free_decode = 0;
  s.gamma_val = float(params.RAW_Gamma);
  s.bright = float(params.RAW_Bright);
  s.red_scale = float(params.RAW_RedScale);
  s.blue_scale = float(params.RAW_BlueScale);
  s.four_color_rgb = params.RAW_FourColorRGB;
  s.quick_interpolate = params.RAW_QuickInterpolate;
  s.use_auto_wb = params.RAW_UseAutoWB;
  s.use_camera_wb = params.RAW_UseCameraWB;
  // With use_secondary off, finepix_f700_load_raw takes the first half of each row.
  s.document_mode = s.use_secondary = false;
  // Replaces the caller's brightness, since the colours are matched to the thumbnail after
  // decoding. The thumbnail must therefore have been loaded by read_metadata before this call.
  if (params.RAW_AutoAdjustColors && has_thumbnail(params)) s.bright = 0.5f;
  s.fuji_diamond = false;
  s.progress = progress;
}

// The size of the bitmap a full decode gives (before straightening of the 45-degree layouts).
void output_size(const TCameraRawState& s, bool halfSize, int32_t& width, int32_t& height) {
  // The rules for shrink and trim repeat those in decode and must change together with them. With
  // filters set, a width of 3000 gives 2998 at full size and 1500 at half size.
  const int shrink = halfSize && s.filters != 0 ? 1 : 0;
  const int trim = s.filters != 0 && !shrink ? 1 : 0;
  width = std::max(0, ((s.width + shrink) >> shrink) - 2 * trim);
  height = std::max(0, (((s.height + shrink) >> shrink) - 2 * trim) * s.yrepeat);
}

void decode(TCameraRawState& s, TKVBitmap& bitmap, TIOParamsVals& params) {
  // Must be set before the cells are allocated and the samples loaded.
  s.shrink = params.RAW_HalfSize && s.filters != 0 ? 1 : 0;
  allocate_cells(s);
  run_load_routine(s);
  // The loaders work with the sensor's size; from here on, width and height are those of the cell
  // image.
  s.height = s.iheight;
  s.width = s.iwidth;
  // Overrides the option that copy_options took from the parameters.
  s.quick_interpolate = true;
  if (s.is_foveon)
    foveon_interpolate(s);
  else
    balance_multipliers(s);
  report(s, 70);
  // Clearing filters turns off interpolation and trimming for a half-size image.
  if (s.shrink) s.filters = 0;
  const bool interpolate = s.filters != 0 && !s.document_mode;
  s.trim = interpolate ? 1 : 0;
  if (s.is_foveon) {
    if (interpolate) bilinear_interpolate(s);
    make_rgb_and_histogram(s);
  } else {
    colour_rows(s, interpolate);  // black, multipliers, interpolation and RGB in one pass
  }
  report(s, 85);
  const bool sixteen = params.IsNativePixelFormat;
  if (sixteen)
    write_ppm16(s, bitmap, params);
  else
    write_ppm(s, bitmap, params);
  report(s, 90);
  if (s.fuji_diamond) {
    if (sixteen)
      diamond_to_grid48(bitmap);
    else
      diamond_to_grid24(bitmap);
  }
  // The size is taken from the bitmap because straightening changes it from the one that
  // output_size gave.
  params.Width = bitmap.GetWidth();
  params.Height = bitmap.GetHeight();
}

// Sets RAW_GETEXIFTHUMBNAIL again when the reader leaves, also by exception.
struct TThumbnailFlag {
  TIOParamsVals& params;
  ~TThumbnailFlag() { params.SetRAW_GetExifThumbnail(true); }
};

}  // namespace
}  // namespace kvraw

void KVReadCameraRAWStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                           bool preview) {
  using namespace kvraw;
  const int64_t entry = stream.GetPosition();
  if (params.RAW_GetExifThumbnail) {
    // Drops a thumbnail from an earlier read, so that the test after the inner call does not find
    // the old picture.
    if (params.EXIF_Bitmap) params.EXIF_Bitmap->FreeImage(true);
    {
      // The flag must be off before the inner call, or it would enter this branch again without
      // end. The guard sets it back when the block closes, before the result is used.
      params.SetRAW_GetExifThumbnail(false);
      TThumbnailFlag restore{params};
      KVReadCameraRAWStream(stream, bitmap, params, progress, true);
    }
    if (has_thumbnail(params)) {
      // A preview reports the size through params and leaves the caller's bitmap alone.
      if (!preview) bitmap.Assign(params.EXIF_Bitmap.get());
      params.Width = params.EXIF_Bitmap->GetWidth();
      params.Height = params.EXIF_Bitmap->GetHeight();
      return;
    }
    // No thumbnail was found, so the full read starts again from where the caller's stream stood.
    stream.SetPosition(entry);
  }
  TKVBufferedReadStream buffered(stream, 8192);
  read_metadata(buffered, params);
  buffered.SetPosition(0);
  auto state = std::make_unique<TCameraRawState>();
  TCameraRawState& s = *state;
  raw_attach(s, buffered);
  copy_options(s, params, progress);
  if (!identify_camera_within_file(s)) {
    // A reason left by the identification takes precedence over the general message.
    KVAbort(progress, s.refusal ? s.refusal : "the camera of this raw file is not known");
    return;
  }
  params.RAW_Camera = std::string(s.make) + " " + s.model + " " + s.model2;
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  params.FreeColorMap();
  // Gives a preview its size without decoding samples; a full read replaces it in decode.
  output_size(s, params.RAW_HalfSize, params.Width, params.Height);
  if (preview) return report(s, 100);
  decode(s, bitmap, params);
  // Runs last, on the finished and straightened bitmap, under the same condition that fixed the
  // brightness in copy_options.
  if (params.RAW_AutoAdjustColors && has_thumbnail(params)) KVAdjustColors(params.EXIF_Bitmap.get(), &bitmap);
  report(s, 100);
}
