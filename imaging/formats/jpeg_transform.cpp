// Lossless JPEG transforms: the DCT blocks of the source are read with the library's
// coefficient interface, moved (and their coefficients mirrored or transposed), and written
// into a new JPEG with the same quantisation tables.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "imaging/core/progress.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg_internal.h"

#include <jerror.h>

namespace {

// The per-call state of a transform.
struct TransformRecord {
  TKVJpegTransform transform = jtNone;
  bool trim = false;
  bool forceGrayscale = false;
  // Filled by SetCrop in source pixels and read for jtCut alone. cropX and cropY keep the
  // requested start; Execute rounds them down to an iMCU boundary.
  uint32_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
  // Set by RequestWorkspace: 1 when only the luminance of a YCbCr image is kept, otherwise the
  // source's own count.
  int numComponents = 0;
  jvirt_barray_ptr* workspace = nullptr;  // one array per component handled, or none
};

// Owns both library objects for one call. They start zeroed, and jpeg_destroy_* does nothing while
// an object's mem is null, so the destructor may run before creation has succeeded and again after
// RunTransform's own clean-up.
struct TransformContext {
  ~TransformContext() {
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    KVJpegFreeSource(src);
    KVJpegFreeDest(dst);
  }
  jpeg_decompress_struct src{};
  jpeg_compress_struct dst{};
  KVJpegErrorMgr err{};
  KVJpegScanWatch scans{};
};

// The iMCU of the destination's components as they stand.
struct IMcu {
  int width, height;
};

// The largest sampling factors over all components set the iMCU: luminance at 2x2 gives 16 x 16
// pixels, a single 1x1 component 8 x 8. It reads dst as it stands, so the answer changes once
// ForceGrayscale or TransposeParameters has run.
IMcu DestIMcu(const jpeg_compress_struct& dst) {
  int h = 1, v = 1;
  for (int ci = 0; ci < dst.num_components; ++ci) {
    h = std::max(h, dst.comp_info[ci].h_samp_factor);
    v = std::max(v, dst.comp_info[ci].v_samp_factor);
  }
  return {h * DCTSIZE, v * DCTSIZE};
}

bool IsYCbCr(const jpeg_decompress_struct& src) {
  return src.jpeg_color_space == JCS_YCbCr && src.num_components == 3;
}

// Works in 64-bit so that the addition can't wrap for values near the top of JDIMENSION. With a
// multiple of 2, 13 becomes 14 and 14 stays 14.
JDIMENSION RoundUp(JDIMENSION value, int multiple) {
  return static_cast<JDIMENSION>((int64_t{value} + multiple - 1) / multiple * multiple);
}

bool SwapsAxes(TKVJpegTransform t) {
  return t == jtTranspose || t == jtTransverse || t == jtRotate90 || t == jtRotate270;
}

// Must run between jpeg_read_header, which supplies the block counts, and jpeg_read_coefficients,
// which allocates the virtual arrays requested so far. The arrays come from the source's image
// pool and die with it.
void RequestWorkspace(jpeg_decompress_struct& src, TransformRecord& rec) {
  rec.numComponents = rec.forceGrayscale && IsYCbCr(src) ? 1 : src.num_components;
  // A plain copy moves nothing and the horizontal flip swaps blocks inside the source arrays, so
  // neither pays for a second set.
  if (rec.transform == jtNone || rec.transform == jtHorizFlip) return;
  auto* arrays = static_cast<jvirt_barray_ptr*>((*src.mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(&src), JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * rec.numComponents));
  for (int ci = 0; ci < rec.numComponents; ++ci) {
    const jpeg_component_info& comp = src.comp_info[ci];
    // Rounded to whole iMCUs because the library reads and writes the arrays by iMCU rows, padding
    // blocks included.
    JDIMENSION across = RoundUp(comp.width_in_blocks, comp.h_samp_factor);
    JDIMENSION down = RoundUp(comp.height_in_blocks, comp.v_samp_factor);
    int access = comp.v_samp_factor;
    // The destination's rows run along the source's columns here, so the two extents trade places,
    // and so do the factors: the rows touched at once become the source's horizontal factor.
    if (SwapsAxes(rec.transform)) {
      std::swap(across, down);
      access = comp.h_samp_factor;
    }
    // FALSE leaves the array without pre-zeroing, so the block moves have to write each row before
    // the library reads it.
    arrays[ci] = (*src.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&src), JPOOL_IMAGE, FALSE, across,
                                                  down, static_cast<JDIMENSION>(access));
  }
  rec.workspace = arrays;
}

