// The application's help viewer, as a replaceable function.
#pragma once
#include <cstdint>
#include <functional>

// Opens the help topic helpContext. Tests and the application may replace it.
extern std::function<void(int32_t helpContext)> gKVShowHelp;
