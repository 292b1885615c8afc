// The library's temporary-directory setting; empty means the system's temporary directory.
#pragma once
#include <string>

extern std::string DefTEMPPATH;
