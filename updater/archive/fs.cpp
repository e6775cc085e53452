/*
 * Opens folders beneath a root descriptor one element at a time with openat and O_NOFOLLOW, so no
 * link on the way is followed. FolderCursor keeps the chain of descriptors from its last call and
 * reopens only the part of the next path that differs. readFully and writeFully loop over read and
 * write through short transfers and EINTR.
 */
#include "updater/archive/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/archive/paths.h"

namespace updater::archive {

std::string FolderCursor::absolute(std::string_view relative) const {
  if (relative.empty() || relative == ".") return rootPath_;
  return joinPath(rootPath_, relative);
}

std::expected<int, FolderCursor::Failure> FolderCursor::open(std::string_view relative, bool create) {
  // Empty and "." elements are dropped, so "a//./b" walks a then b.
  std::vector<std::string_view> elements;
  for (size_t start = 0; start < relative.size();) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const auto element = relative.substr(start, slash - start);
    if (!element.empty() && element != ".") elements.push_back(element);
    start = slash + 1;
  }

  size_t kept = 0;
  while (kept < elements.size() && kept < chain_.size() && chain_[kept].first == elements[kept]) ++kept;
  chain_.resize(kept);

  // Rebuilt so a failure names every element up to the failing one.
  std::string walked;
  for (size_t i = 0; i < kept; ++i) {
    if (i) walked += '/';
    walked += elements[i];
  }
  for (size_t i = kept; i < elements.size(); ++i) {
    if (i) walked += '/';
    walked += elements[i];
    const int parent = i == 0 ? root_ : chain_.back().second.get();
    const std::string name(elements[i]);
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing element is created; EEXIST from one made meanwhile is tolerated and the open
    // retried, which still fails on a link or a non-folder.
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(Failure{errno, absolute(walked)});
      fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return std::unexpected(Failure{errno, absolute(walked)});
    chain_.emplace_back(name, base::UniqueFd(fd));
  }
  // With no elements, the caller's root descriptor itself comes back.
  return chain_.empty() ? root_ : chain_.back().second.get();
}

long readFully(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file: the count so far is returned, short of `size`.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool writeFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace updater::archive
