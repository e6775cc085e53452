#pragma once

#include "shell/platform/platform.h"

namespace quintark {

// After an update, the first trusted page load proves the new version works:
// writes {"version": CFBundleShortVersionString} to the ready file named by
// postUpdateReady, atomically, and clears postUpdateReady so it happens once
// per process. A failure to write is silent (the updater then times out).
void confirmPostUpdate(platform::Platform& platform);

}  // namespace quintark
