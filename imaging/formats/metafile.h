// Windows metafiles: content tests, and TMetafile, which reads old-style (WMF, placeable or not)
// and enhanced (EMF) metafiles and plays their records onto a QImage through QPainter.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class QImage;
class TStream;
class TKVDibbitmap;

bool KVWMFTryStream(TStream& stream);
bool KVEMFTryStream(TStream& stream);

// One metafile in memory. Instances share nothing, so each thread may use its own.
class TMetafile {
public:
  // Raises EInvalidGraphic, leaving the metafile as it was, for anything that is not a metafile.
  void LoadFromStream(TStream& stream);
  void LoadFromBytes(std::vector<uint8_t> bytes);
  // A file that cannot be opened raises the file stream's exception.
  void LoadFromFile(const std::string& fileName);
  void Clear();

  bool Empty() const { return bytes_.empty(); }
  bool GetEnhanced() const { return enhanced_; }
  // The size it is drawn at; loading sets the metafile's own size at the screen's resolution:
  // a placeable WMF from its box and units per inch, an EMF from its frame, else the first
  // window extent at one unit per pixel, else 0.
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  void SetWidth(int32_t value) { width_ = value; }
  void SetHeight(int32_t value) { height_ = value; }

  // Plays the records into the rectangle (x, y, width, height) of the image, which must be
  // Format_RGB32 or Format_ARGB32_Premultiplied. The background is not painted. A damaged
  // record or aborting being set ends the playing, what was drawn before staying. False when a
  // record passes the play's work budget (the pixels it fills, decodes and draws, in proportion
  // to the image): the play ends there and the picture is to be refused. readsDestination, when
  // given, tells whether a record mixed with the pixels under it, so that the result depends on
  // the background.
  bool Play(QImage& image, int32_t x, int32_t y, const std::atomic<bool>* aborting = nullptr,
            bool* readsDestination = nullptr) const;
  // The same on a 24-bit DIB section, which is left as it was when the budget runs out.
  bool PlayOnDib(TKVDibbitmap& dib, int32_t x, int32_t y) const;

private:
  std::vector<uint8_t> bytes_;
  bool enhanced_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Sizes a metafile for drawing: a width or height below 0 keeps the metafile's aspect ratio from
// the other, both below 0 keep its own size, both given force that size; then a side above 16000
// scales both down to 16000 on the longer one. Computed in 64 bits; an own size of 0 gives 0.
void KVSizeMetafile(TMetafile& metafile, int32_t width, int32_t height);
