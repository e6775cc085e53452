#pragma once

#include <functional>

#include "shell/common/launch_options.h"

namespace quintark {

// Runs window mode (the application's event loop) with the launch options the
// arguments asked for, and returns the exit status.
using WindowModeRunner = std::function<int(const LaunchOptions& options)>;

// The process entry: picks the launch mode from the arguments and runs it.
int shellEntry(int argc, char** argv, const WindowModeRunner& runWindowMode);

}  // namespace quintark
