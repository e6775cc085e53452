#pragma once

#include "updater/error.h"
#include "updater/job.h"

namespace updater {

// The "--prepare" run: verify the artifact, stage and validate the candidate,
// then record {"candidate", "version"} in "prepared.json". A failed run
// leaves no candidate behind.
Result<> prepare(const job& work);

}  // namespace updater
