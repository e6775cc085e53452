#pragma once

#include "updater/system/error.h"
#include "updater/install/job.h"

namespace updater {

// The "--prepare" run: verify the artifact, stage and validate the candidate,
// then record {"candidate", "version"} in "prepared.json". A failed run
// leaves no candidate behind.
Result<> prepare(const job& work);

// Whether the job's "prepared.json" records this candidate and version: the
// record a complete "--prepare" writes once the candidate is validated and on
// disk. A candidate without it (a prepare cut short by a power cut, or one a
// killed run's tools finished alone) is not one to install.
bool preparedRecordMatches(const job& work);

}  // namespace updater
