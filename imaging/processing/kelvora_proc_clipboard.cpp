// The clipboard (packed DIB and the raw format), clearing the image and clearing the selection.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/mask.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/kelvora_proc_parts.h"
#include "imaging/view/image_view.h"

namespace {

std::string DibBytes(TKVBitmap& bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The bytes are copied into a string, so the global memory block lives only until this function
  // returns.
  const GlobalBlock dib = _CopyBitmaptoDIBEx(&bitmap, x1, y1, x2, y2);
  return std::string(reinterpret_cast<const char*>(dib.Data()), static_cast<size_t>(dib.Size()));
}

std::string RawBytes(TKVBitmap& bitmap) {
  // The save call receives a bare pointer without a length, so the string must have its full size
  // beforehand. The null stream selects the buffer.
  std::string raw(static_cast<size_t>(bitmap.CalcRAWSize()), '\0');
  bitmap.SaveRAWToBufferOrStream(raw.data(), nullptr);
  return raw;
}

std::unique_ptr<TKVBitmap> DecodeRaw(const std::string& data) {
  auto bitmap = std::make_unique<TKVBitmap>();
  if (!bitmap->LoadRAWFromBufferOrStream(data.data(), static_cast<int64_t>(data.size()), nullptr)) return nullptr;
  return bitmap;
}

// The decoder empties its target on failure: a fresh bitmap is taken over only on success.
std::unique_ptr<TKVBitmap> DecodeDib(const std::string& data) {
  auto bitmap = std::make_unique<TKVBitmap>();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (_CopyDIB2BitmapEx(bytes, bitmap.get()) == 0 || bitmap->IsEmpty()) return nullptr;
  return bitmap;
}

}  // namespace

void _ClearSelMaskEx(TKVBitmap* bitmap, TKVMask* mask, TColor colour) {
  if (!bitmap || !mask || mask->IsEmpty()) return;
  // The fill bitmap covers just the mask's bounding box, whose last row and column are included,
  // hence the + 1. For kv8p the image's palette goes in before Fill, so the colour is chosen from
  // the entries the image really has.
  TKVBitmap fill(mask->X2 - mask->X1 + 1, mask->Y2 - mask->Y1 + 1, bitmap->GetPixelFormat());
  if (bitmap->GetPixelFormat() == kv8p) KVCopyPalette(fill, *bitmap);
  fill.Fill(colour);
  mask->CopyKVBitmap(bitmap, &fill, false, true, false);
}

// ---- reading and writing the clipboard ----

// Reads the raw format, else the DIB; the undo entry is recorded once a block is found, also
// when it does not decode.
TKelvoraProc::TClipRead TKelvoraProc::ReadClipboard(const std::string& caption) {
  TClipRead read;
  std::string data;
  if (Clipboard().GetData(KVRAWCLIPFORMAT, data))
    read.raw = true;
  else if (!Clipboard().GetData(CF_DIB, data))
    return read;
  // Without either format the method has already returned, with no undo entry. From here on the
  // entry exists, and it must be made before the caller touches the pixels, since it keeps the
  // state to go back to. Callers test found first and bitmap separately.
  read.found = true;
  RecordUndo(caption);
  read.bitmap = read.raw ? DecodeRaw(data) : DecodeDib(data);
  return read;
}

void TKelvoraProc::PutOnClipboard(TKVBitmap& dibSource, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                  TKVBitmap* rawSource) {
  // The DIB's block is freed before the raw dump is made, and the clipboard takes both strings.
  std::vector<std::pair<TClipboardFormat, std::string>> formats;
  formats.emplace_back(CF_DIB, DibBytes(dibSource, x1, y1, x2, y2));
  if (rawSource) formats.emplace_back(KVRAWCLIPFORMAT, RawBytes(*rawSource));
  Clipboard().SetData(std::move(formats));
}

// ---- operations ----

void TKelvoraProc::CopyToClipboard(bool withRaw) {
  if (!MakeConsistentBitmap({})) return;
  // The zero rectangle stands for the whole image.
  PutOnClipboard(*Image(), 0, 0, 0, 0, withRaw ? Image() : nullptr);
}

void TKelvoraProc::PasteFromClipboard() {
  if (!MakeConsistentBitmap({})) return;
  TClipRead read = ReadClipboard("PasteFromClipboard");
  if (!read.found) return;
  if (read.bitmap) {
    KVFitLocation(*read.bitmap, *Image());
    // The pasted bitmap replaces the image as a whole, so it is not conformed to the old one as
    // the partial pastes are.
    Image()->Assign(read.bitmap.get());
  }
  Update();
}

