// The preview pane, the information panel and the labels of the open dialog.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>
#include <filesystem>

#include "imaging/core/icc_profile.h"
#include "imaging/core/temp_files.h"
#include "imaging/dialogs/open_dialog.h"
#include "imaging/io/format_detection.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"

namespace {

// FileType codes that decide which pane shows a file, how its frames are counted and which size is
// displayed.
constexpr int32_t kTIFF = 1, kGIF = 2, kJPEG = 3, kICO = 6, kAVI = 15, kDCX = 19;

QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setGeometry(x, y, 157, 23);
  return label;
}

// Labels size themselves to their text.
void SetLabelText(QLabel* label, const std::string& text) {
  // The text has to be set before sizeHint is asked for, as the hint depends on it. Short texts
  // keep the width of 157 given by MakeLabel.
  label->setText(QString::fromStdString(text));
  label->resize(std::max(157, label->sizeHint().width()), 23);
}

QPushButton* MakeFlatButton(QWidget* parent, const char* name, const char* glyph, int x) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setGeometry(x, 5, 22, 23);
  button->setFlat(true);
  // The button starts disabled; the preview methods enable it once there is something to act on.
  button->setEnabled(false);
  button->setIcon(QIcon(glyph));
  return button;
}

// The dialog's own preview window: Esc closes it.
class TPreviewForm : public QDialog {
public:
  using QDialog::QDialog;

protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) close();
    else QDialog::keyPressEvent(event);
  }
};

}  // namespace

// Three samples of 8 bits give 2 to the 24th, "16777216"; one of 8 gives "256"; three of 16 exceed
// 32 bits and give "2^48". The negative case is caught before the shift, where a negative count
// would be undefined.
std::string KVColorsText(int32_t samples, int32_t bits) {
  if (samples == 4 && bits == 8) return "16777216";  // the fourth sample is alpha or black, not colour
  const int64_t total = int64_t(samples) * bits;
  if (total > 32) return "2^" + std::to_string(total);
  if (total < 0) return "0";
  // The shifted one is 64 bits wide because a total of 32 is allowed here and yields 4294967296,
  // one more than a 32-bit integer holds.
  return std::to_string(uint64_t(1) << total);
}

std::string KVByteSizeText(int64_t size) {
  // The division drops the remainder: 1023 shows as "1023 byte", 1024 and 2047 both as "1 KB".
  if (size >= 1024) return std::to_string(size / 1024) + " KB";
  return std::to_string(size) + " byte";
}

