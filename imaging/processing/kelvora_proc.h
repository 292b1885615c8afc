// TKelvoraProc: the processing component. It works on one image (an attached view's, an outside
// bitmap, a wrapped class-library bitmap or its own), keeps undo and redo stacks, and runs the
// operations through the processing frame: format check, undo entry, work confined to the
// selection, copy back through the mask, update, finish notification.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/message_table.h"
#include "imaging/io/image_attachment.h"
#include "imaging/processing/brightness_contrast.h"
#include "imaging/processing/convolution.h"
#include "imaging/processing/dialog_params.h"
#include "imaging/processing/flip_rotate90.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/histogram.h"
#include "imaging/core/engines/resample.h"
#include "imaging/processing/rotate.h"
#include "platform/clipboard.h"
#include "platform/component.h"
#include "platform/events.h"
#include "platform/graphics_objects.h"
#include "platform/set.h"

class TBitmap;
class TImage;
class TKVFtImage;
class TKVMask;
class TKVView;
class TKelvoraView;
class TStream;

enum TKVUndoSource : uint8_t { kvuUnknown, kvuImage, kvuSelection };
enum TPRPreviewsParamsItems : uint8_t { prppDefaultLockPreview };
using TPRPreviewsParams = TSet<TPRPreviewsParamsItems>;
// The pages that the processing-preview dialog offers; peAll offers every one.
enum TPreviewEffectsItem : uint8_t {
  peAll, peContrast, peHSV, peHSL, peRGB, peUserFilt, peEqualize, peBumpMap, peLens, peWave, peMorph, peRotate,
  peFFT, peGamma, peSharpen,
};
using TPreviewEffects = TSet<TPreviewEffectsItem>;
// Raised by the processing-preview dialog with the dialog.
using TKVPreviewEvent = std::function<void(void* sender, void* form)>;

enum TKVFtImageType : uint8_t;

// Pixel formats an operation accepts; empty: every format.
using TKVFormatSet = TSet<TKVPixelFormat>;

// "KELVORA RAW FORMAT": one bitmap in the raw dump layout.
extern const char* const KVRAWCLIPFORMAT_NAME;
extern const TClipboardFormat KVRAWCLIPFORMAT;

class TKelvoraProc : public TComponent {
public:
  explicit TKelvoraProc(TComponent* owner = nullptr);
  ~TKelvoraProc() override;

  // ---- attachment ----
  void SetAttachedKelvora(TKVView* view);
  TKVView* GetAttachedKelvora() const { return attachment_.View(); }
  void SetAttachedKVBitmap(TKVBitmap* bitmap);
  TKVBitmap* GetAttachedKVBitmap() const { return attachment_.Image(); }
  void SetKVBitmap(TKVBitmap* bitmap);
  TKVBitmap* GetKVBitmap() const { return attachment_.Image(); }
  void SetAttachedBitmap(TBitmap* bitmap);
  TBitmap* GetAttachedBitmap() const { return attachment_.LinkedBitmap(); }
  void SetTImage(TImage* image);
  TImage* GetAttachedTImage() const { return attachment_.AttachedTImage(); }
  bool OwnsImage() const { return attachment_.OwnsImage(); }

  // The attached view's background, else the component's own.
  TColor GetBackground() const;
  void SetBackground(TColor value);
  void SetUndoLimit(int32_t value) { undoLimit_ = std::max(value, 1); }
  int32_t GetUndoLimit() const { return undoLimit_; }
  TFont* GetPreviewFont() { return &previewFont_; }
  void SetPreviewFont(const TFont& font) { previewFont_ = font; }
  TIPDialogParams& DialogParams() { return dialogParams_; }

