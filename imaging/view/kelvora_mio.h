// TKelvoraMIO: the multi-image I/O component of a thumbnail grid. Every frame or page of a
// multi-image file becomes one item of the attached grid, and all items are written as one
// multi-page file; one parameter object per item, kept aligned with the items through the
// grid's bitmap-change protocol. Files: kelvora_mio.cpp (attachment, parameter list),
// kelvora_mio_load.cpp (frame loads), kelvora_mio_save.cpp (multi-page saves),
// kelvora_mio_url.cpp (http:// loads), kelvora_mio_dialogs.cpp (acquisition, dialogs, print
// preview).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/progress.h"
#include "imaging/io/kelvora_io.h"
#include "platform/component.h"
#include "platform/events.h"
#include "imaging/io/acquisition.h"
#include "platform/graphics_objects.h"

class TKVView;
class TKelvoraMView;
class TKVBitmap;
class TIOParamsVals;
class TStream;
struct TGIFFrameIndex;
class TKVTWainParams;
class TKVWia;

// The file extension a Content-Type hints at: its subtype cut at ";", letters and digits only,
// at most 8 of them; empty without a "/".
std::string KVContentTypeExtension(const std::string& contentType);


class TKelvoraMIO : public TComponent {
public:
  explicit TKelvoraMIO(TComponent* owner = nullptr);
  // Leaves the grid and frees the parameter objects, last first.
  ~TKelvoraMIO() override;

  // ---- attachment and parameters ----
  // Must be a TKelvoraMView or null. Appends parameter objects until there is one per item.
  void SetAttachedMView(TKVView* value);
  TKVView* GetAttachedMView() const { return attachedMView_; }
  // Replays the grid's last item operation on the parameter list.
  void OnBitmapChange(void* sender, bool destroying);
  void InsertIOParam(int32_t idx);
  void RemoveIOParam(int32_t idx);
  void MoveIOParams(int32_t idx, int32_t dest);
  void SwapIOParams(int32_t a, int32_t b);
  // Null out of range. The object stays the component's; callers on other threads than the
  // component's hold gThreadCS while they use it.
  TIOParamsVals* GetParams(int32_t idx) const;
  int32_t GetParamsCount() const;
  // Every object after the first takes the first one's compression settings.
  void DuplicateCompressionInfo();
  // A resolution below 2 becomes the default resolution.
  static void CheckDPI(TIOParamsVals& params);
  // The grid's Update and ImageChange.
  void Update();
  // Progress 100, then the finish event.
  virtual void DoFinishWork();

  // ---- loads: items go in at the grid's selected index, or at the end ----
  void LoadFromFileGIF(const std::string& fileName);
  void LoadFromStreamGIF(TStream& stream);
  void LoadFromFileTIFF(const std::string& fileName);
  void LoadFromStreamTIFF(TStream& stream);
  void LoadFromFileICO(const std::string& fileName);
  void LoadFromStreamICO(TStream& stream);
  void LoadFromFileDCX(const std::string& fileName);
  void LoadFromStreamDCX(TStream& stream);
  // Video files cannot be read yet: both set Aborting and finish.
  void LoadFromFileAVI(const std::string& fileName);
  void LoadFromMediaFile(const std::string& fileName);
  void LoadFromURL(const std::string& url);
  void LoadFromFile(const std::string& fileName);
  void LoadFromFileFormat(const std::string& fileName, int32_t fileType);
  void LoadFromFileAuto(const std::string& fileName);

  // ---- saves: every item, item i with parameter object i; files through a safe save ----
  void SaveToFileGIF(const std::string& fileName);
  void SaveToStreamGIF(TStream& stream);
  void SaveToFileTIFF(const std::string& fileName);
  void SaveToStreamTIFF(TStream& stream);
  void SaveToFileDCX(const std::string& fileName);
  void SaveToStreamDCX(TStream& stream);
  void SaveToFilePS(const std::string& fileName);
  void SaveToStreamPS(TStream& stream);
  void SaveToFilePDF(const std::string& fileName);
  void SaveToStreamPDF(TStream& stream);
  void SaveToFileAVI(const std::string& fileName, const std::string& codec);
  void SaveToFile(const std::string& fileName);

