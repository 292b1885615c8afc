// A one-line text question: the input box, which tests replace with their own answers.
#pragma once
#include <functional>
#include <string>

// Asks for a line of text, starting from value; false when the user cancels (value unchanged).
using TInputQueryFunction =
    std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)>;

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
// An empty function restores the input box.
void SetInputQuery(TInputQueryFunction query);
