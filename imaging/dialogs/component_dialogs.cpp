/*
 * Runs the open or save dialog for one call: creates it, copies the setup into it, executes it and
 * returns the chosen name. Both paths share SetUp, which must come before Execute.
 */
#include "imaging/dialogs/component_dialogs.h"

#include <memory>

#include "imaging/dialogs/save_dialog.h"

namespace {

void SetUp(TOpenKelvoraDialog& dialog, const TKVComponentDialogSetup& setup) {
  dialog.SetInitialDir(setup.initialDir);
  dialog.FileName = setup.initialFileName;
  dialog.SetAlwaysAnimate(setup.alwaysAnimate);
  dialog.SetPreviewBorderStyle(kvpsCropShadow);
  dialog.FilterIndex = setup.filterIndex;
  dialog.AutoAdjustDPI = setup.autoAdjustDPI;
  dialog.FilteredAdjustDPI = setup.filteredAdjustDPI;
  dialog.SetExtraFilter(setup.extendedFilters);
  dialog.MsgLanguage = setup.language;
  // Only adds the option; false leaves the dialog's own default as it is.
  if (setup.sizing) dialog.Options.Include(ofEnableSizing);
}

}  // namespace

std::string KVExecuteOpenDialog(TComponent* owner, const TKVComponentDialogSetup& setup, int32_t* selectedFrame) {
  const auto dialog = std::make_unique<TOpenKelvoraDialog>(owner);
  SetUp(*dialog, setup);
  if (!dialog->Execute()) return {};
  // Written only after acceptance, so on cancel the caller's variable keeps its old value.
  if (selectedFrame) *selectedFrame = dialog->GetSelectedFrame();
  return dialog->FileName;
}

std::string KVExecuteSaveDialog(TComponent* owner, TComponent* attached, const TKVComponentDialogSetup& setup) {
  const auto dialog = std::make_unique<TSaveKelvoraDialog>(owner);
  dialog->SetAttachedKelvoraIO(attached);
  SetUp(*dialog, setup);
  if (!dialog->Execute()) return {};
  return dialog->FileName;
}
