// TKelvoraView: selections written to and read from streams, and the stack of saved ones.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "platform/stream.h"

namespace {
// A selection as stored: polygon, flags and mask, read whole before anything is replaced.
struct TStoredSelection {
  // The defaults describe an empty stored selection. When width or height is 0, no rows are read,
  // so rows stays empty and rowLen stays 0.
  int32_t width = 0, height = 0;
  std::vector<TPoint> points;
  TRect box{};
  bool selected = false;
  int32_t depth = 1;
  TRect maskBox{};
  bool full = false;
  std::vector<uint8_t> rows;
  int64_t rowLen = 0;
};

// Reads fixed fields while enough bytes are left; any failure leaves ok false.
class TFieldReader {
public:
  // The byte budget runs from the stream's current position to its end, so a selection may start
  // partway through a stream, but the caller must have positioned it first.
  explicit TFieldReader(TStream& stream) : stream_(stream), left_(stream.GetSize() - stream.GetPosition()) {}

  template <typename T>
  T Read() {
    // Zero-initialised, so each read after the first failure yields 0. Callers can therefore read
    // several fields in a row and test ok once afterwards.
    T value{};
    ReadBytes(&value, sizeof(T));
    return value;
  }
  void ReadBytes(void* buffer, int64_t count) {
    // Once ok is false nothing more is read. The count is checked against left_ before the stream
    // is touched, and a short read fails as well.
    if (!ok || count < 0 || count > left_ || stream_.Read(buffer, count) != count) {
      ok = false;
      return;
    }
    left_ -= count;
  }
  int64_t Left() const { return left_; }
  bool ok = true;

private:
  TStream& stream_;
  int64_t left_;
};

// The order Left, Top, Right, Bottom must match WriteRect.
TRect ReadRect(TFieldReader& in) {
  TRect r;
  r.Left = in.Read<int32_t>();
  r.Top = in.Read<int32_t>();
  r.Right = in.Read<int32_t>();
  r.Bottom = in.Read<int32_t>();
  return r;
}

bool MaskBoxValid(const TRect& b, int32_t width, int32_t height) {
  // This inverted box stands for a mask with nothing selected. It would fail the range test below,
  // so it is accepted first.
  if (b.Left == INT_MAX && b.Top == INT_MAX && b.Right == 0 && b.Bottom == 0) return true;
  // Right and Bottom are inclusive, hence the strict comparison: for width 100 the largest valid
  // Right is 99. A mask of zero width or height can only pass with the empty box above.
  return b.Left >= 0 && b.Top >= 0 && b.Left <= b.Right && b.Top <= b.Bottom && b.Right < width && b.Bottom < height;
}

// Reads the fields in exactly the order SaveSelectionToStream writes them. It fills only s, so a
// false return leaves the view as it was.
bool ReadSelection(TStream& stream, TStoredSelection& s) {
  TFieldReader in(stream);
  s.width = in.Read<int32_t>();
  s.height = in.Read<int32_t>();
  const int32_t count = in.Read<int32_t>();
  // Each point takes 8 bytes, so a count the stream cannot hold is refused before resize allocates
  // for it: 1000 points need 8000 bytes left. The product is 64-bit to avoid overflow.
  if (!in.ok || s.width < 0 || s.height < 0 || count < 0 || int64_t(count) * 8 > in.Left()) return false;
  s.points.resize(size_t(count));
  for (TPoint& p : s.points) {
    p.x = in.Read<int32_t>();
    p.y = in.Read<int32_t>();
  }
  s.box = ReadRect(in);
  s.selected = in.Read<uint8_t>() != 0;
  s.depth = in.Read<int32_t>();
  if (!in.ok || (s.depth != 1 && s.depth != 8)) return false;
  s.maskBox = ReadRect(in);
  s.full = in.Read<uint8_t>() != 0;
  if (!in.ok || !MaskBoxValid(s.maskBox, s.width, s.height)) return false;
  if (s.width > 0 && s.height > 0) {
    // Rows are padded to whole 32-bit words. At depth 1 a width of 33 gives (33 + 31) / 32 * 4 = 8
    // bytes, and at depth 8 a width of 5 also gives 8.
    s.rowLen = (int64_t(s.width) * s.depth + 31) / 32 * 4;
    const int64_t size = s.rowLen * s.height;
    // Tested before the allocation, so a large width and height in a short stream cannot request
    // the memory.
    if (size > in.Left()) return false;
    s.rows.resize(size_t(size));
    in.ReadBytes(s.rows.data(), size);
  }
  return in.ok;
}

void WriteInt(TStream& stream, int32_t value) { stream.WriteBuffer(&value, 4); }
void WriteRect(TStream& stream, const TRect& r) {
  for (int32_t v : {r.Left, r.Top, r.Right, r.Bottom}) WriteInt(stream, v);
}

// The stored mask as a TKVMask.
void FillMask(TKVMask& mask, const TStoredSelection& s) {
  mask.AllocateBits(s.width, s.height, s.depth);
  if (mask.GetBits() && !s.rows.empty()) std::memcpy(mask.GetBits(), s.rows.data(), s.rows.size());
  mask.X1 = s.maskBox.Left;
  mask.Y1 = s.maskBox.Top;
  mask.X2 = s.maskBox.Right;
  mask.Y2 = s.maskBox.Bottom;
  mask.Full = s.full;
}
}  // namespace