// Turns the destination's size, sampling factors and quantisation tables to match transposed
// blocks. The tables are dst's own copies, made by jpeg_copy_critical_parameters, so the source's
// stay as they are.
void TransposeParameters(jpeg_compress_struct& dst) {
  std::swap(dst.image_width, dst.image_height);
  for (int ci = 0; ci < dst.num_components; ++ci)
    std::swap(dst.comp_info[ci].h_samp_factor, dst.comp_info[ci].v_samp_factor);
  for (JQUANT_TBL* table : dst.quant_tbl_ptrs) {
    if (!table) continue;
    // Visits only the entries below the diagonal; a loop over all 64 would swap each pair twice
    // and change nothing.
    for (int row = 0; row < DCTSIZE; ++row)
      for (int col = 0; col < row; ++col) std::swap(table->quantval[row * DCTSIZE + col], table->quantval[col * DCTSIZE + row]);
  }
}

// A partial iMCU can't be mirrored to the other side, since its padding would land inside the
// picture, so it is dropped: 100 pixels at an iMCU of 16 become 96. A width under one iMCU is
// kept, as trimming would leave 0.
void TrimRightEdge(jpeg_compress_struct& dst) {
  int w = DestIMcu(dst).width;
  if (dst.image_width / w > 0) dst.image_width = dst.image_width / w * w;
}

void TrimBottomEdge(jpeg_compress_struct& dst) {
  int u = DestIMcu(dst).height;
  if (dst.image_height / u > 0) dst.image_height = dst.image_height / u * u;
}

// The crop along one axis: the output starts at the iMCU boundary at or before start and takes
// whole iMCUs up to the end of the request, or the partial last iMCU alone when it starts there.
JDIMENSION CropExtent(JDIMENSION size, uint32_t start, uint32_t& length, int unit) {
  // Needs start below size, or the unsigned subtraction wraps; SetCrop guarantees it.
  length = std::min<uint32_t>(length, size - start);
  // For size 100, unit 16, start 20 and length 30, wholeLeft is 6 - 1 = 5 and wanted is (4 + 30 +
  // 15) / 16 = 3, so the output is 48 pixels from pixel 16. With start 98 wholeLeft is 0, and the
  // 4 pixels from 96 on are the result.
  uint32_t wholeLeft = size / unit - start / unit;
  uint32_t wanted = static_cast<uint32_t>((int64_t{start % unit} + length + unit - 1) / unit);
  uint32_t n = std::min(wholeLeft, wanted);
  return n > 0 ? n * unit : size - start / unit * unit;
}

// The iMCU is that of the destination, so a crop combined with greyscale aligns to 8 pixels even
// when the source's iMCU is 16.
void AdjustCrop(jpeg_compress_struct& dst, TransformRecord& rec) {
  IMcu mcu = DestIMcu(dst);
  dst.image_height = CropExtent(dst.image_height, rec.cropY, rec.cropHeight, mcu.height);
  dst.image_width = CropExtent(dst.image_width, rec.cropX, rec.cropWidth, mcu.width);
}

// The luminance alone, as an image of its own: only when it is the full-resolution component,
// since its blocks are taken as they are.
void ForceGrayscale(jpeg_decompress_struct& src, jpeg_compress_struct& dst) {
  bool grey = src.jpeg_color_space == JCS_GRAYSCALE && src.num_components == 1;
  bool fullLuminance = src.comp_info[0].h_samp_factor == src.max_h_samp_factor &&
                       src.comp_info[0].v_samp_factor == src.max_v_samp_factor;
  if ((!IsYCbCr(src) && !grey) || !fullLuminance) {
    // Raised through the library's own error path, so it reaches the guard in RunTransform like
    // any failure inside the library.
    src.err->msg_code = JERR_CONVERSION_NOTIMPL;
    (*src.err->error_exit)(reinterpret_cast<j_common_ptr>(&src));
  }
  // jpeg_set_colorspace resets the component to table 0. The coefficients were quantised with the
  // source's table, so its number is put back; another table would change the brightness values on
  // decoding.
  int table = dst.comp_info[0].quant_tbl_no;
  jpeg_set_colorspace(&dst, JCS_GRAYSCALE);
  dst.comp_info[0].quant_tbl_no = table;
}

