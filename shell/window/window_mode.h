#pragma once

#include <memory>

#include "shell/common/launch_options.h"
#include "shell/engine/engine.h"
#include "shell/platform/platform.h"

namespace quintark {

// Window mode: creates the one WindowDelegate on `platform`, makes it the
// application's delegate and runs the event loop. Returns the exit status
// (0 when the loop ends). `engine` is the engine child process the window owns;
// `options` what the launch asked of the window beyond showing the page.
int runWindowMode(platform::Platform& platform, std::shared_ptr<Engine> engine, LaunchOptions options = {});

}  // namespace quintark