  // ---- image state and the frame ----
  // Refreshes a wrapped class-library bitmap, then CheckFormat; false without an image.
  bool MakeConsistentBitmap(TKVFormatSet formats);
  bool CheckFormat(TKVFormatSet formats);
  // The view's selection: false without one. x2, y2 are one past the box.
  virtual bool GetReSel(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, const TPoint*& polygon,
                        int32_t& polygonCount, TKVMask*& mask);
  bool BeginImageProcessing(TKVFormatSet formats, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                            const std::string& caption, TKVBitmap*& bitmap, TKVMask*& mask);
  void EndImageProcessing(TKVBitmap* bitmap, TKVMask* mask);
  bool BeginImageAnalysis(TKVFormatSet formats, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                          TKVBitmap*& bitmap, TKVMask*& mask);
  void EndImageAnalysis(TKVBitmap* bitmap);
  // Drops the alpha channel of a wrapped class-library bitmap, then tells the view (Update,
  // ImageChange) or marks the class-library bitmap modified.
  void Update();
  virtual void DoFinishWork();

  // ---- undo and redo (indices: 0 newest, peeks 0 oldest) ----
  virtual void SaveUndo(TKVUndoSource source = kvuImage);
  void SaveUndoCaptioned(const std::string& caption, TKVUndoSource source = kvuImage);
  virtual void SaveRedo(TKVUndoSource source = kvuImage);
  void SaveRedoCaptioned(const std::string& caption, TKVUndoSource source = kvuImage);
  virtual void Undo() { UndoAt(0); }
  virtual void UndoAt(int32_t index);
  virtual void Redo() { RedoAt(0); }
  virtual void RedoAt(int32_t index);
  // Corners included, in any order; clipped to the image.
  void UndoRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void ClearUndo();
  virtual void ClearRedo();
  void ClearUndoAt(int32_t index);
  void ClearAllUndo();
  void ClearAllRedo();
  TKVUndoSource UndoPeekAt(int32_t index) const;
  TKVUndoSource RedoPeekAt(int32_t index) const;
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  int32_t UndoCount() const { return static_cast<int32_t>(undo_.size()); }
  int32_t RedoCount() const { return static_cast<int32_t>(redo_.size()); }
  std::string GetUndoCaptions(int32_t index) const;
  void SetUndoCaptions(int32_t index, const std::string& caption);
  std::string GetRedoCaptions(int32_t index) const;

  // ---- clipboard and clearing ----
  void CopyToClipboard(bool withRaw);
  void PasteFromClipboard();
  void PointPasteFromClip(int32_t x, int32_t y, bool mergeAlpha);
  void SelPasteFromClipStretch(bool mergeAlpha);
  void SelPasteFromClip(bool mergeAlpha);
  void SelCopyToClip(bool withRaw);
  void SelCutToClip(bool withRaw);
  void Clear();
  void ClearSel();

  // ---- flip, crops, canvas and tiles ----
  void Flip(TFlipDir direction);
  // Corners included; cut to the image.
  void Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void CropSel();
  void AutoCrop(int32_t tolerance, TRGB background);
  void ImageResize(int32_t width, int32_t height, TKVHAlign hAlign, TKVVAlign vAlign);
  void MakeTile(int32_t columns, int32_t rows);

  // ---- rotation and resampling ----
  // Degrees, positive counter-clockwise; background -1 takes Background.
  void Rotate(double angle, bool antialias, TKVAntialiasMode mode, TColor background);
  void Resample(int32_t width, int32_t height, TResampleFilter filter);
  // -1 keeps the aspect ratio, 0 the image's size; false when nothing was made.
  bool ResampleTo(TKVBitmap* dest, int32_t width, int32_t height, TResampleFilter filter);

  // ---- colour reduction ----
  void ConvertTo(int32_t colours, TKVDitherMethod dither);
  void ConvertToPalette(int32_t colours, std::span<TRGB> palette, TKVDitherMethod dither);
  void ConvertToBWOrdered();
  void ConvertToBWThreshold(int32_t threshold);
  void ConvertToBW_FloydSteinberg();
  void ConvertTo24Bit();