// Brings the destination's header in line with the blocks Execute will deliver, and returns the
// arrays the library is to write from. Greyscale goes first because it changes the sampling
// factors, and with them the iMCU that trims and crops are measured in.
jvirt_barray_ptr* AdjustParameters(jpeg_decompress_struct& src, jpeg_compress_struct& dst,
                                   jvirt_barray_ptr* srcArrays, TransformRecord& rec) {
  if (rec.forceGrayscale) ForceGrayscale(src, dst);
  switch (rec.transform) {
    case jtCut: AdjustCrop(dst, rec); break;
    case jtHorizFlip: TrimRightEdge(dst); break;
    case jtVertFlip: TrimBottomEdge(dst); break;
    case jtTranspose: TransposeParameters(dst); break;
    case jtTransverse:
      TransposeParameters(dst);
      TrimRightEdge(dst);
      TrimBottomEdge(dst);
      break;
    // The transpose comes before the trim, which then measures the turned image. A 100 x 50 source
    // with an iMCU of 16 x 8 becomes 50 x 100 with 8 x 16, and the width is cut to 48.
    case jtRotate90:
      TransposeParameters(dst);
      TrimRightEdge(dst);
      break;
    case jtRotate180:
      TrimRightEdge(dst);
      TrimBottomEdge(dst);
      break;
    case jtRotate270:
      TransposeParameters(dst);
      TrimBottomEdge(dst);
      break;
    default: break;
  }
  // Without a workspace the source arrays are written directly. When greyscale has reduced dst to
  // one component, the library takes just the first of them.
  return rec.workspace ? rec.workspace : srcArrays;
}

// Coefficient changes of a moved block (natural order, row * 8 + column).
void NegateOddColumns(JCOEF* block) {
  for (int i = 1; i < DCTSIZE2; i += 2) block[i] = static_cast<JCOEF>(-block[i]);
}

// The same for a top-to-bottom mirror, where the odd vertical frequencies, rows 1, 3, 5 and 7,
// change sign.
void NegateOddRows(JCOEF* block) {
  for (int row = 1; row < DCTSIZE; row += 2)
    for (int col = 0; col < DCTSIZE; ++col) block[row * DCTSIZE + col] = static_cast<JCOEF>(-block[row * DCTSIZE + col]);
}

// One destination component as the block moves see it.
struct ComponentMove {
  // The workspace was requested from the source's memory manager, so both arrays are reached
  // through it.
  jpeg_decompress_struct* src;
  jvirt_barray_ptr from, to;
  JDIMENSION across, down;  // destination blocks to fill
  // Blocks beyond these counts keep their place along that axis. The mirrored axis has been
  // trimmed, so the count covers the whole axis, or is 0 for an image smaller than one iMCU.
  JDIMENSION mirrorAcross, mirrorDown;  // blocks inside the whole-iMCU area
};

// Returns a single block row; the library hands back an array of row pointers, of which the first
// is taken.
JBLOCKROW SourceRow(const ComponentMove& m, JDIMENSION row) {
  return *(*m.src->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(m.src), m.from, row, 1, FALSE);
}

// TRUE marks the row as written. In an array without pre-zeroing the library accepts new rows only
// in order from the top, so callers go through y upwards without gaps.
JBLOCKROW DestRow(const ComponentMove& m, JDIMENSION row) {
  return *(*m.src->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(m.src), m.to, row, 1, TRUE);
}

void HorizFlipInPlace(const ComponentMove& m) {
  // Rounded up to include the middle block of an odd count. With 5 blocks, k runs over 0, 1 and 2;
  // block 2 meets itself, so it isn't swapped and is negated once, as a second negation would undo
  // the first.
  JDIMENSION half = (m.mirrorAcross + 1) / 2;
  for (JDIMENSION y = 0; y < m.down; ++y) {
    JBLOCKROW row = *(*m.src->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(m.src), m.from, y, 1, TRUE);
    for (JDIMENSION k = 0; k < half; ++k) {
      JDIMENSION other = m.mirrorAcross - 1 - k;
      if (other != k) std::swap(row[k], row[other]);
      NegateOddColumns(row[k]);
      if (other != k) NegateOddColumns(row[other]);
    }
  }
}

