// TKelvoraIO: the I/O component. It loads and saves one image (its own, a view's, or an attached
// bitmap) by file name, stream or memory block, reports progress and the end of each operation,
// and can run loads and saves on worker threads.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/message_table.h"
#include "imaging/core/progress.h"
#include "imaging/io/acquisition.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_attachment.h"
#include "imaging/io/image_text.h"
#include "imaging/io/screen_capture.h"
#include "imaging/params/io_params.h"
#include "imaging/params/params_owner.h"
#include "imaging/core/engines/resample.h"
#include "platform/component.h"
#include "platform/cursors.h"
#include "platform/events.h"
#include "platform/graphics_objects.h"
#include "platform/graphics_types.h"

class TKVView;
class TKVMask;
struct TGIFComposition;
class TBitmap;
class TImage;
class TStream;
class TKVIOThread;
class TCanvas;
class TPrinter;

enum TIOPreviewsParamsItems : uint8_t { ioppDefaultLockPreview, ioppApplyButton };
using TIOPreviewsParams = TSet<TIOPreviewsParamsItems>;
enum TKVDialogsMeasureUnit : uint8_t { kvduInches, kvduCm, kvduSelectableDefInches, kvduSelectableDefCm };

// ---- printing ----
enum TIOPrintPreviewPosition : uint8_t {
  ppTopLeft, ppTop, ppTopRight, ppLeft, ppCenter, ppRight, ppBottomLeft, ppBottom, ppBottomRight,
};
enum TIOPrintPreviewSize : uint8_t { psNormal, psFitToPage, psStretchToPage, psSpecifiedSize };
enum TKVVerticalPos : uint8_t { kvvpTOP, kvvpCENTER, kvvpBOTTOM };
enum TKVHorizontalPos : uint8_t { kvhpLEFT, kvhpCENTER, kvhpRIGHT };
enum TKVSize : uint8_t { kvsNORMAL, kvsFITTOPAGE, kvsFITTOPAGESTRETCH, kvsSPECIFIEDSIZE };
enum TKVDialogType : uint8_t { kvdtDialog, kvdtMaxi };

// The user's last print layout; lengths in inches. Its stream form is 58 bytes: the four margins,
// Position, Size, Width, Height and Gamma, doubles little-endian.
class TIOPrintPreviewParams {
public:
  static constexpr int64_t StreamSize = 58;

  double MarginTop = 1;
  double MarginLeft = 1;
  double MarginRight = 1;
  double MarginBottom = 1;
  TIOPrintPreviewPosition Position = ppCenter;
  TIOPrintPreviewSize Size = psFitToPage;
  double Width = -1;  // of the specified size; -1 for none
  double Height = -1;
  double Gamma = 1;

  void SaveToStream(TStream& stream) const;
  // Raises EReadError, changing nothing, for a short stream or a Position or Size out of range.
  void LoadFromStream(TStream& stream);
  // Through a safe save.
  void SaveToFile(const std::string& fileName) const;
  void LoadFromFile(const std::string& fileName);
  // Keys "MARGINTOP", "MARGINLEFT", "MARGINRIGHT", "MARGINBOTTOM", "WIDTH", "HEIGHT", "GAMMA",
  // "POSITION", "SIZE", in any case, control characters ignored. Unknown keys read "" and change
  // nothing; a Position or Size out of range is ignored.
  std::string GetProperty(const std::string& key) const;
  void SetProperty(const std::string& key, const std::string& value);
};

// Raised before a parameters or print dialog is shown, with that dialog.
using TKVIOPreviewEvent = std::function<void(void* sender, void* dialog)>;
// Replaces the parameters dialog when it sets handled.
using TKVDoPreviewsEvent = std::function<void(void* sender, bool& handled)>;

// Frames (pages) in a file: by format for TIFF, GIF, ICO and DCX, 1 for other registered
// formats, else the media-file count.
int32_t KVGetFileFramesCount(const std::string& fileName);

