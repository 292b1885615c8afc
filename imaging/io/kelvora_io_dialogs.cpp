// The open and save dialogs of the I/O component.
#include "imaging/dialogs/component_dialogs.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"

namespace {

// Runs the open and save dialogs for the component. Both methods pass their arguments through this
// helper, which adds the component's DPI and language settings, so the two dialogs are set up
// alike. Each returns the dialog's string, and loading or saving the chosen file is left to the
// caller.
TKVComponentDialogSetup SetUp(const TKelvoraIO& io, const std::string& initialDir, const std::string& initialFileName,
                              bool alwaysAnimate, int32_t filterIndex, const std::string& extendedFilters) {
  return TKVComponentDialogSetup{initialDir,       initialFileName,      extendedFilters, alwaysAnimate, filterIndex,
                                 io.AutoAdjustDPI, io.FilteredAdjustDPI, io.MsgLanguage,  true};
}

}  // namespace

std::string TKelvoraIO::ExecuteOpenDialog(const std::string& initialDir, const std::string& initialFileName,
                                          bool alwaysAnimate, int32_t filterIndex,
                                          const std::string& extendedFilters) {
  int32_t frame = 0;
  const std::string chosen = KVExecuteOpenDialog(
      this, SetUp(*this, initialDir, initialFileName, alwaysAnimate, filterIndex, extendedFilters), &frame);
  // An empty string means nothing was chosen, and the image index then stays as it was. Otherwise
  // the index is replaced even if the dialog left frame at 0.
  if (!chosen.empty()) params_->SetImageIndex(frame);
  return chosen;
}

std::string TKelvoraIO::ExecuteSaveDialog(const std::string& initialDir, const std::string& initialFileName,
                                          bool alwaysAnimate, int32_t filterIndex,
                                          const std::string& extendedFilters) {
  return KVExecuteSaveDialog(this, this,
                             SetUp(*this, initialDir, initialFileName, alwaysAnimate, filterIndex, extendedFilters));
}
