/*
 * Lets code that works with TPicture load, save, draw and exchange the library's images. The
 * raster classes share TKVGraphicBase, which attaches its image to an I/O component, so a load
 * through the component fills the image that Draw and the clipboard methods then use. ReadData and
 * WriteData embed a picture in a larger stream by putting a length in front of what LoadFromStream
 * and SaveToStream handle. The metafile class keeps the loaded bytes beside the parsed picture and
 * saves those bytes. One table drives both registering and unregistering.
 */
#include "imaging/io/graphic_adapters.h"

#include <QImage>
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/formats/metafile_player.h"
#include "imaging/io/kelvora_io.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/stream.h"

namespace {

// size bytes of base from start, seen as a whole stream of its own: position 0 at start, its
// end at start + size. Read only.
class TBoundedStream : public TStream {
public:
  TBoundedStream(TStream& base, int64_t start, int64_t size) : base_(base), start_(start), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Limits the request to what is left of the block, so a decoder cannot run into the data
    // behind it: with size 10 and position 8, a request for 5 bytes gives 2. A position past the
    // end makes the difference negative, which becomes 0.
    count = std::clamp<int64_t>(size_ - position_, 0, std::max<int64_t>(count, 0));
    if (count == 0) return 0;
    // The base is positioned anew for each read, so the view does not depend on where the base was
    // left.
    base_.SetPosition(start_ + position_);
    const int64_t got = base_.Read(buffer, count);
    position_ += std::max<int64_t>(got, 0);
    return got;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, int origin) override {
    const int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? position_ : size_;
    // A seek before the start stops at 0; one past the end is kept, and Read then returns 0.
    position_ = std::max<int64_t>(base + offset, 0);
    return position_;
  }
  int64_t GetSize() override { return size_; }

private:
  TStream& base_;
  int64_t start_, size_, position_ = 0;
};

template <class T>
std::unique_ptr<TGraphic> Make() {
  return std::make_unique<T>();
}

}  // namespace

// The template argument is the file type that the constructor hands to TKVGraphicBase for loading
// and saving, so it must agree with the format named here. A further type needs a line here and a
// declaration in the header.
template <> const TGraphicClassInfo TKVImageOf<1>::Class{"TKVTIFFImage", Make<TKVImageOf<1>>};
template <> const TGraphicClassInfo TKVImageOf<2>::Class{"TKVGIFImage", Make<TKVImageOf<2>>};
template <> const TGraphicClassInfo TKVImageOf<3>::Class{"TKVJpegImage", Make<TKVImageOf<3>>};
template <> const TGraphicClassInfo TKVImageOf<4>::Class{"TKVPCXImage", Make<TKVImageOf<4>>};
template <> const TGraphicClassInfo TKVImageOf<5>::Class{"TKVBMPImage", Make<TKVImageOf<5>>};
template <> const TGraphicClassInfo TKVImageOf<6>::Class{"TKVICOImage", Make<TKVImageOf<6>>};
template <> const TGraphicClassInfo TKVImageOf<8>::Class{"TKVPNGImage", Make<TKVImageOf<8>>};
template <> const TGraphicClassInfo TKVImageOf<11>::Class{"TKVTGAImage", Make<TKVImageOf<11>>};
template <> const TGraphicClassInfo TKVImageOf<12>::Class{"TKVPXMImage", Make<TKVImageOf<12>>};
template <> const TGraphicClassInfo TKVImageOf<13>::Class{"TKVJP2Image", Make<TKVImageOf<13>>};
template <> const TGraphicClassInfo TKVImageOf<14>::Class{"TKVJ2KImage", Make<TKVImageOf<14>>};

TKVGraphicBase::TKVGraphicBase(int32_t fileType)
    : io_(std::make_unique<TKelvoraIO>()), image_(std::make_unique<TKVBitmap>()), fileType_(fileType) {
  io_->SetAttachedKVBitmap(image_.get());
}

TKVGraphicBase::~TKVGraphicBase() {
  // The component holds a plain pointer to the image, so it has to go first. Left to the members'
  // own order, image_ would be destroyed before io_, being declared after it.
  io_.reset();
  image_.reset();
}

void TKVGraphicBase::Assign(TGraphic* source) {
  auto* other = dynamic_cast<TKVGraphicBase*>(source);
  if (!other) return TGraphic::Assign(source);
  // Assigning a graphic to itself skips the copy but still reports a change.
  if (other != this) image_->Assign(other->image_.get());
  Changed();
}

void TKVGraphicBase::Assign(TBitmap* source) {
  if (!source) return TGraphic::Assign(source);
  // The conversion is done on the caller's bitmap itself, which keeps the new pixel format
  // afterwards.
  if (source->GetPixelFormat() != pf24bit && source->GetPixelFormat() != pf1bit) source->SetPixelFormat(pf24bit);
  image_->Assign(source);
  Changed();
}

void TKVGraphicBase::Draw(TCanvas& canvas, const TRect& rect) {
  image_->RenderToCanvas(&canvas, rect.Left, rect.Top, rect.Width(), rect.Height(), Filter, 1.0);
}

