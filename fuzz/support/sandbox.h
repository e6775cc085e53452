#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace quintark::fuzz {

// One private folder per fuzzing process, under $TMPDIR (its real path, so
// that no symbolic link lies on the way), removed when the process exits.
inline const std::string& sandbox() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quintark-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    std::string real = std::filesystem::canonical(pattern).string();
    static std::string removeAtExit;
    removeAtExit = real;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return real;
  }();
  return path;
}

// Writes `bytes` to `path` (replacing it) with `mode`; false on failure.
inline bool writeFile(const std::string& path, std::string_view bytes, mode_t mode = 0600) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == bytes.size() && ::fchmod(fd, mode) == 0;
  ::close(fd);
  return ok;
}

}  // namespace quintark::fuzz
