// The per-format loads and saves: which reader or writer each format uses and how it is called.
#include <cstring>

#include "imaging/core/mask.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/dcx.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/png.h"
#include "imaging/formats/postscript.h"
#include "imaging/formats/pxm.h"
#include "imaging/formats/raw_pixels.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/wbmp.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/kelvora_io_formats.h"

namespace {
// Formats whose codec is not in this build fail like an unreadable file.
void Unavailable(TProgressRec& progress) { *progress.Aborting = true; }
}  // namespace

// Each case lists only its departures from the defaults in TFormatTraits, so types without a case,
// such as 3 and 13, keep them all. With fileViaStream, LoadFileAs runs the load as a stream load,
// and RunLoad then consults streamSetsViewDPI instead of setsViewDPI.
TFormatTraits FormatTraits(int32_t fileType) {
  TFormatTraits t;
  switch (fileType) {
    case 1: t.fileViaStream = true; t.saveConverts = false; break;
    case 2: t.fileViaStream = true; t.saveConverts = false; t.setsViewDPI = false; t.streamSetsViewDPI = false; break;
    case 4: t.fileViaStream = true; break;
    case 5: t.fileViaStream = true; t.saveConverts = false; t.saveViaStream = true; break;
    // For these a file load passes its resolution to the view, but a stream load does not.
    case 6: case 7: case 11: t.streamSetsViewDPI = false; break;
    case 8: t.saveConverts = false; break;
    case 12: t.setsViewDPI = false; t.streamSetsViewDPI = false; break;
    // Here the picture also keeps its pixel size when AutoAdjustDPI is on.
    case 16: t.setsViewDPI = false; t.streamSetsViewDPI = false; t.autoAdjust = false; break;
    // These are only written: ReadBuiltIn has no case for them.
    case 17: case 18: t.saveViaStream = true; break;
    case 19: t.fileViaStream = true; t.saveConverts = false; t.saveViaStream = true; break;
    case 20: t.fileViaStream = true; break;
    case 21:
      t.fileViaStream = true; t.saveConverts = false; t.saveViaStream = true;
      t.checksDPI = false; t.autoAdjust = false; t.setsViewDPI = false; t.streamSetsViewDPI = false;
      break;
    default: break;
  }
  return t;
}

// Failure is reported through progress, not the result: only types 1 and 2 fill count, so 0 is
// normal for the others. The caller sets mask to null beforehand and owns whatever mask comes
// back.
int32_t ReadBuiltIn(int32_t fileType, TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params,
                    TProgressRec& progress, bool streamHeaders, int64_t size, TKVMask*& mask,
                    bool preview) {
  int32_t count = 0;
  switch (fileType) {
    // The flag is inverted: with stream headers, RunLoad has already consumed the 12 header bytes
    // and the stream stands at the data behind them.
    case 1: TIFFReadStream(bitmap, stream, count, params, progress, preview, mask, !streamHeaders, false, false); break;
    case 2: ReadGIFStream(stream, bitmap, count, params, progress, preview, mask, false); break;
    case 3: ReadJPegStream(stream, nullptr, bitmap, params, progress, preview, false, true, false, true); break;
    // The size matters when a header precedes the data. In a 1000-byte stream read from 0, a PCX2
    // header with length 500 gives 500, while the old 4-byte form gives 996.
    case 4: ReadPcxStream(stream, bitmap, params, size, progress, preview); break;
    case 5: BMPReadStream(stream, bitmap, preview ? size : 0, params, progress, preview, false, mask, false); break;
    case 6: ICOReadStream(stream, bitmap, params, preview, progress, mask, false); break;
    case 7: CURReadStream(stream, bitmap, params, preview, progress, mask, false); break;
    case 8: ReadPNGStream(stream, bitmap, params, progress, preview); break;
    case 11: ReadTGAStream(stream, bitmap, params, progress, preview, mask, false); break;
    case 12: PXMReadStream(stream, bitmap, params, progress, preview); break;
    // Both types share one reader; only the writer tells them apart, by its last argument.
    case 13: case 14: J2KReadStream(stream, bitmap, params, progress, preview); break;
    case 16: WBMPReadStream(stream, bitmap, params, progress, preview); break;
    case 19: KVDCXReadStream(stream, bitmap, params, progress, preview); break;
    case 20: KVReadCameraRAWStream(stream, bitmap, params, progress, preview); break;
    case 21: KVRealRAWReadStream(stream, bitmap, params, progress); break;
    // Types 9, 10 and 15 end here too, since metafiles and AVI files are loaded by routes of their
    // own.
    default: Unavailable(progress); break;
  }
  return count;
}

// Only types 8 and 11 pass the mask on; for the others it is ignored. The parameters are not
// read-only here, as type 2 resets its frame position in them.
void WriteBuiltIn(int32_t fileType, TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params,
                  TProgressRec& progress, TKVMask* mask) {
  switch (fileType) {
    case 1: TIFFWriteStream(stream, false, bitmap, params, progress); break;
    case 2:
      // One picture in a screen of its own size: the frame at its corner.
      params.GIF_XPos = params.GIF_YPos = 0;
      WriteGIFStream(stream, bitmap, params, progress);
      break;
    case 3: WriteJPegStream(stream, bitmap, params, progress); break;
    case 4: WritePcxStream(stream, bitmap, params, progress); break;
    case 5: BMPWriteStream(stream, bitmap, params, progress); break;
    case 8: WritePNGStream(stream, bitmap, params, progress, mask); break;
    case 6: {
      std::vector<TSize> sizes;
      std::vector<int32_t> bits;
      // The first entry with a width of 0 or less ends the list: widths 64, 32, 0, 16 give two
      // images, and 16 is never reached. ICO_BitCount is read at the same index, so it needs an
      // entry for each size used.
      for (size_t i = 0; i < params.ICO_Sizes.size() && params.ICO_Sizes[i].cx > 0; ++i) {
        sizes.push_back(params.ICO_Sizes[i]);
        bits.push_back(params.ICO_BitCount[i]);
      }
      // The picture of a one-image icon is that image: written at its own size.
      if (params.FileType == 6 && sizes.size() == 1) sizes[0] = TSize{bitmap.GetWidth(), bitmap.GetHeight()};
      // Both lists have equal length, and both are empty when the first size has no width.
      ICOWriteStream(stream, bitmap, params, progress, sizes, bits);
      break;
    }
    case 11: WriteTGAStream(stream, bitmap, params, progress, mask); break;
    case 12: PXMWriteStream(stream, bitmap, params, progress); break;
    case 13: J2KWriteStream(stream, bitmap, params, progress, 0); break;
    case 14: J2KWriteStream(stream, bitmap, params, progress, 1); break;
    case 16: WBMPWriteStream(stream, bitmap, params, progress); break;
    // This writes a whole document in one call, independent of one kept open by CreatePSFile.
    case 17: KVPostScriptSaveOneStep(stream, bitmap, params, progress); break;
    case 18: KVPDFSaveOneStep(stream, bitmap, params, progress); break;
    case 19:
      // Emptying the stream first discards everything in it, including bytes before the current
      // position, so the result holds this picture alone.
      stream.SetSize(0);
      KVDCXInsertStream(stream, bitmap, params, progress);
      break;
    case 21: KVRealRAWWriteStream(stream, bitmap, params, progress); break;
    // Types 7, 9, 10, 15 and 20 have no writer here, so saving them through this function sets
    // Aborting and writes nothing.
    default: Unavailable(progress); break;
  }
}
