#include "updater/install/replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/os.h"
#include "updater/system/interrupt.h"
#include "updater/system/paths.h"

namespace updater {
namespace {

bool exchanged(const Result<os::Exchange>& outcome) { return outcome && *outcome == os::Exchange::done; }

// Moves the candidate to the destination, parking the installed bundle at
// Backup. The end states and messages are those of two renames; the exchange
// only takes away the moment with nothing at the destination.
Result<> swapIn(const job& work, bool hadPrevious, const SwapSteps& steps) {
  const std::string& destination = work.Plan.Destination;
  const Placement placed =
      bringToDestination(work.Candidate, destination, work.Backup, work.Backup, steps.rename, steps.exchange);
  switch (placed.stage) {
    case PlacementStage::done:
      return {};
    case PlacementStage::nothingMoved:
      // A missing candidate is the install that failed (nothing was parked);
      // anything else kept the previous version from being parked.
      if (!hadPrevious || !identityAt(work.Candidate)) return placed.outcome;
      return fail(wrap(ErrorCode::previousNotSaved, placed.outcome.error()));
    case PlacementStage::frontPlaced:
      // Exchanged, but the previous version could not take the backup's name:
      // back to the start where the exchange allows.
      if (exchanged(steps.exchange(work.Candidate, destination))) {
        return fail(wrap(ErrorCode::previousNotSaved, placed.outcome.error()));
      }
      return fail(wrapAt(ErrorCode::applicationKeptAt, work.Candidate, placed.outcome.error()));
    case PlacementStage::destinationEmpty:
      if (auto restored = steps.rename(work.Backup, destination); !restored) {
        return fail(wrapAt(ErrorCode::applicationKeptAt, work.Backup, restored.error()));
      }
      return placed.outcome;
  }
  return placed.outcome;
}

// Moves the new bundle back to Candidate and the previous one to the
// destination (with an exchange: first they trade places, then the new one
// takes the candidate's name).
Result<> swapBack(const job& work, bool hadPrevious, const SwapSteps& steps) {
  const std::string& destination = work.Plan.Destination;
  if (!hadPrevious) {
    if (auto aside = steps.rename(destination, work.Candidate); !aside) {
      return fail(wrapAt(ErrorCode::previousKeptAt, work.Backup, aside.error()));
    }
    return {};
  }
  // Something at the candidate's name would stop the second move: refuse
  // before anything moves, as the plain renames would.
  if (identityAt(work.Candidate)) {
    return fail(
        wrapAt(ErrorCode::previousKeptAt, work.Backup, systemError("rename " + destination, work.Candidate, EEXIST)));
  }
  const Placement placed =
      bringToDestination(work.Backup, destination, work.Candidate, work.Candidate, steps.rename, steps.exchange);
  if (placed.stage == PlacementStage::frontPlaced) {
    // Back to where the failed step began, as a failed rename leaves it.
    const bool back = exchanged(steps.exchange(work.Backup, destination));
    return fail(wrapAt(ErrorCode::previousKeptAt, back ? work.Backup : destination, placed.outcome.error()));
  }
  if (placed.stage != PlacementStage::done) {
    return fail(wrapAt(ErrorCode::previousKeptAt, work.Backup, placed.outcome.error()));
  }
  return {};
}

// Lets the new version run once it is in place, and confirms it. Between the
// old version's exit and the new one's start only what a recovery needs is
// flushed (the install record, before anything moves); the swap's names are
// flushed while the new version starts, before anything can confirm it.
Result<> runConfirmed(const job& work, child& started, const HealthyFn& healthy, const SwapSteps& steps) {
  if (interrupted()) return fail(ErrorCode::interrupted);
  auto ran = started.run();
  steps.syncFolder(dirName(work.Plan.Destination));
  if (!ran) return ran;
  if (auto confirmed = healthy(); !confirmed) return confirmed;
  return started.release();
}

Result<> rollBack(const job& work, bool hadPrevious, child* started, const RestartFn& restart,
                  const SwapSteps& steps, journalRecord& record, const Error& cause) {
  record.Step = "rollback";
  record.Cause = cause.text();
  // The moves below matter more than their record: they go ahead without it
  // (a recovery finds the bundles by what they are).
  (void)steps.record(record);
  if (started != nullptr) {
    if (auto stopped = started->stop(); !stopped) {
      return fail(wrapAt(ErrorCode::closeNewVersion, work.Backup, stopped.error()));
    }
  }
  const auto moved = swapBack(work, hadPrevious, steps);
  steps.syncFolder(dirName(work.Plan.Destination));
  if (!moved) return std::unexpected(moved.error());
  // Recorded before it happens, so that a recovery never restarts it twice;
  // unrecorded, it is left to the recovery, which restarts it once.
  record.Step = "restart";
  if (!steps.record(record)) return fail(wrap(ErrorCode::restoredNotRestarted, cause));
  restart();
  return fail(wrap(ErrorCode::newVersionNotStarted, cause));
}

}  // namespace

Result<> renameSystem(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return fail(verbatimError("rename " + from + " " + to + ": " + std::strerror(errno)));
  }
  return {};
}

SwapSteps systemSwapSteps() {
  return {&renameSystem, &os::exchangePaths, [](const journalRecord&) -> Result<> { return {}; },
          [](const std::string& folder) { (void)os::syncFolder(folder); },
          [](const std::string& path) { return identityAt(path); }};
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
    return fail(ErrorCode::backupExists);
  }
  bool hadPrevious = true;
  if (::lstat(work.Plan.Destination.c_str(), &status) != 0) {
    if (errno != ENOENT) return std::unexpected(systemError("lstat", work.Plan.Destination, errno));
    hadPrevious = false;
  }

  if (interrupted()) return fail(ErrorCode::interrupted);
  // The new version exists before anything moves, held back from running, so
  // that the record below names it: a recovery can always find it.
  auto launched = launch();
  std::unique_ptr<child> started = launched ? std::move(*launched) : nullptr;

  journalRecord record;
  record.Step = "install";
  record.New = steps.identify(work.Candidate).value_or(BundleIdentity{});
  if (hadPrevious) record.Previous = steps.identify(work.Plan.Destination).value_or(BundleIdentity{});
  if (started) {
    record.Pid = started->processId();
    record.PidStart = started->processStart();
  }
  // Nothing moves unless a killed run could be recovered from.
  if (auto recorded = steps.record(record); !recorded) return recorded;
  if (interrupted()) return fail(ErrorCode::interrupted);

  const auto installed = swapIn(work, hadPrevious, steps);
  if (!installed) {
    steps.syncFolder(dirName(work.Plan.Destination));
    return installed;
  }

  auto outcome = started ? runConfirmed(work, *started, healthy, steps) : Result<>(std::unexpected(launched.error()));
  if (outcome) return {};
  return rollBack(work, hadPrevious, started.get(), restart, steps, record, outcome.error());
}

}  // namespace updater
