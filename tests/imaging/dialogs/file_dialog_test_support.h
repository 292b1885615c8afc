// Drives the library's modal file dialogs from a zero-delay timer, through object names.
#pragma once
#include <QApplication>
#include <QKeyEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>

#include "imaging/dialogs/file_dialog_window.h"
#include "platform/control.h"
#include "platform/message_box.h"
#include "platform/temp_path.h"

// Runs action on the file dialog once it is the active modal widget.
inline void WhenDialogUp(std::function<void(TKVFileDialogWindow&)> action) {
  QTimer::singleShot(0, [action] {
    if (auto* window = dynamic_cast<TKVFileDialogWindow*>(QApplication::activeModalWidget()))
      action(*window);
    else
      WhenDialogUp(action);
  });
}

inline QListWidgetItem* FindListItem(TKVFileDialogWindow& window, const std::string& name) {
  const auto items = window.FileList()->findItems(QString::fromStdString(name), Qt::MatchExactly);
  return items.isEmpty() ? nullptr : items.front();
}

// Makes name the current item of the file list (a SELCHANGE).
inline bool SelectFile(TKVFileDialogWindow& window, const std::string& name) {
  QListWidgetItem* item = FindListItem(window, name);
  if (item) window.FileList()->setCurrentItem(item);
  return item != nullptr;
}

inline void ClickButton(TKVFileDialogWindow& window, const char* name) {
  window.findChild<QPushButton*>(name)->click();
}

// Key presses on a control's window, as the user makes them.
inline void PressKeys(TControl* control, int key, int times) {
  for (int i = 0; i < times; ++i) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(control->AllocatedHandle(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(control->AllocatedHandle(), &release);
  }
}

// Collects the errors the program would show.
struct TRecordingMessageBox : IMessageBox {
  std::vector<std::string> messages;
  TRecordingMessageBox() { SetMessageBox(this); }
  ~TRecordingMessageBox() override { SetMessageBox(nullptr); }
  void ShowError(const std::string&, const std::string& message) override { messages.push_back(message); }
};

// A private folder with copies of fixtures.
struct TDialogFolder {
  std::filesystem::path path;
  TDialogFolder() {
    path = std::filesystem::path(DefTEMPPATH) / ("dialogs-" + std::to_string(counter()++));
    std::filesystem::create_directories(path);
  }
  ~TDialogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string Copy(const std::string& fixture, const std::string& as = {}) {
    const std::filesystem::path source = std::filesystem::path(BRELLWICK_TEST_DATA) / fixture;
    const std::filesystem::path target = path / (as.empty() ? source.filename().string() : as);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return target.string();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path target = path / name;
    FILE* file = std::fopen(target.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return target.string();
  }
  static int& counter() {
    static int value = 0;
    return value;
  }
};
