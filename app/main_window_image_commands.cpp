// Commands on the image in the preview: open, save, save as, print, undo, flips, quarter turns,
// crop, resize and brightness, contrast and saturation.
#include <QAction>
#include <QLineEdit>
#include <QTreeView>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/brightness_dialog.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/pixel_digest.h"
#include "app/resize_dialog.h"
#include "app/same_file.h"
#include "imaging/core/bitmap.h"
#include "imaging/dialogs/open_dialog.h"
#include "imaging/dialogs/save_dialog.h"
#include "imaging/formats/tiff_kept_tags.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/kelvora_io_save_pages.h"
#include "imaging/params/io_params.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/exceptions.h"
#include "platform/message_box.h"
#include "platform/str_to_int.h"
#include "shell/shell_tree_view.h"

namespace {

const char* const kOpenFilter =
    "Common Graphic Files (*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;"
    "*.j2k;*.dcx;*.crw;*.avi;*.mpg;*.wmv)|*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;"
    "*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.avi;*.mpg;*.wmv"
    "|All Files (*.*)|*.*"
    "|TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"
    "|CompuServe Bitmap (*.gif)|*.gif"
    "|JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif"
    "|PaintBrush (*.pcx)|*.pcx"
    "|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle"
    "|Windows Icon (*.ico)|*.ico"
    "|Windows Cursor (*.cur)|*.cur"
    "|Portable Network Graphics (*.png)|*.png"
    "|Windows Metafile (*.wmf)|*.wmf"
    "|Enhanced Windows Metafile (*.emf)|*.emf"
    "|Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)|*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"
    "|Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)|*.pxm;*.ppm;*.pgm;*.pbm"
    "|Wireless Bitmap (*.wbmp)|*.wbmp"
    "|JPEG2000 (*.jp2)|*.jp2"
    "|JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)|*.j2k;*.jpc;*.j2c"
    "|Multipage PCX (*.dcx)|*.dcx"
    "|Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr)"
    "|*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr"
    "|Видео для Windows (*.avi)|*.avi"
    "|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg"
    "|Windows Media Video (*.wmv)|*.wmv";

const char* const kSaveFilter =
    "JPEG Bitmap (JPG)|*.jpg|CompuServe Bitmap (GIF)|*.gif|TIFF Bitmap (TIF)|*.tif|PaintBrush (PCX)|*.pcx"
    "|Portable Network Graphics (PNG)|*.png|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp"
    "|Targa Bitmap (TGA)|*.tga|Portable PixMap (PXM)|*.pxm|Portable PixMap (PPM)|*.ppm"
    "|Portable GreyMap (PGM)|*.pgm|Portable Bitmap (PBM)|*.pbm|JPEG2000 (JP2)|*.jp2"
    "|JPEG2000 Code Stream (J2K)|*.j2k|Multipage PCX (DCX)|*.dcx";

bool IsIconName(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".ico";
}

}  // namespace

void TForm1::CreateImageCommands() {
  FormBrightness = new TFormBrightness(this, *ImageDraw);
  FormResizeImage = new TFormResizeImage(this);
  OpenKelvoraDialog1 = new TOpenKelvoraDialog(this);
  OpenKelvoraDialog1->AutoSetFilter = false;
  OpenKelvoraDialog1->Filter = kOpenFilter;
  SaveKelvoraDialog1 = new TSaveKelvoraDialog(this);
  SaveKelvoraDialog1->AutoSetFilter = false;
  SaveKelvoraDialog1->Filter = kSaveFilter;
  SaveKelvoraDialog1->ExOptions = {sdShowPreview, sdShowAdvanced};
  SaveKelvoraDialog1->Options.Include(ofOverwritePrompt);

  const std::pair<const char*, void (TForm1::*)()> rows[] = {
      {"MOpen", &TForm1::MOpenClick},         {"tbOpen", &TForm1::MOpenClick},
      {"MSave", &TForm1::MSaveClick},         {"MSaveAs", &TForm1::MSaveAsClick},
      {"tbSave", &TForm1::MSaveAsClick},      {"MPrint", &TForm1::MPrintClick},
      {"tbPrint", &TForm1::MPrintClick},      {"MUndo", &TForm1::MUndoClick},
      {"tbUndo", &TForm1::MUndoClick},        {"MFlipHor", &TForm1::MFlipHorClick},
      {"tbRotateHor", &TForm1::MFlipHorClick}, {"MFlipVer", &TForm1::MFlipVerClick},
      {"tbRotateVer", &TForm1::MFlipVerClick}, {"MRotate90CW", &TForm1::MRotate90CWClick},
      {"tbRotate90", &TForm1::MRotate90CWClick}, {"MRotate90CCW", &TForm1::MRotate90CCWClick},
      {"MResize", &TForm1::MResizeClick},     {"PMResize", &TForm1::MResizeClick},
      {"tbCrop", &TForm1::tbCropClick},       {"tbBrightness", &TForm1::tbBrightnessClick},
      {"MRemoveRedEyes", &TForm1::MRemoveRedEyesClick},
  };
  for (const auto& [name, handler] : rows) ConnectCommand(name, [this, handler = handler] { (this->*handler)(); });
}

