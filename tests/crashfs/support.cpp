/*
 * Implements the file steps that the crash file system tests build on, plus tree, which snapshots
 * a folder for comparison. Each step throws runtime_error with the path and strerror(errno) when a
 * call fails. writeFile creates or truncates, writes in one call and fsyncs only when asked. flush
 * opens any path read-only, so it works on folders too. tree reads a whole hierarchy into a sorted
 * map, so two snapshots compare with ==.
 */
#include "tests/crashfs/support.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quintark::testing {

namespace {

// Must run right after the failing call, before anything else can change errno.
std::runtime_error failure(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

void writeAll(int fd, const std::string& content, const std::string& path) {
  // A single write call must take the whole content; a short write throws the same way an error
  // does.
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) throw failure("write " + path);
}

}  // namespace

void writeFile(const std::string& path, const std::string& content, bool flushIt) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw failure("open " + path);
  writeAll(fd, content, path);
  // fsync runs on this file's own descriptor before close, so the flag makes the data durable.
  if (flushIt && ::fsync(fd) != 0) throw failure("fsync " + path);
  ::close(fd);
}

void appendFile(const std::string& path, const std::string& content) {
  // Without O_CREAT, the file must already exist.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) throw failure("open " + path);
  writeAll(fd, content, path);
  ::close(fd);
}

void flush(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failure("open " + path);
  // The descriptor is closed before the result is checked, so a failing fsync does not leave it
  // open.
  const int result = ::fsync(fd);
  ::close(fd);
  if (result != 0) throw failure("fsync " + path);
}

void renameWith(const std::string& from, const std::string& to, unsigned flags) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) throw failure("renameat2 " + from);
}

std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Keys are paths relative to root, such as "d/a"; std::map keeps them sorted.
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    // This is checked before is_directory, which follows links, so a link to a folder is recorded
    // as a link.
    if (entry.is_symlink()) {
      entries[relative] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[relative] = "<folder>";
    } else if (entry.is_fifo()) {
      entries[relative] = "<fifo>";
    } else {
      // Anything else is read as a binary file, so an empty file maps to "".
      std::ifstream file(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << file.rdbuf();
      entries[relative] = content.str();
    }
  }
  return entries;
}

}  // namespace quintark::testing
