// Imaging annotations of a TIFF page (tag 32932): marks drawn over the image by document-imaging
// software. Each mark keeps its 164-byte attribute record byte for byte, with its points, text and
// image. The tag's data is parsed and built in imaging/io/imaging_annot_buffer.cpp, the vector-layer
// conversions and drawing live in imaging/vector/vector_annot.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics_types.h"

class TKVBitmap;
class TKelvoraVect;
class TStream;

// Mark types of the attribute record.
enum : int32_t {
  kvmEmbeddedImage = 1, kvmImageReference = 2, kvmStraightLine = 3, kvmFreehandLine = 4, kvmHollowRect = 5,
  kvmFilledRect = 6, kvmTypedText = 7, kvmTextFromFile = 8, kvmTextStamp = 9, kvmAttachedNote = 10, kvmForm = 12,
};

// Offsets inside the attribute record.
constexpr int32_t KVANNOT_ATTRSIZE = 164;
constexpr int32_t KVANNOT_TYPE = 0;
constexpr int32_t KVANNOT_BOUNDS = 4;  // left, top, right, bottom
constexpr int32_t KVANNOT_COLOR1 = 20;
constexpr int32_t KVANNOT_COLOR2 = 24;
constexpr int32_t KVANNOT_HIGHLIGHT = 28;
constexpr int32_t KVANNOT_TRANSPARENT = 32;
constexpr int32_t KVANNOT_LINESIZE = 36;
constexpr int32_t KVANNOT_FONT = 48;  // a 60-byte LOGFONT
constexpr int32_t KVANNOT_TIME = 112;
constexpr int32_t KVANNOT_VISIBLE = 116;
constexpr int32_t KVANNOT_FLAGS = 120;
constexpr int32_t KVANNOT_NEWFLAGS = 0x000FF83F;

class TKVImagingObject {
public:
  TKVImagingObject();
  ~TKVImagingObject();
  TKVImagingObject(const TKVImagingObject&) = delete;
  TKVImagingObject& operator=(const TKVImagingObject&) = delete;
  // Deep copy of attributes, points, text and image.
  void Assign(const TKVImagingObject& source);

  uint8_t Attributes[KVANNOT_ATTRSIZE] = {};
  // Relative to the top-left corner of the bounds.
  std::vector<TPoint> Points;
  // Windows-1252 bytes without the closing zero, lines separated by CR LF; absent when none.
  std::optional<std::string> Text;
  std::unique_ptr<TKVBitmap> Image;

  int32_t GetPointsCount() const { return int32_t(Points.size()); }
  // Little-endian int32 fields of the attribute record.
  int32_t GetInt(int32_t offset) const;
  void SetInt(int32_t offset, int32_t value);
  int32_t GetMarkType() const { return GetInt(KVANNOT_TYPE); }
  // Left, top, right, bottom as stored.
  TRect GetBounds() const;
  void SetBounds(const TRect& bounds);
  // Colours stored blue, green, red, 0, as TColor.
  TColor GetColor(int32_t offset) const;
  void SetColor(int32_t offset, TColor color);
};

class TKVImagingAnnot {
public:
  TKVImagingAnnot() = default;
  ~TKVImagingAnnot();
  TKVImagingAnnot(const TKVImagingAnnot&) = delete;
  TKVImagingAnnot& operator=(const TKVImagingAnnot&) = delete;

  void Clear();
  int32_t GetObjectsCount() const { return int32_t(objects_.size()); }
  // nullptr outside the list.
  TKVImagingObject* GetObject(int32_t index) const;
  // Takes ownership; appended at the front of the drawing order.
  TKVImagingObject* AddObject(std::unique_ptr<TKVImagingObject> object);
  void Assign(const TKVImagingAnnot& source);

  // Appends the marks of tag 32932 data. Every size is checked against the buffer: a negative or
  // oversized one ends parsing with the marks read so far.
  void LoadFromStandardBuffer(const uint8_t* buffer, int64_t length);
  // Builds tag 32932 data; empty when the list is.
  std::vector<uint8_t> SaveToStandardBuffer() const;

  // One vector object per convertible mark, appended to the view.
  void CopyToTKelvoraVect(TKelvoraVect& vect) const;
  // Replaces the list with one mark per convertible vector object.
  void CopyFromTKelvoraVect(TKelvoraVect& vect);
  // Draws the marks onto the bitmap through a scratch vector view.
  void DrawToBitmap(TKVBitmap* bitmap, bool antialias) const;

  // The parameter stream carries no annotations: nothing is written or read.
  void SaveToStream(TStream&) const {}
  void LoadFromStream(TStream&) {}

private:
  std::vector<std::unique_ptr<TKVImagingObject>> objects_;
};
