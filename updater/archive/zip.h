#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/archive/digest.h"
#include "updater/system/error.h"

namespace updater {

// One file or link the extraction made under "Quintark.app/", as the archive
// held it: what a copy of the tree must match.
struct ExtractedEntry {
  std::string relative;         // below "Quintark.app/"
  bool link = false;
  std::uint64_t size = 0;       // a file's length
  mode_t executeBits = 0;       // a file's archived mode & 0111
  archive::Digest digest{};     // a file's SHA-256, taken from the data as it was written
  // A stored file's place in the archive instead: its bytes lie there as
  // they are, and comparing them costs less than two digests.
  std::optional<std::uint64_t> archivedAt;
  std::string linkText;         // a link's text
};

// The extraction's record, in the archive's order.
struct ExtractedTree {
  std::string archive;  // the archive extracted, where stored files' bytes lie
  std::vector<ExtractedEntry> entries;
};

// Extracts the online release archive into the folder "online" of the job
// directory, refusing every entry that could write outside that folder or plant
// links that lead out of the application. The folder must not exist yet.
// Returns what it made, with a digest of each file's data: the archive is
// decompressed once.
Result<ExtractedTree> extractOnlineZip(const std::string& archive, const std::string& jobDirectory);

// Proves that the staged bundle at `candidate` holds exactly what the archive's
// "Quintark.app/" holds: same files byte for byte, same execute bits, same links,
// nothing extra (empty extra folders aside).
Result<> verifyCandidateArchive(const std::string& archive, const std::string& candidate);

// The same proof against an extraction's record: each staged file's SHA-256
// must be the one its archived data had when it was extracted (nothing is
// decompressed again); a stored file is compared with its bytes in the
// archive.
Result<> verifyCandidateExtracted(const ExtractedTree& extracted, const std::string& candidate);

}  // namespace updater
