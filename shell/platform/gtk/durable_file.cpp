/*
 * Builds a unique ".part" name beside the target, writes, chmods and fsyncs it, renames it over
 * the target, then fsyncs the folder. UniqueFd closes both descriptors on every return path.
 */
#include "shell/platform/gtk/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/common/unique_fd.h"

namespace quintark::platform::gtk {

namespace {

constexpr const char* kPartSuffix = ".part";

// One write may take fewer bytes than asked, so this loops until all are written. EINTR retries,
// while an error or a zero-byte write fails.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

bool writeFileDurably(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  // A bare name such as "a.txt" has an empty parent path, so the working directory is opened
  // instead.
  const std::filesystem::path folderPath = file.parent_path().empty() ? "." : file.parent_path();
  UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The folder is opened before the part is created, so a missing folder fails without leaving any
  // file behind.
  if (!folder) return false;

  const std::string pattern = file.string() + ".XXXXXX" + kPartSuffix;
  std::vector<char> partName(pattern.begin(), pattern.end());
  partName.push_back('\0');
  // The suffix length, 5 for ".part", tells mkostemps to replace only the six X's before it. For
  // example, "x.json.XXXXXX.part" might become "x.json.a1B2c3.part".
  UniqueFd part(::mkostemps(partName.data(), static_cast<int>(std::string_view(kPartSuffix).size()), O_CLOEXEC));
  if (!part) return false;
  const bool written = writeAll(part.get(), bytes) && ::fchmod(part.get(), mode) == 0 && ::fsync(part.get()) == 0;
  // The part is closed before the rename whether or not the writes succeeded.
  part.reset();
  if (!written || ::rename(partName.data(), file.c_str()) != 0) {
    ::unlink(partName.data());
    return false;
  }
  return ::fsync(folder.get()) == 0;
}

}  // namespace quintark::platform::gtk
