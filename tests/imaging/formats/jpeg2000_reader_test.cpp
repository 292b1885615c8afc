#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "imaging/core/color_conversion.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/core/icc_profile.h"
#include "imaging/core/temp_files.h"
#include "imaging/formats/jpeg2000_internal.h"
#include "imaging/core/view_globals.h"
#include "jpeg2000_test_support.h"
#include "platform/exceptions.h"
#include "tests/support/address_limit.h"
#include "tests/support/cpu_time.h"
#include "tests/support/read_calls.h"

namespace {

std::vector<std::string> AllFixtures() {
  std::vector<std::string> files;
  for (const char* ext : {".j2k", ".jp2"})
    for (const auto& n : FixtureNames("jpeg2000", ext)) files.push_back("jpeg2000/" + n + ext);
  return files;
}

// name.ext -> name_ext.ppm or .pgm
TPnm ReferenceOf(const std::string& file) {
  const std::string base = file.substr(0, file.size() - 4) + "_" + file.substr(file.size() - 3);
  const bool grey = file.find("/grey") != std::string::npos || file.find("/signed") != std::string::npos;
  return TPnm(ReadFixture(base + (grey ? ".pgm" : ".ppm")));
}

TEST(J2KReader, FixturesEqualTheReferenceDecoder) {
  const auto files = AllFixtures();
  ASSERT_EQ(files.size(), 19u);
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    TJ2KRead r(ReadFixture(file));
    ASSERT_FALSE(r.aborted);
    const TPnm ref = ReferenceOf(file);
    ASSERT_EQ(r.bitmap.GetWidth(), ref.width);
    ASSERT_EQ(r.bitmap.GetHeight(), ref.height);
    EXPECT_EQ(r.params.SamplesPerPixel, ref.channels);
    EXPECT_EQ(r.bitmap.GetPixelFormat(), kv24RGB);
    int64_t bad = -1;
    for (int32_t y = 0; y < ref.height && bad < 0; ++y)
      for (int32_t x = 0; x < ref.width && bad < 0; ++x) {
        uint8_t p[4];
        PixelRGBA(r.bitmap, x, y, p);
        const size_t i = (size_t(y) * ref.width + x) * ref.channels;
        for (int c = 0; c < 3; ++c)
          if (p[c] != ref.Reduced(ref.channels == 3 ? i + c : i)) bad = int64_t(y) * ref.width + x;
      }
    EXPECT_EQ(bad, -1);
  }
}

TEST(J2KReader, Parameters) {
  const struct {
    const char* file;
    int32_t bits, samples;
  } cases[] = {{"grey12.j2k", 12, 1}, {"signed.jp2", 11, 1}, {"rgb.jp2", 8, 3}, {"grey.j2k", 8, 1}};
  for (const auto& c : cases) {
    TJ2KRead r(ReadFixture(std::string("jpeg2000/") + c.file));
    EXPECT_EQ(r.params.BitsPerSample, c.bits) << c.file;
    EXPECT_EQ(r.params.SamplesPerPixel, c.samples) << c.file;
    EXPECT_EQ(r.params.Width, 70);
    EXPECT_EQ(r.params.Height, 46);
    EXPECT_EQ(r.params.DpiX, gDefaultDPIX);
  }
}

TEST(J2KReader, Detection) {
  TMemoryStream s;
  const struct {
    const char* file;
    bool jp2, j2k;
  } cases[] = {{"jpeg2000/rgb.jp2", true, false}, {"jpeg2000/rgb.j2k", false, true}, {"tga/im_rgb.tga", false, false}};
  for (const auto& c : cases) {
    FillStream(s, ReadFixture(c.file));
    EXPECT_EQ(J2KTryStreamJP2(s), c.jp2) << c.file;
    EXPECT_EQ(J2KTryStreamJ2K(s), c.j2k) << c.file;
    EXPECT_EQ(s.GetPosition(), 0);
  }
  const auto jp2 = ReadFixture("jpeg2000/rgb.jp2");
  FillStream(s, std::vector<uint8_t>(jp2.begin(), jp2.begin() + 11));
  EXPECT_FALSE(J2KTryStreamJP2(s));
  FillStream(s, {0xFF, 0x4F, 0xFF});
  EXPECT_FALSE(J2KTryStreamJ2K(s));
}

TEST(J2KReader, ReadsAfterJunkAtTheStreamPosition) {
  const auto jp2 = ReadFixture("jpeg2000/rgb.jp2");
  TMemoryStream s;
  std::vector<uint8_t> junk(500, 0x4F);
  s.Write(junk.data(), 500);
  s.Write(jp2.data(), int64_t(jp2.size()));
  s.SetPosition(500);
  TJ2KRead r;
  r.Read(s);
  EXPECT_FALSE(r.aborted);
  TJ2KRead plain(jp2);
  EXPECT_EQ(FirstDifference(r.bitmap, ExpectedRGBA(plain.bitmap)), -1);
}

TEST(J2KReader, PreviewLeavesTheBitmap) {
  TJ2KRead r;
  r.bitmap.Allocate(3, 2, kv24RGB);
  r.params.AllocColorMap(5);
  TMemoryStream s;
  FillStream(s, ReadFixture("jpeg2000/grey12.jp2"));
  r.Read(s, true);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.bitmap.GetWidth(), 3);
  EXPECT_EQ(r.params.Width, 70);
  EXPECT_EQ(r.params.BitsPerSample, 12);
  EXPECT_EQ(r.params.ColorMapCount, 0);
}

// Encodes an image made through the codec's own interface.
std::vector<uint8_t> Encode(opj_image_t* image, OPJ_CODEC_FORMAT format) {
  TMemoryStream out;
  TJ2KStreamContext context(out);
  TJ2KHandles h;
  h.image = image;
  h.codec = opj_create_compress(format);
  h.stream = J2KCreateStream(context, false);
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.numresolution = 2;
  p.tcp_numlayers = 1, p.tcp_rates[0] = 0, p.cp_disto_alloc = 1;
  const bool ok = opj_setup_encoder(h.codec, &p, h.image) && opj_start_compress(h.codec, h.image, h.stream) &&
                  opj_encode(h.codec, h.stream) && opj_end_compress(h.codec, h.stream);
  EXPECT_TRUE(ok);
  return StreamBytes(out);
}

opj_image_t* MakeImage(int n, const uint32_t* steps, OPJ_COLOR_SPACE space, uint32_t w, uint32_t h) {
  opj_image_cmptparm_t parts[3] = {};
  for (int i = 0; i < n; ++i) {
    parts[i].dx = parts[i].dy = steps[i];
    parts[i].w = (w + steps[i] - 1) / steps[i], parts[i].h = (h + steps[i] - 1) / steps[i];
    parts[i].prec = 8;
  }
  opj_image_t* image = opj_image_create(uint32_t(n), parts, space);
  image->x1 = w, image->y1 = h;
  for (int i = 0; i < n; ++i)
    for (uint32_t k = 0; k < parts[i].w * parts[i].h; ++k) image->comps[i].data[k] = OPJ_INT32((k * (37 + 50 * i)) % 256);
  return image;
}

