// The message boxes the program shows for errors. Tests put their own in place of the screen's.
#pragma once
#include <exception>
#include <functional>
#include <string>

class IMessageBox {
public:
  virtual ~IMessageBox() = default;
  // Shows an error message and returns once it is dismissed.
  virtual void ShowError(const std::string& title, const std::string& message) = 0;
};

// The current message box: the screen's unless one was set.
IMessageBox& MessageBox();
// nullptr restores the screen's. Not owned.
void SetMessageBox(IMessageBox* box);

// Shows an exception's message in the current message box, titled with the application's name.
void ShowException(const std::exception& error);
void ShowUnknownException();

// Runs an event's delivery; an exception that escapes it is shown and the answer is false.
bool RunShowingExceptions(const std::function<bool()>& deliver);
