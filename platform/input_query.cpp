#include "platform/input_query.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

namespace {

TInputQueryFunction gInputQuery;

bool InputDialog(const std::string& caption, const std::string& prompt, std::string& value) {
  bool ok = false;
  const QString answer = QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(caption),
                                               QString::fromStdString(prompt), QLineEdit::Normal,
                                               QString::fromStdString(value), &ok);
  if (ok) value = answer.toStdString();
  return ok;
}

}  // namespace

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  return gInputQuery ? gInputQuery(caption, prompt, value) : InputDialog(caption, prompt, value);
}

void SetInputQuery(TInputQueryFunction query) { gInputQuery = std::move(query); }
