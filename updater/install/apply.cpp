#include "updater/install/apply.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>

#include "updater/install/bundle.h"
#include "updater/install/bundle_identity.h"
#include "updater/install/candidate.h"
#include "updater/install/job_files.h"
#include "updater/install/journal.h"
#include "updater/install/launch.h"
#include "updater/install/mount.h"
#include "updater/install/prepare.h"
#include "updater/install/ready.h"
#include "updater/install/recover.h"
#include "updater/install/replace.h"
#include "updater/install/wait_old.h"
#include "updater/release/artifact.h"
#include "updater/system/interrupt.h"
#include "updater/system/paths.h"

namespace updater {
namespace {

// An interruption wins over the error of the step it cut short (a tool
// killed by it fails in its own words).
Result<> unlessInterrupted(Result<> outcome) {
  if (interrupted()) return fail(ErrorCode::interrupted);
  return outcome;
}

// Whether the folders still show what a finished, successful attempt left:
// the new version installed, the previous one at Backup.
bool stillInstalled(const job& work, const journalRecord& record) {
  const PlaceIdentities found{identityAt(work.Plan.Destination), identityAt(work.Candidate), identityAt(work.Backup)};
  return locate(record.New, found) == destination && (!record.Previous || locate(*record.Previous, found) == backup);
}

}  // namespace

Result<> apply(job& work) {
  // The result an earlier attempt left is gone, durably, before this one can
  // change anything: whatever happens next, the file is this attempt's or
  // none, never read as this attempt's.
  if (auto removed = removeJobFile(work.folder(), work.Directory, "result.json"); !removed) return removed;
  detachLeftMount(work);
  auto journal = readJournal(work.folder());
  if (!journal) return std::unexpected(journal.error());
  const bool unfinished = *journal && !finished(**journal);
  // A retry whose earlier attempt installed the new version and ended: that
  // success stands (its result may never have reached the caller).
  if (*journal && !unfinished && (**journal).Ok && stillInstalled(work, **journal)) return {};
  // A run killed midway left its attempt unfinished; anything else is a new one.
  const std::int64_t attempt = !*journal ? 1 : unfinished ? (**journal).Attempt : (**journal).Attempt + 1;

  SwapSteps steps = systemSwapSteps();
  steps.record = [&work, attempt](const journalRecord& record) -> Result<> {
    journalRecord stamped = record;
    stamped.Attempt = attempt;
    work.Recorded = stamped;
    return writeJournal(work.folder(), work.Directory, stamped);
  };
  const RestartFn restart = [&work] {
    work.RestartedPID = restartOld(work.Plan.Original, work.Plan.SmokeUI).value_or(0);
  };
  if (unfinished) {
    work.Recorded = **journal;
    return recoverInterrupted(work, **journal, restart, steps);
  }

  if (auto verified = unlessInterrupted(
          verifyFile(work.Plan.Artifact, work.File.URL, work.File.SHA256, work.File.Size));
      !verified) {
    return verified;
  }
  // Nothing prepared at all: the preparation has to run (again).
  if (struct stat status {}; ::lstat(work.Candidate.c_str(), &status) != 0 && errno == ENOENT) {
    return fail(ErrorCode::preparedMissing);
  }
  // Only a candidate whose preparation was completed (and flushed) counts.
  if (!preparedRecordMatches(work)) return fail(ErrorCode::versionMismatch);
  if (auto valid = unlessInterrupted(validateCandidate(work)); !valid) return valid;
  // What can be done before the old version ends is done here, so that once
  // it ends only the install record and the start itself come before the new
  // version runs: its process is made, held back until it is swapped in; the
  // watch for its confirmation is set; and the identities the install record
  // gives the two bundles are taken (again after the wait only for a bundle
  // the file system then describes otherwise).
  auto newVersion = launchNew(work);
  work.ReadyWatch = watchForReadyFile(work);
  const NotedIdentity candidateBefore = noteIdentity(work.Candidate);
  const NotedIdentity destinationBefore = noteIdentity(work.Plan.Destination);
  steps.identify = [&](const std::string& path) {
    if (path == work.Candidate) return identityAt(path, candidateBefore);
    if (path == work.Plan.Destination) return identityAt(path, destinationBefore);
    return identityAt(path);
  };
  if (auto exited = waitOld(work.Plan.PIDs); !exited) return exited;
  // The destination may change while the application closes, so it is
  // checked after the wait. The check made when the job was loaded still
  // holds when nothing it read has changed since: that spares the tool run at
  // the moment the user waits with the application closed.
  const bool unchanged =
      work.DestinationChecked && snapshotDestination(work.Plan.Destination) == *work.DestinationChecked;
  if (auto destination = unchanged ? Result<>{}
                                   : unlessInterrupted(validateDestination(work.Plan.Destination, work.ReleaseProduct));
      !destination) {
    return destination;
  }
  if (interrupted()) return fail(ErrorCode::interrupted);
  // Only a confirmation written after the new version starts may count. The
  // journal's first record flushes the folder, so the removal is durable
  // before anything moves.
  if (auto removed = removeStaleReadyFile(work); !removed) return removed;
  return replace(
      work, [&newVersion] { return std::move(newVersion); }, [&work] { return waitReady(work); }, restart, steps);
}

void finishAttempt(const job& work, const Result<>& outcome) {
  if (!work.Recorded) return;
  // A restart that could not be recorded was not made: the attempt stays
  // unfinished, so that the next run makes it, once.
  if (!outcome && outcome.error().code == ErrorCode::restoredNotRestarted) return;
  // The caller has just been handed the result line; woken on this processor,
  // it would wait for the flush below. Let it read the line first.
  ::sched_yield();
  journalRecord done = *work.Recorded;
  done.Step = "done";
  done.Ok = outcome.has_value();
  done.RestartedPid = work.RestartedPID;
  (void)writeJournal(work.folder(), work.Directory, done);  // unrecorded, the next run finishes the attempt once more
}

}  // namespace updater
