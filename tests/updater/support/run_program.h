#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace updater::testing {

struct ProgramRun {
  int exitStatus = -1;  // -1 when it did not exit normally
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs `argv` (argv[0] is the program path) to completion with the test's
// environment plus `extraEnvironment` ("NAME=value" entries).
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {});

// The same, calling `whileRunning` with the started process's identifier
// before its output is read (it may signal the process, say).
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                      const std::function<void(pid_t)>& whileRunning);

// The test updater build with these arguments.
ProgramRun runUpdater(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {});

// The test updater build whose new version has only a few seconds to confirm
// its start (the product allows 60 s), for tests that run many rollbacks.
ProgramRun runQuickUpdater(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extraEnvironment = {});

// A process that lives for `seconds` and is reaped by a helper thread (so
// it never lingers as a zombie that still answers signals).
pid_t startShortLivedProcess(double seconds);

// Whether a process with this identifier exists (zombies included).
bool processExists(pid_t pid);

}  // namespace updater::testing
