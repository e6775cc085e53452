#pragma once

#include <memory>

#include "shell/common/launch_options.h"
#include "shell/engine/engine.h"

// Window mode lives in a module of its own (the GTK 4 + WebKitGTK platform and
// the window logic), loaded from the bundle only when a window is shown, so that
// the diagnostic modes start without the window stack. This header is the seam
// between the executable and that module; both are built together.
namespace quintark {

// What the entry hands to the module: the launch options it decided and the
// engine, already starting.
struct WindowModuleLaunch {
  LaunchOptions options;
  std::shared_ptr<Engine> engine;
};

// The module's entry point: runs window mode and returns the exit status.
using WindowModuleMain = int (*)(WindowModuleLaunch* launch);
inline constexpr const char* kWindowModuleMainSymbol = "quintark_window_module_main_v1";

// The module in the bundle: Contents/Frameworks/libquintark_gtk.so, found from
// the folder of the running executable (Contents/MacOS).
inline constexpr const char* kWindowModuleFileName = "libquintark_gtk.so";

}  // namespace quintark
