#include "updater/system/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace updater {
namespace {

// A second name could be another user's way back to this file once checked,
// and a group or other write bit lets someone else rewrite it.
bool isTrustedFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1 &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::string> readSmallRegularFile(const std::string& path, std::size_t limit) {
  return readSmallRegularFileAt(AT_FDCWD, path, limit);
}

std::optional<std::string> readSmallRegularFileAt(int folder, const std::string& name, std::size_t limit) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !isTrustedFile(status)) {
    ::close(fd);
    return std::nullopt;
  }
  // One byte more than allowed tells a file that grew past the limit.
  std::string text(limit + 1, '\0');
  std::size_t filled = 0;
  bool failed = false;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed || filled > limit) return std::nullopt;
  text.resize(filled);
  return text;
}

}  // namespace updater
