#include <gtest/gtest.h>

#include "avi_test_support.h"
#include "imaging/core/engines/bmp_rle.h"

namespace {

// A 4 x 3 frame of 24 bits whose pixels tell the frame apart; rows stored bottom-up.
TBytes Frame24(int k) {
  TBytes rows;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) rows.insert(rows.end(), {uint8_t(10 * k + x), uint8_t(y), uint8_t(200 - k)});
  }
  return rows;
}

// Frame24's rows top row first, as Bgr gives them.
TBytes TopDown(const TBytes& rows) {
  TBytes out;
  for (int y = 2; y >= 0; --y) out.insert(out.end(), rows.begin() + 12 * y, rows.begin() + 12 * (y + 1));
  return out;
}

TAviBuild ThreeFrames() {
  TAviBuild b;
  b.format = BitmapHeader(4, 3, 24, 0);
  for (int k = 0; k < 3; ++k) b.chunks.push_back({"00db", Frame24(k)});
  return b;
}

TEST(AviReader, EveryIndexGivesTheSameFrames) {
  for (const auto index : {TAviBuild::idx1Movi, TAviBuild::idx1Absolute, TAviBuild::idxOpenDML, TAviBuild::idxNone}) {
    SCOPED_TRACE(int(index));
    TAviBuild b = ThreeFrames();
    b.chunks.push_back({"01wb", TBytes(6, 9)});  // another stream's chunk is not a frame
    b.chunks.push_back({"00db", Frame24(3)});
    b.index = index;
    TAviOpen open(b.Build());
    ASSERT_TRUE(open.ok) << open.reason;
    ASSERT_EQ(open.reader.FrameCount(), 4);
    for (int k = 0; k < 4; ++k) {
      TKVBitmap bitmap;
      ASSERT_EQ(open.reader.ReadFrame(k, bitmap), 24);
      ASSERT_EQ(bitmap.GetPixelFormat(), kv24RGB);
      const TBytes rows = Frame24(k);
      // bottom row first in the file, top row first in the bitmap
      EXPECT_EQ(bitmap.GetScanLine(2)[0], rows[0]);
      EXPECT_EQ(bitmap.GetScanLine(0)[1], 2);
      EXPECT_EQ(bitmap.GetScanLine(0)[3 * 3], uint8_t(10 * k + 3));
    }
  }
}

TEST(AviReader, ZeroLengthChunkRepeatsAFrame) {
  TAviBuild b = ThreeFrames();
  b.chunks.insert(b.chunks.begin() + 2, {"00db", {}});
  TAviOpen open(b.Build());
  ASSERT_TRUE(open.ok);
  ASSERT_EQ(open.reader.FrameCount(), 4);
  TKVBitmap a, repeated;
  open.reader.ReadFrame(1, a);
  ASSERT_EQ(open.reader.ReadFrame(2, repeated), 24);
  EXPECT_EQ(Bgr(a), Bgr(repeated));
}

TEST(AviReader, TopDownFrames) {
  TAviBuild b = ThreeFrames();
  b.format = BitmapHeader(4, -3, 24, 0);
  TAviOpen open(b.Build());
  TKVBitmap bitmap;
  ASSERT_EQ(open.reader.ReadFrame(0, bitmap), 24);
  EXPECT_EQ(bitmap.GetScanLine(0)[1], 0);
  EXPECT_EQ(bitmap.GetScanLine(2)[1], 2);
}

// Frames land in the caller's bitmap, whatever it held: its alpha channel goes, and a frame
// too short for its rows leaves the last frame read in place.
TEST(AviReader, FramesOverwriteTheBitmap) {
  TAviBuild b = ThreeFrames();
  b.chunks[1].second.resize(20);
  TAviOpen open(b.Build());
  ASSERT_EQ(open.reader.FrameCount(), 3);
  TKVBitmap bitmap(4, 3, kv24RGB);
  bitmap.GetAlphaChannel()->GetScanLine(0)[0] = 7;
  for (const int k : {0, 2}) {
    ASSERT_EQ(open.reader.ReadFrame(k, bitmap), 24);
    EXPECT_FALSE(bitmap.GetHasAlphaChannel());
    EXPECT_EQ(Bgr(bitmap), TopDown(Frame24(k))) << k;
  }
  TKVBitmap wider(9, 5, kv8p);
  ASSERT_EQ(open.reader.ReadFrame(0, wider), 24);
  EXPECT_EQ(Bgr(wider), TopDown(Frame24(0)));
  EXPECT_EQ(open.reader.ReadFrame(1, bitmap), 0);
  EXPECT_EQ(Bgr(bitmap), TopDown(Frame24(2)));
  TKVBitmap other(9, 5, kv8p);
  EXPECT_EQ(open.reader.ReadFrame(1, other), 0);
  EXPECT_EQ(other.GetWidth(), 9);
  EXPECT_EQ(other.GetPixelFormat(), kv8p);
}