void TForm1::MOpenClick() {
  if (!OpenKelvoraDialog1->Execute() || !AskBeforeDroppingEdit()) return;
  ShowOpenedFile(OpenKelvoraDialog1->FileName);
  SetFullView(true);
}

// The grid, the preview, the status bar and the file commands then all name the opened file. A
// file the grid does not list (no readable extension) is shown with nothing selected.
void TForm1::ShowOpenedFile(const std::string& fileName) {
  const std::string file = std::filesystem::absolute(fileName).lexically_normal().string();
  CurrentFolder = file.substr(0, file.rfind('/') + 1);
  openedFile_ = file;
  try {
    StShellTreeView1->SelectFolder(CurrentFolder);  // shows the folder when the tree moves to it
  } catch (const std::exception&) {
    // a folder the tree cannot reach is still shown in the grid
  }
  if (ShownFile != file) ShowFolder(CurrentFolder);
  openedFile_.clear();
  if (ShownFile != file) LoadPreview(file);
}

bool TForm1::SavePreviewTo(const std::string& fileName) {
  TKelvoraIO* io = ImageDraw->GetKelvoraIO();
  // Pixels turned by hand are upright as they stand: a tag asking for a turn would turn them
  // again, and the camera's thumbnail no longer shows them. Pixels laid out as loaded keep the
  // file's tag.
  TIOParamsVals& params = io->Params();
  params.SetEXIF_Orientation(turn_.IsIdentity() ? loadedOrientation_ : 1);
  if (!turn_.IsIdentity()) params.EXIF_Bitmap.reset();
  // The layers and thumbnails a TIFF kept show the pixels as they were.
  if (EditPending()) KVTiffDropPixelBoundEntries(params);
  // An aspect ratio without unit turns with the pixels.
  params.JPEG_AspectX = turn_.SwapsAxes() ? loadedAspect_.second : loadedAspect_.first;
  params.JPEG_AspectY = turn_.SwapsAxes() ? loadedAspect_.first : loadedAspect_.second;
  // The file holds the pixels last saved; the frames of an animation turn from those.
  const TPreviewTurn sinceSaved = turn_.After(savedTurn_.Inverse());
  try {
    if (SameFile(fileName, ShownFile) && KVPagesOfFile(fileName) > 1)
      KVReplacePageOfFile(*io, fileName, 0, TKVQuarterTurn{sinceSaved.Matrix()});
    else if (IsIconName(fileName) && !loadedIcon_.empty() && KVPagesOfFile(loadedIcon_) > 1)
      KVWriteIconWithImage(*io, loadedIcon_, fileName, 0);  // every other image kept at its size
    else if (!ShownFile.empty() && KVKeepsPagesOf(ShownFile, fileName) && KVPagesOfFile(ShownFile) > 1)
      KVWriteFileWithPage(*io, ShownFile, fileName, 0, TKVQuarterTurn{sinceSaved.Matrix()});
    else
      io->SaveToFile(fileName);
  } catch (const std::exception& error) {
    ShowException(error);
    return false;
  }
  if (!io->Aborting) {
    savedTurn_ = turn_;
    return true;
  }
  ShowException(Exception("Unable to write to " + fileName));
  return false;
}

// Writes the preview over the file it shows; the grid's thumbnail follows when the current item
// is that file. An edit whose file went away is saved under a name the user gives.
// Nothing is written while the pixels are those loaded or last saved: every write of a JPEG
// costs quality.
void TForm1::MSaveClick() {
  if (ShownFile.empty()) {
    if (editKeptWithoutFile_ && EditPending()) MSaveAsClick();
    return;
  }
  if (!EditPending()) return;
  // A file that cannot be made where it was is saved under a name the user gives.
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::path(ShownFile).parent_path(), error)) return MSaveAsClick();
  if (!MayWriteOverShownFile()) return;
  if (!SavePreviewTo(ShownFile)) {
    if (!std::filesystem::exists(ShownFile, error)) MSaveAsClick();
    return;
  }
  shownStamp_ = FileStampOf(ShownFile);  // the file written is the one Save writes over next
  shownDigest_ = PixelDigest(*ImageDraw->GetKVBitmap());
  const bool current = CurrentIndex >= 0 && CurrentIndex < KelvoraMView1->GetImageCount() &&
                       KelvoraMView1->GetImageFileName(CurrentIndex) == ShownFile;
  if (current) {
    KelvoraMView1->SetKVBitmapEx(CurrentIndex, ImageDraw->GetKVBitmap());
    CurrentImageInfo = ImageInfo(*KelvoraMView1, CurrentIndex);
  }
  KelvoraMView1->Update();
  RereadFileSize(ShownFile);
}

