#include "updater/install/recover.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "base/os.h"
#include "updater/install/bundle_identity.h"
#include "updater/install/ready.h"
#include "updater/system/interrupt.h"
#include "updater/system/paths.h"

namespace updater {
namespace {

// Ends the new version the killed run started, if it still runs: the journal
// names it by identifier and start time, so a reused identifier is left alone.
// It is not this process's child; its exit is awaited, not reaped.
void stopRecordedProcess(const journalRecord& record) {
  if (record.Pid <= 0 || record.PidStart == 0) return;
  const auto pid = static_cast<pid_t>(record.Pid);
  if (base::os::processStartTime(pid) != record.PidStart) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (base::os::processStartTime(pid) == record.PidStart && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class InstallNames {
 public:
  explicit InstallNames(const job& work) : paths_{work.Plan.Destination, work.Candidate, work.Backup} {}
  const std::string& operator[](Place place) const { return paths_[place]; }
  PlaceIdentities scan() const {
    PlaceIdentities found;
    for (std::size_t i = 0; i < paths_.size(); ++i) found[i] = identityAt(paths_[i]);
    return found;
  }

 private:
  std::array<std::string, 3> paths_;
};

// Puts `front` (when there is one) at the destination and `side` (when there
// is one) at `sideName`, with the moves a swap and a rollback make. Anything
// found where a bundle must go that is neither of the two stops it with
// nothing moved by it.
Result<> settle(const InstallNames& names, const std::optional<BundleIdentity>& front,
                const std::optional<BundleIdentity>& side, Place sideName, const SwapSteps& steps) {
  PlaceIdentities found = names.scan();
  if (front) {
    const Place at = locate(*front, found);
    if (at == nowhere) return fail(ErrorCode::foldersChanged);
    if (at != destination) {
      const Place sideAt = side ? locate(*side, found) : nowhere;
      const bool strangerAtDestination = found[destination] && sideAt != destination;
      const bool strangerAtSideName = sideName != at && found[sideName] && sideAt != sideName;
      if (strangerAtDestination || strangerAtSideName) return fail(ErrorCode::foldersChanged);
      // The name neither the destination nor the front's: free whenever it is needed.
      const Place spare = static_cast<Place>(3 - destination - at);
      const Placement placed =
          bringToDestination(names[at], names[destination], names[sideName], names[spare], steps.rename, steps.exchange);
      if (placed.stage != PlacementStage::done) return placed.outcome;
      found = names.scan();
    }
  }
  if (side) {
    const Place at = locate(*side, found);
    if (at == nowhere) return fail(ErrorCode::foldersChanged);
    if (at != sideName) {
      if (found[sideName]) return fail(ErrorCode::foldersChanged);
      if (auto moved = steps.rename(names[at], names[sideName]); !moved) return moved;
    }
  }
  return {};
}

}  // namespace

Result<> recoverInterrupted(const job& work, const journalRecord& record, const RestartFn& restart,
                            const SwapSteps& steps) {
  const InstallNames names(work);
  const std::string folder = dirName(work.Plan.Destination);
  // The ready file was removed before the install record: one there now was
  // written by the new version, which runs only once swapped in.
  const bool keep = record.Step == "install" && locate(record.New, names.scan()) == destination &&
                    readyFileConfirms(work);
  if (keep) {
    const auto settled = settle(names, record.New, record.Previous, backup, steps);
    steps.syncFolder(folder);
    return settled;
  }

  stopRecordedProcess(record);
  journalRecord rollback = record;
  if (rollback.Cause.empty()) rollback.Cause = std::string(sentenceOf(ErrorCode::interrupted));
  // A run that got as far as the restart may have made it: never a second one.
  const bool restartDue = record.Step != "restart";
  if (restartDue) {
    rollback.Step = "rollback";
    (void)steps.record(rollback);
  }
  const auto settled = settle(names, record.Previous, record.New, candidate, steps);
  steps.syncFolder(folder);
  if (!settled) return fail(wrapAt(ErrorCode::previousKeptAt, work.Backup, settled.error()));
  if (restartDue) {
    // As in the rollback: no restart without its record, so never a second.
    rollback.Step = "restart";
    if (!steps.record(rollback)) {
      return fail(wrap(ErrorCode::restoredNotRestarted, verbatimError(rollback.Cause)));
    }
    restart();
  }
  return fail(wrap(ErrorCode::newVersionNotStarted, verbatimError(rollback.Cause)));
}

}  // namespace updater
