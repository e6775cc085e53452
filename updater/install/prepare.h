#pragma once

#include "updater/system/error.h"
#include "updater/install/job.h"

namespace updater {

// The "--prepare" run: verify the artifact, stage and validate the candidate,
// then record {"candidate", "version"} in "prepared.json". A failed run
// leaves no candidate behind.
Result<> prepare(const job& work);

}  // namespace updater
