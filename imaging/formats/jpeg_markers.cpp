// Copying a JPEG with a new IPTC (APP13) or EXIF (APP1) block.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/progress.h"
#include "imaging/formats/exif.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg_internal.h"
#include "imaging/params/io_params.h"

namespace {

constexpr uint8_t kApp0 = 0xE0, kApp1 = 0xE1, kApp13 = 0xED;
constexpr size_t kMaxSegmentData = 65533;

// Output collected in memory and written in large blocks.
class Output {
public:
  explicit Output(TStream& dest) : dest_(dest) {}
  void Byte(int b) {
    buf_.push_back(static_cast<char>(b));
    if (buf_.size() >= 65536) Flush();
  }
  void Bytes(const std::string& bytes) {
    buf_ += bytes;
    if (buf_.size() >= 65536) Flush();
  }
  void Flush() {
    if (!buf_.empty() && dest_.Write(buf_.data(), static_cast<int64_t>(buf_.size())) != int64_t(buf_.size()))
      failed_ = true;
    buf_.clear();
  }
  bool Failed() const { return failed_; }

private:
  TStream& dest_;
  std::string buf_;
  bool failed_ = false;
};

class Injector {
public:
  Injector(TStream& source, TStream& dest, uint8_t marker, const std::string& block, TProgressRec& progress)
      : in_(source), out_(dest), marker_(marker), block_(block), progress_(progress), start_(source.GetPosition()) {
    int64_t size = source.GetSize() - start_;
    factor_ = size > 0 ? 100.0 / size : 0;
  }

  bool Run() {
    bool ok = Copy();
    out_.Flush();
    return ok && placed_ && !out_.Failed();
  }

private:
  // False when the marker structure is broken.
  bool Copy() {
    for (;;) {
      int b = in_.Next();
      if (b < 0) return true;
      if (b != 0xFF) {
        out_.Byte(b);
        continue;
      }
      int code = in_.Next();
      if (code < 0) {
        out_.Byte(b);
        return true;
      }
      if (code <= 0x01 || (code >= 0xD0 && code <= 0xD8)) {
        out_.Byte(0xFF);
        out_.Byte(code);
      } else if (code <= 0xBF || code == 0xFF) {
        return false;
      } else if (code == 0xD9) {
        out_.Byte(0xFF);
        out_.Byte(code);
        CopyRest();
        return true;
      } else if (!Segment(code)) {
        return false;
      }
    }
  }

  void CopyRest() {
    for (int b = in_.Next(); b >= 0; b = in_.Next()) out_.Byte(b);
  }

  // One marker segment after its code; false for an impossible length. The new block replaces
  // every APP13 (IPTC) or every EXIF APP1 (EXIF); other segments, XMP among them, are kept.
  bool Segment(int code) {
    int length = in_.Word();
    if (length < 2) return false;
    std::string data(static_cast<size_t>(length - 2), '\0');
    if (!in_.Read(reinterpret_cast<uint8_t*>(data.data()), length - 2)) return false;
    const bool iptc = marker_ == kApp13;
    const bool exifApp1 = code == kApp1 && data.compare(0, 6, std::string("Exif\0\0", 6)) == 0;
    const bool replaced = iptc ? code == kApp13 : exifApp1;
    if (replaced) {
      Place();
    } else {
      if (!iptc && code == kApp1) Place();  // the new EXIF block goes before other APP1 data
      out_.Byte(0xFF);
      out_.Byte(code);
      out_.Byte(length >> 8);
      out_.Byte(length & 0xFF);
      out_.Bytes(data);
      if (code == kApp0 || (iptc && code == kApp1)) Place();
    }
    Report();
    return true;
  }

  void Place() {
    if (placed_) return;
    placed_ = true;
    if (block_.empty()) return;
    out_.Byte(0xFF);
    out_.Byte(marker_);
    size_t length = block_.size() + 2;
    out_.Byte(static_cast<int>(length >> 8));
    out_.Byte(static_cast<int>(length & 0xFF));
    out_.Bytes(block_);
  }

  void Report() {
    int32_t percent = static_cast<int32_t>((in_.Position() - start_) * factor_);
    if (percent != lastPercent_ && progress_.OnProgress) progress_.OnProgress(progress_.Sender, percent);
    lastPercent_ = percent;
  }

