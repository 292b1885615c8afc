// Shell helpers: the program's own path, directory tests and file enumeration.
#pragma once
#include <string>

// The full path of the running program (from /proc/self/exe); "" when it cannot be read.
std::string ProgramFileName();
