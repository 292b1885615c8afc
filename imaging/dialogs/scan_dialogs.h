// The scanner dialogs of the device layers: the choice of a source and the scan settings (mode,
// resolution, flatbed or feeder). Both are shown, never run in a loop of their own, and answer
// once through their done callback.
#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "platform/scan_source.h"

class QComboBox;
class QListWidget;
class QSpinBox;

// Object names: "sourceList", "selectButton", "cancelButton".
class TKVScanSourceDialog : public QDialog {
public:
  TKVScanSourceDialog(QWidget* parent, const std::vector<std::string>& names, int current,
                      std::function<void(int)> done);

private:
  void Answer(int index);
  QListWidget* list_;
  std::function<void(int)> done_;
};

// Object names: "modeBox", "resolutionBox", "sourceBox", "scanButton", "cancelButton".
class TKVScanDialog : public QDialog {
public:
  TKVScanDialog(QWidget* parent, const TScanSource& source, const TScanSettings& settings,
                std::function<void(bool, const TScanSettings&)> done);
  // The settings the controls show.
  TScanSettings Settings() const;

private:
  void Answer(bool scan);
  QComboBox* mode_;
  QSpinBox* resolution_;
  QComboBox* source_;
  TScanSettings settings_;
  std::function<void(bool, const TScanSettings&)> done_;
};

// Makes these the dialogs of the scanner services.
void KVInstallScanDialogs();
