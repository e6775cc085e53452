#pragma once

#include <expected>
#include <filesystem>

#include "shell/common/window_error.h"

namespace quintark {

// The engine executable "QuintarkEngine" beside the running shell executable
// (the file itself, links resolved: os::runningExecutable), never beside
// argv[0], which whoever starts us may set to anything: a regular file, not a
// symbolic link, executable by the current user. invalidEngine otherwise.
std::expected<std::filesystem::path, WindowError> engineURL();

// Test programs are not the shell: they name the shell executable whose
// engine engineURL gives. The shell itself never calls this.
void useShellExecutable(std::filesystem::path executable);

}  // namespace quintark
