/*
 * Carries out the file-system steps of saving an export with POSIX calls. A private staging
 * directory is named after this process, the staged file is sealed through its own descriptor, and
 * then it is placed by a no-replace move or a rename. Both folders are then flushed. Staging
 * folders whose owning process is gone are cleared by reading the owner back from their names.
 */
#include "shell/export/export_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "shell/common/durable_file.h"
#include "shell/common/os.h"
#include "shell/common/uuid.h"
#include "shell/export/staging_name.h"

namespace quintark {

std::expected<std::filesystem::path, WindowError> createStagingDirectory(const std::filesystem::path& parent) {
  std::filesystem::path directory;
  try {
    // The name combines a fresh UUID with this process's identity, which stagingDirectoryOwner
    // reads back during cleanup.
    directory = parent / stagingDirectoryName(newUuidString(), thisProcess());
  } catch (const std::exception&) {  // no randomness available
    return std::unexpected(WindowError::unavailable);
  }
  // mkdir fails when the name already exists, so an existing folder is never reused; the umask can
  // only narrow 0700.
  if (::mkdir(directory.c_str(), 0700) != 0) return std::unexpected(WindowError::unavailable);
  return directory;
}

bool sealStagedFile(const std::filesystem::path& stagedFile) {
  // O_NOFOLLOW refuses a link in the staged file's place and O_NONBLOCK keeps open from waiting on
  // a FIFO; the regular-file check below rejects anything else.
  base::UniqueFd file(::open(stagedFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return false;
  struct stat status{};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // Mode and flush both go through the checked descriptor, so they reach that file and not
  // whatever the name points to later.
  return ::fchmod(file.get(), 0600) == 0 && os::flushToDisk(file.get());
}

bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int error = os::renameWithoutReplacing(from, to);
  if (error == 0) return true;
  // Some file systems refuse the flag; a hard link also fails when anything
  // (even a dangling link) is at the destination, and never replaces it.
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
    // errno carries the rename's own error to the caller for any failure other than an unsupported
    // flag.
    errno = error;
    return false;
  }
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());  // a leftover name inside the staging directory goes with it
  // True once the link exists, whether or not the unlink succeeded.
  return true;
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // std::rename swaps the entry at `to` in one step; it fails rather than copies across file
  // systems.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool flushPlacement(const std::filesystem::path& stagingDirectory, const std::filesystem::path& destinationFolder) {
  // The staging folder comes first; && skips the destination's flush when it fails.
  return flushFolder(stagingDirectory) && flushFolder(destinationFolder);
}

void removeStagingDirectory(const std::filesystem::path& directory) {
  std::error_code ignored;
  // The error_code overload keeps failures from throwing.
  std::filesystem::remove_all(directory, ignored);
}

void removeAbandonedStagingDirectories(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  std::vector<std::filesystem::path> abandoned;
  for (const std::filesystem::directory_entry& entry : entries) {
    // Entries whose names do not parse as staging names are skipped, and so are this process's own
    // folders.
    const std::optional<ProcessIdentity> owner = stagingDirectoryOwner(entry.path().filename().string());
    if (!owner || owner == thisProcess()) continue;
    struct stat status{};
    // lstat does not follow links, so a link to a directory is not taken for one; folders of other
    // users are left alone.
    if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
      continue;
    // Collected first and removed after the loop, so the folder is not changed while it is being
    // iterated.
    if (processIsGone(*owner)) abandoned.push_back(entry.path());
  }
  // remove_all takes a link that has taken a folder's place since as the link itself.
  for (const std::filesystem::path& directory : abandoned) removeStagingDirectory(directory);
}

}  // namespace quintark
