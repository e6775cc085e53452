#pragma once

#include "updater/system/error.h"
#include "updater/install/job.h"

namespace updater {

// The "--apply" run: verify the artifact and the candidate again, wait for
// the running application to exit, check the destination once more, then
// swap, start and confirm the new version, rolling back on failure. A
// restart after a rollback is recorded in the job's RestartedPID.
Result<> apply(job& work);

}  // namespace updater
