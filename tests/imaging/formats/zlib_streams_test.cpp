// zlib adapters and one-shot functions: framing, blocks, positioning, interchange with Python's
// zlib and zlib-flate, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "document_test_support.h"
#include "imaging/formats/zlib_streams.h"

namespace {

// The inner scope destroys the adapter before dest is read, so whatever its destructor does to
// dest is already in the returned bytes. Finish is called explicitly so that a failing last write
// raises here.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, TZCompressionLevel level = zcDefault) {
  TMemoryStream dest;
  {
    TZCompressionStream z(dest, level);
    z.WriteBuffer(data.data(), int64_t(data.size()));
    z.Finish();
  }
  return StreamBytes(dest);
}

// Text-like data that compresses well but not trivially.
std::vector<uint8_t> Sample(size_t n) {
  // The literal has 27 characters, so i % 27 never reaches its terminating zero. Every 1000 bytes
  // the letters shift by 0, 1 or 2: at i = 1000 the index is 1 and 'o' becomes 'p'. Because the
  // text changes along the way, data read from a wrong offset is likely to differ.
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t("lorem ipsum dolor sit amet "[i % 27] + (i / 1000) % 3);
  return v;
}

// Only a Read of 0 ends the loop; a short read just appends what came. chunk must be positive,
// since a request for 0 bytes would look like the end. An exception from Read passes through and
// the bytes gathered so far are lost.
std::vector<uint8_t> ReadAll(TStream& z, int64_t chunk = 1000) {
  std::vector<uint8_t> out, buf(static_cast<size_t>(chunk));
  while (int64_t n = z.Read(buf.data(), chunk)) out.insert(out.end(), buf.begin(), buf.begin() + n);
  return out;
}

