#pragma once

#include <string>
#include <vector>

#include "shell/common/launch_options.h"

namespace quintark {

// What the command line asks for, decided from the arguments alone (and the
// data directory's variable, which the UI smoke check needs).
struct LaunchMode {
  enum class Kind {
    wrapperSelfTest,
    backendCheck,
    forwardToEngine,  // `arguments` go to the engine after its own path
    window,           // with `options`
    refusedReadyPath, // "--post-update-ready" with a path that is not a job's ready file: status 1, no output
    unsupported,
  };
  Kind kind = Kind::unsupported;
  std::vector<std::string> arguments;
  LaunchOptions options;
};

// `arguments`: the process's arguments after the program path. `dataDir`:
// the value of QUINTARK_DATA_DIR, or null when it is not set.
LaunchMode chooseLaunchMode(const std::vector<std::string>& arguments, const char* dataDir);

}  // namespace quintark
