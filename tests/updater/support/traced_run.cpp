/*
 * Builds strace command lines for tests and reads strace's output back. runTraced runs a command
 * under strace through env, with the sanitizer leak check turned off. tracedCalls splits an output
 * file into call names and whole lines. signalAt gives the options that trace one call and inject
 * a signal at a chosen occurrence of it.
 */
#include "tests/updater/support/traced_run.h"

#include <cstdlib>
#include <sstream>

#include "tests/updater/support/files.h"

namespace updater::testing {

ProgramRun runTraced(const std::vector<std::string>& straceOptions, const std::vector<std::string>& command,
                     const std::vector<std::string>& extraEnvironment) {
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> argv{
      "/usr/bin/env",
      std::string("ASAN_OPTIONS=") + (sanitizerOptions ? std::string(sanitizerOptions) + ":" : "") + "detect_leaks=0",
      "/usr/bin/strace", "-qq"};
  // strace options must come before the command, since strace takes the first non-option argument
  // as the program to run.
  argv.insert(argv.end(), straceOptions.begin(), straceOptions.end());
  argv.insert(argv.end(), command.begin(), command.end());
  return runProgram(argv, extraEnvironment);
}

std::vector<TracedCall> tracedCalls(const std::string& logPath) {
  std::vector<TracedCall> calls;
  std::istringstream lines(readFile(logPath));
  for (std::string line; std::getline(lines, line);) {
    const auto open = line.find('(');
    // Lines with no '(' or starting with one are not calls, such as "+++ exited with 0 +++".
    if (open == std::string::npos || open == 0) continue;
    // The name is everything before the first '(', so "openat(AT_FDCWD, ...) = 3" gives "openat".
    calls.push_back({line.substr(0, open), line});
  }
  return calls;
}

std::vector<std::string> signalAt(const std::string& name, int n, const std::string& signal) {
  // E.g. ("rename", 2, "SIGTERM") gives -o /dev/null -e trace=rename -e
  // inject=rename:signal=SIGTERM:when=2, and the trace itself is thrown away.
  return {"-o", "/dev/null", "-e", "trace=" + name, "-e",
          "inject=" + name + ":signal=" + signal + ":when=" + std::to_string(n)};
}

}  // namespace updater::testing
