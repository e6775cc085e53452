#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>

// The calls both programs make that exist only on Linux, each with the call a
// macOS port would use beside it. Each program keeps its other such calls in
// an os unit of its own.
namespace base::os {

// A pipe whose ends (read, write) close on exec and, when asked, never block;
// the error is errno's. Linux: pipe2(O_CLOEXEC | O_NONBLOCK). macOS: pipe,
// then fcntl(F_SETFD, FD_CLOEXEC) and fcntl(F_SETFL, O_NONBLOCK) on each end
// (neither program forks concurrently with it there, so the gap is harmless).
std::expected<std::array<int, 2>, int> closeOnExecPipe(bool nonBlocking);

// When the process `pid` started, in the system's own unit; with the id it
// names one process for good, even after the id has gone to another. The
// error is errno's: ENOENT or ESRCH when there is no such process (ESRCH for
// an id that can name none), EINVAL when its record is not one. Linux: field
// 22 of /proc/PID/stat, clock ticks since boot. macOS:
// proc_pidinfo(PROC_PIDTBSDINFO), pbi_start_tvsec and pbi_start_tvusec (its
// ESRCH meaning none).
std::expected<std::uint64_t, int> processStartTime(pid_t pid);

}  // namespace base::os