// ---- files of several images (on the calling thread) ----
// Delete, enumerate and check. Deletions work on a copy that replaces the file only when the
// whole rewrite succeeded; a missing or locked file raises the file-stream exception.
int32_t DeleteGIFIm(const std::string& fileName, int32_t index);
int32_t EnumGIFIm(const std::string& fileName);  // 0 on any failure
bool CheckAniGIF(const std::string& fileName);   // false on any failure
int32_t DeleteTIFFIm(const std::string& fileName, int32_t index);
int32_t DeleteTIFFImGroup(const std::string& fileName, const std::vector<int32_t>& indexes);  // -1: a page kept cannot be copied
int32_t EnumTIFFIm(const std::string& fileName);
int32_t EnumTIFFStream(TStream& stream);
int32_t DeleteDCXIm(const std::string& fileName, int32_t index);
int32_t EnumDCXIm(const std::string& fileName);
int32_t EnumICOIm(const std::string& fileName);
class TKelvoraView;
class TKelvoraIO;
class TKVDirectShow;
// One icon file holding the image of each view; false (the file as it was) when writing failed.
bool KVWriteICOImages(const std::string& fileName, const std::vector<TKelvoraView*>& views);
// The I/O component of an image view, or the component itself; null for anything else. The
// codecs that take views reach them through these, not through the view.
TKelvoraIO* KVKelvoraIOOf(TKelvoraView* view);
TKelvoraIO* KVKelvoraIOOf(TComponent* source);

// The TIFF tag that carries vector objects.
extern int32_t kvgObjectsTIFFTag;

// The codec the user chooses for a new AVI file: "DIB ", "MJPG", or empty when cancelled. It
// shows gKVAVICodecChooser when set, else the codec dialog.
std::string KVAVISelectCodec();
extern std::function<std::string()> gKVAVICodecChooser;
// When set, AVI files are written through the stream it makes over the file's own.
using TKVAVIStreamFilter = std::function<std::unique_ptr<TStream>(TStream& file)>;
extern TKVAVIStreamFilter gKVAVIStreamFilter;

// Where "Exception in TKVIOThread.Execute" goes; stderr unless replaced.
extern std::function<void(const std::string&)> gKVDebugOutput;

class TKelvoraIO : public TComponent, public TKVParamsOwner {
public:
  explicit TKelvoraIO(TComponent* owner = nullptr);
  // Waits for every worker, then frees what it owns.
  ~TKelvoraIO() override;

  // ---- attachment ----
  void SetAttachedKelvora(TKVView* view);
  TKVView* GetAttachedKelvora() const { return attachment_.View(); }
  // The attached view's window was created again: the video object notifies the new one.
  void RecreatedTKelvoraViewHandle();
  void SetAttachedKVBitmap(TKVBitmap* bitmap);
  void SetKVBitmap(TKVBitmap* bitmap);
  void SetAttachedBitmap(TBitmap* bitmap);
  void SetBitmap(TBitmap* bitmap);
  void SetTImage(TImage* image);
  TImage* GetAttachedTImage() const { return attachment_.AttachedTImage(); }
  TKVBitmap* GetKVBitmap() const { return attachment_.Image(); }
  bool OwnsImage() const { return attachment_.OwnsImage(); }

  // ---- image access ----
  bool MakeConsistentBitmap(const std::vector<TKVPixelFormat>& allowed);
  virtual TBitmap* GetBitmap();
  void SetDefaultDitherMethod(TKVDitherMethod method);
  TColor GetReBackground() const;
  void SetReBackground(TColor value);
  void AssignParams(TComponent* source);
  void AssignParams(TIOParamsVals* source);
  TIOParamsVals& Params() { return *params_; }
  bool GetNativePixelFormat() const { return params_ && params_->IsNativePixelFormat; }
  void SetNativePixelFormat(bool value) { params_->IsNativePixelFormat = value; }

  // ---- workers ----
  bool IsInsideAsyncThreads();
  // Waits until every queued and running worker has finished; abort sets Aborting first.
  void WaitThreads(bool abort);
  int32_t GetThreadsCount();
  bool GetAsyncRunning() { return GetThreadsCount() > 0; }

  // ---- signalling ----
  void Update();
  virtual void DoIntProgress(void* sender, int32_t percent);
  virtual void DoFinishWork();
  // How many finish events this thread has raised; a worker compares it around its operation.
  static int FinishesOnThisThread() { return finishesHere_; }
  void CheckDPI();
  void OnBitmapChange(void* sender, bool destroying);