TEST(J2KReader, SubsampledChromaCoversTwoByTwoBlocks) {
  const uint32_t steps[3] = {1, 2, 2};
  const auto bytes = Encode(MakeImage(3, steps, OPJ_CLRSPC_SYCC, 6, 4), OPJ_CODEC_JP2);
  TJ2KRead r(bytes);
  ASSERT_FALSE(r.aborted);
  const TJ2KChromaTables& t = J2KChromaTables();
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      const int Y = int((y * 6 + x) * 37 % 256), k = int(y / 2 * 3 + x / 2);
      const int cb = k * 87 % 256, cr = k * 137 % 256;
      uint8_t p[4];
      PixelRGBA(r.bitmap, int32_t(x), int32_t(y), p);
      EXPECT_EQ(p[0], std::clamp(Y + t.crToRed[cr], 0, 255)) << x << "," << y;
      EXPECT_EQ(p[1], std::clamp(Y + t.cbToGreen[cb] + t.crToGreen[cr], 0, 255)) << x << "," << y;
      EXPECT_EQ(p[2], std::clamp(Y + t.cbToBlue[cb], 0, 255)) << x << "," << y;
    }
}

TEST(J2KReader, ChromaTableRows) {
  const TJ2KChromaTables& t = J2KChromaTables();
  const struct {
    int c, r, b, rg, bg;
  } rows[] = {{0, -179, -227, 91, 44}, {1, -178, -225, 91, 44}, {128, 0, 0, 0, 0}, {255, 178, 225, -91, -44}};
  for (const auto& row : rows) {
    EXPECT_EQ(t.crToRed[row.c], row.r);
    EXPECT_EQ(t.cbToBlue[row.c], row.b);
    EXPECT_EQ(t.crToGreen[row.c], row.rg);
    EXPECT_EQ(t.cbToGreen[row.c], row.bg);
  }
}

TEST(J2KReader, RefusesWhatItCannotShow) {
  const uint32_t steps[3] = {1, 1, 1};
  // RGB declared with one component.
  EXPECT_TRUE(TJ2KRead(Encode(MakeImage(1, steps, OPJ_CLRSPC_SRGB, 4, 4), OPJ_CODEC_JP2)).aborted);
  // The colour box of a JP2 file names CMYK (12) or e-YCC (24).
  auto jp2 = ReadFixture("jpeg2000/rgb.jp2");
  const size_t colr = size_t(std::search(jp2.begin(), jp2.end(), "colr", "colr" + 4) - jp2.begin());
  ASSERT_EQ(jp2[colr + 10], 16);
  for (uint8_t space : {12, 24}) {
    jp2[colr + 10] = space;
    EXPECT_TRUE(TJ2KRead(jp2).aborted) << int(space);
  }
  // A bare stream of three equal components is RGB, one of one component grey.
  TJ2KRead rgb(Encode(MakeImage(3, steps, OPJ_CLRSPC_UNSPECIFIED, 4, 4), OPJ_CODEC_J2K));
  EXPECT_EQ(rgb.params.SamplesPerPixel, 3);
  uint8_t p[4];
  PixelRGBA(rgb.bitmap, 1, 0, p);
  EXPECT_EQ(p[0], 37);
  EXPECT_EQ(p[1], 87);
  EXPECT_EQ(p[2], 137);
  EXPECT_EQ(TJ2KRead(Encode(MakeImage(1, steps, OPJ_CLRSPC_UNSPECIFIED, 4, 4), OPJ_CODEC_J2K)).params.SamplesPerPixel, 1);
}

// The SIZ marker of a bare code stream starts at byte 2.
std::vector<uint8_t> Patched(std::vector<uint8_t> b, size_t at, std::initializer_list<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + int64_t(at));
  return b;
}

TEST(J2KReader, HostileHeadersChangeNothing) {
  const auto j2k = ReadFixture("jpeg2000/rgb.j2k");
  ASSERT_EQ(j2k[2], 0xFF);
  ASSERT_EQ(j2k[3], 0x51);
  const std::vector<std::vector<uint8_t>> cases = {
      Patched(std::vector<uint8_t>(j2k.begin(), j2k.begin() + 200), 8, {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60}),
      Patched(j2k, 8, {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60}),
      Patched(j2k, 42, {37}),  // precision 38
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TJ2KRead r;
    r.params.Width = -7;
    r.bitmap.Allocate(2, 2, kv24RGB);
    TMemoryStream s;
    FillStream(s, cases[i]);
    r.Read(s);
    EXPECT_TRUE(r.aborted) << i;
    EXPECT_EQ(r.params.Width, -7) << i;
    EXPECT_EQ(r.bitmap.GetWidth(), 2) << i;
  }
}

// Reads streams whose components are sub-sampled 255 times under an address-space limit of
// 1 GiB above what the process holds: their full-size rasters would need 10.8 GB and 3 GB.
void ReadSubsampledHugeImagesUnderAMemoryLimit(const std::vector<std::vector<uint8_t>>& streams) {
  if (!LimitAddressSpaceAbove(uint64_t(1) << 30)) _exit(3);
  for (const auto& bytes : streams) {
    TJ2KRead r;
    r.bitmap.Allocate(2, 2, kv24RGB);
    TMemoryStream s;
    FillStream(s, bytes);
    r.Read(s);
    if (!r.aborted || r.bitmap.GetWidth() != 2) _exit(4);
    if (r.progress.reason != "JPEG 2000 image is too large to decode") _exit(5);
  }
  _exit(0);
}

TEST(J2KReader, SubsampledComponentsOfAHugeImageAreRefusedBeforeDecoding) {
  const uint32_t steps[3] = {255, 255, 255};
  std::vector<std::vector<uint8_t>> streams = {
      Encode(MakeImage(1, steps, OPJ_CLRSPC_GRAY, 59926, 59926), OPJ_CODEC_J2K),
      Encode(MakeImage(3, steps, OPJ_CLRSPC_SRGB, 32000, 32000), OPJ_CODEC_JP2),
  };
  const size_t grayBytes = streams[0].size();
  EXPECT_LT(grayBytes, 65536u);
  EXPECT_EXIT(ReadSubsampledHugeImagesUnderAMemoryLimit(streams), ::testing::ExitedWithCode(0), "");
  // A preview gives the size without decoding anything.
  TJ2KRead preview(streams[0], true);
  EXPECT_TRUE(preview.aborted);
}

TEST(J2KReader, CutAndFlippedFilesFailCleanly) {
  for (const auto& file : AllFixtures()) {
    const auto bytes = ReadFixture(file);
    for (int k = 0; k < 16; ++k) {
      TJ2KRead cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + int64_t(bytes.size() * k / 16)));
      auto flipped = bytes;
      for (size_t i = 60 + size_t(k); i < flipped.size(); i += 97) flipped[i] ^= uint8_t(0x21 + k);
      TJ2KRead f(flipped);
    }
  }
}

TEST(J2KReader, TwoThreadsDecodeTheirOwnFiles) {
  const auto a = ReadFixture("jpeg2000/rgb_tiles.jp2"), b = ReadFixture("jpeg2000/grey12.j2k");
  TJ2KRead refA(a), refB(b);
  std::vector<uint8_t> gotA, gotB;
  auto run = [](const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
    for (int i = 0; i < 8; ++i) {
      TJ2KRead r(bytes);
      out = ExpectedRGBA(r.bitmap);
    }
  };
  std::thread ta(run, std::cref(a), std::ref(gotA)), tb(run, std::cref(b), std::ref(gotB));
  ta.join(), tb.join();
  EXPECT_EQ(gotA, ExpectedRGBA(refA.bitmap));
  EXPECT_EQ(gotB, ExpectedRGBA(refB.bitmap));
}