// A file gone from the name is no other file: the picture is written there anew.
bool TForm1::ShownFileReplaced() const {
  if (!shownStamp_ || ShownFile.empty()) return false;
  const std::optional<TFileStamp> now = FileStampOf(ShownFile);
  return now && *now != *shownStamp_;
}

bool TForm1::MayWriteOverShownFile() {
  if (!ShownFileReplaced()) return true;
  const std::string name = std::filesystem::path(ShownFile).filename().string();
  const uint64_t generation = previewGeneration_;
  const size_t answer = AskQuestion(name + " was changed or replaced by another program since it was loaded.\n"
                                    "Replace it with the picture shown?",
                                    {"Replace", "Save as ...", "Cancel"});
  if (previewGeneration_ != generation) return false;  // another picture came while the box was open
  if (answer == 1) MSaveAsClick();
  return answer == 0;
}

void TForm1::RereadFileSize(const std::string& fileName) {
  const int32_t count = KelvoraMView1->GetImageCount();
  for (int32_t i = 0; i < count && static_cast<size_t>(i) < fileSizes_.size(); ++i) {
    if (KelvoraMView1->GetImageFileName(i) != fileName) continue;
    const int64_t size = FileSizeOf(fileName);
    folderSize_ += size - fileSizes_[static_cast<size_t>(i)];
    fileSizes_[static_cast<size_t>(i)] = size;
  }
  ShowSelectionInfo();
}

std::string TForm1::SaveAsProposal() const {
  namespace fs = std::filesystem;
  const bool lost = ShownFile.empty() && editKeptWithoutFile_ && !lostFile_.empty();
  if (!lost && ShownFile.empty()) return std::string();
  const fs::path file = lost ? fs::path(lostFile_) : fs::path(ShownFile);
  fs::path folder = lost ? fs::path(CurrentFolder) : file.parent_path();
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    folder = file.parent_path();
    while (folder.has_relative_path() && !fs::is_directory(folder, error)) folder = folder.parent_path();
  }
  return (folder / file.filename()).string();
}

// The written file then is the one shown: Save writes later edits there, never over the file
// the user kept. Only the picture the dialog was opened on is written; a blank preview is none.
void TForm1::MSaveAsClick() {
  if (PreviewShowsNothing()) {
    ShowException(Exception("No picture is shown: there is nothing to save."));
    return;
  }
  SaveKelvoraDialog1->FileName = SaveAsProposal();
  const uint64_t generation = previewGeneration_;
  if (!SaveKelvoraDialog1->Execute()) return;
  const std::string written = SaveKelvoraDialog1->FileName;
  if (previewGeneration_ != generation) {
    ShowException(Exception("Nothing was written to " + written +
                            ": another picture was shown while the dialog was open."));
    return;
  }
  if (!MayLeaveOutPages(written)) return;
  ImageDraw->GetKelvoraIO()->Params().JPEG_Quality = 90;
  for (int32_t i = ImageDraw->GetLayersCount() - 1; i >= 1; --i) ImageDraw->LayersMerge(i - 1, i, true);
  if (!SavePreviewTo(written)) return;
  if (!SameFile(written, ShownFile)) ShownFile = std::filesystem::absolute(written).lexically_normal().string();
  shownStamp_ = FileStampOf(ShownFile);
  editKeptWithoutFile_ = false;
  StatusFileName = std::filesystem::path(ShownFile).filename().string();
  shownDigest_ = PixelDigest(*ImageDraw->GetKVBitmap());
  ImageDraw->GetKelvoraProc()->ClearUndo();
  if (!undoTurns_.empty()) undoTurns_.pop_back();
  RereadFileSize(ShownFile);
}

