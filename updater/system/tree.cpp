/*
 * Walks folder trees through descriptors opened relative to their parent folder, never following
 * links, in order to flush or remove them. namesIn lists a folder through a descriptor of its own.
 * flushFolderTree recurses depth-first and flushes each regular file and folder before the folder
 * that holds it. removeTree opens the parent of the path and hands the last name to removeEntry,
 * which alternates with emptyFolder so that children go before their folder, continuing past
 * failures while keeping the first error.
 */
#include "updater/system/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/unique_fd.h"
#include "updater/system/os.h"
#include "updater/system/paths.h"

namespace updater {
namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in an open folder, read through a descriptor of its own.
Result<std::vector<std::string>> namesIn(int folder, const std::string& shown) {
  // fdopendir takes over the descriptor it is given, and closedir closes it. A fresh descriptor is
  // opened on "." so that the caller's folder descriptor, which it keeps using afterwards, stays
  // open.
  const int copy = ::openat(folder, ".", kOpenFolder);
  if (copy < 0) return std::unexpected(systemError("open", shown, errno));
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    const int err = errno;
    ::close(copy);
    return std::unexpected(systemError("opendir", shown, err));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure. Clearing errno before each call means a
  // nonzero value afterwards marks a failed read rather than a leftover value.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(listing);
  if (err != 0) return std::unexpected(systemError("readdir", shown, err));
  return names;
}

Result<> flushFolderTree(int folder, const std::string& shown) {
  auto names = namesIn(folder, shown);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    const std::string path = joinPath({shown, name});
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(systemError("lstat", path, errno));
    }
    // A link's text is in its folder's entry, flushed with the folder.
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) continue;
    // The entry is reopened by name after fstatat. O_NOFOLLOW makes a link put in its place
    // meanwhile fail to open rather than be followed.
    const base::UniqueFd entry(::openat(folder, name.c_str(),
                                        (S_ISDIR(status.st_mode) ? kOpenFolder : O_RDONLY | O_NOFOLLOW | O_CLOEXEC)));
    if (!entry) return std::unexpected(systemError("open", path, errno));
    if (auto flushed = S_ISDIR(status.st_mode) ? flushFolderTree(entry.get(), path)
                                               : os::flushDescriptor(entry.get(), path);
        !flushed) {
      return flushed;
    }
  }
  // The folder itself is flushed only after everything below it, so the top folder is flushed
  // last.
  return os::flushDescriptor(folder, shown);
}

// Gives the owner write and search permission on the folder `name` of
// `parent` (read, to list it, too), without following a link there.
void openUp(int parent, const std::string& name, const struct stat& status) {
  // Nothing changes when the owner already has read, write and search.
  if ((status.st_mode & S_IRWXU) == S_IRWXU) return;
  // glibc and macOS refuse (rather than follow) a link with AT_SYMLINK_NOFOLLOW.
  ::fchmodat(parent, name.c_str(), (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
}

// next is recorded only while first is still a success, so the earliest error wins: if entries 2
// and 5 fail, entry 2's error is returned.
void keepFirst(Result<>& first, Result<> next) {
  if (first && !next) first = std::move(next);
}

Result<> removeEntry(int parent, const std::string& name, const std::string& shown);

Result<> emptyFolder(int folder, const std::string& shown) {
  auto names = namesIn(folder, shown);
  if (!names) return std::unexpected(names.error());
  Result<> outcome;
  for (const std::string& name : *names) keepFirst(outcome, removeEntry(folder, name, joinPath({shown, name})));
  return outcome;
}

Result<> removeEntry(int parent, const std::string& name, const std::string& shown) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry already gone counts as removed.
    if (errno == ENOENT) return {};
    return std::unexpected(systemError("lstat", shown, errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(systemError("unlink", shown, errno));
    }
    return {};
  }
  // Permissions are opened up before the folder is opened. Without read and search, opening and
  // listing would fail, and without write its entries could not be unlinked.
  openUp(parent, name, status);
  Result<> outcome;
  const base::UniqueFd folder(::openat(parent, name.c_str(), kOpenFolder));
  struct stat opened {};
  // A folder that cannot be opened still gets the rmdir below, and its open error is kept.
  if (!folder) {
    outcome = std::unexpected(systemError("open", shown, errno));
  } else if (::fstat(folder.get(), &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
    // Another folder took the name since it was looked at: not ours to empty.
    return std::unexpected(systemError("open", shown, ESTALE));
  } else {
    outcome = emptyFolder(folder.get(), shown);
  }
  // rmdir is tried even after emptying failed. A vanished folder counts as removed, and its error
  // is kept only if nothing failed before.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    keepFirst(outcome, std::unexpected(systemError("rmdir", shown, errno)));
  }
  return outcome;
}

}  // namespace

Result<> flushEachInTree(const std::string& path) {
  // O_NOFOLLOW and O_DIRECTORY make a link or file at `path` fail to open rather than be flushed.
  const base::UniqueFd top(::open(path.c_str(), kOpenFolder));
  if (!top) return std::unexpected(systemError("open", path, errno));
  return flushFolderTree(top.get(), path);
}

Result<> removeTree(const std::string& path) {
  const std::string parentPath = dirName(path);
  const base::UniqueFd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) {
    // With no parent folder, nothing is there to remove, which is success.
    if (errno == ENOENT) return {};
    return std::unexpected(systemError("open", parentPath, errno));
  }
  return removeEntry(parent.get(), baseName(path), path);
}

}  // namespace updater
