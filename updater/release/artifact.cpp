/*
 * Checks a downloaded artifact against its expected size, SHA-256 digest and kind. The file is
 * checked by lstat, opened without following links, and checked again through the descriptor. It
 * is then hashed and probed through that same descriptor, so every test after the open applies to
 * one file.
 */
#include "updater/release/artifact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "updater/release/sha256.h"

namespace updater {
namespace {

struct KindTest {
  bool fromEnd;              // read at 512 bytes before the end, else at the start
  std::string_view magic;
  ErrorCode failure;
};

// The URL's last four characters pick the test; any ending other than ".exe" or ".zip" gets the
// disk image test, read near the end.
KindTest kindFor(std::string_view url) {
  const std::string_view tail = url.size() >= 4 ? url.substr(url.size() - 4) : url;
  if (tail == ".exe") return {false, "MZ", ErrorCode::badWindowsProgram};
  if (tail == ".zip") return {false, std::string_view("PK\x03\x04", 4), ErrorCode::badUpdateArchive};
  return {true, "koly", ErrorCode::badDiskImage};
}

bool hasMagic(int fd, off_t size, const KindTest& kind) {
  // For a file under 512 bytes the offset is negative, pread fails, and the test fails.
  const off_t offset = kind.fromEnd ? size - 512 : 0;
  char bytes[4] = {};
  std::size_t filled = 0;
  // Reads repeat until all magic bytes arrive, retrying on EINTR; the buffer holds four bytes, the
  // longest magic.
  while (filled < kind.magic.size()) {
    const ssize_t n = ::pread(fd, bytes + filled, kind.magic.size() - filled, offset + static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a short read is a mismatch
    filled += static_cast<std::size_t>(n);
  }
  return std::string_view(bytes, filled) == kind.magic;
}

// Closes the descriptor on every return path of verifyFile; copying is deleted so the descriptor
// is closed only once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool isRegularOfSize(const struct stat& status, std::int64_t size) {
  return S_ISREG(status.st_mode) && status.st_size == size;
}

}  // namespace

Result<> verifyFile(const std::string& path, const std::string& expectedUrl, const std::string& expectedSha256,
                    std::int64_t expectedSize) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !isRegularOfSize(status, expectedSize)) {
    return fail(ErrorCode::artifactMissingOrChanged);
  }
  // Opened without following a link and without blocking on a pipe put in
  // its place since the look above; what was opened is looked at again.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(systemError("open", path, errno));
  if (::fstat(file.get(), &status) != 0 || !isRegularOfSize(status, expectedSize)) {
    return fail(ErrorCode::artifactMissingOrChanged);
  }

  const auto digest = sha256Hex(file.get());
  // The digest must equal the expected hex text exactly, letter case included.
  if (!digest || *digest != expectedSha256) return fail(ErrorCode::artifactDigestMismatch);

  const KindTest kind = kindFor(expectedUrl);
  if (!hasMagic(file.get(), status.st_size, kind)) return fail(kind.failure);
  return {};
}

}  // namespace updater
