#pragma once

#include <sys/types.h>

#include <optional>

namespace quintark {

// A process as the system knows it: its id and its start time, which together
// name one process even after the id has been given to another.
struct ProcessIdentity {
  pid_t pid = 0;
  // Opaque, in the system's own unit (base::os::processStartTime).
  unsigned long long startTime = 0;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The identity of the process with id `pid`; absent when there is none (or
// it cannot be seen).
std::optional<ProcessIdentity> processIdentity(pid_t pid);

// This process's identity, taken once.
const std::optional<ProcessIdentity>& thisProcess();

// Whether the process `identity` names is known to be gone: no process has its
// id, or the one that has it started at another time. A process that cannot be
// examined for any other reason counts as running.
bool processIsGone(const ProcessIdentity& identity);

}  // namespace quintark
