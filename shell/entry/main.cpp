/*
 * Starts the process by handing shellEntry a window runner: the loaded window module when built
 * with QUINTARK_WINDOW_MODULE, otherwise a line on standard error and status 1.
 */
#include <cstdio>

#include "shell/entry/entry.h"

#ifdef QUINTARK_WINDOW_MODULE
#include "shell/entry/window_module_loader.h"
#endif

int main(int argc, char** argv) {
  return quintark::shellEntry(argc, argv, []([[maybe_unused]] const quintark::LaunchOptions& options) {
#ifdef QUINTARK_WINDOW_MODULE
    return quintark::runWindowModule(options);
#else
    std::fputs("Quintark: this build has no window (QUINTARK_BUILD_GTK is off).\n", stderr);
    return 1;
#endif
  });
}
