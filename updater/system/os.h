#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/system/error.h"

namespace updater::os {

// Every call below that is particular to one system lives in os.cpp, with the
// macOS counterpart named beside the Linux one; those the shell makes too are
// in base/os.h. The rest of the updater uses plain POSIX only.

// Tells the system that `fd` is read once from start to end, so it reads
// further ahead. Linux: posix_fadvise(POSIX_FADV_SEQUENTIAL). macOS:
// fcntl(F_RDAHEAD, 1).
void adviseSequentialRead(int fd);

// Swaps two existing entries of one folder in a single step, so neither name
// is ever empty. `unsupported` when the file system offers no exchange.
enum class Exchange { done, unsupported };
Result<Exchange> exchangePaths(const std::string& first, const std::string& second);

// Flushes a folder's entries (renames within it) to stable storage.
Result<> syncFolder(const std::string& folder);
// The same for a folder held open; errors name it `shownAs`.
Result<> syncFolder(int folder, const std::string& shownAs = {});

// Flushes one open file's data or one open folder's entries to stable
// storage; errors name it `shownAs`. Linux: fsync. macOS: fcntl(F_FULLFSYNC),
// since fsync there leaves the drive's cache.
Result<> flushDescriptor(int fd, const std::string& shownAs);

// Flushes everything written under `path` (a folder tree: every file's data,
// every folder's entries) to stable storage. Linux: syncfs on the file system
// that holds it, where the kernel passes syncfs on to it; on FUSE and network
// file systems (told by statfs's f_type), where it does not, each file and
// folder of the tree is flushed (flushEachInTree). macOS: no syncfs; each
// file and folder of the tree with fcntl(F_FULLFSYNC), on every volume.
Result<> flushTree(const std::string& path);

// Whether syncfs on the file system holding the open `fd` reaches its
// storage: false for FUSE and network file systems (Linux: statfs's f_type).
// macOS: no syncfs at all (always false).
bool wholeVolumeFlushReaches(int fd);

// The running program's own executable, as an absolute path; nothing when
// the system cannot tell. Linux: the link /proc/self/exe. macOS:
// _NSGetExecutablePath, then realpath.
std::optional<std::string> ownExecutable();

// Makes the updater the reaper of every orphaned descendant, so that
// processes that left their group or session can still be found and ended.
void becomeChildReaper();

// A descriptor that becomes readable when entries of `folder` are created,
// moved in or finish being written; -1 where the system cannot give one.
int folderChangeHandle(const std::string& folder);
// The same for a folder held open: the folder itself, whatever its name
// leads to now.
int folderChangeHandle(int folder);
// Reads away what woke the handle.
void drainHandle(int fd);

}  // namespace updater::os
