// The processing-dialog settings: the 221-byte block, files and the text keys.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/processing/dialog_params.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tests/support/comma_locale.h"

namespace {

// The defaults as packed by '<11i9ii3B3B3B3B4i3Bxi?3x4id?3x3i?3x2i4xdd2i4i?'.
const char* const kDefaultsHex =
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000010000000000000000000000000000000000000000000000000000ff"
    "ffff000000ffffff00000000000000009600000096000000ffffff0000000000010000000000000000000000"
    "9600000096000000333333333333fb3f010000000a0000000a00000000000000000000000000000001000000"
    "000000000000000000000000000000000000f03f0100000004000000ffffffffffffffffffffffffffffffff"
    "01";

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Reads two digits per byte; the loop condition drops a lone digit at the end.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Serialises the record to bytes, so a test can compare all stored fields and gap bytes at once.
// The bytes are copied out before the local stream is destroyed.
std::vector<uint8_t> Saved(const TIPDialogParams& params) {
  TMemoryStream stream;
  params.SaveToStream(stream);
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(data, data + stream.GetSize());
}

// Takes the bytes by value, which gives a writable buffer that outlives the local stream pointing
// at it.
void Load(TIPDialogParams& params, std::vector<uint8_t> bytes) {
  TCustomMemoryStream stream;
  stream.SetPointer(bytes.data(), int64_t(bytes.size()));
  params.LoadFromStream(stream);
}

std::string TempFile(const std::string& name) { return ::testing::TempDir() + "/" + name; }

}  // namespace

TEST(DialogParams, FreshRecordSavesThePackedDefaults) {
  EXPECT_EQ(Saved(TIPDialogParams()), FromHex(kDefaultsHex));
}

TEST(DialogParams, LoadKeepsGapBytesAndShortStreamsChangeOnlyWhatTheyCover) {
  std::vector<uint8_t> block = FromHex(kDefaultsHex);
  // These offsets lie between fields and belong to none. Giving them non-zero marks, such as 0xA3
  // at offset 115, shows that loading keeps them and saving writes them back.
  for (int gap : {115, 121, 122, 123, 149, 165, 176, 179}) block[gap] = uint8_t(0xA0 + gap % 16);
  block[0] = 7;         // contrast
  block[120] = 5;       // bump automatic: any non-zero byte is true
  block[164] = 0x80;    // wave reflective
  TIPDialogParams params;
  Load(params, block);
  EXPECT_EQ(params.Contrast, 7);
  EXPECT_TRUE(params.BumpAuto);
  EXPECT_TRUE(params.WaveReflect);
  std::vector<uint8_t> expected = block;
  // A flag does not keep its original byte: 5 and 0x80 both load as true and are saved as 1.
  expected[120] = 1;
  expected[164] = 1;
  EXPECT_EQ(Saved(params), expected);

  // 100 bytes of 0x11 over a record whose later fields were changed.
  TIPDialogParams partial;
  // Gamma and the bump source are stored beyond byte 100, so the short stream below must not reach
  // them. Neither new value is a default, so a reset would be noticed too.
  partial.Gamma = 2.5;
  partial.BumpSrc = 42;
  Load(partial, std::vector<uint8_t>(100, 0x11));
  const std::vector<uint8_t> saved = Saved(partial);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(saved[i], 0x11) << i;
  EXPECT_EQ(partial.Contrast, 0x11111111);
  EXPECT_EQ(partial.BumpSrc, 42);
  EXPECT_EQ(partial.Gamma, 2.5);
  // This field was never set by the test, so it must still have its default.
  EXPECT_EQ(partial.FftLeft, -1);
}

TEST(DialogParams, FilesRoundTripAndAMissingFileRaisesLeavingTheRecord) {
  TIPDialogParams written;
  // One double, one filter cell and one colour are changed, so the file has to carry more than a
  // block of defaults.
  written.LensRef = 2.25;
  written.UserFilter.Values[2][1] = -9;
  written.EqUp = TRGB{1, 2, 3};
  const std::string path = TempFile("dialog_params.bin");
  written.SaveToFile(path);
  TIPDialogParams read;
  read.LoadFromFile(path);
  EXPECT_EQ(Saved(read), Saved(written));

  TIPDialogParams untouched;
  // A value that is not the default tells an untouched record from one that was reset before the
  // open failed.
  untouched.Contrast = 33;
  EXPECT_THROW(untouched.LoadFromFile(TempFile("no_such_params.bin")), EFOpenError);
  EXPECT_EQ(untouched.Contrast, 33);
  EXPECT_THROW(written.SaveToFile(TempFile("no_such_folder/params.bin")), EFCreateError);
}

