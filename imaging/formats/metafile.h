// Windows metafiles: content tests, and TMetafile, which reads old-style (WMF, placeable or not)
// and enhanced (EMF) metafiles and plays their records onto a QImage through QPainter.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QImage;
class TStream;
class TKVDibbitmap;
struct TMfBudget;
struct TMfCache;

// What the plays of one metafile build alike (see TMfCache), made on first use; a copy starts
// without it.
class TMfCacheSlot {
public:
  TMfCacheSlot() = default;
  TMfCacheSlot(const TMfCacheSlot&) {}
  TMfCacheSlot& operator=(const TMfCacheSlot&) {
    Reset();
    return *this;
  }
  TMfCache* Get();
  void Reset() {
    const std::lock_guard hold(lock_);
    cache_.reset();
  }

private:
  std::mutex lock_;
  std::shared_ptr<TMfCache> cache_;
};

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
  // the background. budget, when given, is shared by the plays of one picture (bands of it),
  // else the play has one of its own.
  bool Play(QImage& image, int32_t x, int32_t y, const std::atomic<bool>* aborting = nullptr,
            bool* readsDestination = nullptr, TMfBudget* budget = nullptr) const;
  // The bytes of the metafile.
  size_t ByteCount() const { return bytes_.size(); }
  // Whether a play at width x height stays within its work budget, found by paying for the
  // records without drawing (nothing of the picture's size is allocated). drawnBytes, when
  // given, receives the bytes of the records that drew something there.
  // drawnTextBytes, when given, receives those of them that are text records.
  bool FitsBudget(int32_t width, int32_t height, int64_t* drawnBytes = nullptr,
                  const std::atomic<bool>* aborting = nullptr, int64_t* drawnTextBytes = nullptr) const;
  // The bytes of the text records, found without playing.
  int64_t TextRecordBytes() const;
  // The same on a 24-bit DIB section, which is left as it was when the budget runs out.
  bool PlayOnDib(TKVDibbitmap& dib, int32_t x, int32_t y) const;

private:
  mutable TMfCacheSlot cache_;
  std::vector<uint8_t> bytes_;
  bool enhanced_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Sizes a metafile for drawing: a width or height below 0 keeps the metafile's aspect ratio from
// the other, both below 0 keep its own size, both given force that size; then a side above 16000
// scales both down to 16000 on the longer one. Computed in 64 bits; an own size of 0 gives 0.
void KVSizeMetafile(TMetafile& metafile, int32_t width, int32_t height);

// A metafile drawn at its own size (both sizes below 0 to KVSizeMetafile) holds at most this many
// pixels, plus kMetafilePixelsPerByte for each byte of the records that draw something (text
// records kMetafilePixelsPerTextByte: a line of text lays little ink for its bytes): a larger
// size it states is lowered, keeping its aspect ratio, so that a few bytes cannot ask for a
// picture of a gigabyte, nor a page of text for one of hundreds of megabytes.
constexpr int64_t kMetafileOwnPixels = int64_t(1) << 23;
constexpr int64_t kMetafilePixelsPerByte = 4096;
constexpr int64_t kMetafilePixelsPerTextByte = 256;
// The largest picture whose work budget the ceiling does not cut (256 pages of fills a pixel).
constexpr int64_t kMetafileBudgetArea = int64_t(1) << 23;
// The sizes as KVSizeMetafile gives them, then, for the own size, the bound above; past the
// area where the work budget stops growing with the picture, the records are paid for first
// (without drawing): an own size whose play would pass the budget is lowered to
// kMetafileBudgetArea, aspect kept. False when the drawing passes its budget at the size it
// ends at: it draws more than 256 pages of its picture, and is damaged or hostile.
bool KVSizeMetafileBounded(TMetafile& metafile, int32_t width, int32_t height,
                           const std::atomic<bool>* aborting = nullptr);
