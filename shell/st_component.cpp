/*
 * Supplies the shell version the components start with, which an override of 0 or more replaces,
 * and keeps the last system error with its text.
 */
#include "shell/st_component.h"

#include <atomic>

#include "shell/system_errors.h"

namespace {
constexpr double kShellVersion = 6.0;
std::atomic<double> shellVersionOverride{-1.0};
}  // namespace

double CbShellVersion() {
  double v = shellVersionOverride.load();
  return v >= 0 ? v : kShellVersion;
}

void SetCbShellVersionOverride(double version) { shellVersionOverride.store(version); }

void ClearCbShellVersionOverride() { shellVersionOverride.store(-1.0); }

TCbShellComponent::TCbShellComponent(void* owner) : TCbComponent(owner), ShellVersion(CbShellVersion()) {}

void TCbShellComponent::CheckSystemError(int32_t code) {
  // With code 0 the thread's last error is used; if that is 0 too, the text becomes empty.
  LastError = code != 0 ? code : static_cast<int32_t>(GetLastError());
  LastErrorText = LastError != 0 ? FormatMessageA(static_cast<uint32_t>(LastError)) : std::string();
}

void TCbShellComponent::DoError() {
  if (OnError) OnError(this);
}
