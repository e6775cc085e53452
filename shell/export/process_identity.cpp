/*
 * Names a process by its id and start time, so that a reused id is not taken for the same process;
 * an identity is absent when the start time cannot be read.
 */
#include "shell/export/process_identity.h"

#include <unistd.h>

#include <cerrno>

#include "base/os.h"

namespace quintark {

std::optional<ProcessIdentity> processIdentity(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto start = base::os::processStartTime(pid);
  if (!start) return std::nullopt;
  return ProcessIdentity{pid, *start};
}

const std::optional<ProcessIdentity>& thisProcess() {
  static const std::optional<ProcessIdentity> self = processIdentity(::getpid());
  return self;
}

bool processIsGone(const ProcessIdentity& identity) {
  if (identity.pid <= 0) return false;
  const auto start = base::os::processStartTime(identity.pid);
  // Only ENOENT or ESRCH prove the process gone; any other error counts it as running.
  if (!start) return start.error() == ENOENT || start.error() == ESRCH;
  // Same id but another start time: the id now belongs to a different process.
  return *start != identity.startTime;
}

}  // namespace quintark