TEST(DialogParams, GetPropertyByKey) {
  TIPDialogParams params;
  // Two digits after USERFILTER_VALUES select row and column, so 21 reads Values[2][1]. No digits
  // at all means cell 0, 0. A single digit, or a column past 2, is not a valid key.
  params.UserFilter.Values[0][0] = 4;
  params.UserFilter.Values[2][1] = 8;
  // The text form is red, green, blue while the record stores blue first, so this colour reads as
  // 1,2,3.
  params.ThresholdDown = TRGB{3, 2, 1};  // blue, green, red
  const struct {
    const char* key;
    const char* text;
  } cases[] = {
      {"fft_left", "-1"},
      {"LENS_REF", "1.7"},
      {"EQUALIZATION_EQUP", "255,255,255"},
      {"equalization_thresholddown", "1,2,3"},
      {"BUMPMAP_AUTO", "1"},
      {"WAVE_REFLECT", "0"},
      {"GAMMACORRECTION_VALUE", "1"},
      {"LENS_\tW\x7f" "IDTH\n", "150"},
      {"USERFILTER_VALUES", "4"},
      {"USERFILTER_VALUES21", "8"},
      {"USERFILTER_VALUESx1", "0"},  // a non-digit row counts as 0
      {"USERFILTER_VALUES3", "INVALID PROPERTY"},
      {"USERFILTER_VALUES09", "INVALID PROPERTY"},
      {"USERFILTER_DIVISOR", "0"},
      {"NO_SUCH_KEY", "INVALID PROPERTY"},
  };
  // Keys are matched without regard to case, and control characters in them are skipped, so the
  // broken-up LENS_WIDTH key still finds its field.
  for (const auto& c : cases) EXPECT_EQ(params.GetProperty(c.key), c.text) << c.key;
}

TEST(DialogParams, SetPropertyByKey) {
  // Must be in force before the first conversion below. Under a comma locale the standard C
  // functions would stop at the dot in 12.25 and would print 12,25.
  ScopedCommaLocale comma;  // the texts never follow the locale
  // Bad text has a result that depends on the field: the lens refraction gives 1.7, while the
  // angle and the gamma give 0. A colour with a missing part or one above 255 becomes black as a
  // whole. The literal "2\x01" "7" is split because \x017 would be read as a single escape.
  const struct {
    const char* key;
    const char* value;
    const char* expected;
  } cases[] = {
      {"ROTATE_ANGLE", "12,5", "12.5"},
      {"ROTATE_ANGLE", "12.25", "12.25"},
      {"ROTATE_ANGLE", "x", "0"},
      {"LENS_REF", "none", "1.7"},
      {"GAMMACORRECTION_VALUE", "", "0"},
      {"bumpmap_auto", "true", "1"},
      {"BUMPMAP_AUTO", "t", "1"},
      {"LENS_AUTO", "yes", "0"},
      {"WAVE_PHASE", "a", "0"},
      {"WAVE_PHASE", "2\x01" "7", "27"},
      {"BUMPMAP_COL", " 1 , 2 ,3", "1,2,3"},
      {"BUMPMAP_COL", "1,2", "0,0,0"},
      {"BUMPMAP_COL", "1,2,300", "0,0,0"},
      {"USERFILTER_DIVISOR", "-7", "-7"},
  };
  for (const auto& c : cases) {
    TIPDialogParams params;
    // The marker colour is neither black nor any expected value, so a rejected text that writes
    // 0,0,0 can be told from one that writes nothing.
    params.BumpColour = TRGB{9, 9, 9};
    params.SetProperty(c.key, c.value);
    EXPECT_EQ(params.GetProperty(c.key), c.expected) << c.key << " := " << c.value;
  }
  // Checks the stored bytes directly. Reading back as text would miss red and blue being swapped
  // in both directions.
  TIPDialogParams red;
  red.SetProperty("BUMPMAP_COL", " 1 , 2 ,3");
  EXPECT_EQ(red.BumpColour, (TRGB{3, 2, 1}));
}