// Writes the layout ReadSelection expects. There is no tag or version, so any change to order or
// field size must be made in both places.
void TKelvoraView::SaveSelectionToStream(TStream& stream) {
  const TKVAnimPolygon& main = MainPolygon();
  WriteInt(stream, mask_.GetWidth());
  WriteInt(stream, mask_.GetHeight());
  WriteInt(stream, int32_t(main.points.size()));
  for (const TPoint& p : main.points) {
    WriteInt(stream, p.x);
    WriteInt(stream, p.y);
  }
  WriteRect(stream, main.box);
  const uint8_t selected = selected_, full = mask_.Full;
  stream.WriteBuffer(&selected, 1);
  // A mask reporting 0 bits per pixel is stored with the view's own depth, because the reader
  // accepts only 1 or 8.
  WriteInt(stream, mask_.GetBitsPerPixel() ? mask_.GetBitsPerPixel() : maskDepth_);
  WriteRect(stream, Rect(mask_.X1, mask_.Y1, mask_.X2, mask_.Y2));
  stream.WriteBuffer(&full, 1);
  if (mask_.GetBits()) stream.WriteBuffer(mask_.GetBits(), int64_t(mask_.GetRowLen()) * mask_.GetHeight());
}

bool TKelvoraView::LoadSelectionFromStream(TStream& stream) {
  TStoredSelection stored;
  // Everything is read and checked before the first member changes, so a bad stream leaves the
  // current selection in place.
  if (!ReadSelection(stream, stored)) return false;
  TKVAnimPolygon& main = MainPolygon();
  main.points = std::move(stored.points);
  main.points.reserve(main.points.size() + 64);
  main.box = stored.box;
  selected_ = stored.selected;
  if (stored.depth != maskDepth_) {  // the view takes the stream's depth
    maskDepth_ = stored.depth;
    selectionValue_ = stored.depth == 1 ? 1 : 255;
  }
  FillMask(mask_, stored);
  // Must follow FillMask, which gives the mask the stored size rather than that of the current
  // image.
  FitLoadedMask();
  ShowSelectionEx(true);
  Update();
  return true;
}

// A mask stored for another image size is moved inside this image and given its size.
void TKelvoraView::FitLoadedMask() {
  const int32_t width = current_->GetWidth(), height = current_->GetHeight();
  if ((mask_.GetWidth() == width && mask_.GetHeight() == height) || mask_.IsEmpty()) {
    if (mask_.GetWidth() != width || mask_.GetHeight() != height) mask_.AllocateBits(width, height, maskDepth_);
    return;
  }
  // The shift is zero or negative and brings the far edge onto the last column: with width 100 and
  // X2 119 it is 99 - 119 = -20.
  const int32_t dx = mask_.X2 >= width ? width - 1 - mask_.X2 : 0;
  const int32_t dy = mask_.Y2 >= height ? height - 1 - mask_.Y2 : 0;
  // Moved before Resize, while the mask still has its stored size and the pixels beyond the new
  // edge exist.
  if (dx != 0 || dy != 0) MoveSelection(dx, dy);
  mask_.Resize(width, height);
  mask_.SyncRect();
  for (TPoint& p : MainPolygon().points) {
    // Break entries separate parts of the polygon and are not coordinates, so clamping one would
    // destroy the separation.
    if (KVIsBreak(p)) continue;
    p.x = std::clamp(p.x, 0, width);
    p.y = std::clamp(p.y, 0, height);
  }
}

bool TKelvoraView::MergeSelectionFromStream(TStream& stream) {
  TStoredSelection stored;
  if (!ReadSelection(stream, stored)) return false;
  MainPolygon().points.clear();
  TKVMask merged;
  FillMask(merged, stored);
  const bool bothFull = mask_.Full && merged.Full;
  if (!merged.IsEmpty()) {
    // Both ends of the box are inclusive, so the loops use <=.
    for (int32_t y = merged.Y1; y <= merged.Y2; ++y)
      for (int32_t x = merged.X1; x <= merged.X2; ++x) {
        const int32_t value = merged.GetPixel(x, y);
        // The larger value wins: a stored 100 over 40 gives 100, while a stored 30 leaves 40.
        if (value > mask_.GetPixel(x, y)) mask_.SetPixel(x, y, value);
      }
  }
  mask_.Full = bothFull;
  SelectCustom();
  return true;
}

void TKelvoraView::SaveSelection() {
  auto stream = std::make_unique<TMemoryStream>();
  SaveSelectionToStream(*stream);
  savedSelections_.push_back(std::move(stream));
}

bool TKelvoraView::RestoreSelection() {
  if (savedSelections_.empty()) return false;
  // The entry is taken off the stack before loading, so it is used up even if the load returns
  // false.
  std::unique_ptr<TMemoryStream> stream = std::move(savedSelections_.back());
  savedSelections_.pop_back();
  // Saving left the position at the end, where TFieldReader would find no bytes left.
  stream->SetPosition(0);
  return LoadSelectionFromStream(*stream);
}

bool TKelvoraView::DiscardSavedSelection() {
  if (savedSelections_.empty()) return false;
  savedSelections_.pop_back();
  return true;
}