  KVJpegByteReader in_;
  Output out_;
  uint8_t marker_;
  const std::string& block_;
  TProgressRec& progress_;
  int64_t start_;
  double factor_;
  bool placed_ = false;
  int32_t lastPercent_ = -1;
};

}  // namespace

bool KVJpegInjectBlock(TStream& source, TStream& dest, uint8_t marker, const std::string& block,
                       TProgressRec& progress) {
  if (block.size() > kMaxSegmentData) return false;
  return Injector(source, dest, marker, block, progress).Run();
}

bool KVJpegInjectIPTC(TStream& Source, TStream& Dest, TKVIPTCInfoList& IPTCList, TProgressRec& Progress) {
  std::vector<uint8_t> buffer;
  IPTCList.SaveToStandardBuffer(buffer, true);
  return KVJpegInjectBlock(Source, Dest, kApp13, std::string(buffer.begin(), buffer.end()), Progress);
}

bool KVJpegInjectEXIF(TStream& Source, TStream& Dest, TIOParamsVals& IOParams, TProgressRec& Progress) {
  const std::vector<uint8_t> buffer = KVJpegEXIFPayload(IOParams);
  if (buffer.empty()) return false;
  return KVJpegInjectBlock(Source, Dest, kApp1, std::string(buffer.begin(), buffer.end()), Progress);
}

std::vector<uint8_t> KVJpegEXIFPayload(TIOParamsVals& params) {
  std::vector<uint8_t> payload = SaveEXIFToStandardBuffer(params, true);
  if (payload.size() > kMaxSegmentData) payload = SaveEXIFToStandardBuffer(params, false);
  if (payload.size() > kMaxSegmentData) payload.clear();
  return payload;
}


namespace {
int32_t FirstExifMarker(const TKVMarkerList& markers) {
  for (int32_t i = 0; i < markers.GetCount(); ++i)
    if (markers.GetMarkerType(i) == kApp1 && markers.GetMarkerLength(i) >= 5 &&
        std::memcmp(markers.GetMarkerData(i), "Exif", 5) == 0)
      return i;
  return -1;
}

// The small TIFF file of an EXIF payload, read and patched in place within its bounds.
class TExifTiff {
public:
  explicit TExifTiff(std::vector<uint8_t>& payload) : bytes_(payload) {
    big_ = payload.size() >= 14 && payload[6] == 'M' && payload[7] == 'M';
    valid_ = payload.size() >= 14 && payload[6] == payload[7] && (payload[6] == 'I' || big_) && Get(2, 2) == 42;
  }
  bool Valid() const { return valid_; }
  uint32_t FirstIFD() const { return Get(4, 4); }

