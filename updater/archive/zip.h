#pragma once

#include <string>

#include "updater/system/error.h"

namespace updater {

// Extracts the online release archive into the folder "online" of the job
// directory, refusing every entry that could write outside that folder or plant
// links that lead out of the application. The folder must not exist yet.
Result<> extractOnlineZip(const std::string& archive, const std::string& jobDirectory);

// Proves that the staged bundle at `candidate` holds exactly what the archive's
// "Quintark.app/" holds: same files byte for byte, same execute bits, same links,
// nothing extra (empty extra folders aside).
Result<> verifyCandidateArchive(const std::string& archive, const std::string& candidate);

}  // namespace updater
