#pragma once

#include <string>

namespace quintark::window_test {

// Runs scripts in a real JavaScript engine (JavaScriptCore) with a minimal
// stand-in document, as the page would run what the shell evaluates.
// Returns the text of the last script's value, or "exception: ..." when a
// script threw or failed to parse.
std::string runInPage(const std::string& setup, const std::string& script, const std::string& readBack);

}  // namespace quintark::window_test
