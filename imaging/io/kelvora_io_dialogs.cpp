// The open and save dialogs of the I/O component.
#include <memory>

#include "imaging/dialogs/save_dialog.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"

namespace {

void SetUpDialog(TOpenKelvoraDialog& dialog, const TKelvoraIO& io, const std::string& initialDir,
                 const std::string& initialFileName, bool alwaysAnimate, int32_t filterIndex,
                 const std::string& extendedFilters) {
  KVSetUpComponentDialog(dialog, initialDir, initialFileName, alwaysAnimate, filterIndex, extendedFilters,
                         io.AutoAdjustDPI, io.FilteredAdjustDPI, io.MsgLanguage);
  dialog.Options.Include(ofEnableSizing);
}

}  // namespace

std::string TKelvoraIO::ExecuteOpenDialog(const std::string& initialDir, const std::string& initialFileName,
                                          bool alwaysAnimate, int32_t filterIndex,
                                          const std::string& extendedFilters) {
  const auto dialog = std::make_unique<TOpenKelvoraDialog>(this);
  SetUpDialog(*dialog, *this, initialDir, initialFileName, alwaysAnimate, filterIndex, extendedFilters);
  if (!dialog->Execute()) return {};
  params_->SetImageIndex(dialog->GetSelectedFrame());
  return dialog->FileName;
}

std::string TKelvoraIO::ExecuteSaveDialog(const std::string& initialDir, const std::string& initialFileName,
                                          bool alwaysAnimate, int32_t filterIndex,
                                          const std::string& extendedFilters) {
  const auto dialog = std::make_unique<TSaveKelvoraDialog>(this);
  dialog->SetAttachedKelvoraIO(this);
  SetUpDialog(*dialog, *this, initialDir, initialFileName, alwaysAnimate, filterIndex, extendedFilters);
  if (!dialog->Execute()) return {};
  return dialog->FileName;
}
