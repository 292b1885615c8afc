/*
 * Builds two property page dialogs and, for modal use, runs them and copies the user's choice
 * back. The create functions only fill and return a dialog; the show functions execute it and find
 * the widgets again by object name, so the names set in one must match those looked up in the
 * other. The caller's values change only after OK.
 */
#include "imaging/dialogs/video_property_pages.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <memory>

namespace {

QDialogButtonBox* AddButtons(QDialog* dialog, QLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return buttons;
}

}  // namespace

QDialog* KVCreateTestPatternPage(QWidget* parent, int32_t pattern) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName("testPatternPage");
  dialog->setWindowTitle("Test Pattern Properties");
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel("Pattern:", dialog));
  auto* list = new QListWidget(dialog);
  list->setObjectName("patternList");
  list->addItems({"Colour bars", "Grey ramp"});
  // A pattern outside the list selects row 0.
  list->setCurrentRow(pattern >= 0 && pattern < list->count() ? pattern : 0);
  layout->addWidget(list);
  AddButtons(dialog, layout);
  return dialog;
}

bool KVShowTestPatternPage(QWidget* parent, int32_t& pattern) {
  // The unique_ptr deletes the dialog on both returns; a deleted Qt child removes itself from its
  // parent, so it is not deleted twice.
  std::unique_ptr<QDialog> dialog(KVCreateTestPatternPage(parent, pattern));
  if (dialog->exec() != QDialog::Accepted) return false;
  pattern = dialog->findChild<QListWidget*>("patternList")->currentRow();
  return true;
}

QDialog* KVCreateDeviceControlsPage(QWidget* parent, const std::string& device,
                                    const std::vector<TKVDeviceControl>& controls) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName("deviceControlsPage");
  dialog->setWindowTitle(QString::fromStdString(device + " Properties"));
  auto* layout = new QVBoxLayout(dialog);
  auto* form = new QFormLayout;
  std::vector<QSlider*> sliders;
  for (size_t i = 0; i < controls.size(); ++i) {
    const TKVDeviceControl& c = controls[i];
    auto* slider = new QSlider(Qt::Horizontal, dialog);
    slider->setObjectName(QString("control%1").arg(i));
    // Set before the value because setValue clamps to the current range: under the default 0 to
    // 99, a value of 128 would be cut to 99.
    slider->setRange(c.Minimum, c.Maximum);
    slider->setSingleStep(c.Step);
    slider->setValue(c.Value);
    slider->setMinimumWidth(200);
    form->addRow(QString::fromStdString(c.Name), slider);
    sliders.push_back(slider);
  }
  if (controls.empty()) form->addRow(new QLabel("The device has no controls.", dialog));
  layout->addLayout(form);
  auto* defaults = new QPushButton("Defaults", dialog);
  defaults->setObjectName("defaultsButton");
  // Captured by value because the dialog can outlive the caller's vector. Both lists have the same
  // order and length, so index i pairs a slider with its control. Only the sliders move here.
  QObject::connect(defaults, &QPushButton::clicked, dialog, [sliders, controls] {
    for (size_t i = 0; i < sliders.size(); ++i) sliders[i]->setValue(controls[i].Default);
  });
  layout->addWidget(defaults, 0, Qt::AlignLeft);
  AddButtons(dialog, layout);
  return dialog;
}

bool KVShowDeviceControlsPage(QWidget* parent, const std::string& device, std::vector<TKVDeviceControl>& controls) {
  std::unique_ptr<QDialog> dialog(KVCreateDeviceControlsPage(parent, device, controls));
  if (dialog->exec() != QDialog::Accepted) return false;
  // Index i rebuilds the object name given at creation, so each value returns to its own control
  // even when two controls share a label.
  for (size_t i = 0; i < controls.size(); ++i)
    if (auto* slider = dialog->findChild<QSlider*>(QString("control%1").arg(i))) controls[i].Value = slider->value();
  return true;
}