TEST(J2KReader, TemporaryStreamOwnsItsFile) {
  std::string name;
  {
    TKVTmpStream tmp;
    name = tmp.FullName;
    EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("kelvora", 0), 0u);
    EXPECT_EQ(std::filesystem::path(name).parent_path(), std::filesystem::path(KVTempDirectory()).parent_path());
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(std::filesystem::status(name).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    tmp.Write("abc", 3);
    tmp.SetPosition(0);
    char back[3];
    EXPECT_EQ(tmp.Read(back, 3), 3);
    TKVTmpStream other;
    EXPECT_NE(other.FullName, name);
  }
  EXPECT_FALSE(std::filesystem::exists(name));

  // A name taken between drawing and opening it: another one is drawn.
  std::string taken;
  KVSetTempFileOpenHook([&](const std::string& drawn) {
    if (!taken.empty()) return;
    taken = drawn;
    std::ofstream(drawn) << "someone else's";
  });
  {
    TKVTmpStream tmp;
    EXPECT_NE(tmp.FullName, taken);
    EXPECT_TRUE(std::filesystem::exists(tmp.FullName));
  }
  KVSetTempFileOpenHook({});
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(std::filesystem::file_size(taken), 14u);
  std::filesystem::remove(taken);
}

}  // namespace

namespace {

class TThrowingReadStream : public TMemoryStream {
public:
  int64_t Read(void* buffer, int64_t count) override {
    if (GetPosition() > 100) throw EReadError("cable pulled");
    return TMemoryStream::Read(buffer, count);
  }
};

TEST(J2KReader, CutStreamsFailAndStreamErrorsReachTheCaller) {
  const auto full = ReadFixture("jpeg2000/rgb_layers.j2k");
  TJ2KRead cut;
  cut.bitmap.Allocate(2, 2, kv24RGB);
  TMemoryStream part;
  FillStream(part, std::vector<uint8_t>(full.begin(), full.begin() + int64_t(full.size() * 3 / 4)));
  cut.Read(part);
  EXPECT_TRUE(cut.aborted);
  EXPECT_EQ(cut.bitmap.GetWidth(), 2);

  TThrowingReadStream s;
  s.Write(full.data(), int64_t(full.size()));
  s.SetPosition(0);
  TJ2KRead r;
  EXPECT_THROW(r.Read(s), EReadError);
  EXPECT_EQ(r.bitmap.GetWidth(), 0);
}

// Inputs the fuzzer kept: each fails or loads without touching memory it does not own.
TEST(J2KReader, KeptFuzzInputs) {
  const std::string dir = FixturePath("fuzz/jpeg2000");
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no kept inputs";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    TFileStream f(e.path().string(), fmOpenRead);
    TJ2KRead r;
    r.Read(f);
    if (!r.aborted) {
      EXPECT_EQ(r.bitmap.GetWidth(), r.params.Width) << e.path();
    }
  }
}

}  // namespace

namespace {

// Opacity components named by the file's channel definitions: the colours and the alpha channel
// equal opj_decompress's; marked premultiplied, the colours are divided by the alpha again.
TEST(J2KReader, OpacityBecomesTheAlphaChannel) {
  for (const char* name : {"rgba", "greya"}) {
    SCOPED_TRACE(name);
    const auto bytes = ReadFixture(std::string("jpeg2000/channels/") + name + ".jp2");
    const TPnm ref(ReadFixture(std::string("jpeg2000/channels/") + name + ".pnm"));
    ASSERT_EQ(ref.channels, name[0] == 'r' ? 4 : 2);
    auto premultiplied = bytes;
    const size_t cdef = size_t(std::search(premultiplied.begin(), premultiplied.end(), "cdef", "cdef" + 4) - premultiplied.begin());
    const size_t opacity = cdef + 4 + 2 + 6 * size_t(ref.channels - 1) + 3;  // type of the last channel
    ASSERT_EQ(premultiplied[opacity], 1);
    premultiplied[opacity] = 2;
    for (bool multiplied : {false, true}) {
      TJ2KRead r(multiplied ? premultiplied : bytes);
      ASSERT_FALSE(r.aborted);
      EXPECT_EQ(r.params.SamplesPerPixel, ref.channels - 1);
      ASSERT_TRUE(r.bitmap.GetHasAlphaChannel());
      TKVBitmap& alpha = *r.bitmap.GetAlphaChannel();
      int64_t bad = -1;
      for (int32_t y = 0; y < ref.height && bad < 0; ++y)
        for (int32_t x = 0; x < ref.width && bad < 0; ++x) {
          const size_t i = (size_t(y) * ref.width + x) * ref.channels;
          const uint32_t a = ref.samples[i + ref.channels - 1];
          uint8_t p[4];
          PixelRGBA(r.bitmap, x, y, p);
          for (int c = 0; c < 3; ++c) {
            uint32_t v = ref.samples[i + (ref.channels == 4 ? c : 0)];
            if (multiplied) v = a == 0 ? 0 : std::min<uint32_t>(255, (v * 255 + a / 2) / a);
            if (p[c] != v) bad = int64_t(y) * ref.width + x;
          }
          if (alpha.GetScanLine(y)[x] != a) bad = int64_t(y) * ref.width + x;
        }
      EXPECT_EQ(bad, -1) << multiplied;
    }
  }
  // Without channel definitions the fourth component stays unused.
  auto undefined = ReadFixture("jpeg2000/channels/rgba.jp2");
  std::copy_n("skip", 4, std::search(undefined.begin(), undefined.end(), "cdef", "cdef" + 4));
  TJ2KRead plain(undefined), defined(ReadFixture("jpeg2000/channels/rgba.jp2"));
  ASSERT_FALSE(plain.aborted);
  EXPECT_FALSE(plain.bitmap.GetHasAlphaChannel());
  EXPECT_EQ(FirstDifference(plain.bitmap, ExpectedRGBA(defined.bitmap), false), -1);
}

// A 4-bit grey image: 15 is white, every level v is v x 255 / 15.
TEST(J2KReader, NarrowSamplesSpanTheFullRange) {
  for (const char* name : {"grey4_j2k", "grey4_jp2"}) {
    SCOPED_TRACE(name);
    std::string file = std::string("jpeg2000/channels/") + name;
    file[file.size() - 4] = '.';
    TJ2KRead r(ReadFixture(file));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.BitsPerSample, 4);
    const TPnm ref(ReadFixture(std::string("jpeg2000/channels/") + name + ".pgm"));
    ASSERT_EQ(ref.maxval, 15);
    int64_t bad = -1;
    for (int32_t y = 0; y < ref.height && bad < 0; ++y)
      for (int32_t x = 0; x < ref.width && bad < 0; ++x) {
        uint8_t p[4];
        PixelRGBA(r.bitmap, x, y, p);
        if (p[0] != ref.samples[size_t(y) * ref.width + x] * 17) bad = int64_t(y) * ref.width + x;
      }
    EXPECT_EQ(bad, -1);
  }
}

