#include "updater/install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/system/paths.h"

namespace updater {

std::string installLockPath(const std::string& destination) {
  return joinPath({dirName(destination), "." + baseName(destination) + ".lock"});
}

Result<base::UniqueFd> lockInstallation(const std::string& destination) {
  const std::string path = installLockPath(destination);
  // Read-only is enough to lock; a link at the name is refused, never followed.
  base::UniqueFd lock(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock) return fail(wrap(ErrorCode::lockUnavailable, systemError("open", path, errno)));
  struct stat status {};
  if (::fstat(lock.get(), &status) != 0) {
    return fail(wrap(ErrorCode::lockUnavailable, systemError("fstat", path, errno)));
  }
  // Someone else's file (or a second name of another file) could be held by
  // them for ever.
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
    return fail(wrap(ErrorCode::lockUnavailable, systemError("open", path, EPERM)));
  }
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(lock.get(), 0600) != 0) {
    return fail(wrap(ErrorCode::lockUnavailable, systemError("chmod", path, errno)));
  }
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail(ErrorCode::installRunning);
    return fail(wrap(ErrorCode::lockUnavailable, systemError("flock", path, errno)));
  }
  return lock;
}

}  // namespace updater
