#include "updater/install/apply.h"

#include <sys/stat.h>

#include <cerrno>

#include "updater/release/artifact.h"
#include "updater/install/bundle.h"
#include "updater/install/candidate.h"
#include "updater/system/interrupt.h"
#include "updater/install/journal.h"
#include "updater/install/launch.h"
#include "updater/system/paths.h"
#include "updater/install/ready.h"
#include "updater/install/recover.h"
#include "updater/install/replace.h"
#include "updater/install/wait_old.h"

namespace updater {
namespace {

bool resultWritten(const job& work) {
  struct stat status {};
  return ::lstat(joinPath({work.Directory, "result.json"}).c_str(), &status) == 0;
}

// An interruption wins over the error of the step it cut short (a tool
// killed by it fails in its own words).
Result<> unlessInterrupted(Result<> outcome) {
  if (interrupted()) return fail(kInterruptedText);
  return outcome;
}

}  // namespace

Result<> apply(job& work) {
  SwapSteps steps = systemSwapSteps();
  steps.record = [&work](const journalRecord& record) { return writeJournal(work.Directory, record); };
  const RestartFn restart = [&work] {
    work.RestartedPID = restartOld(work.Plan.Original, work.Plan.SmokeUI).value_or(0);
  };

  // A run killed after it began moving bundles left its journal and no result.
  auto journal = readJournal(work.Directory);
  if (!journal) return std::unexpected(journal.error());
  if (*journal && !resultWritten(work)) return recoverInterrupted(work, **journal, restart, steps);

  if (auto verified = unlessInterrupted(
          verifyFile(work.Plan.Artifact, work.File.URL, work.File.SHA256, work.File.Size));
      !verified) {
    return verified;
  }
  if (auto valid = unlessInterrupted(validateCandidate(work)); !valid) return valid;
  // The destination may change while the application closes, so it is
  // checked after the wait. A check made just before the wait still holds when
  // nothing it read has changed since: that spares the tool run at the moment
  // the user waits with the application closed. Its outcome only counts after
  // the wait, as before.
  const DestinationSnapshot beforeWait = snapshotDestination(work.Plan.Destination);
  const bool validBeforeWait = validateDestination(work.Plan.Destination, {work.Release.Product}).has_value();
  if (auto exited = waitOld(work.Plan.PIDs); !exited) return exited;
  const bool unchanged = validBeforeWait && snapshotDestination(work.Plan.Destination) == beforeWait;
  if (auto destination = unchanged ? Result<>{} : unlessInterrupted(validateDestination(work.Plan.Destination,
                                                                                         {work.Release.Product}));
      !destination) {
    return destination;
  }
  // Only a confirmation written after the new version starts may count.
  if (auto removed = removeStaleReadyFile(readyFilePath(work)); !removed) return removed;
  return replace(
      work, [&work] { return launchNew(work); }, [&work] { return waitReady(work); }, restart, steps);
}

}  // namespace updater