// blockX and blockY are whole iMCUs converted to blocks of this component, so all components stay
// aligned and the blocks are copied with their coefficients unchanged.
void Cut(const ComponentMove& m, JDIMENSION blockX, JDIMENSION blockY) {
  for (JDIMENSION y = 0; y < m.down; ++y)
    std::memcpy(DestRow(m, y), SourceRow(m, y + blockY) + blockX, sizeof(JBLOCK) * m.across);
}

void VertFlip(const ComponentMove& m) {
  for (JDIMENSION y = 0; y < m.down; ++y) {
    bool mirrored = y < m.mirrorDown;
    JBLOCKROW out = DestRow(m, y);
    // With mirrorDown 6, output row 0 takes source row 5 and row 5 takes row 0.
    std::memcpy(out, SourceRow(m, mirrored ? m.mirrorDown - 1 - y : y), sizeof(JBLOCK) * m.across);
    if (mirrored)
      for (JDIMENSION x = 0; x < m.across; ++x) NegateOddRows(out[x]);
  }
}

// Signs of the coefficients of a block mirrored across (odd columns negated), down (odd rows
// negated), both or neither, in natural order.
struct BlockSigns {
  JCOEF sign[DCTSIZE2];
  BlockSigns(bool across, bool down) {
    for (int i = 0; i < DCTSIZE2; ++i) {
      // The inequality is an exclusive or: a coefficient odd in both directions is negated twice
      // and so keeps its sign. With both flags set, index 1 and index 8 turn negative while index
      // 9 stays positive.
      bool negate = (across && (i % DCTSIZE) % 2 == 1) != (down && (i / DCTSIZE) % 2 == 1);
      sign[i] = negate ? -1 : 1;
    }
  }
};

// The source rows of a component. The library keeps every coefficient array whole in memory
// (it has no backing store), so the rows stay where they are while the blocks move.
std::vector<JBLOCKROW> SourceRows(const ComponentMove& m, JDIMENSION count) {
  std::vector<JBLOCKROW> rows(count);
  for (JDIMENSION y = 0; y < count; ++y) rows[y] = SourceRow(m, y);
  return rows;
}

// Both axes, with or without a transpose: the source block of destination (x, y) is found
// mirrored inside the whole-iMCU area along the flagged axes, then transposed when asked.
void MoveBlocks(const ComponentMove& m, bool transpose, bool mirrorX, bool mirrorY) {
  // Indexed as signs[flipX][flipY], so each block picks its table without testing single
  // coefficients.
  const BlockSigns signs[2][2] = {{{false, false}, {false, true}}, {{true, false}, {true, true}}};
  // In a transpose the destination's x selects the source row, so as many source rows are needed
  // as there are destination columns.
  std::vector<JBLOCKROW> rows = SourceRows(m, transpose ? m.across : m.down);
  for (JDIMENSION y = 0; y < m.down; ++y) {
    JBLOCKROW out = DestRow(m, y);
    bool flipY = mirrorY && y < m.mirrorDown;
    JDIMENSION sy = flipY ? m.mirrorDown - 1 - y : y;
    for (JDIMENSION x = 0; x < m.across; ++x) {
      bool flipX = mirrorX && x < m.mirrorAcross;
      JDIMENSION sx = flipX ? m.mirrorAcross - 1 - x : x;
      const JCOEF* sign = signs[flipX][flipY].sign;
      JCOEF* to = out[x];
      if (transpose) {
        // For a 90-degree turn with mirrorAcross 6, destination block (0, 2) has sx 5 and sy 2, so
        // it comes from source row 5, block 2. Coefficients are transposed too, and the sign is
        // looked up at the destination's position because the mirror applies after the transpose.
        const JCOEF* from = rows[sx][sy];
        for (int row = 0; row < DCTSIZE; ++row)
          for (int col = 0; col < DCTSIZE; ++col)
            to[col * DCTSIZE + row] = static_cast<JCOEF>(from[row * DCTSIZE + col] * sign[col * DCTSIZE + row]);
      } else {
        const JCOEF* from = rows[sy][sx];
        for (int i = 0; i < DCTSIZE2; ++i) to[i] = static_cast<JCOEF>(from[i] * sign[i]);
      }
    }
  }
}

