/*
 * Runs lossless JPEG transforms, JPEG quality estimates and TIFF page copies, on streams or on
 * named files. The stream functions hand the work to the codecs; the file functions open the
 * inputs and pass the streams on. Output files go through TSafeSaveFile, and Commit is reached
 * only after the work succeeded. The JPEG file transforms turn a failed transform into false,
 * while the TIFF functions let exceptions reach the caller.
 */
#include "imaging/io/file_utilities.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "imaging/core/progress.h"
#include "imaging/formats/tiff_pages.h"
#include "platform/safe_save.h"
#include "platform/exceptions.h"

namespace fs = std::filesystem;

// The codec gets a pointer to the local flag through progress, and the result is that flag
// inverted. An exception from the codec is not caught here.
bool JpegLosslessTransformStream(TStream& Source, TStream& Dest, TKVJpegTransform Transform, bool GrayScale,
                                 TKVJpegCopyMarkers CopyMarkers, const TRect& CutRect) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  KVJpegLosslessTransform(Source, Dest, progress, Transform, GrayScale, CopyMarkers, CutRect);
  return !aborting;
}

bool JpegLosslessTransform(const std::string& SourceFile, const std::string& DestFile, TKVJpegTransform Transform,
                           bool GrayScale, TKVJpegCopyMarkers CopyMarkers, const TRect& CutRect) {
  std::unique_ptr<TFileStream> source;
  std::unique_ptr<TSafeSaveFile> dest;
  try {
    source = std::make_unique<TFileStream>(SourceFile, fmOpenRead | fmShareDenyWrite);
    dest = std::make_unique<TSafeSaveFile>(DestFile);
    // Returning here destroys dest without a Commit, which keeps an existing DestFile as it was.
    if (!JpegLosslessTransformStream(*source, dest->Stream(), Transform, GrayScale, CopyMarkers, CutRect))
      return false;
    dest->Commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// Renames fileName to the first free fileName + "0", "1", ...; "" when it cannot be renamed.
std::string MoveAside(const std::string& fileName) {
  for (unsigned n = 0; n < 100000; ++n) {
    std::string candidate = fileName + std::to_string(n);
    // RENAME_NOREPLACE makes the check for a free name and the rename one atomic step, so no other
    // file can be overwritten. Only EEXIST moves on to the next number: "a.jpg" becomes "a.jpg0"
    // or, if that is taken, "a.jpg1".
    if (renameat2(AT_FDCWD, fileName.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
    if (errno != EEXIST) return "";
  }
  return "";
}

}  // namespace

bool JpegLosslessTransform2(const std::string& FileName, TKVJpegTransform Transform, bool GrayScale,
                            TKVJpegCopyMarkers CopyMarkers, const TRect& CutRect) {
  std::error_code error;
  std::string target = fs::canonical(FileName, error).string();  // a link stays a link
  struct stat original {};
  if (error || stat(target.c_str(), &original) != 0) return false;
  // From here the original exists only under the aside name, so each later exit must either delete
  // it after success or rename it back.
  std::string aside = MoveAside(target);
  if (aside.empty()) return false;
  bool ok = JpegLosslessTransform(aside, target, Transform, GrayScale, CopyMarkers, CutRect);
  // The output is a new file, so it gets the original's mode. The mask 07777 keeps the permission,
  // setuid, setgid and sticky bits and drops the file type. A failed chmod counts as a failed
  // transform and brings the original back.
  if (ok) ok = chmod(target.c_str(), original.st_mode & 07777) == 0;
  if (ok) {
    std::remove(aside.c_str());
    return true;
  }
  fs::remove(target, error);
  std::rename(aside.c_str(), target.c_str());
  return false;
}

int32_t KVCalcJpegStreamQuality(TStream& Stream) {
  std::vector<int32_t> estimates;
  int32_t count = KVGetJpegQuality(Stream, estimates);
  if (count <= 0) return 0;
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += estimates[static_cast<size_t>(i)];
  // Integer division drops the fraction: estimates of 90 and 85 sum to 175 and give 87.
  return static_cast<int32_t>(sum / count);
}

int32_t KVCalcJpegFileQuality(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  return KVCalcJpegStreamQuality(stream);
}

void ExtractTIFFImageStream(TStream& Source, TStream& Dest, int32_t Index) {
  _ExtractTIFFImStream(Source, Index, Dest);
}

void InsertTIFFImageStream(TStream& Stream, TStream& InsertStream, TStream& Dest, int32_t Index) {
  _InsertTIFFImStream(Stream, InsertStream, Index, Dest);
}

namespace {

// Runs write on a new file beside target and puts it in place when write produced something;
// an empty result raises EInvalidGraphic. Any failure leaves target as it was.
template <class Write>
void SaveBeside(const std::string& target, Write&& write) {
  TSafeSaveFile dest(target);
  write(dest.Stream());
  if (dest.Stream().GetSize() == 0) throw EInvalidGraphic("No TIFF page was written");
  dest.Commit();
}

}  // namespace

void ExtractTIFFImageFile(const std::string& SourceFile, const std::string& DestFile, int32_t Index) {
  // The source is opened before SaveBeside starts the output, so a missing input raises before any
  // new file is begun.
  TFileStream source(SourceFile, fmOpenRead | fmShareDenyWrite);
  SaveBeside(DestFile, [&](TStream& dest) { ExtractTIFFImageStream(source, dest, Index); });
}

void InsertTIFFImageFile(const std::string& FileName, const std::string& InsertFileName,
                         const std::string& DestFileName, int32_t Index) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  TFileStream insert(InsertFileName, fmOpenRead | fmShareDenyWrite);
  SaveBeside(DestFileName, [&](TStream& dest) { InsertTIFFImageStream(stream, insert, dest, Index); });
}
