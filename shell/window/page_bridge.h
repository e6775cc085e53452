#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quintark {

// The page's message names, in registration order.
inline constexpr const char* kChooseFirmwareMessage = "chooseFirmware";
inline constexpr const char* kThemeChangedMessage = "themeChanged";
inline constexpr const char* kInstallUpdateMessage = "installUpdate";

// The script that writes a chosen firmware path into the page's
// "firmware-path" input and fires its input and change events. The path
// enters the script only as a JSON string (all non-ASCII escaped, so no line
// or paragraph separator can end it); absent when the path cannot be
// serialised (not valid UTF-8).
std::optional<std::string> firmwareResultScript(const std::filesystem::path& path);

}  // namespace quintark
