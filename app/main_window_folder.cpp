// The folder shown in the grid, the selected thumbnail in the preview, captions and status bar.
#include <QLabel>
#include <QLocale>
#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "app/main_window.h"
#include "platform/message_box.h"
#include "app/pixel_digest.h"
#include "app/same_file.h"
#include "app/size_text.h"
#include "app/start_trace.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "shell/namespace_paths.h"
#include "shell/shell_item.h"

namespace {

std::string NamePart(const std::string& path) { return PathBaseName(path); }

// The folder's path with one slash at its end.
std::string FolderPrefix(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// The format registry has no entry for video files, though the viewer reads their frames: AVI
// files are added to the folder's items here, as the grid adds the registered formats.
void AppendVideoFiles(TKelvoraMView& grid, const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  std::error_code error;
  for (fs::directory_iterator it(fs::path(folder), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::error_code kindError;
    if (name.empty() || name[0] == '.' || ext != ".avi" || !it->is_regular_file(kindError)) continue;
    const int32_t index = grid.AppendImage();
    grid.SetImageFileName(index, prefix + name);
    grid.GetImageBottomText(index)->SetCaption(name);
  }
}

}  // namespace

// An item whose file did not load has no size to show.
std::string ImageInfo(TKelvoraMView& grid, int32_t index) {
  const bool held = index >= 0 && index < grid.GetImageCount();
  if (held && grid.GetImageOriginalWidth(index) <= 0) return std::string();
  return std::to_string(grid.GetImageOriginalWidth(index)) + "x" + std::to_string(grid.GetImageOriginalHeight(index)) +
         "x" + std::to_string(grid.GetImageBitCount(index));
}

// A folder that only changed its path (renamed or moved, itself or a parent) keeps the picture
// shown with its edit and undo states. A pending edit stays as well while the tree reports a
// folder that is no longer there (it is behind the disk), and when its file or folder went away
// (a folder made again in its place is another), until it is saved under a name or the user
// loads another picture.
void TForm1::StShellTreeView1FolderSelected(void* sender, TStShellItem* folder) {
  const std::string& path = folder->Path;
  if (FolderOnlyMoved(path))
    FollowShownFolder(path);
  else if (!EditPending())
    ShowFolder(path);
  else if (!FileIdOf(path))
    ListKeepingPreview(path, ShownFile);
  else if (EditWithoutFile() || ShownFolderReplaced())
    ShowFolderKeepingEdit(path);
  else if (AskBeforeDroppingEdit())
    ShowFolder(path);
  else {
    MarkFolderSeen(path);
    ListKeepingPreview(path, ShownFile);  // the edit stays on show, its file where it is
  }
}

void TForm1::UpdateGridColumns() {
  if (KelvoraMView1) KelvoraMView1->SetGridWidth(GridColumnsFor(KelvoraMView1->GetWidth(), KelvoraMView1->GetThumbWidth()));
}

void TForm1::ShowFolder(const std::string& path) {
  StartTrace("folder: show");
  MarkFolderSeen(path);
  ListFolder(path);
  const int32_t count = KelvoraMView1->GetImageCount();
  // Nothing selected: no earlier file stays on show or current.
  CurrentIndex = -1;
  ClearPreview();
  if (count == 0) {
  } else if (!openedFile_.empty() || !CommandLineFile.empty()) {
    const std::string wanted = NamePart(openedFile_.empty() ? CommandLineFile : openedFile_);
    for (int32_t i = 0; i < count; ++i) {
      if (NamePart(KelvoraMView1->GetImageFileName(i)) != wanted) continue;
      KelvoraMView1->SetSelectedItem(i);
      KelvoraMView1ImageSelect(KelvoraMView1, i);
      CurrentIndex = i;
    }
  } else {
    KelvoraMView1->SetSelectedItem(0);
    KelvoraMView1ImageSelect(KelvoraMView1, 0);
  }
  if (CurrentIndex < 0 && KelvoraMView1->GetMultiSelectedImagesCount() == 0) {
    StatusFileName.clear();
    CurrentImageInfo.clear();
  }
  ShowFolderInfo();
  ShowSelectionInfo();
  StartTrace("folder: shown");
}

void TForm1::ListFolder(const std::string& path) {
  UpdateGridColumns();
  CurrentFolder = path;
  KelvoraMView1->Clear();
  fileSizes_.clear();
  KelvoraMView1->FillFromDirectory(path);
  AppendVideoFiles(*KelvoraMView1, path);
  KelvoraMView1->Sort([](int32_t a, int32_t b) { return Form1->CompareThumbFileNames(a, b); });
  // Filling leaves the last item selected; only the callers select.
  KelvoraMView1->DeselectNU();
  StartTrace("folder: grid filled and sorted");
  ReadFileSizes();
  StartTrace("folder: file sizes");
}

void TForm1::MarkFolderSeen(const std::string& path) {
  seenFolder_ = path;
  seenFolderId_ = FileIdOf(path);
}

bool TForm1::FolderOnlyMoved(const std::string& path) const {
  namespace fs = std::filesystem;
  if (!seenFolderId_ || FileIdOf(path) != seenFolderId_) return false;
  return fs::path(FolderPrefix(path)).lexically_normal() != fs::path(FolderPrefix(CurrentFolder)).lexically_normal();
}

bool TForm1::ShownFolderReplaced() const { return seenFolderId_ && FileIdOf(seenFolder_) != seenFolderId_; }

bool TForm1::EditPending() const {
  TKVBitmap* image = ImageDraw->GetKVBitmap();
  return image && !image->IsEmpty() && PixelDigest(*image) != shownDigest_;
}

bool TForm1::AskBeforeDroppingEdit() {
  if (!EditPending()) return true;
  const std::string file = ShownFile.empty() ? lostFile_ : ShownFile;
  const std::string name = file.empty() ? "the picture shown" : NamePart(file);
  const uint64_t generation = previewGeneration_;
  const size_t answer =
      AskQuestion("The changes to " + name + " are not saved.\nSave them?", {"Save", "Don't save", "Cancel"});
  if (previewGeneration_ != generation) return false;  // another picture came while the box was open
  if (answer == 1) ClearPreview();  // let go: asked once, whatever shows next
  if (answer == 0) MSaveClick();
  return answer == 1 || (answer == 0 && !EditPending());
}

bool TForm1::EditWithoutFile() const {
  const bool fileGone = ShownFile.empty() ? editKeptWithoutFile_ : !FileIdOf(ShownFile);
  return fileGone && EditPending();
}

// The shown file and the current item are named under the folder's new path.
void TForm1::FollowShownFolder(const std::string& path) {
  const std::string from = FolderPrefix(seenFolder_), to = FolderPrefix(path);
  const auto moved = [&](const std::string& file) {
    return file.compare(0, from.size(), from) == 0 ? to + file.substr(from.size()) : file;
  };
  const bool heldCurrent = CurrentIndex >= 0 && CurrentIndex < KelvoraMView1->GetImageCount();
  const std::string current = heldCurrent ? moved(KelvoraMView1->GetImageFileName(CurrentIndex)) : std::string();
  ShownFile = moved(ShownFile);
  loadedIcon_ = moved(loadedIcon_);
  if (editKeptWithoutFile_) lostFile_ = moved(lostFile_);
  MarkFolderSeen(path);
  ListKeepingPreview(path, ShownFile.empty() ? current : ShownFile);
}

// The edit stays in the preview with no file: Save asks for a name.
void TForm1::ShowFolderKeepingEdit(const std::string& path) {
  if (!ShownFile.empty()) lostFile_ = ShownFile;
  ShownFile.clear();
  editKeptWithoutFile_ = true;
  MarkFolderSeen(path);
  ListKeepingPreview(path, std::string());
}

void TForm1::ListKeepingPreview(const std::string& path, const std::string& selected) {
  ListFolder(path);
  CurrentIndex = ItemOfFile(selected);
  if (CurrentIndex >= 0) {
    KelvoraMView1->SetSelectedItem(CurrentIndex);
    ReadItemIfUnread(CurrentIndex);
  }
  StatusFileName = CurrentIndex >= 0 ? NamePart(selected) : std::string();
  CurrentImageInfo = CurrentIndex >= 0 && !ImageDraw->GetIsEmpty() ? ImageInfo(*KelvoraMView1, CurrentIndex) : "";
  ShowFolderInfo();
  ShowSelectionInfo();
}

// The item of that name; else one reaching the same file, as through a linked folder. A hard
// link of the file beside it is not taken for it.
int32_t TForm1::ItemOfFile(const std::string& file) const {
  if (file.empty()) return -1;
  const int32_t count = KelvoraMView1->GetImageCount();
  const std::filesystem::path name = std::filesystem::path(file).lexically_normal();
  for (int32_t i = 0; i < count; ++i)
    if (std::filesystem::path(KelvoraMView1->GetImageFileName(i)).lexically_normal() == name) return i;
  for (int32_t i = 0; i < count; ++i)
    if (SameFile(KelvoraMView1->GetImageFileName(i), file)) return i;
  return -1;
}

int32_t TForm1::CompareThumbFileNames(int32_t index1, int32_t index2) {
  const int order = NamePart(KelvoraMView1->GetImageFileName(index1)).compare(NamePart(KelvoraMView1->GetImageFileName(index2)));
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The grid reports an item's sizes once it has read the item, which it does when it paints the
// cell: an item not read yet is read here through the grid's own load, so that a hidden grid or
// an unpainted cell does not report 0 x 0.
void TForm1::ReadItemIfUnread(int32_t index) {
  if (index < 0 || index >= KelvoraMView1->GetImageCount() || KelvoraMView1->HasImageEntry(index)) return;
  KelvoraMView1->ObtainImageNow(index);  // nothing lent, so nothing written back to the store
}

void TForm1::KelvoraMView1ImageSelect(void* sender, int32_t index) {
  const std::string fileName = KelvoraMView1->GetImageFileName(index);
  const bool loaded = LoadPreview(fileName);
  StartTrace("selection: preview loaded");
  StatusFileName = NamePart(fileName);
  ReadItemIfUnread(index);
  StartTrace("selection: item read");
  CurrentImageInfo = loaded ? ImageInfo(*KelvoraMView1, index) : std::string();
  // the grid holds a metafile's thumbnail, drawn at the thumbnail's size: the preview's is its own
  const TIOParamsVals& shown = ImageDraw->GetKelvoraIO()->Params();
  if (loaded && (shown.FileType == 9 || shown.FileType == 10))
    CurrentImageInfo = std::to_string(shown.Width) + "x" + std::to_string(shown.Height) + "x" +
                       std::to_string(shown.BitsPerSample * shown.SamplesPerPixel);
  ShowSelectionInfo();
}

// Undo states belong to the image they were made on, so every load drops them; a file that
// does not load leaves the preview empty.
bool TForm1::LoadPreview(const std::string& fileName) {
  ClearPreview();
  TKelvoraIO* io = ImageDraw->GetKelvoraIO();
  io->Aborting = false;
  io->Params().SetImageIndex(0);  // Save writes the shown page back as page 0
  // Taken before the read: a file replaced while it is read is asked about at Save.
  const std::optional<TFileStamp> stamp = FileStampOf(fileName);
  try {
    io->LoadFromFile(fileName);
  } catch (...) {
    ClearPreview();
    throw;
  }
  if (io->Aborting || !ImageDraw->GetKVBitmap() || ImageDraw->GetKVBitmap()->IsEmpty()) {
    ClearPreview();
    return false;
  }
  ShownFile = fileName;
  shownStamp_ = stamp;
  if (io->Params().FileType == 6) loadedIcon_ = fileName;
  shownDigest_ = PixelDigest(*ImageDraw->GetKVBitmap());
  loadedOrientation_ = io->Params().TIFF_Orientation;
  loadedAspect_ = {io->Params().JPEG_AspectX, io->Params().JPEG_AspectY};
  // The picture's alpha holds the file's transparency: a save marks an entry transparent only
  // where a pixel is not opaque, never the colour a frame declared and did not use.
  io->Params().GIF_Transparent = false;
  return true;
}

void TForm1::ClearPreview() {
  ImageDraw->GetKelvoraProc()->ClearAllUndo();
  if (!ImageDraw->GetIsEmpty()) ImageDraw->Blank();
  // Nothing of the file shown before reaches a later save.
  ImageDraw->GetKelvoraIO()->Params().ResetForLoad();
  ShownFile.clear();
  shownStamp_.reset();
  lostFile_.clear();
  loadedIcon_.clear();
  editKeptWithoutFile_ = false;
  ++previewGeneration_;
  ResetTurns();
  loadedOrientation_ = 1;
  loadedAspect_ = {0, 0};
  // The blank left in the preview is no edit.
  if (TKVBitmap* image = ImageDraw->GetKVBitmap(); image && !image->IsEmpty()) shownDigest_ = PixelDigest(*image);
}

bool TForm1::PreviewShowsNothing() const {
  return ShownFile.empty() && !editKeptWithoutFile_ && ImageDraw->GetIsEmpty();
}

void TForm1::ShowSelectionInfo() {
  SelectionSize = 0;
  const int32_t count = KelvoraMView1->GetMultiSelectedImagesCount();
  for (int32_t i = 0; i < count; ++i) {
    CurrentIndex = KelvoraMView1->GetMultiSelectedImages(i);
    const size_t at = static_cast<size_t>(CurrentIndex);
    SelectionSize += at < fileSizes_.size() ? fileSizes_[at] : FileSizeOf(KelvoraMView1->GetImageFileName(CurrentIndex));
  }
  ShowFolderInfo();
  panels_[1]->setText(QString::fromStdString(StringSelectedFiles + std::to_string(count) + " (" +
                                             SizeToText(static_cast<int64_t>(SelectionSize), QLocale::system()) + ")"));
  panels_[2]->setText(QString::fromStdString(StatusFileName));
  panels_[3]->setText(QString::fromStdString(CurrentImageInfo));
}

void TForm1::ShowFolderInfo() {
  FolderInfoText = StringTotalFiles + std::to_string(KelvoraMView1->GetImageCount()) + " (" +
                   SizeToText(GetFolderSize(), QLocale::system()) + ")";
  panels_[0]->setText(QString::fromStdString(FolderInfoText));
}

int64_t TForm1::GetFolderSize() {
  const int32_t count = KelvoraMView1->GetImageCount();
  if (fileSizes_.size() == static_cast<size_t>(count)) return folderSize_;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i)
    total += static_cast<size_t>(i) < fileSizes_.size() ? fileSizes_[static_cast<size_t>(i)]
                                                        : FileSizeOf(KelvoraMView1->GetImageFileName(i));
  return total;
}

// A file that cannot be opened counts 0 bytes.
int64_t TForm1::FileSizeOf(const std::string& fileName) {
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const off_t end = lseek(fd, 0, SEEK_END);
  ::close(fd);
  return end < 0 ? 0 : static_cast<int64_t>(end);
}

// The sizes are read once per folder shown and kept per item.
void TForm1::ReadFileSizes() {
  fileSizes_.clear();
  const int32_t count = KelvoraMView1->GetImageCount();
  fileSizes_.reserve(static_cast<size_t>(count));
  folderSize_ = 0;
  for (int32_t i = 0; i < count; ++i) {
    fileSizes_.push_back(FileSizeOf(KelvoraMView1->GetImageFileName(i)));
    folderSize_ += fileSizes_.back();
  }
}

void TForm1::SetThumbTexts(int32_t index) {
  CurrentFileName = NamePart(KelvoraMView1->GetImageFileName(index));
  if (TKVMText* info = KelvoraMView1->GetImageInfoText(index)) {
    info->SetCaption(ImageInfo(*KelvoraMView1, index));
    info->Background = 0xC0C0C0;
  }
  if (TKVMText* bottom = KelvoraMView1->GetImageBottomText(index)) {
    bottom->SetCaption(CurrentFileName);
    bottom->Background = 0xFFECD4;
  }
}

void TForm1::KelvoraMView1BeforeImageDraw(void* sender, int32_t index, int32_t left, int32_t top, TCanvas* canvas) {
  SetThumbTexts(index);
  ShowSelectionInfo();
}

std::string TForm1::PanelText(int32_t panel) const { return panels_.at(static_cast<size_t>(panel))->text().toStdString(); }