TEST(DialogParams, FilterCellsAndUnknownKeysChangeOnlyWhatTheyAddress) {
  const std::vector<uint8_t> fresh = Saved(TIPDialogParams());
  TIPDialogParams params;
  params.SetProperty("USERFILTER_VALUES11", "5");
  std::vector<uint8_t> expected = fresh;
  // The filter starts at byte 44 with four bytes per cell, row by row. Cell 1, 1 is number 4, so
  // its low byte is at 44 + 16 = 60.
  expected[44 + 4 * 4] = 5;
  EXPECT_EQ(Saved(params), expected);
  // The first key lacks a column, the second names column 9, and the third is no key at all; none
  // may touch a byte.
  for (const char* key : {"USERFILTER_VALUES3", "USERFILTER_VALUES19", "UNKNOWN"}) {
    params.SetProperty(key, "77");
    EXPECT_EQ(Saved(params), expected) << key;
  }
  params.SetProperty("USERFILTER_VALUES", "6");
  EXPECT_EQ(params.UserFilter.Values[0][0], 6);
}

TEST(DialogParams, EveryKeyReadAndSetRebuildsTheRecord) {
  std::vector<uint8_t> block(TIPDialogParams::StoredSize);
  // Multiplying by an odd number gives 256 different bytes before the pattern repeats, so all
  // positions in the 221-byte block start out distinct and a mixed-up field shows.
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 37 + 11);
  // Booleans as 0 or 1, doubles as finite values, gap bytes as a fresh record has them.
  block[120] = 1;
  block[148] = 0;
  block[164] = 1;
  block[220] = 1;
  for (int gap : {115, 121, 122, 123, 149, 150, 151, 165, 166, 167, 176, 177, 178, 179}) block[gap] = 0;
  // A negative value, a very small one and one with many digits: the text form must keep enough
  // precision to restore the same eight bytes.
  const double doubles[3] = {-3.25, 1e-7, 123456.789};
  for (int i = 0; i < 3; ++i) std::memcpy(&block[std::vector<int>{140, 180, 188}[i]], &doubles[i], 8);
  TIPDialogParams source;
  Load(source, block);

  std::vector<std::string> keys = {
      "CONTRAST_CONTRAST", "CONTRAST_BRIGHTNESS", "HSV_H", "HSV_S", "HSV_V", "HSL_H", "HSL_S", "HSL_L", "RGB_R",
      "RGB_G", "RGB_B", "USERFILTER_DIVISOR", "EQUALIZATION_THRESHOLDDOWN", "EQUALIZATION_THRESHOLDUP",
      "EQUALIZATION_EQDOWN", "EQUALIZATION_EQUP", "BUMPMAP_LEFT", "BUMPMAP_TOP", "BUMPMAP_WIDTH", "BUMPMAP_HEIGHT",
      "BUMPMAP_COL", "BUMPMAP_SRC", "BUMPMAP_AUTO", "LENS_LEFT", "LENS_TOP", "LENS_WIDTH", "LENS_HEIGHT",
      "LENS_REF", "LENS_AUTO", "WAVE_AMPLITUDE", "WAVE_WAVELENGTH", "WAVE_PHASE", "WAVE_REFLECT", "MORPH_FILTER",
      "MORPH_WINSIZE", "ROTATE_ANGLE", "GAMMACORRECTION_VALUE", "SHARPEN_SHARPEN", "SHARPEN_SIZE", "FFT_LEFT",
      "FFT_TOP", "FFT_RIGHT", "FFT_BOTTOM", "FFT_GRAYSCALE"};
  // Adds the nine cell keys, from USERFILTER_VALUES00 to USERFILTER_VALUES22.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) keys.push_back("USERFILTER_VALUES" + std::to_string(r) + std::to_string(c));
  // Starts from defaults and receives values only as text. A key that is missing, misrouted or
  // lossy leaves a difference in the final byte comparison, so a new stored field needs its key in
  // the list.
  TIPDialogParams rebuilt;
  for (const std::string& key : keys) rebuilt.SetProperty(key, source.GetProperty(key));
  EXPECT_EQ(Saved(rebuilt), block);
}
