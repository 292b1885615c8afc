// Component bases of the shell library.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/events.h"

// The shell's version number that the components compare against thresholds: 6.0 unless a
// test overrides it.
double CbShellVersion();
void SetCbShellVersionOverride(double version);
void ClearCbShellVersionOverride();

// Base of the library's components. The owner is recorded, never freed through this reference.
class TCbComponent {
public:
  explicit TCbComponent(void* owner = nullptr) : owner_(owner) {}
  virtual ~TCbComponent() = default;
  TCbComponent(const TCbComponent&) = delete;
  TCbComponent& operator=(const TCbComponent&) = delete;

  void* Owner() const { return owner_; }

  // Shown in form files; cannot change.
  std::string GetVersion() const { return "1.02"; }
  void SetVersion(const std::string&) {}

private:
  void* owner_;
};

// Base of the components that call the shell: shell version and the last system error.
class TCbShellComponent : public TCbComponent {
public:
  explicit TCbShellComponent(void* owner = nullptr);

  // LastError := code, or the thread's last error when code is 0; LastErrorText its text.
  void CheckSystemError(int32_t code);
  // Raises OnError(this) when assigned.
  void DoError();

  double ShellVersion = 0;
  int32_t LastError = 0;
  std::string LastErrorText;
  TNotifyEvent OnError;
};
