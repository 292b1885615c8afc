#include "platform/temp_path.h"

// Shared by the whole program; it starts out empty.
std::string DefTEMPPATH;
