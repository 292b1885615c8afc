// Camera raw files made for tests, fuzz seeds and benchmarks: known samples encoded as each raw
// layout stores them, wrapped in the containers cameras use. Written from the layouts' definitions,
// independent of the decoder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rawfix {

using Bytes = std::vector<uint8_t>;

// Samples of a sensor area, row-major.
struct Grid {
  int height = 0, width = 0;
  std::vector<uint16_t> v;
  uint16_t& at(int r, int c) { return v[size_t(r) * size_t(width) + size_t(c)]; }
  uint16_t at(int r, int c) const { return v[size_t(r) * size_t(width) + size_t(c)]; }
};
// A gradient with seeded noise, below 2^bits: a swapped row, column or colour shows.
Grid MakeGrid(int height, int width, int bits, uint32_t seed);

// Bytes in either order, with patching of earlier offsets.
class Writer {
public:
  explicit Writer(bool bigEndian = false) : big_(bigEndian) {}
  Bytes bytes;
  size_t size() const { return bytes.size(); }
  void u8(uint32_t v) { bytes.push_back(uint8_t(v)); }
  void u16(uint32_t v);
  void u32(uint32_t v);
  void text(const std::string& s, size_t field = 0);  // padded with zeros to field bytes
  void append(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void pad_to(size_t n) { if (bytes.size() < n) bytes.resize(n, 0); }
  void put16(size_t at, uint32_t v);
  void put32(size_t at, uint32_t v);

private:
  bool big_;
};

// Bits most significant first; with stuffing a zero byte follows every 0xFF.
class BitWriter {
public:
  explicit BitWriter(bool stuff = false) : stuff_(stuff) {}
  void put(uint32_t value, int bits);
  Bytes finish(int align = 1);  // zero bits up to a byte, then zero bytes to a multiple of align
  size_t bits() const { return count_; }

private:
  void byte(uint8_t b);
  bool stuff_;
  uint64_t acc_ = 0;
  int pending_ = 0;
  size_t count_ = 0;
  Bytes out_;
};

// Canonical prefix codes of a tree given as 16 code-length counts and its symbols in code order.
struct Code {
  uint32_t bits = 0;
  int length = 0;
};
std::vector<Code> CanonicalCodes(const uint8_t* counts, const uint8_t* symbols, int symbolCount);  // by symbol 0..255
// The difference of length n as stored: its top bit is 0 for a negative difference.
uint32_t DiffBits(int diff, int& length);

extern const uint8_t kCanonFirstTrees[3][29];
extern const uint8_t kCanonSecondTrees[3][178];
extern const uint8_t kNikonTreeTable[30];

// Layout encoders: the sample bytes of each load routine, samples given as the routine stores them
// before its final shift. `raw` spans the stored columns; `image` the image area.
Bytes EncodePowerShot600(const Grid& raw);                 // 10-bit, 896 columns, rows 0, 2, ... then 1, 3, ...
Bytes EncodePowerShotA5(const Grid& raw);                  // 10-bit
Bytes EncodePacked12(const Grid& raw, bool nikonPad);      // 12-bit, one row after another
Bytes EncodeCoolpixE2100(const Grid& image);               // 12-bit, even rows then odd rows
Bytes EncodeCoolpixE950(const Grid& image);                // 10-bit, rows (2 i) mod height
Bytes EncodeRollei(const Grid& raw);                       // 10-bit
Bytes EncodePhaseOne(const Grid& raw, int top, uint16_t a, uint16_t b);  // from the data offset
Bytes EncodeImacon(const Grid& image);                     // from position 0, 49384 first
Bytes EncodeBitpacked12(const Grid& image, int rawWidthBytes);
Bytes EncodeUnpacked(const Grid& raw, bool bigEndian);      // 16-bit words
Bytes EncodeCamediaFields(const Grid& image, int64_t& fieldSize);  // even rows, then odd rows at fieldSize
Bytes EncodeEightBit(const Grid& raw);
Bytes EncodeQV5700(const Grid& image);
Bytes EncodeNucore(const Grid& image);                     // samples with their low 2 bits 0
Bytes EncodeDC120Shift(const Grid& image);                 // 8-bit
Bytes EncodeSonyF828(const Grid& raw, uint32_t firstKey);  // a whole file: key, header and rows
void SonyScramble(uint32_t* words, int count, uint32_t key, bool start, uint32_t (&pad)[128], uint32_t& p);
// Canon compressed: the file bytes from 0 to the end of the samples (heap header left to the caller).
Bytes EncodeCanonCompressed(const Grid& raw, int tableSet, bool lowbits);
// Lossless JPEG of the samples in jwide-column rows (jwide = 2 x wide).
Bytes EncodeLosslessJpeg(const Grid& raw, int jhigh, int jwide);
// Nikon compressed samples and the curve block (4 predictors, the count, the curve).
Bytes EncodeNikonCompressed(const Grid& image, int rawWidth, const std::vector<uint16_t>& inverseCurve);
Bytes NikonCurveBlock(const std::vector<uint16_t>& curve, bool bigEndian);
// Sigma: 260 bytes of zeros, the difference and code tables, then the rows (three colours a pixel).
Bytes EncodeSigma(const Grid (&colours)[3]);

// Kodak DC40 (5-bit fields) and DC50 (6-bit): every value through the fixed-length path, scale 16
// in every band; `fields` holds each position's field, height a multiple of 4, width a multiple of 4.
Bytes EncodeKodakDc40(const Grid& fields, bool dc40);
// The cells those fields decode to: field to value, then the blend of the odd positions.
Grid KodakDc40Cells(const Grid& fields, bool dc40);
// Kodak 65000 colour-filter data of 12-bit samples: coded blocks, or raw 12-bit groups for a block
// whose raw bytes carry a length above 12 when rawWhereMarked.
Bytes EncodeKodak65000(const Grid& samples, bool rawWhereMarked);
// Kodak 65000 luminance-chrominance data: one block per 2 x 2 pixels, row-major.
struct KodakYccBlock {
  int y[4] = {};
  int cb = 0, cr = 0;
};
Bytes EncodeKodakYcc(const std::vector<KodakYccBlock>& blocks, int width, int height);
Bytes SwapPairs(Bytes b);
// The pixels libjpeg decodes a JPEG to, components interleaved.
std::vector<uint8_t> DecodeJpeg(const Bytes& jpeg, int& width, int& height);

// Containers
struct TiffEntry {
  uint16_t tag = 0, type = 4;
  uint32_t count = 1;
  uint32_t value = 0;  // the value, or where `data` or `link` is stored
  Bytes data;          // stored after the directory when given
  int link = -1;       // the offset of directory `link` of the same file
};
TiffEntry TiffShort(uint16_t tag, uint16_t v);
TiffEntry TiffLong(uint16_t tag, uint32_t v);
TiffEntry TiffAscii(uint16_t tag, const std::string& s);
TiffEntry TiffBlob(uint16_t tag, const Bytes& data, uint16_t type = 7);
TiffEntry TiffLink(uint16_t tag, int directory);
// A TIFF stream: header and directories in order; directory 0 is the first of the chain, the
// others are reached through links only. Offsets count from the header.
Bytes MakeTiff(bool bigEndian, const std::vector<std::vector<TiffEntry>>& directories);

// A TIFF-container raw file: make, model, sub-directory with the raw geometry and data.
struct TiffRawShape {
  bool bigEndian = true;
  std::string make, model, model2, software;
  int rawWidth = 0, rawHeight = 0;
  int compression = 1, photometric = 32803;
  bool subIfd = true;                // raw geometry in a tag-330 sub-directory, else in directory 0
  int width0 = 160, height0 = 120;   // directory 0's own (thumbnail) size
  bool dngVersion = false;           // tag 50706: a file the DNG test takes
  Bytes makerNote;                   // stored through an EXIF directory when given
  Bytes curve;                       // at tag 291 (offset and count) of the sub-directory
  Bytes data;
};
Bytes MakeTiffRaw(const TiffRawShape& shape);

// A CIFF heap file ("HEAPCCDR"): the sensor bytes first, records after.
struct CiffRecord {
  uint16_t type;
  Bytes data;
  std::vector<CiffRecord> children;  // a sub-heap when type >> 8 is 0x28 or 0x30
};
Bytes MakeCiff(const Bytes& sensorAfterHeader, const std::vector<CiffRecord>& records, bool bigEndian = false);
CiffRecord CiffMakeModel(const std::string& make, const std::string& model);
CiffRecord CiffSensor(int rawWidth, int rawHeight);
CiffRecord CiffTableSet(uint32_t set);

// A baseline JPEG of rgb (3 bytes a pixel, row-major).
Bytes EncodeJpeg(int width, int height, const std::vector<uint8_t>& rgb, int quality = 90);
// Noisy gradient pixels, 3 bytes each.
std::vector<uint8_t> PictureRgb(int width, int height, uint32_t seed);
// A heap with make and model texts, the sensor size 3072 x 2048, maker-note records 0x102A (words
// 0x0102, 0x0304) and 0x102D (word 0x0506), and a 0x300A sub-heap holding the two JPEGs (0x2008, 0x2007).
Bytes MakeCrwWithPreviews(bool bigEndian, const Bytes& thumbnail, const Bytes& full);

// A Nikon maker note ("Nikon" header and its own TIFF header) whose tag 150 points at `curve`.
Bytes NikonMakerNote(const Bytes& curve, bool bigEndian);

// A NEF of a NIKON model whose first dataRows rows hold coded samples (a reversed tone curve).
Bytes MakeNikonNef(const std::string& model, int rawWidth, int rawHeight, int dataRows, bool cfaInDirectoryZero = false,
                   int compression = 34713);

// A three-layer sensor file of make and model; with samples, every row of coded samples.
Bytes MakeFoveon(const std::string& make, const std::string& model, int rawWidth, int rawHeight, bool samples = true);

// Files crafted to declare more than they hold.
// A lossless JPEG frame of 65535 x 131070 positions without Huffman codes: no table, or one whose
// 16 counts are all 0.
Bytes LosslessFrameWithoutCodes(bool emptyTable);
// That frame as the data of a .cr2 of make "Canon", an unlisted model and a 64 x 64 sensor.
Bytes Cr2WithoutCodes(bool emptyTable);
// A Rollei header whose records are given, then "EOHD", in 128-byte records.
Bytes RolleiHeader(const std::vector<std::string>& records);
// A Sigma file of `size` bytes whose "CAMF" block runs from byte 24 to the end, the make and model
// texts at its end; the sensor 10 x 10.
Bytes FoveonWithLongCamf(size_t size);

// A seed of the raw_load fuzz target: routine, geometry and names in 8 bytes, then the data.
Bytes LoadSeed(int routine, int height, int width, int rawWidth, int top, int flags, const Bytes& data);

// An input of a raw_* fuzz target kept by name: tests/data/fuzz/raw_TARGET/crafted-NAME.
struct CraftedInput {
  std::string target;  // "raw_load", "raw_decode", ...
  std::string name;
  Bytes bytes;
};
// Files that declare more than they hold (frames without codes, Rollei numbers beyond 32 bits, a
// long Sigma block, grids beyond their file) and a full decode of a large declared geometry.
std::vector<CraftedInput> CraftedInputs();

// Named fixtures, each a complete file of one camera: see FixtureNames().
std::vector<std::string> FixtureNames();
Bytes MakeFixture(const std::string& name);

}  // namespace rawfix