// Fills the arrays that jpeg_write_coefficients was given. It must run after that call, which
// computes the destination's width_in_blocks and height_in_blocks, and before
// jpeg_finish_compress, which encodes the blocks.
void Execute(jpeg_decompress_struct& src, jpeg_compress_struct& dst, jvirt_barray_ptr* srcArrays,
             const TransformRecord& rec) {
  if (rec.transform == jtNone) return;
  IMcu mcu = DestIMcu(dst);
  // Integer division counts whole iMCUs only, so a partial one at the edge stays out of the
  // mirrored area.
  JDIMENSION mcuCols = dst.image_width / mcu.width, mcuRows = dst.image_height / mcu.height;
  for (int ci = 0; ci < rec.numComponents; ++ci) {
    const jpeg_component_info& comp = dst.comp_info[ci];
    // The height is rounded up to whole iMCU rows because the library fetches v_samp_factor rows
    // at a time, and a row never written in the workspace would be an error.
    ComponentMove m{&src,
                    srcArrays[ci],
                    rec.workspace ? rec.workspace[ci] : srcArrays[ci],
                    comp.width_in_blocks,
                    RoundUp(comp.height_in_blocks, comp.v_samp_factor),
                    mcuCols * comp.h_samp_factor,
                    mcuRows * comp.v_samp_factor};
    switch (rec.transform) {
      case jtCut:
        // With cropX 20 and an iMCU 16 wide, a component with factor 2 starts at block 2 and one
        // with factor 1 at block 1, both at pixel 16.
        Cut(m, rec.cropX / mcu.width * comp.h_samp_factor, rec.cropY / mcu.height * comp.v_samp_factor);
        break;
      case jtHorizFlip:
        // The source array is already complete, so only the real block rows are visited and no
        // padding rows have to be filled.
        m.down = src.comp_info[ci].height_in_blocks;
        HorizFlipInPlace(m);
        break;
      case jtVertFlip: VertFlip(m); break;
      case jtTranspose: MoveBlocks(m, true, false, false); break;
      case jtTransverse: MoveBlocks(m, true, true, true); break;
      case jtRotate90: MoveBlocks(m, true, true, false); break;
      case jtRotate180: MoveBlocks(m, false, true, true); break;
      case jtRotate270: MoveBlocks(m, true, false, true); break;
      default: break;
    }
  }
}

// Has to precede jpeg_read_header, since the library keeps only the markers it was asked for while
// reading. The limit 0xFFFF keeps each one at full length.
void SetupMarkerCopying(jpeg_decompress_struct& src, TKVJpegCopyMarkers copy) {
  if (copy == jcCopyNone) return;
  jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
  if (copy == jcCopyAll)
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&src, JPEG_APP0 + m, 0xFFFF);
}

// The length is passed in because a signature may contain a zero byte, and it is checked first so
// that a short marker isn't read past its end.
bool StartsWith(const jpeg_marker_struct& marker, const char* text, unsigned length) {
  return marker.data_length >= length && std::memcmp(marker.data, text, length) == 0;
}

// Valid only between jpeg_write_coefficients, which has written the library's own header, and the
// encoding of the data. Saved JFIF and Adobe markers are dropped when the library writes its own,
// so that neither appears twice.
void CopyMarkers(jpeg_decompress_struct& src, jpeg_compress_struct& dst) {
  for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
    if (dst.write_JFIF_header && m->marker == JPEG_APP0 && StartsWith(*m, "JFIF\0", 5)) continue;
    if (dst.write_Adobe_marker && m->marker == JPEG_APP0 + 14 && StartsWith(*m, "Adobe", 5)) continue;
    jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
  }
}

