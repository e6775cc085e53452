#pragma once

#include <cstdint>

#include "updater/archive/central.h"
#include "updater/system/error.h"

// How much an online archive may hold, and the refusal of one that declares
// more before anything of it is parsed or written.
namespace updater::archive {

inline constexpr std::uint64_t maxEntries = 50000;
inline constexpr std::uint64_t maxEntrySize = 1073741824;  // 1 GiB
inline constexpr std::uint64_t maxTotalSize = 3221225472;  // 3 GiB

// Judges what the archive's tail and central directory declare: an end record
// the zip reader would take that counts more than `maxEntries` entries fails
// with "too many files", before the reader parses (and holds) a single
// record; a directory whose declared sizes break the limits (Finder's
// resource forks counted in the entries, not in the total) fails with "too
// large". One record at a time, so the cost is bounded by the entry limit and
// the memory by a constant. A directory that cannot be read whole is left to
// the reader, which refuses it; the extraction keeps its own running checks.
Result<> checkDeclaredLimits(const ReadAt& read, std::uint64_t archiveSize);

}  // namespace updater::archive
