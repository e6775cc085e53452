#pragma once

#include <filesystem>

#include "shell/common/launch_options.h"

namespace quintark {

// The window module's path for an executable in `executableFolder`
// (Contents/MacOS -> Contents/Frameworks/libquintark_gtk.so).
std::filesystem::path windowModulePath(const std::filesystem::path& executableFolder);

// Window mode: starts the engine at once, loads the window module from the
// bundle meanwhile and runs it with `options`. Returns the exit status; 1
// (with a line on standard error) when the module cannot be loaded.
int runWindowModule(const LaunchOptions& options);

}  // namespace quintark
