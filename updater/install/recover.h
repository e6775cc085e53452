#pragma once

#include "updater/system/error.h"
#include "updater/install/job.h"
#include "updater/install/journal.h"
#include "updater/install/replace.h"

namespace updater {

// Finishes the "--apply" of a job that was killed before it wrote its result
// (the journal is there, "result.json" is not). The new version is kept only
// when the journal shows it was started and the job's ready file confirms it:
// it stays at the destination, the previous one at Backup, and the run
// succeeds. Otherwise the new version still running is stopped, the previous
// version is moved back to the destination and the new one to Candidate,
// `restart` is called, and the run ends as a rollback does. The states and
// what happens in each are tabled in the updater's README.
Result<> recoverInterrupted(const job& work, const journalRecord& record, const RestartFn& restart,
                            const SwapSteps& steps);

}  // namespace updater
