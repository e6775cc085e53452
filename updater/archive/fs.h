#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "updater/system/error.h"

// File-system access of the archive unit. Everything below the extraction folder
// (or a staged bundle) is reached element by element from an open folder, never
// through a symbolic link, so that no write and no examination can be redirected.
namespace updater::archive {

// Opens folders below one root folder, element by element with O_NOFOLLOW, and
// keeps the last chain open: archives list neighbours together, so most entries
// reuse every folder of the one before.
class FolderCursor {
 public:
  // `rootPath` names `root` in error texts.
  FolderCursor(int root, std::string rootPath) : root_(root), rootPath_(std::move(rootPath)) {}

  struct Failure {
    int code;          // errno
    std::string path;  // the element that failed, as an absolute path
  };

  // The open folder `relative` (clean, "/"-separated, "" or "." for the root).
  // With `create`, missing folders are made with 0700. A symbolic link or a
  // non-folder on the way fails.
  std::expected<int, Failure> open(std::string_view relative, bool create);

  std::string absolute(std::string_view relative) const;

 private:
  int root_;
  std::string rootPath_;
  std::vector<std::pair<std::string, base::UniqueFd>> chain_;
};

// Reads up to `size` bytes, retrying short reads and interruptions; the count
// read (less than `size` only at the end), or -1 with errno set.
long readFully(int fd, char* buffer, size_t size);
// Writes all of `data`; false with errno set on failure.
bool writeFully(int fd, const char* data, size_t size);

}  // namespace updater::archive
