/*
 * Reports which regular file stands at a path, or that nothing does, from one lstat call whose
 * device, inode, size and modification time become a FileIdentity.
 */
#include "shell/export/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace quintark {

std::expected<std::optional<FileIdentity>, WindowError> regularFileIdentity(const std::filesystem::path& path) {
  struct stat status{};
  // lstat describes a symbolic link itself, so a link reaches the type check below and is refused
  // as not regular.
  if (::lstat(path.c_str(), &status) != 0) {
    // Only ENOENT means nothing is there; EACCES, ENOTDIR and every other error become
    // unavailable.
    if (errno == ENOENT) return std::optional<FileIdentity>{};
    return std::unexpected(WindowError::unavailable);
  }
  if ((status.st_mode & S_IFMT) != S_IFREG) return std::unexpected(WindowError::unavailable);
  return FileIdentity{
      static_cast<std::uint64_t>(status.st_dev),     static_cast<std::uint64_t>(status.st_ino),
      static_cast<std::int64_t>(status.st_size),     static_cast<std::int64_t>(status.st_mtim.tv_sec),
      static_cast<std::int64_t>(status.st_mtim.tv_nsec),
  };
}

}  // namespace quintark
