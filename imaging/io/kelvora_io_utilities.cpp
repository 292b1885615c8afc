// Metadata injection into JPEG files and streams.
#include <atomic>

#include "imaging/formats/jpeg.h"
#include "imaging/io/kelvora_io.h"
#include "platform/safe_save.h"

// The whole file is read into memory first, so the same name can be replaced afterwards; when
// inject returns false or throws, nothing is written. DoFinishWork runs on either way out, before
// an exception travels on.
bool TKelvoraIO::InjectIntoFile(const std::string& fileName,
                                const std::function<bool(TStream&, TStream&, TProgressRec&)>& inject) {
  Aborting = false;
  TProgressRec progress = MakeProgress();
  bool ok = false;
  try {
    TMemoryStream source;
    source.LoadFromFile(fileName);
    source.SetPosition(0);
    TMemoryStream result;
    result.SetSize(source.GetSize());
    result.SetPosition(0);
    ok = inject(source, result, progress);
    if (ok) {
      TSafeSaveFile dest(fileName);
      // result was sized to the source beforehand, so its position, not its size, marks the end of
      // the output: 900 bytes written for a source of 1000 save 900. inject must leave the
      // position there.
      dest.Stream().WriteBuffer(result.Memory(), result.GetPosition());
      dest.Commit();
    }
  } catch (...) {
    DoFinishWork();
    throw;
  }
  DoFinishWork();
  return ok;
}

bool TKelvoraIO::InjectJpegIPTC(const std::string& fileName) {
  return InjectIntoFile(fileName, [this](TStream& source, TStream& dest, TProgressRec& progress) {
    return KVJpegInjectIPTC(source, dest, Params().IPTC_Info, progress);
  });
}

bool TKelvoraIO::InjectJpegEXIF(const std::string& fileName) {
  return InjectIntoFile(fileName, [this](TStream& source, TStream& dest, TProgressRec& progress) {
    return KVJpegInjectEXIF(source, dest, Params(), progress);
  });
}

// Works on the caller's streams from where they stand, with an abort flag of its own: setting the
// component's Aborting does not reach this progress record, and DoFinishWork is not run.
bool TKelvoraIO::InjectJpegIPTCStream(TStream& source, TStream& dest) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  return KVJpegInjectIPTC(source, dest, Params().IPTC_Info, progress);
}

bool TKelvoraIO::InjectJpegEXIFStream(TStream& source, TStream& dest) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  return KVJpegInjectEXIF(source, dest, Params(), progress);
}
