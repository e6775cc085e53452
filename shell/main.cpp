/*
 * Program entry: hands shellEntry a launcher that, in a GTK build, creates the GTK platform and
 * runs window mode, and otherwise reports that the build has no window and fails.
 */
#include <cstdio>
#include <memory>

#include "shell/entry.h"

#ifdef QUINTARK_WINDOW_GTK
#include "shell/engine_controller.h"
#include "shell/platform/gtk/gtk_platform.h"
#include "shell/window_mode.h"
#endif

int main(int argc, char** argv) {
  // main returns whatever shellEntry returns as the process exit status.
  return quintark::shellEntry(argc, argv, [] {
#ifdef QUINTARK_WINDOW_GTK
    // The platform outlives the window delegate, which lives only inside runWindowMode.
    std::unique_ptr<quintark::platform::Platform> platform = quintark::platform::gtk::createGtkPlatform();
    return quintark::runWindowMode(*platform, quintark::EngineController::create());
#else
    std::fputs("Quintark: this build has no window (QUINTARK_BUILD_GTK is off).\n", stderr);
    return 1;
#endif
  });
}