// Gives the message of an E or of a class derived from it, and "no error" when f returns normally.
// An exception of another type is not caught, so it fails the calling test instead of being taken
// for the expected one.
template <class E, class F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(ZCompressionStream, EmptyInputGivesCompleteStream) {
  // Neither a write nor Finish happens here: the destructor alone has to complete the stream, and
  // even no input gives 8 bytes.
  TMemoryStream dest;
  { TZCompressionStream z(dest, zcDefault); }
  EXPECT_EQ(StreamBytes(dest), (std::vector<uint8_t>{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(ZCompressionStream, FullBlocksReachDestBeforeFinish) {
  auto data = RandomBytes(200000);
  TMemoryStream dest;
  int progress = 0;
  // Random data at zcNone keeps the output about as long as the input, which makes the number of
  // full blocks predictable: 200000 / 65536 gives 3 whole blocks, 196608 bytes.
  TZCompressionStream z(dest, zcNone);
  z.OnProgress = [&](void* sender) {
    EXPECT_EQ(sender, &z);
    // Whenever the handler runs, dest holds whole blocks only; a partial block must not be written
    // before Finish.
    EXPECT_EQ(dest.GetSize() % 65536, 0);
    ++progress;
  };
  z.WriteBuffer(data.data(), int64_t(data.size()));
  EXPECT_EQ(dest.GetSize(), 3 * 65536);
  EXPECT_EQ(progress, 3);
  // The position counts the bytes taken in, not those that have reached dest: 200000 here, against
  // 196608 in dest.
  EXPECT_EQ(z.GetPosition(), 200000);
  z.Finish();
  std::vector<uint8_t> back;
  auto bytes = StreamBytes(dest);
  ZDecompress(bytes.data(), int64_t(bytes.size()), back);
  EXPECT_EQ(back, data);
  EXPECT_LT(z.CompressionRate(), 0);  // stored blocks cost a few bytes
}

TEST(ZCompressionStream, UnsupportedOperationsRaise) {
  TMemoryStream dest;
  TZCompressionStream z(dest, zcDefault);
  // With no input there is nothing to divide by, and the rate is defined as 0. Later it expresses
  // the saving, so it goes above 50 for this text and below 0 when the output outgrows the input.
  EXPECT_EQ(z.CompressionRate(), 0);
  auto data = Sample(1000);
  z.WriteBuffer(data.data(), 1000);
  EXPECT_EQ(z.GetPosition(), 1000);
  // GetPosition works, yet size, reading and seeking raise, even a seek to the beginning. The
  // refused calls must not disturb the compression, as Finish still completes it below.
  EXPECT_EQ(ErrorOf<EZCompressionError>([&] { z.GetSize(); }), "Invalid ZStream operation!");
  uint8_t b;
  EXPECT_EQ(ErrorOf<EZCompressionError>([&] { z.Read(&b, 1); }), "Invalid ZStream operation!");
  EXPECT_EQ(ErrorOf<EZCompressionError>([&] { z.Seek(0, soFromBeginning); }), "Invalid ZStream operation!");
  z.Finish();
  EXPECT_GT(z.CompressionRate(), 50);
}

TEST(ZCompressionStream, ShortWriteOfDestRaisesFromFinish) {
  auto data = RandomBytes(100000);
  // Random bytes do not shrink, so even room for 100000 is too little once the framing is added.
  // With 65536 the first full block fits and a later write fails; with 0 and 10 the first write to
  // dest already falls short.
  for (int64_t limit : {int64_t(0), int64_t(10), int64_t(65536), int64_t(100000)}) {
    TLimitedStream dest(limit);
    // The adapter is destroyed while EWriteError is on its way out. A destructor that let a second
    // exception escape would end the program, so the failed write must not be raised again from
    // there.
    EXPECT_THROW(
        {
          TZCompressionStream z(dest, zcDefault);
          z.WriteBuffer(data.data(), int64_t(data.size()));
          z.Finish();
        },
        EWriteError)
        << limit;
  }
}

TEST(ZCompressionStream, WritesWhereItLeftDestWhenMovedInBetween) {
  TMemoryStream dest;
  dest.WriteBuffer("HEAD", 4);
  auto data = Sample(5000);
  {
    TZCompressionStream z(dest, zcMax);
    z.WriteBuffer(data.data(), 2500);
    // The caller moves dest between two writes. The adapter has to go back to its own place before
    // it writes again, otherwise compressed bytes would land on "HEAD".
    dest.Seek(0, soFromBeginning);
    z.WriteBuffer(data.data() + 2500, 2500);
  }
  auto bytes = StreamBytes(dest);
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "HEAD");
  std::vector<uint8_t> back;
  // No Finish was called, so this also shows that leaving the scope wrote the tail of the stream
  // at the right place.
  ZDecompress(bytes.data() + 4, int64_t(bytes.size()) - 4, back);
  EXPECT_EQ(back, data);
}

TEST(ZDecompressionStream, ReadsPastTheEndAsZero) {
  auto data = Sample(3000);
  auto packed = Compress(data);
  TMemoryStream source;
  FillStream(source, packed);
  TZDecompressionStream z(source);
  std::vector<uint8_t> buf(5000);
  // Asking for more than is left is no error: the first call returns the 3000 bytes there are, the
  // next one 0. Only the first 3000 bytes of buf are compared, as the rest was not filled.
  EXPECT_EQ(z.Read(buf.data(), 5000), 3000);
  EXPECT_EQ(z.Read(buf.data(), 5000), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { z.Write(buf.data(), 1); }), "Invalid ZStream operation!");
}

TEST(ZDecompressionStream, SeekRules) {
  auto data = Sample(100000);
  auto packed = Compress(data);
  TMemoryStream source;
  std::vector<uint8_t> lead(1000, 0xEE);
  source.WriteBuffer(lead.data(), 1000);
  source.WriteBuffer(packed.data(), int64_t(packed.size()));
  // The source must stand at the start of the compressed data before the adapter is made, because
  // that position is the one every rewind returns to.
  source.Seek(1000, soFromBeginning);
  TZDecompressionStream z(source);
  EXPECT_EQ(z.GetSize(), 100000);  // reads all, then rewinds to where the adapter was made
  EXPECT_EQ(z.GetPosition(), 0);
  uint8_t buf[64];
  z.ReadBuffer(buf, 40);
  // A forward seek decompresses and drops bytes: 40 are read, so 60 are skipped. The one-byte read
  // then moves to 101, and 20000 further on is 20101.
  EXPECT_EQ(z.Seek(100, soFromBeginning), 100);
  z.ReadBuffer(buf, 1);
  EXPECT_EQ(buf[0], data[100]);
  EXPECT_EQ(z.Seek(20000, soFromCurrent), 20101);
  z.ReadBuffer(buf, 1);
  EXPECT_EQ(buf[0], data[20101]);
  // Going back would need data already dropped, so a target behind the current position raises.
  // The exception is position 0, which restarts the decompression from the source position kept at
  // construction.
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { z.Seek(10, soFromBeginning); }), "Invalid ZStream operation!");
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { z.Seek(-1, soFromCurrent); }), "Invalid ZStream operation!");
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { z.Seek(-5, soFromEnd); }), "Invalid ZStream operation!");
  EXPECT_EQ(z.Seek(0, soFromBeginning), 0);
  EXPECT_EQ(source.GetPosition(), 1000);
  z.ReadBuffer(buf, 8);
  EXPECT_EQ(0, std::memcmp(buf, data.data(), 8));
  // The end is found by decompressing everything that remains. One byte further cannot be reached:
  // the seek raises EReadError and the position stays at 100000.
  EXPECT_EQ(z.Seek(0, soFromEnd), 100000);
  EXPECT_THROW(z.Seek(1, soFromCurrent), EReadError);
  EXPECT_EQ(z.GetPosition(), 100000);
}

