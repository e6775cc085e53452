#include "updater/install/ready.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "updater/system/interrupt.h"
#include "updater/system/json_input.h"
#include "updater/system/os.h"
#include "updater/system/paths.h"
#include "updater/system/settings.h"
#include "updater/system/small_file.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

enum class Seen { nothingYet, confirmed, refused };

bool confirmsVersion(const std::string& text, const std::string& releaseVersion) {
  const auto document = parseJson(text);
  std::string reported;
  return document && decodeObject(*document, {{"version", into(reported)}}) && reported == releaseVersion;
}

Seen look(const std::string& path, const std::string& releaseVersion) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(kMaxReadyFileBytes)) {
    return Seen::nothingYet;
  }
  const auto text = readSmallRegularFile(path, kMaxReadyFileBytes);
  return text && confirmsVersion(*text, releaseVersion) ? Seen::confirmed : Seen::refused;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string readyFilePath(const job& work) { return joinPath({work.Directory, "ready.json"}); }

Result<> waitForReadyFile(const std::string& path, const std::string& releaseVersion,
                          std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Watching starts before the first look, so a file that appears in between still wakes the wait.
  const Descriptor changes(os::folderChangeHandle(dirName(path)));
  for (;;) {
    if (interrupted()) return fail(kInterruptedText);
    const auto now = Clock::now();
    if (now >= deadline) return fail("Новая версия не подтвердила запуск за 60 секунд");
    switch (look(path, releaseVersion)) {
      case Seen::confirmed:
        return {};
      case Seen::refused:
        return fail("Новая версия вернула неверное подтверждение запуска");
      case Seen::nothingYet:
        break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd entries[2];
    nfds_t count = 0;
    if (changes.get() >= 0) entries[count++] = {changes.get(), POLLIN, 0};
    if (interruptHandle() >= 0) entries[count++] = {interruptHandle(), POLLIN, 0};
    ::poll(entries, count, static_cast<int>(std::min(left, std::chrono::milliseconds(kPollInterval)).count()));
    if (changes.get() >= 0) os::drainHandle(changes.get());
  }
}

Result<> waitReady(const job& work) {
  return waitForReadyFile(readyFilePath(work), work.Release.Version, buildSettings().readyTimeLimit);
}

bool readyFileConfirms(const std::string& path, const std::string& releaseVersion) {
  return look(path, releaseVersion) == Seen::confirmed;
}

Result<> removeStaleReadyFile(const std::string& path) {
  // unlink never follows a link: a link named "ready.json" goes, its target stays.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(systemError("unlink", path, errno));
  return {};
}

}  // namespace updater
