// Entry point: the viewer, named by its own path, with the command-line arguments.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "app/start.h"

namespace {
std::string ExecutablePath(const char* argv0) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string(argv0);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return StartBrellwick(ExecutablePath(argv[0]), args);
}
