/*
 * Decodes JPEG files through the project's reader and compares the rows, parameters and markers it
 * leaves with reference files, djpeg's output or values worked out beforehand. A Decoded carries
 * the request in through its parameters and the findings out, next to the bitmap and the aborted
 * flag. Tests that need a progress handler, a tables stream or an abort reason call ReadJPegStream
 * themselves. Inputs are often altered in memory, by patching header bytes or inserting segments.
 * A refused or stopped read shows in the aborted flag; a broken tables stream also throws.
 */
#include <unistd.h>

#include <atomic>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "imaging/core/color_conversion.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/icc_profile.h"
#include "jpeg_test_support.h"
#include "tests/support/address_limit.h"

using namespace jpegtest;

namespace {

struct Fixture {
  const char* jpeg;
  const char* reference;
};

class DecodeEqualsDjpeg : public testing::TestWithParam<Fixture> {};

TEST_P(DecodeEqualsDjpeg, RowsMatchByteForByte) {
  Decoded d;
  ReadBytes(ReadFile(GetParam().jpeg), d);
  Pnm ref = ReadPnm(GetParam().reference);
  ASSERT_FALSE(d.aborted);
  ASSERT_EQ(d.bitmap.GetPixelFormat(), kv24RGB);
  ASSERT_EQ(d.bitmap.GetWidth(), ref.width);
  ASSERT_EQ(d.bitmap.GetHeight(), ref.height);
  EXPECT_EQ(RowsAsRGB(d.bitmap), ref.samples);
  // Warnings are faults the library recovers from, so equal rows alone would not prove that the
  // file was read without one.
  EXPECT_EQ(d.params.JPEG_WarningTot, 0);
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, DecodeEqualsDjpeg,
                         testing::Values(Fixture{"base.jpg", "base.pnm"}, Fixture{"progressive.jpg", "progressive.pnm"},
                                         Fixture{"rgb.jpg", "rgb.pnm"}, Fixture{"sample11.jpg", "sample11.pnm"},
                                         Fixture{"sample21.jpg", "sample21.pnm"},
                                         Fixture{"sample22.jpg", "sample22.pnm"}, Fixture{"restart.jpg", "restart.pnm"},
                                         Fixture{"arith.jpg", "arith.pnm"}));

TEST(JpegReader, FixedScalesEqualDjpegScale) {
  const std::pair<TIOJPEGScale, int> cases[] = {{ioJPEG_HALF, 2}, {ioJPEG_QUARTER, 4}, {ioJPEG_EIGHTH, 8}};
  for (auto [scale, denominator] : cases) {
    Decoded d;
    d.params.JPEG_Scale = scale;
    ReadBytes(ReadFile("base.jpg"), d);
    Pnm ref = ReadPnm("base_scale" + std::to_string(denominator) + ".pnm");
    ASSERT_EQ(d.bitmap.GetWidth(), ref.width) << denominator;
    EXPECT_EQ(RowsAsRGB(d.bitmap), ref.samples) << denominator;
    // The scale used is reported as the denominator, and the original width stays 45 while the
    // bitmap shrinks: libjpeg rounds up, so 45 becomes 23, 12 and 6.
    EXPECT_EQ(d.params.JPEG_Scale_Used, denominator);
    EXPECT_EQ(d.params.JPEG_OriginalWidth, 45);
  }
}

TEST(JpegReader, GreyReadsAsGreyOrEqualChannels) {
  Pnm ref = ReadPnm("gray.pnm");
  Decoded native;
  native.params.IsNativePixelFormat = true;
  ReadBytes(ReadFile("gray.jpg"), native);
  ASSERT_EQ(native.bitmap.GetPixelFormat(), kv8g);
  EXPECT_EQ(RowsAsRGB(native.bitmap), ref.samples);
  EXPECT_EQ(native.params.SamplesPerPixel, 1);
  EXPECT_EQ(native.params.JPEG_ColorSpace, ioJPEG_GRAYLEV);

  Decoded rgb;
  ReadBytes(ReadFile("gray.jpg"), rgb);
  ASSERT_EQ(rgb.bitmap.GetPixelFormat(), kv24RGB);
  std::string expanded;
  // Grey delivered as RGB repeats each sample in all three channels, so the expected rows are
  // three times as long as the reference.
  for (char v : ref.samples) expanded += std::string(3, v);
  EXPECT_EQ(RowsAsRGB(rgb.bitmap), expanded);
}

// The file's JPEG with its frame declaring another size, padded with zeros to size bytes.
std::string Resized(const std::string& jpeg, int width, int height, size_t size) {
  std::string out = jpeg;
  // Looks for a baseline frame first, then a progressive and an arithmetic progressive one,
  // because the size sits at the same offsets in each of them.
  int64_t sof = FindMarker(out, 0xC0);
  if (sof < 0) sof = FindMarker(out, 0xC2);
  if (sof < 0) sof = FindMarker(out, 0xCA);
  EXPECT_GE(sof, 0);
  // The frame stores height before width, each with its high byte first: a width of 3000 goes in
  // as 0x0B 0xB8.
  out[sof + 5] = static_cast<char>(height >> 8);
  out[sof + 6] = static_cast<char>(height & 0xFF);
  out[sof + 7] = static_cast<char>(width >> 8);
  out[sof + 8] = static_cast<char>(width & 0xFF);
  // Padding goes after the file's own last byte, so no header moves, and a file already longer
  // than size is left as it is.
  if (out.size() < size) out.resize(size, '\0');
  return out;
}

TEST(JpegReader, AutoScalePicksLargestFittingDenominator) {
  struct Case {
    int width, height, wantW, wantH, denominator, outW, outH;
  };
  // A denominator fits while the scaled picture still covers the wanted size on both sides. For
  // 1000 x 700 and a wanted 160 x 120, 8 would give a width of 125, too small, so 4 is taken and
  // gives 250 x 175. A wanted side larger than the picture, or a wanted side of 0, leaves the
  // scale at 1.
  const Case cases[] = {{3000, 2000, 160, 120, 8, 375, 250}, {1000, 700, 160, 120, 4, 250, 175},
                        {1000, 700, 2000, 120, 1, 1000, 700}, {1000, 700, 0, 120, 1, 1000, 700},
                        {1000, 700, 160, 0, 1, 1000, 700}};
  for (const Case& c : cases) {
    Decoded d;
    d.params.JPEG_Scale = ioJPEG_AUTOCALC;
    // Width and Height work both ways: the wanted size going in, the scaled size coming out.
    d.params.Width = c.wantW;
    d.params.Height = c.wantH;
    ReadBytes(Resized(ReadFile("base.jpg"), c.width, c.height, 16384), d, /*preview=*/true);
    EXPECT_FALSE(d.aborted) << c.width;
    EXPECT_EQ(d.params.JPEG_Scale_Used, c.denominator) << c.width << " " << c.wantW;
    EXPECT_EQ(d.params.Width, c.outW);
    EXPECT_EQ(d.params.Height, c.outH);
    EXPECT_EQ(d.params.JPEG_OriginalWidth, c.width);
    EXPECT_EQ(d.params.JPEG_OriginalHeight, c.height);
    EXPECT_TRUE(d.bitmap.IsEmpty());  // a preview allocates nothing
  }
}

TEST(JpegReader, CmykFilesGiveStoredSamplesOrConvertedColours) {
  for (const char* name : {"cmyk", "cmyk_plain"}) {
    std::string pillow = ReadFile(std::string(name) + "_pillow.cmyk");  // Pillow shows ink amounts
    Decoded native;
    native.params.IsNativePixelFormat = true;
    ReadBytes(ReadFile(std::string(name) + ".jpg"), native);
    ASSERT_FALSE(native.aborted) << name;
    ASSERT_EQ(native.bitmap.GetPixelFormat(), kvCMYK);
    EXPECT_EQ(native.params.SamplesPerPixel, 4);
    std::string stored;
    for (int32_t y = 0; y < native.bitmap.GetHeight(); ++y)
      stored.append(reinterpret_cast<const char*>(native.bitmap.GetScanLine(y)), 45 * 4);
    ASSERT_EQ(stored.size(), pillow.size());
    // The native rows hold the complement of the ink: where Pillow shows 200, the stored byte must
    // be 55.
    for (size_t i = 0; i < stored.size(); ++i)
      ASSERT_EQ(uint8_t(stored[i]), 255 - uint8_t(pillow[i])) << name << " byte " << i;

    Decoded rgb;
    ReadBytes(ReadFile(std::string(name) + ".jpg"), rgb);
    ASSERT_EQ(rgb.bitmap.GetPixelFormat(), kv24RGB);
    for (int32_t y = 0; y < 29; ++y)
      for (int32_t x = 0; x < 45; ++x) {
        // The converted read must equal KVCMYK2RGB applied to the native read pixel by pixel,
        // which ties the reader's two paths to one conversion.
        const auto* cmyk = reinterpret_cast<const TCMYK*>(native.bitmap.GetScanLine(y)) + x;
        const auto* bgr = reinterpret_cast<const TRGB*>(rgb.bitmap.GetScanLine(y)) + x;
        ASSERT_EQ(*bgr, KVCMYK2RGB(*cmyk)) << name << " " << x << "," << y;
      }
  }
  Decoded ycck;
  // A preview is enough here, since the colour space is known from the headers.
  ReadBytes(ReadFile("cmyk.jpg"), ycck, true);
  EXPECT_EQ(ycck.params.JPEG_ColorSpace, ioJPEG_YCbCrK);
}

// A two-component JPEG, a colour space the library calls unknown.
std::string TwoComponentJpeg() {
  jpeg_compress_struct ci{};
  jpeg_error_mgr err;
  ci.err = jpeg_std_error(&err);
  jpeg_create_compress(&ci);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&ci, &out, &size);
  ci.image_width = 16;
  ci.image_height = 8;
  ci.input_components = 2;
  ci.in_color_space = JCS_UNKNOWN;
  // The defaults are derived from the input colour space and component count, so those have to be
  // set before this call.
  jpeg_set_defaults(&ci);
  jpeg_set_colorspace(&ci, JCS_UNKNOWN);
  jpeg_start_compress(&ci, TRUE);
  // A row of 16 pixels with two samples each takes 32 bytes.
  std::vector<uint8_t> row(32, 100);
  for (int y = 0; y < 8; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&ci, &r, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  // The buffer address and size are final only after jpeg_finish_compress, and the library leaves
  // the buffer to its caller, so the bytes are copied out before free.
  std::string bytes(reinterpret_cast<const char*>(out), size);
  free(out);
  return bytes;
}

TEST(JpegReader, UnknownColourSpaceDeliversNoRows) {
  std::string jpeg = TwoComponentJpeg();
  for (bool native : {false, true}) {
    Decoded d;
    d.params.IsNativePixelFormat = native;
    // A value set beforehand shows whether the reader writes the field: for an unknown colour
    // space it must leave it alone.
    d.params.JPEG_ColorSpace = ioJPEG_CMYK;
    ReadBytes(jpeg, d);
    EXPECT_TRUE(d.aborted) << native;
    EXPECT_EQ(d.params.JPEG_ColorSpace, ioJPEG_CMYK);  // unchanged
    // The read aborts either way, but only the native one leaves the bitmap empty; the RGB one has
    // allocated it by then.
    EXPECT_EQ(d.bitmap.IsEmpty(), native);
    EXPECT_EQ(d.params.Width, 16);
  }
}

// Turns the list into text such as "225:one;", marker code in decimal and then the data, so that
// order, codes and contents are compared in one go.
std::string Describe(TKVMarkerList& list) {
  std::string text;
  for (int32_t i = 0; i < list.GetCount(); ++i)
    text += std::to_string(list.GetMarkerType(i)) + ":" +
            std::string(reinterpret_cast<const char*>(list.GetMarkerData(i)), list.GetMarkerLength(i)) + ";";
  return text;
}

TEST(JpegReader, MarkerListSkipsOnlyTheFirstApp0) {
  std::string jpeg = InsertAfterApp0(ReadFile("base.jpg"), Segment(0xE1, "one") + Segment(0xE0, "second") +
                                                               Segment(0xFE, "note") + Segment(0xEB, "eleven"));
  Decoded d;
  ReadBytes(jpeg, d);
  EXPECT_FALSE(d.aborted);
  // The file's own JFIF segment is the first APP0 and is missing from the list; the inserted APP0
  // stays as 224, and the rest keep their file order.
  EXPECT_EQ(Describe(d.params.JPEG_MarkerList), "225:one;224:second;254:note;235:eleven;");
}

// A density without unit is only the pixels' aspect: no resolution (the default both ways).
TEST(JpegReader, JfifDensityGivesResolution) {
  struct Case {
    int unit, x, y, dpiX, dpiY, aspectX, aspectY;
  };
  // Unit 1 counts dots per inch and is taken as it stands. Unit 2 counts dots per centimetre and
  // the product is cut, not rounded: 118 x 2.54 is 299.72 and gives 299, 59 x 2.54 is 149.86 and
  // gives 149. With either unit the aspect fields are 0.
  const Case cases[] = {{0, 1, 1, gDefaultDPIX, gDefaultDPIY, 1, 1},
                        {0, 3, 2, gDefaultDPIX, gDefaultDPIY, 3, 2},
                        {1, 300, 150, 300, 150, 0, 0},
                        {2, 118, 59, 299, 149, 0, 0}};
  for (const Case& c : cases) {
    std::string jpeg = ReadFile("base.jpg");
    // In a file that opens with SOI and JFIF, byte 13 is the density unit and the two densities
    // follow, high byte first: 300 is 0x01 0x2C.
    jpeg[13] = static_cast<char>(c.unit);
    jpeg[14] = static_cast<char>(c.x >> 8);
    jpeg[15] = static_cast<char>(c.x & 0xFF);
    jpeg[16] = static_cast<char>(c.y >> 8);
    jpeg[17] = static_cast<char>(c.y & 0xFF);
    Decoded d;
    ReadBytes(jpeg, d, true);
    EXPECT_EQ(d.params.DpiX, c.dpiX) << c.unit << " " << c.x;
    EXPECT_EQ(d.params.DpiY, c.dpiY) << c.unit << " " << c.y;
    EXPECT_EQ(d.params.JPEG_AspectX, c.aspectX) << c.unit << " " << c.x;
    EXPECT_EQ(d.params.JPEG_AspectY, c.aspectY) << c.unit << " " << c.y;
  }
  std::string plain = ReadFile("base.jpg");
  // The segment's length of 16 counts its own two bytes but not the two of the marker, hence 2 +
  // 16 from offset 2.
  plain.erase(2, 2 + 16);  // without the JFIF segment
  Decoded d;
  // Set beforehand so that a stale value would show: without a JFIF segment the reader must
  // replace the 72 with 1.
  d.params.SetDpiX(72);
  ReadBytes(plain, d, true);
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(d.params.DpiX, 1);
  EXPECT_EQ(d.params.DpiY, 1);
}

TEST(JpegReader, IccChunksJoinInSequenceOrder) {
  Decoded d;
  ReadBytes(ReadFile("icc3.jpg"), d);
  ASSERT_NE(d.params.InputICC, nullptr);
  const auto& data = d.params.InputICC->ProfileData();
  // Equality with the whole profile also shows that no chunk header was left between the joined
  // pieces.
  EXPECT_EQ(std::string(data.begin(), data.end()), ReadFile("icc3.icc"));
  EXPECT_TRUE(d.params.InputICC->IsValid());
}

TEST(JpegReader, IccChunksWithBadNumbersAreIgnored) {
  std::string icc = ReadFile("icc3.icc");
  // The division drops a remainder, so the last chunk runs to the end of the profile and no byte
  // is lost.
  size_t third = icc.size() / 3;
  auto chunk = [](int seq, int count, const std::string& bytes) {
    // The explicit length of 12 keeps the zero that ends the identifier; the sequence number and
    // the chunk count follow as single bytes.
    return Segment(0xE2, std::string("ICC_PROFILE\0", 12) + char(seq) + char(count) + bytes);
  };
  // Chunks 2, 3 and 1 arrive in that order and must be joined as 1, 2, 3. Between them stand a
  // second chunk 2, which must not replace the first, a number 0, a number 4 of 3, and a segment
  // that ends before its count byte.
  std::string segments = chunk(2, 3, icc.substr(third, third)) + chunk(2, 3, "junk repeat") + chunk(0, 3, "zero") +
                         chunk(4, 3, "above count") + Segment(0xE2, std::string("ICC_PROFILE\0\x01", 13)) +
                         chunk(3, 3, icc.substr(2 * third)) + chunk(1, 3, icc.substr(0, third));
  TMemoryStream stream;
  Fill(stream, InsertAfterApp0(ReadFile("base.jpg"), segments));
  TIOParamsVals params(nullptr);
  stream.SetPosition(0);
  KVGetJpegICC(stream, params);
  // KVGetJpegICC looks for the profile without decoding and puts the stream back where it stood.
  EXPECT_EQ(stream.GetPosition(), 0);
  ASSERT_NE(params.InputICC, nullptr);
  const auto& data = params.InputICC->ProfileData();
  EXPECT_EQ(std::string(data.begin(), data.end()), icc);
}

TEST(JpegReader, IccMarkersDroppedOnlyWhenTheProfileTransformed) {
  for (bool cms : {false, true}) {
    bool saved = kvgEnableCMS;
    // This switch is global, so it is put back straight after the read, before the checks, and
    // later tests find it unchanged.
    kvgEnableCMS = cms;
    Decoded d;
    ReadBytes(ReadFile("icc3.jpg"), d);
    kvgEnableCMS = saved;
    EXPECT_FALSE(d.aborted);
    int app2 = 0;
    for (int32_t i = 0; i < d.params.JPEG_MarkerList.GetCount(); ++i)
      app2 += d.params.JPEG_MarkerList.GetMarkerType(i) == 0xE2;
    // With colour management on, none of the three ICC markers stays in the list; with it off, all
    // three do.
    EXPECT_EQ(app2, cms ? 0 : 3) << cms;
  }
}

TEST(JpegReader, FindsTheImageWithin99LeadingBytesAtAnyStart) {
  std::string jpeg = ReadFile("base.jpg");
  // The limit counts from the caller's position, not from the start of the stream: with a lead of
  // 99 the image begins at byte 111 and is still found, while a lead of 100 is refused.
  for (int lead : {0, 99, 100}) {
    TMemoryStream stream;
    Fill(stream, std::string(12, 'h') + std::string(lead, 'x') + jpeg);
    stream.SetPosition(12);  // the reader starts where the caller stands
    Decoded d;
    Read(stream, d);
    EXPECT_EQ(d.aborted, lead == 100) << lead;
    if (lead < 100) {
      EXPECT_EQ(RowsAsRGB(d.bitmap), ReadPnm("base.pnm").samples);
    }
  }
}

// A file stream is read into memory whole and a memory stream handed over whole: both deliver
// the image and its profile, and leave the stream right after the image's last byte.
TEST(JpegReader, FileAndMemoryStreamsStopRightAfterTheImage) {
  const std::string jpeg = ReadFile("icc3.jpg");
  // The long tail makes a wrong stop visible: a reader that left the stream at its end, or where a
  // read buffer ended, would give another position than 10 plus the image's size.
  const std::string bytes = std::string(10, 'h') + jpeg + std::string(70000, 'x');
  const std::string path = (std::filesystem::temp_directory_path() / ("jpeg_tail_" + std::to_string(getpid()) + ".jpg")).string();
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // TFileStream opens the path.
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  Decoded reference;
  ReadBytes(jpeg, reference);
  for (bool file : {false, true}) {
    TMemoryStream memory;
    Fill(memory, bytes);
    TFileStream disk(path, fmOpenRead);
    // The cast gives the conditional a common type; the two stream classes do not convert to each
    // other.
    TStream& stream = file ? static_cast<TStream&>(disk) : memory;
    stream.SetPosition(10);
    Decoded d;
    Read(stream, d);
    ASSERT_FALSE(d.aborted) << file;
    EXPECT_EQ(stream.GetPosition(), int64_t(10 + jpeg.size())) << file;
    EXPECT_EQ(RowsAsRGB(d.bitmap), RowsAsRGB(reference.bitmap)) << file;
    ASSERT_NE(d.params.InputICC, nullptr) << file;
    const auto& profile = d.params.InputICC->ProfileData();
    EXPECT_EQ(std::string(profile.begin(), profile.end()), ReadFile("icc3.icc")) << file;
  }
  std::filesystem::remove(path);
}

TEST(JpegReader, ExifThumbnailRequestReadsFromTheCallersPosition) {
  // No EXIF thumbnail can be delivered yet: the image is read, from where the call started.
  TMemoryStream stream;
  // A lead of 200 is beyond the distance the reader searches, so a read that went back to the
  // start of the stream would fail.
  Fill(stream, std::string(200, 'x') + ReadFile("base.jpg"));
  stream.SetPosition(200);
  Decoded d;
  d.params.SetJPEG_GetExifThumbnail(true);
  Read(stream, d);
  EXPECT_FALSE(d.aborted);
  EXPECT_TRUE(d.params.JPEG_GetExifThumbnail);
  EXPECT_EQ(RowsAsRGB(d.bitmap), ReadPnm("base.pnm").samples);
}

TEST(JpegReader, TablesStreamSuppliesTheTables) {
  // Tables-only datastream: SOI, the DQT and DHT segments, EOI; the image: SOI, SOF, SOS...
  std::string jpeg = ReadFile("base.jpg");
  std::string tables = "\xFF\xD8", image = "\xFF\xD8";
  size_t at = 2;
  while (static_cast<uint8_t>(jpeg[at + 1]) != 0xDA) {
    // The stored length counts its own two bytes but not the marker's: a DQT with one 8-bit table
    // stores 67 and takes 69 bytes in all.
    size_t length = 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
    uint8_t code = static_cast<uint8_t>(jpeg[at + 1]);
    (code == 0xDB || code == 0xC4 ? tables : image) += jpeg.substr(at, length);
    at += length;
  }
  tables += "\xFF\xD9 padding after the tables";  // must not be taken for the image's first bytes
  // The walk stopped at SOS, so this adds the scan header, the coded data and EOI in one piece.
  image += jpeg.substr(at);
  TMemoryStream tableStream, imageStream;
  Fill(tableStream, tables);
  Fill(imageStream, image);
  Decoded d;
  TProgressRec progress;
  progress.Aborting = &d.aborted;
  ReadJPegStream(imageStream, &tableStream, d.bitmap, d.params, progress, false, false, false, true, false);
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(RowsAsRGB(d.bitmap), ReadPnm("base.pnm").samples);

  // A broken tables stream leaves the reader as an exception after the clean-up.
  Fill(tableStream, "\xFF\xD8\xFF\xDB\x00\x03\x00");
  // The first read used up the image stream; back at its start, it leaves the tables as the only
  // cause of failure.
  imageStream.SetPosition(0);
  Decoded bad;
  progress.Aborting = &bad.aborted;
  EXPECT_THROW(
      ReadJPegStream(imageStream, &tableStream, bad.bitmap, bad.params, progress, false, false, false, true, false),
      EKVJpegException);
  // The flag is set even though the call ends in an exception, so a caller that looks only at the
  // flag learns of the failure too.
  EXPECT_TRUE(bad.aborted);
}

TEST(JpegReader, ProgressReachesHundredAndAbortStopsRows) {
  std::vector<int> seen;
  TKVBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  progress.OnProgress = [&](void*, int32_t percent) {
    seen.push_back(percent);
    // The handler asks for the stop within its fifth call, and the count of exactly 5 shows that
    // no further call follows.
    if (seen.size() == 5) aborting = true;
  };
  TMemoryStream stream;
  Fill(stream, ReadFile("base.jpg"));
  ReadJPegStream(stream, nullptr, bitmap, params, progress, false, false, true, false, true);
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_TRUE(aborting);
  seen.clear();
  aborting = false;
  progress.OnProgress = [&](void*, int32_t percent) { seen.push_back(percent); };
  stream.SetPosition(0);
  ReadJPegStream(stream, nullptr, bitmap, params, progress, false, false, true, false, true);
  // Left alone, the same file reports 29 times and ends at 100, so the five calls before did mean
  // an early stop.
  ASSERT_EQ(seen.size(), 29u);
  EXPECT_EQ(seen.back(), 100);
}

TEST(JpegReader, TwoThreadsDecodeAsOneAfterTheOther) {
  const char* names[] = {"progressive.jpg", "arith.jpg"};
  std::string serial[2], parallel[2];
  for (int i = 0; i < 2; ++i) {
    Decoded d;
    ReadBytes(ReadFile(names[i]), d);
    serial[i] = RowsAsRGB(d.bitmap);
  }
  std::string bytes[2] = {ReadFile(names[0]), ReadFile(names[1])};
  // Each thread writes only its own element of parallel and reads data that was complete before it
  // started, so no lock is needed. A mismatch ends the loop early and leaves the wrong rows in
  // place for the comparison after the joins.
  auto work = [&](int i) {
    for (int n = 0; n < 20; ++n) {
      Decoded d;
      ReadBytes(bytes[i], d);
      parallel[i] = RowsAsRGB(d.bitmap);
      if (parallel[i] != serial[i]) return;
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(parallel[0], serial[0]);
  EXPECT_EQ(parallel[1], serial[1]);
}

// A uniform progressive JPEG of size x size from the project's encoder, grey with its last scan
// repeated, or YCbCr (chroma sampled 2 x 2) with its scan refining the DC coefficients repeated
// (each with the tables written before it), until the file holds scans scans.
std::string RepeatedScans(int32_t size, int scans, bool colour = false) {
  TKVBitmap bitmap;
  bitmap.Allocate(size, size, kv24RGB);
  // One colour throughout keeps the scans tiny, so many can be repeated in a small file.
  bitmap.Fill(90);
  TIOParamsVals params(nullptr);
  params.JPEG_ColorSpace = colour ? ioJPEG_YCbCr : ioJPEG_GRAYLEV;
  params.JPEG_Progressive = true;
  const std::string jpeg = Write(bitmap, params);
  // each scan from the end of the one before (its tables) to the end of its data
  size_t from = 0, chunk = 0, chunkEnd = 0;
  int have = 0;
  for (size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2), ++have) {
    size_t end = at + 4 + size_t(uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3]));
    // Within coded data 0xFF followed by 0 is a stuffed byte and 0xD0 to 0xD7 are restart markers
    // (0xD3 & 0xF8 is 0xD0); both are stepped over, and the next other marker ends the scan.
    while ((end = jpeg.find('\xFF', end)) != std::string::npos &&
           (jpeg[end + 1] == 0 || (uint8_t(jpeg[end + 1]) & 0xF8) == 0xD0))
      end += 2;
    // The byte at + 4 counts the scan's components and each takes two bytes after it, so with
    // three of them the band starts at at + 11.
    const size_t band = at + 5 + 2 * size_t(uint8_t(jpeg[at + 4]));  // Ss, Se, Ah and Al
    // A first and last coefficient of 0 means DC only, and a high nibble above 0 in the third byte
    // means that an earlier scan already sent the upper bits.
    const bool dcRefinement = jpeg[band] == 0 && jpeg[band + 1] == 0 && (uint8_t(jpeg[band + 2]) >> 4) != 0;
    // Grey overwrites the choice on each pass and so ends with the last scan; colour keeps the
    // first match, since chunkEnd is 0 only until then.
    if (colour ? dcRefinement && chunkEnd == 0 : true) chunk = from, chunkEnd = end;
    from = end;
  }
  // Cutting at the end of the last scan drops EOI, which is put back after the copies. If scans is
  // not above the number already there, no copy is added.
  std::string out = jpeg.substr(0, from);
  for (int i = have; i < scans; ++i) out += jpeg.substr(chunk, chunkEnd - chunk);
  return out + "\xFF\xD9";
}

