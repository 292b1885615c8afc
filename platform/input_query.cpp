#include "platform/input_query.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace {

TInputQueryFunction gInputQuery;

// The box is wide enough for the proposed answer (up to the screen's width); of a file name,
// the part before the extension is selected, ready to be typed over.
bool InputDialog(const std::string& caption, const std::string& prompt, std::string& value) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(QString::fromStdString(caption));
  dialog.setLabelText(QString::fromStdString(prompt));
  const QString text = QString::fromStdString(value);
  dialog.setTextValue(text);
  if (auto* edit = dialog.findChild<QLineEdit*>()) {
    const QScreen* screen = dialog.screen();
    const int widest = screen ? screen->availableGeometry().width() * 9 / 10 : 1024;
    edit->setMinimumWidth(std::min(edit->fontMetrics().horizontalAdvance(text) + 24, widest));
    const qsizetype dot = text.lastIndexOf('.');
    if (!text.contains('/') && dot > 0)
      QTimer::singleShot(0, edit, [edit, dot] { edit->setSelection(0, int(dot)); });
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  value = dialog.textValue().toStdString();
  return true;
}

}  // namespace

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  return gInputQuery ? gInputQuery(caption, prompt, value) : InputDialog(caption, prompt, value);
}

void SetInputQuery(TInputQueryFunction query) { gInputQuery = std::move(query); }