  // ---- general loads and saves ----
  virtual void LoadFromFile(const std::string& fileName);
  virtual void LoadFromFileAuto(const std::string& fileName);
  virtual void LoadFromFileFormat(const std::string& fileName, int32_t fileType);
  // On the calling thread, after any queued worker has finished.
  virtual void LoadFromBuffer(const void* buffer, int64_t bufferSize, int32_t fileType);
  virtual void LoadFromStream(TStream& stream);
  virtual void LoadFromStreamFormat(TStream& stream, int32_t fileType);
  virtual void SaveToFile(const std::string& fileName);
  virtual void SaveToStream(TStream& stream, int32_t fileType);
  // The image encoded as file type imageFormat, written as text (imageFormat is not used by
  // kvtfASCIIArt, which writes only kv24RGB images and leaves an empty file for others). On the
  // calling thread; a failed encode (Aborting) leaves an existing file as it was.
  virtual void SaveToText(const std::string& fileName, int32_t imageFormat, TKVTextFormat textFormat);

  // ---- per-format operations (FileType in brackets) ----
  int32_t LoadFromFileTIFF(const std::string& fileName);    // [1] pages, -1 when queued
  int32_t LoadFromStreamTIFF(TStream& stream);
  int32_t LoadFromFileGIF(const std::string& fileName);     // [2] frames, -1 when queued
  int32_t LoadFromStreamGIF(TStream& stream);
  void LoadFromFileJpeg(const std::string& fileName);       // [3]
  void LoadFromStreamJpeg(TStream& stream);
  void LoadFromFilePCX(const std::string& fileName);        // [4]
  void LoadFromStreamPCX(TStream& stream);
  void LoadFromFileBMP(const std::string& fileName);        // [5]
  void LoadFromStreamBMP(TStream& stream);
  void LoadFromFileICO(const std::string& fileName);        // [6]
  void LoadFromStreamICO(TStream& stream);
  void LoadFromFileCUR(const std::string& fileName);        // [7]
  void LoadFromStreamCUR(TStream& stream);
  void LoadFromFilePNG(const std::string& fileName);        // [8]
  void LoadFromStreamPNG(TStream& stream);
  void LoadFromFileTGA(const std::string& fileName);        // [11]
  void LoadFromStreamTGA(TStream& stream);
  void LoadFromFilePXM(const std::string& fileName);        // [12]
  void LoadFromStreamPXM(TStream& stream);
  void LoadFromFileJP2(const std::string& fileName);        // [13]
  void LoadFromStreamJP2(TStream& stream);
  void LoadFromFileJ2K(const std::string& fileName);        // [14]
  void LoadFromStreamJ2K(TStream& stream);
  void LoadFromFileWBMP(const std::string& fileName);       // [16]
  void LoadFromStreamWBMP(TStream& stream);
  void LoadFromFileDCX(const std::string& fileName);        // [19]
  void LoadFromStreamDCX(TStream& stream);
  void LoadFromFileRAW(const std::string& fileName);        // [20]
  void LoadFromStreamRAW(TStream& stream);
  void LoadFromFileBMPRAW(const std::string& fileName);     // [21]
  void LoadFromStreamBMPRAW(TStream& stream);

  void SaveToFileTIFF(const std::string& fileName);
  void SaveToStreamTIFF(TStream& stream);
  void SaveToFileGIF(const std::string& fileName);
  void SaveToStreamGIF(TStream& stream);
  void SaveToFileJpeg(const std::string& fileName);
  void SaveToStreamJpeg(TStream& stream);
  void SaveToFilePCX(const std::string& fileName);
  void SaveToStreamPCX(TStream& stream);
  void SaveToFileBMP(const std::string& fileName);
  void SaveToStreamBMP(TStream& stream);
  void SaveToFileICO(const std::string& fileName);
  void SaveToStreamICO(TStream& stream);
  void SaveToFilePNG(const std::string& fileName);
  void SaveToStreamPNG(TStream& stream);
  void SaveToFileTGA(const std::string& fileName);
  void SaveToStreamTGA(TStream& stream);
  void SaveToFilePXM(const std::string& fileName);
  void SaveToStreamPXM(TStream& stream);
  void SaveToFileJP2(const std::string& fileName);
  void SaveToStreamJP2(TStream& stream);
  void SaveToFileJ2K(const std::string& fileName);
  void SaveToStreamJ2K(TStream& stream);
  void SaveToFileWBMP(const std::string& fileName);
  void SaveToStreamWBMP(TStream& stream);
  void SaveToFilePS(const std::string& fileName);
  void SaveToStreamPS(TStream& stream);
  void SaveToFilePDF(const std::string& fileName);
  void SaveToStreamPDF(TStream& stream);
  void SaveToFileDCX(const std::string& fileName);
  void SaveToStreamDCX(TStream& stream);
  void SaveToFileBMPRAW(const std::string& fileName);
  void SaveToStreamBMPRAW(TStream& stream);