// A restricted ICC profile becomes the input profile and, with colour management on, takes the
// colours to sRGB as ImageMagick does.
TEST(J2KReader, ColourProfilesAreApplied) {
  const bool enabled = kvgEnableCMS;
  kvgEnableCMS = true;
  for (const char* name : {"icc_rgb", "icc_grey"}) {
    SCOPED_TRACE(name);
    TJ2KRead r(ReadFixture(std::string("jpeg2000/channels/") + name + ".jp2"));
    ASSERT_FALSE(r.aborted);
    ASSERT_TRUE(r.params.InputICC && r.params.InputICC->IsValid());
    EXPECT_EQ(r.params.InputICC->ProfileData().size(), name[4] == 'r' ? 460u : 308u);
    EXPECT_EQ(r.params.SamplesPerPixel, name[4] == 'r' ? 3 : 1);
    const TPnm ref(ReadFixture(std::string("jpeg2000/channels/") + name + ".ppm"));
    int worst = 0;
    for (int32_t y = 0; y < ref.height; ++y)
      for (int32_t x = 0; x < ref.width; ++x) {
        uint8_t p[4];
        PixelRGBA(r.bitmap, x, y, p);
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(int(p[c]) - int(ref.samples[(size_t(y) * ref.width + x) * 3 + c])));
      }
    EXPECT_LE(worst, 2);
  }
  kvgEnableCMS = enabled;
}

// Colour boxes naming what the reader does not show fail with the reason, also in a preview.
TEST(J2KReader, ColourBoxesItCannotShowFail) {
  const auto rgb = ReadFixture("jpeg2000/rgb.jp2");
  const size_t colr = size_t(std::search(rgb.begin(), rgb.end(), "colr", "colr" + 4) - rgb.begin());
  auto patched = [&](size_t at, uint8_t v) {
    auto b = rgb;
    b[colr + at] = v;
    return b;
  };
  auto cmykProfile = ReadFixture("jpeg2000/channels/icc_rgb.jp2");
  const size_t icc = size_t(std::search(cmykProfile.begin(), cmykProfile.end(), "colr", "colr" + 4) - cmykProfile.begin()) + 7;
  std::copy_n("CMYK", 4, cmykProfile.begin() + int64_t(icc + 16));
  const struct {
    std::vector<uint8_t> file;
    const char* reason;
  } cases[] = {{patched(10, 20), "JPEG 2000 colour space 20 is not supported"},  // e-sRGB
               {patched(10, 21), "JPEG 2000 colour space 21 is not supported"},  // ROMM-RGB
               {patched(10, 14), "JPEG 2000 colour space 14 is not supported"},  // CIELab
               {patched(4, 3), "JPEG 2000 colour profile is not a grey or RGB profile"},  // method 3, 4 bytes
               {cmykProfile, "JPEG 2000 colour profile is not a grey or RGB profile"}};
  for (const auto& c : cases) {
    for (bool preview : {false, true}) {
      TJ2KRead r;
      r.params.Width = -7;
      TMemoryStream s;
      FillStream(s, c.file);
      r.Read(s, preview);
      EXPECT_TRUE(r.aborted) << c.reason;
      EXPECT_EQ(r.progress.reason, c.reason);
      EXPECT_EQ(r.params.Width, -7);
    }
  }
}

// Palettes (with and without channel definitions) and an sRGB profile of colour method 3 give
// what opj_decompress gives; the palette's precision and channels are the parameters.
TEST(J2KReader, PalettesAndProfilesOfMethodThreeEqualTheReferenceDecoder) {
  for (const char* name : {"palette", "palette_cdef", "icc_method3"}) {
    SCOPED_TRACE(name);
    const std::string base = std::string("jpeg2000/palette/") + name;
    for (bool preview : {true, false}) {
      TJ2KRead r(ReadFixture(base + ".jp2"), preview);
      ASSERT_FALSE(r.aborted);
      EXPECT_EQ(r.params.BitsPerSample, 8);
      EXPECT_EQ(r.params.SamplesPerPixel, 3);
      if (preview) continue;
      const TPnm ref(ReadFixture(base + ".ppm"));
      ASSERT_EQ(r.bitmap.GetWidth(), ref.width);
      ASSERT_EQ(r.bitmap.GetHeight(), ref.height);
      int64_t bad = -1;
      for (int32_t y = 0; y < ref.height && bad < 0; ++y)
        for (int32_t x = 0; x < ref.width && bad < 0; ++x) {
          uint8_t p[4];
          PixelRGBA(r.bitmap, x, y, p);
          const size_t i = (size_t(y) * ref.width + x) * 3;
          for (int c = 0; c < 3; ++c)
            if (p[c] != ref.samples[i + c]) bad = int64_t(y) * ref.width + x;
        }
      EXPECT_EQ(bad, -1);
      // method 3 keeps its profile as the input profile
      if (name[0] == 'i') EXPECT_TRUE(r.params.InputICC && r.params.InputICC->IsValid());
    }
  }
}

// Every level of 9- and 12-bit grey is v x 255 / (2^p - 1), rounded.
TEST(J2KReader, NineAndTwelveBitLevelsAreScaledAndRounded) {
  for (int bits : {9, 12}) {
    SCOPED_TRACE(bits);
    TJ2KRead r(ReadFixture("jpeg2000/levels/grey" + std::to_string(bits) + ".j2k"));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.BitsPerSample, bits);
    const int32_t width = r.bitmap.GetWidth(), max = (1 << bits) - 1;
    ASSERT_EQ(int64_t(width) * r.bitmap.GetHeight(), max + 1);
    for (int32_t v = 0; v <= max; ++v) {
      uint8_t p[4];
      PixelRGBA(r.bitmap, v % width, v / width, p);
      ASSERT_EQ(p[0], std::lround(v * 255.0 / max)) << v;
    }
  }
}

// A code stream of 255 x 257 tiles of one pixel, 141 bytes with 16 components and 102 with 3: the
// stream cannot hold a tile-part for each.
std::vector<uint8_t> TinyTilesStream(uint16_t components) {
  std::vector<uint8_t> b = {0xFF, 0x4F, 0xFF, 0x51};
  auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); };
  auto put32 = [&](uint32_t v) { put16(v >> 16), put16(v); };
  put16(38 + 3u * components), put16(0);
  for (uint32_t v : {255u, 257u, 0u, 0u, 1u, 1u, 0u, 0u}) put32(v);
  put16(components);
  for (uint16_t c = 0; c < components; ++c) b.insert(b.end(), {7, 1, 1});
  b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 0});  // COD
  b.insert(b.end(), {0xFF, 0x5C, 0, 19, 0x40});  // QCD, no quantisation
  b.insert(b.end(), 16, 0x48);
  b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0x93, 0xFF, 0xD9});  // SOT, SOD, EOC
  return b;
}

void ReadTinyTilesUnderAMemoryLimit(const std::vector<std::vector<uint8_t>>& streams) {
  if (!LimitAddressSpaceAbove(uint64_t(256) << 20)) _exit(3);
  for (const auto& bytes : streams)
    for (bool preview : {true, false}) {
      TJ2KRead r(bytes, preview);
      if (!r.aborted) _exit(4);
      if (r.progress.reason != "JPEG 2000 stream is too short for its tiles") _exit(5);
    }
  _exit(0);
}

