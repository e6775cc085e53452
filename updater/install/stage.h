#pragma once

#include "updater/system/error.h"
#include "updater/install/job.h"

namespace updater {

// Builds the new bundle at the job's Candidate: copied out of the disk image
// (attached read-only under "mount" in the job directory, always detached
// after the copy), or, for a Quintark online archive, out of its extraction
// under "online". The candidate's top folder ends with mode 0700.
Result<> stage(const job& work);

}  // namespace updater
