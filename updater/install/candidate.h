#pragma once

#include "updater/archive/zip.h"
#include "updater/system/error.h"
#include "updater/install/job.h"

namespace updater {

// Proves that the staged bundle at the job's Candidate is the signed release:
// for a ".zip" artifact, identical to the archive; then the product's bundle,
// the signed version, a valid code signature, this build's processor
// architecture and the components the product requires (Quintark's device
// tools, resources and engine). With `extracted`, the record of the
// extraction this run staged from, the archive comparison reads the candidate
// only; without, it reads the archive again.
Result<> validateCandidate(const job& work, const ExtractedTree* extracted = nullptr);

}  // namespace updater