// Creates the widgets once per dialog, not once per Execute. Both panels are made without a
// parent: DoShow lends them to the file window, DoClose takes them back and the destructor deletes
// them.
void TOpenKelvoraDialog::BuildControls() {
  InfoPanel = new QFrame;
  InfoPanel->setObjectName("InfoPanel");
  InfoPanel->setGeometry(204, 5, 169, 200);
  InfoPanel->setContentsMargins(6, 6, 6, 6);
  InfoLabel1 = MakeLabel(InfoPanel, "InfoLabel1", 6, 6);
  InfoLabel2 = MakeLabel(InfoPanel, "InfoLabel2", 6, 29);
  AdvancedButton = new QPushButton(InfoPanel);
  AdvancedButton->setObjectName("AdvancedButton");
  AdvancedButton->setGeometry(ShowPlacesBar ? 474 : 333, 0, 75, 23);
  AdvancedButton->hide();
  PreviewCheck = new QCheckBox(InfoPanel);
  PreviewCheck->setObjectName("PreviewCheck");
  PreviewCheck->setGeometry(330, 24, 130, 23);  // right of the longest file-type text
  PreviewCheck->setChecked(true);
  PreviewCheck->hide();
  // clicked comes from the user and not from setChecked, so code can change the box without
  // starting DoCheckPreview. PlayButton relies on the same distinction.
  QObject::connect(PreviewCheck, &QCheckBox::clicked, PreviewCheck, [this] { DoCheckPreview(); });

  PicturePanel = new QFrame;
  PicturePanel->setObjectName("PicturePanel");
  PicturePanel->setGeometry(204, 5, 169, 200);
  PicLabel1 = MakeLabel(PicturePanel, "PicLabel1", 6, 180);
  PicLabel2 = MakeLabel(PicturePanel, "PicLabel2", 6, 203);
  PicLabel3 = MakeLabel(PicturePanel, "PicLabel3", 6, 226);
  ZoomCombo = new QComboBox(PicturePanel);
  ZoomCombo->setObjectName("ZoomCombo");
  ZoomCombo->setGeometry(6, 5, 50, 21);
  ZoomCombo->setToolTip("Zoom");
  // Unlike clicked, currentIndexChanged also fires when code changes the index, which is why
  // DoShow blocks signals while it fills the list.
  QObject::connect(ZoomCombo, &QComboBox::currentIndexChanged, ZoomCombo, [this] { SetZoom(); });
  PreviewButton = MakeFlatButton(PicturePanel, "PreviewButton", ":/dialogs/IDB_PREVIEW.png", 60);
  QObject::connect(PreviewButton, &QPushButton::clicked, PreviewButton, [this] { PreviewClick(); });
  PlayButton = MakeFlatButton(PicturePanel, "PlayButton", ":/dialogs/IDB_PLAY.png", 85);
  PlayButton->setCheckable(true);
  QObject::connect(PlayButton, &QPushButton::clicked, PlayButton, [this] { PlayClick(); });
  ProgressBar = new QProgressBar(PicturePanel);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(0, 55, 127, 19);
  ProgressBar->setRange(0, 100);
  ProgressBar->hide();

  KelvoraView = new TKelvoraView(this);
  KelvoraView->Name = "KelvoraView";
  KelvoraView->SetBounds(6, 36, 139, 133);
  KelvoraView->SetCursor(kvCursorDefault);
  KelvoraView->OnDblClick = [this](void*) { PreviewClick(); };
  KelvoraView->SetMouseInteract(TKVMouseInteract{miScroll});
  KelvoraView->SetBackGround(clWhite);
  KelvoraView->SetBackgroundStyle(kvbsChessboard);
  KelvoraView->SetCenter(true);
  KelvoraView->SetZoomFilter(rfFastLinear);
  KelvoraView->SetEnableAlphaChannel(true);
  KelvoraView->SetChessboardStyle(12, bsSolid);
  // Both views share this callback, so one progress bar serves whichever pane is loading.
  const TKVProgressEvent progress = [this](void*, int32_t percent) { ProgressBar->setValue(percent); };
  KelvoraView->SetOnProgress(progress);
  KelvoraView->GetKelvoraIO()->Params().OutputICC.reset();

  KelvoraMView = new TKelvoraMView(this);
  KelvoraMView->Name = "KelvoraMView";
  KelvoraMView->SetBounds(6, 36, 139, 133);
  KelvoraMView->SetMouseInteract(TKVMMouseInteract{mmiScroll, mmiSelect});
  KelvoraMView->SetKeyInteract(TKVMKeyInteract{mkiMoveSelected});
  KelvoraMView->SetThumbWidth(100);
  KelvoraMView->SetThumbHeight(109);
  KelvoraMView->SetHorizBorder(4);
  KelvoraMView->SetVertBorder(4);
  KelvoraMView->SetVisible(false);
  KelvoraMView->SetBackGround(clWhite);
  KelvoraMView->SetEnableAlphaChannel(true);
  KelvoraMView->SetBackgroundStyle(kvbsChessboard);
  KelvoraMView->SetFillThumbnail(false);
  KelvoraMView->SetStyle(kvmsFlat);
  KelvoraMView->SetChessboardStyle(12, bsSolid);
  KelvoraMView->OnImageSelect = [this](void*, int32_t index) { OnMViewSelect(index); };
  KelvoraMView->SetOnProgress(progress);
  // FrameParams prefers parameters the grid has loaded over reading the file, so the labels are
  // filled again for the selected frame once the thumbnails are displayed.
  KelvoraMView->OnAllDisplayed = [this](void*) {
    const int32_t selected = KelvoraMView->GetSelectedItem();
    if (selected >= 0) ShowIOParams(FrameParams(selected));
  };
  SetPreviewBorderStyle(kvpsDefault);
}