// A file of several frames or pages written to a type that holds one: the user is told what is
// left out first. An icon's images are the one picture at other sizes.
bool TForm1::MayLeaveOutPages(const std::string& written) {
  if (ShownFile.empty() || IsIconName(ShownFile) || SameFile(written, ShownFile) ||
      KVKeepsPagesOf(ShownFile, written))
    return true;
  const int32_t pages = KVPagesOfFile(ShownFile);
  if (pages <= 1) return true;
  const std::string from = std::filesystem::path(ShownFile).filename().string();
  const std::string to = std::filesystem::path(written).filename().string();
  const uint64_t generation = previewGeneration_;
  const size_t answer = AskQuestion(from + " holds " + std::to_string(pages) + " frames or pages; " + to +
                                        " gets only the one shown.\nWrite it?",
                                    {"Write the one shown", "Cancel"});
  return previewGeneration_ == generation && answer == 0;
}

void TForm1::MPrintClick() {
  ImageDraw->GetKelvoraIO()->DoPrintPreviewDialog(kvdtDialog, StringPrintImage, true, StringPrintImage);
}

// An undo state brings back the layout its pixels had.
void TForm1::MUndoClick() {
  TKelvoraProc& proc = *ImageDraw->GetKelvoraProc();
  const bool restores = proc.CanUndo() && !ImageDraw->GetIsEmpty();
  proc.Undo();
  if (restores && !undoTurns_.empty()) turn_ = undoTurns_.back();
}

void TForm1::Edit(const std::function<void()>& command, const TPreviewTurn& turn) {
  TKelvoraProc& proc = *ImageDraw->GetKelvoraProc();
  const int32_t before = proc.UndoCount();
  const bool acts = !ImageDraw->GetIsEmpty();
  command();
  if (!acts) return;
  const int32_t after = proc.UndoCount();
  // A new state may push out the oldest at the component's limit.
  if (after > before || (after > 0 && after == proc.GetUndoLimit())) undoTurns_.push_back(turn_);
  if (undoTurns_.size() > size_t(after)) undoTurns_.erase(undoTurns_.begin(), undoTurns_.end() - after);
  turn_ = turn.After(turn_);
}

void TForm1::ResetTurns() {
  turn_ = {};
  savedTurn_ = {};
  undoTurns_.clear();
}

void TForm1::MFlipHorClick() {
  Edit([this] { ImageDraw->GetKelvoraProc()->Flip(fdHorizontal); }, TPreviewTurn::FlipHorizontal());
}

void TForm1::MFlipVerClick() {
  Edit([this] { ImageDraw->GetKelvoraProc()->Flip(fdVertical); }, TPreviewTurn::FlipVertical());
}

void TForm1::MRotate90CWClick() {
  Edit([this] { ImageDraw->GetKelvoraProc()->Rotate(-90, true, kvrBilinear, -1); }, TPreviewTurn::Clockwise());
}

void TForm1::MRotate90CCWClick() {
  Edit([this] { ImageDraw->GetKelvoraProc()->Rotate(90, true, kvrBilinear, -1); },
       TPreviewTurn::CounterClockwise());
}

void TForm1::MRemoveRedEyesClick() {
  Edit([this] { ImageDraw->GetKelvoraProc()->RemoveRedEyes(); });
}

void TForm1::tbCropClick() {
  if (ImageDraw->GetSelected()) Edit([this] { ImageDraw->GetKelvoraProc()->CropSel(); });
}

// The dialog starts from the preview's size, which is the item's own until the image is edited.
void TForm1::MResizeClick() {
  if (!FormResizeImage) return;  // freed at close
  ApplyLanguage(LanguageName);
  TKVBitmap* image = ImageDraw->GetKVBitmap();
  FormResizeImage->EditWidth->setText(QString::number(image ? image->GetWidth() : 0));
  FormResizeImage->EditHeight->setText(QString::number(image ? image->GetHeight() : 0));
  FormResizeImage->SetAccepted(false);
  const uint64_t generation = previewGeneration_;
  FormResizeImage->exec();
  // The sizes belong to the image the dialog opened on.
  if (!FormResizeImage->GetAccepted() || previewGeneration_ != generation) return;
  int32_t width = 0, height = 0;
  // Text that is no integer stops the command before anything changes; the error is shown here
  // rather than unwound through the menu's signal.
  try {
    width = StrToInt(FormResizeImage->EditWidth->text().toStdString());
    height = StrToInt(FormResizeImage->EditHeight->text().toStdString());
  } catch (const EConvertError& error) {
    ShowException(error);
    return;
  }
  Edit([&] { ImageDraw->GetKelvoraProc()->Resample(width, height, rfFastLinear); });
  MSaveClick();
}

// The adjustments keep the layout: every state the dialog leaves has the turn of the image.
void TForm1::tbBrightnessClick() {
  ImageDraw->GetKelvoraProc()->ClearAllUndo();
  ApplyLanguage(LanguageName);
  FormBrightness->exec();
  undoTurns_.assign(size_t(ImageDraw->GetKelvoraProc()->UndoCount()), turn_);
}