void TKelvoraProc::PointPasteFromClip(int32_t x, int32_t y, bool mergeAlpha) {
  if (!MakeConsistentBitmap({})) return;
  TKelvoraView* view = AttachedImageView();
  // View coordinates are turned into image coordinates before the caption is built, so the undo
  // caption names the pixel in the image. With another SelectionBase, x and y are taken as image
  // coordinates already.
  if (view && view->SelectionBase == kvsbClientArea) {
    x = view->XScr2Bmp(x);
    y = view->YScr2Bmp(y);
  }
  TClipRead read = ReadClipboard("PointPasteFromClip " + std::to_string(x) + "," + std::to_string(y));
  if (!read.found) return;
  // Only the raw format goes through a mask and may merge alpha; a DIB is copied plainly whatever
  // mergeAlpha says.
  if (read.bitmap) PasteAt(*read.bitmap, x, y, read.raw, mergeAlpha && read.raw);
  Update();
}

// The overlap of the pasted bitmap placed at (x, y) with the image; through a mask, where
// transparent pasted pixels can be left out, or as a plain copy without alpha.
void TKelvoraProc::PasteAt(TKVBitmap& pasted, int32_t x, int32_t y, bool throughMask, bool mergeAlpha) {
  TKVBitmap& image = *Image();
  // The position may lie outside the image on any side. With x = -5, a pasted width of 20 and an
  // image 100 wide, left is 0 and right is 15, so 15 columns are taken starting at pasted column
  // 5. The sums are 64-bit because x plus the width can pass the 32-bit range.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t(x) + pasted.GetWidth(), image.GetWidth());
  const int64_t bottom = std::min<int64_t>(int64_t(y) + pasted.GetHeight(), image.GetHeight());
  if (right <= left || bottom <= top) return;
  const auto width = int32_t(right - left), height = int32_t(bottom - top);
  std::unique_ptr<TKVBitmap> part = KVCutOut(pasted, int32_t(left - x), int32_t(top - y), width, height);
  // Cutting first means that only the overlap is brought to the image's format.
  KVConformTo(*part, image);
  if (!throughMask) {
    part->CopyRectTo(image, 0, 0, int32_t(left), int32_t(top), width, height);
    return;
  }
  TKVMask mask;
  // The mask has the image's size and every bit set; its bounds alone limit the copy to the
  // overlap. They include the last pixel, so right = 15 becomes X2 = 14. They must be set before
  // CombineWithAlpha, which places the alpha at X1, Y1.
  mask.AllocateBits(image.GetWidth(), image.GetHeight(), 1);
  mask.Fill(255);
  mask.X1 = int32_t(left);
  mask.Y1 = int32_t(top);
  mask.X2 = int32_t(right - 1);
  mask.Y2 = int32_t(bottom - 1);
  if (mergeAlpha && part->GetHasAlphaChannel()) mask.CombineWithAlpha(part->GetAlphaChannel(), mask.X1, mask.Y1, false);
  part->CopyWithMask2(image, &mask);
}

void TKelvoraProc::StretchPaste(bool mergeAlpha, bool throughMask, const std::string& caption) {
  if (!MakeConsistentBitmap({})) return;
  const TReSel sel = ReadSelection();
  if (!sel.selected) {
    // This leaves before ReadClipboard is called, so PasteFromClipboard records the single undo
    // entry under its own caption.
    PasteFromClipboard();
    return;
  }
  TClipRead read = ReadClipboard(caption);
  if (!read.found) return;
  // The selection rectangle ends one past its last pixel, so no + 1 is needed here, unlike with
  // mask bounds.
  const int32_t width = sel.x2 - sel.x1, height = sel.y2 - sel.y1;
  if (read.bitmap && width > 0 && height > 0) {
    TKVBitmap& clip = *read.bitmap;
    TKVBitmap stretched(width, height, clip.GetPixelFormat());
    if (clip.GetPixelFormat() == kv8p) KVCopyPalette(stretched, clip);
    _KVBmpStretchEx(&clip, &stretched);
    // Stretching the colour pixels does not carry the alpha along; it is stretched by itself to
    // the same size. A DIB skips this step.
    if (read.raw && clip.GetHasAlphaChannel()) {
      TKVBitmap* alpha = stretched.GetAlphaChannel();
      _KVBmpStretchEx(clip.GetAlphaChannel(), alpha);
      alpha->Full = false;
      if (mergeAlpha && sel.mask) sel.mask->CombineWithAlpha(alpha, sel.x1, sel.y1, false);
    }
    KVConformTo(stretched, *Image());
    // Raw data takes the masked copy whichever method was called, so throughMask matters only for
    // a DIB: SelPasteFromClipStretch covers the full rectangle, SelPasteFromClip just the selected
    // pixels.
    if (read.raw)
      stretched.CopyWithMask2(*Image(), sel.mask);
    else if (!throughMask)
      stretched.CopyRectTo(*Image(), 0, 0, sel.x1, sel.y1, width, height);
    else if (sel.mask)
      sel.mask->CopyKVBitmap(Image(), &stretched, false, true, false);
  }
  Update();
}

