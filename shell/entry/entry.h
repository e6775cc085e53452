#pragma once

#include <functional>

namespace quintark {

// Runs window mode (the application's event loop) and returns the exit status.
using WindowModeRunner = std::function<int()>;

// The process entry: picks the launch mode from the arguments and runs it.
int shellEntry(int argc, char** argv, const WindowModeRunner& runWindowMode);

}  // namespace quintark
