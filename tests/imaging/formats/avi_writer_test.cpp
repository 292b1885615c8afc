/*
 * Feeds small synthetic frames to TAviWriter, takes the finished file from memory and decodes it
 * again with the reader, so that pixels, chunk sizes and frame counts can be compared with what
 * went in. Write drives the writer through a callback and closes the file; Pattern and Paletted
 * supply frames that can be built again as the expected result. Tests that also consult ffmpeg do
 * so last, so the checks before that point still count on a machine without it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "avi_test_support.h"

namespace {

// A 24-bit frame of width x height whose pixels depend on k, x and y.
std::unique_ptr<TKVBitmap> Pattern(int k, int32_t width = 13, int32_t height = 7) {
  // The row bytes are blue, green, red, so x drives blue, y green and k red: frame 2 has red 180.
  // At 13 pixels a row takes 39 bytes, which an AVI frame pads to 40, so the default width also
  // exercises row padding.
  auto bitmap = std::make_unique<TKVBitmap>(width, height, kv24RGB);
  TKVBitmap& b = *bitmap;
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(b.GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) row[x] = {uint8_t(20 * x + k), uint8_t(30 * y), uint8_t(100 + 40 * k)};
  }
  return bitmap;
}

// A kv8p frame of a few colours; shift changes its palette.
std::unique_ptr<TKVBitmap> Paletted(int shift) {
  auto bitmap = std::make_unique<TKVBitmap>(9, 5, kv8p);
  TKVBitmap& b = *bitmap;
  // The third byte of each entry moves with shift, wrapping at 256, so two shifts give different
  // palettes while the pixel indices stay the same (at most 8 * 20 + 4 = 164).
  for (int i = 0; i < 256; ++i) b.SetPalette(i, {uint8_t(i), uint8_t(255 - i), uint8_t(i + shift)});
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 9; ++x) b.GetScanLine(y)[x] = uint8_t(x * 20 + y);
  return bitmap;
}

// An ASSERT inside the callback leaves just the callback, so Finish still runs and the calling
// test goes on with whatever was written. The bytes are taken after Finish, since the final sizes
// are known once the last frame is in.
TBytes Write(const std::function<void(TAviWriter&)>& frames, uint32_t rate = 25, TAviCodec codec = acFullFrames) {
  TMemoryStream stream;
  TAviWriter writer(stream, rate, codec, 90);
  frames(writer);
  writer.Finish();
  return StreamBytes(stream);
}

// -count_frames makes ffprobe decode the stream, so nb_read_frames is a real count and not the
// header's claim. Fields come out in ffprobe's own order, which the expected strings have to
// follow.
std::string Probe(const std::string& path, const std::string& entries) {
  return ToolOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entries +
                    " -of default=nw=1 '" + path + "'");
}

TEST(AviWriter, FullFramesReadBackAndPassFfmpeg) {
  const TBytes file = Write([](TAviWriter& w) {
    for (int k = 0; k < 3; ++k) {
      auto frame = Pattern(k);
      ASSERT_TRUE(w.AddFrame(*frame));
    }
  });
  TAviOpen open(file);
  ASSERT_TRUE(open.ok) << open.reason;
  ASSERT_EQ(open.reader.FrameCount(), 3);
  EXPECT_EQ(AviFrameDelay(open.reader.Scale(), open.reader.Rate()), 40);
  // The size field follows the four-byte chunk name: 40 is a bare bitmap info header with no
  // colour table after it.
  EXPECT_EQ(KVLe32(&file[TAviBuild::Find(file, "strf") + 4]), 40u);
  for (int k = 0; k < 3; ++k) {
    TKVBitmap frame;
    ASSERT_EQ(open.reader.ReadFrame(k, frame), 24);
    EXPECT_EQ(Bgr(frame), Bgr(*Pattern(k)));
  }
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string path = TempFile("avi_writer_full.avi");
  SaveBytes(path, file.data(), file.size());
  EXPECT_EQ(Probe(path, "codec_name,width,height,r_frame_rate,nb_read_frames"),
            "codec_name=rawvideo\nwidth=13\nheight=7\nr_frame_rate=25/1\nnb_read_frames=3\n");
  EXPECT_EQ(RunTool("ffmpeg -v error -i '" + path + "' -f null -"), 0);
  const auto reference = FfmpegFrames(path, 13, 7);
  ASSERT_EQ(reference.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(reference[size_t(k)], Bgr(*Pattern(k))) << k;
  }
  std::filesystem::remove(path);
}

// The first palette goes into the format, a later different one into a 00pc chunk before its
// frame, an unchanged one nowhere.
TEST(AviWriter, PalettesOnlyWhereTheyChange) {
  const TBytes file = Write([](TAviWriter& w) {
    for (const int shift : {0, 0, 7, 7}) {
      ASSERT_TRUE(w.AddFrame(*Paletted(shift)));
    }
  });
  // 40 header bytes plus 256 palette entries of 4 bytes make 1064.
  EXPECT_EQ(KVLe32(&file[TAviBuild::Find(file, "strf") + 4]), 1064u);
  int changes = 0;
  for (size_t i = 0; i + 4 <= file.size(); ++i) changes += std::memcmp(&file[i], "00pc", 4) == 0;
  EXPECT_EQ(changes, 2);  // the chunk and its idx1 entry
  TAviOpen open(file);
  ASSERT_TRUE(open.ok);
  ASSERT_EQ(open.reader.FrameCount(), 4);
  std::vector<TBytes> ours;
  for (int k = 0; k < 4; ++k) {
    TKVBitmap frame;
    ASSERT_EQ(open.reader.ReadFrame(k, frame), 8);
    auto expected = Paletted(k < 2 ? 0 : 7);
    expected->ConvertToPixelFormat(kv24RGB);
    EXPECT_EQ(Bgr(frame), Bgr(*expected)) << k;
    // Kept for ffmpeg's turn: it must switch palettes at the same frame, index 2.
    ours.push_back(Bgr(frame));
  }
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string path = TempFile("avi_writer_pal8.avi");
  SaveBytes(path, file.data(), file.size());
  EXPECT_EQ(Probe(path, "pix_fmt,nb_read_frames"), "pix_fmt=pal8\nnb_read_frames=4\n");
  EXPECT_EQ(FfmpegFrames(path, 9, 5), ours);
  std::filesystem::remove(path);
}

// JPEG is lossy, so the read frame can't be checked against Pattern. The stored JPEG is taken out
// of the file instead and decoded by djpeg, and both decodings must agree byte for byte.
TEST(AviWriter, MotionJpegFramesAreTheJpegsThatDecodeToTheReadFrames) {
  const TBytes file = Write(
      [](TAviWriter& w) {
        for (int k = 0; k < 2; ++k) {
          ASSERT_TRUE(w.AddFrame(*Pattern(k, 32, 16)));
        }
      },
      30, acMotionJpeg);
  TAviOpen open(file);
  ASSERT_TRUE(open.ok) << open.reason;
  ASSERT_EQ(open.reader.FrameCount(), 2);
  TKVBitmap frame;
  ASSERT_EQ(open.reader.ReadFrame(1, frame), 24);
  EXPECT_EQ(frame.GetWidth(), 32);
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string path = TempFile("avi_writer_mjpg.avi");
  SaveBytes(path, file.data(), file.size());
  EXPECT_EQ(Probe(path, "codec_name,r_frame_rate,nb_read_frames"), "codec_name=mjpeg\nr_frame_rate=30/1\nnb_read_frames=2\n");
  const std::string dir = TempFile("avi_writer_mjpg");
  std::filesystem::create_directories(dir);
  // -c:v copy writes the JPEG data without encoding it again. The image2 numbering starts at 1, so
  // f2.jpg is the frame read above as index 1.
  ASSERT_EQ(RunTool("ffmpeg -v error -y -i '" + path + "' -c:v copy -f image2 '" + dir + "/f%d.jpg'"), 0);
  const std::string pnm = ToolOutput("djpeg -dct int -pnm '" + dir + "/f2.jpg'");
  ASSERT_GT(pnm.size(), 32u * 16 * 3);
  // The PNM header varies in length, so the 32 * 16 * 3 = 1536 pixel bytes are taken from the end;
  // the size check above keeps the subtraction from wrapping.
  const std::string rgb = pnm.substr(pnm.size() - 32 * 16 * 3);
  TBytes expected;
  for (size_t i = 0; i < rgb.size(); i += 3) expected.insert(expected.end(), {uint8_t(rgb[i + 2]), uint8_t(rgb[i + 1]), uint8_t(rgb[i])});
  EXPECT_EQ(Bgr(frame), expected);
  std::filesystem::remove_all(dir);
  std::filesystem::remove(path);
}

// A frame that would pass the size limit is refused and the file stays complete; a frame of
// another size is refused.
TEST(AviWriter, RefusedFramesLeaveAValidFile) {
  const TBytes file = Write([](TAviWriter& w) {
    // Two frames take 2 * 280 = 560 bytes of pixels and leave room for headers and index under
    // 900; a third would bring the pixels alone to 840.
    w.MaxFileSize = 900;
    auto frame = Pattern(0), other = Pattern(1, 5, 5);
    EXPECT_TRUE(w.AddFrame(*frame));
    EXPECT_FALSE(w.AddFrame(*other));
    EXPECT_TRUE(w.AddFrame(*frame));
    EXPECT_FALSE(w.AddFrame(*frame));  // a third frame of 280 bytes does not fit
    EXPECT_EQ(w.FramesWritten(), 2);
  });
  EXPECT_LE(file.size(), 900u);
  // The RIFF size leaves out its own eight-byte head.
  EXPECT_EQ(KVLe32(&file[4]), file.size() - 8);
  TAviOpen open(file);
  ASSERT_TRUE(open.ok);
  EXPECT_EQ(open.reader.FrameCount(), 2);
}

}  // namespace

// Palette changes and audio chunks are index entries, not frames.
TEST(AviWriter, FramesWrittenCountsVideoFramesOnly) {
  std::vector<int16_t> samples(100, 7);
  const TBytes file = Write([&](TAviWriter& w) {
    w.SetAudio(8000);
    for (int k = 0; k < 3; ++k) {
      auto frame = Paletted(k);  // each frame after the first changes the palette
      ASSERT_TRUE(w.AddFrame(*frame));
      ASSERT_TRUE(w.AddAudio(samples.data(), 100));
      EXPECT_EQ(w.FramesWritten(), k + 1);
    }
  });
  int changes = 0;
  for (size_t i = 0; i + 4 <= file.size(); ++i) changes += std::memcmp(&file[i], "00pc", 4) == 0;
  EXPECT_EQ(changes, 4);  // two chunks and their idx1 entries
  TAviOpen open(file);
  ASSERT_TRUE(open.ok) << open.reason;
  EXPECT_EQ(open.reader.FrameCount(), 3);
}

// PCM audio as a second stream: ffmpeg sees both, the reader still reads the video alone.
TEST(AviWriter, AudioGoesInASecondStream) {
  std::vector<int16_t> samples(441 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 37 - 16000);
  const TBytes file = Write([&](TAviWriter& w) {
    w.SetAudio(11025);
    EXPECT_FALSE(w.AddAudio(samples.data(), 441));  // before the first frame
    // 441 samples at 11025 Hz last 40 ms, the length of one frame at 25 a second.
    for (int k = 0; k < 2; ++k) {
      auto frame = Pattern(k);
      ASSERT_TRUE(w.AddFrame(*frame));
      ASSERT_TRUE(w.AddAudio(samples.data() + 441 * k, 441));
    }
  });
  TAviOpen open(file);
  ASSERT_TRUE(open.ok) << open.reason;
  ASSERT_EQ(open.reader.FrameCount(), 2);
  TKVBitmap frame;
  ASSERT_EQ(open.reader.ReadFrame(1, frame), 24);
  EXPECT_EQ(Bgr(frame), Bgr(*Pattern(1)));
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string path = TempFile("avi_writer_audio.avi");
  SaveBytes(path, file.data(), file.size());
  EXPECT_EQ(Probe(path, "codec_name,nb_read_frames"), "codec_name=rawvideo\nnb_read_frames=2\n");
  EXPECT_EQ(ToolOutput("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                       "-of default=nw=1 '" + path + "'"),
            "codec_name=pcm_s16le\nsample_rate=11025\nchannels=1\n");
  // 882 samples of 2 bytes make 1764, so the 441 samples refused before the first frame left
  // nothing behind.
  EXPECT_EQ(ToolOutput("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le - | wc -c"), "1764\n");
  // The samples as they went in.
  const std::string raw = ToolOutput("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le - | od -An -td2 -w2 -v | head -3 | tr -d ' '");
  EXPECT_EQ(raw, "-16000\n-15963\n-15926\n");
  EXPECT_EQ(RunTool("ffmpeg -v error -i '" + path + "' -f null -"), 0);
  std::filesystem::remove(path);
}