  // ---- colour and tone (kelvora_proc_color*.cpp) ----
  // Percentages, 0 = unchanged.
  void AdjustBrightnessContrastSaturation(int32_t brightness, int32_t contrast, int32_t saturation);
  void Contrast(int32_t value);
  void Contrast2(double amount);
  void Contrast3(int32_t contrast, int32_t centre, bool red, bool green, bool blue);
  void AdjustSaturation(int32_t amount);
  void AdjustTint(int32_t angle);
  void Intensity(int32_t low, int32_t high, int32_t amount, bool luminosity, bool red, bool green, bool blue);
  void IntensityRGBall(int32_t r, int32_t g, int32_t b);
  void GammaCorrect(double gamma, TKVChannels channels = TKVChannels{kvcRed, kvcGreen, kvcBlue});
  void HSLvar(int32_t dHue, int32_t dSaturation, int32_t dLightness);
  void HSVvar(int32_t dHue, int32_t dSaturation, int32_t dValue);
  void ConvertToGray();
  void CastColorRange(TRGB lowColour, TRGB highColour, TRGB newColour);
  void Threshold(TRGB downLimit, TRGB upLimit, TRGB downValue, TRGB upValue);
  void Threshold2(int32_t p1, int32_t p2, bool red, bool green, bool blue);
  void Negative();
  void SetTransparentColors(TRGB minColour, TRGB maxColour, int32_t alpha);
  // Image coordinates.
  void CastColor(int32_t x, int32_t y, TRGB colour, int32_t tolerance);
  void CastAlpha(int32_t x, int32_t y, int32_t alpha, int32_t tolerance);
  void Colorize(int32_t hue, int32_t saturation, double luminosity);
  void ShiftChannel(int32_t dx, int32_t dy, int32_t channel, int32_t fill);
  void DisposeChannels(const std::string& order);
  // Grey images of the whole image (brought to kv24RGB), owned by the caller; none when refused.
  std::unique_ptr<TKVBitmap> GetHSVChannel(int32_t channel);
  std::unique_ptr<TKVBitmap> GetRGBChannel(int32_t channel);
  void GetHSVChannelAll(TKVBitmap* hue, TKVBitmap* saturation, TKVBitmap* value);
  void GetRGBChannelAll(TKVBitmap* red, TKVBitmap* green, TKVBitmap* blue);
  void HistAutoEqualize();
  void HistEqualize(TRGB low, TRGB high);
  void AdjustLumSatHistogram(double saturationAmount, double brightnessAmount);
  void WhiteBalance_coef(double red, double green, double blue);
  void WhiteBalance_GrayWorld();
  void WhiteBalance_AutoWhite();
  // Image coordinates.
  void WhiteBalance_WhiteAt(int32_t x, int32_t y);
  void AdjustGainOffset();
  void AutoKelvorahance1(int32_t size, int32_t angle, int32_t limit, int32_t radius);
  void AutoKelvorahance2(int32_t scales, int32_t scaleMode, double dynamic, int32_t maxScale, bool luminanceOnly);
  void AutoSharp(int32_t intensity, double rate);
  // ---- end of colour and tone ----

  // ---- filters (kelvora_proc_filters.cpp) ----
  // Raises no finish notification.
  void ApplyFilter(const TGraphFilter& filter);
  // Raises EListError for an index outside the list, before any undo entry.
  void ApplyFilterPreset(int32_t index);
  void Blur(double radius);
  void MedianFilter(int32_t windowWidth, int32_t windowHeight, int32_t offset, int32_t edgeGain, int32_t sharpenAmount,
                    int32_t threshold, TKVMedFilType mode);
  void WallisFilter(int32_t windowWidthPercent, int32_t windowHeightPercent, int32_t targetMean, int32_t targetContrast,
                    int32_t gain, int32_t brightnessForcing, int32_t contrastLimit, bool blackWhite);
  void Sharpen(int32_t amount, int32_t size);
  // Colour images: a half-width; 1-bit images: a full width.
  void Maximum(int32_t windowSize);
  void Minimum(int32_t windowSize);
  void Opening(int32_t windowSize);
  void Closing(int32_t windowSize);
  void RemoveIsolatedPixels(int32_t value, int32_t maxCount);
  void RemoveNoise(int32_t maxPasses, bool invert);
  // The whole image becomes a kv1g drawing of black edges on white.
  void EdgeDetect_ShenCastan(double ratio, double smoothingFactor, int32_t windowSize, int32_t thinningFactor,
                             bool hysteresis);
  // ---- end of filters ----