TEST(ZDecompressionStream, LeavesSourceBehindEachBlock) {
  auto a = Sample(70000), b = RandomBytes(100);
  auto pa = Compress(a), pb = Compress(b, zcFastest);
  TMemoryStream source;
  source.WriteBuffer(pa.data(), int64_t(pa.size()));
  source.WriteBuffer(pb.data(), int64_t(pb.size()));
  source.WriteBuffer("TAIL", 4);
  source.Seek(0, soFromBeginning);
  std::vector<uint8_t> got(a.size());
  {
    TZDecompressionStream z(source);
    // Exactly the uncompressed size is requested and no further Read follows. The source must
    // already stand behind the whole block, its trailing checksum included, although the adapter
    // may have read ahead into the next one.
    z.ReadBuffer(got.data(), int64_t(got.size()));
    EXPECT_EQ(got, a);
    EXPECT_EQ(source.GetPosition(), int64_t(pa.size()));
  }
  {
    // A second adapter on the same source starts where the first one left it, which only works if
    // bytes read ahead were given back.
    TZDecompressionStream z(source);
    EXPECT_EQ(ReadAll(z), b);
    EXPECT_EQ(source.GetPosition(), int64_t(pa.size() + pb.size()));
  }
  char tail[4];
  source.ReadBuffer(tail, 4);
  EXPECT_EQ(std::string(tail, 4), "TAIL");
}

TEST(ZDecompressionStream, DamagedInput) {
  auto data = Sample(50000);
  auto packed = Compress(data);
  // Cut: fewer bytes than asked, never a hang.
  for (int k = 0; k < 16; ++k) {
    TMemoryStream source;
    // Keeps k sixteenths of the data, from nothing at k = 0 to 15/16, so the stream is never
    // complete. What is returned must be a correct beginning of the original.
    FillStream(source, std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() * k / 16));
    TZDecompressionStream z(source);
    std::vector<uint8_t> buf(data.size());
    int64_t n = z.Read(buf.data(), int64_t(buf.size()));
    EXPECT_LT(n, int64_t(data.size())) << k;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, data.begin())) << k;
  }
  // Flipped bytes: data error or data, nothing else.
  for (size_t at = 0; at < packed.size(); at += 7) {
    auto bad = packed;
    bad[at] ^= 0x5A;
    TMemoryStream source;
    FillStream(source, bad);
    TZDecompressionStream z(source);
    try {
      ReadAll(z, 4096);
    } catch (const EZDecompressionError&) {
    }
  }
  auto bad = packed;
  // The low four bits of the first byte name the method, and zlib accepts only 8 there, so the
  // very first read fails.
  bad[0] = 0x77;
  TMemoryStream source;
  FillStream(source, bad);
  TZDecompressionStream z(source);
  uint8_t b;
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { z.Read(&b, 1); }), "data error");
}

