// The Linux side of the updater's system seam. The macOS call that takes each
// one's place is named beside it.
#include "updater/system/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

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

Result<> flushTree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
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

namespace {

// Reads a whole small /proc file; nothing when it cannot be opened or read.
// Plain reads: a process may end while its files are read, and the read then
// fails (ESRCH), which a stream would report by throwing.
std::optional<std::string> procText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ::close(fd);
      if (count < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold spaces and parentheses.
std::optional<std::vector<std::string>> statFields(pid_t pid) {
  const auto read = procText("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;  // [0] state, [1] ppid, ... [19] start time
}

// Every process whose parent is this one, from a walk over all of /proc.
std::vector<pid_t> childrenByScan() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const auto fields = statFields(static_cast<pid_t>(pid));
    if (fields && fields->size() > 1 && std::atol((*fields)[1].c_str()) == self) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

}  // namespace

std::vector<pid_t> ownChildren() {
  // macOS: proc_listchildpids(getpid(), ...).
  // Each thread's children file lists the processes it is parent of (zombies
  // and adopted orphans included): a few reads, where a walk over /proc reads
  // one file per process on the machine, before every tool run. Kernels built
  // without those files get the walk.
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return childrenByScan();
  std::vector<pid_t> children;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const auto listed = procText(std::string("/proc/self/task/") + entry->d_name + "/children");
    if (!listed) {
      // A thread that ended meanwhile has no file; a kernel without them has none at all.
      const std::string thread = std::string("/proc/self/task/") + entry->d_name;
      if (errno == ENOENT && ::access(thread.c_str(), F_OK) == 0) {
        ::closedir(tasks);
        return childrenByScan();
      }
      continue;
    }
    std::istringstream pids(*listed);
    for (long pid; pids >> pid;) children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(tasks);
  return children;
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
  // macOS: proc_pidinfo(pid, PROC_PIDTBSDINFO, ...) and its pbi_start_tvsec/usec.
  if (pid <= 0) return std::nullopt;
  const auto fields = statFields(pid);
  if (!fields || fields->size() < 20) return std::nullopt;
  return std::strtoull((*fields)[19].c_str(), nullptr, 10);
}

int processExitHandle(pid_t pid) {
  // macOS: a kqueue with EVFILT_PROC / NOTE_EXIT on the process.
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);  // close-on-exec already
#else
  (void)pid;
#endif
  return -1;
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

bool closeOnExecPipe(int ends[2], bool nonBlocking) {
  return ::pipe2(ends, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) == 0;
}

void adviseSequentialRead(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace updater::os
