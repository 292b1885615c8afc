// CRW heaps: EXIF fields, the maker-note block and the embedded JPEGs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "imaging/core/bitmap.h"
#include "imaging/core/helper_streams.h"
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/tiff_tag_queries.h"
#include "imaging/params/io_params.h"
#include "imaging/params/tags_handler.h"
#include "platform/stream.h"
#include "tests/support/command_output.h"
#include "tests/support/raw_fixtures.h"

using rawfix::Bytes;

namespace {

// Builds CRW files in memory and checks what KVCRWGetCIFFAsExif and KVCRWGetJpeg take from them.
// The two JPEGs differ in size, 8 x 8 and 64 x 48, so a bitmap's width tells which record it came
// from. Source lays a file out behind optional lead bytes and places the stream at its start;
// Decoded gives the reference pixels that Pixels is compared with. Tests that need a damaged heap
// find its record table with TableOf and overwrite fields with Put32 before a Source copies the
// bytes.
struct Previews {
  Bytes thumbnail = rawfix::EncodeJpeg(8, 8, rawfix::PictureRgb(8, 8, 11));
  Bytes full = rawfix::EncodeJpeg(64, 48, rawfix::PictureRgb(64, 48, 12));
};

// The bytes a JPEG decodes to on its own.
std::vector<uint8_t> Decoded(const Bytes& jpeg, int& width, int& height) {
  TKVMemStream stream(const_cast<uint8_t*>(jpeg.data()), int64_t(jpeg.size()));
  TKVBitmap bitmap;
  TIOParamsVals params(nullptr);
  TProgressRec progress;
  ReadJPegStream(stream, nullptr, bitmap, params, progress, false, false, false, false, true);
  width = bitmap.GetWidth();
  height = bitmap.GetHeight();
  std::vector<uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    const auto* row = static_cast<const uint8_t*>(bitmap.GetScanLine(y));
    // Takes only the three bytes of each pixel, so padding at the end of a row never enters the
    // comparison.
    pixels.insert(pixels.end(), row, row + width * 3);
  }
  return pixels;
}

// Same layout as Decoded, for a bitmap that a reader has already filled. It assumes three bytes a
// pixel, so the bitmap must be 24-bit.
std::vector<uint8_t> Pixels(TKVBitmap& bitmap) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(bitmap.GetScanLine(y));
    pixels.insert(pixels.end(), row, row + bitmap.GetWidth() * 3);
  }
  return pixels;
}

// The stream starts `lead` bytes before the file, and stands at the file.
struct Source {
  // The stream points into this vector, so its storage must stay unchanged while the stream is in
  // use.
  Bytes bytes;
  TCustomMemoryStream stream;
  explicit Source(const Bytes& file, size_t lead = 0) : bytes(lead, 0xA5) {
    bytes.insert(bytes.end(), file.begin(), file.end());
    stream.SetPointer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(int64_t(lead));
  }
};

// The record table of the top heap: its position in the file.
size_t TableOf(const Bytes& file) {
  const size_t n = file.size();
  // The heap starts at 26 and its last four bytes hold the table's offset within it, low byte
  // first. Bytes 10 02 00 00 give 0x210 = 528, so the table is at 554. Valid for "II" files only.
  return 26 + size_t(file[n - 4] | file[n - 3] << 8 | file[n - 2] << 16 | uint32_t(file[n - 1]) << 24);
}