TEST(ZDecompressionStream, DictionaryHeaderIsAnError) {
  // The second byte, 0xBB, has the 0x20 bit set, with which a zlib header announces a preset
  // dictionary. None of the three calls can be given one, so each must report it in the same
  // words.
  const std::vector<uint8_t> header{0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
  TMemoryStream source;
  FillStream(source, header);
  TZDecompressionStream z(source);
  uint8_t b[4];
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { z.Read(b, 4); }), "need dictionary");
  std::vector<uint8_t> out;
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { ZDecompress(header.data(), 8, out); }), "need dictionary");
  TMemoryStream in, sink;
  FillStream(in, header);
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { ZDecompressStream(in, sink); }), "need dictionary");
}

TEST(ZOneShot, RoundTripsAndErrors) {
  for (auto level : {zcNone, zcFastest, zcDefault, zcMax}) {
    for (size_t n : {size_t(0), size_t(1), size_t(300), size_t(200000)}) {
      auto data = n == 200000 ? RandomBytes(n) : Sample(n);
      std::vector<uint8_t> packed, back;
      ZCompress(data.data(), int64_t(n), packed, level);
      // For 300 bytes the estimate of 10 is too small and the output has to grow; 0 means that no
      // estimate is given.
      ZDecompress(packed.data(), int64_t(packed.size()), back, n == 300 ? 10 : 0);
      EXPECT_EQ(back, data) << int(level) << " " << n;
      // The uncleared block, grown from a small guess, from none and from a large one.
      for (int64_t estimate : {int64_t(10), int64_t(0), int64_t(n) * 4 + 1}) {
        TZBuffer block;
        ZDecompress(packed.data(), int64_t(packed.size()), block, estimate);
        // The block's size must be the length of the data, not the estimate or the room reserved.
        // The + 1 above keeps the large estimate above 0 even for empty data.
        EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + block.size()), data) << n << " " << estimate;
      }
    }
  }
  std::string text = "Kelvora text, Kelvora text, Kelvora text";
  EXPECT_EQ(ZDecompressStr(ZCompressStr(text, zcMax)), text);
  auto packed = Compress(Sample(10000));
  std::vector<uint8_t> out;
  // Losing the last 10 bytes removes the 4-byte checksum and some compressed data. Unlike the
  // adapter, which returns what it could decode, the one-shot call raises and hands out no partial
  // result.
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { ZDecompress(packed.data(), int64_t(packed.size()) - 10, out); }),
            "buffer error");
  EXPECT_TRUE(out.empty());
  TZBuffer block;
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { ZDecompress(packed.data(), int64_t(packed.size()) - 10, block); }),
            "buffer error");
  EXPECT_EQ(block.size(), 0u);
  // Byte 2 is the first one behind the two-byte header, so the header stays valid and the damage
  // is met in the compressed data itself. The full length is passed this time, hence a different
  // message.
  packed[2] ^= 0xFF;
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { ZDecompress(packed.data(), int64_t(packed.size()), out); }),
            "data error");
}

