// The open and save dialogs as the I/O components open them; no widget types here.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/core/message_table.h"

class TComponent;

// What the components' ExecuteOpenDialog and ExecuteSaveDialog hand the dialog before Execute.
struct TKVComponentDialogSetup {
  std::string initialDir, initialFileName, extendedFilters;
  bool alwaysAnimate = false;
  int32_t filterIndex = 1;
  bool autoAdjustDPI = false, filteredAdjustDPI = false;
  TMsgLanguage language = msSystem;
  bool sizing = false;  // the window can be resized
};

// A dialog owned by owner for the call: the chosen name, "" when cancelled. selectedFrame, when
// given, receives the frame selected in the frames preview.
std::string KVExecuteOpenDialog(TComponent* owner, const TKVComponentDialogSetup& setup,
                                int32_t* selectedFrame = nullptr);
// The same with the save dialog, whose Advanced button edits attached's parameters.
std::string KVExecuteSaveDialog(TComponent* owner, TComponent* attached, const TKVComponentDialogSetup& setup);