// The bit counts the component reports come from the stream's format: 1 bit stays 1 bit.
TEST(AviReader, DepthsOfTheHeader) {
  const TBytes greyTable = {0, 0, 0, 0, 255, 255, 255, 0};
  const struct {
    int bits;
    uint32_t compression;
    TBytes table, frame;
    TKVPixelFormat format;
    TRGB topLeft;
  } cases[] = {
      {1, 0, greyTable, {0x80, 0, 0, 0, 0x00, 0, 0, 0}, kv1g, {0, 0, 0}},
      {4, 0, {10, 20, 30, 0, 40, 50, 60, 0}, {0x10, 0, 0, 0, 0x01, 0, 0, 0}, kv24RGB, {10, 20, 30}},
      {15, 0, {}, {0x1F, 0x00, 0, 0, 0x00, 0x7C, 0, 0}, kv24RGB, {0, 0, 248}},
      {32, 0, {}, TBytes(32, 0), kv24RGB, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    TAviBuild b;
    b.format = BitmapHeader(c.bits == 32 ? 4 : 2, 2, c.bits, c.compression, c.table);
    b.chunks.push_back({"00db", c.frame});
    TAviOpen open(b.Build());
    ASSERT_TRUE(open.ok) << open.reason;
    TKVBitmap bitmap;
    EXPECT_EQ(open.reader.ReadFrame(0, bitmap), c.bits);
    EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
    if (c.format == kv24RGB) {
      const auto* p = reinterpret_cast<const TRGB*>(bitmap.GetScanLine(0));
      EXPECT_EQ(p[0], c.topLeft);
    }
  }
}

// Run-length frames after the key frame change only the pixels they code; a palette chunk
// changes the colours from its frame on.
TEST(AviReader, RunLengthDeltasAndPaletteChanges) {
  TAviBuild b;
  TBytes table(256 * 4, 0);
  for (int i = 0; i < 256; ++i) table[size_t(4 * i)] = uint8_t(i);  // blue = index
  b.format = BitmapHeader(4, 2, 8, 1, table);
  // key: both rows of index 1; delta: skip to (2, 1) and write two pixels of 7
  b.chunks.push_back({"00dc", {4, 1, 0, 0, 4, 1, 0, 1}});
  b.chunks.push_back({"00dc", {0, 2, 2, 1, 2, 7, 0, 1}});
  TBytes change = {5, 1, 0, 0, 1, 2, 3, 0};  // entry 5 of 1: red 1, green 2, blue 3
  change[0] = 7;
  b.chunks.push_back({"00pc", change});
  b.chunks.push_back({"00dc", {0, 1}});
  b.keys = {true, false, false, false};
  // the last: an idx1 cut inside its second entry, the rest taken from the movi list
  for (const int variant : {0, 1, 2}) {
    SCOPED_TRACE(variant);
    b.index = variant == 1 ? TAviBuild::idxNone : TAviBuild::idx1Movi;
    TBytes file = b.Build();
    if (variant == 2) file.resize(TAviBuild::Find(file, "idx1") + 8 + 16 + 5);
    TAviOpen open(file);
    ASSERT_TRUE(open.ok) << open.reason;
    ASSERT_EQ(open.reader.FrameCount(), 3);
    for (const int k : {1, 0, 2, 1}) {  // out of order: the delta chain starts again
      TKVBitmap bitmap;
      ASSERT_EQ(open.reader.ReadFrame(k, bitmap), 8);
      const auto* top = reinterpret_cast<const TRGB*>(bitmap.GetScanLine(0));
      const auto* bottom = reinterpret_cast<const TRGB*>(bitmap.GetScanLine(1));
      EXPECT_EQ(bottom[3].b, 1);
      EXPECT_EQ(top[1].b, 1);
      const TRGB seven = k == 0 ? TRGB{1, 0, 0} : k == 1 ? TRGB{7, 0, 0} : TRGB{3, 2, 1};
      EXPECT_EQ(top[2], seven) << k;
      EXPECT_EQ(top[3], seven) << k;
    }
  }
}

// An idx1 cut short, inside an entry or at one, with fewer entries than the stream's frames, is
// completed from the movi list: a 30-frame clip cut inside its 11th entry keeps its 30 frames.
TEST(AviReader, AnIndexCutShortIsCompletedFromTheMoviList) {
  TAviBuild b;
  b.format = BitmapHeader(4, 3, 24, 0);
  for (int k = 0; k < 30; ++k) b.chunks.push_back({"00db", Frame24(k)});
  const TBytes whole = b.Build();
  TAviOpen uncut(whole);
  ASSERT_TRUE(uncut.ok) << uncut.reason;
  TKVBitmap last;
  ASSERT_EQ(uncut.reader.ReadFrame(29, last), 24);
  const size_t entries = TAviBuild::Find(whole, "idx1") + 8;
  for (const size_t cut : {entries + 10 * 16 + 7, entries + 10 * 16}) {
    SCOPED_TRACE(cut - entries);
    TAviOpen open(TBytes(whole.begin(), whole.begin() + long(cut)));
    ASSERT_TRUE(open.ok) << open.reason;
    ASSERT_EQ(open.reader.FrameCount(), 30);
    for (const int k : {9, 10, 29}) {
      TKVBitmap frame, want;
      ASSERT_EQ(open.reader.ReadFrame(k, frame), 24);
      uncut.reader.ReadFrame(k, want);
      EXPECT_EQ(Bgr(frame), Bgr(want)) << k;
    }
  }
}

TEST(AviReader, FrameDelays) {
  const struct {
    uint32_t scale, rate;
    int32_t delay;
  } cases[] = {{1, 25, 40}, {1001, 30000, 33}, {1001, 35, 28600}, {0, 25, 0}, {1, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(AviFrameDelay(c.scale, c.rate), c.delay) << c.scale << "/" << c.rate;
}

TEST(AviReader, RefusesWhatItCannotDecode) {
  const struct {
    const char* name;
    TBytes file;
  } cases[] = {
      {"not RIFF", TBytes(64, 0)},
      {"codec", [] {
         TAviBuild b = ThreeFrames();
         b.format = BitmapHeader(4, 3, 24, mmioFOURCC("H264"));
         return b.Build();
       }()},
      {"no frames", [] {
         TAviBuild b = ThreeFrames();
         b.chunks.clear();
         return b.Build();
       }()},
      {"short format", [] {
         TAviBuild b = ThreeFrames();
         b.format.resize(20);
         return b.Build();
       }()},
  };
  for (const auto& c : cases) {
    TAviOpen open(c.file);
    EXPECT_FALSE(open.ok) << c.name;
    EXPECT_FALSE(open.reason.empty());
  }
}

// Damaged files fail cleanly: cut or flipped anywhere, sizes at their limits, entries past the
// end, a super index whose parts point at one another.
TEST(AviReader, HostileFiles) {
  TAviBuild b = ThreeFrames();
  const TBytes good = b.Build();
  b.index = TAviBuild::idxOpenDML;
  const TBytes openDML = b.Build();
  std::vector<TBytes> files;
  for (const TBytes* source : {&good, &openDML}) {
    for (size_t cut = 0; cut < source->size(); cut += source->size() / 16 + 1) {
      files.emplace_back(source->begin(), source->begin() + cut);
      TBytes flipped = *source;
      flipped[cut] ^= 0xFF;
      files.push_back(flipped);
    }
  }
  for (const char* id : {"LIST", "movi", "idx1", "strf", "00db"}) {
    for (const uint32_t size : {0xFFFFFFFFu, 0u, 7u}) {
      TBytes f = good;
      const size_t at = TAviBuild::Find(f, id);
      KVPutLe32(&f[std::string(id) == "movi" ? at - 4 : at + 4], size);
      files.push_back(f);
    }
  }
  TBytes pastEnd = good;
  KVPutLe32(&pastEnd[TAviBuild::Find(pastEnd, "idx1") + 16], 0x7FFFFFF0);
  files.push_back(pastEnd);
  TBytes bigPalette = good;
  KVPutLe32(&bigPalette[TAviBuild::Find(bigPalette, "strf") + 8 + 32], 0xFFFFFFFF);
  KVPutLe16(&bigPalette[TAviBuild::Find(bigPalette, "strf") + 8 + 14], 8);
  files.push_back(bigPalette);
  TBytes huge = good;
  KVPutLe32(&huge[TAviBuild::Find(huge, "strf") + 12], 0x7FFFFFFF);
  KVPutLe32(&huge[TAviBuild::Find(huge, "strf") + 16], 0x7FFFFFFF);
  files.push_back(huge);
  // both super index entries point at the first ix00
  TBytes loop = openDML;
  const size_t indx = TAviBuild::Find(loop, "indx") + 8;
  std::memcpy(&loop[indx + 40], &loop[indx + 24], 8);
  files.push_back(loop);
  for (size_t i = 0; i < files.size(); ++i) {
    TAviOpen open(files[i]);
    if (!open.ok) continue;
    ASSERT_LE(open.reader.FrameCount(), int32_t(files[i].size() / 8)) << i;
    for (const int32_t k : {0, open.reader.FrameCount() - 1}) {
      TKVBitmap bitmap;
      if (open.reader.ReadFrame(k, bitmap)) {
        EXPECT_FALSE(bitmap.IsEmpty()) << i;
      }
    }
  }
  TAviOpen looped(loop);
  ASSERT_TRUE(looped.ok);
  EXPECT_EQ(looped.reader.FrameCount(), 1);  // the first part, once
}

// Files of ffmpeg's test source in several pixel layouts, each frame against ffmpeg's decode.
TEST(AviReader, FfmpegFixturesEqualFfmpegsDecode) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    const char* name;
    int tolerance;
    int shift;  // rgb555: the 5-bit values, which ffmpeg widens by repeating their top bits
  } cases[] = {{"bgr24", 0, 0}, {"bgr24_flipped", 0, 0}, {"pal8", 0, 0}, {"rgb555", 0, 3}, {"yuyv422", 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FixturePath(std::string("avi/") + c.name + ".avi");
    TAviOpen open(ReadFixture(std::string("avi/") + c.name + ".avi"));
    ASSERT_TRUE(open.ok) << open.reason;
    const auto reference = FfmpegFrames(path, 32, 24);
    ASSERT_EQ(int32_t(reference.size()), open.reader.FrameCount());
    for (int k = 0; k < open.reader.FrameCount(); ++k) {
      TKVBitmap bitmap;
      ASSERT_TRUE(open.reader.ReadFrame(k, bitmap));
      const TBytes ours = Bgr(bitmap);
      ASSERT_EQ(ours.size(), reference[size_t(k)].size());
      int worst = 0;
      for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs((ours[i] >> c.shift) - (reference[size_t(k)][i] >> c.shift)));
      EXPECT_LE(worst, c.tolerance) << "frame " << k;
    }
  }
}

}  // namespace

