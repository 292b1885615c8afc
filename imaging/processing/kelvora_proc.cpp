// Construction, attachment, format check and the processing frame.
#include "imaging/processing/kelvora_proc.h"

#include <array>
#include <initializer_list>

#include "imaging/core/mask.h"
#include "imaging/processing/kelvora_proc_parts.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"
#include "platform/stream.h"

const char* const KVRAWCLIPFORMAT_NAME = "KELVORA RAW FORMAT";
// Registered during static initialisation; the name above is a constant pointer to a literal and
// is therefore ready by then.
const TClipboardFormat KVRAWCLIPFORMAT = RegisterClipboardFormat(KVRAWCLIPFORMAT_NAME);

TKelvoraProc::TKelvoraProc(TComponent* owner) : TComponent(owner), attachment_(*this) {}

TKelvoraProc::~TKelvoraProc() {
  Destroying();
  // Both lists are emptied here, while the members they may rely on still exist.
  ClearAllUndo();
  ClearAllRedo();
}

// ---- attachment ----

void TKelvoraProc::SetAttachedKelvora(TKVView* view) { attachment_.AttachView(view); }
void TKelvoraProc::SetAttachedKVBitmap(TKVBitmap* bitmap) { attachment_.AttachKVBitmap(bitmap); }
void TKelvoraProc::SetKVBitmap(TKVBitmap* bitmap) { attachment_.SetKVBitmap(bitmap); }
void TKelvoraProc::SetAttachedBitmap(TBitmap* bitmap) { attachment_.AttachBitmap(bitmap); }
void TKelvoraProc::SetTImage(TImage* image) { attachment_.AttachTImage(image); }

void TKelvoraProc::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove) attachment_.Removed(component);
}

TKelvoraView* TKelvoraProc::AttachedImageView() const {
  // Null both when no view is attached and when the view is of another class; GetReSel then
  // reports no selection.
  return dynamic_cast<TKelvoraView*>(attachment_.View());
}

TColor TKelvoraProc::GetBackground() const {
  if (TKVView* view = attachment_.View()) return view->GetBackground();
  return ownBackground_;
}

void TKelvoraProc::SetBackground(TColor value) {
  // With a view attached only the view's colour changes. ownBackground_ keeps its value and is
  // what GetBackground returns once no view is attached.
  if (TKVView* view = attachment_.View())
    view->SetBackGround(value);
  else
    ownBackground_ = value;
}

// ---- image state ----

void TKelvoraProc::Update() {
  TBitmap* linked = attachment_.LinkedBitmap();
  // With a linked TBitmap the image drops its alpha channel on each update, before anyone is told
  // of the change.
  if (linked && Image()) Image()->RemoveAlphaChannel();
  if (TKVView* view = attachment_.View()) {
    view->Update();
    view->ImageChange();
  } else if (linked) {
    linked->Modified();
  }
}

void TKelvoraProc::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

TProgressRec TKelvoraProc::MakeProgress() {
  TProgressRec progress;
  progress.OnProgress = OnProgress;
  progress.Sender = this;
  return progress;
}

namespace {

// Conversion candidates of each pixel format, in order of preference.
const std::array<std::vector<TKVPixelFormat>, 10>& FormatCandidates() {
  // Indexed by the numeric value of the pixel format, so the rows must stay in the order of the
  // enumeration. The table is built on the first call.
  static const std::array<std::vector<TKVPixelFormat>, 10> rows = {{
      {},                                                      // kvnull
      {kv8g, kv16g, kv32f, kv24RGB},                           // kv1g
      {kv24RGB, kvCMYK, kv48RGB, kvCIELab},                    // kv8p
      {kv16g, kv32f, kv24RGB, kvCMYK, kv48RGB},                // kv8g
      {kv32f, kv8g, kv48RGB, kv24RGB, kvCMYK},                 // kv16g
      {kvCMYK, kvCIELab, kv48RGB, kv8p, kv16g, kv8g},          // kv24RGB
      {kv16g, kv8g, kv24RGB, kv48RGB, kvCIELab},               // kv32f
      {kv24RGB, kv48RGB, kvCIELab, kv8g},                      // kvCMYK
      {kv24RGB, kvCMYK, kvCIELab, kv16g},                      // kv48RGB
      {kv24RGB, kvCMYK, kv48RGB, kv8g},                        // kvCIELab
  }};
  return rows;
}

// The format an image of `format` is converted to for the set; kvnull when none.
TKVPixelFormat ConversionTarget(TKVPixelFormat format, TKVFormatSet formats) {
  // The row's order decides, not the set's: a kv8g image with kv24RGB and kv16g allowed becomes
  // kv16g.
  if (format <= kvCIELab)
    for (TKVPixelFormat candidate : FormatCandidates()[format])
      if (formats.Contains(candidate)) return candidate;
  // No preferred candidate is allowed, so the highest format value in the set is taken: a kv1g
  // image with only kvCMYK allowed becomes kvCMYK.
  for (int f = kvCIELab; f > kvnull; --f)
    if (formats.Contains(TKVPixelFormat(f))) return TKVPixelFormat(f);
  return kvnull;
}

}  // namespace

bool TKelvoraProc::CheckFormat(TKVFormatSet formats) {
  TKVBitmap* image = Image();
  if (!image) return false;
  // An empty set accepts any format.
  if (formats.Empty() || formats.Contains(image->GetPixelFormat())) return true;
  if (!AutoConvertFormat) return false;
  const TKVPixelFormat target = ConversionTarget(image->GetPixelFormat(), formats);
  if (target == kvnull) return false;
  // Converts the attached image itself, not a copy.
  image->SetPixelFormat(target);
  return true;
}