TEST(J2KReader, MoreTilesThanTheStreamHoldsAreRefusedBeforeTheCodec) {
  const std::vector<std::vector<uint8_t>> streams = {TinyTilesStream(16), TinyTilesStream(3)};
  EXPECT_EQ(streams[0].size(), 141u);
  EXPECT_EQ(streams[1].size(), 102u);
  EXPECT_EXIT(ReadTinyTilesUnderAMemoryLimit(streams), ::testing::ExitedWithCode(0), "");
  // the same tiles in a JP2 file
  auto jp2 = ReadFixture("jpeg2000/rgb.jp2");
  const size_t code = size_t(std::search(jp2.begin(), jp2.end(), "jp2c", "jp2c" + 4) - jp2.begin()) + 4;
  jp2.resize(code);
  const auto j2k = TinyTilesStream(3);
  jp2.insert(jp2.end(), j2k.begin(), j2k.end());
  const uint32_t boxLength = uint32_t(j2k.size() + 8);
  for (int i = 0; i < 4; ++i) jp2[code - 8 + size_t(i)] = uint8_t(boxLength >> (24 - 8 * i));
  TJ2KRead r(jp2);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.progress.reason, "JPEG 2000 stream is too short for its tiles");
}

// A code stream of one grey tile (header only, or with an empty tile-part): its size, the
// decomposition levels, the precinct byte of every resolution (0: the default), and optionally a
// coding style of its own in the tile-part header; the code-block size byte (4: 64 x 64), and
// what comes before the coding style that sets the precincts (in the tile-part header with a
// style of its own): an unknown marker without a length, or a component's style without them.
// Then zero bytes after that unknown marker, the quality layers, zero bytes of packet data in
// the tile-part and comment bytes in the main header.
enum class TBefore { nothing, unknownMarker, componentStyle };
struct TGreyStream {
  uint32_t width, height;
  uint8_t levels = 5, precincts = 0;
  bool tilePart = false, tileStyle = false;
  uint8_t bits = 8, step = 1;  // the sample's precision and sub-sampling
  uint8_t blocks = 4;
  TBefore before = TBefore::nothing;
  uint32_t zeros = 0;
  uint16_t layers = 1;
  uint32_t packetData = 0, comments = 0;
  bool openEnd = false;  // the tile-part's length 0: it runs to the end of the code stream
  uint8_t fill = 0;      // of the packet data
};

std::vector<uint8_t> CodingStyle(const TGreyStream& g) {
  std::vector<uint8_t> b;
  if (g.before == TBefore::unknownMarker) b = {0xFF, 0x30, 0, 0};
  b.insert(b.end(), g.zeros, 0);
  if (g.before == TBefore::componentStyle) b = {0xFF, 0x53, 0, 9, 0, 0, g.levels, g.blocks, g.blocks, 0, 1};
  const std::vector<uint8_t> cod = {0xFF, 0x52, 0, uint8_t(12 + (g.precincts ? g.levels + 1 : 0)),
                                    uint8_t(g.precincts ? 1 : 0), 0, uint8_t(g.layers >> 8), uint8_t(g.layers),
                                    0, g.levels, g.blocks, g.blocks, 0, 1};
  b.insert(b.end(), cod.begin(), cod.end());
  if (g.precincts) b.insert(b.end(), size_t(g.levels) + 1, g.precincts);
  return b;
}

std::vector<uint8_t> GreyStream(const TGreyStream& g) {
  std::vector<uint8_t> b = {0xFF, 0x4F, 0xFF, 0x51};
  auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); };
  auto put32 = [&](uint32_t v) { put16(v >> 16), put16(v); };
  put16(41), put16(0);
  for (uint32_t v : {g.width, g.height, 0u, 0u, g.width, g.height, 0u, 0u}) put32(v);
  put16(1);
  b.insert(b.end(), {uint8_t(g.bits - 1), g.step, g.step});
  TGreyStream main = g;
  if (g.tileStyle) main.precincts = 0, main.before = TBefore::nothing;
  const auto cod = CodingStyle(main);
  b.insert(b.end(), cod.begin(), cod.end());
  b.insert(b.end(), {0xFF, 0x5C}), put16(uint32_t(4 + 3 * g.levels)), b.push_back(0x40);  // QCD, no quantisation
  b.insert(b.end(), size_t(3 * g.levels) + 1, 0x48);
  for (uint32_t left = g.comments; left > 0;) {  // COM segments of Latin text
    const uint32_t text = std::min<uint32_t>(left, 65000);
    b.insert(b.end(), {0xFF, 0x64}), put16(text + 4), put16(1), b.insert(b.end(), text, 'c');
    left -= text;
  }
  if (g.tilePart) {
    const auto own = g.tileStyle ? CodingStyle(g) : std::vector<uint8_t>();
    const uint32_t length = g.openEnd ? 0 : uint32_t(12 + own.size() + 2 + 1 + g.packetData);
    b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0}), put32(length), b.insert(b.end(), {0, 1});
    b.insert(b.end(), own.begin(), own.end());
    b.insert(b.end(), {0xFF, 0x93, 0});  // one empty packet
    b.insert(b.end(), g.packetData, g.fill);  // and more
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

const std::vector<uint8_t> kUnknownMarker = {0xFF, 0x30, 0, 0}, kCodingStyle = {0xFF, 0x52, 0, 12},
                           kStartOfTile = {0xFF, 0x90, 0, 10};

struct TRefusedStream {
  std::vector<uint8_t> bytes;
  std::string reason;
};

// Each stream refused with its reason within seconds of CPU time (a second by default).
void ReadRefusedUnderAMemoryLimit(const std::vector<TRefusedStream>& streams, double seconds = 1) {
  if (!LimitAddressSpaceAbove(uint64_t(256) << 20)) _exit(3);
  for (size_t i = 0; i < streams.size(); ++i) {
    const double before = CpuSeconds();
    TJ2KRead r(streams[i].bytes);
    if (!r.aborted || r.progress.reason != streams[i].reason || CpuSeconds() - before > seconds) {
      fprintf(stderr, "stream %zu: %s after %.2f s\n", i, r.aborted ? r.progress.reason.c_str() : "loaded",
              CpuSeconds() - before);
      _exit(int(4 + i));
    }
  }
  _exit(0);
}