  // ---- effects (kelvora_proc_effects.cpp) ----
  // The whole image, any format; enlarge grows the canvas by the shadow's margin.
  void AddSoftShadow(double radius, int32_t offsetX, int32_t offsetY, bool enlarge, TColor colour);
  void AddInnerShadow(double radius, int32_t offsetX, int32_t offsetY, TColor colour);
  // Coordinates in the work bitmap (the image or the selection's box).
  void Lens(int32_t centreX, int32_t centreY, int32_t width, int32_t height, double refraction);
  void Wave(int32_t amplitude, int32_t wavelength, int32_t phase, bool reflect);
  void BumpMapping(int32_t lightX, int32_t lightY, int32_t lightWidth, int32_t lightHeight, int32_t sourcePercent,
                   TRGB colour);
  // Coefficients a, b, c, d of red, green and blue.
  void RadialStretch(double redA, double redB, double redC, double redD, double greenA, double greenB, double greenC,
                     double greenD, double blueA, double blueB, double blueC, double blueD);
  void RoundImage(int32_t radiusX, int32_t radiusY);
  void RemoveRedEyes();
  void Fill(TRGB colour);
  void PaintMark(int32_t gap, TRGB colour);
  // percent is the weight of the current image.
  void MergeKVBitmap(TKVBitmap* source, int32_t percent);
  void Merge(TBitmap* source, int32_t percent);
  // No frame, no undo entry, no finish; the whole image.
  void PaintPenMarker(int32_t x, int32_t y, int32_t width, TColor penColour, TColor replaceColour, int32_t tolerance);
  // ---- end of effects ----

  // ---- hidden data in the low bits (hidden_data.cpp) ----
  // Returns the data bytes stored (the header keeps n); n = -1 writes the "none" header.
  int32_t WriteHiddenData(const void* data, int32_t n);
  int32_t WriteHiddenText(const std::string& text);
  // The stored length (0 without a valid header); copies at most n bytes when data is given.
  int32_t ReadHiddenData(void* data, int32_t n);
  std::string ReadHiddenText();
  // Bytes of data that fit; 0 when the image cannot be had in kv24RGB.
  int64_t GetHiddenDataSpace();
  void ClearHiddenText();
  // ---- end of hidden data ----

  // ---- the processing-preview dialog (imaging/dialogs/previews_dialog.cpp) ----
  // Modal; true when the user pressed OK and the image (or the selection) was changed.
  bool DoPreviews(TPreviewEffects effects);

  // ---- analysis (kelvora_proc_analysis.cpp): no pixel changes, no undo ----
  void GetHistogram(THistogram* histogram);
  int32_t CalcImageNumColors();
  // Fills palette[0 .. min(maxColors, size) - 1].
  void CalcImagePalette(std::span<TRGB> palette, int32_t maxColors);
  void CalcDensityHistogram(std::span<int32_t> rowTotals, std::span<int32_t> columnTotals, int32_t rowNorm,
                            int32_t columnNorm);
  // Percent of the image, -1 when not computed.
  double GetDominantColor(TRGB& colour);
  bool ComputeImageEquality(TKVBitmap* other, double& minPSNR, double& maxPSNR, double& minMSE, double& maxMSE,
                            double& minRMSE, double& maxRMSE, double& minDiff, double& maxDiff, double& minMeanDiff,
                            double& maxMeanDiff);
  // Grey similarity 0..1; the map becomes kv8g of the compared size.
  double CompareWith(TKVBitmap* other, TKVBitmap* map);
  // Degrees; 0 (startAngle for the fine search) when refused.
  double SkewDetection(int32_t resampleWidth, int32_t angleRange, double precision, bool edgeDetect);
  double SkewDetectionFine(double startAngle, double resolution, int32_t range, bool noResample);
  // Whether SkewDetectionFine with these arguments searches (KVSkewFinePlan of the bitmap it
  // measures): false where it gives startAngle untried. Measures nothing, raises no notification.
  bool SkewDetectionFineAccepted(double startAngle, double resolution, int32_t range, bool noResample);
  // 90 for text running down the page, else 0.
  int32_t CalcOrientation();
  // A new transform of the image (width, height negative: aspect kept, both: the image itself).
  // nil when the planes do not fit (KVFtFits) or a stretched copy would have more pixels than
  // the image and a side past 2048.
  std::unique_ptr<TKVFtImage> FTCreateImage(TKVFtImageType type, int32_t width, int32_t height);
  void FTDisplayFrom(TKVFtImage* ftImage);
  void FTConvertFrom(TKVFtImage* ftImage);

