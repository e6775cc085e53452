#include "updater/ready.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "updater/json_input.h"
#include "updater/paths.h"

namespace updater {
namespace {

enum class Seen { nothingYet, confirmed, refused };

std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxReadyFileBytes + 1, '\0');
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
  if (failed || filled > static_cast<std::size_t>(kMaxReadyFileBytes)) return std::nullopt;
  text.resize(filled);
  return text;
}

bool confirmsVersion(const std::string& text, const std::string& releaseVersion) {
  const auto document = parseJson(text);
  std::string reported;
  return document && decodeObject(*document, {{"version", into(reported)}}) && reported == releaseVersion;
}

Seen look(const std::string& path, const std::string& releaseVersion) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxReadyFileBytes) {
    return Seen::nothingYet;
  }
  const auto text = readSmallFile(path);
  return text && confirmsVersion(*text, releaseVersion) ? Seen::confirmed : Seen::refused;
}

}  // namespace

Result<> waitForReadyFile(const std::string& path, const std::string& releaseVersion,
                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("Новая версия не подтвердила запуск за 60 секунд");
    switch (look(path, releaseVersion)) {
      case Seen::confirmed:
        return {};
      case Seen::refused:
        return fail("Новая версия вернула неверное подтверждение запуска");
      case Seen::nothingYet:
        break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

Result<> waitReady(const job& work) {
  return waitForReadyFile(joinPath({work.Directory, "ready.json"}), work.Release.Version, kReadyTimeLimit);
}

}  // namespace updater