namespace {

// Each MJPG frame decodes as djpeg decodes its bytes; a frame without Huffman tables decodes
// with the standard ones.
TEST(AviReader, MotionJpegFramesEqualDjpeg) {
  if (!HaveFfmpeg() || !std::filesystem::exists("/usr/bin/djpeg")) GTEST_SKIP() << "ffmpeg or djpeg missing";
  const std::string dir = TempFile("avi_mjpeg_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_EQ(RunTool("ffmpeg -v error -y -i '" + FixturePath("avi/mjpeg.avi") + "' -c:v copy -f image2 '" + dir +
                    "/f%d.jpg'"),
            0);
  TAviOpen open(ReadFixture("avi/mjpeg.avi"));
  ASSERT_TRUE(open.ok) << open.reason;
  ASSERT_EQ(open.reader.FrameCount(), 3);
  TAviBuild stripped;
  stripped.format = BitmapHeader(32, 24, 24, mmioFOURCC("MJPG"));
  for (int k = 0; k < 3; ++k) {
    const std::string jpeg = dir + "/f" + std::to_string(k + 1) + ".jpg";
    const std::string pnm = ToolOutput("djpeg -dct int -pnm '" + jpeg + "'");
    ASSERT_GT(pnm.size(), 32u * 24 * 3);
    const std::string rgb = pnm.substr(pnm.size() - 32 * 24 * 3);
    TKVBitmap bitmap;
    ASSERT_EQ(open.reader.ReadFrame(k, bitmap), 24);
    TBytes expected;
    for (size_t i = 0; i < rgb.size(); i += 3) expected.insert(expected.end(), {uint8_t(rgb[i + 2]), uint8_t(rgb[i + 1]), uint8_t(rgb[i])});
    EXPECT_EQ(Bgr(bitmap), expected) << k;
    // the same frame with its DHT segments taken out
    TBytes bytes = [&] {
      std::ifstream in(jpeg, std::ios::binary);
      return TBytes(std::istreambuf_iterator<char>(in), {});
    }();
    for (size_t pos = 2; pos + 4 < bytes.size() && bytes[pos + 1] != 0xDA;) {
      const size_t length = 2 + (size_t(bytes[pos + 2]) << 8 | bytes[pos + 3]);
      if (bytes[pos + 1] == 0xC4)
        bytes.erase(bytes.begin() + long(pos), bytes.begin() + long(pos + length));
      else
        pos += length;
    }
    stripped.chunks.push_back({"00dc", bytes});
  }
  TAviOpen noTables(stripped.Build());
  ASSERT_TRUE(noTables.ok);
  TKVBitmap withTables, withoutTables;
  open.reader.ReadFrame(2, withTables);
  ASSERT_EQ(noTables.reader.ReadFrame(2, withoutTables), 24);
  EXPECT_EQ(Bgr(withoutTables), Bgr(withTables));  // ffmpeg writes the standard tables
  std::filesystem::remove_all(dir);
}

}  // namespace
