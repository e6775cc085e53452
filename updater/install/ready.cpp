/*
 * Waits for the started version to confirm itself by writing ready.json into the job folder. look
 * classifies the entry: absent, not a regular file or oversized is nothing yet; a readable file
 * reporting the release version confirms; anything else refuses. waitForReadyFile repeats look
 * until it confirms or refuses, an interruption arrives or the deadline passes, sleeping in poll
 * on a folder-change handle and the interrupt handle between looks. watchForReadyFile can open the
 * change handle early, for use through job::ReadyWatch.
 */
#include "updater/install/ready.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/unique_fd.h"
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

// Only "version" is read, and it must equal the release version exactly: "2.1" does not confirm
// "2.1.0".
bool confirmsVersion(const std::string& text, const std::string& releaseVersion) {
  const auto document = parseJson(text);
  std::string reported;
  return document && decodeObject(*document, {{"version", into(reported)}}) && reported == releaseVersion;
}

constexpr const char* kReadyName = "ready.json";

Seen look(int folder, const std::string& name, const std::string& releaseVersion) {
  struct stat status {};
  // Links are not followed, so a link named ready.json never counts; the size is checked before
  // reading, so an oversized file keeps the wait going.
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > static_cast<off_t>(kMaxReadyFileBytes)) {
    return Seen::nothingYet;
  }
  const auto text = readSmallRegularFileAt(folder, name, kMaxReadyFileBytes);
  // A file that cannot be read or parsed, or reports another version, refuses at once; the wait
  // does not look at it again.
  return text && confirmsVersion(*text, releaseVersion) ? Seen::confirmed : Seen::refused;
}

}  // namespace

std::string readyFilePath(const job& work) { return joinPath({work.Directory, "ready.json"}); }

Result<> waitForReadyFile(const std::string& path, const std::string& releaseVersion,
                          std::chrono::milliseconds limit) {
  // The folder handle exists only for this wait and is closed when it returns.
  const base::UniqueFd folder(::open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(systemError("open", dirName(path), errno));
  return waitForReadyFile(folder.get(), baseName(path), releaseVersion, limit);
}

Result<> waitForReadyFile(int folder, const std::string& name, const std::string& releaseVersion,
                          std::chrono::milliseconds limit, int changes) {
  const auto deadline = Clock::now() + limit;
  // Watching starts before the first look, so a file that appears in between still wakes the wait.
  const base::UniqueFd ownChanges(changes < 0 ? os::folderChangeHandle(folder) : -1);
  // A handle the caller passed stays the caller's; only one made here is closed on return.
  if (changes < 0) changes = ownChanges.get();
  for (;;) {
    if (interrupted()) return fail(ErrorCode::interrupted);
    const auto now = Clock::now();
    if (now >= deadline) return fail(ErrorCode::noConfirmation);
    switch (look(folder, name, releaseVersion)) {
      case Seen::confirmed:
        return {};
      case Seen::refused:
        return fail(ErrorCode::wrongConfirmation);
      case Seen::nothingYet:
        break;
    }
    // Rounded up so that 0.4 ms left becomes a 1 ms poll, not a 0 ms one that would spin; capped
    // at kPollInterval so the file is looked at again at least that often.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd entries[2];
    nfds_t count = 0;
    // Without a change handle the poll only waits on interruption, and with no handle at all it is
    // a plain timed sleep.
    if (changes >= 0) entries[count++] = {changes, POLLIN, 0};
    if (interruptHandle() >= 0) entries[count++] = {interruptHandle(), POLLIN, 0};
    ::poll(entries, count, static_cast<int>(std::min(left, std::chrono::milliseconds(kPollInterval)).count()));
    // Drained so that changes already reported do not wake the next poll at once.
    if (changes >= 0) os::drainHandle(changes);
  }
}

Result<> waitReady(const job& work) {
  // A watch made ahead of time is used when the job has one; otherwise the wait opens its own.
  return waitForReadyFile(work.folder(), kReadyName, work.Release.Version, buildSettings().readyTimeLimit,
                          work.ReadyWatch ? work.ReadyWatch->get() : -1);
}

std::shared_ptr<const base::UniqueFd> watchForReadyFile(const job& work) {
  return std::make_shared<const base::UniqueFd>(os::folderChangeHandle(work.folder()));
}

bool readyFileConfirms(const job& work) {
  return look(work.folder(), kReadyName, work.Release.Version) == Seen::confirmed;
}

Result<> removeStaleReadyFile(const job& work) {
  // unlink never follows a link: a link named "ready.json" goes, its target stays.
  if (::unlinkat(work.folder(), kReadyName, 0) != 0 && errno != ENOENT) {
    return std::unexpected(systemError("unlink", readyFilePath(work), errno));
  }
  return {};
}

}  // namespace updater
