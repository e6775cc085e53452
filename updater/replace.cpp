/*
 * Swaps a candidate bundle into the destination by renames, starts and confirms it, and undoes the
 * swap when a step fails. replace parks the installed bundle at Backup, moves Candidate to
 * Destination, then runs startConfirmed. On failure, rollBack stops whatever was started, moves
 * the new bundle back to Candidate, returns the previous one and calls restart. Every move in both
 * the swap and the rollback goes through the one RenameFn passed in.
 */
#include "updater/replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace updater {
namespace {

Error withBackup(std::string_view sentence, const std::string& backup, const Error& cause) {
  return Error{std::string(sentence) + backup + ": " + cause.text};
}

// Starts the new version and confirms it; the child, when one was started,
// is returned for the rollback to stop.
Result<> startConfirmed(const LaunchFn& launch, const HealthyFn& healthy, std::unique_ptr<child>& started) {
  auto launched = launch();
  if (!launched) return std::unexpected(launched.error());
  // Stored before the health check, so that a failed check or release still leaves rollBack a
  // child to stop.
  started = std::move(*launched);
  if (auto confirmed = healthy(); !confirmed) return confirmed;
  return started->release();
}

Result<> rollBack(const job& work, bool hadPrevious, child* started, const RestartFn& restart,
                  const RenameFn& renamePath, const Error& cause) {
  if (started != nullptr) {
    if (auto stopped = started->stop(); !stopped) {
      return std::unexpected(withBackup("Закройте новую версию; предыдущая сохранена в ", work.Backup, stopped.error()));
    }
  }
  // The new bundle leaves Destination first, so the restore of Backup does not land on it.
  if (auto aside = renamePath(work.Plan.Destination, work.Candidate); !aside) {
    return std::unexpected(withBackup("Предыдущая версия сохранена в ", work.Backup, aside.error()));
  }
  if (hadPrevious) {
    if (auto restored = renamePath(work.Backup, work.Plan.Destination); !restored) {
      return std::unexpected(withBackup("Предыдущая версия сохранена в ", work.Backup, restored.error()));
    }
  }
  restart();
  return std::unexpected(wrap("Новая версия не запустилась; восстановлена предыдущая", cause));
}

}  // namespace

Result<> renameSystem(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(Error{"rename " + from + " " + to + ": " + std::strerror(errno)});
  }
  return {};
}

Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart) {
  return replace(work, launch, healthy, restart, &renameSystem);
}

Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart,
                 const RenameFn& renamePath) {
  struct stat status {};
  // Anything but ENOENT refuses, so a leftover Backup is never touched and one that cannot be
  // checked is not assumed absent.
  if (::lstat(work.Backup.c_str(), &status) == 0 || errno != ENOENT) {
    return fail("Предыдущая версия с этим именем уже существует");
  }
  bool hadPrevious = true;
  // lstat does not follow links, so a dangling link at Destination counts as a previous version
  // and is parked.
  if (::lstat(work.Plan.Destination.c_str(), &status) != 0) {
    if (errno != ENOENT) return std::unexpected(systemError("lstat", work.Plan.Destination, errno));
    hadPrevious = false;
  }

  if (hadPrevious) {
    if (auto parked = renamePath(work.Plan.Destination, work.Backup); !parked) {
      return std::unexpected(wrap("Не удалось сохранить предыдущую версию", parked.error()));
    }
  }
  if (auto installed = renamePath(work.Candidate, work.Plan.Destination); !installed) {
    // With nothing parked there is nothing to restore; otherwise the previous bundle goes back and
    // the install error is still returned.
    if (!hadPrevious) return installed;
    if (auto restored = renamePath(work.Backup, work.Plan.Destination); !restored) {
      return std::unexpected(withBackup("Приложение сохранено в ", work.Backup, restored.error()));
    }
    return installed;
  }

  std::unique_ptr<child> started;
  auto outcome = startConfirmed(launch, healthy, started);
  if (outcome) return {};
  return rollBack(work, hadPrevious, started.get(), restart, renamePath, outcome.error());
}

}  // namespace updater