  // The common sequences behind several stream operations, on the calling thread.
  int32_t SyncLoadFromStreamGIF(TStream& stream);
  void SyncLoadFromStreamDCX(TStream& stream);
  void SyncLoadFromStreamPCX(TStream& stream, bool streamHeaders);
  int32_t SyncLoadFromStreamTIFF(TStream& stream, bool streamHeaders);
  void SyncLoadFromStreamBMP(TStream& stream);
  void SyncLoadFromStreamRAW(TStream& stream);
  void SyncLoadFromStreamBMPRAW(TStream& stream);
  void SyncSaveToStreamBMP(TStream& stream);
  void SyncSaveToStreamDCX(TStream& stream);
  void SyncSaveToStreamPS(TStream& stream);
  void SyncSaveToStreamPDF(TStream& stream);
  void SyncSaveToStreamBMPRAW(TStream& stream);

  // JPEG 2000 streams without the asynchronous test and without a finish event. Format: 0 JP2
  // file, 1 code stream.
  void LoadFromStreamJ2000(TStream& stream);
  void SaveToStreamJ2000(TStream& stream, int32_t format);
  // The embedded JPEG preview of a camera file.
  void LoadJpegFromFileCRW(const std::string& fileName);

  // A new APP13 IPTC block (from the parameters' IPTC_Info) or APP1 EXIF block (from their EXIF
  // fields) in a JPEG, the image data untouched. The file forms rewrite the file only on success
  // and raise one finish event; the stream forms leave Aborting alone.
  bool InjectJpegIPTC(const std::string& fileName);
  bool InjectJpegIPTCStream(TStream& source, TStream& dest);
  bool InjectJpegEXIF(const std::string& fileName);
  bool InjectJpegEXIFStream(TStream& source, TStream& dest);

  // An image over plain HTTP; any failure sets Aborting and raises one finish event, except a
  // missing HTTP library, which only sets Aborting.
  void LoadFromURL(const std::string& url);
  // A WMF or EMF file drawn as the image at width x height (0: nothing; a negative side keeps
  // the aspect ratio, both negative the metafile's own size; at most 16000 a side) on the
  // background colour; withAlpha makes the untouched pixels transparent. One finish event; a
  // file that is not a metafile raises EInvalidGraphic after it, the image unchanged. Progress
  // is reported band by band; a picture that cannot be allocated, or Aborting set from the
  // progress event, sets Aborting with the image and its alpha unchanged.
  void ImportMetafile(const std::string& fileName, int32_t width, int32_t height, bool withAlpha);
  // A metafile drawn over the 24-bit image at (x, y), sized as above, on the calling thread.
  void MergeMetafile(const std::string& fileName, int32_t x, int32_t y, int32_t width, int32_t height);
  // Resizes the image so that both resolutions become equal (see KVEqualDPISize), filtered when
  // FilteredAdjustDPI is set; the alpha channel follows. No finish event.
  void AdjustDPI();
  // Copies the screen, the foreground window with its frame or its client area into the image
  // (kv24RGB at the screen's resolution), with the arrow cursor unless mouseCursor is crNone.
  // Follows the asynchronous rule; nothing to capture (no X display, no foreground window, no
  // image) sets Aborting and leaves the image. One finish event.
  void CaptureFromScreen(TKVCSSource source, TCursor mouseCursor);
  // Frames of video files (AVI files for now), one file at a time: the frame count, 0 with
  // Aborting and nothing open when the file gives none. Loading a frame raises no finish event;
  // a frame past the end sets Aborting; nothing happens with no file open.
  int32_t OpenMediaFile(const std::string& fileName);
  bool IsOpenMediaFile() const;
  void LoadFromMediaFile(int32_t frame);
  void CloseMediaFile();