  // ---- acquisition, dialogs and print preview: built in kelvora_mio_dialogs.cpp ----
  bool SelectAcquireSource(TKVAcquireApi api);
  bool Acquire(TKVAcquireApi api);
  bool AcquireOpen();
  void AcquireClose();
  // One acquired page; params receives the page's parameter object (null when not stored).
  virtual void TWMultiCallBack(TKVBitmap* bitmap, TIOParamsVals*& params);
  virtual void TWCloseCallBack();
  virtual TKVWia* GetWIAParams();
  bool DoPreviews(int32_t idx, const TPreviewParams& pages);
  std::string ExecuteOpenDialog(const std::string& initialDir, const std::string& initialFileName,
                                bool alwaysAnimate, int32_t filterIndex, const std::string& extendedFilters);
  std::string ExecuteSaveDialog(const std::string& initialDir, const std::string& initialFileName,
                                bool alwaysAnimate, int32_t filterIndex, const std::string& extendedFilters);
  bool DoPrintPreviewDialog(const std::string& taskName, bool printAnnotations, const std::string& caption);
  void SetPreviewFont(const TFont& value) { PreviewFont = value; }
  void SetIOPreviewParams(TIOPreviewsParams value) { PreviewsParams = value; }
  TIOPreviewsParams GetIOPreviewParams() const { return PreviewsParams; }

  // ---- properties ----
  bool SimplifiedParamsDialogs = true;
  TMsgLanguage MsgLanguage = msSystem;
  TIOPreviewsParams PreviewsParams;
  TFont PreviewFont;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  TKVDitherMethod DefaultDitherMethod = kvThreshold;
  bool AutoResetPrinter = true;
  TKVDialogsMeasureUnit DialogsMeasureUnit = kvduInches;
  bool NativePixelFormat = false;
  std::string ProxyAddress, ProxyUser, ProxyPassword;
  // Set by a failed or cancelled operation, cleared when one starts; readers stop at the next row.
  std::atomic<bool> Aborting{false};

  TKVDoPreviewsEvent OnDoPreviews;
  TKVProgressEvent OnProgress;
  TKVAcquireBitmapEvent OnAcquireBitmap;
  TNotifyEvent OnFinishWork;

protected:
  void Notification(TComponent* component, TOperation operation) override;

  // Acquisition state, used by kelvora_mio_dialogs.cpp.
  int32_t insertionIndex_ = 0;
  std::shared_ptr<TKVTWainParams> twainParams_;  // created on first use
  std::shared_ptr<TKVWia> wia_;                  // created by GetWIAParams
  void* twainAcquisition_ = nullptr;             // the open non-modal acquisition, null when none

private:
  enum class TFrameFormat : uint8_t { gif, tiff, ico, dcx };
  enum class TPageFormat : uint8_t { gif, tiff, dcx, ps, pdf };

  TKelvoraMView* Grid() const;
  void DetachFromGrid();
  // The insertion point of a load: the selected index, or the item count.
  int32_t InsertionPoint() const;
  TProgressRec MakeProgress();
  void Progress(int32_t percent);
  static int32_t Percent(int32_t i, int32_t count);
  // Clears Aborting, opens the file for reading, runs load on it; a missing file aborts.
  void LoadFile(const std::string& fileName, const std::function<void(TStream&)>& load);
  // The common frame loop of GIF, TIFF, ICO and DCX.
  void LoadFrames(TStream& stream, TFrameFormat format);
  // gifIndex keeps where a GIF's frames start between the reads of its frames.
  void ReadFrame(TStream& stream, TFrameFormat format, TKVBitmap& bitmap, int32_t& count, TIOParamsVals& params,
                 TProgressRec& progress, TGIFFrameIndex* gifIndex);
  bool HasItems() const;
  struct TExtent {
    int32_t width = 0, height = 0;
  };
  // The common page loop of GIF, TIFF, DCX, PostScript and PDF; stops with Aborting set.
  TExtent WritePages(TStream& stream, TPageFormat format);
  void SavePages(TStream& stream, TPageFormat format);
  // Writes into a new file beside fileName that replaces it only when every page was written.
  void SaveFile(const std::string& fileName, TPageFormat format);
  static bool IsBlank(const std::string& text);
  void FailWithFinish();

  TKVView* attachedMView_ = nullptr;
  int32_t listenerHandle_ = -1;
  // Guarded by gThreadCS: grid workers store load parameters into it.
  std::vector<std::unique_ptr<TIOParamsVals>> params_;
};
