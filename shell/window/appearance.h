#pragma once

#include <optional>
#include <string>

namespace quintark {

// The user default that remembers the page's theme between launches.
inline constexpr const char* kAppearanceDefaultsKey = "QuintarkAppearance";

// The document-start script that seeds the page's local storage with the
// stored theme: "dark" only for exactly "dark", "light" for anything else.
std::string appearanceScript(const std::optional<std::string>& storedAppearance);

// Whether that script seeds the dark theme.
bool appearanceScriptIsDark(const std::optional<std::string>& storedAppearance);

}  // namespace quintark
