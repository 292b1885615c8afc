// The choice of a video codec for new AVI files.
#include "imaging/dialogs/avi_codec_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

// The dialog has no parent, so the caller must delete it; the layout, list and buttons go with it
// as its children.
QDialog* KVCreateAVICodecDialog() {
  auto* dialog = new QDialog;
  dialog->setObjectName("aviCodecDialog");
  dialog->setWindowTitle("Video Compression");
  auto* layout = new QVBoxLayout(dialog);
  auto* list = new QListWidget(dialog);
  list->setObjectName("codecList");
  // The blank at the end of "DIB " belongs to the code, which has to be four characters long.
  for (const auto& [text, code] : {std::pair{"Full frames (uncompressed)", "DIB "}, std::pair{"Motion JPEG", "MJPG"}}) {
    auto* item = new QListWidgetItem(QString::fromUtf8(text), list);
    item->setData(Qt::UserRole, QString::fromLatin1(code));
  }
  // With the first row current from the start, OK gives a codec even if the user never touches the
  // list.
  list->setCurrentRow(0);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  return dialog;
}

std::string KVShowAVICodecDialog() {
  std::unique_ptr<QDialog> dialog(KVCreateAVICodecDialog());
  if (dialog->exec() != QDialog::Accepted) return "";
  const auto* list = dialog->findChild<QListWidget*>("codecList");
  const QListWidgetItem* item = list ? list->currentItem() : nullptr;
  // The code is copied into a std::string, so it outlives the dialog, which the unique_ptr deletes
  // on return.
  return item ? item->data(Qt::UserRole).toString().toStdString() : "";
}