  // ---- AVI files: one open at a time, for reading or for writing ----
  // The frame count of the file's first video stream; 0 with Aborting set when it cannot be read.
  int32_t OpenAVIFile(const std::string& fileName);
  bool IsOpenAVI() const;
  // One frame into the image (kv1g or kv24RGB) and one finish event; a frame out of range or
  // nothing open sets Aborting and leaves the image.
  void LoadFromAVI(int32_t index);
  // Starts a new file written beside fileName, which takes its place at CloseAVIFile. Codec:
  // "DIB " or zero bytes (full frames) or "MJPG", in any case; empty asks the user. Rate is in
  // frames per second (at least 1). A code without a codec or a cancelled choice set Aborting;
  // a file that cannot be created raises EInvalidGraphic.
  void CreateAVIFile(const std::string& fileName, int32_t rate, const std::string& codec);
  // Appends the image at the first frame's size; 8 bits per sample and 1 sample per pixel in
  // the parameters give frames with a palette. A frame past 1 GiB is refused (Aborting); a
  // failed write sets Aborting and the file is not put in place.
  void SaveToAVI();
  void CloseAVIFile();

  // ---- acquisition (kelvora_io_acquire.cpp) ----
  // Modal acquisition into the image; true at once while a non-modal one is open.
  bool Acquire(TKVAcquireApi api);
  bool SelectAcquireSource(TKVAcquireApi api);
  // A non-modal TWAIN acquisition into the attached view; false when one is open or no view.
  bool AcquireOpen();
  void AcquireClose();
  virtual void TWMultiCallBack(TKVBitmap* bitmap, TIOParamsVals*& params);
  virtual void TWCloseCallBack();
  virtual void DoAcquireBitmap(TKVBitmap* bitmap, bool& handled);
  virtual TKVWia* GetWIAParams();
  // Created on first call, notifying the attached view's window with 8025 and 8026.
  virtual TKVDirectShow* GetDShowParams();
  bool WiaOnProgress(int32_t percent);
  TKVTWainParams& TWainParams() { return *twainParams_; }
  bool AcquireIsOpen() const { return twainAcquisition_ != nullptr; }
  TKVAcquireBitmapEvent OnAcquireBitmap;

  // ---- parameters without pixels: never raise; a failure gives FileType 0 ----
  virtual void ParamsFromFile(const std::string& fileName);
  virtual void ParamsFromFileFormat(const std::string& fileName, int32_t fileType);
  virtual void ParamsFromStream(TStream& stream);
  virtual void ParamsFromStreamFormat(TStream& stream, int32_t fileType);

  // The parameters dialog for the pages asked for; true when the user accepted.
  virtual bool DoPreviews(const TPreviewParams& pages);

  // ---- files of several images; -1 when queued on a worker ----
  int32_t InsertToFileGIF(const std::string& fileName);
  // Replaces frame GIF_ImageIndex; the file changes only when both steps succeed.
  int32_t ReplaceFileGIF(const std::string& fileName);
  // The same for a frame written back after an edit: the file's looping block stays as it was
  // (none stays none), and the frame is transparent only where its pixels are.
  int32_t WriteBackFileGIF(const std::string& fileName);
  int32_t InsertToFileTIFF(const std::string& fileName);
  int32_t InsertToStreamTIFF(TStream& stream);
  // Removes page TIFF_ImageIndex and appends the image as the last page, all or nothing.
  int32_t ReplaceFileTIFF(const std::string& fileName);
  void InsertToFileDCX(const std::string& fileName);

  // ---- PostScript and PDF documents, one page per save; written beside the target and put
  // in its place at the close ----
  void CreatePSFile(const std::string& fileName);
  void SaveToPS();
  void ClosePSFile();
  void CreatePDFFile(const std::string& fileName);
  void SaveToPDF();
  void ClosePDFFile();