// The panels have no Qt parent outside an open window, so they are deleted here, after the views
// that were shown inside them.
TOpenKelvoraDialog::~TOpenKelvoraDialog() {
  delete KelvoraMView;
  delete KelvoraView;
  delete PicturePanel;
  delete InfoPanel;
}

// Runs in the constructor and again in Execute, so a changed MsgLanguage takes effect the next
// time the dialog opens.
void TOpenKelvoraDialog::SetLang() {
  PreviewButton->setToolTip(QString::fromStdString(kvmsg(KVMSG_PREVIEW, MsgLanguage)));
  PreviewCheck->setText(QString::fromStdString(kvmsg(KVMSG_PREVIEW, MsgLanguage)));
  AdvancedButton->setText(QString::fromStdString(kvmsg(KVMSG_ADVANCED, MsgLanguage) + "..."));
  PlayButton->setToolTip(QString::fromStdString(kvmsg(KVMSG_ANIMATE, MsgLanguage)));
}

void TOpenKelvoraDialog::SetPreviewBorderStyle(TKVDBorderStyle style) {
  previewBorderStyle_ = style;
  switch (style) {
    case kvpsDefault:
      KelvoraView->SetBackgroundStyle(kvbsSolid);
      KelvoraView->SetBorderStyle(bsSingle);
      break;
    case kvpsCropped:
      KelvoraView->SetBackgroundStyle(kvbsCropped);
      KelvoraView->SetBorderStyle(bsNone);
      break;
    case kvpsCropShadow:
      KelvoraView->SetBackgroundStyle(kvbsCropShadow);
      KelvoraView->SetBorderStyle(bsNone);
      break;
  }
}

// Lends the panels to the window's layouts, which makes them its children until DoClose detaches
// them. The zoom list and the play state start afresh each time the preview pane is shown.
void TOpenKelvoraDialog::DoShow() {
  TKVFileDialogWindow* window = GetDialogWindow();
  if (previewOn_) {
    window->PreviewArea()->layout()->addWidget(PicturePanel);
    PicturePanel->setMinimumSize(169, 252);
    PicturePanel->show();
    KelvoraView->SetParentWindow(PicturePanel);
    KelvoraMView->SetParentWindow(PicturePanel);
    // Clearing, filling and selecting would each be able to emit currentIndexChanged and run
    // SetZoom on a half-built list.
    const QSignalBlocker blocker(ZoomCombo);
    ZoomCombo->clear();
    // The item data holds the percentage that SetZoom reads; 0 stands for fitting the image to the
    // pane.
    ZoomCombo->addItem("Fit", 0);
    for (int percent : {25, 50, 75, 100, 125, 150, 175, 200, 300, 400})
      ZoomCombo->addItem(QString::number(percent) + "%", percent);
    ZoomCombo->setCurrentIndex(0);
    KelvoraView->SetBackGround(clWhite);
    KelvoraView->SetCenter(true);
    PlayButton->setChecked(false);
    PlayButton->setEnabled(false);
    KelvoraMView->SetPlaying(false);
  } else {
    window->PreviewArea()->hide();
  }
  if (ExtendedDialog) {
    window->InfoArea()->layout()->addWidget(InfoPanel);
    InfoPanel->setMinimumHeight(56);
    InfoPanel->show();
  } else {
    PicLabel1->hide();
    PicLabel2->hide();
    PicLabel3->hide();
    ZoomCombo->hide();
    window->InfoArea()->hide();
  }
  TKVCommonDialog::DoShow();
}

void TOpenKelvoraDialog::DoClose() {
  TKVCommonDialog::DoClose();
  // Playback stops before the frames it draws from are cleared.
  KelvoraMView->SetPlaying(false);
  KelvoraMView->Clear();
  KelvoraView->Blank();
  QToolTip::hideText();
  // The panels outlive the window for the next Execute.
  KelvoraView->SetParentWindow(nullptr);
  KelvoraMView->SetParentWindow(nullptr);
  // The window is a local of DoExecute and would delete its remaining children with it. Removing
  // the parent also hides a panel, so DoShow has to show it again.
  PicturePanel->setParent(nullptr);
  InfoPanel->setParent(nullptr);
}