// The crop rectangle against the image, in 64-bit: left and top inside, right and bottom not
// before them; the parts past the right or bottom edge are cut off here.
bool SetCrop(const jpeg_decompress_struct& src, const TRect& r, TransformRecord& rec) {
  int64_t left = r.Left, top = r.Top, right = r.Right, bottom = r.Bottom;
  if (left < 0 || top < 0 || left >= src.image_width || top >= src.image_height || right < left || bottom < top)
    return false;
  rec.cropX = static_cast<uint32_t>(left);
  rec.cropY = static_cast<uint32_t>(top);
  // Right and Bottom are inclusive: Left 10 and Right 19 give 10 pixels, and equal edges give 1.
  rec.cropWidth = static_cast<uint32_t>(std::min<int64_t>(right - left + 1, src.image_width - left));
  rec.cropHeight = static_cast<uint32_t>(std::min<int64_t>(bottom - top + 1, src.image_height - top));
  return true;
}

// Runs the whole transform under one guard: read and check the header, load all coefficients, set
// up the destination, move the blocks, encode. A bad crop or a refused scan check raises the abort
// flag instead of a library error.
void RunTransform(TransformContext& c, TStream& source, int64_t soi, TransformRecord& rec, TKVJpegCopyMarkers copy,
               const TRect& cutRect) {
  jpeg_decompress_struct& src = c.src;
  jpeg_compress_struct& dst = c.dst;
  std::atomic<bool>* abort = c.err.aborting;
  KVJpegGuarded(c.err, [&] {
    SetupMarkerCopying(src, copy);
    jpeg_read_header(&src, TRUE);
    if (rec.transform == jtCut && !SetCrop(src, cutRect, rec)) {
      *abort = true;
      return;
    }
    // Checked before the workspace is requested and the coefficients are loaded, so a refused file
    // doesn't reach the large allocations.
    c.scans.refused = KVJpegCheckScans(src, source, soi, true, &c.scans);
    if (c.scans.refused != KVJpegVerdict::fits) {
      *abort = true;
      return;
    }
    RequestWorkspace(src, rec);
    jvirt_barray_ptr* srcArrays = jpeg_read_coefficients(&src);
    // The whole source has been read here; an abort during it ends the call before the library
    // writes a header.
    if (*abort) return;
    jpeg_copy_critical_parameters(&src, &dst);
    jvirt_barray_ptr* dstArrays = AdjustParameters(src, dst, srcArrays, rec);
    jpeg_write_coefficients(&dst, dstArrays);
    CopyMarkers(src, dst);
    Execute(src, dst, srcArrays, rec);
    // Encodes from arrays that belong to src, so it must come before jpeg_finish_decompress, which
    // releases the source's image pool.
    jpeg_finish_compress(&dst);
    jpeg_destroy_compress(&dst);
    jpeg_finish_decompress(&src);
    jpeg_destroy_decompress(&src);
  });
}

}  // namespace

void KVJpegLosslessTransform(TStream& Source, TStream& Dest, TProgressRec& Progress, TKVJpegTransform Transform,
                             bool GrayScale, TKVJpegCopyMarkers CopyMarkers, const TRect& CutRect) {
  std::atomic<bool> localAbort{false};
  // Callers without a flag get a local one, so the code below can test and set it without null
  // checks.
  std::atomic<bool>* abort = Progress.Aborting ? Progress.Aborting : &localAbort;
  TransformRecord rec;
  int64_t soi = JpegTryStream(Source);
  if (soi < 0) {
    *abort = true;
    return;
  }
  Source.SetPosition(soi);
  TransformContext c;
  // The error manager must be in place before the objects are created, because creation can
  // already fail and report through it.
  KVJpegInitErrorMgr(c.err, abort);
  c.src.err = &c.err.pub;
  c.dst.err = &c.err.pub;
  bool created = KVJpegGuarded(c.err, [&] {
    jpeg_create_decompress(&c.src);
    jpeg_create_compress(&c.dst);
    // The memory manager exists only after creation, so its limit can't be set earlier.
    c.src.mem->max_memory_to_use = kJpegMaxMemory;
    c.dst.mem->max_memory_to_use = kJpegMaxMemory;
  });
  if (!created) return;
  KVJpegWatchScans(c.src, c.scans);
  KVJpegSetSource(c.src, Source, abort);
  KVJpegSetDest(c.dst, Dest, abort);
  if (*abort) return;
  rec.transform = Transform;
  rec.trim = true;
  rec.forceGrayscale = GrayScale;
  RunTransform(c, Source, soi, rec, CopyMarkers, CutRect);
}
