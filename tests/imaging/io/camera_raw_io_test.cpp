// Camera RAW files through the I/O component: by extension, by content, the embedded JPEG, and
// two decodes at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"
#include "tests/support/raw_fixtures.h"

namespace {

// Copies by scan line, so the rows need not follow each other in memory.
std::vector<uint8_t> Pixels(TKVBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.GetHeight(); ++y) out.insert(out.end(), b.GetScanLine(y), b.GetScanLine(y) + b.GetRowLen());
  return out;
}

// Gives the reference pixels without the I/O component. The stream works on the caller's bytes, so
// file must stay alive during the call. A decode that sets the abort flag gives an empty vector,
// which callers can tell from an image.
std::vector<uint8_t> DirectDecode(const rawfix::Bytes& file, bool sixteen = false) {
  TCustomMemoryStream stream;
  stream.SetPointer(const_cast<uint8_t*>(file.data()), int64_t(file.size()));
  TKVBitmap bitmap;
  TIOParamsVals params(nullptr);
  params.IsNativePixelFormat = sixteen;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  KVReadCameraRAWStream(stream, bitmap, params, progress, false);
  return aborting ? std::vector<uint8_t>() : Pixels(bitmap);
}

std::filesystem::path WriteFile(const std::string& name, const rawfix::Bytes& bytes) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("brellwick_raw_io_" + name);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before a caller opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

struct NamedFile {
  const char* fixture;
  const char* file;
  int byContent;  // the file type detection gives: camera files in plain TIFF chains are TIFF
};
// Each entry names a built fixture, the file name whose extension selects the reader, and the type
// expected when only the content is known.
const NamedFile kFiles[] = {{"canon_crw_unlisted", "s99.crw", 20},   {"canon_crw_ps600", "ps600.CRW", 20},
                            {"kodak_dcs460", "dcs460.cr2", 1},       {"nikon_nef_unlisted", "d9000.nef", 1},
                            {"nikon_nef_cfa", "cfa.nef", 20},        {"kodak_pro14n_65000", "pro14n.dcr", 1},
                            {"kodak_dcs760m", "dcs760m.dcr", 1}};

TEST(CameraRawIO, FilesLoadByExtensionAndByContentAsTheDirectCall) {
  for (const NamedFile& f : kFiles)
    for (bool sixteen : {false, true}) {
      SCOPED_TRACE(std::string(f.fixture) + (sixteen ? " 16 bits" : " 8 bits"));
      const rawfix::Bytes bytes = rawfix::MakeFixture(f.fixture);
      const std::vector<uint8_t> expected = DirectDecode(bytes, sixteen);
      // Two failed decodes would both give empty pixels and compare equal, so the reference must
      // hold an image first.
      ASSERT_FALSE(expected.empty());
      const std::filesystem::path path = WriteFile(f.file, bytes);
      TKelvoraIO io;
      io.Params().IsNativePixelFormat = sixteen;
      io.LoadFromFile(path.string());
      EXPECT_FALSE(io.Aborting);
      EXPECT_EQ(io.Params().FileType, 20);
      EXPECT_EQ(io.GetKVBitmap()->GetPixelFormat(), sixteen ? kv48RGB : kv24RGB);
      EXPECT_TRUE(Pixels(*io.GetKVBitmap()) == expected);
      std::filesystem::remove(path);

      // A fresh component, so that neither the image nor the file type of the load by name can
      // stand in for a result of the load by content.
      TKelvoraIO byContent;
      byContent.Params().IsNativePixelFormat = sixteen;
      TCustomMemoryStream stream;
      stream.SetPointer(const_cast<uint8_t*>(bytes.data()), int64_t(bytes.size()));
      byContent.LoadFromStream(stream);
      // A stream has no extension to go by. The dcs460 file, for example, is 20 when loaded by
      // name but 1 here.
      EXPECT_EQ(byContent.Params().FileType, f.byContent);
      if (f.byContent == 20) {  // the TIFF reader has no image of its own to give for the others
        EXPECT_FALSE(byContent.Aborting);
        EXPECT_TRUE(Pixels(*byContent.GetKVBitmap()) == expected);
      }
    }
}

TEST(CameraRawIO, EmbeddedJpegOfACrwFile) {
  const rawfix::Bytes full = rawfix::EncodeJpeg(64, 48, rawfix::PictureRgb(64, 48, 2));
  // The file carries an 8 x 8 and a 64 x 48 JPEG; the sizes checked below show that the larger one
  // is loaded.
  const std::filesystem::path path =
      WriteFile("previews.crw", rawfix::MakeCrwWithPreviews(false, rawfix::EncodeJpeg(8, 8, rawfix::PictureRgb(8, 8, 1)), full));
  TKelvoraIO io;
  io.LoadJpegFromFileCRW(path.string());
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 64);
  EXPECT_EQ(io.GetKVBitmap()->GetHeight(), 48);
  EXPECT_EQ(io.Params().FileType, 20);
  // A file without a heap fails and leaves the image.
  const std::filesystem::path other = WriteFile("none.crw", rawfix::Bytes(100, 1));
  // The same component is used again on purpose: after the failure its image must still be the
  // 64-pixel-wide one.
  io.LoadJpegFromFileCRW(other.string());
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 64);
  std::filesystem::remove(path);
  std::filesystem::remove(other);
}

TEST(CameraRawIO, TwoThreadsDecodeDifferentFilesAtOnce) {
  const rawfix::Bytes a = rawfix::MakeFixture("nikon_nef_unlisted"), b = rawfix::MakeFixture("kodak_pro14n_65000");
  // The references are decoded one after the other before the threads start, so they cannot be
  // affected by the overlap.
  const std::vector<uint8_t> expectedA = DirectDecode(a), expectedB = DirectDecode(b);
  std::vector<uint8_t> gotA, gotB;
  // Each thread has its own input and result, and DirectDecode makes its own stream, bitmap and
  // abort flag. State shared inside the decoder is thus what could make the results differ; five
  // rounds give the two more chance to overlap.
  std::thread first([&] {
    for (int i = 0; i < 5; ++i) gotA = DirectDecode(a);
  });
  std::thread second([&] {
    for (int i = 0; i < 5; ++i) gotB = DirectDecode(b);
  });
  // Both threads must be joined before gotA and gotB are read, as they write them without a lock.
  first.join();
  second.join();
  EXPECT_EQ(gotA, expectedA);
  EXPECT_EQ(gotB, expectedB);
}

}  // namespace
