#pragma once

#include "updater/system/error.h"
#include "updater/install/job.h"

namespace updater {

// Proves that the staged bundle at the job's Candidate is the signed release:
// for a ".zip" artifact, identical to the archive; then the product's bundle,
// the signed version, a valid code signature, this build's processor
// architecture and the components the product requires (Quintark's device
// tools, resources and engine).
Result<> validateCandidate(const job& work);

}  // namespace updater
