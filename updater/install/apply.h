#pragma once

#include "updater/system/error.h"
#include "updater/install/job.h"

namespace updater {

// The "--apply" run: verify the artifact and the candidate again, wait for
// the running application to exit, check the destination once more, then
// swap, start and confirm the new version, rolling back on failure. A
// restart after a rollback is recorded in the job's RestartedPID.
Result<> apply(job& work);

// Records in the job's journal that the attempt this run made has ended, once
// its result is written and printed (nothing when the run recorded no step).
// Until then a later "--apply" finishes the attempt again, as a recovery.
void finishAttempt(const job& work, const Result<>& outcome);

}  // namespace updater
