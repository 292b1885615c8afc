// Pieces shared by the JPEG 2000 reader and writer: the stream adapter and the chroma tables.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <openjpeg.h>

#include "platform/stream.h"

// A file of its own in the library's temporary directory (created exclusively, another name
// drawn while one is taken), deleted with the stream.
class TKVTmpStream : public TStream {
public:
  TKVTmpStream();
  ~TKVTmpStream() override;
  int64_t Read(void* buffer, int64_t count) override { return file_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return file_->Write(buffer, count); }
  int64_t Seek(int64_t offset, int origin) override { return file_->Seek(offset, origin); }
  int64_t GetSize() override { return file_->GetSize(); }
  void SetSize(int64_t newSize) override { file_->SetSize(newSize); }
  std::string FullName;

private:
  std::unique_ptr<TFileStream> file_;
};

// The caller's stream as a codec stream; offsets count from the position at creation.
// A failure of the caller's stream is kept in error and reported to the codec as a failure.
struct TJ2KStreamContext {
  explicit TJ2KStreamContext(TStream& s) : stream(s), origin(s.GetPosition()) {}
  TStream& stream;
  int64_t origin;
  std::exception_ptr error;
};

// A codec stream over the context (null on failure); input true for reading.
opj_stream_t* J2KCreateStream(TJ2KStreamContext& context, bool input);
// Silences the codec's messages.
void J2KQuietCodec(opj_codec_t* codec);

// Frees the codec objects of one call; destroyed in the order the codec needs.
struct TJ2KHandles {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~TJ2KHandles() {
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
    if (image) opj_image_destroy(image);
  }
};

// Chroma contributions indexed by the chroma byte: Cr to red, Cb to blue, Cr to green, Cb to green.
struct TJ2KChromaTables {
  int32_t crToRed[256], cbToBlue[256], crToGreen[256], cbToGreen[256];
};
const TJ2KChromaTables& J2KChromaTables();

// The first colour box of a JP2 file, and its palette.
struct TJ2KColourInfo {
  bool found = false;
  int32_t method = 0;       // 1 enumerated colour space, 2 restricted ICC profile, 3 any ICC profile
  uint32_t enumerated = 0;  // 16 sRGB, 17 grey, 18 sYCC, ...
  std::vector<uint8_t> icc;
  int32_t paletteColumns = 0;  // channels a palette box makes of one component, 0 without one
  int32_t paletteBits = 0;     // bits of the palette's first column
};
// Reads it from the JP2 file at the stream's position, which is restored; found is false when
// the header holds none.
TJ2KColourInfo J2KReadColourInfo(TStream& stream);

// What a decode may hold for the components (4 bytes a sample), the raster and the fill's tables:
// this many bytes a byte of packet data plus a fixed allowance. Photographs and scans need at
// most about 10^4 a byte (a 24 MP photograph at 2000:1); blank pages of a few hundred bytes more
// than 10^6, and are refused past the allowance (a blank 600-dpi page of 245 MB still loads).
constexpr int64_t kJ2KRasterExpansion = int64_t(1) << 16;
constexpr int64_t kJ2KDecodeAllowance = int64_t(256) << 20;

// The code stream in the JP2 file at the stream's position, found as the codec finds it: the
// first top-level jp2c box. Its bytes run from start to the end of the box, or to the end of the
// stream for a box of length 0 or one that runs past it; boxes after it are not the code
// stream's. False when there is none; the position is restored.
bool J2KFindCodeStream(TStream& stream, int64_t& start, int64_t& end);

struct TJ2KCodeStreamCheck {
  std::string refusal;     // empty when the stream may go to the codec
  int64_t codedBytes = 0;  // packet data and packet headers of its tile-parts and headers
};
// Checks the code stream at the stream's position (bare or in a JP2 file): its tiles against its
// bytes, its packets against its packet data, and the precincts and code-blocks its headers make
// the codec set up against its picture.
// A JP2 file without a code stream is refused. The position is restored.
TJ2KCodeStreamCheck J2KCheckCodeStream(TStream& stream, bool jp2);
