/*
 * Tells whether the job's "mount" folder holds an attached image or leftovers, and if so asks
 * hdiutil to detach it. Both checks go through the job folder handle without following links.
 */
#include "updater/install/mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "updater/system/command.h"
#include "updater/system/paths.h"
#include "updater/system/settings.h"

namespace updater {
namespace {

constexpr const char* kMountName = "mount";

}  // namespace

std::string mountPointOf(const job& work) { return joinPath({work.Directory, kMountName}); }

bool mountPointInUse(const job& work) {
  struct stat folder {};
  struct stat point {};
  // A point that is missing, cannot be examined or is not a directory counts as unused.
  if (::fstat(work.folder(), &folder) != 0 ||
      ::fstatat(work.folder(), kMountName, &point, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(point.st_mode)) {
    return false;
  }
  // A device other than the job folder's means something is mounted there.
  if (point.st_dev != folder.st_dev) return true;
  const int fd = ::openat(work.folder(), kMountName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Once fdopendir succeeds it owns fd and closedir releases it; only on failure is fd closed
  // here.
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return false;
  }
  bool used = false;
  while (const dirent* entry = ::readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      used = true;
      break;
    }
  }
  ::closedir(entries);
  return used;
}

void detachLeftMount(const job& work) {
  // The detach outcome is ignored; whatever stays attached is found again on the next run.
  if (!mountPointInUse(work)) return;
  (void)command(toolPath("/usr/bin/hdiutil"), {"detach", mountPointOf(work)});
}

}  // namespace updater
