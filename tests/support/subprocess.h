#pragma once

#include <sys/types.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quintark::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program path) to completion. `environment`
// entries are set (a nullopt value unsets the variable) on top of the
// current environment.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& environment = {},
                         const std::string& workingDirectory = {});

// Starts `argv` and returns at once with its process id (the caller reaps
// it). Its descriptors 0, 1 and 2 become the given descriptors of ours, or
// stay closed where one is -1; `environment` as for runProcess.
pid_t startProcess(const std::vector<std::string>& argv,
                   const std::map<std::string, std::optional<std::string>>& environment,
                   const std::array<int, 3>& standard);


}  // namespace quintark::testing
