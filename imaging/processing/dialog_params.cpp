/*
 * Keeps a set of parameters that can be read and written as text by key, or saved and loaded as
 * one fixed-size binary block. The kFields table ties each key to a byte offset and a member, and
 * four visitors do the work for the member's type: to text, from text, to bytes and from bytes.
 * The user filter is handled beside the table because it is an array. The last loaded block is
 * kept in stored_, so that bytes no field covers survive a load followed by a save.
 */
#include "imaging/processing/dialog_params.h"

#include <cstring>
#include <variant>

#include "imaging/core/numeric_helpers.h"
#include "platform/float_text.h"
#include "platform/safe_save.h"
#include "platform/str_to_int_def.h"
#include "platform/stream.h"

namespace {

using TIntField = int32_t TIPDialogParams::*;
using TRgbField = TRGB TIPDialogParams::*;
using TBoolField = bool TIPDialogParams::*;
using TDoubleField = double TIPDialogParams::*;
using TField = std::variant<TIntField, TRgbField, TBoolField, TDoubleField>;

// The member pointer's type decides how much of the block an entry takes from its offset: 4 bytes
// for an integer, 3 for a colour, 1 for a bool, 8 for a double.
struct TFieldEntry {
  const char* key;
  int32_t offset;
  TField field;
  double parseDefault = 0;  // doubles: the value of a text that is no number
};

// The offsets are the stored format, so moving one makes existing data load wrongly. Bytes 44 to
// 83 belong to the user filter; a new entry needs bytes that nothing else uses. Keys must be upper
// case, as they are compared with the output of UpperKey.
const TFieldEntry kFields[] = {
    {"CONTRAST_CONTRAST", 0, &TIPDialogParams::Contrast},
    {"CONTRAST_BRIGHTNESS", 4, &TIPDialogParams::Brightness},
    {"HSV_H", 8, &TIPDialogParams::HsvHue},
    {"HSV_S", 12, &TIPDialogParams::HsvSat},
    {"HSV_V", 16, &TIPDialogParams::HsvVal},
    {"HSL_H", 20, &TIPDialogParams::HslHue},
    {"HSL_S", 24, &TIPDialogParams::HslSat},
    {"HSL_L", 28, &TIPDialogParams::HslLum},
    {"RGB_R", 32, &TIPDialogParams::Red},
    {"RGB_G", 36, &TIPDialogParams::Green},
    {"RGB_B", 40, &TIPDialogParams::Blue},
    {"EQUALIZATION_THRESHOLDDOWN", 84, &TIPDialogParams::ThresholdDown},
    {"EQUALIZATION_THRESHOLDUP", 87, &TIPDialogParams::ThresholdUp},
    {"EQUALIZATION_EQDOWN", 90, &TIPDialogParams::EqDown},
    {"EQUALIZATION_EQUP", 93, &TIPDialogParams::EqUp},
    {"BUMPMAP_LEFT", 96, &TIPDialogParams::BumpLeft},
    {"BUMPMAP_TOP", 100, &TIPDialogParams::BumpTop},
    {"BUMPMAP_WIDTH", 104, &TIPDialogParams::BumpWidth},
    {"BUMPMAP_HEIGHT", 108, &TIPDialogParams::BumpHeight},
    {"BUMPMAP_COL", 112, &TIPDialogParams::BumpColour},
    {"BUMPMAP_SRC", 116, &TIPDialogParams::BumpSrc},
    {"BUMPMAP_AUTO", 120, &TIPDialogParams::BumpAuto},
    {"LENS_LEFT", 124, &TIPDialogParams::LensLeft},
    {"LENS_TOP", 128, &TIPDialogParams::LensTop},
    {"LENS_WIDTH", 132, &TIPDialogParams::LensWidth},
    {"LENS_HEIGHT", 136, &TIPDialogParams::LensHeight},
    {"LENS_REF", 140, &TIPDialogParams::LensRef, 1.7},
    {"LENS_AUTO", 148, &TIPDialogParams::LensAuto},
    {"WAVE_AMPLITUDE", 152, &TIPDialogParams::WaveAmplitude},
    {"WAVE_WAVELENGTH", 156, &TIPDialogParams::WaveLength},
    {"WAVE_PHASE", 160, &TIPDialogParams::WavePhase},
    {"WAVE_REFLECT", 164, &TIPDialogParams::WaveReflect},
    {"MORPH_FILTER", 168, &TIPDialogParams::MorphFilter},
    {"MORPH_WINSIZE", 172, &TIPDialogParams::MorphWinSize},
    {"ROTATE_ANGLE", 180, &TIPDialogParams::RotateAngle},
    {"GAMMACORRECTION_VALUE", 188, &TIPDialogParams::Gamma},
    {"SHARPEN_SHARPEN", 196, &TIPDialogParams::SharpenAmount},
    {"SHARPEN_SIZE", 200, &TIPDialogParams::SharpenSize},
    {"FFT_LEFT", 204, &TIPDialogParams::FftLeft},
    {"FFT_TOP", 208, &TIPDialogParams::FftTop},
    {"FFT_RIGHT", 212, &TIPDialogParams::FftRight},
    {"FFT_BOTTOM", 216, &TIPDialogParams::FftBottom},
    {"FFT_GRAYSCALE", 220, &TIPDialogParams::FftGrayScale},
};

// Nine weights of four bytes fill 44 to 79, and the divisor follows at 80.
constexpr int32_t kFilterOffset = 44;
constexpr int32_t kDivisorOffset = 80;
const std::string kFilterValuesKey = "USERFILTER_VALUES";
const std::string kDivisorKey = "USERFILTER_DIVISOR";
// GetProperty returns this as an ordinary string, so a caller detects an unknown key by comparing
// the text.
const std::string kInvalid = "INVALID PROPERTY";

// Lowest byte first on every machine; the unsigned copy keeps the shifts well defined for negative
// values.
void PutInt(uint8_t* at, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt(const uint8_t* at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(at[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// memcpy takes over the bit pattern without breaking the aliasing rules, and the bytes then go out
// lowest first as in PutInt.
void PutDouble(uint8_t* at, double value) {
  uint64_t u;
  std::memcpy(&u, &value, 8);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

double GetDouble(const uint8_t* at) {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= uint64_t(at[i]) << (8 * i);
  double value;
  std::memcpy(&value, &u, 8);
  return value;
}

// Only a to z are raised, by arithmetic and not by toupper, so the result does not depend on the
// locale.
std::string UpperKey(const std::string& key) {
  std::string upper = KVRemoveCtrlChars(key);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Linear search for an exact match; null when the key is not in the table.
const TFieldEntry* FindField(const std::string& key) {
  for (const TFieldEntry& entry : kFields)
    if (key == entry.key) return &entry;
  return nullptr;
}

// Row and column of a "USERFILTER_VALUES" key: digits after the name, a missing or non-numeric
// one counting as 0; false for a digit beyond 2.
bool FilterCell(const std::string& key, int& row, int& column) {
  auto digit = [&](size_t index) {
    if (index >= key.size() || key[index] < '0' || key[index] > '9') return 0;
    return key[index] - '0';
  };
  // "USERFILTER_VALUES12" means row 1, column 2, and the bare name means row 0, column 0.
  // Characters after the second digit are ignored.
  row = digit(kFilterValuesKey.size());
  column = digit(kFilterValuesKey.size() + 1);
  return row <= 2 && column <= 2;
}

// A prefix test, since the cell digits follow the name.
bool IsFilterValuesKey(const std::string& key) { return key.compare(0, kFilterValuesKey.size(), kFilterValuesKey) == 0; }

// Three parts "red,green,blue", each a number 0..255 with blanks around it; else black.
TRGB ParseRGB(const std::string& text) {
  int32_t parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = text.find(',', start);
    // The first two parts must end at a comma and the third must not have one after it, so "1,2"
    // and "1,2,3,4" both give black.
    if ((i < 2) != (comma != std::string::npos)) return TRGB{0, 0, 0};
    const std::string piece = text.substr(start, i < 2 ? comma - start : std::string::npos);
    // The default of -1 lies outside 0..255, so text that is no number fails the same range check
    // as a number that is too large.
    parts[i] = StrToIntDef(piece, -1);
    if (parts[i] < 0 || parts[i] > 255) return TRGB{0, 0, 0};
    start = comma + 1;
  }
  // TRGB is built blue first, so the parts go in backwards: "255,128,0" gives blue 0, green 128,
  // red 255.
  return TRGB{uint8_t(parts[2]), uint8_t(parts[1]), uint8_t(parts[0])};
}

// std::visit chooses the overload by the type of the member pointer. A new type in TField needs an
// overload in all four visitors, or the code does not compile.
struct TGetText {
  const TIPDialogParams& params;
  std::string operator()(TIntField f) const { return std::to_string(params.*f); }
  std::string operator()(TRgbField f) const { return KVrgb2str(params.*f); }
  std::string operator()(TBoolField f) const { return KVbool2str(params.*f); }
  std::string operator()(TDoubleField f) const { return FloatToStr(params.*f); }
};

// Text that cannot be parsed still changes the field: integers become 0, doubles the default of
// their table entry. The text is held by reference and must outlive the visit.
struct TSetText {
  TIPDialogParams& params;
  const std::string& text;
  double parseDefault;
  void operator()(TIntField f) const { params.*f = StrToIntDef(text, 0); }
  void operator()(TRgbField f) const { params.*f = ParseRGB(text); }
  void operator()(TBoolField f) const { params.*f = KVstr2bool(text); }
  void operator()(TDoubleField f) const { params.*f = double(KVStrToFloatDef(text, parseDefault)); }
};

struct TEncode {
  const TIPDialogParams& params;
  uint8_t* at;
  void operator()(TIntField f) const { PutInt(at, params.*f); }
  // Copies the three colour bytes as they lie in memory; TDecode reads them back the same way.
  void operator()(TRgbField f) const { std::memcpy(at, &(params.*f), 3); }
  // Writes a single byte, so any bytes between it and the next field stay as the block had them.
  void operator()(TBoolField f) const { *at = params.*f ? 1 : 0; }
  void operator()(TDoubleField f) const { PutDouble(at, params.*f); }
};

struct TDecode {
  TIPDialogParams& params;
  const uint8_t* at;
  void operator()(TIntField f) const { params.*f = GetInt(at); }
  void operator()(TRgbField f) const { std::memcpy(&(params.*f), at, 3); }
  // Any byte other than 0 counts as true.
  void operator()(TBoolField f) const { params.*f = *at != 0; }
  void operator()(TDoubleField f) const { params.*f = GetDouble(at); }
};

}  // namespace

TIPDialogParams::TIPDialogParams() = default;

// Overwrites only the bytes that belong to fields, so the caller has to hand in a block that is
// already filled.
void TIPDialogParams::Encode(TBlock& block) const {
  for (const TFieldEntry& entry : kFields) std::visit(TEncode{*this, block.data() + entry.offset}, entry.field);
  for (int i = 0; i < 9; ++i) PutInt(block.data() + kFilterOffset + 4 * i, UserFilter.Values[i / 3][i % 3]);
  PutInt(block.data() + kDivisorOffset, UserFilter.Divisor);
}

// The counterpart of Encode; it reads every field, so the whole block must hold meaningful bytes.
void TIPDialogParams::Decode(const TBlock& block) {
  for (const TFieldEntry& entry : kFields) std::visit(TDecode{*this, block.data() + entry.offset}, entry.field);
  for (int i = 0; i < 9; ++i) UserFilter.Values[i / 3][i % 3] = GetInt(block.data() + kFilterOffset + 4 * i);
  UserFilter.Divisor = GetInt(block.data() + kDivisorOffset);
}

void TIPDialogParams::SaveToStream(TStream& stream) const {
  // Starting from the last loaded block carries over the bytes that no field covers.
  TBlock block = stored_;
  Encode(block);
  stream.Write(block.data(), StoredSize);
}

void TIPDialogParams::LoadFromStream(TStream& stream) {
  TBlock block = stored_;
  // The current values go in first, so a stream that ends early replaces only what it contains. If
  // 20 bytes arrive, the entries at offsets 0 to 16 change and all later ones keep their values.
  Encode(block);
  const int64_t read = stream.Read(block.data(), StoredSize);
  // With nothing read, neither the fields nor stored_ change.
  if (read <= 0) return;
  stored_ = block;
  Decode(block);
}

void TIPDialogParams::SaveToFile(const std::string& fileName) const {
  TSafeSaveFile file(fileName);
  SaveToStream(file.Stream());
  // Reached only if SaveToStream has returned without an exception.
  file.Commit();
}

void TIPDialogParams::LoadFromFile(const std::string& fileName) {
  // Other programs may read the file meanwhile but not write to it. If opening raises, the
  // parameters are still unchanged.
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

// The two filter keys are tested before the table, which has no entries for them. A cell digit
// above 2 gives the same answer as an unknown key.
std::string TIPDialogParams::GetProperty(const std::string& key) const {
  const std::string upper = UpperKey(key);
  if (upper == kDivisorKey) return std::to_string(UserFilter.Divisor);
  if (IsFilterValuesKey(upper)) {
    int row, column;
    return FilterCell(upper, row, column) ? std::to_string(UserFilter.Values[row][column]) : kInvalid;
  }
  const TFieldEntry* entry = FindField(upper);
  return entry ? std::visit(TGetText{*this}, entry->field) : kInvalid;
}

// Mirrors the look-up order of GetProperty, but an unknown key or a cell outside the 3 x 3 filter
// is ignored without any signal to the caller.
void TIPDialogParams::SetProperty(const std::string& key, const std::string& value) {
  const std::string upper = UpperKey(key);
  const std::string text = KVRemoveCtrlChars(value);
  if (upper == kDivisorKey) {
    UserFilter.Divisor = StrToIntDef(text, 0);
  } else if (IsFilterValuesKey(upper)) {
    int row, column;
    if (FilterCell(upper, row, column)) UserFilter.Values[row][column] = StrToIntDef(text, 0);
  } else if (const TFieldEntry* entry = FindField(upper)) {
    std::visit(TSetText{*this, text, entry->parseDefault}, entry->field);
  }
}
