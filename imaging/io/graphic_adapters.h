// The library's formats as picture classes: each holds an image and an I/O component that
// loads and saves it in the class's file type. Nothing registers them unless
// KVRegisterFormats is called.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/engines/resample.h"
#include "imaging/formats/metafile.h"
#include "platform/graphic.h"

class TKVBitmap;
class TKelvoraIO;

class TKVGraphicBase : public TGraphic {
public:
  explicit TKVGraphicBase(int32_t fileType);
  // Frees the I/O component, then the image.
  ~TKVGraphicBase() override;

  // Another adapter's image, or a bitmap (made 24-bit first unless it is 24-bit or 1-bit).
  void Assign(TGraphic* source) override;
  void Assign(TBitmap* source) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() override { return false; }
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  void SetWidth(int32_t width) override;
  void SetHeight(int32_t height) override;
  // A 32-bit size and that many bytes of the image. ReadData reads through a view of exactly
  // those bytes and leaves the stream after them; a size past the end raises EReadError with
  // the graphic unchanged, a size of 0 reads nothing.
  void ReadData(TStream& stream) override;
  void WriteData(TStream& stream) override;
  // Failures set the I/O component's Aborting only.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // CF_DIB only; a malformed block leaves the image as it was.
  void LoadFromClipboardFormat(TClipboardFormat format, const GlobalBlock& data, HPALETTE palette) override;
  void SaveToClipboardFormat(TClipboardFormat& format, GlobalBlock& data, HPALETTE& palette) override;

  TKVBitmap& Image() { return *image_; }
  TKelvoraIO& IO() { return *io_; }
  int32_t FileType() const { return fileType_; }
  TResampleFilter Filter = rfNone;  // when drawing

private:
  std::unique_ptr<TKelvoraIO> io_;
  std::unique_ptr<TKVBitmap> image_;
  int32_t fileType_;
};

// One class per file type.
template <int32_t Type>
class TKVImageOf : public TKVGraphicBase {
public:
  TKVImageOf() : TKVGraphicBase(Type) {}
  static const TGraphicClassInfo Class;
  TGraphicClass ClassType() const override { return &Class; }
};

// Defined with their class names in graphic_adapters.cpp.
template <> const TGraphicClassInfo TKVImageOf<1>::Class;
template <> const TGraphicClassInfo TKVImageOf<2>::Class;
template <> const TGraphicClassInfo TKVImageOf<3>::Class;
template <> const TGraphicClassInfo TKVImageOf<4>::Class;
template <> const TGraphicClassInfo TKVImageOf<5>::Class;
template <> const TGraphicClassInfo TKVImageOf<6>::Class;
template <> const TGraphicClassInfo TKVImageOf<8>::Class;
template <> const TGraphicClassInfo TKVImageOf<11>::Class;
template <> const TGraphicClassInfo TKVImageOf<12>::Class;
template <> const TGraphicClassInfo TKVImageOf<13>::Class;
template <> const TGraphicClassInfo TKVImageOf<14>::Class;

using TKVTIFFImage = TKVImageOf<1>;
using TKVGIFImage = TKVImageOf<2>;
using TKVJpegImage = TKVImageOf<3>;
using TKVPCXImage = TKVImageOf<4>;
using TKVBMPImage = TKVImageOf<5>;
using TKVICOImage = TKVImageOf<6>;
using TKVPNGImage = TKVImageOf<8>;
using TKVTGAImage = TKVImageOf<11>;
using TKVPXMImage = TKVImageOf<12>;
using TKVJP2Image = TKVImageOf<13>;
using TKVJ2KImage = TKVImageOf<14>;

// A WMF or EMF metafile as a picture class, over TMetafile: its bytes as loaded, drawn over what
// the canvas holds. Not registered by KVRegisterFormats.
class TKVMetafileImage : public TGraphic {
public:
  static const TGraphicClassInfo Class;
  TGraphicClass ClassType() const override { return &Class; }

  // Another metafile image's content.
  void Assign(TGraphic* source) override;
  using TGraphic::Assign;
  // Plays the metafile stretched over the rectangle; the background is left as it was.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() override { return metafile_.Empty(); }
  int32_t GetWidth() override { return metafile_.GetWidth(); }
  int32_t GetHeight() override { return metafile_.GetHeight(); }
  void SetWidth(int32_t width) override;
  void SetHeight(int32_t height) override;
  // Raises EInvalidGraphic, the image unchanged, for anything that is not a metafile.
  void LoadFromStream(TStream& stream) override;
  // The bytes as loaded.
  void SaveToStream(TStream& stream) override;
  // No metafile clipboard formats here: loading ignores every block, saving gives a CF_DIB of
  // the metafile drawn on white at its size.
  void LoadFromClipboardFormat(TClipboardFormat format, const GlobalBlock& data, HPALETTE palette) override;
  void SaveToClipboardFormat(TClipboardFormat& format, GlobalBlock& data, HPALETTE& palette) override;

  const TMetafile& Metafile() const { return metafile_; }

private:
  TMetafile metafile_;
  std::vector<uint8_t> bytes_;
};

// Registers the extensions of TIFF, GIF, JPEG, PCX, DIB/RLE, PNG, Targa, PBM/PGM/PPM and
// JPEG 2000 with TPicture; BMP and icons stay out.
void KVRegisterFormats();
// Unregisters the ten registered classes; nothing raises.
void KVUnregisterFormats();
