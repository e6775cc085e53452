#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quintark::platform::gtk {

// The string value of `key` in the top-level dictionary of an XML property
// list; absent when the file cannot be read or parsed, the key is missing, or
// its value is not a string.
std::optional<std::string> infoPlistString(const std::filesystem::path& plist, const std::string& key);

}  // namespace quintark::platform::gtk