bool TKelvoraProc::MakeConsistentBitmap(TKVFormatSet formats) {
  if (!attachment_.Refresh()) return false;
  return CheckFormat(formats);
}

bool TKelvoraProc::BeginWholeImage(const std::string& caption) {
  // The undo entry is recorded only once an image is known to exist, unlike in
  // BeginImageProcessing.
  if (!MakeConsistentBitmap({})) return false;
  RecordUndo(caption);
  return true;
}

// ---- the frame ----

bool TKelvoraProc::GetReSel(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, const TPoint*& polygon,
                            int32_t& polygonCount, TKVMask*& mask) {
  attachment_.Refresh();
  polygon = nullptr;
  polygonCount = 0;
  mask = nullptr;
  // The whole image is the default area and stays in the outputs even when false is returned.
  x1 = y1 = 0;
  x2 = Image() ? Image()->GetWidth() : 0;
  y2 = Image() ? Image()->GetHeight() : 0;
  TKelvoraView* view = AttachedImageView();
  if (!view) return false;
  // Handed out even when nothing is selected, so callers must test it for null and for being
  // empty.
  mask = view->GetSelectionMask();
  if (!view->GetSelected()) return false;
  if (!mask->IsEmpty()) {
    x1 = mask->X1;
    y1 = mask->Y1;
    // Mask corners are inclusive while the returned area is half-open: X1 = 10 and X2 = 19 give x1
    // = 10 and x2 = 20, ten columns.
    x2 = mask->X2 + 1;
    y2 = mask->Y2 + 1;
  }
  polygon = view->GetPolySelArray();
  polygonCount = view->GetPolySelCount();
  return true;
}

TKelvoraProc::TReSel TKelvoraProc::ReadSelection() {
  TReSel sel;
  const TPoint* polygon = nullptr;
  int32_t polygonCount = 0;
  sel.selected = GetReSel(sel.x1, sel.y1, sel.x2, sel.y2, polygon, polygonCount, sel.mask);
  return sel;
}

bool TKelvoraProc::TReSel::HasMask() const { return mask && !mask->IsEmpty(); }

// Hands out the image itself when there is no mask to apply, otherwise a new copy of the mask's
// bounding box. The caller must give the bitmap back through EndImageAnalysis or
// EndImageProcessing, which free a copy.
bool TKelvoraProc::BeginImageAnalysis(TKVFormatSet formats, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                                      TKVBitmap*& bitmap, TKVMask*& mask) {
  bitmap = nullptr;
  mask = nullptr;
  if (!MakeConsistentBitmap(formats)) return false;
  const TPoint* polygon = nullptr;
  int32_t polygonCount = 0;
  // The result is ignored because the mask alone decides whether a copy is made.
  GetReSel(x1, y1, x2, y2, polygon, polygonCount, mask);
  TKVBitmap* image = Image();
  if (!mask || mask->IsEmpty()) {
    bitmap = image;
    return true;
  }
  const int32_t width = mask->X2 - mask->X1 + 1, height = mask->Y2 - mask->Y1 + 1;
  auto copy = std::make_unique<TKVBitmap>(width, height, image->GetPixelFormat());
  if (image->GetPixelFormat() == kv8p) KVCopyPalette(*copy, *image);
  image->CopyRectTo(*copy, mask->X1, mask->Y1, 0, 0, width, height);
  // The area is now counted from the copy's own corner, while the mask keeps image coordinates.
  x1 = y1 = 0;
  x2 = width;
  y2 = height;
  bitmap = copy.release();
  return true;
}

bool TKelvoraProc::BeginImageProcessing(TKVFormatSet formats, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                                        const std::string& caption, TKVBitmap*& bitmap, TKVMask*& mask) {
  // Recorded first, so that a refused format still leaves its entry.
  RecordUndo(caption);
  if (!BeginImageAnalysis(formats, x1, y1, x2, y2, bitmap, mask)) return false;
  TKVBitmap* image = Image();
  if (bitmap != image && image->GetHasAlphaChannel()) {
    // The work copy starts from the image's alpha, so that a routine changing alpha keeps the rest.
    TKVBitmap* alpha = image->GetAlphaChannel();
    TKVBitmap* copyAlpha = bitmap->GetAlphaChannel();
    alpha->CopyRectTo(*copyAlpha, mask->X1, mask->Y1, 0, 0, bitmap->GetWidth(), bitmap->GetHeight());
    // EndImageProcessing writes alpha back only when this flag is false, so the copy has to start
    // with the image's value.
    copyAlpha->Full = alpha->Full;
  }
  return true;
}

// Ends a successful BeginImageProcessing and takes its bitmap and mask. Work done directly on the
// image needs only the update; a copy is written back through the mask and then freed.
void TKelvoraProc::EndImageProcessing(TKVBitmap* bitmap, TKVMask* mask) {
  TKVBitmap* image = Image();
  if (bitmap && bitmap != image && mask) {
    // Takes ownership, so the copy is freed on leaving this block and the caller must not use it
    // afterwards.
    std::unique_ptr<TKVBitmap> copy(bitmap);
    mask->CopyKVBitmap(image, copy.get(), false, true, false);
    if (copy->GetHasAlphaChannel() && !copy->GetAlphaChannel()->Full) {
      TKVBitmap* alpha = image->GetAlphaChannel();
      mask->CopyKVBitmap(alpha, copy->GetAlphaChannel(), false, true, false);
      alpha->Full = false;
    }
  }
  Update();
}

void TKelvoraProc::EndImageAnalysis(TKVBitmap* bitmap) {
  // Comparing with the current image tells a copy from the image itself, so the attached image
  // must not be exchanged between begin and end.
  if (bitmap && bitmap != Image()) delete bitmap;
}
