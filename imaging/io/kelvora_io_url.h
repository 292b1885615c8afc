// Splitting an http:// address into host, port and path.
#pragma once
#include <string>

#include "platform/http_get.h"

// False when the address does not begin with "http://" (any case) or has no "/" after the host.
// A port that is not a decimal number is 80.
bool KVSplitHttpAddress(const std::string& url, THttpAddress& address);
