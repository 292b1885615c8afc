// Event types shared by components and controls: the first argument is the sender.
#pragma once
#include <functional>

using TNotifyEvent = std::function<void(void* sender)>;