int32_t TKVGraphicBase::GetWidth() { return image_->GetWidth(); }
int32_t TKVGraphicBase::GetHeight() { return image_->GetHeight(); }
void TKVGraphicBase::SetWidth(int32_t width) { image_->SetWidth(width); }
void TKVGraphicBase::SetHeight(int32_t height) { image_->SetHeight(height); }

void TKVGraphicBase::ReadData(TStream& stream) {
  uint8_t field[4];
  if (stream.Read(field, 4) != 4) return;
  // The size is stored low byte first: 10 27 00 00 in hex is 10000 bytes.
  const uint32_t size = uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 |
                        uint32_t(field[3]) << 24;
  if (size == 0) return;
  const int64_t start = stream.GetPosition();
  // Compared in 64 bits and before anything is decoded, so a large size neither wraps nor touches
  // the image.
  if (int64_t(size) > stream.GetSize() - start) throw EReadError("Picture data past the end of the stream");
  TBoundedStream block(stream, start, size);
  LoadFromStream(block);
  // A decoder may stop before the end of its block; whatever follows in the stream must still be
  // read from the right place.
  stream.SetPosition(start + size);
}

void TKVGraphicBase::WriteData(TStream& stream) {
  // The length comes before the data and is known only once the image is encoded, hence the buffer
  // in memory.
  TMemoryStream data;
  SaveToStream(data);
  if (data.GetSize() > std::numeric_limits<int32_t>::max()) throw EWriteError("Picture data too large");
  const uint32_t size = uint32_t(data.GetSize());
  const uint8_t field[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  stream.WriteBuffer(field, 4);
  stream.WriteBuffer(data.Memory(), size);
}

void TKVGraphicBase::LoadFromStream(TStream& stream) { io_->LoadFromStreamFormat(stream, fileType_); }

void TKVGraphicBase::SaveToStream(TStream& stream) { io_->SaveToStream(stream, fileType_); }

void TKVGraphicBase::LoadFromClipboardFormat(TClipboardFormat format, const GlobalBlock& data, HPALETTE) {
  if (format != CF_DIB) return;
  TKVBitmap decoded;
  // Decoding goes into a separate bitmap, and only a positive result replaces the image.
  if (_CopyDIB2BitmapEx(data, &decoded) > 0) image_->Assign(&decoded);
}

void TKVGraphicBase::SaveToClipboardFormat(TClipboardFormat& format, GlobalBlock& data, HPALETTE&) {
  data = _CopyBitmaptoDIBEx(image_.get());
  format = CF_DIB;
}

const TGraphicClassInfo TKVMetafileImage::Class{"TKVMetafileImage", Make<TKVMetafileImage>};

void TKVMetafileImage::Assign(TGraphic* source) {
  auto* other = dynamic_cast<TKVMetafileImage*>(source);
  if (!other) return TGraphic::Assign(source);
  if (other != this) {
    // Both are copied together, since Draw uses metafile_ while SaveToStream writes bytes_.
    bytes_ = other->bytes_;
    metafile_ = other->metafile_;
  }
  Changed();
}

void TKVMetafileImage::Draw(TCanvas& canvas, const TRect& rect) {
  const int32_t w = rect.Width(), h = rect.Height();
  if (metafile_.Empty() || w <= 0 || h <= 0) return;
  TBitmap work;
  work.SetPixelFormat(pf32bit);
  work.SetSize(w, h);
  // Starting from what the canvas already shows keeps the background wherever the metafile draws
  // nothing. As playing happens in this copy, a play that gives up leaves the canvas untouched.
  work.Canvas().CopyRect(TRect{0, 0, w, h}, canvas, rect);
  TMetafile sized = metafile_;
  sized.SetWidth(w);
  sized.SetHeight(h);
  // a picture past its work budget is not drawn
  if (sized.Play(work.Image(), 0, 0)) canvas.Draw(rect.Left, rect.Top, work);
}

void TKVMetafileImage::SetWidth(int32_t width) {
  metafile_.SetWidth(width);
  Changed();
}

void TKVMetafileImage::SetHeight(int32_t height) {
  metafile_.SetHeight(height);
  Changed();
}

void TKVMetafileImage::LoadFromStream(TStream& stream) {
  const int64_t size = stream.GetSize() - stream.GetPosition();
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  // Everything that can fail works on locals; the members are replaced only at the end, so an
  // exception leaves the old picture and its bytes in place.
  TMetafile loaded;
  loaded.LoadFromBytes(bytes);
  KVSizeMetafileBounded(loaded, -1, -1);
  metafile_ = std::move(loaded);
  bytes_ = std::move(bytes);
  Changed();
}

void TKVMetafileImage::SaveToStream(TStream& stream) {
  if (!bytes_.empty()) stream.WriteBuffer(bytes_.data(), int64_t(bytes_.size()));
}

void TKVMetafileImage::LoadFromClipboardFormat(TClipboardFormat, const GlobalBlock&, HPALETTE) {}

// The picture on white, played band by band straight into the rows of a 24-bit DIB.
void TKVMetafileImage::SaveToClipboardFormat(TClipboardFormat& format, GlobalBlock& data, HPALETTE&) {
  format = CF_DIB;
  // Empty data is what the caller gets on each early return below; the finished block is moved in
  // only after the last band.
  data = GlobalBlock();
  const int32_t w = metafile_.GetWidth(), h = metafile_.GetHeight();
  if (w <= 0 || h <= 0) return;
  constexpr int64_t kBandBytes = int64_t(32) << 20;
  // DIB rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes of pixels and gives
  // 16.
  const int64_t rowLen = (int64_t(w) * 24 + 31) / 32 * 4;
  // per pixel: the band and its 24-bit copy
  const int32_t bandRows = int32_t(std::clamp<int64_t>(kBandBytes / (int64_t(w) * 7), 1, h));
  GlobalBlock dib;
  QImage band;
  try {
    dib = GlobalBlock(44 + rowLen * h);  // zeroed: padding and the spare bytes stay 0
    band = QImage(w, bandRows, QImage::Format_RGB32);
  } catch (const std::bad_alloc&) {
    return;
  }
  // QImage reports a failed allocation by being null, not by throwing.
  if (band.isNull()) return;
  uint8_t* header = dib.Data();
  const uint32_t fields[] = {40, uint32_t(w), uint32_t(h)};
  // Writes the header size, width and height as 32-bit values, low byte first; byte 5, for
  // example, is bits 8 to 15 of the width.
  for (int i = 0; i < 12; ++i) header[i] = uint8_t(fields[i / 4] >> (8 * (i % 4)));
  header[12] = 1;  // planes
  // Bits per pixel. The header fields not set here stay 0, which for the compression field means
  // uncompressed.
  header[14] = 24;
  uint8_t* rows = header + 40;
  TMfBudget budget = TMfBudget::For(int64_t(w) * h, metafile_.ByteCount());  // shared by the bands
  for (int32_t top = 0; top < h; top += bandRows) {
    band.fill(Qt::white);
    // The offset of -top shifts the picture up so that its row top lands on the band's row 0.
    if (!metafile_.Play(band, 0, -top, nullptr, nullptr, &budget)) return;  // past its work budget: no DIB
    // DIB pixels are stored blue, green, red, which is the byte order of this format.
    const QImage bgr = band.convertToFormat(QImage::Format_BGR888);
    if (bgr.isNull()) return;
    // A positive height means the rows run from the bottom up, so picture row 0 of 100 goes to
    // stored row 99.
    for (int32_t y = top; y < std::min(h, top + bandRows); ++y)
      std::memcpy(rows + int64_t(h - 1 - y) * rowLen, bgr.constScanLine(y - top), size_t(w) * 3);
  }
  data = std::move(dib);
}

namespace {

struct TRegistration {
  // Separated by single spaces; a doubled space would register an empty extension.
  const char* extensions;
  const char* description;
  TGraphicClass graphicClass;
};

const TRegistration kRegistrations[] = {
    {"TIF TIFF FAX G3N G3F", "TIFF Bitmap", &TKVTIFFImage::Class},
    {"GIF", "CompuServe Bitmap", &TKVGIFImage::Class},
    {"JPG JPEG JPE", "JPEG Bitmap", &TKVJpegImage::Class},
    {"PCX", "PaintBrush", &TKVPCXImage::Class},
    {"DIB RLE", "Windows Bitmap", &TKVBMPImage::Class},
    {"PNG", "Portable Network Graphics", &TKVPNGImage::Class},
    {"TGA TARGA VDA ICB VST PIX", "Targa Bitmap", &TKVTGAImage::Class},
    {"PXM PPM PGM PBM", "Portable Pixmap, GreyMap, BitMap", &TKVPXMImage::Class},
    {"JP2", "JPEG2000", &TKVJP2Image::Class},
    {"J2K JPC J2C", "JPEG2000 Code Stream", &TKVJ2KImage::Class},
};

}  // namespace

void KVRegisterFormats() {
  for (const TRegistration& r : kRegistrations) {
    const std::string all = r.extensions;
    // Each extension is registered on its own. For "JPG JPEG JPE" start goes 0, 4, 9 and then 13,
    // past the length of 12, which ends the loop; the last extension has no space after it, so its
    // end is the string's size.
    for (size_t start = 0; start < all.size();) {
      const size_t end = std::min(all.find(' ', start), all.size());
      TPicture::RegisterFileFormat(all.substr(start, end - start), r.description, r.graphicClass);
      start = end + 1;
    }
  }
}

void KVUnregisterFormats() {
  for (const TRegistration& r : kRegistrations) {
    // The try is inside the loop so that a failure for one class does not keep the rest
    // registered.
    try {
      TPicture::UnregisterGraphicClass(r.graphicClass);
    } catch (...) {
    }
  }
}