// The common state for nothing to preview: an empty name, a folder, a missing file, an aborted
// load or an exception.
void TOpenKelvoraDialog::ClearPreview() {
  for (QLabel* label : {InfoLabel1, InfoLabel2, PicLabel1, PicLabel2, PicLabel3}) label->clear();
  PreviewButton->setEnabled(false);
  ZoomCombo->setEnabled(false);
  PlayButton->setEnabled(false);
  KelvoraView->Blank();
  KelvoraMView->Clear();
}

// busy_ makes a selection change that arrives during a preview return at once. Exceptions from
// loading end in a cleared preview instead of reaching the file window, and OnSelectionChange
// still runs. busy_ is reset before that handler, so a selection change it causes is processed.
void TOpenKelvoraDialog::DoSelectionChange() {
  if (busy_) return;
  if (!previewOn_) {
    if (OnSelectionChange) OnSelectionChange(this);
    return;
  }
  busy_ = true;
  try {
    const std::string file = GetFileName();
    std::error_code error;
    // The overload with an error code reports a missing or unreadable path as false instead of
    // throwing.
    if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
      ClearPreview();
    } else {
      // Must be stored before the preview runs, because ShowIOParams prints it as the file size.
      selectedFileSize_ = _getfilesize(file);
      PreviewSelection(file);
    }
  } catch (...) {
    ClearPreview();
  }
  ProgressBar->hide();
  busy_ = false;
  if (OnSelectionChange) OnSelectionChange(this);
}

// Frames of a file that the frames preview shows one by one; -1 for a single image. Counted
// without decoding any frame.
static int32_t MultiFrameCount(const std::string& file, TKelvoraIO& probe) {
  const std::string extension = KVLowerCase(ExtractFileExt(file));
  // These extensions are decided by name, before format detection is tried.
  if (extension == ".mpg" || extension == ".mpeg" || extension == ".wmv") return probe.OpenMediaFile(file);
  const int32_t type = FindFileFormat(file, false);
  if (type == kAVI) return probe.OpenMediaFile(file);
  if (type == kGIF && KVFileFormatGetInfo(kGIF) && KVFileFormatGetInfo(kGIF)->ReadFunction) {
    const int32_t frames = EnumGIFIm(file);
    // A single-image GIF returns -1 and so goes to the zoomable single view; the same rule holds
    // for a one-page TIFF.
    return frames > 1 ? frames : -1;
  }
  if (type == kTIFF) {
    const int32_t pages = EnumTIFFIm(file);
    return pages > 1 ? pages : -1;
  }
  if (type == kDCX) return EnumDCXIm(file);  // shown frame by frame whatever its page count
  return -1;
}

void TOpenKelvoraDialog::PreviewSelection(const std::string& file) {
  // With the preview switched off, the parameters are read for the labels but no picture is
  // loaded. A FileType of 0 means the file was not recognised, and the null pointer then clears
  // the labels.
  if (!PreviewCheck->isChecked()) {
    TKelvoraIO& io = *KelvoraView->GetKelvoraIO();
    io.ParamsFromFile(file);
    frameCount_ = 1;
    ShowIOParams(io.Params().FileType != 0 ? &io.Params() : nullptr);
    return;
  }
  const QCursor previous = QGuiApplication::overrideCursor() ? *QGuiApplication::overrideCursor() : QCursor();
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // The destructor puts the cursor back on every way out, including an exception that
  // DoSelectionChange catches further up.
  struct TRestore {
    ~TRestore() { QGuiApplication::restoreOverrideCursor(); }
  } restore;
  KelvoraView->SetBackGround(clWhite);
  KelvoraMView->SetBackGround(clWhite);
  KelvoraView->Blank();
  KelvoraMView->Clear();
  PlayButton->setChecked(false);
  TKelvoraIO probe;
  const int32_t frames = ShowAllFrames ? MultiFrameCount(file, probe) : -1;
  // Zero frames still selects the frames view; -1 alone means a single image. With ShowAllFrames
  // off, multi-page files take the single view too.
  if (frames >= 0)
    PreviewFrames(file);
  else
    PreviewSingle(file);
  ProgressBar->hide();
  // Applies the zoom chosen in the list to the newly loaded image, as loading does not go through
  // the combo box.
  SetZoom();
}