  // The position (from the TIFF's start) of the entry of tag in the directory at ifd; 0 when none.
  uint32_t Entry(uint32_t ifd, uint16_t tag) const {
    if (!Fits(ifd, 2)) return 0;
    const uint32_t count = Get(ifd, 2);
    for (uint32_t i = 0; i < count && Fits(ifd + 2 + i * 12, 12); ++i)
      if (Get(ifd + 2 + i * 12, 2) == tag) return ifd + 2 + i * 12;
    return 0;
  }
  // The link after the directory at ifd; 0 when it lies outside the payload.
  uint32_t LinkAt(uint32_t ifd) const {
    if (!Fits(ifd, 2)) return 0;
    const uint32_t at = ifd + 2 + Get(ifd, 2) * 12;
    return Fits(at, 4) ? at : 0;
  }
  uint32_t Get(uint32_t at, int size) const {
    if (!Fits(at, uint32_t(size))) return 0;
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t(bytes_[6 + at + uint32_t(big_ ? size - 1 - i : i)]) << (8 * i);
    return v;
  }
  void Put(uint32_t at, int size, uint32_t value) {
    if (!Fits(at, uint32_t(size))) return;
    for (int i = 0; i < size; ++i) bytes_[6 + at + uint32_t(big_ ? size - 1 - i : i)] = uint8_t(value >> (8 * i));
  }
  // A SHORT or LONG value of one entry, held in the entry itself.
  void PutNumber(uint32_t entry, uint32_t value) {
    if (!entry || Get(entry + 4, 4) != 1) return;
    const uint32_t type = Get(entry + 2, 2);
    if (type == 3) Put(entry + 8, 2, value);
    if (type == 4) Put(entry + 8, 4, value);
  }
  // The entry rewritten as one SHORT held in the entry, whatever type and count it had.
  void PutShort(uint32_t entry, uint16_t value) {
    if (!entry || !Fits(entry, 12)) return;
    Put(entry + 2, 2, 3);
    Put(entry + 4, 4, 1);
    Put(entry + 8, 4, 0);
    Put(entry + 8, 2, value);
  }

private:
  bool Fits(uint32_t at, uint32_t size) const { return uint64_t(at) + size + 6 <= bytes_.size(); }
  std::vector<uint8_t>& bytes_;
  bool big_ = false, valid_ = false;
};

// The file's EXIF block with only what the save changes patched in: the orientation, the image
// size and, when the thumbnail was dropped (EXIF_Bitmap removed), the link to it. Empty when the
// fields (but the resolution) no longer hold what the block held, or its layout leaves no room
// for the patch.
std::vector<uint8_t> KeptEXIFPayload(const uint8_t* data, int64_t length, TIOParamsVals& params, int32_t width,
                                     int32_t height) {
  TIOParamsVals read(nullptr);
  if (!LoadEXIFFromStandardBuffer(data, length, read)) return {};
  read.SetEXIF_Orientation(params.TIFF_Orientation);
  // The resolution fields follow the image's DPI, which a JFIF density sets too: the block's own
  // values stay.
  read.SetEXIF_XResolution(params.EXIF_XResolution);
  read.SetEXIF_YResolution(params.EXIF_YResolution);
  read.EXIF_ExifImageWidth = params.EXIF_ExifImageWidth;
  read.EXIF_ExifImageHeight = params.EXIF_ExifImageHeight;
  if (SaveEXIFToStandardBuffer(read, false) != SaveEXIFToStandardBuffer(params, false)) return {};
  std::vector<uint8_t> payload(data, data + length);
  TExifTiff tiff(payload);
  if (!tiff.Valid()) return {};
  const uint32_t ifd0 = tiff.FirstIFD();
  const uint32_t orientation = tiff.Entry(ifd0, 274);
  if (orientation) {
    tiff.PutShort(orientation, uint16_t(std::clamp(params.TIFF_Orientation, 0, 65535)));
  } else if (params.TIFF_Orientation > 1) {
    return {};  // a tag to add: the block is written anew
  }
  if (const uint32_t exif = tiff.Entry(ifd0, 34665); exif && width > 0 && height > 0) {
    const uint32_t exifIFD = tiff.Get(exif + 8, 4);
    tiff.PutNumber(tiff.Entry(exifIFD, 40962), uint32_t(width));
    tiff.PutNumber(tiff.Entry(exifIFD, 40963), uint32_t(height));
  }
  if (!params.EXIF_Bitmap) {  // the thumbnail was dropped
    const uint32_t link = tiff.LinkAt(ifd0);
    if (!link) return {};
    tiff.Put(link, 4, 0);
  }
  return payload;
}
}  // namespace

bool KVJpegPutMetadataMarkers(TIOParamsVals& params, int32_t width, int32_t height) {
  TKVMarkerList& markers = params.JPEG_MarkerList;
  TKVIPTCInfoList& iptc = params.IPTC_Info;
  if (iptc.UserChanged || (iptc.GetCount() > 0 && markers.GetCount() == 0)) {
    std::vector<uint8_t> buffer;
    iptc.SaveToStandardBuffer(buffer, true);
    if (buffer.size() > kMaxSegmentData) return false;
    const int32_t at = markers.IndexOf(kApp13);
    if (buffer.empty()) {
      if (at >= 0) markers.DeleteMarker(at);
    } else if (at >= 0) {
      markers.SetMarker(at, kApp13, buffer.data(), int64_t(buffer.size()));
    } else {
      markers.AddMarker(kApp13, buffer.data(), int64_t(buffer.size()));
    }
  }
  if (params.EXIF_HasEXIF) {
    const int32_t at = FirstExifMarker(markers);
    std::vector<uint8_t> payload;
    if (at >= 0)
      payload = KeptEXIFPayload(static_cast<const uint8_t*>(markers.GetMarkerData(at)), markers.GetMarkerLength(at),
                                params, width, height);
    if (payload.empty()) payload = KVJpegEXIFPayload(params);
    if (payload.empty()) return true;  // too big even without its thumbnail: left out
    if (at >= 0) markers.SetMarker(at, kApp1, payload.data(), int64_t(payload.size()));
    else markers.InsertMarker(0, payload.data(), kApp1, int64_t(payload.size()));
  }
  return true;
}
