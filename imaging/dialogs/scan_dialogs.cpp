/*
 * Builds two modeless Qt dialogs and turns the way each one ends into a single callback.
 * Accepting, cancelling or closing a dialog emits finished, which leads to Answer; that takes the
 * stored callback out of the member before calling it, so a second call does nothing.
 * KVInstallScanDialogs registers the functions that create and show these dialogs and hand the
 * widget back to their caller.
 */
#include "imaging/dialogs/scan_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QDialogButtonBox* Buttons(QDialog* dialog, const char* acceptText, const char* acceptName) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* accept = buttons->addButton(QString::fromUtf8(acceptText), QDialogButtonBox::AcceptRole);
  accept->setObjectName(acceptName);
  accept->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

// Any mode other than the two tested is labelled as colour.
const char* ModeName(TScanMode mode) {
  return mode == kvsmLineart ? "Black and white" : mode == kvsmGray ? "Grey" : "Colour";
}

}  // namespace

// ---- source selection ----

TKVScanSourceDialog::TKVScanSourceDialog(QWidget* parent, const std::vector<std::string>& names, int current,
                                         std::function<void(int)> done)
    : QDialog(parent), done_(std::move(done)) {
  setObjectName("scanSourceDialog");
  setWindowTitle("Select Source");
  auto* layout = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName("sourceList");
  for (const std::string& name : names) list_->addItem(QString::fromStdString(name));
  // An index out of range selects the first row. With no names there is no current row, so even
  // accepting answers -1, the same as cancelling.
  list_->setCurrentRow(current >= 0 && current < int(names.size()) ? current : 0);
  layout->addWidget(list_);
  layout->addWidget(Buttons(this, "Select", "selectButton"));
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(this, &QDialog::finished, this, [this](int result) {
    Answer(result == QDialog::Accepted ? list_->currentRow() : -1);
  });
}

void TKVScanSourceDialog::Answer(int index) {
  // The callable runs from a local, so it survives even if it destroys this dialog; the explicit
  // null is needed because a moved-from std::function has an unspecified state.
  auto done = std::move(done_);
  done_ = nullptr;
  if (done) done(index);
}

// ---- scan settings ----

TKVScanDialog::TKVScanDialog(QWidget* parent, const TScanSource& source, const TScanSettings& settings,
                             std::function<void(bool, const TScanSettings&)> done)
    : QDialog(parent), settings_(settings), done_(std::move(done)) {
  setObjectName("scanDialog");
  setWindowTitle(QString::fromStdString(source.Model()));
  const TScanCaps caps = source.Caps();
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  mode_ = new QComboBox(this);
  mode_->setObjectName("modeBox");
  for (TScanMode m : caps.modes) {
    mode_->addItem(ModeName(m), int(m));
    // The item just added is the last one. If no offered mode matches, the combo box stays on its
    // first item.
    if (m == settings.mode) mode_->setCurrentIndex(mode_->count() - 1);
  }
  form->addRow("Mode:", mode_);
  resolution_ = new QSpinBox(this);
  resolution_->setObjectName("resolutionBox");
  // The range must precede setValue, which clamps: with the default range of 0 to 99, a resolution
  // of 300 would become 99.
  resolution_->setRange(int(caps.minResolution), int(caps.maxResolution));
  resolution_->setSingleStep(std::max(1, int(caps.resolutionStep)));
  resolution_->setSuffix(" dpi");
  resolution_->setValue(int(settings.resolution));
  form->addRow("Resolution:", resolution_);
  source_ = new QComboBox(this);
  source_->setObjectName("sourceBox");
  source_->addItem("Flatbed", false);
  if (caps.hasFeeder) source_->addItem("Document feeder", true);
  source_->setCurrentIndex(settings.feeder && caps.hasFeeder ? 1 : 0);
  form->addRow("Source:", source_);
  layout->addLayout(form);
  layout->addWidget(Buttons(this, "Scan", "scanButton"));
  connect(this, &QDialog::finished, this, [this](int result) { Answer(result == QDialog::Accepted); });
}

TScanSettings TKVScanDialog::Settings() const {
  // Starting from the settings passed in keeps the fields that have no control. Depth follows the
  // mode: lineart forces 1, and leaving lineart raises 1 to 8, while a depth of 16 stays 16.
  TScanSettings s = settings_;
  s.mode = TScanMode(mode_->currentData().toInt());
  if (s.mode == kvsmLineart) s.depth = 1;
  else if (s.depth == 1) s.depth = 8;
  s.resolution = resolution_->value();
  s.feeder = source_->currentData().toBool();
  return s;
}

void TKVScanDialog::Answer(bool scan) {
  auto done = std::move(done_);
  done_ = nullptr;
  // Settings() yields a temporary that lasts until the call returns, so the callback's reference
  // does not depend on the dialog.
  if (done) done(scan, Settings());
}

void KVInstallScanDialogs() {
  KVSetScanDialogs(
      [](QWidget* parent, const std::vector<std::string>& names, int current, std::function<void(int)> done) {
        auto* dialog = new TKVScanSourceDialog(parent, names, current, std::move(done));
        dialog->show();
        return static_cast<QWidget*>(dialog);
      },
      [](QWidget* parent, const TScanSource& source, const TScanSettings& settings,
         std::function<void(bool, const TScanSettings&)> done) {
        auto* dialog = new TKVScanDialog(parent, source, settings, std::move(done));
        dialog->show();
        return static_cast<QWidget*>(dialog);
      });
}