void TKelvoraProc::SelPasteFromClipStretch(bool mergeAlpha) { StretchPaste(mergeAlpha, false, "SelPasteFromClipStretch"); }

void TKelvoraProc::SelPasteFromClip(bool mergeAlpha) { StretchPaste(mergeAlpha, true, "SelPasteFromClip"); }

void TKelvoraProc::SelectionToClipboard(bool withRaw, const TReSel& sel) {
  TKVBitmap& image = *Image();
  if (!sel.HasMask()) {
    std::unique_ptr<TKVBitmap> rect;
    // A rectangle needs a cut-out only for the raw dump, which stores an entire bitmap; the DIB
    // takes its rectangle straight from the image.
    if (withRaw) rect = KVCutOut(image, sel.x1, sel.y1, sel.x2 - sel.x1, sel.y2 - sel.y1);
    PutOnClipboard(image, sel.x1, sel.y1, sel.x2, sel.y2, rect.get());
    return;
  }
  TKVMask& mask = *sel.mask;
  TKVBitmap box(mask.X2 - mask.X1 + 1, mask.Y2 - mask.Y1 + 1, image.GetPixelFormat());
  if (image.GetPixelFormat() == kv8p) KVCopyPalette(box, image);
  // Unselected pixels inside the box end up in the background colour in the DIB, while the raw
  // bitmap gets 0 there. The box must be filled before the selected pixels are copied over it.
  box.Fill(GetBackground());
  mask.CopyKVBitmap(&box, &image, true, false, false);
  TKVBitmap overBlack;
  if (withRaw) image.CopyWithMask1(overBlack, &mask, 0);
  PutOnClipboard(box, 0, 0, box.GetWidth(), box.GetHeight(), withRaw ? &overBlack : nullptr);
}

void TKelvoraProc::SelCopyToClip(bool withRaw) {
  if (!MakeConsistentBitmap({})) return;
  const TReSel sel = ReadSelection();
  if (sel.selected)
    SelectionToClipboard(withRaw, sel);
  else
    CopyToClipboard(withRaw);
}

void TKelvoraProc::SelCutToClip(bool withRaw) {
  if (!MakeConsistentBitmap({})) return;
  const TReSel sel = ReadSelection();
  // Cutting without a selection does nothing, whereas SelCopyToClip falls back to the whole image.
  if (!sel.selected) return;
  RecordUndo("SelCutToClip");
  // The copy has to precede the clearing below, or the clipboard would receive background.
  SelectionToClipboard(withRaw, sel);
  // FillRect includes its far corner, hence the - 1: x1 = 10 and x2 = 20 clear columns 10 to 19.
  if (sel.HasMask())
    _ClearSelMaskEx(Image(), sel.mask, GetBackground());
  else
    Image()->FillRect(sel.x1, sel.y1, sel.x2 - 1, sel.y2 - 1, GetBackground());
  Update();
}

void TKelvoraProc::Clear() {
  // The undo entry is recorded inside BeginWholeImage when AutoUndo is on, so it holds the pixels
  // from before the fill.
  if (!BeginWholeImage("Clear")) return;
  Image()->Fill(GetBackground());
  Update();
  DoFinishWork();
}

void TKelvoraProc::ClearSel() {
  if (!BeginWholeImage("ClearSel")) return;
  const TReSel sel = ReadSelection();
  // Uses the same helper as a masked cut, but leaves the clipboard alone.
  if (sel.HasMask()) _ClearSelMaskEx(Image(), sel.mask, GetBackground());
  Update();
  DoFinishWork();
}
