// The program's start: the application object, the main window and the event loop.
#pragma once
#include <functional>
#include <string>
#include <vector>

class IMessageBox;
class TForm1;

struct TStartOptions {
  // Replaces the screen's message box while the program runs; not owned.
  IMessageBox* MessageBox = nullptr;
  // Receives the main window once it is created and shown, before the event loop starts.
  std::function<void(TForm1&)> OnMainWindow;
  // The update server's address in place of the built-in one, when not empty.
  std::string SiteAddress;
  // Whether the computer is connected; not connected when unset.
  std::function<bool()> Connection;
  // Whether the first start asks for the language; in-process tests leave it off.
  bool AskLanguageAtFirstStart = false;
};

// Tool-bar pictures come from the desktop's icon theme, or from Adwaita where none is named.
void UseAnIconThemeWithActions();

// Runs the viewer as the executable exePath with the command-line arguments; answers the exit
// code. Uses the running QApplication when there is one.
int StartBrellwick(const std::string& exePath, const std::vector<std::string>& args, const TStartOptions& options = {});