// Streams of a few hundred bytes whose raster, or whose precincts and code-blocks, the codec
// would spend gigabytes on; they are refused before it sets anything up.
TEST(J2KReader, StreamsAreBoundedByWhatTheirBytesCarry) {
  const std::string large = "JPEG 2000 image is too large to decode";
  const std::string precincts = "JPEG 2000 stream is too short for its precincts";
  const std::string blocks = "JPEG 2000 stream is too short for its code-blocks";
  const std::vector<TRefusedStream> streams = {
      {GreyStream({17000, 17000, 0, 0, true}), large},  // 70,000 code-blocks, 4.4 GB of raster
      {GreyStream({7000, 7000, 0, 0, true}), large},
      {GreyStream({10000, 10000, 5, 0, true, false, 1, 1}), large},  // one-bit
      {GreyStream({2048, 2048, 5, 0x11, true}), precincts},
      {GreyStream({4096, 4096, 32, 0x11, true}), precincts},
      // a raster within the allowance, precincts past it; the same set by the tile-part only
      {GreyStream({1024, 1024, 5, 0x11, true}), precincts},
      {GreyStream({1024, 1024, 5, 0x11, true, true}), precincts},
      // one-bit pixels sampled 255 times: a small raster, but its row is a gigabyte to map and fill
      {GreyStream({271184882, 3, 5, 0, true, false, 1, 255}), large},
      // the styles as the codec reads them: past an unknown marker without a length, and a
      // coding style after a component's own, which it replaces (in the main header and in the
      // tile-part's)
      {GreyStream({2048, 2048, 5, 0x11, true, false, 8, 1, 4, TBefore::unknownMarker}), precincts},
      {GreyStream({2048, 2048, 5, 0x11, true, false, 8, 1, 4, TBefore::componentStyle}), precincts},
      {GreyStream({2048, 2048, 5, 0x11, true, true, 8, 1, 4, TBefore::componentStyle}), precincts},
      {GreyStream({4096, 4096, 32, 0x11, true, false, 8, 1, 4, TBefore::unknownMarker}), precincts},
      // 4 x 4 code-blocks: a million of them in 160 bytes; 4 million in a few hundred, whose
      // raster alone is past what they pay for
      {GreyStream({4096, 4096, 5, 0, true, false, 8, 1, 0}), blocks},
      {GreyStream({8192, 8192, 5, 0, true, false, 8, 1, 0}), large},
  };
  EXPECT_EQ(streams[0].bytes.size(), 82u);
  EXPECT_EQ(streams[1].bytes.size(), 82u);
  EXPECT_EQ(streams[2].bytes.size(), 97u);
  for (const auto& s : streams) EXPECT_LT(s.bytes.size(), 300u);
  EXPECT_EXIT(ReadRefusedUnderAMemoryLimit(streams), ::testing::ExitedWithCode(0), "");

  // the largest ordinary kinds: a 16 x 16 precinct grid, a tile of 2048 x 2048 in few bytes
  for (const TGreyStream& g : {TGreyStream{256, 256, 5, 0x44, true}, TGreyStream{2048, 2048, 5, 0, true}}) {
    TJ2KRead r(GreyStream(g));
    EXPECT_FALSE(r.aborted) << g.width << " " << r.progress.reason;
    EXPECT_EQ(r.bitmap.GetWidth(), int32_t(g.width));
  }
  TJ2KRead blank(ReadFixture("jpeg2000/blank/page600.j2k"));
  ASSERT_FALSE(blank.aborted) << blank.progress.reason;
  ASSERT_EQ(blank.bitmap.GetWidth(), 5100);
  ASSERT_EQ(blank.bitmap.GetHeight(), 6600);
  for (int32_t y : {0, 3300, 6599}) {
    const uint8_t* row = blank.bitmap.GetScanLine(y);
    EXPECT_EQ(std::count(row, row + 5100 * 3, uint8_t(255)), 5100 * 3) << y;
  }
  // a blank one-bit 600-dpi page in under 100 bytes
  const TGreyStream oneBitPage{5100, 6600, 5, 0, true, false, 1, 1};
  EXPECT_LT(GreyStream(oneBitPage).size(), 100u);
  TJ2KRead oneBit(GreyStream(oneBitPage));
  EXPECT_FALSE(oneBit.aborted) << oneBit.progress.reason;
  EXPECT_EQ(oneBit.bitmap.GetHeight(), 6600);
  // blank 1200-dpi pages of a few hundred bytes are refused, in a preview too
  for (const char* name : {"page1200", "a3_1200", "page1200_1bit"})
    for (bool preview : {true, false}) {
      TJ2KRead page(ReadFixture(std::string("jpeg2000/blank/") + name + ".j2k"), preview);
      EXPECT_TRUE(page.aborted) << name;
      EXPECT_EQ(page.progress.reason, large) << name;
    }
}

// The header of a 24-megapixel RGB photograph compressed 2000:1 (36 KB) with 5 levels: its
// code-block size byte (4: 64 x 64), precinct byte (0: the default) and tile side, and its
// tile-parts with their share of the data (zero bytes here).
struct TPhoto {
  uint8_t blocks = 4, precincts = 0;
  uint32_t tile = 0;  // 0: one tile
  uint32_t data = 6000 * 4000 * 3 / 2000;
  bool halving = false;  // the precincts halve at each lower resolution, down to 1 x 1
  uint32_t width = 6000, height = 4000;
};

