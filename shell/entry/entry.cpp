#include "shell/entry/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/diagnostics/backend_check.h"
#include "shell/engine/engine_location.h"
#include "shell/engine/strays.h"
#include "shell/common/output_line.h"
#include "shell/common/standard_descriptors.h"
#include "shell/diagnostics/self_test.h"
#include "shell/entry/launch_mode.h"

namespace quintark {

namespace {

int unsupportedArguments() {
  printOutputLine("{\"unsupported_launch_arguments\":true}");  // status 1 either way
  return 1;
}

// Replaces the process with the engine; returns only when that failed.
int forwardToEngine(const std::vector<std::string>& arguments) {
  auto engine = engineURL();
  if (engine) {
    std::vector<std::string> copies;
    copies.reserve(arguments.size() + 1);
    copies.push_back(engine->string());
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> vector;
    for (std::string& copy : copies) vector.push_back(copy.data());
    vector.push_back(nullptr);
    std::fflush(stdout);
    ::execv(engine->c_str(), vector.data());
  }
  printOutputLine("{\"runtime_error\":true}");  // status 1 either way
  return 1;
}

}  // namespace

int shellEntry(int argc, char** argv, const WindowModeRunner& runWindowMode) {
  // First of all: whatever we open next (the engine's pipes, GTK's files) must
  // not land on a standard descriptor that the caller left closed.
  if (!openNullOnClosedStandardDescriptors()) return 1;

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  // Before any mode runs, so the engine and a forwarded engine inherit it.
  ::umask(077);

  const LaunchMode mode = chooseLaunchMode(arguments, std::getenv("QUINTARK_DATA_DIR"));
  switch (mode.kind) {
    case LaunchMode::Kind::wrapperSelfTest:
      return wrapperSelfTest();
    case LaunchMode::Kind::backendCheck:
      strays::becomeReaper();
      return backendCheck();
    case LaunchMode::Kind::forwardToEngine:
      return forwardToEngine(mode.arguments);
    case LaunchMode::Kind::window:
      // The engine's helpers that leave its process group come back to us (not
      // to init), to be ended with the engine. Not before forwarding: the engine
      // would keep the role across exec.
      strays::becomeReaper();
      return runWindowMode(mode.options);
    case LaunchMode::Kind::refusedReadyPath:
      return 1;
    case LaunchMode::Kind::unsupported:
      break;
  }
  return unsupportedArguments();
}

}  // namespace quintark
