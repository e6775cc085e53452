// The test's side of a stand-in tool's gate (QUINTARK_TEST_TOOL_GATE): a run
// stopped inside a tool until the test lets it go on.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace updater::testing {

// Whether `pid` runs (neither gone nor ended and waiting to be reaped).
inline bool stillRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The writing end of the FIFO `gate`, opened once a tool of the run `pid`
// has opened its reading end: the run is then inside that tool. Closing it
// lets the tool go on. -1 when the run ended first (or the limit, which only
// ends a hung test, passed).
inline int openGateWhenReached(const std::string& gate, pid_t pid,
                               std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  const auto hung = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int held = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (held >= 0 || errno != ENXIO || !stillRunning(pid) || std::chrono::steady_clock::now() >= hung) return held;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace updater::testing