std::vector<uint8_t> PhotoStream(const TPhoto& p) {
  std::vector<uint8_t> b = {0xFF, 0x4F, 0xFF, 0x51};
  auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); };
  auto put32 = [&](uint32_t v) { put16(v >> 16), put16(v); };
  const uint32_t tileWidth = p.tile ? p.tile : p.width, tileHeight = p.tile ? p.tile : p.height;
  put16(47), put16(0);
  for (uint32_t v : {p.width, p.height, 0u, 0u, tileWidth, tileHeight, 0u, 0u}) put32(v);
  put16(3);
  for (int c = 0; c < 3; ++c) b.insert(b.end(), {7, 1, 1});
  b.insert(b.end(), {0xFF, 0x52, 0, uint8_t(p.precincts ? 18 : 12), uint8_t(p.precincts ? 1 : 0), 0, 0, 1, 1, 5,
                     p.blocks, p.blocks, 0, 0});  // COD
  for (int r = 0; p.precincts && r < 6; ++r) b.push_back(p.halving ? uint8_t(r * 0x11) : p.precincts);
  b.insert(b.end(), {0xFF, 0x5C, 0, 19, 0x40});
  b.insert(b.end(), 16, 0x48);
  const uint32_t tiles = ((p.width + tileWidth - 1) / tileWidth) * ((p.height + tileHeight - 1) / tileHeight);
  for (uint32_t t = 0; t < tiles; ++t) {
    const uint32_t data = p.data / tiles + (t == 0 ? p.data % tiles : 0);
    b.insert(b.end(), {0xFF, 0x90, 0, 10}), put16(t), put32(14 + data), b.insert(b.end(), {0, 1, 0xFF, 0x93});
    b.insert(b.end(), data, 0x5A);
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// The photograph passes the bounds with 64 x 64, 16 x 16 and 32 x 32 code-blocks, with 32 x 32
// precincts (also of 8 x 8 code-blocks) and in 64 x 64 tiles, read for its parameters; a
// kilobyte of data is not enough.
// With precincts of 32 x 32 halving at each lower resolution, as encoders set them, its 423,000
// precincts and 1.1 million code-blocks each have a byte of packet data.
TEST(J2KReader, APhotographAtTwoThousandToOnePassesTheBound) {
  for (const TPhoto& p : {TPhoto{}, TPhoto{2}, TPhoto{3}, TPhoto{4, 0x55}, TPhoto{1, 0x55}, TPhoto{4, 0, 64},
                          TPhoto{4, 0x55, 0, 423000, true}}) {
    SCOPED_TRACE(std::to_string(p.blocks) + " " + std::to_string(p.precincts) + " " + std::to_string(p.tile));
    TJ2KRead photo(PhotoStream(p), true);
    EXPECT_FALSE(photo.aborted) << photo.progress.reason;
    EXPECT_EQ(photo.params.Width, 6000);
    EXPECT_EQ(photo.params.SamplesPerPixel, 3);
  }
  TJ2KRead cut(PhotoStream(TPhoto{4, 0, 0, 1000}), true);
  EXPECT_TRUE(cut.aborted);
  EXPECT_EQ(cut.progress.reason, "JPEG 2000 image is too large to decode");
}

// Zero bytes of packet data pay for packets, not for the raster or what the codec sets up for every precinct
// and code-block: that is held to the picture. Comments pay for nothing.
TEST(J2KReader, PrecinctsAndCodeBlocksAreHeldToThePicture) {
  const std::string precincts = "JPEG 2000 stream is too short for its precincts";
  TGreyStream twoByTwo{2048, 2048, 5, 0x11, true};
  twoByTwo.packetData = 360 << 10;
  TGreyStream fourByFour{8192, 8192, 5, 0, true};
  fourByFour.blocks = 0;
  fourByFour.packetData = 270 << 10;
  TGreyStream layered{256, 256, 5, 0x22, true};  // 5,460 precincts in 64 layers: 349,440 packets
  layered.layers = 64;
  layered.comments = 400 << 10;
  const std::vector<TRefusedStream> streams = {
      {GreyStream(twoByTwo), precincts},
      {GreyStream(fourByFour), "JPEG 2000 image is too large to decode"},
      {GreyStream(layered), precincts},
  };
  EXPECT_EXIT(ReadRefusedUnderAMemoryLimit(streams), ::testing::ExitedWithCode(0), "");
  // the layers with packet data for them load
  layered.comments = 0;
  layered.packetData = 100 << 10;
  TJ2KRead r(GreyStream(layered));
  EXPECT_FALSE(r.aborted) << r.progress.reason;
  EXPECT_EQ(r.bitmap.GetWidth(), 256);
  // A million 4 x 4 code-blocks (400 MB) that half a megabyte of packet data pays for; past the
  // ceiling no bytes would pay for them.
  TGreyStream backed{4096, 4096, 5, 0, true};
  backed.blocks = 0;
  backed.packetData = 512 << 10;
  backed.fill = 0x5A;
  TJ2KRead paid(GreyStream(backed), true);
  EXPECT_FALSE(paid.aborted) << paid.progress.reason;
  EXPECT_EQ(paid.params.Width, 4096);
  const int64_t ceiling = KVRasterCeiling();
  KVSetRasterCeiling(int64_t(256) << 20);
  TJ2KRead capped(GreyStream(backed), true);
  KVSetRasterCeiling(ceiling);
  EXPECT_TRUE(capped.aborted);
  EXPECT_EQ(capped.progress.reason, "JPEG 2000 code-blocks need more memory than the picture allows");
}

// A picture that the raster's share of a few kilobytes pays for gets little more than its
// raster: its code-blocks are paid by what the bytes buy, not by the picture's allowance again.
// 16000 x 16000 grey in 40 KB and 8192 x 8192 RGB in 20 KB, with 8 x 8 code-blocks.
TEST(J2KReader, FewBytesPayForTheRasterButNotForCodeBlocksBeyondIt) {
  const std::string blocks = "JPEG 2000 stream is too short for its code-blocks";
  TGreyStream grey{16000, 16000, 5, 0, true};
  grey.blocks = 1;
  grey.packetData = 40 << 10;
  grey.fill = 0x5A;
  const std::vector<TRefusedStream> streams = {
      {GreyStream(grey), blocks},
      {PhotoStream(TPhoto{1, 0, 0, 20 << 10, false, 8192, 8192}), blocks},
  };
  EXPECT_EXIT(ReadRefusedUnderAMemoryLimit(streams), ::testing::ExitedWithCode(0), "");
  for (const TRefusedStream& s : streams) {
    TJ2KRead preview(s.bytes, true);
    EXPECT_TRUE(preview.aborted);
    EXPECT_EQ(preview.progress.reason, s.reason);
  }
}

// Past an unknown marker the walk looks for the next known one through the stream's bytes read
// in blocks: 2 MiB of zeros cost a few dozen reads, and a coding style after 1 MiB of them is
// still found.
TEST(J2KReader, TheHeaderWalkReadsTheStreamInBlocks) {
  TGreyStream late{2048, 2048, 5, 0x11, false, false, 8, 1, 4, TBefore::unknownMarker};
  late.zeros = 1 << 20;
  TGreyStream none = late;
  none.zeros = 2 << 20;
  std::vector<uint8_t> noStyle = GreyStream(none);
  noStyle.resize(2 + 2 + 41 + 4 + none.zeros);  // SOC, SIZ, the marker and the zeros
  const std::vector<TRefusedStream> streams = {
      {noStyle, "JPEG 2000 data cannot be decoded"},
      {GreyStream(late), "JPEG 2000 stream is too short for its precincts"},
  };
  EXPECT_EXIT(ReadRefusedUnderAMemoryLimit(streams), ::testing::ExitedWithCode(0), "");
  for (const TRefusedStream& s : streams) {
    TCountingStream stream;
    FillStream(stream, s.bytes);
    TJ2KRead r;
    r.Read(stream);
    EXPECT_EQ(r.progress.reason, s.reason);
    EXPECT_LT(stream.Reads, 64);
  }
}

// Segments the walk of the headers must pass as the codec does: a comment and an unknown
// marker before the coding style, a component's style equal to it after it.
TEST(J2KReader, CommentsAndComponentStylesAroundTheCodingStyleDecodeAsBefore) {
  const auto j2k = ReadFixture("jpeg2000/rgb.j2k");
  const size_t cod = size_t(std::search(j2k.begin(), j2k.end(), kCodingStyle.begin(), kCodingStyle.end()) - j2k.begin());
  ASSERT_LT(cod, j2k.size());
  const size_t codLength = size_t(j2k[cod + 2] << 8 | j2k[cod + 3]);
  ASSERT_EQ(codLength, 12u);  // no precincts of its own
  std::vector<uint8_t> coc = {0xFF, 0x53, 0, 9, 1, 0};
  coc.insert(coc.end(), j2k.begin() + int64_t(cod + 9), j2k.begin() + int64_t(cod + 14));  // SPcod
  const std::vector<uint8_t> com = {0xFF, 0x64, 0, 9, 0, 1, 'n', 'o', 't', 'e', '!'};
  auto edited = j2k;
  edited.insert(edited.begin() + int64_t(cod + 2 + codLength), coc.begin(), coc.end());
  edited.insert(edited.begin() + int64_t(cod), kUnknownMarker.begin(), kUnknownMarker.end());
  edited.insert(edited.begin() + int64_t(cod), com.begin(), com.end());
  TJ2KRead plain(j2k), r(edited);
  ASSERT_FALSE(r.aborted) << r.progress.reason;
  EXPECT_EQ(ExpectedRGBA(r.bitmap), ExpectedRGBA(plain.bitmap));
}

// The JP2 file up to its code-stream box, followed by empty boxes and that box; with tinyTiles,
// its image header describes TinyTilesStream(tinyTiles).
std::vector<uint8_t> Jp2Around(const std::vector<uint8_t>& codeStream, uint32_t boxLength, int freeBoxes,
                               uint16_t tinyTiles = 0) {
  auto jp2 = ReadFixture("jpeg2000/rgb.jp2");
  jp2.resize(size_t(std::search(jp2.begin(), jp2.end(), "jp2c", "jp2c" + 4) - jp2.begin()) - 4);
  if (tinyTiles) {  // height 257, width 255, the components
    const size_t ihdr = size_t(std::search(jp2.begin(), jp2.end(), "ihdr", "ihdr" + 4) - jp2.begin()) + 4;
    const uint8_t header[10] = {0, 0, 1, 1, 0, 0, 0, 255, uint8_t(tinyTiles >> 8), uint8_t(tinyTiles)};
    std::copy(header, header + 10, jp2.begin() + int64_t(ihdr));
  }
  for (int i = 0; i < freeBoxes; ++i) jp2.insert(jp2.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  for (int i = 0; i < 4; ++i) jp2.push_back(uint8_t(boxLength >> (24 - 8 * i)));
  jp2.insert(jp2.end(), {'j', 'p', '2', 'c'});
  jp2.insert(jp2.end(), codeStream.begin(), codeStream.end());
  return jp2;
}

// The code stream is found as the codec finds it: a box running past the file is read to its
// end, after any number of boxes; a file without one is refused.
TEST(J2KReader, CodeStreamIsFoundAsTheCodecFindsIt) {
  const std::string tiles = "JPEG 2000 stream is too short for its tiles";
  std::vector<TRefusedStream> streams = {
      {Jp2Around(TinyTilesStream(16), 0x7FFFFFF0, 0, 16), tiles},
      {Jp2Around(TinyTilesStream(3), 0, 300, 3), tiles},
      {Jp2Around({}, 8, 0), "JPEG 2000 file holds no code stream"},
  };
  streams.back().bytes.resize(streams.back().bytes.size() - 8);  // no code-stream box at all
  EXPECT_LT(streams[0].bytes.size(), 256u);
  EXPECT_EXIT(ReadRefusedUnderAMemoryLimit(streams), ::testing::ExitedWithCode(0), "");

  const auto jp2 = ReadFixture("jpeg2000/rgb.jp2");
  const auto code = ReadFixture("jpeg2000/rgb.j2k");
  TJ2KRead whole(jp2);
  ASSERT_FALSE(whole.aborted);
  for (const auto& file : {Jp2Around(code, 0, 0), Jp2Around(code, 0x7FFFFFF0, 0), Jp2Around(code, 0, 300)}) {
    TJ2KRead r(file);
    ASSERT_FALSE(r.aborted) << r.progress.reason;
    EXPECT_EQ(ExpectedRGBA(r.bitmap), ExpectedRGBA(whole.bitmap));
  }
  TJ2KRead cut(std::vector<uint8_t>(jp2.begin(), jp2.end() - int64_t(code.size())));
  EXPECT_TRUE(cut.aborted);
}

std::vector<uint8_t> Jp2Box(const char (&type)[5], const std::vector<uint8_t>& content) {
  const uint32_t length = uint32_t(content.size() + 8);
  std::vector<uint8_t> b = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

// The image header and grey colour box of a JP2 file of one 8-bit component.
std::vector<uint8_t> GreyImageHeader(uint32_t width, uint32_t height) {
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {height, width}) ihdr.insert(ihdr.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  ihdr.insert(ihdr.end(), {0, 1, 7, 7, 0, 0});
  auto header = Jp2Box("ihdr", ihdr);
  const auto colour = Jp2Box("colr", {1, 0, 0, 0, 0, 0, 17});
  header.insert(header.end(), colour.begin(), colour.end());
  return header;
}

// A tile-part of length 0 runs to the end of its code-stream box: a box after it is not packet
// data and pays for nothing. 16000 x 16000 grey in a few bytes, followed by 40 KB of free box.
TEST(J2KReader, BoxesAfterTheCodeStreamPayForNothing) {
  TGreyStream huge{16000, 16000, 5, 0, true};
  huge.openEnd = true;
  auto padded = Jp2Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  for (const auto& box : {Jp2Box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}),
                          Jp2Box("jp2h", GreyImageHeader(16000, 16000)), Jp2Box("jp2c", GreyStream(huge)),
                          Jp2Box("free", std::vector<uint8_t>(40 << 10, 0))})
    padded.insert(padded.end(), box.begin(), box.end());
  const std::string large = "JPEG 2000 image is too large to decode";
  EXPECT_EXIT(ReadRefusedUnderAMemoryLimit({{padded, large}}), ::testing::ExitedWithCode(0), "");
  TJ2KRead preview(padded, true);
  EXPECT_TRUE(preview.aborted);
  EXPECT_EQ(preview.progress.reason, large);

  // An XML box after an ordinary code stream, and after one whose tile-part has length 0.
  const auto rgb = ReadFixture("jpeg2000/rgb.j2k");
  auto open = rgb;
  const size_t sot = size_t(std::search(open.begin(), open.end(), kStartOfTile.begin(), kStartOfTile.end()) - open.begin());
  ASSERT_LT(sot, open.size());
  std::fill_n(open.begin() + int64_t(sot + 6), 4, 0);
  const std::string xml = "<?xml version=\"1.0\"?><note>kept</note>";
  TJ2KRead whole(ReadFixture("jpeg2000/rgb.jp2"));
  for (const auto& code : {rgb, open}) {
    auto file = Jp2Around(code, uint32_t(code.size() + 8), 0);
    const auto box = Jp2Box("xml ", std::vector<uint8_t>(xml.begin(), xml.end()));
    file.insert(file.end(), box.begin(), box.end());
    TJ2KRead r(file);
    ASSERT_FALSE(r.aborted) << r.progress.reason;
    EXPECT_EQ(ExpectedRGBA(r.bitmap), ExpectedRGBA(whole.bitmap));
  }
}

// Empty packets and bytes past the end-of-stream marker carry no picture: they pay for packets,
// not for the raster or the code-blocks. A megabyte of empty packets for 8192 x 8192 grey in
// 4 x 4 code-blocks; 16000 x 16000 grey whose tile-part runs to the end of a code-stream box of
// length 0, or of one past the end of the file, with 40 KB after its end marker.
TEST(J2KReader, EmptyPacketsAndBytesAfterTheEndMarkerPayForNothing) {
  const std::string large = "JPEG 2000 image is too large to decode";
  TGreyStream empty{8192, 8192, 5, 0, true};
  empty.blocks = 0;
  empty.packetData = 1 << 20;
  TGreyStream huge{16000, 16000, 5, 0, true};
  huge.openEnd = true;
  auto jp2 = [&](uint32_t boxLength, uint8_t trailing) {
    auto file = Jp2Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    for (const auto& box : {Jp2Box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}),
                            Jp2Box("jp2h", GreyImageHeader(16000, 16000))})
      file.insert(file.end(), box.begin(), box.end());
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(boxLength >> (24 - 8 * i)));
    file.insert(file.end(), {'j', 'p', '2', 'c'});
    const auto code = GreyStream(huge);
    file.insert(file.end(), code.begin(), code.end());
    file.insert(file.end(), 40 << 10, trailing);
    return file;
  };
  const std::vector<TRefusedStream> streams = {
      {GreyStream(empty), large},
      {jp2(0, 0), large},
      {jp2(0, 'x'), large},
      {jp2(0x7FFFFFF0, 'x'), large},
  };
  EXPECT_EXIT(ReadRefusedUnderAMemoryLimit(streams), ::testing::ExitedWithCode(0), "");
}

}  // namespace
