// The viewer started in-process as <root>/brellwick, with language files in <root>/language.
#pragma once
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/start.h"
#include "platform/message_box.h"
#include "platform/temp_path.h"
#include "../support/file_text.h"

class TQuietBox : public IMessageBox {
public:
  void ShowError(const std::string&, const std::string& message) override { Messages.push_back(message); }
  // Questions are answered by the button named first in Answers; unscripted, an unsaved edit is
  // let go ("Don't save") and anything else escaped.
  size_t Ask(const std::string&, const std::string& text, const std::vector<std::string>& buttons) override {
    Questions.push_back(text);
    std::string answer = "Don't save";
    if (!Answers.empty()) {
      answer = Answers.front();
      Answers.erase(Answers.begin());
    }
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] == answer) return i;
    return buttons.empty() ? 0 : buttons.size() - 1;
  }
  std::vector<std::string> Messages, Questions, Answers;
};

// Starts the viewer as exe with args; the steps run in its event loop on the active window, which
// is then closed (the loop ends with 1 when the window refuses to close).
inline void RunActiveViewer(const std::string& exe, const std::vector<std::string>& args, IMessageBox* box,
                            const std::function<void(TForm1&)>& steps) {
  TStartOptions options;
  options.MessageBox = box;
  options.OnMainWindow = [&](TForm1& form) {
    QTimer::singleShot(0, &form, [&form, &steps] {
      form.activateWindow();
      (void)QTest::qWaitForWindowActive(&form, 2000);
      steps(form);
      form.close();
      if (form.isVisible()) QCoreApplication::exit(1);
    });
  };
  StartBrellwick(exe, args, options);
}

// The viewer in-process, as <root>/brellwick with language files in <root>/language.
class TAppWindowTest : public ::testing::Test {
protected:
  // The same private home as the window's other tests: the shell learns it once per process.
  static void SetUpTestSuite() {
    root_ = DefTEMPPATH + "language_app";
    const std::string home = DefTEMPPATH + "app/home";
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(root_);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  }
  void SetUp() override {
    std::filesystem::remove_all(root_ + "/language");
    std::filesystem::create_directories(root_ + "/language");
    // Not the first start, with the folder of the program as last folder.
    std::ofstream(root_ + "/brellwick.ini") << "[Options]\nfirstStart=0\nLast Folder=" << root_ << "/\n";
  }
  static void WriteLanguage(const std::string& name, const std::string& text) {
    std::ofstream(root_ + "/language/" + name + ".ini", std::ios::binary) << text;
  }
  void Run(const std::function<void(TForm1&)>& steps) {
    TStartOptions options;
    options.MessageBox = &box_;
    options.OnMainWindow = [&](TForm1& form) {
      QTimer::singleShot(0, &form, [&form, &steps] {
        steps(form);
        form.close();
      });
    };
    StartBrellwick(root_ + "/brellwick", {}, options);
  }
  static inline std::string root_;
  TQuietBox box_;
};

