/*
 * Polls the job directory for the new version's ready file until the file confirms the release
 * version, contradicts it, or the time limit passes.
 */
#include "updater/ready.h"

#include <sys/stat.h>

#include <optional>
#include <thread>

#include "updater/json_input.h"
#include "updater/paths.h"
#include "updater/small_file.h"

namespace updater {
namespace {

enum class Seen { nothingYet, confirmed, refused };

bool confirmsVersion(const std::string& text, const std::string& releaseVersion) {
  const auto document = parseJson(text);
  std::string reported;
  return document && decodeObject(*document, {{"version", into(reported)}}) && reported == releaseVersion;
}

Seen look(const std::string& path, const std::string& releaseVersion) {
  struct stat status {};
  // A missing path, a link, a non-regular entry or one over the size cap counts as not yet
  // written, so the wait goes on.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(kMaxReadyFileBytes)) {
    return Seen::nothingYet;
  }
  const auto text = readSmallRegularFile(path, kMaxReadyFileBytes);
  // A regular file that cannot be read or parsed, or whose "version" differs, ends the wait as a
  // refusal.
  return text && confirmsVersion(*text, releaseVersion) ? Seen::confirmed : Seen::refused;
}

}  // namespace

Result<> waitForReadyFile(const std::string& path, const std::string& releaseVersion,
                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The deadline is checked before each look, so a zero limit fails without reading the file.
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
