// The Linux side of the updater's system seam. The macOS call that takes each
// one's place is named beside it.
#include "updater/system/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "updater/system/tree.h"

namespace updater::os {

Result<Exchange> exchangePaths(const std::string& first, const std::string& second) {
  // macOS: renamex_np(first, second, RENAME_SWAP) (ENOTSUP where the volume
  // cannot swap).
  if (::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
    return Exchange::done;
  }
  if (errno == EINVAL || errno == ENOSYS) return Exchange::unsupported;
  return std::unexpected(systemError("rename " + first, second, errno));
}

Result<> syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open", folder, errno));
  // macOS: fcntl(fd, F_FULLFSYNC), since fsync there leaves the drive's cache.
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(systemError("fsync", folder, err));
  return {};
}

Result<> syncFolder(int folder, const std::string& shownAs) {
  // macOS: fcntl(fd, F_FULLFSYNC), since fsync there leaves the drive's cache.
  if (::fsync(folder) != 0) return std::unexpected(systemError("fsync", shownAs, errno));
  return {};
}

Result<> flushDescriptor(int fd, const std::string& shownAs) {
  // macOS: fcntl(fd, F_FULLFSYNC), since fsync there leaves the drive's cache.
  if (::fsync(fd) != 0) return std::unexpected(systemError("fsync", shownAs, errno));
  return {};
}

bool wholeVolumeFlushReaches(int fd) {
  // The kernel passes syncfs to a FUSE server only for some mounts (virtiofs,
  // block-device mounts on recent kernels), and a network file system's
  // server may keep what syncfs wrote back in its own cache; an fsync of each
  // file reaches both. macOS has no syncfs: F_FULLFSYNC on each file and
  // folder everywhere.
  constexpr std::uint32_t kNotForwarded[] = {
      0x65735546,  // FUSE (fuse and fuseblk)
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x00C36400,  // Ceph
      0x01021997,  // 9P
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x73757245,  // Coda
  };
  struct statfs volume {};
  // Unknown: the safe way.
  if (::fstatfs(fd, &volume) != 0) return false;
  // f_type is a signed word whose width differs between systems: its low 32 bits.
  const auto type = static_cast<std::uint32_t>(static_cast<unsigned long>(volume.f_type));
  for (std::uint32_t remote : kNotForwarded) {
    if (type == remote) return false;
  }
  return true;
}

Result<> flushTree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  if (!wholeVolumeFlushReaches(fd)) {
    ::close(fd);
    return flushEachInTree(path);
  }
  const int synced = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(systemError("syncfs", path, err));
  return {};
}

std::optional<std::string> ownExecutable() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

void becomeChildReaper() {
  // macOS has no subreaper: there the descendants would be found with
  // proc_listchildpids() walked down from the started process (before it is
  // killed) and ended one by one.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
}

int folderChangeHandle(const std::string& folder) {
  // macOS: a kqueue with EVFILT_VNODE / NOTE_WRITE on the folder opened with O_EVTONLY.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int folderChangeHandle(int folder) {
  // macOS: the kqueue watches the descriptor itself. Here the watch is set
  // through the descriptor's own /proc link, which leads to the open folder.
  return folderChangeHandle("/proc/self/fd/" + std::to_string(folder));
}

void drainHandle(int fd) {
  char buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

void adviseSequentialRead(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace updater::os