// Overwrites four existing bytes, low byte first: 0x80000000 becomes 00 00 00 80.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(CrwHeap, ExifFieldsMakerNoteAndBothJpegsInEitherOrder) {
  const Previews jpegs;
  int tw, th, fw, fh;
  const std::vector<uint8_t> thumbnail = Decoded(jpegs.thumbnail, tw, th);
  const std::vector<uint8_t> full = Decoded(jpegs.full, fw, fh);
  ASSERT_EQ(fw, 64);
  // A directory of two 12-byte entries behind a 2-byte count, so values start at 2 + 24 = 26
  // (0x1A). Tag 4 has two 16-bit values there and tag 1 has one at 30 (0x1E), 32 bytes in all. The
  // same bytes are expected for "II" and "MM".
  const uint8_t block[] = {2, 0, 4, 0, 3, 0, 2, 0, 0, 0, 0x1A, 0, 0, 0, 1, 0, 3, 0, 1, 0, 0, 0, 0x1E, 0, 0, 0,
                           2, 1, 4, 3, 6, 5};
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    Source src(rawfix::MakeCrwWithPreviews(big, jpegs.thumbnail, jpegs.full), 500);
    TIOParamsVals params(nullptr);
    EXPECT_TRUE(KVCRWGetCIFFAsExif(src.stream, params));
    // The position must come back to 500, because KVCRWGetJpeg below starts from the same stream.
    EXPECT_EQ(src.stream.GetPosition(), 500);
    EXPECT_EQ(params.EXIF_Make, "Canon");
    EXPECT_EQ(params.EXIF_Model, "Canon PowerShot Test");
    EXPECT_EQ(params.EXIF_ExifImageWidth, 3072);
    EXPECT_EQ(params.EXIF_ExifImageHeight, 2048);
    ASSERT_TRUE(params.EXIF_Bitmap);
    ASSERT_EQ(params.EXIF_Bitmap->GetWidth(), 8);
    // Both sides went through a JPEG decoder, so the loss of encoding cancels out.
    EXPECT_EQ(Pixels(*params.EXIF_Bitmap), thumbnail);
    TKVTagsHandler& note = params.EXIF_MakerNote;
    // Checked before memcmp, which reads the full length of the block.
    ASSERT_EQ(note.Data.GetSize(), int64_t(sizeof block));
    EXPECT_EQ(std::memcmp(note.Data.Memory(), block, sizeof block), 0);
    TKVTagBlockQueries queries(note);
    EXPECT_TRUE(queries.TagExists(4));
    EXPECT_TRUE(queries.TagExists(1));
    EXPECT_EQ(queries.TagLength(4), 2);

    TKVBitmap picture;
    EXPECT_TRUE(KVCRWGetJpeg(picture, src.stream));
    EXPECT_EQ(src.stream.GetPosition(), 500);
    ASSERT_EQ(picture.GetWidth(), 64);
    ASSERT_EQ(picture.GetHeight(), 48);
    EXPECT_EQ(Pixels(picture), full);
  }
}

TEST(CrwHeap, StreamsWithoutAHeapAreLeftAlone) {
  const Previews jpegs;
  Bytes noSignature = rawfix::MakeCrwWithPreviews(false, jpegs.thumbnail, jpegs.full);
  // Spoils the second half of the signature at offset 6 and leaves the byte-order mark intact.
  std::memcpy(&noSignature[6], "HEAPXXXX", 8);
  Bytes signatureOnly = rawfix::MakeCrwWithPreviews(false, jpegs.thumbnail, jpegs.full);
  // The reverse case: the heap signature stays and the byte-order mark goes.
  signatureOnly[0] = signatureOnly[1] = 'X';
  for (const Bytes& file : {noSignature, signatureOnly, Bytes{'I', 'I', 42, 0}}) {
    Source src(file);
    TIOParamsVals params(nullptr);
    EXPECT_FALSE(KVCRWGetCIFFAsExif(src.stream, params));
    EXPECT_TRUE(params.EXIF_Make.empty());
    EXPECT_FALSE(params.EXIF_Bitmap);
    EXPECT_EQ(params.EXIF_MakerNote.Data.GetSize(), 0);
    // Starts at 4 x 4 so that a failed call which cleared or resized the bitmap would show.
    TKVBitmap picture(4, 4, kv24RGB);
    EXPECT_FALSE(KVCRWGetJpeg(picture, src.stream));
    EXPECT_EQ(picture.GetWidth(), 4);
  }
}

TEST(CrwHeap, WithoutJpegRecordsTheThumbnailIsPresentButEmpty) {
  Source src(rawfix::MakeCiff({}, {rawfix::CiffMakeModel("Canon", "X")}));
  TIOParamsVals params(nullptr);
  KVCRWGetCIFFAsExif(src.stream, params);
  EXPECT_EQ(params.EXIF_Model, "X");
  ASSERT_TRUE(params.EXIF_Bitmap);
  // The bitmap object exists even when no JPEG was found, so a caller has to test IsEmpty as well
  // as the pointer.
  EXPECT_TRUE(params.EXIF_Bitmap->IsEmpty());
  TKVBitmap picture;
  EXPECT_FALSE(KVCRWGetJpeg(picture, src.stream));
}

