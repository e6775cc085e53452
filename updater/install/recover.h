#pragma once

#include "updater/system/error.h"
#include "updater/install/job.h"
#include "updater/install/journal.h"
#include "updater/install/replace.h"

namespace updater {

// Finishes the attempt of a "--apply" that was killed (or lost power) before
// its journal recorded the end ("done"), whatever result file an earlier
// attempt left. The new version is kept only when the journal shows it was
// started and the job's ready file confirms it: it stays at the destination,
// the previous one at Backup, and the run succeeds. Otherwise the new version
// still running is stopped, the previous version is moved back to the
// destination and the new one to Candidate, `restart` is called unless the
// killed run had got to it, and the run ends as a rollback does. Bundles are
// told apart by what is in them, so a remount between the two runs changes
// nothing. The states and what happens in each are tabled in the updater's
// README.
Result<> recoverInterrupted(const job& work, const journalRecord& record, const RestartFn& restart,
                            const SwapSteps& steps);

}  // namespace updater
