#pragma once

#include <optional>

#include "updater/archive/zip.h"
#include "updater/system/error.h"
#include "updater/install/job.h"

namespace updater {

// Builds the new bundle at the job's Candidate: copied out of the disk image
// (attached read-only under "mount" in the job directory, always detached
// after the copy), or, for a Quintark online archive, out of its extraction
// under "online". The candidate's top folder ends with mode 0700. From an
// archive it returns the extraction's record, against which the candidate is
// then proven without decompressing the archive again.
Result<std::optional<ExtractedTree>> stage(const job& work);

}  // namespace updater