  // ---- printing (lengths in inches, resolutions in dots per inch) ----
  // Draws the image stretched into the rectangle at (x, y); nothing for a resolution <= 0 or a
  // rectangle that is not finite, not positive or beyond 32 bits.
  void PrintImagePosEx(TCanvas* canvas, int32_t dpix, int32_t dpiy, double x, double y, double width,
                       double height, double gamma);
  // The same at the resolution of the canvas's device.
  void PrintImagePos(TCanvas* canvas, double x, double y, double width, double height, double gamma);
  // Lays the image out inside the margins of a page and prints it.
  void PrintImageEx(TCanvas* canvas, int32_t dpix, int32_t dpiy, double pageWidth, double pageHeight,
                    double marginLeft, double marginTop, double marginRight, double marginBottom,
                    TKVVerticalPos verticalPos, TKVHorizontalPos horizontalPos, TKVSize size, double specWidth,
                    double specHeight, double gamma);
  // PrintImageEx on the printable area of the canvas's device; null is the printer's canvas.
  // The print job is the caller's.
  void PrintImage(TCanvas* canvas, double marginLeft, double marginTop, double marginRight, double marginBottom,
                  TKVVerticalPos verticalPos, TKVHorizontalPos horizontalPos, TKVSize size, double specWidth,
                  double specHeight, double gamma);
  // One page of the printer (null: the shared one) scaled into maxWidth x maxHeight: a white
  // 24-bit page, the image, and the margins as a dashed inverting frame. Leaves destBitmap alone
  // for a size <= 5 or an empty page.
  void PreviewPrintImage(TBitmap* destBitmap, int32_t maxWidth, int32_t maxHeight, TPrinter* printer,
                         double marginLeft, double marginTop, double marginRight, double marginBottom,
                         TKVVerticalPos verticalPos, TKVHorizontalPos horizontalPos, TKVSize size,
                         double specWidth, double specHeight, double gamma);
  // Opens a print form on the image; true when the user printed.
  bool DoPrintPreviewDialog(TKVDialogType dialogType, const std::string& taskName, bool printAnnotations,
                            const std::string& caption);
  TIOPrintPreviewParams PrintPreviewParams;
  TResampleFilter PrintResampleFilter = rfFastLinear;  // when printing shrinks the image
  bool ResetPrinterBeforeDialog = true;

  // ---- file dialogs ----
  // The chosen file name; empty when the user cancelled. The open form sets the image indexes
  // to the frame chosen in its preview.
  std::string ExecuteOpenDialog(const std::string& initialDir, const std::string& initialFileName,
                                bool alwaysAnimate, int32_t filterIndex, const std::string& extendedFilters);
  std::string ExecuteSaveDialog(const std::string& initialDir, const std::string& initialFileName,
                                bool alwaysAnimate, int32_t filterIndex, const std::string& extendedFilters);

  // ---- properties ----
  std::atomic<bool> Aborting{false};
  // Why the last operation failed, in one English line, as its reader or writer gave it; empty
  // while Aborting is clear or when no reason was given.
  std::string GetAbortReason() const { return Aborting ? abortReason_ : std::string(); }
  std::atomic<bool> Asynchronous{false};
  bool StreamHeaders = false;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  // Between GIF loads, keeps the file's frame index and the screen of the last frame composed,
  // so that a later frame of the same file goes on from it (the grid's frame items).
  bool KeepGIFComposition = false;
  bool SimplifiedParamsDialogs = true;
  TMsgLanguage MsgLanguage = msSystem;
  TIOPreviewsParams PreviewsParams;
  TKVDialogsMeasureUnit DialogsMeasureUnit = kvduInches;
  TKVDitherMethod DefaultDitherMethod = kvThreshold;
  std::string ProxyAddress, ProxyUser, ProxyPassword;
  TFont PreviewFont;  // font of the dialogs
  void SetPreviewFont(const TFont& font) { PreviewFont = font; }
  TKVIOPreviewEvent OnIOPreview;
  TKVDoPreviewsEvent OnDoPreviews;
  TKVProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

  // ---- TKVParamsOwner ----
  bool GetOwnerBitmapSize(int32_t& width, int32_t& height) override;
  void SetViewDPI(bool horizontal, int32_t dpi) override;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TKVIOThread;
  friend struct TIOFormatOps;
  enum class TMedium { file, stream };

  // Queues op on a worker when the image is borrowed, Asynchronous is on and the caller is not
  // a worker; true when queued. An operation that runs on the calling thread first waits for
  // the queued ones, which share the image.
  bool QueueIfAsync(std::function<void()> op);
  // While one lives, operations of this thread run on it (a buffer must outlive its load).
  struct TRunHere {
    TRunHere() { ++runHereDepth_; }
    ~TRunHere() { --runHereDepth_; }
  };
  static thread_local int runHereDepth_;
  static thread_local int finishesHere_;
  void WorkerFinished(TKVIOThread* worker);
  void ReapFinished();
  // A record over Aborting and the abort reason; clears the reason of an earlier operation.
  TProgressRec MakeProgress();
  // The injection file form over inject (source, dest, progress).
  bool InjectIntoFile(const std::string& fileName,
                      const std::function<bool(TStream&, TStream&, TProgressRec&)>& inject);

