#include "updater/install/replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "updater/system/paths.h"

namespace updater {
namespace {

Error withPath(std::string_view sentence, const std::string& path, const Error& cause) {
  return Error{std::string(sentence) + path + ": " + cause.text};
}

bool exchanged(const Result<os::Exchange>& outcome) { return outcome && *outcome == os::Exchange::done; }

// Moves the candidate to the destination, parking the installed bundle at
// Backup. The end states and messages are those of two renames; the exchange
// only takes away the moment with nothing at the destination.
Result<> swapIn(const job& work, bool hadPrevious, const SwapSteps& steps) {
  if (hadPrevious) {
    const auto swapped = steps.exchange(work.Candidate, work.Plan.Destination);
    if (!swapped) {
      // A missing candidate is the install that failed (nothing was parked);
      // anything else kept the previous version from being parked.
      if (!identityAt(work.Candidate)) return std::unexpected(swapped.error());
      return std::unexpected(wrap("Не удалось сохранить предыдущую версию", swapped.error()));
    }
    if (*swapped == os::Exchange::done) {
      // Destination holds the new bundle, Candidate the previous one.
      if (auto parked = steps.rename(work.Candidate, work.Backup); !parked) {
        if (exchanged(steps.exchange(work.Candidate, work.Plan.Destination))) {
          return std::unexpected(wrap("Не удалось сохранить предыдущую версию", parked.error()));
        }
        return std::unexpected(withPath("Приложение сохранено в ", work.Candidate, parked.error()));
      }
      return {};
    }
    if (auto parked = steps.rename(work.Plan.Destination, work.Backup); !parked) {
      return std::unexpected(wrap("Не удалось сохранить предыдущую версию", parked.error()));
    }
  }
  if (auto installed = steps.rename(work.Candidate, work.Plan.Destination); !installed) {
    if (!hadPrevious) return installed;
    if (auto restored = steps.rename(work.Backup, work.Plan.Destination); !restored) {
      return std::unexpected(withPath("Приложение сохранено в ", work.Backup, restored.error()));
    }
    return installed;
  }
  return {};
}

// Moves the new bundle back to Candidate and the previous one to the
// destination (with an exchange: first they trade places, then the new one
// takes the candidate's name).
Result<> swapBack(const job& work, bool hadPrevious, const SwapSteps& steps) {
  // Something at the candidate's name would stop the second move; the plain
  // renames then fail first, with nothing moved, as they always did.
  if (hadPrevious && !identityAt(work.Candidate)) {
    const auto swapped = steps.exchange(work.Backup, work.Plan.Destination);
    if (!swapped) return std::unexpected(withPath("Предыдущая версия сохранена в ", work.Backup, swapped.error()));
    if (*swapped == os::Exchange::done) {
      if (auto aside = steps.rename(work.Backup, work.Candidate); !aside) {
        // Back to where the failed step began, as a failed rename leaves it.
        const bool back = exchanged(steps.exchange(work.Backup, work.Plan.Destination));
        return std::unexpected(
            withPath("Предыдущая версия сохранена в ", back ? work.Backup : work.Plan.Destination, aside.error()));
      }
      return {};
    }
  }
  if (auto aside = steps.rename(work.Plan.Destination, work.Candidate); !aside) {
    return std::unexpected(withPath("Предыдущая версия сохранена в ", work.Backup, aside.error()));
  }
  if (hadPrevious) {
    if (auto restored = steps.rename(work.Backup, work.Plan.Destination); !restored) {
      return std::unexpected(withPath("Предыдущая версия сохранена в ", work.Backup, restored.error()));
    }
  }
  return {};
}

// Starts the new version and confirms it; the child, when one was started,
// is returned for the rollback to stop.
Result<> startConfirmed(const LaunchFn& launch, const HealthyFn& healthy, const SwapSteps& steps,
                        journalRecord& record, std::unique_ptr<child>& started) {
  auto launched = launch();
  if (!launched) return std::unexpected(launched.error());
  started = std::move(*launched);
  record.Step = "wait";
  record.Pid = started->processId();
  record.PidStart = os::processStartTime(started->processId()).value_or(0);
  (void)steps.record(record);  // unrecorded, a recovery stops nothing but still rolls back
  if (auto confirmed = healthy(); !confirmed) return confirmed;
  return started->release();
}

Result<> rollBack(const job& work, bool hadPrevious, child* started, const RestartFn& restart,
                  const SwapSteps& steps, journalRecord& record, const Error& cause) {
  record.Step = "rollback";
  record.Cause = cause.text;
  (void)steps.record(record);  // the moves below matter more than their record
  if (started != nullptr) {
    if (auto stopped = started->stop(); !stopped) {
      return std::unexpected(withPath("Закройте новую версию; предыдущая сохранена в ", work.Backup, stopped.error()));
    }
  }
  const auto moved = swapBack(work, hadPrevious, steps);
  steps.syncFolder(dirName(work.Plan.Destination));
  if (!moved) return std::unexpected(moved.error());
  record.Step = "restart";
  (void)steps.record(record);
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

SwapSteps systemSwapSteps() {
  return {&renameSystem, &os::exchangePaths, [](const journalRecord&) -> Result<> { return {}; },
          [](const std::string& folder) { (void)os::syncFolder(folder); }};
}

Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart) {
  return replace(work, launch, healthy, restart, systemSwapSteps());
}

Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart,
                 const RenameFn& renamePath) {
  SwapSteps steps = systemSwapSteps();
  steps.rename = renamePath;
  steps.exchange = [](const std::string&, const std::string&) -> Result<os::Exchange> {
    return os::Exchange::unsupported;
  };
  return replace(work, launch, healthy, restart, steps);
}

Result<> replace(const job& work, const LaunchFn& launch, const HealthyFn& healthy, const RestartFn& restart,
                 const SwapSteps& steps) {
  struct stat status {};
  if (::lstat(work.Backup.c_str(), &status) == 0 || errno != ENOENT) {
    return fail("Предыдущая версия с этим именем уже существует");
  }
  bool hadPrevious = true;
  if (::lstat(work.Plan.Destination.c_str(), &status) != 0) {
    if (errno != ENOENT) return std::unexpected(systemError("lstat", work.Plan.Destination, errno));
    hadPrevious = false;
  }

  journalRecord record;
  record.Step = "install";
  record.New = identityAt(work.Candidate).value_or(BundleIdentity{});
  if (hadPrevious) record.Previous = identityAt(work.Plan.Destination).value_or(BundleIdentity{});
  // Nothing moves unless a killed run could be recovered from.
  if (auto recorded = steps.record(record); !recorded) return recorded;

  const auto installed = swapIn(work, hadPrevious, steps);
  steps.syncFolder(dirName(work.Plan.Destination));
  if (!installed) return installed;

  record.Step = "start";
  (void)steps.record(record);
  std::unique_ptr<child> started;
  auto outcome = startConfirmed(launch, healthy, steps, record, started);
  if (outcome) return {};
  return rollBack(work, hadPrevious, started.get(), restart, steps, record, outcome.error());
}

}  // namespace updater
