#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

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

// The start time in the text of a /proc/PID/stat (Linux's record behind
// processStartTime); nothing when the text is not such a record. The command
// name in it is the other process's choice: any bytes, spaces and
// parentheses included.
std::optional<std::uint64_t> startTimeOf(std::string_view stat);

// This process's children, those that have ended and wait to be reaped and
// adopted orphans included (a zombie still counts as a member of its group).
// Linux: each thread's /proc/self/task/*/children (a walk over /proc/*/stat
// where the kernel has no such files). macOS: proc_listchildpids(getpid()).
std::vector<pid_t> ownChildren();

// A descriptor that becomes readable once the process has ended (it must not
// be reaped before the descriptor is made); -1 where the system gives none
// (the caller then polls). Linux: pidfd_open. macOS: a kqueue with
// EVFILT_PROC / NOTE_EXIT.
int processExitHandle(pid_t pid);

}  // namespace base::os