void TOpenKelvoraDialog::PreviewFrames(const std::string& file) {
  // Playing stretches the thumbnails over the whole pane and removes the borders, so the grid's
  // normal sizes are set again for each new file.
  KelvoraMView->SetThumbWidth(100);
  KelvoraMView->SetThumbHeight(109);
  KelvoraMView->SetHorizBorder(4);
  KelvoraMView->SetVertBorder(4);
  PlayButton->setEnabled(true);
  ZoomCombo->setEnabled(false);
  KelvoraMView->SetVisible(true);
  KelvoraView->SetVisible(false);
  ProgressBar->setGeometry(KelvoraMView->GetLeft(), KelvoraMView->GetTop(), 127, 19);
  ProgressBar->setValue(0);
  ProgressBar->show();
  // FrameParams reads from this file whatever the grid has not loaded yet. The cached parameters
  // belonged to the file before and are dropped.
  framesFile_ = file;
  frameParams_.reset();
  TKelvoraMIO& mio = *KelvoraMView->GetKelvoraMIO();  // one parameter object per frame from here on
  mio.AutoAdjustDPI = AutoAdjustDPI;
  mio.FilteredAdjustDPI = FilteredAdjustDPI;
  KelvoraMView->LoadFromFileOnDemand(file);
  // The count has to be known before ShowIOParams, which appends it to the size text when it
  // exceeds one.
  frameCount_ = mio.GetParamsCount();
  if (frameCount_ > 0) KelvoraMView->SelectSeek(iskFirst);
  PreviewButton->setEnabled(true);
  if (frameCount_ > 0) ShowIOParams(FrameParams(0));
  const std::string extension = KVLowerCase(ExtractFileExt(file));
  const bool gifReadable = KVFileFormatGetInfo(kGIF) && KVFileFormatGetInfo(kGIF)->ReadFunction;
  if (alwaysAnimate_ && (extension == ".avi" || (extension == ".gif" && gifReadable))) {
    // setChecked does not emit clicked, so PlayClick is called by hand; it reads the checked
    // state, which therefore must be set first.
    PlayButton->setChecked(true);
    PlayClick();
  }
}

void TOpenKelvoraDialog::PreviewSingle(const std::string& file) {
  PlayButton->setEnabled(false);
  ZoomCombo->setEnabled(true);
  KelvoraView->SetVisible(true);
  KelvoraMView->SetVisible(false);
  ProgressBar->setGeometry(KelvoraView->GetLeft(), KelvoraView->GetTop(), 127, 19);
  ProgressBar->setValue(0);
  ProgressBar->show();
  TKelvoraIO& io = *KelvoraView->GetKelvoraIO();
  TIOParamsVals& params = io.Params();
  // Size hints and shortcuts for a quick load: the pane's size, automatic JPEG scaling, half-size
  // raw data and Exif thumbnails. They must be in place before LoadFromFileAuto. The loaded
  // picture may thus be smaller than the one in the file.
  params.Width = KelvoraView->GetWidth();
  params.Height = KelvoraView->GetHeight();
  params.JPEG_Scale = ioJPEG_AUTOCALC;
  params.RAW_HalfSize = true;
  params.SetRAW_GetExifThumbnail(true);
  params.SetJPEG_GetExifThumbnail(true);
  io.AutoAdjustDPI = AutoAdjustDPI;
  io.FilteredAdjustDPI = FilteredAdjustDPI;
  io.LoadFromFileAuto(file);
  if (io.Aborting) {
    // A damaged file: the parameters still hold the preview's size hints, so show nothing.
    ClearPreview();
    return;
  }
  // A multi-page file also arrives here when ShowAllFrames is off, so the number of images is
  // still reported. Counts below one are raised to one, except for AVI, whose 0 keeps the frame
  // text out of the label.
  switch (params.FileType) {
    case kAVI: frameCount_ = 0; break;
    case kGIF: frameCount_ = std::max(1, params.GIF_ImageCount); break;
    case kTIFF: frameCount_ = std::max(1, params.TIFF_ImageCount); break;
    case kICO: frameCount_ = std::max(1, EnumICOIm(file)); break;
    case kDCX: frameCount_ = std::max(1, EnumDCXIm(file)); break;
    default: frameCount_ = 1;
  }
  ShowIOParams(&params);
  PreviewButton->setEnabled(true);
  ZoomCombo->setEnabled(true);
}

