/*
 * Shows errors and questions in modal Qt boxes and turns exceptions from a callback into error
 * messages. The free helpers add the application name as title and go through MessageBox(), which
 * picks the replacement box if one is set, else the built-in screen one.
 */
#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

class TScreenMessageBox : public IMessageBox {
public:
  void ShowError(const std::string& title, const std::string& message) override {
    QMessageBox::critical(QApplication::activeWindow(), QString::fromStdString(title), QString::fromStdString(message));
  }
  // Returns the index of the chosen button, or 0 without showing anything when there are none. The
  // first button is the default; Escape picks the last.
  size_t Ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) override {
    if (buttons.empty()) return 0;
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::NoButton, QApplication::activeWindow());
    std::vector<QAbstractButton*> added;
    for (size_t i = 0; i < buttons.size(); ++i) {
      const QMessageBox::ButtonRole role = i == 0                  ? QMessageBox::AcceptRole
                                           : i + 1 == buttons.size() ? QMessageBox::RejectRole
                                                                     : QMessageBox::DestructiveRole;
      added.push_back(box.addButton(QString::fromStdString(buttons[i]), role));
    }
    box.setDefaultButton(static_cast<QPushButton*>(added.front()));
    box.setEscapeButton(added.back());
    box.exec();
    for (size_t i = 0; i < added.size(); ++i)
      if (box.clickedButton() == added[i]) return i;
    return buttons.size() - 1;
  }
};

IMessageBox* gMessageBox = nullptr;

// The title is empty while no application object exists.
std::string ApplicationTitle() {
  return QCoreApplication::instance() ? QCoreApplication::applicationName().toStdString() : std::string();
}

}  // namespace

IMessageBox& MessageBox() {
  static TScreenMessageBox screen;
  return gMessageBox ? *gMessageBox : screen;
}

// Keeps only the pointer, so the caller must keep the box alive while it is set; null brings back
// the screen box.
void SetMessageBox(IMessageBox* box) { gMessageBox = box; }

size_t AskQuestion(const std::string& text, const std::vector<std::string>& buttons) {
  return MessageBox().Ask(ApplicationTitle(), text, buttons);
}

void ShowException(const std::exception& error) { MessageBox().ShowError(ApplicationTitle(), error.what()); }

void ShowUnknownException() { MessageBox().ShowError(ApplicationTitle(), "Unknown exception"); }

// False means either that deliver returned false or that it threw; in the second case the message
// has already been shown.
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
