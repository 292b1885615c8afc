#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace {

class TScreenMessageBox : public IMessageBox {
public:
  void ShowError(const std::string& title, const std::string& message) override {
    QMessageBox::critical(QApplication::activeWindow(), QString::fromStdString(title), QString::fromStdString(message));
  }
};

IMessageBox* gMessageBox = nullptr;

std::string ApplicationTitle() {
  return QCoreApplication::instance() ? QCoreApplication::applicationName().toStdString() : std::string();
}

}  // namespace

IMessageBox& MessageBox() {
  static TScreenMessageBox screen;
  return gMessageBox ? *gMessageBox : screen;
}

void SetMessageBox(IMessageBox* box) { gMessageBox = box; }

void ShowException(const std::exception& error) { MessageBox().ShowError(ApplicationTitle(), error.what()); }

void ShowUnknownException() { MessageBox().ShowError(ApplicationTitle(), "Unknown exception"); }

bool RunShowingExceptions(const std::function<bool()>& deliver) {
  try {
    return deliver();
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowUnknownException();
  }
  return false;
}
