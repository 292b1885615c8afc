// The message boxes the program shows for errors. Tests put their own in place of the screen's.
#pragma once
#include <exception>
#include <functional>
#include <string>
#include <vector>

class IMessageBox {
public:
  virtual ~IMessageBox() = default;
  // Shows an error message and returns once it is dismissed.
  virtual void ShowError(const std::string& title, const std::string& message) = 0;
  // Asks a question with the buttons given, the last one the escape; returns the index of the
  // button pressed. A box that shows no one answers with the escape button.
  virtual size_t Ask(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) {
    return buttons.empty() ? 0 : buttons.size() - 1;
  }
};

// The current message box: the screen's unless one was set.
IMessageBox& MessageBox();
// nullptr restores the screen's. Not owned.
void SetMessageBox(IMessageBox* box);

// Asks in the current message box, titled with the application's name.
size_t AskQuestion(const std::string& text, const std::vector<std::string>& buttons);

// Shows an exception's message in the current message box, titled with the application's name.
void ShowException(const std::exception& error);
void ShowUnknownException();

// Runs an event's delivery; an exception that escapes it is shown and the answer is false.
bool RunShowingExceptions(const std::function<bool()>& deliver);
