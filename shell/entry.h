#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "shell/window_error.h"

namespace quintark {

// The engine executable "QuintarkEngine" beside the shell's own executable
// (argv[0], made absolute and standardised): a regular file, not a symbolic
// link, executable by the current user.
std::expected<std::filesystem::path, WindowError> engineURL();

// Runs window mode (the application's event loop) and returns the exit status.
using WindowModeRunner = std::function<int()>;

// The process entry: picks the launch mode from the arguments and runs it.
int shellEntry(int argc, char** argv, const WindowModeRunner& runWindowMode);

}  // namespace quintark
