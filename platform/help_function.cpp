#include "platform/help_function.h"

#include <string>

#include "platform/message_box.h"

// No help file ships with the program: say so instead of failing silently.
std::function<void(int32_t)> gKVShowHelp = [](int32_t helpContext) {
  MessageBox().ShowError("Help", "No help is installed for topic " + std::to_string(helpContext) + ".");
};
