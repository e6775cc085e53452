#pragma once

#include <filesystem>

namespace quintark::platform::gtk {

// The folder of the running executable (/proc/self/exe, links resolved);
// empty when it cannot be read.
std::filesystem::path executableDirectory();

// The web process extension's folder: "web-extensions" beside the executable.
std::filesystem::path defaultWebExtensionsDirectory();

// The bundle's resources: "../Resources" from the executable's folder.
std::filesystem::path defaultResourcesDirectory();

// The bundle's Info.plist: "../Info.plist" from the executable's folder
// (Contents/MacOS/Quintark -> Contents/Info.plist).
std::filesystem::path defaultInfoPlist();

}  // namespace quintark::platform::gtk
