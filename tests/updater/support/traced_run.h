#pragma once

#include <string>
#include <vector>

#include "tests/updater/support/run_program.h"

namespace updater::testing {

// Runs `command` under strace with `straceOptions` (the updater alone, not
// the programs it starts, unless the options say -f). The leak checker of a
// sanitized build cannot run under ptrace, so it is off for the traced run.
ProgramRun runTraced(const std::vector<std::string>& straceOptions, const std::vector<std::string>& command,
                     const std::vector<std::string>& extraEnvironment = {});

// One system call as strace wrote it: its name and the whole line.
struct TracedCall {
  std::string name;
  std::string line;
};

// The calls in a strace output file, in order.
std::vector<TracedCall> tracedCalls(const std::string& logPath);

// strace's "inject" option that delivers `signal` at the `n`-th call of `name`
// (counted per call name), with the trace limited to that name.
std::vector<std::string> signalAt(const std::string& name, int n, const std::string& signal);

}  // namespace updater::testing