  bool AutoUndo = true;
  bool AutoConvertFormat = true;
  TKVLocation UndoLocation = kvFile;
  TMsgLanguage MsgLanguage = msSystem;
  TPRPreviewsParams PreviewsParams;
  TKVPreviewEvent OnPreview;
  std::string FilterFolder;
  TKVProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  struct TUndoEntry {
    TKVUndoSource kind = kvuUnknown;
    std::unique_ptr<TKVBitmap> image;
    std::unique_ptr<TStream> selection;
    std::string caption;
  };
  using TUndoStack = std::vector<TUndoEntry>;

  TKVBitmap* Image() const { return attachment_.Image(); }
  // What GetReSel leaves: the half-open rectangle, the mask (or none) and whether there is a
  // selection.
  struct TReSel {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TKVMask* mask = nullptr;
    bool selected = false;
    bool HasMask() const;
  };
  TReSel ReadSelection();
  TKelvoraView* AttachedImageView() const;
  TProgressRec MakeProgress();
  // MakeConsistentBitmap with every format, then the undo entry when AutoUndo is on.
  bool BeginWholeImage(const std::string& caption);
  void RecordUndo(const std::string& caption) {
    if (AutoUndo) SaveUndoCaptioned(caption, kvuImage);
  }
  // Undo entry first, then the format check; false when refused.
  bool BeginConversion(TKVFormatSet formats, const std::string& caption);
  void EndConversion();
  // Maximum 0, Minimum 1, Opening 2, Closing 3 of the colour routine; 1-bit operation apart.
  void Morphology(const std::string& name, int32_t windowSize, int32_t colourType, int32_t bitOperation);
  bool Record(TUndoStack& stack, TKVUndoSource source);
  void Push(TUndoStack& stack, TUndoEntry&& entry);
  void SaveCaptioned(TUndoStack& stack, const std::string& caption, TKVUndoSource source);
  void RestoreAt(TUndoStack& stack, int32_t index);
  void ClearAt(TUndoStack& stack, int32_t index);
  static TKVUndoSource PeekAt(const TUndoStack& stack, int32_t index);
  static std::string CaptionAt(const TUndoStack& stack, int32_t index);

  // Clipboard helpers.
  struct TClipRead {
    bool found = false;  // a block was there (and the undo entry recorded)
    bool raw = false;    // it was the raw format
    std::unique_ptr<TKVBitmap> bitmap;  // null when it did not decode
  };
  TClipRead ReadClipboard(const std::string& caption);
  void PasteAt(TKVBitmap& pasted, int32_t x, int32_t y, bool throughMask, bool mergeAlpha);
  void StretchPaste(bool mergeAlpha, bool throughMask, const std::string& caption);
  void PutOnClipboard(TKVBitmap& dibSource, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVBitmap* rawSource);
  void SelectionToClipboard(bool withRaw, const TReSel& sel);

  TKVImageAttachment attachment_;
  TColor ownBackground_ = 0;
  TFont previewFont_;
  TIPDialogParams dialogParams_;
  int32_t undoLimit_ = 1;
  TUndoStack undo_;
  TUndoStack redo_;
};

// Pixels under set mask pixels take the colour (an 8-bit mask blends).
void _ClearSelMaskEx(TKVBitmap* bitmap, TKVMask* mask, TColor colour);