TEST(CrwHeap, UnreadableJpegCandidatesAreSkipped) {
  const Previews jpegs;
  // The thumbnail record holds no JPEG: the real one is the only candidate of either walk.
  Source src(rawfix::MakeCrwWithPreviews(false, Bytes(40, 0x11), jpegs.full));
  TIOParamsVals params(nullptr);
  KVCRWGetCIFFAsExif(src.stream, params);
  ASSERT_TRUE(params.EXIF_Bitmap);
  // Width 64 shows that the search went past the unreadable record to the full-size picture.
  EXPECT_EQ(params.EXIF_Bitmap->GetWidth(), 64);
  TKVBitmap picture;
  EXPECT_TRUE(KVCRWGetJpeg(picture, src.stream));
  EXPECT_EQ(picture.GetWidth(), 64);
}

TEST(CrwHeap, NoteRecordsCopyTheirOwnBytesOnly) {
  // A 0x102A record claiming 2^31 bytes, then a 0x102D record of 2 bytes.
  Bytes file = rawfix::MakeCrwWithPreviews(false, {}, {});
  const size_t table = TableOf(file);
  // Records are 10 bytes: type (2), length (4), offset (4). Skipping the count and two records,
  // then the type, reaches the third record's length at table + 24.
  Put32(file, table + 2 + 2 * 10 + 2, 0x80000000u);
  Source src(file);
  TIOParamsVals params(nullptr);
  KVCRWGetCIFFAsExif(src.stream, params);
  TKVTagsHandler& note = params.EXIF_MakerNote;
  ASSERT_EQ(note.GetEntryCount(), 2);
  // The long record keeps what the file holds from its data on, no more.
  EXPECT_LE(note.Data.GetSize(), 2 + 24 + int64_t(file.size()));
  EXPECT_EQ(note.GetEntries()[1].Tag, 1);
  // Two bytes make one 16-bit value, unaffected by the length claimed before it.
  EXPECT_EQ(note.GetEntries()[1].Count, 1u);
}

TEST(CrwHeap, AHeapHoldingItselfEnds) {
  const Previews jpegs;
  // A sub-heap record naming the whole heap, less one byte, as its own data.
  Bytes file = rawfix::MakeCrwWithPreviews(false, jpegs.thumbnail, jpegs.full);
  const size_t table = TableOf(file);
  const size_t record = table + 2 + 4 * 10;  // the 0x300A record
  // Offset 0 and this length make the sub-heap start where its parent does, so a walk without a
  // limit could keep descending.
  Put32(file, record + 2, uint32_t(file.size() - 26 - 1));
  Put32(file, record + 6, 0);
  Source src(file);
  TIOParamsVals params(nullptr);
  KVCRWGetCIFFAsExif(src.stream, params);
  EXPECT_EQ(params.EXIF_Make, "Canon");
  TKVBitmap picture;
  // The result is left open; the call only has to return.
  KVCRWGetJpeg(picture, src.stream);
}

TEST(CrwHeap, ExiftoolFindsTheGeneratedTextsAndJpegs) {
  if (CommandOutput("command -v exiftool").empty()) GTEST_SKIP() << "exiftool is not installed";
  const Previews jpegs;
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "brellwick_crw_previews.crw";
  const Bytes file = rawfix::MakeCrwWithPreviews(false, jpegs.thumbnail, jpegs.full);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // exiftool opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const std::string quoted = "'" + path.string() + "'";
  const std::string full = CommandOutput("exiftool -b -JpgFromRaw " + quoted);
  const std::string thumbnail = CommandOutput("exiftool -b -ThumbnailImage " + quoted);
  const std::string texts = CommandOutput("exiftool -s -s -s -Make -Model " + quoted);
  // Removed before the expectations, so a mismatch leaves no file behind.
  std::filesystem::remove(path);
  EXPECT_EQ(full, std::string(jpegs.full.begin(), jpegs.full.end()));
  EXPECT_EQ(thumbnail, std::string(jpegs.thumbnail.begin(), jpegs.thumbnail.end()));
  // With -s three times exiftool prints bare values, one to a line, in the order asked for.
  EXPECT_EQ(texts, "Canon\nCanon PowerShot Test\n");
}

}  // namespace
