// The window module's entry point: window mode on GTK 4 + WebKitGTK, called by
// the executable once it has loaded this module from the bundle.
#include <memory>

#include "shell/platform/gtk/gtk_platform.h"
#include "shell/window/window_mode.h"
#include "shell/entry/window_module.h"

extern "C" __attribute__((visibility("default"))) int quintark_window_module_main_v1(
    quintark::WindowModuleLaunch* launch) {
  // The platform outlives the window delegate, which lives only inside runWindowMode.
  quintark::platform::gtk::GtkPlatformOptions options;
  // Later starts on the same data directory ask this window to come forward.
  options.activationListener = launch->options.activationListener;
  std::unique_ptr<quintark::platform::Platform> platform = quintark::platform::gtk::createGtkPlatform(options);
  return quintark::runWindowMode(*platform, std::move(launch->engine), launch->options);
}
