// Measurements of the processing component: histogram and colour statistics, comparison, skew and
// orientation, and the frequency-domain image. None records an undo entry.
#include <memory>
#include <vector>

#include "imaging/core/engines/quantizer.h"
#include "imaging/core/engines/resample.h"
#include "imaging/core/mask.h"
#include "imaging/processing/ft_image.h"
#include "imaging/processing/histogram_stats.h"
#include "imaging/processing/image_compare.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/skew_detection.h"

// ---- histogram and colour statistics ----

void TKelvoraProc::GetHistogram(THistogram* histogram) {
  // A refusal leaves the caller's histogram exactly as it was and gives no other sign, so a caller
  // cannot tell it from a measured result.
  if (!MakeConsistentBitmap({kv24RGB})) return;
  const TReSel sel = ReadSelection();
  _GetHistogram(Image(), histogram, sel.x1, sel.y1, sel.x2, sel.y2, sel.mask);
}

// A 1-bit image answers 2 at once, whatever its pixels hold. Formats other than kv1g and kv24RGB
// answer 0, the same value as a missing image, so 0 means "not counted". Only the selection's
// bounding rectangle is passed on, so unselected pixels inside it count too.
int32_t TKelvoraProc::CalcImageNumColors() {
  if (!MakeConsistentBitmap({})) return 0;
  if (Image()->GetPixelFormat() == kv1g) return 2;
  if (Image()->GetPixelFormat() != kv24RGB) return 0;
  const TReSel sel = ReadSelection();
  return _GetImageNumColors(Image(), sel.x1, sel.y1, sel.x2, sel.y2);
}

void TKelvoraProc::CalcImagePalette(std::span<TRGB> palette, int32_t maxColors) {
  if (!MakeConsistentBitmap({kv24RGB})) return;
  // The constructor does all the work and fills the caller's palette; the object itself is not
  // needed afterwards. The selection plays no part here.
  TKVQuantizer quantizer(Image(), palette, maxColors, -1, 0);
}

void TKelvoraProc::CalcDensityHistogram(std::span<int32_t> rowTotals, std::span<int32_t> columnTotals,
                                        int32_t rowNorm, int32_t columnNorm) {
  if (!MakeConsistentBitmap({})) return;
  const TReSel sel = ReadSelection();
  if (!sel.HasMask()) {
    _CalcDensityHistogram(Image(), sel.x1, sel.y1, sel.x2, sel.y2, OnProgress, this, rowTotals, columnTotals,
                          rowNorm, columnNorm);
  } else {
    // The whole bounding box counts, selected or not.
    const TKVMask& mask = *sel.mask;
    // Mask bounds include their last pixel, hence the + 1: X1 = 10 and X2 = 19 give 10 columns.
    // The box is copied to (0, 0), so the rectangle measured below starts at 0 and not at X1, Y1.
    const int32_t width = mask.X2 - mask.X1 + 1, height = mask.Y2 - mask.Y1 + 1;
    TKVBitmap box(width, height, Image()->GetPixelFormat());
    Image()->CopyRectTo(box, mask.X1, mask.Y1, 0, 0, width, height);
    _CalcDensityHistogram(&box, 0, 0, width, height, OnProgress, this, rowTotals, columnTotals, rowNorm,
                          columnNorm);
  }
  DoFinishWork();
}

double TKelvoraProc::GetDominantColor(TRGB& colour) {
  // An image without pixels is refused before the measurement; colour then keeps the caller's
  // value and no finish notification is raised.
  if (!MakeConsistentBitmap({}) || Image()->IsEmpty()) return -1;
  const double percent = KVDominantColor(Image(), colour);
  DoFinishWork();
  return percent;
}

// ---- comparison ----

