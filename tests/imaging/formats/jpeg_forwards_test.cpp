/*
 * Drives a JPEG decode one KVJPEG call at a time and compares the rows and error texts with known
 * ones. A Decompressor holds the handle; a test gives it a stream, and DecodeRows then takes it
 * from the header to the last row. gWhole is shared state: it carries a file's bytes to FeedWhole,
 * whose only argument is the decoder.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <jerror.h>

#include "imaging/formats/jpeg_internal.h"
#include "jpeg_test_support.h"

using namespace jpegtest;

namespace {

// A decompressor made through the forwards, freed at the end of the scope.
struct Decompressor {
  // Members initialise in declaration order, so the handle exists before the error manager is made
  // for it, and both exist before the constructor body creates the decompressor.
  TKVJpegDecomp h = KVJPEG_CreateDecompStruct();
  jpeg_error_mgr* err = KVJPEG_CreateErrMgr(h);
  Decompressor() { KVJPEG_CreateDecompress(h); }
  ~Decompressor() {
    KVJPEG_DestroyDecompress(h);
    KVJPEG_FreeErrMgr(err);
    KVJPEG_FreeDecompStruct(h);
  }
};

// Reads all rows through the forwards.
std::string DecodeRows(TKVJpegDecomp h) {
  KVJPEG_ReadHeader(h, true);
  EXPECT_TRUE(KVJPEG_StartDecompress(h));
  uint32_t width = KVJPEG_GetOutputWidth(h);
  int32_t components = KVJPEG_GetOutputComponents(h);
  // One row buffer serves the whole loop. It is sized after the start call, which settles width
  // and components, and it belongs to the image pool, so nothing frees it here.
  uint8_t** rows = KVJPEG_AllocSArray(h, JPOOL_IMAGE, width * components, 1);
  std::string out;
  while (KVJPEG_GetOutputScanline(h) < KVJPEG_GetOutputHeight(h)) {
    EXPECT_EQ(KVJPEG_ReadScanlines(h, rows, 1), 1u);
    out.append(reinterpret_cast<const char*>(rows[0]), width * components);
  }
  KVJPEG_FinishDecompress(h);
  return out;
}

TEST(JpegForwards, RowLoopGivesTheReferenceRows) {
  TMemoryStream stream;
  Fill(stream, ReadFile("sample22.jpg"));
  Decompressor d;
  KVJPEG_SetReadStream(d.h, stream);
  EXPECT_EQ(DecodeRows(d.h), ReadPnm("sample22.pnm").samples);
}

// A replacement fill handler feeding a whole JPEG held in memory at once.
std::string gWhole;
int FeedWhole(jpeg_decompress_struct* h) {
  KVJPEG_SetNextInput(h, reinterpret_cast<const uint8_t*>(gWhole.data()), static_cast<int64_t>(gWhole.size()));
  // In libjpeg's convention 1 means that input is available; 0 would suspend the decoder.
  return 1;
}

TEST(JpegForwards, ReplacementFillHandlerIsUsed) {
  gWhole = ReadFile("base.jpg");
  // With an empty stream the expected rows can only come from FeedWhole.
  TMemoryStream empty;
  Decompressor d;
  KVJPEG_SetReadStream(d.h, empty);
  KVJPEG_SetFillInputBuffer(d.h, FeedWhole);
  EXPECT_EQ(DecodeRows(d.h), ReadPnm("base.pnm").samples);
}

TEST(JpegForwards, FatalErrorsRaiseWithTheLibraryText) {
  TMemoryStream stream;
  Fill(stream, "GIF89a and more");
  Decompressor d;
  KVJPEG_SetReadStream(d.h, stream);
  try {
    KVJPEG_ReadHeader(d.h, true);
    FAIL() << "no exception";
  } catch (const EKVJpegException& e) {
    EXPECT_EQ(e.Message(), "Not a JPEG file: starts with ?");
  }
}

TEST(JpegForwards, MessageTextsFromTheLinkedTable) {
  jpeg_error_mgr err;
  jpeg_std_error(&err);
  EXPECT_EQ(KVJpegMessageText(err, JERR_NO_SOI), "Not a JPEG file: starts with ?");
  EXPECT_EQ(KVJpegMessageText(err, JERR_BAD_STRUCT_SIZE),
            "JPEG parameter struct mismatch: library thinks size is ?, caller expects ?");
  EXPECT_EQ(KVJpegMessageText(err, JWRN_JPEG_EOF), "Premature end of JPEG file");
  // Code 0 is a real table entry, the library's own text for bogus codes; only codes outside the
  // table, past its last or below 0, give "Corrupted".
  EXPECT_EQ(KVJpegMessageText(err, 0), "Bogus message code ?");
  EXPECT_EQ(KVJpegMessageText(err, err.last_jpeg_message + 1), "Corrupted");
  EXPECT_EQ(KVJpegMessageText(err, -1), "Corrupted");
}

TEST(JpegForwards, HugeArithmeticProgressiveFrameFailsOnTheMemoryCap) {
  std::string jpeg = ReadFile("arith_progressive.jpg");
  int64_t sof = FindMarker(jpeg, 0xCA);
  ASSERT_GE(sof, 0);
  // The marker, two length bytes and the precision byte fill offsets 0 to 4, so height and width
  // start at 5; 0xEA60 is 60000.
  jpeg.replace(static_cast<size_t>(sof + 5), 4, "\xEA\x60\xEA\x60");  // 60000 x 60000
  TMemoryStream stream;
  Fill(stream, jpeg);
  Decompressor d;
  KVJPEG_SetReadStream(d.h, stream);
  KVJPEG_ReadHeader(d.h, true);
  jpeg_error_mgr err;
  jpeg_std_error(&err);
  std::string noBackingStore = KVJpegMessageText(err, JERR_NO_BACKING_STORE);
  std::string outOfMemory = KVJpegMessageText(err, JERR_OUT_OF_MEMORY);
  try {
    KVJPEG_StartDecompress(d.h);
    FAIL() << "no exception";
  } catch (const EKVJpegException& e) {
    EXPECT_TRUE(e.Message() == noBackingStore || e.Message() == outOfMemory) << e.Message();
  }
}

}  // namespace