// Where the file's scan-th scan header starts (1 the first), or its size.
size_t ScanStart(const std::string& jpeg, int scan) {
  size_t at = jpeg.find("\xFF\xDA");
  // Coded data cannot contain this byte pair, because a 0xFF there is followed by 0 or a restart
  // code.
  for (int i = 1; i < scan && at != std::string::npos; ++i) at = jpeg.find("\xFF\xDA", at + 2);
  return at == std::string::npos ? jpeg.size() : at;
}

// Exits 0 when each file fails with the reason before the decoder takes in the data of any scan
// (its stream left within the first scan header), under an address space of 256 MiB above what
// the process holds.
void ReadManyScansWithinLimits(const std::vector<std::string>& files) {
  // Meant for the child process of a death test, since the address limit and _exit act on the
  // whole process. Code 3 means that the limit could not be set, 4 + i that file i did not fail as
  // expected.
  if (!LimitAddressSpaceAbove(uint64_t(256) << 20)) _exit(3);
  for (size_t i = 0; i < files.size(); ++i) {
    TMemoryStream stream;
    Fill(stream, files[i]);
    TKVBitmap bitmap;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborted{false};
    std::string reason;
    TProgressRec progress;
    progress.Aborting = &aborted;
    progress.AbortReason = &reason;
    ReadJPegStream(stream, nullptr, bitmap, params, progress, false, false, true, false, true);
    const int64_t taken = stream.GetPosition();
    fprintf(stderr, "file %zu: '%s' after %lld of %zu bytes\n", i, reason.c_str(), (long long)taken, files[i].size());
    // The position must lie past the start of the first scan header and no further than the start
    // of the second: the count was taken ahead, without consuming later scans.
    if (!aborted || reason != "JPEG file has too many scans" || taken <= int64_t(ScanStart(files[i], 1)) ||
        taken > int64_t(ScanStart(files[i], 2)))
      _exit(int(4 + i));
  }
  _exit(0);
}

// A progressive file that repeats a scan a thousand times, or its DC refinement 300 times, is
// refused with its reason before its scans are decoded; the same picture with its own scans
// equals djpeg's.
TEST(JpegReader, RepeatedScansStopWithAReason) {
  const std::string repeated = RepeatedScans(4096, 1000);
  EXPECT_LT(repeated.size(), 300000u);
  const std::string dcRefinements = RepeatedScans(2048, 300, true);
  EXPECT_EXIT(ReadManyScansWithinLimits({repeated, dcRefinements}), ::testing::ExitedWithCode(0), "");
  // 0 keeps the encoder's own scans and 14 repeats the last one up to that total, which must still
  // be accepted.
  for (int scans : {0, 14}) {
    const std::string file = RepeatedScans(256, scans);
    Decoded d;
    // Native keeps grey at one sample per pixel, as djpeg writes it; the RGB form would be three
    // times as long.
    d.params.IsNativePixelFormat = true;
    ReadBytes(file, d);
    ASSERT_FALSE(d.aborted) << scans;
    const std::string reference = Djpeg(file);
    if (!reference.empty()) {
      EXPECT_EQ(RowsAsRGB(d.bitmap), PnmSamples(reference));
    }
  }
}

}  // namespace
