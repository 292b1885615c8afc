// Whether the computer is on a network, and opening web links; both replaceable by tests.
#pragma once
#include <functional>
#include <string>

// True when some non-loopback interface is up, running and has an address.
bool InterfacesConnected();

// Opens an address in the user's browser; by default through the desktop services.
std::function<void(const std::string&)>& LinkOpener();
// Hands text to LinkOpener only when it is an http:// or https:// address; false otherwise.
bool OpenWebLink(const std::string& text);
