// Splitting an http:// address into host, port and path.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/http_get.h"

// False when the address does not begin with "http://" (any case) or has no "/" after the host.
// A port that is not a decimal number is 80.
bool KVSplitHttpAddress(const std::string& url, THttpAddress& address);

// The request of an image at an http:// address, as both I/O components send it: their user
// agent, the given proxy, progress(received, announced length) after each piece of a body whose
// length is announced, and an end as soon as stop() is true. False when the address is refused.
bool KVImageRequest(const std::string& url, const std::string& proxy, const std::string& proxyUser,
                    const std::string& proxyPassword, std::function<void(int64_t, int64_t)> progress,
                    std::function<bool()> stop, THttpRequest& request);