// Returns null for an index outside the grid, when no frames file was set or when the frame's type
// stays unknown. The result belongs to the grid or to frameParams_, so use it at once: a later
// call can replace the cached object and clearing the grid can drop its own.
const TIOParamsVals* TOpenKelvoraDialog::FrameParams(int32_t index) {
  if (index < 0 || index >= KelvoraMView->GetImageCount() || framesFile_.empty()) return nullptr;
  // The frame's own parameters once the grid has loaded it.
  if (const TIOParamsVals* loaded = KelvoraMView->GetKelvoraMIO()->GetParams(index); loaded && loaded->FileType != 0)
    return loaded;
  TKelvoraIO probe;
  probe.Params().SetImageIndex(index);
  probe.ParamsFromFile(framesFile_);
  if (probe.Params().FileType == 0) return nullptr;
  // The probe dies with this call, so its parameters are copied into a member that outlives the
  // return.
  frameParams_ = std::make_unique<TIOParamsVals>(nullptr);
  frameParams_->Assign(probe.Params());
  return frameParams_.get();
}

// Fills the five labels from one parameter object; null empties them. frameCount_ and
// selectedFileSize_ are taken from the dialog, so callers set both first.
void TOpenKelvoraDialog::ShowIOParams(const TIOParamsVals* params) {
  if (!params) {
    for (QLabel* label : {InfoLabel1, InfoLabel2, PicLabel1, PicLabel2, PicLabel3}) label->clear();
    return;
  }
  // A JPEG may have been decoded at reduced scale, so the size shown is the original one and not
  // that of the loaded picture.
  const bool jpeg = params->FileType == kJPEG;
  const int64_t width = jpeg ? params->JPEG_OriginalWidth : params->Width;
  const int64_t height = jpeg ? params->JPEG_OriginalHeight : params->Height;
  std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixel";
  if (frameCount_ > 1) size += " , " + std::to_string(frameCount_) + " frames";
  SetLabelText(PicLabel1, size);
  SetLabelText(PicLabel3, std::to_string(params->DpiX) + " x " + std::to_string(params->DpiY) + " dpi");
  const int32_t samples = params->SamplesPerPixel, bits = params->BitsPerSample;
  // The bit count includes every sample: four samples of 8 bits read "16777216" colours but "(32
  // bit)".
  SetLabelText(PicLabel2, (KVColorsText(samples, bits) + " " + kvmsg(KVMSG_COLORS, MsgLanguage) + " (" +
                                            std::to_string(int64_t(samples) * bits) + " bit)"));
  const int64_t bitsPerPixel = (samples == 1 && bits == 1) ? 1 : 24;
  // Rows are rounded up to whole 32-bit words. At 24 bits, 101 pixels are 2424 bits: (2424 + 31) /
  // 32 = 76 words, or 304 bytes; 50 such rows take 15200 bytes, shown as "14 KB". The 64-bit
  // operands keep large images from overflowing.
  const int64_t memory = int64_t(params->Height) * ((int64_t(params->Width) * bitsPerPixel + 31) / 32 * 4);
  SetLabelText(InfoLabel2, (kvmsg(KVMSG_FILE, MsgLanguage) + ": " + KVByteSizeText(selectedFileSize_) +
                                             "   " + kvmsg(KVMSG_MEM, MsgLanguage) + ": " + KVByteSizeText(memory)));
  SetLabelText(InfoLabel1, params->GetFileTypeStr());
}

void TOpenKelvoraDialog::SetZoom() {
  const int index = ZoomCombo->currentIndex();
  // The list has no current item until DoShow has filled it.
  if (index < 0) return;
  const int percent = ZoomCombo->itemData(index).toInt();
  if (percent != 0) {
    KelvoraView->AutoFit = false;
    KelvoraView->SetZoom(percent);
  } else {
    KelvoraView->AutoFit = true;
    KelvoraView->Update();
  }
}

