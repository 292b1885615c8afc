// Hidden data in the lowest bit of the colour bytes: an 8-byte header (four zero bytes and the
// length, little-endian) and the data, each byte over 8 carrier bytes, lowest bit first.
#include <algorithm>
#include <array>
#include <vector>

#include "imaging/processing/kelvora_proc.h"

namespace {

constexpr int64_t kHeaderBytes = 8;

// The carrier bytes of a kv24RGB image in order, rows top to bottom.
class TCarrier {
public:
  explicit TCarrier(TKVBitmap& image)
      : image_(image), rowBytes_(3 * int64_t(image.GetWidth())), size_(rowBytes_ * image.GetHeight()) {}
  int64_t Size() const { return size_; }
  // Whole bytes of the stream that fit.
  int64_t StreamBytes() const { return size_ / 8; }

  uint8_t ReadByte(int64_t index) {
    uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) value |= uint8_t((At(index * 8 + bit) & 1) << bit);
    return value;
  }
  // Stops at the end of the image.
  void WriteByte(int64_t index, uint8_t value) {
    for (int bit = 0; bit < 8 && index * 8 + bit < size_; ++bit) {
      uint8_t& c = At(index * 8 + bit);
      const bool one = (value >> bit) & 1;
      if (one && !(c & 1))
        ++c;
      else if (!one && (c & 1))
        c = c == 255 ? 254 : uint8_t(c + 1);
    }
  }

private:
  uint8_t& At(int64_t i) { return image_.GetScanLine(int32_t(i / rowBytes_))[i % rowBytes_]; }
  TKVBitmap& image_;
  int64_t rowBytes_, size_;
};

std::array<uint8_t, kHeaderBytes> Header(int32_t n) {
  std::array<uint8_t, kHeaderBytes> header{};
  const uint32_t length = static_cast<uint32_t>(n);
  if (n == -1) header.fill(0xFF);
  for (int i = 0; i < 4; ++i) header[size_t(4 + i)] = uint8_t(length >> (8 * i));
  return header;
}

}  // namespace

int64_t TKelvoraProc::GetHiddenDataSpace() {
  if (!attachment_.Refresh() || !Image() || Image()->IsEmpty()) return 0;
  if (Image()->GetPixelFormat() != kv24RGB && !AutoConvertFormat) return 0;
  return int64_t(Image()->GetWidth()) * Image()->GetHeight() * 3 / 8 - kHeaderBytes;
}

int32_t TKelvoraProc::WriteHiddenData(const void* data, int32_t n) {
  if (n < -1 || !attachment_.Refresh() || !Image()) return 0;
  if (Image()->GetPixelFormat() != kv24RGB && !AutoConvertFormat) return 0;
  // The entry comes before the conversion, so that Undo brings back any original format.
  if (!BeginConversion({kv24RGB}, "WriteHiddenData")) return 0;
  TCarrier carrier(*Image());
  const std::array<uint8_t, kHeaderBytes> header = Header(n);
  // The "none" mark leaves the last header byte as it is.
  const int64_t headerBytes = n == -1 ? kHeaderBytes - 1 : kHeaderBytes;
  for (int64_t i = 0; i < headerBytes; ++i) carrier.WriteByte(i, header[size_t(i)]);
  int64_t stored = 0;
  if (n > 0 && data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Up to the last byte that still has carrier bytes.
    const int64_t reach = std::min<int64_t>(n, (carrier.Size() + 7) / 8 - kHeaderBytes);
    for (int64_t i = 0; i < reach; ++i) carrier.WriteByte(kHeaderBytes + i, bytes[i]);
    stored = std::clamp<int64_t>(carrier.StreamBytes() - kHeaderBytes, 0, n);
  }
  EndConversion();
  return n == -1 ? -1 : int32_t(stored);
}

int32_t TKelvoraProc::WriteHiddenText(const std::string& text) {
  return WriteHiddenData(text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
}

int32_t TKelvoraProc::ReadHiddenData(void* data, int32_t n) {
  if (!attachment_.Refresh() || !Image()) return 0;
  TKVBitmap* image = Image();
  TKVBitmap copy;
  if (image->GetPixelFormat() != kv24RGB) {
    if (!AutoConvertFormat || image->IsEmpty()) return 0;
    // The same low bits from a converted copy; the image itself stays as it is.
    copy.Assign(image);
    copy.RemoveAlphaChannel();
    copy.ConvertToPixelFormat(kv24RGB);
    image = &copy;
  }
  TCarrier carrier(*image);
  int32_t length = 0;
  if (carrier.StreamBytes() >= kHeaderBytes) {
    uint8_t header[kHeaderBytes];
    for (int64_t i = 0; i < kHeaderBytes; ++i) header[i] = carrier.ReadByte(i);
    const int32_t stored = static_cast<int32_t>(uint32_t(header[4]) | uint32_t(header[5]) << 8 |
                                                uint32_t(header[6]) << 16 | uint32_t(header[7]) << 24);
    const bool valid = header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0 && stored >= 0 &&
                       stored < carrier.Size();
    if (valid) {
      length = stored;
      const int64_t count = std::min<int64_t>({n, length, carrier.StreamBytes() - kHeaderBytes});
      auto* out = static_cast<uint8_t*>(data);
      for (int64_t i = 0; out && i < count; ++i) out[i] = carrier.ReadByte(kHeaderBytes + i);
    }
  }
  DoFinishWork();
  return length;
}

std::string TKelvoraProc::ReadHiddenText() {
  const int32_t length = ReadHiddenData(nullptr, 0);
  if (length <= 0) return std::string();
  std::string text(size_t(length), '\0');
  ReadHiddenData(text.data(), length);
  return text;
}

void TKelvoraProc::ClearHiddenText() {
  const int64_t space = std::min<int64_t>(GetHiddenDataSpace(), INT32_MAX);
  if (space >= 1) {
    const std::vector<uint8_t> zeros(size_t(space), 0);
    WriteHiddenData(zeros.data(), int32_t(space));
  }
  WriteHiddenData(nullptr, 0);
  DoFinishWork();
}