TEST(ZOneShot, StreamFunctionsStopAtTheEndOfTheData) {
  auto data = Sample(100000);
  TMemoryStream in, packed, back;
  FillStream(in, data);
  packed.WriteBuffer("AB", 2);
  ZCompressStream(in, packed);
  packed.WriteBuffer("TRAILING", 8);
  packed.Seek(2, soFromBeginning);
  // Must stop behind the compressed block and leave packed there, or the 8 bytes read next would
  // not be "TRAILING".
  ZDecompressStream(packed, back);
  EXPECT_EQ(StreamBytes(back), data);
  char rest[8];
  packed.ReadBuffer(rest, 8);
  EXPECT_EQ(std::string(rest, 8), "TRAILING");
  auto cut = StreamBytes(packed);
  TMemoryStream shortIn, sink;
  // Skips "AB" and keeps 198 bytes, which is less than the whole compressed block.
  FillStream(shortIn, std::vector<uint8_t>(cut.begin() + 2, cut.begin() + 200));
  EXPECT_EQ(ErrorOf<EZDecompressionError>([&] { ZDecompressStream(shortIn, sink); }), "buffer error");
}

TEST(ZInterchange, PythonAndZlibFlate) {
  if (!HasTool("zlib-flate")) GTEST_SKIP() << "zlib-flate (qpdf) is missing";
  auto data = Sample(80000);
  const std::string raw = TempFile("zinter.raw"), ours = TempFile("zinter.z"), theirs = TempFile("zinter.t");
  SaveBytes(raw, data.data(), data.size());
  for (auto level : {zcNone, zcFastest, zcDefault, zcMax}) {
    auto packed = Compress(data, level);
    SaveBytes(ours, packed.data(), packed.size());
    // A shell pipeline ends with the status of its last command, here cmp, so 0 means that the
    // bytes are equal.
    EXPECT_EQ(RunTool("zlib-flate -uncompress < " + ours + " | cmp -s - " + raw), 0) << int(level);
    // sys.exit receives the result of the comparison: False becomes status 0, True becomes 1.
    EXPECT_EQ(RunTool("/usr/bin/python3 -c \"import sys,zlib; sys.exit(zlib.decompress(open('" + ours +
                      "','rb').read()) != open('" + raw + "','rb').read())\""),
              0)
        << int(level);
  }
  for (int level : {0, 1, 6, 9}) {
    // Both makers write the same file, so each result is read and checked before the next command
    // replaces it.
    for (const std::string& maker :
         {"zlib-flate -compress=" + std::to_string(level) + " < " + raw + " > " + theirs,
          "/usr/bin/python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.compress(open('" + raw + "','rb').read()," +
              std::to_string(level) + "))\" > " + theirs}) {
      ASSERT_EQ(RunTool(maker), 0);
      auto packed = FileBytes(theirs);
      TMemoryStream source;
      FillStream(source, packed);
      TZDecompressionStream z(source);
      EXPECT_EQ(ReadAll(z, 65536), data) << maker;
    }
  }
}

// Inputs kept by the fuzz targets: clean failure or the same data by every path.
TEST(ZDecompressionStream, KeptFuzzInputs) {
  int files = 0;
  for (const char* folder : {"fuzz/zlib_stream", "fuzz/zdecompress"}) {
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath(folder))) {
      auto bytes = FileBytes(entry.path().string());
      ++files;
      std::vector<uint8_t> viaAdapter, oneShot;
      bool adapterFailed = false, oneShotFailed = false;
      TMemoryStream source;
      FillStream(source, bytes);
      try {
        TZDecompressionStream z(source);
        viaAdapter = ReadAll(z, 777);
      } catch (const Exception&) {
        adapterFailed = true;
      }
      try {
        ZDecompress(bytes.data(), int64_t(bytes.size()), oneShot);
      } catch (const EZDecompressionError&) {
        oneShotFailed = true;
        EXPECT_TRUE(oneShot.empty());
      }
      // The check goes one way only. On cut data the adapter may return fewer bytes without an
      // error where the one-shot call raises, but data the one-shot call accepts must come out the
      // same through the adapter.
      if (!oneShotFailed) {
        EXPECT_FALSE(adapterFailed) << entry.path();
        EXPECT_EQ(viaAdapter, oneShot) << entry.path();
      }
    }
  }
  // Keeps the test from passing without having checked anything when the folders are empty.
  EXPECT_GE(files, 10);
}