void TOpenKelvoraDialog::OnMViewSelect(int32_t index) {
  // A deselection arrives as a negative index and is stored as frame 0, while the labels keep
  // their text.
  selectedFrame_ = std::max(0, index);
  if (index >= 0 && index < KelvoraMView->GetImageCount()) ShowIOParams(FrameParams(index));
}

void TOpenKelvoraDialog::PlayClick() {
  const bool playing = PlayButton->isChecked();
  if (playing) {
    const int32_t edgeX = QApplication::style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    // While playing, one frame fills the pane inside its border: with a frame width of 2, a pane
    // 139 wide gets thumbnails of 135. The sizes are set before playback starts.
    KelvoraMView->SetThumbWidth(KelvoraMView->GetWidth() - 2 * edgeX);
    KelvoraMView->SetThumbHeight(KelvoraMView->GetHeight() - 2 * edgeX);
    KelvoraMView->SetHorizBorder(0);
    KelvoraMView->SetVertBorder(0);
  }
  KelvoraMView->SetPlaying(playing);
  PreviewButton->setEnabled(!playing);
}

// Switching on repeats the whole selection change, including its event. Switching off empties
// labels and panes at once; the next selection then reads parameters only.
void TOpenKelvoraDialog::DoCheckPreview() {
  if (PreviewCheck->isChecked()) {
    DoSelectionChange();
    return;
  }
  ShowIOParams(nullptr);
  KelvoraView->Blank();
  KelvoraView->SetBackGround(clWhite);
  KelvoraView->SetZoom(100);
  KelvoraMView->Clear();
  KelvoraMView->SetBackGround(clWhite);
  KelvoraMView->SetVisible(false);
  PreviewButton->setEnabled(false);
  ZoomCombo->setEnabled(false);
}

void TOpenKelvoraDialog::PreviewClick() {
  TPreviewForm form;
  form.setObjectName("PreviewForm");
  form.setWindowTitle(QString::fromStdString(GetFileName()));
  form.setWindowFlags(Qt::Tool);
  auto* layout = new QVBoxLayout(&form);
  layout->setContentsMargins(0, 0, 0, 0);
  TKelvoraView view;
  view.Name = "KelvoraView";
  view.SetCursor(kvCursorDefault);
  view.SetMouseInteract(TKVMouseInteract{miZoom, miScroll});
  view.SetBackGround(clWhite);
  view.SetBackgroundStyle(kvbsChessboard);
  view.SetEnableAlphaChannel(true);
  view.SetCenter(true);
  view.SetScrollBars(ssBoth);
  // Visibility tells which pane holds the current file. The single view is copied as already
  // loaded, so the window shows that picture without reading the file again; from the grid, the
  // selected frame is copied.
  if (KelvoraView->GetVisible())
    view.Assign(KelvoraView);
  else if (KelvoraMView->GetSelectedItem() >= 0)
    KelvoraMView->CopyToKVBitmap(KelvoraMView->GetSelectedItem(), view.GetKVBitmap());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const int32_t imageWidth = view.GetKVBitmap()->GetWidth(), imageHeight = view.GetKVBitmap()->GetHeight();
  // Keeps each side between 100 and the screen's: on a 1920-pixel screen, 64 becomes 100, 800
  // stays 800 and 3000 becomes 1920.
  const auto side = [](int32_t image, int32_t screenSide) {
    if (image <= 100) return 100;
    return image < screenSide ? image : screenSide;
  };
  form.resize(side(imageWidth, screen.width()), side(imageHeight, screen.height()));
  view.SetParentWindow(&form);
  view.SetAlign(alClient);
  view.SetBounds(0, 0, form.width(), form.height());
  // Centring uses the form's own rectangle, so it has to follow the resize.
  form.move(screen.center() - form.rect().center());
  form.setWindowModality(Qt::ApplicationModal);
  form.exec();
  // Both objects live on the stack, and the view leaves the form before either is destroyed.
  view.SetParentWindow(nullptr);
}
