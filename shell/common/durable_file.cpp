/*
 * Makes writes and new folders survive a power cut by putting content in a uniquely named ".part"
 * sibling, flushing it, renaming it over the target, and then flushing the folder that holds the
 * name. writeFileDurably works by path, while writeFileDurablyInOwnFolder does every step through
 * one folder descriptor that it has checked first. createFoldersDurably recurses up to the first
 * folder that exists and flushes each parent after its mkdir. Both writers rely on writeAll for
 * short writes and on flushOpenFolder to accept EINVAL.
 */
#include "shell/common/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "shell/common/os.h"
#include "shell/common/uuid.h"

namespace quintark {

namespace {

// Its length is passed to mkostemps as the suffix length, so the random characters stay in front
// of it.
constexpr const char* kPartSuffix = ".part";

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing from a non-empty buffer counts as failure, so the loop cannot
    // spin forever.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  // A bare name such as "cfg.json" has an empty parent, and "." makes the open target the working
  // directory.
  return path.parent_path().empty() ? "." : path.parent_path();
}

bool isFolder(const std::filesystem::path& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A file system that cannot flush a folder at all (EINVAL: some network and
// FUSE ones) keeps names as well as it can; refusing every write there would
// help no one.
bool flushOpenFolder(int folder) {
  return os::flushToDisk(folder) || errno == EINVAL;
}

}  // namespace

bool flushFolder(const std::filesystem::path& folder) {
  base::UniqueFd entries(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return entries && flushOpenFolder(entries.get());
}

bool createFoldersDurably(const std::filesystem::path& folder, mode_t mode) {
  if (isFolder(folder)) return true;
  const std::filesystem::path parent = folder.parent_path();
  // An empty parent (a relative path) or a parent equal to itself ("/") ends the walk without a
  // folder, which is a failure. For "/a/b" with "/a" missing: recurse to "/a", make it and flush
  // "/", then make "/a/b" and flush "/a".
  if (parent.empty() || parent == folder || !createFoldersDurably(parent, mode)) return false;
  // Another process may have made it in the meantime, so EEXIST counts as success when a folder is
  // there now.
  if (::mkdir(folder.c_str(), mode) != 0) return errno == EEXIST && isFolder(folder);
  // Without this a cut could take the folder back, and with it every file
  // written into it since, however durably.
  return flushFolder(parent);
}

bool writeFileDurably(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  // The folder is opened before anything is created, so a missing folder fails with no ".part"
  // left behind.
  base::UniqueFd folder(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;

  // For example "/d/cfg.json.XXXXXX.part". mkostemps rewrites the six X's in place, so partName
  // afterwards holds the real name used by rename and unlink.
  const std::string pattern = file.string() + ".XXXXXX" + kPartSuffix;
  std::vector<char> partName(pattern.begin(), pattern.end());
  partName.push_back('\0');
  base::UniqueFd part(::mkostemps(partName.data(), static_cast<int>(std::string_view(kPartSuffix).size()), O_CLOEXEC));
  if (!part) return false;
  // Content and mode are flushed together before the rename makes them visible. fchmod sets `mode`
  // exactly, without the umask.
  const bool written =
      writeAll(part.get(), bytes) && ::fchmod(part.get(), mode) == 0 && os::flushToDisk(part.get());
  part.reset();
  if (!written || ::rename(partName.data(), file.c_str()) != 0) {
    ::unlink(partName.data());
    return false;
  }
  return flushOpenFolder(folder.get());
}

bool writeFileDurablyInOwnFolder(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  const std::string name = file.filename().string();
  // A path like "/d/" has an empty filename, and "." or ".." would make the rename target the
  // folder itself or its parent.
  if (name.empty() || name == "." || name == "..") return false;
  base::UniqueFd folder(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status{};
  // The checks use fstat on the opened descriptor, so they apply to the same folder that every
  // later step goes through.
  if (!folder || ::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  // Unique, so two writers never share one; made exclusively, never through a link.
  const std::string partName = name + "." + newUuidString() + kPartSuffix;
  base::UniqueFd part(
      ::openat(folder.get(), partName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!part) return false;
  const bool written =
      writeAll(part.get(), bytes) && ::fchmod(part.get(), mode) == 0 && os::flushToDisk(part.get());
  part.reset();
  // Both names are resolved in the same checked folder, never through the path again.
  if (!written || ::renameat(folder.get(), partName.c_str(), folder.get(), name.c_str()) != 0) {
    ::unlinkat(folder.get(), partName.c_str(), 0);
    return false;
  }
  return flushOpenFolder(folder.get());
}

}  // namespace quintark
