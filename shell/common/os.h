#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The shell's calls that exist only on Linux, each with the call a macOS port
// would use beside it; those the updater makes too are in base/os.h.
// Everything else the shell calls is POSIX.
namespace quintark::os {

// In a child just forked: the kernel kills it with SIGKILL once the thread
// that forked it ends. Async-signal-safe. Linux: prctl(PR_SET_PDEATHSIG).
// macOS: no such call; the engine's watchdog waits on a kqueue EVFILT_PROC
// NOTE_EXIT for the parent instead.
bool killWhenParentEnds();

// Makes this process the reaper of its orphaned descendants: a process whose
// parent ends is adopted by us rather than by init, also one that left our
// children's process groups and sessions. Not inherited by the processes we
// start. Linux: prctl(PR_SET_CHILD_SUBREAPER). macOS: none (orphans go to
// launchd); there the engine's descendants would be listed with
// proc_listchildpids, walked down from the engine while it runs, and ended one
// by one.
bool becomeChildReaper();

// The running executable's path with links resolved, as the system knows it
// (whatever argv[0] says): the engine and the window module lie beside it.
// Linux: /proc/self/exe. macOS: the main bundle's executable,
// CFBundleCopyExecutableURL(CFBundleGetMainBundle()), then realpath.
std::optional<std::filesystem::path> runningExecutable();

// Fills `out` with `size` bytes from the system's cryptographic generator.
// Linux: getrandom. macOS: getentropy, 256 bytes at a time.
bool fillRandom(void* out, std::size_t size);

// Renames `from` to `to` only if nothing is at `to`; 0 or errno. EINVAL,
// ENOSYS or EOPNOTSUPP: the file system cannot do it this way. Linux:
// renameat2(RENAME_NOREPLACE). macOS: renamex_np(RENAME_EXCL).
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts what was written to the open file or folder `fd` on the disk: a
// file's content, size and mode, a folder's entries. False on any failure.
// Linux: fsync (which also flushes the disk's write cache). macOS: fsync
// stops at the drive's cache there, so fcntl(F_FULLFSYNC), with fsync where
// the file system refuses it.
bool flushToDisk(int fd);

// The channel on which a later start asks the running shell of a data
// directory to bring its window forward, named by `name` (the user and the
// folder's identity). listenForActivation: a listening, non-blocking socket
// closed on exec, or -1 (the name is taken). connectForActivation: a
// connected socket closed on exec, or -1 (nobody listens). Linux: a Unix
// socket in the abstract namespace (no file to leave behind; peers checked
// with peerUser). macOS: none needed; the system keeps the application single
// and reopens the running one (applicationShouldHandleReopen).
int listenForActivation(const std::string& name);
int connectForActivation(const std::string& name);

// The user of the process at the other end of the connected Unix socket `fd`.
// Linux: getsockopt(SO_PEERCRED). macOS: getpeereid.
std::optional<uid_t> peerUser(int fd);

}  // namespace quintark::os
