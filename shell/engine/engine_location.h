#pragma once

#include <expected>
#include <filesystem>

#include "shell/common/window_error.h"

namespace quintark {

// Records argv[0] for engineURL. Called once by the entry.
void setProgramPath(const char* argv0);

// The engine executable "QuintarkEngine" beside the shell's own executable
// (argv[0], made absolute and standardised): a regular file, not a symbolic
// link, executable by the current user. invalidEngine otherwise.
std::expected<std::filesystem::path, WindowError> engineURL();

}  // namespace quintark