  // The common sequences; return the reader's count where it has one.
  int32_t LoadFileAs(int32_t fileType, const std::string& fileName);
  void LoadBuiltInFile(int32_t fileType, const std::string& fileName);
  // A metafile at its own size, or no larger than a thumbnail's load hints ask.
  void ImportMetafileAsShown(const std::string& fileName);
  int32_t LoadStreamAs(int32_t fileType, TStream& stream, bool streamHeaders);
  int32_t RunLoad(int32_t fileType, TStream& stream, bool fromFile, bool streamHeaders, const std::string& fileName);
  // The GIF load's frames 0 up to the wanted one, composited; returns the frame count.
  int32_t LoadGIFFrames(TStream& stream, TProgressRec& progress);
  void SaveFileAs(int32_t fileType, const std::string& fileName);
  void SaveStreamAs(int32_t fileType, TStream& stream);
  // Steps 3 to 11 of the save sequence; false without an image.
  bool SaveStreamSteps(int32_t fileType, TStream& stream, bool streamHeaders);
  void SyncSaveStream(int32_t fileType, TStream& stream);
  // Before the view or the image changes, the workers finish (or, with cancel, are aborted).
  void StopWorkers(bool cancel);
  void RunSave(int32_t fileType, TStream& stream, bool streamHeaders);
  void LoadWithEntry(int32_t fileType, TStream& stream, bool fromFile, const std::string& fileName);
  void LoadAVIFrame(int32_t index);
  void LoadAVIFromFile(const std::string& fileName, int32_t index);
  // The frame at the parameters' ImageIndex, queued when asynchronous.
  void LoadAVIFrameOfIndex(const std::string& fileName);
  std::unique_ptr<TKVBitmap> AVIFrameOf(TKVBitmap& image, int32_t width, int32_t height);
  void SaveWithEntry(int32_t fileType, TStream& stream);
  void FailWithFinish();

  bool AcquireHere(TKVAcquireApi api, bool finish);
  // The TWAIN or WIA transfer into the image and the parameters; true when a picture arrived.
  bool AcquireFromDevice(TKVAcquireApi api, TProgressRec& progress);
  bool AcquireFromWorker(TKVAcquireApi api);
  // Cancels a queued acquisition whose turn came but that the GUI thread has not begun.
  void CancelAcquireHandOver();
  struct TAcquireHandOver;
  std::unique_ptr<TKVTWainParams> twainParams_;
  void* twainAcquisition_ = nullptr;  // the open non-modal acquisition
  std::unique_ptr<TKVWia> wia_;
  std::unique_ptr<TKVDirectShow> dshow_;
  std::mutex handOverLock_;
  std::shared_ptr<TAcquireHandOver> handOver_;

  TKVBitmap* Image() const { return attachment_.Image(); }
  TKVView* View() const { return attachment_.View(); }

  // The rewrite of a file of several images on a copy: run on the copy's stream, then commit.
  int32_t RewriteFile(const std::string& fileName, const std::function<int32_t(TStream&)>& edit);
  int32_t InsertTIFFInto(TStream& stream);
  int32_t ReplaceGIFFrame(const std::string& fileName, bool replace, bool writeBack = false);
  int32_t ReplaceGIFFrameOnCopy(const std::string& fileName, bool replace, bool writeBack);
  void ParamsRead(TStream& stream, int32_t fileType);

  struct TOpenDocuments;
  std::shared_ptr<TOpenDocuments> documents_;  // the PostScript and PDF documents being built
  struct TAviState;
  std::shared_ptr<TAviState> avi_;  // the AVI file being read or written
  struct TMediaState;
  std::shared_ptr<TMediaState> media_;  // the video file whose frames are read

  TKVImageAttachment attachment_;
  TColor background_ = 0;
  std::unique_ptr<TIOParamsVals> params_;
  std::unique_ptr<TGIFComposition> gifComposition_;  // with KeepGIFComposition
  std::string abortReason_;

  std::mutex workersLock_;
  std::condition_variable workersChanged_;
  std::vector<std::unique_ptr<TKVIOThread>> workers_;
  uint64_t nextTicket_ = 0;
  uint64_t servingTicket_ = 0;
  // Set by the destructor: a network transfer on a worker ends at once.
  std::atomic<bool> destroying_{false};
};
