#include "updater/release/artifact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/unique_fd.h"
#include "updater/release/sha256.h"

namespace updater {
namespace {

constexpr std::string_view kMissingOrChanged = "Файл обновления отсутствует или изменился";

struct KindTest {
  bool fromEnd;              // read at 512 bytes before the end, else at the start
  std::string_view magic;
  std::string_view failure;
};

KindTest kindFor(std::string_view url) {
  const std::string_view tail = url.size() >= 4 ? url.substr(url.size() - 4) : url;
  if (tail == ".exe") return {false, "MZ", "Некорректный файл Windows"};
  if (tail == ".zip") return {false, std::string_view("PK\x03\x04", 4), "Некорректный архив обновления"};
  return {true, "koly", "Некорректный образ macOS"};
}

bool hasMagic(int fd, off_t size, const KindTest& kind) {
  const off_t offset = kind.fromEnd ? size - 512 : 0;
  char bytes[4] = {};
  std::size_t filled = 0;
  while (filled < kind.magic.size()) {
    const ssize_t n = ::pread(fd, bytes + filled, kind.magic.size() - filled, offset + static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a short read is a mismatch
    filled += static_cast<std::size_t>(n);
  }
  return std::string_view(bytes, filled) == kind.magic;
}

bool isRegularOfSize(const struct stat& status, std::int64_t size) {
  return S_ISREG(status.st_mode) && status.st_size == size;
}

}  // namespace

Result<> verifyFile(const std::string& path, const std::string& expectedUrl, const std::string& expectedSha256,
                    std::int64_t expectedSize) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !isRegularOfSize(status, expectedSize)) {
    return fail(std::string(kMissingOrChanged));
  }
  // Opened without following a link and without blocking on a pipe put in
  // its place since the look above; what was opened is looked at again.
  const base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(systemError("open", path, errno));
  if (::fstat(file.get(), &status) != 0 || !isRegularOfSize(status, expectedSize)) {
    return fail(std::string(kMissingOrChanged));
  }

  const auto digest = sha256Hex(file.get());
  if (!digest || *digest != expectedSha256) return fail("Проверка файла обновления не пройдена");

  const KindTest kind = kindFor(expectedUrl);
  if (!hasMagic(file.get(), status.st_size, kind)) return fail(std::string(kind.failure));
  return {};
}

}  // namespace updater