bool TKelvoraProc::ComputeImageEquality(TKVBitmap* other, double& minPSNR, double& maxPSNR, double& minMSE,
                                        double& maxMSE, double& minRMSE, double& maxRMSE, double& minDiff,
                                        double& maxDiff, double& minMeanDiff, double& maxMeanDiff) {
  if (!MakeConsistentBitmap({})) return false;
  TKVBitmap* image = Image();
  // The image is not converted for the caller: both bitmaps must already be kv24RGB and of equal
  // size. On refusal none of the ten result parameters is written, so they are meaningful only
  // after the comparison has run. A false result alone does not show which of the two happened.
  if (!other || image->GetPixelFormat() != kv24RGB || other->GetPixelFormat() != kv24RGB ||
      image->GetWidth() != other->GetWidth() || image->GetHeight() != other->GetHeight())
    return false;
  bool equal = false;
  _KVComputeDiff(image, other, minPSNR, maxPSNR, minMSE, maxMSE, minRMSE, maxRMSE, minDiff, maxDiff, minMeanDiff,
                 maxMeanDiff, equal);
  DoFinishWork();
  return equal;
}

double TKelvoraProc::CompareWith(TKVBitmap* other, TKVBitmap* map) {
  // The 0 for a refusal reads the same as the lowest similarity.
  if (!MakeConsistentBitmap({})) return 0;
  const double similarity = KVCompareImages(Image(), other, map);
  DoFinishWork();
  return similarity;
}

// ---- skew and orientation ----

double TKelvoraProc::SkewDetection(int32_t resampleWidth, int32_t angleRange, double precision, bool edgeDetect) {
  int32_t x1, y1, x2, y2;
  TKVBitmap* bitmap = nullptr;
  TKVMask* mask = nullptr;
  if (!BeginImageAnalysis({kv1g, kv24RGB}, x1, y1, x2, y2, bitmap, mask)) return 0;
  double angle = 0;
  try {
    angle = _KVSkewDetection(bitmap, resampleWidth, angleRange, precision, edgeDetect, OnProgress, this);
  } catch (...) {
    // EndImageAnalysis has to follow each successful BeginImageAnalysis, so an exception from the
    // search passes through it as well before it travels on.
    EndImageAnalysis(bitmap);
    throw;
  }
  EndImageAnalysis(bitmap);
  DoFinishWork();
  return angle;
}

double TKelvoraProc::SkewDetectionFine(double startAngle, double resolution, int32_t range, bool noResample) {
  int32_t x1, y1, x2, y2;
  TKVBitmap* bitmap = nullptr;
  TKVMask* mask = nullptr;
  // A refused analysis hands back the starting angle, so the caller's estimate survives unchanged.
  if (!BeginImageAnalysis({kv1g, kv24RGB}, x1, y1, x2, y2, bitmap, mask)) return startAngle;
  double angle = startAngle;
  try {
    angle = _KVSkewDetectionFine(bitmap, startAngle, resolution, range, noResample);
  } catch (...) {
    EndImageAnalysis(bitmap);
    throw;
  }
  EndImageAnalysis(bitmap);
  DoFinishWork();
  return angle;
}

bool TKelvoraProc::SkewDetectionFineAccepted(double startAngle, double resolution, int32_t range, bool noResample) {
  int32_t x1, y1, x2, y2;
  TKVBitmap* bitmap = nullptr;
  TKVMask* mask = nullptr;
  if (!BeginImageAnalysis({kv1g, kv24RGB}, x1, y1, x2, y2, bitmap, mask)) return false;
  // The plan is made for the same bitmap and formats as in SkewDetectionFine, which keeps the
  // answer in step with what that method would do. Change the format set in one and the other must
  // follow.
  const bool accepted = KVSkewFinePlan(bitmap, startAngle, resolution, range, noResample).accepted;
  EndImageAnalysis(bitmap);
  return accepted;
}

namespace {

// Measures how strongly a profile jumps between neighbours: {0, 10, 0} gives 100 + 100 = 200,
// while a flat {5, 5, 5} gives 0. Writing the test as i + 1 < size keeps an empty vector from
// wrapping round, and widening before the subtraction keeps the difference from overflowing 32
// bits.
int64_t SquaredSteps(const std::vector<int32_t>& totals) {
  int64_t sum = 0;
  for (size_t i = 0; i + 1 < totals.size(); ++i) {
    const int64_t d = int64_t(totals[i + 1]) - totals[i];
    sum += d * d;
  }
  return sum;
}

}  // namespace

int32_t TKelvoraProc::CalcOrientation() {
  if (!MakeConsistentBitmap({})) return 0;
  TKVBitmap* image = Image();
  // Formats without density totals are measured through a kv24RGB copy.
  std::unique_ptr<TKVBitmap> copy;
  if (image->GetPixelFormat() != kv24RGB && image->GetPixelFormat() != kv1g) {
    copy = std::make_unique<TKVBitmap>();
    // Converting a copy leaves the user's image in its own format.
    copy->AssignImage(image);
    copy->SetPixelFormat(kv24RGB);
    image = copy.get();
  }
  std::vector<int32_t> columns(size_t(image->GetWidth()), 0), rows(size_t(image->GetHeight()), 0);
  _CalcDensityHistogram(image, 0, 0, image->GetWidth(), image->GetHeight(), OnProgress, this, rows, columns, 1000,
                        1000);
  const int64_t sumColumns = SquaredSteps(columns), sumRows = SquaredSteps(rows);
  DoFinishWork();
  // Lines of text across the page make the row totals alternate between ink and gaps, while the
  // column totals stay smoother. The rougher profile therefore shows the direction; when the
  // column totals are rougher the text runs down the page. A tie, such as a blank page, gives 0.
  return sumColumns > sumRows ? 90 : 0;
}

// ---- frequency-domain image ----

std::unique_ptr<TKVFtImage> TKelvoraProc::FTCreateImage(TKVFtImageType type, int32_t width, int32_t height) {
  if (!MakeConsistentBitmap({kv24RGB})) return nullptr;
  TKVBitmap* image = Image();
  const int64_t iw = image->GetWidth(), ih = image->GetHeight();
  std::unique_ptr<TKVBitmap> stretched;
  TKVBitmap* source = image;
  if (width >= 0 || height >= 0) {
    int64_t w = width, h = height;
    // A negative side is derived from the other one. For an 800 x 600 image, width -1 and height
    // 300 give 800 * 300 / 600 = 400. Two negative sides never get here, and a derived side that
    // rounds down to 0 is refused below.
    if (w < 0) w = ih > 0 ? iw * h / ih : 0;
    if (h < 0) h = iw > 0 ? ih * w / iw : 0;
    // A derived side can exceed 32 bits, so it is capped for the check instead of wrapping to a
    // small or negative number.
    const auto side = [](int64_t v) { return int32_t(std::min<int64_t>(v, INT32_MAX)); };
    if (w < 1 || h < 1 || !KVFtFits(side(w), side(h), type)) return nullptr;
    // A stretched copy has at most the picture's pixels, or fits the free 2048 square.
    if (std::max(w, h) > kKVFreeFtSide && w * h > iw * ih) return nullptr;
    stretched = std::make_unique<TKVBitmap>(int32_t(w), int32_t(h), kv24RGB);
    _KVBmpStretchEx(image, stretched.get());
    source = stretched.get();
  }
  // This is the only size check for an image transformed unstretched.
  if (source->GetWidth() < 1 || source->GetHeight() < 1 || !KVFtFits(source->GetWidth(), source->GetHeight(), type))
    return nullptr;
  auto ft = std::make_unique<TKVFtImage>();
  ft->OnProgress = OnProgress;
  try {
    ft->BuildFT(source, type);
  } catch (const std::bad_alloc&) {
    // Running out of memory while building becomes a null result; other exceptions reach the
    // caller.
    return nullptr;
  }
  // The stretched copy is released before the finish handler runs.
  stretched.reset();
  DoFinishWork();
  return ft;
}

void TKelvoraProc::FTDisplayFrom(TKVFtImage* ftImage) {
  if (!ftImage || !MakeConsistentBitmap({})) return;
  // Unlike the measurements above, this writes into the current image. A caller who wants it
  // undoable must save an undo entry first.
  ftImage->GetFTImage(Image());
  Update();
  DoFinishWork();
}

void TKelvoraProc::FTConvertFrom(TKVFtImage* ftImage) {
  if (!ftImage || !MakeConsistentBitmap({})) return;
  // Also overwrites the current image without an undo entry, through BuildBitmap instead of
  // GetFTImage.
  ftImage->BuildBitmap(Image());
  Update();
  DoFinishWork();
}
